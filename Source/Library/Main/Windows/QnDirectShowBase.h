// The library's own small DirectShow base layer, written from the documented COM interfaces of
// DirectShow (IBaseFilter, IPin, IMemInputPin, IMemAllocator, IMediaSample, IAsyncReader, the
// enumerators): reference-counted objects, a filter with its state and clock, pins that connect and
// negotiate media types and allocators, a memory allocator with its samples, a renderer that holds
// and times samples, an in-place transform and a pull-model reader over a byte stream. The library's
// filters (QnUseCStrmBaseFilter) derive from it. Windows and COM calls go through the library's table
// of Windows functions; locks are the library's own.
#pragma once

// The library's table of Windows functions first: it fixes the order of the system headers.
#include "QnWinAPI.h"

#define STRSAFE_NO_DEPRECATE  // DirectShow's headers would rename the string functions the table loads
#include <dshow.h>

#include <cstdint>

#include "QnThread.h"

// ---- Media types -----------------------------------------------------------------------------------

// Frees a media type's format block and interface (the record itself stays).
void D_FreeMediaType(AM_MEDIA_TYPE *type);
// A deep copy (format block and interface); E_OUTOFMEMORY leaves dest empty.
HRESULT D_CopyMediaType(AM_MEDIA_TYPE *dest, const AM_MEDIA_TYPE *source);
// A task-memory copy handed out through an enumerator or IMediaSample::GetMediaType.
AM_MEDIA_TYPE *D_CreateMediaType(const AM_MEDIA_TYPE *source);
void D_DeleteMediaType(AM_MEDIA_TYPE *type);
// True when every GUID of partial that is not GUID_NULL equals that of full.
bool D_MediaTypeMatchesPartial(const AM_MEDIA_TYPE *full, const AM_MEDIA_TYPE *partial);

// A lock held for a scope.
class D_CAutoLock {
 public:
  explicit D_CAutoLock(TRACKED_CRITICAL_SECTION *lock) : m_Lock(lock) { CRITSEC_LOCK(m_Lock); }
  ~D_CAutoLock() { CritSec_Unlock(m_Lock); }
  D_CAutoLock(const D_CAutoLock &) = delete;
  D_CAutoLock &operator=(const D_CAutoLock &) = delete;

 private:
  TRACKED_CRITICAL_SECTION *m_Lock;
};

// ---- Reference counting -----------------------------------------------------------------------------

// A COM object's own identity and count. Derived classes list their interfaces in
// NonDelegatingQueryInterface; the object deletes itself when the count reaches 0.
class D_CUnknown {
 public:
  D_CUnknown() : m_Ref(0) {}
  virtual ~D_CUnknown() = default;
  virtual HRESULT NonDelegatingQueryInterface(REFIID iid, void **out);
  ULONG NonDelegatingAddRef() { return ULONG(InterlockedIncrement(&m_Ref)); }
  ULONG NonDelegatingRelease();

 protected:
  volatile LONG m_Ref;
};

// The IUnknown triple of a class that is one D_CUnknown.
#define D_DECLARE_IUNKNOWN                                                                         \
  STDMETHODIMP QueryInterface(REFIID iid, void **out) override { return NonDelegatingQueryInterface(iid, out); } \
  STDMETHODIMP_(ULONG) AddRef() override { return NonDelegatingAddRef(); }                          \
  STDMETHODIMP_(ULONG) Release() override { return NonDelegatingRelease(); }

// Hands out an interface pointer, AddRef'd.
HRESULT D_GetInterface(IUnknown *object, void **out);

// ---- Samples and the memory allocator -----------------------------------------------------------------

class D_CMemAllocator;

