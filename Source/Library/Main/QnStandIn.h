// Entry points of library modules that are not built yet, as the start-up, the window procedure and
// the message pump call them. Each stand-in does nothing and reports success, or keeps the one value
// that its callers read back (the requested screen mode, the draw target, the restore function).
// A module that lands moves its declarations into its own header, includes that header here and
// deletes its section from QnStandIn.cpp.
#pragma once

#include <cstddef>
#include <cstdint>

// ---- Graphics front end --------------------------------------------------------------------------
// Built: start-up and shut-down, the draw target, the device getters, the restore function, the back
// end's per-frame, activation and release steps, the flip and its settings (QnGraphicsFlip.h), graph
// drawing, 2D and 3D primitives, screen modes (QnGraphicsScreen.h) and the mask screen (QnMask.h).
// Still to come: the platform record's direct-presentation and fixed-position flags.

#include "QnGraphics.h"
#include "QnGraphicsSetting.h"
#include "QnGraphicsTarget.h"
#include "QnGraphicsDispatch.h"
#include "QnGraphicsFlip.h"
#include "QnGraphicsWin.h"
#include "QnGraphicsScreen.h"
#include "QnMask.h"
#include "Quenra.h"  // the game's calls that these stand-ins answer

// Fields of the graphics platform state that the window code reads.
int Graphics_IsDirectPresentation(void);
int Graphics_KeepsFixedWindowPos(void);

// ---- Models ---------------------------------------------------------------------------------------
// Built: the model module (QnModel.h) and the Live2D wrapper (QnLive2DCubism4.h). Still to come: the
// importers of other model formats, which take no file (-1, so that the next reader is tried).

// ---- Movies ---------------------------------------------------------------------------------------
#include "QnGraphicsMovie.h"
#include "QnMovie.h"

// ---- Text input ----------------------------------------------------------------------------------
#include "QnInputString.h"
