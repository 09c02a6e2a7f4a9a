// ControlManager: the persistent object through which the game reads its input. Once a frame it
// samples the keyboard, the mouse and the first joypad into KeyBinding tables that keep this frame's
// and the previous frame's state, so readers tell held, pressed and released apart without asking the
// library. It also keeps the mouse position with its previous value, wraps the cursor around the
// screen while the right or middle button drags, and counts the wheel.
#pragma once

#include <vector>

#include "GameObject.h"

// ---- Constants ----------------------------------------------------------------------------------

// Indices of the keyboard table that readers address.
static constexpr int CONTROL_KEY_F1 = 47;
static constexpr int CONTROL_KEY_COUNT = 66;
// Indices of the mouse table.
static constexpr int CONTROL_MOUSE_LEFT = 0;
static constexpr int CONTROL_MOUSE_RIGHT = 1;
static constexpr int CONTROL_MOUSE_MIDDLE = 2;
static constexpr int CONTROL_PAD_BUTTON_COUNT = 14;
// GetStickTilt's stick numbers.
static constexpr int CONTROL_STICK_RIGHT = 0;
static constexpr int CONTROL_STICK_LEFT = 1;

// ---- Records ------------------------------------------------------------------------------------

// Pressed in this frame: down and not downLast; released: downLast and not down.
struct KeyBinding {
  bool down = false;
  bool downLast = false;
  int code = -1;   // key code, mouse button bit or joypad button bit; -1 in an unfilled entry
  int index = -1;  // the entry's own index; -1 in an unfilled entry (skipped)
};

struct StickState {
  int x = 0;  // -1000 to 1000
  int y = 0;
  bool tilted = false;  // x or y not 0
  bool tiltedLast = false;
};

struct PadState {
  std::vector<KeyBinding> buttons;
  int pad = 1;  // 1 is the first joypad
  int buttonBits = 0;
  StickState rightStick;
  StickState leftStick;
};

class ControlManager : public GameObject {
 public:
  explicit ControlManager(SceneBase *owner);

  void Update() override;

  // Grows the table with unfilled entries until it has more than index entries, then fills entry
  // index with code. A negative index is ignored.
  static void AddKeyBinding(std::vector<KeyBinding> &table, int index, int code);
  // 0 to 1 for pad (1-based) and CONTROL_STICK_RIGHT or _LEFT: min(1000, |x| + |y|) / 1000 while the
  // stick is tilted; 0 for another pad or stick.
  float GetStickTilt(int pad, int stick) const;

  std::vector<PadState> pads;
  std::vector<KeyBinding> keys;
  std::vector<KeyBinding> mouseButtons;
  int prevMouseX = 0;
  int prevMouseY = 0;
  int mouseX = 0;
  int mouseY = 0;
  int wheel = 0;  // notches since the previous frame
};
