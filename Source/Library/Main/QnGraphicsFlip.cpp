// Screen flip and its neighbours in the graphics front end: the common flip (also the repaint), the
// clear of the current draw target, reading one pixel, locking the draw screen for direct access and
// the vertical-sync setting. The flip-in-progress flag keeps the window's inactive wait from blocking
// while a frame is presented; it is put back on every way out, so a nested or refused flip never
// leaves it set.
// Calls: the dispatch layer, the software renderer (MEMIMG), colour codes, the mask screen (an after
// hook left pending), the system services (start-up stage) and the end request. State: fields of
// g_GraphicsSystem.

#include "QnGraphicsFlip.h"

#include "QnColorCode.h"
#include "QnGraphics.h"
#include "QnGraphicsCreate.h"
#include "QnGraphicsDispatch.h"
#include "QnGraphicsGraph.h"
#include "QnLog.h"
#include "QnMask.h"
#include "QnMemImg.h"
#include "QnPlatform.h"

// ---- Internal functions -------------------------------------------------------------------------

// The on-screen log over the whole main screen, unblended and untinted, with the flip guarded
// against the drawing calls; the draw state is put back afterwards.
static void Graphics_Screen_DrawOnScreenLog(void) {
  int area[4], mode = 0, param = 0;
  GetDrawClipRect(&area[0], &area[1], &area[2], &area[3]);
  GetCurrentBlendMode(&mode, &param);
  const COLOR_RGBA8 bright = g_GraphicsSystem.DrawSettings.DrawBright;
  SetDrawClipRect(0, 0, g_GraphicsSystem.Screen.MainScreenWidth, g_GraphicsSystem.Screen.MainScreenHeight);
  SetCurrentBlendMode(0, 0);
  SetDrawBrightRGB(255, 255, 255);
  g_GraphicsSystem.FlipGuard = 1;
  DrawOnScreenLog();
  g_GraphicsSystem.FlipGuard = 0;
  SetDrawClipRect(area[0], area[1], area[2], area[3]);
  SetCurrentBlendMode(mode, param);
  SetDrawBrightRGB(bright.r, bright.g, bright.b);
}

static int Graphics_Screen_FlipSteps(void) {
  if (g_GraphicsSystem.FlipGuard != 0) return 0;
  if (g_GraphicsSystem.Initialized == 0 || IsEndRequested() != 0) return -1;
  Mask_RunPendingDrawAfter();
  if (IsOnScreenLogVisible()) Graphics_Screen_DrawOnScreenLog();
  const int result = Graphics_Platform_Flip();
  g_GraphicsSystem.PrevFlipTime = g_GraphicsSystem.LastFlipTime;
  g_GraphicsSystem.LastFlipTime = GetPerfCounter();
  g_GraphicsSystem.LastFrameDrawSubmissions = g_GraphicsSystem.DrawSubmissions;
  g_GraphicsSystem.DrawSubmissions = 0;
  return result;
}

// The software image that the current draw target shows: a drawable Graph's view, else the main screen.
static MEMIMG *Graphics_Screen_SoftTarget(void) {
  const int target = g_GraphicsSystem.DrawSettings.DrawTargets[0];
  if (target > 0) {
    GRAPH_HANDLE_DATA *graph = Graphics_Graph_GetData(target, 0);
    if (graph != nullptr && MemImg_IsValid(&graph->SoftImage)) return &graph->SoftImage;
  }
  MEMIMG *screen = &g_GraphicsSystem.SoftScreens[GRAPHICS_SOFT_SCREEN_MAIN];
  return MemImg_IsValid(screen) ? screen : nullptr;
}

// ---- Flip ---------------------------------------------------------------------------------------

int FlipScreen(void) {
  const int previous = g_GraphicsSystem.FlipInProgress;
  g_GraphicsSystem.FlipInProgress = 1;
  const int result = Graphics_Screen_FlipSteps();
  g_GraphicsSystem.FlipInProgress = previous;
  return result;
}

int RepaintScreen(void) {
  if (g_GraphicsSystem.Initialized != 0 && g_GraphicsSystem.HardwareActive != 0) Graphics_Hardware_ScreenCopy(0, 0);
  return FlipScreen();
}

// ---- Clear and read -----------------------------------------------------------------------------

int ClearCurrentDrawScreen(const RECT_I32 *rect) {
  Mask_RunPendingDrawAfter();
  if (rect != nullptr && (rect->left < 0 || rect->top < 0)) rect = nullptr;
  if (g_GraphicsSystem.HardwareActive != 0) return Graphics_Hardware_ClearDrawScreen(rect) < 0 ? -1 : 0;
  MEMIMG *image = Graphics_Screen_SoftTarget();
  if (image == nullptr) return 0;
  const int32_t *c = g_GraphicsSystem.BackgroundColor;
  MemImg_Clear(image, rect, MakeColorCodeForFormat(image->Body->PixelFormat, c[0], c[1], c[2], c[3]));
  return 0;
}

