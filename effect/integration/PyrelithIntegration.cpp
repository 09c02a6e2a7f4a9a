// Pyrelith's integration layer: the entries the game calls at start-up and shut-down. Until the
// effect runtime exists there is nothing to create or release, so every entry succeeds at once.

#include "PyrelithIntegration.h"

// ---- Public functions ---------------------------------------------------------------------------

int Pyrelith_Init(int, PYRELITH_FILE_OPEN_FUNCTION, PYRELITH_FILE_SIZE_FUNCTION) { return 0; }

int Pyrelith_RegisterDeviceCallbacks(void) { return 0; }

int Pyrelith_Set2DProjection(int, int) { return 0; }

int Pyrelith_End(void) { return 0; }
