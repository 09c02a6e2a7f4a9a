// The sound system on the PulseAudio null sink, through XAudio2, DirectSound, WASAPI and waveOut, and
// on the tests' own ASIO driver: start-up
// and its refusals, loading WAV files into handles, playing for the sound's length with the playing
// state and position advancing, the buffers used in turn, stop and resume, volumes, pan and
// frequency, negative frequencies and times; and, on XAudio2, the mixed output read back from the
// mastering voice and compared with the PCM scaled by the gains that the volume and pan rules give,
// and a looping sound of no samples that stops in silence.

#include "SoundTestSupport.h"

#include <climits>

namespace {

using namespace soundtest;

class SoundOutputTest : public testing::TestWithParam<Output> {
 protected:
  void SetUp() override {
    if (GetParam() == Output::Asio) asio_ = std::make_unique<TestAsioRegistration>();
    ASSERT_TRUE(StartSound(GetParam(), 4)) << OutputName(GetParam());
    dir_ = std::make_unique<ScratchDir>(std::string("play_") + OutputName(GetParam()));
  }
  void TearDown() override {
    StopSound();
    dir_.reset();
    asio_.reset();
  }

  // A mono or stereo 16-bit file of the test signal, loaded into a handle with three buffers.
  int LoadTest(const std::string &name, int64_t frames, int channels = 1, int rate = RATE) {
    WriteBytes(dir_->path() / name, MakeWav({channels, rate, 16}, MakePcm16(frames, channels)));
    return LoadSoundFromFileWide(dir_->wide(name).c_str(), 3, -1);
  }

