// The parameter blocks a drawable node carries and the records it hands to its node renderer: the
// renderer-common block with the compact render record derived from it, depth settings, the strip
// UV layout, UV channels, custom data, the colour block with its HSV conversion, and the node and
// instance records of the sprite, model, ribbon, track and ring renderers. Loaded with the node tree;
// the renderers of every back end read the records.
#pragma once

#include <array>
#include <memory>
#include <vector>

#include "PyBinaryReader.h"
#include "PyEasing.h"
#include "PyFCurve.h"
#include "PyMath.h"
#include "PyReference.h"

namespace Pyrelith {

class LoadedEffect;

// ---- Constants ------------------------------------------------------------------------------------------

enum MaterialKind : int32_t {
  MATERIAL_PLAIN = 0,
  MATERIAL_DISTORTION = 6,
  MATERIAL_LIGHTING = 7,
  MATERIAL_FILE = 128,
};

// Texture slots: colour, normal (or second), alpha, UV distortion, blend, blend alpha, blend UV
// distortion; the render record keeps an eighth that nothing fills.
constexpr int32_t PY_TEXTURE_SLOTS = 7;
constexpr int32_t PY_RENDER_SLOTS = 8;
constexpr int32_t PY_UV_CHANNELS = 6;
// The loaders' own "no block" kind; it never stands in a file.
constexpr int32_t PY_KIND_NONE = 2147483646;
// Frame lengths above this stand the flipbook still on its start frame.
constexpr int32_t PY_UV_FRAME_LENGTH_LIMIT = 2147483;
// Material records kept per node (the effect binary's list limit).
constexpr int32_t PY_MATERIAL_ITEM_LIMIT = EffectBinaryReader::COUNT_LIMIT;

enum ColorKind : int32_t { COLOR_FIXED = 0, COLOR_RANDOM = 1, COLOR_EASING = 2, COLOR_CURVE = 3, COLOR_GRADIENT = 4 };
enum UvKind : int32_t { UV_DEFAULT = 0, UV_FIXED = 1, UV_ANIMATION = 2, UV_SCROLL = 3, UV_FCURVE = 4 };
enum UvLoop : int32_t { UV_LOOP_ONCE = 0, UV_LOOP_REPEAT = 1, UV_LOOP_REVERSE = 2 };
enum StripUvMode : int32_t { STRIP_UV_STRETCH = 0, STRIP_UV_TILE = 1 };

// ---- Small records ---------------------------------------------------------------------------------------

struct UvRect {
  float x = 0, y = 0, width = 1, height = 1;
};

// Ribbon and track UV layout.
struct StripUvTypeParams {
  int32_t mode = STRIP_UV_STRETCH;
  int32_t lastSegmentCount = 0;
  int32_t firstSegmentCount = 0;
  float firstAreaEnd = 0;
  float lastAreaBegin = 0;

  void Load(EffectBinaryReader &reader);
};

struct NodeDepthSettings {
  float depthOffset = 0;
  bool isOffsetDistanceScaled = false;
  bool isOffsetScaledByParticle = false;
  int32_t depthSortMode = 0;
  float scalingSuppression = 1.0f;
  float suppressionDistance = 3.40282347e38f;
};

// A material file's per-node data (material kind 128), kept as read for the material.
struct MaterialRenderData {
  int32_t materialIndex = -1;
  std::vector<std::array<uint8_t, 8>> textures;
  std::vector<std::array<float, 4>> uniforms;
  std::vector<std::shared_ptr<Gradient>> gradients;
};

// UV channel 0's animation values, copied for the renderers.
struct FlipbookParams {
  bool enabled = false;  // interpolation (blend mode) != 0
  int32_t loopMode = 0;
  int32_t blendMode = 0;
  int32_t framesAcross = 1;
  int32_t framesDown = 1;
  float frameWidth = 1;
  float frameHeight = 1;
  float frameX = 0;
  float frameY = 0;
};

// The compact render state every node-renderer record points to.
struct BasicRenderParams {
  int32_t materialKind = MATERIAL_PLAIN;
  int32_t textureIndexes[PY_RENDER_SLOTS] = {-1, -1, -1, -1, -1, -1, -1, -1};
  float distortionIntensity = 0;
  const MaterialRenderData *material = nullptr;  // kind 128 only
  int32_t alphaBlend = 1;
  int32_t filters[PY_RENDER_SLOTS] = {};
  int32_t wraps[PY_RENDER_SLOTS] = {};
  FlipbookParams flipbook;
  float uvDistortionIntensity = 1.0f;
  int32_t blendTextureMode = -1;
  float blendUvDistortionIntensity = 1.0f;
  float intensityScale = 1.0f;
  float edgeThreshold = 0;
  Rgba8 edgeColor;
  float edgeColorScale = 0;
  bool alphaCutoffEnabled = false;
  // Soft-particle distances (far, near, near offset) of versions 1603 and 1604.
  float softParticleDistanceFar = 0;
  float softParticleDistanceNear = 0;
  float softParticleDistanceNearOffset = 0;
};

// ---- UV channels ---------------------------------------------------------------------------------------

struct UvState {
  int32_t frameOffset = 0;
  float position[2] = {0, 0};  // scroll: drawn; F-curve: offsets
  float size[2] = {0, 0};
  float speed[2] = {0, 0};
};

class UvParams {
 public:
  // Ranges are stored maximum x, y then minimum x, y.
  struct Range2 {
    float maxX = 0, maxY = 0, minX = 0, minY = 0;
  };

