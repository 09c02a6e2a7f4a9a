// Direct3D 9 back end: device creation with its fall-back screen settings, the capabilities, the
// probing of which Direct3D format stands behind each texture, depth and render-target format of the
// library, the choice between locking the back buffer and copying it for screen reads, the Z buffer
// and the colour-to-maximum-brightness volume; the back end's start-up, calibration, device-state
// initialisation, restore, release and re-creation of device objects and shut-down; and the table of
// entry points that the front end's dispatch layer calls.
// Calls: the wrapper layer and every part of the back end, the front end's records, handle tables,
// restore functions and light application, QnLog. State: g_GraphicsD3D9; main thread only.

#include "QnGraphicsD3D9.h"

#include "QnChar.h"
#include "QnCharFormat.h"
#include "QnColorCode.h"
#include "QnGraphics.h"
#include "QnGraphicsGraph.h"
#include "QnGraphicsHandedDevice.h"
#include "QnGraphicsLight.h"
#include "QnGraphicsPrimitive.h"
#include "QnGraphicsScreen.h"
#include "QnGraphicsShader.h"
#include "QnGraphicsShadowMap.h"
#include "QnGraphicsWin.h"
#include "QnHandle.h"
#include "QnLog.h"
#include "QnMask.h"
#include "QnModel.h"
#include "QnMovie.h"
#include "QnSystemWin.h"
#include "QnWinAPI.h"
#include "QnWindow.h"

#include <cstring>
#include <initializer_list>

// ---- Constants -----------------------------------------------------------------------------------

static constexpr int D3D9_VOLUME_SIZE = 128;
// Device9_ChooseReadBack sets both timings back to -1 at the start of each pass, so the figures of
// the last pass decide, and the earlier passes merely run the same path before it.
static constexpr int D3D9_READBACK_PASSES = 3;

// How a format row is tested and logged.
enum D3D9_PROBE_TEST : int8_t { D3D9_TEST_TEXTURE = 0, D3D9_TEST_TARGET = 1 };
// Device9_ProbeFormats handles D3D9_MISS_DXT in a branch of its own; the other three kinds share
// the code after it.
enum D3D9_PROBE_MISS : int8_t {
  D3D9_MISS_ZERO = 0,   // 0 and the "none" text
  D3D9_MISS_FATAL = 1,  // the "none" text ends device creation
  // The other slot is read from the table being filled, so the row of that slot has to stand
  // earlier in GraphicsD3D9FormatProbes.
  D3D9_MISS_SLOT = 2,   // the format of another slot, logged under its name
  D3D9_MISS_DXT = 3,    // another slot's format, logged "使えません"
};

// One row describes the search for one texture-format slot. Device9_ProbeFormats walks the rows in
// table order and takes the first candidate the device supports, so the order of the candidates is
// the order of preference.
struct D3D9_FORMAT_PROBE {
  // Index into TextureFormat of g_GraphicsD3D9. Slots 11 and 35 also trigger special steps in
  // Device9_ProbeFormats, so renumbering a row means changing the code there too.
  int8_t Slot;
  int8_t Test;
  int8_t Miss;
  // Read for D3D9_MISS_SLOT and D3D9_MISS_DXT; the rows of the other kinds leave it 0.
  int8_t MissSlot;
  // Tried from left to right. Rows with fewer than four formats get D3DFMT_UNKNOWN (0) in the
  // remaining places, and that value ends the search.
  D3DFORMAT Candidates[4];
  // Holds one %s. In most rows it takes the format's name; in the DXT rows it takes the whole end
  // of the sentence, either the name with its verb or the "cannot be used" text.
  const char16_t *Found;
  // Null in the rows that borrow another slot's format. Slot 7 borrows from slot 6, whose own miss
  // ends the probing, so a format is there by then and this text is not asked for.
  const char16_t *None;
};

// The row order matters: slot 7 borrows from 6, slot 12 from 10 and slots 13 to 16 from 9, and the
// copies into slots 0 to 5 are made right after row 11. A row moved above the one it borrows from
// would pick up D3DFMT_UNKNOWN.
static const D3D9_FORMAT_PROBE GraphicsD3D9FormatProbes[] = {
    {6, D3D9_TEST_TEXTURE, D3D9_MISS_FATAL, 0, {D3DFMT_R5G6B5, D3DFMT_X1R5G5B5}, u"16bit カラーフォーマットは %s です",
     u"使用できる 16bit カラーフォーマットが見つかりませんでした\n"},
    {7, D3D9_TEST_TEXTURE, D3D9_MISS_SLOT, 6, {D3DFMT_X8R8G8B8}, u"32bit カラーフォーマットは %s です", nullptr},
    {8, D3D9_TEST_TEXTURE, D3D9_MISS_FATAL, 0, {D3DFMT_A4R4G4B4, D3DFMT_A8R8G8B8}, u"アルファ付き 16bit カラーフォーマットは %s です",
     u"使用できるアルファ付き 16bit カラーフォーマットが見つかりませんでした\n"},
    {9, D3D9_TEST_TEXTURE, D3D9_MISS_FATAL, 0, {D3DFMT_A8R8G8B8, D3DFMT_A4R4G4B4}, u"アルファ付き 32bit カラーフォーマットは %s です",
     u"使用できるアルファ付き 32bit カラーフォーマットが見つかりませんでした\n"},
    {10, D3D9_TEST_TEXTURE, D3D9_MISS_FATAL, 0, {D3DFMT_A1R5G5B5, D3DFMT_A8R8G8B8, D3DFMT_A4R4G4B4},
     u"アルファテスト用 16bit カラーフォーマットは %s です", u"使用できるアルファテスト用 16bit カラーフォーマットが見つかりませんでした\n"},
    {11, D3D9_TEST_TEXTURE, D3D9_MISS_FATAL, 0, {D3DFMT_A8R8G8B8, D3DFMT_A1R5G5B5, D3DFMT_A4R4G4B4},
     u"アルファテスト用 32bit カラーフォーマットは %s です", u"使用できるアルファテスト用 32bit カラーフォーマットが見つかりませんでした\n"},
    {12, D3D9_TEST_TEXTURE, D3D9_MISS_DXT, 10, {D3DFMT_DXT1}, u"ＤＸＴ１テクスチャフォーマットは%s", nullptr},
    {13, D3D9_TEST_TEXTURE, D3D9_MISS_DXT, 9, {D3DFMT_DXT2}, u"ＤＸＴ２テクスチャフォーマットは%s", nullptr},
    {14, D3D9_TEST_TEXTURE, D3D9_MISS_DXT, 9, {D3DFMT_DXT3}, u"ＤＸＴ３テクスチャフォーマットは%s", nullptr},
    {15, D3D9_TEST_TEXTURE, D3D9_MISS_DXT, 9, {D3DFMT_DXT4}, u"ＤＸＴ４テクスチャフォーマットは%s", nullptr},
    {16, D3D9_TEST_TEXTURE, D3D9_MISS_DXT, 9, {D3DFMT_DXT5}, u"ＤＸＴ５テクスチャフォーマットは%s", nullptr},
    {24, D3D9_TEST_TEXTURE, D3D9_MISS_ZERO, 0, {D3DFMT_A16B16G16R16}, u"ABGR 整数 16 ビット型カラーフォーマットは %s です",
     u"使用できるABGR整数16ビット型カラーフォーマットがありませんでした\n"},
    {25, D3D9_TEST_TEXTURE, D3D9_MISS_ZERO, 0, {D3DFMT_A16B16G16R16F}, u"ABGR 浮動小数点 16 ビット型カラーフォーマットは %s です",
     u"使用できるABGR浮動小数点16ビット型カラーフォーマットがありませんでした\n"},
    {26, D3D9_TEST_TEXTURE, D3D9_MISS_ZERO, 0, {D3DFMT_A32B32G32R32F, D3DFMT_A16B16G16R16F},
     u"ABGR 浮動小数点 32 ビット型カラーフォーマットは %s です", u"使用できるABGR浮動小数点32ビット型カラーフォーマットがありませんでした\n"},
    {27, D3D9_TEST_TEXTURE, D3D9_MISS_ZERO, 0, {D3DFMT_A8R8G8B8}, u"１チャンネル整数 8 ビット型カラーフォーマットは %s です",
     u"使用できる１チャンネル整数8ビット型カラーフォーマットがありませんでした\n"},
    {28, D3D9_TEST_TEXTURE, D3D9_MISS_ZERO, 0, {D3DFMT_G16R16, D3DFMT_A16B16G16R16},
     u"１チャンネル整数 16 ビット型カラーフォーマットは %s です", u"使用できる１チャンネル整数16ビット型カラーフォーマットがありませんでした\n"},
    {29, D3D9_TEST_TEXTURE, D3D9_MISS_ZERO, 0, {D3DFMT_R16F, D3DFMT_G16R16F, D3DFMT_A16B16G16R16F, D3DFMT_A32B32G32R32F},
     u"１チャンネル浮動小数点 16 ビット型カラーフォーマットは %s です", u"使用できる１チャンネル浮動小数点16ビット型カラーフォーマットがありませんでした\n"},
    {30, D3D9_TEST_TEXTURE, D3D9_MISS_ZERO, 0, {D3DFMT_R32F, D3DFMT_G32R32F, D3DFMT_A32B32G32R32F, D3DFMT_A16B16G16R16F},
     u"１チャンネル浮動小数点 32 ビット型カラーフォーマットは %s です", u"使用できる１チャンネル浮動小数点32ビット型カラーフォーマットがありませんでした\n"},
    {31, D3D9_TEST_TEXTURE, D3D9_MISS_ZERO, 0, {D3DFMT_A8R8G8B8}, u"２チャンネル整数 8 ビット型カラーフォーマットは %s です",
     u"使用できる２チャンネル整数8ビット型カラーフォーマットがありませんでした\n"},
    {32, D3D9_TEST_TEXTURE, D3D9_MISS_ZERO, 0, {D3DFMT_G16R16, D3DFMT_A16B16G16R16},
     u"２チャンネル整数 16 ビット型カラーフォーマットは %s です", u"使用できる２チャンネル整数16ビット型カラーフォーマットがありませんでした\n"},
    {33, D3D9_TEST_TEXTURE, D3D9_MISS_ZERO, 0, {D3DFMT_G16R16F, D3DFMT_A16B16G16R16F, D3DFMT_A32B32G32R32F},
     u"２チャンネル浮動小数点 16 ビット型カラーフォーマットは %s です", u"使用できる２チャンネル浮動小数点16ビット型カラーフォーマットがありませんでした\n"},
    {34, D3D9_TEST_TEXTURE, D3D9_MISS_ZERO, 0, {D3DFMT_G32R32F, D3DFMT_A32B32G32R32F, D3DFMT_A16B16G16R16F},
     u"２チャンネル浮動小数点 32 ビット型カラーフォーマットは %s です", u"使用できる２チャンネル浮動小数点32ビット型カラーフォーマットがありませんでした\n"},
    {35, D3D9_TEST_TARGET, D3D9_MISS_ZERO, 0, {D3DFMT_UNKNOWN}, u"描画用 16bit カラーフォーマットは %s です",
     u"使用できる描画用 16bit カラーフォーマットがありませんでした\n"},
    {36, D3D9_TEST_TARGET, D3D9_MISS_ZERO, 0, {D3DFMT_X8R8G8B8, D3DFMT_R5G6B5, D3DFMT_X1R5G5B5},
     u"描画用 32bit カラーフォーマットは %s です", u"使用できる描画用 32bit カラーフォーマットがありませんでした\n"},
    {37, D3D9_TEST_TARGET, D3D9_MISS_ZERO, 0, {D3DFMT_A8R8G8B8, D3DFMT_A4R4G4B4},
     u"描画用アルファ付き 32bit カラーフォーマットは %s です", u"使用できる描画用アルファ付き 32bit カラーフォーマットがありませんでした\n"},
    {38, D3D9_TEST_TARGET, D3D9_MISS_ZERO, 0, {D3DFMT_A16B16G16R16}, u"描画用 ABGR 整数 16 ビット型カラーフォーマットは %s です",
     u"使用できる描画用ABGR整数16ビット型カラーフォーマットがありませんでした\n"},
    {39, D3D9_TEST_TARGET, D3D9_MISS_ZERO, 0, {D3DFMT_A16B16G16R16F}, u"描画用 ABGR 浮動小数点 16 ビット型カラーフォーマットは %s です",
     u"使用できる描画用ABGR浮動小数点16ビット型カラーフォーマットがありませんでした\n"},
    {40, D3D9_TEST_TARGET, D3D9_MISS_ZERO, 0, {D3DFMT_A32B32G32R32F, D3DFMT_A16B16G16R16F},
     u"描画用 ABGR 浮動小数点 32 ビット型カラーフォーマットは %s です", u"使用できる描画用ABGR浮動小数点32ビット型カラーフォーマットがありませんでした\n"},
    {41, D3D9_TEST_TARGET, D3D9_MISS_ZERO, 0, {D3DFMT_L8, D3DFMT_A8L8, D3DFMT_A8R8G8B8},
     u"描画用１チャンネル整数 8 ビット型カラーフォーマットは %s です", u"使用できる描画用１チャンネル整数8ビット型カラーフォーマットがありませんでした\n"},
    {42, D3D9_TEST_TARGET, D3D9_MISS_ZERO, 0, {D3DFMT_L16, D3DFMT_G16R16, D3DFMT_A16B16G16R16},
     u"描画用１チャンネル整数 16 ビット型カラーフォーマットは %s です", u"使用できる描画用１チャンネル整数16ビット型カラーフォーマットがありませんでした\n"},
    {43, D3D9_TEST_TARGET, D3D9_MISS_ZERO, 0, {D3DFMT_R16F, D3DFMT_G16R16F, D3DFMT_A16B16G16R16F, D3DFMT_A32B32G32R32F},
     u"描画用１チャンネル浮動小数点 16 ビット型カラーフォーマットは %s です",
     u"使用できる描画用１チャンネル浮動小数点16ビット型カラーフォーマットがありませんでした\n"},
    {44, D3D9_TEST_TARGET, D3D9_MISS_ZERO, 0, {D3DFMT_R32F, D3DFMT_G32R32F, D3DFMT_A32B32G32R32F, D3DFMT_A16B16G16R16F},
     u"描画用１チャンネル浮動小数点 32 ビット型カラーフォーマットは %s です",
     u"使用できる描画用１チャンネル浮動小数点32ビット型カラーフォーマットがありませんでした\n"},
    {45, D3D9_TEST_TARGET, D3D9_MISS_ZERO, 0, {D3DFMT_A8L8, D3DFMT_A8R8G8B8}, u"描画用２チャンネル整数 8 ビット型カラーフォーマットは %s です",
     u"使用できる描画用２チャンネル整数8ビット型カラーフォーマットがありませんでした\n"},
    {46, D3D9_TEST_TARGET, D3D9_MISS_ZERO, 0, {D3DFMT_G16R16, D3DFMT_A16B16G16R16},
     u"描画用２チャンネル整数 16 ビット型カラーフォーマットは %s です", u"使用できる描画用２チャンネル整数16ビット型カラーフォーマットがありませんでした\n"},
    {47, D3D9_TEST_TARGET, D3D9_MISS_ZERO, 0, {D3DFMT_G16R16F, D3DFMT_A16B16G16R16F, D3DFMT_A32B32G32R32F},
     u"描画用２チャンネル浮動小数点 16 ビット型カラーフォーマットは %s です",
     u"使用できる描画用２チャンネル浮動小数点16ビット型カラーフォーマットがありませんでした\n"},
    {48, D3D9_TEST_TARGET, D3D9_MISS_ZERO, 0, {D3DFMT_G32R32F, D3DFMT_A32B32G32R32F, D3DFMT_A16B16G16R16F},
     u"描画用２チャンネル浮動小数点 32 ビット型カラーフォーマットは %s です",
     u"使用できる描画用２チャンネル浮動小数点32ビット型カラーフォーマットがありませんでした\n"},
};

