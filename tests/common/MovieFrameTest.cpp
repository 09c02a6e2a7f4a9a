// Movie Graphs on the device of the suite that links this (Direct3D 11 or Direct3D 9): an .ogv given
// to the Graph loader becomes a Graph that, drawn, shows the movie's current picture as ffmpeg
// decodes it, by the back end's own way (Direct3D 9: the decoder's YUV surface, converted by the
// device as it copies it into the Graph, where the device converts a YUV layout that keeps the
// stream's chroma whole as the decoder does; otherwise, and on Direct3D 11, the decoder's plane Graphs
// converted by a filter into a Graph that is a render target), before and after the movie moves on and
// after the device is made again. The tolerance is checked to be one that swapped chroma planes or
// chroma half a sample off exceed. A movie whose frames carry their alpha in their right half goes
// through the plane Graphs and the alpha conversion into a Graph of half the width.

#include <windows.h>
#include <d3d9.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "DamagedFiles.h"
#include "FrontEndTest.h"
#include "LoaderThreads.h"
#include "MovieTestSupport.h"
#include "QnGraphics.h"
#include "QnASyncLoad.h"
#include "QnGraphicsCreate.h"
#include "QnGraphicsGraph.h"
#include "QnGraphicsLoad.h"
#include "QnGraphicsWin.h"
#include "QnGraphicsDispatch.h"
#include "QnHandle.h"
#include "QnMemory.h"
#include "QnMovie.h"
#include "QnSoundWinWorker.h"
#include "QnUseCLibOggTheora.h"
#include "QnWinAPI.h"
#include "Quenra.h"
#include "ScratchDir.h"

using namespace frontendtest;
using namespace movietest;

namespace {

// Table rounding, the reference's own, and the texture's 8-bit storage.
constexpr int kTolerance = 3;
constexpr int kLeft = 4, kTop = 6;
// The blend's own rounding on top of the picture's tolerance.
constexpr int kAlphaTolerance = kTolerance + 1;

class MovieFrame : public FrontEnd {
 protected:
  bool SharesFrontEnd() const override { return !CaseIsOneOf({"TheMovieShowsAgainOnANewDevice"}); }
  void SetUp() override {
    FrontEnd::SetUp();
    ASSERT_EQ(Movie_Initialize(), 0);
  }
  void TearDown() override {
    FrontEnd::TearDown();  // deletes the Graphs, and with them their movies
    EXPECT_EQ(HandleManagerTable[HANDLE_TYPE_MOVIE].Num, 0);
    Movie_Terminate();
  }

  // Pixels of the screen at (kLeft, kTop) off the reference by more than the tolerance.
  static int Wrong(const std::vector<Rgba> &screen, const RefFrame &ref, std::string *first) {
    return OffPicture(screen, kLeft, kTop, ref.width, ref.height, ref.bgr.data(), kTolerance, first);
  }

  // The movie Graph of a fixture, with its movie's decoder.
  int Load(const Fixture &f, THEORA_DECODE_STATE **decoder) {
    const int graph = LoadGraphFile(f.Path().string().c_str(), 0);
    EXPECT_GE(graph, 0);
    if (graph < 0) return -1;
    graphs.push_back(graph);
    GRAPH_HANDLE_DATA *record = Graphics_Graph_GetData(graph, 0);
    MOVIE_HANDLE_DATA *movie = record != nullptr ? Movie_GetRecord(record->Orig->MovieHandle) : nullptr;
    EXPECT_NE(movie, nullptr);
    *decoder = movie != nullptr ? movie->Decoder : nullptr;
    return *decoder != nullptr ? graph : -1;
  }

  // Whether the Direct3D 9 device converts a YUV layout that keeps the stream's chroma whole as the
  // decoder does (measured when the movie opened): YV12 (4:2:0 only), YUY2, UYVY.
  static bool DeviceConvertsALayout(const THEORA_DECODE_STATE *decoder) {
    const int first = decoder->Info.pixelformat == OC_PF_420 ? 0 : decoder->Info.pixelformat == OC_PF_422 ? 1 : 3;
    for (int i = first; i < THEORA_D3D9_LAYOUT_COUNT; ++i)
      if (g_TheoraD3D9Conversion.Verdicts[i] == THEORA_D3D9_CONVERSION_AS_DECODER) return true;
    return false;
  }

