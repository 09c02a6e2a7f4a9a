// Draw target: the change of slot 0's target with the bookkeeping that goes with it (target size,
// the back end's target and its target-has-alpha flag, or the software renderer's target image, the
// draw area over the whole target), the further render-target slots with their surface and mip level,
// and the snapshot of the draw state kept around the window's and the screen mode's own drawing.
// Calls: QnGraphicsGraph (Graph records), QnGraphicsSetting (draw area, blend, addressing),
// QnGraphicsDispatch, QnGraphicsFlip (the present when leaving the front screen, background
// colour, vsync), QnGraphicsCamera (the target's default camera, the transforms), QnWindow.
// State: the draw-target fields of g_GraphicsSystem's draw settings.

#include "QnGraphicsTarget.h"

#include "QnGraphics.h"
#include "QnGraphicsFlip.h"
#include "QnGraphicsGraph.h"
#include "QnGraphicsShadowMap.h"
#include "QnLog.h"
#include "QnMask.h"
#include "QnPlatform.h"

// ---- Internal functions -------------------------------------------------------------------------

static int Graphics_Target_IsScreen(int target) {
  return target == GRAPHICS_SCREEN_FRONT || target == GRAPHICS_SCREEN_BACK || target == GRAPHICS_SCREEN_OTHER3 ||
         target == GRAPHICS_SCREEN_OTHER16;
}

// The Graph of a render-target slot when it can be drawn into at that surface and mip level.
static GRAPH_HANDLE_DATA *Graphics_Target_SlotGraph(int handle, int surface, int mipLevel) {
  GRAPH_HANDLE_DATA *graph = Graphics_Graph_GetData(handle, 0);
  if (graph == nullptr || graph->Orig == nullptr || graph->Orig->Desc.Drawable == 0) return nullptr;
  const int surfaces = graph->Orig->Desc.CubeMap ? 6 : 1;
  const int mips = graph->Orig->MipCount > 1 ? graph->Orig->MipCount : 1;
  if (surface < 0 || surface >= surfaces || mipLevel < 0 || mipLevel >= mips) return nullptr;
  return graph;
}

// ---- Public functions ---------------------------------------------------------------------------

int Graphics_Target_AlphaFlag(const GRAPHICS_DRAW_SETTINGS &settings) {
  // A slot never used holds 0 and a cleared one -1: both are empty.
  for (int slot = 1; slot < GRAPHICS_RENDER_TARGET_SLOTS; ++slot) {
    if (settings.DrawTargets[slot] != 0 && settings.DrawTargets[slot] != -1) return 0;
  }
  // The screens are negative.
  const GRAPH_HANDLE_DATA *graph = settings.DrawTargets[0] > 0 ? Graphics_Graph_GetData(settings.DrawTargets[0], 0) : nullptr;
  return graph != nullptr && graph->Orig != nullptr && graph->Orig->Desc.Alpha != 0 && graph->Orig->Desc.Hardware != 0 ? 1 : 0;
}

