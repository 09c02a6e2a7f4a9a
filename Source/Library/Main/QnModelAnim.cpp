// Animation of model instances: attach slots holding animation sets of the instance's own base or of
// another model, the per-frame blend entries, the set instances with their per-animation states and key
// cursors, the key search by time, and the evaluation of the keys around the play time into the states
// (the standard path and the matrix-blend path) with the quaternion interpolation the importers share.
// The frame matrices built from the states are QnModelMatrix's.
// Calls: QnModelMatrix (rotation builders, change bits), QnModel (handle validation), QnBase (trig),
// QnMemory.
// State: the slot blocks and set instances of the instances.

#include "QnModel.h"

#include "QnBase.h"
#include "QnMemory.h"

#include <cmath>
#include <cstring>

// ---- Constants -----------------------------------------------------------------------------------

static constexpr float MV1ANIM_HALF_PI = 1.5707964f;
// A key set whose fixed time step is smaller than this in size counts as having no step, so
// MV1SeekAnimKeys does not divide by it.
static constexpr float MV1ANIM_UNIT_EPSILON = 1e-7f;
// Shape weights that move by less than this do not flag the frame or the model as changed, though
// the new weight is still stored.
static constexpr float MV1ANIM_SHAPE_EPSILON = 1e-7f;

// ---- Internal functions --------------------------------------------------------------------------

static uint64_t MV1Anim_Align8(uint64_t value) { return (value + 7) & ~uint64_t(7); }

// The slot number is checked against the capacity before AnimSlots is read, so callers can pass
// the number they were given unchecked. An empty slot gives null just as one out of range does.
static MV1_ANIM_SLOT *MV1Anim_UsedSlot(MV1_INST_MODEL *model, int slot) {
  if (slot < 0 || slot >= model->AnimSlotCapacity || !model->AnimSlots[slot].Used) return nullptr;
  return &model->AnimSlots[slot];
}

// The table holds one row per frame with one entry per slot: at a capacity of 4, frame 3 and slot
// 2 give entry 14. The place depends on the capacity, and MV1Anim_GrowSlots may move the block, so
// an entry pointer must not be kept across a growth.
static MV1_ANIM_BLEND *MV1Anim_Entry(MV1_INST_MODEL *model, int frameIndex, int slot) {
  return &model->AnimBlendTable[int64_t(frameIndex) * model->AnimSlotCapacity + slot];
}

// The play time of a state: the frame's own time when its entry has one, else the set's.
static float MV1Anim_StateTime(MV1_INST_MODEL *model, int slot, const MV1_ANIMSET_INST *set, const MV1_ANIM_INST *state) {
  // A state that no frame was bound to has no blend entry to look at and runs on the time of the
  // set.
  if (state->Frame != nullptr) {
    const MV1_ANIM_BLEND *entry = MV1Anim_Entry(model, MV1_FrameIndex(model, state->Frame), slot);
    if (entry->FrameTimeSet) return entry->FrameTime;
  }
  return set->Time;
}

// Binding, unbinding and a new blend rate change how shapes mix without any weight in a state
// changing, so MV1Anim_SetShapeWeight would not notice. This flags the model and each frame that
// has shapes instead.
static void MV1Anim_FlagShapes(MV1_INST_MODEL *model) {
  model->ShapeChanged = 1;
  for (int i = 0; i < model->Base->FrameCount; ++i) {
    if (model->Base->Frames[i].ShapeCount > 0) model->Frames[i].ShapeChanged = 1;
  }
}

// Grows the slots by MV1_ANIM_SLOT_STEP, moving every frame's row of blend entries to its new place.
static int MV1Anim_GrowSlots(MV1_INST_MODEL *model) {
  const int frames = model->Base->FrameCount;
  const int oldCapacity = model->AnimSlotCapacity, newCapacity = oldCapacity + MV1_ANIM_SLOT_STEP;
  // The slots and the blend table share one block, slots first. More slots therefore push the
  // whole table back and also widen each of its rows. With a capacity going from 4 to 8, the row
  // of frame 1 moves from entry 4 to entry 8 of the table.
  const uint64_t bytes = uint64_t(newCapacity) * sizeof(MV1_ANIM_SLOT) + uint64_t(frames) * newCapacity * sizeof(MV1_ANIM_BLEND);
  uint8_t *block = static_cast<uint8_t *>(MEMORY_REALLOC(model->AnimSlots, bytes));
  // The model's fields are written only at the end, so on failure its capacity and pointers stay
  // as they were.
  if (block == nullptr) return -1;
  uint8_t *oldTable = block + uint64_t(oldCapacity) * sizeof(MV1_ANIM_SLOT);
  uint8_t *newTable = block + uint64_t(newCapacity) * sizeof(MV1_ANIM_SLOT);
  const uint64_t oldRow = uint64_t(oldCapacity) * sizeof(MV1_ANIM_BLEND), newRow = uint64_t(newCapacity) * sizeof(MV1_ANIM_BLEND);
  // Rows only move towards the end: the last one first.
  for (int f = frames - 1; f >= 0; --f) {
    // The old and new place of a row can overlap, hence memmove and not memcpy.
    std::memmove(newTable + uint64_t(f) * newRow, oldTable + uint64_t(f) * oldRow, size_t(oldRow));
    // The tail of the row belongs to the new slots and holds leftovers of older rows or fresh
    // memory. Clearing it gives those entries a null state and Enabled 0.
    std::memset(newTable + uint64_t(f) * newRow + oldRow, 0, size_t(newRow - oldRow));
    for (int s = oldCapacity; s < newCapacity; ++s) {
      reinterpret_cast<MV1_ANIM_BLEND *>(newTable + uint64_t(f) * newRow)[s].BlendRate = 0.0f;
    }
  }
  // The new slots lie where the old table began, so they can be cleared only after the loop has
  // moved every row away. Clearing them earlier would wipe the entries of the first frames.
  std::memset(block + uint64_t(oldCapacity) * sizeof(MV1_ANIM_SLOT), 0, MV1_ANIM_SLOT_STEP * sizeof(MV1_ANIM_SLOT));
  model->AnimSlots = reinterpret_cast<MV1_ANIM_SLOT *>(block);
  model->AnimBlendTable = reinterpret_cast<MV1_ANIM_BLEND *>(newTable);
  model->AnimSlotCapacity = newCapacity;
  return 0;
}

