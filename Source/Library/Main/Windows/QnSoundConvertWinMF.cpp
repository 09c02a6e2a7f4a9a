// Method 5 of the sound decoder: any audio that Media Foundation has a source and a decoder for,
// decoded to PCM by a source reader. The reader reads the decoder's data stream through the
// library's byte stream, whose asynchronous reads a thread of its own serves. Decoded samples are
// kept in a leftover buffer and handed out a block at a time. Every Media Foundation call is made on
// the decoder's worker (QnSoundWinWorker) and given up when it does not answer; the reader, its byte
// streams and the leftover buffer live in the worker's job, which the worker releases then. Calls
// Media Foundation through the function table (started by the movie layer's shared start-up), the
// heap and the locks; owns the method state inside each decoder and the jobs and byte streams it makes.

#include "QnSoundConvertWinMF.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "QnLog.h"
#include "QnMemory.h"
#include "QnMovie.h"
#include "QnSoundConvert.h"
#include "QnSoundWinWorker.h"

// ---- Constants -----------------------------------------------------------------------------------

static constexpr DWORD MF_BYTESTREAM_CAPABILITIES = 5;  // readable and seekable
static constexpr uint32_t MF_LEFTOVER_START = 4096;
static constexpr int64_t MF_UNITS_PER_SECOND = 10000000;
static constexpr DWORD MF_FIRST_AUDIO = DWORD(MF_SOURCE_READER_FIRST_AUDIO_STREAM);
// A decoded sample larger than this is no audio buffer anyone delivers.
static constexpr DWORD MF_SAMPLE_MAX = 1u << 28;

// ---- Records -------------------------------------------------------------------------------------

// What the worker's calls touch: on the worker heap, released by the worker when a call is given up.
struct SOUND_CONVERT_MF_JOB {
  SOUND_CONVERT_MF_SOURCE *Source;  // one reference
  IMFSourceReader *Reader;
  IMFMediaType *CurrentType;
  IMFMediaType *RequestedType;
  D_SoundConvertMFByteStream *ByteStream;
  int64_t Length;
  WAVEFORMATEX Format;         // the reader's PCM, as the set-up took it
  int64_t Duration;            // 100-nanosecond units
  uint32_t LeftoverCapacity;
  uint8_t *Leftover;           // the last decoded sample's PCM
  uint32_t LeftoverCount;
  SOUND_WAVE_FORMAT Output;    // the decoder's output format (for the reads' frame arithmetic)
  int64_t ReadFrom;            // the output's position in frames, where a rebuilt reader goes on
  int64_t SkipBefore;          // after a seek or a rebuild: samples starting before this frame are dropped; else -1
  int64_t SeekUnits;           // where the reader goes just before its next read; else -1
};

struct SOUND_CONVERT_MF_STATE {
  SOUND_WIN_WORKER *Worker;
  SOUND_CONVERT_MF_JOB *Job;
  SOUND_CONVERT_MF_SOURCE *Source;  // the decoder's reference, cut when a call is given up
  uint32_t LeftoverOffset;
  int64_t Duration;
};

// ---- The shared source --------------------------------------------------------------------------

SOUND_CONVERT_MF_SOURCE *SoundConvertMF_NewSource(const DATA_STREAM *stream) {
  SOUND_CONVERT_MF_SOURCE *source = static_cast<SOUND_CONVERT_MF_SOURCE *>(SoundWinWorker_Alloc(sizeof(SOUND_CONVERT_MF_SOURCE)));
  if (source == nullptr) return nullptr;
  source->References = 1;
  CritSec_Initialize(&source->Lock);
  source->Stream = *stream;
  return source;
}

void SoundConvertMF_CutSource(SOUND_CONVERT_MF_SOURCE *source) {
  if (source == nullptr) return;
  CRITSEC_LOCK(&source->Lock);
  source->Stream = DATA_STREAM{};
  CritSec_Unlock(&source->Lock);
}

void SoundConvertMF_AddSourceRef(SOUND_CONVERT_MF_SOURCE *source) { InterlockedIncrement(&source->References); }

void SoundConvertMF_ReleaseSource(SOUND_CONVERT_MF_SOURCE *source) {
  if (source == nullptr || InterlockedDecrement(&source->References) != 0) return;
  CritSec_Delete(&source->Lock);
  SoundWinWorker_Free(source);
}

