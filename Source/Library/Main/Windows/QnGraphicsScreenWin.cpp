// Windows part of the screen modes: the monitor list (every monitor with its device name, size,
// desktop size, depth, refresh rate and DPI, and the display modes above 15 bits of its display
// device, duplicates dropped), the screen's mode from the system when no list exists, and the
// window's mode flag, style and message pass that a mode change needs. Everything goes through the
// library's function table, so tests can give several monitors, DPI values and modes.
// Calls: QnWinAPI, QnWindow, QnSystemWin, QnLog. State: the list in g_GraphicsSystem.Screen (process heap).

#include "QnGraphicsScreen.h"

#include <cstring>
#include <cwchar>

#include "QnGraphics.h"
#include "QnLog.h"
#include "QnSystemWin.h"
#include "QnWinAPI.h"
#include "QnWindow.h"

// ---- Constants ----------------------------------------------------------------------------------

static constexpr int SCREEN_MIN_MODE_BITS = 16;

// ---- Records ------------------------------------------------------------------------------------

// The enumeration callback's state: counting, or filling entries in order.
struct SCREEN_MONITOR_WALK {
  // While counting, this is the number of monitors seen; while filling, it is the index of the
  // next free entry, so it ends as the number of entries really filled.
  int32_t Count;
  int32_t Filling;
};

// ---- Internal functions -------------------------------------------------------------------------

static void *Screen_HeapAlloc(size_t bytes) {
  // The zeroed block matters: a new monitor entry starts with a null mode list and zero sizes,
  // which later steps rely on when a query gives nothing.
  return g_WinAPI.HeapAlloc(g_WinAPI.GetProcessHeap(), HEAP_ZERO_MEMORY, bytes);
}

static void Screen_HeapFree(void *block) {
  if (block != nullptr) g_WinAPI.HeapFree(g_WinAPI.GetProcessHeap(), 0, block);
}

// Fills the next entry from a monitor; always continues the enumeration.
static BOOL CALLBACK Screen_MonitorCallback(HMONITOR monitor, HDC, LPRECT, LPARAM data) {
  SCREEN_MONITOR_WALK &walk = *reinterpret_cast<SCREEN_MONITOR_WALK *>(data);
  GRAPHICS_SCREEN_INFO &screen = g_GraphicsSystem.Screen;
  if (!walk.Filling) {
    ++walk.Count;
    return TRUE;
  }
  // MonitorCount still holds the capacity from the counting pass here, so this test keeps a
  // monitor plugged in between the passes from writing past the array.
  if (walk.Count >= screen.MonitorCount) return TRUE;  // more monitors than were counted
  DISPLAY_MONITOR_INFO &info = screen.Monitors[walk.Count];
  MONITORINFOEXW monitorInfo = {};
  monitorInfo.cbSize = sizeof(monitorInfo);
  // Count advances only after this query succeeds, so a failed monitor leaves no gap. With three
  // monitors of which the second fails, the third takes entry 1 and Count ends at 2.
  if (!WinAPI_GetMonitorInfoW(monitor, &monitorInfo)) return TRUE;
  const int index = walk.Count++;
  info.Primary = (monitorInfo.dwFlags & MONITORINFOF_PRIMARY) != 0 ? 1 : 0;
  if (info.Primary) screen.PrimaryMonitorIndex = index;
  info.Left = monitorInfo.rcMonitor.left;
  info.Top = monitorInfo.rcMonitor.top;
  info.Right = monitorInfo.rcMonitor.right;
  info.Bottom = monitorInfo.rcMonitor.bottom;
  std::memcpy(info.DeviceName, monitorInfo.szDevice, sizeof(monitorInfo.szDevice));
  // The name is used below as a terminated string, for the device context and the log, so the last
  // character is forced to zero.
  info.DeviceName[DISPLAY_DEVICE_NAME_CHARS - 1] = 0;
  // Without a device context the sizes, depth and refresh rate stay at the zeros of the
  // allocation, and the monitor is still listed.
  HDC dc = WinAPI_CreateDCW(info.DeviceName, info.DeviceName, nullptr, nullptr);
  if (dc != nullptr) {
    info.Width = g_WinAPI.GetDeviceCaps(dc, HORZRES);
    info.Height = g_WinAPI.GetDeviceCaps(dc, VERTRES);
    info.DesktopWidth = g_WinAPI.GetDeviceCaps(dc, DESKTOPHORZRES);
    info.DesktopHeight = g_WinAPI.GetDeviceCaps(dc, DESKTOPVERTRES);
    // Depth is bits per pixel times colour planes, for example 32 * 1 = 32.
    info.ColorBits = g_WinAPI.GetDeviceCaps(dc, BITSPIXEL) * g_WinAPI.GetDeviceCaps(dc, PLANES);
    info.RefreshRate = g_WinAPI.GetDeviceCaps(dc, VREFRESH);
    g_WinAPI.DeleteDC(dc);
  }
  if (info.DesktopWidth <= 0) info.DesktopWidth = info.Width;
  if (info.DesktopHeight <= 0) info.DesktopHeight = info.Height;
  info.Monitor = monitor;
  UINT dpiX = 0, dpiY = 0;
  // The entry is tested because GetDpiForMonitor exists only from Windows 8.1 on; a DPI of 0 in
  // the list means unknown.
  const bool hasDpi = g_WinAPI.GetDpiForMonitor != nullptr &&
                      g_WinAPI.GetDpiForMonitor(monitor, MDT_EFFECTIVE_DPI, &dpiX, &dpiY) == S_OK;
  info.DpiX = hasDpi ? int32_t(dpiX) : 0;
  info.DpiY = hasDpi ? int32_t(dpiY) : 0;
  if (hasDpi) {
    Log_PrintfUtf16(u"No.%d  モニター名：%s　%dx%d　%dbit　%dHz  %dx%ddpi", index, reinterpret_cast<const char16_t *>(info.DeviceName),
                    info.Width, info.Height, info.ColorBits, info.RefreshRate, info.DpiX, info.DpiY);
  } else {
    Log_PrintfUtf16(u"No.%d  モニター名：%s　%dx%d　%dbit　%dHz", index, reinterpret_cast<const char16_t *>(info.DeviceName),
                    info.Width, info.Height, info.ColorBits, info.RefreshRate);
  }
  return TRUE;
}