// Binds frame target of model to the animation of source frame sourceFrame in the set, if it has one.
static void MV1Anim_Bind(MV1_INST_MODEL *model, int slot, MV1_ANIMSET_INST *setInst, MV1_BASE_MODEL *sourceBase,
                         const MV1_BASE_ANIMSET *set, MV1_INST_FRAME *target, const MV1_BASE_FRAME *sourceFrame,
                         bool byName) {
  // The table has one row per animation set and one column per source frame. A null entry means
  // that the set does not animate this frame, and the target's blend entry then stays disabled.
  MV1_BASE_ANIM *anim = sourceBase->AnimTable[int64_t(set->Index) * sourceBase->FrameCount + sourceFrame->Index];
  if (anim == nullptr) return;
  MV1_ANIM_BLEND *entry = MV1Anim_Entry(model, MV1_FrameIndex(model, target), slot);
  // States stand in the same order as the animations of the set, so the distance of the animation
  // from the start of its array is also the index of its state.
  MV1_ANIM_INST *state = &setInst->Anims[anim - set->Anims];
  entry->Enabled = 1;
  entry->AnimInst = state;
  // From here on the state takes its start values, its own play time and its change flags from
  // this frame.
  state->Frame = target;
  model->AnimSlots[slot].BoundFrameCount += 1;
  // A shape weight goes to one of the state's weights, which are as many as the source frame's shapes.
  const int weights = anim->TargetFrame != nullptr ? anim->TargetFrame->ShapeCount : 0;
  for (int k = 0; k < anim->KeySetCount; ++k) {
    const MV1_BASE_KEYSET *keySet = &anim->KeySets[k];
    if (keySet->DataType != MV1_KEY_DATA_SHAPE) continue;
    int shape = -1;
    // Matching by position uses the shape number of the key set as it is. Matching by name looks
    // up the source shape's name among the target's own shapes, since the two models may order
    // their shapes differently. A missing name leaves -1.
    if (!byName) {
      shape = keySet->TargetShapeIndex;
    } else if (keySet->TargetShapeIndex >= 0 && keySet->TargetShapeIndex < sourceFrame->ShapeCount) {
      const wchar_t *name = sourceFrame->Shapes[keySet->TargetShapeIndex].NameW;
      const MV1_BASE_FRAME *own = target->BaseData;
      for (int s = 0; s < own->ShapeCount && name != nullptr; ++s) {
        if (own->Shapes[s].NameW != nullptr && Base_WStrCompare(own->Shapes[s].NameW, name) == 0) {
          shape = s;
          break;
        }
      }
    }
    // The index goes into ShapeWeights, which MV1CreateAnimSetInst sized by the source frame, not
    // by the target. If the source has 3 shapes and the matching name is shape 5 of the target,
    // the result is -1 and the weight is dropped, as storing it would write past the array.
    state->KeyCursors[k].ShapeIndex = shape >= 0 && shape < weights ? shape : -1;
  }
}

// Returns the key at the cursor, the key after it and how far t lies between them. With StartTime
// 10, UnitTime 5, the cursor on key 2 and t = 23, the interval starts at 20 and the fraction is 3
// / 5 = 0.6. The cursor has to be placed by MV1SeekAnimKeys first, because no search is done here.
// A time before the interval gives 0, so the fraction is not negative; the matrix-blend path
// relies on that.
static int MV1Anim_KeyInterval(const MV1_BASE_KEYSET *keySet, const MV1_KEY_CURSOR *cursor, float t, int *next, float *f) {
  if (keySet->Num <= 0) return -1;
  const int last = keySet->Num - 1;
  // The cursor is limited to the existing keys, so both key reads that follow stay inside the
  // arrays.
  const int c = cursor->KeyIndex < 0 ? 0 : cursor->KeyIndex > last ? last : cursor->KeyIndex;
  // There is no later key to move towards. Key 0 is handed back as the second key because it
  // exists even in a set of one key, and the fraction 0 keeps it out of the interpolated value.
  if (c == last) {
    *next = 0;
    *f = 0.0f;
    return c;
  }
  *next = c + 1;
  float span, from;
  if (keySet->TimeType == MV1_KEY_TIME_EXPLICIT) {
    from = keySet->KeyTime[c];
    span = keySet->KeyTime[c + 1] - from;
  } else {
    from = float(c) * keySet->UnitTime + keySet->StartTime;
    span = keySet->UnitTime;
  }
  // Equal key times or a step of 0 would divide by zero: the earlier key holds.
  const float factor = span != 0.0f ? (t - from) / span : 0.0f;
  *f = factor > 0.0f && std::isfinite(factor) ? factor : 0.0f;
  return c;
}

// Keys are packed floats whose width depends on the type of the key set, so the index is scaled by
// that width.
static const float *MV1Anim_Key(const MV1_BASE_KEYSET *keySet, int index) {
  return static_cast<const float *>(keySet->KeyData) + int64_t(index) * MV1_KeyValueFloats(keySet->Type);
}

// The keys of a set on either side of time t and the fraction between them; false when the set has
// no keys or no key data.
static bool MV1Anim_KeysAround(const MV1_BASE_KEYSET *keySet, const MV1_KEY_CURSOR *cursor, float t, const float **k0,
                               const float **k1, float *f) {
  int next = 0;
  const int c = MV1Anim_KeyInterval(keySet, cursor, t, &next, f);
  // A key set that fails here is skipped by both evaluators, and the value it would have driven
  // keeps its start value.
  if (c < 0 || keySet->KeyData == nullptr) return false;
  *k0 = MV1Anim_Key(keySet, c);
  *k1 = MV1Anim_Key(keySet, next);
  return true;
}

