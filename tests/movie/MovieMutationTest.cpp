// Damaged movies of every kind the tests have (Theora, AVI, MP4), cut and flipped, opened through the
// whole chain (Theora, Media Foundation, DirectShow) from files, each open and what follows it (the
// first frame's update, the close) under a watchdog: every open returns within the bounds and leaves
// nothing behind. An open Wine's players never answer leaves Media Foundation
// unable to open anything more in its process, so the run goes in parts, each a fresh process that
// stops after an open that was given up, checks what it leaves and shuts the library down; the next
// part goes on from the next movie. Every movie is made from its index alone.

#include <gtest/gtest.h>

#include "MovieTestSupport.h"
#include "QnHandle.h"
#include "QnLog.h"
#include "QnMemory.h"
#include "QnMovie.h"
#include "QnSoundWinWorker.h"
#include "QnWinAPI.h"

#include <chrono>
#include <deque>
#include <memory>
#include <cstdio>
#include <random>

#include "ChildProcess.h"
#include "DamagedFiles.h"
#include "ScratchDir.h"
#include "WaitFor.h"

using namespace movietest;
using testwait::WaitFor;

namespace {

// Damaged opens over every share together.
constexpr int kMutationOpens = 2000;
// An open tries Theora, then each player within its bound; the limit leaves room for a loaded
// machine's slow answers. It catches a hang, not a slow open.
constexpr int64_t kOpenLimitMs = 3 * int64_t(SOUND_WIN_WORKER_BOUND_MS) + 20000;
constexpr uint32_t kWarmUpBoundMs = 60000;
constexpr const char *kPartLine = "[ movie mutation part ] ";

struct Seed {
  std::string name;
  Bytes bytes;
};

std::vector<Seed> MutationSeeds() {
  std::vector<Seed> seeds;
  for (const char *name : {"small.ogv", "clip.avi", "clip.mp4"}) {
    Bytes bytes = ReadBytes(FixtureDir() / name);
    if (bytes.empty()) continue;
    bytes.resize(std::min<size_t>(bytes.size(), 24000));
    seeds.push_back({name, std::move(bytes)});
  }
  return seeds;
}

// Damaged movie i of the run, from its index alone: any process can go on from any index.
Bytes DamagedMovie(const Seed &seed, int i) {
  std::seed_seq sequence{20261216u, uint32_t(i)};
  std::mt19937 rng(sequence);
  return damagedfiles::Damage(seed.bytes, rng, 256);
}

// A part's account, printed by the part on one line and read back by the run.
struct PartCounts {
  int next = 0, tried = 0, refused = 0, opened = 0, givenUp = 0;
  long long longest = 0;
};

std::string FormatPart(const PartCounts &c) {
  char line[200];
  std::snprintf(line, sizeof(line), "next %d, tried %d, refused %d, opened %d, given up %d, longest open %lld ms",
                c.next, c.tried, c.refused, c.opened, c.givenUp, c.longest);
  return line;
}

bool ParsePart(const std::string &output, PartCounts *c) {
  const size_t at = output.rfind(kPartLine);
  // A line still being written does not count.
  if (at == std::string::npos || output.find('\n', at) == std::string::npos) return false;
  return std::sscanf(output.c_str() + at + std::strlen(kPartLine),
                     "next %d, tried %d, refused %d, opened %d, given up %d, longest open %lld ms", &c->next, &c->tried,
                     &c->refused, &c->opened, &c->givenUp, &c->longest) == 6;
}

HRESULT WINAPI RefusedReader(LPCWSTR, IMFAttributes *, IMFSourceReader **reader) {
  *reader = nullptr;
  return E_FAIL;
}

// ---- One part, in a process of its own ------------------------------------------------------------

class DISABLED_MovieMutationPart : public testing::Test {
 protected:
  void SetUp() override {
    SetLogOutputEnabled(1);
    Log_InitializeFile();
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    ASSERT_EQ(Movie_Initialize(), 0);
    Movie_InitOpenParam(&options_);
  }
  void TearDown() override {
    // The shut-down does not wait for a player that never answered beyond its own bound.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Movie_Terminate(), 0);
    EXPECT_LT(damagedfiles::MillisSince(start), int64_t(SOUND_WIN_WORKER_SHUTDOWN_WAIT_MS) + 5000);
    CoUninitialize();
  }
  MOVIE_OPEN_OPTIONS options_{};
};

// Opens movies from..to-1 ("from/to" in UQ_MOVIE_MUTATION_RANGE) and stops after the first open that
// was given up.
TEST_F(DISABLED_MovieMutationPart, OpensDamagedMoviesUntilOneIsGivenUp) {
  const std::wstring range = childprocess::Variable(L"UQ_MOVIE_MUTATION_RANGE");
  int from = 0, to = 0;
  ASSERT_EQ(swscanf(range.c_str(), L"%d/%d", &from, &to), 2) << "no range";
  ASSERT_LT(from, to);
  const std::vector<Seed> seeds = MutationSeeds();
  ASSERT_EQ(seeds.size(), 3u);
  testscratch::ScratchDir dir("damaged_movies");
  // A process's first open in each player loads its plug-ins, which on a loaded machine takes longer
  // than the bound: intact movies go first, uncounted, with a bound that waits for them, through
  // Media Foundation and then (its reader refused) through DirectShow.
  const uint32_t bound = SoundWinWorker_SetBound(kWarmUpBoundMs);
  const auto realReader = g_WinAPI.MFCreateSourceReaderFromURL;
  for (const char *name : {"clip.mp4", "clip.avi"}) {
    const int warm = Movie_Open(-1, &options_, (FixtureDir() / name).wstring().c_str(), nullptr, 0, nullptr, nullptr,
                                0, 0, 0);
    if (warm >= 0) {
      EXPECT_EQ(DeleteAnyHandle(warm), 0);
    }
    g_WinAPI.MFCreateSourceReaderFromURL = RefusedReader;
  }
  g_WinAPI.MFCreateSourceReaderFromURL = realReader;
  SoundWinWorker_SetBound(bound);
  const int live = Memory_GetAllocCount(), blocks = SoundWinWorker_GetLiveBlocks();
  DWORD handlesBefore = 0;
  GetProcessHandleCount(GetCurrentProcess(), &handlesBefore);
  damagedfiles::Watchdog watchdog(kOpenLimitMs);
  PartCounts counts;
  std::string longestName;
  int i = from;
  while (i < to) {
    const Seed &seed = seeds[size_t(i) % seeds.size()];
    // The extension picks DirectShow's source: the seed's own.
    const std::string name = "m" + std::to_string(i) + fs::path(seed.name).extension().string();
    WriteBytes(dir.path() / name, DamagedMovie(seed, i));
    const size_t mark = ReadLog().size();
    // Said before the open: a process that dies in a player names the movie it was opening.
    std::printf("[ open ] %s\n", name.c_str());
    watchdog.Start("an open of " + name + " (from " + seed.name + ")");
    const auto start = std::chrono::steady_clock::now();
    const int handle = Movie_Open(-1, &options_, dir.wide(name).c_str(), nullptr, 0, nullptr, nullptr, 0, 0, 0);
    const int64_t took = damagedfiles::MillisSince(start);
    if (handle >= 0) {
      // Its first frame, and the close.
      Movie_UpdateFrame(handle, 0);
      EXPECT_EQ(DeleteAnyHandle(handle), 0);
    }
    watchdog.Stop();
    ++counts.tried;
    ++i;
    if (took > counts.longest) counts.longest = took, longestName = name;
    (handle < 0 ? counts.refused : counts.opened) += 1;
    if (LogSince(mark).find("did not answer in time") != std::string::npos) {
      ++counts.givenUp;
      break;
    }
  }
  counts.next = i;
  // Flushed at once: the run goes on from the next movie while this process does its checks below.
  std::printf("%s%s (%s)\n", kPartLine, FormatPart(counts).c_str(), longestName.c_str());
  std::fflush(stdout);
  // A given-up open's worker keeps its job and nothing else until the player returns, which Wine's
  // may never do: the job and the worker, and a graph's renderer buffers (at most four). A worker
  // still counts as out after its call returned and it released them, until its thread has left COM
  // and ended (on a loaded machine, seconds later): the count is read with the blocks, not before.
  WaitFor([] { return SoundWinWorker_GetAbandoned() == 0; }, 3000);
  const int out = SoundWinWorker_GetAbandoned();
  const auto held = [&] { return SoundWinWorker_GetLiveBlocks() - blocks; };
  int stillOut = out;
  EXPECT_TRUE(WaitFor([&] {
    stillOut = SoundWinWorker_GetAbandoned();
    const int now = held();
    return stillOut == 0 ? now == 0 : now >= 0 && now <= 6 * stillOut;
  }, 5000)) << held() << " worker blocks for " << stillOut << " calls still out";
  EXPECT_EQ(Memory_GetAllocCount(), live);
  EXPECT_EQ(Memory_CheckHeaps(), 0);
  EXPECT_EQ(HandleManagerTable[HANDLE_TYPE_MOVIE].Num, 0);
  // The players keep a few handles of their own (threads, events of their pools), and a given-up
  // open those of its graph; none grow with the opens.
  DWORD handlesAfter = 0;
  EXPECT_TRUE(WaitFor([&] {
    GetProcessHandleCount(GetCurrentProcess(), &handlesAfter);
    return handlesAfter <= handlesBefore + 64 + 64 * DWORD(out);
  }, 10000)) << handlesBefore << " handles before, " << handlesAfter << " after";
}

// ---- The run: parts in fresh processes over this share -------------------------------------------

// The last lines of a part's output: the open it was in and what went wrong.
std::string Tail(const std::string &output) {
  size_t at = output.size();
  for (int lines = 0; lines < 40 && at > 0; ++lines) at = output.rfind('\n', at - 1);
  return at == std::string::npos ? output : output.substr(at + 1);
}

// One part's process, watched: once its test is done, its exit gets a short bound of its own (Wine's
// exit may wait in the GStreamer threads of an open that was given up).
class PartProcess {
 public:
  PartProcess(int from, int to)
      : from_(from),
        child_("DISABLED_MovieMutationPart.*", childprocess::Folder("part_" + std::to_string(from)),
               {{L"UQ_MOVIE_MUTATION_RANGE", Range(from, to)}}, kPartLimitMs, kExitLimitMs) {}
  bool Started() const { return child_.Started(); }
  const std::string &StartError() const { return child_.StartError(); }
  int From() const { return from_; }
  bool ExitHung() const { return child_.ExitHung(); }
  // True once the part has printed its account (its opens are done, its checks and shut-down
  // follow), with the movie it stopped before.
  bool Reported(int *next) {
    if (!reported_) {
      PartCounts counts;
      reported_ = ParsePart(child_.Output(), &counts);
      next_ = counts.next;
    }
    *next = next_;
    return reported_;
  }
  // True once the process has ended, or is to be ended.
  bool Ended() { return child_.Ended(); }
  // Its exit code and output (a process still running is ended).
  childprocess::Result Finish() { return child_.Finish(); }

