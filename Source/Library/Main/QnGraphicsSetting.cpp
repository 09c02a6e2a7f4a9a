// Draw settings: the reset of GRAPHICS_DRAW_SETTINGS and GRAPH_CREATE_SETTINGS, the public setters
// and getters of the plain draw state, the device's 2D/3D transform bookkeeping, the subtract
// emulation for devices without a subtract blend operation, and the blend Graph.
// Setters compare first: a value already in force changes nothing, calls nothing. Setters have no
// failure path: a value outside the back ends' state tables (blend mode, sampling and address modes,
// alpha-test compare) is drawn with as that setting's default, so no table is indexed out of bounds.
// Calls: QnGraphicsDispatch (forwarding while a hardware back end is active), QnMemImg (the software
// renderer's copies of the state), QnGraphicsTarget, QnGraphicsGraph, QnBaseImage (the image loader's
// transparent colour), QnWindow (the wait while inactive), QnModel (a pending pack draw). State: g_GraphicsSystem's draw and create
// settings.

#include "QnGraphicsSetting.h"

#include <cstring>
#include <utility>

#include "QnBaseImage.h"
#include "QnGraphics.h"
#include "QnGraphicsGraph.h"
#include "QnGraphicsLight.h"
#include "QnGraphicsTarget.h"
#include "QnLog.h"
#include "QnMask.h"
#include "QnModel.h"
#include "QnPlatform.h"

// ---- Constants ----------------------------------------------------------------------------------

static constexpr float GRAPHICS_DEFAULT_FOG_END = 1500.0f;
static constexpr float GRAPHICS_DEFAULT_DEPTH_2D = 0.2f;
static constexpr double GRAPHICS_DEFAULT_NEAR = 10.0;
static constexpr double GRAPHICS_DEFAULT_FAR = 10000.0;
static constexpr double GRAPHICS_DEFAULT_FOV = 1.0471975803375244;  // 60 degrees
static constexpr uint32_t GRAPHICS_DEFAULT_FOG_COLOR = 0xFFFFFFFF;
static constexpr int GRAPHICS_BLEND_PARAM_BLOCK = 16;
static constexpr int GRAPHICS_8BIT_COLOR = 8;

// ---- Module state -------------------------------------------------------------------------------

// The blend parameter in force when the subtract emulation began.
static int GraphicsSubBlendParam;

// ---- Internal functions -------------------------------------------------------------------------

static GRAPHICS_DRAW_SETTINGS &Graphics_Settings(void) { return g_GraphicsSystem.DrawSettings; }

static int Graphics_Setting_Hardware(void) { return g_GraphicsSystem.HardwareActive; }

static uint32_t Graphics_DrawBrightPacked(const COLOR_RGBA8 &bright) {
  return uint32_t(bright.r) << 16 | uint32_t(bright.g) << 8 | bright.b;
}

static int Graphics_IsCompareFunction(int value) { return value >= GRAPHICS_CMP_NEVER && value <= GRAPHICS_CMP_ALWAYS; }

static int Graphics_IsTextureAddress(int value) {
  return value >= GRAPHICS_TEXADDRESS_WRAP && value <= GRAPHICS_TEXADDRESS_MIRRORONCE;
}

// The values drawn with: one outside its table stands for the setting's default.
static int Graphics_DrawnBlendMode(int mode) { return mode >= 0 && mode < GRAPHICS_BLEND_MODE_COUNT ? mode : GRAPHICS_BLEND_NONE; }

static int Graphics_DrawnAlphaTestMode(int mode) { return Graphics_IsCompareFunction(mode) ? mode : -1; }

static int Graphics_DrawnSamplingMode(int mode) {
  return mode >= GRAPHICS_DRAWMODE_NEAREST && mode <= GRAPHICS_DRAWMODE_ANISOTROPIC ? mode : GRAPHICS_DRAWMODE_NEAREST;
}

static int Graphics_DrawnTextureAddress(int mode) { return Graphics_IsTextureAddress(mode) ? mode : GRAPHICS_TEXADDRESS_CLAMP; }

static void Graphics_SetIdentity(GRAPHICS_MATRIX *matrix) {
  Mat4D_SetIdentity(&matrix->d);
  Mat4F_SetIdentity(&matrix->f);
}

