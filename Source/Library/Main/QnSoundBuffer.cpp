// Sound handles and their buffers: creation and deletion of Sound handles, the buffers of a handle
// (one made, the others duplicates sharing its PCM), the reference-counted PCM block, and the
// portable buffer operations, which work on the buffer's own fields when the library holds the data
// (own mixing, or a platform that answers so) and otherwise forward to the platform buffer
// (QnSoundWinBuffer). Calls the handle manager and the platform layer; owns nothing global.

#include "QnSound.h"
#include "QnASyncLoad.h"
#include "QnLog.h"
#include "QnMemory.h"

#include <algorithm>
#include <cmath>
#include <cstring>

// ---- Constants -----------------------------------------------------------------------------------

static constexpr uint64_t PCM_BLOCK_ALIGN = 16;
// Data starts this many bytes into the block. Being a multiple of the alignment, it keeps the
// samples aligned as well as the record.
static constexpr uint64_t PCM_BLOCK_HEADER = 32;  // the record, rounded up to the alignment

// If the record outgrew the header, its last fields would lie on top of the first samples, so
// growth must stop the build here.
static_assert(sizeof(SOUND_PCM_BLOCK) <= PCM_BLOCK_HEADER, "PCM block record fits its header");

// ---- Internal functions --------------------------------------------------------------------------

static uint64_t SoundBuffer_RoundUp16(uint64_t n) { return (n + PCM_BLOCK_ALIGN - 1) & ~(PCM_BLOCK_ALIGN - 1); }

static int SoundBuffer_ClampPan(int pan) { return std::clamp(pan, SOUND_PAN_LEFT, SOUND_PAN_RIGHT); }

// A Frequency of -1 stands for the format's own rate. It is tested first because the cast to
// unsigned would turn it into a huge rate.
static bool SoundBuffer_AtFormatRate(const SOUND_BUFFER_DATA *buffer) {
  return buffer->Frequency == -1 || uint32_t(buffer->Frequency) == buffer->Format.SamplesPerSec;
}

// The pan factor of the own mixer for a pan in hundredths: -1 left only, 1 right only.
static float SoundBuffer_PanFactor(int pan) {
  // Both ends are answered exactly, since the gain of a finite decibel value never quite reaches
  // zero and the far channel would keep a trace of sound.
  if (pan <= SOUND_PAN_LEFT) return -1.0f;
  if (pan >= SOUND_PAN_RIGHT) return 1.0f;
  if (pan == 0) return 0.0f;
  // The pan is read as the attenuation of the far channel, and the factor is what that attenuation
  // takes away. A pan of -600 is 6 dB, a gain of about 0.5, so the factor is about -0.5.
  const double magnitude = 1.0 - Sound_DbToGain(-std::abs(double(pan)));
  return float(pan < 0 ? -magnitude : magnitude);
}

// A gain as the output's volume: hundredths of a decibel, from the output's conversion.
static int SoundBuffer_ToHundredths(double gain) {
  const double db = double(SoundWin_AmplitudeToDecibels(float(gain))) * 100.0;
  // The fraction is cut towards zero, so -602.06 becomes -602. Clamping comes before the
  // conversion to int, because a value far outside the range, or an infinite one, has no valid
  // int.
  return int(std::clamp(std::trunc(db), double(SOUND_VOLUME_MIN), 0.0));
}

// The two channel levels of a 3D buffer with its 3D pan and gain folded into one volume and pan.
void SoundBuffer_Fold3D(const SOUND_BUFFER_DATA *buffer, int *volume, int *pan) {
  // The work is done on linear gains, where the 3D pan and distance gain are plain factors, and
  // goes back to hundredths of a decibel afterwards.
  double left = Sound_DbToGain(buffer->Volume[0]);
  double right = Sound_DbToGain(buffer->Volume[1]);
  // Only one side is lowered and the other keeps its level: a Pan3D of 0.25 leaves the left alone
  // and multiplies the right by 0.75.
  if (buffer->Pan3D < 0.0f) left *= 1.0 + buffer->Pan3D;
  if (buffer->Pan3D > 0.0f) right *= 1.0 - buffer->Pan3D;
  left *= buffer->Gain3D;
  right *= buffer->Gain3D;
  const int L = SoundBuffer_ToHundredths(left);
  const int R = SoundBuffer_ToHundredths(right);
  const int p = buffer->Pan;
  // The buffer's ordinary pan lowers the side it points away from: a pan of 5000 gives a left
  // factor of 5000 and a right factor of 10000.
  const int leftFactor = p >= 0 ? 10000 - p : 10000;
  const int rightFactor = p >= 0 ? 10000 : 10000 + p;
  // Levels are shifted by 10000 so that they count up from zero, which lets the pan factor scale
  // them directly.
  const int l = (L + 10000) * leftFactor / 10000;
  const int r = (R + 10000) * rightFactor / 10000;
  // The louder side becomes the volume and the ratio of the two sides the pan. With L and R at 0
  // and a pan of 5000, l is 5000 and r is 10000, giving volume 0 and pan 5000 again. The divisor
  // is the larger of two values that are not negative, so it cannot be zero.
  if (l > r) {
    *volume = l - 10000;
    *pan = -10000 - int(-10000.0 / l * r);
  } else if (l < r) {
    *volume = r - 10000;
    *pan = 10000 - int(10000.0 / r * l);
  } else {
    *volume = l - 10000;
    *pan = 0;
  }
}