int SetDrawTargetGraph(int target) {
  if (g_GraphicsSystem.Initialized == 0) return -1;
  WaitWhileInactive();
  GRAPHICS_DRAW_SETTINGS &s = g_GraphicsSystem.DrawSettings;

  // Everything is checked before anything changes, the software refusal of a Graph with an alpha
  // channel included.
  GRAPH_HANDLE_DATA *graph = nullptr;
  SHADOWMAP_HANDLE_DATA *shadowMap = nullptr;
  if (s.NextTargetIsShadowMap) {
    shadowMap = Graphics_ShadowMap_GetData(target, 0);
    if (shadowMap == nullptr) {
      Log_PrintfUtf16(u"SetDrawTargetGraph: シャドウマップではないハンドル %08x です", target);
      return -1;
    }
  } else if (!Graphics_Target_IsScreen(target)) {
    graph = Graphics_Graph_GetData(target, 0);
    if (graph == nullptr || graph->Orig == nullptr || graph->Orig->Desc.Drawable == 0 ||
        (g_GraphicsSystem.HardwareActive == 0 && graph->Orig->Desc.Alpha != 0)) {
      Log_PrintfUtf16(u"SetDrawTargetGraph: 描画先にできないハンドル %08x です", target);
      return -1;
    }
  }

  const int previous = s.DrawTargets[0];
  SHADOWMAP_HANDLE_DATA *previousShadowMap = s.DrawingShadowMap ? Graphics_ShadowMap_GetData(previous, 0) : nullptr;
  GRAPH_HANDLE_DATA *previousGraph =
      Graphics_Target_IsScreen(previous) || previousShadowMap != nullptr ? nullptr : Graphics_Graph_GetData(previous, 0);
  // The front screen's picture is shown before drawing leaves it.
  if (previous == GRAPHICS_SCREEN_FRONT) {
    if (g_GraphicsSystem.HardwareActive != 0) Graphics_Hardware_ScreenCopy(1, GRAPHICS_SCREEN_FRONT);
    Graphics_Platform_Flip();
  }
  if (s.DrawingShadowMap) EndShadowMapDraw();

  // The mask goes off around the change and comes to the new target's size.
  const int maskUse = Mask_GetUseFlag();
  Mask_SetUseFlag(0);
  int width = 0, height = 0;
  GetGraphDimensions(target, &width, &height);
  if (!s.NextTargetIsShadowMap && g_MaskScreen.Created) Mask_CreateScreen(1, width, height);

  const int previousSurface = s.TargetSurface[0];
  const int previousMipLevel = s.TargetMipLevel[0];
  s.TargetSurface[0] = 0;
  s.TargetMipLevel[0] = 0;
  s.DrawTargets[0] = target;
  s.TargetWidth = width;
  s.TargetHeight = height;
  Graphics_Hardware_RefreshTargetAlphaFlag();

  // While a shadow map is drawn its draw target is the map.
  if (s.NextTargetIsShadowMap) {
    s.NextTargetIsShadowMap = 0;
    s.DrawingShadowMap = 1;
    s.DrawingShadowMapHandle = target;
  }
  if (g_GraphicsSystem.HardwareActive != 0) {
    Graphics_Hardware_SetDrawTarget(target, previousSurface, previousMipLevel, graph, previousGraph, shadowMap,
                                    previousShadowMap);
  } else {
    g_GraphicsSystem.SoftTarget =
        graph != nullptr ? &graph->SoftImage : &g_GraphicsSystem.SoftScreens[GRAPHICS_SOFT_SCREEN_MAIN];
  }
  // The draw area covers the whole new target and the camera is the target's default one.
  Graphics_Camera_ResetForDrawTarget(target);
  Mask_SetUseFlag(maskUse);
  Graphics_Hardware_SetDrawTargetPost(target);
  return 0;
}

int BindRenderTargetSlot(int slot, int handle, int surface, int mipLevel) {
  const int slots = g_GraphicsSystem.Caps.RenderTargetCount < GRAPHICS_RENDER_TARGET_SLOTS
                        ? g_GraphicsSystem.Caps.RenderTargetCount
                        : GRAPHICS_RENDER_TARGET_SLOTS;
  if (slot < 0 || slot >= slots) {
    Log_PrintfUtf16(u"BindRenderTargetSlot: スロット %d は範囲外です", slot);
    return -1;
  }
  if (slot == 0 && surface == 0 && mipLevel == 0) return SetDrawTargetGraph(handle);
  if (g_GraphicsSystem.Initialized == 0 || g_GraphicsSystem.HardwareActive == 0) return -1;
  // Slot 0 always names a target; a further slot may be emptied with -1.
  const bool clearing = slot != 0 && handle == -1;
  if (!clearing && Graphics_Target_SlotGraph(handle, surface, mipLevel) == nullptr) {
    Log_PrintfUtf16(u"BindRenderTargetSlot: ハンドル %08x の面 %d ミップレベル %d には描画できません", handle, surface,
                    mipLevel);
    return -1;
  }
  if (clearing) surface = mipLevel = 0;

  // The back end resolves the slot's previous Graph before it is replaced, so the slot list still
  // names it during the call; a refused binding leaves the slot as it was.
  GRAPHICS_DRAW_SETTINGS &s = g_GraphicsSystem.DrawSettings;
  if (Graphics_Hardware_SetRenderTargetSlot(slot, handle, surface, mipLevel) != 0) return -1;
  s.DrawTargets[slot] = handle;
  s.TargetSurface[slot] = surface;
  s.TargetMipLevel[slot] = mipLevel;
  if (slot == 0) {
    int width = 0, height = 0;
    GetGraphDimensions(handle, &width, &height);
    Graphics_Texture_MipLevelSize(width, height, mipLevel, &s.TargetWidth, &s.TargetHeight);
  }
  Graphics_Hardware_RefreshTargetAlphaFlag();
  // The draw area is clamped to the mip level's size.
  if (slot == 0) Graphics_Camera_ResetForDrawTarget(handle);
  return 0;
}

