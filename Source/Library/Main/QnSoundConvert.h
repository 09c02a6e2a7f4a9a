// Quenra's sound decoder: turns an encoded sound read through a data stream into linear PCM, one
// block at a time. One decoder is one SOUND_CONVERT_DATA owned by its caller (a stream source or a
// loader); set-up tries the methods in a fixed order and every later call goes to the method that
// accepted the data. The portable methods live here (WAV and RF64 in QnSoundConvertWav, Ogg Vorbis
// and Opus in QnUseCLibOgg); the Windows ones in QnSoundConvertWin. The decoder
// writes no log lines: every failure is a return value.
#pragma once

#include <cstdint>

#include "QnFile.h"  // DATA_STREAM

// ---- Constants -----------------------------------------------------------------------------------

enum SOUND_CONVERT_METHOD : int {
  SOUND_CONVERT_METHOD_WAV = 0,
  SOUND_CONVERT_METHOD_OGG = 1,
  SOUND_CONVERT_METHOD_OPUS = 2,
  SOUND_CONVERT_METHOD_ACM = 3,
  SOUND_CONVERT_METHOD_DSMP3 = 4,
  SOUND_CONVERT_METHOD_MF = 5,
  SOUND_CONVERT_METHOD_COUNT = 6,
};

// Set-up's disable bits, one per method tried, in the order of the tries.
static constexpr int32_t SOUND_CONVERT_DISABLE_WAV = 0x01;
static constexpr int32_t SOUND_CONVERT_DISABLE_OGG = 0x02;
static constexpr int32_t SOUND_CONVERT_DISABLE_OPUS = 0x04;
static constexpr int32_t SOUND_CONVERT_DISABLE_ACM = 0x08;
static constexpr int32_t SOUND_CONVERT_DISABLE_ACM_MP3 = 0x10;
static constexpr int32_t SOUND_CONVERT_DISABLE_DSMP3 = 0x20;
static constexpr int32_t SOUND_CONVERT_DISABLE_MF = 0x40;

static constexpr int SOUND_CONVERT_METHOD_STATE_BYTES = 1024;
// A seek closer than this to the current position changes nothing.
static constexpr int64_t SOUND_CONVERT_SEEK_SLACK = 16;

static constexpr int SOUND_CONVERT_REFUSAL_UNITS = 96;
// Room for a set-up note (SoundConvert_DescribeSetup).
static constexpr int SOUND_CONVERT_NOTE_UNITS = 256;

static constexpr uint16_t WAVE_FORMAT_TAG_PCM = 1;
static constexpr uint16_t WAVE_FORMAT_TAG_IEEE_FLOAT = 3;
static constexpr uint16_t WAVE_FORMAT_TAG_EXTENSIBLE = 0xFFFE;

// ---- Records -------------------------------------------------------------------------------------

// The platform's 18-byte wave format, byte for byte (WAVEFORMATEX): what the decoders deliver and
// what sound handles carry.
#pragma pack(push, 1)
struct SOUND_WAVE_FORMAT {
  uint16_t FormatTag;
  uint16_t Channels;
  uint32_t SamplesPerSec;
  uint32_t AvgBytesPerSec;
  uint16_t BlockAlign;
  uint16_t BitsPerSample;
  uint16_t ExtraSize;
};
#pragma pack(pop)
static_assert(sizeof(SOUND_WAVE_FORMAT) == 18, "the wave format is the platform's 18 bytes");

struct SOUND_CONVERT_DATA {
  int32_t Initialized;
  int32_t Ended;             // a read found no more data; every seek clears it
  int32_t Method;            // SOUND_CONVERT_METHOD
  DATA_STREAM Stream;        // the caller's, copied; the caller closes it after the decoder
  int64_t DataStart;         // stream position of the first source byte
  int64_t DataSize;
  SOUND_WAVE_FORMAT OutputFormat;
  alignas(8) uint8_t MethodState[SOUND_CONVERT_METHOD_STATE_BYTES];
  uint8_t *OutputBlock;
  int64_t OutputBlockSize;
  int64_t BytesInBlock;      // decoded bytes of the block not yet handed out
  int64_t BlockOffset;
  int64_t Position;          // output bytes handed out since the start (after a seek: its target)
  int64_t SeekHint;
  int32_t VorbisBytesPerSample;
  int32_t AltVorbisReader;
  // The first method that recognised its container and found it damaged, and why (-1: none): it ends
  // the set-up's tries, and the loaders say which method refused the file.
  int32_t RefusedMethod;
  wchar_t RefusedWhy[SOUND_CONVERT_REFUSAL_UNITS];
};

