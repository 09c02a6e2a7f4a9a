// Sound decoder front end: set-up by trying the methods in their fixed order, block-wise reads, seeks,
// the decoded size, loop areas and whole decodes, dispatched on the method that accepted the data.
// Calls the WAV method (QnSoundConvertWav), the Ogg Vorbis and Opus methods (QnUseCLibOgg), the platform part (QnSoundConvertWin) for the Windows
// methods, and the heap. Owns only the module's started flag; each decoder belongs to its caller.

#include "QnSoundConvert.h"
#include "QnMemory.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <cwchar>

// ---- Constants -----------------------------------------------------------------------------------

// The methods that the front end tries itself, in order, with their disable bits; a failed try
// rewinds the stream before the next.
struct SOUND_CONVERT_TRY {
  int32_t Method;
  int32_t DisableBit;
};

static constexpr SOUND_CONVERT_TRY SOUND_CONVERT_PORTABLE_TRIES[] = {
    {SOUND_CONVERT_METHOD_WAV, SOUND_CONVERT_DISABLE_WAV},
    {SOUND_CONVERT_METHOD_OGG, SOUND_CONVERT_DISABLE_OGG},
    {SOUND_CONVERT_METHOD_OPUS, SOUND_CONVERT_DISABLE_OPUS},
};

// The methods as the set-up notes name them, by method number.
static const wchar_t *const SOUND_CONVERT_METHOD_NAMES[SOUND_CONVERT_METHOD_COUNT] = {
    L"the WAV reader", L"the Ogg Vorbis reader", L"the Opus reader", L"the Audio Compression Manager",
    L"DirectShow", L"Media Foundation",
};

// ---- Records -------------------------------------------------------------------------------------

struct SOUND_CONVERT_MODULE {
  int32_t Initialized;
};

static SOUND_CONVERT_MODULE g_SoundConvert;

// ---- Internal functions --------------------------------------------------------------------------

static int SoundConvert_DsMp3Convert(SOUND_CONVERT_DATA *decoder) {
  SOUND_CONVERT_DSMP3_STATE *state = SoundConvert_State<SOUND_CONVERT_DSMP3_STATE>(decoder);
  if (state->ReadOffset >= state->Count) return -1;
  const int64_t n = std::min<int64_t>(int64_t(state->Count) - state->ReadOffset, decoder->OutputBlockSize);
  std::memcpy(decoder->OutputBlock, state->Pcm + state->ReadOffset, size_t(n));
  decoder->BytesInBlock = n;
  state->ReadOffset += int32_t(n);
  return 0;
}

static int SoundConvert_DsMp3Seek(SOUND_CONVERT_DATA *decoder, int64_t sample) {
  SOUND_CONVERT_DSMP3_STATE *state = SoundConvert_State<SOUND_CONVERT_DSMP3_STATE>(decoder);
  const int64_t target = sample * decoder->OutputFormat.BlockAlign;
  decoder->Position = target;
  decoder->BytesInBlock = 0;
  decoder->BlockOffset = 0;
  state->ReadOffset = int32_t(std::clamp<int64_t>(target, 0, state->Count));
  return 0;
}

static int64_t SoundConvert_DsMp3DecodedSize(SOUND_CONVERT_DATA *decoder) {
  return SoundConvert_State<SOUND_CONVERT_DSMP3_STATE>(decoder)->Count;
}

static int SoundConvert_DsMp3Close(SOUND_CONVERT_DATA *decoder) {
  SOUND_CONVERT_DSMP3_STATE *state = SoundConvert_State<SOUND_CONVERT_DSMP3_STATE>(decoder);
  Memory_Free(state->Pcm);
  state->Pcm = nullptr;
  return 0;
}

static int SoundConvert_NoLoopArea(SOUND_CONVERT_DATA *, int64_t *, int64_t *) { return -1; }

// The Windows methods other than 4 are served by the platform part, which dispatches on the method.
static const SOUND_CONVERT_METHOD_OPS SOUND_CONVERT_PLATFORM_METHOD = {
    nullptr, SoundConvert_Platform_Convert, SoundConvert_Platform_SeekSample, SoundConvert_Platform_GetDecodedSize,
    SoundConvert_NoLoopArea, SoundConvert_Platform_Close, nullptr,
};

static const SOUND_CONVERT_METHOD_OPS SOUND_CONVERT_DSMP3_METHOD = {
    nullptr, SoundConvert_DsMp3Convert, SoundConvert_DsMp3Seek, SoundConvert_DsMp3DecodedSize,
    SoundConvert_NoLoopArea, SoundConvert_DsMp3Close, nullptr,
};

static const SOUND_CONVERT_METHOD_OPS *SoundConvert_Ops(int method) {
  switch (method) {
    case SOUND_CONVERT_METHOD_WAV: return &SoundConvert_WavMethod;
    case SOUND_CONVERT_METHOD_OGG: return &SoundConvert_OggMethod;
    case SOUND_CONVERT_METHOD_OPUS: return &SoundConvert_OpusMethod;
    case SOUND_CONVERT_METHOD_ACM:
    case SOUND_CONVERT_METHOD_MF: return &SOUND_CONVERT_PLATFORM_METHOD;
    default: return &SOUND_CONVERT_DSMP3_METHOD;
  }
}