static void Graphics_ApplyDrawBright(void) {
  const COLOR_RGBA8 &bright = Graphics_Settings().DrawBright;
  if (Graphics_Setting_Hardware()) {
    Graphics_Hardware_SetDrawBright(bright.r, bright.g, bright.b);
  } else {
    MemImg_SetDrawBright(Graphics_DrawBrightPacked(bright));
  }
}

// Stores the blend state and pushes it to the software renderer and the back end; the subtract
// emulation switches modes through it as well.
static void Graphics_StoreBlendMode(int modeAsSet, int param) {
  GRAPHICS_DRAW_SETTINGS &s = Graphics_Settings();
  const int mode = Graphics_DrawnBlendMode(modeAsSet);
  if (s.BlendMode != mode) g_GraphicsSystem.SettingsChanged = 1;
  s.BlendModeAsSet = modeAsSet;
  s.BlendMode = mode;
  s.BlendParam = param;
  MemImg_SetBlendMode(mode, param);
  if (Graphics_Setting_Hardware()) Graphics_Hardware_SetBlendMode(mode, param);
}

static void Graphics_StoreFogColor(uint32_t color) {
  FlushPendingDraws();
  Graphics_Settings().FogColor = color;
  if (Graphics_Setting_Hardware()) Graphics_Hardware_SetFogColor(color);
}

static void Graphics_StoreFogRange(float start, float end) {
  FlushPendingDraws();
  Graphics_Settings().FogStart = start;
  Graphics_Settings().FogEnd = end;
  if (Graphics_Setting_Hardware()) Graphics_Hardware_SetFogStartEnd(start, end);
}

static void Graphics_SetDrawBrightValue(int red, int green, int blue) {
  COLOR_RGBA8 &bright = Graphics_Settings().DrawBright;
  bright.r = uint8_t(red);
  bright.g = uint8_t(green);
  bright.b = uint8_t(blue);
  Graphics_ApplyDrawBright();
}

// The size of a draw target: screens the main screen, a Graph its size at the target's mip level.
static int Graphics_DrawTargetSize(int target, int *width, int *height) {
  const GRAPHICS_DRAW_SETTINGS &s = Graphics_Settings();
  if (target == GRAPHICS_SCREEN_STORED) {
    *width = s.TargetWidth;
    *height = s.TargetHeight;
    return 0;
  }
  if (target == GRAPHICS_SCREEN_FRONT || target == GRAPHICS_SCREEN_BACK) {
    *width = g_GraphicsSystem.Screen.MainScreenWidth;
    *height = g_GraphicsSystem.Screen.MainScreenHeight;
    return 0;
  }
  const GRAPH_HANDLE_DATA *graph = Graphics_Graph_GetData(target, 0);
  // A shadow map being drawn has no mip levels: its size.
  if (graph == nullptr) return s.DrawingShadowMap && target == s.DrawingShadowMapHandle ? GetGraphDimensions(target, width, height) : -1;
  return Graphics_Texture_MipLevelSize(graph->Width, graph->Height, s.TargetMipLevel[0], width, height);
}

// ---- Reset --------------------------------------------------------------------------------------

