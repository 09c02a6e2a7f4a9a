// VMD motions for the PMD and PMX importers: the search for a model's motion files (beside the model
// or through the caller's file reader) with the options in their names, the parser that sorts keys
// into per-name tracks, the camera animation, and the baking of a motion into an animation set of the
// read model (Bezier sampling every half frame, IK, inherited bones, matrix keys of bones their parents
// drive, whole-frame reduction, morph keys), with the model's rigid bodies simulated through the physics
// bake when the model asks for baked physics (bones their bodies move get matrix keys).
// Calls: QnModelRead (read model), QnModelPhysics (the bake), QnMath (quaternions, affine products,
// inverses), QnFile (search, streams), QnChar, QnMemory, QnLog.
// State: none; everything lives in the caller's records for one load.
//
// Sections: 1 constants; 2 records; internal functions: 3 motion parsing, baking: 4 key sets and
// sampling, 5 IK and inherited bones, 6 recorded keys, 7 physics, 8 the bone pass; public functions:
// 9 motion data, 10 motion files and the camera, 11 bones and baking, 12 importer services.

#include "QnModelLoader.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cwchar>
#include <initializer_list>

#include "QnBase.h"
#include "QnChar.h"
#include "QnFile.h"
#include "QnLog.h"
#include "QnMemory.h"
#include "QnModelPhysics.h"

#include <new>

// ---- 1. Constants -------------------------------------------------------------------------------

static const char VMD_SIGNATURE[26] = "Vocaloid Motion Data 0002";
// The record is packed: name 15, frame number 4, position 12, rotation 16 and four 16-byte curve
// rows, 15 + 4 + 12 + 16 + 64 = 111. The reader addresses fields by these offsets, so the sum and
// the offsets must change together.
static constexpr int VMD_BONE_KEY_BYTES = 111;
// Name 15, frame number 4 and weight 4 make 23.
static constexpr int VMD_MORPH_KEY_BYTES = 23;
// Frame, distance, position, rotation, curves, view angle and projection take 4 + 4 + 12 + 12 + 24
// + 4 + 1 = 61 bytes; there is no name, since all camera keys share one track.
static constexpr int VMD_CAMERA_KEY_BYTES = 61;
static constexpr int VMD_NAME_BYTES = 15;
static constexpr int VMD_PATH_CHARS = 1024;
// Bound for the angle taken by arcsine in the IK limits. The other two angles divide by its
// cosine, which at 88 degrees is still about 0.035, so the division stays finite and keeps its
// sign.
static constexpr float VMD_EULER_LIMIT = 1.535889f;  // 88 degrees
// A link axis whose range lies strictly within a quarter turn either way can be the arcsine axis;
// this bound picks the order in which the limited rotation is taken apart.
static constexpr float VMD_HALF_PI_LIMIT = 1.570796f;

// ---- 2. Records ---------------------------------------------------------------------------------

struct VMD_BAKE {
  const MMD_BAKE_MODEL *Model;
  MV1_READ_MODEL *Read;
  const VMD_BASE_DATA *Data;
  // Last frame of the motion over all its tracks. Time is walked in half frames m from 0 to 2 * L,
  // so L = 30 gives 61 samples.
  uint32_t L;
  // Nonzero writes keys at every half frame (2 * L + 1 of them), zero at whole frames (L + 1).
  // Every matrix key array of the bake is sized by this choice, and the conversion to key sets
  // reads back the same count.
  int32_t PerHalfFrame;
  const char16_t *Prefix;  // "PMX Load Error : " or "PMD Load Error : "
  MV1_PHYSICS_BAKE *Physics;     // null: no physics in this motion
  MV1_PHYSICS_BONE *PhysicsBones;  // one per bone state while physics runs
};

// ---- 3. Internal functions: motion parsing ------------------------------------------------------

static void VMD_LogOverrun(void) { Log_AddUtf16(u"VMD Load Error : キーの数がファイルの大きさを超えています\n"); }

// FNV-1a over all 15 bytes, including whatever follows a terminating zero. Two names that read the
// same but differ in those trailing bytes become two tracks; VMD_AddBoneTracks then keeps the
// first one that reaches the bone.
static uint32_t VMD_NameHash(const uint8_t *name) {
  uint32_t h = 2166136261u;
  for (int i = 0; i < VMD_NAME_BYTES; ++i) h = (h ^ name[i]) * 16777619u;
  return h;
}

// Finds or opens the track of a 15-byte name through an open-addressed table of 2 x VMD_TRACK_MAX slots.
template <typename TRACK>
static int VMD_FindTrack(TRACK *tracks, int32_t *trackCount, int16_t *table, const uint8_t *name) {
  // Works as a remainder only while the table size is a power of two. At most VMD_TRACK_MAX of the
  // doubled slots are filled, so the probe below meets either the name or a free slot and ends.
  // The caller must have filled the table with -1.
  const uint32_t mask = 2 * VMD_TRACK_MAX - 1;
  for (uint32_t slot = VMD_NameHash(name) & mask;; slot = (slot + 1) & mask) {
    const int index = table[slot];
    if (index < 0) {
      // A new name beyond the limit is refused, while names already in the table are still found
      // when it is full.
      if (*trackCount >= VMD_TRACK_MAX) return -1;
      TRACK &t = tracks[*trackCount];
      std::memset(&t, 0, sizeof(t));
      std::memcpy(t.Name, name, VMD_NAME_BYTES);
      // Starts at the largest value so that the first key's frame replaces it in the minimum taken
      // by VMD_ReadKeys. LastFrame starts at 0 from the memset for the same reason.
      t.FirstFrame = 0xFFFFFFFFu;
      table[slot] = int16_t(*trackCount);
      return (*trackCount)++;
    }
    if (std::memcmp(tracks[index].Name, name, VMD_NAME_BYTES) == 0) return index;
  }
}

// The factor 3 of the cubic Bezier terms is folded into the stored control value, so VMD_Bezier
// has no 3 in its formula: byte 127 gives 3.0 and byte 64 gives about 1.512. Bytes of 128 and more
// read as negative.
static float VMD_ControlValue(uint8_t byte) { return float(int8_t(byte)) / 127.0f * 3.0f; }

// Groups the keys of every track together, in frame order and, for equal frames, in file order.
// order[i] is key i's track; the keys come back sorted into out.
template <typename KEY, typename TRACK>
static void VMD_SortIntoTracks(const KEY *keys, const uint16_t *trackOf, uint32_t count, KEY *out, TRACK *tracks,
                               int trackCount, uint32_t *orderScratch) {
  // The key counts become start positions in the shared output, then are cleared and counted up
  // again as fill positions. Tracks with 3 and 2 keys start at 0 and 3, and end with their counts
  // back at 3 and 2.
  uint32_t start = 0;
  for (int t = 0; t < trackCount; ++t) {
    tracks[t].Keys = out + start;
    start += tracks[t].KeyCount;
    tracks[t].KeyCount = 0;
  }
  for (uint32_t i = 0; i < count; ++i) {
    TRACK &t = tracks[trackOf[i]];
    orderScratch[(t.Keys - out) + t.KeyCount] = i;
    t.KeyCount += 1;
  }
  for (int t = 0; t < trackCount; ++t) {
    uint32_t *first = orderScratch + (tracks[t].Keys - out);
    // std::sort does not keep the order of equal elements, so the file index breaks ties. That
    // order matters: of several keys on one frame, the last in the file is the one that holds from
    // that frame on.
    std::sort(first, first + tracks[t].KeyCount, [keys](uint32_t a, uint32_t b) {
      return keys[a].Frame != keys[b].Frame ? keys[a].Frame < keys[b].Frame : a < b;
    });
  }
  for (uint32_t i = 0; i < count; ++i) out[i] = keys[orderScratch[i]];
}

// Reads count key records of recordBytes each (already known to be in the view): trackOf(record)
// finds a key's track (-1 when there are too many names), read(record, key) fills the key. The tracks'
// key counts and frame ranges and the motion's last frame follow; the keys come back grouped by track
// in *sorted (allocated here, the caller's to free). The scratch is freed on every path; -1 with the
// failure logged.
template <typename KEY, typename TRACK, typename FIND, typename READ>
static int VMD_ReadKeys(MLOAD_VIEW *v, uint32_t count, int recordBytes, TRACK *tracks, const int32_t *trackCount,
                        KEY **sorted, uint32_t *maxFrame, FIND trackOfRecord, READ read, const char16_t *noMemory,
                        const char16_t *tooManyNames) {
  // At least one element is requested, so that a null pointer means a failed allocation and not an
  // empty section.
  const uint64_t scratch = std::max<uint64_t>(count, 1);
  KEY *keys = static_cast<KEY *>(MEMORY_ALLOC(scratch * sizeof(KEY)));
  *sorted = static_cast<KEY *>(MEMORY_ALLOC(scratch * sizeof(KEY)));
  uint32_t *order = static_cast<uint32_t *>(MEMORY_ALLOC(scratch * 4));
  uint16_t *trackOf = static_cast<uint16_t *>(MEMORY_ALLOC(scratch * 2));
  // Frees the three scratch arrays but not *sorted, which belongs to the caller from its
  // allocation on; on failure it goes with the rest in VMD_FreeBaseData.
  auto done = [&](const char16_t *failure) {
    if (failure != nullptr) Log_AddUtf16(failure);
    Memory_Free(keys);
    Memory_Free(order);
    Memory_Free(trackOf);
    return failure != nullptr ? -1 : 0;
  };
  if (keys == nullptr || *sorted == nullptr || order == nullptr || trackOf == nullptr) return done(noMemory);
  for (uint32_t i = 0; i < count; ++i) {
    // The result is used unchecked because the caller has already proved that count records fit in
    // the view.
    const uint8_t *r = v->Take(uint64_t(recordBytes));
    const int track = trackOfRecord(r);
    if (track < 0) return done(tooManyNames);
    KEY &key = keys[i];
    read(r, key);
    trackOf[i] = uint16_t(track);
    TRACK &t = tracks[track];
    t.KeyCount += 1;
    t.FirstFrame = std::min(t.FirstFrame, key.Frame);
    t.LastFrame = std::max(t.LastFrame, key.Frame);
    *maxFrame = std::max(*maxFrame, key.Frame);
  }
  VMD_SortIntoTracks(keys, trackOf, count, *sorted, tracks, *trackCount, order);
  return done(nullptr);
}

// ---- 4. Internal functions: baking, key sets and sampling ---------------------------------------

static void VMD_BakeLog(const VMD_BAKE *b, const char16_t *text) {
  char16_t line[256];
  size_t n = 0;
  for (const char16_t *part : {b->Prefix, text}) {
    for (; *part != 0 && n + 1 < sizeof(line) / sizeof(line[0]); ++part) line[n++] = *part;
  }
  line[n] = 0;
  Log_AddUtf16(line);
}

// These bones need a sample at every half frame from 0 to 2 * L, because VMD_Record writes the
// solved pose back at index m. Other bones keep a compact array that covers only their own key
// range.
static bool VMD_SampledByHalfFrame(const VMD_BAKE *b, const MMD_BONE_WORK *bone) {
  return bone->IKInvolved || (b->Model->Pmx && bone->Inherit);
}

// Key memory belongs to the read model's chain, so the bake does not free it, not even the arrays
// that matrix keys replace.
static void *VMD_ChainAlloc(VMD_BAKE *b, uint64_t bytes) {
  return MemChain_Alloc(bytes, &b->Read->MemChain, __FILE__, __LINE__);
}

// A key set of a kind code (value type in the low byte, target in the high byte) with room for count keys.
static MV1_READ_KEYSET *VMD_AddKeySet(VMD_BAKE *b, MV1_READ_ANIM *anim, int kind, uint32_t count, int valueBytes,
                                      float endTime, const char16_t *addFail) {
  MV1_READ_KEYSET *set = MV1Read_AddAnimKeySet(b->Read, anim);
  if (set == nullptr) {
    VMD_BakeLog(b, addFail);
    return nullptr;
  }
  // The code is split into two bytes: 0x0A01 becomes type 1 and data type 10.
  set->Type = uint8_t(kind & 0xFF);
  set->DataType = uint8_t(kind >> 8);
  set->Num = int32_t(count);
  set->UnitTime = endTime;  // kept for the converter's collapse of constant sets
  set->KeyTime = static_cast<float *>(VMD_ChainAlloc(b, uint64_t(count) * 4));
  if (set->KeyTime == nullptr) {
    VMD_BakeLog(b, u"アニメーションキータイムを格納するメモリ領域の確保に失敗しました\n");
    return nullptr;
  }
  set->KeyData = VMD_ChainAlloc(b, uint64_t(count) * uint64_t(valueBytes));
  if (set->KeyData == nullptr) {
    VMD_BakeLog(b, u"アニメーションキーを格納するメモリ領域の確保に失敗しました\n");
    return nullptr;
  }
  // Counts the value and its 4-byte time: 16 bytes for a position key and 20 for a quaternion key.
  // The conversion and reduction code subtracts the same figures, so the total holds only while
  // all of them agree.
  b->Read->KeyDataSize += int32_t(uint64_t(count) * uint64_t(valueBytes + 4));
  return set;
}

