// Direct3D 11 back end: start-up and shut-down, adapter choice, device creation, device
// capabilities, the probing of which DXGI format stands behind each of the library's texture, depth
// and render-target formats, the main depth buffer, and device re-creation or a new screen mode.
// Every decision is logged in the texts the rest of the library and its users know.
// Calls: the wrapper layer, the state cache, shaders, constant buffers and screen parts of the back
// end; QnLog. State: g_GraphicsD3D11 (GRAPHICS_D3D11_SYSTEM) and the host record, main thread only.

#include "QnGraphicsD3D11.h"

#include "QnChar.h"
#include "QnCharFormat.h"

#include "QnGraphics.h"
#include "QnGraphicsDispatch.h"
#include "QnGraphicsGraph.h"
#include "QnGraphicsHandedDevice.h"
#include "QnGraphicsLight.h"
#include "QnGraphicsLoad.h"
#include "QnGraphicsScreen.h"
#include "QnGraphicsShader.h"
#include "QnGraphicsShadowMap.h"
#include "QnModelD3D11.h"
#include "QnGraphicsWin.h"
#include "QnHandle.h"
#include "QnInput.h"
#include "QnMovie.h"
#include "QnSystemWin.h"

#include "QnLog.h"
#include "QnMask.h"
#include "QnWinAPI.h"
#include "QnWindow.h"

#include <cstring>
#include <initializer_list>

// ---- Constants -----------------------------------------------------------------------------------

static constexpr int D3D11_SDK_VERSION_NUMBER = 7;

// The table rows with D3D11_PROBE_NONE carry no candidates, so they go straight to their fallback
// without asking the device. D3D11_PROBE_DEPTH does not occur in the table; the depth part of
// Graphics_D3D11_ProbeFormats passes it directly.
enum D3D11_PROBE_TEST : int { D3D11_PROBE_NONE = 0, D3D11_PROBE_TEXTURE, D3D11_PROBE_TARGET, D3D11_PROBE_DEPTH };

// How a format row ends when no candidate passes.
enum D3D11_PROBE_FALLBACK : int {
  // Zero is also DXGI_FORMAT_UNKNOWN, the value a row's choice starts with, so the probing loop
  // needs no branch for this case.
  D3D11_FALLBACK_ZERO = 0,    // store 0 and log the failure text
  D3D11_FALLBACK_FORMAT,      // store the given format without a test
  // FallbackValue is then an index into TextureFormat, and that slot must have been filled by an
  // earlier row. Row 12 falls back to 10, for example, so it has to stand after row 10.
  D3D11_FALLBACK_INDEX,       // store the format already chosen for another index
};

// Logging style of a row's success text.
enum D3D11_PROBE_LOG : int {
  D3D11_LOG_NONE = 0,
  D3D11_LOG_NAME,        // "... %s ..." with the chosen format's name
  D3D11_LOG_AVAILABLE,   // "...は%s" with " <name> です" or "使えません"
  D3D11_LOG_FIXED,       // the text as it is
};

// One row decides one slot of TextureFormat. The probing takes the first candidate that passes
// Test, else applies Fallback, and then logs the outcome in the style given by Log. The small
// integer fields hold values of the enums above.
struct D3D11_FORMAT_PROBE {
  // Slot of TextureFormat to fill. Slots 0 to 5, 49 and 50 have no row because
  // Graphics_D3D11_ProbeFormats sets them itself; 19 to 23 have none either and stay
  // DXGI_FORMAT_UNKNOWN.
  int8_t Index;
  int8_t Test;
  int8_t Fallback;
  int8_t Log;
  // Read according to Fallback: a DXGI_FORMAT number for D3D11_FALLBACK_FORMAT, a TextureFormat
  // index for D3D11_FALLBACK_INDEX, and unused for D3D11_FALLBACK_ZERO.
  int32_t FallbackValue;
  // In order of preference. Entries left out are zero, that is DXGI_FORMAT_UNKNOWN, which ends the
  // search early; a row with four candidates ends with the array.
  DXGI_FORMAT Candidates[4];
  // Used as a format string. Rows logged by name or by availability need exactly one %s in it,
  // while a D3D11_LOG_FIXED text is printed with no arguments and so must hold no percent sign.
  const char16_t *Success;
  // Looked at under D3D11_LOG_NAME when the slot ended up as DXGI_FORMAT_UNKNOWN. Rows whose
  // fallback yields a real format leave it null.
  const char16_t *Failure;
};

// Lets a row write F(R8_UNORM) for DXGI_FORMAT_R8_UNORM. It is undefined again after the name
// table so that the short name does not reach the code below.
#define F(name) DXGI_FORMAT_##name
// Rows are worked through from top to bottom, and the index fallbacks depend on that: 7 reads slot
// 6, 12 reads slot 10, and 13 to 18 read slot 9. On a device without BC1, slot 12 therefore gets
// whatever row 10 settled on, B5G5R5A1 or R8G8B8A8. Put a new row after the one it falls back to.
static const D3D11_FORMAT_PROBE GraphicsD3D11FormatProbes[] = {
    {6, D3D11_PROBE_TEXTURE, D3D11_FALLBACK_FORMAT, D3D11_LOG_NAME, F(R8G8B8A8_UNORM), {F(B5G6R5_UNORM), F(B5G5R5A1_UNORM)},
     u"16bit カラーフォーマットは %s です", nullptr},
    {7, D3D11_PROBE_TEXTURE, D3D11_FALLBACK_INDEX, D3D11_LOG_NAME, 6, {F(B8G8R8X8_UNORM)}, u"32bit カラーフォーマットは %s です", nullptr},
    {8, D3D11_PROBE_TEXTURE, D3D11_FALLBACK_FORMAT, D3D11_LOG_NAME, F(R8G8B8A8_UNORM), {F(B4G4R4A4_UNORM)},
     u"アルファ付き 16bit カラーフォーマットは %s です", nullptr},
    {9, D3D11_PROBE_NONE, D3D11_FALLBACK_FORMAT, D3D11_LOG_NAME, F(R8G8B8A8_UNORM), {}, u"アルファ付き 32bit カラーフォーマットは %s です", nullptr},
    {10, D3D11_PROBE_TEXTURE, D3D11_FALLBACK_FORMAT, D3D11_LOG_NAME, F(R8G8B8A8_UNORM), {F(B5G5R5A1_UNORM)},
     u"アルファテスト用 16bit カラーフォーマットは %s です", nullptr},
    {11, D3D11_PROBE_NONE, D3D11_FALLBACK_FORMAT, D3D11_LOG_NAME, F(R8G8B8A8_UNORM), {}, u"アルファテスト用 32bit カラーフォーマットは %s です", nullptr},
    {12, D3D11_PROBE_TEXTURE, D3D11_FALLBACK_INDEX, D3D11_LOG_AVAILABLE, 10, {F(BC1_UNORM)}, u"ＤＸＴ１テクスチャフォーマットは%s", nullptr},
    {13, D3D11_PROBE_NONE, D3D11_FALLBACK_INDEX, D3D11_LOG_FIXED, 9, {}, u"ＤＸＴ２テクスチャフォーマットは使えません", nullptr},
    {14, D3D11_PROBE_TEXTURE, D3D11_FALLBACK_INDEX, D3D11_LOG_AVAILABLE, 9, {F(BC2_UNORM)}, u"ＤＸＴ３テクスチャフォーマットは%s", nullptr},
    {15, D3D11_PROBE_NONE, D3D11_FALLBACK_INDEX, D3D11_LOG_FIXED, 9, {}, u"ＤＸＴ４テクスチャフォーマットは使えません", nullptr},
    {16, D3D11_PROBE_TEXTURE, D3D11_FALLBACK_INDEX, D3D11_LOG_AVAILABLE, 9, {F(BC3_UNORM)}, u"ＤＸＴ５テクスチャフォーマットは%s", nullptr},
    {17, D3D11_PROBE_TEXTURE, D3D11_FALLBACK_INDEX, D3D11_LOG_AVAILABLE, 9, {F(BC7_UNORM)}, u"BC7_UNORM テクスチャフォーマットは%s", nullptr},
    {18, D3D11_PROBE_TEXTURE, D3D11_FALLBACK_INDEX, D3D11_LOG_AVAILABLE, 9, {F(BC7_UNORM_SRGB)}, u"BC7_UNORM_SRGB テクスチャフォーマットは%s", nullptr},
    {24, D3D11_PROBE_TEXTURE, D3D11_FALLBACK_ZERO, D3D11_LOG_NAME, 0, {F(R16G16B16A16_UNORM)}, u"ABGR 整数 16 ビット型カラーフォーマットは %s です",
     u"使用できる ABGR 整数 16 ビット型カラーフォーマットがありませんでした"},
    {25, D3D11_PROBE_TEXTURE, D3D11_FALLBACK_ZERO, D3D11_LOG_NAME, 0, {F(R16G16B16A16_FLOAT)}, u"ABGR 浮動小数点 16 ビット型カラーフォーマットは %s です",
     u"使用できるABGR 浮動小数点 16 ビット型カラーフォーマットがありませんでした"},
    {26, D3D11_PROBE_TEXTURE, D3D11_FALLBACK_ZERO, D3D11_LOG_NAME, 0, {F(R32G32B32A32_FLOAT), F(R16G16B16A16_FLOAT)},
     u"ABGR 浮動小数点 32 ビット型カラーフォーマットは %s です", u"使用できるABGR 浮動小数点 32 ビット型カラーフォーマットがありませんでした"},
    {27, D3D11_PROBE_TEXTURE, D3D11_FALLBACK_ZERO, D3D11_LOG_NAME, 0, {F(R8_UNORM), F(R8G8_UNORM), F(R8G8B8A8_UNORM)},
     u"１チャンネル整数 8 ビット型カラーフォーマットは %s です", u"使用できる１チャンネル整数 8 ビット型カラーフォーマットがありませんでした"},
    {28, D3D11_PROBE_TEXTURE, D3D11_FALLBACK_ZERO, D3D11_LOG_NAME, 0, {F(R16_UNORM), F(R16G16_UNORM), F(R16G16B16A16_UNORM)},
     u"１チャンネル整数 16 ビット型カラーフォーマットは %s です", u"使用できる１チャンネル整数 16 ビット型カラーフォーマットがありませんでした"},
    {29, D3D11_PROBE_TEXTURE, D3D11_FALLBACK_ZERO, D3D11_LOG_NAME, 0,
     {F(R16_FLOAT), F(R16G16_FLOAT), F(R16G16B16A16_FLOAT), F(R32G32B32A32_FLOAT)},
     u"１チャンネル浮動小数点 16 ビット型カラーフォーマットは %s です", u"使用できる１チャンネル浮動小数点 16 ビット型カラーフォーマットがありませんでした"},
    {30, D3D11_PROBE_TEXTURE, D3D11_FALLBACK_ZERO, D3D11_LOG_NAME, 0,
     {F(R32_FLOAT), F(R32G32_FLOAT), F(R32G32B32A32_FLOAT), F(R16G16B16A16_FLOAT)},
     u"１チャンネル浮動小数点 32 ビット型カラーフォーマットは %s です", u"使用できる１チャンネル浮動小数点 32 ビット型カラーフォーマットがありませんでした"},
    {31, D3D11_PROBE_TEXTURE, D3D11_FALLBACK_ZERO, D3D11_LOG_NAME, 0, {F(R8G8_UNORM), F(R8G8B8A8_UNORM)},
     u"２チャンネル整数 8 ビット型カラーフォーマットは %s です", u"使用できる２チャンネル整数 8 ビット型カラーフォーマットがありませんでした"},
    {32, D3D11_PROBE_TEXTURE, D3D11_FALLBACK_ZERO, D3D11_LOG_NAME, 0, {F(R16G16_UNORM), F(R16G16B16A16_UNORM)},
     u"２チャンネル整数 16 ビット型カラーフォーマットは %s です", u"使用できる２チャンネル整数 16 ビット型カラーフォーマットがありませんでした"},
    {33, D3D11_PROBE_TEXTURE, D3D11_FALLBACK_ZERO, D3D11_LOG_NAME, 0,
     {F(R16G16_FLOAT), F(R16G16B16A16_FLOAT), F(R32G32B32A32_FLOAT)},
     u"２チャンネル浮動小数点 16 ビット型カラーフォーマットは %s です", u"使用できる２チャンネル浮動小数点 16 ビット型カラーフォーマットがありませんでした"},
    {34, D3D11_PROBE_TEXTURE, D3D11_FALLBACK_ZERO, D3D11_LOG_NAME, 0,
     {F(R32G32_FLOAT), F(R32G32B32A32_FLOAT), F(R16G16B16A16_FLOAT)},
     u"２チャンネル浮動小数点 32 ビット型カラーフォーマットは %s です", u"使用できる２チャンネル浮動小数点 32 ビット型カラーフォーマットがありませんでした"},
    {35, D3D11_PROBE_TARGET, D3D11_FALLBACK_ZERO, D3D11_LOG_NAME, 0, {F(B5G6R5_UNORM), F(B8G8R8X8_UNORM), F(R8G8B8A8_UNORM)},
     u"描画用 16bit カラーフォーマットは %s です", u"使用できる 16bit 描画可能カラーフォーマットが見つかりませんでした"},
    {36, D3D11_PROBE_TARGET, D3D11_FALLBACK_ZERO, D3D11_LOG_NAME, 0, {F(B8G8R8X8_UNORM), F(R8G8B8A8_UNORM)},
     u"描画用 32bit カラーフォーマットは %s です", u"使用できる 32bit 描画可能カラーフォーマットが見つかりませんでした"},
    {37, D3D11_PROBE_TARGET, D3D11_FALLBACK_ZERO, D3D11_LOG_NAME, 0, {F(R8G8B8A8_UNORM)},
     u"描画用アルファ付き 32bit カラーフォーマットは %s です", u"使用できるアルファ付き 32bit 描画可能カラーフォーマットが見つかりませんでした"},
    {38, D3D11_PROBE_TARGET, D3D11_FALLBACK_ZERO, D3D11_LOG_NAME, 0, {F(R16G16B16A16_UNORM)},
     u"描画用 ABGR 整数 16 ビット型カラーフォーマットは %s です", u"使用できる描画用 ABGR 整数 16 ビット型カラーフォーマットがありませんでした"},
    {39, D3D11_PROBE_TARGET, D3D11_FALLBACK_ZERO, D3D11_LOG_NAME, 0, {F(R16G16B16A16_FLOAT)},
     u"描画用 ABGR 浮動小数点 16 ビット型カラーフォーマットは %s です", u"使用できる描画用 ABGR 浮動小数点 16 ビット型カラーフォーマットがありませんでした"},
    {40, D3D11_PROBE_TARGET, D3D11_FALLBACK_ZERO, D3D11_LOG_NAME, 0, {F(R32G32B32A32_FLOAT), F(R16G16B16A16_FLOAT)},
     u"描画用 ABGR 浮動小数点 32 ビット型カラーフォーマットは %s です", u"使用できる描画用 ABGR 浮動小数点 32 ビット型カラーフォーマットがありませんでした"},
    {41, D3D11_PROBE_TARGET, D3D11_FALLBACK_ZERO, D3D11_LOG_NAME, 0, {F(R8_UNORM), F(R8G8_UNORM), F(R8G8B8A8_UNORM)},
     u"描画用１チャンネル整数 8 ビット型カラーフォーマットは %s です", u"使用できる描画用１チャンネル整数 8 ビット型カラーフォーマットがありませんでした"},
    {42, D3D11_PROBE_TARGET, D3D11_FALLBACK_ZERO, D3D11_LOG_NAME, 0, {F(R16_UNORM), F(R16G16_UNORM), F(R16G16B16A16_UNORM)},
     u"描画用１チャンネル整数 16 ビット型カラーフォーマットは %s です", u"使用できる描画用１チャンネル整数 16 ビット型カラーフォーマットがありませんでした"},
    {43, D3D11_PROBE_TARGET, D3D11_FALLBACK_ZERO, D3D11_LOG_NAME, 0,
     {F(R16_FLOAT), F(R16G16_FLOAT), F(R16G16B16A16_FLOAT), F(R32G32B32A32_FLOAT)},
     u"描画用１チャンネル浮動小数点 16 ビット型カラーフォーマットは %s です", u"使用できる描画用１チャンネル浮動小数点 16 ビット型カラーフォーマットがありませんでした"},
    {44, D3D11_PROBE_TARGET, D3D11_FALLBACK_ZERO, D3D11_LOG_NAME, 0,
     {F(R32_FLOAT), F(R32G32_FLOAT), F(R32G32B32A32_FLOAT), F(R16G16B16A16_FLOAT)},
     u"描画用１チャンネル浮動小数点 32 ビット型カラーフォーマットは %s です", u"使用できる描画用１チャンネル浮動小数点 32 ビット型カラーフォーマットがありませんでした"},
    {45, D3D11_PROBE_TARGET, D3D11_FALLBACK_ZERO, D3D11_LOG_NAME, 0, {F(R8G8_UNORM), F(R8G8B8A8_UNORM)},
     u"描画用２チャンネル整数 8 ビット型カラーフォーマットは %s です", u"使用できる描画用２チャンネル整数 8 ビット型カラーフォーマットがありませんでした"},
    {46, D3D11_PROBE_TARGET, D3D11_FALLBACK_ZERO, D3D11_LOG_NAME, 0, {F(R16G16_UNORM), F(R16G16B16A16_UNORM)},
     u"描画用２チャンネル整数 16 ビット型カラーフォーマットは %s です", u"使用できる描画用２チャンネル整数 16 ビット型カラーフォーマットがありませんでした"},
    {47, D3D11_PROBE_TARGET, D3D11_FALLBACK_ZERO, D3D11_LOG_NAME, 0,
     {F(R16G16_FLOAT), F(R16G16B16A16_FLOAT), F(R32G32B32A32_FLOAT)},
     u"描画用２チャンネル浮動小数点 16 ビット型カラーフォーマットは %s です", u"使用できる描画用２チャンネル浮動小数点 16 ビット型カラーフォーマットがありませんでした"},
    {48, D3D11_PROBE_TARGET, D3D11_FALLBACK_ZERO, D3D11_LOG_NAME, 0,
     {F(R32G32_FLOAT), F(R32G32B32A32_FLOAT), F(R16G16B16A16_FLOAT)},
     u"描画用２チャンネル浮動小数点 32 ビット型カラーフォーマットは %s です", u"使用できる描画用２チャンネル浮動小数点 32 ビット型カラーフォーマットがありませんでした"},
};

