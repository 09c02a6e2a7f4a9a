// The output chain when XAudio2_8.dll is missing: a child process with it switched off in Wine
// starts XAudio2 2.7 through COM and plays through it; with the 2.7 engine switched off as well
// DirectSound starts, and the log says so in that order. Without the compression manager's DLL the
// decoders' start-up reports the failure, and the portable methods decode all the same.

#include "ChildProcess.h"
#include "SoundTestSupport.h"

namespace {

using namespace soundtest;

// The child: starts on XAudio2 as requested, reports which output came up and plays a short sound.
TEST(DISABLED_SoundFallbackChild, StartsAndPlays) {
  Log_TerminateFile();
  SetLogOutputEnabled(1);
  ASSERT_EQ(Log_InitializeFile(), 0);
  ASSERT_TRUE(StartSound(Output::XAudio2, 2));
  std::printf("xaudio2-version=%d directsound=%d\n", g_SoundOutput.XAudio2Version, g_SoundOutput.DirectSound != nullptr ? 1 : 0);
  ScratchDir dir("fallback");
  WriteBytes(dir.path() / "beep.wav", MakeWav({1, 44100, 16}, MakePcm16(44100 / 5, 1)));
  const int handle = LoadSoundFromFileWide(dir.wide("beep.wav").c_str(), 3, -1);
  ASSERT_GE(handle, 0);
  ASSERT_EQ(PlaySoundHandle(handle, 1, 1), 0);
  EXPECT_TRUE(WaitFor([&] { return GetSoundHandlePosition(handle) > 0; }));
  EXPECT_TRUE(WaitFor([&] { return IsSoundPlaying(handle) == 0; }));
  DeleteAnyHandle(handle);
  StopSound();
  Log_TerminateFile();
}

// The child without msacm32.dll: the decoders' start-up and shut-down answers, and a WAVE file decoded.
TEST(DISABLED_SoundWithoutAcmChild, StartsTheDecoders) {
  const int started = SoundConvert_Initialize();
  const int again = SoundConvert_Initialize();
  MemoryDecoder d(MakeWav({1, 22050, 16}, MakePcm16(2205, 1)), NO_GRAPH_METHODS);
  std::printf("initialize=%d again=%d wav=%d method=%d terminate=%d\n", started, again, d.setup, d.decoder.Method,
              SoundConvert_Terminate());
}

// Runs a child case as a copy of this program under its own name, for which Wine's per-program
// settings switch the named DLLs off (Wine takes its WINE variables from the host environment, not
// from the one a process hands its child).
std::string RunWithout(const std::string &name, const std::vector<std::wstring> &dlls, std::string *log,
                       const char *childCase = "DISABLED_SoundFallbackChild.StartsAndPlays") {
  const std::filesystem::path folder = childprocess::Folder(name);
  const std::wstring program = L"sound_without_" + std::wstring(name.begin(), name.end()) + L".exe";
  std::filesystem::copy_file(childprocess::ExecutablePath(), folder / program);
  const std::wstring key = L"Software\\Wine\\AppDefaults\\" + program + L"\\DllOverrides";
  HKEY overrides = nullptr;
  EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &overrides, nullptr), ERROR_SUCCESS);
  for (const std::wstring &dll : dlls) {
    static const wchar_t disabled[] = L"disabled";
    RegSetValueExW(overrides, dll.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE *>(disabled), sizeof(disabled));
  }
  RegCloseKey(overrides);
  childprocess::Child child(childCase, folder, {}, (folder / program).wstring());
  const childprocess::Result result = child.Wait();
  EXPECT_FALSE(result.TimedOut);
  EXPECT_EQ(result.ExitCode, 0u) << result.Output;
  *log = testlog::ReadLog(folder);
  return result.Output;
}

TEST(SoundFallback, WithoutXAudio28TheEngineComesThroughCom) {
  std::string log;
  const std::string output = RunWithout("xaudio27", {L"xaudio2_8"}, &log);
  EXPECT_NE(output.find("xaudio2-version=7 directsound=0"), std::string::npos) << output;
  EXPECT_NE(log.find("\xE6\x88\x90\xE5\x8A\x9F Ver2.7"), std::string::npos) << log;  // 成功 Ver2.7
  EXPECT_EQ(log.find("XAudio2_8.dll"), std::string::npos) << log;
}

TEST(SoundFallback, WithoutAnyXAudio2DirectSoundStarts) {
  std::string log;
  const std::string output = RunWithout("directsound", {L"xaudio2_8", L"xaudio2_7"}, &log);
  EXPECT_NE(output.find("xaudio2-version=0 directsound=1"), std::string::npos) << output;
  // XAudio2インターフェースの取得に失敗しました, then DirectSound の初期化を行います.
  const size_t failed = log.find("XAudio2\xE3\x82\xA4\xE3\x83\xB3\xE3\x82\xBF\xE3\x83\xBC\xE3\x83\x95\xE3\x82\xA7\xE3\x83\xBC\xE3\x82\xB9"
                                 "\xE3\x81\xAE\xE5\x8F\x96\xE5\xBE\x97\xE3\x81\xAB\xE5\xA4\xB1\xE6\x95\x97");
  const size_t directSound = log.find("DirectSound \xE3\x81\xAE\xE5\x88\x9D\xE6\x9C\x9F\xE5\x8C\x96\xE3\x82\x92");
  ASSERT_NE(failed, std::string::npos) << log;
  ASSERT_NE(directSound, std::string::npos) << log;
  EXPECT_LT(failed, directSound);
}

// Without the compression manager the decoders' start-up fails (and so its shut-down, of a module
// never started); WAVE still decodes through its own reader.
TEST(SoundFallback, WithoutTheCompressionManagerTheDecodersStartUpFails) {
  std::string log;
  const std::string output = RunWithout("acm", {L"msacm32"}, &log, "DISABLED_SoundWithoutAcmChild.StartsTheDecoders");
  EXPECT_NE(output.find("initialize=-1 again=-1 wav=0 method=0 terminate=-1"), std::string::npos) << output;
}

// A failed engine start is followed by its result on a narrow line, which reads in its own characters.
TEST(SoundFallback, AFailedStartsResultReadsInItsCharacters) {
  StartLog();
  const size_t mark = ReadLog().size();
  SoundWin_LogErrorCode(HRESULT(0x88960001));
  EXPECT_TRUE(Said(ReadLog().substr(mark), u"エラーコード 88960001\r\n")) << ReadLog().substr(mark);
}

}  // namespace
