// Movie Graphs on the screen: an .ogv given to the Graph loader becomes a Graph of the movie's
// picture size holding the movie; drawn on the Direct3D 11 screen (and on the software screen) it
// shows the movie's current picture, compared with ffmpeg's decode of the same frame; moving the
// movie on and drawing again shows the next picture; a filter call naming the Graph brings the movie to
// its frame first, as a draw does; deleting the Graph ends the movie, and so does a failed set-up of
// the Graph. Movies of the platform players show through the device too: an MP4 through Media
// Foundation's planes, an AVI through the DirectShow renderer's.

#include "QnUseCStrmBaseFilter.h"  // first: the DirectShow headers in the order the base layer needs

#include <functional>

#include <gtest/gtest.h>

#include "D3D11FrontEnd.h"
#include "LoaderThreads.h"
#include "MovieTestSupport.h"
#include "QnGraphics.h"
#include "QnGraphicsGraph.h"
#include "QnGraphicsSoftware.h"
#include "QnHandle.h"
#include "QnMemImg.h"
#include "QnMovie.h"
#include "QnUseCLibOggTheora.h"
#include "QnWinAPI.h"

using namespace movietest;
using d3d11test::Rgba;

namespace {

// Table rounding and the reference's own, plus the texture's 8-bit storage.
constexpr int kGraphTolerance = 3;

}  // namespace

class MovieGraph : public d3d11test::FrontEnd {
 protected:
  void SetUp() override {
    FrontEnd::SetUp();
    ASSERT_EQ(Movie_Initialize(), 0);
  }
  void TearDown() override {
    FrontEnd::TearDown();  // deletes the Graphs, and with them their movies
    EXPECT_EQ(HandleManagerTable[HANDLE_TYPE_MOVIE].Num, 0);
    Movie_Terminate();
  }
  // The screen's pixels at (x0, y0) against a reference frame.
  int Compare(const std::vector<Rgba> &screen, int x0, int y0, const RefFrame &ref, std::string *first) {
    int wrong = 0;
    for (int y = 0; y < ref.height; ++y)
      for (int x = 0; x < ref.width; ++x) {
        const Rgba &p = screen[size_t(y0 + y) * d3d11test::kScreenWidth + size_t(x0 + x)];
        const double *e = &ref.bgr[(size_t(y) * ref.width + x) * 3];
        if (std::abs(p.b - e[0]) > kGraphTolerance || std::abs(p.g - e[1]) > kGraphTolerance || std::abs(p.r - e[2]) > kGraphTolerance) {
          if (wrong++ == 0)
            *first = "(" + std::to_string(x) + "," + std::to_string(y) + ") " + Describe(p) + " want " +
                     std::to_string(int(e[2])) + "," + std::to_string(int(e[1])) + "," + std::to_string(int(e[0]));
        }
      }
    return wrong;
  }
};

TEST_F(MovieGraph, AnOgvLoadsAsAGraphThatShowsTheMovie) {
  const Fixture f = FindFixture("odd");
  const Bytes raw = ReadBytes(FixtureDir() / f.raw);
  const TimeTable table = TheoraTimeTable(ReadBytes(f.Path()));
  const int graph = LoadGraphFile(f.Path().string().c_str(), 0);
  ASSERT_GE(graph, 0);
  graphs.push_back(graph);
  int width = 0, height = 0;
  ASSERT_EQ(GetGraphDimensions(graph, &width, &height), 0);
  EXPECT_EQ(width, f.width);
  EXPECT_EQ(height, f.height);
  GRAPH_HANDLE_DATA *record = Graphics_Graph_GetData(graph, 0);
  ASSERT_NE(record, nullptr);
  const int movieHandle = record->Orig->MovieHandle;
  MOVIE_HANDLE_DATA *movie = Movie_GetRecord(movieHandle);
  ASSERT_NE(movie, nullptr);
  EXPECT_EQ(movie->FrameShown, 0);

  ASSERT_EQ(DrawGraphAt(10, 20, graph, 0), 0);
  EXPECT_EQ(movie->FrameShown, 1);
  EXPECT_EQ(movie->CallbackRan, 1);
  std::string first;
  EXPECT_EQ(0, Compare(Screen(), 10, 20, ReferenceFrame(f, raw, 0), &first)) << first;

  // The movie moves on: the next draw shows that picture.
  TheoraDecoder_AdvanceFrames(movie->Decoder, 6);
  Clear(0, 0, 0, 255);
  ASSERT_EQ(DrawGraphAt(50, 30, graph, 0), 0);
  const int shown = table.DecodedFrameOfTime(6);
  EXPECT_EQ(0, Compare(Screen(), 50, 30, ReferenceFrame(f, raw, shown), &first)) << first;
  // Deleting the Graph deletes its movie.
  EXPECT_EQ(DeleteAnyHandle(graph), 0);
  graphs.clear();
  EXPECT_EQ(Movie_GetRecord(movieHandle), nullptr);
}

