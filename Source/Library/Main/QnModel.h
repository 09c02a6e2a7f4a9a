// Quenra's model module: model bases (handle type 13, the shared data of one model file) and model
// instances (handle type 14, one drawable, animatable copy of a base), the read model through which
// the importers of other formats describe a model, and the records every model file fills.
// The module is split over QnModel*.cpp: module and loading (QnModel), base records and preparation
// (QnModelBase), position merging and normal remaking (QnModelOptimize), textures (QnModelTexture),
// the read model (QnModelRead), the .mv1 reader (QnModelMV1), instances (QnModelInstance), frame
// matrices (QnModelMatrix), animation (QnModelAnim), collision (QnModelCollision) and the draw
// front end (QnModelDraw) and the renderer dispatch (Windows/QnModelDrawWin, which reaches the
// Direct3D 11 renderer in Windows/QnModelD3D11*).
#pragma once

#include <cstdint>

#include "QnBaseImage.h"
#include "QnGraphicsLoad.h"
#include "QnHandle.h"
#include "QnMath.h"
#include "Quenra.h"  // the module's public functions and records

// ---- Constants -----------------------------------------------------------------------------------

static constexpr int MV1_HANDLE_MAX = 32768;
static constexpr int MV1_LIST_BONE_MAX = 54;          // bones a four- or eight-bone triangle list may use
static constexpr int MV1_MATERIAL_LAYER_MAX = 8;      // layers of each kind in a base material
static constexpr int MV1_READ_MESH_MATERIAL_MAX = 1024;
static constexpr int MV1_READ_MESH_SKINWEIGHT_MAX = 4096;
static constexpr int MV1_READ_MATERIAL_TEXTURE_MAX = 256;
static constexpr int MV1_READ_UVSET_MAX = 8;
static constexpr int MV1_READ_FACE_INDEX_ARRAYS = 11;  // positions, normals, colours, eight UV sets
static constexpr int MV1_EXTRA_MOTION_CHARS = 512;
static constexpr int MV1_MOTION_GRAVITY_ENTRIES = 256;
static constexpr int MV1_PHYSICS_FILTER_FRAGMENTS = 256;
static constexpr int MV1_PHYSICS_FILTER_CHARS = 64;
static constexpr int MV1_PATH_FOLDER_CHARS = 1024;  // folder of a load path
static constexpr int MV1_PATH_TITLE_CHARS = 1536;   // file title of a load path
static constexpr float MV1_DEFAULT_SMOOTHING_ANGLE = 1.5620697f;  // 89.5 degrees
static constexpr float MV1_READ_FRAME_SMOOTHING_ANGLE = 1.5207964f;  // pi/2 - 0.05
static constexpr int MV1_ANIM_SLOT_STEP = 4;
static constexpr int MV1_BIND_WALK_LEVELS = 1023;
static constexpr int MV1_COLLISION_DIV_X = 32, MV1_COLLISION_DIV_Y = 8, MV1_COLLISION_DIV_Z = 32;

// Frame flags.
enum : uint32_t {
  MV1_FRAME_FLAG_VISIBLE = 1u << 0,
  MV1_FRAME_FLAG_IGNORE_PARENT = 1u << 1,
  MV1_FRAME_FLAG_PRE_ROTATE = 1u << 2,
  MV1_FRAME_FLAG_POST_ROTATE = 1u << 3,
  MV1_FRAME_FLAG_TANGENTS = 1u << 4,
};

// Triangle-list vertex types.
enum : int {
  MV1_VERTEX_TYPE_RIGID = 0,
  MV1_VERTEX_TYPE_SKIN_4BONE = 1,
  MV1_VERTEX_TYPE_SKIN_8BONE = 2,
  MV1_VERTEX_TYPE_SKIN_FREEBONE = 3,
  MV1_VERTEX_TYPE_COUNT = 4,
};

// What an evaluated animation state holds (MV1_ANIM_INST::ValidFlags).
enum : uint32_t {
  MV1_ANIMVALUE_TRANSLATE = 0x01,
  MV1_ANIMVALUE_SCALE = 0x02,
  MV1_ANIMVALUE_ROTATE = 0x04,
  MV1_ANIMVALUE_QUATERNION = 0x08,
  MV1_ANIMVALUE_MATRIX = 0x10,
  MV1_ANIMVALUE_QUATERNION_DIRECT = 0x20,
};

// Key-set value types and driven channels.
enum : int {
  MV1_KEY_TYPE_QUATERNION = 0,
  MV1_KEY_TYPE_VECTOR = 1,
  MV1_KEY_TYPE_MATRIX4X3 = 2,
  MV1_KEY_TYPE_MATRIX3X3 = 3,
  MV1_KEY_TYPE_FLOAT = 5,
  MV1_KEY_TYPE_QUATERNION_DIRECT = 7,
  MV1_KEY_DATA_ROTATE = 0,
  MV1_KEY_DATA_ROTATE_X = 1,
  MV1_KEY_DATA_ROTATE_Y = 2,
  MV1_KEY_DATA_ROTATE_Z = 3,
  MV1_KEY_DATA_SCALE = 5,
  MV1_KEY_DATA_SCALE_X = 6,
  MV1_KEY_DATA_SCALE_Y = 7,
  MV1_KEY_DATA_SCALE_Z = 8,
  MV1_KEY_DATA_TRANSLATE = 10,
  MV1_KEY_DATA_TRANSLATE_X = 11,
  MV1_KEY_DATA_TRANSLATE_Y = 12,
  MV1_KEY_DATA_TRANSLATE_Z = 13,
  MV1_KEY_DATA_MATRIX3X3 = 17,
  MV1_KEY_DATA_SHAPE = 18,
  MV1_KEY_TIME_EVEN = 0,
  MV1_KEY_TIME_EXPLICIT = 1,
};

// The floats one key of a key set of this type holds; 0 for a type that holds none.
inline int MV1_KeyValueFloats(int type) {
  switch (type) {
    case MV1_KEY_TYPE_QUATERNION:
    case MV1_KEY_TYPE_QUATERNION_DIRECT:
      return 4;
    case MV1_KEY_TYPE_VECTOR:
      return 3;
    case MV1_KEY_TYPE_MATRIX4X3:
      return 12;
    case MV1_KEY_TYPE_FLOAT:
      return 1;
    default:
      return 0;
  }
}

// ---- Base records --------------------------------------------------------------------------------

// Hands out consecutive areas of one block at 16-byte steps, the layout the .mv1 reader and the
// converter give a base's data and vertex blocks; with a null block it only adds up the bytes.
struct MV1_BLOCK_LAYOUT {
  uint8_t *Block;
  uint64_t Used;
  template <typename T> T *Take(uint64_t count, uint64_t unitBytes = sizeof(T)) {
    T *p = Block != nullptr && count != 0 ? reinterpret_cast<T *>(Block + Used) : nullptr;
    Used += (count * unitBytes + 15) & ~uint64_t(15);
    return p;
  }
};

struct MV1_BASE_MODEL;
struct MV1_BASE_FRAME;
struct MV1_BASE_MESH;
struct MV1_BASE_SHAPE;
struct MV1_BASE_PHYSICS_RIGIDBODY;
struct MV1_INST_MODEL;

// The fixed matrix form: row i holds column i of the row-vector 4x4 matrix; (0, 0, 0, 1) is implied.
struct MATRIX_4X3T {
  float m[3][4];
};

// An element's place in an instance's change-bit table.
struct MV1_CHANGE_INFO {
  int32_t Target;    // word of the element's own bit
  uint32_t *Fill;    // words to OR in from Target for the subtree; null for a mesh
  uint32_t Size;     // words in Fill
  uint32_t CheckBit;
};

// Position record (PositionUnitSize bytes): position, then MaxBoneBlendCount pairs; slot -1 ends.
struct MV1_BONE_WEIGHT {
  int32_t Slot;
  float Weight;
};
struct MV1_BASE_POSITION {
  VEC3F Position;
  MV1_BONE_WEIGHT Bones[1];  // MaxBoneBlendCount entries
};

struct MV1_BASE_NORMAL {
  VEC3F Normal, Tangent, Binormal;
};

// VertexUnitSize bytes: the fixed part, then UVSetCount x UVUnitCount floats.
struct MV1_BASE_MESH_VERTEX {
  int32_t PositionIndex;
  int32_t NormalIndex;
  uint8_t DiffuseColor[4];   // blue, green, red, alpha
  uint8_t SpecularColor[4];
  float ToonOutlineScale;
  float UVs[1];
};
static constexpr int MV1_MESH_VERTEX_FIXED_BYTES = 20;

struct MV1_BASE_MESH_FACE {
  uint16_t TriangleListType;
  uint16_t TriangleListIndex;
  int32_t VertexIndex[3];
};

struct MV1_BASE_TRIANGLE_LIST {
  MV1_BASE_MESH *Container;
  uint16_t VertexType;
  uint16_t VertexUnitSize;
  int32_t VertexCount;
  int32_t MaxBoneCount;
  int32_t UseBoneCount;
  int32_t UseBones[MV1_LIST_BONE_MAX];
  int32_t *MeshVertexIndices;
  int32_t MeshVertexIndicesSeparate;
  void *Vertices;
  int32_t VerticesSeparate;
  uint16_t IndexCount;
  uint16_t *Indices;
  // Unsigned: a full list of 65535 indices has as many outline indices, which a signed 16-bit count
  // would turn negative.
  uint16_t ToonOutlineIndexCount;
  uint16_t *ToonOutlineIndices;
  // Renderer fields.
  int32_t PackDrawMaxCount;
  void *RendererData;
};

