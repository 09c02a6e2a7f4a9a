// Filter front end: the public filter and blend calls, Filter_Run (arguments checked against the
// kind's parameter list, rectangles clipped, kind parameters decoded, passes run), the CPU work
// images, the dispatchers to the active back end's filter table, and the table of filter shaders with
// its creation on first use and the RGBA-mix choice rules.
// Calls: the Graph handles and transfers of the graphics front end, the draw-screen lock, the base
// image operations, the kind implementations (QnGraphFilterColor/Blur/Blend) and a back end's
// FILTER_HARDWARE_FUNCTIONS, reached through the graphics dispatch. State: the shader table; everything
// else lives on the stack of one call. Main thread only, like every drawing call.

#include "QnGraphFilter.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "QnGraphics.h"
#include "QnGraphicsCreate.h"
#include "QnGraphicsDispatch.h"
#include "QnGraphicsGraph.h"
#include "QnGraphicsFlip.h"
#include "QnHandle.h"
#include "QnLog.h"
#include "QnMovie.h"
#include "QnPlatform.h"

// ---- Constants ----------------------------------------------------------------------------------

// Parameter list of each filter kind: 'i' an int, 'r' a real.
static const char *const FilterKindParams[FILTER_KIND_COUNT] = {
    "ii",    "ii",    "i",     "iiiii", "ii",       "iiii", "",      "iiiii",    "iiiii", "ii",
    "iiiiiiii", "",   "",      "",      "i",        "",     "i",     "ii",       "ii",    "irrrrir",
    "rrrrrrrr", "iiiii", "ii", "iiii",  "",         "iiiii", "iiiii", "ii",      "iiiiiiii"};

// File names of the shader slots in the filter archive, group by group.
static const char *const FilterGaussNames[3] = {"Gauss_08Pixel_PS.pso", "Gauss_16Pixel_PS.pso",
                                                     "Gauss_32Pixel_PS.pso"};
// The index is built from three choices: 4 for greater, 2 for fill and 1 for PMA. Greater with
// fill and no PMA is 6.
static const char *const FilterBrightClipNames[8] = {
    "BrightClipLess.pso",        "BrightClipLess_PMA.pso",        "BrightClipFillLess.pso",
    "BrightClipFillLess_PMA.pso", "BrightClipGreater.pso",        "BrightClipGreater_PMA.pso",
    "BrightClipFillGreater.pso", "BrightClipFillGreater_PMA.pso"};
// In the two-entry tables the PMA variant is the odd index, so a slot can be found by adding the
// pma flag of 0 or 1.
static const char *const FilterBrightnessScaleNames[2] = {"BrightnessScale.pso", "BrightnessScale_PMA.pso"};
static const char *const FilterDownScaleNames[3] = {"DownScaleX2.pso", "DownScaleX4.pso", "DownScaleX8.pso"};
static const char *const FilterHsbNames[4] = {"Hsb_HSB_BASE.pso", "Hsb_HSB_BASE_PMA.pso", "Hsb_HSB_HLOCK.pso",
                                                   "Hsb_HSB_HLOCK_PMA.pso"};
static const char *const FilterInvertNames[2] = {"Invert.pso", "Invert_PMA.pso"};
static const char *const FilterLevelNames[2] = {"Level.pso", "Level_PMA.pso"};
static const char *const FilterTwoColorNames[2] = {"TwoColor.pso", "TwoColor_PMA.pso"};
// The index is 2 for the reversed map plus 1 for PMA.
static const char *const FilterGradientMapNames[4] = {"GradientMap.pso", "GradientMap_PMA.pso",
                                                           "GradientMapRev.pso", "GradientMapRev_PMA.pso"};
// Replacement to Lanczos3, one run of slots.
static const char *const FilterRunNames[10] = {
    "Replacement.pso", "Replacement_PMA.pso", "PremultipliedAlpha.pso", "InterpolatedAlpha.pso", "Y2uv2ToRgb.pso",
    "Y2uv1ToRgb.pso",  "Y2uv2ToRgb_RRA.pso", "Y2uv1ToRgb_RRA.pso",    "Bicubic.pso",           "Lanczos3.pso"};
// The last slot of the group has no file; its null name makes Filter_GetSlotShader fail without
// calling the back end.
static const char *const FilterSSAONames[4] = {"SSAO.pso", "SSAO_Blur.pso", "SSAO_MIX.pso", nullptr};
// The names lack their ending because Filter_SlotName adds "_PMA" and ".pso". The null keeps the
// later entries at their kind's index.
static const char *const FilterBasicBlendNames[17] = {
    "BasBF_Normal",    nullptr,          "BasBF_Multiple", "BasBF_Difference",     "BasBF_Add",
    "BasBF_Screen",    "BasBF_Overlay",  "BasBF_Dodge",    "BasBF_Burn",           "BasBF_Darken",
    "BasBF_Lighten",   "BasBF_SoftLight", "BasBF_HardLight", "BasBF_Exclusion",     "BasBF_Normal_AlphaCh",
    "BasBF_Add_AlphaCh", "BasBF_Multiple_AOnly"};

// ---- State --------------------------------------------------------------------------------------

struct FILTER_SHADER_TABLE {
  int32_t Slots[FILTER_SHADER_TABLE_SLOTS];
};

// A slot counts as live from 0 upwards, so a table merely filled with zeros would look full of
// created shaders. Every slot has to start at -1.
static constexpr FILTER_SHADER_TABLE Filter_EmptyShaderTable() {
  FILTER_SHADER_TABLE table{};
  for (int32_t &slot : table.Slots) slot = -1;
  return table;
}

// Handles of the created shaders (and the Level lookup Graph); each live one is registered as its
// handle's delete flag, so a deleted handle leaves -1 behind.
static FILTER_SHADER_TABLE FilterShaderTable = Filter_EmptyShaderTable();

// Installed by the shadow-map module.
static FILTER_SHADOWMAP_QUERY FilterShadowMapQuery;

// ---- Internal functions -------------------------------------------------------------------------

// The filter table comes with the graphics back end's table, so a test that installs a recording
// back end installs its filter passes with it.
static const FILTER_HARDWARE_FUNCTIONS *Filter_ActiveBackEnd(void) { return Graphics_Hardware_Filter(); }

// Size of a filter source or destination: a Graph (its pending load completed first), a ShadowMap,
// or for a destination the draw screen. -1 for anything else.
static int Filter_HandleSize(int handle, int allowScreen, int *width, int *height, GRAPH_HANDLE_DATA **graphData) {
  *graphData = nullptr;
  // The screen has no Graph record, so graphData stays null and callers must test it before use.
  if (allowScreen && handle == FILTER_DRAW_SCREEN) return GetEffectiveScreenSize(width, height) < 0 ? -1 : 0;
  if (handle < 0) return -1;
  GRAPH_HANDLE_DATA *graph = Graphics_Graph_GetData(handle, 0);
  if (graph != nullptr) {
    *width = graph->Width;
    *height = graph->Height;
    *graphData = graph;
    return 0;
  }
  FILTER_SHADOWMAP_INFO shadowMap;
  // A ShadowMap also leaves graphData null; only its size is known here.
  if (Filter_QueryShadowMap(handle, &shadowMap) < 0) return -1;
  *width = shadowMap.Width;
  *height = shadowMap.Height;
  return 0;
}

// Checks the destination a back end chose for a pass, which may be a work Graph instead of the
// caller's destination.
static bool Filter_IsPassTarget(int handle) {
  FILTER_SHADOWMAP_INFO shadowMap;
  return handle == FILTER_DRAW_SCREEN || Graphics_Graph_GetData(handle, 0) != nullptr ||
         Filter_QueryShadowMap(handle, &shadowMap) == 0;
}

// A Graph showing a movie is brought to the current frame before it is read.
static void Filter_UpdateMovie(const GRAPH_HANDLE_DATA *graph) {
  // A null record, as for the screen or a ShadowMap, and a Graph without a movie (-1) are passed
  // over.
  if (graph != nullptr && graph->Orig != nullptr && graph->Orig->MovieHandle != -1) {
    Movie_UpdateFrame(graph->Orig->MovieHandle, 0);
  }
}

