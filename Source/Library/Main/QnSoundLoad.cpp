// Loading sounds: the load settings, the file and memory-image loads with their asynchronous jobs,
// the choice between a sound decoded whole into one shared PCM copy and a stream sound (loop points,
// or longer than 180 seconds, or buffers that cannot be made), the loop-point text file beside a
// sound, and the WAV file image built around raw PCM. Calls the decoder, the asynchronous loader, the
// file layer, the buffers and the stream sounds. Owns nothing global.

#include "QnSound.h"
#include "QnASyncLoad.h"
#include "QnChar.h"
#include "QnFile.h"
#include "QnLog.h"
#include "QnMemory.h"

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <string>

// ---- Constants -----------------------------------------------------------------------------------

static constexpr int LOAD_PATH_UNITS = 2048;
// This and the next constant describe one buffer, 1024 bytes being 512 two-byte units.
// LoadSoundFromFile sizes the array by the bytes but tests the path's length against the units, so
// the two must change together.
static constexpr int LOAD_NARROW_STACK_BYTES = 1024;
static constexpr int LOAD_NARROW_STACK_UNITS = 512;
static constexpr int LOAD_NARROW_EXTRA_UNITS = 16;
static constexpr int LOOP_FILE_PATH_BYTES = 3072;
static constexpr wchar_t LOOP_FILE_SUFFIX[] = L"_loop.txt";
static constexpr int LOOP_FILE_TEXT_UNITS = 240;         // of the converted text, the most that is read
static constexpr int LOOP_FILE_TEXT_BYTES = 512;
// What 240 units can take in the file: four bytes a unit covers every encoding, the signature too.
static constexpr int64_t LOOP_FILE_READ_BYTES = 4 * LOOP_FILE_TEXT_UNITS + 4;
static constexpr int LOOP_FILE_MIN_BYTES = 3;
static constexpr int64_t LOOP_VALUE_MAX = INT32_MAX;       // the values are read as ints, clamped
// Everything in a RIFF image but the format and the PCM: 12 bytes for "RIFF", its size and "WAVE",
// 8 for the "fmt " header and 8 for the "data" header. WaveImage_Build allocates by this sum, so
// it must match what is written there.
static constexpr int WAVE_IMAGE_RIFF_EXTRA = 28;
// The 28 bytes of the RIFF form plus the "ds64" chunk: 8 bytes of header and 28 of body, 64
// together.
static constexpr int WAVE_IMAGE_RF64_EXTRA = 64;
static constexpr uint32_t WAVE_IMAGE_DS64_SIZE = 28;

// ---- Internal functions --------------------------------------------------------------------------

static bool Load_HasLoopArea(const LOAD_SOUND_PARAMS *p) {
  // Equal ends mean that no area is set, which is how the zeroed settings 0 to 0 count as no loop.
  // One differing pair, times or samples, is enough.
  return p->LoopStartTime != p->LoopEndTime || p->LoopStartSample != p->LoopEndSample;
}

// Queues a load job for a handle through the loader's handshake: held first, the job recorded on it.
template <typename PACK> static int Load_QueueJob(int handle, ASYNC_LOAD_CALLBACK callback, PACK pack) {
  if (Handle_IncASyncLoadCount(handle, -1) < 0) return -1;
  return ASyncLoad_QueueHandleJob(handle, ASyncLoad_MakeJob(callback, pack));
}

// Times win over samples when both pairs are set. With neither set, or with IgnoreLoop on, the
// handle's loop is left as it is.
static void Load_ApplyLoopArea(const LOAD_SOUND_PARAMS *p, int handle, int noWait) {
  if (p->IgnoreLoop) return;
  if (p->LoopStartTime != p->LoopEndTime) {
    SetSoundHandleLoopTimes(p->LoopStartTime, p->LoopEndTime, handle, noWait);
  } else if (p->LoopStartSample != p->LoopEndSample) {
    SetSoundHandleLoopSamples(p->LoopStartSample, p->LoopEndSample, handle, noWait);
  }
}

// Makes the handle a stream sound over the image. params->DataType must already name a stream
// type, because it is passed on as it stands; LoadSoundMemByMemImageBase changes it before falling
// back to here.
static int Load_StreamRoute(LOAD_SOUND_PARAMS *params, int handle, const void *image, int64_t size, int unionHandle,
                            int noWait) {
  if (AddStreamSoundFromImage(params, image, size, 0, handle, params->DataType, unionHandle, noWait) < 0) return -1;
  StreamSound_Prepare(handle, noWait);
  Load_ApplyLoopArea(params, handle, noWait);
  return 0;
}

