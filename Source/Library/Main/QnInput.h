// Quenra's input module: the keyboard state by DirectInput scan code (0 to 255), the mouse buttons,
// position and wheel, the click and button logs and the touch rings that the window procedure fills,
// and the F10/F12 flags, all in one record INPUT_STATE. The Windows layer (QnInputWin) reads the
// devices; joypads keep their records here too.
#pragma once

#include <cstdint>

#include "Quenra.h"  // the module's public functions

// ---- Constants -----------------------------------------------------------------------------------

static constexpr int INPUT_KEY_COUNT = 256;
static constexpr int INPUT_MAX_PADS = 16;
static constexpr int INPUT_PAD_BUTTON_BITS = 32;
static constexpr int INPUT_PAD_KEYS_PER_BIT = 4;
static constexpr int INPUT_MOUSE_LOG_ENTRIES = 64;
static constexpr int INPUT_TOUCH_POINTS = 16;
static constexpr int INPUT_TOUCH_RING = 120;
static constexpr int INPUT_WHEEL_NOTCH = 120;

// Key codes used by the library and the game (DirectInput scan codes).
static constexpr int KEY_INPUT_ESCAPE = 0x01;
static constexpr int KEY_INPUT_RETURN = 0x1C;
static constexpr int KEY_INPUT_NUMPADENTER = 0x9C;

// Mouse button bits of GetMouseButtons.
static constexpr int MOUSE_INPUT_LEFT = 1;
static constexpr int MOUSE_INPUT_RIGHT = 2;
static constexpr int MOUSE_INPUT_MIDDLE = 4;

// ---- Records -------------------------------------------------------------------------------------

struct MOUSE_LOG_ENTRY {
  int32_t State;      // 0 pressed, 1 released
  int32_t Button;     // 1 left, 2 right, 4 middle
  int32_t X, Y;       // screen coordinates
  int32_t Synthetic;  // 1 for an entry the log inserted itself
};

struct TOUCH_POINT {
  int32_t Device;  // always 0
  int32_t Id;
  int32_t X, Y;
  uint8_t Reserved[16];
};

struct TOUCH_FRAME {
  int64_t Time;  // the touch time in milliseconds x 1000
  int32_t PointCount;
  TOUCH_POINT Points[INPUT_TOUCH_POINTS];
};

// Joypad conversions: the dead zone (0.35 in 1/65536) and the thresholds made from it.
static constexpr int INPUT_PAD_DEAD_ZONE = 22937;
static constexpr int INPUT_PAD_STICK_THRESHOLD = INPUT_PAD_DEAD_ZONE * 32767 >> 16;    // 11468
static constexpr int INPUT_PAD_TRIGGER_THRESHOLD = INPUT_PAD_DEAD_ZONE * 255 >> 16;    // 89
static constexpr int INPUT_PAD_MM_HALF_DEAD = (INPUT_PAD_DEAD_ZONE << 15) >> 16;       // 11468
static constexpr int INPUT_PAD_MM_EXTENT = 32768 - INPUT_PAD_MM_HALF_DEAD;             // 21300
static constexpr int INPUT_PAD_FULL_POWER = 10000;

struct JOYPAD_MOTOR {
  int32_t Playing;
  int32_t Power;     // 0..10000
  int32_t PlayTime;  // milliseconds; negative: no limit
  int32_t Elapsed;
  int32_t LastTick;
  int32_t AppliedPlaying;
  int32_t AppliedPower;
  void *Effect;
};

// One registered joypad: axes -1000..1000 (Y down), POV in hundredths of a degree (-1 centred),
// buttons with bit 7 set while down.
struct JOYPAD_STATE {
  int32_t LastTick;
  JOYPAD_MOTOR Motors[2];
  int32_t DeadZone;
  int32_t ButtonCount;
  int32_t X, Y, Z, Rx, Ry, Rz;
  int32_t Sliders[2];
  int32_t Pov[4];
  uint8_t Buttons[32];
  uint8_t XButtons[16];
  uint8_t LeftTrigger, RightTrigger;
  int16_t ThumbLX, ThumbLY, ThumbRX, ThumbRY;
  int32_t XInputIndex;  // -1 for a DirectInput or multimedia pad
  void *Device;         // IDirectInputDevice8W
  void *Event;
  int32_t Caps;         // multimedia JOYCAPS bits
  wchar_t InstanceName[260];
  wchar_t ProductName[260];
  uint8_t InstanceGuid[16];
  uint8_t ProductGuid[16];
};