struct D3D11_FORMAT_NAME {
  DXGI_FORMAT Format;
  const char16_t *Name;
};

// Builds the enum value and its text from one word, so the two cannot drift apart: N(R8_UNORM)
// gives DXGI_FORMAT_R8_UNORM and the adjacent literals joined to u"DXGI_FORMAT_R8_UNORM".
#define N(name) {DXGI_FORMAT_##name, u"DXGI_FORMAT_" #name}
// A format that can be chosen by the probe table needs an entry here as well, otherwise the log
// reports it as DXGI_FORMAT_UNKNOWN although the slot is filled.
static const D3D11_FORMAT_NAME GraphicsD3D11FormatNames[] = {
    N(R8G8B8A8_UNORM), N(B5G6R5_UNORM), N(B5G5R5A1_UNORM), N(B8G8R8X8_UNORM), N(B8G8R8A8_UNORM), N(B4G4R4A4_UNORM),
    N(BC1_UNORM), N(BC2_UNORM), N(BC3_UNORM), N(BC7_UNORM), N(BC7_UNORM_SRGB), N(R16G16B16A16_UNORM),
    N(R16G16B16A16_FLOAT), N(R32G32B32A32_FLOAT), N(R8_UNORM), N(R8G8_UNORM), N(R16_UNORM), N(R16G16_UNORM),
    N(R16_FLOAT), N(R16G16_FLOAT), N(R32_FLOAT), N(R32G32_FLOAT), N(D16_UNORM), N(D24_UNORM_S8_UINT), N(D32_FLOAT),
};
#undef N
#undef F

// Pixel layouts of the formats whose pixels the back end moves: a mask layout (bits and the four masks)
// or a channel layout (count, bits, float).
struct D3D11_FORMAT_LAYOUT {
  DXGI_FORMAT Format;
  int32_t Bits;
  // Masks apply to the pixel read as one little-endian integer. For B5G6R5, red 0xF800 is bits 11
  // to 15, green 0x7E0 bits 5 to 10 and blue 0x1F bits 0 to 4. An alpha mask of 0 means that the
  // pixel has no alpha.
  uint32_t Red, Green, Blue, Alpha;
  // Used by the rows whose Bits and masks are 0: the number of channels, the bits in one channel,
  // and 1 in Float for floating point values. Mask rows leave these three at 0.
  int32_t Channels, ChannelBits, Float;
};

// DXGI names list the channels from the lowest bits upwards, which is why R8G8B8A8 has red in 0xFF
// and B8G8R8A8 has blue there. B8G8R8X8 differs from B8G8R8A8 just in its missing alpha mask.
// Block-compressed and depth formats have no row, so a lookup for them gives null.
static const D3D11_FORMAT_LAYOUT GraphicsD3D11FormatLayouts[] = {
    {DXGI_FORMAT_B5G6R5_UNORM, 16, 0xF800, 0x7E0, 0x1F, 0, 0, 0, 0},
    {DXGI_FORMAT_B5G5R5A1_UNORM, 16, 0x7C00, 0x3E0, 0x1F, 0x8000, 0, 0, 0},
    {DXGI_FORMAT_B4G4R4A4_UNORM, 16, 0xF00, 0xF0, 0xF, 0xF000, 0, 0, 0},
    {DXGI_FORMAT_R8G8B8A8_UNORM, 32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000u, 0, 0, 0},
    {DXGI_FORMAT_B8G8R8X8_UNORM, 32, 0xFF0000, 0xFF00, 0xFF, 0, 0, 0, 0},
    {DXGI_FORMAT_B8G8R8A8_UNORM, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000u, 0, 0, 0},
    {DXGI_FORMAT_R16G16B16A16_UNORM, 0, 0, 0, 0, 0, 4, 16, 0},
    {DXGI_FORMAT_R16G16B16A16_FLOAT, 0, 0, 0, 0, 0, 4, 16, 1},
    {DXGI_FORMAT_R32G32B32A32_FLOAT, 0, 0, 0, 0, 0, 4, 32, 1},
    {DXGI_FORMAT_R8_UNORM, 0, 0, 0, 0, 0, 1, 8, 0},
    {DXGI_FORMAT_R16_UNORM, 0, 0, 0, 0, 0, 1, 16, 0},
    {DXGI_FORMAT_R16_FLOAT, 0, 0, 0, 0, 0, 1, 16, 1},
    {DXGI_FORMAT_R32_FLOAT, 0, 0, 0, 0, 0, 1, 32, 1},
    {DXGI_FORMAT_R8G8_UNORM, 0, 0, 0, 0, 0, 2, 8, 0},
    {DXGI_FORMAT_R16G16_UNORM, 0, 0, 0, 0, 0, 2, 16, 0},
    {DXGI_FORMAT_R16G16_FLOAT, 0, 0, 0, 0, 0, 2, 16, 1},
    {DXGI_FORMAT_R32G32_FLOAT, 0, 0, 0, 0, 0, 2, 32, 1},
};

// Also sizes the array of built layouts, which runs index for index with this table; a new row
// enlarges both.
static constexpr int D3D11_FORMAT_LAYOUT_COUNT = int(sizeof(GraphicsD3D11FormatLayouts) / sizeof(GraphicsD3D11FormatLayouts[0]));

// Highest level first, because D3D11CreateDevice tries the levels in the order given and takes the
// first one that works. Graphics_D3D11_CreateDevice copies the part of this list that meets the
// requested minimum.
static const D3D_FEATURE_LEVEL GraphicsD3D11FeatureLevels[] = {
    D3D_FEATURE_LEVEL_11_1, D3D_FEATURE_LEVEL_11_0, D3D_FEATURE_LEVEL_10_1, D3D_FEATURE_LEVEL_10_0,
    D3D_FEATURE_LEVEL_9_3,  D3D_FEATURE_LEVEL_9_2,  D3D_FEATURE_LEVEL_9_1};

// ---- State ---------------------------------------------------------------------------------------

GRAPHICS_D3D11_SYSTEM g_GraphicsD3D11;
// A callback left null here means that the library's own window, screen and draw target values are
// used instead. Graphics_D3D11_SetHost replaces the whole record.
GRAPHICS_D3D11_HOST g_GraphicsD3D11Host;
// Built on first use and kept for the process: pixel layouts do not depend on the device.
static PIXELFORMAT GraphicsD3D11PixelFormats[D3D11_FORMAT_LAYOUT_COUNT];
static int32_t GraphicsD3D11PixelFormatsBuilt = 0;

