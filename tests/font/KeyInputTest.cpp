// The input character buffer and key-input strings: the ring's capacity and surrogate rules, typing
// with the editing keys, selection with Shift, the narrow-encoding fit, a clipboard paste, replacing a
// string's text, a string drawn on the software screen (text, selection and cursor read back), an IME
// composition and candidate list driven through fake Imm32 entries in the library's function table
// along the real message paths, and the text services' candidate elements through a fake thread
// manager made by the table's CoCreateInstance.

#include <windows.h>

#include <gtest/gtest.h>

#include <msctf.h>

#include <cstring>
#include <string>
#include <vector>

#include "FontTestSupport.h"
#include "QnChar.h"
#include "QnFont.h"
#include "QnGraphics.h"
#include "QnInput.h"
#include "QnInputString.h"
#include "QnMemory.h"
#include "QnWinAPI.h"
#include "QnWindow.h"

namespace {

class KeyInputTest : public testing::Test {
 protected:
  void SetUp() override {
    WinAPI_Setup();
    savedApi = g_WinAPI;
    narrow = Char_GetNarrowFormat();
    Char_SetNarrowFormat(932);
    blocks = Memory_GetAllocCount();
    InputChar_Initialize();
    std::memset(g_InputState.KeyState, 0, sizeof(g_InputState.KeyState));
  }
  void TearDown() override {
    InputChar_Terminate();
    g_WinAPI = savedApi;
    Char_SetNarrowFormat(narrow);
    EXPECT_EQ(Memory_GetAllocCount(), blocks);
  }
  static void Type(const std::u16string &units) {
    for (char16_t u : units) ASSERT_EQ(InputChar_Stock(uint16_t(u)), 0);
    KeyInput_ProcessActive();
  }
  static std::u16string Text(int handle) {
    const KEYINPUT_DATA *in = KeyInput_GetData(handle);
    return in == nullptr ? u"?" : std::u16string(reinterpret_cast<const char16_t *>(in->Text), size_t(in->Length));
  }
  static void Shift(bool down) { g_InputState.KeyState[0x2A] = down ? 0x80 : 0; }
  WINAPI_TABLE savedApi;
  int narrow = 0, blocks = 0;
};

TEST_F(KeyInputTest, TheRingHolds1024UnitsAndKeepsHalfAPairQueued) {
  for (int i = 0; i < INPUTCHAR_UNITS; ++i) ASSERT_EQ(InputChar_Stock(uint16_t('a' + i % 26)), 0) << i;
  EXPECT_EQ(InputChar_Stock('x'), -1);
  uint16_t units[2];
  EXPECT_EQ(InputChar_GetOne(units, 0), 1);
  EXPECT_EQ(units[0], 'a');
  EXPECT_EQ(InputChar_GetOne(units, 1), 1);
  EXPECT_EQ(InputChar_GetOne(units, 1), 1);
  EXPECT_EQ(units[0], 'b');
  InputChar_Clear();
  EXPECT_EQ(InputChar_GetOne(units, 1), 0);
  ASSERT_EQ(InputChar_Stock(0xD83D), 0);
  EXPECT_EQ(InputChar_GetOne(units, 1), 0);  // the high surrogate waits for its partner
  ASSERT_EQ(InputChar_Stock(0xDE00), 0);
  EXPECT_EQ(InputChar_GetOne(units, 1), 2);
  EXPECT_EQ(units[0], 0xD83D);
  EXPECT_EQ(units[1], 0xDE00);
  EXPECT_EQ(Text_CountCodePoints(units, 2), 1);
}

TEST_F(KeyInputTest, EditingKeysSelectionAndEnter) {
  const int handle = CreateKeyInput(32, 1, 0, 0, 0, 0);
  ASSERT_GE(handle, 0);
  ASSERT_EQ(ActivateKeyInput(handle), 0);
  Type(u"abcd");
  Type(u"\x1d\x1d");  // left twice: between b and c
  Type(u"X");
  EXPECT_EQ(Text(handle), u"abXcd");
  Type(u"\x10");  // delete: removes c
  EXPECT_EQ(Text(handle), u"abXd");
  Type(u"\x1a");  // home
  Type(u"\x08");  // backspace at 0: nothing
  Type(u"\x19");  // end
  Shift(true);
  Type(u"\x1d\x1d");
  Shift(false);
  const KEYINPUT_DATA *in = KeyInput_GetData(handle);
  EXPECT_EQ(in->SelectAnchor, 4);
  EXPECT_EQ(in->SelectEnd, 2);
  Type(u"\x08");
  EXPECT_EQ(Text(handle), u"ab");
  EXPECT_EQ(GetKeyInputState(handle), 0);
  Type(u"\x0d");
  EXPECT_EQ(GetKeyInputState(handle), 1);
  char copy[8];
  ASSERT_EQ(CopyKeyInputString(copy, sizeof(copy), handle), 0);
  EXPECT_STREQ(copy, "ab");
  EXPECT_EQ(DestroyKeyInput(handle), 0);
  EXPECT_EQ(GetKeyInputState(handle), -1);
}

// Right at the end and Left at 0 do nothing, Shift or not: the selection is neither cleared nor
// opened, so the next Backspace deletes what it would have deleted before the key.
TEST_F(KeyInputTest, RightAtTheEndAndLeftAtTheStartLeaveTheSelection) {
  struct Step {
    const char16_t *keys;
    bool shift;
  };
  struct Case {
    const char *what;
    std::vector<Step> steps;
    int anchor;  // after the steps
    std::u16string afterBackspace;
  };
  const Case cases[] = {
      {"Right at the end keeps a selection", {{u"\x1a", false}, {u"\x19", true}, {u"\x1c", false}}, 0, u""},
      {"Shift+Right at the end opens none", {{u"\x1c", true}}, -1, u"ab"},
      {"Left at 0 keeps a selection", {{u"\x1a", true}, {u"\x1d", false}}, 3, u""},
      {"Shift+Left at 0 opens none", {{u"\x1a", false}, {u"\x1d", true}}, -1, u"abc"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const int handle = CreateKeyInput(16, 0, 0, 0, 0, 0);
    ASSERT_EQ(ActivateKeyInput(handle), 0);
    Type(u"abc");
    for (const Step &step : c.steps) {
      Shift(step.shift);
      Type(step.keys);
    }
    Shift(false);
    EXPECT_EQ(KeyInput_GetData(handle)->SelectAnchor, c.anchor);
    Type(u"\x08");
    EXPECT_EQ(Text(handle), c.afterBackspace);
    DestroyKeyInput(handle);
  }
}

// Up and Down keep the character column; on the first or last line the cursor stays and the
// selection goes; a view start that Up leaves behind the cursor comes back to the cursor itself.
TEST_F(KeyInputTest, UpAndDownKeepTheColumnAndUpPullsTheViewStartToTheCursor) {
  const int handle = CreateKeyInput(64, 0, 0, 0, 0, 1);
  ASSERT_GE(handle, 0);
  ASSERT_EQ(ActivateKeyInput(handle), 0);
  Type(u"abcdef\rxy\rlonger");  // Enter inserts a line feed here
  ASSERT_EQ(Text(handle), u"abcdef\nxy\nlonger");
  KEYINPUT_DATA *in = KeyInput_GetData(handle);
  struct Step {
    const char16_t *keys;
    int viewStart;  // set before the keys; -1 leaves it
    int cursor, viewAfter, anchor;
  };
  const Step steps[] = {
      {u"\x1a\x1c\x1c\x1c\x1c", -1, 14, 0, -1},  // home, four right: "long|er"
      {u"\x1e", -1, 9, 0, -1},                      // up: "xy" is shorter, its end
      {u"\x1e", 8, 2, 2, -1},                       // up to "ab|cdef": the view start behind it comes to 2
      {u"\x1c", -1, 3, 2, -1},                      // right: "abc|def"
      {u"\x1e", 1, 3, 1, -1},                       // first line: the cursor and the view start stay
      {u"\x1f\x1f", 0, 12, 0, -1},                   // down twice: "lo|nger"
      {u"\x1f", -1, 12, 0, -1},                     // last line: the cursor stays
  };
  for (const Step &step : steps) {
    SCOPED_TRACE(int(&step - steps));
    if (step.viewStart >= 0) in->ViewStart = step.viewStart;
    Type(step.keys);
    EXPECT_EQ(in->Cursor, step.cursor);
    EXPECT_EQ(in->ViewStart, step.viewAfter);
    EXPECT_EQ(in->SelectAnchor, step.anchor);
  }
  // With a selection, Up on the first line keeps it only while Shift is held.
  Type(u"\x1a\x1a");
  Type(u"\x1e\x1e");
  Shift(true);
  Type(u"\x1c");
  Type(u"\x1e");
  EXPECT_EQ(in->SelectAnchor, 0);
  Shift(false);
  Type(u"\x1e");
  EXPECT_EQ(in->SelectAnchor, -1);
  EXPECT_EQ(in->Cursor, 1);
  DestroyKeyInput(handle);
}

TEST_F(KeyInputTest, EscapeCancelsAndNumbersOnlyRefusesOtherCharacters) {
  const int numbers = CreateKeyInput(16, 1, 1, 1, 0, 0);
  ASSERT_EQ(ActivateKeyInput(numbers), 0);
  Type(u"1-2.3.4a");
  EXPECT_EQ(Text(numbers), u"12.34");
  Type(u"\x1a-");
  EXPECT_EQ(Text(numbers), u"-12.34");
  Type(u"\x1b");
  EXPECT_EQ(GetKeyInputState(numbers), 2);
  DestroyKeyInput(numbers);
}

TEST_F(KeyInputTest, TheNarrowLimitHoldsFiveDoubleByteCharactersInTen) {
  const int handle = CreateKeyInput(10, 0, 0, 0, 0, 0);
  ASSERT_EQ(ActivateKeyInput(handle), 0);
  Type(u"あいうえおか");  // the sixth pushes the last one out
  EXPECT_EQ(Text(handle), u"あいうえか");
  // A character that cannot fit even alone is refused.
  const int one = CreateKeyInput(1, 0, 0, 0, 0, 0);
  ASSERT_EQ(ActivateKeyInput(one), 0);
  Type(u"あb");
  EXPECT_EQ(Text(one), u"b");
  char small[3];
  const int cut = CreateKeyInput(10, 0, 0, 0, 0, 0);
  ASSERT_EQ(ActivateKeyInput(cut), 0);
  Type(u"aあb");
  ASSERT_EQ(CopyKeyInputString(small, sizeof(small), cut), 0);
  EXPECT_STREQ(small, "a");  // the double-byte character does not fit with the terminator
  DeleteAllKeyInputs();
}

TEST_F(KeyInputTest, PasteFromTheClipboardGoesThroughTheBuffer) {
  const int handle = CreateKeyInput(64, 0, 0, 0, 0, 0);
  ASSERT_EQ(ActivateKeyInput(handle), 0);
  ASSERT_EQ(Clipboard_SetText(L"pasted\r\nline"), 0);
  Type(u"[\x16");  // the pasted text joins the buffer behind what is queued
  Type(u"]");
  EXPECT_EQ(Text(handle), u"[pastedline]");
  DestroyKeyInput(handle);
}

// Replacing the text: at most the string's maximum length of units, but never half a surrogate pair;
// length and cursor at the end of the new text, no selection, the view start pulled back inside it.
TEST_F(KeyInputTest, ReplacingTheTextKeepsItsLimitAndMovesCursorAndViewToItsEnd) {
  struct Case {
    const char *what;
    const char16_t *text;  // null: no text
    std::u16string want;
  };
  const Case cases[] = {
      {"shorter", u"abc", u"abc"},
      {"cut at the limit", u"abcdef", u"abcd"},
      {"a pair that ends at the limit", u"ab\xD83D\xDE00", u"ab\xD83D\xDE00"},
      {"a pair across the limit", u"abc\xD83D\xDE00", u"abc"},
      {"empty", u"", u""},
      {"none", nullptr, u""},
  };
  const int handle = CreateKeyInput(4, 0, 0, 0, 0, 0);
  ASSERT_GE(handle, 0);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(ReplaceKeyInputStringW(L"wxyz", handle), 0);
    KEYINPUT_DATA *in = KeyInput_GetData(handle);
    in->SelectAnchor = 1, in->SelectEnd = 3, in->Cursor = 1, in->ViewStart = 3;
    ASSERT_EQ(ReplaceKeyInputStringW(reinterpret_cast<const wchar_t *>(c.text), handle), 0);
    EXPECT_EQ(Text(handle), c.want);
    EXPECT_EQ(in->Text[in->Length], 0);
    EXPECT_EQ(in->Cursor, int(c.want.size()));
    EXPECT_EQ(in->SelectAnchor, -1);
    EXPECT_EQ(in->ViewStart, std::min(3, int(c.want.size())));
  }
  // A view start inside the new text stays.
  KEYINPUT_DATA *in = KeyInput_GetData(handle);
  in->ViewStart = 1;
  ASSERT_EQ(ReplaceKeyInputStringW(L"abc", handle), 0);
  EXPECT_EQ(in->ViewStart, 1);

  // The narrow form: the library's narrow encoding (code page 932 here) into the wide one, on the
  // stack or, for a long text, in a block of its own that is freed.
  const int wide = CreateKeyInput(1000, 0, 0, 0, 0, 0);
  ASSERT_GE(wide, 0);
  ASSERT_EQ(ReplaceKeyInputString("x\x93\xfa\x96\x7b", wide), 0);  // x日本
  EXPECT_EQ(Text(wide), u"x日本");
  const std::string longText(700, 'q');
  ASSERT_EQ(ReplaceKeyInputString(longText.c_str(), wide), 0);
  EXPECT_EQ(Text(wide), std::u16string(700, u'q'));
  EXPECT_EQ(KeyInput_GetData(wide)->Cursor, 700);
  ASSERT_EQ(ReplaceKeyInputString(nullptr, wide), 0);
  EXPECT_EQ(Text(wide), u"");
  ASSERT_EQ(ReplaceKeyInputString("\x82\xa0", handle), 0);  // あ
  EXPECT_EQ(Text(handle), u"あ");

  DestroyKeyInput(wide);
  DestroyKeyInput(handle);
  for (const int stale : {handle, -1, 0x7FFFFFFF}) {
    EXPECT_EQ(ReplaceKeyInputStringW(L"a", stale), -1) << stale;
    EXPECT_EQ(ReplaceKeyInputString("a", stale), -1) << stale;
  }
}

TEST(TextSurrogates, EachUnitsRoleInItsString) {
  // a, a pair, b, a low unit alone, a high unit alone before the terminator.
  const uint16_t text[] = {'a', 0xD83D, 0xDE00, 'b', 0xDC00, 0xD800, 0, 'z', 0};
  struct Case {
    int index, role;
  };
  const Case cases[] = {{0, 0}, {1, 1}, {2, 2}, {3, 0}, {4, 0}, {5, 0}, {6, -1}, {7, -1}, {100, -1}, {-1, -1}};
  for (const Case &c : cases) EXPECT_EQ(Text_SurrogateRole(text, c.index), c.role) << c.index;
  EXPECT_EQ(Text_SurrogateRole(nullptr, 0), -1);
  const uint16_t pairFirst[] = {0xD83D, 0xDE00, 0};
  EXPECT_EQ(Text_SurrogateRole(pairFirst, 0), 1);
  EXPECT_EQ(Text_SurrogateRole(pairFirst, 1), 2);
  EXPECT_EQ(Text_SurrogateRole(pairFirst, 2), -1);
}

// ---- Drawing on the software screen --------------------------------------------------------------

class KeyInputDrawTest : public KeyInputTest {
 protected:
  void SetUp() override {
    KeyInputTest::SetUp();
    ASSERT_EQ(fonttest::StartSoftware(kWidth, kHeight, 32), 0);
    MemImg_Clear(&g_GraphicsSystem.SoftScreens[GRAPHICS_SOFT_SCREEN_MAIN], nullptr, 0);
  }
  void TearDown() override {
    DeleteAllKeyInputs();
    fonttest::StopSoftware();
    KeyInputTest::TearDown();
  }
  static uint32_t Pixel(int x, int y) {
    const MEMIMG &m = g_GraphicsSystem.SoftScreens[GRAPHICS_SOFT_SCREEN_MAIN];
    return reinterpret_cast<const uint32_t *>(m.Image + int64_t(y) * m.Body->Pitch)[x] & 0xFFFFFF;
  }
  static constexpr int kWidth = 320, kHeight = 240;
};

// The string as the key input lays it out: each character drawn by GDI (the default font's face and
// size, plain) at its own pen position, a line feed starting the next line at the draw area's left
// one line height (size + 3 x (size / 10)) down; the active string's cursor a white bar 2 wide and
// the font's size high where the character at the cursor goes, drawn first; selected characters black
// on a white box of the font's size over it.
TEST_F(KeyInputDrawTest, TheTextItsSelectionAndTheCursorDrawWhereTheLayoutPutsThem) {
  const int size = GetFontSize(-2);
  ASSERT_EQ(size, 16);
  const int lineHeight = size + 3 * (size / 10);
  struct Case {
    const char *what;
    std::u16string text;
    int cursor;                 // moved left from the end this many characters (with Shift: selected)
    bool select, active;
  };
  const Case cases[] = {
      {"active, cursor at the end", u"Ag", 0, false, true},
      {"inactive: no cursor", u"Ag", 0, false, false},
      {"the last character selected", u"Ag", 1, true, true},
      {"the cursor inside", u"AgA", 2, false, true},
      {"two lines", u"A\ng", 0, false, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    MemImg_Clear(&g_GraphicsSystem.SoftScreens[GRAPHICS_SOFT_SCREEN_MAIN], nullptr, 0);
    const int handle = CreateKeyInput(16, 0, 0, 0, 0, 1);
    ASSERT_GE(handle, 0);
    ASSERT_EQ(ActivateKeyInput(handle), 0);
    ASSERT_EQ(ReplaceKeyInputStringW(reinterpret_cast<const wchar_t *>(c.text.c_str()), handle), 0);
    Shift(c.select);
    for (int i = 0; i < c.cursor; ++i) Type(u"\x1d");
    Shift(false);
    if (!c.active) {
      ASSERT_EQ(ActivateKeyInput(-1), 0);
    }
    const int x0 = 8, y0 = 10;
    ASSERT_EQ(DrawKeyInputString(x0, y0, handle, 0), 0);

    // The expected picture: the layout's pen positions, the cursor, then the characters over it.
    std::vector<int> want(size_t(kWidth) * kHeight, 0);
    const int cursorAt = int(c.text.size()) - c.cursor;
    const int selectFrom = c.select ? cursorAt : int(c.text.size());
    std::vector<fonttest::Reference> glyphs;
    std::vector<std::pair<int, int>> pens;
    int x = x0, y = y0, cursorX = -1, cursorY = -1;
    for (int i = 0; i < int(c.text.size()); ++i) {
      if (i == cursorAt) cursorX = x, cursorY = y;
      pens.push_back({x, y});
      const std::wstring one(1, wchar_t(c.text[i]));
      glyphs.push_back(fonttest::RenderWithGdi(L"ＭＳ ゴシック", size, 6, 0, SHIFTJIS_CHARSET, one, x, y, kWidth,
                                               kHeight, false));
      if (c.text[i] == u'\n') {
        x = 0, y += lineHeight;
      } else {
        x += glyphs.back().advance;
      }
    }
    if (cursorX < 0) cursorX = x, cursorY = y;
    if (c.active) {
      for (int py = cursorY; py < cursorY + size; ++py) {
        for (int px = cursorX; px < cursorX + 2; ++px) want[size_t(py) * kWidth + px] = 255;
      }
    }
    for (int i = 0; i < int(c.text.size()); ++i) {
      if (c.text[i] == u'\n') continue;
      const fonttest::Reference &ref = glyphs[size_t(i)];
      const auto [gx, gy] = pens[size_t(i)];
      for (int py = 0; py < kHeight; ++py) {
        for (int px = 0; px < kWidth; ++px) {
          const bool selected = i >= selectFrom;
          const bool box = selected && px >= gx && px < gx + ref.advance && py >= gy && py < gy + size;
          if (box) want[size_t(py) * kWidth + px] = 255;
          if (ref.At(px, py)) want[size_t(py) * kWidth + px] = selected ? 0 : ref.At(px, py);
        }
      }
    }
    int bad = 0, lit = 0;
    for (int py = 0; py < kHeight; ++py) {
      for (int px = 0; px < kWidth; ++px) {
        const uint32_t got = Pixel(px, py);
        const int w = want[size_t(py) * kWidth + px];
        lit += got != 0;
        // White, black or grey: the three channels alike.
        const bool grey = (got & 0xFF) == (got >> 8 & 0xFF) && (got & 0xFF) == (got >> 16 & 0xFF);
        if ((!grey || std::abs(int(got & 0xFF) - w) > 3) && ++bad <= 4) {
          ADD_FAILURE() << "at " << px << "," << py << " got " << std::hex << got << std::dec << " want " << w;
        }
      }
    }
    EXPECT_EQ(bad, 0);
    EXPECT_GT(lit, 20);
    DestroyKeyInput(handle);
  }
}

// A handle that is stale or whose input has ended, or an empty draw area, draws nothing and gives -1.
TEST_F(KeyInputDrawTest, NothingIsDrawnForAStaleOrEndedStringOrAnEmptyArea) {
  const int handle = CreateKeyInput(16, 0, 0, 0, 0, 0);
  ASSERT_EQ(ActivateKeyInput(handle), 0);
  Type(u"Ag");
  const int ended = CreateKeyInput(16, 0, 0, 0, 0, 0);
  ASSERT_EQ(ActivateKeyInput(ended), 0);
  Type(u"Ag\x0d");
  ASSERT_EQ(GetKeyInputState(ended), 1);
  const int stale = CreateKeyInput(16, 0, 0, 0, 0, 0);
  DestroyKeyInput(stale);
  EXPECT_EQ(DrawKeyInputString(8, 10, ended, 1), -1);
  EXPECT_EQ(DrawKeyInputString(8, 10, stale, 1), -1);
  EXPECT_EQ(DrawKeyInputString(8, 10, -1, 1), -1);
  ASSERT_EQ(SetDrawClipRect(40, 40, 40, 90), 0);
  EXPECT_EQ(DrawKeyInputString(40, 40, handle, 1), -1);
  ASSERT_EQ(SetDrawClipRect(0, 0, kWidth, kHeight), 0);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) ASSERT_EQ(Pixel(x, y), 0u) << x << "," << y;
  }
  EXPECT_EQ(DrawKeyInputString(8, 10, handle, 1), 0);
}