// The value is kept in the cursor even when no shape was matched. The frame and the model are
// flagged only when the weight really moves, so a still pose does not force the shapes to be
// rebuilt.
static void MV1Anim_SetShapeWeight(MV1_INST_MODEL *model, MV1_ANIM_INST *state, MV1_KEY_CURSOR *cursor, float value) {
  cursor->Value = value;
  if (cursor->ShapeIndex == -1) return;
  float &weight = state->ShapeWeights[cursor->ShapeIndex];
  if (state->Frame != nullptr && std::fabs(weight - value) >= MV1ANIM_SHAPE_EPSILON) {
    state->Frame->ShapeChanged = 1;
    model->ShapeChanged = 1;
  }
  weight = value;
}

// Gives the values that hold for whatever the key sets do not drive: the frame's own base pose, or
// no movement, scale 1 and no rotation when the state is bound to no frame. Additive sets also add
// their keys to these values.
static void MV1Anim_StartValues(const MV1_ANIM_INST *state, VEC3F *translate, VEC3F *scale, VEC3F *rotate, float q[4]) {
  if (state->Frame != nullptr) {
    const MV1_BASE_FRAME *frame = state->Frame->BaseData;
    *translate = frame->Translate;
    *scale = frame->Scale;
    *rotate = frame->Rotate;
    std::memcpy(q, frame->Quaternion, 4 * sizeof(float));
  } else {
    *translate = VEC3F{0, 0, 0};
    *scale = VEC3F{1, 1, 1};
    *rotate = VEC3F{0, 0, 0};
    q[0] = q[1] = q[2] = 0.0f;
    q[3] = 1.0f;
  }
}

// Marks the frame's matrix as stale after its state was rewritten, both on the frame's container
// and in its change bits. The state's own local matrix is dropped even when no frame is bound.
static void MV1Anim_FlagFrame(MV1_ANIM_INST *state) {
  if (state->Frame != nullptr) {
    state->Frame->Container->MatrixValid = 0;
    MV1FlagChange(state->Frame->MatrixChangeInfo, state->Frame->MatrixChangeWord);
  }
  state->LocalMatrixValid = 0;
}

static float *MV1Anim_Axis(VEC3F *v, int axis) { return axis == 0 ? &v->x : axis == 1 ? &v->y : &v->z; }

// The standard path; false when a rotation interval turns by more than pi/2.
static bool MV1Anim_EvaluateStandard(MV1_INST_MODEL *model, int slot, MV1_ANIMSET_INST *set) {
  const MV1_BASE_ANIMSET *baseSet = set->BaseData;
  // In an additive set a key is an offset: a base position of x = 10 and a key value of 2 give 12.
  // Otherwise the key value replaces the base value. Quaternion and matrix keys replace it in both
  // cases.
  const bool additive = baseSet->SetFlag0 == 1;
  int quaternionKind = 0;
  for (int a = 0; a < baseSet->AnimCount; ++a) {
    MV1_ANIM_INST *state = &set->Anims[a];
    const MV1_BASE_ANIM *anim = state->BaseData;
    const float t = MV1Anim_StateTime(model, slot, set, state);
    VEC3F translate, scale, rotate;
    float q[4];
    MV1Anim_StartValues(state, &translate, &scale, &rotate, q);
    state->ValidFlags = 0;
    bool matrixState = false;
    for (int k = 0; k < anim->KeySetCount; ++k) {
      const MV1_BASE_KEYSET *keySet = &anim->KeySets[k];
      MV1_KEY_CURSOR *cursor = &state->KeyCursors[k];
      float f = 0.0f;
      const float *k0 = nullptr, *k1 = nullptr;
      // A key set without usable keys changes nothing here.
      if (!MV1Anim_KeysAround(keySet, cursor, t, &k0, &k1, &f)) continue;
      switch (keySet->Type) {
        case MV1_KEY_TYPE_QUATERNION:
        case MV1_KEY_TYPE_QUATERNION_DIRECT:
          MV1SlerpQuaternions(k0, k1, f, q);
          quaternionKind = keySet->Type;
          break;
        case MV1_KEY_TYPE_VECTOR: {
          VEC3F *target = keySet->DataType == MV1_KEY_DATA_ROTATE    ? &rotate
                          : keySet->DataType == MV1_KEY_DATA_SCALE     ? &scale
                          : keySet->DataType == MV1_KEY_DATA_TRANSLATE ? &translate
                                                                        : nullptr;
          if (target == nullptr) break;
          if (keySet->DataType == MV1_KEY_DATA_ROTATE) {
            for (int i = 0; i < 3; ++i) {
              // Interpolating the angles in a straight line is kept to turns of up to pi/2. A step
              // from 0 to 1.6 on one axis is over 1.5707964 and gives up on the whole set, not
              // just this animation. States already written are left as they are, because
              // MV1EvaluateAnimSet then runs the matrix-blend path, which writes each state again.
              if (std::fabs(k1[i] - k0[i]) > MV1ANIM_HALF_PI) return false;
            }
          }
          const VEC3F v = {k0[0] + f * (k1[0] - k0[0]), k0[1] + f * (k1[1] - k0[1]), k0[2] + f * (k1[2] - k0[2])};
          if (additive) *target = VEC3F{target->x + v.x, target->y + v.y, target->z + v.z};
          else *target = v;
          break;
        }
        case MV1_KEY_TYPE_MATRIX4X3:
          for (int col = 0; col < 4; ++col) {
            for (int row = 0; row < 3; ++row) {
              // A matrix key is 12 floats, stored three by three for each column, while KeyMatrix
              // is addressed by row first. Float 10 is column 3, row 1 and lands in m[1][3].
              const int i = col * 3 + row;
              state->KeyMatrix.m[row][col] = k0[i] + f * (k1[i] - k0[i]);
            }
          }
          matrixState = true;
          break;
        case MV1_KEY_TYPE_FLOAT: {
          const float d = k1[0] - k0[0];
          const float value = k0[0] + f * d;
          const int type = keySet->DataType;
          float *target = nullptr;
          if (type >= MV1_KEY_DATA_ROTATE_X && type <= MV1_KEY_DATA_ROTATE_Z) {
            // The same limit as for vector keys, here for a single axis.
            if (std::fabs(d) > MV1ANIM_HALF_PI) return false;
            target = MV1Anim_Axis(&rotate, type - MV1_KEY_DATA_ROTATE_X);
          } else if (type >= MV1_KEY_DATA_SCALE_X && type <= MV1_KEY_DATA_SCALE_Z) {
            target = MV1Anim_Axis(&scale, type - MV1_KEY_DATA_SCALE_X);
          } else if (type >= MV1_KEY_DATA_TRANSLATE_X && type <= MV1_KEY_DATA_TRANSLATE_Z) {
            target = MV1Anim_Axis(&translate, type - MV1_KEY_DATA_TRANSLATE_X);
          } else if (type == MV1_KEY_DATA_SHAPE) {
            // Shape values go straight into the state's weights, so target stays null and the
            // additive rule does not apply to them.
            MV1Anim_SetShapeWeight(model, state, cursor, value);
          }
          if (target != nullptr) *target = additive ? *target + value : value;
          break;
        }
        default:
          break;
      }
    }
    // A matrix key set wins over the other values of the same animation: only the matrix flag is
    // set, and the translation, rotation and quaternion gathered above are not stored.
    if (matrixState) {
      state->ValidFlags = MV1_ANIMVALUE_MATRIX;
      for (int r = 0; r < 3; ++r) {
        const float *row = state->KeyMatrix.m[r];
        *MV1Anim_Axis(&state->Scale, r) = std::sqrt(row[0] * row[0] + row[1] * row[1] + row[2] * row[2]);
      }
    } else {
      state->Translate = translate;
      state->Scale = scale;
      state->Rotate = rotate;
      std::memcpy(state->Quaternion, q, sizeof(q));
      // A flag is set only where the value differs from its neutral one, so a scale of 1, 1, 1 or
      // a translation of 0 leaves its bit clear. The comparison is exact, so even a tiny offset
      // counts.
      uint32_t flags = 0;
      if (translate.x != 0.0f || translate.y != 0.0f || translate.z != 0.0f) flags |= MV1_ANIMVALUE_TRANSLATE;
      if (scale.x != 1.0f || scale.y != 1.0f || scale.z != 1.0f) flags |= MV1_ANIMVALUE_SCALE;
      if (rotate.x != 0.0f || rotate.y != 0.0f || rotate.z != 0.0f) flags |= MV1_ANIMVALUE_ROTATE;
      if (q[0] != 0.0f || q[1] != 0.0f || q[2] != 0.0f || q[3] != 1.0f) {
        flags |= quaternionKind == MV1_KEY_TYPE_QUATERNION_DIRECT ? MV1_ANIMVALUE_QUATERNION_DIRECT : MV1_ANIMVALUE_QUATERNION;
        // A state has one source of rotation. A quaternion other than the identity replaces the
        // angles, even if the angles were set as well.
        flags &= ~MV1_ANIMVALUE_ROTATE;
      }
      state->ValidFlags = flags;
    }
    MV1Anim_FlagFrame(state);
  }
  return true;
}

