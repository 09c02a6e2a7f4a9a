// Soft sounds (handle type 4): PCM held in memory for processing, loaded from a sound file through the
// decoder or made empty in a given format, copied and converted between integer PCM and 32-bit float;
// and soft-sound players, streaming buffers fed from a ring of queued PCM by the per-frame work (or
// the sound thread). Calls the handle manager, the asynchronous loader, the decoder and the buffers;
// owns nothing global but the player list's entries in SOUND_SYSTEM_STATE.

#include "QnSound.h"
#include "QnASyncLoad.h"
#include "QnFile.h"
#include "QnLog.h"
#include "QnMemory.h"

#include <algorithm>
#include <cmath>
#include <cstring>

// ---- Constants -----------------------------------------------------------------------------------

static constexpr int SOFT_PATH_UNITS = 2048;
// The player's feed thresholds in 1/256 of a second of its data.
static constexpr int64_t SOFT_PLAYER_HIGH_256THS = 51;
// 8/256 of a second is 31.25 ms of data.
static constexpr int64_t SOFT_PLAYER_LOW_256THS = 8;
// Matches the 127 offset of the conversions below: the byte 127 reads as exactly 0.0.
static constexpr uint8_t SOFT_SILENCE_8BIT = 127;

// Integer sample depths a soft sound holds, and the scale of each against float full scale.
struct SOFT_INT_DEPTH {
  int32_t Bits;
  double Scale;      // float = integer / scale (8-bit: after removing the 127 offset)
  // Limits of the value as stored. For 8 bits they apply after the 127 offset has been added,
  // hence 0 to 255 and not a signed range.
  int64_t Min, Max;
};
static constexpr SOFT_INT_DEPTH SOFT_INT_DEPTHS[] = {
    {8, 128.0, 0, 255},
    {16, 32768.0, -32768, 32767},
    {24, 8388608.0, -8388608, 8388607},
    {32, 2147483648.0, INT32_MIN, INT32_MAX},
};

// ---- Internal functions --------------------------------------------------------------------------

static void Soft_LockType(int line) { CritSec_Lock(&HandleManagerTable[HANDLE_TYPE_SOFTSOUND].Lock, __FILE__, line); }
static void Soft_UnlockType(void) { CritSec_Unlock(&HandleManagerTable[HANDLE_TYPE_SOFTSOUND].Lock); }

static SOFTSOUND_HANDLE_DATA *Soft_Get(int handle) {
  return ASyncLoad_GetSettled<SOFTSOUND_HANDLE_DATA>(handle, HANDLE_TYPE_SOFTSOUND);
}

// Null marks a depth that a soft sound may hold but that cannot be converted; both conversions
// refuse it before touching the data.
static const SOFT_INT_DEPTH *Soft_IntDepth(int bits) {
  for (const SOFT_INT_DEPTH &depth : SOFT_INT_DEPTHS) {
    if (depth.Bits == bits) return &depth;
  }
  return nullptr;
}

// Reads one little-endian sample as a signed value centred on 0, so 8-bit data loses its offset
// here: byte 0 is -127, byte 255 is 128.
static int64_t Soft_ReadInt(const uint8_t *p, int bits) {
  switch (bits) {
    case 8: return int64_t(p[0]) - 127;
    case 16: return int16_t(uint16_t(p[0] | p[1] << 8));
    // The three bytes are placed at the top of a 32-bit word and shifted back down, which spreads
    // the sign: FF FF FF becomes FFFFFF00 and then -1.
    case 24: return int32_t(uint32_t(p[0] << 8 | p[1] << 16 | p[2] << 24)) >> 8;
    default: return int32_t(uint32_t(p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24));
  }
}

// Writes the low byte first: -2 in 24 bits is FE FF FF. The value must already be in the depth's
// range, with the 8-bit offset included, because higher bits are simply cut off.
static void Soft_WriteInt(uint8_t *p, int bits, int64_t v) {
  if (bits == 8) {
    p[0] = uint8_t(v);
    return;
  }
  for (int i = 0; i < bits / 8; ++i) p[i] = uint8_t(uint64_t(v) >> (8 * i));
}