// Fills the samples of one bone track: Bezier-shaped blends every half frame between its keys, held
// before the first and after the last key. Sample arrays were sized by the caller.
static void VMD_SampleTrack(VMD_BAKE *b, MMD_BONE_WORK *bone, VMD_BONE_TRACK *track) {
  // Writes straight into the key sets, since the sample arrays are their key data. Each key also
  // gets a Slot, the index of its first sample, by which VMD_SampleBone finds its place in a
  // compact track. The track must have at least one key, in frame order.
  const bool half = VMD_SampledByHalfFrame(b, bone);
  const uint32_t last = 2 * b->L;
  float *posTimes = bone->PosKeySet->KeyTime, *rotTimes = bone->RotKeySet->KeyTime;
  uint32_t idx = 0;
  auto put = [&](const VEC3F &p, const float r[4], float w, float time) {
    // Samples beyond the size chosen in VMD_AddBoneTracks are dropped, so a wrong count cannot
    // write past the arrays.
    if (idx >= uint32_t(bone->SampleCount)) return;
    bone->Positions[idx] = p;
    std::memcpy(bone->Rotations[idx], r, 16);
    if (bone->PhysicsOff != nullptr) bone->PhysicsOff[idx] = w;
    posTimes[idx] = rotTimes[idx] = time;
    ++idx;
  };
  // Key positions are offsets from the bone's rest position, while samples hold the full local
  // translation.
  auto keyPos = [&](const VMD_BONE_KEY &k) {
    return VEC3F{bone->RestTranslate.x + k.Position.x, bone->RestTranslate.y + k.Position.y,
                 bone->RestTranslate.z + k.Position.z};
  };
  VMD_BONE_KEY *keys = track->Keys;
  const uint32_t n = track->KeyCount;
  float firstRot[4];
  QuatF_SetNormalized(firstRot, keys[0].Rotation);
  if (n == 1) {
    keys[0].Slot = 0;
    if (half) {
      for (uint32_t i = 0; i <= last; ++i) put(keyPos(keys[0]), firstRot, keys[0].PhysicsOff ? 1.0f : 0.0f, float(i) * 0.5f);
    } else {
      put(keyPos(keys[0]), firstRot, keys[0].PhysicsOff ? 1.0f : 0.0f, float(keys[0].Frame));
    }
    return;
  }
  if (half) {
    // Holds the first key from frame 0 up to, but not including, its own frame, so that sample
    // index and half frame stay equal for half-frame bones.
    for (uint32_t i = 0; i < 2 * keys[0].Frame; ++i) {
      put(keyPos(keys[0]), firstRot, keys[0].PhysicsOff ? 1.0f : 0.0f, float(i) * 0.5f);
    }
  }
  for (uint32_t k = 1; k < n; ++k) {
    VMD_BONE_KEY &p = keys[k - 1], &c = keys[k];
    p.Slot = int32_t(idx);
    const VEC3F pp = keyPos(p), cp = keyPos(c);
    const float wp = p.PhysicsOff ? 1.0f : 0.0f, wc = c.PhysicsOff ? 1.0f : 0.0f;
    // The end is exclusive because the next segment, or the final put, writes the key itself. Keys
    // at frames 10 and 12 give s = 20 to 23, times 10, 10.5, 11 and 11.5, and t = 0, 0.25, 0.5 and
    // 0.75. Two keys on one frame give no samples, so there is no division by zero and both share
    // one Slot.
    for (uint64_t s = uint64_t(p.Frame) * 2; s < uint64_t(c.Frame) * 2; ++s) {
      const float time = float(s) * 0.5f;
      const float t = (time - float(p.Frame)) / float(c.Frame - p.Frame);
      float f[4];
      // The curves of the later key shape the way towards it. Entries 0 to 2 drive x, y and z,
      // entry 3 the rotation; the physics weight below borrows the x curve.
      for (int a = 0; a < 4; ++a) f[a] = c.Linear[a] ? t : VMD_Bezier(c.Curve[a], t);
      const VEC3F pos{pp.x + (cp.x - pp.x) * f[0], pp.y + (cp.y - pp.y) * f[1], pp.z + (cp.z - pp.z) * f[2]};
      float rot[4];
      MV1SlerpQuaternions(p.Rotation, c.Rotation, f[3], rot);
      put(pos, rot, wp + (wc - wp) * f[0], time);
    }
  }
  VMD_BONE_KEY &e = keys[n - 1];
  e.Slot = int32_t(idx);
  float lastRot[4];
  QuatF_SetNormalized(lastRot, e.Rotation);
  put(keyPos(e), lastRot, e.PhysicsOff ? 1.0f : 0.0f, float(e.Frame));
  if (half) {
    // Repeats the last sample until index 2 * L is filled. Each round copies the one before it, so
    // nothing is read ahead of what was written.
    while (idx <= last && idx > 0) {
      const uint32_t prev = idx - 1;
      put(bone->Positions[prev], bone->Rotations[prev], bone->PhysicsOff != nullptr ? bone->PhysicsOff[prev] : 0.0f,
          float(idx) * 0.5f);
    }
  }
}

// Reads sample j (and j + 1 blended by t) into the bone's current pose.
static void VMD_TakeSample(MMD_BONE_WORK *bone, uint32_t j, uint32_t j2, float t, bool interpolate) {
  // Both indices are clamped to the last sample, which makes reads past the end hold the final
  // pose. SampleCount must be at least 1, or the subtraction wraps.
  const uint32_t maxIndex = uint32_t(bone->SampleCount) - 1;
  j = std::min(j, maxIndex);
  j2 = std::min(j2, maxIndex);
  if (!interpolate) {
    bone->Translate = bone->Positions[j];
    std::memcpy(bone->Rotate, bone->Rotations[j], 16);
    // Keyless bones have no weight array and count as fully left to physics, weight 0.
    bone->PhysicsOffWeight = bone->PhysicsOff != nullptr ? bone->PhysicsOff[j] : 0.0f;
    return;
  }
  bone->Translate = Vec3F_Lerp(bone->Positions[j], bone->Positions[j2], t);
  MV1SlerpQuaternions(bone->Rotations[j], bone->Rotations[j2], t, bone->Rotate);
  bone->PhysicsOffWeight =
      bone->PhysicsOff != nullptr ? bone->PhysicsOff[j] + (bone->PhysicsOff[j2] - bone->PhysicsOff[j]) * t : 0.0f;
}

// The pose of a bone at half frame m (t between m and m + 1 when interpolating).
static void VMD_SampleBone(VMD_BAKE *b, MMD_BONE_WORK *bone, uint32_t m, int pass, bool interpolate, float t) {
  const uint32_t last = 2 * b->L;
  if (VMD_SampledByHalfFrame(b, bone)) {
    // In the first pass the samples of a keyless bone are still unwritten memory, so it takes the
    // rest pose. VMD_Record fills them during that pass, and later passes read them like the
    // others.
    if (bone->Keyless && pass == 0) {
      bone->Translate = bone->RestTranslate;
      bone->Rotate[0] = bone->Rotate[1] = bone->Rotate[2] = 0;
      bone->Rotate[3] = 1;
      bone->PhysicsOffWeight = 0;
      return;
    }
    if (bone->Positions == nullptr) return;
    // The last half frame has no successor, so it blends with itself.
    VMD_TakeSample(bone, m, m == last ? m : m + 1, t, interpolate);
    return;
  }
  if (bone->Anim == nullptr || bone->Track == nullptr || bone->Positions == nullptr) return;
  const VMD_BONE_TRACK *track = bone->Track;
  // The cursor moves by at most one key per call. The half frames must therefore be visited in
  // rising order, and the cursor set back to 0 before each pass.
  if (bone->KeyCursor + 1 < track->KeyCount && uint64_t(m) >= uint64_t(track->Keys[bone->KeyCursor + 1].Frame) * 2) {
    bone->KeyCursor += 1;
  }
  const VMD_BONE_KEY &cursor = track->Keys[bone->KeyCursor];
  // Strictly between two keys the sample is found by distance from the cursor's key: key frame 10
  // with Slot 4 and m = 23 gives d = 3 and sample 7. On a key, before the first or after the last,
  // the key's own sample is held.
  if (bone->KeyCursor + 1 < track->KeyCount && uint64_t(m) > uint64_t(cursor.Frame) * 2) {
    const uint32_t d = m - cursor.Frame * 2;
    const uint32_t j = uint32_t(cursor.Slot) + d;
    VMD_TakeSample(bone, j, m == last ? j : j + 1, t, interpolate);
  } else {
    VMD_TakeSample(bone, uint32_t(cursor.Slot), uint32_t(cursor.Slot), 0, false);
  }
}

// ---- 5. Internal functions: baking, IK and inherited bones --------------------------------------

static MMD_BONE_WORK *VMD_ParentOf(const MMD_BAKE_MODEL *model, const MMD_BONE_WORK *bone) {
  return bone->Parent >= 0 && bone->Parent < model->BoneCount ? &model->Bones[bone->Parent] : nullptr;
}

