// The game's point stepping: MoveTowards moves a point along the straight line to a target by about a
// fixed step per call, StepTowards by a step of its own on each axis; both stop exactly on it.
#pragma once

#include "Quenra.h"

// Moves point toward target by |step|; true when it has arrived (each axis reached or passed the
// target and was set onto it, or all three were within 0.000001 already, which changes nothing).
bool MoveTowards(VEC3F &point, float step, const VEC3F &target);
// Moves point toward target by |step| on each axis separately, clamping onto the target; true when
// all three axes arrived (or all were within 0.000001 already, which moves nothing).
bool StepTowards(VEC3F &point, const VEC3F &step, const VEC3F &target);
