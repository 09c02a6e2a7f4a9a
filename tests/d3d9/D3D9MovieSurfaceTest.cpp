// Theora movie Graphs on Direct3D 9 and the decoder's YUV surface. A device that converts no YUV layout
// (every format-conversion question refused) makes no surface, and the Graph still shows the movie's
// pictures as ffmpeg decodes them, through the decoder's plane Graphs. The device's own conversion is
// measured when a movie opens; a device whose measurement is taken as passed (set by the test) shows
// the pictures through the surface, as its conversion rule gives them from ffmpeg's planes (the
// decoder's studio-range rule, or the full-range levels Wine's conversion uses), for 4:2:0, a picture
// inside a larger coded frame and 4:2:2, and not for 4:4:4, whose chroma no layout keeps; and the
// surface goes with the device and is made again on the next one.

#include <d3d9.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "D3D9Intercept.h"
#include "D3D9TestSupport.h"
#include "DamagedFiles.h"
#include "LoaderThreads.h"
#include "MovieTestSupport.h"
#include "QnGraphicsGraph.h"
#include "QnHandle.h"
#include "QnMovie.h"
#include "QnUseCLibOggTheora.h"

namespace {

using namespace frontendtest;
using namespace movietest;

// Table rounding, the reference's own, and the texture's 8-bit storage.
constexpr int kMovieSurfaceTolerance = 3;
constexpr int kMovieSurfaceLeft = 5, kMovieSurfaceTop = 3;

class D3D9MovieSurface : public FrontEnd {
 protected:
  void SetUp() override {
    FrontEnd::SetUp();
    ASSERT_EQ(Movie_Initialize(), 0);
  }
  void TearDown() override {
    // Verdicts a case set by hand must not reach later cases on the same device: measured again.
    g_TheoraD3D9Conversion = {};
    d3d9test::RestoreDirect3D(g_DirectX9API.Direct3D);
    d3d9test::AllowYUVStretchRects(g_DirectX9API.Device);
    FrontEnd::TearDown();
    EXPECT_EQ(HandleManagerTable[HANDLE_TYPE_MOVIE].Num, 0);
    Movie_Terminate();
  }

  // The fixture's movie as a Graph of the test's (deleted at its end): the movie's record, null when
  // the Graph or its movie was not made.
  MOVIE_HANDLE_DATA *LoadMovieGraph(const Fixture &f, int *graph) {
    *graph = LoadGraphFile(f.Path().string().c_str(), 0);
    if (*graph < 0) return nullptr;
    graphs.push_back(*graph);
    GRAPH_HANDLE_DATA *record = Graphics_Graph_GetData(*graph, 0);
    return record != nullptr && record->Orig != nullptr ? Movie_GetRecord(record->Orig->MovieHandle) : nullptr;
  }

