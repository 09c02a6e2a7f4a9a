// Joypads through fakes of XInputGetState in the input record and of the multimedia joystick entries
// in the library's function table: registration, the conversions of sticks, triggers, d-pad and
// buttons into the common state and the button mask, and the keyboard merged through pad 1's key map,
// all through the public reads; the module's start without DirectInput (with the system's XInput) and
// the log's indentation it leaves. DirectInput controllers through a fake DirectInput object and a fake
// WMI service: their set-up step by step with its log lines, the skip of controllers that XInput
// reads, what a failed step leaves (nothing), the motors driving the force-feedback effects, the
// re-acquire on activation and the release, each against the calls written out by hand.

#include "ChildProcess.h"
#include "FakeDirectInput.h"
#include "FakeWmi.h"
#include "LogFile.h"

#include <windows.h>
#include <xinput.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "QnInput.h"
#include "QnInputWin.h"
#include "QnLog.h"
#include "QnPlatform.h"
#include "QnWinAPI.h"
#include "QnWindow.h"

namespace {

XINPUT_STATE g_pads[4];
bool g_connected[4];
DWORD g_clock = 1000;
JOYINFOEX g_joy;
int g_joyCount = 0;

DWORD WINAPI FakeXInputGetState(DWORD user, XINPUT_STATE *state) {
  if (user >= 4 || !g_connected[user]) return ERROR_DEVICE_NOT_CONNECTED;
  *state = g_pads[user];
  return ERROR_SUCCESS;
}
DWORD WINAPI FakeTime() { return ++g_clock; }
MMRESULT WINAPI FakeJoyCaps(UINT_PTR id, LPJOYCAPSW caps, UINT) {
  if (int(id) >= g_joyCount) return JOYERR_UNPLUGGED;
  std::memset(caps, 0, sizeof(*caps));
  caps->wCaps = JOYCAPS_HASZ | JOYCAPS_HASPOV;
  caps->wNumButtons = 8;
  return JOYERR_NOERROR;
}
MMRESULT WINAPI FakeJoyPos(UINT id, LPJOYINFOEX info) {
  if (int(id) >= g_joyCount) return JOYERR_UNPLUGGED;
  *info = g_joy;
  return JOYERR_NOERROR;
}

class JoypadTest : public testing::Test {
 protected:
  void SetUp() override {
    WinAPI_Setup();
    savedApi = g_WinAPI;
    savedInput = g_InputState;
    savedOs = g_WindowState.OSVersion;
    savedActive = g_WindowState.Active;
    savedBackground = g_WindowState.RunInBackground;
    g_WinAPI.timeGetTime = FakeTime;
    g_WinAPI.joyGetDevCapsW = FakeJoyCaps;
    g_WinAPI.joyGetPosEx = FakeJoyPos;
    std::memset(g_pads, 0, sizeof(g_pads));
    std::memset(g_connected, 0, sizeof(g_connected));
    g_joyCount = 0;
    g_joy = {};
    g_InputState.Initialized = 1;
    g_InputState.NoDirectInput = 1;
    g_InputState.DirectInput = INPUT_NO_DIRECTINPUT;
    g_InputState.XInputGetState = reinterpret_cast<void *>(FakeXInputGetState);
    g_InputState.XInputSetState = nullptr;
    g_InputState.PadCount = 0;
    g_InputState.KeyMapInstalled = 0;
    Input_InstallDefaultKeyMap();
    std::memset(g_InputState.KeyState, 0, sizeof(g_InputState.KeyState));
    g_WindowState.Active = 1;
  }
  void TearDown() override {
    g_InputState = savedInput;
    g_WinAPI = savedApi;
    g_WindowState.OSVersion = savedOs;
    g_WindowState.Active = savedActive;
    g_WindowState.RunInBackground = savedBackground;
  }
  WINAPI_TABLE savedApi;
  INPUT_STATE savedInput;
  int32_t savedOs = 0, savedActive = 0, savedBackground = 0;
};

TEST_F(JoypadTest, XInputConversionsFollowTheDeadZoneAndInversion) {
  struct Case {
    int value, x, y;
  };
  const Case cases[] = {{0, 0, 0}, {11468, 0, 0}, {-11468, 0, 0}, {32767, 1000, -1000}, {-32768, -1000, 1000},
                        {11469, 1000 * 1 / (32767 - 11468), -(1000 * 1 / (32767 - 11468))},
                        {22000, (22000 - 11468) * 1000 / (32767 - 11468), (11468 - 22000) * 1000 / (32767 - 11468)},
                        {-22000, (-22000 + 11468) * 1000 / (32767 - 11468), (-22000 + 11468) * -1000 / (32767 - 11468)}};
  for (const Case &c : cases) {
    EXPECT_EQ(InputPad_XInputAxis(c.value, 0), c.x) << c.value;
    EXPECT_EQ(InputPad_XInputAxis(c.value, 1), c.y) << c.value;
  }
  EXPECT_EQ(InputPad_TriggerAxis(255, 255), 0);
  EXPECT_EQ(InputPad_TriggerAxis(89, 0), 0);
  EXPECT_EQ(InputPad_TriggerAxis(255, 0), 1000);
  EXPECT_EQ(InputPad_TriggerAxis(0, 255), -1000);
  EXPECT_EQ(InputPad_DPadPov(1, 1, 0, 0), 0);
  EXPECT_EQ(InputPad_DPadPov(1, 1, 0, 1), 4500);
  EXPECT_EQ(InputPad_DPadPov(0, 1, 1, 0), 22500);
  EXPECT_EQ(InputPad_DPadPov(0, 0, 0, 0), -1);
  EXPECT_EQ(InputPad_MultimediaAxis(0), -1000);
  EXPECT_EQ(InputPad_MultimediaAxis(32767), 0);
  EXPECT_EQ(InputPad_MultimediaAxis(65535), 1000);
  EXPECT_EQ(InputPad_MultimediaAxis(21299), -((21300 - 21299) * 1000 / 21300));
  EXPECT_EQ(InputPad_MultimediaAxis(44237), (44237 - 11468 - 32768) * 1000 / 21300);
  EXPECT_EQ(InputPad_MultimediaAxis(40000), 0);
}

TEST_F(JoypadTest, XInputPadsRegisterFirstAndReadThroughThePublicCalls) {
  g_connected[0] = g_connected[2] = true;
  ASSERT_EQ(Input_ResetupJoypads(), 0);
  ASSERT_EQ(g_InputState.PadCount, 2);
  EXPECT_EQ(IsJoypadXInput(1), 1);
  EXPECT_EQ(g_InputState.Pads[1].XInputIndex, 2);
  EXPECT_EQ(IsJoypadXInput(3), -1);
  // The Windows layer's own question takes the pad's index from 0.
  for (const auto &c : {std::pair{0, 1}, std::pair{1, 1}, std::pair{2, 0}, std::pair{-1, 0}}) {
    EXPECT_EQ(InputWin_IsXInputPad(c.first), c.second) << c.first;
  }

  g_pads[0].Gamepad.sThumbLX = 32767;
  g_pads[0].Gamepad.sThumbLY = -32768;
  g_pads[0].Gamepad.sThumbRX = -32768;
  g_pads[0].Gamepad.wButtons = XINPUT_GAMEPAD_A | XINPUT_GAMEPAD_START | XINPUT_GAMEPAD_DPAD_UP | XINPUT_GAMEPAD_DPAD_RIGHT;
  int x = 0, y = 0;
  EXPECT_EQ(GetJoypadStick(&x, &y, 1), 0);
  EXPECT_EQ(x, 1000);
  EXPECT_EQ(y, 1000);
  GetJoypadRightStick(&x, &y, 1);
  EXPECT_EQ(x, -1000);
  EXPECT_EQ(y, 0);
  // Stick right and down (4 | 1), POV 4500 (12), A is button 0 (bit 4), start button 7 (bit 11).
  EXPECT_EQ(GetJoypadButtonState(1), 4 | 1 | 12 | 0x10 | 0x800);
  // An unplugged pad keeps its axes but loses its POV.
  g_connected[0] = false;
  EXPECT_EQ(GetJoypadButtonState(1) & 0x800, 0x800);
  EXPECT_EQ(g_InputState.Pads[0].Pov[0], -1);
  // Pad numbers outside the registered ones read nothing.
  EXPECT_EQ(GetJoypadButtonState(5), 0);
  GetJoypadStick(&x, &y, 5);
  EXPECT_EQ(x, 0);
}

TEST_F(JoypadTest, TheKeyboardMergesThroughPadOnesKeyMap) {
  g_InputState.KeyState[0x2C] = 0x80;  // Z
  g_InputState.KeyState[0x01] = 0x80;  // Escape
  EXPECT_EQ(GetJoypadButtonState(0x1000), 0x10 | 0x1000);
  g_InputState.KeyState[0xCB] = 0x80;  // Left
  g_InputState.KeyState[0xCD] = 0x80;  // Right wins
  int x = 5, y = 5;
  GetJoypadStick(&x, &y, 0x1000);
  EXPECT_EQ(x, 1000);
  EXPECT_EQ(y, 0);
}

TEST_F(JoypadTest, MultimediaJoysticksStopAtTheFirstMissingId) {
  g_joyCount = 2;
  ASSERT_EQ(InputWin_SetupMultimediaJoypads(), 0);
  ASSERT_EQ(g_InputState.PadCount, 2);
  EXPECT_EQ(IsJoypadXInput(1), 0);
  EXPECT_EQ(InputWin_IsXInputPad(0), 0);
  EXPECT_EQ(InputWin_IsXInputPad(1), 0);
  g_joy.dwXpos = 65535;
  g_joy.dwYpos = 0;
  g_joy.dwZpos = 0;
  g_joy.dwPOV = 18000;
  g_joy.dwButtons = 0x5;
  int x = 0, y = 0;
  GetJoypadStick(&x, &y, 2);
  EXPECT_EQ(x, 1000);
  EXPECT_EQ(y, -1000);
  GetJoypadRightStick(&x, &y, 2);
  EXPECT_EQ(x, -1000);  // Z without an XInput pad
  EXPECT_EQ(GetJoypadButtonState(2), 4 | 8 | 1 | 0x10 | 0x40);
}

// The tabs before the first line of log at or after from that starts with text ("<ms>:" tabs text), or
// -1 when there is none.
int LogDepth(const std::string &log, size_t from, const std::string &text) {
  for (size_t line = from; line < log.size();) {
    size_t end = log.find("\r\n", line);
    if (end == std::string::npos) end = log.size();
    const size_t colon = log.find(':', line);
    if (colon < end) {
      size_t body = colon + 1;
      while (body < end && log[body] == '\t') ++body;
      if (log.compare(body, text.size(), text) == 0) return int(body - colon - 1);
    }
    line = end + 2;
  }
  return -1;
}

// Started without DirectInput, the module's set-up (the XInput check, then the multimedia joysticks)
// steps in and out of the log's indentation in pairs: the lines after it keep the depth they had
// before. Begun one step in, so that a step out too many would show as well as one too few.
TEST_F(JoypadTest, StartingWithoutDirectInputLeavesTheLogIndentWhereItWas) {
  g_joyCount = 1;
  g_InputState.Initialized = 0;
  g_InputState.DirectInput = nullptr;
  SetLogOutputEnabled(1);
  Log_InitializeFile();
  const size_t start = testlog::ReadLog().size();
  Log_IncreaseIndent();
  Log_AddUtf16(u"before the input start\n");
  ASSERT_EQ(Input_Initialize(), 0);
  Log_AddUtf16(u"after the input start\n");
  Log_DecreaseIndent();
  EXPECT_EQ(g_InputState.DirectInput, INPUT_NO_DIRECTINPUT);
  EXPECT_EQ(g_InputState.PadCount, g_InputState.XInputPadCount + 1);
  EXPECT_EQ(Input_Terminate(), 0);

  const std::string log = testlog::ReadLog();
  struct Line {
    std::u16string text;
    int depth;
  };
  const Line lines[] = {
      {u"before the input start", 1},
      {u"ジョイパッドの初期化... ", 2},
      {u"XInput 対応コントローラーのチェックを開始します", 3},
      {u"XInput 対応コントローラーのチェック完了", 3},
      {u"ジョイパッドの初期化は正常に終了しました", 2},
      {u"パッドの数は ", 2},
      {u"入力関連の初期化をしました", 1},
      {u"after the input start", 1},
  };
  for (const Line &line : lines) {
    EXPECT_EQ(LogDepth(log, start, testlog::Utf8(line.text)), line.depth) << testlog::Utf8(line.text) << "\n" << log.substr(start);
  }
  EXPECT_EQ(log.find(testlog::Utf8(u"DirectInput 対応ジョイパッドの列挙"), start), std::string::npos) << log.substr(start);
}

// ---- DirectInput controllers ---------------------------------------------------------------------

using Calls = std::vector<std::string>;

using testlog::ReadLog;
using testlog::Utf8;

// The first of lines missing from log when they are looked for one after the other, or "".
std::string MissingInOrder(const std::string &log, const std::vector<std::u16string> &lines) {
  size_t at = 0;
  for (const std::u16string &line : lines) {
    const std::string wanted = Utf8(line);
    const size_t found = log.find(wanted, at);
    if (found == std::string::npos) return wanted;
    at = found + wanted.size();
  }
  return "";
}

constexpr DWORD kPadProduct = 0x028E045E;  // product 0x028E, vendor 0x045E as DirectInput packs them

class DirectInputPads : public JoypadTest {
 protected:
  void SetUp() override {
    JoypadTest::SetUp();
    fakedi::CountEvents(g_WinAPI);
    fakewmi::Install(g_WinAPI);
    g_InputState.NoDirectInput = 0;
    g_InputState.DirectInput = static_cast<IDirectInput8W *>(&directInput_);
    g_InputState.XInputPadCount = 0;
    g_InputState.KeyboardDevice = nullptr;
    g_WindowState.OSVersion = OS_VERSION_7;
    g_WindowState.RunInBackground = 0;
    SetLogOutputEnabled(1);
    Log_InitializeFile();  // a first run's log file is made now, not after logStart_ is taken
    logStart_ = ReadLog().size();
    fakedi::TakeCalls();
  }
  void TearDown() override {
    Input_TerminateJoypads();
    JoypadTest::TearDown();
  }

