// Input module, Windows layer: loads XInput, starts DirectInput 8 with a mouse and a keyboard device
// (or, without DirectInput, the multimedia-joystick mode), refreshes the keyboard state from the
// Windows key state (from Vista on, and always without a DirectInput keyboard) or from the
// DirectInput keyboard, and reads the mouse buttons and the wheel. Main thread only; fills
// g_InputState (QnInput). Calls Windows through QnWinAPI, the pump (QnSystemWin) and the joypad
// entries of the input module (QnInput).

#define DIRECTINPUT_VERSION 0x0800
#include "QnInputWin.h"
#include "QnInput.h"
#include "QnLog.h"
#include "QnSystemWin.h"
#include "QnWinAPI.h"
#include "QnWindow.h"

#include <dinput.h>

#include <cstring>

// ---- Constants -----------------------------------------------------------------------------------

static const wchar_t *const INPUTWIN_XINPUT_LIBRARIES[] = {L"xinput1_4.dll", L"xinput1_3.dll", L"xinput9_1_0.dll"};
// Must stay equal to DIRECTINPUT_VERSION above, because the DirectInput 8 interfaces compiled in
// here are the ones Initialize is asked for.
static constexpr DWORD INPUTWIN_DIRECTINPUT_VERSION = 0x0800;
// Counted in buffered key events, not bytes.
static constexpr DWORD INPUTWIN_KEYBOARD_BUFFER = 100;
static constexpr int INPUTWIN_VK_RSHIFT = 161;
static constexpr int INPUTWIN_KEY_RSHIFT = 0x36;

