// Sound system: start-up and shut-down inside the library's own, the handle types Sound (3),
// SoftSound (4) and Music (5), the module's locks and lists, the per-frame work (stream refills,
// beep buffers, the 3D play list, deferred deletions, music), pausing every sound while the window is
// inactive, and the capture file's end. Calls the handle manager, the platform output (QnSoundWin),
// the buffers (QnSoundBuffer) and streams (QnSoundStream). Owns SOUND_SYSTEM_STATE.

#include "QnSound.h"
#include "QnFile.h"
#include "QnLog.h"
#include "QnMemory.h"
#include "QnASyncLoad.h"

#include <cmath>
#include <cstring>

// ---- Constants -----------------------------------------------------------------------------------

static constexpr int CAPTURE_HEADER_BYTES = 46;
static constexpr uint32_t CAPTURE_RATE = 44100;
static constexpr int BEEP_SILENCE = 0;

// ---- State ---------------------------------------------------------------------------------------

SOUND_SYSTEM_STATE g_SoundSystem;

// ---- Internal functions --------------------------------------------------------------------------

static void Sound_LockType(int type, int line) { CritSec_Lock(&HandleManagerTable[type].Lock, __FILE__, line); }
static void Sound_UnlockType(int type) { CritSec_Unlock(&HandleManagerTable[type].Lock); }

static void Sound_FillTables(void) {
  SOUND_SYSTEM_STATE &s = g_SoundSystem;
  for (int i = 0; i < SOUND_SINE_TABLE_SIZE; ++i) {
    const float angle = float(i) * 2.0f * 3.14159265358979f / float(SOUND_SINE_TABLE_SIZE);
    // One full sine period with a peak of 16384, half of the 16-bit range.
    s.SineTable[i] = int16_t(std::sin(angle) * 16384.0f);
  }
  // Spreads unsigned 8-bit samples over the whole signed 16-bit range: 0 gives -32768, 128 gives
  // 128 and 255 gives 32767.
  for (int i = 0; i < 256; ++i) s.Expand8Table[i] = int16_t(i * 257 - 32768);
}

static void Sound_SetListenerDefaults(void) {
  SOUND_SYSTEM_STATE &s = g_SoundSystem;
  s.ListenerPosition = {0.0f, 0.0f, 0.0f};
  s.ListenerFront = {0.0f, 0.0f, 1.0f};
  s.ListenerVelocity = {0.0f, 0.0f, 0.0f};
  s.ListenerSide = {1.0f, 0.0f, 0.0f};
  // The up vector comes with the first listener pose, which therefore always counts as a change.
  s.ListenerUp = {0.0f, 0.0f, 0.0f};
  s.ConeInnerAngle = SOUND_LISTENER_CONE_INNER_ANGLE;
  s.ConeOuterAngle = SOUND_LISTENER_CONE_OUTER_ANGLE;
  s.ConeInnerGain = SOUND_LISTENER_CONE_INNER_GAIN;
  s.ConeOuterGain = SOUND_LISTENER_CONE_OUTER_GAIN;
}

static void Sound_SetLoadDefaults(void) {
  LOAD_SOUND_PARAMS &d = g_SoundSystem.LoadDefaults;
  // Everything not set below defaults to zero, so a new field needs a line here only when zero is
  // the wrong default.
  std::memset(&d, 0, sizeof(d));
  d.DataType = SOUND_DATA_DECODED;
  d.PitchRate = 1.0f;
  d.StretchRate = 1.0f;
  d.VorbisBytesPerSample = 2;
}

