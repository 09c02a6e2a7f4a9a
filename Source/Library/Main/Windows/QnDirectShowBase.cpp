// The library's DirectShow base layer (see QnDirectShowBase.h): written from the documented
// behaviour of the COM interfaces, with the threads in mind that call them: the graph manager's
// thread changes states and connects pins, streaming threads deliver samples, flush and end streams.
// A sample waits in a renderer on the renderer's state event; an allocator's GetBuffer waits on its
// free event. Calls the Windows function table and the library's locks.

#include "QnDirectShowBase.h"

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <new>

#include "QnWinAPI.h"

// ---- Constants -----------------------------------------------------------------------------------

static constexpr int D_ENUM_MAX_PINS = 8;
// REFERENCE_TIME counts in units of 100 nanoseconds, so a gap of 250000 units divided by this
// gives a wait of 25 ms.
static constexpr REFERENCE_TIME D_UNITS_PER_MS = 10000;

// ---- Media types -----------------------------------------------------------------------------------

void D_FreeMediaType(AM_MEDIA_TYPE *type) {
  // Releases what the structure owns but not the structure itself, so it suits members and locals;
  // D_DeleteMediaType is the one for heap copies. The fields are cleared as they are released,
  // which makes a second call on the same structure harmless. The connection code relies on that
  // when a failed attempt is cleaned up.
  if (type == nullptr) return;
  WinAPI_Setup();
  if (type->cbFormat != 0 && type->pbFormat != nullptr) g_WinAPI.CoTaskMemFree(type->pbFormat);
  type->cbFormat = 0;
  type->pbFormat = nullptr;
  if (type->pUnk != nullptr) type->pUnk->Release();
  type->pUnk = nullptr;
}

// Deep copy: the format block is duplicated in task memory and pUnk gains a reference. The old
// contents of dest are overwritten without being released, so dest must be empty or already freed,
// as D_CBasePin::SetMediaType ensures by freeing first.
HRESULT D_CopyMediaType(AM_MEDIA_TYPE *dest, const AM_MEDIA_TYPE *source) {
  WinAPI_Setup();
  *dest = *source;
  // The struct assignment has just copied the source's pointer. It is cleared before anything can
  // fail, so that two structures never claim the same block.
  dest->pbFormat = nullptr;
  if (source->cbFormat != 0 && source->pbFormat != nullptr) {
    dest->pbFormat = static_cast<BYTE *>(g_WinAPI.CoTaskMemAlloc(source->cbFormat));
    if (dest->pbFormat == nullptr) {
      // On failure dest must own nothing. The copied pUnk has no reference of its own yet, so it
      // is dropped without a Release.
      dest->cbFormat = 0;
      dest->pUnk = nullptr;
      return E_OUTOFMEMORY;
    }
    std::memcpy(dest->pbFormat, source->pbFormat, source->cbFormat);
  } else {
    // A length without a block, or a block without a length, is normalised to no format at all.
    dest->cbFormat = 0;
  }
  if (dest->pUnk != nullptr) dest->pUnk->AddRef();
  return S_OK;
}

// Both the structure and its format block come from task memory, because enumerators and samples
// hand such copies to callers that free them with CoTaskMemFree.
AM_MEDIA_TYPE *D_CreateMediaType(const AM_MEDIA_TYPE *source) {
  WinAPI_Setup();
  AM_MEDIA_TYPE *type = static_cast<AM_MEDIA_TYPE *>(g_WinAPI.CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
  if (type == nullptr) return nullptr;
  if (D_CopyMediaType(type, source) != S_OK) {
    // Freeing the outer structure is enough here, since a failed D_CopyMediaType leaves no format
    // block or reference behind.
    g_WinAPI.CoTaskMemFree(type);
    return nullptr;
  }
  return type;
}

void D_DeleteMediaType(AM_MEDIA_TYPE *type) {
  if (type == nullptr) return;
  D_FreeMediaType(type);
  g_WinAPI.CoTaskMemFree(type);
}

// GUID_NULL in partial acts as a wildcard for that field, and a null partial accepts everything.
// With the major type set to video and the other two left GUID_NULL, any video type fits whatever
// its subtype. The format block itself is not compared.
bool D_MediaTypeMatchesPartial(const AM_MEDIA_TYPE *full, const AM_MEDIA_TYPE *partial) {
  if (partial == nullptr) return true;
  if (!IsEqualGUID(partial->majortype, GUID_NULL) && !IsEqualGUID(partial->majortype, full->majortype)) return false;
  if (!IsEqualGUID(partial->subtype, GUID_NULL) && !IsEqualGUID(partial->subtype, full->subtype)) return false;
  if (!IsEqualGUID(partial->formattype, GUID_NULL) && !IsEqualGUID(partial->formattype, full->formattype)) return false;
  return true;
}

// One wildcard GUID is enough to make a type partial. Connect then goes through the enumerated
// types, because a partial type cannot describe a stream by itself.
static bool D_IsPartialMediaType(const AM_MEDIA_TYPE *type) {
  return IsEqualGUID(type->majortype, GUID_NULL) || IsEqualGUID(type->subtype, GUID_NULL) ||
         IsEqualGUID(type->formattype, GUID_NULL);
}

// ---- Reference counting ------------------------------------------------------------------------------

HRESULT D_CUnknown::NonDelegatingQueryInterface(REFIID iid, void **out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  (void)iid;
  return E_NOINTERFACE;
}

// The decision rests on the value returned by the interlocked decrement, not on a second read of
// m_Ref. When several threads release at once, a single one of them sees zero and deletes the
// object.
ULONG D_CUnknown::NonDelegatingRelease() {
  const LONG count = InterlockedDecrement(&m_Ref);
  if (count == 0) {
    // Guard against a release from inside the destructor.
    m_Ref = 1;
    delete this;
    return 0;
  }
  return ULONG(count);
}

// Hands out a pointer with the reference that COM requires for it. Callers cast to the wanted
// interface first: an object with several interface bases has a different address for each, and
// this function cannot adjust the pointer afterwards.
HRESULT D_GetInterface(IUnknown *object, void **out) {
  if (out == nullptr) return E_POINTER;
  *out = object;
  object->AddRef();
  return S_OK;
}

// ---- Enumerators ---------------------------------------------------------------------------------------

// A snapshot of a filter's pins.
class D_CEnumPins : public D_CUnknown, public IEnumPins {
 public:
  D_CEnumPins(D_CBaseFilter *filter, int position) : m_Filter(filter), m_Position(position) {
    // The enumerator keeps its filter alive. Pins share the filter's reference count, so the pins
    // it will return stay valid too.
    m_Filter->AddRef();
    // The count is fixed at creation and capped at D_ENUM_MAX_PINS, so pins past the eighth would
    // not be enumerated.
    m_Count = std::min(filter->GetPinCount(), D_ENUM_MAX_PINS);
  }
  ~D_CEnumPins() override { m_Filter->Release(); }
  D_DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID iid, void **out) override {
    if (out == nullptr) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IEnumPins))
      return D_GetInterface(static_cast<IEnumPins *>(this), out);
    *out = nullptr;
    return E_NOINTERFACE;
  }
  // Fills up to count entries, each with a reference the caller must release. Without fetched the
  // caller could not tell how many entries are valid, so null is accepted there for a single pin
  // at most. S_FALSE means fewer pins than asked for were left.
  STDMETHODIMP Next(ULONG count, IPin **pins, ULONG *fetched) override {
    if (pins == nullptr || (count > 1 && fetched == nullptr)) return E_POINTER;
    ULONG n = 0;
    while (n < count && m_Position < m_Count) {
      D_CBasePin *pin = m_Filter->GetPin(m_Position++);
      // GetPin gives null when a filter could not create its pin. Such an index is passed over and
      // does not use up an output slot.
      if (pin == nullptr) continue;
      pin->AddRef();
      pins[n++] = pin;
    }
    if (fetched != nullptr) *fetched = n;
    return n == count ? S_OK : S_FALSE;
  }
  STDMETHODIMP Skip(ULONG count) override {
    m_Position = int(std::min<ULONG>(ULONG(m_Position) + count, ULONG(m_Count)));
    return m_Position < m_Count ? S_OK : S_FALSE;
  }
  STDMETHODIMP Reset() override {
    m_Position = 0;
    return S_OK;
  }
  STDMETHODIMP Clone(IEnumPins **out) override {
    if (out == nullptr) return E_POINTER;
    // The copy takes its own filter reference in the constructor and starts at the current
    // position, so the two enumerators advance independently.
    D_CEnumPins *copy = new (std::nothrow) D_CEnumPins(m_Filter, m_Position);
    if (copy == nullptr) return E_OUTOFMEMORY;
    return D_GetInterface(static_cast<IEnumPins *>(copy), reinterpret_cast<void **>(out));
  }

 private:
  D_CBaseFilter *m_Filter;
  int m_Position, m_Count;
};

// The preferred types of a pin, read through GetMediaType.
class D_CEnumMediaTypes : public D_CUnknown, public IEnumMediaTypes {
 public:
  D_CEnumMediaTypes(D_CBasePin *pin, int position) : m_Pin(pin), m_Position(position) { m_Pin->AddRef(); }
  ~D_CEnumMediaTypes() override { m_Pin->Release(); }
  D_DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID iid, void **out) override {
    if (out == nullptr) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IEnumMediaTypes))
      return D_GetInterface(static_cast<IEnumMediaTypes *>(this), out);
    *out = nullptr;
    return E_NOINTERFACE;
  }
  // Walks the pin's types by index until GetMediaType gives something other than S_OK. That covers
  // both VFW_S_NO_MORE_ITEMS, which is a success code, and errors such as an in-place output whose
  // input is not connected.
  STDMETHODIMP Next(ULONG count, AM_MEDIA_TYPE **types, ULONG *fetched) override {
    if (types == nullptr || (count > 1 && fetched == nullptr)) return E_POINTER;
    ULONG n = 0;
    while (n < count) {
      AM_MEDIA_TYPE type{};
      if (m_Pin->GetMediaType(m_Position, &type) != S_OK) break;
      ++m_Position;
      // The caller gets a task-memory copy to free with D_DeleteMediaType or its equivalent. The
      // local type has its own format block, which is released right after, whether or not the
      // copy worked.
      types[n] = D_CreateMediaType(&type);
      D_FreeMediaType(&type);
      if (types[n] == nullptr) break;
      ++n;
    }
    if (fetched != nullptr) *fetched = n;
    return n == count ? S_OK : S_FALSE;
  }
  STDMETHODIMP Skip(ULONG count) override {
    // The position is not checked against the number of types, which the enumerator does not know.
    // A position past the end shows up at the following Next, which then returns no items.
    m_Position += int(count);
    return S_OK;
  }
  STDMETHODIMP Reset() override {
    m_Position = 0;
    return S_OK;
  }
  STDMETHODIMP Clone(IEnumMediaTypes **out) override {
    if (out == nullptr) return E_POINTER;
    D_CEnumMediaTypes *copy = new (std::nothrow) D_CEnumMediaTypes(m_Pin, m_Position);
    if (copy == nullptr) return E_OUTOFMEMORY;
    return D_GetInterface(static_cast<IEnumMediaTypes *>(copy), reinterpret_cast<void **>(out));
  }

 private:
  D_CBasePin *m_Pin;
  int m_Position;
};

