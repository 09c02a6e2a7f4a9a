// The platform decoders' calls waited for with a bound: a DirectShow graph or a Media Foundation
// reader that never answers (held in the tests' own stand-in of the system call, through the
// function table) is given up as a failed method and the next one tried, its leftovers are released
// once it returns, and the shut-down does not wait for it; a container whose own reader refused it as
// damaged is decoded by no later method (the MP3 graph takes only MPEG audio), and the loaders' log
// says which reader refused it; a seeded mutation run over damaged fixtures of every sound format
// loads through the whole method chain, each load under a watchdog, with nothing left, and sorts the
// loads by what they decoded.

#include "SoundTestSupport.h"
#include "QnMovie.h"
#include "QnSoundWinWorker.h"

#include "ChildProcess.h"
#include "DamagedFiles.h"

#include <memory>

namespace {

using namespace soundtest;

// ---- A system call that does not answer until the test lets it -----------------------------------

struct Hold {
  HANDLE release = nullptr;
  volatile LONG entered = 0;
  volatile DWORD thread = 0;  // the worker's thread that entered last
  // Once a hung call is entered, the calls after it get this bound (0: unchanged): the method tried
  // next works at the machine's own pace.
  uint32_t boundAfter = 0;
};
Hold g_hold;
// DirectShow's filter graph manager.
const CLSID kFilterGraph = {0xe436ebb3, 0x524f, 0x11ce, {0x9f, 0x53, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70}};
decltype(g_WinAPI.CoCreateInstance) g_realCoCreate = nullptr;
decltype(g_WinAPI.MFCreateSourceReaderFromByteStream) g_realByteStreamReader = nullptr;

HRESULT WINAPI HangingCoCreate(REFCLSID id, LPUNKNOWN outer, DWORD context, REFIID iid, LPVOID *object) {
  if (IsEqualCLSID(id, kFilterGraph)) {
    InterlockedIncrement(&g_hold.entered);
    if (g_hold.boundAfter != 0) SoundWinWorker_SetBound(g_hold.boundAfter);
    WaitForSingleObject(g_hold.release, INFINITE);
  }
  return g_realCoCreate(id, outer, context, iid, object);
}

HRESULT WINAPI HangingByteStreamReader(IMFByteStream *stream, IMFAttributes *attributes, IMFSourceReader **reader) {
  g_hold.thread = GetCurrentThreadId();
  InterlockedIncrement(&g_hold.entered);
  WaitForSingleObject(g_hold.release, INFINITE);
  return g_realByteStreamReader(stream, attributes, reader);
}

// Installs the hanging calls and a short bound; on leaving lets them return and waits (bounded) for
// the given-up workers to release what they hold.
class HungCalls {
 public:
  HungCalls(bool graph, bool reader, uint32_t boundAfter = 0) {
    g_hold.release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    g_hold.entered = 0;
    g_hold.boundAfter = boundAfter;
    g_realCoCreate = g_WinAPI.CoCreateInstance;
    g_realByteStreamReader = g_WinAPI.MFCreateSourceReaderFromByteStream;
    if (graph) g_WinAPI.CoCreateInstance = HangingCoCreate;
    if (reader) g_WinAPI.MFCreateSourceReaderFromByteStream = HangingByteStreamReader;
    bound_ = SoundWinWorker_SetBound(kBoundMs);
  }
  void Release() {
    if (g_hold.release != nullptr) SetEvent(g_hold.release);
  }
  bool Drained() {
    Release();
    return WaitFor([] { return SoundWinWorker_GetAbandoned() == 0; }, 30000);
  }
  ~HungCalls() {
    Drained();
    g_WinAPI.CoCreateInstance = g_realCoCreate;
    g_WinAPI.MFCreateSourceReaderFromByteStream = g_realByteStreamReader;
    SoundWinWorker_SetBound(bound_);
    CloseHandle(g_hold.release);
    g_hold.release = nullptr;
  }
  static constexpr uint32_t kBoundMs = 500;

 private:
  uint32_t bound_ = 0;
};

constexpr auto Millis = damagedfiles::MillisSince;

class SoundBoundedCalls : public testing::Test {
 protected:
  void SetUp() override {
    lanesOnly_ = LanesOnly();
    if (lanesOnly_) return;
    WinAPI_Setup();
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    StartLog();
    ASSERT_EQ(SoundConvert_Initialize(), 0);
    ASSERT_EQ(MovieWin_StartMediaFoundation(), 0);
    live_ = Memory_GetAllocCount();
    workerBlocks_ = SoundWinWorker_GetLiveBlocks();
  }
  void TearDown() override {
    if (lanesOnly_) return;
    EXPECT_EQ(SoundConvert_Terminate(), 0);
    CoUninitialize();
  }
  // Nothing of the given-up calls is left once they returned.
  void ExpectNothingLeft() {
    EXPECT_TRUE(WaitFor([&] { return SoundWinWorker_GetLiveBlocks() == workerBlocks_; }, 30000))
        << SoundWinWorker_GetLiveBlocks() - workerBlocks_ << " worker blocks left";
    EXPECT_EQ(Memory_GetAllocCount(), live_);
  }
  int live_ = 0, workerBlocks_ = 0;