// Copies a locked area into image at (x, y).
static int Filter_CopyLocked(const RECT_I32 &area, int handle, BASEIMAGE *image, int x, int y) {
  BASEIMAGE locked;
  // After a successful lock the unlock below must be reached on every path, so nothing between the
  // two may return.
  if (Graphics_Screen_LockDrawScreen(&area, &locked, handle, 0, 0, 0, 1) < 0) return -1;
  // The locked image begins at the area's own corner, which is why the copy reads from (0, 0) and
  // not from area.left and area.top.
  CopyBaseImageRect(0, 0, locked.width, locked.height, x, y, &locked, image);
  Graphics_Screen_UnlockDrawScreen();
  return 0;
}

// The parts of rect that lie in each texture of a Graph held as several. The lock reaches the first
// texture of a Graph, so each part is read through a Graph made of that part alone.
static int Filter_ReadTiles(int graph, const GRAPH_HANDLE_DATA *record, const RECT_I32 &rect, BASEIMAGE *image) {
  for (int i = 0; i < record->DrawTileCount; ++i) {
    const GRAPH_DRAW_TILE &tile = record->DrawTiles[i];
    // The overlap of the request and this texture, in coordinates of the whole Graph. For columns
    // 200 to 300 and a texture covering 256 to 512, it is 256 to 300, copied to column 56 of the
    // image.
    const RECT_I32 part = {std::max(rect.left, tile.DrawX), std::max(rect.top, tile.DrawY),
                           std::min(rect.right, tile.DrawX + tile.Width), std::min(rect.bottom, tile.DrawY + tile.Height)};
    if (part.right <= part.left || part.bottom <= part.top) continue;
    const int piece = CreatePartialGraph(part.left, part.top, part.right - part.left, part.bottom - part.top, graph);
    if (piece < 0) return -1;
    // The piece is a Graph of its own, so it is locked from (0, 0) and not at its place in the
    // whole.
    const RECT_I32 whole = {0, 0, part.right - part.left, part.bottom - part.top};
    const int read = Filter_CopyLocked(whole, piece, image, part.left - rect.left, part.top - rect.top);
    // The piece is deleted before the result is looked at, so a failed read does not leave it
    // behind.
    Handle_Delete(piece);
    if (read < 0) return -1;
  }
  return 0;
}

static int Filter_ResultOf(int value) { return value < 0 ? -1 : 0; }

// The ASCII file name of a shader in UTF-16 for the log.
static void Filter_LogShaderFailure(const char16_t *format, const char *name) {
  // Room for 95 characters and the terminator; longer names are cut and a null name logs as empty
  // text.
  char16_t wide[96];
  int n = 0;
  for (; name != nullptr && name[n] != 0 && n < 95; ++n) wide[n] = char16_t(uint8_t(name[n]));
  wide[n] = 0;
  Log_PrintfUtf16(format, wide);
}

// Slot s of the table: its live handle, or a new one from create (stored at once, also when negative,
// so the next call tries again). failure: the log text (%s the name).
template <typename CREATE>
static int Filter_SlotShader(int slot, const char *name, const char16_t *failure, CREATE create) {
  // A reference, because the slot's own address is registered below as the delete flag. The table
  // has static storage, so that address stays valid for as long as a shader may live.
  int32_t &entry = FilterShaderTable.Slots[slot];
  if (entry >= 0) return entry;
  entry = create();
  if (entry < 0) {
    Filter_LogShaderFailure(failure, name);
    return -1;
  }
  // When the handle is deleted elsewhere, -1 is written into the slot and the next request creates
  // the shader again.
  Handle_SetDeleteFlagAddress(entry, &entry);
  return entry;
}

// Kind parameters: the count and the kinds of the list must match the row; a real where an int is
// expected is refused (ints widen to reals).
static int Filter_CheckArgs(const char *row, const FILTER_ARG *args, int count) {
  const int expected = int(std::strlen(row));
  // A null list is accepted when the kind takes no parameters.
  if (count != expected || (count > 0 && args == nullptr)) return -1;
  for (int i = 0; i < count; ++i) {
    if (row[i] == 'i' && args[i].IsReal) return -1;
  }
  return 0;
}

// Reads the integer field without looking at IsReal. Filter_CheckArgs must have refused reals at
// this position first.
static int Filter_ArgInt(const FILTER_ARG *args, int i) { return args[i].Int; }
static double Filter_ArgReal(const FILTER_ARG *args, int i) { return args[i].IsReal ? args[i].Real : double(args[i].Int); }

static COLOR_RGBAF Filter_ColorOf(int colorValue, int alpha) {
  // The colour code is split into channels from 0 to 255 and scaled to 0 to 1. The alpha is not
  // clamped: 128 becomes about 0.502, and 510 would become 2.
  int r = 0, g = 0, b = 0;
  SplitColorCode(uint32_t(colorValue), &r, &g, &b);
  return MakeColorRGBAF(float(r) / 255.0f, float(g) / 255.0f, float(b) / 255.0f, float(alpha) / 255.0f);
}

