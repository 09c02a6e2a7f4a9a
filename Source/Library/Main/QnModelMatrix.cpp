// Frame matrices of model instances: the model's world matrix, each frame's world matrix from its
// local transform (user matrix, blended animations or the base's default) and its parent, and the
// skinning matrices of the bones, all refreshed lazily from change bits; and the module's 4x3 matrix
// toolkit with the six Euler-order rotation builders on the fast sine table.
// Calls: QnBase (fast sine table, exact sine), QnModelAnim (evaluation of attached sets), QnModel
// (handle validation).
// State: none of its own; the matrices live in the instances.

#include "QnModel.h"

#include "QnBase.h"

#include <cmath>
#include <cstring>

// ---- Constants -----------------------------------------------------------------------------------

static constexpr float MV1_FAST_SIN_LIMIT = 10.0f;
static constexpr float MV1_FAST_SIN_SCALE = 10430.378f;  // 65536 / 2pi
static constexpr float MV1_FAST_SIN_ROUND = 12582912.0f; // 1.5 x 2^23: the sum's low bits are the index
// These two limits are the float neighbours just off 1, so a scale that is off only by rounding
// still counts as 1.
static constexpr float MV1_ANIM_SCALE_LOW = 0.9999999f;
static constexpr float MV1_ANIM_SCALE_HIGH = 1.0000001f;
static constexpr float MV1_ORTHO_MIN_LENGTH = 1e-12f;

// ---- Internal functions --------------------------------------------------------------------------

struct MV1_MAT3 {
  float m[3][3];
};

// Plain row-by-column product. With the row-vector builders below, the rotation in a acts first
// and the one in b second.
static MV1_MAT3 MV1_Mat3Product(const MV1_MAT3 &a, const MV1_MAT3 &b) {
  MV1_MAT3 out;
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) out.m[r][c] = a.m[r][0] * b.m[0][c] + a.m[r][1] * b.m[1][c] + a.m[r][2] * b.m[2][c];
  }
  return out;
}

// The three builders are written for row vectors (v * M), the transpose of what MATRIX_4X3T holds.
// For example, RotZ with s = 1, c = 0 takes (1, 0, 0) to its row 0, which is (0, 1, 0).
static MV1_MAT3 MV1_RotX(float s, float c) { return MV1_MAT3{{{1, 0, 0}, {0, c, s}, {0, -s, c}}}; }
static MV1_MAT3 MV1_RotY(float s, float c) { return MV1_MAT3{{{c, 0, -s}, {0, 1, 0}, {s, 0, c}}}; }
static MV1_MAT3 MV1_RotZ(float s, float c) { return MV1_MAT3{{{c, s, 0}, {-s, c, 0}, {0, 0, 1}}}; }

// The axis sequence of each order code (0 X, 1 Y, 2 Z).
static constexpr int MV1_ORDER_AXES[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 2, 0}, {1, 0, 2}, {2, 0, 1}, {2, 1, 0}};

// The 4x4 product of the three single-axis rotations (given by their sines and cosines) stored in the
// 4x3 form, translation 0.
static void MV1_StoreRotation(MATRIX_4X3T *out, int order, const float sines[3], const float cosines[3]) {
  // An unknown order code gives no rotation at all, and the check keeps the lookup in
  // MV1_ORDER_AXES within its six rows.
  if (order < 0 || order > 5) {
    Mat4x3F_SetIdentity(out);
    return;
  }
  MV1_MAT3 axes[3] = {MV1_RotX(sines[0], cosines[0]), MV1_RotY(sines[1], cosines[1]), MV1_RotZ(sines[2], cosines[2])};
  const int *seq = MV1_ORDER_AXES[order];
  // The first axis of the sequence stands leftmost, so it is applied first. Order 1 (0, 2, 1)
  // turns around X, then Z, then Y.
  const MV1_MAT3 m = MV1_Mat3Product(MV1_Mat3Product(axes[seq[0]], axes[seq[1]]), axes[seq[2]]);
  for (int r = 0; r < 3; ++r) {
    // The indices swap here because MATRIX_4X3T multiplies column vectors and keeps its
    // translation in column 3. Without the swap every rotation would turn the opposite way.
    for (int c = 0; c < 3; ++c) out->m[r][c] = m.m[c][r];
    out->m[r][3] = 0.0f;
  }
}

// Each angle belongs to its own axis whatever the order code is: x is always the turn around X,
// and order only decides when it is applied.
static void MV1_RotationOfAngles(MATRIX_4X3T *out, int order, float x, float y, float z) {
  float s[3], c[3];
  MV1_SinCos(x, &s[0], &c[0]);
  MV1_SinCos(y, &s[1], &c[1]);
  MV1_SinCos(z, &s[2], &c[2]);
  MV1_StoreRotation(out, order, s, c);
}

// Marks the polygon lists that depend on matrices as stale, both on the frame and on each of its
// meshes. The other PolyListValid entries are left as they are.
static void MV1_ClearReferenceValidity(MV1_INST_FRAME *frame) {
  frame->PolyListValid[2] = frame->PolyListValid[3] = 0;
  for (int i = 0; i < frame->BaseData->MeshCount; ++i) frame->Meshes[i].PolyListValid[1] = 0;
}

static bool MV1_AnimScaleUsed(const VEC3F &s) {
  return s.x < MV1_ANIM_SCALE_LOW || s.x > MV1_ANIM_SCALE_HIGH || s.y < MV1_ANIM_SCALE_LOW ||
         s.y > MV1_ANIM_SCALE_HIGH || s.z < MV1_ANIM_SCALE_LOW || s.z > MV1_ANIM_SCALE_HIGH;
}

