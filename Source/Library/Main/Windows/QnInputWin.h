// Windows layer of the input module: XInput loading, DirectInput 8 with its mouse and keyboard
// devices (or the multimedia-joystick mode without it), the keyboard refresh from the Windows key
// state, the mouse buttons and the wheel.
#pragma once

#include <cstdint>

#include "QnPlatform.h"  // what the portable modules call (Input_Platform_)

struct INPUT_VK_KEYCODE {
  uint16_t VirtualKey;
  uint16_t KeyCode;
  uint16_t Flag;  // not used by the refresh
};

// The virtual-key to key-code table, ended by a row whose virtual key is 0xFFFF.
extern const INPUT_VK_KEYCODE VK_KEYCODE_TABLE[];

// Start-up, shut-down, the keyboard, mouse and joypad refreshes and vibration (Input_Platform_):
// QnPlatform.h.
int InputWin_RefreshAcquire(void);
// Joypads (QnInputPadWin).
struct JOYPAD_STATE;
struct _GUID;
int InputWin_SetupMultimediaJoypads(void);
int InputWin_IsXInputPad(int pad);
// Unacquires each DirectInput pad and acquires it again at the level the window's focus allows.
int InputWin_ReacquireJoypads(void);
// 1 when WMI lists an XInput device path ("IG_") whose vendor and product make the product GUID's
// first 32 bits; 0 otherwise, also on any failure.
int InputWin_IsXInputDevice(const struct _GUID *productGuid);
// Clears keyState and copies each table row's virtual-key byte into its key code.
void InputWin_TranslateKeyState(const uint8_t *virtualKeys, uint8_t *keyState);
