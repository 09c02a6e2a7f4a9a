// Software renderer: the plain blit of a whole MEMIMG at a position, over 16- and 32-bit sources in
// palette, direct and alpha form. A whole-image draw with the transparent flag 1 walks the image's
// transparency-run encoding; every other draw classes each pixel on its own.
// Calls: QnMemImgRule (pixel rules and dispatch), QnLog. State: none; reads g_MemImgRenderState.

#include <cstring>

#include "QnLog.h"
#include "QnMemImg.h"
#include "QnMemImgRule.h"
#include "QnMemImgSimd.h"

// ---- Records ------------------------------------------------------------------------------------

// The head's result: the clipped rectangle as pointers and counts.
struct MemImgDrawImageHead {
  const uint8_t *src;  // first source pixel drawn
  uint8_t *dest;       // its destination pixel
  const uint8_t *bg;   // its blend-graph byte, or null
  intptr_t srcPitch, destPitch, bgPitch;
  int32_t countX, countY;
  bool disjoint;  // the source and destination rectangles share no byte
};

// ---- Internal functions -------------------------------------------------------------------------

// General path: every source pixel is classed on its own. Blend mode 0, untinted, without a blend
// graph, stores an alpha source's pixels whole when the transparent flag is clear.
template <class R, bool K>
static void MemImg_DrawImageGeneral(const MemImgDrawImageHead &h, const MemImgRuleContext &c) {
  constexpr bool kStoreWhole = R::kMode == MEMIMG_BLEND_COPY && !R::kB && !R::kT;
  if constexpr (R::kIsCopy && !K) {
    if (h.disjoint) {
      for (int32_t y = 0; y < h.countY; ++y) {
        std::memcpy(h.dest + y * h.destPitch, h.src + y * h.srcPitch, size_t(h.countX) * R::kDestBytes);
      }
      return;
    }
  }
  // Four pixels at a time where the rules have that form and the rows share no byte.
  constexpr bool kAlphaRule = R::kKind == MEMIMG_KIND_ALPHA && !(kStoreWhole && !K);
  constexpr bool kSimd = MemImg_HasSimd<R, kAlphaRule>();
  [[maybe_unused]] const MemImgSimdContext v = kSimd ? MemImg_MakeSimdContext(c) : MemImgSimdContext{};
  for (int32_t y = 0; y < h.countY; ++y) {
    const uint8_t *s = h.src + y * h.srcPitch;
    uint8_t *d = h.dest + y * h.destPitch;
    const uint8_t *bg = R::kB ? h.bg + y * h.bgPitch : nullptr;
    int32_t x = 0;
    if constexpr (kSimd) {
      if (h.disjoint) {
        x = MemImg_DrawRow4<R, K, false, kStoreWhole>(v, d, s, h.countX);
        s += x * R::kSrcBytes;
        d += x * R::kDestBytes;
      }
    }
    for (; x < h.countX; ++x) {
      uint32_t a;
      const int cls = MemImg_Classify<R, K, false, kStoreWhole>(c, s, &a);
      if (cls != MEMIMG_CLASS_SKIP) MemImg_ApplyClass<R>(cls, c, d, s, R::kB ? c.graphTable[*bg] : 0u, a);
      s += R::kSrcBytes;
      d += R::kDestBytes;
      if constexpr (R::kB) ++bg;
    }
  }
}

// Run path: the codes alone decide what is drawn. Skip codes pass up to 64 pixels at once; opaque
// codes take the full rule and translucent codes the alpha rule (full rule for a source without alpha).
// The encoding was built for exactly this record, so each row's codes cover its width; the count per
// row is still bounded so that no code can carry the walk past a row.
template <class R>
static void MemImg_DrawImageRuns(const MemImgDrawImageHead &h, const MemImgRuleContext &c, const uint8_t *codes) {
  constexpr bool kSimdFull = MemImg_HasSimd<R, false>();
  constexpr bool kSimdAlpha = R::kKind == MEMIMG_KIND_ALPHA && MemImg_HasSimd<R, true>();
  [[maybe_unused]] const MemImgSimdContext v = kSimdFull ? MemImg_MakeSimdContext(c) : MemImgSimdContext{};
  for (int32_t y = 0; y < h.countY; ++y) {
    const uint8_t *s = h.src + y * h.srcPitch;
    uint8_t *d = h.dest + y * h.destPitch;
    const uint8_t *bg = R::kB ? h.bg + y * h.bgPitch : nullptr;
    int32_t left = h.countX;
    for (;;) {
      const uint8_t code = *codes++;
      if (code >= 0xC0) break;
      int32_t n = (code & 0x3F) + 1;
      if (n > left) n = left;
      left -= n;
      if (code >= 0x40) {
        const bool translucent = code >= 0x80 && R::kKind == MEMIMG_KIND_ALPHA;
        if (R::kIsCopy && !translucent && h.disjoint && !kSimdFull) {
          std::memcpy(d, s, size_t(n) * R::kDestBytes);
        } else {
          int32_t i = 0;
          if constexpr (kSimdFull) {
            if (h.disjoint) {
              if (!translucent)
                i = MemImg_DrawRow4<R, false, false, true>(v, d, s, n);
              else if constexpr (kSimdAlpha)
                i = MemImg_DrawRow4<R, false, false, false>(v, d, s, n);
            }
          }
          for (; i < n; ++i) {
            const uint32_t g = R::kB ? c.graphTable[bg[i]] : 0u;
            if (translucent) {
              R::Blend(c, d + i * R::kDestBytes, s + i * R::kSrcBytes, g, R::Alpha(s + i * R::kSrcBytes));
            } else {
              R::Full(c, d + i * R::kDestBytes, s + i * R::kSrcBytes, g);
            }
          }
        }
      }
      s += n * R::kSrcBytes;
      d += n * R::kDestBytes;
      if constexpr (R::kB) bg += n;
    }
  }
}

