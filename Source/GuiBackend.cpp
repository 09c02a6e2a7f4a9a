// Dear ImGui's start-up, frames and shut-down over the library's window and device. Calls: Dear ImGui
// and its Win32, Direct3D 9 and Direct3D 11 back ends; the library's window, device getters and
// message box. State: whether the platform back end runs (the hook sees messages before and after),
// the input held back for later frames, and whether the input is blocked.

#include "GuiBackend.h"

#include <windows.h>

#include <bitset>
#include <cfloat>
#include <cstdio>
#include <deque>
#include <stdexcept>
#include <string>

#include <imgui.h>
#include <imgui_impl_dx11.h>
#include <imgui_internal.h>
#include <imgui_impl_dx9.h>
#include <imgui_impl_win32.h>

#include "GameConstants.h"
#include "Quenra.h"

// Declared by the Win32 back end's header only in a comment, as it needs the Windows types.
extern IMGUI_IMPL_API LRESULT ImGui_ImplWin32_WndProcHandler(HWND window, UINT message, WPARAM wParam,
                                                             LPARAM lParam);

// ---- Records ------------------------------------------------------------------------------------

enum GuiRenderer { GUI_RENDERER_D3D9, GUI_RENDERER_D3D11 };

// Dear ImGui's mouse buttons and keys (virtual-key codes below 256), one state each.
static constexpr int GUI_MOUSE_BUTTONS = 5;
static constexpr int GUI_KEYS = 256;
static constexpr int GUI_SLOTS = GUI_MOUSE_BUTTONS + GUI_KEYS;
static constexpr size_t GUI_HELD_MAX = 256;

struct GUI_INPUT {
  HWND window;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
};

// Dear ImGui reads its buttons and keys as states once a frame: a press and its release that both
// arrive between two frames (a quick click while a frame is slow) would never be seen. So each button
// or key changes at most once a frame; the input after a second change waits, in order, for the next
// frames. Input that arrives while a frame is open (the game reads the keyboard inside its frame, and
// the library takes the window's messages then) waits too: the widgets may have taken their input
// already, and the frame's end drops typed characters that nobody took.
struct GUI_STATE {
  bool platformStarted = false;
  std::deque<GUI_INPUT> held;
  std::bitset<GUI_SLOTS> changed;  // since the last frame took the input
  bool inputBlocked = false;
};

static GUI_STATE g_Gui;

// ---- Internal functions -------------------------------------------------------------------------

// The library's interface codes: 1 Direct3D 9, 2 Direct3D 9Ex, 3 Direct3D 11.
static GuiRenderer Gui_Renderer(void) {
  switch (GetActiveDirect3DVersion()) {
    case 1:
    case 2:
      return GUI_RENDERER_D3D9;
    case 3:
      return GUI_RENDERER_D3D11;
    default:
      throw std::runtime_error(GUI_NO_DIRECT3D_TEXT);
  }
}

// The whole font file in a block of Dear ImGui's allocator (the atlas takes it over), or null.
static void *Gui_ReadFont(const wchar_t *path, int *bytes) {
  FILE *file = _wfopen(path, L"rb");
  if (file == nullptr) return nullptr;
  void *data = nullptr;
  if (std::fseek(file, 0, SEEK_END) == 0) {
    const long size = std::ftell(file);
    if (size > 0 && std::fseek(file, 0, SEEK_SET) == 0) {
      data = ImGui::MemAlloc(size_t(size));
      if (data != nullptr && std::fread(data, 1, size_t(size), file) != size_t(size)) {
        ImGui::MemFree(data);
        data = nullptr;
      }
      *bytes = int(size);
    }
  }
  std::fclose(file);
  return data;
}

// Once added, the font data belongs to the atlas, which the context frees.
static int Gui_LoadFont(void) {
  int bytes = 0;
  void *data = Gui_ReadFont(GUI_FONT_PATH, &bytes);
  ImGuiIO &io = ImGui::GetIO();
  if (data != nullptr) {
    io.Fonts->AddFontFromMemoryTTF(data, bytes, GUI_FONT_PIXELS, nullptr, io.Fonts->GetGlyphRangesJapanese());
    if (io.Fonts->Build()) return 0;
  }
  const std::wstring text = std::wstring(L"エディタ用フォント \"") + GUI_FONT_PATH + L"\" を読み込めません。";
  ShowMessageBox(nullptr, text.c_str(), L"Umbraquill", MESSAGE_BOX_ICON_ERROR);
  return -1;
}