class D_CMediaSample : public IMediaSample {
 public:
  D_CMediaSample(D_CMemAllocator *allocator, BYTE *buffer, LONG size);
  virtual ~D_CMediaSample();
  STDMETHODIMP QueryInterface(REFIID iid, void **out) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;
  STDMETHODIMP GetPointer(BYTE **buffer) override;
  STDMETHODIMP_(LONG) GetSize() override;
  STDMETHODIMP GetTime(REFERENCE_TIME *start, REFERENCE_TIME *end) override;
  STDMETHODIMP SetTime(REFERENCE_TIME *start, REFERENCE_TIME *end) override;
  STDMETHODIMP IsSyncPoint() override;
  STDMETHODIMP SetSyncPoint(BOOL value) override;
  STDMETHODIMP IsPreroll() override;
  STDMETHODIMP SetPreroll(BOOL value) override;
  STDMETHODIMP_(LONG) GetActualDataLength() override;
  STDMETHODIMP SetActualDataLength(LONG length) override;
  STDMETHODIMP GetMediaType(AM_MEDIA_TYPE **type) override;
  STDMETHODIMP SetMediaType(AM_MEDIA_TYPE *type) override;
  STDMETHODIMP IsDiscontinuity() override;
  STDMETHODIMP SetDiscontinuity(BOOL value) override;
  STDMETHODIMP GetMediaTime(LONGLONG *start, LONGLONG *end) override;
  STDMETHODIMP SetMediaTime(LONGLONG *start, LONGLONG *end) override;

  // Clears the per-delivery properties when the sample goes back to its allocator.
  void ResetProperties();
  D_CMediaSample *m_NextFree;

 private:
  D_CMemAllocator *m_Allocator;
  volatile LONG m_Ref;
  BYTE *m_Buffer;
  LONG m_Size;
  LONG m_Actual;
  REFERENCE_TIME m_Start, m_End;
  LONGLONG m_MediaStart, m_MediaEnd;
  BOOL m_TimeValid, m_StopValid, m_MediaTimeValid, m_Sync, m_Preroll, m_Discontinuity;
  AM_MEDIA_TYPE *m_Type;
};

// Buffers of one size handed out as samples; GetBuffer waits for a free one while committed.
class D_CMemAllocator : public D_CUnknown, public IMemAllocator {
 public:
  D_CMemAllocator();
  ~D_CMemAllocator() override;
  D_DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID iid, void **out) override;
  STDMETHODIMP SetProperties(ALLOCATOR_PROPERTIES *request, ALLOCATOR_PROPERTIES *actual) override;
  STDMETHODIMP GetProperties(ALLOCATOR_PROPERTIES *props) override;
  STDMETHODIMP Commit() override;
  STDMETHODIMP Decommit() override;
  STDMETHODIMP GetBuffer(IMediaSample **sample, REFERENCE_TIME *start, REFERENCE_TIME *end, DWORD flags) override;
  STDMETHODIMP ReleaseBuffer(IMediaSample *sample) override;

  // A sample's count reached 0: back on the free list (or freed after a decommit).
  void SampleReleased(D_CMediaSample *sample);

 protected:
  // Makes m_Count samples of m_Size bytes (after m_Prefix, aligned); a derived allocator may place them.
  virtual HRESULT Alloc();
  // Frees the samples and their memory once all are back.
  virtual void ReallyFree();
  // A free sample for each of the m_Props.cBuffers slices of slice bytes from memory (its data after
  // the slice's prefix); what an allocator's Alloc calls once it has placed the slices.
  HRESULT MakeSamples(BYTE *memory, int64_t slice);
  // Deletes the samples on the free list (the memory under them stays).
  void DeleteFreeSamples();
  TRACKED_CRITICAL_SECTION m_Lock;
  HANDLE m_FreeEvent;
  ALLOCATOR_PROPERTIES m_Props;
  bool m_Committed, m_Decommitting, m_Changed;
  D_CMediaSample *m_Free;
  LONG m_Allocated, m_Outstanding;
  BYTE *m_Memory;
};

// ---- Filters and pins -------------------------------------------------------------------------------

class D_CBaseFilter;

