// Image filters and blends: the front end that checks, clips and runs a filter or blend call pass by
// pass (QnGraphFilter.cpp), the CPU implementations of the kinds (QnGraphFilterColor.cpp,
// QnGraphFilterBlur.cpp, QnGraphFilterBlend.cpp), the table of filter shaders that the hardware
// implementations share, and the table of entry points through which a Direct3D back end runs the
// kinds as pixel-shader passes (the Direct3D 11 one in Windows/QnGraphFilterD3D11.cpp).
#pragma once

#include <cstdint>

#include "QnBaseImage.h"
#include "Quenra.h"  // the module's public functions and kind numbers

struct GRAPH_CREATE_PARAM;
struct GRAPH_HANDLE_DATA;

// ---- Constants ----------------------------------------------------------------------------------

static constexpr int FILTER_KIND_COUNT = 29;
static constexpr int BLEND_KIND_COUNT = 34;
static constexpr int FILTER_ARGS_MAX = 8;
// The pseudo-handle of the current draw screen.
static constexpr int FILTER_DRAW_SCREEN = -2;
static constexpr int FILTER_GAUSS_WEIGHTS = 16;
// The hardware back ends' work Graphs come in power-of-two sizes, 1 to 2^17 pixels a side.
static constexpr int FILTER_WORK_SIZE_CLASSES = 18;

// Slots of FILTER_SHADER_TABLE, group by group; the Level lookup Graph and its gamma are not shaders.
enum FILTER_SHADER_SLOT : int32_t {
  FILTER_SLOT_GAUSS = 0,                   // 3: 8, 16, 32 pixels
  FILTER_SLOT_BRIGHT_CLIP = 3,             // 8: (greater x 2 + fill) x 2 + pma
  FILTER_SLOT_BRIGHTNESS_SCALE = 11,       // 2: pma
  FILTER_SLOT_DOWN_SCALE = 13,             // 3: factor 2, 4, 8
  FILTER_SLOT_HSB = 16,                    // 6: mode x 2 + pma
  FILTER_SLOT_MONO = 22,
  FILTER_SLOT_INVERT = 23,                 // 2: pma
  FILTER_SLOT_LEVEL = 25,                  // 2: pma
  FILTER_SLOT_LEVEL_LOOKUP_GRAPH = 27,
  FILTER_SLOT_LEVEL_LOOKUP_GAMMA = 28,     // float bits
  FILTER_SLOT_TWO_COLOR = 29,              // 2: pma
  FILTER_SLOT_GRADIENT_MAP = 31,           // 4: reverse x 2 + pma
  FILTER_SLOT_REPLACEMENT = 35,            // 2: pma
  FILTER_SLOT_PREMULTIPLIED_ALPHA = 37,
  FILTER_SLOT_INTERPOLATED_ALPHA = 38,
  FILTER_SLOT_YUV_TO_RGB = 39,             // 4: rra x 2 + UV Graph given
  FILTER_SLOT_BICUBIC = 43,
  FILTER_SLOT_LANCZOS3 = 44,
  FILTER_SLOT_SSAO = 45,                   // 4: pass index (the fourth unused)
  FILTER_SLOT_FLOAT_COLOR_SCALE = 49,
  FILTER_SLOT_BASIC_BLEND = 50,            // 34: the blend kind
  FILTER_SLOT_RGBA_MIX_BASE = 84,          // 2: pma
  FILTER_SLOT_RGBA_MIX_COLOR_BLEND_ALPHA = 86,  // 8: blend alpha channel x 2 + pma
  FILTER_SLOT_RGBA_MIX_GREY_BLEND_ALPHA = 94,   // 32: (grey channel x 4 + blend alpha channel) x 2 + pma
  FILTER_SLOT_RGBA_MIX_PRECOMPILED = 126,  // 512: (((r x 4 + g) x 4 + b) x 4 + a) x 2 + pma
  FILTER_SLOT_YUV_PLANES = 638,            // 4: movie planes, full range x 2 + rra
  FILTER_SHADER_TABLE_SLOTS = 642,
};

// The colour range of a movie's planes (FILTER_CALL_INFO::yuvPlanes): the decoders' studio-range rule
// (Theora, Media Foundation) or the full-range rule of the DirectShow renderer's YUV layouts.
enum FILTER_YUV_PLANES : int {
  FILTER_YUV_PLANES_NONE = 0,
  FILTER_YUV_PLANES_STUDIO = 1,
  FILTER_YUV_PLANES_FULL = 2,
};

// ---- Records ------------------------------------------------------------------------------------

