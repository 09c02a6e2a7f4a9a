// Input module, portable part: the public keyboard and mouse reads, the module's start and end, the
// pad key map defaults, and the logs that the window procedure feeds (mouse clicks and buttons,
// touch frames with their press and release rings, F10 and F12). Everything runs on the main thread
// and nothing is allocated. Calls the platform layer (QnPlatform) for the devices, the cursor and
// the inactive wait. Owns g_InputState.

#include "QnInput.h"
#include "QnPlatform.h"

#include <cstring>

// ---- Constants -----------------------------------------------------------------------------------

static constexpr int INPUT_MOUSE_CLASSES = 3;
static constexpr int INPUT_SYNTHETIC_POSITION = -100;

// The default keys of pad 1, by bit of the joypad button mask: two key codes each.
static const uint8_t INPUT_DEFAULT_PAD_KEYS[][2] = {
    {0x50, 0xD0},  // down: numeric-pad 2, Down
    {0x4B, 0xCB},  // left: numeric-pad 4, Left
    {0x4D, 0xCD},  // right: numeric-pad 6, Right
    {0x48, 0xC8},  // up: numeric-pad 8, Up
    {0x2C, 0},     // Z
    {0x2D, 0},     // X
    {0x2E, 0},     // C
    {0x1E, 0},     // A
    {0x1F, 0},     // S
    {0x20, 0},     // D
    {0x10, 0},     // Q
    {0x11, 0},     // W
    {0x01, 0},     // Escape
    {0x39, 0},     // Space
};

// ---- State ---------------------------------------------------------------------------------------

INPUT_STATE g_InputState;

// Outside the record, which a restart clears: set while a keyboard refresh runs (the refresh may
// pump messages whose handlers ask for keys again).
static int32_t g_InputRefreshing = 0;

// ---- Internal functions --------------------------------------------------------------------------

// A ring of INPUT_TOUCH_RING entries: a full ring drops its oldest entry.
template <typename ENTRY> static void Input_RingPush(ENTRY *ring, int32_t *count, int32_t *start, const ENTRY &entry) {
  if (*count < INPUT_TOUCH_RING) {
    ring[(*start + *count) % INPUT_TOUCH_RING] = entry;
    *count += 1;
  } else {
    ring[*start] = entry;
    *start = (*start + 1) % INPUT_TOUCH_RING;
  }
}

static bool Input_FrameHasId(const TOUCH_FRAME &frame, int32_t id) {
  for (int i = 0; i < frame.PointCount; ++i) {
    if (frame.Points[i].Id == id) return true;
  }
  return false;
}

static int Input_PointCount(const TOUCH_FRAME &frame) {
  if (frame.PointCount < 0) return 0;
  return frame.PointCount > INPUT_TOUCH_POINTS ? INPUT_TOUCH_POINTS : frame.PointCount;
}

// The paused program waits for its window before it reads anything.
static void Input_WaitIfPaused(void) { Window_WaitIfInactive(); }

static int Input_RefreshKeyboard(int pumpFirst) {
  if (g_InputRefreshing) return 0;
  g_InputRefreshing = 1;
  int result = Input_Platform_UpdateKeyboard(pumpFirst);
  g_InputRefreshing = 0;
  return result;
}

// ---- Public reads --------------------------------------------------------------------------------

int IsKeyDown(int keyCode) {
  Input_WaitIfPaused();
  if (!g_InputState.Initialized) {
    Input_EnsureInitialized();
    return 0;
  }
  if (keyCode < 0 || keyCode >= INPUT_KEY_COUNT) return 0;
  Input_RefreshKeyboard(1);
  return (g_InputState.KeyState[keyCode] & 0x80) != 0 ? 1 : 0;
}

int GetMouseButtons(void) { return Input_Platform_GetMouseButtons(); }

int GetMousePosition(int *x, int *y) { return Window_GetMouseScreenPos(x, y); }

int SetMousePosition(int x, int y) { return Window_SetMouseScreenPos(x, y); }

int GetMouseWheelNotches(int keepRemainder) { return Input_Platform_GetMouseWheelNotches(keepRemainder); }

// ---- Module --------------------------------------------------------------------------------------

int Input_Initialize(void) {
  if (g_InputState.Initialized) return 0;
  g_InputState.Initialized = 1;
  Input_Platform_Initialize();
  for (JOYPAD_STATE &pad : g_InputState.Pads) {
    for (int32_t &pov : pad.Pov) pov = -1;
  }
  return 0;
}

int Input_Terminate(void) {
  if (!g_InputState.Initialized) return 0;
  int result = Input_Platform_Terminate();
  g_InputState.Initialized = 0;
  return result;
}

int Input_EnsureInitialized(void) { return IsWindowClosing() ? 0 : Input_Initialize(); }

int Input_UpdateKeyboard(int pumpFirst) { return Input_RefreshKeyboard(pumpFirst); }

