// Platform part of the sound decoder: method 3, compressed WAVE files and MPEG audio converted to PCM
// by the Audio Compression Manager (loaded by name at start-up, with its own entry-point table). The
// whole compressed data is held in memory; a main conversion stream feeds reads and a skip stream
// decodes ahead, a little on every read, towards the seek hint so that a loop back to it continues
// from there instead of decoding from the start. After those, the set-up tries MP3 through a DirectShow
// graph (QnUseCLibDShowMP3) and then Media Foundation (QnSoundConvertWinMF). Every call into the
// compression manager is made on the decoder's worker (QnSoundWinWorker) and given up when it does not
// answer: the streams and every buffer they touch live in the worker's job, released by the worker
// then. Calls msacm32, the worker and the heap; owns the entry-point table.

#include <windows.h>
#include <mmsystem.h>
#include <mmreg.h>
#include <msacm.h>

#include <algorithm>
#include <cstring>

#include "QnLog.h"
#include "QnMemory.h"
#include "QnSoundConvert.h"
#include "QnSoundWinWorker.h"

// ---- Constants -----------------------------------------------------------------------------------

static constexpr uint32_t ACM_ID_RIFF = 0x46464952;  // "RIFF"
static constexpr uint32_t ACM_ID_WAVE = 0x45564157;  // "WAVE"
static constexpr uint32_t ACM_ID_BEXT = 0x74786562;  // "bext"
static constexpr uint32_t ACM_ID_FMT = 0x20746D66;   // "fmt "
static constexpr uint32_t ACM_ID_DATA = 0x61746164;  // "data"

static constexpr int64_t ACM_FEED_BYTES = 2048;       // source bytes per conversion
static constexpr int64_t ACM_SKIP_MARGIN = 10240;     // the skip stream stops this far before the hint
static constexpr uint32_t ACM_FORMAT_MIN = 18;
// A format block beyond this is no audio format anyone writes; refusing it keeps a damaged size
// from asking for gigabytes.
static constexpr uint32_t ACM_FORMAT_MAX = 1 << 16;
static constexpr uint32_t ACM_MP3_FORMAT_DEFAULT = 32;
static constexpr uint16_t ACM_MP3_CODEC_DELAY = 700;
static constexpr int ACM_ID3_HEADER = 10;
static constexpr int ACM_ID3V1_SIZE = 128;
// The compressed data lives in one block with a 32-bit size.
static constexpr int64_t ACM_SOURCE_MAX = 0x7FFFFFFF;

// MPEG audio tables: bit rates in kbit/s by [MPEG-1 / MPEG-2 and 2.5][layer I, II, III][index].
static constexpr int ACM_MPEG_BITRATES[2][3][15] = {
    {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
     {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
     {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}},
    {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}}};
// Sample rates by [MPEG-1, MPEG-2, MPEG-2.5][index].
static constexpr int ACM_MPEG_RATES[3][3] = {{44100, 48000, 32000}, {22050, 24000, 16000}, {11025, 12000, 8000}};

// ---- Records -------------------------------------------------------------------------------------

struct SOUND_CONVERT_ACM_FUNCTIONS {
  HMODULE Library;
  decltype(&acmFormatSuggest) FormatSuggest;
  decltype(&acmStreamOpen) StreamOpen;
  decltype(&acmStreamClose) StreamClose;
  decltype(&acmMetrics) Metrics;
  decltype(&acmStreamPrepareHeader) StreamPrepareHeader;
  decltype(&acmStreamConvert) StreamConvert;
  decltype(&acmStreamUnprepareHeader) StreamUnprepareHeader;
  decltype(&acmStreamSize) StreamSize;
};

// The method's fields, on the worker heap (the compression manager's streams write into its buffers).
struct SOUND_CONVERT_ACM_STATE {
  WAVEFORMATEX *SourceFormat;
  HACMSTREAM MainStream;
  HACMSTREAM SkipStream;
  uint8_t *SourceData;
  int64_t SourceSize;
  int64_t SourcePosition;
  int64_t TotalSamples;       // MP3: counted over the frames; WAVE: -1
  int64_t SkipSourcePosition;
  int64_t SkipPosition;
  uint8_t *WorkBuffer;        // the skip stream's output, thrown away
  uint8_t *OutBuffer;         // the main stream's output, copied to the decoder's block
  int64_t FeedBytes;          // source bytes per conversion: at least one source block
  WAVEFORMATEX Output;        // the PCM format the manager suggested
  // One call's arguments and results.
  int32_t Which;              // 0 the main stream, 1 the skip stream
  uint8_t *Source;
  int64_t SourceBytes;
  uint8_t *Destination;
  int64_t DestinationBytes;
  int64_t SourceUsed;
  int64_t DestinationUsed;
  DWORD SizeIn;
  DWORD SizeOut;
  DWORD SizeFlags;
};

// What the decoder's method state holds.
struct SOUND_CONVERT_ACM_SLOT {
  SOUND_CONVERT_ACM_STATE *Job;
  SOUND_WIN_WORKER *Worker;
};

static SOUND_CONVERT_ACM_FUNCTIONS g_SoundConvertAcm;

// ---- Internal functions --------------------------------------------------------------------------

static int64_t SoundConvertWin_StreamRead(SOUND_CONVERT_DATA *decoder, void *buffer, int64_t bytes) {
  return int64_t(decoder->Stream.functions.Read(buffer, 1, uint64_t(bytes), decoder->Stream.stream));
}