// One CCD pass over every chain.
static void VMD_SolveIK(const MMD_BAKE_MODEL *model) {
  MMD_BONE_WORK *bones = model->Bones;
  static const MAT4F identity = Mat4F_Identity();
  for (int c = 0; c < model->IKCount; ++c) {
    const MMD_IK_WORK &ik = model->IK[c];
    MMD_BONE_WORK *target = &bones[ik.Target];
    const VEC3F goal{bones[ik.Bone].World.m[3][0], bones[ik.Bone].World.m[3][1], bones[ik.Bone].World.m[3][2]};
    Mat4F_SetQuaternion(&target->IKLocal, target->IKRotate, &target->Translate);
    // Half the iteration count: the single-axis shortcut for limited PMX links applies only to the
    // iterations before it.
    const int half = ik.Iterations / 2;
    auto parentWorld = [&](const MMD_BONE_WORK *bone) {
      const MMD_BONE_WORK *p = VMD_ParentOf(model, bone);
      return p != nullptr ? &p->World : &identity;
    };
    for (int i = 0; i < ik.Iterations; ++i) {
      for (int k = 0; k < ik.LinkCount; ++k) {
        const MMD_IK_LINK &link = ik.Links[k];
        if (link.Bone == ik.Target) continue;
        MMD_BONE_WORK *L = &bones[link.Bone];
        const VEC3F lw{L->World.m[3][0], L->World.m[3][1], L->World.m[3][2]};
        const VEC3F tw{target->World.m[3][0], target->World.m[3][1], target->World.m[3][2]};
        // Both directions run from the point towards the link, one from the target and one from
        // the goal. Their angle is the turn that is still missing at this link.
        const VEC3F e = Vec3F_Normalized(VEC3F{lw.x - tw.x, lw.y - tw.y, lw.z - tw.z});
        const VEC3F g = Vec3F_Normalized(VEC3F{lw.x - goal.x, lw.y - goal.y, lw.z - goal.z});
        const VEC3F d{e.x - g.x, e.y - g.y, e.z - g.z};
        // A squared difference below 1e-7 is an angle of about 0.0003 radians. The break leaves
        // only the link loop; the next iteration starts again at link 0.
        if (d.x * d.x + d.y * d.y + d.z * d.z < 1.0e-7f) break;
        VEC3F cr;
        Vec3F_SetCross(&cr, &e, &g);
        const MAT4F *pw = parentWorld(L);
        // Dot products with the rows of the parent's world matrix carry the world-space axis into
        // the parent's space, where the link's own rotation is applied.
        const VEC3F p{cr.x * pw->m[0][0] + cr.y * pw->m[0][1] + cr.z * pw->m[0][2],
                      cr.x * pw->m[1][0] + cr.y * pw->m[1][1] + cr.z * pw->m[1][2],
                      cr.x * pw->m[2][0] + cr.y * pw->m[2][1] + cr.z * pw->m[2][2]};
        VEC3F axis = Vec3F_Normalized(p);
        if (model->Pmx) {
          // A link that can turn about one axis only is turned about exactly that axis, with only
          // the sign taken from the computed one. Otherwise much of the step would be cut away
          // again by the limits below.
          if (link.LimitFlag == 1 && i < half) {
            const bool x = link.Lower.x != 0 || link.Upper.x != 0;
            const bool y = link.Lower.y != 0 || link.Upper.y != 0;
            const bool z = link.Lower.z != 0 || link.Upper.z != 0;
            if (x && !y && !z) axis = VEC3F{p.x >= 0 ? 1.0f : -1.0f, 0, 0};
            else if (y && !x && !z) axis = VEC3F{0, p.y >= 0 ? 1.0f : -1.0f, 0};
            else if (z && !x && !y) axis = VEC3F{0, 0, p.z >= 0 ? 1.0f : -1.0f};
          }
        } else if (L->Knee) {
          // A knee bends about its x axis alone; the computed axis decides just the direction.
          axis = VEC3F{p.x >= 0 ? 1.0f : -1.0f, 0, 0};
        }
        float dot = e.x * g.x + e.y * g.y + e.z * g.z;
        // Rounding can push the product of two unit vectors slightly past 1, where acos would
        // return NaN.
        dot = std::max(-1.0f, std::min(1.0f, dot));
        // This is half the turning angle, as a quaternion needs it. The cap grows along the chain:
        // with LimitAngle 0.03, link 0 may reach 0.06 and link 2 may reach 0.18. An uncapped step
        // turns the full missing angle.
        const float h = std::min(2.0f * float(k + 1) * ik.LimitAngle, std::acos(dot) / 2.0f);
        const float s = std::sin(h), aw = std::cos(h);
        const float av[3] = {axis.x * s, axis.y * s, axis.z * s};
        float *r = L->IKRotate;
        // The step is multiplied in front of the present rotation, so it acts in the parent's
        // space. All four components are worked out before any is stored, because each one needs
        // the old values.
        const float rw = aw * r[3] - (av[0] * r[0] + av[1] * r[1] + av[2] * r[2]);
        const float rx = aw * r[0] + r[3] * av[0] + (av[1] * r[2] - av[2] * r[1]);
        const float ry = aw * r[1] + r[3] * av[1] + (av[2] * r[0] - av[0] * r[2]);
        const float rz = aw * r[2] + r[3] * av[2] + (av[0] * r[1] - av[1] * r[0]);
        r[0] = rx;
        r[1] = ry;
        r[2] = rz;
        r[3] = rw;
        Mat4F_SetQuaternion(&L->IKLocal, L->IKRotate, &L->Translate);
        if (model->Pmx && link.LimitFlag == 1) {
          MAT4F &m = L->IKLocal;
          auto limitAsin = [](float v) {
            const float a = std::asin(std::max(-1.0f, std::min(1.0f, v)));
            return std::max(-VMD_EULER_LIMIT, std::min(VMD_EULER_LIMIT, a));
          };
          float ax, ay, az;
          int order;
          // The axis with a range inside a quarter turn is taken by arcsine, and the other two by
          // atan2 of terms divided by its cosine. The order recorded here must match the product
          // that rebuilds the matrix below, or the limits would be applied to angles of a
          // different rotation.
          if (link.Lower.x > -VMD_HALF_PI_LIMIT && link.Upper.x < VMD_HALF_PI_LIMIT) {
            ax = limitAsin(-m.m[2][1]);
            const float c2 = std::cos(ax);
            ay = std::atan2(m.m[2][0] / c2, m.m[2][2] / c2);
            az = std::atan2(m.m[0][1] / c2, m.m[1][1] / c2);
            order = 0;
          } else if (link.Lower.y > -VMD_HALF_PI_LIMIT && link.Upper.y < VMD_HALF_PI_LIMIT) {
            ay = limitAsin(-m.m[0][2]);
            const float c2 = std::cos(ay);
            ax = std::atan2(m.m[1][2] / c2, m.m[2][2] / c2);
            az = std::atan2(m.m[0][1] / c2, m.m[0][0] / c2);
            order = 1;
          } else {
            az = limitAsin(-m.m[1][0]);
            const float c2 = std::cos(az);
            ax = std::atan2(m.m[1][2] / c2, m.m[1][1] / c2);
            ay = std::atan2(m.m[2][0] / c2, m.m[0][0] / c2);
            order = 2;
          }
          // An angle beyond a bound is mirrored back over it when the mirrored value is still in
          // range and k is below half, otherwise it is set to the bound. With the range 0 to 1,
          // -0.2 becomes 0.2 or 0.
          auto clampAngle = [&](float a, float lo, float hi) {
            if (a < lo) {
              const float r2 = 2 * lo - a;
              a = (r2 <= hi && k < half) ? r2 : lo;
            }
            if (a > hi) {
              const float r2 = 2 * hi - a;
              a = (r2 >= lo && k < half) ? r2 : hi;
            }
            return a;
          };
          ax = clampAngle(ax, link.Lower.x, link.Upper.x);
          ay = clampAngle(ay, link.Lower.y, link.Upper.y);
          az = clampAngle(az, link.Lower.z, link.Upper.z);
          // The single-axis rotations multiplied in the case's order (not the closed composite
          // forms, which round differently); the translation row stays.
          const MAT4F rx2 = Mat4F_RotationX(ax), ry2 = Mat4F_RotationY(ay), rz2 = Mat4F_RotationZ(az);
          const MAT4F rot = order == 0   ? Mat4F_Product(Mat4F_Product(rz2, rx2), ry2)
                            : order == 1 ? Mat4F_Product(Mat4F_Product(rx2, ry2), rz2)
                                         : Mat4F_Product(Mat4F_Product(ry2, rz2), rx2);
          for (int row = 0; row < 3; ++row)
            for (int col = 0; col < 3; ++col) m.m[row][col] = rot.m[row][col];
          // The quaternion is taken back from the limited matrix, so that the next step builds on
          // the limited rotation and not on the one from before the limits.
          QuatF_SetFromMat4F(L->IKRotate, &m);
        } else if (!model->Pmx && L->Knee) {
          MAT4F &m = L->IKLocal;
          // A negative bend about x is mirrored to the positive side. The matrix and the
          // quaternion are changed together, since the matrix gives this round's world and the
          // quaternion carries into the next round.
          if (std::atan2(m.m[2][1], m.m[2][2]) < 0) {
            m.m[1][2] = -m.m[1][2];
            m.m[2][1] = -m.m[2][1];
            L->IKRotate[0] = -L->IKRotate[0];
          }
        }
        // Each world needs its parent's, so the rebuild runs from link k down to link 0 and then
        // to the target. This relies on higher link numbers lying closer to the root.
        for (int j = k; j >= 0; --j) {
          MMD_BONE_WORK *J = &bones[ik.Links[j].Bone];
          Mat4F_SetAffineProduct(&J->World, &J->IKLocal, parentWorld(J));
        }
        Mat4F_SetAffineProduct(&target->World, &target->IKLocal, parentWorld(target));
      }
      // Rotate is what gets saved and recorded, so the solution has to be copied out of the
      // working rotation.
      for (int k = 0; k < ik.LinkCount; ++k) {
        MMD_BONE_WORK *L = &bones[ik.Links[k].Bone];
        std::memcpy(L->Rotate, L->IKRotate, 16);
      }
      std::memcpy(target->Rotate, target->IKRotate, 16);
    }
  }
}

// The end of an inherit walk: follows inherit parents while they inherit the same way, at most
// bone-count steps (a cycle stops there) and never onto a bone that names itself.
static const MMD_BONE_WORK *VMD_InheritEnd(const MMD_BAKE_MODEL *model, const MMD_BONE_WORK *bone, bool rotation) {
  // If A takes its rotation from B and B takes its own from C, which inherits none, the end for A
  // is C. When B inherits only translation, the rotation walk of A ends at B. Null means that the
  // bone names no valid inherit parent.
  int index = bone->InheritParent;
  if (index < 0 || index >= model->BoneCount) return nullptr;
  const MMD_BONE_WORK *end = &model->Bones[index];
  for (int steps = 0; steps < model->BoneCount; ++steps) {
    const bool inherits = rotation ? end->InheritRotate : end->InheritTranslate;
    const int next = end->InheritParent;
    if (!inherits || next < 0 || next >= model->BoneCount || &model->Bones[next] == end) break;
    end = &model->Bones[next];
  }
  return end;
}

// ---- 6. Internal functions: baking, recorded keys -----------------------------------------------

// Keeps the pose of sample m after IK: the solved pose, the blend toward the end of an inherit
// walk, or the world matrix relative to the parent for bones their parent drives.
static void VMD_Record(VMD_BAKE *b, MMD_BONE_WORK *bone, uint32_t m) {
  // Reads only the Saved fields of other bones, so the order in which the bones are recorded does
  // not matter. Positions and Rotations are the key data itself, and writing a sample here
  // finishes the key.
  const MMD_BAKE_MODEL *model = b->Model;
  const bool inherit = model->Pmx && bone->Inherit;
  if (bone->IKInvolved && !inherit) {
    if (bone->Positions == nullptr || m >= uint32_t(bone->SampleCount)) return;
    bone->Positions[m] = bone->SavedTranslate;
    std::memcpy(bone->Rotations[m], bone->SavedRotate, 16);
    return;
  }
  if (inherit) {
    if (bone->Positions == nullptr || m >= uint32_t(bone->SampleCount)) return;
    VEC3F pos = bone->SavedTranslate;
    const MMD_BONE_WORK *te = bone->InheritTranslate ? VMD_InheritEnd(model, bone, false) : nullptr;
    // The rate blends from the bone's own pose towards the end's pose: 0.5 lands halfway, and 1
    // takes the end's value unchanged without going through the blend.
    if (te != nullptr) pos = bone->InheritRate == 1.0f ? te->SavedTranslate : Vec3F_Lerp(bone->SavedTranslate, te->SavedTranslate, bone->InheritRate);
    float rot[4];
    std::memcpy(rot, bone->SavedRotate, 16);
    const MMD_BONE_WORK *re = bone->InheritRotate ? VMD_InheritEnd(model, bone, true) : nullptr;
    if (re != nullptr) {
      if (bone->InheritRate == 1.0f) std::memcpy(rot, re->SavedRotate, 16);
      else MV1SlerpQuaternions(bone->SavedRotate, re->SavedRotate, bone->InheritRate, rot);
    }
    bone->Positions[m] = pos;
    std::memcpy(bone->Rotations[m], rot, 16);
    return;
  }
  if (bone->ParentDriven && bone->ParentKeys != nullptr) {
    // Whole-frame arrays hold L + 1 matrices, so the half frame is halved: m = 2 * L lands in the
    // last entry, L.
    const uint32_t index = b->PerHalfFrame ? m : m / 2;
    const MMD_BONE_WORK *parent = VMD_ParentOf(model, bone);
    if (parent != nullptr) {
      MAT4F inverse;
      // World times the inverse of the parent's world is the local matrix that gives this world
      // again under the recorded parent.
      Mat4F_SetRigidInverse(&inverse, &parent->SavedWorld);
      Mat4F_SetAffineProduct(&bone->ParentKeys[index], &bone->SavedWorld, &inverse);
    } else {
      bone->ParentKeys[index] = bone->SavedWorld;
    }
  }
}

// The matrix keys that physics or the parent gave a bone become its animation.
static int VMD_ConvertMatrixKeys(VMD_BAKE *b, MMD_BONE_WORK *bone, MV1_READ_ANIMSET *set, const MAT4F *keys) {
  // Must equal the count the arrays in keys were allocated with, in VMD_SetupPhysics or
  // VMD_BakeBones.
  const uint32_t count = b->PerHalfFrame ? 2 * b->L + 1 : b->L + 1;
  const float step = b->PerHalfFrame ? 0.5f : 1.0f;
  // A bone without an animation, or one already converted, gets a new animation with a single
  // matrix set. A bone with sampled keys has its two sets refilled instead, so its animation is
  // not doubled.
  if (bone->Anim == nullptr || bone->MatrixConverted) {
    MV1_READ_ANIM *anim = MV1Read_AddAnim(b->Read, set);
    if (anim == nullptr) {
      VMD_BakeLog(b, u"行列アニメーションの追加に失敗しました\n");
      return -1;
    }
    anim->TargetFrameIndex = bone->Frame->Index;
    anim->MaxTime = float(b->L);
    MV1_READ_KEYSET *ks = VMD_AddKeySet(b, anim, 0x0F02, count, 48, float(b->L), u"行列アニメーションキーセットの追加に失敗しました\n");
    if (ks == nullptr) return -1;
    float *data = static_cast<float *>(ks->KeyData);
    for (uint32_t i = 0; i < count; ++i) {
      ks->KeyTime[i] = float(i) * step;
      // Four rows of three columns make 12 floats, the 48 bytes asked for above. The fourth column
      // is left out, and row 3 is the translation.
      for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 3; ++c) data[i * 12 + r * 3 + c] = keys[i].m[r][c];
    }
  } else {
    MV1_READ_KEYSET *pos = bone->PosKeySet, *rot = bone->RotKeySet;
    // The old sets leave the size count before their Num changes: 12 + 4 bytes per position key
    // and 16 + 4 per quaternion key. The new ones enter further down with 12 + 4 and 36 + 4.
    b->Read->KeyDataSize -= pos->Num * 16 + rot->Num * 20;
    float *times = static_cast<float *>(VMD_ChainAlloc(b, uint64_t(count) * 4));
    float *times2 = static_cast<float *>(VMD_ChainAlloc(b, uint64_t(count) * 4));
    float *rotData = static_cast<float *>(VMD_ChainAlloc(b, uint64_t(count) * 36));
    float *posData = static_cast<float *>(VMD_ChainAlloc(b, uint64_t(count) * 12));
    if (times == nullptr || times2 == nullptr) {
      VMD_BakeLog(b, u"行列アニメーションキータイムを格納するメモリ領域の確保に失敗しました\n");
      return -1;
    }
    if (rotData == nullptr) {
      VMD_BakeLog(b, u"行列アニメーションキーを格納するメモリ領域の確保に失敗しました\n");
      return -1;
    }
    if (posData == nullptr) {
      VMD_BakeLog(b, u"座標アニメーションキーを格納するメモリ領域の確保に失敗しました\n");
      return -1;
    }
    for (uint32_t i = 0; i < count; ++i) {
      times[i] = times2[i] = float(i) * step;
      for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) rotData[i * 9 + r * 3 + c] = keys[i].m[r][c];
      for (int c = 0; c < 3; ++c) posData[i * 3 + c] = keys[i].m[3][c];
    }
    pos->Num = rot->Num = int32_t(count);
    pos->KeyTime = times;
    rot->KeyTime = times2;
    pos->KeyData = posData;
    rot->KeyData = rotData;
    // The rotation set changes from quaternions to 3 x 3 matrices, so its type codes must change
    // along with its data. VMD_ReduceToWholeFrames tells converted sets by this type and by
    // MatrixConverted.
    rot->Type = 3;
    rot->DataType = 17;
    b->Read->KeyDataSize += int32_t(count) * (16 + 40);
    // The sample pointers referred to the replaced key data. Clearing them makes later sampling
    // and recording skip the bone.
    bone->Positions = nullptr;
    bone->Rotations = nullptr;
  }
  bone->MatrixConverted = 1;
  return 0;
}