int Graphics_Screen_ReadPixel(int x, int y, uint32_t *value) {
  const GRAPHICS_DRAW_SETTINGS &s = g_GraphicsSystem.DrawSettings;
  if (value == nullptr || x < 0 || y < 0 || x >= s.TargetWidth || y >= s.TargetHeight) return -1;
  if (g_GraphicsSystem.HardwareActive != 0) return Graphics_Hardware_GetPixel(x, y, value) < 0 ? -1 : 0;
  const MEMIMG *image = Graphics_Screen_SoftTarget();
  if (image == nullptr || x >= image->Width || y >= image->Height) return -1;
  const uint8_t *row = image->Image + int64_t(y) * image->Body->Pitch;
  switch (image->Body->PixelFormat->bitDepth) {
    case 16: *value = uint32_t(reinterpret_cast<const uint16_t *>(row)[x]); return 0;
    case 32: *value = reinterpret_cast<const uint32_t *>(row)[x]; return 0;
    default: return -1;
  }
}

int ReadScreenPixel(int x, int y) {
  uint32_t value = 0;
  return Graphics_Screen_ReadPixel(x, y, &value) < 0 ? -1 : int(value);
}

// ---- Draw-screen lock ---------------------------------------------------------------------------

int Graphics_Screen_LockDrawScreen(const RECT_I32 *rect, BASEIMAGE *image, int graph, int surface, int mipLevel,
                                   int option, int option2) {
  (void)option2;
  // A lock while one is held is the back end's to refuse (each keeps one lock's objects); a software
  // lock is only a view of the image, so a second one is given as the first was.
  if (rect == nullptr || image == nullptr) return -1;
  const GRAPHICS_DRAW_SETTINGS &s = g_GraphicsSystem.DrawSettings;
  if (graph == -1) {
    graph = s.DrawTargets[0];
    surface = s.TargetSurface[0];
    mipLevel = s.TargetMipLevel[0];
  }
  if (surface < 0) surface = 0;
  if (mipLevel < 0) mipLevel = 0;
  GRAPH_HANDLE_DATA *record = graph > 0 ? Graphics_Graph_GetData(graph, 0) : nullptr;
  int width = s.TargetWidth, height = s.TargetHeight;
  if (record != nullptr) {
    width = record->Width >> (mipLevel < 31 ? mipLevel : 31);
    height = record->Height >> (mipLevel < 31 ? mipLevel : 31);
    if (width < 1) width = 1;
    if (height < 1) height = 1;
  }
  if (rect->left < 0 || rect->left >= rect->right || rect->right > width || rect->top < 0 || rect->top >= rect->bottom ||
      rect->bottom > height) {
    return -1;
  }
  if (g_GraphicsSystem.HardwareActive != 0) {
    if (Graphics_Hardware_LockDrawScreen(rect, image, record, surface, mipLevel, option) < 0) return -1;
  } else {
    MEMIMG *target = record != nullptr && MemImg_IsValid(&record->SoftImage) ? &record->SoftImage : Graphics_Screen_SoftTarget();
    if (target == nullptr) return -1;
    *image = BASEIMAGE{};
    image->format = *target->Body->PixelFormat;
    image->pitch = target->Body->Pitch;
    image->pixels = target->Image + int64_t(rect->top) * target->Body->Pitch +
                    int64_t(rect->left) * target->Body->PixelFormat->bytesPerPixel;
    image->width = rect->right - rect->left;
    image->height = rect->bottom - rect->top;
    image->mipCount = 0;
  }
  g_GraphicsSystem.ScreenLocked = 1;
  return 0;
}

int Graphics_Screen_UnlockDrawScreen(void) {
  if (g_GraphicsSystem.ScreenLocked != 0 && g_GraphicsSystem.HardwareActive != 0) Graphics_Hardware_UnlockDrawScreen();
  g_GraphicsSystem.ScreenLocked = 0;
  return 0;
}

int Graphics_Screen_CopyRectThroughLock(int source, int surface, int mipLevel, const RECT_I32 *rect, int dest, int destX,
                                        int destY) {
  BASEIMAGE image;
  if (Graphics_Screen_LockDrawScreen(rect, &image, source, surface, mipLevel, 0, 0) < 0) return -1;
  const int result = Graphics_BltBmpOrBaseImageToGraph3(0, 0, image.width, image.height, destX, destY, dest, &image,
                                                        nullptr, 0, 0, 0, 0);
  Graphics_Screen_UnlockDrawScreen();
  return result < 0 ? -1 : 0;
}

// ---- Settings -----------------------------------------------------------------------------------

int SetVSyncWaitEnabled(int flag) {
  // The device does not take a change once it runs.
  if (System_IsStarted()) return -1;
  g_GraphicsSystem.NoVSyncWait = flag == 0 ? 1 : 0;
  return 0;
}

int GetVSyncWaitEnabled(void) { return g_GraphicsSystem.NoVSyncWait == 0 ? 1 : 0; }

int Graphics_SetBackgroundColor(int red, int green, int blue, int alpha) {
  const int values[4] = {red, green, blue, alpha};
  for (int i = 0; i < 4; ++i) g_GraphicsSystem.BackgroundColor[i] = Graphics_ClampByte(values[i]);
  g_GraphicsSystem.BackgroundColorSet = 1;
  return 0;
}

int Graphics_GetBackgroundColor(int *red, int *green, int *blue) {
  if (g_GraphicsSystem.BackgroundColorSet == 0) return -1;
  if (red != nullptr) *red = g_GraphicsSystem.BackgroundColor[0];
  if (green != nullptr) *green = g_GraphicsSystem.BackgroundColor[1];
  if (blue != nullptr) *blue = g_GraphicsSystem.BackgroundColor[2];
  return 0;
}

int Graphics_IsBusy(void) { return g_GraphicsSystem.FlipGuard != 0 || g_GraphicsSystem.FlipInProgress != 0 ? 1 : 0; }
