// Input module, joypads, Windows layer: registers the pads (XInput users 0 to 3 first, then the
// DirectInput 8 game controllers, or the multimedia joysticks without DirectInput), skipping a
// DirectInput controller that XInput already reads (by its name, or by its device path asked of WMI),
// reads a pad into the common state at most once per millisecond tick, applies the vibration motors
// to XInput and to the DirectInput effects, re-acquires the pads on activation and releases them.
// XInput entries live in g_InputState, the multimedia, COM and WMI string functions in g_WinAPI, so
// tests put fakes in both (DirectInput objects come in through g_InputState too). Main thread.

#define DIRECTINPUT_VERSION 0x0800
#include "QnInput.h"
#include "QnInputWin.h"
#include "QnLog.h"
#include "QnSystemWin.h"
#include "QnWinAPI.h"
#include "QnWindow.h"

#include <dinput.h>
#include <wbemidl.h>
#include <xinput.h>

#include <cstring>
#include <cwchar>

// ---- Constants -----------------------------------------------------------------------------------

static constexpr int PADWIN_XINPUT_USERS = 4;
// XInput reports no button count, so its pads get this one, the width of the wButtons mask.
static constexpr int PADWIN_XINPUT_BUTTONS = 16;
static constexpr int PADWIN_AXIS_RANGE = 1000;
// Turns a fraction of 65536 into DirectInput's scale of 0 to 10000. The product is formed before
// the shift; 3499 means that about 35 % of the way from the centre still reads as centred.
static constexpr int PADWIN_DEAD_ZONE_PROPERTY = INPUT_PAD_DEAD_ZONE * 10000 >> 16;  // 3499
static const wchar_t PADWIN_XINPUT_NAME[] = L"Controller (XBOX 360 For Windows)";
// Motor 1's sine: attack and fade of its envelope and its period, in microseconds.
static constexpr DWORD PADWIN_SINE_ATTACK = 500000;
static constexpr DWORD PADWIN_SINE_FADE = 1000000;
static constexpr DWORD PADWIN_SINE_PERIOD = 1500000;
// WMI's answer is read 20 objects a step, waiting up to 10 s for each step.
static constexpr ULONG PADWIN_WMI_STEP = 20;
static constexpr LONG PADWIN_WMI_TIMEOUT = 10000;

// One axis to set up. Offset is its place in DIJOYSTATE and names the axis to SetProperty under
// DIPH_BYOFFSET; the two texts open the log line of each step.
struct PADWIN_AXIS {
  DWORD Offset;
  const char16_t *RangeLog;
  const char16_t *DeadZoneLog;
};

// The sliders are not in the table, so they get neither a range nor a dead zone here.
static const PADWIN_AXIS PADWIN_AXES[6] = {
    {DIJOFS_X, u"DirectInputDevice から取得する X軸 の値の範囲を設定... ", u"DirectInputDevice の X軸 のデッドゾーンを設定... "},
    {DIJOFS_Y, u"DirectInputDevice から取得する Y軸 の値の範囲を設定... ", u"DirectInputDevice の Y軸 のデッドゾーンを設定... "},
    {DIJOFS_Z, u"DirectInputDevice から取得する Z軸 の値の範囲を設定... ", u"DirectInputDevice の Z軸 のデッドゾーンを設定... "},
    {DIJOFS_RX, u"DirectInputDevice から取得する Rx軸 の値の範囲を設定... ", u"DirectInputDevice の Rx軸 のデッドゾーンを設定... "},
    {DIJOFS_RY, u"DirectInputDevice から取得する Ry軸 の値の範囲を設定... ", u"DirectInputDevice の Ry軸 のデッドゾーンを設定... "},
    {DIJOFS_RZ, u"DirectInputDevice から取得する Rz軸 の値の範囲を設定... ", u"DirectInputDevice の Rz軸 のデッドゾーンを設定... "},
};

// g_InputState keeps the XInput entries untyped; these types give them back their signatures, and
// calling through another one would break the call.
typedef DWORD(WINAPI *PADWIN_XINPUT_GET)(DWORD user, XINPUT_STATE *state);
typedef DWORD(WINAPI *PADWIN_XINPUT_SET)(DWORD user, XINPUT_VIBRATION *vibration);

// ---- Internal functions --------------------------------------------------------------------------

static PADWIN_XINPUT_GET PadWin_GetState(void) { return reinterpret_cast<PADWIN_XINPUT_GET>(g_InputState.XInputGetState); }
// Null when there is no such entry, so Input_Platform_ApplyVibration tests it before
// PadWin_ApplyXInput calls through it.
static PADWIN_XINPUT_SET PadWin_SetState(void) { return reinterpret_cast<PADWIN_XINPUT_SET>(g_InputState.XInputSetState); }

// Prepares the record behind the last registered pad without counting it. The caller raises
// PadCount once the pad is complete, so a record given up halfway is simply wiped and used again
// for the next device. PadCount must still be a valid index of Pads.
static JOYPAD_STATE *PadWin_NextRecord(void) {
  JOYPAD_STATE *pad = &g_InputState.Pads[g_InputState.PadCount];
  std::memset(pad, 0, sizeof(*pad));
  pad->DeadZone = INPUT_PAD_DEAD_ZONE;
  // -1 is a centred hat; the 0 left by the memset would read as pushed up.
  for (int32_t &pov : pad->Pov) pov = -1;
  for (JOYPAD_MOTOR &motor : pad->Motors) motor.Power = INPUT_PAD_FULL_POWER;
  return pad;
}

static IDirectInput8W *PadWin_DirectInput(void) {
  void *object = g_InputState.DirectInput;
  // The field holds an object, null, or the marker INPUT_NO_DIRECTINPUT. The marker is no object
  // and must not be called through, so both special values come out as null.
  return object == nullptr || object == INPUT_NO_DIRECTINPUT ? nullptr : static_cast<IDirectInput8W *>(object);
}

