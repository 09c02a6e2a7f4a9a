// Images: the colour-format conversion blit, which copies a rectangle between any two PIXELFORMAT
// layouts (same-layout copies, palette search and remap, the fast pairs and one general per-pixel
// rule), and the half-float conversions it uses. Each fast pair is a row loop instantiated from two
// layout policies and one pixel rule that runs on single pixels and on four-pixel lanes alike.
// Calls: QnColorCode (nearest palette entries), QnLog. State: none; the fast-pair table is constant.

#include <bit>
#include <cstring>
#include <type_traits>

#include "QnBaseImage.h"
#include "QnColorCode.h"
#include "QnLog.h"

// ---- Constants ----------------------------------------------------------------------------------

static constexpr int CONVERT_DITHER_ORDERED = 1;
// Error dithering keeps one running remainder per channel for the whole call. The sums are not
// cleared at the start of a row, so the result depends on visiting pixels in scan order.
static constexpr int CONVERT_DITHER_ERROR = 2;
// Thresholds 0 to 15, indexed by the pixel's row and column within the copied rectangle, modulo 4.
// They are scaled to the number of dropped bits d as (threshold << d) >> 4, so with d = 3
// threshold 8 becomes 4 and threshold 15 becomes 7.
static constexpr uint8_t CONVERT_DITHER_MATRIX[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
// The block loaders and stores are written for exactly this count, two vectors of four pixels, so
// the value cannot be changed on its own.
static constexpr int CONVERT_BLOCK_PIXELS = 8;  // pixels per step of the fast pairs' row loops
// A uint8_t index can never run past a table of this size, so the palette loops need no range
// check.
static constexpr int CONVERT_PALETTE_SIZE = 256;

// Layouts that the fast pairs recognise.
enum ConvertLayout : uint8_t {
  // Convert_FindPair turns this value away before searching, which sends the call on to the
  // general rule.
  CONVERT_OTHER,
  CONVERT_ARGB8,
  CONVERT_XRGB8,
  CONVERT_ABGR8,
  CONVERT_XBGR8,
  CONVERT_RGB8,  // 24-bit, red in the high byte
  CONVERT_BGR8,  // 24-bit, red in the low byte
  CONVERT_R5G6B5,
  CONVERT_X1R5G5B5,
  CONVERT_A1R5G5B5,
  CONVERT_R5G5B5X1,
  CONVERT_R5G5B5A1,
  CONVERT_A4R4G4B4,
  // Recognised from the depth and pixel size alone, before the mask table is searched.
  CONVERT_PAL8,
  CONVERT_CH1,  // one 8-bit channel
  CONVERT_CH2,  // two 8-bit channels
};

// How a fast pair fills the destination bits outside red, green and blue.
enum ConvertFill : uint8_t {
  // Adds nothing, so the destination bits outside the colours stay 0. Convert_PaletteTable also
  // uses it to get the bare colour before it adds alpha itself.
  FILL_CLEAR,
  FILL_SET,           // the alpha bits, or the unused bits when the destination has no alpha
  FILL_SOURCE_ALPHA,  // the source's alpha (full when it has none)
  FILL_KEY,           // full unless the colour equals the transparent colour
};

// Which options a fast pair serves.
enum ConvertPairMode : uint8_t { PAIR_PLAIN, PAIR_TO_ALPHA, PAIR_COLOR_KEY };

// ---- Records ------------------------------------------------------------------------------------

// A mask layout known when the code is compiled: the fast pairs are instantiated from two of these.
template <ConvertLayout Layout, int Bytes, uint32_t Red, uint32_t Green, uint32_t Blue, uint32_t Alpha>
struct ConvertMaskLayout {
  // These values are template constants, so the shifts and masks of a row loop are worked out at
  // compile time. The same values feed ConvertMaskLayouts for the run-time match.
  static constexpr ConvertLayout layout = Layout;
  static constexpr int bytes = Bytes;
  static constexpr uint32_t red = Red, green = Green, blue = Blue, alpha = Alpha;
};

using ConvertARGB8 = ConvertMaskLayout<CONVERT_ARGB8, 4, 0xFF0000, 0xFF00, 0xFF, 0xFF000000>;
using ConvertXRGB8 = ConvertMaskLayout<CONVERT_XRGB8, 4, 0xFF0000, 0xFF00, 0xFF, 0>;
using ConvertABGR8 = ConvertMaskLayout<CONVERT_ABGR8, 4, 0xFF, 0xFF00, 0xFF0000, 0xFF000000>;
using ConvertXBGR8 = ConvertMaskLayout<CONVERT_XBGR8, 4, 0xFF, 0xFF00, 0xFF0000, 0>;
using ConvertRGB8 = ConvertMaskLayout<CONVERT_RGB8, 3, 0xFF0000, 0xFF00, 0xFF, 0>;
using ConvertBGR8 = ConvertMaskLayout<CONVERT_BGR8, 3, 0xFF, 0xFF00, 0xFF0000, 0>;
using ConvertR5G6B5 = ConvertMaskLayout<CONVERT_R5G6B5, 2, 0xF800, 0x7E0, 0x1F, 0>;
using ConvertX1R5G5B5 = ConvertMaskLayout<CONVERT_X1R5G5B5, 2, 0x7C00, 0x3E0, 0x1F, 0>;
using ConvertA1R5G5B5 = ConvertMaskLayout<CONVERT_A1R5G5B5, 2, 0x7C00, 0x3E0, 0x1F, 0x8000>;
using ConvertR5G5B5X1 = ConvertMaskLayout<CONVERT_R5G5B5X1, 2, 0xF800, 0x7C0, 0x3E, 0>;
using ConvertR5G5B5A1 = ConvertMaskLayout<CONVERT_R5G5B5A1, 2, 0xF800, 0x7C0, 0x3E, 0x1>;
using ConvertA4R4G4B4 = ConvertMaskLayout<CONVERT_A4R4G4B4, 2, 0xF00, 0xF0, 0xF, 0xF000>;

// The run-time copy of a layout policy, which Convert_Layout compares with a PIXELFORMAT.
struct CONVERT_MASK_LAYOUT_ROW {
  ConvertLayout layout;
  uint8_t bitDepth;
  uint32_t red, green, blue, alpha;
};

template <class L>
static constexpr CONVERT_MASK_LAYOUT_ROW Convert_LayoutRow() {
  // The depth is derived from the pixel size, so the 5-5-5 layouts are matched as 16 bits deep,
  // not 15.
  return {L::layout, uint8_t(L::bytes * 8), L::red, L::green, L::blue, L::alpha};
}

// No two rows agree in depth and all four masks, so at most one can match and their order does not
// matter. A new fast layout needs a row here as well as its entries in ConvertPairs.
static constexpr CONVERT_MASK_LAYOUT_ROW ConvertMaskLayouts[] = {
    Convert_LayoutRow<ConvertARGB8>(),    Convert_LayoutRow<ConvertXRGB8>(),    Convert_LayoutRow<ConvertABGR8>(),
    Convert_LayoutRow<ConvertXBGR8>(),    Convert_LayoutRow<ConvertRGB8>(),     Convert_LayoutRow<ConvertBGR8>(),
    Convert_LayoutRow<ConvertR5G6B5>(),   Convert_LayoutRow<ConvertX1R5G5B5>(), Convert_LayoutRow<ConvertA1R5G5B5>(),
    Convert_LayoutRow<ConvertR5G5B5X1>(), Convert_LayoutRow<ConvertR5G5B5A1>(), Convert_LayoutRow<ConvertA4R4G4B4>(),
};

// What a fast pair's row loop reads besides the pixels, set up once per call.
struct CONVERT_PAIR_CONSTANTS {
  // Already in place within the pixel, for instance 0x8000 for A1R5G5B5, so the rules only have to
  // OR it in.
  uint32_t fill;      // the destination's alpha bits, or its unused bits when it has no alpha
  uint32_t keyMask;   // transparent-to-alpha and colour key: the source bits compared ...
  uint32_t keyValue;  // ... and the transparent colour in them
  // Written and read only by palette pairs. For other pairs the array is left uninitialised, so
  // their row loops must not read it.
  uint32_t table[CONVERT_PALETTE_SIZE];  // palette sources: the destination value of every entry
};

using ConvertRowFunction = void (*)(uint8_t *dest, const uint8_t *source, int64_t count,
                                    const CONVERT_PAIR_CONSTANTS &k);
using ConvertTableFunction = void (*)(const PIXELFORMAT &sourceFormat, uint32_t key, CONVERT_PAIR_CONSTANTS *k);

// Source, destination and mode together form the search key. The row function is always set; the
// table function is null except for palette sources, and ColorFormatConvertBlt uses that null to
// decide how the transparent colour is prepared.
struct CONVERT_PAIR {
  ConvertLayout source, dest;
  ConvertPairMode mode;
  ConvertRowFunction row;
  ConvertTableFunction table;  // palette sources fill CONVERT_PAIR_CONSTANTS::table first
};

// One pixel between the steps of the general rule: channels in source units with their widths.
struct ConvertChannels {
  uint32_t v[4];      // red, green, blue, alpha
  int width[4];       // source widths (alpha: width of the value in v[3])
  // When set, the resize and dither steps pass over alpha, because scaling a value that is already
  // in destination units would change it.
  bool alphaIsFinal;  // alpha already in destination units (the destination maximum, or 0)
  bool hasAlpha;
};

// Lanes of the fast pairs' row loops: four pixels as 32-bit values, and the same bytes seen as 16- or
// 8-bit lanes for widening and narrowing.
typedef uint32_t CONVERT_U32X4 __attribute__((vector_size(16)));
typedef uint16_t CONVERT_U16X8 __attribute__((vector_size(16)));
typedef uint8_t CONVERT_U8X16 __attribute__((vector_size(16)));
typedef uint64_t CONVERT_U64X2 __attribute__((vector_size(16)));

// Eight pixels of a row, each widened to 32 bits.
struct CONVERT_BLOCK {
  // Pixels 0 to 3 are in half[0] and pixels 4 to 7 in half[1].
  CONVERT_U32X4 half[2];
};

// ---- Internal functions -------------------------------------------------------------------------

static uint32_t Convert_Read(const uint8_t *p, int bytes) {
  // The lowest address supplies the lowest bits: bytes 34 12 (hex) read as 0x1234. At most four
  // bytes are taken and the unread high bits stay 0, so larger pixels need the wide path.
  uint32_t v = 0;
  for (int i = 0; i < bytes && i < 4; ++i) v |= uint32_t(p[i]) << (8 * i);
  return v;
}

static void Convert_Write(uint8_t *p, int bytes, uint32_t v) {
  // Bits above the pixel size are dropped and no byte beyond the pixel is touched, which makes
  // this usable on the last pixel of a row.
  for (int i = 0; i < bytes && i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

static bool Convert_IsWide(const PIXELFORMAT &f) {
  // Formats with 8-bit channels have a channel count but are not wide. They are served by the fast
  // pairs only, and the general rule refuses them.
  return f.channelCount != 0 && (f.channelFloat != 0 || f.channelBits == 16 || f.channelBits == 32);
}

static bool Convert_HasAlpha(const PIXELFORMAT &f) {
  // One to three channels count as having no alpha; in this scheme alpha is the fourth channel.
  if (f.channelCount != 0) return f.channelCount >= 4;
  return f.alphaMask != 0;
}

static ConvertLayout Convert_Layout(const PIXELFORMAT &f) {
  if (f.blockFormat != 0) return CONVERT_OTHER;
  if (f.channelCount != 0) {
    // Only plain 8-bit channels, one or two of them, have fast pairs. Wider, floating-point or
    // more numerous channels are left to the other steps.
    if (f.channelBits != 8 || f.channelFloat != 0) return CONVERT_OTHER;
    return f.channelCount == 1 ? CONVERT_CH1 : f.channelCount == 2 ? CONVERT_CH2 : CONVERT_OTHER;
  }
  if (f.bitDepth == 8 && f.bytesPerPixel == 1) return CONVERT_PAL8;
  // The unused bits are not compared: a layout whose alpha mask is 0 matches the X variant
  // whatever its unused mask says.
  for (const CONVERT_MASK_LAYOUT_ROW &row : ConvertMaskLayouts) {
    if (f.bitDepth == row.bitDepth && f.redMask == row.red && f.greenMask == row.green && f.blueMask == row.blue &&
        f.alphaMask == row.alpha) {
      return row.layout;
    }
  }
  return CONVERT_OTHER;
}

static uint32_t Convert_PaletteEntry(const PIXELFORMAT &f, uint8_t index) {
  const COLOR_RGBA8 e = f.palette[index];
  // Packs the entry as 0xAARRGGBB, the bit order of A8R8G8B8, so that palette pixels can go
  // through the same mask code as 32-bit pixels.
  return uint32_t(e.b) | uint32_t(e.g) << 8 | uint32_t(e.r) << 16 | uint32_t(e.a) << 24;
}

// Resizes a channel: narrowing keeps the top bits; widening scales exactly (v x max' / max).
static uint32_t Convert_Resize(uint32_t v, int from, int to) {
  // Widening 5 to 8 bits has d = 3 and gives v * 8 + v * 7 / 31: 31 becomes 248 + 7 = 255 and 16
  // becomes 128 + 3 = 131, the same as 16 * 255 / 31 rounded down. A zero source width returns
  // early because the divisor would be 0. The fast pairs do not use this; they leave the new low
  // bits at 0.
  if (from == to) return v;
  if (from > to) return v >> (from - to);
  if (from == 0) return 0;
  const int d = to - from;
  return (v << d) + uint32_t(uint64_t(v) * ((uint64_t(1) << d) - 1) / ((uint64_t(1) << from) - 1));
}

// ---- Fast pairs: one pixel rule per pair over scalar or four-lane values ------------------------

static inline CONVERT_U32X4 Convert_Splat(uint32_t v) { return CONVERT_U32X4{v, v, v, v}; }

// All ones where a differs from b, else 0 (per lane).
static inline uint32_t Convert_Differs(uint32_t a, uint32_t b) { return a != b ? 0xFFFFFFFFu : 0u; }
// Comparing vectors yields all ones or zero in each lane, the same result as the scalar overload.
// This is what lets one pixel rule serve both the block loop and the leftover pixels.
static inline CONVERT_U32X4 Convert_Differs(CONVERT_U32X4 a, uint32_t b) {
  return reinterpret_cast<CONVERT_U32X4>(a != Convert_Splat(b));
}

// Moves the channel under mask From to mask To: a narrower channel keeps its top bits, a wider one
// gets zero low bits.
template <uint32_t From, uint32_t To, class T>
static inline T Convert_MoveChannel(T v) {
  // Masking with 0 rather than returning a literal keeps the result of type T, which may be a
  // vector.
  if constexpr (From == 0 || To == 0) {
    return v & 0u;
  } else {
    // Both ends are aligned at the top bit of their channel. For 0xFF0000 into 0xF800, five bits
    // are kept, fromLow is 16 + 8 - 5 = 19, toLow is 11, and the result is (v & 0xF80000) >> 8.
    // For 0x3E0 into 0x7E0, five bits move from bit 5 to bit 6 and bit 5 is left 0.
    constexpr int fromWidth = std::popcount(From), toWidth = std::popcount(To);
    constexpr int kept = fromWidth < toWidth ? fromWidth : toWidth;
    constexpr int fromLow = std::countr_zero(From) + fromWidth - kept;
    constexpr int toLow = std::countr_zero(To) + toWidth - kept;
    constexpr uint32_t keep = uint32_t((uint64_t(1) << kept) - 1) << fromLow;
    // The direction is chosen at compile time because a negative shift count would be undefined.
    if constexpr (toLow >= fromLow) return (v & keep) << (toLow - fromLow);
    else return (v & keep) >> (fromLow - toLow);
  }
}

// A fast pair between two mask layouts.
template <class Source, class Dest, ConvertFill Fill, bool ColorKey = false>
struct ConvertMaskPair {
  static constexpr int sourceBytes = Source::bytes, destBytes = Dest::bytes;
  static constexpr bool colorKey = ColorKey;
  // X1R5G5B5 into R5G6B5 repeats green's lowest bit as its new lowest bit.
  static constexpr bool repeatGreenLow = Source::layout == CONVERT_X1R5G5B5 && Dest::layout == CONVERT_R5G6B5;
  // Isolates the lowest set bit: 0x3E0 and 0x7E0 both give 0x20.
  static constexpr uint32_t lowest(uint32_t mask) { return mask & (0u - mask); }

  // Copies of the per-call constants; the pair object is built once per row and not changed while
  // the row runs.
  uint32_t fill, keyMask, keyValue;

  explicit ConvertMaskPair(const CONVERT_PAIR_CONSTANTS &k) : fill(k.fill), keyMask(k.keyMask), keyValue(k.keyValue) {}

  template <class T>
  T operator()(T v) const {
    // The three moved channels cannot overlap, since the destination masks are disjoint, so they
    // can simply be combined with OR.
    T out = Convert_MoveChannel<Source::red, Dest::red>(v) | Convert_MoveChannel<Source::green, Dest::green>(v) |
            Convert_MoveChannel<Source::blue, Dest::blue>(v);
    // Green has moved up to bits 6 to 10 and left bit 5 empty. Source bit 5 fills it, so full
    // green 0x1F becomes 0x3F instead of 0x3E.
    if constexpr (repeatGreenLow) out |= Convert_MoveChannel<lowest(Source::green), lowest(Dest::green)>(v);
    if constexpr (Fill == FILL_SET) {
      out |= fill;
    } else if constexpr (Fill == FILL_KEY) {
      // A pixel that matches the key gets alpha 0 but keeps its colour bits; other pixels get the
      // whole fill.
      out |= Convert_Differs(v & keyMask, keyValue) & fill;
    } else if constexpr (Fill == FILL_SOURCE_ALPHA) {
      if constexpr (Dest::alpha == 0) {
        static_assert(Source::alpha == 0xFF000000u, "only A8R8G8B8 keeps its alpha byte in unused bits");
        // The destination has no alpha mask, so the byte is carried over in place instead of being
        // moved between masks.
        out |= v & Source::alpha;
      } else if constexpr (Source::alpha != 0 && std::popcount(Source::alpha) == 1) {
        // Moving a single bit into an 8-bit alpha would give only 0x80. Testing the bit and using
        // the fill gives 0xFF.
        out |= Convert_Differs(v & Source::alpha, 0) & fill;  // one alpha bit: none or full
      } else {
        out |= Convert_MoveChannel<Source::alpha, Dest::alpha>(v);
      }
    }
    return out;
  }

  // All ones where the colour key leaves the destination pixel as it is.
  template <class T>
  T Keeps(T v) const {
    // The scalar loop only tests this for non-zero, while the block loop uses it as a blend mask.
    // It therefore has to be all ones or all zeros in each lane.
    return ~Convert_Differs(v & keyMask, keyValue);
  }
};

// A fast pair from one or two 8-bit channels: c gives c, c (two channels) or c, c, c, c (32 bits);
// c0, c1 gives c0, c1, c0, c1.
template <int SourceBytes, int DestBytes>
struct ConvertChannelPair {
  static constexpr int sourceBytes = SourceBytes, destBytes = DestBytes;
  static constexpr bool colorKey = false;

  // Takes the constants although it needs none, so that Convert_PairRow can construct either kind
  // of pair in the same way.
  explicit ConvertChannelPair(const CONVERT_PAIR_CONSTANTS &) {}

  template <class T>
  T operator()(T v) const {
    // One channel 0x7F becomes 0x7F7F and, for 32 bits, 0x7F7F7F7F. Two channels read as 0x3412
    // become 0x34123412.
    if constexpr (SourceBytes == 1) v |= v << 8;
    if constexpr (DestBytes == 4) v |= v << 16;
    return v;
  }

  template <class T>
  T Keeps(T v) const {
    // Needed even without a colour key, because the single-pixel loop in Convert_PairRow names
    // Keeps in an ordinary condition and so must compile for every pair.
    return v & 0u;
  }
};

// Copies through memcpy because pixels need not be aligned for their size. The 2- and 4-byte cases
// give the same value as Convert_Read on a little-endian machine.
template <int Bytes>
static inline uint32_t Convert_LoadPixel(const uint8_t *p) {
  if constexpr (Bytes == 1) {
    return p[0];
  } else if constexpr (Bytes == 2) {
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
  } else if constexpr (Bytes == 3) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16;
  } else {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
  }
}

// Writes exactly the size of the pixel, unlike the block store, so it is the one to use at the end
// of a row.
template <int Bytes>
static inline void Convert_StorePixel(uint8_t *p, uint32_t v) {
  if constexpr (Bytes == 2) {
    const uint16_t h = uint16_t(v);
    std::memcpy(p, &h, 2);
  } else if constexpr (Bytes == 3) {
    p[0] = uint8_t(v), p[1] = uint8_t(v >> 8), p[2] = uint8_t(v >> 16);
  } else {
    static_assert(Bytes == 4, "fast pairs write 2, 3 or 4 bytes per pixel");
    std::memcpy(p, &v, 4);
  }
}

static inline uint32_t Convert_Load4(const uint8_t *p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// Widens the eight 16-bit lanes of h to 32 bits.
static inline CONVERT_BLOCK Convert_Widen16(CONVERT_U16X8 h) {
  // Interleaves each 16-bit lane with a zero lane; shuffle indices from 8 upwards select from the
  // zero vector. On a little-endian machine the zero becomes the high half of each 32-bit lane.
  const CONVERT_U16X8 zero = {};
  return CONVERT_BLOCK{{reinterpret_cast<CONVERT_U32X4>(__builtin_shufflevector(h, zero, 0, 8, 1, 9, 2, 10, 3, 11)),
                        reinterpret_cast<CONVERT_U32X4>(__builtin_shufflevector(h, zero, 4, 12, 5, 13, 6, 14, 7, 15))}};
}

// Eight pixels. A 3-byte pixel is read as 4 bytes, so a pixel must follow the block.
template <int Bytes>
static inline CONVERT_BLOCK Convert_LoadBlock(const uint8_t *p) {
  CONVERT_BLOCK b;
  if constexpr (Bytes == 1) {
    // Exactly eight bytes are read, into the low half of a vector. They are widened twice, from 8
    // to 16 and then to 32 bits.
    uint64_t bytes;
    std::memcpy(&bytes, p, 8);
    const CONVERT_U8X16 low = reinterpret_cast<CONVERT_U8X16>(CONVERT_U64X2{bytes, 0}), zero = {};
    b = Convert_Widen16(reinterpret_cast<CONVERT_U16X8>(__builtin_shufflevector(
        low, zero, 0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23)));
  } else if constexpr (Bytes == 2) {
    CONVERT_U16X8 h;
    std::memcpy(&h, p, sizeof(h));
    b = Convert_Widen16(h);
  } else if constexpr (Bytes == 3) {
    // The reads advance by 3 bytes but take 4. The last one starts at offset 21 and reaches offset
    // 24, one byte beyond the 24 bytes of the block.
    b.half[0] = CONVERT_U32X4{Convert_Load4(p), Convert_Load4(p + 3), Convert_Load4(p + 6), Convert_Load4(p + 9)};
    b.half[1] = CONVERT_U32X4{Convert_Load4(p + 12), Convert_Load4(p + 15), Convert_Load4(p + 18),
                              Convert_Load4(p + 21)};
    // Removes the first byte of the neighbouring pixel that each 4-byte read brought along.
    b.half[0] &= 0xFFFFFFu;
    b.half[1] &= 0xFFFFFFu;
  } else {
    std::memcpy(&b, p, sizeof(b));
  }
  return b;
}

// Eight pixels. A 3-byte pixel is written as 4 bytes, the last spilling into the pixel after the
// block, which is written later.
template <int Bytes>
static inline void Convert_StoreBlock(uint8_t *p, const CONVERT_BLOCK &b) {
  if constexpr (Bytes == 2) {
    // The even 16-bit lanes are the low halves of the 32-bit pixels on a little-endian machine;
    // the high halves are discarded.
    const CONVERT_U16X8 h =
        __builtin_shufflevector(reinterpret_cast<CONVERT_U16X8>(b.half[0]), reinterpret_cast<CONVERT_U16X8>(b.half[1]),
                                0, 2, 4, 6, 8, 10, 12, 14);
    std::memcpy(p, &h, sizeof(h));
  } else if constexpr (Bytes == 3) {
    // Ascending order matters: the fourth byte of each write lands on the first byte of the next
    // pixel and is replaced by the next write. Going backwards would damage pixels already stored.
    for (int i = 0; i < CONVERT_BLOCK_PIXELS; ++i) {
      const uint32_t v = b.half[i / 4][i % 4];
      std::memcpy(p + 3 * i, &v, 4);
    }
  } else {
    static_assert(Bytes == 4, "fast pairs write 2, 3 or 4 bytes per pixel");
    std::memcpy(p, &b, sizeof(b));
  }
}

// The row loop of a fast pair: eight pixels a step, then the rest one by one.
template <class Pair>
static void Convert_PairRow(uint8_t *dest, const uint8_t *source, int64_t count, const CONVERT_PAIR_CONSTANTS &k) {
  constexpr int sb = Pair::sourceBytes, db = Pair::destBytes;
  // With 3-byte pixels on either side, a block is taken only if at least one more pixel follows it
  // in the row. That pixel absorbs the extra byte that is read or written.
  constexpr int64_t follower = sb == 3 || db == 3 ? 1 : 0;
  const Pair pair(k);
  int64_t i = 0;
  // For 3-byte pixels a count of 8 is handled entirely by the single-pixel loop, and a count of 9
  // takes one block and one single pixel. Without 3-byte pixels a count of 8 is one full block.
  for (; i + CONVERT_BLOCK_PIXELS + follower <= count; i += CONVERT_BLOCK_PIXELS) {
    const CONVERT_BLOCK in = Convert_LoadBlock<sb>(source + i * sb);
    CONVERT_BLOCK out = {{pair(in.half[0]), pair(in.half[1])}};
    // A block store writes all eight pixels, so skipped ones must be given back their old value.
    // The destination is read first and blended lane by lane, old where keep is all ones and new
    // elsewhere.
    if constexpr (Pair::colorKey) {
      const CONVERT_BLOCK old = Convert_LoadBlock<db>(dest + i * db);
      for (int h = 0; h < 2; ++h) {
        const CONVERT_U32X4 keep = pair.Keeps(in.half[h]);
        out.half[h] = (old.half[h] & keep) | (out.half[h] & ~keep);
      }
    }
    Convert_StoreBlock<db>(dest + i * db, out);
  }
  for (; i < count; ++i) {
    const uint32_t v = Convert_LoadPixel<sb>(source + i * sb);
    // Here a keyed pixel is simply not written. The outcome is the same as the blend in the block
    // loop.
    if (Pair::colorKey && pair.Keeps(v) != 0) continue;
    Convert_StorePixel<db>(dest + i * db, pair(v));
  }
}

template <int Bytes>
static void Convert_CopyRow(uint8_t *dest, const uint8_t *source, int64_t count, const CONVERT_PAIR_CONSTANTS &) {
  // Only used for equal layouts, so the rule is a plain copy. The unused constants parameter is
  // there to fit ConvertRowFunction.
  std::memcpy(dest, source, size_t(count) * Bytes);
}

// Palette sources: every entry converted once per call, then one look-up per pixel.
template <int DestBytes>
static void Convert_PaletteRow(uint8_t *dest, const uint8_t *source, int64_t count, const CONVERT_PAIR_CONSTANTS &k) {
  // The table must have been filled by the pair's table function before the first row.
  const uint32_t *table = k.table;
  int64_t i = 0;
  // No following pixel is reserved here. That suits the 2- and 4-byte destinations listed in
  // ConvertPairs; a 3-byte one would need the extra pixel that Convert_PairRow holds back.
  for (; i + CONVERT_BLOCK_PIXELS <= count; i += CONVERT_BLOCK_PIXELS) {
    const uint8_t *p = source + i;
    const CONVERT_BLOCK out = {{CONVERT_U32X4{table[p[0]], table[p[1]], table[p[2]], table[p[3]]},
                                CONVERT_U32X4{table[p[4]], table[p[5]], table[p[6]], table[p[7]]}}};
    Convert_StoreBlock<DestBytes>(dest + i * DestBytes, out);
  }
  for (; i < count; ++i) Convert_StorePixel<DestBytes>(dest + i * DestBytes, table[source[i]]);
}

// The destination value of every palette entry; an entry reads as A8R8G8B8.
template <class Dest, ConvertFill Fill>
static void Convert_PaletteTable(const PIXELFORMAT &sourceFormat, uint32_t key, CONVERT_PAIR_CONSTANTS *k) {
  // Converts only the colour channels and leaves alpha at 0, so that the OR below can add
  // whichever alpha applies.
  const ConvertMaskPair<ConvertARGB8, Dest, FILL_CLEAR> colour(*k);
  // Entry alpha counts only if the source format declares an alpha width and the destination has
  // alpha bits. Otherwise every entry gets the fill: full alpha, or the unused bits of a
  // destination without alpha.
  const bool entryAlpha = sourceFormat.alphaWidth != 0 && Dest::alpha != 0;
  for (int i = 0; i < CONVERT_PALETTE_SIZE; ++i) {
    const uint32_t entry = Convert_PaletteEntry(sourceFormat, uint8_t(i));
    uint32_t out = colour(entry);
    if constexpr (Fill == FILL_KEY) {
      out |= entry != key ? k->fill : 0;  // all four bytes compared: a matching entry's alpha byte must be 0
    } else {
      out |= entryAlpha ? Convert_MoveChannel<ConvertARGB8::alpha, Dest::alpha>(entry) : k->fill;
    }
    k->table[i] = out;
  }
}

template <class Source, class Dest, ConvertFill Fill, ConvertPairMode Mode = PAIR_PLAIN>
static constexpr CONVERT_PAIR Convert_MaskEntry() {
  // The last template argument switches on the blending path, so only colour-key entries pay for
  // reading the destination.
  return {Source::layout, Dest::layout, Mode,
          &Convert_PairRow<ConvertMaskPair<Source, Dest, Fill, Mode == PAIR_COLOR_KEY>>, nullptr};
}

template <class Dest, ConvertFill Fill, ConvertPairMode Mode = PAIR_PLAIN>
static constexpr CONVERT_PAIR Convert_PaletteEntryPair() {
  // The row function depends only on the destination's pixel size, because everything that depends
  // on the layout or fill is settled in the table.
  return {CONVERT_PAL8, Dest::layout, Mode, &Convert_PaletteRow<Dest::bytes>, &Convert_PaletteTable<Dest, Fill>};
}

template <ConvertLayout Source, ConvertLayout Dest, int SourceBytes, int DestBytes>
static constexpr CONVERT_PAIR Convert_ChannelEntry() {
  // Among the channel entries, equal pixel sizes occur only with equal layouts, which is why a
  // memcpy row is enough.
  if constexpr (SourceBytes == DestBytes) {
    return {Source, Dest, PAIR_PLAIN, &Convert_CopyRow<SourceBytes>, nullptr};
  } else {
    return {Source, Dest, PAIR_PLAIN, &Convert_PairRow<ConvertChannelPair<SourceBytes, DestBytes>>, nullptr};
  }
}

// The fast pairs. Channels that get narrower keep their top bits, wider ones get zero low bits.
static constexpr CONVERT_PAIR ConvertPairs[] = {
    // Transparent colour to alpha, from sources without alpha.
    Convert_MaskEntry<ConvertRGB8, ConvertA1R5G5B5, FILL_KEY, PAIR_TO_ALPHA>(),
    Convert_MaskEntry<ConvertRGB8, ConvertARGB8, FILL_KEY, PAIR_TO_ALPHA>(),
    Convert_MaskEntry<ConvertRGB8, ConvertABGR8, FILL_KEY, PAIR_TO_ALPHA>(),
    Convert_MaskEntry<ConvertBGR8, ConvertA1R5G5B5, FILL_KEY, PAIR_TO_ALPHA>(),
    Convert_MaskEntry<ConvertBGR8, ConvertARGB8, FILL_KEY, PAIR_TO_ALPHA>(),
    Convert_MaskEntry<ConvertBGR8, ConvertABGR8, FILL_KEY, PAIR_TO_ALPHA>(),
    Convert_MaskEntry<ConvertX1R5G5B5, ConvertA1R5G5B5, FILL_KEY, PAIR_TO_ALPHA>(),
    Convert_MaskEntry<ConvertX1R5G5B5, ConvertR5G5B5A1, FILL_KEY, PAIR_TO_ALPHA>(),
    Convert_MaskEntry<ConvertX1R5G5B5, ConvertARGB8, FILL_KEY, PAIR_TO_ALPHA>(),
    Convert_MaskEntry<ConvertX1R5G5B5, ConvertABGR8, FILL_KEY, PAIR_TO_ALPHA>(),
    Convert_MaskEntry<ConvertR5G6B5, ConvertA1R5G5B5, FILL_KEY, PAIR_TO_ALPHA>(),
    Convert_MaskEntry<ConvertR5G6B5, ConvertR5G5B5A1, FILL_KEY, PAIR_TO_ALPHA>(),
    Convert_MaskEntry<ConvertR5G6B5, ConvertARGB8, FILL_KEY, PAIR_TO_ALPHA>(),
    Convert_MaskEntry<ConvertR5G6B5, ConvertABGR8, FILL_KEY, PAIR_TO_ALPHA>(),
    Convert_PaletteEntryPair<ConvertA1R5G5B5, FILL_KEY, PAIR_TO_ALPHA>(),
    Convert_PaletteEntryPair<ConvertARGB8, FILL_KEY, PAIR_TO_ALPHA>(),
    Convert_PaletteEntryPair<ConvertABGR8, FILL_KEY, PAIR_TO_ALPHA>(),
    // Colour key: X8R8G8B8 into A8R8G8B8 skips the key.
    Convert_MaskEntry<ConvertXRGB8, ConvertARGB8, FILL_SET, PAIR_COLOR_KEY>(),
    // 8-bit channels.
    Convert_ChannelEntry<CONVERT_CH1, CONVERT_CH1, 1, 1>(),
    Convert_ChannelEntry<CONVERT_CH1, CONVERT_CH2, 1, 2>(),
    Convert_ChannelEntry<CONVERT_CH1, CONVERT_ARGB8, 1, 4>(),
    Convert_ChannelEntry<CONVERT_CH1, CONVERT_ABGR8, 1, 4>(),
    Convert_ChannelEntry<CONVERT_CH2, CONVERT_CH2, 2, 2>(),
    Convert_ChannelEntry<CONVERT_CH2, CONVERT_ARGB8, 2, 4>(),
    Convert_ChannelEntry<CONVERT_CH2, CONVERT_ABGR8, 2, 4>(),
    // 24-bit sources.
    Convert_MaskEntry<ConvertRGB8, ConvertX1R5G5B5, FILL_SET>(),
    Convert_MaskEntry<ConvertRGB8, ConvertA1R5G5B5, FILL_SET>(),
    Convert_MaskEntry<ConvertRGB8, ConvertR5G6B5, FILL_SET>(),
    Convert_MaskEntry<ConvertRGB8, ConvertXRGB8, FILL_SET>(),
    Convert_MaskEntry<ConvertRGB8, ConvertXBGR8, FILL_SET>(),
    Convert_MaskEntry<ConvertRGB8, ConvertARGB8, FILL_SET>(),
    Convert_MaskEntry<ConvertRGB8, ConvertABGR8, FILL_SET>(),
    Convert_MaskEntry<ConvertBGR8, ConvertX1R5G5B5, FILL_SET>(),
    Convert_MaskEntry<ConvertBGR8, ConvertA1R5G5B5, FILL_SET>(),
    Convert_MaskEntry<ConvertBGR8, ConvertR5G6B5, FILL_SET>(),
    Convert_MaskEntry<ConvertBGR8, ConvertXRGB8, FILL_SET>(),
    Convert_MaskEntry<ConvertBGR8, ConvertXBGR8, FILL_SET>(),
    Convert_MaskEntry<ConvertBGR8, ConvertARGB8, FILL_SET>(),
    Convert_MaskEntry<ConvertBGR8, ConvertABGR8, FILL_SET>(),
    // 16-bit sources.
    Convert_MaskEntry<ConvertR5G6B5, ConvertX1R5G5B5, FILL_CLEAR>(),
    Convert_MaskEntry<ConvertR5G6B5, ConvertA1R5G5B5, FILL_SET>(),
    Convert_MaskEntry<ConvertR5G6B5, ConvertRGB8, FILL_SET>(),
    Convert_MaskEntry<ConvertR5G6B5, ConvertXRGB8, FILL_CLEAR>(),
    Convert_MaskEntry<ConvertR5G6B5, ConvertARGB8, FILL_SET>(),
    Convert_MaskEntry<ConvertR5G6B5, ConvertABGR8, FILL_SET>(),
    Convert_MaskEntry<ConvertX1R5G5B5, ConvertA1R5G5B5, FILL_SET>(),
    Convert_MaskEntry<ConvertX1R5G5B5, ConvertA4R4G4B4, FILL_SET>(),
    Convert_MaskEntry<ConvertX1R5G5B5, ConvertR5G6B5, FILL_SET>(),
    Convert_MaskEntry<ConvertX1R5G5B5, ConvertARGB8, FILL_SET>(),
    Convert_MaskEntry<ConvertX1R5G5B5, ConvertABGR8, FILL_SET>(),
    Convert_MaskEntry<ConvertR5G5B5X1, ConvertX1R5G5B5, FILL_SET>(),
    Convert_MaskEntry<ConvertR5G5B5X1, ConvertA1R5G5B5, FILL_SET>(),
    Convert_MaskEntry<ConvertR5G5B5X1, ConvertA4R4G4B4, FILL_SET>(),
    Convert_MaskEntry<ConvertR5G5B5X1, ConvertR5G6B5, FILL_SET>(),
    Convert_MaskEntry<ConvertR5G5B5X1, ConvertARGB8, FILL_SET>(),
    Convert_MaskEntry<ConvertR5G5B5X1, ConvertABGR8, FILL_SET>(),
    Convert_MaskEntry<ConvertA1R5G5B5, ConvertABGR8, FILL_SOURCE_ALPHA>(),
    // 32-bit sources.
    Convert_MaskEntry<ConvertXRGB8, ConvertR5G6B5, FILL_SET>(),
    Convert_MaskEntry<ConvertXRGB8, ConvertX1R5G5B5, FILL_CLEAR>(),
    Convert_MaskEntry<ConvertXRGB8, ConvertXBGR8, FILL_SET>(),
    Convert_MaskEntry<ConvertXRGB8, ConvertABGR8, FILL_SET>(),
    Convert_MaskEntry<ConvertXBGR8, ConvertR5G6B5, FILL_SET>(),
    Convert_MaskEntry<ConvertXBGR8, ConvertX1R5G5B5, FILL_CLEAR>(),
    Convert_MaskEntry<ConvertXBGR8, ConvertXRGB8, FILL_SET>(),
    Convert_MaskEntry<ConvertXBGR8, ConvertARGB8, FILL_SET>(),
    Convert_MaskEntry<ConvertARGB8, ConvertXRGB8, FILL_SOURCE_ALPHA>(),
    Convert_MaskEntry<ConvertARGB8, ConvertABGR8, FILL_SOURCE_ALPHA>(),
    // Palette sources.
    Convert_PaletteEntryPair<ConvertX1R5G5B5, FILL_SOURCE_ALPHA>(),
    Convert_PaletteEntryPair<ConvertR5G6B5, FILL_SOURCE_ALPHA>(),
    Convert_PaletteEntryPair<ConvertXRGB8, FILL_SOURCE_ALPHA>(),
    Convert_PaletteEntryPair<ConvertARGB8, FILL_SOURCE_ALPHA>(),
    Convert_PaletteEntryPair<ConvertABGR8, FILL_SOURCE_ALPHA>(),
};

// A linear search made once per call, not per row or pixel. A null result is not an error; the
// caller goes on to the general rule.
static const CONVERT_PAIR *Convert_FindPair(ConvertLayout source, ConvertLayout dest, ConvertPairMode mode) {
  if (source == CONVERT_OTHER || dest == CONVERT_OTHER) return nullptr;
  for (const CONVERT_PAIR &pair : ConvertPairs) {
    if (pair.source == source && pair.dest == dest && pair.mode == mode) return &pair;
  }
  return nullptr;
}

// The source bits that transparent-to-alpha compares and the key in them: the full channels of 24-bit
// sources and of R5G6B5 into 32 bits, else the top five bits of each channel.
static void Convert_SetupKeyBits(const PIXELFORMAT &sf, bool fullWidths, uint32_t key, CONVERT_PAIR_CONSTANTS *k) {
  // The key arrives as 0xRRGGBB with 8 bits per channel, whatever the source layout is.
  const uint32_t keyChannels[3] = {(key >> 16) & 0xFF, (key >> 8) & 0xFF, key & 0xFF};
  const int widths[3] = {sf.redWidth, sf.greenWidth, sf.blueWidth};
  const int shifts[3] = {sf.redShift, sf.greenShift, sf.blueShift};
  k->keyMask = k->keyValue = 0;
  for (int c = 0; c < 3; ++c) {
    // For R5G6B5 into a 16-bit format, green is compared in 5 of its 6 bits: low is 5 + 6 - 5 = 6
    // and the mask is 0x7C0. Two colours that differ only in green's lowest bit are then both
    // transparent. With full widths, bits is 6, low is 5 and the mask is 0x7E0.
    const int bits = fullWidths ? widths[c] : 5;
    const int low = shifts[c] + widths[c] - bits;
    k->keyMask |= ((1u << bits) - 1) << low;
    // The 8-bit key channel is cut to its top bits, so a key red of 0xFF compares as 31 in a 5-bit
    // channel.
    k->keyValue |= (keyChannels[c] >> (8 - bits)) << low;
  }
}

// ---- Half floats --------------------------------------------------------------------------------

float HalfToFloat(uint16_t h) {
  // Zero needs its own case, because the exponent offset below would turn it into a small non-zero
  // number.
  if (h == 0) return 0.0f;
  // 112 is the difference of the two exponent biases, 127 - 15. The half 0x3C00 has exponent 15,
  // which becomes 127, and the result is 1.0.
  const uint32_t bits = uint32_t(h >> 15) << 31 | (uint32_t((h >> 10) & 31) + 112) << 23 | uint32_t(h & 0x3FF) << 13;
  float f;
  std::memcpy(&f, &bits, 4);
  return f;
}

int FloatToHalf(float f) {
  uint32_t bits;
  std::memcpy(&bits, &f, 4);
  if (bits == 0) return 0;
  // The inverse offset: 1.0f has exponent 127, which becomes 15, giving 0x3C00.
  int e = int((bits >> 23) & 0xFF) - 112;
  // Values too small for the exponent range become 0, whatever their sign.
  if (e < 0) return 0;
  // Limits the exponent to its five bits; a larger one would spill into the sign bit.
  if (e > 31) e = 31;
  // The 13 lowest mantissa bits are cut off without rounding.
  return int((bits >> 31) << 15 | uint32_t(e) << 10 | ((bits & 0x7FFFFF) >> 13));
}

// ---- The general rule ---------------------------------------------------------------------------

// A wide (float, half or 16-bit) source pixel's channels as floats, missing channels at 1.
static void Convert_WideRead(const PIXELFORMAT &f, const uint8_t *p, float out[4]) {
  for (int c = 0; c < 4; ++c) {
    if (c >= f.channelCount) {
      out[c] = 1.0f;
    } else if (f.channelBits == 32) {
      // 32-bit channels are always taken as floats; channelFloat is consulted only for 16-bit
      // ones.
      std::memcpy(&out[c], p + 4 * c, 4);
    } else {
      uint16_t v;
      std::memcpy(&v, p + 2 * c, 2);
      // Integer channels are scaled so that 65535 reads as 1.0, while half floats keep their own
      // range and may lie outside 0 to 1.
      out[c] = f.channelFloat != 0 ? HalfToFloat(v) : float(v) / 65535.0f;
    }
  }
}

// Clamps to 0 to 255 and truncates: 0.5 gives 127. A NaN fails both comparisons and becomes 0.
static uint32_t Convert_FloatTo8(float v) { return v > 1.0f ? 255u : v > 0.0f ? uint32_t(v * 255.0f) : 0u; }

static void Convert_WideWrite(const PIXELFORMAT &f, uint8_t *p, const float in[4], const uint16_t ints[4],
                              bool fromInts) {
  for (int c = 0; c < f.channelCount && c < 4; ++c) {
    if (f.channelBits == 32) {
      std::memcpy(p + 4 * c, &in[c], 4);
    } else if (f.channelFloat != 0) {
      const uint16_t h = uint16_t(FloatToHalf(in[c]));
      std::memcpy(p + 2 * c, &h, 2);
    } else {
      // When the caller has exact 16-bit values they are stored as they are, which avoids rounding
      // through float. Otherwise the float is clamped to 0 to 1 and scaled.
      const uint16_t v = fromInts       ? ints[c]
                         : in[c] > 1.0f ? uint16_t(65535)
                         : in[c] > 0.0f ? uint16_t(in[c] * 65535.0f)
                                        : uint16_t(0);
      std::memcpy(p + 2 * c, &v, 2);
    }
  }
}

// ---- Public functions ---------------------------------------------------------------------------

int ColorFormatConvertBlt(void *dest, int destPitch, const PIXELFORMAT *destFormat, const void *source, int sourcePitch,
                          const PIXELFORMAT *sourceFormat, const void *alpha, int alphaPitch,
                          const PIXELFORMAT *alphaFormat, int destX, int destY, const int32_t *sourceRect, int mirror,
                          int transToAlpha, uint32_t transColor, int ditherMode, int alphaOnly, int redIsAlpha,
                          int colorKey, int paletteRemap) {
  // The steps below are tried in order and the first one that fits does the whole copy, so a
  // special case has to stand before the more general ones. The alpha image and its format may be
  // null; they are not part of this check.
  if (dest == nullptr || destFormat == nullptr || source == nullptr || sourceFormat == nullptr ||
      sourceRect == nullptr) {
    Log_PrintfUtf16(u"ColorFormatConvertBlt: 引数が不正です");
    return -1;
  }
  // The rectangle holds left, top, right and bottom, with right and bottom exclusive. Widening
  // before the subtraction keeps extreme coordinates from overflowing an int.
  const int64_t width = int64_t(sourceRect[2]) - sourceRect[0], height = int64_t(sourceRect[3]) - sourceRect[1];
  if (width <= 0 || height <= 0) return -1;
  if (destFormat->blockFormat != 0 || sourceFormat->blockFormat != 0) return -1;  // decompressed first by callers
  const PIXELFORMAT &df = *destFormat;
  const PIXELFORMAT &sf = *sourceFormat;
  // Lets af be a reference even when no alpha format is given; its fields are then all zero.
  static const PIXELFORMAT kNoFormat{};
  const PIXELFORMAT &af = alphaFormat != nullptr ? *alphaFormat : kNoFormat;
  const uint8_t *src = static_cast<const uint8_t *>(source);
  const uint8_t *alp = static_cast<const uint8_t *>(alpha);
  uint8_t *dst = static_cast<uint8_t *>(dest);
  const int left = sourceRect[0], top = sourceRect[1];
  const int sbpp = sf.bytesPerPixel, dbpp = df.bytesPerPixel;

  const bool destAlpha = Convert_HasAlpha(df);
  // Alpha that comes from the source or the alpha image takes precedence: when there is any to
  // transfer, the transparent colour is not turned into alpha.
  const bool alphaTransfer = destAlpha && (alp != nullptr || Convert_HasAlpha(sf));
  // The alpha image is used only for a source without alpha of its own.
  const bool alphaImageUse = destAlpha && alp != nullptr && !Convert_HasAlpha(sf);
  const bool toAlpha = transToAlpha != 0 && !alphaTransfer && destAlpha && redIsAlpha == 0;
  // Mirroring switches the colour key off, so the steps below never have to deal with both
  // together.
  const bool keyed = colorKey != 0 && mirror == 0;
  // Coordinates are relative to the rectangle. j is 64-bit, so the row offset is computed in 64
  // bits.
  auto srcPixel = [&](int64_t i, int64_t j) { return src + (top + j) * sourcePitch + (left + i) * sbpp; };
  auto dstPixel = [&](int64_t i, int64_t j) {
    // Only the destination is mirrored: with a width of 4, source column 0 is written to column 3.
    // Rows are never reversed.
    return dst + (destY + j) * int64_t(destPitch) + (destX + (mirror != 0 ? width - 1 - i : i)) * dbpp;
  };

  // 1. Wide formats: a copy when the layouts agree, else the general rule.
  const bool wide = Convert_IsWide(df) || Convert_IsWide(sf);
  // Anything that changes alpha or channel meaning rules out the plain copy and leaves wide
  // formats to the general rule.
  if (wide && sf.channelFloat == df.channelFloat && sf.channelBits == df.channelBits &&
      sf.channelCount == df.channelCount && sbpp == dbpp && !toAlpha && alp == nullptr && alphaOnly == 0 &&
      redIsAlpha == 0) {
    for (int64_t j = 0; j < height; ++j)
      std::memcpy(dst + (destY + j) * int64_t(destPitch) + destX * int64_t(dbpp), srcPixel(0, j), size_t(width * sbpp));
    return 0;
  }
  if (!wide) {
    // 2. Four-bit destination: two source bytes to one, the first in the low nibble.
    if (df.bitDepth == 4) {
      // Two pixels share a destination byte, so an odd destX would begin in the middle of one.
      if (sf.bitDepth != 8 || (destX & 1) != 0) return -1;
      for (int64_t j = 0; j < height; ++j) {
        uint8_t *d = dst + (destY + j) * int64_t(destPitch) + destX / 2;
        const uint8_t *s = srcPixel(0, j);
        int64_t i = 0;
        // Source values 0x3 and 0xA give the byte 0xA3.
        for (; i + 1 < width; i += 2) *d++ = uint8_t((s[i] & 0xF) | (s[i + 1] << 4));
        if (i < width) *d = s[i];
      }
      return 0;
    }
    // 3. Palette remap between two different palettes: the nearest destination entry.
    if (paletteRemap != 0 && sf.bitDepth == 8 && df.bitDepth == 8 && mirror == 0 &&
        std::memcmp(sf.palette, df.palette, sizeof(df.palette)) != 0) {
      // Each pixel is resolved to its colour and searched for in the destination palette. Equal
      // palettes do not come here, since their indices can be copied unchanged.
      for (int64_t j = 0; j < height; ++j)
        for (int64_t i = 0; i < width; ++i) {
          const COLOR_RGBA8 e = sf.palette[*srcPixel(i, j)];
          *dstPixel(i, j) = uint8_t(MakeColorCodeForFormat(&df, e.r, e.g, e.b, 0));
        }
      return 0;
    }
    // 4. Into a palette: the nearest entry of the channel values as stored.
    if (df.bitDepth == 8 && (sf.bitDepth == 16 || sf.bitDepth == 24 || sf.bitDepth == 32) && redIsAlpha == 0 &&
        mirror == 0) {
      for (int64_t j = 0; j < height; ++j)
        for (int64_t i = 0; i < width; ++i) {
          const uint32_t v = Convert_Read(srcPixel(i, j), sbpp);
          *dstPixel(i, j) = uint8_t(MakeColorCodeForFormat(
              &df, int((v & sf.redMask) >> sf.redShift), int((v & sf.greenMask) >> sf.greenShift),
              int((v & sf.blueMask) >> sf.blueShift), int((v & sf.alphaMask) >> sf.alphaShift)));
        }
      return 0;
    }
    // 5. Eight bits to eight bits: a copy that reports the highest value copied.
    if (df.bitDepth == 8 && sf.bitDepth == 8 && alphaOnly == 0 && !keyed && redIsAlpha == 0 && mirror == 0) {
      // In this step the return value is the highest index copied, not 0. Callers must therefore
      // take only negative values as failure.
      int highest = 0;
      for (int64_t j = 0; j < height; ++j) {
        const uint8_t *s = srcPixel(0, j);
        std::memcpy(dstPixel(0, j), s, size_t(width));
        for (int64_t i = 0; i < width; ++i) highest = s[i] > highest ? s[i] : highest;
      }
      return highest;
    }
    // 6. The same layout: rows copied, reversed, or written where they differ from the key.
    if (!toAlpha && alp == nullptr && alphaOnly == 0 && redIsAlpha == 0 && sf.channelCount == 0 &&
        df.channelCount == 0 && sf.bitDepth == df.bitDepth && sf.redMask == df.redMask &&
        sf.greenMask == df.greenMask && sf.blueMask == df.blueMask && sf.alphaMask == df.alphaMask) {
      // The 4-byte case is separate because shifting a 32-bit value by 32 is undefined. A 2-byte
      // pixel gives 0xFFFF.
      const uint32_t keyMask = sbpp >= 4 ? 0xFFFFFFFFu : (1u << (8 * sbpp)) - 1;
      for (int64_t j = 0; j < height; ++j) {
        // Whole rows can be copied only when pixels keep their order and none is skipped.
        if (mirror == 0 && !keyed) {
          std::memcpy(dstPixel(0, j), srcPixel(0, j), size_t(width * sbpp));
          continue;
        }
        for (int64_t i = 0; i < width; ++i) {
          const uint32_t v = Convert_Read(srcPixel(i, j), sbpp);
          // The key is compared as a raw pixel value of this layout, not as 0xRRGGBB as in the
          // transparent-to-alpha steps.
          if (keyed && (v & keyMask) == (transColor & keyMask)) continue;
          Convert_Write(dstPixel(i, j), dbpp, v);
        }
      }
      return 0;
    }
    // 7. The same colour layout with the key turned into alpha.
    if (!keyed && destAlpha && toAlpha && alphaOnly == 0 && redIsAlpha == 0 && sf.channelCount == 0 &&
        df.channelCount == 0 && sf.redMask == df.redMask && sf.greenMask == df.greenMask &&
        sf.blueMask == df.blueMask && sf.bitDepth == df.bitDepth) {
      // Leaves alpha and unused bits out of the comparison, so stray values in the source's unused
      // bits do not hide a match.
      const uint32_t colourBits = df.redMask | df.greenMask | df.blueMask;
      // The 0xRRGGBB key is first converted to this layout's pixel code. The mask then removes the
      // alpha that the conversion may have added.
      const uint32_t key = MakeColorCodeForFormat(&df, int((transColor >> 16) & 0xFF), int((transColor >> 8) & 0xFF),
                                                  int(transColor & 0xFF), 255) &
                           colourBits;
      for (int64_t j = 0; j < height; ++j)
        for (int64_t i = 0; i < width; ++i) {
          uint32_t v = Convert_Read(srcPixel(i, j), sbpp);
          // Matching pixels lose their alpha bits but keep their colour; all others get every
          // alpha bit set.
          v = (v & colourBits) == key ? (v & ~df.alphaMask) : (v | df.alphaMask);
          Convert_Write(dstPixel(i, j), dbpp, v);
        }
      return 0;
    }
    // 8. The fast pairs.
    const ConvertPairMode mode = keyed ? PAIR_COLOR_KEY : toAlpha ? PAIR_TO_ALPHA : PAIR_PLAIN;
    // The row functions know nothing of dithering, mirroring, alpha-only output or separate alpha,
    // so any of these options leaves the call to the general rule.
    const CONVERT_PAIR *pair = ditherMode == 0 && alphaOnly == 0 && redIsAlpha == 0 && mirror == 0 && alp == nullptr
                                   ? Convert_FindPair(Convert_Layout(sf), Convert_Layout(df), mode)
                                   : nullptr;
    if (pair != nullptr) {
      CONVERT_PAIR_CONSTANTS k;
      // Must be set before the table function runs, because that function bakes the fill into the
      // entries.
      k.fill = df.alphaMask != 0 ? df.alphaMask : df.unusedMask;
      k.keyMask = k.keyValue = 0;
      if (mode == PAIR_COLOR_KEY) {
        // Compares the three colour bytes only; the top byte of X8R8G8B8 has no defined content.
        k.keyMask = 0xFFFFFF;
        k.keyValue = transColor & 0xFFFFFF;
      } else if (mode == PAIR_TO_ALPHA && pair->table == nullptr) {
        // Palette sources are left out because their table function compares the key with whole
        // entries and does not use these bits.
        Convert_SetupKeyBits(sf, sbpp == 3 || (pair->source == CONVERT_R5G6B5 && dbpp == 4), transColor, &k);
      }
      if (pair->table != nullptr) pair->table(sf, transColor, &k);
      // Both pointers are worked out afresh for each row, so the two pitches are independent and
      // any padding at the end of a row is left alone.
      for (int64_t j = 0; j < height; ++j) pair->row(dstPixel(0, j), srcPixel(0, j), width, k);
      return 0;
    }
  }

  // 9. The general rule. It knows no block formats and no 8-bit channel formats.
  if ((!Convert_IsWide(sf) && sf.channelCount != 0) || (!Convert_IsWide(df) && df.channelCount != 0)) {
    // This is also where 8-bit channel formats end when no fast pair fitted, for example because
    // mirroring was requested.
    return -1;
  }
  const bool srcWide = Convert_IsWide(sf), dstWide = Convert_IsWide(df);
  // Wide formats ignore the colour key, the alpha image and transparent-to-alpha.
  const bool keyAlpha = toAlpha && !srcWide && !dstWide;
  const bool keySkip = keyed && !srcWide && !dstWide;
  PIXELFORMAT srcView = sf;  // a wide source is read as A8R8G8B8
  if (srcWide) SetupPixelFormatARGB8(&srcView);
  // A palette pixel is replaced by its packed entry and then taken apart with the masks in
  // srcView, so a palette format's masks have to describe 0xAARRGGBB.
  const bool srcPalette = !srcWide && sf.channelCount == 0 && sbpp == 1;
  // The key of transparent-to-alpha in source channels.
  uint32_t keyChannels[3] = {0, 0, 0};
  if (keyAlpha) {
    // The key is passed through the source format first, so it is reduced to the same precision as
    // the pixels it will be compared with.
    uint32_t kv = MakeColorCodeForFormat(&sf, int((transColor >> 16) & 0xFF), int((transColor >> 8) & 0xFF),
                                         int(transColor & 0xFF), 255);
    // For a palette the conversion gives an index. Going on to that entry's colour means that
    // other entries of the same colour count as transparent too.
    if (srcPalette) kv = Convert_PaletteEntry(sf, uint8_t(kv));
    keyChannels[0] = (kv & srcView.redMask) >> srcView.redShift;
    keyChannels[1] = (kv & srcView.greenMask) >> srcView.greenShift;
    keyChannels[2] = (kv & srcView.blueMask) >> srcView.blueShift;
  }
  uint32_t keyValue = 0, keyMask = 0;
  if (keySkip) {
    keyMask = sf.redMask | sf.greenMask | sf.blueMask | sf.alphaMask;
    if (sbpp == 2) keyMask &= 0xFFFF;
    if (sbpp == 3) keyMask &= 0xFFFFFF;
    // A palette source is keyed by index, so two entries of the same colour are told apart here,
    // unlike in transparent-to-alpha.
    keyValue = srcPalette ? (transColor & 0xFF) : (transColor & keyMask);
  }
  // The largest value of each destination channel, also used as its mask. A width of 0 gives 0; a
  // 32-bit alpha needs its own case because shifting by 32 is undefined.
  const uint32_t dmax[4] = {(1u << df.redWidth) - 1, (1u << df.greenWidth) - 1, (1u << df.blueWidth) - 1,
                            df.alphaWidth >= 32 ? 0xFFFFFFFFu : (1u << df.alphaWidth) - 1};
  const uint8_t dwidth[4] = {df.redWidth, df.greenWidth, df.blueWidth, df.alphaWidth};
  const uint8_t dshift[4] = {df.redShift, df.greenShift, df.blueShift, df.alphaShift};
  // Set up once for the whole rectangle, so remainders carry over from the end of one row to the
  // start of the next.
  uint32_t errorSum[4] = {0, 0, 0, 0};
  // When false, channel values pass through unscaled and undithered, and only the mask of the
  // destination width is applied.
  const bool resize = srcView.redWidth != df.redWidth || srcView.greenWidth != df.greenWidth ||
                      (alphaImageUse && af.redWidth != df.alphaWidth);

  // Without dithering each channel's result depends on its own source value alone: every value of
  // channels up to 8 bits wide is converted once, into its destination bits, and each pixel is then
  // four look-ups (no division per channel).
  const int alphaFrom = redIsAlpha != 0 ? srcView.redWidth : (alphaImageUse && !srcWide) ? af.redWidth : srcView.alphaWidth;
  // The tables hold 256 values per channel, so a channel above 8 bits, such as one of 10, has to
  // take the per-pixel loop further down. Error dithering depends on earlier pixels and ordered
  // dithering on the position, so neither fits in a table.
  if (!dstWide && ditherMode == 0 && srcView.redWidth <= 8 && srcView.greenWidth <= 8 && srcView.blueWidth <= 8 &&
      alphaFrom <= 8) {
    const bool hasAlpha = df.alphaWidth != 0;
    // True when alpha is only ever full or, for a key match, zero. The alpha table is then neither
    // filled nor read.
    const bool alphaFinal = keyAlpha || (redIsAlpha == 0 && !(alphaImageUse && !srcWide) && !Convert_HasAlpha(srcView));
    const int from[4] = {srcView.redWidth, srcView.greenWidth, srcView.blueWidth, alphaFrom};
    uint32_t table[4][256];
    for (int c = 0; c < 4; ++c) {
      if (c == 3 && (!hasAlpha || alphaFinal)) continue;
      // A 5-bit channel fills 32 entries. A missing channel fills entry 0 only, which is the only
      // index it can produce.
      for (uint32_t v = 0; v < (1u << from[c]); ++v) {
        const uint32_t r = resize ? Convert_Resize(v, from[c], dwidth[c]) : v;
        // The entry is already shifted into place: a 5-bit red of 16 going to 8 bits at shift 16
        // is stored as 131 << 16 = 0x830000. For alpha-only output the colour entries are 0.
        table[c][v] = (c < 3 && alphaOnly != 0) ? 0u : (r & dmax[c]) << dshift[c];
      }
    }
    const uint32_t fullAlpha = hasAlpha ? (dmax[3] & dmax[3]) << dshift[3] : 0u;
    const uint32_t unused = dbpp == 2 || dbpp == 4 ? df.unusedMask : 0u;
    // The pixel sizes of the usual pairs are constants of their loop; others are read per call.
    auto rows = [&](auto sourceBytes, auto destBytes) {
      // A non-zero argument makes the size a compile-time constant in that instance of the loop;
      // zero falls back to the size found at run time.
      const int sb = decltype(sourceBytes)::value != 0 ? decltype(sourceBytes)::value : sbpp;
      const int db = decltype(destBytes)::value != 0 ? decltype(destBytes)::value : dbpp;
      // When mirrored, dstPixel(0, j) is already the rightmost pixel, so the pointer walks left:
      // for four 4-byte pixels the offsets are 12, 8, 4 and 0.
      const int64_t step = mirror != 0 ? -int64_t(db) : int64_t(db);
      for (int64_t j = 0; j < height; ++j) {
        const uint8_t *sp = srcPixel(0, j);
        // The alpha image is addressed with the same left and top as the source, so it has to
        // cover the same coordinates.
        const uint8_t *ap = alphaImageUse && !srcWide ? alp + (top + j) * int64_t(alphaPitch) + left * af.bytesPerPixel : nullptr;
        uint8_t *dp = dstPixel(0, j);
        // The pointers advance in the loop header, so a pixel skipped by the colour key still
        // moves both of them on.
        for (int64_t i = 0; i < width; ++i, sp += sb, dp += step) {
          uint32_t value;
          if (srcWide) {
            float in[4] = {1, 1, 1, 1};
            Convert_WideRead(sf, sp, in);
            // 16-bit integers are reduced by taking their high byte, without going through float.
            // Missing channels start at 0xFFFF and so come out as 255.
            if (sf.channelFloat == 0 && sf.channelBits == 16) {
              uint16_t ints[4] = {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};
              for (int c = 0; c < 4 && c < sf.channelCount; ++c) std::memcpy(&ints[c], sp + 2 * c, 2);
              value = uint32_t(ints[2] >> 8) | uint32_t(ints[1] >> 8) << 8 | uint32_t(ints[0] >> 8) << 16 |
                      uint32_t(ints[3] >> 8) << 24;
            } else {
              value = Convert_FloatTo8(in[2]) | Convert_FloatTo8(in[1]) << 8 | Convert_FloatTo8(in[0]) << 16 |
                      Convert_FloatTo8(in[3]) << 24;
            }
          } else {
            value = Convert_Read(sp, sb);
            // Tested before the palette look-up because keyValue is an index for palette sources.
            // A skipped pixel leaves the destination as it was.
            if (keySkip && (srcPalette ? (value & 0xFF) == keyValue : (value & keyMask) == keyValue)) continue;
            if (srcPalette) value = Convert_PaletteEntry(sf, uint8_t(value));
          }
          const uint32_t r = (value & srcView.redMask) >> srcView.redShift;
          const uint32_t g = (value & srcView.greenMask) >> srcView.greenShift;
          const uint32_t b = (value & srcView.blueMask) >> srcView.blueShift;
          // Every entry already sits in its own destination bits, so an OR completes the colour.
          uint32_t out = table[0][r] | table[1][g] | table[2][b] | unused;
          if (hasAlpha) {
            if (keyAlpha) {
              // The transparent pixel keeps its colour and loses only its alpha.
              out |= (r == keyChannels[0] && g == keyChannels[1] && b == keyChannels[2]) ? 0u : fullAlpha;
            } else if (alphaFinal) {
              out |= fullAlpha;
            } else if (redIsAlpha != 0) {
              out |= table[3][r];
            } else if (ap != nullptr) {
              uint32_t av = Convert_Read(ap + i * af.bytesPerPixel, af.bytesPerPixel);
              // A palette alpha image is looked up first; its alpha value is the red channel of
              // the entry, just as other alpha images supply theirs in red.
              if (af.channelCount == 0 && af.bytesPerPixel == 1) av = Convert_PaletteEntry(af, uint8_t(av));
              out |= table[3][(av & af.redMask) >> af.redShift];
            } else {
              out |= table[3][(value & srcView.alphaMask) >> srcView.alphaShift];
            }
          }
          Convert_Write(dp, db, out);
        }
      }
    };
    using B2 = std::integral_constant<int, 2>;
    using B4 = std::integral_constant<int, 4>;
    using Any = std::integral_constant<int, 0>;
    // Only the pairs of 2- and 4-byte pixels get their own instance; wide, 1-byte and 3-byte
    // pixels share the general one.
    if (!srcWide && sbpp == 2 && dbpp == 4) rows(B2{}, B4{});
    else if (!srcWide && sbpp == 4 && dbpp == 2) rows(B4{}, B2{});
    else if (!srcWide && sbpp == 4 && dbpp == 4) rows(B4{}, B4{});
    else if (!srcWide && sbpp == 2 && dbpp == 2) rows(B2{}, B2{});
    else rows(Any{}, Any{});
    return 0;
  }

  // Reached for wide destinations, for dithering and for channels of more than 8 bits. Alpha is
  // chosen in the same order as in the table path, so a change to one should be matched in the
  // other.
  for (int64_t j = 0; j < height; ++j) {
    for (int64_t i = 0; i < width; ++i) {
      const uint8_t *sp = srcPixel(i, j);
      uint8_t *dp = dstPixel(i, j);
      float wideIn[4] = {1, 1, 1, 1};
      uint16_t wideInts[4] = {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};
      uint32_t value;
      if (srcWide) {
        Convert_WideRead(sf, sp, wideIn);
        // The full 16-bit values are kept besides the 8-bit ones in value, so that a wide
        // destination receives them without loss.
        if (sf.channelFloat == 0 && sf.channelBits == 16)
          for (int c = 0; c < 4 && c < sf.channelCount; ++c) std::memcpy(&wideInts[c], sp + 2 * c, 2);
        if (sf.channelFloat == 0 && sf.channelBits == 16) {
          value = uint32_t(wideInts[2] >> 8) | uint32_t(wideInts[1] >> 8) << 8 | uint32_t(wideInts[0] >> 8) << 16 |
                  uint32_t(wideInts[3] >> 8) << 24;
        } else {
          value = Convert_FloatTo8(wideIn[2]) | Convert_FloatTo8(wideIn[1]) << 8 | Convert_FloatTo8(wideIn[0]) << 16 |
                  Convert_FloatTo8(wideIn[3]) << 24;
        }
      } else {
        value = Convert_Read(sp, sbpp);
        if (keySkip && (srcPalette ? (value & 0xFF) == keyValue : (value & keyMask) == keyValue)) continue;
        if (srcPalette) value = Convert_PaletteEntry(sf, uint8_t(value));
      }
      if (dstWide) {
        if (!srcWide) {
          const uint32_t masks[4] = {srcView.redMask, srcView.greenMask, srcView.blueMask, srcView.alphaMask};
          const uint8_t shifts[4] = {srcView.redShift, srcView.greenShift, srcView.blueShift, srcView.alphaShift};
          for (int c = 0; c < 4; ++c) {
            // The channel's largest value. A 5-bit 16 becomes 16 / 31 as a float and 16 * 65535 /
            // 31 = 33824 as an integer. A channel without a mask counts as full, which also avoids
            // dividing by 0.
            const uint32_t full = masks[c] >> shifts[c];
            wideIn[c] = full == 0 ? 1.0f : float((value & masks[c]) >> shifts[c]) / float(full);
            wideInts[c] = full == 0 ? 0xFFFF : uint16_t(uint64_t((value & masks[c]) >> shifts[c]) * 65535 / full);
          }
        }
        // The integers are exact for mask, palette and 16-bit integer sources. For float and half
        // sources they were never filled, so the floats are used.
        Convert_WideWrite(df, dp, wideIn, wideInts, !srcWide || (sf.channelFloat == 0 && sf.channelBits == 16));
        continue;
      }
      ConvertChannels ch{};
      ch.v[0] = (value & srcView.redMask) >> srcView.redShift, ch.width[0] = srcView.redWidth;
      ch.v[1] = (value & srcView.greenMask) >> srcView.greenShift, ch.width[1] = srcView.greenWidth;
      ch.v[2] = (value & srcView.blueMask) >> srcView.blueShift, ch.width[2] = srcView.blueWidth;
      ch.hasAlpha = df.alphaWidth != 0;
      if (keyAlpha) {
        const bool isKey = ch.v[0] == keyChannels[0] && ch.v[1] == keyChannels[1] && ch.v[2] == keyChannels[2];
        // dmax[3] is full alpha in destination units, hence the flag that keeps it from being
        // scaled again.
        ch.v[3] = isKey ? 0 : dmax[3];
        ch.alphaIsFinal = true;
      } else if (redIsAlpha != 0) {
        // The width is taken along with the value, so the scaling below starts from red's width
        // and not from that of the source's alpha.
        ch.v[3] = ch.v[0], ch.width[3] = ch.width[0];
      } else if (alphaImageUse && !srcWide) {
        uint32_t av =
            Convert_Read(alp + (top + j) * int64_t(alphaPitch) + (left + i) * af.bytesPerPixel, af.bytesPerPixel);
        if (af.channelCount == 0 && af.bytesPerPixel == 1) av = Convert_PaletteEntry(af, uint8_t(av));
        ch.v[3] = (av & af.redMask) >> af.redShift, ch.width[3] = af.redWidth;
      } else if (!Convert_HasAlpha(srcView)) {
        ch.v[3] = dmax[3];
        ch.alphaIsFinal = true;
      } else {
        ch.v[3] = (value & srcView.alphaMask) >> srcView.alphaShift, ch.width[3] = srcView.alphaWidth;
      }
      for (int c = 0; c < 4; ++c) {
        // Alpha that is absent or already final must not be scaled or dithered.
        if (c == 3 && (!ch.hasAlpha || ch.alphaIsFinal)) continue;
        const int from = ch.width[c], to = dwidth[c];
        if (!resize) continue;
        // Dithering matters only when bits are lost. Channels that widen or keep their width are
        // resized as usual, even with a dither mode set.
        if (from > to && ditherMode != 0) {
          const int d = from - to;
          const uint32_t dropped = ch.v[c] & ((1u << d) - 1);
          uint32_t v = ch.v[c] >> d;
          if (ditherMode == CONVERT_DITHER_ORDERED) {
            // Reducing 100 from 8 to 5 bits gives v = 12 with 4 dropped and d = 3. Matrix value 0
            // scales to 0, so the pixel becomes 13; matrix value 8 scales to 4, which 4 does not
            // exceed, so it stays 12.
            if (dropped > ((uint32_t(CONVERT_DITHER_MATRIX[j & 3][i & 3]) << d) >> 4)) ++v;
          } else if (ditherMode == CONVERT_DITHER_ERROR) {
            // A flat area of 100 reduced to 5 bits adds 4 per pixel. The sum reaches 8 at every
            // second pixel, giving 12, 13, 12, 13.
            errorSum[c] += dropped;
            if (errorSum[c] >= (1u << d)) {
              ++v;
              errorSum[c] -= 1u << d;
            }
          }
          // Rounding up can exceed the channel: 255 gives 31 and then 32. Without the limit, the
          // mask below would turn 32 into 0 and white into black.
          ch.v[c] = v > dmax[c] ? dmax[c] : v;
        } else {
          ch.v[c] = Convert_Resize(ch.v[c], from, to);
        }
      }
      // Done after scaling and only for the colours, so alpha comes through unchanged.
      if (alphaOnly != 0) ch.v[0] = ch.v[1] = ch.v[2] = 0;
      uint32_t out = 0;
      for (int c = 0; c < 3; ++c) out |= (ch.v[c] & dmax[c]) << dshift[c];
      if (ch.hasAlpha) out |= (ch.v[3] & dmax[3]) << dshift[3];
      // Sets the bits that belong to no channel. Pixels of other sizes are written without them.
      if (dbpp == 2 || dbpp == 4) out |= df.unusedMask;
      Convert_Write(dp, dbpp, out);
    }
  }
  return 0;
}
