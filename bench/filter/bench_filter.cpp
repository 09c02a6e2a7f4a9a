// Gaussian blur of a 1600 x 900 picture. On the CPU: FilterGraph on a software Graph (reading the
// Graph into the work image, both passes and the write-back), the best of five, printed as
// "library_ms"; run.sh alternates runs of this program with OpenCV's GaussianBlur of the same picture
// (bench_opencv_native.cpp). On Direct3D 11 (left out with --cpu, as run.sh's later rounds do): the
// same call on a drawable Graph, as the two shader passes of a frame (milliseconds per blur, the
// device finished by a one-pixel read-back).

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "BenchLibrary.h"
#include "BenchTiming.h"
#include "D3D11TestSupport.h"
#include "QnBaseImage.h"
#include "QnGraphicsCreate.h"
#include "QnGraphicsFlip.h"
#include "QnGraphicsWin.h"
#include "QnHandle.h"

namespace {

constexpr int kWidth = 1600, kHeight = 900;
constexpr int kPixelWidth = 16;  // 15 weights, distances 1 to 14 on either side
constexpr int kStrength = 400;   // 4.0

std::vector<uint32_t> Picture() {
  std::mt19937 rng(7);
  std::vector<uint32_t> pixels(size_t(kWidth) * kHeight);
  for (uint32_t &p : pixels) p = rng();
  return pixels;
}

int MakeGraph(const std::vector<uint32_t> &pixels, bool drawable) {
  BASEIMAGE image;
  if (CreateARGB8BaseImage(kWidth, kHeight, &image) != 0) return -1;
  for (int y = 0; y < kHeight; ++y) {
    std::memcpy(static_cast<uint8_t *>(image.pixels) + int64_t(y) * image.pitch, &pixels[size_t(y) * kWidth], kWidth * 4);
  }
  int graph;
  if (drawable) {
    graph = CreateDrawableGraph(kWidth, kHeight, 1);
    Graphics_BltBmpOrBaseImageToGraph3(0, 0, kWidth, kHeight, 0, 0, graph, &image, nullptr, 0, 0, 0, 0);
  } else {
    graph = CreateGraphFromBaseImages(&image, nullptr, 0, 0);
  }
  FreeBaseImage(&image);
  return graph;
}

double CpuLibrary(const std::vector<uint32_t> &pixels) {
  SetUseHardwareDrawFlag(0);
  Graphics_Screen_SetMainScreenSize(640, 480);
  g_GraphicsSystem.Screen.ColorBits = 32;
  if (Graphics_StartUp() != 0) {
    std::printf("the graphics module did not start without a device\n");
    return 0;
  }
  BaseImage_Initialize();
  const int graph = MakeGraph(pixels, false);
  const double seconds = bench::BestSeconds(5, [&] { FilterGraph(graph, FILTER_KIND_GAUSS, kPixelWidth, kStrength); });
  Handle_Delete(graph);
  Graphics_ShutDown();
  SetUseHardwareDrawFlag(1);
  return seconds;
}

double Direct3D11(const std::vector<uint32_t> &pixels) {
  if (!bench::StartLibrary(800, 600)) return 0;
  FlipScreen();
  const int graph = MakeGraph(pixels, true);
  uint32_t colour = 0;
  auto sync = [&] {
    // Reading a pixel of the Graph waits for the device.
    BASEIMAGE image;
    const RECT_I32 one = {0, 0, 1, 1};
    if (Graphics_Screen_LockDrawScreen(&one, &image, graph, 0, 0, 0, 0) == 0) {
      colour = *static_cast<uint32_t *>(image.pixels);
      Graphics_Screen_UnlockDrawScreen();
    }
  };
  const double best =
      1.0 /
      bench::BestRounds(3, {[&] {
                          return bench::FrameRate(
                              2, 20, 4, [&] { FilterGraph(graph, FILTER_KIND_GAUSS, kPixelWidth, kStrength); }, sync);
                        }})[0];
  Handle_Delete(graph);
  bench::StopLibrary();
  return best;
}

}  // namespace

int main(int argc, char **argv) {
  const std::vector<uint32_t> pixels = Picture();
  const double library = CpuLibrary(pixels);
  std::printf("Gaussian blur %dx%d, pixel width %d (29 taps), CPU: FilterGraph on a software Graph\n", kWidth, kHeight,
              kPixelWidth);
  std::printf("library_ms %.2f\n", library * 1000);
  if (argc > 1 && std::strcmp(argv[1], "--cpu") == 0) return 0;
  const double gpu = Direct3D11(pixels);
  std::printf("Direct3D 11 (two shader passes, per frame): %.1f ms per blur\n", gpu * 1000);
  return 0;
}
