// Software renderer against pixman and SDL2's software blitter on a 1600 x 900 32-bit screen (the add
// also against OpenCV's saturating cv::add, and the alpha blend and the add also against the renderer's
// own four-pixel SSE2 rows, its AVX2 rows turned off).
//
// Method: this is a native Linux program built from the renderer's own sources (they are portable C++;
// NativeRuntime.cpp supplies the allocator, log and sine the renderer calls) with the host g++ -O2,
// the same compiler settings as the library, and linked against Debian's libpixman-1 0.42, SDL2
// 2.26 and OpenCV 4.6 with their own SIMD paths (each picks its widest at run time, as the renderer does). All three draw from and into the same pixel buffers. Each operation
// runs in rounds of about 0.15 s, seven times, taking turns with its peers; the best rate is printed
// in megapixels per second (pixels written or visited by the operation) with the ratio renderer / peer. The peers are
// not bit-exact references: pixman blends premultiplied alpha and rounds differently, SDL2's blend
// formulas differ; the workloads are the same. Where a peer has no such operation the nearest one is
// named.
//
// Build and run: bench/softrender/run.sh (scripts/packages.sh installs libpixman-1-dev and
// libsdl2-dev).

#include <SDL.h>
#include <pixman.h>

#include <opencv2/core.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <numbers>
#include <vector>

#include "BenchTiming.h"
#include "QnMemImg.h"
#include "QnMemImgSimd.h"

namespace {

constexpr int kW = 1600, kH = 900;

struct Buffer {
  int w, h;
  std::vector<uint32_t> px;
  Buffer(int w_, int h_) : w(w_), h(h_), px(size_t(w_) * size_t(h_)) {}
  uint32_t *data() { return px.data(); }
  int pitch() const { return w * 4; }
};

uint32_t Rand() {
  static uint64_t s = 0x9E3779B97F4A7C15ull;
  s ^= s >> 12;
  s ^= s << 25;
  s ^= s >> 27;
  return uint32_t((s * 0x2545F4914F6CDD1Dull) >> 32);
}

// An operation to time: pixels per call and the call.
struct Timed {
  double pixels;
  std::function<void()> call;
};

Timed Rate(double pixelsPerCall, std::function<void()> call) { return Timed{pixelsPerCall, std::move(call)}; }

// Megapixels per second of the renderer and its peers: after one untimed call each, seven rounds in
// which each in turn calls its operation for about 0.15 s; the best round of each counts. Peers beyond
// the two columns (pixman, SDL2) follow on lines of their own.
struct Peer {
  const char *name;
  Timed timed;
};

void Row(const char *what, const Timed &ours, std::vector<Peer> peers) {
  std::vector<std::function<double()>> sides;
  const Timed *all[8] = {&ours};
  for (size_t i = 0; i < peers.size(); ++i) all[i + 1] = &peers[i].timed;
  for (size_t i = 0; i <= peers.size(); ++i) {
    const Timed &t = *all[i];
    t.call();
    sides.push_back([&t] { return bench::RoundRate(t.pixels / 1e6, 0.15, t.call); });
  }
  const std::vector<double> best = bench::BestRounds(7, sides);
  std::printf("%-34s %9.1f", what, best[0]);
  for (size_t i = 0; i < peers.size(); ++i) {
    if (i == 2) std::printf("\n%-34s %9s", "", "");
    std::printf(" | %-22s %9.1f  x%5.2f", peers[i].name, best[i + 1], best[0] / best[i + 1]);
  }
  std::printf("\n");
}

void Row(const char *what, const Timed &ours, const char *peer1, const Timed &p1, const char *peer2, const Timed &p2) {
  Row(what, ours, {{peer1, p1}, {peer2, p2}});
}

// The renderer's call with its AVX2 rows turned off for the call.
Timed FourPixelRows(const Timed &ours) {
  return Rate(ours.pixels, [call = ours.call] {
    MemImg_EnableWideRows(false);
    call();
    MemImg_EnableWideRows(true);
  });
}

// A MEMIMG over a buffer (the buffer's memory is used, not copied).
void Wrap(MEMIMG *m, Buffer &b, int colorType, int alpha, int runs = 0, uint32_t key = 0) {
  *m = MEMIMG{};
  MemImg_Initialize(m, b.w, b.h, b.pitch(), key, colorType, 0, alpha, runs, b.data());
}

pixman_image_t *Pix(Buffer &b, pixman_format_code_t f) {
  return pixman_image_create_bits(f, b.w, b.h, b.data(), b.pitch());
}

SDL_Surface *Sdl(Buffer &b, uint32_t format) {
  return SDL_CreateRGBSurfaceWithFormatFrom(b.data(), b.w, b.h, 32, b.pitch(), format);
}

}  // namespace