static void SoundConvert_Rewind(SOUND_CONVERT_DATA *decoder) {
  decoder->Stream.functions.Seek(decoder->Stream.stream, 0, FILE_SEEK_SET);
}

// A method that recognised its container and found it damaged ends the tries: the platform's
// methods read any bytes they are given, and took such files as noise at an unrelated format.
static int SoundConvert_TryMethods(SOUND_CONVERT_DATA *decoder, const DATA_STREAM *stream, int32_t disableFlags) {
  for (const SOUND_CONVERT_TRY &attempt : SOUND_CONVERT_PORTABLE_TRIES) {
    if ((disableFlags & attempt.DisableBit) != 0) continue;
    const SOUND_CONVERT_METHOD_OPS *ops = SoundConvert_Ops(attempt.Method);
    if (ops->Setup != nullptr && ops->Setup(decoder) == 0) {
      decoder->Method = attempt.Method;
      return 0;
    }
    SoundConvert_Rewind(decoder);
    if (decoder->RefusedMethod >= 0) return -1;
  }
  return SoundConvert_Platform_Setup(decoder, stream, disableFlags);
}

// ---- Public functions ----------------------------------------------------------------------------

int SoundConvert_Initialize(void) {
  // Without the platform's compression manager the start-up fails; its methods are then not tried,
  // and the other methods decode all the same (they do not depend on the module being started).
  if (g_SoundConvert.Initialized || SoundConvert_Platform_Initialize() < 0) return -1;
  g_SoundConvert.Initialized = 1;
  return 0;
}

int SoundConvert_Terminate(void) {
  if (!g_SoundConvert.Initialized) return -1;
  if (SoundConvert_Platform_Terminate() < 0) return -1;
  g_SoundConvert.Initialized = 0;
  return 0;
}

int SoundConvert_Setup(SOUND_CONVERT_DATA *decoder, const DATA_STREAM *stream, int32_t disableFlags,
                       int32_t vorbisBytesPerSample, int32_t altVorbisReader) {
  if (decoder == nullptr || stream == nullptr || stream->functions.Seek == nullptr || stream->functions.Read == nullptr) {
    return -1;
  }
  decoder->VorbisBytesPerSample = vorbisBytesPerSample;
  decoder->AltVorbisReader = altVorbisReader;
  decoder->Stream = *stream;
  decoder->SeekHint = 0;
  decoder->Initialized = 0;
  decoder->OutputBlock = nullptr;
  decoder->RefusedMethod = -1;
  decoder->RefusedWhy[0] = 0;
  SoundConvert_Rewind(decoder);
  if (SoundConvert_TryMethods(decoder, stream, disableFlags) < 0) return -1;

  decoder->Initialized = 0;
  decoder->Ended = 0;
  decoder->OutputBlock = static_cast<uint8_t *>(MEMORY_ALLOC(uint64_t(std::max<int64_t>(decoder->OutputBlockSize, 1))));
  if (decoder->OutputBlock == nullptr) {
    SoundConvert_Ops(decoder->Method)->Close(decoder);
    return -1;
  }
  decoder->BytesInBlock = 0;
  decoder->BlockOffset = 0;
  decoder->Position = 0;
  decoder->Initialized = 1;
  return 0;
}

int64_t SoundConvert_Read(SOUND_CONVERT_DATA *decoder, void *destination, int64_t bytes) {
  if (decoder == nullptr || !decoder->Initialized || decoder->Ended || bytes <= 0) return 0;
  const SOUND_CONVERT_METHOD_OPS *ops = SoundConvert_Ops(decoder->Method);
  uint8_t *out = static_cast<uint8_t *>(destination);
  int64_t written = 0;
  while (written < bytes) {
    // With nothing held in the output block a method that can writes straight to the caller,
    // saving the copy through the block.
    if (decoder->BytesInBlock <= 0 && ops->ConvertInto != nullptr && bytes - written >= decoder->OutputFormat.BlockAlign) {
      const int64_t n = ops->ConvertInto(decoder, out + written, bytes - written);
      if (n > 0) {
        decoder->Position += n;
        written += n;
        continue;
      }
    }
    if (decoder->BytesInBlock <= 0) {
      decoder->BlockOffset = 0;
      decoder->BytesInBlock = 0;
      // A step that delivers nothing without reporting the end would loop here for ever: it ends
      // the data as well.
      if (ops->Convert(decoder) < 0 || decoder->BytesInBlock <= 0) {
        decoder->BytesInBlock = 0;
        decoder->Ended = 1;
        return written;
      }
    }
    const int64_t n = std::min(bytes - written, decoder->BytesInBlock);
    std::memcpy(out + written, decoder->OutputBlock + decoder->BlockOffset, size_t(n));
    decoder->BytesInBlock -= n;
    decoder->BlockOffset += n;
    decoder->Position += n;
    written += n;
  }
  return written;
}