// Makes a state's local matrix when it is not valid.
static void MV1_EnsureStateLocalMatrix(MV1_ANIM_INST *state, const MV1_BASE_FRAME *frame, uint32_t flags) {
  // The matrix is cached in the state, so code that changes the state's translation, rotation or
  // scale must clear LocalMatrixValid, or the old pose stays in use.
  if (state->LocalMatrixValid) return;
  // Null stands for "no such rotation" in MV1MakeAnimLocalMatrix, which picks its Euler path from
  // these two pointers.
  const VEC3F *pre = (frame->Flags & MV1_FRAME_FLAG_PRE_ROTATE) ? &frame->PreRotate : nullptr;
  const VEC3F *post = (frame->Flags & MV1_FRAME_FLAG_POST_ROTATE) ? &frame->PostRotate : nullptr;
  MV1MakeAnimLocalMatrix(&state->LocalMatrix, flags, &state->Translate, &state->Scale, state->RotateOrder, pre,
                         &state->Rotate, post, state->Quaternion);
  state->LocalMatrixValid = 1;
}

// The frame's row of the blend table: counts the active entries, sums their rates and ORs their flags.
struct MV1_BLEND_SUMMARY {
  int Count;
  float RateSum;
  uint32_t Flags;
  MV1_ANIM_BLEND *Last;
};
// Callers use Count and RateSum to choose between the default pose, a single pose and a true
// blend. Last is null when Count is 0 and is the sole active entry when Count is 1.
static MV1_BLEND_SUMMARY MV1_SummarizeBlend(const MV1_INST_MODEL *model, int frameIndex) {
  MV1_BLEND_SUMMARY summary = {0, 0.0f, 0, nullptr};
  // The table holds one row of AnimSlotCapacity entries per frame. The index is widened before the
  // multiplication so that a large model cannot overflow int.
  MV1_ANIM_BLEND *row = &model->AnimBlendTable[int64_t(frameIndex) * model->AnimSlotCapacity];
  for (int s = 0; s < model->AnimSlotCapacity; ++s) {
    MV1_ANIM_BLEND *entry = &row[s];
    // This test must stay the same as the one in MV1_BlendLocal, otherwise the path chosen from
    // the summary would not match the entries that are blended.
    if (!entry->Enabled || entry->BlendRate == 0.0f || entry->AnimInst == nullptr) continue;
    summary.Count += 1;
    summary.RateSum += entry->BlendRate;
    summary.Flags |= entry->AnimInst->ValidFlags;
    summary.Last = entry;
  }
  return summary;
}

// The blend of the active entries around the default pose; sets *scaled when the result may scale.
static void MV1_BlendLocal(MATRIX_4X3T *out, const MV1_INST_MODEL *model, int frameIndex, uint8_t *scaled) {
  const MV1_BASE_FRAME *base = model->Frames[frameIndex].BaseData;
  // Sums rate * (pose - default) over the entries and adds the default once at the end, so the
  // rates need not add up to 1. A single entry at 0.25 gives a quarter of its pose and three
  // quarters of the default.
  MATRIX_4X3T acc;
  std::memset(&acc, 0, sizeof(acc));
  VEC3F scale = {0.0f, 0.0f, 0.0f};
  MV1_ANIM_BLEND *row = &model->AnimBlendTable[int64_t(frameIndex) * model->AnimSlotCapacity];
  for (int s = 0; s < model->AnimSlotCapacity; ++s) {
    MV1_ANIM_BLEND *entry = &row[s];
    if (!entry->Enabled || entry->BlendRate == 0.0f || entry->AnimInst == nullptr) continue;
    MV1_ANIM_INST *state = entry->AnimInst;
    const float w = entry->BlendRate;
    // Scale is blended separately because MV1_Orthonormalize removes whatever scale the summed
    // matrices carry. With a base scale of 1 and entries of scale 2 and 1 at rate 0.5 each, the
    // result is 1 + 0.5 + 0 = 1.5.
    scale.x += (state->Scale.x - base->Scale.x) * w;
    scale.y += (state->Scale.y - base->Scale.y) * w;
    scale.z += (state->Scale.z - base->Scale.z) * w;
    const MATRIX_4X3T *m;
    // A state with matrix keys is used directly. Its scale cannot be told from the flags, so the
    // result is reported as possibly scaled.
    if (state->ValidFlags & MV1_ANIMVALUE_MATRIX) {
      m = &state->KeyMatrix;
      *scaled = 1;
    } else {
      if (!state->LocalMatrixValid) {
        MV1_EnsureStateLocalMatrix(state, base, state->ValidFlags);
        if ((state->ValidFlags & MV1_ANIMVALUE_SCALE) && MV1_AnimScaleUsed(state->Scale)) state->ScaleUsed = 1;
      }
      if (state->ScaleUsed) *scaled = 1;
      m = &state->LocalMatrix;
    }
    // Full weight gives the same sum without the multiplication.
    if (w == 1.0f) {
      Mat4x3F_AddDifference(&acc, m, &base->InitLocalMatrix);
    } else {
      Mat4x3F_AddScaledDifference(&acc, m, &base->InitLocalMatrix, w);
    }
  }
  // With a null third argument this adds the whole default matrix, which completes the sum of
  // differences.
  Mat4x3F_AddDifference(&acc, &base->InitLocalMatrix, nullptr);
  scale.x += base->Scale.x;
  scale.y += base->Scale.y;
  scale.z += base->Scale.z;
  if (base->ScaleUsed) *scaled = 1;
  // A weighted sum of rotation matrices is in general no rotation, so the axes are made
  // perpendicular and of unit length again before the blended scale goes back in. The translation
  // in column 3 is not touched.
  MV1_Orthonormalize(&acc, scale.x, scale.y, scale.z);
  *out = acc;
}

