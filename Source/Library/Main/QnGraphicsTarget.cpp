// Draw target: the change of slot 0's target with the bookkeeping that goes with it (target size,
// target-has-alpha flag, the back end's target or the software renderer's target image, the draw
// area over the whole target).
// Calls: QnGraphicsGraph (Graph records), QnGraphicsSetting (draw area), QnGraphicsDispatch,
// QnGraphicsFlip (the present when leaving the front screen), QnGraphicsCamera (the target's
// default camera), QnWindow.
// State: the draw-target fields of GraphicsSystem's draw settings.

#include "QnGraphicsTarget.h"

#include "QnGraphics.h"
#include "QnGraphicsFlip.h"
#include "QnGraphicsGraph.h"
#include "QnLog.h"
#include "QnWindow.h"

// ---- Internal functions -------------------------------------------------------------------------

static int Graphics_Target_IsScreen(int target) {
  return target == GRAPHICS_SCREEN_FRONT || target == GRAPHICS_SCREEN_BACK || target == GRAPHICS_SCREEN_OTHER3 ||
         target == GRAPHICS_SCREEN_OTHER16;
}

// ---- Public functions ---------------------------------------------------------------------------

int SetDrawTargetGraph(int target) {
  if (GraphicsSystem.Initialized == 0) return -1;
  WaitWhileInactive();

  // Everything is checked before anything changes, the software refusal of a Graph with an alpha
  // channel included.
  GRAPH_HANDLE_DATA *graph = nullptr;
  if (!Graphics_Target_IsScreen(target)) {
    graph = Graphics_Graph_GetData(target, 0);
    if (graph == nullptr || graph->Orig == nullptr || graph->Orig->Desc.Drawable == 0 ||
        (GraphicsSystem.HardwareActive == 0 && graph->Orig->Desc.Alpha != 0)) {
      Log_PrintfUtf16(u"SetDrawTargetGraph: 描画先にできないハンドル %08x です", target);
      return -1;
    }
  }

  GRAPHICS_DRAW_SETTINGS &s = GraphicsSystem.DrawSettings;
  const int previous = s.DrawTargets[0];
  GRAPH_HANDLE_DATA *previousGraph = Graphics_Target_IsScreen(previous) ? nullptr : Graphics_Graph_GetData(previous, 0);
  // The front screen's picture is shown before drawing leaves it.
  if (previous == GRAPHICS_SCREEN_FRONT) {
    if (GraphicsSystem.HardwareActive != 0) Graphics_Hardware_ScreenCopy(1, GRAPHICS_SCREEN_FRONT);
    Graphics_Platform_Flip();
  }

  const int previousSurface = s.TargetSurface[0];
  const int previousMipLevel = s.TargetMipLevel[0];
  s.TargetSurface[0] = 0;
  s.TargetMipLevel[0] = 0;
  s.DrawTargets[0] = target;
  int width = 0, height = 0;
  GetGraphDimensions(target, &width, &height);
  s.TargetWidth = width;
  s.TargetHeight = height;
  Graphics_Hardware_RefreshTargetAlphaFlag();

  if (GraphicsSystem.HardwareActive != 0) {
    Graphics_Hardware_SetDrawTarget(target, previousSurface, previousMipLevel, graph, previousGraph, nullptr, nullptr);
  } else {
    GraphicsSystem.SoftTarget =
        graph != nullptr ? &graph->SoftImage : &GraphicsSystem.SoftScreens[GRAPHICS_SOFT_SCREEN_MAIN];
  }
  // The draw area covers the whole new target and the camera is the target's default one.
  Graphics_Camera_ResetForDrawTarget(target);
  Graphics_Hardware_SetDrawTargetPost(target);
  return 0;
}