// ---- Samples ---------------------------------------------------------------------------------------------

D_CMediaSample::D_CMediaSample(D_CMemAllocator *allocator, BYTE *buffer, LONG size)
    : m_NextFree(nullptr), m_Allocator(allocator), m_Ref(0), m_Buffer(buffer), m_Size(size), m_Actual(size),
      m_Type(nullptr) {
  // m_Type has to be null before this call, because ResetProperties deletes the old type. The
  // buffer belongs to the allocator's one large block, so the sample just points into it and does
  // not free it.
  ResetProperties();
}

D_CMediaSample::~D_CMediaSample() { D_DeleteMediaType(m_Type); }

// Runs in the constructor and again each time GetBuffer hands the sample out, so times, flags and
// a type change left by the previous user do not leak into the next one. The data length goes back
// to the full buffer size.
void D_CMediaSample::ResetProperties() {
  m_Start = m_End = 0;
  m_MediaStart = m_MediaEnd = 0;
  m_TimeValid = m_StopValid = m_MediaTimeValid = m_Sync = m_Preroll = m_Discontinuity = FALSE;
  m_Actual = m_Size;
  D_DeleteMediaType(m_Type);
  m_Type = nullptr;
}

STDMETHODIMP D_CMediaSample::QueryInterface(REFIID iid, void **out) {
  if (out == nullptr) return E_POINTER;
  if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IMediaSample))
    return D_GetInterface(static_cast<IMediaSample *>(this), out);
  *out = nullptr;
  return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) D_CMediaSample::AddRef() { return ULONG(InterlockedIncrement(&m_Ref)); }

// At zero the sample is not deleted but given back to its allocator. That call may also delete it,
// if a decommit was waiting for the last buffer, so no member may be touched afterwards; the
// return value comes from the local count.
STDMETHODIMP_(ULONG) D_CMediaSample::Release() {
  const LONG count = InterlockedDecrement(&m_Ref);
  if (count == 0) m_Allocator->SampleReleased(this);
  return ULONG(count);
}

STDMETHODIMP D_CMediaSample::GetPointer(BYTE **buffer) {
  if (buffer == nullptr) return E_POINTER;
  *buffer = m_Buffer;
  return S_OK;
}

STDMETHODIMP_(LONG) D_CMediaSample::GetSize() { return m_Size; }

// A sample with a start but no stop still succeeds, with VFW_S_NO_STOP_TIME and a stop one unit
// after the start: a start of 500 gives 501. Callers that test with SUCCEEDED therefore accept it
// as timed.
STDMETHODIMP D_CMediaSample::GetTime(REFERENCE_TIME *start, REFERENCE_TIME *end) {
  if (!m_TimeValid) return VFW_E_SAMPLE_TIME_NOT_SET;
  if (start == nullptr || end == nullptr) return E_POINTER;
  *start = m_Start;
  *end = m_StopValid ? m_End : m_Start + 1;
  return m_StopValid ? S_OK : VFW_S_NO_STOP_TIME;
}

// Null pointers carry meaning here: no start clears both times, and a start without an end marks
// the stop as unknown. An end without a start is stored but not counted as valid.
STDMETHODIMP D_CMediaSample::SetTime(REFERENCE_TIME *start, REFERENCE_TIME *end) {
  m_TimeValid = start != nullptr;
  m_StopValid = start != nullptr && end != nullptr;
  if (start != nullptr) m_Start = *start;
  if (end != nullptr) m_End = *end;
  return S_OK;
}

STDMETHODIMP D_CMediaSample::IsSyncPoint() { return m_Sync ? S_OK : S_FALSE; }
STDMETHODIMP D_CMediaSample::SetSyncPoint(BOOL value) {
  m_Sync = value;
  return S_OK;
}
STDMETHODIMP D_CMediaSample::IsPreroll() { return m_Preroll ? S_OK : S_FALSE; }
STDMETHODIMP D_CMediaSample::SetPreroll(BOOL value) {
  m_Preroll = value;
  return S_OK;
}
STDMETHODIMP_(LONG) D_CMediaSample::GetActualDataLength() { return m_Actual; }
STDMETHODIMP D_CMediaSample::SetActualDataLength(LONG length) {
  // The length may not exceed the buffer, so later readers can copy that many bytes from
  // GetPointer without a check of their own.
  if (length < 0 || length > m_Size) return VFW_E_BUFFER_OVERFLOW;
  m_Actual = length;
  return S_OK;
}

// S_FALSE with a null type is the normal answer and means the format has not changed since the
// last sample. Otherwise the caller receives a copy and must free it.
STDMETHODIMP D_CMediaSample::GetMediaType(AM_MEDIA_TYPE **type) {
  if (type == nullptr) return E_POINTER;
  if (m_Type == nullptr) {
    *type = nullptr;
    return S_FALSE;
  }
  *type = D_CreateMediaType(m_Type);
  return *type != nullptr ? S_OK : E_OUTOFMEMORY;
}

// The sample keeps its own copy, so the caller may free its type straight away. Null takes the
// change mark off again.
STDMETHODIMP D_CMediaSample::SetMediaType(AM_MEDIA_TYPE *type) {
  D_DeleteMediaType(m_Type);
  m_Type = nullptr;
  if (type == nullptr) return S_OK;
  m_Type = D_CreateMediaType(type);
  return m_Type != nullptr ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP D_CMediaSample::IsDiscontinuity() { return m_Discontinuity ? S_OK : S_FALSE; }
STDMETHODIMP D_CMediaSample::SetDiscontinuity(BOOL value) {
  m_Discontinuity = value;
  return S_OK;
}

STDMETHODIMP D_CMediaSample::GetMediaTime(LONGLONG *start, LONGLONG *end) {
  if (!m_MediaTimeValid) return VFW_E_MEDIA_TIME_NOT_SET;
  if (start == nullptr || end == nullptr) return E_POINTER;
  *start = m_MediaStart;
  *end = m_MediaEnd;
  return S_OK;
}

STDMETHODIMP D_CMediaSample::SetMediaTime(LONGLONG *start, LONGLONG *end) {
  // Unlike SetTime, both ends are needed; if one is missing the media time counts as not set.
  m_MediaTimeValid = start != nullptr && end != nullptr;
  if (m_MediaTimeValid) {
    m_MediaStart = *start;
    m_MediaEnd = *end;
  }
  return S_OK;
}

// ---- Memory allocator ----------------------------------------------------------------------------------

D_CMemAllocator::D_CMemAllocator()
    : m_Props{}, m_Committed(false), m_Decommitting(false), m_Changed(false), m_Free(nullptr), m_Allocated(0),
      m_Outstanding(0), m_Memory(nullptr) {
  WinAPI_Setup();
  CritSec_Initialize(&m_Lock);
  // An auto-reset event, initially unsignalled. It is just a hint to look again: GetBuffer
  // rechecks the commit state and the free list under the lock after each wake-up.
  m_FreeEvent = g_WinAPI.CreateEventA(nullptr, FALSE, FALSE, nullptr);
}

D_CMemAllocator::~D_CMemAllocator() {
  m_Committed = false;
  ReallyFree();
  if (m_FreeEvent != nullptr) g_WinAPI.CloseHandle(m_FreeEvent);
  CritSec_Delete(&m_Lock);
}

HRESULT D_CMemAllocator::NonDelegatingQueryInterface(REFIID iid, void **out) {
  if (out == nullptr) return E_POINTER;
  if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IMemAllocator))
    return D_GetInterface(static_cast<IMemAllocator *>(this), out);
  *out = nullptr;
  return E_NOINTERFACE;
}

// Properties can change only while the allocator is decommitted with no buffer outstanding, since
// the samples in use were cut from the old layout. The caller must read actual, because the buffer
// size may have been rounded up.
STDMETHODIMP D_CMemAllocator::SetProperties(ALLOCATOR_PROPERTIES *request, ALLOCATOR_PROPERTIES *actual) {
  if (request == nullptr || actual == nullptr) return E_POINTER;
  D_CAutoLock lock(&m_Lock);
  if (m_Committed) return VFW_E_ALREADY_COMMITTED;
  if (m_Outstanding != 0) return VFW_E_BUFFERS_OUTSTANDING;
  // x & (x - 1) is zero only for powers of two. Zero is refused before that, so a caller with no
  // alignment wish has to pass 1.
  if (request->cbAlign <= 0 || (request->cbAlign & (request->cbAlign - 1)) != 0) return VFW_E_BADALIGN;
  if (request->cBuffers < 0 || request->cbBuffer < 0 || request->cbPrefix < 0) return E_INVALIDARG;
  ALLOCATOR_PROPERTIES props = *request;
  // Whole aligned slices, prefix included.
  const int64_t slice = (int64_t(props.cbBuffer) + props.cbPrefix + props.cbAlign - 1) / props.cbAlign * props.cbAlign;
  if (slice > INT32_MAX) return E_INVALIDARG;
  // The rounding gain goes to the buffer. For 1001 bytes, an 8-byte prefix and alignment 16, the
  // slice is (1001 + 8 + 15) / 16 * 16 = 1024, and the buffer becomes 1016 bytes.
  props.cbBuffer = LONG(slice - props.cbPrefix);
  // Only a real difference sets the flag, so setting the same values again lets Commit keep
  // samples that already exist.
  if (std::memcmp(&props, &m_Props, sizeof(props)) != 0) m_Changed = true;
  m_Props = props;
  *actual = props;
  return S_OK;
}

STDMETHODIMP D_CMemAllocator::GetProperties(ALLOCATOR_PROPERTIES *props) {
  if (props == nullptr) return E_POINTER;
  D_CAutoLock lock(&m_Lock);
  *props = m_Props;
  return S_OK;
}

// Takes one block for all buffers and cuts it into slices. The caller holds the lock and calls
// ReallyFree on failure, which also clears up a half-built sample list.
HRESULT D_CMemAllocator::Alloc() {
  if (m_Props.cBuffers <= 0 || m_Props.cbBuffer <= 0) return VFW_E_SIZENOTSET;
  const int64_t slice = int64_t(m_Props.cbBuffer) + m_Props.cbPrefix;
  // Computed in 64 bits so that large counts cannot wrap before the limit is tested. Four slices
  // of 1024 bytes with alignment 16 ask for 4112 bytes.
  const int64_t total = slice * m_Props.cBuffers + m_Props.cbAlign;
  if (total > (int64_t(1) << 31)) return E_OUTOFMEMORY;
  m_Memory = static_cast<BYTE *>(g_WinAPI.VirtualAlloc(nullptr, SIZE_T(total), MEM_COMMIT, PAGE_READWRITE));
  if (m_Memory == nullptr) return E_OUTOFMEMORY;
  return MakeSamples(m_Memory, slice);
}