// ---- The byte stream -----------------------------------------------------------------------------

D_SoundConvertMFByteStream::D_SoundConvertMFByteStream(SOUND_CONVERT_MF_SOURCE *source, uint64_t length)
    : Source(source), Length(length) {
  WinAPI_Setup();
  SoundConvertMF_AddSourceRef(source);
  CritSec_Initialize(&Lock);
  if (g_WinAPI.MFCreateAttributes == nullptr || FAILED(g_WinAPI.MFCreateAttributes(&Attributes, 0))) Attributes = nullptr;
}

D_SoundConvertMFByteStream::~D_SoundConvertMFByteStream() {
  Close();
  if (Attributes != nullptr) Attributes->Release();
  if (PendingResult != nullptr) PendingResult->Release();
  CritSec_Delete(&Lock);
  SoundConvertMF_ReleaseSource(Source);
}

D_SoundConvertMFByteStream *D_SoundConvertMFByteStream::Create(SOUND_CONVERT_MF_SOURCE *source, uint64_t length) {
  if (source == nullptr) return nullptr;
  return new (std::nothrow) D_SoundConvertMFByteStream(source, length);
}

D_SoundConvertMFByteStream *D_SoundConvertMFByteStream::Create(DATA_STREAM *stream, uint64_t length) {
  SOUND_CONVERT_MF_SOURCE *source = SoundConvertMF_NewSource(stream);
  D_SoundConvertMFByteStream *made = Create(source, length);
  SoundConvertMF_ReleaseSource(source);
  return made;
}

// A cut source reads nothing and stands at its end.
uint64_t D_SoundConvertMFByteStream::SourceRead(void *buffer, uint64_t size) {
  CRITSEC_LOCK(&Source->Lock);
  const DATA_STREAM &s = Source->Stream;
  const uint64_t got = s.functions.Read != nullptr && size > 0 ? s.functions.Read(buffer, 1, size, s.stream) : 0;
  CritSec_Unlock(&Source->Lock);
  return std::min(got, size);
}

int64_t D_SoundConvertMFByteStream::SourceTell() {
  CRITSEC_LOCK(&Source->Lock);
  const DATA_STREAM &s = Source->Stream;
  const int64_t at = s.functions.Tell != nullptr ? s.functions.Tell(s.stream) : int64_t(Length);
  CritSec_Unlock(&Source->Lock);
  return std::max<int64_t>(at, 0);
}

HRESULT D_SoundConvertMFByteStream::Initialize() {
  Event = g_WinAPI.CreateEventA(nullptr, FALSE, FALSE, nullptr);
  if (Event == nullptr) return E_FAIL;
  DWORD id = 0;
  Thread = g_WinAPI.CreateThread(nullptr, 0, AsyncReadThread, this, 0, &id);
  if (Thread == nullptr) {
    g_WinAPI.CloseHandle(Event);
    Event = nullptr;
    return E_FAIL;
  }
  return S_OK;
}

DWORD WINAPI D_SoundConvertMFByteStream::AsyncReadThread(LPVOID parameter) {
  D_SoundConvertMFByteStream *self = static_cast<D_SoundConvertMFByteStream *>(parameter);
  WinAPI_Setup();
  // Woken only by a read or by Close: a stream whose reader creation was given up may live for ever,
  // and a timed wait would wake its thread many times a second all that while.
  for (;;) {
    const bool signalled = g_WinAPI.WaitForSingleObject(self->Event, INFINITE) == WAIT_OBJECT_0;
    CRITSEC_LOCK(&self->Lock);
    if (!signalled || self->Stop || !self->ReadPending) {
      CritSec_Unlock(&self->Lock);
      break;
    }
    BYTE *buffer = self->ReadBuffer;
    const ULONG size = self->ReadSize;
    IMFAsyncResult *result = self->PendingResult;
    CritSec_Unlock(&self->Lock);
    // The stream is read outside the lock: the caller may not move it until EndRead.
    self->BytesRead = ULONG(self->SourceRead(buffer, size));
    g_WinAPI.MFInvokeCallback(result);
  }
  InterlockedExchange(&self->Finished, 1);
  return 0;
}