// The kind's parameters into params, with the checks a call is refused by before anything is drawn.
static int Filter_DecodeParams(int kind, const FILTER_ARG *a, int sourceGraph, FILTER_PARAMS *p) {
  // The PMA kinds follow the same order as the plain kinds from bright clip on, so subtracting the
  // distance between the two runs gives the plain kind. Both runs must be kept in step for this to
  // hold, here and in Filter_RunKind.
  const int base = kind >= FILTER_KIND_BRIGHT_CLIP_PMA ? kind - (FILTER_KIND_BRIGHT_CLIP_PMA - FILTER_KIND_BRIGHT_CLIP) : kind;
  switch (base) {
    case FILTER_KIND_MONO:
      // Maps the range -255 to 255 onto -100 to 100, so 255 becomes 100.
      p->monoCb = float(Filter_ArgInt(a, 0)) * 100.0f / 255.0f;
      p->monoCr = float(Filter_ArgInt(a, 1)) * 100.0f / 255.0f;
      break;
    case FILTER_KIND_GAUSS:
      p->gaussPixelWidth = Filter_ArgInt(a, 0);
      // The parameter is given in hundredths: 150 arrives as 1.5.
      p->gaussParam = float(Filter_ArgInt(a, 1)) / 100.0f;
      break;
    case FILTER_KIND_DOWN_SCALE: break;  // read by the fit to the destination
    case FILTER_KIND_BRIGHT_CLIP:
      p->clipCmpKind = Filter_ArgInt(a, 0);
      // These two comparison codes are the ones accepted; any other refuses the call before
      // anything is drawn.
      if (p->clipCmpKind != 2 && p->clipCmpKind != 5) return -1;
      p->clipThreshold = float(Filter_ArgInt(a, 1));
      p->clipFillEnable = Filter_ArgInt(a, 2);
      // With filling off, the colour keeps the zeros from Filter_Run's empty parameter block and
      // the two colour parameters are ignored.
      if (p->clipFillEnable != 0) p->clipFillColor = Filter_ColorOf(Filter_ArgInt(a, 3), Filter_ArgInt(a, 4));
      break;
    case FILTER_KIND_BRIGHTNESS_SCALE:
      p->scaleMin = Filter_ArgInt(a, 0);
      p->scaleMax = Filter_ArgInt(a, 1);
      break;
    case FILTER_KIND_HSB:
      p->hsbType = Filter_ArgInt(a, 0);
      p->hsbHue = float(Filter_ArgInt(a, 1));
      p->hsbSaturation = float(Filter_ArgInt(a, 2)) * 100.0f / 255.0f;
      p->hsbBright = float(Filter_ArgInt(a, 3)) * 100.0f / 255.0f;
      break;
    case FILTER_KIND_INVERT: break;
    case FILTER_KIND_LEVEL:
      p->levelMin = float(Filter_ArgInt(a, 0));
      p->levelMax = float(Filter_ArgInt(a, 1));
      p->levelGamma = float(Filter_ArgInt(a, 2)) / 100.0f;
      p->levelAfterMin = float(Filter_ArgInt(a, 3));
      p->levelAfterMax = float(Filter_ArgInt(a, 4));
      break;
    case FILTER_KIND_TWO_COLOR:
      p->twoColorThreshold = float(Filter_ArgInt(a, 0));
      p->twoColorUnder = Filter_ColorOf(Filter_ArgInt(a, 1), Filter_ArgInt(a, 2));
      p->twoColorOver = Filter_ColorOf(Filter_ArgInt(a, 3), Filter_ArgInt(a, 4));
      break;
    case FILTER_KIND_GRADIENT_MAP:
      p->gradientGraph = Filter_ArgInt(a, 0);
      p->gradientReverse = Filter_ArgInt(a, 1);
      // The map must be an existing Graph at this point, so a bad handle is reported before the
      // first pass.
      if (Graphics_Graph_GetData(p->gradientGraph, 0) == nullptr) return -1;
      break;
    case FILTER_KIND_REPLACEMENT:
      for (int i = 0; i < 4; ++i) {
        // Stored blue, green, red, alpha from the red, green, blue, alpha parameters.
        static const int Order[4] = {2, 1, 0, 3};
        // The cast keeps the low eight bits, so a parameter of 300 is stored as 44.
        p->replaceTarget[Order[i]] = uint8_t(Filter_ArgInt(a, i));
        p->replaceColor[Order[i]] = uint8_t(Filter_ArgInt(a, 4 + i));
      }
      break;
    case FILTER_KIND_PREMULTIPLIED_ALPHA:
    case FILTER_KIND_INTERPOLATED_ALPHA: break;
    case FILTER_KIND_Y2UV2_TO_RGB:
    // These kinds take no second plane from the caller, and -1 marks it as absent.
    case FILTER_KIND_Y2UV2_TO_RGB_RRA: p->uvGraph = -1; break;
    case FILTER_KIND_Y2UV1_TO_RGB:
    case FILTER_KIND_Y2UV1_TO_RGB_RRA: {
      p->uvGraph = Filter_ArgInt(a, 0);
      int sw = 0, sh = 0, uw = 0, uh = 0;
      // Both sizes must be obtainable and the second plane must be a Graph before the proportions
      // are compared.
      if (GetGraphDimensions(sourceGraph, &sw, &sh) != 0 || Graphics_Graph_GetData(p->uvGraph, 0) == nullptr ||
          GetGraphDimensions(p->uvGraph, &uw, &uh) != 0) {
        return -1;
      }
      // Each axis may be full, half or quarter size independently, with integer division. For a
      // 640x480 source, widths 640, 320 and 160 and heights 480, 240 and 120 pass.
      if ((uw != sw && uw != sw / 2 && uw != sw / 4) || (uh != sh && uh != sh / 2 && uh != sh / 4)) return -1;
      break;
    }
    case FILTER_KIND_BICUBIC_SCALE:
    case FILTER_KIND_LANCZOS3_SCALE:
      p->scaleDestWidth = Filter_ArgInt(a, 0);
      p->scaleDestHeight = Filter_ArgInt(a, 1);
      if (p->scaleDestWidth <= 0 || p->scaleDestHeight <= 0) return -1;
      break;
    case FILTER_KIND_SSAO: {
      // One parameter fills both Graph fields, which are handed to the hardware call separately.
      p->ssaoGraph = p->ssaoGraph2 = Filter_ArgInt(a, 0);
      for (int i = 0; i < 4; ++i) p->ssaoParams[i] = float(Filter_ArgReal(a, 1 + i));
      p->ssaoColor = Filter_ArgInt(a, 5);
      p->ssaoColorPower = float(Filter_ArgReal(a, 6));
      // The depth comes from the Graph's own depth buffer.
      const GRAPH_HANDLE_DATA *depth = Graphics_Graph_GetData(p->ssaoGraph, 0);
      if (depth == nullptr || depth->Orig == nullptr || depth->Orig->HasDepthBuffer == 0) return -1;
      break;
    }
    case FILTER_KIND_FLOAT_COLOR_SCALE:
      // The first four parameters fill one set and the next four the other. Filter_ArgReal lets
      // integers stand in for reals.
      for (int i = 0; i < 4; ++i) {
        p->colorScaleA[i] = float(Filter_ArgReal(a, i));
        p->colorScaleB[i] = float(Filter_ArgReal(a, 4 + i));
      }
      break;
    default: return -1;
  }
  return 0;
}

// The kind implementation of one pass.
static int Filter_RunKind(FILTER_CALL_INFO *info, const FILTER_PARAMS &p) {
  if (info->isBlend) {
    // The mix kinds are tested first because they take selectors; the remaining blend kinds are
    // split into plain and PMA by comparison with the first PMA kind.
    return info->kind == BLEND_KIND_RGBA_MIX || info->kind == BLEND_KIND_RGBA_MIX_PMA
               ? Filter_RGBAMix(info, p.mixSelect[0], p.mixSelect[1], p.mixSelect[2], p.mixSelect[3],
                                info->kind == BLEND_KIND_RGBA_MIX_PMA ? 1 : 0)
               : Filter_BasicBlend(info, info->kind >= BLEND_KIND_NORMAL_PMA ? 1 : 0);
  }
  const int pma = info->kind >= FILTER_KIND_BRIGHT_CLIP_PMA ? 1 : 0;
  const int base = pma ? info->kind - (FILTER_KIND_BRIGHT_CLIP_PMA - FILTER_KIND_BRIGHT_CLIP) : info->kind;
  const bool shaders = Filter_UseShaders() != 0;
  switch (base) {
    case FILTER_KIND_MONO: return Filter_Mono(info, p.monoCb, p.monoCr);
    case FILTER_KIND_GAUSS: return Filter_Gauss(info, p.gaussPixelWidth, p.gaussParam);
    // The factor comes from info and not from the parameter, since Filter_Run has already rounded
    // it to 2, 4 or 8 and fitted the rectangle with it.
    case FILTER_KIND_DOWN_SCALE: return Filter_DownScale(info, info->downScaleFactor);
    case FILTER_KIND_BRIGHT_CLIP:
      return Filter_BrightClip(info, p.clipCmpKind, p.clipThreshold, p.clipFillEnable, &p.clipFillColor, pma);
    case FILTER_KIND_BRIGHTNESS_SCALE: return Filter_BrightnessScale(info, p.scaleMin, p.scaleMax, pma);
    case FILTER_KIND_HSB: return Filter_Hsb(info, p.hsbType, p.hsbHue, p.hsbSaturation, p.hsbBright, pma);
    case FILTER_KIND_INVERT: return Filter_Invert(info, pma);
    case FILTER_KIND_LEVEL:
      return Filter_Level(info, p.levelMin, p.levelMax, p.levelGamma, p.levelAfterMin, p.levelAfterMax, pma);
    case FILTER_KIND_TWO_COLOR:
      return Filter_TwoColor(info, p.twoColorThreshold, &p.twoColorUnder, &p.twoColorOver, pma);
    case FILTER_KIND_GRADIENT_MAP: return Filter_GradientMap(info, p.gradientGraph, p.gradientReverse, pma);
    case FILTER_KIND_REPLACEMENT: {
      uint32_t target = 0, color = 0;
      // The four bytes are packed in memory order, so on a little-endian machine blue is the
      // lowest byte and alpha the highest.
      std::memcpy(&target, p.replaceTarget, 4);
      std::memcpy(&color, p.replaceColor, 4);
      return Filter_Replacement(info, target, color, pma);
    }
    case FILTER_KIND_PREMULTIPLIED_ALPHA: return Filter_PremultipliedAlpha(info);
    case FILTER_KIND_INTERPOLATED_ALPHA: return Filter_InterpolatedAlpha(info);
    case FILTER_KIND_Y2UV2_TO_RGB:
    case FILTER_KIND_Y2UV1_TO_RGB:
    case FILTER_KIND_Y2UV2_TO_RGB_RRA:
    // The four kinds share one implementation, which receives the kind through info and the second
    // plane, or -1, as an argument.
    case FILTER_KIND_Y2UV1_TO_RGB_RRA: return Filter_YuvToRgb(info, p.uvGraph);
    // Hardware only: refused before any pass without shaders.
    case FILTER_KIND_BICUBIC_SCALE:
      return shaders ? Filter_Hardware_Bicubic(info, p.scaleDestWidth, p.scaleDestHeight) : -1;
    case FILTER_KIND_LANCZOS3_SCALE:
      return shaders ? Filter_Hardware_Lanczos3(info, p.scaleDestWidth, p.scaleDestHeight) : -1;
    case FILTER_KIND_SSAO:
      return shaders ? Filter_Hardware_SSAO(info, p.ssaoGraph, p.ssaoParams[0], p.ssaoParams[1], p.ssaoParams[2],
                                            p.ssaoParams[3], p.ssaoColor, p.ssaoColorPower, p.ssaoGraph2)
                     : -1;
    case FILTER_KIND_FLOAT_COLOR_SCALE:
      return shaders ? Filter_Hardware_FloatColorScale(info, p.colorScaleA, p.colorScaleB) : -1;
    default: return -1;
  }
}