// Two plain soft sounds of the same length and channels, for the conversions.
static bool Soft_Pair(int src, int dst, SOFTSOUND_HANDLE_DATA **a, SOFTSOUND_HANDLE_DATA **b) {
  *a = SoftSound_GetPlain(src);
  *b = SoftSound_GetPlain(dst);
  // Equal frame and channel counts let the copy and conversion loops run over both blocks with one
  // count. The sample rates are not compared.
  return *a != nullptr && *b != nullptr && (*a)->SampleCount == (*b)->SampleCount &&
         (*a)->Format.Channels == (*b)->Format.Channels;
}

// Runs a queued load. The arguments carry no names, so they must be unpacked in exactly the order
// in which SoftSound_LoadWithParams packs them; a change on one side needs the same change on the
// other.
static int Soft_LoadJob(ASYNC_LOAD_JOB *job) {
  const uint8_t *args = ASyncLoad_JobArguments(job);
  int offset = 0;
  LOAD_SOUND_PARAMS params;
  const bool unpacked = ASyncLoad_UnpackRecord(args, &offset, &params);
  const int handle = ASyncLoad_UnpackInt(args, &offset);
  const wchar_t *path = ASyncLoad_UnpackString(args, &offset);
  const void *image = reinterpret_cast<const void *>(uintptr_t(ASyncLoad_UnpackPointer(args, &offset)));
  const int64_t size = int64_t(ASyncLoad_UnpackPointer(args, &offset));
  // A parameter record that cannot be unpacked still goes through ASyncLoad_FinishHandleJob, as a
  // failed load.
  const int result = unpacked ? SoftSound_LoadCore(&params, handle, path, image, size) : -1;
  return ASyncLoad_FinishHandleJob(handle, result, 1);
}

// Counterpart of the packing in SoftSound_MakeWithParams, bound to the same order of arguments.
// The 64-bit sample count travels in a pointer slot, since an int could not hold it.
static int Soft_MakeJob(ASYNC_LOAD_JOB *job) {
  const uint8_t *args = ASyncLoad_JobArguments(job);
  int offset = 0;
  const int handle = ASyncLoad_UnpackInt(args, &offset);
  const int player = ASyncLoad_UnpackInt(args, &offset);
  const int channels = ASyncLoad_UnpackInt(args, &offset);
  const int bits = ASyncLoad_UnpackInt(args, &offset);
  const int rate = ASyncLoad_UnpackInt(args, &offset);
  const int64_t count = int64_t(ASyncLoad_UnpackPointer(args, &offset));
  const int isFloat = ASyncLoad_UnpackInt(args, &offset);
  const int model = ASyncLoad_UnpackInt(args, &offset);
  const int result = SoftSound_MakeCore(handle, player, channels, bits, rate, count, isFloat, model);
  return ASyncLoad_FinishHandleJob(handle, result, 1);
}

// The part of a new soft sound's life before its data: the module check, the wait while the window
// is inactive (on the main thread only: a load job on a worker makes soft sounds too), the handle
// (held when a job will fill it).
static int Soft_NewHandle(int queue) {
  if (!Sound_IsRunning()) return -1;
  if (ASyncLoad_IsMainThread()) Sound_Platform_WaitWhileInactive();
  return Handle_Create(HANDLE_TYPE_SOFTSOUND, queue, -1);
}

// Rounds up to whole frames: 35142 bytes with 4-byte frames become 35144. An align of 0 or less
// returns the size unchanged.
static int Soft_RaiseToAlign(int64_t bytes, int align) {
  return int(align > 0 ? (bytes + align - 1) / align * align : bytes);
}

// Zero bytes are silence for the wider integer depths and for 32-bit float, where they read as
// 0.0.
static void Soft_FillSilence(uint8_t *p, int64_t bytes, int bits) {
  std::memset(p, bits == 8 ? SOFT_SILENCE_8BIT : 0, size_t(bytes));
}

// ---- Public functions: loading and making --------------------------------------------------------

int SoftSound_Load(const wchar_t *path) {
  LOAD_SOUND_PARAMS params;
  LoadSoundParams_Init(&params);
  return SoftSound_LoadWithParams(&params, path, nullptr, 0, IsASyncLoadEnabled());
}