HRESULT D_CMemAllocator::MakeSamples(BYTE *memory, int64_t slice) {
  for (LONG i = 0; i < m_Props.cBuffers; ++i) {
    // The sample's pointer starts after the prefix, leaving cbPrefix bytes in front of it inside
    // the same slice. It is the slice start that lies on the alignment step.
    D_CMediaSample *sample =
        new (std::nothrow) D_CMediaSample(this, memory + slice * i + m_Props.cbPrefix, m_Props.cbBuffer);
    if (sample == nullptr) return E_OUTOFMEMORY;
    sample->m_NextFree = m_Free;
    m_Free = sample;
    ++m_Allocated;
  }
  m_Changed = false;
  return S_OK;
}

// Deletes the samples on the free list alone. Those still held by others stay counted in
// m_Allocated, which tells ReallyFree whether the memory can go.
void D_CMemAllocator::DeleteFreeSamples() {
  while (m_Free != nullptr) {
    D_CMediaSample *sample = m_Free;
    m_Free = sample->m_NextFree;
    delete sample;
    --m_Allocated;
  }
}

void D_CMemAllocator::ReallyFree() {
  DeleteFreeSamples();
  // Outstanding samples still point into the block, so it is released only when the last one has
  // been deleted. Clearing the pointer allows repeated calls.
  if (m_Allocated == 0 && m_Memory != nullptr) {
    g_WinAPI.VirtualFree(m_Memory, 0, MEM_RELEASE);
    m_Memory = nullptr;
  }
}

// Makes buffers available, allocating only when the properties changed or no samples exist. After
// a decommit that still waits for outstanding buffers, a new commit cancels the wait and goes on
// with the same samples.
STDMETHODIMP D_CMemAllocator::Commit() {
  D_CAutoLock lock(&m_Lock);
  if (m_Committed) return S_OK;
  m_Decommitting = false;
  if (m_Changed || m_Allocated == 0) {
    if (m_Outstanding != 0) return VFW_E_BUFFERS_OUTSTANDING;
    ReallyFree();
    if (m_Allocated != 0) return VFW_E_BUFFERS_OUTSTANDING;
    const HRESULT result = Alloc();
    if (FAILED(result)) {
      ReallyFree();
      return result;
    }
  }
  m_Committed = true;
  return S_OK;
}

// Stops handing out buffers at once, while the memory goes only when the last sample is back. With
// samples still out, m_Decommitting leaves that work to SampleReleased.
STDMETHODIMP D_CMemAllocator::Decommit() {
  D_CAutoLock lock(&m_Lock);
  if (!m_Committed) return S_OK;
  m_Committed = false;
  if (m_Outstanding == 0) ReallyFree();
  else m_Decommitting = true;
  g_WinAPI.SetEvent(m_FreeEvent);  // waiting GetBuffer calls give up
  return S_OK;
}

// Takes a sample from the free list or blocks until one returns. With AM_GBF_NOWAIT an empty list
// gives VFW_E_TIMEOUT instead, and a decommitted allocator gives VFW_E_NOT_COMMITTED even to a
// thread that was already waiting when it wakes.
STDMETHODIMP D_CMemAllocator::GetBuffer(IMediaSample **sample, REFERENCE_TIME *, REFERENCE_TIME *, DWORD flags) {
  if (sample == nullptr) return E_POINTER;
  *sample = nullptr;
  for (;;) {
    {
      D_CAutoLock lock(&m_Lock);
      if (!m_Committed) return VFW_E_NOT_COMMITTED;
      if (m_Free != nullptr) {
        D_CMediaSample *taken = m_Free;
        m_Free = taken->m_NextFree;
        taken->m_NextFree = nullptr;
        // Reset before the caller sees the sample, and before AddRef lifts the count from zero to
        // the caller's single reference.
        taken->ResetProperties();
        ++m_Outstanding;
        taken->AddRef();
        *sample = taken;
        return S_OK;
      }
      if ((flags & AM_GBF_NOWAIT) != 0) return VFW_E_TIMEOUT;
    }
    // The wait happens outside the lock's scope. Held here, the lock would keep SampleReleased
    // from returning the very buffer this thread waits for.
    g_WinAPI.WaitForSingleObject(m_FreeEvent, INFINITE);
  }
}

// The work of returning a buffer is done by SampleReleased when the sample's reference count
// reaches zero, so this call leaves the sample and the free list as they are.
STDMETHODIMP D_CMemAllocator::ReleaseBuffer(IMediaSample *sample) {
  if (sample == nullptr) return E_POINTER;
  return S_OK;
}

// Called from the sample's last Release on whichever thread made it. The sample goes on the free
// list before the decommit test, so that ReallyFree deletes it with the others and can then
// release the memory.
void D_CMemAllocator::SampleReleased(D_CMediaSample *sample) {
  D_CAutoLock lock(&m_Lock);
  sample->m_NextFree = m_Free;
  m_Free = sample;
  --m_Outstanding;
  if (m_Decommitting && m_Outstanding == 0) {
    m_Decommitting = false;
    ReallyFree();
  }
  g_WinAPI.SetEvent(m_FreeEvent);
}

// ---- Pins ------------------------------------------------------------------------------------------------

D_CBasePin::D_CBasePin(D_CBaseFilter *filter, TRACKED_CRITICAL_SECTION *lock, const wchar_t *name,
                       PIN_DIRECTION direction)
    : m_Filter(filter), m_Lock(lock), m_Direction(direction), m_Connected(nullptr), m_Type{}, m_SegmentStart(0),
      m_SegmentStop(0), m_SegmentRate(1.0), m_Flushing(false) {
  wcsncpy(m_Name, name, 63);
  m_Name[63] = 0;
  // The identifier starts out equal to the name. A derived class can set another with SetId, which
  // is the string FindPin compares and QueryId returns.
  SetId(name);
}

void D_CBasePin::SetId(const wchar_t *id) {
  wcsncpy(m_Id, id, 63);
  m_Id[63] = 0;
}

D_CBasePin::~D_CBasePin() {
  if (m_Connected != nullptr) m_Connected->Release();
  D_FreeMediaType(&m_Type);
}

STDMETHODIMP D_CBasePin::QueryInterface(REFIID iid, void **out) {
  if (out == nullptr) return E_POINTER;
  if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IPin)) return D_GetInterface(static_cast<IPin *>(this), out);
  *out = nullptr;
  return E_NOINTERFACE;
}

// A pin has no count of its own: references go to the filter, which deletes its pins in its
// destructor. A reference to a pin therefore keeps the whole filter alive.
STDMETHODIMP_(ULONG) D_CBasePin::AddRef() { return m_Filter->AddRef(); }
STDMETHODIMP_(ULONG) D_CBasePin::Release() { return m_Filter->Release(); }

HRESULT D_CBasePin::SetMediaType(const AM_MEDIA_TYPE *type) {
  D_FreeMediaType(&m_Type);
  return D_CopyMediaType(&m_Type, type);
}

// The base offers no types of its own. VFW_S_NO_MORE_ITEMS is a success code, so callers have to
// compare with S_OK rather than use SUCCEEDED.
HRESULT D_CBasePin::GetMediaType(int position, AM_MEDIA_TYPE *) {
  return position < 0 ? E_INVALIDARG : VFW_S_NO_MORE_ITEMS;
}

// Two pins can join only if one is an input and the other an output, so equal directions are
// refused.
HRESULT D_CBasePin::CheckConnect(IPin *pin) {
  PIN_DIRECTION direction;
  if (FAILED(pin->QueryDirection(&direction))) return E_FAIL;
  return direction == m_Direction ? VFW_E_INVALID_DIRECTION : S_OK;
}

HRESULT D_CBasePin::CompleteConnect(IPin *) { return S_OK; }
HRESULT D_CBasePin::BreakConnect() { return S_OK; }

// Attempts one concrete type: accept it here, record the peer, let the peer accept it, then finish
// with CompleteConnect. A failure at a later step undoes the earlier ones, leaving the pin
// unconnected and ready for the next type. The caller holds the pin lock.
HRESULT D_CBasePin::TryConnection(IPin *receive, const AM_MEDIA_TYPE *type) {
  // Compared with S_OK, not tested with FAILED, because a pin may refuse with the success code
  // S_FALSE, as D_CAsyncOutputPin does.
  if (CheckMediaType(type) != S_OK) return VFW_E_TYPE_NOT_ACCEPTED;
  m_Connected = receive;
  m_Connected->AddRef();
  HRESULT result = SetMediaType(type);
  if (SUCCEEDED(result)) result = receive->ReceiveConnection(this, type);
  if (SUCCEEDED(result)) {
    result = CompleteConnect(receive);
    if (SUCCEEDED(result)) return S_OK;
    // The peer has already recorded the connection, and Disconnect changes one side only. Without
    // this call it would refuse the next type as already connected.
    receive->Disconnect();
  }
  BreakConnect();
  m_Connected->Release();
  m_Connected = nullptr;
  D_FreeMediaType(&m_Type);
  return FAILED(result) ? result : VFW_E_TYPE_NOT_ACCEPTED;
}

// Tries the enumerated types in order until one connects. Types that do not fit the partial type
// are skipped without bothering the other pin, and each type is freed before the next is fetched.
// A null enumerator counts as an empty list.
HRESULT D_CBasePin::TryMediaTypes(IPin *receive, const AM_MEDIA_TYPE *partial, IEnumMediaTypes *types) {
  if (types == nullptr) return VFW_E_NO_ACCEPTABLE_TYPES;
  AM_MEDIA_TYPE *type = nullptr;
  ULONG fetched = 0;
  types->Reset();
  while (types->Next(1, &type, &fetched) == S_OK && fetched == 1) {
    const bool fits = D_MediaTypeMatchesPartial(type, partial);
    const HRESULT result = fits ? TryConnection(receive, type) : VFW_E_TYPE_NOT_ACCEPTED;
    D_DeleteMediaType(type);
    if (result == S_OK) return S_OK;
  }
  return VFW_E_NO_ACCEPTABLE_TYPES;
}

// Requires a stopped filter and an unconnected pin. A complete type gets a single attempt; a null
// or partial one is tried against this pin's own types first and then against those of the
// receiving pin.
STDMETHODIMP D_CBasePin::Connect(IPin *receive, const AM_MEDIA_TYPE *type) {
  if (receive == nullptr) return E_POINTER;
  D_CAutoLock lock(m_Lock);
  if (m_Connected != nullptr) return VFW_E_ALREADY_CONNECTED;
  if (m_Filter->State() != State_Stopped) return VFW_E_NOT_STOPPED;
  HRESULT result = CheckConnect(receive);
  if (FAILED(result)) return result;
  if (type != nullptr && !D_IsPartialMediaType(type)) return TryConnection(receive, type);
  IEnumMediaTypes *ours = nullptr;
  if (SUCCEEDED(EnumMediaTypes(&ours))) {
    result = TryMediaTypes(receive, type, ours);
    ours->Release();
    if (result == S_OK) return S_OK;
  }
  IEnumMediaTypes *theirs = nullptr;
  if (SUCCEEDED(receive->EnumMediaTypes(&theirs)) && theirs != nullptr) {
    result = TryMediaTypes(receive, type, theirs);
    theirs->Release();
    if (result == S_OK) return S_OK;
  }
  return VFW_E_NO_ACCEPTABLE_TYPES;
}

