// Base-image pixel operations on the CPU: rectangle copy and scaled copy, pixel read and write, fills,
// circles, flips, views, alpha classification and the 2x2 down-scaling of mip levels.
// Calls: QnBaseImage (conversion blit, decompression, half floats), QnColorCode, QnMemory. State: none.

#include <algorithm>
#include <cstring>

#include "QnBaseImage.h"
#include "QnColorCode.h"
#include "QnMemory.h"

// ---- Internal functions ---------------------------------------------------------------------------

static uint8_t *Ops_Pixel(const BASEIMAGE *image, int64_t x, int64_t y) {
  // Widening x and y to 64 bits keeps y * pitch from overflowing int on large images. There is no
  // range check here, so callers clip or test the coordinates first.
  return static_cast<uint8_t *>(image->pixels) + y * image->pitch + x * image->format.bytesPerPixel;
}

// Puts the first byte in the lowest bits whatever the host's byte order or the pixel's alignment:
// the three bytes 0x11, 0x22, 0x33 give 0x332211. At most four bytes are read, as the result holds
// no more.
static uint32_t Ops_Read(const uint8_t *p, int bytes) {
  uint32_t v = 0;
  for (int i = 0; i < bytes && i < 4; ++i) v |= uint32_t(p[i]) << (8 * i);
  return v;
}

