// Input module, joypads, portable part: the public stick and button reads (merged with the keyboard
// through the pad key map on request), the conversions of XInput and multimedia-joystick readings
// into the common -1000..1000 state, and the vibration motors' expiry. Reads and applies through the
// platform layer (QnPlatform). Main thread; state in g_InputState.

#include "QnInput.h"
#include "QnLog.h"
#include "QnPlatform.h"

#include <cstring>

// ---- Constants -----------------------------------------------------------------------------------

static constexpr int PAD_KEYBOARD_FLAG = 0x1000;
// Full deflection in the common state. The axis conversions scale to it, and a held direction key
// reports it outright.
static constexpr int PAD_STICK_MAX = 1000;
static constexpr int KEY_NUMPAD2 = 0x50, KEY_NUMPAD4 = 0x4B, KEY_NUMPAD6 = 0x4D, KEY_NUMPAD8 = 0x48;
static constexpr int KEY_UP = 0xC8, KEY_DOWN = 0xD0, KEY_LEFT = 0xCB, KEY_RIGHT = 0xCD;

// XInput buttons in the order of the state's button bytes 0..9.
static const uint16_t PAD_XINPUT_BUTTONS[10] = {0x1000, 0x2000, 0x4000, 0x8000, 0x0100, 0x0200, 0x0020, 0x0010, 0x0040, 0x0080};

// ---- Internal functions --------------------------------------------------------------------------

static bool Pad_KeyDown(int code) { return code > 0 && code < INPUT_KEY_COUNT && (g_InputState.KeyState[code] & 0x80) != 0; }

// The first call before start-up starts the module and reads nothing (as IsKeyDown does).
static bool Pad_Ready(int *early) {
  Window_WaitIfInactive();
  if (!g_InputState.Initialized) {
    *early = Input_EnsureInitialized();
    return false;
  }
  return true;
}

// Passes 1 so that messages may be pumped before the keys are read. If a handler run by that pump
// asks again, the nested refresh returns at once and the reads use KeyState as it stands.
static void Pad_RefreshKeyboard(void) { Input_UpdateKeyboard(1); }

// ---- Conversions ---------------------------------------------------------------------------------

int InputPad_XInputAxis(int value, int invert) {
  // Rescales the travel outside the dead zone, so output starts near 0 at the edge instead of
  // jumping. With g = 11468 the span is 21299: 22118 gives 10650 * 1000 / 21299 = 500, and
  // anything from -11468 to 11468 gives 0.
  const int g = INPUT_PAD_STICK_THRESHOLD;
  if (!invert) {
    if (value == -32768) return -PAD_STICK_MAX;
    if (value == 32767) return PAD_STICK_MAX;
    if (value < -g) return (value + g) * PAD_STICK_MAX / (32767 - g);
    if (value > g) return (value - g) * PAD_STICK_MAX / (32767 - g);
    return 0;
  }
  // The inverted half mirrors the signs: XInput counts a stick pushed up as positive, while the
  // common state has Y growing downwards.
  if (value == -32768) return PAD_STICK_MAX;
  if (value == 32767) return -PAD_STICK_MAX;
  if (value < -g) return (value + g) * -PAD_STICK_MAX / (32767 - g);
  if (value > g) return (g - value) * PAD_STICK_MAX / (32767 - g);
  return 0;
}

// Both triggers share one axis, left positive and right negative, each with its own dead zone of
// 89. Left at 172 alone gives 83 * 1000 / 166 = 500; both fully pressed cancel to 0.
int InputPad_TriggerAxis(int left, int right) {
  const int t = INPUT_PAD_TRIGGER_THRESHOLD;
  int z = 0;
  if (left > t) z = (left - t) * PAD_STICK_MAX / (255 - t);
  if (right > t) z += (t - right) * PAD_STICK_MAX / (255 - t);
  return z;
}

// The order of the tests settles contradictory input: up with down reads as up, left with right as
// right. Only a pad with no direction pressed reaches -1.
int InputPad_DPadPov(int up, int down, int left, int right) {
  if (up && !left && !right) return 0;
  if (up && right) return 4500;
  if (right && !up && !down) return 9000;
  if (down && right) return 13500;
  if (down && !left && !right) return 18000;
  if (down && left) return 22500;
  if (left && !up && !down) return 27000;
  if (up && left) return 31500;
  return -1;
}

// Expects a reading of 0 to 65535 centred on 32767. Values from 21300 to 44236 are the dead zone
// and give 0; 10650 gives -500 and 54886 gives 500.
int InputPad_MultimediaAxis(uint32_t value) {
  const int e = INPUT_PAD_MM_EXTENT, h = INPUT_PAD_MM_HALF_DEAD;
  const int v = int(value);
  if (v == 0) return -PAD_STICK_MAX;
  if (v == 32767) return 0;
  // The end needs its own case: the scaling below would give 21299 * 1000 / 21300 = 999, short of
  // full deflection.
  if (v == 65535) return PAD_STICK_MAX;
  if (v < e) return -((e - v) * PAD_STICK_MAX / e);
  if (v > h + 32768) return (v - h - 32768) * PAD_STICK_MAX / e;
  return 0;
}