// The receiving half of TryConnection, called by the output pin while that one holds its own lock.
// The peer and type are stored before CompleteConnect so that overrides can use them, and are
// taken back if it fails.
STDMETHODIMP D_CBasePin::ReceiveConnection(IPin *connector, const AM_MEDIA_TYPE *type) {
  if (connector == nullptr || type == nullptr) return E_POINTER;
  D_CAutoLock lock(m_Lock);
  if (m_Connected != nullptr) return VFW_E_ALREADY_CONNECTED;
  if (m_Filter->State() != State_Stopped) return VFW_E_NOT_STOPPED;
  HRESULT result = CheckConnect(connector);
  if (FAILED(result)) return result;
  if (CheckMediaType(type) != S_OK) return VFW_E_TYPE_NOT_ACCEPTED;
  m_Connected = connector;
  m_Connected->AddRef();
  result = SetMediaType(type);
  if (SUCCEEDED(result)) result = CompleteConnect(connector);
  if (FAILED(result)) {
    BreakConnect();
    m_Connected->Release();
    m_Connected = nullptr;
    D_FreeMediaType(&m_Type);
  }
  return FAILED(result) ? result : S_OK;
}

// Undoes this side only; the peer needs its own Disconnect. BreakConnect runs while m_Connected is
// still set, so an override can still reach the peer. S_FALSE reports that there was nothing to
// undo.
STDMETHODIMP D_CBasePin::Disconnect() {
  D_CAutoLock lock(m_Lock);
  if (m_Filter->State() != State_Stopped) return VFW_E_NOT_STOPPED;
  if (m_Connected == nullptr) return S_FALSE;
  BreakConnect();
  m_Connected->Release();
  m_Connected = nullptr;
  D_FreeMediaType(&m_Type);
  return S_OK;
}

STDMETHODIMP D_CBasePin::ConnectedTo(IPin **pin) {
  if (pin == nullptr) return E_POINTER;
  D_CAutoLock lock(m_Lock);
  *pin = m_Connected;
  if (m_Connected == nullptr) return VFW_E_NOT_CONNECTED;
  m_Connected->AddRef();
  return S_OK;
}

// The caller's structure is overwritten, not freed, and afterwards holds a format block the caller
// must release. Without a connection it is zeroed, so freeing it is harmless in that case too.
STDMETHODIMP D_CBasePin::ConnectionMediaType(AM_MEDIA_TYPE *type) {
  if (type == nullptr) return E_POINTER;
  D_CAutoLock lock(m_Lock);
  if (m_Connected == nullptr) {
    std::memset(type, 0, sizeof(*type));
    return VFW_E_NOT_CONNECTED;
  }
  return D_CopyMediaType(type, &m_Type);
}

STDMETHODIMP D_CBasePin::QueryPinInfo(PIN_INFO *info) {
  if (info == nullptr) return E_POINTER;
  // The filter pointer carries a reference that the caller has to release.
  info->pFilter = m_Filter;
  m_Filter->AddRef();
  wcsncpy(info->achName, m_Name, MAX_PIN_NAME - 1);
  info->achName[MAX_PIN_NAME - 1] = 0;
  info->dir = m_Direction;
  return S_OK;
}

STDMETHODIMP D_CBasePin::QueryDirection(PIN_DIRECTION *direction) {
  if (direction == nullptr) return E_POINTER;
  *direction = m_Direction;
  return S_OK;
}

// The string is allocated from task memory with its terminator and belongs to the caller.
STDMETHODIMP D_CBasePin::QueryId(LPWSTR *id) {
  if (id == nullptr) return E_POINTER;
  const size_t bytes = (std::wcslen(m_Id) + 1) * sizeof(wchar_t);
  *id = static_cast<LPWSTR>(g_WinAPI.CoTaskMemAlloc(bytes));
  if (*id == nullptr) return E_OUTOFMEMORY;
  std::memcpy(*id, m_Id, bytes);
  return S_OK;
}

STDMETHODIMP D_CBasePin::QueryAccept(const AM_MEDIA_TYPE *type) {
  if (type == nullptr) return E_POINTER;
  // Whatever CheckMediaType uses for a refusal, error or S_FALSE, is turned into S_FALSE.
  return CheckMediaType(type) == S_OK ? S_OK : S_FALSE;
}

STDMETHODIMP D_CBasePin::EnumMediaTypes(IEnumMediaTypes **enumerator) {
  if (enumerator == nullptr) return E_POINTER;
  D_CEnumMediaTypes *types = new (std::nothrow) D_CEnumMediaTypes(this, 0);
  if (types == nullptr) return E_OUTOFMEMORY;
  return D_GetInterface(static_cast<IEnumMediaTypes *>(types), reinterpret_cast<void **>(enumerator));
}

STDMETHODIMP D_CBasePin::QueryInternalConnections(IPin **, ULONG *) { return E_NOTIMPL; }
STDMETHODIMP D_CBasePin::EndOfStream() { return S_OK; }

STDMETHODIMP D_CBasePin::BeginFlush() {
  m_Flushing = true;
  return S_OK;
}

STDMETHODIMP D_CBasePin::EndFlush() {
  m_Flushing = false;
  return S_OK;
}

STDMETHODIMP D_CBasePin::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
  m_SegmentStart = start;
  m_SegmentStop = stop;
  m_SegmentRate = rate;
  return S_OK;
}

// ---- Filter ------------------------------------------------------------------------------------------------

D_CBaseFilter::D_CBaseFilter(const wchar_t *name, const CLSID &clsid)
    : m_State(State_Stopped), m_Clock(nullptr), m_Start(0), m_Graph(nullptr), m_Clsid(clsid) {
  // The function table must be filled before derived constructors run: the renderer and the
  // reader's pin create their events through it without a setup call of their own.
  WinAPI_Setup();
  CritSec_Initialize(&m_FilterLock);
  wcsncpy(m_Name, name != nullptr ? name : L"", 127);
  m_Name[127] = 0;
}

D_CBaseFilter::~D_CBaseFilter() {
  if (m_Clock != nullptr) m_Clock->Release();
  CritSec_Delete(&m_FilterLock);
}

HRESULT D_CBaseFilter::NonDelegatingQueryInterface(REFIID iid, void **out) {
  if (out == nullptr) return E_POINTER;
  if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IBaseFilter) || IsEqualIID(iid, IID_IMediaFilter) ||
      IsEqualIID(iid, IID_IPersist))
    return D_GetInterface(static_cast<IBaseFilter *>(this), out);
  *out = nullptr;
  return E_NOINTERFACE;
}

STDMETHODIMP D_CBaseFilter::GetClassID(CLSID *clsid) {
  if (clsid == nullptr) return E_POINTER;
  *clsid = m_Clsid;
  return S_OK;
}

STDMETHODIMP D_CBaseFilter::Stop() {
  D_CAutoLock lock(&m_FilterLock);
  m_State = State_Stopped;
  return S_OK;
}

STDMETHODIMP D_CBaseFilter::Pause() {
  D_CAutoLock lock(&m_FilterLock);
  m_State = State_Paused;
  return S_OK;
}

// Going from stopped to running passes through Pause, which is virtual, so the work a derived
// filter does there also happens on a direct Run. Pause takes the filter lock again on the same
// thread, so that lock has to be re-entrant.
STDMETHODIMP D_CBaseFilter::Run(REFERENCE_TIME start) {
  D_CAutoLock lock(&m_FilterLock);
  if (m_State == State_Stopped) {
    const HRESULT result = Pause();
    if (FAILED(result)) return result;
  }
  m_Start = start;
  m_State = State_Running;
  return S_OK;
}

STDMETHODIMP D_CBaseFilter::GetState(DWORD, FILTER_STATE *state) {
  if (state == nullptr) return E_POINTER;
  *state = m_State;
  return S_OK;
}

STDMETHODIMP D_CBaseFilter::SetSyncSource(IReferenceClock *clock) {
  D_CAutoLock lock(&m_FilterLock);
  // The new clock gains its reference before the old one loses its own. If both are the same
  // object, the reverse order could destroy it in between.
  if (clock != nullptr) clock->AddRef();
  if (m_Clock != nullptr) m_Clock->Release();
  m_Clock = clock;
  return S_OK;
}

STDMETHODIMP D_CBaseFilter::GetSyncSource(IReferenceClock **clock) {
  if (clock == nullptr) return E_POINTER;
  D_CAutoLock lock(&m_FilterLock);
  *clock = m_Clock;
  if (m_Clock != nullptr) m_Clock->AddRef();
  return S_OK;
}

STDMETHODIMP D_CBaseFilter::EnumPins(IEnumPins **enumerator) {
  if (enumerator == nullptr) return E_POINTER;
  D_CEnumPins *pins = new (std::nothrow) D_CEnumPins(this, 0);
  if (pins == nullptr) return E_OUTOFMEMORY;
  return D_GetInterface(static_cast<IEnumPins *>(pins), reinterpret_cast<void **>(enumerator));
}

STDMETHODIMP D_CBaseFilter::FindPin(LPCWSTR id, IPin **pin) {
  if (id == nullptr || pin == nullptr) return E_POINTER;
  // A filter that makes its pins on demand creates them here through GetPin. The returned pin has
  // a reference for the caller.
  for (int i = 0; i < GetPinCount(); ++i) {
    D_CBasePin *candidate = GetPin(i);
    if (candidate != nullptr && std::wcscmp(candidate->Id(), id) == 0) {
      candidate->AddRef();
      *pin = candidate;
      return S_OK;
    }
  }
  *pin = nullptr;
  return VFW_E_NOT_FOUND;
}

STDMETHODIMP D_CBaseFilter::QueryFilterInfo(FILTER_INFO *info) {
  if (info == nullptr) return E_POINTER;
  wcsncpy(info->achName, m_Name, MAX_FILTER_NAME - 1);
  info->achName[MAX_FILTER_NAME - 1] = 0;
  info->pGraph = m_Graph;
  if (m_Graph != nullptr) m_Graph->AddRef();
  return S_OK;
}

STDMETHODIMP D_CBaseFilter::JoinFilterGraph(IFilterGraph *graph, LPCWSTR name) {
  D_CAutoLock lock(&m_FilterLock);
  // The graph is stored without a reference. The graph holds references to its filters, so
  // counting this one would form a cycle that keeps both alive; the graph passes null when the
  // filter leaves.
  m_Graph = graph;
  if (name != nullptr) {
    wcsncpy(m_Name, name, 127);
    m_Name[127] = 0;
  }
  return S_OK;
}