// Kinds that have no CPU algorithm, or only a hardware one on one back end: refused up front when
// they cannot run, instead of drawing nothing and reporting success.
static bool Filter_KindRunnable(int isBlend, int kind) {
  // Blend kinds are not limited by the shader state.
  if (isBlend) return true;
  const bool shaders = Filter_UseShaders() != 0;
  switch (kind) {
    // The kinds with a second plane as a parameter are not listed, so they also run without
    // shaders.
    case FILTER_KIND_Y2UV2_TO_RGB:
    case FILTER_KIND_Y2UV2_TO_RGB_RRA:
    case FILTER_KIND_BICUBIC_SCALE:
    case FILTER_KIND_LANCZOS3_SCALE: return shaders;
    case FILTER_KIND_SSAO:
    // These two need Direct3D 11 in addition to working shaders.
    case FILTER_KIND_FLOAT_COLOR_SCALE: return shaders && Graphics_Platform_GetActiveApi() == GRAPHICS_API_D3D11;
    default: return true;
  }
}

// ---- Public functions: work images ---------------------------------------------------------------

int Filter_ReadGraphImage(int graph, BASEIMAGE *image, const RECT_I32 *rect) {
  if (image == nullptr) return -1;
  const GRAPH_HANDLE_DATA *record = graph == FILTER_DRAW_SCREEN ? nullptr : Graphics_Graph_GetData(graph, 0);
  // The draw screen is the one source accepted without a Graph record, so a ShadowMap cannot be
  // read into a work image this way.
  if (graph != FILTER_DRAW_SCREEN && record == nullptr) return -1;
  RECT_I32 area;
  if (rect != nullptr) {
    area = *rect;
  } else {
    area = {0, 0, 0, 0};
    // Without a rectangle the whole Graph is read, its width and height becoming the right and
    // bottom of an area starting at 0.
    if (GetGraphDimensions(graph, &area.right, &area.bottom) != 0) return -1;
  }
  if (area.right <= area.left || area.bottom <= area.top) return -1;
  // On success the caller owns this image and must free it. Every failure after this line frees it
  // here.
  if (CreateARGB8BaseImage(area.right - area.left, area.bottom - area.top, image) != 0) return -1;
  int read;
  // A single lock is enough for the screen, a Graph without hardware textures or one held in a
  // single texture. Otherwise the area is put together from several textures.
  if (record == nullptr || record->Orig == nullptr || record->Orig->Desc.Hardware == 0 || record->DrawTileCount <= 1) {
    read = Filter_CopyLocked(area, graph, image, 0, 0);
  } else {
    read = Filter_ReadTiles(graph, record, area, image);
  }
  if (read < 0) {
    FreeBaseImage(image);
    return -1;
  }
  return 0;
}

void Filter_FreeImages(FILTER_CALL_INFO *info) {
  for (BASEIMAGE *image : {&info->srcImage, &info->blendImage, &info->destImage}) {
    // Null pixels mean there is nothing to free, and they are set again after freeing, so a
    // repeated call does no harm. The fields must have been initialised first, as
    // Filter_PrepareImages does.
    if (image->pixels != nullptr) FreeBaseImage(image);
    image->pixels = nullptr;
  }
}

int Filter_PrepareImages(FILTER_CALL_INFO *info, int createEmptyDest, int width, int height, const RECT_I32 *rect) {
  const RECT_I32 source = rect != nullptr ? *rect : RECT_I32{info->srcX1, info->srcY1, info->srcX2, info->srcY2};
  int w = source.right - source.left, h = source.bottom - source.top;
  // A negative width or height keeps the source size; otherwise both replace it. A kind whose
  // output is smaller than its input can thus get a destination of its own size.
  if (width >= 0 && height >= 0) {
    w = width;
    h = height;
  }
  info->workWidth = w;
  info->workHeight = h;
  // Cleared before the first read, so that the failure path frees just the images that were really
  // made.
  info->srcImage.pixels = info->blendImage.pixels = info->destImage.pixels = nullptr;
  bool ok = Filter_ReadGraphImage(info->srcGraph, &info->srcImage, &source) == 0;
  if (ok && info->isBlend) {
    // The blend area has the size of the source area, not of the work size, so both inputs match
    // pixel for pixel.
    const RECT_I32 blend = {info->blendX, info->blendY, info->blendX + (source.right - source.left),
                            info->blendY + (source.bottom - source.top)};
    ok = Filter_ReadGraphImage(info->blendGraph, &info->blendImage, &blend) == 0;
  }
  // An empty work size is not an error: no destination image is made, and Filter_WriteBackImage
  // then has nothing to write.
  if (ok && w > 0 && h > 0) {
    if (createEmptyDest) {
      // Pixels a kind leaves alone come out transparent black.
      ok = CreateARGB8BaseImage(w, h, &info->destImage) == 0;
      if (ok) FillWholeBaseImage(&info->destImage, 0, 0, 0, 0);
    } else {
      // Without an empty start the current destination pixels are loaded, so what a kind leaves
      // untouched is written back as it was.
      const RECT_I32 dest = {info->destX, info->destY, info->destX + w, info->destY + h};
      ok = Filter_ReadGraphImage(info->destGraph, &info->destImage, &dest) == 0;
    }
  }
  if (!ok) {
    Filter_FreeImages(info);
    return -1;
  }
  return 0;
}

int Filter_WriteBackImage(FILTER_CALL_INFO *info) {
  // The inputs are finished with by now and are released before the transfer. Together with the
  // free at the end, this call takes over all three images from Filter_PrepareImages, also when
  // the write fails.
  for (BASEIMAGE *image : {&info->srcImage, &info->blendImage}) {
    if (image->pixels != nullptr) FreeBaseImage(image);
    image->pixels = nullptr;
  }
  if (info->destImage.pixels == nullptr) return 0;
  int result;
  if (info->destGraph == FILTER_DRAW_SCREEN && g_GraphicsSystem.HardwareActive != 0) {
    // Drawn with the mode that writes colour and alpha as they are.
    int mode = 0, param = 0;
    // The caller's blend mode is saved and put back after the draw, whatever the result, so later
    // drawing is not changed by a filter call.
    GetCurrentBlendMode(&mode, &param);
    SetCurrentBlendMode(14, 255);
    result = DrawBaseImageAt(info->destX, info->destY, &info->destImage);
    SetCurrentBlendMode(mode, param);
  } else if (info->destGraph == FILTER_DRAW_SCREEN) {
    // The software renderer has no such mode: the pixels are written into the screen as they are.
    const RECT_I32 area = {info->destX, info->destY, info->destX + info->workWidth, info->destY + info->workHeight};
    BASEIMAGE screen;
    result = Graphics_Screen_LockDrawScreen(&area, &screen, FILTER_DRAW_SCREEN, 0, 0, 0, 1);
    // The unlock belongs to a lock that succeeded; after a failed one there is no screen image to
    // copy into.
    if (result == 0) {
      CopyBaseImageRect(0, 0, info->workWidth, info->workHeight, 0, 0, &info->destImage, &screen);
      Graphics_Screen_UnlockDrawScreen();
    }
  } else {
    // The image is copied from its corner to the destination position at its own size, without
    // scaling.
    result = Graphics_BltBmpOrBaseImageToGraph3(0, 0, info->workWidth, info->workHeight, info->destX, info->destY,
                                                info->destGraph, &info->destImage, nullptr, 0, 0, 0, 0);
  }
  FreeBaseImage(&info->destImage);
  info->destImage.pixels = nullptr;
  return Filter_ResultOf(result);
}