// The frame's local matrix when one entry drives it at exactly full weight.
static const MATRIX_4X3T *MV1_SingleLocal(MV1_ANIM_INST *state, const MV1_BASE_FRAME *base, uint32_t flags) {
  // Returns a pointer into the state rather than a copy, so it holds only as long as the state and
  // its matrix stay unchanged.
  if (flags & MV1_ANIMVALUE_MATRIX) return &state->KeyMatrix;
  if (!state->LocalMatrixValid) {
    MV1_EnsureStateLocalMatrix(state, base, flags);
    if (flags & MV1_ANIMVALUE_SCALE) state->ScaleUsed = 1;
  }
  return &state->LocalMatrix;
}

static void MV1_RefreshModelWorld(MV1_INST_MODEL *model) {
  // An override replaces translation, rotation and scale together. The scaled flag is set without
  // looking at the matrix, as it may contain any scale.
  if (model->WorldMatrixOverrideSet) {
    model->WorldMatrix = model->WorldMatrixOverride;
    model->WorldMatrixScaled = 1;
    return;
  }
  MATRIX_4X3T rotation;
  Mat4x3F_RotationXYZ(&rotation, model->Rotation.x, model->Rotation.y, model->Rotation.z);
  // Scaling by columns applies the scale before the rotation, along the model's own axes. Scaling
  // by rows would stretch along the world axes instead.
  for (int r = 0; r < 3; ++r) {
    model->WorldMatrix.m[r][0] = rotation.m[r][0] * model->Scale.x;
    model->WorldMatrix.m[r][1] = rotation.m[r][1] * model->Scale.y;
    model->WorldMatrix.m[r][2] = rotation.m[r][2] * model->Scale.z;
  }
  model->WorldMatrix.m[0][3] = float(model->Translation.x);
  model->WorldMatrix.m[1][3] = float(model->Translation.y);
  model->WorldMatrix.m[2][3] = float(model->Translation.z);
  model->WorldMatrixScaled = model->Scale.x != 1.0f || model->Scale.y != 1.0f || model->Scale.z != 1.0f ? 1 : 0;
}

// Computes one frame from its parent's finished world matrix. The sources are tried in a fixed
// order: user matrix, world override, active animations, then the base's default pose.
static void MV1_RefreshFrame(MV1_INST_MODEL *model, MV1_INST_FRAME *frame) {
  const MV1_BASE_FRAME *base = frame->BaseData;
  MV1_ClearReferenceValidity(frame);
  frame->WorldMatrixScaled = 0;
  frame->WorldMatrix4x4Valid = 0;
  const MATRIX_4X3T *parent = &model->WorldMatrix;
  uint8_t parentScaled = model->WorldMatrixScaled;
  // A root frame, or one that ignores its parent's transform, hangs directly on the model's world
  // matrix.
  if (base->IgnoreParentTransform == 0 && frame->Parent != nullptr) {
    parent = &frame->Parent->WorldMatrix;
    parentScaled = frame->Parent->WorldMatrixScaled;
  }
  if (frame->UserMatrixSet) {
    // The user matrix is local, so the parent still moves the frame. The override in the next
    // branch is already a world matrix and is taken without the parent.
    Mat4x3F_Multiply(&frame->WorldMatrix, &frame->UserMatrix, parent);
    frame->WorldMatrixScaled = 1;
  } else if (frame->WorldMatrixOverrideSet) {
    frame->WorldMatrix = frame->WorldMatrixOverride;
    frame->WorldMatrixScaled = 1;
  } else {
    const int index = MV1_FrameIndex(model, frame);
    const MV1_BLEND_SUMMARY summary =
        model->AnimSlotUsedCount > 0 ? MV1_SummarizeBlend(model, index) : MV1_BLEND_SUMMARY{0, 0.0f, 0, nullptr};
    if (summary.Count == 0) {
      // Kind 0 means an identity local matrix, so the parent's is copied. Kind 1 means translation
      // only, which allows the shorter product, and other values take the full one.
      if (base->LocalMatrixKind == 0) {
        frame->WorldMatrix = *parent;
        frame->WorldMatrixScaled = parentScaled;
      } else {
        if (base->LocalMatrixKind == 1) {
          Mat4x3F_MultiplyTranslation(&frame->WorldMatrix, &base->InitLocalMatrix, parent);
        } else {
          Mat4x3F_Multiply(&frame->WorldMatrix, &base->InitLocalMatrix, parent);
        }
        frame->WorldMatrixScaled = base->ScaleUsed || parentScaled;
      }
    } else if (summary.Count == 1 && summary.RateSum == 1.0f) {
      MV1_ANIM_INST *state = summary.Last->AnimInst;
      const MATRIX_4X3T *local = MV1_SingleLocal(state, base, summary.Flags);
      Mat4x3F_Multiply(&frame->WorldMatrix, local, parent);
      frame->WorldMatrixScaled = (summary.Flags & MV1_ANIMVALUE_MATRIX) ? 1 : (state->ScaleUsed || parentScaled);
    } else {
      MATRIX_4X3T local;
      uint8_t scaled = 0;
      MV1_BlendLocal(&local, model, index, &scaled);
      Mat4x3F_Multiply(&frame->WorldMatrix, &local, parent);
      frame->WorldMatrixScaled = scaled || parentScaled;
    }
  }
  // This has to come last, since the bone matrices are built from the world matrix that was just
  // set.
  MV1UpdateSkinBoneMatrices(model, frame);
}

