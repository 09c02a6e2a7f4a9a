// Software renderer: MEMIMG software images in main memory, the renderer's global draw state and
// lookup tables, and every drawing operation on them (plain, scaled, rotated and four-corner blits,
// textured triangles, boxes, lines and circles).
//
// Colour types: 0 R5G6B5 (2 bytes; 4 with alpha: word in bytes 0-1, alpha in byte 2), 1 X8R8G8B8
// (4 bytes; byte 3 alpha in an alpha image), 2 8-bit and 3 16-bit single channel. With a palette every
// pixel is one index byte. Rectangles are left, top, right, bottom with right and bottom exclusive.
#pragma once

#include <cstdint>

#include "QnBaseImage.h"
#include "QnMath.h"

// ---- Limits ---------------------------------------------------------------------------------------

static constexpr int32_t MEMIMG_MAGIC = 0x12345678;
// Sources of the rotated blit and of textured triangles place texels in 14.18 fixed point: the rotated
// blit takes sources below this size, textured triangles sources up to it (a bound of 8192 x 2^18 =
// 2^31 still fails every negative coordinate); larger ones are refused.
static constexpr int32_t MEMIMG_MAX_FIXED_SOURCE = 8192;

enum : int32_t {
  MEMIMG_COLORTYPE_R5G6B5 = 0,
  MEMIMG_COLORTYPE_X8R8G8B8 = 1,
  MEMIMG_COLORTYPE_GRAY8 = 2,
  MEMIMG_COLORTYPE_GRAY16 = 3,
};

enum : int32_t {
  MEMIMG_BLEND_COPY = 0,
  MEMIMG_BLEND_MIX = 1,
  MEMIMG_BLEND_ADD = 2,
  MEMIMG_BLEND_SUB = 3,
  MEMIMG_BLEND_MUL = 4,
  MEMIMG_BLEND_INVMIX = 10,
  MEMIMG_BLEND_MULMIX = 11,
};

// ---- Records --------------------------------------------------------------------------------------

// Shared by an image and every view cut from it; freed when the last of them is released.
struct MEMIMG_BODY {
  int32_t RefCount;
  int32_t Width;  // of the whole image
  int32_t Height;
  int32_t Pitch;
  const PIXELFORMAT *PixelFormat;
  int32_t UseTransColor;  // 0: drawing ignores the caller's transparent flag
  uint32_t TransColor;    // raw pixel value, or palette index
  int32_t ColorType;
  int32_t UsePalette;
  int32_t PaletteCount;
  int32_t UseAlpha;
  int32_t RunsValid;  // RunBuffer holds the transparency-run encoding described by Runs*
  int32_t UserImage;  // ImageBuffer belongs to the caller
  void *Palette;      // 256 entries: uint16_t R5G6B5 for colour type 0, uint32_t 0x00RRGGBB for type 1
  uint8_t *ImageBuffer;
  uint8_t *RunBuffer;  // (Width + 5) x Height bytes
  // The record the encoding was built for: views share the body, so the run path is taken only for
  // the exact rectangle that was encoded.
  const uint8_t *RunsImage;
  int32_t RunsWidth;
  int32_t RunsHeight;
};

// Owned by the caller. Pixel (x, y) lies at Image + y x Body->Pitch + x x bytes per pixel.
struct MEMIMG {
  int32_t Magic;
  int32_t Width;
  int32_t Height;
  uint8_t *Image;
  MEMIMG_BODY *Body;
};

// One corner of a textured triangle: destination pixel (x, y) and source texel (u, v).
struct MEMIMG_TRIANGLE_VERTEX {
  int32_t x, y, u, v;
};

// The renderer's global draw state; drawing operations read it and never write it.
struct MEMIMG_RENDER_STATE {
  int32_t DefaultColorType;
  RECT_I32 DrawArea;
  int32_t BlendMode;
  int32_t BlendParam;
  uint32_t DrawBright;               // 0x00RRGGBB; 0xFFFFFF in the low 24 bits draws untinted
  int32_t MulTable[256][256];        // [n][i] = i x n / 255
  int32_t BlendDiffTable[256][512];  // [p][256 + d] = p x d / 255, truncated toward zero
  uint8_t BlendGraphTable[256];      // blend-graph pixel value -> weight
};
extern MEMIMG_RENDER_STATE g_MemImgRenderState;