  // suppressInterpolation: the channel has no interpolation field (it reads 0).
  void Load(EffectBinaryReader &reader, int32_t version, bool suppressInterpolation = false);
  void InitState(UvState &state, IRandObject &random) const;
  UvRect Evaluate(const UvState &state, float time, float life) const;

  int32_t kind = UV_DEFAULT;
  UvRect rect;
  int32_t frameLength = 1;
  int32_t framesAcross = 1;
  int32_t framesDown = 1;
  int32_t loop = UV_LOOP_ONCE;
  int32_t startFrameMax = 0, startFrameMin = 0;
  int32_t interpolation = 0;
  Range2 scrollPosition, scrollSize, scrollSpeed;
  std::unique_ptr<KeyframeCurveVec2> curvePosition, curveSize;
};

// ---- Custom data --------------------------------------------------------------------------------------------

enum CustomDataKind : int32_t {
  CUSTOM_DATA_NONE = 0,
  CUSTOM_DATA_FIXED_2D = 20,
  CUSTOM_DATA_RANDOM_2D = 21,
  CUSTOM_DATA_EASING_2D = 22,
  CUSTOM_DATA_FCURVE_2D = 23,
  CUSTOM_DATA_FIXED_4D = 40,
  CUSTOM_DATA_FCURVE_COLOR = 53,
  CUSTOM_DATA_DYNAMIC_INPUT = 60,
};

struct CustomDataState {
  float start[4] = {0, 0, 0, 0};
  float end[4] = {0, 0, 0, 0};
  float offsets[4] = {0, 0, 0, 0};
};

class CustomDataParams {
 public:
  void Load(EffectBinaryReader &reader, int32_t version);
  void InitState(CustomDataState &state, IRandObject &random) const;
  // dynamicInputs: the played effect's four dynamic inputs (kind 60).
  std::array<float, 4> Evaluate(const CustomDataState &state, const float *dynamicInputs, float time,
                                float life) const;

  int32_t kind = CUSTOM_DATA_NONE;
  float values[4] = {0, 0, 0, 0};             // fixed 2D / 4D; random 2D max x, max y, min x, min y
  float startRange[4] = {0, 0, 0, 0};         // easing 2D
  float endRange[4] = {0, 0, 0, 0};
  float coefficients[3] = {0, 0, 0};
  std::unique_ptr<KeyframeCurveVec2> curve2;
  std::unique_ptr<KeyframeCurveColor> curveColor;
};

// ---- Renderer common -------------------------------------------------------------------------------------

struct FadeParams {
  int32_t kind = 0;  // in: 0 none, 1 on; out: 0 none, 1 before the end of life, 2 after removal
  float frames = 0;
  float A = 0, B = 0, C = 0;
};

// The instance values a fade needs (living and life time in frames; the removal clock).
struct FadeInput {
  float livingTime = 0;
  float lifeTime = 0;
  int32_t state = 0;  // 0 alive, 1 being removed, 2 and more removed
  float removalTime = 0;
};

class RendererCommonParams {
 public:
  RendererCommonParams();
  ~RendererCommonParams();
  RendererCommonParams(const RendererCommonParams &) = delete;
  RendererCommonParams &operator=(const RendererCommonParams &) = delete;

  // Reads the block and derives basic; the reader fails when the block does not fit.
  void Load(EffectBinaryReader &reader, int32_t version);
  void DeriveBasic();
  // The fade multiplier in [0, 1].
  float GetFadeFactor(const FadeInput &instance) const;

  int32_t materialKind = MATERIAL_PLAIN;
  int32_t textureIndexes[PY_TEXTURE_SLOTS] = {-1, -1, -1, -1, -1, -1, -1};
  MaterialRenderData material;
  int32_t alphaBlend = 1;
  int32_t filters[PY_RENDER_SLOTS] = {};
  int32_t wraps[PY_RENDER_SLOTS] = {};
  float uvDistortionIntensity = 1.0f;
  int32_t blendTextureMode = -1;
  float blendUvDistortionIntensity = 1.0f;
  float intensityScale = 1.0f;
  bool zWrite = false;
  bool zTest = false;
  bool isDistortion = false;
  float distortionIntensity = 0;
  int32_t colorInheritance = 0;
  BasicRenderParams basic;
  CustomDataParams customData1, customData2;
  FadeParams fadeIn, fadeOut;
  UvParams uv[PY_UV_CHANNELS];