int Graphics_DrawSettings_Reset(void) {
  GRAPHICS_DRAW_SETTINGS &s = Graphics_Settings();
  const GRAPHICS_DRAW_SETTINGS old = s;
  std::memset(&s, 0, sizeof(s));
  s.RequestedDrawArea = old.RequestedDrawArea;

  for (int i = 0; i < GRAPHICS_SAMPLER_STAGE_COUNT; ++i) {
    s.TexAddressU[i] = s.TexAddressV[i] = s.TexAddressW[i] = GRAPHICS_TEXADDRESS_CLAMP;
  }
  s.Depth2D = GRAPHICS_DEFAULT_DEPTH_2D;
  s.BlendGraph = -1;
  s.DepthFunc2D = s.DepthFunc3D = GRAPHICS_CMP_LESSEQUAL;
  s.FillMode = GRAPHICS_FILL_SOLID;
  s.AlphaTestMode = -1;
  // The back end packs its draw colour from draw bright when the blend mode changes: it must see the
  // draw bright in force, not the cleared record.
  s.DrawBright = old.DrawBright;
  // A second start-up begins from the empty record, but the software renderer keeps the blend mode
  // the last session left it: it is asked too, as its draw bright is below.
  const bool softBlended = !Graphics_Setting_Hardware() &&
                           (g_MemImgRenderState.BlendMode != GRAPHICS_BLEND_NONE || g_MemImgRenderState.BlendParam != 0);
  if (old.BlendMode != GRAPHICS_BLEND_NONE || old.BlendParam != 0 || softBlended) Graphics_StoreBlendMode(GRAPHICS_BLEND_NONE, 0);
  s.DrawMode = GRAPHICS_DRAWMODE_NEAREST;
  s.MaxAnisotropy = 1;
  g_GraphicsSystem.CreateSettings.ColorBitDepth = 0;
  g_GraphicsSystem.CreateSettings.AlphaTest = 1;
  g_BaseImageState.useTransColor = 1;
  g_GraphicsSystem.LightsChanged = 1;
  g_GraphicsSystem.SoftBlendImage = nullptr;

  // The device and the software renderer hear of a value only when it differs from what they hold.
  // The software renderer heard nothing while the device drew, so its own value is asked too.
  const bool softTinted = !Graphics_Setting_Hardware() && (g_MemImgRenderState.DrawBright & 0xFFFFFFu) != 0xFFFFFFu;
  if (Graphics_DrawBrightPacked(old.DrawBright) != 0xFFFFFF || softTinted) Graphics_SetDrawBrightValue(255, 255, 255);
  if (old.AddedColor[0] != 0 || old.AddedColor[1] != 0 || old.AddedColor[2] != 0) {
    if (Graphics_Setting_Hardware()) Graphics_Hardware_SetAddedColor(0, 0, 0);
  }
  s.FogMode = GRAPHICS_FOG_LINEAR;
  if (old.FogMode != GRAPHICS_FOG_LINEAR) {
    FlushPendingDraws();
    if (Graphics_Setting_Hardware()) Graphics_Hardware_SetFogMode(GRAPHICS_FOG_LINEAR);
  }
  s.FogColor = old.FogColor;
  if (old.FogColor != GRAPHICS_DEFAULT_FOG_COLOR) Graphics_StoreFogColor(GRAPHICS_DEFAULT_FOG_COLOR);
  s.FogStart = old.FogStart;
  s.FogEnd = old.FogEnd;
  if (old.FogStart != 0.0f || old.FogEnd != GRAPHICS_DEFAULT_FOG_END) Graphics_StoreFogRange(0.0f, GRAPHICS_DEFAULT_FOG_END);

  s.DrawTargets[0] = GRAPHICS_SCREEN_BACK;
  s.TargetSurface[0] = 0;
  s.TargetMipLevel[0] = 0;
  Mask_ResetFlags();
  SetDrawTargetGraph(GRAPHICS_SCREEN_FRONT);
  int width = 0, height = 0;
  GetGraphDimensions(GRAPHICS_SCREEN_FRONT, &width, &height);
  SetDrawClipRect(0, 0, width, height);
  Graphics_Light_ResetDefault();

  for (GRAPHICS_MATRIX *matrix : {&s.Projection2D, &s.World, &s.View, &s.Projection, &s.Viewport, &s.ViewportInverse,
                                  &s.ViewportTransform, &s.WorldToScreen, &s.ScreenToWorld, &s.ViewProjection,
                                  &s.Billboard, &s.TexTransform}) {
    Graphics_SetIdentity(matrix);
  }
  // The target selection above sent its camera to the device; the identities go before 3D drawing.
  s.AppliedWorld = s.AppliedView = s.AppliedProjection = s.Applied3D = 0;
  s.WorldToScreenValid = 0;
  s.ProjectionNear = GRAPHICS_DEFAULT_NEAR;
  s.ProjectionFar = GRAPHICS_DEFAULT_FAR;
  s.ProjectionKind = 0;
  s.ProjectionAspectScale = 1.0;
  s.ProjectionFov = GRAPHICS_DEFAULT_FOV;
  Mat4D_SetIdentity(&s.ProjectionComputed);

  GRAPHICS_DRAW_MATERIAL &material = g_GraphicsSystem.Material;
  material.Changed = 1;
  material.Diffuse = COLOR_RGBAF{0.8f, 0.8f, 0.8f, 1.0f};
  material.Ambient = COLOR_RGBAF{0.0f, 0.0f, 0.0f, 0.0f};
  material.Specular = COLOR_RGBAF{0.8f, 0.8f, 0.8f, 0.0f};
  material.Emissive = COLOR_RGBAF{0.0f, 0.0f, 0.0f, 0.0f};
  material.Power = 20.0f;
  s.ViewportScale = 1.0f;
  g_GraphicsSystem.SettingsChanged = 1;
  return 0;
}

