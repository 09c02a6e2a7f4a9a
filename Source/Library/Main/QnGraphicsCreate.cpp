// Graph creation and image transfer: the creation parameters and the format description derived
// from them, the table of 49 texture formats, empty and drawable Graphs, the transfer of base images
// into Graphs (whole, partial, divided, colour fills, draw-screen copies) and the shared utility
// Graphs. Source rectangles are clipped to the image before any pixel is read.
// Calls: QnGraphicsGraph (records and shared pictures), QnGraphicsDispatch (texture transfers),
// QnMemImg (software pictures), QnBaseImage (decompression), QnBaseImageLoad (load settings, DIB
// sections), QnGraphicsLoad (restore sources), QnASyncLoad (creation jobs), QnWindow (the wait while
// inactive), QnColorCode, QnHandle, QnLog.
// State: the two utility Graph handles; the format table, built once.

#include "QnGraphicsCreate.h"

#include <algorithm>
#include <cstring>

#include "QnASyncLoad.h"
#include "QnColorCode.h"
#include "QnGraphics.h"
#include "QnGraphicsLoad.h"
#include "QnGraphicsPrimitive.h"
#include "QnGraphicsSetting.h"
#include "QnGraphicsTarget.h"
#include "QnLog.h"
#include "QnMemory.h"
#include "QnMovie.h"
#include "QnPlatform.h"

// ---- Constants ----------------------------------------------------------------------------------

static constexpr int CREATE_MAX_MIP_LEVELS = 32;
// Packed as 0xRRGGBB, the order in which Create_PickPaletteTransIndex splits it, so this default
// is red 255, green 0, blue 255.
static constexpr uint32_t CREATE_DEFAULT_TRANS_COLOR = 0xFF00FF;
static constexpr int CREATE_WHITE_SIZE = 8;
static constexpr int CREATE_NOISE_SIZE = 4;

// Grey levels of the 4 x 4 noise texture, row by row.
static constexpr float CreateNoiseValues[CREATE_NOISE_SIZE * CREATE_NOISE_SIZE] = {
    -0.572440565f, 0.197598547f,  0.575092912f,  -0.518322647f, -0.26719141f,  0.373371482f,
    0.570049047f,  0.168796256f,  -0.40046382f,  -0.727752805f, -0.899124384f, -0.234357566f,
    -0.282206804f, 0.222607225f,  0.469521672f,  0.743825138f};

// ---- Records ------------------------------------------------------------------------------------

// One row of the texture-format table.
enum CREATE_FORMAT_KIND : uint8_t { CREATE_FORMAT_EMPTY, CREATE_FORMAT_MASK, CREATE_FORMAT_CHANNEL, CREATE_FORMAT_SPECIAL };

// A mask row fills BitDepth and the four masks and leaves the channel fields at 0; a channel row
// does the reverse. Create_BuildFormatTable hands both halves to SetupPixelFormat, so the half
// that does not apply has to stay zero.
struct CREATE_FORMAT_ROW {
  CREATE_FORMAT_KIND Kind;
  uint8_t BitDepth;
  uint32_t RedMask, GreenMask, BlueMask, AlphaMask;
  uint8_t ChannelCount, ChannelBits, ChannelFloat;
};

static constexpr uint32_t CREATE_R8 = 0xFF0000, CREATE_G8 = 0xFF00, CREATE_B8 = 0xFF, CREATE_A8 = 0xFF000000;

// Builds a row described by bit masks. For example, depth 16 with 0xF800, 0x7E0 and 0x1F gives 5
// red, 6 green and 5 blue bits and no alpha.
static constexpr CREATE_FORMAT_ROW Create_Mask(uint8_t depth, uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
  return CREATE_FORMAT_ROW{CREATE_FORMAT_MASK, depth, r, g, b, a, 0, 0, 0};
}
// Builds a row described by equal channels, so count 2, bits 16, isFloat 1 stands for two 16-bit
// floats per pixel.
static constexpr CREATE_FORMAT_ROW Create_Channels(uint8_t count, uint8_t bits, uint8_t isFloat) {
  return CREATE_FORMAT_ROW{CREATE_FORMAT_CHANNEL, 0, 0, 0, 0, 0, count, bits, isFloat};
}
static constexpr CREATE_FORMAT_ROW CREATE_EMPTY = {CREATE_FORMAT_EMPTY, 0, 0, 0, 0, 0, 0, 0, 0};
// The depth of 32 and the masks serve just for the SetupPixelFormat call; Create_BuildFormatTable
// then replaces the depth with 4 or 8.
static constexpr CREATE_FORMAT_ROW CREATE_SPECIAL = {CREATE_FORMAT_SPECIAL, 32, CREATE_R8, CREATE_G8, CREATE_B8,
                                                     CREATE_A8, 0, 0, 0};
static constexpr CREATE_FORMAT_ROW CREATE_R5G6B5 = Create_Mask(16, 0xF800, 0x7E0, 0x1F, 0);
static constexpr CREATE_FORMAT_ROW CREATE_X8R8G8B8 = Create_Mask(32, CREATE_R8, CREATE_G8, CREATE_B8, 0);
static constexpr CREATE_FORMAT_ROW CREATE_A8R8G8B8 = Create_Mask(32, CREATE_R8, CREATE_G8, CREATE_B8, CREATE_A8);

// Indexed by texture-format index. The palette formats are left empty; rows 12-22 carry the special
// codes 1-11.
static constexpr CREATE_FORMAT_ROW CreateFormatRows[GRAPH_TEXTURE_FORMAT_COUNT] = {
    CREATE_EMPTY, CREATE_EMPTY, CREATE_EMPTY, CREATE_EMPTY, CREATE_EMPTY, CREATE_EMPTY,  // 0-5 palettes
    CREATE_R5G6B5, CREATE_X8R8G8B8,                                                      // 6, 7
    Create_Mask(16, 0xF00, 0xF0, 0xF, 0xF000), CREATE_A8R8G8B8,                          // 8, 9
    Create_Mask(16, 0x7C00, 0x3E0, 0x1F, 0x8000), CREATE_A8R8G8B8,                       // 10, 11 alpha test
    CREATE_SPECIAL, CREATE_SPECIAL, CREATE_SPECIAL, CREATE_SPECIAL, CREATE_SPECIAL, CREATE_SPECIAL,
    CREATE_SPECIAL, CREATE_SPECIAL, CREATE_SPECIAL, CREATE_SPECIAL, CREATE_SPECIAL,  // 12-22
    CREATE_EMPTY,                                                                    // 23
    Create_Channels(4, 16, 0), Create_Channels(4, 16, 1), Create_Channels(4, 32, 1),  // 24-26
    Create_Channels(1, 8, 0), Create_Channels(1, 16, 0), Create_Channels(1, 16, 1), Create_Channels(1, 32, 1),  // 27-30
    Create_Channels(2, 8, 0), Create_Channels(2, 16, 0), Create_Channels(2, 16, 1), Create_Channels(2, 32, 1),  // 31-34
    CREATE_R5G6B5, CREATE_X8R8G8B8, CREATE_A8R8G8B8,                                  // 35-37 drawable
    Create_Channels(4, 16, 0), Create_Channels(4, 16, 1), Create_Channels(4, 32, 1),  // 38-40 drawable
    Create_Channels(1, 8, 0), Create_Channels(1, 16, 0), Create_Channels(1, 16, 1), Create_Channels(1, 32, 1),  // 41-44
    Create_Channels(2, 8, 0), Create_Channels(2, 16, 0), Create_Channels(2, 16, 1), Create_Channels(2, 32, 1),  // 45-48
};

// Row of special code 1. It must agree with the 11 + special in Graphics_Texture_GetFormatIndex,
// which does the opposite conversion, and with the place of the special rows in CreateFormatRows.
static constexpr int CREATE_FIRST_SPECIAL_INDEX = 12;

// The array sits in a struct so that Create_BuildFormatTable can return it by value and a static
// can be initialised from it.
struct CREATE_FORMAT_TABLE {
  PIXELFORMAT Formats[GRAPH_TEXTURE_FORMAT_COUNT];
};