  std::unique_ptr<ScratchDir> dir_;
  std::unique_ptr<TestAsioRegistration> asio_;
};

TEST_P(SoundOutputTest, StartsTheOutputOnceAndRefusesLateRequests) {
  const bool ownMixing = GetParam() == Output::Wasapi || GetParam() == Output::WaveOut || GetParam() == Output::Asio;
  EXPECT_EQ(g_SoundSystem.SoftwareMixing, ownMixing ? 1 : 0);
  if (GetParam() == Output::XAudio2) {
    EXPECT_EQ(g_SoundOutput.XAudio2Version, 8);
    EXPECT_EQ(g_SoundSystem.XAudio2, 1);
    EXPECT_NE(SoundWin_MasteringVoice(), nullptr);
    EXPECT_GE(g_SoundOutput.OutputChannels, 1);
  } else if (GetParam() == Output::DirectSound) {
    EXPECT_EQ(g_SoundOutput.XAudio2Version, 0);
    EXPECT_NE(g_SoundOutput.DirectSound, nullptr);
    EXPECT_NE(g_SoundOutput.PrimaryBuffer, nullptr);
  } else {
    EXPECT_EQ(g_SoundOutput.XAudio2Version, 0);
    EXPECT_EQ(g_SoundOutput.DirectSound, nullptr);
    EXPECT_NE(g_SoundSystem.MixBuffer, nullptr);
    EXPECT_EQ(g_SoundSystem.MixFormat.Format.Channels, 2);
  }
  if (GetParam() == Output::Wasapi) {
    EXPECT_NE(g_SoundOutput.WasapiClient, nullptr);
    EXPECT_NE(g_SoundOutput.WasapiThread, nullptr);
    EXPECT_GT(g_SoundOutput.WasapiBufferFrames, 0u);
    uint64_t clock = 0, frequency = 0;
    EXPECT_EQ(Sound_Platform_GetOutputClock(&clock, &frequency), 0);
    EXPECT_GT(frequency, 0u);
  } else if (GetParam() == Output::WaveOut) {
    // A thirtieth of a second at 44100 Hz, 16-bit stereo.
    EXPECT_NE(g_SoundOutput.WaveOut, nullptr);
    EXPECT_EQ(g_SoundOutput.WaveOutBlockFrames, 1470u);
    EXPECT_EQ(g_SoundSystem.MixFormat.Format.BitsPerSample, 16);
    EXPECT_EQ(g_SoundSystem.MixFormat.IsFloat, 0);
  } else if (GetParam() == Output::Asio) {
    // The test driver: 512-frame halves of 32-bit integers, switched on its own thread.
    ASSERT_NE(asio_->Driver(), nullptr);
    EXPECT_EQ(g_SoundOutput.AsioBufferFrames, 512);
    EXPECT_EQ(g_SoundSystem.MixFormat.Format.BitsPerSample, 32);
    EXPECT_EQ(g_SoundSystem.MixFormat.IsFloat, 0);
    EXPECT_TRUE(WaitFor([&] { return asio_->Driver()->ReadyCalls() >= 4; }));
  }
  EXPECT_EQ(Sound_Platform_IsOutputStarted(), 1);
  EXPECT_EQ(g_SoundSystem.OutputSampleRate, GetParam() == Output::Wasapi ? g_SoundSystem.MixFormat.Format.SamplesPerSec : SOUND_DEFAULT_RATE);
  for (const BEEP_BUFFER &beep : g_SoundSystem.Beeps) EXPECT_EQ(beep.Buffer.Valid, 1);
  EXPECT_EQ(Sound_Initialize(), -1);
  EXPECT_EQ(Sound_Platform_Initialize(), -1);
  EXPECT_EQ(SetSoundUseXAudio2(1), -1);
  EXPECT_NE(g_SoundOutput.Thread, nullptr);  // four logical processors: the sound thread runs
}

TEST_P(SoundOutputTest, PlaysForItsLengthWithThePositionAdvancing) {
  const int64_t frames = RATE * 6 / 10;
  const int handle = LoadTest("short.wav", frames);
  ASSERT_GE(handle, 0);
  EXPECT_EQ(GetSoundHandleTotalSamples(handle), frames);
  EXPECT_EQ(GetSoundHandleTotalTime(handle), 600);
  EXPECT_EQ(Record(handle)->BufferCount, 3);
  EXPECT_EQ(Record(handle)->Type, SOUND_TYPE_NORMAL);
  EXPECT_EQ(IsSoundPlaying(handle), 0);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(PlaySoundHandle(handle, 1, 1), 0);
  EXPECT_EQ(IsSoundPlaying(handle), 1);
  int64_t last = -1;
  int rises = 0;
  ASSERT_TRUE(WaitFor([&] {
    const int64_t position = GetSoundHandlePosition(handle);
    if (position > last && last >= 0) ++rises;
    last = std::max(last, position);
    return IsSoundPlaying(handle) == 0;
  }));
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_GE(seconds, 0.45);
  EXPECT_GE(rises, 3);
  EXPECT_LE(last, frames * 2);
  EXPECT_EQ(DeleteAnyHandle(handle), 0);
  EXPECT_EQ(IsSoundPlaying(handle), -1);
}

TEST_P(SoundOutputTest, BuffersAreUsedInTurn) {
  const int handle = LoadTest("turns.wav", RATE);
  ASSERT_GE(handle, 0);
  SOUND_HANDLE_DATA *r = Record(handle);
  ASSERT_EQ(r->BufferCount, 3);
  for (int expected : {1, 2, 0}) {
    ASSERT_EQ(PlaySoundHandle(handle, 1, 1), 0);
    EXPECT_EQ(r->CurrentBuffer, expected);
    EXPECT_EQ(SoundBuffer_IsPlaying(&r->Buffers[expected]), 1);
  }
  // Without fromTop a buffer still playing is left alone, but the turn has moved on.
  ASSERT_EQ(PlaySoundHandle(handle, 1, 0), 0);
  EXPECT_EQ(r->CurrentBuffer, 1);
  // The fourth play from the top restarts buffer 2 (the next in turn).
  ASSERT_EQ(PlaySoundHandle(handle, 1, 1), 0);
  EXPECT_EQ(r->CurrentBuffer, 2);
  int64_t position = -1;
  SoundBuffer_GetPosition(&r->Buffers[2], &position, nullptr);
  EXPECT_LT(position, RATE);  // back near the start
  EXPECT_EQ(StopSoundHandle(handle), 0);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(SoundBuffer_IsPlaying(&r->Buffers[i]), 0);
  EXPECT_EQ(IsSoundPlaying(handle), 0);
  DeleteAnyHandle(handle);
}

TEST_P(SoundOutputTest, StopKeepsThePositionAndPlayGoesOnFromIt) {
  const int handle = LoadTest("resume.wav", RATE * 2);
  ASSERT_GE(handle, 0);
  ASSERT_EQ(PlaySoundHandle(handle, 1, 1), 0);
  ASSERT_TRUE(WaitFor([&] { return GetSoundHandlePosition(handle) > RATE / 4; }));
  ASSERT_EQ(StopSoundHandle(handle), 0);
  const int64_t stopped = GetSoundHandlePosition(handle);
  EXPECT_GT(stopped, 0);
  EXPECT_EQ(IsSoundPlaying(handle), 0);
  ASSERT_EQ(PlaySoundHandle(handle, 1, 0), 0);
  // The next buffer starts where the stopped one stood.
  EXPECT_GE(GetSoundHandlePosition(handle), stopped);
  EXPECT_LT(GetSoundHandlePosition(handle), stopped + RATE);
  StopSoundHandle(handle);
  DeleteAnyHandle(handle);
}

TEST_P(SoundOutputTest, VolumePanAndFrequencySettings) {
  const int handle = LoadTest("levels.wav", RATE / 2);
  ASSERT_GE(handle, 0);
  SOUND_HANDLE_DATA *r = Record(handle);
  struct Case {
    int volume, db, slot;
  };
  for (Case c : {Case{128, -1496, 128}, Case{0, -10000, 0}, Case{255, 0, 255}, Case{-5, -10000, 0}, Case{1, -10000, 1}}) {
    ASSERT_EQ(SetSoundHandleVolume(c.volume, handle), 0);
    for (int b = 0; b < r->BufferCount; ++b) {
      for (int ch = 0; ch < SOUND_CHANNEL_VOLUMES; ++ch) EXPECT_EQ(r->Buffers[b].Volume[ch], c.db) << c.volume;
    }
    EXPECT_EQ(r->VolumeDb[7], c.db);
    EXPECT_EQ(r->Volume255[0], c.slot);
  }
  ASSERT_EQ(SetSoundHandleVolumeDb(10000, handle), 0);
  EXPECT_EQ(r->Volume255[3], 256);
  EXPECT_EQ(GetSoundHandleChannelVolume(2, handle), 10000);
  ASSERT_EQ(SetSoundHandleVolumeDb(8504, handle), 0);
  EXPECT_EQ(r->Buffers[0].Volume[0], -1496);
  EXPECT_EQ(GetSoundHandleChannelVolume(8, handle), -1);
  ASSERT_EQ(SetSoundHandlePan(25000, handle), 0);
  EXPECT_EQ(GetSoundHandlePan(handle), 10000);
  ASSERT_EQ(SetSoundHandlePan(-600, handle), 0);
  EXPECT_EQ(GetSoundHandlePan(handle), -600);
  ASSERT_EQ(SetSoundHandleFrequency(22050, handle), 0);
  EXPECT_EQ(GetSoundHandleFrequency(handle), 22050);
  ASSERT_EQ(SetSoundHandleFrequency(-1, handle), 0);
  EXPECT_EQ(GetSoundHandleFrequency(handle), RATE);
  EXPECT_EQ(SoundBuffer_SetVolume(&r->Buffers[0], 8, 0), -1);
  EXPECT_EQ(SoundBuffer_SetVolume(&r->Buffers[0], 7, 300), 0);  // not clamped
  EXPECT_EQ(r->Buffers[0].Volume[7], 300);
  DeleteAnyHandle(handle);
}

// Any negative frequency is the PCM's own rate, as -1 is (stored as 0 in the handle and -1 in each
// buffer, never as a wrapped rate of four billion), and a time before the start is the start.
TEST_P(SoundOutputTest, NegativeFrequenciesAndTimesAreTheOwnRateAndTheStart) {
  const int handle = LoadTest("negative.wav", RATE / 2);
  ASSERT_GE(handle, 0);
  SOUND_HANDLE_DATA *r = Record(handle);
  for (const int hz : {-1, -5, -44100, INT_MIN}) {
    SCOPED_TRACE(hz);
    ASSERT_EQ(SetSoundHandleFrequency(22050, handle), 0);
    ASSERT_EQ(SetSoundHandleFrequency(hz, handle), 0);
    EXPECT_EQ(r->Frequency, 0u);
    for (int b = 0; b < r->BufferCount; ++b) EXPECT_EQ(r->Buffers[b].Frequency, -1) << "buffer " << b;
    EXPECT_EQ(GetSoundHandleFrequency(handle), RATE);
  }
  for (const int64_t ms : {int64_t(-1), int64_t(-5), int64_t(-250), INT64_MIN}) {
    SCOPED_TRACE(ms);
    ASSERT_EQ(SetSoundHandlePosition(2000, handle), 0);
    ASSERT_EQ(GetSoundHandlePosition(handle), 2000);
    EXPECT_EQ(SetSoundHandleTime(ms, handle), 0);
    EXPECT_EQ(GetSoundHandlePosition(handle), 0);
  }
  DeleteAnyHandle(handle);
}

TEST_P(SoundOutputTest, InvalidHandlesAndDeletedHandlesAreRefused) {
  EXPECT_EQ(PlaySoundHandle(-1, 1, 1), -1);
  EXPECT_EQ(IsSoundPlaying(12345), -1);
  EXPECT_EQ(SetSoundHandleVolume(100, 0x0C000001), -1);
  const int handle = LoadTest("gone.wav", 1000);
  ASSERT_GE(handle, 0);
  DeleteAnyHandle(handle);
  EXPECT_EQ(PlaySoundHandle(handle, 1, 1), -1);
  // A buffer of a handle that is gone is an error, not a playing sound: a wait for the end (play
  // type 0) would never finish on it.
  const int broken = LoadTest("broken.wav", 1000);
  ASSERT_GE(broken, 0);
  ASSERT_EQ(Record(broken)->BufferCount, 3);
  EXPECT_EQ(SoundBuffer_Release(&Record(broken)->Buffers[1]), 0);
  EXPECT_EQ(IsSoundPlaying(broken), -1);
  EXPECT_EQ(StopSoundHandle(broken, 0), -1);
  DeleteAnyHandle(broken);
  EXPECT_EQ(LoadSoundFromFileWide(dir_->wide("missing.wav").c_str(), 3, -1), -1);
  WriteBytes(dir_->path() / "notwav.wav", std::vector<uint8_t>(500, 0x41));
  const int live = Memory_GetAllocCount();
  EXPECT_EQ(LoadSoundFromFileWide(dir_->wide("notwav.wav").c_str(), 3, -1), -1);
  EXPECT_EQ(Memory_GetAllocCount(), live);
}

TEST_P(SoundOutputTest, LoadAndDeleteLeaveNothingAllocated) {
  WriteBytes(dir_->path() / "cycle.wav", MakeWav({2, 22050, 16}, MakePcm16(5000, 2)));
  const int live = Memory_GetAllocCount();
  for (int i = 0; i < 5; ++i) {
    const int handle = LoadSoundFromFileWide(dir_->wide("cycle.wav").c_str(), 10, -1);
    ASSERT_GE(handle, 0);
    EXPECT_EQ(Record(handle)->BufferCount, 10);
    PlaySoundHandle(handle, 1, 1);
    DeleteAnyHandle(handle);
  }
  EXPECT_EQ(Memory_GetAllocCount(), live);
}

TEST_P(SoundOutputTest, PlayTypeZeroWaitsForTheEnd) {
  const int handle = LoadTest("wait.wav", RATE / 3);
  ASSERT_GE(handle, 0);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(PlaySoundHandle(handle, 0, 1), 0);
  EXPECT_GE(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 0.25);
  EXPECT_EQ(IsSoundPlaying(handle), 0);
  DeleteAnyHandle(handle);
}

TEST_P(SoundOutputTest, FocusLossPausesExactlyThePlayingBuffers) {
  const int handle = LoadTest("focus.wav", RATE * 3);
  ASSERT_GE(handle, 0);
  SOUND_HANDLE_DATA *r = Record(handle);
  ASSERT_EQ(PlaySoundHandle(handle, 3, 1), 0);  // buffer 1, looping
  ASSERT_EQ(PlaySoundHandle(handle, 1, 1), 0);  // buffer 2
  ASSERT_EQ(Sound_PauseForInactive(1), 0);
  EXPECT_EQ(SoundBuffer_IsPlaying(&r->Buffers[1]), 0);
  EXPECT_EQ(SoundBuffer_IsPlaying(&r->Buffers[2]), 0);
  EXPECT_EQ(r->Paused[0] + r->Paused[1] + r->Paused[2], 3);
  EXPECT_EQ(IsSoundPlaying(handle), 1);  // paused by the focus: still counts as playing
  ASSERT_EQ(Sound_PauseForInactive(0), 0);
  EXPECT_EQ(SoundBuffer_IsPlaying(&r->Buffers[0]), 0);
  EXPECT_EQ(SoundBuffer_IsPlaying(&r->Buffers[1]), 1);
  EXPECT_EQ(SoundBuffer_IsPlaying(&r->Buffers[2]), 1);
  EXPECT_EQ(r->Buffers[1].Loop, 1);
  EXPECT_EQ(r->Buffers[2].Loop, 0);
  StopSoundHandle(handle);
  DeleteAnyHandle(handle);
}

INSTANTIATE_TEST_SUITE_P(Outputs, SoundOutputTest, testing::Values(Output::XAudio2, Output::DirectSound, Output::Wasapi, Output::WaveOut, Output::Asio),
                         [](const testing::TestParamInfo<Output> &info) { return std::string(OutputName(info.param)); });

// ---- The mixed output of XAudio2 -----------------------------------------------------------------

class SoundMixTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(StartSound(Output::XAudio2, 4));
    ASSERT_TRUE(capture_.Attach());
    dir_ = std::make_unique<ScratchDir>("mix");
  }
  void TearDown() override {
    capture_.Detach();
    StopSound();
    dir_.reset();
  }

  // Plays the handle and records the output until it stops (or for `seconds` when looping).
  std::vector<float> PlayAndCapture(int handle, int playType, double seconds) {
    capture_.Start();
    // Some silence first, so the first frame of the sound is found in the capture.
    WaitFor([&] { return capture_.Frames() > 2000; });
    EXPECT_EQ(PlaySoundHandle(handle, playType, 1), 0);
    const size_t frames = size_t(seconds * RATE);
    if (playType == 3) {
      EXPECT_TRUE(WaitFor([&] { return capture_.Frames() > frames + 4000; }));
    } else {
      EXPECT_TRUE(WaitFor([&] { return IsSoundPlaying(handle) == 0; }));
      const size_t at = capture_.Frames();
      WaitFor([&] { return capture_.Frames() > at + 4000; });
    }
    return capture_.Stop();
  }

  CaptureEffect capture_;
  std::unique_ptr<ScratchDir> dir_;
};