// Pairs a format with the text the log shows for it; nothing is decided by these names.
struct D3D9_FORMAT_NAME {
  D3DFORMAT Format;
  const char16_t *Name;
};

// Builds the constant and its text from the same token, so that they cannot drift apart: N(D16)
// becomes {D3DFMT_D16, u"D3DFMT_D16"}. The macro is undefined again right after the table.
#define N(name) {D3DFMT_##name, u"D3DFMT_" #name}
// Holds the candidates of the probe rows and the three depth formats. A format added to the probes
// without an entry here is still chosen correctly, but its log line shows an empty name.
static const D3D9_FORMAT_NAME GraphicsD3D9FormatNames[] = {
    N(R8G8B8), N(A8R8G8B8), N(X8R8G8B8), N(R5G6B5), N(X1R5G5B5), N(A1R5G5B5), N(A4R4G4B4),
    N(A8L8), N(L8), N(L16), N(G16R16), N(A16B16G16R16), N(R16F), N(G16R16F), N(A16B16G16R16F), N(R32F), N(G32R32F),
    N(A32B32G32R32F), N(DXT1), N(DXT2), N(DXT3), N(DXT4), N(DXT5), N(D16), N(D24X8), N(D32), N(A8B8G8R8),
    N(X8B8G8R8), N(A2R10G10B10), N(A2B10G10R10),
};
#undef N

// The pixel layouts of the formats whose pixels the back end moves: masks, or channels.
struct D3D9_FORMAT_LAYOUT {
  // The search key. Row order is free, but the row's index is also the index of its built record
  // in GraphicsD3D9PixelFormats.
  D3DFORMAT Format;
  // Bits per pixel for a row described by masks; 0 for a row described by channels.
  int32_t Bits;
  // Bit masks within the pixel, with 0 for a part the format lacks. R5G6B5 has 0xF800, 0x7E0 and
  // 0x1F, which is 5 + 6 + 5 = 16 bits; X8R8G8B8 has 32 bits but an alpha mask of 0, since its top
  // byte carries no alpha.
  uint32_t Red, Green, Blue, Alpha;
  // Used in place of the masks when Channels is not 0: A16B16G16R16F has 4 channels of 16 bits
  // with Float 1, which makes 64 bits per pixel, more than a 32-bit mask could describe.
  int32_t Channels, ChannelBits, Float;
};

// The compressed DXT formats and the depth formats have no row, so
// Graphics_D3D9_GetD3DFormatPixelFormat returns null for them and a caller has to allow for that.
static const D3D9_FORMAT_LAYOUT GraphicsD3D9FormatLayouts[] = {
    {D3DFMT_R8G8B8, 24, 0xFF0000, 0xFF00, 0xFF, 0, 0, 0, 0},
    {D3DFMT_A8R8G8B8, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000u, 0, 0, 0},
    {D3DFMT_X8R8G8B8, 32, 0xFF0000, 0xFF00, 0xFF, 0, 0, 0, 0},
    {D3DFMT_R5G6B5, 16, 0xF800, 0x7E0, 0x1F, 0, 0, 0, 0},
    {D3DFMT_X1R5G5B5, 16, 0x7C00, 0x3E0, 0x1F, 0, 0, 0, 0},
    {D3DFMT_A1R5G5B5, 16, 0x7C00, 0x3E0, 0x1F, 0x8000, 0, 0, 0},
    {D3DFMT_A4R4G4B4, 16, 0xF00, 0xF0, 0xF, 0xF000, 0, 0, 0},
    {D3DFMT_R3G3B2, 8, 0xE0, 0x1C, 0x3, 0, 0, 0, 0},
    {D3DFMT_A8R3G3B2, 16, 0xE0, 0x1C, 0x3, 0xFF00, 0, 0, 0},
    {D3DFMT_X4R4G4B4, 16, 0xF00, 0xF0, 0xF, 0, 0, 0, 0},
    {D3DFMT_A2B10G10R10, 32, 0x3FF, 0xFFC00, 0x3FF00000, 0xC0000000u, 0, 0, 0},
    {D3DFMT_A8B8G8R8, 32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000u, 0, 0, 0},
    {D3DFMT_X8B8G8R8, 32, 0xFF, 0xFF00, 0xFF0000, 0, 0, 0, 0},
    {D3DFMT_G16R16, 0, 0, 0, 0, 0, 2, 16, 0},
    {D3DFMT_A2R10G10B10, 32, 0x3FF00000, 0xFFC00, 0x3FF, 0xC0000000u, 0, 0, 0},
    {D3DFMT_A16B16G16R16, 0, 0, 0, 0, 0, 4, 16, 0},
    {D3DFMT_L8, 0, 0, 0, 0, 0, 1, 8, 0},
    {D3DFMT_A8L8, 0, 0, 0, 0, 0, 2, 8, 0},
    {D3DFMT_V8U8, 0, 0, 0, 0, 0, 2, 8, 0},
    {D3DFMT_L16, 0, 0, 0, 0, 0, 1, 16, 0},
    {D3DFMT_R16F, 0, 0, 0, 0, 0, 1, 16, 1},
    {D3DFMT_G16R16F, 0, 0, 0, 0, 0, 2, 16, 1},
    {D3DFMT_A16B16G16R16F, 0, 0, 0, 0, 0, 4, 16, 1},
    {D3DFMT_R32F, 0, 0, 0, 0, 0, 1, 32, 1},
    {D3DFMT_G32R32F, 0, 0, 0, 0, 0, 2, 32, 1},
    {D3DFMT_A32B32G32R32F, 0, 0, 0, 0, 0, 4, 32, 1},
};

// Taken from the table itself, so a new row also enlarges the array of built records and both
// loops over it.
static constexpr int D3D9_FORMAT_LAYOUT_COUNT = int(sizeof(GraphicsD3D9FormatLayouts) / sizeof(GraphicsD3D9FormatLayouts[0]));

// ---- State ---------------------------------------------------------------------------------------

GRAPHICS_D3D9_SYSTEM g_GraphicsD3D9;
// Built on first use and kept for the process: layouts do not depend on the device.
static PIXELFORMAT GraphicsD3D9PixelFormats[D3D9_FORMAT_LAYOUT_COUNT];
// Set once the whole array is filled. It is a plain flag without a lock, which holds because the
// back end runs on the main thread.
static int32_t GraphicsD3D9PixelFormatsBuilt = 0;

// ---- Internal functions --------------------------------------------------------------------------

#define SC g_GraphicsD3D9StateCache

// A linear search, good enough for log lines. An unknown format gives an empty text rather than
// null, so the result can go straight to a %s.
static const char16_t *Device9_FormatName(D3DFORMAT format) {
  for (const D3D9_FORMAT_NAME &entry : GraphicsD3D9FormatNames) {
    if (entry.Format == format) return entry.Name;
  }
  return u"";
}

// The name a probe line gives its format: the render-target lines call X1R5G5B5 "R5G5B5", and the
// two-channel 8-bit lines name the four-channel format they fall back on by its channel order.
static const char16_t *Device9_ProbeFormatName(int slot, D3DFORMAT format) {
  if ((slot == 35 || slot == 36) && format == D3DFMT_X1R5G5B5) return u"D3DFMT_R5G5B5";
  if ((slot == 31 || slot == 45) && format == D3DFMT_A8R8G8B8) return u"D3DFMT_A8B8G8R8";
  return Device9_FormatName(format);
}

// Adapter 0 is D3DADAPTER_DEFAULT, the primary display adapter. The device request and the format
// checks both take it from here, so that they ask about the same adapter.
UINT Graphics_D3D9_Adapter(void) { return 0; }

// Asks whether the format can be used this way together with the screen's format. ScreenFormat
// therefore has to be filled from the back buffer before the first call. Any result other than
// plain D3D_OK counts as unsupported.
static bool Device9_Supports(D3DFORMAT format, DWORD usage, D3DRESOURCETYPE type) {
  return Wrap_IDirect3D9_CheckDeviceFormat(Graphics_D3D9_Adapter(), D3DDEVTYPE_HAL, g_GraphicsD3D9.ScreenFormat, usage, type,
                                           format) == D3D_OK;
}

// Fills the texture-format slots (Algorithms 1, step 12); -1 when a fatal slot has no format.
static int Device9_ProbeFormats(int screenBits) {
  GRAPHICS_D3D9_SYSTEM &s = g_GraphicsD3D9;
  // Clears what an earlier device left, so that a slot shows a format only if this run found or
  // copied one.
  for (int i = 0; i < D3D9_TEXTURE_FORMAT_COUNT; ++i) s.TextureFormat[i] = D3DFMT_UNKNOWN;
  for (const D3D9_FORMAT_PROBE &probe : GraphicsD3D9FormatProbes) {
    D3DFORMAT candidates[4];
    // Works on a copy because slot 35 replaces its candidates below and the table is constant.
    std::memcpy(candidates, probe.Candidates, sizeof(candidates));
    if (probe.Slot == 35) {
      // The 16-bit target takes the screen's own 16-bit format first.
      const D3DFORMAT first = s.ScreenFormat == D3DFMT_R5G6B5 ? D3DFMT_R5G6B5 : D3DFMT_X1R5G5B5;
      // X1R5G5B5 is also the first choice when the screen is 32-bit. On an X8R8G8B8 screen the
      // order is X1R5G5B5, R5G6B5, X8R8G8B8; on an R5G6B5 screen the first two change places.
      candidates[0] = first;
      candidates[1] = first == D3DFMT_R5G6B5 ? D3DFMT_X1R5G5B5 : D3DFMT_R5G6B5;
      // The fourth place keeps the D3DFMT_UNKNOWN of the table row and ends the search.
      candidates[2] = D3DFMT_X8R8G8B8;
    }
    // A plain texture is asked for with usage 0. A render target needs its own flag, since a
    // device may sample a format it cannot draw to.
    const DWORD usage = probe.Test == D3D9_TEST_TARGET ? D3DUSAGE_RENDERTARGET : 0;
    D3DFORMAT chosen = D3DFMT_UNKNOWN;
    for (D3DFORMAT candidate : candidates) {
      if (candidate == D3DFMT_UNKNOWN) break;
      if (Device9_Supports(candidate, usage, D3DRTYPE_TEXTURE)) {
        chosen = candidate;
        break;
      }
    }
    // The DXT rows leave through the continue below, so they reach neither the "none" text nor the
    // fatal exit.
    if (probe.Miss == D3D9_MISS_DXT) {
      const bool found = chosen != D3DFMT_UNKNOWN;
      // Without DXT1 the slot takes the format of slot 10, and without DXT2 to DXT5 that of slot
      // 9. Both of those are fatal slots, so they hold a real format by now and a compressed slot
      // does not stay empty.
      s.TextureFormat[probe.Slot] = found ? chosen : s.TextureFormat[probe.MissSlot];
      char16_t text[48];
      // Formats in two steps: the name and its verb go into this buffer first, and the result
      // becomes the %s of the row's text. The name comes from the row's own candidate, not from
      // the substitute.
      Char_FormatBuf(TEXT_ENCODING_UTF16LE, 1, Char_GetNarrowFormat(), TEXT_ENCODING_UTF16LE, text, 48, u"%s です",
                     Device9_FormatName(probe.Candidates[0]));
      Log_PrintfUtf16(probe.Found, found ? text : u"使えません");
      continue;
    }
    // Slot 7 takes what slot 6 found, for instance R5G6B5 on a device without X8R8G8B8 textures;
    // the 32-bit log line then names that 16-bit format.
    if (chosen == D3DFMT_UNKNOWN && probe.Miss == D3D9_MISS_SLOT) chosen = s.TextureFormat[probe.MissSlot];
    s.TextureFormat[probe.Slot] = chosen;
    if (chosen != D3DFMT_UNKNOWN) {
      Log_PrintfUtf16(probe.Found, Device9_ProbeFormatName(probe.Slot, chosen));
    } else {
      Log_AddUtf16(probe.None);
      // The slots of the later rows stay D3DFMT_UNKNOWN. Graphics_D3D9_Device_Open passes the
      // failure on, and Graphics_D3D9_StartUp releases the device.
      if (probe.Miss == D3D9_MISS_FATAL) return -1;
    }
    if (probe.Slot == 11) {
      // The screen-depth copies follow the last of the colour, alpha and alpha-test slots.
      const int base = screenBits == 16 ? 6 : 7;
      // Fills slots 0 to 5 in pairs from every second slot after base. With a 16-bit screen they
      // become 6, 6, 8, 8, 10, 10; with a 32-bit screen 7, 7, 9, 9, 11, 11.
      for (int i = 0; i < 6; ++i) s.TextureFormat[i] = s.TextureFormat[base + (i / 2) * 2];
    }
  }
  s.TextureFormat[17] = s.TextureFormat[18] = s.TextureFormat[9];
  // Slots 49 and 50 follow the screen's depth. They are copied after the loop because slots 35 and
  // 36 come from late rows of the table.
  s.TextureFormat[49] = screenBits == 32 ? s.TextureFormat[36] : s.TextureFormat[35];
  s.TextureFormat[50] = screenBits == 32 ? s.TextureFormat[11] : s.TextureFormat[10];
  return 0;
}

