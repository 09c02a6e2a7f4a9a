// The ASIO output on the tests' own driver (SoundAsioTestDriver.h): the samples the library writes
// into the driver's halves, captured by the driver and decoded by each sample type's layout, are the
// sound's samples scaled by the gains of the volume and pan rules, for every sample type the mixer
// writes; the driver listing (the name from the key when there is no description, at most 32
// drivers, a missing DLL left out); each failing driver step falls through to the next output with
// its log text and nothing held; the sample-rate callback.

#include "SoundTestSupport.h"

namespace {

using namespace soundtest;

// ---- The captured output -------------------------------------------------------------------------

struct AsioType {
  long number;
  const char *name;
};
void PrintTo(const AsioType &type, std::ostream *out) { *out << type.name; }

class SoundAsioCapture : public testing::TestWithParam<AsioType> {
 protected:
  void SetUp() override {
    StartLog();
    TestAsioSettings settings;
    settings.type = GetParam().number;
    settings.preferred = 256;
    asio_ = std::make_unique<TestAsioRegistration>(settings);
    ASSERT_TRUE(StartSound(Output::Asio, 4));
    ASSERT_NE(asio_->Driver(), nullptr);
    dir_ = std::make_unique<ScratchDir>(std::string("asio_") + GetParam().name);
  }
  void TearDown() override {
    StopSound();
    dir_.reset();
    asio_.reset();
  }

  // Plays the handle once and records the driver's halves until well after it stopped.
  std::vector<double> PlayAndCapture(int handle) {
    TestAsioDriver *driver = asio_->Driver();
    driver->Arm();
    EXPECT_TRUE(WaitFor([&] { return driver->CapturedFrames() > 1000; }));
    EXPECT_EQ(PlaySoundHandle(handle, 1, 1), 0);
    EXPECT_TRUE(WaitFor([&] { return IsSoundPlaying(handle) == 0; }));
    const size_t at = driver->CapturedFrames();
    EXPECT_TRUE(WaitFor([&] { return driver->CapturedFrames() > at + 2000; }));
    return driver->Disarm();
  }

