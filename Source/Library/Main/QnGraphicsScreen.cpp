// Screen modes: the main screen's description (set size, effective size, colour depth, refresh rate)
// before and after start-up, the mode change, which either keeps every resource and has the back end
// change its swap chain, or shuts graphics down and starts it again falling back to the old mode and
// then to 640 x 480; the queries of the monitor list that the platform part builds; the full-screen
// mode (always the desktop's) with the centred rectangle the main screen is shown in, and the
// conversions between display and screen positions.
// Calls: QnGraphics (start-up, shut-down, the system record), QnGraphicsWin (the platform mode
// change), QnGraphicsSoftware (software screens), QnGraphicsTarget (the draw target again),
// QnFont (the default font across a restart), the software renderer's colour type, the window's
// file-drop setting (QnPlatform), QnLog.
// State: g_GraphicsSystem.Screen.

#include "QnGraphicsScreen.h"

#include "QnFont.h"
#include "QnGraphics.h"
#include "QnGraphicsSoftware.h"
#include "QnGraphicsTarget.h"
#include "QnLive2DCubism4.h"
#include "QnLog.h"
#include "QnMemImg.h"
#include "QnPlatform.h"

// ---- Constants ----------------------------------------------------------------------------------

static constexpr int SCREEN_FALLBACK_WIDTH = 640;
static constexpr int SCREEN_FALLBACK_HEIGHT = 480;
// A start-up that fails at exactly this size is tried again at 640 x 480 before the general
// fall-backs; see Screen_ChangeResetting.
static constexpr int SCREEN_EMULATED_WIDTH = 320;
static constexpr int SCREEN_EMULATED_HEIGHT = 240;

// ---- Records ------------------------------------------------------------------------------------

// The default font's state, kept across a restart of the graphics module.
struct SCREEN_FONT_STATE {
  // Stays 0 unless all queries of the font succeeded; Screen_RestoreFont then leaves the default
  // font alone.
  int32_t Valid;
  wchar_t Face[FONT_FACE_CHARS];
  int32_t Size, Thickness, Type, Charset, EdgeSize, Italic, Spacing;
};

// ---- Internal functions -------------------------------------------------------------------------

static GRAPHICS_SCREEN_INFO &Screen_Info(void) { return g_GraphicsSystem.Screen; }

// Depth and the software renderer's default colour type change together, so images made later
// match the screen. Any depth other than 32, 8 included, selects the 16-bit R5G6B5 type.
static void Screen_SetColorBits(int colorBits) {
  Screen_Info().ColorBits = colorBits;
  MemImg_SetDefaultColorType(colorBits == 32 ? MEMIMG_COLORTYPE_X8R8G8B8 : MEMIMG_COLORTYPE_R5G6B5);
}

// The primary monitor's size, or the system's screen metrics without a list.
static void Screen_PrimarySize(int *width, int *height) {
  DISPLAY_MONITOR_INFO info = {};
  // Without a usable primary monitor the index is -1, which Graphics_Screen_GetDisplayInfo
  // refuses, so one condition covers a missing list and a missing primary entry.
  if (Graphics_Screen_SetupDisplayInfo() == 0 && Graphics_Screen_GetDisplayInfo(Graphics_Screen_GetFullScreenDisplay(), &info) == 0) {
    *width = info.Width;
    *height = info.Height;
    return;
  }
  Graphics_Screen_PlatformScreenMode(width, height, nullptr, nullptr);
}

// Has to run while graphics is still up, because it reads the font through its handle. With
// graphics down, no default font or a failed query, the record keeps Valid at 0.
static void Screen_RememberFont(SCREEN_FONT_STATE *font) {
  *font = SCREEN_FONT_STATE{};
  const int handle = GetDefaultFontHandle();
  if (g_GraphicsSystem.Initialized == 0 || handle <= 0) return;
  if (GetFontState(font->Face, &font->Size, &font->Thickness, handle, &font->Type, &font->Charset, &font->EdgeSize,
                   &font->Italic) != 0) {
    return;
  }
  font->Spacing = GetFontSpacing(handle);
  font->Valid = 1;
}

