// The library's DirectShow filters (see QnUseCStrmBaseFilter.h). The movie renderer's buffers are
// made for the media type DirectShow settles on, written on the streaming thread under the buffer
// lock and freed only with the renderer; they come from the bounded calls' process heap
// (QnSoundWinWorker), since a graph given up may still write into them after the library's heap is
// gone. Every sample is checked against the size its media type implies before a byte is copied.
// Calls the base layer, the image module's YUV conversions and plane splits and the Windows function
// table.

#include "QnUseCStrmBaseFilter.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "QnMovie.h"
#include "QnSoundWinWorker.h"
#include "QnWinAPI.h"
#include "Quenra.h"

// ---- Constants -----------------------------------------------------------------------------------

struct D_MOVIE_SUBTYPE {
  const GUID *Subtype;
  int32_t Code;
};

// Each renderer subtype has one row. A subtype without a row gets code -1 from
// DShowFilter_FormatCode, and CheckMediaType then refuses the connection, so a new layout needs a
// row here as well as handling in SetMediaType.
static const D_MOVIE_SUBTYPE D_MOVIE_SUBTYPES[] = {
    {&MEDIASUBTYPE_RGB24, D_MOVIE_FORMAT_RGB24}, {&MEDIASUBTYPE_RGB32, D_MOVIE_FORMAT_RGB32},
    {&MEDIASUBTYPE_YV12, D_MOVIE_FORMAT_YV12},   {&MEDIASUBTYPE_NV12, D_MOVIE_FORMAT_NV12},
    {&MEDIASUBTYPE_YUY2, D_MOVIE_FORMAT_YUY2},   {&MEDIASUBTYPE_UYVY, D_MOVIE_FORMAT_UYVY},
    {&MEDIASUBTYPE_YVYU, D_MOVIE_FORMAT_YVYU},   {&D_MEDIASUBTYPE_NV11, D_MOVIE_FORMAT_NV11},
    {&MEDIASUBTYPE_RGB565, D_MOVIE_FORMAT_RGB565}, {&MEDIASUBTYPE_RGB555, D_MOVIE_FORMAT_RGB555},
    {&MEDIASUBTYPE_RGB8, D_MOVIE_FORMAT_RGB8},
};

// ---- Internal functions --------------------------------------------------------------------------

static int DShowFilter_FormatCode(const GUID &subtype) {
  for (const D_MOVIE_SUBTYPE &entry : D_MOVIE_SUBTYPES)
    if (IsEqualGUID(subtype, *entry.Subtype)) return entry.Code;
  return -1;
}

// Relies on the YUV codes lying together between YV12 and NV11. An RGB code placed inside that
// range would be sized and converted as YUV, and a YUV code outside it would be copied as plain
// RGB rows.
static bool DShowFilter_IsYUV(int code) { return code >= D_MOVIE_FORMAT_YV12 && code <= D_MOVIE_FORMAT_NV11; }

// Rounds a row up to the four-byte boundary that Windows bitmaps use: five RGB24 pixels take 15
// bytes, (15 + 3) with the low two bits cleared is 16, and 16 stays 16.
static int32_t DShowFilter_Pad4(int64_t bytes) { return int32_t((bytes + 3) & ~int64_t(3)); }

// ---- Movie renderer ---------------------------------------------------------------------------------

D_CMovieRender::D_CMovieRender()
    : D_CBaseVideoRenderer(L"MovieRenderer", CLSID_D_MovieRender), m_MediaTypeSet(0), m_PlanesAllowed(0), m_NoPlanes(0),
      m_FrameCopied(0), m_AlwaysCopyRgb(0), m_NeedsConversion(0), m_ConversionImage(nullptr), m_FormatCode(0),
      m_Palette{}, m_FrameBuffer(nullptr), m_PlaneBuffer(nullptr), m_UVPlane(nullptr), m_NewFrame(0), m_BottomUp(0),
      m_Width(0), m_Height(0), m_Pitch(0), m_YWidth(0), m_YHeight(0), m_YPitch(0), m_UVWidth(0), m_UVHeight(0),
      m_UVPitch(0), m_SampleBytes(0) {
  CritSec_Initialize(&m_BufferLock);
}

D_CMovieRender::~D_CMovieRender() {
  FreeBuffers();
  CritSec_Delete(&m_BufferLock);
}