// Measures both ways of reading the screen back and keeps the faster (Algorithms 1, step 15).
static void Device9_ChooseReadBack(int screenWidth, int screenHeight) {
  GRAPHICS_D3D9_SYSTEM &s = g_GraphicsD3D9;
  // Copying is the default: each early return below leaves it in force, and locking is chosen only
  // when both ways were timed and locking won.
  s.UseBackBufferLock = 0;
  // Direct3D 9 cannot lock a multisampled back buffer, so there is nothing to compare.
  if (s.MultiSampleType != 0) {
    Log_AddUtf16(u"フルシーンアンチエイリアスを使用する場合はバックバッファはロックできません\n");
    return;
  }
  // Finds the largest power of two up to 256 that fits the screen both ways: 640 x 480 keeps 256,
  // while 200 x 150 halves it once to 128.
  int d = 256;
  while (d > 1 && (d > screenWidth || d > screenHeight)) d /= 2;
  const UINT side = UINT(d);
  int64_t lockTime = -1, targetTime = -1;
  for (int pass = 0; pass < D3D9_READBACK_PASSES; ++pass) {
    // A failure in a later pass also discards the good times of an earlier one, so the decision
    // does not rest on a device that has stopped cooperating.
    lockTime = targetTime = -1;
    IDirect3DSurface9 *memory = nullptr, *target = nullptr, *memory2 = nullptr;
    D3DLOCKED_RECT into = {};
    if (Wrap_IDirect3DDevice9_CreateOffscreenPlainSurface_Async(side, side, s.ScreenFormat, D3DPOOL_SYSTEMMEM, &memory, 0) != D3D_OK) {
      // Makes sure the tests and the release below skip a surface that was not made.
      memory = nullptr;
    }
    // This system-memory surface stays locked through both measurements, as the shared
    // destination: both ways are timed up to the moment the pixels lie in it.
    if (memory != nullptr && memory->LockRect(&into, nullptr, D3DLOCK_READONLY) == D3D_OK) {
      // The 32-bit screen formats take 4 bytes a pixel; R5G6B5 and X1R5G5B5 take 2.
      const int bpp = s.ScreenFormat == D3DFMT_X8R8G8B8 || s.ScreenFormat == D3DFMT_A8R8G8B8 ? 4 : 2;
      const RECT area = {0, 0, LONG(d), LONG(d)};
      D3DLOCKED_RECT from = {};
      int64_t start = GetPerfCounter();
      if (s.BackBuffer->LockRect(&from, &area, D3DLOCK_READONLY) == D3D_OK) {
        // Copies row by row because each surface has its own pitch, which may be larger than the d
        // * bpp bytes of visible pixels.
        for (int row = 0; row < d; ++row) {
          std::memcpy(static_cast<uint8_t *>(into.pBits) + int64_t(into.Pitch) * row,
                      static_cast<const uint8_t *>(from.pBits) + int64_t(from.Pitch) * row, size_t(d) * bpp);
        }
        s.BackBuffer->UnlockRect();
        // Covers the lock, the copy and the unlock, so any wait for the device that the lock
        // causes is counted.
        lockTime = GetPerfCounter() - start;
        start = GetPerfCounter();
        // The second way is timed from creating its temporary surfaces to the last copied row. The
        // calls are joined by &&, so the first failure skips the rest and targetTime stays -1;
        // whatever was made by then is released below.
        if (Wrap_IDirect3DDevice9_CreateRenderTarget_Async(side, side, s.ScreenFormat, D3DMULTISAMPLE_NONE, 0, FALSE, &target, 0) == D3D_OK &&
            Wrap_IDirect3DDevice9_CreateOffscreenPlainSurface_Async(side, side, s.ScreenFormat, D3DPOOL_SYSTEMMEM, &memory2, 0) == D3D_OK &&
            Wrap_IDirect3DDevice9_StretchRect(s.BackBuffer, &area, target, &area, D3DTEXF_NONE) == D3D_OK &&
            Wrap_IDirect3DDevice9_GetRenderTargetData(target, memory2) == D3D_OK) {
          D3DLOCKED_RECT copy = {};
          if (memory2->LockRect(&copy, nullptr, D3DLOCK_READONLY) == D3D_OK) {
            for (int row = 0; row < d; ++row) {
              std::memcpy(static_cast<uint8_t *>(into.pBits) + int64_t(into.Pitch) * row,
                          static_cast<const uint8_t *>(copy.pBits) + int64_t(copy.Pitch) * row, size_t(d) * bpp);
            }
            memory2->UnlockRect();
            targetTime = GetPerfCounter() - start;
          }
        }
      }
      memory->UnlockRect();
    }
    // Released in every pass, so each pass pays for creating its surfaces and nothing is held when
    // the function returns.
    if (target != nullptr) target->Release();
    if (memory2 != nullptr) memory2->Release();
    if (memory != nullptr) memory->Release();
  }
  // One missing time is enough to keep copying, even if the lock itself worked.
  if (lockTime < 0 || targetTime < 0) {
    Log_AddUtf16(u"バックバッファはロックできません\n");
    return;
  }
  Log_PrintfUtf16(u"バックバッファロック転送の時間:%dnsec  一時的な描画可能バッファを使用した転送の時間:%dnsec",
                  int(PerfCountToNanoseconds(uint64_t(lockTime))), int(PerfCountToNanoseconds(uint64_t(targetTime))));
  // Strictly less: equal times choose copying.
  s.UseBackBufferLock = lockTime < targetTime ? 1 : 0;
  Log_AddUtf16(s.UseBackBufferLock ? u"バックバッファロックを使用します\n" : u"バックバッファロックを使用しません\n");
}

// The state cache forgets what a new device does not have bound.
static void Device9_ForgetBindings(void) {
  SC.vertexShader = nullptr;
  SC.vertexShaderOwned = 0;
  SC.vertexDecl = nullptr;
  SC.pixelShader = nullptr;
  SC.pixelShaderOwned = 0;
  SC.fvf = 0;
  SC.indexBuffer = nullptr;
  SC.vertexBuffer = nullptr;
  SC.vertexStride = 0;
  std::memset(SC.renderTargets, 0, sizeof(SC.renderTargets));
  // An all-ones value equals no texture pointer and also differs from null, which would mean that
  // no texture is bound. Whatever is bound next therefore counts as a change.
  for (GRAPHICS_D3D9_TEXSTAGEINFO &stage : SC.blend.stages) stage.texture = ~uint64_t(0);
}

// Runs fn(handle, record) on every live record of a handle type, in table order, so that fn may end
// the record (a wait that finishes a failed asynchronous load).
template <typename RECORD, typename FN> static void Device9_ForEachRecord(int type, FN fn) {
  HANDLE_TYPE_MANAGER &manager = HandleManagerTable[type];
  // Covers a handle type that was not set up or has no live handle; its table is not touched then.
  if (!manager.Initialized || manager.Num == 0) return;
  // The bounds are read from the manager again at each step, because fn may end a handle and so
  // change them during the walk.
  for (int i = manager.LowestIndex; i <= manager.HighestIndex && i < manager.MaxNum; ++i) {
    HANDLE_HEADER *record = manager.Records[i];
    // The cast relies on each record type beginning with HANDLE_HEADER. The handle is passed along
    // so that fn can look the record up again after a wait; the pointer may be stale by then.
    if (record != nullptr) fn(record->Handle, reinterpret_cast<RECORD *>(record));
  }
}

// ---- Device creation and format probing ----------------------------------------------------------

// What the back end holds back reaches the device before a call a caller makes on it: the vertex
// batch, a pending model pack draw and a pending depth clear.
static void Device9_BeforeCallerCall(void) {
  Graphics_D3D9_FlushPending();
  Graphics_D3D9_StateCache_SendDepthClear();
}