// The library holds a buffer's data when it mixes itself or the platform says so: writes then go
// straight into the PCM block, wrapping around its end.
static int SoundBuffer_PcmRegions(SOUND_BUFFER_DATA *buffer, int64_t offset, int64_t bytes, void **region1,
                                  int64_t *size1, void **region2, int64_t *size2) {
  if (buffer->Pcm == nullptr) return -1;
  const int64_t align = buffer->Format.BlockAlign;
  const int64_t total = int64_t(buffer->SampleCount) * align;
  // Offset and length are each held to the buffer's size, but their sum may pass it; that is the
  // wrapping case below. The zero alignment test must come before the divisions.
  if (align == 0 || offset < 0 || bytes < 0 || offset > total || bytes > total) return -1;
  *region1 = buffer->Pcm->Data + offset;
  // With 100 frames of 4 bytes, offset 320 and 160 bytes make 80 + 40 = 120 frames, so the first
  // region gets the last 80 bytes and the second the first 80 of the block. Without a wrap the
  // second region is null with size 0.
  if (offset / align + bytes / align > int64_t(buffer->SampleCount)) {
    *size1 = total - offset;
    *region2 = buffer->Pcm->Data;
    *size2 = bytes - *size1;
  } else {
    *size1 = bytes;
    *region2 = nullptr;
    *size2 = 0;
  }
  return 0;
}

// Unlinks the record from the lists that SoundHandle_OnDelete must clear for both handle types.
// The stream list is left out, because a stream whose deletion is deferred has to stay in it.
static void SoundHandle_RemoveFromLists(SOUND_HANDLE_DATA *record) {
  SOUND_SYSTEM_STATE &s = g_SoundSystem;
  if (record->Is3D) {
    CRITSEC_LOCK(&s.List3DLock);
    HandleList_Remove(&record->List3DNode);
    CritSec_Unlock(&s.List3DLock);
    // The first 3D lock is released before the second is taken, so this function never holds both.
    if (record->InPlayList3D) {
      CRITSEC_LOCK(&s.PlayList3DLock);
      record->InPlayList3D = 0;
      HandleList_Remove(&record->PlayList3DNode);
      CritSec_Unlock(&s.PlayList3DLock);
    }
  }
  // The flag tells whether the node is linked at all; a handle that was never put on the delete
  // list skips the removal.
  if (record->InDeleteList) {
    record->InDeleteList = 0;
    HandleList_Remove(&record->DeleteListNode);
  }
}

// Two separate counts are involved: each buffer drops its own reference on the PCM block, while
// the record's Pcm has a count of its own, kept in a separate allocation.
static void SoundHandle_ReleaseNormal(SOUND_HANDLE_DATA *record) {
  for (int i = 0; i < record->BufferCount; ++i) SoundBuffer_Release(&record->Buffers[i]);
  if (record->PcmRefCount != nullptr) {
    *record->PcmRefCount -= 1;
    // The count is freed together with the data, so the last holder must not touch either
    // afterwards.
    if (*record->PcmRefCount <= 0) {
      Memory_Free(record->Pcm);
      Memory_Free(record->PcmRefCount);
    }
  }
  // Cleared even when others still hold the data, so this record cannot count itself out twice.
  record->Pcm = nullptr;
  record->PcmRefCount = nullptr;
}

// ---- Public functions: handles -------------------------------------------------------------------

int SoundHandle_Create(int is3D, int keep, int asyncFlag) {
  const int handle = Handle_Create(HANDLE_TYPE_SOUND, asyncFlag, -1);
  if (handle < 0) return -1;
  SOUND_HANDLE_DATA *record = Handle_Get<SOUND_HANDLE_DATA>(handle, HANDLE_TYPE_SOUND);
  record->Is3D = is3D != 0;
  record->Keep = keep != 0;
  // Is3D is known only after Handle_Create has returned, so the 3D list is joined here and not in
  // SoundHandle_OnCreate.
  if (record->Is3D) {
    CRITSEC_LOCK(&g_SoundSystem.List3DLock);
    HandleList_Add(&g_SoundSystem.List3DHead, &record->List3DNode, handle, record);
    CritSec_Unlock(&g_SoundSystem.List3DLock);
  }
  return handle;
}

