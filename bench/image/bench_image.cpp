// Image benchmarks, run under Wine like the library (scripts/wine-run.sh build/bench/image/bench_image.exe).
//
// PNG: pictures of 1024 x 1024 (smooth gradients with noise, so that every filter type appears) are
// encoded once with stb_image_write in grey, RGB and RGBA; each decoder then decodes the same bytes:
// the library's own reader (BaseImage_LoadPNGFromMemory on a memory stream), libpng 1.6 directly
// (png_read_image into one block, 8-bit output) and stb_image (stbi_load_from_memory). Printed: MB of
// decoded pixels per second, best of three rounds of about 0.4 s, and the ratios own / peer.
//
// Conversion blit: ColorFormatConvertBlt over 1024 x 1024 pixels for the common format pairs against a
// plain per-pixel loop written for that one pair (what a caller would write without the library),
// both compiled -O2. The pairs cover every fast-pair loop shape (1-, 2-, 3- and 4-byte sources, 2-, 3-
// and 4-byte destinations, palettes, the transparent colour to alpha, the colour key) and two pairs of
// the general rule. Printed: megapixels per second and the ratio blit / loop.

#include <png.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_ONLY_PNG
#include "stb_image.h"
#include "stb_image_write.h"

#include "BenchTiming.h"
#include "QnBaseImage.h"
#include "QnBaseImageLoad.h"

namespace {

constexpr int kSize = 1024;

// Units per second of each side, the best of three rounds of 0.4 s in which the sides take turns.
std::vector<double> Rates(std::initializer_list<bench::RATE_SIDE> sides) { return bench::BestRates(0.4, sides); }

// A 32-bit xorshift generator whose state lives on between calls. The state must not start at
// zero, since shifts and xors would keep it there. The timed loops do not draw from it, so each
// run of the program gets the same pictures and source pixels.
uint32_t Noise() {
  static uint32_t s = 2463534242u;
  s ^= s << 13, s ^= s >> 17, s ^= s << 5;
  return s;
}

// Interleaved channels in rows without padding. Each channel has its own slope plus noise of 0 to
// 7: at x = 100, y = 40, channel 0 is (100 + 120) / 8 = 27 plus noise and channel 1 is (200 + 80)
// / 8 = 35 plus noise. Sums above 255 wrap, which puts sharp edges into the gradient. For channel
// 3 the factor of y is 0, so alpha slopes along x alone.
std::vector<uint8_t> Picture(int channels) {
  std::vector<uint8_t> p(size_t(kSize) * kSize * channels);
  for (int y = 0; y < kSize; ++y)
    for (int x = 0; x < kSize; ++x)
      for (int c = 0; c < channels; ++c)
        p[(size_t(y) * kSize + x) * channels + c] = uint8_t((x * (c + 1) + y * (3 - c)) / 8 + (Noise() & 7));
  return p;
}

// The read position of one libpng decode over bytes it does not own; the file vector must outlive
// it.
struct PngRead {
  const uint8_t *data;
  size_t size, pos;
};

// Decodes into the caller's buffer, which keeps its size between calls, so that only the first
// decode of a picture size has to grow it.
void LibpngDecode(const std::vector<uint8_t> &file, std::vector<uint8_t> &out) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  PngRead r{file.data(), file.size(), 0};
  // No error handler was given to libpng, so its default one jumps back here with a nonzero value
  // on an error; control then goes straight to the destroy call, which runs on both paths.
  if (setjmp(png_jmpbuf(png)) == 0) {
    // libpng asks for the file piece by piece; each call copies the next n bytes and moves pos
    // past them.
    png_set_read_fn(png, &r, [](png_structp p, png_bytep d, png_size_t n) {
      PngRead *s = static_cast<PngRead *>(png_get_io_ptr(p));
      std::memcpy(d, s->data + s->pos, n);
      s->pos += n;
    });
    png_read_info(png, info);
    png_set_strip_16(png);
    // Has to come after the transformation is requested and before the row size is asked for,
    // because it makes png_get_rowbytes report the rows as they will be written, with 8-bit
    // samples.
    png_read_update_info(png, info);
    const size_t rowBytes = png_get_rowbytes(png, info);
    const png_uint_32 h = png_get_image_height(png, info);
    out.resize(rowBytes * h);
    // png_read_image wants one pointer per row. Pointing them into a single block gives packed
    // rows: for RGB a row is 3072 bytes, so row 2 starts at byte 6144.
    std::vector<png_bytep> rows(h);
    for (png_uint_32 y = 0; y < h; ++y) rows[y] = out.data() + y * rowBytes;
    png_read_image(png, rows.data());
    png_read_end(png, nullptr);
  }
  png_destroy_read_struct(&png, &info, nullptr);
}