// Creates the device and fills in what depends on it: back buffer, capabilities, formats and the
// way of reading the screen. Returns 0 on success, -1 on failure, and -2 when start-up has to
// begin again without the Ex interface. It does not tidy up after a late failure;
// Graphics_D3D9_StartUp does that.
int Graphics_D3D9_Device_Open(void) {
  GRAPHICS_D3D9_SYSTEM &s = g_GraphicsD3D9;
  GRAPHICS_SCREEN_INFO &screen = g_GraphicsSystem.Screen;
  WinAPI_Setup();
  if (g_DirectX9API.Direct3D == nullptr) return -1;
  // Drops any earlier device first. No scene can be open on the next one, so the batch's flag is
  // cleared with it.
  Wrap_IDirect3DDevice9_Release();
  SC.batch.inScene = 0;
  WINDOW_DRAW_INFO window;
  GRAPHICS_D3D11_FRONT_INFO front;
  if (Window_GetDrawInfo(&window) < 0 || window.OutputWindow == nullptr) return -1;
  Graphics_D3D11_GetFrontInfo(&front);
  // The shader level is read with no device, so it is 0 here and the back buffer is never
  // multisampled, as the level rule of the back end has it.
  s.MultiSampleType = 0;
  s.MultiSampleQuality = 0;
  D3D9_DEVICE_REQUEST request = {};
  request.Adapter = Graphics_D3D9_Adapter();
  request.DeviceWindow = window.OutputWindow;
  // The focus window is the program's main window where there is one; otherwise the output window
  // serves as both.
  request.FocusWindow = GetMainWindowHwnd() != nullptr ? static_cast<HWND>(GetMainWindowHwnd()) : window.OutputWindow;
  // FullScreenMode 0 means full screen in the desktop's own mode, which needs no exclusive device
  // and is handled by the middle branch in the loop below.
  request.ExclusiveFullScreen = !window.Windowed && front.FullScreenMode != 0;
  request.VSyncWait = front.VSyncWait;
  request.MultiThreaded = front.MultiThreadDevice;
  request.FpuPreserve = g_WindowState.FpuPreserve;
  request.AeroMode = front.AeroMode;
  // Left alone for an exclusive device. Otherwise AeroMode 2 switches desktop composition off and
  // the other values switch it on.
  if (!request.ExclusiveFullScreen) Graphics_D3D11_SetDesktopComposition(front.AeroMode == 2 ? 0 : 1);
  int result = -1;
  // Up to four tries: the settings as asked, then 32-bit colour, then 800 x 600, then 1024 x 768.
  // The changes add up, so the last two tries are 32-bit as well, and the settings of the
  // successful try stay in the screen record.
  for (int attempt = 0; attempt < 4 && result != 0; ++attempt) {
    if (attempt == 1) {
      screen.ColorBits = 32;
      // The default type of memory images has to follow the screen's depth, so it changes together
      // with ColorBits.
      MemImg_SetDefaultColorType(MEMIMG_COLORTYPE_X8R8G8B8);
    }
    if (attempt == 2) Graphics_Screen_SetMainScreenSize(800, 600);
    if (attempt == 3) Graphics_Screen_SetMainScreenSize(1024, 768);
    if (request.ExclusiveFullScreen) {
      // Chosen again on every try, since the try may just have changed the size or the colour
      // depth the choice depends on.
      Graphics_Screen_ChooseFullScreenMode();
      // A field of the chosen mode that is 0 falls back on the screen's own setting, so the
      // request does not carry a zero size or depth.
      request.Width = screen.FullScreenModeWidth > 0 ? screen.FullScreenModeWidth : screen.EffectiveWidth;
      request.Height = screen.FullScreenModeHeight > 0 ? screen.FullScreenModeHeight : screen.EffectiveHeight;
      request.ColorBits = screen.FullScreenModeColorBits > 0 ? screen.FullScreenModeColorBits : screen.ColorBits;
      request.RefreshRate = screen.FullScreenModeRefreshRate;
    } else if (!window.Windowed) {
      // Full screen in the desktop's mode: the back buffer covers the display, and the flip scales
      // the screen into the part of it that keeps the screen's shape.
      Graphics_Screen_ChooseFullScreenMode();
      request.Width = screen.FullScreenModeWidth > 0 ? screen.FullScreenModeWidth : screen.EffectiveWidth;
      request.Height = screen.FullScreenModeHeight > 0 ? screen.FullScreenModeHeight : screen.EffectiveHeight;
      // The colour depth comes from the screen setting here, not from the chosen mode as in the
      // exclusive case.
      request.ColorBits = screen.ColorBits;
    } else {
      request.Width = screen.EffectiveWidth;
      request.Height = screen.EffectiveHeight;
      request.ColorBits = screen.ColorBits;
    }
    result = Wrap_IDirect3D9_CreateDevice(&request);
    // Leaves at once instead of trying other settings: the interface itself has to change, and
    // that is done by the loop in Graphics_D3D9_StartUp.
    if (result == -2) return -2;
  }
  if (result != 0) return -1;
  // Callers get a forwarding object for the device, made with it (null: the device itself).
  g_DirectX9API.HandedDevice = HandedDevice_MakeD3D9Device(g_DirectX9API.Device, Device9_BeforeCallerCall);
  // Wrap_IDirect3D9_CreateDevice gets the request by pointer, and what is read here is its answer:
  // how vertices are processed and which vertex shader version goes with that.
  s.MixedVertexProcessing = request.MixedVertexProcessing;
  s.VertexShaderVersion = request.VertexShaderVersion;
  // A non-zero value replaces the depth asked for. The format probing below picks its screen
  // copies by ColorBits, so this correction has to come first.
  if (request.ScreenColorBits != 0) {
    screen.ColorBits = request.ScreenColorBits;
    MemImg_SetDefaultColorType(request.ScreenColorBits == 32 ? MEMIMG_COLORTYPE_X8R8G8B8 : MEMIMG_COLORTYPE_R5G6B5);
  }
  // The cleared window is presented before anything is drawn.
  const D3DCOLOR clear = window.Windowed || front.FullScreenMode == 2
                             ? D3DCOLOR_ARGB(front.BackgroundColor[3] & 0xFF, front.BackgroundColor[0] & 0xFF,
                                             front.BackgroundColor[1] & 0xFF, front.BackgroundColor[2] & 0xFF)
                             : D3DCOLOR_ARGB(0, 0, 0, 0);
  for (int i = 0; i < 3; ++i) {
    Wrap_IDirect3DDevice9_Clear(0, nullptr, D3DCLEAR_TARGET, clear, 1.0f, 0);
    g_DirectX9API.Device->Present(nullptr, nullptr, window.OutputWindow, nullptr);
  }
  // Present may leave the next back buffer with undefined contents, so it is cleared once more
  // after the last one and drawing starts on the background colour.
  Wrap_IDirect3DDevice9_Clear(0, nullptr, D3DCLEAR_TARGET, clear, 1.0f, 0);
  g_DirectX9API.Device->GetSwapChain(0, &g_DirectX9API.SwapChain);

  Wrap_IDirectDraw7_SetupVSyncTimer();
  // Needed before the first draw on this device: a binding remembered from the old one would be
  // taken as already set and skipped.
  Device9_ForgetBindings();
  // GetBackBuffer adds a reference, which s.BackBuffer owns until shut-down or a failed start
  // releases it. That has to happen before the device goes.
  if (Wrap_IDirect3DDevice9_GetBackBuffer(0, 0, &s.BackBuffer) != D3D_OK) s.BackBuffer = nullptr;
  Log_AddUtf16(u"成功\n");
  // An exclusive device may have changed the display mode, so the monitor's rectangle is read
  // again after creation.
  if (request.ExclusiveFullScreen) {
    MONITORINFO info = {};
    info.cbSize = sizeof(info);
    if (WinAPI_GetMonitorInfoW(Wrap_IDirect3D9_GetAdapterMonitor(request.Adapter), &info)) {
      screen.MonitorRect = RECT_I32{info.rcMonitor.left, info.rcMonitor.top, info.rcMonitor.right, info.rcMonitor.bottom};
    }
  }

  Wrap_IDirect3DDevice9_GetDeviceCaps(&s.Caps);
  D3DCAPS9 &caps = s.Caps;
  s.MaxTextureStages = int32_t(caps.MaxTextureBlendStages);
  s.TextureStageTempSupported = (caps.PrimitiveMiscCaps & D3DPMISCCAPS_TSSARGTEMP) != 0;
  s.BlendOpSupported = (caps.PrimitiveMiscCaps & D3DPMISCCAPS_BLENDOP) != 0;
  // The low 16 bits hold the version as major and minor bytes: shader model 3.0 is reported as
  // 0xFFFE0300 for vertex and 0xFFFF0300 for pixel shaders, and both become 0x300.
  const DWORD vs = caps.VertexShaderVersion & 0xFFFF, ps = caps.PixelShaderVersion & 0xFFFF;
  s.VS20 = vs >= 0x200;
  s.PS20 = ps >= 0x200;
  // One condition sets both flags, because Direct3D 9 requires a 3.0 vertex shader to be paired
  // with a 3.0 pixel shader. With vertex 3.0 and pixel 2.0 both stay 0, while VS20 and PS20 are
  // set.
  s.VS30 = s.PS30 = vs >= 0x300 && ps >= 0x300;
  GRAPHICS_DEVICE_CAPS &f = g_GraphicsSystem.Caps;
  f.ValidSubBlend = s.BlendOpSupported;
  f.SquareTextureOnly = (caps.TextureCaps & D3DPTEXTURECAPS_SQUAREONLY) != 0;
  // The capability bit states a restriction, so its absence means any size is allowed. The
  // conditional bit read next stands for limited support of such sizes.
  f.NonPow2 = (caps.TextureCaps & D3DPTEXTURECAPS_POW2) == 0;
  f.NonPow2Conditional = (caps.TextureCaps & D3DPTEXTURECAPS_NONPOW2CONDITIONAL) != 0;
  // Held to 8 so that no more slots are announced than that, whatever the driver reports.
  f.RenderTargetCount = caps.NumSimultaneousRTs > 8 ? 8 : int32_t(caps.NumSimultaneousRTs);
  // A driver that reports no limit gets 256, written into the kept capabilities as well, so that
  // both records agree.
  if (caps.MaxTextureWidth == 0) caps.MaxTextureWidth = 256;
  if (caps.MaxTextureHeight == 0) caps.MaxTextureHeight = 256;
  f.MaxTextureWidth = int32_t(caps.MaxTextureWidth);
  f.MaxTextureHeight = int32_t(caps.MaxTextureHeight);
  // The smaller of the two limits, so a square texture of this size fits both ways: 4096 x 2048
  // gives 2048.
  f.MaxTextureSize = f.MaxTextureWidth < f.MaxTextureHeight ? f.MaxTextureWidth : f.MaxTextureHeight;
  f.MaxPrimitiveCount = int32_t(caps.MaxPrimitiveCount);
  f.MaxVertexIndex = int32_t(caps.MaxVertexIndex);
  // Direct3D 9 puts pixel centres on whole coordinates, so the half-pixel shift is needed with
  // this back end.
  f.NoHalfPixelShift = 0;
  // A D3DCOLOR lies in memory as blue, green, red, alpha.
  f.VertexColorBGRA = 1;
  f.MultiSampleCount = 1;
  f.MultiSampleQuality = 0;
  // 255 lies outside a 0-or-1 choice, so neither colour source counts as already set on the new
  // device.
  SC.diffuseFromVertex = SC.specularFromVertex = 255;
  SC.changed = 1;

  D3DADAPTER_IDENTIFIER9 identifier = {};
  if (Wrap_IDirect3D9_GetAdapterIdentifier(0, 0, &identifier) == D3D_OK) {
    wchar_t *driver = g_WindowState.DriverName, *description = g_WindowState.DriverDescription;
    Char_ConvertString(identifier.Driver, -1, TEXT_ENCODING_ASCII, driver, sizeof(g_WindowState.DriverName),
                       TEXT_ENCODING_UTF16LE);
    Char_ConvertString(identifier.Description, -1, TEXT_ENCODING_ASCII, description,
                       sizeof(g_WindowState.DriverDescription), TEXT_ENCODING_UTF16LE);
    Log_PrintfWide(L"Driver:%s  Description:%s", driver, description);
  }

  D3DSURFACE_DESC desc = {};
  if (s.BackBuffer != nullptr) s.BackBuffer->GetDesc(&desc);
  // Has to be known before the checks below: Device9_Supports and the depth tests both ask in
  // relation to this format.
  s.ScreenFormat = desc.Format;
  if (s.ScreenFormat != D3DFMT_X8R8G8B8 && s.ScreenFormat != D3DFMT_R5G6B5 && s.ScreenFormat != D3DFMT_X1R5G5B5) {
    Log_PrintfUtf16(u"バックバッファが対応していないフォーマット %d です", int(s.ScreenFormat));
    Log_PrintfUtf16(u"画面のフォーマットは %s です", u"");
  } else {
    Log_PrintfUtf16(u"画面のフォーマットは %s です", Device9_FormatName(s.ScreenFormat));
  }
  const UINT adapter = Graphics_D3D9_Adapter();
  // The screen's format serves as adapter format and as target format alike, since the Z buffer is
  // used together with the back buffer.
  auto depthPasses = [&](D3DFORMAT depth) {
    return Graphics_D3D9_CheckDepthFormat(adapter, D3DDEVTYPE_HAL, s.ScreenFormat, s.ScreenFormat, depth) == 0;
  };
  // D16 is taken without a test and is the last resort of the other two entries as well, so none
  // of the three stays empty.
  s.DepthFormat[0] = D3DFMT_D16;
  // The 24-bit entry tries D24X8, then D32; the 32-bit entry tries them the other way round. A
  // device with D24X8 alone uses it for both.
  s.DepthFormat[1] = depthPasses(D3DFMT_D24X8) ? D3DFMT_D24X8 : depthPasses(D3DFMT_D32) ? D3DFMT_D32 : D3DFMT_D16;
  s.DepthFormat[2] = depthPasses(D3DFMT_D32) ? D3DFMT_D32 : depthPasses(D3DFMT_D24X8) ? D3DFMT_D24X8 : D3DFMT_D16;
  Log_PrintfUtf16(u"16bit Zバッファフォーマットは %s です", Device9_FormatName(s.DepthFormat[0]));
  Log_PrintfUtf16(u"24bit Zバッファフォーマットは %s です", Device9_FormatName(s.DepthFormat[1]));
  Log_PrintfUtf16(u"32bit Zバッファフォーマットは %s です", Device9_FormatName(s.DepthFormat[2]));
  // The probes need ScreenFormat and the final colour depth, both settled above. The depth decides
  // which slots are copied to 0 to 5, 49 and 50.
  if (Device9_ProbeFormats(screen.ColorBits) < 0) return -1;
  struct VERTEX_FETCH {
    D3DFORMAT Format;
    const char16_t *Usable, *NotUsable;
  };
  static const VERTEX_FETCH fetch[5] = {
      {D3DFMT_A8R8G8B8, u"A8R8G8B8 カラーフォーマットは頂点テクスチャフェッチに使用できます\n", u"A8R8G8B8 カラーフォーマットは頂点テクスチャフェッチに使用できません\n"},
      {D3DFMT_X8R8G8B8, u"X8R8G8B8 カラーフォーマットは頂点テクスチャフェッチに使用できます\n", u"X8R8G8B8 カラーフォーマットは頂点テクスチャフェッチに使用できません\n"},
      {D3DFMT_R5G6B5, u"R5G6B5 カラーフォーマットは頂点テクスチャフェッチに使用できます\n", u"R5G6B5 カラーフォーマットは頂点テクスチャフェッチに使用できません\n"},
      {D3DFMT_A1R5G5B5, u"A1R5G5B5 カラーフォーマットは頂点テクスチャフェッチに使用できます\n", u"A1R5G5B5 カラーフォーマットは頂点テクスチャフェッチに使用できません\n"},
      {D3DFMT_X1R5G5B5, u"X1R5G5B5 カラーフォーマットは頂点テクスチャフェッチに使用できます\n", u"X1R5G5B5 カラーフォーマットは頂点テクスチャフェッチに使用できません\n"},
  };
  // These results go to the log alone; nothing is stored from them.
  for (const VERTEX_FETCH &v : fetch) {
    Log_AddUtf16(Device9_Supports(v.Format, D3DUSAGE_QUERY_VERTEXTEXTURE, D3DRTYPE_TEXTURE) ? v.Usable : v.NotUsable);
  }
  Log_PrintfUtf16(u"一度に描画できるプリミティブの最大数:%d", int(caps.MaxPrimitiveCount));
  Log_PrintfUtf16(u"対応している最大頂点インデックス:%d", int(caps.MaxVertexIndex));
  Log_PrintfUtf16(u"同時にレンダリングできるバッファの数:%d", f.RenderTargetCount);
  Log_PrintfUtf16(u"最大テクスチャサイズ　幅:%d 高さ:%d", f.MaxTextureWidth, f.MaxTextureHeight);
  Log_PrintfUtf16(u"テクスチャステージテンポラリレジスタ：%s", s.TextureStageTempSupported ? u"使用可" : u"使用不可");
  Log_PrintfUtf16(u"減算合成のハードウェア対応：%s", s.BlendOpSupported ? u"ネイティブ" : u"エミュレート");
  // With mixed processing the device's capabilities give the hardware version and no emulation is
  // reported. Otherwise the version from the device request is logged as the hardware's and the
  // one in the capabilities as the emulated one.
  if (s.MixedVertexProcessing) {
    Log_PrintfUtf16(u"ハードウェア頂点シェーダーバージョンコード：%x", unsigned(vs));
    Log_AddUtf16(u"エミュレーション頂点シェーダーバージョンコード：エミュレーション無し\n");
  } else {
    Log_PrintfUtf16(u"ハードウェア頂点シェーダーバージョンコード：%x", unsigned(s.VertexShaderVersion & 0xFFFF));
    Log_PrintfUtf16(u"エミュレーション頂点シェーダーバージョンコード：%x", unsigned(vs));
  }
  Log_PrintfUtf16(u"ピクセルシェーダーバージョンコード：%x", unsigned(ps));
  // Comes last because it times real transfers from the back buffer and needs ScreenFormat and
  // MultiSampleType to be settled.
  Device9_ChooseReadBack(screen.EffectiveWidth, screen.EffectiveHeight);
  return 0;
}

