// Movie Graphs on the device of the suite that links this (Direct3D 11 or Direct3D 9): an .ogv given
// to the Graph loader becomes a Graph that, drawn, shows the movie's current picture as ffmpeg
// decodes it, by the back end's own way there (Direct3D 11: the decoder's plane Graphs converted by a
// filter; Direct3D 9: the decoder's YUV surface converted by the device when the stream's chroma fits
// one), before and after the movie moves on and after the device is made again. The tolerance is
// checked to be one that swapped chroma planes or chroma half a sample off would exceed.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FrontEndTest.h"
#include "MovieTestSupport.h"
#include "QnGraphics.h"
#include "QnGraphicsGraph.h"
#include "QnGraphicsWin.h"
#include "QnHandle.h"
#include "QnMovie.h"
#include "QnUseCLibOggTheora.h"
#include "Quenra.h"

using namespace frontendtest;
using namespace movietest;

namespace {

// Table rounding, the reference's own, and the texture's 8-bit storage.
constexpr int kTolerance = 3;
constexpr int kLeft = 4, kTop = 6;

class MovieFrame : public FrontEnd {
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

  // Pixels of the screen at (kLeft, kTop) off the reference (and off the other reference, when
  // given) by more than the tolerance.
  static int Wrong(const std::vector<Rgba> &screen, const RefFrame &ref, const RefFrame *other, std::string *first) {
    int wrong = 0;
    for (int y = 0; y < ref.height; ++y)
      for (int x = 0; x < ref.width; ++x) {
        const Rgba &p = screen[size_t(kTop + y) * kScreenWidth + size_t(kLeft + x)];
        const auto off = [&](const RefFrame &r) {
          const double *e = &r.bgr[(size_t(y) * r.width + x) * 3];
          return std::abs(p.b - e[0]) > kTolerance || std::abs(p.g - e[1]) > kTolerance ||
                 std::abs(p.r - e[2]) > kTolerance;
        };
        const double *e = &ref.bgr[(size_t(y) * ref.width + x) * 3];
        if (off(ref) && (other == nullptr || off(*other))) {
          if (wrong++ == 0 && first != nullptr)
            *first = "(" + std::to_string(x) + "," + std::to_string(y) + ") " + Describe(p) + " want " +
                     std::to_string(int(e[2])) + "," + std::to_string(int(e[1])) + "," + std::to_string(int(e[0]));
        }
      }
    return wrong;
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

  // The frame drawn went the back end's device way: on Direct3D 9 through the YUV surface when the
  // stream's chroma is halved across (4:4:4 has no YUV surface layout and converts on the CPU), on
  // Direct3D 11 through the plane Graphs. After the first frame (whose CPU image the open makes) the
  // CPU conversion does not run on the device way.
  static void ExpectDeviceWay(const Fixture &f, const THEORA_DECODE_STATE *decoder, bool afterFirst) {
    bool device = true;
    if (ThisBackEnd() == BACK_END_D3D9) {
      device = f.pixfmt != "yuv444p";
      EXPECT_EQ(decoder->Surface != nullptr, device);
      EXPECT_EQ(decoder->SurfaceReady, device ? 1 : 0);
    } else {
      EXPECT_EQ(decoder->GraphsReady, 1);
    }
    if (afterFirst) {
      EXPECT_EQ(decoder->RgbReady, device ? 0 : 1);
    }
  }

  // The screen shows ffmpeg's picture of the movie's time frame, and would not have with the chroma
  // planes swapped or the chroma one pixel (half a chroma sample) to the side. Through a YUV surface
  // the device's conversion may hold the levels to the studio range (see ReferenceFrame).
  void ExpectPicture(const Fixture &f, const Bytes &raw, const TimeTable &table, int timeFrame,
                     const THEORA_DECODE_STATE *decoder) {
    const int shown = table.decodedFrameOfData[size_t(table.dataFrameOfTime[size_t(timeFrame)])];
    const std::vector<Rgba> screen = Screen();
    const bool surface = decoder->Surface != nullptr;
    std::string first;
    const RefFrame held = ReferenceFrame(f, raw, shown, false, 0, true);
    EXPECT_EQ(0, Wrong(screen, ReferenceFrame(f, raw, shown), surface ? &held : nullptr, &first)) << first;
    const int some = f.width * f.height / 100;
    for (bool studioLevels : {false, true}) {
      EXPECT_GT(Wrong(screen, ReferenceFrame(f, raw, shown, true, 0, studioLevels), nullptr, nullptr), some);
      EXPECT_GT(Wrong(screen, ReferenceFrame(f, raw, shown, false, 1, studioLevels), nullptr, nullptr), some);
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
    int timeFrame = 0;
    for (int step : {0, 5, 1}) {
      SCOPED_TRACE(step);
      TheoraDecoder_AdvanceFrames(decoder, step);
      timeFrame += step;
      Clear(0, 0, 0, 255);
      ASSERT_EQ(DrawGraphAt(kLeft, kTop, graph, 0), 0);
      ExpectDeviceWay(f, decoder, step > 0);
      ExpectPicture(f, raw, table, timeFrame, decoder);
    }
    // A draw with no new frame shows the same picture.
    Clear(0, 0, 0, 255);
    ASSERT_EQ(DrawGraphAt(kLeft, kTop, graph, 0), 0);
    ExpectPicture(f, raw, table, timeFrame, decoder);
  }
}

// The device goes and comes back (the YUV surface is released with it): the next draws show the
// movie's pictures again, the way they went before.
TEST_F(MovieFrame, TheMovieShowsAgainOnANewDevice) {
  const Fixture f = FindFixture("small");
  const Bytes raw = ReadBytes(FixtureDir() / f.raw);
  const TimeTable table = TheoraTimeTable(ReadBytes(f.Path()));
  THEORA_DECODE_STATE *decoder = nullptr;
  const int graph = Load(f, &decoder);
  ASSERT_GE(graph, 0);
  ASSERT_EQ(DrawGraphAt(kLeft, kTop, graph, 0), 0);
  ASSERT_EQ(FlipScreen(), 0);
  ASSERT_EQ(RebuildGraphicsDevice(), 0);
  ASSERT_TRUE(OnThisBackEnd());
  ASSERT_EQ(FlipScreen(), 0);
  int timeFrame = 0;
  for (int step : {0, 3}) {
    SCOPED_TRACE(step);
    TheoraDecoder_AdvanceFrames(decoder, step);
    timeFrame += step;
    Clear(0, 0, 0, 255);
    ASSERT_EQ(DrawGraphAt(kLeft, kTop, graph, 0), 0);
    ExpectDeviceWay(f, decoder, false);
    ExpectPicture(f, raw, table, timeFrame, decoder);
  }
}

}  // namespace