class D_CBasePin : public IPin {
 public:
  D_CBasePin(D_CBaseFilter *filter, TRACKED_CRITICAL_SECTION *lock, const wchar_t *name, PIN_DIRECTION direction);
  virtual ~D_CBasePin();
  // A pin lives as long as its filter: its count is the filter's.
  STDMETHODIMP QueryInterface(REFIID iid, void **out) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;
  STDMETHODIMP Connect(IPin *receive, const AM_MEDIA_TYPE *type) override;
  STDMETHODIMP ReceiveConnection(IPin *connector, const AM_MEDIA_TYPE *type) override;
  STDMETHODIMP Disconnect() override;
  STDMETHODIMP ConnectedTo(IPin **pin) override;
  STDMETHODIMP ConnectionMediaType(AM_MEDIA_TYPE *type) override;
  STDMETHODIMP QueryPinInfo(PIN_INFO *info) override;
  STDMETHODIMP QueryDirection(PIN_DIRECTION *direction) override;
  STDMETHODIMP QueryId(LPWSTR *id) override;
  STDMETHODIMP QueryAccept(const AM_MEDIA_TYPE *type) override;
  STDMETHODIMP EnumMediaTypes(IEnumMediaTypes **enumerator) override;
  STDMETHODIMP QueryInternalConnections(IPin **pins, ULONG *count) override;
  STDMETHODIMP EndOfStream() override;
  STDMETHODIMP BeginFlush() override;
  STDMETHODIMP EndFlush() override;
  STDMETHODIMP NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;

  // What the pin accepts and offers.
  virtual HRESULT CheckMediaType(const AM_MEDIA_TYPE *type) = 0;
  virtual HRESULT SetMediaType(const AM_MEDIA_TYPE *type);
  // The pin's preferred types in order: S_OK, VFW_S_NO_MORE_ITEMS past the end.
  virtual HRESULT GetMediaType(int position, AM_MEDIA_TYPE *type);
  virtual HRESULT CheckConnect(IPin *pin);
  virtual HRESULT CompleteConnect(IPin *pin);
  virtual HRESULT BreakConnect();

  bool IsConnected() const { return m_Connected != nullptr; }
  IPin *GetConnected() const { return m_Connected; }
  const AM_MEDIA_TYPE *CurrentMediaType() const { return &m_Type; }
  const wchar_t *Name() const { return m_Name; }
  // The id FindPin and QueryId use (the name unless set).
  void SetId(const wchar_t *id);
  const wchar_t *Id() const { return m_Id; }
  REFERENCE_TIME SegmentStart() const { return m_SegmentStart; }
  bool IsFlushing() const { return m_Flushing; }

 protected:
  HRESULT TryConnection(IPin *receive, const AM_MEDIA_TYPE *type);
  HRESULT TryMediaTypes(IPin *receive, const AM_MEDIA_TYPE *partial, IEnumMediaTypes *types);
  D_CBaseFilter *m_Filter;
  TRACKED_CRITICAL_SECTION *m_Lock;
  wchar_t m_Name[64];
  wchar_t m_Id[64];
  PIN_DIRECTION m_Direction;
  IPin *m_Connected;
  AM_MEDIA_TYPE m_Type;
  REFERENCE_TIME m_SegmentStart, m_SegmentStop;
  double m_SegmentRate;
  volatile bool m_Flushing;
};

class D_CBaseFilter : public D_CUnknown, public IBaseFilter {
 public:
  D_CBaseFilter(const wchar_t *name, const CLSID &clsid);
  ~D_CBaseFilter() override;
  D_DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID iid, void **out) override;
  STDMETHODIMP GetClassID(CLSID *clsid) override;
  STDMETHODIMP Stop() override;
  STDMETHODIMP Pause() override;
  STDMETHODIMP Run(REFERENCE_TIME start) override;
  STDMETHODIMP GetState(DWORD timeout, FILTER_STATE *state) override;
  STDMETHODIMP SetSyncSource(IReferenceClock *clock) override;
  STDMETHODIMP GetSyncSource(IReferenceClock **clock) override;
  STDMETHODIMP EnumPins(IEnumPins **enumerator) override;
  STDMETHODIMP FindPin(LPCWSTR id, IPin **pin) override;
  STDMETHODIMP QueryFilterInfo(FILTER_INFO *info) override;
  STDMETHODIMP JoinFilterGraph(IFilterGraph *graph, LPCWSTR name) override;
  STDMETHODIMP QueryVendorInfo(LPWSTR *info) override;

  virtual int GetPinCount() = 0;
  virtual D_CBasePin *GetPin(int index) = 0;
  // Reports an event to the graph that holds the filter (IMediaEventSink).
  HRESULT NotifyEvent(long code, LONG_PTR param1, LONG_PTR param2);
  TRACKED_CRITICAL_SECTION *FilterLock() { return &m_FilterLock; }
  FILTER_STATE State() const { return m_State; }
  REFERENCE_TIME StartTime() const { return m_Start; }
  IReferenceClock *Clock() const { return m_Clock; }

 protected:
  TRACKED_CRITICAL_SECTION m_FilterLock;
  volatile FILTER_STATE m_State;
  IReferenceClock *m_Clock;
  REFERENCE_TIME m_Start;
  IFilterGraph *m_Graph;  // not counted: the graph holds the filter
  wchar_t m_Name[128];
  CLSID m_Clsid;
};

