// Draw target of the graphics front end: which screen or drawable Graph drawing goes into.
#pragma once

// Makes target (a screen value, or a drawable Graph handle) the draw target; the draw area becomes
// the whole target. 0, or -1 before graphics start-up or for an invalid target.
int SetDrawTargetGraph(int target);