// Asks two questions in turn: whether the format can be a depth surface at all under this adapter
// format, and whether it may be paired with the target format. Returns 0 when both hold, otherwise
// -1; the second is not asked after a failed first.
int Graphics_D3D9_CheckDepthFormat(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat, D3DFORMAT targetFormat,
                                   D3DFORMAT depthFormat) {
  if (Wrap_IDirect3D9_CheckDeviceFormat(adapter, type, adapterFormat, D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE, depthFormat) != D3D_OK) {
    return -1;
  }
  return Wrap_IDirect3D9_CheckDepthStencilMatch(adapter, type, adapterFormat, targetFormat, depthFormat) == D3D_OK ? 0 : -1;
}

// Makes the screen's depth surface, binds it and clears it. The size and depth it settles on are
// written back to the state record. On failure ZBuffer is null and the result is -1, which
// Graphics_D3D9_StartUp treats as a failed start.
int Graphics_D3D9_CreateDepthBuffer(void) {
  GRAPHICS_D3D9_SYSTEM &s = g_GraphicsD3D9;
  if (g_DirectX9API.Device == nullptr) return -1;
  // Released before the new one is made, so a repeated call does not leak the old surface.
  Wrap_ReleaseD3D9(s.ZBuffer);
  Log_AddUtf16(u"Ｚバッファを作成します.... ");
  // A requested size counts only if both sides are positive. Otherwise the sides are the smallest
  // powers of two that cover the screen: 640 x 480 gives 1024 x 512.
  if (!(s.ZSizeRequested && s.ZWidth > 0 && s.ZHeight > 0)) {
    int w = 1, h = 1;
    while (w < g_GraphicsSystem.Screen.EffectiveWidth) w *= 2;
    while (h < g_GraphicsSystem.Screen.EffectiveHeight) h *= 2;
    s.ZWidth = w;
    s.ZHeight = h;
  }
  D3DFORMAT format = s.DepthFormat[0];
  if (s.ZDepthRequested && s.ZBitDepth != 0) {
    // 24 and 32 pick their own entries and any other depth gets the 16-bit one. The entry may
    // itself hold a fall-back, so asking for 32 can produce D24X8.
    format = s.ZBitDepth == 24 ? s.DepthFormat[1] : s.ZBitDepth == 32 ? s.DepthFormat[2] : s.DepthFormat[0];
  } else {
    // Without a request the record is set to 16, matching the DepthFormat[0] chosen above.
    s.ZBitDepth = 16;
  }
  // The multisample type and quality are the back buffer's, because Direct3D 9 wants a depth
  // surface and its render target to agree on them.
  if (Wrap_IDirect3DDevice9_CreateDepthStencilSurface_Async(UINT(s.ZWidth), UINT(s.ZHeight), format,
                                                            D3DMULTISAMPLE_TYPE(s.MultiSampleType),
                                                            DWORD(s.MultiSampleQuality), TRUE, &s.ZBuffer, 0) != D3D_OK) {
    s.ZBuffer = nullptr;
    Log_AddUtf16(u"Ｚバッファの作成に失敗しました\n");
    return -1;
  }
  // Bound before the clear, since Clear works on whatever depth surface is bound. The clear to 1.0
  // puts every pixel at the far plane.
  Wrap_IDirect3DDevice9_SetDepthStencilSurface(s.ZBuffer);
  Wrap_IDirect3DDevice9_Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
  Log_AddUtf16(u"成功\n");
  return 0;
}

// Makes a 128 x 128 x 128 table that turns a colour, used as texture coordinates, into the same
// colour at full brightness. Returns 0, or -1 with VMaxRGBVolume released. Graphics_D3D9_StartUp
// ignores the result, so a device without the volume still starts.
int Graphics_D3D9_CreateVMaxRGBVolume(void) {
  GRAPHICS_D3D9_SYSTEM &s = g_GraphicsD3D9;
  if (g_DirectX9API.Device == nullptr) return -1;
  Wrap_ReleaseD3D9(s.VMaxRGBVolume);
  const UINT n = D3D9_VOLUME_SIZE;
  IDirect3DVolumeTexture9 *source = nullptr;
  // Doubles as the error flag: null means success, and otherwise it is the text to log, so every
  // failure runs through the same tidying at the end.
  const char16_t *failure = nullptr;
  // Two volumes are needed because one in the default pool cannot be locked here. The pixels are
  // written to a copy in system memory and moved over with UpdateTexture.
  if (Wrap_IDirect3DDevice9_CreateVolumeTexture(n, n, n, 1, 0, D3DFMT_X8R8G8B8, D3DPOOL_DEFAULT, &s.VMaxRGBVolume) != D3D_OK) {
    s.VMaxRGBVolume = nullptr;
    failure = u"RGBカラーを輝度を最大にしたRGB値に変換するためのボリュームテクスチャの作成に失敗しました\n";
  } else if (Wrap_IDirect3DDevice9_CreateVolumeTexture(n, n, n, 1, 0, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM, &source) != D3D_OK) {
    source = nullptr;
    failure = u"RGBカラーを輝度を最大にしたRGB値に変換するための転送元用ボリュームテクスチャの作成に失敗しました\n";
  } else {
    D3DLOCKED_BOX box = {};
    // A D3DBOX lists left, top, right, bottom, front, back, hence the two zeros and two n before
    // the pair for the depth.
    const D3DBOX whole = {0, 0, n, n, 0, n};
    if (source->LockBox(0, &box, &whole, 0) != D3D_OK) {
      failure = u"RGBカラーを輝度を最大にしたRGB値に変換するための転送元用ボリュームテクスチャのロックに失敗しました\n";
    } else {
      for (UINT z = 0; z < n; ++z) {
        for (UINT y = 0; y < n; ++y) {
          // Rows and slices are found through their pitches, which may be larger than the 4 * 128
          // bytes of a row's texels.
          uint8_t *p = static_cast<uint8_t *>(box.pBits) + int64_t(y) * box.RowPitch + int64_t(z) * box.SlicePitch;
          for (UINT x = 0; x < n; ++x, p += 4) {
            // The darkest corner is set to white instead of being scaled: indices 0 to 7 stand for
            // parts of 0 to 14, and black has no brightest part to scale by.
            if (x < 8 && y < 8 && z < 8) {
              p[0] = p[1] = p[2] = 255;
            } else {
              // 128 steps cover the 0 to 255 range, so an index counts double: x = 64 stands for
              // red 128, and the last index, 127, for 254. Red comes out at p[2] and blue at p[0],
              // since X8R8G8B8 lies in memory as blue, green, red, unused.
              ConvertRGBToMaxBrightness(int(2 * x), int(2 * y), int(2 * z), &p[2], &p[1], &p[0]);
            }
            p[3] = 255;
          }
        }
      }
      source->UnlockBox(0);
      // The source has to be unlocked first, and UpdateTexture needs a system-memory source and a
      // default-pool destination, which is how the two were made.
      Wrap_IDirect3DDevice9_UpdateTexture_Async(source, s.VMaxRGBVolume, 0);
    }
  }
  // The system-memory copy is dropped on success and failure alike; just the device volume is
  // kept.
  Wrap_ReleaseD3D9(source);
  if (failure == nullptr) return 0;
  Log_AddUtf16(failure);
  Wrap_ReleaseD3D9(s.VMaxRGBVolume);
  return -1;
}

// Returns the pixel layout of a Direct3D format, or null for one without a row in the table. The
// first call builds all records at once; the pointer stays valid for the life of the process, so
// callers neither free it nor need a device.
const PIXELFORMAT *Graphics_D3D9_GetD3DFormatPixelFormat(D3DFORMAT format) {
  if (!GraphicsD3D9PixelFormatsBuilt) {
    for (int i = 0; i < D3D9_FORMAT_LAYOUT_COUNT; ++i) {
      const D3D9_FORMAT_LAYOUT &l = GraphicsD3D9FormatLayouts[i];
      SetupPixelFormat(&GraphicsD3D9PixelFormats[i], l.Bits, l.Red, l.Green, l.Blue, l.Alpha, l.Channels, l.ChannelBits, l.Float);
    }
    GraphicsD3D9PixelFormatsBuilt = 1;
  }
  for (int i = 0; i < D3D9_FORMAT_LAYOUT_COUNT; ++i) {
    if (GraphicsD3D9FormatLayouts[i].Format == format) return &GraphicsD3D9PixelFormats[i];
  }
  return nullptr;
}

// ---- Lifecycle -----------------------------------------------------------------------------------

int Graphics_D3D9_StartUp(void) {
  GRAPHICS_D3D9_SYSTEM &s = g_GraphicsD3D9;
  // Stays 0 until the very end, so a start that fails part way leaves the hardware marked as
  // inactive.
  g_GraphicsSystem.HardwareActive = 0;
  bool ok = Wrap_D3D9Dll_Load() >= 0 && Wrap_IDirectDraw7_Create() >= 0;
  // Goes round again only after -2: DisableEx is then 1 and the interface is created in its plain
  // form. Any other result leaves the loop.
  while (ok) {
    if (Wrap_IDirect3D9_Create(s.DisableEx) != 0) {
      ok = false;
      break;
    }
    const int opened = Graphics_D3D9_Device_Open();
    if (opened == -2) {
      // Remains set after start-up, so later device creations skip the Ex interface too and
      // Graphics_D3D9_GetUseDirect3D9Ex reports 0.
      s.DisableEx = 1;
      continue;
    }
    ok = opened == 0;
    break;
  }
  if (ok) ok = Graphics_D3D9_CreateDepthBuffer() == 0;
  if (!ok) {
    // Undoes whatever part of the start succeeded, from the inside out: surfaces before their
    // device, the device before the Direct3D object, and that before its DLL.
    Wrap_ReleaseD3D9(s.ZBuffer);
    Wrap_ReleaseD3D9(s.BackBuffer);
    Wrap_IDirect3DDevice9_Release();
    SC.batch.inScene = 0;
    Wrap_IDirect3D9_Release();
    Wrap_D3D9Dll_Free();
    Wrap_IDirectDraw7_Release();
    return -1;
  }
  Graphics_D3D9_Shader_Setup();
  // Read after Graphics_D3D9_Shader_Setup. Without shaders the declarations, the brightness volume
  // and the sub back buffer are all left out.
  if (g_GraphicsSystem.ShadersAvailable) {
    Graphics_D3D9_VertexDecl_CreateAll();
    Graphics_D3D9_CreateVMaxRGBVolume();
    WINDOW_DRAW_INFO window;
    GRAPHICS_D3D11_FRONT_INFO front;
    Window_GetDrawInfo(&window);
    Graphics_D3D11_GetFrontInfo(&front);
    // The sub back buffer is made just for an exclusive full-screen device, by the same test
    // Graphics_D3D9_Device_Open uses.
    if (!window.Windowed && front.FullScreenMode != 0) Graphics_D3D9_CreateSubBackBuffer();
  }
  g_GraphicsSystem.HardwareActive = 1;
  return 0;
}

// The Initialize entry of the dispatch table. It adds to Graphics_D3D9_StartUp a fresh record of
// shader constants, which is renewed first, then given its use mask, then its fixed values; the
// renewal would wipe values written before it.
int Graphics_D3D9_PF_StartUp(void) {
  if (Graphics_D3D9_StartUp() < 0) return -1;
  Graphics_D3D9_ShaderConstant_InitRecord(&g_GraphicsD3D9ShaderConst);
  Graphics_D3D9_ShaderConstant_SetUseMask(&g_GraphicsD3D9ShaderConst, 1);
  // Registers written during the set-up went to a record that the line above renewed.
  static const float vs0[4] = {0.0f, 1.0f, 0.0f, 0.0f};
  static const float ps0[4] = {0.0f, 0.5f, 1.0f, 2.0f};
  Graphics_D3D9_ShaderConstant_Write(&g_GraphicsD3D9ShaderConst, SHADERCONST_VS_FLOAT, 0, 0, vs0, 1, 1);
  Graphics_D3D9_ShaderConstant_Write(&g_GraphicsD3D9ShaderConst, SHADERCONST_PS_FLOAT, 0, 0, ps0, 1, 1);
  return 0;
}