// Takes no lock of its own: SetMediaType calls it with m_BufferLock held, and the destructor calls
// it before deleting that lock.
void D_CMovieRender::FreeBuffers() {
  SoundWinWorker_Free(m_FrameBuffer);
  SoundWinWorker_Free(m_PlaneBuffer);
  // The pointers must go back to null, since AllocImageBuffers makes just the buffers that are
  // null. m_UVPlane points inside m_PlaneBuffer, so it is cleared but not freed by itself.
  m_FrameBuffer = m_PlaneBuffer = m_UVPlane = nullptr;
  if (m_ConversionImage != nullptr) {
    // The pixels go first, because their address is held in the image structure freed on the next
    // line.
    SoundWinWorker_Free(m_ConversionImage->pixels);
    SoundWinWorker_Free(m_ConversionImage);
    m_ConversionImage = nullptr;
  }
}

HRESULT D_CMovieRender::CheckMediaType(const AM_MEDIA_TYPE *type) {
  if (type == nullptr) return E_POINTER;
  if (!IsEqualGUID(type->formattype, FORMAT_VideoInfo)) return E_INVALIDARG;
  if (!IsEqualGUID(type->majortype, MEDIATYPE_Video) || DShowFilter_FormatCode(type->subtype) < 0) return E_FAIL;
  // The format block is the upstream filter's: it must hold the header it claims to be.
  if (type->pbFormat == nullptr || type->cbFormat < sizeof(VIDEOINFOHEADER)) return E_INVALIDARG;
  const VIDEOINFOHEADER *info = reinterpret_cast<const VIDEOINFOHEADER *>(type->pbFormat);
  // Widened to 64 bits so that negating the height cannot overflow: the smallest 32-bit height,
  // -2147483648, has no positive 32-bit counterpart. A negative height is legal and means rows
  // stored top first, so both signs are held to the same limit.
  const int64_t width = info->bmiHeader.biWidth, height = info->bmiHeader.biHeight;
  if (width <= 0 || width > D_MOVIE_MAX_SIDE || height == 0 || height > D_MOVIE_MAX_SIDE || -height > D_MOVIE_MAX_SIDE)
    return E_INVALIDARG;
  m_FormatCode = DShowFilter_FormatCode(type->subtype);
  return S_OK;
}

// Turns the agreed type into the sizes, pitches and flags that DoRenderSample works from, then
// makes the buffers for them. Type and bounds are checked before anything is freed, so a refused
// type leaves the current buffers in place.
HRESULT D_CMovieRender::SetMediaType(const AM_MEDIA_TYPE *type) {
  const HRESULT checked = CheckMediaType(type);
  if (checked != S_OK) return checked;
  // Held to the end of the method: a sample arriving on the streaming thread must not see new
  // sizes together with old buffers.
  D_CAutoLock lock(&m_BufferLock);
  const VIDEOINFOHEADER *info = reinterpret_cast<const VIDEOINFOHEADER *>(type->pbFormat);
  const int code = DShowFilter_FormatCode(type->subtype);
  m_FormatCode = code;
  m_Width = info->bmiHeader.biWidth;
  const int32_t height = info->bmiHeader.biHeight;
  // A positive height in a bitmap header means the bottom row comes first in memory;
  // DoRenderSample turns such frames over while copying.
  m_BottomUp = height > 0 ? 1 : 0;
  m_Height = height > 0 ? height : -height;
  // Needed even when the format stays the same: AllocImageBuffers keeps any buffer that is not
  // null, so one sized for a smaller picture would otherwise survive into the larger one.
  FreeBuffers();
  m_NeedsConversion = 0;
  m_YWidth = m_YHeight = m_YPitch = m_UVWidth = m_UVHeight = m_UVPitch = 0;
  switch (code) {
    // For a width of 5 the pitches are 16 for RGB24 (15 padded), 20 for RGB32, 12 for the two
    // 16-bit formats (10 padded) and 8 for RGB8 (5 padded).
    case D_MOVIE_FORMAT_RGB24: m_Pitch = DShowFilter_Pad4(int64_t(m_Width) * 3); break;
    case D_MOVIE_FORMAT_RGB32: m_Pitch = m_Width * 4; break;
    case D_MOVIE_FORMAT_RGB565:
    case D_MOVIE_FORMAT_RGB555: m_Pitch = DShowFilter_Pad4(int64_t(m_Width) * 2); break;
    case D_MOVIE_FORMAT_RGB8: m_Pitch = DShowFilter_Pad4(m_Width); break;
    default:
      // YUV: rows top first whatever the sign, converted to XRGB; the planes as the layout splits them.
      m_Pitch = m_Width * 4;
      // Overrides the value taken from the sign of the height above, so converted frames are
      // copied without being turned over.
      m_BottomUp = 0;
      m_NeedsConversion = 1;
      m_YWidth = m_Width;
      m_YHeight = m_Height;
      m_YPitch = m_Width;
      BaseImage_YUVPlaneSizes(code, m_Width, m_Height, &m_UVWidth, &m_UVHeight, &m_UVPitch);
      break;
  }
  // The least number of bytes a sample must carry. For YUV, m_Pitch describes the converted XRGB
  // rows and not the incoming data, so the size comes from the layout instead. A 320 x 240 RGB24
  // frame has a pitch of 960 and needs 230400 bytes.
  m_SampleBytes = DShowFilter_IsYUV(code) ? BaseImage_YUVFrameBytes(code, m_Width, m_Height)
                                          : int64_t(m_Pitch) * m_Height;
  // Where the device converts planes the movie update sends them there (in the full range of the image
  // module's layout conversion) and the RGB frame is made for the first sample only. The open decides
  // that on its own thread: this runs on DirectShow's, also for a graph given up after the graphics
  // module has gone.
  m_NoPlanes = DShowFilter_IsYUV(code) && m_PlanesAllowed ? 0 : 1;
  // Cleared first, so a palette from an earlier type cannot linger and a format block too short
  // for the full table leaves zeros. The colour table directly follows the header in the format
  // block.
  std::memset(m_Palette, 0, sizeof(m_Palette));
  if (code == D_MOVIE_FORMAT_RGB8 && type->cbFormat >= sizeof(VIDEOINFOHEADER) + sizeof(m_Palette))
    std::memcpy(m_Palette, type->pbFormat + sizeof(VIDEOINFOHEADER), sizeof(m_Palette));
  // Must come after m_NoPlanes, the pitches and the plane sizes are set, since the allocation
  // reads them all.
  const HRESULT made = AllocImageBuffers();
  m_NewFrame = 0;
  // Lets the next sample fill the RGB frame again, even where later samples go to the planes
  // alone.
  m_FrameCopied = 0;
  // Set even when the allocation failed: DoRenderSample then tries the missing buffers again with
  // each sample and drops the sample while they cannot be made.
  m_MediaTypeSet = 1;
  return made == S_OK ? S_OK : made;
}