  bool InheritsColor() const { return colorInheritance == 1 || colorInheritance == 2; }
};

// ---- Colour block ------------------------------------------------------------------------------------------

struct ColorInstanceValues {
  Rgba8 color;  // fixed and random
  Rgba8 start, end;  // easing
  float offsets[4] = {0, 0, 0, 0};  // curve
};

// Hue, saturation, value (0 .. 255 each, hue to 252) and alpha to RGBA.
Rgba8 HsvToRgb(const Rgba8 &hsva);

class ColorParams {
 public:
  void Load(EffectBinaryReader &reader, int32_t version);
  void InitValues(ColorInstanceValues &values, IRandObject &random) const;
  Rgba8 Calculate(const ColorInstanceValues &values, float livingTime, float lifeTime) const;

  int32_t kind = COLOR_FIXED;
  Rgba8 fixed{255, 255, 255, 255};
  int32_t colorSpace = 0;
  Rgba8 rangeFirst, rangeSecond;
  int32_t endColorSpace = 0;
  Rgba8 endFirst, endSecond;
  float coefficientA = 0, coefficientB = 0, coefficientC = 0;
  std::unique_ptr<KeyframeCurveColor> curve;
  std::unique_ptr<Gradient> gradient;
};

// ---- Renderer records ----------------------------------------------------------------------------------------

// What every node record gives its renderer.
struct NodeParamsCommon {
  float time = 0;
  const LoadedEffect *effect = nullptr;
  bool zTest = false;
  bool zWrite = false;
  bool isRightHand = false;
  float magnification = 1.0f;
  const NodeDepthSettings *depthSettings = nullptr;
  const BasicRenderParams *renderCommon = nullptr;
  bool hasViewOffset = false;
  CountedPtr<RenderUserData> userData;
};

// What every instance record gives its renderer.
struct InstanceParamsCommon {
  UvRect uv[PY_UV_CHANNELS];
  float flipbookProgress = 0;
  float alphaThreshold = 0;
  float viewOffsetDistance = 0;
  float customData1[4] = {0, 0, 0, 0};
  float customData2[4] = {0, 0, 0, 0};
};

struct SpriteNodeParams : NodeParamsCommon {
  int32_t billboardType = 0;
  int32_t depthSortMode = 0;
};

struct SpriteInstanceParams : InstanceParamsCommon {
  Affine3f globalMatrix;
  Rgba8 color;
  Rgba8 cornerColors[4];        // lower-left, lower-right, upper-left, upper-right
  Float2 cornerPositions[4];    // same order
};

struct ModelShadingParams {
  int32_t mode = 0;
  Rgba8 firstColor{255, 255, 255, 255};
  Rgba8 secondColor{255, 255, 255, 255};
  float factor = 1.0f;
};

struct ModelNodeParams : NodeParamsCommon {
  int32_t culling = 2;
  int32_t billboardType = 0;
  int32_t modelIndex = -1;
  float magnification2 = 1.0f;
  bool hasModelShadingParams = false;
  ModelShadingParams modelShadingParams;
  bool isProceduralModel = false;
};

struct ModelInstanceParams : InstanceParamsCommon {
  Affine3f globalMatrix;
  Rgba8 color;
  int32_t time = 0;
};

// What the ribbon and track records share: the spline's divisions and the UV settings along it.
struct StripNodeParams : NodeParamsCommon {
  int32_t splineDivision = 1;
  const StripUvTypeParams *uvType = nullptr;
};

struct RibbonNodeParams : StripNodeParams {
  bool viewpointDependent = false;
};

struct RibbonInstanceParams : InstanceParamsCommon {
  int32_t instanceCount = 0;
  int32_t instanceIndex = 0;
  Affine3f globalMatrix;
  Rgba8 color;
  Rgba8 colors[4];     // this instance's left and right edge, the next instance's left and right edge
  float positions[2] = {-0.5f, 0.5f};
};

struct TrackNodeParams : StripNodeParams {
  int32_t rotationSmoothing = 0;
};

struct TrackInstanceParams : InstanceParamsCommon {
  int32_t instanceCount = 0;
  int32_t instanceIndex = 0;
  Affine3f globalMatrix;
  // Left, centre, right at the track's ends, then left, centre, right at its middle.
  Rgba8 colors[6];
  float sizes[3] = {0, 0, 0};  // front, middle, back width
};

struct RingNodeParams : NodeParamsCommon {
  int32_t billboardType = 0;
  int32_t vertexCount = 0;
  float startingFade = 0;
  float endingFade = 0;
};

struct RingInstanceParams : InstanceParamsCommon {
  Affine3f globalMatrix;
  Float2 outerLocation;
  Float2 innerLocation;
  float startingAngle = 0;
  float endingAngle = 0;
  float centerRatio = 0;
  Rgba8 outerColor, centerColor, innerColor;
};

}  // namespace Pyrelith
