// Placement helpers of the node renderers: depth offset and distance scaling, the view offset,
// billboard frames, and the row pitch of texture levels (declared with the graphics device).
#pragma once

#include <cfloat>

#include "PyMath.h"

namespace Pyrelith {
class Gradient;
}

namespace PyrelithRenderer {

// v scaled by the processor's reciprocal-square-root estimate of its squared length, as the node
// renderers normalise every direction (about 12 bits: packed bytes and the programs hide the error).
// A length too small to invert gives the zero vector, not infinities.
inline Pyrelith::Vec3f NormalizeEstimate(const Pyrelith::Vec3f &v) {
  const float q = Pyrelith::Vec3f::Dot(v, v);
  return q >= FLT_MIN ? v * Pyrelith::RsqrtEstimate(q) : Pyrelith::Vec3f();
}
inline Pyrelith::Float3 NormalizeEstimate(const Pyrelith::Float3 &v) {
  return NormalizeEstimate(Pyrelith::Vec3f::FromFloat3(v)).ToFloat3();
}

// A node's depth settings as the helpers read them.
struct DepthAdjustment {
  float offset = 0;
  bool rescale = false;    // size times (distance - offset) / distance
  bool meanScale = false;  // offset times the mean scale
  float suppression = 1;   // below 1: size grows with distance
};

// The helpers' view of a node's depth settings record (null: no adjustment).
template <class SETTINGS> DepthAdjustment DepthAdjustmentOf(const SETTINGS *settings) {
  DepthAdjustment d;
  if (settings != nullptr) {
    d.offset = settings->depthOffset;
    d.rescale = settings->isOffsetDistanceScaled;
    d.meanScale = settings->isOffsetScaledByParticle;
    d.suppression = settings->scalingSuppression;
  }
  return d;
}

// Moves T toward the camera position by the depth offset and scales S by the same rules.
void AdjustForDepthVec(Pyrelith::Vec3f &t, Pyrelith::Vec3f &s, const Pyrelith::Vec3f &cameraPosition,
                       const DepthAdjustment &settings);
// Moves M's translation toward the camera position by the depth offset and scales M's axes.
void AdjustForDepthMatrix(Pyrelith::Affine3f &m, const Pyrelith::Vec3f &cameraPosition, const DepthAdjustment &settings);
// The same for a billboard frame whose size is the separate scale s.
void AdjustForDepthBillboard(Pyrelith::Affine3f &m, const Pyrelith::Vec3f &cameraPosition, const Pyrelith::Vec3f &s,
                             const DepthAdjustment &settings);
// M's translation read in camera space and pushed d units along the view.
void OffsetAlongView(Pyrelith::Affine3f &m, const Pyrelith::Float4x4 &camera, float d);
// Billboard types 0, 1 and 3 give the frame R (axes X, Y, F; the source's translation), the source's
// scale S and the directions X and F; type 2 and types above 3 write nothing.
void BuildBillboardFrame(int32_t type, Pyrelith::Affine3f &r, Pyrelith::Vec3f &s, Pyrelith::Vec3f &x, Pyrelith::Vec3f &f,
                         const Pyrelith::Affine3f &source, const Pyrelith::Vec3f &cameraFront);

// A gradient as 13 shader vectors: the key counts, eight colour entries (colour times intensity,
// position) and four pairs of alpha entries; entries past the counts repeat the last key at positions
// past 1.
void GradientToVectors(const Pyrelith::Gradient &gradient, float out[13][4]);

}  // namespace PyrelithRenderer