// Triangle-list vertex layouts.
struct MV1_VERTEX_RIGID {
  VEC3F Position;
  float PositionW;
  VEC3F Normal;
  float NormalW;
};
struct MV1_VERTEX_SKIN4 {
  float Weights[4];
  VEC3F Position;
  float PositionW;
  VEC3F Normal;
  uint8_t Bones[4];
};
struct MV1_VERTEX_SKIN8 {
  float Weights[8];
  VEC3F Normal;
  uint8_t Bones0[4];
  VEC3F Position;
  uint8_t Bones1[4];
};
struct MV1_VERTEX_FREEBONE {
  VEC3F Position;
  float PositionW;
  VEC3F Normal;
  float NormalW;
  MV1_BONE_WEIGHT Bones[1];  // MaxBoneCount pairs
};
static_assert(sizeof(MV1_VERTEX_RIGID) == 32 && sizeof(MV1_VERTEX_SKIN4) == 48 && sizeof(MV1_VERTEX_SKIN8) == 64);

struct MV1_BASE_LIGHT {
  const char *Name;
  const wchar_t *NameW;
  int32_t Index;
  int32_t FrameIndex;
  int32_t Type;
  COLOR_RGBAF Diffuse, Specular, Ambient;
  float Range, Falloff, Attenuation0, Attenuation1, Attenuation2, Theta, Phi;
};

struct MV1_BASE_MATERIAL_LAYER {
  int32_t Reserved[2];
  int32_t Texture;
  int32_t BlendType;
};

struct MV1_BASE_MATERIAL {
  const char *Name;
  const wchar_t *NameW;
  int32_t Type;
  COLOR_RGBAF Diffuse, Ambient, Specular, Emissive;
  float Power;
  int32_t DiffuseLayerCount;
  MV1_BASE_MATERIAL_LAYER DiffuseLayers[MV1_MATERIAL_LAYER_MAX];
  int32_t SpecularLayerCount;
  MV1_BASE_MATERIAL_LAYER SpecularLayers[MV1_MATERIAL_LAYER_MAX];
  int32_t NormalLayerCount;
  MV1_BASE_MATERIAL_LAYER NormalLayers[MV1_MATERIAL_LAYER_MAX];
  int32_t DiffuseGradTexture, SpecularGradTexture, SphereMapTexture;
  int32_t DiffuseGradBlendType, SpecularGradBlendType, SphereMapBlendType;
  float OutlineWidth, OutlineDotWidth;
  COLOR_RGBAF OutlineColor;
  int32_t MaterialValueA, MaterialValueB, MaterialValueC;  // alpha test: on, function, reference
  int32_t DrawBlendMode;
  int32_t DrawBlendParam;
  int32_t AddColor[4];
};

struct MV1_BASE_TEXTURE {
  int32_t NamesSeparate;
  const char *Name;
  const wchar_t *NameW;
  int32_t AlphaPathSeparate;
  const char *AlphaFilePath;
  const wchar_t *AlphaFilePathW;
  void *AlphaImage;
  int32_t AlphaImageSize;
  int32_t ColorPathSeparate;
  const char *ColorFilePath;
  const wchar_t *ColorFilePathW;
  void *ColorImage;
  int32_t ColorImageSize;
  int32_t Width, Height;
  int32_t SemiTransparent;
  int32_t BumpImageFlag;
  float BumpImageNextPixelLength;
  int32_t GraphHandle;
  int32_t IsDefaultTexture;
  int32_t UseUserGraph, UserGraphHandle, UserGraphWidth, UserGraphHeight, UserGraphSemiTransparent;
  int32_t AddressModeU, AddressModeV;
  float ScaleU, ScaleV;
  int32_t FilterMode;
  int32_t ReverseFlag;
  int32_t Bmp32AllZeroAlphaToXRGB8;
};

struct MV1_SKINBONE_USE_FRAME {
  int32_t Frame;
  int32_t Slot;
};

struct MV1_BASE_SKINBONE {
  MATRIX_4X3T ModelLocalMatrix;
  int32_t ModelLocalMatrixKind;  // non-zero: a pure translation
  int32_t BoneFrame;
  int32_t UseFrameCount;
  MV1_SKINBONE_USE_FRAME *UseFrames;
};

struct MV1_BASE_SHAPE_VERTEX {
  int32_t TargetMeshVertex;
  VEC3F Position;
  VEC3F Normal;
};

struct MV1_BASE_SHAPE_MESH {
  MV1_BASE_MESH *TargetMesh;
  int32_t VertexCount;
  MV1_BASE_SHAPE_VERTEX *Vertices;
  int32_t VerticesSeparate;
};

struct MV1_BASE_SHAPE {
  MV1_BASE_FRAME *Container;
  const char *Name;
  const wchar_t *NameW;
  int32_t MeshCount;
  MV1_BASE_SHAPE_MESH *Meshes;
};

struct MV1_BASE_PHYSICS_RIGIDBODY {
  int32_t Index;
  const char *Name;
  const wchar_t *NameW;
  MV1_BASE_FRAME *TargetFrame;
  int32_t Group;
  uint32_t NoCollisionMask;
  int32_t ShapeType;
  VEC3F Size, Position, Rotation;
  float Mass, LinearDamping, AngularDamping, Restitution, Friction;
  int32_t PhysicsType;
  int32_t HasTargetFrame;
};

struct MV1_BASE_PHYSICS_JOINT {
  int32_t Index;
  const char *Name;
  const wchar_t *NameW;
  MV1_BASE_PHYSICS_RIGIDBODY *RigidBodyA, *RigidBodyB;
  VEC3F Position, Rotation, TranslateLimitMin, TranslateLimitMax, RotateLimitMin, RotateLimitMax, SpringTranslate,
      SpringRotate;
};

struct MV1_BASE_ANIM;

struct MV1_BASE_ANIMSET {
  int32_t Reserved;
  const char *Name;
  const wchar_t *NameW;
  int32_t KeyDataSize;
  int32_t Index;
  float MaxTime;
  int32_t AnimCount;
  MV1_BASE_ANIM *Anims;
  int32_t SetFlag0, SetFlag1, SetFlag2;  // additive, matrix-blend path, loop request
};

struct MV1_BASE_KEYSET {
  uint8_t Type;
  uint8_t DataType;
  uint8_t TimeType;
  int32_t TargetShapeIndex;
  int32_t Num;
  float UnitTime;
  union {
    float StartTime;  // evenly spaced keys
    float *KeyTime;   // explicit key times
  };
  void *KeyData;
};

struct MV1_BASE_ANIM {
  MV1_BASE_ANIMSET *Container;
  MV1_BASE_FRAME *TargetFrame;
  int32_t TargetFrameIndex;
  float MaxTime;
  int32_t RotateOrder;
  int32_t KeySetCount;
  MV1_BASE_KEYSET *KeySets;
};

struct MV1_BASE_FRAME {
  MV1_BASE_MODEL *Container;
  const char *Name;
  const wchar_t *NameW;
  int32_t Index;
  MV1_CHANGE_INFO DrawChangeInfo, MatrixChangeInfo;
  int32_t TotalMeshCount;
  int32_t TotalChildCount;
  MV1_BASE_FRAME *Parent, *FirstChild, *LastChild, *Prev, *Next;
  MATRIX_4X3T InitWorldMatrix;
  MATRIX_4X3T InitInverseWorldMatrix;
  int32_t LocalMatrixKind;  // 0 identity, 1 translation only, 2 general
  MATRIX_4X3T InitLocalMatrix;
  uint8_t ScaleUsed;
  VEC3F Translate;
  VEC3F Scale;
  int32_t RotateOrder;
  VEC3F Rotate;
  float Quaternion[4];
  int32_t IgnoreParentTransform;
  VEC3F PreRotate;
  VEC3F PostRotate;
  VEC3F MaxPosition, MinPosition;
  int32_t BoundsValid;
  uint32_t Flags;
  int32_t FrameValueA;  // skinned lists among the frame's meshes
  int32_t FrameValueB;  // triangles of the frame's own meshes
  int32_t FrameValueC;  // triangle-list vertices of the frame's own meshes
  int32_t MeshCount;
  MV1_BASE_MESH *Meshes;
  int32_t SkinBoneCount;
  MV1_BASE_SKINBONE *SkinBones;
  int32_t UseSkinBoneCount;
  MV1_BASE_SKINBONE **UseSkinBones;
  MV1_BASE_LIGHT *Light;
  int32_t MaxBoneBlendCount;
  float SmoothingAngle;
  int32_t SmoothingAngleUsed;
  int32_t PositionCount;
  int32_t PositionUnitSize;
  void *Positions;
  int32_t NormalCount;
  MV1_BASE_NORMAL *Normals;
  int32_t NormalsSeparate;
  int32_t ShapeCount;
  MV1_BASE_SHAPE *Shapes;
  MV1_BASE_PHYSICS_RIGIDBODY *PhysicsRigidBody;
};

struct MV1_BASE_MESH {
  MV1_BASE_FRAME *Container;
  MV1_BASE_MATERIAL *Material;
  MV1_CHANGE_INFO DrawChangeInfo;
  int32_t UseVertexDiffuseColor;
  int32_t UseVertexSpecularColor;
  int32_t VertexAlphaNotOpaque;
  VEC3F MaxPosition, MinPosition;
  int32_t TriangleListCount;
  MV1_BASE_TRIANGLE_LIST *TriangleLists;
  uint8_t Visible;
  uint8_t BackCulling;
  uint8_t HasShape;
  uint8_t SemiTransparent;
  int32_t UVSetCount;
  int32_t UVUnitCount;
  int32_t TriangleCount;
  int32_t VertexCount;
  int32_t VertexUnitSize;
  void *Vertices;
  int32_t VerticesSeparate;
  int32_t FaceCount;
  MV1_BASE_MESH_FACE *Faces;
};

// A block freed with its base (the chain of ExtraAllocations).
struct MV1_EXTRA_ALLOCATION {
  MV1_EXTRA_ALLOCATION *Next;
};