// Keys at every half frame become keys at whole frames.
static void VMD_ReduceToWholeFrames(VMD_BAKE *b, MMD_BONE_WORK *bone) {
  MV1_READ_KEYSET *pos = bone->PosKeySet, *rot = bone->RotKeySet;
  if (bone->Anim == nullptr || pos == nullptr || rot == nullptr || bone->MatrixConverted) return;
  if (pos->Type != 1 || rot->Type != 7) return;
  const int n = pos->Num;
  // Only an odd count ends on a whole frame: 5 keys at 0, 0.5, 1, 1.5 and 2 can be halved without
  // losing the last one.
  if (n != rot->Num || n <= 1 || n % 2 == 0) return;
  for (int i = 0; i < n; ++i) {
    // The times must be exactly i / 2 from zero. A compact track whose first key lies after frame
    // 0 fails here and keeps its half-frame keys.
    if (pos->KeyTime[i] != float(i) * 0.5f || rot->KeyTime[i] != float(i) * 0.5f) return;
  }
  float *pd = static_cast<float *>(pos->KeyData), *rd = static_cast<float *>(rot->KeyData);
  // Every second key is kept: from n = 5, keys 0, 2 and 4 move to 0, 1 and 2. The source index is
  // at least the target index, so going upwards overwrites nothing still needed. The size count
  // drops by 2 * 36 = 72 bytes.
  const int kept = n / 2 + 1;
  for (int i = 0; i < kept; ++i) {
    std::memmove(pd + i * 3, pd + i * 6, 12);
    std::memmove(rd + i * 4, rd + i * 8, 16);
    pos->KeyTime[i] = rot->KeyTime[i] = float(i);
  }
  b->Read->KeyDataSize -= (n - kept) * (16 + 20);
  pos->Num = rot->Num = kept;
}

// Copies the morph keys as they are, without sampling. All of them go into one animation on frame
// 0, one key set for each track whose name matches a shape.
static int VMD_AddMorphKeys(VMD_BAKE *b, MV1_READ_ANIMSET *set) {
  const VMD_BASE_DATA *data = b->Data;
  if (data->MorphTrackCount == 0) return 0;
  MV1_READ_ANIM *anim = MV1Read_AddAnim(b->Read, set);
  if (anim == nullptr) {
    VMD_BakeLog(b, u"アニメーションの追加に失敗しました\n");
    return -1;
  }
  anim->TargetFrameIndex = 0;
  anim->MaxTime = 0;
  const MV1_READ_FRAME *frame = b->Model->MorphFrame;
  if (frame == nullptr) return 0;
  for (int t = 0; t < data->MorphTrackCount; ++t) {
    const VMD_MORPH_TRACK &track = data->MorphTracks[t];
    char name[16];
    // A name may fill all 15 bytes with no terminator, so the copy adds its own.
    std::memcpy(name, track.Name, 15);
    name[15] = 0;
    wchar_t wide[64];
    if (Char_ConvertString(name, -1, TEXT_ENCODING_SHIFTJIS, wide, sizeof(wide), Char_GetWideFormat()) <= 0) continue;
    // A key set names its shape by position in the frame's list, so the counter must advance with
    // every shape passed over.
    int shapeIndex = 0;
    const MV1_READ_SHAPE *shape = frame->ShapeFirst;
    for (; shape != nullptr; shape = shape->NextInFrame, ++shapeIndex) {
      if (shape->NameW != nullptr && Base_WStrCompare(shape->NameW, wide) == 0) break;
    }
    // Tracks for shapes the model lacks are skipped without an error.
    if (shape == nullptr) continue;
    anim->MaxTime = std::max(anim->MaxTime, float(track.LastFrame));
    MV1_READ_KEYSET *ks = VMD_AddKeySet(b, anim, 0x1205, track.KeyCount, 4, float(track.LastFrame),
                                        u"アニメーション表情キーセットの追加に失敗しました\n");
    if (ks == nullptr) return -1;
    ks->TargetShapeIndex = shapeIndex;
    float *values = static_cast<float *>(ks->KeyData);
    for (uint32_t k = 0; k < track.KeyCount; ++k) {
      ks->KeyTime[k] = float(track.Keys[k].Frame);
      values[k] = track.Keys[k].Weight;
    }
  }
  return 0;
}

// Adds one bone's animation with a translation and a rotation key set of count keys (sample arrays).
static int VMD_AddBoneAnim(VMD_BAKE *b, MMD_BONE_WORK *bone, MV1_READ_ANIMSET *set, uint32_t count, float animTime,
                           float endTime, bool weights, bool keyless) {
  // The sample pointers are set to the key data of the two new sets, so filling samples fills
  // keys. animTime is the length of the animation and endTime goes into both sets; they differ for
  // half-frame bones, which are padded past their last key to the end of the motion.
  MV1_READ_ANIM *anim = MV1Read_AddAnim(b->Read, set);
  if (anim == nullptr) {
    VMD_BakeLog(b, u"アニメーションの追加に失敗しました\n");
    return -1;
  }
  anim->TargetFrameIndex = bone->Frame->Index;
  anim->MaxTime = animTime;
  bone->Anim = anim;
  bone->PosKeySet = VMD_AddKeySet(b, anim, 0x0A01, count, 12, endTime,
                                  keyless ? u"アニメーションキーセットの追加に失敗しました\n"
                                          : u"アニメーション座標キーセットの追加に失敗しました\n");
  if (bone->PosKeySet == nullptr) return -1;
  bone->RotKeySet = VMD_AddKeySet(b, anim, 0x0007, count, 16, endTime,
                                  keyless ? u"アニメーションキーセットの追加に失敗しました\n"
                                          : u"アニメーション回転キーセットの追加に失敗しました\n");
  if (bone->RotKeySet == nullptr) return -1;
  bone->Positions = static_cast<VEC3F *>(bone->PosKeySet->KeyData);
  bone->Rotations = static_cast<float(*)[4]>(bone->RotKeySet->KeyData);
  bone->SampleCount = int32_t(count);
  // The weight array is separate from the key sets because it only steers the simulation and is
  // not part of the animation. Without it the weight reads as 0.
  bone->PhysicsOff = nullptr;
  if (weights) {
    bone->PhysicsOff = static_cast<float *>(VMD_ChainAlloc(b, uint64_t(count) * 4));
    if (bone->PhysicsOff == nullptr) {
      VMD_BakeLog(b, u"アニメーションキーを格納するメモリ領域の確保に失敗しました\n");
      return -1;
    }
  }
  return 0;
}

// ---- 7. Internal functions: baking, physics -----------------------------------------------------

// One physics step of the bake: the bodies that follow bones take the bones' posed world
// matrices, the world steps, and the bones of simulated bodies take the bodies' places.
static void VMD_StepPhysics(VMD_BAKE *b, uint32_t m, int pass, bool subStep, int subSteps) {
  MMD_BONE_WORK *bones = b->Model->Bones;
  for (int i = 0; i < b->Model->BoneCount; ++i) {
    MV1_PHYSICS_BONE &pb = b->PhysicsBones[i];
    pb.WorldMatrix = bones[i].World;
    // Cleared before the step so that afterwards it marks just the bones this step has written.
    // Bones without the mark keep the world matrix from the pose.
    pb.SavedValid = 0;
    pb.PhysicsBlend = bones[i].PhysicsOffWeight;
  }
  MV1PhysicsBake_Step(b->Physics, int(m), pass, b->PerHalfFrame, subStep ? 1 : 0, subSteps);
  for (int i = 0; i < b->Model->BoneCount; ++i) {
    if (b->PhysicsBones[i].SavedValid) bones[i].World = b->PhysicsBones[i].WorldMatrix;
  }
}

// The physics world of one motion: bodies placed on the bones' current (rest) pose, and
// matrix keys for the bones of simulated bodies.
static int VMD_SetupPhysics(VMD_BAKE *b, MV1_PHYSICS_BAKE *bake, const MMD_MOTION_PHYSICS *options, int loop) {
  const MMD_BAKE_MODEL *model = b->Model;
  const MMD_PHYSICS_INFO *info = model->Physics;
  // The extra 16 bytes keep the request above zero for a model without bones. The clearing matters
  // as well: KeyMatrices must start null for the test and the freeing below.
  b->PhysicsBones = static_cast<MV1_PHYSICS_BONE *>(MEMORY_CALLOC(uint64_t(model->BoneCount) * sizeof(MV1_PHYSICS_BONE) + 16));
  if (b->PhysicsBones == nullptr) {
    VMD_BakeLog(b, u"アニメーション行列キーを格納するメモリ領域の確保に失敗しました\n");
    return -1;
  }
  for (int i = 0; i < model->BoneCount; ++i) {
    const MMD_BONE_WORK &bone = model->Bones[i];
    b->PhysicsBones[i].WorldMatrix = bone.World;
    b->PhysicsBones[i].Parent = bone.Parent >= 0 && bone.Parent < model->BoneCount ? &b->PhysicsBones[bone.Parent] : nullptr;
  }
  bake->Gravity[0] = options->Gravity[0];
  bake->Gravity[1] = options->Gravity[1];
  bake->Gravity[2] = options->Gravity[2];
  bake->FrameCount = int32_t(2 * b->L + 1);
  bake->Loop = loop != 0;
  // A looping motion is run three times in a row, and any other once. VMD_BakeBones records bone
  // samples in the first pass only.
  bake->LoopPassCount = loop != 0 ? 3 : 1;
  // 2^16 steps a frame is far beyond any use; the bound keeps the shift defined.
  bake->SubStepShift = std::min<uint32_t>(options->SubStepShift, 16);
  bake->BodyCount = info->BodyCount;
  // The bodies and joints are borrowed from the model's record and not copied, so the simulation
  // works on the same objects in every motion.
  bake->Bodies = info->Bodies;
  bake->JointCount = info->JointCount;
  bake->Joints = info->Joints;
  for (int i = 0; i < info->BodyCount; ++i) {
    const int bone = info->BodyBones[i];
    info->Bodies[i].Bone = bone >= 0 && bone < model->BoneCount ? &b->PhysicsBones[bone] : nullptr;
  }
  // Must come before the loop below, which asks the finished world which bodies follow their
  // bones. b->Physics is set only afterwards, so that a world that was not set up is not
  // terminated.
  MV1PhysicsBake_Setup(bake, options->NoPhysics);
  b->Physics = bake;
  const uint64_t keys = b->PerHalfFrame ? 2 * uint64_t(b->L) + 1 : uint64_t(b->L) + 1;
  for (int i = 0; i < info->BodyCount; ++i) {
    MV1_PHYSICS_BONE *bone = info->Bodies[i].Bone;
    // Bodies that follow their bone need no keys, and a second body on the same bone shares the
    // array of the first.
    if (MV1PhysicsBake_IsBoneDriven(bake, i) || bone == nullptr || bone->KeyMatrices != nullptr) continue;
    bone->KeyMatrices = static_cast<MAT4F *>(MEMORY_CALLOC(keys * sizeof(MAT4F)));
    if (bone->KeyMatrices == nullptr) {
      VMD_BakeLog(b, u"アニメーション行列キーを格納するメモリ領域の確保に失敗しました\n");
      return -1;
    }
  }
  return 0;
}

// Also serves motions without physics and a setup that failed, where the pointers are null. The
// world goes first because its bodies still point at the bones freed after it. The body records
// outlive the motion, so their bone pointers are cleared rather than left pointing at freed
// memory.
static void VMD_TerminatePhysics(VMD_BAKE *b) {
  if (b->Physics != nullptr) MV1PhysicsBake_Terminate(b->Physics);
  if (b->PhysicsBones != nullptr) {
    for (int i = 0; i < b->Model->BoneCount; ++i) Memory_Free(b->PhysicsBones[i].KeyMatrices);
    Memory_Free(b->PhysicsBones);
  }
  if (b->Model != nullptr && b->Model->Physics != nullptr) {
    for (int i = 0; i < b->Model->Physics->BodyCount; ++i) b->Model->Physics->Bodies[i].Bone = nullptr;
  }
  b->Physics = nullptr;
  b->PhysicsBones = nullptr;
}

// ---- 8. Internal functions: baking, the bone pass -----------------------------------------------

// A.6: the motion's bone tracks onto the bones, each with its animation and sampled keys.
static int VMD_AddBoneTracks(VMD_BAKE *b, MV1_READ_ANIMSET *set) {
  const MMD_BAKE_MODEL *model = b->Model;
  MMD_BONE_WORK *bones = model->Bones;
  const uint32_t L = b->L;
  for (int t = 0; t < b->Data->BoneTrackCount; ++t) {
    VMD_BONE_TRACK &track = b->Data->BoneTracks[t];
    char name[16];
    std::memcpy(name, track.Name, 15);
    name[15] = 0;
    wchar_t wide[64];
    if (Char_ConvertString(name, -1, TEXT_ENCODING_SHIFTJIS, wide, sizeof(wide), Char_GetWideFormat()) <= 0) continue;
    MMD_BONE_WORK *bone = nullptr;
    for (int i = 0; i < model->BoneCount; ++i) {
      if (bones[i].Name != nullptr && Base_WStrCompare(bones[i].Name, wide) == 0) {
        bone = &bones[i];
        break;
      }
    }
    // A second track can reach the same bone when its raw bytes differ but its text does not;
    // sampling it would replace the key sets already made.
    if (bone == nullptr || bone->Track != nullptr) continue;
    const bool half = VMD_SampledByHalfFrame(b, bone);
    // Keys from frame 10 to 30 need 2 * 20 + 1 = 41 samples in compact form. A half-frame bone in
    // a motion with L = 60 gets 121, whatever its own range.
    const uint32_t count = half ? 2 * L + 1 : 2 * (track.LastFrame - track.FirstFrame) + 1;
    if (VMD_AddBoneAnim(b, bone, set, count, half ? float(L) : float(track.LastFrame), float(track.LastFrame), true,
                        false) < 0) {
      return -1;
    }
    bone->Track = &track;
    VMD_SampleTrack(b, bone, &track);
  }
  return 0;
}