// The cast relies on the header being the first member of the record; SoundHandle_OnDelete and
// SoundHandle_IsKept rely on it too.
int SoundHandle_OnCreate(HANDLE_HEADER *header) {
  SOUND_HANDLE_DATA *record = reinterpret_cast<SOUND_HANDLE_DATA *>(header);
  record->ReverbFlag = 0;
  // The preset comes from the platform layer, so it is asked for only once the sound system is
  // initialised. Before that ReverbParams is not touched.
  if (g_SoundSystem.Initialized) Sound_Platform_GetReverbPreset(record->ReverbParams, 0);
  for (int i = 0; i < SOUND_CHANNEL_VOLUMES; ++i) {
    // Both scales start at full volume: 0 is no attenuation in decibels, and the other runs up to
    // its maximum.
    record->VolumeDb[i] = 0;
    record->Volume255[i] = SOUND_VOLUME_255_MAX;
  }
  record->Pan = 0;
  record->Frequency = 0;
  record->Position3D = {0.0f, 0.0f, 0.0f};
  record->Radius3D = SOUND_3D_RADIUS;
  record->Velocity3D = {0.0f, 0.0f, 0.0f};
  record->InDeleteList = 0;
  record->Stream.LargeBuffer = 0;
  record->Stream.SourceCount = 0;
  // -1 means no handle. SoundHandle_OnDelete takes any value from 0 up as a union to leave.
  record->Stream.UnionHandle = -1;
  record->Stream.CurrentUser = -1;
  return 0;
}

// Returns 0 when everything has been let go and 1 when the record must stay because other handles
// still use its stream buffer. Playback stops first, then the lists are left, and only then are
// the buffers released.
int SoundHandle_OnDelete(HANDLE_HEADER *header) {
  SOUND_HANDLE_DATA *record = reinterpret_cast<SOUND_HANDLE_DATA *>(header);
  const int handle = header->Handle;
  // A normal handle whose buffers were never made has nothing to stop; a stream is stopped in any
  // case.
  if (record->Type == SOUND_TYPE_STREAM || record->Buffers[0].Valid) SoundHandle_Stop(record, 0, 1);
  SoundHandle_RemoveFromLists(record);
  if (record->Type == SOUND_TYPE_NORMAL) {
    SoundHandle_ReleaseNormal(record);
    return 0;
  }
  SOUND_STREAM_STATE &stream = record->Stream;
  if (stream.UnionHandle >= 0) {
    SOUND_HANDLE_DATA *owner = Handle_Get<SOUND_HANDLE_DATA>(stream.UnionHandle, HANDLE_TYPE_SOUND);
    // The owner may no longer resolve; then there is no count to lower and only the link is
    // dropped.
    if (owner != nullptr) {
      owner->Stream.UserCount -= 1;
      if (owner->Stream.CurrentUser == handle) owner->Stream.CurrentUser = -1;
      // The last user completes a delete that the owner had put off. The test against record
      // matters because a handle may be united with itself, and must not start its own deletion
      // from inside it.
      if (owner != record && owner->Stream.DeleteDeferred && owner->Stream.UserCount <= 0) {
        // The link is cut before the nested delete, so that nothing reached from there still sees
        // this handle as a user of the owner.
        stream.UnionHandle = -1;
        Handle_Delete(owner->Header.Handle);
      }
    }
    stream.UnionHandle = -1;
  }
  // A buffer still used by unioned handles keeps the record until the last of them goes. A delete-all
  // never defers: it would find the same record again and again.
  if (stream.UserCount > 0 && !g_SoundSystem.DeletingAll) {
    stream.DeleteDeferred = 1;
    return 1;
  }
  // Reached only when the deletion really goes through, so a deferred stream is still found in the
  // stream list.
  CRITSEC_LOCK(&g_SoundSystem.StreamListLock);
  HandleList_Remove(&stream.ListNode);
  CritSec_Unlock(&g_SoundSystem.StreamListLock);
  StreamSound_ReleaseSources(record);
  SoundBuffer_Release(&record->Buffers[0]);
  return 0;
}

int SoundHandle_IsKept(HANDLE_HEADER *header) { return reinterpret_cast<SOUND_HANDLE_DATA *>(header)->Keep; }