// Writes modelOut only on success, so callers must test the returned frame before they use the
// model.
static MV1_INST_FRAME *MV1_GetFrame(int modelHandle, int frameIndex, MV1_INST_MODEL **modelOut) {
  MV1_INST_MODEL *model = MV1_GetModel(modelHandle);
  if (model == nullptr || frameIndex < 0 || frameIndex >= model->Base->FrameCount) return nullptr;
  *modelOut = model;
  return &model->Frames[frameIndex];
}

static MAT4F MV1_IdentityMat4F(void) {
  MAT4F m;
  Mat4F_SetIdentity(&m);
  return m;
}

// ---- Public functions: toolkit -------------------------------------------------------------------

void MV1_SinCos(float angle, float *sine, float *cosine) {
  // A NaN angle fails both comparisons and so takes the exact path along with the large angles.
  if (angle >= -MV1_FAST_SIN_LIMIT && angle <= MV1_FAST_SIN_LIMIT) {
    Base_InitSinTable();
    // At this size neighbouring floats are exactly 1 apart, so the addition rounds the scaled
    // angle to a whole table step and leaves it in the low mantissa bits. For pi/2 the step is
    // 16384.
    const float sum = angle * MV1_FAST_SIN_SCALE + MV1_FAST_SIN_ROUND;
    uint32_t bits;
    std::memcpy(&bits, &sum, sizeof(bits));
    // Keeping 16 bits wraps whole turns and negative angles as well: -pi/2 is step -16384, which
    // becomes 49152. The cosine is read a quarter turn (16384) further on, here at 65536, which
    // wraps to 0.
    const uint32_t index = bits & 0xFFFFu;
    *sine = FAST_SIN_TABLE[index];
    *cosine = FAST_SIN_TABLE[(index + 16384u) & 0xFFFFu];
  } else {
    Base_SinCos(angle, sine, cosine);
  }
}

// Gives the code with the axis sequence read backwards, such as XYZ (0) to ZYX (5) or XZY (1) to
// YZX (2). Together with negated angles this yields the inverse rotation. An unknown code comes
// back unchanged.
int MV1_ReverseRotateOrder(int order) {
  static constexpr int reverse[6] = {5, 2, 1, 4, 3, 0};
  return order >= 0 && order < 6 ? reverse[order] : order;
}

void Mat4x3F_SetIdentity(MATRIX_4X3T *out) {
  std::memset(out, 0, sizeof(*out));
  out->m[0][0] = out->m[1][1] = out->m[2][2] = 1.0f;
}

// Applies a first and then b, so a local matrix goes in as a and the parent as b. The missing
// fourth row counts as 0, 0, 0, 1, which is why b's translation is added separately.
void Mat4x3F_Multiply(MATRIX_4X3T *out, const MATRIX_4X3T *a, const MATRIX_4X3T *b) {
  // The result is built aside so that out may be the same matrix as a or b, which
  // MV1MakeAnimLocalMatrix relies on.
  MATRIX_4X3T r;
  for (int i = 0; i < 3; ++i) {
    for (int c = 0; c < 4; ++c) {
      r.m[i][c] = b->m[i][0] * a->m[0][c] + b->m[i][1] * a->m[1][c] + b->m[i][2] * a->m[2][c];
    }
    r.m[i][3] += b->m[i][3];
  }
  *out = r;
}

// Gives the same result as Mat4x3F_Multiply when the 3x3 part of a is the identity. That part is
// never read, so a rotation or scale in a would be lost silently.
void Mat4x3F_MultiplyTranslation(MATRIX_4X3T *out, const MATRIX_4X3T *a, const MATRIX_4X3T *b) {
  MATRIX_4X3T r;
  for (int i = 0; i < 3; ++i) {
    r.m[i][0] = b->m[i][0];
    r.m[i][1] = b->m[i][1];
    r.m[i][2] = b->m[i][2];
    r.m[i][3] = b->m[i][0] * a->m[0][3] + b->m[i][1] * a->m[1][3] + b->m[i][2] * a->m[2][3] + b->m[i][3];
  }
  *out = r;
}

void Mat4x3F_AddScaled(MATRIX_4X3T *acc, const MATRIX_4X3T *m, float s) {
  for (int i = 0; i < 3; ++i) {
    for (int c = 0; c < 4; ++c) acc->m[i][c] += m->m[i][c] * s;
  }
}

// d null: acc += m.
void Mat4x3F_AddDifference(MATRIX_4X3T *acc, const MATRIX_4X3T *m, const MATRIX_4X3T *d) {
  for (int i = 0; i < 3; ++i) {
    for (int c = 0; c < 4; ++c) acc->m[i][c] += m->m[i][c] - (d != nullptr ? d->m[i][c] : 0.0f);
  }
}