// Fills the common state from one XInput reading, keeping the raw values beside the converted
// ones. Only the first ten entries of Buttons are written; the rest keep what they held.
void InputPad_ApplyXInput(JOYPAD_STATE *pad, uint16_t buttons, uint8_t leftTrigger, uint8_t rightTrigger, int16_t lx,
                          int16_t ly, int16_t rx, int16_t ry) {
  for (int bit = 0; bit < 16; ++bit) pad->XButtons[bit] = (buttons >> bit & 1) != 0;
  pad->LeftTrigger = leftTrigger, pad->RightTrigger = rightTrigger;
  pad->ThumbLX = lx, pad->ThumbLY = ly, pad->ThumbRX = rx, pad->ThumbRY = ry;
  pad->X = InputPad_XInputAxis(lx, 0);
  pad->Y = InputPad_XInputAxis(ly, 1);
  pad->Rx = InputPad_XInputAxis(rx, 0);
  pad->Ry = InputPad_XInputAxis(ry, 1);
  pad->Z = InputPad_TriggerAxis(leftTrigger, rightTrigger);
  for (int i = 0; i < 10; ++i) pad->Buttons[i] = (buttons & PAD_XINPUT_BUTTONS[i]) != 0 ? 128 : 0;
  // The low four bits are the D-pad in XInput's order: up, down, left, right.
  pad->Pov[0] = InputPad_DPadPov(buttons & 1, buttons & 2, buttons & 4, buttons & 8);
  pad->Pov[1] = pad->Pov[2] = pad->Pov[3] = -1;
}

// ---- Public functions ----------------------------------------------------------------------------

int GetJoypadStick(int *x, int *y, int pad) {
  // Cleared before anything can return, so the caller gets a centred stick on every early exit.
  if (x != nullptr) *x = 0;
  if (y != nullptr) *y = 0;
  int early = 0;
  if (!Pad_Ready(&early)) return early;
  const int number = pad & ~PAD_KEYBOARD_FLAG;
  const bool keyboard = (pad & PAD_KEYBOARD_FLAG) != 0;
  const int count = g_InputState.PadCount;
  // An unknown pad number is accepted with the keyboard flag, so 0x1000 alone reads just the keys.
  if ((number < 1 || number > count) && !keyboard && count > 0) return 0;
  if (number >= 1 && number <= count) {
    Input_Platform_UpdateJoypad(number - 1);
    const JOYPAD_STATE &state = g_InputState.Pads[number - 1];
    if (x != nullptr) *x = state.X;
    if (y != nullptr) *y = state.Y;
  }
  // Runs after the pad so that a held key replaces the stick's value on its axis. The later test
  // wins when opposite keys are held: right over left, up over down.
  if (keyboard) {
    Pad_RefreshKeyboard();
    if (x != nullptr) {
      if (Pad_KeyDown(KEY_NUMPAD4) || Pad_KeyDown(KEY_LEFT)) *x = -PAD_STICK_MAX;
      if (Pad_KeyDown(KEY_NUMPAD6) || Pad_KeyDown(KEY_RIGHT)) *x = PAD_STICK_MAX;
    }
    if (y != nullptr) {
      if (Pad_KeyDown(KEY_NUMPAD2) || Pad_KeyDown(KEY_DOWN)) *y = PAD_STICK_MAX;
      if (Pad_KeyDown(KEY_NUMPAD8) || Pad_KeyDown(KEY_UP)) *y = -PAD_STICK_MAX;
    }
  }
  return 0;
}

int GetJoypadRightStick(int *x, int *y, int pad) {
  if (x != nullptr) *x = 0;
  if (y != nullptr) *y = 0;
  int early = 0;
  if (!Pad_Ready(&early)) return early;
  const int number = pad & ~PAD_KEYBOARD_FLAG;
  if (number < 1 || number > g_InputState.PadCount) return 0;
  Input_Platform_UpdateJoypad(number - 1);
  const JOYPAD_STATE &state = g_InputState.Pads[number - 1];
  // On an XInput pad Z carries the triggers, so its right stick is in Rx and Ry; other pads are
  // read from Z and Rz. The keyboard flag is stripped and adds nothing here.
  const bool xinput = state.XInputIndex >= 0;
  if (x != nullptr) *x = xinput ? state.Rx : state.Z;
  if (y != nullptr) *y = xinput ? state.Ry : state.Rz;
  return 0;
}