// Through the image transfer, which keeps the zero alpha on software Graphs too.
void Filter_ClearGraphRect(int graph, int x, int y, int width, int height) {
  BASEIMAGE zero;
  // Nothing is reported when the image cannot be made, and the Graph then keeps its pixels.
  if (CreateARGB8BaseImage(width, height, &zero) != 0) return;
  FillWholeBaseImage(&zero, 0, 0, 0, 0);
  Graphics_BltBmpOrBaseImageToGraph3(0, 0, width, height, x, y, graph, &zero, nullptr, 0, 0, 0, 0);
  FreeBaseImage(&zero);
}

int Filter_WorkSizeClass(int size) {
  // Finds the smallest power of two that holds the size: 256 gives 8 and 300 gives 9, provided the
  // table has that many classes. Sizes up to 1 give 0, and anything beyond the last class gets the
  // last class, so a caller must not assume the result covers the size.
  int e = 0;
  while (e < FILTER_WORK_SIZE_CLASSES - 1 && (1 << e) < size) ++e;
  return e;
}

int Filter_MakeWorkGraph(const GRAPH_CREATE_PARAM *param, int classX, int classY, int32_t *entry) {
  *entry = CreateEmptyGraphWithParam(param, 1 << classX, 1 << classY, 0, 0, 0, 0, 0);
  // Any negative result is stored as -1, the same mark the delete flag leaves, so an empty entry
  // has one value.
  if (*entry < 0) {
    *entry = -1;
    Log_PrintfUtf16(u"作業用描画可能テクスチャの作成に失敗しました Size:%dx%d", 1 << classX, 1 << classY);
    return -1;
  }
  // The entry is the delete flag, so it must stay at its address for as long as the work Graph
  // exists.
  Handle_SetDeleteFlagAddress(*entry, entry);
  return *entry;
}

// ---- Public functions: shader table --------------------------------------------------------------

int32_t *Filter_ShaderTable(void) { return FilterShaderTable.Slots; }

// The tests run upwards through the slot groups, and each relies on the earlier ones having
// returned. A group added or moved in the slot order needs its test at the matching place here.
const char *Filter_SlotName(int slot) {
  // Blend names are put together in this one buffer, so a returned name is valid until the next
  // blend name is asked for. The other names are constants.
  static char blendName[40];
  if (slot >= FILTER_SLOT_GAUSS && slot < FILTER_SLOT_BRIGHT_CLIP) return FilterGaussNames[slot - FILTER_SLOT_GAUSS];
  if (slot < FILTER_SLOT_BRIGHTNESS_SCALE) return FilterBrightClipNames[slot - FILTER_SLOT_BRIGHT_CLIP];
  if (slot < FILTER_SLOT_DOWN_SCALE) return FilterBrightnessScaleNames[slot - FILTER_SLOT_BRIGHTNESS_SCALE];
  if (slot < FILTER_SLOT_HSB) return FilterDownScaleNames[slot - FILTER_SLOT_DOWN_SCALE];
  // The group is wider than its list of names, so the slots after the fourth answer null.
  if (slot < FILTER_SLOT_MONO) return slot - FILTER_SLOT_HSB < 4 ? FilterHsbNames[slot - FILTER_SLOT_HSB] : nullptr;
  if (slot == FILTER_SLOT_MONO) return "Mono.pso";
  if (slot < FILTER_SLOT_LEVEL) return FilterInvertNames[slot - FILTER_SLOT_INVERT];
  if (slot < FILTER_SLOT_LEVEL_LOOKUP_GRAPH) return FilterLevelNames[slot - FILTER_SLOT_LEVEL];
  // The slots of the Level lookup have no shader file.
  if (slot < FILTER_SLOT_TWO_COLOR) return nullptr;
  if (slot < FILTER_SLOT_GRADIENT_MAP) return FilterTwoColorNames[slot - FILTER_SLOT_TWO_COLOR];
  if (slot < FILTER_SLOT_REPLACEMENT) return FilterGradientMapNames[slot - FILTER_SLOT_GRADIENT_MAP];
  if (slot < FILTER_SLOT_SSAO) return FilterRunNames[slot - FILTER_SLOT_REPLACEMENT];
  if (slot < FILTER_SLOT_FLOAT_COLOR_SCALE) return FilterSSAONames[slot - FILTER_SLOT_SSAO];
  if (slot == FILTER_SLOT_FLOAT_COLOR_SCALE) return "FloatColorScale.pso";
  if (slot >= FILTER_SLOT_YUV_PLANES && slot < FILTER_SHADER_TABLE_SLOTS) {
    static const char *const PlaneNames[4] = {"Y2uv1ToRgb_Planes.pso", "Y2uv1ToRgb_Planes_RRA.pso",
                                              "Y2uv1ToRgb_PlanesFull.pso", "Y2uv1ToRgb_PlanesFull_RRA.pso"};
    return PlaneNames[slot - FILTER_SLOT_YUV_PLANES];
  }
  if (slot < FILTER_SLOT_RGBA_MIX_BASE) {
    // The second set of 17 repeats the first with PMA. Position 19 gives base 2 and the name
    // "BasBF_Multiple_PMA.pso".
    const int kind = slot - FILTER_SLOT_BASIC_BLEND, base = kind >= 17 ? kind - 17 : kind;
    if (FilterBasicBlendNames[base] == nullptr) return nullptr;
    std::snprintf(blendName, sizeof blendName, "%s%s.pso", FilterBasicBlendNames[base], kind >= 17 ? "_PMA" : "");
    return blendName;
  }
  // The mix slots have no name here; Filter_RGBAMixChoice writes theirs.
  return nullptr;
}

int Filter_ResetShaderHandles(void) {
  for (int slot = 0; slot < FILTER_SHADER_TABLE_SLOTS; ++slot) {
    // This slot does not hold a handle, so its value must not be passed to Handle_Delete, where it
    // could match some other object.
    if (slot == FILTER_SLOT_LEVEL_LOOKUP_GAMMA) continue;
    // Deleting writes -1 through the delete flag; a handle that is already gone is simply forgotten.
    const int handle = FilterShaderTable.Slots[slot];
    if (handle >= 0) Handle_Delete(handle);
    FilterShaderTable.Slots[slot] = -1;
  }
  // Resetting the value along with the lookup Graph keeps it from describing a Graph that no
  // longer exists.
  FilterShaderTable.Slots[FILTER_SLOT_LEVEL_LOOKUP_GAMMA] = -1;
  return 0;
}

int Filter_GetSlotShader(int slot, const char *name) {
  // The two lookup slots lie inside the table but are no shaders, so they are refused along with
  // numbers outside it.
  if (slot < 0 || slot >= FILTER_SHADER_TABLE_SLOTS || slot == FILTER_SLOT_LEVEL_LOOKUP_GRAPH ||
      slot == FILTER_SLOT_LEVEL_LOOKUP_GAMMA) {
    return -1;
  }
  const FILTER_HARDWARE_FUNCTIONS *backEnd = Filter_ActiveBackEnd();
  return Filter_SlotShader(slot, name, u"フィルター用シェーダーの作成に失敗しました %s", [&]() {
    // A missing back end or name becomes -1, which Filter_SlotShader logs; the slot stays empty
    // and the next call tries again.
    return backEnd != nullptr && backEnd->CreateShader != nullptr && name != nullptr ? backEnd->CreateShader(name) : -1;
  });
}