// ---- Public functions ---------------------------------------------------------------------------

void MemImg_DrawImage(MEMIMG *dest, const MEMIMG *source, int x, int y, int transFlag, const MEMIMG *blendGraph) {
  if (!MemImg_CheckBlitImages(dest, source, u"MemImg_DrawImage") || source == nullptr) return;
  const MEMIMG_BODY *sb = source->Body;
  const MEMIMG_BODY *db = dest->Body;
  const int32_t trans = sb->UseTransColor == 0 ? 0 : transFlag;
  if (sb->ColorType != db->ColorType || db->UsePalette == 1 || db->UseAlpha == 1) return;

  const RECT_I32 area = MemImg_ClipArea(dest);
  const int32_t left = MemImg_Clamp(x, area.left, area.right);
  const int32_t top = MemImg_Clamp(y, area.top, area.bottom);
  const int32_t right = MemImg_Clamp(int64_t(x) + source->Width, area.left, area.right);
  const int32_t bottom = MemImg_Clamp(int64_t(y) + source->Height, area.top, area.bottom);
  const int32_t countX = right - left, countY = bottom - top;
  if (countX <= 0 || countY <= 0) return;

  int kind, mode;
  if (!MemImg_SelectTextured(source, blendGraph, u"MemImg_DrawImage", &kind, &mode)) return;

  const int64_t srcX0 = int64_t(left) - x, srcY0 = int64_t(top) - y;
  MemImgDrawImageHead h{};
  h.srcPitch = sb->Pitch;
  h.destPitch = db->Pitch;
  h.src = source->Image + srcY0 * sb->Pitch + srcX0 * MemImg_BytesPerPixel(sb);
  h.dest = dest->Image + int64_t(top) * db->Pitch + int64_t(left) * MemImg_BytesPerPixel(db);
  if (blendGraph != nullptr) {
    h.bgPitch = blendGraph->Body->Pitch;
    h.bg = blendGraph->Image + srcY0 * h.bgPitch + srcX0;
  }
  h.countX = countX;
  h.countY = countY;
  // Whole rows move at once only when the two rectangles share no byte (a view of the destination, or
  // caller memory shared by two images, may overlap it).
  const uintptr_t srcFirst = uintptr_t(h.src), destFirst = uintptr_t(h.dest);
  const uintptr_t srcEnd = srcFirst + uintptr_t((countY - 1) * h.srcPitch + countX * MemImg_BytesPerPixel(sb));
  const uintptr_t destEnd = destFirst + uintptr_t((countY - 1) * h.destPitch + countX * MemImg_BytesPerPixel(db));
  h.disjoint = srcEnd <= destFirst || destEnd <= srcFirst;
  const MemImgRuleContext c = MemImg_MakeRuleContext(sb);
  const bool tinted = MemImg_IsTinted();

  // The encoding describes the record it was built for; a view cut from an encoded image (or the image
  // after a view was encoded) takes the general path.
  const bool useRuns = trans == 1 && sb->RunsValid == 1 && countX == source->Width && countY == source->Height &&
                       sb->RunsImage == source->Image && sb->RunsWidth == source->Width &&
                       sb->RunsHeight == source->Height;
  if (useRuns) {
    MemImg_DispatchTextured(sb->ColorType, kind, mode, blendGraph != nullptr, tinted, false,
                            [&]<class R, bool K>() { MemImg_DrawImageRuns<R>(h, c, sb->RunBuffer); });
  } else {
    MemImg_DispatchTextured(sb->ColorType, kind, mode, blendGraph != nullptr, tinted, trans != 0,
                            [&]<class R, bool K>() { MemImg_DrawImageGeneral<R, K>(h, c); });
  }
}