static void SoundConvertWin_StreamSeek(SOUND_CONVERT_DATA *decoder, int64_t position) {
  decoder->Stream.functions.Seek(decoder->Stream.stream, position, FILE_SEEK_SET);
}

static int64_t SoundConvertWin_StreamTell(SOUND_CONVERT_DATA *decoder) {
  return decoder->Stream.functions.Tell(decoder->Stream.stream);
}

static int64_t SoundConvertWin_StreamLength(SOUND_CONVERT_DATA *decoder) {
  const int64_t at = SoundConvertWin_StreamTell(decoder);
  decoder->Stream.functions.Seek(decoder->Stream.stream, 0, FILE_SEEK_END);
  const int64_t end = SoundConvertWin_StreamTell(decoder);
  SoundConvertWin_StreamSeek(decoder, at);
  return end;
}

static bool SoundConvertWin_ReadU32(SOUND_CONVERT_DATA *decoder, uint32_t *value) {
  uint8_t b[4];
  if (SoundConvertWin_StreamRead(decoder, b, 4) != 4) return false;
  *value = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
  return true;
}

static SOUND_CONVERT_ACM_STATE *SoundConvertWin_Acm(SOUND_CONVERT_DATA *decoder) {
  return SoundConvert_State<SOUND_CONVERT_ACM_SLOT>(decoder)->Job;
}

static HACMSTREAM *SoundConvertWin_AcmStream(SOUND_CONVERT_ACM_STATE *job) {
  return job->Which == 0 ? &job->MainStream : &job->SkipStream;
}

static void SoundConvertWin_CloseStream(HACMSTREAM *stream) {
  if (*stream != nullptr) g_SoundConvertAcm.StreamClose(*stream, 0);
  *stream = nullptr;
}

// ---- Calls made on the decoder's worker -----------------------------------------------------------

static void SoundConvertWin_ReleaseAcm(void *context) {
  SOUND_CONVERT_ACM_STATE *job = static_cast<SOUND_CONVERT_ACM_STATE *>(context);
  SoundConvertWin_CloseStream(&job->MainStream);
  SoundConvertWin_CloseStream(&job->SkipStream);
  SoundWinWorker_Free(job->SourceFormat);
  SoundWinWorker_Free(job->WorkBuffer);
  SoundWinWorker_Free(job->OutBuffer);
  SoundWinWorker_Free(job->SourceData);
  SoundWinWorker_Free(job);
}

static int SoundConvertWin_SuggestCall(void *context) {
  SOUND_CONVERT_ACM_STATE *job = static_cast<SOUND_CONVERT_ACM_STATE *>(context);
  std::memset(&job->Output, 0, sizeof(job->Output));
  job->Output.wFormatTag = WAVE_FORMAT_PCM;
  return g_SoundConvertAcm.FormatSuggest(nullptr, job->SourceFormat, &job->Output, sizeof(job->Output),
                                         ACM_FORMATSUGGESTF_WFORMATTAG) == 0 ? 0 : -1;
}

// (Re)opens the stream the job names.
static int SoundConvertWin_OpenCall(void *context) {
  SOUND_CONVERT_ACM_STATE *job = static_cast<SOUND_CONVERT_ACM_STATE *>(context);
  HACMSTREAM *stream = SoundConvertWin_AcmStream(job);
  SoundConvertWin_CloseStream(stream);
  WAVEFORMATEX output = job->Output;
  if (g_SoundConvertAcm.StreamOpen(stream, nullptr, job->SourceFormat, &output, nullptr, 0, 0, ACM_STREAMOPENF_NONREALTIME) != 0) {
    *stream = nullptr;
    return -1;
  }
  return 0;
}

// One conversion on the stream the job names; the bytes used on both sides, or -1 when the header
// could not be prepared.
static int SoundConvertWin_ConvertCall(void *context) {
  SOUND_CONVERT_ACM_STATE *job = static_cast<SOUND_CONVERT_ACM_STATE *>(context);
  const HACMSTREAM stream = *SoundConvertWin_AcmStream(job);
  job->SourceUsed = job->DestinationUsed = 0;
  if (stream == nullptr) return -1;
  ACMSTREAMHEADER header;
  std::memset(&header, 0, sizeof(header));
  header.cbStruct = sizeof(header);
  header.pbSrc = job->Source;
  header.cbSrcLength = DWORD(job->SourceBytes);
  header.pbDst = job->Destination;
  header.cbDstLength = DWORD(job->DestinationBytes);
  if (g_SoundConvertAcm.StreamPrepareHeader(stream, &header, 0) != 0) return -1;
  g_SoundConvertAcm.StreamConvert(stream, &header, ACM_STREAMCONVERTF_BLOCKALIGN);
  // The codec's counts are bounded by what it was given.
  job->SourceUsed = std::min<int64_t>(header.cbSrcLengthUsed, job->SourceBytes);
  job->DestinationUsed = std::min<int64_t>(header.cbDstLengthUsed, job->DestinationBytes);
  g_SoundConvertAcm.StreamUnprepareHeader(stream, &header, 0);
  return 0;
}