// Sets the default font from the saved values and not from the old handle, so it can run between
// the shut-down and the next start-up.
static void Screen_RestoreFont(const SCREEN_FONT_STATE &font) {
  if (!font.Valid) return;
  SetDefaultFontState(font.Face, font.Size, font.Thickness, font.Type, font.Charset, font.EdgeSize, font.Italic);
  SetDefaultFontSpacing(font.Spacing);
}

// Size, depth and rate stored for a start-up.
static void Screen_Store(int width, int height, int colorBits, int refreshRate) {
  // Graphics_StartUp takes no arguments, so the mode to try has to be in the screen record before
  // each attempt. The requested full-screen resolution mode becomes the effective one here too.
  GRAPHICS_SCREEN_INFO &screen = Screen_Info();
  Graphics_Screen_SetMainScreenSize(width, height);
  screen.EffectiveFullScreenResolutionMode = screen.FullScreenResolutionMode;
  Screen_SetColorBits(colorBits);
  screen.RefreshRate = refreshRate;
}

// Keeps every resource: the platform layer changes the mode on the device it has. A size larger than
// the display that shows the window is refused without change.
static int Screen_ChangeKeeping(int width, int height, int colorBits, int refreshRate, bool *changed) {
  GRAPHICS_SCREEN_INFO &screen = Screen_Info();
  // In a window, or in full screen with mode 0, the display keeps its own mode, so the main screen
  // has to fit into it. Other full-screen modes skip the size check.
  const bool desktop = Graphics_Screen_PlatformIsWindowMode() || screen.EffectiveFullScreenResolutionMode == 0;
  *changed = false;
  if (desktop) {
    int displayWidth = 0, displayHeight = 0;
    Screen_PrimarySize(&displayWidth, &displayHeight);
    // A refusal returns 0 with changed still false, so the caller learns of it from the stored
    // mode. On a 1920 x 1080 display a request for 1920 x 1200 stops here (1200 > 1080), and
    // SetMainScreenMode finds the old height and returns -1.
    if (width > displayWidth || height > displayHeight) return 0;
  }
  *changed = true;
  // A failure is kept in result but does not end the function: the screens, window style and draw
  // target below are still brought in line with whatever mode is now in force.
  int result = Graphics_Platform_RestoreOrChangeMode(1, width, height, colorBits, refreshRate) < 0 ? -1 : 0;
  // Without a hardware back end the screens are memory images of the old size, so they are
  // released and created again. A hardware back end skips this step.
  if (g_GraphicsSystem.Initialized && g_GraphicsSystem.HardwareActive == 0) {
    for (MEMIMG &softScreen : g_GraphicsSystem.SoftScreens) MemImg_Release(&softScreen);
    if (Graphics_Software_CreateScreens() < 0) result = -1;
  }
  if (desktop) Graphics_Screen_PlatformApplyWindowStyle();
  // The draw area and camera of a screen target follow the new size.
  const int target = g_GraphicsSystem.DrawSettings.DrawTargets[0];
  // Front and back take their size from the main screen, so selecting the same target again
  // recomputes what depends on it. A Graph as target has its own size and is left as it is.
  if (g_GraphicsSystem.Initialized && (target == GRAPHICS_SCREEN_FRONT || target == GRAPHICS_SCREEN_BACK)) {
    SetDrawTargetGraph(target);
  }
  return result;
}