// ---- IME through fake Imm32 entries --------------------------------------------------------------

struct FakeIme {
  std::u16string composition, result;
  std::vector<std::u16string> candidates;
  int selection = 0;
  std::vector<std::pair<DWORD, DWORD>> notifications;
};
FakeIme g_fake;
const HIMC kContext = reinterpret_cast<HIMC>(0x1234);

HIMC WINAPI FakeGetContext(HWND) { return kContext; }
BOOL WINAPI FakeReleaseContext(HWND, HIMC) { return TRUE; }
LONG WINAPI FakeGetCompositionString(HIMC, DWORD index, LPVOID buffer, DWORD bytes) {
  const std::u16string *text = index == GCS_RESULTSTR ? &g_fake.result : index == GCS_COMPSTR ? &g_fake.composition : nullptr;
  if (index == GCS_CURSORPOS) return LONG(g_fake.composition.size());
  if (text == nullptr) return 0;
  const DWORD size = DWORD(text->size() * 2);
  if (buffer != nullptr) std::memcpy(buffer, text->data(), std::min(size, bytes));
  return LONG(size);
}
DWORD WINAPI FakeGetCandidateList(HIMC, DWORD, LPCANDIDATELIST list, DWORD bytes) {
  DWORD size = 24 + DWORD(g_fake.candidates.size()) * 4;
  for (const auto &c : g_fake.candidates) size += DWORD(c.size() * 2 + 2);
  if (list == nullptr) return size;
  if (bytes < size) return 0;
  std::memset(list, 0, size);
  list->dwSize = size;
  list->dwCount = DWORD(g_fake.candidates.size());
  list->dwSelection = DWORD(g_fake.selection);
  DWORD at = 24 + DWORD(g_fake.candidates.size()) * 4;
  for (size_t i = 0; i < g_fake.candidates.size(); ++i) {
    list->dwOffset[i] = at;
    std::memcpy(reinterpret_cast<uint8_t *>(list) + at, g_fake.candidates[i].data(), g_fake.candidates[i].size() * 2);
    at += DWORD(g_fake.candidates[i].size() * 2 + 2);
  }
  return size;
}
BOOL WINAPI FakeNotify(HIMC, DWORD action, DWORD index, DWORD value) {
  g_fake.notifications.push_back({action, index == 0 ? value : index});
  return TRUE;
}

