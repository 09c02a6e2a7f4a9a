// A plain, slow reference of the software renderer's pixel rules, written per pixel and per channel from
// their definitions: divisions instead of lookup tables, the per-channel descriptions of the packed add
// and subtract instead of their mask arithmetic, and the textured-triangle kernels from their own
// per-mode definitions (Q, fades and products) rather than from the blit rules. The tests compare every
// specialised path of the renderer with it.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "QnMemImg.h"

namespace ref {

// ---- Arithmetic -----------------------------------------------------------------------------------

inline int64_t FloorDiv(int64_t a, int64_t b) {
  // C++ division cuts toward zero, so an inexact quotient of operands with different signs is one
  // too high for a floor: -1 / 256 gives 0 and becomes -1. That matches an arithmetic right shift
  // when b is a power of two. b must not be 0.
  int64_t q = a / b;
  if (a % b != 0 && ((a < 0) != (b < 0))) --q;
  return q;
}
inline int Mul255(int n, int i) { return i * n / 255; }   // floor(i x n / 255), both non-negative
// The product is taken before the division. Diff255(128, -1) is 0, while a floor would give -1, so
// fades by this rule and by Mix differ for darkening pixels.
inline int Diff255(int p, int d) { return p * d / 255; }  // truncated toward zero
// Moves d toward x by w / 2^n, rounded down. A weight of 255 with n = 8 does not arrive: from 0 to
// 255 it gives 254. Weight 1 with n = 0 gives exactly x.
inline int Mix(int d, int x, int64_t w, int n) { return int(d + FloorDiv(int64_t(x - d) * w, int64_t(1) << n)); }

struct State {
  int32_t mode;
  int32_t p;
  uint32_t bright;
  // Borrowed from the global state, not copied: unlike the other fields it follows later changes
  // of the table.
  const uint8_t *graphTable;
};
inline State Snapshot() {
  return State{g_MemImgRenderState.BlendMode, g_MemImgRenderState.BlendParam, g_MemImgRenderState.DrawBright,
               g_MemImgRenderState.BlendGraphTable};
}
// Only the low three bytes count, and white means no tint. The distinction matters beyond speed:
// an untinted mode 0 copies the whole stored pixel, and ShapeColor would darken by a white tint.
inline bool Tinted(const State &st) { return (st.bright & 0xFFFFFF) != 0xFFFFFF; }
inline int BrightByte(const State &st, int k) { return int((st.bright >> (8 * k)) & 0xFF); }  // 0 blue, 1 green, 2 red
inline int Tint(const State &st, int k, int v) { return Tinted(st) ? Mul255(BrightByte(st, k), v) : v; }

// The mode whose rules run, or -1: the blend-mode table with its parameter columns.
inline int RulesOf(const State &st, bool paletteSource) {
  switch (st.mode) {
    case 0:
    case 4:
    case 10:
    case 11: return st.mode;
    // A parameter of 0 draws nothing, and 255 becomes the plain copy of mode 0, which avoids the
    // loss of a 255 / 256 weight.
    case 1: return st.p == 0 ? -1 : st.p == 255 ? 0 : 1;
    case 2: return st.p == 0 ? -1 : 2;
    // Subtracting nothing still changes the pixel, so a palette source with parameter 0 must run.
    // PackedSub32 on 0x80404040 with zero channels gives 0x00414140: the top byte is cleared and
    // the low bits of green and red are set.
    case 3: return st.p == 0 && !paletteSource ? -1 : 3;
    default: return -1;
  }
}

// ---- Channels -------------------------------------------------------------------------------------

struct Ch {
  // The scale depends on the splitter used: up to 255 after Split32, up to 31, 63 and 31 after
  // Split16. Both formats put blue lowest, so the index means the same channel in each.
  int v[3];  // 0 blue, 1 green, 2 red (levels)
};
inline Ch Split32(uint32_t p) { return Ch{{int(p & 0xFF), int((p >> 8) & 0xFF), int((p >> 16) & 0xFF)}}; }
inline Ch Split16(uint32_t p) { return Ch{{int(p & 31), int((p >> 5) & 63), int((p >> 11) & 31)}}; }
// The levels are not masked, so a value above 255 or below 0 would spill into its neighbours. The
// top byte is passed separately because Split32 drops it.
inline uint32_t Join32(const Ch &c, uint32_t byte3) {
  return uint32_t(c.v[0]) | uint32_t(c.v[1]) << 8 | uint32_t(c.v[2]) << 16 | (byte3 << 24);
}
inline uint32_t Join16(const Ch &c) { return uint32_t(c.v[2]) << 11 | uint32_t(c.v[1]) << 5 | uint32_t(c.v[0]); }
inline int Max16(int k) { return k == 1 ? 63 : 31; }
inline int Sh16(int k) { return k == 1 ? 6 : 5; }

// Packed add and subtract, channel by channel as their definitions describe them.
inline uint32_t PackedAdd32(uint32_t D, const Ch &c) {
  // Blue is added and capped exactly. Green and red add only their upper seven bits; the low bit
  // is set if either operand had it or the channel below overflowed. Green 3 plus 5 with no carry
  // is (1 + 2) x 2 + 1 = 7, not 8.
  const Ch d = Split32(D);
  Ch o{};
  o.v[0] = d.v[0] + c.v[0] > 255 ? 255 : d.v[0] + c.v[0];
  bool below = d.v[0] + c.v[0] >= 256;
  for (int k = 1; k <= 2; ++k) {
    const int h = (d.v[k] >> 1) + (c.v[k] >> 1);
    o.v[k] = h >= 128 ? 255 : h * 2 + ((d.v[k] & 1) || (c.v[k] & 1) || below ? 1 : 0);
    below = h >= 128;
  }
  // The destination's top byte is lost: it becomes 1 when red overflowed and 0 otherwise.
  return Join32(o, below ? 1 : 0);
}
inline uint32_t PackedSub32(uint32_t D, const Ch &c) {
  const Ch d = Split32(D);
  Ch o{};
  o.v[0] = d.v[0] - c.v[0] < 0 ? 0 : d.v[0] - c.v[0];
  // Remembers whether the channel below managed without a borrow, which then becomes the low bit
  // of the next. Green 10 minus 4 is (5 - 2) x 2 + 1 = 7 if blue did not borrow and 6 if it did. A
  // channel that borrows is 0.
  bool ok = d.v[0] >= c.v[0];
  for (int k = 1; k <= 2; ++k) {
    const int dh = d.v[k] >> 1, ch = c.v[k] >> 1;
    o.v[k] = dh < ch ? 0 : (dh - ch) * 2 + (ok ? 1 : 0);
    ok = dh >= ch;
  }
  return Join32(o, 0);
}
inline uint32_t PackedAdd16(uint32_t D, const Ch &c) {
  const Ch d = Split16(D);
  Ch o{};
  o.v[0] = d.v[0] + c.v[0] > 31 ? 31 : d.v[0] + c.v[0];
  const int hg = (d.v[1] >> 1) + (c.v[1] >> 1);
  // Green is capped at 62, not 63, and its low bit comes separately from the operands or blue's
  // overflow. Two greens of 62 without a blue overflow therefore give 62.
  o.v[1] = (hg >= 32 ? 62 : hg * 2) + ((d.v[1] & 1) || (c.v[1] & 1) || d.v[0] + c.v[0] >= 32 ? 1 : 0);
  const int hr = (d.v[2] >> 1) + (c.v[2] >> 1);
  o.v[2] = hr >= 16 ? 31 : hr * 2 + ((d.v[2] & 1) || (c.v[2] & 1) || hg >= 32 ? 1 : 0);
  return Join16(o);
}
inline uint32_t PackedSub16(uint32_t D, const Ch &c) {
  const Ch d = Split16(D);
  Ch o{};
  o.v[0] = d.v[0] - c.v[0] < 0 ? 0 : d.v[0] - c.v[0];
  const int dg = d.v[1] >> 1, cg = c.v[1] >> 1;
  // Unlike in 32 bits, green's low bit ends up 0 whatever blue does: 10 minus 4 is 6. Only red
  // takes the missing borrow of the channel below as its low bit.
  o.v[1] = dg < cg ? 0 : (dg - cg) * 2;
  const int dr = d.v[2] >> 1, cr = c.v[2] >> 1;
  o.v[2] = dr < cr ? 0 : (dr - cr) * 2 + (dg >= cg ? 1 : 0);
  return Join16(o);
}

// ---- Blit rules -----------------------------------------------------------------------------------

struct Weights {
  // The flags are separate from the values because a weight that is present with 255 is not the
  // same as none: it scales by 255 / 256 and loses a little.
  bool hasG = false;
  int g = 0;
  bool hasA = false;
  int a = 0;
  // W' and n' (the weights besides P) and W and n (with P).
  bool None() const { return !hasG && !hasA; }
  // A missing weight counts as 1 and adds no shift, so value and shift always belong together.
  // With g = 128 and a = 255, W1 is 32640 over 2^16; with p = 255, W is 8323200 over 2^24. The
  // product is 64-bit because four factors of 255 exceed a signed 32-bit int.
  int64_t W1() const { return (hasG ? g : 1) * int64_t(hasA ? a : 1); }
  int N1() const { return (hasG ? 8 : 0) + (hasA ? 8 : 0); }
  int64_t W(int p) const { return W1() * p; }
  int N() const { return N1() + 8; }
};

// The rule of a drawn pixel for a blit; S is the palette entry or the stored pixel.
inline uint32_t BlitRule32(const State &st, int mode, uint32_t D, uint32_t S, const Weights &w) {
  const Ch s = Split32(S), d = Split32(D);
  const bool none = w.None();
  const int64_t W1 = w.W1(), W = w.W(st.p);
  const int n1 = w.N1(), n = w.N();
  Ch t{}, o{};
  for (int k = 0; k < 3; ++k) t.v[k] = Tint(st, k, s.v[k]);
  switch (mode) {
    case 0:
      // A plain copy takes the source's top byte as well; as soon as a tint or weight is involved,
      // the destination's top byte is kept.
      if (none) return Tinted(st) ? Join32(t, D >> 24) : S;
      for (int k = 0; k < 3; ++k) o.v[k] = Mix(d.v[k], t.v[k], W1, n1);
      return Join32(o, D >> 24);
    case 1:
      // Even without other weights this divides by 256 and rounds down, where BlitRule16 divides
      // by 255 and cuts toward zero. From 10 to 9 with p = 128, this gives 9 and the 16-bit rule
      // stays at 10.
      for (int k = 0; k < 3; ++k) o.v[k] = Mix(d.v[k], t.v[k], W, n);
      return Join32(o, D >> 24);
    case 2:
    case 3:
      // The divisor depends on the weights. A level of 200 with p = 255 stays 200 without weights,
      // but with g = 255 it is 200 x 65025 / 65536, which is 198.
      for (int k = 0; k < 3; ++k) o.v[k] = none ? Mul255(st.p, t.v[k]) : int(FloorDiv(t.v[k] * W, int64_t(1) << n));
      return mode == 2 ? PackedAdd32(D, o) : PackedSub32(D, o);
    case 4:
      // The parameter p has no part in mode 4, only W1. Dividing by 256 makes white times white
      // 254.
      for (int k = 0; k < 3; ++k) o.v[k] = int(FloorDiv(t.v[k] * W1 * d.v[k], int64_t(1) << (n1 + 8)));
      return Join32(o, D >> 24);
    case 10:
      // The source is inverted first and tinted afterwards; the tinted t is not used here.
      for (int k = 0; k < 3; ++k) o.v[k] = Mix(d.v[k], Tint(st, k, 255 - s.v[k]), W, n);
      return Join32(o, D >> 24);
    case 11:
      for (int k = 0; k < 3; ++k) o.v[k] = Mix(d.v[k], int(FloorDiv(t.v[k] * d.v[k], 256)), W, n);
      return Join32(o, D >> 24);
  }
  return D;
}

inline uint32_t BlitRule16(const State &st, int mode, uint32_t D, uint32_t S, const Weights &w) {
  const Ch s = Split16(S), d = Split16(D);
  const bool none = w.None();
  const int64_t W1 = w.W1(), W = w.W(st.p);
  const int n1 = w.N1(), n = w.N();
  Ch t{}, o{};
  for (int k = 0; k < 3; ++k) t.v[k] = Tint(st, k, s.v[k]);
  switch (mode) {
    case 0:
      if (none) return Tinted(st) ? Join16(t) : (S & 0xFFFF);
      for (int k = 0; k < 3; ++k) o.v[k] = Mix(d.v[k], t.v[k], W1, n1);
      return Join16(o);
    case 1:
      for (int k = 0; k < 3; ++k) o.v[k] = none ? d.v[k] + Diff255(st.p, t.v[k] - d.v[k]) : Mix(d.v[k], t.v[k], W, n);
      return Join16(o);
    case 2:
    case 3:
      for (int k = 0; k < 3; ++k) {
        // With alpha alone and a tint, the alpha is applied before the tint; otherwise the tint
        // comes first. The rounding shows it: level 31, alpha 128 and tint byte 200 give 15 and
        // then 11 this way, but 24 and then 12 the other way.
        if (none)
          o.v[k] = Mul255(st.p, t.v[k]);
        else if (w.hasA && !w.hasG && Tinted(st))
          o.v[k] = Mul255(st.p, Tint(st, k, int(FloorDiv(s.v[k] * w.a, 256))));
        else
          o.v[k] = Mul255(st.p, int(FloorDiv(t.v[k] * W1, int64_t(1) << n1)));
      }
      return mode == 2 ? PackedAdd16(D, o) : PackedSub16(D, o);
    case 4:
      // The product is divided by the channel's own level count, 64 for green and 32 for the
      // others, so 31 x 31 gives 30. As in 32 bits, p is not used.
      for (int k = 0; k < 3; ++k) o.v[k] = int(FloorDiv(t.v[k] * W1 * d.v[k], int64_t(1) << (Sh16(k) + n1)));
      return Join16(o);
    case 10:
      for (int k = 0; k < 3; ++k) {
        const int x = Tint(st, k, Max16(k) - s.v[k]);
        o.v[k] = none ? d.v[k] + Diff255(st.p, x - d.v[k]) : Mix(d.v[k], x, W, n);
      }
      return Join16(o);
    case 11:
      for (int k = 0; k < 3; ++k) {
        // Green with alpha alone and no tint keeps five extra bits through the fade, so it is
        // rounded once at the end; 2^21 is the 2^16 of the weights times 32. With s = 1, d = 63
        // and both weights 255, this gives 1, while rounding the product first would give 0.
        if (k == 1 && w.hasA && !w.hasG && !Tinted(st)) {
          const int m = int(FloorDiv(s.v[1] * d.v[1], 2));
          o.v[1] = int(d.v[1] + FloorDiv(int64_t(m - 32 * d.v[1]) * w.a * st.p, int64_t(1) << 21));
          continue;
        }
        const int m = int(FloorDiv(t.v[k] * d.v[k], int64_t(1) << Sh16(k)));
        o.v[k] = none ? d.v[k] + Diff255(st.p, m - d.v[k]) : Mix(d.v[k], m, W, n);
      }
      return Join16(o);
  }
  return D;
}

// ---- Solid-colour rules of the shapes -------------------------------------------------------------

inline uint32_t ShapeColor(const State &st, int colorType, uint32_t color) {
  // In type 0 only the low 16 bits are a colour. The tint below shifts by 8 where Tint divides by
  // 255, so under a tint such as 0x00FFFF00 a full red of 255 becomes 254. In type 1 the colour
  // keeps its own top byte.
  if (colorType == 0) color &= 0xFFFF;
  if (!Tinted(st)) return color;
  if (colorType == 1) {
    const Ch c = Split32(color);
    Ch o{};
    for (int k = 0; k < 3; ++k) o.v[k] = (c.v[k] * BrightByte(st, k)) >> 8;
    return Join32(o, color >> 24);
  }
  const Ch c = Split16(color);
  Ch o{};
  for (int k = 0; k < 3; ++k) o.v[k] = (c.v[k] * BrightByte(st, k)) >> 8;
  return Join16(o);
}

// mode: the raw blend mode; returns the new pixel, or D when nothing is drawn.
inline uint32_t ShapeRule(const State &st, int colorType, uint32_t D, uint32_t C) {
  // C is used as given: the tint is not applied here, so a tinted colour has to go through
  // ShapeColor beforehand.
  const int p = st.p;
  int mode = st.mode;
  if ((mode >= 5 && mode <= 9) || mode > 11 || mode < 0) return D;
  // For shapes a parameter of 0 draws nothing in mode 3 as well, without the palette exception of
  // RulesOf.
  if ((mode == 1 || mode == 2 || mode == 3) && p == 0) return D;
  if (mode == 1 && p == 255) mode = 0;
  if (colorType == 1) {
    const Ch d = Split32(D), c = Split32(C);
    Ch o{};
    switch (mode) {
      case 0: return C;
      case 1:
        // The sum stays non-negative because p is at most 255, so the shift is a plain floor. d =
        // 200, c = 100 and p = 128 give (51200 - 12800) >> 8 = 150.
        for (int k = 0; k < 3; ++k) o.v[k] = (256 * d.v[k] + (c.v[k] - d.v[k]) * p) >> 8;
        return Join32(o, D >> 24);
      case 2:
      case 3: {
        const uint32_t T =
            uint32_t(Mul255(p, c.v[2])) << 16 | uint32_t(Mul255(p, c.v[1])) << 8 | uint32_t(Mul255(p, c.v[0]));
        if (mode == 2) {
          // Clearing the low bits of green and red leaves bits 8 and 16 free to catch the carries
          // from below. K - (K >> 8) turns each carry into a full channel: 0x100 - 0x1 is 0xFF for
          // blue. The carry bits stay in the result as low bits, as in PackedAdd32.
          const uint32_t S = (D & 0x00FEFEFF) + (T & 0x00FEFEFF);
          const uint32_t K = S & 0x01010100;
          return (K - (K >> 8)) | ((D | T) & 0x00010100) | S;
        }
        // Sets a guard bit above each channel, which a borrow uses up. The guards that survive
        // build a mask of full channels, so channels that borrowed become 0. With no borrow the
        // mask is 0x00FFFFFF, and the top byte is always cleared.
        const uint32_t X = (D | 0x01010100) - (T & 0x00FEFEFF);
        const uint32_t K = X & 0x01010100;
        return X & (K - (K >> 8));
      }
      case 4:
        for (int k = 0; k < 3; ++k) o.v[k] = (d.v[k] * c.v[k]) >> 8;
        return Join32(o, D >> 24);
      case 10:
        for (int k = 0; k < 3; ++k) o.v[k] = (256 * d.v[k] + (255 - c.v[k] - d.v[k]) * p) >> 8;
        return Join32(o, D >> 24);
      case 11:
        for (int k = 0; k < 3; ++k) {
          const int t = (d.v[k] * c.v[k]) >> 8;
          o.v[k] = (256 * d.v[k] + (t - d.v[k]) * p) >> 8;
        }
        return Join32(o, D >> 24);
    }
    return D;
  }
  // D may carry other data in its upper 16 bits. The arithmetic sees only the lower half, and each
  // return puts the upper half back unchanged.
  const uint32_t D16 = D & 0xFFFF;
  const Ch d = Split16(D16), c = Split16(C);
  Ch o{};
  switch (mode) {
    case 0: return (D & 0xFFFF0000) | (C & 0xFFFF);
    case 1:
      for (int k = 0; k < 3; ++k) o.v[k] = d.v[k] + Diff255(p, c.v[k] - d.v[k]);
      break;
    case 2:
    case 3: {
      const uint32_t T =
          uint32_t(Mul255(p, c.v[2])) << 11 | uint32_t(Mul255(p, c.v[1])) << 5 | uint32_t(Mul255(p, c.v[0]));
      uint32_t r;
      if (mode == 2) {
        // The same method with bits 5 and 11 cleared for the carries, and bit 16 catching red's. A
        // green carry gives 0x800 - 0x40 = 0x7C0, the upper five of its six bits, which is why
        // PackedAdd16 caps green at 62.
        const uint32_t S = (D16 & 0xF7DF) + (T & 0xF7DF);
        const uint32_t K = S & 0x10820;
        r = (K - (K >> 5)) | ((D16 | T) & 0x0820) | S;
      } else {
        // The guards sit at bits 5, 11 and 16. The mask built from them never includes bit 5, so
        // green's low bit is 0 in the result.
        const uint32_t X = (D16 | 0x10820) - (T & 0xF7DF);
        const uint32_t K = X & 0x10820;
        r = X & (K - (K >> 5));
      }
      return (D & 0xFFFF0000) | (r & 0xFFFF);
    }
    case 4:
      for (int k = 0; k < 3; ++k) o.v[k] = (d.v[k] * c.v[k]) >> Sh16(k);
      break;
    case 10:
      // The inverted colour is not tinted again, and the difference is cut toward zero like the
      // other 16-bit fades of this function.
      for (int k = 0; k < 3; ++k) o.v[k] = d.v[k] + Diff255(p, Max16(k) - c.v[k] - d.v[k]);
      break;
    case 11:
      for (int k = 0; k < 3; ++k) {
        const int t = (d.v[k] * c.v[k]) >> Sh16(k);
        o.v[k] = d.v[k] + Diff255(p, t - d.v[k]);
      }
      break;
  }
  return (D & 0xFFFF0000) | Join16(o);
}

// ---- Triangle kernels, each mode from its own definition -------------------------------------------

enum TriKind { TRI_P, TRI_D, TRI_A, TRI_C };

// A is read only for alpha sources and F only with a blend image, so the other variants may leave
// them at 0. S is needed in each case.
struct TriTexel {
  uint32_t S;  // palette entry, pixel (low 16 bits in 16-bit), or prepared colour
  int A = 0;   // alpha sources
  int F = 0;   // with a blend image
};

// Adding d x 2^k before the shift keeps the sum non-negative for weights up to 2^k, so this is a
// floor without FloorDiv. With w = 1 and k = 0 it returns x.
inline int TriFade(int d, int x, int64_t w, int k) { return int((int64_t(x - d) * w + (int64_t(d) << k)) >> k); }

// The new destination pixel, or D when the kernel skips the pixel. kind, B, T, K are the variant's.
inline uint32_t TriKernel(const State &st, int colorType, TriKind kind, bool B, bool T, bool K, uint32_t D,
                          const TriTexel &x) {
  // A parameter of 0 is not skipped here as it is in RulesOf; modes 2 and 3 would still alter D
  // through the packed arithmetic.
  int mode = st.mode;
  if (mode == 1 && st.p == 255) mode = 0;
  const bool is32 = colorType == 1;
  const bool alpha = kind == TRI_A;
  // A prepared colour takes no blend image, tint or key, whatever the caller passes.
  if (kind == TRI_C) B = T = K = false;
  const int A = x.A, F = x.F, p = st.p;
  // The excluded modes run with a weight of 0 instead: mode 4 then writes black channels, while 10
  // and 11 fade by nothing and leave D as it was.
  if (alpha && K && A == 0 && mode != 4 && mode != 11 && mode != 10) return D;  // skipped
  // With K, an alpha of 255 counts as no alpha at all. Otherwise its weight of 255 / 256 would
  // turn a white pixel over black into 254.
  const bool useA = alpha && !(K && A == 255);
  const Ch s = is32 ? Split32(x.S) : Split16(x.S);
  const Ch d = is32 ? Split32(D) : Split16(D);
  auto tint = [&](int k, int v) { return T ? Mul255(BrightByte(st, k), v) : v; };
  auto maxOf = [&](int k) { return is32 ? 255 : Max16(k); };
  auto width = [&](int k) { return is32 ? 8 : (k == 1 ? 6 : 5); };
  auto join = [&](const Ch &o) { return is32 ? Join32(o, D >> 24) : Join16(o); };
  Ch S{}, o{};
  for (int k = 0; k < 3; ++k) S.v[k] = tint(k, s.v[k]);
  switch (mode) {
    case 0: {
      if (!B && !useA) {
        if (!T) return is32 ? x.S : (x.S & 0xFFFF);
        return join(S);
      }
      // Absent factors are 1 and add no shift, so one fade covers blend image, alpha or both.
      const int64_t w = (B ? F : 1) * (useA ? A : 1);
      const int kk = (B ? 8 : 0) + (useA ? 8 : 0);
      for (int k = 0; k < 3; ++k) o.v[k] = TriFade(d.v[k], S.v[k], w, kk);
      return join(o);
    }
    case 1:
    case 10:
    case 11: {
      // Only in 16 bits does p alone change the rule, to a division by 255 cut toward zero. In 32
      // bits the fade divides by 256 in each case.
      const bool pAlone = !B && !useA;
      const int64_t w = int64_t(p) * (B ? F : 1) * (useA ? A : 1);
      const int kk = 8 + (B ? 8 : 0) + (useA ? 8 : 0);
      for (int k = 0; k < 3; ++k) {
        int target;
        if (mode == 1)
          target = S.v[k];
        else if (mode == 10)
          target = kind == TRI_C ? maxOf(k) - s.v[k] : tint(k, maxOf(k) - s.v[k]);
        else
          target = (S.v[k] * d.v[k]) >> width(k);
        if (mode == 11 && !is32 && k == 1 && alpha && useA && !B && !T) {
          // Green at 32 times its scale: the bits left in place.
          const int gD = int(D & 0x7E0), gS = int(x.S & 0x7E0);
          // Both factors are 32 times the green level, so a shift by 11 leaves the product at that
          // same scale. The mask after the fade then drops the five extra bits once.
          const int Mg = (gS * gD) >> 11;
          o.v[1] = ((gD + int(FloorDiv(int64_t(Mg - gD) * A * p, 65536))) & 0x7E0) >> 5;
          continue;
        }
        if (!is32 && pAlone)
          o.v[k] = d.v[k] + Diff255(p, target - d.v[k]);
        else
          o.v[k] = TriFade(d.v[k], target, w, kk);
      }
      return join(o);
    }
    case 2:
    case 3: {
      Ch q{};
      for (int k = 0; k < 3; ++k) {
        const int sv = S.v[k], raw = s.v[k];
        // In 32 bits all weights are multiplied first and shifted once, so there is a single
        // rounding. Only the case without weights divides by 255.
        if (is32) {
          if (!B && !useA)
            q.v[k] = Mul255(p, sv);
          else if (B && !useA)
            q.v[k] = int((uint32_t(sv) * F * p) >> 16);
          else if (!B)
            q.v[k] = int((uint32_t(sv) * A * p) >> 16);
          else
            q.v[k] = int((uint64_t(sv) * A * F * p) >> 24);
        } else {
          // In 16 bits the weights are applied and rounded first, then p by a division by 255.
          // Alpha alone works on the untinted level and tints afterwards, as in BlitRule16;
          // together with a blend image the tint comes first.
          if (!B && !useA)
            q.v[k] = Mul255(p, sv);
          else if (B && !useA)
            q.v[k] = Mul255(p, (sv * F) >> 8);
          else if (!B && !T)
            q.v[k] = Mul255(p, (raw * A) >> 8);
          else if (!B)
            q.v[k] = Mul255(p, Mul255(BrightByte(st, k), (raw * A) >> 8));
          else
            q.v[k] = Mul255(p, (sv * F * A) >> 16);
        }
      }
      // The packed functions build the whole pixel, so in 32 bits the destination's top byte is
      // not kept as join would keep it.
      if (is32) return mode == 2 ? PackedAdd32(D, q) : PackedSub32(D, q);
      return mode == 2 ? PackedAdd16(D, q) : PackedSub16(D, q);
    }
    case 4: {
      for (int k = 0; k < 3; ++k) {
        uint64_t prod = uint64_t(S.v[k]) * d.v[k];
        int sh = width(k);
        // The shift grows with each factor and is applied once at the end. In 32 bits, S = 200, d
        // = 100 and A = 128 give 2560000 >> 16 = 39. The parameter p is not used.
        if (B) prod *= F, sh += 8;
        if (useA) prod *= A, sh += 8;
        o.v[k] = int(prod >> sh);
      }
      return join(o);
    }
  }
  // Reached for modes without a rule, which leave the pixel alone.
  return D;
}

}  // namespace ref
