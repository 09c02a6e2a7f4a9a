// The effect runtime's sprite and ring node and instance records as the sprite renderer reads them (the
// runtime's field names), for the renderer tests and the renderer benchmark.
#pragma once

#include <cstdint>

#include "PyMath.h"
#include "PyReference.h"
#include "PyRendererBase.h"

namespace fxsprite {

using namespace Pyrelith;
using namespace PyrelithRenderer;

// Plain records that hand sprite and ring draws to a renderer, and the abstract interfaces that
// receive them. A node carries what a whole draw shares and points at its depth and common
// settings; an instance carries the values of one sprite or ring. The settings pointers start null
// and are not owned, so whoever fills a node must keep the pointed-to records alive while it is
// used.
struct Flipbook {
  bool enabled = false;
  int32_t loopMode = 0, blendMode = 0, framesAcross = 1, framesDown = 1;
  float frameWidth = 1, frameHeight = 1, frameX = 0, frameY = 0;
};
struct Rect {
  float x = 0, y = 0, width = 1, height = 1;
};
struct Common {
  int32_t materialKind = 0;
  // All eight entries are spelled out because {-1} would set only the first and leave the rest at
  // 0.
  int32_t textureIndexes[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
  float distortionIntensity = 0;
  int32_t alphaBlend = ALPHA_BLEND;
  int32_t filters[8] = {};
  int32_t wraps[8] = {};
  Flipbook flipbook;
  float uvDistortionIntensity = 1;
  int32_t blendTextureMode = -1;
  float blendUvDistortionIntensity = 1;
  float intensityScale = 1;
  float edgeThreshold = 0;
  Rgba8 edgeColor;
  float edgeColorScale = 0;
  bool alphaCutoffEnabled = false;
  float softParticleDistanceFar = 0, softParticleDistanceNear = 0, softParticleDistanceNearOffset = 0;
};
struct Depth {
  float depthOffset = 0;
  bool isOffsetDistanceScaled = false, isOffsetScaledByParticle = false;
  float scalingSuppression = 1;
};
struct Node {
  float time = 0;
  const void *effect = nullptr;
  bool zTest = false, zWrite = false;
  int32_t billboardType = 2;
  bool isRightHand = true;
  float magnification = 1;
  int32_t depthSortMode = 0;
  const Depth *depthSettings = nullptr;
  const Common *renderCommon = nullptr;
  bool hasViewOffset = false;
  // Counted, unlike the raw pointers above: copying a node adds a reference to this object but
  // only copies the addresses of the settings.
  CountedPtr<RenderUserData> userData;
};
struct Instance {
  Affine3f globalMatrix = Affine3f::Identity;
  Rgba8 color;
  Rgba8 cornerColors[4];
  // A unit square centred on the origin, stored row by row: both corners at y -0.5, then both at y
  // 0.5. Walking the array as an outline would cross the square.
  Float2 cornerPositions[4] = {{-0.5f, -0.5f}, {0.5f, -0.5f}, {-0.5f, 0.5f}, {0.5f, 0.5f}};
  Rect uv[6];
  float flipbookProgress = 0, alphaThreshold = 0, viewOffsetDistance = 0;
  float customData1[4] = {}, customData2[4] = {};
};
// The aliases have the same names as in RingInterface, so a template can find the record types of
// either interface.
class SpriteInterface : public ReferenceObject {
 public:
  using NodeParams = Node;
  using InstanceParams = Instance;
  virtual void BeginDraw(const Node *node, int32_t count, void *userData) = 0;
  virtual void DrawInstance(const Node *node, const Instance *instance, void *userData) = 0;
  virtual void EndDraw(const Node *node, void *userData) = 0;
};
// Unlike Depth, this record also holds the sort mode, which for sprites sits in Node itself.
struct RingDepth {
  float depthOffset = 0;
  bool isOffsetDistanceScaled = false, isOffsetScaledByParticle = false;
  int32_t depthSortMode = 0;
  float scalingSuppression = 1;
};
struct RingNode {
  float time = 0;
  const void *effect = nullptr;
  bool zTest = false, zWrite = false;
  int32_t billboardType = 2;
  int32_t vertexCount = 16;
  bool isRightHand = true;
  float magnification = 1;
  float startingFade = 0, endingFade = 0;
  const RingDepth *depthSettings = nullptr;
  const Common *renderCommon = nullptr;
  bool hasViewOffset = false;
  CountedPtr<RenderUserData> userData;
};
struct RingInstance {
  Affine3f globalMatrix = Affine3f::Identity;
  Float2 outerLocation{0.8f, 0};
  Float2 innerLocation{0.4f, 0};
  // The defaults span a full turn in degrees.
  float startingAngle = 0, endingAngle = 360;
  float centerRatio = 0.5f;
  Rgba8 outerColor, centerColor, innerColor;
  Rect uv[6];
  float flipbookProgress = 0, alphaThreshold = 0, viewOffsetDistance = 0;
  float customData1[4] = {}, customData2[4] = {};
};
class RingInterface : public ReferenceObject {
 public:
  using NodeParams = RingNode;
  using InstanceParams = RingInstance;
  virtual void BeginDraw(const RingNode *node, int32_t count, void *userData) = 0;
  virtual void DrawInstance(const RingNode *node, const RingInstance *instance, void *userData) = 0;
  virtual void EndDraw(const RingNode *node, void *userData) = 0;
};

}  // namespace fxsprite