// Key codes are DirectInput scan codes; the extended keys carry 0x80, so left Control is 0x1D and
// right Control 0x1D + 0x80 = 0x9D. InputWin_TranslateKeyState uses both columns as array indexes,
// so a virtual key must stay below 256 and a key code below INPUT_KEY_COUNT. If two rows shared a
// key code, the later one would win. The 0xFFFF row must stay last, since it ends the walk.
const INPUT_VK_KEYCODE VK_KEYCODE_TABLE[] = {
    // Letters.
    {'A', 0x1E, 0}, {'B', 0x30, 0}, {'C', 0x2E, 0}, {'D', 0x20, 0}, {'E', 0x12, 0}, {'F', 0x21, 0},
    {'G', 0x22, 0}, {'H', 0x23, 0}, {'I', 0x17, 0}, {'J', 0x24, 0}, {'K', 0x25, 0}, {'L', 0x26, 0},
    {'M', 0x32, 0}, {'N', 0x31, 0}, {'O', 0x18, 0}, {'P', 0x19, 0}, {'Q', 0x10, 0}, {'R', 0x13, 0},
    {'S', 0x1F, 0}, {'T', 0x14, 0}, {'U', 0x16, 0}, {'V', 0x2F, 0}, {'W', 0x11, 0}, {'X', 0x2D, 0},
    {'Y', 0x15, 0}, {'Z', 0x2C, 0},
    // Digits.
    {'1', 0x02, 0}, {'2', 0x03, 0}, {'3', 0x04, 0}, {'4', 0x05, 0}, {'5', 0x06, 0}, {'6', 0x07, 0},
    {'7', 0x08, 0}, {'8', 0x09, 0}, {'9', 0x0A, 0}, {'0', 0x0B, 0},
    // Arrows and editing keys.
    {VK_LEFT, 0xCB, 0}, {VK_UP, 0xC8, 0}, {VK_RIGHT, 0xCD, 0}, {VK_DOWN, 0xD0, 0},
    {VK_DELETE, 0xD3, 0}, {VK_ESCAPE, 0x01, 0}, {VK_SPACE, 0x39, 0}, {VK_BACK, 0x0E, 0}, {VK_TAB, 0x0F, 0},
    {VK_RETURN, 0x1C, 0}, {VK_NUMLOCK, 0x45, 0},
    // Numeric pad; Return also stands for the pad's Enter.
    {VK_NUMPAD0, 0x52, 0}, {VK_NUMPAD1, 0x4F, 0}, {VK_NUMPAD2, 0x50, 0}, {VK_NUMPAD3, 0x51, 0},
    {VK_NUMPAD4, 0x4B, 0}, {VK_NUMPAD5, 0x4C, 0}, {VK_NUMPAD6, 0x4D, 0}, {VK_NUMPAD7, 0x47, 0},
    {VK_NUMPAD8, 0x48, 0}, {VK_NUMPAD9, 0x49, 0}, {VK_MULTIPLY, 0x37, 0}, {VK_ADD, 0x4E, 0},
    {VK_SUBTRACT, 0x4A, 0}, {VK_DECIMAL, 0x53, 0}, {VK_DIVIDE, 0xB5, 0}, {VK_RETURN, 0x9C, 0},
    // Modifiers.
    {VK_LSHIFT, 0x2A, 0}, {VK_RSHIFT, 0x36, 0}, {VK_LCONTROL, 0x1D, 0}, {VK_RCONTROL, 0x9D, 0},
    {VK_LMENU, 0x38, 0}, {VK_RMENU, 0xB8, 0},
    // Navigation and system keys.
    {VK_PRIOR, 0xC9, 0}, {VK_NEXT, 0xD1, 0}, {VK_END, 0xCF, 0}, {VK_HOME, 0xC7, 0}, {VK_INSERT, 0xD2, 0},
    {VK_SCROLL, 0x46, 0}, {VK_APPS, 0xDD, 0}, {VK_CAPITAL, 0x3A, 0}, {VK_SNAPSHOT, 0xB7, 0},
    {VK_PAUSE, 0xC5, 0}, {VK_LWIN, 0xDB, 0}, {VK_RWIN, 0xDC, 0},
    // Function keys.
    {VK_F1, 0x3B, 0}, {VK_F2, 0x3C, 0}, {VK_F3, 0x3D, 0}, {VK_F4, 0x3E, 0}, {VK_F5, 0x3F, 0},
    {VK_F6, 0x40, 0}, {VK_F7, 0x41, 0}, {VK_F8, 0x42, 0}, {VK_F9, 0x43, 0}, {VK_F10, 0x44, 0},
    {VK_F11, 0x57, 0}, {VK_F12, 0x58, 0},
    // The Japanese layout.
    {VK_OEM_PLUS, 0x27, 0}, {VK_OEM_1, 0x92, 0}, {VK_OEM_4, 0x1A, 0}, {VK_OEM_6, 0x1B, 0},
    {VK_OEM_3, 0x91, 0}, {VK_OEM_102, 0x2B, 0}, {VK_OEM_COMMA, 0x33, 0}, {VK_OEM_7, 0x90, 0},
    {VK_OEM_8, 0x29, 0}, {VK_OEM_MINUS, 0x0C, 0}, {VK_OEM_5, 0x7D, 0}, {VK_OEM_PERIOD, 0x34, 0},
    {VK_OEM_2, 0x35, 0}, {0xF4, 0x94, 0}, {VK_CONVERT, 0x79, 0}, {VK_NONCONVERT, 0x7B, 0}, {0xF2, 0x70, 0},
    {0xFFFF, 0, 0},
};

// The header declares the table without a size, so the row count can be checked only here; adding
// or removing a row means changing 111 as well.
static_assert(sizeof(VK_KEYCODE_TABLE) / sizeof(VK_KEYCODE_TABLE[0]) == 111, "110 rows and the end row");

// ---- State ---------------------------------------------------------------------------------------

// Outside the record, which the start clears.
static int32_t g_InputWinStarting = 0;

// ---- Internal functions --------------------------------------------------------------------------

static IDirectInput8W *InputWin_DirectInput(void) {
  void *object = g_InputState.DirectInput;
  // The sentinel is not null but points to no object, so a COM call must go through this function
  // and not through the raw field.
  return object == nullptr || object == INPUT_NO_DIRECTINPUT ? nullptr : static_cast<IDirectInput8W *>(object);
}

static IDirectInputDevice8W *InputWin_Device(void *device) { return static_cast<IDirectInputDevice8W *>(device); }

// Decides between the DirectInput readings and the Windows key state. From Vista on the mouse and
// keyboard devices are still created, but buttons, wheel and keys are read without them.
static bool InputWin_BeforeVista(void) { return g_WindowState.OSVersion < OS_VERSION_VISTA; }