// Can be called repeatedly: each part is made when it is missing and kept when it is there, so a
// call after a partial failure carries on from where the last one stopped. The caller holds
// m_BufferLock.
HRESULT D_CMovieRender::AllocImageBuffers() {
  if (!m_MediaTypeSet && m_Width == 0) return S_OK;
  if (m_NeedsConversion && m_ConversionImage == nullptr) {
    m_ConversionImage = static_cast<BASEIMAGE *>(SoundWinWorker_Alloc(sizeof(BASEIMAGE)));
    if (m_ConversionImage == nullptr) return E_OUTOFMEMORY;
    SetupPixelFormatXRGB8(&m_ConversionImage->format);
    m_ConversionImage->width = m_Width;
    m_ConversionImage->height = m_Height;
    m_ConversionImage->pitch = m_Width * 4;
    m_ConversionImage->pixels = SoundWinWorker_Alloc(uint64_t(m_Width) * 4 * uint64_t(m_Height));
    if (m_ConversionImage->pixels == nullptr) {
      // The structure must not stay behind without pixels: the test above looks at
      // m_ConversionImage alone and would take it for a finished image next time.
      SoundWinWorker_Free(m_ConversionImage);
      m_ConversionImage = nullptr;
      return E_OUTOFMEMORY;
    }
  }
  if (m_FrameBuffer == nullptr) {
    m_FrameBuffer = static_cast<uint8_t *>(SoundWinWorker_Alloc(uint64_t(m_Pitch) * uint64_t(m_Height)));
    if (m_FrameBuffer == nullptr) return E_OUTOFMEMORY;
  }
  // m_PlaneBuffer exists just for YUV with planes allowed, and DoRenderSample uses its presence as
  // the sign to split planes.
  if (DShowFilter_IsYUV(m_FormatCode) && !m_NoPlanes && m_PlaneBuffer == nullptr) {
    const uint64_t yBytes = uint64_t(m_YPitch) * uint64_t(m_YHeight);
    m_PlaneBuffer = static_cast<uint8_t *>(SoundWinWorker_Alloc(yBytes + uint64_t(m_UVPitch) * uint64_t(m_UVHeight) + 1));
    if (m_PlaneBuffer == nullptr) return E_OUTOFMEMORY;
    // Both planes share one allocation, chroma straight after luma: with a luma pitch of 320 and
    // 240 rows the chroma starts at byte 76800.
    m_UVPlane = m_PlaneBuffer + yBytes;
  }
  return S_OK;
}