  std::unique_ptr<TestAsioRegistration> asio_;
  std::unique_ptr<ScratchDir> dir_;
};

int64_t FirstAudible(const std::vector<double> &samples) {
  for (size_t i = 0; i < samples.size(); ++i) {
    if (samples[i] != 0.0) return int64_t(i / 2);
  }
  return -1;
}

// Aligns the capture on its first sounding frame and compares every sample, and the silence after.
void ExpectCapture(const std::vector<double> &got, const std::vector<double> &expected, double tolerance) {
  const int64_t e = FirstAudible(expected), g = FirstAudible(got);
  ASSERT_GE(e, 0);
  ASSERT_GE(g, 0) << "nothing came out";
  const int64_t shift = g - e;
  ASSERT_GE(shift, 0);
  const int64_t frames = int64_t(expected.size() / 2);
  ASSERT_GE(int64_t(got.size() / 2), shift + frames + 1000) << "capture too short";
  int64_t bad = 0, first = -1;
  for (int64_t i = 0; i < frames * 2; ++i) {
    if (std::fabs(got[size_t(shift * 2 + i)] - expected[size_t(i)]) > tolerance) {
      if (first < 0) first = i / 2;
      ++bad;
    }
  }
  EXPECT_EQ(bad, 0) << "first wrong frame " << first << " of " << frames << ": " << got[size_t(shift * 2 + first * 2)]
                    << " for " << expected[size_t(first * 2)];
  // Before the sound and after its end the library writes silence, not what the halves held.
  for (int64_t i = 0; i < shift * 2; ++i) ASSERT_EQ(got[size_t(i)], 0.0) << "before, frame " << i / 2;
  for (int64_t i = (shift + frames) * 2; i < (shift + frames + 1000) * 2; ++i) ASSERT_EQ(got[size_t(i)], 0.0) << "after, frame " << i / 2;
}

TEST_P(SoundAsioCapture, FullLevelStereoComesOutAsItsSamples) {
  const TestAsioLayout layout = TestAsioTypeLayout(GetParam().number);
  EXPECT_EQ(g_SoundSystem.MixFormat.Format.BitsPerSample, layout.bytes * 8);
  EXPECT_EQ(g_SoundSystem.MixFormat.IsFloat, layout.isFloat ? 1 : 0);
  EXPECT_EQ(g_SoundSystem.MixFormat.BigEndian, layout.bigEndian ? 1 : 0);
  EXPECT_EQ(g_SoundOutput.AsioBufferFrames, 256);
  EXPECT_NE(ReadLog().find(Utf8(u"フォーマットタイプ : ") + GetParam().name), std::string::npos);

  const int64_t frames = RATE / 4;
  WriteBytes(dir_->path() / "stereo.wav", MakeWav({2, RATE, 16}, MakePcm16(frames, 2)));
  const int handle = LoadSoundFromFileWide(dir_->wide("stereo.wav").c_str(), 1, -1);
  ASSERT_GE(handle, 0);
  const std::vector<double> got = PlayAndCapture(handle);
  std::vector<double> expected;
  for (int64_t f = 0; f < frames; ++f) {
    for (int c = 0; c < 2; ++c) expected.push_back(double(TestSample(f, c)) / 32768.0);
  }
  // Every type holds a 16-bit sample exactly.
  ExpectCapture(got, expected, 1e-9);
  EXPECT_GT(asio_->Driver()->ReadyCalls(), 0);
  DeleteAnyHandle(handle);
}

TEST_P(SoundAsioCapture, VolumeAndPanScaleAMonoSound) {
  const int64_t frames = RATE / 5;
  WriteBytes(dir_->path() / "mono.wav", MakeWav({1, RATE, 16}, MakePcm16(frames, 1)));
  const int handle = LoadSoundFromFileWide(dir_->wide("mono.wav").c_str(), 1, -1);
  ASSERT_GE(handle, 0);
  ASSERT_EQ(SetSoundHandleVolume(128, handle), 0);
  ASSERT_EQ(SetSoundHandlePan(600, handle), 0);
  const std::vector<double> got = PlayAndCapture(handle);
  // Volume 128 is -1496 hundredths of a decibel on both channels; pan 600 takes 600 more off the left.
  const double volume = std::pow(10.0, -1496.0 / 2000.0);
  const double left = volume * std::pow(10.0, -600.0 / 2000.0);
  std::vector<double> expected;
  for (int64_t f = 0; f < frames; ++f) {
    const double s = double(TestSample(f, 0)) / 32768.0;
    expected.push_back(s * left);
    expected.push_back(s * volume);
  }
  // Integer outputs round to a 16-bit step; float ones carry the gain's float error.
  ExpectCapture(got, expected, TestAsioTypeLayout(GetParam().number).isFloat ? 2e-5 : 1.01 / 32768.0);
  DeleteAnyHandle(handle);
}

INSTANTIATE_TEST_SUITE_P(Types, SoundAsioCapture,
                         testing::Values(AsioType{16, "ASIOSTInt16LSB"}, AsioType{17, "ASIOSTInt24LSB"}, AsioType{18, "ASIOSTInt32LSB"},
                                         AsioType{19, "ASIOSTFloat32LSB"}, AsioType{20, "ASIOSTFloat64LSB"},
                                         AsioType{24, "ASIOSTInt32LSB16"}, AsioType{27, "ASIOSTInt32LSB24"},
                                         AsioType{0, "ASIOSTInt16MSB"}, AsioType{3, "ASIOSTFloat32MSB"}, AsioType{11, "ASIOSTInt32MSB24"}),
                         [](const testing::TestParamInfo<AsioType> &info) { return std::string(info.param.name); });

// ---- Start-up, listing and failures --------------------------------------------------------------

class SoundAsioStart : public testing::Test {
 protected:
  void SetUp() override { StartLog(); }
  void TearDown() override {
    StopSound();
    g_SoundOutput.AsioSelected = 0;
    g_SoundOutput.AsioRequestSet = 0;
  }
};

TEST_F(SoundAsioStart, EachFailingDriverStepFallsThroughToTheNextOutput) {
  struct Case {
    const char *name;
    TestAsioSettings settings;
    const char16_t *text;
  };
  std::vector<Case> cases;
  auto add = [&](const char *name, const char16_t *text, auto change) {
    TestAsioSettings s;
    change(s);
    cases.push_back({name, s, text});
  };
  add("init", u"ASIOの初期化に失敗しました", [](TestAsioSettings &s) { s.failInit = true; });
  add("buffer size", u"ASIOの作成可能なバッファサイズの取得に失敗しました", [](TestAsioSettings &s) { s.failBufferSize = true; });
  add("no frames", u"ASIOの作成可能なバッファサイズの取得に失敗しました", [](TestAsioSettings &s) { s.preferred = 0; });
  add("channel info", u"ASIOのチャンネル情報の取得に失敗しました", [](TestAsioSettings &s) { s.failChannelInfo = true; });
  add("empty type", u"ASIOのチャンネル情報の取得に失敗しました", [](TestAsioSettings &s) { s.type = 5; });
  add("type beyond the table", u"ASIOのチャンネル情報の取得に失敗しました", [](TestAsioSettings &s) { s.type = 1000; });
  add("create buffers", u"ASIOのバッファー作成に失敗しました", [](TestAsioSettings &s) { s.failCreate = true; });
  add("start", u"ASIOのサウンドの再生の開始に失敗しました", [](TestAsioSettings &s) { s.failStart = true; });
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TestAsioRegistration asio(c.settings);
    const size_t mark = ReadLog().size();
    const int released = TestAsioDriver::Released().load();
    ASSERT_TRUE(StartSound(Output::Asio, 1));
    const std::string said = ReadLog().substr(mark);
    EXPECT_NE(said.find(Utf8(c.text)), std::string::npos) << said;
    // The driver was let go of, and DirectSound (what follows once WASAPI is skipped) plays instead.
    EXPECT_EQ(TestAsioDriver::Released().load(), released + 1);
    EXPECT_EQ(g_SoundOutput.AsioRequested, 0);
    EXPECT_NE(g_SoundOutput.DirectSound, nullptr);
    EXPECT_EQ(g_SoundSystem.SoftwareMixing, 0);
    EXPECT_EQ(SoundWin_ASIO_IsRunning(), 0);
    StopSound();
  }
}

