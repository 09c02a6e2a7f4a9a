// Method 0 of the sound decoder: RIFF and RF64 WAVE files of linear PCM or 32-bit IEEE float (also in
// the extensible header), delivered as stored (float as 16-bit PCM), with the first sampler loop as
// the loop area. Everything is read through the decoder's stream; the file is never held whole.
// Header fields are outside input: every size is checked against the stream in 64-bit arithmetic,
// and the format fields against each other, before anything is allocated or read from them.
// Calls the heap; owns nothing beyond the decoder's method state.

#include "QnSoundConvert.h"
#include "QnMemory.h"

#include <algorithm>
#include <cstring>

// ---- Constants -----------------------------------------------------------------------------------

static constexpr uint32_t WAV_ID_RIFF = 0x46464952;  // "RIFF"
static constexpr uint32_t WAV_ID_RF64 = 0x34364652;  // "RF64"
static constexpr uint32_t WAV_ID_WAVE = 0x45564157;  // "WAVE"
static constexpr uint32_t WAV_ID_DS64 = 0x34367364;  // "ds64"
static constexpr uint32_t WAV_ID_FMT = 0x20746D66;   // "fmt "
static constexpr uint32_t WAV_ID_DATA = 0x61746164;  // "data"
static constexpr uint32_t WAV_ID_SMPL = 0x6C706D73;  // "smpl"

static constexpr int WAV_CHUNK_HEADER = 8;
static constexpr int WAV_DS64_USED = 28;          // RIFF size, data size, sample count, table length
static constexpr int WAV_FMT_MIN = 16;
static constexpr int WAV_FMT_READ = 40;           // up to the extensible header's sub-format
static constexpr int WAV_FMT_EXTENSIBLE = 40;
static constexpr int WAV_EXTENSIBLE_EXTRA = 22;
static constexpr int WAV_SMPL_MIN = 60;           // the header and one loop record
static constexpr int WAV_SMPL_LOOP_START = 44;
static constexpr int WAV_SMPL_LOOP_END = 48;
static constexpr int WAV_FLOAT_BITS = 32;
static constexpr int WAV_DOUBLE_BITS = 64;
static constexpr int WAV_FLOAT_OUTPUT_BITS = 16;
// The output block is one second of output, but never more than this, so that a header claiming a
// huge rate cannot make the decoder ask for gigabytes.
static constexpr int64_t WAV_BLOCK_MAX = int64_t(1) << 22;
// The highest rate a platform voice or buffer plays (XAudio2's and DirectSound's limit); the mixer
// resamples anything up to it. A rate field above it is damage, not a sound.
static constexpr uint32_t WAV_RATE_MAX = 200000;