// ---- Module state -------------------------------------------------------------------------------

// Reset to -1 by the handle manager when the Graph is deleted.
static int32_t CreateWhiteTexture = -1;
// Like the white texture's handle, it is registered with the handle manager by
// Create_UtilityGraph, so a deleted Graph leaves -1 here and the next request builds a new one.
static int32_t CreateNoiseTexture = -1;

// ---- Internal functions -------------------------------------------------------------------------

static CREATE_FORMAT_TABLE Create_BuildFormatTable(void) {
  // Zeroed first because empty rows are skipped below: their formats stay all zero, and a lookup
  // of such an index still yields a pointer.
  CREATE_FORMAT_TABLE table = {};
  for (int i = 0; i < GRAPH_TEXTURE_FORMAT_COUNT; ++i) {
    const CREATE_FORMAT_ROW &row = CreateFormatRows[i];
    PIXELFORMAT &format = table.Formats[i];
    if (row.Kind == CREATE_FORMAT_EMPTY) continue;
    SetupPixelFormat(&format, row.BitDepth, row.RedMask, row.GreenMask, row.BlueMask, row.AlphaMask, row.ChannelCount,
                     row.ChannelBits, row.ChannelFloat);
    if (row.Kind == CREATE_FORMAT_SPECIAL) {
      // Row 12 gives code 1 and row 22 gives code 11.
      const int code = i - CREATE_FIRST_SPECIAL_INDEX + 1;
      // These two fields are written after SetupPixelFormat because they replace what it derived
      // from the row's masks and depth of 32.
      format.blockFormat = uint8_t(code);
      format.bitDepth = code == 1 ? 4 : 8;
    }
  }
  return table;
}

// A block-compressed picture's size in whole blocks; 1 when it is block-compressed.
static int Create_RoundToBlocks(BASEIMAGE *picture) {
  // Changes just the size in the description, not the pixels, so callers pass a copy when the
  // original must keep its size. A 5 x 3 block-compressed picture becomes 8 x 4.
  if (!Graphics_IsBlockFormat(picture->format.blockFormat)) return 0;
  picture->width = Graphics_RoundUp4(picture->width);
  picture->height = Graphics_RoundUp4(picture->height);
  return 1;
}

// Levels of a full mip chain: halvings until both sides are 1, counting the first level.
static int Create_FullMipLevels(int width, int height) {
  // An 8 x 2 picture goes 8 x 2, 4 x 1, 2 x 1, 1 x 1 and so has 4 levels. Sizes of 1 or less give
  // 1 level.
  int levels = 1;
  // The limit of 32 is a backstop: the largest int side reaches 1 after 30 halvings, which makes
  // 31 levels.
  while ((width > 1 || height > 1) && levels < CREATE_MAX_MIP_LEVELS) {
    // The shorter side stays at 1 while the longer one is still being halved; without the floor it
    // would fall to 0.
    width = std::max(width / 2, 1);
    height = std::max(height / 2, 1);
    ++levels;
  }
  return levels;
}

// Several Graphs can lie in one shared picture, each at its OrigX, OrigY. Operations that touch
// the whole picture are allowed just when this returns 1, since otherwise they would overwrite the
// neighbours. Orig must not be null, so callers test it first.
static int Create_IsWholePicture(const GRAPH_HANDLE_DATA *record) {
  const GRAPH_ORIG_DATA *orig = record->Orig;
  return record->OrigX == 0 && record->OrigY == 0 && record->Width == orig->Width && record->Height == orig->Height;
}

// Four-channel formats count as having alpha even when no alpha mask width is recorded for them.
static int Create_ImageHasAlpha(const BASEIMAGE *image) {
  return image->format.alphaWidth != 0 || image->format.channelCount == 4;
}

// An A8R8G8B8 image of one colour; the caller frees it.
static int Create_FilledImage(int width, int height, int red, int green, int blue, int alpha, BASEIMAGE *out) {
  if (CreateARGB8BaseImage(width, height, out) != 0) {
    Log_AddUtf16(u"標準イメージ用のメモリ確保に失敗しました\n");
    return -1;
  }
  // Each component must lie in 0 to 255, or its bits would spill into the neighbouring channel;
  // the filling functions clamp beforehand. Alpha 255 with red 255 gives 0xFFFF0000.
  const uint32_t color = uint32_t(alpha) << 24 | uint32_t(red) << 16 | uint32_t(green) << 8 | uint32_t(blue);
  for (int y = 0; y < height; ++y) {
    // Rows are found through the pitch because a row may take more bytes than its pixels, and the
    // product is 64-bit so that a tall image does not overflow int.
    uint32_t *row = reinterpret_cast<uint32_t *>(static_cast<uint8_t *>(out->pixels) + int64_t(y) * out->pitch);
    std::fill(row, row + width, color);
  }
  return 0;
}

// The first palette entry of a software picture that holds the transparent colour becomes its
// transparent index (0 when none does).
static void Create_PickPaletteTransIndex(GRAPH_ORIG_DATA *orig) {
  MEMIMG_BODY *body = orig->SoftImage.Body;
  // Pictures without a palette are left untouched, so the caller need not check the body's kind
  // first.
  if (body == nullptr || body->UsePalette == 0 || body->Palette == nullptr) return;
  const uint32_t c = orig->TransColor;
  // The colour is converted to the picture's own pixel format, because palette entries are stored
  // in that format and are compared as raw values.
  const uint32_t key = MakeColorCodeForFormat(MemImg_GetPixelFormat(body->ColorType, 0, 0), int((c >> 16) & 0xFF),
                                              int((c >> 8) & 0xFF), int(c & 0xFF), 0);
  uint32_t index = 0;
  for (uint32_t i = 0; i < 256; ++i) {
    // Palette entries are 16 bits wide for R5G6B5 pictures and 32 bits wide for the others, so the
    // cast has to follow the colour type.
    const uint32_t entry = body->ColorType == MEMIMG_COLORTYPE_R5G6B5 ? static_cast<const uint16_t *>(body->Palette)[i]
                                                                     : static_cast<const uint32_t *>(body->Palette)[i];
    // For 32-bit entries the top byte is left out of the comparison, so 0xFFFF00FF and 0x00FF00FF
    // count as the same colour.
    const uint32_t mask = body->ColorType == MEMIMG_COLORTYPE_R5G6B5 ? 0xFFFFu : 0xFFFFFFu;
    if ((entry & mask) == (key & mask)) {
      // The search ends at the lowest matching index; later entries of the same colour do not
      // become transparent through it.
      index = i;
      break;
    }
  }
  body->TransColor = index;
}

// Clips a copy of width x height from (*sourceX, *sourceY) to (*destX, *destY) to both rectangles
// (0, 0, sourceWidth, sourceHeight) and (0, 0, destWidth, destHeight); 0 when nothing remains.
static int Create_ClipCopy(int *sourceX, int *sourceY, int *destX, int *destY, int *width, int *height,
                           int sourceWidth, int sourceHeight, int destWidth, int destHeight) {
  // 64-bit copies keep the negations and differences below from overflowing, even for coordinates
  // near the int limits.
  int64_t sx = *sourceX, sy = *sourceY, dx = *destX, dy = *destY, w = *width, h = *height;
  // Source and destination have to move together, so one shift covers the larger overhang. With
  // source x -3, destination x -5 and width 10 the shift is 5, giving source 2, destination 0 and
  // width 5.
  const int64_t shiftX = std::max<int64_t>({0, -sx, -dx}), shiftY = std::max<int64_t>({0, -sy, -dy});
  sx += shiftX, dx += shiftX, w -= shiftX;
  sy += shiftY, dy += shiftY, h -= shiftY;
  // The far sides are cut after the shift, against what remains of both rectangles. Continuing
  // that example, a source 4 wide leaves min(5, 4 - 2), so 2 columns.
  w = std::min({w, int64_t(sourceWidth) - sx, int64_t(destWidth) - dx});
  h = std::min({h, int64_t(sourceHeight) - sy, int64_t(destHeight) - dy});
  // The caller's values are written back after this test, so they keep their old contents when
  // nothing remains.
  if (w <= 0 || h <= 0) return 0;
  *sourceX = int(sx), *sourceY = int(sy), *destX = int(dx), *destY = int(dy), *width = int(w), *height = int(h);
  return 1;
}