static void InputWin_LoadXInput(void) {
  Log_AddUtf16(u"XInput DLL の読み込み中... ");
  // The first library that loads wins, so the order of the list is the order of preference.
  for (const wchar_t *name : INPUTWIN_XINPUT_LIBRARIES) {
    // The program's folder first (XInput wrappers are placed there), then the system folder; never the
    // current folder or PATH.
    HMODULE library = LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (library == nullptr) continue;
    g_InputState.XInputLibrary = library;
    g_InputState.XInputGetState = reinterpret_cast<void *>(GetProcAddress(library, "XInputGetState"));
    g_InputState.XInputSetState = reinterpret_cast<void *>(GetProcAddress(library, "XInputSetState"));
    Log_AddUtf16(u"成功\n");
    return;
  }
  // The library handle and both entry points keep the null that the clearing in
  // Input_Platform_Initialize gave them.
  Log_AddUtf16(u"失敗、XInputは使用しません\n");
}

// Takes the address of the slot so that the stored pointer is cleared together with the object; an
// empty slot is allowed, which makes a second call harmless.
static void InputWin_ReleaseDevice(void **slot) {
  IDirectInputDevice8W *device = InputWin_Device(*slot);
  if (device != nullptr) {
    device->Unacquire();
    device->Release();
  }
  *slot = nullptr;
}

// Reads a device's state, acquiring it once more when the first read fails.
static bool InputWin_ReadDevice(void *slot, DWORD bytes, void *state) {
  IDirectInputDevice8W *device = InputWin_Device(slot);
  if (device == nullptr) return false;
  // The mouse is not acquired during setup, so its first read fails here and the Acquire below is
  // what starts it. The same path recovers a device that lost its acquisition.
  if (SUCCEEDED(device->GetDeviceState(bytes, state))) return true;
  // Acquire returns S_FALSE for a device that is already acquired; FAILED does not count that as
  // an error, so the second read still takes place.
  if (FAILED(device->Acquire())) return false;
  return SUCCEEDED(device->GetDeviceState(bytes, state));
}

static void InputWin_SetupMouse(IDirectInput8W *directInput) {
  Log_AddUtf16(u"マウスデバイスの初期化... ");
  IDirectInputDevice8W *mouse = nullptr;
  HWND window = static_cast<HWND>(GetMainWindowHwnd());
  // The chain stops at the first failure, so the pointer is not used when CreateDevice gave none.
  // The data format must match the DIMOUSESTATE2 that Input_Platform_GetMouseButtons passes.
  // Background access lets the device deliver without focus; that function checks for the active
  // window itself.
  bool ok = SUCCEEDED(directInput->CreateDevice(GUID_SysMouse, &mouse, nullptr)) &&
            SUCCEEDED(mouse->SetDataFormat(&c_dfDIMouse2)) &&
            SUCCEEDED(mouse->SetCooperativeLevel(window, DISCL_NONEXCLUSIVE | DISCL_BACKGROUND));
  if (!ok) {
    if (mouse != nullptr) mouse->Release();
    Log_AddUtf16(u"マウスデバイスの取得に失敗しました\n");
    // MouseDevice stays null, which sends the button and wheel readings to the Windows key state
    // and the window's wheel sum.
    return;
  }
  g_InputState.MouseDevice = mouse;
  Log_AddUtf16(u"初期化成功\n");
}