// Blends all 12 elements in a straight line. The result of two rotations is in general no longer a
// rotation, which the caller has to put right.
static void MV1Anim_Lerp(MATRIX_4X3T *out, const MATRIX_4X3T &a, const MATRIX_4X3T &b, float f) {
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 4; ++c) out->m[r][c] = a.m[r][c] + f * (b.m[r][c] - a.m[r][c]);
  }
}

// Used for sets that ask for it and for those the standard path gave up on. Rotations are not
// interpolated as angles: both keys are turned into matrices, or into sines and cosines, and these
// are blended. The result is one matrix per state, with MV1_ANIMVALUE_MATRIX as its only flag,
// whatever kinds of keys went in.
static void MV1Anim_EvaluateMatrixBlend(MV1_INST_MODEL *model, int slot, MV1_ANIMSET_INST *set) {
  const MV1_BASE_ANIMSET *baseSet = set->BaseData;
  for (int a = 0; a < baseSet->AnimCount; ++a) {
    MV1_ANIM_INST *state = &set->Anims[a];
    const MV1_BASE_ANIM *anim = state->BaseData;
    const float t = MV1Anim_StateTime(model, slot, set, state);
    const int order = state->RotateOrder;
    VEC3F translate, scale, rotate;
    float q[4];
    MV1Anim_StartValues(state, &translate, &scale, &rotate, q);
    VEC3F rotFrom = rotate, rotTo = rotate;
    float axisFrom[3] = {rotate.x, rotate.y, rotate.z}, axisTo[3] = {rotate.x, rotate.y, rotate.z};
    float qFrom[4], qTo[4];
    std::memcpy(qFrom, q, sizeof(q));
    std::memcpy(qTo, q, sizeof(q));
    // A factor of -1 means that no key set of that kind was found. Real fractions are 0 or more,
    // so the tests against -0.5 below tell the two apart.
    float vectorFactor = -1.0f, axisFactor[3] = {-1.0f, -1.0f, -1.0f}, quaternionFactor = -1.0f;
    int quaternionKind = 0;
    for (int k = 0; k < anim->KeySetCount; ++k) {
      const MV1_BASE_KEYSET *keySet = &anim->KeySets[k];
      MV1_KEY_CURSOR *cursor = &state->KeyCursors[k];
      float f = 0.0f;
      const float *k0 = nullptr, *k1 = nullptr;
      if (!MV1Anim_KeysAround(keySet, cursor, t, &k0, &k1, &f)) continue;
      const int type = keySet->DataType;
      if (keySet->Type == MV1_KEY_TYPE_QUATERNION || keySet->Type == MV1_KEY_TYPE_QUATERNION_DIRECT) {
        // Rotation keys are only collected in this loop, because which kind is used can be decided
        // only once all key sets have been seen. Scale, translation and shape values are finished
        // at once.
        std::memcpy(qFrom, k0, sizeof(qFrom));
        std::memcpy(qTo, k1, sizeof(qTo));
        quaternionFactor = f;
        quaternionKind = keySet->Type;
      } else if (keySet->Type == MV1_KEY_TYPE_VECTOR) {
        if (type == MV1_KEY_DATA_ROTATE) {
          rotFrom = VEC3F{k0[0], k0[1], k0[2]};
          rotTo = VEC3F{k1[0], k1[1], k1[2]};
          vectorFactor = f;
        } else if (type == MV1_KEY_DATA_SCALE || type == MV1_KEY_DATA_TRANSLATE) {
          (type == MV1_KEY_DATA_SCALE ? scale : translate) =
              VEC3F{k0[0] + f * (k1[0] - k0[0]), k0[1] + f * (k1[1] - k0[1]), k0[2] + f * (k1[2] - k0[2])};
        }
      } else if (keySet->Type == MV1_KEY_TYPE_FLOAT) {
        const float value = k0[0] + f * (k1[0] - k0[0]);
        if (type >= MV1_KEY_DATA_ROTATE_X && type <= MV1_KEY_DATA_ROTATE_Z) {
          const int axis = type - MV1_KEY_DATA_ROTATE_X;
          // Each axis keeps its own fraction, since its key set may have other key times than
          // those of the other axes.
          axisFrom[axis] = k0[0];
          axisTo[axis] = k1[0];
          axisFactor[axis] = f;
        } else if (type >= MV1_KEY_DATA_SCALE_X && type <= MV1_KEY_DATA_SCALE_Z) {
          *MV1Anim_Axis(&scale, type - MV1_KEY_DATA_SCALE_X) = value;
        } else if (type >= MV1_KEY_DATA_TRANSLATE_X && type <= MV1_KEY_DATA_TRANSLATE_Z) {
          *MV1Anim_Axis(&translate, type - MV1_KEY_DATA_TRANSLATE_X) = value;
        } else if (type == MV1_KEY_DATA_SHAPE) {
          MV1Anim_SetShapeWeight(model, state, cursor, value);
        }
      }
    }
    MATRIX_4X3T r;
    // The kinds of rotation are tried in a fixed order: vector keys, then quaternions, then single
    // axes. Only the first one present is used.
    if (vectorFactor > -0.5f) {
      MATRIX_4X3T from, to;
      Mat4x3F_RotationOrder(&from, order, rotFrom.x, rotFrom.y, rotFrom.z);
      Mat4x3F_RotationOrder(&to, order, rotTo.x, rotTo.y, rotTo.z);
      MV1Anim_Lerp(&r, from, to, vectorFactor);
    } else if (quaternionFactor >= -1e-7f) {
      if (quaternionKind == MV1_KEY_TYPE_QUATERNION_DIRECT) {
        float slerped[4];
        // Quaternions of this kind are interpolated before they become a matrix, so this branch
        // needs only one matrix and no blending of elements.
        MV1SlerpQuaternions(qFrom, qTo, quaternionFactor, slerped);
        Mat4x3F_RotationQuaternionDirect(&r, slerped);
      } else {
        MATRIX_4X3T from, to;
        Mat4x3F_RotationQuaternion(&from, qFrom);
        Mat4x3F_RotationQuaternion(&to, qTo);
        MV1Anim_Lerp(&r, from, to, quaternionFactor);
      }
    } else if (axisFactor[0] < -0.5f && axisFactor[1] < -0.5f && axisFactor[2] < -0.5f) {
      if (rotate.x == 0.0f && rotate.y == 0.0f && rotate.z == 0.0f) Mat4x3F_SetIdentity(&r);
      else Mat4x3F_RotationOrder(&r, order, rotate.x, rotate.y, rotate.z);
    } else {
      float sines[3], cosines[3];
      for (int axis = 0; axis < 3; ++axis) {
        float s0, c0;
        MV1_SinCos(axisFrom[axis], &s0, &c0);
        // The sine and cosine are blended instead of the angle. Going from 0 to 90 degrees at a
        // fraction of 0.5 gives 0.5 for both: the direction of 45 degrees, but with a length of
        // about 0.707. An axis without keys keeps the sine and cosine of its start angle.
        if (axisFactor[axis] > -0.5f) {
          float s1, c1;
          MV1_SinCos(axisTo[axis], &s1, &c1);
          sines[axis] = s0 + axisFactor[axis] * (s1 - s0);
          cosines[axis] = c0 + axisFactor[axis] * (c1 - c0);
        } else {
          sines[axis] = s0;
          cosines[axis] = c0;
        }
      }
      MV1_RotationFromSinCos(&r, order, sines, cosines);
    }
    if (state->Frame != nullptr) {
      const MV1_BASE_FRAME *frame = state->Frame->BaseData;
      // The frame's fixed rotations are put around the animated one here, because the state hands
      // on a finished matrix with no separate rotation left in it.
      if (frame->Flags & MV1_FRAME_FLAG_PRE_ROTATE) {
        MATRIX_4X3T pre;
        Mat4x3F_RotationOrder(&pre, order, frame->PreRotate.x, frame->PreRotate.y, frame->PreRotate.z);
        Mat4x3F_Multiply(&r, &r, &pre);
      }
      if (frame->Flags & MV1_FRAME_FLAG_POST_ROTATE) {
        MATRIX_4X3T postInverse;
        // The inverse of a rotation made of three axis turns is the same turns negated and taken
        // in reverse order, so no matrix has to be inverted.
        Mat4x3F_RotationOrder(&postInverse, MV1_ReverseRotateOrder(order), -frame->PostRotate.x, -frame->PostRotate.y,
                              -frame->PostRotate.z);
        Mat4x3F_Multiply(&r, &postInverse, &r);
      }
    }
    r.m[0][3] = translate.x;
    r.m[1][3] = translate.y;
    r.m[2][3] = translate.z;
    // Blending has shortened or skewed the axes. They are put right before the scale goes in,
    // since doing it afterwards would take the scale out again.
    MV1_Orthonormalize(&r, 1.0f, 1.0f, 1.0f);
    if (scale.x != 1.0f || scale.y != 1.0f || scale.z != 1.0f) {
      for (int row = 0; row < 3; ++row) {
        // Each column is one axis of the frame, so scaling the columns applies the scale before
        // the rotation. The translation in column 3 is left alone.
        r.m[row][0] *= scale.x;
        r.m[row][1] *= scale.y;
        r.m[row][2] *= scale.z;
      }
    }
    state->KeyMatrix = r;
    state->Scale = scale;
    state->ValidFlags = MV1_ANIMVALUE_MATRIX;
    MV1Anim_FlagFrame(state);
  }
}