HRESULT D_SoundConvertMFByteStream::QueryInterface(REFIID id, void **object) {
  if (object == nullptr) return E_INVALIDARG;
  *object = nullptr;
  if (IsEqualGUID(id, IID_IUnknown) || IsEqualGUID(id, IID_IMFByteStream)) {
    *object = static_cast<IMFByteStream *>(this);
    AddRef();
    return S_OK;
  }
  if (IsEqualGUID(id, IID_IMFAttributes) && Attributes != nullptr) {
    *object = Attributes;
    Attributes->AddRef();
    return S_OK;
  }
  return E_NOINTERFACE;
}

ULONG D_SoundConvertMFByteStream::AddRef() { return ULONG(InterlockedIncrement(&ReferenceCount)); }

ULONG D_SoundConvertMFByteStream::Release() {
  const LONG count = InterlockedDecrement(&ReferenceCount);
  if (count != 0) return ULONG(count);
  ReferenceCount = 1;
  delete this;
  return 0;
}

HRESULT D_SoundConvertMFByteStream::GetCapabilities(DWORD *capabilities) {
  if (capabilities == nullptr) return E_POINTER;
  *capabilities = MF_BYTESTREAM_CAPABILITIES;
  return S_OK;
}

HRESULT D_SoundConvertMFByteStream::GetLength(QWORD *length) {
  if (length == nullptr) return E_POINTER;
  *length = Length;
  return S_OK;
}

HRESULT D_SoundConvertMFByteStream::SetLength(QWORD) { return E_NOTIMPL; }

HRESULT D_SoundConvertMFByteStream::GetCurrentPosition(QWORD *position) {
  if (position == nullptr) return E_POINTER;
  CRITSEC_LOCK(&Lock);
  *position = QWORD(SourceTell());
  CritSec_Unlock(&Lock);
  return S_OK;
}

HRESULT D_SoundConvertMFByteStream::SetCurrentPosition(QWORD position) {
  return Seek(msoBegin, LONGLONG(position), 0, nullptr);
}

HRESULT D_SoundConvertMFByteStream::IsEndOfStream(BOOL *end) {
  if (end == nullptr) return E_POINTER;
  CRITSEC_LOCK(&Lock);
  *end = uint64_t(SourceTell()) >= Length ? TRUE : FALSE;
  CritSec_Unlock(&Lock);
  return S_OK;
}

HRESULT D_SoundConvertMFByteStream::Read(BYTE *buffer, ULONG size, ULONG *read) {
  CRITSEC_LOCK(&Lock);
  if (ReadPending) {
    CritSec_Unlock(&Lock);
    return E_FAIL;
  }
  const uint64_t got = SourceRead(buffer, size);
  if (read != nullptr) *read = ULONG(got);
  CritSec_Unlock(&Lock);
  return S_OK;
}

HRESULT D_SoundConvertMFByteStream::BeginRead(BYTE *buffer, ULONG size, IMFAsyncCallback *callback, IUnknown *state) {
  CRITSEC_LOCK(&Lock);
  if (ReadPending) {
    CritSec_Unlock(&Lock);
    return E_FAIL;
  }
  const HRESULT hr = g_WinAPI.MFCreateAsyncResult(nullptr, callback, state, &PendingResult);
  if (FAILED(hr)) {
    PendingResult = nullptr;
    CritSec_Unlock(&Lock);
    return hr;
  }
  ReadPending = 1;
  ReadBuffer = buffer;
  ReadSize = size;
  BytesRead = 0;
  g_WinAPI.SetEvent(Event);
  CritSec_Unlock(&Lock);
  return S_OK;
}

HRESULT D_SoundConvertMFByteStream::EndRead(IMFAsyncResult *result, ULONG *read) {
  CRITSEC_LOCK(&Lock);
  if (!ReadPending || result != PendingResult) {
    CritSec_Unlock(&Lock);
    return E_FAIL;
  }
  if (read != nullptr) *read = BytesRead;
  PendingResult->Release();
  PendingResult = nullptr;
  ReadPending = 0;
  CritSec_Unlock(&Lock);
  return S_OK;
}

HRESULT D_SoundConvertMFByteStream::Write(const BYTE *, ULONG, ULONG *) { return E_NOTIMPL; }
HRESULT D_SoundConvertMFByteStream::BeginWrite(const BYTE *, ULONG, IMFAsyncCallback *, IUnknown *) { return E_NOTIMPL; }
HRESULT D_SoundConvertMFByteStream::EndWrite(IMFAsyncResult *, ULONG *) { return E_NOTIMPL; }