// Shuts graphics down and starts it in the new mode, falling back as far as 640 x 480 at 32 bits.
static int Screen_ChangeResetting(int width, int height, int colorBits, int refreshRate, int oldWidth, int oldHeight,
                                  int oldBits, int oldRate, const SCREEN_FONT_STATE &font) {
  GRAPHICS_SCREEN_INFO &screen = Screen_Info();
  // Slot 0 is read before the shut-down, since a reset of the draw settings clears these values;
  // BindRenderTargetSlot gets them back once graphics runs again.
  const int target = g_GraphicsSystem.DrawSettings.DrawTargets[0];
  const int surface = g_GraphicsSystem.DrawSettings.TargetSurface[0], mip = g_GraphicsSystem.DrawSettings.TargetMipLevel[0];
  if (g_GraphicsSystem.Initialized) Graphics_ShutDown();
  Screen_Store(width, height, colorBits, refreshRate);
  Screen_RestoreFont(font);
  int started = Graphics_StartUp();
  // Outside system start-up this retry simply runs at 640 x 480. During start-up it also switches
  // the 320 x 240 emulation on.
  if (started != 0 && width == SCREEN_EMULATED_WIDTH && height == SCREEN_EMULATED_HEIGHT) {
    Graphics_Screen_SetMainScreenSize(SCREEN_FALLBACK_WIDTH, SCREEN_FALLBACK_HEIGHT);
    if (System_IsStarting()) {
      screen.Emulation320x240 = 1;
      // With Emulation320x240 set, SetMainScreenMode replaces the 640 x 480 passed here by 320 x
      // 240, so the main screen is 320 x 240 again for the next attempt. While the system does not
      // yet count as started, the call just stores the values.
      SetMainScreenMode(SCREEN_FALLBACK_WIDTH, SCREEN_FALLBACK_HEIGHT, colorBits, refreshRate);
    }
    started = Graphics_StartUp();
  }
  // The old mode, then 640 x 480 at 16 and at 32 bits.
  const DISPLAY_MODE_ENTRY fallbacks[3] = {{oldWidth, oldHeight, oldBits, oldRate},
                                           {SCREEN_FALLBACK_WIDTH, SCREEN_FALLBACK_HEIGHT, 16, 0},
                                           {SCREEN_FALLBACK_WIDTH, SCREEN_FALLBACK_HEIGHT, 32, 0}};
  // The first mode that starts ends the loop, and the function then returns 0 even though the
  // requested mode failed. SetMainScreenMode detects this by comparing the stored mode with the
  // request.
  for (const DISPLAY_MODE_ENTRY &mode : fallbacks) {
    if (started == 0) break;
    Screen_Store(mode.Width, mode.Height, mode.ColorBits, mode.RefreshRate);
    started = Graphics_StartUp();
  }
  if (started != 0) {
    Log_AddUtf16(u"予期せぬ画面モード変更不能現象が起きました2\n");
    // The log indent is still open on this path; Graphics_Screen_ChangeMode closes it when the
    // result is negative.
    return -1;
  }
  if (Graphics_Screen_PlatformIsWindowMode() || screen.EffectiveFullScreenResolutionMode == 0) {
    Graphics_Screen_PlatformApplyWindowStyle();
  }
  // Closed before the message, so that it stands at the level of the line that announced the
  // change. The caller must not close it again on success.
  Log_DecreaseIndent();
  Log_AddUtf16(u"画面モード変更処理は正常に終了しました\n");
  Graphics_Screen_PlatformPumpMessages();
  // The draw target again (a Graph of the old device is gone with it); further slots emptied.
  BindRenderTargetSlot(0, target, surface, mip);
  if (g_GraphicsSystem.HardwareActive) {
    GRAPHICS_DRAW_SETTINGS &s = g_GraphicsSystem.DrawSettings;
    // Slot 0 was bound above, so the loop starts at 1 and ends at the smaller of the table size
    // and the number of targets the device has. Slots holding 0 or -1 are already empty.
    for (int slot = 1; slot < GRAPHICS_RENDER_TARGET_SLOTS && slot < g_GraphicsSystem.Caps.RenderTargetCount; ++slot) {
      if (s.DrawTargets[slot] == 0 || s.DrawTargets[slot] == -1) continue;
      s.DrawTargets[slot] = -1;
      s.TargetSurface[slot] = s.TargetMipLevel[slot] = 0;
      Graphics_Hardware_SetRenderTargetSlot(slot, -1, 0, 0);
    }
  }
  return 0;
}