struct INPUT_STATE {
  int32_t Initialized;
  int32_t KeyboardTick;  // timeGetTime of the last refresh
  uint8_t KeyState[INPUT_KEY_COUNT];  // bit 7: down
  int32_t KeyMapInstalled;
  int32_t PadKeyMap[INPUT_MAX_PADS][INPUT_PAD_BUTTON_BITS][INPUT_PAD_KEYS_PER_BIT];  // <= 0: no key
  int32_t MouseKeyStateValid;
  uint8_t MouseButtons[5];  // left, right, middle, X1, X2: 1 while down
  int32_t DirectInputWheelSum;
  int32_t ClickLogCount;
  MOUSE_LOG_ENTRY ClickLog[INPUT_MOUSE_LOG_ENTRIES];
  int32_t ButtonLogCount;
  MOUSE_LOG_ENTRY ButtonLog[INPUT_MOUSE_LOG_ENTRIES];
  int32_t LastButtonStateSet[3];  // per class: left (and others), right, middle
  MOUSE_LOG_ENTRY LastButtonState[3];
  int32_t PadCount;
  JOYPAD_STATE Pads[INPUT_MAX_PADS];
  int32_t F10Down;
  int32_t F12Down;
  int32_t TouchFrameCount;
  TOUCH_FRAME TouchFrames[INPUT_TOUCH_RING];
  int32_t TouchFrameStart;
  int32_t TouchPressCount;
  TOUCH_POINT TouchPresses[INPUT_TOUCH_RING];
  int32_t TouchPressStart;
  int32_t TouchReleaseCount;
  TOUCH_POINT TouchReleases[INPUT_TOUCH_RING];
  int32_t TouchReleaseStart;
  int32_t PrimaryTouchDevice;
  int32_t PrimaryTouchId;
  int32_t PrimaryTouchIndex;
  TOUCH_FRAME CurrentTouchFrame;
  void *XInputLibrary;
  void *XInputGetState;
  void *XInputSetState;
  int32_t NoDirectInput;
  void *DirectInput;  // IDirectInput8W, INPUT_NO_DIRECTINPUT, or null before start
  int32_t XInputPadCount;
  void *MouseDevice;
  void *KeyboardDevice;
  void *KeyboardEvent;
};

extern INPUT_STATE g_InputState;

// The DirectInput object's value while the module runs without DirectInput.
#define INPUT_NO_DIRECTINPUT (reinterpret_cast<void *>(intptr_t(-1)))

// ---- Functions -----------------------------------------------------------------------------------

// Module.
int Input_Initialize(void);
int Input_Terminate(void);
int Input_EnsureInitialized(void);
// 1 refreshed, 0 not (also while a refresh runs).
int Input_UpdateKeyboard(int pumpFirst);
// The pad key map defaults of pad 1 (installed once per program run).
int Input_InstallDefaultKeyMap(void);

// What the window procedure stocks.
int Input_StockMouseClickLog(int button, int x, int y);
int Input_StockMouseButtonLog(int button, int x, int y, int state, int synthetic);
int Input_StockTouchInput(const TOUCH_FRAME *frame);
int Input_StockTouchFrame(const TOUCH_FRAME *frame);
int Input_SetF10Flag(void);
int Input_ClearF10Flag(void);
int Input_SetF12Flag(void);
int Input_ClearF12Flag(void);

// Joypads.
int Input_ResetupJoypads(void);
int Input_TerminateJoypads(void);
int Input_ProcessJoypadVibration(void);
int Input_RefreshVibrationState(void);
int IsJoypadXInput(int pad);
int StopJoypadRumble(int pad, int motor);
// Conversions into the common state (pure).
int InputPad_XInputAxis(int value, int invert);
int InputPad_TriggerAxis(int left, int right);
int InputPad_DPadPov(int up, int down, int left, int right);
int InputPad_MultimediaAxis(uint32_t value);
void InputPad_ApplyXInput(JOYPAD_STATE *pad, uint16_t buttons, uint8_t leftTrigger, uint8_t rightTrigger, int16_t lx,
                          int16_t ly, int16_t rx, int16_t ry);
