// Keyboard, mouse and touch input: the logs and rings that the window procedure feeds, the wheel
// notches, the pad key map defaults and the key-code table (against values written out by hand),
// and, with the library's window open, keys and mouse events sent to the window as they appear in
// the input state after the next pump, and a controller taken back at the level the focus allows when
// the window is deactivated and activated.

#include "FakeDirectInput.h"

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "QnInput.h"
#include "QnInputWin.h"
#include "QnLog.h"
#include "QnSystemWin.h"
#include "QnWindow.h"
#include "Quenra.h"
#include "WaitFor.h"

namespace {

// ---- Without the library -------------------------------------------------------------------------

class InputLogs : public ::testing::Test {
 protected:
  // Every case here works on the one global g_InputState, so counts and ring starts go back to
  // zero first. The log and ring entries themselves stay as they were; a case may only read
  // entries below the current count.
  void SetUp() override {
    g_InputState.ClickLogCount = g_InputState.ButtonLogCount = 0;
    // Cleared together with the log: the first case expects a button's first event to be logged
    // without a synthetic entry before it, which an old state from another case could upset.
    for (int &set : g_InputState.LastButtonStateSet) set = 0;
    g_InputState.TouchFrameCount = g_InputState.TouchFrameStart = 0;
    g_InputState.TouchPressCount = g_InputState.TouchPressStart = 0;
    g_InputState.TouchReleaseCount = g_InputState.TouchReleaseStart = 0;
    // -1 stands for no primary touch, the same value the library leaves after a frame without
    // points.
    g_InputState.PrimaryTouchDevice = g_InputState.PrimaryTouchId = g_InputState.PrimaryTouchIndex = -1;
    g_InputState.CurrentTouchFrame = {};
  }

  // Builds a frame whose points stand in the order of the ids, which matters because
  // PrimaryTouchIndex is a position in that order. Coordinates follow from the id, so id 3 lies at
  // (30, 60). Nothing checks the number of ids against the size of Points.
  static TOUCH_FRAME Frame(std::vector<int> ids, int64_t time = 0) {
    TOUCH_FRAME frame = {};
    frame.Time = time;
    for (int id : ids) {
      TOUCH_POINT &point = frame.Points[frame.PointCount++];
      point.Id = id;
      point.X = id * 10;
      point.Y = id * 20;
    }
    return frame;
  }