// Creates one of the utility Graphs from a base image.
static int Create_UtilityGraph(int32_t *global, const GRAPH_CREATE_PARAM *param, BASEIMAGE *image) {
  // The handle comes first because the picture is created into it; if creation or filling fails,
  // it is deleted again and the global keeps its value.
  const int graph = Handle_Create(HANDLE_TYPE_GRAPH, 0, -1);
  int result = graph >= 0 ? 0 : -1;
  if (result == 0 && (Graphics_Graph_CreateFromBaseImageFormat(param, graph, image, nullptr, 0) != 0 ||
                      Graphics_Graph_FillFromImageAt(image, nullptr, 0, 0, graph, 0, 0) != 0)) {
    Handle_Delete(graph);
    result = -1;
  }
  // Takes over the image from the caller and frees it on success and on failure alike, also when
  // no handle could be made.
  FreeBaseImage(image);
  if (result != 0) return -1;
  // The picture can be rebuilt from constants, so it may be dropped with the device: the getters
  // test their handle and create the Graph anew.
  Graphics_Graph_GetData(graph, 1)->DeleteOnDeviceLost = 1;
  *global = graph;
  // The manager keeps this address and writes to it later, so the global must live as long as the
  // Graph; both callers pass a static.
  Handle_SetDeleteFlagAddress(graph, global);
  return graph;
}

// What the drawable and the plain-format parameters share.
static int Create_InitParamCommon(GRAPH_CREATE_PARAM *param, int bitDepth, int alpha) {
  if (param == nullptr) return -1;
  // Fields not named below are meant to be 0, so the record is cleared before any is set; the
  // callers add their own fields afterwards.
  std::memset(param, 0, sizeof(*param));
  param->TransColor = CREATE_DEFAULT_TRANS_COLOR;
  param->ColorBitDepth = bitDepth;
  param->AlphaChannel = alpha;
  // One level means no mip chain; -1 would ask Graphics_Graph_SetupFormatDesc for the full one.
  param->MipLevels = 1;
  param->Reserved2 = 1;
  param->NoSeparateAlpha = 1;
  return 0;
}

// ---- Parameters and formats ---------------------------------------------------------------------

int InitGraphCreateParamFromSettings(GRAPH_CREATE_PARAM *param) {
  if (param == nullptr) return -1;
  const GRAPH_CREATE_SETTINGS &s = g_GraphicsSystem.CreateSettings;
  // ChannelCount and FloatChannels are not taken from the settings and stay 0 here.
  // Graphics_Graph_CreateFromBaseImageFormat fills them in when the image itself has a channel
  // format.
  std::memset(param, 0, sizeof(*param));
  param->TransColor = s.TransColor;
  param->ColorBitDepth = s.ColorBitDepth;
  param->ChannelBits = s.ChannelBits;
  param->AlphaTest = s.AlphaTest;
  param->AlphaChannel = s.AlphaChannel;
  param->CubeMap = s.CubeMap;
  param->BlendImage = s.BlendImage;
  // The setting is stored the other way round, so a zeroed settings record means a managed
  // texture; the depth buffer setting below works the same way.
  param->ManagedTexture = s.NotManagedTexture == 0 ? 1 : 0;
  param->Reserved1[1] = s.Reserved1;
  param->Drawable = s.Drawable;
  param->DrawableAlpha = s.DrawableAlpha;
  param->DrawableFloat = s.DrawableFloat;
  param->UseDepthBuffer = s.NotUseDepthBuffer == 0 ? 1 : 0;
  param->DrawableMipLevels = s.DrawableMipLevels;
  param->DrawableChannelCount = s.DrawableChannelCount;
  param->DepthBits = s.DepthBits;
  param->MultiSampleCount = s.MultiSampleCount;
  param->MultiSampleQuality = s.MultiSampleQuality;
  param->MipLevels = s.MipLevels;
  param->MaxTextureSize = s.MaxTextureSize;
  param->Reserved2 = s.Reserved2;
  param->NoSeparateAlpha = s.NoSeparateAlpha;
  param->NoPaletteTexture = s.NoPaletteTexture;
  param->Reserved3[1] = s.Reserved3;
  return 0;
}

// The alpha flag goes into both AlphaChannel and DrawableAlpha, because the format description of
// a drawable Graph reads the latter. DrawableMipLevels stays 0, which the description raises to 1.
int InitGraphCreateParamDrawable(GRAPH_CREATE_PARAM *param, int bitDepth, int alpha) {
  if (Create_InitParamCommon(param, bitDepth, alpha) != 0) return -1;
  param->DrawableAlpha = alpha;
  param->Drawable = 1;
  return 0;
}

// For plain textures: Drawable stays 0 and the texture is managed. When alpha and alphaTest are
// both given, alpha wins in the hardware format description.
int InitGraphCreateParamFormat(GRAPH_CREATE_PARAM *param, int bitDepth, int alpha, int alphaTest) {
  if (Create_InitParamCommon(param, bitDepth, alpha) != 0) return -1;
  param->AlphaTest = alphaTest;
  param->ManagedTexture = 1;
  return 0;
}

int InitGraphLoadParam(GRAPH_LOAD_PARAM *param) {
  if (param == nullptr) return -1;
  // Clears the whole record first, as the three initialisers below fill in its sub-records;
  // clearing later would undo their work.
  std::memset(param, 0, sizeof(*param));
  InitImageLoadParam(&param->Image, 0);
  Movie_InitOpenParam(&param->Movie);
  InitGraphCreateParamFromSettings(&param->Create);
  // These four flags belong to loading and not to the creation record, so
  // InitGraphCreateParamFromSettings does not carry them over.
  const GRAPH_CREATE_SETTINGS &s = g_GraphicsSystem.CreateSettings;
  param->NotUseTransColor = s.NotUseTransColor;
  param->TransColorToAlpha = s.TransColorToAlpha;
  param->TransColorFromTopLeft = s.TransColorFromTopLeft;
  param->NoRestoreSource = s.NoRestoreSource;
  return 0;
}