static int Sound_InitializeLocksAndLists(void) {
  SOUND_SYSTEM_STATE &s = g_SoundSystem;
  CritSec_Initialize(&s.List3DLock);
  CritSec_Initialize(&s.PlayList3DLock);
  CritSec_Initialize(&s.MixListLock);
  CritSec_Initialize(&s.StreamListLock);
  // Set only once all four locks exist. Sound_Terminate tests it before deleting them, because
  // start-up can fail while registering the handle types, before this function has run.
  s.LocksReady = 1;
  HandleList_Initialize(&s.List3DHead, &s.List3DTail);
  HandleList_Initialize(&s.StreamHead, &s.StreamTail);
  HandleList_Initialize(&s.PlayerHead, &s.PlayerTail);
  HandleList_Initialize(&s.DeleteHead, &s.DeleteTail);
  HandleList_Initialize(&s.PlayList3DHead, &s.PlayList3DTail);
  SimpleList_Initialize(&s.MixHead, &s.MixTail);
  return 0;
}

static int MusicHandle_OnCreate(HANDLE_HEADER *record) {
  reinterpret_cast<MUSIC_HANDLE_DATA *>(record)->Volume = SOUND_VOLUME_255_MAX;
  return 0;
}

static int MusicHandle_OnDelete(HANDLE_HEADER *record) {
  MUSIC_HANDLE_DATA *music = reinterpret_cast<MUSIC_HANDLE_DATA *>(record);
  if (music->Playing) StopMusicHandle(music->Header.Handle);
  // The MIDI data is wiped and freed only after the platform has released the music; a failure
  // here returns with the data still in place.
  if (Music_ReleasePlatform(music) < 0) return -1;
  if (music->MidiData != nullptr) {
    std::memset(music->MidiData, 0, size_t(music->MidiSize));
    Memory_Free(music->MidiData);
    music->MidiData = nullptr;
  }
  return 0;
}

// Start-up and shut-down: Sound handles without the keep flag, then plain soft sounds, then players.
static void Sound_DeleteAllStep(void) {
  // The flag is up only while Sound handles are deleted in bulk, so single deletions elsewhere
  // find it at 0.
  g_SoundSystem.DeletingAll = 1;
  Handle_DeleteAll(HANDLE_TYPE_SOUND, SoundHandle_IsKept);
  g_SoundSystem.DeletingAll = 0;
  if (!g_SoundSystem.Initialized) return;
  // The callback names the records to spare, not those to delete: sparing players removes the
  // plain soft sounds first, and the next call removes the players.
  Handle_DeleteAll(HANDLE_TYPE_SOFTSOUND, SoftSound_IsPlayer);
  Handle_DeleteAll(HANDLE_TYPE_SOFTSOUND, SoftSound_IsNotPlayer);
}

static int Beep_CreateBuffers(void) {
  SOUND_WAVE_FORMAT format = {WAVE_FORMAT_TAG_PCM, 1, SOUND_BEEP_RATE, SOUND_BEEP_RATE * 2, 2, 16, 0};
  for (BEEP_BUFFER &beep : g_SoundSystem.Beeps) {
    SOUND_BUFFER_DATA &buffer = beep.Buffer;
    // Buffers made in earlier rounds are not undone here. Sound_Initialize answers the failure
    // with Sound_Terminate, which releases them through Beep_ReleaseBuffers.
    if (buffer.Valid || SoundBuffer_Create(&buffer, SOUND_BEEP_BYTES, &format, nullptr, 1, 0, 0) < 0) {
      SoundPcmBlock_Release(buffer.Pcm);
      buffer.Pcm = nullptr;
      Log_AddUtf16(u"BEEP音用のサウンドバッファの作成に失敗しました\n");
      return -1;
    }
    buffer.Pan = 0;
    std::memset(buffer.Volume, 0, sizeof(buffer.Volume));
    buffer.Frequency = -1;
    buffer.SampleCount = SOUND_BEEP_SAMPLES;
  }
  return 0;
}

static int Beep_ReleaseBuffers(void) {
  SOUND_SYSTEM_STATE &s = g_SoundSystem;
  for (BEEP_BUFFER &beep : s.Beeps) {
    // Shut-down also runs after a start-up that failed before the beep buffers existed, hence the
    // test.
    if (beep.Buffer.Valid) SoundBuffer_Release(&beep.Buffer);
    Memory_Free(beep.WaveTable);
    beep.WaveTable = nullptr;
    beep.VolumeTimerOn = 0;
    beep.StopTimerOn = 0;
  }
  s.BeepOn = 0;
  s.BeepCurrent = 0;
  return 0;
}

