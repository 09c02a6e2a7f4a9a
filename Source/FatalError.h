// The game's uncaught errors (no graphics interface the GUI can draw with) stop the program; this
// reports the error's text to the user first. Bad data never comes here (DataError.h).
#pragma once

// Installs the terminate handler: a message box with the uncaught exception's text, then abort.
void FatalError_Install(void);