static int SoundConvertWin_SizeCall(void *context) {
  SOUND_CONVERT_ACM_STATE *job = static_cast<SOUND_CONVERT_ACM_STATE *>(context);
  job->SizeOut = 0;
  if (job->MainStream == nullptr) return -1;
  return g_SoundConvertAcm.StreamSize(job->MainStream, job->SizeIn, &job->SizeOut, job->SizeFlags) == 0 ? 0 : -1;
}

static int SoundConvertWin_MetricsCall(void *context) {
  SOUND_CONVERT_ACM_STATE *job = static_cast<SOUND_CONVERT_ACM_STATE *>(context);
  g_SoundConvertAcm.Metrics(nullptr, ACM_METRIC_MAX_SIZE_FORMAT, &job->SizeOut);
  return 0;
}

// ---- The owner's side -------------------------------------------------------------------------------

// A new job and its worker for a set-up; -1 (nothing kept) when either cannot be made.
static int SoundConvertWin_BeginAcm(SOUND_CONVERT_DATA *decoder) {
  SOUND_CONVERT_ACM_SLOT *slot = SoundConvert_State<SOUND_CONVERT_ACM_SLOT>(decoder);
  std::memset(decoder->MethodState, 0, sizeof(decoder->MethodState));
  SOUND_CONVERT_ACM_STATE *job = static_cast<SOUND_CONVERT_ACM_STATE *>(SoundWinWorker_Alloc(sizeof(SOUND_CONVERT_ACM_STATE)));
  if (job == nullptr) return -1;
  slot->Worker = SoundWinWorker_Start(job, SoundConvertWin_ReleaseAcm);
  if (slot->Worker == nullptr) {
    SoundWinWorker_Free(job);
    return -1;
  }
  slot->Job = job;
  return 0;
}

// Releases the job on its worker (bounded like every call) and empties the slot.
static void SoundConvertWin_FreeAcm(SOUND_CONVERT_DATA *decoder) {
  SOUND_CONVERT_ACM_SLOT *slot = SoundConvert_State<SOUND_CONVERT_ACM_SLOT>(decoder);
  if (slot->Worker != nullptr) SoundWinWorker_Finish(slot->Worker);
  slot->Worker = nullptr;
  slot->Job = nullptr;
}

// A call of the decoder's worker: its result, or -1 when the call failed or was given up (the job is
// then the worker's).
static int SoundConvertWin_CallAcm(SOUND_CONVERT_DATA *decoder, SOUND_WIN_WORKER_CALL call) {
  SOUND_CONVERT_ACM_SLOT *slot = SoundConvert_State<SOUND_CONVERT_ACM_SLOT>(decoder);
  if (slot->Worker == nullptr) return -1;
  int result = -1;
  if (SoundWinWorker_Call(slot->Worker, call, &result) == 0) return result;
  slot->Worker = nullptr;
  slot->Job = nullptr;
  Log_AddUtf16(u"The Audio Compression Manager did not answer in time: the sound's decoding was given up\n");
  return -1;
}

static int SoundConvertWin_OpenStream(SOUND_CONVERT_DATA *decoder, int which) {
  SoundConvertWin_Acm(decoder)->Which = which;
  return SoundConvertWin_CallAcm(decoder, SoundConvertWin_OpenCall);
}

static int SoundConvertWin_ConvertOnce(SOUND_CONVERT_DATA *decoder, int which, int64_t sourceAt, int64_t sourceBytes,
                                       uint8_t *destination, int64_t destinationBytes, int64_t *sourceUsed,
                                       int64_t *destinationUsed) {
  SOUND_CONVERT_ACM_STATE *job = SoundConvertWin_Acm(decoder);
  job->Which = which;
  job->Source = job->SourceData + sourceAt;
  job->SourceBytes = sourceBytes;
  job->Destination = destination;
  job->DestinationBytes = destinationBytes;
  if (SoundConvertWin_CallAcm(decoder, SoundConvertWin_ConvertCall) < 0) return -1;
  *sourceUsed = job->SourceUsed;
  *destinationUsed = job->DestinationUsed;
  return 0;
}