// The modes above 15 bits of one display device, duplicates dropped, into its monitor's entry.
static int Screen_CollectModes(DISPLAY_MONITOR_INFO &monitor, const wchar_t *device) {
  // The first pass only counts: the index rises until the system refuses it, which gives the upper
  // bound for the allocation.
  int count = 0;
  DEVMODEW mode = {};
  mode.dmSize = sizeof(mode);
  while (WinAPI_EnumDisplaySettingsW(device, DWORD(count), &mode)) ++count;
  // No modes is not an error: the entry keeps its null list and zero count.
  if (count == 0) return 0;
  // Sized as if no mode were dropped, so kept can never pass the end of the block.
  DISPLAY_MODE_ENTRY *modes = static_cast<DISPLAY_MODE_ENTRY *>(Screen_HeapAlloc(sizeof(DISPLAY_MODE_ENTRY) * size_t(count)));
  if (modes == nullptr) return -1;
  int kept = 0;
  for (int i = 0; i < count; ++i) {
    std::memset(&mode, 0, sizeof(mode));
    mode.dmSize = sizeof(mode);
    if (!WinAPI_EnumDisplaySettingsW(device, DWORD(i), &mode) || int(mode.dmBitsPerPel) < SCREEN_MIN_MODE_BITS) continue;
    const DISPLAY_MODE_ENTRY entry = {int32_t(mode.dmPelsWidth), int32_t(mode.dmPelsHeight), int32_t(mode.dmBitsPerPel),
                                      int32_t(mode.dmDisplayFrequency)};
    bool duplicate = false;
    // A mode is a duplicate only when all four values match: 1920x1080 at 32 bits and 60 Hz listed
    // twice is kept once, while the same size at 59 Hz stays. The first occurrence wins, so the
    // system's order is preserved.
    for (int k = 0; k < kept && !duplicate; ++k) {
      duplicate = modes[k].Width == entry.Width && modes[k].Height == entry.Height &&
                  modes[k].ColorBits == entry.ColorBits && modes[k].RefreshRate == entry.RefreshRate;
    }
    if (!duplicate) modes[kept++] = entry;
  }
  // The entry owns its list, so one from an earlier device of the same name is freed before being
  // replaced; on the first pass this is null.
  Screen_HeapFree(monitor.Modes);
  monitor.Modes = modes;
  monitor.ModeCount = kept;
  return 0;
}

// ---- Functions ----------------------------------------------------------------------------------

