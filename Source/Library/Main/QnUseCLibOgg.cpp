// Methods 1 (Ogg Vorbis) and 2 (Opus) of the sound decoder: vorbisfile and opusfile decode, reading
// through callbacks over the decoder's stream copy, which stays the decoder owner's (the readers'
// close does nothing). The Vorbis method takes its loop area from the LOOPSTART/LOOPLENGTH comments.
// It reads through one of two Vorbis file readers, vorbisfile (here) or the integer Tremor reader
// (QnUseCLibOggTremor), as the decoder's alternative-reader flag says; both are called with the same
// operations and their results used the same way. Calls vorbisfile, Tremor, opusfile and the
// character module; owns nothing beyond the decoder's method state.

#include "QnSoundConvert.h"
#include "QnCharString.h"
#include "QnChar.h"

#include <algorithm>
#include <cstring>

#include <opusfile.h>
#include <vorbis/vorbisfile.h>

// ---- Constants -----------------------------------------------------------------------------------

static constexpr int64_t OGG_OUTPUT_BLOCK = 4096;
static constexpr int OPUS_RATE = 48000;
static constexpr char OGG_LOOPSTART[] = "LOOPSTART=";
static constexpr char OGG_LOOPLENGTH[] = "LOOPLENGTH=";
// Holes and bad links are skipped; this many in a row end the sound rather than spin on a damaged file.
static constexpr int OGG_HOLES_MAX = 64;

// How far into the stream a first Ogg page's Vorbis or Opus head is looked for.
static constexpr int OGG_HEAD_PEEK = 96;

// ---- Records -------------------------------------------------------------------------------------

struct SOUND_CONVERT_OGG_STATE {
  int32_t Open;
  int32_t BytesPerSample;
  int64_t LoopStart;
  int64_t LoopEnd;
  const SOUND_VORBIS_READER *Ops;  // the reader the decoder's flag chose
  alignas(8) uint8_t Reader[SOUND_VORBIS_READER_BYTES];
};

struct SOUND_CONVERT_OPUS_STATE {
  int32_t Open;
  OggOpusFile *Reader;
  int64_t FrameBytes;
};

// ---- Internal functions --------------------------------------------------------------------------

size_t SoundConvert_OggRead(void *buffer, size_t size, size_t count, void *source) {
  const DATA_STREAM *stream = static_cast<const DATA_STREAM *>(source);
  if (stream == nullptr) return size_t(-1);
  return size_t(stream->functions.Read(buffer, size, count, stream->stream));
}

int SoundConvert_OggSeek(void *source, int64_t offset, int origin) {
  const DATA_STREAM *stream = static_cast<const DATA_STREAM *>(source);
  if (stream == nullptr) return -1;
  return stream->functions.Seek(stream->stream, offset, origin);
}

long SoundConvert_OggTell(void *source) {
  const DATA_STREAM *stream = static_cast<const DATA_STREAM *>(source);
  if (stream == nullptr) return -1;
  return long(stream->functions.Tell(stream->stream));
}

int SoundConvert_OggClose(void *) { return 0; }

static int SoundConvert_OpusRead(void *source, unsigned char *buffer, int bytes) {
  const DATA_STREAM *stream = static_cast<const DATA_STREAM *>(source);
  if (stream == nullptr || bytes < 0) return -1;
  return int(stream->functions.Read(buffer, 1, uint64_t(bytes), stream->stream));
}

static opus_int64 SoundConvert_OpusTell(void *source) {
  const DATA_STREAM *stream = static_cast<const DATA_STREAM *>(source);
  if (stream == nullptr) return -1;
  return stream->functions.Tell(stream->stream);
}

// vorbisfile as a Vorbis file reader.
static_assert(sizeof(OggVorbis_File) <= SOUND_VORBIS_READER_BYTES, "the reader's record must fit the method state");

static OggVorbis_File *SoundConvert_VorbisFile(void *file) { return static_cast<OggVorbis_File *>(file); }

