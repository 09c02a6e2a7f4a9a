// Playback control of Sound handles: play (a normal sound's buffers in turn, so that as many copies
// as it has buffers overlap), stop, the playing state, volume, pan, frequency and position with their
// getters, the 3D emitter and listener setters and the 3D play list. Stream sounds are handed to
// QnSoundStream. Calls the buffers (QnSoundBuffer) and, for waiting on the window, the platform layer.
// Owns nothing of its own.

#include "QnSound.h"
#include "QnBase.h"

#include <algorithm>
#include <cmath>
#include <cstring>

// ---- Constants -----------------------------------------------------------------------------------

static constexpr double SOUND_255_TO_DB = 50.0 * 100.0;     // hundredths per decade of the 0..255 scale
// Dividing by slightly less than one lifts a product that rounding left just under a whole number,
// before SetSoundHandleVolumeDb truncates it: 10^0 / 0.9999999999 x 256 is a hair over 256 and
// gives 256, not 255.
static constexpr double SOUND_DB_TO_255_DIVISOR = 0.9999999999;
// Shifts between the public scale and the buffers' signed hundredths: a public 10000 is 0 in a
// buffer, 9000 is -1000. SetSoundHandleVolumeDb subtracts it and GetSoundHandleChannelVolume adds
// it back.
static constexpr int SOUND_DB_OFFSET = 10000;                // the decibel scale of the public getters

// ---- Internal functions --------------------------------------------------------------------------

// Every buffer of the handle up to its count that is valid.
template <typename VISIT> static void SoundPlay_ForEachValid(SOUND_HANDLE_DATA *record, VISIT visit) {
  for (int i = 0; i < record->BufferCount; ++i) {
    if (record->Buffers[i].Valid) visit(&record->Buffers[i]);
  }
}

// Gives one level to every channel slot. Invalid buffers are passed over, but the handle's own
// copy is written regardless, and SoundHandle_ApplySettings takes the level from there when a
// buffer's turn to play comes.
static int SoundPlay_SetAllVolumes(SOUND_HANDLE_DATA *record, int hundredthsDb) {
  SoundPlay_ForEachValid(record, [&](SOUND_BUFFER_DATA *buffer) {
    for (int &v : buffer->Volume) v = hundredthsDb;
    SoundBuffer_RefreshVolume(buffer);
  });
  for (int &v : record->VolumeDb) v = hundredthsDb;
  return 0;
}

// a x b / divisor through a 128-bit product, so that the multiplication cannot overflow on long
// sounds. The 32-bit words go in low half first. The quotient has room for 64 bits, so the final
// result must fit in them; a divisor of 0 gives 0.
static uint64_t SoundPlay_MulDiv(uint64_t a, uint64_t b, uint64_t divisor) {
  if (divisor == 0) return 0;
  uint32_t x[2] = {uint32_t(a), uint32_t(a >> 32)};
  uint32_t y[2] = {uint32_t(b), uint32_t(b >> 32)};
  uint32_t product[4];
  Base_Mul64To128(x, y, product);
  uint32_t d[2] = {uint32_t(divisor), uint32_t(divisor >> 32)};
  uint32_t quotient[2];
  Base_Div128By64(product, d, quotient);
  return uint64_t(quotient[0]) | uint64_t(quotient[1]) << 32;
}

