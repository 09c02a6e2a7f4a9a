// Writers of the effect library's file formats, made from the format tables alone (never from the
// readers): the effect binary for every version threshold, the effect container, curve files,
// dynamic-equation code, F-curves, eased values, gradients, rotation blocks, procedural-model records
// and node records. Each record is plain data; a writer lays it out for a given version. Fixtures of
// the effect tests, and usable to make effect content.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace uqfx {

// ---- Bytes ---------------------------------------------------------------------------------------------

// Little-endian, packed.
class Bytes {
 public:
  Bytes &I32(int32_t v);
  Bytes &U32(uint32_t v) { return I32(int32_t(v)); }
  Bytes &I16(int16_t v);
  Bytes &U8(uint8_t v);
  Bytes &F32(float v);
  Bytes &F64(double v);
  Bytes &Raw(const void *data, size_t size);
  Bytes &Raw(const std::vector<uint8_t> &data) { return Raw(data.data(), data.size()); }
  Bytes &Tag(const char (&tag)[5]) { return Raw(tag, 4); }
  const std::vector<uint8_t> &Data() const { return data_; }
  size_t Size() const { return data_.size(); }

 private:
  std::vector<uint8_t> data_;
};

// ---- Dynamic equations ----------------------------------------------------------------------------------

struct Instruction {
  int32_t opcode = 0;
  std::vector<int32_t> inputs;
  std::vector<int32_t> outputs;
  std::vector<uint32_t> attributes;  // raw words (a constant's float bits)
};

struct Equation {
  int32_t codeVersion = 1;
  int32_t scope = 1;  // 0 per play, 1 per use
  int32_t registerCount = 0;
  int32_t outputs[4] = {0, 0, 0, 0};
  std::vector<Instruction> instructions;
  // operatorCount as stored; -1 writes the number of instructions.
  int32_t operatorCountOverride = -1;
};

uint32_t FloatBits(float v);
std::vector<uint8_t> WriteEquation(const Equation &equation);

// ---- Procedural models -----------------------------------------------------------------------------------

struct ProceduralModel {
  int32_t type = 0;
  float angleBegin = 0, angleEnd = 360;
  int32_t divisionsAround = 8, divisionsAlong = 5;
  float twist = 0;
  int32_t crossSection = 0;
  float turns = 1;
  int32_t vertexCount = 4;
  float ribbonSizes[2] = {1, 1};
  float ribbonAngles[2] = {0, 0};
  float phaseNoise = 0, lengthNoise = 0;
  int32_t wireCount = 3;
  int32_t primitiveType = 0;
  float primitive[8] = {1, -1, 1, 0, 0, 0, 0, 0};  // sphere 3, cone 2, cylinder 3, spline 8 values
  int32_t axisType = 1;
  float tilt[6] = {};         // frequency, offset, power (x, y each)
  float waveCurl[18] = {};    // wave frequency, offset, power, curl frequency, offset, power (x, y, z each)
  uint8_t colors[9][4] = {};
  float colorCenterPosition[2] = {0.5f, 0.5f};
  float colorCenterArea[2] = {0, 0};
  float colorNoise[9] = {};   // frequency, offset, power (x, y, z each)
  float uvPosition[2] = {0, 0.5f};
  float uvSize[2] = {1, 1};
};

void WriteProceduralModel(Bytes &out, const ProceduralModel &model, int32_t version);

// ---- Effect binary ---------------------------------------------------------------------------------------

struct Effect {
  int32_t version = 1710;
  std::vector<std::u16string> colorImages, normalImages, distortionImages, sounds, models, materials, curves;
  std::vector<ProceduralModel> proceduralModels;
  std::vector<float> dynamicInputs;
  std::vector<std::vector<uint8_t>> equations;  // code blocks (WriteEquation or raw)
  int32_t renderedNodeCount = 0, backNodeCount = 0;
  float scale = 1.0f;
  int32_t randomSeed = -1;
  int32_t cullingShape = 0;
  float cullingRadius = 0;
  float cullingCenter[3] = {0, 0, 0};
  float lodDistances[3] = {0, 0, 0};
  std::vector<uint8_t> nodes;  // the root record and its subtree (RootNode by default)
};

// A path list entry's stored length counts the terminating zero unit.
void WritePathList(Bytes &out, const std::vector<std::u16string> &paths);
std::vector<uint8_t> WriteEffect(const Effect &effect);

// The root node record: type -1, then the children's records.
std::vector<uint8_t> RootNode(const std::vector<std::vector<uint8_t>> &children = {});

// ---- Container ----------------------------------------------------------------------------------------------

struct Chunk {
  std::string tag;  // four characters
  std::vector<uint8_t> payload;
  int32_t sizeOverride = INT32_MIN;  // stored size when not INT32_MIN
};