// One filter or blend call, on the stack of Filter_Run, handed to every pass of the kind.
struct FILTER_CALL_INFO {
  int32_t isBlend;
  int32_t kind;
  int32_t srcGraph;    // source of the current pass
  int32_t blendGraph;  // -1 for filters
  int32_t destGraph;   // destination of the current pass
  int32_t clearSrcAfterFirstPass;
  float blendRatio;    // 0..1
  int32_t passIndex;
  int32_t srcX1, srcY1, srcX2, srcY2;  // right and bottom exclusive
  int32_t downScaleFactor;
  int32_t blendX, blendY;
  int32_t blendPosEnable;
  int32_t blendX2, blendY2;
  int32_t blendRectEnable;
  int32_t destX, destY;
  int32_t passCount;
  int32_t useWorkImage;
  int32_t workWidth, workHeight;
  BASEIMAGE srcImage, blendImage, destImage;  // A8R8G8B8 work images; null pixels: not allocated
  GRAPH_HANDLE_DATA *srcGraphData, *destGraphData, *blendGraphData;
  GRAPH_HANDLE_DATA *drawTargetGraphData;
  // YUV kinds 14 and 16: the source and UV Graphs are a movie's planes (Y in the first channel, U and
  // V in the UV Graph's first two) converted with the rule of this FILTER_YUV_PLANES range.
  int32_t yuvPlanes;
};

// The decoded kind parameters.
struct FILTER_PARAMS {
  int32_t gaussPixelWidth;
  float gaussParam;
  int32_t clipCmpKind;
  float clipThreshold;
  int32_t clipFillEnable;
  COLOR_RGBAF clipFillColor;
  int32_t scaleMin, scaleMax;
  int32_t hsbType;
  float hsbHue;
  float hsbSaturation, hsbBright;
  float monoCb, monoCr;
  float levelMin, levelMax;
  float levelGamma;
  float levelAfterMin, levelAfterMax;
  float twoColorThreshold;
  COLOR_RGBAF twoColorUnder, twoColorOver;
  int32_t gradientGraph;
  int32_t gradientReverse;
  int32_t uvGraph;
  int32_t scaleDestWidth, scaleDestHeight;
  uint8_t replaceTarget[4];  // blue, green, red, alpha
  uint8_t replaceColor[4];
  int32_t ssaoGraph;
  float ssaoParams[4];
  int32_t ssaoColor;
  float ssaoColorPower;
  int32_t ssaoGraph2;
  float colorScaleA[4], colorScaleB[4];
  int32_t mixSelect[4];
};

// A Direct3D back end's implementations of the kinds and of the pass machinery, each called once per
// pass with the call record. X(name, parameters, arguments).
#define FILTER_HARDWARE_KINDS(X)                                                                             \
  X(Mono, (FILTER_CALL_INFO * info, float cb, float cr), (info, cb, cr))                                     \
  X(Gauss, (FILTER_CALL_INFO * info, int kernel, float strength, const float *weights),                      \
    (info, kernel, strength, weights))                                                                       \
  X(DownScale, (FILTER_CALL_INFO * info, int factor), (info, factor))                                        \
  X(BrightClip,                                                                                              \
    (FILTER_CALL_INFO * info, int comparison, float threshold, int fill, const COLOR_RGBAF *fillColor,       \
     int pma),                                                                                               \
    (info, comparison, threshold, fill, fillColor, pma))                                                     \
  X(BrightnessScale, (FILTER_CALL_INFO * info, int minimum, int maximum, int pma),                           \
    (info, minimum, maximum, pma))                                                                           \
  X(Hsb, (FILTER_CALL_INFO * info, int type, float hue, float saturation, float bright, int pma),            \
    (info, type, hue, saturation, bright, pma))                                                              \
  X(Invert, (FILTER_CALL_INFO * info, int pma), (info, pma))                                                 \
  X(Level,                                                                                                   \
    (FILTER_CALL_INFO * info, float inMin, float inMax, float gamma, float outMin, float outMax, int pma),   \
    (info, inMin, inMax, gamma, outMin, outMax, pma))                                                        \
  X(TwoColor,                                                                                                \
    (FILTER_CALL_INFO * info, float threshold, const COLOR_RGBAF *under, const COLOR_RGBAF *over, int pma),  \
    (info, threshold, under, over, pma))                                                                     \
  X(GradientMap, (FILTER_CALL_INFO * info, int gradient, int reverse, int pma), (info, gradient, reverse, pma)) \
  X(Replacement, (FILTER_CALL_INFO * info, uint32_t target, uint32_t color, int pma),                        \
    (info, target, color, pma))                                                                              \
  X(PremultipliedAlpha, (FILTER_CALL_INFO * info), (info))                                                   \
  X(InterpolatedAlpha, (FILTER_CALL_INFO * info), (info))                                                    \
  X(YuvToRgb, (FILTER_CALL_INFO * info, int uvGraph), (info, uvGraph))                                       \
  X(Bicubic, (FILTER_CALL_INFO * info, int width, int height), (info, width, height))                        \
  X(Lanczos3, (FILTER_CALL_INFO * info, int width, int height), (info, width, height))                       \
  X(SSAO,                                                                                                    \
    (FILTER_CALL_INFO * info, int depthGraph, float p0, float p1, float p2, float p3, int color, float power, \
     int mixGraph),                                                                                          \
    (info, depthGraph, p0, p1, p2, p3, color, power, mixGraph))                                              \
  X(FloatColorScale, (FILTER_CALL_INFO * info, const float *scaleA, const float *scaleB),                    \
    (info, scaleA, scaleB))                                                                                  \
  X(BasicBlend, (FILTER_CALL_INFO * info, int pma), (info, pma))                                             \
  X(RGBAMix, (FILTER_CALL_INFO * info, int red, int green, int blue, int alpha, int pma),                    \
    (info, red, green, blue, alpha, pma))