// Writes the next stretch of the beep's waveform (silence without one) at its write position.
static int Beep_FillBuffer(int index) {
  BEEP_BUFFER &beep = g_SoundSystem.Beeps[index];
  void *region[2] = {nullptr, nullptr};
  int64_t size[2] = {0, 0};
  // The write position counts 16-bit mono samples while the lock takes bytes.
  const int64_t offset = int64_t(beep.WritePos) * 2;
  if (!beep.Buffer.Valid ||
      SoundBuffer_Lock(&beep.Buffer, offset, SOUND_BEEP_FILL_BYTES, &region[0], &size[0], &region[1], &size[1]) < 0) {
    Log_AddUtf16(u"BEEP音用のサウンドバッファのロックに失敗しました\n");
    return -1;
  }
  // A stretch that crosses the end of the buffer comes back as two regions; otherwise the second
  // has size 0 and its loop does nothing.
  for (int r = 0; r < 2; ++r) {
    int16_t *out = static_cast<int16_t *>(region[r]);
    for (int64_t i = 0; i < size[r] / 2; ++i) {
      int16_t sample = BEEP_SILENCE;
      if (beep.WaveTable != nullptr && beep.WaveLength > 0) {
        sample = beep.WaveTable[beep.WaveIndex];
        // The index lives in the beep, so the next refill goes on in the waveform where this one
        // stopped, without a jump.
        beep.WaveIndex = (beep.WaveIndex + 1) % beep.WaveLength;
      }
      out[i] = sample;
      // The position advances for silence too, because Beep_Service measures from it how much is
      // still queued.
      beep.WritePos = (beep.WritePos + 1) % SOUND_BEEP_SAMPLES;
    }
  }
  SoundBuffer_Unlock(&beep.Buffer, region[0], size[0], region[1], size[1]);
  return 0;
}

static bool Beep_TimerExpired(int32_t start) {
  const int now = GetMillisecondCounter();
  // A reading below the start, as after the counter wraps, counts as expired, so a timer cannot
  // wait for a time that is far off.
  return now < start || now - start > SOUND_BEEP_TIMER_MS;
}

static void Beep_Service(void) {
  SOUND_SYSTEM_STATE &s = g_SoundSystem;
  for (int i = 0; i < SOUND_BEEP_COUNT; ++i) {
    BEEP_BUFFER &beep = s.Beeps[i];
    if (!beep.Buffer.Valid) continue;
    if (SoundBuffer_IsPlaying(&beep.Buffer) == 1) {
      int64_t play = 0;
      SoundBuffer_GetPosition(&beep.Buffer, &play, nullptr);
      const uint32_t playSample = uint32_t(play / 2);
      // The lead is how many samples are written ahead of playback. Adding the buffer length first
      // keeps the unsigned difference from wrapping: in a ring of 1000 samples, writing at 100 and
      // playing at 900 gives a lead of 200. Equal positions give 0 and so cause a refill.
      const uint32_t lead = (beep.WritePos + SOUND_BEEP_SAMPLES - playSample) % SOUND_BEEP_SAMPLES;
      if (lead < SOUND_BEEP_REFILL_LEAD) Beep_FillBuffer(i);
    }
    // The two timers are independent: this one mutes the beep's single channel while the buffer
    // keeps running, the other stops the buffer.
    if (beep.VolumeTimerOn && Beep_TimerExpired(beep.VolumeTimerStart)) {
      beep.Buffer.Volume[0] = 0;
      SoundBuffer_RefreshVolume(&beep.Buffer);
      beep.VolumeTimerOn = 0;
    }
    if (beep.StopTimerOn && Beep_TimerExpired(beep.StopTimerStart)) {
      SoundBuffer_Stop(&beep.Buffer, 0);
      beep.StopTimerOn = 0;
    }
  }
}