// Method 4 keeps the whole PCM that its graph delivered (set up by QnUseCLibDShowMP3).
struct SOUND_CONVERT_DSMP3_STATE {
  uint8_t *Pcm;
  int32_t Capacity;
  int32_t Count;
  int32_t ReadOffset;
};

// The operations of one method; a null set-up means the method is not available and refuses.
struct SOUND_CONVERT_METHOD_OPS {
  int (*Setup)(SOUND_CONVERT_DATA *decoder);
  int (*Convert)(SOUND_CONVERT_DATA *decoder);
  int (*Seek)(SOUND_CONVERT_DATA *decoder, int64_t sample);
  int64_t (*DecodedSize)(SOUND_CONVERT_DATA *decoder);
  int (*GetLoopArea)(SOUND_CONVERT_DATA *decoder, int64_t *start, int64_t *end);
  int (*Close)(SOUND_CONVERT_DATA *decoder);
  // Optional: decodes up to bytes (whole frames) straight into the caller's memory, when the
  // output block holds nothing; the bytes written, 0 when it cannot (the block is used then).
  int64_t (*ConvertInto)(SOUND_CONVERT_DATA *decoder, uint8_t *destination, int64_t bytes);
};

// A method's own fields inside the decoder.
template <typename STATE> inline STATE *SoundConvert_State(SOUND_CONVERT_DATA *decoder) {
  static_assert(sizeof(STATE) <= SOUND_CONVERT_METHOD_STATE_BYTES, "method state too large");
  return reinterpret_cast<STATE *>(decoder->MethodState);
}

// ---- Functions -----------------------------------------------------------------------------------

// Module start and stop (the platform part's start and stop).
int SoundConvert_Initialize(void);
int SoundConvert_Terminate(void);

// Decoders.
int SoundConvert_Setup(SOUND_CONVERT_DATA *decoder, const DATA_STREAM *stream, int32_t disableFlags,
                       int32_t vorbisBytesPerSample, int32_t altVorbisReader);
int64_t SoundConvert_Read(SOUND_CONVERT_DATA *decoder, void *destination, int64_t bytes);
int SoundConvert_SeekSample(SOUND_CONVERT_DATA *decoder, int64_t sample);
int SoundConvert_SetSeekHint(SOUND_CONVERT_DATA *decoder, int64_t sample);
int64_t SoundConvert_GetDecodedSize(SOUND_CONVERT_DATA *decoder);
int SoundConvert_GetOutputFormat(const SOUND_CONVERT_DATA *decoder, SOUND_WAVE_FORMAT *format);
int SoundConvert_IsEnded(const SOUND_CONVERT_DATA *decoder);
int SoundConvert_GetLoopArea(SOUND_CONVERT_DATA *decoder, int64_t *start, int64_t *end);
// The whole sound in one new block (freed by the caller with Memory_Free).
int SoundConvert_DecodeAll(SOUND_CONVERT_DATA *decoder, SOUND_WAVE_FORMAT *format, void **buffer, int64_t *size);
int SoundConvert_Close(SOUND_CONVERT_DATA *decoder);
// A method records that it recognised its container and found it damaged (the first one is kept).
void SoundConvert_NoteRefusal(SOUND_CONVERT_DATA *decoder, int method, const wchar_t *format, ...);
// After a set-up (result 0 or -1): the line a loader logs about it, or 0 when there is nothing to
// say (it succeeded, or no method recognised a damaged container). Returns the text's length.
int SoundConvert_DescribeSetup(const SOUND_CONVERT_DATA *decoder, int setupResult, wchar_t *text, int units);

// The WAV and RF64 method (QnSoundConvertWav).
extern const SOUND_CONVERT_METHOD_OPS SoundConvert_WavMethod;
// 1 when the decoder reads WAV integer PCM, which is handed out as stored.
int SoundConvert_WavIsPlainPcm(SOUND_CONVERT_DATA *decoder);