std::vector<uint8_t> WriteContainer(const std::vector<Chunk> &chunks, uint32_t headerField = 0);

// ---- Curve files ---------------------------------------------------------------------------------------------

struct CurvePoint {
  double x, y, z, weight;
};

struct CurveFile {
  uint32_t header = 0;
  std::vector<CurvePoint> points;
  std::vector<double> knots;
  int32_t degree = 3;
  int32_t reserved[3] = {0, 0, 0};
  // Stored counts when not INT32_MIN (the elements written stay those of the vectors).
  int32_t pointCountOverride = INT32_MIN, knotCountOverride = INT32_MIN;
};

std::vector<uint8_t> WriteCurve(const CurveFile &curve);

// ---- F-curves --------------------------------------------------------------------------------------------------

struct FCurve {
  int32_t beforeMode = 0, afterMode = 0;
  float offsetFirst = 0, offsetSecond = 0;
  int32_t start = 0, length = 0, frequency = 1;
  std::vector<float> keys;
};

void WriteFCurve(Bytes &out, const FCurve &curve);
// A grouped form: the timeline word from timelineVersion on, then the component curves.
void WriteFCurveGroup(Bytes &out, int32_t timeline, const std::vector<FCurve> &components, int32_t version,
                      int32_t timelineVersion);

// ---- Eased values ---------------------------------------------------------------------------------------------

struct Easing {
  int32_t startRefs[2] = {-1, -1}, endRefs[2] = {-1, -1}, middleRefs[2] = {-1, -1};
  // Ranges: first value then second value; 1 float (float form) or 3 (vector form) each.
  float startFirst[3] = {}, startSecond[3] = {}, endFirst[3] = {}, endSecond[3] = {};
  float middleFirst[3] = {}, middleSecond[3] = {};
  bool hasMiddle = false;
  int32_t kind = 1;
  float a = 0, b = 0, c = 0;
  uint8_t channels[3] = {0, 1, 2};
  bool individual = false;
  int32_t individualKinds[3] = {1, 1, 1};
};

// components: 1 (float form) or 3 (vector form).
void WriteEasing(Bytes &out, const Easing &easing, int components, int32_t version, int32_t minVersionReferences,
                 int32_t minVersionExtended);

// ---- Gradients ------------------------------------------------------------------------------------------------

struct GradientKeys {
  std::vector<std::vector<float>> colors;  // position, r, g, b, intensity
  std::vector<std::vector<float>> alphas;  // position, alpha
};

void WriteGradient(Bytes &out, const GradientKeys &gradient);

// ---- Rotation blocks -----------------------------------------------------------------------------------------

struct Rotation {
  int32_t kind = 0;
  // Fixed
  int32_t reference = -1;
  float angles[3] = {};
  // PositionVelocityAcceleration: references (position, velocity, acceleration pairs) and ranges
  // (position, velocity, acceleration; first then second, x y z each)
  int32_t pvaRefs[6] = {-1, -1, -1, -1, -1, -1};
  float pva[3][2][3] = {};
  // Easing (vector form)
  Easing easing;
  // Both axis kinds: the axis range (first, second)
  float axis[2][3] = {};
  // AxisPositionVelocityAcceleration: angle, velocity, acceleration ranges (first, second)
  float axisPva[3][2] = {};
  // AxisEasing (float form)
  Easing axisEasing;
  // Curve
  int32_t curveTimeline = 0;
  std::vector<FCurve> curve{FCurve(), FCurve(), FCurve()};
  // The stored size word when not INT32_MIN.
  int32_t sizeOverride = INT32_MIN;
};

void WriteRotation(Bytes &out, const Rotation &rotation, int32_t version);

// ---- Node parameter blocks --------------------------------------------------------------------------------

// One UV channel: kind, then the kind's fields.
struct UvChannel {
  int32_t kind = 0;
  float rect[4] = {0, 0, 1, 1};
  int32_t frameLength = 1, framesAcross = 1, framesDown = 1, loop = 0, startFrameMax = 0, startFrameMin = 0;
  int32_t interpolation = 0;
  float scroll[12] = {};  // position, size, speed ranges: max x, max y, min x, min y each
  int32_t curveTimeline = 0;
  std::vector<FCurve> position{FCurve(), FCurve()}, size{FCurve(), FCurve()};
};
// hasInterpolation: the channel stores the interpolation word (from version 1600).
void WriteUvChannel(Bytes &out, const UvChannel &uv, int32_t version, bool hasInterpolation);

struct CustomData {
  int32_t kind = 0;
  std::vector<float> values;  // the kind's floats as stored (20: 2, 21: 4, 22: 11, 40: 4)
  int32_t curveTimeline = 0;
  std::vector<FCurve> curves;  // 23: two, 53: four
};
void WriteCustomData(Bytes &out, const CustomData &data, int32_t version);