// A fresh fake input method in the function table.
void UseFakeIme() {
  g_fake = FakeIme{};
  g_WinAPI.ImmGetContext = FakeGetContext;
  g_WinAPI.ImmReleaseContext = FakeReleaseContext;
  g_WinAPI.ImmGetCompositionStringW = FakeGetCompositionString;
  g_WinAPI.ImmGetCandidateListW = FakeGetCandidateList;
  g_WinAPI.ImmNotifyIME = FakeNotify;
}

TEST_F(KeyInputTest, ACompositionAndItsCandidatesComeThroughTheImeMessages) {
  UseFakeIme();
  KeyInput_EndTextServices();  // candidates then come from the input method itself
  const int handle = CreateKeyInput(32, 0, 0, 0, 0, 0);
  ASSERT_EQ(ActivateKeyInput(handle), 0);
  EXPECT_EQ(g_KeyInput.Ime.Enabled, 1);
  Type(u"x");

  HWND window = nullptr;
  KeyInput_OnIMEMessage(window, WM_IME_STARTCOMPOSITION, 0, 0);
  EXPECT_EQ(KeyInput_IsIMEComposing(), 1);
  g_fake.composition = u"にほんご";
  KeyInput_OnIMEMessage(window, WM_IME_COMPOSITION, 0, GCS_COMPSTR | GCS_CURSORPOS);
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t *>(g_KeyInput.Ime.Composition)), u"にほんご");
  EXPECT_EQ(g_KeyInput.Ime.Cursor, 4);

  g_fake.candidates = {u"日本語", u"二本語", u"にほんご"};
  g_fake.selection = 1;
  KeyInput_OnIMEMessage(window, WM_IME_NOTIFY, IMN_OPENCANDIDATE, 0);
  ASSERT_NE(g_KeyInput.Ime.Candidates, nullptr);
  EXPECT_EQ(reinterpret_cast<const uint32_t *>(g_KeyInput.Ime.Candidates)[2], 3u);
  EXPECT_EQ(reinterpret_cast<const uint32_t *>(g_KeyInput.Ime.Candidates)[3], 1u);

  g_fake.result = u"日本語";
  g_fake.composition.clear();
  KeyInput_OnIMEMessage(window, WM_IME_COMPOSITION, 0, GCS_RESULTSTR);
  EXPECT_EQ(g_KeyInput.Ime.Candidates, nullptr);
  KeyInput_OnIMEMessage(window, WM_IME_ENDCOMPOSITION, 0, 0);
  EXPECT_EQ(KeyInput_IsIMEComposing(), 0);
  KeyInput_ProcessActive();
  EXPECT_EQ(Text(handle), u"x日本語");
  char narrowText[16];
  ASSERT_EQ(CopyKeyInputString(narrowText, sizeof(narrowText), handle), 0);
  EXPECT_STREQ(narrowText, "x\x93\xfa\x96\x7b\x8c\xea");
  // Deactivating leaves the IME off with no candidates.
  ASSERT_EQ(ActivateKeyInput(-1), 0);
  EXPECT_EQ(g_KeyInput.Ime.Enabled, 0);
  DestroyKeyInput(handle);
}