// ---- Internal functions --------------------------------------------------------------------------

static const char16_t *Graphics_D3D11_FormatName(DXGI_FORMAT format) {
  for (const D3D11_FORMAT_NAME &entry : GraphicsD3D11FormatNames) {
    if (entry.Format == format) return entry.Name;
  }
  // Reached for DXGI_FORMAT_UNKNOWN itself and for a format without an entry in the table, so the
  // result can go to a %s without a null check.
  return u"DXGI_FORMAT_UNKNOWN";
}

// Asks the device, so one must exist. The result is 1 when the format has the abilities that the
// test needs, else 0.
static int Graphics_D3D11_FormatPasses(DXGI_FORMAT format, int test) {
  UINT support = 0;
  // The device answers with an error code for a format it does not know at all; that counts as a
  // plain no, not as a failure of the probing.
  if (Wrap_ID3D11Device_CheckFormatSupport(format, &support) != S_OK) return 0;
  switch (test) {
    case D3D11_PROBE_TEXTURE: return (support & D3D11_FORMAT_SUPPORT_TEXTURE2D) != 0;
    case D3D11_PROBE_DEPTH: return (support & D3D11_FORMAT_SUPPORT_DEPTH_STENCIL) != 0;
    // Both bits are required, so a format that passes can be drawn to and also be read as a
    // texture afterwards.
    case D3D11_PROBE_TARGET:
      return (support & D3D11_FORMAT_SUPPORT_TEXTURE2D) != 0 && (support & D3D11_FORMAT_SUPPORT_RENDER_TARGET) != 0;
    // With D3D11_PROBE_NONE, it is enough that the device knows the format.
    default: return 1;
  }
}

// Fills the screen format, the three depth slots and the TextureFormat table for the current
// device. It must run after device creation and again for each new device, since the answers
// belong to the adapter. The parameter colorBits affects slot 49 and nothing else.
static void Graphics_D3D11_ProbeFormats(int colorBits) {
  GRAPHICS_D3D11_SYSTEM &s = g_GraphicsD3D11;
  s.ScreenFormat = DXGI_FORMAT_R8G8B8A8_UNORM;
  Log_PrintfUtf16(u"画面のフォーマットは %s です", Graphics_D3D11_FormatName(s.ScreenFormat));

  // Depth: 16-bit always; 24 and 32 fall back to the row before them.
  s.DepthTextureFormat[0] = DXGI_FORMAT_D16_UNORM;
  s.DepthShaderViewFormat[0] = DXGI_FORMAT_R16_UNORM;
  s.DepthViewFormat[0] = DXGI_FORMAT_D16_UNORM;
  // Kept in step with the depth slots, so that after a fallback the log names the format really
  // stored and not the one that was tested.
  const char16_t *depthName[3] = {u"DXGI_FORMAT_D16_UNORM", nullptr, nullptr};
  Log_PrintfUtf16(u"16bit Zバッファフォーマットは %s です", depthName[0]);
  struct DEPTH_ROW {
    DXGI_FORMAT Tested, Texture, ShaderView, View;
    const char16_t *Name, *Text;
  };
  // The texture itself is typeless because one piece of memory gets two typed views: a depth view
  // for drawing and a shader view for reading the depth back. The 24-bit shader view shows the
  // depth bits and masks the stencil byte.
  static const DEPTH_ROW rows[2] = {
      {DXGI_FORMAT_D24_UNORM_S8_UINT, DXGI_FORMAT_R24G8_TYPELESS, DXGI_FORMAT_R24_UNORM_X8_TYPELESS,
       DXGI_FORMAT_D24_UNORM_S8_UINT, u"DXGI_FORMAT_D24_UNORM_S8_UINT", u"24bit Zバッファフォーマットは %s です"},
      {DXGI_FORMAT_D32_FLOAT, DXGI_FORMAT_R32_TYPELESS, DXGI_FORMAT_R32_FLOAT, DXGI_FORMAT_D32_FLOAT,
       u"DXGI_FORMAT_D32_FLOAT", u"32bit Zバッファフォーマットは %s です"},
  };
  // The order matters, because slot i copies slot i - 1 when its own format fails. With D24 but no
  // D32_FLOAT, slot 2 repeats the 24-bit formats; with neither, slots 1 and 2 both hold the 16-bit
  // ones.
  for (int i = 1; i <= 2; ++i) {
    const DEPTH_ROW &row = rows[i - 1];
    if (Graphics_D3D11_FormatPasses(row.Tested, D3D11_PROBE_DEPTH)) {
      s.DepthTextureFormat[i] = row.Texture;
      s.DepthShaderViewFormat[i] = row.ShaderView;
      s.DepthViewFormat[i] = row.View;
      depthName[i] = row.Name;
    } else {
      s.DepthTextureFormat[i] = s.DepthTextureFormat[i - 1];
      s.DepthShaderViewFormat[i] = s.DepthShaderViewFormat[i - 1];
      s.DepthViewFormat[i] = s.DepthViewFormat[i - 1];
      depthName[i] = depthName[i - 1];
    }
    Log_PrintfUtf16(row.Text, depthName[i]);
  }

  // Clears what an earlier device left behind, so that a slot without a row reads as
  // DXGI_FORMAT_UNKNOWN instead of as an old answer.
  for (int i = 0; i < D3D11_TEXTURE_FORMAT_COUNT; ++i) s.TextureFormat[i] = DXGI_FORMAT_UNKNOWN;
  for (int i = 0; i <= 5; ++i) s.TextureFormat[i] = DXGI_FORMAT_R8G8B8A8_UNORM;
  for (const D3D11_FORMAT_PROBE &probe : GraphicsD3D11FormatProbes) {
    DXGI_FORMAT chosen = DXGI_FORMAT_UNKNOWN;
    for (DXGI_FORMAT candidate : probe.Candidates) {
      if (candidate == DXGI_FORMAT_UNKNOWN) break;
      // The first format to pass ends the search. For row 27, a device that refuses R8 but accepts
      // R8G8 gets R8G8, and R8G8B8A8 is not asked about.
      if (Graphics_D3D11_FormatPasses(candidate, probe.Test)) {
        chosen = candidate;
        break;
      }
    }
    // Remembered before the fallback is applied: afterwards, chosen may be a valid format although
    // no candidate passed, and the availability text has to tell the two cases apart.
    const bool passed = chosen != DXGI_FORMAT_UNKNOWN;
    if (!passed) {
      if (probe.Fallback == D3D11_FALLBACK_FORMAT) chosen = DXGI_FORMAT(probe.FallbackValue);
      else if (probe.Fallback == D3D11_FALLBACK_INDEX) chosen = s.TextureFormat[probe.FallbackValue];
    }
    s.TextureFormat[probe.Index] = chosen;
    switch (probe.Log) {
      case D3D11_LOG_NAME:
        if (chosen != DXGI_FORMAT_UNKNOWN) Log_PrintfUtf16(probe.Success, Graphics_D3D11_FormatName(chosen));
        else if (probe.Failure != nullptr) Log_PrintfUtf16(u"%s", probe.Failure);
        break;
      // The name printed is that of the first candidate, which is enough because the rows with
      // this style have a single one. When it failed, the text says so even though the slot now
      // holds a usable substitute.
      case D3D11_LOG_AVAILABLE: {
        char16_t tail[64];
        Char_FormatBuf(TEXT_ENCODING_UTF16LE, 1, Char_GetNarrowFormat(), TEXT_ENCODING_UTF16LE, tail, 64, u" %s です",
                       Graphics_D3D11_FormatName(probe.Candidates[0]));
        Log_PrintfUtf16(probe.Success, passed ? tail : u"使えません");
        break;
      }
      case D3D11_LOG_FIXED: Log_PrintfUtf16(probe.Success); break;
      default: break;
    }
  }
  // Follows the choice of screen depth: 32 takes the 32-bit target format of slot 36, and other
  // values take the 16-bit one of slot 35. It has to come after the loop that fills both slots.
  s.TextureFormat[49] = colorBits == 32 ? s.TextureFormat[36] : s.TextureFormat[35];
  s.TextureFormat[50] = DXGI_FORMAT_R8_UNORM;
}

// Capabilities by feature level; unknown levels keep the previous sizes and counts.
static void Graphics_D3D11_SetupCaps(void) {
  GRAPHICS_DEVICE_CAPS &caps = g_GraphicsSystem.Caps;
  const D3D_FEATURE_LEVEL level = g_GraphicsD3D11.FeatureLevel;
  struct LEVEL_CAPS {
    D3D_FEATURE_LEVEL Level;
    // Bgra is 1 from level 10_0 upwards and therefore also serves as the sign that textures of any
    // size are allowed without conditions.
    int32_t Size, Targets, Primitives, Bgra;
  };
  static const LEVEL_CAPS table[] = {
      {D3D_FEATURE_LEVEL_9_1, 2048, 1, 65535, 0},          {D3D_FEATURE_LEVEL_9_2, 2048, 1, 1048575, 0},
      {D3D_FEATURE_LEVEL_9_3, 4096, 4, 1048575, 0},        {D3D_FEATURE_LEVEL_10_0, 8192, 8, 2147483647, 1},
      {D3D_FEATURE_LEVEL_10_1, 8192, 8, 2147483647, 1},    {D3D_FEATURE_LEVEL_11_0, 16384, 8, 2147483647, 1},
      {D3D_FEATURE_LEVEL_11_1, 16384, 8, 2147483647, 1},
  };
  for (const LEVEL_CAPS &row : table) {
    // At most one row matches. Without a match the sizes and counts keep their values, and the
    // lines after the loop still run on them.
    if (row.Level != level) continue;
    caps.MaxTextureWidth = caps.MaxTextureHeight = row.Size;
    caps.RenderTargetCount = row.Targets;
    caps.MaxPrimitiveCount = row.Primitives;
    caps.VertexColorBGRA = row.Bgra;
    // Set for each listed level; NonPow2 is added from level 10_0. Below that, sizes that are not
    // powers of two come with restrictions on addressing and mip maps.
    caps.NonPow2Conditional = 1;
    if (row.Bgra) caps.NonPow2 = 1;
    // Switches per-pixel lighting off below level 10_0. Nothing here switches it on again, so the
    // setting stays off if a later device has a higher level.
    if (level < D3D_FEATURE_LEVEL_10_0) g_GraphicsD3D11.PerPixelLighting = 0;
  }
  caps.MaxVertexIndex = 65535;
  caps.SquareTextureOnly = 0;
  caps.ValidSubBlend = 1;
  caps.NoHalfPixelShift = 1;
  // The single-number limit is the smaller side, so that a square of this size fits in both
  // directions.
  caps.MaxTextureSize = caps.MaxTextureWidth < caps.MaxTextureHeight ? caps.MaxTextureWidth : caps.MaxTextureHeight;
  // The state cache holds arrays of D3D11_RENDER_TARGET_MAX targets. A count above that would let
  // slot numbers run past their end.
  if (caps.RenderTargetCount > D3D11_RENDER_TARGET_MAX) caps.RenderTargetCount = D3D11_RENDER_TARGET_MAX;
  g_GraphicsD3D11StateCache.DeviceStateChanged = 1;
}

static const char16_t *Graphics_D3D11_FeatureLevelName(D3D_FEATURE_LEVEL level) {
  switch (level) {
    case D3D_FEATURE_LEVEL_9_1: return u"D3D_FEATURE_LEVEL_9_1";
    case D3D_FEATURE_LEVEL_9_2: return u"D3D_FEATURE_LEVEL_9_2";
    case D3D_FEATURE_LEVEL_9_3: return u"D3D_FEATURE_LEVEL_9_3";
    case D3D_FEATURE_LEVEL_10_0: return u"D3D_FEATURE_LEVEL_10_0";
    case D3D_FEATURE_LEVEL_10_1: return u"D3D_FEATURE_LEVEL_10_1";
    case D3D_FEATURE_LEVEL_11_0: return u"D3D_FEATURE_LEVEL_11_0";
    case D3D_FEATURE_LEVEL_11_1: return u"D3D_FEATURE_LEVEL_11_1";
    default: return u"?";
  }
}

