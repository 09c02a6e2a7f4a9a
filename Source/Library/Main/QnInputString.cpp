// Text input, portable part: the input character buffer on the library's byte ring, the key-input
// strings (creation, activation, the per-frame editing of the active one, the narrow-encoding fit,
// the clipboard, drawing with cursor and selection) and the module's start and end.
// Calls the ring buffer, the character conversions, the clipboard, the keyboard state (QnInput),
// the font drawing calls and the IME half (QnInputStringWin). Owns g_KeyInput.

#include "QnInputString.h"

#include "QnChar.h"
#include "QnCharString.h"
#include "QnColorCode.h"
#include "QnFont.h"
#include "QnGraphicsPrimitive.h"
#include "QnInput.h"
#include "QnLog.h"
#include "QnMemory.h"
#include "QnPlatform.h"

#include <algorithm>
#include <cstring>

// ---- Constants -----------------------------------------------------------------------------------

static constexpr int KEYINPUT_INDEX_MASK = 0x3FFFF;
// A handle packs three fields: slot index in bits 0 to 17, check value in bits 18 to 25, and type
// from bit 26 up. Type 9 leaves the sign bit clear, so a valid handle is positive and -1 can mean
// none or failure.
static constexpr int KEYINPUT_CHECK_SHIFT = 18;
static constexpr int KEYINPUT_CHECK_MASK = 0xFF;
static constexpr int KEYINPUT_TYPE_SHIFT = 26;
// The check counter runs from 0 to 254 and then wraps to 0, so it stays inside the eight bits the
// mask allows.
static constexpr int KEYINPUT_CHECK_LIMIT = 254;
static constexpr int KEYINPUT_NARROW_LOCAL = 512;
static constexpr int KEY_LSHIFT = 0x2A, KEY_RSHIFT = 0x36, KEY_LCONTROL = 0x1D, KEY_RCONTROL = 0x9D;

// Start colours (red, green, blue) of the 23 key-input colours.
static const uint8_t KEYINPUT_START_COLORS[KEYINPUT_COLOR_COUNT][3] = {
    {255, 255, 255}, {0, 0, 0},       {255, 255, 255}, {0, 0, 0},     {128, 128, 128}, {255, 255, 255},
    {0, 0, 0},       {0, 0, 0},       {255, 255, 0},   {0, 255, 255}, {255, 255, 255}, {0, 0, 0},
    {0, 0, 0},       {255, 0, 0},     {255, 255, 255}, {0, 0, 0},     {255, 0, 0},     {0, 0, 0},
    {0, 0, 0},       {255, 255, 0},   {0, 0, 0},       {0, 0, 0},     {0, 0, 0},
};

// ---- State ---------------------------------------------------------------------------------------

KEYINPUT_STATE g_KeyInput = [] {
  KEYINPUT_STATE state = {};
  // Zero is no substitute for these two values: Active needs -1 for no string, and Font needs -2
  // for the default font.
  state.Active = -1;
  state.Font = -2;
  return state;
}();

// ---- Internal functions: ring --------------------------------------------------------------------

static bool InputChar_IsControlCode(uint16_t unit) {
  switch (unit) {
    case INPUTCHAR_DELETE: case INPUTCHAR_LEFT: case INPUTCHAR_RIGHT: case INPUTCHAR_UP: case INPUTCHAR_DOWN:
    case INPUTCHAR_HOME: case INPUTCHAR_END: case INPUTCHAR_PAGE_UP: case INPUTCHAR_PAGE_DOWN:
      return true;
    default: return false;
  }
}