// A composition longer than the composition buffer is cut to what the buffer holds with its
// terminator; the record after the buffer is left alone.
std::vector<std::pair<HWND, HIMC>> g_associations;
HIMC g_windowContext = nullptr;
HIMC WINAPI FakeAssociateContext(HWND window, HIMC context) {
  g_associations.push_back({window, context});
  const HIMC previous = g_windowContext;
  g_windowContext = context;
  return previous;
}

// The start of the buffer module: with the IME not enabled the window's own input context is taken
// off and kept (an earlier kept one stays when the window has none); an IME left enabled is left as
// it is.
TEST_F(KeyInputTest, TheStartKeepsTheWindowsContextAsideOnlyWhileTheImeIsOff) {
  const HWND window = reinterpret_cast<HWND>(0x4321);
  const HIMC own = reinterpret_cast<HIMC>(0x77), earlier = reinterpret_cast<HIMC>(0x66);
  const HWND savedWindow = g_WindowState.MainWindow;
  g_WindowState.MainWindow = window;
  g_WinAPI.ImmAssociateContext = FakeAssociateContext;
  struct Case {
    int enabled;
    HIMC windowContext, keptBefore;
    size_t associations;
    HIMC keptAfter;
  };
  const Case cases[] = {
      {0, own, nullptr, 1, own},          // taken off and kept
      {0, nullptr, earlier, 1, earlier},  // nothing on the window: the earlier one stays
      {1, own, nullptr, 0, nullptr},      // enabled: left as it is
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(int(&c - cases));
    InputChar_Terminate();
    g_KeyInput.Ime.Enabled = c.enabled;
    g_KeyInput.Ime.SavedContext = c.keptBefore;
    g_windowContext = c.windowContext;
    g_associations.clear();
    InputChar_Initialize();
    ASSERT_EQ(g_associations.size(), c.associations);
    if (c.associations != 0) {
      EXPECT_EQ(g_associations[0].first, window);
      EXPECT_EQ(g_associations[0].second, nullptr);
    }
    EXPECT_EQ(g_KeyInput.Ime.SavedContext, c.keptAfter);
    EXPECT_EQ(g_KeyInput.Ime.Enabled, c.enabled);
  }
  g_KeyInput.Ime.Enabled = 0;
  g_KeyInput.Ime.SavedContext = nullptr;
  g_WindowState.MainWindow = savedWindow;
}