// Walks the Sound records of the type's table under its lock.
template <typename VISIT> static void Sound_ForEachRecord(VISIT visit) {
  // The walk takes no lock itself, so the caller must already hold the type's lock, as
  // Sound_PauseForInactive does. Both index bounds are inclusive, and empty slots between them are
  // skipped.
  HANDLE_TYPE_MANAGER &manager = HandleManagerTable[HANDLE_TYPE_SOUND];
  if (!manager.Initialized || manager.Num == 0) return;
  for (int i = manager.LowestIndex; i <= manager.HighestIndex; ++i) {
    if (manager.Records[i] != nullptr) visit(reinterpret_cast<SOUND_HANDLE_DATA *>(manager.Records[i]));
  }
}

static void Sound_WriteCaptureHeader(uint8_t *h, int64_t samples) {
  // Bytes are stored lowest first whatever the host's order, as RIFF requires.
  auto put32 = [](uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
  };
  auto put16 = [](uint8_t *p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
  };
  // One sample here is a stereo pair of 16-bit values, 4 bytes. A capture of 44100 samples thus
  // holds 176400 data bytes, and the RIFF size below becomes 176438: the data plus the 38 header
  // bytes that follow the size field.
  const uint32_t data = uint32_t(samples * 4);
  std::memcpy(h, "RIFF", 4);
  put32(h + 4, data + 38);
  std::memcpy(h + 8, "WAVEfmt ", 8);
  // The format block is 18 bytes because it ends with the 2-byte extension size, written as 0 at
  // offset 36. The 46-byte header depends on it.
  put32(h + 16, 18);
  put16(h + 20, WAVE_FORMAT_TAG_PCM);
  put16(h + 22, 2);
  put32(h + 24, CAPTURE_RATE);
  put32(h + 28, CAPTURE_RATE * 4);
  put16(h + 32, 4);
  put16(h + 34, 16);
  put16(h + 36, 0);
  std::memcpy(h + 38, "data", 4);
  put32(h + 42, data);
}

// ---- Public functions ----------------------------------------------------------------------------

int Sound_IsRunning(void) { return g_SoundSystem.Initialized && Sound_Platform_IsOutputStarted() ? 1 : 0; }

// The input is in hundredths of a decibel and the result is an amplitude factor: 0 gives 1.0 and
// -600, which is -6 dB, gives about 0.5.
double Sound_DbToGain(double hundredthsDb) { return std::pow(10.0, hundredthsDb / 100.0 / 20.0); }

int Sound_Initialize(void) {
  SOUND_SYSTEM_STATE &s = g_SoundSystem;
  // A second start is refused before anything is touched, so the running module keeps its state.
  if (s.Initialized) return -1;
  // A rate chosen before start-up is kept; only an unset one gets the default.
  if (s.OutputSampleRate == 0) s.OutputSampleRate = SOUND_DEFAULT_RATE;
  s.DistanceScale = 1.0f;
  if (Handle_InitializeType(HANDLE_TYPE_SOUND, sizeof(SOUND_HANDLE_DATA), SOUND_HANDLE_MAX, SoundHandle_OnCreate,
                            SoundHandle_OnDelete, L"Sound") < 0 ||
      Handle_InitializeType(HANDLE_TYPE_SOFTSOUND, sizeof(SOFTSOUND_HANDLE_DATA), SOFTSOUND_HANDLE_MAX, nullptr,
                            SoftSoundHandle_OnDelete, L"SoftSound") < 0 ||
      Handle_InitializeType(HANDLE_TYPE_MUSIC, sizeof(MUSIC_HANDLE_DATA), MUSIC_HANDLE_MAX, MusicHandle_OnCreate,
                            MusicHandle_OnDelete, L"Music") < 0) {
    Sound_Terminate();
    return -1;
  }
  Sound_InitializeLocksAndLists();
  Sound_FillTables();
  s.MixTotalSamples = 0;
  if (Sound_Platform_Initialize() < 0) {
    Sound_Terminate();
    return -1;
  }
  Sound_SetListenerDefaults();
  Sound_SetLoadDefaults();
  // This must come before the deletion step, which returns after the Sound handles while the flag
  // is 0. From here on, a failure makes Sound_Terminate run that step as well.
  s.Initialized = 1;
  Sound_DeleteAllStep();
  if (Sound_Platform_InitializeLate() < 0) {
    Sound_Terminate();
    return -1;
  }
  // Half the output rate, so half a second counted in samples: 22050 at 44100 Hz.
  if (s.SoftwareMixing) s.LimiterRelease = int32_t(s.OutputSampleRate / 2);
  if (Beep_CreateBuffers() < 0) {
    Sound_Terminate();
    return -1;
  }
  return 0;
}