// ---- Screen description -------------------------------------------------------------------------

int Graphics_Screen_SetMainScreenSize(int width, int height) {
  GRAPHICS_SCREEN_INFO &screen = Screen_Info();
  screen.MainScreenWidth = width;
  screen.MainScreenHeight = height;
  // The set size may hold 0 for "not chosen yet", which the full-screen functions test for; the
  // effective size replaces each 0 by its default, so a width of 0 does not affect a valid height.
  screen.EffectiveWidth = width != 0 ? width : GRAPHICS_DEFAULT_SCREEN_WIDTH;
  screen.EffectiveHeight = height != 0 ? height : GRAPHICS_DEFAULT_SCREEN_HEIGHT;
  SetProjectionScreenSize(screen.EffectiveWidth, screen.EffectiveHeight);
  return 0;
}

// Returns 0 when the requested mode is in force, or merely stored before start-up; -2 when the
// change ended in the 640 x 480, 16-bit fall-back; -1 for bad arguments and other failures.
int SetMainScreenMode(int width, int height, int colorBits, int refreshRate) {
  GRAPHICS_SCREEN_INFO &screen = Screen_Info();
  if (colorBits == 0) colorBits = 16;
  // Under emulation the caller's size is ignored and not even checked, so zero or negative values
  // pass here.
  if (screen.Emulation320x240) {
    width = SCREEN_EMULATED_WIDTH;
    height = SCREEN_EMULATED_HEIGHT;
  } else if (width <= 0 || height <= 0) {
    return -1;
  }
  if (colorBits != 8 && colorBits != 16 && colorBits != 32) return -1;
  // No device has to change yet, so storing the mode is enough.
  if (!System_IsStarted()) {
    Graphics_Screen_SetMainScreenSize(width, height);
    Screen_SetColorBits(colorBits);
    screen.RefreshRate = refreshRate;
    return 0;
  }
  const int oldWidth = screen.MainScreenWidth, oldHeight = screen.MainScreenHeight;
  const int oldBits = screen.ColorBits, oldRate = screen.RefreshRate;
  // The result is not used: a refused size and a successful fall-back both return 0 there, so the
  // stored mode is compared with the request instead. Without force, asking for the mode already
  // in force does no work.
  Graphics_Screen_ChangeMode(width, height, colorBits, 0, refreshRate, 0);
  if (screen.MainScreenWidth == width && screen.MainScreenHeight == height && screen.ColorBits == colorBits &&
      screen.RefreshRate == refreshRate) {
    return 0;
  }
  const bool changed = screen.MainScreenWidth != oldWidth || screen.MainScreenHeight != oldHeight ||
                       screen.ColorBits != oldBits || screen.RefreshRate != oldRate;
  // The changed test separates a fall-back from a mode that was there before. From 800 x 600, a
  // failed 320 x 240 at 16 bits and rate 0 that ends in 640 x 480 gives -2; if 640 x 480 at 16
  // bits was the old mode and stayed, the result is -1.
  if (changed && screen.MainScreenWidth == SCREEN_FALLBACK_WIDTH && screen.MainScreenHeight == SCREEN_FALLBACK_HEIGHT &&
      screen.ColorBits == 16 && screen.RefreshRate == 0) {
    return -2;
  }
  return -1;
}

int SetScreenModeChangeResetFlag(int flag) {
  // The stored flag is the opposite of the argument: 0 keeps resources, any other value makes the
  // next mode change restart graphics.
  g_GraphicsSystem.KeepResourcesOnModeChange = flag == 0 ? 1 : 0;
  return 0;
}

// Either pointer may be null. A size of 0 is replaced by the default, so this gives a usable size
// even before a mode was set.
int GetEffectiveScreenSize(int *width, int *height) {
  const GRAPHICS_SCREEN_INFO &screen = Screen_Info();
  if (width != nullptr) *width = screen.EffectiveWidth != 0 ? screen.EffectiveWidth : GRAPHICS_DEFAULT_SCREEN_WIDTH;
  if (height != nullptr) *height = screen.EffectiveHeight != 0 ? screen.EffectiveHeight : GRAPHICS_DEFAULT_SCREEN_HEIGHT;
  return 0;
}