// The part shared by both set-ups once the source format and the data's place are known: the PCM
// format the manager suggests, the data in memory, both streams and the work buffer.
static int SoundConvertWin_FinishAcmSetup(SOUND_CONVERT_DATA *decoder, int64_t blockSeconds3) {
  SOUND_CONVERT_ACM_STATE *state = SoundConvertWin_Acm(decoder);
  if (SoundConvertWin_CallAcm(decoder, SoundConvertWin_SuggestCall) < 0) return -1;
  WAVEFORMATEX &output = state->Output;
  if (output.wFormatTag != WAVE_FORMAT_PCM || output.nChannels == 0 || output.nBlockAlign == 0 || output.nAvgBytesPerSec == 0) return -1;
  output.cbSize = 0;
  std::memcpy(&decoder->OutputFormat, &output, sizeof(output));

  if (decoder->DataSize < 0 || decoder->DataSize > ACM_SOURCE_MAX) return -1;
  state->SourceSize = decoder->DataSize;
  state->SourceData = static_cast<uint8_t *>(SoundWinWorker_Alloc(size_t(state->SourceSize)));
  if (state->SourceData == nullptr) return -1;
  SoundConvertWin_StreamSeek(decoder, decoder->DataStart);
  if (SoundConvertWin_StreamRead(decoder, state->SourceData, state->SourceSize) != state->SourceSize) return -1;
  SoundConvertWin_StreamSeek(decoder, decoder->DataStart);
  state->SourcePosition = 0;
  // A conversion takes whole source blocks only: the feed is whole blocks, at least one (a block
  // larger than the usual feed would never convert, and some codecs refuse a part of one).
  const int64_t sourceBlock = std::max<int64_t>(state->SourceFormat->nBlockAlign, 1);
  state->FeedBytes = std::max<int64_t>(ACM_FEED_BYTES / sourceBlock, 1) * sourceBlock;
  if (SoundConvertWin_OpenStream(decoder, 0) < 0 || SoundConvertWin_OpenStream(decoder, 1) < 0) return -1;

  decoder->OutputBlockSize = int64_t(output.nAvgBytesPerSec) * blockSeconds3 / 3;
  decoder->OutputBlockSize -= decoder->OutputBlockSize % output.nBlockAlign;
  if (decoder->OutputBlockSize <= 0) return -1;
  // Nor may a feed make more than the output block holds (2048 bytes of GSM are over a second): a
  // codec refuses such a conversion whole.
  state->SizeIn = DWORD(decoder->OutputBlockSize);
  state->SizeFlags = ACM_STREAMSIZEF_DESTINATION;
  const int sized = SoundConvertWin_CallAcm(decoder, SoundConvertWin_SizeCall);
  if (SoundConvertWin_Acm(decoder) == nullptr) return -1;
  if (sized == 0 && int64_t(state->SizeOut) < state->FeedBytes) {
    state->FeedBytes = std::max<int64_t>(int64_t(state->SizeOut) / sourceBlock, 1) * sourceBlock;
  }
  state->WorkBuffer = static_cast<uint8_t *>(SoundWinWorker_Alloc(size_t(decoder->OutputBlockSize)));
  state->OutBuffer = static_cast<uint8_t *>(SoundWinWorker_Alloc(size_t(decoder->OutputBlockSize)));
  if (state->WorkBuffer == nullptr || state->OutBuffer == nullptr) return -1;
  decoder->Method = SOUND_CONVERT_METHOD_ACM;
  return 0;
}

static bool SoundConvertWin_AcmFormatIsWhole(const WAVEFORMATEX *format, uint32_t formatBytes);

static int SoundConvertWin_SetupACM(SOUND_CONVERT_DATA *decoder) {
  std::memset(decoder->MethodState, 0, sizeof(decoder->MethodState));
  const int64_t streamEnd = SoundConvertWin_StreamLength(decoder);
  uint32_t id = 0, size = 0;
  if (!SoundConvertWin_ReadU32(decoder, &id) || id != ACM_ID_RIFF || !SoundConvertWin_ReadU32(decoder, &size)) return -1;
  if (!SoundConvertWin_ReadU32(decoder, &id) || id != ACM_ID_WAVE) return -1;
  if (!SoundConvertWin_ReadU32(decoder, &id) || !SoundConvertWin_ReadU32(decoder, &size)) return -1;
  if (id == ACM_ID_BEXT) {
    // Like every chunk, an odd-sized one is followed by its pad byte.
    SoundConvertWin_StreamSeek(decoder, SoundConvertWin_StreamTell(decoder) + int64_t(size) + (size & 1));
    if (!SoundConvertWin_ReadU32(decoder, &id) || !SoundConvertWin_ReadU32(decoder, &size)) return -1;
  }
  if (id != ACM_ID_FMT || size > ACM_FORMAT_MAX || int64_t(size) > streamEnd - SoundConvertWin_StreamTell(decoder)) return -1;
  if (SoundConvertWin_BeginAcm(decoder) < 0) return -1;
  SOUND_CONVERT_ACM_STATE *state = SoundConvertWin_Acm(decoder);
  state->TotalSamples = -1;

  // The block holds the whole chunk and at least the 18-byte header; the codec reads 18 + the extra
  // size, which therefore may not run past the chunk.
  const uint32_t formatBytes = std::max(ACM_FORMAT_MIN, size);
  state->SourceFormat = static_cast<WAVEFORMATEX *>(SoundWinWorker_Alloc(formatBytes));
  if (state->SourceFormat == nullptr) return SoundConvertWin_FreeAcm(decoder), -1;
  if (SoundConvertWin_StreamRead(decoder, state->SourceFormat, size) != int64_t(size)) return SoundConvertWin_FreeAcm(decoder), -1;
  WAVEFORMATEX *format = state->SourceFormat;
  if (size < ACM_FORMAT_MIN) format->cbSize = 0;
  format->cbSize = uint16_t(std::min<uint32_t>(format->cbSize, formatBytes - ACM_FORMAT_MIN));
  if (format->wFormatTag == WAVE_FORMAT_PCM && size == 16) {
    if (format->nChannels == 0) return SoundConvertWin_FreeAcm(decoder), -1;
    format->wBitsPerSample = uint16_t(format->nBlockAlign / format->nChannels * 8);
    format->cbSize = 0;
  }
  if (format->nChannels == 0 || format->nSamplesPerSec == 0 || format->nBlockAlign == 0 ||
      !SoundConvertWin_AcmFormatIsWhole(format, formatBytes))
    return SoundConvertWin_FreeAcm(decoder), -1;
  // An odd-sized "fmt " chunk is followed by its pad byte too: the next header starts after it.
  SoundConvertWin_StreamSeek(decoder, SoundConvertWin_StreamTell(decoder) + (size & 1));

  for (;;) {
    if (!SoundConvertWin_ReadU32(decoder, &id) || !SoundConvertWin_ReadU32(decoder, &size)) return SoundConvertWin_FreeAcm(decoder), -1;
    if (id == ACM_ID_DATA) break;
    const int64_t next = SoundConvertWin_StreamTell(decoder) + int64_t(size) + (size & 1);
    if (next >= streamEnd) return SoundConvertWin_FreeAcm(decoder), -1;
    SoundConvertWin_StreamSeek(decoder, next);
  }
  decoder->DataStart = SoundConvertWin_StreamTell(decoder);
  // A data chunk cut short by the end of the file holds what is there.
  decoder->DataSize = std::min<int64_t>(size, streamEnd - decoder->DataStart);
  if (SoundConvertWin_FinishAcmSetup(decoder, 3) < 0) return SoundConvertWin_FreeAcm(decoder), -1;
  return 0;
}