// ---- Public functions: internal operations --------------------------------------------------------

MV1_ANIMSET_INST *MV1CreateAnimSetInst(const MV1_BASE_ANIMSET *set) {
  // This sum and the layout pass further down must take the same steps with the same alignment. If
  // one of them changes alone, the last arrays run past the end of the block.
  uint64_t bytes = MV1Anim_Align8(sizeof(MV1_ANIMSET_INST)) + uint64_t(set->AnimCount) * sizeof(MV1_ANIM_INST);
  for (int a = 0; a < set->AnimCount; ++a) {
    const MV1_BASE_ANIM *anim = &set->Anims[a];
    bytes = MV1Anim_Align8(bytes) + uint64_t(anim->KeySetCount) * sizeof(MV1_KEY_CURSOR);
    bytes = MV1Anim_Align8(bytes) + uint64_t(anim->TargetFrame != nullptr ? anim->TargetFrame->ShapeCount : 0) * sizeof(float);
  }
  uint8_t *block = static_cast<uint8_t *>(MEMORY_CALLOC(bytes));
  if (block == nullptr) return nullptr;
  MV1_ANIMSET_INST *inst = reinterpret_cast<MV1_ANIMSET_INST *>(block);
  inst->BaseData = const_cast<MV1_BASE_ANIMSET *>(set);
  inst->Anims = reinterpret_cast<MV1_ANIM_INST *>(block + MV1Anim_Align8(sizeof(MV1_ANIMSET_INST)));
  uint64_t used = MV1Anim_Align8(sizeof(MV1_ANIMSET_INST)) + uint64_t(set->AnimCount) * sizeof(MV1_ANIM_INST);
  for (int a = 0; a < set->AnimCount; ++a) {
    MV1_BASE_ANIM *anim = &set->Anims[a];
    MV1_ANIM_INST *state = &inst->Anims[a];
    state->BaseData = anim;
    // Each array starts on a multiple of 8. A weight array of 3 floats takes 12 bytes, so the
    // cursors of the next state begin 16 bytes after its start.
    used = MV1Anim_Align8(used);
    state->KeyCursors = reinterpret_cast<MV1_KEY_CURSOR *>(block + used);
    used += uint64_t(anim->KeySetCount) * sizeof(MV1_KEY_CURSOR);
    used = MV1Anim_Align8(used);
    state->ShapeWeights = reinterpret_cast<float *>(block + used);
    used += uint64_t(anim->TargetFrame != nullptr ? anim->TargetFrame->ShapeCount : 0) * sizeof(float);
    for (int k = 0; k < anim->KeySetCount; ++k) {
      state->KeyCursors[k].KeySet = &anim->KeySets[k];
      // The zeroed block would otherwise point every cursor at shape 0. With -1 no weight is
      // written until MV1Anim_Bind finds a shape.
      state->KeyCursors[k].ShapeIndex = -1;
    }
  }
  return inst;
}

