// Shadow maps: ShadowMap handles with their light-space matrices, the begin/end pair that draws the
// casters into a map with the draw state saved and restored, and the three shadow slots that the
// receiving 3D drawing samples. A map looks along its light direction; its orthographic light
// projection covers the world box given to it, or else the camera's view frustum widened by half
// the far plane on each side and extended behind the near plane.
// Calls: QnGraphicsDispatch (the device objects and constants), QnGraphicsTarget (the draw target),
// QnGraphicsCamera (view, projection, unprojection), QnGraphicsLight (slot refresh), QnMask (its use
// flag), QnGraphicsFlip (the clear), QnGraphFilter (the blur), QnASyncLoad (creation as a load job),
// QnHandle, QnLog.
// State: the records in the handle manager; the slots in g_GraphicsSystem.DrawSettings.

#include "QnGraphicsShadowMap.h"

#include <cmath>

#include "QnASyncLoad.h"
#include "QnGraphics.h"
#include "QnGraphicsDraw.h"
#include "QnGraphicsFlip.h"
#include "QnGraphicsLight.h"
#include "QnGraphicsTarget.h"
#include "QnLog.h"
#include "QnMask.h"
#include "QnPlatform.h"
#include "Quenra.h"

// ---- Constants ----------------------------------------------------------------------------------

static constexpr int SHADOWMAP_FLOAT_FORMAT = 1;
static constexpr int SHADOWMAP_BIT_DEPTH = 16;
static constexpr float SHADOWMAP_DEPTH_BIAS = 0.002f;
static constexpr float SHADOWMAP_DEPTH_WIDTH = 0.0007f;
// Below these a direction has no length and a cover box no extent.
static constexpr float SHADOWMAP_AXIS_MIN = 1e-7f;
static constexpr float SHADOWMAP_EXTENT_MIN = 1e-8f;
static constexpr float SHADOWMAP_BOUND_START = 1e8f;
// The blur at the end of drawing: the Gaussian filter over 8 pixels.
static constexpr int SHADOWMAP_BLUR_PIXELS = 8;

// ---- Internal functions -------------------------------------------------------------------------

static GRAPHICS_DRAW_SETTINGS &ShadowMap_Settings(void) { return g_GraphicsSystem.DrawSettings; }

static VEC3F ShadowMap_Cross(VEC3F a, VEC3F b) {
  VEC3F out;
  Vec3F_SetCross(&out, &a, &b);
  return out;
}

static VEC3F ShadowMap_Normalized(VEC3F v) {
  Vec3F_SetNormalized(&v, &v);
  return v;
}

static bool ShadowMap_IsFinite(const VEC3F &v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// The rotation into light space: the axes as the columns of the 3 x 3 part.
static void ShadowMap_SetAxes(MAT4F &m, const VEC3F &x, const VEC3F &y, const VEC3F &z) {
  const float axes[3][3] = {{x.x, y.x, z.x}, {x.y, y.y, z.y}, {x.z, y.z, z.z}};
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) m.m[r][c] = axes[r][c];
  }
}

static void ShadowMap_ClearSlotTail(void) {
  Graphics_Hardware_ShadowMap_SetUse();
  Graphics_Hardware_ShadowMap_RefreshParams();
  Graphics_Light_ApplyToDevice();
  Graphics_Hardware_ShadowMap_RefreshSlots();
}

// Empties every slot that holds the handle.
static void ShadowMap_RemoveFromSlots(int handle) {
  GRAPHICS_DRAW_SETTINGS &s = ShadowMap_Settings();
  for (int i = 0; i < GRAPHICS_SHADOWMAP_SLOTS; ++i) {
    if (s.ShadowMapSlots[i] == handle) SelectShadowMapSlot(i, -1);
  }
}