static int SoundConvert_VorbisFileOpen(void *file, DATA_STREAM *source) {
  const ov_callbacks callbacks = {SoundConvert_OggRead, SoundConvert_OggSeek, SoundConvert_OggClose, SoundConvert_OggTell};
  return ov_open_callbacks(source, SoundConvert_VorbisFile(file), nullptr, 0, callbacks);
}

static int SoundConvert_VorbisFileInfo(void *file, int *channels, long *rate) {
  const vorbis_info *info = ov_info(SoundConvert_VorbisFile(file), -1);
  if (info == nullptr) return -1;
  *channels = info->channels;
  *rate = info->rate;
  return 0;
}

static void SoundConvert_VorbisFileComments(void *file, char ***comments, int *count) {
  const vorbis_comment *c = ov_comment(SoundConvert_VorbisFile(file), -1);
  *comments = c != nullptr ? c->user_comments : nullptr;
  *count = c != nullptr ? c->comments : 0;
}

static long SoundConvert_VorbisFileRead(void *file, uint8_t *destination, int bytes, int wordBytes) {
  int stream = 0;
  return ov_read(SoundConvert_VorbisFile(file), reinterpret_cast<char *>(destination), bytes, 0, wordBytes,
                 wordBytes == 1 ? 0 : 1, &stream);
}

static int SoundConvert_VorbisFilePcmSeek(void *file, int64_t sample) { return ov_pcm_seek(SoundConvert_VorbisFile(file), sample); }
static int64_t SoundConvert_VorbisFilePcmTotal(void *file) { return ov_pcm_total(SoundConvert_VorbisFile(file), -1); }
static void SoundConvert_VorbisFileClear(void *file) { ov_clear(SoundConvert_VorbisFile(file)); }

// 1 when the stream starts with an Ogg page carrying the given head ("\x01vorbis", "OpusHead"); the
// stream goes back to its start.
static bool SoundConvert_OggHasHead(SOUND_CONVERT_DATA *decoder, const char *head, size_t length) {
  uint8_t bytes[OGG_HEAD_PEEK];
  const DATA_STREAM &s = decoder->Stream;
  s.functions.Seek(s.stream, 0, FILE_SEEK_SET);
  const uint64_t got = s.functions.Read(bytes, 1, sizeof(bytes), s.stream);
  s.functions.Seek(s.stream, 0, FILE_SEEK_SET);
  if (got < 4 || std::memcmp(bytes, "OggS", 4) != 0) return false;
  for (uint64_t at = 27; at + length <= got; ++at) {
    if (std::memcmp(bytes + at, head, length) == 0) return true;
  }
  return false;
}

// The comment's number after its key, or no match.
static bool SoundConvert_OggLoopComment(const char *comment, const char *key, int64_t *value) {
  const size_t length = std::strlen(key);
  if (std::strncmp(comment, key, length) != 0) return false;
  *value = Char_StrToInt64(TEXT_ENCODING_ASCII, comment + length);
  return true;
}

static void SoundConvert_OggReadLoop(SOUND_CONVERT_OGG_STATE *state) {
  char **comments = nullptr;
  int count = 0;
  state->Ops->Comments(state->Reader, &comments, &count);
  int64_t start = -1, length = -1;
  for (int i = 0; comments != nullptr && i < count; ++i) {
    const char *comment = comments[i];
    if (comment == nullptr) continue;
    if (!SoundConvert_OggLoopComment(comment, OGG_LOOPSTART, &start)) SoundConvert_OggLoopComment(comment, OGG_LOOPLENGTH, &length);
  }
  state->LoopStart = -1;
  state->LoopEnd = -1;
  if (start >= 0) {
    int64_t end = 0;
    // A length that would carry the end past 63 bits is taken as no length.
    if (length > 0 && !__builtin_add_overflow(start, length, &end)) {
      state->LoopEnd = end;
    } else {
      state->LoopEnd = state->Ops->PcmTotal(state->Reader);
    }
    state->LoopStart = start;
  } else if (length > 0) {
    state->LoopStart = 0;
    state->LoopEnd = length;
  }
}