// Copies the PCM into every buffer of the handle; -1 at the first that cannot take it.
static int Load_TransferPcm(SOUND_HANDLE_DATA *record) {
  for (int i = 0; i < record->BufferCount; ++i) {
    SOUND_BUFFER_DATA *buffer = &record->Buffers[i];
    void *region[2] = {nullptr, nullptr};
    int64_t size[2] = {0, 0};
    // The lock can come back as two regions, so the copy below is split. If 1000 bytes come back
    // as 600 and 400, the second region takes the PCM from byte 600 on.
    if (!buffer->Valid || SoundBuffer_Lock(buffer, 0, record->PcmSize, &region[0], &size[0], &region[1], &size[1]) < 0) {
      Log_PrintfUtf16(u"サウンドデータの転送に失敗しました_1");
      return -1;
    }
    std::memcpy(region[0], record->Pcm, size_t(size[0]));
    if (region[1] != nullptr) std::memcpy(region[1], record->Pcm + size[0], size_t(size[1]));
    if (SoundBuffer_Unlock(buffer, region[0], size[0], region[1], size[1]) < 0) {
      Log_PrintfUtf16(u"サウンドデータの転送に失敗しました_2");
      return -1;
    }
    // Marked one buffer at a time, after its unlock. When a later buffer fails, the earlier ones
    // keep their mark.
    record->Transferred[i] = 1;
  }
  return 0;
}

// The loop-point text in UTF-16, at most 240 units; false when the file is missing or too short.
static bool LoopFile_ReadText(const wchar_t *path, char16_t *text) {
  const uintptr_t file = Stream_Open(path, 0, 1, 0);
  if (file == 0) return false;
  uint8_t *bytes = static_cast<uint8_t *>(MEMORY_ALLOC(LOOP_FILE_READ_BYTES));
  if (bytes == nullptr) {
    Stream_Close(file);
    Log_PrintfUtf16(u"File Load : Memory Alloc Error : %s", reinterpret_cast<const char16_t *>(path));
    return false;
  }
  const int64_t size = int64_t(Stream_Read(bytes, 1, LOOP_FILE_READ_BYTES, file));
  Stream_Close(file);
  // Three bytes is also the length of the longest signature tested below, so this check keeps
  // those tests inside what was really read.
  bool ok = size >= LOOP_FILE_MIN_BYTES;
  if (ok) {
    // A file without a signature is read as Shift-JIS.
    int encoding = TEXT_ENCODING_SHIFTJIS;
    int skip = 0;
    if (bytes[0] == 0xFF && bytes[1] == 0xFE) encoding = TEXT_ENCODING_UTF16LE, skip = 2;
    else if (bytes[0] == 0xFE && bytes[1] == 0xFF) encoding = TEXT_ENCODING_UTF16BE, skip = 2;
    else if (bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) encoding = TEXT_ENCODING_UTF8, skip = 3;
    const int64_t unitBytes = Char_GetFormatUnitSize(encoding);
    // The division drops a part unit at the end, such as the odd last byte of a UTF-16 file or of
    // one cut by the read limit.
    const int64_t units = (size - skip) / unitBytes;
    // The whole converted text, then its first 240 units.
    char16_t converted[4 * LOOP_FILE_TEXT_UNITS + 8] = {};
    // At most 964 bytes were read, which even at one unit a byte fits the 968 units of the array.
    // The array starts zeroed, so a short text is followed by zeros, and the parsers stop at the
    // first of them.
    Char_ConvertString(bytes + skip, units, encoding, converted, sizeof(converted), TEXT_ENCODING_UTF16LE);
    std::memcpy(text, converted, LOOP_FILE_TEXT_UNITS * sizeof(char16_t));
  }
  Memory_Free(bytes);
  return ok;
}

// The decimal run after the next "=" at or after text[*at], clamped to the largest int; *at ends
// after its last digit. -1 when there is no "=" or no digit.
static int64_t LoopFile_Value(const char16_t *text, int *at) {
  int i = *at;
  while (i < LOOP_FILE_TEXT_UNITS && text[i] != 0 && text[i] != u'=') ++i;
  if (i >= LOOP_FILE_TEXT_UNITS || text[i] != u'=') return -1;
  while (i < LOOP_FILE_TEXT_UNITS && text[i] != 0 && (text[i] < u'0' || text[i] > u'9')) ++i;
  if (i >= LOOP_FILE_TEXT_UNITS || text[i] == 0) return -1;
  int64_t value = 0;
  for (; i < LOOP_FILE_TEXT_UNITS && text[i] >= u'0' && text[i] <= u'9'; ++i) {
    // Clamping at each digit keeps the 64-bit product from overflowing however long the run is.
    // For "3000000000" the ninth digit gives 300000000, the tenth would give 3000000000 and is cut
    // to 2147483647, and further digits leave it there.
    value = std::min(value * 10 + (text[i] - u'0'), LOOP_VALUE_MAX);
  }
  *at = i;
  return value;
}