struct MV1_BASE_MODEL {
  HANDLE_HEADER Header;
  void *DataBuffer;
  uint64_t DataBufferSize;
  int32_t InstanceCount;
  MV1_INST_MODEL *FirstInstance, *LastInstance;
  int32_t UsePackDraw;
  int32_t PackDrawMaxCount;
  int32_t PackDrawMatrixUnit;
  int32_t HeaderValue8;
  uint32_t ModelKindFlag;
  wchar_t *FileTitle;
  wchar_t *FilePath;
  wchar_t *FolderPath;
  int32_t RefCount;
  int32_t DrawChangeTableSize;
  int32_t MatrixChangeTableSize;
  uint32_t *DrawChangeTable;
  uint32_t *MatrixChangeTable;
  int32_t FrameCount;
  MV1_BASE_FRAME *Frames;
  int32_t TopFrameCount;
  MV1_BASE_FRAME *FirstTopFrame, *LastTopFrame;
  int32_t FrameUseSkinBoneCount;
  MV1_BASE_SKINBONE **FrameUseSkinBones;
  int32_t MaterialCount;
  MV1_BASE_MATERIAL *Materials;
  int32_t TextureCount;
  MV1_BASE_TEXTURE *Textures;
  int32_t TextureArraySeparate;
  int32_t MeshCount;
  MV1_BASE_MESH *Meshes;
  int32_t LightCount;
  MV1_BASE_LIGHT *Lights;
  VEC3F MaxPosition, MinPosition;
  int32_t BoundsValid;
  int32_t SkinBoneCount;
  MV1_BASE_SKINBONE *SkinBones;
  int32_t SkinBoneUseFrameCount;
  MV1_SKINBONE_USE_FRAME *SkinBoneUseFrames;
  int32_t ShapeCount;
  MV1_BASE_SHAPE *Shapes;
  int32_t ShapeMeshCount;
  MV1_BASE_SHAPE_MESH *ShapeMeshes;
  int32_t ShapeVertexUsed;
  MV1_BASE_SHAPE_VERTEX *ShapeVertices;
  int32_t ShapeValueA, ShapeValueB, ShapeValueC, ShapeValueD, ShapeValueE;
  int32_t PhysicsRigidBodyCount;
  MV1_BASE_PHYSICS_RIGIDBODY *PhysicsRigidBodies;
  int32_t PhysicsJointCount;
  MV1_BASE_PHYSICS_JOINT *PhysicsJoints;
  int32_t TriangleListCount;
  MV1_BASE_TRIANGLE_LIST *TriangleLists;
  int32_t PackMaxVertexCount, PackMinVertexCount;
  int32_t PackMaxIndexCount, PackMinIndexCount;
  int32_t PackMaxBoneCount, PackMinBoneCount;
  int32_t NormalVertexUsed, Skin4VertexUsed, Skin8VertexUsed;
  int32_t FreeBoneVertexBytesUsed, FramePositionBytesUsed, FrameNormalUsed, MeshVertexBytesUsed, MeshFaceUsed,
      TriangleListIndexUsed;
  void *VertexBuffer;
  uint32_t VertexBufferSize;
  void *NormalVertices, *Skin4Vertices, *Skin8Vertices, *FreeBoneVertices;
  void *FramePositions;
  MV1_BASE_NORMAL *FrameNormals;
  void *MeshVertices;
  MV1_BASE_MESH_FACE *MeshFaces;
  int32_t *TriangleListIndices;
  float PhysicsGravity;
  int32_t IndexUsed;
  uint16_t *Indices;
  int32_t IndexCapacity;  // entries of the first half of Indices
  int32_t HeaderValue164;
  int32_t HeaderValue168;
  int32_t StringBytesUsed;
  char *StringBuffer;
  int32_t StringBytesUsedW;
  wchar_t *StringBufferW;
  int32_t KeyDataUsed;
  void *KeyData;
  int32_t AnimKeySetCount;
  MV1_BASE_KEYSET *AnimKeySets;
  int32_t AnimCount;
  MV1_BASE_ANIM *Anims;
  int32_t AnimSetCount;
  MV1_BASE_ANIMSET *AnimSets;
  MV1_BASE_ANIM **AnimTable;
  // Renderer fields.
  void *RendererData;
  MV1_EXTRA_ALLOCATION *ExtraAllocations;
};

// ---- Instance records ----------------------------------------------------------------------------

struct MV1_DRAW_STATE {
  uint8_t Visible;
  uint8_t UseColorScale;
  COLOR_RGBAF DiffuseScale, AmbientScale, SpecularScale, EmissiveScale;
  float OpacityRate;
};

struct MV1_COLLISION_GRID;
struct MV1_INST_FRAME;
struct MV1_INST_MESH;
struct MV1_INST_SHAPE;
struct MV1_INST_MATERIAL;
struct MV1_ANIM_INST;
struct MV1_ANIMSET_INST;

struct MV1_INST_FRAME {
  int32_t ModelHandle;
  MV1_INST_MODEL *Container;
  int32_t ChildIndex;
  MV1_BASE_FRAME *BaseData;
  MV1_INST_FRAME *Parent, *FirstChild, *Prev, *Next;
  int32_t ChildCount;
  MV1_INST_FRAME **ChildList;
  uint8_t UserMatrixSet;
  MATRIX_4X3T UserMatrix;
  uint8_t WorldMatrixOverrideSet;
  MATRIX_4X3T WorldMatrixOverride;
  MV1_CHANGE_INFO *MatrixChangeInfo;
  uint32_t *MatrixChangeWord;
  MATRIX_4X3T WorldMatrix;
  uint8_t WorldMatrixScaled;
  uint8_t WorldMatrix4x4Valid;
  MAT4F WorldMatrix4x4;
  int32_t TextureTransformSet;
  MAT4F TextureTransform;
  MATRIX_4X3T **UseSkinBoneMatrices;
  uint8_t PolyListValid[4];
  MV1_POLY_LIST *PolyLists[4];
  uint8_t CollInfoValid;
  MV1_COLLISION_GRID *CollInfo;
  MV1_INST_MESH *Meshes;
  MV1_INST_SHAPE *Shapes;
  uint8_t ShapeChanged;
  MV1_CHANGE_INFO *DrawChangeInfo;
  uint32_t *DrawChangeWord;
  MV1_DRAW_STATE DrawState;
  uint8_t CombinedVisible;
  uint8_t CombinedUseColorScale;
  COLOR_RGBAF CombinedDiffuseScale, CombinedAmbientScale, CombinedSpecularScale, CombinedEmissiveScale;
  float CombinedOpacityRate;
  uint8_t SemiTransStateValid;
};

struct MV1_INST_TRIANGLE_LIST {
  MV1_INST_MESH *Container;
  MV1_BASE_TRIANGLE_LIST *BaseData;
  void *ShapeVertices;
  void *RendererData;
  uint64_t RendererArea[4];
};

struct MV1_INST_MESH {
  MV1_INST_FRAME *Container;
  MV1_BASE_MESH *BaseData;
  MV1_INST_MATERIAL *Material;
  MV1_CHANGE_INFO *DrawChangeInfo;
  uint32_t *DrawChangeWord;
  MV1_DRAW_STATE DrawState;
  uint8_t CombinedVisible;
  uint8_t CombinedUseColorScale;
  COLOR_RGBAF CombinedDiffuseScale, CombinedAmbientScale, CombinedSpecularScale, CombinedEmissiveScale;
  float CombinedOpacityRate;
  uint8_t SemiTransStateValid;
  uint8_t SemiTransState;
  void *ShapeVertices;  // 24-byte work entries, one per mesh vertex
  MV1_INST_TRIANGLE_LIST *TriangleLists;
  int32_t BlendModeOverride;
  int32_t BlendParamOverride;
  uint8_t PolyListValid[2];
  MV1_POLY_LIST *PolyLists[2];
  uint8_t CollInfoValid;
  MV1_COLLISION_GRID *CollInfo;
};

struct MV1_INST_SHAPE {
  MV1_INST_FRAME *Container;
  MV1_BASE_SHAPE *BaseData;
  int32_t RateMode;
  float Rate;
};

struct MV1_INST_MATERIAL {
  MV1_BASE_MATERIAL *BaseData;
  COLOR_RGBAF Diffuse, Ambient, Specular, Emissive;
  float Power;
  float MaterialParams[4];
  int32_t DiffuseLayerCount;
  MV1_BASE_MATERIAL_LAYER DiffuseLayers[MV1_MATERIAL_LAYER_MAX];
  int32_t SpecularLayerCount;
  MV1_BASE_MATERIAL_LAYER SpecularLayers[MV1_MATERIAL_LAYER_MAX];
  int32_t DiffuseGradTexture, SpecularGradTexture, SphereMapTexture;
  int32_t DiffuseGradBlendType, SpecularGradBlendType, SphereMapBlendType;
  float OutlineWidth, OutlineDotWidth;
  COLOR_RGBAF OutlineColor;
  int32_t MaterialValueA, MaterialValueB, MaterialValueC;
  int32_t DrawBlendMode, DrawBlendParam;
  int32_t AddColor[4];
};

struct MV1_INST_TEXTURE {
  MV1_BASE_TEXTURE *BaseData;
  const char *AlphaFilePath;
  const wchar_t *AlphaFilePathW;
  void *AlphaImage;
  int32_t AlphaImageSize;
  const char *ColorFilePath;
  const wchar_t *ColorFilePathW;
  void *ColorImage;
  int32_t ColorImageSize;
  int32_t OwnImageSemiTransparent;
  int32_t BumpImageFlag;
  float BumpImageNextPixelLength;
  int32_t OwnImageLoaded;
  int32_t OwnGraphHandle;
  int32_t OwnImageReserved;
  int32_t UseUserGraph, UserGraphHandle, UserGraphWidth, UserGraphHeight, UserGraphSemiTransparent;
  int32_t AddressModeU, AddressModeV;
  float ScaleU, ScaleV;
  int32_t FilterMode;
  int32_t ReverseFlag;
  int32_t Bmp32AllZeroAlphaToXRGB8;
};

