// Text input, Windows part: the input method editor. Switches the window's IME with the key-input
// strings' wish, handles the IME window messages (composition, committed text, candidate lists,
// reconversion), runs the reset sequence after a window activation, keeps a text-services UI-element
// sink that hides the platform's candidate window, and draws the composition and the candidate
// list at the key-input cursor. Imm32 and the text services are reached through g_WinAPI.
// State: g_KeyInput.Ime (QnInputString).

#include "QnInputString.h"

#include "QnFont.h"
#include "QnGraphicsPrimitive.h"
#include "QnLog.h"
#include "QnMemory.h"
#include "QnSystemWin.h"
#include "QnWinAPI.h"
#include "QnWindow.h"

#include <msctf.h>

#include <algorithm>
#include <cstring>
#include <cwchar>

// ---- Constants -----------------------------------------------------------------------------------

static constexpr int IME_COMPOSITION_BYTES = 1022;  // room for the terminator in the 512-unit buffer
// Byte limit passed to the IME for the clause table. Entries are 4 bytes each, so ClauseCount can
// reach at most 1024.
static constexpr int IME_CLAUSE_BYTES = 4096;
// Upper bound, 2 ms, on how long one open-status notification may pump messages before the status
// is read.
static constexpr int IME_OPEN_PUMP_MICROSECONDS = 2000;
// Bytes before the offset table: the six 32-bit fields that start a CANDIDATELIST. As 32-bit
// words, the code uses word 0 for the size, 2 for the count and 3 for the selection.
static constexpr int IME_CANDIDATE_HEADER = 24;
// The drawing code divides this by 16, which gives 128 units per candidate row, terminator
// included.
static constexpr int IME_LINE_UNITS = 2048;

// The text services' candidate-list element, which the platform headers here do not declare: the
// element's own methods follow those of ITfUIElement.
struct D_ITfCandidateListUIElement : public ITfUIElement {
  // Calls go through the vtable by position, so the order and signatures here must match the COM
  // interface, even for methods nobody calls. Dropping or moving one would send GetCount,
  // GetSelection or GetString to the wrong function.
  virtual HRESULT STDMETHODCALLTYPE GetUpdatedFlags(DWORD *flags) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetDocumentMgr(ITfDocumentMgr **manager) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetCount(UINT *count) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetSelection(UINT *index) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetString(UINT index, BSTR *text) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetPageIndex(UINT *index, UINT size, UINT *pageCount) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetPageIndex(UINT *index, UINT pageCount) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetCurrentPage(UINT *page) = 0;
};
// Candidates passes this id to QueryInterface to tell a candidate list from other kinds of UI
// element.
static const IID D_IID_ITfCandidateListUIElement = {0xea1ea138, 0x19df, 0x11d7, {0xa6, 0xd2, 0x00, 0x06, 0x5b, 0x84, 0x43, 0x5c}};
// ActivateEx flag that limits activation to text services able to hand their UI to the application
// as elements, which the sink depends on.
static constexpr DWORD D_TF_TMAE_UIELEMENTENABLEDONLY = 0x4;

// ---- Internal functions --------------------------------------------------------------------------

static KEYINPUT_IME_STATE &Ime(void) { return g_KeyInput.Ime; }

static HWND KeyInput_Window(void) { return static_cast<HWND>(GetMainWindowHwnd()); }

// Reads a composition string into buffer (units of room, terminator kept).
static int KeyInput_ReadComposition(HIMC context, DWORD index, uint16_t *buffer, int maxBytes) {
  if (g_WinAPI.ImmGetCompositionStringW == nullptr) return 0;
  LONG bytes = g_WinAPI.ImmGetCompositionStringW(context, index, buffer, DWORD(maxBytes));
  // Negative results are IMM error codes and are treated as an empty string.
  if (bytes < 0) bytes = 0;
  bytes = std::min<LONG>(bytes, maxBytes);
  // The IME reports a length without a terminator, so one is added here. At the 1022-byte limit it
  // lands at index 511, the last of 512 units, so the buffer must be larger than maxBytes by one
  // unit.
  buffer[bytes / 2] = 0;
  return int(bytes / 2);
}

// ---- The text-services sink ----------------------------------------------------------------------