// Clean-up of a failed device creation: nothing of it stays behind.
static int Graphics_D3D11_CreateDeviceFailed(void) {
  // The caller has left a log line open that ends in dots; this finishes it with the failure word.
  // The caller can then return this function's -1 directly.
  Log_AddUtf16(u"失敗\n");
  IDXGIFactory *factory = g_DirectXAPI.Factory;
  IDXGIFactory6 *factory6 = g_DirectXAPI.Factory6;
  IDXGIFactory1 *factory1 = g_DirectXAPI.Factory1;
  IDXGIFactory2 *factory2 = g_DirectXAPI.Factory2;
  // The factory is not the device's: keep it across the release of the device interfaces.
  g_DirectXAPI.Factory = nullptr;
  g_DirectXAPI.Factory6 = nullptr;
  Wrap_D3D11_ReleaseDevice();
  g_DirectXAPI.Factory = factory;
  g_DirectXAPI.Factory1 = factory1;
  g_DirectXAPI.Factory2 = factory2;
  g_DirectXAPI.Factory6 = factory6;
  return -1;
}

// What an index means depends on the factory: order of GPU performance with IDXGIFactory6, plain
// enumeration order without. Listing the adapters and creating the device both go through here, so
// that one index means the same adapter in both. The caller has to release the adapter it
// receives.
static HRESULT Graphics_D3D11_EnumAdapter(UINT index, IDXGIAdapter **adapter) {
  *adapter = nullptr;
  if (g_DirectXAPI.Factory6 != nullptr) {
    return Wrap_IDXGIFactory6_EnumAdapterByGpuPreference(index, DXGI_GPU_PREFERENCE_HIGH_PERFORMANCE,
                                                         __uuidof(IDXGIAdapter), reinterpret_cast<void **>(adapter));
  }
  return Wrap_IDXGIFactory_EnumAdapters(index, adapter);
}

// Shared edges count as inside. A window of 0 to 1920 fits an output of 0 to 1920, so a borderless
// window that fills a monitor is still found on it.
static int Graphics_D3D11_RectInside(const RECT &inner, const RECT &outer) {
  return inner.left >= outer.left && inner.top >= outer.top && inner.right <= outer.right &&
         inner.bottom <= outer.bottom;
}

// ---- Host ----------------------------------------------------------------------------------------

// The host's window answers for the window module's.
int Graphics_D3D11_SetHost(const GRAPHICS_D3D11_HOST *host) {
  // The record is copied, so the caller's structure may go away after the call. Passing null
  // empties it and hands a null source to the window module.
  g_GraphicsD3D11Host = host != nullptr ? *host : GRAPHICS_D3D11_HOST{};
  Window_SetDrawInfoSource(g_GraphicsD3D11Host.GetWindowInfo);
  return 0;
}

// Gathers the settings the back end works from in one record: first from the library's screen
// state, then with the host's changes on top. It is a snapshot, so functions here fetch a new one
// where they need it. AeroMode, MultiThreadDevice and NoDraw are not filled in from the screen
// state; they keep their initial values unless the host sets them.
int Graphics_D3D11_GetFrontInfo(GRAPHICS_D3D11_FRONT_INFO *info) {
  const GRAPHICS_SCREEN_INFO &screen = g_GraphicsSystem.Screen;
  *info = GRAPHICS_D3D11_FRONT_INFO{};
  info->ScreenWidth = screen.EffectiveWidth;
  info->ScreenHeight = screen.EffectiveHeight;
  // A depth of 0 means that none has been set yet and is reported as 16.
  info->ColorBits = screen.ColorBits != 0 ? screen.ColorBits : 16;
  info->RefreshRate = screen.RefreshRate;
  info->FullScreenMode = screen.EffectiveFullScreenResolutionMode;
  info->Emulate320x240 = screen.Emulation320x240;
  info->FullScreenDrawRect = RECT{screen.FullScreenDrawRect.left, screen.FullScreenDrawRect.top,
                                  screen.FullScreenDrawRect.right, screen.FullScreenDrawRect.bottom};
  Graphics_Screen_GetFullScreenModeSize(&info->FullScreenModeWidth, &info->FullScreenModeHeight);
  info->ModeChanging = screen.ModeChanging;
  info->KeepResources = g_GraphicsSystem.KeepResourcesOnModeChange;
  info->VSyncWait = g_GraphicsSystem.NoVSyncWait == 0;
  for (int i = 0; i < 4; ++i) info->BackgroundColor[i] = g_GraphicsSystem.BackgroundColor[i];
  // Brought to at least 1, so that the count can go into a sample description: 0 and 1 both mean
  // no multisampling.
  info->MultiSampleCount = g_GraphicsSystem.Caps.MultiSampleCount > 1 ? g_GraphicsSystem.Caps.MultiSampleCount : 1;
  info->MultiSampleQuality = g_GraphicsSystem.Caps.MultiSampleQuality;
  // The host gets the record already filled and needs to write just the fields in which it
  // differs. Its return value is passed on, though the callers below go by the record alone.
  if (g_GraphicsD3D11Host.GetFrontInfo == nullptr) return 0;
  return g_GraphicsD3D11Host.GetFrontInfo(info);
}

// A host with its own callback decides. A host that supplies its own window but no such callback
// gets no change at all, since the library's window is then not the one being drawn to.
void Graphics_D3D11_SetDesktopComposition(int on) {
  if (g_GraphicsD3D11Host.SetDesktopComposition != nullptr) g_GraphicsD3D11Host.SetDesktopComposition(on);
  else if (g_GraphicsD3D11Host.GetWindowInfo == nullptr) Window_SetDesktopComposition(on);
}

// The host is asked before the range check, so it sees the slot number as the caller gave it.
// Without a host, a slot out of range gives 0.
int Graphics_D3D11_GetDrawTarget(int slot) {
  if (g_GraphicsD3D11Host.GetDrawTarget != nullptr) return g_GraphicsD3D11Host.GetDrawTarget(slot);
  if (slot < 0 || slot >= GRAPHICS_RENDER_TARGET_SLOTS) return 0;
  return g_GraphicsSystem.DrawSettings.DrawTargets[slot];
}

// ---- Adapters and device -------------------------------------------------------------------------

int Graphics_D3D11_ChooseAdapter(const RECT *windowRect, const D3D11_ADAPTER_INFO *adapters, int count,
                                 int current) {
  // True when one output of the adapter holds the whole window. Attachment to the desktop is not
  // looked at here, unlike in the overlap search below.
  auto holds = [&](int a) {
    for (int o = 0; o < adapters[a].OutputCount; ++o) {
      if (Graphics_D3D11_RectInside(*windowRect, adapters[a].Outputs[o].DesktopCoordinates)) return true;
    }
    return false;
  };
  // The current adapter is tried first, so that the choice does not change while it still holds
  // the window. The range test comes before the call because current is used as an array index.
  if (current >= 0 && current < count && holds(current)) return current;
  for (int a = 0; a < count; ++a) {
    if (holds(a)) return a;
  }
  // Otherwise the adapter whose last attached output overlaps the window most.
  int best = current;
  // The comparison further down is strict, so an adapter must overlap by more than zero to be
  // chosen and the lower index wins a tie. If nothing overlaps, current comes back unchanged, even
  // if it is not a valid index.
  int64_t bestArea = 0;
  for (int a = 0; a < count; ++a) {
    // An adapter with no attached output keeps this empty rectangle; clamping to it gives an area
    // of 0, so such an adapter cannot win.
    RECT output = {0, 0, 0, 0};
    for (int o = 0; o < adapters[a].OutputCount; ++o) {
      if (adapters[a].Outputs[o].AttachedToDesktop) output = adapters[a].Outputs[o].DesktopCoordinates;
    }
    RECT clip = *windowRect;
    // An inverted rectangle is reduced to zero width or height first; otherwise two negative sides
    // could multiply to a positive area.
    if (clip.right < clip.left) clip.right = clip.left;
    if (clip.bottom < clip.top) clip.bottom = clip.top;
    auto clamp = [](LONG v, LONG lo, LONG hi) { return v < lo ? lo : (v > hi ? hi : v); };
    // Clamping both edges to the output leaves the overlap. A window from x 1800 to 2200 and 600
    // high keeps 120 columns on an output of 0 to 1920, an area of 72000, and 280 columns on one
    // of 1920 to 3840, an area of 168000, so the second adapter is chosen.
    clip.left = clamp(clip.left, output.left, output.right);
    clip.right = clamp(clip.right, output.left, output.right);
    clip.top = clamp(clip.top, output.top, output.bottom);
    clip.bottom = clamp(clip.bottom, output.top, output.bottom);
    const int64_t area = int64_t(clip.right - clip.left) * int64_t(clip.bottom - clip.top);
    if (area > bestArea) {
      bestArea = area;
      best = a;
    }
  }
  return best;
}

// What the back end holds back reaches the context before a call a caller makes on it: the held-back
// lit draws, the vertex batch and a pending model pack draw.
static void Graphics_D3D11_BeforeCallerCall(void) {
  // Registered in Graphics_D3D11_CreateDevice as the hook of the forwarding context. Without it, a
  // caller's own draw could overtake library draws that were issued earlier but are still held
  // back.
  Wrap_SendPendingDraw();
  if (g_GraphicsD3D11Batch.VertexCount > 0) Graphics_D3D11_FlushVertexBatch(-1, 0);
  Graphics_FlushPendingModelDraw();
}

// Lists adapters and outputs once; later calls return at the flag. It works before start-up too,
// by loading the library and making a factory for the length of the call. The flag is set on
// success only, so a failed attempt can be repeated.
int Graphics_D3D11_EnumAdapters(void) {
  GRAPHICS_D3D11_SYSTEM &s = g_GraphicsD3D11;
  if (s.AdaptersEnumerated) return 0;
  // Remembers who made the factory. One that was there already belongs to the device set-up and
  // must survive this call.
  const bool ownFactory = g_DirectXAPI.Factory == nullptr;
  if (ownFactory) {
    if (Wrap_DXGI_LoadLibrary(1) < 0) return -1;
    if (Wrap_DXGI_CreateFactory(1) < 0) {
      // Balances the load two lines up; without it, a failed factory would leave the library
      // loaded.
      Wrap_DXGI_UnloadLibrary(1);
      return -1;
    }
  }
  Log_AddUtf16(u"IDXGIAdapter を列挙\n");
  s.AdapterCount = 0;
  for (UINT index = 0; index < UINT(D3D11_ADAPTER_MAX); ++index) {
    IDXGIAdapter *adapter = nullptr;
    // The first index that gives no adapter marks the end of the list. The loop bound keeps
    // AdapterCount within the array.
    if (Graphics_D3D11_EnumAdapter(index, &adapter) != S_OK || adapter == nullptr) break;
    D3D11_ADAPTER_INFO &info = s.Adapters[s.AdapterCount];
    info = D3D11_ADAPTER_INFO{};
    adapter->GetDesc(&info.Desc);
    // The shift turns bytes into megabytes: 8589934592 bytes >> 20 is logged as 8192MB.
    Log_PrintfWide(L"\tAdapter No.%d Desc:%s  VRAM:%dMB", int(index), info.Desc.Description,
                   int(info.Desc.DedicatedVideoMemory >> 20));
    for (UINT o = 0; o < UINT(D3D11_ADAPTER_OUTPUT_MAX); ++o) {
      IDXGIOutput *output = nullptr;
      if (adapter->EnumOutputs(o, &output) != S_OK || output == nullptr) break;
      DXGI_OUTPUT_DESC &desc = info.Outputs[info.OutputCount++];
      output->GetDesc(&desc);
      Log_PrintfWide(L"\t\tOutput Device No.%d Name:%s ( %d, %d )-( %d, %d )", int(o), desc.DeviceName,
                     int(desc.DesktopCoordinates.left), int(desc.DesktopCoordinates.top),
                     int(desc.DesktopCoordinates.right), int(desc.DesktopCoordinates.bottom));
      output->Release();
    }
    // The description has been copied, so the interface is not kept. Device creation fetches the
    // adapter again by its index.
    adapter->Release();
    ++s.AdapterCount;
  }
  s.AdaptersEnumerated = 1;
  if (ownFactory) {
    Wrap_DXGI_ReleaseFactory();
    Wrap_DXGI_UnloadLibrary(1);
  }
  return 0;
}

