// The library's own DirectShow filters, on its base layer (QnDirectShowBase): the movie renderer that
// keeps a movie's latest frame (RGB, and for YUV formats also a luma and an interleaved chroma
// plane), the memory stream and the reader filter that serve a byte block to a graph, and the sample
// grabber that hands every sample passing through it to a callback.
#pragma once

#include "QnBaseImage.h"
#include "QnDirectShowBase.h"

// ---- Constants -----------------------------------------------------------------------------------

// {71771540-2017-11CF-AE26-0020AFD79767}
static const CLSID CLSID_D_MovieRender = {0x71771540, 0x2017, 0x11cf, {0xae, 0x26, 0x00, 0x20, 0xaf, 0xd7, 0x97, 0x67}};
// {2FA4F053-6D60-4CB0-9503-8E89234F3F73}
static const CLSID CLSID_D_SampleGrabber = {0x2fa4f053, 0x6d60, 0x4cb0, {0x95, 0x03, 0x8e, 0x89, 0x23, 0x4f, 0x3f, 0x73}};
// The grabber's own callback interface.
static const IID IID_D_IGrabberSample = {0x2fa4f054, 0x6d60, 0x4cb0, {0x95, 0x03, 0x8e, 0x89, 0x23, 0x4f, 0x3f, 0x73}};
// Subtypes that some SDK headers lack: NV11 is its FourCC on the base video GUID.
static const GUID D_MEDIASUBTYPE_NV11 = {0x3131564e, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};

// Format codes of the renderer (the YUV ones are the image module's layout numbers).
enum D_MOVIE_FORMAT : int {
  D_MOVIE_FORMAT_RGB24 = 0,
  D_MOVIE_FORMAT_RGB32 = 1,
  D_MOVIE_FORMAT_YV12 = BASEIMAGE_YUV_YV12,
  D_MOVIE_FORMAT_NV12 = BASEIMAGE_YUV_NV12,
  D_MOVIE_FORMAT_YUY2 = BASEIMAGE_YUV_YUY2,
  D_MOVIE_FORMAT_UYVY = BASEIMAGE_YUV_UYVY,
  D_MOVIE_FORMAT_YVYU = BASEIMAGE_YUV_YVYU,
  D_MOVIE_FORMAT_NV11 = BASEIMAGE_YUV_NV11,
  D_MOVIE_FORMAT_RGB565 = 8,
  D_MOVIE_FORMAT_RGB555 = 9,
  D_MOVIE_FORMAT_RGB8 = 10,
};

static constexpr int D_MOVIE_MAX_SIDE = 16384;

// ---- Movie renderer ---------------------------------------------------------------------------------

class D_CMovieRender : public D_CBaseVideoRenderer {
 public:
  D_CMovieRender();
  ~D_CMovieRender() override;
  HRESULT CheckMediaType(const AM_MEDIA_TYPE *type) override;
  HRESULT SetMediaType(const AM_MEDIA_TYPE *type) override;
  HRESULT DoRenderSample(IMediaSample *sample) override;
  // Makes the buffers the media type asks for that are missing.
  HRESULT AllocImageBuffers();

  // The buffers are written on DirectShow's streaming thread and read by the movie update: both sides
  // hold this lock.
  TRACKED_CRITICAL_SECTION m_BufferLock;
  int32_t m_MediaTypeSet;
  // Set by the movie open before the graph connects: the device converts planes (see SetMediaType).
  int32_t m_PlanesAllowed;
  int32_t m_NoPlanes;
  int32_t m_FrameCopied;
  int32_t m_AlwaysCopyRgb;
  int32_t m_NeedsConversion;
  BASEIMAGE *m_ConversionImage;
  int32_t m_FormatCode;
  RGBQUAD m_Palette[256];
  uint8_t *m_FrameBuffer;
  uint8_t *m_PlaneBuffer;
  uint8_t *m_UVPlane;
  volatile int32_t m_NewFrame;
  int32_t m_BottomUp;
  int32_t m_Width, m_Height, m_Pitch;
  int32_t m_YWidth, m_YHeight, m_YPitch;
  int32_t m_UVWidth, m_UVHeight, m_UVPitch;
  int64_t m_SampleBytes;  // what one sample of the media type must hold

 private:
  void FreeBuffers();
};

// A new renderer (counted once for the caller) or null; result gets its HRESULT.
D_CMovieRender *D_CMovieRender_CreateInstance(IUnknown *outer, HRESULT *result);

// ---- Memory stream and reader -----------------------------------------------------------------------

class D_CMemStream : public D_CAsyncStream {
 public:
  D_CMemStream(const void *data, LONGLONG size, DWORD rate);
  ~D_CMemStream() override;
  HRESULT SetPointer(LONGLONG position) override;
  HRESULT Read(BYTE *buffer, DWORD bytes, BOOL alignment, LPDWORD read) override;
  LONGLONG Size(LONGLONG *available) override;
  void Lock() override;
  void Unlock() override;

 private:
  TRACKED_CRITICAL_SECTION m_Lock;
  const BYTE *m_Data;  // the caller's
  LONGLONG m_Size;
  LONGLONG m_Position;
  DWORD m_Rate;  // bytes per millisecond; 0xFFFFFFFF no limit
  DWORD m_StartTime;
};