// This is also the rollback for each failed step of Sound_Initialize, so it has to cope with a
// module that is only partly started.
int Sound_Terminate(void) {
  SOUND_SYSTEM_STATE &s = g_SoundSystem;
  Log_AddUtf16(u"サウンド関連の終了処理... ");
  // The sound thread is joined before anything it touches goes away.
  Sound_Platform_StopSoundThread();
  Beep_ReleaseBuffers();
  // Returns -1 when no capture is running, which is the usual case here and is ignored.
  Capture_End();
  if (s.Initialized) Sound_DeleteAllStep();
  // The initialised flag is still set at this point: deleting a playing music calls
  // StopMusicHandle, which refuses to work once the module counts as stopped.
  Handle_DeleteAll(HANDLE_TYPE_MUSIC, nullptr);
  s.DeletingAll = 1;
  // Ends the type together with the kept sounds that the deletion step spared, again with the bulk
  // flag up.
  Handle_TerminateType(HANDLE_TYPE_SOUND);
  s.DeletingAll = 0;
  Handle_TerminateType(HANDLE_TYPE_SOFTSOUND);
  Handle_TerminateType(HANDLE_TYPE_MUSIC);
  if (s.LocksReady) {
    CritSec_Delete(&s.List3DLock);
    CritSec_Delete(&s.PlayList3DLock);
    CritSec_Delete(&s.MixListLock);
    CritSec_Delete(&s.StreamListLock);
    s.LocksReady = 0;
  }
  const int released = Sound_Platform_Terminate();
  // Everything of the module is gone by now, so the module counts as stopped even when the platform
  // could not release its output.
  Memory_Free(s.MixBuffer);
  s.MixBuffer = nullptr;
  s.MixBufferFrames = 0;
  s.LimiterActive = 0;
  s.LimiterGain = 0.0f;
  s.LimiterCount = 0;
  s.Initialized = 0;
  if (released < 0) return -1;
  Log_AddUtf16(u"完了\n");
  return 0;
}

int Sound_SetupMixBuffer(int floatAccumulation, int frames) {
  SOUND_SYSTEM_STATE &s = g_SoundSystem;
  // A negative count is refused before the old buffer is given up.
  if (frames < 0) return -1;
  s.MixFloatAccumulation = floatAccumulation;
  s.MixBufferFrames = frames;
  Memory_Free(s.MixBuffer);
  // Each frame takes 8 bytes, so 1024 frames need 8192.
  s.MixBuffer = static_cast<uint8_t *>(MEMORY_CALLOC(uint64_t(frames) * 8));
  if (s.MixBuffer == nullptr) {
    // The frame count returns to 0 so that it never describes a buffer that is not there.
    s.MixBufferFrames = 0;
    Log_AddUtf16(u"自前ミキシング処理用のメモリの確保に失敗しました\n");
    return -1;
  }
  return 0;
}

int Sound_ProcessStreams(void) {
  SOUND_SYSTEM_STATE &s = g_SoundSystem;
  if (!Sound_IsRunning()) return -1;
  // The type lock before the list lock, the order every other path takes them in.
  Sound_LockType(HANDLE_TYPE_SOUND, __LINE__);
  CRITSEC_LOCK(&s.StreamListLock);
  // The link to the next node is read after the refill, so the walk relies on the current node's
  // link staying intact during it.
  for (HANDLE_LIST_NODE *node = s.StreamHead.Next; node != &s.StreamTail; node = node->Next) {
    StreamSound_Refill(node->Handle, 1);
  }
  CritSec_Unlock(&s.StreamListLock);
  // The beeps are serviced after the stream list is released but still under the type lock.
  Beep_Service();
  Sound_UnlockType(HANDLE_TYPE_SOUND);
  return 0;
}