int GetMainScreenInfo(int *width, int *height, int *colorBits) {
  // Gives the values as set, so they may be 0 before a mode is chosen, unlike those of
  // GetEffectiveScreenSize.
  const GRAPHICS_SCREEN_INFO &screen = Screen_Info();
  if (width != nullptr) *width = screen.MainScreenWidth;
  if (height != nullptr) *height = screen.MainScreenHeight;
  if (colorBits != nullptr) *colorBits = screen.ColorBits;
  return 0;
}

int GetScreenColorBits(void) {
  return Screen_Info().ColorBits != 0 ? Screen_Info().ColorBits : GRAPHICS_DEFAULT_COLOR_BITS;
}

int GetScreenRefreshRate(void) { return Screen_Info().RefreshRate; }
int GetEffectiveFullScreenMode(void) { return Screen_Info().EffectiveFullScreenResolutionMode; }

int IsDisplayModeChanged(void) {
  // In a window or with resolution mode 0 the desktop keeps its own mode, so the answer is 0.
  return !Graphics_Screen_PlatformIsWindowMode() && Screen_Info().EffectiveFullScreenResolutionMode != 0 ? 1 : 0;
}

int Graphics_IsEmulating320x240(void) { return Screen_Info().Emulation320x240; }

// ---- Mode change --------------------------------------------------------------------------------

int Graphics_Screen_ChangeMode(int width, int height, int colorBits, int force, int refreshRate, int force2) {
  GRAPHICS_SCREEN_INFO &screen = Screen_Info();
  // Stays set for the whole change, including the messages pumped inside it. There is no early
  // return below, so the flag is cleared on all paths.
  screen.ModeChanging = 1;
  // Draws held back belong to the old device and target, so they have to go out before either is
  // changed.
  if (g_GraphicsSystem.Initialized) FlushPendingDraws();
  if (width == -1) width = screen.MainScreenWidth;
  if (height == -1) height = screen.MainScreenHeight;
  if (colorBits == -1) colorBits = screen.ColorBits;
  if (refreshRate == -1) refreshRate = screen.RefreshRate;
  int result = 0;
  // Compared after each -1 has been replaced by the current value, so a call with -1 throughout
  // counts as the same mode.
  const bool same = width == screen.MainScreenWidth && height == screen.MainScreenHeight &&
                    colorBits == screen.ColorBits && refreshRate == screen.RefreshRate;
  if (!same || force || force2) {
    Log_AddUtf16(u"画面モード変更処理を開始します\n");
    Log_IncreaseIndent();
    Live2DWrapper_DestroyAllModels();  // their objects hold device resources
    SCREEN_FONT_STATE font;
    Screen_RememberFont(&font);
    const int oldWidth = screen.MainScreenWidth, oldHeight = screen.MainScreenHeight;
    const int oldBits = screen.ColorBits, oldRate = screen.RefreshRate;
    // The size before the change is recorded even if the change is then refused or fails.
    screen.PrevSetWidth = oldWidth;
    screen.PrevSetHeight = oldHeight;
    // With the system neither starting nor started there is nothing to change: the requested mode
    // is not stored and the result is 0.
    if (!System_IsStarting() && !System_IsStarted()) {
      Log_DecreaseIndent();
    } else if (g_GraphicsSystem.KeepResourcesOnModeChange) {
      bool changed = false;
      result = Screen_ChangeKeeping(width, height, colorBits, refreshRate, &changed);
      Log_DecreaseIndent();
      // A refused size leaves changed at false, so neither the success message nor the file-drop
      // setting follows it.
      if (changed && result == 0) Log_AddUtf16(u"画面モード変更処理は正常に終了しました\n");
      if (changed) Window_ApplyFileDropSetting();
    } else {
      result = Screen_ChangeResetting(width, height, colorBits, refreshRate, oldWidth, oldHeight, oldBits, oldRate, font);
      // On success Screen_ChangeResetting has closed the indent itself; closing it here for
      // failures keeps the log level balanced.
      if (result < 0) Log_DecreaseIndent();
      // Messages handled while the mode changed may have touched the window: its setting holds.
      if (result == 0) Window_ApplyFileDropSetting();
    }
  }
  screen.ModeChanging = 0;
  return result;
}