// Model physics (run-time rigid bodies) is not built: the records keep their places.
struct MV1_INST_PHYSICS_RIGIDBODY {
  MV1_BASE_PHYSICS_RIGIDBODY *BaseData;
  MV1_INST_FRAME *TargetFrame;
  void *Physics;
};
struct MV1_INST_PHYSICS_JOINT {
  MV1_BASE_PHYSICS_JOINT *BaseData;
  void *Physics;
};

// ---- Animation attach records --------------------------------------------------------------------

struct MV1_KEY_CURSOR {
  MV1_BASE_KEYSET *KeySet;
  int32_t ShapeIndex;
  float Value;
  int32_t KeyIndex;
};

struct MV1_ANIM_INST {
  MV1_BASE_ANIM *BaseData;
  MV1_INST_FRAME *Frame;
  uint32_t ValidFlags;
  VEC3F Scale;
  VEC3F Translate;
  int32_t RotateOrder;
  VEC3F Rotate;
  float Quaternion[4];
  MATRIX_4X3T KeyMatrix;
  float *ShapeWeights;
  uint8_t LocalMatrixValid;
  MATRIX_4X3T LocalMatrix;
  uint8_t ScaleUsed;
  MV1_KEY_CURSOR *KeyCursors;
};

struct MV1_ANIMSET_INST {
  MV1_BASE_ANIMSET *BaseData;
  uint8_t Evaluated;
  float Time;
  MV1_ANIM_INST *Anims;
};

struct MV1_ANIM_SLOT {
  uint8_t Used;
  uint8_t NoShapeBlend;
  int32_t SourceBaseHandle;
  int32_t AnimSetIndex;
  int32_t BoundFrameCount;
  MV1_ANIMSET_INST *AnimSetInst;
};

struct MV1_ANIM_BLEND {
  uint8_t Enabled;
  float BlendRate;
  uint8_t FrameTimeSet;
  float FrameTime;
  MV1_ANIM_INST *AnimInst;
};

// ---- Collision records ---------------------------------------------------------------------------

struct MV1_COLLISION_ENTRY {
  MV1_POLY_LIST_POLYGON *Polygon;
  MV1_COLLISION_ENTRY *Next;
};

struct MV1_COLLISION_CHUNK {
  int32_t Capacity;
  int32_t Count;
  MV1_COLLISION_ENTRY *Entries;
  MV1_COLLISION_CHUNK *Next;
};

struct MV1_COLLISION_QUERY_FORM;  // QnModelCollision

struct MV1_COLLISION_GRID {
  int32_t DivX, DivY, DivZ;
  VEC3F Min, Max, Size;
  VEC3F CellSize;
  VEC3F InvCellSize;
  MV1_COLLISION_ENTRY **Cells;
  MV1_COLLISION_CHUNK *FirstChunk;
  MV1_COLLISION_CHUNK *CurrentChunk;
  // The cells and polygons laid out for the line test, made at its first use after the grid or its
  // list changed (a separate block, freed with the grid); null until then.
  MV1_COLLISION_QUERY_FORM *QueryForm;
};

// ---- The instance ---------------------------------------------------------------------------------

struct MV1_INST_MODEL {
  HANDLE_HEADER Header;
  void *DataBuffer;
  MV1_INST_MODEL *Next, *Prev;
  int32_t BaseHandle;
  MV1_BASE_MODEL *Base;
  uint32_t *DrawChangeTable;
  uint32_t *MatrixChangeTable;
  uint32_t DrawChangeTableSize;
  uint32_t MatrixChangeTableSize;
  VEC3D Translation;
  int32_t RotationMode;
  VEC3F Rotation;
  VEC3F Scale;
  MATRIX_4X3T WorldMatrixOverride;
  uint8_t WorldMatrixOverrideSet;
  uint8_t MatrixValid;
  MATRIX_4X3T WorldMatrix;
  uint8_t WorldMatrixScaled;
  MV1_INST_FRAME *Frames;
  int32_t TopFrameCount;
  MV1_INST_FRAME **TopFrames;
  MATRIX_4X3T **FrameUseSkinBoneMatrices;
  MATRIX_4X3T *SkinBoneMatrices;
  int32_t PackDrawCount;
  MATRIX_4X3T *PackDrawMatrices;
  void *ShapeVertices;
  uint8_t ShapeChanged;
  uint8_t DisableShape;
  MV1_INST_PHYSICS_RIGIDBODY *PhysicsRigidBodies;
  MV1_INST_PHYSICS_JOINT *PhysicsJoints;
  MV1_INST_TRIANGLE_LIST *TriangleLists;
  MV1_INST_MESH *Meshes;
  MV1_INST_SHAPE *Shapes;
  MV1_INST_MATERIAL *Materials;
  MV1_INST_TEXTURE *Textures;
  int32_t TexturesSeparate;
  void *ShapeNormalVertices, *ShapeSkin4Vertices, *ShapeSkin8Vertices, *ShapeFreeBoneVertices;
  uint8_t PolyListValid[4];
  MV1_POLY_LIST *PolyLists[4];
  uint8_t CollInfoValid;
  MV1_COLLISION_GRID *CollInfo;
  int32_t AnimSlotUsedCount;
  int32_t AnimSlotCapacity;
  MV1_ANIM_SLOT *AnimSlots;
  MV1_ANIM_BLEND *AnimBlendTable;
  uint8_t AnimEvaluated;
  MV1_DRAW_STATE DrawState;
  uint8_t SemiTransStateValid;
  uint8_t PremultipliedAlphaOutput;
  int32_t RendererSetting0, RendererSetting1, RendererSetting2;
  int32_t ZEnable, ZWriteEnable, ZFunc, DepthBias;
  uint8_t WireFrame;
  int32_t MaxAnisotropy;
  float PhysicsGravity;
  void *PhysicsWorld;
};

// ---- Loading -------------------------------------------------------------------------------------

// The file reader a caller may give a load for the further files of a model.
struct MV1_FILE_READER {
  int (*Read)(const char *path, void **data, int *size, void *userData);
  void (*Release)(void *data, void *userData);
  void *UserData;
};

struct MV1_LOAD_SETTINGS {
  GRAPH_LOAD_PARAM TextureLoadParam;
  int32_t RecalcNormals;
  float SmoothingAngle;
  int32_t IgnoreScale;
  int32_t OptimizeVertices;
  int32_t AddDegeneratePolygons;
  int32_t PhysicsMode;
  int32_t UseGravity;
  float Gravity;
  int32_t PhysicsBakeValue;
  int32_t PhysicsBakeFlag;
  int32_t UsePackDraw;
  int32_t MaxBonesPerTriangleList;
  int32_t TextureNamesOnly;
  int32_t IgnoreIK;
  float MotionGravityTable[MV1_MOTION_GRAVITY_ENTRIES][3];
  int32_t UseExtraMotionFile;
  wchar_t ExtraMotionFile[MV1_EXTRA_MOTION_CHARS];
  wchar_t ExtraMotionFolder[MV1_EXTRA_MOTION_CHARS];
};

struct MV1_LOAD_SOURCE {
  MV1_LOAD_SETTINGS Settings;
  const uint8_t *FileImage;  // followed by one NUL byte
  int32_t FileSize;
  const wchar_t *FilePath;
  const wchar_t *FileTitle;
  const wchar_t *FolderPath;
  const MV1_FILE_READER *FileReader;
};

// ---- Module state ---------------------------------------------------------------------------------

struct MV1_MODULE_STATE {
  uint8_t Ready;
  MV1_LOAD_SETTINGS Settings;  // the global load settings (the snapshot takes TextureLoadParam anew)
  int32_t PhysicsFilterMode;
  int32_t PhysicsFilterCount;
  char PhysicsFilterNames[MV1_PHYSICS_FILTER_FRAGMENTS][MV1_PHYSICS_FILTER_CHARS];
  wchar_t PhysicsFilterNamesW[MV1_PHYSICS_FILTER_FRAGMENTS][MV1_PHYSICS_FILTER_CHARS];
  MV1_INST_MODEL *PendingPackDraw;
  void *DrawWorkBuffer;
  int32_t DrawWorkBufferMeshes;
  void *CollisionWorkBuffer;
  uint64_t CollisionWorkBufferSize;
  int32_t WhiteTextureHandle;
  int32_t BlackTextureHandle;
  int32_t ToonRampTextureHandle;
  int32_t LinearRampTextureHandle;
};

extern MV1_MODULE_STATE g_MV1Module;

// ---- Read model ----------------------------------------------------------------------------------

struct MEMCHAIN_BLOCK {
  void *Data;
  MEMCHAIN_BLOCK *Prev;  // the newer block, null for the head
  MEMCHAIN_BLOCK *Next;  // the older block
  uint64_t TotalSize;
};

struct MV1_READ_FRAME;
struct MV1_READ_MESH;
struct MV1_READ_MATERIAL;
struct MV1_READ_TEXTURE;
struct MV1_READ_SHAPE;
struct MV1_READ_ANIM;
struct MV1_READ_KEYSET;

struct MV1_READ_LIGHT {
  const char *Name;
  const wchar_t *NameW;
  int32_t Index;
  int32_t FrameIndex;
  int32_t Type;
  COLOR_RGBAF Diffuse, Specular, Ambient;
  float Range, Falloff, Attenuation0, Attenuation1, Attenuation2, Theta, Phi;
};

struct MV1_READ_FACE {
  uint32_t IndexCount;
  int32_t Reserved;
  uint32_t *VertexIndex;
  uint32_t *NormalIndex;
  uint32_t *VertexColorIndex;
  uint32_t *UVIndex[MV1_READ_UVSET_MAX];
  uint32_t MaterialIndex;
  int32_t ConverterValue[3];
};