// The length test comes first, so a word that would cross the 240-unit limit does not match and
// nothing past it is compared. The match is case-sensitive.
static bool LoopFile_At(const char16_t *text, int at, const char16_t *word) {
  const int length = int(std::char_traits<char16_t>::length(word));
  return at + length <= LOOP_FILE_TEXT_UNITS && std::memcmp(text + at, word, length * sizeof(char16_t)) == 0;
}

// Finds the next capital L, with which the three keywords begin. The caller then tests the whole
// word there and does not search on, so another capital L in front of a keyword makes the file be
// refused.
static int LoopFile_NextL(const char16_t *text, int at) {
  while (at < LOOP_FILE_TEXT_UNITS && text[at] != 0 && text[at] != u'L') ++at;
  return at < LOOP_FILE_TEXT_UNITS && text[at] == u'L' ? at : -1;
}

static int Load_FileJob(ASYNC_LOAD_JOB *job) {
  // The arguments must be unpacked in the order and with the types in which LoadSound_WithParams
  // packs them: settings, handle, path, buffer count, union handle. A change on one side needs the
  // same change on the other.
  const uint8_t *args = ASyncLoad_JobArguments(job);
  int offset = 0;
  LOAD_SOUND_PARAMS params;
  const bool unpacked = ASyncLoad_UnpackRecord(args, &offset, &params);
  const int handle = ASyncLoad_UnpackInt(args, &offset);
  const wchar_t *path = ASyncLoad_UnpackString(args, &offset);
  const int count = ASyncLoad_UnpackInt(args, &offset);
  const int unionHandle = ASyncLoad_UnpackInt(args, &offset);
  int result = -1;
  if (unpacked && path != nullptr) {
    // The last argument is noWait, set here because the load already runs inside a job.
    result = LoadSound_FromFile(&params, handle, path, count, unionHandle, 1);
  }
  return ASyncLoad_FinishHandleJob(handle, result, 1);
}

static int Load_MemoryJob(ASYNC_LOAD_JOB *job) {
  // The unpacking follows the packing in LoadSound_FromMemoryWithParams: settings, newHandle,
  // handle, image address, image size, buffer count, union handle. The size travels as a
  // pointer-sized value to keep its 64 bits.
  const uint8_t *args = ASyncLoad_JobArguments(job);
  int offset = 0;
  LOAD_SOUND_PARAMS params;
  const bool unpacked = ASyncLoad_UnpackRecord(args, &offset, &params);
  const int newHandle = ASyncLoad_UnpackInt(args, &offset);
  const int handle = ASyncLoad_UnpackInt(args, &offset);
  const void *image = reinterpret_cast<const void *>(uintptr_t(ASyncLoad_UnpackPointer(args, &offset)));
  const int64_t size = int64_t(ASyncLoad_UnpackPointer(args, &offset));
  const int count = ASyncLoad_UnpackInt(args, &offset);
  const int unionHandle = ASyncLoad_UnpackInt(args, &offset);
  int result = -1;
  if (unpacked) {
    result = LoadSoundMemByMemImageBase(&params, handle, image, size, count, unionHandle, 1);
  }
  // The result goes to the loader with newHandle, which tells a handle made for this load from one
  // that the caller already had. File loads make their own handle, so their job passes 1.
  return ASyncLoad_FinishHandleJob(handle, result, newHandle);
}

// ---- Public functions ----------------------------------------------------------------------------

int SoundLoad_SetupDecoder(SOUND_CONVERT_DATA *decoder, const DATA_STREAM *stream, const LOAD_SOUND_PARAMS *params) {
  const int result = SoundConvert_Setup(decoder, stream, params->DisableFlags, params->VorbisBytesPerSample, params->AltVorbisReader);
  wchar_t note[SOUND_CONVERT_NOTE_UNITS];
  // The decoder logs nothing itself, so the reason for a refusal is taken from it here, before the
  // caller gives the decoder up. The description is asked for after a success too and then has no
  // text.
  if (SoundConvert_DescribeSetup(decoder, result, note, SOUND_CONVERT_NOTE_UNITS) > 0) Log_AddWide(note);
  return result;
}