// The two force parameters are ignored, as the call below passes its own.
int Graphics_Screen_ApplyMode(int width, int height, int colorBits, int refreshRate, int, int) {
  // A window-mode change needs the screen made again even when the mode stays.
  return Graphics_Screen_ChangeMode(width, height, colorBits, 1, refreshRate, 0);
}

// ---- Monitor list queries -----------------------------------------------------------------------

int Graphics_Screen_GetFullScreenDisplay(void) {
  const GRAPHICS_SCREEN_INFO &screen = Screen_Info();
  // The index is checked against the list, so callers can pass the result on and get a plain
  // failure for -1.
  return screen.Monitors != nullptr && screen.PrimaryMonitorIndex >= 0 && screen.PrimaryMonitorIndex < screen.MonitorCount
             ? screen.PrimaryMonitorIndex
             : -1;
}

int Graphics_Screen_GetDisplayInfo(int display, DISPLAY_MONITOR_INFO *info) {
  const GRAPHICS_SCREEN_INFO &screen = Screen_Info();
  // Does not build the list itself: callers run Graphics_Screen_SetupDisplayInfo first. The copy
  // is shallow, so its Modes pointer still refers to the list's block and is valid no longer than
  // the list.
  if (info == nullptr || screen.Monitors == nullptr || display < 0 || display >= screen.MonitorCount) return -1;
  *info = screen.Monitors[display];
  return 0;
}

int CountDisplayModes(int display) {
  // Builds the list on demand, so this works without an earlier set-up call. A result of -1 means
  // no list or a bad index, while 0 is a monitor without modes.
  if (Graphics_Screen_SetupDisplayInfo() < 0) return -1;
  const GRAPHICS_SCREEN_INFO &screen = Screen_Info();
  if (display < 0 || display >= screen.MonitorCount) return -1;
  return screen.Monitors[display].ModeCount;
}

DISPLAY_MODE_ENTRY GetDisplayModeEntry(int display, int mode) {
  if (Graphics_Screen_SetupDisplayInfo() < 0) return DISPLAY_MODE_ENTRY{};
  const GRAPHICS_SCREEN_INFO &screen = Screen_Info();
  if (display < 0 || display >= screen.MonitorCount) return DISPLAY_MODE_ENTRY{};
  const DISPLAY_MONITOR_INFO &monitor = screen.Monitors[display];
  if (mode < 0 || mode >= monitor.ModeCount || monitor.Modes == nullptr) return DISPLAY_MODE_ENTRY{};
  return monitor.Modes[mode];
}

// ---- Full screen --------------------------------------------------------------------------------

int Graphics_Screen_SetupFullScreenModeInfo(void) {
  GRAPHICS_SCREEN_INFO &screen = Screen_Info();
  // One missing dimension replaces both, so a half-set size is not mixed with the fall-back.
  if (screen.MainScreenWidth == 0 || screen.MainScreenHeight == 0) {
    Graphics_Screen_SetMainScreenSize(SCREEN_FALLBACK_WIDTH, SCREEN_FALLBACK_HEIGHT);
  }
  if (screen.ColorBits == 0) Screen_SetColorBits(16);
  screen.EffectiveFullScreenResolutionMode = screen.FullScreenResolutionMode;
  DISPLAY_MONITOR_INFO info = {};
  if (Graphics_Screen_SetupDisplayInfo() == 0 &&
      Graphics_Screen_GetDisplayInfo(Graphics_Screen_GetFullScreenDisplay(), &info) == 0) {
    screen.FullScreenModeWidth = info.Width;
    screen.FullScreenModeHeight = info.Height;
    screen.FullScreenModeColorBits = info.ColorBits;
    screen.FullScreenModeRefreshRate = info.RefreshRate;
    return 0;
  }
  Graphics_Screen_PlatformScreenMode(&screen.FullScreenModeWidth, &screen.FullScreenModeHeight,
                                     &screen.FullScreenModeColorBits, &screen.FullScreenModeRefreshRate);
  return 0;
}