D_CMemStream *D_CMemStream_CreateInstance(const void *data, LONGLONG size, DWORD rate);
void D_CMemStream_DeleteInstance(D_CMemStream *stream);

class D_CMemReader : public D_CAsyncReader {
 public:
  D_CMemReader(D_CMemStream *stream, const AM_MEDIA_TYPE *type);
};

D_CMemReader *D_CMemReader_CreateInstance(D_CMemStream *stream, const AM_MEDIA_TYPE *type, HRESULT *result);
void D_CMemReader_DeleteInstance(D_CMemReader *reader);

// ---- Sample grabber ------------------------------------------------------------------------------------

typedef HRESULT (*D_GRABBER_CALLBACK)(IMediaSample *sample, REFERENCE_TIME *start, REFERENCE_TIME *stop,
                                      BOOL typeChanged, void *user);

struct D_IGrabberSample : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE SetAcceptedMediaType(const AM_MEDIA_TYPE *type) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetConnectedMediaType(AM_MEDIA_TYPE *type) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetCallback(D_GRABBER_CALLBACK callback, void *user) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetDeliveryBuffer(ALLOCATOR_PROPERTIES props, BYTE *buffer) = 0;
};

class D_CSampleGrabber;
class D_CSampleGrabberInPin;

class D_CSampleGrabberAllocator : public D_CMemAllocator {
 public:
  explicit D_CSampleGrabberAllocator(D_CSampleGrabberInPin *pin);
  ~D_CSampleGrabberAllocator() override;
  STDMETHODIMP SetProperties(ALLOCATOR_PROPERTIES *request, ALLOCATOR_PROPERTIES *actual) override;

 protected:
  HRESULT Alloc() override;
  void ReallyFree() override;

 private:
  D_CSampleGrabberInPin *m_Pin;
  BYTE *m_Buffer;  // the caller's delivery buffer
};

class D_CSampleGrabberInPin : public D_CTransInPlaceInputPin {
 public:
  D_CSampleGrabberInPin(D_CSampleGrabber *grabber, TRACKED_CRITICAL_SECTION *lock);
  ~D_CSampleGrabberInPin() override;
  STDMETHODIMP GetAllocator(IMemAllocator **allocator) override;
  STDMETHODIMP GetAllocatorRequirements(ALLOCATOR_PROPERTIES *props) override;
  STDMETHODIMP NotifyAllocator(IMemAllocator *allocator, BOOL readOnly) override;
  STDMETHODIMP EnumMediaTypes(IEnumMediaTypes **enumerator) override;
  HRESULT GetMediaType(int position, AM_MEDIA_TYPE *type) override;
  HRESULT SetMediaType(const AM_MEDIA_TYPE *type) override;
  HRESULT SetDeliveryBuffer(ALLOCATOR_PROPERTIES props, BYTE *buffer);

  D_CSampleGrabberAllocator *m_PrivateAllocator;
  ALLOCATOR_PROPERTIES m_DeliveryProps;
  BYTE *m_DeliveryBuffer;
  volatile BOOL m_MediaTypeChanged;

 private:
  D_CSampleGrabber *m_Grabber;
};

class D_CSampleGrabber : public D_CTransInPlaceFilter, public D_IGrabberSample {
 public:
  D_CSampleGrabber();
  ~D_CSampleGrabber() override;
  STDMETHODIMP QueryInterface(REFIID iid, void **out) override { return NonDelegatingQueryInterface(iid, out); }
  STDMETHODIMP_(ULONG) AddRef() override { return NonDelegatingAddRef(); }
  STDMETHODIMP_(ULONG) Release() override { return NonDelegatingRelease(); }
  HRESULT NonDelegatingQueryInterface(REFIID iid, void **out) override;
  HRESULT CheckInputType(const AM_MEDIA_TYPE *type) override;
  HRESULT Transform(IMediaSample *sample) override;
  D_CBaseInputPin *NewInputPin() override;
  STDMETHODIMP SetAcceptedMediaType(const AM_MEDIA_TYPE *type) override;
  STDMETHODIMP GetConnectedMediaType(AM_MEDIA_TYPE *type) override;
  STDMETHODIMP SetCallback(D_GRABBER_CALLBACK callback, void *user) override;
  STDMETHODIMP SetDeliveryBuffer(ALLOCATOR_PROPERTIES props, BYTE *buffer) override;

  AM_MEDIA_TYPE m_Accepted;
  TRACKED_CRITICAL_SECTION m_GrabberLock;

 private:
  D_GRABBER_CALLBACK m_Callback;
  void *m_CallbackUser;
};

// A new grabber (counted once for the caller) or null; result gets its HRESULT.
D_CSampleGrabber *D_CSampleGrabber_CreateInstance(IUnknown *outer, HRESULT *result);

// ---- MP3 through DirectShow (QnUseCLibDShowMP3) -----------------------------------------------------

// The grabber callback of the MP3 graph: appends the sample's bytes to the decoder's PCM.
HRESULT SoundConvert_DirectShowMP3OnSample(IMediaSample *sample, REFERENCE_TIME *start, REFERENCE_TIME *stop,
                                           BOOL typeChanged, void *decoder);
// The filter's first pin of a direction (0 input, 1 output), counted for the caller, or null.
IPin *GetFilterPin(IBaseFilter *filter, int direction);