// One ov_read into the destination; holes are skipped and never counted. 0 at the end.
static int64_t SoundConvert_OggDecode(SOUND_CONVERT_DATA *decoder, uint8_t *destination, int64_t bytes) {
  SOUND_CONVERT_OGG_STATE *state = SoundConvert_State<SOUND_CONVERT_OGG_STATE>(decoder);
  const int length = int(bytes > (int64_t(1) << 30) ? (int64_t(1) << 30) : bytes);
  for (int holes = 0; holes < OGG_HOLES_MAX; ++holes) {
    const long n = state->Ops->Read(state->Reader, destination, length, state->BytesPerSample);
    if (n >= 0) return n;
  }
  return 0;
}

static int SoundConvert_SetupOgg(SOUND_CONVERT_DATA *decoder) {
  SOUND_CONVERT_OGG_STATE *state = SoundConvert_State<SOUND_CONVERT_OGG_STATE>(decoder);
  std::memset(state, 0, sizeof(*state));
  // Only 8-bit unsigned and 16-bit signed words are produced; anything else reads as 16-bit.
  state->BytesPerSample = decoder->VorbisBytesPerSample == 1 ? 1 : 2;
  state->Ops = decoder->AltVorbisReader != 0 ? &SoundConvert_TremorReader : &SoundConvert_VorbisFileReader;
  const int opened = state->Ops->Open(state->Reader, &decoder->Stream);
  if (opened != 0) {
    if (SoundConvert_OggHasHead(decoder, "\x01vorbis", 7))
      SoundConvert_NoteRefusal(decoder, SOUND_CONVERT_METHOD_OGG, L"%ls error %d", state->Ops->Name, opened);
    return -1;
  }
  state->Open = 1;
  int channels = 0;
  long rate = 0;
  const int64_t total = state->Ops->PcmTotal(state->Reader);
  if (state->Ops->Info(state->Reader, &channels, &rate) != 0 || channels < 1 || channels > 255 || rate < 1 || total < 0) {
    state->Ops->Clear(state->Reader);
    state->Open = 0;
    SoundConvert_NoteRefusal(decoder, SOUND_CONVERT_METHOD_OGG, L"%ls finds no channels, rate or length", state->Ops->Name);
    return -1;
  }
  SoundConvert_OggReadLoop(state);

  SOUND_WAVE_FORMAT &format = decoder->OutputFormat;
  format.FormatTag = WAVE_FORMAT_TAG_PCM;
  format.Channels = uint16_t(channels);
  format.SamplesPerSec = uint32_t(rate);
  format.BitsPerSample = uint16_t(state->BytesPerSample * 8);
  format.BlockAlign = uint16_t(channels * state->BytesPerSample);
  format.AvgBytesPerSec = uint32_t(format.BlockAlign * uint64_t(rate));
  format.ExtraSize = 0;
  decoder->OutputBlockSize = OGG_OUTPUT_BLOCK;
  decoder->DataStart = 0;
  decoder->DataSize = total * format.BlockAlign;
  decoder->Method = SOUND_CONVERT_METHOD_OGG;
  return 0;
}

static int SoundConvert_ConvertOgg(SOUND_CONVERT_DATA *decoder) {
  const int64_t n = SoundConvert_OggDecode(decoder, decoder->OutputBlock, decoder->OutputBlockSize);
  if (n <= 0) return -1;
  decoder->BytesInBlock = n;
  return 0;
}

static int64_t SoundConvert_ConvertIntoOgg(SOUND_CONVERT_DATA *decoder, uint8_t *destination, int64_t bytes) {
  return SoundConvert_OggDecode(decoder, destination, bytes);
}

static int SoundConvert_SeekSampleOgg(SOUND_CONVERT_DATA *decoder, int64_t sample) {
  SOUND_CONVERT_OGG_STATE *state = SoundConvert_State<SOUND_CONVERT_OGG_STATE>(decoder);
  state->Ops->PcmSeek(state->Reader, sample);
  decoder->BytesInBlock = 0;
  decoder->BlockOffset = 0;
  decoder->Position = sample * decoder->OutputFormat.BlockAlign;
  return 0;
}