STDMETHODIMP D_CBaseFilter::QueryVendorInfo(LPWSTR *) { return E_NOTIMPL; }

// Asks the graph for its event sink on each call and releases it again, so no sink pointer is held
// between events. E_NOTIMPL means there is no graph or it takes no events.
HRESULT D_CBaseFilter::NotifyEvent(long code, LONG_PTR param1, LONG_PTR param2) {
  if (m_Graph == nullptr) return E_NOTIMPL;
  IMediaEventSink *sink = nullptr;
  if (FAILED(m_Graph->QueryInterface(IID_IMediaEventSink, reinterpret_cast<void **>(&sink))) || sink == nullptr)
    return E_NOTIMPL;
  const HRESULT result = sink->Notify(code, param1, param2);
  sink->Release();
  return result;
}

// ---- Input pin ----------------------------------------------------------------------------------------------

D_CBaseInputPin::D_CBaseInputPin(D_CBaseFilter *filter, TRACKED_CRITICAL_SECTION *lock, const wchar_t *name)
    : D_CBasePin(filter, lock, name, PINDIR_INPUT), m_Allocator(nullptr), m_ReadOnly(false) {}

D_CBaseInputPin::~D_CBaseInputPin() {
  if (m_Allocator != nullptr) m_Allocator->Release();
}

STDMETHODIMP D_CBaseInputPin::QueryInterface(REFIID iid, void **out) {
  if (out == nullptr) return E_POINTER;
  if (IsEqualIID(iid, IID_IMemInputPin)) return D_GetInterface(static_cast<IMemInputPin *>(this), out);
  return D_CBasePin::QueryInterface(iid, out);
}

// Creates an allocator on first demand and keeps it for later calls. Two references are involved,
// one held by the pin and one for the caller. The output pin's choice arrives later through
// NotifyAllocator and may replace it.
STDMETHODIMP D_CBaseInputPin::GetAllocator(IMemAllocator **allocator) {
  if (allocator == nullptr) return E_POINTER;
  D_CAutoLock lock(m_Lock);
  if (m_Allocator == nullptr) {
    D_CMemAllocator *own = new (std::nothrow) D_CMemAllocator();
    if (own == nullptr) return E_OUTOFMEMORY;
    own->AddRef();
    m_Allocator = own;
  }
  m_Allocator->AddRef();
  *allocator = m_Allocator;
  return S_OK;
}

STDMETHODIMP D_CBaseInputPin::NotifyAllocator(IMemAllocator *allocator, BOOL readOnly) {
  if (allocator == nullptr) return E_POINTER;
  D_CAutoLock lock(m_Lock);
  // Taken before the old reference is dropped, because the output pin often passes back the very
  // allocator it got from GetAllocator.
  allocator->AddRef();
  if (m_Allocator != nullptr) m_Allocator->Release();
  m_Allocator = allocator;
  m_ReadOnly = readOnly != FALSE;
  return S_OK;
}

STDMETHODIMP D_CBaseInputPin::GetAllocatorRequirements(ALLOCATOR_PROPERTIES *) { return E_NOTIMPL; }

// The tests run from the most basic to the least: no connection is an error, a flush gives
// S_FALSE, and a stopped filter gives VFW_E_WRONG_STATE. Flushing comes before the state, so
// upstream sees the flush answer even on a stopped filter.
HRESULT D_CBaseInputPin::CheckStreaming() {
  if (m_Connected == nullptr) return VFW_E_NOT_CONNECTED;
  if (m_Flushing) return S_FALSE;
  if (m_Filter->State() == State_Stopped) return VFW_E_WRONG_STATE;
  return S_OK;
}

STDMETHODIMP D_CBaseInputPin::Receive(IMediaSample *sample) {
  if (sample == nullptr) return E_POINTER;
  return CheckStreaming();
}

// Stops at the first sample whose result is not S_OK, including S_FALSE during a flush. processed
// then holds the number accepted: if the third of five is refused, it is 2.
STDMETHODIMP D_CBaseInputPin::ReceiveMultiple(IMediaSample **samples, LONG count, LONG *processed) {
  if (samples == nullptr || processed == nullptr) return E_POINTER;
  HRESULT result = S_OK;
  *processed = 0;
  while (*processed < count) {
    result = Receive(samples[*processed]);
    if (result != S_OK) break;
    ++*processed;
  }
  return result;
}

STDMETHODIMP D_CBaseInputPin::ReceiveCanBlock() { return S_OK; }

STDMETHODIMP D_CBaseInputPin::BeginFlush() { return D_CBasePin::BeginFlush(); }
STDMETHODIMP D_CBaseInputPin::EndFlush() { return D_CBasePin::EndFlush(); }

HRESULT D_CBaseInputPin::BreakConnect() {
  if (m_Allocator != nullptr) {
    // Decommitted before the reference goes, since other holders of the allocator may keep it
    // alive. Threads then get no more buffers for a connection that has ended.
    m_Allocator->Decommit();
    m_Allocator->Release();
    m_Allocator = nullptr;
  }
  return S_OK;
}

// ---- Output pin --------------------------------------------------------------------------------------------

D_CBaseOutputPin::D_CBaseOutputPin(D_CBaseFilter *filter, TRACKED_CRITICAL_SECTION *lock, const wchar_t *name)
    : D_CBasePin(filter, lock, name, PINDIR_OUTPUT), m_Input(nullptr), m_Allocator(nullptr) {}

// During destruction this call resolves to this class's own BreakConnect, not an override, and it
// does nothing if the connection was already broken.
D_CBaseOutputPin::~D_CBaseOutputPin() { BreakConnect(); }

// Probes whether the other pin takes samples through IMemInputPin and drops the reference at once.
// CompleteConnect asks again and keeps it, so a pin that fails here is never connected.
HRESULT D_CBaseOutputPin::CheckConnect(IPin *pin) {
  const HRESULT result = D_CBasePin::CheckConnect(pin);
  if (FAILED(result)) return result;
  IMemInputPin *input = nullptr;
  if (FAILED(pin->QueryInterface(IID_IMemInputPin, reinterpret_cast<void **>(&input))) || input == nullptr)
    return E_NOINTERFACE;
  input->Release();
  return S_OK;
}

HRESULT D_CBaseOutputPin::CompleteConnect(IPin *pin) {
  if (FAILED(pin->QueryInterface(IID_IMemInputPin, reinterpret_cast<void **>(&m_Input))) || m_Input == nullptr)
    return E_NOINTERFACE;
  const HRESULT result = DecideAllocator(m_Input, &m_Allocator);
  // DecideAllocator leaves a null allocator on failure, so only the input interface has to be
  // given back.
  if (FAILED(result)) {
    m_Input->Release();
    m_Input = nullptr;
  }
  return result;
}

HRESULT D_CBaseOutputPin::BreakConnect() {
  if (m_Allocator != nullptr) {
    m_Allocator->Decommit();
    m_Allocator->Release();
    m_Allocator = nullptr;
  }
  if (m_Input != nullptr) {
    m_Input->Release();
    m_Input = nullptr;
  }
  return S_OK;
}

// Settles which allocator both pins use. The input pin's own is tried first, and a new
// D_CMemAllocator follows if that one is missing, cannot be sized or is turned down. On success
// allocator holds one reference for the output pin.
HRESULT D_CBaseOutputPin::DecideAllocator(IMemInputPin *pin, IMemAllocator **allocator) {
  ALLOCATOR_PROPERTIES request{};
  pin->GetAllocatorRequirements(&request);
  // The requirements call may fail and leave the structure zeroed; that is accepted, but alignment
  // 0 would be refused by SetProperties, so it becomes 1.
  if (request.cbAlign == 0) request.cbAlign = 1;
  *allocator = nullptr;
  if (SUCCEEDED(pin->GetAllocator(allocator)) && *allocator != nullptr) {
    if (SUCCEEDED(DecideBufferSize(*allocator, &request)) && SUCCEEDED(pin->NotifyAllocator(*allocator, FALSE)))
      return S_OK;
    (*allocator)->Release();
    *allocator = nullptr;
  }
  D_CMemAllocator *own = new (std::nothrow) D_CMemAllocator();
  if (own == nullptr) return E_OUTOFMEMORY;
  own->AddRef();
  *allocator = own;
  if (SUCCEEDED(DecideBufferSize(own, &request)) && SUCCEEDED(pin->NotifyAllocator(own, FALSE))) return S_OK;
  own->Release();
  *allocator = nullptr;
  return VFW_E_NO_ALLOCATOR;
}

HRESULT D_CBaseOutputPin::Deliver(IMediaSample *sample) {
  // Samples go through the memory interface found when connecting, while end of stream, flush and
  // segment calls use the IPin of the peer.
  return m_Input != nullptr ? m_Input->Receive(sample) : VFW_E_NOT_CONNECTED;
}
HRESULT D_CBaseOutputPin::DeliverEndOfStream() {
  return m_Connected != nullptr ? m_Connected->EndOfStream() : VFW_E_NOT_CONNECTED;
}
HRESULT D_CBaseOutputPin::DeliverBeginFlush() {
  return m_Connected != nullptr ? m_Connected->BeginFlush() : VFW_E_NOT_CONNECTED;
}
HRESULT D_CBaseOutputPin::DeliverEndFlush() {
  return m_Connected != nullptr ? m_Connected->EndFlush() : VFW_E_NOT_CONNECTED;
}
HRESULT D_CBaseOutputPin::DeliverNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
  return m_Connected != nullptr ? m_Connected->NewSegment(start, stop, rate) : VFW_E_NOT_CONNECTED;
}
// Commit and decommit follow the filter's state: buffers exist from pause on and are withdrawn on
// stop. An unconnected pin has no allocator and simply reports success.
HRESULT D_CBaseOutputPin::Active() { return m_Allocator != nullptr ? m_Allocator->Commit() : S_OK; }
HRESULT D_CBaseOutputPin::Inactive() { return m_Allocator != nullptr ? m_Allocator->Decommit() : S_OK; }

// ---- Renderer ---------------------------------------------------------------------------------------------

D_CRendererInputPin::D_CRendererInputPin(D_CBaseRenderer *renderer, TRACKED_CRITICAL_SECTION *lock,
                                         const wchar_t *name)
    : D_CBaseInputPin(renderer, lock, name), m_Renderer(renderer) {}

HRESULT D_CRendererInputPin::CheckMediaType(const AM_MEDIA_TYPE *type) { return m_Renderer->CheckMediaType(type); }

// The pin stores its copy first, so the renderer can already see the new type on the pin when it
// is told. If the renderer refuses, the connection code frees the stored type.
HRESULT D_CRendererInputPin::SetMediaType(const AM_MEDIA_TYPE *type) {
  const HRESULT result = D_CBasePin::SetMediaType(type);
  return FAILED(result) ? result : m_Renderer->SetMediaType(type);
}

