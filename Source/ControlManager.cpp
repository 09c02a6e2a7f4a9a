// ControlManager: the key, mouse and joypad tables and their per-frame sampling. Calls: the keyboard,
// mouse and joypad functions of the game-play input table. State: the manager's own tables.

#include "ControlManager.h"

#include <algorithm>
#include <cstdlib>

#include "GameConstants.h"
#include "GamePorts.h"

// ---- Constants ----------------------------------------------------------------------------------

// The library's key codes (DirectInput scan codes) by table index: the digits 0 to 9, A to Z, the
// arrows up, left, down, right, space, the shift, alt and control keys left and right, F1 to F12,
// Delete, Insert, Page Up, Page Down, Backspace, Tab, Enter.
static constexpr int CONTROL_KEY_CODES[CONTROL_KEY_COUNT] = {
    11, 2,  3,  4,  5,  6,  7,  8,  9,  10,                                                  // 0-9
    30, 48, 46, 32, 18, 33, 34, 35, 23, 36, 37, 38, 50, 49, 24, 25, 16, 19, 31, 20, 22, 47,  // A-V
    17, 45, 21, 44,                                                                          // W-Z
    200, 203, 208, 205, 57, 42, 54, 56, 184, 29, 157,                                        // arrows, space, modifiers
    59, 60, 61, 62, 63, 64, 65, 66, 67, 68, 87, 88,                                          // F1-F12
    211, 210, 201, 209, 14, 15, 28,
};

// The joypad's button bits by table index: ten buttons, then up, left, down, right.
static constexpr int CONTROL_PAD_BITS[CONTROL_PAD_BUTTON_COUNT] = {16,   32,   64,   128, 256, 512, 1024,
                                                                   2048, 4096, 8192, 8,   2,   1,   4};

static constexpr int CONTROL_MOUSE_BITS[3] = {1, 2, 4};  // left, right, middle

static constexpr int CONTROL_STICK_FULL_TILT = 1000;

// ---- Internal functions -------------------------------------------------------------------------

static void ControlManager_ShiftState(KeyBinding &binding, bool down) {
  binding.downLast = binding.down;
  binding.down = down;
}

static void ControlManager_SampleStick(StickState &stick, int x, int y) {
  stick.x = x;
  stick.y = y;
  stick.tiltedLast = stick.tilted;
  stick.tilted = x != 0 || y != 0;
}

// While a drag wraps the cursor from one edge to the other, the previous position moves by the same
// screen size, so the frame's movement stays continuous.
static void ControlManager_WrapAxis(int &position, int &previous, int size) {
  if (position < 0) {
    position = size;
    previous += size;
  } else if (position > size) {
    position = 0;
    previous -= size;
  }
}

// ---- Public functions ---------------------------------------------------------------------------

ControlManager::ControlManager(SceneBase *owner) : GameObject(owner) {
  PadState pad;
  for (int i = 0; i < CONTROL_PAD_BUTTON_COUNT; ++i) AddKeyBinding(pad.buttons, i, CONTROL_PAD_BITS[i]);
  pads.push_back(pad);
  for (int i = 0; i < CONTROL_KEY_COUNT; ++i) AddKeyBinding(keys, i, CONTROL_KEY_CODES[i]);
  for (int i = 0; i < 3; ++i) AddKeyBinding(mouseButtons, i, CONTROL_MOUSE_BITS[i]);
}

void ControlManager::AddKeyBinding(std::vector<KeyBinding> &table, int index, int code) {
  if (index < 0) return;
  if (table.size() <= size_t(index)) table.resize(size_t(index) + 1);
  table[size_t(index)] = KeyBinding{false, false, code, index};
}

float ControlManager::GetStickTilt(int pad, int stick) const {
  if (pad < 1 || size_t(pad) > pads.size()) return 0.0f;
  if (stick != CONTROL_STICK_RIGHT && stick != CONTROL_STICK_LEFT) return 0.0f;
  const PadState &state = pads[size_t(pad - 1)];
  const StickState &s = stick == CONTROL_STICK_RIGHT ? state.rightStick : state.leftStick;
  if (!s.tilted) return 0.0f;
  const int sum = std::min(CONTROL_STICK_FULL_TILT, std::abs(s.x) + std::abs(s.y));
  return float(sum) / float(CONTROL_STICK_FULL_TILT);
}

void ControlManager::Update() {
  const GameInputFunctions &input = GameInput();
  for (PadState &pad : pads) {
    pad.buttonBits = input.getJoypadButtons(pad.pad);
    int x = 0, y = 0;
    input.getJoypadRightStick(&x, &y, pad.pad);
    ControlManager_SampleStick(pad.rightStick, x, y);
    x = y = 0;
    input.getJoypadStick(&x, &y, pad.pad);
    ControlManager_SampleStick(pad.leftStick, x, y);
    for (KeyBinding &button : pad.buttons) {
      if (button.index >= 0) ControlManager_ShiftState(button, (pad.buttonBits & button.code) != 0);
    }
  }
  for (KeyBinding &key : keys) {
    if (key.index >= 0) ControlManager_ShiftState(key, input.isKeyDown(key.code) != 0);
  }
  const int buttons = input.getMouseButtons();
  for (KeyBinding &button : mouseButtons) {
    if (button.index >= 0) ControlManager_ShiftState(button, (buttons & button.code) != 0);
  }
  prevMouseX = mouseX;
  prevMouseY = mouseY;
  input.getMousePosition(&mouseX, &mouseY);
  if (mouseButtons[CONTROL_MOUSE_RIGHT].down || mouseButtons[CONTROL_MOUSE_MIDDLE].down) {
    ControlManager_WrapAxis(mouseX, prevMouseX, SCREEN_WIDTH);
    ControlManager_WrapAxis(mouseY, prevMouseY, SCREEN_HEIGHT);
    input.setMousePosition(mouseX, mouseY);
  }
  wheel = input.getMouseWheelNotches(1);
}