HRESULT D_SoundConvertMFByteStream::Seek(MFBYTESTREAM_SEEK_ORIGIN origin, LONGLONG offset, DWORD, QWORD *position) {
  if (origin != msoBegin && origin != msoCurrent) return E_INVALIDARG;
  CRITSEC_LOCK(&Lock);
  if (!ReadPending) {
    CRITSEC_LOCK(&Source->Lock);
    const DATA_STREAM &s = Source->Stream;
    if (s.functions.Seek != nullptr) s.functions.Seek(s.stream, offset, origin == msoBegin ? FILE_SEEK_SET : FILE_SEEK_CUR);
    CritSec_Unlock(&Source->Lock);
    if (position != nullptr) *position = QWORD(SourceTell());
  }
  CritSec_Unlock(&Lock);
  return S_OK;
}

HRESULT D_SoundConvertMFByteStream::Flush() { return E_NOTIMPL; }

HRESULT D_SoundConvertMFByteStream::Close() {
  if (Thread == nullptr) return S_OK;
  CRITSEC_LOCK(&Lock);
  InterlockedExchange(&Stop, 1);
  g_WinAPI.SetEvent(Event);
  CritSec_Unlock(&Lock);
  while (!Finished) g_WinAPI.Sleep(2);
  g_WinAPI.CloseHandle(Thread);
  g_WinAPI.CloseHandle(Event);
  Thread = nullptr;
  Event = nullptr;
  return S_OK;
}

// ---- Internal functions --------------------------------------------------------------------------

static SOUND_CONVERT_MF_STATE *SoundConvertMF_State(SOUND_CONVERT_DATA *decoder) {
  return SoundConvert_State<SOUND_CONVERT_MF_STATE>(decoder);
}

template <typename T> static void SoundConvertMF_Release(T *&object) {
  if (object != nullptr) object->Release();
  object = nullptr;
}

// The reader, both types and the byte stream; the leftover buffer stays.
static void SoundConvertMF_ReleaseReader(SOUND_CONVERT_MF_JOB *job) {
  SoundConvertMF_Release(job->Reader);
  SoundConvertMF_Release(job->CurrentType);
  SoundConvertMF_Release(job->RequestedType);
  SoundConvertMF_Release(job->ByteStream);
}

static void SoundConvertMF_ReleaseJob(void *context) {
  SOUND_CONVERT_MF_JOB *job = static_cast<SOUND_CONVERT_MF_JOB *>(context);
  SoundConvertMF_ReleaseReader(job);
  SoundConvertMF_ReleaseSource(job->Source);
  SoundWinWorker_Free(job->Leftover);
  SoundWinWorker_Free(job);
}

static int64_t SoundConvertMF_StreamLength(const DATA_STREAM &s) {
  const int64_t at = s.functions.Tell(s.stream);
  s.functions.Seek(s.stream, 0, FILE_SEEK_END);
  const int64_t length = s.functions.Tell(s.stream);
  s.functions.Seek(s.stream, at, FILE_SEEK_SET);
  return length;
}

// The current type of the first audio stream and its wave format, copied into the job.
static bool SoundConvertMF_TakeFormat(SOUND_CONVERT_MF_JOB *job) {
  SoundConvertMF_Release(job->CurrentType);
  if (FAILED(job->Reader->GetCurrentMediaType(MF_FIRST_AUDIO, &job->CurrentType)) || job->CurrentType == nullptr) {
    job->CurrentType = nullptr;
    return false;
  }
  WAVEFORMATEX *format = nullptr;
  UINT32 size = 0;
  if (FAILED(g_WinAPI.MFCreateWaveFormatExFromMFMediaType(job->CurrentType, &format, &size, 0)) || format == nullptr) return false;
  std::memcpy(&job->Format, format, sizeof(WAVEFORMATEX));
  g_WinAPI.CoTaskMemFree(format);
  return true;
}