struct MV1_READ_SKINWEIGHT_DATA {
  uint32_t PositionIndex;
  float Weight;
};

struct MV1_READ_SKINWEIGHT {
  MAT4F ModelLocalMatrix;
  int32_t BoneFrame;
  int32_t DataCount;
  MV1_READ_SKINWEIGHT_DATA *Data;
};

struct MV1_READ_FRAME {
  MV1_READ_FRAME *Prev, *Next;
  int32_t Index;
  const char *Name;
  const wchar_t *NameW;
  int32_t TotalMeshCount, TotalChildCount;
  int32_t Visible;
  MAT4F Matrix;
  VEC3F Translate;
  VEC3F Scale;
  VEC3F Rotate;
  int32_t RotateOrder;
  float Quaternion[4];
  int32_t IgnoreParentTransform;
  int32_t PreRotateUsed, PostRotateUsed;
  VEC3F PreRotate, PostRotate;
  MV1_READ_LIGHT *Light;
  int32_t MaxBoneBlendCount;
  float SmoothingAngle;
  int32_t MeshCount;
  MV1_READ_MESH *MeshFirst, *MeshLast;
  int32_t ShapeCount;
  MV1_READ_SHAPE *ShapeFirst, *ShapeLast;
  MV1_READ_FRAME *Parent, *FirstChild, *LastChild, *NextSibling, *PrevSibling;
  MV1_BASE_FRAME *BaseFrame;
};

struct MV1_READ_MESH {
  MV1_READ_MESH *Prev, *Next;
  int32_t Index;
  int32_t FaceCount;
  MV1_READ_FACE *Faces;
  uint32_t *FaceIndexBuffer;
  int32_t FaceIndexUnit;
  int32_t PositionCount;
  VEC3F *Positions;
  float *ToonOutlineScales;
  int32_t NormalCount;
  VEC3F *Normals;
  uint8_t *NormalFlags;  // converter work arrays
  VEC3F *Binormals;
  VEC3F *Tangents;
  int32_t VertexColorCount;
  COLOR_RGBAF *VertexColors;
  int32_t UVCount[MV1_READ_UVSET_MAX];
  float *UVs[MV1_READ_UVSET_MAX];  // four floats per entry, u and v first
  int32_t MaterialCount;
  MV1_READ_MATERIAL *Materials[MV1_READ_MESH_MATERIAL_MAX];
  int32_t SkinWeightCount;
  MV1_READ_SKINWEIGHT *SkinWeights[MV1_READ_MESH_SKINWEIGHT_MAX];
  int32_t HasShape;
  MV1_READ_FRAME *Container;
  MV1_READ_MESH *NextInFrame, *PrevInFrame;
};

struct MV1_READ_TEXTURE {
  MV1_READ_TEXTURE *Prev, *Next;
  int32_t Index;
  const char *Name;
  const wchar_t *NameW;
  int32_t AddressModeU, AddressModeV;
  float ScaleU, ScaleV;
  int32_t FilterMode;
  const char *ColorFilePath;
  const wchar_t *ColorFilePathW;
  const char *AlphaFilePath;
  const wchar_t *AlphaFilePathW;
  int32_t BumpImageFlag;
  float BumpImageNextPixelLength;
  int32_t LayerBlendType;
  int32_t ReverseFlag;
  int32_t Bmp32AllZeroAlphaToXRGB8;
};

struct MV1_READ_MATERIAL {
  MV1_READ_MATERIAL *Prev, *Next;
  int32_t Index;
  const char *Name;
  const wchar_t *NameW;
  int32_t Type;
  int32_t TwoSided;
  int32_t ReversedFaceCopies;
  int32_t DiffuseLayerCount;
  MV1_READ_TEXTURE *DiffuseTextures[MV1_READ_MATERIAL_TEXTURE_MAX];
  int32_t SpecularLayerCount;
  MV1_READ_TEXTURE *SpecularTextures[MV1_READ_MATERIAL_TEXTURE_MAX];
  int32_t NormalLayerCount;
  MV1_READ_TEXTURE *NormalTextures[MV1_READ_MATERIAL_TEXTURE_MAX];
  COLOR_RGBAF Ambient, Diffuse, Specular, Emissive;
  float Power;
  int32_t DiffuseGradTextureDefault, SpecularGradTextureDefault;
  MV1_READ_TEXTURE *DiffuseGradTexture, *SpecularGradTexture, *SphereMapTexture;
  int32_t DiffuseGradBlendType, SpecularGradBlendType, SphereMapBlendType;
  float OutlineWidth, OutlineDotWidth;
  COLOR_RGBAF OutlineColor;
  int32_t DrawBlendMode, DrawBlendParam;
};

struct MV1_READ_SHAPE_VERTEX {
  uint32_t TargetPosition;
  VEC3F Position;
  VEC3F Normal;
};

struct MV1_READ_SHAPE {
  MV1_READ_SHAPE *Prev, *Next;
  int32_t Index;
  const char *Name;
  const wchar_t *NameW;
  MV1_READ_MESH *TargetMesh;
  int32_t Reserved;
  int32_t VertexCount;
  MV1_READ_SHAPE_VERTEX *Vertices;
  int32_t *PositionToShapeVertex;
  MV1_READ_FRAME *Container;
  MV1_READ_SHAPE *NextInFrame, *PrevInFrame;
};

struct MV1_READ_RIGIDBODY {
  MV1_READ_RIGIDBODY *Prev, *Next;
  int32_t Index;
  const char *Name;
  const wchar_t *NameW;
  MV1_READ_FRAME *TargetFrame;
  int32_t Group;
  uint32_t NoCollisionMask;
  int32_t ShapeType;
  VEC3F Size, Position, Rotation;
  float Mass, LinearDamping, AngularDamping, Restitution, Friction;
  int32_t PhysicsType;
  int32_t HasTargetFrame;
};

struct MV1_READ_JOINT {
  MV1_READ_JOINT *Prev, *Next;
  int32_t Index;
  const char *Name;
  const wchar_t *NameW;
  int32_t RigidBodyA, RigidBodyB;
  VEC3F Position, Rotation, TranslateLimitMin, TranslateLimitMax, RotateLimitMin, RotateLimitMax, SpringTranslate,
      SpringRotate;
};

struct MV1_READ_ANIMSET {
  MV1_READ_ANIMSET *Prev, *Next;
  int32_t Index;
  const char *Name;
  const wchar_t *NameW;
  int32_t Reserved;
  float MaxTime;
  int32_t SetFlag0, SetFlag1, SetFlag2;
  int32_t AnimCount;
  MV1_READ_ANIM *AnimFirst, *AnimLast;
};

struct MV1_READ_ANIM {
  MV1_READ_ANIMSET *Container;
  MV1_READ_ANIM *Prev, *Next;
  int32_t Index;
  int32_t TargetFrameIndex;
  float MaxTime;
  int32_t RotateOrder;
  int32_t KeySetCount;
  MV1_READ_KEYSET *KeySetFirst, *KeySetLast;
  MV1_READ_ANIM *PrevInSet, *NextInSet;
};

struct MV1_READ_KEYSET {
  MV1_READ_KEYSET *Prev, *Next;
  int32_t Index;
  uint8_t Type;
  uint8_t DataType;
  uint8_t TimeType;
  int32_t TargetShapeIndex;
  int32_t HeaderValue;
  int32_t Num;
  float UnitTime;
  union {
    float StartTime;
    float *KeyTime;
  };
  void *KeyData;
  MV1_READ_KEYSET *PrevInAnim, *NextInAnim;
};

struct MV1_READ_MODEL {
  MEMCHAIN_BLOCK *MemChain;
  int32_t CharCodeFormat;
  wchar_t *FilePath;
  wchar_t *FileTitle;
  int32_t ReverseWinding, AutoNormalFlag, KeyDataSize, TranslucentNoCulling, NoKeySetSplit;
  int32_t ModelKindFlag;
  int32_t TotalMeshCount, DrawChangeTableSize, MatrixChangeTableSize;
  int32_t FrameCount;
  MV1_READ_FRAME *FrameFirst, *FrameLast;
  int32_t MaterialCount;
  MV1_READ_MATERIAL *MaterialFirst, *MaterialLast;
  int32_t TextureCount;
  MV1_READ_TEXTURE *TextureFirst, *TextureLast;
  int32_t MeshCount;
  MV1_READ_MESH *MeshFirst, *MeshLast;
  int32_t ShapeCount;
  MV1_READ_SHAPE *ShapeFirst, *ShapeLast;
  int32_t RigidBodyCount;
  MV1_READ_RIGIDBODY *RigidBodyFirst, *RigidBodyLast;
  int32_t JointCount;
  MV1_READ_JOINT *JointFirst, *JointLast;
  int32_t LightCount;
  int32_t AnimSetCount;
  MV1_READ_ANIMSET *AnimSetFirst, *AnimSetLast;
  int32_t AnimCount;
  MV1_READ_ANIM *AnimFirst, *AnimLast;
  int32_t AnimKeySetCount;
  MV1_READ_KEYSET *AnimKeySetFirst, *AnimKeySetLast;
  int32_t ConverterTotals[24];  // counts and byte sizes gathered by the converter
  int32_t StringSize;
  int32_t StringSizeW;
  int32_t ShapeMeshCount, ShapeVertexCount;
  int32_t SkinWeightCount;
};

// ---- Functions: module and loading (QnModel) -------------------------------------------------------

int MV1InitializeModule(void);
int MV1ShutdownModule(void);
int MV1DestroyAllModels(void);
int MV1DestroyAllModelBases(void);
int MV1CaptureLoadSettings(MV1_LOAD_SETTINGS *settings);
int MV1StartModelLoad(const MV1_LOAD_SETTINGS *settings, const wchar_t *widePath, int async);
int MV1LoadModelCore(const MV1_LOAD_SETTINGS *settings, int modelHandle, const wchar_t *widePath,
                     const wchar_t *folderPath, const wchar_t *fileTitle, int async);