// The view frustum widened for the light: see the module comment.
static void ShadowMap_FillViewVolume(SHADOWMAP_HANDLE_DATA *record) {
  const GRAPHICS_DRAW_SETTINGS &s = ShadowMap_Settings();
  Graphics_Camera_UpdateMatrices();
  const float left = s.DrawAreaF[0], top = s.DrawAreaF[1], right = s.DrawAreaF[2], bottom = s.DrawAreaF[3];
  auto unproject = [](float x, float y, float z) {
    const VEC3F screen = {x, y, z};
    return UnprojectScreenPos(&screen);
  };
  auto difference = [](const VEC3F &a, const VEC3F &b) { return VEC3F{a.x - b.x, a.y - b.y, a.z - b.z}; };
  const VEC3F v1 = difference(unproject(right, 0, 1), unproject(left, 0, 1));
  const VEC3F v2 = difference(unproject(0, top, 1), unproject(0, bottom, 1));
  const VEC3F w = difference(unproject(0, 0, 0), unproject(0, 0, 1));
  for (int i = 0; i < 8; ++i) {
    const VEC3D &corner = s.FrustumCorners[i];
    VEC3F p = {float(corner.x), float(corner.y), float(corner.z)};
    // Corners: near top-left, top-right, bottom-left, bottom-right, then the same at the far plane.
    const bool nearPlane = i < 4, leftSide = (i & 1) == 0, topSide = (i & 2) == 0;
    const float sx = leftSide ? -0.5f : 0.5f, sy = topSide ? 0.5f : -0.5f;
    p = VEC3F{p.x + sx * v1.x + sy * v2.x, p.y + sx * v1.y + sy * v2.y, p.z + sx * v1.z + sy * v2.z};
    if (nearPlane) p = VEC3F{p.x + w.x, p.y + w.y, p.z + w.z};
    record->ViewVolumeCorners[i] = p;
  }
}

static void ShadowMap_SaveState(SHADOWMAP_HANDLE_DATA *record) {
  const GRAPHICS_DRAW_SETTINGS &s = ShadowMap_Settings();
  SHADOWMAP_SAVED_STATE &saved = record->Saved;
  for (int i = 0; i < SHADOWMAP_SAVED_TARGETS; ++i) {
    saved.Targets[i] = s.DrawTargets[i];
    saved.TargetSurface[i] = s.TargetSurface[i];
    saved.TargetMipLevel[i] = s.TargetMipLevel[i];
  }
  saved.MaskUse = Mask_GetUseFlag();
  saved.FogEnable = s.FogEnable;
  saved.Camera = s.Camera;
  saved.View = s.View.d;
  saved.ScreenCenterX = s.Camera.ScreenCenterX;
  saved.ScreenCenterY = s.Camera.ScreenCenterY;
  saved.ProjectionKind = s.ProjectionKind;
  saved.Near = s.ProjectionNear;
  saved.Far = s.ProjectionFar;
  saved.AspectScale = s.ProjectionAspectScale;
  saved.Fov = s.ProjectionFov;
  saved.OrthoSize = s.ProjectionOrthoSize;
  saved.Projection = s.ProjectionComputed;
}

static void ShadowMap_RestoreState(const SHADOWMAP_HANDLE_DATA *record) {
  GRAPHICS_DRAW_SETTINGS &s = ShadowMap_Settings();
  const SHADOWMAP_SAVED_STATE &saved = record->Saved;
  // The begin emptied slots 1-7; only those that held a target are bound again.
  for (int i = 0; i < SHADOWMAP_SAVED_TARGETS && (i == 0 || i < g_GraphicsSystem.Caps.RenderTargetCount); ++i) {
    if (i == 0 || saved.Targets[i] > 0) {
      BindRenderTargetSlot(i, saved.Targets[i], saved.TargetSurface[i], saved.TargetMipLevel[i]);
    }
  }
  Mask_SetUseFlag(saved.MaskUse);
  SetDrawFogEnable(saved.FogEnable);
  s.Camera = saved.Camera;
  SetViewTransformD(&saved.View);
  SetCameraViewCenterD(saved.ScreenCenterX, saved.ScreenCenterY);
  s.ProjectionKind = saved.ProjectionKind;
  s.ProjectionNear = saved.Near;
  s.ProjectionFar = saved.Far;
  s.ProjectionAspectScale = saved.AspectScale;
  s.ProjectionFov = saved.Fov;
  s.ProjectionOrthoSize = saved.OrthoSize;
  s.ProjectionComputed = saved.Projection;
  Graphics_Camera_ApplyProjection();
}