// Gives null while the library is not running, so callers need only one null check for both a
// stopped library and a bad handle. With noWait set the settled lookup of the asynchronous loader
// is passed over.
SOUND_HANDLE_DATA *SoundHandle_Get(int handle, int noWait) {
  if (!Sound_IsRunning()) return nullptr;
  if (noWait) return Handle_Get<SOUND_HANDLE_DATA>(handle, HANDLE_TYPE_SOUND);
  return ASyncLoad_GetSettled<SOUND_HANDLE_DATA>(handle, HANDLE_TYPE_SOUND);
}

// Makes the handle's buffers and fixes its type. A handle that already has a valid first buffer
// fails, because SoundBuffer_Create refuses to overwrite one.
int CreateSoundHandleBuffers(const SOUND_WAVE_FORMAT *format, int64_t lengthBytes, int stream, int count, int handle,
                             int, int noWait) {
  SOUND_HANDLE_DATA *record = SoundHandle_Get(handle, noWait);
  if (record == nullptr || format == nullptr) return -1;
  count = std::clamp(count, 1, SOUND_BUFFER_MAX);
  if (!stream) {
    if (SoundBuffer_Create(&record->Buffers[0], lengthBytes, format, nullptr, 1, 0, record->Is3D) < 0) {
      Log_AddUtf16(u"DirectSoundBuffer の作成に失敗しました\n");
      return -1;
    }
    record->Transferred[0] = 0;
    int made = 1;
    // Every duplicate is made from buffer 0, so each shares that buffer's PCM and can play at a
    // position of its own.
    for (; made < count; ++made) {
      SOUND_BUFFER_DATA &source = record->Buffers[0];
      if (SoundBuffer_Create(&record->Buffers[made], lengthBytes, format, &source, source.Primary, source.Stream,
                             record->Is3D) < 0) {
        // A failed duplicate is not an error: if 4 are asked for and the one at index 2 fails, the
        // handle works with 2 buffers and the call still returns 0.
        break;
      }
      record->Transferred[made] = 0;
    }
    record->BufferCount = made;
  } else {
    if (SoundBuffer_Create(&record->Buffers[0], lengthBytes, format, nullptr, 1, 1, record->Is3D) < 0) {
      Log_AddUtf16(u"ストリーム風サウンドバッファの作成に失敗しました\n");
      return -1;
    }
    record->Transferred[0] = 0;
    // A stream has just one buffer, whatever count was asked for.
    record->BufferCount = 1;
  }
  // Set only after the buffers exist; a failed call leaves the type as it was.
  record->Type = stream ? SOUND_TYPE_STREAM : SOUND_TYPE_NORMAL;
  if (stream) {
    CRITSEC_LOCK(&g_SoundSystem.StreamListLock);
    HandleList_Add(&g_SoundSystem.StreamHead, &record->Stream.ListNode, handle, record);
    CritSec_Unlock(&g_SoundSystem.StreamListLock);
  }
  return 0;
}

// ---- Public functions: PCM blocks ----------------------------------------------------------------

SOUND_PCM_BLOCK *SoundPcmBlock_Create(int64_t size, int withSecond) {
  // The size is kept in a 32-bit field, which sets the upper limit. A size of 0 is allowed and
  // yields a block with no sample bytes.
  if (size < 0 || size > INT32_MAX) return nullptr;
  const uint64_t dataBytes = SoundBuffer_RoundUp16(uint64_t(size));
  // Header, data and the optional second area share one allocation, so one free releases them all.
  // For 1000 bytes the data takes 1008, the second area starts at 1040 and holds 2000, and the
  // total is 3040.
  const uint64_t total = PCM_BLOCK_HEADER + dataBytes + (withSecond ? uint64_t(size) * 2 : 0);
  uint8_t *block = static_cast<uint8_t *>(Memory_AllocBase(total, PCM_BLOCK_ALIGN, __FILE__, __LINE__, 0));
  if (block == nullptr) return nullptr;
  SOUND_PCM_BLOCK *pcm = reinterpret_cast<SOUND_PCM_BLOCK *>(block);
  pcm->Data = block + PCM_BLOCK_HEADER;
  pcm->Second = withSecond ? block + PCM_BLOCK_HEADER + dataBytes : nullptr;
  pcm->Size = int32_t(size);
  // The creator holds the first reference and must give it back through SoundPcmBlock_Release.
  pcm->RefCount = 1;
  return pcm;
}

// Returns its argument so that a new holder can store it in the same expression; null passes
// straight through.
SOUND_PCM_BLOCK *SoundPcmBlock_AddRef(SOUND_PCM_BLOCK *block) {
  if (block != nullptr) __atomic_add_fetch(&block->RefCount, 1, __ATOMIC_ACQ_REL);
  return block;
}