static IDirectInputDevice8W *PadWin_Device(const JOYPAD_STATE &pad) { return static_cast<IDirectInputDevice8W *>(pad.Device); }
static IDirectInputEffect *PadWin_Effect(const JOYPAD_MOTOR &motor) { return static_cast<IDirectInputEffect *>(motor.Effect); }

static void PadWin_LogFailure(HRESULT result) { Log_PrintfUtf16(u"失敗 Error Code :0x%08x", unsigned(result)); }

// Ends a step's "... " line with its outcome; true on success.
static bool PadWin_Outcome(HRESULT result) {
  // FAILED looks at the sign alone, so DirectInput's informational codes such as DI_PROPNOEFFECT
  // count as success.
  if (FAILED(result)) {
    PadWin_LogFailure(result);
    return false;
  }
  Log_AddUtf16(u"成功\n");
  return true;
}

static void PadWin_LogGuid(const char16_t *format, const GUID &guid) {
  const unsigned char *b = guid.Data4;
  Log_PrintfUtf16(format, unsigned(guid.Data1), unsigned(guid.Data2), unsigned(guid.Data3), b[0], b[1], b[2], b[3], b[4], b[5],
                  b[6], b[7]);
}

// Acquires a device, falling back to the background non-exclusive level when the first try fails.
static HRESULT PadWin_Acquire(IDirectInputDevice8W *device) {
  HRESULT result = device->Acquire();
  if (FAILED(result)) {
    // The level can be changed here because the failed Acquire left the device unacquired. Force
    // feedback is lost at this level until InputWin_ReacquireJoypads gets exclusive access again.
    device->SetCooperativeLevel(static_cast<HWND>(GetMainWindowHwnd()), DISCL_NONEXCLUSIVE | DISCL_BACKGROUND);
    result = device->Acquire();
  }
  return result;
}

// The search is case-sensitive: model must be written in capitals, like the name the caller has
// converted.
static bool PadWin_NameHas(const wchar_t *upperName, const char16_t *log, const wchar_t *model) {
  Log_AddUtf16(log);
  const bool found = std::wcsstr(upperName, model) != nullptr;
  Log_AddUtf16(found ? u"一致\n" : u"不一致\n");
  return found;
}

// Whether XInput reads the device already: an Xbox controller by name or, from Windows 10 on, any
// controller whose device path carries XInput's "IG_" mark.
static bool PadWin_IsXInputController(const DIDEVICEINSTANCEW &info) {
  wchar_t upper[MAX_PATH];
  // wcsncpy fills the rest of its range with zeros, so the loop below, which runs over the whole
  // array, reads no unset characters.
  std::wcsncpy(upper, info.tszInstanceName, MAX_PATH - 1);
  upper[MAX_PATH - 1] = 0;
  // Converts ASCII letters alone, independent of the locale: 'a' (97) becomes 'A' (65), other
  // characters stay.
  for (wchar_t &c : upper) c = (c >= L'a' && c <= L'z') ? wchar_t(c - 32) : c;
  if (PadWin_NameHas(upper, u"検出した DirectInput 対応入力装置が Xbox360コントローラーか確認... ", L"XBOX 360 FOR WINDOWS")) return true;
  if (PadWin_NameHas(upper, u"検出した DirectInput 対応入力装置が XboxOneコントローラーか確認... ", L"XBOX ONE FOR WINDOWS")) return true;
  if (g_WindowState.OSVersion < OS_VERSION_10) return false;
  Log_AddUtf16(u"検出した DirectInput 対応入力装置が XInput 対応コントローラーか確認... ");
  // This check comes last because it walks the system's device list through WMI, which is far
  // slower than comparing names.
  const bool found = InputWin_IsXInputDevice(&info.guidProduct) != 0;
  Log_AddUtf16(found ? u"一致\n" : u"不一致\n");
  return found;
}

// The offset refers to the device's data format, so SetDataFormat must come first, and the device
// must not be acquired yet. A failure, for instance on an axis the device lacks, is logged and
// does not stop the registration.
static void PadWin_SetRange(IDirectInputDevice8W *device, DWORD offset, const char16_t *axisLog) {
  Log_AddUtf16(axisLog);
  DIPROPRANGE range = {};
  range.diph.dwSize = sizeof(range);
  // The header size covers the common DIPROPHEADER part, while dwSize covers the whole structure;
  // DirectInput checks both.
  range.diph.dwHeaderSize = sizeof(range.diph);
  range.diph.dwHow = DIPH_BYOFFSET;
  range.diph.dwObj = offset;
  range.lMin = -PADWIN_AXIS_RANGE;
  range.lMax = PADWIN_AXIS_RANGE;
  PadWin_Outcome(device->SetProperty(DIPROP_RANGE, &range.diph));
}

// Has the same conditions as PadWin_SetRange: data format set, device not acquired, failure logged
// and passed over.
static void PadWin_SetDeadZone(IDirectInputDevice8W *device, DWORD offset, const char16_t *axisLog) {
  Log_AddUtf16(axisLog);
  DIPROPDWORD zone = {};
  zone.diph.dwSize = sizeof(zone);
  zone.diph.dwHeaderSize = sizeof(zone.diph);
  zone.diph.dwHow = DIPH_BYOFFSET;
  zone.diph.dwObj = offset;
  zone.dwData = PADWIN_DEAD_ZONE_PROPERTY;
  PadWin_Outcome(device->SetProperty(DIPROP_DEADZONE, &zone.diph));
}

