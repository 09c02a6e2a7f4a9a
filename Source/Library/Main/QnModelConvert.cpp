// Read-model conversion: turns the loosely linked read model that the importers of other formats fill
// (frames, meshes with polygons of any corner count, materials, textures, skin weights, shapes,
// physics, animation keys) into a finished model base. Polygons become triangles, nearby positions
// with the same influences merge on request, missing normals are made by smoothing angle with their
// tangents, faces are sorted by how many bones move them into rigid, four-bone, eight-bone and
// free-bone triangle lists with bone sets of at most MaxBonesPerTriangleList bones, each list filled
// while it holds fewer than 65,500 indices, matrix rotation keys become Euler keys, and every record
// and vertex area is laid out in two blocks sized exactly before anything is written.
// Calls: QnModelBase (change bits, preparation), QnModelTexture (texture images), QnModelOptimize
// (position merging, normal remaking), QnModelRead (memory chain, face buffers), QnMath, QnHandle, QnLog.
// State: none between calls; the read model is edited in place and stays the caller's.
//
// Sections: 1 constants; 2 records; internal functions: 3 helpers, 4 animation keys, 5 polygons,
// 6 vertex merging, 7 bones and triangle lists; 8 public functions (the conversion's steps numbered
// in its body).

#include "QnModel.h"

#include "QnBase.h"
#include "QnChar.h"
#include "QnGraphics.h"
#include "QnHandle.h"
#include "QnLog.h"
#include "QnMemory.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

// ---- 1. Constants -------------------------------------------------------------------------------

static constexpr int MV1CV_LIST_INDEX_LIMIT = 65500;        // indices of one triangle list (16-bit indices)
// It applies when the angle handed to MV1CV_GenerateNormals is below -1e-5, and for a mesh that
// has no frame. Its cosine is about 0.0087, so faces smooth together up to almost a right angle
// and the sides of a box stay sharp.
static constexpr float MV1CV_DEFAULT_SMOOTHING = 1.5620697f;  // 89.5 degrees
static constexpr float MV1CV_HALF_PI = 1.5707964f;
static constexpr float MV1CV_TWO_PI = 6.2831855f;
// The base gets this value when the load settings do not turn their own gravity on.
static constexpr float MV1CV_DEFAULT_GRAVITY = -122.5f;
// Counted in wchar_t. The directory is copied with one wchar_t less than this as its room, so a
// path of the greatest length still has space for the appended separator and its terminator.
static constexpr int MV1CV_DIRECTORY_CHARS = 1538;
static constexpr float MV1CV_LOCK_COSINE = 1e-6f;              // |cos Y| below it: X and Z turn about one axis            // the model's directory with its separator

// ---- 2. Records ---------------------------------------------------------------------------------

// A growing array on the library heap (the converter's own work; freed before it returns).
template <typename T> struct MV1CV_ARRAY {
  T *Data = nullptr;
  int64_t Count = 0, Capacity = 0;
  // Returns the first of n new elements, zeroed, or null when memory runs out; in that case the
  // old contents and counts are unchanged. The block may move, so a pointer into Data taken before
  // a Grow must not be used after it. Elements move as plain bytes and no constructors run, which
  // is why arrays nested in records work as long as all-zero bytes mean empty.
  T *Grow(int64_t n) {
    // Capacity starts at 16 and doubles until the request fits: an empty array asked for 36
    // elements goes 16, 32, 64. Single pushes therefore reallocate rarely.
    if (Count + n > Capacity) {
      int64_t capacity = Capacity < 16 ? 16 : Capacity;
      while (capacity < Count + n) capacity *= 2;
      T *data = static_cast<T *>(MEMORY_REALLOC(Data, uint64_t(capacity) * sizeof(T)));
      if (data == nullptr) return nullptr;
      Data = data;
      Capacity = capacity;
    }
    T *at = Data + Count;
    // The converter relies on this zeroing: counts in new frame, mesh, list and bone-set records
    // begin at 0 and their nested arrays begin empty without being set up one by one.
    std::memset(static_cast<void *>(at), 0, size_t(n) * sizeof(T));
    Count += n;
    return at;
  }
  // False means that nothing was added. The value is copied in after the array has grown, so it
  // must not refer to an element of this same array.
  bool Push(const T &value) {
    T *at = Grow(1);
    if (at == nullptr) return false;
    *at = value;
    return true;
  }
  // Frees the block itself but not what the elements own; MV1CV_Free releases nested arrays before
  // it frees the array that holds them. The array is empty and usable again afterwards.
  void Free() {
    Memory_Free(Data);
    Data = nullptr;
    Count = Capacity = 0;
  }
};

// A bone set: the bones (read-mesh skin-weight numbers) one list of one material and type may use.
struct MV1CV_BONE_SET {
  // The first BoneCount entries of Bones are in use, with no bone twice, and BoneCount stays at or
  // below the limit given to MV1CV_AnalyseBones.
  int32_t BoneCount;
  int32_t Bones[MV1_LIST_BONE_MAX];
  // Faces given to this set so far. It closes the set before its faces would need more indices
  // than one list may take.
  int32_t TriangleCount;
};

// One triangle list while it is being built. Type runs from 0 to 3 (rigid, four bones, eight
// bones, free bones). BoneCount and Bones matter for types 1 and 2, MaxBoneCount for type 3, and
// the other fields of each kind stay zero.
struct MV1CV_LIST {
  int32_t Type;
  int32_t MaxBoneCount;
  int32_t BoneCount;
  int32_t Bones[MV1_LIST_BONE_MAX];  // read-mesh skin-weight numbers
  // The base mesh's vertex numbers that this list uses, each once, in the order the faces first
  // need them.
  MV1CV_ARRAY<int32_t> MeshVertices;
  // Three per face, pointing into MeshVertices and not into the base mesh's vertices. A list has
  // no more vertices than indices and ends at 65,502 indices at most, so 16 bits are enough.
  MV1CV_ARRAY<uint16_t> Indices;
};

// One base mesh: the faces of one material of one read mesh.
struct MV1CV_MESH {
  MV1_READ_MESH *Read;
  // The place in the read mesh's own material list, not the model's material number. Faces whose
  // material index is out of range count as slot 0.
  int32_t MaterialSlot;
  int32_t Frame;  // base frame number
  // UVSets is at least 1, and UnitSize is 20 + 8 * UVSets bytes, so a vertex with two UV sets
  // takes 36.
  int32_t UVSets, UnitSize;
  uint8_t AlphaNotOpaque;
  MV1CV_ARRAY<uint8_t> Vertices;  // UnitSize bytes each
  int32_t VertexCount;
  MV1CV_ARRAY<MV1_BASE_MESH_FACE> Faces;
  MV1CV_ARRAY<MV1CV_LIST> Lists;
  int32_t FirstList;  // in the base's list array
  int32_t ShapeMeshFirst, ShapeMeshCount;
};

// What the analysis of one read mesh keeps.
struct MV1CV_READ_MESH_INFO {
  int32_t Frame;         // base frame number
  // Vertices and positions of the base are numbered per frame, while a read mesh numbers its own
  // from 0. Adding this base turns one into the other: position 5 of a mesh that follows 100
  // positions is number 105 in the frame.
  int32_t PositionBase;  // the frame's positions before this mesh
  int32_t NormalBase;
  int32_t SlotBase;      // the frame's bone slots before this mesh
  int32_t MaxBoneBlend;
  int32_t BaseMeshFirst, BaseMeshCount;
  // Per position: its (bone, weight) pairs with weights above zero, bones ascending.
  int32_t *PairStart;  // PositionCount + 1
  // Where repeated pairs left a position with fewer bones than were counted, the unused tail of
  // its range holds -1, and readers stop there.
  int32_t *PairBone;
  float *PairWeight;
  uint8_t *FaceType;   // 0 rigid, 1 four bones, 2 eight bones, 3 free bones
  // A number within the sets of this face's own material and type, so two faces with the same
  // number may belong to different sets. It has a meaning for types 1 and 2 only.
  int32_t *FaceSet;    // the bone set of a four- or eight-bone face
  // Different bones over all three corners, which can be up to three times what a single corner
  // has.
  int32_t *FaceBoneCount;
  // Bone sets per material and type (1 and 2).
  MV1CV_ARRAY<MV1CV_BONE_SET> *Sets;  // MaterialCount x 2
  // 4 or 8 once the material has a four-bone or eight-bone face, and for free-bone faces the
  // largest bone count of one face. It gives the free-bone lists their vertex size, and its
  // maximum over the materials gives the frame its bone entries per position.
  int32_t *MaterialMaxBoneBlend;      // per material
};

// One frame of the finished model, stored in depth-first order, so a parent's number is lower than
// those of its descendants and a subtree is one unbroken range of numbers.
struct MV1CV_FRAME {
  MV1_READ_FRAME *Read;
  int32_t Parent;
  // Descendants leaves out the frame itself, while SubtreeMeshes includes the frame's own meshes.
  // Both are summed from the last frame to the first once the base meshes exist.
  int32_t Descendants, SubtreeMeshes;
  int32_t MeshFirst, MeshCount;
  int32_t PositionCount, NormalCount, MaxBoneBlend, SlotCount;
  int32_t ShapeFirst, ShapeCount;
  // DrawBit is the frame's own bit number, counted from 1, and its meshes take the numbers
  // straight after it. The two word counts say how many 32-bit words of the change tables the
  // frame's subtree range touches.
  int32_t DrawBit, DrawWords, MatrixWords;
};

struct MV1CV_SKIN_BONE {
  MV1_READ_SKINWEIGHT *Read;
  int32_t BoneFrame;  // base frame number
  int32_t Frame;      // the frame whose slots use it
  int32_t Slot;
};

struct MV1CV {
  const MV1_LOAD_SETTINGS *Settings;
  MV1_READ_MODEL *Model;
  int32_t ReadFrameCount;
  // -1 until MV1CV_OrderFrames reaches the frame. Importers' frame numbers (bones, animation
  // targets, rigid bodies) have to pass through this table, because the depth-first order may
  // number frames differently.
  int32_t *BaseOfReadFrame;  // read frame index -> base frame number
  MV1CV_ARRAY<MV1CV_FRAME> Frames;
  // Runs parallel to ReadMeshes. An entry whose ReadMeshes pointer is still null was not reached
  // and owns nothing.
  MV1CV_READ_MESH_INFO *MeshInfo;  // per read mesh, by read index
  MV1_READ_MESH **ReadMeshes;
  MV1CV_ARRAY<MV1CV_MESH> Meshes;
  MV1CV_ARRAY<MV1CV_SKIN_BONE> SkinBones;
  MV1CV_ARRAY<MV1_READ_SHAPE *> Shapes;  // in base order (by frame)
  int64_t ShapeMeshCount, ShapeVertexCount;
  int64_t StringBytes, StringBytesW;
  int64_t KeySetCount, KeyDataBytes;
  int32_t TriangleCount;
};

// ---- 3. Internal functions: helpers -------------------------------------------------------------

static bool MV1CV_Fail(const char16_t *message) {
  // Logs and returns false, so a failing step can report and leave in one return statement.
  Log_AddUtf16(message);
  return false;
}

// Bytes that a string takes in the base: its characters, the terminator, and padding up to a
// multiple of 4. "abc" takes 4 and "abcd" takes 8; null counts as an empty string and takes 4. The
// sizing and the copying both use this function, which keeps them in step.
static uint64_t MV1CV_NarrowBytes(const char *text) {
  uint64_t n = 0;
  while (text != nullptr && text[n] != 0) ++n;
  return (n + 1 + 3) & ~uint64_t(3);
}
// The same for wide strings: with a 2-byte wchar_t, two characters and the terminator are 6 bytes
// and become 8.
static uint64_t MV1CV_WideBytes(const wchar_t *text) {
  uint64_t n = 0;
  while (text != nullptr && text[n] != 0) ++n;
  return ((n + 1) * sizeof(wchar_t) + 3) & ~uint64_t(3);
}