int Sound_Process3DPlayList(void) {
  SOUND_SYSTEM_STATE &s = g_SoundSystem;
  if (!Sound_IsRunning()) return -1;
  CRITSEC_LOCK(&s.PlayList3DLock);
  HANDLE_LIST_NODE *node = s.PlayList3DHead.Next;
  while (node != &s.PlayList3DTail) {
    SOUND_HANDLE_DATA *record = static_cast<SOUND_HANDLE_DATA *>(node->Data);
    bool stays = false;
    // With software mixing, or without buffers, nothing is updated and the record leaves the list
    // on this pass.
    if (record->BufferCount > 0 && !s.SoftwareMixing) {
      // The loop does not stop at the first buffer that keeps the record, since the remaining
      // valid buffers need their update too.
      for (int i = 0; i < record->BufferCount; ++i) {
        if (record->Buffers[i].Valid && Sound_Platform_Buffer_Update(&record->Buffers[i]) == 0) stays = true;
      }
    }
    if (stays) {
      node = node->Next;
      continue;
    }
    // The flag changes together with the list, under the list's lock, so that it keeps matching
    // the record's membership.
    record->InPlayList3D = 0;
    HandleList_Remove(node);
    // The walk restarts at the head after a removal. Records that stayed are then updated again
    // within this call, and it still ends because each restart finds one entry fewer.
    node = s.PlayList3DHead.Next;
  }
  CritSec_Unlock(&s.PlayList3DLock);
  return 0;
}

int Sound_ProcessDeleteList(void) {
  SOUND_SYSTEM_STATE &s = g_SoundSystem;
  if (!Sound_IsRunning()) return -1;
  for (HANDLE_LIST_NODE *node = s.DeleteHead.Next; node != &s.DeleteTail;) {
    const int handle = node->Handle;
    // Step on before deleting, because the deletion may take the node with it.
    node = node->Next;
    // Only a result of 1 postpones the deletion to a later pass; an error result leads to deletion
    // as well.
    if (IsSoundPlaying(handle) != 1) Handle_Delete(handle);
  }
  return 0;
}

int Sound_ProcessPlatform(void) { return Sound_Platform_Process(); }

int Sound_PauseForInactive(int pause) {
  if (!Sound_IsRunning()) return -1;
  const int softwareMixing = g_SoundSystem.SoftwareMixing;
  Sound_LockType(HANDLE_TYPE_SOUND, __LINE__);
  Sound_ForEachRecord([&](SOUND_HANDLE_DATA *record) {
    for (int i = 0; i < SOUND_BUFFER_MAX; ++i) {
      SOUND_BUFFER_DATA &buffer = record->Buffers[i];
      // Without software mixing, a buffer that has no platform voice is passed over both when
      // pausing and when resuming.
      if (!buffer.Valid || (!softwareMixing && !Sound_Platform_Buffer_HasVoice(&buffer))) continue;
      if (pause) {
        // A repeated pause must not query the buffer again: it is already stopped, so the
        // remembered playing state would turn to 0 and the sound would not come back on resume.
        if (record->Paused[i]) continue;
        const int playing = SoundBuffer_IsPlaying(&buffer);
        if (playing < 0) {
          // A buffer whose state cannot be read is left unmarked, so resuming does not start it.
          record->Paused[i] = 0;
          continue;
        }
        record->Paused[i] = 1;
        record->WasPlaying[i] = playing;
        if (playing == 1) SoundBuffer_Stop(&buffer, 1);
      } else {
        // Only buffers that were playing when paused are restarted, with their own loop setting;
        // the mark is cleared for the others too, ready for the next pause.
        if (record->Paused[i] && record->WasPlaying[i]) SoundBuffer_Play(&buffer, buffer.Loop);
        record->Paused[i] = 0;
      }
    }
  });
  Sound_UnlockType(HANDLE_TYPE_SOUND);
  return 0;
}