void BenchPng() {
  std::printf("PNG decode, %d x %d, MB of pixels per second (best of 3 alternating rounds)\n", kSize, kSize);
  std::printf("%-8s %10s %10s %10s %12s %12s\n", "image", "own", "libpng", "stb_image", "own/libpng", "own/stb");
  // Indexed by channel count, so entries 0 and 2 only fill the gaps.
  const char *names[] = {"", "grey", "", "RGB", "RGBA"};
  for (int channels : {1, 3, 4}) {
    const std::vector<uint8_t> pixels = Picture(channels);
    int length = 0;
    // The stride is in bytes. The encoder allocates the result itself, hence the copy into a
    // vector and the release with its own macro.
    unsigned char *encoded = stbi_write_png_to_mem(pixels.data(), kSize * channels, kSize, kSize, channels, &length);
    const std::vector<uint8_t> file(encoded, encoded + length);
    STBIW_FREE(encoded);
    // Work is counted in decoded bytes, not file bytes: RGB gives 1024 * 1024 * 3 / 1e6, about
    // 3.15 MB per decode.
    const double mb = double(kSize) * kSize * channels / 1e6;
    std::vector<uint8_t> out;
    const std::vector<double> rates =
        Rates({{mb,
                [&] {
                  // Reading moves the stream on, so each decode opens a new one. Opening, closing
                  // and freeing the image are part of the measured time, as the peers' set-up and
                  // release are of theirs.
                  DATA_STREAM s{*GetMemStreamFunctions(), MemStream_Open(file.data(), file.size())};
                  BASEIMAGE image{};
                  if (BaseImage_LoadPNGFromMemory(&s, &image, 0) != 0) std::printf("own reader failed\n");
                  FreeBaseImage(&image);
                  s.functions.Close(s.stream);
                }},
               {mb, [&] { LibpngDecode(file, out); }},
               {mb, [&] {
                  int w, h, n;
                  // The final 0 keeps the file's own channel count, so the peer produces as many
                  // bytes as mb counts.
                  stbi_uc *d = stbi_load_from_memory(file.data(), int(file.size()), &w, &h, &n, 0);
                  stbi_image_free(d);
                }}});
    const double own = rates[0], lib = rates[1], stb = rates[2];
    std::printf("%-8s %10.1f %10.1f %10.1f %12.2f %12.2f\n", names[channels], own, lib, stb, own / lib, own / stb);
  }
}

PIXELFORMAT Masks(int depth, uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
  PIXELFORMAT f{};
  SetupPixelFormat(&f, depth, r, g, b, a, 0, 0, 0);
  return f;
}

// One row of the conversion table: the formats and switches handed to the library, and a
// hand-written loop that does the same work.
struct Pair {
  const char *name;
  PIXELFORMAT src, dst;
  // With transToAlpha, a pixel of the transparent colour is still written but gets alpha 0. With
  // colorKey it is not written at all, and the destination keeps its old bytes.
  int transToAlpha;
  int colorKey;
  // The plain loop of the same conversion: source pixel bytes to destination pixel bytes, n pixels.
  void (*loop)(const uint8_t *s, uint8_t *d, int n, const PIXELFORMAT &sf);
};