// An input pin that takes samples through IMemInputPin.
class D_CBaseInputPin : public D_CBasePin, public IMemInputPin {
 public:
  D_CBaseInputPin(D_CBaseFilter *filter, TRACKED_CRITICAL_SECTION *lock, const wchar_t *name);
  ~D_CBaseInputPin() override;
  STDMETHODIMP QueryInterface(REFIID iid, void **out) override;
  STDMETHODIMP_(ULONG) AddRef() override { return D_CBasePin::AddRef(); }
  STDMETHODIMP_(ULONG) Release() override { return D_CBasePin::Release(); }
  STDMETHODIMP GetAllocator(IMemAllocator **allocator) override;
  STDMETHODIMP NotifyAllocator(IMemAllocator *allocator, BOOL readOnly) override;
  STDMETHODIMP GetAllocatorRequirements(ALLOCATOR_PROPERTIES *props) override;
  STDMETHODIMP Receive(IMediaSample *sample) override;
  STDMETHODIMP ReceiveMultiple(IMediaSample **samples, LONG count, LONG *processed) override;
  STDMETHODIMP ReceiveCanBlock() override;
  STDMETHODIMP BeginFlush() override;
  STDMETHODIMP EndFlush() override;
  HRESULT BreakConnect() override;
  IMemAllocator *PeekAllocator() const { return m_Allocator; }
  bool ReadOnly() const { return m_ReadOnly; }

 protected:
  // The checks every delivery passes: connected, not flushing, filter not stopped.
  HRESULT CheckStreaming();
  IMemAllocator *m_Allocator;
  bool m_ReadOnly;
};

// An output pin that delivers samples into a downstream IMemInputPin.
class D_CBaseOutputPin : public D_CBasePin {
 public:
  D_CBaseOutputPin(D_CBaseFilter *filter, TRACKED_CRITICAL_SECTION *lock, const wchar_t *name);
  ~D_CBaseOutputPin() override;
  HRESULT CheckConnect(IPin *pin) override;
  HRESULT CompleteConnect(IPin *pin) override;
  HRESULT BreakConnect() override;
  // The allocator of the connection: the downstream pin's, else one of our own.
  virtual HRESULT DecideAllocator(IMemInputPin *pin, IMemAllocator **allocator);
  virtual HRESULT DecideBufferSize(IMemAllocator *allocator, ALLOCATOR_PROPERTIES *request) = 0;
  HRESULT Deliver(IMediaSample *sample);
  HRESULT DeliverEndOfStream();
  HRESULT DeliverBeginFlush();
  HRESULT DeliverEndFlush();
  HRESULT DeliverNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate);
  HRESULT Active();
  HRESULT Inactive();
  IMemAllocator *PeekAllocator() const { return m_Allocator; }

 protected:
  IMemInputPin *m_Input;
  IMemAllocator *m_Allocator;
};

// ---- Renderer --------------------------------------------------------------------------------------

class D_CBaseRenderer;

class D_CRendererInputPin : public D_CBaseInputPin {
 public:
  D_CRendererInputPin(D_CBaseRenderer *renderer, TRACKED_CRITICAL_SECTION *lock, const wchar_t *name);
  HRESULT CheckMediaType(const AM_MEDIA_TYPE *type) override;
  HRESULT SetMediaType(const AM_MEDIA_TYPE *type) override;
  STDMETHODIMP Receive(IMediaSample *sample) override;
  STDMETHODIMP EndOfStream() override;
  STDMETHODIMP BeginFlush() override;
  STDMETHODIMP EndFlush() override;

