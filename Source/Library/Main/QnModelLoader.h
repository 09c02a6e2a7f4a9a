// What the model-file importers share: the bounded little-endian view through which every loader reads
// its file, the MMD bone and IK work records that the PMX and PMD loaders fill and the motion baking
// walks, the parsed VMD motion, and the entries of the VMD module (QnModelLoaderVMD): motion search,
// parsing, the camera animation and the baking itself.
#pragma once

#include <cstdint>
#include <cstring>

#include "QnModel.h"

// ---- Constants -----------------------------------------------------------------------------------

static constexpr int MMD_BONE_MAX = 1024;        // bone tables of the PMD/PMX loaders
static constexpr int MMD_IK_LINK_MAX = 64;       // slots per PMX IK chain; 63 links are accepted
static constexpr int VMD_TRACK_MAX = 2048;       // distinct bone names and distinct morph names
// The last frame a motion may name: the baking keeps 2 L + 1 samples for some bones, so a frame number
// near 2^32 would ask for many gigabytes and hours of work. 262,144 frames are 2.4 hours at 30 a second.
static constexpr uint32_t VMD_FRAME_MAX = 1u << 18;
static constexpr float MMD_DEFAULT_GRAVITY = -122.5f;

// ---- Records -------------------------------------------------------------------------------------

// A read-only window on a file image; every read checks what is left and fails once for good.
struct MLOAD_VIEW {
  const uint8_t *Data;
  uint64_t Size;
  uint64_t Pos;
  bool Failed;

  bool Has(uint64_t bytes) const { return !Failed && Pos <= Size && bytes <= Size - Pos; }
  const uint8_t *Take(uint64_t bytes) {
    if (!Has(bytes)) {
      Failed = true;
      return nullptr;
    }
    const uint8_t *p = Data + Pos;
    Pos += bytes;
    return p;
  }
  bool Skip(uint64_t bytes) { return Take(bytes) != nullptr || bytes == 0; }
  uint32_t U8() {
    const uint8_t *p = Take(1);
    return p != nullptr ? p[0] : 0;
  }
  uint32_t U16() {
    const uint8_t *p = Take(2);
    return p != nullptr ? uint32_t(p[0]) | uint32_t(p[1]) << 8 : 0;
  }
  uint32_t U32() {
    const uint8_t *p = Take(4);
    return p != nullptr ? uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24 : 0;
  }
  int32_t S32() { return int32_t(U32()); }
  float F32() {
    const uint32_t bits = U32();
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
  }
  double F64() {
    const uint8_t *p = Take(8);
    if (p == nullptr) return 0.0;
    uint64_t bits = 0;
    for (int i = 7; i >= 0; --i) bits = bits << 8 | p[i];
    double d;
    std::memcpy(&d, &bits, 8);
    return d;
  }
  void Vec3(VEC3F *v) {
    v->x = F32();
    v->y = F32();
    v->z = F32();
  }
  void Floats(float *out, int count) {
    for (int i = 0; i < count; ++i) out[i] = F32();
  }
};

inline MLOAD_VIEW MLoad_View(const void *data, uint64_t size) {
  return MLOAD_VIEW{static_cast<const uint8_t *>(data), size, 0, false};
}

struct VMD_BONE_TRACK;