// Makes the device and immediate context on the adapter that shows the window, along with the
// optional newer interfaces. The D3D11 library must be loaded, the factory made and the adapter
// list filled beforehand, as Graphics_D3D11_SetupDevice does. Once the adapter is being fetched,
// errors leave through Graphics_D3D11_CreateDeviceFailed, which releases what was made so far.
int Graphics_D3D11_CreateDevice(void) {
  GRAPHICS_D3D11_SYSTEM &s = g_GraphicsD3D11;
  if (g_DirectXAPI.D3D11Module == nullptr) return -1;
  WINDOW_DRAW_INFO window;
  GRAPHICS_D3D11_FRONT_INFO front;
  Window_GetDrawInfo(&window);
  Graphics_D3D11_GetFrontInfo(&front);
  // Desktop composition matters when the picture is shown through a window, which includes full
  // screen in mode 0. AeroMode 2 turns it off, other values turn it on.
  if (window.Windowed || front.FullScreenMode == 0) {
    Graphics_D3D11_SetDesktopComposition(front.AeroMode == 2 ? 0 : 1);
  }

  Log_AddUtf16(u"API D3D11CreateDevice のアドレスを取得します.... ");
  // Looked up at run time because the library is loaded by hand and not linked. The step through
  // void * avoids compiler warnings about casting between unlike function types.
  const PFN_D3D11_CREATE_DEVICE create = reinterpret_cast<PFN_D3D11_CREATE_DEVICE>(
      reinterpret_cast<void *>(GetProcAddress(g_DirectXAPI.D3D11Module, "D3D11CreateDevice")));
  // No interface has been created yet at this point, so a plain return is enough.
  if (create == nullptr) {
    Log_AddUtf16(u"失敗\n");
    return -1;
  }
  Log_AddUtf16(u"成功\n");
  Log_AddUtf16(u"IDXGIAdapter を取得します.... ");
  // The previous choice goes in as the current adapter, so a re-created device stays on it as long
  // as it still holds the window.
  s.AdapterIndex = Graphics_D3D11_ChooseAdapter(&window.WindowRect, s.Adapters, s.AdapterCount, s.AdapterIndex);
  if (Graphics_D3D11_EnumAdapter(UINT(s.AdapterIndex), &g_DirectXAPI.Adapter) != S_OK ||
      g_DirectXAPI.Adapter == nullptr) {
    return Graphics_D3D11_CreateDeviceFailed();
  }
  Log_AddUtf16(u"成功\n");
  // Later adapter interfaces are optional; each is asked of the one before it.
  IUnknown *previous = g_DirectXAPI.Adapter;
  void **upgrades[4] = {reinterpret_cast<void **>(&g_DirectXAPI.Adapter1), reinterpret_cast<void **>(&g_DirectXAPI.Adapter2),
                        reinterpret_cast<void **>(&g_DirectXAPI.Adapter3), reinterpret_cast<void **>(&g_DirectXAPI.Adapter4)};
  const IID *ids[4] = {&__uuidof(IDXGIAdapter1), &__uuidof(IDXGIAdapter2), &__uuidof(IDXGIAdapter3),
                       &__uuidof(IDXGIAdapter4)};
  static const char16_t *const texts[4] = {u"IDXGIAdapter1 を取得します.... ", u"IDXGIAdapter2 を取得します.... ",
                                           u"IDXGIAdapter3 を取得します.... ", u"IDXGIAdapter4 を取得します.... "};
  // The chain stops at the first missing interface: if IDXGIAdapter2 is refused, 3 and 4 are not
  // asked for or logged. A missing one is no error.
  for (int i = 0; i < 4 && previous != nullptr; ++i) {
    Log_AddUtf16(texts[i]);
    if (previous->QueryInterface(*ids[i], upgrades[i]) != S_OK) *upgrades[i] = nullptr;
    Log_AddUtf16(*upgrades[i] != nullptr ? u"成功\n" : u"失敗\n");
    // The slot was filled through a void pointer. A COM interface pointer begins with the IUnknown
    // part, so it can be used as the object to ask next.
    previous = static_cast<IUnknown *>(*upgrades[i]);
  }

  D3D_FEATURE_LEVEL levels[7];
  UINT levelCount = 0;
  // With no minimum given and a hardware device, just 11_1 and 11_0 are offered, so older hardware
  // makes the creation fail instead of running at a lower level.
  if (s.MinFeatureLevel == 0 && s.UseWarpDevice == 0) {
    Log_AddUtf16(u"Direct3D 11 FeatureLevel 11_0 以上を対象とします\n");
    levels[levelCount++] = D3D_FEATURE_LEVEL_11_1;
    levels[levelCount++] = D3D_FEATURE_LEVEL_11_0;
  } else {
    // Reached with no minimum only for the WARP device. The value is stored in the system state,
    // so later device creations see it as the requested minimum.
    if (s.MinFeatureLevel == 0) s.MinFeatureLevel = D3D_FEATURE_LEVEL_10_0;
    Log_AddUtf16(u"指定の Direct3D 11 FeatureLevel 以上を対象とします\n");
    for (D3D_FEATURE_LEVEL level : GraphicsD3D11FeatureLevels) {
      // The enum values grow with the level, so they can be compared as numbers. A minimum of 10_0
      // leaves four entries: 11_1, 11_0, 10_1 and 10_0. The array has room for the seven that the
      // full table could give.
      if (int(level) >= s.MinFeatureLevel) levels[levelCount++] = level;
    }
  }

  Log_AddUtf16(u"ID3D11Device オブジェクトを取得します.... ");
  // The single-threaded flag spares the runtime its locking, but then the device must not be
  // called from several threads at once.
  const UINT flags = front.MultiThreadDevice ? 0 : D3D11_CREATE_DEVICE_SINGLETHREADED;
  D3D_FEATURE_LEVEL got = D3D_FEATURE_LEVEL_9_1;
  // Direct3D wants D3D_DRIVER_TYPE_UNKNOWN whenever an adapter is passed, and a null adapter with
  // the WARP type; other pairings are refused as invalid arguments.
  const HRESULT hr =
      create(s.UseWarpDevice ? nullptr : g_DirectXAPI.Adapter,
             s.UseWarpDevice ? D3D_DRIVER_TYPE_WARP : D3D_DRIVER_TYPE_UNKNOWN, nullptr, flags, levels, levelCount,
             D3D11_SDK_VERSION_NUMBER, &g_DirectXAPI.Device, &got, &g_DirectXAPI.Context);
  if (hr != S_OK || g_DirectXAPI.Device == nullptr || g_DirectXAPI.Context == nullptr) {
    return Graphics_D3D11_CreateDeviceFailed();
  }
  s.FeatureLevel = got;
  g_DirectXAPI.DepthStateUsed = 1;  // the device's default depth-stencil state tests depth
  // Callers get a forwarding object for the context, made with it (null: the context itself).
  g_DirectXAPI.HandedContext = HandedDevice_MakeD3D11Context(g_DirectXAPI.Context, Graphics_D3D11_BeforeCallerCall);
  Log_AddUtf16(u"成功\n");
  // A deferred context cannot be made on a device with the single-threaded flag, so this follows
  // the same setting as the flag above. Here a failure ends the whole creation, unlike the
  // optional interfaces.
  if (front.MultiThreadDevice) {
    Log_AddUtf16(u"ID3D11DeviceContext( DeferredContext ) オブジェクトを取得します.... ");
    if (g_DirectXAPI.Device->CreateDeferredContext(0, &g_DirectXAPI.DeferredContext) != S_OK) {
      g_DirectXAPI.DeferredContext = nullptr;
      return Graphics_D3D11_CreateDeviceFailed();
    }
    Log_AddUtf16(u"成功\n");
  }
  Log_AddUtf16(u"IDXGIDevice1 を取得します.... ");
  if (g_DirectXAPI.Device->QueryInterface(__uuidof(IDXGIDevice1), reinterpret_cast<void **>(&g_DirectXAPI.DXGIDevice)) !=
      S_OK) {
    g_DirectXAPI.DXGIDevice = nullptr;
    Log_AddUtf16(u"失敗\n");
  } else {
    Log_AddUtf16(u"成功\n");
    // Lets the driver queue one frame at most, which keeps the delay between input and picture
    // short.
    g_DirectXAPI.DXGIDevice->SetMaximumFrameLatency(1);
    Log_AddUtf16(u"IDXGIDevice1->SetMaximunFrameLatency( 1 ); を実行しました\n");
  }
  return 0;
}

// The mouse conversions read the rectangle in full-screen modes 1 and 3 without working it out: it is
// there before the first flip.
void Graphics_D3D11_SetupFullScreenMonitorRect(const WINDOW_DRAW_INFO &window, const GRAPHICS_D3D11_FRONT_INFO &front) {
  // Windowed output and full-screen mode 0 leave the stored rectangle alone.
  if (window.Windowed || front.FullScreenMode == 0) return;
  DISPLAY_MONITOR_INFO info = {};
  // If the display information cannot be read, the rectangle keeps its previous value and start-up
  // goes on.
  if (Graphics_Screen_SetupDisplayInfo() < 0 ||
      Graphics_Screen_GetDisplayInfo(Graphics_Screen_GetFullScreenDisplay(), &info) < 0) {
    return;
  }
  g_GraphicsSystem.Screen.MonitorRect = RECT_I32{info.Left, info.Top, info.Right, info.Bottom};
}

// Builds everything up to the format tables, in an order set by dependencies: factory, adapter
// list, device, output window, then the capability and format questions that need the device. An
// error returns at once with the earlier parts still in place; Graphics_D3D11_StartBackEnd cleans
// them up through Graphics_D3D11_ShutDown.
int Graphics_D3D11_SetupDevice(void) {
  GRAPHICS_D3D11_SYSTEM &s = g_GraphicsD3D11;
  Wrap_D3D11_ReleaseDevice();
  if (Wrap_DXGI_CreateFactory(1) < 0) return -1;
  if (Graphics_D3D11_EnumAdapters() < 0) return -1;
  if (Graphics_D3D11_CreateDevice() < 0) return -1;
  WINDOW_DRAW_INFO window;
  GRAPHICS_D3D11_FRONT_INFO front;
  Window_GetDrawInfo(&window);
  Graphics_D3D11_GetFrontInfo(&front);
  // Copied into the system state before the depth buffer is made, since
  // Graphics_D3D11_CreateDepthBuffer takes its sample count and quality from there.
  s.MultiSampleCount = front.MultiSampleCount;
  s.MultiSampleQuality = front.MultiSampleQuality;
  if (window.OutputWindow == nullptr) {
    Log_AddUtf16(u"描画先のウインドウがありません\n");
    return -1;
  }
  if (Graphics_D3D11_OutputWindow_Register(window.OutputWindow, 1) < 0) return -1;
  s.MainOutputWindow = 0;
  Graphics_D3D11_SetupFullScreenMonitorRect(window, front);
  Graphics_D3D11_SetupCaps();
  // Graphics_D3D11_ChooseAdapter can hand back an index outside the list when nothing matched, so
  // it is checked before it is used on the array.
  if (s.AdapterIndex >= 0 && s.AdapterIndex < s.AdapterCount) {
    const wchar_t *description = s.Adapters[s.AdapterIndex].Desc.Description;
    Log_PrintfWide(L"Graphics Device:%s", description);
    size_t n = 0;
    // Stops one short of WINDOW_TEXT_CHARS, which leaves room for the terminator written after the
    // loop; a longer name is cut.
    for (; n + 1 < WINDOW_TEXT_CHARS && description[n] != 0; ++n) g_WindowState.AdapterText[n] = description[n];
    g_WindowState.AdapterText[n] = 0;
  }
  Graphics_D3D11_ProbeFormats(front.ColorBits);
  Log_PrintfUtf16(u"使用する機能レベル:%s", Graphics_D3D11_FeatureLevelName(s.FeatureLevel));
  Log_PrintfUtf16(u"同時にレンダリングできるバッファの数:%d", g_GraphicsSystem.Caps.RenderTargetCount);
  Log_PrintfUtf16(u"最大テクスチャサイズ　幅:%d 高さ:%d", g_GraphicsSystem.Caps.MaxTextureWidth, g_GraphicsSystem.Caps.MaxTextureHeight);
  // Called for its side effect: the first lookup builds the pixel layouts. The result is not
  // needed, and another format would do the same.
  Graphics_D3D11_GetFormatPixelFormat(DXGI_FORMAT_R8G8B8A8_UNORM);
  return 0;
}