// Selectors 0 to 3 take a channel of the source and 4 to 7 one of the blend image. The choice may
// exchange the two Graphs in info and rewrite the selectors to match, so that one shader serves
// both arrangements; the caller must use the changed values and the swapped flag.
int Filter_RGBAMixChoice(FILTER_CALL_INFO *info, int selectors[4], int pma, int *swapped, char name[64]) {
  static const char *const Letters[4] = {"R", "G", "B", "A"};
  int &r = selectors[0], &g = selectors[1], &b = selectors[2], &a = selectors[3];
  pma = pma ? 1 : 0;
  *swapped = 0;
  name[0] = 0;
  auto swap = [&]() {
    std::swap(info->srcGraph, info->blendGraph);
    *swapped = 1;
  };
  auto inRange = [&](int low, int high) {
    for (int i = 0; i < 4; ++i) {
      if (selectors[i] < low || selectors[i] > high) return false;
    }
    return true;
  };
  // A single selector above 7 rules out all the special shaders and leads to the general one.
  const bool general = !inRange(0, 7);
  if (!general && (inRange(0, 3) || inRange(4, 7))) {
    // All four channels from one image: one of the precompiled objects.
    if (r >= 4) {
      // After the exchange the wanted image is the source, so its channels are counted from 0.
      for (int i = 0; i < 4; ++i) selectors[i] -= 4;
      swap();
    }
    // The selectors are the digits of a base 4 number, doubled to make room for PMA. Selectors 2,
    // 1, 0, 3 give 147 and so offset 294, or 295 with PMA; the range is 0 to 511.
    return FILTER_SLOT_RGBA_MIX_PRECOMPILED + (((r * 4 + g) * 4 + b) * 4 + a) * 2 + pma;
  }
  // The case of all channels from one image has returned already, so the alpha here must come from
  // the other image.
  if (!general && r == g && g == b && r != 3 && r != 7) {
    // One colour channel of one image as grey, alpha from the other image.
    if (r >= 4) {
      // The colours move to the source and the alpha to the blend image: 5, 5, 5, 2 becomes 1, 1,
      // 1, 6. That gives the name "RGBAMix_SGSGSGBB.pso" and offset 12.
      r -= 4, g -= 4, b -= 4, a += 4;
      swap();
    }
    std::snprintf(name, 64, "RGBAMix_S%sS%sS%sB%s%s.pso", Letters[r], Letters[g], Letters[b], Letters[a - 4],
                  pma ? "_PMA" : "");
    return FILTER_SLOT_RGBA_MIX_GREY_BLEND_ALPHA + (r * 4 + (a - 4)) * 2 + pma;
  }
  if (!general && ((r == 0 && g == 1 && b == 2) || (r == 4 && g == 5 && b == 6))) {
    // The colour of one image, alpha from the other.
    if (r == 4) {
      // The same exchange for a full colour: 4, 5, 6, 3 becomes 0, 1, 2, 7, which is offset 6.
      r = 0, g = 1, b = 2, a += 4;
      swap();
    }
    std::snprintf(name, 64, "RGBAMix_S%sS%sS%sB%s%s.pso", "R", "G", "B", Letters[a - 4], pma ? "_PMA" : "");
    return FILTER_SLOT_RGBA_MIX_COLOR_BLEND_ALPHA + (a - 4) * 2 + pma;
  }
  // The general shader needs no exchange, so the selectors and Graphs stay as the caller gave
  // them.
  std::snprintf(name, 64, "%s", pma ? "RGBAMix_Base_PMA.pso" : "RGBAMix_Base.pso");
  return FILTER_SLOT_RGBA_MIX_BASE + pma;
}

int Filter_GetRGBAMixShader(FILTER_CALL_INFO *info, int selectors[4], int pma, int *swapped) {
  char name[64];
  // This may already have changed info and the selectors when the shader creation below fails.
  const int slot = Filter_RGBAMixChoice(info, selectors, pma, swapped, name);
  const FILTER_HARDWARE_FUNCTIONS *backEnd = Filter_ActiveBackEnd();
  if (slot >= FILTER_SLOT_RGBA_MIX_PRECOMPILED) {
    // The precompiled shaders are fetched by number and have no file name, hence the empty name
    // for the log.
    const int index = slot - FILTER_SLOT_RGBA_MIX_PRECOMPILED;
    return Filter_SlotShader(slot, "", u"RGBAMixS フィルター用シェーダーの作成に失敗しました%s", [&]() {
      return backEnd != nullptr && backEnd->CreatePrecompiledRGBAMix != nullptr ? backEnd->CreatePrecompiledRGBAMix(index)
                                                                                : -1;
    });
  }
  const char16_t *failure = slot < FILTER_SLOT_RGBA_MIX_COLOR_BLEND_ALPHA ? u"フィルター用シェーダーの作成に失敗しました %s"
                                                                         : u"RGBAMixS フィルター用シェーダーの作成に失敗しました %s";
  // The name is in a local buffer, which is enough because the lambda runs before this call
  // returns.
  return Filter_SlotShader(slot, name, failure, [&]() {
    return backEnd != nullptr && backEnd->CreateShader != nullptr ? backEnd->CreateShader(name) : -1;
  });
}

// ---- Public functions: dispatch ------------------------------------------------------------------

void Filter_SetShadowMapQuery(FILTER_SHADOWMAP_QUERY query) { FilterShadowMapQuery = query; }

int Filter_QueryShadowMap(int handle, FILTER_SHADOWMAP_INFO *out) {
  *out = FILTER_SHADOWMAP_INFO{};
  // The output was cleared first, so it does not keep old values when no query is installed.
  if (handle < 0 || FilterShadowMapQuery == nullptr || FilterShadowMapQuery(handle, out) < 0) return -1;
  // A map without a positive width and height counts as no map, which spares callers their own
  // test for an empty size.
  return out->Width > 0 && out->Height > 0 ? 0 : -1;
}

int Filter_UseShaders(void) {
  // All three conditions are needed: active hardware, shaders that could be made and a chosen
  // graphics API. The kinds and the pass machinery both ask this function, so they agree on the
  // path taken.
  return g_GraphicsSystem.HardwareActive != 0 && g_GraphicsSystem.ShadersAvailable != 0 &&
                 Graphics_Platform_GetActiveApi() != GRAPHICS_API_NONE
             ? 1
             : 0;
}

// A kind dispatcher: the active back end's entry, or -1 when there is none to run it.
#define FILTER_HARDWARE_DISPATCH(name, params, args)                   \
  int Filter_Hardware_##name params {                                  \
    const FILTER_HARDWARE_FUNCTIONS *backEnd = Filter_ActiveBackEnd(); \
    if (backEnd == nullptr || backEnd->name == nullptr) return -1;     \
    return backEnd->name args;                                         \
  }
// Expands to one Filter_Hardware_ function per kind in the list. A back end may leave entries
// null, and those kinds then fail with -1.
FILTER_HARDWARE_KINDS(FILTER_HARDWARE_DISPATCH)
#undef FILTER_HARDWARE_DISPATCH

// The pass machinery is the back end's only while the kinds take the shader path: the CPU path runs
// one pass straight into the destination, also on a device whose shaders could not be made.
static const FILTER_HARDWARE_FUNCTIONS *Filter_PassBackEnd(void) { return Filter_UseShaders() ? Filter_ActiveBackEnd() : nullptr; }