int Graphics_Screen_SetupDisplayInfo(void) {
  GRAPHICS_SCREEN_INFO &screen = g_GraphicsSystem.Screen;
  // An existing list is reused as it is; monitor changes show up only after
  // Graphics_Screen_ReleaseDisplayInfo and a new setup.
  if (screen.Monitors != nullptr) return 0;
  WinAPI_Setup();
  Log_AddUtf16(u"ディスプレイ情報のセットアップ開始");
  Log_IncreaseIndent();
  SCREEN_MONITOR_WALK walk = {};
  if (g_WinAPI.EnumDisplayMonitors != nullptr) {
    g_WinAPI.EnumDisplayMonitors(nullptr, nullptr, Screen_MonitorCallback, reinterpret_cast<LPARAM>(&walk));
  }
  int devices = 0;
  DISPLAY_DEVICEW device = {};
  device.cb = sizeof(device);
  while (WinAPI_EnumDisplayDevicesW(nullptr, DWORD(devices), &device, 0)) ++devices;
  Log_PrintfUtf16(u"モニターの数：%d  ディスプレイデバイスの数：%d", walk.Count, devices);
  if (walk.Count <= 0) {
    Log_DecreaseIndent();
    return -1;
  }
  screen.Monitors = static_cast<DISPLAY_MONITOR_INFO *>(Screen_HeapAlloc(sizeof(DISPLAY_MONITOR_INFO) * size_t(walk.Count)));
  if (screen.Monitors == nullptr) {
    Log_AddUtf16(u"[エラー]ディスプレイ情報保存用のメモリ確保に失敗しました");
    Log_DecreaseIndent();
    return -1;
  }
  // Must be set before the filling walk, since the callback takes it as the array's capacity; left
  // at 0, every monitor would be skipped.
  screen.MonitorCount = walk.Count;
  screen.PrimaryMonitorIndex = 0;
  walk.Count = 0;
  walk.Filling = 1;
  g_WinAPI.EnumDisplayMonitors(nullptr, nullptr, Screen_MonitorCallback, reinterpret_cast<LPARAM>(&walk));
  // Monitors that vanished between the two walks are not kept.
  screen.MonitorCount = walk.Count;

  // Devices are joined to monitors by device name, such as \\.\DISPLAY1. A device that matches no
  // monitor is ignored.
  for (int d = 0; d < devices; ++d) {
    std::memset(&device, 0, sizeof(device));
    device.cb = sizeof(device);
    if (!WinAPI_EnumDisplayDevicesW(nullptr, DWORD(d), &device, 0)) continue;
    for (int m = 0; m < screen.MonitorCount; ++m) {
      DISPLAY_MONITOR_INFO &monitor = screen.Monitors[m];
      if (std::wcsncmp(monitor.DeviceName, device.DeviceName, DISPLAY_DEVICE_NAME_CHARS) != 0) continue;
      if (Screen_CollectModes(monitor, device.DeviceName) < 0) {
        Log_DecreaseIndent();
        // Frees the mode lists gathered so far and nulls Monitors, so a later call starts from the
        // beginning instead of finding half a list.
        Graphics_Screen_ReleaseDisplayInfo();
        return -1;
      }
      break;
    }
  }
  Log_DecreaseIndent();
  Log_AddUtf16(u"ディスプレイ情報のセットアップ完了");
  return 0;
}

int Graphics_Screen_ReleaseDisplayInfo(void) {
  GRAPHICS_SCREEN_INFO &screen = g_GraphicsSystem.Screen;
  if (screen.Monitors == nullptr) return 0;
  WinAPI_Setup();
  // The mode lists go first, because their pointers live inside the monitor block freed next.
  for (int i = 0; i < screen.MonitorCount; ++i) Screen_HeapFree(screen.Monitors[i].Modes);
  Screen_HeapFree(screen.Monitors);
  screen.Monitors = nullptr;
  screen.MonitorCount = 0;
  screen.PrimaryMonitorIndex = 0;
  return 0;
}

// Each output may be null when the caller does not need it. The size is that of the primary
// monitor; depth and refresh rate come from the screen's device context and are 0 when there is
// none.
int Graphics_Screen_PlatformScreenMode(int *width, int *height, int *colorBits, int *refreshRate) {
  WinAPI_Setup();
  if (width != nullptr) *width = g_WinAPI.GetSystemMetrics(SM_CXSCREEN);
  if (height != nullptr) *height = g_WinAPI.GetSystemMetrics(SM_CYSCREEN);
  HDC dc = g_WinAPI.GetDC(nullptr);
  if (colorBits != nullptr) *colorBits = dc != nullptr ? g_WinAPI.GetDeviceCaps(dc, BITSPIXEL) * g_WinAPI.GetDeviceCaps(dc, PLANES) : 0;
  if (refreshRate != nullptr) *refreshRate = dc != nullptr ? g_WinAPI.GetDeviceCaps(dc, VREFRESH) : 0;
  if (dc != nullptr) g_WinAPI.ReleaseDC(nullptr, dc);
  return 0;
}

int Graphics_Screen_PlatformIsWindowMode(void) { return g_WindowState.WindowMode; }

int Graphics_Screen_PlatformApplyWindowStyle(void) {
  // Before the main window exists there is nothing to restyle, and that counts as success.
  return g_WindowState.MainWindow != nullptr ? Window_ApplyModeStyle(0) : 0;
}

int Graphics_Screen_PlatformPumpMessages(void) {
  // Messages are pumped only once the system is initialized and the main window exists; otherwise
  // the result is 0, as for success.
  return g_SystemState.Initialized && g_WindowState.MainWindow != nullptr ? System_PumpMessages() : 0;
}