// Sets the fields common to both back ends, then those that depend on Drawable, and finally either
// reduces the description to what software pictures use or completes it for hardware. Later steps
// overwrite earlier ones on purpose, so their order matters. The result feeds
// Graphics_Texture_GetFormatIndex.
int Graphics_Graph_SetupFormatDesc(GRAPH_FORMAT_DESC *desc, const GRAPH_CREATE_PARAM *param, int width, int height,
                                   int alpha, int palette, int paletteBits, int specialFormat, int mipCount) {
  if (desc == nullptr || param == nullptr) return -1;
  std::memset(desc, 0, sizeof(*desc));
  desc->Hardware = g_GraphicsSystem.HardwareActive != 0 ? 1 : 0;
  desc->CubeMap = param->CubeMap != 0 ? 1 : 0;
  desc->Managed = param->ManagedTexture != 0 ? 1 : 0;
  desc->Reserved[0] = uint8_t(param->Reserved1[0]);
  desc->Reserved[1] = uint8_t(param->Reserved1[1]);
  desc->SpecialFormat = uint8_t(specialFormat);
  // The mip count never exceeds the full chain, so it fits its byte.
  int mips = mipCount;
  // A mipCount of -1 hands the choice to the parameters, and -1 there means the full chain: 256 x
  // 64 then gets 9 levels.
  if (mips == -1) mips = param->MipLevels == -1 ? Create_FullMipLevels(width, height) : param->MipLevels;
  // Requests are limited to what the size allows: 12 levels for 16 x 16 become 5, and 0 becomes 1.
  desc->MipLevels = uint8_t(std::clamp(mips, 1, Create_FullMipLevels(width, height)));

  // A drawable Graph takes its alpha from DrawableAlpha and ignores the alpha argument; alpha
  // test, blend image and management are switched off whatever the parameters say.
  if (param->Drawable != 0) {
    desc->Drawable = 1;
    desc->Alpha = param->DrawableAlpha != 0 ? 1 : 0;
    desc->MipLevels = 1;
    desc->AlphaTest = 0;
    desc->BlendImage = 0;
    desc->Managed = 0;
  } else {
    desc->Drawable = 0;
    desc->Alpha = alpha != 0 ? 1 : 0;
    desc->AlphaTest = param->AlphaTest != 0 ? 1 : 0;
    desc->BlendImage = param->BlendImage != 0 ? 1 : 0;
  }
  desc->Palette = palette != 0 ? 1 : 0;

  // Software pictures leave here with the hardware-related fields at 0, including MipLevels, which
  // is therefore not at least 1 in this case.
  if (desc->Hardware == 0) {
    desc->SpecialFormat = 0;
    desc->BitDepth = uint8_t(param->ColorBitDepth != 0 ? param->ColorBitDepth : g_GraphicsSystem.Screen.ColorBits);
    // In software a Graph counts as drawable unless it is a blend image, whether or not the
    // parameters asked for it.
    desc->Drawable = desc->BlendImage != 0 ? 0 : 1;
    desc->Software = 1;
    desc->CubeMap = desc->MipLevels = desc->AlphaTest = desc->FloatChannels = 0;
    desc->ChannelCount = desc->ChannelBits = desc->MultiSampleCount = desc->MultiSampleQuality = 0;
    return 0;
  }

  // An explicit depth comes first; without one, alpha forces 32 bits and other Graphs follow the
  // screen's depth.
  desc->BitDepth =
      uint8_t(param->ColorBitDepth != 0 ? param->ColorBitDepth : desc->Alpha != 0 ? 32 : g_GraphicsSystem.Screen.ColorBits);
  desc->ChannelCount = uint8_t(param->ChannelCount);
  // ChannelBits may be set in the parameters without a channel count. Copying it then would
  // mislead the index lookup: 16 bits with count 0 would select row 24, a four-channel format, for
  // an ordinary texture.
  if (param->ChannelCount > 0) desc->ChannelBits = uint8_t(param->ChannelBits);
  desc->FloatChannels = param->FloatChannels != 0 ? 1 : 0;
  if (desc->Alpha != 0) desc->AlphaTest = 0;
  // Blend images have a fixed form of 32 bits with alpha, so this follows the depth and alpha
  // choices and replaces them.
  if (desc->BlendImage != 0) {
    desc->BitDepth = 32;
    desc->Alpha = 1;
    desc->Drawable = 0;
    desc->AlphaTest = 0;
  }
  if (desc->Drawable != 0) {
    // Replaces the single level set above with the requested count, kept between 1 and the full
    // chain.
    desc->MipLevels = uint8_t(std::clamp(param->DrawableMipLevels, 1, Create_FullMipLevels(width, height)));
    desc->ChannelCount = uint8_t(param->DrawableChannelCount);
    // Unlike for plain textures, the bits are copied even when the channel count is 0: 16 bits
    // without a count then select the four-channel drawable row 38, or 39 for floats.
    desc->ChannelBits = uint8_t(param->ChannelBits);
    desc->FloatChannels = param->DrawableFloat != 0 ? 1 : 0;
    desc->MultiSampleCount = uint8_t(param->MultiSampleCount);
    desc->MultiSampleQuality = uint8_t(param->MultiSampleQuality);
  } else if (desc->Palette != 0) {
    // Depth 4 or 8 is what marks a palette format for Graphics_Texture_GetFormatIndex; a
    // paletteBits value other than 4 is taken as 8.
    desc->BitDepth = paletteBits == 4 ? 4 : 8;
  }
  return 0;
}

// Tests go from the most specific property to the least: special code, one or two channels,
// palette depth, drawable, then plain colour. The numbers are row positions in CreateFormatRows,
// so changing that table's order means changing them too.
int Graphics_Texture_GetFormatIndex(const GRAPH_FORMAT_DESC *desc) {
  const int b = desc->BitDepth, c = desc->ChannelBits;
  const int special = desc->SpecialFormat, drawable = desc->Drawable, isFloat = desc->FloatChannels;
  const int alpha = desc->Alpha, alphaTest = desc->AlphaTest;
  // Codes 1 to 11 map to rows 12 to 22; other values fall through to the ordinary formats.
  if (special >= 1 && special <= 11) return 11 + special;
  if (desc->ChannelCount == 1) {
    const int base = drawable ? 41 : 27, floatBase = drawable ? 43 : 29;
    // The comparison adds 0 or 1 to step from the narrow to the wide row. Channel bits decide when
    // given, otherwise the depth of the whole pixel: a drawable one-channel float of 32 bits gives
    // 43 + 1 = 44.
    return isFloat ? floatBase + (c ? c >= 32 : b >= 32) : base + (c ? c >= 16 : b >= 16);
  }
  if (desc->ChannelCount == 2) {
    const int base = drawable ? 45 : 31, floatBase = drawable ? 47 : 33;
    // With two channels the pixel depth limits are twice as high: depth 32 without channel bits
    // gives row 32, two 16-bit channels.
    return isFloat ? floatBase + (c ? c >= 32 : b >= 64) : base + (c ? c >= 16 : b >= 32);
  }
  // Four-bit palettes use the even rows 0, 2 and 4, eight-bit ones the odd rows 1, 3 and 5; within
  // each, alpha is tested before alpha test.
  if (b == 4) return alpha ? 2 : alphaTest ? 4 : 0;
  if (b == 8) return alpha ? 3 : alphaTest ? 5 : 1;
  if (drawable) {
    // Without channel bits the division picks the row: depth 64 gives 39 + 0, depth 128 gives 39 +
    // 1.
    if (isFloat) return c ? (c < 32 ? 39 : 40) : 39 + b / 128;
    // Alpha outranks the depth here, so a 16-bit drawable with alpha gets the 32-bit row 37.
    return c > 8 ? 38 : (alpha || alphaTest) ? 37 : b == 16 ? 35 : 36;
  }
  if (isFloat) return c ? (c < 32 ? 25 : 26) : 25 + b / 128;
  if (c > 8) return 24;
  // At 16 bits the choice is 4-4-4-4 with alpha, 1-5-5-5 with alpha test and 5-6-5 with neither.
  if (b == 16) return alpha ? 8 : alphaTest ? 10 : 6;
  // Depths without a case of their own, such as 24, end up in the 32-bit rows.
  return alpha ? 9 : alphaTest ? 11 : 7;
}

// Out-of-range indices give null. Palette indices and row 23 give a zeroed format instead, so a
// non-null result alone does not mean a usable one.
const PIXELFORMAT *Graphics_Texture_GetFormatPixelFormat(int index) {
  if (index < 0 || index >= GRAPH_TEXTURE_FORMAT_COUNT) return nullptr;
  // Built on the first call; the language runs a static's initialiser once even if threads arrive
  // together. Returned pointers stay valid for the rest of the program.
  static const CREATE_FORMAT_TABLE table = Create_BuildFormatTable();
  return &table.Formats[index];
}

// The description is zeroed except for these four fields, so the lookup ends in rows 6 to 11 or 35
// to 37 and the result is not null.
const PIXELFORMAT *GetTextureFormatColorData(int alpha, int alphaTest, int is32, int drawable) {
  GRAPH_FORMAT_DESC desc = {};
  desc.Alpha = alpha != 0 ? 1 : 0;
  desc.AlphaTest = alphaTest != 0 ? 1 : 0;
  desc.BitDepth = is32 != 0 ? 32 : 16;
  desc.Drawable = drawable != 0 ? 1 : 0;
  return Graphics_Texture_GetFormatPixelFormat(Graphics_Texture_GetFormatIndex(&desc));
}

// ---- Creation -----------------------------------------------------------------------------------

