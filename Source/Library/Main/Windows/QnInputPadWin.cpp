// Input module, joypads, Windows layer: registers the pads (XInput users 0 to 3 first, then the
// DirectInput 8 game controllers, or the multimedia joysticks without DirectInput), reads a pad into
// the common state at most once per millisecond tick, applies the vibration motors to XInput and
// releases the pads. XInput entries live in g_InputState, the multimedia functions in g_WinAPI, so
// tests put fakes in both. Main thread.

#define DIRECTINPUT_VERSION 0x0800
#include "QnInput.h"
#include "QnInputWin.h"
#include "QnLog.h"
#include "QnSystemWin.h"
#include "QnWinAPI.h"
#include "QnWindow.h"

#include <dinput.h>
#include <xinput.h>

#include <cstring>
#include <cwchar>
#include <initializer_list>

// ---- Constants -----------------------------------------------------------------------------------

static constexpr int PADWIN_XINPUT_USERS = 4;
static constexpr int PADWIN_XINPUT_BUTTONS = 16;
static constexpr int PADWIN_AXIS_RANGE = 1000;
static constexpr int PADWIN_DEAD_ZONE_PROPERTY = INPUT_PAD_DEAD_ZONE * 10000 >> 16;  // 3499
static const wchar_t PADWIN_XINPUT_NAME[] = L"Controller (XBOX 360 For Windows)";

typedef DWORD(WINAPI *PADWIN_XINPUT_GET)(DWORD user, XINPUT_STATE *state);
typedef DWORD(WINAPI *PADWIN_XINPUT_SET)(DWORD user, XINPUT_VIBRATION *vibration);

// ---- Internal functions --------------------------------------------------------------------------

static PADWIN_XINPUT_GET PadWin_GetState(void) { return reinterpret_cast<PADWIN_XINPUT_GET>(g_InputState.XInputGetState); }
static PADWIN_XINPUT_SET PadWin_SetState(void) { return reinterpret_cast<PADWIN_XINPUT_SET>(g_InputState.XInputSetState); }

static JOYPAD_STATE *PadWin_NextRecord(void) {
  JOYPAD_STATE *pad = &g_InputState.Pads[g_InputState.PadCount];
  std::memset(pad, 0, sizeof(*pad));
  pad->DeadZone = INPUT_PAD_DEAD_ZONE;
  for (int32_t &pov : pad->Pov) pov = -1;
  for (JOYPAD_MOTOR &motor : pad->Motors) motor.Power = INPUT_PAD_FULL_POWER;
  return pad;
}

static IDirectInput8W *PadWin_DirectInput(void) {
  void *object = g_InputState.DirectInput;
  return object == nullptr || object == INPUT_NO_DIRECTINPUT ? nullptr : static_cast<IDirectInput8W *>(object);
}

static void PadWin_SetRange(IDirectInputDevice8W *device, DWORD offset, const char16_t *axisLog) {
  Log_AddUtf16(axisLog);
  DIPROPRANGE range = {};
  range.diph.dwSize = sizeof(range);
  range.diph.dwHeaderSize = sizeof(range.diph);
  range.diph.dwHow = DIPH_BYOFFSET;
  range.diph.dwObj = offset;
  range.lMin = -PADWIN_AXIS_RANGE;
  range.lMax = PADWIN_AXIS_RANGE;
  const HRESULT result = device->SetProperty(DIPROP_RANGE, &range.diph);
  if (FAILED(result)) Log_PrintfUtf16(u"失敗 Error Code :0x%08x", unsigned(result));
  else Log_AddUtf16(u"成功\n");
}

static void PadWin_SetDeadZone(IDirectInputDevice8W *device, DWORD offset) {
  DIPROPDWORD zone = {};
  zone.diph.dwSize = sizeof(zone);
  zone.diph.dwHeaderSize = sizeof(zone.diph);
  zone.diph.dwHow = DIPH_BYOFFSET;
  zone.diph.dwObj = offset;
  zone.dwData = PADWIN_DEAD_ZONE_PROPERTY;
  device->SetProperty(DIPROP_DEADZONE, &zone.diph);
}