class QN_UIElementSink : public ITfUIElementSink {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void **object) override {
    if (object == nullptr) return E_INVALIDARG;
    *object = nullptr;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_ITfUIElementSink)) {
      *object = static_cast<ITfUIElementSink *>(this);
      // The caller receives its own reference and must Release it.
      AddRef();
      return S_OK;
    }
    return E_NOINTERFACE;
  }
  virtual ~QN_UIElementSink() = default;
  ULONG STDMETHODCALLTYPE AddRef() override { return ULONG(++references); }
  ULONG STDMETHODCALLTYPE Release() override {
    // The count is copied first because the member no longer exists after the delete.
    const long left = --references;
    if (left == 0) delete this;
    return ULONG(left);
  }
  HRESULT STDMETHODCALLTYPE BeginUIElement(DWORD id, BOOL *show) override {
    bool found = false;
    D_ITfCandidateListUIElement *element = Candidates(id, &found);
    // An id that names no element is refused; any element is kept from the platform's view.
    if (!found) return E_INVALIDARG;
    // FALSE tells the text services that the application draws this element itself.
    if (show != nullptr) *show = FALSE;
    if (element == nullptr) return S_OK;
    // Counts open candidate lists only, since other elements have returned by now. EndUIElement
    // applies the same filter before it counts down.
    ++Ime().UIElementCount;
    KeyInput_StoreCandidateList(element);
    element->Release();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE UpdateUIElement(DWORD id) override {
    D_ITfCandidateListUIElement *element = Candidates(id, nullptr);
    if (element == nullptr) return S_OK;
    KeyInput_StoreCandidateList(element);
    element->Release();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE EndUIElement(DWORD id) override {
    D_ITfCandidateListUIElement *element = Candidates(id, nullptr);
    if (element == nullptr) return S_OK;
    element->Release();
    // The stored list goes away when the last open candidate list ends. With two open, the first
    // end leaves a count of 1 and keeps the block. A count that would fall below zero is put back
    // to 0.
    if (--Ime().UIElementCount <= 0) {
      Ime().UIElementCount = 0;
      KeyInput_FreeCandidateList();
    }
    return S_OK;
  }

 private:
  // The candidate-list element of an id, with a reference; null for any other element or none
  // (found tells an element of another kind from none).
  static D_ITfCandidateListUIElement *Candidates(DWORD id, bool *found) {
    if (found != nullptr) *found = false;
    ITfThreadMgr *manager = static_cast<ITfThreadMgr *>(Ime().ThreadManager);
    // ThreadManager is set at the very end of KeyInput_StartTextServices and cleared by
    // KeyInput_EndTextServices. Outside that span no element is found, and BeginUIElement answers
    // E_INVALIDARG.
    if (manager == nullptr) return nullptr;
    ITfUIElementMgr *elements = nullptr;
    if (FAILED(manager->QueryInterface(IID_ITfUIElementMgr, reinterpret_cast<void **>(&elements))) || elements == nullptr) {
      return nullptr;
    }
    ITfUIElement *element = nullptr;
    D_ITfCandidateListUIElement *candidates = nullptr;
    if (SUCCEEDED(elements->GetUIElement(id, &element)) && element != nullptr) {
      if (found != nullptr) *found = true;
      // The result is not tested because candidates stays null when the element is of another
      // kind. On success it holds its own reference, so element can be released right after.
      element->QueryInterface(D_IID_ITfCandidateListUIElement, reinterpret_cast<void **>(&candidates));
      element->Release();
    }
    elements->Release();
    return candidates;
  }
  // Starts at 1 for the creator. That reference passes to Ime().Sink and is given up in
  // KeyInput_EndTextServices.
  long references = 1;
};

// ---- Public functions ----------------------------------------------------------------------------

int KeyInput_IsIMEComposing(void) { return Ime().Composing; }
int KeyInput_IsIMEOpen(void) { return Ime().Open; }
int KeyInput_IsIMEUsed(void) { return Ime().UserWants || Ime().KeyInputWants ? 1 : 0; }

// Only arms the reset. The work is done by later calls of KeyInput_ProcessIMEReset, one step per
// call, and another activation in between starts again from step 1.
int KeyInput_OnWindowActivate(void) {
  if (Ime().Enabled && Ime().Open) Ime().ResetStep = 1;
  return 0;
}

int KeyInput_FreeCandidateList(void) {
  Memory_Free(Ime().Candidates);
  // Pointer and size are cleared together because the drawing code reads both to decide whether a
  // list exists.
  Ime().Candidates = nullptr;
  Ime().CandidatesSize = 0;
  return 0;
}

int KeyInput_CancelComposition(void) {
  KEYINPUT_IME_STATE &ime = Ime();
  // The local copy is emptied before any early return, so the text disappears from the screen even
  // when there is no window or no IME to notify.
  ime.Composition[0] = 0;
  HWND window = KeyInput_Window();
  if (window == nullptr || g_WinAPI.ImmGetContext == nullptr) return 0;
  HIMC context = g_WinAPI.ImmGetContext(window);
  if (context != nullptr) {
    if (g_WinAPI.ImmNotifyIME != nullptr) g_WinAPI.ImmNotifyIME(context, NI_COMPOSITIONSTR, CPS_CANCEL, 0);
    g_WinAPI.ImmReleaseContext(window, context);
  }
  return 0;
}

int KeyInput_DetachIMEContext(void) {
  WinAPI_Setup();
  HWND window = KeyInput_Window();
  if (window == nullptr || g_WinAPI.ImmAssociateContext == nullptr) return 0;
  // Associating a null context cuts the window off from the IME and returns the context it had,
  // which KeyInput_RefreshIMEState needs to restore input later.
  HIMC previous = g_WinAPI.ImmAssociateContext(window, nullptr);
  // A second detach gets null back. Skipping it keeps the context saved the first time, which
  // would otherwise be lost.
  if (previous != nullptr) Ime().SavedContext = previous;
  return 0;
}

int KeyInput_RefreshIMEState(int force) {
  WinAPI_Setup();
  KEYINPUT_IME_STATE &ime = Ime();
  const int wanted = ime.UserWants || ime.KeyInputWants ? 1 : 0;
  // Nothing is done while the wish matches the current state. force repeats the switching anyway,
  // for example when the window's association has to be set again.
  if (wanted == ime.Enabled && !force) return 0;
  HWND window = KeyInput_Window();
  if (g_WinAPI.WINNLSEnableIME != nullptr && window != nullptr) g_WinAPI.WINNLSEnableIME(window, wanted);
  ime.Enabled = wanted;
  // Switching off clears the composition state directly instead of waiting for an
  // end-of-composition message.
  if (!wanted) {
    KeyInput_DetachIMEContext();
    KeyInput_FreeCandidateList();
    ime.Composition[0] = 0;
    ime.Composing = 0;
  } else if (ime.SavedContext != nullptr && window != nullptr && g_WinAPI.ImmAssociateContext != nullptr) {
    g_WinAPI.ImmAssociateContext(window, static_cast<HIMC>(ime.SavedContext));
  }
  return 0;
}

// Builds a block laid out like the IME's own CANDIDATELIST, so the drawing code reads either
// source the same way. Two strings of 1 and 2 units need 24 + 8 + 4 + 6 = 42 bytes, with the texts
// at offsets 32 and 36. The caller keeps its reference to the element.
int KeyInput_StoreCandidateList(void *object) {
  D_ITfCandidateListUIElement *element = static_cast<D_ITfCandidateListUIElement *>(object);
  KeyInput_FreeCandidateList();
  UINT count = 0, selection = 0;
  bool ok = element != nullptr && SUCCEEDED(element->GetCount(&count)) && SUCCEEDED(element->GetSelection(&selection));
  // A failed query is stored as an empty list, a bare header with count 0, which the drawing code
  // skips.
  if (!ok || count == 0) count = selection = 0;
  // The strings are read once to size the block and kept until they are copied.
  BSTR *strings = count != 0 ? static_cast<BSTR *>(MEMORY_CALLOC(uint64_t(count) * sizeof(BSTR))) : nullptr;
  if (count != 0 && strings == nullptr) count = selection = 0;
  int64_t size = IME_CANDIDATE_HEADER + int64_t(count) * 4;
  for (UINT i = 0; i < count; ++i) {
    if (FAILED(element->GetString(i, &strings[i]))) strings[i] = nullptr;
    // A string that could not be read still takes 2 bytes, so it becomes an empty entry and the
    // later indexes keep their meaning.
    size += strings[i] != nullptr ? int64_t(std::wcslen(strings[i])) * 2 + 2 : 2;
  }
  // CandidatesSize is an int, so a larger total is refused and handled like a failed allocation.
  // The old list is already freed by then, leaving none.
  uint8_t *block = size <= INT32_MAX ? static_cast<uint8_t *>(MEMORY_CALLOC(uint64_t(size))) : nullptr;
  if (block == nullptr) {
    Log_PrintfUtf16(u"漢字変換候補を保存するメモリの確保に失敗しました( 確保しようとしたサイズ %d バイト )", int(size));
  } else {
    reinterpret_cast<uint32_t *>(block)[0] = uint32_t(size);
    reinterpret_cast<uint32_t *>(block)[2] = count;
    reinterpret_cast<uint32_t *>(block)[3] = selection;
    uint32_t at = uint32_t(IME_CANDIDATE_HEADER + count * 4);
    for (UINT i = 0; i < count; ++i) {
      reinterpret_cast<uint32_t *>(block + IME_CANDIDATE_HEADER)[i] = at;
      const size_t units = strings[i] != nullptr ? std::wcslen(strings[i]) : 0;
      if (units != 0) std::memcpy(block + at, strings[i], units * 2);
      // Steps over the text and its terminator. The terminator is never written, so the copy
      // relies on MEMORY_CALLOC having zeroed the block.
      at += uint32_t(units * 2 + 2);
    }
    Ime().Candidates = block;
    Ime().CandidatesSize = int(size);
  }
  for (UINT i = 0; strings != nullptr && i < count; ++i) {
    // GetString hands ownership of each BSTR to the caller, so they are freed whether or not the
    // block could be allocated.
    if (strings[i] != nullptr && g_WinAPI.SysFreeString != nullptr) g_WinAPI.SysFreeString(strings[i]);
  }
  Memory_Free(strings);
  return 0;
}

// The candidate list from the IME (no text services): a new block of the size it reports.
static void KeyInput_FetchCandidates(HIMC context) {
  if (g_WinAPI.ImmGetCandidateListW == nullptr) return;
  // With no buffer the call returns the bytes needed. A result of 0 leaves the list already held
  // untouched.
  const DWORD size = g_WinAPI.ImmGetCandidateListW(context, 0, nullptr, 0);
  if (size == 0) return;
  KeyInput_FreeCandidateList();
  uint8_t *block = static_cast<uint8_t *>(MEMORY_CALLOC(size));
  if (block == nullptr) {
    ExitWithErrorPrintfUtf16(u"漢字変換候補を保存するメモリの確保に失敗しました( 確保しようとしたサイズ %d バイト )", int(size));
  }
  if (size < IME_CANDIDATE_HEADER ||
      g_WinAPI.ImmGetCandidateListW(context, 0, reinterpret_cast<CANDIDATELIST *>(block), size) == 0) {
    Memory_Free(block);
    Log_PrintfUtf16(u"漢字変換候補の取得に失敗しました  BufSize:%d\n", int(size));
    return;
  }
  // Offsets from the platform are checked when the list is drawn; the count must fit the block.
  const uint32_t count = reinterpret_cast<uint32_t *>(block)[2];
  // A 40-byte block has room for 4 offsets. A count of 5 would need 44 bytes and is set to 0,
  // which the drawing code treats as no list.
  if (uint64_t(IME_CANDIDATE_HEADER) + uint64_t(count) * 4 > size) reinterpret_cast<uint32_t *>(block)[2] = 0;
  Ime().Candidates = block;
  Ime().CandidatesSize = int(size);
}

intptr_t KeyInput_OnIMEMessage(void *windowPointer, unsigned message, uintptr_t wParam, intptr_t lParam) {
  WinAPI_Setup();
  HWND window = static_cast<HWND>(windowPointer);
  KEYINPUT_IME_STATE &ime = Ime();
  switch (message) {
    // The composition messages are answered without WinAPI_DefWindowProcW, which would otherwise
    // bring up the IME's own composition window beside the text drawn here.
    case WM_IME_STARTCOMPOSITION:
      ime.Composing = 1;
      ime.Cursor = 0;
      return 0;
    case WM_IME_ENDCOMPOSITION:
      ime.Composition[0] = 0;
      ime.Composing = 0;
      return 0;
    case WM_IME_COMPOSITION: {
      if (g_WinAPI.ImmGetContext == nullptr) return 0;
      HIMC context = g_WinAPI.ImmGetContext(window);
      if (context == nullptr) return 0;
      // lParam flags which parts changed, and one message can carry several. The string is read
      // before the cursor because the cursor conversion below walks ime.Composition.
      if (lParam & GCS_COMPSTR) KeyInput_ReadComposition(context, GCS_COMPSTR, ime.Composition, IME_COMPOSITION_BYTES);
      if (lParam & GCS_RESULTSTR) {
        uint16_t result[KEYINPUT_COMPOSITION_UNITS];
        const int units = KeyInput_ReadComposition(context, GCS_RESULTSTR, result, IME_COMPOSITION_BYTES);
        // Committed text enters the ordinary character queue unit by unit. Default handling of
        // this message would also produce character messages for the same text.
        for (int i = 0; i < units; ++i) InputChar_Stock(result[i]);
        // A commit may leave part of the text still being composed, so the composition is read
        // again even if its own flag is not set.
        KeyInput_ReadComposition(context, GCS_COMPSTR, ime.Composition, IME_COMPOSITION_BYTES);
        KeyInput_FreeCandidateList();
      }
      if ((lParam & GCS_CURSORPOS) && g_WinAPI.ImmGetCompositionStringW != nullptr) {
        const LONG position = g_WinAPI.ImmGetCompositionStringW(context, GCS_CURSORPOS, nullptr, 0);
        // The IME gives the cursor as the call's return value, in UTF-16 units, while drawing
        // counts characters. With a surrogate pair and one more character before it, position 3
        // becomes 2. A negative error code clamps to 0.
        const int cursor = Text_CountCodePoints(ime.Composition, std::clamp<int>(position, 0, KEYINPUT_COMPOSITION_UNITS - 1));
        // The list belongs to the old cursor place, so a move discards it.
        if (cursor != ime.Cursor) KeyInput_FreeCandidateList();
        ime.Cursor = cursor;
      }
      if ((lParam & GCS_COMPCLAUSE) && g_WinAPI.ImmGetCompositionStringW != nullptr) {
        const LONG bytes = g_WinAPI.ImmGetCompositionStringW(context, GCS_COMPCLAUSE, ime.Clauses, IME_CLAUSE_BYTES);
        ime.ClauseCount = bytes > 0 ? int(std::min<LONG>(bytes, IME_CLAUSE_BYTES) / 4) : 0;
      }
      if ((lParam & GCS_COMPATTR) && g_WinAPI.ImmGetCompositionStringW != nullptr) {
        // One attribute byte per UTF-16 unit of the composition, which is why drawing indexes the
        // array by unit and not by character.
        const LONG bytes = g_WinAPI.ImmGetCompositionStringW(context, GCS_COMPATTR, ime.Attributes, KEYINPUT_ATTRIBUTES);
        ime.AttributeCount = bytes > 0 ? int(std::min<LONG>(bytes, KEYINPUT_ATTRIBUTES)) : 0;
      }
      g_WinAPI.ImmReleaseContext(window, context);
      return 0;
    }
    // Passing 0 in place of lParam clears the show-UI bits, so the default handler activates the
    // context without showing the IME's windows.
    case WM_IME_SETCONTEXT: return WinAPI_DefWindowProcW(window, message, wParam, 0);
    case WM_IME_NOTIFY:
      switch (wParam) {
        case IMN_OPENCANDIDATE:
        case IMN_CHANGECANDIDATE:
        case IMN_SETCANDIDATEPOS: {
          // With text services running, the sink supplies the candidate list, and fetching it here
          // as well would replace that block.
          if (ime.ThreadManager != nullptr || g_WinAPI.ImmGetContext == nullptr) return 0;
          HIMC context = g_WinAPI.ImmGetContext(window);
          if (context == nullptr) return 0;
          KeyInput_FetchCandidates(context);
          g_WinAPI.ImmReleaseContext(window, context);
          return 0;
        }
        case IMN_CLOSECANDIDATE: KeyInput_FreeCandidateList(); return 0;
        case IMN_SETOPENSTATUS: {
          // The pump below can dispatch another open-status notification into this same function.
          // The guard makes the nested one return at once instead of pumping again.
          if (ime.OpenGuard) return 0;
          ime.OpenGuard = 1;
          WinAPI_DefWindowProcW(window, message, wParam, lParam);
          const int64_t start = GetMicrosecondCounter();
          while (GetMicrosecondCounter() - start < IME_OPEN_PUMP_MICROSECONDS) {
            if (System_PumpMessages() != 0) break;
          }
          if (g_WinAPI.ImmGetContext != nullptr) {
            HIMC context = g_WinAPI.ImmGetContext(window);
            if (context != nullptr) {
              // Read after the default handler and the pump have run. Without a context, Open
              // keeps its previous value.
              ime.Open = g_WinAPI.ImmGetOpenStatus(context) ? 1 : 0;
              g_WinAPI.ImmReleaseContext(window, context);
            }
          }
          ime.OpenGuard = 0;
          return 0;
        }
        default: return WinAPI_DefWindowProcW(window, message, wParam, lParam);
      }
    case WM_IME_REQUEST: {
      KEYINPUT_DATA *in = KeyInput_GetData(g_KeyInput.Active);
      if (wParam != IMR_RECONVERTSTRING || in == nullptr) {
        WinAPI_DefWindowProcW(window, message, wParam, lParam);
        return 0;
      }
      // A negative SelectAnchor means no selection, and then the whole text is offered.
      const bool selected = in->SelectAnchor >= 0;
      // The selection may run backwards. Anchor 7 and end 3 give from 3 and 4 units, so needed is
      // (4 + 1) * 2 + 32 = 42 bytes.
      const int from = selected ? std::min(in->SelectAnchor, in->SelectEnd) : 0;
      const int units = selected ? std::abs(in->SelectEnd - in->SelectAnchor) : in->Length;
      const intptr_t needed = intptr_t(units + 1) * 2 + 32;
      // The request comes in two rounds: a null lParam asks for the size, and the second call
      // brings a buffer of that size to fill.
      if (lParam == 0) return needed;
      RECONVERTSTRING *reconvert = reinterpret_cast<RECONVERTSTRING *>(lParam);
      std::memset(reconvert, 0, size_t(needed));
      reconvert->dwSize = DWORD(needed);
      reconvert->dwStrLen = DWORD(units);
      // The text follows directly after the structure's eight 32-bit fields. Offsets in this
      // structure are in bytes, while its string lengths are in units.
      reconvert->dwStrOffset = 32;
      reconvert->dwCompStrLen = DWORD(units);
      // With a selection the copied text already begins at the selection, hence 0. Otherwise the
      // cursor index is doubled into bytes.
      reconvert->dwCompStrOffset = selected ? 0 : DWORD(in->Cursor * 2);
      reconvert->dwTargetStrLen = 0;
      std::memcpy(reinterpret_cast<uint8_t *>(reconvert) + 32, in->Text + from, size_t(units) * 2);
      HIMC context = g_WinAPI.ImmGetContext != nullptr ? g_WinAPI.ImmGetContext(window) : nullptr;
      // The query lets the IME adjust the range to something it can convert, and the second call
      // starts reconversion with that adjusted range. The field is changed only if both succeed.
      if (context != nullptr && g_WinAPI.ImmSetCompositionStringW != nullptr &&
          g_WinAPI.ImmSetCompositionStringW(context, SCS_QUERYRECONVERTSTRING, reconvert, DWORD(needed), nullptr, 0) &&
          g_WinAPI.ImmSetCompositionStringW(context, SCS_SETRECONVERTSTRING, reconvert, DWORD(needed), nullptr, 0)) {
        if (!selected) {
          // The IME's range becomes the selection, clamped to the text. A byte offset of 6 and a
          // length of 2 select units 3 up to 5.
          const int start = std::clamp(int(reconvert->dwCompStrOffset / 2), 0, in->Length);
          in->SelectAnchor = in->Cursor = start;
          in->SelectEnd = std::clamp(start + int(reconvert->dwCompStrLen), 0, in->Length);
        }
        // The reconverted text now lives in the composition, so it is removed from the field.
        // Leaving it would show it twice once committed.
        KeyInput_DeleteSelection(in);
      }
      if (context != nullptr) g_WinAPI.ImmReleaseContext(window, context);
      return needed;
    }
    default: return 0;
  }
}

// Advances the reset by one step per call, so messages can be handled in between: save and cancel
// the composition, close the IME, reopen it, then put the composition back. It must be called
// repeatedly until ResetStep is 0 again.
int KeyInput_ProcessIMEReset(void) {
  KEYINPUT_IME_STATE &ime = Ime();
  if (ime.ResetStep == 0) return 0;
  HWND window = KeyInput_Window();
  HIMC context = window != nullptr && g_WinAPI.ImmGetContext != nullptr ? g_WinAPI.ImmGetContext(window) : nullptr;
  // Without a window or context the rest of the sequence is dropped, not retried.
  if (context == nullptr) {
    ime.ResetStep = 0;
    return 0;
  }
  switch (ime.ResetStep) {
    case 1:
      // The text has to be saved before the cancel below, which discards it in the IME.
      KeyInput_ReadComposition(context, GCS_COMPSTR, ime.SavedComposition, IME_COMPOSITION_BYTES);
      g_WinAPI.ImmNotifyIME(context, NI_COMPOSITIONSTR, CPS_CANCEL, 0);
      break;
    case 2: g_WinAPI.ImmSetOpenStatus(context, FALSE); break;
    case 3: g_WinAPI.ImmSetOpenStatus(context, TRUE); break;
    default: {
      g_WinAPI.ImmSetOpenStatus(context, TRUE);
      const int units = int(std::wcslen(reinterpret_cast<const wchar_t *>(ime.SavedComposition)));
      // The length is given in bytes, so the unit count is doubled.
      g_WinAPI.ImmSetCompositionStringW(context, SCS_SETSTR, ime.SavedComposition, DWORD(units * 2), nullptr, 0);
      break;
    }
  }
  ime.ResetStep = ime.ResetStep >= 4 ? 0 : ime.ResetStep + 1;
  g_WinAPI.ImmReleaseContext(window, context);
  return 0;
}

int KeyInput_StartTextServices(void) {
  KEYINPUT_IME_STATE &ime = Ime();
  // A second call while ThreadManager is set does nothing, so there is never a second activation
  // to undo.
  if (ime.DisableTextServices || g_WindowState.OSVersion < OS_VERSION_7 || ime.ThreadManager != nullptr) return 0;
  ITfThreadMgrEx *manager = nullptr;
  if (FAILED(WinAPI_CoCreateInstance(CLSID_TF_ThreadMgr, nullptr, CLSCTX_INPROC_SERVER, IID_ITfThreadMgrEx,
                                     reinterpret_cast<void **>(&manager), 0)) ||
      manager == nullptr) {
    return 0;
  }
  TfClientId client = 0;
  QN_UIElementSink *sink = nullptr;
  ITfSource *source = nullptr;
  DWORD cookie = 0;
  bool ok = SUCCEEDED(manager->ActivateEx(&client, D_TF_TMAE_UIELEMENTENABLEDONLY));
  if (ok) {
    // A failed allocation gives null here and ends in the same cleanup as a refused AdviseSink.
    sink = new (std::nothrow) QN_UIElementSink();
    ok = sink != nullptr && SUCCEEDED(manager->QueryInterface(IID_ITfSource, reinterpret_cast<void **>(&source))) &&
         source != nullptr && SUCCEEDED(source->AdviseSink(IID_ITfUIElementSink, static_cast<ITfUIElementSink *>(sink), &cookie));
    if (source != nullptr) source->Release();
    // Undoes the successful ActivateEx. When activation itself failed, this branch is not reached
    // and only the references below are dropped.
    if (!ok) manager->Deactivate();
  }
  if (!ok) {
    if (sink != nullptr) sink->Release();
    manager->Release();
    return 0;
  }
  // Stored only once the sink is registered, so a non-null ThreadManager means that manager, Sink
  // and SinkCookie belong together.
  ime.ThreadManager = manager;
  ime.Sink = sink;
  ime.SinkCookie = cookie;
  return 0;
}

int KeyInput_EndTextServices(void) {
  KEYINPUT_IME_STATE &ime = Ime();
  ITfThreadMgrEx *manager = static_cast<ITfThreadMgrEx *>(ime.ThreadManager);
  if (manager == nullptr) return 0;
  ITfSource *source = nullptr;
  if (SUCCEEDED(manager->QueryInterface(IID_ITfSource, reinterpret_cast<void **>(&source))) && source != nullptr) {
    // The sink is unregistered with its cookie while the manager is still active. Only after that
    // is the manager shut down and our own sink reference released.
    source->UnadviseSink(ime.SinkCookie);
    source->Release();
  }
  manager->Deactivate();
  manager->Release();
  if (ime.Sink != nullptr) static_cast<QN_UIElementSink *>(ime.Sink)->Release();
  ime.ThreadManager = nullptr;
  ime.Sink = nullptr;
  ime.SinkCookie = 0;
  return 0;
}

// ---- Drawing -------------------------------------------------------------------------------------

int KeyInput_DrawIMEComposition(int x, int y, int scaleFlag, double scaleX, double scaleY, int pageSize,
                                int drawCandidates) {
  KEYINPUT_IME_STATE &ime = Ime();
  // Returns -1 when the IME is off or closed or the font has no size, and 0 otherwise, even if
  // there was nothing to draw.
  if (!ime.Enabled || !ime.Open) return -1;
  const int font = g_KeyInput.Font;
  int size = GetFontSize(font);
  if (size < 0) return -1;
  const int S = scaleFlag ? int(size * scaleY) : size;
  // Adds about three tenths of the height as spacing, in whole tenths: S = 24 gives 24 + 3 * 2 =
  // 30.
  const int lineHeight = S + 3 * (S / 10);
  const int length = int(std::wcslen(reinterpret_cast<const wchar_t *>(ime.Composition)));
  if (length == 0) return 0;
  int left = 0, top = 0, right = 0, bottom = 0;
  GetDrawClipRect(&left, &top, &right, &bottom);
  x = std::clamp(x, left, right);
  y = std::clamp(y, top, bottom);
  const uint32_t *colors = g_KeyInput.Colors;
  auto measure = [&](const uint16_t *text, int units) {
    const wchar_t *w = reinterpret_cast<const wchar_t *>(text);
    return scaleFlag ? MeasureTextWidthScaled(scaleX, w, units, -1, font, 0) : MeasureTextWidth(w, units, -1, font);
  };
  auto draw = [&](int px, int py, const uint16_t *text, int units, uint32_t color, uint32_t edge) {
    const wchar_t *w = reinterpret_cast<const wchar_t *>(text);
    if (scaleFlag) DrawTextScaledWithFont(px, py, scaleX, scaleY, w, units, color, font, edge);
    else DrawTextWithFont(px, py, w, units, color, font, edge);
  };
  int penX = x, penY = y, cursorX = x, cursorY = y, character = 0;
  for (int at = 0; at < length;) {
    // A high surrogate takes the next unit with it, so both halves are measured and drawn as one
    // character. The length test keeps a lone one at the end from reading past the text.
    const int units = at + 1 < length && ime.Composition[at] >= 0xD800 && ime.Composition[at] <= 0xDBFF ? 2 : 1;
    if (ime.Composition[at] == 10) {
      penX = left, penY += lineHeight;
      at += units;
      continue;
    }
    const int w = measure(ime.Composition + at, units);
    // Wraps before a character that would cross the right edge, unless the pen is already at the
    // left edge, where wrapping would only add an empty line.
    if (penX + w > right && penX > left) penX = left, penY += lineHeight;
    if (character == ime.Cursor) cursorX = penX, cursorY = penY;
    // The index test covers composition units for which no attribute was received. They are drawn
    // in the normal colours.
    const bool target = at < ime.AttributeCount && ime.Attributes[at] == ATTR_TARGET_CONVERTED;
    const uint32_t box = colors[target ? 13 : 8];
    Draw2DRectFilled(penX, penY, penX + w, penY + S, box);
    draw(penX, penY, ime.Composition + at, units, colors[target ? 11 : 6], box);
    penX += w;
    at += units;
    ++character;
  }
  // The loop sets the cursor position only in front of a character, so a cursor behind the last
  // one is placed at the final pen position.
  if (ime.Cursor >= character) cursorX = penX, cursorY = penY;
  if (ime.Candidates != nullptr) Draw2DRectFilled(cursorX, cursorY, cursorX + 2, cursorY + S, colors[9]);

  const uint8_t *list = ime.Candidates;
  const int64_t listSize = ime.CandidatesSize;
  if (!drawCandidates || list == nullptr || listSize < IME_CANDIDATE_HEADER) return 0;
  const uint32_t count = reinterpret_cast<const uint32_t *>(list)[2];
  const uint32_t selection = reinterpret_cast<const uint32_t *>(list)[3];
  if (count == 0 || IME_CANDIDATE_HEADER + int64_t(count) * 4 > listSize) return 0;
  const int margin = S / 3;
  int page = pageSize;
  // The box needs page + 1 rows, the last for the page number. With S = 20, margin 6, a height of
  // 200 and 9 entries, 212 is too tall, so page becomes 188 / 20 - 1 = 8 and the box is 192 high.
  if ((page + 1) * S + 2 * margin > bottom - top) page = std::max(1, (bottom - top - 2 * margin) / S - 1);
  // Start of the page that holds the selection: selection 11 with 9 per page gives 9. page is kept
  // at 1 or more when shrunk, which this modulo needs.
  const uint32_t first = selection - selection % uint32_t(page);
  static uint16_t lines[KEYINPUT_CANDIDATE_PAGE * 4 + 2][IME_LINE_UNITS / 16];
  // One row is held back for the page-number line stored after the candidates.
  const int maxLines = int(sizeof(lines) / sizeof(lines[0])) - 1;
  int lineCount = 0, widest = 0;
  bool anyText = false;
  // A candidate string, bounded by the list block.
  auto candidate = [&](uint32_t index) -> const uint16_t * {
    const uint32_t offset = reinterpret_cast<const uint32_t *>(list + IME_CANDIDATE_HEADER)[index];
    if (offset < IME_CANDIDATE_HEADER || int64_t(offset) + 2 > listSize) return nullptr;
    const uint16_t *text = reinterpret_cast<const uint16_t *>(list + offset);
    // The text is accepted only if its terminator lies inside the block, so the copying loop below
    // can run up to the zero.
    for (int64_t i = 0; int64_t(offset) + i * 2 + 2 <= listSize; ++i) {
      if (text[i] == 0) return text;
    }
    return nullptr;
  };
  for (uint32_t i = first; i < count && i < first + uint32_t(page) && lineCount < maxLines; ++i) {
    const uint16_t *text = candidate(i);
    wchar_t number[16];
    // Numbering restarts at 1 on each page.
    std::swprintf(number, 16, L"%d:", int(i - first + 1));
    int units = 0;
    for (; number[units] != 0; ++units) lines[lineCount][units] = uint16_t(number[units]);
    // One unit is reserved for the terminator, so longer candidates are cut at 127 units including
    // their number.
    const int limit = int(sizeof(lines[0]) / 2) - 1;
    for (int k = 0; text != nullptr && text[k] != 0 && units < limit; ++k) lines[lineCount][units++] = text[k];
    anyText = anyText || (text != nullptr && text[0] != 0);
    lines[lineCount][units] = 0;
    widest = std::max(widest, measure(lines[lineCount], units));
    ++lineCount;
  }
  // When the page has nothing but empty or unreadable strings, no box is drawn.
  if (!anyText) return 0;
  wchar_t pageLine[32];
  std::swprintf(pageLine, 32, L"%d/%d", int(selection + 1), int(count));
  const int pageUnits = int(std::wcslen(pageLine));
  for (int k = 0; k <= pageUnits; ++k) lines[lineCount][k] = uint16_t(pageLine[k]);
  const int pageWidth = measure(lines[lineCount], pageUnits);
  widest = std::max(widest, pageWidth);
  const int total = lineCount + 1;
  int boxLeft = cursorX, boxTop = cursorY + S + S / 2;
  const int boxWidth = 2 * margin + widest, boxHeight = total * S + 2 * margin;
  if (boxTop + boxHeight > bottom) {
    // Measured from y, the first composition line, and not from the cursor line, so the box clears
    // wrapped text too. With y = 400, S = 20 and a height of 192 it starts at 198. If that is
    // above the clip area, the box is set against the bottom edge.
    const int above = y - S / 2 - boxHeight;
    boxTop = above >= top ? above : bottom - boxHeight;
  }
  // Moves the box left by exactly the overhang, so its right edge meets the clip edge.
  if (boxLeft + boxWidth > right) boxLeft -= boxLeft + boxWidth - right;
  Draw2DRectFilled(boxLeft, boxTop, boxLeft + boxWidth, boxTop + boxHeight, colors[20]);
  Draw2DRectOutline(boxLeft, boxTop, boxLeft + boxWidth, boxTop + boxHeight, colors[19]);
  for (int i = 0; i < lineCount; ++i) {
    const bool chosen = first + uint32_t(i) == selection;
    const int units = int(std::wcslen(reinterpret_cast<const wchar_t *>(lines[i])));
    draw(boxLeft + margin, boxTop + margin + i * S, lines[i], units, colors[chosen ? 16 : 14], colors[chosen ? 17 : 15]);
  }
  // The page-number line is right-aligned inside the margins.
  draw(boxLeft + margin + widest - pageWidth, boxTop + margin + lineCount * S, lines[lineCount], pageUnits, colors[14],
       colors[15]);
  HWND window = KeyInput_Window();
  HIMC context = window != nullptr && g_WinAPI.ImmGetContext != nullptr ? g_WinAPI.ImmGetContext(window) : nullptr;
  if (context != nullptr) {
    // Tells the IME the page size and start actually drawn, so that its paging can follow the box,
    // including a page shortened to fit.
    g_WinAPI.ImmNotifyIME(context, NI_SETCANDIDATE_PAGESIZE, 0, DWORD(page));
    g_WinAPI.ImmNotifyIME(context, NI_SETCANDIDATE_PAGESTART, 0, first);
    g_WinAPI.ImmReleaseContext(window, context);
  }
  return 0;
}