// Buffers in bytes (3072 and 2048 in the loader).
int MV1SplitModelPath(const wchar_t *widePath, wchar_t *titleOut, int titleOutBytes, wchar_t *folderOut,
                      int folderOutBytes);
int MV1CreateModelBaseHandle(int async);
int MV1IsPhysicsBodyExcluded(const char *name, int flag);
int MV1IsPhysicsBodyExcludedW(const wchar_t *name, int flag);
int MV1ReleaseModelBase(HANDLE_HEADER *record);
int MV1ReleaseModelInstance(HANDLE_HEADER *record);
// The record of a handle of the type, its pending asynchronous load completed first; null when the
// module is not ready, the handle is invalid or the completion fails.
MV1_BASE_MODEL *MV1_GetBase(int handle);
MV1_INST_MODEL *MV1_GetModel(int handle);
// An instance record also before MV1MakeModel filled it; complete 0 leaves a pending load pending.
MV1_INST_MODEL *MV1_GetModelRecord(int handle, int complete);
// The model-file importers of other formats, tried after the .mv1 reader.
int MV1LoadMQO(const MV1_LOAD_SOURCE *source, int async);
int MV1LoadXFile(const MV1_LOAD_SOURCE *source, int async);
int MV1LoadPMX(const MV1_LOAD_SOURCE *source, int async);
int MV1LoadPMD(const MV1_LOAD_SOURCE *source, int async);
int MV1LoadVMDOnly(const MV1_LOAD_SOURCE *source, int async);

// ---- Functions: base records and preparation (QnModelBase) ---------------------------------------

int MV1SetupChangeBits(MV1_CHANGE_INFO *info, uint32_t *fill, int bit, int count);
void MV1ComputeInitialMatrices(MV1_BASE_MODEL *base);
void MV1UpdateMeshTranslucency(MV1_BASE_MODEL *base);
void MV1BuildPackDrawInfo(MV1_BASE_MODEL *base);
int MV1FillTriangleListVertices(MV1_BASE_TRIANGLE_LIST *list);
void MV1BuildToonOutlineIndices(MV1_BASE_TRIANGLE_LIST *list);
int MV1MakeMeshTangents(MV1_BASE_MESH *mesh);
// The texture-space axes of one triangle from its positions and first-set texture coordinates (read
// and base tangents alike): per axis -A / C and -B / C, or 1 and 0 where the test fails or C is 0.
void MV1_FaceTangentFrame(const VEC3F p[3], const float u[3], const float v[3], float tangent[3], float binormal[3]);
// Record helpers shared by the model files.
inline MV1_BASE_POSITION *MV1_FramePosition(const MV1_BASE_FRAME *frame, int index) {
  return reinterpret_cast<MV1_BASE_POSITION *>(static_cast<uint8_t *>(frame->Positions) +
                                               int64_t(index) * frame->PositionUnitSize);
}
inline MV1_BASE_MESH_VERTEX *MV1_MeshVertex(const MV1_BASE_MESH *mesh, int index) {
  return reinterpret_cast<MV1_BASE_MESH_VERTEX *>(static_cast<uint8_t *>(mesh->Vertices) +
                                                  int64_t(index) * mesh->VertexUnitSize);
}
inline uint8_t *MV1_ListVertex(const MV1_BASE_TRIANGLE_LIST *list, int index) {
  return static_cast<uint8_t *>(list->Vertices) + int64_t(index) * list->VertexUnitSize;
}
// Bytes of a list vertex of a type (type 3: of maxBoneCount bone slots).
inline int MV1_ListVertexUnitSize(int type, int maxBoneCount) {
  return type == MV1_VERTEX_TYPE_RIGID ? 32
         : type == MV1_VERTEX_TYPE_SKIN_4BONE ? 48
         : type == MV1_VERTEX_TYPE_SKIN_8BONE ? 64
                                              : int((int64_t(maxBoneCount) * 8 + 47) & ~int64_t(15));
}
// The first UV pair of a mesh vertex; (0, 0) when the mesh has none.
void MV1_MeshVertexUV(const MV1_BASE_MESH *mesh, const MV1_BASE_MESH_VERTEX *vertex, float *u, float *v);
// A texture of the base by number, null when out of range.
inline MV1_BASE_TEXTURE *MV1_BaseTexture(const MV1_BASE_MODEL *base, int index) {
  return index >= 0 && index < base->TextureCount ? &base->Textures[index] : nullptr;
}
// Adds frame f's shapes, each at its weight (its rate, plus the playing animations' weights in rate
// mode 0), to the shaped vertex copies of their target meshes; nothing when the model's shapes are off.
void MV1_AddFrameShapes(MV1_INST_MODEL *model, int f);
// Puts the base positions and normals back into the shaped vertex copies of the meshes whose frame's
// shape changed (before MV1_AddFrameShapes adds the weights again).
void MV1_ResetShapeVertices(MV1_INST_MODEL *model);
// The shaped position of list vertex k from its mesh's shaped copy (position and normal pairs); the
// origin when the list's number is out of the mesh's range.
inline VEC3F MV1_ShapedListPosition(const MV1_BASE_MESH *mesh, const MV1_BASE_TRIANGLE_LIST *list, const VEC3F *shaped,
                                    int k) {
  const int mv = list->MeshVertexIndices[k];
  return mv >= 0 && mv < mesh->VertexCount ? shaped[mv * 2] : VEC3F{};
}
// A hardware renderer's per-instance storage of a shaped list made: 1 when made (the list's shape is
// then written at the next update), 0 when there is nothing to make, -1 when it cannot be made.
typedef int (*MV1_SHAPE_STORAGE_MAKE)(MV1_INST_MODEL *model, MV1_BASE_TRIANGLE_LIST *list, int async);
// Offers every shaped list of an instance to make; a list given storage marks its frame and the model
// as changed. 0, or -1 as soon as make fails.
int MV1_MakeShapeStorage(MV1_INST_MODEL *model, MV1_SHAPE_STORAGE_MAKE make, int async);
// Where a hardware renderer puts the new positions of a shaped list of a changed frame.
typedef void (*MV1_SHAPED_LIST_WRITE)(MV1_INST_MODEL *model, const MV1_BASE_MESH *mesh, MV1_BASE_TRIANGLE_LIST *list,
                                      const VEC3F *shaped);
// The shape update of the hardware renderers: when the model's shapes changed, the shaped copies of
// the changed frames' meshes are made again and each of their lists goes to write. 0, or -1 for a
// handle that is no model.
int MV1_UpdateShapes(int modelHandle, MV1_SHAPED_LIST_WRITE write);
// A list vertex as the hardware renderers lay it out: its mesh vertex (null when the list's number is
// out of range; colours and UV sets come from it), its normal record (a zero record when out of
// range), the position (pos when given) and eight bone numbers and weights (the four-bone types fill
// the first four). Pack copy c moves the bone numbers to the c-th queued instance's; a rigid list
// takes the copy's own matrix as its first bone.
struct MV1_LIST_VERTEX_DATA {
  const MV1_BASE_MESH_VERTEX *MeshVertex;
  const MV1_BASE_NORMAL *Normal;
  VEC3F Position;
  uint8_t Bones[8];
  float Weights[8];
};
void MV1_ReadListVertex(const MV1_BASE_TRIANGLE_LIST *list, int k, int copy, const VEC3F *pos,
                        MV1_LIST_VERTEX_DATA *out);
// A list's triangle and toon-outline indices as the hardware renderers' 16-bit buffers hold them,
// repeated for each pack copy with the copy's vertices (copy c's indices shifted by c vertex counts).
void MV1_WritePackIndices(const MV1_BASE_TRIANGLE_LIST *list, int copies, uint16_t *indices, uint16_t *outline);
// Frees every block that a base's termination frees (also a half-built base); clears the pointers.
void MV1_FreeBaseData(MV1_BASE_MODEL *base);

// ---- Functions: position merging and normal remaking (QnModelOptimize) ---------------------------

int MV1OptimizePositions(int baseHandle);
int MV1OptimizeFramePositions(MV1_BASE_FRAME *frame);
int MV1RemakeNormals(int baseHandle, float smoothingAngle, int async);
int MV1RemakeFrameNormals(MV1_BASE_FRAME *frame, float smoothingAngle);

// ---- Functions: textures (QnModelTexture) --------------------------------------------------------

int MV1LoadTexture(void **colorImage, int32_t *colorImageSize, void **alphaImage, int32_t *alphaImageSize,
                   int32_t *graphHandle, int32_t *semiTransparent, int32_t *isDefault, char **colorPathOut,
                   char **alphaPathOut, wchar_t **colorPathOutW, wchar_t **alphaPathOutW, const wchar_t *colorPath,
                   const wchar_t *alphaPath, const wchar_t *folder, int bumpFlag, float bumpScale, int reverseFlag,
                   int zeroAlphaAsOpaque, const MV1_FILE_READER *fileReader, int imagesInMemory, int createSwitch,
                   int namesOnly, int asyncFlag);
int MV1CreateTextureColorBaseImage(BASEIMAGE *colorOut, BASEIMAGE *alphaOut, const void *colorFile,
                                   int colorFileSize, const void *alphaFile, int alphaFileSize, int bumpFlag,
                                   float bumpScale, int reverseFlag);
int MV1GetBuiltinGradTexture(int code);
int MV1CreateLinearGradTexture(void);
void MV1CreatePlaceholderTextures(void);
// The path a model's texture is read from: the stored path made absolute against the model's folder
// into out (stored as it is without a folder), wherever it leads; opening it is the texture loader's
// business, as for any path a program names. Null for a missing or empty path.
const wchar_t *MV1ResolveTexturePath(const wchar_t *stored, const wchar_t *folder, wchar_t *out, int outBytes);
// The built-in TGA images: 0 the white placeholder, 1 the black placeholder, 2 the toon ramp.
const uint8_t *MV1_BuiltinTga(int which, int *size);

