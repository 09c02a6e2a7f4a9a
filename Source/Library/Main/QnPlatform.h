// What the platform offers the portable modules, declared on their side and free of the system's
// headers: the library's start-up stage and message pump, the main-thread call service, the main
// window's services, the graphics back end's start-up, and the platform halves of the font, input
// and log modules. The Windows modules (Windows/Qn*Win.cpp, Windows/QnWinAPI.cpp) implement them;
// the records behind them stay on the Windows side. Locks, threads and sleeps are QnThread.h; the
// clocks are the public GetMillisecondCounter family (Quenra.h).
#pragma once

#include <cstddef>
#include <cstdint>

// ---- Records -------------------------------------------------------------------------------------

// Records of the portable modules that the platform halves take by pointer.
struct FONT_CREATE_SETTINGS;
struct FONT_HANDLE_DATA;
struct FONT_GLYPH_ENTRY;
struct JOYPAD_STATE;

// Runs function(arguments) on the main thread and returns its result, or -1 when it cannot.
typedef int (*PLATFORM_MAIN_THREAD_CALL)(int (*function)(void *arguments), void *arguments);

// ---- System: start-up stage and message pump -----------------------------------------------------

// 1 once Quenra_Initialize has finished and until Quenra_Terminate ends, else 0.
int System_IsStarted(void);
// 1 while Quenra_Initialize runs (before it finishes), else 0.
int System_IsStarting(void);
// Handles the main window's pending messages and the modules' per-frame work; -1 once the window
// was closed, else 0.
int System_PumpMessages(void);

// Main-thread request service used by the platform's COM object creation; the asynchronous loader
// installs it (null removes it).
void Platform_SetMainThreadCall(PLATFORM_MAIN_THREAD_CALL call);

// ---- Main window ---------------------------------------------------------------------------------

// Inactive waiting, used by the modules before they work. Window_WaitIfInactive waits unless the
// window is active or an activation is being handled.
int Window_ShouldWaitInactive(void);
int WaitWhileInactive(void);
int Window_WaitIfInactive(void);

// The mouse in screen coordinates.
int Window_GetMouseScreenPos(int *x, int *y);
int Window_SetMouseScreenPos(int x, int y);

// Re-applies the main window's file-drop setting (it refuses dropped files); 0.
int Window_ApplyFileDropSetting(void);

// ---- Graphics back end ---------------------------------------------------------------------------

// Chooses and starts the back end; the software path cannot fail here.
int Graphics_Platform_Initialize(void);
int Graphics_Platform_InitializeLate(void);
// mode 0 re-creates the device (other arguments -1), mode 1 applies a new screen mode.
int Graphics_Platform_RestoreOrChangeMode(int mode, int width, int height, int colorBits, int refreshRate);
int Graphics_Platform_Terminate(void);

// The running back end as a GRAPHICS_API_ID; GRAPHICS_API_NONE while the software renderer draws.
int Graphics_Platform_GetActiveApi(void);
// Non-zero: the start-up skips Direct3D 11 and tries Direct3D 9 first.
int Graphics_Platform_SetNotUseDirect3D11(int flag);
// The GDI-drawing permission that GetAllowGDIDrawFlag reads back.
int Graphics_Platform_SetAllowGDIDraw(int allow);

// ---- Font: the system font behind a font handle --------------------------------------------------

int Font_Platform_CreateSystemFont(const FONT_CREATE_SETTINGS *settings, FONT_HANDLE_DATA *font, int faceCheck);
int Font_Platform_DeleteSystemFont(FONT_HANDLE_DATA *font);
// The one-cell bitmap that single glyphs are rendered into.
int Font_Platform_SetupCacheBitmap(const FONT_CREATE_SETTINGS *settings, FONT_HANDLE_DATA *font, int asyncFlag);
int Font_Platform_BeginGlyphBatch(FONT_HANDLE_DATA *font);
int Font_Platform_RenderGlyph(FONT_HANDLE_DATA *font, FONT_GLYPH_ENTRY *entry, uint32_t code, uint32_t selector,
                              int updateFlag);
int Font_Platform_EndGlyphBatch(FONT_HANDLE_DATA *font);
int Font_Platform_TerminateHandle(FONT_HANDLE_DATA *font);

// ---- Input: keyboard, mouse and joypad devices ---------------------------------------------------

int Input_Platform_Initialize(void);
int Input_Platform_Terminate(void);
int Input_Platform_UpdateKeyboard(int pumpFirst);
int Input_Platform_GetMouseButtons(void);
int Input_Platform_GetMouseWheelNotches(int keepRemainder);
int Input_Platform_SetupJoypads(void);
int Input_Platform_UpdateJoypad(int index);
int Input_Platform_CanVibrate(const JOYPAD_STATE *pad, int motor);
int Input_Platform_ApplyVibration(void);
int Input_Platform_ReleaseJoypads(void);

// ---- Log: the log file and the on-screen log -----------------------------------------------------

int Log_Platform_CreateFile(const wchar_t *path);
// Appends through the caller's UTF-8 buffer (at least 3 bytes per UTF-16 unit plus 8), so that
// nothing is allocated while the log lock is held; a file that cannot be opened drops the text (0).
int Log_Platform_AppendTextBuffer(const wchar_t *path, const wchar_t *text, char *utf8, size_t utf8Bytes);
int Log_Platform_CanDrawOnScreenLog(void);