// Loaded on a loading thread, the movie's open makes its Y and UV Graphs on that thread and fills
// them there: they are ready when the load is, no transfer into a Graph still waiting for its own job
// is tried, and the first draw shows the movie's first picture from them.
TEST_F(MovieGraph, AMovieLoadedOnALoadingThreadFillsItsPlaneGraphsThere) {
  const Fixture f = FindFixture("small");
  const Bytes raw = ReadBytes(FixtureDir() / f.raw);
  // One loading thread: a Graph queued as a job of its own could not be made before the open ends.
  ASSERT_TRUE(testloader::Start(1));
  struct LoaderStop {
    ~LoaderStop() { testloader::Stop(); }
  } loaderStop;
  const size_t mark = ReadLog().size();
  const int graph = LoadGraphFile(f.Path().string().c_str(), 0);
  EnableASyncLoad(0);
  ASSERT_GE(graph, 0);
  graphs.push_back(graph);
  GRAPH_HANDLE_DATA *record = Graphics_Graph_GetData(graph, 0);  // waits for the load
  ASSERT_NE(record, nullptr);
  MOVIE_HANDLE_DATA *movie = Movie_GetRecord(record->Orig->MovieHandle);
  ASSERT_NE(movie, nullptr);
  THEORA_DECODE_STATE *decoder = movie->Decoder;
  ASSERT_NE(decoder, nullptr);
  EXPECT_EQ(decoder->GraphsReady, 1);
  const int planes[2] = {TheoraDecoder_GetYGraph(decoder), TheoraDecoder_GetUVGraph(decoder)};
  for (int plane : planes) {
    ASSERT_GE(plane, 0);
    EXPECT_NE(Graphics_Graph_GetData(plane, 0), nullptr);
  }
  EXPECT_EQ(LogSince(mark).find(Utf8(u"画像の転送先")), std::string::npos) << LogSince(mark);
  ASSERT_EQ(DrawGraphAt(10, 20, graph, 0), 0);
  std::string first;
  EXPECT_EQ(0, Compare(Screen(), 10, 20, ReferenceFrame(f, raw, 0), &first)) << first;
}

// A filter or blend call that names a movie Graph brings the movie to its current frame before it
// checks anything else, as a draw of the Graph does: also a call refused or clipped to nothing later.
TEST_F(MovieGraph, AFilterCallBringsTheMovieToItsFrameBeforeItsChecks) {
  const Fixture f = FindFixture("small");
  struct MOVIE_FILTER_CASE {
    const char *What;
    std::function<int(int movie, int other)> Call;
    int Result;
  };
  const MOVIE_FILTER_CASE cases[] = {
      {"source clipped to nothing",
       [](int m, int o) { return FilterGraphRectToGraph(m, o, 0, 0, 8, 8, 100000, 0, FILTER_KIND_INVERT); }, 0},
      {"source with an empty rectangle",
       [](int m, int o) { return FilterGraphRectToGraph(m, o, 4, 0, 4, 8, 0, 0, FILTER_KIND_INVERT); }, -1},
      {"source with an unknown kind", [](int m, int o) { return FilterGraphToGraph(m, o, 29); }, -1},
      {"blend Graph of a blend clipped to nothing",
       [](int m, int o) { return BlendGraphRectToGraph(o, 0, 0, 8, 8, m, 0, 0, o, 100000, 0, 255, BLEND_KIND_NORMAL); },
       0},
  };
  for (const MOVIE_FILTER_CASE &c : cases) {
    SCOPED_TRACE(c.What);
    const int graph = LoadGraphFile(f.Path().string().c_str(), 0);
    ASSERT_GE(graph, 0);
    MOVIE_HANDLE_DATA *movie = Movie_GetRecord(Graphics_Graph_GetData(graph, 0)->Orig->MovieHandle);
    ASSERT_NE(movie, nullptr);
    ASSERT_EQ(movie->FrameShown, 0);
    const int other = MakeGraph(f.width, f.height, [](int, int) { return 0xFF000000u; });
    EXPECT_EQ(c.Result, c.Call(graph, other));
    EXPECT_EQ(movie->FrameShown, 1);
    EXPECT_EQ(movie->CallbackRan, 1);
    EXPECT_EQ(DeleteAnyHandle(graph), 0);
  }
}