static void InputWin_SetupKeyboard(IDirectInput8W *directInput) {
  g_InputState.KeyboardTick = int32_t(g_WinAPI.timeGetTime());
  Log_AddUtf16(u"キーボードデバイスの初期化... ");
  IDirectInputDevice8W *keyboard = nullptr;
  HANDLE event = nullptr;
  HWND window = static_cast<HWND>(GetMainWindowHwnd());
  bool ok = SUCCEEDED(directInput->CreateDevice(GUID_SysKeyboard, &keyboard, nullptr)) &&
            SUCCEEDED(keyboard->SetDataFormat(&c_dfDIKeyboard)) &&
            SUCCEEDED(keyboard->SetCooperativeLevel(window, DISCL_NONEXCLUSIVE | DISCL_BACKGROUND));
  if (ok) {
    DIPROPDWORD buffer = {};
    // SetProperty checks both sizes: dwSize covers the whole structure, dwHeaderSize only its
    // header. dwObj must be 0 with DIPH_DEVICE, which the zero initialisation provides.
    buffer.diph.dwSize = sizeof(buffer);
    buffer.diph.dwHeaderSize = sizeof(buffer.diph);
    buffer.diph.dwHow = DIPH_DEVICE;
    buffer.dwData = INPUTWIN_KEYBOARD_BUFFER;
    // A failure is only logged, because InputWin_RefreshFromDevice reads the immediate state with
    // GetDeviceState and takes nothing from the buffer.
    if (FAILED(keyboard->SetProperty(DIPROP_BUFFERSIZE, &buffer.diph))) Log_AddUtf16(u"キーボードのプロパティ設定に失敗しました\n");
    // Manual reset, initially unsignalled: the zero-time wait in InputWin_RefreshFromDevice then
    // does not use up the signal, and a refresh that gives up early leaves it set for the next
    // one.
    event = g_WinAPI.CreateEventA(nullptr, TRUE, FALSE, nullptr);
    // The event has to be attached before Acquire, since DirectInput refuses the change on an
    // acquired device. Without an event, E_FAIL takes the same failure path as a refused one.
    HRESULT result = event != nullptr ? keyboard->SetEventNotification(event) : E_FAIL;
    if (result != DI_OK && result != DI_POLLEDDEVICE) {
      Log_AddUtf16(u"キーボードイベントのセットアップが失敗しました\n");
      ok = false;
    }
  }
  if (ok && FAILED(keyboard->Acquire()) && FAILED(keyboard->Acquire())) ok = false;
  if (ok) {
    g_InputState.KeyboardDevice = keyboard;
    g_InputState.KeyboardEvent = event;
    Log_AddUtf16(u"初期化成功\n");
  } else {
    if (keyboard != nullptr) {
      // The device must let go of the event before the handle is closed below, or DirectInput
      // could signal a closed handle.
      keyboard->SetEventNotification(nullptr);
      keyboard->Release();
    }
    if (event != nullptr) g_WinAPI.CloseHandle(event);
    Log_AddUtf16(u"キーボードデバイスの取得に失敗しました\n");
  }
  // Counts setup as the latest refresh, on failure too: a refresh within the same millisecond
  // returns 0 unless the keyboard event is signalled.
  g_InputState.KeyboardTick = int32_t(g_WinAPI.timeGetTime());
}

// DirectInput 8 with its devices; false when it is not available.
static bool InputWin_StartDirectInput(void) {
  Log_AddUtf16(u"DirectInput関係初期化処理\n");
  Log_IncreaseIndent();
  Log_AddUtf16(u"DirectInput8 の取得を試みます...");
  IDirectInput8W *directInput = nullptr;
  // An object created through COM needs the separate Initialize call below before use;
  // DirectInput8Create would have done both.
  HRESULT result = WinAPI_CoCreateInstance(CLSID_DirectInput8, nullptr, CLSCTX_INPROC_SERVER, IID_IDirectInput8W,
                                           reinterpret_cast<void **>(&directInput), 0);
  if (FAILED(result) || directInput == nullptr) {
    Log_AddUtf16(u"取得に失敗。");
    directInput = nullptr;
  } else if (FAILED(directInput->Initialize(g_WinAPI.GetModuleHandleW(nullptr), INPUTWIN_DIRECTINPUT_VERSION))) {
    Log_AddUtf16(u"初期化に失敗。");
    directInput->Release();
    directInput = nullptr;
  }
  if (directInput == nullptr) {
    Log_AddUtf16(u"DirectInput を使用しません。\n");
    Log_DecreaseIndent();
    // Input_Platform_Initialize carries this flag over a restart, so later starts skip the
    // attempt; it also selects the key-state path in Input_Platform_UpdateKeyboard.
    g_InputState.NoDirectInput = 1;
    return false;
  }
  g_InputState.DirectInput = directInput;
  Log_AddUtf16(u"成功\n");
  Log_IncreaseIndent();
  Log_AddUtf16(u"引き続き初期化処理... ");
  Log_AddUtf16(u"初期化成功\n");
  Log_DecreaseIndent();
  System_PumpMessages();
  Input_ResetupJoypads();
  InputWin_SetupMouse(directInput);
  InputWin_SetupKeyboard(directInput);
  Log_DecreaseIndent();
  Log_AddUtf16(u"DirectInput 関連の初期化は正常に終了しました\n");
  return true;
}