// One bone of a PMD or PMX model while it loads and while its motions bake (one record for both
// formats; the PMX-only inherit fields stay clear for PMD, the PMD-only knee flag for PMX).
struct MMD_BONE_WORK {
  int32_t Parent;  // bone index, -1 for a root
  MV1_READ_FRAME *Frame;
  const wchar_t *Name;
  VEC3F HeadPosition;
  VEC3F RestTranslate;
  float RestRotate[4];
  // Inherit (PMX): flags, the bone it inherits from and the rate.
  int32_t Inherit;
  int32_t InheritRotate, InheritTranslate;
  int32_t InheritParent;
  float InheritRate;
  int32_t IKInvolved;
  int32_t ParentDriven;
  int32_t Knee;  // PMD: a knee link of an IK chain bends one way only
  int32_t HasRigidBody;
  int32_t RigidBodyIndex;
  // Per motion.
  MV1_READ_ANIM *Anim;
  MV1_READ_KEYSET *PosKeySet, *RotKeySet;
  VEC3F *Positions;
  float (*Rotations)[4];
  float *PhysicsOff;
  int32_t SampleCount;
  MAT4F *ParentKeys;  // parent-driven matrix keys
  int32_t Keyless;
  int32_t MatrixConverted;
  const VMD_BONE_TRACK *Track;
  uint32_t KeyCursor;
  // Pose.
  MAT4F Local, World;
  int32_t WorldDone;
  VEC3F Translate;
  float Rotate[4];
  float PhysicsOffWeight;
  VEC3F SavedTranslate;
  float SavedRotate[4];
  MAT4F SavedWorld;
  MAT4F IKLocal;
  float IKRotate[4];
};

struct MMD_IK_LINK {
  int32_t Bone;
  int32_t LimitFlag;
  VEC3F Lower, Upper;
};

// One IK chain: the IK bone (its position is the goal), the target pulled to it and the links from
// the target upwards.
struct MMD_IK_WORK {
  int32_t Bone;
  int32_t Target;
  int32_t Iterations;
  float LimitAngle;  // PMX limit angle, PMD control weight: the step bound of one link
  int32_t LinkCount;
  MMD_IK_LINK *Links;  // LinkCount entries in the loader's link block (a PMD chain may hold 255)
};

struct MV1_PHYSICS_BAKE_BODY;
struct MV1_PHYSICS_BAKE_JOINT;

// The rigid bodies and joints that motions simulate when physics is baked (physics mode 0), from the
// loader's checked records; each motion bake builds its own world from them.
struct MMD_PHYSICS_INFO {
  int32_t BodyCount;
  MV1_PHYSICS_BAKE_BODY *Bodies;  // Desc positions relative to the bone's rest pose
  int32_t *BodyBones;             // the bone of each body, -1 none
  int32_t JointCount;
  MV1_PHYSICS_BAKE_JOINT *Joints;
};

// What a motion bakes against: the model's bones and its IK chains sorted by their first link's bone.
struct MMD_BAKE_MODEL {
  int32_t Pmx;  // 1 PMX rules, 0 PMD rules
  MMD_BONE_WORK *Bones;
  int32_t BoneCount;
  MMD_IK_WORK *IK;  // null when IK is off
  int32_t IKCount;
  MV1_READ_FRAME *MorphFrame;  // the frame whose shapes morph keys drive (null: none)
  const MMD_PHYSICS_INFO *Physics;  // null: motions bake without physics
};

// How one motion's physics runs: the gravity its file name chose, its no-physics option and the
// settings' sub-step exponent.
struct MMD_MOTION_PHYSICS {
  float Gravity[3];
  int32_t NoPhysics;
  uint32_t SubStepShift;
};

// The parsed motion: keys sorted into per-name tracks, each track's keys contiguous and in frame order
// (equal frames in file order).
struct VMD_BONE_KEY {
  uint32_t Frame;
  int32_t PhysicsOff;
  VEC3F Position;
  float Rotation[4];
  uint8_t Linear[4];
  float Curve[4][4];  // x1, y1, x2, y2 per curve, already scaled by 3 / 127
  int32_t Slot;       // first baked sample of the key's segment
};

struct VMD_BONE_TRACK {
  uint32_t KeyCount;
  uint32_t LastFrame;
  uint32_t FirstFrame;
  char Name[16];
  VMD_BONE_KEY *Keys;
};

struct VMD_MORPH_KEY {
  uint32_t Frame;
  float Weight;
};

struct VMD_MORPH_TRACK {
  uint32_t KeyCount;
  uint32_t LastFrame;
  uint32_t FirstFrame;
  char Name[16];
  VMD_MORPH_KEY *Keys;
};