static BOOL CALLBACK Input_EnumJoypadDeviceCallback(const DIDEVICEINSTANCEW *instance, void *) {
  IDirectInput8W *directInput = PadWin_DirectInput();
  if (directInput == nullptr || g_InputState.PadCount >= INPUT_MAX_PADS) return DIENUM_STOP;
  Log_AddUtf16(u"DirectInput 対応入力装置を検出しました\n");
  Log_IncreaseIndent();
  IDirectInputDevice8W *device = nullptr;
  HANDLE event = nullptr;
  auto abandon = [&](HRESULT result) {
    if (result != S_OK) Log_PrintfUtf16(u"失敗 Error Code :0x%08x", unsigned(result));
    Log_AddUtf16(u"検出した DirectInput 対応入力装置の初期化を中断します\n");
    Log_DecreaseIndent();
    if (device != nullptr) device->Release();
    if (event != nullptr) g_WinAPI.CloseHandle(event);
    return DIENUM_CONTINUE;
  };
  Log_AddUtf16(u"DirectInputDevice8 の作成... ");
  HRESULT result = directInput->CreateDevice(instance->guidInstance, &device, nullptr);
  if (FAILED(result) || device == nullptr) return abandon(result);
  Log_AddUtf16(u"成功\n");
  // A controller that XInput already reads is left to XInput.
  wchar_t upper[MAX_PATH];
  std::wcsncpy(upper, instance->tszInstanceName, MAX_PATH - 1);
  upper[MAX_PATH - 1] = 0;
  for (wchar_t &c : upper) c = (c >= L'a' && c <= L'z') ? wchar_t(c - 32) : c;
  if ((std::wcsstr(upper, L"XBOX 360 FOR WINDOWS") != nullptr || std::wcsstr(upper, L"XBOX ONE FOR WINDOWS") != nullptr) &&
      g_InputState.XInputPadCount > 0) {
    return abandon(S_OK);
  }
  if (FAILED(result = device->SetDataFormat(&c_dfDIJoystick))) return abandon(result);
  HWND window = static_cast<HWND>(GetMainWindowHwnd());
  if (FAILED(device->SetCooperativeLevel(window, DISCL_FOREGROUND | DISCL_EXCLUSIVE))) {
    device->SetCooperativeLevel(window, DISCL_BACKGROUND | DISCL_NONEXCLUSIVE);
  }
  PadWin_SetRange(device, DIJOFS_X, u"DirectInputDevice から取得する X軸 の値の範囲を設定... ");
  PadWin_SetRange(device, DIJOFS_Y, u"DirectInputDevice から取得する Y軸 の値の範囲を設定... ");
  PadWin_SetRange(device, DIJOFS_Z, u"DirectInputDevice から取得する Z軸 の値の範囲を設定... ");
  PadWin_SetRange(device, DIJOFS_RX, u"DirectInputDevice から取得する Rx軸 の値の範囲を設定... ");
  PadWin_SetRange(device, DIJOFS_RY, u"DirectInputDevice から取得する Ry軸 の値の範囲を設定... ");
  PadWin_SetRange(device, DIJOFS_RZ, u"DirectInputDevice から取得する Rz軸 の値の範囲を設定... ");
  DIDEVCAPS caps = {};
  caps.dwSize = sizeof(caps);
  if (FAILED(result = device->GetCapabilities(&caps))) return abandon(result);
  for (DWORD offset : {DIJOFS_X, DIJOFS_Y, DIJOFS_Z, DIJOFS_RX, DIJOFS_RY, DIJOFS_RZ}) PadWin_SetDeadZone(device, offset);
  event = g_WinAPI.CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (event == nullptr) return abandon(E_FAIL);
  result = device->SetEventNotification(event);
  if (result != DI_OK && result != DI_POLLEDDEVICE) return abandon(result);
  if (FAILED(device->Acquire())) {
    device->SetCooperativeLevel(window, DISCL_BACKGROUND | DISCL_NONEXCLUSIVE);
    if (FAILED(result = device->Acquire())) return abandon(result);
  }
  JOYPAD_STATE *pad = PadWin_NextRecord();
  pad->XInputIndex = -1;
  pad->Device = device;
  pad->Event = event;
  pad->ButtonCount = int32_t(caps.dwButtons);
  std::memcpy(pad->InstanceGuid, &instance->guidInstance, 16);
  std::memcpy(pad->ProductGuid, &instance->guidProduct, 16);
  std::wcsncpy(pad->InstanceName, instance->tszInstanceName, 259);
  std::wcsncpy(pad->ProductName, instance->tszProductName, 259);
  Log_PrintfUtf16(u"検出した DirectInput 対応入力装置を入力ナンバー %d で登録します", g_InputState.PadCount);
  ++g_InputState.PadCount;
  Log_DecreaseIndent();
  Log_AddUtf16(u"検出した DirectInput 対応入力装置の初期化は正常に終了しました\n");
  return g_InputState.PadCount >= INPUT_MAX_PADS ? DIENUM_STOP : DIENUM_CONTINUE;
}