TEST_F(SoundAsioStart, NoDriverListedFallsThrough) {
  const size_t mark = ReadLog().size();
  ASSERT_TRUE(StartSound(Output::Asio, 1));
  const std::string said = ReadLog().substr(mark);
  EXPECT_NE(said.find(Utf8(u"ASIOドライバがみつかりませんでした")), std::string::npos) << said;
  EXPECT_EQ(g_SoundOutput.AsioDriverCount, 0);
  EXPECT_NE(g_SoundOutput.DirectSound, nullptr);
}

TEST_F(SoundAsioStart, ListingNamesMissingDllsAndTheLimit) {
  const std::wstring program = TestProgramPath();
  const std::wstring base = L"Software\\ASIO\\";
  // Key names sort before the test driver's, in the order they are made.
  std::vector<std::wstring> keys;
  std::vector<std::wstring> ids;
  auto idText = [](int i) {
    wchar_t text[64];
    swprintf(text, 64, L"{6B1D3A50-0000-4000-8000-0000000000%02X}", i);
    return std::wstring(text);
  };
  // A: no description, listed under its key name. B: its DLL does not exist, left out.
  keys.push_back(base + L"A Nameless");
  ids.push_back(idText(1));
  RegisterTestAsioKey(keys.back(), ids.back().c_str(), program, nullptr);
  keys.push_back(base + L"B Missing");
  ids.push_back(idText(2));
  RegisterTestAsioKey(keys.back(), ids.back().c_str(), program + L".missing.dll", L"Missing Driver");
  {
    TestAsioRegistration asio;
    g_SoundOutput.AsioSelected = 1;  // the test driver, second in the list
    const size_t mark = ReadLog().size();
    ASSERT_TRUE(StartSound(Output::Asio, 1));
    const std::string said = ReadLog().substr(mark);
    ASSERT_EQ(g_SoundOutput.AsioDriverCount, 2) << said;
    EXPECT_EQ(std::wstring(g_SoundOutput.AsioNames[0]), L"A Nameless");
    EXPECT_EQ(std::wstring(g_SoundOutput.AsioNames[1]), L"Umbraquill Test ASIO");
    EXPECT_TRUE(IsEqualGUID(g_SoundOutput.AsioClassIds[1], TEST_ASIO_CLSID));
    EXPECT_NE(said.find(Utf8(u"ASIOドライバNo.1 のドライバDllの存在が確認できませんでした")), std::string::npos) << said;
    EXPECT_EQ(SoundWin_ASIO_IsRunning(), 1);
    EXPECT_NE(asio.Driver(), nullptr);
    StopSound();
  }
  // 34 keys: only the first 32 are listed; an index past the list is clamped to the last.
  for (int i = 3; i < 35; ++i) {
    wchar_t name[32];
    swprintf(name, 32, L"C%02d", i);
    keys.push_back(base + name);
    ids.push_back(idText(i));
    RegisterTestAsioKey(keys.back(), ids.back().c_str(), program, name);
  }
  g_SoundOutput.AsioSelected = 100;
  ASSERT_TRUE(StartSound(Output::Asio, 1));
  EXPECT_EQ(g_SoundOutput.AsioDriverCount, 32);
  EXPECT_EQ(std::wstring(g_SoundOutput.AsioNames[31]), L"C33");
  EXPECT_EQ(g_SoundOutput.AsioSelected, 31);
  // No class object answers for those ids: the load fails and DirectSound plays.
  EXPECT_NE(g_SoundOutput.DirectSound, nullptr);
  StopSound();
  for (size_t i = 0; i < keys.size(); ++i) UnregisterTestAsioKey(keys[i], ids[i].c_str());
}