// With shaders the decoder hands its planes over as Y and UV Graphs and the device converts them with
// the decoders' studio-range rule: the picture equals the decoder's own CPU conversion of the same
// frame (one level for the float products), for 4:2:0, a picture inside a larger frame, and 4:4:4.
TEST_F(MovieGraph, TheDeviceConvertsThePlanesAsTheDecoderDoes) {
  ASSERT_EQ(Movie_UsesYUVGraphs(0), 1);
  EXPECT_EQ(Movie_UsesYUVGraphs(1), 0);
  for (const char *name : {"small", "odd", "full"}) {
    SCOPED_TRACE(name);
    const Fixture f = FindFixture(name);
    const int graph = LoadGraphFile(f.Path().string().c_str(), 0);
    ASSERT_GE(graph, 0);
    GRAPH_HANDLE_DATA *record = Graphics_Graph_GetData(graph, 0);
    ASSERT_NE(record, nullptr);
    MOVIE_HANDLE_DATA *movie = Movie_GetRecord(record->Orig->MovieHandle);
    ASSERT_NE(movie, nullptr);
    THEORA_DECODE_STATE *decoder = movie->Decoder;
    for (int step : {0, 5}) {
      SCOPED_TRACE(step);
      TheoraDecoder_AdvanceFrames(decoder, step);
      Clear(0, 0, 0, 255);
      ASSERT_EQ(DrawGraphAt(4, 6, graph, 0), 0);
      // The device path ran: the planes went up, and after a step the CPU conversion did not run (the
      // open converts the first frame for the movie's own image).
      EXPECT_EQ(decoder->GraphsReady, 1);
      if (step > 0) {
        EXPECT_EQ(decoder->RgbReady, 0);
      }
      EXPECT_GE(TheoraDecoder_GetYGraph(decoder), 0);
      const std::vector<Rgba> screen = Screen();
      const BASEIMAGE *cpu = TheoraDecoder_GetBaseImage(decoder);
      ASSERT_NE(cpu, nullptr);
      ASSERT_NE(cpu->pixels, nullptr);
      const auto expected = [&](int x, int y) {
        const uint8_t *p = static_cast<const uint8_t *>(cpu->pixels) + int64_t(y - 6) * cpu->pitch + 4 * (x - 4);
        return Rgba{p[2], p[1], p[0], 255};
      };
      EXPECT_EQ(0, Mismatches(screen, 4, 6, f.width, f.height, expected, 1, name, false));
      // The frame shown is ffmpeg's too.
      const TimeTable table = TheoraTimeTable(ReadBytes(f.Path()));
      const int shown = table.DecodedFrameOfTime(step);
      std::string first;
      EXPECT_EQ(0, Compare(screen, 4, 6, ReferenceFrame(f, ReadBytes(FixtureDir() / f.raw), shown), &first)) << first;
    }
    EXPECT_EQ(DeleteAnyHandle(graph), 0);
  }
}