int Input_InstallDefaultKeyMap(void) {
  if (g_InputState.KeyMapInstalled) return 0;
  g_InputState.KeyMapInstalled = 1;
  for (auto &pad : g_InputState.PadKeyMap) {
    for (auto &bit : pad) bit[0] = bit[1] = -1;
  }
  int bits = int(sizeof(INPUT_DEFAULT_PAD_KEYS) / sizeof(INPUT_DEFAULT_PAD_KEYS[0]));
  for (int bit = 0; bit < bits; ++bit) {
    g_InputState.PadKeyMap[0][bit][0] = INPUT_DEFAULT_PAD_KEYS[bit][0];
    if (INPUT_DEFAULT_PAD_KEYS[bit][1] != 0) g_InputState.PadKeyMap[0][bit][1] = INPUT_DEFAULT_PAD_KEYS[bit][1];
  }
  return 0;
}

// ---- Logs ----------------------------------------------------------------------------------------

int Input_StockMouseClickLog(int button, int x, int y) {
  if (g_InputState.ClickLogCount >= INPUT_MOUSE_LOG_ENTRIES) return 0;
  g_InputState.ClickLog[g_InputState.ClickLogCount++] = {0, button, x, y, 0};
  return 0;
}

// A press that follows a press of the same button (or a release a release) first gets the missing
// opposite event, at (-100, -100), so that the log alternates per button class.
int Input_StockMouseButtonLog(int button, int x, int y, int state, int synthetic) {
  INPUT_STATE &input = g_InputState;
  int cls = button == MOUSE_INPUT_RIGHT ? 1 : (button == MOUSE_INPUT_MIDDLE ? 2 : 0);
  if (input.ButtonLogCount >= INPUT_MOUSE_LOG_ENTRIES) return 0;
  if (!synthetic && input.LastButtonStateSet[cls] && input.LastButtonState[cls].State == state) {
    MOUSE_LOG_ENTRY missing = {state == 0 ? 1 : 0, button, INPUT_SYNTHETIC_POSITION, INPUT_SYNTHETIC_POSITION, 1};
    input.ButtonLog[input.ButtonLogCount++] = missing;
    input.LastButtonState[cls] = missing;
    if (input.ButtonLogCount >= INPUT_MOUSE_LOG_ENTRIES) return 0;
  }
  MOUSE_LOG_ENTRY entry = {state, button, x, y, synthetic};
  input.ButtonLog[input.ButtonLogCount++] = entry;
  input.LastButtonState[cls] = entry;
  input.LastButtonStateSet[cls] = 1;
  return 0;
}

int Input_StockTouchFrame(const TOUCH_FRAME *frame) {
  if (frame == nullptr) return -1;
  Input_RingPush(g_InputState.TouchFrames, &g_InputState.TouchFrameCount, &g_InputState.TouchFrameStart, *frame);
  return 0;
}

int Input_StockTouchInput(const TOUCH_FRAME *source) {
  if (source == nullptr) return -1;
  INPUT_STATE &input = g_InputState;
  TOUCH_FRAME frame = *source;
  frame.PointCount = Input_PointCount(frame);
  const TOUCH_FRAME &current = input.CurrentTouchFrame;
  // Presses and releases compare ids only.
  for (int i = 0; i < frame.PointCount; ++i) {
    if (input.TouchFrameCount == 0 || !Input_FrameHasId(current, frame.Points[i].Id)) {
      Input_RingPush(input.TouchPresses, &input.TouchPressCount, &input.TouchPressStart, frame.Points[i]);
    }
  }
  if (input.TouchFrameCount != 0) {
    for (int i = 0; i < current.PointCount; ++i) {
      if (!Input_FrameHasId(frame, current.Points[i].Id)) {
        Input_RingPush(input.TouchReleases, &input.TouchReleaseCount, &input.TouchReleaseStart, current.Points[i]);
      }
    }
  }
  Input_StockTouchFrame(&frame);
  input.CurrentTouchFrame = frame;
  if (frame.PointCount == 0) {
    input.PrimaryTouchDevice = input.PrimaryTouchId = input.PrimaryTouchIndex = -1;
    return 0;
  }
  for (int i = 0; i < frame.PointCount; ++i) {
    if (frame.Points[i].Device == input.PrimaryTouchDevice && frame.Points[i].Id == input.PrimaryTouchId) {
      input.PrimaryTouchIndex = i;
      return 0;
    }
  }
  input.PrimaryTouchDevice = frame.Points[0].Device;
  input.PrimaryTouchId = frame.Points[0].Id;
  input.PrimaryTouchIndex = 0;
  return 0;
}

static int Input_StoreKeyFlag(int32_t *flag, int down) {
  *flag = down;
  return 0;
}

int Input_SetF10Flag(void) { return Input_StoreKeyFlag(&g_InputState.F10Down, 1); }
int Input_ClearF10Flag(void) { return Input_StoreKeyFlag(&g_InputState.F10Down, 0); }
int Input_SetF12Flag(void) { return Input_StoreKeyFlag(&g_InputState.F12Down, 1); }
int Input_ClearF12Flag(void) { return Input_StoreKeyFlag(&g_InputState.F12Down, 0); }