  std::string NewLog() const { return ReadLog().substr(logStart_); }

  // Registers the given controllers afresh and forgets the calls that made them.
  void Register(std::vector<fakedi::Device *> devices) {
    directInput_.attached = std::move(devices);
    ASSERT_EQ(Input_ResetupJoypads(), 0);
    fakedi::TakeCalls();
  }

  // A fake controller that lives until after TearDown, which releases what is still registered.
  fakedi::Device &Pad(std::string name, const wchar_t *instanceName, DWORD productId, DWORD instanceId, DWORD buttons = 12) {
    devices_.push_back(std::make_unique<fakedi::Device>(std::move(name), instanceName, productId, instanceId, buttons));
    return *devices_.back();
  }

  std::vector<std::unique_ptr<fakedi::Device>> devices_;
  fakedi::Object directInput_;
  size_t logStart_ = 0;
};

TEST_F(DirectInputPads, AControllerIsSetUpWithItsRangesDeadZonesEffectsAndEvent) {
  fakedi::Device &stick = Pad("stick", L"Arcade Stick", 0x12345678, 0x0A, 12);
  directInput_.attached = {&stick};
  ASSERT_EQ(Input_ResetupJoypads(), 0);
  EXPECT_EQ(directInput_.enumClass, DWORD(DI8DEVCLASS_GAMECTRL));
  EXPECT_EQ(directInput_.enumFlags, DWORD(DIEDFL_ATTACHEDONLY));
  ASSERT_EQ(g_InputState.PadCount, 1);
  EXPECT_EQ(IsJoypadXInput(1), 0);
  const JOYPAD_STATE &pad = g_InputState.Pads[0];
  EXPECT_EQ(pad.Device, static_cast<void *>(static_cast<IDirectInputDevice8W *>(&stick)));
  EXPECT_EQ(pad.XInputIndex, -1);
  EXPECT_EQ(pad.ButtonCount, 12);
  EXPECT_EQ(pad.DeadZone, 22937);
  EXPECT_EQ(std::wstring(pad.InstanceName), L"Arcade Stick");
  EXPECT_EQ(std::memcmp(pad.ProductGuid, &stick.Instance().guidProduct, 16), 0);
  EXPECT_EQ(std::memcmp(pad.InstanceGuid, &stick.Instance().guidInstance, 16), 0);
  EXPECT_EQ(stick.Format(), &c_dfDIJoystick);
  for (DWORD offset : {DIJOFS_X, DIJOFS_Y, DIJOFS_Z, DIJOFS_RX, DIJOFS_RY, DIJOFS_RZ}) {
    ASSERT_EQ(stick.Ranges().count(offset), 1u) << offset;
    EXPECT_EQ(stick.Ranges().at(offset), std::make_pair(LONG(-1000), LONG(1000))) << offset;
    ASSERT_EQ(stick.DeadZones().count(offset), 1u) << offset;
    EXPECT_EQ(stick.DeadZones().at(offset), 3499u) << offset;  // 0.35 of 10000 as 22937 * 10000 >> 16
  }
  EXPECT_EQ(stick.Event(), pad.Event);
  EXPECT_NE(pad.Event, nullptr);
  EXPECT_EQ(fakedi::OpenEvents(), 1);
  EXPECT_EQ(fakedi::TakeCalls(), (Calls{"stick.Level foreground exclusive", "stick.SetEventNotification", "stick.Acquire"}));

  // Motor 1 is the sine with its envelope, motor 0 the constant force; both start off at full power.
  const fakedi::Effect *sine = stick.Made(GUID_Sine);
  const fakedi::Effect *force = stick.Made(GUID_ConstantForce);
  ASSERT_NE(sine, nullptr);
  ASSERT_NE(force, nullptr);
  EXPECT_EQ(pad.Motors[1].Effect, static_cast<const void *>(static_cast<const IDirectInputEffect *>(sine)));
  EXPECT_EQ(pad.Motors[0].Effect, static_cast<const void *>(static_cast<const IDirectInputEffect *>(force)));
  for (const JOYPAD_MOTOR &motor : pad.Motors) {
    EXPECT_EQ(motor.Playing, 0);
    EXPECT_EQ(motor.Power, 10000);
  }
  EXPECT_EQ(Input_Platform_CanVibrate(&pad, 0), 1);
  EXPECT_EQ(Input_Platform_CanVibrate(&pad, 1), 1);
  for (const fakedi::Effect *effect : {sine, force}) {
    const DIEFFECT &made = effect->Made();
    EXPECT_EQ(made.dwDuration, INFINITE);
    EXPECT_EQ(made.dwSamplePeriod, 0u);
    EXPECT_EQ(made.dwGain, 10000u);
    EXPECT_EQ(made.dwTriggerButton, DIEB_NOTRIGGER);
    EXPECT_EQ(made.dwStartDelay, 0u);
    ASSERT_EQ(made.cAxes, 2u);
    EXPECT_EQ(effect->Axes()[0], DWORD(DIJOFS_X));
    EXPECT_EQ(effect->Axes()[1], DWORD(DIJOFS_Y));
    EXPECT_EQ(effect->Directions()[0], 0);
    EXPECT_EQ(effect->Directions()[1], 0);
  }
  EXPECT_EQ(sine->Made().dwFlags, DWORD(DIEFF_OBJECTOFFSETS | DIEFF_POLAR));
  ASSERT_NE(sine->Envelope(), nullptr);
  EXPECT_EQ(sine->Envelope()->dwAttackLevel, 0u);
  EXPECT_EQ(sine->Envelope()->dwAttackTime, 500000u);
  EXPECT_EQ(sine->Envelope()->dwFadeLevel, 0u);
  EXPECT_EQ(sine->Envelope()->dwFadeTime, 1000000u);
  ASSERT_EQ(sine->Made().cbTypeSpecificParams, sizeof(DIPERIODIC));
  const DIPERIODIC *periodic = static_cast<const DIPERIODIC *>(sine->MadeBlock());
  EXPECT_EQ(periodic->dwMagnitude, 10000u);
  EXPECT_EQ(periodic->lOffset, 0);
  EXPECT_EQ(periodic->dwPhase, 0u);
  EXPECT_EQ(periodic->dwPeriod, 1500000u);
  EXPECT_EQ(force->Made().dwFlags, DWORD(DIEFF_OBJECTOFFSETS | DIEFF_CARTESIAN));
  EXPECT_EQ(force->Envelope(), nullptr);
  ASSERT_EQ(force->Made().cbTypeSpecificParams, sizeof(DICONSTANTFORCE));
  EXPECT_EQ(static_cast<const DICONSTANTFORCE *>(force->MadeBlock())->lMagnitude, 10000);

  EXPECT_EQ(MissingInOrder(NewLog(), {u"DirectInput 対応入力装置を検出しました",
                                      u"Device Product GUID  : 12345678,0000,0000,00,00,50,49,44,56,49,44",
                                      u"Device Instance GUID : 0000000a,1111,2222,01,02,03,04,05,06,07,08",
                                      u"DirectInputDevice8 の作成... 成功",
                                      u"DirectInputDevice の情報を取得します... 成功",
                                      u"Device Product Name  : Arcade Stick",
                                      u"Device Instance Name : Arcade Stick",
                                      u"検出した DirectInput 対応入力装置が Xbox360コントローラーか確認... 不一致",
                                      u"検出した DirectInput 対応入力装置が XboxOneコントローラーか確認... 不一致",
                                      u"DirectInputDevice のデータ形式に JOYSTICK 形式を設定... 成功",
                                      u"DirectInputDevice の協調レベルに DISCL_FOREGROUND | DISCL_EXCLUSIVE を設定... 成功",
                                      u"DirectInputDevice から取得する X軸 の値の範囲を設定... 成功",
                                      u"DirectInputDevice から取得する Rz軸 の値の範囲を設定... 成功",
                                      u"DirectInputDevice のボタンの数を取得... 成功　ボタンの数は 12 個です",
                                      u"DirectInputDevice の X軸 のデッドゾーンを設定... 成功",
                                      u"DirectInputDevice の Rz軸 のデッドゾーンを設定... 成功",
                                      u"DirectInputDevice の DirectInputEffect No.0 を作成... 成功",
                                      u"DirectInputDevice の DirectInputEffect No.1 を作成... 成功",
                                      u"DirectInputDevice の通知処理用の Event を作成... 成功",
                                      u"DirectInputDevice の通知処理用の Event を DirectInputDevice に設定... 成功",
                                      u"DirectInputDevice のアクセス権を取得... 成功",
                                      u"検出した DirectInput 対応入力装置を入力ナンバー 0 で登録します",
                                      u"検出した DirectInput 対応入力装置の初期化は正常に終了しました",
                                      u"ジョイパッドの初期化は正常に終了しました"}),
            "");
  // Before Windows 10 WMI is not asked.
  EXPECT_EQ(fakewmi::TheSeen().creates, 0);
  EXPECT_EQ(NewLog().find(Utf8(u"XInput 対応コントローラーか確認")), std::string::npos);
}

TEST_F(DirectInputPads, ReleaseStopsUnloadsAndReleasesTheEffectsBeforeTheDevice) {
  fakedi::Device &stick = Pad("stick", L"Arcade Stick", 0x12345678, 0x0A);
  Register({&stick});
  ASSERT_EQ(g_InputState.PadCount, 1);
  EXPECT_EQ(stick.Refs(), 2u);
  EXPECT_EQ(Input_TerminateJoypads(), 0);
  EXPECT_EQ(fakedi::TakeCalls(),
            (Calls{"stick.Unacquire", "stick.SetEventNotification none", "stick.force.Stop", "stick.force.Unload",
                   "stick.force.Release", "stick.sine.Stop", "stick.sine.Unload", "stick.sine.Release", "stick.Release"}));
  EXPECT_EQ(g_InputState.PadCount, 0);
  EXPECT_EQ(stick.Refs(), 1u);
  EXPECT_EQ(stick.LiveEffects(), 0);
  EXPECT_EQ(fakedi::OpenEvents(), 0);
}

// A controller that XInput reads, whatever its name, is registered once: by XInput. Known names are
// matched in any letter case; from Windows 10 on, WMI's device path with "IG_" and the product's
// vendor and product ids tells the rest. Without any XInput pad the controller is DirectInput's.
TEST_F(DirectInputPads, AControllerThatXInputReadsIsRegisteredOnce) {
  const std::wstring xinputPath = L"HID\\VID_045E&PID_028E&IG_00\\7&2A1B&0&0000";
  const char16_t *kBy360 = u"Xbox360コントローラーか確認... 一致";
  const char16_t *kByOne = u"XboxOneコントローラーか確認... 一致";
  const char16_t *kNotByOne = u"XboxOneコントローラーか確認... 不一致";
  const char16_t *kByWmi = u"XInput 対応コントローラーか確認... 一致";
  const char16_t *kNotByWmi = u"XInput 対応コントローラーか確認... 不一致";
  struct Case {
    const wchar_t *name;
    bool xinputPad;
    int os;
    std::vector<std::optional<std::wstring>> wmi;
    int pads;  // registered in all
    bool wmiAsked;
    const char16_t *check;  // the last check with its outcome
  };
  const Case cases[] = {
      {L"Controller (XBOX 360 For Windows)", true, OS_VERSION_10, {xinputPath}, 1, false, kBy360},
      {L"controller (xbox one for windows)", true, OS_VERSION_10, {xinputPath}, 1, false, kByOne},
      {L"Controller (XBOX 360 For Windows)", false, OS_VERSION_10, {xinputPath}, 1, false, kBy360},
      {L"Wireless Controller", true, OS_VERSION_10, {L"ROOT\\SYSTEM\\0001", std::nullopt, xinputPath}, 1, true, kByWmi},
      {L"Wireless Controller", true, OS_VERSION_11, {L"HID\\VID_045e&PID_028e&IG_01\\7&1"}, 1, true, kByWmi},
      {L"Wireless Controller", true, OS_VERSION_10, {L"HID\\VID_045E&PID_028E\\7&2A1B&0&0000"}, 2, true, kNotByWmi},
      {L"Wireless Controller", true, OS_VERSION_10, {L"HID\\VID_045E&PID_02FF&IG_00\\7&1"}, 2, true, kNotByWmi},
      {L"Wireless Controller", true, OS_VERSION_10, {}, 2, true, kNotByWmi},
      {L"Wireless Controller", true, OS_VERSION_81, {xinputPath}, 2, false, kNotByOne},
      {L"Wireless Controller", false, OS_VERSION_10, {xinputPath}, 1, true, kByWmi},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << std::string(c.name, c.name + wcslen(c.name)) << " xinput " << c.xinputPad << " os "
                                    << c.os << " wmi entries " << c.wmi.size());
    fakedi::Device &pad = Pad("pad", c.name, kPadProduct, 0x20);
    g_connected[0] = c.xinputPad;
    g_WindowState.OSVersion = c.os;
    fakewmi::Install(g_WinAPI);
    fakewmi::TheAnswer().deviceIds = c.wmi;
    directInput_.attached = {&pad};
    ASSERT_EQ(Input_ResetupJoypads(), 0);
    EXPECT_EQ(g_InputState.PadCount, c.pads);
    EXPECT_EQ(g_InputState.XInputPadCount, c.xinputPad ? 1 : 0);
    const bool direct = c.pads > g_InputState.XInputPadCount;
    EXPECT_EQ(pad.Refs(), direct ? 2u : 1u);
    EXPECT_EQ(pad.LiveEffects(), direct ? 2 : 0);
    EXPECT_EQ(fakedi::OpenEvents(), direct ? 1 : 0);
    EXPECT_EQ(fakewmi::TheSeen().creates, c.wmiAsked ? 1 : 0);
    EXPECT_EQ(MissingInOrder(NewLog(), {u"DirectInputDevice8 の作成... 成功", c.check,
                                        direct ? u"入力ナンバー" : u"検出した DirectInput 対応入力装置の初期化を中断します"}),
              "");
    Input_TerminateJoypads();
    EXPECT_EQ(pad.Refs(), 1u);
    EXPECT_EQ(pad.LiveEffects(), 0);
    EXPECT_EQ(fakedi::OpenEvents(), 0);
    logStart_ = ReadLog().size();
  }
}