STDMETHODIMP D_CRendererInputPin::Receive(IMediaSample *sample) {
  if (sample == nullptr) return E_POINTER;
  const HRESULT state = CheckStreaming();
  if (state != S_OK) return state;
  return m_Renderer->ReceiveSample(sample);
}

STDMETHODIMP D_CRendererInputPin::EndOfStream() {
  if (m_Flushing) return S_FALSE;
  return m_Renderer->EndOfStreamReached();
}

// The pin's flag is set before the renderer is woken. A thread held in ReceiveSample rechecks that
// flag, and in the reverse order it could find nothing changed and go back to sleep.
STDMETHODIMP D_CRendererInputPin::BeginFlush() {
  D_CBasePin::BeginFlush();
  m_Renderer->Flushing(true);
  return S_OK;
}

// The renderer's state is reset while the pin still refuses samples. If the flag were cleared
// first, a new sample could be marked as prerolled and have that mark wiped straight away.
STDMETHODIMP D_CRendererInputPin::EndFlush() {
  m_Renderer->Flushing(false);
  return D_CBasePin::EndFlush();
}

D_CBaseRenderer::D_CBaseRenderer(const wchar_t *name, const CLSID &clsid)
    : D_CBaseFilter(name, clsid), m_Pin(nullptr), m_Prerolled(false), m_EndOfStream(false), m_CompleteSent(false) {
  CritSec_Initialize(&m_PinLock);
  // A manual-reset event, so a change stays signalled until a waiting thread resets it under the
  // filter lock.
  m_StateEvent = g_WinAPI.CreateEventA(nullptr, TRUE, FALSE, nullptr);
  m_Pin = new (std::nothrow) D_CRendererInputPin(this, &m_PinLock, L"In");
}

D_CBaseRenderer::~D_CBaseRenderer() {
  delete m_Pin;
  if (m_StateEvent != nullptr) g_WinAPI.CloseHandle(m_StateEvent);
  CritSec_Delete(&m_PinLock);
}

D_CBasePin *D_CBaseRenderer::GetPin(int index) { return index == 0 ? m_Pin : nullptr; }

void D_CBaseRenderer::SignalStateChange() {
  if (m_StateEvent != nullptr) g_WinAPI.SetEvent(m_StateEvent);
}

// Clears the stream state and wakes a thread held in ReceiveSample, which then finds the filter
// stopped and returns VFW_E_WRONG_STATE.
STDMETHODIMP D_CBaseRenderer::Stop() {
  D_CAutoLock lock(&m_FilterLock);
  m_State = State_Stopped;
  m_Prerolled = false;
  m_EndOfStream = false;
  m_CompleteSent = false;
  SignalStateChange();
  return S_OK;
}

STDMETHODIMP D_CBaseRenderer::Pause() {
  D_CAutoLock lock(&m_FilterLock);
  // Only a start from stopped begins afresh. Pausing a running graph keeps m_Prerolled and the
  // end-of-stream marks, so a completion already sent is not sent twice.
  if (m_State == State_Stopped) {
    m_Prerolled = false;
    m_EndOfStream = false;
    m_CompleteSent = false;
  }
  m_State = State_Paused;
  SignalStateChange();
  return S_OK;
}

STDMETHODIMP D_CBaseRenderer::Run(REFERENCE_TIME start) {
  D_CAutoLock lock(&m_FilterLock);
  if (m_State == State_Stopped) {
    m_Prerolled = false;
    m_EndOfStream = false;
    m_CompleteSent = false;
  }
  m_Start = start;
  m_State = State_Running;
  SignalStateChange();
  // A stream that ended while paused is complete as soon as the graph runs.
  if (m_EndOfStream && !m_CompleteSent) {
    m_CompleteSent = true;
    NotifyEvent(EC_COMPLETE, S_OK, reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter *>(this)));
  }
  return S_OK;
}

// Runs on the streaming thread and blocks it until the sample is due. The first loop deals with
// the paused state, the second with the clock. State is read under the filter lock, but drawing
// and waiting happen outside it so that Stop, Run and flushes can get in.
HRESULT D_CBaseRenderer::ReceiveSample(IMediaSample *sample) {
  // Paused: the first sample is shown at once and held until the graph runs, stops or flushes.
  bool shown = false;
  for (;;) {
    bool showNow = false;
    {
      D_CAutoLock lock(&m_FilterLock);
      if (m_State == State_Stopped) return VFW_E_WRONG_STATE;
      if (m_Pin->IsFlushing()) return S_OK;
      if (m_State == State_Running) break;
      if (!m_Prerolled) {
        // Marked under the lock before drawing, so the next pass of this loop takes the waiting
        // branch.
        m_Prerolled = true;
        showNow = true;
      } else {
        // Reset in the same locked section that read the state. State changes signal under this
        // lock, so one that comes after it sets the event again and the wait below ends at once
        // instead of missing it.
        g_WinAPI.ResetEvent(m_StateEvent);
      }
    }
    if (showNow) {
      DoRenderSample(sample);
      shown = true;
      // Goes round again rather than returning: the thread must stay here with the shown sample
      // until the graph runs, stops or flushes.
      continue;
    }
    g_WinAPI.WaitForSingleObject(m_StateEvent, INFINITE);
  }
  // A sample already drawn during pause is not drawn a second time when the graph starts to run.
  if (shown) return S_OK;
  // Running: wait for the sample's time on the graph's clock (no clock: show at once).
  REFERENCE_TIME start = 0, end = 0;
  // A sample without a start time is drawn immediately. One without a stop time still counts as
  // timed, since that answer is a success code.
  if (Clock() != nullptr && SUCCEEDED(sample->GetTime(&start, &end))) {
    for (;;) {
      REFERENCE_TIME now = 0;
      {
        D_CAutoLock lock(&m_FilterLock);
        if (m_State != State_Running || m_Pin->IsFlushing()) return S_OK;
        // Checked again under the lock, because SetSyncSource may have removed or replaced the
        // clock since the test above.
        if (m_Clock == nullptr || FAILED(m_Clock->GetTime(&now))) break;
        // Sample times are relative to the start given to Run. With m_Start at 50000000 and a
        // sample start of 10000000, it is due when the clock reads 60000000.
        if (now >= m_Start + start) break;
        g_WinAPI.ResetEvent(m_StateEvent);
      }
      const REFERENCE_TIME wait = (m_Start + start - now) / D_UNITS_PER_MS;
      // At 59750000 on that clock, 250000 units remain and the wait is 25 ms. The lower bound
      // keeps a remainder below 1 ms from spinning with zero waits; the upper one has the clock
      // read again after 100 ms at most, so a clock that jumps is noticed.
      g_WinAPI.WaitForSingleObject(m_StateEvent, DWORD(std::clamp<REFERENCE_TIME>(wait, 1, 100)));
    }
  }
  return DoRenderSample(sample);
}

// While paused the end is only recorded, and Run sends the completion. m_CompleteSent keeps the
// two paths from both sending EC_COMPLETE for one stream.
HRESULT D_CBaseRenderer::EndOfStreamReached() {
  D_CAutoLock lock(&m_FilterLock);
  if (m_State == State_Stopped) return VFW_E_WRONG_STATE;
  m_EndOfStream = true;
  if (m_State == State_Running && !m_CompleteSent) {
    m_CompleteSent = true;
    NotifyEvent(EC_COMPLETE, S_OK, reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter *>(this)));
  }
  return S_OK;
}

void D_CBaseRenderer::Flushing(bool begin) {
  D_CAutoLock lock(&m_FilterLock);
  if (begin) {
    SignalStateChange();
  } else {
    // After a flush the stream begins anew: the next sample during pause is drawn at once, and a
    // later end of stream may be reported again.
    m_Prerolled = false;
    m_EndOfStream = false;
    m_CompleteSent = false;
  }
}

// ---- In-place transform ----------------------------------------------------------------------------------

D_CTransInPlaceInputPin::D_CTransInPlaceInputPin(D_CTransformFilter *filter, TRACKED_CRITICAL_SECTION *lock,
                                                 const wchar_t *name)
    : D_CBaseInputPin(filter, lock, name), m_Transform(filter) {}

HRESULT D_CTransInPlaceInputPin::CheckMediaType(const AM_MEDIA_TYPE *type) {
  // The filter's own test comes first; only a type it accepts is put to the downstream pin.
  const HRESULT result = m_Transform->CheckInputType(type);
  if (result != S_OK) return result;
  // With the output connected, the downstream pin must take the type as well.
  IPin *downstream = m_Transform->m_Output != nullptr ? m_Transform->m_Output->GetConnected() : nullptr;
  if (downstream != nullptr && downstream->QueryAccept(type) != S_OK) return VFW_E_TYPE_NOT_ACCEPTED;
  return S_OK;
}

HRESULT D_CTransInPlaceInputPin::SetMediaType(const AM_MEDIA_TYPE *type) { return D_CBasePin::SetMediaType(type); }

HRESULT D_CTransInPlaceInputPin::CompleteConnect(IPin *pin) {
  // An output connected before the input now carries the input's type.
  (void)pin;
  return S_OK;
}

// Passing on the downstream allocator lets upstream fill buffers that can travel the whole way
// without a copy. With no output connection, or if downstream gives none, the pin falls back to
// its own.
STDMETHODIMP D_CTransInPlaceInputPin::GetAllocator(IMemAllocator **allocator) {
  if (allocator == nullptr) return E_POINTER;
  // In place: the samples we take are those the downstream pin would give.
  D_CTransInPlaceOutputPin *output = m_Transform->m_Output;
  if (output != nullptr && output->IsConnected()) {
    IMemInputPin *downstream = nullptr;
    IPin *connected = output->GetConnected();
    if (SUCCEEDED(connected->QueryInterface(IID_IMemInputPin, reinterpret_cast<void **>(&downstream)))) {
      const HRESULT result = downstream->GetAllocator(allocator);
      downstream->Release();
      if (SUCCEEDED(result)) return result;
    }
  }
  return D_CBaseInputPin::GetAllocator(allocator);
}

STDMETHODIMP D_CTransInPlaceInputPin::GetAllocatorRequirements(ALLOCATOR_PROPERTIES *props) {
  if (props == nullptr) return E_POINTER;
  D_CTransInPlaceOutputPin *output = m_Transform->m_Output;
  // E_NOTIMPL tells the output pin upstream that there are no wishes; its DecideAllocator then
  // goes on with defaults.
  if (output == nullptr || !output->IsConnected()) return E_NOTIMPL;
  IMemInputPin *downstream = nullptr;
  if (FAILED(output->GetConnected()->QueryInterface(IID_IMemInputPin, reinterpret_cast<void **>(&downstream))))
    return E_NOTIMPL;
  const HRESULT result = downstream->GetAllocatorRequirements(props);
  downstream->Release();
  return result;
}

STDMETHODIMP D_CTransInPlaceInputPin::EnumMediaTypes(IEnumMediaTypes **enumerator) {
  D_CTransInPlaceOutputPin *output = m_Transform->m_Output;
  // The output can stay connected while the input is being reconnected. Downstream's types are
  // then the useful offer, because CheckMediaType asks downstream to accept the type anyway.
  if (output != nullptr && output->IsConnected()) return output->GetConnected()->EnumMediaTypes(enumerator);
  return D_CBasePin::EnumMediaTypes(enumerator);
}

