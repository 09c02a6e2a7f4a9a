// MoveTowards: the game's point stepping, which moves a point along the straight line to a target by
// about a fixed step per call and stops exactly on it.
#pragma once

#include "Quenra.h"

// Moves point toward target by |step|; true when it has arrived (each axis reached or passed the
// target and was set onto it, or all three were within 0.000001 already, which changes nothing).
bool MoveTowards(VEC3F &point, float step, const VEC3F &target);
