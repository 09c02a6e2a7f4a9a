// The platform decoders' calls waited for with a bound: a DirectShow graph or a Media Foundation
// reader that never answers (held in the tests' own stand-in of the system call, through the
// function table) is given up as a failed method and the next one tried, its leftovers are released
// once it returns, and the shut-down does not wait for it; the loaders' log says which method refused
// a damaged container and which decoded it; a seeded mutation run over damaged fixtures of every
// sound format loads through the whole method chain, each load under a watchdog, with nothing left.

#include "SoundTestSupport.h"
#include "QnMovie.h"
#include "QnSoundWinWorker.h"

#include "ChildProcess.h"
#include "DamagedFiles.h"

#include <memory>

namespace {

using namespace soundtest;

fs::path CodecDir() { return FixtureDir().parent_path() / "codec_fixtures"; }

// ---- A system call that does not answer until the test lets it -----------------------------------

struct Hold {
  HANDLE release = nullptr;
  volatile LONG entered = 0;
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
    WinAPI_Setup();
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    StartLog();
    ASSERT_EQ(SoundConvert_Initialize(), 0);
    ASSERT_EQ(MovieWin_StartMediaFoundation(), 0);
    live_ = Memory_GetAllocCount();
    workerBlocks_ = SoundWinWorker_GetLiveBlocks();
  }
  void TearDown() override {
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

// ---- The log says which method refused a damaged container ---------------------------------------

TEST_F(SoundBoundedCalls, TheLoadLogSaysWhichMethodRefusedAndWhichDecoded) {
  ASSERT_TRUE(StartSound(Output::XAudio2, 1));
  // A WAVE header whose data chunk is gone (the compression manager and Media Foundation may still
  // read it); an Ogg page with a Vorbis head and nothing after it; an Opus head likewise.
  std::vector<uint8_t> wav = MakeWav(WavSpec{}, MakePcm16(2000, 1));
  std::memcpy(wav.data() + 36, "dat?", 4);
  std::vector<uint8_t> vorbis = ReadBytes(CodecDir() / "vorbis_tone.ogg");
  std::vector<uint8_t> opus = ReadBytes(CodecDir() / "opus_tone.opus");
  ASSERT_GT(vorbis.size(), 200u);
  ASSERT_GT(opus.size(), 200u);
  vorbis.resize(60);
  opus.resize(60);
  struct Case {
    const char *name;
    const std::vector<uint8_t> *bytes;
    const char16_t *refusal;
  };
  const Case cases[] = {
      {"WAVE without data", &wav, u"the WAV reader refused the sound as damaged (no \"data\" chunk)"},
      {"Vorbis head only", &vorbis, u"the Ogg Vorbis reader refused the sound as damaged (vorbisfile error"},
      {"Opus head only", &opus, u"the Opus reader refused the sound as damaged (opusfile error"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const size_t mark = ReadLog().size();
    LOAD_SOUND_PARAMS params;
    LoadSoundParams_Init(&params);
    const int soft = SoftSound_LoadWithParams(&params, nullptr, c.bytes->data(), int64_t(c.bytes->size()), 0);
    const std::string said = ReadLog().substr(mark);
    EXPECT_TRUE(Said(said, c.refusal)) << said;
    if (soft >= 0) {
      // A later method's success is said too.
      EXPECT_TRUE(said.find("decoded it") != std::string::npos) << said;
      SoftSound_Delete(soft);
    } else {
      EXPECT_TRUE(said.find("no later method decoded it") != std::string::npos) << said;
    }
  }
  // An intact file says nothing of the kind.
  const size_t mark = ReadLog().size();
  LOAD_SOUND_PARAMS params;
  LoadSoundParams_Init(&params);
  const std::vector<uint8_t> good = MakeWav(WavSpec{}, MakePcm16(2000, 1));
  const int soft = SoftSound_LoadWithParams(&params, nullptr, good.data(), int64_t(good.size()), 0);
  EXPECT_GE(soft, 0);
  SoftSound_Delete(soft);
  EXPECT_EQ(ReadLog().substr(mark).find("refused the sound"), std::string::npos);
  StopSound();
  EXPECT_EQ(SoundConvert_Initialize(), 0);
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

// A lane's account, printed by the lane on one line and read back by the run.
struct LaneCounts {
  int tried = 0, refused = 0, decoded = 0, out = 0;
  long long longest = 0;
};

bool ParseLane(const std::string &output, LaneCounts *c) {
  const size_t at = output.rfind(kLaneLine);
  if (at == std::string::npos || output.find('\n', at) == std::string::npos) return false;
  return std::sscanf(output.c_str() + at + std::strlen(kLaneLine),
                     "loads tried %d, refused %d, decoded %d, given up and still out %d, longest load %lld ms",
                     &c->tried, &c->refused, &c->decoded, &c->out, &c->longest) == 5;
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
    const auto &seed = seeds[size_t(i) % seeds.size()];
    const std::vector<uint8_t> bytes = damaged.Next(seed.second);
    LOAD_SOUND_PARAMS params;
    LoadSoundParams_Init(&params);
    watchdog.Start("a load of " + seed.first + " #" + std::to_string(i));
    int handle;
    // The game's two ways in: a sound handle decoded whole, and a soft sound.
    if (i % 2 == 0) {
      params.DataType = SOUND_DATA_DECODED;
      handle = LoadSound_FromMemoryWithParams(&params, 1, -1, bytes.data(), int64_t(bytes.size()), 1, -1, 0, 0);
    } else {
      handle = SoftSound_LoadWithParams(&params, nullptr, bytes.data(), int64_t(bytes.size()), 0);
    }
    const int64_t took = watchdog.Stop();
    ++counts.tried;
    if (took > counts.longest) counts.longest = took, longestName = seed.first;
    if (handle < 0) {
      ++counts.refused;
      continue;
    }
    ++counts.decoded;
    if (i % 2 == 0) DeleteAnyHandle(handle);
    else SoftSound_Delete(handle);
  }
  // A call the platform never answers (Wine's media stacks hang on some damaged files) keeps what
  // its worker holds, and nothing else: the library's heap is back where it was, and once every
  // given-up call has returned, so are the workers' blocks.
  WaitFor([] { return SoundWinWorker_GetAbandoned() == 0; }, 10000);
  counts.out = SoundWinWorker_GetAbandoned();
  // Flushed at once: the run reads it while this process shuts down.
  std::printf("%sloads tried %d, refused %d, decoded %d, given up and still out %d, longest load %lld ms (%s)\n",
              kLaneLine, counts.tried, counts.refused, counts.decoded, counts.out, counts.longest, longestName.c_str());
  std::fflush(stdout);
  if (counts.out == 0) {
    EXPECT_TRUE(WaitFor([&] { return SoundWinWorker_GetLiveBlocks() == workerBlocks; }, 10000));
  }
  EXPECT_EQ(Memory_GetAllocCount(), live);
  EXPECT_EQ(Memory_CheckHeaps(), 0);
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
    ASSERT_TRUE(lanes.back()->Started()) << "no process could be started for the lane from load " << from;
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
    // The process's end after its test passed is Wine's: it may crash or wait in the GStreamer
    // threads of a call that was given up, and only then.
    const bool crashed = result.ExitCode != 0 && !lanes[l]->ExitHung();
    if (crashed || lanes[l]->ExitHung()) {
      EXPECT_GT(lane.out, 0) << "the lane from load " << firsts[l] << " ended badly with no call still out (exit "
                             << "code " << result.ExitCode << "):\n" << output;
    }
    exitsCrashed += crashed;
    exitsHung += lanes[l]->ExitHung();
    total.tried += lane.tried;
    total.refused += lane.refused;
    total.decoded += lane.decoded;
    total.out += lane.out;
    total.longest = std::max(total.longest, lane.longest);
  }
  std::printf("[ mutation run ] share %d/%d (%d loads): loads tried %d, refused %d, decoded %d, longest load "
              "%lld ms (the platform bound is %lld ms), calls given up and still out %d, in %d processes (%d of whose "
              "exits crashed and %d hung after their test passed), whole run %lld ms\n",
              share.index, share.count, loads, total.tried, total.refused, total.decoded, total.longest,
              (long long)SOUND_WIN_WORKER_BOUND_MS, total.out, int(lanes.size()), exitsCrashed, exitsHung,
              (long long)Millis(begun));
  EXPECT_EQ(total.tried, loads);
  EXPECT_GT(total.refused, 0);
  EXPECT_GT(total.decoded, 0);
}

}  // namespace