// Without DirectInput: the multimedia joysticks, and the sentinel in place of the object.
static void InputWin_StartWithoutDirectInput(void) {
  Log_IncreaseIndent();
  System_PumpMessages();
  Input_ResetupJoypads();
  InputWin_SetupMultimediaJoypads();
  Log_PrintfUtf16(u"パッドの数は %d 個です", g_InputState.PadCount);
  Log_DecreaseIndent();
  // Being non-null, the sentinel marks the module as started: a further Input_Platform_Initialize
  // returns at once, and Input_Platform_Terminate knows there is no object to release.
  g_InputState.DirectInput = INPUT_NO_DIRECTINPUT;
  Log_AddUtf16(u"入力関連の初期化をしました\n");
}

static int InputWin_ButtonsFromKeyState(const uint8_t *virtualKeys) {
  int buttons = 0;
  // The high bit of a key-state byte means down; the low bit is only the toggle state and must be
  // masked out.
  if (virtualKeys[VK_LBUTTON] & 0x80) buttons |= MOUSE_INPUT_LEFT;
  if (virtualKeys[VK_RBUTTON] & 0x80) buttons |= MOUSE_INPUT_RIGHT;
  if (virtualKeys[VK_MBUTTON] & 0x80) buttons |= MOUSE_INPUT_MIDDLE;
  if (!InputWin_BeforeVista()) {
    // The values match bits 3 and 4 of the other button paths; both side buttons held add 8 + 16 =
    // 24.
    if (virtualKeys[VK_XBUTTON1] & 0x80) buttons |= 8;
    if (virtualKeys[VK_XBUTTON2] & 0x80) buttons |= 16;
  }
  return buttons;
}

// The Windows key-state path: main window thread only, once per millisecond tick.
static int InputWin_RefreshFromKeyState(int pumpFirst) {
  // GetKeyboardState reports the key state of the calling thread's own message queue, so another
  // thread would read keys that do not follow the main window.
  if (g_WinAPI.GetCurrentThreadId() != g_WindowState.MainThreadId) return 0;
  int32_t now = int32_t(g_WinAPI.timeGetTime());
  if (now == g_InputState.KeyboardTick) return 0;
  // Stored before the pump, so a refresh called again from a message handler in the same
  // millisecond stops at the test above. A failed read is therefore not repeated until the tick
  // changes.
  g_InputState.KeyboardTick = now;
  // GetKeyboardState changes only as key messages are taken from the queue, so without pumping it
  // can show an older state.
  if (pumpFirst && System_PumpMessages() != 0) return 0;
  uint8_t virtualKeys[256];
  if (!g_WinAPI.GetKeyboardState(virtualKeys)) return 0;
  InputWin_TranslateKeyState(virtualKeys, g_InputState.KeyState);
  g_InputState.MouseButtons[0] = (virtualKeys[VK_LBUTTON] & 0x80) ? 1 : 0;
  g_InputState.MouseButtons[1] = (virtualKeys[VK_RBUTTON] & 0x80) ? 1 : 0;
  g_InputState.MouseButtons[2] = (virtualKeys[VK_MBUTTON] & 0x80) ? 1 : 0;
  if (!InputWin_BeforeVista()) {
    g_InputState.MouseButtons[3] = (virtualKeys[VK_XBUTTON1] & 0x80) ? 1 : 0;
    g_InputState.MouseButtons[4] = (virtualKeys[VK_XBUTTON2] & 0x80) ? 1 : 0;
  }
  // Tells Input_Platform_GetMouseButtons that MouseButtons has been filled; the DirectInput
  // keyboard path does not set it.
  g_InputState.MouseKeyStateValid = 1;
  return 1;
}