// The Ogg Vorbis and Opus methods (QnUseCLibOgg).
extern const SOUND_CONVERT_METHOD_OPS SoundConvert_OggMethod;
extern const SOUND_CONVERT_METHOD_OPS SoundConvert_OpusMethod;

// A Vorbis file reader as the Ogg Vorbis method calls it: two are linked, the float one (vorbisfile,
// in QnUseCLibOgg) and the integer one (Tremor, in QnUseCLibOggTremor), which a decoder's
// alternative-reader flag chooses. Each keeps its file record in the caller's storage, sized for the
// largest record of any build: vorbisfile's is 944 bytes where long is 64 bits (the decoder's native
// benchmark build).
static constexpr size_t SOUND_VORBIS_READER_BYTES = 960;
struct SOUND_VORBIS_READER {
  const char16_t *Name;
  // 0 when the data is Ogg Vorbis (the reader is open then), else the reader's error code.
  int (*Open)(void *file, DATA_STREAM *source);
  int (*Info)(void *file, int *channels, long *rate);
  void (*Comments)(void *file, char ***comments, int *count);
  // Bytes decoded (8-bit unsigned or 16-bit signed little-endian words), 0 at the end, negative for a
  // hole or a bad link.
  long (*Read)(void *file, uint8_t *destination, int bytes, int wordBytes);
  int (*PcmSeek)(void *file, int64_t sample);
  int64_t (*PcmTotal)(void *file);
  void (*Clear)(void *file);
};
extern const SOUND_VORBIS_READER SoundConvert_VorbisFileReader;
// Both readers' stream callbacks over a DATA_STREAM (QnUseCLibOgg); the close does nothing.
size_t SoundConvert_OggRead(void *buffer, size_t size, size_t count, void *source);
int SoundConvert_OggSeek(void *source, int64_t offset, int origin);
int SoundConvert_OggClose(void *source);
long SoundConvert_OggTell(void *source);
extern const SOUND_VORBIS_READER SoundConvert_TremorReader;

// Method 4: the whole stream decoded at once through a DirectShow graph. 0, or -1 (logged) with
// nothing left allocated.
int SoundConvert_SetupDirectShowMP3(SOUND_CONVERT_DATA *decoder);

// An MPEG audio frame header as the compressed-audio method reads it.
struct MP3_FRAME_HEADER {
  int Layer;      // 0 Layer I, 1 Layer II, 2 Layer III
  int Version;    // 0 MPEG-1, 1 MPEG-2, 2 MPEG-2.5
  int BitRateIndex;
  int SampleRateIndex;
  int Padding;
  int Channels;
  int SampleRate;
  int BitRate;    // kbit/s
  int FrameLength;
  int SamplesPerFrame;
};

// Platform part (QnSoundConvertWin): the Windows methods, tried after the portable ones.
int SoundConvert_Platform_Initialize(void);
int SoundConvert_Platform_Terminate(void);
int SoundConvert_Platform_Setup(SOUND_CONVERT_DATA *decoder, const DATA_STREAM *stream, int32_t disableFlags);
int SoundConvert_Platform_Convert(SOUND_CONVERT_DATA *decoder);
int SoundConvert_Platform_SeekSample(SOUND_CONVERT_DATA *decoder, int64_t sample);
int64_t SoundConvert_Platform_GetDecodedSize(SOUND_CONVERT_DATA *decoder);
int SoundConvert_Platform_Close(SOUND_CONVERT_DATA *decoder);
// Method 5, Media Foundation (QnSoundConvertWinMF), reached through the platform part.
int SoundConvertWin_SetupMF(SOUND_CONVERT_DATA *decoder);
int SoundConvertWin_ConvertMF(SOUND_CONVERT_DATA *decoder);
int SoundConvertWin_SeekSampleMF(SOUND_CONVERT_DATA *decoder, int64_t sample);
int64_t SoundConvertWin_GetDecodedSizeMF(SOUND_CONVERT_DATA *decoder);
int SoundConvertWin_CloseMF(SOUND_CONVERT_DATA *decoder);
// 0, -2 without a frame sync, -1 for a reserved version or layer, bit-rate index 15 or rate index 3.
int SoundConvertWin_ParseMP3FrameHeader(const uint8_t *bytes, MP3_FRAME_HEADER *header);