TEST_F(SoundMixTest, MonoSoundWithVolumeAndPanMixesToTheScaledSamples) {
  const int64_t frames = RATE * 3 / 10;
  WriteBytes(dir_->path() / "mono.wav", MakeWav({1, RATE, 16}, MakePcm16(frames, 1)));
  const int handle = LoadSoundFromFileWide(dir_->wide("mono.wav").c_str(), 3, -1);
  ASSERT_GE(handle, 0);
  ASSERT_EQ(SetSoundHandleVolume(128, handle), 0);
  ASSERT_EQ(SetSoundHandlePan(600, handle), 0);
  const std::vector<float> got = PlayAndCapture(handle, 1, 0.3);
  ASSERT_EQ(capture_.Channels(), 2);
  ASSERT_EQ(capture_.Rate(), RATE);
  // Volume 128 is -1496 hundredths of a decibel on both channels; pan 600 takes 600 more off the left.
  const float volume = float(std::pow(10.0, -1496.0 / 2000.0));
  const float left = volume * float(std::pow(10.0, -600.0 / 2000.0));
  std::vector<float> expected;
  for (int64_t f = 0; f < frames; ++f) {
    const float s = float(TestSample(f, 0)) / 32768.0f;
    expected.push_back(s * left);
    expected.push_back(s * volume);
  }
  ExpectAlignedStereo(got, expected, 2e-5f);
  DeleteAnyHandle(handle);
}