// Motor 1 turns a sine, motor 0 pushes a constant force; both run without end once started, on the X
// and Y axes. A failure is logged and leaves that motor without an effect.
static void PadWin_CreateEffects(IDirectInputDevice8W *device, JOYPAD_STATE *pad) {
  // Offsets into the data format, which is what DIEFF_OBJECTOFFSETS below announces. Both effects
  // are made from one DIEFFECT; between the two only the flags, the envelope and the type's own
  // block change.
  DWORD axes[2] = {DIJOFS_X, DIJOFS_Y};
  LONG directions[2] = {0, 0};
  DIEFFECT effect = {};
  effect.dwSize = sizeof(effect);
  effect.dwDuration = INFINITE;
  effect.dwGain = DI_FFNOMINALMAX;
  effect.dwTriggerButton = DIEB_NOTRIGGER;
  effect.cAxes = 2;
  effect.rgdwAxes = axes;
  effect.rglDirection = directions;

  // The attack level stays 0, so the sine swells from nothing to its full strength over 500000
  // microseconds, half a second.
  DIENVELOPE envelope = {};
  envelope.dwSize = sizeof(envelope);
  envelope.dwAttackTime = PADWIN_SINE_ATTACK;
  envelope.dwFadeTime = PADWIN_SINE_FADE;
  // Magnitude, offset, phase and period. PadWin_SetMagnitude sends the whole block again, so its
  // period must agree with this one.
  DIPERIODIC periodic = {DI_FFNOMINALMAX, 0, 0, PADWIN_SINE_PERIOD};
  effect.dwFlags = DIEFF_OBJECTOFFSETS | DIEFF_POLAR;
  effect.lpEnvelope = &envelope;
  effect.cbTypeSpecificParams = sizeof(periodic);
  effect.lpvTypeSpecificParams = &periodic;
  // The log counts the effects in the order they are made, not by motor: No.0 is motor 1's sine,
  // No.1 further down is motor 0's constant force.
  Log_AddUtf16(u"DirectInputDevice の DirectInputEffect No.0 を作成... ");
  IDirectInputEffect *sine = nullptr;
  // The pointer is kept on success alone. A null Effect is how Input_Platform_CanVibrate and
  // PadWin_ApplyEffects know that the motor does not exist.
  if (PadWin_Outcome(device->CreateEffect(GUID_Sine, &effect, &sine, nullptr))) pad->Motors[1].Effect = sine;

  DICONSTANTFORCE constant = {DI_FFNOMINALMAX};
  effect.dwFlags = DIEFF_OBJECTOFFSETS | DIEFF_CARTESIAN;
  // Without an envelope the constant force acts at full strength from its start.
  effect.lpEnvelope = nullptr;
  effect.cbTypeSpecificParams = sizeof(constant);
  effect.lpvTypeSpecificParams = &constant;
  Log_AddUtf16(u"DirectInputDevice の DirectInputEffect No.1 を作成... ");
  IDirectInputEffect *force = nullptr;
  if (PadWin_Outcome(device->CreateEffect(GUID_ConstantForce, &effect, &force, nullptr))) pad->Motors[0].Effect = force;
  // The Applied fields are still 0 from PadWin_NextRecord, so the first request with a power above
  // 0 differs from them and is sent, although the effects were made at full magnitude.
  for (JOYPAD_MOTOR &motor : pad->Motors) {
    motor.Playing = 0;
    motor.Power = INPUT_PAD_FULL_POWER;
  }
}

// Stops each effect and removes it from the device before letting go of it. Clearing the pointer
// makes a second call do nothing. Both callers run this before they release the device itself.
static void PadWin_ReleaseEffects(JOYPAD_STATE *pad) {
  for (JOYPAD_MOTOR &motor : pad->Motors) {
    IDirectInputEffect *effect = PadWin_Effect(motor);
    if (effect == nullptr) continue;
    effect->Stop();
    effect->Unload();
    effect->Release();
    motor.Effect = nullptr;
  }
}

// Sends a motor's strength. Each effect gets the parameter block of its own type (motor 1's sine
// keeps its period), since a periodic effect refuses a constant force's block.
static void PadWin_SetMagnitude(IDirectInputEffect *effect, int motor, int power, DWORD extraFlags) {
  DICONSTANTFORCE constant = {LONG(power)};
  DIPERIODIC periodic = {DWORD(power), 0, 0, PADWIN_SINE_PERIOD};
  DIEFFECT parameters = {};
  parameters.dwSize = sizeof(parameters);
  // Size and pointer must be chosen by the same test, or the driver would read one block with the
  // other's length.
  parameters.cbTypeSpecificParams = motor == 1 ? DWORD(sizeof(periodic)) : DWORD(sizeof(constant));
  parameters.lpvTypeSpecificParams = motor == 1 ? static_cast<void *>(&periodic) : static_cast<void *>(&constant);
  // DIEP_TYPESPECIFICPARAMS limits the update to the type's own block; the zero duration and gain
  // left in parameters are therefore ignored. With DIEP_START in extraFlags the effect also
  // starts, or starts again if it is playing.
  effect->SetParameters(&parameters, DIEP_TYPESPECIFICPARAMS | extraFlags);
}

// The wanted power of a motor: its power while playing, else 0.
static int PadWin_WantedPower(const JOYPAD_MOTOR &motor) { return motor.Playing ? motor.Power : 0; }