void Mat4x3F_AddScaledDifference(MATRIX_4X3T *acc, const MATRIX_4X3T *m, const MATRIX_4X3T *d, float s) {
  for (int i = 0; i < 3; ++i) {
    for (int c = 0; c < 4; ++c) acc->m[i][c] += (m->m[i][c] - d->m[i][c]) * s;
  }
}

void Mat4x3_Scale(MATRIX_4X3T *out, const MATRIX_4X3T *m, float s) {
  for (int i = 0; i < 3; ++i) {
    for (int c = 0; c < 4; ++c) out->m[i][c] = m->m[i][c] * s;
  }
}

void Mat4x3_TransformPosition(VEC3F *out, const VEC3F *v, const MATRIX_4X3T *m) {
  // The copy lets out and v be the same vector.
  const VEC3F p = *v;
  out->x = m->m[0][0] * p.x + m->m[0][1] * p.y + m->m[0][2] * p.z + m->m[0][3];
  out->y = m->m[1][0] * p.x + m->m[1][1] * p.y + m->m[1][2] * p.z + m->m[1][3];
  out->z = m->m[2][0] * p.x + m->m[2][1] * p.y + m->m[2][2] * p.z + m->m[2][3];
}

// MAT4F keeps its translation in row 3, MATRIX_4X3T in column 3, so the conversion transposes. The
// last column of the MAT4F is dropped and taken to be 0, 0, 0, 1.
void Mat4F_ToMat4x3(MATRIX_4X3T *out, const MAT4F *m) {
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 4; ++c) out->m[r][c] = m->m[c][r];
  }
}

void Mat4x3_ToMat4F(MAT4F *out, const MATRIX_4X3T *e) {
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 4; ++c) out->m[c][r] = e->m[r][c];
  }
  out->m[0][3] = out->m[1][3] = out->m[2][3] = 0.0f;
  out->m[3][3] = 1.0f;
}

void Mat4x3F_SetInverse(MATRIX_4X3T *out, const MATRIX_4X3T *m) {
  const double a00 = m->m[0][0], a01 = m->m[0][1], a02 = m->m[0][2];
  const double a10 = m->m[1][0], a11 = m->m[1][1], a12 = m->m[1][2];
  const double a20 = m->m[2][0], a21 = m->m[2][1], a22 = m->m[2][2];
  // These are the cofactors already in transposed place, so dividing them by the determinant gives
  // the inverse directly. Doubles limit the loss when nearly equal products are subtracted.
  const double c00 = a11 * a22 - a12 * a21, c01 = a02 * a21 - a01 * a22, c02 = a01 * a12 - a02 * a11;
  const double c10 = a12 * a20 - a10 * a22, c11 = a00 * a22 - a02 * a20, c12 = a02 * a10 - a00 * a12;
  const double c20 = a10 * a21 - a11 * a20, c21 = a01 * a20 - a00 * a21, c22 = a00 * a11 - a01 * a10;
  const double det = a00 * c00 + a01 * c10 + a02 * c20;
  // A matrix without an inverse, such as one with a zero scale on an axis, gives the identity.
  // Callers get no other sign of the failure.
  if (det == 0.0 || !std::isfinite(det)) {
    Mat4x3F_SetIdentity(out);
    return;
  }
  const double inv[3][3] = {{c00 / det, c01 / det, c02 / det}, {c10 / det, c11 / det, c12 / det},
                            {c20 / det, c21 / det, c22 / det}};
  const double t[3] = {m->m[0][3], m->m[1][3], m->m[2][3]};
  MATRIX_4X3T r;
  for (int i = 0; i < 3; ++i) {
    for (int c = 0; c < 3; ++c) r.m[i][c] = float(inv[i][c]);
    // From p' = A * p + t follows p = inv(A) * p' - inv(A) * t, so the inverse's translation is
    // the old one turned back and negated.
    r.m[i][3] = float(-(inv[i][0] * t[0] + inv[i][1] * t[1] + inv[i][2] * t[2]));
  }
  *out = r;
}

void Mat4x3F_RotationXYZ(MATRIX_4X3T *out, float x, float y, float z) { MV1_RotationOfAngles(out, 0, x, y, z); }
void Mat4x3F_RotationXZY(MATRIX_4X3T *out, float x, float y, float z) { MV1_RotationOfAngles(out, 1, x, y, z); }
void Mat4x3F_RotationYZX(MATRIX_4X3T *out, float x, float y, float z) { MV1_RotationOfAngles(out, 2, x, y, z); }
void Mat4x3F_RotationYXZ(MATRIX_4X3T *out, float x, float y, float z) { MV1_RotationOfAngles(out, 3, x, y, z); }
void Mat4x3F_RotationZXY(MATRIX_4X3T *out, float x, float y, float z) { MV1_RotationOfAngles(out, 4, x, y, z); }
void Mat4x3F_RotationZYX(MATRIX_4X3T *out, float x, float y, float z) { MV1_RotationOfAngles(out, 5, x, y, z); }

void Mat4x3F_RotationOrder(MATRIX_4X3T *out, int order, float x, float y, float z) {
  MV1_RotationOfAngles(out, order, x, y, z);
}

// Exposed for the matrix-blend path, which interpolates sines and cosines per axis.
void MV1_RotationFromSinCos(MATRIX_4X3T *out, int order, const float sines[3], const float cosines[3]) {
  MV1_StoreRotation(out, order, sines, cosines);
}

