// Stand-ins for the library modules that are not built yet (see QnStandIn.h): each section is one
// module's entries as the start-up, the window procedure and the message pump call them. A section
// leaves this file when its module lands.

#include "QnStandIn.h"

#include "QnGraphicsSoftware.h"
#include "QnLog.h"
#include "QnModel.h"
#include "QnWinAPI.h"

// ---- Graphics front end --------------------------------------------------------------------------

int Graphics_IsDirectPresentation(void) { return 0; }
int Graphics_KeepsFixedWindowPos(void) { return 0; }