STDMETHODIMP D_CTransInPlaceInputPin::Receive(IMediaSample *sample) {
  if (sample == nullptr) return E_POINTER;
  const HRESULT state = CheckStreaming();
  if (state != S_OK) return state;
  // The stream lock is held through the transform and the delivery downstream, so EndOfStream
  // cannot overtake a sample still being handled.
  D_CAutoLock lock(&m_Transform->m_StreamLock);
  return m_Transform->Receive(sample);
}

STDMETHODIMP D_CTransInPlaceInputPin::EndOfStream() {
  D_CAutoLock lock(&m_Transform->m_StreamLock);
  // Tested after the lock is gained, because a flush may have begun while this thread waited for
  // the last sample to finish.
  if (m_Flushing) return S_FALSE;
  return m_Transform->m_Output != nullptr ? m_Transform->m_Output->DeliverEndOfStream() : S_OK;
}

// Takes no stream lock on purpose: Receive can be blocked downstream while holding it, and the
// flush passed on here is what sets that thread free. New samples are refused first, then the call
// goes downstream.
STDMETHODIMP D_CTransInPlaceInputPin::BeginFlush() {
  D_CBasePin::BeginFlush();
  return m_Transform->m_Output != nullptr ? m_Transform->m_Output->DeliverBeginFlush() : S_OK;
}

STDMETHODIMP D_CTransInPlaceInputPin::EndFlush() {
  D_CBasePin::EndFlush();
  return m_Transform->m_Output != nullptr ? m_Transform->m_Output->DeliverEndFlush() : S_OK;
}

STDMETHODIMP D_CTransInPlaceInputPin::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
  D_CBasePin::NewSegment(start, stop, rate);
  return m_Transform->m_Output != nullptr ? m_Transform->m_Output->DeliverNewSegment(start, stop, rate) : S_OK;
}

D_CTransInPlaceOutputPin::D_CTransInPlaceOutputPin(D_CTransformFilter *filter, TRACKED_CRITICAL_SECTION *lock,
                                                   const wchar_t *name)
    : D_CBaseOutputPin(filter, lock, name), m_Transform(filter) {}

// Needs an exact match with the input's type, format block included, because a sample changed in
// place keeps its layout. The lengths are compared first, so memcmp does not run past the shorter
// block.
HRESULT D_CTransInPlaceOutputPin::CheckMediaType(const AM_MEDIA_TYPE *type) {
  // The output carries what the input carries.
  D_CBaseInputPin *input = m_Transform->m_Input;
  if (input == nullptr || !input->IsConnected()) return VFW_E_NOT_CONNECTED;
  const AM_MEDIA_TYPE *current = input->CurrentMediaType();
  return IsEqualGUID(type->majortype, current->majortype) && IsEqualGUID(type->subtype, current->subtype) &&
                 IsEqualGUID(type->formattype, current->formattype) && type->cbFormat == current->cbFormat &&
                 (type->cbFormat == 0 || std::memcmp(type->pbFormat, current->pbFormat, type->cbFormat) == 0)
             ? S_OK
             : VFW_E_TYPE_NOT_ACCEPTED;
}

// Offers one type, the input's current one. The input must therefore be connected before the
// output, which CheckConnect also requires.
HRESULT D_CTransInPlaceOutputPin::GetMediaType(int position, AM_MEDIA_TYPE *type) {
  if (position < 0) return E_INVALIDARG;
  D_CBaseInputPin *input = m_Transform->m_Input;
  if (input == nullptr || !input->IsConnected()) return VFW_E_NOT_CONNECTED;
  if (position > 0) return VFW_S_NO_MORE_ITEMS;
  return D_CopyMediaType(type, input->CurrentMediaType());
}

HRESULT D_CTransInPlaceOutputPin::CheckConnect(IPin *pin) {
  D_CBaseInputPin *input = m_Transform->m_Input;
  if (input == nullptr || !input->IsConnected()) return VFW_E_NOT_CONNECTED;
  return D_CBaseOutputPin::CheckConnect(pin);
}

HRESULT D_CTransInPlaceOutputPin::DecideAllocator(IMemInputPin *pin, IMemAllocator **allocator) {
  // The upstream allocator when the downstream pin takes it: samples then pass through untouched.
  D_CBaseInputPin *input = m_Transform->m_Input;
  IMemAllocator *upstream = input != nullptr ? input->PeekAllocator() : nullptr;
  // The downstream pin has the last word. If it turns the upstream allocator down, the base choice
  // follows, and the filter's Receive copies samples between the two allocators.
  if (upstream != nullptr && SUCCEEDED(pin->NotifyAllocator(upstream, FALSE))) {
    // PeekAllocator adds no reference that its users here give back, so the output pin takes its
    // own, which BreakConnect releases.
    upstream->AddRef();
    *allocator = upstream;
    return S_OK;
  }
  return D_CBaseOutputPin::DecideAllocator(pin, allocator);
}

// Takes the larger of downstream's wish and upstream's properties, so that a copied sample fits. A
// request of 2 buffers of 512 bytes with 4 of 1000 upstream gives 4 of 1000. Values still at zero
// get one buffer of 65536 bytes with alignment 1.
HRESULT D_CTransInPlaceOutputPin::DecideBufferSize(IMemAllocator *allocator, ALLOCATOR_PROPERTIES *request) {
  ALLOCATOR_PROPERTIES props = *request, actual{};
  D_CBaseInputPin *input = m_Transform->m_Input;
  IMemAllocator *upstream = input != nullptr ? input->PeekAllocator() : nullptr;
  if (upstream != nullptr) {
    ALLOCATOR_PROPERTIES theirs{};
    if (SUCCEEDED(upstream->GetProperties(&theirs))) {
      props.cBuffers = std::max(props.cBuffers, theirs.cBuffers);
      props.cbBuffer = std::max(props.cbBuffer, theirs.cbBuffer);
    }
  }
  if (props.cBuffers < 1) props.cBuffers = 1;
  if (props.cbBuffer < 1) props.cbBuffer = 65536;
  if (props.cbAlign < 1) props.cbAlign = 1;
  return allocator->SetProperties(&props, &actual);
}

D_CTransformFilter::D_CTransformFilter(const wchar_t *name, const CLSID &clsid)
    : D_CBaseFilter(name, clsid), m_Input(nullptr), m_Output(nullptr) {
  CritSec_Initialize(&m_StreamLock);
}

D_CTransformFilter::~D_CTransformFilter() {
  // The pins hold pointers to this filter and its locks, so they go before the locks are deleted.
  delete m_Output;
  delete m_Input;
  CritSec_Delete(&m_StreamLock);
}

D_CBaseInputPin *D_CTransformFilter::NewInputPin() {
  return new (std::nothrow) D_CTransInPlaceInputPin(this, &m_FilterLock, L"Input");
}

// Pins are made on first request rather than in the constructor, where the virtual NewInputPin
// would not yet reach a derived class. Both exist afterwards or neither does: if the output fails,
// the input is deleted and the next call tries again.
bool D_CTransformFilter::MakePins() {
  if (m_Input == nullptr) m_Input = NewInputPin();
  if (m_Input == nullptr) return false;
  if (m_Output == nullptr) m_Output = new (std::nothrow) D_CTransInPlaceOutputPin(this, &m_FilterLock, L"Output");
  if (m_Output == nullptr) {
    delete m_Input;
    m_Input = nullptr;
    return false;
  }
  return true;
}

D_CBasePin *D_CTransformFilter::GetPin(int index) {
  if (!MakePins()) return nullptr;
  if (index == 0) return m_Input;
  if (index == 1) return m_Output;
  return nullptr;
}

STDMETHODIMP D_CTransformFilter::Stop() {
  D_CAutoLock lock(&m_FilterLock);
  if (m_State == State_Stopped) return S_OK;
  m_State = State_Stopped;
  // Both allocators are withdrawn, because they differ when samples are copied. When the two pins
  // share one, the second Decommit finds nothing left to do in a D_CMemAllocator.
  if (m_Input != nullptr && m_Input->PeekAllocator() != nullptr) m_Input->PeekAllocator()->Decommit();
  if (m_Output != nullptr) m_Output->Inactive();
  return S_OK;
}

STDMETHODIMP D_CTransformFilter::Pause() {
  D_CAutoLock lock(&m_FilterLock);
  // Buffers are committed only when leaving the stopped state, and before m_State changes. If the
  // commit fails, the filter is still stopped and the caller sees the error. Run gets here through
  // the base class.
  if (m_State == State_Stopped && m_Output != nullptr && m_Output->IsConnected()) {
    const HRESULT result = m_Output->Active();
    if (FAILED(result)) return result;
  }
  m_State = State_Paused;
  return S_OK;
}

// Transforms in the given sample when both pins share an allocator or the output has none;
// otherwise the data is copied into an output buffer first. S_FALSE from Transform means the
// sample is dropped, and upstream is told S_OK so that it keeps sending.
HRESULT D_CTransInPlaceFilter::Receive(IMediaSample *sample) {
  IMemAllocator *ours = m_Input->PeekAllocator();
  IMemAllocator *theirs = m_Output != nullptr ? m_Output->PeekAllocator() : nullptr;
  if (theirs == nullptr || ours == theirs) {
    const HRESULT result = Transform(sample);
    if (result != S_OK) return result == S_FALSE ? S_OK : result;
    return m_Output != nullptr && m_Output->IsConnected() ? m_Output->Deliver(sample) : S_OK;
  }
  // A sample from another allocator: a copy from the output's goes on.
  IMediaSample *copy = nullptr;
  // Can block until downstream returns a buffer. Stop decommits this allocator, after which the
  // call fails instead of waiting.
  if (FAILED(theirs->GetBuffer(&copy, nullptr, nullptr, 0)) || copy == nullptr) return E_UNEXPECTED;
  BYTE *from = nullptr, *to = nullptr;
  const LONG length = sample->GetActualDataLength();
  // The two allocators may have different buffer sizes, so the length is checked before memcpy
  // writes.
  if (FAILED(sample->GetPointer(&from)) || FAILED(copy->GetPointer(&to)) || length > copy->GetSize()) {
    copy->Release();
    return E_UNEXPECTED;
  }
  std::memcpy(to, from, size_t(length));
  copy->SetActualDataLength(length);
  REFERENCE_TIME start = 0, end = 0;
  if (SUCCEEDED(sample->GetTime(&start, &end))) copy->SetTime(&start, &end);
  copy->SetSyncPoint(sample->IsSyncPoint() == S_OK);
  copy->SetDiscontinuity(sample->IsDiscontinuity() == S_OK);
  copy->SetPreroll(sample->IsPreroll() == S_OK);
  HRESULT result = Transform(copy);
  if (result == S_OK) result = m_Output->Deliver(copy);
  else if (result == S_FALSE) result = S_OK;
  // Drops this function's reference. If downstream kept the sample, the buffer returns to the
  // allocator when it lets go.
  copy->Release();
  return result;
}

