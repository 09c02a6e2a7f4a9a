// Draw target of the graphics front end: which screen or drawable Graph drawing goes into.
#pragma once

#include "Quenra.h"  // the module's public functions