// The end of drawing into a map: the draw state back as the begin found it, then the blur. A blur
// that fails is logged and leaves the map as drawn; the drawing has ended all the same, so 0 (-1 says
// the draw state was left as it was).
static int ShadowMap_EndDraw(SHADOWMAP_HANDLE_DATA *record) {
  GRAPHICS_DRAW_SETTINGS &s = ShadowMap_Settings();
  record->Drawing = 0;
  s.DrawingShadowMap = 0;
  s.DrawingShadowMapHandle = 0;
  ShadowMap_RestoreState(record);
  Graphics_Hardware_ShadowMap_SetDrawState(record);
  // The filters reach the map through the query its back end installed with it.
  if (record->BlurParam > 0 &&
      FilterGraph(record->Header.Handle, FILTER_KIND_GAUSS, SHADOWMAP_BLUR_PIXELS, record->BlurParam) < 0) {
    Log_PrintfUtf16(u"EndShadowMapDraw: シャドウマップ %x のぼかしに失敗しました", unsigned(record->Header.Handle));
  }
  return 0;
}

// The device part of a creation: the creation values, the size and the back end's objects.
static int ShadowMap_SetupDevice(int handle, int width, int height, int inJob) {
  SHADOWMAP_HANDLE_DATA *record = Handle_Get<SHADOWMAP_HANDLE_DATA>(handle, HANDLE_TYPE_SHADOWMAP);
  if (record == nullptr) return -1;
  record->FloatFormat = SHADOWMAP_FLOAT_FORMAT;
  record->BitDepth = SHADOWMAP_BIT_DEPTH;
  record->Width = width;
  record->Height = height;
  record->LightRotation.m[3][3] = 1.0f;
  return Graphics_Hardware_ShadowMap_Create(record, inJob) < 0 ? -1 : 0;
}

static int ShadowMap_CreateJob(ASYNC_LOAD_JOB *job) {
  const uint8_t *args = ASyncLoad_JobArguments(job);
  int offset = 0;
  const int handle = ASyncLoad_UnpackInt(args, &offset);
  const int width = ASyncLoad_UnpackInt(args, &offset);
  const int height = ASyncLoad_UnpackInt(args, &offset);
  return ASyncLoad_FinishHandleJob(handle, ShadowMap_SetupDevice(handle, width, height, 1), 1);
}

// ---- Handle callbacks ---------------------------------------------------------------------------

int Graphics_ShadowMap_InitializeHandle(HANDLE_HEADER *header) {
  SHADOWMAP_HANDLE_DATA *record = reinterpret_cast<SHADOWMAP_HANDLE_DATA *>(header);
  record->Width = record->Height = -1;
  record->PF = record->BackEnd;
  record->DepthParams[0] = SHADOWMAP_DEPTH_BIAS;
  record->DepthParams[1] = SHADOWMAP_DEPTH_WIDTH;
  record->BlurParam = 0;
  record->LightRotation.m[3][3] = 1.0f;
  record->LightProjection.m[3][3] = 1.0f;
  Mat4F_SetProduct(&record->LightViewProjection, &record->LightView, &record->LightProjection);
  SetShadowMapLightVector(header->Handle, VEC3F{0.0f, -1.0f, 0.0f});
  return 0;
}

