// What the function table offers the portable modules, free of the system's headers: the service
// that runs a call on the main thread. The table itself and its wrappers are QnWinAPI.h, for the
// Windows modules.
#pragma once

// ---- Functions -----------------------------------------------------------------------------------

// Main-thread request service used by WinAPI_CoCreateInstance; the asynchronous loader installs it.
// It runs function(arguments) on the main thread and returns its result, or -1 when it cannot.
typedef int (*WINAPI_MAIN_THREAD_CALL)(int (*function)(void *arguments), void *arguments);
void WinAPI_SetMainThreadCall(WINAPI_MAIN_THREAD_CALL call);