// Fills the settings from the system-wide defaults. A decoded type is turned into a stream type
// when the defaults carry a loop area that is not ignored, since looped sounds are streamed.
int LoadSoundParams_Init(LOAD_SOUND_PARAMS *params) {
  *params = g_SoundSystem.LoadDefaults;
  params->Keep = 0;
  params->Is3D = g_SoundSystem.Load3D;
  if (params->DataType == SOUND_DATA_DECODED && Load_HasLoopArea(params) && !params->IgnoreLoop) {
    params->DataType = SOUND_DATA_STREAM_IMAGE;
  }
  return 0;
}

int LoadSoundFromFile(const char *path, int bufferCount, int unionHandle) {
  if (path == nullptr) return -1;
  const int narrow = Char_GetNarrowFormat();
  const int wide = Char_GetWideFormat();
  // This must come before the strlen below: when the narrow format is the wide one, the char
  // pointer really addresses wide text, and a byte count would stop at the first zero byte.
  if (narrow == wide) return LoadSoundFromFileWide(reinterpret_cast<const wchar_t *>(path), bufferCount, unionHandle);
  const int64_t length = int64_t(std::strlen(path));
  const int64_t bytes = 2 * (length + LOAD_NARROW_EXTRA_UNITS);
  wchar_t local[LOAD_NARROW_STACK_BYTES / sizeof(wchar_t)];
  wchar_t *converted = local;
  wchar_t *heap = nullptr;
  int64_t capacity = sizeof(local);
  // The room needed is one unit for each narrow byte and 16 spare. A path of 496 bytes needs
  // exactly 512 units and stays on the stack; one of 497 goes to the heap with 2 x 513 = 1026
  // bytes.
  if (length + LOAD_NARROW_EXTRA_UNITS > LOAD_NARROW_STACK_UNITS) {
    heap = static_cast<wchar_t *>(MEMORY_ALLOC(uint64_t(bytes)));
    if (heap == nullptr) return -1;
    converted = heap;
    capacity = bytes;
  }
  int result = -1;
  if (Char_ConvertString(path, -1, narrow, converted, capacity, wide) > 0) {
    result = LoadSoundFromFileWide(converted, bufferCount, unionHandle);
  }
  Memory_Free(heap);
  return result;
}

int LoadSoundFromFileWide(const wchar_t *path, int bufferCount, int unionHandle) {
  if (path == nullptr) return -1;
  LOAD_SOUND_PARAMS params;
  LoadSoundParams_Init(&params);
  return LoadSound_WithParams(&params, path, bufferCount, unionHandle, IsASyncLoadEnabled(), 0);
}

// Creates the handle, then either queues the load or does it at once. A queued load returns its
// handle before the sound is loaded, so a later failure shows up in the job's result and not here.
// Each failure in this function deletes the handle again.
int LoadSound_WithParams(const LOAD_SOUND_PARAMS *params, const wchar_t *path, int bufferCount, int unionHandle,
                         int async, int noWait) {
  if (!Sound_IsRunning() || params == nullptr || path == nullptr) return -1;
  const int handle = SoundHandle_Create(params->Is3D, params->Keep, noWait);
  if (handle < 0) return -1;
  wchar_t full[LOAD_PATH_UNITS];
  // The path is completed before the choice below, so a queued job carries the full path and not
  // the caller's string.
  if (BuildFullPath(path, full, sizeof(full), nullptr) < 0) {
    if (noWait) Handle_DecASyncLoadCount(handle);
    Handle_Delete(handle);
    return -1;
  }
  if (ASyncLoad_ShouldQueue(async, noWait)) {
    const int queued = Load_QueueJob(handle, Load_FileJob, [&](uint8_t *args, int *offset) {
      ASyncLoad_PackBytes(args, offset, params, sizeof(*params));
      ASyncLoad_PackInt(args, offset, handle);
      ASyncLoad_PackString(args, offset, full);
      ASyncLoad_PackInt(args, offset, bufferCount);
      ASyncLoad_PackInt(args, offset, unionHandle);
    });
    if (queued < 0) {
      Handle_Delete(handle);
      return -1;
    }
    return handle;
  }
  // A copy, because the load writes found loop points and a changed data type into its settings
  // while the caller's are const.
  LOAD_SOUND_PARAMS local = *params;
  const int result = LoadSound_FromFile(&local, handle, full, bufferCount, unionHandle, noWait);
  if (noWait) Handle_DecASyncLoadCount(handle);
  if (result < 0) {
    Handle_Delete(handle);
    return -1;
  }
  return handle;
}

