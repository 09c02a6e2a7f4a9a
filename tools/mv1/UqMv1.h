// Writer of the library's .mv1 model files for tests and the content generators: the records of a
// model base as plain data (Model), serialised with every derived field the file carries (record
// chains and offsets, change-bit tables, subtree totals, list and key-data totals) and every stored
// encoding the format allows (quantised positions, weights, key times and values, narrow slots,
// shared vertex colours, 8/16/32-bit numbers, Shift-JIS or UTF-8 strings, shapes, physics).
// Portable C++: builds for the tests (MinGW) and natively for the generators.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace UqMv1 {

// Inconsistent input (a reference out of range, frames not in depth-first order, ...).
struct WriteError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

constexpr int kAuto = -1;
constexpr int kMaxListBones = 54;  // UseBones entries of a 4- or 8-bone list
constexpr int kMaxLayers = 8;      // layers per material channel

struct Vec3 {
  float x = 0, y = 0, z = 0;
};
struct Rgbaf {
  float r = 0, g = 0, b = 0, a = 0;
};
struct Rgba8 {
  uint8_t r = 255, g = 255, b = 255, a = 255;
};

// ---- Frames and their geometry ----

struct SkinPair {
  int slot = -1;  // entry of the frame's useSkinBones
  float weight = 0;
};

struct Position {
  Vec3 position;              // frame space (model space for skinned lists)
  std::vector<SkinPair> pairs;  // at most the frame's maxBoneBlendCount
};

struct Normal {
  Vec3 normal, tangent, binormal;  // tangent and binormal are stored only with storeTangents
};

struct GeometryEncoding {
  int normalFormat = 3;         // 0 none stored (the reader computes them), 1 s8/127, 2 s16/32767, 3 float
  bool quantisePositions = false;  // 16-bit steps of (max - min) / 60000 per axis
  int slotBits = kAuto;         // 8 or 16 (auto: 8 when every slot is below 255)
  int weightBits = 16;          // 8 (/255) or 16 (/65535)
  bool storeTangents = false;   // 9 values per normal
};

struct MeshVertex {
  int position = 0;  // frame position record
  int normal = 0;    // frame normal record
  Rgba8 diffuse, specular;
  std::vector<float> uv;       // uvSetCount pairs (u, v)
  float toonOutlineScale = 1;  // stored as one bit: 0 or 1
};

struct MeshEncoding {
  int positionNumberWidth = kAuto;  // 0 none stored (all 0), 1 8-bit, 2 16-bit, 3 32-bit
  int normalNumberWidth = kAuto;
  bool uv16 = false;                // UVs as unsigned 16-bit / 65535
  int sharedColour = kAuto;         // 1: one colour pair for all vertices (auto: when they all agree)
  int toonBits = kAuto;             // 1: outline bits stored (auto: when some vertex has a non-zero scale)
};

struct TriangleList {
  int vertexType = 0;              // 0 rigid, 1 up to 4 bones, 2 up to 8 bones, 3 free bones
  int maxBoneCount = 0;            // type 3: bone pairs per list vertex
  std::vector<int> useBones;       // types 1 and 2: slots of the frame's useSkinBones (at most 54)
  std::vector<int> meshVertices;   // mesh vertex number of each list vertex
  std::vector<int> indices;        // list-vertex numbers, 3 per triangle
  int vertexNumberWidth = kAuto;   // 0 8-bit, 1 16-bit, 2 32-bit
  int indexWidth = kAuto;          // 0 8-bit, 1 16-bit
};

struct Mesh {
  int material = 0;
  bool visible = true;
  bool backCulling = true;
  bool useVertexDiffuse = false;
  bool useVertexSpecular = false;
  int uvSetCount = 1;
  std::vector<MeshVertex> vertices;
  std::vector<TriangleList> lists;
  MeshEncoding encoding;
};

struct ShapeVertex {
  int meshVertex = 0;
  Vec3 position, normal;  // offsets added at full weight
};

struct ShapeMesh {
  int mesh = 0;  // global mesh number (frames' meshes in frame order)
  std::vector<ShapeVertex> vertices;
};

