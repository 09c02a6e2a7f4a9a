// Method 5 of the sound decoder: any audio that Media Foundation has a source and a decoder for,
// decoded to PCM by a source reader. The reader reads the decoder's data stream through the
// library's byte stream, whose asynchronous reads a thread of its own serves. Decoded samples are
// kept in a leftover buffer and handed out a block at a time. Calls Media Foundation through the
// function table (started by the movie layer's shared start-up), the heap and the locks; owns the
// method state inside each decoder and the byte streams it makes.

#include "QnSoundConvertWinMF.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "QnMemory.h"
#include "QnMovie.h"
#include "QnSoundConvert.h"

// ---- Constants -----------------------------------------------------------------------------------

static constexpr DWORD MF_BYTESTREAM_WAIT_MS = 16;
static constexpr DWORD MF_BYTESTREAM_CAPABILITIES = 5;  // readable and seekable
static constexpr uint32_t MF_LEFTOVER_START = 4096;
static constexpr int64_t MF_UNITS_PER_SECOND = 10000000;
static constexpr DWORD MF_FIRST_AUDIO = DWORD(MF_SOURCE_READER_FIRST_AUDIO_STREAM);
// A decoded sample larger than this is no audio buffer anyone delivers.
static constexpr DWORD MF_SAMPLE_MAX = 1u << 28;

// ---- Records -------------------------------------------------------------------------------------

struct SOUND_CONVERT_MF_STATE {
  IMFSourceReader *Reader;
  IMFMediaType *CurrentType;
  IMFMediaType *RequestedType;
  D_SoundConvertMFByteStream *ByteStream;
  int64_t Duration;            // 100-nanosecond units
  uint32_t LeftoverCapacity;
  uint8_t *Leftover;
  uint32_t LeftoverOffset;
  uint32_t LeftoverCount;
  int64_t SkipBefore;          // after a seek: samples starting before this output byte are dropped; else -1
};

// ---- The byte stream -----------------------------------------------------------------------------

D_SoundConvertMFByteStream::D_SoundConvertMFByteStream(DATA_STREAM *stream, uint64_t length) : Stream(stream), Length(length) {
  WinAPI_Setup();
  CritSec_Initialize(&Lock);
  if (g_WinAPI.MFCreateAttributes == nullptr || FAILED(g_WinAPI.MFCreateAttributes(&Attributes, 0))) Attributes = nullptr;
}

D_SoundConvertMFByteStream::~D_SoundConvertMFByteStream() {
  Close();
  if (Attributes != nullptr) Attributes->Release();
  if (PendingResult != nullptr) PendingResult->Release();
  CritSec_Delete(&Lock);
}

D_SoundConvertMFByteStream *D_SoundConvertMFByteStream::Create(DATA_STREAM *stream, uint64_t length) {
  return new (std::nothrow) D_SoundConvertMFByteStream(stream, length);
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
  for (;;) {
    bool signalled = false;
    while (!self->Stop) {
      if (g_WinAPI.WaitForSingleObject(self->Event, MF_BYTESTREAM_WAIT_MS) == WAIT_OBJECT_0) {
        signalled = true;
        break;
      }
    }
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
    const uint64_t got = self->Stream->functions.Read(buffer, 1, size, self->Stream->stream);
    self->BytesRead = ULONG(std::min<uint64_t>(got, size));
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
  *position = QWORD(std::max<int64_t>(Stream->functions.Tell(Stream->stream), 0));
  CritSec_Unlock(&Lock);
  return S_OK;
}

HRESULT D_SoundConvertMFByteStream::SetCurrentPosition(QWORD position) {
  return Seek(msoBegin, LONGLONG(position), 0, nullptr);
}

HRESULT D_SoundConvertMFByteStream::IsEndOfStream(BOOL *end) {
  if (end == nullptr) return E_POINTER;
  CRITSEC_LOCK(&Lock);
  *end = uint64_t(std::max<int64_t>(Stream->functions.Tell(Stream->stream), 0)) >= Length ? TRUE : FALSE;
  CritSec_Unlock(&Lock);
  return S_OK;
}

HRESULT D_SoundConvertMFByteStream::Read(BYTE *buffer, ULONG size, ULONG *read) {
  CRITSEC_LOCK(&Lock);
  if (ReadPending) {
    CritSec_Unlock(&Lock);
    return E_FAIL;
  }
  const uint64_t got = size == 0 ? 0 : Stream->functions.Read(buffer, 1, size, Stream->stream);
  if (read != nullptr) *read = ULONG(std::min<uint64_t>(got, size));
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
    Stream->functions.Seek(Stream->stream, offset, origin == msoBegin ? FILE_SEEK_SET : FILE_SEEK_CUR);
    if (position != nullptr) *position = QWORD(std::max<int64_t>(Stream->functions.Tell(Stream->stream), 0));
  }
  CritSec_Unlock(&Lock);
  return S_OK;
}

