// The blur benchmark's peer, built natively against Debian's OpenCV: GaussianBlur of the same 1600 x
// 900 four-channel picture with the library's reach (29 taps, sigma 4, edge pixels repeated), on one
// thread (the library's blur runs on one) and on OpenCV's own thread count. Prints the best of five
// (one in a smoke run) in milliseconds; bench/filter/run.sh alternates runs of it with the library's.

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "BenchTiming.h"

namespace {

constexpr int kWidth = 1600, kHeight = 900;

}  // namespace

int main() {
  std::mt19937 rng(7);
  std::vector<uint32_t> pixels(size_t(kWidth) * kHeight);
  for (uint32_t &p : pixels) p = rng();
  const cv::Mat source(kHeight, kWidth, CV_8UC4, pixels.data());
  cv::Mat blurred(kHeight, kWidth, CV_8UC4);
  auto blur = [&] { cv::GaussianBlur(source, blurred, cv::Size(29, 29), 4.0, 4.0, cv::BORDER_REPLICATE); };
  const int threads = cv::getNumThreads();
  blur();
  const double many = bench::BestSeconds(5, blur);
  cv::setNumThreads(1);
  blur();
  const double one = bench::BestSeconds(5, blur);
  std::printf("opencv %s\n", CV_VERSION);
  std::printf("opencv_ms %.2f\n", one * 1e3);
  std::printf("opencv_threads %d %.2f\n", threads, many * 1e3);
  return 0;
}
