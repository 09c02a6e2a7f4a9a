// MoveTowards: per-axis stepping along the normalised direction with clamping onto the target.
// Calls: the library's vector normalisation.

#include "MoveTowards.h"

#include <cmath>

// ---- Constants ----------------------------------------------------------------------------------

static constexpr float MOVE_TOWARDS_ARRIVED = 0.000001f;

// ---- Internal functions -------------------------------------------------------------------------

// The axis moves by |direction x step| toward the target; true once it is on the target.
static bool MoveTowards_Axis(float &coordinate, float direction, float step, float target) {
  if (coordinate == target) return true;
  const float move = std::fabs(direction * step);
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

bool MoveTowards(VEC3F &point, float step, const VEC3F &target) {
  if (std::fabs(point.x - target.x) < MOVE_TOWARDS_ARRIVED && std::fabs(point.y - target.y) < MOVE_TOWARDS_ARRIVED &&
      std::fabs(point.z - target.z) < MOVE_TOWARDS_ARRIVED) {
    return true;
  }
  const VEC3F direction = Vec3F_Normalized(VEC3F{point.x - target.x, point.y - target.y, point.z - target.z});
  const float s = std::fabs(step);
  const bool x = MoveTowards_Axis(point.x, direction.x, s, target.x);
  const bool y = MoveTowards_Axis(point.y, direction.y, s, target.y);
  const bool z = MoveTowards_Axis(point.z, direction.z, s, target.z);
  return x && y && z;
}