TEST_F(SoundMixTest, StereoSoundAtFullLevelAndHardLeftPan) {
  const int64_t frames = RATE / 4;
  WriteBytes(dir_->path() / "stereo.wav", MakeWav({2, RATE, 16}, MakePcm16(frames, 2)));
  const int handle = LoadSoundFromFileWide(dir_->wide("stereo.wav").c_str(), 1, -1);
  ASSERT_GE(handle, 0);
  ASSERT_EQ(SetSoundHandlePan(-10000, handle), 0);
  const std::vector<float> got = PlayAndCapture(handle, 1, 0.25);
  std::vector<float> expected;
  const float right = float(std::pow(10.0, -10000.0 / 2000.0));
  for (int64_t f = 0; f < frames; ++f) {
    expected.push_back(float(TestSample(f, 0)) / 32768.0f);
    expected.push_back(float(TestSample(f, 1)) / 32768.0f * right);
  }
  ExpectAlignedStereo(got, expected, 2e-5f);
  DeleteAnyHandle(handle);
}

TEST_F(SoundMixTest, LoopingSoundGoesOnFromItsFirstFrame) {
  const int64_t frames = RATE / 5;
  WriteBytes(dir_->path() / "loop.wav", MakeWav({1, RATE, 16}, MakePcm16(frames, 1)));
  const int handle = LoadSoundFromFileWide(dir_->wide("loop.wav").c_str(), 1, -1);
  ASSERT_GE(handle, 0);
  const std::vector<float> got = PlayAndCapture(handle, 3, 0.75);
  EXPECT_EQ(IsSoundPlaying(handle), 1);
  std::vector<float> expected;
  for (int64_t f = 0; f < frames * 3 + frames / 2; ++f) {
    const float s = float(TestSample(f % frames, 0)) / 32768.0f;
    expected.push_back(s);
    expected.push_back(s);
  }
  ExpectAlignedStereo(got, expected, 2e-5f);
  StopSoundHandle(handle);
  DeleteAnyHandle(handle);
}