HRESULT D_SoundConvertMFByteStream::Flush() { return E_NOTIMPL; }

HRESULT D_SoundConvertMFByteStream::Close() {
  if (Thread == nullptr) return S_OK;
  CRITSEC_LOCK(&Lock);
  InterlockedExchange(&Stop, 1);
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
static void SoundConvertMF_ReleaseReader(SOUND_CONVERT_MF_STATE *state) {
  SoundConvertMF_Release(state->Reader);
  SoundConvertMF_Release(state->CurrentType);
  SoundConvertMF_Release(state->RequestedType);
  SoundConvertMF_Release(state->ByteStream);
}

static int64_t SoundConvertMF_StreamLength(SOUND_CONVERT_DATA *decoder) {
  const DATA_STREAM &s = decoder->Stream;
  const int64_t at = s.functions.Tell(s.stream);
  s.functions.Seek(s.stream, 0, FILE_SEEK_END);
  const int64_t length = s.functions.Tell(s.stream);
  s.functions.Seek(s.stream, at, FILE_SEEK_SET);
  return length;
}

// The current type of the first audio stream and its wave format. False when either is missing.
static bool SoundConvertMF_TakeFormat(SOUND_CONVERT_MF_STATE *state, WAVEFORMATEX **format) {
  *format = nullptr;
  SoundConvertMF_Release(state->CurrentType);
  if (FAILED(state->Reader->GetCurrentMediaType(MF_FIRST_AUDIO, &state->CurrentType)) || state->CurrentType == nullptr) {
    state->CurrentType = nullptr;
    return false;
  }
  UINT32 size = 0;
  if (FAILED(g_WinAPI.MFCreateWaveFormatExFromMFMediaType(state->CurrentType, format, &size, 0)) || *format == nullptr) {
    *format = nullptr;
    return false;
  }
  return true;
}

// A byte stream over the decoder's stream, a source reader on it asked for PCM from its first audio
// stream, and that stream's wave format (freed by the caller with CoTaskMemFree).
static bool SoundConvertMF_OpenReader(SOUND_CONVERT_DATA *decoder, SOUND_CONVERT_MF_STATE *state, int64_t length, WAVEFORMATEX **format) {
  *format = nullptr;
  state->ByteStream = D_SoundConvertMFByteStream::Create(&decoder->Stream, uint64_t(length));
  if (state->ByteStream == nullptr) return false;
  if (FAILED(state->ByteStream->Initialize())) return false;
  if (FAILED(g_WinAPI.MFCreateSourceReaderFromByteStream(state->ByteStream, nullptr, &state->Reader)) || state->Reader == nullptr) {
    state->Reader = nullptr;
    return false;
  }
  if (FAILED(g_WinAPI.MFCreateMediaType(&state->RequestedType)) || state->RequestedType == nullptr) {
    state->RequestedType = nullptr;
    return false;
  }
  if (FAILED(state->RequestedType->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Audio)) ||
      FAILED(state->RequestedType->SetGUID(MF_MT_SUBTYPE, MFAudioFormat_PCM)) ||
      FAILED(state->Reader->SetCurrentMediaType(MF_FIRST_AUDIO, nullptr, state->RequestedType))) {
    return false;
  }
  if (FAILED(state->Reader->SetStreamSelection(MF_FIRST_AUDIO, TRUE))) return false;
  return SoundConvertMF_TakeFormat(state, format);
}

static void SoundConvertMF_SetPosition(SOUND_CONVERT_MF_STATE *state, int64_t units) {
  PROPVARIANT at;
  PropVariantInit(&at);
  at.vt = VT_I8;
  at.hVal.QuadPart = units;
  state->Reader->SetCurrentPosition(GUID_NULL, at);
}

