// Reference walks of the blits and the triangle: which source pixel every destination pixel takes,
// written in closed form where the definitions give one (plain and scaled blits, the rotated blit's
// stepping), and the pixel classes of each blit from its own class table. Rules come from SoftRef.h.
#pragma once

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "SoftRef.h"

namespace ref {

// Draws the expected image one destination pixel at a time, slowly and directly, so that each step
// can be checked against the rules. The blit walks clip with Area, map each destination pixel to a
// source pixel and hand the pair to Pixel, which asks Classify how to treat it, reads it with
// SourceValue and stores what BlitRule16 or BlitRule32 returns. DrawTriangle has its own path:
// TriangleSetup gives rows and texture gradients, and TriKernel gives the stored value. The blend
// mode, brightness and draw area come from global state, so they must be set before a draw is
// called.
enum class Blit { Plain, Runs, Scaled, Rotated };

// Reads n bytes, at most 4, into the low end of a zeroed value, so a 16-bit pixel gives 0..0xFFFF.
// Copying bytes also allows addresses that are not aligned, as with 3-byte pixels.
inline uint32_t Load(const uint8_t *p, int n) {
  uint32_t v = 0;
  std::memcpy(&v, p, size_t(n));
  return v;
}
inline void Store(uint8_t *p, int n, uint32_t v) { std::memcpy(p, &v, size_t(n)); }
inline int Bpp(const MEMIMG_BODY *b) { return b->PixelFormat->bytesPerPixel; }
// Works in 64 bits so that large offsets do not overflow. Nothing is checked against the image's
// bounds: callers clip first.
inline uint8_t *PixelAt(const MEMIMG *m, int x, int y) {
  return m->Image + int64_t(y) * m->Body->Pitch + int64_t(x) * Bpp(m->Body);
}
// The blend-graph byte of source pixel (x, y): one byte per pixel, whatever the graph's colour type.
inline uint8_t BlendByte(const MEMIMG *bg, int x, int y) { return bg->Image[int64_t(y) * bg->Body->Pitch + x]; }
inline RECT_I32 Area(const MEMIMG *dest) {
  RECT_I32 a = g_MemImgRenderState.DrawArea;
  a.left = std::max(a.left, 0);
  a.top = std::max(a.top, 0);
  a.right = std::min(a.right, dest->Width);
  a.bottom = std::min(a.bottom, dest->Height);
  return a;
}

// The source pixel as the rules read it, and its alpha.
inline uint32_t SourceValue(const MEMIMG *src, int x, int y, int *alpha) {
  const MEMIMG_BODY *b = src->Body;
  const uint8_t *p = PixelAt(src, x, y);
  *alpha = 0;
  // The pixel is a one-byte index; the width of the palette entries follows the colour type. Alpha
  // stays 0 for these.
  if (b->UsePalette == 1) {
    return b->ColorType == 1 ? static_cast<const uint32_t *>(b->Palette)[p[0]]
                             : static_cast<const uint16_t *>(b->Palette)[p[0]];
  }
  if (b->UseAlpha == 1) {
    *alpha = b->ColorType == 1 ? p[3] : p[2];
    // A 16-bit pixel with alpha keeps its colour in bytes 0 and 1 and its alpha in byte 2, so
    // loading two bytes leaves the alpha out. A 32-bit value still carries it in its top byte.
    return b->ColorType == 1 ? Load(p, 4) : Load(p, 2);
  }
  return b->ColorType == 1 ? Load(p, 4) : Load(p, 2);
}

// SKIP leaves the destination untouched, FULL draws without the pixel's alpha, and ALPHA hands
// that alpha to the rule as a weight.
enum Class { SKIP, FULL, ALPHA };

// The class of source pixel (x, y) for a blit, by its class table. mode: the mode whose rules run.
inline Class Classify(Blit blit, const State &st, int mode, const MEMIMG *src, int x, int y, int trans, bool hasBg) {
  const MEMIMG_BODY *b = src->Body;
  const uint8_t *p = PixelAt(src, x, y);
  // The flag trans is not consulted here, because DrawImage picks Runs only when it is 1. Alpha 0
  // is skipped in every mode, unlike the plain blit below.
  if (blit == Blit::Runs) {
    // The encoding's classes (18.101): transparent skipped, translucent by the alpha rule.
    if (b->UsePalette != 0) return uint32_t(p[0]) == b->TransColor ? SKIP : FULL;
    if (b->UseAlpha != 0) {
      const int a = b->ColorType == 0 ? p[2] : p[3];
      return a == 0 ? SKIP : a == 255 ? FULL : ALPHA;
    }
    const uint32_t v = b->ColorType == 0 ? Load(p, 2) : Load(p, 4);
    return v == b->TransColor ? SKIP : FULL;
  }
  // The key is compared as a number, not cut to a byte, so a key of 300 matches no index.
  if (b->UsePalette == 1) return trans != 0 && uint32_t(p[0]) == b->TransColor ? SKIP : FULL;
  if (b->UseAlpha != 1) {
    if (trans == 0) return FULL;
    // All four bytes of a 32-bit pixel take part: with key 0x00FF00FF, pixel 0x01FF00FF is drawn.
    const uint32_t v = b->ColorType == 0 ? Load(p, 2) : Load(p, 4);
    return v == b->TransColor ? SKIP : FULL;
  }
  const int a = b->ColorType == 0 ? p[2] : p[3];
  if (trans == 0) {
    if (blit == Blit::Plain && mode == 0 && !Tinted(st) && !hasBg) return FULL;  // stored whole
    // Even alphas 0 and 255 go through the alpha rule here, since without the flag no pixel is
    // dropped or promoted to FULL.
    return ALPHA;
  }
  if (a == 255) return FULL;
  if (a != 0) return ALPHA;
  // Only alpha 0 is left at this point. Whether it is dropped depends on the blit, because some
  // modes still run their rule on a fully transparent pixel.
  switch (blit) {
    case Blit::Scaled: return SKIP;
    case Blit::Plain: return mode == 4 || mode == 10 || mode == 11 ? ALPHA : SKIP;
    default:
      // Rotated is the one blit that gets here, and its two colour types differ in mode 10: an
      // alpha 0 pixel is blended in 32 bits but skipped in 16 bits.
      if (b->ColorType == 1) return mode == 4 || mode == 10 || mode == 11 ? ALPHA : SKIP;
      return mode == 4 || mode == 11 ? ALPHA : SKIP;
  }
}

// Draws source pixel (sx, sy) into destination pixel (dx, dy) by its class.
inline void Pixel(Blit blit, const State &st, int mode, MEMIMG *dest, int dx, int dy, const MEMIMG *src, int sx, int sy,
                  int trans, const MEMIMG *bg) {
  const Class cls = Classify(blit, st, mode, src, sx, sy, trans, bg != nullptr);
  if (cls == SKIP) return;
  int a;
  const uint32_t S = SourceValue(src, sx, sy, &a);
  Weights w;
  // The graph is read at the source position, not the destination's, so it must cover every source
  // pixel that is drawn.
  if (bg != nullptr) {
    w.hasG = true;
    w.g = st.graphTable[BlendByte(bg, sx, sy)];
  }
  if (cls == ALPHA) {
    w.hasA = true;
    w.a = a;
  }
  uint8_t *d = PixelAt(dest, dx, dy);
  if (dest->Body->ColorType == 1)
    Store(d, 4, BlitRule32(st, mode, Load(d, 4), S, w));
  else
    Store(d, 2, BlitRule16(st, mode, Load(d, 2), S, w));
}

// Format checks and the rule choice common to the blits; -1 when nothing is drawn.
inline int BlitMode(const MEMIMG *dest, const MEMIMG *src, const State &st) {
  const MEMIMG_BODY *sb = src->Body, *db = dest->Body;
  if (sb->ColorType != db->ColorType || db->UsePalette == 1 || db->UseAlpha == 1) return -1;
  if (sb->ColorType != 0 && sb->ColorType != 1) return -1;
  return RulesOf(st, sb->UsePalette == 1);
}

inline void DrawImage(MEMIMG *dest, const MEMIMG *src, int x, int y, int transFlag, const MEMIMG *bg) {
  const State st = Snapshot();
  const int mode = BlitMode(dest, src, st);
  if (mode < 0) return;
  // An image whose transparent colour is switched off overrides the caller's flag.
  const int trans = src->Body->UseTransColor == 0 ? 0 : transFlag;
  const RECT_I32 a = Area(dest);
  // The sums are 64-bit because x + Width can pass the int range when x is close to its end.
  const int64_t l = std::max<int64_t>(x, a.left), t = std::max<int64_t>(y, a.top);
  const int64_t r = std::min<int64_t>(int64_t(x) + src->Width, a.right),
                b = std::min<int64_t>(int64_t(y) + src->Height, a.bottom);
  const MEMIMG_BODY *sb = src->Body;
  const bool whole = l == x && t == y && r == int64_t(x) + src->Width && b == int64_t(y) + src->Height;
  // The run classes apply only to an unclipped draw with the flag exactly 1 and an encoding made
  // for this same image start and size. Clipping one column away switches to the plain classes,
  // which changes alpha 0 pixels in modes 4, 10 and 11.
  const bool runs = trans == 1 && sb->RunsValid == 1 && whole && sb->RunsImage == src->Image &&
                    sb->RunsWidth == src->Width && sb->RunsHeight == src->Height;
  for (int64_t dy = t; dy < b; ++dy) {
    for (int64_t dx = l; dx < r; ++dx) {
      Pixel(runs ? Blit::Runs : Blit::Plain, st, mode, dest, int(dx), int(dy), src, int(dx - x), int(dy - y), trans,
            bg);
    }
  }
}

inline void DrawScaled(MEMIMG *dest, const MEMIMG *src, const RECT_I32 &rect, int transFlag, const MEMIMG *bg) {
  // A rectangle with swapped edges mirrors the image on that axis; the walk itself always runs
  // over the sorted edges.
  const int dirX = rect.right < rect.left ? -1 : 1, dirY = rect.bottom < rect.top ? -1 : 1;
  const int64_t L = std::min(rect.left, rect.right), R = std::max(rect.left, rect.right);
  const int64_t T = std::min(rect.top, rect.bottom), B = std::max(rect.top, rect.bottom);
  const int trans = src->Body->UseTransColor == 0 ? 0 : transFlag;
  if (R == L || B == T) return;
  // An unmirrored draw at the source's own size is a plain blit, so it follows the plain or run
  // classes instead of the scaled ones.
  if (R - L == src->Width && B - T == src->Height && dirX > 0 && dirY > 0) {
    DrawImage(dest, src, int(L), int(T), trans, bg);
    return;
  }
  const State st = Snapshot();
  const int mode = BlitMode(dest, src, st);
  if (mode < 0) return;
  // Destination pixels per source pixel in 16.16 fixed point, truncated. For source sides below
  // 65536 the truncation cannot push a quotient past the last source pixel.
  const int64_t stepX = ((R - L) << 16) / src->Width, stepY = ((B - T) << 16) / src->Height;
  const RECT_I32 a = Area(dest);
  for (int64_t dy = std::max<int64_t>(T, a.top); dy < std::min<int64_t>(B, a.bottom); ++dy) {
    // Measured from T, not from the clipped start, so clipping does not shift the picture.
    int64_t row = (dy - T) * 65536 / stepY;
    if (dirY < 0) row = src->Height - 1 - row;
    for (int64_t dx = std::max<int64_t>(L, a.left); dx < std::min<int64_t>(R, a.right); ++dx) {
      // For a source 4 wide drawn 8 wide, stepX is 131072 and offset 5 gives 5 x 65536 / 131072 =
      // 2; mirrored, that becomes 4 - 1 - 2 = 1.
      int64_t col = (dx - L) * 65536 / stepX;
      if (dirX < 0) col = src->Width - 1 - col;
      Pixel(Blit::Scaled, st, mode, dest, int(dx), int(dy), src, int(col), int(row), trans, bg);
    }
  }
}

// The rotated blit's head as its definition gives it, then every box pixel at
// SrcU + row x RowStepU + column x StepUX (modulo 2^32).
inline void DrawRotated(MEMIMG *dest, const MEMIMG *src, int cx, int cy, float angle, float scaleX, float scaleY,
                        int transFlag, const MEMIMG *bg) {
  const State st = Snapshot();
  const MEMIMG_BODY *sb = src->Body, *db = dest->Body;
  const int trans = sb->UseTransColor == 0 ? 0 : transFlag;
  if (sb->ColorType != db->ColorType || db->UsePalette == 1 || db->UseAlpha == 1) return;
  // The negated angle turns destination offsets back into source offsets; the forward pair below
  // places the corners. Each is truncated to 18 fraction bits at the point shown, and moving a
  // conversion would change low bits of the result.
  const float invSinF = float(std::sin(double(-angle))), invCosF = float(std::cos(double(-angle)));
  const int invSin = int(invSinF * 262144.0f), invCos = int(invCosF * 262144.0f);
  const float fwdSin = float(int(float(std::sin(double(angle))) * 262144.0f));
  const float fwdCos = float(int(float(std::cos(double(angle))) * 262144.0f));
  const float halfW = float(src->Width) * scaleX * 0.5f, halfH = float(src->Height) * scaleY * 0.5f;
  const int X0 = cx * 262144, Y0 = cy * 262144;
  const int xs[4] = {X0 - int(fwdCos * halfW - fwdSin * halfH), X0 - int(fwdSin * halfH + fwdCos * halfW),
                     X0 + int(fwdCos * halfW - fwdSin * halfH), X0 + int(fwdCos * halfW + fwdSin * halfH)};
  const int ys[4] = {Y0 - int(fwdCos * halfH + fwdSin * halfW), Y0 + int(fwdCos * halfH - fwdSin * halfW),
                     Y0 + int(fwdCos * halfH + fwdSin * halfW), Y0 + int(fwdSin * halfW - fwdCos * halfH)};
  const int minX = *std::min_element(xs, xs + 4), maxX = *std::max_element(xs, xs + 4);
  const int minY = *std::min_element(ys, ys + 4), maxY = *std::max_element(ys, ys + 4);
  const RECT_I32 a = Area(dest);
  auto clamp = [](int v, int lo, int hi) { return v > hi ? hi : v < lo ? lo : v; };
  // The margins make the box larger than the turned image; the bounds test in the loop rejects the
  // surplus. With angle 0, scale 1, cx 10 and a source 4 wide, the corners lie at 8 and 12 and the
  // unclipped box is 6..16.
  const int left = clamp(minX / 262144 - 2, a.left, a.right), right = clamp(maxX / 262144 + 4, a.left, a.right);
  const int top = clamp(minY / 262144 - 2, a.top, a.bottom), bottom = clamp(maxY / 262144 + 4, a.top, a.bottom);
  // An empty box must leave here, as boxH is a divisor below.
  if (left == right || top == bottom || minY == maxY) return;
  const int mode = BlitMode(dest, src, st);
  if (mode < 0) return;
  const int dx = left - cx, dy = top - cy, dyB = bottom - cy, boxH = bottom - top;
  // The source centre in whole pixels: a width of 5 turns about column 2.
  const int hw = (src->Width >> 1) << 18, hh = (src->Height >> 1) << 18;
  const int u0 = int(float(dx * invCos - dy * invSin) / scaleX) + hw;
  const int v0 = int(float(dy * invCos + dx * invSin) / scaleY) + hh;
  // The row step is the truncated average over the clipped box, from its top edge to its bottom
  // edge. The box's position and height therefore affect the rounding, so it cannot be tightened
  // without changing pixels.
  const int rowU = (int(float(dx * invCos - dyB * invSin) / scaleX) + hw - u0) / boxH;
  const int rowV = (int(float(dyB * invCos + dx * invSin) / scaleY) + hh - v0) / boxH;
  const int stepU = int(fwdCos / scaleX), stepV = int(float(invSin) / scaleY);
  for (int j = 0; j < boxH; ++j) {
    for (int i = 0; i < right - left; ++i) {
      const uint32_t u = uint32_t(u0) + uint32_t(j) * uint32_t(rowU) + uint32_t(i) * uint32_t(stepU);
      const uint32_t v = uint32_t(v0) + uint32_t(j) * uint32_t(rowV) + uint32_t(i) * uint32_t(stepV);
      // As unsigned values, coordinates left of or above the source become huge, so one comparison
      // per axis rejects both sides.
      if (u < uint32_t(src->Width) << 18 && v < uint32_t(src->Height) << 18) {
        Pixel(Blit::Rotated, st, mode, dest, left + i, top + j, src, int(u >> 18), int(v >> 18), trans, bg);
      }
    }
  }
}

// ---- Triangle -------------------------------------------------------------------------------------

// One row of a triangle: destination row, first and last pixel (inclusive, unclipped), and the texture
// coordinates of the span's first drawn pixel are evaluated from the origin.
struct TriRow {
  int row, first, last;
};

// ok stays false for a triangle that cannot be drawn. The gradients are texture steps per pixel
// with 18 fraction bits, counted from the leftmost vertex (refX, refY). The rows are not clipped.
struct TriSetup {
  bool ok = false;
  std::vector<TriRow> rows;
  int refX = 0, refY = 0;
  int32_t refU = 0, refV = 0, dUdx = 0, dUdy = 0, dVdx = 0, dVdy = 0;
};

// Truncates toward zero. NaN and values out of range give INT32_MIN, as the x86 conversion
// instructions do, where a bare cast would be undefined.
inline int32_t TruncD(double v) { return (v > -2147483649.0 && v < 2147483648.0) ? int32_t(v) : INT32_MIN; }

// The edges as their definition builds them; the rows follow from each edge's start and per-row step.
inline TriSetup TriangleSetup(const MEMIMG_TRIANGLE_VERTEX *vtx, bool textured) {
  TriSetup s;
  int X[3], Y[3], U[3], V[3];
  for (int i = 0; i < 3; ++i) {
    // Positions carry an extra half pixel (131072); the texture coordinates below do not.
    X[i] = vtx[i].x * 262144 + 131072;
    Y[i] = vtx[i].y * 262144 + 131072;
    U[i] = textured ? vtx[i].u * 262144 : 0;
    V[i] = textured ? vtx[i].v * 262144 : 0;
  }
  // Vertex indices sorted by x and by y. Ties need not keep vertex order: X values 2, 2, 1 end as
  // indices 2, 1, 0.
  int bx[3] = {0, 1, 2}, by[3] = {0, 1, 2};
  for (int j = 0; j < 2; ++j)
    for (int k = j + 1; k < 3; ++k) {
      if (X[bx[j]] > X[bx[k]]) std::swap(bx[j], bx[k]);
      if (Y[by[j]] > Y[by[k]]) std::swap(by[j], by[k]);
    }
  const int l = bx[0], c = bx[1], r = bx[2], top = by[0], mid = by[1], bot = by[2];
  const int dx1 = (X[r] - X[l]) / 262144, dy1 = (Y[r] - Y[l]) / 262144, du1 = (U[r] - U[l]) / 262144,
            dv1 = (V[r] - V[l]) / 262144;
  const int dx2 = (X[c] - X[l]) / 262144, dy2 = (Y[c] - Y[l]) / 262144, du2 = (U[c] - U[l]) / 262144,
            dv2 = (V[c] - V[l]) / 262144;
  // Twice the signed area in whole pixels; zero means the corners are on one line or coincide.
  const int det = dx1 * dy2 - dx2 * dy1;
  if (det == 0) return s;
  // Solves for the gradient from the two edges leaving the leftmost vertex. With edges (10, 0) and
  // (0, 10) and u rising by 10 along the first, det is 100 and dUdx is 262144, one texel per
  // pixel.
  s.dUdx = TruncD((du1 * dy2 - du2 * dy1) * 262144.0 / det);
  s.dUdy = TruncD((du2 * dx1 - du1 * dx2) * 262144.0 / det);
  s.dVdx = TruncD((dv1 * dy2 - dv2 * dy1) * 262144.0 / det);
  s.dVdy = TruncD((dv2 * dx1 - dv1 * dx2) * 262144.0 / det);
  // Division truncates toward zero, so a vertex at x = -1 is held as -131072 and gives column 0.
  // The spans' columns are rounded the same way.
  s.refX = X[l] / 262144;
  s.refY = Y[l] / 262144;
  s.refU = U[l];
  s.refV = V[l];
  // A segment: x of each of its rows (start + k x step), k = 0 .. rows - 1.
  struct Seg {
    int x, y, rows, step;
  };
  auto seg = [](int x0, int y0, int x1, int y1) {
    // The end row is left out: from y 2 to y 5 the rows are 2, 3 and 4.
    Seg g{x0, y0, (y1 - y0) / 262144, 0};
    if (g.rows != 0) g.step = (x1 - x0) / g.rows;
    return g;
  };
  std::vector<Seg> left, right;
  if (Y[top] == Y[mid]) {
    const int ul = X[top] <= X[mid] ? top : mid, ur = ul == top ? mid : top;
    left = {seg(X[ul], Y[ul], X[bot], Y[bot])};
    right = {seg(X[ur], Y[ur], X[bot], Y[bot])};
  } else if (Y[mid] == Y[bot]) {
    const int ll = X[mid] <= X[bot] ? mid : bot, lr = ll == mid ? bot : mid;
    left = {seg(X[top], Y[top], X[ll], Y[ll])};
    right = {seg(X[top], Y[top], X[lr], Y[lr])};
  } else {
    const double sM = (X[mid] - X[top]) / ((Y[mid] - Y[top]) / 262144.0);
    const double sB = (X[bot] - X[top]) / ((Y[bot] - Y[top]) / 262144.0);
    // Compares x per row along the long edge and the upper short edge. For (0, 0), (0, 5), (10,
    // 10) these are 1 and 0, so the middle corner lies left of the long edge and the left side has
    // two segments.
    if (sB > sM) {
      left = {seg(X[top], Y[top], X[mid], Y[mid]), seg(X[mid], Y[mid], X[bot], Y[bot])};
      right = {seg(X[top], Y[top], X[bot], Y[bot])};
    } else {
      left = {seg(X[top], Y[top], X[bot], Y[bot])};
      // The lower right segment starts 1/262144 of a pixel further right, and its step is computed
      // from that start; the left side has no such offset.
      right = {seg(X[top], Y[top], X[mid], Y[mid]), seg(X[mid] + 1, Y[mid], X[bot], Y[bot])};
    }
  }
  for (const Seg &g : left)
    if (g.rows == 0) return s;
  for (const Seg &g : right)
    if (g.rows == 0) return s;
  // Both sides cover the same rows from the top corner's row; the walk ends when either side's last
  // segment ends (the left side tested first, which matters only for equal lengths).
  auto xsOf = [](const std::vector<Seg> &side) {
    std::vector<std::pair<int, int>> out;  // (row, x)
    for (const Seg &g : side)
      for (int k = 0; k < g.rows; ++k)
        out.push_back({g.y / 262144 + k, int(uint32_t(g.x) + uint32_t(k) * uint32_t(g.step))});
    return out;
  };
  const auto lx = xsOf(left), rx = xsOf(right);
  const size_t n = std::min(lx.size(), rx.size());
  for (size_t i = 0; i < n; ++i) s.rows.push_back({lx[i].first, lx[i].second / 262144, rx[i].second / 262144});
  s.ok = true;
  return s;
}

inline void DrawTriangle(MEMIMG *dest, const MEMIMG *src, const MEMIMG_TRIANGLE_VERTEX *vtx, int transFlag,
                         const MEMIMG *bg, uint32_t color) {
  const State st = Snapshot();
  const MEMIMG_BODY *db = dest->Body;
  const MEMIMG_BODY *sb = src != nullptr ? src->Body : nullptr;
  if (sb != nullptr && sb->ColorType != db->ColorType) return;
  if (db->UsePalette == 1 || db->UseAlpha == 1) return;
  const int ct = db->ColorType;
  if (ct != 0 && ct != 1) return;
  const int trans = sb != nullptr && sb->UseTransColor == 0 ? 0 : transFlag;
  TriKind kind = TRI_C;
  if (sb != nullptr) kind = sb->UsePalette == 1 ? TRI_P : sb->UseAlpha == 1 ? TRI_A : TRI_D;
  if (RulesOf(st, kind == TRI_P) < 0) return;
  const TriSetup s = TriangleSetup(vtx, sb != nullptr);
  if (!s.ok) return;
  uint32_t prepared = 0;
  // A solid colour does not vary over the triangle, so brightness is applied once here.
  if (kind == TRI_C) {
    if (ct == 0) {
      const uint32_t c = color & 0xFFFF;
      prepared = uint32_t(Mul255(BrightByte(st, 2), c >> 11)) << 11 |
                 uint32_t(Mul255(BrightByte(st, 1), (c >> 5) & 63)) << 5 | uint32_t(Mul255(BrightByte(st, 0), c & 31));
    } else {
      prepared = (color & 0xFF000000) | uint32_t(Mul255(BrightByte(st, 2), (color >> 16) & 255)) << 16 |
                 uint32_t(Mul255(BrightByte(st, 1), (color >> 8) & 255)) << 8 |
                 uint32_t(Mul255(BrightByte(st, 0), color & 255));
    }
  }
  const RECT_I32 a = Area(dest);
  const int dbytes = ct == 1 ? 4 : 2;
  for (const TriRow &r : s.rows) {
    if (r.row < a.top || r.row >= a.bottom) continue;
    // The span's last pixel is inclusive, while the area's right edge is exclusive.
    for (int x = std::max(r.first, int(a.left)); x <= r.last && x < a.right; ++x) {
      TriTexel t;
      if (kind == TRI_C) {
        t.S = prepared;
      } else {
        // Evaluated afresh from the reference vertex for each pixel, modulo 2^32, so clipping
        // neither shifts the texture nor accumulates error.
        const uint32_t u =
            uint32_t(s.refU) + uint32_t(s.dUdx) * uint32_t(x - s.refX) + uint32_t(s.dUdy) * uint32_t(r.row - s.refY);
        const uint32_t v =
            uint32_t(s.refV) + uint32_t(s.dVdx) * uint32_t(x - s.refX) + uint32_t(s.dVdy) * uint32_t(r.row - s.refY);
        if (u >= uint32_t(src->Width) * 262144u || v >= uint32_t(src->Height) * 262144u) continue;
        const int tu = int(u >> 18), tv = int(v >> 18);
        const uint8_t *p = PixelAt(src, tu, tv);
        // The key test covers paletted and direct sources; for a source with alpha the flag is
        // passed on to TriKernel instead.
        if (trans != 0 && kind == TRI_P && uint32_t(p[0]) == sb->TransColor) continue;
        if (trans != 0 && kind == TRI_D && (ct == 1 ? Load(p, 4) : Load(p, 2)) == sb->TransColor) continue;
        t.S = SourceValue(src, tu, tv, &t.A);
        if (bg != nullptr) t.F = st.graphTable[BlendByte(bg, tu, tv)];
      }
      uint8_t *d = dest->Image + int64_t(r.row) * db->Pitch + int64_t(x) * dbytes;
      Store(d, dbytes, TriKernel(st, ct, kind, bg != nullptr, Tinted(st), trans != 0, Load(d, dbytes), t));
    }
  }
}

}  // namespace ref