// Copies one sample into the renderer's own buffers, so the sample's memory is not needed after
// the return. Apart from a null sample, every problem answers S_OK: the frame is skipped and the
// caller sees no error.
HRESULT D_CMovieRender::DoRenderSample(IMediaSample *sample) {
  if (sample == nullptr) return E_POINTER;
  D_CAutoLock lock(&m_BufferLock);
  if (!m_MediaTypeSet || AllocImageBuffers() != S_OK) return S_OK;
  BYTE *data = nullptr;
  if (FAILED(sample->GetPointer(&data)) || data == nullptr) return S_OK;
  // A sample shorter than its media type says is dropped rather than read past.
  if (int64_t(sample->GetActualDataLength()) < m_SampleBytes) return S_OK;
  // Without planes every sample is copied as RGB. With planes this runs for the first sample after
  // SetMediaType, and for later ones just when m_AlwaysCopyRgb asks for it.
  if (m_FrameBuffer != nullptr && (m_NoPlanes || (!m_FrameCopied || m_AlwaysCopyRgb))) {
    m_FrameCopied = 1;
    const uint8_t *rows = data;
    int64_t sourcePitch = m_Pitch;
    if (m_NeedsConversion) {
      // The conversion writes into m_ConversionImage, and the loop below then copies from there,
      // with that image's pitch, instead of from the sample.
      BaseImage_YUVLayoutToXRGB32(m_FormatCode, data, m_Width, m_Height, m_ConversionImage);
      rows = static_cast<const uint8_t *>(m_ConversionImage->pixels);
      sourcePitch = m_ConversionImage->pitch;
    }
    for (int y = 0; y < m_Height; ++y) {
      // m_FrameBuffer is filled top row first either way: with 240 bottom-up rows, target row 0
      // takes source row 239 and target row 239 takes source row 0.
      const int sourceRow = m_BottomUp ? m_Height - 1 - y : y;
      // Copies whole rows, padding included. Source and target pitches agree: both are m_Pitch for
      // RGB, and both are four bytes per pixel for converted YUV.
      std::memcpy(m_FrameBuffer + int64_t(y) * m_Pitch, rows + sourceRow * sourcePitch, size_t(m_Pitch));
    }
    m_NewFrame = 1;
  }
  // Independent of the RGB copy above: the first sample of a planar stream fills both buffers.
  if (m_PlaneBuffer != nullptr) {
    BaseImage_YUVLayoutToPlanes(m_FormatCode, data, m_Width, m_Height, m_PlaneBuffer, m_UVPlane);
    m_NewFrame = 1;
  }
  return S_OK;
}

// Returns a renderer with one reference taken for the caller, or null with the reason in result.
// Asking for pin 0 here brings out a failed pin allocation now instead of during graph building.
D_CMovieRender *D_CMovieRender_CreateInstance(IUnknown *outer, HRESULT *result) {
  HRESULT hr = S_OK;
  D_CMovieRender *renderer = outer != nullptr ? nullptr : new (std::nothrow) D_CMovieRender();
  if (outer != nullptr) hr = CLASS_E_NOAGGREGATION;
  else if (renderer == nullptr || renderer->GetPin(0) == nullptr) hr = E_OUTOFMEMORY;
  if (FAILED(hr)) {
    // No reference has been handed out yet, so the object is deleted directly; deleting null does
    // nothing.
    delete renderer;
    renderer = nullptr;
  } else {
    renderer->AddRef();
  }
  if (result != nullptr) *result = hr;
  return renderer;
}

// ---- Memory stream and reader -----------------------------------------------------------------------

D_CMemStream::D_CMemStream(const void *data, LONGLONG size, DWORD rate)
    : m_Data(static_cast<const BYTE *>(data)), m_Size(size < 0 ? 0 : size), m_Position(0), m_Rate(rate) {
  // The function table must be filled before the clock is read. The stream keeps just the pointer
  // to the data, so the caller's block has to outlive it.
  WinAPI_Setup();
  CritSec_Initialize(&m_Lock);
  m_StartTime = g_WinAPI.timeGetTime != nullptr ? g_WinAPI.timeGetTime() : 0;
}

D_CMemStream::~D_CMemStream() { CritSec_Delete(&m_Lock); }

