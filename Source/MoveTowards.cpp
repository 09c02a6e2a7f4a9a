// Point stepping: per-axis steps with clamping onto the target; MoveTowards takes them along the
// normalised direction. Calls: the library's vector normalisation.

#include "MoveTowards.h"

#include <cmath>

// ---- Constants ----------------------------------------------------------------------------------

static constexpr float MOVE_TOWARDS_ARRIVED = 0.000001f;

// ---- Internal functions -------------------------------------------------------------------------

// The axis moves by |step| toward the target; true once it is on the target.
static bool MoveTowards_Axis(float &coordinate, float step, float target) {
  if (coordinate == target) return true;
  const float move = std::fabs(step);
  if (coordinate > target) {
    coordinate -= move;
    if (coordinate > target) return false;
  } else {
    coordinate += move;
    if (coordinate < target) return false;
  }
  coordinate = target;
  return true;
}

// ---- Public functions ---------------------------------------------------------------------------

bool StepTowards(VEC3F &point, const VEC3F &step, const VEC3F &target) {
  if (std::fabs(point.x - target.x) < MOVE_TOWARDS_ARRIVED && std::fabs(point.y - target.y) < MOVE_TOWARDS_ARRIVED &&
      std::fabs(point.z - target.z) < MOVE_TOWARDS_ARRIVED) {
    return true;
  }
  const bool x = MoveTowards_Axis(point.x, step.x, target.x);
  const bool y = MoveTowards_Axis(point.y, step.y, target.y);
  const bool z = MoveTowards_Axis(point.z, step.z, target.z);
  return x && y && z;
}

// Each axis moves by |d_axis x s| for the unit direction d, so the point keeps to the line.
bool MoveTowards(VEC3F &point, float step, const VEC3F &target) {
  const VEC3F direction = Vec3F_Normalized(VEC3F{point.x - target.x, point.y - target.y, point.z - target.z});
  const float s = std::fabs(step);
  return StepTowards(point, VEC3F{direction.x * s, direction.y * s, direction.z * s}, target);
}