 private:
  // The damaged-file run only starts its lanes' processes and reads their accounts: the media stacks
  // it would start here (seconds of Wine's start-up on a loaded machine) are the lanes' own.
  static bool LanesOnly() {
    const testing::TestInfo *test = testing::UnitTest::GetInstance()->current_test_info();
    return std::strcmp(test->test_suite_name(), "SoundBoundedCalls") == 0 &&
           std::strcmp(test->name(), "DamagedFilesOfEveryFormatLoadOrFailWithinTheBoundAndLeaveNothing") == 0;
  }
  bool lanesOnly_ = false;
};

constexpr int32_t NO_ACM = SOUND_CONVERT_DISABLE_ACM | SOUND_CONVERT_DISABLE_ACM_MP3;

TEST_F(SoundBoundedCalls, AGraphThatNeverAnswersIsGivenUpAndMediaFoundationDecodes) {
  const std::vector<uint8_t> mp3 = ReadBytes(CodecDir() / "tone.mp3");
  ASSERT_FALSE(mp3.empty());
  const size_t mark = ReadLog().size();
  {
    HungCalls hung(true, false, SOUND_WIN_WORKER_BOUND_MS);
    const auto start = std::chrono::steady_clock::now();
    {
      MemoryDecoder d(mp3, NO_ACM);
      const int64_t took = Millis(start);
      EXPECT_EQ(g_hold.entered, 1);
      ASSERT_EQ(d.setup, 0);
      EXPECT_EQ(d.decoder.Method, SOUND_CONVERT_METHOD_MF);
      // The graph's bound and Media Foundation's own work, far from for ever.
      EXPECT_LT(took, int64_t(HungCalls::kBoundMs) + 15000);
      EXPECT_GE(took, int64_t(HungCalls::kBoundMs));
      EXPECT_EQ(SoundWinWorker_GetAbandoned(), 1);
      std::vector<uint8_t> piece(4096);
      EXPECT_EQ(SoundConvert_Read(&d.decoder, piece.data(), int64_t(piece.size())), int64_t(piece.size()));
    }
    EXPECT_TRUE(hung.Drained());
  }
  ExpectNothingLeft();
  EXPECT_TRUE(Said(ReadLog().substr(mark), u"MP3変換用のグラフが応答しないため中断しました"));
}

TEST_F(SoundBoundedCalls, AReaderThatNeverAnswersFailsTheMethodAndReadsNothingLate) {
  const std::vector<uint8_t> wav = ReadBytes(CodecDir() / "src_speech.wav");
  ASSERT_FALSE(wav.empty());
  const size_t mark = ReadLog().size();
  {
    HungCalls hung(false, true);
    const auto start = std::chrono::steady_clock::now();
    {
      // The stream goes with the decoder: once the call returns it must read none of it.
      MemoryDecoder d(wav, ~SOUND_CONVERT_DISABLE_MF);
      EXPECT_EQ(d.setup, -1);
      EXPECT_LT(Millis(start), int64_t(HungCalls::kBoundMs) + 5000);
      EXPECT_EQ(SoundWinWorker_GetAbandoned(), 1);
    }
    EXPECT_TRUE(hung.Drained());
  }
  ExpectNothingLeft();
  EXPECT_TRUE(Said(ReadLog().substr(mark), u"Media Foundation did not answer in time"));
}

TEST_F(SoundBoundedCalls, TheShutDownDoesNotWaitForACallThatNeverAnswers) {
  const std::vector<uint8_t> mp3 = ReadBytes(CodecDir() / "speech.mp3");
  HungCalls hung(true, true);
  {
    MemoryDecoder d(mp3, NO_ACM);
    EXPECT_EQ(d.setup, -1);
  }
  EXPECT_EQ(SoundWinWorker_GetAbandoned(), 2);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(SoundConvert_Terminate(), 0);
  EXPECT_LT(Millis(start), int64_t(SOUND_WIN_WORKER_SHUTDOWN_WAIT_MS) + 3000);
  EXPECT_EQ(SoundWinWorker_GetAbandoned(), 2);  // still out: left to finish on their own
  EXPECT_EQ(SoundConvert_Initialize(), 0);
  EXPECT_TRUE(hung.Drained());
  ExpectNothingLeft();
}

// ---- A given-up worker is out until its thread has ended -----------------------------------------

// A thread's end held in its thread detach (the program's TLS callback, run as the libraries'
// detach is): the worker's thread after its release, still inside the process's teardown of it.
struct DetachHold {
  HANDLE release = nullptr;
  volatile DWORD thread = 0;
  volatile LONG entered = 0;
};
DetachHold g_detachHold;

void NTAPI HoldThreadDetach(PVOID, DWORD reason, PVOID) {
  if (reason != DLL_THREAD_DETACH || g_detachHold.thread == 0 || GetCurrentThreadId() != g_detachHold.thread) return;
  InterlockedExchange(&g_detachHold.entered, 1);
  WaitForSingleObject(g_detachHold.release, 30000);
}
extern "C" __attribute__((section(".CRT$XLY"), used)) const PIMAGE_TLS_CALLBACK g_holdThreadDetach = HoldThreadDetach;

TEST_F(SoundBoundedCalls, AGivenUpWorkerIsOutUntilItsThreadHasEnded) {
  const std::vector<uint8_t> wav = ReadBytes(CodecDir() / "src_speech.wav");
  ASSERT_FALSE(wav.empty());
  g_detachHold.release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  g_detachHold.entered = 0;
  {
    HungCalls hung(false, true);
    {
      MemoryDecoder d(wav, ~SOUND_CONVERT_DISABLE_MF);
      EXPECT_EQ(d.setup, -1);
    }
    ASSERT_EQ(g_hold.entered, 1);
    g_detachHold.thread = g_hold.thread;
    hung.Release();
    // The call returned, its release ran and the thread is on its way out, held in its detach.
    EXPECT_TRUE(WaitFor([] { return g_detachHold.entered != 0; }, 30000));
    // The job, its buffer and the worker's record are gone. The stream's source may not be yet: the
    // byte stream holds it, and Media Foundation's own threads may drop their last reference on the
    // stream after this thread's (it goes with them, checked below once the thread has ended).
    EXPECT_LE(SoundWinWorker_GetLiveBlocks() - workerBlocks_, 1);
    EXPECT_EQ(SoundWinWorker_GetAbandoned(), 1);
    EXPECT_EQ(SoundWinWorker_WaitAbandoned(100), 1);
    SetEvent(g_detachHold.release);
    EXPECT_TRUE(hung.Drained());
  }
  g_detachHold.thread = 0;
  CloseHandle(g_detachHold.release);
  g_detachHold.release = nullptr;
  ExpectNothingLeft();
}

// ---- A container its own reader refused as damaged goes no further ------------------------------

// A copy of a fixture with its header broken where its reader looks, the magic left whole.
struct BrokenHeader {
  const char *name;
  fs::path file;
  const char *anchor;  // the edit is made relative to the first occurrence of these bytes
  size_t anchorBytes;
  int offset;          // from the anchor
  std::vector<uint8_t> bytes;  // written there
  int method;          // the reader that recognises the container
  const char16_t *why;
};

std::vector<BrokenHeader> BrokenHeaders() {
  const auto u32 = [](uint32_t v) { return std::vector<uint8_t>{uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; };
  const fs::path wav = FixtureDir() / "tone_s16.wav", rf64 = FixtureDir() / "speech_rf64.wav";
  const fs::path vorbis = CodecDir() / "vorbis_tone.ogg", opus = CodecDir() / "opus_tone.opus";
  return {
      {"WAVE with no channels", wav, "fmt ", 4, 10, {0, 0}, SOUND_CONVERT_METHOD_WAV, u"describes no whole frames"},
      {"WAVE whose format chunk runs past the file", wav, "fmt ", 4, 4, u32(0xFFFFFFF0u), SOUND_CONVERT_METHOD_WAV,
       u"the \"fmt \" chunk"},
      {"WAVE whose data chunk lost its name", wav, "data", 4, 3, {'?'}, SOUND_CONVERT_METHOD_WAV, u"no \"data\" chunk"},
      {"WAVE whose block align splits a frame", wav, "fmt ", 4, 20, {3, 0}, SOUND_CONVERT_METHOD_WAV, u"describes no whole frames"},
      {"RF64 without its ds64 chunk", rf64, "ds64", 4, 3, {'?'}, SOUND_CONVERT_METHOD_WAV, u"no whole \"ds64\" chunk"},
      {"RF64 with a zero block align", rf64, "fmt ", 4, 20, {0, 0}, SOUND_CONVERT_METHOD_WAV, u"describes no whole frames"},
      {"Ogg Vorbis head of no channels", vorbis, "\x01vorbis", 7, 11, {0}, SOUND_CONVERT_METHOD_OGG, u"vorbisfile error"},
      {"Ogg Vorbis head of another version", vorbis, "\x01vorbis", 7, 7, {1}, SOUND_CONVERT_METHOD_OGG, u"vorbisfile error"},
      {"Opus head of version 255", opus, "OpusHead", 8, 8, {0xFF}, SOUND_CONVERT_METHOD_OPUS, u"opusfile error"},
      {"Opus head of no channels", opus, "OpusHead", 8, 9, {0}, SOUND_CONVERT_METHOD_OPUS, u"opusfile error"},
  };
}

std::vector<uint8_t> Broken(const BrokenHeader &c) {
  std::vector<uint8_t> bytes = ReadBytes(c.file);
  const auto at = std::search(bytes.begin(), bytes.end(), c.anchor, c.anchor + c.anchorBytes);
  if (at == bytes.end() || size_t(at - bytes.begin()) + size_t(c.offset) + c.bytes.size() > bytes.size()) return {};
  std::copy(c.bytes.begin(), c.bytes.end(), at + c.offset);
  return bytes;
}

TEST_F(SoundBoundedCalls, ContainersTheirReaderRefusedAsDamagedAreRefusedByEveryMethod) {
  ASSERT_TRUE(StartSound(Output::XAudio2, 1));
  for (const BrokenHeader &c : BrokenHeaders()) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> bytes = Broken(c);
    ASSERT_FALSE(bytes.empty());
    {
      // The whole chain: the reader that knows the container refuses it and nothing after it decodes.
      MemoryDecoder d(bytes);
      EXPECT_EQ(d.setup, -1);
      EXPECT_EQ(d.decoder.RefusedMethod, c.method);
      const std::u16string why(reinterpret_cast<const char16_t *>(d.decoder.RefusedWhy));
      EXPECT_NE(why.find(c.why), std::u16string::npos) << Utf8(why);
    }
    {
      // The MP3 method alone takes nothing that is not MPEG audio (the system's splitter finds frames
      // in any bytes).
      MemoryDecoder d(bytes, ~SOUND_CONVERT_DISABLE_DSMP3);
      EXPECT_EQ(d.setup, -1);
    }
    // Through the game's two ways in: no handle, and the log says which reader refused it.
    const size_t mark = ReadLog().size();
    LOAD_SOUND_PARAMS params;
    LoadSoundParams_Init(&params);
    const int soft = SoftSound_LoadWithParams(&params, nullptr, bytes.data(), int64_t(bytes.size()), 0);
    EXPECT_LT(soft, 0);
    if (soft >= 0) SoftSound_Delete(soft);
    params.DataType = SOUND_DATA_DECODED;
    const int sound = LoadSound_FromMemoryWithParams(&params, 1, -1, bytes.data(), int64_t(bytes.size()), 1, -1, 0, 0);
    EXPECT_LT(sound, 0);
    if (sound >= 0) DeleteAnyHandle(sound);
    const std::string said = ReadLog().substr(mark);
    const char16_t *names[] = {u"the WAV reader", u"the Ogg Vorbis reader", u"the Opus reader"};
    EXPECT_TRUE(Said(said, (std::u16string(names[c.method]) + u" refused the sound as damaged (").c_str())) << said;
    EXPECT_TRUE(Said(said, u"no later method is tried")) << said;
  }
  // Intact files decode as before and say nothing of the kind: the readers' own, an MP3 with and
  // without an ID3 tag, and compressed WAVE through the compression manager.
  for (const fs::path &path : {FixtureDir() / "tone_s16.wav", FixtureDir() / "speech_rf64.wav", CodecDir() / "vorbis_tone.ogg",
                               CodecDir() / "opus_tone.opus", CodecDir() / "tone.mp3", CodecDir() / "tone_id3v24.mp3",
                               CodecDir() / "ima_adpcm.wav"}) {
    SCOPED_TRACE(path.filename().string());
    const std::vector<uint8_t> bytes = ReadBytes(path);
    const size_t mark = ReadLog().size();
    LOAD_SOUND_PARAMS params;
    LoadSoundParams_Init(&params);
    const int soft = SoftSound_LoadWithParams(&params, nullptr, bytes.data(), int64_t(bytes.size()), 0);
    EXPECT_GE(soft, 0);
    SoftSound_Delete(soft);
    EXPECT_EQ(ReadLog().substr(mark).find("refused the sound"), std::string::npos);
  }
  StopSound();
  EXPECT_EQ(SoundConvert_Initialize(), 0);
}

// ---- A process whose calls were given up ends as any other -----------------------------------------

// A child case: the modules the decoders use started, and shut down in the library's order.
class ExitCase : public testing::Test {
 protected:
  void SetUp() override {
    StartLog();
    ASSERT_TRUE(StartSound(Output::XAudio2, 1));
    ASSERT_EQ(Movie_Initialize(), 0);
    ASSERT_EQ(MovieWin_StartMediaFoundation(), 0);
  }
  static void ShutDown() {
    EXPECT_EQ(Movie_Terminate(), 0);
    StopSound();
  }
};
using DISABLED_SoundExitAfterGivenUpCalls = ExitCase;
using DISABLED_SoundExitAfterReturnedCalls = ExitCase;
using DISABLED_SoundExitAfterAnsweredCalls = ExitCase;

// Run by CTest as an entry of its own (sound_exit_after_given_up_calls), which sees the process's exit
// as the host does. u-law WAVE blocks Wine's Media Foundation source reader for good, inside
// GStreamer: the decoder's call is given up and stays out, and Wine's process exit crashed ending the
// threads it left waiting there.
TEST_F(DISABLED_SoundExitAfterGivenUpCalls, LoadsShutsTheLibraryDownAndExits) {
  const uint32_t bound = SoundWinWorker_SetBound(1000);
  const std::vector<uint8_t> ulaw = ReadBytes(CodecDir() / "ulaw.wav");
  ASSERT_FALSE(ulaw.empty());
  LOAD_SOUND_PARAMS params;
  LoadSoundParams_Init(&params);
  params.DisableFlags = ~SOUND_CONVERT_DISABLE_MF;
  params.DataType = SOUND_DATA_DECODED;
  EXPECT_LT(LoadSound_FromMemoryWithParams(&params, 1, -1, ulaw.data(), int64_t(ulaw.size()), 1, -1, 0, 0), 0);
  ASSERT_EQ(SoundWinWorker_GetAbandoned(), 1) << "the reader answered: no call here was given up";
  SoundWinWorker_SetBound(bound);
  ShutDown();
  EXPECT_EQ(SoundWinWorker_GetAbandoned(), 1);
}

// Run by CTest as an entry of its own (sound_exit_after_returned_calls). Calls given up at once (a
// bound of a millisecond) return on their own a moment later, and their workers release what the
// calls made, leave COM and end while the library shuts down and the process exits: the shut-down
// waits for those threads, not only for the calls' answers, before it unloads what they run in.
TEST_F(DISABLED_SoundExitAfterReturnedCalls, GivesUpCallsThatReturnDuringTheShutDownAndExits) {
  const uint32_t bound = SoundWinWorker_SetBound(1);
  int givenUp = 0;
  for (const fs::path &path : {CodecDir() / "speech.mp3", CodecDir() / "vorbis_tone.ogg", CodecDir() / "src_speech.wav",
                               CodecDir() / "tone.mp3", CodecDir() / "src_tone.wav", CodecDir() / "opus_tone.opus"}) {
    MemoryDecoder d(ReadBytes(path), ~SOUND_CONVERT_DISABLE_MF);
    givenUp += d.setup != 0;
  }
  EXPECT_GT(givenUp, 0) << "every call answered within the bound: none was given up";
  SoundWinWorker_SetBound(bound);
  ShutDown();
}

// Run by CTest many times in a row, each run a process of its own (sound_exit_after_answered_calls):
// the platform decoders answer every call (a bound no answer here needs), the sounds they decoded
// play, and the process ends through the library's ordinary shut-down and Wine's own exit, with none
// of the media stacks' calls left out. Each run's exit is checked by the host.
TEST_F(DISABLED_SoundExitAfterAnsweredCalls, DecodesThroughThePlatformPlaysShutsDownAndExits) {
  struct Case {
    const char *file;
    int32_t only;
    int method;
  };
  const Case cases[] = {
      {"tone.mp3", ~SOUND_CONVERT_DISABLE_MF, SOUND_CONVERT_METHOD_MF},
      {"vorbis_tone.ogg", ~SOUND_CONVERT_DISABLE_MF, SOUND_CONVERT_METHOD_MF},
      {"src_speech.wav", ~SOUND_CONVERT_DISABLE_MF, SOUND_CONVERT_METHOD_MF},
      {"speech.mp3", ~SOUND_CONVERT_DISABLE_DSMP3, SOUND_CONVERT_METHOD_DSMP3},
      {"tone.mp3", ~SOUND_CONVERT_DISABLE_DSMP3, SOUND_CONVERT_METHOD_DSMP3},
  };
  // A process's first call into each stack loads its plug-ins, slow on a loaded machine: nothing here
  // may be given up.
  const uint32_t bound = SoundWinWorker_SetBound(120000);
  // A failed check still shuts the library down: the exit under test is the one after the shut-down.
  [&] {
    std::vector<int> handles;
    for (const Case &c : cases) {
      SCOPED_TRACE(c.file);
      const std::vector<uint8_t> bytes = ReadBytes(CodecDir() / c.file);
      ASSERT_FALSE(bytes.empty());
      // What the platform decoded is what plays: its PCM, as a WAVE file of its format.
      std::vector<uint8_t> wav;
      {
        MemoryDecoder d(bytes, c.only);
        ASSERT_EQ(d.setup, 0);
        EXPECT_EQ(d.decoder.Method, c.method);
        SOUND_WAVE_FORMAT format = {};
        SoundConvert_GetOutputFormat(&d.decoder, &format);
        const std::vector<uint8_t> pcm = ReadAll(&d.decoder, 5);
        ASSERT_FALSE(pcm.empty());
        wav = MakeWav({format.Channels, int(format.SamplesPerSec), format.BitsPerSample}, pcm);
      }
      LOAD_SOUND_PARAMS params;
      LoadSoundParams_Init(&params);
      params.DataType = SOUND_DATA_DECODED;
      const int handle = LoadSound_FromMemoryWithParams(&params, 1, -1, wav.data(), int64_t(wav.size()), 1, -1, 0, 0);
      ASSERT_GE(handle, 0);
      handles.push_back(handle);
    }
    for (int handle : handles) ASSERT_EQ(PlaySoundHandle(handle, 1, 1), 0);
    // Playing: every position has moved on.
    EXPECT_TRUE(WaitFor([&] {
      for (int handle : handles)
        if (GetSoundHandlePosition(handle) <= 0) return false;
      return true;
    }, 20000));
  }();
  EXPECT_EQ(SoundWinWorker_GetAbandoned(), 0);
  SoundWinWorker_SetBound(bound);
  ShutDown();
  EXPECT_EQ(SoundWinWorker_GetAbandoned(), 0);
}

// ---- A mutation run through the whole method chain ------------------------------------------------

// The seeds: every sound format the tests have, cut to a size that keeps a load quick.
std::vector<std::pair<std::string, std::vector<uint8_t>>> MutationSeeds() {
  std::vector<std::pair<std::string, std::vector<uint8_t>>> seeds;
  const auto add = [&](const fs::path &path, size_t keep) {
    std::vector<uint8_t> bytes = ReadBytes(path);
    if (bytes.empty()) return;
    bytes.resize(std::min(bytes.size(), keep));
    seeds.emplace_back(path.filename().string(), std::move(bytes));
  };
  for (const char *name : {"tone_s16.wav", "tone_f32.wav", "speech_u8.wav", "speech_rf64.wav", "tone_s24_ext.wav",
                           "odd_chunks.wav"})
    add(FixtureDir() / name, 6000);
  for (const char *name : {"vorbis_tone.ogg", "vorbis_speech.ogg", "opus_tone.opus", "opus_speech.opus", "tone.mp3",
                           "speech.mp3", "ima_adpcm.wav", "ms_adpcm.wav", "alaw.wav", "ulaw.wav", "gsm.wav"})
    add(CodecDir() / name, 9000);
  return seeds;
}

// Damaged loads through the whole chain, over every share together.
constexpr int kMutationLoads = 2000;
constexpr const char *kLaneLine = "[ sound mutation lane ] ";

// A lane's account, printed by the lane on one line and read back by the run. A decoded load is the
// start of its file's clean decode (a cut file), decoded by its own format's method with other
// samples (damage in the data), or decoded by a method after that one. A header-damaged copy is one
// whose own reader recognised its container and refused it as damaged: none of them may decode.
struct LaneCounts {
  int tried = 0, refused = 0, prefix = 0, own = 0, later = 0, headerDamaged = 0, headerDamagedDecoded = 0, out = 0;
  long long longest = 0;
  void Add(const LaneCounts &o) {
    tried += o.tried, refused += o.refused, prefix += o.prefix, own += o.own, later += o.later;
    headerDamaged += o.headerDamaged, headerDamagedDecoded += o.headerDamagedDecoded, out += o.out;
    longest = std::max(longest, o.longest);
  }
};

constexpr const char *kLaneFormat =
    "loads tried %d, refused %d, a prefix of the clean decode %d, other samples from their own method %d, decoded by a "
    "later method %d, header-damaged %d of which decoded %d, given up and still out %d, longest load %lld ms";

bool ParseLane(const std::string &output, LaneCounts *c) {
  const size_t at = output.rfind(kLaneLine);
  if (at == std::string::npos || output.find('\n', at) == std::string::npos) return false;
  return std::sscanf(output.c_str() + at + std::strlen(kLaneLine), kLaneFormat, &c->tried, &c->refused, &c->prefix, &c->own,
                     &c->later, &c->headerDamaged, &c->headerDamagedDecoded, &c->out, &c->longest) == 9;
}

// The PCM a load made: its format and bytes (a sound handle decoded whole, or a soft sound).
struct LoadedPcm {
  SOUND_WAVE_FORMAT format = {};
  std::vector<uint8_t> bytes;
};

LoadedPcm PcmOf(int handle, bool soft) {
  LoadedPcm pcm;
  const uint8_t *data = nullptr;
  size_t size = 0;
  if (soft) {
    const SOFTSOUND_HANDLE_DATA *r = SoftSound_GetPlain(handle);
    if (r == nullptr) return pcm;
    pcm.format = r->Format;
    data = r->Pcm, size = size_t(r->SampleCount) * r->Format.BlockAlign;
  } else {
    const SOUND_HANDLE_DATA *r = Record(handle);
    if (r == nullptr) return pcm;
    pcm.format = r->Format;
    data = r->Pcm, size = size_t(std::max(r->PcmSize, 0));
  }
  if (data != nullptr) pcm.bytes.assign(data, data + size);
  return pcm;
}

// The game's two ways in: a sound handle decoded whole, and a soft sound.
int LoadBoth(const std::vector<uint8_t> &bytes, bool soft) {
  LOAD_SOUND_PARAMS params;
  LoadSoundParams_Init(&params);
  if (soft) return SoftSound_LoadWithParams(&params, nullptr, bytes.data(), int64_t(bytes.size()), 0);
  params.DataType = SOUND_DATA_DECODED;
  return LoadSound_FromMemoryWithParams(&params, 1, -1, bytes.data(), int64_t(bytes.size()), 1, -1, 0, 0);
}

void DeleteLoad(int handle, bool soft) {
  if (soft) SoftSound_Delete(handle);
  else DeleteAnyHandle(handle);
}

constexpr int32_t PLATFORM_METHODS =
    SOUND_CONVERT_DISABLE_ACM | SOUND_CONVERT_DISABLE_ACM_MP3 | SOUND_CONVERT_DISABLE_DSMP3 | SOUND_CONVERT_DISABLE_MF;

// What the lanes know of a seed: the disable mask that leaves only the method that decodes its whole
// file, and its clean decode (of the cut seed, which may be nothing) through either way in.
struct SeedDecode {
  int32_t onlyOwn = -1;
  LoadedPcm clean[2];
};

SeedDecode DecodeSeed(const std::string &name, const std::vector<uint8_t> &seed) {
  SeedDecode d;
  const fs::path file = fs::exists(FixtureDir() / name) ? FixtureDir() / name : CodecDir() / name;
  const std::vector<uint8_t> whole = ReadBytes(file);
  for (int32_t bit = SOUND_CONVERT_DISABLE_WAV; bit <= SOUND_CONVERT_DISABLE_MF && d.onlyOwn == -1; bit <<= 1) {
    MemoryDecoder decoder(whole, ~bit);
    if (decoder.setup == 0) d.onlyOwn = ~bit;
  }
  for (int soft = 0; soft < 2; ++soft) {
    const int handle = LoadBoth(seed, soft != 0);
    if (handle < 0) continue;
    d.clean[soft] = PcmOf(handle, soft != 0);
    DeleteLoad(handle, soft != 0);
  }
  return d;
}

// A share's damaged files: each share damages them its own way, file after file from one seeded
// sequence; a lane that starts further on makes and drops the files before its own.
class DamagedSounds {
 public:
  explicit DamagedSounds(const damagedfiles::Share &share) : rng_(20261215u + uint32_t(share.index)) {}
  std::vector<uint8_t> Next(const std::vector<uint8_t> &seed) { return damagedfiles::Damage(seed, rng_, 64); }

