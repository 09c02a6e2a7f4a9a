// The DirectShow movie renderer on a device with shaders (Direct3D 11 or Direct3D 9, the suite that
// links this): a YUV video's samples are split into a luma and an interleaved chroma plane, and its
// RGB frame is made from the first sample only; the movie update sends the planes up as the movie's
// Y and UV Graphs and the device converts them into the movie's Graph with the full-range rule of the
// renderer's layouts. Samples are made here, as YV12 and YUY2 bytes; the expected picture is worked
// out here in doubles.

#include "QnUseCStrmBaseFilter.h"  // first: the DirectShow headers in the order the base layer needs

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "FrontEndTest.h"
#include "QnGraphics.h"
#include "QnGraphicsCreate.h"
#include "QnGraphicsGraph.h"
#include "QnGraphicsMovie.h"
#include "QnHandle.h"
#include "QnMovie.h"
#include "Quenra.h"

namespace {

using frontendtest::Rgba;

constexpr int kPlanesWidth = 64, kPlanesHeight = 48;
// The 2^15 fixed-point factors against doubles, and the texture's 8-bit storage.
constexpr int kPlanesTolerance = 2;

// A sample that hands out a byte block (the renderer reads only its pointer and length).
class PlanesTestSample : public IMediaSample {
 public:
  explicit PlanesTestSample(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
  STDMETHODIMP QueryInterface(REFIID iid, void **out) override {
    if (out == nullptr) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IMediaSample)) {
      *out = static_cast<IMediaSample *>(this);
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return 1; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  STDMETHODIMP GetPointer(BYTE **out) override {
    *out = bytes_.data();
    return S_OK;
  }
  STDMETHODIMP_(long) GetSize() override { return long(bytes_.size()); }
  STDMETHODIMP GetTime(REFERENCE_TIME *, REFERENCE_TIME *) override { return VFW_E_SAMPLE_TIME_NOT_SET; }
  STDMETHODIMP SetTime(REFERENCE_TIME *, REFERENCE_TIME *) override { return S_OK; }
  STDMETHODIMP IsSyncPoint() override { return S_OK; }
  STDMETHODIMP SetSyncPoint(BOOL) override { return S_OK; }
  STDMETHODIMP IsPreroll() override { return S_FALSE; }
  STDMETHODIMP SetPreroll(BOOL) override { return S_OK; }
  STDMETHODIMP_(long) GetActualDataLength() override { return long(bytes_.size()); }
  STDMETHODIMP SetActualDataLength(long) override { return S_OK; }
  STDMETHODIMP GetMediaType(AM_MEDIA_TYPE **type) override {
    *type = nullptr;
    return S_FALSE;
  }
  STDMETHODIMP SetMediaType(AM_MEDIA_TYPE *) override { return S_OK; }
  STDMETHODIMP IsDiscontinuity() override { return S_FALSE; }
  STDMETHODIMP SetDiscontinuity(BOOL) override { return S_OK; }
  STDMETHODIMP GetMediaTime(LONGLONG *, LONGLONG *) override { return VFW_E_MEDIA_TIME_NOT_SET; }
  STDMETHODIMP SetMediaTime(LONGLONG *, LONGLONG *) override { return S_OK; }

 private:
  std::vector<uint8_t> bytes_;
};

// A frame's luma and chroma at each pixel, as functions of the frame number, wide enough apart that a
// studio-range conversion or a half-chroma shift shows.
int PlanesLuma(int frame, int x, int y) { return (x * 3 + y * 2 + frame * 37) % 236 + 10; }
int PlanesU(int frame, int cx, int cy) { return (cx * 9 + cy * 5 + frame * 50) % 200 + 28; }
int PlanesV(int frame, int cx, int cy) { return (cx * 4 + cy * 11 + frame * 90) % 190 + 30; }

struct PlanesLayout {
  const char *name;
  const GUID *subtype;
  DWORD fourcc;
  WORD bits;
  int chromaRows;  // 2: a chroma pair covers two rows (4:2:0), 1: one (4:2:2)
};

// The sample bytes of frame n in the layout.
std::vector<uint8_t> PlanesSample(const PlanesLayout &layout, int n) {
  const int w = kPlanesWidth, h = kPlanesHeight;
  std::vector<uint8_t> bytes;
  if (layout.chromaRows == 2) {  // YV12: Y, then V, then U, each chroma plane w/2 x h/2
    bytes.resize(size_t(w) * h * 3 / 2);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) bytes[size_t(y) * w + x] = uint8_t(PlanesLuma(n, x, y));
    uint8_t *v = bytes.data() + size_t(w) * h, *u = v + size_t(w / 2) * (h / 2);
    for (int cy = 0; cy < h / 2; ++cy)
      for (int cx = 0; cx < w / 2; ++cx) {
        v[size_t(cy) * (w / 2) + cx] = uint8_t(PlanesV(n, cx, cy));
        u[size_t(cy) * (w / 2) + cx] = uint8_t(PlanesU(n, cx, cy));
      }
  } else {  // YUY2: Y0 U Y1 V per pixel pair
    bytes.resize(size_t(w) * h * 2);
    for (int y = 0; y < h; ++y)
      for (int cx = 0; cx < w / 2; ++cx) {
        uint8_t *p = bytes.data() + size_t(y) * w * 2 + size_t(cx) * 4;
        p[0] = uint8_t(PlanesLuma(n, 2 * cx, y));
        p[1] = uint8_t(PlanesU(n, cx, y));
        p[2] = uint8_t(PlanesLuma(n, 2 * cx + 1, y));
        p[3] = uint8_t(PlanesV(n, cx, y));
      }
  }
  return bytes;
}

// Full-range BT.601, luma unscaled: the colour of pixel (x, y) of frame n.
Rgba PlanesExpected(const PlanesLayout &layout, int n, int x, int y) {
  const double l = PlanesLuma(n, x, y), u = PlanesU(n, x / 2, y / layout.chromaRows) - 128.0,
               v = PlanesV(n, x / 2, y / layout.chromaRows) - 128.0;
  const auto byte = [](double c) { return int(std::clamp(c, 0.0, 255.0)); };
  return Rgba{byte(l + 1.402 * v), byte(l - 0.344136 * u - 0.714136 * v), byte(l + 1.772 * u), 255};
}

class MovieRendererPlanes : public frontendtest::FrontEnd {
 protected:
  void SetUp() override {
    FrontEnd::SetUp();
    ASSERT_EQ(Movie_Initialize(), 0);
  }
  void TearDown() override {
    FrontEnd::TearDown();
    Movie_Terminate();
  }
};

// The media type set for a renderer that the open allowed planes or not.
HRESULT PlanesSetType(D_CMovieRender *renderer, const PlanesLayout &layout) {
  VIDEOINFOHEADER info{};
  info.bmiHeader.biSize = sizeof(info.bmiHeader);
  info.bmiHeader.biWidth = kPlanesWidth;
  info.bmiHeader.biHeight = kPlanesHeight;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = layout.bits;
  info.bmiHeader.biCompression = layout.fourcc;
  AM_MEDIA_TYPE type{};
  type.majortype = MEDIATYPE_Video;
  type.subtype = *layout.subtype;
  type.formattype = FORMAT_VideoInfo;
  type.cbFormat = sizeof(info);
  type.pbFormat = reinterpret_cast<BYTE *>(&info);
  return renderer->SetMediaType(&type);
}

TEST_F(MovieRendererPlanes, YuvSamplesGoToTheDeviceAsPlanesAndShowInFullRange) {
  // The device converts planes: the movie open allows the renderer to make them.
  ASSERT_GE(GetShaderModelLevel(), 200);
  ASSERT_EQ(Movie_UsesYUVGraphs(0), 1);
  const PlanesLayout layouts[] = {
      {"YV12", &MEDIASUBTYPE_YV12, MAKEFOURCC('Y', 'V', '1', '2'), 12, 2},
      {"YUY2", &MEDIASUBTYPE_YUY2, MAKEFOURCC('Y', 'U', 'Y', '2'), 16, 1},
  };
  for (const PlanesLayout &layout : layouts) {
    SCOPED_TRACE(layout.name);
    HRESULT made = E_FAIL;
    D_CMovieRender *renderer = D_CMovieRender_CreateInstance(nullptr, &made);
    ASSERT_NE(renderer, nullptr);
    // Not allowed (no device conversion): no planes.
    D_CMovieRender *cpuOnly = D_CMovieRender_CreateInstance(nullptr, &made);
    ASSERT_NE(cpuOnly, nullptr);
    ASSERT_EQ(PlanesSetType(cpuOnly, layout), S_OK);
    EXPECT_EQ(cpuOnly->m_NoPlanes, 1);
    EXPECT_EQ(cpuOnly->m_PlaneBuffer, nullptr);
    cpuOnly->Release();
    renderer->m_PlanesAllowed = Movie_UsesYUVGraphs(0);
    ASSERT_EQ(PlanesSetType(renderer, layout), S_OK);
    // Allowed: the planes are made.
    EXPECT_EQ(renderer->m_NoPlanes, 0);
    ASSERT_NE(renderer->m_PlaneBuffer, nullptr);
    ASSERT_NE(renderer->m_FrameBuffer, nullptr);

    // The movie that shows the renderer's frames in a Graph of the frame's size.
    MOVIE_HANDLE_DATA *movie = new MOVIE_HANDLE_DATA{};
    movie->YGraph = movie->UVGraph = -1;
    movie->DS.Renderer = renderer;
    movie->CurrentImage = &movie->FrameImage;
    GRAPH_CREATE_PARAM param;
    InitGraphCreateParamFromSettings(&param);
    InitGraphCreateParamDrawable(&param, 32, 0);
    const int graph = CreateEmptyGraphWithParam(&param, kPlanesWidth, kPlanesHeight, 0, 0, 0, 0, 0);
    ASSERT_GE(graph, 0);
    graphs.push_back(graph);
    movie->UpdateCallback = Graphics_Graph_UpdateMovie;
    movie->UserValue = graph;

    for (int n : {0, 1, 2}) {
      SCOPED_TRACE(n);
      PlanesTestSample sample(PlanesSample(layout, n));
      ASSERT_EQ(renderer->DoRenderSample(&sample), S_OK);
      EXPECT_EQ(renderer->m_NewFrame, 1);
      // The planes hold this sample: luma as it came, chroma pairs U first.
      EXPECT_EQ(renderer->m_PlaneBuffer[5 * renderer->m_YPitch + 7], PlanesLuma(n, 7, 5));
      EXPECT_EQ(renderer->m_UVPlane[3 * renderer->m_UVPitch + 2 * 4], PlanesU(n, 4, 3));
      EXPECT_EQ(renderer->m_UVPlane[3 * renderer->m_UVPitch + 2 * 4 + 1], PlanesV(n, 4, 3));
      // The RGB frame is the first sample's, also after later ones.
      const uint8_t *rgb = renderer->m_FrameBuffer + 9 * renderer->m_Pitch + 4 * 11;
      const Rgba first = PlanesExpected(layout, 0, 11, 9);
      EXPECT_NEAR(rgb[0], first.b, kPlanesTolerance);
      EXPECT_NEAR(rgb[1], first.g, kPlanesTolerance);
      EXPECT_NEAR(rgb[2], first.r, kPlanesTolerance);

      // The update sends the planes up and the device converts them into the Graph.
      movie->FrameShown = 0;
      ASSERT_EQ(Movie_Platform_Update(movie), 0);
      EXPECT_EQ(movie->NewFrame, 1);
      EXPECT_EQ(movie->CallbackRan, 1);
      EXPECT_EQ(movie->DS.PlanesReady, 1);
      EXPECT_GE(movie->YGraph, 0);
      EXPECT_GE(movie->UVGraph, 0);
      EXPECT_EQ(movie->FrameShown, 1);
      Clear(0, 0, 0, 255);
      ASSERT_EQ(DrawGraphAt(3, 4, graph, 0), 0);
      const std::vector<Rgba> screen = Screen();
      EXPECT_EQ(0, Mismatches(
                       screen, 3, 4, kPlanesWidth, kPlanesHeight,
                       [&](int x, int y) { return PlanesExpected(layout, n, x - 3, y - 4); }, kPlanesTolerance,
                       layout.name, false));
    }
    // The plane Graphs go before the record they report their deletion to.
    EXPECT_EQ(DeleteAnyHandle(movie->YGraph), 0);
    EXPECT_EQ(DeleteAnyHandle(movie->UVGraph), 0);
    EXPECT_EQ(movie->YGraph, -1);
    delete movie;
    renderer->Release();
  }
}

}  // namespace