// G to I: the passes over the half frames, after the tracks (and the camera) are in the set.
static int VMD_BakeBones(VMD_BAKE *b, MV1_READ_ANIMSET *set) {
  // Walks the half frames in order: sample, build the poses, solve IK, step the physics, save,
  // record. After the passes the matrix keys replace sampled ones, and whatever is left is reduced
  // to whole frames. The order counts, since the simulation needs posed bones and recording needs
  // all bones saved.
  const MMD_BAKE_MODEL *model = b->Model;
  MMD_BONE_WORK *bones = model->Bones;
  const uint32_t L = b->L;
  // G.1
  for (int i = 0; i < model->BoneCount; ++i) {
    MMD_BONE_WORK *bone = &bones[i];
    bone->PhysicsOffWeight = 0;
    bone->Keyless = 0;
    bone->KeyCursor = 0;
    if (bone->Anim == nullptr) {
      // A bone without a track still needs keys when IK or inheritance can move it.
      if (VMD_SampledByHalfFrame(b, bone)) {
        bone->Keyless = 1;
        if (VMD_AddBoneAnim(b, bone, set, 2 * L + 1, float(L), float(L), false, true) < 0) return -1;
      } else {
        // Set once here, because VMD_SampleBone leaves a bone without an animation untouched.
        bone->Translate = bone->RestTranslate;
        bone->Rotate[0] = bone->Rotate[1] = bone->Rotate[2] = 0;
        bone->Rotate[3] = 1;
      }
    }
    if (bone->ParentDriven) {
      const uint64_t count = b->PerHalfFrame ? 2 * uint64_t(L) + 1 : uint64_t(L) + 1;
      bone->ParentKeys = static_cast<MAT4F *>(MEMORY_ALLOC(count * sizeof(MAT4F)));
      if (bone->ParentKeys == nullptr) {
        VMD_BakeLog(b, u"アニメーション行列キーを格納するメモリ領域の確保に失敗しました\n");
        return -1;
      }
      std::memset(bone->ParentKeys, 0, count * sizeof(MAT4F));
    }
  }
  // G.3, G.4: without physics one pass, one sub-step, no interpolation.
  const bool hasIK = model->IK != nullptr && model->IKCount > 0;
  MV1_PHYSICS_BAKE *physics = b->Physics;
  const int passes = physics != nullptr && physics->Loop ? physics->LoopPassCount : 1;
  const uint32_t shift = physics != nullptr ? physics->SubStepShift : 0;
  // A shift of 2 gives 4 sub-steps per half frame, at t = 0, 0.25, 0.5 and 0.75. The bound on
  // SubStepShift keeps this shift valid.
  const int subSteps = 1 << shift;
  for (int pass = 0; pass < passes; ++pass) {
    for (int i = 0; i < model->BoneCount; ++i) {
      // Compact tracks are read through a cursor that only moves forward, so each pass has to
      // start it again at the first key.
      if (bones[i].Anim != nullptr && !VMD_SampledByHalfFrame(b, &bones[i])) bones[i].KeyCursor = 0;
    }
    for (uint32_t m = 0; m <= 2 * L; ++m) {
      // Odd half frames give no output when keys are at whole frames and there are no sub-steps.
      // IK and inheriting bones then stay as they were at the half frame before, which saves the
      // solve, while the other bones are still posed and the physics still steps.
      const bool skip = (m & 1) != 0 && !b->PerHalfFrame && shift == 0;
      for (int j = 0; j < subSteps; ++j) {
        const float t = float(j) / float(subSteps);
        const bool interpolate = j > 0 && shift != 0;
        for (int i = 0; i < model->BoneCount; ++i) {
          MMD_BONE_WORK *bone = &bones[i];
          const bool halfBone = VMD_SampledByHalfFrame(b, bone);
          if (skip && halfBone && (model->Pmx || hasIK)) continue;
          VMD_SampleBone(b, bone, m, pass, interpolate, t);
        }
        if (skip) {
          MMD_SetupBonePose(bones, model->BoneCount, 0, model->Pmx || hasIK);
        } else {
          MMD_SetupBonePose(bones, model->BoneCount, 0, 0);
          // The first pass stores solved poses in the samples. Later passes read those back, so
          // solving again would apply IK twice.
          if (hasIK && pass == 0) VMD_SolveIK(model);
        }
        if (physics != nullptr) VMD_StepPhysics(b, m, pass, j > 0 && shift != 0, subSteps);
        // Only the sub-step exactly on the half frame is saved; the ones between exist for the
        // simulation.
        if (j != 0) continue;
        for (int i = 0; i < model->BoneCount; ++i) {
          MMD_BONE_WORK *bone = &bones[i];
          // All bones are saved before any is recorded, because VMD_Record also reads the saved
          // poses of parents and inherit ends.
          bone->SavedTranslate = bone->Translate;
          std::memcpy(bone->SavedRotate, bone->Rotate, 16);
          bone->SavedWorld = bone->World;
        }
      }
      // Passes after the first only replay the motion for the simulation and leave the bones'
      // recorded samples alone.
      if (pass != 0) continue;
      for (int i = 0; i < model->BoneCount; ++i) {
        MMD_BONE_WORK *bone = &bones[i];
        if (VMD_SampledByHalfFrame(b, bone) && bone->Positions != nullptr && m < uint32_t(bone->SampleCount)) {
          // Written for odd half frames too, even when nothing is recorded there:
          // VMD_ReduceToWholeFrames checks every time before it drops the odd keys. For keyless
          // bones this is the only place that sets the times.
          bone->PosKeySet->KeyTime[m] = bone->RotKeySet->KeyTime[m] = float(m) * 0.5f;
        }
        if (shift != 0 || b->PerHalfFrame || (m & 1) == 0) VMD_Record(b, bone, m);
      }
    }
  }
  // I.1: bones that simulated bodies move take the bodies' keys.
  for (int i = 0; physics != nullptr && i < physics->BodyCount; ++i) {
    const int boneIndex = model->Physics->BodyBones[i];
    if (MV1PhysicsBake_IsBoneDriven(physics, i) || boneIndex < 0 || boneIndex >= model->BoneCount) continue;
    const MAT4F *keys = b->PhysicsBones[boneIndex].KeyMatrices;
    if (keys != nullptr && VMD_ConvertMatrixKeys(b, &bones[boneIndex], set, keys) < 0) return -1;
  }
  // I.2, I.3
  for (int i = 0; i < model->BoneCount; ++i) {
    MMD_BONE_WORK *bone = &bones[i];
    // Bones that carry a rigid body are passed over, so matrix keys they got from the simulation
    // just above are not followed by a second animation.
    if (bone->ParentDriven && !bone->HasRigidBody && bone->ParentKeys != nullptr) {
      if (VMD_ConvertMatrixKeys(b, bone, set, bone->ParentKeys) < 0) return -1;
    }
  }
  // Comes after the conversions, whose matrix keys were already made at whole frames; bones with
  // MatrixConverted set are left alone by the reduction.
  if (!b->PerHalfFrame) {
    for (int i = 0; i < model->BoneCount; ++i) {
      if (!bones[i].ParentDriven) VMD_ReduceToWholeFrames(b, &bones[i]);
    }
  }
  return 0;
}

// ---- 9. Public functions: motion data -----------------------------------------------------------

float VMD_Bezier(const float curve[4], float t) {
  const float x1 = curve[0], y1 = curve[1], x2 = curve[2], y2 = curve[3];
  float u = t;
  for (int i = 0; i < 32; ++i) {
    const float v = 1 - u;
    const float d = v * v * u * x1 + v * u * u * x2 + u * u * u - t;
    if (d > -0.0001f && d < 0.0001f) break;
    u -= d * 0.5f;
  }
  const float v = 1 - u;
  return v * v * u * y1 + v * u * u * y2 + u * u * u;
}

// Can be called at any stage of reading, because VMD_ReadBaseData zeroes the record first and
// pointers not yet allocated are null. The final clearing leaves no stale pointers or counts.
void VMD_FreeBaseData(VMD_BASE_DATA *data) {
  Memory_Free(data->BoneTracks);
  Memory_Free(data->BoneKeys);
  Memory_Free(data->MorphTracks);
  Memory_Free(data->MorphKeys);
  Memory_Free(data->Camera);
  Memory_Free(data->CameraKeys);
  std::memset(data, 0, sizeof(*data));
}

// Reads bone, morph and camera keys, in that order; anything after them is ignored. On success the
// caller must call VMD_FreeBaseData, and on failure the record is already emptied and the reason
// logged.
int VMD_ReadBaseData(VMD_BASE_DATA *data, const void *image, uint64_t size) {
  std::memset(data, 0, sizeof(*data));
  MLOAD_VIEW v = MLoad_View(image, size);
  // The 26 compared bytes include the terminating zero. With the 24 skipped below, the first count
  // is read at byte 50.
  const uint8_t *signature = v.Take(26);
  if (signature == nullptr || std::memcmp(signature, VMD_SIGNATURE, 26) != 0) {
    Log_AddUtf16(u"VMD Load Error : 対応していない VMD バージョンです\n");
    return -1;
  }
  v.Skip(24);
  int16_t *table = nullptr;
  // Frees the probe table and everything read so far. It takes null when the failure has been
  // logged elsewhere or is about to be.
  auto fail = [&](const char16_t *message) {
    if (message != nullptr) Log_AddUtf16(message);
    Memory_Free(table);
    VMD_FreeBaseData(data);
    return -1;
  };
  auto counted = [&](int recordBytes, uint32_t *count) {
    *count = v.U32();
    // The record bytes are checked before anything is allocated for them, so a false count cannot
    // ask for more than the file could hold. The product is taken in 64 bits and cannot wrap.
    if (v.Failed || !v.Has(uint64_t(*count) * uint64_t(recordBytes))) {
      v.Failed = true;
      return false;
    }
    return true;
  };
  table = static_cast<int16_t *>(MEMORY_ALLOC(sizeof(int16_t) * 2 * VMD_TRACK_MAX));
  if (table == nullptr) return fail(u"VMD Load Error : ノード情報格納用のメモリの確保に失敗しました\n");
  // Bone keys.
  uint32_t boneKeys = 0;
  if (!counted(VMD_BONE_KEY_BYTES, &boneKeys)) return fail(nullptr), VMD_LogOverrun(), -1;
  // The tracks are not cleared here; VMD_FindTrack clears each one when it opens it.
  data->BoneTracks = static_cast<VMD_BONE_TRACK *>(MEMORY_ALLOC(sizeof(VMD_BONE_TRACK) * VMD_TRACK_MAX));
  if (data->BoneTracks == nullptr) return fail(u"VMD Load Error : ノード情報格納用のメモリの確保に失敗しました\n");
  // Bytes of 0xFF read as -1, the mark of a free slot. The table is used again for the morphs and
  // must be reset there, or their names would be looked up among bone tracks.
  std::memset(table, 0xFF, sizeof(int16_t) * 2 * VMD_TRACK_MAX);
  const int boneRead = VMD_ReadKeys(
      &v, boneKeys, VMD_BONE_KEY_BYTES, data->BoneTracks, &data->BoneTrackCount, &data->BoneKeys, &data->MaxFrame,
      [&](const uint8_t *r) { return VMD_FindTrack(data->BoneTracks, &data->BoneTrackCount, table, r); },
      [](const uint8_t *r, VMD_BONE_KEY &key) {
        MLOAD_VIEW k = MLoad_View(r + 15, VMD_BONE_KEY_BYTES - 15);
        std::memset(&key, 0, sizeof(key));
        key.Frame = k.U32();
        k.Vec3(&key.Position);
        k.Floats(key.Rotation, 4);
        // The curves start after name, frame, position and rotation: 15 + 4 + 12 + 16 = 47.
        const uint8_t *curves = r + 47;
        // Two bytes inside the first curve row double as a switch: the values 99 and 15 mark a key
        // that turns the bone's physics off.
        key.PhysicsOff = curves[2] == 99 && curves[3] == 15;
        for (int c = 0; c < 4; ++c) {
          const uint8_t *row = curves + 16 * c;
          // With x1 equal to y1 and x2 equal to y2, both control points lie on the diagonal and
          // the curve returns t itself, so the iterative solve can be left out.
          key.Linear[c] = row[0] == row[4] && row[8] == row[12];
          for (int j = 0; j < 4; ++j) key.Curve[c][j] = VMD_ControlValue(row[4 * j]);
        }
      },
      u"VMD Load Error : アニメーションキーを格納するメモリの確保に失敗しました\n",
      u"VMD Load Error : ボーンの名前の数が対応数を超えています\n");
  if (boneRead < 0) return fail(nullptr);
  // Morph keys.
  uint32_t morphKeys = 0;
  if (!counted(VMD_MORPH_KEY_BYTES, &morphKeys)) return fail(nullptr), VMD_LogOverrun(), -1;
  data->MorphTracks = static_cast<VMD_MORPH_TRACK *>(MEMORY_ALLOC(sizeof(VMD_MORPH_TRACK) * VMD_TRACK_MAX));
  if (data->MorphTracks == nullptr) return fail(u"VMD Load Error : 表情キーセット情報格納用のメモリの確保に失敗しました\n");
  std::memset(table, 0xFF, sizeof(int16_t) * 2 * VMD_TRACK_MAX);
  const int morphRead = VMD_ReadKeys(
      &v, morphKeys, VMD_MORPH_KEY_BYTES, data->MorphTracks, &data->MorphTrackCount, &data->MorphKeys, &data->MaxFrame,
      [&](const uint8_t *r) { return VMD_FindTrack(data->MorphTracks, &data->MorphTrackCount, table, r); },
      [](const uint8_t *r, VMD_MORPH_KEY &key) {
        MLOAD_VIEW k = MLoad_View(r + 15, 8);
        key.Frame = k.U32();
        key.Weight = k.F32();
      },
      u"VMD Load Error : 表情キーを格納するメモリの確保に失敗しました\n",
      u"VMD Load Error : 表情の名前の数が対応数を超えています\n");
  if (morphRead < 0) return fail(nullptr);
  // Camera keys: an older file may end before their count.
  uint32_t cameraKeys = 0;
  if (v.Has(4) && !counted(VMD_CAMERA_KEY_BYTES, &cameraKeys)) return fail(nullptr), VMD_LogOverrun(), -1;
  if (cameraKeys > 0) {
    data->Camera = static_cast<VMD_CAMERA_TRACK *>(MEMORY_ALLOC(sizeof(VMD_CAMERA_TRACK)));
    if (data->Camera == nullptr) return fail(u"VMD Load Error : カメラキーセット情報格納用のメモリの確保に失敗しました\n");
    std::memset(data->Camera, 0, sizeof(VMD_CAMERA_TRACK));
    // There is no VMD_FindTrack call for the camera, so its starting values are set by hand.
    data->Camera->FirstFrame = 0xFFFFFFFFu;
    const int32_t oneTrack = 1;
    const int cameraRead = VMD_ReadKeys(
        &v, cameraKeys, VMD_CAMERA_KEY_BYTES, data->Camera, &oneTrack, &data->CameraKeys, &data->MaxFrame,
        [](const uint8_t *) { return 0; },
        [](const uint8_t *r, VMD_CAMERA_KEY &c) {
          MLOAD_VIEW k = MLoad_View(r, VMD_CAMERA_KEY_BYTES);
          c.Frame = k.U32();
          c.Distance = k.F32();
          k.Vec3(&c.Position);
          k.Vec3(&c.Rotation);
          const uint8_t *curves = k.Take(24);
          for (int j = 0; j < 6; ++j) {
            const uint8_t *q = curves + 4 * j;  // x1, x2, y1, y2
            c.Linear[j] = q[2] == q[0] && q[3] == q[1];
            // The file's order x1, x2, y1, y2 is changed to the x1, y1, x2, y2 that VMD_Bezier
            // expects, hence the crossed indices 0, 2, 1, 3.
            c.Curve[j][0] = VMD_ControlValue(q[0]);
            c.Curve[j][1] = VMD_ControlValue(q[2]);
            c.Curve[j][2] = VMD_ControlValue(q[1]);
            c.Curve[j][3] = VMD_ControlValue(q[3]);
          }
          c.ViewAngle = k.U32();
          c.Projection = uint8_t(k.U8());
        },
        u"VMD Load Error : カメラアニメーションキーを格納するメモリの確保に失敗しました\n", nullptr);
    if (cameraRead < 0) return fail(nullptr);
  }
  Memory_Free(table);
  table = nullptr;
  // Bounds the last frame before the bake sizes its arrays from it with counts such as 2 * L + 1.
  if (data->MaxFrame > VMD_FRAME_MAX) {
    Log_PrintfUtf16(u"VMD Load Error : フレーム番号 %u が対応範囲を超えています", data->MaxFrame);
    VMD_FreeBaseData(data);
    return -1;
  }
  return 0;
}