// Fills an existing handle from a file, by one of three routes: through a soft sound when pitch or
// stretch is asked for, whatever the data type; decoded from a memory copy of the file; or
// streamed from the path. It does not delete the handle on failure; that is left to the caller.
// The settings may be changed on the way.
int LoadSound_FromFile(LOAD_SOUND_PARAMS *params, int handle, const wchar_t *path, int bufferCount, int unionHandle,
                       int noWait) {
  if (!Sound_IsRunning()) return -1;
  const char16_t *name = reinterpret_cast<const char16_t *>(path);
  // The text file beside the sound counts only when the settings name no area of their own. If it
  // is missing or malformed, the settings stay untouched and the load goes on without it.
  if (!Load_HasLoopArea(params) && !params->IgnoreLoop) {
    wchar_t loopPath[LOOP_FILE_PATH_BYTES / sizeof(wchar_t)];
    int64_t start = 0, end = 0;
    if (LoopPointFile_MakePath(path, loopPath, sizeof(loopPath)) == 0 && LoopPointFile_Read(loopPath, &start, &end) == 0) {
      params->LoopStartSample = start;
      params->LoopEndSample = end;
      if (params->DataType == SOUND_DATA_DECODED) params->DataType = SOUND_DATA_STREAM_IMAGE;
    }
  }
  // Clamped here, whereas LoadSoundMemByMemImageBase refuses a count above the limit. Without this
  // line a decoded file load with too many buffers would fail.
  bufferCount = std::min(bufferCount, SOUND_BUFFER_MAX);
  if (params->PitchFlag || params->StretchFlag) {
    // Loaded at once with the load's own decoder options: this may already run inside a load job.
    const int soft = SoftSound_LoadWithParams(params, path, nullptr, 0, 0);
    if (soft < 0) {
      Log_PrintfUtf16(u"Sound File Load Error 2 : %s", name);
      return -1;
    }
    const int applied = Sound_ApplyPitchAndStretch(handle, params, soft, bufferCount, noWait);
    // The soft sound is only a step on the way, so it is deleted before the result is looked at,
    // on success and on failure alike.
    SoftSound_Delete(soft);
    if (applied < 0) {
      Log_PrintfUtf16(u"Sound File Setup Error %d : %s", -applied, name);
      return -1;
    }
  } else if (params->DataType == SOUND_DATA_DECODED) {
    const uintptr_t file = Stream_Open(path, 0, 1, 0);
    if (file == 0) {
      Log_PrintfUtf16(u"File Open Error : %s", name);
      Log_PrintfUtf16(u"Sound File Load Error : %s", name);
      return -1;
    }
    Stream_Seek(file, 0, FILE_SEEK_END);
    // A failed tell gives a negative position, which is taken as an empty file. The allocation
    // below asks for at least one byte, so an empty file is not mistaken for lack of memory.
    const int64_t size = std::max<int64_t>(Stream_Tell(file), 0);
    Stream_Seek(file, 0, FILE_SEEK_SET);
    uint8_t *data = static_cast<uint8_t *>(MEMORY_ALLOC(uint64_t(std::max<int64_t>(size, 1))));
    if (data == nullptr) {
      Log_PrintfUtf16(u"File Load : Memory Alloc Error : %s", name);
      Stream_Close(file);
      Log_PrintfUtf16(u"Sound File Load Error : %s", name);
      return -1;
    }
    const int64_t got = int64_t(Stream_Read(data, 1, uint64_t(size), file));
    Stream_Close(file);
    // The load works on the handle already made (newHandle 0) and is not queued (async 0), because
    // the data is freed right after the call. It gets the bytes really read, which may be fewer
    // than the size measured.
    const int loaded = LoadSound_FromMemoryWithParams(params, 0, handle, data, got, bufferCount, -1, 0, noWait);
    Memory_Free(data);
    if (loaded < 0) {
      Log_PrintfUtf16(u"Sound File Setup Error : %s", name);
      return -1;
    }
  } else {
    if (AddStreamSoundFile(params, path, 0, handle, params->DataType, unionHandle, noWait) < 0) return -1;
    StreamSound_Prepare(handle, noWait);
  }
  Load_ApplyLoopArea(params, handle, noWait);
  return 0;
}