// The job of an asynchronous creation: the arguments as CreateEmptyGraphWithParam packed them.
static int Create_EmptyGraphJob(ASYNC_LOAD_JOB *job) {
  const uint8_t *args = ASyncLoad_JobArguments(job);
  int offset = 0;
  GRAPH_CREATE_PARAM param;
  // The reads below must follow the packing order in Create_MakeEmptyGraphJob exactly, as each one
  // moves the shared offset on. A failed record turns into result -1, and the handle is still read
  // because the job has to be finished for it.
  const bool unpacked = ASyncLoad_UnpackRecord(args, &offset, &param);
  const int graph = ASyncLoad_UnpackInt(args, &offset);
  const int width = ASyncLoad_UnpackInt(args, &offset);
  const int height = ASyncLoad_UnpackInt(args, &offset);
  // The value has no use here but must be consumed, or the palette would be read from its place.
  ASyncLoad_UnpackInt(args, &offset);  // the carried int
  const int palette = ASyncLoad_UnpackInt(args, &offset);
  const int paletteBits = ASyncLoad_UnpackInt(args, &offset);
  const int alpha = ASyncLoad_UnpackInt(args, &offset);
  const int result =
      unpacked ? Graphics_Graph_CreateOrigData(&param, graph, width, height, alpha, palette, paletteBits, 0, -1, 1) : -1;
  return ASyncLoad_FinishHandleJob(graph, result, 1);
}

// The creation packed into a job; null when it cannot be made.
static ASYNC_LOAD_JOB *Create_MakeEmptyGraphJob(const GRAPH_CREATE_PARAM *param, int graph, int width, int height,
                                                int carried, int palette, int paletteBits) {
  // This order is the contract with Create_EmptyGraphJob; a value added here needs a matching read
  // there at the same position.
  const int32_t ints[] = {graph, width, height, carried, palette, paletteBits, param->AlphaChannel};
  return ASyncLoad_MakeJob(Create_EmptyGraphJob, [&](uint8_t *args, int *offset) {
    // The record itself goes into the job because the caller's may be gone when the job runs:
    // CreateDrawableGraph passes a local one.
    ASyncLoad_PackBytes(args, offset, param, int(sizeof(*param)));
    for (int32_t value : ints) ASyncLoad_PackInt(args, offset, value);
  });
}

// Creates the Graph at once or queues a job for it. When queued, the returned handle exists before
// its picture does. The carried value travels with a queued job and plays no part in a direct
// creation.
int CreateEmptyGraphWithParam(const GRAPH_CREATE_PARAM *param, int width, int height, int carried, int palette,
                              int paletteBits, int asyncFlag, int onWorker) {
  if (param == nullptr) return -1;
  // A loading worker does not wait for the window to become active again.
  if (!onWorker) WaitWhileInactive();
  const int queued = ASyncLoad_ShouldQueue(asyncFlag, onWorker);
  // Queued and worker creations start with a pending load on the handle, which has to be taken
  // back later: by the job's end or by the Handle_DecASyncLoadCount calls below.
  const int graph = Handle_Create(HANDLE_TYPE_GRAPH, queued || onWorker ? 1 : 0, -1);
  if (graph < 0) return -1;
  if (queued) {
    ASYNC_LOAD_JOB *job = Create_MakeEmptyGraphJob(param, graph, width, height, carried, palette, paletteBits);
    if (ASyncLoad_QueueHandleJob(graph, job) == 0) return graph;
    // Without a job nobody would complete the handle, so it is deleted and the caller gets -1.
    Handle_Delete(graph);
    return -1;
  }
  if (Graphics_Graph_CreateOrigData(param, graph, width, height, param->AlphaChannel, palette, paletteBits, 0, -1,
                                    onWorker) != 0) {
    // The worker's pending load is taken back before the handle is deleted; the success path does
    // the same before returning.
    if (onWorker) Handle_DecASyncLoadCount(graph);
    Handle_Delete(graph);
    return -1;
  }
  if (onWorker) Handle_DecASyncLoadCount(graph);
  return graph;
}

// Starts from the current creation settings and overrides only drawing and its alpha, so depth
// buffer, multisampling and channel settings still apply.
int CreateDrawableGraph(int width, int height, int alpha) {
  if (alpha != 0 && g_GraphicsSystem.HardwareActive == 0) return -1;  // software targets have no alpha
  GRAPH_CREATE_PARAM param;
  InitGraphCreateParamFromSettings(&param);
  param.Drawable = 1;
  param.DrawableAlpha = alpha;
  return CreateEmptyGraphWithParam(&param, width, height, 0, 0, 0, IsASyncLoadEnabled(), 0);
}

// Derives from the image what the parameters leave open (cube map, palette, channel format, alpha,
// mip count) and creates the picture without transferring any pixels; the caller fills it
// afterwards, as Create_UtilityGraph does.
int Graphics_Graph_CreateFromBaseImageFormat(const GRAPH_CREATE_PARAM *param, int graph, const BASEIMAGE *image,
                                             const BASEIMAGE *alpha, int onWorker) {
  if (g_GraphicsSystem.Initialized == 0 || param == nullptr || image == nullptr) return -1;
  if (!onWorker) WaitWhileInactive();
  // The alpha image is matched to the colour image pixel by pixel, so differing sizes are refused
  // and not clipped.
  if (alpha != nullptr && (alpha->width != image->width || alpha->height != image->height)) return -1;
  // Works on a copy, so what is derived from this image does not leak into the caller's
  // parameters, which may serve for further images.
  GRAPH_CREATE_PARAM p = *param;
  const PIXELFORMAT &format = image->format;
  if (image->cubeFaceCount == 6) p.CubeMap = 1;
  int palette = 0;
  // One byte per pixel with 8-bit red, green and blue masks means the pixels are palette indices.
  // The palette is given up when a separate alpha image is used, when the parameters forbid it, or
  // when it holds alpha and no hardware is active.
  if (format.bytesPerPixel == 1 && format.redMask == CREATE_R8 && format.greenMask == CREATE_G8 &&
      format.blueMask == CREATE_B8 && (format.alphaWidth == 0 || g_GraphicsSystem.HardwareActive != 0) &&
      alpha == nullptr && p.NoPaletteTexture == 0) {
    palette = 1;
  }
  if (format.channelCount != 0 && format.channelBits != 0) {
    p.ChannelBits = format.channelBits;
    // Drawable and plain Graphs keep the float flag and channel count in different fields;
    // Graphics_Graph_SetupFormatDesc reads the pair that matches Drawable.
    if (p.Drawable != 0) {
      p.DrawableFloat = format.channelFloat;
      p.DrawableChannelCount = format.channelCount;
    } else {
      p.FloatChannels = format.channelFloat;
      p.ChannelCount = format.channelCount;
    }
  }
  const int hasAlpha = alpha != nullptr || Create_ImageHasAlpha(image);
  // An image without a mip count passes -1, which leaves the number of levels to the parameters.
  return Graphics_Graph_CreateOrigData(&p, graph, image->width, image->height, hasAlpha, palette, 8, format.blockFormat,
                                       image->mipCount >= 1 ? image->mipCount : -1, onWorker);
}

// ---- Transfers ----------------------------------------------------------------------------------

