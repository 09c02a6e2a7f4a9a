// Text input: the input character buffer (typed characters, editing keys and committed IME text as
// UTF-16 units in a ring), the 256 key-input strings with their editing rules and drawing, and the
// input method editor (composition, candidate list, reset sequence, text-services UI-element sink),
// whose Windows part lives in QnInputStringWin. Main thread only.
#pragma once

#include <cstdint>

#include "QnRingBuffer.h"
#include "Quenra.h"  // the module's public functions

// ---- Constants -----------------------------------------------------------------------------------

static constexpr int KEYINPUT_MAX = 256;
static constexpr int KEYINPUT_COLOR_COUNT = 23;
static constexpr int KEYINPUT_HANDLE_TYPE = 9;
static constexpr int INPUTCHAR_UNITS = 1024;  // the ring holds at most this many UTF-16 units
static constexpr int KEYINPUT_COMPOSITION_UNITS = 512;
static constexpr int KEYINPUT_CLAUSES = 1024;
static constexpr int KEYINPUT_ATTRIBUTES = 1024;
static constexpr int KEYINPUT_CANDIDATE_PAGE = 5;

// Control codes carried in the ring.
enum : uint16_t {
  INPUTCHAR_COPY = 3,
  INPUTCHAR_BACKSPACE = 8,
  INPUTCHAR_TAB = 9,
  INPUTCHAR_ENTER = 13,
  INPUTCHAR_DELETE = 16,
  INPUTCHAR_PAGE_DOWN = 21,
  INPUTCHAR_PASTE = 22,
  INPUTCHAR_PAGE_UP = 23,
  INPUTCHAR_CUT = 24,
  INPUTCHAR_END = 25,
  INPUTCHAR_HOME = 26,
  INPUTCHAR_ESCAPE = 27,
  INPUTCHAR_RIGHT = 28,
  INPUTCHAR_LEFT = 29,
  INPUTCHAR_UP = 30,
  INPUTCHAR_DOWN = 31,
};

// ---- Records -------------------------------------------------------------------------------------

struct KEYINPUT_DATA {
  int32_t Used;
  int32_t CheckValue;
  int32_t Ended;
  int32_t Cancelled;
  int32_t Length;
  int32_t MaxLength;
  int32_t SelectAnchor;  // -1: nothing selected
  int32_t SelectEnd;
  int32_t ViewStart;
  int32_t Cursor;
  uint16_t *Text;
  uint16_t *WorkText;
  int32_t BlockSize;
  int32_t EscapeCancels;
  int32_t SingleByteOnly;
  int32_t NumbersOnly;
  int32_t DoubleByteOnly;
  int32_t NewLines;
};

struct KEYINPUT_IME_STATE {
  int32_t Composing;
  int32_t Cursor;  // in characters
  uint16_t Composition[KEYINPUT_COMPOSITION_UNITS];
  uint16_t SavedComposition[KEYINPUT_COMPOSITION_UNITS];
  uint32_t Clauses[KEYINPUT_CLAUSES];
  int32_t ClauseCount;
  uint8_t Attributes[KEYINPUT_ATTRIBUTES];
  int32_t AttributeCount;
  uint8_t *Candidates;  // the platform's candidate-list layout
  int32_t CandidatesSize;
  int32_t UIElementCount;
  int32_t Enabled;
  int32_t Open;
  int32_t KeyInputWants;
  int32_t UserWants;
  void *SavedContext;
  int32_t ResetStep;
  void *ThreadManager;
  void *Sink;
  uint32_t SinkCookie;
  int32_t OpenGuard;
  int32_t DisableTextServices;
};

struct KEYINPUT_STATE {
  int32_t Initialized;
  KEYINPUT_DATA Inputs[KEYINPUT_MAX];
  int32_t CheckCounter;
  int32_t Active;  // -1 none
  int32_t Font;    // -2: the default font
  uint32_t Colors[KEYINPUT_COLOR_COUNT];
  int32_t ColorEnable[KEYINPUT_COLOR_COUNT];
  RING_BUFFER Ring;
  uint8_t Pending[16];
  int32_t PendingCount;
  KEYINPUT_IME_STATE Ime;
};

extern KEYINPUT_STATE g_KeyInput;

// ---- Functions -----------------------------------------------------------------------------------

// Input character buffer.
int InputChar_Initialize(void);
int InputChar_Terminate(void);
// -1 when the ring is full (the unit is dropped).
int InputChar_Stock(uint16_t unit);
// Units taken (1, or 2 for a surrogate pair), 0 when empty; remove 0 peeks.
int InputChar_GetOne(uint16_t *units, int remove);
int InputChar_Clear(void);
int Text_CountCodePoints(const uint16_t *text, int units);
int Text_SurrogateRole(const uint16_t *text, int index);

// Key-input strings (handles of type 9 in the module's own table); the public calls are Quenra.h's.
int KeyInput_ProcessActive(void);
int KeyInput_DrawString(int x, int y, int scaleFlag, double scaleX, double scaleY, int handle, int drawCandidates);
int KeyInput_DeleteSelection(KEYINPUT_DATA *input);
// The record of a valid handle, else null.
KEYINPUT_DATA *KeyInput_GetData(int handle);
int KeyInput_ResetColor(int index);

// IME (Windows part in QnInputStringWin).
int KeyInput_RefreshIMEState(int force);
// Takes the window's input context off it and keeps it as the saved context (an earlier one stays
// when the window had none).
int KeyInput_DetachIMEContext(void);
intptr_t KeyInput_OnIMEMessage(void *window, unsigned message, uintptr_t wParam, intptr_t lParam);
int KeyInput_ProcessIMEReset(void);
int KeyInput_DrawIMEComposition(int x, int y, int scaleFlag, double scaleX, double scaleY, int pageSize,
                                int drawCandidates);
int KeyInput_FreeCandidateList(void);
int KeyInput_CancelComposition(void);
int KeyInput_StartTextServices(void);
int KeyInput_EndTextServices(void);
// Stores a text-services candidate-list element (an ITfCandidateListUIElement) as the candidate list.
int KeyInput_StoreCandidateList(void *element);
int KeyInput_IsIMEComposing(void);
int KeyInput_IsIMEOpen(void);
int KeyInput_IsIMEUsed(void);
// Window activation: starts the IME reset sequence when the IME is enabled and open.
int KeyInput_OnWindowActivate(void);