struct Shape {
  std::string name;
  std::vector<ShapeMesh> meshes;
};

struct Frame {
  std::string name;  // bytes as stored (Shift-JIS or UTF-8 by Model::utf8)
  int parent = -1;   // frames are in depth-first order: a parent before its subtree, subtrees contiguous
  Vec3 translate, scale{1, 1, 1}, rotate;
  int rotateOrder = 0;
  float quaternion[4] = {0, 0, 0, 1};
  bool visible = true;
  bool ignoreParentTransform = false;
  bool hasPreRotate = false, hasPostRotate = false;
  Vec3 preRotate, postRotate;
  float smoothingAngle = 0;
  int smoothingAngleUsed = 0;
  int maxBoneBlendCount = kAuto;  // auto: the most pairs of any position
  std::vector<Position> positions;
  std::vector<Normal> normals;
  std::vector<int> useSkinBones;  // skin-bone numbers
  std::vector<Mesh> meshes;
  std::vector<Shape> shapes;
  GeometryEncoding encoding;
};

// ---- Materials, textures, lights, bones ----

struct Layer {
  int texture = -1;
  int blendType = 0;
};

struct Toon {
  int type = 0;
  int diffuseGradTexture = -1, specularGradTexture = -1;
  int diffuseGradBlendType = 2, specularGradBlendType = 1;
  float outlineWidth = 0;
  Rgbaf outlineColor{0, 0, 0, 1};
  float outlineDotWidth = 0;
  bool sphereMap = false;
  int sphereMapBlendType = 2;
  int sphereMapTexture = -1;
};

struct Material {
  std::string name;
  Rgbaf diffuse{1, 1, 1, 1}, ambient{0, 0, 0, 0}, specular{0, 0, 0, 0}, emissive{0, 0, 0, 0};
  float power = 0;
  std::vector<Layer> diffuseLayers, specularLayers, normalLayers;  // at most 8 each
  int materialValueA = 0, materialValueB = 0, materialValueC = 0;
  int drawBlendMode = 1;
  int drawBlendParam = 255;
  bool hasToon = false;
  Toon toon;
};

struct Texture {
  std::string name;
  std::string colourPath;  // relative to the model's folder; empty: none
  std::string alphaPath;
  int bumpImage = 0;
  float bumpNextPixelLength = 0;
  int addressModeU = 1, addressModeV = 1;
  int filterMode = 2;
  bool reverse = false;
  bool bmp32AllZeroAlphaToXRGB8 = false;
  bool hasScale = false;
  float scaleU = 1, scaleV = 1;
};

struct Light {
  std::string name;
  int frame = 0;  // at most one light per frame
  int type = 0;
  Rgbaf diffuse, specular, ambient;
  float range = 0, falloff = 0, attenuation0 = 0, attenuation1 = 0, attenuation2 = 0, theta = 0, phi = 0;
};

struct SkinBone {
  int frame = 0;                // bones of one frame are consecutive, in frame order
  float modelLocalMatrix[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};  // 4x3 transposed, model -> bone space
  int modelLocalMatrixKind = kAuto;  // auto: 1 when the 3x3 part is exactly the identity
};

// ---- Animation ----

enum KeyType : uint8_t { kKeyQuaternion = 0, kKeyVector = 1, kKeyMatrix4x3 = 2, kKeyMatrix3x3 = 3,
                         kKeyFloat4 = 4, kKeyFloat = 5, kKeyFloat6 = 6, kKeyQuaternion2 = 7 };
enum KeyTarget : uint8_t { kRotate = 0, kRotateX = 1, kRotateY = 2, kRotateZ = 3, kScale = 5, kScaleX = 6,
                           kScaleY = 7, kScaleZ = 8, kTranslate = 10, kTranslateX = 11, kTranslateY = 12,
                           kTranslateZ = 13, kRotateMatrix = 17, kShapeWeight = 18 };