// A byte stream over the job's source, a source reader on it asked for PCM from its first audio
// stream, and that stream's wave format.
static bool SoundConvertMF_OpenReader(SOUND_CONVERT_MF_JOB *job) {
  job->ByteStream = D_SoundConvertMFByteStream::Create(job->Source, uint64_t(job->Length));
  if (job->ByteStream == nullptr) return false;
  if (FAILED(job->ByteStream->Initialize())) return false;
  if (FAILED(g_WinAPI.MFCreateSourceReaderFromByteStream(job->ByteStream, nullptr, &job->Reader)) || job->Reader == nullptr) {
    job->Reader = nullptr;
    return false;
  }
  if (FAILED(g_WinAPI.MFCreateMediaType(&job->RequestedType)) || job->RequestedType == nullptr) {
    job->RequestedType = nullptr;
    return false;
  }
  if (FAILED(job->RequestedType->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Audio)) ||
      FAILED(job->RequestedType->SetGUID(MF_MT_SUBTYPE, MFAudioFormat_PCM)) ||
      FAILED(job->Reader->SetCurrentMediaType(MF_FIRST_AUDIO, nullptr, job->RequestedType))) {
    return false;
  }
  if (FAILED(job->Reader->SetStreamSelection(MF_FIRST_AUDIO, TRUE))) return false;
  return SoundConvertMF_TakeFormat(job);
}

// A seek is made only just before a read. Wine's media source reports a seek done before it has
// finished its own work for it (the parser's seek, its request queue), and a reader released in
// between shuts the source down under that work, which then faults. A read queues behind the seek's
// work and does not return before it is over.
static HRESULT SoundConvertMF_ReaderRead(SOUND_CONVERT_MF_JOB *job, DWORD *stream, DWORD *flags, LONGLONG *time,
                                         IMFSample **sample) {
  if (job->SeekUnits >= 0) {
    PROPVARIANT at;
    PropVariantInit(&at);
    at.vt = VT_I8;
    at.hVal.QuadPart = job->SeekUnits;
    job->SeekUnits = -1;
    job->Reader->SetCurrentPosition(GUID_NULL, at);
  }
  return job->Reader->ReadSample(MF_FIRST_AUDIO, 0, stream, flags, time, sample);
}

// The output format from the reader's PCM; false for a format that has no whole frames.
static bool SoundConvertMF_SetOutputFormat(SOUND_CONVERT_DATA *decoder, const WAVEFORMATEX *format) {
  SOUND_WAVE_FORMAT &out = decoder->OutputFormat;
  const uint32_t bits = format->wBitsPerSample;
  if (format->nChannels == 0 || format->nSamplesPerSec == 0 || bits == 0 || bits % 8 != 0 || bits > 32) return false;
  out.FormatTag = WAVE_FORMAT_TAG_PCM;
  out.Channels = format->nChannels;
  out.SamplesPerSec = format->nSamplesPerSec;
  out.BitsPerSample = uint16_t(bits);
  out.BlockAlign = uint16_t(bits / 8 * format->nChannels);
  out.AvgBytesPerSec = out.BlockAlign * out.SamplesPerSec;
  out.ExtraSize = 0;
  decoder->OutputBlockSize = int64_t(out.BlockAlign) * ((out.BlockAlign + MF_LEFTOVER_START - 1) / out.BlockAlign);
  return true;
}

// On the worker: the reader, its format (a first sample that changes the type gives the changed
// one), back at the start, and the duration.
static int SoundConvertMF_OpenCall(void *context) {
  SOUND_CONVERT_MF_JOB *job = static_cast<SOUND_CONVERT_MF_JOB *>(context);
  if (!SoundConvertMF_OpenReader(job)) return -1;
  DWORD stream = 0, flags = 0;
  LONGLONG time = 0;
  IMFSample *sample = nullptr;
  // A reader that cannot deliver its first sample decodes nothing: the method is refused.
  const HRESULT read = SoundConvertMF_ReaderRead(job, &stream, &flags, &time, &sample);
  const bool taken = SUCCEEDED(read) &&
                     ((flags & MF_SOURCE_READERF_CURRENTMEDIATYPECHANGED) == 0 || SoundConvertMF_TakeFormat(job));
  if (sample != nullptr) sample->Release();
  if (!taken) return -1;
  job->SeekUnits = 0;
  PROPVARIANT duration;
  PropVariantInit(&duration);
  if (FAILED(job->Reader->GetPresentationAttribute(DWORD(MF_SOURCE_READER_MEDIASOURCE), MF_PD_DURATION, &duration))) return -1;
  job->Duration = duration.vt == VT_UI8 ? int64_t(duration.uhVal.QuadPart) : 0;
  g_WinAPI.PropVariantClear(&duration);
  job->LeftoverCapacity = MF_LEFTOVER_START;
  job->Leftover = static_cast<uint8_t *>(SoundWinWorker_Alloc(job->LeftoverCapacity));
  return job->Leftover != nullptr ? 0 : -1;
}