// Brings the controller's two motors in line with the wanted powers. The Applied fields remember
// what was last sent, so that an unchanged state usually costs no call.
static void PadWin_ApplyXInput(JOYPAD_STATE &pad, bool running) {
  XINPUT_VIBRATION vibration = {};
  if (running) {
    bool changed = false;
    WORD speeds[2];
    for (int m = 0; m < 2; ++m) {
      JOYPAD_MOTOR &motor = pad.Motors[m];
      const int power = PadWin_WantedPower(motor);
      // Scales to XInput's 16-bit speed: full power gives 65535, half power 32767.
      speeds[m] = WORD(power * 65535 / INPUT_PAD_FULL_POWER);
      changed = changed || power != motor.AppliedPower;
      motor.AppliedPower = power;
      motor.AppliedPlaying = motor.Playing;
    }
    vibration.wLeftMotorSpeed = speeds[0];
    vibration.wRightMotorSpeed = speeds[1];
    // One call carries both speeds, so a change of either motor sends both. When the program may
    // run in the background, the speeds go out on each call even if unchanged.
    if (changed || GetRunInBackground()) PadWin_SetState()(DWORD(pad.XInputIndex), &vibration);
    return;
  }
  // Taken before the loop clears the powers. The zero speeds are thus sent once, on the first call
  // after running ends. Playing is left alone, so a motor still playing differs from AppliedPower
  // 0 when running resumes and is sent again.
  const bool wasOn = pad.Motors[0].AppliedPower != 0 || pad.Motors[1].AppliedPower != 0;
  for (JOYPAD_MOTOR &motor : pad.Motors) motor.AppliedPower = motor.AppliedPlaying = 0;
  if (wasOn) PadWin_SetState()(DWORD(pad.XInputIndex), &vibration);
}

// Does for DirectInput effects what PadWin_ApplyXInput does for XInput, but motor by motor, since
// strength and start are separate requests here.
static void PadWin_ApplyEffects(JOYPAD_STATE &pad, bool active) {
  for (int m = 0; m < 2; ++m) {
    JOYPAD_MOTOR &motor = pad.Motors[m];
    IDirectInputEffect *effect = PadWin_Effect(motor);
    if (effect == nullptr) continue;
    if (!active) {
      if (motor.AppliedPlaying) effect->Stop();
      if (motor.AppliedPower != 0) PadWin_SetMagnitude(effect, m, 0, 0);
      // Forgetting what was applied lets a motor that is still playing start again once the window
      // is active.
      motor.AppliedPlaying = motor.AppliedPower = 0;
      continue;
    }
    const int power = PadWin_WantedPower(motor);
    const bool changed = power != motor.AppliedPower;
    // Nothing to do when the strength is unchanged and the effect already runs or rests as wanted.
    // A motor set playing at 5000 differs from 0/0 and is sent and started; the next call finds
    // 5000 and playing, and stops here.
    if (!changed && (motor.AppliedPlaying != 0) == (power > 0)) continue;
    if (power <= 0) {
      if (motor.AppliedPlaying) effect->Stop();
      if (changed) PadWin_SetMagnitude(effect, m, power, 0);
    } else if (motor.AppliedPlaying) {
      // DIEP_START matters for a motor left playing at power 0: the branch above stopped its
      // effect, yet AppliedPlaying stayed set, so raising the power must start it again.
      if (changed) PadWin_SetMagnitude(effect, m, power, DIEP_START);
    } else {
      // The strength goes first, so that the effect starts with the new value and not the last
      // one.
      if (changed) PadWin_SetMagnitude(effect, m, power, 0);
      effect->Start(INFINITE, 0);
    }
    motor.AppliedPlaying = motor.Playing;
    motor.AppliedPower = power;
  }
}