int SoftSound_LoadWithParams(const LOAD_SOUND_PARAMS *params, const wchar_t *path, const void *image, int64_t imageSize,
                             int async) {
  if (params == nullptr || (path == nullptr && image == nullptr)) return -1;
  const int queue = ASyncLoad_ShouldQueue(async, 0);
  const int handle = Soft_NewHandle(queue);
  if (handle < 0) return -1;
  wchar_t full[SOFT_PATH_UNITS] = {};
  // The path is completed before the job is queued, so the result does not depend on the working
  // directory at the time the job runs.
  if (path != nullptr && BuildFullPath(path, full, sizeof(full), nullptr) < 0) {
    // A handle created for a job carries a load count, which is given back before the handle is
    // deleted.
    if (queue) Handle_DecASyncLoadCount(handle);
    Handle_Delete(handle);
    return -1;
  }
  if (queue) {
    ASYNC_LOAD_JOB *job = ASyncLoad_MakeJob(Soft_LoadJob, [&](uint8_t *args, int *offset) {
      ASyncLoad_PackBytes(args, offset, params, sizeof(*params));
      ASyncLoad_PackInt(args, offset, handle);
      ASyncLoad_PackString(args, offset, path != nullptr ? full : nullptr);
      // Only the address of the image goes into the job, not its bytes, so the caller's memory
      // must stay in place until the load has finished. The parameters, by contrast, are copied in
      // whole.
      ASyncLoad_PackPointer(args, offset, uint64_t(reinterpret_cast<uintptr_t>(image)));
      ASyncLoad_PackPointer(args, offset, uint64_t(imageSize));
    });
    if (ASyncLoad_QueueHandleJob(handle, job) < 0) {
      Handle_Delete(handle);
      return -1;
    }
    return handle;
  }
  if (SoftSound_LoadCore(params, handle, path != nullptr ? full : nullptr, image, imageSize) < 0) {
    Handle_Delete(handle);
    return -1;
  }
  return handle;
}

// Decodes the whole source into a temporary block, lets AddSoftSoundData set up the handle in the
// decoded format, then copies the samples in. A path takes precedence over an image. The handle is
// not deleted here on failure; that is left to the caller.
int SoftSound_LoadCore(const LOAD_SOUND_PARAMS *params, int handle, const wchar_t *path, const void *image,
                       int64_t imageSize) {
  DATA_STREAM stream = {};
  if (path != nullptr) {
    stream.functions = *GetFileStreamFunctions();
    stream.stream = Stream_Open(path, 0, 1, 0);
  } else if (image != nullptr && imageSize >= 0) {
    stream.functions = *GetMemStreamFunctions();
    stream.stream = MemStream_Open(image, uint64_t(imageSize));
  }
  // Covers a failed open as well as the case of no usable source, where the zeroed stream was left
  // untouched.
  if (stream.stream == 0) return -1;
  // The two kinds of stream must be closed by their own functions, so the choice repeats the test
  // made when opening.
  auto closeStream = [&] {
    if (path != nullptr) Stream_Close(stream.stream);
    else MemStream_Close(stream.stream);
  };
  SOUND_CONVERT_DATA decoder = {};
  if (SoundLoad_SetupDecoder(&decoder, &stream, params) < 0) {
    Log_AddUtf16(u"ソフトサウンド用の音声ファイルのＰＣＭへの変換に失敗しました\n");
    closeStream();
    return -1;
  }
  SOUND_WAVE_FORMAT format = {};
  void *pcm = nullptr;
  int64_t size = 0;
  const int decoded = SoundConvert_DecodeAll(&decoder, &format, &pcm, &size);
  // The decoder goes first because it was set up on top of the stream.
  SoundConvert_Close(&decoder);
  closeStream();
  if (decoded < 0) {
    Log_AddUtf16(u"ソフトサウンド用の音声ファイルを格納するメモリ領域の確保に失敗しました\n");
    return -1;
  }
  // A frame size of 0 would divide by zero in the count. A partial frame at the end is dropped:
  // 1003 bytes in 4-byte frames make 250 samples, and 1000 bytes are copied.
  const int result = format.BlockAlign == 0
                         ? -1
                         : AddSoftSoundData(handle, 0, format.Channels, format.BitsPerSample, int(format.SamplesPerSec),
                                            format.FormatTag == WAVE_FORMAT_TAG_IEEE_FLOAT, size / format.BlockAlign);
  if (result == 0) {
    SOFTSOUND_HANDLE_DATA *record = Handle_Get<SOFTSOUND_HANDLE_DATA>(handle, HANDLE_TYPE_SOFTSOUND);
    std::memcpy(record->Pcm, pcm, size_t(record->SampleCount * record->Format.BlockAlign));
  }
  // The temporary block is freed whether or not the handle could be set up.
  Memory_Free(pcm);
  return result;
}