// A compressed WAVE format whose block fields agree with each other, for the codecs the system ships:
// their drivers divide by these fields unchecked (a damaged MS ADPCM header crashed the process).
// Formats of other codecs go to their drivers as they are.
static bool SoundConvertWin_AcmFormatIsWhole(const WAVEFORMATEX *format, uint32_t formatBytes) {
  const uint32_t channels = format->nChannels, align = format->nBlockAlign;
  const uint8_t *extra = reinterpret_cast<const uint8_t *>(format) + ACM_FORMAT_MIN;
  const uint32_t extraBytes = std::min<uint32_t>(format->cbSize, formatBytes - ACM_FORMAT_MIN);
  const auto u16 = [&](uint32_t at) { return at + 2 <= extraBytes ? uint32_t(extra[at] | extra[at + 1] << 8) : 0u; };
  switch (format->wFormatTag) {
    case WAVE_FORMAT_IMA_ADPCM:
      return channels >= 1 && channels <= 2 && format->wBitsPerSample == 4 && align > 4 * channels &&
             u16(0) == (align - 4 * channels) * 8 / (4 * channels) + 1;
    case WAVE_FORMAT_ADPCM: {
      const uint32_t coefficients = u16(2);
      return channels >= 1 && channels <= 2 && format->wBitsPerSample == 4 && align > 7 * channels &&
             u16(0) == (align - 7 * channels) * 8 / (4 * channels) + 2 && coefficients >= 7 &&
             extraBytes >= 4 + 4 * coefficients;
    }
    case WAVE_FORMAT_GSM610: return channels == 1 && align == 65 && u16(0) == 320;
    case WAVE_FORMAT_ALAW:
    case WAVE_FORMAT_MULAW: return format->wBitsPerSample == 8 && align == channels;
    default: return true;
  }
}

static int SoundConvertWin_FindFrame(SOUND_CONVERT_DATA *decoder, int64_t *position, MP3_FRAME_HEADER *header, bool *ended);