int Graphics_BltBmpOrBaseImageToGraph3(int left, int top, int right, int bottom, int destX, int destY, int graph,
                                       const BASEIMAGE *image, const BASEIMAGE *alpha, int blendFlag, int transFlag,
                                       int wholeFlag, int onWorker) {
  // The path for the transfers in this module: it clips the source, decompresses where needed,
  // then copies into the software picture or calls the hardware back end. A rectangle that ends up
  // empty counts as success.
  GRAPH_HANDLE_DATA *record = g_GraphicsSystem.Initialized != 0 ? Graphics_Graph_GetData(graph, onWorker) : nullptr;
  if (record == nullptr || record->Orig == nullptr || image == nullptr) return -1;
  GRAPH_ORIG_DATA *orig = record->Orig;
  // Cube map images go into cube map Graphs and flat images into flat ones; a mix is refused
  // before anything changes.
  if ((orig->Desc.CubeMap != 0) != (image->cubeFaceCount != 0)) return -1;
  // Copies of the descriptions; block-compressed pictures are whole blocks of 4 x 4.
  BASEIMAGE picture = *image, pictureAlpha = alpha != nullptr ? *alpha : BASEIMAGE{};
  const int block = Create_RoundToBlocks(&picture);
  if (alpha != nullptr) Create_RoundToBlocks(&pictureAlpha);
  if (block) {
    left = Graphics_RoundUp4(left), top = Graphics_RoundUp4(top);
    // The right and bottom edges follow the rounded picture size: an edge of 5 becomes 8 and still
    // covers the last, partly used block.
    right = Graphics_RoundUp4(right), bottom = Graphics_RoundUp4(bottom);
  }
  // The source rectangle is cut to the image, the destination moving along with its start.
  int64_t l = left, t = top, r = right, b = bottom, dx = destX, dy = destY;
  if (r - l <= 0 || b - t <= 0) return 0;
  // The destination is moved before l is reset, since it needs the old value: l = -4 with
  // destination 10 gives destination 14 and l = 0.
  if (l < 0) dx -= l, l = 0;
  if (t < 0) dy -= t, t = 0;
  r = std::min<int64_t>(r, picture.width);
  b = std::min<int64_t>(b, picture.height);
  if (r <= l || b <= t || dx > INT32_MAX || dy > INT32_MAX) return 0;
  left = int(l), top = int(t), destX = int(dx), destY = int(dy);
  int width = int(r - l), height = int(b - t);

  // This default holds for software pictures, which need uncompressed pixels. With hardware the
  // back end decides instead, separately for the colour and the alpha image.
  int convertImage = block, convertAlpha = Graphics_IsBlockFormat(pictureAlpha.format.blockFormat);
  if (orig->Desc.Hardware != 0) {
    convertImage = convertAlpha = 0;
    Graphics_Hardware_GetImageTransferConversion(orig, image->format.blockFormat, &convertImage,
                                                 alpha != nullptr ? alpha->format.blockFormat : -1, &convertAlpha);
  }
  // Decompressed pictures are temporary: the caller's images stay as they are.
  convertImage = convertImage != 0;
  convertAlpha = alpha != nullptr && convertAlpha != 0;
  // DecompressBaseImage works on the local descriptions, so the decompressed pixels belong to this
  // function and are freed at its end.
  if ((convertImage && DecompressBaseImage(&picture, 0) != 0) ||
      (convertAlpha && DecompressBaseImage(&pictureAlpha, 0) != 0)) {
    // The colour image may already be decompressed when the alpha image fails. Comparing the pixel
    // pointers tells the new buffer from the caller's, which must not be freed here.
    if (convertImage && picture.pixels != image->pixels) FreeBaseImage(&picture);
    Log_AddUtf16(u"標準イメージ用のメモリ確保に失敗しました\n");
    return -1;
  }
  const BASEIMAGE *from = &picture, *fromAlpha = alpha != nullptr ? &pictureAlpha : nullptr;

  int result = 0;
  if (orig->Desc.Hardware == 0) {
    if (!wholeFlag) {
      // Without wholeFlag the destination is relative to the Graph, so its place in the shared
      // picture is added; the 64-bit sum is clamped back into int.
      destX = int(std::clamp<int64_t>(int64_t(destX) + record->OrigX, INT32_MIN, INT32_MAX));
      destY = int(std::clamp<int64_t>(int64_t(destY) + record->OrigY, INT32_MIN, INT32_MAX));
    }
    // Whole-picture transfers may fill all of the shared picture, others only the graph's part.
    const int areaLeft = wholeFlag ? 0 : record->OrigX, areaTop = wholeFlag ? 0 : record->OrigY;
    const int areaWidth = wholeFlag ? orig->Width : record->Width, areaHeight = wholeFlag ? orig->Height : record->Height;
    // Create_ClipCopy expects a destination area that starts at 0, so the area's corner is
    // subtracted here and added again for the copy. With OrigX 32 and destination 4, destX is 36
    // and x is 4.
    int x = destX - areaLeft, y = destY - areaTop;
    if (Create_ClipCopy(&left, &top, &x, &y, &width, &height, from->width, from->height, areaWidth, areaHeight) &&
        MemImg_CopyFromBaseImage(from, fromAlpha, &orig->SoftImage, left, top, width, height, x + areaLeft,
                                 y + areaTop, transFlag) != 0) {
      result = -1;
    }
    // Runs after the copy, because the palette it searches arrives with the image.
    if (result == 0 && orig->Desc.Palette != 0 && from->format.bytesPerPixel == 1) Create_PickPaletteTransIndex(orig);
  } else {
    // The software branch clips against the Graph itself; here the back end receives the source
    // rectangle as cut to the image, with the destination unclipped.
    const RECT_I32 source = {left, top, left + width, top + height};
    result = Graphics_Hardware_BltImageToGraph(&source, destX, destY, graph, from, fromAlpha, blendFlag, transFlag,
                                               wholeFlag, onWorker) < 0
                 ? -1
                 : 0;
  }
  // The flags are 1 just for pictures decompressed above, so images still sharing the caller's
  // pixels are not freed.
  if (convertImage) FreeBaseImage(&picture);
  if (convertAlpha) FreeBaseImage(&pictureAlpha);
  return result;
}

// Copies one rectangle to a place within the Graph and notes where the Graph's own pixel 0, 0 lies
// in the image.
int BltBaseImagePartToGraph(const BASEIMAGE *image, const BASEIMAGE *alpha, const RECT_I32 *source, int destX,
                            int destY, int graph, int transFlag, int onWorker) {
  GRAPH_HANDLE_DATA *record = Graphics_Graph_GetData(graph, onWorker);
  if (record == nullptr || record->Orig == nullptr || source == nullptr) return -1;
  // A source left of 20 drawn at destination 5 puts the Graph's left edge at image column 15; the
  // value may be negative.
  record->SourceX = source->left - destX;
  record->SourceY = source->top - destY;
  record->SourceXF = float(record->SourceX);
  record->SourceYF = float(record->SourceY);
  return Graphics_BltBmpOrBaseImageToGraph3(source->left, source->top, source->right, source->bottom, destX, destY,
                                            graph, image, alpha, record->Orig->Desc.BlendImage, transFlag, 0, onWorker);
}

int Graphics_Graph_FillFromImageAt(const BASEIMAGE *image, const BASEIMAGE *alpha, int x, int y, int graph,
                                   int transFlag, int onWorker) {
  if (image == nullptr) return -1;
  // The rectangle has the full image size from x, y and so may reach past the image; the transfer
  // cuts it. At x = 16 a 64-wide image asks for right edge 80 and is cut to 64. The sum saturates
  // so that it cannot wrap.
  const RECT_I32 source = {x, y, int(std::min<int64_t>(int64_t(x) + image->width, INT32_MAX)),
                           int(std::min<int64_t>(int64_t(y) + image->height, INT32_MAX))};
  return BltBaseImagePartToGraph(image, alpha, &source, 0, 0, graph, transFlag, onWorker);
}