void BenchBlit() {
  PIXELFORMAT argb{}, xrgb{}, rgb{}, r565{}, x555{}, pal{};
  SetupPixelFormatARGB8(&argb), SetupPixelFormatXRGB8(&xrgb), SetupPixelFormatRGB8(&rgb);
  SetupPixelFormatR5G6B5(&r565), SetupPixelFormatX1R5G5B5(&x555), SetupPixelFormatPal8(&pal, 1);
  // The masks go in as red, green, blue, alpha, so abgr has red in the lowest byte.
  const PIXELFORMAT abgr = Masks(32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000), a4 = Masks(16, 0xF00, 0xF0, 0xF, 0xF000);
  const PIXELFORMAT a555 = Masks(16, 0x7C00, 0x3E0, 0x1F, 0x8000);
  PIXELFORMAT f4{}, grey{};
  // Described by channels instead of masks: f4 is four 32-bit floats, grey a single 8-bit channel.
  SetupPixelFormat(&f4, 0, 0, 0, 0, 0, 4, 32, 1);
  SetupPixelFormat(&grey, 0, 0, 0, 0, 0, 1, 8, 0);
  const Pair pairs[] = {
      {"ARGB8 -> ARGB8", argb, argb, 0, 0, [](const uint8_t *s, uint8_t *d, int n, const PIXELFORMAT &) { std::memcpy(d, s, size_t(n) * 4); }},
      {"XRGB8 -> R5G6B5", xrgb, r565, 0, 0, [](const uint8_t *s, uint8_t *d, int n, const PIXELFORMAT &) {
         for (int i = 0; i < n; ++i, s += 4, d += 2) {
           // Bytes lie in memory as blue, green, red. Red 0xFF, green 0x80, blue 0x40 become 31,
           // 32 and 8, packed as 0xFC08.
           const uint16_t v = uint16_t((s[2] >> 3) << 11 | (s[1] >> 2) << 5 | s[0] >> 3);
           std::memcpy(d, &v, 2);
         }}},
      {"RGB8 -> ARGB8", rgb, argb, 0, 0, [](const uint8_t *s, uint8_t *d, int n, const PIXELFORMAT &) {
         for (int i = 0; i < n; ++i, s += 3, d += 4) d[0] = s[0], d[1] = s[1], d[2] = s[2], d[3] = 255;
       }},
      {"RGB8 -> ARGB8 key", rgb, argb, 1, 0, [](const uint8_t *s, uint8_t *d, int n, const PIXELFORMAT &) {
         for (int i = 0; i < n; ++i, s += 3, d += 4) {
           d[0] = s[0], d[1] = s[1], d[2] = s[2];
           d[3] = (s[0] == 0xFF && s[1] == 0 && s[2] == 0xFF) ? 0 : 255;
         }}},
      {"R5G6B5 -> XRGB8", r565, xrgb, 0, 0, [](const uint8_t *s, uint8_t *d, int n, const PIXELFORMAT &) {
         for (int i = 0; i < n; ++i, s += 2, d += 4) {
           const uint32_t v = uint32_t(s[0] | s[1] << 8);
           // Widening leaves the new low bits zero instead of repeating the high ones, so white
           // 0xFFFF becomes 0xF8FCF8, not 0xFFFFFF. The top byte stays 0.
           const uint32_t o = ((v >> 11) << 19) | (((v >> 5) & 63) << 10) | ((v & 31) << 3);
           std::memcpy(d, &o, 4);
         }}},
      {"X1R5G5B5 -> R5G6B5", x555, r565, 0, 0, [](const uint8_t *s, uint8_t *d, int n, const PIXELFORMAT &) {
         for (int i = 0; i < n; ++i, s += 2, d += 2) {
           const uint32_t v = uint32_t(s[0] | s[1] << 8), g = (v >> 5) & 31;
           // Green grows from 5 to 6 bits by repeating its lowest bit: 31 becomes 63, 16 becomes
           // 32 and 1 becomes 3.
           const uint16_t o = uint16_t(((v >> 10) & 31) << 11 | (g << 1 | (g & 1)) << 5 | (v & 31));
           std::memcpy(d, &o, 2);
         }}},
      {"ARGB8 -> ABGR8", argb, abgr, 0, 0, [](const uint8_t *s, uint8_t *d, int n, const PIXELFORMAT &) {
         for (int i = 0; i < n; ++i, s += 4, d += 4) d[0] = s[2], d[1] = s[1], d[2] = s[0], d[3] = s[3];
       }},
      {"Pal8 -> ARGB8", pal, argb, 0, 0, [](const uint8_t *s, uint8_t *d, int n, const PIXELFORMAT &sf) {
         for (int i = 0; i < n; ++i, d += 4) std::memcpy(d, &sf.palette[s[i]], 4);
       }},
      {"XRGB8 -> ARGB8 ckey", xrgb, argb, 0, 1, [](const uint8_t *s, uint8_t *d, int n, const PIXELFORMAT &) {
         for (int i = 0; i < n; ++i, s += 4, d += 4) {
           uint32_t v;
           std::memcpy(&v, s, 4);
           // The comparison masks off the top byte, which carries no colour in XRGB8. A match
           // skips the write, but the loop header still advances both pointers.
           if ((v & 0xFFFFFF) == 0xFF00FF) continue;
           v |= 0xFF000000u;
           std::memcpy(d, &v, 4);
         }}},
      {"R5G6B5 -> A1R5G5B5 key", r565, a555, 1, 0, [](const uint8_t *s, uint8_t *d, int n, const PIXELFORMAT &) {
         for (int i = 0; i < n; ++i, s += 2, d += 2) {
           const uint32_t v = uint32_t(s[0] | s[1] << 8);
           uint32_t o = (v >> 11) << 10 | ((v >> 6) & 31) << 5 | (v & 31);
           // The key is tested after the reduction to 5 bits, so green 1 in the source counts as
           // 0: both 0xF81F and 0xF83F become 0x7C1F and stay without the alpha bit.
           if (o != (31u << 10 | 31u)) o |= 0x8000;
           const uint16_t h = uint16_t(o);
           std::memcpy(d, &h, 2);
         }}},
      {"RGB8 -> R5G6B5", rgb, r565, 0, 0, [](const uint8_t *s, uint8_t *d, int n, const PIXELFORMAT &) {
         for (int i = 0; i < n; ++i, s += 3, d += 2) {
           const uint16_t v = uint16_t((s[2] >> 3) << 11 | (s[1] >> 2) << 5 | s[0] >> 3);
           std::memcpy(d, &v, 2);
         }}},
      {"R5G6B5 -> RGB8", r565, rgb, 0, 0, [](const uint8_t *s, uint8_t *d, int n, const PIXELFORMAT &) {
         for (int i = 0; i < n; ++i, s += 2, d += 3) {
           const uint32_t v = uint32_t(s[0] | s[1] << 8);
           d[0] = uint8_t((v & 31) << 3), d[1] = uint8_t(((v >> 5) & 63) << 2), d[2] = uint8_t((v >> 11) << 3);
         }}},
      {"Grey8 -> ARGB8", grey, argb, 0, 0, [](const uint8_t *s, uint8_t *d, int n, const PIXELFORMAT &) {
         // Alpha takes the grey value as well, not 255.
         for (int i = 0; i < n; ++i, d += 4) d[0] = d[1] = d[2] = d[3] = s[i];
       }},
      {"Pal8 -> R5G6B5", pal, r565, 0, 0, [](const uint8_t *s, uint8_t *d, int n, const PIXELFORMAT &sf) {
         for (int i = 0; i < n; ++i, d += 2) {
           const COLOR_RGBA8 e = sf.palette[s[i]];
           const uint16_t v = uint16_t((e.r >> 3) << 11 | (e.g >> 2) << 5 | e.b >> 3);
           std::memcpy(d, &v, 2);
         }}},
      {"A4R4G4B4 -> ARGB8", a4, argb, 0, 0, [](const uint8_t *s, uint8_t *d, int n, const PIXELFORMAT &) {
         for (int i = 0; i < n; ++i, s += 2, d += 4) {
           const uint32_t v = uint32_t(s[0] | s[1] << 8);
           // Multiplying by 17 repeats the four bits in both halves of the byte: 8 becomes 0x88
           // and 15 becomes 255.
           d[0] = uint8_t((v & 15) * 17), d[1] = uint8_t(((v >> 4) & 15) * 17), d[2] = uint8_t(((v >> 8) & 15) * 17),
           d[3] = uint8_t((v >> 12) * 17);
         }}},
      {"RGBA float -> ARGB8", f4, argb, 0, 0, [](const uint8_t *s, uint8_t *d, int n, const PIXELFORMAT &) {
         for (int i = 0; i < n; ++i, s += 16, d += 4) {
           float v[4];
           std::memcpy(v, s, 16);
           // Source floats run red, green, blue, alpha, while destination bytes run blue, green,
           // red, alpha.
           const int order[4] = {2, 1, 0, 3};
           for (int c = 0; c < 4; ++c) {
             const float x = v[order[c]];
             // Clamps, then truncates: 0.5 gives 127, values above 1 give 255, and zero or less
             // gives 0.
             d[c] = uint8_t(x > 1 ? 255 : x > 0 ? int(x * 255) : 0);
           }
         }}},
  };
  std::printf("\nColorFormatConvertBlt, %d x %d, megapixels per second (best of 3 alternating rounds)\n", kSize, kSize);
  std::printf("%-24s %10s %10s %10s\n", "pair", "blit", "loop", "blit/loop");
  for (const Pair &p : pairs) {
    std::vector<uint8_t> src(size_t(kSize) * kSize * p.src.bytesPerPixel), dst(size_t(kSize) * kSize * p.dst.bytesPerPixel);
    for (size_t i = 0; i < src.size(); ++i) src[i] = uint8_t(Noise());
    // Random bytes read as floats could be NaN or huge. They are replaced by values from 0 to
    // 1.11, so that about a tenth of them still reach the clamp above 1.
    if (p.src.channelFloat)
      for (size_t i = 0; i + 4 <= src.size(); i += 4) {
        const float v = float(Noise() % 1000) / 900.0f;
        std::memcpy(&src[i], &v, 4);
      }
    const int32_t rect[4] = {0, 0, kSize, kSize};
    const double mp = double(kSize) * kSize / 1e6;
    const std::vector<double> rates =
        Rates({{mp,
                [&] {
                  // The transparent colour 0xFF00FF is passed for each pair; whether it matters
                  // depends on the two switches from the table.
                  ColorFormatConvertBlt(dst.data(), kSize * p.dst.bytesPerPixel, &p.dst, src.data(),
                                        kSize * p.src.bytesPerPixel, &p.src, nullptr, 0, nullptr, 0, 0, rect, 0,
                                        p.transToAlpha, 0xFF00FF, 0, 0, 0, p.colorKey, 0);
                }},
               {mp, [&] {
                  // The loops convert a single row, so the row offsets are worked out here with
                  // the same packed pitches the blit gets.
                  for (int y = 0; y < kSize; ++y)
                    p.loop(src.data() + size_t(y) * kSize * p.src.bytesPerPixel,
                           dst.data() + size_t(y) * kSize * p.dst.bytesPerPixel, kSize, p.src);
                }}});
    const double blit = rates[0], loop = rates[1];
    std::printf("%-24s %10.1f %10.1f %10.2f\n", p.name, blit, loop, blit / loop);
  }
}

}  // namespace

int main() {
  BaseImage_Initialize();
  BenchPng();
  BenchBlit();
  return 0;
}