// An MP4 becomes a movie Graph through Media Foundation; its planes go up as Y and UV Graphs that the
// device converts: the screen shows ffmpeg's decode of the frame, before and after a seek.
TEST_F(MovieGraph, AnMp4GraphShowsMediaFoundationPicturesThroughTheDevice) {
  const Fixture f = Mp4Fixture();
  const Bytes raw = ReadBytes(FixtureDir() / f.raw);
  const int graph = LoadGraphFile(f.Path().string().c_str(), 0);
  ASSERT_GE(graph, 0);
  graphs.push_back(graph);
  GRAPH_HANDLE_DATA *record = Graphics_Graph_GetData(graph, 0);
  ASSERT_NE(record, nullptr);
  MOVIE_HANDLE_DATA *movie = Movie_GetRecord(record->Orig->MovieHandle);
  ASSERT_NE(movie, nullptr);
  ASSERT_NE(movie->MF.Reader, nullptr) << "the MP4 did not open through Media Foundation";
  for (int n : {0, 13, 6}) {
    SCOPED_TRACE(n);
    if (n != 0) {
      ASSERT_EQ(MovieWin_SeekFrame(movie, n), 0);
    }
    Clear(0, 0, 0, 255);
    ASSERT_EQ(DrawGraphAt(3, 5, graph, 0), 0);
    EXPECT_EQ(movie->MF.GraphsReady, 1);
    EXPECT_EQ(movie->MF.RgbReady, 0);
    std::string first;
    EXPECT_EQ(0, Compare(Screen(), 3, 5, ReferenceFrame(f, raw, n), &first)) << first;
  }
}

HRESULT WINAPI MovieGraphRefusedReader(LPCWSTR, IMFAttributes *, IMFSourceReader **reader) {
  *reader = nullptr;
  return E_FAIL;
}

// An AVI played by DirectShow (Media Foundation's reader refused): where the renderer is given YUV
// samples, it splits them into planes, the update sends them up as the movie's Y and UV Graphs, and the
// screen shows ffmpeg's first picture in the full range of the renderer's conversion.
TEST_F(MovieGraph, ADirectShowMovieShowsItsPlanesThroughTheDevice) {
  Fixture f;
  f.name = "clip";
  f.file = "clip.avi";
  f.raw = "clip.yuv";
  f.width = 160;
  f.height = 120;
  f.pixfmt = "yuv420p";
  const Bytes raw = ReadBytes(FixtureDir() / f.raw);
  const auto realReader = g_WinAPI.MFCreateSourceReaderFromURL;
  g_WinAPI.MFCreateSourceReaderFromURL = MovieGraphRefusedReader;
  const int graph = LoadGraphFile(f.Path().string().c_str(), 0);
  g_WinAPI.MFCreateSourceReaderFromURL = realReader;
  if (graph < 0 && std::getenv("UQ_NO_SYSTEM_AVI") != nullptr) GTEST_SKIP() << "UQ_NO_SYSTEM_AVI";
  ASSERT_GE(graph, 0);
  graphs.push_back(graph);
  GRAPH_HANDLE_DATA *record = Graphics_Graph_GetData(graph, 0);
  ASSERT_NE(record, nullptr);
  const int movieHandle = record->Orig->MovieHandle;
  MOVIE_HANDLE_DATA *movie = Movie_GetRecord(movieHandle);
  ASSERT_NE(movie, nullptr);
  ASSERT_NE(movie->DS.Renderer, nullptr);
  const D_CMovieRender *renderer = movie->DS.Renderer;
  const int code = renderer->m_FormatCode;
  if (code < D_MOVIE_FORMAT_YV12 || code > D_MOVIE_FORMAT_NV11) {
    // RGB from the system's decoder: no planes to make.
    EXPECT_EQ(renderer->m_PlaneBuffer, nullptr);
    GTEST_SKIP() << "the system's decoder gave the renderer RGB (format " << code << ")";
  }
  EXPECT_EQ(renderer->m_NoPlanes, 0);
  // The first picture comes once the graph has paused.
  ASSERT_GE(Movie_Platform_Pause(movie, 0), 0);
  const DWORD start = GetTickCount();
  while (movie->DS.PlanesReady == 0 && GetTickCount() - start < 20000) {
    Movie_UpdateFrame(movieHandle, 0);
    if (movie->DS.PlanesReady == 0) Sleep(5);
  }
  ASSERT_EQ(movie->DS.PlanesReady, 1) << "no planes reached the device";
  EXPECT_GE(movie->YGraph, 0);
  EXPECT_GE(movie->UVGraph, 0);
  EXPECT_EQ(movie->FrameShown, 1);
  Clear(0, 0, 0, 255);
  ASSERT_EQ(DrawGraphAt(2, 3, graph, 0), 0);
  const std::vector<Rgba> screen = Screen();
  // ffmpeg's first picture, full range as the renderer converts (two decoders of one stream).
  const uint8_t *y = raw.data(), *u = y + size_t(f.width) * f.height, *v = u + size_t(f.width / 2) * (f.height / 2);
  const auto expected = [&](int x, int yy) {
    const int px = x - 2, py = yy - 3;
    const size_t c = size_t(py / 2) * (f.width / 2) + size_t(px / 2);
    const double l = y[size_t(py) * f.width + px], du = u[c] - 128.0, dv = v[c] - 128.0;
    const auto byte = [](double value) { return int(std::clamp(value, 0.0, 255.0)); };
    return Rgba{byte(l + 1.402 * dv), byte(l - 0.344136 * du - 0.714136 * dv), byte(l + 1.772 * du), 255};
  };
  EXPECT_EQ(0, Mismatches(screen, 2, 3, f.width, f.height, expected, 6, "DirectShow", false));
}