struct ColorBlock {
  int32_t kind = 0;
  uint8_t fixed[4] = {255, 255, 255, 255};
  uint8_t colorSpace = 0, endColorSpace = 0;
  uint8_t first[4] = {}, second[4] = {}, endFirst[4] = {}, endSecond[4] = {};
  float a = 0, b = 0, c = 0;
  int32_t curveTimeline = 0;
  std::vector<FCurve> curve{FCurve(), FCurve(), FCurve(), FCurve()};
  GradientKeys gradient;
};
void WriteColorBlock(Bytes &out, const ColorBlock &color, int32_t version);

struct Fade {
  int32_t kind = 0;
  float frames = 0, a = 0, b = 0, c = 0;
};

struct RendererCommon {
  int32_t materialKind = 0;
  float intensityScale = 1;
  int32_t textures[7] = {-1, -1, -1, -1, -1, -1, -1};
  int32_t materialIndex = -1;
  std::vector<std::vector<uint8_t>> materialTextures;  // 8 bytes each
  std::vector<std::vector<float>> materialUniforms;    // 4 floats each
  std::vector<GradientKeys> materialGradients;
  int32_t alphaBlend = 1;
  int32_t filters[7] = {}, wraps[7] = {};
  int32_t zTest = 1, zWrite = 0;
  Fade fadeIn, fadeOut;
  UvChannel uv[6];
  float uvDistortionIntensity = 1;
  int32_t blendTextureMode = -1;
  float blendUvDistortionIntensity = 1;
  int32_t colorInheritance = 0;
  int32_t distortionFlag = 0;  // before version 15
  float distortionIntensity = 0;
  CustomData customData[2];
};
void WriteRendererCommon(Bytes &out, const RendererCommon &common, int32_t version);

// One force-field element record; the block is an int32 count and the records.
struct ForceElement {
  int32_t kind = 3;
  float power = 60;
  float position[3] = {0, 0, 0};
  float rotation[3] = {0, 0, 0};
  // Kind data as stored: turbulence {type or seed, seed or scale, ...} as four words, point force's
  // inverse flag, vortex type, gravity vector, attraction {control, min, max}.
  std::vector<uint32_t> data;
  int32_t falloffKind = 0;
  float falloffCommon[3] = {0, 0, 0};  // power, max distance, min distance
  float falloffShape[3] = {0, 0, 0};   // power, max, min
};
void WriteForceFieldBlock(Bytes &out, const std::vector<ForceElement> &elements, int32_t version,
                          int32_t countOverride = -1);

// ---- Node records ------------------------------------------------------------------------------------------

// Translation block: 0 fixed, 1 position-velocity-acceleration, 2 eased, 4 along a curve, 5 view offset.
struct Translation {
  int32_t kind = 0;
  int32_t reference = -1;
  float position[3] = {0, 0, 0};
  int32_t pvaRefs[6] = {-1, -1, -1, -1, -1, -1};
  float pva[3][2][3] = {};  // position, velocity, acceleration; first (max) then second (min)
  Easing easing;
  int32_t curveIndex = 0;
  float curveScale = 1, curveSpeed = 1;
  int32_t curveLoop = 0;
  float viewOffset[2] = {0, 0};
};
void WriteTranslation(Bytes &out, const Translation &t, int32_t version);

// Scaling block: 0 fixed, 1 position-velocity-acceleration, 2 eased, 3 uniform PVA, 4 uniform eased,
// 5 F-curves (a grouped x, y, z form), 6 one uniform F-curve (a single curve, no timeline word).
struct Scaling {
  int32_t kind = 0;
  int32_t reference = -1;
  float scale[3] = {1, 1, 1};
  int32_t pvaRefs[6] = {-1, -1, -1, -1, -1, -1};
  float pva[3][2][3] = {};
  Easing easing;
  float uniform[6] = {1, 1, 0, 0, 0, 0};  // value max, min, velocity max, min, acceleration max, min
  Easing uniformEasing;
  int32_t curveTimeline = 0;
  std::vector<FCurve> curve{FCurve(), FCurve(), FCurve()};
  FCurve uniformCurve;
};
void WriteScaling(Bytes &out, const Scaling &s, int32_t version);

// Alpha-cutoff block: 0 fixed, 1 four points (start, first transition, first middle, second middle,
// second transition, end; max then min each), 2 eased, 3 an F-curve (a single curve, no timeline word).
struct AlphaCutoff {
  int32_t kind = 0;
  int32_t reference = -1;
  float threshold = 0;
  float fourPoint[12] = {};
  Easing easing;
  FCurve curve;
  float edgeThreshold = 0;
  uint8_t edgeColor[4] = {255, 255, 255, 255};
  float edgeColorScale = 1;
};
void WriteAlphaCutoff(Bytes &out, const AlphaCutoff &a, int32_t version);