// ---- Setters ------------------------------------------------------------------------------------

int SetCurrentBlendMode(int mode, int param) {
  param = Graphics_ClampByte(param);
  const GRAPHICS_DRAW_SETTINGS &s = Graphics_Settings();
  if (s.BlendModeAsSet == mode && s.BlendParam == param) return 0;
  WaitWhileInactive();
  Graphics_StoreBlendMode(mode, param);
  return 0;
}

int SetDrawAlphaTestMode(int mode, int reference) {
  mode = Graphics_DrawnAlphaTestMode(mode);
  reference = Graphics_ClampByte(reference);
  GRAPHICS_DRAW_SETTINGS &s = Graphics_Settings();
  if (s.AlphaTestMode == mode && s.AlphaTestRef == reference) return 0;
  WaitWhileInactive();
  s.AlphaTestMode = mode;
  s.AlphaTestRef = reference;
  g_GraphicsSystem.SettingsChanged = 1;
  if (Graphics_Setting_Hardware()) Graphics_Hardware_SetBlendMode(s.BlendMode, s.BlendParam);
  return 0;
}

int SetDrawBrightRGB(int red, int green, int blue) {
  red = Graphics_ClampByte(red);
  green = Graphics_ClampByte(green);
  blue = Graphics_ClampByte(blue);
  const COLOR_RGBA8 &bright = Graphics_Settings().DrawBright;
  if (bright.r == red && bright.g == green && bright.b == blue) return 0;
  Graphics_SetDrawBrightValue(red, green, blue);
  return 0;
}

int SetAddedDrawColor(int red, int green, int blue) {
  GRAPHICS_DRAW_SETTINGS &s = Graphics_Settings();
  if (s.AddedColor[0] == red && s.AddedColor[1] == green && s.AddedColor[2] == blue) return 0;
  const int color[3] = {red, green, blue};
  for (int i = 0; i < 3; ++i) {
    s.AddedColor[i] = color[i];
    s.AddedColorF[i] = float(color[i]) / 255.0f;
  }
  if (Graphics_Setting_Hardware()) Graphics_Hardware_SetAddedColor(red, green, blue);
  return 0;
}

int SetDrawSamplingMode(int mode) {
  mode = Graphics_DrawnSamplingMode(mode);
  GRAPHICS_DRAW_SETTINGS &s = Graphics_Settings();
  if (s.DrawMode == mode) return 0;
  s.DrawMode = mode;
  g_GraphicsSystem.SettingsChanged = 1;
  if (Graphics_Setting_Hardware()) Graphics_Hardware_SetDrawMode(mode);
  return 0;
}

// Switches are stored as 0 or 1: the back ends build state-cache indexes from them.
int SetDrawFogEnable(int on) {
  on = on != 0 ? 1 : 0;
  GRAPHICS_DRAW_SETTINGS &s = Graphics_Settings();
  if (s.FogEnable == on) return 0;
  FlushPendingDraws();
  s.FogEnable = on;
  g_GraphicsSystem.SettingsChanged = 1;
  if (Graphics_Setting_Hardware()) Graphics_Hardware_SetFogEnable(on);
  return 0;
}

int SetDrawFogColor(int red, int green, int blue) {
  const uint32_t color = 0xFF000000u | uint32_t(red) << 16 | (uint32_t(green) & 0xFF) << 8 | (uint32_t(blue) & 0xFF);
  if (Graphics_Settings().FogColor == color) return 0;
  Graphics_StoreFogColor(color);
  return 0;
}

int SetDrawFogRange(float start, float end) {
  const GRAPHICS_DRAW_SETTINGS &s = Graphics_Settings();
  if (s.FogStart == start && s.FogEnd == end) return 0;
  Graphics_StoreFogRange(start, end);
  return 0;
}