struct FILTER_HARDWARE_FUNCTIONS {
#define FILTER_HARDWARE_MEMBER(name, params, args) int(*name) params;
  FILTER_HARDWARE_KINDS(FILTER_HARDWARE_MEMBER)
#undef FILTER_HARDWARE_MEMBER
  // Pass machinery: passCount and useWorkImage; the pass's source and destination; after the passes.
  int (*PassSetup)(FILTER_CALL_INFO *info, const FILTER_PARAMS *params);
  int (*DestGraphSetup)(FILTER_CALL_INFO *info, int *source, int *dest);
  int (*PassEnd)(void);
  int (*DestGraphUpdate)(FILTER_CALL_INFO *info, int lastDest, int lastResult);
  // A pixel shader of the back end's filter archive by file name, and one of its precompiled RGBA-mix
  // code objects by index: a Shader handle or -1.
  int (*CreateShader)(const char *name);
  int (*CreatePrecompiledRGBAMix)(int index);
};

// The Direct3D 9 filter shaders go with the back end's shaders (its shader release calls it).
void Filter_D3D9_ReleaseShaders(void);
// The Direct3D 9 passes' work Graph of a float flag, 32-bit flag, size class and slot while it lives,
// else -1 (none is made).
int Filter_D3D9_FindWorkGraph(int floatFlag, int float32, int width, int height, int slot);
// The Direct3D 11 passes' work Graph of a float flag, size class and slot while it lives, else -1.
int Filter_D3D11_FindWorkGraph(int floatFlag, int width, int height, int slot);

// A ShadowMap as a filter source or destination: its size, float flag and, for the shader passes,
// its colour texture, shader view and render-target view (the back end's objects, opaque here).
struct FILTER_SHADOWMAP_INFO {
  int32_t Width, Height;
  int32_t Float;
  void *Texture;
  void *View;
  void *TargetView;
};
// The shadow-map module answers for its handles (pending creation completed): 0, or -1 for a handle
// that is no ShadowMap. Until one is installed no ShadowMap is a filter source or destination.
typedef int (*FILTER_SHADOWMAP_QUERY)(int handle, FILTER_SHADOWMAP_INFO *out);

// ---- Functions: front end (QnGraphFilter.cpp) ---------------------------------------------------

int Filter_Run(int isBlend, int source, int blendGraph, int dest, int blendRatio, int kind, int x1, int y1, int x2,
               int y2, int blendX, int blendY, int blendPosEnable, int blendX2, int blendY2, int blendRectEnable,
               int destX, int destY, const FILTER_ARG *args, int count, int yuvPlanes = 0);
// A movie's Y and UV plane Graphs, rectangle (x1, y1)-(x2, y2) of the Y Graph, converted into dest at
// (0, 0) with the rule of the FILTER_YUV_PLANES range (shader path only). alpha: the frame carries
// its alpha in the luma beside the rectangle (x2 - x1 to the right), converted with the same rule and
// taken as its red (kind 16). 0 or -1.
int Filter_MoviePlanesToGraph(int yGraph, int uvGraph, int x1, int y1, int x2, int y2, int dest, int alpha, int range);

// Work images of the CPU path. rect null: the source rectangle; width or height below 0: the
// rectangle's size.
int Filter_PrepareImages(FILTER_CALL_INFO *info, int createEmptyDest, int width, int height, const RECT_I32 *rect);
int Filter_ReadGraphImage(int graph, BASEIMAGE *image, const RECT_I32 *rect);
int Filter_WriteBackImage(FILTER_CALL_INFO *info);
void Filter_FreeImages(FILTER_CALL_INFO *info);
// Clears a rectangle of a Graph to transparent black (the source of a down-scaling into itself).
void Filter_ClearGraphRect(int graph, int x, int y, int width, int height);
// The size class of the hardware back ends' work Graphs that holds size pixels (the last one at most).
int Filter_WorkSizeClass(int size);
// A back end's work Graph of param, 2^classX x 2^classY, made into *entry, which becomes its delete
// flag (back to -1 when the Graph goes). The handle, or -1 (logged) when it cannot be made.
int Filter_MakeWorkGraph(const GRAPH_CREATE_PARAM *param, int classX, int classY, int32_t *entry);