static int64_t SoundConvert_GetDecodedSizeOgg(SOUND_CONVERT_DATA *decoder) {
  SOUND_CONVERT_OGG_STATE *state = SoundConvert_State<SOUND_CONVERT_OGG_STATE>(decoder);
  return state->Ops->PcmTotal(state->Reader) * decoder->OutputFormat.BlockAlign;
}

static int SoundConvert_GetLoopAreaOgg(SOUND_CONVERT_DATA *decoder, int64_t *start, int64_t *end) {
  const SOUND_CONVERT_OGG_STATE *state = SoundConvert_State<SOUND_CONVERT_OGG_STATE>(decoder);
  if (state->LoopStart < 0 || state->LoopEnd < 0) return -1;
  *start = state->LoopStart;
  *end = state->LoopEnd;
  return 0;
}

static int SoundConvert_CloseOgg(SOUND_CONVERT_DATA *decoder) {
  SOUND_CONVERT_OGG_STATE *state = SoundConvert_State<SOUND_CONVERT_OGG_STATE>(decoder);
  if (state->Open) {
    state->Ops->Clear(state->Reader);
    state->Open = 0;
  }
  return 0;
}

// One op_read of at most `values` 16-bit values into the destination; holes are skipped and never
// counted, so that one lost page does not end the rest of the sound. Bytes decoded, 0 at the end.
static int64_t SoundConvert_OpusReadValues(SOUND_CONVERT_DATA *decoder, uint8_t *destination, int64_t values) {
  SOUND_CONVERT_OPUS_STATE *state = SoundConvert_State<SOUND_CONVERT_OPUS_STATE>(decoder);
  if (values <= 0) return 0;
  for (int holes = 0; holes < OGG_HOLES_MAX; ++holes) {
    const int samples = op_read(state->Reader, reinterpret_cast<opus_int16 *>(destination), int(values), nullptr);
    if (samples >= 0) return int64_t(samples) * state->FrameBytes;
    if (samples != OP_HOLE) return 0;
  }
  return 0;
}

// Straight into the caller's memory: as many whole frames as fit.
static int64_t SoundConvert_OpusDecode(SOUND_CONVERT_DATA *decoder, uint8_t *destination, int64_t bytes) {
  const int64_t frameBytes = SoundConvert_State<SOUND_CONVERT_OPUS_STATE>(decoder)->FrameBytes;
  const int64_t limited = bytes > (int64_t(1) << 30) ? (int64_t(1) << 30) : bytes;
  return SoundConvert_OpusReadValues(decoder, destination, limited / frameBytes * (frameBytes / 2));
}

static int SoundConvert_SetupOpus(SOUND_CONVERT_DATA *decoder) {
  SOUND_CONVERT_OPUS_STATE *state = SoundConvert_State<SOUND_CONVERT_OPUS_STATE>(decoder);
  std::memset(state, 0, sizeof(*state));
  const OpusFileCallbacks callbacks = {SoundConvert_OpusRead, SoundConvert_OggSeek, SoundConvert_OpusTell, SoundConvert_OggClose};
  int error = 0;
  state->Reader = op_open_callbacks(&decoder->Stream, &callbacks, nullptr, 0, &error);
  if (state->Reader == nullptr) {
    if (SoundConvert_OggHasHead(decoder, "OpusHead", 8))
      SoundConvert_NoteRefusal(decoder, SOUND_CONVERT_METHOD_OPUS, L"opusfile error %d", error);
    return -1;
  }
  state->Open = 1;
  const OpusHead *head = op_head(state->Reader, -1);
  const int64_t total = op_pcm_total(state->Reader, -1);
  if (head == nullptr || head->channel_count < 1 || total < 0) {
    op_free(state->Reader);
    std::memset(state, 0, sizeof(*state));
    SoundConvert_NoteRefusal(decoder, SOUND_CONVERT_METHOD_OPUS, L"opusfile finds no channels or length");
    return -1;
  }
  state->FrameBytes = int64_t(head->channel_count) * 2;

  SOUND_WAVE_FORMAT &format = decoder->OutputFormat;
  format.FormatTag = WAVE_FORMAT_TAG_PCM;
  format.Channels = uint16_t(head->channel_count);
  format.SamplesPerSec = OPUS_RATE;
  format.BitsPerSample = 16;
  format.BlockAlign = uint16_t(state->FrameBytes);
  format.AvgBytesPerSec = uint32_t(state->FrameBytes * OPUS_RATE);
  format.ExtraSize = 0;
  decoder->OutputBlockSize = OGG_OUTPUT_BLOCK;
  decoder->DataStart = 0;
  decoder->DataSize = total * state->FrameBytes;
  decoder->Method = SOUND_CONVERT_METHOD_OPUS;
  return 0;
}