// The input messages whose order counts; *slot is the button or key one changes (-1: none, as for
// characters and the wheel), *down its new state.
static bool Gui_IsInput(const GUI_INPUT &input, int *slot, bool *down) {
  *slot = -1;
  *down = false;
  switch (input.message) {
    case WM_LBUTTONDOWN: case WM_LBUTTONDBLCLK: *slot = 0, *down = true; return true;
    case WM_RBUTTONDOWN: case WM_RBUTTONDBLCLK: *slot = 1, *down = true; return true;
    case WM_MBUTTONDOWN: case WM_MBUTTONDBLCLK: *slot = 2, *down = true; return true;
    case WM_XBUTTONDOWN: case WM_XBUTTONDBLCLK: *slot = GET_XBUTTON_WPARAM(input.wParam) == XBUTTON1 ? 3 : 4, *down = true; return true;
    case WM_LBUTTONUP: *slot = 0; return true;
    case WM_RBUTTONUP: *slot = 1; return true;
    case WM_MBUTTONUP: *slot = 2; return true;
    case WM_XBUTTONUP: *slot = GET_XBUTTON_WPARAM(input.wParam) == XBUTTON1 ? 3 : 4; return true;
    case WM_KEYDOWN: case WM_SYSKEYDOWN:
    case WM_KEYUP: case WM_SYSKEYUP:
      if (input.wParam < GUI_KEYS) *slot = GUI_MOUSE_BUTTONS + int(input.wParam);
      *down = input.message == WM_KEYDOWN || input.message == WM_SYSKEYDOWN;
      return true;
    case WM_CHAR: case WM_MOUSEWHEEL: case WM_MOUSEHWHEEL:
      return true;
    default:
      return false;
  }
}

// The state Dear ImGui holds for a slot.
static bool Gui_SlotDown(int slot) {
  const ImGuiIO &io = ImGui::GetIO();
  return slot < GUI_MOUSE_BUTTONS ? io.MouseDown[slot] : io.KeysDown[slot - GUI_MOUSE_BUTTONS];
}

// Hands one input to the platform back end. false (nothing done) when it would change a slot that has
// already changed in this frame and \p force is not set.
static bool Gui_Give(const GUI_INPUT &input, bool force) {
  int slot = -1;
  bool down = false;
  Gui_IsInput(input, &slot, &down);
  if (slot >= 0 && Gui_SlotDown(slot) != down) {
    if (g_Gui.changed[size_t(slot)] && !force) return false;
    g_Gui.changed[size_t(slot)] = true;
  }
  ImGui_ImplWin32_WndProcHandler(input.window, input.message, input.wParam, input.lParam);
  return true;
}

// Just before Dear ImGui's frame: the held input, oldest first, until one would change a slot that
// has changed since the last frame; what this frame sees may change again after it.
static void Gui_GiveHeldInput(void) {
  while (!g_Gui.held.empty() && Gui_Give(g_Gui.held.front(), false)) g_Gui.held.pop_front();
  g_Gui.changed.reset();
}

// A blocked frame: nothing held is given later, and Dear ImGui sees the mouse nowhere and every button
// and key up (the platform back end has just read the modifiers and the pointer from the system).
static void Gui_TakeNoInput(void) {
  g_Gui.held.clear();
  g_Gui.changed.reset();
  ImGuiIO &io = ImGui::GetIO();
  io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
  for (bool &down : io.MouseDown) down = false;
  for (bool &down : io.KeysDown) down = false;
  io.KeyCtrl = io.KeyShift = io.KeyAlt = io.KeySuper = false;
  io.MouseWheel = io.MouseWheelH = 0.0f;
  io.InputQueueCharacters.resize(0);
}

// ---- Public functions ---------------------------------------------------------------------------