int Graphics_ShadowMap_TerminateHandle(HANDLE_HEADER *header) {
  SHADOWMAP_HANDLE_DATA *record = reinterpret_cast<SHADOWMAP_HANDLE_DATA *>(header);
  GRAPHICS_DRAW_SETTINGS &s = ShadowMap_Settings();
  bool emptied = false;
  for (int i = 0; i < GRAPHICS_SHADOWMAP_SLOTS; ++i) {
    if (s.ShadowMapSlots[i] != header->Handle) continue;
    s.ShadowMapSlots[i] = 0;
    --s.ShadowMapSlotCount;
    emptied = true;
  }
  if (emptied) ShadowMap_ClearSlotTail();
  if (record->Drawing && s.DrawingShadowMap && s.DrawingShadowMapHandle == header->Handle) ShadowMap_EndDraw(record);
  Graphics_Hardware_ShadowMap_Release(record);
  if (record->DeletedFlag != nullptr) *record->DeletedFlag = 1;
  return 0;
}

// ---- Internal operations ------------------------------------------------------------------------

SHADOWMAP_HANDLE_DATA *Graphics_ShadowMap_GetData(int shadowMap, int noWait) {
  if (noWait) return Handle_Get<SHADOWMAP_HANDLE_DATA>(shadowMap, HANDLE_TYPE_SHADOWMAP);
  return ASyncLoad_GetSettled<SHADOWMAP_HANDLE_DATA>(shadowMap, HANDLE_TYPE_SHADOWMAP);
}

int Graphics_ShadowMap_UpdateMatrices(SHADOWMAP_HANDLE_DATA *record) {
  const VEC3F *corners = record->CoverAreaSet ? record->CoverCorners : record->ViewVolumeCorners;
  VEC3F low = {SHADOWMAP_BOUND_START, SHADOWMAP_BOUND_START, SHADOWMAP_BOUND_START};
  VEC3F high = {-SHADOWMAP_BOUND_START, -SHADOWMAP_BOUND_START, -SHADOWMAP_BOUND_START};
  for (int i = 0; i < 8; ++i) {
    VEC3F p;
    Vec3F_SetTransformedRotScale(&p, &corners[i], &record->LightRotation);
    low = VEC3F{std::fmin(low.x, p.x), std::fmin(low.y, p.y), std::fmin(low.z, p.z)};
    high = VEC3F{std::fmax(high.x, p.x), std::fmax(high.y, p.y), std::fmax(high.z, p.z)};
  }
  // A flat or unusable volume (a camera without depth) keeps a unit extent rather than dividing by 0.
  auto scale = [](float extent, float numerator) {
    return extent > SHADOWMAP_EXTENT_MIN && std::isfinite(extent) ? numerator / extent : numerator;
  };
  MAT4F &view = record->LightView;
  view.m[3][0] = std::isfinite(low.x + high.x) ? -(low.x + high.x) * 0.5f : 0.0f;
  view.m[3][1] = std::isfinite(low.y + high.y) ? -(low.y + high.y) * 0.5f : 0.0f;
  view.m[3][2] = std::isfinite(low.z) ? -low.z : 0.0f;
  view.m[3][3] = 1.0f;
  MAT4F &projection = record->LightProjection;
  projection = MAT4F{};
  projection.m[0][0] = scale(high.x - low.x, 2.0f);
  projection.m[1][1] = scale(high.y - low.y, 2.0f);
  projection.m[2][2] = scale(high.z - low.z, 1.0f);
  projection.m[3][3] = 1.0f;
  Mat4F_SetProduct(&record->LightViewProjection, &view, &projection);

  SetViewTransform(&view);
  MAT4D projectionD;
  Mat4D_SetFromMat4F(&projectionD, &projection);
  SetCameraProjectionMatrixD(&projectionD);
  return 0;
}

// ---- Public functions ---------------------------------------------------------------------------