// ---- Functions: read model (QnModelRead) ---------------------------------------------------------

void *MemChain_Alloc(uint64_t size, MEMCHAIN_BLOCK **head, const char *file, int line);
// MemChain_Alloc without the clearing, for a caller that writes every byte it or a later reader reads.
void *MemChain_AllocUncleared(uint64_t size, MEMCHAIN_BLOCK **head, const char *file, int line);
void MemChain_FreeAll(MEMCHAIN_BLOCK **head);
int MemChain_Free(MV1_READ_MODEL *model, void *data);

// A table of rows of bits (bit b of a row is bit b % 8 of byte b / 8), each row ending in a used-flag
// byte; the converter keeps the bones of each position and face in one.
struct MV1_BIT_LIST {
  int32_t UsedRowCount;
  int32_t RowCount, BitCount;
  int32_t RowBytes;  // (BitCount + 7) / 8 + 1, the flag byte last
  uint8_t *Rows;
  int32_t *RowWork;  // RowCount integers after the rows
};
int BitList_Init(MV1_BIT_LIST *list, int bitCount, int rowCount, MEMCHAIN_BLOCK **chain);
int BitList_SetBit(MV1_BIT_LIST *list, int row, int bit);
int BitList_CopyRow(MV1_BIT_LIST *list, int row, const uint8_t *source);
int BitList_GetRow(const MV1_BIT_LIST *list, int row, uint8_t *destination);
int BitList_OrRow(const MV1_BIT_LIST *list, int row, uint8_t *destination);
int BitList_CountBits(const uint8_t *bytes, int rowBytes);
int BitList_GetSetBits(const MV1_BIT_LIST *list, int row, uint16_t *output);
int MV1Read_InitModel(MV1_READ_MODEL *model);
int MV1Read_TermModel(MV1_READ_MODEL *model);
MV1_READ_FRAME *MV1Read_AddFrame(MV1_READ_MODEL *model, const char *name, MV1_READ_FRAME *parent);
MV1_READ_FRAME *MV1Read_AddFrameW(MV1_READ_MODEL *model, const wchar_t *name, MV1_READ_FRAME *parent);
MV1_READ_MATERIAL *MV1Read_AddMaterial(MV1_READ_MODEL *model, const char *name);
MV1_READ_MATERIAL *MV1Read_AddMaterialW(MV1_READ_MODEL *model, const wchar_t *name);
MV1_READ_MATERIAL *MV1Read_GetMaterial(MV1_READ_MODEL *model, int number);
MV1_READ_TEXTURE *MV1Read_AddTexture(MV1_READ_MODEL *model, const char *name, const char *colorPath,
                                     const char *alphaPath, int bumpFlag, float bumpScale, int reuse, int reverse,
                                     int zeroAlphaAsOpaque, int mustExist);
MV1_READ_TEXTURE *MV1Read_AddTextureW(MV1_READ_MODEL *model, const wchar_t *name, const wchar_t *colorPath,
                                      const wchar_t *alphaPath, int bumpFlag, float bumpScale, int reuse,
                                      int reverse, int zeroAlphaAsOpaque, int mustExist);
MV1_READ_MESH *MV1Read_AddMesh(MV1_READ_MODEL *model, MV1_READ_FRAME *frame);
int MV1Read_SubMesh(MV1_READ_MODEL *model, MV1_READ_FRAME *frame, MV1_READ_MESH *mesh);
int MV1Read_SetupMeshFaceBuffer(MV1_READ_MODEL *model, MV1_READ_MESH *mesh, int faceCount, int maxCorners);
// The same with the index entries left uncleared (the face records are cleared), for a caller that
// writes, for every corner below a face's IndexCount, VertexIndex and each other array the converter
// reads for the mesh: NormalIndex with normals, VertexColorIndex with vertex colours, UVIndex[s] with
// UV set s. Faces kept from an earlier buffer keep their entries.
int MV1Read_SetupMeshFaceBufferUncleared(MV1_READ_MODEL *model, MV1_READ_MESH *mesh, int faceCount, int maxCorners);
MV1_READ_SKINWEIGHT *MV1Read_AddSkinWeight(MV1_READ_MODEL *model);
// The bounded forms of the loaders' table fills: -1 (nothing stored) when the table is full.
int MV1Read_AddMeshMaterial(MV1_READ_MESH *mesh, MV1_READ_MATERIAL *material);
int MV1Read_AddMeshSkinWeight(MV1_READ_MESH *mesh, MV1_READ_SKINWEIGHT *weight);
int MV1Read_AddMaterialTexture(MV1_READ_MATERIAL *material, int layerKind, MV1_READ_TEXTURE *texture);
MV1_READ_SHAPE *MV1Read_AddShape(MV1_READ_MODEL *model, const char *name, MV1_READ_FRAME *frame);
MV1_READ_SHAPE *MV1Read_AddShapeW(MV1_READ_MODEL *model, const wchar_t *name, MV1_READ_FRAME *frame);
MV1_READ_RIGIDBODY *MV1Read_AddRigidBody(MV1_READ_MODEL *model, const char *name, MV1_READ_FRAME *target);
MV1_READ_RIGIDBODY *MV1Read_AddRigidBodyW(MV1_READ_MODEL *model, const wchar_t *name, MV1_READ_FRAME *target);
MV1_READ_JOINT *MV1Read_AddJoint(MV1_READ_MODEL *model, const char *name);
MV1_READ_JOINT *MV1Read_AddJointW(MV1_READ_MODEL *model, const wchar_t *name);
MV1_READ_ANIMSET *MV1Read_AddAnimSet(MV1_READ_MODEL *model, const char *name);
MV1_READ_ANIMSET *MV1Read_AddAnimSetW(MV1_READ_MODEL *model, const wchar_t *name);
MV1_READ_ANIM *MV1Read_AddAnim(MV1_READ_MODEL *model, MV1_READ_ANIMSET *set);
MV1_READ_KEYSET *MV1Read_AddAnimKeySet(MV1_READ_MODEL *model, MV1_READ_ANIM *anim);
const char *MV1Read_AddString(MV1_READ_MODEL *model, const char *text);
const wchar_t *MV1Read_AddStringW(MV1_READ_MODEL *model, const wchar_t *text);
const wchar_t *MV1Read_AddStringAToW(MV1_READ_MODEL *model, const char *text);
int MV1Read_LoadFileImage(const wchar_t *path, void **buffer, int *size);

// ---- Functions: read-model conversion (QnModelConvert) --------------------------------------------

// The importers' way to a model base: the read model (edited in place, still the caller's to
// terminate) becomes a ModelBase handle, or -1 with one log line and nothing left allocated.
// directory: the model's folder (texture paths resolve under it) or null; fileReader: the load's
// file callbacks or null; async: non-zero inside a load job (the handle's job count is released).
int MV1Read_ConvertToModelBase(const MV1_LOAD_SOURCE *source, MV1_READ_MODEL *model, const wchar_t *directory,
                               const MV1_FILE_READER *fileReader, int async);
// Thins one key set in place (keys that interpolation reproduces, evenly spaced times as start and
// step); with collapseOnly only a set that comes down to one key changes. 0, or -1 without memory.
int MV1Read_OptimizeAnimKeySet(MV1_READ_MODEL *model, MV1_READ_KEYSET *keySet, int collapseOnly);
// Merges the positions of a read mesh that lie within 1e-5 of an earlier one on every axis and carry
// the same bone influences; faces, outline scales and skin weights follow. A mesh that a shape moves
// keeps its positions. false (one log line) when the work memory cannot be had.
bool MV1Read_OptimizeVertices(MV1_READ_MODEL *model, MV1_READ_MESH *mesh);
// Tangents and binormals per normal of a read mesh from its faces and first UV set, summed over every
// face that uses the normal (whatever its material). false (one log line) without memory.
bool MV1Read_ComputeTangents(MV1_READ_MODEL *model, MV1_READ_MESH *mesh);

// ---- Functions: physics (QnModelPhysics; the records are in QnModelPhysics.h) ---------------------

int MV1Physics_SetupModel(MV1_INST_MODEL *model);
int MV1Physics_ReleaseModel(MV1_INST_MODEL *model);
int MV1Read_MakeMatrix(const VEC3F *preRotate, const VEC3F *rotate, const VEC3F *postRotate, const VEC3F *scale,
                       const VEC3F *translate, const VEC3F *extraRotate, MAT4F *out, int rotateOrder);
// Multiplies out by the Euler rotation of the angles in the order code (inverse: the reverse rotation).
void MV1Read_ApplyRotationOrder(MAT4F *out, const VEC3F *angles, int rotateOrder, int inverse);

// ---- Functions: the .mv1 reader (QnModelMV1) -------------------------------------------------------

int MV1LoadMV1Image(const MV1_LOAD_SOURCE *source, int asyncFlag);

// ---- Functions: instances (QnModelInstance) ------------------------------------------------------

int MV1MakeModel(int modelHandle, int baseHandle, int async);
int MV1ComputeModelBounds(int modelHandle, VEC3F *maxOut, VEC3F *minOut, int async);
void MV1InitShapeVertices(MV1_INST_TRIANGLE_LIST *list);
// Frame and mesh number of an instance element (array positions).
inline int MV1_FrameIndex(const MV1_INST_MODEL *model, const MV1_INST_FRAME *frame) {
  return int(frame - model->Frames);
}

// ---- Functions: frame matrices (QnModelMatrix) ---------------------------------------------------

