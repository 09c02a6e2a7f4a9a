// The library's start-up, window, message pump and shut-down. Each case runs in a child process of
// its own (the whole library starts and ends there, and a second instance needs a second process);
// the parent checks the child's result and its Log.txt.

#include <windows.h>

#include <atomic>
#include <cwchar>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ChildProcess.h"
#include "FileTestSupport.h"
#include "JobTestSupport.h"
#include "LogFile.h"
#include "QnASyncLoad.h"
#include "QnArchive_.h"
#include "QnChar.h"
#include "QnFile.h"
#include "QnGraphics.h"
#include "QnGraphicsWin.h"
#include "QnHandle.h"
#include "QnInput.h"
#include "QnInputString.h"
#include "QnLog.h"
#include "QnMask.h"
#include "QnMemory.h"
#include "QnSound.h"
#include "QnSystemWin.h"
#include "QnWindow.h"
#include "WaitFor.h"

namespace {

// ---- Helpers -------------------------------------------------------------------------------------

std::vector<std::string> Lines(const std::string &text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find("\r\n", start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

// The text after a line's millisecond stamp, tabs included.
std::string Body(const std::string &line) {
  size_t colon = line.find(':');
  return colon == std::string::npos ? line : line.substr(colon + 1);
}

std::wstring WindowText(HWND window) {
  wchar_t text[512] = {};
  GetWindowTextW(window, text, 512);
  return text;
}

SIZE ClientSize(HWND window) {
  RECT rect = {};
  GetClientRect(window, &rect);
  return {rect.right - rect.left, rect.bottom - rect.top};
}

// The window rectangle of a client area of this size with the library's window-mode styles.
SIZE WindowSizeFor(int clientWidth, int clientHeight) {
  RECT rect = {0, 0, clientWidth, clientHeight};
  AdjustWindowRectEx(&rect, WINDOW_STYLE_WINDOWED, FALSE, WINDOW_EXSTYLE_WINDOWED);
  return {rect.right - rect.left, rect.bottom - rect.top};
}

void PrepareWindowedLibrary(const char *title, int width, int height) {
  SetLogOutputEnabled(1);
  SetMainWindowTitle(title);
  ChangeWindowMode(1);
  SetMainScreenMode(width, height, 32, 60);
  SetRunInBackground(1);
}

// ---- Parent: the cases ---------------------------------------------------------------------------

TEST(Window, StartUpOpensTheWindowAndShutDownLeavesNothing) {
  childprocess::Result result = childprocess::Run("DISABLED_WindowChild.StartUpAndShutDown", "startup");
  EXPECT_TRUE(childprocess::Passed(result));

  std::string log = testlog::ReadLog(childprocess::Root() / "child_startup");
  ASSERT_GE(log.size(), 3u) << result.Output;
  EXPECT_EQ("\xEF\xBB\xBF", log.substr(0, 3));
  std::vector<std::string> lines = Lines(log.substr(3));
  const std::string start = "Quenra\xE3\x81\xAE\xE5\x88\x9D\xE6\x9C\x9F\xE5\x8C\x96\xE5\x87\xA6\xE7\x90\x86\xE9\x96\x8B\xE5\xA7\x8B";  // Quenraの初期化処理開始
  const std::string end = "Quenra\xE3\x81\xAE\xE5\x88\x9D\xE6\x9C\x9F\xE5\x8C\x96\xE5\x87\xA6\xE7\x90\x86\xE7\xB5\x82\xE4\xBA\x86";    // Quenraの初期化処理終了
  size_t first = lines.size(), last = lines.size();
  for (size_t i = 0; i < lines.size(); ++i) {
    if (Body(lines[i]) == start && first == lines.size()) first = i;
    if (Body(lines[i]) == end) last = i;
  }
  ASSERT_LT(first, lines.size()) << log;
  ASSERT_LT(last, lines.size()) << log;
  ASSERT_LT(first + 3, last);
  // Everything between the two lines is at least one tab deeper.
  for (size_t i = first + 1; i < last; ++i) {
    EXPECT_EQ('\t', Body(lines[i])[0]) << "line " << i << ": " << lines[i];
  }
  EXPECT_TRUE(std::regex_search(log, std::regex("\n\\d+:\t\xE3\x82\xB7\xE3\x82\xB9\xE3\x83\x86\xE3\x83\xA0")))  // \tシステム...
      << log;
  // The leak report after shut-down: no live block.
  size_t dump = log.find("Alloc memory dump", log.find(end));
  ASSERT_NE(std::string::npos, dump) << log;
  std::string report = log.substr(dump);
  EXPECT_EQ(std::string::npos, report.find("user size:")) << report;
  EXPECT_TRUE(std::regex_search(report, std::regex("Total size:0\\(0\\.000kb\\)  Alloc num:0\r\n"))) << report;
}

TEST(Window, ASecondProcessIsRefused) {
  std::wstring ready = L"UqWindowReady" + std::to_wstring(GetCurrentProcessId());
  std::wstring release = L"UqWindowRelease" + std::to_wstring(GetCurrentProcessId());
  HANDLE readyEvent = CreateEventW(nullptr, TRUE, FALSE, ready.c_str());
  HANDLE releaseEvent = CreateEventW(nullptr, TRUE, FALSE, release.c_str());
  std::vector<std::pair<std::wstring, std::wstring>> environment = {{L"UQ_READY_EVENT", ready}, {L"UQ_RELEASE_EVENT", release}};
  childprocess::Child holder("DISABLED_WindowChild.HoldWindow", childprocess::Folder("holder"), environment);
  ASSERT_TRUE(holder.Started());
  HANDLE waits[2] = {readyEvent, holder.Process()};
  DWORD woke = WaitForMultipleObjects(2, waits, FALSE, 60000);
  if (woke == WAIT_OBJECT_0) {
    EXPECT_TRUE(childprocess::Passed(childprocess::Run("DISABLED_WindowChild.SecondInstanceIsRefused", "second")));
  } else {
    ADD_FAILURE() << "the first instance did not start";
  }
  SetEvent(releaseEvent);
  EXPECT_TRUE(childprocess::Passed(holder.Wait()));
  CloseHandle(readyEvent);
  CloseHandle(releaseEvent);
}

TEST(Window, LiveWindowHandlesItsMessages) {
  childprocess::Result result = childprocess::Run("DISABLED_LiveWindow.*", "live");
  EXPECT_TRUE(childprocess::Passed(result));
  std::string log = testlog::ReadLog(childprocess::Root() / "child_live");
  EXPECT_NE(std::string::npos, log.find("ChangeWindowMode\xE5\xAE\x9F\xE8\xA1\x8C \r\n")) << log;  // ChangeWindowMode実行
}

TEST(Window, ATaskBarAlongTheBottomIsLeftOutOfTheCentring) {
  EXPECT_TRUE(childprocess::Passed(childprocess::Run("DISABLED_WindowChild.TaskBarCentring", "taskbar")));
}

TEST(Window, HeadlessMessageBoxesGoToStderrAndTheLog) {
  childprocess::Result result =
      childprocess::Run("DISABLED_WindowChild.HeadlessMessageBox", "headless", {{L"UMBRAQUILL_HEADLESS", L"1"}});
  EXPECT_TRUE(childprocess::Passed(result));
  const std::string text = "[Caption] \xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88";  // テスト, from code page 932
  EXPECT_NE(std::string::npos, result.Output.find(text)) << result.Output;
  EXPECT_NE(std::string::npos, testlog::ReadLog(childprocess::Root() / "child_headless").find(text + "\r\n"));
}

// A child that says "started", then meets a fatal error: it must end there, with exit code -1.
void ExpectFatalExit(const char *child, const char *name) {
  childprocess::Result result = childprocess::Run(child, name);
  EXPECT_FALSE(result.TimedOut);
  EXPECT_EQ(0xFFFFFFFFu, result.ExitCode) << result.Output;
  EXPECT_NE(std::string::npos, result.Output.find("started")) << result.Output;
  EXPECT_EQ(std::string::npos, result.Output.find("went on")) << result.Output;
}

// A fatal error: its text on a line of the log, then the library's shut-down (its leak report), and the
// process ends there with exit code -1.
TEST(Window, AFatalErrorLogsItsTextShutsDownAndExitsWithMinusOne) {
  ExpectFatalExit("DISABLED_WindowChild.FatalError", "fatal");
  const std::string log = testlog::ReadLog(childprocess::Root() / "child_fatal");
  const size_t text = log.find(":fatal: \xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88\r\n");  // テスト
  ASSERT_NE(std::string::npos, text) << log;
  EXPECT_NE(std::string::npos, log.find("Alloc memory dump", text)) << log;
}

// A fatal error whose text needs a conversion block it cannot have still ends the process.
TEST(Window, AFatalErrorExitsEvenWithoutMemoryForItsText) {
  ExpectFatalExit("DISABLED_WindowChild.FatalErrorWithoutMemory", "fatal_nomemory");
}

// The window-mode and background flags are stored as given: a mode flag that differs from the stored
// one is taken, whatever non-zero value it is.
TEST(Window, ModeAndBackgroundFlagsAreStoredAsGiven) {
  ASSERT_EQ(nullptr, GetMainWindowHwnd());
  const int mode = IsWindowedMode(), background = GetRunInBackground();
  EXPECT_EQ(0, ChangeWindowMode(1));
  EXPECT_EQ(1, IsWindowedMode());
  EXPECT_EQ(0, ChangeWindowMode(2));
  EXPECT_EQ(2, IsWindowedMode());
  EXPECT_EQ(0, SetRunInBackground(2));
  EXPECT_EQ(2, GetRunInBackground());
  ChangeWindowMode(mode);
  SetRunInBackground(background);
}

TEST(Window, TitlesAreCutWithoutSplittingACharacter) {
  SetMainWindowTitleWide(std::wstring(300, L'x').c_str());
  EXPECT_EQ(255u, std::wcslen(g_WindowState.Title));
  std::wstring pair = std::wstring(254, L'y') + L"\xD83D\xDE00";  // the pair would straddle the cut
  SetMainWindowTitleWide(pair.c_str());
  EXPECT_EQ(std::wstring(254, L'y'), std::wstring(g_WindowState.Title));
  EXPECT_EQ(-1, SetMainWindowTitleWide(nullptr));
  EXPECT_EQ(-1, SetMainWindowTitle(nullptr));
  SetMainWindowTitle("UqNarrow");
  EXPECT_EQ(std::wstring(L"UqNarrow"), std::wstring(g_WindowState.Title));
}

// ---- Children ------------------------------------------------------------------------------------

TEST(DISABLED_WindowChild, StartUpAndShutDown) {
  PrepareWindowedLibrary("UqStartupTest", 640, 360);
  BOOL userScreenSaver = FALSE;
  ASSERT_TRUE(SystemParametersInfoW(SPI_GETSCREENSAVEACTIVE, 0, &userScreenSaver, 0));
  ASSERT_TRUE(SystemParametersInfoW(SPI_SETSCREENSAVEACTIVE, TRUE, nullptr, 0));
  ASSERT_EQ(0, Quenra_Initialize());
  HWND window = static_cast<HWND>(GetMainWindowHwnd());
  ASSERT_NE(nullptr, window);
  // The session's screen saver setting is left alone (a crash would leave it switched off); the window
  // itself refuses to start the saver and the monitor's power-down while it runs.
  BOOL screenSaver = FALSE;
  EXPECT_TRUE(SystemParametersInfoW(SPI_GETSCREENSAVEACTIVE, 0, &screenSaver, 0));
  EXPECT_TRUE(screenSaver);
  EXPECT_EQ(1, SendMessageW(window, WM_SYSCOMMAND, SC_SCREENSAVE, 0));
  EXPECT_EQ(1, SendMessageW(window, WM_SYSCOMMAND, SC_MONITORPOWER, 2));
  SystemParametersInfoW(SPI_SETSCREENSAVEACTIVE, userScreenSaver, nullptr, 0);
  EXPECT_EQ(L"UqStartupTest", WindowText(window));
  SIZE client = ClientSize(window);
  EXPECT_EQ(640, client.cx);
  EXPECT_EQ(360, client.cy);
  EXPECT_EQ(window, FindWindowW(L"UqStartupTest", nullptr));  // the class is named after the title
  EXPECT_EQ(1, g_SystemState.Initialized);
  EXPECT_EQ(0, g_SystemState.Initializing);

  // A second start changes nothing.
  EXPECT_EQ(0, Quenra_Initialize());
  EXPECT_EQ(window, static_cast<HWND>(GetMainWindowHwnd()));
  EXPECT_EQ(0, Quenra_PumpMessages());

  // A file handle left open is released by the shut-down.
  filebytes::WriteBytes("left_open.txt", "left open");
  int handle = OpenFileForRead("left_open.txt", 0);
  EXPECT_GT(handle, 0);
  EXPECT_EQ(0, IsWindowClosing());
  EXPECT_EQ(0, Quenra_Terminate());
  EXPECT_EQ(1, IsWindowClosing());  // the shut-down closed its own window
  EXPECT_FALSE(IsWindow(window));
  EXPECT_EQ(nullptr, FindWindowW(L"UqStartupTest", nullptr));
  EXPECT_EQ(0, g_SystemState.Initialized);
  EXPECT_EQ(0, g_ASyncLoad.Initialized);
  for (int type = 1; type < HANDLE_TYPE_COUNT; ++type) EXPECT_EQ(0, HandleManagerTable[type].Initialized) << type;
  EXPECT_EQ(0, Quenra_Terminate());  // not initialised: nothing happens
}

TEST(DISABLED_WindowChild, HoldWindow) {
  PrepareWindowedLibrary("UqSecondInstance", 320, 240);
  ASSERT_EQ(0, Quenra_Initialize());
  HANDLE ready = OpenEventW(EVENT_MODIFY_STATE, FALSE, childprocess::Variable(L"UQ_READY_EVENT").c_str());
  HANDLE release = OpenEventW(SYNCHRONIZE, FALSE, childprocess::Variable(L"UQ_RELEASE_EVENT").c_str());
  ASSERT_NE(nullptr, ready);
  ASSERT_NE(nullptr, release);
  SetEvent(ready);
  DWORD start = GetTickCount();
  while (WaitForSingleObject(release, 0) == WAIT_TIMEOUT && GetTickCount() - start < 60000) {
    EXPECT_EQ(0, Quenra_PumpMessages());
    Sleep(5);
  }
  CloseHandle(ready);
  CloseHandle(release);
  EXPECT_EQ(0, Quenra_Terminate());
}

TEST(DISABLED_WindowChild, SecondInstanceIsRefused) {
  // A 24-bit request is refused before any window exists: by the screen-mode call itself, and by the
  // start-up when the screen record holds it anyway.
  PrepareWindowedLibrary("UqSecondInstance", 320, 240);
  EXPECT_EQ(-1, SetMainScreenMode(320, 240, 24, 60));
  g_GraphicsSystem.Screen.ColorBits = 24;
  EXPECT_EQ(-1, Quenra_Initialize());
  EXPECT_EQ(0x01010001, GetLastErrorCode());
  EXPECT_EQ(nullptr, GetMainWindowHwnd());
  EXPECT_EQ(0, g_SystemState.Initialized);
  // The refusal stopped what the start-up had begun: archive support starts afresh.
  EXPECT_EQ(0, ArchiveList_Initialize());
  EXPECT_EQ(0, ArchiveList_Terminate());

  SetMainScreenMode(320, 240, 32, 60);
  HWND first = FindWindowW(L"UqSecondInstance", nullptr);
  ASSERT_NE(nullptr, first);
  EXPECT_EQ(-1, Quenra_Initialize());
  EXPECT_EQ(0x01010002, GetLastErrorCode());
  EXPECT_EQ(1, IsEndRequested());
  EXPECT_EQ(nullptr, GetMainWindowHwnd());
  EXPECT_EQ(first, FindWindowW(L"UqSecondInstance", nullptr));
  // The refused start-up left nothing running.
  EXPECT_EQ(0, g_SystemState.Initialized);
  EXPECT_EQ(0, g_ASyncLoad.Initialized);
  EXPECT_EQ(0, g_WindowState.ComStarted);
  EXPECT_EQ(0, Quenra_Terminate());

  // A window class of the library's name that the program registered itself: the library cannot
  // register its own, and makes no window of the program's class.
  WNDCLASSW taken = {};
  taken.lpfnWndProc = DefWindowProcW;
  taken.hInstance = GetModuleHandleW(nullptr);
  taken.lpszClassName = L"UqClassTaken";
  ASSERT_NE(0, RegisterClassW(&taken));
  g_WindowState.ClassName[0] = 0;
  SetMainWindowTitle("UqClassTaken");
  EXPECT_EQ(-1, Quenra_Initialize());
  EXPECT_EQ(0x01010003, GetLastErrorCode());
  EXPECT_EQ(nullptr, GetMainWindowHwnd());
  EXPECT_EQ(nullptr, FindWindowW(L"UqClassTaken", nullptr));
  EXPECT_EQ(0, g_SystemState.Initialized);
  UnregisterClassW(L"UqClassTaken", taken.hInstance);
}

TEST(DISABLED_WindowChild, TaskBarCentring) {
  int screenWidth = GetSystemMetrics(SM_CXSCREEN), screenHeight = GetSystemMetrics(SM_CYSCREEN);
  WNDCLASSW barClass = {};
  barClass.lpfnWndProc = DefWindowProcW;
  barClass.hInstance = GetModuleHandleW(nullptr);
  barClass.lpszClassName = L"Shell_TrayWnd";
  RegisterClassW(&barClass);
  HWND bar = CreateWindowExW(WS_EX_TOOLWINDOW, L"Shell_TrayWnd", L"", WS_POPUP, 0, screenHeight - 40, screenWidth, 40, nullptr,
                             nullptr, barClass.hInstance, nullptr);
  ASSERT_NE(nullptr, bar);
  ASSERT_EQ(bar, FindWindowW(L"Shell_TrayWnd", nullptr));

  // Without a title: the default caption and class name.
  int clientWidth = screenWidth * 5 / 6, clientHeight = screenHeight * 5 / 6;
  SetLogOutputEnabled(1);
  ChangeWindowMode(1);
  SetMainScreenMode(clientWidth, clientHeight, 32, 60);
  SetRunInBackground(1);
  ASSERT_EQ(0, Quenra_Initialize());
  HWND window = static_cast<HWND>(GetMainWindowHwnd());
  EXPECT_EQ(window, FindWindowW(L"Q123987N", L"Quenra"));
  SIZE size = WindowSizeFor(clientWidth, clientHeight);
  RECT rect = {};
  GetWindowRect(window, &rect);
  EXPECT_EQ(size.cx, rect.right - rect.left);
  EXPECT_EQ(size.cy, rect.bottom - rect.top);
  EXPECT_EQ((screenWidth - size.cx) / 2, rect.left);
  EXPECT_EQ((screenHeight - 40 - size.cy) / 2, rect.top);
  SIZE client = ClientSize(window);
  EXPECT_EQ(clientWidth, client.cx);
  EXPECT_EQ(clientHeight, client.cy);
  EXPECT_EQ(0, Quenra_Terminate());
  DestroyWindow(bar);
}

TEST(DISABLED_WindowChild, HeadlessMessageBox) {
  SetLogOutputEnabled(1);
  // Would wait for a click if it were shown.
  EXPECT_EQ(0, ShowMessageBoxSjis(nullptr, "\x83\x65\x83\x58\x83\x67", "Caption", MB_OKCANCEL | MB_ICONQUESTION));
  EXPECT_EQ(0, ShowMessageBox(nullptr, L"wide", nullptr, MB_OK));
}

TEST(DISABLED_WindowChild, FatalError) {
  PrepareWindowedLibrary("UqFatalTest", 320, 200);
  ASSERT_EQ(0, Quenra_Initialize());
  std::printf("started\n");
  std::fflush(stdout);
  ExitWithError(L"fatal: \x30C6\x30B9\x30C8");
  std::printf("went on\n");
}

TEST(DISABLED_WindowChild, FatalErrorWithoutMemory) {
  // A wide format other than UTF-16 makes the text go through a conversion block, longer than the
  // stack's, and that block's allocation fails.
  Char_SetWideFormat(TEXT_ENCODING_UTF32LE);
  const std::u16string text(2000, u'x');
  std::printf("started\n");
  std::fflush(stdout);
  Memory_FailAllocation(0);
  ExitWithErrorUtf16(text.c_str());
  std::printf("went on\n");
}

// ---- Child: a live window ------------------------------------------------------------------------

std::atomic<int> g_HookCalls{0};
UINT g_HookSwallow = 0;

intptr_t CountingHook(void *, unsigned message, uintptr_t, intptr_t) {
  g_HookCalls += 1;
  SetHookMessageHandled(message == g_HookSwallow ? 1 : 0);
  return 77;
}

// Waits until the repeat time has passed since the last character the window took, by the library's
// own clock, so that the next character is never taken for a repeat of it.
bool WaitPastRepeatTime() {
  return testwait::WaitFor(
      [] { return GetMillisecondCounter(0) - g_WindowState.LastCharTime > WINDOW_CHAR_REPEAT_MILLISECONDS; });
}

std::vector<uint16_t> TakeChars() {
  std::vector<uint16_t> units;
  uint16_t pair[2];
  while (int n = InputChar_GetOne(pair, 1)) units.insert(units.end(), pair, pair + n);
  return units;
}

class DISABLED_LiveWindow : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    PrepareWindowedLibrary("UqLiveWindow", 320, 200);
    ASSERT_EQ(0, Quenra_Initialize());
  }
  static void TearDownTestSuite() {
    SetWindowMessageHook(nullptr);
    EXPECT_EQ(0, Quenra_Terminate());
  }
  void SetUp() override {
    window_ = static_cast<HWND>(GetMainWindowHwnd());
    ASSERT_NE(nullptr, window_);
    while (Quenra_PumpMessages() == 0 && g_WindowState.ActivateCount > 0) {}
    TakeChars();
  }
  HWND window_ = nullptr;
};

TEST_F(DISABLED_LiveWindow, HookSeesMessagesFirstAndMayHideThem) {
  SetWindowMessageHook(CountingHook);
  g_HookSwallow = WM_CHAR;
  g_HookCalls = 0;
  EXPECT_EQ(77, SendMessageW(window_, WM_CHAR, 'q', 0));
  EXPECT_GE(g_HookCalls.load(), 1);
  EXPECT_TRUE(TakeChars().empty());  // hidden from the library
  g_HookSwallow = 0;
  ASSERT_TRUE(WaitPastRepeatTime());
  SendMessageW(window_, WM_CHAR, 'r', 0);
  EXPECT_EQ(std::vector<uint16_t>{'r'}, TakeChars());
  SetWindowMessageHook(nullptr);
}

TEST_F(DISABLED_LiveWindow, TypedCharactersReachTheTextInput) {
  const uint16_t sent[] = {'a', 10, 27, 8, 2, 9, 0x3042};
  for (uint16_t unit : sent) {
    ASSERT_TRUE(WaitPastRepeatTime());
    SendMessageW(window_, WM_CHAR, unit, 0);
  }
  // Line feed arrives as carriage return; Ctrl+B (2) is not passed on.
  EXPECT_EQ((std::vector<uint16_t>{'a', 13, 27, 8, 9, 0x3042}), TakeChars());

  ASSERT_TRUE(WaitPastRepeatTime());
  SendMessageW(window_, WM_KEYDOWN, VK_LEFT, 0);
  ASSERT_TRUE(WaitPastRepeatTime());
  SendMessageW(window_, WM_KEYDOWN, VK_DELETE, 0);
  ASSERT_TRUE(WaitPastRepeatTime());
  SendMessageW(window_, WM_KEYDOWN, 'A', 0);  // not a text key
  EXPECT_EQ((std::vector<uint16_t>{0x1D, 0x10}), TakeChars());

  // The same character twice within the repeat time is one key press from Windows 10 on (a loaded
  // machine may send the second one later, when either answer is right).
  ASSERT_TRUE(WaitPastRepeatTime());
  SendMessageW(window_, WM_CHAR, 'z', 0);
  const int first = g_WindowState.LastCharTime;
  SendMessageW(window_, WM_CHAR, 'z', 0);
  const bool within = GetMillisecondCounter(0) - first < WINDOW_CHAR_REPEAT_MILLISECONDS;
  std::vector<uint16_t> twice = TakeChars();
  if (g_WindowState.OSVersion < OS_VERSION_10) {
    EXPECT_EQ((std::vector<uint16_t>{'z', 'z'}), twice);
  } else if (within) {
    EXPECT_EQ(std::vector<uint16_t>{'z'}, twice);
  }
}

TEST_F(DISABLED_LiveWindow, WheelSumsRestartWhenTheDirectionTurns) {
  g_WindowState.WheelSum[0] = g_WindowState.WheelSum[1] = 0;
  SendMessageW(window_, WM_MOUSEWHEEL, MAKEWPARAM(0, 120), 0);
  SendMessageW(window_, WM_MOUSEWHEEL, MAKEWPARAM(0, 120), 0);
  EXPECT_EQ(240, g_WindowState.WheelSum[0]);
  SendMessageW(window_, WM_MOUSEWHEEL, MAKEWPARAM(0, uint16_t(-120)), 0);
  EXPECT_EQ(-120, g_WindowState.WheelSum[0]);
  SendMessageW(window_, WM_MOUSEHWHEEL, MAKEWPARAM(0, uint16_t(-30)), 0);
  SendMessageW(window_, WM_MOUSEHWHEEL, MAKEWPARAM(0, 90), 0);
  EXPECT_EQ(90, g_WindowState.WheelSum[1]);
  EXPECT_EQ(-120, g_WindowState.WheelSum[0]);
}

TEST_F(DISABLED_LiveWindow, MouseButtonsAreLoggedInLibraryCoordinates) {
  g_InputState.ClickLogCount = g_InputState.ButtonLogCount = 0;
  SendMessageW(window_, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(10, 20));
  SendMessageW(window_, WM_LBUTTONUP, 0, MAKELPARAM(11, 21));
  SendMessageW(window_, WM_RBUTTONDOWN, MK_RBUTTON, MAKELPARAM(30, 40));
  ASSERT_EQ(2, g_InputState.ClickLogCount);
  EXPECT_EQ(1, g_InputState.ClickLog[0].Button);
  EXPECT_EQ(10, g_InputState.ClickLog[0].X);
  EXPECT_EQ(20, g_InputState.ClickLog[0].Y);
  EXPECT_EQ(2, g_InputState.ClickLog[1].Button);
  ASSERT_EQ(3, g_InputState.ButtonLogCount);
  EXPECT_EQ(1, g_InputState.ButtonLog[1].State);
  EXPECT_EQ(11, g_InputState.ButtonLog[1].X);
  EXPECT_EQ(21, g_InputState.ButtonLog[1].Y);
}

TEST_F(DISABLED_LiveWindow, TouchFramesHoldAtMostSixteenPoints) {
  TOUCHINPUT inputs[20] = {};
  RECT &client = g_WindowState.ClientRect;
  for (int i = 0; i < 20; ++i) {
    inputs[i].dwID = DWORD(100 + i);
    inputs[i].x = (client.left + i) * 100 + 99;  // hundredths of a pixel
    inputs[i].y = (client.top + 2 * i) * 100;
    inputs[i].dwTime = 5000;
    inputs[i].dwFlags = (i == 1 || i == 4) ? TOUCHEVENTF_UP : TOUCHEVENTF_MOVE;
  }
  EXPECT_EQ(0, Window_StockTouchInputs(inputs, 20));
  const TOUCH_FRAME &frame = g_InputState.CurrentTouchFrame;
  ASSERT_EQ(16, frame.PointCount);
  EXPECT_EQ(5000000, frame.Time);
  std::vector<int> ids;
  for (int i = 0; i < 20 && int(ids.size()) < 16; ++i) {
    if (i != 1 && i != 4) ids.push_back(100 + i);
  }
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(ids[i], frame.Points[i].Id);
    EXPECT_EQ(ids[i] - 100, frame.Points[i].X);
    EXPECT_EQ(2 * (ids[i] - 100), frame.Points[i].Y);
  }
}