int GetJoypadButtonState(int pad) {
  int early = 0;
  if (!Pad_Ready(&early)) return early;
  const int number = pad & ~PAD_KEYBOARD_FLAG;
  const bool keyboard = (pad & PAD_KEYBOARD_FLAG) != 0;
  const int count = g_InputState.PadCount;
  if ((number < 1 || number > count) && !keyboard && count > 0) return 0;
  int mask = 0;
  if (number >= 1 && number <= count) {
    Input_Platform_UpdateJoypad(number - 1);
    const JOYPAD_STATE &s = g_InputState.Pads[number - 1];
    // Mask bits are 1 down, 2 left, 4 right, 8 up. Stick, POV and keys are ORed together, so
    // opposite directions can be set at once.
    if (s.X < 0) mask |= 2;
    if (s.X > 0) mask |= 4;
    if (s.Y < 0) mask |= 8;
    if (s.Y > 0) mask |= 1;
    // Only the eight exact angles count; 4500 is up and right, 8 + 4 = 12.
    switch (s.Pov[0]) {
      case 0: mask |= 8; break;
      case 4500: mask |= 12; break;
      case 9000: mask |= 4; break;
      case 13500: mask |= 5; break;
      case 18000: mask |= 1; break;
      case 22500: mask |= 3; break;
      case 27000: mask |= 2; break;
      case 31500: mask |= 10; break;
      default: break;
    }
    // Buttons start at bit 4, above the directions, so button 0 is 16 and button 23 is bit 27.
    for (int n = 0; n < 24; ++n) {
      if (s.Buttons[n] & 0x80) mask |= 1 << (n + 4);
    }
  }
  if (keyboard) {
    Pad_RefreshKeyboard();
    // A number outside 1 to 16, as with the bare keyboard flag, falls back to the key map of pad
    // 1.
    const int map = number >= 1 && number <= INPUT_MAX_PADS ? number - 1 : 0;
    for (int bit = 0; bit < INPUT_PAD_BUTTON_BITS; ++bit) {
      for (int code : g_InputState.PadKeyMap[map][bit]) {
        if (Pad_KeyDown(code)) {
          mask |= int(1u << bit);
          // One held key is enough to set the bit.
          break;
        }
      }
    }
  }
  return mask;
}

int IsJoypadXInput(int pad) {
  int early = 0;
  if (!Pad_Ready(&early)) return early;
  const int number = pad & ~PAD_KEYBOARD_FLAG;
  if (number < 1 || number > g_InputState.PadCount) return -1;
  return g_InputState.Pads[number - 1].XInputIndex >= 0 ? 1 : 0;
}

// The stop itself, also run by the per-frame expiry inside the message pump, where nothing may wait.
static int Pad_StopRumble(int pad, int motor) {
  const int number = pad & ~PAD_KEYBOARD_FLAG;
  if (number < 1 || number > g_InputState.PadCount) return 0;
  JOYPAD_STATE &state = g_InputState.Pads[number - 1];
  for (int m = 0; m < 2; ++m) {
    // A negative motor number stops both motors.
    if (motor >= 0 && motor != m) continue;
    if (!Input_Platform_CanVibrate(&state, m) || !state.Motors[m].Playing) continue;
    state.Motors[m].Playing = 0;
    state.Motors[m].Power = INPUT_PAD_FULL_POWER;
  }
  Input_Platform_ApplyVibration();
  return 0;
}

int StopJoypadRumble(int pad, int motor) {
  int early = 0;
  // May wait for the window, which is why the per-frame expiry calls Pad_StopRumble directly.
  if (!Pad_Ready(&early)) return early;
  return Pad_StopRumble(pad, motor);
}

int Input_ResetupJoypads(void) {
  if (!g_InputState.Initialized || Input_Platform_SetupJoypads() < 0) return -1;
  Log_AddUtf16(u"ジョイパッドの初期化は正常に終了しました\n");
  return 0;
}

int Input_TerminateJoypads(void) {
  if (!g_InputState.Initialized) return -1;
  return Input_Platform_ReleaseJoypads();
}

int Input_ProcessJoypadVibration(void) {
  if (!g_InputState.Initialized) return 0;
  const int now = GetMillisecondCounter(0);
  for (int p = 0; p < g_InputState.PadCount; ++p) {
    JOYPAD_STATE &state = g_InputState.Pads[p];
    for (int m = 0; m < 2; ++m) {
      JOYPAD_MOTOR &motor = state.Motors[m];
      // A negative PlayTime has no limit, so such a motor runs until it is stopped explicitly.
      if (!Input_Platform_CanVibrate(&state, m) || !motor.Playing || motor.PlayTime < 0) continue;
      if (now != motor.LastTick) {
        // Elapsed grows by the difference between ticks. If the counter steps backwards, as when
        // it wraps, only LastTick moves and that interval is not counted.
        if (now > motor.LastTick) motor.Elapsed += now - motor.LastTick;
        motor.LastTick = now;
      }
      // With PlayTime 500, Elapsed 490 and 16 ms since the last tick, 506 ends the motor.
      // Pad_StopRumble takes pad numbers from 1, hence p + 1.
      if (motor.Elapsed >= motor.PlayTime) Pad_StopRumble(p + 1, m);
    }
  }
  return Input_Platform_ApplyVibration();
}

int Input_RefreshVibrationState(void) { return g_InputState.Initialized ? Input_Platform_ApplyVibration() : 0; }