// For a unit quaternion this is the transpose of what Mat4x3F_RotationQuaternionDirect makes, so
// the same four numbers turn the opposite way. With z = w = sqrt(0.5), m[0][1] is 1 here and -1
// there. A quaternion that is not of unit length also scales the result by its squared length.
void Mat4x3F_RotationQuaternion(MATRIX_4X3T *out, const float q[4]) {
  const float x = q[0], y = q[1], z = q[2], w = q[3];
  out->m[0][0] = w * w + x * x - y * y - z * z;
  out->m[0][1] = 2.0f * (x * y + z * w);
  out->m[0][2] = 2.0f * (x * z - y * w);
  out->m[1][0] = 2.0f * (x * y - z * w);
  out->m[1][1] = w * w - x * x + y * y - z * z;
  out->m[1][2] = 2.0f * (y * z + x * w);
  out->m[2][0] = 2.0f * (x * z + y * w);
  out->m[2][1] = 2.0f * (y * z - x * w);
  out->m[2][2] = w * w - x * x - y * y + z * z;
  out->m[0][3] = out->m[1][3] = out->m[2][3] = 0.0f;
}

// Has the same sense of rotation as the Euler builders: a quarter turn around Z gives m[0][1] = -1
// in both.
void Mat4x3F_RotationQuaternionDirect(MATRIX_4X3T *out, const float q[4]) {
  const float x = q[0], y = q[1], z = q[2], w = q[3];
  out->m[0][0] = 1.0f - 2.0f * y * y - 2.0f * z * z;
  out->m[0][1] = 2.0f * x * y - 2.0f * w * z;
  out->m[0][2] = 2.0f * x * z + 2.0f * w * y;
  out->m[1][0] = 2.0f * x * y + 2.0f * w * z;
  out->m[1][1] = 1.0f - 2.0f * z * z - 2.0f * x * x;
  out->m[1][2] = 2.0f * y * z - 2.0f * w * x;
  out->m[2][0] = 2.0f * x * z - 2.0f * w * y;
  out->m[2][1] = 2.0f * y * z + 2.0f * w * x;
  out->m[2][2] = 1.0f - 2.0f * x * x - 2.0f * y * y;
  out->m[0][3] = out->m[1][3] = out->m[2][3] = 0.0f;
}

// A row without length (a blend of opposite rotations, or all rates 0 around a degenerate pose) would
// give infinities: such a row is replaced by a unit row perpendicular to the others.
void MV1_Orthonormalize(MATRIX_4X3T *m, float sx, float sy, float sz) {
  auto length = [](const float *r) { return std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]); };
  auto cross = [](float *out, const float *a, const float *b) {
    const float x = a[1] * b[2] - a[2] * b[1], y = a[2] * b[0] - a[0] * b[2], z = a[0] * b[1] - a[1] * b[0];
    out[0] = x;
    out[1] = y;
    out[2] = z;
  };
  // Row 2 keeps its direction and row 1 only fixes the plane. Row 0 is computed anew from these
  // two, so its old content has no influence on the result.
  float *r0 = m->m[0], *r1 = m->m[1], *r2 = m->m[2];
  float l = length(r2);
  // Written as a negated comparison so that a NaN length also ends up in the fallback.
  if (!(l > MV1_ORTHO_MIN_LENGTH) || !std::isfinite(l)) {
    r2[0] = 0.0f;
    r2[1] = 0.0f;
    r2[2] = 1.0f;
  } else {
    r2[0] /= l;
    r2[1] /= l;
    r2[2] /= l;
  }
  cross(r0, r1, r2);
  l = length(r0);
  if (!(l > MV1_ORTHO_MIN_LENGTH) || !std::isfinite(l)) {
    // Row 1 lies along row 2 (or has no length): any axis not along row 2 gives a perpendicular row 0.
    const float axis[3] = {std::fabs(r2[0]) < 0.9f ? 1.0f : 0.0f, std::fabs(r2[0]) < 0.9f ? 0.0f : 1.0f, 0.0f};
    cross(r0, axis, r2);
    l = length(r0);
  }
  r0[0] /= l;
  r0[1] /= l;
  r0[2] /= l;
  // Rows 2 and 0 are perpendicular and of unit length by now, so their cross product needs no
  // division.
  cross(r1, r2, r0);
  if (sx != 1.0f || sy != 1.0f || sz != 1.0f) {
    for (int c = 0; c < 3; ++c) {
      r0[c] *= sx;
      r1[c] *= sy;
      r2[c] *= sz;
    }
  }
}