// Every shader slot emptied (the live handles deleted); the device-state set-up of a back end calls it.
int Filter_ResetShaderHandles(void);
// The table's slot, read by the back ends and the Level filter.
int32_t *Filter_ShaderTable(void);
// The handle of a slot's shader, made with the back end's CreateShader from name on first use; -1
// (logged) when it cannot be made.
int Filter_GetSlotShader(int slot, const char *name);
// The RGBA-mix shader of four selectors after the choice rules (selectors rewritten, source and blend
// Graphs swapped in info when the rule says so, *swapped set); -1 when it cannot be made.
int Filter_GetRGBAMixShader(FILTER_CALL_INFO *info, int selectors[4], int pma, int *swapped);
// The choice rules alone: the table slot (a precompiled object from FILTER_SLOT_RGBA_MIX_PRECOMPILED
// on, name empty) and the archive name of the shader.
int Filter_RGBAMixChoice(FILTER_CALL_INFO *info, int selectors[4], int pma, int *swapped, char name[64]);
// The archive file name of a shader slot, or null.
const char *Filter_SlotName(int slot);

// null removes it.
void Filter_SetShadowMapQuery(FILTER_SHADOWMAP_QUERY query);
// -1 when the handle is no ShadowMap (or no query is installed).
int Filter_QueryShadowMap(int handle, FILTER_SHADOWMAP_INFO *out);
// 1 when the kind implementations take the shader path.
int Filter_UseShaders(void);

// Dispatchers to the active back end; without one (or without its entry) the kinds return -1.
#define FILTER_HARDWARE_DECLARE(name, params, args) int Filter_Hardware_##name params;
FILTER_HARDWARE_KINDS(FILTER_HARDWARE_DECLARE)
#undef FILTER_HARDWARE_DECLARE
int Filter_Hardware_PassSetup(FILTER_CALL_INFO *info, const FILTER_PARAMS *params);
int Filter_Hardware_DestGraphSetup(FILTER_CALL_INFO *info, int *source, int *dest);
int Filter_Hardware_PassEnd(void);
int Filter_Hardware_DestGraphUpdate(FILTER_CALL_INFO *info, int lastDest, int lastResult);

// ---- Functions: kind implementations -------------------------------------------------------------
// Each normalises its parameters, then runs the shader path through its dispatcher or the CPU path on
// the work images. 0 or -1.

// QnGraphFilterColor.cpp
int Filter_Mono(FILTER_CALL_INFO *info, float cb, float cr);
int Filter_BrightClip(FILTER_CALL_INFO *info, int comparison, float threshold, int fill, const COLOR_RGBAF *fillColor,
                      int pma);
int Filter_BrightnessScale(FILTER_CALL_INFO *info, int minimum, int maximum, int pma);
int Filter_Hsb(FILTER_CALL_INFO *info, int type, float hue, float saturation, float bright, int pma);
int Filter_Invert(FILTER_CALL_INFO *info, int pma);
int Filter_Level(FILTER_CALL_INFO *info, float inMin, float inMax, float gamma, float outMin, float outMax, int pma);
int Filter_TwoColor(FILTER_CALL_INFO *info, float threshold, const COLOR_RGBAF *under, const COLOR_RGBAF *over,
                    int pma);
int Filter_GradientMap(FILTER_CALL_INFO *info, int gradient, int reverse, int pma);
int Filter_Replacement(FILTER_CALL_INFO *info, uint32_t target, uint32_t color, int pma);
int Filter_PremultipliedAlpha(FILTER_CALL_INFO *info);
int Filter_InterpolatedAlpha(FILTER_CALL_INFO *info);
// The 256 bytes of the Level gamma table (also the lookup Graph's pixels).
void Filter_LevelGammaTable(float gamma, uint8_t table[256]);

// QnGraphFilterBlur.cpp
int Filter_Gauss(FILTER_CALL_INFO *info, int pixelWidth, float strength);
int Filter_DownScale(FILTER_CALL_INFO *info, int factor);
int Filter_YuvToRgb(FILTER_CALL_INFO *info, int uvGraph);
// The kernel size of a pixel width and its normalised weights (16, the first K / 2 used), cached.
int Filter_GaussKernel(int pixelWidth, float strength, float weights[FILTER_GAUSS_WEIGHTS]);

// QnGraphFilterBlend.cpp
int Filter_BasicBlend(FILTER_CALL_INFO *info, int pma);
int Filter_RGBAMix(FILTER_CALL_INFO *info, int red, int green, int blue, int alpha, int pma);
