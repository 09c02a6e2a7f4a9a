// The software-path fixture of the filter tests: the graphics module started without a device on a
// 32-bit screen, Graphs made from reference pictures and read back from their software images, and
// the live-block count checked around each call.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "FilterReference.h"
#include "QnBaseImage.h"
#include "QnGraphicsGraph.h"
#include "QnMemory.h"
#include "RecordingBackEnd.h"
#include "Quenra.h"

class GraphFilterTest : public GraphicsTest {
 protected:
  static constexpr int ScreenWidth = 160, ScreenHeight = 120;

  void SetUp() override {
    GraphicsTest::SetUp();
    // The alpha tables, as the library's start-up makes them.
    if (g_BaseImageState.initialized == 0) BaseImage_Initialize();
    SetMainScreenMode(ScreenWidth, ScreenHeight, 32, 60);
    StartUp(false);
  }

  // A software Graph with alpha holding the picture.
  int MakeGraph(const filterref::Picture &picture) {
    BASEIMAGE image;
    EXPECT_EQ(0, CreateARGB8BaseImage(picture.w, picture.h, &image));
    for (int y = 0; y < picture.h; ++y) {
      uint32_t *row = reinterpret_cast<uint32_t *>(static_cast<uint8_t *>(image.pixels) + int64_t(y) * image.pitch);
      for (int x = 0; x < picture.w; ++x) row[x] = picture.at(x, y);
    }
    const int graph = CreateGraphFromBaseImages(&image, nullptr, 0, 0);
    FreeBaseImage(&image);
    EXPECT_GE(graph, 0);
    return graph;
  }

  // The pixels of a software Graph as 0xAARRGGBB.
  static filterref::Picture Read(int graph) {
    const GRAPH_HANDLE_DATA *record = Graphics_Graph_GetData(graph, 0);
    filterref::Picture out;
    if (record == nullptr) {
      ADD_FAILURE() << "no Graph " << graph;
      return out;
    }
    const MEMIMG &image = record->SoftImage;
    EXPECT_EQ(32, image.Body->PixelFormat->bitDepth);
    out = filterref::Picture(image.Width, image.Height);
    for (int y = 0; y < image.Height; ++y) {
      const uint32_t *row = reinterpret_cast<const uint32_t *>(image.Image + int64_t(y) * image.Body->Pitch);
      for (int x = 0; x < image.Width; ++x) out.at(x, y) = row[x];
    }
    return out;
  }

  // A rectangle of a picture.
  static filterref::Picture Crop(const filterref::Picture &p, int x, int y, int w, int h) {
    filterref::Picture out(w, h);
    for (int j = 0; j < h; ++j)
      for (int i = 0; i < w; ++i) out.at(i, j) = p.at(x + i, y + j);
    return out;
  }

  // Differences beyond tolerance per channel; the first few are reported.
  static int Compare(const filterref::Picture &got, const filterref::Picture &want, int tolerance,
                     const std::string &what) {
    std::string where;
    const int bad = filterref::Differences(got, want, tolerance, &where);
    if (bad > 0) ADD_FAILURE() << what << ": " << bad << " pixels differ," << where;
    return bad;
  }
};