// There is nothing to choose between, since the mode is taken from the desktop.
int Graphics_Screen_ChooseFullScreenMode(void) { return Graphics_Screen_SetupFullScreenModeInfo(); }

int Graphics_Screen_GetFullScreenModeSize(int *width, int *height) {
  const GRAPHICS_SCREEN_INFO &screen = Screen_Info();
  // Until Graphics_Screen_SetupFullScreenModeInfo has filled the mode, the effective main screen
  // size stands in for it.
  if (screen.FullScreenModeWidth == 0 || screen.FullScreenModeHeight == 0) return GetEffectiveScreenSize(width, height);
  if (width != nullptr) *width = screen.FullScreenModeWidth;
  if (height != nullptr) *height = screen.FullScreenModeHeight;
  return 0;
}

int Graphics_Screen_CalcFullScreenDrawRect(void) {
  GRAPHICS_SCREEN_INFO &screen = Screen_Info();
  int displayWidth = 0, displayHeight = 0;
  DISPLAY_MONITOR_INFO info = {};
  if (Graphics_Screen_SetupDisplayInfo() == 0 &&
      Graphics_Screen_GetDisplayInfo(Graphics_Screen_GetFullScreenDisplay(), &info) == 0) {
    displayWidth = info.Width;
    displayHeight = info.Height;
    // This rectangle is in desktop coordinates, while FullScreenDrawRect below is relative to the
    // monitor's top left corner; the conversions depend on that difference.
    screen.MonitorRect = RECT_I32{info.Left, info.Top, info.Right, info.Bottom};
  } else {
    Graphics_Screen_PlatformScreenMode(&displayWidth, &displayHeight, nullptr, nullptr);
    screen.MonitorRect = RECT_I32{0, 0, displayWidth, displayHeight};
  }
  // Guards the divisions below. The fields are written directly, so the effective size and the
  // projection's screen size are not updated here.
  if (screen.MainScreenWidth == 0 || screen.MainScreenHeight == 0) {
    screen.MainScreenWidth = SCREEN_FALLBACK_WIDTH;
    screen.MainScreenHeight = SCREEN_FALLBACK_HEIGHT;
  }
  // 64-bit products: a display and a screen of any int size give no overflow.
  const int64_t sw = screen.MainScreenWidth, sh = screen.MainScreenHeight;
  // Tries the full display height first. For 640 x 480 on 1920 x 1080 the width is 1080 * 640 /
  // 480 = 1440, which fits; left is (1920 - 1440) / 2 = 240 and the rectangle is 240, 0, 1680,
  // 1080.
  int64_t fittedWidth = int64_t(displayHeight) * sw / sh, fittedHeight = displayHeight;
  // Too wide, so the full width is used and the height follows. For 640 x 480 on 1080 x 1920 the
  // width would be 2560; the height becomes 1080 * 480 / 640 = 810 and top is (1920 - 810) / 2 =
  // 555.
  if (fittedWidth >= displayWidth) {
    fittedHeight = int64_t(displayWidth) * sh / sw;
    fittedWidth = displayWidth;
  }
  const int left = int((displayWidth - fittedWidth) / 2), top = int((displayHeight - fittedHeight) / 2);
  screen.FullScreenDrawRect = RECT_I32{left, top, int(left + fittedWidth), int(top + fittedHeight)};
  return 0;
}