TEST_F(KeyInputTest, ALongCompositionIsCutToTheBufferWithItsTerminator) {
  UseFakeIme();
  KeyInput_EndTextServices();
  const int handle = CreateKeyInput(32, 0, 0, 0, 0, 0);
  ASSERT_EQ(ActivateKeyInput(handle), 0);
  HWND window = nullptr;
  KeyInput_OnIMEMessage(window, WM_IME_STARTCOMPOSITION, 0, 0);
  const size_t held = KEYINPUT_COMPOSITION_UNITS - 1;
  for (size_t length : {size_t(3), held - 1, held, held + 1, size_t(600)}) {
    SCOPED_TRACE(length);
    g_KeyInput.Ime.SavedComposition[0] = 0x1234;
    g_fake.composition = std::u16string(length, u'\u3042');
    KeyInput_OnIMEMessage(window, WM_IME_COMPOSITION, 0, GCS_COMPSTR);
    const std::u16string got(reinterpret_cast<const char16_t *>(g_KeyInput.Ime.Composition));
    EXPECT_EQ(got.size(), std::min(length, held));
    EXPECT_EQ(got.find_first_not_of(u'\u3042'), std::u16string::npos);
    EXPECT_EQ(g_KeyInput.Ime.SavedComposition[0], 0x1234);
  }
  g_fake.composition.clear();
  KeyInput_OnIMEMessage(window, WM_IME_ENDCOMPOSITION, 0, 0);
  ASSERT_EQ(ActivateKeyInput(-1), 0);
  g_KeyInput.Ime.SavedComposition[0] = 0;
  DestroyKeyInput(handle);
}

}  // namespace