struct VMD_CAMERA_KEY {
  uint32_t Frame;
  float Distance;
  VEC3F Position;
  VEC3F Rotation;
  uint8_t Linear[6];
  float Curve[6][4];
  uint32_t ViewAngle;
  uint8_t Projection;
};

struct VMD_CAMERA_TRACK {
  uint32_t KeyCount;
  uint32_t LastFrame;
  uint32_t FirstFrame;
  VMD_CAMERA_KEY *Keys;
};

struct VMD_BASE_DATA {
  int32_t BoneTrackCount;
  VMD_BONE_TRACK *BoneTracks;
  VMD_BONE_KEY *BoneKeys;
  int32_t MorphTrackCount;
  VMD_MORPH_TRACK *MorphTracks;
  VMD_MORPH_KEY *MorphKeys;
  VMD_CAMERA_TRACK *Camera;
  VMD_CAMERA_KEY *CameraKeys;
  uint32_t MaxFrame;
};

// What the motion file name says about the motion.
struct VMD_FILE_OPTIONS {
  int32_t Loop;
  int32_t NoPhysics;
  int32_t GravityTable;  // -1 none
  int32_t AxisGravity;
  VEC3F Axis;
};

// A morph-mesh split's work arrays (see MMD_SplitMorphMesh).
struct MMD_MORPH_SPLIT {
  int32_t *OldToNew;     // per vertex of the main mesh
  int32_t *NewToOld;     // per vertex of the morph mesh
  int32_t *Moved;        // per face: 1 when it moves to the morph mesh
  int32_t *MaterialMap;  // MV1_READ_MESH_MATERIAL_MAX entries: main-mesh material to morph-mesh material
  uint32_t FaceCount;
  int32_t MorphVertices;
};

// The loader's failure lines for a morph-mesh split, in its own words.
struct MMD_MORPH_SPLIT_TEXTS {
  const char16_t *Faces, *Positions, *Normals, *UVs, *SkinWeights;
};

// ---- Functions (QnModelLoaderVMD) ----------------------------------------------------------------

// Parses a motion image; -1 (logged) on a bad file, nothing left allocated.
int VMD_ReadBaseData(VMD_BASE_DATA *data, const void *image, uint64_t size);
void VMD_FreeBaseData(VMD_BASE_DATA *data);
// The option letters of a motion file name (from just after the three digits up to the first ".").
void VMD_ParseFileOptions(const wchar_t *options, float *gravity, VMD_FILE_OPTIONS *out);
// Motion n of a model: 1 with the whole file (release with VMD_ReleaseMotionFile), 0 when there is none.
int VMD_LoadMotionFile(void **data, int *size, int number, const MV1_FILE_READER *reader, const wchar_t *baseName,
                       const wchar_t *folder, float *gravity, VMD_FILE_OPTIONS *options);
void VMD_ReleaseMotionFile(void *data, const MV1_FILE_READER *reader, const wchar_t *folder);
int VMD_BuildCameraAnim(const VMD_BASE_DATA *data, MV1_READ_MODEL *model, const wchar_t *frameName,
                        MV1_READ_ANIMSET *set);
// Bezier value of fraction t for stored control values (x1, y1, x2, y2).
float VMD_Bezier(const float curve[4], float t);

// The rest pose (useRest) or the current one, all bones; skipIK leaves IK-involved bones as they are.
void MMD_SetupBonePose(MMD_BONE_WORK *bones, int count, int useRest, int skipIK);
// Bakes one motion into a new animation set; bake model null: only the camera (the lone-VMD load).
// Physics runs when the bake model carries bodies and a motion physics record is given.
int MMD_BakeMotion(int animNumber, MV1_READ_MODEL *model, const void *image, uint64_t size, const wchar_t *setName,
                   int loop, const MMD_BAKE_MODEL *bake, int perHalfFrame, const MMD_MOTION_PHYSICS *physics = nullptr);