int SoftSound_MakeCustom(int channels, int bits, int rate, int64_t sampleCount, int isFloat) {
  return SoftSound_MakeWithParams(0, channels, bits, rate, sampleCount, isFloat, -1, IsASyncLoadEnabled());
}

// The zeros are placeholders: SoftSound_MakeCore replaces them with the model's format.
int SoftSound_MakeLike(int model, int64_t sampleCount) {
  if (sampleCount < 0) return -1;
  return SoftSound_MakeWithParams(0, 0, 0, 0, sampleCount, 0, model, IsASyncLoadEnabled());
}

// Creates the handle at once and fills it either in a job or directly; both ways end in
// SoftSound_MakeCore. In the queued case the caller receives a handle whose data is still to come,
// and a bad format shows up only when the job runs.
int SoftSound_MakeWithParams(int player, int channels, int bits, int rate, int64_t sampleCount, int isFloat, int model,
                             int async) {
  const int queue = ASyncLoad_ShouldQueue(async, 0);
  const int handle = Soft_NewHandle(queue);
  if (handle < 0) return -1;
  if (queue) {
    ASYNC_LOAD_JOB *job = ASyncLoad_MakeJob(Soft_MakeJob, [&](uint8_t *args, int *offset) {
      ASyncLoad_PackInt(args, offset, handle);
      ASyncLoad_PackInt(args, offset, player);
      ASyncLoad_PackInt(args, offset, channels);
      ASyncLoad_PackInt(args, offset, bits);
      ASyncLoad_PackInt(args, offset, rate);
      ASyncLoad_PackPointer(args, offset, uint64_t(sampleCount));
      ASyncLoad_PackInt(args, offset, isFloat);
      ASyncLoad_PackInt(args, offset, model);
    });
    if (ASyncLoad_QueueHandleJob(handle, job) < 0) {
      Handle_Delete(handle);
      return -1;
    }
    return handle;
  }
  if (SoftSound_MakeCore(handle, player, channels, bits, rate, sampleCount, isFloat, model) < 0) {
    Handle_Delete(handle);
    return -1;
  }
  return handle;
}

int SoftSound_MakeCore(int handle, int player, int channels, int bits, int rate, int64_t sampleCount, int isFloat,
                       int model) {
  // The model's format overwrites all four arguments. SoftSound_GetFormat accepts plain soft
  // sounds alone, so a player cannot serve as a model. In a queued call the model is looked up
  // when the job runs, so it must still exist then.
  if (model >= 0 && SoftSound_GetFormat(model, &channels, &bits, &rate, &isFloat) < 0) return -1;
  return AddSoftSoundData(handle, player, channels, bits, rate, isFloat, sampleCount);
}