int Filter_Hardware_PassSetup(FILTER_CALL_INFO *info, const FILTER_PARAMS *params) {
  const FILTER_HARDWARE_FUNCTIONS *backEnd = Filter_PassBackEnd();
  if (backEnd != nullptr && backEnd->PassSetup != nullptr) return backEnd->PassSetup(info, params);
  // Without a back end the filter is a single pass.
  info->passCount = 1;
  // A separate work image is asked for by Gauss and by calls whose destination position differs
  // from the source position.
  info->useWorkImage = (!info->isBlend && info->kind == FILTER_KIND_GAUSS) || info->destX != info->srcX1 ||
                               info->destY != info->srcY1
                           ? 1
                           : 0;
  return 0;
}

int Filter_Hardware_DestGraphSetup(FILTER_CALL_INFO *info, int *source, int *dest) {
  const FILTER_HARDWARE_FUNCTIONS *backEnd = Filter_PassBackEnd();
  // The back end may replace both handles. Without one the source stays as it is and the result
  // goes directly to the destination.
  if (backEnd != nullptr && backEnd->DestGraphSetup != nullptr) return backEnd->DestGraphSetup(info, source, dest);
  *dest = info->destGraph;
  return 0;
}

int Filter_Hardware_PassEnd(void) {
  const FILTER_HARDWARE_FUNCTIONS *backEnd = Filter_PassBackEnd();
  return backEnd != nullptr && backEnd->PassEnd != nullptr ? backEnd->PassEnd() : 0;
}

int Filter_Hardware_DestGraphUpdate(FILTER_CALL_INFO *info, int lastDest, int lastResult) {
  const FILTER_HARDWARE_FUNCTIONS *backEnd = Filter_PassBackEnd();
  return backEnd != nullptr && backEnd->DestGraphUpdate != nullptr ? backEnd->DestGraphUpdate(info, lastDest, lastResult)
                                                                   : 0;
}

// ---- Public functions: the run -------------------------------------------------------------------

int Filter_Run(int isBlend, int source, int blendGraph, int dest, int blendRatio, int kind, int x1, int y1, int x2,
               int y2, int blendX, int blendY, int blendPosEnable, int blendX2, int blendY2, int blendRectEnable,
               int destX, int destY, const FILTER_ARG *args, int count, int yuvPlanes) {
  if (g_GraphicsSystem.Initialized == 0) return -1;
  // Source, destination and the multisampled draw target.
  int sourceWidth = 0, sourceHeight = 0, destWidth = 0, destHeight = 0;
  GRAPH_HANDLE_DATA *sourceData = nullptr, *destData = nullptr, *blendData = nullptr;
  if (Filter_HandleSize(source, 0, &sourceWidth, &sourceHeight, &sourceData) < 0) return -1;
  // A movie is brought to its current frame by any call that names its Graph, also one that is
  // refused or clipped to nothing later on.
  Filter_UpdateMovie(sourceData);
  // The destination may be the draw screen, which the source may not.
  if (Filter_HandleSize(dest, 1, &destWidth, &destHeight, &destData) < 0) return -1;
  FILTER_CALL_INFO info{};
  const int drawTarget = g_GraphicsSystem.DrawSettings.DrawTargets[0];
  // Just the first draw target is looked at, and the record stays null unless it is multisampled.
  if (drawTarget > 0 && Graphics_Graph_IsMultiSampleTarget(drawTarget)) {
    info.drawTargetGraphData = Graphics_Graph_GetData(drawTarget, 0);
  }
  // An empty or reversed rectangle from the caller is an error, while one that becomes empty
  // through clipping further down counts as success.
  if (x2 <= x1 || y2 <= y1) return -1;
  // Kind and its parameter list.
  if (isBlend) {
    blendData = Graphics_Graph_GetData(blendGraph, 0);
    if (blendData == nullptr || kind < 0 || kind >= BLEND_KIND_COUNT) return -1;
    Filter_UpdateMovie(blendData);
    const bool mix = kind == BLEND_KIND_RGBA_MIX || kind == BLEND_KIND_RGBA_MIX_PMA;
    // The four channel selectors are the only blend parameters; the other blend kinds must be
    // called with none.
    if (Filter_CheckArgs(mix ? "iiii" : "", args, count) < 0) return -1;
  } else {
    // The range test has to come first, because the kind is the index into the parameter table.
    if (kind < 0 || kind >= FILTER_KIND_COUNT || Filter_CheckArgs(FilterKindParams[kind], args, count) < 0) return -1;
  }
  if (!Filter_KindRunnable(isBlend, kind)) return -1;
  // The ratio is limited to 0 to 255 and scaled to 0 to 1, so 300 acts as 255.
  const float ratio = float(blendRatio < 0 ? 0 : blendRatio > 255 ? 255 : blendRatio) / 255.0f;

  // Clipping, in 64 bits so that no shift wraps.
  int64_t cx1 = x1, cy1 = y1, cx2 = x2, cy2 = y2, dx = destX, dy = destY, bx = blendX, by = blendY;
  // Cutting the source moves the destination and blend positions by the same amount, so the
  // remaining pixels land where they would have. With x1 = -10 and destX = 0, the source starts at
  // 0 and the destination at 10.
  if (cx1 < 0) dx -= cx1, bx -= cx1, cx1 = 0;
  if (cy1 < 0) dy -= cy1, by -= cy1, cy1 = 0;
  // The opposite direction: a destination starting at -20 drops the first 20 source columns and
  // moves the blend position along. It runs after the source clip because that clip can change the
  // destination.
  if (dx < 0) cx1 -= dx, bx -= dx, dx = 0;
  if (dy < 0) cy1 -= dy, by -= dy, dy = 0;
  if (cx2 <= cx1 || cy2 <= cy1) return 0;
  cx2 = std::min<int64_t>(cx2, sourceWidth);
  cy2 = std::min<int64_t>(cy2, sourceHeight);
  if (cx1 >= sourceWidth || cy1 >= sourceHeight || cx2 <= 0 || cy2 <= 0) return 0;
  if (dx >= destWidth || dy >= destHeight) return 0;
  int64_t w = cx2 - cx1, h = cy2 - cy1;
  if (w <= 0 || h <= 0) return 0;

  FILTER_PARAMS params{};
  info.downScaleFactor = 1;
  if (!isBlend && kind == FILTER_KIND_DOWN_SCALE) {
    const int divisor = Filter_ArgInt(args, 0);
    // The divisor is rounded up to a supported factor, with 8 as the limit: 3 becomes 4 and 100
    // becomes 8.
    const int factor = divisor <= 2 ? 2 : divisor <= 4 ? 4 : 8;
    info.downScaleFactor = factor;
    // The output is smaller than the source by the factor, so the limit is tested on the reduced
    // size and scaled back. With factor 4, a source width of 400 needs 100 columns; if 60 are
    // left, the source is cut to 240.
    if (dx + w / factor > destWidth) {
      w = (destWidth - dx) * factor;
      cx2 = cx1 + w;
    }
    if (dy + h / factor > destHeight) {
      h = (destHeight - dy) * factor;
      cy2 = cy1 + h;
    }
  } else {
    // The other kinds are fitted pixel for pixel, so source and destination lose the same number
    // of columns.
    if (dx + w > destWidth) {
      w = destWidth - dx;
      cx2 = cx1 + w;
    }
    if (dy + h > destHeight) {
      h = destHeight - dy;
      cy2 = cy1 + h;
    }
  }
  if (w <= 0 || h <= 0) return 0;
  // A side shorter than the factor would shrink to zero pixels, so there is nothing to draw.
  if (!isBlend && kind == FILTER_KIND_DOWN_SCALE && (w < info.downScaleFactor || h < info.downScaleFactor)) return 0;

  info.isBlend = isBlend ? 1 : 0;
  info.kind = kind;
  info.blendGraph = isBlend ? blendGraph : -1;
  info.blendRatio = ratio;
  info.srcX1 = int(cx1), info.srcY1 = int(cy1), info.srcX2 = int(cx2), info.srcY2 = int(cy2);
  info.destX = int(dx), info.destY = int(dy);
  // The shifts above may have carried the blend position out of the 32-bit range; limiting it
  // keeps the conversion from wrapping to a position that looks valid.
  info.blendX = int(std::clamp<int64_t>(bx, INT32_MIN, INT32_MAX));
  info.blendY = int(std::clamp<int64_t>(by, INT32_MIN, INT32_MAX));
  info.blendPosEnable = blendPosEnable;
  info.blendX2 = blendX2, info.blendY2 = blendY2;
  info.blendRectEnable = blendRectEnable;
  info.srcGraphData = sourceData;
  info.destGraphData = destData;
  info.blendGraphData = blendData;
  // The plane range applies to the two kinds that read a second plane. For other kinds or unknown
  // values it falls back to none.
  info.yuvPlanes = (yuvPlanes == FILTER_YUV_PLANES_STUDIO || yuvPlanes == FILTER_YUV_PLANES_FULL) && !isBlend &&
                           (kind == FILTER_KIND_Y2UV1_TO_RGB || kind == FILTER_KIND_Y2UV1_TO_RGB_RRA)
                       ? yuvPlanes
                       : FILTER_YUV_PLANES_NONE;

  if (isBlend) {
    // The blend rectangle must lie inside the blend Graph: nothing is sampled from outside it.
    const int64_t bw = blendRectEnable ? int64_t(blendX2) - info.blendX : w;
    const int64_t bh = blendRectEnable ? int64_t(blendY2) - info.blendY : h;
    const int64_t left = blendPosEnable ? info.blendX : 0, top = blendPosEnable ? info.blendY : 0;
    if (left < 0 || top < 0 || bw <= 0 || bh <= 0 || left + bw > blendData->Width || top + bh > blendData->Height) {
      return -1;
    }
    if (kind == BLEND_KIND_RGBA_MIX || kind == BLEND_KIND_RGBA_MIX_PMA) {
      for (int i = 0; i < 4; ++i) {
        params.mixSelect[i] = Filter_ArgInt(args, i);
        // Values from 8 to 15 are accepted too; Filter_RGBAMixChoice sends them to the general
        // shader.
        if (params.mixSelect[i] < 0 || params.mixSelect[i] > 15) return -1;
      }
    }
  } else {
    // Parameter values are decoded after the clip, so a call clipped to nothing has returned 0
    // before they are looked at.
    if (Filter_DecodeParams(kind, args, source, &params) < 0) return -1;
    info.clearSrcAfterFirstPass = kind == FILTER_KIND_DOWN_SCALE ? 1 : 0;
  }

  // Sets passCount, which the loop depends on, so it must come before it.
  Filter_Hardware_PassSetup(&info, &params);
  int current = source, lastDest = -1, lastResult = -1, failed = 0, passes = 0;
  for (info.passIndex = 0; info.passIndex < info.passCount; ++info.passIndex) {
    int passDest = -1;
    // The caller's handles are put back before each setup, because the previous pass left its own
    // in info.
    info.srcGraph = source;
    info.destGraph = dest;
    // Leaving the loop here or below does not set failed; the pass count then falls short of
    // passCount, which makes the call return -1.
    if (Filter_Hardware_DestGraphSetup(&info, &current, &passDest) < 0) break;
    if (!Filter_IsPassTarget(passDest)) break;
    // From here on info names the Graphs of this pass, which is what the kind implementation reads
    // and writes.
    info.srcGraph = current;
    info.destGraph = passDest;
    lastResult = Filter_RunKind(&info, params);
    ++passes;
    if (lastResult < 0) {
      failed = 1;
      break;
    }
    // When a Graph is scaled down into itself, the larger original would remain around the smaller
    // result, so its area is emptied. This waits until the first pass has read it, and applies to
    // the shader path.
    if (info.clearSrcAfterFirstPass && source == dest && info.passIndex == 0 && Filter_UseShaders()) {
      Filter_ClearGraphRect(source, int(cx1), int(cy1), int(w), int(h));
    }
    // The output becomes the next input. After a failed pass this line is not reached, so lastDest
    // keeps the last pass that worked, or -1.
    current = lastDest = passDest;
    // A later pass reads what this one wrote, where it wrote it.
    info.srcX1 = info.destX, info.srcY1 = info.destY;
    info.srcX2 = info.destX + int(w), info.srcY2 = info.destY + int(h);
  }
  // The loop moved the source rectangle to the place of the pass output; the final update needs
  // the clipped original again.
  info.srcX1 = int(cx1), info.srcY1 = int(cy1), info.srcX2 = int(cx2), info.srcY2 = int(cy2);
  // The closing steps run after an early exit as well, so that what the setup began is ended.
  Filter_Hardware_PassEnd();
  info.srcGraph = source;
  info.destGraph = dest;
  Filter_Hardware_DestGraphUpdate(&info, lastDest, lastResult);
  // Success needs every planned pass to have run without an error. The result of the final update
  // is not part of it.
  return passes == info.passCount && !failed ? 0 : -1;
}