// ---- Public functions ----------------------------------------------------------------------------

int InputWin_SetupJoypads(void) {
  WinAPI_Setup();
  INPUT_STATE &input = g_InputState;
  if (!input.NoDirectInput && PadWin_DirectInput() == nullptr) return -1;
  Input_TerminateJoypads();
  Log_AddUtf16(u"ジョイパッドの初期化... \n");
  Log_IncreaseIndent();
  input.PadCount = input.XInputPadCount = 0;
  Log_AddUtf16(u"XInput 対応コントローラーのチェックを開始します\n");
  Log_IncreaseIndent();
  if (PadWin_GetState() != nullptr) {
    for (int user = 0; user < PADWIN_XINPUT_USERS; ++user) {
      Log_PrintfUtf16(u"XInput 対応コントローラー No.%d をチェック", user);
      XINPUT_STATE state = {};
      if (PadWin_GetState()(DWORD(user), &state) != ERROR_SUCCESS) {
        Log_PrintfUtf16(u"XInput 対応コントローラー No.%d の接続は確認できませんでした", user);
        continue;
      }
      Log_PrintfUtf16(u"XInput 対応コントローラー No.%d の接続を確認しました", user);
      JOYPAD_STATE *pad = PadWin_NextRecord();
      pad->XInputIndex = user;
      pad->ButtonCount = PADWIN_XINPUT_BUTTONS;
      pad->LastTick = -1;
      std::wcscpy(pad->InstanceName, PADWIN_XINPUT_NAME);
      std::wcscpy(pad->ProductName, PADWIN_XINPUT_NAME);
      Log_PrintfUtf16(u"XInput 対応コントローラー No.%d を入力ナンバー %d で登録します", user, input.PadCount);
      ++input.PadCount;
    }
  }
  input.XInputPadCount = input.PadCount;
  Log_DecreaseIndent();
  Log_AddUtf16(u"XInput 対応コントローラーのチェック完了\n");
  if (!input.NoDirectInput) {
    Log_AddUtf16(u"DirectInput 対応ジョイパッドの列挙を開始します\n");
    Log_IncreaseIndent();
    PadWin_DirectInput()->EnumDevices(DI8DEVCLASS_GAMECTRL, Input_EnumJoypadDeviceCallback, nullptr, DIEDFL_ATTACHEDONLY);
    Log_DecreaseIndent();
    Log_AddUtf16(u"DirectInput 対応ジョイパッドの列挙終了\n");
  }
  Log_DecreaseIndent();
  return 0;
}

int InputWin_SetupMultimediaJoypads(void) {
  WinAPI_Setup();
  INPUT_STATE &input = g_InputState;
  if (g_WinAPI.joyGetDevCapsW == nullptr) return 0;
  for (UINT id = 0; id < UINT(INPUT_MAX_PADS) && input.PadCount < INPUT_MAX_PADS; ++id) {
    JOYCAPSW caps = {};
    if (g_WinAPI.joyGetDevCapsW(id, &caps, sizeof(caps)) != JOYERR_NOERROR) break;
    JOYPAD_STATE *pad = PadWin_NextRecord();
    pad->XInputIndex = -1;
    pad->Caps = int32_t(caps.wCaps);
    pad->ButtonCount = int32_t(caps.wNumButtons);
    pad->LastTick = -1;
    ++input.PadCount;
  }
  return 0;
}