// Makes the main depth buffer in the current screen size, replacing an older one. It runs at
// start-up and again on a mode change that keeps the device. On failure the pointers not created
// are null, and the caller shuts the back end down, which releases the rest.
int Graphics_D3D11_CreateDepthBuffer(void) {
  GRAPHICS_D3D11_SYSTEM &s = g_GraphicsD3D11;
  if (g_DirectXAPI.Device == nullptr) return -1;
  // Taken out of the state cache before the release, so that the cache does not go on holding the
  // old view.
  Graphics_D3D11_StateCache_SetDepthStencilTarget(nullptr, nullptr);
  Wrap_ID3D11DepthStencilView_Release(s.DepthView);
  Wrap_ID3D11Texture2D_Release(s.DepthBuffer);
  s.DepthView = nullptr;
  s.DepthBuffer = nullptr;
  Log_AddUtf16(u"深度バッファを作成します.... ");
  GRAPHICS_D3D11_FRONT_INFO front;
  Graphics_D3D11_GetFrontInfo(&front);
  s.DepthWidth = front.ScreenWidth;
  s.DepthHeight = front.ScreenHeight;
  // Index into the three depth format slots: 0 for 16 bits, 1 for 24, 2 for 32. A requested depth
  // other than 24 or 32 stays at 0. The slot may itself hold a lower format if the device refused
  // the wanted one.
  int index = 0;
  if (s.DepthBitsRequested && s.DepthBitDepth == 24) index = 1;
  if (s.DepthBitsRequested && s.DepthBitDepth == 32) index = 2;
  if (s.DepthBitsRequested == 0 || s.DepthBitDepth == 0) s.DepthBitDepth = 16;
  D3D11_TEXTURE2D_DESC desc = {};
  desc.Width = UINT(s.DepthWidth);
  desc.Height = UINT(s.DepthHeight);
  desc.MipLevels = 1;
  desc.ArraySize = 1;
  desc.Format = s.DepthTextureFormat[index];
  // Direct3D 11 requires the depth buffer and the colour target bound with it to have the same
  // sample count and quality, so these are the main screen's values. Without multisampling the
  // quality is forced to 0.
  desc.SampleDesc.Count = UINT(s.MultiSampleCount > 1 ? s.MultiSampleCount : 1);
  desc.SampleDesc.Quality = UINT(s.MultiSampleCount > 1 ? s.MultiSampleQuality : 0);
  desc.Usage = D3D11_USAGE_DEFAULT;
  desc.BindFlags = D3D11_BIND_DEPTH_STENCIL;
  if (Wrap_ID3D11Device_CreateTexture2D(&desc, nullptr, &s.DepthBuffer) != S_OK) {
    s.DepthBuffer = nullptr;
    Log_AddUtf16(u"深度バッファ用 Texture2D の作成に失敗しました\n");
    return -1;
  }
  D3D11_DEPTH_STENCIL_VIEW_DESC view = {};
  view.Format = s.DepthViewFormat[index];
  // The view dimension has to agree with the texture's sample count, or the view cannot be
  // created.
  view.ViewDimension = desc.SampleDesc.Count > 1 ? D3D11_DSV_DIMENSION_TEXTURE2DMS : D3D11_DSV_DIMENSION_TEXTURE2D;
  if (Wrap_ID3D11Device_CreateDepthStencilView(s.DepthBuffer, &view, &s.DepthView) != S_OK) {
    s.DepthView = nullptr;
    Log_AddUtf16(u"深度バッファ用 DepthStencilView の作成に失敗しました\n");
    return -1;
  }
  Graphics_D3D11_StateCache_SetDepthStencilTarget(s.DepthBuffer, s.DepthView);
  // New texture memory has no defined content. 1.0 is the far end of the depth range, so the first
  // draws pass a less-than test. The stencil part is not cleared.
  Wrap_ID3D11DeviceContext_ClearDepthStencilView(s.DepthView, D3D11_CLEAR_DEPTH, 1.0f, 0);
  Log_AddUtf16(u"成功\n");
  return 0;
}

// ---- Start-up and shut-down ----------------------------------------------------------------------

int Graphics_D3D11_StartBackEnd(void) {
  // Used for the first start and for a device re-creation or mode change. Normally it builds
  // everything from the libraries upwards; with keep set, it leaves the device and its objects
  // alone and renews just the depth buffer and the sub back buffer.
  GRAPHICS_D3D11_SYSTEM &s = g_GraphicsD3D11;
  WINDOW_DRAW_INFO window;
  GRAPHICS_D3D11_FRONT_INFO front;
  Window_GetDrawInfo(&window);
  Graphics_D3D11_GetFrontInfo(&front);
  const int keep = front.ModeChanging && front.KeepResources;
  int hadSubBackBuffer = 0;
  if (keep) {
    // Has to be read before the release on the next line, as it decides below whether the buffer
    // is made again.
    hadSubBackBuffer = s.SubBackBuffer != nullptr;
    Graphics_D3D11_ReleaseSubBackBuffer();
  } else {
    if (Wrap_D3D11_LoadLibrary() < 0) return -1;
    if (Wrap_DXGI_LoadLibrary(1) < 0) return -1;
    // The chain stops at the first failure. The device comes first because the vertex buffer,
    // shaders, constant buffers and input layouts are created from it.
    if (Graphics_D3D11_SetupDevice() < 0 || Graphics_D3D11_CreateBatchVertexBuffer() < 0 ||
        Graphics_D3D11_Shader_CreateBuiltins() < 0 || Graphics_D3D11_ConstBuffer_CreateEngine() < 0 ||
        Graphics_D3D11_InputLayout_CreateBaseSet() < 0) {
      Graphics_D3D11_ShutDown();
      return -1;
    }
    // The result is not looked at: start-up goes on if this volume cannot be made.
    Graphics_D3D11_CreateMaxBrightnessVolume();
    if (Graphics_D3D11_StretchRectDraw_CreateStates() < 0) {
      Graphics_D3D11_ShutDown();
      return -1;
    }
  }
  // Done on both paths, because a mode change can alter the screen size that the depth buffer has
  // to match.
  if (Graphics_D3D11_CreateDepthBuffer() < 0) {
    Graphics_D3D11_ShutDown();
    return -1;
  }
  // Full screen in a mode other than 0 draws through the sub back buffer. In other cases it is
  // made only if there was one before.
  const int exclusive = !window.Windowed && front.FullScreenMode != 0;
  if ((exclusive || hadSubBackBuffer) && Graphics_D3D11_SetupSubBackBuffer() < 0) {
    Graphics_D3D11_ShutDown();
    return -1;
  }
  g_GraphicsSystem.HardwareActive = 1;
  return 0;
}

int Graphics_D3D11_PF_Initialize(void) { return Graphics_D3D11_StartBackEnd() < 0 ? -1 : 0; }

int Graphics_D3D11_PF_InitializeLate(void) {
  Graphics_D3D11_StateCache_RefreshAll();
  Graphics_D3D11_PF_ClearDrawScreen(nullptr);
  // The size of the wide literal is in bytes and includes its terminator, so the copied name is
  // complete.
  std::memcpy(g_WindowState.GraphicsApiName, L"DirectX 11", sizeof(L"DirectX 11"));
  return 0;
}

// Releases in reverse dependency order: objects made from the device, then the output windows, the
// device, the factory, and last the libraries that contain their code. It also runs after a start
// that failed halfway, so a step added here must cope with an object that was not made. Shader
// packs are not touched.
int Graphics_D3D11_ShutDown(void) {
  GRAPHICS_D3D11_SYSTEM &s = g_GraphicsD3D11;
  Graphics_D3D11_StretchRectDraw_ReleaseStates();
  Graphics_D3D11_StateCache_ReleaseSamplerStates();
  Graphics_D3D11_StateCache_ReleaseRasterizerStates();
  Graphics_D3D11_StateCache_ReleaseDepthStencilStates();
  Graphics_D3D11_StateCache_ReleaseBlendStates();
  Graphics_D3D11_PF_UnlockDrawScreen();
  Graphics_D3D11_SharedVertexBuffer_Release();
  Graphics_D3D11_SharedIndexBuffer_Release();
  MV1_D3D11_ReleaseDeviceObjects();
  Graphics_D3D11_ReleaseBatchVertexBuffer();
  Graphics_D3D11_ReleaseMaxBrightnessVolume();
  Graphics_D3D11_Texture_ReleaseCommonBuffer();
  Graphics_D3D11_InputLayout_ReleaseBaseSet();
  Graphics_D3D11_InputLayout_ReleaseModelSet();
  Graphics_D3D11_Shader_ReleaseBuiltins();
  Graphics_D3D11_ConstBuffer_DeleteEngine();
  // DXGI does not allow a swap chain to be released while it is in full-screen state, so the state
  // is left before the output windows are unregistered. The flag is cleared first, as it describes
  // this one chain.
  if (s.FullscreenState) {
    s.FullscreenState = 0;
    IDXGISwapChain *chain = s.OutputWindows[s.MainOutputWindow].SwapChain;
    if (chain != nullptr) chain->SetFullscreenState(FALSE, nullptr);
  }
  Graphics_D3D11_StateCache_SetDepthStencilTarget(nullptr, nullptr);
  Wrap_ID3D11DepthStencilView_Release(s.DepthView);
  Wrap_ID3D11Texture2D_Release(s.DepthBuffer);
  s.DepthView = nullptr;
  s.DepthBuffer = nullptr;
  Graphics_D3D11_ReleaseSubBackBuffer();
  for (int i = 0; i < D3D11_OUTPUT_WINDOW_MAX; ++i) Graphics_D3D11_OutputWindow_Unregister(nullptr, i);
  Wrap_D3D11_ReleaseDevice();
  Wrap_DXGI_ReleaseFactory();
  Wrap_D3D11_UnloadLibrary();
  Wrap_DXGI_UnloadLibrary(1);
  // Comes after the releases, so that the counts logged show what is still alive at the end.
  Wrap_D3D11_LogObjectCounts();
  Graphics_D3D11_StateCache_ClearBindings();
  g_GraphicsSystem.HardwareActive = 0;
  return 0;
}

// Runs fn(handle, record) on every live record of a handle type, in table order. The walk reads the
// table, not the list, so fn may end the record (a wait that finishes a failed asynchronous load).
template <typename RECORD, typename FN> static void Graphics_D3D11_ForEachRecord(int type, FN fn) {
  HANDLE_TYPE_MANAGER &manager = HandleManagerTable[type];
  // Lets the callers run over handle types that were not set up or have no handles, for example
  // during an early failure.
  if (!manager.Initialized || manager.Num == 0) return;
  // The bounds are read again at each step because fn may end records and so change them. MaxNum
  // keeps the index within the table.
  for (int i = manager.LowestIndex; i <= manager.HighestIndex && i < manager.MaxNum; ++i) {
    HANDLE_HEADER *record = manager.Records[i];
    if (record != nullptr) fn(record->Handle, reinterpret_cast<RECORD *>(record));
  }
}

// Runs fn on every live Graph record that has a shared picture, in list order.
template <typename FN> static void Graphics_D3D11_ForEachGraph(FN fn) {
  Graphics_D3D11_ForEachRecord<GRAPH_HANDLE_DATA>(HANDLE_TYPE_GRAPH, [&](int handle, GRAPH_HANDLE_DATA *graph) {
    if (graph->Orig != nullptr) fn(handle, graph);
  });
}

// Gives the existing handles new device objects after a new device was made; the handle numbers
// that the program holds stay valid. It is the counterpart of Graphics_D3D11_ReleaseHandleObjects
// and needs a working back end, so it runs after Graphics_D3D11_StartBackEnd.
int Graphics_D3D11_RecreateHandleObjects(void) {
  Graphics_D3D11_ForEachGraph([](int, GRAPH_HANDLE_DATA *graph) { Graphics_Hardware_OrigTexture_Create(graph->Orig, 0); });
  Graphics_D3D11_ForEachRecord<VERTEX_BUFFER_HANDLE_DATA>(
      HANDLE_TYPE_VERTEX_BUFFER, [](int handle, VERTEX_BUFFER_HANDLE_DATA *) { Graphics_D3D11_HandleBuffer_Create(handle, 0); });
  // The last argument tells the shared creation function which kind it deals with: 0 for vertex
  // buffers, 1 for index buffers.
  Graphics_D3D11_ForEachRecord<INDEX_BUFFER_HANDLE_DATA>(
      HANDLE_TYPE_INDEX_BUFFER, [](int handle, INDEX_BUFFER_HANDLE_DATA *) { Graphics_D3D11_HandleBuffer_Create(handle, 1); });
  Graphics_D3D11_ForEachRecord<SHADER_HANDLE_DATA>(
      HANDLE_TYPE_SHADER, [](int, SHADER_HANDLE_DATA *shader) { Graphics_D3D11_Shader_Recreate(shader); });
  Graphics_D3D11_ForEachRecord<SHADOWMAP_HANDLE_DATA>(
      HANDLE_TYPE_SHADOWMAP, [](int, SHADOWMAP_HANDLE_DATA *map) { Graphics_D3D11_PF_ShadowMap_Create(map, 0); });
  MV1CreateAllVertexBuffers(0);
  return 0;
}