int Graphics_Screen_DesktopToScreenPos(int x, int y, int *outX, int *outY) {
  GRAPHICS_SCREEN_INFO &screen = Screen_Info();
  // With mode 0 the rectangle is computed afresh on each call, so it follows the current monitor
  // data and main screen size. Other modes use the rectangle last stored.
  if (screen.EffectiveFullScreenResolutionMode == 0) Graphics_Screen_CalcFullScreenDrawRect();
  const RECT_I32 &r = screen.FullScreenDrawRect;
  const int64_t w = int64_t(r.right) - r.left, h = int64_t(r.bottom) - r.top;
  // An empty rectangle would mean a division by zero below; the outputs are left untouched.
  if (w <= 0 || h <= 0) return -1;
  // With the monitor at 0 and the rectangle 240 to 1680, x = 960 gives (960 - 240) * 640 / 1440 =
  // 320. Nothing is clamped: x = 0, in the left bar, gives -106. Division rounds towards zero, so
  // x = 239 gives 0 just as 240 does.
  if (outX != nullptr) *outX = int((int64_t(x) - screen.MonitorRect.left - r.left) * screen.MainScreenWidth / w);
  if (outY != nullptr) *outY = int((int64_t(y) - screen.MonitorRect.top - r.top) * screen.MainScreenHeight / h);
  return 0;
}

int Graphics_Screen_ScreenToDesktopPos(int x, int y, int *outX, int *outY) {
  GRAPHICS_SCREEN_INFO &screen = Screen_Info();
  if (screen.EffectiveFullScreenResolutionMode == 0) Graphics_Screen_CalcFullScreenDrawRect();
  const RECT_I32 &r = screen.FullScreenDrawRect;
  if (screen.MainScreenWidth <= 0 || screen.MainScreenHeight <= 0 || r.right <= r.left || r.bottom <= r.top) return -1;
  // Scales before adding the offset: for 640 wide and the rectangle 240 to 1680, x = 320 gives 320
  // * 1440 / 640 + 240 = 960. The 64-bit product keeps large positions from overflowing before the
  // division.
  if (outX != nullptr) *outX = int(int64_t(x) * (int64_t(r.right) - r.left) / screen.MainScreenWidth + r.left);
  if (outY != nullptr) *outY = int(int64_t(y) * (int64_t(r.bottom) - r.top) / screen.MainScreenHeight + r.top);
  return 0;
}

// ---- Device helpers -----------------------------------------------------------------------------

int Graphics_Screen_SetupDepthBuffer(void) { return Graphics_Hardware_ApplyDepthBuffer(0, 0, 0, 0); }

// The table is filled on the first call and lives as long as the program, so the returned pointer
// stays valid and callers must not free it.
const PIXELFORMAT *Graphics_Screen_GetFormatColorData(int type) {
  static PIXELFORMAT formats[GRAPHICS_SCREEN_FORMAT_COUNT];
  static bool built = false;
  if (!built) {
    SetupPixelFormat(&formats[0], 16, 0xF800, 0x7E0, 0x1F, 0, 0, 0, 0);
    // Entries 1 and 2 both have three masks of five bits; entry 1 leaves the lowest bit unused and
    // entry 2 the highest, whereas entry 0 gives the middle mask six bits.
    SetupPixelFormat(&formats[1], 16, 0xF800, 0x7C0, 0x3E, 0, 0, 0, 0);
    SetupPixelFormat(&formats[2], 16, 0x7C00, 0x3E0, 0x1F, 0, 0, 0, 0);
    // Entries 3 and 4 differ just in the order of the first and third masks, so using one for the
    // other would swap those two channels.
    SetupPixelFormat(&formats[3], 32, 0xFF, 0xFF00, 0xFF0000, 0, 0, 0, 0);
    SetupPixelFormat(&formats[4], 32, 0xFF0000, 0xFF00, 0xFF, 0, 0, 0, 0);
    built = true;
  }
  return type >= 0 && type < GRAPHICS_SCREEN_FORMAT_COUNT ? &formats[type] : nullptr;
}