// UTF-16 writes a character above U+FFFF as a high unit followed by a low one. The editing code
// tests both halves so that it steps over the pair as a single character.
static bool KeyInput_IsHigh(uint16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
static bool KeyInput_IsLow(uint16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// ---- Internal functions: strings -----------------------------------------------------------------

static int KeyInput_MakeHandle(int index, int check) {
  // Slot 3 with check value 5 gives (9 << 26) | (5 << 18) | 3. KeyInput_GetData takes the same
  // fields apart again.
  return (KEYINPUT_HANDLE_TYPE << KEYINPUT_TYPE_SHIFT) | (check << KEYINPUT_CHECK_SHIFT) | index;
}

// A key held now: the keyboard state is refreshed without pumping (this runs inside the pump).
static bool KeyInput_IsHeld(int a, int b) {
  Input_UpdateKeyboard(0);
  // Bit 0x80 marks a key as down. Left and right variants count alike, so either one is enough.
  return (g_InputState.KeyState[a] & 0x80) != 0 || (g_InputState.KeyState[b] & 0x80) != 0;
}

// Units of the character that ends at position end (1, or 2 for a surrogate pair).
static int KeyInput_UnitsBefore(const KEYINPUT_DATA *in, int end) {
  // An unpaired half counts as one unit, so Backspace and Left can still get past it. The result
  // is 0 only at the start of the text.
  if (end >= 2 && KeyInput_IsLow(in->Text[end - 1]) && KeyInput_IsHigh(in->Text[end - 2])) return 2;
  return end >= 1 ? 1 : 0;
}

// Returns 0 at the end of the text, which makes Delete there an empty range that
// KeyInput_RemoveRange ignores.
static int KeyInput_UnitsAt(const KEYINPUT_DATA *in, int at) {
  if (at >= in->Length) return 0;
  if (at + 1 < in->Length && KeyInput_IsHigh(in->Text[at]) && KeyInput_IsLow(in->Text[at + 1])) return 2;
  return 1;
}

// Expects 0 <= from and to <= Length. The move leaves the terminator out, so it is written again
// at the new length.
static void KeyInput_RemoveRange(KEYINPUT_DATA *in, int from, int to) {
  if (to <= from) return;
  std::memmove(in->Text + from, in->Text + to, size_t(in->Length - to) * 2);
  in->Length -= to - from;
  in->Text[in->Length] = 0;
  // A cursor behind the range shifts with the text, and one inside it falls back to the start.
  // Removing 1 to 3 takes cursor 5 to 3 and cursor 2 to 1.
  if (in->Cursor > to) in->Cursor -= to - from;
  else if (in->Cursor > from) in->Cursor = from;
  if (in->ViewStart > in->Length) in->ViewStart = in->Length;
}

// A line feed belongs to the line it ends. In "ab", line feed, "cd", position 2 has line start 0
// and position 5 has line start 3.
static int KeyInput_LineStart(const KEYINPUT_DATA *in, int at) {
  while (at > 0 && in->Text[at - 1] != 10) --at;
  return at;
}

// Stops on the line feed itself, not behind it, so the next line starts at the result plus one,
// unless the result is Length.
static int KeyInput_LineEnd(const KEYINPUT_DATA *in, int at) {
  while (at < in->Length && in->Text[at] != 10) ++at;
  return at;
}

// Narrow bytes of units of text, without the terminator.
static int64_t KeyInput_NarrowBytes(const uint16_t *text, int units) {
  if (units <= 0) return 0;
  const int narrow = Char_GetNarrowFormat();
  // With no destination the conversion only reports the size needed. That size includes the
  // terminator, which is taken off below.
  const int bytes = Char_ConvertString(text, units, Char_GetWideFormat(), nullptr, 0, narrow);
  return bytes > 0 ? bytes - Char_GetFormatUnitSize(narrow) : 0;
}

// The first move with Shift fixes the anchor at the old cursor, and later ones only shift
// SelectEnd: Shift+Right from 3 gives anchor 3 and end 4. Without Shift the anchor becomes -1,
// which alone marks the selection as gone, whatever SelectEnd still holds.
static void KeyInput_MoveCursor(KEYINPUT_DATA *in, int cursor, bool shift) {
  if (shift) {
    if (in->SelectAnchor < 0) in->SelectAnchor = in->Cursor;
    in->SelectEnd = cursor;
  } else {
    in->SelectAnchor = -1;
  }
  in->Cursor = cursor;
}

static void KeyInput_Insert(KEYINPUT_DATA *in, const uint16_t *units, int count) {
  // The selection goes first, so the number rules below see the text without it. With "1.5" fully
  // selected, a typed point is accepted because the old one has already been removed.
  if (in->SelectAnchor >= 0) KeyInput_DeleteSelection(in);
  const uint16_t c = units[0];
  // Digits pass anywhere, a minus only with the cursor at position 0, and a point only while the
  // text holds none.
  if (in->NumbersOnly) {
    const bool digit = c >= '0' && c <= '9';
    const bool minus = c == '-' && in->Cursor == 0;
    const bool point = c == '.' && std::find(in->Text, in->Text + in->Length, uint16_t('.')) == in->Text + in->Length;
    if (count != 1 || !(digit || minus || point)) return;
  }
  // The width rules go by the size in the narrow encoding, not by the number of UTF-16 units.
  const int64_t charBytes = KeyInput_NarrowBytes(units, count);
  if (in->SingleByteOnly && charBytes > 1) return;
  if (in->DoubleByteOnly && charBytes <= 1) return;
  // A character that cannot fit even into an empty text is refused instead of emptying the text.
  if (charBytes > in->MaxLength || count > in->MaxLength) return;
  // MaxLength limits both the narrow bytes and the UTF-16 units. Room is made by dropping whole
  // characters from the end of the text, not by refusing the new one: with a limit of 4, typing x
  // into "abcd" at cursor 1 drops the d and gives "axbc", while at the end it gives "abcx".
  while (KeyInput_NarrowBytes(in->Text, in->Length) + charBytes > in->MaxLength || in->Length + count > in->MaxLength) {
    const int last = KeyInput_UnitsBefore(in, in->Length);
    if (last == 0) return;
    const bool atEnd = in->Cursor == in->Length;
    in->Length -= last;
    in->Text[in->Length] = 0;
    if (atEnd || in->Cursor > in->Length) in->Cursor = in->Length;
  }
  // Source and destination overlap, so this has to be memmove. The block has MaxLength + 1 units,
  // which leaves space for the terminator even when the text is full.
  std::memmove(in->Text + in->Cursor + count, in->Text + in->Cursor, size_t(in->Length - in->Cursor) * 2);
  std::memcpy(in->Text + in->Cursor, units, size_t(count) * 2);
  in->Cursor += count;
  in->Length += count;
  in->Text[in->Length] = 0;
}

// Call only while SelectAnchor is not negative. The anchor may lie behind the end, hence min and
// max. WorkText is as large as Text, so the whole text and a terminator fit.
static void KeyInput_CopySelection(KEYINPUT_DATA *in) {
  const int from = std::min(in->SelectAnchor, in->SelectEnd), to = std::max(in->SelectAnchor, in->SelectEnd);
  std::memcpy(in->WorkText, in->Text + from, size_t(to - from) * 2);
  in->WorkText[to - from] = 0;
  Clipboard_SetText(reinterpret_cast<const wchar_t *>(in->WorkText));
}

// Pasted text is not inserted here but queued in the ring, so the loop in KeyInput_ProcessActive
// takes it up like typed characters and applies the same limits and filters.
static void KeyInput_Paste(KEYINPUT_DATA *in) {
  const int bytes = Clipboard_GetText(nullptr, 0);
  if (bytes <= 0) return;
  uint16_t *text = static_cast<uint16_t *>(MEMORY_ALLOC(uint64_t(bytes) + 2));
  if (text == nullptr) return;
  if (Clipboard_GetText(reinterpret_cast<wchar_t *>(text), bytes) == 0) {
    for (int i = 0; text[i] != 0; ++i) {
      const uint16_t u = text[i];
      // A string without line breaks skips them, because a queued 13 would act as Enter and end
      // the input in the middle of the paste.
      if ((u == 13 || u == 10) && !in->NewLines) continue;
      if (KeyInput_IsHigh(u) && KeyInput_IsLow(text[i + 1])) {
        // Room for both halves is checked up front, so a pair is queued whole or not at all. With
        // 2046 of 2048 bytes used a single unit would still fit, but a pair ends the paste.
        if (int64_t(g_KeyInput.Ring.dataSize) + 4 > INPUTCHAR_UNITS * 2) break;
        InputChar_Stock(u);
        InputChar_Stock(text[++i]);
        continue;
      }
      // A line feed is queued as 13, the Enter code, which KeyInput_ProcessActive turns back into
      // 10 in the text. A full ring cuts the paste short.
      if (InputChar_Stock(u == 10 ? 13 : u) != 0) break;
    }
  }
  Memory_Free(text);
}

// Moves the cursor one line up (-1) or down (1) keeping its character column.
static void KeyInput_MoveLine(KEYINPUT_DATA *in, int direction, bool shift) {
  const int start = KeyInput_LineStart(in, in->Cursor);
  // The column is counted in characters, so a surrogate pair on one line does not push the cursor
  // sideways on the other.
  const int column = Text_CountCodePoints(in->Text + start, in->Cursor - start);
  int lineStart;
  if (direction < 0) {
    // On the first line the cursor stays where it is, but a move without Shift still drops the
    // selection. The last line does the same for Down.
    if (start == 0) {
      if (!shift) in->SelectAnchor = -1;
      return;
    }
    // Position start - 1 is the line feed that ends the previous line, so searching back from it
    // finds where that line begins.
    lineStart = KeyInput_LineStart(in, start - 1);
  } else {
    const int end = KeyInput_LineEnd(in, in->Cursor);
    if (end >= in->Length) {
      if (!shift) in->SelectAnchor = -1;
      return;
    }
    lineStart = end + 1;
  }
  const int lineEnd = KeyInput_LineEnd(in, lineStart);
  int at = lineStart;
  // A shorter target line stops the walk at its end. In "abcd", line feed, "ef", Down from
  // position 4 has column 4 but ends at 7, behind the f.
  for (int k = 0; k < column && at < lineEnd; ++k) at += KeyInput_UnitsAt(in, at);
  KeyInput_MoveCursor(in, at, shift);
  if (direction < 0 && in->ViewStart > in->Cursor) in->ViewStart = in->Cursor;
}

// ---- Public functions: input character buffer ----------------------------------------------------

int InputChar_Stock(uint16_t unit) {
  RING_BUFFER &ring = g_KeyInput.Ring;
  // The limit is 1024 units, or 2048 bytes. A ring without storage refuses the unit in the same
  // way as a full one.
  if (ring.data == nullptr || ring.dataSize + 2 > uint32_t(INPUTCHAR_UNITS * 2)) return -1;
  RingBuffer_Write(&ring, &unit, 2);
  return 0;
}

// The units array must hold two entries, since both are cleared at once. The character is first
// read without being taken, and leaves the ring only at the end when remove is set.
int InputChar_GetOne(uint16_t *units, int remove) {
  if (units == nullptr) return 0;
  units[0] = units[1] = 0;
  RING_BUFFER &ring = g_KeyInput.Ring;
  if (ring.dataSize < 2) return 0;
  uint16_t pair[2] = {0, 0};
  RingBuffer_Read(&ring, pair, 2, 1);
  int count = 1;
  if (!InputChar_IsControlCode(pair[0]) && KeyInput_IsHigh(pair[0])) {
    if (ring.dataSize < 4) return 0;  // half a pair stays queued
    RingBuffer_Read(&ring, pair, 4, 1);
    count = 2;
  }
  units[0] = pair[0];
  units[1] = count == 2 ? pair[1] : 0;
  if (remove) RingBuffer_Read(&ring, pair, count * 2, 0);
  return count;
}

// Each pass pumps messages first, so key presses still waiting in the message queue reach the ring
// and are thrown away too. It ends when a pass finds nothing, on a zero unit, or when the pump
// reports nonzero.
int InputChar_Clear(void) {
  KEYINPUT_STATE &k = g_KeyInput;
  for (;;) {
    if (System_PumpMessages() != 0) break;
    uint16_t units[2];
    const int count = InputChar_GetOne(units, 1);
    if (count == 0 && k.PendingCount == 0) break;
    if (count > 0 && units[0] == 0) break;
    if (count > 0) {
      const int bytes = Char_ConvertString(units, count, Char_GetWideFormat(), k.Pending, sizeof(k.Pending),
                                           Char_GetNarrowFormat());
      k.PendingCount = std::max(0, bytes - 1);
    }
    // The pending bytes are dropped one at a time.
    while (k.PendingCount > 0 && k.Pending[0] != 0) {
      std::memmove(k.Pending, k.Pending + 1, sizeof(k.Pending) - 1);
      --k.PendingCount;
    }
    k.PendingCount = 0;
  }
  k.PendingCount = 0;
  // Anything left after an early exit from the loop is dropped by resetting the positions. The
  // ring keeps its storage.
  k.Ring.readPosition = k.Ring.writePosition = k.Ring.dataSize = 0;
  if (k.Ime.Enabled && k.Ime.Open) KeyInput_CancelComposition();
  return 0;
}

// Stops at a zero unit or after the given units, whichever comes first. An unpaired half counts as
// one character, so "a", a pair and "b" make 3 from 4 units.
int Text_CountCodePoints(const uint16_t *text, int units) {
  if (text == nullptr || units < 1) return 0;
  int count = 0;
  for (int i = 0; i < units && text[i] != 0; ++i) {
    if (KeyInput_IsHigh(text[i]) && i + 1 < units && KeyInput_IsLow(text[i + 1])) ++i;
    ++count;
  }
  return count;
}

// Returns 0 for a unit standing alone, 1 for the first half of a pair, 2 for the second, and -1
// for an index at or beyond the terminator. For "a" followed by a pair, indexes 0 to 3 give 0, 1,
// 2 and -1.
int Text_SurrogateRole(const uint16_t *text, int index) {
  if (text == nullptr || index < 0) return -1;
  for (int i = 0; text[i] != 0; ++i) {
    const int units = KeyInput_IsHigh(text[i]) && KeyInput_IsLow(text[i + 1]) ? 2 : 1;
    if (index == i) return units == 2 ? 1 : 0;
    if (units == 2 && index == i + 1) return 2;
    i += units - 1;
  }
  return -1;
}

int KeyInput_ResetColor(int index) {
  if (index < 0 || index >= KEYINPUT_COLOR_COUNT) return -1;
  const uint8_t *c = KEYINPUT_START_COLORS[index];
  g_KeyInput.Colors[index] = MakeColorCode(c[0], c[1], c[2]);
  // Only these three entries have their enable flag cleared here. The flags of the others are left
  // as they are.
  if (index == 7 || index == 12 || index == 18) g_KeyInput.ColorEnable[index] = 0;
  return 0;
}

int InputChar_Initialize(void) {
  Log_AddUtf16(u"文字コードバッファの初期化を行います... ");
  KEYINPUT_STATE &k = g_KeyInput;
  // The wipe below clears the whole state, so the IME settings and the saved window context are
  // copied aside and put back afterwards.
  const KEYINPUT_IME_STATE kept = k.Ime;
  // The ring is released before the wipe, which would otherwise overwrite its record while it
  // still held storage.
  RingBuffer_Terminate(&k.Ring);
  std::memset(&k, 0, sizeof(k));
  k.Ime.UserWants = kept.UserWants;
  k.Ime.Enabled = kept.Enabled;
  k.Ime.DisableTextServices = kept.DisableTextServices;
  k.Ime.SavedContext = kept.SavedContext;
  RingBuffer_Initialize(&k.Ring);
  RingBuffer_Reserve(&k.Ring, INPUTCHAR_UNITS * 2);
  // An IME left enabled stays so; otherwise the window's own context is kept aside until a string
  // wants the IME.
  if (!k.Ime.Enabled) KeyInput_DetachIMEContext();
  for (int i = 0; i < KEYINPUT_COLOR_COUNT; ++i) KeyInput_ResetColor(i);
  KeyInput_StartTextServices();
  // The wipe left 0 in both fields, so the values for no active string and the default font are
  // set again.
  k.Active = -1;
  k.Font = -2;
  k.Initialized = 1;
  Log_AddUtf16(u"完了しました\n");
  return 0;
}

int InputChar_Terminate(void) {
  KEYINPUT_STATE &k = g_KeyInput;
  KeyInput_EndTextServices();
  // Goes through DestroyKeyInput for each used slot, so the text blocks are freed and the IME
  // request is withdrawn with the last string.
  DeleteAllKeyInputs();
  KeyInput_FreeCandidateList();
  RingBuffer_Terminate(&k.Ring);
  k.Initialized = 0;
  return 0;
}

// ---- Public functions: key-input strings ---------------------------------------------------------

KEYINPUT_DATA *KeyInput_GetData(int handle) {
  if (handle < 0 || (handle >> KEYINPUT_TYPE_SHIFT & 31) != KEYINPUT_HANDLE_TYPE) return nullptr;
  const int index = handle & KEYINPUT_INDEX_MASK;
  if (index >= KEYINPUT_MAX) return nullptr;
  KEYINPUT_DATA *in = &g_KeyInput.Inputs[index];
  // The check value catches stale handles: if slot 3 was freed and reused, the old handle carries
  // the earlier value and gets null instead of the new string.
  if (!in->Used || in->CheckValue != (handle >> KEYINPUT_CHECK_SHIFT & KEYINPUT_CHECK_MASK)) return nullptr;
  return in;
}

int CreateKeyInput(int maxLength, int escapeCancels, int singleByteOnly, int numbersOnly, int doubleByteOnly,
                   int newLines) {
  // The upper bound of 16777216 units also keeps the int block size computed below far from
  // overflow.
  if (maxLength <= 0 || maxLength > (1 << 24)) return -1;
  KEYINPUT_STATE &k = g_KeyInput;
  int index = 0;
  while (index < KEYINPUT_MAX && k.Inputs[index].Used) ++index;
  if (index == KEYINPUT_MAX) return -1;
  KEYINPUT_DATA *in = &k.Inputs[index];
  std::memset(in, 0, sizeof(*in));
  // One block holds Text and WorkText, each maxLength + 1 units long. For maxLength 10 that is 44
  // bytes, with WorkText starting at unit 11, and freeing Text releases both.
  uint16_t *block = static_cast<uint16_t *>(MEMORY_CALLOC(uint64_t(maxLength) * 4 + 4));
  if (block == nullptr) return -1;
  in->Text = block;
  in->WorkText = block + maxLength + 1;
  in->BlockSize = maxLength * 2 + 2;
  in->MaxLength = maxLength;
  in->SelectAnchor = -1;
  in->EscapeCancels = escapeCancels;
  in->SingleByteOnly = singleByteOnly;
  in->NumbersOnly = numbersOnly;
  in->DoubleByteOnly = doubleByteOnly;
  in->NewLines = newLines;
  // The slot is marked used only once the allocation has succeeded, so a failed creation leaves it
  // free.
  in->Used = 1;
  in->CheckValue = k.CheckCounter;
  // Advancing with every creation gives a reused slot a new check value. A value repeats only
  // after 255 creations.
  k.CheckCounter = k.CheckCounter >= KEYINPUT_CHECK_LIMIT ? 0 : k.CheckCounter + 1;
  // A single-byte string asks for the IME to be off. The request takes effect through the refresh
  // that follows.
  k.Ime.KeyInputWants = singleByteOnly ? 0 : 1;
  KeyInput_RefreshIMEState(0);
  InputChar_Clear();
  return KeyInput_MakeHandle(index, in->CheckValue);
}

int DestroyKeyInput(int handle) {
  KEYINPUT_DATA *in = KeyInput_GetData(handle);
  if (in == nullptr) return -1;
  Memory_Free(in->Text);
  // Clearing the record also resets Used, so from here on the handle no longer resolves.
  std::memset(in, 0, sizeof(*in));
  KEYINPUT_STATE &k = g_KeyInput;
  if (k.Active == handle) k.Active = -1;
  bool any = false;
  for (const KEYINPUT_DATA &other : k.Inputs) any = any || other.Used;
  // The IME request is withdrawn only when no string is left at all, whether or not the others are
  // active.
  if (!any) {
    k.Ime.KeyInputWants = 0;
    KeyInput_RefreshIMEState(0);
  }
  return 0;
}

int DeleteAllKeyInputs(void) {
  KEYINPUT_STATE &k = g_KeyInput;
  for (int i = 0; i < KEYINPUT_MAX; ++i) {
    if (k.Inputs[i].Used) DestroyKeyInput(KeyInput_MakeHandle(i, k.Inputs[i].CheckValue));
  }
  k.Active = -1;
  return 0;
}

// A negative handle deactivates the current string. Activating the one already running changes
// nothing and keeps its queued input, while an ended string starts again with its text and cursor
// kept.
int ActivateKeyInput(int handle) {
  KEYINPUT_STATE &k = g_KeyInput;
  KEYINPUT_DATA *in = nullptr;
  if (handle >= 0) {
    in = KeyInput_GetData(handle);
    if (in == nullptr) return -1;
    if (k.Active == handle && !in->Ended) return 0;
  }
  KEYINPUT_DATA *previous = KeyInput_GetData(k.Active);
  if (previous != nullptr) previous->SelectAnchor = -1;
  if (in == nullptr) {
    k.Active = -1;
    k.Ime.KeyInputWants = 0;
  } else {
    // The buffer is emptied before the new handle becomes active, so keys pressed earlier do not
    // end up in the new string.
    InputChar_Clear();
    k.Active = handle;
    in->Ended = in->Cancelled = 0;
    k.Ime.KeyInputWants = in->SingleByteOnly ? 0 : 1;
  }
  KeyInput_RefreshIMEState(0);
  return 0;
}

int GetKeyInputState(int handle) {
  const KEYINPUT_DATA *in = KeyInput_GetData(handle);
  if (in == nullptr) return -1;
  // Cancelling sets Ended as well, so Cancelled has to be tested first.
  return in->Cancelled ? 2 : in->Ended ? 1 : 0;
}

int CopyKeyInputString(char *destination, int destinationBytes, int handle) {
  const KEYINPUT_DATA *in = KeyInput_GetData(handle);
  if (in == nullptr || destination == nullptr || destinationBytes <= 0) return -1;
  // Character by character, so that the cut falls between whole characters.
  const int narrow = Char_GetNarrowFormat(), wide = Char_GetWideFormat();
  const int terminator = Char_GetFormatUnitSize(narrow);
  // There must be room at least for the terminator, which is written even when no character fits.
  if (destinationBytes < terminator) return -1;
  int64_t used = 0;
  for (int at = 0; at < in->Length;) {
    const int units = KeyInput_UnitsAt(in, at);
    char piece[16];
    const int bytes = Char_ConvertString(in->Text + at, units, wide, piece, sizeof(piece), narrow) - terminator;
    // Space for the terminator is kept back for each character. With 4 bytes, "abcd" in single
    // bytes stops before the d (3 + 1 + 1 > 4) and gives "abc"; the call still returns 0.
    if (bytes < 0 || used + bytes + terminator > destinationBytes) break;
    std::memcpy(destination + used, piece, size_t(bytes));
    used += bytes;
    at += units;
  }
  std::memset(destination + used, 0, size_t(terminator));
  return 0;
}

// A null text empties the string. Longer text is cut at MaxLength units, the cursor goes to the
// end and the selection is dropped.
int ReplaceKeyInputStringW(const wchar_t *text, int handle) {
  KEYINPUT_DATA *in = KeyInput_GetData(handle);
  if (in == nullptr) return -1;
  int length = 0;
  if (text != nullptr) {
    while (length < in->MaxLength && text[length] != 0) ++length;
    // A pair is never split at the limit.
    if (length > 0 && length == in->MaxLength && KeyInput_IsHigh(uint16_t(text[length - 1]))) --length;
    std::memcpy(in->Text, text, size_t(length) * 2);
  }
  in->Text[length] = 0;
  in->Length = in->Cursor = length;
  in->SelectAnchor = -1;
  if (in->ViewStart > length) in->ViewStart = length;
  return 0;
}

int ReplaceKeyInputString(const char *text, int handle) {
  if (KeyInput_GetData(handle) == nullptr) return -1;
  if (text == nullptr) return ReplaceKeyInputStringW(nullptr, handle);
  const int narrow = Char_GetNarrowFormat();
  const int64_t length = Char_StrLength(narrow, text);
  // This equals (length + 16) wide units of two bytes, matching the test below. Length 496 needs
  // 1024 bytes and just fills the local buffer; 497 goes to the heap.
  const int64_t bytes = length * 2 + 32;
  wchar_t local[KEYINPUT_NARROW_LOCAL];
  wchar_t *wide = local;
  if (length + 16 > KEYINPUT_NARROW_LOCAL) {
    wide = static_cast<wchar_t *>(MEMORY_ALLOC(uint64_t(bytes)));
    if (wide == nullptr) return -1;
  }
  // A conversion that returns 0 is treated as empty text, so the string is cleared instead of
  // receiving unset memory.
  if (Char_ConvertString(text, length, narrow, wide, bytes, Char_GetWideFormat()) == 0) wide[0] = 0;
  const int result = ReplaceKeyInputStringW(wide, handle);
  if (wide != local) Memory_Free(wide);
  return result;
}

int KeyInput_DeleteSelection(KEYINPUT_DATA *in) {
  if (in->SelectAnchor < 0) return 0;
  const int from = std::min(in->SelectAnchor, in->SelectEnd), to = std::max(in->SelectAnchor, in->SelectEnd);
  in->SelectAnchor = -1;
  // Both ends are clamped, so a selection reaching beyond the text cannot drive the move out of
  // range. With "hello", anchor 4 and end 1, this leaves "ho" and the cursor at 1.
  KeyInput_RemoveRange(in, std::clamp(from, 0, in->Length), std::clamp(to, 0, in->Length));
  in->Cursor = std::clamp(from, 0, in->Length);
  if (in->ViewStart > in->Length) in->ViewStart = in->Length;
  return 0;
}

int KeyInput_ProcessActive(void) {
  // The IME reset sequence must move on even when no string is active, so it comes before that
  // test.
  KeyInput_ProcessIMEReset();
  KEYINPUT_STATE &k = g_KeyInput;
  if (k.Active < 0) return 0;
  KEYINPUT_DATA *in = KeyInput_GetData(k.Active);
  if (in == nullptr) return -1;
  // Handles everything queued, including what a paste adds along the way. Once the string ends,
  // the remaining units stay in the ring.
  while (!in->Ended) {
    uint16_t units[2];
    const int count = InputChar_GetOne(units, 1);
    if (count == 0) break;
    const bool shift = KeyInput_IsHeld(KEY_LSHIFT, KEY_RSHIFT);
    const bool control = KeyInput_IsHeld(KEY_LCONTROL, KEY_RCONTROL);
    const bool selected = in->SelectAnchor >= 0;
    // A surrogate pair is mapped to 0xFFFF, which matches no control code, so it goes to the
    // insertion.
    switch (count == 1 ? units[0] : 0xFFFF) {
      case INPUTCHAR_COPY:
        if (selected) KeyInput_CopySelection(in);
        break;
      case INPUTCHAR_BACKSPACE:
        if (selected) {
          KeyInput_DeleteSelection(in);
        } else if (in->Cursor > 0) {
          const int units = KeyInput_UnitsBefore(in, in->Cursor);
          const bool lineFeed = in->Text[in->Cursor - 1] == 10;
          KeyInput_RemoveRange(in, in->Cursor - units, in->Cursor);
          // Removing a line feed joins two lines. A view that began on the lower one is moved to
          // the start of the joined line, so it does not begin in the middle.
          if (lineFeed && in->ViewStart >= in->Cursor) in->ViewStart = KeyInput_LineStart(in, in->Cursor);
        }
        break;
      case INPUTCHAR_TAB: break;
      case INPUTCHAR_ENTER:
        if (in->NewLines) {
          const uint16_t lineFeed = 10;
          KeyInput_Insert(in, &lineFeed, 1);
        } else {
          in->Ended = 1;
          k.Active = -1;
        }
        break;
      case INPUTCHAR_DELETE:
        if (!selected) KeyInput_RemoveRange(in, in->Cursor, in->Cursor + KeyInput_UnitsAt(in, in->Cursor));
        else if (shift) {
          // Shift+Delete with a selection works as a cut.
          KeyInput_CopySelection(in);
          KeyInput_DeleteSelection(in);
        } else {
          KeyInput_DeleteSelection(in);
        }
        break;
      case INPUTCHAR_PASTE: KeyInput_Paste(in); break;
      case INPUTCHAR_CUT:
        if (selected) {
          KeyInput_CopySelection(in);
          KeyInput_DeleteSelection(in);
        }
        break;
      // With Control the move goes to the end of the whole text, otherwise to the end of the
      // current line. Home mirrors this.
      case INPUTCHAR_END: KeyInput_MoveCursor(in, control ? in->Length : KeyInput_LineEnd(in, in->Cursor), shift); break;
      case INPUTCHAR_HOME: KeyInput_MoveCursor(in, control ? 0 : KeyInput_LineStart(in, in->Cursor), shift); break;
      case INPUTCHAR_ESCAPE:
        if (in->EscapeCancels) {
          in->Cancelled = in->Ended = 1;
          k.Active = -1;
        }
        break;
      case INPUTCHAR_RIGHT:
        if (in->Cursor < in->Length) KeyInput_MoveCursor(in, in->Cursor + KeyInput_UnitsAt(in, in->Cursor), shift);
        break;
      case INPUTCHAR_LEFT:
        if (in->Cursor > 0) {
          const int back = in->Cursor - KeyInput_UnitsBefore(in, in->Cursor);
          const bool lineFeed = in->Text[back] == 10;
          KeyInput_MoveCursor(in, back, shift);
          // Stepping back over a line feed enters the line above, so the view is pulled up to that
          // line's start if it began later.
          if (lineFeed) in->ViewStart = std::min(in->ViewStart, KeyInput_LineStart(in, in->Cursor));
        }
        break;
      case INPUTCHAR_UP: KeyInput_MoveLine(in, -1, shift); break;
      case INPUTCHAR_DOWN: KeyInput_MoveLine(in, 1, shift); break;
      default: KeyInput_Insert(in, units, count); break;
    }
  }
  return 0;
}

// ---- Drawing -------------------------------------------------------------------------------------

struct KEYINPUT_LAYOUT {
  // The edges come from the drawing clip rectangle, while X and Y are the pen position for the
  // next character.
  int Left, Top, Right, Bottom;
  int LineHeight;
  int X, Y;
};

static int KeyInput_CharWidth(const uint16_t *units, int count, int font, int scaleFlag, double scaleX) {
  // A line feed has no width and is not measured as a glyph.
  if (units[0] == 10) return 0;
  return scaleFlag ? MeasureTextWidthScaled(scaleX, reinterpret_cast<const wchar_t *>(units), count, -1, font, 0)
                   : MeasureTextWidth(reinterpret_cast<const wchar_t *>(units), count, -1, font);
}

// Advances the layout by one character of width w; a character past the right edge or a line feed
// starts a new line. Returns the position the character is drawn at.
static void KeyInput_Place(KEYINPUT_LAYOUT *l, bool lineFeed, int w, int *x, int *y) {
  if (lineFeed) {
    *x = l->X, *y = l->Y;
    // The line feed itself is placed at the end of the line it closes, so a cursor standing on it
    // shows there. Later lines begin at the left edge of the clip area, not at the x the drawing
    // started from.
    l->X = l->Left;
    l->Y += l->LineHeight;
    return;
  }
  // With Right 100, a character of width 10 at X 95 wraps. The second test keeps a character wider
  // than the area on its line when it is already at the left edge, where wrapping would gain
  // nothing.
  if (l->X + w > l->Right && l->X > l->Left) {
    l->X = l->Left;
    l->Y += l->LineHeight;
  }
  *x = l->X, *y = l->Y;
  l->X += w;
}

int KeyInput_DrawString(int x, int y, int scaleFlag, double scaleX, double scaleY, int handle, int drawCandidates) {
  KEYINPUT_DATA *in = KeyInput_GetData(handle);
  if (in == nullptr || in->Ended) return -1;
  KEYINPUT_STATE &k = g_KeyInput;
  const int font = k.Font;
  int size = GetFontSize(font);
  if (size < 0) return -1;
  if (scaleFlag) size = int(size * scaleY);
  // The integer division adds 3 pixels for each full 10 of size: 16 gives 19, and 25 gives 31.
  const int lineHeight = size + 3 * (size / 10);
  KEYINPUT_LAYOUT l;
  GetDrawClipRect(&l.Left, &l.Top, &l.Right, &l.Bottom);
  if (l.Right <= l.Left || l.Bottom <= l.Top) return -1;
  l.LineHeight = lineHeight;
  x = std::clamp(x, l.Left, l.Right);
  y = std::clamp(y, l.Top, l.Bottom);
  l.X = x, l.Y = y;

  // The view start: the whole text when it fits, else enough to keep the cursor's line inside.
  auto endY = [&](int from, int upTo) {
    // The layout runs on a copy, so measuring leaves the real pen position untouched for the
    // drawing below.
    KEYINPUT_LAYOUT m = l;
    int cx = 0, cy = 0;
    for (int at = from; at < upTo;) {
      const int n = KeyInput_UnitsAt(in, at);
      KeyInput_Place(&m, in->Text[at] == 10, KeyInput_CharWidth(in->Text + at, n, font, scaleFlag, scaleX), &cx, &cy);
      at += n;
    }
    return m;
  };
  if (endY(0, in->Length).Y < l.Bottom - lineHeight) {
    in->ViewStart = 0;
  } else if (in->Cursor < in->ViewStart) {
    in->ViewStart = in->Cursor;
  } else {
    while (in->ViewStart < in->Cursor && endY(in->ViewStart, in->Cursor).Y + lineHeight > l.Bottom) {
      // Moves on by whole characters, and by at least one unit so that the loop always progresses.
      // It stops at the cursor at the latest.
      in->ViewStart += std::max(1, KeyInput_UnitsAt(in, in->ViewStart));
    }
  }
  const bool active = k.Active == handle;
  // The cursor goes first, under the text: where the character at the cursor is placed, or after
  // the last one (a bar that would cross the right edge starts the next line).
  int cursorX = l.X, cursorY = l.Y;
  if (active) {
    KEYINPUT_LAYOUT m = endY(in->ViewStart, std::max(in->Cursor, in->ViewStart));
    if (in->Cursor < in->Length) {
      const int n = KeyInput_UnitsAt(in, in->Cursor);
      // The character at the cursor is laid out as well, because it may wrap, and the bar then has
      // to appear at the start of the next line.
      KeyInput_Place(&m, in->Text[in->Cursor] == 10, KeyInput_CharWidth(in->Text + in->Cursor, n, font, scaleFlag, scaleX),
                     &cursorX, &cursorY);
    } else {
      if (m.X + 2 > m.Right && m.X > m.Left) m.X = m.Left, m.Y += lineHeight;
      cursorX = m.X, cursorY = m.Y;
    }
    Draw2DRectFilled(cursorX, cursorY, cursorX + 2, cursorY + size, k.Colors[2]);
  }
  const int from = std::min(in->SelectAnchor, in->SelectEnd), to = std::max(in->SelectAnchor, in->SelectEnd);
  for (int at = in->ViewStart; at < in->Length;) {
    const int n = KeyInput_UnitsAt(in, at);
    const int w = KeyInput_CharWidth(in->Text + at, n, font, scaleFlag, scaleX);
    int cx = 0, cy = 0;
    // Uses the same placement as the measuring pass, so line breaks and the cursor bar agree with
    // the drawn text.
    KeyInput_Place(&l, in->Text[at] == 10, w, &cx, &cy);
    if (in->Text[at] != 10) {
      // With no selection the anchor is -1 and from and to mean nothing, so the anchor is tested
      // first.
      const bool sel = in->SelectAnchor >= 0 && at >= from && at < to;
      if (sel) Draw2DRectFilled(cx, cy, cx + w, cy + size, k.Colors[5]);
      const wchar_t *text = reinterpret_cast<const wchar_t *>(in->Text + at);
      if (scaleFlag) DrawTextScaledWithFont(cx, cy, scaleX, scaleY, text, n, k.Colors[sel ? 3 : 0], font, k.Colors[sel ? 4 : 1]);
      else DrawTextWithFont(cx, cy, text, n, k.Colors[sel ? 3 : 0], font, k.Colors[sel ? 4 : 1]);
    }
    at += n;
  }
  if (active) {
    // Drawn last, at the cursor position found above, so the composition lies over the text.
    KeyInput_DrawIMEComposition(cursorX, cursorY, scaleFlag, scaleX, scaleY, KEYINPUT_CANDIDATE_PAGE, drawCandidates);
  }
  return 0;
}

int DrawKeyInputString(int x, int y, int handle, int drawCandidates) {
  return KeyInput_DrawString(x, y, 0, 1.0, 1.0, handle, drawCandidates);
}