// Returns the handle when it was created here, but 0 when the caller passed one in. An existing
// handle is likewise not deleted on failure, since it belongs to the caller.
int LoadSound_FromMemoryWithParams(LOAD_SOUND_PARAMS *params, int newHandle, int handle, const void *image,
                                   int64_t imageSize, int bufferCount, int unionHandle, int async, int noWait) {
  if (!Sound_IsRunning() || params == nullptr) return -1;
  if (newHandle) {
    handle = SoundHandle_Create(params->Is3D, params->Keep, noWait);
    if (handle < 0) return -1;
  } else if (noWait && Handle_IncASyncLoadCount(handle, -1) < 0) {
    return -1;
  }
  if (ASyncLoad_ShouldQueue(async, noWait)) {
    const int queued = Load_QueueJob(handle, Load_MemoryJob, [&](uint8_t *args, int *offset) {
      ASyncLoad_PackBytes(args, offset, params, sizeof(*params));
      ASyncLoad_PackInt(args, offset, newHandle);
      ASyncLoad_PackInt(args, offset, handle);
      // Only the image's address goes into the job, not its bytes, so the caller must keep that
      // memory alive and unchanged until the job has run.
      ASyncLoad_PackPointer(args, offset, uint64_t(reinterpret_cast<uintptr_t>(image)));
      ASyncLoad_PackPointer(args, offset, uint64_t(imageSize));
      ASyncLoad_PackInt(args, offset, bufferCount);
      ASyncLoad_PackInt(args, offset, unionHandle);
    });
    if (queued < 0) {
      if (newHandle) Handle_Delete(handle);
      return -1;
    }
    return newHandle ? handle : 0;
  }
  const int result = LoadSoundMemByMemImageBase(params, handle, image, imageSize, bufferCount, unionHandle, noWait);
  if (noWait) Handle_DecASyncLoadCount(handle);
  if (result < 0) {
    if (newHandle) Handle_Delete(handle);
    return -1;
  }
  return newHandle ? handle : 0;
}