// Turns an empty handle into a plain sound with a PCM block or into a player with a queue and a
// one-second playing buffer. The new PCM block is not cleared. On failure the record may be partly
// set up, and deleting the handle is the caller's part.
int AddSoftSoundData(int handle, int player, int channels, int bits, int rate, int isFloat, int64_t sampleCount) {
  if (!Sound_IsRunning()) return -1;
  SOFTSOUND_HANDLE_DATA *record = Handle_Get<SOFTSOUND_HANDLE_DATA>(handle, HANDLE_TYPE_SOFTSOUND);
  if (record == nullptr) return -1;
  // Float data is held in 32 bits whatever depth was asked for, and is tested below with that
  // depth.
  if (isFloat) bits = 32;
  // Caller's sizes: whole bytes per sample (a depth that is no multiple of 8 would not fit its frame), a
  // frame that fits the format's fields. Depths without a conversion are held all the same.
  if (channels < 1 || channels > 0xFFFF || rate < 1 || bits < 8 || bits % 8 != 0 || bits > 0xFFFF ||
      int64_t(channels) * (bits / 8) > 0xFFFF || int64_t(rate) * channels * (bits / 8) > UINT32_MAX || sampleCount < 0) {
    return -1;
  }
  // Set before anything is allocated, because SoftSoundHandle_OnDelete decides by it what to
  // release, even after a failure further down.
  record->IsPlayer = player != 0;
  SOUND_WAVE_FORMAT &f = record->Format;
  f.FormatTag = isFloat ? WAVE_FORMAT_TAG_IEEE_FLOAT : WAVE_FORMAT_TAG_PCM;
  f.Channels = uint16_t(channels);
  f.SamplesPerSec = uint32_t(rate);
  f.BitsPerSample = uint16_t(bits);
  f.BlockAlign = uint16_t(channels * (bits / 8));
  f.AvgBytesPerSec = f.SamplesPerSec * f.BlockAlign;
  f.ExtraSize = 0;
  if (!record->IsPlayer) {
    const uint64_t bytes = uint64_t(sampleCount) * f.BlockAlign;
    // Dividing back reveals an overflow of the product. The checks above keep BlockAlign at 1 or
    // more.
    if (bytes / f.BlockAlign != uint64_t(sampleCount)) return -1;
    // A sound of 0 samples still gets a block of one byte, so a null pointer means failure and
    // nothing else.
    record->Pcm = static_cast<uint8_t *>(MEMORY_ALLOC(std::max<uint64_t>(bytes, 1)));
    if (record->Pcm == nullptr) {
      Log_AddUtf16(u"ソフトハンドルの波形を格納するメモリ領域の確保に失敗しました in AddSoftSoundData\n");
      return -1;
    }
    record->SampleCount = sampleCount;
    return 0;
  }
  RingBuffer_Initialize(&record->Queue);
  record->QueuedFrames = 0;
  // One second of data, in whole frames; SoftSoundPlayer_Process uses this buffer as a ring.
  const int length = Soft_RaiseToAlign(f.AvgBytesPerSec, f.BlockAlign);
  if (SoundBuffer_Create(&record->Buffer, length, &f, nullptr, 1, 1, 0) < 0) {
    Log_AddUtf16(u"ソフトサウンドプレイヤー用サウンドバッファの作成に失敗しました\n");
    return -1;
  }
  record->BufferSize = length;
  record->WritePos = 0;
  // -1 means that no end of the data is marked, as 0 is a valid place in the ring.
  record->EndPos = -1;
  record->LastCursor = 0;
  record->PassedEnd = 0;
  record->Started = 0;
  // At 176400 bytes per second in 4-byte frames, 51/256 is 35142, raised to 35144, and the low
  // threshold below is 5512. Whole frames keep the channels in step when writing goes by these
  // sizes.
  record->HighThreshold = Soft_RaiseToAlign(int64_t(f.AvgBytesPerSec) * SOFT_PLAYER_HIGH_256THS / 256, f.BlockAlign);
  record->LowThreshold = Soft_RaiseToAlign(int64_t(f.AvgBytesPerSec) * SOFT_PLAYER_LOW_256THS / 256, f.BlockAlign);
  Soft_LockType(__LINE__);
  // Linked last, when the other fields are set, because SoftSoundPlayer_ProcessAll may walk the
  // list from the sound thread.
  HandleList_Add(&g_SoundSystem.PlayerHead, &record->PlayerNode, handle, record);
  Soft_UnlockType();
  return 0;
}

// ---- Public functions: queries, copies and conversions -------------------------------------------

SOFTSOUND_HANDLE_DATA *SoftSound_GetPlain(int handle) {
  SOFTSOUND_HANDLE_DATA *record = Soft_Get(handle);
  // Players have no PCM block, so they count as not found; the functions for plain sounds rely on
  // this instead of testing for themselves.
  return record != nullptr && !record->IsPlayer ? record : nullptr;
}

int SoftSound_Delete(int handle) {
  if (SoftSound_GetPlain(handle) == nullptr) return -1;
  return Handle_Delete(handle);
}

int SoftSound_GetFormat(int handle, int *channels, int *bits, int *rate, int *isFloat) {
  SOFTSOUND_HANDLE_DATA *record = SoftSound_GetPlain(handle);
  if (record == nullptr) return -1;
  // Any of the output pointers may be null if the caller does not want that value. On failure none
  // is written, so the caller's variables keep their contents.
  if (channels != nullptr) *channels = record->Format.Channels;
  if (bits != nullptr) *bits = record->Format.BitsPerSample;
  if (rate != nullptr) *rate = int(record->Format.SamplesPerSec);
  if (isFloat != nullptr) *isFloat = record->Format.FormatTag == WAVE_FORMAT_TAG_IEEE_FLOAT;
  return 0;
}

int64_t SoftSound_GetSampleCount(int handle) {
  SOFTSOUND_HANDLE_DATA *record = SoftSound_GetPlain(handle);
  return record != nullptr ? record->SampleCount : -1;
}