// Drops the device objects behind the handles but keeps the handles, so that
// Graphics_D3D11_RecreateHandleObjects can fill them again. It has to run before the device is
// released.
int Graphics_D3D11_ReleaseHandleObjects(void) {
  MV1ReleaseAllVertexBuffers();
  MV1_D3D11_ReleaseDeviceObjects();
  Graphics_D3D11_ForEachGraph([](int handle, GRAPH_HANDLE_DATA *graph) {
    // An asynchronous load may still be working on the picture; releasing its texture before the
    // load has ended would pull it away from under the loader.
    Handle_WaitASyncLoad(handle);
    if (graph->Orig->MovieHandle != -1) Movie_ReleaseSurface(graph->Orig->MovieHandle);
    Graphics_Hardware_OrigTexture_Release(graph->Orig);
  });
  // Index buffer records go through the vertex buffer type and release function as well, so both
  // kinds share one loop.
  for (int type : {int(HANDLE_TYPE_VERTEX_BUFFER), int(HANDLE_TYPE_INDEX_BUFFER)}) {
    Graphics_D3D11_ForEachRecord<VERTEX_BUFFER_HANDLE_DATA>(
        type, [](int, VERTEX_BUFFER_HANDLE_DATA *buffer) { Graphics_D3D11_PF_VertexBuffer_Release(buffer); });
  }
  Graphics_D3D11_ForEachRecord<SHADER_HANDLE_DATA>(HANDLE_TYPE_SHADER, [](int handle, SHADER_HANDLE_DATA *) {
    Handle_WaitASyncLoad(handle);
    // The wait may have ended a failed creation together with its handle.
    SHADER_HANDLE_DATA *shader = Graphics_Shader_GetData(handle, 1);
    if (shader != nullptr) Graphics_D3D11_PF_Shader_Release(shader);
  });
  Graphics_D3D11_ForEachRecord<SHADOWMAP_HANDLE_DATA>(HANDLE_TYPE_SHADOWMAP, [](int handle, SHADOWMAP_HANDLE_DATA *) {
    // As with shaders, the wait can end the handle. The record is therefore looked up again
    // afterwards, and the pointer given by the walk is left unused.
    Handle_WaitASyncLoad(handle);
    SHADOWMAP_HANDLE_DATA *map = Graphics_ShadowMap_GetData(handle, 1);
    if (map != nullptr) Graphics_D3D11_PF_ShadowMap_Release(map);
  });
  return 0;
}

// Full release for a lost device or a mode change that does not keep resources. The mask surface
// and the handle objects go first, while the device still exists; the shut-down at the end then
// takes the device itself.
int Graphics_D3D11_PF_ReleaseDeviceObjects(void) {
  Mask_ReleaseSurface();
  Graphics_D3D11_ReleaseHandleObjects();
  // The cache forgets every view and shader it holds so that nothing released stays referenced.
  GRAPHICS_D3D11_STATECACHE &c = g_GraphicsD3D11StateCache;
  for (ID3D11ShaderResourceView *&view : c.PSResources) view = nullptr;
  c.VertexShader = nullptr;
  c.PixelShader = nullptr;
  for (int i = 0; i < D3D11_RENDER_TARGET_MAX; ++i) {
    c.RenderTargetTexture[i] = nullptr;
    c.RenderTargetView[i] = nullptr;
  }
  c.DepthStencilView = nullptr;
  return Graphics_D3D11_ShutDown();
}

// The shader packs are released here and not in Graphics_D3D11_ShutDown, which also runs in the
// middle of a device re-creation; this way they stay loaded across it.
int Graphics_D3D11_PF_Terminate(void) {
  Graphics_D3D11_ShutDown();
  Graphics_D3D11_ShaderPack_ReleaseBase();
  Graphics_D3D11_ShaderPack_ReleaseLazy();
  return 0;
}

// Mode 1 changes the screen size, colour depth or refresh rate; other values restore a lost
// device. Both release what is not kept, start the back end again and refill the handles. After
// that, either the whole drawing state is restored or just the main output window is brought to
// its new size.
int Graphics_D3D11_PF_RestoreOrChangeMode(int mode, int width, int height, int colorBits, int refreshRate) {
  GRAPHICS_D3D11_SYSTEM &s = g_GraphicsD3D11;
  GRAPHICS_D3D11_FRONT_INFO front;
  Graphics_D3D11_GetFrontInfo(&front);
  const int keep = front.ModeChanging && front.KeepResources;
  // The transforms go back as this call found them, whatever the restore callbacks set.
  GRAPHICS_DRAW_SETTINGS &settings = g_GraphicsSystem.DrawSettings;
  const GRAPHICS_MATRIX world = settings.World, view = settings.View, projection = settings.Projection,
                        viewportTransform = settings.ViewportTransform;
  // Read here because the release below shuts the back end down and with it the sub back buffer.
  const int hadSubBackBuffer = s.SubBackBuffer != nullptr;
  if (!keep) {
    // Called while the device and its objects still exist, so the program can let go of its own
    // objects before they are released.
    if (s.OnDeviceLost != nullptr) s.OnDeviceLost(s.OnDeviceLostData);
    if (!front.NoDraw) Graphics_D3D11_PF_ReleaseDeviceObjects();
  }
  GRAPHICS_SCREEN_INFO &screen = g_GraphicsSystem.Screen;
  if (mode == 1) {
    // -1 keeps a value.
    Graphics_Screen_SetMainScreenSize(width >= 0 ? width : screen.MainScreenWidth,
                                      height >= 0 ? height : screen.MainScreenHeight);
    if (refreshRate >= 0) screen.RefreshRate = refreshRate;
    if (colorBits >= 0) screen.ColorBits = colorBits;
  } else if (g_SystemState.Initialized != 0) {
    // The input devices belong to the lost device's session too.
    Input_Terminate();
    Input_Initialize();
  }
  // With drawing switched off there is no device to make; the new screen values are stored and
  // that is all.
  if (front.NoDraw) return 0;
  // Graphics_D3D11_GetFrontInfo reports this effective value as the full-screen mode, so it must
  // be current before the back end starts and decides on the sub back buffer.
  screen.EffectiveFullScreenResolutionMode = screen.FullScreenResolutionMode;
  // A device that could not be made again is a failure the caller must see.
  if (Graphics_D3D11_StartBackEnd() < 0) {
    Log_AddUtf16(u"Direct3D 11 デバイスの再作成に失敗しました\n");
    return -1;
  }
  // With keep set the objects were not released, and creating them again would be wrong.
  if (!keep) {
    Graphics_D3D11_RecreateHandleObjects();
    Mask_RecreateSurface();
  }
  // A restore (mode 0) is the device-loss path whatever the keep flag: it passes no size (-1), so
  // the mode-change tail below could only fail and leave the new device without the program's state.
  if (!front.ModeChanging && (front.KeepResources || mode == 0)) {
    // Made again now, or the next flip would make it and take slot 0 from the draw target.
    if (hadSubBackBuffer) Graphics_D3D11_SetupSubBackBuffer();
    // The draw target is bound before the cached states are put back, and both come before the
    // callbacks, so that callbacks which draw find a usable target.
    Graphics_D3D11_BindCurrentDrawTarget();
    Graphics_D3D11_StateCache_Restore();
    Graphics_Graph_DeleteDeviceLostGraphs();
    RunGraphicsRestoreCallbacks();
    if (s.OnDeviceRestored != nullptr) s.OnDeviceRestored(s.OnDeviceRestoredData);
    Graphics_D3D11_StateCache_RefreshAll();
    // The new engine constant buffers started zeroed: the front end's switches and transforms go
    // into them again, and all its lights are sent again before the next lit draw.
    g_GraphicsSystem.LightsChanged = 1;
    g_GraphicsSystem.LightsForceUpload = 1;
    Graphics_D3D11_StateCache_SetLighting(g_GraphicsSystem.LightingDisabled ? 0 : 1);
    // Written after the callbacks, which may have set transforms of their own, and before the
    // state is sent, so that the saved matrices are what reaches the device.
    settings.World = world;
    settings.View = view;
    settings.Projection = projection;
    settings.ViewportTransform = viewportTransform;
    Graphics_D3D11_ResendFrontState();
    return 0;
  }
  // Reached while a mode change is under way, or by a mode 1 call without the keep flag. The
  // objects exist again at this point, and what remains is to fit the main output window to the
  // new mode.
  WINDOW_DRAW_INFO window;
  Window_GetDrawInfo(&window);
  int result = 0;
  // A window that stays windowed just gets new buffer sizes. Full screen, or a switch between the
  // two, needs the output window's swap chain objects made anew.
  if (window.Windowed && !window.ModeSwitching) {
    result = Graphics_D3D11_OutputWindow_SetSize(s.MainOutputWindow, width, height);
  } else {
    result = Graphics_D3D11_OutputWindow_Rebuild(s.MainOutputWindow);
  }
  return result < 0 ? -1 : 0;
}

// Switches exclusive full screen for the main output window. The state is remembered, so repeated
// calls do nothing and Graphics_D3D11_ShutDown knows whether it has to leave full screen.
int Graphics_D3D11_SetFullscreenState(int on) {
  GRAPHICS_D3D11_SYSTEM &s = g_GraphicsD3D11;
  D3D11_OUTPUT_WINDOW &w = s.OutputWindows[s.MainOutputWindow];
  // Both sides are reduced to true or false before they are compared, so another nonzero value of
  // on also counts as on.
  if (w.SwapChain == nullptr || (on != 0) == (s.FullscreenState != 0)) return 0;
  if (on) {
    IDXGIOutput *output = nullptr;
    // Goes full screen on the monitor that shows the window. If that output cannot be found, a
    // null output leaves the choice to DXGI.
    if (Wrap_IDXGISwapChain_GetContainingOutput(w.SwapChain, &output) != S_OK) output = nullptr;
    w.SwapChain->SetFullscreenState(TRUE, output);
    Wrap_IUnknown_Release(output);
  } else {
    w.SwapChain->SetFullscreenState(FALSE, nullptr);
  }
  s.FullscreenState = on != 0;
  return 0;
}

// Gives the pixel layout for a format, or null when it has none in the table, as with
// block-compressed formats; callers must check for that. The pointer leads into a static array, so
// it stays valid for the process and must not be freed.
const PIXELFORMAT *Graphics_D3D11_GetFormatPixelFormat(DXGI_FORMAT format) {
  if (!GraphicsD3D11PixelFormatsBuilt) {
    for (int i = 0; i < D3D11_FORMAT_LAYOUT_COUNT; ++i) {
      const D3D11_FORMAT_LAYOUT &l = GraphicsD3D11FormatLayouts[i];
      SetupPixelFormat(&GraphicsD3D11PixelFormats[i], l.Bits, l.Red, l.Green, l.Blue, l.Alpha, l.Channels, l.ChannelBits,
                       l.Float);
    }
    GraphicsD3D11PixelFormatsBuilt = 1;
  }
  for (int i = 0; i < D3D11_FORMAT_LAYOUT_COUNT; ++i) {
    if (GraphicsD3D11FormatLayouts[i].Format == format) return &GraphicsD3D11PixelFormats[i];
  }
  return nullptr;
}

int Graphics_D3D11_GetDirect3DVersion(void) { return g_DirectXAPI.Device != nullptr ? 3 : 0; }

int Graphics_D3D11_PF_SetDeviceLostCallback(void (*callback)(void *), void *data) {
  // There is one callback, and a later call replaces it. Null switches it off, since
  // Graphics_D3D11_PF_RestoreOrChangeMode tests the pointer before calling.
  g_GraphicsD3D11.OnDeviceLost = callback;
  g_GraphicsD3D11.OnDeviceLostData = data;
  return 0;
}

int Graphics_D3D11_PF_SetDeviceRestoreCallback(void (*callback)(void *), void *data) {
  g_GraphicsD3D11.OnDeviceRestored = callback;
  g_GraphicsD3D11.OnDeviceRestoredData = data;
  return 0;
}