void MV1MakeAnimLocalMatrix(MATRIX_4X3T *out, uint32_t flags, const VEC3F *translate, const VEC3F *scale,
                            int rotateOrder, const VEC3F *preRotate, const VEC3F *rotate, const VEC3F *postRotate,
                            const float quaternion[4]) {
  // The rotation sources exclude one another, in this order: quaternion, direct quaternion, then
  // Euler angles. The pre and post rotations count only on the Euler path.
  if (flags & MV1_ANIMVALUE_QUATERNION) {
    Mat4x3F_RotationQuaternion(out, quaternion);
  } else if (flags & MV1_ANIMVALUE_QUATERNION_DIRECT) {
    Mat4x3F_RotationQuaternionDirect(out, quaternion);
  } else if ((flags & MV1_ANIMVALUE_ROTATE) && preRotate == nullptr && postRotate == nullptr) {
    Mat4x3F_RotationOrder(out, rotateOrder, rotate->x, rotate->y, rotate->z);
  } else if (preRotate != nullptr || postRotate != nullptr) {
    MATRIX_4X3T main;
    // With a pre or post rotation present, rotate is read even when the flags lack the rotate bit,
    // so it must hold usable angles then.
    Mat4x3F_RotationOrder(&main, rotateOrder, rotate->x, rotate->y, rotate->z);
    if (preRotate != nullptr) {
      MATRIX_4X3T pre;
      Mat4x3F_RotationOrder(&pre, rotateOrder, preRotate->x, preRotate->y, preRotate->z);
      Mat4x3F_Multiply(&main, &main, &pre);
    }
    if (postRotate != nullptr) {
      MATRIX_4X3T postInverse;
      // The inverse of an Euler rotation takes the negated angles in the reversed axis order. A
      // post rotation of X 30 and Z 90 in order XYZ is undone by Z -90 and then X -30.
      Mat4x3F_RotationOrder(&postInverse, MV1_ReverseRotateOrder(rotateOrder), -postRotate->x, -postRotate->y,
                            -postRotate->z);
      // A point thus passes through the inverse post rotation, then the main rotation, then the
      // pre rotation.
      Mat4x3F_Multiply(&main, &postInverse, &main);
    }
    *out = main;
  } else {
    Mat4x3F_SetIdentity(out);
  }
  const bool translated = (flags & MV1_ANIMVALUE_TRANSLATE) != 0;
  out->m[0][3] = translated ? translate->x : 0.0f;
  out->m[1][3] = translated ? translate->y : 0.0f;
  out->m[2][3] = translated ? translate->z : 0.0f;
  if (flags & MV1_ANIMVALUE_SCALE) {
    // Only columns 0 to 2 are scaled, so the scale acts before the rotation and the translation
    // keeps its size.
    for (int r = 0; r < 3; ++r) {
      out->m[r][0] *= scale->x;
      out->m[r][1] *= scale->y;
      out->m[r][2] *= scale->z;
    }
  }
}

// ---- Public functions: refresh -------------------------------------------------------------------

void MV1FlagChange(const MV1_CHANGE_INFO *info, uint32_t *word) {
  // A set check bit is taken to mean that the whole fill was done before, so repeated changes cost
  // one test. The bits of a fill must therefore be set and cleared together.
  if (*word & info->CheckBit) return;
  if (info->Fill == nullptr) {
    *word |= info->CheckBit;
    return;
  }
  // The fill starts at the word that holds the check bit and marks everything that depends on this
  // change, Size words long.
  for (uint32_t i = 0; i < info->Size; ++i) word[i] |= info->Fill[i];
}

void MV1UpdateSkinBoneMatrices(MV1_INST_MODEL *model, MV1_INST_FRAME *frame) {
  const MV1_BASE_FRAME *baseFrame = frame->BaseData;
  MV1_BASE_MODEL *base = model->Base;
  for (int b = 0; b < baseFrame->SkinBoneCount; ++b) {
    const MV1_BASE_SKINBONE *bone = &baseFrame->SkinBones[b];
    // The bone's position in the model-wide SkinBones array selects its output matrix, so a
    // frame's SkinBones must point into that same array.
    MATRIX_4X3T *out = &model->SkinBoneMatrices[bone - base->SkinBones];
    // Here a value other than 0 means translation only and 0 means a full matrix, unlike the
    // LocalMatrixKind of frames, where 0 stands for the identity.
    if (bone->ModelLocalMatrixKind != 0) {
      Mat4x3F_MultiplyTranslation(out, &bone->ModelLocalMatrix, &frame->WorldMatrix);
    } else {
      Mat4x3F_Multiply(out, &bone->ModelLocalMatrix, &frame->WorldMatrix);
    }
    for (int u = 0; u < bone->UseFrameCount; ++u) {
      // The frames that use this bone get new skinned positions even if they did not move
      // themselves, so their polygon lists go stale too.
      const int user = bone->UseFrames[u].Frame;
      if (user >= 0 && user < base->FrameCount) MV1_ClearReferenceValidity(&model->Frames[user]);
    }
  }
}

void MV1EvaluatePendingAnims(MV1_INST_MODEL *model) {
  for (int slot = 0; slot < model->AnimSlotCapacity; ++slot) {
    MV1_ANIM_SLOT *s = &model->AnimSlots[slot];
    if (s->Used && s->AnimSetInst != nullptr && !s->AnimSetInst->Evaluated) MV1EvaluateAnimSet(model, slot, s->AnimSetInst);
  }
  model->AnimEvaluated = 1;
}

// Recomputes just what the change bits name. A change must both clear MatrixValid and set its
// bits: without the first this returns at once, and without the second the frame is passed over.
void MV1RefreshMatrices(MV1_INST_MODEL *model) {
  if (model->MatrixValid) return;
  model->PolyListValid[2] = model->PolyListValid[3] = 0;
  // Pending sets are evaluated before the change bits are read and the frames are blended, so both
  // steps work on current animation states.
  if (!model->AnimEvaluated) MV1EvaluatePendingAnims(model);
  if (model->MatrixChangeTable[0] & 1u) MV1_RefreshModelWorld(model);
  MV1_BASE_MODEL *base = model->Base;
  // Goes through the frames in index order and reads each parent's world matrix as it stands, so a
  // parent must come before its children in the array.
  for (int i = 0; i < base->FrameCount; ++i) {
    MV1_INST_FRAME *frame = &model->Frames[i];
    if (*frame->MatrixChangeWord & frame->MatrixChangeInfo->CheckBit) MV1_RefreshFrame(model, frame);
  }
  // The bits are cleared only after the loop, since each frame tests its own bit during it.
  std::memset(model->MatrixChangeTable, 0, model->MatrixChangeTableSize);
  model->MatrixValid = 1;
}

