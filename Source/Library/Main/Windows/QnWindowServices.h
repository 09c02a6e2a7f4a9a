// What the main window offers the portable modules, free of the system's headers: the wait while
// the window is inactive, the mouse position in screen coordinates and the file-drop setting. The window record and the
// window procedure are QnWindow.h, for the Windows modules.
#pragma once

// ---- Functions -----------------------------------------------------------------------------------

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