// A WAVE file whose data chunk is empty loads as a sound of no samples; played looping, it stops by
// itself and nothing is heard (there is nothing to start over from), mono or stereo.
TEST_F(SoundMixTest, ALoopingSoundOfNoSamplesStopsAndIsSilent) {
  for (const int channels : {1, 2}) {
    SCOPED_TRACE(channels);
    WriteBytes(dir_->path() / "empty.wav", MakeWav({channels, RATE, 16}, {}));
    const int handle = LoadSoundFromFileWide(dir_->wide("empty.wav").c_str(), 1, -1);
    ASSERT_GE(handle, 0);
    ASSERT_EQ(Record(handle)->Type, SOUND_TYPE_NORMAL);
    EXPECT_EQ(GetSoundHandleTotalSamples(handle), 0);
    capture_.Start();
    WaitFor([&] { return capture_.Frames() > 2000; });
    ASSERT_EQ(PlaySoundHandle(handle, 3, 1), 0);
    EXPECT_TRUE(WaitFor([&] { return IsSoundPlaying(handle) == 0; })) << "still looping";
    const size_t at = capture_.Frames();
    WaitFor([&] { return capture_.Frames() > at + 4000; });
    const std::vector<float> got = capture_.Stop();
    EXPECT_EQ(std::count_if(got.begin(), got.end(), [](float v) { return v != 0.0f; }), 0);
    StopSoundHandle(handle);
    DeleteAnyHandle(handle);
  }
}

}  // namespace