int InputWin_UpdateJoypad(int index) {
  WinAPI_Setup();
  INPUT_STATE &input = g_InputState;
  if (index < 0 || index >= input.PadCount) return -1;
  JOYPAD_STATE &pad = input.Pads[index];
  const int32_t now = int32_t(g_WinAPI.timeGetTime());
  if (pad.XInputIndex >= 0) {
    if (now == pad.LastTick) return 0;
    pad.LastTick = now;
    XINPUT_STATE state = {};
    if (PadWin_GetState() == nullptr || PadWin_GetState()(DWORD(pad.XInputIndex), &state) != ERROR_SUCCESS) {
      std::memset(pad.XButtons, 0, sizeof(pad.XButtons));
      pad.LeftTrigger = pad.RightTrigger = 0;
      pad.ThumbLX = pad.ThumbLY = pad.ThumbRX = pad.ThumbRY = 0;
      for (int32_t &pov : pad.Pov) pov = -1;
      return 0;
    }
    const XINPUT_GAMEPAD &g = state.Gamepad;
    InputPad_ApplyXInput(&pad, g.wButtons, g.bLeftTrigger, g.bRightTrigger, g.sThumbLX, g.sThumbLY, g.sThumbRX, g.sThumbRY);
    return 0;
  }
  if (pad.Device != nullptr) {
    IDirectInputDevice8W *device = static_cast<IDirectInputDevice8W *>(pad.Device);
    HANDLE event = static_cast<HANDLE>(pad.Event);
    const bool signalled = event != nullptr && g_WinAPI.WaitForSingleObject(event, 0) == WAIT_OBJECT_0;
    if (now == pad.LastTick && !signalled) return 0;
    pad.LastTick = now;
    device->Poll();
    DIJOYSTATE state = {};
    if (FAILED(device->GetDeviceState(sizeof(state), &state))) {
      if (System_PumpMessages() != 0 || PadWin_DirectInput() == nullptr || index >= input.PadCount) return -1;
      if (FAILED(device->Acquire())) {
        device->SetCooperativeLevel(static_cast<HWND>(GetMainWindowHwnd()), DISCL_NONEXCLUSIVE | DISCL_BACKGROUND);
        if (FAILED(device->Acquire())) return 0;
      }
      if (System_PumpMessages() != 0 || PadWin_DirectInput() == nullptr || index >= input.PadCount) return -1;
      if (FAILED(device->GetDeviceState(sizeof(state), &state))) return 0;
    }
    pad.X = state.lX, pad.Y = state.lY, pad.Z = state.lZ;
    pad.Rx = state.lRx, pad.Ry = state.lRy, pad.Rz = state.lRz;
    pad.Sliders[0] = state.rglSlider[0], pad.Sliders[1] = state.rglSlider[1];
    for (int i = 0; i < 4; ++i) pad.Pov[i] = LOWORD(state.rgdwPOV[i]) == 0xFFFF ? -1 : int32_t(state.rgdwPOV[i]);
    std::memcpy(pad.Buttons, state.rgbButtons, sizeof(pad.Buttons));
    if (signalled) g_WinAPI.ResetEvent(event);
    return 0;
  }
  if (now == pad.LastTick) return 0;
  pad.LastTick = now;
  JOYINFOEX info = {};
  info.dwSize = sizeof(info);
  info.dwFlags = JOY_RETURNALL;
  if (g_WinAPI.joyGetPosEx == nullptr || g_WinAPI.joyGetPosEx(UINT(index - input.XInputPadCount), &info) != JOYERR_NOERROR) {
    pad.X = pad.Y = pad.Z = pad.Rx = pad.Ry = pad.Rz = 0;
    std::memset(pad.Buttons, 0, sizeof(pad.Buttons));
    for (int32_t &pov : pad.Pov) pov = -1;
    return 0;
  }
  pad.X = InputPad_MultimediaAxis(info.dwXpos);
  pad.Y = InputPad_MultimediaAxis(info.dwYpos);
  pad.Z = (pad.Caps & JOYCAPS_HASZ) ? InputPad_MultimediaAxis(info.dwZpos) : 0;
  pad.Rz = (pad.Caps & JOYCAPS_HASR) ? InputPad_MultimediaAxis(info.dwRpos) : 0;
  pad.Rx = (pad.Caps & JOYCAPS_HASU) ? InputPad_MultimediaAxis(info.dwUpos) : 0;
  pad.Ry = (pad.Caps & JOYCAPS_HASV) ? InputPad_MultimediaAxis(info.dwVpos) : 0;
  for (int n = 0; n < 24; ++n) pad.Buttons[n] = (info.dwButtons >> n & 1) ? 128 : 0;
  pad.Pov[0] = (pad.Caps & JOYCAPS_HASPOV) && info.dwPOV != 65535 ? int32_t(info.dwPOV) : -1;
  pad.Pov[1] = pad.Pov[2] = pad.Pov[3] = -1;
  return 0;
}