int IsMusicHandlePlaying(int handle) {
  SOUND_SYSTEM_STATE &s = g_SoundSystem;
  if (!Sound_IsRunning()) return -1;
  // The handle asked about is checked first: an invalid one is not answered for the current music.
  MUSIC_HANDLE_DATA *music = ASyncLoad_GetSettled<MUSIC_HANDLE_DATA>(handle, HANDLE_TYPE_MUSIC);
  if (music == nullptr) return -1;
  // For this kind the current music is a Sound handle, so any valid music handle gets the state of
  // that sound.
  if (s.MusicKind == 1 && s.MusicHandle != 0) return IsSoundPlaying(s.MusicHandle);
  return Music_GetPlayState(music);
}

int StopMusicHandle(int handle) {
  SOUND_SYSTEM_STATE &s = g_SoundSystem;
  if (!Sound_IsRunning()) return -1;
  // As above: an invalid handle stops nothing.
  MUSIC_HANDLE_DATA *music = Handle_Get<MUSIC_HANDLE_DATA>(handle, HANDLE_TYPE_MUSIC);
  if (music == nullptr) return -1;
  if (s.MusicKind == 1 && s.MusicHandle != 0) {
    StopSoundHandle(s.MusicHandle, 0);
    Handle_Delete(s.MusicHandle);
    // Zeroing the handle keeps StopMusic from stopping and deleting the same sound again.
    s.MusicHandle = 0;
    return 0;
  }
  // On failure the playing flag stays set, so Music_ProcessAll goes on serving this music.
  if (Music_StopPlatform(music) < 0) return -1;
  music->Playing = 0;
  return 0;
}

int StopMusic(void) {
  SOUND_SYSTEM_STATE &s = g_SoundSystem;
  // Both 0 and -1 mean that there is no current music, which counts as success.
  if (s.MusicHandle == 0 || s.MusicHandle == -1) return 0;
  // For kind 1 the handle is a Sound, otherwise a Music. StopMusicHandle does not delete in the
  // second case, so the deletion below serves both.
  if (s.MusicKind == 1) StopSoundHandle(s.MusicHandle, 0);
  else StopMusicHandle(s.MusicHandle);
  Handle_Delete(s.MusicHandle);
  s.MusicHandle = 0;
  return 0;
}

int Music_ProcessAll(void) {
  if (!Sound_IsRunning()) return -1;
  HANDLE_TYPE_MANAGER &manager = HandleManagerTable[HANDLE_TYPE_MUSIC];
  if (!manager.Initialized || manager.Num == 0) return 0;
  for (int i = manager.LowestIndex; i <= manager.HighestIndex; ++i) {
    MUSIC_HANDLE_DATA *music = reinterpret_cast<MUSIC_HANDLE_DATA *>(manager.Records[i]);
    // The first failure ends the pass, and the handles after it wait for the next call.
    if (music != nullptr && music->Playing && Music_ProcessDirectMusic(music) < 0) return -1;
  }
  return 0;
}

int Capture_End(void) {
  SOUND_SYSTEM_STATE &s = g_SoundSystem;
  if (!s.CaptureActive) return -1;
  uint8_t header[CAPTURE_HEADER_BYTES];
  Sound_WriteCaptureHeader(header, s.CaptureSamples);
  // The sizes are known only now, so the header is written over the first 46 bytes of the file;
  // the samples have to begin after them.
  PlainWriteFile_Seek(s.CaptureFile, 0, FILE_SEEK_SET);
  PlainWriteFile_Write(s.CaptureFile, header, sizeof(header), nullptr);
  PlainWriteFile_Close(s.CaptureFile);
  s.CaptureFile = nullptr;
  s.CaptureActive = 0;
  return 0;
}