// The inverse of Ops_Read, lowest byte first, with the same limit of four bytes.
static void Ops_Write(uint8_t *p, int bytes, uint32_t v) {
  for (int i = 0; i < bytes && i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

// True for formats described by float channels. ReadBaseImagePixel and WriteBaseImagePixel test
// this before anything else, because such pixels have no use for masks or a palette.
static bool Ops_IsFloat(const PIXELFORMAT &f) { return f.channelCount != 0 && f.channelFloat != 0; }

// The value a fill writes: the red argument itself for 1-byte pixels, else the format's colour code.
static uint32_t Ops_FillValue(const BASEIMAGE *image, int red, int green, int blue, int alpha) {
  // Only the low byte counts, so a red of 300 stores 44; green, blue and alpha are ignored.
  // DrawBaseImageCircle does not come through here and uses MakeColorCodeForFormat for one-byte
  // pixels too.
  if (image->format.bytesPerPixel == 1) return uint32_t(red) & 0xFF;
  return MakeColorCodeForFormat(&image->format, red, green, blue, alpha);
}

// Clips {x, y, w, h} to the image; false when the rectangle misses it.
static bool Ops_ClipRect(const BASEIMAGE *image, int64_t *x, int64_t *y, int64_t *w, int64_t *h) {
  // Rejecting origins past the right or lower edge first keeps width - x and height - y positive
  // in the two minimums below.
  if (*x >= image->width || *y >= image->height || *w <= 0 || *h <= 0) return false;
  // The part left of the image comes off the width before x is zeroed: x = -3 with w = 10 becomes
  // x = 0 with w = 7. Swapping the two assignments would lose the amount to cut.
  if (*x < 0) *w += *x, *x = 0;
  if (*y < 0) *h += *y, *y = 0;
  *w = std::min<int64_t>(*w, image->width - *x);
  *h = std::min<int64_t>(*h, image->height - *y);
  // A rectangle wholly to the left or above shows up only now: x = -10 with w = 5 leaves w = -5.
  return *w > 0 && *h > 0;
}

// The span must already be clipped and value already encoded for the image's format.
static void Ops_FillSpan(const BASEIMAGE *image, int64_t x, int64_t y, int64_t w, uint32_t value) {
  const int bytes = image->format.bytesPerPixel;
  uint8_t *p = Ops_Pixel(image, x, y);
  for (int64_t i = 0; i < w; ++i, p += bytes) Ops_Write(p, bytes, value);
}

// Goes row by row through the pitch and returns 0, so the public fills can hand its result
// straight on.
static int Ops_Fill(BASEIMAGE *image, int64_t x, int64_t y, int64_t w, int64_t h, uint32_t value) {
  for (int64_t j = 0; j < h; ++j) Ops_FillSpan(image, x, y + j, w, value);
  return 0;
}

// Exchanges pixel a with pixel b (bytes each).
static void Ops_Swap(uint8_t *a, uint8_t *b, int bytes) {
  // Sixteen bytes hold four 32-bit channels, so bytes must not exceed 16. The two pixels must also
  // be different ones, since memcpy does not allow overlap; the flip loops stop at the middle for
  // that reason too.
  uint8_t t[16];
  std::memcpy(t, a, size_t(bytes));
  std::memcpy(a, b, size_t(bytes));
  std::memcpy(b, t, size_t(bytes));
}

// ---- Public functions -----------------------------------------------------------------------------

int CopyBaseImageRect(int srcX, int srcY, int width, int height, int destX, int destY, BASEIMAGE *source,
                      BASEIMAGE *dest) {
  if (source == nullptr || dest == nullptr) return -1;
  // Rectangles are addressed pixel by pixel, which block-compressed data does not allow. Source is
  // therefore not const: it may be decompressed by a copy that only reads it.
  if (DecompressBaseImage(source, 1) != 0 || DecompressBaseImage(dest, 1) != 0) return -1;
  // The clipping runs in 64 bits so that sums of extreme int arguments cannot overflow.
  int64_t sx = srcX, sy = srcY, w = width, h = height, dx = destX, dy = destY;
  // Cutting the source's left side moves the destination right by the same amount, so the
  // remaining pixels land where they would have: sx = -4, w = 10, dx = 20 becomes sx = 0, w = 6,
  // dx = 24. sx is zeroed last because both other terms need it.
  if (sx < 0) w += sx, dx -= sx, sx = 0;
  if (sy < 0) h += sy, dy -= sy, sy = 0;
  // The same cut seen from the destination. It can only increase sx, so the source origin made
  // non-negative above stays that way.
  if (dx < 0) w += dx, sx -= dx, dx = 0;
  if (dy < 0) h += dy, sy -= dy, dy = 0;
  w = std::min<int64_t>(w, dest->width - dx);
  h = std::min<int64_t>(h, dest->height - dy);
  w = std::min<int64_t>(w, source->width - sx);
  h = std::min<int64_t>(h, source->height - sy);
  // A copy with no overlap counts as done, unlike ZeroBaseImageRect and FillBaseImageRect, which
  // return -1 when their rectangle misses the image.
  if (w <= 0 || h <= 0) return 0;
  // Left, top, right and bottom of the source, with right and bottom exclusive. It is clipped
  // against both images by now, so the blit stays inside each.
  const int32_t rect[4] = {int32_t(sx), int32_t(sy), int32_t(sx + w), int32_t(sy + h)};
  ColorFormatConvertBlt(dest->pixels, dest->pitch, &dest->format, source->pixels, source->pitch, &source->format,
                        nullptr, 0, nullptr, int(dx), int(dy), rect, 0, 0, 0, 0, 0, 0, 0, 1);
  return 0;
}

int StretchBltBaseImage(int srcX1, int srcY1, int srcX2, int srcY2, BASEIMAGE *source, int destX1, int destY1,
                        int destX2, int destY2, BASEIMAGE *dest, int filter) {
  if (source == nullptr || dest == nullptr) return -1;
  // Rectangles are half-open and must lie wholly inside their image: nothing is clipped here, and
  // swapped corners are refused rather than mirrored. The strict x1 < x2 and y1 < y2 also keep the
  // divisions for the steps away from zero.
  auto valid = [](const BASEIMAGE *im, int x1, int y1, int x2, int y2) {
    return 0 <= x1 && x1 < x2 && x2 <= im->width && 0 <= y1 && y1 < y2 && y2 <= im->height;
  };
  if (!valid(source, srcX1, srcY1, srcX2, srcY2) || !valid(dest, destX1, destY1, destX2, destY2)) return -1;
  const int64_t sw = srcX2 - srcX1, sh = srcY2 - srcY1, dw = destX2 - destX1, dh = destY2 - destY1;
  // At equal sizes there is nothing to scale, so filter plays no part and the rectangle copy does
  // the work.
  if (sw == dw && sh == dh) return CopyBaseImageRect(srcX1, srcY1, int(sw), int(sh), destX1, destY1, source, dest);
  if (DecompressBaseImage(source, 1) != 0 || DecompressBaseImage(dest, 1) != 0) return -1;
  // Steps are source pixels per destination pixel in 16.16 fixed point: 100 pixels stretched to
  // 200 give 6553600 / 200 = 32768, half a pixel. The division rounds down, so the last sample
  // stays before srcX2 and srcY2.
  const int64_t stepX = (sw << 16) / dw, stepY = (sh << 16) / dh;
  for (int64_t j = 0; j < dh; ++j) {
    const int64_t py = (int64_t(srcY1) << 16) + j * stepY;
    for (int64_t i = 0; i < dw; ++i) {
      const int64_t px = (int64_t(srcX1) << 16) + i * stepX;
      const int x = int(px >> 16), y = int(py >> 16);
      int c[4] = {0, 0, 0, 0};
      // Filter 1 blends four neighbours; other values take the pixel at the position rounded down.
      // With a step of 32768, destination columns 0 and 1 both read source column 0.
      if (filter != 1) {
        ReadBaseImagePixel(source, x, y, &c[0], &c[1], &c[2], &c[3]);
      } else {
        // The right and lower neighbours clamp to the image's edge.
        const int x1 = std::min(x + 1, source->width - 1), y1 = std::min(y + 1, source->height - 1);
        // Order is upper left, upper right, lower left, lower right, matching w00, w10, w01 and
        // w11.
        int p[4][4] = {};
        ReadBaseImagePixel(source, x, y, &p[0][0], &p[0][1], &p[0][2], &p[0][3]);
        ReadBaseImagePixel(source, x1, y, &p[1][0], &p[1][1], &p[1][2], &p[1][3]);
        ReadBaseImagePixel(source, x, y1, &p[2][0], &p[2][1], &p[2][2], &p[2][3]);
        ReadBaseImagePixel(source, x1, y1, &p[3][0], &p[3][1], &p[3][2], &p[3][3]);
        // The low 16 bits are the position's fraction between x and x + 1, and between y and y +
        // 1.
        const int64_t fx = px & 0xFFFF, fy = py & 0xFFFF;
        // Each weight is the product of the two fractions on its own side. Halfway between two
        // columns on an exact row (fx = 0x8000, fy = 0) gives w10 = 0x7FFF and w00 = 0x7FFE, with
        // the lower two at 0. The sum stays below 0x10000, so a blend cannot exceed its largest
        // input.
        const int64_t w11 = (fx * fy) >> 16, w01 = ((0xFFFF - fx) * fy) >> 16, w10 = (fx * (0xFFFF - fy)) >> 16,
                      w00 = ((0xFFFF - fx) * (0xFFFF - fy)) >> 16;
        for (int k = 0; k < 4; ++k)
          c[k] = int((w11 * p[3][k] + w01 * p[2][k] + w10 * p[1][k] + w00 * p[0][k]) >> 16);
      }
      // Colours travel as separate red, green, blue and alpha values, which is what lets source
      // and destination have different formats.
      WriteBaseImagePixel(dest, destX1 + int(i), destY1 + int(j), c[0], c[1], c[2], c[3]);
    }
  }
  return 0;
}

int ReadBaseImagePixel(BASEIMAGE *image, int x, int y, int *red, int *green, int *blue, int *alpha) {
  // Decompression is requested on each call, so a single read of a compressed image may convert
  // the whole image; that is why image is not const.
  if (image == nullptr || image->pixels == nullptr || DecompressBaseImage(image, 1) != 0) return -1;
  // The unsigned casts turn -1 into 4294967295, so one comparison per axis rejects both negative
  // and too large coordinates.
  if (uint32_t(x) >= uint32_t(image->width) || uint32_t(y) >= uint32_t(image->height)) return -1;
  const PIXELFORMAT &f = image->format;
  const uint8_t *p = Ops_Pixel(image, x, y);
  if (Ops_IsFloat(f)) {
    if (f.channelBits != 16 && f.channelBits != 32) return -1;
    int *out[4] = {red, green, blue, alpha};
    // Channels are taken in the order red, green, blue, alpha. Outputs without a channel are left
    // untouched: a two-channel format sets only red and green, so callers should preset the rest.
    for (int c = 0; c < f.channelCount && c < 4; ++c) {
      float v;
      if (f.channelBits == 32) {
        // Copied rather than read through a float pointer, which would need an aligned address.
        std::memcpy(&v, p + 4 * c, 4);
      } else {
        uint16_t hv;
        std::memcpy(&hv, p + 2 * c, 2);
        v = HalfToFloat(hv);
      }
      // Maps 1.0 to 255 and truncates, so 0.5 gives 127. Nothing is clamped: a value of 2.0 comes
      // out as 510.
      if (out[c] != nullptr) *out[c] = int(v * 255.0f);
    }
    return 0;
  }
  if (f.bytesPerPixel == 1) {
    // The stored byte is an index for any non-float one-byte format, so such a format needs its
    // palette filled before pixels can be read.
    const COLOR_RGBA8 e = f.palette[*p];
    if (red) *red = e.r;
    if (green) *green = e.g;
    if (blue) *blue = e.b;
    if (alpha) *alpha = e.a;
    return 0;
  }
  // The colour code is 32 bits wide, so wider non-float pixels cannot be split.
  if (f.bytesPerPixel < 2 || f.bytesPerPixel > 4) return -1;
  return SplitColorCodeForFormat(&f, Ops_Read(p, f.bytesPerPixel), red, green, blue, alpha);
}

int WriteBaseImagePixel(BASEIMAGE *image, int x, int y, int red, int green, int blue, int alpha) {
  if (image == nullptr || image->pixels == nullptr || DecompressBaseImage(image, 1) != 0) return -1;
  if (uint32_t(x) >= uint32_t(image->width) || uint32_t(y) >= uint32_t(image->height)) return -1;
  const PIXELFORMAT &f = image->format;
  uint8_t *p = Ops_Pixel(image, x, y);
  if (Ops_IsFloat(f)) {
    if (f.channelBits != 16 && f.channelBits != 32) return -1;
    const int in[4] = {red, green, blue, alpha};
    for (int c = 0; c < f.channelCount && c < 4; ++c) {
      // The inverse scale of ReadBaseImagePixel: 255 becomes 1.0, and values beyond 255 are kept
      // as values above 1.0.
      const float v = float(in[c]) / 255.0f;
      if (f.channelBits == 32) {
        std::memcpy(p + 4 * c, &v, 4);
      } else {
        const uint16_t hv = uint16_t(FloatToHalf(v));
        std::memcpy(p + 2 * c, &hv, 2);
      }
    }
    return 0;
  }
  if (f.bytesPerPixel >= 1 && f.bytesPerPixel <= 4)
    Ops_Write(p, f.bytesPerPixel, MakeColorCodeForFormat(&f, red, green, blue, alpha));
  return 0;
}

int ZeroBaseImageRect(BASEIMAGE *image, int x, int y, int width, int height) {
  if (image == nullptr || image->pixels == nullptr) return -1;
  int64_t rx = x, ry = y, w = width, h = height;
  if (!Ops_ClipRect(image, &rx, &ry, &w, &h)) return -1;
  // Clears row by row instead of in one block, because the bytes between a row's end and the next
  // row may belong to a parent image when this one is a view. On a palette image the result is
  // index 0, whatever colour that is.
  for (int64_t j = 0; j < h; ++j) std::memset(Ops_Pixel(image, rx, ry + j), 0, size_t(w * image->format.bytesPerPixel));
  return 0;
}

int FillBaseImageRect(BASEIMAGE *image, int x, int y, int width, int height, int red, int green, int blue, int alpha) {
  if (image == nullptr || image->pixels == nullptr) return -1;
  int64_t rx = x, ry = y, w = width, h = height;
  if (!Ops_ClipRect(image, &rx, &ry, &w, &h)) return -1;
  // The colour is encoded once for the whole rectangle, after clipping has shown that something
  // will be drawn.
  return Ops_Fill(image, rx, ry, w, h, Ops_FillValue(image, red, green, blue, alpha));
}

int FillWholeBaseImage(BASEIMAGE *image, int red, int green, int blue, int alpha) {
  if (image == nullptr || image->pixels == nullptr) return -1;
  // No clipping is needed as the bounds are the image's own. Only width pixels per row are
  // written, so filling a view leaves the rest of its parent alone.
  return Ops_Fill(image, 0, 0, image->width, image->height, Ops_FillValue(image, red, green, blue, alpha));
}

// Walks one eighth of the circle with integer steps and mirrors each point into the other seven
// parts; with fill set, the mirrored pairs become horizontal spans. Parts outside the image are
// dropped, so the centre may lie outside it.
int DrawBaseImageCircle(BASEIMAGE *image, int centerX, int centerY, int radius, int red, int green, int blue,
                        int alpha, int fill) {
  if (image == nullptr || image->pixels == nullptr) return -1;
  const uint32_t color = MakeColorCodeForFormat(&image->format, red, green, blue, alpha);
  const int bytes = image->format.bytesPerPixel;
  const int64_t cx = centerX, cy = centerY;
  auto point = [&](int64_t px, int64_t py) {
    if (px >= 0 && py >= 0 && px < image->width && py < image->height) Ops_Write(Ops_Pixel(image, px, py), bytes, color);
  };
  uint8_t *rowDone = nullptr;
  auto span = [&](int64_t row, int64_t x1, int64_t x2) {
    // rowDone lets each row be drawn once, by the first span to reach it. The range test must come
    // before the lookup, as row can lie outside the image.
    if (row < 0 || row >= image->height || rowDone[row]) return;
    rowDone[row] = 1;
    x1 = std::max<int64_t>(x1, 0);
    x2 = std::min<int64_t>(x2, image->width - 1);
    if (x1 <= x2) Ops_FillSpan(image, x1, row, x2 - x1 + 1, color);
  };
  // d decides whether the next step keeps y or lowers it. Radius 5 starts with y = 5 and d = -7; d
  // then runs -1, 9, 7 and the points are (0,5), (1,5), (2,5), (3,4), ending once x passes y.
  int64_t x = 0, y = radius, d = 3 - 2 * int64_t(radius);
  if (fill != 0) {
    rowDone = static_cast<uint8_t *>(MEMORY_CALLOC(uint64_t(image->height > 0 ? image->height : 1)));
    if (rowDone == nullptr) return -1;
    span(cy, cx - radius, cx + radius);
    // Only radii 0 and 1 start with d >= 0. Their first step lowers y before the loop has drawn
    // anything, so the top and bottom rows have to be drawn here.
    if (d >= 0) {
      span(cy - radius, cx, cx);
      span(cy + radius, cx, cx);
    }
  } else {
    point(cx + radius, cy), point(cx - radius, cy), point(cx, cy + radius), point(cx, cy - radius);
  }
  // Every step draws from its own x, y and d before moving on; x = 0 was drawn above.
  while (y >= x) {
    if (x > 0) {
      if (fill != 0) {
        span(cy + x, cx - y, cx + y);
        span(cy - x, cx - y, cx + y);
        // While d < 0 the same y returns with a larger x, so these rows wait for the last and
        // widest x. With radius 5, rows cy + 5 and cy - 5 are drawn at x = 2, not at x = 1;
        // drawing earlier would mark them done too narrow.
        if (d >= 0) {
          span(cy + y, cx - x, cx + x);
          span(cy - y, cx - x, cx + x);
        }
      } else {
        point(cx + y, cy + x), point(cx - y, cy + x), point(cx + y, cy - x), point(cx - y, cy - x);
        point(cx + x, cy + y), point(cx - x, cy + y), point(cx + x, cy - y), point(cx - x, cy - y);
      }
    }
    if (d < 0) {
      d += 4 * x + 6;
    } else {
      d += 4 * (x - y) + 10;
      --y;
    }
    ++x;
  }
  Memory_Free(rowDone);
  return 0;
}

// Turns the image by 180 degrees in place by exchanging each pixel with its opposite through the
// centre.
int FlipBaseImageXY(BASEIMAGE *image) {
  if (image == nullptr || image->format.blockFormat != 0) return -1;
  // An image without pixels has nothing to turn and succeeds, whereas MirrorBaseImage returns -1
  // for it.
  if (image->pixels == nullptr) return 0;
  const int bytes = image->format.bytesPerPixel;
  const int64_t w = image->width, h = image->height;
  // Only the upper half is walked; going on through the lower half would exchange every pair back.
  for (int64_t j = 0; j < h / 2; ++j)
    for (int64_t i = 0; i < w; ++i) Ops_Swap(Ops_Pixel(image, i, j), Ops_Pixel(image, w - 1 - i, h - 1 - j), bytes);
  // With an odd height the middle row is its own partner, so it is reversed up to its centre:
  // width 5 swaps columns 0 with 4 and 1 with 3.
  if (h % 2 == 1)
    for (int64_t i = 0; i < w / 2; ++i) Ops_Swap(Ops_Pixel(image, i, h / 2), Ops_Pixel(image, w - 1 - i, h / 2), bytes);
  return 0;
}

int MirrorBaseImage(BASEIMAGE *image) {
  if (image == nullptr || image->width == 0 || image->height == 0 || image->format.blockFormat != 0) return -1;
  if (image->pixels == nullptr) return -1;
  const int bytes = image->format.bytesPerPixel;
  const int64_t w = image->width;
  // Reverses each row left to right and leaves the row order alone; the centre column of an odd
  // width stays put.
  for (int64_t j = 0; j < image->height; ++j)
    for (int64_t i = 0; i < w / 2; ++i) Ops_Swap(Ops_Pixel(image, i, j), Ops_Pixel(image, w - 1 - i, j), bytes);
  return 0;
}

// Makes view describe a rectangle of source without copying pixels. The view is valid only as long
// as the source's block, and writes through it change the source.
int CreateBaseImageView(const BASEIMAGE *source, int x1, int y1, int x2, int y2, BASEIMAGE *view) {
  if (source == nullptr || view == nullptr) return -1;
  // The right and lower bounds are exclusive: x1 = 2 and x2 = 6 give a width of 4. Block formats
  // have no address for a single pixel, and a view covers one level only, hence the single mip.
  if (x1 < 0 || y1 < 0 || x1 >= x2 || y1 >= y2 || x2 > source->width || y2 > source->height ||
      source->format.blockFormat != 0 || source->mipCount != 1)
    return -1;
  *view = *source;
  view->width = x2 - x1;
  view->height = y2 - y1;
  // The pointer usually lands inside the source's block, so it must not be freed through the view.
  // The pitch copied from source is kept, since rows are still that far apart.
  view->pixels = Ops_Pixel(source, x1, y1);
  return 0;
}

// Answers 0 for a format without alpha, 1 when all pixels are opaque, 2 when alpha is only zero or
// full with at least one zero, and 3 when some value lies between; -1 for null or block-compressed
// images.
int ClassifyBaseImageAlpha(const BASEIMAGE *image) {
  if (image == nullptr || image->format.blockFormat != 0) return -1;
  const PIXELFORMAT &f = image->format;
  if (f.alphaWidth == 0) return 0;
  // Alpha exists but cannot be examined here, so the image is reported as opaque.
  if (image->pixels == nullptr || f.bytesPerPixel < 1 || f.bytesPerPixel > 4) return 1;
  // The value that counts as opaque in the format's own width: a mask of 0xF000 shifted by 12
  // gives 15. Palette alpha has eight bits.
  const uint32_t max = f.bytesPerPixel == 1 ? 255 : f.alphaMask >> f.alphaShift;
  int answer = 1;
  for (int64_t y = 0; y < image->height; ++y) {
    const uint8_t *p = Ops_Pixel(image, 0, y);
    for (int64_t x = 0; x < image->width; ++x, p += f.bytesPerPixel) {
      const uint32_t a =
          f.bytesPerPixel == 1 ? f.palette[*p].a : (Ops_Read(p, f.bytesPerPixel) & f.alphaMask) >> f.alphaShift;
      // One partial value settles the answer, so the scan stops; a zero only raises it to 2, as a
      // later pixel may still be partial.
      if (a != 0 && a != max) return 3;
      if (a == 0) answer = 2;
    }
  }
  return answer;
}

// Writes each destination pixel as the average of a 2x2 source block. A side of length 1 stays 1
// and is averaged along the other direction only, so 8x1 becomes 4x1.
int DownscaleHalfBlt(const PIXELFORMAT *format, void *dest, int destPitch, const void *source, int sourcePitch,
                     int destX, int destY, int srcX, int srcY, int srcWidth, int srcHeight) {
  if (format == nullptr || dest == nullptr || source == nullptr) return -1;
  // Sides must be even or exactly 1, so that every block is complete.
  if ((srcWidth % 2 != 0 && srcWidth != 1) || (srcHeight % 2 != 0 && srcHeight != 1)) return -1;
  const PIXELFORMAT &f = format[0];
  const int bytes = f.bytesPerPixel;
  auto src = [&](int64_t x, int64_t y) {
    return static_cast<const uint8_t *>(source) + y * sourcePitch + x * bytes;
  };
  auto dst = [&](int64_t x, int64_t y) { return static_cast<uint8_t *>(dest) + y * destPitch + x * bytes; };
  if (f.bitDepth != 16 && f.bitDepth != 32) return srcWidth == 1 && srcHeight == 1 ? 0 : -1;
  if (srcWidth == 1 && srcHeight == 1) {
    std::memcpy(dst(destX, destY), src(srcX, srcY), size_t(bytes));
    return 0;
  }
  const uint32_t masks[4] = {f.redMask, f.greenMask, f.blueMask, f.alphaMask};
  const uint8_t shifts[4] = {f.redShift, f.greenShift, f.blueShift, f.alphaShift};
  const int64_t dw = srcWidth == 1 ? 1 : srcWidth / 2, dh = srcHeight == 1 ? 1 : srcHeight / 2;
  // Source pixels per block in each direction; their product, 1 x 2, 2 x 1 or 2 x 2 here, is the
  // divisor of the average.
  const int64_t nx = srcWidth == 1 ? 1 : 2, ny = srcHeight == 1 ? 1 : 2;
  for (int64_t j = 0; j < dh; ++j)
    for (int64_t i = 0; i < dw; ++i) {
      uint32_t v[4] = {};
      for (int64_t b = 0; b < ny; ++b)
        for (int64_t a = 0; a < nx; ++a) v[b * nx + a] = Ops_Read(src(srcX + 2 * i + a, srcY + 2 * j + b), bytes);
      uint32_t out = 0;
      for (int c = 0; c < 4; ++c) {
        // A channel the format lacks has mask 0 and adds nothing to the result.
        if (masks[c] == 0) continue;
        uint64_t sum = 0;
        // Channels are moved down and summed one at a time so that no carry spills into a
        // neighbour. The average rounds down: 10, 11, 11, 11 sum to 43 and give 10.
        for (int k = 0; k < nx * ny; ++k) sum += (v[k] & masks[c]) >> shifts[c];
        out |= (uint32_t(sum / uint64_t(nx * ny)) << shifts[c]) & masks[c];
      }
      Ops_Write(dst(destX + i, destY + j), bytes, out);
    }
  return 0;
}