 private:
  D_CBaseRenderer *m_Renderer;
};

// Holds the first sample while paused and shows each sample at its time while running.
class D_CBaseRenderer : public D_CBaseFilter {
 public:
  D_CBaseRenderer(const wchar_t *name, const CLSID &clsid);
  ~D_CBaseRenderer() override;
  STDMETHODIMP Stop() override;
  STDMETHODIMP Pause() override;
  STDMETHODIMP Run(REFERENCE_TIME start) override;
  int GetPinCount() override { return 1; }
  D_CBasePin *GetPin(int index) override;

  virtual HRESULT CheckMediaType(const AM_MEDIA_TYPE *type) = 0;
  virtual HRESULT SetMediaType(const AM_MEDIA_TYPE *type) = 0;
  virtual HRESULT DoRenderSample(IMediaSample *sample) = 0;

  // From the input pin, on the streaming thread.
  HRESULT ReceiveSample(IMediaSample *sample);
  HRESULT EndOfStreamReached();
  void Flushing(bool begin);

 protected:
  // Wakes a sample waiting for its time or for the run.
  void SignalStateChange();
  D_CRendererInputPin *m_Pin;
  TRACKED_CRITICAL_SECTION m_PinLock;
  HANDLE m_StateEvent;
  volatile bool m_Prerolled;  // a sample was shown while paused
  volatile bool m_EndOfStream, m_CompleteSent;
};

class D_CBaseVideoRenderer : public D_CBaseRenderer {
 public:
  using D_CBaseRenderer::D_CBaseRenderer;
};

// ---- In-place transform ------------------------------------------------------------------------------

class D_CTransformFilter;

class D_CTransInPlaceInputPin : public D_CBaseInputPin {
 public:
  D_CTransInPlaceInputPin(D_CTransformFilter *filter, TRACKED_CRITICAL_SECTION *lock, const wchar_t *name);
  HRESULT CheckMediaType(const AM_MEDIA_TYPE *type) override;
  HRESULT SetMediaType(const AM_MEDIA_TYPE *type) override;
  HRESULT CompleteConnect(IPin *pin) override;
  STDMETHODIMP GetAllocator(IMemAllocator **allocator) override;
  STDMETHODIMP GetAllocatorRequirements(ALLOCATOR_PROPERTIES *props) override;
  STDMETHODIMP EnumMediaTypes(IEnumMediaTypes **enumerator) override;
  STDMETHODIMP Receive(IMediaSample *sample) override;
  STDMETHODIMP EndOfStream() override;
  STDMETHODIMP BeginFlush() override;
  STDMETHODIMP EndFlush() override;
  STDMETHODIMP NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;

 protected:
  D_CTransformFilter *m_Transform;
};

class D_CTransInPlaceOutputPin : public D_CBaseOutputPin {
 public:
  D_CTransInPlaceOutputPin(D_CTransformFilter *filter, TRACKED_CRITICAL_SECTION *lock, const wchar_t *name);
  HRESULT CheckMediaType(const AM_MEDIA_TYPE *type) override;
  HRESULT GetMediaType(int position, AM_MEDIA_TYPE *type) override;
  HRESULT CheckConnect(IPin *pin) override;
  HRESULT DecideAllocator(IMemInputPin *pin, IMemAllocator **allocator) override;
  HRESULT DecideBufferSize(IMemAllocator *allocator, ALLOCATOR_PROPERTIES *request) override;

 protected:
  D_CTransformFilter *m_Transform;
};

// A filter with one input and one output whose samples pass through Transform.
class D_CTransformFilter : public D_CBaseFilter {
 public:
  D_CTransformFilter(const wchar_t *name, const CLSID &clsid);
  ~D_CTransformFilter() override;
  STDMETHODIMP Stop() override;
  STDMETHODIMP Pause() override;
  int GetPinCount() override { return 2; }
  D_CBasePin *GetPin(int index) override;

