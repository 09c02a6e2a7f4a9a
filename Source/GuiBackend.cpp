// Dear ImGui's start-up, frames and shut-down over the library's window and device. Calls: Dear ImGui
// and its Win32, Direct3D 9 and Direct3D 11 back ends; the library's window, device getters and
// message box. State: whether the platform back end runs (the hook sees messages before and after).

#include "GuiBackend.h"

#include <windows.h>

#include <cstdio>
#include <stdexcept>
#include <string>

#include <imgui.h>
#include <imgui_impl_dx11.h>
#include <imgui_impl_dx9.h>
#include <imgui_impl_win32.h>

#include "QnGraphicsSetting.h"
#include "Quenra.h"

// Declared by the Win32 back end's header only in a comment, as it needs the Windows types.
extern IMGUI_IMPL_API LRESULT ImGui_ImplWin32_WndProcHandler(HWND window, UINT message, WPARAM wParam,
                                                             LPARAM lParam);

// ---- Records ------------------------------------------------------------------------------------

enum GuiRenderer { GUI_RENDERER_D3D9, GUI_RENDERER_D3D11 };

struct GUI_STATE {
  bool platformStarted;
};

static GUI_STATE g_Gui = {false};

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
  ShowMessageBox(nullptr, text.c_str(), L"Umbraquill", MB_ICONERROR);
  return -1;
}

// ---- Public functions ---------------------------------------------------------------------------

intptr_t GuiWndProcHook(void *window, unsigned message, uintptr_t wParam, intptr_t lParam) {
  SetHookMessageHandled(0);
  if (!g_Gui.platformStarted) return 0;
  return ImGui_ImplWin32_WndProcHandler(static_cast<HWND>(window), message, wParam, lParam);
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
}

void Gui_NewFrame(void) {
  GuiBackendNewFrame();
  ImGui::NewFrame();
}

// Extra viewports would be updated and rendered here; 1.86 has none.
void Gui_RenderFrame(void) {
  // The library batches 2D draws and only sends them at its next state change or at the flip; the
  // GUI's draw data goes straight to the device, so what the scenes queued must reach it first or it
  // lands on top of the windows.
  FlushPendingDraws();
  ImGui::Render();
  if (Gui_Renderer() == GUI_RENDERER_D3D9) {
    ImGui_ImplDX9_RenderDrawData(ImGui::GetDrawData());
  } else {
    ImGui_ImplDX11_RenderDrawData(ImGui::GetDrawData());
  }
}

void GuiBackendShutdown(void) {
  if (Gui_Renderer() == GUI_RENDERER_D3D9) {
    ImGui_ImplDX9_Shutdown();
  } else {
    ImGui_ImplDX11_Shutdown();
  }
  g_Gui.platformStarted = false;
  ImGui_ImplWin32_Shutdown();
}

void Gui_End(void) {
  GuiBackendShutdown();
  ImGui::DestroyContext();
}