// One calibration drawing: the row pixels left and right of a filled circle's middle row.
static void Device9_CircleTest(uint32_t *left, uint32_t *right) {
  // Draws a filled circle of radius 10 around (16, 16) and reads two pixels of its middle row: x =
  // 5, just outside the left edge at 6, and x = 26, on the right edge. A well-placed circle leaves
  // the first at 0 and lights the second.
  const uint32_t white = MakeColorCode(255, 255, 255);
  Graphics_D3D9_Circle_Draw(16, 16, 10, white, 1, 0, 0);
  // The circle may still wait in the batch; without this flush the reads would see the screen as
  // it was before.
  Graphics_D3D9_FlushPending();
  *left = *right = 0;
  uint32_t colour = 0;
  // The alpha byte is masked off, so the comparison looks at colour alone. A failed read leaves
  // the value at 0.
  if (Graphics_D3D9_PF_ReadPixel(5, 16, &colour) == 0) *left = colour & 0xFFFFFF;
  if (Graphics_D3D9_PF_ReadPixel(26, 16, &colour) == 0) *right = colour & 0xFFFFFF;
  int r = 0, g = 0, b = 0;
  const GRAPHICS_D3D11_FRONT_INFO front = [] {
    GRAPHICS_D3D11_FRONT_INFO info;
    Graphics_D3D11_GetFrontInfo(&info);
    return info;
  }();
  r = front.BackgroundColor[0], g = front.BackgroundColor[1], b = front.BackgroundColor[2];
  // Paints over the circle with the background colour, so that a second test does not read pixels
  // of the first and nothing of it stays on the screen.
  Graphics_D3D9_PF_DrawFilledRect(5, 5, 28, 28, MakeColorCode(r, g, b));
  Graphics_D3D9_FlushPending();
}

// Finds the offsets for the two ends of a filled row on this device by drawing and reading back.
// Each end starts at -0.5, moves to -0.1 if its pixel is wrong, and to 0 if it is still wrong
// after a second drawing. Returns 0 even without a device, with the starting offsets kept.
int Graphics_D3D9_PF_CalibrateCircleOffset(void) {
  GRAPHICS_D3D9_SYSTEM &s = g_GraphicsD3D9;
  Graphics_D3D9_StateCache_ReapplyAll();
  s.lineStartOffset = s.lineEndOffset = -0.5f;
  s.FilterShift = 0;
  if (g_DirectX9API.Device == nullptr) return 0;
  // The test draws in the plain mode whatever the program set before start-up.
  GRAPHICS_DRAW_SETTINGS &settings = g_GraphicsSystem.DrawSettings;
  const int mode = settings.BlendMode, param = settings.BlendParam;
  const COLOR_RGBA8 bright = settings.DrawBright;
  // Blending or a darkened draw colour would change the pixels that are read, so the program's
  // values are set aside and put back at the end.
  settings.BlendMode = 0;
  settings.BlendParam = 255;
  settings.DrawBright = COLOR_RGBA8{255, 255, 255, 0};
  // The batch's draw colour is computed from these settings, so it has to be refreshed after
  // changing them, here and again after the restore.
  Graphics_D3D9_PF_RefreshDrawColor();
  g_GraphicsSystem.SettingsChanged = 1;
  uint32_t left = 0, right = 0;
  Device9_CircleTest(&left, &right);
  if (left != 0 || right == 0) {
    // The two ends are corrected independently: a lit pixel on the left means the row starts too
    // early, a dark one on the right means it stops too soon.
    if (left != 0) s.lineStartOffset = -0.1f;
    if (right == 0) s.lineEndOffset = -0.1f;
    Device9_CircleTest(&left, &right);
    // The last step is not tested again; 0 is where the search ends.
    if (left != 0) s.lineStartOffset = 0.0f;
    if (right == 0) s.lineEndOffset = 0.0f;
  }
  settings.BlendMode = mode;
  settings.BlendParam = param;
  settings.DrawBright = bright;
  Graphics_D3D9_PF_RefreshDrawColor();
  g_GraphicsSystem.SettingsChanged = 1;
  return 0;
}

// Brings a fresh device to the library's starting state: vertex buffers with their constant
// fields, the default state cache sent to the device, an open scene and one first draw. Returns -1
// without a device.
int Graphics_D3D9_InitializeDeviceState(void) {
  if (g_DirectX9API.Device == nullptr) return -1;
  // The 2D buffers carry z 0, rhw 1 and a white specular colour wherever a draw leaves them.
  for (int kind = 0; kind < 3; ++kind) {
    uint8_t *buffer = Graphics_D3D9_Batch_Buffer(0, kind);
    const int stride = Graphics_D3D9_Batch_Stride(kind), capacity = Graphics_D3D9_Batch_Capacity(kind);
    for (int i = 0; i < capacity; ++i) {
      // v[0] and v[1], the position, are left for the draws to write.
      float *v = reinterpret_cast<float *>(buffer + int64_t(stride) * i);
      v[2] = 0.0f;
      v[3] = 1.0f;
      // Word 5 is the specular colour, after x, y, z, rhw and one more 32-bit word. Only kind 2
      // gets it written.
      if (kind == 2) reinterpret_cast<uint32_t *>(v)[5] = 0xFFFFFFFFu;
    }
  }
  GRAPHICS_D3D9_VERTEXBATCH &b = SC.batch;
  for (int kind = 0; kind < 3; ++kind) b.buffers[0][kind] = Graphics_D3D9_Batch_Buffer(0, kind);
  // The first index separates the 2D buffers (0) from the second set (1). In the second set kinds
  // 0 and 1 share one buffer and kind 2 has none.
  b.buffers[1][0] = b.buffers[1][1] = Graphics_D3D9_Batch_Buffer(1, 0);
  b.buffers[1][2] = nullptr;
  // The cache gets its starting values first and sends them to the device next; the scene is
  // opened and the draw prepared on top of that state.
  Graphics_D3D9_StateCache_Initialize();
  Graphics_D3D9_StateCache_ReapplyAll();
  Graphics_D3D9_OpenScene();
  Graphics_D3D9_PrepareDraw(0);
  // The first draw of a device is one point at the origin.
  GRAPHICS_D3D9_VERTEXBATCH &batch = SC.batch;
  // Remembers the vertex kind that Graphics_D3D9_PrepareDraw left, because the point below needs
  // the batch switched to kind 0 for a moment.
  const int kind = batch.kind;
  batch.kind = 0;
  batch.is3D = 0;
  batch.primitive = D3DPT_POINTLIST;
  batch.count = 0;
  batch.writePos = Graphics_D3D9_Batch_Buffer(0, 0);
  VERTEX_NOTEX_2D *point = static_cast<VERTEX_NOTEX_2D *>(Graphics_D3D9_Batch_Reserve(0, D3DPT_POINTLIST, 1));
  if (point != nullptr) *point = VERTEX_NOTEX_2D{0.0f, 0.0f, 0.0f, 1.0f, 0x00000000u};
  // Sends the point while the batch still describes kind 0; restoring the kind first would send it
  // with the wrong vertex layout.
  Graphics_D3D9_FlushVertexBatch(0);
  batch.kind = kind;
  // The kinds have separate buffers, so the write position has to go back to the start of the
  // restored kind's buffer along with the kind.
  batch.writePos = Graphics_D3D9_Batch_Buffer(0, kind);
  return 0;
}

// Sends the remembered state to a device that has lost it or was made anew. Most values come from
// the state cache; the world and view matrices and the draw area come from the front end's
// settings. Returns -1 without a device.
int Graphics_D3D9_RestoreDeviceState(void) {
  if (g_DirectX9API.Device == nullptr) return -1;
  const GRAPHICS_DRAW_SETTINGS &front = g_GraphicsSystem.DrawSettings;
  Wrap_IDirect3DDevice9_SetRenderState(D3DRS_DITHERENABLE, FALSE);
  // Raised for the whole function, as the setters below are mostly given the very values the cache
  // already holds and would otherwise see no change. It is lowered again at the end.
  SC.forceRefresh = 1;
  SC.changed = 1;
  SC.blendTexture = nullptr;
  SC.texture = nullptr;
  // Vertices still waiting in the batch are dropped, not drawn.
  SC.batch.count = 0;
  int32_t custom[7];
  // Handed over as a copy, so the setter does not read its argument from the array it keeps the
  // values in. The texture matrices, the material and the lights are copied for the same reason.
  std::memcpy(custom, SC.customBlend, sizeof(custom));
  Graphics_D3D9_DrawSettings_SetBlendMode(SC.blendMode, custom, SC.transparentColor, SC.textureHasAlpha);
  Graphics_D3D9_DrawSettings_SetIgnoreTextureColor(SC.ignoreTextureColor);
  Graphics_D3D9_DrawSettings_SetKeepDestAlpha(SC.keepDestAlpha);
  Graphics_D3D9_StateCache_SetCullMode(SC.cullMode);
  Graphics_D3D9_StateCache_SetFilterMode(SC.filterMode);
  Graphics_D3D9_StateCache_SetShadeMode(SC.shadeMode);
  // An anisotropy of 0 or less, meaning none was set, is sent as 1. The -1 stands in place of a
  // single sampler's number.
  Graphics_D3D9_StateCache_SetMaxAnisotropy(SC.maxAnisotropyAll > 0 ? SC.maxAnisotropyAll : 1, -1);
  for (int sampler = 0; sampler < 8; ++sampler) {
    Graphics_D3D9_StateCache_SetAddressUVW(SC.addressU[sampler], SC.addressV[sampler], SC.addressW[sampler], sampler);
  }
  for (int stage = 0; stage < 8; ++stage) {
    MAT4F m;
    std::memcpy(&m, &SC.texTransform[stage], sizeof(m));
    Graphics_D3D9_StateCache_SetTextureTransform(SC.texTransformEnable[stage], &m, stage);
  }
  Graphics_D3D9_StateCache_SetFogEnable(SC.fogEnable);
  Graphics_D3D9_StateCache_SetFogMode(SC.fogMode);
  Graphics_D3D9_StateCache_SetFogColor(SC.fogColor);
  Graphics_D3D9_StateCache_SetFogRange(SC.fogStart, SC.fogEnd);
  Graphics_D3D9_StateCache_SetFogDensity(SC.fogDensity);
  Wrap_IDirect3DDevice9_SetRenderState(D3DRS_ZENABLE, SC.zEnable == 1 ? D3DZB_TRUE : D3DZB_FALSE);
  Wrap_IDirect3DDevice9_SetRenderState(D3DRS_ZWRITEENABLE, SC.zWriteEnable ? TRUE : FALSE);
  Wrap_IDirect3DDevice9_SetRenderState(D3DRS_ZFUNC, DWORD(SC.zFunc));
  Wrap_IDirect3DDevice9_SetRenderState(D3DRS_DEPTHBIAS, SC.depthBias);
  Wrap_IDirect3DDevice9_SetRenderState(D3DRS_FILLMODE, DWORD(SC.fillMode));
  Graphics_D3D9_StateCache_SetWorldMatrix(&front.World.f);
  Graphics_D3D9_StateCache_SetViewMatrix(&front.View.f);
  Graphics_D3D9_PF_ApplyProjectionTransform();
  const D3DMATERIAL9 material = SC.material;
  uint32_t extra[4];
  std::memcpy(extra, SC.materialExtra, sizeof(extra));
  Graphics_D3D9_StateCache_SetMaterial(&material, extra);
  Wrap_IDirect3DDevice9_SetRenderState(D3DRS_SPECULARENABLE, SC.specularEnable ? TRUE : FALSE);
  Graphics_D3D9_StateCache_SetDiffuseSource(SC.diffuseFromVertex);
  Graphics_D3D9_StateCache_SetSpecularSource(SC.specularFromVertex);
  // Turns a 0 to 1 part into a byte, clamped at both ends and rounded down: 0.5 gives 127, and 1.2
  // gives 255. The cache keeps the ambient colour as red, green, blue, alpha, while the packed
  // value has alpha in the top byte.
  auto toByte = [](float v) { return uint32_t(v <= 0.0f ? 0 : v >= 1.0f ? 255 : int(v * 255.0f)); };
  Graphics_D3D9_StateCache_SetAmbient(toByte(SC.ambientF[3]) << 24 | toByte(SC.ambientF[0]) << 16 | toByte(SC.ambientF[1]) << 8 |
                                      toByte(SC.ambientF[2]));
  Graphics_D3D9_Shader_RefreshVariantIndex();
  Wrap_IDirect3DDevice9_SetRenderState(D3DRS_LIGHTING, SC.lighting ? TRUE : FALSE);
  for (int slot = 0; slot < D3D9_LIGHT_SLOTS; ++slot) {
    // Direct3D light types start at 1, so type 0 marks a slot that was never given a light.
    if (SC.lights[slot].Type == 0) continue;
    const D3DLIGHT9 light = SC.lights[slot];
    Graphics_D3D9_StateCache_SetLight(slot, &light);
    // The light's values go first, then its switch.
    Graphics_D3D9_StateCache_SetLightEnable(slot, SC.lightEnable[slot]);
  }
  const RECT_I32 &area = front.DrawArea;
  // An empty or inverted draw area leaves the device's viewport and scissor rectangle as they are.
  if (area.right > area.left && area.bottom > area.top) {
    Graphics_D3D9_StateCache_SetViewportRect(area.left, area.top, area.right, area.bottom);
    const RECT scissor = {area.left, area.top, area.right, area.bottom};
    Graphics_D3D9_CloseScene();
    Graphics_D3D9_StateCache_SetScissorRect(&scissor);
  }
  for (int stage = 0; stage < g_GraphicsD3D9.MaxTextureStages && stage < D3D9_STAGE_COUNT; ++stage) {
    Wrap_IDirect3DDevice9_SetTextureStageState(DWORD(stage), D3DTSS_TEXCOORDINDEX, DWORD(stage));
    // The stage state above was set on the device directly, past the cache, so the cache's note of
    // it is updated by hand to stay in step.
    SC.blend.stages[stage].texCoordIndex = stage;
  }
  Graphics_D3D9_StateCache_BuildBlendState(nullptr, 0, 1, 0);
  Graphics_D3D9_StateCache_BuildBlendState(nullptr, 0, 1, 1);
  Graphics_D3D9_StateCache_ReapplyAll();
  SC.forceRefresh = 0;
  return 0;
}