// Called by EnumDevices for each attached game controller: identifies it, configures it in
// DirectInput's required order, acquires it and then registers it. A controller that fails is
// given up and the enumeration goes on with the next.
static BOOL CALLBACK Input_EnumJoypadDeviceCallback(const DIDEVICEINSTANCEW *instance, void *) {
  IDirectInput8W *directInput = PadWin_DirectInput();
  if (directInput == nullptr || g_InputState.PadCount >= INPUT_MAX_PADS) return DIENUM_STOP;
  Log_PrintfUtf16(u"DirectInput 対応入力装置を検出しました");
  // Indented twice so that the GUID lines stand one step deeper. One step is taken back after
  // them, the other at the end or in abandon.
  Log_IncreaseIndent();
  Log_IncreaseIndent();
  PadWin_LogGuid(u"Device Product GUID  : %08x,%04x,%04x,%02x,%02x,%02x,%02x,%02x,%02x,%02x,%02x", instance->guidProduct);
  PadWin_LogGuid(u"Device Instance GUID : %08x,%04x,%04x,%02x,%02x,%02x,%02x,%02x,%02x,%02x,%02x", instance->guidInstance);
  Log_DecreaseIndent();
  JOYPAD_STATE *pad = PadWin_NextRecord();
  // The memset left 0, which would mean XInput user 0; -1 marks a pad that XInput does not read.
  pad->XInputIndex = -1;
  IDirectInputDevice8W *device = nullptr;
  HANDLE event = nullptr;
  // A device given up is released with all that was made for it: effects, device and event.
  auto abandon = [&]() {
    // Works on the current values of device and event through its reference captures, so it fits
    // each point of failure: whatever has not been made yet is null and skipped.
    Log_DecreaseIndent();
    Log_AddUtf16(u"検出した DirectInput 対応入力装置の初期化を中断します\n");
    PadWin_ReleaseEffects(pad);
    if (device != nullptr) device->Release();
    if (event != nullptr) g_WinAPI.CloseHandle(event);
    return DIENUM_CONTINUE;
  };
  // For steps whose "... " log line is still open; steps that went through PadWin_Outcome have
  // logged their error and call abandon directly.
  auto fail = [&](HRESULT result) {
    PadWin_LogFailure(result);
    return abandon();
  };

  Log_AddUtf16(u"DirectInputDevice8 の作成... ");
  HRESULT result = directInput->CreateDevice(instance->guidInstance, &device, nullptr);
  // A success code without a device is treated as a failure too, with E_POINTER standing in for
  // the missing error code.
  if (FAILED(result) || device == nullptr) return fail(FAILED(result) ? result : E_POINTER);
  Log_AddUtf16(u"成功\n");
  std::memcpy(pad->InstanceGuid, &instance->guidInstance, 16);
  std::memcpy(pad->ProductGuid, &instance->guidProduct, 16);
  Log_AddUtf16(u"DirectInputDevice の情報を取得します... ");
  DIDEVICEINSTANCEW info = {};
  info.dwSize = sizeof(info);
  if (FAILED(result = device->GetDeviceInfo(&info))) {
    Log_PrintfUtf16(u"失敗 ErrorCode :%08x", unsigned(result));
    return abandon();
  }
  Log_AddUtf16(u"成功\n");
  // The forced terminators bound the two wcscpy calls below.
  info.tszInstanceName[MAX_PATH - 1] = info.tszProductName[MAX_PATH - 1] = 0;
  std::wcscpy(pad->InstanceName, info.tszInstanceName);
  std::wcscpy(pad->ProductName, info.tszProductName);
  Log_IncreaseIndent();
  Log_PrintfUtf16(u"Device Product Name  : %s", reinterpret_cast<const char16_t *>(pad->ProductName));
  Log_PrintfUtf16(u"Device Instance Name : %s", reinterpret_cast<const char16_t *>(pad->InstanceName));
  Log_DecreaseIndent();
  // XInput reads its controllers itself; with no XInput pad they are used through DirectInput.
  if (PadWin_IsXInputController(info) && g_InputState.XInputPadCount > 0) return abandon();

  Log_AddUtf16(u"DirectInputDevice のデータ形式に JOYSTICK 形式を設定... ");
  // Must precede the ranges, dead zones and effects, which name axes by their offset in this
  // format, and Acquire, which needs a format.
  if (!PadWin_Outcome(device->SetDataFormat(&c_dfDIJoystick))) return abandon();
  HWND window = static_cast<HWND>(GetMainWindowHwnd());
  Log_AddUtf16(u"DirectInputDevice の協調レベルに DISCL_FOREGROUND | DISCL_EXCLUSIVE を設定... ");
  if (!PadWin_Outcome(device->SetCooperativeLevel(window, DISCL_FOREGROUND | DISCL_EXCLUSIVE))) {
    Log_AddUtf16(u"DirectInputDevice の協調レベルに DISCL_BACKGROUND | DISCL_NONEXCLUSIVE を設定... ");
    // A refusal here is logged and not final; the Acquire further down decides whether the device
    // can be used.
    PadWin_Outcome(device->SetCooperativeLevel(window, DISCL_BACKGROUND | DISCL_NONEXCLUSIVE));
  }
  // Properties cannot be changed on an acquired device, so this loop and the dead zones come
  // before Acquire.
  for (const PADWIN_AXIS &axis : PADWIN_AXES) PadWin_SetRange(device, axis.Offset, axis.RangeLog);
  pad->DeadZone = INPUT_PAD_DEAD_ZONE;
  Log_AddUtf16(u"DirectInputDevice のボタンの数を取得... ");
  DIDEVCAPS caps = {};
  caps.dwSize = sizeof(caps);
  if (FAILED(result = device->GetCapabilities(&caps))) return fail(result);
  pad->ButtonCount = int32_t(caps.dwButtons);
  Log_PrintfUtf16(u"成功　ボタンの数は %d 個です", pad->ButtonCount);
  for (const PADWIN_AXIS &axis : PADWIN_AXES) PadWin_SetDeadZone(device, axis.Offset, axis.DeadZoneLog);
  // Its outcome is not tested: a pad without force feedback is registered all the same, with both
  // motors left without an effect.
  PadWin_CreateEffects(device, pad);

  Log_AddUtf16(u"DirectInputDevice の通知処理用の Event を作成... ");
  // Manual reset, initially unsignalled: the wait in Input_Platform_UpdateJoypad then only looks
  // at the event, which stays set until the state has been read.
  event = g_WinAPI.CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (event == nullptr) return fail(HRESULT_FROM_WIN32(g_WinAPI.GetLastError()));
  Log_AddUtf16(u"成功\n");
  Log_AddUtf16(u"DirectInputDevice の通知処理用の Event を DirectInputDevice に設定... ");
  result = device->SetEventNotification(event);
  // DI_POLLEDDEVICE is a success: the device reports changes only when polled, which
  // Input_Platform_UpdateJoypad does before each read.
  if (result != DI_OK && result != DI_POLLEDDEVICE) return fail(result);
  Log_AddUtf16(u"成功\n");
  Log_AddUtf16(u"DirectInputDevice のアクセス権を取得... ");
  if (!PadWin_Outcome(device->Acquire())) {
    Log_AddUtf16(u"DirectInputDevice の協調レベルを DISCL_BACKGROUND | DISCL_NONEXCLUSIVE に変更... ");
    // The background level gives up force feedback but lets the pad be acquired without the focus.
    if (!PadWin_Outcome(device->SetCooperativeLevel(window, DISCL_BACKGROUND | DISCL_NONEXCLUSIVE))) return abandon();
    if (FAILED(result = device->Acquire())) return fail(result);
  }

  // From here the record owns device and event, and Input_Platform_ReleaseJoypads frees them; up
  // to this point abandon did.
  pad->Device = device;
  pad->Event = event;
  // Differs from practically any tick, so the first update reads the pad.
  pad->LastTick = -1;
  Log_PrintfUtf16(u"検出した DirectInput 対応入力装置を入力ナンバー %d で登録します", g_InputState.PadCount);
  ++g_InputState.PadCount;
  Log_DecreaseIndent();
  Log_AddUtf16(u"検出した DirectInput 対応入力装置の初期化は正常に終了しました\n");
  return g_InputState.PadCount >= INPUT_MAX_PADS ? DIENUM_STOP : DIENUM_CONTINUE;
}

