// Direct3D 9 back end of the graphics front end: the Direct3D 9Ex choice made before the library
// starts (its table of entry points, GraphicsD3D9Functions, is declared with the dispatch layer).
#pragma once

#include "QnGraphicsDispatch.h"

// Before start-up: allows hardware drawing, forbids Direct3D 11 and allows Direct3D 9Ex when flag is
// set; -1 once the library has started.
int Graphics_D3D9_PF_SetUseDirect3D9Ex(int flag);
// 1 when Direct3D 9Ex may be used.
int Graphics_D3D9_GetUseDirect3D9Ex(void);