  // Lists the ids from the oldest to the newest: it begins at start and wraps at INPUT_TOUCH_RING,
  // so the result does not depend on where in the array the ring happens to begin.
  static std::vector<int> Ring(const TOUCH_POINT *ring, int count, int start) {
    std::vector<int> ids;
    for (int i = 0; i < count; ++i) ids.push_back(ring[(start + i) % INPUT_TOUCH_RING].Id);
    return ids;
  }
};

// Four calls give five entries. The left button gets state 0 twice in a row, so a state 1 entry at
// (-100, -100), marked synthetic, goes between them. The right button's event in the middle does
// not count as the missing opposite, and the last left event, already an opposite, needs nothing
// inserted.
TEST_F(InputLogs, ButtonLogInsertsTheMissingOppositeEvent) {
  Input_StockMouseButtonLog(MOUSE_INPUT_LEFT, 1, 2, 0, 0);
  Input_StockMouseButtonLog(MOUSE_INPUT_RIGHT, 5, 6, 0, 0);  // another class: no effect on the left button
  Input_StockMouseButtonLog(MOUSE_INPUT_LEFT, 3, 4, 0, 0);
  Input_StockMouseButtonLog(MOUSE_INPUT_LEFT, 7, 8, 1, 0);
  struct Expected {
    int state, button, x, y, synthetic;
  } expected[] = {{0, 1, 1, 2, 0}, {0, 2, 5, 6, 0}, {1, 1, -100, -100, 1}, {0, 1, 3, 4, 0}, {1, 1, 7, 8, 0}};
  // Stops the case on a wrong count, because the loop below reads exactly five entries.
  ASSERT_EQ(5, g_InputState.ButtonLogCount);
  for (int i = 0; i < 5; ++i) {
    const MOUSE_LOG_ENTRY &entry = g_InputState.ButtonLog[i];
    EXPECT_EQ(expected[i].state, entry.State) << i;
    EXPECT_EQ(expected[i].button, entry.Button) << i;
    EXPECT_EQ(expected[i].x, entry.X) << i;
    EXPECT_EQ(expected[i].y, entry.Y) << i;
    EXPECT_EQ(expected[i].synthetic, entry.Synthetic) << i;
  }
}

// Unlike the touch rings, these logs keep the oldest entries: of the 70 clicks, 0 to 63 stay and
// 64 to 69 are lost, so the last slot holds X 63.
TEST_F(InputLogs, FullLogsDropNewEvents) {
  for (int i = 0; i < 70; ++i) Input_StockMouseClickLog(MOUSE_INPUT_LEFT, i, i);
  EXPECT_EQ(64, g_InputState.ClickLogCount);
  EXPECT_EQ(63, g_InputState.ClickLog[63].X);
  // States alternate 0, 1, 0 and so on, so no synthetic entry is needed and 63 calls leave one
  // free slot. The last one (i = 62) has state 0, which makes the next state 0 event a repeat.
  for (int i = 0; i < 63; ++i) Input_StockMouseButtonLog(MOUSE_INPUT_MIDDLE, i, 0, i % 2, 0);
  // The 64th event would need a synthetic entry first: that fills the log and the event is dropped.
  Input_StockMouseButtonLog(MOUSE_INPUT_MIDDLE, 99, 0, 0, 0);
  ASSERT_EQ(64, g_InputState.ButtonLogCount);
  EXPECT_EQ(1, g_InputState.ButtonLog[63].Synthetic);
  Input_StockMouseButtonLog(MOUSE_INPUT_MIDDLE, 100, 0, 1, 0);
  EXPECT_EQ(64, g_InputState.ButtonLogCount);
}

// Presses and releases come from comparing each frame with the one before it: an id that is new is
// a press, an id that is gone is a release.
TEST_F(InputLogs, TouchFramesFeedThePressAndReleaseRings) {
  TOUCH_FRAME first = Frame({1, 2});
  Input_StockTouchInput(&first);
  EXPECT_EQ((std::vector<int>{1, 2}), Ring(g_InputState.TouchPresses, g_InputState.TouchPressCount, g_InputState.TouchPressStart));
  EXPECT_EQ(0, g_InputState.TouchReleaseCount);
  EXPECT_EQ(1, g_InputState.PrimaryTouchId);
  EXPECT_EQ(0, g_InputState.PrimaryTouchIndex);

  // Id 3 is new and id 2 is gone, while id 1 only changes its position. It therefore enters
  // neither ring again, and the primary touch follows the id, not the index.
  TOUCH_FRAME second = Frame({3, 1});
  Input_StockTouchInput(&second);
  EXPECT_EQ((std::vector<int>{1, 2, 3}), Ring(g_InputState.TouchPresses, g_InputState.TouchPressCount, g_InputState.TouchPressStart));
  EXPECT_EQ((std::vector<int>{2}), Ring(g_InputState.TouchReleases, g_InputState.TouchReleaseCount, g_InputState.TouchReleaseStart));
  EXPECT_EQ(1, g_InputState.PrimaryTouchId);  // still present, now at index 1
  EXPECT_EQ(1, g_InputState.PrimaryTouchIndex);

  TOUCH_FRAME third = Frame({3});
  Input_StockTouchInput(&third);
  EXPECT_EQ(3, g_InputState.PrimaryTouchId);  // the old primary left: the first point takes over
  EXPECT_EQ(0, g_InputState.PrimaryTouchIndex);

  TOUCH_FRAME none = Frame({});
  Input_StockTouchInput(&none);
  EXPECT_EQ(-1, g_InputState.PrimaryTouchIndex);
  EXPECT_EQ(-1, g_InputState.PrimaryTouchId);
  EXPECT_EQ(4, g_InputState.TouchFrameCount);

  // The 121st frame overwrites the oldest.
  for (int i = 0; i < 117; ++i) {
    TOUCH_FRAME frame = Frame({}, 1000 + i);
    Input_StockTouchInput(&frame);
  }
  // Four frames from above and 117 from the loop make 121 in a ring of 120. The last one (i = 116,
  // time 1116) takes slot 0, and the oldest remaining frame is now in slot 1.
  EXPECT_EQ(120, g_InputState.TouchFrameCount);
  EXPECT_EQ(1, g_InputState.TouchFrameStart);
  EXPECT_EQ(int64_t(1116), g_InputState.TouchFrames[0].Time);
}

// The division cuts towards zero, so -250 gives -2 and 119 gives 0. Despite its name, a keep of 1
// takes the counted notches out of the sum and leaves the remainder (250 becomes 10), while 0
// leaves the sum untouched.
TEST(InputWheel, NotchesAreWholeMultiplesOf120) {
  struct Case {
    int sum, keep, notches, left;
  } cases[] = {{250, 0, 2, 250}, {250, 1, 2, 10}, {-250, 1, -2, -10}, {119, 1, 0, 119}, {-120, 0, -1, -120}};
  for (const Case &c : cases) {
    g_WindowState.WheelSum[0] = c.sum;
    EXPECT_EQ(c.notches, GetMouseWheelNotches(c.keep)) << c.sum << " " << c.keep;
    EXPECT_EQ(c.left, g_WindowState.WheelSum[0]) << c.sum << " " << c.keep;
  }
  g_WindowState.WheelSum[0] = 0;
}

// Each button bit of a pad has two key codes, with -1 for none. The four direction bits have two
// keys whose codes differ by 0x80, such as 0x4B and 0xCB; the other ten have one. Clearing
// KeyMapInstalled first forces a fresh installation.
TEST(InputKeyMap, DefaultsArePadOnesAndInstalledOnce) {
  g_InputState.KeyMapInstalled = 0;
  Input_InstallDefaultKeyMap();
  const int expected[14][2] = {{0x50, 0xD0}, {0x4B, 0xCB}, {0x4D, 0xCD}, {0x48, 0xC8}, {0x2C, -1}, {0x2D, -1}, {0x2E, -1},
                               {0x1E, -1},   {0x1F, -1},   {0x20, -1},   {0x10, -1},   {0x11, -1}, {0x01, -1}, {0x39, -1}};
  for (int bit = 0; bit < 14; ++bit) {
    EXPECT_EQ(expected[bit][0], g_InputState.PadKeyMap[0][bit][0]) << bit;
    EXPECT_EQ(expected[bit][1], g_InputState.PadKeyMap[0][bit][1]) << bit;
  }
  EXPECT_EQ(-1, g_InputState.PadKeyMap[0][14][0]);
  EXPECT_EQ(-1, g_InputState.PadKeyMap[5][0][1]);
  // A changed entry shows whether the second call does anything: a repeated installation would put
  // 0x2C back.
  g_InputState.PadKeyMap[0][4][0] = 0x15;
  Input_InstallDefaultKeyMap();
  EXPECT_EQ(0x15, g_InputState.PadKeyMap[0][4][0]);
  // Put back by hand, since the map now counts as installed and another call would not restore it.
  g_InputState.PadKeyMap[0][4][0] = 0x2C;
}

TEST(InputKeyTable, VirtualKeysMapToTheirScanCodes) {
  struct Case {
    int virtualKey;
    std::vector<int> codes;
  } cases[] = {{VK_RETURN, {0x1C, 0x9C}}, {VK_ESCAPE, {0x01}},  {'A', {0x1E}},     {'Z', {0x2C}},       {'0', {0x0B}},
               {'1', {0x02}},             {VK_F11, {0x57}},     {VK_F12, {0x58}},  {VK_F10, {0x44}},    {VK_LEFT, {0xCB}},
               {VK_NUMPAD7, {0x47}},      {VK_DIVIDE, {0xB5}},  {VK_RSHIFT, {0x36}}, {VK_RMENU, {0xB8}}, {VK_OEM_5, {0x7D}},
               {0xF2, {0x70}},            {VK_CONVERT, {0x79}}, {VK_SPACE, {0x39}}};
  int rows = 0;
  while (VK_KEYCODE_TABLE[rows].VirtualKey != 0xFFFF) ++rows;
  // Fixes the number of rows before the 0xFFFF end mark, so adding or removing a key in the table
  // means changing this number too.
  EXPECT_EQ(110, rows);
  for (const Case &c : cases) {
    uint8_t virtualKeys[256] = {};
    uint8_t state[256];
    // The filler exposes codes the translation leaves unwritten: all 256 must come out as either
    // the key's value or 0, never 0x55.
    std::memset(state, 0x55, sizeof(state));
    // The whole byte must arrive, not just the down bit 0x80. One virtual key may set several
    // codes, as VK_RETURN does with 0x1C and 0x9C.
    virtualKeys[c.virtualKey] = 0x81;
    InputWin_TranslateKeyState(virtualKeys, state);
    for (int code = 0; code < 256; ++code) {
      bool wanted = std::find(c.codes.begin(), c.codes.end(), code) != c.codes.end();
      EXPECT_EQ(wanted ? 0x81 : 0, state[code]) << "virtual key " << c.virtualKey << " code " << code;
    }
  }
}

TEST(InputModule, TheFirstReadBeforeStartUpStartsTheModule) {
  // Every public key and pad call: before start-up it starts the module, reads nothing and answers 0.
  struct Call {
    const char *name;
    int (*run)();
  };
  const Call calls[] = {
      {"IsKeyDown", [] { return IsKeyDown(KEY_INPUT_ESCAPE); }},
      {"GetJoypadStick", [] { int x = 5, y = 5; return GetJoypadStick(&x, &y, 1) + x + y; }},
      {"GetJoypadRightStick", [] { int x = 5, y = 5; return GetJoypadRightStick(&x, &y, 1) + x + y; }},
      {"GetJoypadButtonState", [] { return GetJoypadButtonState(1); }},
      {"IsJoypadXInput", [] { return IsJoypadXInput(1); }},
      {"StopJoypadRumble", [] { return StopJoypadRumble(1, -1); }},
  };
  for (const Call &call : calls) {
    SCOPED_TRACE(call.name);
    // Each round must begin with the module stopped, or the call would not be what starts it; the
    // Input_Terminate of the round before sees to that.
    ASSERT_EQ(0, g_InputState.Initialized);
    EXPECT_EQ(0, call.run());
    EXPECT_EQ(1, g_InputState.Initialized);
    // Holds with or without DirectInput, because a start that finds none stores the non-null mark
    // INPUT_NO_DIRECTINPUT.
    EXPECT_NE(nullptr, g_InputState.DirectInput);
    EXPECT_EQ(0, Input_Initialize());  // a second start does nothing
    EXPECT_EQ(0, Input_Terminate());
    EXPECT_EQ(0, g_InputState.Initialized);
    EXPECT_EQ(nullptr, g_InputState.DirectInput);
    g_InputState.NoDirectInput = 0;  // the window-less start may have found no DirectInput
  }
}

// ---- With the library's window -------------------------------------------------------------------

class LiveInput : public ::testing::Test {
 protected:
  // One window serves all the cases of this suite. Its mode and its 320 by 240 screen are set
  // before the library starts, and the mouse case relies on that size.
  static void SetUpTestSuite() {
    SetLogOutputEnabled(0);
    SetMainWindowTitle("UqInputTest");
    ChangeWindowMode(1);
    SetMainScreenMode(320, 240, 32, 60);
    SetRunInBackground(1);
    ASSERT_EQ(0, Quenra_Initialize());
  }
  static void TearDownTestSuite() { EXPECT_EQ(0, Quenra_Terminate()); }