MV1_BASE_ANIMSET *MV1GetAnimSetByIndex(int baseHandle, const wchar_t *name, int index) {
  MV1_BASE_MODEL *base = MV1_GetBase(baseHandle);
  if (base == nullptr) return nullptr;
  // An index of 0 or more decides alone: out of range gives null, and the name is not tried. The
  // name counts only with a negative index, and the first set with that name is returned.
  if (index >= 0) return index < base->AnimSetCount ? &base->AnimSets[index] : nullptr;
  for (int i = 0; i < base->AnimSetCount && name != nullptr; ++i) {
    if (base->AnimSets[i].NameW != nullptr && Base_WStrCompare(base->AnimSets[i].NameW, name) == 0) return &base->AnimSets[i];
  }
  return nullptr;
}

// Moves each cursor to the last key at or before the play time. It has to run after a change of
// time and before the evaluation, which trusts the cursors. With fromTime the search starts at a
// guess taken from the time, without it at the cursor's present key, which is quick for small
// steps.
void MV1SeekAnimKeys(MV1_INST_MODEL *model, int slot, MV1_ANIMSET_INST *set, bool fromTime) {
  const float maxTime = set->BaseData->MaxTime;
  for (int a = 0; a < set->BaseData->AnimCount; ++a) {
    MV1_ANIM_INST *state = &set->Anims[a];
    const float t = MV1Anim_StateTime(model, slot, set, state);
    // A set without length has every time at its start.
    const double u = maxTime > 0.0f ? double(t) / double(maxTime) : 0.0;
    for (int k = 0; k < state->BaseData->KeySetCount; ++k) {
      MV1_KEY_CURSOR *cursor = &state->KeyCursors[k];
      const MV1_BASE_KEYSET *keySet = cursor->KeySet;
      const int last = keySet->Num - 1;
      if (last < 0) continue;
      auto clampIndex = [last](double value) {
        // The range is settled before the cast, because casting a double that does not fit into an
        // int is undefined. The first test is written so that a value that is not a number also
        // ends at key 0.
        return !(value > 0.0) ? 0 : value >= double(last) ? last : int(value);
      };
      int h;
      if (keySet->TimeType == MV1_KEY_TIME_EXPLICIT) {
        // The guess assumes evenly spaced keys, and the walk below corrects it. With keys at 0,
        // 10, 20 and 90, a length of 90 and t = 85, the guess is floor(3.78) = 3. Key 3 lies after
        // t, so the walk steps back to key 2.
        h = fromTime ? clampIndex(std::floor(double(keySet->Num) * u)) : clampIndex(double(cursor->KeyIndex));
        const float *times = keySet->KeyTime;
        if (times[h] > t) {
          while (h > 0 && times[h] > t) --h;
        } else {
          while (h < last && t >= times[h + 1]) ++h;
        }
      } else if (keySet->UnitTime > -MV1ANIM_UNIT_EPSILON && keySet->UnitTime < MV1ANIM_UNIT_EPSILON) {
        h = 0;
      } else {
        // Evenly spaced keys need no search. With StartTime 10 and UnitTime 5, t = 23 gives 2.6
        // and so key 2, the start of the interval that MV1Anim_KeyInterval works out again.
        h = clampIndex(std::trunc((double(t) - double(keySet->StartTime)) / double(keySet->UnitTime)));
      }
      cursor->KeyIndex = h;
    }
  }
}