  // The frame drawn went the device's way: on Direct3D 9 through the decoder's YUV surface where the
  // device converts a layout that keeps the stream's chroma whole as the decoder does, else (and on
  // Direct3D 11) through the plane Graphs, which exist, with no YUV surface. After the first frame,
  // whose CPU picture the open makes, the CPU conversion does not run on either way. An alpha movie
  // always takes the plane Graphs (a surface it may have is not its way).
  static void ExpectDeviceWay(THEORA_DECODE_STATE *decoder, bool afterFirst, bool alphaMovie = false) {
    const bool surface = !alphaMovie && ThisBackEnd() == BACK_END_D3D9 && DeviceConvertsALayout(decoder);
    if (alphaMovie) {
      EXPECT_EQ(decoder->GraphsReady, 1);
      EXPECT_GE(decoder->YGraph, 0);
      EXPECT_GE(decoder->UVGraph, 0);
    } else if (surface) {
      EXPECT_NE(TheoraDecoder_GetYUVSurface(decoder), nullptr);
      EXPECT_EQ(decoder->SurfaceExists, 1);
      EXPECT_EQ(decoder->SurfaceReady, 1);
      // A 4:2:2 stream only in a packed layout, which keeps its chroma rows.
      const std::vector<int32_t> layouts =
          decoder->Info.pixelformat == OC_PF_420
              ? std::vector<int32_t>{int32_t(MAKEFOURCC('Y', 'V', '1', '2')), D3DFMT_YUY2, D3DFMT_UYVY}
              : std::vector<int32_t>{D3DFMT_YUY2, D3DFMT_UYVY};
      EXPECT_NE(std::find(layouts.begin(), layouts.end(), decoder->SurfaceKind), layouts.end())
          << "layout " << decoder->SurfaceKind;
      EXPECT_EQ(decoder->GraphsReady, 0);
    } else {
      EXPECT_EQ(TheoraDecoder_GetYUVSurface(decoder), nullptr);
      EXPECT_EQ(decoder->Surface, nullptr);
      EXPECT_EQ(decoder->SurfaceExists, 0);
      EXPECT_EQ(decoder->SurfaceKind, 0);
      EXPECT_EQ(decoder->GraphsReady, 1);
      EXPECT_GE(decoder->YGraph, 0);
      EXPECT_GE(decoder->UVGraph, 0);
    }
    if (afterFirst) {
      EXPECT_EQ(decoder->RgbReady, 0);
    }
  }

  // Whether a Graph's picture is a render target.
  static bool Drawable(int graph) {
    GRAPH_HANDLE_DATA *record = Graphics_Graph_GetData(graph, 0);
    return record != nullptr && record->Orig != nullptr && record->Orig->Desc.Drawable != 0;
  }