struct KeySetEncoding {
  int countBytes = kAuto;       // 1, 2 or 4 (auto: the smallest)
  int singleKey = kAuto;        // the count-less form of one key at time 0 step 1 (auto: when that is the set)
  int startTimeForm = kAuto;    // 0 zero (not stored), 1 u16, 2 float (auto: the most compact exact one)
  int stepForm = kAuto;         // 1 u16, 2 float (auto: u16 when a whole number)
  bool quantiseTimes = false;   // explicit times as u16 steps under a quantisation header
  bool quantiseValues = false;  // values as u16 steps under a quantisation header (types 0, 1, 5, 7)
  int angleRange = 0;           // with quantiseValues on types 1 and 5: 1 (-pi..pi) or 2 (0..2pi), no header
};

struct KeySet {
  uint8_t type = kKeyVector;
  uint8_t dataType = kRotate;
  int shapeIndex = 0;          // kShapeWeight only
  int timeType = 1;            // 0 evenly spaced from startTime by unitTime, 1 explicit times
  int num = 0;
  float startTime = 0, unitTime = 1;
  std::vector<float> times;    // timeType 1: num times
  std::vector<float> values;   // num x the type's components (4, 3, 12, 0, 0, 1, 0, 4)
  KeySetEncoding encoding;
};

struct Anim {
  int frame = 0;
  float maxTime = 0;
  int rotateOrder = 0;
  std::vector<KeySet> keySets;
};

struct AnimSet {
  std::string name;
  float maxTime = 0;
  bool additive = false;      // flag bit 0
  bool matrixBlend = false;   // flag bit 1
  bool flag2 = false;         // flag bit 2
  std::vector<Anim> anims;
};

// ---- Physics ----

struct RigidBody {
  std::string name;
  int frame = 0;
  int group = 0;
  uint32_t noCollisionMask = 0;
  int shapeType = 0;
  Vec3 size, position, rotation;
  float mass = 0, linearDamping = 0, angularDamping = 0, restitution = 0, friction = 0;
  int physicsType = 0;
  int hasTargetFrame = 1;
};

struct Joint {
  std::string name;
  int bodyA = 0, bodyB = 0;
  Vec3 position, rotation, translateLimitMin, translateLimitMax, rotateLimitMin, rotateLimitMax,
      springTranslate, springRotate;
};

// ---- The model ----

struct Model {
  std::vector<Frame> frames;
  std::vector<Material> materials;
  std::vector<Texture> textures;
  std::vector<Light> lights;
  std::vector<SkinBone> skinBones;
  std::vector<AnimSet> animSets;
  bool hasPhysics = false;
  float physicsGravity = 0;
  std::vector<RigidBody> rigidBodies;
  std::vector<Joint> joints;
  bool utf8 = false;           // header byte 249
  int headerValue8 = 0;
  uint8_t modelKindFlag = 0;
  bool writeUseFrameTable = true;  // false: leave the bones' use-frame lists for the reader to rebuild
  bool compress = true;            // false: a literal-only LZ stream
};

// Image offsets of what was written, for layout tests (0 where absent).
struct Layout {
  uint32_t strings = 0, stringBytes = 0;
  std::vector<uint32_t> frames, meshes, lists, materials, textures, lights, animSets, shapes, shapeMeshes,
      rigidBodies, joints;
  uint32_t skinBones = 0, keySets = 0, anims = 0, animStride = 0;
  uint32_t drawChangeTable = 0, matrixChangeTable = 0, frameUseSkinBones = 0, useFrameTable = 0;
  uint32_t shapeBlock = 0, physicsBlock = 0;
  std::vector<uint32_t> frameGeometry, meshVertexData, listData, keyData;
};

struct WriteInfo {
  Model decoded;                 // the model as the file's encodings give it back (quantised values, forms)
  std::vector<uint8_t> image;    // the file image before packing ("MV11" then the decoded bytes)
  Layout layout;
};

// The file: "MV11" then one LZ stream of image bytes 4 onwards. Throws WriteError on bad input.
std::vector<uint8_t> Write(const Model &model, WriteInfo *info = nullptr);

// The string a name takes in the string area, looked up after Write (for layout tests).
uint32_t StringOffset(const WriteInfo &info, const std::string &text);

// Components of one key value of a key type (0 for types the format stores no values of).
int KeyComponents(int type);

}  // namespace UqMv1