// ---- The text services' candidate elements through a fake thread manager -------------------------

namespace tsf {

// The candidate-list element as the platform defines it (the headers here lack it): ITfUIElement's
// methods, then its own.
struct CandidateListElement : public ITfUIElement {
  virtual HRESULT STDMETHODCALLTYPE GetUpdatedFlags(DWORD *flags) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetDocumentMgr(ITfDocumentMgr **manager) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetCount(UINT *count) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetSelection(UINT *index) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetString(UINT index, BSTR *text) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetPageIndex(UINT *index, UINT size, UINT *pageCount) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetPageIndex(UINT *index, UINT pageCount) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetCurrentPage(UINT *page) = 0;
};
const IID kCandidateListElement = {0xea1ea138, 0x19df, 0x11d7, {0xa6, 0xd2, 0x00, 0x06, 0x5b, 0x84, 0x43, 0x5c}};

int g_references = 0;  // references handed out and not yet released, over all fakes
int g_stringsFreed = 0;
void WINAPI CountingSysFreeString(BSTR text) {
  ++g_stringsFreed;
  SysFreeString(text);
}

// A candidate-list element, or (candidateList false) an element of another kind, a reading window say.
struct Candidates : public CandidateListElement {
  bool candidateList = true;
  std::vector<std::wstring> strings;
  UINT selection = 0;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void **out) override {
    if ((candidateList && IsEqualIID(riid, kCandidateListElement)) || IsEqualIID(riid, IID_ITfUIElement) ||
        IsEqualIID(riid, IID_IUnknown)) {
      *out = this;
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ULONG(++g_references); }
  ULONG STDMETHODCALLTYPE Release() override { return ULONG(--g_references); }
  HRESULT STDMETHODCALLTYPE GetDescription(BSTR *) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetGUID(GUID *) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Show(WINBOOL) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE IsShown(WINBOOL *) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetUpdatedFlags(DWORD *) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetDocumentMgr(ITfDocumentMgr **) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetCount(UINT *count) override {
    *count = UINT(strings.size());
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetSelection(UINT *index) override {
    *index = selection;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetString(UINT index, BSTR *text) override {
    if (index >= strings.size()) return E_INVALIDARG;
    *text = SysAllocString(strings[index].c_str());
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetPageIndex(UINT *, UINT, UINT *) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetPageIndex(UINT *, UINT) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetCurrentPage(UINT *) override { return E_NOTIMPL; }
};

Candidates g_candidates;
Candidates g_other;
constexpr DWORD kCandidatesId = 7, kOtherId = 8;

struct Elements : public ITfUIElementMgr {
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void **out) override {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ULONG(++g_references); }
  ULONG STDMETHODCALLTYPE Release() override { return ULONG(--g_references); }
  HRESULT STDMETHODCALLTYPE BeginUIElement(ITfUIElement *, WINBOOL *, DWORD *) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE UpdateUIElement(DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE EndUIElement(DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetUIElement(DWORD id, ITfUIElement **element) override {
    *element = id == kCandidatesId ? static_cast<ITfUIElement *>(&g_candidates) : id == kOtherId ? &g_other : nullptr;
    if (*element == nullptr) return E_INVALIDARG;
    (*element)->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE EnumUIElements(IEnumTfUIElements **) override { return E_NOTIMPL; }
};

struct Source : public ITfSource {
  ITfUIElementSink *sink = nullptr;
  DWORD unadvised = 0;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void **out) override {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ULONG(++g_references); }
  ULONG STDMETHODCALLTYPE Release() override { return ULONG(--g_references); }
  HRESULT STDMETHODCALLTYPE AdviseSink(REFIID riid, IUnknown *unknown, DWORD *cookie) override {
    if (!IsEqualIID(riid, IID_ITfUIElementSink)) return E_INVALIDARG;
    if (FAILED(unknown->QueryInterface(IID_ITfUIElementSink, reinterpret_cast<void **>(&sink)))) return E_FAIL;
    *cookie = 0x5150;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE UnadviseSink(DWORD cookie) override {
    unadvised = cookie;
    if (sink != nullptr) sink->Release();
    sink = nullptr;
    return S_OK;
  }
};

Elements g_elements;
Source g_source;

struct ThreadManager : public ITfThreadMgrEx {
  DWORD activeFlags = 0;
  bool active = false;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void **out) override {
    *out = IsEqualIID(riid, IID_ITfSource) ? static_cast<void *>(static_cast<ITfSource *>(&g_source))
           : IsEqualIID(riid, IID_ITfUIElementMgr) ? static_cast<void *>(static_cast<ITfUIElementMgr *>(&g_elements))
           : IsEqualIID(riid, IID_ITfThreadMgrEx) || IsEqualIID(riid, IID_ITfThreadMgr) ? static_cast<void *>(this)
                                                                                          : nullptr;
    if (*out == nullptr) return E_NOINTERFACE;
    ++g_references;
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ULONG(++g_references); }
  ULONG STDMETHODCALLTYPE Release() override { return ULONG(--g_references); }
  HRESULT STDMETHODCALLTYPE Activate(TfClientId *) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Deactivate() override {
    active = false;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CreateDocumentMgr(ITfDocumentMgr **) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE EnumDocumentMgrs(IEnumTfDocumentMgrs **) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetFocus(ITfDocumentMgr **) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetFocus(ITfDocumentMgr *) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE AssociateFocus(HWND, ITfDocumentMgr *, ITfDocumentMgr **) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE IsThreadFocus(WINBOOL *) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetFunctionProvider(REFCLSID, ITfFunctionProvider **) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE EnumFunctionProviders(IEnumTfFunctionProviders **) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetGlobalCompartment(ITfCompartmentMgr **) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE ActivateEx(TfClientId *id, DWORD flags) override {
    *id = 1;
    activeFlags = flags;
    active = true;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetActiveFlags(DWORD *flags) override {
    *flags = activeFlags;
    return S_OK;
  }
};

ThreadManager g_manager;

HRESULT WINAPI FakeCoCreateInstance(REFCLSID classId, LPUNKNOWN, DWORD, REFIID riid, LPVOID *out) {
  if (!IsEqualCLSID(classId, CLSID_TF_ThreadMgr)) return REGDB_E_CLASSNOTREG;
  return g_manager.QueryInterface(riid, out);
}

// The candidate block's strings (count at word 2, selection at word 3, offsets after 24 bytes).
std::vector<std::wstring> CandidateStrings(const uint8_t *block, UINT *selection) {
  std::vector<std::wstring> out;
  if (block == nullptr) return out;
  const uint32_t *words = reinterpret_cast<const uint32_t *>(block);
  *selection = words[3];
  for (uint32_t i = 0; i < words[2]; ++i) {
    out.emplace_back(reinterpret_cast<const wchar_t *>(block + reinterpret_cast<const uint32_t *>(block + 24)[i]));
  }
  return out;
}

}  // namespace tsf

namespace {

// The sink the library advises on the thread manager hides the platform's candidate window and keeps
// the candidate list of a candidate-list element from its beginning, through its updates, to its end;
// other elements and unknown ids leave it alone. Ending the text services takes the sink back.
TEST_F(KeyInputTest, TheTextServicesSinkKeepsTheCandidateListOfItsElements) {
  using namespace tsf;
  g_other.candidateList = false;
  KeyInput_EndTextServices();
  const int version = g_WindowState.OSVersion;
  g_WindowState.OSVersion = std::max(version, int(OS_VERSION_7));
  g_WinAPI.CoCreateInstance = FakeCoCreateInstance;
  g_WinAPI.SysFreeString = CountingSysFreeString;
  g_references = 0;
  g_stringsFreed = 0;
  ASSERT_EQ(KeyInput_StartTextServices(), 0);
  g_WindowState.OSVersion = version;
  ASSERT_EQ(g_KeyInput.Ime.ThreadManager, static_cast<void *>(static_cast<ITfThreadMgrEx *>(&g_manager)));
  EXPECT_TRUE(g_manager.active);
  EXPECT_EQ(g_manager.activeFlags, 4u) << "UI elements only";
  ITfUIElementSink *sink = g_source.sink;
  ASSERT_NE(sink, nullptr);

  // Its own interfaces.
  void *out = nullptr;
  EXPECT_EQ(sink->QueryInterface(IID_ITfUIElementSink, nullptr), E_INVALIDARG);
  EXPECT_EQ(sink->QueryInterface(IID_ITfSource, &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  ASSERT_EQ(sink->QueryInterface(IID_IUnknown, &out), S_OK);
  EXPECT_EQ(out, static_cast<void *>(sink));
  EXPECT_EQ(sink->Release(), 2u) << "the library's and the source's references";

  g_candidates.strings = {L"日本語", L"", L"二本語"};
  g_candidates.selection = 2;
  WINBOOL show = TRUE;
  ASSERT_EQ(sink->BeginUIElement(kCandidatesId, &show), S_OK);
  EXPECT_EQ(show, FALSE) << "the platform draws no candidate window";
  EXPECT_EQ(g_KeyInput.Ime.UIElementCount, 1);
  UINT selection = 99;
  EXPECT_EQ(CandidateStrings(g_KeyInput.Ime.Candidates, &selection), g_candidates.strings);
  EXPECT_EQ(selection, 2u);
  EXPECT_EQ(g_stringsFreed, 3);

  g_candidates.strings = {L"にほんご"};
  g_candidates.selection = 0;
  ASSERT_EQ(sink->UpdateUIElement(kCandidatesId), S_OK);
  EXPECT_EQ(CandidateStrings(g_KeyInput.Ime.Candidates, &selection), g_candidates.strings);
  EXPECT_EQ(selection, 0u);
  EXPECT_EQ(g_KeyInput.Ime.UIElementCount, 1);

  // Another element: shown by nobody, counted by nobody; an id that names no element is refused.
  show = TRUE;
  EXPECT_EQ(sink->BeginUIElement(kOtherId, &show), S_OK);
  EXPECT_EQ(show, FALSE);
  EXPECT_EQ(sink->UpdateUIElement(kOtherId), S_OK);
  EXPECT_EQ(sink->EndUIElement(kOtherId), S_OK);
  EXPECT_EQ(g_KeyInput.Ime.UIElementCount, 1);
  EXPECT_NE(g_KeyInput.Ime.Candidates, nullptr);
  EXPECT_EQ(sink->BeginUIElement(99, &show), E_INVALIDARG);

  // An element with no candidates keeps an empty list.
  g_candidates.strings.clear();
  ASSERT_EQ(sink->UpdateUIElement(kCandidatesId), S_OK);
  ASSERT_NE(g_KeyInput.Ime.Candidates, nullptr);
  EXPECT_EQ(CandidateStrings(g_KeyInput.Ime.Candidates, &selection), std::vector<std::wstring>{});
  EXPECT_EQ(g_KeyInput.Ime.CandidatesSize, 24);

  ASSERT_EQ(sink->EndUIElement(kCandidatesId), S_OK);
  EXPECT_EQ(g_KeyInput.Ime.UIElementCount, 0);
  EXPECT_EQ(g_KeyInput.Ime.Candidates, nullptr);

  KeyInput_EndTextServices();
  EXPECT_EQ(g_source.unadvised, 0x5150u);
  EXPECT_EQ(g_source.sink, nullptr);
  EXPECT_FALSE(g_manager.active);
  EXPECT_EQ(g_KeyInput.Ime.ThreadManager, nullptr);
  EXPECT_EQ(g_references, 0) << "every reference handed out was given back";
}

}  // namespace