// Evaluates a set once for each change of time: Evaluated stays set until MV1SetBoundAnimTime
// clears it. SetFlag1 skips the standard path; otherwise matrix blending is the fallback when that
// path returns false.
int MV1EvaluateAnimSet(MV1_INST_MODEL *model, int slot, MV1_ANIMSET_INST *set) {
  if (set->Evaluated) return 0;
  if (set->BaseData->SetFlag1 || !MV1Anim_EvaluateStandard(model, slot, set)) MV1Anim_EvaluateMatrixBlend(model, slot, set);
  set->Evaluated = 1;
  return 0;
}

void MV1SlerpQuaternions(const float q0[4], const float q1[4], float t, float out[4]) {
  const float d = q0[0] * q1[0] + q0[1] * q1[1] + q0[2] * q1[2] + q0[3] * q1[3];
  // The two quaternions are equal or exactly opposite and stand for the same rotation. The sine of
  // the angle between them would be 0 and is divided by below, so the first one is returned.
  // memmove allows out to be q0 itself.
  if (1.0f - d * d <= 0.0f || d >= 1.0f) {
    std::memmove(out, q0, 4 * sizeof(float));
    return;
  }
  float theta = Base_Acos(d);
  float sign = 1.0f;
  // q and -q are the same rotation, so with a negative dot product the second one is negated to
  // take the shorter way. For d = -0.5 the angle of 120 degrees becomes 60, and at t = 0.5 the
  // weights are about 0.577 and -0.577.
  if (d < 0.0f && theta > MV1ANIM_HALF_PI) {
    theta = Base_Acos(-d);
    sign = -1.0f;
  }
  float s, c, s0, c0, s1, c1;
  Base_SinCos(theta, &s, &c);
  Base_SinCos((1.0f - t) * theta, &s0, &c0);
  Base_SinCos(t * theta, &s1, &c1);
  const float a = s0 / s, b = sign * s1 / s;
  // The result is built in a local array because out may be one of the inputs, which the loop is
  // still reading.
  float r[4];
  for (int i = 0; i < 4; ++i) r[i] = a * q0[i] + b * q1[i];
  std::memcpy(out, r, sizeof(r));
}

// ---- Public functions: the game's animation calls ------------------------------------------------

int MV1BindAnim(int modelHandle, int setIndex, int sourceModelHandle, int matchByName) {
  MV1_INST_MODEL *model = MV1_GetModel(modelHandle);
  if (model == nullptr) return -1;
  MV1_INST_MODEL *source = model;
  if (sourceModelHandle >= 0) {
    source = MV1_GetModel(sourceModelHandle);
    if (source == nullptr) return -1;
  } else {
    // Source and target are the same model here, so positions match exactly and comparing names
    // would add nothing.
    matchByName = 0;
  }
  MV1_BASE_MODEL *sourceBase = source->Base;
  if (setIndex < 0 || setIndex >= sourceBase->AnimSetCount) return -1;
  MV1_BASE_ANIMSET *set = MV1GetAnimSetByIndex(source->BaseHandle, nullptr, setIndex);
  if (set == nullptr) return -1;
  const int frames = model->Base->FrameCount;
  // The source frame paired with each frame (frames come parents first, so a pairing walks down
  // the hierarchy in one pass, however deep it is).
  MV1_INST_FRAME **paired = static_cast<MV1_INST_FRAME **>(MEMORY_CALLOC(uint64_t(frames) * sizeof(MV1_INST_FRAME *) + 1));
  if (paired == nullptr) return -1;
  // Growing only when every slot is in use means that the search below finds a free one, and that
  // slots given up by MV1UnbindAnim are used again.
  if (model->AnimSlotUsedCount >= model->AnimSlotCapacity && MV1Anim_GrowSlots(model) < 0) {
    Memory_Free(paired);
    return -1;
  }
  int slot = 0;
  while (slot < model->AnimSlotCapacity && model->AnimSlots[slot].Used) ++slot;
  MV1_ANIMSET_INST *setInst = MV1CreateAnimSetInst(set);
  // Nothing has been written to the slot yet, so giving up here leaves it free.
  if (setInst == nullptr || slot >= model->AnimSlotCapacity) {
    Memory_Free(setInst);
    Memory_Free(paired);
    return -1;
  }
  MV1_ANIM_SLOT *s = &model->AnimSlots[slot];
  s->Used = 1;
  s->NoShapeBlend = 0;
  s->SourceBaseHandle = source->BaseHandle;
  s->AnimSetIndex = set->Index;
  s->BoundFrameCount = 0;
  s->AnimSetInst = setInst;
  // A slot that was used before still has the old rates and frame times in its column, so each
  // frame's entry is reset. Enabled stays 0 for the frames that find no partner.
  for (int f = 0; f < frames; ++f) {
    MV1_ANIM_BLEND *entry = MV1Anim_Entry(model, f, slot);
    entry->AnimInst = nullptr;
    entry->BlendRate = 1.0f;
    entry->FrameTimeSet = 0;
    entry->FrameTime = 0.0f;
    entry->Enabled = 0;
  }
  auto sameName = [](const MV1_INST_FRAME *a, const MV1_INST_FRAME *b) {
    const wchar_t *x = a->BaseData->NameW, *y = b->BaseData->NameW;
    return x != nullptr && y != nullptr && Base_WStrCompare(x, y) == 0;
  };
  for (int f = 0; f < frames; ++f) {
    MV1_INST_FRAME *target = &model->Frames[f];
    MV1_INST_FRAME *const *candidates = source->TopFrames;
    int candidateCount = source->TopFrameCount;
    if (target->Parent != nullptr) {
      // Parents come before their children, so the parent's entry is already final when it is read
      // here.
      MV1_INST_FRAME *parentPair = paired[target->Parent - model->Frames];
      if (parentPair == nullptr) continue;  // the parent had no partner: its subtree is skipped
      candidates = parentPair->ChildList;
      candidateCount = parentPair->ChildCount;
    }
    MV1_INST_FRAME *partner = nullptr;
    if (!matchByName) {
      // Children are paired by their place under the parent: the third child goes with the
      // partner's third child. If the partner has only two, the frame stays unpaired, and so does
      // everything below it.
      if (target->ChildIndex < candidateCount) partner = candidates[target->ChildIndex];
    } else {
      for (int i = 0; i < candidateCount && partner == nullptr; ++i) {
        // Among siblings of the same name the first one is taken.
        if (sameName(target, candidates[i])) partner = candidates[i];
      }
    }
    if (partner == nullptr) continue;
    paired[f] = partner;
    MV1Anim_Bind(model, slot, setInst, sourceBase, set, target, partner->BaseData, matchByName != 0);
  }
  Memory_Free(paired);
  MV1Anim_FlagShapes(model);
  model->AnimSlotUsedCount += 1;
  model->AnimEvaluated = 0;
  model->MatrixValid = 0;
  // The same limits as in MV1SetBoundAnimTime: time 0, or the set's length if that is negative.
  setInst->Time = set->MaxTime < 0.0f ? set->MaxTime : 0.0f;
  MV1SeekAnimKeys(model, slot, setInst, true);
  return slot;
}