int main() {
  MemImg_InitializeTables();
  MemImg_SetDefaultColorType(1);
  const RECT_I32 screenArea{0, 0, kW, kH};
  MemImg_SetDrawArea(&screenArea);
  MemImg_SetDrawBright(0xFFFFFF);

  Buffer screen(kW, kH), image(kW, kH), alphaImage(kW, kH), big(1920, 1080);
  for (auto &p : image.px) p = Rand() & 0xFFFFFF;
  for (auto &p : alphaImage.px) p = (Rand() & 0xFFFFFF) | (1 + Rand() % 254) << 24;
  // A 64 x 64 sprite: a disc on a keyed background (about 21 % transparent), alpha 0 outside for pixman.
  Buffer sprite(64, 64), spriteA(64, 64);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) {
      const bool in = (x - 32) * (x - 32) + (y - 32) * (y - 32) < 32 * 32;
      sprite.px[size_t(y * 64 + x)] = in ? (Rand() & 0xFFFFFF) | 0x01000000 : 0x00FF00FF;
      spriteA.px[size_t(y * 64 + x)] = in ? sprite.px[size_t(y * 64 + x)] | 0xFF000000 : 0;
    }
  Buffer tex(512, 512);
  for (auto &p : tex.px) p = Rand() & 0xFFFFFF;

  MEMIMG mScreen, mImage, mAlpha, mBig, mTex;
  Wrap(&mScreen, screen, 1, 0);
  Wrap(&mImage, image, 1, 0);
  Wrap(&mAlpha, alphaImage, 1, 1);
  Wrap(&mBig, big, 1, 0);
  Wrap(&mTex, tex, 1, 0);
  // The keyed sprite with its run encoding, filled by a whole-image copy from a base image.
  MEMIMG mSprite{};
  MemImg_Initialize(&mSprite, 64, 64, -1, 0x00FF00FF, 1, 0, 0, 1, nullptr);
  BASEIMAGE base{};
  SetupPixelFormatXRGB8(&base.format);
  base.width = base.height = 64;
  base.pitch = 256;
  base.pixels = sprite.data();
  MemImg_CopyFromBaseImage(&base, nullptr, &mSprite, 0, 0, 64, 64, 0, 0, 1);

  pixman_image_t *pScreen = Pix(screen, PIXMAN_x8r8g8b8), *pImage = Pix(image, PIXMAN_x8r8g8b8);
  pixman_image_t *pAlpha = Pix(alphaImage, PIXMAN_a8r8g8b8), *pBig = Pix(big, PIXMAN_x8r8g8b8);
  pixman_image_t *pSprite = Pix(spriteA, PIXMAN_a8r8g8b8), *pTex = Pix(tex, PIXMAN_x8r8g8b8);
  SDL_Surface *sScreen = Sdl(screen, SDL_PIXELFORMAT_RGB888), *sImage = Sdl(image, SDL_PIXELFORMAT_RGB888);
  SDL_Surface *sAlpha = Sdl(alphaImage, SDL_PIXELFORMAT_ARGB8888), *sBig = Sdl(big, SDL_PIXELFORMAT_RGB888);
  SDL_Surface *sSprite = Sdl(sprite, SDL_PIXELFORMAT_RGB888), *sSpriteRle = Sdl(sprite, SDL_PIXELFORMAT_RGB888);
  SDL_Surface *sTex = Sdl(tex, SDL_PIXELFORMAT_RGB888);
  SDL_SetColorKey(sSprite, SDL_TRUE, 0xFF00FF);
  SDL_SetColorKey(sSpriteRle, SDL_TRUE, 0xFF00FF);
  SDL_SetSurfaceRLE(sSpriteRle, 1);
  SDL_Renderer *renderer = SDL_CreateSoftwareRenderer(sScreen);
  SDL_Texture *texture = SDL_CreateTextureFromSurface(renderer, sTex);
  const double full = double(kW) * kH;

  std::printf("Mpixel/s (best of 7 rounds of 0.15 s, taking turns), 1600 x 900 x 32-bit screen; ratio = renderer / peer\n");
  std::printf("%-34s %9s | %-22s %9s  %6s | %-24s %9s  %6s\n", "operation", "renderer", "pixman", "", "", "SDL2", "",
              "");

  MemImg_SetBlendMode(0, 0);
  Row("full-screen copy", Rate(full, [&] { MemImg_DrawImage(&mScreen, &mImage, 0, 0, 0, nullptr); }), "SRC",
      Rate(full, [&] { pixman_image_composite32(PIXMAN_OP_SRC, pImage, nullptr, pScreen, 0, 0, 0, 0, 0, 0, kW, kH); }),
      "BlitSurface", Rate(full, [&] {
        SDL_SetSurfaceBlendMode(sImage, SDL_BLENDMODE_NONE);
        SDL_BlitSurface(sImage, nullptr, sScreen, nullptr);
      }));

  // 25 x 14 sprites of 64 x 64 (pixels visited, transparent ones included).
  const double sprites = 25.0 * 14 * 64 * 64;
  auto spritesOurs = [&](int flag) {
    for (int y = 0; y < 14; ++y)
      for (int x = 0; x < 25; ++x) MemImg_DrawImage(&mScreen, &mSprite, x * 64, y * 64, flag, nullptr);
  };
  auto spritesSdl = [&](SDL_Surface *s) {
    for (int y = 0; y < 14; ++y)
      for (int x = 0; x < 25; ++x) {
        SDL_Rect r{x * 64, y * 64, 64, 64};
        SDL_BlitSurface(s, nullptr, sScreen, &r);
      }
  };
  const Timed pixSprites = Rate(sprites, [&] {
    for (int y = 0; y < 14; ++y)
      for (int x = 0; x < 25; ++x)
        pixman_image_composite32(PIXMAN_OP_OVER, pSprite, nullptr, pScreen, 0, 0, 0, 0, x * 64, y * 64, 64, 64);
  });
  Row("keyed sprites 64x64, per pixel", Rate(sprites, [&] { spritesOurs(2); }), "OVER a8r8g8b8 (0/255)", pixSprites,
      "colour key", Rate(sprites, [&] { spritesSdl(sSprite); }));
  Row("keyed sprites 64x64, runs", Rate(sprites, [&] { spritesOurs(1); }), "OVER a8r8g8b8 (0/255)", pixSprites,
      "colour key + RLE", Rate(sprites, [&] { spritesSdl(sSpriteRle); }));

  const Timed alphaOurs = Rate(full, [&] { MemImg_DrawImage(&mScreen, &mAlpha, 0, 0, 1, nullptr); });
  Row("per-pixel alpha blend", alphaOurs,
      {{"OVER a8r8g8b8",
        Rate(full, [&] { pixman_image_composite32(PIXMAN_OP_OVER, pAlpha, nullptr, pScreen, 0, 0, 0, 0, 0, 0, kW, kH); })},
       {"BLENDMODE_BLEND", Rate(full,
                                [&] {
                                  SDL_SetSurfaceBlendMode(sAlpha, SDL_BLENDMODE_BLEND);
                                  SDL_BlitSurface(sAlpha, nullptr, sScreen, nullptr);
                                })},
       {"own SSE2 rows", FourPixelRows(alphaOurs)}});

  pixman_color_t half{0x8000, 0x8000, 0x8000, 0x8000};
  pixman_image_t *pHalf = pixman_image_create_solid_fill(&half);
  MemImg_SetBlendMode(1, 128);
  Row("constant alpha mix (mode 1, 128)", Rate(full, [&] { MemImg_DrawImage(&mScreen, &mImage, 0, 0, 0, nullptr); }),
      "OVER, solid mask 0.5",
      Rate(full, [&] { pixman_image_composite32(PIXMAN_OP_OVER, pImage, pHalf, pScreen, 0, 0, 0, 0, 0, 0, kW, kH); }),
      "alpha mod 128 + BLEND", Rate(full, [&] {
        SDL_SetSurfaceBlendMode(sImage, SDL_BLENDMODE_BLEND);
        SDL_SetSurfaceAlphaMod(sImage, 128);
        SDL_BlitSurface(sImage, nullptr, sScreen, nullptr);
        SDL_SetSurfaceAlphaMod(sImage, 255);
      }));

  MemImg_SetBlendMode(2, 255);
  // OpenCV saturates all four bytes of each pixel in place, over the same two buffers.
  cv::Mat cvScreen(kH, kW, CV_8UC4, screen.data()), cvImage(kH, kW, CV_8UC4, image.data());
  const Timed addOurs = Rate(full, [&] { MemImg_DrawImage(&mScreen, &mImage, 0, 0, 0, nullptr); });
  Row("add (mode 2, 255)", addOurs,
      {{"ADD",
        Rate(full, [&] { pixman_image_composite32(PIXMAN_OP_ADD, pImage, nullptr, pScreen, 0, 0, 0, 0, 0, 0, kW, kH); })},
       {"BLENDMODE_ADD", Rate(full,
                              [&] {
                                SDL_SetSurfaceBlendMode(sImage, SDL_BLENDMODE_ADD);
                                SDL_BlitSurface(sImage, nullptr, sScreen, nullptr);
                              })},
       {"cv::add CV_8UC4", Rate(full, [&] { cv::add(cvScreen, cvImage, cvScreen); })},
       {"own SSE2 rows", FourPixelRows(addOurs)}});

  MemImg_SetBlendMode(0, 0);
  const RECT_I32 bigArea{0, 0, 1920, 1080};
  const RECT_I32 bigRect{0, 0, 1920, 1080};
  pixman_transform_t scale;
  pixman_transform_init_scale(&scale, pixman_double_to_fixed(double(kW) / 1920),
                              pixman_double_to_fixed(double(kH) / 1080));
  const double bigPixels = 1920.0 * 1080;
  Row("stretch 1600x900 -> 1920x1080",
      Rate(bigPixels,
           [&] {
             MemImg_SetDrawArea(&bigArea);
             MemImg_DrawScaled(&mBig, &mImage, &bigRect, 0, nullptr);
             MemImg_SetDrawArea(&screenArea);
           }),
      "SRC, nearest scale",
      Rate(bigPixels,
           [&] {
             pixman_image_set_transform(pImage, &scale);
             pixman_image_set_filter(pImage, PIXMAN_FILTER_NEAREST, nullptr, 0);
             pixman_image_composite32(PIXMAN_OP_SRC, pImage, nullptr, pBig, 0, 0, 0, 0, 0, 0, 1920, 1080);
             pixman_image_set_transform(pImage, nullptr);
           }),
      "BlitScaled (nearest)", Rate(bigPixels, [&] {
        SDL_SetSurfaceBlendMode(sImage, SDL_BLENDMODE_NONE);
        SDL_Rect r{0, 0, 1920, 1080};
        SDL_BlitScaled(sImage, nullptr, sBig, &r);
      }));

  // A 512 x 512 texture turned by 30 degrees about the screen centre. All three visit the turned
  // square's 700 x 700 bounding box (the renderer tests every pixel of it, pixman composites it whole,
  // SDL2 rotates into a surface of that size), so each is credited with the box's pixels.
  const double texPixels = 512.0 * 512, boxPixels = 700.0 * 700;
  const double angle = 30.0 * std::numbers::pi / 180.0;
  pixman_transform_t rot;
  {
    // Destination -> source: translate to the centre, rotate back, translate to the texture centre.
    pixman_transform_init_translate(&rot, pixman_int_to_fixed(-800), pixman_int_to_fixed(-450));
    pixman_transform_rotate(&rot, nullptr, pixman_double_to_fixed(std::cos(angle)),
                            pixman_double_to_fixed(-std::sin(angle)));
    pixman_transform_translate(&rot, nullptr, pixman_int_to_fixed(256), pixman_int_to_fixed(256));
  }
  const int bx = 800 - 350, by = 450 - 350;  // the turned square's bounding box
  Row("rotation 30 deg, 512x512 (box px)",
      Rate(boxPixels,
           [&] { MemImg_DrawRotated(&mScreen, &mTex, 800, 450, float(angle), 1.0f, 1.0f, 0, 0, 0, nullptr); }),
      "OVER, affine nearest",
      Rate(boxPixels,
           [&] {
             pixman_image_set_transform(pTex, &rot);
             pixman_image_set_filter(pTex, PIXMAN_FILTER_NEAREST, nullptr, 0);
             pixman_image_set_repeat(pTex, PIXMAN_REPEAT_NONE);
             pixman_image_composite32(PIXMAN_OP_OVER, pTex, nullptr, pScreen, bx, by, 0, 0, bx, by, 700, 700);
             pixman_image_set_transform(pTex, nullptr);
           }),
      "RenderCopyEx (software)", Rate(boxPixels, [&] {
        SDL_Rect r{800 - 256, 450 - 256, 512, 512};
        SDL_RenderCopyEx(renderer, texture, nullptr, &r, 30.0, nullptr, SDL_FLIP_NONE);
      }));

  // The same turned square as two textured triangles.
  const double c = std::cos(angle), s = std::sin(angle);
  int32_t corners[8];
  const double cx[4] = {-256, 256, -256, 256}, cy[4] = {-256, -256, 256, 256};
  SDL_Vertex verts[4];
  pixman_triangle_t tris[2];
  pixman_point_fixed_t pts[4];
  for (int i = 0; i < 4; ++i) {
    const double x = 800 + cx[i] * c - cy[i] * s, y = 450 + cx[i] * s + cy[i] * c;
    corners[2 * i] = int32_t(std::lround(x));
    corners[2 * i + 1] = int32_t(std::lround(y));
    verts[i] = SDL_Vertex{{float(x), float(y)}, {255, 255, 255, 255}, {i % 2 == 1 ? 1.0f : 0.0f, i >= 2 ? 1.0f : 0.0f}};
    pts[i] = pixman_point_fixed_t{pixman_double_to_fixed(x), pixman_double_to_fixed(y)};
  }
  tris[0] = pixman_triangle_t{pts[0], pts[1], pts[2]};
  tris[1] = pixman_triangle_t{pts[1], pts[2], pts[3]};
  const int indices[6] = {0, 1, 2, 1, 2, 3};
  Row("textured triangles (quad 512x512)",
      Rate(texPixels, [&] { MemImg_DrawQuad(&mScreen, &mTex, corners, 0, nullptr); }), "composite_triangles",
      Rate(texPixels,
           [&] {
             pixman_image_set_transform(pTex, &rot);
             pixman_image_set_filter(pTex, PIXMAN_FILTER_NEAREST, nullptr, 0);
             pixman_composite_triangles(PIXMAN_OP_OVER, pTex, pScreen, PIXMAN_a8, 0, 0, 0, 0, 2, tris);
             pixman_image_set_transform(pTex, nullptr);
           }),
      "RenderGeometry (software)",
      Rate(texPixels, [&] { SDL_RenderGeometry(renderer, texture, verts, 4, indices, 6); }));

  pixman_color_t red{0xFFFF, 0, 0, 0xFFFF};
  pixman_image_t *pRed = pixman_image_create_solid_fill(&red);
  const MEMIMG_TRIANGLE_VERTEX t1[3] = {
      {corners[0], corners[1], 0, 0}, {corners[2], corners[3], 0, 0}, {corners[4], corners[5], 0, 0}};
  const MEMIMG_TRIANGLE_VERTEX t2[3] = {
      {corners[2], corners[3], 0, 0}, {corners[4], corners[5], 0, 0}, {corners[6], corners[7], 0, 0}};
  Row("solid triangles (quad 512x512)",
      Rate(texPixels,
           [&] {
             MemImg_DrawTexturedTriangle(&mScreen, nullptr, t1, 0, nullptr, 0xFF0000);
             MemImg_DrawTexturedTriangle(&mScreen, nullptr, t2, 0, nullptr, 0xFF0000);
           }),
      "composite_triangles",
      Rate(texPixels,
           [&] { pixman_composite_triangles(PIXMAN_OP_OVER, pRed, pScreen, PIXMAN_a8, 0, 0, 0, 0, 2, tris); }),
      "RenderGeometry (software)",
      Rate(texPixels, [&] { SDL_RenderGeometry(renderer, nullptr, verts, 4, indices, 6); }));

  Row("filled box, full screen", Rate(full, [&] { MemImg_FillBox(&mScreen, nullptr, 0x123456); }), "pixman_fill",
      Rate(full, [&] { pixman_fill(screen.data(), kW, 32, 0, 0, kW, kH, 0x123456); }), "FillRect",
      Rate(full, [&] { SDL_FillRect(sScreen, nullptr, 0x123456); }));

  SDL_DestroyTexture(texture);
  SDL_DestroyRenderer(renderer);
  for (SDL_Surface *surface : {sScreen, sImage, sAlpha, sBig, sSprite, sSpriteRle, sTex}) SDL_FreeSurface(surface);
  for (pixman_image_t *p : {pScreen, pImage, pAlpha, pBig, pSprite, pTex, pHalf, pRed}) pixman_image_unref(p);
  for (MEMIMG *m : {&mScreen, &mImage, &mAlpha, &mBig, &mTex, &mSprite}) MemImg_Release(m);
  return 0;
}