 private:
  static constexpr DWORD kPartLimitMs = 600000, kExitLimitMs = 20000;
  static std::wstring Range(int from, int to) {
    const std::string text = std::to_string(from) + "/" + std::to_string(to);
    return std::wstring(text.begin(), text.end());
  }
  int from_;
  childprocess::WatchedChild child_;
  bool reported_ = false;
  int next_ = 0;
};

// A share's movies go in lanes side by side, each a row of parts: the parts mostly wait (on Wine's
// start, on the players' bound), so lanes overlap their waits. A lane goes on as soon as its part has
// printed its account: the part's own checks and shut-down (which wait for the given-up open) overlap
// the next part's start. The movies still to open wait as ranges; the opens Wine's players never
// answer come in bursts, so a range left after one is split in two while a lane stands idle, and no
// lane is left with a long row of them at the end. Four lanes a share, as the damaged-sound shares:
// every part is a client of the one sound server, which refuses more than 64 at once.
constexpr int kLanes = 4;
// A range shorter than this is not split.
constexpr int kSplitLeast = 8;

// A process that cannot be started (a machine short of memory for a moment) is tried again a few times.
constexpr int kStartTries = 5;

struct Movies {
  int from = 0, to = 0;
};

struct Lane {
  int failedStarts = 0;
  Movies range;
  std::unique_ptr<PartProcess> part;
};

TEST(MovieMutation, DamagedMoviesOpenOrFailWithinTheBoundAndLeaveNothing) {
  ASSERT_EQ(MutationSeeds().size(), 3u);
  const damagedfiles::Share share = damagedfiles::ShareFromEnvironment();
  const int begin = share.Begin(kMutationOpens), end = share.End(kMutationOpens);
  std::vector<Lane> lanes(kLanes);
  std::deque<Movies> waiting;
  for (int l = 0; l < kLanes; ++l) {
    const Movies range{begin + (end - begin) * l / kLanes, begin + (end - begin) * (l + 1) / kLanes};
    if (range.from < range.to) waiting.push_back(range);
  }
  // The rest of a range after a part stopped: split in two while lanes would otherwise stand idle.
  const auto wait = [&](Movies rest) {
    if (rest.from >= rest.to) return;
    size_t idle = 0;
    for (const Lane &lane : lanes) idle += lane.part == nullptr;
    if (idle > waiting.size() + 1 && rest.to - rest.from >= kSplitLeast) {
      const int middle = rest.from + (rest.to - rest.from) / 2;
      waiting.push_back({rest.from, middle});
      waiting.push_back({middle, rest.to});
    } else {
      waiting.push_back(rest);
    }
  };
  PartCounts total;
  std::string longestPart;
  int parts = 0, exitsCrashed = 0, exitsHung = 0;
  // A part that has ended: its verdict, and its account added to the run's. False when it failed.
  const auto finish = [&](PartProcess &process, PartCounts *part) {
    const childprocess::Result result = process.Finish();
    const bool exitHung = process.ExitHung();
    const int from = process.From();
    const std::string &output = result.Output;
    const bool passed = output.find("[  PASSED  ] 1 test.") != std::string::npos &&
                        output.find("[  FAILED  ]") == std::string::npos &&
                        output.find("[ watchdog ]") == std::string::npos;
    if (!passed || !ParsePart(output, part)) {
      ADD_FAILURE() << "the part from movie " << from << " failed (exit code " << result.ExitCode
                    << "), its output's end:\n" << Tail(output);
      return false;
    }
    if (part->next <= from || part->tried != part->next - from) {
      ADD_FAILURE() << "the part from movie " << from << " stopped before movie " << part->next << " after "
                    << part->tried << " opens:\n" << Tail(output);
      return false;
    }
    // The process's end after its test passed is Wine's: it may crash or wait in the GStreamer
    // threads of an open that was given up, and only then.
    const bool crashed = result.ExitCode != 0 && !exitHung;
    if (crashed || exitHung) {
      EXPECT_GT(part->givenUp, 0) << "the part from movie " << from << " ended badly with no open given up (exit "
                                  << "code " << result.ExitCode << "):\n" << Tail(output);
    }
    exitsCrashed += crashed;
    exitsHung += exitHung;
    total.tried += part->tried;
    total.refused += part->refused;
    total.opened += part->opened;
    total.givenUp += part->givenUp;
    if (part->longest > total.longest) {
      total.longest = part->longest;
      const size_t name = output.find('(', output.rfind(kPartLine));
      longestPart = name != std::string::npos ? output.substr(name + 1, output.find(')', name) - name - 1) : "";
    }
    return true;
  };
  // Parts whose account is in, still doing their checks and shutting down.
  std::vector<std::unique_ptr<PartProcess>> finishing;
  const auto start = std::chrono::steady_clock::now();
  for (bool running = true; running;) {
    running = !finishing.empty() || !waiting.empty();
    for (auto it = finishing.begin(); it != finishing.end();) {
      if (!(*it)->Ended()) {
        ++it;
        continue;
      }
      PartCounts part;
      const bool finished = finish(**it, &part);
      it = finishing.erase(it);
      ASSERT_TRUE(finished);
    }
    for (Lane &lane : lanes) {
      if (lane.part == nullptr && !waiting.empty()) {
        lane.range = waiting.front();
        lane.part = std::make_unique<PartProcess>(lane.range.from, lane.range.to);
        if (!lane.part->Started()) {
          std::printf("[ start failed ] the part from movie %d: %s\n", lane.range.from, lane.part->StartError().c_str());
          lane.part.reset();
          ASSERT_LT(++lane.failedStarts, kStartTries) << "no process could be started for the part from movie "
                                                      << lane.range.from;
          Sleep(2000);
          running = true;
          continue;
        }
        waiting.pop_front();
        lane.failedStarts = 0;
        ++parts;
      }
      if (lane.part == nullptr) continue;
      running = true;
      int next = 0;
      if (lane.part->Reported(&next)) {
        ASSERT_GT(next, lane.range.from) << "the part from movie " << lane.range.from << " opened nothing";
        finishing.push_back(std::move(lane.part));
        wait({next, lane.range.to});
        continue;
      }
      if (!lane.part->Ended()) continue;
      // Ended without an account: a part that failed.
      PartCounts part;
      const bool finished = finish(*lane.part, &part);
      lane.part.reset();
      ASSERT_TRUE(finished);
      wait({part.next, lane.range.to});
    }
    if (running) Sleep(50);
  }
  std::printf("[ movie mutation run ] share %d/%d (movies %d to %d): opens tried %d, refused %d, opened %d, longest "
              "open %lld ms (%s; the players' bound is %lld ms each), given up %d, in %d processes (%d of "
              "whose exits crashed and %d hung after their test passed), whole run %lld ms\n",
              share.index, share.count, begin, end - 1, total.tried, total.refused, total.opened, total.longest,
              longestPart.c_str(), (long long)SOUND_WIN_WORKER_BOUND_MS, total.givenUp, parts, exitsCrashed, exitsHung,
              (long long)damagedfiles::MillisSince(start));
  EXPECT_EQ(total.tried, end - begin);
  EXPECT_GT(total.refused, 0);
  EXPECT_GT(total.opened, 0);
}

}  // namespace
