// Helpers of the image tests: files, memory streams, byte writers and an independent reading of a base
// image's pixels as red, green, blue, alpha bytes (written from the pixel-format description, not with
// the library's conversion code).
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "FileBytes.h"
#include "ImageCases.h"
#include "QnBaseImage.h"
#include "QnBaseImageLoad.h"
#include "QnFile.h"

namespace imagetest {

using Bytes = std::vector<uint8_t>;

using filebytes::ReadBytes;

// The folder of the fetched test images (written by the build), or empty when missing.
inline std::string DataDir() { return imagecases::CasesDir(); }

// A memory stream over bytes, closed on destruction.
struct MemStream {
  DATA_STREAM stream;
  explicit MemStream(const Bytes &bytes) {
    stream.functions = *GetMemStreamFunctions();
    stream.stream = MemStream_Open(bytes.empty() ? nullptr : bytes.data(), bytes.size());
  }
  ~MemStream() { stream.functions.Close(stream.stream); }
};

// Runs one loader over bytes.
inline int RunLoader(BASEIMAGE_LOADER loader, const Bytes &bytes, BASEIMAGE *image, int headerOnly = 0) {
  MemStream s(bytes);
  std::memset(image, 0, sizeof(*image));
  return loader(&s.stream, image, headerOnly);
}

// The whole load from a memory image, as the library's callers use it.
inline int LoadMemory(const Bytes &bytes, BASEIMAGE *image, int mirror = 0) {
  IMAGE_LOAD_PARAM param;
  InitImageLoadParam(&param, 0);
  return CreateBaseImageOrDIBWithParam(&param, nullptr, bytes.empty() ? static_cast<const void *>("") : bytes.data(), int(bytes.size()), 1, 0,
                                       mirror, 0, image, nullptr, nullptr);
}

// Little-endian writer.
struct Writer {
  Bytes b;
  Writer &u8(uint32_t v) { b.push_back(uint8_t(v)); return *this; }
  Writer &u16(uint32_t v) { return u8(v).u8(v >> 8); }
  Writer &u32(uint32_t v) { return u16(v).u16(v >> 16); }
  Writer &bytes(const void *p, size_t n) {
    b.insert(b.end(), static_cast<const uint8_t *>(p), static_cast<const uint8_t *>(p) + n);
    return *this;
  }
  Writer &text(const char *s) { return bytes(s, std::strlen(s)); }
  Writer &zeros(size_t n) { b.insert(b.end(), n, 0); return *this; }
};

// A 24-bit BMP file whose pixel (x, y) (y counted from the top) is red 100, green 20 y, blue 10 x,
// its rows stored bottom-up or top-down.
inline Bytes SmallBmp(int width, int height, bool topDown) {
  const int stride = (width * 3 + 3) / 4 * 4;
  Writer w;
  w.text("BM").u32(54 + stride * height).u32(0).u32(54);
  w.u32(40).u32(uint32_t(width)).u32(uint32_t(topDown ? -height : height)).u16(1).u16(24).u32(0).u32(0).zeros(16);
  for (int y = 0; y < height; ++y) {
    const int row = topDown ? y : height - 1 - y;
    for (int x = 0; x < width; ++x) w.u8(x * 10).u8(row * 20).u8(100);
    w.zeros(size_t(stride - width * 3));
  }
  return w.b;
}

// One channel of a masked pixel value widened to 8 bits (v x 255 / max); a missing channel gives dflt.
inline uint8_t Channel(uint32_t v, uint32_t mask, uint8_t dflt) {
  if (mask == 0) return dflt;
  int shift = 0;
  while (((mask >> shift) & 1) == 0) ++shift;
  const uint32_t max = mask >> shift;
  return uint8_t(uint64_t((v & mask) >> shift) * 255 / max);
}

// The pixels as R, G, B, A bytes; rows limits the rows read (cube faces are stacked below each other).
inline Bytes ToRGBA(const BASEIMAGE &im, int rows = -1) {
  const PIXELFORMAT &f = im.format;
  if (rows < 0) rows = im.height;
  Bytes out;
  out.reserve(size_t(im.width) * rows * 4);
  for (int y = 0; y < rows; ++y) {
    const uint8_t *row = static_cast<const uint8_t *>(im.pixels) + int64_t(y) * im.pitch;
    for (int x = 0; x < im.width; ++x) {
      const uint8_t *p = row + int64_t(x) * f.bytesPerPixel;
      if (f.bytesPerPixel == 1) {
        const COLOR_RGBA8 e = f.palette[*p];
        out.insert(out.end(), {e.r, e.g, e.b, uint8_t(f.alphaWidth != 0 ? e.a : 255)});
        continue;
      }
      uint32_t v = 0;
      for (int i = 0; i < f.bytesPerPixel && i < 4; ++i) v |= uint32_t(p[i]) << (8 * i);
      out.insert(out.end(), {Channel(v, f.redMask, 0), Channel(v, f.greenMask, 0), Channel(v, f.blueMask, 0),
                             Channel(v, f.alphaMask, 255)});
    }
  }
  return out;
}

// A .qref reference: width, height and R, G, B, A bytes.
using imagecases::ReadReference;
using imagecases::Reference;

// Largest channel difference (colour only when rgbOnly), and where it happened.
inline int MaxDifference(const Bytes &a, const Bytes &b, bool rgbOnly, size_t *where) {
  int worst = 0;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
    if (rgbOnly && i % 4 == 3) continue;
    const int d = a[i] > b[i] ? a[i] - b[i] : b[i] - a[i];
    if (d > worst) worst = d, *where = i;
  }
  return worst;
}

}  // namespace imagetest