static int Graphics_SetDepthSwitch(int32_t *field, int on) {
  on = on != 0 ? 1 : 0;
  if (*field == on) return 0;
  FlushPendingDraws();
  *field = on;
  g_GraphicsSystem.SettingsChanged = 1;
  return 0;
}

int SetDepthTest3D(int on) { return Graphics_SetDepthSwitch(&Graphics_Settings().DepthTest3D, on); }

int SetDepthWrite3D(int on) { return Graphics_SetDepthSwitch(&Graphics_Settings().DepthWrite3D, on); }

int SetTransparentColorRGB(int red, int green, int blue) {
  if (g_GraphicsSystem.Screen.ColorBits == GRAPHICS_8BIT_COLOR) return 0;
  const uint32_t color = (uint32_t(red) & 0xFF) << 16 | (uint32_t(green) & 0xFF) << 8 | (uint32_t(blue) & 0xFF);
  g_GraphicsSystem.CreateSettings.TransColor = color;
  g_BaseImageState.transColor = color;
  return 0;
}

int SetDrawClipRect(int x1, int y1, int x2, int y2) {
  FlushPendingDraws();
  Mask_RunPendingDrawAfter();
  GRAPHICS_DRAW_SETTINGS &s = Graphics_Settings();
  s.RequestedDrawArea = RECT_I32{x1, y1, x2, y2};

  int width = 0, height = 0;
  if (Graphics_DrawTargetSize(s.DrawTargets[0], &width, &height) != 0) return -1;
  if (x1 > x2) std::swap(x1, x2);
  if (y1 > y2) std::swap(y1, y2);
  RECT_I32 area = {x1, y1, x2, y2};
  const RECT_I32 bounds = {0, 0, width, height};
  Rect_Clip(&area, &bounds);
  s.DrawArea = area;
  s.DrawAreaF[0] = float(area.left);
  s.DrawAreaF[1] = float(area.top);
  s.DrawAreaF[2] = float(area.right);
  s.DrawAreaF[3] = float(area.bottom);
  MemImg_SetDrawArea(&area);

  const int areaWidth = area.right - area.left, areaHeight = area.bottom - area.top;
  if (areaWidth == 0 || areaHeight == 0) {
    s.DrawAreaEmpty = 1;
    return 0;
  }
  s.DrawAreaEmpty = 0;
  Mat4D_SetViewport(&s.Viewport.d, (area.left + area.right) / 2.0, (area.top + area.bottom) / 2.0, areaWidth,
                    areaHeight);
  Mat4D_SetInverse(&s.ViewportInverse.d, &s.Viewport.d);
  Mat4F_SetFromMat4D(&s.Viewport.f, &s.Viewport.d);
  Mat4F_SetFromMat4D(&s.ViewportInverse.f, &s.ViewportInverse.d);
  s.Applied2D = 0;
  s.Applied3D = 0;
  s.AppliedProjection = 0;
  if (Graphics_Setting_Hardware()) Graphics_Hardware_SetDrawArea(area.left, area.top, area.right, area.bottom);
  return 0;
}

int SetTextureAddressUV(int modeU, int modeV, int stage) {
  // No stage lies outside -1 (all) to 15; a negative one other than -1 does nothing as well.
  if (stage >= GRAPHICS_SAMPLER_STAGE_COUNT || stage < -1) return 0;
  modeU = Graphics_DrawnTextureAddress(modeU);
  modeV = Graphics_DrawnTextureAddress(modeV);
  GRAPHICS_DRAW_SETTINGS &s = Graphics_Settings();
  const int first = stage == -1 ? 0 : stage;
  const int last = stage == -1 ? GRAPHICS_SAMPLER_STAGE_COUNT - 1 : stage;
  int same = 1;
  for (int i = first; i <= last; ++i) same &= s.TexAddressU[i] == modeU && s.TexAddressV[i] == modeV;
  if (same) return 0;
  FlushPendingDraws();
  for (int i = first; i <= last; ++i) {
    s.TexAddressU[i] = modeU;
    s.TexAddressV[i] = modeV;
  }
  g_GraphicsSystem.SettingsChanged = 1;
  if (Graphics_Setting_Hardware()) Graphics_Hardware_SetTextureAddress(modeU, modeV, stage);
  return 0;
}