// A move remakes the mask screen while the front screen is the draw target (so that it follows the
// client area), and leaves a mask screen that the program switched off switched off.
TEST_F(DISABLED_LiveWindow, AMoveRemakesTheMaskScreenAndKeepsItsSwitch) {
  ASSERT_EQ(GRAPHICS_SCREEN_FRONT, GetDrawTargetGraph());
  ASSERT_EQ(0, CreateMaskScreen());
  const RECT client = g_WindowState.ClientRect;
  ASSERT_EQ(1, MaskScreen_IsEnabled());
  SendMessageW(window_, WM_MOVE, 0, MAKELPARAM(client.left, client.top));
  EXPECT_EQ(1, MaskScreen_IsEnabled());
  ASSERT_EQ(0, SetUseMaskScreenFlag(0));
  SendMessageW(window_, WM_MOVE, 0, MAKELPARAM(client.left, client.top));
  EXPECT_EQ(0, MaskScreen_IsEnabled());
  EXPECT_EQ(client.left, g_WindowState.ClientRect.left);
  EXPECT_EQ(client.bottom, g_WindowState.ClientRect.bottom);
  EXPECT_EQ(0, DeleteMaskScreen());
}

TEST_F(DISABLED_LiveWindow, SettingsActOnTheLiveWindow) {
  auto corner = [&] {
    RECT rect = {};
    GetWindowRect(window_, &rect);
    return std::vector<long>{rect.left, rect.top};
  };
  const std::vector<long> moved = {200, 150};
  SetWindowPos(window_, nullptr, 200, 150, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  EXPECT_EQ(0, ChangeWindowMode(1));  // the current mode: only logged, the window stays
  EXPECT_EQ(moved, corner());
  SetMainWindowTitle("UqRenamed");
  EXPECT_EQ(L"UqRenamed", WindowText(window_));
  SetWindowScaleFactor(2.0, -1.0);
  double x = 0, y = 0;
  GetWindowScaleFactor(&x, &y);
  EXPECT_EQ(2.0, x);
  EXPECT_EQ(2.0, y);
  SIZE client = ClientSize(window_);
  EXPECT_EQ(640, client.cx);
  EXPECT_EQ(400, client.cy);
  // Positions are in screen pixels divided by the factors.
  int libraryX = 0, libraryY = 0;
  Window_ScreenToLibraryPos(g_WindowState.ClientRect.left + 101, g_WindowState.ClientRect.top + 51, &libraryX, &libraryY);
  EXPECT_EQ(50, libraryX);
  EXPECT_EQ(25, libraryY);
  SetWindowScaleFactor(1.0, 1.0);
  client = ClientSize(window_);
  EXPECT_EQ(320, client.cx);
  EXPECT_EQ(200, client.cy);
  // The class icon: a resource this program does not hold loads none; 0 is the system's application icon.
  const HICON application = LoadIconW(nullptr, MAKEINTRESOURCEW(32512));
  ASSERT_NE(nullptr, application);
  EXPECT_EQ(0, SetWindowIconResource(4242));
  EXPECT_EQ(0, GetClassLongPtrW(window_, GCLP_HICON));
  EXPECT_EQ(0, SetWindowIconResource(0));
  EXPECT_EQ(reinterpret_cast<LONG_PTR>(application), LONG_PTR(GetClassLongPtrW(window_, GCLP_HICON)));
}

// Jobs queued through the library: the pump serves their main-thread requests.
struct PumpRequest {
  MAIN_THREAD_REQUEST Request;
  std::atomic<int> *Served;
};

int ServeOnMain(MAIN_THREAD_REQUEST *request) {
  PumpRequest *pump = reinterpret_cast<PumpRequest *>(request);
  if (ASyncLoad_IsMainThread()) *pump->Served += 1;
  return 0;
}

int RequestingJob(ASYNC_LOAD_JOB *job) {
  int offset;
  auto *served = jobtest::FirstPointer<std::atomic<int>>(job, &offset);
  PumpRequest request = {{ServeOnMain, 0, 0}, served};
  ASyncLoad_RequestMainThread(&request.Request);
  return 0;
}

TEST_F(DISABLED_LiveWindow, ThePumpServesTheLoadersRequests) {
  std::atomic<int> served{0};
  EnableASyncLoad(1);
  for (int i = 0; i < 200; ++i) {
    ASYNC_LOAD_JOB *job = jobtest::MakePointerJob(RequestingJob, &served);
    ASSERT_NE(nullptr, job);
    ASSERT_EQ(0, ASyncLoad_AddJob(job));
  }
  DWORD start = GetTickCount();
  while (GetASyncLoadJobCount() > 0 && GetTickCount() - start < 60000) {
    ASSERT_EQ(0, Quenra_PumpMessages());
    Sleep(1);
  }
  EXPECT_EQ(0, GetASyncLoadJobCount());
  EXPECT_EQ(200, served.load());
  EnableASyncLoad(0);
}

TEST_F(DISABLED_LiveWindow, AnInactiveWindowHoldsThePumpUnlessRunningInTheBackground) {
  SetRunInBackground(0);
  SendMessageW(window_, WM_ACTIVATE, WA_INACTIVE, 0);
  EXPECT_EQ(0, IsWindowActive());
  HANDLE activator = CreateThread(nullptr, 0, [](LPVOID p) -> DWORD {
    Sleep(300);
    PostMessageW(static_cast<HWND>(p), WM_ACTIVATE, WA_ACTIVE, 0);
    return 0;
  }, window_, 0, nullptr);
  DWORD start = GetTickCount();
  EXPECT_EQ(0, Quenra_PumpMessages());
  DWORD waited = GetTickCount() - start;
  WaitForSingleObject(activator, INFINITE);
  CloseHandle(activator);
  EXPECT_GE(waited, 250u);
  EXPECT_EQ(1, IsWindowActive());
  SetRunInBackground(1);
}

// A mono 16-bit PCM wave of a square tone.
std::vector<uint8_t> SquareWave(uint32_t rate, uint32_t frames) {
  std::vector<uint8_t> bytes;
  auto put = [&](uint32_t value, int size) {
    for (int i = 0; i < size; ++i) bytes.push_back(uint8_t(value >> (8 * i)));
  };
  auto id = [&](const char *text) { bytes.insert(bytes.end(), text, text + 4); };
  id("RIFF");
  put(36 + frames * 2, 4);
  id("WAVE");
  id("fmt ");
  put(16, 4);
  put(1, 2);  // PCM
  put(1, 2);  // mono
  put(rate, 4);
  put(rate * 2, 4);
  put(2, 2);
  put(16, 2);
  id("data");
  put(frames * 2, 4);
  for (uint32_t i = 0; i < frames; ++i) put((i / 50) % 2 ? 0x2000u : 0xE000u, 2);
  return bytes;
}

// In exclusive full screen without a DirectDraw object (here the software back end), losing focus
// loses no device: sounds pause unless the program runs in the background, and input is taken again;
// coming back (in a window) they play on.
TEST_F(DISABLED_LiveWindow, LeavingExclusiveFullScreenWithoutDirectDrawPausesTheSound) {
  const std::vector<uint8_t> wave = SquareWave(22050, 22050);
  ASSERT_TRUE(filebytes::WriteBytes("pause.wav", wave));
  const int sound = LoadSoundFromFile("pause.wav", 1, -1);
  ASSERT_GE(sound, 0);
  ASSERT_EQ(0, PlaySoundHandle(sound, 3, 1));
  ASSERT_EQ(1, IsSoundPlaying(sound));
  SetRunInBackground(0);
  const int api = g_GraphicsPlatform.GraphicsAPI;
  const int fullScreenMode = g_GraphicsSystem.Screen.EffectiveFullScreenResolutionMode;
  g_GraphicsPlatform.GraphicsAPI = 0;
  g_WindowState.WindowMode = 0;
  g_GraphicsSystem.Screen.EffectiveFullScreenResolutionMode = 1;
  ASSERT_EQ(1, Window_IsExclusiveFullScreen());
  SendMessageW(window_, WM_ACTIVATE, WA_INACTIVE, 0);
  EXPECT_EQ(0, IsWindowActive());
  EXPECT_EQ(0, g_WindowState.DeviceLost);
  SOUND_HANDLE_DATA *record = SoundHandle_Get(sound, 0);
  ASSERT_NE(nullptr, record);
  EXPECT_EQ(1, record->Paused[0]);
  EXPECT_EQ(0, SoundBuffer_IsPlaying(&record->Buffers[0]));
  g_GraphicsPlatform.GraphicsAPI = api;
  g_WindowState.WindowMode = 1;
  g_GraphicsSystem.Screen.EffectiveFullScreenResolutionMode = fullScreenMode;
  ShowWindow(window_, SW_RESTORE);
  SendMessageW(window_, WM_ACTIVATE, WA_ACTIVE, 0);
  EXPECT_TRUE(testwait::WaitFor([] { return Quenra_PumpMessages() == 0 && IsWindowActive() == 1; }));
  EXPECT_EQ(0, record->Paused[0]);
  EXPECT_EQ(1, SoundBuffer_IsPlaying(&record->Buffers[0]));
  SetRunInBackground(1);
  EXPECT_EQ(0, DeleteAnyHandle(sound));
}

// While the library shuts down, an inactive window does not hold the pump: a call ends after at most
// 10 passes of its loop (a watchdog activates the window should it hang).
TEST_F(DISABLED_LiveWindow, AnInactiveWindowDoesNotHoldThePumpDuringShutDown) {
  SetRunInBackground(0);
  SendMessageW(window_, WM_ACTIVATE, WA_INACTIVE, 0);
  ASSERT_EQ(0, IsWindowActive());
  HANDLE returned = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  struct Watch {
    HWND window;
    HANDLE returned;
  } watch = {window_, returned};
  HANDLE watchdog = CreateThread(nullptr, 0, [](LPVOID p) -> DWORD {
    const Watch *w = static_cast<const Watch *>(p);
    if (WaitForSingleObject(w->returned, 10000) == WAIT_TIMEOUT) PostMessageW(w->window, WM_ACTIVATE, WA_ACTIVE, 0);
    return 0;
  }, &watch, 0, nullptr);
  g_WindowState.Terminating = 1;
  const DWORD start = GetTickCount();
  EXPECT_EQ(0, Quenra_PumpMessages());
  const DWORD took = GetTickCount() - start;
  SetEvent(returned);
  g_WindowState.Terminating = 0;
  WaitForSingleObject(watchdog, INFINITE);
  CloseHandle(watchdog);
  CloseHandle(returned);
  EXPECT_LT(took, 5000u);
  EXPECT_EQ(0, IsWindowActive());
  SendMessageW(window_, WM_ACTIVATE, WA_ACTIVE, 0);
  EXPECT_EQ(1, IsWindowActive());
  SetRunInBackground(1);
}

// A position given by SetMainWindowPos is used by the next sizing; while the graphics platform
// record keeps it, by every later one too.
TEST_F(DISABLED_LiveWindow, AFixedPositionHoldsWhileTheGraphicsPlatformKeepsIt) {
  auto moveAway = [&] { SetWindowPos(window_, nullptr, 200, 150, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE); };
  auto corner = [&] {
    RECT rect = {};
    GetWindowRect(window_, &rect);
    return std::vector<long>{rect.left, rect.top};
  };
  const std::vector<long> fixed = {40, 30}, moved = {200, 150};
  g_GraphicsPlatform.KeepFixedWindowPos = 1;
  EXPECT_EQ(0, SetMainWindowPos(40, 30));
  EXPECT_EQ(fixed, corner());
  moveAway();
  SetWindowScaleFactor(2.0, 2.0);  // sizes and places the window again
  EXPECT_EQ(fixed, corner()) << "kept";
  g_GraphicsPlatform.KeepFixedWindowPos = 0;
  moveAway();
  SetWindowScaleFactor(1.0, 1.0);
  EXPECT_EQ(fixed, corner()) << "still set once";
  EXPECT_EQ(0, SetMainWindowPos(40, 30));
  moveAway();
  SetWindowScaleFactor(2.0, 2.0);
  EXPECT_NE(fixed, corner()) << "used by one sizing only";
  SetWindowScaleFactor(1.0, 1.0);
}

// A screen-mode change ends with the window refusing dropped files, also when a message handled
// while graphics started again let it take them.
constexpr UINT kAcceptFilesMessage = WM_APP + 7;
std::atomic<int> g_AcceptRequests{0};

// What DragAcceptFiles (TRUE) does to a window.
void AcceptFiles(HWND window) {
  SetWindowLongW(window, GWL_EXSTYLE, GetWindowLongW(window, GWL_EXSTYLE) | WS_EX_ACCEPTFILES);
}

intptr_t AcceptingHook(void *window, unsigned message, uintptr_t, intptr_t) {
  SetHookMessageHandled(message == kAcceptFilesMessage ? 1 : 0);
  if (message == kAcceptFilesMessage) {
    AcceptFiles(static_cast<HWND>(window));
    g_AcceptRequests += 1;
  }
  return 0;
}

TEST_F(DISABLED_LiveWindow, AScreenModeChangeEndsWithDroppedFilesRefused) {
  auto accepts = [&] { return (GetWindowLongW(window_, GWL_EXSTYLE) & WS_EX_ACCEPTFILES) != 0; };
  SetWindowMessageHook(AcceptingHook);
  AcceptFiles(window_);
  ASSERT_TRUE(accepts());
  // Graphics shut down and started again; the message is handled during the change.
  ASSERT_EQ(0, SetScreenModeChangeResetFlag(1));
  g_AcceptRequests = 0;
  PostMessageW(window_, kAcceptFilesMessage, 0, 0);
  EXPECT_EQ(0, SetMainScreenMode(400, 300, 32, 60));
  EXPECT_EQ(1, g_AcceptRequests.load());
  EXPECT_FALSE(accepts()) << "after a change that started graphics again";
  // Every resource kept.
  ASSERT_EQ(0, SetScreenModeChangeResetFlag(0));
  AcceptFiles(window_);
  EXPECT_EQ(0, SetMainScreenMode(320, 200, 32, 60));
  EXPECT_FALSE(accepts()) << "after a change that kept every resource";
  SetWindowMessageHook(nullptr);
}

// Last: the window closes and the pump reports the end.
TEST_F(DISABLED_LiveWindow, ZClosingTheWindowEndsThePump) {
  EXPECT_EQ(0, IsWindowClosing());
  PostMessageW(window_, WM_CLOSE, 0, 0);
  int result = 0;
  for (int i = 0; i < 100 && result == 0; ++i) result = Quenra_PumpMessages();
  EXPECT_EQ(-1, result);
  EXPECT_EQ(1, IsEndRequested());
  EXPECT_FALSE(IsWindow(window_));
}

}  // namespace