// A position equal to the size is valid, and a read from there returns zero bytes. A position
// outside the block gives S_FALSE and leaves the current one unchanged. No lock is taken here,
// unlike in Read.
HRESULT D_CMemStream::SetPointer(LONGLONG position) {
  if (position < 0 || position > m_Size) return S_FALSE;
  m_Position = position;
  return S_OK;
}

// Reads on from the position SetPointer or the previous read left. The end of the data is not an
// error: the result is still S_OK, and the count in read tells how much arrived.
HRESULT D_CMemStream::Read(BYTE *buffer, DWORD bytes, BOOL, LPDWORD read) {
  D_CAutoLock lock(&m_Lock);
  // Cut to what is left: at position 900 of 1000 bytes, a request for 300 gives 100.
  const LONGLONG length = std::min<LONGLONG>(bytes, m_Size - m_Position);
  if (m_Rate != 0 && m_Rate != 0xFFFFFFFFu && g_WinAPI.timeGetTime != nullptr) {
    // The rate counts bytes per millisecond, as the clock counts milliseconds. A read ending at
    // byte 10000 with a rate of 100 is due after 100 ms; if 40 have passed, the call sleeps for
    // 60. A late read does not wait.
    const LONGLONG due = (m_Position + length) / m_Rate;
    const LONGLONG elapsed = LONGLONG(g_WinAPI.timeGetTime() - m_StartTime);
    if (due > elapsed) g_WinAPI.Sleep(DWORD(due - elapsed));
  }
  if (length > 0) std::memcpy(buffer, m_Data + m_Position, size_t(length));
  m_Position += length;
  if (read != nullptr) *read = DWORD(length);
  return S_OK;
}

// The return value is the full size whatever the pace; available grows with the time since
// construction and stops at the size.
LONGLONG D_CMemStream::Size(LONGLONG *available) {
  if (available != nullptr) {
    // Without a rate limit the whole block is there from the start, not only after a millisecond.
    const DWORD elapsed = g_WinAPI.timeGetTime != nullptr ? g_WinAPI.timeGetTime() - m_StartTime : 0;
    // Multiplied in 64 bits, since a large rate over a minute passes 32 bits: 100000 bytes per
    // millisecond times 60000 is 6000000000. At a rate of 100, 5000 bytes are available after 50
    // ms.
    const uint64_t reach = m_Rate == 0xFFFFFFFFu ? uint64_t(m_Size) : uint64_t(m_Rate) * uint64_t(elapsed);
    *available = reach >= uint64_t(m_Size) ? m_Size : LONGLONG(reach);
  }
  return m_Size;
}

// Lets a caller keep SetPointer and the following Read together as one step. Read enters the same
// lock again, which a Windows critical section permits on the owning thread.
void D_CMemStream::Lock() { CRITSEC_LOCK(&m_Lock); }
void D_CMemStream::Unlock() { CritSec_Unlock(&m_Lock); }

D_CMemStream *D_CMemStream_CreateInstance(const void *data, LONGLONG size, DWORD rate) {
  return new (std::nothrow) D_CMemStream(data, size, rate);
}

// A plain delete without a reference count, so a reader made on the stream has to be gone first.
void D_CMemStream_DeleteInstance(D_CMemStream *stream) { delete stream; }

D_CMemReader::D_CMemReader(D_CMemStream *stream, const AM_MEDIA_TYPE *type)
    : D_CAsyncReader(L"MemFile", GUID_NULL, stream, type) {}

// A null stream, a failed allocation and a reader that is not Valid all come back as null with
// E_OUTOFMEMORY.
D_CMemReader *D_CMemReader_CreateInstance(D_CMemStream *stream, const AM_MEDIA_TYPE *type, HRESULT *result) {
  D_CMemReader *reader = stream != nullptr ? new (std::nothrow) D_CMemReader(stream, type) : nullptr;
  if (reader != nullptr && !reader->Valid()) {
    delete reader;
    reader = nullptr;
  }
  if (reader != nullptr) reader->AddRef();
  if (result != nullptr) *result = reader != nullptr ? S_OK : E_OUTOFMEMORY;
  return reader;
}

// The caller's reference is the last one once the graph has let go: releasing it deletes the reader.
void D_CMemReader_DeleteInstance(D_CMemReader *reader) {
  if (reader != nullptr) reader->Release();
}

// ---- Sample grabber ------------------------------------------------------------------------------------

D_CSampleGrabberAllocator::D_CSampleGrabberAllocator(D_CSampleGrabberInPin *pin) : m_Pin(pin), m_Buffer(nullptr) {}