int CreateShadowMap(int width, int height) {
  if (Graphics_Hardware_IsDeviceValid() == 0) return -1;
  if (width <= 0 || height <= 0 || width > g_GraphicsSystem.Caps.MaxTextureWidth ||
      height > g_GraphicsSystem.Caps.MaxTextureHeight) {
    Log_PrintfUtf16(u"CreateShadowMap: シャドウマップの大きさ %d x %d は作れません", width, height);
    return -1;
  }
  const int inJob = 0;
  const int queued = ASyncLoad_ShouldQueue(IsASyncLoadEnabled(), inJob);
  if (IsWindowActive() == 0) Graphics_Draw_WaitWhileInactive();
  const int handle = Handle_Create(HANDLE_TYPE_SHADOWMAP, queued ? 1 : 0, -1);
  if (handle < 0) return -1;
  if (queued) {
    ASYNC_LOAD_JOB *job = ASyncLoad_MakeJob(ShadowMap_CreateJob, [&](uint8_t *args, int *offset) {
      ASyncLoad_PackInt(args, offset, handle);
      ASyncLoad_PackInt(args, offset, width);
      ASyncLoad_PackInt(args, offset, height);
    });
    if (ASyncLoad_QueueHandleJob(handle, job) != 0) {
      Handle_Delete(handle);
      return -1;
    }
    return handle;
  }
  if (ShadowMap_SetupDevice(handle, width, height, 0) < 0) {
    Handle_Delete(handle);
    return -1;
  }
  return handle;
}

int SetShadowMapLightVector(int shadowMap, VEC3F direction) {
  SHADOWMAP_HANDLE_DATA *record = Graphics_ShadowMap_GetData(shadowMap, 0);
  if (record == nullptr) return -1;
  // A direction without length (or no number) gives no light space.
  if (!ShadowMap_IsFinite(direction) || !(Vec3F_Dot(&direction, &direction) > SHADOWMAP_AXIS_MIN)) {
    Log_PrintfUtf16(u"SetShadowMapLightVector: 光の向き ( %f, %f, %f ) には長さがありません", direction.x, direction.y,
                    direction.z);
    return -1;
  }
  const VEC3F z = ShadowMap_Normalized(direction);
  VEC3F x = ShadowMap_Cross(VEC3F{0.0f, 1.0f, 0.0f}, z);
  if (Vec3F_Dot(&x, &x) <= SHADOWMAP_AXIS_MIN) x = ShadowMap_Cross(VEC3F{1.0f, 0.0f, 0.0f}, z);
  const VEC3F y = ShadowMap_Normalized(ShadowMap_Cross(z, x));
  x = ShadowMap_Normalized(x);
  ShadowMap_SetAxes(record->LightView, x, y, z);
  ShadowMap_SetAxes(record->LightRotation, x, y, z);
  record->LightDirection = direction;
  if (record->Drawing) Graphics_ShadowMap_UpdateMatrices(record);
  return 0;
}

int SetShadowMapCoverArea(int shadowMap, VEC3F a, VEC3F b) {
  SHADOWMAP_HANDLE_DATA *record = Graphics_ShadowMap_GetData(shadowMap, 0);
  if (record == nullptr) return -1;
  if (!ShadowMap_IsFinite(a) || !ShadowMap_IsFinite(b)) return -1;
  const VEC3F low = {std::fmin(a.x, b.x), std::fmin(a.y, b.y), std::fmin(a.z, b.z)};
  const VEC3F high = {std::fmax(a.x, b.x), std::fmax(a.y, b.y), std::fmax(a.z, b.z)};
  record->CoverMin = low;
  record->CoverMax = high;
  if (high.x - low.x < SHADOWMAP_EXTENT_MIN || high.y - low.y < SHADOWMAP_EXTENT_MIN ||
      high.z - low.z < SHADOWMAP_EXTENT_MIN) {
    return -1;
  }
  record->CoverAreaSet = 1;
  for (int i = 0; i < 8; ++i) {
    record->CoverCorners[i] = VEC3F{(i & 1) ? high.x : low.x, (i & 2) ? high.y : low.y, (i & 4) ? high.z : low.z};
  }
  if (record->Drawing) Graphics_ShadowMap_UpdateMatrices(record);
  return 0;
}

