// What the graphics platform layer offers the portable graphics modules, free of the system's
// headers: the back end that runs and the start-up choices the portable setters pass on. The platform
// record (g_GraphicsPlatform) is QnGraphicsWin.h's, for the Windows modules.
#pragma once

// ---- Functions -----------------------------------------------------------------------------------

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