D_CSampleGrabberAllocator::~D_CSampleGrabberAllocator() {
  // Done here and not left to the base destructor: once that runs, a virtual call no longer
  // reaches this class's ReallyFree, which spares the caller's buffer.
  m_Committed = false;
  ReallyFree();
}

// The caller's buffer fixes the properties. Alignment and prefix must match it exactly, while size
// and count may be smaller but not larger.
STDMETHODIMP D_CSampleGrabberAllocator::SetProperties(ALLOCATOR_PROPERTIES *request, ALLOCATOR_PROPERTIES *actual) {
  const HRESULT result = D_CMemAllocator::SetProperties(request, actual);
  if (FAILED(result)) return result;
  const ALLOCATOR_PROPERTIES &pin = m_Pin->m_DeliveryProps;
  if (request->cbAlign != pin.cbAlign) return VFW_E_BADALIGN;
  if (request->cbPrefix != pin.cbPrefix || request->cbBuffer > pin.cbBuffer || request->cBuffers > pin.cBuffers)
    return E_FAIL;
  D_CAutoLock lock(&m_Lock);
  // Replaces what the base class settled on with the pin's full properties: a request for 1024
  // bytes against a delivery buffer of 4096 is answered with 4096.
  m_Props = pin;
  *actual = pin;
  return S_OK;
}

HRESULT D_CSampleGrabberAllocator::Alloc() {
  if (m_Props.cBuffers < 1 || m_Props.cbBuffer < 1 || m_Props.cbAlign < 1) return VFW_E_SIZENOTSET;
  m_Buffer = m_Pin->m_DeliveryBuffer;
  if (m_Buffer == nullptr) return E_POINTER;
  // Consecutive slices of the caller's buffer; the data after each slice's prefix.
  const int64_t slice = (int64_t(m_Props.cbBuffer) + m_Props.cbPrefix + m_Props.cbAlign - 1) / m_Props.cbAlign *
                        m_Props.cbAlign;
  // With cbBuffer 1000, no prefix and an alignment of 16, a slice is 1015 / 16 = 63 units, or 1008
  // bytes. SetDeliveryBuffer admits a single buffer, so the samples do not run beyond one slice.
  return MakeSamples(m_Buffer, slice);
}

// The buffer belongs to the caller: only the samples go.
void D_CSampleGrabberAllocator::ReallyFree() { DeleteFreeSamples(); }

D_CSampleGrabberInPin::D_CSampleGrabberInPin(D_CSampleGrabber *grabber, TRACKED_CRITICAL_SECTION *lock)
    : D_CTransInPlaceInputPin(grabber, lock, L"SampleGrabberInputPin"), m_PrivateAllocator(nullptr),
      m_DeliveryProps{}, m_DeliveryBuffer(nullptr), m_MediaTypeChanged(FALSE), m_Grabber(grabber) {
  SetId(L"Input");
}

D_CSampleGrabberInPin::~D_CSampleGrabberInPin() {
  // Gives up the pin's own reference and does not delete: a connected filter may still hold the
  // allocator.
  if (m_PrivateAllocator != nullptr) m_PrivateAllocator->Release();
}

STDMETHODIMP D_CSampleGrabberInPin::GetAllocator(IMemAllocator **allocator) {
  if (allocator == nullptr) return E_POINTER;
  if (m_PrivateAllocator != nullptr) {
    // The reference belongs to whoever asked, as COM requires for a returned interface.
    m_PrivateAllocator->AddRef();
    *allocator = m_PrivateAllocator;
    return S_OK;
  }
  return D_CTransInPlaceInputPin::GetAllocator(allocator);
}

STDMETHODIMP D_CSampleGrabberInPin::GetAllocatorRequirements(ALLOCATOR_PROPERTIES *props) {
  if (props == nullptr) return E_POINTER;
  if (m_PrivateAllocator != nullptr) {
    *props = m_DeliveryProps;
    return S_OK;
  }
  return D_CTransInPlaceInputPin::GetAllocatorRequirements(props);
}

STDMETHODIMP D_CSampleGrabberInPin::NotifyAllocator(IMemAllocator *allocator, BOOL readOnly) {
  if (m_PrivateAllocator != nullptr) {
    // Once a delivery buffer is set, samples from any other allocator would land outside it, so
    // the connection is refused.
    if (allocator != static_cast<IMemAllocator *>(m_PrivateAllocator)) return E_FAIL;
    if (readOnly && m_Grabber->m_ModifiesData) return E_FAIL;
  }
  return D_CTransInPlaceInputPin::NotifyAllocator(allocator, readOnly);
}