// Frees the device objects behind every handle but keeps the handles and their records, so that
// Graphics_D3D9_RecreateAllDeviceObjects can make the objects again. Has to run while the device
// still exists.
int Graphics_D3D9_ReleaseAllDeviceObjects(void) {
  MV1ReleaseAllVertexBuffers();
  Device9_ForEachRecord<GRAPH_HANDLE_DATA>(HANDLE_TYPE_GRAPH, [](int handle, GRAPH_HANDLE_DATA *) {
    // A load still running could create a texture after this walk has passed its record, so it is
    // allowed to finish first.
    Handle_WaitASyncLoad(handle);
    // The wait may have ended a failed load together with its handle.
    GRAPH_HANDLE_DATA *graph = Graphics_Graph_GetData(handle, 1);
    // A MovieHandle of -1 means the graph shows no movie. A movie's own surface is released before
    // the texture it feeds.
    if (graph != nullptr && graph->Orig != nullptr && graph->Orig->MovieHandle != -1) {
      Movie_ReleaseSurface(graph->Orig->MovieHandle);
    }
    if (graph != nullptr && graph->Orig != nullptr) Graphics_D3D9_OrigTexture_Release(graph->Orig);
  });
  Device9_ForEachRecord<SHADER_HANDLE_DATA>(HANDLE_TYPE_SHADER, [](int handle, SHADER_HANDLE_DATA *) {
    Handle_WaitASyncLoad(handle);
    SHADER_HANDLE_DATA *shader = Graphics_Shader_GetData(handle, 1);
    if (shader != nullptr && shader->PF != nullptr && shader->PF->Object != nullptr) {
      static_cast<IUnknown *>(shader->PF->Object)->Release();
      // Cleared after the release so that nothing uses or releases the shader object a second
      // time; the rest of the record stays for re-creation.
      shader->PF->Object = nullptr;
    }
  });
  Device9_ForEachRecord<SHADOWMAP_HANDLE_DATA>(HANDLE_TYPE_SHADOWMAP, [](int, SHADOWMAP_HANDLE_DATA *map) {
    Graphics_D3D9_PF_ShadowMap_Release(map);
  });
  // Vertex and index buffer handles share one record type, so the same release serves both.
  for (int type : {int(HANDLE_TYPE_VERTEX_BUFFER), int(HANDLE_TYPE_INDEX_BUFFER)}) {
    Device9_ForEachRecord<VERTEX_BUFFER_HANDLE_DATA>(type, [](int, VERTEX_BUFFER_HANDLE_DATA *buffer) {
      Graphics_D3D9_PF_Buffer_Release(buffer);
    });
  }
  Graphics_D3D9_SysMemCaches_ReleaseObjects();
  // The textures the cache pointed to are gone. The pointers are dropped and the flags raised, so
  // the next draw works out its texture and blend state afresh.
  SC.texture = nullptr;
  SC.blendTexture = nullptr;
  SC.blendChanged = SC.textureChanged = SC.changed = 1;
  return 0;
}

// The counterpart of Graphics_D3D9_ReleaseAllDeviceObjects, run once a new device exists. It walks
// the same handle types and ends with the model buffers, which were the first to be released. The
// calls pass 0 for the asynchronous flag where they take one.
int Graphics_D3D9_RecreateAllDeviceObjects(void) {
  Graphics_D3D9_SysMemCaches_RecreateObjects();
  Device9_ForEachRecord<GRAPH_HANDLE_DATA>(HANDLE_TYPE_GRAPH, [](int, GRAPH_HANDLE_DATA *graph) {
    // A graph without an Orig record has no texture of its own to make. No pixels are passed here;
    // the call makes the texture, not its picture.
    if (graph->Orig != nullptr) Graphics_Hardware_OrigTexture_Create(graph->Orig, 0);
  });
  Device9_ForEachRecord<SHADOWMAP_HANDLE_DATA>(HANDLE_TYPE_SHADOWMAP, [](int, SHADOWMAP_HANDLE_DATA *map) {
    Graphics_D3D9_PF_ShadowMap_Create(map, 0);
  });
  // User shaders and buffers come back from the copies their records keep.
  Device9_ForEachRecord<SHADER_HANDLE_DATA>(HANDLE_TYPE_SHADER, [](int, SHADER_HANDLE_DATA *shader) {
    Graphics_D3D9_Shader_Recreate(shader);
  });
  Device9_ForEachRecord<VERTEX_BUFFER_HANDLE_DATA>(
      HANDLE_TYPE_VERTEX_BUFFER, [](int handle, VERTEX_BUFFER_HANDLE_DATA *) { Graphics_D3D9_HandleBuffer_Create(handle, 0); });
  Device9_ForEachRecord<VERTEX_BUFFER_HANDLE_DATA>(
      HANDLE_TYPE_INDEX_BUFFER, [](int handle, VERTEX_BUFFER_HANDLE_DATA *) { Graphics_D3D9_HandleBuffer_Create(handle, 1); });
  MV1CreateAllVertexBuffers(0);
  return 0;
}

// Releases the device and everything the back end itself holds on it, but not the objects behind
// handles; those are for the callers to release first. Declarations, shaders and surfaces go
// before the device, the device before the Direct3D object.
int Graphics_D3D9_ShutDown(void) {
  GRAPHICS_D3D9_SYSTEM &s = g_GraphicsD3D9;
  WinAPI_Setup();
  Graphics_D3D9_VertexDecl_ReleaseAll();
  Graphics_D3D9_Shader_Release();
  Wrap_ReleaseD3D9(s.ZBuffer);
  Wrap_ReleaseD3D9(s.SubBackBufferSurface);
  Wrap_ReleaseD3D9(s.SubBackBufferTexture);
  Wrap_ReleaseD3D9(s.BackBuffer);
  Wrap_ReleaseD3D9(s.VMaxRGBVolume);
  Device9_ForgetBindings();
  Wrap_IDirect3DDevice9_Release();
  SC.batch.inScene = 0;
  Wrap_IDirect3D9_Release();
  Wrap_IDirectDraw7_Release();
  // Freed after the interfaces, because their code lives in this DLL.
  Wrap_D3D9Dll_Free();
  g_GraphicsSystem.HardwareActive = 0;
  return 0;
}

// The Terminate entry: the full end of the back end. Compared with
// Graphics_D3D9_PF_ReleaseDeviceObjects it also forgets the shader packs, the lights and the fact
// that a caller holds the device.
int Graphics_D3D9_PF_ShutDown(void) {
  Graphics_D3D9_PF_UnlockDrawScreen();
  Graphics_D3D9_PF_ReleaseSysMemCaches();
  MV1ReleaseAllVertexBuffers();
  Graphics_D3D9_ShutDown();
  Graphics_D3D9_ShaderPack_ReleaseBase();
  Graphics_D3D9_ShaderPack_ReleaseLazy();
  // The front end's lights start again empty with the next start; the cached ones must not come back
  // with the next device (the shaders read the cache's light types).
  std::memset(SC.lights, 0, sizeof(SC.lights));
  std::memset(SC.lightEnable, 0, sizeof(SC.lightEnable));
  SC.maxLightIndex = 0;
  // No caller holds the next start's device until it asks for it.
  g_DirectX9API.DeviceHandedOut = 0;
  return 0;
}

int Graphics_D3D9_PF_ReleaseDeviceObjects(void) {
  // The mask's bytes stay; its device objects are made again with the device.
  Mask_ReleaseSurface();
  // Handles first, then the device: the objects have to be released while the device they came
  // from is still there. The lights and DeviceHandedOut are kept, since the same program goes on
  // with the next device.
  Graphics_D3D9_ReleaseAllDeviceObjects();
  return Graphics_D3D9_ShutDown();
}

// Rebuilds the device when the window becomes active again and the device was lost, or when
// ForceLostOnActivate asks for it. Returns 0 in every case, also without a device.
int Graphics_D3D9_PF_OnActivate(void) {
  if (g_DirectX9API.Device == nullptr) return 0;
  Graphics_D3D9_CloseScene();
  const bool lost = g_GraphicsD3D9.ForceLostOnActivate || Wrap_IDirect3DDevice9_IsLost();
  // The request counts once: it is cleared whether or not the device was lost as well.
  g_GraphicsD3D9.ForceLostOnActivate = 0;
  if (lost) RebuildGraphicsDevice();
  return 0;
}

int Graphics_D3D9_PF_SetDialogBoxMode(int mode) {
  if (g_DirectX9API.Device == nullptr) return 0;
  Graphics_D3D9_CloseScene();
  Wrap_IDirect3DDevice9_SetDialogBoxMode(mode ? TRUE : FALSE);
  return 0;
}

// Has to be called before the library is initialised and returns -1 afterwards. Besides choosing
// between the Ex and the plain interface it selects this back end, by switching Direct3D 11 off.
int Graphics_D3D9_PF_ChooseDirect3D9Ex(int flag) {
  if (g_SystemState.Initialized != 0) return -1;
  SetUseLegacyDirectDrawFlag(1);
  SetUseDirect3D11Flag(0);
  // Stored the other way round: flag 0 sets DisableEx to 1, any other value sets it to 0.
  g_GraphicsD3D9.DisableEx = flag == 0 ? 1 : 0;
  return 0;
}

int Graphics_D3D9_GetUseDirect3D9Ex(void) { return g_GraphicsD3D9.DisableEx == 0 ? 1 : 0; }

// Returns 0 without a device. The presence of DeviceEx tells what was really created, which can
// differ from what was asked for.
int Graphics_D3D9_GetDirect3DVersion(void) {
  if (g_DirectX9API.Device == nullptr) return 0;
  return g_DirectX9API.DeviceEx != nullptr ? DIRECT3D_VERSION_9EX : DIRECT3D_VERSION_9;
}

// ---- Entry points of the dispatch layer ----------------------------------------------------------

// Callers draw through the forwarding object, so that lit draws can still join while no caller calls.
static void *Device9_Hand(void) {
  DIRECTX9_API_OBJECTS &api = g_DirectX9API;
  // Once set, the flag stays set for later calls; asking while there is no device does not set it.
  api.DeviceHandedOut = api.Device != nullptr ? 1 : api.DeviceHandedOut;
  return api.HandedDevice != nullptr ? api.HandedDevice : api.Device;
}

// The front end's flush: once the device was handed out, a caller may draw on it next, past the
// forwarding object too, so a depth clear left pending goes as well.
static int Device9_FlushVertexBatch(int async) {
  const int result = Graphics_D3D9_FlushVertexBatch(async);
  // Left out for an asynchronous call, which does not touch the pending clear.
  if (async == 0 && g_DirectX9API.DeviceHandedOut) Graphics_D3D9_StateCache_SendDepthClear();
  return result;
}

// Adapts the front end's light record to the cache's setter; a null light gives -1.
static int Device9_SetLight(int slot, const LIGHT_DATA *light) {
  if (light == nullptr) return -1;
  D3DLIGHT9 d;
  // Copies the bytes as they are, so LIGHT_DATA's Param has to match D3DLIGHT9 in field order and
  // be at least as large.
  std::memcpy(&d, &light->Param, sizeof(d));
  return Graphics_D3D9_StateCache_SetLight(slot, &d);
}