TEST_F(MovieGraph, AFileNoLoaderReadsAndNoPlayerPlaysFailsCleanly) {
  const fs::path junk = fs::absolute("not_a_movie.bin");
  WriteBytes(junk, Bytes(3000, 0x11));
  const int before = HandleManagerTable[HANDLE_TYPE_GRAPH].Num;
  EXPECT_EQ(LoadGraphFile(junk.string().c_str(), 0), -1);
  EXPECT_EQ(HandleManagerTable[HANDLE_TYPE_GRAPH].Num, before);
  EXPECT_EQ(HandleManagerTable[HANDLE_TYPE_MOVIE].Num, 0);
  fs::remove(junk);
}

// A movie whose picture Graph cannot be set up (no texture may be larger than one texel here) fails
// the load and closes the movie it opened for it.
TEST_F(MovieGraph, AMovieWhosePictureCannotBeSetUpIsClosedAgain) {
  const Fixture f = FindFixture("small");
  const int graphsBefore = HandleManagerTable[HANDLE_TYPE_GRAPH].Num;
  const int largest = g_GraphicsSystem.CreateSettings.MaxTextureSize;
  g_GraphicsSystem.CreateSettings.MaxTextureSize = 1;
  const size_t mark = ReadLog().size();
  const int graph = LoadGraphFile(f.Path().string().c_str(), 0);
  g_GraphicsSystem.CreateSettings.MaxTextureSize = largest;
  EXPECT_EQ(graph, -1);
  const std::string log = ReadLog().substr(mark);
  EXPECT_NE(log.find("Graph Handle Setup Error"), std::string::npos) << log;
  EXPECT_EQ(HandleManagerTable[HANDLE_TYPE_MOVIE].Num, 0);
  EXPECT_EQ(HandleManagerTable[HANDLE_TYPE_GRAPH].Num, graphsBefore);
}

TEST(MovieGraphSoftware, TheSoftwareScreenShowsTheMovieToo) {
  const Fixture f = FindFixture("small");
  const Bytes raw = ReadBytes(FixtureDir() / f.raw);
  g_GraphicsSystem.HardwareForbidden = 1;
  ASSERT_EQ(d3d11test::StartFrontEnd(), 0);
  ASSERT_EQ(Movie_Initialize(), 0);
  ASSERT_EQ(g_GraphicsSystem.HardwareActive, 0);
  const int graph = LoadGraphFile(f.Path().string().c_str(), 0);
  ASSERT_GE(graph, 0);
  MEMIMG &screen = g_GraphicsSystem.SoftScreens[GRAPHICS_SOFT_SCREEN_MAIN];
  MemImg_Clear(&screen, nullptr, 0);
  ASSERT_EQ(DrawGraphAt(5, 7, graph, 0), 0);
  const RefFrame ref = ReferenceFrame(f, raw, 0);
  int wrong = 0;
  for (int y = 0; y < f.height; ++y)
    for (int x = 0; x < f.width; ++x) {
      const uint8_t *p = screen.Image + int64_t(y + 7) * screen.Body->Pitch + int64_t(x + 5) * 4;
      const double *e = &ref.bgr[(size_t(y) * f.width + x) * 3];
      for (int c = 0; c < 3; ++c) wrong += std::abs(p[c] - e[c]) > kGraphTolerance;
    }
  EXPECT_EQ(wrong, 0);
  DeleteAnyHandle(graph);
  Movie_Terminate();
  d3d11test::StopFrontEnd();
  g_GraphicsSystem.HardwareForbidden = 0;
}