// Releases the slot and returns 0, also when the slot was already empty. Only a bad handle or a
// slot number out of range gives -1.
int MV1UnbindAnim(int modelHandle, int slot) {
  MV1_INST_MODEL *model = MV1_GetModel(modelHandle);
  if (model == nullptr || slot < 0 || slot >= model->AnimSlotCapacity) return -1;
  MV1_ANIM_SLOT *s = &model->AnimSlots[slot];
  if (s->Used) {
    MV1_ANIMSET_INST *setInst = s->AnimSetInst;
    for (int a = 0; setInst != nullptr && a < setInst->BaseData->AnimCount; ++a) {
      // The bound frames are reached through the states, so they must be flagged before the set
      // instance is freed. Without the flags they would keep the pose of the removed animation.
      MV1_INST_FRAME *frame = setInst->Anims[a].Frame;
      if (frame == nullptr) continue;
      frame->Container->MatrixValid = 0;
      MV1FlagChange(frame->MatrixChangeInfo, frame->MatrixChangeWord);
    }
    Memory_Free(setInst);
    s->AnimSetInst = nullptr;
    s->Used = 0;
    for (int f = 0; f < model->Base->FrameCount; ++f) {
      // The entries point into the block just freed, so they have to be cleared along with the
      // slot.
      MV1_ANIM_BLEND *entry = MV1Anim_Entry(model, f, slot);
      entry->AnimInst = nullptr;
      entry->Enabled = 0;
    }
    MV1Anim_FlagShapes(model);
    model->AnimSlotUsedCount -= 1;
  }
  model->AnimEvaluated = 0;
  model->MatrixValid = 0;
  return 0;
}

// Sets the time of the whole set. Entries with a frame time of their own keep it, as
// MV1Anim_StateTime prefers that one.
int MV1SetBoundAnimTime(int modelHandle, int slot, float time) {
  MV1_INST_MODEL *model = MV1_GetModel(modelHandle);
  MV1_ANIM_SLOT *s = model != nullptr ? MV1Anim_UsedSlot(model, slot) : nullptr;
  if (s == nullptr) return -1;
  MV1_ANIMSET_INST *set = s->AnimSetInst;
  set->Evaluated = 0;
  model->AnimEvaluated = 0;
  model->MatrixValid = 0;
  const float maxTime = set->BaseData->MaxTime;
  // A time of 150 in a set of length 120 becomes 120, and a negative time becomes 0. A value that
  // is not a number fails both comparisons and ends at 0 too.
  set->Time = time > maxTime ? maxTime : time > 0.0f ? time : 0.0f;
  MV1SeekAnimKeys(model, slot, set, true);
  return 0;
}

// Writes one rate to the slot's entry of every frame, replacing rates that differed between
// frames. The rate is not limited to 0 to 1. The set's values do not depend on it, so the
// evaluation stays valid and only the matrices and shapes are marked for rebuilding.
int MV1SetBoundAnimBlend(int modelHandle, int slot, float rate) {
  MV1_INST_MODEL *model = MV1_GetModel(modelHandle);
  MV1_ANIM_SLOT *s = model != nullptr ? MV1Anim_UsedSlot(model, slot) : nullptr;
  // A rate that is no number would spread through every blended matrix.
  if (s == nullptr || !std::isfinite(rate)) return -1;
  for (int f = 0; f < model->Base->FrameCount; ++f) MV1Anim_Entry(model, f, slot)->BlendRate = rate;
  // The rate can affect any frame, so all change bits are set at once instead of frame by frame.
  std::memset(model->MatrixChangeTable, 0xFF, model->MatrixChangeTableSize);
  model->MatrixValid = 0;
  MV1Anim_FlagShapes(model);
  return 0;
}

// Returns -1 for a bad handle or an empty slot.
float MV1GetBoundAnimLength(int modelHandle, int slot) {
  MV1_INST_MODEL *model = MV1_GetModel(modelHandle);
  MV1_ANIM_SLOT *s = model != nullptr ? MV1Anim_UsedSlot(model, slot) : nullptr;
  return s != nullptr ? s->AnimSetInst->BaseData->MaxTime : -1.0f;
}