  void SetUp() override {
    window_ = static_cast<HWND>(GetMainWindowHwnd());
    ASSERT_NE(nullptr, window_);
    Window_ForceForeground(window_, 0);
    // Sent keys go to the foreground window: on busy cores the window becomes it a moment after the
    // call, and keys sent before then are lost.
    ASSERT_TRUE(PumpUntil([this] { return GetForegroundWindow() == window_; })) << "the window never came to the front";
  }
  // Sent input changes the state of the whole system, so a key or button left down would reach the
  // next case. Waiting for the releases to arrive keeps the cases apart.
  void TearDown() override {
    ReleaseAll();
    EXPECT_TRUE(PumpUntil([] { return !IsKeyDown(KEY_INPUT_ESCAPE) && !IsKeyDown(0x11) && (GetMouseButtons() & 7) == 0; }))
        << "keys or buttons stayed down";
  }

  // Pumps the window until the condition holds: sent input arrives when the system delivers it, and
  // the keyboard is read at most once per millisecond tick.
  template <class CONDITION> static bool PumpUntil(CONDITION condition) {
    return testwait::WaitForWith([] { Quenra_PumpMessages(); }, condition);
  }

  static void Key(WORD virtualKey, bool up) {
    INPUT input = {};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = virtualKey;
    input.ki.wScan = WORD(MapVirtualKeyW(virtualKey, MAPVK_VK_TO_VSC));
    input.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
    SendInput(1, &input, sizeof(input));
  }