int SoftSound_Copy(int src, int dst) {
  SOFTSOUND_HANDLE_DATA *a, *b;
  // A plain byte copy needs the same depth and the same kind of sample: 32-bit integer and 32-bit
  // float have equal sizes but different contents.
  if (!Soft_Pair(src, dst, &a, &b) || a->Format.BitsPerSample != b->Format.BitsPerSample ||
      a->Format.FormatTag != b->Format.FormatTag) {
    return -1;
  }
  std::memcpy(b->Pcm, a->Pcm, size_t(a->SampleCount * a->Format.BlockAlign));
  return 0;
}

// 8-bit b gives (b - 127) / 128, n-bit s gives s / 2^(n-1). Every integer depth the soft sounds hold
// is converted (8 and 16 bits as the library always did; 24 and 32 bits likewise, rather than left
// unwritten).
int SoftSound_IntToFloat(int src, int dst) {
  SOFTSOUND_HANDLE_DATA *a, *b;
  if (!Soft_Pair(src, dst, &a, &b) || a->Format.FormatTag != WAVE_FORMAT_TAG_PCM ||
      b->Format.FormatTag != WAVE_FORMAT_TAG_IEEE_FLOAT) {
    return -1;
  }
  const int bits = a->Format.BitsPerSample;
  const SOFT_INT_DEPTH *depth = Soft_IntDepth(bits);
  if (depth == nullptr) return -1;
  const int64_t samples = a->SampleCount * a->Format.Channels;
  const uint8_t *in = a->Pcm;
  float *out = reinterpret_cast<float *>(b->Pcm);
  const int step = bits / 8;
  if (bits == 16) {
    // The factor is 1/32768, so 16384 becomes 0.5 and -32768 becomes -1.0.
    for (int64_t i = 0; i < samples; ++i) out[i] = float(int16_t(uint16_t(in[2 * i] | in[2 * i + 1] << 8))) * 0.000030517578f;
    return 0;
  }
  if (bits == 8) {
    // The factor is 1/128 after the offset is removed: 255 gives 1.0, 127 gives 0.0 and 0 gives
    // -0.9921875.
    for (int64_t i = 0; i < samples; ++i) out[i] = float(int(in[i]) - 127) * 0.0078125f;
    return 0;
  }
  // Divides in double, which holds every 24-bit and 32-bit integer exactly; a float would already
  // round large 32-bit values before the division.
  for (int64_t i = 0; i < samples; ++i) out[i] = float(double(Soft_ReadInt(in + i * step, bits)) / depth->Scale);
  return 0;
}

// 8-bit: trunc(x x 128 + 127) in 0..255; n-bit: trunc(x x 2^(n-1)) clamped to the depth.
int SoftSound_FloatToInt(int src, int dst) {
  SOFTSOUND_HANDLE_DATA *a, *b;
  if (!Soft_Pair(src, dst, &a, &b) || a->Format.FormatTag != WAVE_FORMAT_TAG_IEEE_FLOAT ||
      b->Format.FormatTag != WAVE_FORMAT_TAG_PCM) {
    return -1;
  }
  const int bits = b->Format.BitsPerSample;
  const SOFT_INT_DEPTH *depth = Soft_IntDepth(bits);
  if (depth == nullptr) return -1;
  const int64_t samples = a->SampleCount * a->Format.Channels;
  const float *in = reinterpret_cast<const float *>(a->Pcm);
  uint8_t *out = b->Pcm;
  const int step = bits / 8;
  for (int64_t i = 0; i < samples; ++i) {
    const double x = double(in[i]);
    // In 8 bits, 1.0 gives 255, 0.0 gives 127 and -1.0 gives -1, which the clamp raises to 0. In
    // 16 bits, 1.0 gives 32768 and is lowered to 32767. The clamp works on the double, before the
    // cast, so that large input cannot overflow the integer.
    double v = bits == 8 ? std::trunc(x * 128.0 + 127.0) : std::trunc(x * depth->Scale);
    // NaN compares false everywhere: it ends at the depth's floor rather than in an undefined cast.
    if (!(v >= double(depth->Min))) v = double(depth->Min);
    if (v > double(depth->Max)) v = double(depth->Max);
    Soft_WriteInt(out + i * step, bits, int64_t(v));
  }
  return 0;
}