int SetBlendGraphByType(int graph, int type, int param0, int param1) {
  if (type < 0 || type > 2) {
    Log_PrintfUtf16(u"SetBlendGraphByType: ブレンド画像のタイプ %d が不正です", type);
    return -1;
  }
  const int params[2] = {param0, param1};
  return Graphics_Blend_SetBlendGraphCore(graph, type, params);
}

int SetBlendGraphWithBorder(int graph, int borderParam, int borderRange) {
  return SetBlendGraphByType(graph, 1, borderParam, borderRange);
}

// Everything held back goes to the device: the batch and the lit draws held with it, a deferred
// clear once the device was handed out (the back end's flush), and a pending model pack draw.
int FlushPendingDraws(void) {
  Graphics_Hardware_FlushVertexBatch(0);
  MV1FlushPendingPackDraw();
  return 0;
}

// ---- Getters ------------------------------------------------------------------------------------

int GetCurrentBlendMode(int *mode, int *param) {
  if (mode != nullptr) *mode = Graphics_Settings().BlendModeAsSet;
  if (param != nullptr) *param = Graphics_Settings().BlendParam;
  return 0;
}

int GetAddedDrawColor(int *red, int *green, int *blue) {
  const GRAPHICS_DRAW_SETTINGS &s = Graphics_Settings();
  if (red != nullptr) *red = s.AddedColor[0];
  if (green != nullptr) *green = s.AddedColor[1];
  if (blue != nullptr) *blue = s.AddedColor[2];
  return 0;
}

int GetDrawClipRect(int *x1, int *y1, int *x2, int *y2) {
  const RECT_I32 &area = Graphics_Settings().DrawArea;
  if (x1 != nullptr) *x1 = area.left;
  if (y1 != nullptr) *y1 = area.top;
  if (x2 != nullptr) *x2 = area.right;
  if (y2 != nullptr) *y2 = area.bottom;
  return 0;
}

int GetDrawTargetGraph(void) { return Graphics_Settings().DrawTargets[0]; }

int GetTransparentColorRGB(int *red, int *green, int *blue) {
  if (g_GraphicsSystem.Screen.ColorBits == GRAPHICS_8BIT_COLOR || red == nullptr || green == nullptr ||
      blue == nullptr) {
    return -1;
  }
  const uint32_t color = g_GraphicsSystem.CreateSettings.TransColor;
  *red = int((color >> 16) & 0xFF);
  *green = int((color >> 8) & 0xFF);
  *blue = int(color & 0xFF);
  return 0;
}

int GetNoHalfPixelShiftFlag(void) { return g_GraphicsSystem.Caps.NoHalfPixelShift; }

int GetShaderModelLevel(void) { return Graphics_Setting_Hardware() ? Graphics_Hardware_GetShaderModelLevel() : 0; }

// ---- Device transform state ---------------------------------------------------------------------

int Graphics_State_Enter2DMode(void) {
  GRAPHICS_DRAW_SETTINGS &s = Graphics_Settings();
  if (!Graphics_Setting_Hardware() || s.Applied2D) return 0;
  FlushPendingDraws();
  s.Applied2D = 1;
  s.Applied3D = 0;
  s.AppliedProjection = 0;
  Graphics_Hardware_SetProjectionMatrix(&s.Projection2D.f);
  return 0;
}

int Graphics_State_Enter3DMode(int skipWorld) {
  GRAPHICS_DRAW_SETTINGS &s = Graphics_Settings();
  if (s.Applied3D || !Graphics_Setting_Hardware()) return 0;
  if (!s.AppliedWorld && !skipWorld) {
    Graphics_Hardware_SetWorldMatrix(&s.World.f);
    s.AppliedWorld = 1;
  }
  if (!s.AppliedView) {
    Graphics_Hardware_SetViewMatrix(&s.View.f);
    s.AppliedView = 1;
  }
  if (!s.AppliedProjection) {
    FlushPendingDraws();
    s.Applied2D = 0;
    Graphics_Hardware_SetProjectionMatrix(&s.Projection.f);
    s.AppliedProjection = 1;
  }
  if (!s.TexTransformApplied) {
    Graphics_Hardware_SetTexCoordTransform(s.TexTransformUse, &s.TexTransform.f, -1);
    s.TexTransformApplied = 1;
  }
  s.Applied3D = s.AppliedWorld;
  return 0;
}