static int SoundConvertWin_SetupMP3(SOUND_CONVERT_DATA *decoder) {
  std::memset(decoder->MethodState, 0, sizeof(decoder->MethodState));
  int64_t totalSamples = 0;
  decoder->Stream.functions.Seek(decoder->Stream.stream, 0, FILE_SEEK_END);
  const int64_t fileSize = SoundConvertWin_StreamTell(decoder);
  SoundConvertWin_StreamSeek(decoder, 0);

  int64_t start = 0;
  uint8_t id3[ACM_ID3_HEADER];
  if (SoundConvertWin_StreamRead(decoder, id3, ACM_ID3_HEADER) == ACM_ID3_HEADER && std::memcmp(id3, "ID3", 3) == 0) {
    start = (int64_t(id3[6]) << 21) + (int64_t(id3[7]) << 14) + (int64_t(id3[8]) << 7) + int64_t(id3[9]) + ACM_ID3_HEADER;
    if (id3[3] == 4 && (id3[5] & 0x10) != 0) start += ACM_ID3_HEADER;
  }
  int64_t tagSize = 0;
  if (fileSize > ACM_ID3V1_SIZE) {
    uint8_t tag[3];
    SoundConvertWin_StreamSeek(decoder, fileSize - ACM_ID3V1_SIZE);
    if (SoundConvertWin_StreamRead(decoder, tag, 3) == 3 && std::memcmp(tag, "TAG", 3) == 0) tagSize = ACM_ID3V1_SIZE;
  }
  int64_t audioEnd = fileSize - tagSize;
  if (start >= audioEnd) return -1;

  int64_t firstPosition = -1;
  MP3_FRAME_HEADER first = {};
  int highestRate = 0;
  for (int pass = 0; pass < 2; ++pass) {
    totalSamples = 0;
    firstPosition = -1;
    SoundConvertWin_StreamSeek(decoder, start);
    bool ended = false;
    for (;;) {
      int64_t at = 0;
      MP3_FRAME_HEADER header;
      const int found = SoundConvertWin_FindFrame(decoder, &at, &header, &ended);
      if (ended) break;
      if (found < 0 || header.FrameLength == 0) return -1;
      if (pass == 0) {
        if (firstPosition < 0) {
          firstPosition = at;
          first = header;
        }
        highestRate = std::max(highestRate, header.SampleRate);
      } else if (firstPosition < 0) {
        if (header.SampleRate == highestRate) {
          firstPosition = at;
          first = header;
        }
      } else if (header.Channels != first.Channels || header.SampleRate != first.SampleRate) {
        return -1;
      }
      totalSamples += header.SamplesPerFrame;
      const int64_t frameEnd = at + header.FrameLength;
      if (frameEnd >= audioEnd) {
        audioEnd = std::min(frameEnd, fileSize - tagSize);
        break;
      }
      SoundConvertWin_StreamSeek(decoder, frameEnd);
    }
    if (ended && pass == 0) break;
  }
  if (firstPosition < 0) return -1;
  uint8_t bytes[4];
  SoundConvertWin_StreamSeek(decoder, firstPosition);
  if (SoundConvertWin_StreamRead(decoder, bytes, 4) != 4 || SoundConvertWin_ParseMP3FrameHeader(bytes, &first) != 0) return -1;

  if (SoundConvertWin_BeginAcm(decoder) < 0) return -1;
  SOUND_CONVERT_ACM_STATE *state = SoundConvertWin_Acm(decoder);
  state->TotalSamples = totalSamples;
  state->SizeOut = ACM_MP3_FORMAT_DEFAULT;
  if (SoundConvertWin_CallAcm(decoder, SoundConvertWin_MetricsCall) < 0) return SoundConvertWin_FreeAcm(decoder), -1;
  const DWORD formatBytes = std::clamp<DWORD>(state->SizeOut, sizeof(MPEGLAYER3WAVEFORMAT), ACM_FORMAT_MAX);
  MPEGLAYER3WAVEFORMAT *format = static_cast<MPEGLAYER3WAVEFORMAT *>(SoundWinWorker_Alloc(formatBytes));
  if (format == nullptr) return SoundConvertWin_FreeAcm(decoder), -1;
  state->SourceFormat = &format->wfx;
  format->wfx.wFormatTag = WAVE_FORMAT_MPEGLAYER3;
  format->wfx.nChannels = uint16_t(first.Channels);
  format->wfx.nSamplesPerSec = DWORD(first.SampleRate);
  format->wfx.nAvgBytesPerSec = DWORD(first.BitRate * 1000 / 8);
  format->wfx.nBlockAlign = 1;
  format->wfx.wBitsPerSample = 0;
  format->wfx.cbSize = MPEGLAYER3_WFX_EXTRA_BYTES;
  format->wID = MPEGLAYER3_ID_MPEG;
  format->fdwFlags = DWORD(first.Padding);
  format->nBlockSize = uint16_t(first.FrameLength);
  format->nFramesPerBlock = 1;
  format->nCodecDelay = ACM_MP3_CODEC_DELAY;

  decoder->DataStart = firstPosition;
  decoder->DataSize = audioEnd - firstPosition;
  if (SoundConvertWin_FinishAcmSetup(decoder, 4) < 0) return SoundConvertWin_FreeAcm(decoder), -1;
  return 0;
}

// The next frame header from the stream's position on: 0 with its position, -1 for a header that does
// not parse; ended when the data ran out first.
static int SoundConvertWin_FindFrame(SOUND_CONVERT_DATA *decoder, int64_t *position, MP3_FRAME_HEADER *header, bool *ended) {
  uint8_t bytes[4];
  for (;;) {
    if (SoundConvertWin_StreamRead(decoder, bytes, 1) != 1) {
      *ended = true;
      return -1;
    }
    if (bytes[0] != 0xFF) continue;
    if (SoundConvertWin_StreamRead(decoder, bytes + 1, 1) != 1) {
      *ended = true;
      return -1;
    }
    if (bytes[1] < 0xE0) continue;
    if (SoundConvertWin_StreamRead(decoder, bytes + 2, 2) != 2) {
      *ended = true;
      return -1;
    }
    *position = SoundConvertWin_StreamTell(decoder) - 4;
    return SoundConvertWin_ParseMP3FrameHeader(bytes, header) == 0 ? 0 : -1;
  }
}

static int SoundConvertWin_ConvertACM(SOUND_CONVERT_DATA *decoder) {
  SOUND_CONVERT_ACM_STATE *state = SoundConvertWin_Acm(decoder);
  if (state == nullptr) return -1;
  const int64_t hint = decoder->SeekHint;
  if (hint != state->SkipPosition) {
    if (state->SkipPosition > hint) {
      if (SoundConvertWin_OpenStream(decoder, 1) < 0) return -1;
      state->SkipPosition = 0;
      state->SkipSourcePosition = 0;
    }
    if (hint - ACM_SKIP_MARGIN > state->SkipPosition && state->SkipSourcePosition < state->SourceSize) {
      int64_t used = 0, made = 0;
      const int64_t feed = std::min(state->SourceSize - state->SkipSourcePosition, state->FeedBytes);
      const int64_t room = std::min(decoder->OutputBlockSize, hint - state->SkipPosition);
      if (SoundConvertWin_ConvertOnce(decoder, 1, state->SkipSourcePosition, feed, state->WorkBuffer, room, &used, &made) < 0) {
        return -1;
      }
      state->SkipPosition += made;
      state->SkipSourcePosition += used;
    }
  }
  if (state->SourcePosition >= state->SourceSize) return -1;
  int64_t used = 0, made = 0;
  const int64_t feed = std::min(state->SourceSize - state->SourcePosition, state->FeedBytes);
  if (SoundConvertWin_ConvertOnce(decoder, 0, state->SourcePosition, feed, state->OutBuffer, decoder->OutputBlockSize, &used,
                                  &made) < 0) {
    return -1;
  }
  std::memcpy(decoder->OutputBlock, state->OutBuffer, size_t(made));
  decoder->BytesInBlock = made;
  state->SourcePosition += used;
  if (made == 0) {
    decoder->BytesInBlock = 0;
    state->SourcePosition = state->SourceSize;
    return -1;
  }
  return 0;
}