// Decides what a memory image becomes. Pitch or stretch goes through a soft sound and a stream
// type straight to the stream route. Otherwise the decoder is opened to learn the loop and the
// length before the choice between shared PCM and a stream is made.
int LoadSoundMemByMemImageBase(LOAD_SOUND_PARAMS *params, int handle, const void *image, int64_t imageSize,
                               int bufferCount, int unionHandle, int noWait) {
  if (!Sound_IsRunning() || bufferCount > SOUND_BUFFER_MAX || image == nullptr || imageSize < 0) return -1;
  if (params->PitchFlag || params->StretchFlag) {
    const int soft = SoftSound_LoadWithParams(params, nullptr, image, imageSize, 0);
    if (soft < 0) {
      Log_PrintfUtf16(u"LoadSoundMemByMemImageBase Error 1");
      return -1;
    }
    const int applied = Sound_ApplyPitchAndStretch(handle, params, soft, bufferCount, noWait);
    SoftSound_Delete(soft);
    if (applied < 0) {
      Log_PrintfUtf16(u"LoadSoundMemByMemImageBase Error %d", -applied);
      return -1;
    }
    return 0;
  }
  if (params->DataType != SOUND_DATA_DECODED) return Load_StreamRoute(params, handle, image, imageSize, unionHandle, noWait);

  DATA_STREAM stream = {*GetMemStreamFunctions(), MemStream_Open(image, uint64_t(imageSize))};
  SOUND_CONVERT_DATA decoder = {};
  if (stream.stream == 0 ||
      SoundLoad_SetupDecoder(&decoder, &stream, params) < 0) {
    if (stream.stream != 0) MemStream_Close(stream.stream);
    Log_PrintfUtf16(u"音声ファイルのＰＣＭへの変換に失敗しました");
    return -1;
  }
  int64_t loopStart = -1, loopEnd = -1;
  // The sound's own loop is asked for only when neither the caller nor a loop text file has set
  // one. The -1 values mean none; a start of 0 is a valid loop point.
  if (!Load_HasLoopArea(params) && !params->IgnoreLoop) SoundConvert_GetLoopArea(&decoder, &loopStart, &loopEnd);
  // A sound that will be streamed anyway is not decoded whole first.
  SOUND_WAVE_FORMAT format = {};
  SoundConvert_GetOutputFormat(&decoder, &format);
  const int64_t decodedSize = SoundConvert_GetDecodedSize(&decoder);
  // Whole seconds are compared. At 176400 bytes a second (44100 Hz, 16-bit stereo), anything below
  // 181 x 176400 = 31928400 bytes still divides to 180 or less and is decoded whole.
  const bool long_ = format.AvgBytesPerSec != 0 && decodedSize / format.AvgBytesPerSec > SOUND_STREAM_SECONDS;
  void *pcm = nullptr;
  int64_t pcmSize = 0;
  bool decoded = true;
  // For a looped or long sound the decoding is skipped and pcm stays null while decoded stays
  // true, so this is no error: the null pointer sends the sound to the stream route below.
  if ((loopStart < 0 || loopEnd < 0) && !long_) decoded = SoundConvert_DecodeAll(&decoder, &format, &pcm, &pcmSize) == 0;
  SoundConvert_Close(&decoder);
  MemStream_Close(stream.stream);
  if (!decoded) {
    Log_PrintfUtf16(u"音声ファイルを格納するメモリ領域の確保に失敗しました");
    return -1;
  }
  if (loopStart >= 0 && loopEnd >= 0) {
    params->LoopStartSample = loopStart;
    params->LoopEndSample = loopEnd;
  }
  // Three cases end in a stream: nothing was decoded, the PCM is too large for the record's 32-bit
  // size, or the buffers cannot be made. The order matters, as buffers are only tried for PCM that
  // exists and fits.
  if (pcm == nullptr || pcmSize > INT32_MAX ||
      CreateSoundHandleBuffers(&format, pcmSize, 0, bufferCount, handle, -1, noWait) < 0) {
    Memory_Free(pcm);
    params->DataType = SOUND_DATA_STREAM_IMAGE;
    return Load_StreamRoute(params, handle, image, imageSize, unionHandle, noWait);
  }
  SOUND_HANDLE_DATA *record = SoundHandle_Get(handle, noWait);
  // The count lives in a block of its own, so that the handles sharing one PCM copy can point to
  // the same number. It is allocated before the record is touched: on failure the PCM is still
  // owned here and freed here.
  int32_t *count = record != nullptr ? static_cast<int32_t *>(MEMORY_ALLOC(sizeof(int32_t))) : nullptr;
  if (count == nullptr) {
    if (record != nullptr) Log_PrintfUtf16(u"サウンドデータの参照数を保存するメモリ領域の確保に失敗しました");
    Memory_Free(pcm);
    return -1;
  }
  record->Frequency = format.SamplesPerSec;
  record->Format = format;
  // From here the handle owns the PCM: a failed transfer leaves it to the handle's deletion.
  record->Pcm = static_cast<uint8_t *>(pcm);
  record->PcmSize = int32_t(pcmSize);
  record->PcmRefCount = count;
  *count = 1;
  if (Load_TransferPcm(record) < 0) return -1;
  Load_ApplyLoopArea(params, handle, noWait);
  return 0;
}

// Replaces the extension by "_loop.txt", or appends it when there is none: "bgm\title.ogg" gives
// "bgm\title_loop.txt", and "v1.2\title" gives "v1.2\title_loop.txt". When the result does not
// fit, out is made an empty string.
int LoopPointFile_MakePath(const wchar_t *path, wchar_t *out, int outBytes) {
  if (path == nullptr || out == nullptr || outBytes <= 0) return -1;
  const size_t length = std::wcslen(path);
  // The extension's dot: the last one after the last separator, so that a dot in a folder name is
  // not taken for it.
  size_t cut = length;
  // Counting down from the length and reading at i - 1 lets the unsigned index stop at 0 without
  // wrapping, and an empty path skips the loop.
  for (size_t i = length; i > 0; --i) {
    const wchar_t c = path[i - 1];
    if (c == L'\\' || c == L'/' || c == L':') break;
    if (c == L'.') {
      cut = i - 1;
      break;
    }
  }
  const size_t suffix = sizeof(LOOP_FILE_SUFFIX) / sizeof(wchar_t);  // with its terminator
  if ((cut + suffix) * sizeof(wchar_t) > size_t(outBytes)) {
    out[0] = 0;
    return -1;
  }
  std::memcpy(out, path, cut * sizeof(wchar_t));
  std::memcpy(out + cut, LOOP_FILE_SUFFIX, suffix * sizeof(wchar_t));
  return 0;
}