  // Pixels of the screen at the test's place off the reference by more than the tolerance.
  static int Wrong(const std::vector<Rgba> &screen, const RefFrame &ref, std::string *first) {
    return OffPicture(screen, kMovieSurfaceLeft, kMovieSurfaceTop, ref.width, ref.height, ref.bgr.data(),
                      kMovieSurfaceTolerance, first);
  }
};

TEST_F(D3D9MovieSurface, ADeviceThatConvertsNoYUVLayoutShowsTheMovieThroughThePlaneGraphs) {
  d3d9test::RefuseFormatConversions(g_DirectX9API.Direct3D, Wrap_IDirect3D9_IsEx() != 0);
  const Fixture f = FindFixture("small");
  const Bytes raw = ReadBytes(FixtureDir() / f.raw);
  const TimeTable table = TheoraTimeTable(ReadBytes(f.Path()));
  int graph = -1;
  MOVIE_HANDLE_DATA *movie = LoadMovieGraph(f, &graph);
  ASSERT_NE(movie, nullptr);
  THEORA_DECODE_STATE *decoder = movie->Decoder;
  ASSERT_NE(decoder, nullptr);
  // The decoder asked, and took the answer.
  EXPECT_GE(d3d9test::RefusedFormatConversions(), 1);
  EXPECT_EQ(decoder->SurfaceExists, 0);
  EXPECT_EQ(decoder->SurfaceKind, 0);
  int timeFrame = 0;
  for (int step : {0, 4}) {
    SCOPED_TRACE(step);
    TheoraDecoder_AdvanceFrames(decoder, step);
    timeFrame += step;
    Clear(0, 0, 0, 255);
    ASSERT_EQ(DrawGraphAt(kMovieSurfaceLeft, kMovieSurfaceTop, graph, 0), 0);
    EXPECT_EQ(TheoraDecoder_GetYUVSurface(decoder), nullptr);
    EXPECT_EQ(decoder->GraphsReady, 1);
    EXPECT_EQ(movie->FrameShown, 1);
    const int shown = table.DecodedFrameOfTime(timeFrame);
    std::string first;
    EXPECT_EQ(0, Wrong(Screen(), ReferenceFrame(f, raw, shown), &first)) << first;
  }
}

// Fixture of the cases that take the surface way whatever the device's measurement said: which rule
// the device converts by, from that measurement.
class D3D9MovieSurfaceForced : public D3D9MovieSurface {
 protected:
  // Every layout taken as converting as the decoder does, on the current device.
  static void PassEveryLayout() {
    g_TheoraD3D9Conversion.Device = g_DirectX9API.Device;
    for (int32_t &verdict : g_TheoraD3D9Conversion.Verdicts) verdict = THEORA_D3D9_CONVERSION_AS_DECODER;
  }
  // The device's measured rule for the layouts, from a movie opened without the forcing.
  void MeasureDevice() {
    g_TheoraD3D9Conversion = {};
    const Fixture f = FindFixture("small");
    const int graph = LoadGraphFile(f.Path().string().c_str(), 0);
    ASSERT_GE(graph, 0);
    ASSERT_EQ(DeleteAnyHandle(graph), 0);
    ASSERT_EQ(g_TheoraD3D9Conversion.Device, static_cast<void *>(g_DirectX9API.Device));
    std::string verdicts;
    for (int32_t verdict : g_TheoraD3D9Conversion.Verdicts) verdicts += std::to_string(verdict) + " ";
    RecordProperty("yuv_layout_verdicts", verdicts);
    std::printf("YUV surface conversion verdicts (YV12 YUY2 UYVY): %s\n", verdicts.c_str());
    // YV12 is measured first, and every 4:2:0 layout is tried until one converts as the decoder does.
    EXPECT_NE(g_TheoraD3D9Conversion.Verdicts[0], THEORA_D3D9_CONVERSION_UNKNOWN);
    asDecoder_ = g_TheoraD3D9Conversion.Verdicts[0] == THEORA_D3D9_CONVERSION_AS_DECODER;
  }
  RefFrame Expected(const Fixture &f, const Bytes &raw, int n, bool swapUV = false, int chromaShift = 0) const {
    // A device that does not convert as the decoder does converts with full-range levels (Wine's).
    return ReferenceFrame(f, raw, n, swapUV, chromaShift, false, !asDecoder_);
  }
  // The screen shows frame n by the device's rule, and would not with the chroma swapped or shifted.
  void ExpectPicture(const Fixture &f, const Bytes &raw, int n) {
    const std::vector<Rgba> screen = Screen();
    std::string first;
    EXPECT_EQ(0, Wrong(screen, Expected(f, raw, n), &first)) << first;
    const int some = f.width * f.height / 100;
    EXPECT_GT(Wrong(screen, Expected(f, raw, n, true, 0), &first), some);
    EXPECT_GT(Wrong(screen, Expected(f, raw, n, false, 1), &first), some);
  }
  bool asDecoder_ = false;
};

// The device's reference count: each of its objects holds one.
ULONG MovieSurfaceDeviceReferences() {
  g_DirectX9API.Device->AddRef();
  return g_DirectX9API.Device->Release();
}

TEST_F(D3D9MovieSurfaceForced, TheSurfaceWayShowsThePicturesAsTheDeviceConvertsThem) {
  MeasureDevice();
  const ULONG references = MovieSurfaceDeviceReferences();
  const struct {
    const char *name;
    bool surface;
    std::vector<int32_t> layouts;
  } cases[] = {
      {"small", true, {int32_t(MAKEFOURCC('Y', 'V', '1', '2'))}},
      {"odd", true, {int32_t(MAKEFOURCC('Y', 'V', '1', '2'))}},  // the picture inside a larger coded frame
      {"half", true, {D3DFMT_YUY2}},
      {"full", false, {}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    PassEveryLayout();
    const Fixture f = FindFixture(c.name);
    const Bytes raw = ReadBytes(FixtureDir() / f.raw);
    const TimeTable table = TheoraTimeTable(ReadBytes(f.Path()));
    int graph = -1;
    MOVIE_HANDLE_DATA *movie = LoadMovieGraph(f, &graph);
    ASSERT_NE(movie, nullptr);
    THEORA_DECODE_STATE *decoder = movie->Decoder;
    EXPECT_EQ(decoder->SurfaceExists, c.surface ? 1 : 0);
    // Drawn into by the device either way: out of the surface, or from the plane Graphs.
    EXPECT_EQ(Graphics_Graph_GetData(graph, 0)->Orig->Desc.Drawable, 1);
    if (c.surface) {
      EXPECT_NE(std::find(c.layouts.begin(), c.layouts.end(), decoder->SurfaceKind), c.layouts.end())
          << "layout " << decoder->SurfaceKind;
    }
    int timeFrame = 0;
    for (int step : {0, 5, 1}) {
      SCOPED_TRACE(step);
      TheoraDecoder_AdvanceFrames(decoder, step);
      timeFrame += step;
      Clear(0, 0, 0, 255);
      ASSERT_EQ(DrawGraphAt(kMovieSurfaceLeft, kMovieSurfaceTop, graph, 0), 0);
      EXPECT_EQ(movie->FrameShown, 1);
      const int shown = table.DecodedFrameOfTime(timeFrame);
      if (c.surface) {
        EXPECT_NE(TheoraDecoder_GetYUVSurface(decoder), nullptr);
        EXPECT_EQ(decoder->SurfaceReady, 1);
        // The CPU conversion did not run for this frame (the open made the first one's).
        if (step > 0) {
          EXPECT_EQ(decoder->RgbReady, 0);
        }
        ExpectPicture(f, raw, shown);
      } else {
        EXPECT_EQ(TheoraDecoder_GetYUVSurface(decoder), nullptr);
        std::string first;
        EXPECT_EQ(0, Wrong(Screen(), ReferenceFrame(f, raw, shown), &first)) << first;
      }
    }
    EXPECT_EQ(DeleteAnyHandle(graph), 0);
    graphs.clear();
    // The surface went with the movie, as did the Graph's texture. (The CPU picture's way keeps
    // system-memory surfaces for later transfers a while: not counted.)
    if (c.surface) {
      EXPECT_EQ(MovieSurfaceDeviceReferences(), references);
    }
  }
}

// The surface is a default-pool object: it goes before the device is made again (the decoder holds no
// reference after that), and the next draw makes it on the new device and shows the frame through it.
TEST_F(D3D9MovieSurfaceForced, ANewDeviceReleasesTheSurfaceAndTheNextDrawMakesItAgain) {
  MeasureDevice();
  PassEveryLayout();
  const Fixture f = FindFixture("small");
  const Bytes raw = ReadBytes(FixtureDir() / f.raw);
  const TimeTable table = TheoraTimeTable(ReadBytes(f.Path()));
  int graph = -1;
  MOVIE_HANDLE_DATA *movie = LoadMovieGraph(f, &graph);
  ASSERT_NE(movie, nullptr);
  THEORA_DECODE_STATE *decoder = movie->Decoder;
  ASSERT_EQ(DrawGraphAt(kMovieSurfaceLeft, kMovieSurfaceTop, graph, 0), 0);
  IDirect3DSurface9 *old = static_cast<IDirect3DSurface9 *>(TheoraDecoder_GetYUVSurface(decoder));
  ASSERT_NE(old, nullptr);
  old->AddRef();
  ASSERT_EQ(FlipScreen(), 0);
  ASSERT_EQ(RebuildGraphicsDevice(), 0);
  ASSERT_TRUE(OnThisBackEnd());
  EXPECT_EQ(decoder->Surface, nullptr);
  EXPECT_EQ(decoder->SurfaceReady, 0);
  EXPECT_EQ(decoder->SurfaceExists, 1);
  EXPECT_EQ(old->Release(), 0u);  // only the test's reference was left
  PassEveryLayout();              // on the device now in use
  ASSERT_EQ(FlipScreen(), 0);
  int timeFrame = 0;
  for (int step : {0, 3}) {
    SCOPED_TRACE(step);
    TheoraDecoder_AdvanceFrames(decoder, step);
    timeFrame += step;
    Clear(0, 0, 0, 255);
    ASSERT_EQ(DrawGraphAt(kMovieSurfaceLeft, kMovieSurfaceTop, graph, 0), 0);
    EXPECT_NE(TheoraDecoder_GetYUVSurface(decoder), nullptr);
    EXPECT_EQ(decoder->SurfaceReady, 1);
    ExpectPicture(f, raw, table.DecodedFrameOfTime(timeFrame));
  }
}

// A device that refuses the copy out of the surface after all: each frame still reaches the Graph,
// through the decoder's plane Graphs, and the surface stays for the next frame's try.
TEST_F(D3D9MovieSurfaceForced, ARefusedCopyShowsTheFrameThroughThePlaneGraphs) {
  PassEveryLayout();
  const Fixture f = FindFixture("odd");
  const Bytes raw = ReadBytes(FixtureDir() / f.raw);
  const TimeTable table = TheoraTimeTable(ReadBytes(f.Path()));
  int graph = -1;
  MOVIE_HANDLE_DATA *movie = LoadMovieGraph(f, &graph);
  ASSERT_NE(movie, nullptr);
  THEORA_DECODE_STATE *decoder = movie->Decoder;
  ASSERT_EQ(decoder->SurfaceExists, 1);
  d3d9test::RefuseYUVStretchRects(g_DirectX9API.Device, Wrap_IDirect3D9_IsEx() != 0);
  int timeFrame = 0;
  for (int step : {0, 4, 1}) {
    SCOPED_TRACE(step);
    TheoraDecoder_AdvanceFrames(decoder, step);
    timeFrame += step;
    const int refused = d3d9test::RefusedYUVStretchRects();
    Clear(0, 0, 0, 255);
    ASSERT_EQ(DrawGraphAt(kMovieSurfaceLeft, kMovieSurfaceTop, graph, 0), 0);
    EXPECT_GT(d3d9test::RefusedYUVStretchRects(), refused);
    EXPECT_EQ(decoder->SurfaceExists, 1);
    EXPECT_EQ(decoder->GraphsReady, 1);
    EXPECT_EQ(movie->FrameShown, 1);
    const int shown = table.DecodedFrameOfTime(timeFrame);
    std::string first;
    EXPECT_EQ(0, Wrong(Screen(), ReferenceFrame(f, raw, shown), &first)) << first;
  }
  d3d9test::AllowYUVStretchRects(g_DirectX9API.Device);
}

// Loaded on a loading thread: the surface (and its measurement) is made on the main thread for the
// worker, the Graph becomes a render target there, and the first draw on the main thread fills the
// surface and shows the frame through it.
TEST_F(D3D9MovieSurfaceForced, AMovieLoadedOnALoadingThreadShowsThroughTheSurfaceToo) {
  MeasureDevice();
  PassEveryLayout();
  ASSERT_TRUE(testloader::Start(2));
  const Fixture f = FindFixture("odd");
  const Bytes raw = ReadBytes(FixtureDir() / f.raw);
  const TimeTable table = TheoraTimeTable(ReadBytes(f.Path()));
  int graph = -1;
  EnableASyncLoad(1);
  {
    // A load that never ends would stall the suite: the process ends with the watchdog's message.
    damagedfiles::Watchdog watchdog(60000);
    watchdog.Start("the load of odd on a loading thread");
    graph = LoadGraphFile(f.Path().string().c_str(), 0);
    ASSERT_GE(graph, 0);
    graphs.push_back(graph);
    GRAPH_HANDLE_DATA *record = Graphics_Graph_GetData(graph, 0);  // waits for the load
    watchdog.Stop();
    ASSERT_NE(record, nullptr);
  }
  EnableASyncLoad(0);
  GRAPH_HANDLE_DATA *record = Graphics_Graph_GetData(graph, 0);
  MOVIE_HANDLE_DATA *movie = Movie_GetRecord(record->Orig->MovieHandle);
  ASSERT_NE(movie, nullptr);
  THEORA_DECODE_STATE *decoder = movie->Decoder;
  EXPECT_EQ(decoder->SurfaceExists, 1);
  EXPECT_EQ(record->Orig->Desc.Drawable, 1);
  for (int step : {0, 2}) {
    SCOPED_TRACE(step);
    TheoraDecoder_AdvanceFrames(decoder, step);
    Clear(0, 0, 0, 255);
    ASSERT_EQ(DrawGraphAt(kMovieSurfaceLeft, kMovieSurfaceTop, graph, 0), 0);
    EXPECT_EQ(decoder->SurfaceReady, 1);
    ExpectPicture(f, raw, table.DecodedFrameOfTime(step));
  }
  testloader::Stop();
}

}  // namespace