int SaveDrawScreenState(DRAW_STATE_BACKUP *backup) {
  if (backup == nullptr) return -1;
  const GRAPHICS_DRAW_SETTINGS &s = g_GraphicsSystem.DrawSettings;
  DRAW_STATE_BACKUP &b = *backup;
  b = DRAW_STATE_BACKUP{};
  b.HardwareFlag =
      System_IsStarted() ? (g_GraphicsSystem.HardwareActive != 0) : (g_GraphicsSystem.HardwareForbidden == 0);
  for (int i = 0; i < 4; ++i) b.BackgroundColor[i] = g_GraphicsSystem.BackgroundColor[i];
  b.BlendMode = s.BlendModeAsSet;
  b.BlendParam = s.BlendParam;
  b.DrawMode = s.DrawMode;
  b.VSyncWait = g_GraphicsSystem.NoVSyncWait == 0 ? 1 : 0;
  b.DrawTarget = s.DrawTargets[0];
  b.View = s.View.d;
  b.Projection = s.Projection.d;
  b.ViewportTransform = s.ViewportTransform.d;
  b.World = s.World.d;
  b.ProjectionKind = s.ProjectionKind;
  b.ProjectionFov = s.ProjectionFov;
  b.ProjectionOrthoSize = s.ProjectionOrthoSize;
  b.ProjectionNear = s.ProjectionNear;
  b.ProjectionFar = s.ProjectionFar;
  b.ProjectionAspectScale = s.ProjectionAspectScale;
  b.ProjectionComputed = s.ProjectionComputed;
  b.DrawArea[0] = s.RequestedDrawArea.left;
  b.DrawArea[1] = s.RequestedDrawArea.top;
  b.DrawArea[2] = s.RequestedDrawArea.right;
  b.DrawArea[3] = s.RequestedDrawArea.bottom;
  for (int i = 0; i < GRAPHICS_SAMPLER_STAGE_COUNT; ++i) {
    b.TexAddressU[i] = s.TexAddressU[i];
    b.TexAddressV[i] = s.TexAddressV[i];
    b.TexAddressW[i] = s.TexAddressW[i];
  }
  b.MaxAnisotropy = s.MaxAnisotropy;
  b.CullMode = s.CullMode;
  return 0;
}

int RestoreDrawScreenState(const DRAW_STATE_BACKUP *backup) {
  if (backup == nullptr) return -1;
  const DRAW_STATE_BACKUP &b = *backup;
  GRAPHICS_DRAW_SETTINGS &s = g_GraphicsSystem.DrawSettings;
  const bool started = System_IsStarted() != 0;
  Graphics_SetBackgroundColor(b.BackgroundColor[0], b.BackgroundColor[1], b.BackgroundColor[2], b.BackgroundColor[3]);
  SetCurrentBlendMode(b.BlendMode, b.BlendParam);
  SetDrawSamplingMode(b.DrawMode);
  if (!started) SetVSyncWaitEnabled(b.VSyncWait);
  SetDrawTargetGraph(b.DrawTarget);
  if (!started) SetUseHardwareDrawFlag(b.HardwareFlag);
  SetDrawClipRect(b.DrawArea[0], b.DrawArea[1], b.DrawArea[2], b.DrawArea[3]);
  SetWorldTransformD(&b.World);
  SetViewTransformD(&b.View);

  // The projection is rebuilt from its kind's own value first, then the planes, then the aspect.
  s.ProjectionKind = b.ProjectionKind;
  if (b.ProjectionKind == CAMERA_PROJECTION_PERSPECTIVE) s.ProjectionFov = b.ProjectionFov;
  else if (b.ProjectionKind == CAMERA_PROJECTION_ORTHO) s.ProjectionOrthoSize = b.ProjectionOrthoSize;
  else s.ProjectionComputed = b.ProjectionComputed;
  Graphics_Camera_ApplyProjection();
  s.ProjectionNear = b.ProjectionNear;
  s.ProjectionFar = b.ProjectionFar;
  Graphics_Camera_ApplyProjection();
  s.ProjectionAspectScale = b.ProjectionAspectScale;
  Graphics_Camera_ApplyProjection();
  SetViewportTransformD(&b.ViewportTransform);

  for (int stage = 0; stage < GRAPHICS_SAMPLER_STAGE_COUNT; ++stage) {
    SetTextureAddressUV(b.TexAddressU[stage], b.TexAddressV[stage], stage);
  }
  if (s.CullMode != b.CullMode) {
    s.CullMode = b.CullMode;
    g_GraphicsSystem.SettingsChanged = 1;
  }
  if (s.MaxAnisotropy != b.MaxAnisotropy) {
    s.MaxAnisotropy = b.MaxAnisotropy;
    g_GraphicsSystem.SettingsChanged = 1;
    if (g_GraphicsSystem.HardwareActive != 0) Graphics_Hardware_SetMaxAnisotropy(b.MaxAnisotropy);
  }
  return 0;
}