// ---- Public functions: deletion and players ------------------------------------------------------

int SoftSound_IsPlayer(HANDLE_HEADER *record) { return reinterpret_cast<SOFTSOUND_HANDLE_DATA *>(record)->IsPlayer; }
int SoftSound_IsNotPlayer(HANDLE_HEADER *record) { return SoftSound_IsPlayer(record) ? 0 : 1; }

// Releases what AddSoftSoundData set up, including a setup that stopped halfway: the playing
// buffer goes only if it is valid, and the list entry only if there is one.
int SoftSoundHandle_OnDelete(HANDLE_HEADER *header) {
  SOFTSOUND_HANDLE_DATA *record = reinterpret_cast<SOFTSOUND_HANDLE_DATA *>(header);
  if (!record->IsPlayer) {
    Memory_Free(record->Pcm);
    record->Pcm = nullptr;
    return 0;
  }
  RingBuffer_Terminate(&record->Queue);
  if (record->Buffer.Valid) SoundBuffer_Release(&record->Buffer);
  // A null Next means that the player was not linked, as when creating its buffer failed.
  if (record->PlayerNode.Next != nullptr) {
    Soft_LockType(__LINE__);
    HandleList_Remove(&record->PlayerNode);
    Soft_UnlockType();
  }
  return 0;
}

int SoftSoundPlayer_ProcessAll(void) {
  if (!Sound_IsRunning()) return -1;
  SOUND_SYSTEM_STATE &s = g_SoundSystem;
  // Held over the whole walk, so that no player leaves the list under the loop.
  Soft_LockType(__LINE__);
  for (HANDLE_LIST_NODE *node = s.PlayerHead.Next; node != &s.PlayerTail; node = node->Next) {
    SOFTSOUND_HANDLE_DATA *record = static_cast<SOFTSOUND_HANDLE_DATA *>(node->Data);
    if (record->Started) SoftSoundPlayer_Process(record);
  }
  Soft_UnlockType();
  return 0;
}