static VEC3F MV1CV_Sub(const VEC3F &a, const VEC3F &b) { return VEC3F{a.x - b.x, a.y - b.y, a.z - b.z}; }
static VEC3F MV1CV_Cross(const VEC3F &a, const VEC3F &b) {
  return VEC3F{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
static float MV1CV_Dot(const VEC3F &a, const VEC3F &b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
// A zero vector stays zero, so a face without area adds nothing when normals are summed. This
// differs from Vec3F_Normalized, which MV1Read_ComputeTangents uses.
static VEC3F MV1CV_Normalize(const VEC3F &v) {
  const float l = std::sqrt(MV1CV_Dot(v, v));
  return l > 0.0f ? VEC3F{v.x / l, v.y / l, v.z / l} : VEC3F{0.0f, 0.0f, 0.0f};
}

// Euler angles (X, Y, Z applied in that order) of a pure rotation in row-vector form. At the lock
// (Y at +-90 degrees) Z is taken as 0 and X carries the rest, so every rotation has angles.
static VEC3F MV1CV_EulerXYZ(const MAT4F &m) {
  // Row 0 is (cy cz, cy sz, -sy). Y from both its sine and cosine, which stays exact close to a
  // quarter turn where the arcsine does not; X from rows 1 and 2 with Z taken out, so that near the
  // lock an inexact Z is made up by X.
  const float cy = std::sqrt(m.m[0][0] * m.m[0][0] + m.m[0][1] * m.m[0][1]);
  VEC3F a;
  // cy is a length and so not negative, which keeps Y between -90 and 90 degrees and settles which
  // of the two possible sets of angles is returned.
  a.y = std::atan2(-m.m[0][2], cy);
  // At the lock both entries of row 0 are close to zero and their arctangent would be noise, so Z
  // is fixed at 0 and the next step puts the whole turn into X.
  a.z = cy > MV1CV_LOCK_COSINE ? std::atan2(m.m[0][1], m.m[0][0]) : 0.0f;
  const float sz = std::sin(a.z), cz = std::cos(a.z);
  // Taking Z out of rows 1 and 2 leaves the sine and the cosine of X. For a quarter turn about X,
  // with rows (1,0,0), (0,0,1), (0,-1,0), Z is 0, the arguments become 1 and 0, and X comes out as
  // 90 degrees.
  a.x = std::atan2(m.m[2][0] * sz - m.m[2][1] * cz, m.m[1][1] * cz - m.m[1][0] * sz);
  return a;
}

// ---- 4. Internal functions: animation keys ------------------------------------------------------

static int MV1CV_KeyValueBytes(int type) {
  // Bytes of one key's value without its time. An unknown type gives 0, so an evenly timed set of
  // such a type is stored in the base with no keys.
  switch (type) {
    case 0:
    case 7:
      return 16;
    case 1:
      return 12;
    case 2:
      return 48;
    case 3:
      return 36;
    case 4:
    case 5:
    case 6:
      return 4;
    default:
      return 0;
  }
}

// Drops the keys that linear interpolation between their kept neighbours reproduces, and stores evenly
// spaced times as a start and a step. With collapseOnly only a key set that comes down to one key is
// changed (or evenly spaced times shortened). The read model's key-data total follows every change.
int MV1Read_OptimizeAnimKeySet(MV1_READ_MODEL *model, MV1_READ_KEYSET *k, int collapseOnly) {
  int components;
  float tolerance;
  // Types without a case here are left exactly as they are and count as success. The number of
  // floats and the tolerance go with the type; the tolerance applies to each float by itself.
  switch (k->Type) {
    case 0:
    case 7: components = 4, tolerance = 1e-5f; break;
    case 1: components = 3, tolerance = 1e-6f; break;
    case 3: components = 9, tolerance = 1e-5f; break;
    case 5: components = 1, tolerance = 1e-5f; break;
    default: return 0;
  }
  const int n = k->Num;
  if (n <= 0 || k->KeyData == nullptr || (k->TimeType == MV1_KEY_TIME_EXPLICIT && k->KeyTime == nullptr)) return 0;
  const int bytes = components * 4;
  const bool explicitTimes = k->TimeType == MV1_KEY_TIME_EXPLICIT;
  auto timeOf = [&](int i) { return explicitTimes ? k->KeyTime[i] : k->StartTime + float(i) * k->UnitTime; };
  bool even = !explicitTimes;
  float step = 0.0f;
  // Explicit times are evenly spaced when every gap matches the first within 1e-6. Two keys or
  // fewer are not tested, so a two-key set keeps its explicit times.
  if (explicitTimes && n > 2) {
    step = k->KeyTime[1] - k->KeyTime[0];
    even = true;
    for (int i = 1; i + 1 < n && even; ++i) even = std::fabs((k->KeyTime[i + 1] - k->KeyTime[i]) - step) <= 1e-6f;
  }
  // One block with room for every key: first the values, then the times. The source arrays are not
  // touched, so the set can still be left unchanged after the keys have been compared. The block
  // belongs to the read model's memory chain, because the key set may point into it from now on.
  uint8_t *block = static_cast<uint8_t *>(MemChain_Alloc(uint64_t(n) * uint64_t(bytes + 4), &model->MemChain, nullptr, 0));
  if (block == nullptr) return -1;
  float *values = reinterpret_cast<float *>(block);
  float *times = reinterpret_cast<float *>(block + int64_t(n) * bytes);
  const float *from = static_cast<const float *>(k->KeyData);
  int kept = 0, last = 0;
  auto keep = [&](int i) {
    std::memcpy(values + int64_t(kept) * components, from + int64_t(i) * components, size_t(bytes));
    times[kept++] = timeOf(i);
    last = i;
  };
  // The first key is kept without a test, since every later comparison needs a kept key to its
  // left.
  keep(0);
  for (int i = 1; i < n; ++i) {
    const float *v = from + int64_t(i) * components, *l = from + int64_t(last) * components;
    if (i == n - 1) {
      // The last key stays so that the set keeps its end time, unless nothing but the first key
      // was kept and both are equal bit for bit. Five equal keys thus come down to one, while five
      // keys that return to the start value after a movement keep their end.
      if (!(kept == 1 && std::memcmp(v, l, size_t(bytes)) == 0)) keep(i);
      continue;
    }
    const float *next = v + components;
    float r = 0.5f;
    if (explicitTimes) {
      const float span = k->KeyTime[i + 1] - k->KeyTime[last];
      // No span to interpolate over (a repeated or backward time): the key stays.
      if (span == 0.0f) {
        keep(i);
        continue;
      }
      // The key's place between the last kept key and the next one: with times 0, 3 and 4 it is
      // 0.75, so a value running from 0 to 8 must be 6 here for the key to go.
      r = (k->KeyTime[i] - k->KeyTime[last]) / span;
    }
    bool drop = true;
    // Every component has to agree before a key is dropped. A difference that is not a number
    // fails the comparison, so such a key stays.
    for (int c = 0; c < components && drop; ++c) drop = std::fabs((next[c] - l[c]) * r + l[c] - v[c]) <= tolerance;
    if (!drop) keep(i);
  }
  // Dropping keys from an evenly spaced set costs an explicit time for each key left, so it must
  // pay off. For vector keys, 10 even keys take 120 bytes; 7 kept keys with times take 112 and are
  // used, 8 would take 128 and the set stays whole. A set down to one key is accepted in any case,
  // as it needs no time.
  const bool take = kept == 1 || (kept < n && (!even || int64_t(kept) * (bytes + 4) < int64_t(bytes) * n));
  if (take) {
    // The early passes must not thin a set that still moves: its times have to stay comparable
    // with those of the other axes until MV1CV_MergeKeySets has run.
    if (collapseOnly && kept > 1) return 0;
    // First the dropped keys are taken off in the old layout; the branches below then add or
    // remove the times. Ten explicit vector keys thinned to 3 give 16 * -7 = -112 bytes.
    model->KeyDataSize += explicitTimes ? (bytes + 4) * (kept - n) : bytes * (kept - n);
    k->KeyData = values;
    k->Num = kept;
    // What is left of an evenly spaced set is no longer evenly spaced, so it gets the collected
    // times, 4 bytes each. A single remaining key needs none.
    if (!explicitTimes && kept >= 2) {
      k->TimeType = MV1_KEY_TIME_EXPLICIT;
      k->KeyTime = times;
      model->KeyDataSize += 4 * kept;
    } else if (explicitTimes && kept == 1) {
      // A single key holds for the whole time, so its time entry goes, and with it the last 4
      // bytes that the line above had still counted.
      k->TimeType = MV1_KEY_TIME_EVEN;
      k->UnitTime = float(k->HeaderValue);
      k->StartTime = 0.0f;
      model->KeyDataSize -= 4;
    } else if (explicitTimes) {
      k->KeyTime = times;
    }
  } else if (even && explicitTimes) {
    // No key was worth dropping, but the times are even: the time array is replaced by its start
    // and step, which saves 4 bytes per key.
    const float start = k->KeyTime[0];
    k->TimeType = MV1_KEY_TIME_EVEN;
    k->UnitTime = step;
    k->StartTime = start;
    model->KeyDataSize -= 4 * n;
  }
  return 0;
}

// Takes a key set out of its animation and out of the model's list.
static void MV1CV_UnlinkKeySet(MV1_READ_MODEL *model, MV1_READ_ANIM *anim, MV1_READ_KEYSET *k) {
  (k->Prev != nullptr ? k->Prev->Next : model->AnimKeySetFirst) = k->Next;
  (k->Next != nullptr ? k->Next->Prev : model->AnimKeySetLast) = k->Prev;
  // A key set hangs in two lists, the model's and its animation's, each with its own count, so
  // both are patched. Its memory stays on the chain and is not freed here.
  model->AnimKeySetCount -= 1;
  (k->PrevInAnim != nullptr ? k->PrevInAnim->NextInAnim : anim->KeySetFirst) = k->NextInAnim;
  (k->NextInAnim != nullptr ? k->NextInAnim->PrevInAnim : anim->KeySetLast) = k->PrevInAnim;
  anim->KeySetCount -= 1;
  // The links are cleared, so a loop must not step on from a set after unlinking it.
  k->Prev = k->Next = k->PrevInAnim = k->NextInAnim = nullptr;
}

// A vector key set with an axis that never moves becomes three one-axis sets, so that the still axis
// thins down to a single key. Nothing changes when an allocation fails.
static void MV1CV_SplitKeySet(MV1_READ_MODEL *model, MV1_READ_ANIM *anim, MV1_READ_KEYSET *k) {
  // Sets with fewer than two keys have nothing to gain from a split, which includes those that the
  // pass before has already brought down to one key.
  if (k->Type != MV1_KEY_TYPE_VECTOR || k->Num < 2 || k->KeyData == nullptr) return;
  if (k->DataType != MV1_KEY_DATA_ROTATE && k->DataType != MV1_KEY_DATA_SCALE && k->DataType != MV1_KEY_DATA_TRANSLATE) return;
  const bool explicitTimes = k->TimeType == MV1_KEY_TIME_EXPLICIT;
  if (explicitTimes && k->KeyTime == nullptr) return;
  const int n = k->Num;
  const float *values = static_cast<const float *>(k->KeyData);
  bool still = false;
  for (int c = 0; c < 3 && !still; ++c) {
    bool constant = true;
    // Each key is compared with the first and not with its neighbour, so a slow drift does not
    // pass as standing still.
    for (int i = 1; i < n && constant; ++i) constant = std::fabs(values[i * 3 + c] - values[c]) <= 1e-6f;
    still = constant;
  }
  if (!still) return;
  const uint64_t axisBytes = uint64_t(n) * 4;
  // The layout is n floats each for X, Y and Z, followed for explicit times by one copy of the
  // times for Y and one for Z. The X set needs no copy, because it is the original set and keeps
  // its own times.
  float *axes = static_cast<float *>(MemChain_Alloc(axisBytes * 3 + (explicitTimes ? axisBytes * 2 : 0), &model->MemChain, nullptr, 0));
  if (axes == nullptr) return;
  // Both new sets are made before the original is changed. If the second one cannot be had, the
  // first is unlinked and the values are freed, so the vector set stays as it was.
  MV1_READ_KEYSET *added[2] = {MV1Read_AddAnimKeySet(model, anim), nullptr};
  if (added[0] != nullptr) added[1] = MV1Read_AddAnimKeySet(model, anim);
  if (added[1] == nullptr) {
    if (added[0] != nullptr) MV1CV_UnlinkKeySet(model, anim, added[0]);
    MemChain_Free(model, axes);
    return;
  }
  // Values stored key by key (x0 y0 z0 x1 y1 z1) are regrouped by axis (x0 x1, y0 y1, z0 z1), so
  // each one-axis set can point at its own run.
  for (int c = 0; c < 3; ++c)
    for (int i = 0; i < n; ++i) axes[int64_t(c) * n + i] = values[i * 3 + c];
  // This relies on the data-type codes being consecutive: the vector kind, then its X, Y and Z
  // kinds. The loop below adds 1 and 2 for Y and Z, and MV1CV_MergeKeySets depends on the same
  // order.
  const uint8_t firstAxis = uint8_t(k->DataType + 1);
  for (int s = 0; s < 2; ++s) {
    MV1_READ_KEYSET *d = added[s];
    d->Type = MV1_KEY_TYPE_FLOAT;
    d->DataType = uint8_t(firstAxis + 1 + s);
    d->TimeType = k->TimeType;
    d->TargetShapeIndex = k->TargetShapeIndex;
    d->HeaderValue = k->HeaderValue;
    d->Num = n;
    d->UnitTime = k->UnitTime;
    if (explicitTimes) {
      d->KeyTime = axes + int64_t(3 + s) * n;
      std::memcpy(d->KeyTime, k->KeyTime, size_t(axisBytes));
    } else {
      d->StartTime = k->StartTime;
    }
    d->KeyData = axes + int64_t(1 + s) * n;
  }
  k->Type = MV1_KEY_TYPE_FLOAT;
  // The original set turns into the X set in place and keeps its position in both lists, so a loop
  // standing on it can go on.
  k->DataType = firstAxis;
  k->KeyData = axes;
  model->KeyDataSize += 8 * n;
  // Now each axis is thinned by itself: the still axis falls to one key and a moving axis keeps
  // the keys it needs.
  MV1Read_OptimizeAnimKeySet(model, k, 0);
  MV1Read_OptimizeAnimKeySet(model, added[0], 0);
  MV1Read_OptimizeAnimKeySet(model, added[1], 0);
}

// Three one-axis sets of one kind with the same times become one vector set again (the last set of
// each axis in the animation counts, as evaluation lets a later set win).
static void MV1CV_MergeKeySets(MV1_READ_MODEL *model, MV1_READ_ANIM *anim, int firstAxis, int vectorTarget) {
  MV1_READ_KEYSET *axis[3] = {};
  for (MV1_READ_KEYSET *k = anim->KeySetFirst; k != nullptr; k = k->NextInAnim) {
    // Later sets overwrite earlier ones here, so the last set of each axis is the one that gets
    // merged.
    if (k->Type == MV1_KEY_TYPE_FLOAT && k->DataType >= firstAxis && k->DataType < firstAxis + 3) axis[k->DataType - firstAxis] = k;
  }
  if (axis[0] == nullptr || axis[1] == nullptr || axis[2] == nullptr) return;
  const MV1_READ_KEYSET *x = axis[0];
  const int n = x->Num;
  // All three axes need the same number of keys at the same times, because a vector set has a
  // single time for its three values. Anything else is left as separate axis sets.
  if (n <= 0 || axis[1]->Num != n || axis[2]->Num != n) return;
  for (const MV1_READ_KEYSET *k : axis) {
    if (k->KeyData == nullptr || k->TimeType != x->TimeType) return;
    if (k->TimeType == MV1_KEY_TIME_EXPLICIT) {
      // Explicit times must match bit for bit, not just within a tolerance.
      if (k->KeyTime == nullptr || x->KeyTime == nullptr || std::memcmp(k->KeyTime, x->KeyTime, size_t(n) * 4) != 0) return;
    } else if (k->UnitTime != x->UnitTime || std::fabs(k->StartTime - x->StartTime) > 1e-7f) {
      return;
    }
  }
  // Allocated after all the checks and before any change, so running out of memory leaves the
  // three sets as they are.
  float *merged = static_cast<float *>(MemChain_Alloc(uint64_t(n) * 12, &model->MemChain, nullptr, 0));
  if (merged == nullptr) return;
  for (int c = 0; c < 3; ++c) {
    const float *from = static_cast<const float *>(axis[c]->KeyData);
    for (int i = 0; i < n; ++i) merged[i * 3 + c] = from[i];
  }
  // The X set becomes the vector set and keeps its times; the Y and Z sets leave both lists. The
  // walk that found them has ended by now, so unlinking disturbs no loop.
  axis[0]->Type = MV1_KEY_TYPE_VECTOR;
  axis[0]->DataType = uint8_t(vectorTarget);
  axis[0]->KeyData = merged;
  MV1CV_UnlinkKeySet(model, anim, axis[1]);
  MV1CV_UnlinkKeySet(model, anim, axis[2]);
}

// Rotation matrices of matrix keys become Euler keys in the X, Y, Z order that evaluation uses for
// every animation, unwrapped so that consecutive keys differ by at most half a turn.
static void MV1CV_ConvertAnimKeys(MV1_READ_MODEL *model) {
  for (MV1_READ_KEYSET *k = model->AnimKeySetFirst; k != nullptr; k = k->Next) {
    if (k->Type != MV1_KEY_TYPE_MATRIX3X3 || k->DataType != MV1_KEY_DATA_MATRIX3X3 || k->Num <= 0 || k->KeyData == nullptr) {
      continue;
    }
    VEC3F *angles = static_cast<VEC3F *>(MemChain_Alloc(uint64_t(k->Num) * sizeof(VEC3F), &model->MemChain, nullptr, 0));
    // On failure the set keeps its matrix keys, which remain valid, and the conversion goes on
    // with the next set.
    if (angles == nullptr) continue;
    const float *values = static_cast<const float *>(k->KeyData);
    for (int i = 0; i < k->Num; ++i) {
      MAT4F m = {};
      for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) m.m[r][c] = values[i * 9 + r * 3 + c];
      // The 3x3 key is placed in the upper left of a 4x4 matrix, as MV1CV_EulerXYZ takes that
      // form.
      m.m[3][3] = 1.0f;
      angles[i] = MV1CV_EulerXYZ(m);
      if (i > 0) {
        float *now = &angles[i].x;
        const float *before = &angles[i - 1].x;
        for (int c = 0; c < 3; ++c) {
          const float d = now[c] - before[c];
          if (d > MV1CV_HALF_PI) now[c] -= MV1CV_TWO_PI;
          else if (d < -MV1CV_HALF_PI) now[c] += MV1CV_TWO_PI;
        }
      }
    }
    k->KeyData = angles;
    k->Type = MV1_KEY_TYPE_VECTOR;
    k->DataType = MV1_KEY_DATA_ROTATE;
    // A key shrinks from 9 floats to 3, that is from 36 to 12 bytes, hence 24 less per key. The
    // times stay untouched.
    model->KeyDataSize -= 24 * k->Num;
  }
  // Order 0 is the X, Y, Z order that MV1CV_EulerXYZ produces, and it is set on every animation,
  // not just on those whose keys were converted.
  for (MV1_READ_ANIM *a = model->AnimFirst; a != nullptr; a = a->Next) a->RotateOrder = 0;
  // The passes depend on their order. Constant sets collapse first, so that splitting can skip
  // them; then vector sets with a still axis are split; then axis sets with equal times are
  // merged; full thinning comes last, because thinning axes separately gives them different times
  // and they could no longer merge.
  for (MV1_READ_KEYSET *k = model->AnimKeySetFirst; k != nullptr; k = k->Next) MV1Read_OptimizeAnimKeySet(model, k, 1);
  if (model->NoKeySetSplit == 0) {
    for (MV1_READ_ANIM *a = model->AnimFirst; a != nullptr; a = a->Next) {
      if (a->Container != nullptr && a->Container->SetFlag1 != 0) continue;  // the matrix-blend path wants vectors
      // Remembered before any split, as the splits lengthen this list while it is being walked.
      MV1_READ_KEYSET *const last = a->KeySetLast;
      for (MV1_READ_KEYSET *k = a->KeySetFirst; k != nullptr; k = k->NextInAnim) {
        MV1CV_SplitKeySet(model, a, k);
        if (k == last) break;  // the sets a split appends are not examined again
      }
    }
  }
  for (MV1_READ_KEYSET *k = model->AnimKeySetFirst; k != nullptr; k = k->Next) MV1Read_OptimizeAnimKeySet(model, k, 1);
  for (MV1_READ_ANIM *a = model->AnimFirst; a != nullptr; a = a->Next) {
    MV1CV_MergeKeySets(model, a, MV1_KEY_DATA_TRANSLATE_X, MV1_KEY_DATA_TRANSLATE);
    MV1CV_MergeKeySets(model, a, MV1_KEY_DATA_SCALE_X, MV1_KEY_DATA_SCALE);
    MV1CV_MergeKeySets(model, a, MV1_KEY_DATA_ROTATE_X, MV1_KEY_DATA_ROTATE);
  }
  // The only pass over the whole model that may thin moving sets. The sets made by a split were
  // thinned when they were made.
  for (MV1_READ_KEYSET *k = model->AnimKeySetFirst; k != nullptr; k = k->Next) MV1Read_OptimizeAnimKeySet(model, k, 0);
}


// ---- 5. Internal functions: polygons ------------------------------------------------------------

static MV1_READ_MATERIAL *MV1CV_FaceMaterial(const MV1_READ_MESH *mesh, const MV1_READ_FACE &face) {
  // An index beyond the material list means slot 0. MV1CV_AnalyseBones and MV1CV_BuildBaseMesh
  // fall back in the same way, and they must agree, or a face would look for its bone set under
  // another material. The result is null for a mesh without materials.
  const int slot = face.MaterialIndex < uint32_t(mesh->MaterialCount) ? int(face.MaterialIndex) : 0;
  return mesh->MaterialCount > 0 ? mesh->Materials[slot] : nullptr;
}

// Copies corner `from` of face `src` to corner `to` of face `dst`, every index array.
static void MV1CV_CopyCorner(MV1_READ_FACE *dst, int to, const MV1_READ_FACE &src, int from) {
  // All UV sets are copied whether the mesh has them or not, because the new face buffers are not
  // cleared and would otherwise hold stray indices.
  dst->VertexIndex[to] = src.VertexIndex[from];
  dst->NormalIndex[to] = src.NormalIndex[from];
  dst->VertexColorIndex[to] = src.VertexColorIndex[from];
  for (int k = 0; k < MV1_READ_UVSET_MAX; ++k) dst->UVIndex[k][to] = src.UVIndex[k][from];
}

// Polygons become triangles: quads along the diagonal that keeps them unfolded, larger polygons in a
// zig-zag between both ends; materials that ask for it get a reversed copy of every triangle.
static bool MV1CV_Triangulate(MV1_READ_MODEL *model, MV1_READ_MESH *mesh) {
  int64_t total = 0;
  bool change = false;
  for (int i = 0; i < mesh->FaceCount; ++i) {
    const MV1_READ_FACE &f = mesh->Faces[i];
    // Faces with fewer than three corners are dropped. They add nothing to the total, which is how
    // the test below notices that the faces have to be rebuilt even when all others are triangles.
    if (f.IndexCount < 3) continue;
    const MV1_READ_MATERIAL *m = MV1CV_FaceMaterial(mesh, f);
    // A polygon of n corners gives n - 2 triangles, twice that with reversed copies: a pentagon
    // gives 3, or 6.
    const int64_t triangles = int64_t(f.IndexCount) - 2;
    total += triangles * (m != nullptr && m->ReversedFaceCopies ? 2 : 1);
    change = change || f.IndexCount != 3 || (m != nullptr && m->ReversedFaceCopies);
  }
  // A mesh that consists of nothing but triangles and needs no copies keeps its faces as they are.
  if (!change && total == mesh->FaceCount) return true;
  // With this bound, three indices per triangle still fit in an int.
  if (total > INT32_MAX / 4) return MV1CV_Fail(u"Read Model Error : ３ポリ変換後のデータを格納するメモリ領域の確保に失敗しました\n");
  MV1_READ_FACE *old = mesh->Faces;
  const int oldCount = mesh->FaceCount;
  // The mesh is emptied first so that the setup builds new buffers; the old faces stay reachable
  // through the local pointer, since they are still being read below.
  mesh->Faces = nullptr;
  mesh->FaceIndexBuffer = nullptr;
  mesh->FaceCount = 0;
  mesh->FaceIndexUnit = 0;
  // Every corner of every new face is written whole (MV1CV_CopyCorner).
  if (MV1Read_SetupMeshFaceBufferUncleared(model, mesh, int(total), 3) < 0) {
    mesh->Faces = old;
    mesh->FaceCount = oldCount;
    return MV1CV_Fail(u"Read Model Error : ３ポリ変換後のデータを格納するメモリ領域の確保に失敗しました\n");
  }
  // Every polygon's first triangle keeps the polygon's place; the further triangles and the reversed
  // copies follow after all of them, in polygon order.
  int placed = 0;
  for (int i = 0; i < oldCount; ++i) placed += old[i].IndexCount >= 3 ? 1 : 0;
  // Further triangles start behind the places kept for the first ones. For a quad, a pentagon and
  // a triangle, faces 0 to 2 are the first triangles and face 3 is where the rest begins.
  int out = placed;
  auto write = [&](MV1_READ_FACE *dst, const MV1_READ_FACE &src, int a, int b, int c) {
    dst->IndexCount = 3;
    dst->MaterialIndex = src.MaterialIndex;
    MV1CV_CopyCorner(dst, 0, src, a);
    MV1CV_CopyCorner(dst, 1, src, b);
    MV1CV_CopyCorner(dst, 2, src, c);
  };
  // Writes a triangle at the end and, where asked, its copy right behind it with the corners in
  // reverse order, so that the copy faces the other way.
  auto emit = [&](const MV1_READ_FACE &src, int a, int b, int c, bool reversedCopy) {
    write(&mesh->Faces[out++], src, a, b, c);
    if (reversedCopy) write(&mesh->Faces[out++], src, c, b, a);
  };
  // A quad is cut along c1-c3 when the other diagonal would fold it.
  auto alongC1C3 = [&](const MV1_READ_FACE &f) {
    auto p = [&](int k) {
      const uint32_t index = f.VertexIndex[k];
      return index < uint32_t(mesh->PositionCount) ? mesh->Positions[index] : VEC3F{0, 0, 0};
    };
    // The normal of a triangle of the quad, not normalised, because the tests below look at
    // nothing but signs.
    auto nrm = [&](int a, int b, int c) { return MV1CV_Cross(MV1CV_Sub(p(b), p(a)), MV1CV_Sub(p(c), p(a))); };
    // Cutting c0-c2 gives triangles 012 and 023, cutting c1-c3 gives 123 and 013. Take corners
    // (0,0), (2,1), (4,0), (2,4), which dent inwards at c1: 012 points down while 123 and 013
    // point up, so the first condition holds and the quad is cut along c1-c3.
    const VEC3F n123 = nrm(1, 2, 3), n012 = nrm(0, 1, 2), n013 = nrm(0, 1, 3), n023 = nrm(0, 2, 3);
    return (MV1CV_Dot(n123, n012) < 0.0f && MV1CV_Dot(n013, n012) < 0.0f) ||
           (MV1CV_Dot(n123, n013) > 0.0f && MV1CV_Dot(n023, n013) < 0.0f);
  };
  // First triangles, and the reversed copies of the triangles they finally are.
  for (int i = 0, at = 0; i < oldCount; ++i) {
    const MV1_READ_FACE &f = old[i];
    if (f.IndexCount < 3) continue;
    const MV1_READ_MATERIAL *m = MV1CV_FaceMaterial(mesh, f);
    // This choice is made again in the second loop from the same unchanged old face. Both loops
    // have to reach the same answer, or the two halves of the quad would overlap.
    const bool along13 = f.IndexCount == 4 && alongC1C3(f);
    if (along13) write(&mesh->Faces[at++], f, 1, 2, 3);
    else write(&mesh->Faces[at++], f, 0, 1, 2);
    if (m != nullptr && m->ReversedFaceCopies) {
      if (along13) write(&mesh->Faces[out++], f, 3, 2, 1);
      else write(&mesh->Faces[out++], f, 2, 1, 0);
    }
  }
  // The remaining triangles of every polygon.
  for (int i = 0; i < oldCount; ++i) {
    const MV1_READ_FACE &f = old[i];
    const int n = int(f.IndexCount);
    if (n < 4) continue;
    const MV1_READ_MATERIAL *m = MV1CV_FaceMaterial(mesh, f);
    const bool copies = m != nullptr && m->ReversedFaceCopies;
    if (n == 4) {
      if (alongC1C3(f)) emit(f, 0, 1, 3, copies);
      else emit(f, 0, 2, 3, copies);
      continue;
    }
    // The strip starts from triangle 0 1 2 and takes corners by turns from the end and from the
    // front. a is the last corner taken from the end and b the next one from the front. A pentagon
    // gives 0 2 4 and then 4 2 3; a hexagon gives 0 2 5, 5 2 3 and 5 3 4.
    int a = 0, b = 3;
    for (int k = 0;; k += 2) {
      if (n == k + 3) break;
      const int p = a == 0 ? n - 1 : a - 1;
      emit(f, a, b - 1, p, copies);
      if (n == k + 4) break;
      emit(f, p, b - 1, b, copies);
      a = p;
      b += 1;
    }
  }
  // Everything has been copied out of the old faces by now, so they can go back to the memory
  // chain.
  mesh->FaceCount = out;
  MemChain_Free(model, old);
  return true;
}

// Normal generation works on slots, one per face corner: a group of corners that share one normal is
// grown by walking from face to face around their common position, across edges shared with consistent
// winding, as long as neighbouring faces lie within the smoothing angle of each other.
enum : uint8_t { MV1CV_SLOT_OPEN = 0, MV1CV_SLOT_FINAL = 1, MV1CV_SLOT_GROUP = 2 };

// Views into arrays that MV1CV_GenerateNormals owns. State is read-only here, but its contents
// change between steps as the group grows.
struct MV1CV_NORMAL_WORK {
  const MV1_READ_MESH *Mesh;
  const VEC3F *FaceNormals;
  const uint8_t *State;
  const int32_t *ChainHead;  // per position: first chain entry (face * 3 + corner), newest face first
  const int32_t *ChainNext;
};

// One step of the walk around position p from face g at corner k: over the edge to the next corner
// (forward) or to the corner before (backward). Returns the chosen face (its corner of p in *corner and
// whether it holds the shared edge in the same direction as g in *sameDirection), or -1.
static int MV1CV_NormalWalkStep(const MV1CV_NORMAL_WORK &w, int g, int k, int cameFrom, bool forward, int *corner,
                                bool *sameDirection) {
  const MV1_READ_FACE *faces = w.Mesh->Faces;
  const VEC3F *pos = w.Mesh->Positions;
  // p is the corner being walked around, q the other end of the edge to cross, and r the third
  // corner of g. Going backward swaps the roles of the next and the previous corner.
  const uint32_t p = faces[g].VertexIndex[k];
  const uint32_t q = faces[g].VertexIndex[forward ? (k + 1) % 3 : (k + 2) % 3];
  const uint32_t r = faces[g].VertexIndex[forward ? (k + 2) % 3 : (k + 1) % 3];
  const VEC3F e = MV1CV_Normalize(MV1CV_Sub(pos[q], pos[p]));
  const VEC3F m = MV1CV_Normalize(MV1CV_Cross(e, MV1CV_Sub(pos[r], pos[p])));
  // e runs along the shared edge, u lies in the plane of g at right angles to it on the side of r,
  // and m stands on both. Looking along the edge, a face becomes a direction in the plane of u and
  // m, and g itself lies along u.
  const VEC3F u = MV1CV_Normalize(MV1CV_Cross(m, e));
  auto planar = [&](uint32_t corner) {
    const VEC3F d = MV1CV_Sub(pos[corner], pos[p]);
    const float x = MV1CV_Dot(d, u), y = MV1CV_Dot(d, m), l = std::sqrt(x * x + y * y);
    return l > 0.0f ? std::pair<float, float>{x / l, y / l} : std::pair<float, float>{0.0f, 0.0f};
  };
  const auto ref = planar(r);
  int best = -1, bestCorner = 0;
  bool bestFront = false, bestSame = false;
  float bestScore = 0.0f;
  uint32_t bestSet[3] = {};
  // The walk meets the faces with higher numbers first, and on equal scores the one met first
  // stays.
  for (int entry = w.ChainHead[p]; entry >= 0; entry = w.ChainNext[entry]) {
    const int h = entry / 3;
    if (h == g || h == cameFrom) continue;
    // A face with a corner in the group being built is passed over, so no face enters a group
    // twice and the walk comes to an end.
    if (w.State[h * 3] == MV1CV_SLOT_GROUP || w.State[h * 3 + 1] == MV1CV_SLOT_GROUP || w.State[h * 3 + 2] == MV1CV_SLOT_GROUP) continue;
    const uint32_t *c = faces[h].VertexIndex;
    int at = -1;
    bool pq = false;  // the candidate runs p -> q (g runs p -> q going forward, q -> p going back)
    for (int a = 0; a < 3 && at < 0; ++a) {
      const uint32_t from = c[a], to = c[(a + 1) % 3], far = c[(a + 2) % 3];
      // A candidate whose third corner is r covers the same three positions as g, for example its
      // reversed copy. It lies on g and is no neighbour to walk to.
      if (far == r) continue;
      if (from == p && to == q) at = a, pq = true;
      else if (from == q && to == p) at = (a + 1) % 3, pq = false;
    }
    if (at < 0) continue;
    // Two neighbours with matching winding run along their shared edge in opposite directions. The
    // same direction means that one of them is turned over, and the caller ends the walk there.
    const bool same = forward ? pq : !pq;
    // The far corner of the candidate, i.e. the corner on neither end of the shared edge.
    uint32_t farCorner = c[0];
    for (int a = 0; a < 3; ++a)
      if (c[a] != p && c[a] != q) farCorner = c[a];
    const auto f = planar(farCorner);
    // The sign tells on which side of g the candidate lies. Backward the axis m points the other
    // way, so the test is mirrored and both directions look at the same side of the face first.
    const float side = ref.first * f.second - ref.second * f.first;
    const bool front = forward ? side >= 0.0f : side <= 0.0f;
    const float along = ref.first * f.first + ref.second * f.second;
    // The score grows as the candidate is met sooner when turning around the edge from g. In front
    // it falls from 1 at 0 degrees to -1 at 180; behind it starts again at 1 and falls towards
    // 360. A face at 90 degrees scores 0 and still beats one at 200 degrees with 0.94, because
    // front goes before back.
    const float score = front ? along : -along;
    uint32_t set[3] = {c[0], c[1], c[2]};
    std::sort(set, set + 3);
    // If the best so far is turned over and this candidate covers the same three positions with
    // matching winding, it takes over. A mesh with reversed copies holds such pairs, and the walk
    // should go on along the side it came from.
    const bool reverseOfBest = best >= 0 && bestSame && !same && std::memcmp(set, bestSet, sizeof(set)) == 0;
    const bool better = best < 0 || reverseOfBest || (front && !bestFront) || (front == bestFront && score > bestScore);
    if (!better) continue;
    best = h, bestCorner = at, bestFront = front, bestSame = same, bestScore = score;
    std::memcpy(bestSet, set, sizeof(set));
  }
  *corner = bestCorner;
  *sameDirection = bestSame;
  // Up to this point nothing has compared angles between normals. The caller applies the smoothing
  // threshold to the face chosen here and does not try a second-best one.
  return best;
}

static bool MV1CV_GenerateNormals(MV1_READ_MODEL *model, MV1_READ_MESH *mesh, float smoothingAngle) {
  if (smoothingAngle < -1e-5f) smoothingAngle = MV1CV_DEFAULT_SMOOTHING;
  // The normals are unit vectors, so comparing their dot product with this cosine compares the
  // angles: two faces smooth together when the dot product is at least the threshold.
  const float threshold = std::cos(smoothingAngle);
  const int faces = mesh->FaceCount, positions = mesh->PositionCount;
  const int64_t slots = int64_t(faces) * 3;
  // The extra bytes in these requests keep them above zero for a mesh without faces.
  VEC3F *faceNormals = static_cast<VEC3F *>(MEMORY_CALLOC(uint64_t(faces) * sizeof(VEC3F) + 16));
  VEC3F *slotNormals = static_cast<VEC3F *>(MEMORY_CALLOC(uint64_t(slots) * sizeof(VEC3F) + 16));
  uint8_t *state = static_cast<uint8_t *>(MEMORY_CALLOC(uint64_t(slots) + 16));
  int32_t *renumber = static_cast<int32_t *>(MEMORY_ALLOC(uint64_t(slots) * 4 + 4));
  int32_t *chainHead = static_cast<int32_t *>(MEMORY_ALLOC(uint64_t(positions) * 4 + 4));
  int32_t *chainNext = static_cast<int32_t *>(MEMORY_ALLOC(uint64_t(slots) * 4 + 4));
  int32_t *members = static_cast<int32_t *>(MEMORY_ALLOC(uint64_t(slots) * 4 + 4));  // slots of the group being built
  int64_t memberCount = 0;
  auto release = [&]() {
    Memory_Free(members);
    Memory_Free(faceNormals);
    Memory_Free(slotNormals);
    Memory_Free(state);
    Memory_Free(renumber);
    Memory_Free(chainHead);
    Memory_Free(chainNext);
  };
  if (faceNormals == nullptr || slotNormals == nullptr || state == nullptr || renumber == nullptr || members == nullptr) {
    release();
    return MV1CV_Fail(u"Read Model Convert Error : 法線自動作成処理で格納する法線のメモリの確保に失敗しました\n");
  }
  if (chainHead == nullptr || chainNext == nullptr) {
    release();
    return MV1CV_Fail(u"Read Model Convert Error : 関係する面の情報を格納するメモリの確保に失敗しました\n");
  }
  for (int p = 0; p < positions; ++p) chainHead[p] = -1;
  for (int i = 0; i < faces; ++i) {
    const MV1_READ_FACE &f = mesh->Faces[i];
    const VEC3F p0 = mesh->Positions[f.VertexIndex[0]], p1 = mesh->Positions[f.VertexIndex[1]],
                p2 = mesh->Positions[f.VertexIndex[2]];
    // With reversed winding the factors are swapped, so the normal points outward for the order
    // that MV1CV_BuildBaseMesh gives the corners later.
    faceNormals[i] = model->ReverseWinding ? MV1CV_Normalize(MV1CV_Cross(MV1CV_Sub(p2, p0), MV1CV_Sub(p1, p0)))
                                           : MV1CV_Normalize(MV1CV_Cross(MV1CV_Sub(p1, p0), MV1CV_Sub(p2, p0)));
    for (int k = 0; k < 3; ++k) {
      // Each corner goes in front of its position's chain. These indices are used without a range
      // check, since the caller has already refused meshes with corners beyond the position count.
      chainNext[i * 3 + k] = chainHead[f.VertexIndex[k]];
      chainHead[f.VertexIndex[k]] = i * 3 + k;
    }
  }
  const MV1CV_NORMAL_WORK work = {mesh, faceNormals, state, chainHead, chainNext};
  for (int first = 0; first < faces; ++first) {
    for (int j = 0; j < 3; ++j) {
      if (state[first * 3 + j] != MV1CV_SLOT_OPEN) continue;
      memberCount = 0;
      members[memberCount++] = first * 3 + j;
      state[first * 3 + j] = MV1CV_SLOT_GROUP;
      // The start face counts from the beginning. Each further member adds its unit normal once,
      // so large and small faces weigh the same.
      VEC3F sum = faceNormals[first];
      bool closed = false;
      for (int direction = 0; direction < 2 && !closed; ++direction) {
        // The second walk begins again at the start face and goes the other way round, which
        // collects the faces beyond a border or a sharp edge that stopped the first one.
        const bool forward = direction == 0;
        int g = first, k = j, cameFrom = -1;
        for (;;) {
          int corner = 0;
          bool same = false;
          const int h = MV1CV_NormalWalkStep(work, g, k, cameFrom, forward, &corner, &same);
          // The walk ends at an open border, at a neighbour with opposite winding, or where two
          // neighbouring faces bend more than the smoothing angle. The angle is taken between
          // neighbours and not against the start face, so a finely divided cylinder is smooth all
          // the way round.
          if (h < 0 || same || MV1CV_Dot(faceNormals[h], faceNormals[g]) < threshold) break;
          if (h == first) {
            closed = true;
            break;
          }
          members[memberCount++] = h * 3 + corner;
          state[h * 3 + corner] = MV1CV_SLOT_GROUP;
          sum = VEC3F{sum.x + faceNormals[h].x, sum.y + faceNormals[h].y, sum.z + faceNormals[h].z};
          cameFrom = g, g = h, k = corner;
        }
      }
      const VEC3F n = MV1CV_Normalize(sum);
      const uint32_t shared = uint32_t(first * 3 + j);
      // Only the group's own first slot holds the normal: a member taken over from an earlier group
      // must not overwrite the normal that group's other members still use.
      slotNormals[shared] = n;
      for (int64_t m = 0; m < memberCount; ++m) {
        state[members[m]] = MV1CV_SLOT_FINAL;
        // All members point to the slot of the group's first corner. A slot final from an earlier
        // group can be taken over, and then its corner refers to the newer normal.
        mesh->Faces[members[m] / 3].NormalIndex[members[m] % 3] = shared;
      }
    }
  }
  // Slots still referred to, numbered by first use.
  for (int64_t i = 0; i < slots; ++i) renumber[i] = -1;
  int count = 0;
  for (int i = 0; i < faces; ++i)
    for (int k = 0; k < 3; ++k) {
      // Numbers are given in face order: the slot references 0, 0, 3, 0, 3, 7 become 0, 0, 1, 0,
      // 1, 2. Slots to which no corner refers get no number and take no memory.
      const uint32_t slot = mesh->Faces[i].NormalIndex[k];
      if (renumber[slot] < 0) renumber[slot] = count++;
    }
  VEC3F *normals = static_cast<VEC3F *>(MemChain_Alloc(uint64_t(count) * sizeof(VEC3F) + 16, &model->MemChain, nullptr, 0));
  if (normals == nullptr) {
    release();
    return MV1CV_Fail(u"Read Model Convert Error : 法線自動作成処理で格納する法線のメモリの確保に失敗しました _ 2\n");
  }
  for (int i = 0; i < faces; ++i)
    for (int k = 0; k < 3; ++k) {
      uint32_t &index = mesh->Faces[i].NormalIndex[k];
      // A normal that several corners share is written several times with the same value.
      normals[renumber[index]] = slotNormals[index];
      index = uint32_t(renumber[index]);
    }
  mesh->Normals = normals;
  mesh->NormalCount = count;
  // Old tangents belonged to the old normal numbers and no longer fit. MV1Read_ComputeTangents
  // makes new arrays when it finds these null.
  mesh->Tangents = mesh->Binormals = nullptr;
  release();
  return true;
}

// Tangents per normal: every face adds its texture-space axes to the normals of its three corners, so
// a normal shared by faces of two materials takes both. A face whose texture coordinates span no
// area (or that the test finds too small) adds 1 on each axis to the tangent and nothing to the
// binormal; a vector too short to normalise becomes (-1, -1, -1) as everywhere in the math module.
bool MV1Read_ComputeTangents(MV1_READ_MODEL *model, MV1_READ_MESH *mesh) {
  const int normals = mesh->NormalCount;
  // A mesh without normals has nothing to attach tangents to; that counts as success.
  if (normals <= 0 || mesh->Normals == nullptr) return true;
  if (mesh->Tangents == nullptr || mesh->Binormals == nullptr) {
    // One block serves both arrays, with the binormals in its second half.
    VEC3F *block = static_cast<VEC3F *>(MemChain_Alloc(uint64_t(normals) * 2 * sizeof(VEC3F) + 16, &model->MemChain, nullptr, 0));
    if (block == nullptr) return MV1CV_Fail(u"Read Model Convert Error : 接線と従法線を格納するメモリの確保に失敗しました\n");
    mesh->Tangents = block;
    mesh->Binormals = block + normals;
  }
  const float *uvs = mesh->UVs[0];
  const uint32_t uvCount = uvs != nullptr && mesh->UVCount[0] > 0 ? uint32_t(mesh->UVCount[0]) : 0;
  for (int i = 0; i < mesh->FaceCount; ++i) {
    const MV1_READ_FACE &f = mesh->Faces[i];
    VEC3F p[3];
    float u[3], v[3];
    for (int k = 0; k < 3; ++k) {
      p[k] = f.VertexIndex[k] < uint32_t(mesh->PositionCount) ? mesh->Positions[f.VertexIndex[k]] : VEC3F{0, 0, 0};
      const uint32_t t = f.UVIndex[0][k];
      // Four floats are stored per UV entry, of which the first two are used. A missing set or an
      // index out of range gives 0, so that face falls under the rule for faces without texture
      // area.
      u[k] = t < uvCount ? uvs[uint64_t(t) * 4] : 0.0f;
      v[k] = t < uvCount ? uvs[uint64_t(t) * 4 + 1] : 0.0f;
    }
    float tangent[3], binormal[3];
    MV1_FaceTangentFrame(p, u, v, tangent, binormal);
    for (int k = 0; k < 3; ++k) {
      const uint32_t n = f.NormalIndex[k];
      if (n >= uint32_t(normals)) continue;
      mesh->Tangents[n] = VEC3F{mesh->Tangents[n].x + tangent[0], mesh->Tangents[n].y + tangent[1], mesh->Tangents[n].z + tangent[2]};
      mesh->Binormals[n] = VEC3F{mesh->Binormals[n].x + binormal[0], mesh->Binormals[n].y + binormal[1], mesh->Binormals[n].z + binormal[2]};
    }
  }
  for (int n = 0; n < normals; ++n) {
    const VEC3F t = Vec3F_Normalized(mesh->Tangents[n]);
    VEC3F side, binormal;
    // The cross products make the binormal perpendicular to the tangent while keeping it on its
    // own side. With tangent (1,0,0) and a summed binormal (1,1,0), side is (0,0,1) and the
    // binormal becomes (0,1,0).
    Vec3F_SetCross(&side, &t, &mesh->Binormals[n]);
    side = Vec3F_Normalized(side);
    Vec3F_SetCross(&binormal, &side, &t);
    mesh->Binormals[n] = Vec3F_Normalized(binormal);
    mesh->Tangents[n] = t;
  }
  return true;
}

// Zero-area triangles along every edge where two triangles meet with different normals, so that an
// outline pushed out along the normals leaves no gap there: for triangles a < b sharing the positions
// of an edge of a, two triangles (a.c0, b.c0, a.c1) and (a.c1, b.c0, b.c1) whose corners take their
// normals (and colours and UVs) from their own faces. Neighbours are found through the faces of each
// position instead of trying every pair.
static bool MV1CV_InsertDegeneratePolygons(MV1_READ_MODEL *model, MV1_READ_MESH *mesh) {
  struct RECORD {
    // A and B are face numbers with A below B; the other four are the corners of the shared edge,
    // paired so that A0 and B0 lie at one position and A1 and B1 at the other.
    int32_t A, B;
    int8_t A0, A1, B0, B1;
  };
  const int faces = mesh->FaceCount, positions = mesh->PositionCount;
  int32_t *head = static_cast<int32_t *>(MEMORY_ALLOC(uint64_t(positions) * 4 + 4));
  int32_t *next = static_cast<int32_t *>(MEMORY_ALLOC(uint64_t(faces) * 12 + 4));
  int32_t *candidates = static_cast<int32_t *>(MEMORY_ALLOC(uint64_t(faces) * 4 + 4));
  int32_t *seen = static_cast<int32_t *>(MEMORY_ALLOC(uint64_t(faces) * 4 + 4));
  MV1CV_ARRAY<RECORD> records;
  auto release = [&] {
    Memory_Free(head);
    Memory_Free(next);
    Memory_Free(candidates);
    Memory_Free(seen);
    records.Free();
  };
  if (head == nullptr || next == nullptr || candidates == nullptr || seen == nullptr) {
    release();
    return MV1CV_Fail(u"Read Model Error : 縮退ポリゴン追加作業用のメモリの確保に失敗しました\n");
  }
  for (int p = 0; p < positions; ++p) head[p] = -1;
  // seen[b] holds the last face a for which b was collected. A neighbour that shares two or three
  // positions with a is thereby taken once, and the array needs no clearing between faces.
  for (int f = 0; f < faces; ++f) seen[f] = -1;
  for (int f = faces - 1; f >= 0; --f)
    for (int k = 0; k < 3; ++k) {
      next[f * 3 + k] = head[mesh->Faces[f].VertexIndex[k]];
      head[mesh->Faces[f].VertexIndex[k]] = f * 3 + k;
    }
  static const int8_t edgesA[3][2] = {{0, 1}, {1, 2}, {2, 0}};
  static const int8_t edgesB[6][2] = {{0, 1}, {1, 0}, {0, 2}, {2, 0}, {1, 2}, {2, 1}};
  for (int a = 0; a < faces; ++a) {
    const MV1_READ_FACE &fa = mesh->Faces[a];
    int count = 0;
    for (int k = 0; k < 3; ++k)
      for (int e = head[fa.VertexIndex[k]]; e >= 0; e = next[e]) {
        const int b = e / 3;
        // Only later faces are looked at, so each pair is handled once, from its lower face.
        if (b <= a || seen[b] == a) continue;
        seen[b] = a;
        candidates[count++] = b;
      }
    // In ascending order, as a walk over every later triangle would meet them.
    for (int i = 1; i < count; ++i)
      for (int j = i; j > 0 && candidates[j - 1] > candidates[j]; --j) std::swap(candidates[j - 1], candidates[j]);
    for (int c = 0; c < count; ++c) {
      const MV1_READ_FACE &fb = mesh->Faces[candidates[c]];
      for (const auto &ea : edgesA) {
        for (const auto &eb : edgesB) {
          // All six directed edges of the later face are tried, so neighbours are found whichever
          // way they are wound.
          if (fb.VertexIndex[eb[0]] != fa.VertexIndex[ea[0]] || fb.VertexIndex[eb[1]] != fa.VertexIndex[ea[1]]) continue;
          // With the same normals at both ends an outline moves both faces' edge alike and no gap
          // can open.
          if (fb.NormalIndex[eb[0]] == fa.NormalIndex[ea[0]] && fb.NormalIndex[eb[1]] == fa.NormalIndex[ea[1]]) continue;
          if (!records.Push(RECORD{a, candidates[c], ea[0], ea[1], eb[0], eb[1]})) {
            release();
            return MV1CV_Fail(u"Read Model Error : 縮退ポリゴン追加作業用のメモリの確保に失敗しました\n");
          }
          // One match is enough for this edge of the first face; its other edges are still tried.
          break;
        }
      }
    }
  }
  if (records.Count == 0) {
    release();
    return true;
  }
  MV1_READ_FACE *old = mesh->Faces;
  mesh->Faces = nullptr;
  mesh->FaceIndexBuffer = nullptr;
  mesh->FaceCount = 0;
  mesh->FaceIndexUnit = 0;
  // Two new triangles for each record, on top of the existing faces.
  if (MV1Read_SetupMeshFaceBufferUncleared(model, mesh, int(faces + 2 * records.Count), 3) < 0) {
    mesh->Faces = old;
    mesh->FaceCount = faces;
    release();
    return MV1CV_Fail(u"Read Model Error : 縮退ポリゴン追加後の面データを格納するメモリ領域の確保に失敗しました\n");
  }
  // The existing faces keep their numbers, and the added ones come after them. The records refer
  // to the old faces, which stay alive until the last triangle is written.
  for (int f = 0; f < faces; ++f) {
    MV1_READ_FACE *dst = &mesh->Faces[f];
    dst->IndexCount = 3;
    dst->MaterialIndex = old[f].MaterialIndex;
    for (int k = 0; k < 3; ++k) MV1CV_CopyCorner(dst, k, old[f], k);
  }
  int out = faces;
  for (int64_t r = 0; r < records.Count; ++r) {
    const RECORD &rec = records.Data[r];
    const MV1_READ_FACE &fa = old[rec.A], &fb = old[rec.B];
    MV1_READ_FACE *t0 = &mesh->Faces[out++], *t1 = &mesh->Faces[out++];
    t0->IndexCount = t1->IndexCount = 3;
    // The added triangles take the first face's material, also when the neighbour has another one.
    t0->MaterialIndex = t1->MaterialIndex = fa.MaterialIndex;
    // The first triangle has both its first corners at one position, and the second has its first
    // and last corner at the other, so neither has area until their vertices are moved apart along
    // different normals.
    MV1CV_CopyCorner(t0, 0, fa, rec.A0);
    MV1CV_CopyCorner(t0, 1, fb, rec.B0);
    MV1CV_CopyCorner(t0, 2, fa, rec.A1);
    MV1CV_CopyCorner(t1, 0, fa, rec.A1);
    MV1CV_CopyCorner(t1, 1, fb, rec.B0);
    MV1CV_CopyCorner(t1, 2, fb, rec.B1);
  }
  mesh->FaceCount = out;
  MemChain_Free(model, old);
  release();
  return true;
}

// ---- 6. Internal functions: vertex merging ------------------------------------------------------

// Positions within this distance on every axis merge when their bone influences agree.
static constexpr float MV1CV_MERGE_TOLERANCE = 1e-5f;
// Grid cells twice the tolerance wide: two positions that merge lie in the same or a neighbouring cell.
static constexpr double MV1CV_MERGE_CELL = 2e-5;

// The position number is part of the key, so positions in one cell are sorted by number and a
// search can start behind a given position.
struct MV1CV_MERGE_CELL_KEY {
  int64_t X, Y, Z;
  int32_t Position;
};

static int64_t MV1CV_MergeCell(float v) {
  // floor keeps cells even across zero: 5e-5 lies in cell 2, and -1e-5 in cell -1, not in cell 0.
  const double c = std::floor(double(v) / MV1CV_MERGE_CELL);
  // Far-out and infinite values share the edge cells; NaN merges with nothing and gets its own.
  if (!(c == c)) return INT64_MIN;
  // The clamp comes before the conversion, because a double outside the 64-bit range has no
  // defined integer value.
  return int64_t(c < -1e18 ? -1e18 : c > 1e18 ? 1e18 : c);
}

static bool MV1CV_CellLess(const MV1CV_MERGE_CELL_KEY &a, const MV1CV_MERGE_CELL_KEY &b) {
  if (a.X != b.X) return a.X < b.X;
  if (a.Y != b.Y) return a.Y < b.Y;
  if (a.Z != b.Z) return a.Z < b.Z;
  return a.Position < b.Position;
}

// Each position, in order, absorbs every later position not yet merged that lies within the tolerance
// on all three axes and has the same influences (the same skin weights with bit-identical weights).
// Candidates come from the neighbouring grid cells, so the result is that of comparing every pair.
bool MV1Read_OptimizeVertices(MV1_READ_MODEL *model, MV1_READ_MESH *mesh) {
  (void)model;
  const int n = mesh->PositionCount;
  // A shape moves positions by their numbers, and two positions that meet may move apart.
  if (n < 2 || mesh->Positions == nullptr || mesh->HasShape) return true;
  // Weights that name a position beyond the count are left out here and in each loop below. The
  // count and the filling have to use the same test, or the arrays would be too short.
  int64_t pairs = 0;
  for (int w = 0; w < mesh->SkinWeightCount; ++w) {
    const MV1_READ_SKINWEIGHT *sw = mesh->SkinWeights[w];
    for (int i = 0; sw != nullptr && i < sw->DataCount; ++i) pairs += sw->Data[i].PositionIndex < uint32_t(n) ? 1 : 0;
  }
  VEC3F *saved = static_cast<VEC3F *>(MEMORY_ALLOC(uint64_t(n) * sizeof(VEC3F)));
  int32_t *start = static_cast<int32_t *>(MEMORY_CALLOC(uint64_t(n) * 4 + 8));
  int32_t *influenceWeight = static_cast<int32_t *>(MEMORY_ALLOC(uint64_t(pairs) * 4 + 4));
  uint32_t *influenceBits = static_cast<uint32_t *>(MEMORY_ALLOC(uint64_t(pairs) * 4 + 4));
  int32_t *target = static_cast<int32_t *>(MEMORY_ALLOC(uint64_t(n) * 4));
  MV1CV_MERGE_CELL_KEY *cells = static_cast<MV1CV_MERGE_CELL_KEY *>(MEMORY_ALLOC(uint64_t(n) * sizeof(MV1CV_MERGE_CELL_KEY)));
  auto release = [&] {
    Memory_Free(saved);
    Memory_Free(start);
    Memory_Free(influenceWeight);
    Memory_Free(influenceBits);
    Memory_Free(target);
    Memory_Free(cells);
  };
  if (saved == nullptr || start == nullptr || influenceWeight == nullptr || influenceBits == nullptr || target == nullptr ||
      cells == nullptr) {
    release();
    return MV1CV_Fail(u"Read Model Convert Error : 頂点最適化処理で使用するテンポラリバッファの確保に失敗しました\n");
  }
  // The loops compare and copy from this copy, as the compaction below writes over the mesh's own
  // array.
  std::memcpy(saved, mesh->Positions, size_t(n) * sizeof(VEC3F));
  // Influence lists per position, in skin-weight order: (skin weight, weight bits).
  for (int w = 0; w < mesh->SkinWeightCount; ++w) {
    const MV1_READ_SKINWEIGHT *sw = mesh->SkinWeights[w];
    for (int i = 0; sw != nullptr && i < sw->DataCount; ++i)
      if (sw->Data[i].PositionIndex < uint32_t(n)) start[sw->Data[i].PositionIndex + 1] += 1;
  }
  // Counts become start offsets: positions with 2, 0 and 1 influences give starts 0, 2, 2, 3, so
  // the influences of p run from start[p] up to start[p + 1].
  for (int p = 0; p < n; ++p) start[p + 1] += start[p];
  for (int p = 0; p < n; ++p) target[p] = start[p];  // fill cursor for now
  for (int w = 0; w < mesh->SkinWeightCount; ++w) {
    const MV1_READ_SKINWEIGHT *sw = mesh->SkinWeights[w];
    for (int i = 0; sw != nullptr && i < sw->DataCount; ++i) {
      const uint32_t p = sw->Data[i].PositionIndex;
      if (p >= uint32_t(n)) continue;
      influenceWeight[target[p]] = w;
      // Weights are compared as raw bits, so only identical weights count as the same influence.
      std::memcpy(&influenceBits[target[p]], &sw->Data[i].Weight, 4);
      target[p] += 1;
    }
  }
  auto sameInfluences = [&](int p, int q) {
    // The counts are compared first; after that every influence of p has to be found among those
    // of q.
    if (start[p + 1] - start[p] != start[q + 1] - start[q]) return false;
    for (int32_t i = start[p]; i < start[p + 1]; ++i) {
      bool found = false;
      for (int32_t j = start[q]; j < start[q + 1] && !found; ++j)
        found = influenceWeight[j] == influenceWeight[i] && influenceBits[j] == influenceBits[i];
      if (!found) return false;
    }
    return true;
  };
  for (int p = 0; p < n; ++p) {
    // The array changes its meaning: it was the fill cursor, and from here on -1 stands for not
    // merged and a number from 0 up for the position that absorbed this one.
    target[p] = -1;
    cells[p] = MV1CV_MERGE_CELL_KEY{MV1CV_MergeCell(saved[p].x), MV1CV_MergeCell(saved[p].y), MV1CV_MergeCell(saved[p].z), p};
  }
  std::sort(cells, cells + n, MV1CV_CellLess);
  bool merged = false;
  for (int p = 0; p < n; ++p) {
    // An absorbed position absorbs nothing itself, so merging does not spread along a chain. At x
    // = 0, 0.8e-5 and 1.6e-5 the first takes the second, while the third lies too far from the
    // first and stays.
    if (target[p] >= 0) continue;
    const VEC3F a = saved[p];
    const int64_t cx = MV1CV_MergeCell(a.x), cy = MV1CV_MergeCell(a.y), cz = MV1CV_MergeCell(a.z);
    if (cx == INT64_MIN || cy == INT64_MIN || cz == INT64_MIN) continue;
    for (int dx = -1; dx <= 1; ++dx)
      for (int dy = -1; dy <= 1; ++dy)
        for (int dz = -1; dz <= 1; ++dz) {
          // The search key carries p + 1, so the scan in each cell begins at the first later
          // position and p cannot meet itself or an earlier one.
          const MV1CV_MERGE_CELL_KEY key = {cx + dx, cy + dy, cz + dz, p + 1};
          for (const MV1CV_MERGE_CELL_KEY *c = std::lower_bound(cells, cells + n, key, MV1CV_CellLess);
               c != cells + n && c->X == key.X && c->Y == key.Y && c->Z == key.Z; ++c) {
            const int q = c->Position;
            if (target[q] >= 0) continue;
            const VEC3F b = saved[q];
            if (!(std::fabs(a.x - b.x) <= MV1CV_MERGE_TOLERANCE && std::fabs(a.y - b.y) <= MV1CV_MERGE_TOLERANCE &&
                  std::fabs(a.z - b.z) <= MV1CV_MERGE_TOLERANCE) ||
                !sameInfluences(p, q)) {
              continue;
            }
            target[q] = p;
            merged = true;
          }
        }
  }
  if (merged) {
    // New numbers: the kept positions in order; a merged one takes the number of the one it joined.
    int kept = 0;
    for (int p = 0; p < n; ++p) {
      if (target[p] >= 0) continue;
      // Kept numbers do not run ahead of p, so the arrays can be packed in place.
      mesh->Positions[kept] = saved[p];
      if (mesh->ToonOutlineScales != nullptr) mesh->ToonOutlineScales[kept] = mesh->ToonOutlineScales[p];
      // A kept position stores its new number as -2 minus that number: 0 becomes -2 and 3 becomes
      // -5. This sets it apart from -1 and from the numbers that absorbed positions hold.
      target[p] = -2 - kept;
      ++kept;
    }
    // One look-up is enough for an absorbed position, because the position it joined was kept and
    // was not absorbed itself. This may be used only after the loop above has numbered all kept
    // positions.
    auto number = [&](uint32_t p) { return uint32_t(target[p] <= -2 ? -2 - target[p] : -2 - target[target[p]]); };
    for (int i = 0; i < mesh->FaceCount; ++i) {
      MV1_READ_FACE &f = mesh->Faces[i];
      for (uint32_t k = 0; k < f.IndexCount; ++k)
        if (f.VertexIndex[k] < uint32_t(n)) f.VertexIndex[k] = number(f.VertexIndex[k]);
    }
    for (int w = 0; w < mesh->SkinWeightCount; ++w) {
      MV1_READ_SKINWEIGHT *sw = mesh->SkinWeights[w];
      for (int i = 0; sw != nullptr && i < sw->DataCount; ++i) {
        // The weights of an absorbed position are set to zero instead of being removed. Its old
        // number is then meaningless, and MV1CV_AnalyseBones skips weights that are not above
        // zero.
        const uint32_t p = sw->Data[i].PositionIndex;
        if (p >= uint32_t(n)) continue;
        // The kept position carries the same influence already.
        if (target[p] <= -2) sw->Data[i].PositionIndex = number(p);
        else sw->Data[i].Weight = 0.0f;
      }
    }
    mesh->PositionCount = kept;
  }
  release();
  return true;
}

// ---- 7. Internal functions: bones and triangle lists --------------------------------------------

static void MV1CV_FreeMeshInfo(MV1CV_READ_MESH_INFO *info, int materials) {
  // Expects the material count that MV1CV_AnalyseBones used, with 1 for a mesh without materials,
  // because Sets holds two arrays per material.
  Memory_Free(info->PairStart);
  Memory_Free(info->PairBone);
  Memory_Free(info->PairWeight);
  Memory_Free(info->FaceType);
  Memory_Free(info->FaceSet);
  Memory_Free(info->FaceBoneCount);
  if (info->Sets != nullptr) {
    for (int i = 0; i < materials * 2; ++i) info->Sets[i].Free();
  }
  Memory_Free(info->Sets);
  Memory_Free(info->MaterialMaxBoneBlend);
  *info = MV1CV_READ_MESH_INFO{};
}

// Which bones move each position and each face, the face's vertex type, and the first-fit packing of
// four- and eight-bone faces into bone sets of at most `limit` bones.
static bool MV1CV_AnalyseBones(MV1_READ_MESH *mesh, MV1CV_READ_MESH_INFO *info, int limit, MEMCHAIN_BLOCK **chain) {
  // The count is at least 1, so faces of a mesh without materials still have slot 0 to go to.
  const int positions = mesh->PositionCount, faces = mesh->FaceCount, materials = mesh->MaterialCount > 0 ? mesh->MaterialCount : 1;
  info->MaterialMaxBoneBlend = static_cast<int32_t *>(MEMORY_CALLOC(uint64_t(materials) * 4));
  info->Sets = static_cast<MV1CV_ARRAY<MV1CV_BONE_SET> *>(MEMORY_CALLOC(uint64_t(materials) * 2 * sizeof(MV1CV_ARRAY<MV1CV_BONE_SET>)));
  info->FaceType = static_cast<uint8_t *>(MEMORY_CALLOC(uint64_t(faces) + 1));
  info->FaceBoneCount = static_cast<int32_t *>(MEMORY_CALLOC(uint64_t(faces) * 4 + 4));
  if (info->MaterialMaxBoneBlend == nullptr || info->Sets == nullptr || info->FaceType == nullptr ||
      info->FaceBoneCount == nullptr) {
    // When a step fails, what has been allocated stays in info, and MV1CV_Free releases it with
    // everything else.
    return MV1CV_Fail(u"Read Model Convert Error : トライアングルタイプ配列格納用メモリの確保に失敗しました\n");
  }
  // A mesh without skin weights is wholly rigid and the zeroed face types already say so.
  // PairStart stays null, which the writing of the positions tests for.
  if (mesh->SkinWeightCount <= 0) return true;
  // Pairs per position, bones ascending (the skin weights are walked in order).
  int64_t pairs = 0;
  info->PairStart = static_cast<int32_t *>(MEMORY_CALLOC(uint64_t(positions) * 4 + 8));
  MV1_BIT_LIST positionBones, faceBones;
  // One row of bits per position, a bit for each skin weight. The rows live on the memory chain
  // and are not freed here.
  if (info->PairStart == nullptr || BitList_Init(&positionBones, mesh->SkinWeightCount, positions, chain) != 0) {
    return MV1CV_Fail(u"Read Model Convert Error : 頂点へのボーンの影響に関するデータの初期化に失敗しました\n");
  }
  for (int b = 0; b < mesh->SkinWeightCount; ++b) {
    const MV1_READ_SKINWEIGHT *w = mesh->SkinWeights[b];
    for (int i = 0; w != nullptr && i < w->DataCount; ++i) {
      if (w->Data[i].PositionIndex < uint32_t(positions) && w->Data[i].Weight > 0.0f) {
        // Counted one place further on, so that the running sum below turns the counts into start
        // offsets.
        info->PairStart[w->Data[i].PositionIndex + 1] += 1;
        ++pairs;
      }
    }
  }
  for (int p = 0; p < positions; ++p) info->PairStart[p + 1] += info->PairStart[p];
  info->PairBone = static_cast<int32_t *>(MEMORY_ALLOC(uint64_t(pairs) * 4 + 4));
  info->PairWeight = static_cast<float *>(MEMORY_ALLOC(uint64_t(pairs) * 4 + 4));
  int32_t *fill = static_cast<int32_t *>(MEMORY_CALLOC(uint64_t(positions) * 4 + 4));
  if (info->PairBone == nullptr || info->PairWeight == nullptr || fill == nullptr) {
    Memory_Free(fill);
    return MV1CV_Fail(u"Read Model Convert Error : 頂点へのボーンの影響値の情報を格納するメモリの確保に失敗しました\n");
  }
  if (BitList_Init(&faceBones, mesh->SkinWeightCount, faces, chain) != 0) {
    Memory_Free(fill);
    return MV1CV_Fail(u"Read Model Convert Error : 面へのボーンの影響に関するデータの初期化に失敗しました\n");
  }
  for (int b = 0; b < mesh->SkinWeightCount; ++b) {
    const MV1_READ_SKINWEIGHT *w = mesh->SkinWeights[b];
    for (int i = 0; w != nullptr && i < w->DataCount; ++i) {
      const uint32_t p = w->Data[i].PositionIndex;
      if (p >= uint32_t(positions) || !(w->Data[i].Weight > 0.0f)) continue;
      const int32_t start = info->PairStart[p];
      // A later pair of the same position and bone replaces the weight.
      if (fill[p] > 0 && info->PairBone[start + fill[p] - 1] == b) {
        info->PairWeight[start + fill[p] - 1] = w->Data[i].Weight;
        continue;
      }
      info->PairBone[start + fill[p]] = b;
      info->PairWeight[start + fill[p]] = w->Data[i].Weight;
      fill[p] += 1;
      BitList_SetBit(&positionBones, int(p), b);
    }
  }
  // Close the gaps that replaced pairs left: each position keeps fill[p] pairs.
  for (int p = 0; p < positions; ++p) {
    // If a position counted three pairs but one was a repeat, two are stored and the third place
    // gets -1, which marks the end for readers.
    const int32_t want = info->PairStart[p] + fill[p];
    for (int32_t i = want; i < info->PairStart[p + 1]; ++i) info->PairBone[i] = -1;
  }
  Memory_Free(fill);
  // A face's bones: the union of its corners' rows, ascending; its type from its most-moved corner.
  uint8_t *row = static_cast<uint8_t *>(MemChain_Alloc(uint64_t(faceBones.RowBytes), chain, nullptr, 0));
  uint16_t *bones = static_cast<uint16_t *>(MemChain_Alloc(uint64_t(mesh->SkinWeightCount) * 2 + 2, chain, nullptr, 0));
  if (row == nullptr || bones == nullptr) {
    return MV1CV_Fail(u"Read Model Convert Error : 面へのボーンの影響に関するデータの初期化に失敗しました\n");
  }
  // Each face's bone set is the triangle list it goes to.
  info->FaceSet = static_cast<int32_t *>(MEMORY_CALLOC(uint64_t(faces) * 4 + 4));
  if (info->FaceSet == nullptr) {
    return MV1CV_Fail(u"Read Model Convert Error : 各面とトライアングルリストの関係を保存するメモリ領域の確保に失敗しました\n");
  }
  for (int i = 0; i < faces; ++i) {
    const MV1_READ_FACE &f = mesh->Faces[i];
    std::memset(row, 0, size_t(faceBones.RowBytes));
    int most = 0;
    for (int k = 0; k < 3; ++k) {
      const uint32_t p = f.VertexIndex[k];
      if (p >= uint32_t(positions)) continue;
      // Collects the bones of all three corners in one row, in which a bone that several corners
      // share counts once.
      BitList_OrRow(&positionBones, int(p), row);
      const int n = BitList_CountBits(positionBones.Rows + int64_t(p) * positionBones.RowBytes, positionBones.RowBytes);
      most = n > most ? n : most;
    }
    BitList_CopyRow(&faceBones, i, row);
    const int count = BitList_GetSetBits(&faceBones, i, bones);
    // The corner with the most bones decides: corners with 2, 5 and 3 bones make an eight-bone
    // face. The face's total of different bones matters only for the limit tested next.
    int type = most >= 9 ? 3 : most >= 5 ? 2 : most >= 1 ? 1 : 0;
    // A face with more bones than a set holds cannot share a set: it is skinned with free bones.
    if ((type == 1 || type == 2) && count > limit) type = 3;
    info->FaceType[i] = uint8_t(type);
    info->FaceBoneCount[i] = count;
    const int material = f.MaterialIndex < uint32_t(materials) ? int(f.MaterialIndex) : 0;
    int32_t &maxBlend = info->MaterialMaxBoneBlend[material];
    if (type == 3) {
      // A free-bone list is sized by the bones of whole faces, so the total of the face is taken
      // and not that of its busiest corner.
      maxBlend = count > maxBlend ? count : maxBlend;
      continue;
    }
    if (type == 0) continue;
    // Four-bone and eight-bone faces raise the maximum to the full 4 or 8, however few bones their
    // corners really have.
    maxBlend = maxBlend < (type == 1 ? 4 : 8) ? (type == 1 ? 4 : 8) : maxBlend;
    MV1CV_ARRAY<MV1CV_BONE_SET> &sets = info->Sets[material * 2 + (type - 1)];
    auto holds = [&](const MV1CV_BONE_SET &s, int32_t bone) {
      for (int j = 0; j < s.BoneCount; ++j)
        if (s.Bones[j] == bone) return true;
      return false;
    };
    int chosen = -1;
    // First a set is looked for that already holds all of the face's bones, since this uses up no
    // room. Only when there is none does the second loop try to add bones to a set.
    for (int64_t s = 0; s < sets.Count && chosen < 0; ++s) {
      // A set with 21,832 triangles takes one more and reaches 65,499 indices; with 21,833 the
      // next would make 65,502 and the set is passed over. The faces of one set therefore fit into
      // a single triangle list.
      if ((sets.Data[s].TriangleCount + 1) * 3 >= MV1CV_LIST_INDEX_LIMIT) continue;
      bool all = true;
      for (int j = 0; j < count && all; ++j) all = holds(sets.Data[s], bones[j]);
      if (all) chosen = int(s);
    }
    // The face's bones go into a set in order while it has room; a set that runs out of room is
    // given up with the bones it took so far.
    for (int64_t s = 0; s < sets.Count && chosen < 0; ++s) {
      MV1CV_BONE_SET &set = sets.Data[s];
      if ((set.TriangleCount + 1) * 3 >= MV1CV_LIST_INDEX_LIMIT) continue;
      bool all = true;
      for (int j = 0; j < count && all; ++j) {
        if (holds(set, bones[j])) continue;
        if (set.BoneCount < limit) set.Bones[set.BoneCount++] = bones[j];
        else all = false;
      }
      if (all) chosen = int(s);
    }
    if (chosen < 0) {
      // The face's bones fit into the new set without a check, because faces with more bones than
      // the limit were made free-bone faces above.
      MV1CV_BONE_SET *set = sets.Grow(1);
      if (set == nullptr) return MV1CV_Fail(u"Read Model Convert Error : マテリアル毎のポリゴンデータを格納するメモリの確保に失敗しました\n");
      for (int j = 0; j < count; ++j) set->Bones[set->BoneCount++] = bones[j];
      chosen = int(sets.Count - 1);
    }
    sets.Data[chosen].TriangleCount += 1;
    info->FaceSet[i] = chosen;
  }
  // The mesh-wide maximum over all materials decides how many bone entries a position of the frame
  // gets.
  for (int m = 0; m < materials; ++m) info->MaxBoneBlend = info->MaterialMaxBoneBlend[m] > info->MaxBoneBlend ? info->MaterialMaxBoneBlend[m] : info->MaxBoneBlend;
  return true;
}

// Builds one base mesh from the faces of one material of a read mesh: its mesh vertices (equal ones
// at one position shared), faces, and triangle lists (rigid, then four-bone and eight-bone lists per
// bone set, then free-bone lists), each list at most 65,500 indices.
// Work arrays: chainHead one entry per position, faceOfBase one per face, listStamp and listMap one per
// mesh vertex (3 per face); listCounter numbers the lists of every base mesh apart.
static bool MV1CV_BuildBaseMesh(MV1CV *cv, MV1CV_MESH *bm, const MV1CV_READ_MESH_INFO *info, int32_t *chainHead,
                                int32_t *faceOfBase, int32_t *listStamp, int32_t *listMap, int32_t *listCounter) {
  MV1_READ_MESH *mesh = bm->Read;
  const MV1_READ_MATERIAL *material = mesh->MaterialCount > 0 ? mesh->Materials[bm->MaterialSlot] : nullptr;
  const int unit = bm->UnitSize;
  // Large enough for the most UV sets; only the first UnitSize bytes are compared and stored.
  uint8_t record[20 + 8 * MV1_READ_UVSET_MAX];
  // The chains hold vertices of this base mesh only, so they start empty on each call.
  for (int p = 0; p < mesh->PositionCount; ++p) chainHead[p] = -1;
  // Both run parallel to the vertices: next links the vertices at one position, and listKey tells
  // for which kind and bone set a vertex was made.
  MV1CV_ARRAY<int32_t> next, listKey;
  auto channel = [](float v) {
    // Scales to 0 to 255, cuts off the fraction and clamps both ends: 0.5 becomes 127, and values
    // above 1 become 255.
    const float scaled = v * 255.0f;
    return uint8_t(scaled <= 0.0f ? 0 : scaled >= 255.0f ? 255 : int(scaled));
  };
  for (int i = 0; i < mesh->FaceCount; ++i) {
    const MV1_READ_FACE &f = mesh->Faces[i];
    const int slot = f.MaterialIndex < uint32_t(mesh->MaterialCount) ? int(f.MaterialIndex) : 0;
    if (slot != bm->MaterialSlot) continue;
    MV1_BASE_MESH_FACE *face = bm->Faces.Grow(1);
    if (face == nullptr) {
      next.Free();
      listKey.Free();
      return false;
    }
    const bool skinned = mesh->SkinWeightCount > 0;
    face->TriangleListType = uint16_t(skinned ? info->FaceType[i] : 0);
    // A placeholder until the filling below puts the face into a list.
    face->TriangleListIndex = uint16_t(0xFFFF);
    // A mesh vertex is shared only within one triangle list: faces of one kind and bone set.
    const int type = skinned ? info->FaceType[i] : 0;
    // Type and set share one number: type 2 with set 3 gives 131,075. Rigid and free-bone faces
    // use set 0, and a mesh without skin weights uses -1 throughout.
    const int32_t key = skinned ? type * 65536 + (type == 1 || type == 2 ? info->FaceSet[i] : 0) : -1;
    for (int k = 0; k < 3; ++k) {
      // Cleared first, so that unused bytes and missing UVs are zero and the byte-wise comparison
      // further down can find equal vertices.
      std::memset(record, 0, sizeof(record));
      MV1_BASE_MESH_VERTEX *v = reinterpret_cast<MV1_BASE_MESH_VERTEX *>(record);
      const uint32_t position = f.VertexIndex[k];
      v->PositionIndex = int32_t(position) + info->PositionBase;
      v->NormalIndex = int32_t(f.NormalIndex[k] < uint32_t(mesh->NormalCount) ? f.NormalIndex[k] : 0) + info->NormalBase;
      COLOR_RGBAF diffuse = material != nullptr ? material->Diffuse : COLOR_RGBAF{1, 1, 1, 1};
      if (mesh->VertexColorCount > 0 && f.VertexColorIndex[k] < uint32_t(mesh->VertexColorCount)) {
        // A vertex colour replaces the material's diffuse colour as a whole, its alpha included.
        diffuse = mesh->VertexColors[f.VertexColorIndex[k]];
      }
      const COLOR_RGBAF specular = material != nullptr ? material->Specular : COLOR_RGBAF{1, 1, 1, 1};
      // The bytes are stored in the order blue, green, red, alpha.
      v->DiffuseColor[0] = channel(diffuse.b), v->DiffuseColor[1] = channel(diffuse.g);
      v->DiffuseColor[2] = channel(diffuse.r), v->DiffuseColor[3] = channel(diffuse.a);
      v->SpecularColor[0] = channel(specular.b), v->SpecularColor[1] = channel(specular.g);
      v->SpecularColor[2] = channel(specular.r), v->SpecularColor[3] = channel(specular.a);
      // One corner with an alpha below 255 marks the whole base mesh.
      if (v->DiffuseColor[3] != 255) bm->AlphaNotOpaque = 1;
      v->ToonOutlineScale = mesh->ToonOutlineScales != nullptr && position < uint32_t(mesh->PositionCount)
                                ? mesh->ToonOutlineScales[position]
                                : 1.0f;
      for (int set = 0; set < bm->UVSets && set < MV1_READ_UVSET_MAX; ++set) {
        if (mesh->UVs[set] != nullptr && f.UVIndex[set][k] < uint32_t(mesh->UVCount[set])) {
          v->UVs[set * 2] = mesh->UVs[set][f.UVIndex[set][k] * 4];
          v->UVs[set * 2 + 1] = mesh->UVs[set][f.UVIndex[set][k] * 4 + 1];
        }
      }
      int found = -1;
      if (position < uint32_t(mesh->PositionCount)) {
        for (int e = chainHead[position]; e >= 0 && found < 0; e = next.Data[e]) {
          // Only vertices at the same position are compared, which keeps the search short. Equal
          // bytes are not enough: the vertex must also belong to the same kind of list.
          if (listKey.Data[e] == key && std::memcmp(bm->Vertices.Data + int64_t(e) * unit, record, size_t(unit)) == 0) found = e;
        }
      }
      if (found < 0) {
        uint8_t *at = bm->Vertices.Grow(unit);
        // The vertex bytes and both parallel arrays grow together, so a vertex number is valid in
        // all three.
        if (at == nullptr || !next.Push(-1) || !listKey.Push(key)) {
          next.Free();
          listKey.Free();
          return false;
        }
        std::memcpy(at, record, size_t(unit));
        found = bm->VertexCount++;
        if (position < uint32_t(mesh->PositionCount)) {
          next.Data[found] = chainHead[position];
          chainHead[position] = found;
        }
      }
      face->VertexIndex[k] = found;
    }
    // Swapping two corners turns the face over. It is done once here, and the lists take their
    // corners from the swapped face.
    if (cv->Model->ReverseWinding) {
      const int32_t t = face->VertexIndex[1];
      face->VertexIndex[1] = face->VertexIndex[2];
      face->VertexIndex[2] = t;
    }
    // Leads from the base face back to the read face, whose type and bone set the filling needs.
    faceOfBase[bm->Faces.Count - 1] = i;
  }
  next.Free();
  listKey.Free();
  // Lists: faces go in face order into the current list of their kind until it is full.
  const int faces = int(bm->Faces.Count);
  // The counter runs on over all base meshes and is raised before its first use. Stamps left by
  // earlier lists, and the zeros the array started with, therefore cannot match the current list,
  // and the array need not be cleared.
  int32_t &listId = *listCounter;
  auto fill = [&](int type, int set, int maxBones) -> bool {
    MV1CV_LIST *list = nullptr;
    for (int j = 0; j < faces; ++j) {
      const int readFace = faceOfBase[j];
      MV1_BASE_MESH_FACE *face = &bm->Faces.Data[j];
      int faceType = mesh->SkinWeightCount > 0 ? info->FaceType[readFace] : 0;
      if (faceType != type) continue;
      if ((type == 1 || type == 2) && info->FaceSet[readFace] != set) continue;
      // A list takes faces while it holds fewer than the limit, so a full one ends at 65,502 indices
      // (still 16-bit).
      if (list == nullptr || list->Indices.Count >= MV1CV_LIST_INDEX_LIMIT) {
        // This pointer stays good until the next list is added, and that is the moment when it is
        // replaced.
        list = bm->Lists.Grow(1);
        if (list == nullptr) return false;
        list->Type = type;
        list->MaxBoneCount = maxBones;
        ++listId;
      }
      face->TriangleListIndex = uint16_t(bm->Lists.Count - 1);
      for (int k = 0; k < 3; ++k) {
        const int v = face->VertexIndex[k];
        // The first time a list meets a vertex, the vertex gets the next place in that list; later
        // uses find the place in listMap.
        if (listStamp[v] != listId) {
          listStamp[v] = listId;
          listMap[v] = int32_t(list->MeshVertices.Count);
          if (!list->MeshVertices.Push(v)) return false;
        }
        if (!list->Indices.Push(uint16_t(listMap[v]))) return false;
      }
    }
    return true;
  };
  // Rigid lists come first, then four-bone, eight-bone and free-bone ones.
  if (!fill(0, 0, 0)) return false;
  if (mesh->SkinWeightCount == 0) {
    // A mesh without skin weights has as many rigid lists as its indices take at 65,500 a list, so
    // one filled to 65,502 is followed by an empty list.
    const int64_t rigidLists = (3 * int64_t(faces) + MV1CV_LIST_INDEX_LIMIT - 1) / MV1CV_LIST_INDEX_LIMIT;
    while (bm->Lists.Count < rigidLists) {
      MV1CV_LIST *list = bm->Lists.Grow(1);
      if (list == nullptr) return false;
      list->Type = 0;
      ++listId;
    }
  }
  for (int type = 1; type <= 2; ++type) {
    const MV1CV_ARRAY<MV1CV_BONE_SET> *sets =
        mesh->SkinWeightCount > 0 ? &info->Sets[bm->MaterialSlot * 2 + (type - 1)] : nullptr;
    for (int64_t s = 0; sets != nullptr && s < sets->Count; ++s) {
      const int64_t first = bm->Lists.Count;
      if (!fill(type, int(s), 0)) return false;
      for (int64_t l = first; l < bm->Lists.Count; ++l) {
        // The set's bones are copied into each list that was filled from it. They are still
        // skin-weight numbers of the read mesh and become slots of the frame when the base is
        // written.
        bm->Lists.Data[l].BoneCount = sets->Data[s].BoneCount;
        std::memcpy(bm->Lists.Data[l].Bones, sets->Data[s].Bones, sizeof(sets->Data[s].Bones));
      }
    }
  }
  const int freeBones = mesh->SkinWeightCount > 0 ? info->MaterialMaxBoneBlend[bm->MaterialSlot] : 0;
  if (!fill(3, 0, freeBones)) return false;
  return true;
}

// Frames in depth-first order (a parent, then each child's subtree), whatever order the importer
// added them in: the change bits of a subtree must be consecutive.
static bool MV1CV_OrderFrames(MV1CV *cv) {
  MV1_READ_MODEL *model = cv->Model;
  cv->ReadFrameCount = model->FrameCount;
  cv->BaseOfReadFrame = static_cast<int32_t *>(MEMORY_ALLOC(uint64_t(model->FrameCount) * 4 + 4));
  MV1_READ_FRAME **stack = static_cast<MV1_READ_FRAME **>(MEMORY_ALLOC(uint64_t(model->FrameCount) * sizeof(void *) + 8));
  if (cv->BaseOfReadFrame == nullptr || stack == nullptr) {
    Memory_Free(stack);
    return MV1CV_Fail(u"Read Model Convert Error : モデル基本データ構築に使用するテンポラリバッファの確保に失敗しました\n");
  }
  // -1 marks frames not reached yet, so a link to a frame outside the tree can be told apart from
  // frame 0.
  for (int i = 0; i < model->FrameCount; ++i) cv->BaseOfReadFrame[i] = -1;
  for (MV1_READ_FRAME *root = model->FrameFirst; root != nullptr; root = root->Next) {
    // Only frames without a parent start a tree; the others are reached through their parents.
    if (root->Parent != nullptr) continue;
    int depth = 0;
    stack[depth++] = root;
    while (depth > 0) {
      MV1_READ_FRAME *f = stack[--depth];
      if (f->Index < 0 || f->Index >= model->FrameCount) {
        Memory_Free(stack);
        return MV1CV_Fail(u"Read Model Convert Error : フレームの階層が壊れています\n");
      }
      MV1CV_FRAME *bf = cv->Frames.Grow(1);
      if (bf == nullptr) {
        Memory_Free(stack);
        return MV1CV_Fail(u"Read Model Convert Error : モデル基本データ構築に使用するテンポラリバッファの確保に失敗しました\n");
      }
      bf->Read = f;
      // The parent left the stack before its children were pushed, so its base number is known by
      // now.
      bf->Parent = f->Parent != nullptr && f->Parent->Index >= 0 && f->Parent->Index < model->FrameCount
                       ? cv->BaseOfReadFrame[f->Parent->Index]
                       : -1;
      cv->BaseOfReadFrame[f->Index] = int32_t(cv->Frames.Count - 1);
      // Children pushed last first, so that they come out in order.
      int children = 0;
      // The count stops where the stack would be full, so a damaged sibling list cannot write past
      // its end.
      for (MV1_READ_FRAME *c = f->FirstChild; c != nullptr && depth + children < model->FrameCount; c = c->NextSibling) ++children;
      int at = depth + children;
      // With children A and B, B is stored below A, so A and its whole subtree come out before B.
      for (MV1_READ_FRAME *c = f->FirstChild; c != nullptr && at > depth; c = c->NextSibling) stack[--at] = c;
      depth += children;
    }
  }
  Memory_Free(stack);
  // Fewer frames than the model says means that some hang on no root, and such a hierarchy is
  // refused.
  if (cv->Frames.Count != model->FrameCount) return MV1CV_Fail(u"Read Model Convert Error : フレームの階層が壊れています\n");
  return true;
}

static void MV1CV_Free(MV1CV *cv) {
  for (int64_t i = 0; i < cv->Meshes.Count; ++i) {
    MV1CV_MESH &m = cv->Meshes.Data[i];
    m.Vertices.Free();
    m.Faces.Free();
    // The lists' own arrays go before the array of lists, because MV1CV_ARRAY::Free does not look
    // inside its elements.
    for (int64_t l = 0; l < m.Lists.Count; ++l) {
      m.Lists.Data[l].MeshVertices.Free();
      m.Lists.Data[l].Indices.Free();
    }
    m.Lists.Free();
  }
  cv->Meshes.Free();
  if (cv->MeshInfo != nullptr && cv->ReadMeshes != nullptr) {
    for (int i = 0; i < cv->Model->MeshCount; ++i) {
      // Meshes that the loop did not reach before a failure have no entry here and nothing to
      // free.
      if (cv->ReadMeshes[i] == nullptr) continue;
      const int materials = cv->ReadMeshes[i]->MaterialCount > 0 ? cv->ReadMeshes[i]->MaterialCount : 1;
      MV1CV_FreeMeshInfo(&cv->MeshInfo[i], materials);
    }
  }
  Memory_Free(cv->MeshInfo);
  Memory_Free(cv->ReadMeshes);
  Memory_Free(cv->BaseOfReadFrame);
  cv->Frames.Free();
  cv->SkinBones.Free();
  cv->Shapes.Free();
}

static const char *MV1CV_CopyNarrow(char **area, const char *text) {
  char *out = *area;
  // Only the characters are copied. The terminator and the padding are zero already, since the
  // block was allocated cleared, and the area moves on by the same size that was counted for it.
  const uint64_t bytes = MV1CV_NarrowBytes(text);
  if (text != nullptr) std::memcpy(out, text, std::strlen(text));
  *area += bytes;
  return out;
}
static const wchar_t *MV1CV_CopyWide(uint8_t **area, const wchar_t *text) {
  wchar_t *out = reinterpret_cast<wchar_t *>(*area);
  const uint64_t bytes = MV1CV_WideBytes(text);
  uint64_t n = 0;
  while (text != nullptr && text[n] != 0) {
    out[n] = text[n];
    ++n;
  }
  *area += bytes;
  return out;
}

// The frame's transform values from the read frame, its matrix taken apart into translation, X-Y-Z
// rotation and scale.
static void MV1CV_FrameTransform(const MV1CV *cv, const MV1_READ_FRAME *rf, MV1_BASE_FRAME *frame) {
  const bool ignoreScale = cv->Settings->IgnoreScale != 0;
  frame->Translate = rf->Translate;
  frame->Scale = ignoreScale ? VEC3F{1, 1, 1} : rf->Scale;
  frame->RotateOrder = rf->RotateOrder;
  frame->Rotate = rf->Rotate;
  std::memcpy(frame->Quaternion, rf->Quaternion, sizeof(frame->Quaternion));
  frame->IgnoreParentTransform = rf->IgnoreParentTransform;
  frame->PreRotate = rf->PreRotate;
  frame->PostRotate = rf->PostRotate;
  frame->Flags = (rf->Visible ? MV1_FRAME_FLAG_VISIBLE : 0u) | (rf->IgnoreParentTransform ? MV1_FRAME_FLAG_IGNORE_PARENT : 0u) |
                 (rf->PreRotateUsed ? MV1_FRAME_FLAG_PRE_ROTATE : 0u) | (rf->PostRotateUsed ? MV1_FRAME_FLAG_POST_ROTATE : 0u);
  MAT4F m = rf->Matrix;
  // A translation in the matrix replaces the separate one. It is then taken out, so that the rest
  // of the function works on rotation and scale alone.
  if (m.m[3][0] != 0.0f || m.m[3][1] != 0.0f || m.m[3][2] != 0.0f) {
    frame->Translate = VEC3F{m.m[3][0], m.m[3][1], m.m[3][2]};
    m.m[3][0] = m.m[3][1] = m.m[3][2] = 0.0f;
  }
  MAT4F rotation = m, residual = m;
  bool identity = true;
  for (int r = 0; r < 3; ++r) {
    const float length = std::sqrt(m.m[r][0] * m.m[r][0] + m.m[r][1] * m.m[r][1] + m.m[r][2] * m.m[r][2]);
    for (int c = 0; c < 3; ++c) {
      // Dividing each row by its length takes the scale out. A row of length zero stays zero.
      rotation.m[r][c] = length > 0.0f ? m.m[r][c] / length : 0.0f;
      // The comparison is exact: a matrix that only scales leaves the frame's own rotation
      // untouched, while the smallest turn replaces it with angles from the matrix.
      identity = identity && (r == c ? rotation.m[r][c] == 1.0f : rotation.m[r][c] == 0.0f);
    }
  }
  if (!identity) {
    // X, Y, Z order only: an animation state takes the frame's angles in that order (its own order
    // is never set), so angles of another order would turn an animated frame the wrong way.
    const VEC3F angles = MV1CV_EulerXYZ(rotation);
    MAT4F rebuilt;
    Mat4F_SetIdentity(&rebuilt);
    // The rotation is built again from the angles, so that the residual also takes up what the
    // angles do not reproduce exactly.
    MV1Read_ApplyRotationOrder(&rebuilt, &angles, 0, 0);
    frame->Rotate = angles;
    frame->RotateOrder = 0;
    // residual = m x rebuilt^-1 (the transpose of a rotation).
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c)
        residual.m[r][c] = m.m[r][0] * rebuilt.m[c][0] + m.m[r][1] * rebuilt.m[c][1] + m.m[r][2] * rebuilt.m[c][2];
  }
  if (!ignoreScale) {
    // What remains on the diagonal is the scale. A matrix that doubles everything has rows of
    // length 2, an identity rotation and the diagonal 2, 2, 2.
    const float d[3] = {residual.m[0][0], residual.m[1][1], residual.m[2][2]};
    bool scaled = false;
    // Rounding within 1e-5 of 1 does not count as scaling, and the frame's separate scale then
    // stays in force.
    for (float v : d) scaled = scaled || v < 0.99999f || v > 1.00001f;
    if (scaled) frame->Scale = VEC3F{d[0], d[1], d[2]};
  }
}

// ---- 8. Public functions ------------------------------------------------------------------------

int MV1Read_ConvertToModelBase(const MV1_LOAD_SOURCE *source, MV1_READ_MODEL *model, const wchar_t *directory,
                               const MV1_FILE_READER *fileReader, int async) {
  if (source == nullptr || model == nullptr) return -1;
  MV1CV conv = {};
  MV1CV *cv = &conv;
  cv->Settings = &source->Settings;
  cv->Model = model;
  const MV1_LOAD_SETTINGS &settings = source->Settings;
  // A setting outside this range means the full set size. From 12 up, a triangle with four bones
  // at each corner (3 * 4) fits into a set.
  const int limit = settings.MaxBonesPerTriangleList >= 12 && settings.MaxBonesPerTriangleList <= MV1_LIST_BONE_MAX
                        ? settings.MaxBonesPerTriangleList
                        : MV1_LIST_BONE_MAX;
  // 1. The directory with its separator.
  wchar_t folderBuffer[MV1CV_DIRECTORY_CHARS];
  const wchar_t *folder = nullptr;
  if (directory != nullptr && directory[0] != 0) {
    // The size is given in bytes, one wchar_t short of the buffer, which leaves the room for the
    // separator added below.
    Base_WStrCopyBuf(folderBuffer, sizeof(folderBuffer) - sizeof(wchar_t), directory);
    int64_t length = 0;
    while (folderBuffer[length] != 0) ++length;
    if (folderBuffer[length - 1] != L'\\' && folderBuffer[length - 1] != L'/') {
      folderBuffer[length] = L'/';
      folderBuffer[length + 1] = 0;
    }
    folder = folderBuffer;
  }
  // 2. Keys.
  MV1CV_ConvertAnimKeys(model);
  // 3. Shapes: the shape vertex at each position of the target mesh.
  for (MV1_READ_SHAPE *shape = model->ShapeFirst; shape != nullptr; shape = shape->Next) {
    MV1_READ_MESH *target = shape->TargetMesh;
    if (target == nullptr) continue;
    // Set before the meshes are worked on, because MV1Read_OptimizeVertices leaves a mesh with
    // shapes alone. The position numbers in this table stay valid for that reason.
    target->HasShape = 1;
    shape->PositionToShapeVertex =
        static_cast<int32_t *>(MemChain_Alloc(uint64_t(target->PositionCount) * 4 + 4, &model->MemChain, nullptr, 0));
    if (shape->PositionToShapeVertex == nullptr) {
      Log_AddUtf16(u"Read Model Convert Error : シェイプ対象頂点テーブル用メモリの確保に失敗しました\n");
      return -1;
    }
    // All bytes 0xFF make every entry -1, which means that the shape does not move this position.
    // If two shape vertices name one position, the later one counts.
    std::memset(shape->PositionToShapeVertex, 0xFF, size_t(target->PositionCount) * 4);
    for (int v = 0; v < shape->VertexCount; ++v) {
      if (shape->Vertices[v].TargetPosition < uint32_t(target->PositionCount)) {
        shape->PositionToShapeVertex[shape->Vertices[v].TargetPosition] = v;
      }
    }
  }
  // 4. A material for meshes without one.
  bool needDefault = model->MaterialCount == 0;
  for (MV1_READ_MESH *mesh = model->MeshFirst; mesh != nullptr; mesh = mesh->Next) needDefault = needDefault || mesh->MaterialCount == 0;
  if (needDefault) {
    // Made when the model has no materials at all or a mesh lacks one, and then given to the
    // meshes without any, so every mesh yields at least one base mesh with a material.
    MV1_READ_MATERIAL *fallback = MV1Read_AddMaterial(model, "NoMaterial");
    if (fallback == nullptr) {
      Log_AddUtf16(u"Read Model Convert Error : Material オブジェクトの追加に失敗しました\n");
      return -1;
    }
    for (MV1_READ_MESH *mesh = model->MeshFirst; mesh != nullptr; mesh = mesh->Next) {
      if (mesh->MaterialCount == 0) MV1Read_AddMeshMaterial(mesh, fallback);
    }
  }
  // From here on failures clear ok instead of returning, so that the shared clean-up below runs in
  // every case.
  bool ok = MV1CV_OrderFrames(cv);
  // 5. Each read mesh: triangles, normals, bones.
  cv->ReadMeshes = static_cast<MV1_READ_MESH **>(MEMORY_CALLOC(uint64_t(model->MeshCount) * sizeof(void *) + 8));
  cv->MeshInfo = static_cast<MV1CV_READ_MESH_INFO *>(MEMORY_CALLOC(uint64_t(model->MeshCount) * sizeof(MV1CV_READ_MESH_INFO) + 8));
  if (ok && (cv->ReadMeshes == nullptr || cv->MeshInfo == nullptr)) ok = MV1CV_Fail(u"Read Model Convert Error : マテリアル毎のポリゴンデータを格納するメモリの確保に失敗しました\n");
  int64_t maxFaces = 0, maxPositions = 0;
  for (MV1_READ_MESH *mesh = model->MeshFirst; ok && mesh != nullptr; mesh = mesh->Next) {
    if (mesh->Index < 0 || mesh->Index >= model->MeshCount) {
      ok = false;
      break;
    }
    cv->ReadMeshes[mesh->Index] = mesh;
    for (int i = 0; i < mesh->FaceCount && ok; ++i) {
      for (uint32_t k = 0; k < mesh->Faces[i].IndexCount && ok; ++k) {
        if (mesh->Faces[i].VertexIndex[k] >= uint32_t(mesh->PositionCount)) {
          // Checked before any other step, because the later steps read positions through these
          // indices, some without a test of their own.
          ok = MV1CV_Fail(u"Read Model Convert Error : 面の頂点番号が頂点の数を超えています\n");
        }
      }
    }
    // The order matters: the later steps expect three corners per face; merging comes before the
    // normals, so that faces meeting at merged positions smooth together; the zero-area triangles
    // need finished normals; and the bones are examined last, so that these triangles get a type
    // and a bone set too.
    ok = ok && MV1CV_Triangulate(model, mesh);
    ok = ok && (!settings.OptimizeVertices || MV1Read_OptimizeVertices(model, mesh));
    if (!ok) break;
    MV1_READ_FRAME *frame = mesh->Container;
    const bool hasNormals = mesh->NormalCount > 0 && mesh->Normals != nullptr;
    // The setting goes into the frame unless the model uses automatic normals; then the angle that
    // the importer stored in the frame is used.
    if (frame != nullptr && (!hasNormals || settings.RecalcNormals) && !model->AutoNormalFlag) {
      frame->SmoothingAngle = settings.SmoothingAngle;
    }
    if (!hasNormals || settings.RecalcNormals || model->AutoNormalFlag) {
      ok = MV1CV_GenerateNormals(model, mesh, frame != nullptr ? frame->SmoothingAngle : MV1CV_DEFAULT_SMOOTHING);
      // Meshes that keep the file's normals get no tangents (their materials carry no normal maps).
      if (ok && mesh->UVCount[0] != 0) ok = MV1Read_ComputeTangents(model, mesh);
    } else {
      // Normals taken from the read model can carry indices out of range; those fall back to
      // normal 0.
      for (int i = 0; i < mesh->FaceCount; ++i)
        for (int k = 0; k < 3; ++k)
          if (mesh->Faces[i].NormalIndex[k] >= uint32_t(mesh->NormalCount)) mesh->Faces[i].NormalIndex[k] = 0;
    }
    if (ok && settings.AddDegeneratePolygons) ok = MV1CV_InsertDegeneratePolygons(model, mesh);
    ok = ok && MV1CV_AnalyseBones(mesh, &cv->MeshInfo[mesh->Index], limit, &cv->Model->MemChain);
    cv->TriangleCount += mesh->FaceCount;
    maxFaces = mesh->FaceCount > maxFaces ? mesh->FaceCount : maxFaces;
    maxPositions = mesh->PositionCount > maxPositions ? mesh->PositionCount : maxPositions;
  }
  // Work arrays of the mesh building.
  int32_t *chainHead = static_cast<int32_t *>(MEMORY_ALLOC(uint64_t(maxPositions) * 4 + 4));
  int32_t *faceOfBase = static_cast<int32_t *>(MEMORY_ALLOC(uint64_t(maxFaces) * 4 + 4));
  // Room for three vertices per face at 4 bytes each, the most a base mesh can have when no vertex
  // is shared. It starts cleared, so no entry carries the number of a real list.
  int32_t *listStamp = static_cast<int32_t *>(MEMORY_CALLOC(uint64_t(maxFaces) * 12 + 4));
  int32_t *listMap = static_cast<int32_t *>(MEMORY_ALLOC(uint64_t(maxFaces) * 12 + 4));
  int32_t listCounter = 0;
  if (ok && (chainHead == nullptr || faceOfBase == nullptr || listStamp == nullptr || listMap == nullptr)) {
    ok = MV1CV_Fail(u"Read Model Convert Error : モデル基本データ構築に使用するテンポラリバッファの確保に失敗しました\n");
  }
  // 6-8. Frames: their meshes, positions, normals, bone slots and shapes, in base order.
  for (int64_t f = 0; ok && f < cv->Frames.Count; ++f) {
    MV1CV_FRAME *bf = &cv->Frames.Data[f];
    bf->MeshFirst = int32_t(cv->Meshes.Count);
    bf->ShapeFirst = int32_t(cv->Shapes.Count);
    for (MV1_READ_SHAPE *shape = bf->Read->ShapeFirst; shape != nullptr; shape = shape->NextInFrame) {
      ok = ok && (cv->Shapes.Push(shape) || MV1CV_Fail(u"Read Model Convert Error : モデル基本データ構築に使用するテンポラリバッファの確保に失敗しました\n"));
    }
    bf->ShapeCount = int32_t(cv->Shapes.Count) - bf->ShapeFirst;
    for (MV1_READ_MESH *mesh = bf->Read->MeshFirst; ok && mesh != nullptr; mesh = mesh->NextInFrame) {
      MV1CV_READ_MESH_INFO *info = &cv->MeshInfo[mesh->Index];
      info->Frame = int32_t(f);
      // The bases are taken before this mesh's counts are added, so they say how much the earlier
      // meshes of the frame use.
      info->PositionBase = bf->PositionCount;
      info->NormalBase = bf->NormalCount;
      info->SlotBase = bf->SlotCount;
      bf->PositionCount += mesh->PositionCount;
      bf->NormalCount += mesh->NormalCount;
      bf->SlotCount += mesh->SkinWeightCount;
      bf->MaxBoneBlend = info->MaxBoneBlend > bf->MaxBoneBlend ? info->MaxBoneBlend : bf->MaxBoneBlend;
      for (int w = 0; ok && w < mesh->SkinWeightCount; ++w) {
        const MV1_READ_SKINWEIGHT *sw = mesh->SkinWeights[w];
        // The importer's frame number is turned into the base number. A bone without a matching
        // frame ends the whole conversion.
        const int boneFrame = sw != nullptr && sw->BoneFrame >= 0 && sw->BoneFrame < cv->ReadFrameCount ? cv->BaseOfReadFrame[sw->BoneFrame] : -1;
        if (boneFrame < 0) {
          Log_PrintfUtf16(u"Read Model Convert Error : フレーム %s のスキニングメッシュのスキンウエイト情報で一致するノードの無いリンク情報がありました",
                          reinterpret_cast<const char16_t *>(bf->Read->NameW != nullptr ? bf->Read->NameW : L""));
          ok = false;
          break;
        }
        ok = cv->SkinBones.Push(MV1CV_SKIN_BONE{mesh->SkinWeights[w], boneFrame, int32_t(f), info->SlotBase + w}) ||
             MV1CV_Fail(u"Read Model Convert Error : モデル基本データ構築に使用するテンポラリバッファの確保に失敗しました\n");
      }
      const int materials = mesh->MaterialCount > 0 ? mesh->MaterialCount : 1;
      info->BaseMeshFirst = int32_t(cv->Meshes.Count);
      // One base mesh per material slot is made even when no face uses it, so BaseMeshFirst + m
      // leads to the mesh of slot m.
      info->BaseMeshCount = materials;
      for (int m = 0; ok && m < materials; ++m) {
        MV1CV_MESH *bm = cv->Meshes.Grow(1);
        if (bm == nullptr) {
          ok = MV1CV_Fail(u"Read Model Convert Error : モデル基本データ構築に使用するテンポラリバッファの確保に失敗しました\n");
          break;
        }
        const MV1_READ_MATERIAL *material = mesh->MaterialCount > 0 ? mesh->Materials[m] : nullptr;
        bm->Read = mesh;
        bm->MaterialSlot = m;
        bm->Frame = int32_t(f);
        bm->UVSets = material != nullptr && material->DiffuseLayerCount > 1
                         ? (material->DiffuseLayerCount < MV1_READ_UVSET_MAX ? material->DiffuseLayerCount : MV1_READ_UVSET_MAX)
                         : 1;
        // 20 bytes of fixed data and two floats for each UV set.
        bm->UnitSize = 20 + 8 * bm->UVSets;
        ok = MV1CV_BuildBaseMesh(cv, bm, info, chainHead, faceOfBase, listStamp, listMap, &listCounter);
        // The base mesh's vertices, faces and lists are built in growing work arrays.
        if (!ok) Log_AddUtf16(u"Read Model Convert Error : モデル基本データ構築に使用するテンポラリバッファの確保に失敗しました\n");
      }
    }
    bf->MeshCount = int32_t(cv->Meshes.Count) - bf->MeshFirst;
  }
  Memory_Free(chainHead);
  Memory_Free(faceOfBase);
  Memory_Free(listStamp);
  Memory_Free(listMap);
  if (!ok) {
    MV1CV_Free(cv);
    return -1;
  }
  // Subtree totals (children come after their parents).
  const int frameCount = int(cv->Frames.Count);
  // Going backwards, a frame's totals are complete before they are added to its parent.
  for (int f = frameCount - 1; f >= 0; --f) {
    MV1CV_FRAME &bf = cv->Frames.Data[f];
    bf.SubtreeMeshes += bf.MeshCount;
    if (bf.Parent >= 0) {
      cv->Frames.Data[bf.Parent].Descendants += bf.Descendants + 1;
      cv->Frames.Data[bf.Parent].SubtreeMeshes += bf.SubtreeMeshes;
    }
  }
  // 9. Change bits: a frame, then its own meshes, then its children's subtrees.
  int64_t drawWords = 0, matrixWords = 0;
  {
    int counter = 0;
    for (int f = 0; f < frameCount; ++f) {
      MV1CV_FRAME &bf = cv->Frames.Data[f];
      // Bits count from 1, and a frame is followed by its own meshes: a root with 2 meshes takes
      // bits 1 to 3, and its first child takes bit 4.
      bf.DrawBit = counter + 1;
      counter += 1 + bf.MeshCount;
      // The range need not start at a word boundary, so its offset in the first word is added
      // before rounding up: 5 bits from bit 30 on need (5 + 30 + 31) / 32 = 2 words.
      bf.DrawWords = (bf.SubtreeMeshes + bf.Descendants + 1 + bf.DrawBit % 32 + 31) / 32;
      bf.MatrixWords = (bf.Descendants + 1 + (f + 1) % 32 + 31) / 32;
      drawWords += bf.DrawWords;
      matrixWords += bf.MatrixWords;
    }
  }
  // Totals of the vertex areas.
  int64_t lists = 0, indices = 0, rigid = 0, skin4 = 0, skin8 = 0, freeBytes = 0, listIndices = 0, faces = 0,
          meshVertexBytes = 0;
  for (int64_t i = 0; i < cv->Meshes.Count; ++i) {
    const MV1CV_MESH &bm = cv->Meshes.Data[i];
    faces += bm.Faces.Count;
    meshVertexBytes += int64_t(bm.VertexCount) * bm.UnitSize;
    for (int64_t l = 0; l < bm.Lists.Count; ++l) {
      const MV1CV_LIST &list = bm.Lists.Data[l];
      ++lists;
      indices += list.Indices.Count;
      listIndices += list.MeshVertices.Count;
      const int64_t n = list.MeshVertices.Count;
      if (list.Type == 0) rigid += n;
      else if (list.Type == 1) skin4 += n;
      else if (list.Type == 2) skin8 += n;
      else freeBytes += (n * MV1_ListVertexUnitSize(3, list.MaxBoneCount) + 15) & ~int64_t(15);
    }
  }
  int64_t positionBytes = 0, normals = 0, slots = 0;
  for (int f = 0; f < frameCount; ++f) {
    const MV1CV_FRAME &bf = cv->Frames.Data[f];
    // 12 bytes for the coordinates and 8 for each bone entry, a slot and a weight. All positions
    // of a frame have the size that its most demanding mesh needs.
    positionBytes += int64_t(bf.PositionCount) * (12 + 8 * bf.MaxBoneBlend);
    normals += bf.NormalCount;
    slots += bf.SlotCount;
  }
  // Shape meshes: one per shape and base mesh of its target that moves at least one vertex.
  int64_t shapeMeshes = 0, shapeVertices = 0;
  // Used twice: with a null target it only counts, for sizing, and with a target it writes the
  // same vertices. One position can appear in several mesh vertices, and each of them gets its own
  // shape vertex.
  auto shapeVerticesOf = [&](const MV1_READ_SHAPE *shape, const MV1CV_MESH &bm, MV1_BASE_SHAPE_VERTEX *out) {
    const MV1CV_READ_MESH_INFO &info = cv->MeshInfo[bm.Read->Index];
    int64_t n = 0;
    for (int v = 0; v < bm.VertexCount; ++v) {
      const MV1_BASE_MESH_VERTEX *mv = reinterpret_cast<const MV1_BASE_MESH_VERTEX *>(bm.Vertices.Data + int64_t(v) * bm.UnitSize);
      const int position = mv->PositionIndex - info.PositionBase;
      const int at = position >= 0 && position < bm.Read->PositionCount ? shape->PositionToShapeVertex[position] : -1;
      if (at < 0) continue;
      if (out != nullptr) {
        out[n].TargetMeshVertex = v;
        out[n].Position = shape->Vertices[at].Position;
        out[n].Normal = shape->Vertices[at].Normal;
      }
      ++n;
    }
    return n;
  };
  for (int64_t s = 0; s < cv->Shapes.Count; ++s) {
    const MV1_READ_SHAPE *shape = cv->Shapes.Data[s];
    if (shape->TargetMesh == nullptr || shape->PositionToShapeVertex == nullptr) continue;
    const MV1CV_READ_MESH_INFO &info = cv->MeshInfo[shape->TargetMesh->Index];
    for (int m = 0; m < info.BaseMeshCount; ++m) {
      const int64_t n = shapeVerticesOf(shape, cv->Meshes.Data[info.BaseMeshFirst + m], nullptr);
      if (n > 0) ++shapeMeshes, shapeVertices += n;
    }
  }
  // Strings and key data.
  const bool physics = settings.PhysicsMode != 1;
  int64_t narrow = 0, wide = 0;
  // Everything that storeNames copies later has to be counted here first, or the string areas
  // would overflow. Texture paths are counted even when they are missing; they are just not
  // written then.
  auto names = [&](const char *a, const wchar_t *w) {
    narrow += int64_t(MV1CV_NarrowBytes(a));
    wide += int64_t(MV1CV_WideBytes(w));
  };
  int lights = 0;
  for (int f = 0; f < frameCount; ++f) {
    names(cv->Frames.Data[f].Read->Name, cv->Frames.Data[f].Read->NameW);
    lights += cv->Frames.Data[f].Read->Light != nullptr ? 1 : 0;
  }
  for (MV1_READ_MATERIAL *m = model->MaterialFirst; m != nullptr; m = m->Next) names(m->Name, m->NameW);
  for (MV1_READ_TEXTURE *t = model->TextureFirst; t != nullptr; t = t->Next) {
    names(t->Name, t->NameW);
    names(t->ColorFilePath, t->ColorFilePathW);
    names(t->AlphaFilePath, t->AlphaFilePathW);
  }
  for (int64_t s = 0; s < cv->Shapes.Count; ++s) names(cv->Shapes.Data[s]->Name, cv->Shapes.Data[s]->NameW);
  for (MV1_READ_RIGIDBODY *b = model->RigidBodyFirst; physics && b != nullptr; b = b->Next) names(b->Name, b->NameW);
  for (MV1_READ_JOINT *j = model->JointFirst; physics && j != nullptr; j = j->Next) names(j->Name, j->NameW);
  int64_t anims = 0, keySets = 0, keyBytes = 0;
  auto animFrame = [&](const MV1_READ_ANIM *a) {
    return a->TargetFrameIndex >= 0 && a->TargetFrameIndex < cv->ReadFrameCount ? cv->BaseOfReadFrame[a->TargetFrameIndex] : -1;
  };
  auto keySetBytes = [&](const MV1_READ_KEYSET *k) -> int64_t {
    // A set without usable keys takes no space. It keeps its record, with a key count of 0.
    if (k->Num <= 0 || k->KeyData == nullptr || (k->TimeType == MV1_KEY_TIME_EXPLICIT && k->KeyTime == nullptr)) return 0;
    return int64_t(k->Num) * (MV1CV_KeyValueBytes(k->Type) + (k->TimeType == MV1_KEY_TIME_EXPLICIT ? 4 : 0));
  };
  for (MV1_READ_ANIMSET *set = model->AnimSetFirst; set != nullptr; set = set->Next) {
    names(set->Name, set->NameW);
    for (MV1_READ_ANIM *a = set->AnimFirst; a != nullptr; a = a->NextInSet) {
      if (animFrame(a) < 0) continue;  // a motion for a frame this model lacks
      ++anims;
      for (MV1_READ_KEYSET *k = a->KeySetFirst; k != nullptr; k = k->NextInAnim) {
        ++keySets;
        // Rounded to 4 bytes, in the same way as the write position moves on later.
        keyBytes += (keySetBytes(k) + 3) & ~int64_t(3);
      }
    }
  }
  const int bodies = physics ? model->RigidBodyCount : 0, joints = physics ? model->JointCount : 0;
  // 10-12. The base, its data block and its vertex block.
  const wchar_t *filePath = model->FilePath != nullptr ? model->FilePath : source->FilePath;
  const wchar_t *fileTitle = model->FileTitle != nullptr ? model->FileTitle : source->FileTitle;
  MV1_BASE_MODEL sizing = {};
  MV1_BASE_MODEL *base = &sizing;
  int handle = -1;
  MV1_BASE_FRAME *bFrames = nullptr;
  // The first pass runs on an empty model with null buffers and merely adds up sizes. The base is
  // then created and the second pass makes the same requests again, now with addresses. A new area
  // must be requested above the pass test, with a size that does not change between the passes.
  for (int pass = 0; pass < 2; ++pass) {
    MV1_BLOCK_LAYOUT data = {static_cast<uint8_t *>(base->DataBuffer), 0};
    // The vertex areas start at a 16-byte boundary. The block is allocated 16 bytes larger than
    // counted, so moving its start forward by up to 15 bytes still leaves room.
    MV1_BLOCK_LAYOUT vertices = {base->VertexBuffer != nullptr
                                     ? reinterpret_cast<uint8_t *>((uintptr_t(base->VertexBuffer) + 15) & ~uintptr_t(15))
                                     : nullptr,
                                 0};
    wchar_t *path = data.Take<wchar_t>(1, MV1CV_WideBytes(filePath));
    wchar_t *title = data.Take<wchar_t>(1, MV1CV_WideBytes(fileTitle));
    wchar_t *folderCopy = data.Take<wchar_t>(1, MV1CV_WideBytes(folder));
    uint32_t *drawTable = data.Take<uint32_t>(uint64_t(drawWords));
    uint32_t *matrixTable = data.Take<uint32_t>(uint64_t(matrixWords));
    bFrames = data.Take<MV1_BASE_FRAME>(uint64_t(frameCount));
    MV1_BASE_SKINBONE **useSkinBones = data.Take<MV1_BASE_SKINBONE *>(uint64_t(slots));
    MV1_BASE_MATERIAL *materials = data.Take<MV1_BASE_MATERIAL>(uint64_t(model->MaterialCount));
    MV1_BASE_TEXTURE *textures = data.Take<MV1_BASE_TEXTURE>(uint64_t(model->TextureCount));
    MV1_BASE_LIGHT *lightRecords = data.Take<MV1_BASE_LIGHT>(uint64_t(lights));
    MV1_BASE_SKINBONE *skinBones = data.Take<MV1_BASE_SKINBONE>(uint64_t(cv->SkinBones.Count));
    MV1_SKINBONE_USE_FRAME *useFrames = data.Take<MV1_SKINBONE_USE_FRAME>(uint64_t(cv->SkinBones.Count));
    MV1_BASE_SHAPE *shapes = data.Take<MV1_BASE_SHAPE>(uint64_t(cv->Shapes.Count));
    MV1_BASE_SHAPE_MESH *shapeMeshRecords = data.Take<MV1_BASE_SHAPE_MESH>(uint64_t(shapeMeshes));
    MV1_BASE_PHYSICS_RIGIDBODY *bodyRecords = data.Take<MV1_BASE_PHYSICS_RIGIDBODY>(uint64_t(bodies));
    MV1_BASE_PHYSICS_JOINT *jointRecords = data.Take<MV1_BASE_PHYSICS_JOINT>(uint64_t(joints));
    MV1_BASE_MESH *meshes = data.Take<MV1_BASE_MESH>(uint64_t(cv->Meshes.Count));
    MV1_BASE_TRIANGLE_LIST *listRecords = data.Take<MV1_BASE_TRIANGLE_LIST>(uint64_t(lists));
    // Twice the indices: the first half for drawing, the second half for the toon outline, with
    // matching offsets.
    uint16_t *indexArea = data.Take<uint16_t>(uint64_t(indices) * 2);
    char *strings = data.Take<char>(uint64_t(narrow));
    uint8_t *stringsW = data.Take<uint8_t>(uint64_t(wide));
    MV1_BASE_ANIMSET *animSets = data.Take<MV1_BASE_ANIMSET>(uint64_t(model->AnimSetCount));
    MV1_BASE_ANIM *animRecords = data.Take<MV1_BASE_ANIM>(uint64_t(anims));
    MV1_BASE_KEYSET *keySetRecords = data.Take<MV1_BASE_KEYSET>(uint64_t(keySets));
    uint8_t *keyData = data.Take<uint8_t>(uint64_t(keyBytes));
    // One row per animation set with a cell for each frame, so the animation of a frame is found
    // without a search. Cells without an animation stay null.
    MV1_BASE_ANIM **animTable = data.Take<MV1_BASE_ANIM *>(uint64_t(model->AnimSetCount) * uint64_t(frameCount));
    // The bytes per vertex here, 32 for rigid, 48 for four bones and 64 for eight, must equal the
    // strides used when the lists get their vertex pointers.
    uint8_t *rigidArea = vertices.Take<uint8_t>(uint64_t(rigid) * 32);
    uint8_t *skin4Area = vertices.Take<uint8_t>(uint64_t(skin4) * 48);
    uint8_t *skin8Area = vertices.Take<uint8_t>(uint64_t(skin8) * 64);
    uint8_t *freeArea = vertices.Take<uint8_t>(uint64_t(freeBytes));
    int32_t *listIndexArea = vertices.Take<int32_t>(uint64_t(listIndices));
    MV1_BASE_MESH_FACE *faceArea = vertices.Take<MV1_BASE_MESH_FACE>(uint64_t(faces));
    MV1_BASE_NORMAL *normalArea = vertices.Take<MV1_BASE_NORMAL>(uint64_t(normals));
    uint8_t *positionArea = vertices.Take<uint8_t>(uint64_t(positionBytes));
    uint8_t *meshVertexArea = vertices.Take<uint8_t>(uint64_t(meshVertexBytes));
    MV1_BASE_SHAPE_VERTEX *shapeVertexArea = vertices.Take<MV1_BASE_SHAPE_VERTEX>(uint64_t(shapeVertices));
    if (pass == 0) {
      // The counters that are stored later are 32 bits wide, so larger models are refused before a
      // handle exists.
      if (data.Used > uint64_t(INT32_MAX) || vertices.Used > uint64_t(UINT32_MAX) - 16) {
        Log_AddUtf16(u"Read Model Convert Error : モデル基本データ保存用のメモリの確保に失敗しました\n");
        MV1CV_Free(cv);
        return -1;
      }
      handle = MV1CreateModelBaseHandle(async);
      base = handle >= 0 ? reinterpret_cast<MV1_BASE_MODEL *>(Handle_GetRecord(handle)) : nullptr;
      if (base == nullptr) {
        Log_AddUtf16(u"Read Model Convert Error : モデル基本データハンドルの取得に失敗しました\n");
        MV1CV_Free(cv);
        return -1;
      }
      base->DataBuffer = MEMORY_CALLOC(data.Used + 16);
      // The vertex block is counted exactly, so this one block takes the place of the upper-bound one.
      base->VertexBuffer = MEMORY_CALLOC(vertices.Used + 16);
      if (base->DataBuffer == nullptr || base->VertexBuffer == nullptr) {
        Log_AddUtf16(base->DataBuffer == nullptr ? u"Read Model Convert Error : モデル基本データ保存用のメモリの確保に失敗しました\n"
                                                  : u"Read Model Convert Error : 頂点座標と頂点法線を一時的に格納するメモリ領域の確保に失敗しました\n");
        MV1CV_Free(cv);
        // From here on the base belongs to a handle, so a failure has to lower the asynchronous
        // count, if it was raised, and delete the handle.
        if (async) Handle_DecASyncLoadCount(handle);
        Handle_Delete(handle);
        return -1;
      }
      base->DataBufferSize = data.Used + 16;
      base->VertexBufferSize = uint32_t(vertices.Used + 16);
      continue;
    }
    // 13. Header.
    base->FilePath = path;
    base->FileTitle = title;
    base->FolderPath = folderCopy;
    Base_WStrCopyBuf(path, int64_t(MV1CV_WideBytes(filePath)), filePath != nullptr ? filePath : L"");
    Base_WStrCopyBuf(title, int64_t(MV1CV_WideBytes(fileTitle)), fileTitle != nullptr ? fileTitle : L"");
    Base_WStrCopyBuf(folderCopy, int64_t(MV1CV_WideBytes(folder)), folder != nullptr ? folder : L"");
    base->UsePackDraw = settings.UsePackDraw;
    base->HeaderValue8 = 0;
    base->ModelKindFlag = uint32_t(model->ModelKindFlag);
    base->PhysicsGravity = settings.UseGravity ? settings.Gravity : MV1CV_DEFAULT_GRAVITY;
    // Triangles of all read meshes after the split into triangles, with the added zero-area ones.
    base->HeaderValue164 = cv->TriangleCount;
    base->FrameCount = frameCount;
    base->Frames = bFrames;
    base->FrameUseSkinBoneCount = int32_t(slots);
    base->FrameUseSkinBones = useSkinBones;
    base->MaterialCount = model->MaterialCount;
    base->Materials = materials;
    base->TextureCount = model->TextureCount;
    base->Textures = textures;
    base->LightCount = lights;
    base->Lights = lightRecords;
    base->SkinBoneCount = int32_t(cv->SkinBones.Count);
    base->SkinBones = skinBones;
    base->SkinBoneUseFrameCount = int32_t(cv->SkinBones.Count);
    base->SkinBoneUseFrames = useFrames;
    base->ShapeCount = int32_t(cv->Shapes.Count);
    base->Shapes = shapes;
    base->ShapeMeshCount = 0;
    base->ShapeMeshes = shapeMeshRecords;
    base->ShapeVertices = shapeVertexArea;
    base->PhysicsRigidBodyCount = bodies;
    base->PhysicsRigidBodies = bodyRecords;
    base->PhysicsJointCount = joints;
    base->PhysicsJoints = jointRecords;
    base->MeshCount = int32_t(cv->Meshes.Count);
    base->Meshes = meshes;
    base->TriangleListCount = int32_t(lists);
    base->TriangleLists = listRecords;
    base->Indices = indexArea;
    base->IndexCapacity = int32_t(indices);
    base->StringBuffer = strings;
    base->StringBufferW = reinterpret_cast<wchar_t *>(stringsW);
    base->DrawChangeTable = drawTable;
    base->MatrixChangeTable = matrixTable;
    // In bytes and rounded up to 16: five words are 20 bytes and give 32.
    base->DrawChangeTableSize = int32_t(((drawWords * 4) + 15) & ~int64_t(15));
    base->MatrixChangeTableSize = int32_t(((matrixWords * 4) + 15) & ~int64_t(15));
    base->AnimSetCount = model->AnimSetCount;
    base->AnimSets = animSets;
    base->AnimCount = int32_t(anims);
    base->Anims = animRecords;
    base->AnimKeySetCount = int32_t(keySets);
    base->AnimKeySets = keySetRecords;
    base->KeyData = keyData;
    base->AnimTable = animTable;
    base->NormalVertices = rigidArea;
    base->Skin4Vertices = skin4Area;
    base->Skin8Vertices = skin8Area;
    base->FreeBoneVertices = freeArea;
    base->TriangleListIndices = listIndexArea;
    base->MeshFaces = faceArea;
    base->FrameNormals = normalArea;
    base->FramePositions = positionArea;
    base->MeshVertices = meshVertexArea;
    char *narrowAt = strings;
    uint8_t *wideAt = stringsW;
    auto storeNames = [&](const char *a, const wchar_t *w, const char **outA, const wchar_t **outW) {
      *outA = MV1CV_CopyNarrow(&narrowAt, a);
      *outW = MV1CV_CopyWide(&wideAt, w);
    };
    // Textures, by list order.
    int t = 0;
    for (MV1_READ_TEXTURE *rt = model->TextureFirst; rt != nullptr; rt = rt->Next, ++t) {
      MV1_BASE_TEXTURE *texture = &textures[t];
      // -1 stands for no image yet; the images are loaded at the very end.
      texture->GraphHandle = -1;
      storeNames(rt->Name, rt->NameW, &texture->Name, &texture->NameW);
      if (rt->ColorFilePathW != nullptr) storeNames(rt->ColorFilePath, rt->ColorFilePathW, &texture->ColorFilePath, &texture->ColorFilePathW);
      if (rt->AlphaFilePathW != nullptr) storeNames(rt->AlphaFilePath, rt->AlphaFilePathW, &texture->AlphaFilePath, &texture->AlphaFilePathW);
      texture->AddressModeU = rt->AddressModeU;
      texture->AddressModeV = rt->AddressModeV;
      texture->ScaleU = rt->ScaleU;
      texture->ScaleV = rt->ScaleV;
      texture->FilterMode = rt->FilterMode;
      texture->BumpImageFlag = rt->BumpImageFlag;
      texture->BumpImageNextPixelLength = rt->BumpImageNextPixelLength;
      texture->ReverseFlag = rt->ReverseFlag;
      texture->Bmp32AllZeroAlphaToXRGB8 = rt->Bmp32AllZeroAlphaToXRGB8;
    }
    // Materials.
    int mi = 0;
    for (MV1_READ_MATERIAL *rm = model->MaterialFirst; rm != nullptr; rm = rm->Next, ++mi) {
      MV1_BASE_MATERIAL *m = &materials[mi];
      storeNames(rm->Name, rm->NameW, &m->Name, &m->NameW);
      m->Type = rm->Type;
      m->Diffuse = rm->Diffuse;
      m->Ambient = rm->Ambient;
      m->Specular = rm->Specular;
      m->Emissive = rm->Emissive;
      m->Power = rm->Power;
      m->DrawBlendMode = rm->DrawBlendMode;
      m->DrawBlendParam = rm->DrawBlendParam;
      // Limits the layer count to what a base material can hold. A layer without a texture is
      // stored as -1.
      auto layers = [](int count, MV1_READ_TEXTURE *const *from, int32_t *outCount, MV1_BASE_MATERIAL_LAYER *out) {
        *outCount = count < 0 ? 0 : count > MV1_MATERIAL_LAYER_MAX ? MV1_MATERIAL_LAYER_MAX : count;
        for (int i = 0; i < *outCount; ++i) {
          out[i].Texture = from[i] != nullptr ? from[i]->Index : -1;
          out[i].BlendType = from[i] != nullptr ? from[i]->LayerBlendType : 0;
        }
      };
      layers(rm->DiffuseLayerCount, rm->DiffuseTextures, &m->DiffuseLayerCount, m->DiffuseLayers);
      layers(rm->SpecularLayerCount, rm->SpecularTextures, &m->SpecularLayerCount, m->SpecularLayers);
      layers(rm->NormalLayerCount, rm->NormalTextures, &m->NormalLayerCount, m->NormalLayers);
      // When no texture object is linked, the default number from the read material is used in its
      // place.
      m->DiffuseGradTexture = rm->DiffuseGradTexture != nullptr ? rm->DiffuseGradTexture->Index : rm->DiffuseGradTextureDefault;
      m->SpecularGradTexture = rm->SpecularGradTexture != nullptr ? rm->SpecularGradTexture->Index : rm->SpecularGradTextureDefault;
      m->SphereMapTexture = rm->SphereMapTexture != nullptr ? rm->SphereMapTexture->Index : -1;
      m->DiffuseGradBlendType = rm->DiffuseGradBlendType;
      m->SpecularGradBlendType = rm->SpecularGradBlendType;
      m->SphereMapBlendType = rm->SphereMapBlendType;
      m->OutlineWidth = rm->OutlineWidth;
      m->OutlineDotWidth = rm->OutlineDotWidth;
      m->OutlineColor = rm->OutlineColor;
    }
    auto materialOf = [&](const MV1_READ_MATERIAL *rm) -> MV1_BASE_MATERIAL * {
      // The records were filled in list order and are looked up by Index, so the importer's
      // numbers have to follow the list. A number out of range gives null.
      return rm != nullptr && rm->Index >= 0 && rm->Index < model->MaterialCount ? &materials[rm->Index] : nullptr;
    };
    // 17-18. Frames, meshes, lists, positions, normals, slots.
    uint32_t *drawFill = drawTable, *matrixFill = matrixTable;
    int lightAt = 0;
    int64_t slotAt = 0, listAt = 0, indexAt = 0, listIndexAt = 0, faceAt = 0, normalAt = 0, positionAt = 0, meshVertexAt = 0;
    int64_t rigidAt = 0, skin4At = 0, skin8At = 0, freeAt = 0, shapeMeshAt = 0, shapeVertexAt = 0;
    for (int f = 0; f < frameCount; ++f) {
      const MV1CV_FRAME &cf = cv->Frames.Data[f];
      MV1_BASE_FRAME *frame = &bFrames[f];
      const MV1_READ_FRAME *rf = cf.Read;
      frame->Container = base;
      frame->Index = f;
      storeNames(rf->Name, rf->NameW, &frame->Name, &frame->NameW);
      // The parent's record comes before this one. The frame is appended behind its parent's last
      // child, which keeps the siblings in the importer's order; frames without a parent are
      // chained in the base in the same way.
      if (cf.Parent >= 0) {
        MV1_BASE_FRAME *parent = &bFrames[cf.Parent];
        frame->Parent = parent;
        frame->Prev = parent->LastChild;
        if (parent->LastChild != nullptr) parent->LastChild->Next = frame;
        else parent->FirstChild = frame;
        parent->LastChild = frame;
      } else {
        frame->Prev = base->LastTopFrame;
        if (base->LastTopFrame != nullptr) base->LastTopFrame->Next = frame;
        else base->FirstTopFrame = frame;
        base->LastTopFrame = frame;
        base->TopFrameCount += 1;
      }
      MV1CV_FrameTransform(cv, rf, frame);
      frame->TotalMeshCount = cf.SubtreeMeshes;
      frame->TotalChildCount = cf.Descendants;
      // The range covers the frame itself, its meshes and its whole subtree. This works because
      // the depth-first order gives a subtree consecutive bits.
      MV1SetupChangeBits(&frame->DrawChangeInfo, drawFill, cf.DrawBit, cf.SubtreeMeshes + cf.Descendants + 1);
      MV1SetupChangeBits(&frame->MatrixChangeInfo, matrixFill, f + 1, cf.Descendants + 1);
      drawFill += cf.DrawWords;
      matrixFill += cf.MatrixWords;
      frame->MaxBoneBlendCount = cf.MaxBoneBlend;
      frame->PositionUnitSize = 12 + 8 * cf.MaxBoneBlend;
      frame->SmoothingAngle = rf->SmoothingAngle;
      frame->SmoothingAngleUsed = model->AutoNormalFlag;
      frame->PositionCount = cf.PositionCount;
      frame->Positions = cf.PositionCount > 0 ? positionArea + positionAt : nullptr;
      frame->NormalCount = cf.NormalCount;
      frame->Normals = cf.NormalCount > 0 ? normalArea + normalAt : nullptr;
      frame->UseSkinBoneCount = cf.SlotCount;
      frame->UseSkinBones = cf.SlotCount > 0 ? useSkinBones + slotAt : nullptr;
      slotAt += cf.SlotCount;
      positionAt += int64_t(cf.PositionCount) * frame->PositionUnitSize;
      normalAt += cf.NormalCount;
      frame->ShapeCount = cf.ShapeCount;
      frame->Shapes = cf.ShapeCount > 0 ? &shapes[cf.ShapeFirst] : nullptr;
      for (int s = 0; s < cf.ShapeCount; ++s) {
        MV1_BASE_SHAPE *shape = &shapes[cf.ShapeFirst + s];
        shape->Container = frame;
        storeNames(cv->Shapes.Data[cf.ShapeFirst + s]->Name, cv->Shapes.Data[cf.ShapeFirst + s]->NameW, &shape->Name, &shape->NameW);
      }
      if (rf->Light != nullptr) {
        MV1_BASE_LIGHT *light = &lightRecords[lightAt++];
        const MV1_READ_LIGHT *rl = rf->Light;
        // The light borrows the frame's strings, so they were not counted a second time.
        light->Name = frame->Name;
        light->NameW = frame->NameW;
        light->Index = f;
        light->FrameIndex = rl->FrameIndex;
        light->Type = rl->Type;
        light->Diffuse = rl->Diffuse;
        light->Specular = rl->Specular;
        light->Ambient = rl->Ambient;
        light->Range = rl->Range;
        light->Falloff = rl->Falloff;
        light->Attenuation0 = rl->Attenuation0;
        light->Attenuation1 = rl->Attenuation1;
        light->Attenuation2 = rl->Attenuation2;
        light->Theta = rl->Theta;
        light->Phi = rl->Phi;
        frame->Light = light;
      }
      frame->MeshCount = cf.MeshCount;
      frame->Meshes = cf.MeshCount > 0 ? &meshes[cf.MeshFirst] : nullptr;
      int drawBit = cf.DrawBit;
      // Positions and normals of each read mesh of the frame, in order.
      for (MV1_READ_MESH *mesh = rf->MeshFirst; mesh != nullptr; mesh = mesh->NextInFrame) {
        const MV1CV_READ_MESH_INFO &info = cv->MeshInfo[mesh->Index];
        for (int n = 0; n < mesh->NormalCount; ++n) {
          MV1_BASE_NORMAL *normal = &frame->Normals[info.NormalBase + n];
          normal->Normal = mesh->Normals[n];
          if (mesh->Tangents != nullptr && mesh->Binormals != nullptr) {
            normal->Tangent = mesh->Tangents[n];
            normal->Binormal = mesh->Binormals[n];
            frame->Flags |= MV1_FRAME_FLAG_TANGENTS;
          }
        }
        for (int p = 0; p < mesh->PositionCount; ++p) {
          // The entries differ in size from frame to frame, so positions are reached through this
          // function and not by plain indexing.
          MV1_BASE_POSITION *position = MV1_FramePosition(frame, info.PositionBase + p);
          position->Position = mesh->Positions[p];
          if (frame->MaxBoneBlendCount <= 0) continue;
          int count = 0;
          float sum = 0.0f;
          for (int32_t i = info.PairStart != nullptr ? info.PairStart[p] : 0;
               info.PairStart != nullptr && i < info.PairStart[p + 1] && info.PairBone[i] >= 0 && count < frame->MaxBoneBlendCount; ++i) {
            // The mesh's own skin-weight number becomes a slot in the list of the whole frame.
            position->Bones[count].Slot = info.SlotBase + info.PairBone[i];
            position->Bones[count].Weight = info.PairWeight[i];
            sum += info.PairWeight[i];
            ++count;
          }
          // Weights that do not add up to one are scaled to; a sum of zero is left alone.
          if (sum != 1.0f && sum > 0.0f) {
            // Weights of 0.5 and 0.25 add up to 0.75 and become about 0.667 and 0.333.
            const float scale = 1.0f / sum;
            for (int i = 0; i < count; ++i) position->Bones[i].Weight *= scale;
          }
          // Unused entries get slot -1 and weight 0, because 0 is a valid slot.
          for (int i = count; i < frame->MaxBoneBlendCount; ++i) position->Bones[i] = MV1_BONE_WEIGHT{-1, 0.0f};
        }
      }
      for (int m = 0; m < cf.MeshCount; ++m) {
        const MV1CV_MESH &cm = cv->Meshes.Data[cf.MeshFirst + m];
        MV1_BASE_MESH *mesh = &meshes[cf.MeshFirst + m];
        const MV1CV_READ_MESH_INFO &info = cv->MeshInfo[cm.Read->Index];
        const MV1_READ_MATERIAL *rm = cm.Read->MaterialCount > 0 ? cm.Read->Materials[cm.MaterialSlot] : nullptr;
        mesh->Container = frame;
        // The meshes take the bits straight after their frame's own: with the frame at bit 4 they
        // get 5, 6 and so on, in the same order as they were counted.
        MV1SetupChangeBits(&mesh->DrawChangeInfo, nullptr, ++drawBit, 1);
        mesh->Material = materialOf(rm);
        mesh->Visible = 1;
        mesh->BackCulling = rm != nullptr && rm->TwoSided ? 0 : 1;
        // Converted meshes draw with their material colours; the vertex colours stay in the vertices.
        mesh->VertexAlphaNotOpaque = cm.AlphaNotOpaque;
        mesh->UVSetCount = cm.UVSets;
        mesh->UVUnitCount = 2;
        mesh->VertexUnitSize = cm.UnitSize;
        mesh->VertexCount = cm.VertexCount;
        mesh->Vertices = cm.VertexCount > 0 ? meshVertexArea + meshVertexAt : nullptr;
        if (cm.VertexCount > 0) std::memcpy(mesh->Vertices, cm.Vertices.Data, size_t(cm.VertexCount) * size_t(cm.UnitSize));
        meshVertexAt += int64_t(cm.VertexCount) * cm.UnitSize;
        mesh->FaceCount = int32_t(cm.Faces.Count);
        mesh->Faces = cm.Faces.Count > 0 ? faceArea + faceAt : nullptr;
        if (cm.Faces.Count > 0) std::memcpy(mesh->Faces, cm.Faces.Data, size_t(cm.Faces.Count) * sizeof(MV1_BASE_MESH_FACE));
        faceAt += cm.Faces.Count;
        mesh->TriangleListCount = int32_t(cm.Lists.Count);
        mesh->TriangleLists = cm.Lists.Count > 0 ? &listRecords[listAt] : nullptr;
        for (int64_t l = 0; l < cm.Lists.Count; ++l) {
          const MV1CV_LIST &cl = cm.Lists.Data[l];
          MV1_BASE_TRIANGLE_LIST *list = &listRecords[listAt++];
          list->Container = mesh;
          list->VertexType = uint16_t(cl.Type);
          list->MaxBoneCount = cl.Type == 3 ? cl.MaxBoneCount : 0;
          list->VertexUnitSize = uint16_t(MV1_ListVertexUnitSize(cl.Type, cl.MaxBoneCount));
          list->VertexCount = int32_t(cl.MeshVertices.Count);
          list->UseBoneCount = cl.Type == 1 || cl.Type == 2 ? cl.BoneCount : 0;
          // Bones become slots of the frame by adding the mesh's slot base; places beyond the
          // list's bones get -1.
          for (int b = 0; b < MV1_LIST_BONE_MAX; ++b) list->UseBones[b] = b < list->UseBoneCount ? info.SlotBase + cl.Bones[b] : -1;
          list->MeshVertexIndices = listIndexArea + listIndexAt;
          if (cl.MeshVertices.Count > 0) std::memcpy(list->MeshVertexIndices, cl.MeshVertices.Data, size_t(cl.MeshVertices.Count) * 4);
          listIndexAt += cl.MeshVertices.Count;
          list->IndexCount = uint16_t(cl.Indices.Count);
          list->Indices = indexArea + indexAt;
          // The outline's indices lie in the second half at the same offset: with 900 indices in
          // all, a list that starts at 300 has its outline at 1,200.
          list->ToonOutlineIndices = indexArea + indices + indexAt;
          if (cl.Indices.Count > 0) std::memcpy(list->Indices, cl.Indices.Data, size_t(cl.Indices.Count) * 2);
          indexAt += cl.Indices.Count;
          const int64_t n = cl.MeshVertices.Count;
          switch (cl.Type) {
            case 0: list->Vertices = rigidArea + rigidAt * 32, rigidAt += n; break;
            case 1: list->Vertices = skin4Area + skin4At * 48, skin4At += n; break;
            case 2: list->Vertices = skin8Area + skin8At * 64, skin8At += n; break;
            default:
              list->Vertices = freeArea + freeAt;
              // Moves on with the same rounding as in the sizing, so the lists fill the area
              // exactly.
              freeAt += (n * list->VertexUnitSize + 15) & ~int64_t(15);
              break;
          }
          if (cl.Type != 0) frame->FrameValueA = 1;
          mesh->TriangleCount += list->IndexCount / 3;
          frame->FrameValueB += list->IndexCount / 3;
          frame->FrameValueC += list->VertexCount;
          base->HeaderValue168 += list->VertexCount;
        }
        // Shape meshes of this base mesh.
        for (int s = 0; s < cf.ShapeCount; ++s) {
          const MV1_READ_SHAPE *rs = cv->Shapes.Data[cf.ShapeFirst + s];
          if (rs->TargetMesh != cm.Read || rs->PositionToShapeVertex == nullptr) continue;
          MV1_BASE_SHAPE_MESH *sm = &shapeMeshRecords[shapeMeshAt];
          const int64_t n = shapeVerticesOf(rs, cm, shapeVertexArea + shapeVertexAt);
          // A shape that moves nothing in this base mesh leaves no record, and the record and
          // vertex positions do not advance, so the next one uses the same place.
          if (n == 0) continue;
          MV1_BASE_SHAPE *shape = &shapes[cf.ShapeFirst + s];
          if (shape->MeshCount == 0) shape->Meshes = sm;
          shape->MeshCount += 1;
          sm->TargetMesh = mesh;
          sm->VertexCount = int32_t(n);
          sm->Vertices = shapeVertexArea + shapeVertexAt;
          shapeVertexAt += n;
          ++shapeMeshAt;
          mesh->HasShape = 1;
          base->ShapeValueA += mesh->VertexCount;
          for (int l = 0; l < mesh->TriangleListCount; ++l) {
            const MV1_BASE_TRIANGLE_LIST &list = mesh->TriangleLists[l];
            if (list.VertexType == 0) base->ShapeValueB += list.VertexCount;
            else if (list.VertexType == 1) base->ShapeValueC += list.VertexCount;
            else if (list.VertexType == 2) base->ShapeValueD += list.VertexCount;
            else base->ShapeValueE += list.VertexCount * list.VertexUnitSize;
          }
        }
      }
    }
    base->ShapeMeshCount = int32_t(shapeMeshAt);
    base->ShapeVertexUsed = int32_t(shapeVertexAt);
    base->IndexUsed = int32_t(indexAt);
    base->TriangleListIndexUsed = int32_t(listIndexAt);
    base->MeshFaceUsed = int32_t(faceAt);
    base->FrameNormalUsed = int32_t(normalAt);
    base->FramePositionBytesUsed = int32_t(positionAt);
    base->MeshVertexBytesUsed = int32_t(meshVertexAt);
    base->NormalVertexUsed = int32_t(rigidAt);
    base->Skin4VertexUsed = int32_t(skin4At);
    base->Skin8VertexUsed = int32_t(skin8At);
    base->FreeBoneVertexBytesUsed = int32_t(freeAt);
    // Skin bones, ordered by the frame that moves them, so that each frame's bones are consecutive.
    {
      int64_t at = 0;
      for (int f = 0; f < frameCount; ++f) {
        // The whole list is searched once per frame, which sorts the bones by the frame that moves
        // them and keeps their order within a frame.
        for (int64_t i = 0; i < cv->SkinBones.Count; ++i) {
          const MV1CV_SKIN_BONE &sb = cv->SkinBones.Data[i];
          if (sb.BoneFrame != f) continue;
          MV1_BASE_SKINBONE *bone = &skinBones[at];
          Mat4F_ToMat4x3(&bone->ModelLocalMatrix, &sb.Read->ModelLocalMatrix);
          bool translateOnly = true;
          for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) translateOnly = translateOnly && sb.Read->ModelLocalMatrix.m[r][c] == (r == c ? 1.0f : 0.0f);
          // Kind 1 means that the upper 3x3 part is exactly the identity and the matrix does
          // nothing but move.
          bone->ModelLocalMatrixKind = translateOnly ? 1 : 0;
          bone->BoneFrame = f;
          // Each skin weight has its own bone record with a single user, so the record and its use
          // entry share the same index.
          bone->UseFrameCount = 1;
          bone->UseFrames = &useFrames[at];
          useFrames[at].Frame = sb.Frame;
          useFrames[at].Slot = sb.Slot;  // the bone's place in its user frame's list
          // Fills the slot that the positions and the lists refer to; this is where their numbers
          // finally lead to a bone.
          bFrames[sb.Frame].UseSkinBones[sb.Slot] = bone;
          if (bFrames[f].SkinBoneCount == 0) bFrames[f].SkinBones = bone;
          bFrames[f].SkinBoneCount += 1;
          ++at;
        }
      }
    }
    // Physics.
    int bi = 0;
    for (MV1_READ_RIGIDBODY *rb = physics ? model->RigidBodyFirst : nullptr; rb != nullptr; rb = rb->Next, ++bi) {
      MV1_BASE_PHYSICS_RIGIDBODY *body = &bodyRecords[bi];
      storeNames(rb->Name, rb->NameW, &body->Name, &body->NameW);
      body->Index = bi;
      // The importer's frame number goes through the table once more. If several bodies name one
      // frame, the frame keeps the last.
      const int target = rb->TargetFrame != nullptr && rb->TargetFrame->Index >= 0 && rb->TargetFrame->Index < cv->ReadFrameCount
                             ? cv->BaseOfReadFrame[rb->TargetFrame->Index]
                             : -1;
      body->TargetFrame = target >= 0 ? &bFrames[target] : nullptr;
      if (target >= 0) bFrames[target].PhysicsRigidBody = body;
      body->Group = rb->Group;
      body->NoCollisionMask = rb->NoCollisionMask;
      body->ShapeType = rb->ShapeType;
      body->Size = rb->Size;
      body->Position = rb->Position;
      body->Rotation = rb->Rotation;
      body->Mass = rb->Mass;
      body->LinearDamping = rb->LinearDamping;
      body->AngularDamping = rb->AngularDamping;
      body->Restitution = rb->Restitution;
      body->Friction = rb->Friction;
      body->PhysicsType = rb->PhysicsType;
      body->HasTargetFrame = rb->HasTargetFrame;
    }
    int ji = 0;
    for (MV1_READ_JOINT *rj = physics ? model->JointFirst : nullptr; rj != nullptr; rj = rj->Next, ++ji) {
      MV1_BASE_PHYSICS_JOINT *joint = &jointRecords[ji];
      storeNames(rj->Name, rj->NameW, &joint->Name, &joint->NameW);
      joint->Index = ji;
      // The joint's body numbers are checked against the bodies really stored; a number out of
      // range gives a null link.
      joint->RigidBodyA = rj->RigidBodyA >= 0 && rj->RigidBodyA < bodies ? &bodyRecords[rj->RigidBodyA] : nullptr;
      joint->RigidBodyB = rj->RigidBodyB >= 0 && rj->RigidBodyB < bodies ? &bodyRecords[rj->RigidBodyB] : nullptr;
      joint->Position = rj->Position;
      joint->Rotation = rj->Rotation;
      joint->TranslateLimitMin = rj->TranslateLimitMin;
      joint->TranslateLimitMax = rj->TranslateLimitMax;
      joint->RotateLimitMin = rj->RotateLimitMin;
      joint->RotateLimitMax = rj->RotateLimitMax;
      joint->SpringTranslate = rj->SpringTranslate;
      joint->SpringRotate = rj->SpringRotate;
    }
    // 14. Animation sets, their animations and keys.
    int si = 0;
    int64_t animAt = 0, keySetAt = 0, keyAt = 0;
    for (MV1_READ_ANIMSET *rs = model->AnimSetFirst; rs != nullptr; rs = rs->Next, ++si) {
      MV1_BASE_ANIMSET *set = &animSets[si];
      storeNames(rs->Name, rs->NameW, &set->Name, &set->NameW);
      set->Index = si;
      set->MaxTime = rs->MaxTime;
      set->SetFlag0 = rs->SetFlag0;
      set->SetFlag1 = rs->SetFlag1;
      set->SetFlag2 = rs->SetFlag2;
      set->Anims = &animRecords[animAt];
      for (MV1_READ_ANIM *ra = rs->AnimFirst; ra != nullptr; ra = ra->NextInSet) {
        const int target = animFrame(ra);
        if (target < 0) continue;
        MV1_BASE_ANIM *anim = &animRecords[animAt++];
        set->AnimCount += 1;
        anim->Container = set;
        anim->TargetFrame = &bFrames[target];
        anim->TargetFrameIndex = target;
        // If a set holds several animations for one frame, the table keeps the last.
        animTable[int64_t(si) * frameCount + target] = anim;
        anim->MaxTime = ra->MaxTime;
        anim->RotateOrder = ra->RotateOrder;
        anim->KeySets = &keySetRecords[keySetAt];
        for (MV1_READ_KEYSET *rk = ra->KeySetFirst; rk != nullptr; rk = rk->NextInAnim) {
          MV1_BASE_KEYSET *k = &keySetRecords[keySetAt++];
          anim->KeySetCount += 1;
          k->Type = rk->Type;
          k->DataType = rk->DataType;
          k->TimeType = rk->TimeType;
          k->TargetShapeIndex = rk->TargetShapeIndex;
          const int64_t bytes = keySetBytes(rk);
          k->Num = bytes > 0 ? rk->Num : 0;
          k->UnitTime = rk->UnitTime;
          if (rk->TimeType != MV1_KEY_TIME_EXPLICIT) k->StartTime = rk->StartTime;
          // A set without keys keeps its record, but its data pointers stay null.
          if (k->Num == 0) continue;
          const int valueBytes = MV1CV_KeyValueBytes(rk->Type);
          k->KeyData = keyData + keyAt;
          const bool scaleKeys = rk->DataType >= MV1_KEY_DATA_SCALE && rk->DataType <= MV1_KEY_DATA_SCALE_Z;
          // When scaling is switched off, the scale keys are still stored but made neutral, so
          // their number and times do not change.
          if (settings.IgnoreScale && scaleKeys) {
            float *values = static_cast<float *>(k->KeyData);
            const int floats = valueBytes / 4;
            // Vector keys and the three one-float kinds read 1; other layouts stay zero.
            const bool unit = rk->Type == MV1_KEY_TYPE_VECTOR || (rk->Type >= 4 && rk->Type <= 6);
            for (int64_t i = 0; i < int64_t(k->Num) * floats; ++i) values[i] = unit ? 1.0f : 0.0f;
          } else {
            std::memcpy(k->KeyData, rk->KeyData, size_t(k->Num) * size_t(valueBytes));
          }
          if (rk->TimeType == MV1_KEY_TIME_EXPLICIT) {
            // The times follow straight behind the values of the same set, as keySetBytes counted
            // them.
            k->KeyTime = reinterpret_cast<float *>(keyData + keyAt + int64_t(k->Num) * valueBytes);
            std::memcpy(k->KeyTime, rk->KeyTime, size_t(k->Num) * 4);
          }
          set->KeyDataSize += int32_t(bytes);
          keyAt += (bytes + 3) & ~int64_t(3);
        }
      }
    }
    base->KeyDataUsed = int32_t(keyAt);
    base->StringBytesUsed = int32_t(narrowAt - strings);
    base->StringBytesUsedW = int32_t(wideAt - stringsW);
  }
  // The base has its own copies of everything by now. The rest works on the base alone, and the
  // folder path still lies in the local buffer.
  MV1CV_Free(cv);
  // 15. Texture images.
  for (int t = 0; t < base->TextureCount; ++t) {
    MV1_BASE_TEXTURE *texture = &base->Textures[t];
    wchar_t colorPath[MV1_PATH_FOLDER_CHARS * 2], alphaPath[MV1_PATH_FOLDER_CHARS * 2];
    const wchar_t *color = MV1ResolveTexturePath(texture->ColorFilePathW, folder, colorPath, sizeof(colorPath));
    const wchar_t *alpha = MV1ResolveTexturePath(texture->AlphaFilePathW, folder, alphaPath, sizeof(alphaPath));
    if (MV1LoadTexture(&texture->ColorImage, &texture->ColorImageSize, &texture->AlphaImage, &texture->AlphaImageSize,
                       &texture->GraphHandle, &texture->SemiTransparent, &texture->IsDefaultTexture, nullptr, nullptr,
                       nullptr, nullptr, color, alpha, folder, texture->BumpImageFlag, texture->BumpImageNextPixelLength,
                       texture->ReverseFlag, texture->Bmp32AllZeroAlphaToXRGB8, fileReader, 0, 1, settings.TextureNamesOnly,
                       async ? 1 : 0) < 0) {
      Log_PrintfUtf16(u"Read Model Convert Error : Texture Load Error : %s", reinterpret_cast<const char16_t *>(texture->NameW));
      // Every way out after the handle was made lowers the asynchronous count once if the load is
      // asynchronous, here and on success.
      if (async) Handle_DecASyncLoadCount(handle);
      Handle_Delete(handle);
      return -1;
    }
    if (texture->GraphHandle > 0) GetGraphDimensions(texture->GraphHandle, &texture->Width, &texture->Height);
  }
  // 26. See-through materials drawn from both sides when asked.
  if (model->TranslucentNoCulling) {
    for (int m = 0; m < base->MeshCount; ++m) {
      // Only the alpha of the material's diffuse colour counts for this, not that of vertex
      // colours or textures.
      if (base->Meshes[m].Material != nullptr && base->Meshes[m].Material->Diffuse.a < 1.0f) base->Meshes[m].BackCulling = 0;
    }
  }
  // 27-29. Preparation as for every base.
  MV1ComputeInitialMatrices(base);
  MV1UpdateMeshTranslucency(base);
  if (base->UsePackDraw) MV1BuildPackDrawInfo(base);
  if (settings.OptimizeVertices) MV1OptimizePositions(handle);
  if (settings.RecalcNormals) MV1RemakeNormals(handle, settings.SmoothingAngle, async);
  // The lists are filled last, after positions may have been merged and normals remade, so that
  // they are built from the final data.
  for (int i = 0; i < base->TriangleListCount; ++i) {
    MV1FillTriangleListVertices(&base->TriangleLists[i]);
    MV1BuildToonOutlineIndices(&base->TriangleLists[i]);
  }
  if (async) Handle_DecASyncLoadCount(handle);
  return handle;
}