// Reads the part of the name after the number, up to the first dot. For "LG3.vmd" it sets Loop and
// gravity table entry 3. Unknown letters are skipped, and the letters count only as capitals.
void VMD_ParseFileOptions(const wchar_t *o, float *gravity, VMD_FILE_OPTIONS *out) {
  out->Loop = out->NoPhysics = out->AxisGravity = 0;
  out->GravityTable = -1;
  out->Axis = VEC3F{0, 0, 0};
  for (size_t i = 0; o[i] != 0 && o[i] != L'.';) {
    const wchar_t c = o[i];
    if (c == L'L') {
      out->Loop = 1;
      ++i;
    } else if (c == L'N') {
      if (o[i + 1] == L'P') out->NoPhysics = 1;
      // N takes the following letter with it, whatever it is, but not the terminator, which the
      // loop still has to see.
      i += o[i + 1] != 0 ? 2 : 1;
    } else if (c == L'G') {
      ++i;
      if (o[i] >= L'0' && o[i] <= L'9') {
        int value = 0;
        while (o[i] >= L'0' && o[i] <= L'9') {
          // Digits are still consumed once the value is out of range, but no longer added, so a
          // long number cannot overflow: G300 runs 3, 30, 300 and ends as -1.
          if (value < 256) value = value * 10 + int(o[i] - L'0');  // 256 and more mean none
          ++i;
        }
        out->GravityTable = value < 256 ? value : -1;
      } else {
        // Axis options use the magnitude, with the sign from M or P. With gravity -9.8, "GXMYP"
        // gives the axis vector (-9.8, 9.8, 0) and sets the caller's gravity to 9.8. An axis
        // letter without a sign is ignored.
        const float g = std::fabs(*gravity);
        bool any = false;
        while (o[i] == L'X' || o[i] == L'Y' || o[i] == L'Z') {
          const wchar_t axis = o[i], sign = o[i + 1];
          if (sign != L'M' && sign != L'P') {
            ++i;
            continue;
          }
          const float value = sign == L'M' ? -g : g;
          (axis == L'X' ? out->Axis.x : axis == L'Y' ? out->Axis.y : out->Axis.z) = value;
          any = true;
          i += 2;
        }
        if (any) {
          out->AxisGravity = 1;
          *gravity = g;
        }
      }
    } else {
      ++i;
    }
  }
}

// ---- 10. Public functions: motion files and the camera ------------------------------------------

int VMD_LoadMotionFile(void **data, int *size, int number, const MV1_FILE_READER *reader, const wchar_t *baseName,
                       const wchar_t *folder, float *gravity, VMD_FILE_OPTIONS *options) {
  options->Loop = options->NoPhysics = options->AxisGravity = 0;
  options->GravityTable = -1;
  options->Axis = VEC3F{0, 0, 0};
  *data = nullptr;
  *size = 0;
  if (baseName == nullptr) return 0;
  wchar_t name[VMD_PATH_CHARS];
  if (folder == nullptr) {
    if (reader == nullptr || reader->Read == nullptr) return 0;
    // A reader cannot search by pattern, so the two possible names are tried in turn: for base
    // "walk" and number 0, "walk000L.vmd" and then "walk000.vmd". The other name options cannot be
    // found this way.
    for (int loop = 1; loop >= 0; --loop) {
      if (std::swprintf(name, VMD_PATH_CHARS, loop ? L"%ls%03dL.vmd" : L"%ls%03d.vmd", baseName, number) < 0) return 0;
      char narrow[VMD_PATH_CHARS * 3];
      if (Char_ConvertString(name, -1, Char_GetWideFormat(), narrow, sizeof(narrow), Char_GetNarrowFormat()) <= 0) return 0;
      void *file = nullptr;
      int bytes = 0;
      if (reader->Read(narrow, &file, &bytes, reader->UserData) != -1 && file != nullptr) {
        *data = file;
        *size = bytes;
        options->Loop = loop;
        return 1;
      }
    }
    return 0;
  }
  if (std::swprintf(name, VMD_PATH_CHARS, L"%ls\\%ls%03d*.vmd", folder, baseName, number) < 0) return 0;
  FILE_FIND_INFO info;
  const uintptr_t find = Stream_FindFirst(name, &info);
  if (find == FILE_FIND_NONE) return 0;
  // Only the first match is used. Its name is already in info, so the search can be closed before
  // the file is loaded.
  Stream_FindClose(find);
  // Skips the base name and the three digits, so that letters in the base name are not taken for
  // options.
  const size_t skip = std::wcslen(baseName) + 3;
  if (std::wcslen(info.name) >= skip) VMD_ParseFileOptions(info.name + skip, gravity, options);
  if (std::swprintf(name, VMD_PATH_CHARS, L"%ls\\%ls", folder, info.name) < 0) return 0;
  return MV1Read_LoadFileImage(name, data, size) == 0 ? 1 : 0;
}

void VMD_ReleaseMotionFile(void *data, const MV1_FILE_READER *reader, const wchar_t *folder) {
  if (data == nullptr) return;
  // Mirrors the choice in VMD_LoadMotionFile: an image loaded from a folder is freed here, and one
  // from the reader goes back to its Release function if it has one.
  if (folder != nullptr || reader == nullptr || reader->Release == nullptr) Memory_Free(data);
  else reader->Release(data, reader->UserData);
}

// Samples the camera at every whole frame between its first and last key, into five parallel key
// sets on a new frame of the model. A motion without camera keys adds nothing and succeeds.
int VMD_BuildCameraAnim(const VMD_BASE_DATA *data, MV1_READ_MODEL *model, const wchar_t *frameName,
                        MV1_READ_ANIMSET *set) {
  const VMD_CAMERA_TRACK *camera = data->Camera;
  if (camera == nullptr || camera->KeyCount == 0) return 0;
  MV1_READ_FRAME *frame = MV1Read_AddFrameW(model, frameName, nullptr);
  if (frame == nullptr) {
    Log_AddUtf16(u"VMD Load Error : カメラ用フレームオブジェクトの追加に失敗しました\n");
    return -1;
  }
  MV1_READ_ANIM *anim = MV1Read_AddAnim(model, set);
  if (anim == nullptr) {
    Log_AddUtf16(u"VMD Load Error : カメラ用アニメーションの追加に失敗しました\n");
    return -1;
  }
  anim->TargetFrameIndex = frame->Index;
  anim->MaxTime = float(camera->LastFrame);
  // Both ends are included: keys at 0 and 3 give 4 samples, three from the segment and one from
  // the final put.
  const uint32_t count = camera->LastFrame - camera->FirstFrame + 1;
  struct {
    int kind, floats;
    const char16_t *addFail, *timeFail, *keyFail;
  } const kinds[5] = {
      {0x0A01, 3, u"VMD Load Error : アニメーションカメラ座標キーセットの追加に失敗しました\n",
       u"VMD Load Error : カメラ座標アニメーションキータイムを格納するメモリ領域の確保に失敗しました\n",
       u"VMD Load Error : カメラ座標アニメーションキーを格納するメモリ領域の確保に失敗しました\n"},
      {0x0001, 3, u"VMD Load Error : アニメーションカメラ回転キーセットの追加に失敗しました\n",
       u"VMD Load Error :カメラ回転アニメーションキータイムを格納するメモリ領域の確保に失敗しました\n",
       u"VMD Load Error : カメラ回転アニメーションキーを格納するメモリ領域の確保に失敗しました\n"},
      {0x1405, 1, u"VMD Load Error : アニメーションカメラ距離キーセットの追加に失敗しました\n",
       u"VMD Load Error :カメラ距離アニメーションキータイムを格納するメモリ領域の確保に失敗しました\n",
       u"VMD Load Error : カメラ距離アニメーションキーを格納するメモリ領域の確保に失敗しました\n"},
      {0x1405, 1, u"VMD Load Error : アニメーションカメラ距離キーセットの追加に失敗しました\n",
       u"VMD Load Error :カメラ視野角アニメーションキータイムを格納するメモリ領域の確保に失敗しました\n",
       u"VMD Load Error : カメラ視野角アニメーションキーを格納するメモリ領域の確保に失敗しました\n"},
      {0x1404, 1, u"VMD Load Error : アニメーションカメラ距離キーセットの追加に失敗しました\n",
       u"VMD Load Error :カメラ射影アニメーションキータイムを格納するメモリ領域の確保に失敗しました\n",
       u"VMD Load Error : カメラ射影アニメーションキーを格納するメモリ領域の確保に失敗しました\n"},
  };
  float *times[5], *values[5];
  for (int s = 0; s < 5; ++s) {
    MV1_READ_KEYSET *ks = MV1Read_AddAnimKeySet(model, anim);
    if (ks == nullptr) {
      Log_AddUtf16(kinds[s].addFail);
      return -1;
    }
    ks->Type = uint8_t(kinds[s].kind & 0xFF);
    ks->DataType = uint8_t(kinds[s].kind >> 8);
    ks->Num = int32_t(count);
    ks->UnitTime = float(camera->LastFrame);
    ks->KeyTime = static_cast<float *>(MemChain_Alloc(uint64_t(count) * 4, &model->MemChain, __FILE__, __LINE__));
    if (ks->KeyTime == nullptr) {
      Log_AddUtf16(kinds[s].timeFail);
      return -1;
    }
    ks->KeyData = MemChain_Alloc(uint64_t(count) * 4 * uint64_t(kinds[s].floats), &model->MemChain, __FILE__, __LINE__);
    if (ks->KeyData == nullptr) {
      Log_AddUtf16(kinds[s].keyFail);
      return -1;
    }
    times[s] = ks->KeyTime;
    values[s] = static_cast<float *>(ks->KeyData);
  }
  // Per sample there are 3 + 3 + 1 + 1 + 1 = 9 value floats and 5 times, 14 floats or 56 bytes.
  model->KeyDataSize += int32_t(uint64_t(count) * 56);
  uint32_t out = 0;
  auto put = [&](uint32_t frameNumber, const VEC3F &pos, const VEC3F &rot, float distance, float view, float projection) {
    if (out >= count) return;
    for (int s = 0; s < 5; ++s) times[s][out] = float(frameNumber);
    values[0][out * 3 + 0] = pos.x;
    values[0][out * 3 + 1] = pos.y;
    values[0][out * 3 + 2] = pos.z;
    values[1][out * 3 + 0] = rot.x;
    values[1][out * 3 + 1] = rot.y;
    values[1][out * 3 + 2] = rot.z;
    values[2][out] = distance;
    values[3][out] = view;
    values[4][out] = projection;
    ++out;
  };
  const VMD_CAMERA_KEY *keys = camera->Keys;
  for (uint32_t k = 1; k < camera->KeyCount; ++k) {
    const VMD_CAMERA_KEY &p = keys[k - 1], &c = keys[k];
    // Stops before the next key, which writes its own sample. Keys on the same frame leave the
    // loop empty, so the last of them decides and t is not divided by zero.
    for (uint32_t j = p.Frame; j < c.Frame; ++j) {
      const float t = float(j - p.Frame) / float(c.Frame - p.Frame);
      float f[6];
      // The later key's curves apply: 0 to 2 for the position, 3 for all of the rotation, 4 for
      // the distance, 5 for the view angle. The projection is a switch and is held from the
      // earlier key.
      for (int a = 0; a < 6; ++a) f[a] = c.Linear[a] ? t : VMD_Bezier(c.Curve[a], t);
      const VEC3F pos{p.Position.x + (c.Position.x - p.Position.x) * f[0], p.Position.y + (c.Position.y - p.Position.y) * f[1],
                      p.Position.z + (c.Position.z - p.Position.z) * f[2]};
      const VEC3F rot = Vec3F_Lerp(p.Rotation, c.Rotation, f[3]);
      put(j, pos, rot, p.Distance + (c.Distance - p.Distance) * f[4],
          float(p.ViewAngle) + (float(c.ViewAngle) - float(p.ViewAngle)) * f[5], float(p.Projection));
    }
  }
  const VMD_CAMERA_KEY &e = keys[camera->KeyCount - 1];
  put(e.Frame, e.Position, e.Rotation, e.Distance, float(e.ViewAngle), float(e.Projection));
  return 0;
}