// Keeps the ring written ahead of the play cursor. Nothing is done while at least LowThreshold
// bytes lie ahead; below that, queued frames are written, or silence if the queue is empty. With
// enough queued data, the written part then reaches twice the threshold.
int SoftSoundPlayer_Process(SOFTSOUND_HANDLE_DATA *record) {
  SOUND_BUFFER_DATA *buffer = &record->Buffer;
  if (!buffer->Valid || record->BufferSize <= 0) return -1;
  // SoftSoundPlayer_ProcessAll already holds this lock when it calls here, so the lock has to
  // admit the same thread again. Each return below must release it.
  Soft_LockType(__LINE__);
  const int size = record->BufferSize;
  const int align = record->Format.BlockAlign;
  int64_t play = 0;
  SoundBuffer_GetPosition(buffer, &play, nullptr);
  const int cursor = int(play % size);
  // 1. Has the cursor passed the end of the data since it was last seen?
  if (record->EndPos >= 0 && !record->PassedEnd) {
    const int last = record->LastCursor, end = record->EndPos;
    // Asks whether the end lies in the stretch from last (excluded) to cursor (included), which
    // may wrap. With last 900 and cursor 100, an end at 950 or 50 was passed and one at 500 was
    // not. A full turn between two calls would go unseen, so calls must come more often than that.
    const bool passed = cursor >= last ? (end > last && end <= cursor) : (end > last || end <= cursor);
    if (passed) record->PassedEnd = 1;
    else record->LastCursor = cursor;
  }
  // 2. Within the low threshold of the written end: write so far ahead again.
  int lowMark = record->WritePos - record->LowThreshold;
  if (lowMark < 0) lowMark += size;
  // Adding size keeps the difference from going negative when the write position has wrapped and
  // the cursor has not.
  const int ahead = (record->WritePos - cursor + size) % size;
  if (ahead >= record->LowThreshold) {
    Soft_UnlockType();
    return 0;
  }
  const int64_t distance = (cursor - lowMark + size) % size;
  // With WritePos 10000, cursor 6000 and a threshold of 5512, 4000 bytes are ahead. lowMark is
  // 4488, distance 1512, and frames (5512 + 1512) / 4 = 1756, or 7024 bytes. WritePos becomes
  // 17024, which is 11024 ahead of the cursor.
  const int64_t frames = (record->LowThreshold + distance) / align;
  const int64_t dataFrames = std::min<int64_t>(frames, record->QueuedFrames);
  // One call writes either data or silence, not a mixture: if the queue holds fewer frames than
  // wanted, just those are written, and the next call sees to the rest.
  const int64_t lockFrames = dataFrames > 0 ? dataFrames : frames;
  const int64_t bytes = lockFrames * align;
  // 3. The end of the data: the first silence written marks it; data written after it clears it.
  if (dataFrames == 0 && record->EndPos < 0) {
    // The first silent byte goes to WritePos, so that is where the data ends. LastCursor starts at
    // the present cursor, so that the passing test begins from here.
    record->EndPos = record->WritePos;
    record->LastCursor = cursor;
    record->PassedEnd = 0;
  } else if (dataFrames > 0 && record->PassedEnd) {
    // Cleared only once the cursor has gone past the mark; an end still in front of it stays
    // marked even if new data follows.
    record->EndPos = -1;
    record->PassedEnd = 0;
  }
  void *region[2] = {nullptr, nullptr};
  int64_t regionSize[2] = {0, 0};
  // The range may run over the end of the ring and then comes back in two parts: 7024 bytes from
  // 176000 in a ring of 176400 are 400 and 6624. On failure neither the queue nor WritePos has
  // moved.
  if (SoundBuffer_Lock(buffer, record->WritePos, bytes, &region[0], &regionSize[0], &region[1], &regionSize[1]) < 0) {
    Soft_UnlockType();
    return -1;
  }
  // 4. The queued frames, then silence.
  int64_t dataBytes = dataFrames * align;
  for (int r = 0; r < 2; ++r) {
    uint8_t *p = static_cast<uint8_t *>(region[r]);
    int64_t n = regionSize[r];
    const int64_t fromQueue = std::min(n, dataBytes);
    if (fromQueue > 0) RingBuffer_Read(&record->Queue, p, fromQueue, 0);
    // What the first region took is subtracted, so the second continues in the queue where the
    // first stopped.
    dataBytes -= fromQueue;
    if (n > fromQueue) Soft_FillSilence(p + fromQueue, n - fromQueue, record->Format.BitsPerSample);
  }
  SoundBuffer_Unlock(buffer, region[0], regionSize[0], region[1], regionSize[1]);
  // Moves on by the bytes that were locked and filled, wrapped to the ring's size.
  record->WritePos = int((record->WritePos + regionSize[0] + regionSize[1]) % size);
  record->QueuedFrames -= int32_t(dataFrames);
  Soft_UnlockType();
  return 0;
}

// Pauses the players when the window loses its turn and resumes them later, remembering per player
// whether it was sounding. The queue and the ring positions are left as they are, so playback goes
// on from the same data.
int SoftSoundPlayer_PauseForInactive(int pause) {
  if (!Sound_IsRunning()) return -1;
  SOUND_SYSTEM_STATE &s = g_SoundSystem;
  Soft_LockType(__LINE__);
  for (HANDLE_LIST_NODE *node = s.PlayerHead.Next; node != &s.PlayerTail; node = node->Next) {
    SOFTSOUND_HANDLE_DATA *record = static_cast<SOFTSOUND_HANDLE_DATA *>(node->Data);
    SOUND_BUFFER_DATA *buffer = &record->Buffer;
    // With software mixing a valid buffer is enough; otherwise it also needs a platform voice to
    // be stopped or started.
    const bool usable = buffer->Valid && (s.SoftwareMixing || Sound_Platform_Buffer_HasVoice(buffer));
    if (pause) {
      // A player already paused is skipped, because asking again would find it silent and
      // overwrite WasPlaying, and it would not resume.
      if (!usable || record->Paused) continue;
      const int playing = SoundBuffer_IsPlaying(buffer);
      if (playing < 0) {
        record->Paused = 0;
        continue;
      }
      record->Paused = 1;
      record->WasPlaying = playing;
      if (playing == 1) SoundBuffer_Stop(buffer, 1);
    } else {
      // Starts again just the players that this function stopped, with the loop setting that the
      // buffer had.
      if (record->Started && record->Paused && record->WasPlaying && usable) SoundBuffer_Play(buffer, buffer->Loop);
      // Cleared for players that could not be resumed too, so that the next pause looks at them
      // afresh.
      record->Paused = 0;
    }
  }
  Soft_UnlockType();
  return 0;
}