// The atomic decrement lets exactly one holder see zero, and its ordering makes the other holders'
// earlier writes complete before the memory is freed.
void SoundPcmBlock_Release(SOUND_PCM_BLOCK *block) {
  if (block != nullptr && __atomic_sub_fetch(&block->RefCount, 1, __ATOMIC_ACQ_REL) == 0) Memory_Free(block);
}

// ---- Public functions: buffers -------------------------------------------------------------------

int SoundBuffer_Create(SOUND_BUFFER_DATA *buffer, int64_t lengthBytes, const SOUND_WAVE_FORMAT *format,
                       SOUND_BUFFER_DATA *source, int primary, int stream, int is3D) {
  // A valid buffer is refused, since overwriting it would lose its PCM reference. Without a source
  // the format must not be null.
  if (buffer == nullptr || buffer->Valid) return -1;
  const SOUND_WAVE_FORMAT &f = source != nullptr ? source->Format : *format;
  // The alignment must be checked before it divides, and the frame count must fit the 32-bit
  // SampleCount.
  if (f.BlockAlign == 0 || f.Channels == 0 || lengthBytes < 0 || lengthBytes / f.BlockAlign > UINT32_MAX) return -1;
  buffer->Primary = primary;
  buffer->Stream = stream;
  buffer->Is3D = is3D;
  // Cleared before the platform call, so the failure path can release whatever is there, be it
  // null or a block attached before the failure.
  buffer->Pcm = nullptr;
  buffer->ReverbTimerState = 0;
  buffer->ReverbTimerStart = 0;
  if (g_SoundSystem.SoftwareMixing) {
    // A duplicate takes a reference on the source's block and no copy; a source without a block
    // gives null and fails below.
    buffer->Pcm = source != nullptr ? SoundPcmBlock_AddRef(source->Pcm) : SoundPcmBlock_Create(lengthBytes, 0);
    if (buffer->Pcm == nullptr) return -1;
  } else if (Sound_Platform_Buffer_Create(buffer, lengthBytes, format, source, is3D) < 0) {
    SoundPcmBlock_Release(buffer->Pcm);
    buffer->Pcm = nullptr;
    return -1;
  }
  buffer->Playing = 0;
  buffer->PlayPosition = 0;
  buffer->MixPosition = 0;
  buffer->FracPosition = 0.0;
  buffer->Resampling = 0;
  buffer->Loop = 0;
  buffer->PanFactor = 0.0f;
  buffer->Gain = 1.0f;
  buffer->PositionSynced = 0;
  buffer->MixStartOffset = 0;
  buffer->FrequencyChanged = 0;
  if (source != nullptr) {
    buffer->Pan = source->Pan;
    std::memcpy(buffer->Volume, source->Volume, sizeof(buffer->Volume));
    buffer->Frequency = source->Frequency;
    buffer->SampleCount = source->SampleCount;
    buffer->Format = source->Format;
  } else {
    buffer->Pan = 0;
    std::memset(buffer->Volume, 0, sizeof(buffer->Volume));
    // -1 selects the format's own rate, the same value that SoundBuffer_SetFrequency stores for 0.
    buffer->Frequency = -1;
    buffer->SampleCount = uint32_t(lengthBytes / format->BlockAlign);
    buffer->Format = *format;
  }
  if (is3D) {
    buffer->Changed3D = 1;
    if (!g_SoundSystem.SoftwareMixing && Sound_Platform_Buffer_Init3D(buffer, source, is3D) < 0) {
      // Undone by hand, because SoundBuffer_Release turns away a buffer whose Valid is not yet
      // set.
      Sound_Platform_Buffer_Release(buffer);
      SoundPcmBlock_Release(buffer->Pcm);
      buffer->Pcm = nullptr;
      return -1;
    }
    if (source != nullptr) {
      buffer->Position3D = source->Position3D;
      buffer->Front3D = source->Front3D;
      buffer->Up3D = source->Up3D;
      buffer->Velocity3D = source->Velocity3D;
      buffer->ConeInnerAngle = source->ConeInnerAngle;
      buffer->ConeOuterAngle = source->ConeOuterAngle;
      buffer->ConeInnerVolume = source->ConeInnerVolume;
      buffer->ConeOuterVolume = source->ConeOuterVolume;
      buffer->Radius3D = source->Radius3D;
      buffer->InnerRadius3D = source->InnerRadius3D;
    } else {
      // A new 3D buffer stands still at the origin, facing along positive z with positive y as up.
      buffer->Position3D = {0.0f, 0.0f, 0.0f};
      buffer->Front3D = {0.0f, 0.0f, 1.0f};
      buffer->Up3D = {0.0f, 1.0f, 0.0f};
      buffer->Velocity3D = {0.0f, 0.0f, 0.0f};
      if (g_SoundSystem.SoftwareMixing) {
        buffer->ConeInnerAngle = buffer->ConeOuterAngle = buffer->ConeInnerVolume = 0.0f;
        buffer->ConeOuterVolume = 1.0f;
        buffer->Radius3D = SOUND_3D_RADIUS;
        buffer->InnerRadius3D = SOUND_3D_INNER_RADIUS;
      }
    }
  }
  // Set last, so a failure at any earlier step leaves a buffer that the other operations refuse
  // and that can be created again.
  buffer->Valid = 1;
  return 0;
}