// Up to four hexadecimal digits after key ("VID_", "PID_"); 0 when the key is absent or no digit follows.
static uint32_t PadWin_HexAfter(const wchar_t *text, const wchar_t *key) {
  // Takes the first occurrence and compares case, so the key must be spelled as in the path.
  const wchar_t *at = std::wcsstr(text, key);
  if (at == nullptr) return 0;
  at += std::wcslen(key);
  uint32_t value = 0;
  for (int i = 0; i < 4; ++i, ++at) {
    const wchar_t c = *at;
    uint32_t digit;
    if (c >= L'0' && c <= L'9') digit = uint32_t(c - L'0');
    else if (c >= L'a' && c <= L'f') digit = uint32_t(c - L'a' + 10);
    else if (c >= L'A' && c <= L'F') digit = uint32_t(c - L'A' + 10);
    else break;
    // Each digit moves the earlier ones up by four bits: "VID_12AB&" gives 0x1, 0x12, 0x12A,
    // 0x12AB. A shorter number ends at the first character that is no digit.
    value = value << 4 | digit;
  }
  return value;
}

// Whether an object's "DeviceID" is an XInput device path ("IG_") of the vendor and product packed
// into productId as DirectInput packs them (product << 16 | vendor).
static bool PadWin_IsXInputEntity(IWbemClassObject *object, uint32_t productId) {
  VARIANT value;
  g_WinAPI.VariantInit(&value);
  bool match = false;
  // The type is tested before bstrVal is read, because the property may come back as null or
  // another type.
  if (SUCCEEDED(object->Get(L"DeviceID", 0, &value, nullptr, nullptr)) && value.vt == VT_BSTR && value.bstrVal != nullptr &&
      std::wcsstr(value.bstrVal, L"IG_") != nullptr) {
    const uint32_t vendor = PadWin_HexAfter(value.bstrVal, L"VID_");
    const uint32_t product = PadWin_HexAfter(value.bstrVal, L"PID_");
    // Vendor 0x1234 and product 0x5678 pack to 0x56781234.
    match = (product << 16 | vendor) == productId;
  }
  // Frees the string that Get allocated; after a failed Get the initialised, empty variant is
  // cleared without effect.
  g_WinAPI.VariantClear(&value);
  return match;
}

// ---- Public functions ----------------------------------------------------------------------------

int Input_Platform_SetupJoypads(void) {
  WinAPI_Setup();
  INPUT_STATE &input = g_InputState;
  // DirectInput is wanted but has no object: give up before the present pads are touched.
  if (!input.NoDirectInput && PadWin_DirectInput() == nullptr) return -1;
  Input_TerminateJoypads();
  Log_AddUtf16(u"ジョイパッドの初期化... \n");
  Log_IncreaseIndent();
  // Cleared only after the termination above, since Input_Platform_ReleaseJoypads walks the
  // records up to PadCount and would miss devices still held beyond it.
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
      // User number and pad number may differ: with users 0 and 2 connected, pad 0 reads user 0
      // and pad 1 reads user 2.
      pad->XInputIndex = user;
      pad->ButtonCount = PADWIN_XINPUT_BUTTONS;
      pad->LastTick = -1;
      std::wcscpy(pad->InstanceName, PADWIN_XINPUT_NAME);
      std::wcscpy(pad->ProductName, PADWIN_XINPUT_NAME);
      Log_PrintfUtf16(u"XInput 対応コントローラー No.%d を入力ナンバー %d で登録します", user, input.PadCount);
      ++input.PadCount;
    }
  }
  // Must be set before the enumeration, whose callback leaves XInput controllers to XInput only if
  // this count is above 0. It also marks where the other pads begin.
  input.XInputPadCount = input.PadCount;
  Log_DecreaseIndent();
  Log_AddUtf16(u"XInput 対応コントローラーのチェック完了\n");
  if (!input.NoDirectInput) {
    Log_AddUtf16(u"DirectInput 対応ジョイパッドの列挙を開始します\n");
    Log_IncreaseIndent();
    // EnumDevices returns after its last callback, so the pad list is complete from here on.
    PadWin_DirectInput()->EnumDevices(DI8DEVCLASS_GAMECTRL, Input_EnumJoypadDeviceCallback, nullptr, DIEDFL_ATTACHEDONLY);
    Log_DecreaseIndent();
    Log_AddUtf16(u"DirectInput 対応ジョイパッドの列挙終了\n");
  }
  Log_DecreaseIndent();
  return 0;
}

// Adds the joysticks behind the pads already registered, without clearing the list. Returns 0 even
// when the system offers no joystick functions.
int InputWin_SetupMultimediaJoypads(void) {
  WinAPI_Setup();
  INPUT_STATE &input = g_InputState;
  if (g_WinAPI.joyGetDevCapsW == nullptr) return 0;
  for (UINT id = 0; id < UINT(INPUT_MAX_PADS) && input.PadCount < INPUT_MAX_PADS; ++id) {
    JOYCAPSW caps = {};
    // Stops at the first id that does not answer instead of skipping it. Ids and pad numbers so
    // stay in step, which Input_Platform_UpdateJoypad relies on to get the id back from the index.
    if (g_WinAPI.joyGetDevCapsW(id, &caps, sizeof(caps)) != JOYERR_NOERROR) break;
    JOYPAD_STATE *pad = PadWin_NextRecord();
    pad->XInputIndex = -1;
    // Kept because joyGetPosEx fills in axes the stick may not have; these flags tell which count.
    pad->Caps = int32_t(caps.wCaps);
    pad->ButtonCount = int32_t(caps.wNumButtons);
    pad->LastTick = -1;
    ++input.PadCount;
  }
  return 0;
}