// Reads "LOOPSTART=" with a number and then "LOOPEND=" or "LOOPLENGTH=" with another, in that
// order. The outputs are written only when the whole text is accepted.
int LoopPointFile_Read(const wchar_t *path, int64_t *start, int64_t *end) {
  // The buffer has 256 zeroed units and the reader fills at most 240, so the text is followed by
  // zeros.
  char16_t text[LOOP_FILE_TEXT_BYTES / sizeof(char16_t)] = {};
  if (path == nullptr || !LoopFile_ReadText(path, text)) return -1;
  int at = LoopFile_NextL(text, 0);
  if (at < 0 || !LoopFile_At(text, at, u"LOOPSTART")) return -1;
  at += 9;
  const int64_t loopStart = LoopFile_Value(text, &at);
  if (loopStart < 0 || at >= LOOP_FILE_TEXT_UNITS || text[at] == 0) return -1;
  // The unit right after the start's digits is skipped unread as a separator, so an L directly
  // behind the number is not found as the next keyword.
  at = LoopFile_NextL(text, at + 1);
  if (at < 0) return -1;
  int64_t loopEnd = -1;
  if (LoopFile_At(text, at, u"LOOPEND")) {
    at += 7;
    loopEnd = LoopFile_Value(text, &at);
  } else if (LoopFile_At(text, at, u"LOOPLENGTH")) {
    at += 10;
    const int64_t length = LoopFile_Value(text, &at);
    // A start of 1000 and a length of 500 give an end of 1500. Both values are clamped to 32 bits,
    // so the 64-bit sum cannot overflow. A length of 0 makes the end equal the start and is
    // refused below.
    if (length >= 0) loopEnd = loopStart + length;
  }
  if (loopEnd < 0 || loopStart >= loopEnd) return -1;
  *start = loopStart;
  *end = loopEnd;
  return 0;
}

// Builds a whole WAV file in one new block, which the caller owns and frees with Memory_Free. On
// failure neither output is written.
int WaveImage_Build(void **image, int64_t *size, const SOUND_WAVE_FORMAT *format, int formatSize, const void *pcm,
                    int64_t pcmSize) {
  if (image == nullptr || size == nullptr || format == nullptr || formatSize < 0 || pcmSize < 0 ||
      (pcm == nullptr && pcmSize > 0)) {
    return -1;
  }
  // The plain form is used while the whole image fits a 32-bit size. Above that the RF64 form
  // holds the true sizes as 64-bit values in its "ds64" chunk and fills the 32-bit fields with
  // ones.
  const bool riff = pcmSize + formatSize + WAVE_IMAGE_RIFF_EXTRA <= int64_t(UINT32_MAX);
  const int64_t total = pcmSize + formatSize + (riff ? WAVE_IMAGE_RIFF_EXTRA : WAVE_IMAGE_RF64_EXTRA);
  uint8_t *block = static_cast<uint8_t *>(MEMORY_ALLOC(uint64_t(total)));
  if (block == nullptr) {
    Log_AddUtf16(u"仮WAVEファイルイメージ用のメモリ確保に失敗しました\n");
    return -1;
  }
  uint8_t *p = block;
  auto put = [&](const void *data, size_t bytes) {
    std::memcpy(p, data, bytes);
    p += bytes;
  };
  auto put32 = [&](uint32_t v) { put(&v, 4); };
  auto put64 = [&](uint64_t v) { put(&v, 8); };
  if (riff) {
    put("RIFF", 4);
    put32(uint32_t(total - 8));
    put("WAVE", 4);
  } else {
    put("RF64", 4);
    put32(0xFFFFFFFFu);
    put("WAVEds64", 8);
    put32(WAVE_IMAGE_DS64_SIZE);
    put64(uint64_t(total - 8));
    put64(uint64_t(pcmSize));
    // The sample count is in frames: 1000 bytes at a block align of 4 give 250. A block align of 0
    // gives 0 instead of a division by zero.
    put64(format->BlockAlign != 0 ? uint64_t(pcmSize) / format->BlockAlign : 0);
    put32(0);
  }
  put("fmt ", 4);
  put32(uint32_t(formatSize));
  // A format size of 16 writes the record without its ExtraSize field, 18 the whole of it. Past 18
  // the loop below writes zeros, as the record has no more bytes to copy.
  put(format, size_t(std::min<int>(formatSize, int(sizeof(*format)))));
  for (int i = int(sizeof(*format)); i < formatSize; ++i) *p++ = 0;
  put("data", 4);
  put32(riff ? uint32_t(pcmSize) : 0xFFFFFFFFu);
  // An empty sound may come with a null pointer, which must not reach memcpy even for zero bytes.
  if (pcmSize > 0) put(pcm, size_t(pcmSize));
  *image = block;
  *size = total;
  return 0;
}