STDMETHODIMP D_CSampleGrabberInPin::EnumMediaTypes(IEnumMediaTypes **enumerator) {
  if (enumerator == nullptr) return E_POINTER;
  // With the output connected, the next filter's types are offered upstream, since samples pass
  // through in place and must suit that filter too. Otherwise the list comes from GetMediaType
  // below.
  if (m_Grabber->m_Output != nullptr && m_Grabber->m_Output->IsConnected())
    return m_Grabber->m_Output->GetConnected()->EnumMediaTypes(enumerator);
  return D_CBasePin::EnumMediaTypes(enumerator);
}

HRESULT D_CSampleGrabberInPin::GetMediaType(int position, AM_MEDIA_TYPE *type) {
  if (type == nullptr) return E_POINTER;
  if (position < 0) return E_INVALIDARG;
  if (position > 0) return VFW_S_NO_MORE_ITEMS;
  // The pin offers one partial type. All fields but the major type stay zero, and a zero GUID
  // reads as "not specified".
  std::memset(type, 0, sizeof(*type));
  D_CAutoLock lock(&m_Grabber->m_GrabberLock);
  type->majortype = m_Grabber->m_Accepted.majortype;
  return S_OK;
}

HRESULT D_CSampleGrabberInPin::SetMediaType(const AM_MEDIA_TYPE *type) {
  // Stays set until Transform has passed it to a callback, so the callback learns of the change
  // with the next sample it gets.
  m_MediaTypeChanged = TRUE;
  return D_CTransInPlaceInputPin::SetMediaType(type);
}

HRESULT D_CSampleGrabberInPin::SetDeliveryBuffer(ALLOCATOR_PROPERTIES props, BYTE *buffer) {
  if (props.cBuffers != 1) return E_INVALIDARG;
  if (buffer == nullptr) return E_POINTER;
  // Stored before the allocator is made, because the allocator keeps no copy at construction: it
  // reads both fields through the pin in SetProperties and Alloc.
  m_DeliveryProps = props;
  m_DeliveryBuffer = buffer;
  if (m_PrivateAllocator != nullptr) {
    m_PrivateAllocator->Release();
    m_PrivateAllocator = nullptr;
  }
  D_CSampleGrabberAllocator *allocator = new (std::nothrow) D_CSampleGrabberAllocator(this);
  if (allocator == nullptr) return E_OUTOFMEMORY;
  allocator->AddRef();
  m_PrivateAllocator = allocator;
  return S_OK;
}

D_CSampleGrabber::D_CSampleGrabber()
    : D_CTransInPlaceFilter(L"SampleGrabber", CLSID_D_SampleGrabber), m_Accepted{}, m_Callback(nullptr),
      m_CallbackUser(nullptr) {
  CritSec_Initialize(&m_GrabberLock);
  m_ModifiesData = false;
  m_Accepted.bFixedSizeSamples = TRUE;
  m_Accepted.lSampleSize = 1;
  // Made here and not on first request, so the factory can detect a failed allocation and
  // SetDeliveryBuffer has a pin to work on.
  m_Input = new (std::nothrow) D_CSampleGrabberInPin(this, &m_FilterLock);
}

D_CSampleGrabber::~D_CSampleGrabber() {
  D_FreeMediaType(&m_Accepted);
  CritSec_Delete(&m_GrabberLock);
}

// Must make this same pin class: Transform and SetDeliveryBuffer cast m_Input to it without a
// check.
D_CBaseInputPin *D_CSampleGrabber::NewInputPin() { return new (std::nothrow) D_CSampleGrabberInPin(this, &m_FilterLock); }

HRESULT D_CSampleGrabber::NonDelegatingQueryInterface(REFIID iid, void **out) {
  if (out == nullptr) return E_POINTER;
  if (IsEqualIID(iid, IID_D_IGrabberSample)) return D_GetInterface(static_cast<D_IGrabberSample *>(this), out);
  return D_CTransInPlaceFilter::NonDelegatingQueryInterface(iid, out);
}