  // The screen shows ffmpeg's picture of the movie's time frame, and would not have with the chroma
  // planes swapped or the chroma one pixel (half a chroma sample) to the side.
  void ExpectPicture(const Fixture &f, const Bytes &raw, const TimeTable &table, int timeFrame) {
    const int shown = table.DecodedFrameOfTime(timeFrame);
    const std::vector<Rgba> screen = Screen();
    std::string first;
    EXPECT_EQ(0, Wrong(screen, ReferenceFrame(f, raw, shown), &first)) << first;
    const int some = f.width * f.height / 100;
    for (bool studioLevels : {false, true}) {
      EXPECT_GT(Wrong(screen, ReferenceFrame(f, raw, shown, true, 0, studioLevels), nullptr), some);
      EXPECT_GT(Wrong(screen, ReferenceFrame(f, raw, shown, false, 1, studioLevels), nullptr), some);
    }
  }
};

TEST_F(MovieFrame, TheGraphShowsTheDecodedPictureByTheDeviceWay) {
  for (const char *name : {"small", "odd", "half", "full"}) {
    SCOPED_TRACE(name);
    const Fixture f = FindFixture(name);
    const Bytes raw = ReadBytes(FixtureDir() / f.raw);
    const TimeTable table = TheoraTimeTable(ReadBytes(f.Path()));
    THEORA_DECODE_STATE *decoder = nullptr;
    const int graph = Load(f, &decoder);
    ASSERT_GE(graph, 0);
    int width = 0, height = 0;
    ASSERT_EQ(GetGraphDimensions(graph, &width, &height), 0);
    EXPECT_EQ(width, f.width);
    EXPECT_EQ(height, f.height);
    // The conversion draws straight into the picture.
    EXPECT_TRUE(Drawable(graph));
    int timeFrame = 0;
    for (int step : {0, 5, 1}) {
      SCOPED_TRACE(step);
      TheoraDecoder_AdvanceFrames(decoder, step);
      timeFrame += step;
      Clear(0, 0, 0, 255);
      ASSERT_EQ(DrawGraphAt(kLeft, kTop, graph, 0), 0);
      ExpectDeviceWay(decoder, step > 0);
      ExpectPicture(f, raw, table, timeFrame);
    }
    // A draw with no new frame shows the same picture.
    Clear(0, 0, 0, 255);
    ASSERT_EQ(DrawGraphAt(kLeft, kTop, graph, 0), 0);
    ExpectPicture(f, raw, table, timeFrame);
    EXPECT_EQ(DeleteAnyHandle(graph), 0);
    graphs.clear();
  }
}

// A movie opened as an alpha movie: the left half of each frame is the picture and the red of the
// right half, converted alike, its alpha. The Graph is half the frame's width with alpha, no render
// target (the conversion is copied in), and shows ffmpeg's picture and alpha of the movie's time
// frame, converted on the device from the plane Graphs, before and after the movie moves on.
TEST_F(MovieFrame, AnAlphaMovieConvertsItsHalvesOnTheDevice) {
  for (const char *name : {"small", "odd"}) {
    SCOPED_TRACE(name);
    const Fixture f = FindFixture(name);
    const Bytes file = ReadBytes(f.Path());
    const Bytes raw = ReadBytes(FixtureDir() / f.raw);
    const TimeTable table = TheoraTimeTable(file);
    GRAPH_LOAD_PARAM param;
    ASSERT_EQ(InitGraphLoadParam(&param), 0);
    param.Movie.AlphaMovie = 1;
    const int graph = Graphics_Graph_CreateFromMemoryImageParam(&param, 0, -1, file.data(), int(file.size()), nullptr,
                                                                0, 1, 0, 0);
    ASSERT_GE(graph, 0);
    graphs.push_back(graph);
    int width = 0, height = 0;
    ASSERT_EQ(GetGraphDimensions(graph, &width, &height), 0);
    const int half = f.width / 2;
    EXPECT_EQ(width, half);
    EXPECT_EQ(height, f.height);
    EXPECT_FALSE(Drawable(graph));
    GRAPH_HANDLE_DATA *record = Graphics_Graph_GetData(graph, 0);
    ASSERT_NE(record, nullptr);
    MOVIE_HANDLE_DATA *movie = Movie_GetRecord(record->Orig->MovieHandle);
    ASSERT_NE(movie, nullptr);
    THEORA_DECODE_STATE *decoder = movie->Decoder;
    ASSERT_NE(decoder, nullptr);
    int timeFrame = 0;
    for (int step : {0, 4}) {
      SCOPED_TRACE(step);
      TheoraDecoder_AdvanceFrames(decoder, step);
      timeFrame += step;
      const int shown = table.DecodedFrameOfTime(timeFrame);
      const RefFrame ref = ReferenceFrame(f, raw, shown);
      // Blended over black and over white: the picture's colour and its alpha both show.
      for (int background : {0, 255}) {
        SCOPED_TRACE(background);
        Clear(background, background, background, 255);
        ASSERT_EQ(DrawGraphAt(kLeft, kTop, graph, 1), 0);
        const std::vector<Rgba> screen = Screen();
        ExpectDeviceWay(decoder, step > 0, true);
        const auto expected = [&](int x, int y) {
          const double *colour = &ref.bgr[(size_t(y - kTop) * f.width + size_t(x - kLeft)) * 3];
          const double alpha = ref.bgr[(size_t(y - kTop) * f.width + size_t(x - kLeft + half)) * 3 + 2] / 255.0;
          const auto blend = [&](double c) { return int(std::lround(c * alpha + background * (1.0 - alpha))); };
          return Rgba{blend(colour[2]), blend(colour[1]), blend(colour[0]), 255};
        };
        EXPECT_EQ(0, Mismatches(screen, kLeft, kTop, half, f.height, expected, kAlphaTolerance, name, false));
      }
    }
  }
}

// The device goes and comes back: the next draws show the movie's pictures again, the way they went
// before. A YUV surface goes with the old device's objects and is made on the new device.
TEST_F(MovieFrame, TheMovieShowsAgainOnANewDevice) {
  const Fixture f = FindFixture("small");
  const Bytes raw = ReadBytes(FixtureDir() / f.raw);
  const TimeTable table = TheoraTimeTable(ReadBytes(f.Path()));
  THEORA_DECODE_STATE *decoder = nullptr;
  const int graph = Load(f, &decoder);
  ASSERT_GE(graph, 0);
  ASSERT_EQ(DrawGraphAt(kLeft, kTop, graph, 0), 0);
  ExpectDeviceWay(decoder, false);
  const bool surface = decoder->SurfaceExists != 0;
  // The surface holds a reference on the device it was made on.
  IDirect3DSurface9 *old = static_cast<IDirect3DSurface9 *>(TheoraDecoder_GetYUVSurface(decoder));
  if (old != nullptr) old->AddRef();
  ASSERT_EQ(FlipScreen(), 0);
  ASSERT_EQ(RebuildGraphicsDevice(), 0);
  ASSERT_TRUE(OnThisBackEnd());
  if (old != nullptr) {
    // Released by the decoder: only this test's reference is left.
    EXPECT_EQ(decoder->Surface, nullptr);
    EXPECT_EQ(decoder->SurfaceReady, 0);
    EXPECT_EQ(old->Release(), 0u);
  }
  ASSERT_EQ(FlipScreen(), 0);
  int timeFrame = 0;
  for (int step : {0, 3}) {
    SCOPED_TRACE(step);
    TheoraDecoder_AdvanceFrames(decoder, step);
    timeFrame += step;
    Clear(0, 0, 0, 255);
    ASSERT_EQ(DrawGraphAt(kLeft, kTop, graph, 0), 0);
    ExpectDeviceWay(decoder, false);
    ExpectPicture(f, raw, table, timeFrame);
    // Made again (on the new device, which took the frame from it).
    if (surface) {
      EXPECT_NE(TheoraDecoder_GetYUVSurface(decoder), nullptr);
    }
  }
}

// A movie Graph loaded on a loading thread: the decoder's open runs there, and the Graph shows the
// movie. The load ends also where the Graph is no render target (Direct3D 9): its first fill there,
// a transfer, does not wait for the load it is part of.
TEST_F(MovieFrame, AMovieLoadedOnALoadingThreadShowsToo) {
  ASSERT_TRUE(testloader::Start(2));
  for (const char *name : {"odd", "full"}) {
    SCOPED_TRACE(name);
    const Fixture f = FindFixture(name);
    const Bytes raw = ReadBytes(FixtureDir() / f.raw);
    const TimeTable table = TheoraTimeTable(ReadBytes(f.Path()));
    THEORA_DECODE_STATE *decoder = nullptr;
    int graph = -1;
    EnableASyncLoad(1);
    {
      // A load that never ends would stall the suite: the process ends with the watchdog's message.
      damagedfiles::Watchdog watchdog(60000);
      watchdog.Start(std::string("the load of ") + name + " on a loading thread");
      graph = Load(f, &decoder);  // waits for the load
      watchdog.Stop();
    }
    EnableASyncLoad(0);
    if (graph < 0) continue;
    for (int step : {0, 2}) {
      SCOPED_TRACE(step);
      TheoraDecoder_AdvanceFrames(decoder, step);
      Clear(0, 0, 0, 255);
      ASSERT_EQ(DrawGraphAt(kLeft, kTop, graph, 0), 0);
      ExpectDeviceWay(decoder, false);
      ExpectPicture(f, raw, table, step);
    }
  }
  testloader::Stop();
}

// The device's reference count: each of its objects holds one.
ULONG DeviceReferences() {
  IUnknown *device = static_cast<IUnknown *>(Graphics_Hardware_Active()->GetDevice());
  device->AddRef();
  return device->Release();
}

// A file the Theora decoder refuses goes on to the platform players. Under Wine those are GStreamer's,
// whose threads stay in the process after a damaged file and can crash its exit once every case has
// passed: here, where the device's way is what is checked, the players are kept out (the Media
// Foundation open finds no reader to make, DirectShow no filter graph); the movie suite offers them
// damaged files in processes of their own.
std::atomic<int> g_filterGraphsRefused{0};
decltype(g_WinAPI.CoCreateInstance) g_realCoCreate = nullptr;
const CLSID kFilterGraph = {0xe436ebb3, 0x524f, 0x11ce, {0x9f, 0x53, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70}};

HRESULT WINAPI CoCreateWithoutFilterGraph(REFCLSID id, LPUNKNOWN outer, DWORD context, REFIID iid, LPVOID *object) {
  if (IsEqualCLSID(id, kFilterGraph)) {
    ++g_filterGraphsRefused;
    if (object != nullptr) *object = nullptr;
    return REGDB_E_CLASSNOTREG;
  }
  return g_realCoCreate(id, outer, context, iid, object);
}

class PlatformPlayersKeptOut {
 public:
  PlatformPlayersKeptOut() : reader_(g_WinAPI.MFCreateSourceReaderFromURL) {
    g_realCoCreate = g_WinAPI.CoCreateInstance;
    g_filterGraphsRefused = 0;
    g_WinAPI.MFCreateSourceReaderFromURL = nullptr;
    g_WinAPI.CoCreateInstance = CoCreateWithoutFilterGraph;
  }
  ~PlatformPlayersKeptOut() {
    g_WinAPI.CoCreateInstance = g_realCoCreate;
    g_WinAPI.MFCreateSourceReaderFromURL = reader_;
  }
  PlatformPlayersKeptOut(const PlatformPlayersKeptOut &) = delete;
  PlatformPlayersKeptOut &operator=(const PlatformPlayersKeptOut &) = delete;