// The tail shared by every extensible sub-format GUID: {xxxxxxxx-0000-0010-8000-00AA00389B71}.
static constexpr uint8_t WAV_SUBFORMAT_TAIL[12] = {0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// ---- Records -------------------------------------------------------------------------------------

struct SOUND_CONVERT_WAV_STATE {
  uint8_t *ConvertBuffer;      // float input, float data only
  int64_t ConvertBufferSize;
  int64_t LoopStart;           // first sampler loop, -1 when none
  int64_t LoopEnd;
  SOUND_WAVE_FORMAT SourceFormat;
  int32_t IsFloat;
};

// The stream as the reader walks it: its length, the RF64 data size, the chunk list's start.
struct WAV_WALK {
  SOUND_CONVERT_DATA *Decoder;
  int64_t StreamEnd;
  int32_t IsRf64;
  int64_t Ds64DataSize;
};

// ---- Internal functions --------------------------------------------------------------------------

static uint16_t Wav_U16(const uint8_t *p) { return uint16_t(p[0] | p[1] << 8); }
static uint32_t Wav_U32(const uint8_t *p) { return uint32_t(Wav_U16(p)) | uint32_t(Wav_U16(p + 2)) << 16; }
static uint64_t Wav_U64(const uint8_t *p) { return uint64_t(Wav_U32(p)) | uint64_t(Wav_U32(p + 4)) << 32; }

static SOUND_CONVERT_WAV_STATE *Wav_State(SOUND_CONVERT_DATA *decoder) {
  return SoundConvert_State<SOUND_CONVERT_WAV_STATE>(decoder);
}

static int64_t Wav_Tell(const WAV_WALK &walk) {
  return walk.Decoder->Stream.functions.Tell(walk.Decoder->Stream.stream);
}

static int Wav_Seek(const WAV_WALK &walk, int64_t position) {
  if (position < 0 || position > walk.StreamEnd) return -1;
  return walk.Decoder->Stream.functions.Seek(walk.Decoder->Stream.stream, position, FILE_SEEK_SET) == 0 ? 0 : -1;
}

// Exactly bytes bytes, or -1.
static int Wav_ReadExact(const WAV_WALK &walk, void *buffer, int64_t bytes) {
  const DATA_STREAM &s = walk.Decoder->Stream;
  return int64_t(s.functions.Read(buffer, 1, uint64_t(bytes), s.stream)) == bytes ? 0 : -1;
}

// The body length of a chunk as the walk skips it: its size and pad byte, or for RF64's "data" the
// ds64 data size (its own field is all ones).
static int64_t Wav_SkipLength(const WAV_WALK &walk, uint32_t id, uint32_t size) {
  if (walk.IsRf64 && id == WAV_ID_DATA) return walk.Ds64DataSize + (walk.Ds64DataSize & 1);
  return int64_t(size) + (size & 1);
}

// Walks the chunks from the current position to one with the id, leaving the stream at its body.
// Stops (-1) at the end of the stream, at a chunk running past it, or once a header would start at
// or after limit.
static int Wav_WalkTo(const WAV_WALK &walk, uint32_t id, uint32_t *size, int64_t limit) {
  int64_t position = Wav_Tell(walk);
  for (;;) {
    if (position < 0 || position + WAV_CHUNK_HEADER > walk.StreamEnd || position >= limit) return -1;
    uint8_t header[WAV_CHUNK_HEADER];
    if (Wav_ReadExact(walk, header, WAV_CHUNK_HEADER) < 0) return -1;
    const uint32_t chunkId = Wav_U32(header);
    const uint32_t chunkSize = Wav_U32(header + 4);
    if (chunkId == id) {
      *size = chunkSize;
      return 0;
    }
    position += WAV_CHUNK_HEADER + Wav_SkipLength(walk, chunkId, chunkSize);
    if (Wav_Seek(walk, position) < 0) return -1;
  }
}

static bool Wav_IsSubFormat(const uint8_t *guid, uint16_t *tag) {
  if (std::memcmp(guid + 4, WAV_SUBFORMAT_TAIL, sizeof(WAV_SUBFORMAT_TAIL)) != 0 || Wav_U16(guid + 2) != 0) return false;
  *tag = Wav_U16(guid);
  return true;
}

// The output and source formats from the "fmt " body (its first bytes, of a chunk of size bytes).
// Refuses what this method does not decode (-2: another format, left to the later methods), what
// cannot describe whole frames (-1: damaged) and a rate that no output plays (-3: damaged).
static int Wav_SetupFormat(SOUND_CONVERT_DATA *decoder, const uint8_t *body, uint32_t size) {
  SOUND_CONVERT_WAV_STATE *state = Wav_State(decoder);
  SOUND_WAVE_FORMAT file = {};
  std::memcpy(&file, body, std::min<size_t>(size, sizeof(file)));
  if (size < sizeof(file)) file.ExtraSize = 0;
  uint16_t tag = file.FormatTag;
  // The extensible header names its plain format in the sub-format GUID. PCM and float ones are read
  // here: left to the later methods, 24-bit files went to the compression manager, which under Wine
  // takes them at 16 kHz and makes no samples, and float ones to Media Foundation, which rounds where
  // this reader truncates.
  if (tag == WAVE_FORMAT_TAG_EXTENSIBLE) {
    if (size < WAV_FMT_EXTENSIBLE || file.ExtraSize < WAV_EXTENSIBLE_EXTRA) return -1;
    if (!Wav_IsSubFormat(body + 24, &tag)) return -2;
  }
  if (file.SamplesPerSec == 0 || file.SamplesPerSec > WAV_RATE_MAX) return -3;
  if (file.Channels == 0) return -1;
  SOUND_WAVE_FORMAT out = file;
  out.FormatTag = WAVE_FORMAT_TAG_PCM;
  out.ExtraSize = 0;
  if (tag == WAVE_FORMAT_TAG_PCM) {
    if (size == WAV_FMT_MIN) out.BitsPerSample = uint16_t(file.BlockAlign / file.Channels * 8);
    // Whole samples of whole bytes per channel, each holding its bits.
    if (out.BlockAlign == 0 || out.BlockAlign % out.Channels != 0 || out.BitsPerSample == 0 ||
        out.BitsPerSample > out.BlockAlign / out.Channels * 8) {
      return -1;
    }
    state->IsFloat = 0;
  } else if (tag == WAVE_FORMAT_TAG_IEEE_FLOAT) {
    // Doubles are a format of their own, left to the later methods; any other width is damage.
    if (file.BitsPerSample == WAV_DOUBLE_BITS) return -2;
    if (file.BitsPerSample != WAV_FLOAT_BITS) return -1;
    const uint32_t sourceAlign = uint32_t(file.Channels) * (WAV_FLOAT_BITS / 8);
    if (sourceAlign > 0xFFFF) return -1;
    // The frame size follows the channels; the file's own block align and rate fields are not trusted.
    file.BlockAlign = uint16_t(sourceAlign);
    out.BitsPerSample = WAV_FLOAT_OUTPUT_BITS;
    out.BlockAlign = uint16_t(out.Channels * (WAV_FLOAT_OUTPUT_BITS / 8));
    state->IsFloat = 1;
  } else {
    return -2;
  }
  // Bytes per second follow from the frame and the rate, not from the file's field: a 0 there would
  // make an output block of nothing (a read loop without end) and divide the 180-second rule by 0.
  const uint64_t average = uint64_t(out.BlockAlign) * out.SamplesPerSec;
  if (average > 0xFFFFFFFFu) return -1;
  out.AvgBytesPerSec = uint32_t(average);
  file.AvgBytesPerSec = uint32_t(std::min<uint64_t>(uint64_t(file.BlockAlign) * file.SamplesPerSec, 0xFFFFFFFFu));
  decoder->OutputFormat = out;
  state->SourceFormat = file;
  return 0;
}

// The first loop of a sampler chunk after the data chunk, else before it.
static int Wav_FindLoop(const WAV_WALK &walk, int64_t listStart, int64_t dataEnd) {
  SOUND_CONVERT_WAV_STATE *state = Wav_State(walk.Decoder);
  uint32_t size = 0;
  bool found = Wav_Seek(walk, dataEnd) == 0 && Wav_WalkTo(walk, WAV_ID_SMPL, &size, walk.StreamEnd) == 0;
  if (!found) found = Wav_Seek(walk, listStart) == 0 && Wav_WalkTo(walk, WAV_ID_SMPL, &size, walk.Decoder->DataStart) == 0;
  if (!found) return 0;
  if (size < uint32_t(WAV_SMPL_MIN)) return 0;
  uint8_t body[WAV_SMPL_MIN];
  if (Wav_ReadExact(walk, body, WAV_SMPL_MIN) < 0) return 0;
  state->LoopStart = Wav_U32(body + WAV_SMPL_LOOP_START);
  state->LoopEnd = Wav_U32(body + WAV_SMPL_LOOP_END);
  return 0;
}

static int Wav_Setup(SOUND_CONVERT_DATA *decoder) {
  WAV_WALK walk = {decoder, 0, 0, 0};
  const DATA_STREAM &s = decoder->Stream;
  if (s.functions.Tell == nullptr || s.functions.Seek(s.stream, 0, FILE_SEEK_END) != 0) return -1;
  walk.StreamEnd = s.functions.Tell(s.stream);
  if (walk.StreamEnd < 0 || Wav_Seek(walk, 0) < 0) return -1;

  uint8_t form[12];
  if (Wav_ReadExact(walk, form, sizeof(form)) < 0) return -1;
  const uint32_t formId = Wav_U32(form);
  if ((formId != WAV_ID_RIFF && formId != WAV_ID_RF64) || Wav_U32(form + 8) != WAV_ID_WAVE) return -1;
  walk.IsRf64 = formId == WAV_ID_RF64;
  const int64_t listStart = Wav_Tell(walk);
  uint32_t size = 0;
  // From here on the file is a RIFF or RF64 WAVE: a refusal says why.
  const auto refuse = [decoder](const wchar_t *why) {
    SoundConvert_NoteRefusal(decoder, SOUND_CONVERT_METHOD_WAV, L"%ls", why);
    return -1;
  };

  if (walk.IsRf64) {
    uint8_t ds64[WAV_DS64_USED];
    if (Wav_WalkTo(walk, WAV_ID_DS64, &size, walk.StreamEnd) < 0 || size < uint32_t(WAV_DS64_USED))
      return refuse(L"no whole \"ds64\" chunk");
    const int64_t body = Wav_Tell(walk);
    if (Wav_ReadExact(walk, ds64, WAV_DS64_USED) < 0) return refuse(L"no whole \"ds64\" chunk");
    const uint64_t dataSize = Wav_U64(ds64 + 8);
    walk.Ds64DataSize = int64_t(std::min<uint64_t>(dataSize, uint64_t(INT64_MAX / 2)));
    // On past the whole chunk, its size table included.
    if (Wav_Seek(walk, body + int64_t(size) + (size & 1)) < 0) return -1;
  }

  if (Wav_WalkTo(walk, WAV_ID_FMT, &size, walk.StreamEnd) < 0 || size < uint32_t(WAV_FMT_MIN))
    return refuse(L"no whole \"fmt \" chunk");
  const int64_t fmtBody = Wav_Tell(walk);
  uint8_t body[WAV_FMT_READ] = {};
  const uint32_t have = std::min<uint32_t>(size, WAV_FMT_READ);
  std::memset(decoder->MethodState, 0, sizeof(decoder->MethodState));
  SOUND_CONVERT_WAV_STATE *state = Wav_State(decoder);
  state->LoopStart = state->LoopEnd = -1;
  std::memset(&decoder->OutputFormat, 0, sizeof(decoder->OutputFormat));
  if (Wav_ReadExact(walk, body, have) < 0) return refuse(L"the \"fmt \" chunk is cut short");
  const int format = Wav_SetupFormat(decoder, body, size);
  if (format == -2) return -1;
  if (format == -3) {
    SoundConvert_NoteRefusal(decoder, SOUND_CONVERT_METHOD_WAV, L"a rate of %u Hz, which no output plays",
                             unsigned(Wav_U32(body + 4)));
    return -1;
  }
  if (format < 0) return refuse(L"the \"fmt \" chunk describes no whole frames");
  if (Wav_Seek(walk, fmtBody + int64_t(size) + (size & 1)) < 0) return refuse(L"the file ends inside the \"fmt \" chunk");

  if (Wav_WalkTo(walk, WAV_ID_DATA, &size, walk.StreamEnd) < 0) return refuse(L"no \"data\" chunk");
  decoder->DataStart = Wav_Tell(walk);
  const int64_t declared = walk.IsRf64 ? walk.Ds64DataSize : int64_t(size);
  // What the stream actually holds bounds the data, cut to whole frames of the source (a float file's
  // trailing part frame would otherwise count as a sample never delivered).
  const int64_t sourceAlign = state->SourceFormat.BlockAlign;
  int64_t dataSize = std::min(declared, walk.StreamEnd - decoder->DataStart);
  dataSize -= dataSize % sourceAlign;
  decoder->DataSize = dataSize;

  const int64_t outputAlign = decoder->OutputFormat.BlockAlign;
  int64_t block = std::min<int64_t>(decoder->OutputFormat.AvgBytesPerSec, WAV_BLOCK_MAX);
  block = std::max(block - block % outputAlign, outputAlign);
  decoder->OutputBlockSize = block;
  if (state->IsFloat) {
    state->ConvertBufferSize = block / outputAlign * sourceAlign;
    state->ConvertBuffer = static_cast<uint8_t *>(MEMORY_ALLOC(uint64_t(state->ConvertBufferSize)));
    if (state->ConvertBuffer == nullptr) return -1;
  }

  Wav_FindLoop(walk, listStart, decoder->DataStart + declared + (declared & 1));
  if (Wav_Seek(walk, decoder->DataStart) < 0) {
    Memory_Free(state->ConvertBuffer);
    state->ConvertBuffer = nullptr;
    return -1;
  }
  decoder->Method = SOUND_CONVERT_METHOD_WAV;
  return 0;
}

// f x 32768 truncated towards zero and clamped; not a number gives 0. Written without branches so
// that the loop over a block vectorises.
static inline int16_t Wav_FloatToSample(float value) {
  float v = value * 32768.0f;
  v = v == v ? v : 0.0f;
  v = v < 32767.0f ? v : 32767.0f;
  v = v > -32768.0f ? v : -32768.0f;
  return int16_t(int32_t(v));
}

// Eight at a time, a count the compiler vectorises without a remainder loop of its own.
static void Wav_FloatsToSamples(const float *__restrict in, int16_t *__restrict out, int64_t count) {
  int64_t i = 0;
  for (; i + 8 <= count; i += 8) {
    for (int k = 0; k < 8; ++k) out[i + k] = Wav_FloatToSample(in[i + k]);
  }
  for (; i < count; ++i) out[i] = Wav_FloatToSample(in[i]);
}

static int Wav_Convert(SOUND_CONVERT_DATA *decoder) {
  SOUND_CONVERT_WAV_STATE *state = Wav_State(decoder);
  const DATA_STREAM &s = decoder->Stream;
  const int64_t position = s.functions.Tell(s.stream) - decoder->DataStart;
  if (position < 0 || position >= decoder->DataSize) return -1;
  const int64_t left = decoder->DataSize - position;
  if (!state->IsFloat) {
    const int64_t n = std::min(decoder->OutputBlockSize, left);
    int64_t got = int64_t(s.functions.Read(decoder->OutputBlock, 1, uint64_t(n), s.stream));
    got -= got % decoder->OutputFormat.BlockAlign;
    decoder->BytesInBlock = got;
    return 0;
  }
  const int64_t n = std::min(state->ConvertBufferSize, left);
  const int64_t got = int64_t(s.functions.Read(state->ConvertBuffer, 1, uint64_t(n), s.stream));
  const int64_t frames = got / state->SourceFormat.BlockAlign;
  const int64_t samples = frames * state->SourceFormat.Channels;
  Wav_FloatsToSamples(reinterpret_cast<const float *>(state->ConvertBuffer), reinterpret_cast<int16_t *>(decoder->OutputBlock),
                      samples);
  decoder->BytesInBlock = frames * decoder->OutputFormat.BlockAlign;
  return 0;
}

static int64_t Wav_ConvertInto(SOUND_CONVERT_DATA *decoder, uint8_t *destination, int64_t bytes) {
  if (Wav_State(decoder)->IsFloat) return 0;
  const DATA_STREAM &s = decoder->Stream;
  const int64_t position = s.functions.Tell(s.stream) - decoder->DataStart;
  if (position < 0 || position >= decoder->DataSize) return 0;
  int64_t n = std::min(bytes, decoder->DataSize - position);
  n -= n % decoder->OutputFormat.BlockAlign;
  int64_t got = int64_t(s.functions.Read(destination, 1, uint64_t(n), s.stream));
  return got - got % decoder->OutputFormat.BlockAlign;
}

static int Wav_SeekSample(SOUND_CONVERT_DATA *decoder, int64_t sample) {
  const SOUND_CONVERT_WAV_STATE *state = Wav_State(decoder);
  const DATA_STREAM &s = decoder->Stream;
  const int64_t offset = std::min(sample * state->SourceFormat.BlockAlign, decoder->DataSize);
  s.functions.Seek(s.stream, decoder->DataStart + offset, FILE_SEEK_SET);
  decoder->Position = sample * decoder->OutputFormat.BlockAlign;
  decoder->BytesInBlock = 0;
  decoder->BlockOffset = 0;
  return 0;
}

static int64_t Wav_DecodedSize(SOUND_CONVERT_DATA *decoder) {
  const SOUND_CONVERT_WAV_STATE *state = Wav_State(decoder);
  if (!state->IsFloat) return decoder->DataSize;
  return decoder->DataSize / (state->SourceFormat.BitsPerSample / decoder->OutputFormat.BitsPerSample);
}

static int Wav_GetLoopArea(SOUND_CONVERT_DATA *decoder, int64_t *start, int64_t *end) {
  const SOUND_CONVERT_WAV_STATE *state = Wav_State(decoder);
  *start = state->LoopStart;
  *end = state->LoopEnd;
  return 0;
}

static int Wav_Close(SOUND_CONVERT_DATA *decoder) {
  SOUND_CONVERT_WAV_STATE *state = Wav_State(decoder);
  Memory_Free(state->ConvertBuffer);
  state->ConvertBuffer = nullptr;
  return 0;
}

// ---- Public functions ----------------------------------------------------------------------------

const SOUND_CONVERT_METHOD_OPS SoundConvert_WavMethod = {
    Wav_Setup, Wav_Convert, Wav_SeekSample, Wav_DecodedSize, Wav_GetLoopArea, Wav_Close, Wav_ConvertInto,
};

int SoundConvert_WavIsPlainPcm(SOUND_CONVERT_DATA *decoder) {
  return decoder != nullptr && decoder->Method == SOUND_CONVERT_METHOD_WAV && !Wav_State(decoder)->IsFloat ? 1 : 0;
}