static void SoundConvertWin_MoveInBlock(SOUND_CONVERT_DATA *decoder, int64_t target) {
  const int64_t step = target - decoder->Position;
  decoder->BytesInBlock -= step;
  decoder->BlockOffset += step;
  decoder->Position = target;
}

static int SoundConvertWin_SeekSampleACM(SOUND_CONVERT_DATA *decoder, int64_t sample) {
  SOUND_CONVERT_ACM_STATE *state = SoundConvertWin_Acm(decoder);
  const int64_t target = sample * decoder->OutputFormat.BlockAlign;
  if (target >= decoder->Position && target <= decoder->Position + decoder->BytesInBlock) {
    SoundConvertWin_MoveInBlock(decoder, target);
    return 0;
  }
  if (target < decoder->Position && state == nullptr) {
    decoder->BytesInBlock = 0;
    decoder->Ended = 1;
    decoder->Position = target;
    return 0;
  }
  if (target < decoder->Position) {
    if (target >= state->SkipPosition) {
      std::swap(state->MainStream, state->SkipStream);
      state->SourcePosition = state->SkipSourcePosition;
      decoder->Position = state->SkipPosition;
      decoder->BytesInBlock = 0;
      decoder->BlockOffset = 0;
      state->SkipPosition = 0;
      state->SkipSourcePosition = 0;
      if (SoundConvertWin_OpenStream(decoder, 1) < 0 && (state = SoundConvertWin_Acm(decoder)) != nullptr)
        state->SkipPosition = INT64_MAX;
    } else {
      if (SoundConvertWin_OpenStream(decoder, 0) < 0) {
        if ((state = SoundConvertWin_Acm(decoder)) != nullptr) state->SourcePosition = state->SourceSize;
      } else {
        state->SourcePosition = 0;
      }
      SoundConvertWin_StreamSeek(decoder, decoder->DataStart);
      decoder->BytesInBlock = 0;
      decoder->BlockOffset = 0;
      decoder->Position = 0;
    }
  }
  while (decoder->Position + decoder->BytesInBlock < target) {
    decoder->Position += decoder->BytesInBlock;
    decoder->BytesInBlock = 0;
    decoder->BlockOffset = 0;
    if (SoundConvertWin_ConvertACM(decoder) < 0) {
      decoder->BytesInBlock = 0;
      decoder->Ended = 1;
      return 0;
    }
  }
  SoundConvertWin_MoveInBlock(decoder, target);
  return 0;
}

static int64_t SoundConvertWin_GetDecodedSizeACM(SOUND_CONVERT_DATA *decoder) {
  SOUND_CONVERT_ACM_STATE *state = SoundConvertWin_Acm(decoder);
  if (state == nullptr) return -1;
  if (state->TotalSamples != -1) return state->TotalSamples * decoder->OutputFormat.BlockAlign;
  if (state->SourceSize == 0) return 0;  // an empty data chunk: the manager is not asked about nothing
  state->SizeIn = DWORD(state->SourceSize);
  state->SizeFlags = ACM_STREAMSIZEF_SOURCE;
  if (SoundConvertWin_CallAcm(decoder, SoundConvertWin_SizeCall) < 0) return -1;
  return int64_t(SoundConvertWin_Acm(decoder)->SizeOut);
}

static int SoundConvertWin_CloseACM(SOUND_CONVERT_DATA *decoder) {
  SoundConvertWin_FreeAcm(decoder);
  return 0;
}

static void SoundConvertWin_Rewind(SOUND_CONVERT_DATA *decoder) { SoundConvertWin_StreamSeek(decoder, 0); }

// ---- Public functions ----------------------------------------------------------------------------

int SoundConvertWin_ParseMP3FrameHeader(const uint8_t *bytes, MP3_FRAME_HEADER *header) {
  if (bytes[0] != 0xFF || (bytes[1] & 0xE0) != 0xE0) return -2;
  const int versionBits = (bytes[1] >> 3) & 3;
  const int layerBits = (bytes[1] >> 1) & 3;
  const int bitRateIndex = bytes[2] >> 4;
  const int rateIndex = (bytes[2] >> 2) & 3;
  if (versionBits == 1 || layerBits == 0 || bitRateIndex == 15 || rateIndex == 3) return -1;
  MP3_FRAME_HEADER h = {};
  h.Version = versionBits == 3 ? 0 : versionBits == 2 ? 1 : 2;
  h.Layer = 3 - layerBits;
  h.BitRateIndex = bitRateIndex;
  h.SampleRateIndex = rateIndex;
  h.Padding = (bytes[2] >> 1) & 1;
  h.Channels = (bytes[3] >> 6) == 3 ? 1 : 2;
  h.SampleRate = ACM_MPEG_RATES[h.Version][rateIndex];
  h.BitRate = ACM_MPEG_BITRATES[h.Version == 0 ? 0 : 1][h.Layer][bitRateIndex];
  const int64_t bitsPerSecond = int64_t(h.BitRate) * 1000;
  if (h.Layer == 0) {
    h.SamplesPerFrame = 384;
    h.FrameLength = int((12 * bitsPerSecond / h.SampleRate + h.Padding) * 4);
  } else if (h.Layer == 1 || h.Version == 0) {
    h.SamplesPerFrame = 1152;
    h.FrameLength = int(144 * bitsPerSecond / h.SampleRate + h.Padding);
  } else {
    h.SamplesPerFrame = 576;
    h.FrameLength = int(72 * bitsPerSecond / h.SampleRate + h.Padding);
  }
  if (h.BitRate == 0) h.FrameLength = 0;
  *header = h;
  return 0;
}