// ---- Public functions: the game's matrix calls ---------------------------------------------------

int MV1SetModelWorldMatrix(int modelHandle, const MAT4F *matrix) {
  MV1_INST_MODEL *model = MV1_GetModel(modelHandle);
  if (model == nullptr || matrix == nullptr) return -1;
  const MAT4F identity = MV1_IdentityMat4F();
  // The identity is the signal to remove the override, and the model then returns to its own
  // translation, rotation and scale. The comparison is bytewise, so a matrix with -0.0 in place of
  // 0.0 is not recognised as the identity.
  const bool isIdentity = std::memcmp(matrix, &identity, sizeof(MAT4F)) == 0;
  MATRIX_4X3T m;
  Mat4F_ToMat4x3(&m, matrix);
  // Both early returns cover calls that change nothing, so setting the same matrix every frame
  // does not force a recomputation.
  if (!model->WorldMatrixOverrideSet && isIdentity) return 0;
  if (model->WorldMatrixOverrideSet && !isIdentity && std::memcmp(&m, &model->WorldMatrixOverride, sizeof(m)) == 0) {
    return 0;
  }
  model->WorldMatrixOverrideSet = isIdentity ? 0 : 1;
  if (!isIdentity) model->WorldMatrixOverride = m;
  model->MatrixValid = 0;
  // Moving the model moves every frame, so the whole table is marked. Bit 0 already set is taken
  // as proof that this was done.
  if ((model->MatrixChangeTable[0] & 1u) == 0) std::memset(model->MatrixChangeTable, 0xFF, model->MatrixChangeTableSize);
  return 0;
}

int MV1SetFrameUserMatrix(int modelHandle, int frameIndex, const MAT4F *matrix) {
  MV1_INST_MODEL *model = nullptr;
  MV1_INST_FRAME *frame = MV1_GetFrame(modelHandle, frameIndex, &model);
  if (frame == nullptr || matrix == nullptr) return -1;
  Mat4F_ToMat4x3(&frame->UserMatrix, matrix);
  // The identity has no special meaning here: it is stored as a user matrix like any other and
  // keeps animations and the default pose out of this frame.
  frame->UserMatrixSet = 1;
  model->MatrixValid = 0;
  MV1FlagChange(frame->MatrixChangeInfo, frame->MatrixChangeWord);
  return 0;
}

MAT4F MV1GetFrameWorldMatrix(int modelHandle, int frameIndex) {
  MV1_INST_MODEL *model = nullptr;
  MV1_INST_FRAME *frame = MV1_GetFrame(modelHandle, frameIndex, &model);
  // An invalid handle or index gives the identity, which the caller cannot tell from a frame that
  // really has that matrix.
  if (frame == nullptr) return MV1_IdentityMat4F();
  MV1RefreshMatrices(model);
  MAT4F out;
  Mat4x3_ToMat4F(&out, &frame->WorldMatrix);
  return out;
}

VEC3F MV1GetFrameWorldPosition(int modelHandle, int frameIndex) {
  MV1_INST_MODEL *model = nullptr;
  MV1_INST_FRAME *frame = MV1_GetFrame(modelHandle, frameIndex, &model);
  if (frame == nullptr) return VEC3F{0.0f, 0.0f, 0.0f};
  MV1RefreshMatrices(model);
  return VEC3F{frame->WorldMatrix.m[0][3], frame->WorldMatrix.m[1][3], frame->WorldMatrix.m[2][3]};
}

MAT4F MV1ComputeFrameLocalMatrix(int modelHandle, int frameIndex) {
  MV1_INST_MODEL *model = nullptr;
  MV1_INST_FRAME *frame = MV1_GetFrame(modelHandle, frameIndex, &model);
  if (frame == nullptr) return MV1_IdentityMat4F();
  // Refreshing first makes sure that pending animation sets are evaluated before the blend table
  // is read below.
  MV1RefreshMatrices(model);
  const MV1_BASE_FRAME *base = frame->BaseData;
  MATRIX_4X3T local;
  // Follows the same choice of source as MV1_RefreshFrame but stops before the parent is applied.
  // A world matrix override is not considered, as it has no local form.
  if (frame->UserMatrixSet) {
    local = frame->UserMatrix;
  } else if (model->AnimSlotUsedCount == 0) {
    local = base->InitLocalMatrix;
  } else {
    const MV1_BLEND_SUMMARY summary = MV1_SummarizeBlend(model, frameIndex);
    if (summary.Count == 0) {
      Mat4x3F_SetIdentity(&local);
      if (base->LocalMatrixKind == 1) {
        for (int r = 0; r < 3; ++r) local.m[r][3] = base->InitLocalMatrix.m[r][3];
      } else if (base->LocalMatrixKind != 0) {
        local = base->InitLocalMatrix;
      }
    } else if (summary.Count == 1 && summary.RateSum == 1.0f) {
      local = *MV1_SingleLocal(summary.Last->AnimInst, base, summary.Flags);
    } else {
      uint8_t scaled = 0;
      MV1_BlendLocal(&local, model, frameIndex, &scaled);
    }
  }
  MAT4F out;
  Mat4x3_ToMat4F(&out, &local);
  return out;
}