void MV1RefreshMatrices(MV1_INST_MODEL *model);
void MV1FlagChange(const MV1_CHANGE_INFO *info, uint32_t *word);
void MV1MakeAnimLocalMatrix(MATRIX_4X3T *out, uint32_t flags, const VEC3F *translate, const VEC3F *scale,
                            int rotateOrder, const VEC3F *preRotate, const VEC3F *rotate, const VEC3F *postRotate,
                            const float quaternion[4]);
void MV1EvaluatePendingAnims(MV1_INST_MODEL *model);
void MV1UpdateSkinBoneMatrices(MV1_INST_MODEL *model, MV1_INST_FRAME *frame);
void Mat4x3F_Multiply(MATRIX_4X3T *out, const MATRIX_4X3T *a, const MATRIX_4X3T *b);
void Mat4x3F_MultiplyTranslation(MATRIX_4X3T *out, const MATRIX_4X3T *a, const MATRIX_4X3T *b);
void Mat4x3F_AddScaled(MATRIX_4X3T *acc, const MATRIX_4X3T *m, float s);
void Mat4x3F_AddDifference(MATRIX_4X3T *acc, const MATRIX_4X3T *m, const MATRIX_4X3T *d);
void Mat4x3F_AddScaledDifference(MATRIX_4X3T *acc, const MATRIX_4X3T *m, const MATRIX_4X3T *d, float s);
void Mat4x3_Scale(MATRIX_4X3T *out, const MATRIX_4X3T *m, float s);
void Mat4x3_TransformPosition(VEC3F *out, const VEC3F *v, const MATRIX_4X3T *m);
void Mat4F_ToMat4x3(MATRIX_4X3T *out, const MAT4F *m);
void Mat4x3_ToMat4F(MAT4F *out, const MATRIX_4X3T *e);
// The 4x3 form has one (float) precision, so its float-named conversions are these.
inline void Mat4F_ToMat4x3F(MATRIX_4X3T *out, const MAT4F *m) { Mat4F_ToMat4x3(out, m); }
inline void Mat4x3F_ToMat4x3(MATRIX_4X3T *out, const MATRIX_4X3T *e) { *out = *e; }
void Mat4x3F_SetIdentity(MATRIX_4X3T *out);
// The inverse of an affine 4x3 matrix; the identity when it has no inverse.
void Mat4x3F_SetInverse(MATRIX_4X3T *out, const MATRIX_4X3T *m);
void Mat4x3F_RotationXYZ(MATRIX_4X3T *out, float x, float y, float z);
void Mat4x3F_RotationXZY(MATRIX_4X3T *out, float x, float y, float z);
void Mat4x3F_RotationYXZ(MATRIX_4X3T *out, float x, float y, float z);
void Mat4x3F_RotationYZX(MATRIX_4X3T *out, float x, float y, float z);
void Mat4x3F_RotationZXY(MATRIX_4X3T *out, float x, float y, float z);
void Mat4x3F_RotationZYX(MATRIX_4X3T *out, float x, float y, float z);
// The builder of an order code (0 to 5; others give the identity).
void Mat4x3F_RotationOrder(MATRIX_4X3T *out, int order, float x, float y, float z);
// The rotation of an order code from the sine and cosine of each angle.
void MV1_RotationFromSinCos(MATRIX_4X3T *out, int order, const float sines[3], const float cosines[3]);
void Mat4x3F_RotationQuaternion(MATRIX_4X3T *out, const float q[4]);
void Mat4x3F_RotationQuaternionDirect(MATRIX_4X3T *out, const float q[4]);
// Sine and cosine by the rotation builders' rule: the fast table within +-10 radians, else exact.
void MV1_SinCos(float angle, float *sine, float *cosine);
// The order that rebuilds the inverse rotation from negated angles.
int MV1_ReverseRotateOrder(int order);
// Re-orthonormalises the 3x3 part (rows 2, then 0, then 1) and scales the rows by (sx, sy, sz).
void MV1_Orthonormalize(MATRIX_4X3T *m, float sx, float sy, float sz);

// ---- Functions: animation (QnModelAnim) ----------------------------------------------------------

void MV1SeekAnimKeys(MV1_INST_MODEL *model, int slot, MV1_ANIMSET_INST *set, bool fromTime);
MV1_ANIMSET_INST *MV1CreateAnimSetInst(const MV1_BASE_ANIMSET *set);
MV1_BASE_ANIMSET *MV1GetAnimSetByIndex(int baseHandle, const wchar_t *name, int index);
int MV1EvaluateAnimSet(MV1_INST_MODEL *model, int slot, MV1_ANIMSET_INST *set);
void MV1SlerpQuaternions(const float q0[4], const float q1[4], float t, float out[4]);

// ---- Functions: collision (QnModelCollision) -----------------------------------------------------

int MV1UpdatePolyList(int modelHandle, int frameIndex, int worldSpace, int positionsOnly, int meshIndex);
int MV1BuildPolyList(int modelHandle, int frameIndex, int worldSpace, int positionsOnly, int meshIndex);
int MV1FreePolyList(int modelHandle, int frameIndex, int worldSpace, int positionsOnly, int meshIndex);
int MV1SetupCollisionGrid(int modelHandle, int frameIndex, int divX, int divY, int divZ, int meshIndex);
int MV1BuildCollisionGrid(int modelHandle, int frameIndex, int meshIndex);
int MV1FreeCollisionGrid(int modelHandle, int frameIndex, int meshIndex);
void *MV1GetCollisionWorkBuffer(uint64_t bytes);
// Frees every list and grid of an instance (its release).
void MV1_FreeInstanceCollision(MV1_INST_MODEL *model);

// ---- Functions: draw front end entries and renderer dispatch (QnModelDraw) ------------------------

int MV1FlushPendingPackDraw(void);
int MV1CreateAllVertexBuffers(int async);
int MV1ReleaseAllVertexBuffers(void);
int MV1_Hardware_PreparePackDraw(MV1_BASE_MODEL *base);
int MV1_Hardware_CreateBaseBuffers(int baseHandle, int flag, int async);
int MV1_Hardware_CreateInstanceBuffers(int modelHandle, int async);
int MV1_Hardware_ReleaseBaseData(MV1_BASE_MODEL *base);
int MV1_Hardware_ReleaseTriangleListData(MV1_BASE_TRIANGLE_LIST *list);
int MV1_Hardware_ReleaseBaseBuffers(int baseHandle);
int MV1_Hardware_ReleaseInstanceBuffers(int modelHandle);
int MV1_Hardware_Shutdown(void);
// The vertex batch and then the pending pack-draw instance: what every model setter does before a change.
void MV1_FlushBeforeChange(void);
int MV1RenderInstanceNow(MV1_INST_MODEL *model);
void MV1CombineDrawState(MV1_INST_FRAME *frame, MV1_INST_MESH *mesh);
void MV1ClearChangeBits(const MV1_CHANGE_INFO *info, uint32_t *table);
int MV1ResolveMeshTranslucency(int modelHandle, int meshIndex);
int MV1_Hardware_StartModelDraw(MV1_INST_MODEL *model);
int MV1_Hardware_RenderMesh(MV1_INST_MESH *mesh, int listIndex);
int MV1_Hardware_FinishModelDraw(void);
int MV1_Hardware_UpdateShapeVertices(int modelHandle);
// The width of a toon outline drawn around a mesh of a frame: widened until it covers at least
// dotWidth screen pixels (1.125 below 1e-7), judged at the frame's origin along the camera's right.
float MV1_OutlineWidth(const MV1_INST_FRAME *frame, float width, float dotWidth);

// ---- Renderer buffer lists (both hardware renderers) ---------------------------------------------

// A renderer's records of a base keep their buffer records in lists per vertex layout (First[l],
// Last[l], Count[l] and the Total of all lists, each record linked by Next and Prev) and place each
// triangle list (Lists[i].VertexBuffer) in one of them. The list operations are the renderers'
// common part; DATA and RECORD are each renderer's own types.

void *MV1_BufferList_NewRecord(uint64_t bytes);  // zeroed, from the library heap
void MV1_BufferList_FreeRecord(void *record);

// A zeroed record appended at list number's tail, or null when it cannot be allocated.
template <typename RECORD, typename DATA> RECORD *MV1_BufferList_Append(DATA *data, int number) {
  auto *record = static_cast<RECORD *>(MV1_BufferList_NewRecord(sizeof(RECORD)));
  if (record == nullptr) return nullptr;
  record->Prev = data->Last[number];
  if (data->Last[number] != nullptr) data->Last[number]->Next = record;
  else data->First[number] = record;
  data->Last[number] = record;
  ++data->Count[number];
  ++data->Total;
  return record;
}

// Takes a record out of list number; every triangle list placed in it is left without a buffer.
template <typename DATA, typename RECORD> void MV1_BufferList_Unlink(DATA *data, int number, RECORD *record) {
  if (record->Prev != nullptr) record->Prev->Next = record->Next;
  else data->First[number] = record->Next;
  if (record->Next != nullptr) record->Next->Prev = record->Prev;
  else data->Last[number] = record->Prev;
  record->Prev = record->Next = nullptr;
  --data->Count[number];
  --data->Total;
  for (int i = 0; i < data->ListCount; ++i) {
    if (data->Lists[i].VertexBuffer == record) data->Lists[i].VertexBuffer = nullptr;
  }
}

// After the sizing pass: a tail record that received no index (only lists without triangles went
// there) is unlinked and freed, and the lists placed in it are left without a buffer, so that no
// later pass fills or draws through it.
template <typename DATA> void MV1_BufferList_DropEmptyTails(DATA *data, int lists) {
  for (int l = 0; l < lists; ++l) {
    auto *tail = data->Last[l];
    if (tail == nullptr || tail->IndexCount != 0) continue;
    MV1_BufferList_Unlink(data, l, tail);
    MV1_BufferList_FreeRecord(tail);
  }
}