static void SoundConvertMF_Clear(SOUND_CONVERT_DATA *decoder) {
  SOUND_CONVERT_MF_STATE *state = SoundConvertMF_State(decoder);
  SoundConvertMF_ReleaseReader(state);
  Memory_Free(state->Leftover);
  std::memset(decoder->MethodState, 0, sizeof(decoder->MethodState));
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

// After a failed read: a new byte stream and reader, put back at the current output position.
static bool SoundConvertMF_Rebuild(SOUND_CONVERT_DATA *decoder) {
  SOUND_CONVERT_MF_STATE *state = SoundConvertMF_State(decoder);
  SoundConvertMF_ReleaseReader(state);
  const int64_t length = SoundConvertMF_StreamLength(decoder);
  decoder->Stream.functions.Seek(decoder->Stream.stream, 0, FILE_SEEK_SET);
  WAVEFORMATEX *format = nullptr;
  const bool opened = SoundConvertMF_OpenReader(decoder, state, length, &format);
  const bool same = opened && format->nChannels == decoder->OutputFormat.Channels &&
                    format->nSamplesPerSec == decoder->OutputFormat.SamplesPerSec &&
                    format->wBitsPerSample == decoder->OutputFormat.BitsPerSample;
  if (format != nullptr) g_WinAPI.CoTaskMemFree(format);
  if (!same) return false;
  const SOUND_WAVE_FORMAT &out = decoder->OutputFormat;
  const int64_t frames = (decoder->Position + decoder->BytesInBlock) / out.BlockAlign;
  SoundConvertMF_SetPosition(state, int64_t((__int128)frames * MF_UNITS_PER_SECOND / out.SamplesPerSec));
  return true;
}

// The next sample of the first audio stream, or null at the end or on failure.
static IMFSample *SoundConvertMF_ReadSample(SOUND_CONVERT_DATA *decoder, bool *failed) {
  SOUND_CONVERT_MF_STATE *state = SoundConvertMF_State(decoder);
  *failed = false;
  DWORD stream = 0, flags = 0;
  LONGLONG time = 0;
  IMFSample *sample = nullptr;
  HRESULT hr = state->Reader->ReadSample(MF_FIRST_AUDIO, 0, &stream, &flags, &time, &sample);
  if (FAILED(hr)) {
    if (sample != nullptr) sample->Release();
    sample = nullptr;
    if (!SoundConvertMF_Rebuild(decoder)) {
      *failed = true;
      return nullptr;
    }
    hr = state->Reader->ReadSample(MF_FIRST_AUDIO, 0, &stream, &flags, &time, &sample);
    if (FAILED(hr)) {
      if (sample != nullptr) sample->Release();
      *failed = true;
      return nullptr;
    }
  }
  if ((flags & MF_SOURCE_READERF_ENDOFSTREAM) != 0 && sample != nullptr) {
    sample->Release();
    sample = nullptr;
  }
  return sample;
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
  const DATA_STREAM &s = decoder->Stream;
  const int64_t at = s.functions.Tell(s.stream);
  const int64_t length = SoundConvertMF_StreamLength(decoder);
  s.functions.Seek(s.stream, at, FILE_SEEK_SET);
  std::memset(decoder->MethodState, 0, sizeof(decoder->MethodState));
  if (length <= 0 || MovieWin_StartMediaFoundation() != 0) return -1;

  SOUND_CONVERT_MF_STATE *state = SoundConvertMF_State(decoder);
  state->SkipBefore = -1;
  WAVEFORMATEX *format = nullptr;
  const auto fail = [&] {
    if (format != nullptr) g_WinAPI.CoTaskMemFree(format);
    SoundConvertMF_Clear(decoder);
    return -1;
  };
  if (!SoundConvertMF_OpenReader(decoder, state, length, &format)) return fail();
  // A source whose first sample changes the type gives its format from the changed type.
  DWORD stream = 0, flags = 0;
  LONGLONG time = 0;
  IMFSample *sample = nullptr;
  if (SUCCEEDED(state->Reader->ReadSample(MF_FIRST_AUDIO, 0, &stream, &flags, &time, &sample)) &&
      (flags & MF_SOURCE_READERF_CURRENTMEDIATYPECHANGED) != 0) {
    g_WinAPI.CoTaskMemFree(format);
    format = nullptr;
    if (!SoundConvertMF_TakeFormat(state, &format)) {
      if (sample != nullptr) sample->Release();
      return fail();
    }
  }
  if (sample != nullptr) sample->Release();
  SoundConvertMF_SetPosition(state, 0);
  PROPVARIANT duration;
  PropVariantInit(&duration);
  if (FAILED(state->Reader->GetPresentationAttribute(DWORD(MF_SOURCE_READER_MEDIASOURCE), MF_PD_DURATION, &duration))) return fail();
  state->Duration = duration.vt == VT_UI8 ? int64_t(duration.uhVal.QuadPart) : 0;
  g_WinAPI.PropVariantClear(&duration);
  state->LeftoverCapacity = MF_LEFTOVER_START;
  state->Leftover = static_cast<uint8_t *>(MEMORY_ALLOC(state->LeftoverCapacity));
  if (state->Leftover == nullptr || !SoundConvertMF_SetOutputFormat(decoder, format)) return fail();
  g_WinAPI.CoTaskMemFree(format);
  // The size is kept in 32 bits, as the decoded size of a stored sound is.
  const int64_t size = int64_t((__int128)decoder->OutputFormat.AvgBytesPerSec * state->Duration / MF_UNITS_PER_SECOND);
  decoder->DataSize = int32_t(std::min<int64_t>(size, INT32_MAX));
  decoder->Method = SOUND_CONVERT_METHOD_MF;
  return 0;
}

int SoundConvertWin_ConvertMF(SOUND_CONVERT_DATA *decoder) {
  SOUND_CONVERT_MF_STATE *state = SoundConvertMF_State(decoder);
  const int64_t align = decoder->OutputFormat.BlockAlign;
  // A piece shorter than a frame (a decoder's odd buffer) is dropped: frames stay whole.
  while (int64_t(state->LeftoverCount) - state->LeftoverOffset < align) {
    bool failed = false;
    IMFSample *sample = SoundConvertMF_ReadSample(decoder, &failed);
    if (sample == nullptr) return -1;
    LONGLONG time = 0;
    sample->GetSampleTime(&time);
    // After a seek the samples that start before its target are dropped. The start is taken to the
    // nearest frame: time stamps are whole 100-nanosecond units and would otherwise fall short.
    if (state->SkipBefore >= 0) {
      const int64_t rate = decoder->OutputFormat.SamplesPerSec;
      const int64_t startFrame = int64_t(((__int128)time * rate + MF_UNITS_PER_SECOND / 2) / MF_UNITS_PER_SECOND);
      if (startFrame * align < state->SkipBefore) {
        sample->Release();
        continue;
      }
      state->SkipBefore = -1;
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
    if (length > state->LeftoverCapacity) {
      Memory_Free(state->Leftover);
      state->LeftoverCapacity = length + MF_LEFTOVER_START;
      state->Leftover = static_cast<uint8_t *>(MEMORY_ALLOC(state->LeftoverCapacity));
      if (state->Leftover == nullptr) {
        state->LeftoverCapacity = 0;
        state->LeftoverOffset = state->LeftoverCount = 0;
        buffer->Unlock();
        return done(-1);
      }
    }
    std::memcpy(state->Leftover, data, length);
    state->LeftoverOffset = 0;
    state->LeftoverCount = length;
    if (FAILED(buffer->Unlock())) return done(-1);
    done(0);
  }
  int64_t n = std::min<int64_t>(int64_t(state->LeftoverCount) - state->LeftoverOffset, decoder->OutputBlockSize);
  n -= n % align;
  std::memcpy(decoder->OutputBlock, state->Leftover + state->LeftoverOffset, size_t(n));
  state->LeftoverOffset += uint32_t(n);
  decoder->BytesInBlock = n;
  return 0;
}

int SoundConvertWin_SeekSampleMF(SOUND_CONVERT_DATA *decoder, int64_t sample) {
  SOUND_CONVERT_MF_STATE *state = SoundConvertMF_State(decoder);
  const uint64_t rate = decoder->OutputFormat.SamplesPerSec;
  SoundConvertMF_SetPosition(state, int64_t((unsigned __int128)uint64_t(sample) * MF_UNITS_PER_SECOND / rate));
  state->LeftoverOffset = state->LeftoverCount = 0;
  decoder->BytesInBlock = 0;
  decoder->BlockOffset = 0;
  decoder->Position = sample * decoder->OutputFormat.BlockAlign;
  state->SkipBefore = decoder->Position;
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