// ---- Draw state and tables ------------------------------------------------------------------------

// Called once by the graphics front end's start-up, before any drawing.
int MemImg_InitializeTables();
void MemImg_SetBlendGraphParam(int borderPosition, int borderRange);
int MemImg_SetDefaultColorType(int colorType);
int MemImg_SetDrawArea(const RECT_I32 *rect);
int MemImg_SetBlendMode(int blendMode, int blendParam);
int MemImg_SetDrawBright(uint32_t drawBright);

// ---- Images ---------------------------------------------------------------------------------------

// Static description of a colour type; null for an unknown type. Valid before start-up (the front end
// converts colour values through it).
const PIXELFORMAT *MemImg_GetPixelFormat(int colorType, int alphaFlag, int paletteFlag);

int MemImg_Initialize(MEMIMG *image, int width, int height, int pitch, uint32_t transColor, int colorType,
                      int paletteFlag, int alphaFlag, int runBufferFlag, void *userImage);
int MemImg_CreateScreen(MEMIMG *image, int width, int height, int colorType);
void MemImg_CreateView(MEMIMG *view, const MEMIMG *source, int x, int y, int width, int height);
void MemImg_Release(MEMIMG *image);
int MemImg_IsValid(const MEMIMG *image);
void MemImg_Clear(MEMIMG *image, const RECT_I32 *rect, uint32_t value);
int MemImg_CopyFromBaseImage(const BASEIMAGE *source, const BASEIMAGE *alpha, MEMIMG *image, int srcX, int srcY,
                             int width, int height, int destX, int destY, int transFlag);
int MemImg_CopyRect(MEMIMG *dest, const MEMIMG *source, const RECT_I32 *rect, int destX, int destY);

// ---- Drawing --------------------------------------------------------------------------------------
// Each draws under DrawArea (kept inside the destination), BlendMode, BlendParam and DrawBright, and
// returns before writing any pixel when it cannot draw.

void MemImg_DrawImage(MEMIMG *dest, const MEMIMG *source, int x, int y, int transFlag, const MEMIMG *blendGraph);
// A rectangle given right-to-left or bottom-to-top mirrors the image.
void MemImg_DrawScaled(MEMIMG *dest, const MEMIMG *source, const RECT_I32 *rect, int transFlag,
                       const MEMIMG *blendGraph);
void MemImg_DrawRotated(MEMIMG *dest, const MEMIMG *source, int centerX, int centerY, float angle, float scaleX,
                        float scaleY, int transFlag, int mirrorX, int mirrorY, const MEMIMG *blendGraph);
// corners: x, y of the destinations of the source's top-left, top-right, bottom-left, bottom-right.
void MemImg_DrawQuad(MEMIMG *dest, const MEMIMG *source, const int32_t corners[8], int transFlag,
                     const MEMIMG *blendGraph);
// Without a source the triangle is filled with colour (a raw pixel value of the destination).
void MemImg_DrawTexturedTriangle(MEMIMG *dest, const MEMIMG *source, const MEMIMG_TRIANGLE_VERTEX vertices[3],
                                 int transFlag, const MEMIMG *blendGraph, uint32_t color);

// Colours of the shapes are raw pixel values of the destination's colour type.
void MemImg_FillBox(MEMIMG *dest, const RECT_I32 *rect, uint32_t color);
void MemImg_DrawLine(MEMIMG *dest, int x1, int y1, int x2, int y2, uint32_t color);
// Records of six ints: x1, y1, x2, y2, colour, and a sixth value that is not read.
void MemImg_DrawLines(MEMIMG *dest, const int32_t *lines, int count);
void MemImg_DrawCircle(MEMIMG *dest, int x, int y, int radius, uint32_t color, int fillFlag, int xAdjust, int yAdjust);