// The DirectInput keyboard path: when the tick moved on or the device signalled new data.
static int InputWin_RefreshFromDevice(int pumpFirst) {
  int32_t now = int32_t(g_WinAPI.timeGetTime());
  HANDLE event = static_cast<HANDLE>(g_InputState.KeyboardEvent);
  // A timeout of 0 only polls the event and does not block.
  bool signalled = event != nullptr && g_WinAPI.WaitForSingleObject(event, 0) == WAIT_OBJECT_0;
  if (now == g_InputState.KeyboardTick && !signalled) return 0;
  // A restart of the module in the pump closes the event this read was started for.
  if (pumpFirst && (System_PumpMessages() != 0 || g_InputState.KeyboardEvent != event)) return 0;
  if (!InputWin_ReadDevice(g_InputState.KeyboardDevice, INPUT_KEY_COUNT, g_InputState.KeyState)) return 0;
  // Unlike the key-state path, the tick is stored only after a successful read, so a failed one
  // may be tried again within the same millisecond.
  g_InputState.KeyboardTick = now;
  if (signalled) g_WinAPI.ResetEvent(event);
  uint8_t virtualKeys[256];
  // Right Shift alone is taken from Windows instead of the device: byte 161 of the key state
  // replaces byte 0x36. If the call fails, the device's value stands.
  if (g_WinAPI.GetKeyboardState(virtualKeys)) g_InputState.KeyState[INPUTWIN_KEY_RSHIFT] = virtualKeys[INPUTWIN_VK_RSHIFT];
  return 1;
}

// ---- Public functions ----------------------------------------------------------------------------

int Input_Platform_Initialize(void) {
  WinAPI_Setup();
  INPUT_STATE &input = g_InputState;
  // DirectInput stays null for part of the start while messages are pumped, so the extra flag is
  // what stops a handler from starting the module a second time.
  if (input.DirectInput != nullptr || g_InputWinStarting) return 0;
  g_InputWinStarting = 1;
  // A restart keeps the mode and the pad key map.
  int32_t initialized = input.Initialized;
  int32_t noDirectInput = input.NoDirectInput;
  int32_t keyMapInstalled = input.KeyMapInstalled;
  static int32_t keyMap[INPUT_MAX_PADS][INPUT_PAD_BUTTON_BITS][INPUT_PAD_KEYS_PER_BIT];
  std::memcpy(keyMap, input.PadKeyMap, sizeof(keyMap));
  // Wipes the whole record; a field that should survive a restart has to be saved above and
  // restored below.
  std::memset(&input, 0, sizeof(input));
  input.Initialized = initialized;
  input.NoDirectInput = noDirectInput;
  input.KeyMapInstalled = keyMapInstalled;
  std::memcpy(input.PadKeyMap, keyMap, sizeof(keyMap));

  InputWin_LoadXInput();
  // A failed DirectInput start falls through to the mode without it, so one of the two modes is in
  // place afterwards.
  if (input.NoDirectInput || !InputWin_StartDirectInput()) InputWin_StartWithoutDirectInput();
  Input_InstallDefaultKeyMap();
  g_InputWinStarting = 0;
  return 0;
}

int Input_Platform_Terminate(void) {
  WinAPI_Setup();
  INPUT_STATE &input = g_InputState;
  if (input.DirectInput == nullptr) return 0;
  if (input.DirectInput == INPUT_NO_DIRECTINPUT) {
    Log_AddUtf16(u"入力関連の終了処理... 完了\n");
    input.DirectInput = nullptr;
    return 0;
  }
  Log_AddUtf16(u"DirectInput 関連の終了処理... 完了\n");
  // Joypads, keyboard and mouse go before the DirectInput object that created them, which is
  // released last.
  Input_TerminateJoypads();
  IDirectInputDevice8W *keyboard = InputWin_Device(input.KeyboardDevice);
  // Detaches the event first, since its handle is closed just after the device is released.
  if (keyboard != nullptr) keyboard->SetEventNotification(nullptr);
  InputWin_ReleaseDevice(&input.KeyboardDevice);
  if (input.KeyboardEvent != nullptr) g_WinAPI.CloseHandle(static_cast<HANDLE>(input.KeyboardEvent));
  input.KeyboardEvent = nullptr;
  InputWin_ReleaseDevice(&input.MouseDevice);
  InputWin_DirectInput()->Release();
  input.DirectInput = nullptr;
  // XInput stays loaded for the life of the process: its own device thread may still be running
  // after the last call, and unloading the library under it crashes at exit.
  input.XInputLibrary = nullptr;
  input.XInputGetState = nullptr;
  input.XInputSetState = nullptr;
  return 0;
}