// The physics record of a model (physics mode 0): allocates the arrays (-1 logged when that fails);
// MMD_FreePhysics releases them.
int MMD_AllocPhysics(MMD_PHYSICS_INFO *info, uint32_t bodies, uint32_t joints, const char16_t *bodyFailMessage,
                     const char16_t *jointFailMessage);
void MMD_FreePhysics(MMD_PHYSICS_INFO *info);
// One skin weight on mesh for each bone that counts[b] vertices use: at the bone's frame, the bone's
// head moved to the origin, room for counts[b] entries; byBone[b] the weight, null for a bone no
// vertex uses. -1 (failText logged) when an allocation fails.
int MMD_AddBoneSkinWeights(MV1_READ_MODEL *model, MV1_READ_MESH *mesh, const MMD_BONE_WORK *bones, int32_t boneCount,
                           const uint32_t *counts, MV1_READ_SKINWEIGHT **byBone, const char16_t *failText);
// Moves the faces of src that touch a morph vertex into dst (a new mesh), with every vertex they use,
// their materials and the skin weights of those vertices. The split's arrays come from the loader:
// OldToNew (per vertex) and NewToOld hold the morph vertices as new numbers 0 to MorphVertices - 1,
// the rest -1; the split numbers the other vertices of the moved faces after them. -1 (the text of
// what failed logged) when an allocation fails.
int MMD_SplitMorphMesh(MV1_READ_MODEL *model, MV1_READ_MESH *src, MV1_READ_MESH *dst, const MMD_MORPH_SPLIT &split,
                       const MMD_MORPH_SPLIT_TEXTS &texts);
// Searches the motions of a PMD/PMX model (the user motion first, then the model's own) and bakes each.
void MMD_LoadModelMotions(const MV1_LOAD_SOURCE *source, MV1_READ_MODEL *model, const MMD_BAKE_MODEL *bake);
// A frame for every bone, parents first (in passes over the list until every bone has one), with the
// rest translation from the head positions and the rest rotation cleared: Parent and HeadPosition
// must be set, addFrame(context, i, parentFrame) adds bone i's frame. -1 with the loader's line
// (frameFail, or cycle when the parent links never reach a root).
int MMD_BuildBoneFrames(MMD_BONE_WORK *bones, int32_t count,
                        MV1_READ_FRAME *(*addFrame)(void *context, int32_t bone, MV1_READ_FRAME *parent), void *context,
                        const char16_t *frameFail, const char16_t *cycle);
// Sorts the IK chains by their first link's bone (later equal keys first), in place.
void MMD_SortIK(MMD_IK_WORK *ik, int count);
// The IK-involved, parent-driven flags from the chains; the inherit flags must be set already.
void MMD_MarkIKBones(MMD_BONE_WORK *bones, int count, const MMD_IK_WORK *ik, int ikCount);

// Copies a load source's path and title into a read model (its own two allocations); -1 when out of memory.
int MLoad_CopyPaths(MV1_READ_MODEL *model, const MV1_LOAD_SOURCE *source);
// Converts a filled read model and terminates it; the loader's result.
int MLoad_Finish(const MV1_LOAD_SOURCE *source, MV1_READ_MODEL *model, int async);

// Zip helper (QnUseCLib): raw inflate of one entry; the bytes produced, 0 on failure.
uint64_t MQO_InflateZipEntry(void *out, uint64_t outSize, const void *in, uint64_t inSize);

// The read-model builders behind each MV1Load*, for tests: 0 filled, -1 failed (logged), -2 not this format.
int PMX_BuildReadModel(const MV1_LOAD_SOURCE *source, MV1_READ_MODEL *model);
int PMD_BuildReadModel(const MV1_LOAD_SOURCE *source, MV1_READ_MODEL *model);
int VMD_BuildReadModel(const MV1_LOAD_SOURCE *source, MV1_READ_MODEL *model);
int XFile_BuildFromImage(const MV1_LOAD_SOURCE *source, MV1_READ_MODEL *model);
int MQO_BuildReadModel(const MV1_LOAD_SOURCE *source, MV1_READ_MODEL *model);