int InputWin_CanVibrate(const JOYPAD_STATE *pad, int motor) {
  if (pad->XInputIndex >= 0) return 1;
  return pad->Device != nullptr && motor >= 0 && motor < 2 && pad->Motors[motor].Effect != nullptr ? 1 : 0;
}

int InputWin_IsXInputPad(int pad) {
  return pad >= 0 && pad < g_InputState.PadCount && g_InputState.Pads[pad].XInputIndex >= 0 ? 1 : 0;
}

int InputWin_ApplyVibration(void) {
  INPUT_STATE &input = g_InputState;
  if (!input.NoDirectInput && PadWin_DirectInput() == nullptr) return 0;
  const bool running = IsWindowActive() || GetRunInBackground();
  for (int p = 0; p < input.PadCount; ++p) {
    JOYPAD_STATE &pad = input.Pads[p];
    if (pad.XInputIndex < 0 || PadWin_SetState() == nullptr) continue;
    XINPUT_VIBRATION vibration = {};
    if (running) {
      bool changed = false;
      WORD speeds[2];
      for (int m = 0; m < 2; ++m) {
        JOYPAD_MOTOR &motor = pad.Motors[m];
        const int power = motor.Playing ? motor.Power : 0;
        speeds[m] = WORD(power * 65535 / INPUT_PAD_FULL_POWER);
        changed = changed || power != motor.AppliedPower;
        motor.AppliedPower = power;
        motor.AppliedPlaying = motor.Playing;
      }
      vibration.wLeftMotorSpeed = speeds[0];
      vibration.wRightMotorSpeed = speeds[1];
      if (changed || GetRunInBackground()) PadWin_SetState()(DWORD(pad.XInputIndex), &vibration);
    } else {
      const bool wasOn = pad.Motors[0].AppliedPower != 0 || pad.Motors[1].AppliedPower != 0;
      for (JOYPAD_MOTOR &motor : pad.Motors) motor.AppliedPower = motor.AppliedPlaying = 0;
      if (wasOn) PadWin_SetState()(DWORD(pad.XInputIndex), &vibration);
    }
  }
  return 0;
}

int InputWin_ReleaseJoypads(void) {
  INPUT_STATE &input = g_InputState;
  for (int p = 0; p < input.PadCount; ++p) {
    JOYPAD_STATE &pad = input.Pads[p];
    IDirectInputDevice8W *device = static_cast<IDirectInputDevice8W *>(pad.Device);
    if (device != nullptr) {
      device->Unacquire();
      device->SetEventNotification(nullptr);
      device->Release();
      if (pad.Event != nullptr) g_WinAPI.CloseHandle(static_cast<HANDLE>(pad.Event));
    }
    std::memset(&pad, 0, sizeof(pad));
    for (int32_t &pov : pad.Pov) pov = -1;
  }
  input.PadCount = 0;
  return 0;
}