// ---- Public functions: the calls -----------------------------------------------------------------

int Filter_MoviePlanesToGraph(int yGraph, int uvGraph, int x1, int y1, int x2, int y2, int dest, int alpha, int range) {
  // Filter_Run would quietly turn an unknown range into none, so it is refused here.
  if (range != FILTER_YUV_PLANES_STUDIO && range != FILTER_YUV_PLANES_FULL) return -1;
  const FILTER_ARG uv = FilterArg(uvGraph);
  // The alpha flag picks the RRA kind; both take the second plane as their single parameter.
  const int kind = alpha ? FILTER_KIND_Y2UV1_TO_RGB_RRA : FILTER_KIND_Y2UV1_TO_RGB;
  return Filter_Run(0, yGraph, -1, dest, 0, kind, x1, y1, x2, y2, 0, 0, 0, 0, 0, 0, 0, 0, &uv, 1, range);
}

int FilterGraphArgs(int graph, int kind, const FILTER_ARG *args, int count) {
  int width = 0, height = 0;
  GRAPH_HANDLE_DATA *record;
  if (Filter_HandleSize(graph, 0, &width, &height, &record) < 0) return -1;
  // Source and destination are the same Graph, so the result replaces the picture. The size is
  // looked up here because Filter_Run expects an explicit rectangle.
  return Filter_Run(0, graph, -1, graph, 0, kind, 0, 0, width, height, 0, 0, 0, 0, 0, 0, 0, 0, args, count);
}

int FilterGraphToGraphArgs(int source, int dest, int kind, const FILTER_ARG *args, int count) {
  int width = 0, height = 0;
  GRAPH_HANDLE_DATA *record;
  if (Filter_HandleSize(source, 0, &width, &height, &record) < 0) return -1;
  // The rectangle has the size of the source and is placed at (0, 0); a smaller destination cuts
  // it inside Filter_Run.
  return Filter_Run(0, source, -1, dest, 0, kind, 0, 0, width, height, 0, 0, 0, 0, 0, 0, 0, 0, args, count);
}

int FilterGraphRectToGraphArgs(int source, int dest, int x1, int y1, int x2, int y2, int destX, int destY, int kind,
                               const FILTER_ARG *args, int count) {
  // The rectangle and position are passed on unchecked, since Filter_Run refuses empty ones and
  // clips the rest.
  return Filter_Run(0, source, -1, dest, 0, kind, x1, y1, x2, y2, 0, 0, 0, 0, 0, 0, destX, destY, args, count);
}

int BlendGraphRectToGraphArgs(int source, int x1, int y1, int x2, int y2, int blend, int blendX, int blendY,
                              int dest, int destX, int destY, int ratio, int kind, const FILTER_ARG *args,
                              int count) {
  // The blend position is enabled and the blend rectangle is not, so an area as large as the
  // clipped source is read from blendX, blendY. It must lie wholly inside the blend Graph or the
  // call fails.
  return Filter_Run(1, source, blend, dest, ratio, kind, x1, y1, x2, y2, blendX, blendY, 1, 0, 0, 0, destX, destY,
                    args, count);
}
