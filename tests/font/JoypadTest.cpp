// Joypads through fakes of XInputGetState in the input record and of the multimedia joystick entries
// in the library's function table: registration, the conversions of sticks, triggers, d-pad and
// buttons into the common state and the button mask, and the keyboard merged through pad 1's key map,
// all through the public reads.

#include <windows.h>
#include <xinput.h>

#include <gtest/gtest.h>

#include <cstring>

#include "QnInput.h"
#include "QnInputWin.h"
#include "QnWinAPI.h"
#include "QnWindow.h"

namespace {

// Runs the library's joypad reading against made-up devices. The globals here hold what the fake
// XInput and multimedia joystick entries report; the fixture puts those entries into the function
// table and the input record, and each test sets the globals, registers pads and reads them back
// through the library's calls. Registration has to come before a pad is read by number, while
// keyboard input is written straight into the key state. The fixture saves both records before
// changing them and restores them after each test.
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
// Each call moves the clock on by one, so two successive reads do not see the same time.
DWORD WINAPI FakeTime() { return ++g_clock; }
// Ids from 0 up to g_joyCount - 1 exist, and each reports a Z axis, a POV and 8 buttons.
MMRESULT WINAPI FakeJoyCaps(UINT_PTR id, LPJOYCAPSW caps, UINT) {
  if (int(id) >= g_joyCount) return JOYERR_UNPLUGGED;
  std::memset(caps, 0, sizeof(*caps));
  caps->wCaps = JOYCAPS_HASZ | JOYCAPS_HASPOV;
  caps->wNumButtons = 8;
  return JOYERR_NOERROR;
}
// Every present id reports the same g_joy. The copy covers the whole record, including the size
// and flags the caller filled in.
MMRESULT WINAPI FakeJoyPos(UINT id, LPJOYINFOEX info) {
  if (int(id) >= g_joyCount) return JOYERR_UNPLUGGED;
  *info = g_joy;
  return JOYERR_NOERROR;
}

class JoypadTest : public testing::Test {
 protected:
  void SetUp() override {
    // The table is set up before it is saved, so TearDown puts back a complete one without the
    // fakes.
    WinAPI_Setup();
    savedApi = g_WinAPI;
    savedInput = g_InputState;
    g_WinAPI.timeGetTime = FakeTime;
    g_WinAPI.joyGetDevCapsW = FakeJoyCaps;
    g_WinAPI.joyGetPosEx = FakeJoyPos;
    std::memset(g_pads, 0, sizeof(g_pads));
    std::memset(g_connected, 0, sizeof(g_connected));
    g_joyCount = 0;
    g_joy = {};
    // The input record is marked as started and without DirectInput by hand, leaving the fakes and
    // KeyState as the sources of input.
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
  }
  WINAPI_TABLE savedApi;
  INPUT_STATE savedInput;
};

TEST_F(JoypadTest, XInputConversionsFollowTheDeadZoneAndInversion) {
  struct Case {
    int value, x, y;
  };
  // Values up to 11468 from the centre count as 0, and the remaining 21299 steps map to 1000 with
  // the fraction cut: 22000 gives 10532 * 1000 / 21299 = 494, and 11469 still gives 0. A second
  // argument of 1 flips the sign.
  const Case cases[] = {{0, 0, 0}, {11468, 0, 0}, {-11468, 0, 0}, {32767, 1000, -1000}, {-32768, -1000, 1000},
                        {11469, 1000 * 1 / (32767 - 11468), -(1000 * 1 / (32767 - 11468))},
                        {22000, (22000 - 11468) * 1000 / (32767 - 11468), (11468 - 22000) * 1000 / (32767 - 11468)},
                        {-22000, (-22000 + 11468) * 1000 / (32767 - 11468), (-22000 + 11468) * -1000 / (32767 - 11468)}};
  for (const Case &c : cases) {
    EXPECT_EQ(InputPad_XInputAxis(c.value, 0), c.x) << c.value;
    EXPECT_EQ(InputPad_XInputAxis(c.value, 1), c.y) << c.value;
  }
  // The triggers share one axis, the first pulling it up and the second down, so both fully
  // pressed cancel out.
  EXPECT_EQ(InputPad_TriggerAxis(255, 255), 0);
  EXPECT_EQ(InputPad_TriggerAxis(89, 0), 0);
  EXPECT_EQ(InputPad_TriggerAxis(255, 0), 1000);
  EXPECT_EQ(InputPad_TriggerAxis(0, 255), -1000);
  // The arguments are up, down, left and right, and up wins over down. Angles are hundredths of a
  // degree clockwise from up, with -1 for no direction.
  EXPECT_EQ(InputPad_DPadPov(1, 1, 0, 0), 0);
  EXPECT_EQ(InputPad_DPadPov(1, 1, 0, 1), 4500);
  EXPECT_EQ(InputPad_DPadPov(0, 1, 1, 0), 22500);
  EXPECT_EQ(InputPad_DPadPov(0, 0, 0, 0), -1);
  EXPECT_EQ(InputPad_MultimediaAxis(0), -1000);
  EXPECT_EQ(InputPad_MultimediaAxis(32767), 0);
  EXPECT_EQ(InputPad_MultimediaAxis(65535), 1000);
  // One step past either edge of the dead zone is 1 * 1000 / 21300, which integer division cuts to
  // 0; 40000 lies inside the zone.
  EXPECT_EQ(InputPad_MultimediaAxis(21299), -((21300 - 21299) * 1000 / 21300));
  EXPECT_EQ(InputPad_MultimediaAxis(44237), (44237 - 11468 - 32768) * 1000 / 21300);
  EXPECT_EQ(InputPad_MultimediaAxis(40000), 0);
}

TEST_F(JoypadTest, XInputPadsRegisterFirstAndReadThroughThePublicCalls) {
  // The gap at user 1 shows that pads are packed: the second registered pad, Pads[1], reads XInput
  // user 2. The public calls count pads from 1.
  g_connected[0] = g_connected[2] = true;
  ASSERT_EQ(Input_ResetupJoypads(), 0);
  ASSERT_EQ(g_InputState.PadCount, 2);
  EXPECT_EQ(IsJoypadXInput(1), 1);
  EXPECT_EQ(g_InputState.Pads[1].XInputIndex, 2);
  EXPECT_EQ(IsJoypadXInput(3), -1);

  g_pads[0].Gamepad.sThumbLX = 32767;
  // XInput's Y axis points up and the library's points down, so -32768 reads back as 1000.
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
  // This read polls the unplugged pad, so it must come before the POV check below. The start
  // button from the last good read is still reported.
  EXPECT_EQ(GetJoypadButtonState(1) & 0x800, 0x800);
  EXPECT_EQ(g_InputState.Pads[0].Pov[0], -1);
  // Pad numbers outside the registered ones read nothing.
  EXPECT_EQ(GetJoypadButtonState(5), 0);
  // x still holds -1000 from the right stick, so the 0 below proves that the call writes its
  // outputs for an unknown pad.
  GetJoypadStick(&x, &y, 5);
  EXPECT_EQ(x, 0);
}

TEST_F(JoypadTest, TheKeyboardMergesThroughPadOnesKeyMap) {
  g_InputState.KeyState[0x2C] = 0x80;  // Z
  g_InputState.KeyState[0x01] = 0x80;  // Escape
  // No pad is registered, so both bits come from the keyboard: Z maps to bit 4 and Escape to bit
  // 12.
  EXPECT_EQ(GetJoypadButtonState(0x1000), 0x10 | 0x1000);
  g_InputState.KeyState[0xCB] = 0x80;  // Left
  g_InputState.KeyState[0xCD] = 0x80;  // Right wins
  // Starting from 5 shows that y is really written as 0 and not just left alone.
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
  // Set after registration and shared by both ids; the checks read it through pad 2.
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
  // Stick right is 4, stick up 8 and POV 18000 down 1: opposite directions from stick and POV are
  // both kept. Buttons 0 and 2 land on bits 4 and 6.
  EXPECT_EQ(GetJoypadButtonState(2), 4 | 8 | 1 | 0x10 | 0x40);
}

}  // namespace