TEST_F(SoundAsioStart, RequestedSizeIsClampedAndTheRateCallbackChangesTheFormat) {
  TestAsioSettings settings;
  settings.type = 19;
  settings.rateFixed = true;
  settings.rate = 48000.0;
  TestAsioRegistration asio(settings);
  g_SoundOutput.AsioRequestSet = 1;
  g_SoundOutput.AsioRequestedFrames = 100000;
  g_SoundOutput.AsioRequestedRate = 22050;
  const size_t mark = ReadLog().size();
  ASSERT_TRUE(StartSound(Output::Asio, 1));
  const std::string said = ReadLog().substr(mark);
  EXPECT_EQ(g_SoundOutput.AsioBufferFrames, 2048);  // the maximum
  // The driver keeps its rate: start-up goes on with the rate read back.
  EXPECT_NE(said.find(Utf8(u"ASIOのサンプルレートの設定に失敗しました")), std::string::npos);
  EXPECT_NE(said.find("48000.000"), std::string::npos) << said;
  EXPECT_EQ(g_SoundOutput.DeviceFormat.Format.Format.nSamplesPerSec, 48000u);
  EXPECT_EQ(g_SoundOutput.DeviceFormat.Format.Format.nAvgBytesPerSec, 48000u * 8);
  ASSERT_NE(asio.Driver(), nullptr);
  asio.Driver()->Callbacks().SampleRateDidChange(96000.7);
  EXPECT_EQ(g_SoundOutput.DeviceFormat.Format.Format.nSamplesPerSec, 96000u);
  EXPECT_EQ(g_SoundOutput.DeviceFormat.Format.Format.nAvgBytesPerSec, 96000u * 8);
  EXPECT_EQ(g_SoundSystem.MixFormat.Format.SamplesPerSec, 96000u);
  EXPECT_EQ(g_SoundSystem.MixFormat.Format.ExtraSize, 22);
  EXPECT_EQ(asio.Driver()->Callbacks().Message(1, 0, nullptr, nullptr), 0);
  EXPECT_EQ(asio.Driver()->Callbacks().BufferSwitchTimeInfo, nullptr);
  StopSound();
}

}  // namespace
