// WASAPI asked for exclusive mode on the null sink: either the device takes it (event-driven play
// thread, the whole buffer mixed on each signal) or the start-up falls back to shared mode with the
// log lines that say so; both then play a sound for its length. Which one happened is printed.

#include "SoundTestSupport.h"

namespace {

using namespace soundtest;

class SoundWasapiExclusive : public testing::Test {
 protected:
  void SetUp() override {
    StartLog();
    dir_ = std::make_unique<ScratchDir>("wasapi_exclusive");
  }
  void TearDown() override {
    StopSound();
    g_SoundOutput.WasapiExclusive = 0;
    g_SoundOutput.WasapiRateRequested = 0;
    dir_.reset();
  }
  void PlaysForItsLength() {
    const int64_t frames = RATE * 4 / 10;
    WriteBytes(dir_->path() / "tone.wav", MakeWav({1, RATE, 16}, MakePcm16(frames, 1)));
    const int handle = LoadSoundFromFileWide(dir_->wide("tone.wav").c_str(), 1, -1);
    ASSERT_GE(handle, 0);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(PlaySoundHandle(handle, 1, 1), 0);
    int64_t last = 0;
    ASSERT_TRUE(WaitFor([&] {
      last = std::max(last, GetSoundHandlePosition(handle));
      return IsSoundPlaying(handle) == 0;
    }));
    EXPECT_GE(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 0.3);
    EXPECT_GT(last, 0);
    DeleteAnyHandle(handle);
  }
  std::unique_ptr<ScratchDir> dir_;
};

TEST_F(SoundWasapiExclusive, RunsExclusiveOrFallsBackToShared) {
  struct Case {
    const char *name;
    int32_t rateRequested;
    uint32_t rate;
  };
  // 44100 Hz first; then a rate no device offers, which sends an exclusive start through its tables.
  for (const Case &c : {Case{"44100 Hz", 0, 0}, Case{"rate no device has", 1, 12345}}) {
    SCOPED_TRACE(c.name);
    g_SoundOutput.WasapiExclusive = 1;
    g_SoundOutput.WasapiRateRequested = c.rateRequested;
    g_SoundOutput.WasapiRequestedRate = c.rate;
    const size_t mark = ReadLog().size();
    ASSERT_TRUE(StartSound(Output::Wasapi, 4));
    const std::string said = ReadLog().substr(mark);
    ASSERT_NE(g_SoundOutput.WasapiClient, nullptr) << said;
    ASSERT_NE(g_SoundOutput.WasapiThread, nullptr);
    EXPECT_EQ(g_SoundSystem.SoftwareMixing, 1);
    if (g_SoundOutput.WasapiExclusive) {
      std::printf("[ exclusive ] %s: the device runs in exclusive mode\n", c.name);
      EXPECT_TRUE(Said(said, u"動作モード         : 排他モード")) << said;
      EXPECT_NE(g_SoundOutput.WasapiEvent, nullptr);
      EXPECT_EQ(g_SoundOutput.DeviceFormat.Format.Format.nChannels, 2);
      if (c.rateRequested) {
        EXPECT_TRUE(Said(said, u"デバイスが指定のフォーマットに非対応だったため他のフォーマットでの初期化を試みます")) << said;
      }
    } else {
      std::printf("[ exclusive ] %s: refused here, shared mode runs\n", c.name);
      // One of the exclusive failures, then the shared start.
      EXPECT_TRUE(Said(said, u"排他モードでの初期化に失敗したので共有モードでの初期化を試行します") ||
                  Said(said, u"排他モードの初期化に失敗したので共有モードの初期化を試行します"))
          << said;
      EXPECT_TRUE(Said(said, u"動作モード         : 共有モード")) << said;
      EXPECT_EQ(g_SoundOutput.WasapiEvent, nullptr);
      EXPECT_EQ(g_SoundOutput.WasapiSkipped, 0);
    }
    PlaysForItsLength();
    StopSound();
    EXPECT_EQ(g_SoundOutput.WasapiEvent, nullptr);
  }
}

}  // namespace