int SoundConvert_SeekSample(SOUND_CONVERT_DATA *decoder, int64_t sample) {
  if (decoder == nullptr || !decoder->Initialized) return -1;
  if (sample < 0) sample = 0;
  const int64_t target = sample * decoder->OutputFormat.BlockAlign;
  const int64_t distance = target - decoder->Position;
  if (distance > -SOUND_CONVERT_SEEK_SLACK && distance < SOUND_CONVERT_SEEK_SLACK) return 0;
  const int result = SoundConvert_Ops(decoder->Method)->Seek(decoder, sample);
  decoder->Ended = 0;
  return result;
}

int SoundConvert_SetSeekHint(SOUND_CONVERT_DATA *decoder, int64_t sample) {
  if (decoder == nullptr) return -1;
  decoder->SeekHint = sample * decoder->OutputFormat.BlockAlign;
  return 0;
}

int64_t SoundConvert_GetDecodedSize(SOUND_CONVERT_DATA *decoder) {
  if (decoder == nullptr || !decoder->Initialized) return -1;
  return SoundConvert_Ops(decoder->Method)->DecodedSize(decoder);
}

int SoundConvert_GetOutputFormat(const SOUND_CONVERT_DATA *decoder, SOUND_WAVE_FORMAT *format) {
  if (decoder == nullptr || format == nullptr) return -1;
  *format = decoder->OutputFormat;
  return 0;
}

int SoundConvert_IsEnded(const SOUND_CONVERT_DATA *decoder) { return decoder != nullptr ? decoder->Ended : 1; }

int SoundConvert_GetLoopArea(SOUND_CONVERT_DATA *decoder, int64_t *start, int64_t *end) {
  if (start != nullptr) *start = -1;
  if (end != nullptr) *end = -1;
  if (decoder == nullptr || !decoder->Initialized) return -1;
  int64_t loopStart = -1, loopEnd = -1;
  if (SoundConvert_Ops(decoder->Method)->GetLoopArea(decoder, &loopStart, &loopEnd) < 0) return -1;
  if (loopStart < 0 || loopEnd < 0) return -1;
  if (start != nullptr) *start = loopStart;
  if (end != nullptr) *end = loopEnd;
  return 0;
}

int SoundConvert_DecodeAll(SOUND_CONVERT_DATA *decoder, SOUND_WAVE_FORMAT *format, void **buffer, int64_t *size) {
  if (decoder == nullptr || !decoder->Initialized || buffer == nullptr || size == nullptr) return -1;
  // The methods bound their decoded size by what the stream holds; a size they cannot tell fails.
  const int64_t total = SoundConvert_GetDecodedSize(decoder);
  if (total < 0) return -1;
  uint8_t *block = static_cast<uint8_t *>(MEMORY_ALLOC(uint64_t(std::max<int64_t>(total, 1))));
  if (block == nullptr) return -1;
  SoundConvert_SeekSample(decoder, 0);
  int64_t got;
  if (SoundConvert_WavIsPlainPcm(decoder)) {
    // WAV PCM: straight from the stream, which stands at the data start; only what was read counts.
    decoder->Stream.functions.Seek(decoder->Stream.stream, decoder->DataStart, FILE_SEEK_SET);
    got = int64_t(decoder->Stream.functions.Read(block, 1, uint64_t(total), decoder->Stream.stream));
    if (decoder->OutputFormat.BlockAlign != 0) got -= got % decoder->OutputFormat.BlockAlign;
  } else {
    got = SoundConvert_Read(decoder, block, total);
  }
  if (format != nullptr) *format = decoder->OutputFormat;
  *buffer = block;
  *size = got;
  return 0;
}

void SoundConvert_NoteRefusal(SOUND_CONVERT_DATA *decoder, int method, const wchar_t *format, ...) {
  if (decoder->RefusedMethod >= 0 || method < 0 || method >= SOUND_CONVERT_METHOD_COUNT) return;
  decoder->RefusedMethod = method;
  va_list arguments;
  va_start(arguments, format);
  vswprintf(decoder->RefusedWhy, SOUND_CONVERT_REFUSAL_UNITS, format, arguments);
  va_end(arguments);
}

int SoundConvert_DescribeSetup(const SOUND_CONVERT_DATA *decoder, int setupResult, wchar_t *text, int units) {
  if (text == nullptr || units <= 0) return 0;
  text[0] = 0;
  if (decoder == nullptr || setupResult == 0 || decoder->RefusedMethod < 0 || decoder->RefusedMethod >= SOUND_CONVERT_METHOD_COUNT)
    return 0;
  const int n = swprintf(text, size_t(units), L"%ls refused the sound as damaged (%ls); no later method is tried\n",
                         SOUND_CONVERT_METHOD_NAMES[decoder->RefusedMethod], decoder->RefusedWhy);
  return n < 0 ? 0 : n;
}

int SoundConvert_Close(SOUND_CONVERT_DATA *decoder) {
  if (decoder == nullptr || !decoder->Initialized) return -1;
  Memory_Free(decoder->OutputBlock);
  decoder->OutputBlock = nullptr;
  SoundConvert_Ops(decoder->Method)->Close(decoder);
  decoder->Initialized = 0;
  return 0;
}