// An empty GUID in m_Accepted matches anything, and the comparison narrows from major type to
// subtype to format. With just the major type set to video, every video subtype passes; with no
// major type, the other two are not looked at.
HRESULT D_CSampleGrabber::CheckInputType(const AM_MEDIA_TYPE *type) {
  if (type == nullptr) return E_POINTER;
  D_CAutoLock lock(&m_GrabberLock);
  if (IsEqualGUID(m_Accepted.majortype, GUID_NULL)) return S_OK;
  if (!IsEqualGUID(m_Accepted.majortype, type->majortype)) return VFW_E_TYPE_NOT_ACCEPTED;
  if (!IsEqualGUID(m_Accepted.subtype, GUID_NULL) && !IsEqualGUID(m_Accepted.subtype, type->subtype))
    return VFW_E_TYPE_NOT_ACCEPTED;
  if (!IsEqualGUID(m_Accepted.formattype, GUID_NULL) && !IsEqualGUID(m_Accepted.formattype, type->formattype))
    return VFW_E_TYPE_NOT_ACCEPTED;
  return S_OK;
}

HRESULT D_CSampleGrabber::Transform(IMediaSample *sample) {
  if (sample == nullptr) return E_POINTER;
  D_CAutoLock lock(&m_GrabberLock);
  if (m_Callback == nullptr) return S_OK;
  REFERENCE_TIME start = 0, stop = 0;
  sample->GetTime(&start, &stop);
  // Sample times count from the start of the current segment. After a seek to 5 seconds, a start
  // of 400000 (in units of 100 ns) becomes 50400000.
  start += m_Input->SegmentStart();
  stop += m_Input->SegmentStart();
  D_CSampleGrabberInPin *pin = static_cast<D_CSampleGrabberInPin *>(m_Input);
  // Runs with m_GrabberLock held, and its result becomes the filter's own answer for the sample.
  const HRESULT result = m_Callback(sample, &start, &stop, pin->m_MediaTypeChanged, m_CallbackUser);
  pin->m_MediaTypeChanged = FALSE;
  return result;
}

STDMETHODIMP D_CSampleGrabber::SetAcceptedMediaType(const AM_MEDIA_TYPE *type) {
  D_CAutoLock lock(&m_GrabberLock);
  D_FreeMediaType(&m_Accepted);
  // Wipes whatever freeing left behind, so a null type ends up with empty GUIDs, which
  // CheckInputType takes as "accept everything".
  std::memset(&m_Accepted, 0, sizeof(m_Accepted));
  if (type == nullptr) {
    m_Accepted.bFixedSizeSamples = TRUE;
    m_Accepted.lSampleSize = 1;
    return S_OK;
  }
  return D_CopyMediaType(&m_Accepted, type);
}

STDMETHODIMP D_CSampleGrabber::GetConnectedMediaType(AM_MEDIA_TYPE *type) {
  if (type == nullptr) return E_POINTER;
  if (m_Input == nullptr || !m_Input->IsConnected()) return VFW_E_NOT_CONNECTED;
  return m_Input->ConnectionMediaType(type);
}

STDMETHODIMP D_CSampleGrabber::SetCallback(D_GRABBER_CALLBACK callback, void *user) {
  // Waits for a callback running on another thread to return. After clearing the callback, the
  // caller can therefore release what user points to.
  D_CAutoLock lock(&m_GrabberLock);
  m_Callback = callback;
  m_CallbackUser = user;
  return S_OK;
}

STDMETHODIMP D_CSampleGrabber::SetDeliveryBuffer(ALLOCATOR_PROPERTIES props, BYTE *buffer) {
  // The output pin is made only when a pin is asked for: before that there is no buffer to set.
  if (m_Input == nullptr || m_Output == nullptr) return E_POINTER;
  // Connected pins have already agreed on an allocator, so the buffer has to be set before the
  // graph is joined.
  if (m_Input->IsConnected() || m_Output->IsConnected()) return E_INVALIDARG;
  return static_cast<D_CSampleGrabberInPin *>(m_Input)->SetDeliveryBuffer(props, buffer);
}

// The caller receives one reference. Aggregation is refused, and a grabber whose input pin could
// not be made counts as out of memory.
D_CSampleGrabber *D_CSampleGrabber_CreateInstance(IUnknown *outer, HRESULT *result) {
  HRESULT hr = S_OK;
  D_CSampleGrabber *grabber = outer != nullptr ? nullptr : new (std::nothrow) D_CSampleGrabber();
  if (outer != nullptr) hr = CLASS_E_NOAGGREGATION;
  else if (grabber == nullptr || grabber->m_Input == nullptr) hr = E_OUTOFMEMORY;
  if (FAILED(hr)) {
    delete grabber;
    grabber = nullptr;
  } else {
    grabber->AddRef();
  }
  if (result != nullptr) *result = hr;
  return grabber;
}