// Fills the table through which the front end reaches this back end. Entries not named here stay
// null. The lambdas capture nothing, so they convert to plain function pointers; they adapt
// signatures, mostly by dropping arguments this back end takes from shared records instead.
static constexpr GRAPHICS_HARDWARE_FUNCTIONS Graphics_D3D9_BuildFunctions() {
  GRAPHICS_HARDWARE_FUNCTIONS f = {};
  // Tells the front end how much room this back end's part of each texture tile record needs.
  f.OrigTileDataBytes = int32_t(sizeof(ORIG_TEXTURE_TILE_D3D9));
  f.Initialize = Graphics_D3D9_PF_StartUp;
  f.InitializeLate = Graphics_D3D9_PF_CalibrateCircleOffset;
  f.Terminate = Graphics_D3D9_PF_ShutDown;
  f.RestoreOrChangeMode = Graphics_D3D9_PF_RecreateDevice;
  f.SetDeviceLostCallback = [](GRAPHICS_DEVICE_CALLBACK callback, void *data) {
    g_GraphicsD3D9.OnDeviceLost = callback;
    g_GraphicsD3D9.OnDeviceLostData = data;
    return 0;
  };
  f.SetDeviceRestoreCallback = [](GRAPHICS_DEVICE_CALLBACK callback, void *data) {
    g_GraphicsD3D9.OnDeviceRestored = callback;
    g_GraphicsD3D9.OnDeviceRestoredData = data;
    return 0;
  };
  f.SetDialogBoxMode = Graphics_D3D9_PF_SetDialogBoxMode;
  f.SetDrawTargetPost = Graphics_D3D9_PF_AfterDrawTargetSwitch;
  f.GetDevice = Device9_Hand;
  f.GetDirect3DVersion = Graphics_D3D9_GetDirect3DVersion;
  f.Filter = &FilterD3D9Functions;
  f.SetUseDirect3D9Ex = Graphics_D3D9_PF_ChooseDirect3D9Ex;
  f.DirectDraw7_Create = Wrap_IDirectDraw7_Create;
  f.DirectDraw7_Release = Wrap_IDirectDraw7_Release;
  f.DirectDraw7_SetupVSyncTimer = []() {
    Wrap_IDirectDraw7_SetupVSyncTimer();
    return 0;
  };
  f.DirectDraw7_WaitVSync = []() {
    Wrap_IDirectDraw7_WaitVSync();
    return 0;
  };
  f.DirectDraw7_Get = []() -> void * { return g_DirectX9API.DirectDraw; };
  f.IsDeviceValid = []() { return g_DirectX9API.Device != nullptr ? 1 : 0; };
  // Both arguments are ignored: the state is always set up in full.
  f.ResetDeviceState = [](int, int) { return Graphics_D3D9_InitializeDeviceState(); };
  f.ReleaseDeviceObjects = Graphics_D3D9_PF_ReleaseDeviceObjects;
  f.RefreshDeviceState = Graphics_D3D9_PF_RefreshDeviceState;
  // Called to let the system-memory surfaces and textures that have gone unused be released, so
  // the caches do not keep their largest size.
  f.FrameProcess = []() {
    Graphics_D3D9_SysMemSurface_ReleaseIdle();
    Graphics_D3D9_SysMemTexture_ReleaseIdle();
    return 0;
  };
  f.OnActivate = Graphics_D3D9_PF_OnActivate;
  // Asks the Direct3D object about the adapter rather than using the stored capabilities. Returns
  // 0 without a device or with shaders switched off.
  f.GetShaderModelLevel = []() {
    if (g_DirectX9API.Device == nullptr || !Graphics_D3D9_UseShader()) return 0;
    D3DCAPS9 caps = {};
    Wrap_IDirect3D9_GetDeviceCaps(Graphics_D3D9_Adapter(), D3DDEVTYPE_HAL, &caps);
    const DWORD vs = caps.VertexShaderVersion & 0xFFFF, ps = caps.PixelShaderVersion & 0xFFFF;
    if (vs < 0x200 && ps < 0x200) return 0;
    // At least one of the two versions is 2.0 or higher here. 300 needs both at 3.0: vertex 3.0
    // with pixel 2.0 gives 200.
    return vs < 0x300 || ps < 0x300 ? 200 : 300;
  };
  // Textures and image transfer.
  f.GetImageTransferConversion = Graphics_D3D9_PF_CheckTransferDecompress;
  f.BltImageToGraph = Graphics_D3D9_PF_BltBmpOrBaseImageToGraph3;
  f.OrigTexture_Create = Graphics_D3D9_OrigTexture_Create;
  f.OrigTexture_Release = Graphics_D3D9_OrigTexture_Release;
  f.ReleaseGraphCaches = Graphics_D3D9_PF_ReleaseSysMemCaches;
  f.CheckGraphRelease = Graphics_D3D9_PF_CheckGraphRelease;
  f.UpdateGraphMovie = Graphics_D3D9_PF_UpdateGraphMovie;
  // Draw targets and screen access.
  f.ClearDrawScreen = Graphics_D3D9_PF_ClearDrawScreen;
  f.FillGraph = [](GRAPH_HANDLE_DATA *graph, int red, int green, int blue, int alpha) {
    return Graphics_D3D9_PF_ClearGraphToColor(graph, red, green, blue, alpha, 0);
  };
  f.CopyScreenRectToGraph = Graphics_D3D9_PF_CopyScreenRectToGraph;
  f.GetPixel = Graphics_D3D9_PF_ReadPixel;
  f.LockDrawScreen = Graphics_D3D9_PF_LockDrawScreen;
  f.UnlockDrawScreen = Graphics_D3D9_PF_UnlockDrawScreen;
  // The arguments are dropped; the copy works from the back end's own screen state.
  f.ScreenCopy = [](int, int) { return Graphics_D3D9_PF_CopyScreenToWindow(); };
  f.ScreenFlip = Graphics_D3D9_PF_PresentFrame;
  f.FlushVertexBatch = Device9_FlushVertexBatch;
  f.SetDrawTarget = [](int, int prevSurface, int, GRAPH_HANDLE_DATA *graph, GRAPH_HANDLE_DATA *prevGraph,
                       SHADOWMAP_HANDLE_DATA *shadowMap, SHADOWMAP_HANDLE_DATA *) {
    return Graphics_D3D9_PF_SwitchDrawTarget(prevSurface, graph, prevGraph, shadowMap);
  };
  f.SetRenderTargetSlot = [](int slot, int graph, int surface, int) {
    return Graphics_D3D9_PF_SetRenderTargetSlot(slot, graph, surface);
  };
  f.RefreshTargetAlphaFlag = Graphics_D3D9_PF_RefreshTargetAlphaFlag;
  f.ApplyDepthBuffer = [](int, int, int, int) { return Graphics_D3D9_PF_SetupDepthBuffer(); };
  // Drawing. The front end's quadrangle corners and vertex positions are pixel edges.
  f.DrawGraphAt = Graphics_D3D9_PF_DrawGraphAt;
  f.DrawGraphScaled = Graphics_D3D9_PF_DrawGraphScaled;
  f.DrawGraphRotated = Graphics_D3D9_PF_DrawGraphRotated;
  f.DrawGraphCorners = [](float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4,
                          GRAPH_HANDLE_DATA *graph, GRAPH_HANDLE_DATA *blend, int transFlag, int flag) {
    // With a blend graph the corners are passed on unchanged; without one they are shifted below.
    if (blend != nullptr) {
      return Graphics_D3D9_PF_DrawGraphQuadF(x1, y1, x2, y2, x3, y3, x4, y4, graph, blend, transFlag, flag);
    }
    // Moves pixel edges to Direct3D 9 coordinates, where pixel centres lie on whole numbers: an
    // edge at 0 becomes -0.5, so the quadrangle covers pixel 0 completely.
    return Graphics_D3D9_PF_DrawGraphQuadF(x1 - 0.5f, y1 - 0.5f, x2 - 0.5f, y2 - 0.5f, x3 - 0.5f, y3 - 0.5f, x4 - 0.5f,
                                           y4 - 0.5f, graph, nullptr, transFlag, flag);
  };
  f.DrawGraphQuadList = Graphics_D3D9_PF_DrawGraphQuadList;
  f.DrawVertices2D = [](const SCREEN_VERTEX_2D *vertices, int count, int primitiveType, GRAPH_HANDLE_DATA *graph,
                        int transFlag, int, int, int, int tile) {
    return Graphics_D3D9_PF_DrawVertices2D(vertices, count, primitiveType, graph, transFlag, 0, tile);
  };
  f.DrawGraphBillboard = [](VEC3F position, float centerX, float centerY, float size, float angle, GRAPH_HANDLE_DATA *graph,
                            GRAPH_HANDLE_DATA *blend, int transFlag, int turnX, int turnY, int) {
    return Graphics_D3D9_PF_DrawGraphBillboard(position, centerX, centerY, size, angle, graph, blend, transFlag, turnX, turnY,
                                               1, nullptr);
  };
  f.DrawLitIndexed3D = Graphics_D3D9_PF_DrawIndexedLit3D;
  f.Draw3DLine = [](VEC3F from, VEC3F to, uint32_t color, int) {
    return Graphics_D3D9_PF_Draw3DLine(from, to, color, 1, nullptr);
  };
  f.Draw2DLine = Graphics_D3D9_PF_Draw2DLine;
  f.Draw2DRectOutline = Graphics_D3D9_PF_DrawRectOutline;
  f.Draw2DRectFilled = Graphics_D3D9_PF_DrawFilledRect;
  f.DrawCircle = Graphics_D3D9_Circle_Draw;
  f.DrawCircleThick = Graphics_D3D9_Circle_DrawThick;
  f.Draw2DQuadrangle = Graphics_D3D9_PF_Draw2DQuad;
  // Draw state: the three colour operations all recompute the batch's draw colour.
  f.SetBlendMode = [](int, int) { return Graphics_D3D9_PF_RefreshDrawColor(); };
  f.RefreshDrawColor = [](uint32_t) { return Graphics_D3D9_PF_RefreshDrawColor(); };
  f.SetDrawBright = [](int, int, int) { return Graphics_D3D9_PF_RefreshDrawColor(); };
  f.SetAddedColor = [](int, int, int) { return Graphics_D3D9_PF_ApplyAdditiveColor(); };
  f.SetDrawMode = Graphics_D3D9_StateCache_SetFilterMode;
  // The -1 takes the place of a sampler number, as in Graphics_D3D9_RestoreDeviceState.
  f.SetMaxAnisotropy = [](int count) { return Graphics_D3D9_StateCache_SetMaxAnisotropy(count, -1); };
  f.SetDrawArea = [](int, int, int, int) { return Graphics_D3D9_PF_ApplyDrawArea(); };
  f.SetBlendGraph = Graphics_D3D9_PF_SetBlendGraph;
  // The fog setters are wrapped to supply the 0 that the table's signature wants back.
  f.SetFogEnable = [](int on) {
    Graphics_D3D9_StateCache_SetFogEnable(on);
    return 0;
  };
  f.SetFogMode = [](int mode) {
    Graphics_D3D9_StateCache_SetFogMode(mode);
    return 0;
  };
  f.SetFogColor = [](uint32_t colour) {
    Graphics_D3D9_StateCache_SetFogColor(colour);
    return 0;
  };
  f.SetFogStartEnd = [](float start, float end) { return Graphics_D3D9_StateCache_SetFogRange(start, end); };
  f.ApplyFogToDevice = []() {
    const int on = g_GraphicsSystem.DrawSettings.FogEnable;
    // Compares the front end's switch with the cached one and does nothing when they agree or when
    // there is no device.
    if (g_DirectX9API.Device != nullptr && on != SC.fogEnable) Graphics_D3D9_StateCache_SetFogEnable(on);
    return 0;
  };
  f.SetTextureAddress = [](int modeU, int modeV, int stage) {
    Graphics_D3D9_StateCache_SetAddressU(modeU, stage);
    Graphics_D3D9_StateCache_SetAddressV(modeV, stage);
    return 0;
  };
  f.SetTexCoordTransform = Graphics_D3D9_StateCache_SetTextureTransform;
  f.SetWorldMatrix = Graphics_D3D9_StateCache_SetWorldMatrix;
  f.SetViewMatrix = Graphics_D3D9_StateCache_SetViewMatrix;
  // The world and view matrices each have two entries in the table, and both lead to the same
  // cache function.
  f.SetTransformWorld = Graphics_D3D9_StateCache_SetWorldMatrix;
  f.SetTransformView = Graphics_D3D9_StateCache_SetViewMatrix;
  // The matrix passed in is not used; the projection is applied from the front end's record.
  f.SetProjectionMatrix = [](const MAT4F *) { return Graphics_D3D9_PF_ApplyProjectionTransform(); };
  f.SetLighting = Graphics_D3D9_StateCache_SetLighting;
  f.SetLightEnable = Graphics_D3D9_StateCache_SetLightEnable;
  f.SetLight = Device9_SetLight;
  // A Direct3D 9 back end keeps no constant buffers.
  f.ConstantBuffer_Release = [](SHADER_CONSTANT_BUFFER_HANDLE_DATA *) { return -1; };
  f.Shader_Create = Graphics_D3D9_Shader_CreateUser;
  f.Shader_Release = Graphics_D3D9_PF_Shader_Release;
  f.ShaderPack_LoadModel = Graphics_D3D9_PF_ShaderPack_LoadModel;
  f.VertexBuffer_SetData = Graphics_D3D9_PF_VertexBuffer_SetData;
  f.IndexBuffer_SetData = Graphics_D3D9_PF_IndexBuffer_SetData;
  f.VertexBuffer_Release = Graphics_D3D9_PF_Buffer_Release;
  f.ShadowMap_Create = Graphics_D3D9_PF_ShadowMap_Create;
  f.ShadowMap_Release = Graphics_D3D9_PF_ShadowMap_Release;
  f.ShadowMap_SetDrawState = Graphics_D3D9_PF_ShadowMap_SetDrawState;
  // The front end's names: its "params" are the light matrices, its "slots" the per-slot values.
  f.ShadowMap_RefreshParams = Graphics_D3D9_PF_ShadowMap_UploadMatrices;
  f.ShadowMap_RefreshSlots = Graphics_D3D9_PF_ShadowMap_UploadParams;
  f.ShadowMap_SetUse = Graphics_D3D9_PF_ShadowMap_SetUse;
  // Mask screen.
  f.Mask_ReleaseOld = Graphics_D3D9_PF_Mask_ReleaseOld;
  f.Mask_Create = Graphics_D3D9_PF_Mask_Create;
  f.Mask_CopyOld = Graphics_D3D9_PF_Mask_CopyOld;
  f.Mask_DrawBegin = Graphics_D3D9_PF_Mask_DrawBegin;
  f.Mask_DrawAfter = Graphics_D3D9_PF_Mask_DrawAfter;
  f.Mask_Release = Graphics_D3D9_PF_Mask_Release;
  f.Mask_SetUse = Graphics_D3D9_PF_Mask_SetUse;
  f.Mask_UpdateImage = Graphics_D3D9_PF_Mask_UpdateImage;
  return f;
}

// constinit has the table built at compile time, so it is complete before any start-up code of
// another source could use it, and a part that needs run-time work would not compile.
constinit const GRAPHICS_HARDWARE_FUNCTIONS GraphicsD3D9Functions = Graphics_D3D9_BuildFunctions();