int Graphics_State_ApplyFogToDevice(void) { return Graphics_Hardware_ApplyFogToDevice(); }

int Graphics_State_SetDeviceTexCoordTransform(int useFlag, const MAT4F *matrix, int stage) {
  Graphics_Hardware_SetTexCoordTransform(useFlag, matrix, stage);
  Graphics_Settings().TexTransformApplied = 0;
  Graphics_Settings().Applied3D = 0;
  return 0;
}

int Graphics_State_SetDeviceWorldMatrix(const MAT4F *matrix) {
  Graphics_Hardware_SetWorldMatrix(matrix);
  Graphics_Settings().Applied3D = 0;
  Graphics_Settings().AppliedWorld = 0;
  return 0;
}

// ---- Subtract emulation -------------------------------------------------------------------------

// A white box drawn with the inversion preset (mode 3 at 255) turns the area into 1 - dst; drawing
// additively and inverting again gives dst - src. Draw bright is white while the box is drawn.
static void Graphics_SubBlend_InvertArea(const RECT_I32 *rect) {
  GRAPHICS_DRAW_SETTINGS &s = Graphics_Settings();
  const COLOR_RGBA8 bright = s.DrawBright;
  const int tinted = Graphics_DrawBrightPacked(bright) != 0xFFFFFF;
  if (tinted) Graphics_SetDrawBrightValue(255, 255, 255);
  if (s.BlendMode != GRAPHICS_BLEND_SUB || s.BlendParam != 255) {
    WaitWhileInactive();
    Graphics_StoreBlendMode(GRAPHICS_BLEND_SUB, 255);
  }
  Graphics_Hardware_Draw2DRectFilled(rect->left, rect->top, rect->right, rect->bottom, 0xFFFFFFFF);
  if (tinted) Graphics_SetDrawBrightValue(bright.r, bright.g, bright.b);
}

int Graphics_SubBlend_Begin(const RECT_I32 *rect) {
  if (rect == nullptr) return -1;
  GraphicsSubBlendParam = Graphics_Settings().BlendParam;
  Graphics_SubBlend_InvertArea(rect);
  Graphics_StoreBlendMode(GRAPHICS_BLEND_ADD_EMULATION, GraphicsSubBlendParam);
  return 0;
}

int Graphics_SubBlend_End(const RECT_I32 *rect) {
  if (rect == nullptr) return -1;
  Graphics_SubBlend_InvertArea(rect);
  Graphics_StoreBlendMode(GRAPHICS_BLEND_SUB, GraphicsSubBlendParam);
  return 0;
}

// ---- Blend Graph --------------------------------------------------------------------------------

int Graphics_Blend_SetBlendGraphCore(int graph, int type, const int *params) {
  if (type < 0 || type > 2 || (type != 2 && params == nullptr)) return -1;
  GRAPHICS_DRAW_SETTINGS &s = Graphics_Settings();
  GRAPH_HANDLE_DATA *record = nullptr;
  if (graph > 0) {
    record = Graphics_Graph_GetData(graph, 0);
    if (record == nullptr) return -1;
    s.BlendGraph = graph;
  } else {
    s.BlendGraph = -1;
  }
  WaitWhileInactive();

  int32_t block[GRAPHICS_BLEND_PARAM_BLOCK] = {};
  if (record != nullptr) {
    if (type == 0) {
      block[0] = Graphics_ClampByte(params[0]);
    } else if (type == 1) {
      s.BlendGraphBorderParam = block[0] = Graphics_ClampByte(params[0]);
      s.BlendGraphBorderRange = block[1] = Graphics_ClampByte(params[1]);
      if (!Graphics_Setting_Hardware()) MemImg_SetBlendGraphParam(s.BlendGraphBorderParam, s.BlendGraphBorderRange);
    }
  }
  if (Graphics_Setting_Hardware()) {
    Graphics_Hardware_SetBlendGraph(record, type, block);
  } else {
    g_GraphicsSystem.SoftBlendImage = record != nullptr ? &record->SoftImage : nullptr;
  }
  return 0;
}