int SoundBuffer_Release(SOUND_BUFFER_DATA *buffer) {
  if (buffer == nullptr || !buffer->Valid) return -1;
  // Stopping comes first so that the mixer's list no longer refers to the buffer when its PCM
  // goes. Valid must still be set here, or the stop would be refused.
  if (SoundBuffer_IsPlaying(buffer) == 1) SoundBuffer_Stop(buffer, 0);
  if (!g_SoundSystem.SoftwareMixing) Sound_Platform_Buffer_Release(buffer);
  SoundPcmBlock_Release(buffer->Pcm);
  buffer->Pcm = nullptr;
  buffer->Valid = 0;
  return 0;
}

int SoundBuffer_Play(SOUND_BUFFER_DATA *buffer, int loop) {
  if (buffer == nullptr || !buffer->Valid) return -1;
  SOUND_SYSTEM_STATE &s = g_SoundSystem;
  buffer->Loop = loop;
  if (!s.SoftwareMixing) return Sound_Platform_Buffer_Play(buffer, loop) >= 0 ? 0 : -1;
  CRITSEC_LOCK(&s.MixListLock);
  // Playing a buffer that is already in the mix list changes only its loop setting; it is neither
  // linked twice nor rewound.
  if (!buffer->InMixList) {
    SimpleList_Add(&s.MixHead, &buffer->MixNode, buffer);
    buffer->InMixList = 1;
    const uint32_t outputRate = s.OutputSampleRate != 0 ? s.OutputSampleRate : SOUND_DEFAULT_RATE;
    // The offset ties the output's running time to the buffer's position. With 96000 samples mixed
    // at 48000 Hz, a 44100 Hz buffer at frame 1000 gets 88200 - 1000 = 87200, which
    // SoundBuffer_GetPosition later subtracts.
    buffer->MixStartOffset = int64_t(double(s.MixTotalSamples) * buffer->Format.SamplesPerSec / outputRate) -
                             int64_t(buffer->MixPosition);
    buffer->PositionSynced = 1;
  }
  buffer->Playing = 1;
  CritSec_Unlock(&s.MixListLock);
  return 0;
}

// In own mixing the positions are kept, so a later play goes on from where the buffer stopped;
// flag matters only to the platform.
int SoundBuffer_Stop(SOUND_BUFFER_DATA *buffer, int flag) {
  if (buffer == nullptr || !buffer->Valid) return -1;
  SOUND_SYSTEM_STATE &s = g_SoundSystem;
  if (!s.SoftwareMixing) return Sound_Platform_Buffer_Stop(buffer, flag);
  CRITSEC_LOCK(&s.MixListLock);
  if (buffer->InMixList) {
    SimpleList_Remove(&buffer->MixNode);
    buffer->InMixList = 0;
  }
  buffer->Playing = 0;
  CritSec_Unlock(&s.MixListLock);
  return 0;
}

// Has three answers: 1 playing, 0 stopped, -1 for an unusable buffer. Callers must compare with 1,
// as -1 would also pass for true.
int SoundBuffer_IsPlaying(SOUND_BUFFER_DATA *buffer) {
  if (buffer == nullptr || !buffer->Valid) return -1;
  if (g_SoundSystem.SoftwareMixing) return buffer->Playing ? 1 : 0;
  return Sound_Platform_Buffer_IsPlaying(buffer);
}

