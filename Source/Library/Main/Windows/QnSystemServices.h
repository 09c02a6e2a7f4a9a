// What the system part offers the portable modules, free of the system's headers: the library's
// start-up stage. The system record (g_SystemState) is QnSystemWin.h's, for the Windows modules; the
// end request is the public IsEndRequested.
#pragma once

// ---- Functions -----------------------------------------------------------------------------------

// 1 once Quenra_Initialize has finished and until Quenra_Terminate ends, else 0.
int System_IsStarted(void);
// 1 while Quenra_Initialize runs (before it finishes), else 0.
int System_IsStarting(void);