 private:
  decltype(g_WinAPI.MFCreateSourceReaderFromURL) reader_;
};

// A movie Graph deleted gives back what it took from the device (its texture and the plane Graphs)
// and from the heap; so does one from a damaged file, which either fails to load or shows what could
// be decoded.
TEST_F(MovieFrame, DeletedAndDamagedMoviesLeaveNothingBehind) {
  const Fixture f = FindFixture("small");
  const Bytes whole = ReadBytes(f.Path());
  ASSERT_GT(whole.size(), 1000u);
  testscratch::ScratchDir dir("movie_frame");
  const PlatformPlayersKeptOut keptOut;
  const int givenUp = SoundWinWorker_GetAbandoned();
  const auto playOnce = [&](const Bytes &bytes, const std::string &name) {
    const std::string path = dir.narrow(name);
    WriteBytes(path, bytes);
    const int graph = LoadGraphFile(path.c_str(), 0);
    if (graph >= 0) {
      THEORA_DECODE_STATE *decoder = nullptr;
      GRAPH_HANDLE_DATA *record = Graphics_Graph_GetData(graph, 0);
      MOVIE_HANDLE_DATA *movie = record != nullptr ? Movie_GetRecord(record->Orig->MovieHandle) : nullptr;
      if (movie != nullptr) decoder = movie->Decoder;
      for (int step : {0, 3, 40}) {
        if (decoder != nullptr) TheoraDecoder_AdvanceFrames(decoder, step);
        EXPECT_EQ(DrawGraphAt(kLeft, kTop, graph, 0), 0);
        Screen();
      }
      EXPECT_EQ(DeleteAnyHandle(graph), 0);
    }
    EXPECT_EQ(HandleManagerTable[HANDLE_TYPE_MOVIE].Num, 0);
    return graph;
  };
  // Once first, for what the first movie makes to keep (the device's measured conversion, caches).
  ASSERT_GE(playOnce(whole, "first.ogv"), 0);
  const ULONG references = DeviceReferences();
  const int blocks = Memory_GetAllocCount();

  Bytes flipped = whole;
  for (size_t i = flipped.size() / 3; i < flipped.size(); i += 97) flipped[i] ^= 0xA5;
  const struct {
    const char *name;
    Bytes bytes;
    bool loads;
  } cases[] = {
      {"whole.ogv", whole, true},
      {"first_page.ogv", Bytes(whole.begin(), whole.begin() + 60), false},
      {"headers_cut.ogv", Bytes(whole.begin(), whole.begin() + 400), false},
      {"half.ogv", Bytes(whole.begin(), whole.begin() + long(whole.size() / 2)), true},
      {"flipped.ogv", flipped, true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const int graph = playOnce(c.bytes, c.name);
    if (c.loads) {
      EXPECT_GE(graph, 0);
    } else {
      EXPECT_EQ(graph, -1);
      // It was offered to the platform players, which were kept out.
      EXPECT_GE(g_filterGraphsRefused.exchange(0), 1);
    }
    EXPECT_EQ(DeviceReferences(), references);
    EXPECT_EQ(Memory_GetAllocCount(), blocks);
  }
  // No platform call was given up and left running: such a call (a DirectShow open of a damaged file
  // that Wine's GStreamer parser never answered) kept the thread that crashed the process's exit.
  EXPECT_EQ(SoundWinWorker_GetAbandoned(), givenUp);
}

}  // namespace