int SoundBuffer_GetPosition(SOUND_BUFFER_DATA *buffer, int64_t *play, int64_t *write) {
  if (buffer == nullptr || !buffer->Valid) return -1;
  const int64_t align = buffer->Format.BlockAlign;
  if (!g_SoundSystem.SoftwareMixing) {
    const int result = Sound_Platform_Buffer_GetPosition(buffer, play, write);
    if (result != SOUNDWIN_LIBRARY_HELD) return result;
  }
  // The mixer's own position is the fallback whenever the output clock cannot be used.
  int64_t position = int64_t(buffer->PlayPosition) * align;
  uint64_t clock = 0, frequency = 0;
  // The clock gives a finer answer than the mixer's steps, but only while the offset taken at play
  // still holds: a seek or a frequency change ends that.
  if (g_SoundSystem.SoftwareMixing && buffer->Playing && buffer->PositionSynced && !buffer->FrequencyChanged &&
      SoundBuffer_AtFormatRate(buffer) && Sound_Platform_GetOutputClock(&clock, &frequency) == 0 && frequency != 0) {
    // With the offset 87200 from a 44100 Hz buffer and a clock at 2.5 seconds, this is 110250 -
    // 87200 = 23050 frames.
    int64_t frames = int64_t(double(buffer->Format.SamplesPerSec) * double(clock) / double(frequency)) - buffer->MixStartOffset;
    // The clock can still be behind the point where the buffer was started, which would give a
    // position before its beginning.
    if (frames < 0) frames = 0;
    const int64_t count = buffer->SampleCount;
    // Past the end a looping buffer wraps, so frame 23050 of 10000 becomes 3050; one that does not
    // loop stays at its end.
    if (frames < count) position = frames * align;
    else if (buffer->Loop && count > 0) position = (frames % count) * align;
    else position = count * align;
  }
  if (play != nullptr) *play = position;
  if (write != nullptr) *write = int64_t(buffer->PlayPosition) * align;
  return 0;
}

int SoundBuffer_SetPosition(SOUND_BUFFER_DATA *buffer, int64_t bytes) {
  if (buffer == nullptr || !buffer->Valid || bytes < 0) return -1;
  const int64_t align = buffer->Format.BlockAlign;
  // The end itself is refused too, so an empty buffer accepts no position at all.
  if (bytes / align >= int64_t(buffer->SampleCount)) return -1;
  SOUND_SYSTEM_STATE &s = g_SoundSystem;
  if (!s.SoftwareMixing) return Sound_Platform_Buffer_SetPosition(buffer, bytes) >= 0 ? 0 : -1;
  CRITSEC_LOCK(&s.MixListLock);
  // Rounds down to a whole frame: byte 10 with 4-byte frames is frame 2.
  const uint32_t frame = uint32_t(bytes / align);
  buffer->PlayPosition = frame;
  buffer->MixPosition = frame;
  buffer->FracPosition = double(frame);
  // The fractional position is whole again, so a buffer at its format's rate no longer needs
  // resampling.
  if (SoundBuffer_AtFormatRate(buffer)) buffer->Resampling = 0;
  // The start offset no longer matches, so SoundBuffer_GetPosition reports the mixer's position
  // until a stop and a new play take a fresh offset.
  buffer->PositionSynced = 0;
  CritSec_Unlock(&s.MixListLock);
  return 0;
}

int SoundBuffer_SetFrequency(SOUND_BUFFER_DATA *buffer, int hz) {
  if (buffer == nullptr || !buffer->Valid) return -1;
  buffer->Frequency = hz == 0 ? -1 : hz;
  if (buffer->Frequency > 0 && uint32_t(buffer->Frequency) != buffer->Format.SamplesPerSec) {
    buffer->Resampling = 1;
    // Resampling continues from the frame the mixer has reached, now counted with a fraction.
    buffer->FracPosition = double(buffer->MixPosition);
  } else if (std::fabs(buffer->FracPosition - double(buffer->MixPosition)) < 0.0001) {
    // Back at the format's rate, resampling ends only if the position lies on a frame. At 500.25
    // against frame 500 it stays on, as dropping the fraction would shift the sound.
    buffer->Resampling = 0;
  }
  buffer->FrequencyChanged = 1;
  if (g_SoundSystem.SoftwareMixing) return 0;
  return Sound_Platform_Buffer_SetFrequency(buffer, hz);
}

int SoundBuffer_SetPan(SOUND_BUFFER_DATA *buffer, int pan) {
  if (buffer == nullptr || !buffer->Valid) return -1;
  // Clamped before it is stored, so the volume code can rely on the range.
  buffer->Pan = SoundBuffer_ClampPan(pan);
  return SoundBuffer_RefreshVolume(buffer);
}

int SoundBuffer_SetVolume(SOUND_BUFFER_DATA *buffer, int channel, int hundredthsDb) {
  if (buffer == nullptr || !buffer->Valid || channel < 0 || channel >= SOUND_CHANNEL_VOLUMES) return -1;
  buffer->Volume[channel] = hundredthsDb;
  return SoundBuffer_RefreshVolume(buffer);
}