int Input_Platform_UpdateKeyboard(int pumpFirst) {
  WinAPI_Setup();
  // The device path needs all three: DirectInput in use, a keyboard device, and a Windows before
  // Vista.
  if (g_InputState.NoDirectInput || g_InputState.KeyboardDevice == nullptr || !InputWin_BeforeVista()) {
    return InputWin_RefreshFromKeyState(pumpFirst);
  }
  return InputWin_RefreshFromDevice(pumpFirst);
}

int Input_Platform_GetMouseButtons(void) {
  WinAPI_Setup();
  INPUT_STATE &input = g_InputState;
  if (input.MouseDevice != nullptr && InputWin_BeforeVista() && IsWindowActive()) {
    DIMOUSESTATE2 state;
    if (!InputWin_ReadDevice(input.MouseDevice, sizeof(state), &state)) return 0;
    // lZ is relative, the wheel movement since the previous read, so each read uses it up. It must
    // be added here even when the caller wants only the buttons, or that movement is lost.
    input.DirectInputWheelSum += int32_t(state.lZ);
    int buttons = 0;
    for (int i = 0; i < 8; ++i) {
      // Button i becomes bit i: buttons 0 and 3 held give 1 + 8 = 9.
      if (state.rgbButtons[i] & 0x80) buttons |= 1 << i;
    }
    return buttons;
  }
  Input_UpdateKeyboard(1);
  if (input.MouseKeyStateValid) {
    int buttons = 0;
    for (int i = 0; i < 5; ++i) {
      if (input.MouseButtons[i]) buttons |= 1 << i;
    }
    return buttons;
  }
  // Reached when no key-state refresh has filled MouseButtons, for example before Vista with a
  // DirectInput keyboard while the window is inactive.
  uint8_t virtualKeys[256];
  if (!g_WinAPI.GetKeyboardState(virtualKeys)) return 0;
  return InputWin_ButtonsFromKeyState(virtualKeys);
}

int Input_Platform_GetMouseWheelNotches(int keepRemainder) {
  INPUT_STATE &input = g_InputState;
  int32_t *sum = &g_WindowState.WheelSum[0];
  if (InputWin_DirectInput() != nullptr && input.MouseDevice != nullptr && InputWin_BeforeVista()) {
    // Called for its side effect of adding fresh wheel movement to DirectInputWheelSum; the
    // buttons are discarded.
    Input_Platform_GetMouseButtons();
    sum = &input.DirectInputWheelSum;
  }
  // Division truncates toward zero, so both directions behave alike. If a notch were 120, a sum of
  // 300 would give 2 and keep 60, and -300 would give -2 and keep -60. Without keepRemainder the
  // sum is left untouched.
  int notches = *sum / INPUT_WHEEL_NOTCH;
  if (keepRemainder) *sum %= INPUT_WHEEL_NOTCH;
  return notches;
}

// The mouse is left out because InputWin_ReadDevice acquires it again when a read fails. Does
// nothing in the mode without DirectInput.
int InputWin_RefreshAcquire(void) {
  if (InputWin_DirectInput() == nullptr) return 0;
  InputWin_ReacquireJoypads();
  IDirectInputDevice8W *keyboard = InputWin_Device(g_InputState.KeyboardDevice);
  if (keyboard != nullptr) {
    keyboard->Unacquire();
    keyboard->Acquire();
  }
  return 0;
}

// virtualKeys must hold 256 bytes and keyState INPUT_KEY_COUNT. Key codes without a table row end
// up as 0.
void InputWin_TranslateKeyState(const uint8_t *virtualKeys, uint8_t *keyState) {
  std::memset(keyState, 0, INPUT_KEY_COUNT);
  for (const INPUT_VK_KEYCODE *row = VK_KEYCODE_TABLE; row->VirtualKey != 0xFFFF; ++row) {
    // The byte is copied whole, toggle bit included: Caps Lock held down while switched on arrives
    // as 0x81. Return has two rows, so either Enter key sets both 0x1C and 0x9C.
    keyState[row->KeyCode] = virtualKeys[row->VirtualKey];
  }
}
