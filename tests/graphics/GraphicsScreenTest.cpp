// Screen modes and display information: the monitor list built from fake monitors given through the
// library's function table (two monitors, the second primary, DPI values, modes with a duplicate and
// one of 8 bits), the full-screen rectangle and the display/screen conversions worked out by hand,
// the argument checks of SetMainScreenMode, and mode changes over the recording back end: a size
// larger than the display is refused when resources are kept, a restart that fails falls back to
// the old mode, then to 640 x 480, and the log's indent is put back on every way out of a change.

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "LogFile.h"
#include "QnGraphicsScreen.h"
#include "QnLog.h"
#include "QnSystemWin.h"
#include "QnWinAPI.h"
#include "RecordingBackEnd.h"
#include "Quenra.h"

namespace {

struct FakeMonitor {
  RECT Rect;
  bool Primary;
  const wchar_t *Device;
  int Width, Height, Bits, Rate;
  UINT Dpi;
  std::vector<DISPLAY_MODE_ENTRY> Modes;
};

std::vector<FakeMonitor> Monitors;

HMONITOR MonitorHandle(size_t i) { return reinterpret_cast<HMONITOR>(uintptr_t(0x5000 + i)); }
HDC MonitorDc(size_t i) { return reinterpret_cast<HDC>(uintptr_t(0x7000 + i)); }

BOOL WINAPI FakeEnumDisplayMonitors(HDC, LPCRECT, MONITORENUMPROC callback, LPARAM data) {
  for (size_t i = 0; i < Monitors.size(); ++i) {
    RECT r = Monitors[i].Rect;
    callback(MonitorHandle(i), nullptr, &r, data);
  }
  return TRUE;
}

BOOL WINAPI FakeGetMonitorInfoW(HMONITOR monitor, LPMONITORINFO info) {
  const size_t i = size_t(reinterpret_cast<uintptr_t>(monitor) - 0x5000);
  if (i >= Monitors.size() || info->cbSize != sizeof(MONITORINFOEXW)) return FALSE;
  MONITORINFOEXW *ex = reinterpret_cast<MONITORINFOEXW *>(info);
  ex->rcMonitor = ex->rcWork = Monitors[i].Rect;
  ex->dwFlags = Monitors[i].Primary ? MONITORINFOF_PRIMARY : 0;
  wcscpy(ex->szDevice, Monitors[i].Device);
  return TRUE;
}

HDC WINAPI FakeCreateDCW(LPCWSTR, LPCWSTR device, LPCWSTR, const DEVMODEW *) {
  for (size_t i = 0; i < Monitors.size(); ++i) {
    if (device != nullptr && wcscmp(device, Monitors[i].Device) == 0) return MonitorDc(i);
  }
  return nullptr;
}

int WINAPI FakeGetDeviceCaps(HDC dc, int index) {
  const size_t i = size_t(reinterpret_cast<uintptr_t>(dc) - 0x7000);
  if (i >= Monitors.size()) return 0;
  const FakeMonitor &m = Monitors[i];
  switch (index) {
    case HORZRES: return m.Width;
    case VERTRES: return m.Height;
    case DESKTOPHORZRES: return 0;  // not reported: the entry takes the width
    case DESKTOPVERTRES: return 0;
    case BITSPIXEL: return m.Bits;
    case PLANES: return 1;
    case VREFRESH: return m.Rate;
    default: return 0;
  }
}

BOOL WINAPI FakeDeleteDC(HDC) { return TRUE; }

HRESULT WINAPI FakeGetDpiForMonitor(HMONITOR monitor, MONITOR_DPI_TYPE, UINT *x, UINT *y) {
  const size_t i = size_t(reinterpret_cast<uintptr_t>(monitor) - 0x5000);
  if (i >= Monitors.size()) return E_INVALIDARG;
  *x = *y = Monitors[i].Dpi;
  return S_OK;
}

BOOL WINAPI FakeEnumDisplayDevicesW(LPCWSTR, DWORD index, PDISPLAY_DEVICEW device, DWORD) {
  // One more device than monitors: a device without a monitor is skipped.
  if (index > Monitors.size()) return FALSE;
  wcscpy(device->DeviceName, index < Monitors.size() ? Monitors[index].Device : L"\\\\.\\DISPLAY9");
  return TRUE;
}

BOOL WINAPI FakeEnumDisplaySettingsW(LPCWSTR device, DWORD index, DEVMODEW *mode) {
  for (const FakeMonitor &m : Monitors) {
    if (wcscmp(device, m.Device) != 0) continue;
    if (index >= m.Modes.size()) return FALSE;
    mode->dmPelsWidth = DWORD(m.Modes[index].Width);
    mode->dmPelsHeight = DWORD(m.Modes[index].Height);
    mode->dmBitsPerPel = DWORD(m.Modes[index].ColorBits);
    mode->dmDisplayFrequency = DWORD(m.Modes[index].RefreshRate);
    return TRUE;
  }
  return FALSE;
}

class GraphicsScreenTest : public GraphicsTest {
 protected:
  void SetUp() override {
    GraphicsTest::SetUp();
    WinAPI_Setup();
    saved = g_WinAPI;
    g_WinAPI.EnumDisplayMonitors = FakeEnumDisplayMonitors;
    g_WinAPI.GetMonitorInfoW = FakeGetMonitorInfoW;
    g_WinAPI.CreateDCW = FakeCreateDCW;
    g_WinAPI.GetDeviceCaps = FakeGetDeviceCaps;
    g_WinAPI.DeleteDC = FakeDeleteDC;
    g_WinAPI.GetDpiForMonitor = FakeGetDpiForMonitor;
    g_WinAPI.EnumDisplayDevicesW = FakeEnumDisplayDevicesW;
    g_WinAPI.EnumDisplaySettingsW = FakeEnumDisplaySettingsW;
    wide = WinAPI_SetWideForTest(1);
    Monitors = {
        {{-1280, 0, 0, 1024}, false, L"\\\\.\\DISPLAY1", 1280, 1024, 32, 60, 96,
         {{1280, 1024, 32, 60}, {800, 600, 8, 60}, {1024, 768, 32, 60}}},
        {{0, 0, 1920, 1200}, true, L"\\\\.\\DISPLAY2", 1920, 1200, 32, 60, 144,
         {{1920, 1200, 32, 60}, {1600, 900, 32, 60}, {1600, 900, 32, 60}, {1600, 900, 16, 60}, {640, 480, 32, 75}}},
    };
    Graphics_Screen_ReleaseDisplayInfo();
  }
  void TearDown() override {
    Graphics_Screen_ReleaseDisplayInfo();
    g_WinAPI = saved;
    WinAPI_SetWideForTest(wide);
    g_SystemState.Initialized = 0;
    g_SystemState.Initializing = 0;
    g_GraphicsSystem.KeepResourcesOnModeChange = 0;
    g_GraphicsSystem.Screen.EffectiveFullScreenResolutionMode = 0;
    GraphicsTest::TearDown();
  }
  WINAPI_TABLE saved = {};
  int wide = 1;
};

TEST_F(GraphicsScreenTest, MonitorListTakesEveryMonitorAndItsModes) {
  ASSERT_EQ(0, Graphics_Screen_SetupDisplayInfo());
  EXPECT_EQ(2, g_GraphicsSystem.Screen.MonitorCount);
  EXPECT_EQ(1, Graphics_Screen_GetFullScreenDisplay()) << "the primary monitor";
  DISPLAY_MONITOR_INFO info = {};
  ASSERT_EQ(0, Graphics_Screen_GetDisplayInfo(0, &info));
  EXPECT_EQ(0, info.Primary);
  EXPECT_EQ(-1280, info.Left);
  EXPECT_EQ(1280, info.Width);
  EXPECT_EQ(1280, info.DesktopWidth) << "no desktop size reported: the width";
  EXPECT_EQ(96, info.DpiX);
  ASSERT_EQ(0, Graphics_Screen_GetDisplayInfo(1, &info));
  EXPECT_EQ(1, info.Primary);
  EXPECT_EQ(144, info.DpiY);
  EXPECT_EQ(32, info.ColorBits);
  EXPECT_EQ(-1, Graphics_Screen_GetDisplayInfo(2, &info));

  // Modes above 15 bits, duplicates dropped, in the order given.
  ASSERT_EQ(2, CountDisplayModes(0));
  ASSERT_EQ(4, CountDisplayModes(1));
  const DISPLAY_MODE_ENTRY expected[4] = {{1920, 1200, 32, 60}, {1600, 900, 32, 60}, {1600, 900, 16, 60}, {640, 480, 32, 75}};
  for (int i = 0; i < 4; ++i) {
    const DISPLAY_MODE_ENTRY e = GetDisplayModeEntry(1, i);
    EXPECT_EQ(0, std::memcmp(&e, &expected[i], sizeof(e))) << i;
  }
  const DISPLAY_MODE_ENTRY none = GetDisplayModeEntry(1, 4);
  EXPECT_EQ(0, none.Width | none.Height | none.ColorBits | none.RefreshRate) << "index equal to the count";
  EXPECT_EQ(-1, CountDisplayModes(5));
  // Built once: a later call finds the list.
  Monitors.clear();
  EXPECT_EQ(0, Graphics_Screen_SetupDisplayInfo());
  EXPECT_EQ(2, CountDisplayModes(0));
}

TEST_F(GraphicsScreenTest, NoMonitorsGiveNoList) {
  Monitors.clear();
  EXPECT_EQ(-1, Graphics_Screen_SetupDisplayInfo());
  EXPECT_EQ(-1, Graphics_Screen_GetFullScreenDisplay());
  EXPECT_EQ(-1, CountDisplayModes(0));
}

TEST_F(GraphicsScreenTest, FullScreenRectangleKeepsTheAspect) {
  // 1600 x 900 on the 1920 x 1200 primary: height 1920 x 900 / 1600 = 1080, centred 60 down.
  Graphics_Screen_SetMainScreenSize(1600, 900);
  ASSERT_EQ(0, Graphics_Screen_CalcFullScreenDrawRect());
  const RECT_I32 r = g_GraphicsSystem.Screen.FullScreenDrawRect;
  EXPECT_EQ(0, r.left);
  EXPECT_EQ(60, r.top);
  EXPECT_EQ(1920, r.right);
  EXPECT_EQ(1140, r.bottom);
  // 640 x 480: width 1200 x 640 / 480 = 1600, centred 160 across.
  Graphics_Screen_SetMainScreenSize(640, 480);
  ASSERT_EQ(0, Graphics_Screen_CalcFullScreenDrawRect());
  EXPECT_EQ(160, g_GraphicsSystem.Screen.FullScreenDrawRect.left);
  EXPECT_EQ(1760, g_GraphicsSystem.Screen.FullScreenDrawRect.right);
  int x = 0, y = 0;
  ASSERT_EQ(0, Graphics_Screen_DesktopToScreenPos(160 + 800, 600, &x, &y));
  EXPECT_EQ(320, x) << "(960 - 160) x 640 / 1600";
  EXPECT_EQ(240, y);
  ASSERT_EQ(0, Graphics_Screen_ScreenToDesktopPos(320, 240, &x, &y));
  EXPECT_EQ(960, x);
  EXPECT_EQ(600, y);
  ASSERT_EQ(0, Graphics_Screen_SetupFullScreenModeInfo());
  int w = 0, h = 0;
  ASSERT_EQ(0, Graphics_Screen_GetFullScreenModeSize(&w, &h));
  EXPECT_EQ(1920, w);
  EXPECT_EQ(1200, h);
  EXPECT_EQ(60, g_GraphicsSystem.Screen.FullScreenModeRefreshRate);
}

TEST_F(GraphicsScreenTest, ScreenFormatsAndDescription) {
  EXPECT_EQ(0xF800u, Graphics_Screen_GetFormatColorData(0)->redMask);
  EXPECT_EQ(0x7C0u, Graphics_Screen_GetFormatColorData(1)->greenMask);
  EXPECT_EQ(0x1Fu, Graphics_Screen_GetFormatColorData(2)->blueMask);
  EXPECT_EQ(0xFFu, Graphics_Screen_GetFormatColorData(3)->redMask);
  EXPECT_EQ(0xFF0000u, Graphics_Screen_GetFormatColorData(4)->redMask);
  EXPECT_EQ(nullptr, Graphics_Screen_GetFormatColorData(5));
  EXPECT_EQ(nullptr, Graphics_Screen_GetFormatColorData(-1));

  // Before the library starts the values are only stored.
  EXPECT_EQ(-1, SetMainScreenMode(0, 480, 32, 60));
  EXPECT_EQ(-1, SetMainScreenMode(640, 480, 24, 60));
  ASSERT_EQ(0, SetMainScreenMode(800, 600, 0, 75));
  EXPECT_EQ(16, GetScreenColorBits());
  EXPECT_EQ(75, GetScreenRefreshRate());
  int w = 0, h = 0, bits = 0;
  ASSERT_EQ(0, GetMainScreenInfo(&w, &h, &bits));
  EXPECT_EQ(800, w);
  EXPECT_EQ(600, h);
  EXPECT_EQ(16, bits);
  Graphics_Screen_SetMainScreenSize(0, 0);
  ASSERT_EQ(0, GetEffectiveScreenSize(&w, &h));
  EXPECT_EQ(640, w) << "unset: 640 x 480";
  EXPECT_EQ(480, h);
}

// The process heap as the library reaches it, failing from a given call on.
int HeapCallsBeforeFailure = -1;
decltype(WINAPI_TABLE::HeapAlloc) RealHeapAlloc = nullptr;
LPVOID WINAPI FailingHeapAlloc(HANDLE heap, DWORD flags, SIZE_T bytes) {
  if (HeapCallsBeforeFailure == 0) return nullptr;
  if (HeapCallsBeforeFailure > 0) --HeapCallsBeforeFailure;
  return RealHeapAlloc(heap, flags, bytes);
}

// A size or depth that cannot be set, and a mode list that cannot be allocated, answer -1 without a
// line of their own in the log.
TEST_F(GraphicsScreenTest, RefusalsWriteNoLogLine) {
  const int sizes[][3] = {{0, 480, 32}, {640, 0, 32}, {-1, 480, 16}, {640, 480, 24}, {640, 480, 1}};
  Log_AddUtf16(u"-- screen modes refused --\n");  // the log file exists from here on
  for (const auto &size : sizes) {
    int result = 0;
    EXPECT_EQ("", testlog::Added([&] { result = SetMainScreenMode(size[0], size[1], size[2], 60); }))
        << size[0] << " x " << size[1] << " x " << size[2];
    EXPECT_EQ(-1, result) << size[0] << " x " << size[1] << " x " << size[2];
  }
  int w = 0, h = 0, bits = 0;
  ASSERT_EQ(0, GetMainScreenInfo(&w, &h, &bits));
  EXPECT_EQ(640, w) << "refused modes change nothing";
  EXPECT_EQ(480, h);
  EXPECT_EQ(32, bits);

  // The monitor list is the first block, the first monitor's modes the second.
  RealHeapAlloc = g_WinAPI.HeapAlloc;
  g_WinAPI.HeapAlloc = FailingHeapAlloc;
  HeapCallsBeforeFailure = 1;
  int result = 0;
  const std::string added = testlog::Added([&] { result = Graphics_Screen_SetupDisplayInfo(); });
  g_WinAPI.HeapAlloc = RealHeapAlloc;
  EXPECT_EQ(-1, result);
  EXPECT_EQ(0, HeapCallsBeforeFailure) << "the mode list's allocation was the one that failed";
  EXPECT_EQ(std::string::npos, added.find(testlog::Utf8(u"[エラー]"))) << added;
  EXPECT_EQ(std::string::npos, added.find(testlog::Utf8(u"セットアップ完了"))) << added;
  EXPECT_EQ(nullptr, g_GraphicsSystem.Screen.Monitors) << "no list is kept";
}

TEST_F(GraphicsScreenTest, KeptResourcesRefuseASizeLargerThanTheDisplay) {
  StartUp(true);
  g_SystemState.Initialized = 1;
  g_GraphicsSystem.KeepResourcesOnModeChange = 1;
  ASSERT_EQ(0, Graphics_Screen_ChangeMode(2560, 1440, 32, 0, 0, 0));
  EXPECT_EQ(0, Recorder_Count("RestoreOrChangeMode")) << "larger than the 1920 x 1200 primary";
  EXPECT_EQ(640, g_GraphicsSystem.Screen.MainScreenWidth);
  ASSERT_EQ(0, Graphics_Screen_ChangeMode(1600, 900, 32, 0, 60, 0));
  const RECORDED_CALL *call = Recorder_Last("RestoreOrChangeMode");
  ASSERT_NE(nullptr, call);
  EXPECT_EQ((std::vector<int64_t>{1, 1600, 900, 32, 60}), call->Args);
  // The same mode again without a force flag does nothing.
  Recorder.Calls.clear();
  Graphics_Screen_SetMainScreenSize(1600, 900);
  g_GraphicsSystem.Screen.RefreshRate = 60;
  ASSERT_EQ(0, Graphics_Screen_ChangeMode(-1, -1, -1, 0, -1, 0));
  EXPECT_EQ(0, Recorder_Count("RestoreOrChangeMode"));
  EXPECT_EQ(0, g_GraphicsSystem.Screen.ModeChanging);
}

// A back end whose start-up fails at the sizes a test names (its device comes up, its second stage
// fails, so the graphics start-up fails rather than falling back to software drawing).
std::vector<std::pair<int, int>> RefusedSizes;
int RefusingInitializeLate() {
  for (const auto &size : RefusedSizes) {
    if (g_GraphicsSystem.Screen.MainScreenWidth == size.first && g_GraphicsSystem.Screen.MainScreenHeight == size.second) {
      return -1;
    }
  }
  return 0;
}

TEST_F(GraphicsScreenTest, ARestartThatFailsFallsBack) {
  StartUp(true);
  RecorderTables[2].InitializeLate = RefusingInitializeLate;
  g_SystemState.Initialized = 1;
  g_GraphicsSystem.KeepResourcesOnModeChange = 0;
  g_GraphicsSystem.Screen.RefreshRate = 0;
  RefusedSizes = {{1024, 768}};
  // The old mode comes back: the call reports that the asked one was not reached.
  EXPECT_EQ(-1, SetMainScreenMode(1024, 768, 32, 0));
  EXPECT_EQ(640, g_GraphicsSystem.Screen.MainScreenWidth);
  EXPECT_EQ(480, g_GraphicsSystem.Screen.MainScreenHeight);
  EXPECT_EQ(32, g_GraphicsSystem.Screen.ColorBits);
  EXPECT_EQ(1, g_GraphicsSystem.Initialized);
  // Neither the asked mode nor the old one starts: 640 x 480 at 16 bits.
  ASSERT_EQ(0, SetMainScreenMode(800, 600, 32, 0));
  RefusedSizes = {{1280, 720}, {800, 600}};
  EXPECT_EQ(-2, SetMainScreenMode(1280, 720, 32, 0));
  EXPECT_EQ(640, g_GraphicsSystem.Screen.MainScreenWidth);
  EXPECT_EQ(16, g_GraphicsSystem.Screen.ColorBits);
  // Nothing starts at all: the module stays down and the change fails.
  RefusedSizes = {{1280, 720}, {640, 480}};
  EXPECT_EQ(-1, Graphics_Screen_ChangeMode(1280, 720, 32, 0, 0, 0));
  EXPECT_EQ(0, g_GraphicsSystem.Initialized);
}

// The log is indented while a mode change runs and back at its own level on every way out: with the
// library not started, a kept-resources change refused or made, a restart that succeeds, and one where
// nothing starts. A line written after each begins right after its time stamp.
TEST_F(GraphicsScreenTest, TheModeChangeLogIsUnindentedOnEveryWayOut) {
  StartUp(true);
  RecorderTables[2].InitializeLate = RefusingInitializeLate;
  RefusedSizes.clear();
  g_GraphicsSystem.Screen.RefreshRate = 0;
  const struct {
    const char *what;
    int started, keep, width, height, result;
    std::vector<std::pair<int, int>> refused;
  } cases[] = {
      {"not started", 0, 0, 800, 600, 0, {}},
      {"kept, larger than the display", 1, 1, 2560, 1440, 0, {}},
      {"kept, changed", 1, 1, 1600, 900, 0, {}},
      {"restarted", 1, 0, 800, 600, 0, {}},
      {"nothing starts", 1, 0, 1280, 720, -1, {{1280, 720}, {800, 600}, {640, 480}}},
  };
  const std::string started = testlog::Utf8(u"画面モード変更処理を開始します");
  for (const auto &c : cases) {
    g_SystemState.Initialized = c.started;
    g_GraphicsSystem.KeepResourcesOnModeChange = c.keep;
    RefusedSizes = c.refused;
    const size_t from = testlog::ReadLog().size();
    EXPECT_EQ(c.result, Graphics_Screen_ChangeMode(c.width, c.height, 32, 0, 0, 0)) << c.what;
    const std::u16string mark = u"-- after the change: " + std::u16string(c.what, c.what + std::strlen(c.what)) + u" --";
    Log_AddUtf16(u"\n");  // ends a line the change left open (the display list's last one is)
    Log_AddUtf16((mark + u"\n").c_str());
    const std::string log = testlog::ReadLog().substr(from);
    EXPECT_NE(std::string::npos, log.find(started)) << c.what << ": the change did not begin\n" << log;
    EXPECT_NE(std::string::npos, log.find(":" + testlog::Utf8(mark))) << c.what << ": still indented\n" << log;
  }
  RefusedSizes.clear();
}

}  // namespace