  virtual HRESULT CheckInputType(const AM_MEDIA_TYPE *type) = 0;
  virtual HRESULT Transform(IMediaSample *sample) = 0;
  // Makes the two pins when missing; false when they cannot be made.
  bool MakePins();
  // The input pin MakePins makes: a pass-through one unless a filter takes its samples itself.
  virtual D_CBaseInputPin *NewInputPin();
  virtual HRESULT Receive(IMediaSample *sample) = 0;

  D_CBaseInputPin *m_Input;
  D_CTransInPlaceOutputPin *m_Output;
  TRACKED_CRITICAL_SECTION m_StreamLock;
};

class D_CTransInPlaceFilter : public D_CTransformFilter {
 public:
  using D_CTransformFilter::D_CTransformFilter;
  // Passes the sample through Transform and downstream; a sample from another allocator than the
  // output's is copied into one of the output's first.
  HRESULT Receive(IMediaSample *sample) override;
  bool m_ModifiesData = true;
};

// ---- Pull-model reader -------------------------------------------------------------------------------

// The byte source of a reader.
class D_CAsyncStream {
 public:
  virtual ~D_CAsyncStream() = default;
  virtual HRESULT SetPointer(LONGLONG position) = 0;
  virtual HRESULT Read(BYTE *buffer, DWORD bytes, BOOL alignment, LPDWORD read) = 0;
  virtual LONGLONG Size(LONGLONG *available) = 0;
  virtual DWORD Alignment() { return 1; }
  virtual void Lock() = 0;
  virtual void Unlock() = 0;
};

class D_CAsyncReader;

class D_CAsyncOutputPin : public D_CBasePin, public IAsyncReader {
 public:
  D_CAsyncOutputPin(D_CAsyncReader *reader, TRACKED_CRITICAL_SECTION *lock);
  ~D_CAsyncOutputPin() override;
  STDMETHODIMP QueryInterface(REFIID iid, void **out) override;
  STDMETHODIMP_(ULONG) AddRef() override { return D_CBasePin::AddRef(); }
  STDMETHODIMP_(ULONG) Release() override { return D_CBasePin::Release(); }
  HRESULT CheckMediaType(const AM_MEDIA_TYPE *type) override;
  HRESULT GetMediaType(int position, AM_MEDIA_TYPE *type) override;
  STDMETHODIMP RequestAllocator(IMemAllocator *preferred, ALLOCATOR_PROPERTIES *props,
                                IMemAllocator **actual) override;
  STDMETHODIMP Request(IMediaSample *sample, DWORD_PTR user) override;
  STDMETHODIMP WaitForNext(DWORD timeout, IMediaSample **sample, DWORD_PTR *user) override;
  STDMETHODIMP SyncReadAligned(IMediaSample *sample) override;
  STDMETHODIMP SyncRead(LONGLONG position, LONG length, BYTE *buffer) override;
  STDMETHODIMP Length(LONGLONG *total, LONGLONG *available) override;
  STDMETHODIMP BeginFlush() override;
  STDMETHODIMP EndFlush() override;

 private:
  // Fills a sample from the byte positions its times carry.
  HRESULT ReadInto(IMediaSample *sample);
  struct REQUEST {
    IMediaSample *Sample;
    DWORD_PTR User;
    HRESULT Result;
  };
  D_CAsyncReader *m_Reader;
  TRACKED_CRITICAL_SECTION m_QueueLock;
  HANDLE m_QueueEvent;
  REQUEST *m_Queue;
  int m_QueueCount, m_QueueCapacity;
  volatile bool m_ReaderFlushing;
};

class D_CAsyncReader : public D_CBaseFilter {
 public:
  D_CAsyncReader(const wchar_t *name, const CLSID &clsid, D_CAsyncStream *stream, const AM_MEDIA_TYPE *type);
  ~D_CAsyncReader() override;
  int GetPinCount() override { return 1; }
  D_CBasePin *GetPin(int index) override;
  D_CAsyncStream *Stream() { return m_Stream; }
  const AM_MEDIA_TYPE *OfferedType() const { return &m_OfferedType; }
  bool Valid() const { return m_Pin != nullptr; }

 protected:
  D_CAsyncStream *m_Stream;  // the caller's
  AM_MEDIA_TYPE m_OfferedType;
  D_CAsyncOutputPin *m_Pin;
};