 private:
  std::mt19937 rng_;
};

// The loads of a share.
int ShareLoads(const damagedfiles::Share &share) { return (kMutationLoads - share.index + share.count - 1) / share.count; }

// Loads i = from..to-1 of the share ("from/to" in UQ_SOUND_MUTATION_RANGE) in a process of its own,
// each under a watchdog, and checks what they leave.
class DISABLED_SoundMutationLane : public SoundBoundedCalls {};

TEST_F(DISABLED_SoundMutationLane, LoadsDamagedFiles) {
  int from = 0, to = 0;
  ASSERT_EQ(swscanf(childprocess::Variable(L"UQ_SOUND_MUTATION_RANGE").c_str(), L"%d/%d", &from, &to), 2) << "no range";
  ASSERT_LT(from, to);
  ASSERT_TRUE(StartSound(Output::XAudio2, 1));
  const auto seeds = MutationSeeds();
  ASSERT_GE(seeds.size(), 17u);
  std::vector<SeedDecode> decodes;
  for (const auto &seed : seeds) {
    decodes.push_back(DecodeSeed(seed.first, seed.second));
    ASSERT_NE(decodes.back().onlyOwn, -1) << seed.first;
  }
  const int live = Memory_GetAllocCount();
  const int workerBlocks = SoundWinWorker_GetLiveBlocks();
  DWORD handlesBefore = 0;
  GetProcessHandleCount(GetCurrentProcess(), &handlesBefore);
  // A load calls three platform methods at most, each call given up at the bound; the limit leaves
  // room for a machine so loaded that the calls that do answer are slow. It catches a hang, not a
  // slow load: the longest load is reported against the bound.
  const int64_t bound = SOUND_WIN_WORKER_BOUND_MS;
  damagedfiles::Watchdog watchdog(12 * bound);
  LaneCounts counts;
  std::string longestName;
  DamagedSounds damaged(damagedfiles::ShareFromEnvironment());
  for (int i = 0; i < from; ++i) damaged.Next(seeds[size_t(i) % seeds.size()].second);
  for (int i = from; i < to; ++i) {
    const size_t which = size_t(i) % seeds.size();
    const auto &seed = seeds[which];
    const std::vector<uint8_t> bytes = damaged.Next(seed.second);
    const bool soft = i % 2 != 0;
    watchdog.Start("a load of " + seed.first + " #" + std::to_string(i));
    const int handle = LoadBoth(bytes, soft);
    const int64_t took = watchdog.Stop();
    ++counts.tried;
    if (took > counts.longest) counts.longest = took, longestName = seed.first;
    // The readers alone say whether they recognised the container and found it damaged.
    bool headerDamaged = false;
    {
      MemoryDecoder readers(bytes, PLATFORM_METHODS);
      headerDamaged = readers.setup != 0 && readers.decoder.RefusedMethod >= 0;
    }
    counts.headerDamaged += headerDamaged;
    if (handle < 0) {
      ++counts.refused;
      continue;
    }
    if (headerDamaged) {
      ++counts.headerDamagedDecoded;
      std::printf("a header-damaged copy of %s (#%d) decoded\n", seed.first.c_str(), i);
    }
    const LoadedPcm got = PcmOf(handle, soft);
    const LoadedPcm &clean = decodes[which].clean[soft];
    DeleteLoad(handle, soft);
    if (std::memcmp(&got.format, &clean.format, sizeof(got.format)) == 0 && got.bytes.size() <= clean.bytes.size() &&
        std::equal(got.bytes.begin(), got.bytes.end(), clean.bytes.begin())) {
      ++counts.prefix;
      continue;
    }
    MemoryDecoder own(bytes, decodes[which].onlyOwn);
    if (own.setup == 0) ++counts.own;
    else ++counts.later;
  }
  // A call the platform never answers (Wine's media stacks hang on some damaged files) keeps what
  // its worker holds, and nothing else: the library's heap is back where it was, and once every
  // given-up call has returned, so are the workers' blocks.
  WaitFor([] { return SoundWinWorker_GetAbandoned() == 0; }, 10000);
  counts.out = SoundWinWorker_GetAbandoned();
  // Flushed at once: the run reads it while this process shuts down.
  std::printf("%s", kLaneLine);
  std::printf(kLaneFormat, counts.tried, counts.refused, counts.prefix, counts.own, counts.later, counts.headerDamaged,
              counts.headerDamagedDecoded, counts.out, counts.longest);
  std::printf(" (%s)\n", longestName.c_str());
  std::fflush(stdout);
  if (counts.out == 0) {
    EXPECT_TRUE(WaitFor([&] { return SoundWinWorker_GetLiveBlocks() == workerBlocks; }, 10000));
  }
  EXPECT_EQ(Memory_GetAllocCount(), live);
  EXPECT_EQ(Memory_CheckHeaps(), 0);
  decodes.clear();
  StopSound();
  // The workers' threads end a little after their last answer; the media stacks keep a few handles
  // of their own (threads, events of their pools), which do not grow with the loads.
  DWORD handlesAfter = 0;
  EXPECT_TRUE(WaitFor([&] {
    GetProcessHandleCount(GetCurrentProcess(), &handlesAfter);
    return handlesAfter <= handlesBefore + 64;
  }, 15000)) << handlesBefore << " handles before, " << handlesAfter << " after";
  EXPECT_EQ(SoundConvert_Initialize(), 0);
}

// A share's loads go in lanes side by side, each a process of its own: a load mostly waits (a call
// Wine's media stacks never answer is given up only at the bound), so lanes overlap their waits.
// Every lane is a client of the one sound server, which refuses more than 64 at once (and Wine's
// XAudio2 then crashes); with the movie shares' lanes beside these, four a share stays well under.
constexpr int kLanes = 4;

TEST_F(SoundBoundedCalls, DamagedFilesOfEveryFormatLoadOrFailWithinTheBoundAndLeaveNothing) {
  ASSERT_GE(MutationSeeds().size(), 17u);
  const damagedfiles::Share share = damagedfiles::ShareFromEnvironment();
  const int loads = ShareLoads(share);
  // Each load has its watchdog in its lane; the lane's own limit only ends a process that stopped.
  constexpr DWORD kLaneLimitMs = 900000, kExitLimitMs = 20000;
  std::vector<std::unique_ptr<childprocess::WatchedChild>> lanes;
  std::vector<int> firsts;
  for (int l = 0; l < kLanes; ++l) {
    const int from = loads * l / kLanes, to = loads * (l + 1) / kLanes;
    const std::string range = std::to_string(from) + "/" + std::to_string(to);
    lanes.push_back(std::make_unique<childprocess::WatchedChild>(
        "DISABLED_SoundMutationLane.*", childprocess::Folder("lane_" + std::to_string(from)),
        std::vector<std::pair<std::wstring, std::wstring>>{{L"UQ_SOUND_MUTATION_RANGE", std::wstring(range.begin(), range.end())}},
        kLaneLimitMs, kExitLimitMs));
    ASSERT_TRUE(lanes.back()->Started()) << "no process could be started for the lane from load " << from << ": "
                                         << lanes.back()->StartError();
    firsts.push_back(from);
  }
  LaneCounts total;
  int exitsCrashed = 0, exitsHung = 0;
  const auto begun = std::chrono::steady_clock::now();
  for (size_t l = 0; l < lanes.size(); ++l) {
    // The lane's own limits end it: its watchdog, its limit, its exit's bound.
    while (!lanes[l]->Ended()) Sleep(100);
    const childprocess::Result result = lanes[l]->Finish();
    const std::string &output = result.Output;
    LaneCounts lane;
    const bool passed = output.find("[  PASSED  ] 1 test.") != std::string::npos &&
                        output.find("[  FAILED  ]") == std::string::npos &&
                        output.find("[ watchdog ]") == std::string::npos;
    ASSERT_TRUE(passed && ParseLane(output, &lane)) << "the lane from load " << firsts[l] << " failed (exit code "
                                                    << result.ExitCode << "):\n" << output;
    // A process with calls still out ends as any other does.
    const bool crashed = result.ExitCode != 0 && !lanes[l]->ExitHung();
    EXPECT_FALSE(crashed) << "the lane from load " << firsts[l] << " ended with exit code " << result.ExitCode << ":\n" << output;
    EXPECT_FALSE(lanes[l]->ExitHung()) << "the lane from load " << firsts[l] << " did not end:\n" << output;
    EXPECT_EQ(lane.headerDamagedDecoded, 0) << output;
    exitsCrashed += crashed;
    exitsHung += lanes[l]->ExitHung();
    total.Add(lane);
  }
  std::printf("[ mutation run ] share %d/%d (%d loads): ", share.index, share.count, loads);
  std::printf(kLaneFormat, total.tried, total.refused, total.prefix, total.own, total.later, total.headerDamaged,
              total.headerDamagedDecoded, total.out, total.longest);
  std::printf(" (the platform bound is %lld ms), in %d processes (%d of whose exits crashed and %d hung), whole run %lld ms\n",
              (long long)SOUND_WIN_WORKER_BOUND_MS, int(lanes.size()), exitsCrashed, exitsHung, (long long)Millis(begun));
  EXPECT_EQ(total.tried, loads);
  EXPECT_GT(total.refused, 0);
  EXPECT_GT(total.prefix + total.own + total.later, 0);
  EXPECT_GT(total.headerDamaged, 0);
  EXPECT_EQ(total.headerDamagedDecoded, 0);
}

}  // namespace