// Reads by the pad's kind: XInput, DirectInput, else multimedia joystick. Returns -1 for an index
// out of range or a pad that disappeared during the call, and 0 otherwise, even when the device
// did not answer.
int Input_Platform_UpdateJoypad(int index) {
  WinAPI_Setup();
  INPUT_STATE &input = g_InputState;
  if (index < 0 || index >= input.PadCount) return -1;
  JOYPAD_STATE &pad = input.Pads[index];
  // The tick is compared for equality alone, so its wrap-around after about 49.7 days does no
  // harm.
  const int32_t now = int32_t(g_WinAPI.timeGetTime());
  if (pad.XInputIndex >= 0) {
    if (now == pad.LastTick) return 0;
    // Stored before the read, so a controller that does not answer is not asked again within the
    // same millisecond.
    pad.LastTick = now;
    XINPUT_STATE state = {};
    // A disconnected controller reads as untouched, so that no button stays held. It keeps its
    // place in the list and delivers values again as soon as it answers.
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
    // A signalled event overrides the limit of one read per tick, because the state has changed
    // since the last one.
    if (now == pad.LastTick && !signalled) return 0;
    pad.LastTick = now;
    device->Poll();
    DIJOYSTATE state = {};
    // A device change handled in the pump rebuilds the pad list, releasing this device and closing
    // its event: the pad is gone unless its record still holds both.
    auto stillThere = [&]() {
      // Pumps messages first, then compares. The old device and event are compared as pointers and
      // not used, since they may already be released.
      return System_PumpMessages() == 0 && PadWin_DirectInput() != nullptr && index < input.PadCount &&
             pad.Device == device && pad.Event == event;
    };
    // The usual cause is lost access, for instance after a change of focus. The pad is acquired
    // again and read once more; if that fails too, the earlier values stay. stillThere runs again
    // after the acquisition because it pumps messages each time.
    if (FAILED(device->GetDeviceState(sizeof(state), &state))) {
      if (!stillThere()) return -1;
      if (FAILED(PadWin_Acquire(device))) return 0;
      if (!stillThere()) return -1;
      if (FAILED(device->GetDeviceState(sizeof(state), &state))) return 0;
    }
    pad.X = state.lX, pad.Y = state.lY, pad.Z = state.lZ;
    pad.Rx = state.lRx, pad.Ry = state.lRy, pad.Rz = state.lRz;
    pad.Sliders[0] = state.rglSlider[0], pad.Sliders[1] = state.rglSlider[1];
    // Some drivers report a centred hat as 65535 instead of 0xFFFFFFFF, so the low word decides.
    // Other values are hundredths of a degree: 9000 is right.
    for (int i = 0; i < 4; ++i) pad.Pov[i] = LOWORD(state.rgdwPOV[i]) == 0xFFFF ? -1 : int32_t(state.rgdwPOV[i]);
    std::memcpy(pad.Buttons, state.rgbButtons, sizeof(pad.Buttons));
    // Reset after a successful read alone; the failure paths above leave the event set, so the
    // next call tries again even in the same tick.
    if (signalled) g_WinAPI.ResetEvent(event);
    return 0;
  }
  if (now == pad.LastTick) return 0;
  pad.LastTick = now;
  JOYINFOEX info = {};
  info.dwSize = sizeof(info);
  info.dwFlags = JOY_RETURNALL;
  // The joysticks follow the XInput pads: with two of those, pad 3 is joystick id 1.
  if (g_WinAPI.joyGetPosEx == nullptr || g_WinAPI.joyGetPosEx(UINT(index - input.XInputPadCount), &info) != JOYERR_NOERROR) {
    pad.X = pad.Y = pad.Z = pad.Rx = pad.Ry = pad.Rz = 0;
    std::memset(pad.Buttons, 0, sizeof(pad.Buttons));
    for (int32_t &pov : pad.Pov) pov = -1;
    return 0;
  }
  pad.X = InputPad_MultimediaAxis(info.dwXpos);
  pad.Y = InputPad_MultimediaAxis(info.dwYpos);
  pad.Z = (pad.Caps & JOYCAPS_HASZ) ? InputPad_MultimediaAxis(info.dwZpos) : 0;
  // The R axis goes to Rz, U to Rx and V to Ry; an axis the stick lacks reads as centred.
  pad.Rz = (pad.Caps & JOYCAPS_HASR) ? InputPad_MultimediaAxis(info.dwRpos) : 0;
  pad.Rx = (pad.Caps & JOYCAPS_HASU) ? InputPad_MultimediaAxis(info.dwUpos) : 0;
  pad.Ry = (pad.Caps & JOYCAPS_HASV) ? InputPad_MultimediaAxis(info.dwVpos) : 0;
  // Writes 128 for a pressed button, as DirectInput does: a mask of 5 sets buttons 0 and 2.
  for (int n = 0; n < 24; ++n) pad.Buttons[n] = (info.dwButtons >> n & 1) ? 128 : 0;
  // 65535 is the centred position. This interface knows a single hat, so the other three stay
  // centred.
  pad.Pov[0] = (pad.Caps & JOYCAPS_HASPOV) && info.dwPOV != 65535 ? int32_t(info.dwPOV) : -1;
  pad.Pov[1] = pad.Pov[2] = pad.Pov[3] = -1;
  return 0;
}

int Input_Platform_CanVibrate(const JOYPAD_STATE *pad, int motor) {
  // An XInput pad answers 1 whatever the motor number; the range check below protects the index
  // into Motors for the other pads.
  if (pad->XInputIndex >= 0) return 1;
  return pad->Device != nullptr && motor >= 0 && motor < 2 && pad->Motors[motor].Effect != nullptr ? 1 : 0;
}

int InputWin_IsXInputPad(int pad) {
  return pad >= 0 && pad < g_InputState.PadCount && g_InputState.Pads[pad].XInputIndex >= 0 ? 1 : 0;
}

int Input_Platform_ApplyVibration(void) {
  INPUT_STATE &input = g_InputState;
  // With DirectInput wanted but its object absent, no pad is touched, XInput pads included.
  // Without DirectInput by choice, the XInput pads are still served.
  if (!input.NoDirectInput && PadWin_DirectInput() == nullptr) return 0;
  const bool active = IsWindowActive() != 0;
  // XInput motors may go on in the background if the program does. DirectInput effects get active
  // instead, because they depend on the exclusive access held with the focus.
  const bool running = active || GetRunInBackground();
  for (int p = 0; p < input.PadCount; ++p) {
    JOYPAD_STATE &pad = input.Pads[p];
    if (pad.XInputIndex >= 0) {
      if (PadWin_SetState() != nullptr) PadWin_ApplyXInput(pad, running);
    } else if (pad.Device != nullptr) {
      PadWin_ApplyEffects(pad, active);
    }
  }
  return 0;
}