// ---- 11. Public functions: bones and baking -----------------------------------------------------

void MMD_SetupBonePose(MMD_BONE_WORK *bones, int count, int useRest, int skipIK) {
  for (int i = 0; i < count; ++i) {
    MMD_BONE_WORK &b = bones[i];
    b.WorldDone = 0;
    if (skipIK && b.IKInvolved) continue;
    if (useRest) {
      b.Translate = b.RestTranslate;
      std::memcpy(b.Rotate, b.RestRotate, 16);
    }
    // IK starts from the current pose and works on its own copy, so VMD_SolveIK depends on this
    // call having come first.
    std::memcpy(b.IKRotate, b.Rotate, 16);
    Mat4F_SetQuaternion(&b.Local, b.Rotate, &b.Translate);
    b.IKLocal = b.Local;
  }
  // Parents come first in a model whose bones the loaders ordered; a pass count of the bone count
  // bounds any other order.
  for (int pass = 0; pass <= count; ++pass) {
    bool pending = false;
    for (int i = 0; i < count; ++i) {
      MMD_BONE_WORK &b = bones[i];
      if (b.WorldDone) continue;
      if (skipIK && b.IKInvolved) {
        b.WorldDone = 1;
        continue;
      }
      if (b.Parent >= 0 && b.Parent < count) {
        if (!bones[b.Parent].WorldDone) {
          pending = true;
          continue;
        }
        Mat4F_SetAffineProduct(&b.World, &b.Local, &bones[b.Parent].World);
      } else {
        b.World = b.Local;
      }
      b.WorldDone = 1;
    }
    if (!pending) break;
  }
}

// Creates the frames in rounds, parents before children whatever the order in the file. A parent
// number must be negative or below count; it is not checked against count here. Bones that already
// have a frame are left as they are.
int MMD_BuildBoneFrames(MMD_BONE_WORK *bones, int32_t count,
                        MV1_READ_FRAME *(*addFrame)(void *context, int32_t bone, MV1_READ_FRAME *parent), void *context,
                        const char16_t *frameFail, const char16_t *cycle) {
  for (;;) {
    int waiting = 0, made = 0;
    for (int32_t i = 0; i < count; ++i) {
      MMD_BONE_WORK &b = bones[i];
      if (b.Frame != nullptr) continue;
      MV1_READ_FRAME *parent = nullptr;
      if (b.Parent >= 0) {
        parent = bones[b.Parent].Frame;
        if (parent == nullptr) {
          ++waiting;
          continue;
        }
      }
      b.Frame = addFrame(context, i, parent);
      if (b.Frame == nullptr) {
        Log_AddUtf16(frameFail);
        return -1;
      }
      ++made;
      const VEC3F parentHead = b.Parent >= 0 ? bones[b.Parent].HeadPosition : VEC3F{0, 0, 0};
      // Rest positions are relative to the parent: a head at (0, 12, 1) under a parent at (0, 10,
      // 1) gives (0, 2, 0).
      b.RestTranslate = VEC3F{b.HeadPosition.x - parentHead.x, b.HeadPosition.y - parentHead.y, b.HeadPosition.z - parentHead.z};
      b.Frame->Translate = b.RestTranslate;
      b.Translate = b.RestTranslate;
      // Borrowed from the frame and not copied; VMD_AddBoneTracks matches motion tracks against
      // this name.
      b.Name = b.Frame->NameW;
      // Only w is set, so the other three components must already be zero for this to be the
      // identity rotation.
      b.RestRotate[3] = b.Rotate[3] = 1;
    }
    if (waiting == 0) return 0;
    // Bones are still waiting but the round made none, so their parents can no longer appear: the
    // parent links form a cycle.
    if (made == 0) {
      Log_AddUtf16(cycle);
      return -1;
    }
  }
}

// Orders the chains by the bone number of their first link, with empty chains first under key -1.
// Chains with equal keys come out reversed: keys 5, 3, 5' become 3, 5', 5. VMD_SolveIK runs them
// in this order.
void MMD_SortIK(MMD_IK_WORK *ik, int count) {
  // Insertion: a new chain goes before the first chain whose key is equal or greater.
  for (int i = 1; i < count; ++i) {
    MMD_IK_WORK entry = ik[i];
    const int key = entry.LinkCount > 0 ? entry.Links[0].Bone : -1;
    int at = 0;
    while (at < i && (ik[at].LinkCount > 0 ? ik[at].Links[0].Bone : -1) < key) ++at;
    std::memmove(&ik[at + 1], &ik[at], sizeof(MMD_IK_WORK) * size_t(i - at));
    ik[at] = entry;
  }
}

// Sets the flags that decide how a bone is sampled and recorded. Target and link numbers must be
// valid bone indices, since they are used unchecked. The goal bone of a chain is not marked.
void MMD_MarkIKBones(MMD_BONE_WORK *bones, int count, const MMD_IK_WORK *ik, int ikCount) {
  for (int c = 0; c < ikCount; ++c) {
    bones[ik[c].Target].IKInvolved = 1;
    for (int k = 0; k < ik[c].LinkCount; ++k) bones[ik[c].Links[k].Bone].IKInvolved = 1;
  }
  // Needs the marks of all chains, so it cannot be merged into the loop above. It reaches only
  // direct children of IK or inheriting bones, because a grandchild's parent carries neither flag.
  for (int i = 0; i < count; ++i) {
    MMD_BONE_WORK &b = bones[i];
    if (b.IKInvolved || b.Inherit || b.Parent < 0 || b.Parent >= count) continue;
    if (bones[b.Parent].IKInvolved || bones[b.Parent].Inherit) b.ParentDriven = 1;
  }
}

// Bakes one motion image into a new animation set. Without a bake model only the camera is read.
// Failures after parsing fall through to the common cleanup at the end, so physics, matrix keys
// and motion data are released either way.
int MMD_BakeMotion(int animNumber, MV1_READ_MODEL *model, const void *image, uint64_t size, const wchar_t *setName,
                   int loop, const MMD_BAKE_MODEL *bakeModel, int perHalfFrame, const MMD_MOTION_PHYSICS *physics) {
  VMD_BASE_DATA data;
  if (VMD_ReadBaseData(&data, image, size) < 0) return -1;
  VMD_BAKE b = {bakeModel, model, &data, data.MaxFrame, perHalfFrame,
                bakeModel != nullptr && bakeModel->Pmx ? u"PMX Load Error : " : u"PMD Load Error : ", nullptr, nullptr};
  // A.1: the motion's no-physics option without a name filter turns physics off altogether.
  const bool simulate = bakeModel != nullptr && bakeModel->Physics != nullptr && bakeModel->Physics->BodyCount > 0 &&
                        physics != nullptr && !(physics->NoPhysics && g_MV1Module.PhysicsFilterMode == 0);
  MV1_PHYSICS_BAKE physicsBake = {};
  int result = 0;
  if (bakeModel != nullptr) {
    for (int i = 0; i < bakeModel->BoneCount; ++i) {
      MMD_BONE_WORK &bone = bakeModel->Bones[i];
      // The bone records are shared by all motions of a model. What the previous motion left must
      // go, or its tracks and key sets would be taken for this one's.
      bone.Anim = nullptr;
      bone.Track = nullptr;
      bone.PosKeySet = bone.RotKeySet = nullptr;
      bone.Positions = nullptr;
      bone.Rotations = nullptr;
      bone.PhysicsOff = nullptr;
      bone.SampleCount = 0;
      bone.MatrixConverted = 0;
      bone.ParentKeys = nullptr;
    }
  }
  // The physics world comes before the set, so that a world that cannot be made leaves no empty set.
  if (simulate && VMD_SetupPhysics(&b, &physicsBake, physics, loop) < 0) result = -1;
  MV1_READ_ANIMSET *set = result == 0 ? MV1Read_AddAnimSetW(model, setName) : nullptr;
  if (result == 0 && set == nullptr) {
    VMD_BakeLog(&b, u"アニメーションセットの追加に失敗しました\n");
    result = -1;
  } else if (result == 0) {
    // Later steps run only while result is still 0, and the set stays in the model if one of them
    // fails.
    set->SetFlag2 = loop;
    set->MaxTime = float(data.MaxFrame);
    wchar_t cameraName[32];
    std::swprintf(cameraName, 32, L"Camera%03d", animNumber);
    // The camera's animation follows the tracks' and comes before those the bake adds.
    if (bakeModel != nullptr && VMD_AddBoneTracks(&b, set) < 0) result = -1;
    if (result == 0 && VMD_BuildCameraAnim(&data, model, cameraName, set) < 0) result = -1;
    if (result == 0 && bakeModel != nullptr && VMD_BakeBones(&b, set) < 0) result = -1;
    if (result == 0 && bakeModel != nullptr && VMD_AddMorphKeys(&b, set) < 0) result = -1;
  }
  VMD_TerminatePhysics(&b);
  if (bakeModel != nullptr) {
    for (int i = 0; i < bakeModel->BoneCount; ++i) {
      Memory_Free(bakeModel->Bones[i].ParentKeys);
      bakeModel->Bones[i].ParentKeys = nullptr;
      // The tracks are freed with the motion data just below.
      bakeModel->Bones[i].Track = nullptr;
    }
  }
  VMD_FreeBaseData(&data);
  return result;
}

// Runs two searches, first the extra motion file if it is enabled, then files named after the
// model. Each counts up from 0 and ends at the first missing number.
void MMD_LoadModelMotions(const MV1_LOAD_SOURCE *source, MV1_READ_MODEL *model, const MMD_BAKE_MODEL *bake) {
  const MV1_LOAD_SETTINGS &s = source->Settings;
  // Runs on across both searches so that set names do not repeat: if the extra file gives Anim000
  // and Anim001, the model's own motions start at Anim002.
  int counter = 0;
  for (int search = 0; search < 2; ++search) {
    const wchar_t *base = search == 0 ? s.ExtraMotionFile : source->FileTitle;
    const wchar_t *folder = search == 0 ? s.ExtraMotionFolder : source->FolderPath;
    if (search == 0 && !s.UseExtraMotionFile) continue;
    float gravity = s.UseGravity ? s.Gravity : MMD_DEFAULT_GRAVITY;
    for (int n = 0;; ++n) {
      void *data = nullptr;
      int size = 0;
      VMD_FILE_OPTIONS options;
      if (!VMD_LoadMotionFile(&data, &size, n, source->FileReader, base, folder, &gravity, &options)) break;
      // The previous motion left the bones in its last pose, and the physics world is set up on
      // the pose found here.
      MMD_SetupBonePose(bake->Bones, bake->BoneCount, 1, 0);
      wchar_t setName[32];
      std::swprintf(setName, 32, L"Anim%03d", counter);
      // Gravity: the file name's axis option, else its table entry, else straight down.
      MMD_MOTION_PHYSICS physics = {{0.0f, gravity, 0.0f}, options.NoPhysics, uint32_t(std::max(s.PhysicsBakeValue, 0))};
      if (options.AxisGravity) {
        physics.Gravity[0] = options.Axis.x, physics.Gravity[1] = options.Axis.y, physics.Gravity[2] = options.Axis.z;
      } else if (options.GravityTable >= 0 && options.GravityTable < MV1_MOTION_GRAVITY_ENTRIES) {
        std::memcpy(physics.Gravity, s.MotionGravityTable[options.GravityTable], sizeof(physics.Gravity));
      }
      const bool withPhysics = s.PhysicsMode == 0 && bake->Physics != nullptr;
      // A negative size becomes 0, which the signature check then refuses.
      const int baked = MMD_BakeMotion(counter, model, data, uint64_t(size < 0 ? 0 : size), setName, options.Loop,
                                       bake, s.PhysicsBakeFlag == 1, withPhysics ? &physics : nullptr);
      VMD_ReleaseMotionFile(data, source->FileReader, folder);
      // A motion that cannot be baked ends the current search only. Its image has already been
      // released above.
      if (baked < 0) break;
      ++counter;
    }
  }
}