// Positions, radii and listener vectors must be numbers: a NaN or an infinity would reach X3DAudio's
// matrix or the own model's gains as NaN, and stay there until the next setting.
static bool SoundPlay_ValidPose(const VEC3F &v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// Compares axis by axis rather than by distance; a difference equal to the tolerance already
// counts as a move.
static bool SoundPlay_Near(const VEC3F &a, const VEC3F &b) {
  return std::fabs(a.x - b.x) < SOUND_3D_TOLERANCE && std::fabs(a.y - b.y) < SOUND_3D_TOLERANCE &&
         std::fabs(a.z - b.z) < SOUND_3D_TOLERANCE;
}

// Stops a normal sound's buffers (atEnd 0), or lets each end after its current pass.
static int SoundPlay_StopNormal(SOUND_HANDLE_DATA *record, int atEnd) {
  for (int i = 0; i < record->BufferCount; ++i) {
    SOUND_BUFFER_DATA *buffer = &record->Buffers[i];
    if (!atEnd) {
      // The pause marks are cleared before the buffer is looked at: IsSoundPlaying answers from
      // them, so a sound stopped while paused would otherwise still be reported as playing.
      record->Paused[i] = 0;
      record->WasPlaying[i] = 0;
      // A missing buffer or a failed state query ends the immediate stop with -1, and the buffers
      // after it are left as they were. The atEnd path merely skips such a buffer.
      if (!buffer->Valid) return -1;
      const int playing = SoundBuffer_IsPlaying(buffer);
      if (playing < 0) return -1;
      if (playing == 1) SoundBuffer_Stop(buffer, 1);
      continue;
    }
    if (SoundBuffer_IsPlaying(buffer) != 1) continue;
    // How the loop is ended depends on who plays the buffer: here clearing the Loop field is
    // enough, while the other path has to stop the buffer and start it again with loop 0.
    if (g_SoundSystem.SoftwareMixing || g_SoundSystem.XAudio2) {
      buffer->Loop = 0;
    } else {
      SoundBuffer_Stop(buffer, 0);
      SoundBuffer_Play(buffer, 0);
    }
  }
  return 0;
}

// ---- Public functions: internal steps ------------------------------------------------------------

// A time or count before the start is the start: in the unsigned product it would wrap to a place far
// past the end, and a rate of 0 has no place at all.
int64_t SamplesFromMilliseconds(int64_t rate, int64_t milliseconds) {
  if (rate <= 0 || milliseconds <= 0) return 0;
  // Samples are rate x ms / 1000: 48000 Hz and 250 ms give 12000.
  return int64_t(SoundPlay_MulDiv(uint64_t(rate), uint64_t(milliseconds), 1000));
}

// The inverse of SamplesFromMilliseconds, with the same answer of 0 for a rate or count that is
// not positive: 12000 samples at 48000 Hz are 250 ms.
int64_t MillisecondsFromSamples(int64_t rate, int64_t samples) {
  if (rate <= 0 || samples <= 0) return 0;
  return int64_t(SoundPlay_MulDiv(uint64_t(samples), 1000, uint64_t(rate)));
}

// Brings one buffer up to the settings held by the handle. The record is the master copy: the
// setters store there as well as in the buffers, and SoundHandle_PlayNextBuffer calls this before
// a buffer sounds, so a buffer that missed a change still starts with the current values.
int SoundHandle_ApplySettings(SOUND_HANDLE_DATA *record, SOUND_BUFFER_DATA *buffer) {
  std::memcpy(buffer->Volume, record->VolumeDb, sizeof(buffer->Volume));
  SoundBuffer_RefreshVolume(buffer);
  SoundBuffer_SetPan(buffer, std::clamp(record->Pan, SOUND_PAN_LEFT, SOUND_PAN_RIGHT));
  SoundBuffer_SetFrequency(buffer, int(record->Frequency));
  if (record->Is3D) {
    SoundBuffer_Set3DPosition(buffer, &record->Position3D);
    SoundBuffer_Set3DRadius(buffer, record->Radius3D);
    SoundBuffer_Set3DVelocity(buffer, &record->Velocity3D);
    // The mark is cleared only when the refresh succeeds, so that a failed one stays pending for
    // the next attempt.
    if (buffer->Changed3D && Sound_Platform_Buffer_Refresh3D(buffer) == 0) buffer->Changed3D = 0;
  }
  return 0;
}

// Links the handle into the 3D play list once. The flag guards the single list node in the record:
// adding it a second time would break the chain. A sound that is not 3D, or is already listed,
// counts as success.
int SoundHandle_JoinPlayList3D(SOUND_HANDLE_DATA *record) {
  if (!record->Is3D || record->InPlayList3D) return 0;
  SOUND_SYSTEM_STATE &s = g_SoundSystem;
  CRITSEC_LOCK(&s.PlayList3DLock);
  record->InPlayList3D = 1;
  HandleList_Add(&s.PlayList3DHead, &record->PlayList3DNode, record->Header.Handle, record);
  CritSec_Unlock(&s.PlayList3DLock);
  return 0;
}

// Polls about once a millisecond. The loop goes on only while the answer is exactly 1, so an error
// ends the wait as the end of the sound does, and so does a nonzero answer from the message pump.
// The handle is looked up anew on each round, so no record pointer is held across the messages.
int SoundHandle_WaitForEnd(int handle) {
  while (Sound_Platform_PumpMessages() == 0 && IsSoundPlaying(handle) == 1) Sound_Platform_Sleep(1);
  return 0;
}

// Moves the handle to its next buffer and prepares it without starting it. The answer is 0 when
// the caller should play the buffer, 1 when it is already playing and is to be left alone, and -1
// on failure.
int SoundHandle_PlayNextBuffer(SOUND_HANDLE_DATA *record, int fromTop) {
  if (record->BufferCount <= 0) return -1;
  int64_t position = 0;
  // Read before CurrentBuffer moves on: with fromTop 0 the next buffer takes over the place of the
  // one used last. An unreadable position counts as the start.
  if (SoundBuffer_GetPosition(&record->Buffers[record->CurrentBuffer], &position, nullptr) < 0) position = 0;
  int next = record->CurrentBuffer + 1;
  // With 3 buffers the turn goes 0, 1, 2, 0; with a single buffer the next one is the same buffer
  // again.
  if (next >= record->BufferCount) next = 0;
  record->CurrentBuffer = next;
  SOUND_BUFFER_DATA *buffer = &record->Buffers[next];
  if (!buffer->Valid) return -1;
  const int playing = SoundBuffer_IsPlaying(buffer);
  if (playing < 0) return -1;
  if (playing == 1) {
    // A busy buffer here means the turn has come round to a copy still sounding. Without fromTop
    // it plays on untouched; with fromTop it is cut off and reused from the start.
    if (!fromTop) return 1;
    SoundBuffer_Stop(buffer, 0);
  }
  SoundBuffer_SetPosition(buffer, fromTop ? 0 : position);
  SoundHandle_ApplySettings(record, buffer);
  return 0;
}

// Finds the buffer whose values the getters report. A normal sound answers with its current
// buffer; a stream uses buffer 0 of the handle that owns the buffers. A null result has two
// meanings, told apart by heldByOther: no buffer can be found, or another handle is using it.
SOUND_BUFFER_DATA *SoundHandle_BufferInUse(int handle, SOUND_HANDLE_DATA *record, int *heldByOther) {
  *heldByOther = 0;
  if (record->Type != SOUND_TYPE_STREAM) return &record->Buffers[record->CurrentBuffer];
  SOUND_HANDLE_DATA *owner = record;
  // A UnionHandle of 0 or more names another sound handle whose buffers this stream shares; a
  // negative one means that the stream uses its own.
  if (record->Stream.UnionHandle >= 0) {
    owner = Handle_Get<SOUND_HANDLE_DATA>(record->Stream.UnionHandle, HANDLE_TYPE_SOUND);
    if (owner == nullptr) return nullptr;
  }
  // A negative CurrentUser means that nobody holds the shared buffer, so it may be read through
  // this handle too.
  if (owner->Stream.CurrentUser >= 0 && owner->Stream.CurrentUser != handle) {
    *heldByOther = 1;
    return nullptr;
  }
  return &owner->Buffers[0];
}

// Picks the stop by type. noWait matters for streams alone; the normal path does not look at it.
int SoundHandle_Stop(SOUND_HANDLE_DATA *record, int atEnd, int noWait) {
  if (record->Type == SOUND_TYPE_STREAM) return StreamSound_StopEx(record->Header.Handle, atEnd, noWait);
  return SoundPlay_StopNormal(record, atEnd);
}

// ---- Public functions: playback ------------------------------------------------------------------

int PlaySoundHandle(int handle, int playType, int fromTop) {
  if (!Sound_IsRunning()) return -1;
  // The wait comes before the lookup, so that the record pointer is not carried across it.
  Sound_Platform_WaitWhileInactive();
  SOUND_HANDLE_DATA *record = SoundHandle_Get(handle, 0);
  if (record == nullptr) return -1;
  if (record->Type == SOUND_TYPE_STREAM) return StreamSound_Play(handle, playType, fromTop);
  const int next = SoundHandle_PlayNextBuffer(record, fromTop);
  // The buffer is already playing and stays as it is: the call succeeds at once, without applying
  // playType, and so without waiting even for SOUND_PLAY_WAIT.
  if (next == 1) return 0;
  if (next < 0) return -1;
  if (SoundBuffer_Play(&record->Buffers[record->CurrentBuffer], playType == SOUND_PLAY_LOOP) < 0) return -1;
  // Joined only after the buffer has started, so a failed play adds nothing to the list.
  SoundHandle_JoinPlayList3D(record);
  if (playType == SOUND_PLAY_WAIT) SoundHandle_WaitForEnd(handle);
  return 0;
}

int StopSoundHandle(int handle, int atEnd) {
  SOUND_HANDLE_DATA *record = SoundHandle_Get(handle, 0);
  if (record == nullptr) return -1;
  return SoundHandle_Stop(record, atEnd, 0);
}

int IsSoundPlaying(int handle) {
  SOUND_HANDLE_DATA *record = SoundHandle_Get(handle, 0);
  if (record == nullptr) return -1;
  if (record->Type == SOUND_TYPE_STREAM) return StreamSound_IsPlaying(handle);
  for (int i = 0; i < record->BufferCount; ++i) {
    // A paused buffer answers with its state from before the pause. A sound that was playing then
    // still counts as playing, so SoundHandle_WaitForEnd does not take a pause for the end.
    if (record->Paused[i]) {
      if (record->WasPlaying[i]) return 1;
      continue;
    }
    // A buffer that is missing or cannot tell its state is an error, not a playing sound: a wait for
    // the end would never finish on it.
    const int playing = SoundBuffer_IsPlaying(&record->Buffers[i]);
    if (playing != 0) return playing;
  }
  return 0;
}

int SetSoundHandleVolume(int volume, int handle) {
  SOUND_HANDLE_DATA *record = SoundHandle_Get(handle, 0);
  if (record == nullptr) return -1;
  const int v = std::max(volume, 0);
  int db = SOUND_VOLUME_MIN;
  // The level is log10(v / maximum) x 5000: the maximum itself gives 0, a tenth of it -5000. Zero
  // is kept out because its logarithm is minus infinity, which cannot be cast to int. Very small
  // results are raised to SOUND_VOLUME_MIN.
  if (v != 0) db = std::max(int(std::trunc(std::log10(double(v) / SOUND_VOLUME_255_MAX) * SOUND_255_TO_DB)), SOUND_VOLUME_MIN);
  SoundPlay_SetAllVolumes(record, db);
  // Keeps the caller's own number, with negatives raised to 0, rather than one worked back from
  // the truncated decibel level.
  for (int &slot : record->Volume255) slot = v;
  return 0;
}

int SetSoundHandleVolumeDb(int value, int handle) {
  SOUND_HANDLE_DATA *record = SoundHandle_Get(handle, 0);
  if (record == nullptr) return -1;
  const int db = std::max(value - SOUND_DB_OFFSET, SOUND_VOLUME_MIN);
  SoundPlay_SetAllVolumes(record, db);
  // The reverse of the formula in SetSoundHandleVolume, to keep both scales in step: a db of -5000
  // gives 0.1 x 256 = 25.6, stored as 25.
  const int v = int(std::trunc(std::pow(10.0, db / SOUND_255_TO_DB) / SOUND_DB_TO_255_DIVISOR * 256.0));
  for (int &slot : record->Volume255) slot = v;
  return 0;
}

int SetSoundHandlePan(int pan, int handle) {
  SOUND_HANDLE_DATA *record = SoundHandle_Get(handle, 0);
  if (record == nullptr) return -1;
  // Clamped before use, so the buffers and the record hold the same value in range.
  pan = std::clamp(pan, SOUND_PAN_LEFT, SOUND_PAN_RIGHT);
  SoundPlay_ForEachValid(record, [&](SOUND_BUFFER_DATA *buffer) { SoundBuffer_SetPan(buffer, pan); });
  record->Pan = pan;
  return 0;
}

int SetSoundHandleFrequency(int hz, int handle) {
  SOUND_HANDLE_DATA *record = SoundHandle_Get(handle, 0);
  if (record == nullptr) return -1;
  // Every negative rate means the PCM's own rate, as -1 does: stored unsigned, -5 would read as a rate
  // of four billion, and a buffer would count as resampling at a rate it never plays.
  if (hz < 0) hz = 0;
  for (int i = 0; i < record->BufferCount; ++i) SoundBuffer_SetFrequency(&record->Buffers[i], hz);
  // A stored 0 stands for the PCM's own rate and reaches later buffers through
  // SoundHandle_ApplySettings.
  record->Frequency = uint32_t(hz);
  return 0;
}

// For a normal sound just the current buffer moves. A following play with fromTop 0 reads this
// position and carries it to the next buffer, so seeking first and playing afterwards works.
int SetSoundHandlePosition(int64_t bytes, int handle) {
  SOUND_HANDLE_DATA *record = SoundHandle_Get(handle, 0);
  if (record == nullptr) return -1;
  if (record->Type == SOUND_TYPE_STREAM) return StreamSound_Seek(bytes, handle, 0);
  return SoundBuffer_SetPosition(&record->Buffers[record->CurrentBuffer], bytes);
}

int SetSoundHandleTime(int64_t milliseconds, int handle) {
  SOUND_HANDLE_DATA *record = SoundHandle_Get(handle, 0);
  if (record == nullptr) return -1;
  if (record->Type == SOUND_TYPE_STREAM) return StreamSound_SeekTime(milliseconds, handle);
  const int64_t samples = SamplesFromMilliseconds(record->Format.SamplesPerSec, milliseconds);
  // Samples become bytes through the frame size: 500 ms at 44100 Hz with 4-byte frames is 22050
  // samples, byte 88200. The product is therefore on a frame boundary.
  return SoundBuffer_SetPosition(&record->Buffers[record->CurrentBuffer], samples * record->Format.BlockAlign);
}

int64_t GetSoundHandlePosition(int handle) {
  SOUND_HANDLE_DATA *record = SoundHandle_Get(handle, 0);
  if (record == nullptr) return -1;
  if (record->Type == SOUND_TYPE_STREAM) return StreamSound_GetPlayPosition(handle);
  int64_t position = 0;
  if (SoundBuffer_GetPosition(&record->Buffers[record->CurrentBuffer], &position, nullptr) < 0) return -1;
  return position;
}

int64_t GetSoundHandleTotalSamples(int handle, int noWait) {
  SOUND_HANDLE_DATA *record = SoundHandle_Get(handle, noWait);
  if (record == nullptr) return -1;
  if (record->Type == SOUND_TYPE_STREAM) return record->Stream.TotalSamples;
  // The zero check protects the division below. For a normal sound, 176400 bytes in 4-byte frames
  // are 44100 samples.
  if (record->Type != SOUND_TYPE_NORMAL || record->Format.BlockAlign == 0) return -1;
  return record->PcmSize / record->Format.BlockAlign;
}

int64_t GetSoundHandleTotalTime(int handle) {
  SOUND_HANDLE_DATA *record = SoundHandle_Get(handle, 0);
  if (record == nullptr) return -1;
  // The lookup above has already been made with noWait 0, so the second one inside this call
  // passes 1.
  const int64_t samples = GetSoundHandleTotalSamples(handle, 1);
  if (samples < 0) return -1;
  return MillisecondsFromSamples(record->Format.SamplesPerSec, samples);
}

int GetSoundHandleChannelVolume(int channel, int handle) {
  SOUND_HANDLE_DATA *record = SoundHandle_Get(handle, 0);
  if (record == nullptr) return -1;
  int heldByOther = 0;
  SOUND_BUFFER_DATA *buffer = SoundHandle_BufferInUse(handle, record, &heldByOther);
  // The channel range is tested before it indexes Volume. Held by another handle, missing and
  // invalid all end in the same -1 here, unlike in the frequency and pan getters.
  if (buffer == nullptr || !buffer->Valid || channel < 0 || channel >= SOUND_CHANNEL_VOLUMES) return -1;
  return buffer->Volume[channel] + SOUND_DB_OFFSET;
}

int GetSoundHandleFrequency(int handle) {
  SOUND_HANDLE_DATA *record = SoundHandle_Get(handle, 0);
  if (record == nullptr) return -1;
  int heldByOther = 0;
  SOUND_BUFFER_DATA *buffer = SoundHandle_BufferInUse(handle, record, &heldByOther);
  // Another user's rate is an error, while a buffer that does not exist yet reads as 0; the order
  // of the two tests keeps them apart, since both come with a null buffer.
  if (heldByOther) return -1;
  if (buffer == nullptr || !buffer->Valid) return 0;
  if (!g_SoundSystem.SoftwareMixing) {
    const int answer = Sound_Platform_Buffer_GetFrequency(buffer);
    // SOUNDWIN_LIBRARY_HELD is no rate but the sign that the value is kept in the buffer record,
    // so the code falls through to it.
    if (answer != SOUNDWIN_LIBRARY_HELD) return answer;
  }
  return buffer->Frequency > 0 ? buffer->Frequency : int(buffer->Format.SamplesPerSec);
}

int GetSoundHandlePan(int handle) {
  SOUND_HANDLE_DATA *record = SoundHandle_Get(handle, 0);
  if (record == nullptr) return -1;
  int heldByOther = 0;
  SOUND_BUFFER_DATA *buffer = SoundHandle_BufferInUse(handle, record, &heldByOther);
  if (heldByOther) return -1;
  if (buffer == nullptr || !buffer->Valid) return 0;
  return buffer->Pan;
}

// ---- Public functions: 3D ------------------------------------------------------------------------

int SetSoundHandle3DPosition(VEC3F position, int handle) {
  SOUND_HANDLE_DATA *record = SoundHandle_Get(handle, 0);
  if (record == nullptr || !record->Is3D || !SoundPlay_ValidPose(position)) return -1;
  // Positions are kept divided by DistanceScale: with a scale of 2, x = 10 is stored as 5. The
  // record holds the scaled value, so SoundHandle_ApplySettings passes it on without scaling
  // again.
  const float scale = 1.0f / g_SoundSystem.DistanceScale;
  const VEC3F scaled = {position.x * scale, position.y * scale, position.z * scale};
  for (int i = 0; i < record->BufferCount; ++i) SoundBuffer_Set3DPosition(&record->Buffers[i], &scaled);
  record->Position3D = scaled;
  return 0;
}

int SetSoundHandle3DRadius(float radius, int handle) {
  SOUND_HANDLE_DATA *record = SoundHandle_Get(handle, 0);
  if (record == nullptr || !record->Is3D || !std::isfinite(radius)) return -1;
  // Scaled like the position, so that radius and distance stay in the same unit.
  const float scaled = radius / g_SoundSystem.DistanceScale;
  for (int i = 0; i < record->BufferCount; ++i) SoundBuffer_Set3DRadius(&record->Buffers[i], scaled);
  record->Radius3D = scaled;
  return 0;
}

// Builds a right-angled set of front, up and side from two points and a rough up vector, and
// stores it only after all checks have passed, so a refused pose leaves the old one in force.
int SetSoundListenerPose(VEC3F position, VEC3F frontPoint, VEC3F up) {
  SOUND_SYSTEM_STATE &s = g_SoundSystem;
  if (!Sound_IsRunning()) return -1;
  if (!SoundPlay_ValidPose(position) || !SoundPlay_ValidPose(frontPoint) || !SoundPlay_ValidPose(up)) return -1;
  VEC3F front, side, newUp, scaled;
  Vec3F_SetDifference(&front, &frontPoint, &position);
  // A listener facing no direction, or with its up along its front, has no orientation.
  if (Vec3F_Dot(&front, &front) < 1e-12f) return -1;
  Vec3F_SetNormalized(&front, &front);
  Vec3F_SetScaled(&scaled, &position, 1.0f / s.DistanceScale);
  Vec3F_SetCross(&side, &front, &up);
  if (Vec3F_Dot(&side, &side) < 1e-12f) return -1;
  // The second cross product straightens the caller's up. With front (0,0,1) and up (0,1,1), the
  // new up is (0,1,0): the part along the front drops out.
  Vec3F_SetCross(&newUp, &side, &front);
  Vec3F_SetNormalized(&newUp, &newUp);
  Vec3F_SetNormalized(&side, &side);
  // Skips the costly refresh for a pose that has hardly changed. The stored pose is not updated on
  // a skip, so a slow drift adds up against it until it passes the tolerance. The side needs no
  // test, as it follows from front and up.
  if (SoundPlay_Near(scaled, s.ListenerPosition) && SoundPlay_Near(front, s.ListenerFront) &&
      SoundPlay_Near(newUp, s.ListenerUp)) {
    return 0;
  }
  s.ListenerPosition = scaled;
  s.ListenerFront = front;
  s.ListenerUp = newUp;
  s.ListenerSide = side;
  // Takes no arguments, so the pose has to be in the shared state before it is called; the
  // emitters are then recomputed against the new listener.
  if (Sound_Platform_SetListener() < 0) return -1;
  Sound_Refresh3DAll();
  return 0;
}

int SetSoundListenerPoseYUp(VEC3F position, VEC3F frontPoint) {
  return SetSoundListenerPose(position, frontPoint, VEC3F{0.0f, 1.0f, 0.0f});
}

// Marks the buffers of every handle in the 3D list as changed, but recomputes just those that are
// playing. The others keep the mark, and SoundHandle_ApplySettings does the work when they are
// next played.
int Sound_Refresh3DAll(void) {
  SOUND_SYSTEM_STATE &s = g_SoundSystem;
  CRITSEC_LOCK(&s.List3DLock);
  for (HANDLE_LIST_NODE *node = s.List3DHead.Next; node != &s.List3DTail; node = node->Next) {
    SOUND_HANDLE_DATA *record = static_cast<SOUND_HANDLE_DATA *>(node->Data);
    for (int i = 0; i < record->BufferCount; ++i) {
      SOUND_BUFFER_DATA *buffer = &record->Buffers[i];
      buffer->Changed3D = 1;
      if (buffer->Valid && buffer->Is3D && SoundBuffer_IsPlaying(buffer) == 1 &&
          Sound_Platform_Buffer_Refresh3D(buffer) == 0) {
        buffer->Changed3D = 0;
      }
    }
  }
  CritSec_Unlock(&s.List3DLock);
  return 0;
}

int SetLoad3DSoundFlag(int flag) {
  g_SoundSystem.Load3D = flag != 0;
  return 0;
}