// No reference is added, so the caller must not release the device, and the pointer ends with the
// next device re-creation.
void *Graphics_D3D11_PF_GetDevice(void) { return g_DirectXAPI.Device; }
void *Graphics_D3D11_PF_GetDeviceContext(void) {
  DIRECTX_API_OBJECTS &api = g_DirectXAPI;
  // These two are set before the null check, so even a request made while there is no context
  // counts as one.
  api.ContextHandedOut = 1;
  api.DepthClearKept = nullptr;
  if (api.Context == nullptr) return nullptr;
  // Draws past the wrapper find the depth view the library asked for.
  Wrap_SendPendingDraw();
  Wrap_BindTargetDepth();
  // Callers draw through the forwarding object, so that lit draws can still join while no caller calls.
  return api.HandedContext != nullptr ? api.HandedContext : api.Context;
}

// ---- Entry points of the dispatch layer ----------------------------------------------------------

static int Graphics_D3D11_PF_IsDeviceValid(void) { return g_DirectXAPI.Device != nullptr ? 1 : 0; }

// Both parameters are ignored; the dispatch table dictates the signature.
static int Graphics_D3D11_PF_ResetDeviceState(int, int) { return Graphics_D3D11_StateCache_Setup(); }

// The front end's flush sends the held-back lit draws too: a caller may use the device itself next.
static int Graphics_D3D11_PF_FlushVertexBatch(int flag) {
  // With a nonzero flag the held-back lit draws stay where they are, and just the vertex batch is
  // flushed.
  if (!flag) Wrap_SendPendingDraw();
  return Graphics_D3D11_FlushVertexBatch(-1, flag);
}

// Evaluated at compile time. The table starts out with null in all its entries, so a function that
// is not assigned here stays null for the dispatch layer to see.
static constexpr GRAPHICS_HARDWARE_FUNCTIONS Graphics_D3D11_BuildFunctions() {
  GRAPHICS_HARDWARE_FUNCTIONS f = {};
  f.Initialize = Graphics_D3D11_PF_Initialize;
  f.InitializeLate = Graphics_D3D11_PF_InitializeLate;
  f.Terminate = Graphics_D3D11_PF_Terminate;
  f.RestoreOrChangeMode = Graphics_D3D11_PF_RestoreOrChangeMode;
  f.SetDeviceLostCallback = Graphics_D3D11_PF_SetDeviceLostCallback;
  f.SetDeviceRestoreCallback = Graphics_D3D11_PF_SetDeviceRestoreCallback;
  f.GetDevice = Graphics_D3D11_PF_GetDevice;
  f.GetDeviceContext = Graphics_D3D11_PF_GetDeviceContext;
  f.GetDirect3DVersion = Graphics_D3D11_GetDirect3DVersion;
  f.Filter = &FilterD3D11Functions;
  f.IsDeviceValid = Graphics_D3D11_PF_IsDeviceValid;
  f.ResetDeviceState = Graphics_D3D11_PF_ResetDeviceState;
  f.ReleaseDeviceObjects = Graphics_D3D11_PF_ReleaseDeviceObjects;
  f.RefreshDeviceState = Graphics_D3D11_PF_RefreshDeviceState;
  f.ClearDrawScreen = Graphics_D3D11_PF_ClearDrawScreen;
  f.ScreenCopy = Graphics_D3D11_PF_ScreenCopy;
  f.ScreenFlip = Graphics_D3D11_PF_ScreenFlip;
  f.FlushVertexBatch = Graphics_D3D11_PF_FlushVertexBatch;
  f.OrigTileDataBytes = int32_t(sizeof(ORIG_TEXTURE_TILE_D3D11));
  f.GetShaderModelLevel = Graphics_D3D11_PF_GetShaderModelLevel;
  // Shader and buffer handles.
  f.Shader_Create = Graphics_D3D11_Shader_CreateFromCode;
  f.Shader_Release = Graphics_D3D11_PF_Shader_Release;
  f.ShaderPack_LoadModel = Graphics_D3D11_PF_ShaderPack_LoadModel;
  f.ConstantBuffer_Release = Graphics_D3D11_PF_ConstantBuffer_Release;
  f.VertexBuffer_SetData = Graphics_D3D11_VertexBuffer_SetData;
  // Index buffers share the vertex buffer's upload function; the lambda is there to match the
  // entry's parameter type.
  f.IndexBuffer_SetData = [](INDEX_BUFFER_HANDLE_DATA *buffer, int first, const void *data, int count) {
    return Graphics_D3D11_VertexBuffer_SetData(buffer, first, data, count);
  };
  f.VertexBuffer_Release = Graphics_D3D11_PF_VertexBuffer_Release;
  // Textures and image transfer.
  f.GetImageTransferConversion = Graphics_D3D11_PF_GetImageTransferConversion;
  f.BltImageToGraph = Graphics_D3D11_PF_BltImageToGraph;
  f.OrigTexture_Create = Graphics_D3D11_OrigTexture_Create;
  f.OrigTexture_Release = Graphics_D3D11_PF_OrigTexture_Release;
  f.FillGraph = Graphics_D3D11_PF_FillGraph;
  f.CopyScreenRectToGraph = Graphics_D3D11_PF_CopyScreenRectToGraph;
  f.GetPixel = Graphics_D3D11_PF_GetPixel;
  f.LockDrawScreen = Graphics_D3D11_PF_LockDrawScreen;
  f.UnlockDrawScreen = Graphics_D3D11_PF_UnlockDrawScreen;
  f.RefreshTargetAlphaFlag = Graphics_D3D11_PF_RefreshTargetAlphaFlag;
  // Drawing.
  f.DrawGraphAt = Graphics_D3D11_PF_DrawGraphAt;
  f.DrawGraphScaled = Graphics_D3D11_PF_DrawGraphScaled;
  f.DrawGraphRotated = Graphics_D3D11_PF_DrawGraphRotated;
  f.DrawGraphCorners = Graphics_D3D11_PF_DrawGraphCorners;
  f.DrawGraphQuadList = Graphics_D3D11_PF_DrawGraphQuadList;
  f.DrawVertices2D = Graphics_D3D11_PF_DrawVertices2D;
  f.DrawGraphBillboard = Graphics_D3D11_PF_DrawGraphBillboard;
  f.DrawLitIndexed3D = Graphics_D3D11_PF_DrawLitIndexed3D;
  f.Draw3DLine = Graphics_D3D11_PF_Draw3DLine;
  f.Draw2DLine = Graphics_D3D11_PF_Draw2DLine;
  f.Draw2DRectOutline = Graphics_D3D11_PF_Draw2DRectOutline;
  f.Draw2DRectFilled = Graphics_D3D11_PF_Draw2DRectFilled;
  f.DrawCircle = Graphics_D3D11_DrawCircle;
  f.DrawCircleThick = Graphics_D3D11_DrawCircleThick;
  f.Draw2DQuadrangle = Graphics_D3D11_PF_Draw2DQuadrangle;
  // Draw state: the three colour operations all recompute the packed draw colour.
  f.SetBlendMode = [](int, int) { return Graphics_D3D11_PF_RefreshDrawColor(); };
  f.RefreshDrawColor = [](uint32_t) { return Graphics_D3D11_PF_RefreshDrawColor(); };
  f.SetDrawBright = [](int, int, int) { return Graphics_D3D11_PF_RefreshDrawColor(); };
  f.SetAddedColor = Graphics_D3D11_PF_SetAddedColor;
  f.SetDrawMode = Graphics_D3D11_PF_SetDrawMode;
  f.SetDrawArea = Graphics_D3D11_PF_SetDrawArea;
  f.SetBlendGraph = Graphics_D3D11_PF_SetBlendGraph;
  f.SetFogEnable = Graphics_D3D11_PF_SetFogEnable;
  f.SetFogMode = Graphics_D3D11_PF_SetFogMode;
  f.SetFogColor = Graphics_D3D11_PF_SetFogColor;
  f.SetFogStartEnd = Graphics_D3D11_PF_SetFogStartEnd;
  f.ApplyFogToDevice = Graphics_D3D11_PF_ApplyFogEnable;
  f.SetTextureAddress = Graphics_D3D11_PF_SetTextureAddress;
  f.SetTexCoordTransform = Graphics_D3D11_PF_SetTexCoordTransform;
  f.SetWorldMatrix = Graphics_D3D11_PF_SetWorldMatrix;
  f.SetViewMatrix = Graphics_D3D11_PF_SetViewMatrix;
  // The world and view transforms have two entries each in the table, and both lead to the same
  // function here.
  f.SetTransformWorld = Graphics_D3D11_PF_SetWorldMatrix;
  f.SetTransformView = Graphics_D3D11_PF_SetViewMatrix;
  f.SetProjectionMatrix = Graphics_D3D11_PF_SetProjectionMatrix;
  f.SetLighting = Graphics_D3D11_StateCache_SetLighting;
  f.SetLightEnable = Graphics_D3D11_StateCache_SetLightEnable;
  f.SetLight = [](int slot, const LIGHT_DATA *light) {
    // Refused before the light's fields are read. The other pointers in this function stay on its
    // own stack.
    if (light == nullptr) return -1;
    const LIGHT_PARAM &p = light->Param;
    // Filled by position, so the values must stand in the order in which D3D11_LIGHT_PARAM
    // declares its members. The copy lives on the stack for the length of the call.
    const D3D11_LIGHT_PARAM d = {p.Kind,
                                 {p.Diffuse.r, p.Diffuse.g, p.Diffuse.b, p.Diffuse.a},
                                 {p.Specular.r, p.Specular.g, p.Specular.b, p.Specular.a},
                                 {p.Ambient.r, p.Ambient.g, p.Ambient.b, p.Ambient.a},
                                 {p.Position.x, p.Position.y, p.Position.z},
                                 {p.Direction.x, p.Direction.y, p.Direction.z},
                                 p.Range, p.Falloff, p.Attenuation0, p.Attenuation1, p.Attenuation2, p.Theta, p.Phi};
    return Graphics_D3D11_StateCache_SetLight(slot, &d);
  };
  f.SetRenderTargetSlot = Graphics_D3D11_PF_SetRenderTargetSlot;
  // Changes the argument order to that of the back end's function. The target number and the
  // previous shadow map are not needed there and are dropped.
  f.SetDrawTarget = [](int, int prevSurface, int prevMipLevel, GRAPH_HANDLE_DATA *graph, GRAPH_HANDLE_DATA *prevGraph,
                       SHADOWMAP_HANDLE_DATA *shadowMap, SHADOWMAP_HANDLE_DATA *) {
    return Graphics_D3D11_SetDrawTargetViews(shadowMap, graph, prevGraph, prevSurface, prevMipLevel, nullptr);
  };
  f.SetDrawTargetPost = Graphics_D3D11_PF_SetDrawTargetPost;
  f.ApplyDepthBuffer = [](int, int, int, int) { return Graphics_D3D11_PF_ApplyDepthBuffer(nullptr); };
  // Shadow maps.
  f.ShadowMap_Create = Graphics_D3D11_PF_ShadowMap_Create;
  f.ShadowMap_Release = Graphics_D3D11_PF_ShadowMap_Release;
  f.ShadowMap_RefreshParams = Graphics_D3D11_PF_ShadowMap_RefreshParams;
  f.ShadowMap_RefreshSlots = Graphics_D3D11_PF_ShadowMap_RefreshSlots;
  // Mask screen.
  f.Mask_ReleaseOld = Graphics_D3D11_PF_Mask_ReleaseOld;
  f.Mask_Create = Graphics_D3D11_PF_Mask_Create;
  f.Mask_CopyOld = Graphics_D3D11_PF_Mask_CopyOld;
  f.Mask_DrawBegin = Graphics_D3D11_PF_Mask_DrawBegin;
  f.Mask_DrawAfter = Graphics_D3D11_PF_Mask_DrawAfter;
  f.Mask_Release = Graphics_D3D11_PF_Mask_Release;
  f.Mask_SetUse = Graphics_D3D11_PF_Mask_SetUse;
  f.Mask_UpdateImage = Graphics_D3D11_PF_Mask_UpdateImage;
  return f;
}

// constinit makes the compiler reject a table that would need code at start-up, so it is complete
// before the first dynamic initialiser of the program runs.
constinit const GRAPHICS_HARDWARE_FUNCTIONS GraphicsD3D11Functions = Graphics_D3D11_BuildFunctions();