intptr_t GuiWndProcHook(void *window, unsigned message, uintptr_t wParam, intptr_t lParam) {
  SetHookMessageHandled(0);
  if (!g_Gui.platformStarted) return 0;
  const GUI_INPUT input = {static_cast<HWND>(window), message, WPARAM(wParam), LPARAM(lParam)};
  int slot = 0;
  bool down = false;
  if (!Gui_IsInput(input, &slot, &down)) return ImGui_ImplWin32_WndProcHandler(input.window, message, input.wParam, input.lParam);
  if (g_Gui.inputBlocked) {
    if (slot >= 0 && !down) ImGui_ImplWin32_WndProcHandler(input.window, message, input.wParam, input.lParam);
    return 0;
  }
  // The back end answers 0 to every input message.
  const bool frameOpen = ImGui::GetCurrentContext() != nullptr && ImGui::GetCurrentContext()->WithinFrameScope;
  if (!frameOpen && g_Gui.held.empty() && Gui_Give(input, false)) return 0;
  // A full queue gives its oldest at once (a late change beats a lost one).
  if (g_Gui.held.size() >= GUI_HELD_MAX) {
    Gui_Give(g_Gui.held.front(), true);
    g_Gui.held.pop_front();
  }
  g_Gui.held.push_back(input);
  return 0;
}

int Gui_Start(void) {
  IMGUI_CHECKVERSION();
  ImGui::CreateContext();
  if (Gui_LoadFont() != 0) {
    ImGui::DestroyContext();
    return -1;
  }
  ImGuiIO &io = ImGui::GetIO();
  io.ConfigFlags |= GUI_CONFIG_DOCKING_ENABLE | GUI_CONFIG_VIEWPORTS_ENABLE;
  ImGui_ImplWin32_Init(GetMainWindowHwnd());
  g_Gui.held.clear();
  g_Gui.changed.reset();
  g_Gui.inputBlocked = false;
  g_Gui.platformStarted = true;
  if (Gui_Renderer() == GUI_RENDERER_D3D9) {
    ImGui_ImplDX9_Init(static_cast<IDirect3DDevice9 *>(GetActiveD3D9Device()));
  } else {
    ImGui_ImplDX11_Init(static_cast<ID3D11Device *>(GetActiveD3D11Device()),
                        static_cast<ID3D11DeviceContext *>(GetActiveD3D11DeviceContext()));
  }
  return 0;
}

void GuiBackendNewFrame(void) {
  if (Gui_Renderer() == GUI_RENDERER_D3D9) {
    ImGui_ImplDX9_NewFrame();
  } else {
    ImGui_ImplDX11_NewFrame();
  }
  ImGui_ImplWin32_NewFrame();
  if (g_Gui.inputBlocked) {
    Gui_TakeNoInput();
  } else {
    Gui_GiveHeldInput();
  }
}

void Gui_NewFrame(void) {
  GuiBackendNewFrame();
  ImGui::NewFrame();
}

void Gui_SetInputBlocked(bool blocked) { g_Gui.inputBlocked = blocked; }

// Extra viewports would be updated and rendered here; 1.86 has none.
bool Gui_RenderFrame(void) {
  // The library batches 2D draws and only sends them at its next state change or at the flip; the
  // GUI's draw data goes straight to the device, so what the scenes queued must reach it first or it
  // lands on top of the windows.
  FlushPendingDraws();
  ImGui::Render();
  // Nothing shown (the play scene): the back ends would still map their buffers and save and restore
  // the device state, and under Wine the map of a dynamic index buffer waits for the whole frame
  // queued so far.
  ImDrawData *data = ImGui::GetDrawData();
  if (data == nullptr || data->CmdListsCount == 0) return false;
  if (Gui_Renderer() == GUI_RENDERER_D3D9) {
    ImGui_ImplDX9_RenderDrawData(data);
  } else {
    ImGui_ImplDX11_RenderDrawData(data);
  }
  return true;
}

void GuiBackendShutdown(void) {
  if (Gui_Renderer() == GUI_RENDERER_D3D9) {
    ImGui_ImplDX9_Shutdown();
  } else {
    ImGui_ImplDX11_Shutdown();
  }
  g_Gui.platformStarted = false;
  g_Gui.held.clear();
  ImGui_ImplWin32_Shutdown();
}

void Gui_End(void) {
  GuiBackendShutdown();
  ImGui::DestroyContext();
}