// The WMI question: the "Win32_PNPEntity" instances of root\cimv2, 20 a step with a 10 s time-out,
// and a "DeviceID" with "IG_" whose VID_ and PID_ (0 when absent or unreadable) make the GUID's first
// 32 bits. Whatever the answer, every object and string is released and COM ends as often as it
// started.
TEST_F(DirectInputPads, TheWmiAnswerIsReadInStepsAndReleasedWhole) {
  std::vector<std::optional<std::wstring>> many;
  for (int i = 0; i < 25; ++i) many.push_back(L"USB\\VID_1234&PID_" + std::to_wstring(1000 + i) + L"\\5&1");
  std::vector<std::optional<std::wstring>> manyThenPad = many;
  manyThenPad[22] = L"HID\\VID_045E&PID_028E&IG_00\\7&1";
  struct Case {
    const char *what;
    std::vector<std::optional<std::wstring>> ids;
    DWORD product;
    int expected;
    fakewmi::Answer failures;
    int steps;  // Next calls, 0 for any
  };
  auto failing = [](HRESULT fakewmi::Answer::*field, HRESULT result) {
    fakewmi::Answer answer;
    answer.*field = result;
    return answer;
  };
  const std::vector<std::optional<std::wstring>> pad = {L"HID\\VID_045E&PID_028E&IG_00\\7&1"};
  const Case cases[] = {
      {"match in the second step", manyThenPad, kPadProduct, 1, {}, 2},
      {"no match in 25", many, kPadProduct, 0, {}, 0},
      {"lower-case digits", {L"HID\\VID_045e&PID_028e&IG_00"}, kPadProduct, 1, {}, 0},
      {"no PID", {L"USB\\VID_045E&IG_00"}, 0x0000045E, 1, {}, 0},
      {"no VID", {L"HID\\PID_028E&IG_00"}, 0x028E0000, 1, {}, 0},
      {"unreadable VID", {L"HID\\VID_ZZ&PID_028E&IG_00"}, 0x028E0000, 1, {}, 0},
      {"short PID", {L"HID\\VID_045E&PID_8E&IG_00"}, 0x008E045E, 1, {}, 0},
      {"no IG_", {L"HID\\VID_045E&PID_028E\\7&1"}, kPadProduct, 0, {}, 0},
      {"not a string first", {std::nullopt, pad[0]}, kPadProduct, 1, {}, 0},
      {"COM already in another mode", pad, kPadProduct, 1, failing(&fakewmi::Answer::coInitialize, RPC_E_CHANGED_MODE), 0},
      {"COM already started", pad, kPadProduct, 1, failing(&fakewmi::Answer::coInitialize, S_FALSE), 0},
      {"no locator", pad, kPadProduct, 0, failing(&fakewmi::Answer::create, REGDB_E_CLASSNOTREG), 0},
      {"no connection", pad, kPadProduct, 0, failing(&fakewmi::Answer::connect, WBEM_E_INVALID_NAMESPACE), 0},
      {"no blanket", pad, kPadProduct, 0, failing(&fakewmi::Answer::blanket, E_ACCESSDENIED), 0},
      {"no enumeration", pad, kPadProduct, 0, failing(&fakewmi::Answer::enumerate, WBEM_E_INVALID_CLASS), 0},
      {"a failed step", pad, kPadProduct, 0, failing(&fakewmi::Answer::next, WBEM_E_FAILED), 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    fakewmi::Install(g_WinAPI);
    fakewmi::TheAnswer() = c.failures;
    fakewmi::TheAnswer().deviceIds = c.ids;
    const GUID product = {c.product, 0, 0, {0, 0, 0x50, 0x49, 0x44, 0x56, 0x49, 0x44}};
    EXPECT_EQ(InputWin_IsXInputDevice(&product), c.expected);
    const fakewmi::Seen &seen = fakewmi::TheSeen();
    EXPECT_EQ(seen.liveObjects, 0);
    EXPECT_EQ(seen.liveStrings, 0);
    EXPECT_EQ(seen.coUninitializes, seen.coInitializes);
    EXPECT_EQ(seen.coInitializes, SUCCEEDED(c.failures.coInitialize) ? 1 : 0);
    if (c.steps != 0) {
      EXPECT_EQ(int(seen.stepCounts.size()), c.steps);
    }
    for (size_t i = 0; i < seen.stepCounts.size(); ++i) {
      EXPECT_EQ(seen.stepCounts[i], 20u);
      EXPECT_EQ(seen.timeouts[i], 10000);
    }
    if (FAILED(c.failures.create)) continue;
    EXPECT_EQ(seen.space, L"\\\\.\\root\\cimv2");
    if (FAILED(c.failures.connect)) continue;
    EXPECT_EQ(seen.authentication, DWORD(RPC_C_AUTHN_WINNT));
    EXPECT_EQ(seen.authorisation, DWORD(RPC_C_AUTHZ_NONE));
    EXPECT_EQ(seen.level, DWORD(RPC_C_AUTHN_LEVEL_CALL));
    EXPECT_EQ(seen.impersonation, DWORD(RPC_C_IMP_LEVEL_IMPERSONATE));
    if (FAILED(c.failures.blanket)) continue;
    EXPECT_EQ(seen.className, L"Win32_PNPEntity");
    if (!seen.property.empty()) {
      EXPECT_EQ(seen.property, L"DeviceID");
    }
  }
}

// A failed required step gives the controller up with its line, and releases the effects, the
// device and the event made for it; the next controller is still set up.
TEST_F(DirectInputPads, AControllerThatFailsARequiredStepLeavesNothing) {
  struct Case {
    std::vector<std::pair<std::string, std::vector<HRESULT>>> failures;
    const char16_t *line;
  };
  const Case cases[] = {
      {{{"CreateDevice", {E_FAIL}}}, u"DirectInputDevice8 の作成... 失敗 Error Code :0x80004005"},
      {{{"GetDeviceInfo", {DIERR_INVALIDPARAM}}}, u"DirectInputDevice の情報を取得します... 失敗 ErrorCode :80070057"},
      {{{"SetDataFormat", {DIERR_ACQUIRED}}}, u"JOYSTICK 形式を設定... 失敗 Error Code :0x800700aa"},
      {{{"GetCapabilities", {DIERR_NOTINITIALIZED}}}, u"ボタンの数を取得... 失敗 Error Code :0x80070015"},
      {{{"SetEventNotification", {DIERR_ACQUIRED}}}, u"DirectInputDevice に設定... 失敗 Error Code :0x800700aa"},
      {{{"Acquire", {DIERR_OTHERAPPHASPRIO, DIERR_OTHERAPPHASPRIO}}}, u"失敗 Error Code :0x80070005"},
      {{{"Acquire", {DIERR_OTHERAPPHASPRIO}}, {"SetCooperativeLevel", {S_OK, E_ACCESSDENIED}}},
       u"DISCL_BACKGROUND | DISCL_NONEXCLUSIVE に変更... 失敗 Error Code :0x80070005"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(Utf8(c.line));
    fakedi::Device &bad = Pad("bad", L"Broken Pad", 0x11112222, 0x31);
    fakedi::Device &good = Pad("good", L"Good Pad", 0x33334444, 0x32);
    for (const auto &failure : c.failures) bad.Fail(failure.first, failure.second);
    directInput_.attached = {&bad, &good};
    ASSERT_EQ(Input_ResetupJoypads(), 0);
    ASSERT_EQ(g_InputState.PadCount, 1);
    EXPECT_EQ(g_InputState.Pads[0].Device, static_cast<void *>(static_cast<IDirectInputDevice8W *>(&good)));
    EXPECT_EQ(bad.Refs(), 1u);
    EXPECT_EQ(bad.LiveEffects(), 0);
    EXPECT_EQ(fakedi::OpenEvents(), 1);  // the good pad's
    EXPECT_EQ(MissingInOrder(NewLog(), {c.line, u"検出した DirectInput 対応入力装置の初期化を中断します",
                                        u"検出した DirectInput 対応入力装置を入力ナンバー 0 で登録します"}),
              "");
    Input_TerminateJoypads();
    EXPECT_EQ(fakedi::OpenEvents(), 0);
    logStart_ = ReadLog().size();
  }
}

// Steps that may fail without giving the controller up: the levels fall back to the background
// non-exclusive one, ranges and dead zones are only logged, and a motor whose effect could not be
// made cannot vibrate.
TEST_F(DirectInputPads, OptionalStepsOnlyLogTheirFailures) {
  fakedi::Device &pad = Pad("pad", L"Plain Pad", 0x55556666, 0x40);
  pad.Fail("SetCooperativeLevel", {DIERR_INVALIDPARAM});
  pad.Fail("SetProperty", std::vector<HRESULT>(12, DIERR_UNSUPPORTED));
  pad.Fail("CreateEffect sine", {DIERR_DEVICENOTREG});
  pad.Fail("Acquire", {DIERR_OTHERAPPHASPRIO});
  directInput_.attached = {&pad};
  ASSERT_EQ(Input_ResetupJoypads(), 0);
  ASSERT_EQ(g_InputState.PadCount, 1);
  EXPECT_EQ(fakedi::TakeCalls(),
            (Calls{"pad.Level foreground exclusive failed", "pad.Level background nonexclusive", "pad.SetEventNotification",
                   "pad.Acquire failed", "pad.Level background nonexclusive", "pad.Acquire"}));
  const JOYPAD_STATE &state = g_InputState.Pads[0];
  EXPECT_EQ(Input_Platform_CanVibrate(&state, 0), 1);
  EXPECT_EQ(Input_Platform_CanVibrate(&state, 1), 0);
  EXPECT_EQ(MissingInOrder(NewLog(), {u"DISCL_FOREGROUND | DISCL_EXCLUSIVE を設定... 失敗 Error Code :0x80070057",
                                      u"DISCL_BACKGROUND | DISCL_NONEXCLUSIVE を設定... 成功",
                                      u"X軸 の値の範囲を設定... 失敗 Error Code :0x80004001",
                                      u"Rz軸 のデッドゾーンを設定... 失敗 Error Code :0x80004001",
                                      u"DirectInputEffect No.0 を作成... 失敗 Error Code :0x80040154",
                                      u"DirectInputEffect No.1 を作成... 成功",
                                      u"アクセス権を取得... 失敗 Error Code :0x80070005",
                                      u"DISCL_BACKGROUND | DISCL_NONEXCLUSIVE に変更... 成功",
                                      u"入力ナンバー 0 で登録します"}),
            "");
}

// The motors drive the effects while the window is active: a new power is sent and the effect
// started, a playing effect gets its new power with the start flag, an unchanged one nothing; losing
// the focus stops both and sends 0; stopping a motor stops its effect. Each effect gets the block of
// its own type, so the sine is not refused.
TEST_F(DirectInputPads, MotorsDriveTheirEffects) {
  fakedi::Device &pad = Pad("pad", L"Rumble Pad", 0x77778888, 0x50);
  Register({&pad});
  JOYPAD_MOTOR *motors = g_InputState.Pads[0].Motors;
  auto play = [&](int m, int power, int playTime = -1) {
    motors[m].Playing = 1;
    motors[m].Power = power;
    motors[m].PlayTime = playTime;
    motors[m].Elapsed = 0;
  };
  struct Step {
    const char *what;
    std::function<void()> act;
    Calls calls;
  };
  const Step steps[] = {
      {"motor 0 at 5000", [&] { play(0, 5000); Input_RefreshVibrationState(); }, {"pad.force.Set 5000", "pad.force.Start"}},
      {"motor 0 at 8000", [&] { play(0, 8000); Input_RefreshVibrationState(); }, {"pad.force.Set 8000 start"}},
      {"unchanged", [&] { Input_RefreshVibrationState(); }, {}},
      {"motor 1 at 3000", [&] { play(1, 3000); Input_RefreshVibrationState(); }, {"pad.sine.Set 3000", "pad.sine.Start"}},
      {"focus lost", [&] { g_WindowState.Active = 0; Input_RefreshVibrationState(); },
       {"pad.force.Stop", "pad.force.Set 0", "pad.sine.Stop", "pad.sine.Set 0"}},
      {"still inactive", [&] { Input_RefreshVibrationState(); }, {}},
      {"focus back", [&] { g_WindowState.Active = 1; Input_RefreshVibrationState(); },
       {"pad.force.Set 8000", "pad.force.Start", "pad.sine.Set 3000", "pad.sine.Start"}},
      {"motor 0 stopped", [&] { StopJoypadRumble(1, 0); }, {"pad.force.Stop", "pad.force.Set 0"}},
      {"motor 1 runs out", [&] { motors[1].PlayTime = 0; Input_ProcessJoypadVibration(); }, {"pad.sine.Stop", "pad.sine.Set 0"}},
      {"both again", [&] { play(0, 10000); play(1, 2500); Input_ProcessJoypadVibration(); },
       {"pad.force.Set 10000", "pad.force.Start", "pad.sine.Set 2500", "pad.sine.Start"}},
      {"all stopped", [&] { StopJoypadRumble(1, -1); },
       {"pad.force.Stop", "pad.force.Set 0", "pad.sine.Stop", "pad.sine.Set 0"}},
  };
  for (const Step &step : steps) {
    step.act();
    EXPECT_EQ(fakedi::TakeCalls(), step.calls) << step.what;
  }
  EXPECT_EQ(motors[0].Power, 10000);
  EXPECT_EQ(motors[1].Playing, 0);
  const fakedi::Effect *sine = pad.Made(GUID_Sine);
  ASSERT_NE(sine, nullptr);
  for (const fakedi::Sent &sent : sine->SentList()) EXPECT_EQ(sent.period, 1500000u) << sent.magnitude;
}

// Activation takes each controller back: unacquired, then exclusive in the foreground while the
// window has the focus (or in the background, non-exclusive, when it has not or that fails), and
// acquired, falling back to the background level once; the keyboard after the pads.
TEST_F(DirectInputPads, ActivationReacquiresThePadsThenTheKeyboard) {
  fakedi::Device &pad = Pad("pad", L"Plain Pad", 0x55556666, 0x60);
  fakedi::Device &keyboard = Pad("keyboard", L"Keyboard", 0, 0x61);
  Register({&pad});
  g_InputState.KeyboardDevice = static_cast<IDirectInputDevice8W *>(&keyboard);
  struct Case {
    const char *what;
    int active;
    std::vector<HRESULT> levels, acquires;
    Calls calls;
  };
  const Case cases[] = {
      {"active", 1, {}, {}, {"pad.Unacquire", "pad.Level foreground exclusive", "pad.Acquire"}},
      {"inactive", 0, {}, {}, {"pad.Unacquire", "pad.Level background nonexclusive", "pad.Acquire"}},
      {"exclusive refused", 1, {DIERR_INVALIDPARAM}, {},
       {"pad.Unacquire", "pad.Level foreground exclusive failed", "pad.Level background nonexclusive", "pad.Acquire"}},
      {"acquire refused once", 1, {}, {DIERR_OTHERAPPHASPRIO},
       {"pad.Unacquire", "pad.Level foreground exclusive", "pad.Acquire failed", "pad.Level background nonexclusive",
        "pad.Acquire"}},
  };
  for (const Case &c : cases) {
    g_WindowState.Active = c.active;
    pad.Fail("SetCooperativeLevel", c.levels);
    pad.Fail("Acquire", c.acquires);
    EXPECT_EQ(InputWin_RefreshAcquire(), 0);
    Calls expected = c.calls;
    expected.push_back("keyboard.Unacquire");
    expected.push_back("keyboard.Acquire");
    EXPECT_EQ(fakedi::TakeCalls(), expected) << c.what;
  }
  g_InputState.KeyboardDevice = nullptr;
}

// ---- The XInput library ---------------------------------------------------------------------------

std::wstring FolderOf(const wchar_t *path) {
  std::wstring text = path;
  text = text.substr(0, text.find_last_of(L"\\/"));
  for (wchar_t &c : text) c = wchar_t(towlower(c));
  return text;
}

// The child, a copy of this program beside a planted "xinput1_4.dll": the start loads the one in the
// program's folder, looked for there first. (Wine, finding a copy of one of its own libraries there,
// runs its own XInput under that path, so what the library then offers is not checked.)
TEST(DISABLED_XInputBesideTheProgramChild, TheProgramsFolderIsSearchedFirst) {
  ASSERT_EQ(GetModuleHandleW(L"xinput1_4.dll"), nullptr) << "already loaded: the test would prove nothing";
  ASSERT_EQ(Input_Initialize(), 0);
  ASSERT_NE(g_InputState.XInputLibrary, nullptr);
  wchar_t library[MAX_PATH] = {}, program[MAX_PATH] = {};
  ASSERT_NE(GetModuleFileNameW(static_cast<HMODULE>(g_InputState.XInputLibrary), library, MAX_PATH), 0u);
  ASSERT_NE(GetModuleFileNameW(nullptr, program, MAX_PATH), 0u);
  EXPECT_EQ(FolderOf(library), FolderOf(program)) << std::string(library, library + wcslen(library));
  EXPECT_EQ(Input_Terminate(), 0);
}

// XInput wrappers are installed beside the program: that copy is the one taken. (Wine prefers its own
// copy of a library it provides unless told otherwise; Windows takes the one beside the program.)
TEST(XInputLibrary, TheOneBesideTheProgramIsTaken) {
  std::wstring overrides = childprocess::Variable(L"WINEDLLOVERRIDES");
  overrides += std::wstring(overrides.empty() ? L"" : L";") + L"xinput1_4=n,b";
  EXPECT_TRUE(childprocess::Passed(childprocess::RunBesidePlantedDlls(
      "DISABLED_XInputBesideTheProgramChild.*", "xinput_planted", {L"xinput1_4.dll"}, {{L"WINEDLLOVERRIDES", overrides}})));
}

// ---- Reading a DirectInput controller -------------------------------------------------------------

// The pump's messages come from this queue (through the function table's PeekMessage), and a
// device change is handed to the library's window procedure, as a real one would be; any other
// message runs the step a case gives.
std::deque<MSG> g_messages;
std::function<void()> g_onMessage;
DWORD g_fixedClock = 5000;

BOOL WINAPI QueuedPeekMessage(LPMSG message, HWND, UINT, UINT, UINT) {
  if (g_messages.empty()) return FALSE;
  *message = g_messages.front();
  g_messages.pop_front();
  return TRUE;
}
LRESULT WINAPI HandToTheLibrary(const MSG *message) {
  if (message->message == WM_DEVICECHANGE) return Window_Proc(message->hwnd, message->message, message->wParam, message->lParam);
  if (g_onMessage) g_onMessage();
  return 0;
}
DWORD WINAPI FixedTime() { return g_fixedClock; }

class DirectInputReads : public DirectInputPads {
 protected:
  void SetUp() override {
    DirectInputPads::SetUp();
    savedWindow_ = g_WindowState.MainWindow;
    savedThread_ = g_WindowState.MainThreadId;
    savedWindowMode_ = g_WindowState.WindowMode;
    g_WindowState.WindowMode = 1;
    // A window for the pump to run on; its messages are the queue's.
    g_WindowState.MainWindow = reinterpret_cast<HWND>(0x5150);
    g_WindowState.MainThreadId = GetCurrentThreadId();
    g_WinAPI.PeekMessageW = g_WinAPI.PeekMessageA = QueuedPeekMessage;
    g_WinAPI.DispatchMessageW = g_WinAPI.DispatchMessageA = HandToTheLibrary;
    g_WinAPI.timeGetTime = FixedTime;
    g_messages.clear();
    g_onMessage = nullptr;
  }
  void TearDown() override {
    g_messages.clear();
    g_onMessage = nullptr;
    DirectInputPads::TearDown();
    g_WindowState.MainWindow = savedWindow_;
    g_WindowState.MainThreadId = savedThread_;
    g_WindowState.WindowMode = savedWindowMode_;
  }
  static void DeviceChangeInThePump() {
    MSG message = {};
    message.hwnd = g_WindowState.MainWindow;
    message.message = WM_DEVICECHANGE;
    message.wParam = 7;  // DBT_DEVNODES_CHANGED
    g_messages.push_back(message);
  }
  HWND savedWindow_ = nullptr;
  uint32_t savedThread_ = 0;
  int32_t savedWindowMode_ = 0;
};

// A controller is read when the tick moved on or its event signals: polled, its state copied into
// the common state (a centred POV, 0xFFFF in the low word, reads -1) and a signalled event reset. A
// failed read pumps, acquires again (falling back to the background level) and reads once more.
TEST_F(DirectInputReads, AControllerIsReadOncePerTickOrWhenItSignals) {
  fakedi::Device &stick = Pad("stick", L"Arcade Stick", 0x12345678, 0x0A);
  Register({&stick});
  ASSERT_EQ(g_InputState.PadCount, 1);
  JOYPAD_STATE &pad = g_InputState.Pads[0];
  struct Case {
    const char *what;
    bool tick, signal;
    std::vector<std::pair<std::string, std::vector<HRESULT>>> failures;
    Calls calls;
    bool copied;
  };
  const Case cases[] = {
      {"a new tick", true, false, {}, {"stick.Poll", "stick.GetDeviceState"}, true},
      {"the same tick", false, false, {}, {}, false},
      {"the same tick, signalled", false, true, {}, {"stick.Poll", "stick.GetDeviceState", "event.Reset"}, true},
      {"a failed read acquires again", true, false, {{"GetDeviceState", {DIERR_INPUTLOST}}},
       {"stick.Poll", "stick.GetDeviceState failed", "stick.Acquire", "stick.GetDeviceState"}, true},
      {"no access at either level", true, false, {{"GetDeviceState", {DIERR_INPUTLOST}}, {"Acquire", {DIERR_OTHERAPPHASPRIO, DIERR_OTHERAPPHASPRIO}}},
       {"stick.Poll", "stick.GetDeviceState failed", "stick.Acquire failed", "stick.Level background nonexclusive", "stick.Acquire failed"},
       false},
  };
  int round = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ++round;
    for (const auto &failure : c.failures) stick.Fail(failure.first, failure.second);
    stick.state = {};
    stick.state.lX = 250 + round, stick.state.lY = -1000, stick.state.lZ = 7, stick.state.lRx = -3;
    stick.state.lRy = 999, stick.state.lRz = -500, stick.state.rglSlider[0] = 11, stick.state.rglSlider[1] = -12;
    stick.state.rgdwPOV[0] = 9000, stick.state.rgdwPOV[1] = 0xFFFFFFFF, stick.state.rgdwPOV[2] = 0xFFFF;
    stick.state.rgdwPOV[3] = 31500;
    stick.state.rgbButtons[0] = 0x80, stick.state.rgbButtons[31] = 0x80;
    const int beforeX = pad.X;
    if (c.tick) ++g_fixedClock;
    if (c.signal) SetEvent(static_cast<HANDLE>(pad.Event));
    fakedi::TakeCalls();
    EXPECT_EQ(Input_Platform_UpdateJoypad(0), 0);
    EXPECT_EQ(fakedi::TakeCalls(), c.calls);
    if (!c.copied) {
      EXPECT_EQ(pad.X, beforeX);
      continue;
    }
    EXPECT_EQ(pad.X, 250 + round);
    EXPECT_EQ(pad.Y, -1000);
    EXPECT_EQ(pad.Z, 7);
    EXPECT_EQ(pad.Rx, -3);
    EXPECT_EQ(pad.Ry, 999);
    EXPECT_EQ(pad.Rz, -500);
    EXPECT_EQ(pad.Sliders[0], 11);
    EXPECT_EQ(pad.Sliders[1], -12);
    EXPECT_EQ(pad.Pov[0], 9000);
    EXPECT_EQ(pad.Pov[1], -1);
    EXPECT_EQ(pad.Pov[2], -1);
    EXPECT_EQ(pad.Pov[3], 31500);
    EXPECT_EQ(pad.Buttons[0], 0x80);
    EXPECT_EQ(pad.Buttons[1], 0);
    EXPECT_EQ(pad.Buttons[31], 0x80);
    EXPECT_EQ(WaitForSingleObject(static_cast<HANDLE>(pad.Event), 0), DWORD(WAIT_TIMEOUT));
  }
}

// A device change handled in the pump of a failed read rebuilds the pad list: the controller and its
// event are released, and the read gives the pad up (-1) without touching either again, whether the
// pad's place is now empty, another controller's or the same controller's, handed out anew as a new
// object (as DirectInput does), which is not read either.
TEST_F(DirectInputReads, APadReleasedInThePumpIsNotTouchedAgain) {
  struct Case {
    const char *what;
    bool sameArrives, otherArrives;
    int pads;
  };
  const Case cases[] = {
      {"unplugged", false, false, 0},
      {"another controller in its place", false, true, 1},
      {"the same controller made again", true, false, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    fakedi::Device &stick = Pad("stick", L"Arcade Stick", 0x12345678, 0x0A);
    fakedi::Device &again = Pad("again", L"Arcade Stick", 0x12345678, 0x0A);
    fakedi::Device &other = Pad("other", L"Other Pad", 0x9ABCDEF0, 0x0B);
    Register({&stick});
    ASSERT_EQ(g_InputState.PadCount, 1);
    stick.Fail("GetDeviceState", {DIERR_INPUTLOST});
    SetEvent(static_cast<HANDLE>(g_InputState.Pads[0].Event));
    directInput_.attached.clear();
    if (c.sameArrives) directInput_.attached.push_back(&again);
    if (c.otherArrives) directInput_.attached.push_back(&other);
    DeviceChangeInThePump();
    ++g_fixedClock;
    EXPECT_EQ(Input_Platform_UpdateJoypad(0), -1);
    const Calls calls = fakedi::TakeCalls();
    // The stick's last call is its release; after it no event is reset and no controller read.
    size_t released = 0;
    for (size_t i = 0; i < calls.size(); ++i) {
      if (calls[i] == "stick.Release") released = i;
    }
    ASSERT_NE(released, 0u) << "the pump released nothing";
    for (size_t i = released + 1; i < calls.size(); ++i) {
      EXPECT_NE(calls[i].rfind("stick.", 0), 0u) << "after its release: " << calls[i];
      EXPECT_NE(calls[i].rfind("event.Reset", 0), 0u) << calls[i];
      EXPECT_EQ(calls[i].find(".GetDeviceState"), std::string::npos) << calls[i];
    }
    EXPECT_EQ(g_InputState.PadCount, c.pads);
    EXPECT_EQ(fakedi::OpenEvents(), c.pads);
    Input_TerminateJoypads();
    EXPECT_EQ(stick.Refs(), 1u);
    EXPECT_EQ(again.Refs(), 1u);
    EXPECT_EQ(other.Refs(), 1u);
    EXPECT_EQ(fakedi::OpenEvents(), 0);
    logStart_ = ReadLog().size();
  }
}

// The DirectInput keyboard (before Vista) read after a pump in which the module started again (as a
// device rebuilt on activation restarts it): the event the read began with is closed, so the read
// gives up rather than reset it.
TEST_F(DirectInputReads, AKeyboardReadOutlivedByItsEventGivesUp) {
  g_WindowState.OSVersion = OS_VERSION_XP;
  fakedi::Device &keyboard = Pad("keyboard", L"Keyboard", 0, 0x61);
  fakedi::Device &restarted = Pad("restarted", L"Keyboard", 0, 0x62);
  HANDLE event = fakedi::CountedCreateEvent(nullptr, TRUE, FALSE, nullptr);
  g_InputState.KeyboardDevice = static_cast<IDirectInputDevice8W *>(&keyboard);
  g_InputState.KeyboardEvent = event;
  keyboard.state.lX = 1;
  struct Case {
    const char *what;
    bool restart;
    int result;
    Calls calls;
  };
  const Case cases[] = {
      {"a signalled read", false, 1, {"keyboard.GetDeviceState", "event.Reset"}},
      {"a restart in the pump", true, 0, {"keyboard.Release"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    SetEvent(static_cast<HANDLE>(g_InputState.KeyboardEvent));
    if (c.restart) {
      MSG message = {};
      message.hwnd = g_WindowState.MainWindow;
      message.message = WM_APP;
      g_messages.push_back(message);
      g_onMessage = [&] {
        // The new event is made before the old one is closed, so that its handle is another value
        // (one reused would be the live new event, which is no harm to reset).
        HANDLE made = fakedi::CountedCreateEvent(nullptr, TRUE, FALSE, nullptr);
        keyboard.Release();
        fakedi::CountedCloseHandle(static_cast<HANDLE>(g_InputState.KeyboardEvent));
        g_InputState.KeyboardDevice = static_cast<IDirectInputDevice8W *>(&restarted);
        g_InputState.KeyboardEvent = made;
      };
    }
    fakedi::TakeCalls();
    EXPECT_EQ(Input_UpdateKeyboard(1), c.result);
    EXPECT_EQ(fakedi::TakeCalls(), c.calls);
  }
  fakedi::CountedCloseHandle(static_cast<HANDLE>(g_InputState.KeyboardEvent));
  g_InputState.KeyboardDevice = nullptr;
  g_InputState.KeyboardEvent = nullptr;
  EXPECT_EQ(fakedi::OpenEvents(), 0);
}

}  // namespace