// Fills the Graphs of a divided image in two passes: the first notes each cell's origin and finds
// out whether the Graphs share one picture, the second transfers, in one go if they do and cell by
// cell if not.
int Graphics_Graph_BltImageToDivGraphs(const BASEIMAGE *image, const BASEIMAGE *alpha, int count, int columns,
                                       int rows, int cellWidth, float cellWidthF, int cellHeight, float cellHeightF,
                                       const int *graphs, int rightToLeft, int transFlag, int onWorker) {
  // Besides refusing empty input, this bounds the whole grid to int, so the products of column and
  // cell width below cannot overflow.
  if (g_GraphicsSystem.Initialized == 0 || image == nullptr || graphs == nullptr || count <= 0 || columns <= 0 ||
      rows <= 0 || int64_t(count) > int64_t(columns) * rows || cellWidth < 0 || cellHeight < 0 ||
      int64_t(columns) * cellWidth > INT32_MAX || int64_t(rows) * cellHeight > INT32_MAX) {
    return -1;
  }
  const GRAPH_ORIG_DATA *shared = nullptr;
  int oneShared = 1;
  // Every cell, the first included, takes its own cell's origin; right to left mirrors the columns.
  for (int i = 0; i < count; ++i) {
    GRAPH_HANDLE_DATA *record = Graphics_Graph_GetData(graphs[i], onWorker);
    if (record == nullptr || record->Orig == nullptr) return -1;
    // With 4 columns, i = 5 lies in row 1 at column 1, or at column 4 - 1 - 1 = 2 from right to
    // left.
    const int column = rightToLeft ? columns - 1 - i % columns : i % columns;
    const int row = i / columns;
    record->SourceX = column * cellWidth;
    record->SourceY = row * cellHeight;
    // The float origin uses the fractional cell size, so a division that is not whole does not
    // lose its remainder from cell to cell.
    record->SourceXF = float(column) * cellWidthF;
    record->SourceYF = float(row) * cellHeightF;
    if (i == 0) shared = record->Orig;
    oneShared &= record->Orig == shared;
  }
  if (oneShared) {
    const GRAPH_HANDLE_DATA *first = Graphics_Graph_GetData(graphs[0], onWorker);
    // wholeFlag 1 addresses the shared picture and not the first Graph's part, so a single
    // transfer fills all the cells.
    return Graphics_BltBmpOrBaseImageToGraph3(0, 0, image->width, image->height, 0, 0, graphs[0], image, alpha,
                                              first->Orig->Desc.BlendImage, transFlag, 1, onWorker);
  }
  for (int i = 0; i < count; ++i) {
    const GRAPH_HANDLE_DATA *record = Graphics_Graph_GetData(graphs[i], onWorker);
    if (record == nullptr) return -1;
    // Takes the origins noted in the first pass, so the mirrored columns need no second
    // calculation. The Graph's own size sets the extent.
    if (Graphics_BltBmpOrBaseImageToGraph3(record->SourceX, record->SourceY, record->SourceX + record->Width,
                                           record->SourceY + record->Height, 0, 0, graphs[i], image, alpha,
                                           record->Orig->Desc.BlendImage, transFlag, 0, onWorker) != 0) {
      // Cells transferred before the failure keep their new contents.
      return -1;
    }
  }
  return 0;
}

// The copy and its restore source, on a loading worker (onWorker 1) for a Graph its own job is
// loading: there the Graph's pending load must not be waited for.
static int Create_CopyImageToGraph(const PIXELFORMAT *format, void *dib, void *alphaDib, int dibFlag,
                                   const BASEIMAGE *image, const BASEIMAGE *alpha, int x, int y, int graph,
                                   int onWorker) {
  BASEIMAGE dibImage, dibAlpha;
  // With dibFlag set, the bitmap sections are described as base images and replace the image and
  // alpha arguments, which are then ignored.
  if (dibFlag != 0) {
    if (BaseImage_Platform_DescribeBitmapSection(dib, format, &dibImage) != 0 ||
        (alphaDib != nullptr && BaseImage_Platform_DescribeBitmapSection(alphaDib, format, &dibAlpha) != 0)) {
      return -1;
    }
    image = &dibImage;
    alpha = alphaDib != nullptr ? &dibAlpha : nullptr;
  }
  const GRAPH_CREATE_SETTINGS &s = g_GraphicsSystem.CreateSettings;
  // The setting says when not to use the transparent colour, so it is inverted for the transfer. A
  // failed copy returns before the restore source is replaced.
  if (Graphics_Graph_FillFromImageAt(image, alpha, x, y, graph, s.NotUseTransColor == 0 ? 1 : 0, onWorker) != 0)
    return -1;
  // Passes either the bitmap sections or the base images and null for the other kind, so the
  // source is recorded in the form it came in.
  return Graphics_Graph_SetRestoreSource(s.NoRestoreSource, graph, nullptr, format, dibFlag != 0 ? dib : nullptr,
                                         dibFlag != 0 ? alphaDib : nullptr, nullptr, 0, nullptr, 0,
                                         dibFlag != 0 ? nullptr : image, dibFlag != 0 ? nullptr : alpha, 0, nullptr,
                                         s.NotUseTransColor, -1, onWorker);
}

// The caller-side entry: onWorker 0, in contrast to Graphics_Graph_Fill, which can pass on a
// worker's flag.
int CopyBmpOrBaseImageToGraph(const PIXELFORMAT *format, void *dib, void *alphaDib, int dibFlag,
                              const BASEIMAGE *image, const BASEIMAGE *alpha, int x, int y, int graph) {
  return Create_CopyImageToGraph(format, dib, alphaDib, dibFlag, image, alpha, x, y, graph, 0);
}

// A drawable Graph's rectangle is drawn into it as a draw target, its colour and alpha written as they
// are (blend mode 14, white draw bright); the caller's draw state is put back afterwards.
static int Create_DrawFilledRect(int graph, const GRAPH_HANDLE_DATA *record, int x, int y, int width, int height,
                                 int red, int green, int blue, int alpha) {
  DRAW_STATE_BACKUP saved;
  SaveDrawScreenState(&saved);
  // Kept separately from the saved state, and put back before that state is restored.
  const COLOR_RGBA8 bright = g_GraphicsSystem.DrawSettings.DrawBright;
  int result = SetDrawTargetGraph(graph);
  if (result == 0) {
    // The clip rectangle is opened to the whole Graph after the target change, so no narrower area
    // cuts the fill.
    SetDrawClipRect(0, 0, record->Width, record->Height);
    SetCurrentBlendMode(GRAPHICS_BLEND_ONE_ZERO, alpha);
    SetDrawBrightRGB(255, 255, 255);
    result = Draw2DRectFilled(x, y, x + width, y + height, MakeColorCode(red, green, blue));
    SetDrawBrightRGB(bright.r, bright.g, bright.b);
  }
  // Runs also when the target could not be set, so the caller's draw state returns on both paths.
  RestoreDrawScreenState(&saved);
  return result < 0 ? -1 : 0;
}

// FillRectGraph, also on a loading worker (onWorker 1) for a Graph its own job is loading: there the
// Graph's pending load is not waited for, and the rectangle goes in as an image, never as a draw.
static int Create_FillRect(int graph, int x, int y, int width, int height, int red, int green, int blue, int alpha,
                           int onWorker) {
  GRAPH_HANDLE_DATA *record = Graphics_Graph_GetData(graph, onWorker);
  if (record == nullptr || record->Orig == nullptr) return -1;
  // A rectangle that leaves the Graph is refused and not clipped; the sums are 64-bit so that
  // large values cannot wrap past the test.
  if (x < 0 || y < 0 || width <= 0 || height <= 0 || int64_t(x) + width > record->Width ||
      int64_t(y) + height > record->Height) {
    return -1;
  }
  red = Graphics_ClampByte(red), green = Graphics_ClampByte(green), blue = Graphics_ClampByte(blue);
  alpha = Graphics_ClampByte(alpha);
  // Graphics_Graph_Fill calls back into this function just for Graphs that are part of a shared
  // picture, and this branch requires a whole one, so the two cannot call each other endlessly.
  if (x == 0 && y == 0 && width == record->Width && height == record->Height && Create_IsWholePicture(record)) {
    return Graphics_Graph_Fill(graph, red, green, blue, alpha, onWorker);
  }
  // In software the colour is written directly into the Graph's own picture, and alpha is not
  // used.
  if (record->Orig->Desc.Hardware == 0) {
    const RECT_I32 rect = {x, y, x + width, y + height};
    MemImg_Clear(&record->SoftImage, &rect, MakeColorCode(red, green, blue));
    return 0;
  }
  // Drawing needs the Graph to be the whole picture, as it becomes the draw target; parts of a
  // picture and calls from a worker take the image route below.
  if (record->Orig->Desc.Drawable != 0 && Create_IsWholePicture(record) && onWorker == 0) {
    return Create_DrawFilledRect(graph, record, x, y, width, height, red, green, blue, alpha);
  }
  BASEIMAGE fill;
  if (Create_FilledImage(width, height, red, green, blue, alpha, &fill) != 0) return -1;
  const RECT_I32 source = {0, 0, width, height};
  // transFlag 0, so a fill in the transparent colour is copied as it is.
  const int result = BltBaseImagePartToGraph(&fill, nullptr, &source, x, y, graph, 0, onWorker);
  FreeBaseImage(&fill);
  return result;
}

int FillRectGraph(int graph, int x, int y, int width, int height, int red, int green, int blue, int alpha) {
  return Create_FillRect(graph, x, y, width, height, red, green, blue, alpha, 0);
}

