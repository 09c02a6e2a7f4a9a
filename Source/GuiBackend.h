// Dear ImGui for the editors' and debug panels: its context with the editor font, its Win32 platform
// back end on the library's window, and its Direct3D 9 or Direct3D 11 renderer back end on the
// library's device, chosen by the interface the library reports.
#pragma once

#include <cstdint>

// ---- Constants ----------------------------------------------------------------------------------

static constexpr wchar_t GUI_FONT_PATH[] = L"data/meiryo.ttc";
static constexpr float GUI_FONT_PIXELS = 18.0f;
// Docking and multiple viewports; Dear ImGui 1.86 has neither, and leaves these bits unused.
static constexpr int GUI_CONFIG_DOCKING_ENABLE = 0x40;
static constexpr int GUI_CONFIG_VIEWPORTS_ENABLE = 0x400;
// The text of the exception when the library reports no Direct3D interface.
static constexpr char GUI_NO_DIRECT3D_TEXT[] = "Can't get Quenra Direct3D Version";

// ---- Functions ----------------------------------------------------------------------------------

// Quenra's window-message hook: the library still handles every message after it. Dear ImGui sees
// each mouse button and key change at most once a frame (later input waits for the next frames), so
// a press released before the next frame is still seen.
intptr_t GuiWndProcHook(void *window, unsigned message, uintptr_t wParam, intptr_t lParam);
// Creates the context, loads the editor font and starts both back ends. -1 when the font cannot be
// read (reported to the user; nothing is left started). Throws std::runtime_error
// (GUI_NO_DIRECT3D_TEXT) when the library reports no Direct3D interface.
int Gui_Start(void);
// The renderer back end's frame (throws as above), then the platform back end's, then the input held
// back for this frame (none while the input is blocked).
void GuiBackendNewFrame(void);
// GuiBackendNewFrame, then Dear ImGui's own new frame.
void Gui_NewFrame(void);
// While set (from the next GuiBackendNewFrame on), Dear ImGui's frames see no mouse, no button, no key
// and no typed character: presses, characters and wheel turns that arrive are dropped, not held for
// later frames, and input held from before is let go; releases still reach the platform back end (it
// lets go of the mouse it captured). Something drawn over the GUI takes the input meanwhile.
void Gui_SetInputBlocked(bool blocked);
// Ends and renders the frame through the renderer back end; false when there was nothing to draw
// and the device was not touched.
bool Gui_RenderFrame(void);
// The renderer back end (throws as above), then the platform back end.
void GuiBackendShutdown(void);
// GuiBackendShutdown, then the context.
void Gui_End(void);