// After a failed read: a new byte stream and reader over the same source, put back where the
// output stands.
static bool SoundConvertMF_Rebuild(SOUND_CONVERT_MF_JOB *job) {
  SoundConvertMF_ReleaseReader(job);
  const WAVEFORMATEX before = job->Format;
  CRITSEC_LOCK(&job->Source->Lock);
  const DATA_STREAM s = job->Source->Stream;
  if (s.functions.Seek != nullptr) {
    job->Length = SoundConvertMF_StreamLength(s);
    s.functions.Seek(s.stream, 0, FILE_SEEK_SET);
  }
  CritSec_Unlock(&job->Source->Lock);
  if (s.functions.Seek == nullptr || !SoundConvertMF_OpenReader(job)) return false;
  if (job->Format.nChannels != before.nChannels || job->Format.nSamplesPerSec != before.nSamplesPerSec ||
      job->Format.wBitsPerSample != before.wBitsPerSample)
    return false;
  job->SeekUnits = int64_t((__int128)job->ReadFrom * MF_UNITS_PER_SECOND / job->Output.SamplesPerSec);
  job->SkipBefore = job->ReadFrom;
  return true;
}

// The reader's current PCM format is still the one the output was set up with.
static bool SoundConvertMF_FormatIsOutput(const SOUND_CONVERT_MF_JOB *job) {
  return job->Format.nChannels == job->Output.Channels && job->Format.nSamplesPerSec == job->Output.SamplesPerSec &&
         job->Format.wBitsPerSample == job->Output.BitsPerSample;
}

// The next sample of the first audio stream, or null at the end or on failure. A failed read rebuilds
// the reader once. A sample that comes with a change of the media type is dropped and the next one
// read; a change to another PCM format ends the sound, since what follows would be heard in the old.
static IMFSample *SoundConvertMF_ReadSample(SOUND_CONVERT_MF_JOB *job) {
  bool rebuilt = false;
  for (;;) {
    DWORD stream = 0, flags = 0;
    LONGLONG time = 0;
    IMFSample *sample = nullptr;
    const HRESULT hr = SoundConvertMF_ReaderRead(job, &stream, &flags, &time, &sample);
    if (FAILED(hr)) {
      if (sample != nullptr) sample->Release();
      if (rebuilt || !SoundConvertMF_Rebuild(job)) return nullptr;
      rebuilt = true;
      continue;
    }
    if ((flags & MF_SOURCE_READERF_CURRENTMEDIATYPECHANGED) != 0) {
      if (sample != nullptr) sample->Release();
      if (!SoundConvertMF_TakeFormat(job) || !SoundConvertMF_FormatIsOutput(job)) return nullptr;
      continue;
    }
    if ((flags & MF_SOURCE_READERF_ENDOFSTREAM) != 0 && sample != nullptr) {
      sample->Release();
      sample = nullptr;
    }
    return sample;
  }
}