int SoundBuffer_RefreshVolume(SOUND_BUFFER_DATA *buffer) {
  if (buffer == nullptr || !buffer->Valid) return -1;
  // Gain and PanFactor serve the own mixer only; in platform mode they are not updated here.
  if (!g_SoundSystem.SoftwareMixing) return Sound_Platform_Buffer_RefreshVolume(buffer);
  int volume = buffer->Volume[0];
  int pan = buffer->Pan;
  if (buffer->Is3D) SoundBuffer_Fold3D(buffer, &volume, &pan);
  // The minimum volume and anything below it become true silence instead of a very small gain.
  buffer->Gain = volume > SOUND_VOLUME_MIN ? float(Sound_DbToGain(volume)) : 0.0f;
  buffer->PanFactor = SoundBuffer_PanFactor(pan);
  return 0;
}

int SoundBuffer_Lock(SOUND_BUFFER_DATA *buffer, int64_t offset, int64_t bytes, void **region1, int64_t *size1,
                     void **region2, int64_t *size2) {
  if (buffer == nullptr || !buffer->Valid) return -1;
  if (!g_SoundSystem.SoftwareMixing) {
    const int result = Sound_Platform_Buffer_Lock(buffer, offset, bytes, region1, size1, region2, size2);
    // Any answer except the library-held one is final and is reduced to 0 or -1; otherwise the
    // regions come from the PCM block.
    if (result != SOUNDWIN_LIBRARY_HELD) return result < 0 ? -1 : 0;
  }
  return SoundBuffer_PcmRegions(buffer, offset, bytes, region1, size1, region2, size2);
}

int SoundBuffer_Unlock(SOUND_BUFFER_DATA *buffer, void *region1, int64_t size1, void *region2, int64_t size2) {
  if (buffer == nullptr || !buffer->Valid) return -1;
  // The own mixer's lock handed out pointers straight into the PCM block, so there is nothing to
  // write back.
  if (g_SoundSystem.SoftwareMixing) return 0;
  return Sound_Platform_Buffer_Unlock(buffer, region1, size1, region2, size2);
}

// The three 3D setters: a change below the tolerance is no change; a stopped buffer takes it when it
// next plays, a playing one at once.
template <typename STORE> static int SoundBuffer_Set3D(SOUND_BUFFER_DATA *buffer, bool same, STORE store) {
  if (buffer == nullptr || !buffer->Is3D) return -1;
  if (same) return 0;
  // The store step runs only for a real change and reports the platform's result.
  if (store() < 0) return -1;
  // The mark stays set unless the refresh below succeeds, so a stopped buffer or a failed refresh
  // still has the change pending.
  buffer->Changed3D = 1;
  if (!buffer->Valid || SoundBuffer_IsPlaying(buffer) != 1) return 0;
  if (Sound_Platform_Buffer_Refresh3D(buffer) == 0) buffer->Changed3D = 0;
  return 0;
}

// Each axis is compared on its own, not the distance: a move just under the tolerance on all three
// axes counts as no change.
static bool SoundBuffer_Near(const VEC3F &a, const VEC3F &b) {
  return std::fabs(a.x - b.x) < SOUND_3D_TOLERANCE && std::fabs(a.y - b.y) < SOUND_3D_TOLERANCE &&
         std::fabs(a.z - b.z) < SOUND_3D_TOLERANCE;
}

int SoundBuffer_Set3DPosition(SOUND_BUFFER_DATA *buffer, const VEC3F *position) {
  // Null must be caught here, because the comparison reads the buffer before SoundBuffer_Set3D
  // makes its own check.
  if (buffer == nullptr || position == nullptr) return -1;
  return SoundBuffer_Set3D(buffer, SoundBuffer_Near(buffer->Position3D, *position), [&] {
    buffer->Position3D = *position;
    return Sound_Platform_Buffer_Set3DPosition(buffer, position);
  });
}

int SoundBuffer_Set3DRadius(SOUND_BUFFER_DATA *buffer, float radius) {
  if (buffer == nullptr) return -1;
  return SoundBuffer_Set3D(buffer, std::fabs(buffer->Radius3D - radius) < SOUND_3D_TOLERANCE, [&] {
    buffer->Radius3D = radius;
    return Sound_Platform_Buffer_Set3DRadius(buffer, radius);
  });
}

int SoundBuffer_Set3DVelocity(SOUND_BUFFER_DATA *buffer, const VEC3F *velocity) {
  if (buffer == nullptr || velocity == nullptr) return -1;
  return SoundBuffer_Set3D(buffer, SoundBuffer_Near(buffer->Velocity3D, *velocity), [&] {
    buffer->Velocity3D = *velocity;
    return Sound_Platform_Buffer_Set3DVelocity(buffer, velocity);
  });
}
