// Graphics front end: the module's global record (GRAPHICS_SYSTEM_STATE), the back-end settings
// made before the library starts, the module's start-up and shut-down, and the work buffers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "QnGraphicsDispatch.h"
#include "QnGraphicsSetting.h"
#include "QnMemImg.h"
#include "Quenra.h"  // the module's public functions

// ---- Constants ----------------------------------------------------------------------------------

static constexpr int GRAPHICS_WORK_BUFFER_COUNT = 3;
static constexpr int GRAPHICS_SOFT_SCREEN_COUNT = 4;
static constexpr int GRAPHICS_DEFAULT_SCREEN_WIDTH = 640;
static constexpr int GRAPHICS_DEFAULT_SCREEN_HEIGHT = 480;
static constexpr int GRAPHICS_DEFAULT_COLOR_BITS = 16;

enum : int32_t {
  GRAPHICS_SOFT_SCREEN_MAIN = 0,
  GRAPHICS_SOFT_SCREEN_AUX = 1,
  GRAPHICS_SOFT_SCREEN_WORK = 2,
  GRAPHICS_SOFT_SCREEN_WORK_ALPHA = 3,
};

// ---- Records ------------------------------------------------------------------------------------

struct DISPLAY_MONITOR_INFO;

// The main screen's mode and the display it is shown on.
struct GRAPHICS_SCREEN_INFO {
  int32_t MainScreenWidth, MainScreenHeight;  // as set; 0 means unset
  int32_t EffectiveWidth, EffectiveHeight;    // 640 x 480 while unset
  int32_t ColorBits;                          // 8, 16 or 32; 0 before start-up means 16
  int32_t RefreshRate;                        // 0 = the display's default
  int32_t Emulation320x240;
  int32_t FullScreenResolutionMode, EffectiveFullScreenResolutionMode;
  int32_t FullScreenModeWidth, FullScreenModeHeight, FullScreenModeColorBits, FullScreenModeRefreshRate;
  RECT_I32 FullScreenDrawRect;
  RECT_I32 MonitorRect;
  int32_t ModeChanging;
  int32_t PrevSetWidth, PrevSetHeight;
  int32_t MonitorCount, PrimaryMonitorIndex;
  DISPLAY_MONITOR_INFO *Monitors;  // a block of the process heap
};

// What the device can do, written by the back end when it creates the device.
struct GRAPHICS_DEVICE_CAPS {
  int32_t MaxTextureWidth, MaxTextureHeight;
  int32_t MaxTextureSize;  // the smaller of the two
  int32_t RenderTargetCount;
  int32_t MaxPrimitiveCount, MaxVertexIndex;
  int32_t VertexColorBGRA;
  int32_t NonPow2Conditional;  // non-power-of-two textures allowed only conditionally
  int32_t NonPow2;             // allowed without conditions
  int32_t SquareTextureOnly;
  int32_t ValidSubBlend;  // the device has the subtract blend operation
  int32_t NoHalfPixelShift;
  int32_t MultiSampleCount, MultiSampleQuality;
};

// A growable scratch block; the capacity never shrinks.
struct GRAPHICS_WORK_BUFFER {
  void *Data;
  uint32_t Capacity;
};

struct GRAPHICS_SYSTEM_STATE {
  int32_t Initialized;
  int32_t ShuttingDown;
  int (*GraphRestoreFunction)(void);  // null: the default reloader
  int32_t HardwareActive;             // a Direct3D back end has its device
  int32_t HardwareForbidden;
  int32_t KeepResourcesOnModeChange;
  int64_t LastFlipTime, PrevFlipTime;
  MEMIMG SoftScreens[GRAPHICS_SOFT_SCREEN_COUNT];
  MEMIMG *SoftTarget;      // the software draw target
  MEMIMG *SoftBlendImage;  // the blend Graph's software image, null without one
  GRAPHICS_SCREEN_INFO Screen;
  int32_t FlipInProgress;
  int32_t FlipGuard;           // non-zero while a screen flip runs
  int32_t BackgroundColor[4];  // red, green, blue, alpha 0-255; painted by the window before start-up too
  int32_t BackgroundColorSet;
  int32_t DrawSubmissions;           // draw calls of the frame being drawn
  int32_t LastFrameDrawSubmissions;  // of the last presented frame
  int32_t NoVSyncWait;               // the inverse of the vertical-sync setting
  int32_t ScreenLocked;              // a draw-screen lock is held
  GRAPHICS_DEVICE_CAPS Caps;
  int32_t ShadersAvailable;
  GRAPH_CREATE_SETTINGS CreateSettings;
  GRAPHICS_DRAW_SETTINGS DrawSettings;
  // Kept out of the draw settings so that their reset does not clear them.
  int32_t LightingDisabled;
  GRAPHICS_DRAW_MATERIAL Material;
  int32_t SettingsChanged;  // cleared by the back end's draw preparation
  int32_t LightsChanged;
  int32_t LightsForceUpload;  // set by the back ends after (re)creating the device
  void *LineBuffer;
  int32_t LineBufferBytes;
  GRAPHICS_WORK_BUFFER WorkBuffers[GRAPHICS_WORK_BUFFER_COUNT];
};

extern GRAPHICS_SYSTEM_STATE g_GraphicsSystem;

// ---- Functions ----------------------------------------------------------------------------------

// Module life.
int Graphics_StartUp(void);
int Graphics_ShutDown(void);
// The primitive lists' vertex work buffer (LineBuffer) grown to count vertices of vertexBytes; null
// when it cannot grow (the old block is gone then too) or the size passes 2 GiB.
void *Graphics_ReserveLineBuffer(int count, size_t vertexBytes);
// Grows work buffer index (0-2) to at least size bytes; 0 or -1 (the old block then stays).
int Graphics_ReserveWorkBuffer(int index, uint32_t size);

// Small shared helpers of the graphics files.
inline int Graphics_ClampByte(int value) { return value < 0 ? 0 : value > 255 ? 255 : value; }
inline int Graphics_IsBlockFormat(int code) {
  return code >= PIXELFORMAT_BLOCK_DXT1 && code <= PIXELFORMAT_BLOCK_BC7_SRGB;
}
// Rounds up to whole 4 x 4 blocks, in 64 bits so the largest int does not wrap first.
inline int Graphics_RoundUp4(int value) { return int((int64_t(value) + 3) / 4 * 4); }

// Stores the set size and the effective size (0 gives 640 x 480) and hands the latter to the
// projection defaults (the screen modes, QnGraphicsScreen.cpp).
int Graphics_Screen_SetMainScreenSize(int width, int height);
// Drawing goes through the software renderer (before start-up: hardware drawing is forbidden).
int Graphics_IsSoftwareDrawing(void);