// One node record (plain type 0 or sprite type 2) and its children, laid out for a version.
struct Node {
  int32_t type = 2;
  int32_t isRendered = 1;
  int32_t renderingIndex = -1;
  int32_t equations[7] = {-1, -1, -1, -1, -1, -1, -1};
  int32_t maxGeneration = 1;
  int32_t bindings[3] = {2, 2, 2};       // translation, rotation, scaling
  int32_t removeWhen[3] = {1, 0, 0};     // life ends, parent removed, children removed
  int32_t life[2] = {100, 100};          // max, min
  float generationTime[2] = {1, 1};
  float generationOffset[2] = {0, 0};
  float followRanges[4] = {0, 0, 0, 0};
  int32_t generationSizeOverride = -1;   // stored instead of the block's size when 0 or more
  uint8_t triggers[3][2] = {};           // start, stop, remove: {type, index}; type 0 none
  int32_t lodMask = 15, lodBehaviour = 0;
  Translation translation;
  std::vector<ForceElement> forces;
  Rotation rotation;
  Scaling scaling;
  int32_t spawnOrient = 0, spawnKind = 0;
  std::vector<uint32_t> spawnWords = std::vector<uint32_t>(6, 0);  // the kind's data as stored
  float depthOffset = 0, scalingSuppression = 1, maxDrawDepth = 3.4028235e38f;
  int32_t killKind = 0, killLocal = 1;
  std::vector<uint32_t> killWords;
  RendererCommon common;
  int32_t alphaCutoffFlag = 0;
  AlphaCutoff alphaCutoff;
  // Sprite block
  int32_t renderingOrder = 0, billboard = 0;
  ColorBlock color;
  int32_t cornerColorKind = 0;
  uint8_t cornerColors[4][4] = {};
  float corners[4][2] = {{-0.5f, -0.5f}, {0.5f, -0.5f}, {-0.5f, 0.5f}, {0.5f, 0.5f}};
  int32_t cornerPositionKind = 1;  // 0 stores the corners only from version 8 on
  // Ribbon block (type 3): UV layout mode 0, edge colours, edge positions, spline division
  int32_t viewpointDependent = 0, edgeColorKind = 0;
  uint8_t edgeColors[2][4] = {{255, 255, 255, 255}, {255, 255, 255, 255}};
  float edgePositions[2] = {-0.5f, 0.5f};
  int32_t splineDivision = 1, uvTimeMode = 0;
  // Track block (type 6): three sizes {kind, value}, rotation smoothing and six colour blocks stored
  // end left, middle left, end centre, middle centre, end right, middle right
  int32_t trackSizeKinds[3] = {0, 0, 0};
  float trackSizes[3] = {1, 1, 1};
  int32_t rotationSmoothing = 0;
  ColorBlock trackColors[6];
  // Ring block (type 4): shape, fades and fixed angles (from version 15), the older viewing angle
  // (fixed), locations {kind, floats as stored}, a fixed centre ratio, outer, centre and inner colours
  int32_t ringShape = 1, ringVertexCount = 16;
  float ringFades[2] = {0, 0}, ringAngles[2] = {0, 360}, ringViewingAngle = 360, ringCenterRatio = 0.5f;
  // Kind 2 (eased) in place of the fixed starting angle, ending angle and centre ratio: the easing's
  // float form, sized from version 1608, else the 28-byte old form.
  bool ringEased[3] = {false, false, false};
  Easing ringEasings[3];
  int32_t ringLocationKinds[2] = {0, 0};
  std::vector<float> ringLocations[2] = {{2, 0}, {1, 0}};
  ColorBlock ringColors[3];
  // Model block (type 5)
  int32_t modelReference = 0, modelIndex = 0, culling = 0;
  int32_t soundKind = 0;
  std::vector<Node> children;
};
std::vector<uint8_t> WriteNode(const Node &node, int32_t version);
// Float bits for the word lists above.
uint32_t FloatWord(float f);

// ---- Effect model files ---------------------------------------------------------------------------------------

struct ModelFileVertex {
  float pos[3] = {}, normal[3] = {}, binormal[3] = {}, tangent[3] = {}, uv[2] = {};
  uint8_t color[4] = {255, 255, 255, 255};
};
struct ModelFileFrame {
  std::vector<ModelFileVertex> vertices;
  std::vector<int32_t> faces;  // three indices a face
};
// Versions 0 (56-byte vertices without colour) to 5 (a frame count); frameCountOverride is stored
// instead of the frames' number when not INT32_MIN.
std::vector<uint8_t> WriteModelFile(int32_t version, const std::vector<ModelFileFrame> &frames,
                                    int32_t frameCountOverride = INT32_MIN);

}  // namespace uqfx