// On the worker: the next decoded sample that holds a whole frame, in the leftover buffer. 0, or -1
// at the end or on failure.
static int SoundConvertMF_ReadCall(void *context) {
  SOUND_CONVERT_MF_JOB *job = static_cast<SOUND_CONVERT_MF_JOB *>(context);
  const int64_t align = job->Output.BlockAlign;
  job->LeftoverCount = 0;
  // A piece shorter than a frame (a decoder's odd buffer) is dropped: frames stay whole.
  while (int64_t(job->LeftoverCount) < align) {
    IMFSample *sample = SoundConvertMF_ReadSample(job);
    if (sample == nullptr) return -1;
    // After a seek or a rebuilt reader the source starts with the sample that holds the position,
    // which lies before the target or was heard already: samples that start before the position
    // are dropped, up to the first one at or after it. Only then: some decoders stamp their samples
    // short of where they follow on (Wine's MS ADPCM by half), and every such sample would go. The
    // start is taken to the nearest frame: time stamps are whole 100-nanosecond units.
    if (job->SkipBefore >= 0) {
      LONGLONG time = 0;
      sample->GetSampleTime(&time);
      const int64_t rate = job->Output.SamplesPerSec;
      const int64_t startFrame = int64_t(((__int128)time * rate + MF_UNITS_PER_SECOND / 2) / MF_UNITS_PER_SECOND);
      if (startFrame < job->SkipBefore) {
        sample->Release();
        continue;
      }
      job->SkipBefore = -1;
    }
    IMFMediaBuffer *buffer = nullptr;
    if (FAILED(sample->ConvertToContiguousBuffer(&buffer)) || buffer == nullptr) {
      sample->Release();
      return -1;
    }
    BYTE *data = nullptr;
    DWORD length = 0;
    const auto done = [&](int result) {
      buffer->Release();
      sample->Release();
      return result;
    };
    if (FAILED(buffer->Lock(&data, nullptr, &length)) || data == nullptr) return done(-1);
    if (length == 0 || length > MF_SAMPLE_MAX) {
      buffer->Unlock();
      return done(-1);
    }
    if (length > job->LeftoverCapacity) {
      SoundWinWorker_Free(job->Leftover);
      job->LeftoverCapacity = length + MF_LEFTOVER_START;
      job->Leftover = static_cast<uint8_t *>(SoundWinWorker_Alloc(job->LeftoverCapacity));
      if (job->Leftover == nullptr) {
        job->LeftoverCapacity = 0;
        buffer->Unlock();
        return done(-1);
      }
    }
    std::memcpy(job->Leftover, data, length);
    job->LeftoverCount = length;
    if (FAILED(buffer->Unlock())) return done(-1);
    done(0);
  }
  return 0;
}

// A call of the decoder's worker; a call given up leaves the job to the worker and cuts the source,
// so nothing late reads the decoder's stream. -1 for a failed or given-up call.
static int SoundConvertMF_Call(SOUND_CONVERT_DATA *decoder, SOUND_WIN_WORKER_CALL call) {
  SOUND_CONVERT_MF_STATE *state = SoundConvertMF_State(decoder);
  if (state->Worker == nullptr) return -1;
  int result = -1;
  if (SoundWinWorker_Call(state->Worker, call, &result) == 0) return result;
  SoundConvertMF_CutSource(state->Source);
  SoundConvertMF_ReleaseSource(state->Source);
  state->Source = nullptr;
  state->Worker = nullptr;
  state->Job = nullptr;
  Log_AddUtf16(u"Media Foundation did not answer in time: the sound's decoding was given up\n");
  return -1;
}

static void SoundConvertMF_Clear(SOUND_CONVERT_DATA *decoder) {
  SOUND_CONVERT_MF_STATE *state = SoundConvertMF_State(decoder);
  if (state->Worker != nullptr && SoundWinWorker_Finish(state->Worker) < 0) SoundConvertMF_CutSource(state->Source);
  SoundConvertMF_ReleaseSource(state->Source);
  std::memset(decoder->MethodState, 0, sizeof(decoder->MethodState));
}

// ---- Public functions ----------------------------------------------------------------------------