// ---- 12. Public functions: importer services ----------------------------------------------------

int MLoad_CopyPaths(MV1_READ_MODEL *model, const MV1_LOAD_SOURCE *source) {
  auto copy = [](const wchar_t *text) -> wchar_t * {
    if (text == nullptr) text = L"";
    const size_t chars = std::wcslen(text) + 1;
    wchar_t *out = static_cast<wchar_t *>(MEMORY_ALLOC(chars * sizeof(wchar_t)));
    if (out != nullptr) std::memcpy(out, text, chars * sizeof(wchar_t));
    return out;
  };
  model->FilePath = copy(source->FilePath);
  model->FileTitle = copy(source->FileTitle);
  return model->FilePath != nullptr && model->FileTitle != nullptr ? 0 : -1;
}

// Uses up the read model: it is terminated whether or not the conversion worked, so the caller
// must not touch it afterwards.
int MLoad_Finish(const MV1_LOAD_SOURCE *source, MV1_READ_MODEL *model, int async) {
  int handle = MV1Read_ConvertToModelBase(source, model, source->FolderPath, source->FileReader, async);
  // Values of -2 and below are handed to Handle_Delete before they become the plain -1 that
  // callers see.
  if (handle <= -2) {
    Handle_Delete(handle);
    handle = -1;
  }
  MV1Read_TermModel(model);
  return handle < 0 ? -1 : handle;
}

int MMD_AllocPhysics(MMD_PHYSICS_INFO *info, uint32_t bodies, uint32_t joints, const char16_t *bodyFailMessage,
                     const char16_t *jointFailMessage) {
  *info = MMD_PHYSICS_INFO{};
  // One element more than needed, so that a model without bodies still gets a non-null array and
  // null means failure. The empty parentheses clear the elements.
  info->Bodies = new (std::nothrow) MV1_PHYSICS_BAKE_BODY[size_t(bodies) + 1]();
  // Allocated only when the bodies were, so the single test below covers both failures.
  info->BodyBones = info->Bodies != nullptr ? static_cast<int32_t *>(MEMORY_CALLOC((uint64_t(bodies) + 1) * 4)) : nullptr;
  if (info->BodyBones == nullptr) {
    MMD_FreePhysics(info);
    Log_AddUtf16(bodyFailMessage);
    return -1;
  }
  info->Joints = new (std::nothrow) MV1_PHYSICS_BAKE_JOINT[size_t(joints) + 1]();
  if (info->Joints == nullptr) {
    MMD_FreePhysics(info);
    Log_AddUtf16(jointFailMessage);
    return -1;
  }
  // The counts are set last, after all arrays exist.
  info->BodyCount = int32_t(bodies);
  info->JointCount = int32_t(joints);
  return 0;
}

// Works on a partly filled record and resets it, so calling it again frees nothing twice.
void MMD_FreePhysics(MMD_PHYSICS_INFO *info) {
  delete[] info->Bodies;
  delete[] info->Joints;
  Memory_Free(info->BodyBones);
  *info = MMD_PHYSICS_INFO{};
}

// Prepares one skin weight for each bone that influences vertices; byBone lets the caller find it
// by bone number, with null for unused bones. The entries have room for counts[b] vertices but are
// not filled here. The bones must already have their frames.
int MMD_AddBoneSkinWeights(MV1_READ_MODEL *model, MV1_READ_MESH *mesh, const MMD_BONE_WORK *bones, int32_t boneCount,
                           const uint32_t *counts, MV1_READ_SKINWEIGHT **byBone, const char16_t *failText) {
  for (int32_t b = 0; b < boneCount; ++b) {
    byBone[b] = nullptr;
    if (counts[b] == 0) continue;
    MV1_READ_SKINWEIGHT *w = MV1Read_AddSkinWeight(model);
    if (w != nullptr) {
      w->Data = static_cast<MV1_READ_SKINWEIGHT_DATA *>(
          MemChain_Alloc(uint64_t(counts[b]) * sizeof(MV1_READ_SKINWEIGHT_DATA), &model->MemChain, __FILE__, __LINE__));
    }
    if (w == nullptr || w->Data == nullptr || MV1Read_AddMeshSkinWeight(mesh, w) < 0) {
      Log_AddUtf16(failText);
      return -1;
    }
    w->BoneFrame = bones[b].Frame->Index;
    const VEC3F &h = bones[b].HeadPosition;
    // Takes a vertex from model space to bone space. A translation is enough because the bones
    // have no rotation at rest: with the head at (0, 10, 0), a vertex at (0, 12, 0) becomes (0, 2,
    // 0).
    Mat4F_SetTranslation(&w->ModelLocalMatrix, -h.x, -h.y, -h.z);
    byBone[b] = w;
  }
  return 0;
}

// Moves the faces that touch morph vertices from src to dst. On entry OldToNew must number the
// morph vertices from 0 to MorphVertices - 1 and be negative elsewhere, NewToOld must hold the
// reverse for those, and MaterialMap must be negative. First faces are chosen, then vertices
// copied, then faces and skin weights divided.
int MMD_SplitMorphMesh(MV1_READ_MODEL *model, MV1_READ_MESH *src, MV1_READ_MESH *dst, const MMD_MORPH_SPLIT &split,
                       const MMD_MORPH_SPLIT_TEXTS &texts) {
  int32_t *oldToNew = split.OldToNew, *newToOld = split.NewToOld, *moved = split.Moved, *materialMap = split.MaterialMap;
  const int32_t morphVertices = split.MorphVertices;
  int32_t newCount = morphVertices;
  uint32_t movedCount = 0;
  for (uint32_t f = 0; f < split.FaceCount; ++f) {
    const MV1_READ_FACE &face = src->Faces[f];
    bool touches = false;
    for (int c = 0; c < 3; ++c) {
      const int32_t m = oldToNew[face.VertexIndex[c]];
      // Vertices pulled in by an earlier face have numbers from morphVertices up and do not count.
      // Otherwise each moved face would drag its neighbours along until the whole connected
      // surface had moved.
      touches = touches || (m >= 0 && m < morphVertices);
    }
    moved[f] = touches ? 1 : 0;
    if (!touches) continue;
    ++movedCount;
    if (materialMap[face.MaterialIndex] < 0) {
      // The number is taken before the material is added, so it is the index the material will
      // have.
      materialMap[face.MaterialIndex] = dst->MaterialCount;
      MV1Read_AddMeshMaterial(dst, src->Materials[face.MaterialIndex]);
    }
    for (int c = 0; c < 3; ++c) {
      // The other corners of a moved face are copied too: with 4 morph vertices, a face on
      // vertices 2, 50 and 51 gives 50 the number 4 and 51 the number 5, unless they were numbered
      // before. They also stay in src, where other faces may use them.
      if (oldToNew[face.VertexIndex[c]] < 0) {
        oldToNew[face.VertexIndex[c]] = newCount;
        newToOld[newCount++] = int32_t(face.VertexIndex[c]);
      }
    }
  }
  if (MV1Read_SetupMeshFaceBufferUncleared(model, dst, int(movedCount), 3) < 0) {
    Log_AddUtf16(texts.Faces);
    return -1;
  }
  const uint64_t m2 = uint64_t(newCount);
  // One block holds both arrays: 12 bytes of position per vertex, then 4 bytes of outline scale
  // per vertex, which is why the scale pointer starts right after the last position.
  dst->Positions = static_cast<VEC3F *>(MemChain_Alloc(m2 * 16 + 4, &model->MemChain, __FILE__, __LINE__));
  if (dst->Positions == nullptr) {
    Log_AddUtf16(texts.Positions);
    return -1;
  }
  dst->ToonOutlineScales = reinterpret_cast<float *>(dst->Positions + m2);
  dst->Normals = static_cast<VEC3F *>(MemChain_Alloc(m2 * 12 + 4, &model->MemChain, __FILE__, __LINE__));
  if (dst->Normals == nullptr) {
    Log_AddUtf16(texts.Normals);
    return -1;
  }
  // The added UV sets go with their vertices as set 0 does, or the moved faces would lose them.
  int uvSets = 1;
  while (uvSets < MV1_READ_UVSET_MAX && src->UVs[uvSets] != nullptr) ++uvSets;
  for (int s = 0; s < uvSets; ++s) {
    dst->UVs[s] = static_cast<float *>(MemChain_Alloc(m2 * 16 + 4, &model->MemChain, __FILE__, __LINE__));
    if (dst->UVs[s] == nullptr) {
      Log_AddUtf16(texts.UVs);
      return -1;
    }
    dst->UVCount[s] = newCount;
  }
  dst->PositionCount = dst->NormalCount = newCount;
  for (int32_t i = 0; i < newCount; ++i) {
    const int32_t o = newToOld[i];
    dst->Positions[i] = src->Positions[o];
    dst->ToonOutlineScales[i] = src->ToonOutlineScales[o];
    dst->Normals[i] = src->Normals[o];
    for (int s = 0; s < uvSets; ++s) std::memcpy(&dst->UVs[s][i * 4], &src->UVs[s][o * 4], 16);
  }
  // The moved faces renumbered into the morph mesh; the others packed to the front of the main mesh.
  uint32_t out = 0, kept = 0;
  for (uint32_t f = 0; f < split.FaceCount; ++f) {
    const MV1_READ_FACE &face = src->Faces[f];
    if (moved[f]) {
      MV1_READ_FACE &d = dst->Faces[out++];
      d.IndexCount = 3;
      for (int c = 0; c < 3; ++c) {
        // In the new mesh positions, normals and UVs are all stored per vertex, so one number
        // serves for all three.
        d.VertexIndex[c] = d.NormalIndex[c] = uint32_t(oldToNew[face.VertexIndex[c]]);
        for (int s = 0; s < uvSets; ++s) d.UVIndex[s][c] = d.VertexIndex[c];
      }
      d.MaterialIndex = uint32_t(materialMap[face.MaterialIndex]);
    } else {
      // Packing in place is possible because kept does not run ahead of f: each face is written to
      // its own place or an earlier one that was already read.
      MV1_READ_FACE &d = src->Faces[kept++];
      d.IndexCount = 3;
      for (int c = 0; c < 3; ++c) {
        d.VertexIndex[c] = face.VertexIndex[c];
        d.NormalIndex[c] = face.NormalIndex[c];
        for (int s = 0; s < uvSets; ++s) d.UVIndex[s][c] = face.UVIndex[s][c];
      }
      d.MaterialIndex = face.MaterialIndex;
    }
  }
  src->FaceCount = int32_t(kept);
  // Skin weights follow their vertices: a weight naming morph-mesh vertices gets a twin on the morph
  // mesh, and keeps only the vertices that stay (or its last one, so that it is never empty).
  for (int s = 0, weights = src->SkinWeightCount; s < weights; ++s) {
    MV1_READ_SKINWEIGHT *w = src->SkinWeights[s];
    int32_t inMorph = 0;
    // Counts the entries with a number in the morph mesh, shared corners included. This is also
    // the exact size of the twin's data.
    for (int32_t k = 0; k < w->DataCount; ++k) inMorph += oldToNew[w->Data[k].PositionIndex] >= 0;
    if (inMorph == 0) continue;
    MV1_READ_SKINWEIGHT *nw = MV1Read_AddSkinWeight(model);
    if (nw != nullptr) {
      nw->Data = static_cast<MV1_READ_SKINWEIGHT_DATA *>(
          MemChain_Alloc(uint64_t(inMorph) * sizeof(MV1_READ_SKINWEIGHT_DATA), &model->MemChain, __FILE__, __LINE__));
    }
    if (nw == nullptr || nw->Data == nullptr || MV1Read_AddMeshSkinWeight(dst, nw) < 0) {
      Log_AddUtf16(texts.SkinWeights);
      return -1;
    }
    nw->ModelLocalMatrix = w->ModelLocalMatrix;
    nw->BoneFrame = w->BoneFrame;
    for (int32_t k = 0; k < w->DataCount; ++k) {
      const int32_t mapped = oldToNew[w->Data[k].PositionIndex];
      if (mapped < 0) continue;
      nw->Data[nw->DataCount].PositionIndex = uint32_t(mapped);
      nw->Data[nw->DataCount].Weight = w->Data[k].Weight;
      nw->DataCount += 1;
    }
    if (w->DataCount <= 1) continue;
    const MV1_READ_SKINWEIGHT_DATA last = w->Data[w->DataCount - 1];
    int32_t keep = 0;
    for (int32_t k = 0; k < w->DataCount; ++k) {
      const int32_t mapped = oldToNew[w->Data[k].PositionIndex];
      // Shared corners keep their weight in both meshes, and only true morph vertices leave the
      // main one. With 4 morph vertices and mapped numbers 1, 5 and -1, the twin takes the first
      // two entries and the main mesh keeps the last two.
      if (mapped < 0 || mapped >= morphVertices) w->Data[keep++] = w->Data[k];
    }
    if (keep == 0) w->Data[keep++] = last;
    w->DataCount = keep;
  }
  return 0;
}