  // data carries the signed wheel movement, 120 for a notch, through the unsigned mouseData field.
  static void Mouse(DWORD flags, int data = 0) {
    INPUT input = {};
    input.type = INPUT_MOUSE;
    input.mi.dwFlags = flags;
    input.mi.mouseData = DWORD(data);
    SendInput(1, &input, sizeof(input));
  }

  // Names just the keys and buttons that the cases press. A case that sends another one has to
  // release it here and add it to the wait in TearDown.
  static void ReleaseAll() {
    Key(VK_ESCAPE, true);
    Key('W', true);
    Mouse(MOUSEEVENTF_LEFTUP);
    Mouse(MOUSEEVENTF_RIGHTUP);
  }

  HWND window_ = nullptr;
};

TEST_F(LiveInput, KeysSentToTheWindowAreDownAfterThePump) {
  Key(VK_ESCAPE, false);
  Key('W', false);
  ASSERT_TRUE(PumpUntil([] { return IsKeyDown(KEY_INPUT_ESCAPE) == 1 && IsKeyDown(0x11) == 1; }))  // Escape, W
      << "the keys never arrived";
  EXPECT_EQ(0, IsKeyDown(0x1E));  // A
  Key(VK_ESCAPE, true);
  EXPECT_TRUE(PumpUntil([] { return IsKeyDown(KEY_INPUT_ESCAPE) == 0; }));
  EXPECT_EQ(1, IsKeyDown(0x11));
  // Key codes run from 0 to 255; one outside that range reads as not pressed.
  EXPECT_EQ(0, IsKeyDown(-1));
  EXPECT_EQ(0, IsKeyDown(256));
}

TEST_F(LiveInput, MousePositionIsInScreenCoordinatesOfTheLibrary) {
  EXPECT_EQ(0, SetMousePosition(40, 30));
  int x = -1, y = -1;
  EXPECT_EQ(0, GetMousePosition(&x, &y));
  EXPECT_EQ(40, x);
  EXPECT_EQ(30, y);
  POINT cursor;
  GetCursorPos(&cursor);
  // The library counts from the corner of the client area and the system from that of the desktop,
  // so the two differ by the client rectangle's origin.
  EXPECT_EQ(g_WindowState.ClientRect.left + 40, cursor.x);
  EXPECT_EQ(g_WindowState.ClientRect.top + 30, cursor.y);
  // Clamped to the screen.
  SetMousePosition(5000, -20);
  GetMousePosition(&x, &y);
  // The upper limit is the width itself, 320, not the last column 319.
  EXPECT_EQ(320, x);
  EXPECT_EQ(0, y);
}

TEST_F(LiveInput, MouseButtonsAndWheelSentToTheWindowAppearAfterThePump) {
  SetMousePosition(100, 80);
  Quenra_PumpMessages();
  // Cleared only after the pump has handled what the move left in the queue, so that entry 0 is
  // the click sent below.
  g_InputState.ClickLogCount = 0;
  g_WindowState.WheelSum[0] = 0;
  Mouse(MOUSEEVENTF_LEFTDOWN);
  ASSERT_TRUE(PumpUntil([] { return (GetMouseButtons() & 7) == MOUSE_INPUT_LEFT && g_InputState.ClickLogCount >= 1; }));
  EXPECT_EQ(100, g_InputState.ClickLog[0].X);
  EXPECT_EQ(80, g_InputState.ClickLog[0].Y);
  Mouse(MOUSEEVENTF_LEFTUP);
  Mouse(MOUSEEVENTF_RIGHTDOWN);
  EXPECT_TRUE(PumpUntil([] { return (GetMouseButtons() & 7) == MOUSE_INPUT_RIGHT; }));
  Mouse(MOUSEEVENTF_RIGHTUP);
  Mouse(MOUSEEVENTF_WHEEL, 240);
  Mouse(MOUSEEVENTF_WHEEL, 120);
  // The two wheel events may arrive in different pumps, so the wait is for their sum, 240 + 120 =
  // 360.
  EXPECT_TRUE(PumpUntil([] { return g_WindowState.WheelSum[0] >= 360 && (GetMouseButtons() & 7) == 0; }))
      << "buttons " << (GetMouseButtons() & 7) << ", wheel sum " << g_WindowState.WheelSum[0];
  // Three notches use up all 360, which is why the same call then answers 0.
  EXPECT_EQ(3, GetMouseWheelNotches(1));
  EXPECT_EQ(0, GetMouseWheelNotches(1));
}

// SendMessageW returns once the window procedure has handled the message, so no pump is needed.
// The 2 in the second round shows that a non-zero value alone does not set the flag.
TEST_F(LiveInput, FunctionKeyMessagesSetTheirFlags) {
  SendMessageW(window_, 0x46F, 1, 0);
  SendMessageW(window_, 0x470, 1, 0);
  EXPECT_EQ(1, g_InputState.F10Down);
  EXPECT_EQ(1, g_InputState.F12Down);
  SendMessageW(window_, 0x46F, 0, 0);
  SendMessageW(window_, 0x470, 2, 0);
  EXPECT_EQ(0, g_InputState.F10Down);
  EXPECT_EQ(0, g_InputState.F12Down);
}

// Losing the focus leaves a controller to the background, non-exclusive; gaining it takes the
// controller back exclusively in the foreground.
TEST_F(LiveInput, ActivationReacquiresTheControllers) {
  ASSERT_NE(g_InputState.DirectInput, nullptr);
  // The mark for a missing DirectInput is not null, so the null check above does not cover it.
  ASSERT_NE(g_InputState.DirectInput, INPUT_NO_DIRECTINPUT) << "the library's window started without DirectInput";
  ASSERT_LT(g_InputState.PadCount, INPUT_MAX_PADS);
  fakedi::Device pad("pad", L"Plain Pad", 0x55556666, 0x70);
  // The fake takes the first free place after any real controllers, whose calls do not appear in
  // the fake's list.
  JOYPAD_STATE &record = g_InputState.Pads[g_InputState.PadCount++];
  record = {};
  record.XInputIndex = -1;
  record.Device = static_cast<IDirectInputDevice8W *>(&pad);
  fakedi::TakeCalls();
  Window_HandleActivate(WA_INACTIVE);
  // The order matters: DirectInput wants the cooperative level set while the device is not
  // acquired.
  EXPECT_EQ(fakedi::TakeCalls(),
            (std::vector<std::string>{"pad.Unacquire", "pad.Level background nonexclusive", "pad.Acquire"}));
  Window_HandleActivate(WA_ACTIVE);
  EXPECT_EQ(fakedi::TakeCalls(), (std::vector<std::string>{"pad.Unacquire", "pad.Level foreground exclusive", "pad.Acquire"}));
  // The fake lives on this function's stack, so its record must go before the function ends, or
  // the library would later call a destroyed object. The checks above are EXPECT, not ASSERT, so
  // this is reached even when they fail.
  record = {};
  --g_InputState.PadCount;
}

}  // namespace
