// The game's uncaught errors (a data table's bad number, an unknown graphics interface) stop the
// program; this reports the error's text to the user first.
#pragma once

// Installs the terminate handler: a message box with the uncaught exception's text, then abort.
void FatalError_Install(void);