// ---- Pull-model reader -----------------------------------------------------------------------------------

D_CAsyncOutputPin::D_CAsyncOutputPin(D_CAsyncReader *reader, TRACKED_CRITICAL_SECTION *lock)
    : D_CBasePin(reader, lock, L"Output", PINDIR_OUTPUT), m_Reader(reader), m_Queue(nullptr), m_QueueCount(0),
      m_QueueCapacity(0), m_ReaderFlushing(false) {
  CritSec_Initialize(&m_QueueLock);
  // Manual-reset, because the event stands for a condition: it stays signalled while finished
  // requests are queued or a flush is on.
  m_QueueEvent = g_WinAPI.CreateEventA(nullptr, TRUE, FALSE, nullptr);
}

D_CAsyncOutputPin::~D_CAsyncOutputPin() {
  // Each queued entry holds the reference taken in Request, which nobody will collect any more.
  for (int i = 0; i < m_QueueCount; ++i) m_Queue[i].Sample->Release();
  delete[] m_Queue;
  if (m_QueueEvent != nullptr) g_WinAPI.CloseHandle(m_QueueEvent);
  CritSec_Delete(&m_QueueLock);
}

STDMETHODIMP D_CAsyncOutputPin::QueryInterface(REFIID iid, void **out) {
  if (out == nullptr) return E_POINTER;
  if (IsEqualIID(iid, IID_IAsyncReader)) return D_GetInterface(static_cast<IAsyncReader *>(this), out);
  return D_CBasePin::QueryInterface(iid, out);
}

// An offered subtype of GUID_NULL stands for unknown content and lets the other pin choose its
// own; otherwise the subtypes must be equal. A refusal is the success code S_FALSE.
HRESULT D_CAsyncOutputPin::CheckMediaType(const AM_MEDIA_TYPE *type) {
  const AM_MEDIA_TYPE *offered = m_Reader->OfferedType();
  return IsEqualGUID(type->majortype, offered->majortype) &&
                 (IsEqualGUID(offered->subtype, GUID_NULL) || IsEqualGUID(type->subtype, offered->subtype))
             ? S_OK
             : S_FALSE;
}

HRESULT D_CAsyncOutputPin::GetMediaType(int position, AM_MEDIA_TYPE *type) {
  if (position < 0) return E_INVALIDARG;
  if (position > 0) return VFW_S_NO_MORE_ITEMS;
  return D_CopyMediaType(type, m_Reader->OfferedType());
}

// Uses the caller's allocator if it accepts the properties, otherwise creates one. Either way
// actual carries a reference for the caller. Alignment and count are raised to at least 1, since
// an alignment of 0 would be refused.
STDMETHODIMP D_CAsyncOutputPin::RequestAllocator(IMemAllocator *preferred, ALLOCATOR_PROPERTIES *props,
                                                 IMemAllocator **actual) {
  if (props == nullptr || actual == nullptr) return E_POINTER;
  ALLOCATOR_PROPERTIES request = *props, result{};
  if (request.cbAlign < 1) request.cbAlign = 1;
  if (request.cBuffers < 1) request.cBuffers = 1;
  if (preferred != nullptr && SUCCEEDED(preferred->SetProperties(&request, &result))) {
    preferred->AddRef();
    *actual = preferred;
    return S_OK;
  }
  D_CMemAllocator *own = new (std::nothrow) D_CMemAllocator();
  if (own == nullptr) return E_OUTOFMEMORY;
  own->AddRef();
  if (FAILED(own->SetProperties(&request, &result))) {
    own->Release();
    return E_FAIL;
  }
  *actual = own;
  return S_OK;
}

HRESULT D_CAsyncOutputPin::ReadInto(IMediaSample *sample) {
  REFERENCE_TIME start = 0, end = 0;
  if (FAILED(sample->GetTime(&start, &end))) return E_INVALIDARG;
  // In this interface sample times carry byte offsets multiplied by 10000000. A start of
  // 20480000000 and an end of 40960000000 mean bytes 2048 up to 4096.
  const LONGLONG position = start / 10000000, stop = end / 10000000;
  BYTE *buffer = nullptr;
  if (FAILED(sample->GetPointer(&buffer))) return E_POINTER;
  // Checked before reading, so that the byte count is not negative and fits the sample's buffer.
  if (position < 0 || stop < position || stop - position > sample->GetSize()) return E_INVALIDARG;
  const HRESULT result = SyncRead(position, LONG(stop - position), buffer);
  if (FAILED(result)) return result;
  // A read cut at the end of the data reports what it got.
  LONGLONG available = 0;
  const LONGLONG total = m_Reader->Stream()->Size(&available);
  // With 3000 bytes in the stream, the range 2048 to 4096 yields min(4096, 3000) - 2048 = 952
  // bytes. A range that starts past the end gives 0 rather than a negative length.
  const LONGLONG got = std::max<LONGLONG>(0, std::min(stop, total) - position);
  sample->SetActualDataLength(LONG(got));
  return result;
}

// The read is done here on the calling thread, and its result is queued for WaitForNext. A failed
// read is queued as well, so S_OK means that the request was taken, not that the data arrived.
STDMETHODIMP D_CAsyncOutputPin::Request(IMediaSample *sample, DWORD_PTR user) {
  if (sample == nullptr) return E_POINTER;
  if (m_ReaderFlushing) return VFW_E_WRONG_STATE;
  const HRESULT result = ReadInto(sample);
  D_CAutoLock lock(&m_QueueLock);
  if (m_QueueCount == m_QueueCapacity) {
    // The queue starts at 16 entries and doubles: 16, 32, 64. If the new array cannot be had, the
    // old queue is untouched and the sample has not been referenced yet, so nothing needs undoing.
    const int capacity = m_QueueCapacity == 0 ? 16 : m_QueueCapacity * 2;
    REQUEST *grown = new (std::nothrow) REQUEST[size_t(capacity)];
    if (grown == nullptr) return E_OUTOFMEMORY;
    for (int i = 0; i < m_QueueCount; ++i) grown[i] = m_Queue[i];
    delete[] m_Queue;
    m_Queue = grown;
    m_QueueCapacity = capacity;
  }
  sample->AddRef();
  m_Queue[m_QueueCount++] = {sample, user, result};
  g_WinAPI.SetEvent(m_QueueEvent);
  return S_OK;
}

STDMETHODIMP D_CAsyncOutputPin::WaitForNext(DWORD timeout, IMediaSample **sample, DWORD_PTR *user) {
  if (sample == nullptr || user == nullptr) return E_POINTER;
  *sample = nullptr;
  *user = 0;
  // Looks in the queue, waits once if it is empty, and looks again. The second look may still find
  // nothing if another thread took the entry, which is reported as a timeout. A timeout of 0 polls
  // the queue.
  for (int round = 0; round < 2; ++round) {
    {
      D_CAutoLock lock(&m_QueueLock);
      if (m_QueueCount > 0) {
        const REQUEST done = m_Queue[0];
        // Shifts the rest down so that results leave in the order of their requests.
        for (int i = 1; i < m_QueueCount; ++i) m_Queue[i - 1] = m_Queue[i];
        if (--m_QueueCount == 0) g_WinAPI.ResetEvent(m_QueueEvent);
        *sample = done.Sample;  // the reference taken at Request goes to the caller
        *user = done.User;
        // During a flush the sample is still handed over, along with the error, so the caller can
        // release it and drain the queue.
        return m_ReaderFlushing ? VFW_E_WRONG_STATE : done.Result;
      }
      if (m_ReaderFlushing) return VFW_E_WRONG_STATE;
    }
    if (round == 0 && g_WinAPI.WaitForSingleObject(m_QueueEvent, timeout) != WAIT_OBJECT_0) break;
  }
  return VFW_E_TIMEOUT;
}

STDMETHODIMP D_CAsyncOutputPin::SyncReadAligned(IMediaSample *sample) {
  if (sample == nullptr) return E_POINTER;
  return ReadInto(sample);
}

// S_FALSE reports fewer bytes than asked for, as at the end of the data; ReadInto treats it as
// success and trims the length.
STDMETHODIMP D_CAsyncOutputPin::SyncRead(LONGLONG position, LONG length, BYTE *buffer) {
  if (buffer == nullptr) return E_POINTER;
  if (length < 0) return E_INVALIDARG;
  D_CAsyncStream *stream = m_Reader->Stream();
  // Position and read are two calls on one shared stream. The stream's lock keeps another thread
  // from moving the position between them.
  stream->Lock();
  DWORD read = 0;
  HRESULT result = stream->SetPointer(position);
  if (result == S_OK) result = stream->Read(buffer, DWORD(length), FALSE, &read);
  stream->Unlock();
  if (FAILED(result)) return result;
  return read == DWORD(length) ? S_OK : S_FALSE;
}

STDMETHODIMP D_CAsyncOutputPin::Length(LONGLONG *total, LONGLONG *available) {
  if (total == nullptr || available == nullptr) return E_POINTER;
  *total = m_Reader->Stream()->Size(available);
  return S_OK;
}

STDMETHODIMP D_CAsyncOutputPin::BeginFlush() {
  D_CAutoLock lock(&m_QueueLock);
  m_ReaderFlushing = true;
  // Wakes a thread waiting in WaitForNext on an empty queue; it then sees the flag and returns
  // VFW_E_WRONG_STATE.
  g_WinAPI.SetEvent(m_QueueEvent);
  return S_OK;
}

STDMETHODIMP D_CAsyncOutputPin::EndFlush() {
  D_CAutoLock lock(&m_QueueLock);
  m_ReaderFlushing = false;
  // Entries may still be waiting from before the flush. The event then stays signalled, or
  // WaitForNext callers already asleep would not learn of them.
  if (m_QueueCount == 0) g_WinAPI.ResetEvent(m_QueueEvent);
  return S_OK;
}

D_CAsyncReader::D_CAsyncReader(const wchar_t *name, const CLSID &clsid, D_CAsyncStream *stream,
                               const AM_MEDIA_TYPE *type)
    : D_CBaseFilter(name, clsid), m_Stream(stream), m_OfferedType{}, m_Pin(nullptr) {
  // Without a usable type no pin is made and GetPin returns null, which the pin enumerator and
  // FindPin both skip.
  if (type == nullptr || D_CopyMediaType(&m_OfferedType, type) != S_OK) return;
  m_Pin = new (std::nothrow) D_CAsyncOutputPin(this, &m_FilterLock);
}

D_CAsyncReader::~D_CAsyncReader() {
  // The pin goes first, because it works through this reader, its lock and its offered type.
  delete m_Pin;
  D_FreeMediaType(&m_OfferedType);
}

D_CBasePin *D_CAsyncReader::GetPin(int index) { return index == 0 ? m_Pin : nullptr; }