int BeginShadowMapDraw(int shadowMap) {
  SHADOWMAP_HANDLE_DATA *record = Graphics_ShadowMap_GetData(shadowMap, 0);
  if (record == nullptr) return -1;
  ShadowMap_RemoveFromSlots(shadowMap);
  GRAPHICS_DRAW_SETTINGS &s = ShadowMap_Settings();
  if (record->Drawing) return -1;
  if (s.DrawingShadowMap) EndShadowMapDraw();

  ShadowMap_SaveState(record);
  ShadowMap_FillViewVolume(record);
  Mask_SetUseFlag(0);
  if (s.FogEnable) SetDrawFogEnable(0);

  s.NextTargetIsShadowMap = 1;
  if (SetDrawTargetGraph(shadowMap) != 0) {
    s.NextTargetIsShadowMap = 0;
    ShadowMap_RestoreState(record);
    return -1;
  }
  if (g_GraphicsSystem.HardwareActive) {
    const int slots = g_GraphicsSystem.Caps.RenderTargetCount < GRAPHICS_RENDER_TARGET_SLOTS ? g_GraphicsSystem.Caps.RenderTargetCount
                                                                                           : GRAPHICS_RENDER_TARGET_SLOTS;
    for (int i = 1; i < slots; ++i) {
      if (s.DrawTargets[i] == 0 || s.DrawTargets[i] == -1) continue;
      s.DrawTargets[i] = -1;
      s.TargetSurface[i] = s.TargetMipLevel[i] = 0;
      Graphics_Hardware_RefreshTargetAlphaFlag();
      Graphics_Hardware_SetRenderTargetSlot(i, -1, 0, 0);
    }
  }
  Graphics_ShadowMap_UpdateMatrices(record);
  record->Drawing = 1;
  Graphics_Hardware_ShadowMap_SetDrawState(record);

  // The map starts white: as far as the light's volume reaches.
  int32_t background[4];
  for (int i = 0; i < 4; ++i) background[i] = g_GraphicsSystem.BackgroundColor[i];
  const int32_t backgroundSet = g_GraphicsSystem.BackgroundColorSet;
  for (int32_t &c : g_GraphicsSystem.BackgroundColor) c = 255;
  g_GraphicsSystem.BackgroundColorSet = 1;
  ClearCurrentDrawScreen(nullptr);
  for (int i = 0; i < 4; ++i) g_GraphicsSystem.BackgroundColor[i] = background[i];
  g_GraphicsSystem.BackgroundColorSet = backgroundSet;
  return 0;
}

int EndShadowMapDraw(void) {
  GRAPHICS_DRAW_SETTINGS &s = ShadowMap_Settings();
  if (!s.DrawingShadowMap) return -1;
  SHADOWMAP_HANDLE_DATA *record = Graphics_ShadowMap_GetData(s.DrawingShadowMapHandle, 0);
  if (record == nullptr) {
    s.DrawingShadowMap = 0;
    return -1;
  }
  if (!record->Drawing) return -1;
  return ShadowMap_EndDraw(record);
}

int SelectShadowMapSlot(int slot, int shadowMap) {
  if (slot < 0 || slot >= GRAPHICS_SHADOWMAP_SLOTS) return -1;
  GRAPHICS_DRAW_SETTINGS &s = ShadowMap_Settings();
  if (shadowMap < 0) {
    if (s.ShadowMapSlots[slot] != 0) {
      FlushPendingDraws();
      s.ShadowMapSlots[slot] = 0;
      --s.ShadowMapSlotCount;
    }
  } else {
    if (Graphics_ShadowMap_GetData(shadowMap, 0) == nullptr) return -1;
    if (s.ShadowMapSlots[slot] != shadowMap) FlushPendingDraws();
    if (s.ShadowMapSlots[slot] == 0) ++s.ShadowMapSlotCount;
    s.ShadowMapSlots[slot] = shadowMap;
  }
  ShadowMap_ClearSlotTail();
  return 0;
}

int SetShadowMapBlurParam(int shadowMap, int param) {
  SHADOWMAP_HANDLE_DATA *record = Graphics_ShadowMap_GetData(shadowMap, 0);
  if (record == nullptr) return -1;
  record->BlurParam = param;
  return 0;
}