int SoundConvertWin_SetupMF(SOUND_CONVERT_DATA *decoder) {
  WinAPI_Setup();
  if (g_WinAPI.MfplatModule == nullptr || g_WinAPI.MfreadwriteModule == nullptr || g_WinAPI.MFStartup == nullptr ||
      g_WinAPI.MFCreateSourceReaderFromURL == nullptr || g_WinAPI.MFCreateSourceReaderFromByteStream == nullptr ||
      g_WinAPI.MFCreateMediaType == nullptr || g_WinAPI.MFCreateAttributes == nullptr || g_WinAPI.MFCreateAsyncResult == nullptr ||
      g_WinAPI.MFInvokeCallback == nullptr || g_WinAPI.MFCreateWaveFormatExFromMFMediaType == nullptr) {
    return -1;
  }
  const int64_t length = SoundConvertMF_StreamLength(decoder->Stream);
  std::memset(decoder->MethodState, 0, sizeof(decoder->MethodState));
  if (length <= 0 || MovieWin_StartMediaFoundation() != 0) return -1;

  SOUND_CONVERT_MF_STATE *state = SoundConvertMF_State(decoder);
  SOUND_CONVERT_MF_JOB *job = static_cast<SOUND_CONVERT_MF_JOB *>(SoundWinWorker_Alloc(sizeof(SOUND_CONVERT_MF_JOB)));
  state->Source = SoundConvertMF_NewSource(&decoder->Stream);
  if (job == nullptr || state->Source == nullptr) {
    SoundWinWorker_Free(job);
    SoundConvertMF_Clear(decoder);
    return -1;
  }
  SoundConvertMF_AddSourceRef(state->Source);
  job->Source = state->Source;
  job->Length = length;
  job->SkipBefore = -1;
  job->SeekUnits = -1;
  state->Worker = SoundWinWorker_Start(job, SoundConvertMF_ReleaseJob);
  if (state->Worker == nullptr) {
    SoundConvertMF_ReleaseJob(job);
    SoundConvertMF_Clear(decoder);
    return -1;
  }
  state->Job = job;
  if (SoundConvertMF_Call(decoder, SoundConvertMF_OpenCall) != 0 || !SoundConvertMF_SetOutputFormat(decoder, &job->Format)) {
    SoundConvertMF_Clear(decoder);
    return -1;
  }
  job->Output = decoder->OutputFormat;
  state->Duration = job->Duration;
  // The size is kept in 32 bits, as the decoded size of a stored sound is.
  const int64_t size = int64_t((__int128)decoder->OutputFormat.AvgBytesPerSec * state->Duration / MF_UNITS_PER_SECOND);
  decoder->DataSize = int32_t(std::min<int64_t>(size, INT32_MAX));
  decoder->Method = SOUND_CONVERT_METHOD_MF;
  return 0;
}

int SoundConvertWin_ConvertMF(SOUND_CONVERT_DATA *decoder) {
  SOUND_CONVERT_MF_STATE *state = SoundConvertMF_State(decoder);
  const int64_t align = decoder->OutputFormat.BlockAlign;
  if (state->Job == nullptr) return -1;
  if (int64_t(state->Job->LeftoverCount) - state->LeftoverOffset < align) {
    state->Job->ReadFrom = (decoder->Position + decoder->BytesInBlock) / align;
    state->LeftoverOffset = 0;
    if (SoundConvertMF_Call(decoder, SoundConvertMF_ReadCall) != 0) return -1;
  }
  SOUND_CONVERT_MF_JOB *job = state->Job;
  int64_t n = std::min<int64_t>(int64_t(job->LeftoverCount) - state->LeftoverOffset, decoder->OutputBlockSize);
  n -= n % align;
  std::memcpy(decoder->OutputBlock, job->Leftover + state->LeftoverOffset, size_t(n));
  state->LeftoverOffset += uint32_t(n);
  decoder->BytesInBlock = n;
  return 0;
}

int SoundConvertWin_SeekSampleMF(SOUND_CONVERT_DATA *decoder, int64_t sample) {
  SOUND_CONVERT_MF_STATE *state = SoundConvertMF_State(decoder);
  const uint64_t rate = decoder->OutputFormat.SamplesPerSec;
  decoder->BytesInBlock = 0;
  decoder->BlockOffset = 0;
  decoder->Position = sample * decoder->OutputFormat.BlockAlign;
  state->LeftoverOffset = 0;
  if (state->Job == nullptr) return 0;
  state->Job->LeftoverCount = 0;
  state->Job->SkipBefore = sample;
  // Made by the next read (SoundConvertMF_ReaderRead).
  state->Job->SeekUnits = int64_t((unsigned __int128)uint64_t(sample) * MF_UNITS_PER_SECOND / rate);
  return 0;
}

int64_t SoundConvertWin_GetDecodedSizeMF(SOUND_CONVERT_DATA *decoder) {
  const SOUND_CONVERT_MF_STATE *state = SoundConvertMF_State(decoder);
  return int64_t((__int128)decoder->OutputFormat.AvgBytesPerSec * state->Duration / MF_UNITS_PER_SECOND);
}

int SoundConvertWin_CloseMF(SOUND_CONVERT_DATA *decoder) {
  SoundConvertMF_Clear(decoder);
  return 0;
}