// One block step asks for block / frame bytes values (a stereo step half fills the block), but never
// for less than one frame: with over 45 channels that count would hold no frame and end the sound.
static int SoundConvert_ConvertOpus(SOUND_CONVERT_DATA *decoder) {
  const int64_t frameBytes = SoundConvert_State<SOUND_CONVERT_OPUS_STATE>(decoder)->FrameBytes;
  const int64_t values = std::max(decoder->OutputBlockSize / frameBytes, frameBytes / 2);
  const int64_t n = SoundConvert_OpusReadValues(decoder, decoder->OutputBlock, values);
  if (n <= 0) return -1;
  decoder->BytesInBlock = n;
  return 0;
}

static int SoundConvert_SeekSampleOpus(SOUND_CONVERT_DATA *decoder, int64_t sample) {
  op_pcm_seek(SoundConvert_State<SOUND_CONVERT_OPUS_STATE>(decoder)->Reader, sample);
  decoder->BytesInBlock = 0;
  decoder->BlockOffset = 0;
  decoder->Position = sample * decoder->OutputFormat.BlockAlign;
  return 0;
}

static int64_t SoundConvert_GetDecodedSizeOpus(SOUND_CONVERT_DATA *decoder) {
  SOUND_CONVERT_OPUS_STATE *state = SoundConvert_State<SOUND_CONVERT_OPUS_STATE>(decoder);
  return op_pcm_total(state->Reader, -1) * state->FrameBytes;
}

static int SoundConvert_NoOpusLoopArea(SOUND_CONVERT_DATA *, int64_t *, int64_t *) { return -1; }

static int SoundConvert_CloseOpus(SOUND_CONVERT_DATA *decoder) {
  SOUND_CONVERT_OPUS_STATE *state = SoundConvert_State<SOUND_CONVERT_OPUS_STATE>(decoder);
  if (state->Open) {
    op_free(state->Reader);
    state->Reader = nullptr;
    state->Open = 0;
  }
  return 0;
}

// ---- Public functions ----------------------------------------------------------------------------

const SOUND_VORBIS_READER SoundConvert_VorbisFileReader = {
    u"vorbisfile",                  SoundConvert_VorbisFileOpen,    SoundConvert_VorbisFileInfo,
    SoundConvert_VorbisFileComments, SoundConvert_VorbisFileRead,   SoundConvert_VorbisFilePcmSeek,
    SoundConvert_VorbisFilePcmTotal, SoundConvert_VorbisFileClear,
};

const SOUND_CONVERT_METHOD_OPS SoundConvert_OggMethod = {
    SoundConvert_SetupOgg,         SoundConvert_ConvertOgg,    SoundConvert_SeekSampleOgg, SoundConvert_GetDecodedSizeOgg,
    SoundConvert_GetLoopAreaOgg,   SoundConvert_CloseOgg,      SoundConvert_ConvertIntoOgg,
};

const SOUND_CONVERT_METHOD_OPS SoundConvert_OpusMethod = {
    SoundConvert_SetupOpus,        SoundConvert_ConvertOpus,   SoundConvert_SeekSampleOpus, SoundConvert_GetDecodedSizeOpus,
    SoundConvert_NoOpusLoopArea,   SoundConvert_CloseOpus,     SoundConvert_OpusDecode,
};