int SoundConvert_Platform_Initialize(void) {
  SOUND_CONVERT_ACM_FUNCTIONS &f = g_SoundConvertAcm;
  if (f.Library != nullptr) return 0;
  // From the system folder only: a same-named DLL beside the program is never the one run.
  HMODULE library = LoadLibraryExW(L"msacm32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (library == nullptr) return -1;
  const auto load = [library](auto &entry, const char *name) {
    entry = reinterpret_cast<std::remove_reference_t<decltype(entry)>>(reinterpret_cast<void *>(GetProcAddress(library, name)));
    return entry != nullptr;
  };
  if (!load(f.FormatSuggest, "acmFormatSuggest") || !load(f.StreamOpen, "acmStreamOpen") || !load(f.StreamClose, "acmStreamClose") ||
      !load(f.Metrics, "acmMetrics") || !load(f.StreamPrepareHeader, "acmStreamPrepareHeader") ||
      !load(f.StreamConvert, "acmStreamConvert") || !load(f.StreamUnprepareHeader, "acmStreamUnprepareHeader") ||
      !load(f.StreamSize, "acmStreamSize")) {
    FreeLibrary(library);
    f = {};
    return -1;
  }
  f.Library = library;
  return 0;
}

int SoundConvert_Platform_Terminate(void) {
  // A call into the compression manager that was given up may still return into it: with any left,
  // the library stays loaded, and the process's exit is made to go past them.
  if (SoundWinWorker_WaitAbandoned(SOUND_WIN_WORKER_SHUTDOWN_WAIT_MS) > 0) {
    SoundWinWorker_ArmProcessExit();
    return 0;
  }
  if (g_SoundConvertAcm.Library != nullptr) FreeLibrary(g_SoundConvertAcm.Library);
  g_SoundConvertAcm = {};
  return 0;
}

int SoundConvert_Platform_Setup(SOUND_CONVERT_DATA *decoder, const DATA_STREAM *, int32_t disableFlags) {
  // Without the compression manager its two methods are skipped; the graph methods still try.
  const bool acm = g_SoundConvertAcm.Library != nullptr;
  if (acm && (disableFlags & SOUND_CONVERT_DISABLE_ACM) == 0) {
    if (SoundConvertWin_SetupACM(decoder) == 0) return 0;
    SoundConvertWin_Rewind(decoder);
  }
  if (acm && (disableFlags & SOUND_CONVERT_DISABLE_ACM_MP3) == 0) {
    if (SoundConvertWin_SetupMP3(decoder) == 0) return 0;
    SoundConvertWin_Rewind(decoder);
  }
  if ((disableFlags & SOUND_CONVERT_DISABLE_DSMP3) == 0) {
    if (SoundConvert_SetupDirectShowMP3(decoder) == 0) return 0;
    // The graph read the whole stream: Media Foundation, next, starts from the beginning too.
    SoundConvertWin_Rewind(decoder);
  }
  if ((disableFlags & SOUND_CONVERT_DISABLE_MF) == 0) {
    if (SoundConvertWin_SetupMF(decoder) == 0) return 0;
    SoundConvertWin_Rewind(decoder);
  }
  return -1;
}

int SoundConvert_Platform_Convert(SOUND_CONVERT_DATA *decoder) {
  switch (decoder->Method) {
    case SOUND_CONVERT_METHOD_ACM: return SoundConvertWin_ConvertACM(decoder);
    case SOUND_CONVERT_METHOD_MF: return SoundConvertWin_ConvertMF(decoder);
    default: return -1;
  }
}

int SoundConvert_Platform_SeekSample(SOUND_CONVERT_DATA *decoder, int64_t sample) {
  switch (decoder->Method) {
    case SOUND_CONVERT_METHOD_ACM: return SoundConvertWin_SeekSampleACM(decoder, sample);
    case SOUND_CONVERT_METHOD_MF: return SoundConvertWin_SeekSampleMF(decoder, sample);
    default: return -1;
  }
}

int64_t SoundConvert_Platform_GetDecodedSize(SOUND_CONVERT_DATA *decoder) {
  switch (decoder->Method) {
    case SOUND_CONVERT_METHOD_ACM: return SoundConvertWin_GetDecodedSizeACM(decoder);
    case SOUND_CONVERT_METHOD_MF: return SoundConvertWin_GetDecodedSizeMF(decoder);
    default: return 0;
  }
}

int SoundConvert_Platform_Close(SOUND_CONVERT_DATA *decoder) {
  switch (decoder->Method) {
    case SOUND_CONVERT_METHOD_ACM: return SoundConvertWin_CloseACM(decoder);
    case SOUND_CONVERT_METHOD_MF: return SoundConvertWin_CloseMF(decoder);
    default: return 0;
  }
}
