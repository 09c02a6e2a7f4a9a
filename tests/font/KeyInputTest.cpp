// The input character buffer and key-input strings: the ring's capacity and surrogate rules, typing
// with the editing keys, selection with Shift, the narrow-encoding fit, a clipboard paste, and an IME
// composition and candidate list driven through fake Imm32 entries in the library's function table
// along the real message paths.

#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "QnChar.h"
#include "QnInput.h"
#include "QnInputString.h"
#include "QnMemory.h"
#include "QnWinAPI.h"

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

TEST_F(KeyInputTest, ACompositionAndItsCandidatesComeThroughTheImeMessages) {
  g_fake = FakeIme{};
  g_WinAPI.ImmGetContext = FakeGetContext;
  g_WinAPI.ImmReleaseContext = FakeReleaseContext;
  g_WinAPI.ImmGetCompositionStringW = FakeGetCompositionString;
  g_WinAPI.ImmGetCandidateListW = FakeGetCandidateList;
  g_WinAPI.ImmNotifyIME = FakeNotify;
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

}  // namespace