int InputWin_ReacquireJoypads(void) {
  HWND window = static_cast<HWND>(GetMainWindowHwnd());
  for (int p = 0; p < g_InputState.PadCount; ++p) {
    IDirectInputDevice8W *device = PadWin_Device(g_InputState.Pads[p]);
    if (device == nullptr) continue;
    // The cooperative level cannot be changed while the device is acquired.
    device->Unacquire();
    // Exclusive access (which force feedback needs) only while the window has the focus.
    if (!IsWindowActive() || FAILED(device->SetCooperativeLevel(window, DISCL_EXCLUSIVE | DISCL_FOREGROUND))) {
      device->SetCooperativeLevel(window, DISCL_NONEXCLUSIVE | DISCL_BACKGROUND);
    }
    // The result may be ignored: a device that stays unacquired fails its next read, and
    // Input_Platform_UpdateJoypad then tries again.
    PadWin_Acquire(device);
  }
  return 0;
}

int Input_Platform_ReleaseJoypads(void) {
  INPUT_STATE &input = g_InputState;
  for (int p = 0; p < input.PadCount; ++p) {
    JOYPAD_STATE &pad = input.Pads[p];
    IDirectInputDevice8W *device = PadWin_Device(pad);
    if (device != nullptr) {
      // The notification can be taken away only from an unacquired device, and the event is closed
      // last, when the device no longer refers to it.
      device->Unacquire();
      device->SetEventNotification(nullptr);
      PadWin_ReleaseEffects(&pad);
      device->Release();
      if (pad.Event != nullptr) g_WinAPI.CloseHandle(static_cast<HANDLE>(pad.Event));
    }
    // Drops the freed pointers. XInputIndex becomes 0 as well, which is harmless because PadCount,
    // cleared below, keeps the record out of use.
    std::memset(&pad, 0, sizeof(pad));
    for (int32_t &pov : pad.Pov) pov = -1;
  }
  input.PadCount = 0;
  return 0;
}

// Looks through WMI's plug-and-play entities for an XInput path with this controller's vendor and
// product. Answers 0 also when the question cannot be settled, so the caller then treats the
// controller as an ordinary DirectInput one.
int InputWin_IsXInputDevice(const GUID *productGuid) {
  WinAPI_Setup();
  if (productGuid == nullptr || g_WinAPI.SysAllocString == nullptr || g_WinAPI.CoSetProxyBlanket == nullptr) return 0;
  // The result is kept to balance the call at the end. S_FALSE, for a thread already initialised,
  // needs its CoUninitialize too; a refusal because of another threading mode must not get one,
  // and the query is still tried.
  const HRESULT com = g_WinAPI.CoInitializeEx != nullptr ? g_WinAPI.CoInitializeEx(nullptr, 0) : E_FAIL;
  BSTR space = g_WinAPI.SysAllocString(L"\\\\.\\root\\cimv2");
  BSTR className = g_WinAPI.SysAllocString(L"Win32_PNPEntity");
  IWbemLocator *locator = nullptr;
  IWbemServices *services = nullptr;
  IEnumWbemClassObject *objects = nullptr;
  bool found = false;
  // Each link runs only if the one before delivered its object. A break anywhere leaves the later
  // pointers null and found false, and falls through to the common release.
  if (space != nullptr && className != nullptr &&
      SUCCEEDED(WinAPI_CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator,
                                        reinterpret_cast<void **>(&locator), 0)) &&
      locator != nullptr && SUCCEEDED(locator->ConnectServer(space, nullptr, nullptr, nullptr, 0, nullptr, nullptr, &services)) &&
      services != nullptr &&
      SUCCEEDED(g_WinAPI.CoSetProxyBlanket(services, RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr, RPC_C_AUTHN_LEVEL_CALL,
                                           RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE)) &&
      SUCCEEDED(services->CreateInstanceEnum(className, 0, nullptr, &objects)) && objects != nullptr) {
    for (;;) {
      IWbemClassObject *step[PADWIN_WMI_STEP] = {};
      ULONG returned = 0;
      // A short or timed-out step still returns a success code, so the end shows in the count: 45
      // objects arrive as 20, 20 and 5, and the fourth step returns 0.
      const HRESULT result = objects->Next(PADWIN_WMI_TIMEOUT, PADWIN_WMI_STEP, step, &returned);
      // Keeps the loop within step whatever count is reported.
      if (returned > PADWIN_WMI_STEP) returned = PADWIN_WMI_STEP;
      for (ULONG i = 0; i < returned; ++i) {
        if (step[i] == nullptr) continue;
        // Once a match is found the remaining objects are no longer examined, but still have to be
        // released. Data1 of a DirectInput product GUID holds the packed product and vendor.
        found = found || PadWin_IsXInputEntity(step[i], uint32_t(productGuid->Data1));
        step[i]->Release();
      }
      if (found || FAILED(result) || returned == 0) break;
    }
  }
  // The interfaces go in reverse order of creation, and before CoUninitialize, after which they
  // could no longer be called.
  if (objects != nullptr) objects->Release();
  if (services != nullptr) services->Release();
  if (locator != nullptr) locator->Release();
  if (g_WinAPI.SysFreeString != nullptr) {
    // SysFreeString accepts null, so a failed allocation needs no test.
    g_WinAPI.SysFreeString(className);
    g_WinAPI.SysFreeString(space);
  }
  if (SUCCEEDED(com)) g_WinAPI.CoUninitialize();
  return found ? 1 : 0;
}