// Picks the cheapest way to fill the Graph: clearing the software picture, a fill by the back end,
// or the transfer of a one-colour image. Components are clamped to 0 to 255 first.
int Graphics_Graph_Fill(int graph, int red, int green, int blue, int alpha, int onWorker) {
  GRAPH_HANDLE_DATA *record = Graphics_Graph_GetData(graph, onWorker);
  if (record == nullptr || record->Orig == nullptr) return -1;
  red = Graphics_ClampByte(red), green = Graphics_ClampByte(green), blue = Graphics_ClampByte(blue);
  alpha = Graphics_ClampByte(alpha);
  // For a part of a shared picture a whole fill would cover the neighbouring Graphs, so it is done
  // as a rectangle of the Graph's size.
  if (!Create_IsWholePicture(record)) {
    return Create_FillRect(graph, 0, 0, record->Width, record->Height, red, green, blue, alpha, onWorker);
  }
  if (record->Orig->Desc.Hardware == 0) {
    MemImg_Clear(&record->SoftImage, nullptr, MakeColorCode(red, green, blue));
    return 0;
  }
  const int result = Graphics_Hardware_FillGraph(record, red, green, blue, alpha);
  // 2 is the back end's answer for a Graph it does not fill itself, so it leads on to the image
  // route; other values are final, and negative ones mean failure.
  if (result != 2) return result < 0 ? -1 : 0;
  // The back end fills only render targets; other graphs receive a filled image.
  BASEIMAGE fill;
  if (Create_FilledImage(record->Width, record->Height, red, green, blue, alpha, &fill) != 0) return -1;
  // This route also sets the filled image as the Graph's restore source, which the rectangle fill
  // through BltBaseImagePartToGraph does not do.
  const int copied = Create_CopyImageToGraph(nullptr, nullptr, nullptr, 0, &fill, nullptr, 0, 0, graph, onWorker);
  FreeBaseImage(&fill);
  return copied;
}

// Copies a rectangle of a Graph or of the screen into another Graph at the same size.
int Graphics_Graph_CopyScreenRect(int source, int surface, int mipLevel, int x1, int y1, int x2, int y2, int destX,
                                  int destY, int dest) {
  GRAPH_HANDLE_DATA *destRecord = Graphics_Graph_GetData(dest, 0);
  if (destRecord == nullptr || destRecord->Orig == nullptr) return -1;
  GRAPH_HANDLE_DATA *sourceRecord = Graphics_Graph_GetData(source, 0);
  // A source handle without a record stands for the screen, whose size comes from the draw
  // settings.
  const int sourceWidth = sourceRecord != nullptr ? sourceRecord->Width : g_GraphicsSystem.DrawSettings.TargetWidth;
  const int sourceHeight = sourceRecord != nullptr ? sourceRecord->Height : g_GraphicsSystem.DrawSettings.TargetHeight;
  // Both rectangles must lie wholly inside, nothing is clipped. The tests run in this order so
  // that x2 - x1 is known to be positive and in range before it is used.
  if (x1 < 0 || y1 < 0 || x1 >= x2 || y1 >= y2 || x2 > sourceWidth || y2 > sourceHeight || destX < 0 || destY < 0 ||
      int64_t(destX) + (x2 - x1) > destRecord->Width || int64_t(destY) + (y2 - y1) > destRecord->Height) {
    return -1;
  }
  if (destRecord->Orig->Desc.Hardware == 0) {
    // Surface and mip level have no meaning for software pictures and are ignored in this branch.
    const MEMIMG *from =
        sourceRecord != nullptr ? &sourceRecord->SoftImage : &g_GraphicsSystem.SoftScreens[GRAPHICS_SOFT_SCREEN_MAIN];
    const RECT_I32 rect = {x1, y1, x2, y2};
    return MemImg_CopyRect(&destRecord->SoftImage, from, &rect, destX, destY) < 0 ? -1 : 0;
  }
  return Graphics_Hardware_CopyScreenRectToGraph(destRecord, sourceRecord, surface, mipLevel, x1, y1, x2, y2, destX,
                                                 destY) < 0
             ? -1
             : 0;
}

// The rectangle must match the Graph's size exactly; it is neither scaled nor clipped. The
// differences are 64-bit so that extreme coordinates cannot wrap into a match.
int CopyDrawScreenToGraph(int x1, int y1, int x2, int y2, int graph) {
  int width = 0, height = 0;
  if (GetGraphDimensions(graph, &width, &height) != 0 || int64_t(x2) - x1 != width || int64_t(y2) - y1 != height) {
    return -1;
  }
  const GRAPHICS_DRAW_SETTINGS &s = g_GraphicsSystem.DrawSettings;
  // Reads from the first draw target with its current surface and mip level, so inside an
  // off-screen draw the copy comes from that target.
  return Graphics_Graph_CopyScreenRect(s.DrawTargets[0], s.TargetSurface[0], s.TargetMipLevel[0], x1, y1, x2, y2, 0, 0,
                                       graph);
}

// ---- Utility graphs -----------------------------------------------------------------------------

int Graphics_Graph_GetWhiteTexture(void) {
  // The Graph is built on first use and again after a deletion, so callers should ask each time
  // and not keep the handle.
  if (Graphics_Graph_IsValid(CreateWhiteTexture)) return CreateWhiteTexture;
  BASEIMAGE image;
  if (Create_FilledImage(CREATE_WHITE_SIZE, CREATE_WHITE_SIZE, 255, 255, 255, 255, &image) != 0) return -1;
  GRAPH_CREATE_PARAM param;
  // White is exact at any channel width, so 16 bits per pixel lose nothing.
  InitGraphCreateParamFormat(&param, 16, 0, 0);
  return Create_UtilityGraph(&CreateWhiteTexture, &param, &image);
}

int Graphics_Graph_GetNoiseTexture(void) {
  // Cached and rebuilt in the same way as the white texture.
  if (Graphics_Graph_IsValid(CreateNoiseTexture)) return CreateNoiseTexture;
  BASEIMAGE image;
  if (CreateFloatRGBABaseImage(CREATE_NOISE_SIZE, CREATE_NOISE_SIZE, &image) != 0) {
    Log_AddUtf16(u"標準イメージ用のメモリ確保に失敗しました\n");
    return -1;
  }
  for (int i = 0; i < CREATE_NOISE_SIZE * CREATE_NOISE_SIZE; ++i) {
    // Each pixel holds four floats. For i = 6 the row is 1 and the column 2, so the pixel starts 8
    // floats into the second row.
    float *pixel = reinterpret_cast<float *>(static_cast<uint8_t *>(image.pixels) +
                                             int64_t(i / CREATE_NOISE_SIZE) * image.pitch) +
                   (i % CREATE_NOISE_SIZE) * 4;
    // The same value in red, green and blue gives a grey; alpha is fixed at 1.
    pixel[0] = pixel[1] = pixel[2] = CreateNoiseValues[i];
    pixel[3] = 1.0f;
  }
  GRAPH_CREATE_PARAM param;
  InitGraphCreateParamFormat(&param, 32, 0, 0);
  // Together these three fields describe four 32-bit floats, row 26 of the format table. The noise
  // values are partly negative, which an integer format could not hold.
  param.FloatChannels = 1;
  param.ChannelCount = 4;
  param.ChannelBits = 32;
  return Create_UtilityGraph(&CreateNoiseTexture, &param, &image);
}

// Checks for software drawing whether the blend Graph covers the given Graph: 1 when it is smaller
// in either direction, 0 when it is large enough or the question does not arise, -1 when the blend
// handle has no record. Callers must keep -1 and 1 apart.
int Graphics_Graph_BlendGraphTooSmall(const GRAPH_HANDLE_DATA *graph) {
  const int blendHandle = g_GraphicsSystem.DrawSettings.BlendGraph;
  if (graph == nullptr || g_GraphicsSystem.HardwareActive != 0 || blendHandle < 0) return 0;
  const GRAPH_HANDLE_DATA *blend = Graphics_Graph_GetData(blendHandle, 0);
  if (blend == nullptr) return -1;
  return blend->Width < graph->Width || blend->Height < graph->Height ? 1 : 0;
}
