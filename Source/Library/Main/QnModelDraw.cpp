// The model draw front end: MV1RenderModel draws an instance at once or queues it into the pending
// pack-draw batch; drawing brings the combined draw states (visibility, colour scales, opacity down
// the frame hierarchy) up to date, skips frames outside the view frustum, sorts the visible meshes
// into an opaque and two semi-transparent lists and hands each mesh to the renderer of the active
// graphics API through the dispatch. Also the creation and release of every model's buffers when the
// device comes and goes, and what the hardware renderers share of their buffers: the list vertices and
// pack-copy indices they lay out and the shape update that hands them the shaped lists.
// Calls: QnGraphicsDispatch (vertex batch), the mask screen, the model records and handles, the
// renderer dispatch (QnModelDrawWin). State: the pending instance and the draw work
// buffer in g_MV1Module.

#include "QnModel.h"

#include <cmath>
#include <cstring>

#include "QnGraphics.h"
#include "QnGraphicsGraph.h"
#include "QnMask.h"
#include "QnMemory.h"
#include "QnMovie.h"

// ---- Internal functions --------------------------------------------------------------------------

// Calls step for every record of a handle type, lowest index first; nothing when the type is not set up.
template <typename STEP> static void MV1Draw_ForEachHandle(int type, STEP step) {
  // Holds a reference, so Num and HighestIndex are read again on each turn and a step that changes
  // the table is noticed. Empty slots between live records are null and are skipped.
  HANDLE_TYPE_MANAGER &manager = HandleManagerTable[type];
  if (!manager.Initialized) return;
  for (int i = manager.LowestIndex; manager.Num > 0 && i <= manager.HighestIndex; ++i) {
    HANDLE_HEADER *record = manager.Records[i];
    if (record != nullptr) step(record->Handle);
  }
}

// A missing word or info counts as unchanged, so callers can pass the pointers of a frame or mesh
// without checking them first.
static bool MV1Draw_ChangeBit(const uint32_t *word, const MV1_CHANGE_INFO *info) {
  return word != nullptr && info != nullptr && (*word & info->CheckBit) != 0;
}

// Own state s combined with the parent's combined state.
struct MV1_COMBINED {
  uint8_t Visible, UseColorScale;
  // The order is diffuse, ambient, specular, emissive. MV1Draw_CombinedOf, MV1Draw_ModelState and
  // the arrays in MV1Draw_Combine rely on it, so a change of order has to be made in each of them.
  COLOR_RGBAF Scales[4];
  float OpacityRate;
};

template <typename ELEMENT> static MV1_COMBINED MV1Draw_CombinedOf(const ELEMENT &e) {
  return MV1_COMBINED{e.CombinedVisible, e.CombinedUseColorScale,
                      {e.CombinedDiffuseScale, e.CombinedAmbientScale, e.CombinedSpecularScale, e.CombinedEmissiveScale},
                      e.CombinedOpacityRate};
}

// The model is the root of the hierarchy and has nothing above it, so its own draw state serves
// directly as the combined state for the top frames.
static MV1_COMBINED MV1Draw_ModelState(const MV1_INST_MODEL *model) {
  const MV1_DRAW_STATE &s = model->DrawState;
  return MV1_COMBINED{s.Visible, s.UseColorScale, {s.DiffuseScale, s.AmbientScale, s.SpecularScale, s.EmissiveScale}, s.OpacityRate};
}

// Visibility is an AND of own and parent state and opacity is a product, so 0.5 under a parent at
// 0.5 gives 0.25. The parent must already be combined, since only its finished values are read
// here.
template <typename ELEMENT> static void MV1Draw_Combine(ELEMENT &e, const MV1_COMBINED &parent) {
  const MV1_DRAW_STATE &s = e.DrawState;
  e.CombinedVisible = s.Visible != 0 && parent.Visible != 0 ? 1 : 0;
  e.CombinedOpacityRate = s.OpacityRate * parent.OpacityRate;
  const COLOR_RGBAF own[4] = {s.DiffuseScale, s.AmbientScale, s.SpecularScale, s.EmissiveScale};
  COLOR_RGBAF *out[4] = {&e.CombinedDiffuseScale, &e.CombinedAmbientScale, &e.CombinedSpecularScale, &e.CombinedEmissiveScale};
  // Scales multiply only when both levels use them; otherwise the one level in use is taken over
  // unchanged.
  if (parent.UseColorScale && s.UseColorScale) {
    for (int i = 0; i < 4; ++i) {
      *out[i] = COLOR_RGBAF{own[i].r * parent.Scales[i].r, own[i].g * parent.Scales[i].g, own[i].b * parent.Scales[i].b,
                            own[i].a * parent.Scales[i].a};
    }
    e.CombinedUseColorScale = 1;
  } else if (parent.UseColorScale) {
    for (int i = 0; i < 4; ++i) *out[i] = parent.Scales[i];
    e.CombinedUseColorScale = 1;
  } else if (s.UseColorScale) {
    for (int i = 0; i < 4; ++i) *out[i] = own[i];
    e.CombinedUseColorScale = 1;
  } else {
    // The four combined scales keep their old values here, so a reader must test
    // CombinedUseColorScale before using them, as MV1ResolveMeshTranslucency does.
    e.CombinedUseColorScale = 0;
  }
  // Opacity and diffuse alpha feed the cached translucency, so any recombination drops it and the
  // next query works it out again.
  e.SemiTransStateValid = 0;
}

static MV1_COMBINED MV1Draw_ParentState(const MV1_INST_FRAME *frame) {
  return frame->Parent != nullptr ? MV1Draw_CombinedOf(*frame->Parent) : MV1Draw_ModelState(frame->Container);
}

// The frame comes first because its meshes take its fresh combined state as their parent.
static void MV1Draw_CombineFrameAndMeshes(MV1_INST_FRAME *frame) {
  MV1Draw_Combine(*frame, MV1Draw_ParentState(frame));
  const MV1_COMBINED mine = MV1Draw_CombinedOf(*frame);
  for (int m = 0; m < frame->BaseData->MeshCount; ++m) MV1Draw_Combine(frame->Meshes[m], mine);
}

// Depth first, a frame before its children and a child's siblings after its subtree. The walk climbs
// back through the parents, so neither the depth nor the number of children is bounded.
static void MV1Draw_WalkSubtree(MV1_INST_FRAME *top) {
  MV1_INST_FRAME *frame = top;
  for (;;) {
    MV1Draw_CombineFrameAndMeshes(frame);
    // Going down always enters the first child; the siblings are reached later from the climb.
    // With top holding A and B, and A holding A1, the order is top, A, A1, B.
    if (frame->ChildCount > 0) {
      frame = frame->ChildList[0];
      continue;
    }
    while (frame != top && frame->ChildIndex + 1 >= frame->Parent->ChildCount) frame = frame->Parent;
    // Arriving back at top means its whole subtree is done. The test comes before the sibling step
    // so that siblings of top are not touched.
    if (frame == top) return;
    frame = frame->Parent->ChildList[frame->ChildIndex + 1];
  }
}

// The first third (opaque), second and third (semi-transparent) of the draw work buffer.
static int MV1Draw_WorkBuffer(int meshCount) {
  // The buffer only grows, and its old contents are not kept when it does. After a failed
  // allocation both pointer and count are cleared, so the next call tries again.
  if (g_MV1Module.DrawWorkBufferMeshes >= meshCount && g_MV1Module.DrawWorkBuffer != nullptr) return 0;
  Memory_Free(g_MV1Module.DrawWorkBuffer);
  g_MV1Module.DrawWorkBuffer = nullptr;
  g_MV1Module.DrawWorkBufferMeshes = 0;
  // Any one of the three lists may have to take every mesh, so each gets room for meshCount
  // pointers: 40 meshes need 120.
  g_MV1Module.DrawWorkBuffer = MEMORY_ALLOC(uint64_t(meshCount) * 3 * sizeof(MV1_INST_MESH *));
  if (g_MV1Module.DrawWorkBuffer == nullptr) return -1;
  g_MV1Module.DrawWorkBufferMeshes = meshCount;
  return 0;
}

// Tests the frame's local bounding box by moving its eight corners into world space, so
// WorldMatrix has to be current.
static bool MV1Draw_FrameOutsideView(const MV1_INST_FRAME *frame) {
  const MV1_BASE_FRAME *base = frame->BaseData;
  VEC3F corners[8];
  for (int i = 0; i < 8; ++i) {
    // Bits 0, 1 and 2 of i choose the maximum on x, y and z: corner 5 is max x, min y, max z.
    const VEC3F local = {(i & 1) ? base->MaxPosition.x : base->MinPosition.x, (i & 2) ? base->MaxPosition.y : base->MinPosition.y,
                         (i & 4) ? base->MaxPosition.z : base->MinPosition.z};
    Mat4x3_TransformPosition(&corners[i], &local, &frame->WorldMatrix);
  }
  return CheckPointsOutsideViewFrustum(corners) != 0;
}

// ---- Public functions ----------------------------------------------------------------------------

void MV1ClearChangeBits(const MV1_CHANGE_INFO *info, uint32_t *table) {
  if (info == nullptr || table == nullptr) return;
  // Without a fill mask only the info's own bit is cleared. With one, Size words from Target
  // onward are masked, which lets a single info clear a whole range of bits.
  if (info->Fill == nullptr || info->Size == 0) {
    table[info->Target] &= ~info->CheckBit;
    return;
  }
  for (uint32_t i = 0; i < info->Size; ++i) table[info->Target + int(i)] &= ~info->Fill[i];
}

// Brings combined states up to date from a frame or, when frame is null, from the frame that holds
// the mesh. It does the least work the change bits allow: one mesh, one subtree or the whole
// model.
void MV1CombineDrawState(MV1_INST_FRAME *frame, MV1_INST_MESH *mesh) {
  MV1_INST_FRAME *start = frame != nullptr ? frame : (mesh != nullptr ? mesh->Container : nullptr);
  if (start == nullptr) return;
  MV1_INST_MODEL *model = start->Container;
  // The frame itself is current, so only the mesh can be stale and it is combined alone. With a
  // frame and no mesh there is nothing to do.
  if (!MV1Draw_ChangeBit(start->DrawChangeWord, start->DrawChangeInfo)) {
    if (mesh != nullptr) {
      MV1Draw_Combine(*mesh, MV1Draw_CombinedOf(*mesh->Container));
      MV1ClearChangeBits(mesh->DrawChangeInfo, model->DrawChangeTable);
    }
    return;
  }
  // Bit 0 of the first word stands for a change to the whole model. The walk does not read change
  // bits, so the table can be emptied before it starts.
  if (model->DrawChangeTable[0] & 1u) {
    std::memset(model->DrawChangeTable, 0, model->DrawChangeTableSize);  // a size in bytes
    for (int i = 0; i < model->TopFrameCount; ++i) MV1Draw_WalkSubtree(model->TopFrames[i]);
    return;
  }
  // A changed parent has stale combined values, so starting below it would spread them. The climb
  // stops at the first ancestor without a change bit, whose combined state is used as it is.
  MV1_INST_FRAME *top = start;
  while (top->Parent != nullptr && MV1Draw_ChangeBit(top->Parent->DrawChangeWord, top->Parent->DrawChangeInfo)) top = top->Parent;
  MV1ClearChangeBits(top->DrawChangeInfo, model->DrawChangeTable);
  MV1Draw_WalkSubtree(top);
}

// Returns 0 for opaque, 1 for semi-transparent and -1 for a bad handle or index. The answer is
// cached in the mesh until MV1Draw_Combine invalidates it.
int MV1ResolveMeshTranslucency(int modelHandle, int meshIndex) {
  MV1_INST_MODEL *model = MV1_GetModel(modelHandle);
  if (model == nullptr || meshIndex < 0 || meshIndex >= model->Base->MeshCount) return -1;
  MV1_INST_MESH *mesh = &model->Meshes[meshIndex];
  // Must come before the cache test, because combining the pending change is what marks an
  // outdated cached answer invalid.
  if (MV1Draw_ChangeBit(mesh->DrawChangeWord, mesh->DrawChangeInfo)) MV1CombineDrawState(nullptr, mesh);
  if (mesh->SemiTransStateValid) return mesh->SemiTransState;
  const MV1_INST_MATERIAL *material = mesh->Material;
  const MV1_BASE_MESH *baseMesh = mesh->BaseData;
  if (material == nullptr) {
    mesh->SemiTransState = 0;
    mesh->SemiTransStateValid = 1;
    return 0;
  }
  // An override of -1 means none, and the material's value applies. Mode and parameter are
  // overridden independently of each other.
  const int mode = mesh->BlendModeOverride != -1 ? mesh->BlendModeOverride : material->DrawBlendMode;
  const int param = mesh->BlendParamOverride != -1 ? mesh->BlendParamOverride : material->DrawBlendParam;
  // The comparison with 1.0f is exact, so a combined opacity of 0.99 already makes the mesh
  // semi-transparent.
  bool opaque = mode == 1 && param == 255 && mesh->CombinedOpacityRate == 1.0f;
  if (baseMesh->UseVertexDiffuseColor) {
    // With vertex colours the vertices' alpha decides, and neither the material's alpha nor the
    // diffuse scale is consulted.
    opaque = opaque && baseMesh->VertexAlphaNotOpaque == 0;
  } else {
    opaque = opaque && material->Diffuse.a == 1.0f && (!mesh->CombinedUseColorScale || mesh->CombinedDiffuseScale.a == 1.0f);
  }
  // Only the first diffuse layer is examined, and an index outside the texture table leaves the
  // mesh opaque. The image in effect is picked in this order: the instance's replacement graph,
  // the instance's own image, the base's replacement graph, the base's image.
  if (opaque && material->DiffuseLayerCount > 0) {
    const int t = material->DiffuseLayers[0].Texture;
    if (t >= 0 && t < model->Base->TextureCount) {
      const MV1_INST_TEXTURE &texture = model->Textures[t];
      const MV1_BASE_TEXTURE &base = *texture.BaseData;
      const int semi = texture.UseUserGraph ? texture.UserGraphSemiTransparent
                       : texture.OwnImageLoaded ? texture.OwnImageSemiTransparent
                       : base.UseUserGraph      ? base.UserGraphSemiTransparent
                                                : base.SemiTransparent;
      opaque = semi == 0;
    }
  }
  mesh->SemiTransState = opaque ? 0 : 1;
  mesh->SemiTransStateValid = 1;
  return mesh->SemiTransState;
}

// Draws the instance immediately, including the copies queued in its pack-draw matrices. Matrices
// must already be refreshed, as MV1RenderModel does before it draws or queues.
int MV1RenderInstanceNow(MV1_INST_MODEL *model) {
  if (!g_MV1Module.Ready) return -1;
  MV1_BASE_MODEL *base = model->Base;
  const int modelHandle = model->Header.Handle;
  // A replacement Graph that plays a movie shows the movie's current picture.
  for (int i = 0; i < base->TextureCount; ++i) {
    const MV1_INST_TEXTURE &texture = model->Textures[i];
    if (!texture.UseUserGraph) continue;
    const GRAPH_HANDLE_DATA *graph = Graphics_Graph_GetData(texture.UserGraphHandle, 0);
    if (graph != nullptr && graph->Orig != nullptr && graph->Orig->MovieHandle != -1) Movie_UpdateFrame(graph->Orig->MovieHandle, 0);
  }
  // The shaped vertices have to reach the buffers before the first mesh that uses them is drawn.
  if (base->ShapeMeshCount > 0) MV1_Hardware_UpdateShapeVertices(modelHandle);
  // Read before the model draw starts and restored on both exits after it, so the caller's added
  // colour survives the draw.
  int red = 0, green = 0, blue = 0;
  GetAddedDrawColor(&red, &green, &blue);
  // Started before the work buffer is taken: the state setters it calls may draw another pending
  // instance, which may grow the buffer.
  MV1_Hardware_StartModelDraw(model);
  if (MV1Draw_WorkBuffer(base->MeshCount) < 0) {
    // The start has already happened, so this exit also has to finish the draw, restore the colour
    // and empty the batch.
    MV1_Hardware_FinishModelDraw();
    SetAddedDrawColor(red, green, blue);
    model->PackDrawCount = 0;
    return -1;
  }
  auto **lists = static_cast<MV1_INST_MESH **>(g_MV1Module.DrawWorkBuffer);
  MV1_INST_MESH **listA = lists, **listB = lists + base->MeshCount, **listC = lists + 2 * base->MeshCount;
  int countA = 0, countB = 0, countC = 0;
  // The copies of a pack-draw model stand in different places, while WorldMatrix describes only
  // one of them, so a test on it could drop visible copies. Shadow map drawing is not culled
  // either.
  const bool cull = !base->UsePackDraw && !g_GraphicsSystem.DrawSettings.DrawingShadowMap;
  for (int f = 0; f < base->FrameCount; ++f) {
    MV1_INST_FRAME *frame = &model->Frames[f];
    if (frame->BaseData->MeshCount <= 0) continue;
    // Combined visibility is only meaningful once pending changes are folded in, so this precedes
    // the test below.
    if (MV1Draw_ChangeBit(frame->DrawChangeWord, frame->DrawChangeInfo)) MV1CombineDrawState(frame, nullptr);
    if (!frame->CombinedVisible) continue;
    // A nonzero FrameValueA exempts the frame from the frustum test.
    if (cull && frame->BaseData->FrameValueA == 0 && MV1Draw_FrameOutsideView(frame)) continue;
    for (int m = 0; m < frame->BaseData->MeshCount; ++m) {
      MV1_INST_MESH *mesh = &frame->Meshes[m];
      // A mesh can change while its frame does not, so it has its own check.
      if (MV1Draw_ChangeBit(mesh->DrawChangeWord, mesh->DrawChangeInfo)) MV1CombineDrawState(nullptr, mesh);
      if (!mesh->CombinedVisible) continue;
      // These models put all their visible meshes into the first list, sorted by material, without
      // asking for translucency.
      if (base->ModelKindFlag != 0) {
        // Material order, after the meshes of the same material already there.
        const int number = int(mesh->BaseData->Material - base->Materials);
        int at = countA;
        while (at > 0 && int(listA[at - 1]->BaseData->Material - base->Materials) > number) --at;
        // The ranges overlap, hence memmove. With material numbers 0, 2, 2, 5 in the list, a new 2
        // stops at position 3 and only the 5 moves up.
        std::memmove(listA + at + 1, listA + at, size_t(countA - at) * sizeof(*listA));
        listA[at] = mesh;
        ++countA;
        continue;
      }
      const int meshIndex = int(mesh - model->Meshes);
      const int semi = mesh->SemiTransStateValid ? mesh->SemiTransState : MV1ResolveMeshTranslucency(modelHandle, meshIndex);
      // A semi-transparent mesh whose base data is not marked so goes to the second list; one
      // already marked in the base data goes to the third.
      if (semi == 0) listA[countA++] = mesh;
      else if (mesh->BaseData->SemiTransparent == 0) listB[countB++] = mesh;
      else listC[countC++] = mesh;
    }
  }
  // Opaque meshes go first so the semi-transparent ones blend over them. Inside the second and
  // third lists the frame and mesh order is kept; there is no sorting by depth.
  for (int i = 0; i < countA; ++i) MV1_Hardware_RenderMesh(listA[i], -1);
  for (int i = 0; i < countB; ++i) MV1_Hardware_RenderMesh(listB[i], -1);
  for (int i = 0; i < countC; ++i) MV1_Hardware_RenderMesh(listC[i], -1);
  MV1_Hardware_FinishModelDraw();
  SetAddedDrawColor(red, green, blue);
  model->PackDrawCount = 0;
  return 0;
}

// Under a mask screen every instance draw, at once or from a pack-draw batch, is wrapped in its own
// begin/after pair: a begin left open would keep the mask's saved picture from ever being put back.
static int MV1Draw_InstanceNowMasked(MV1_INST_MODEL *model) {
  if (!MaskScreen_IsInUse()) return MV1RenderInstanceNow(model);
  // A copy, so begin and after receive the same rectangle even if the draw area setting changes
  // during the draw.
  const RECT_I32 area = g_GraphicsSystem.DrawSettings.DrawArea;
  Mask_DrawBegin(&area);
  const int result = MV1RenderInstanceNow(model);
  if (MaskScreen_IsInUse()) Mask_DrawAfter(&area);
  return result;
}

// Returns -1 only for a bad handle. An invisible, queued or drawn model gives 0, and the result of
// the draw itself is not passed on.
int MV1RenderModel(int modelHandle) {
  MV1_INST_MODEL *model = MV1_GetModel(modelHandle);
  if (model == nullptr) return -1;
  if (!model->DrawState.Visible) return 0;
  // Primitives batched earlier are sent out first, so they keep their place in the drawing order
  // before this model.
  Graphics_Hardware_FlushVertexBatch(0);
  if (!model->MatrixValid) MV1RefreshMatrices(model);
  MV1_BASE_MODEL *base = model->Base;
  if (base->UsePackDraw && base->PackDrawMaxCount > 0) {
    MV1_INST_MODEL *pending = g_MV1Module.PendingPackDraw;
    // Another model's batch is drawn before this one is queued, which keeps the order of the
    // calls. The pending pointer is cleared first because drawing may flush again.
    if (pending != nullptr && pending != model) {
      g_MV1Module.PendingPackDraw = nullptr;
      MV1Draw_InstanceNowMasked(pending);
    }
    // The batch is full. Drawing it sets PackDrawCount back to 0, so with a maximum of 10 the
    // eleventh call draws ten copies and then fills slot 0.
    if (model->PackDrawCount >= base->PackDrawMaxCount && g_MV1Module.PendingPackDraw == model) {
      g_MV1Module.PendingPackDraw = nullptr;
      MV1Draw_InstanceNowMasked(model);
    }
    // A slot holds the skin bone matrices followed by one world matrix per frame, so
    // PackDrawMatrixUnit must cover both. With 20 bones, 5 frames and a unit of 25, slot 2 starts
    // at matrix 50 and its frame 3 is matrix 73. Being copies, they stay as queued when the model
    // is moved and drawn again.
    MATRIX_4X3T *slot = model->PackDrawMatrices + int64_t(model->PackDrawCount) * base->PackDrawMatrixUnit;
    std::memcpy(slot, model->SkinBoneMatrices, size_t(base->SkinBoneCount) * sizeof(MATRIX_4X3T));
    for (int f = 0; f < base->FrameCount; ++f) slot[base->SkinBoneCount + f] = model->Frames[f].WorldMatrix;
    ++model->PackDrawCount;
    g_MV1Module.PendingPackDraw = model;
    return 0;
  }
  MV1Draw_InstanceNowMasked(model);
  return 0;
}

// Returns 0 when nothing is pending, otherwise the result of the draw.
int MV1FlushPendingPackDraw(void) {
  MV1_INST_MODEL *pending = g_MV1Module.PendingPackDraw;
  if (pending == nullptr) return 0;
  // Cleared first: drawing calls state setters that flush again.
  g_MV1Module.PendingPackDraw = nullptr;
  return MV1Draw_InstanceNowMasked(pending);
}

// To be called before state used by drawing changes, so that draws already requested still go out
// with the old state.
void MV1_FlushBeforeChange(void) {
  Graphics_Hardware_FlushVertexBatch(0);
  MV1FlushPendingPackDraw();
}

int MV1CreateAllVertexBuffers(int async) {
  if (!HandleManagerTable[HANDLE_TYPE_MODEL_BASE].Initialized) return -1;
  // Queued draws go out before any buffer is touched.
  MV1_FlushBeforeChange();
  MV1Draw_ForEachHandle(HANDLE_TYPE_MODEL_BASE, [&](int handle) { MV1_Hardware_CreateBaseBuffers(handle, 1, async); });
  return 0;
}

int MV1ReleaseAllVertexBuffers(void) {
  MV1_FlushBeforeChange();
  MV1Draw_ForEachHandle(HANDLE_TYPE_MODEL_BASE, [](int handle) {
    // A load still running in the background could be working on the same record, so it has to end
    // before the buffers are released. The instances below need the same wait.
    Handle_WaitASyncLoad(handle);
    MV1_Hardware_ReleaseBaseBuffers(handle);
  });
  MV1Draw_ForEachHandle(HANDLE_TYPE_MODEL, [](int handle) {
    Handle_WaitASyncLoad(handle);
    MV1_Hardware_ReleaseInstanceBuffers(handle);
  });
  return 0;
}

// Weights below this (or NaN) leave a shape out.
static constexpr float MV1DRAW_SHAPE_MIN_WEIGHT = 1e-7f;

// Adds the weighted shape offsets of frame f onto ShapeVertices. The array must hold the unshaped
// values from MV1_ResetShapeVertices beforehand; a second call without a reset would add the
// offsets twice.
void MV1_AddFrameShapes(MV1_INST_MODEL *model, int f) {
  if (model->DisableShape) return;
  MV1_BASE_MODEL *base = model->Base;
  MV1_BASE_FRAME &frame = base->Frames[f];
  MV1_INST_FRAME &frameInstance = model->Frames[f];
  for (int s = 0; s < frame.ShapeCount; ++s) {
    const MV1_INST_SHAPE &shape = frameInstance.Shapes[s];
    float w = shape.Rate;
    // Mode 0 adds the weights of the active animations to the shape's own rate, mode 1 uses the
    // rate alone, and other modes leave the shape out. A rate of 0.2 with an animation weight of
    // 0.5 blended at 0.4 gives 0.4.
    if (shape.RateMode == 0) {
      for (int j = 0; j < model->AnimSlotCapacity; ++j) {
        // The table has one row of AnimSlotCapacity entries per frame: with capacity 8, frame 3
        // and slot 2 is entry 26.
        const MV1_ANIM_BLEND &blend = model->AnimBlendTable[int64_t(f) * model->AnimSlotCapacity + j];
        if (!blend.Enabled || model->AnimSlots[j].NoShapeBlend || blend.AnimInst == nullptr ||
            blend.AnimInst->ShapeWeights == nullptr) {
          continue;
        }
        w += blend.AnimInst->ShapeWeights[s] * blend.BlendRate;
      }
    } else if (shape.RateMode != 1) {
      continue;
    }
    // Negative sums fall below the minimum as well, so a shape is never applied in reverse.
    if (!(w >= MV1DRAW_SHAPE_MIN_WEIGHT)) continue;  // a NaN weight has no effect either
    const MV1_BASE_SHAPE &baseShape = frame.Shapes[s];
    for (int sm = 0; sm < baseShape.MeshCount; ++sm) {
      const MV1_BASE_SHAPE_MESH &shapeMesh = baseShape.Meshes[sm];
      // Instance meshes lie in the same order as base meshes, so the offset in the base array
      // finds the instance's mesh.
      MV1_INST_MESH &target = model->Meshes[shapeMesh.TargetMesh - base->Meshes];
      if (target.ShapeVertices == nullptr) continue;
      auto *out = static_cast<VEC3F *>(target.ShapeVertices);
      for (int v = 0; v < shapeMesh.VertexCount; ++v) {
        const MV1_BASE_SHAPE_VERTEX &sv = shapeMesh.Vertices[v];
        if (sv.TargetMeshVertex < 0 || sv.TargetMeshVertex >= shapeMesh.TargetMesh->VertexCount) continue;
        // Positions and normals alternate: vertex 3 has its position in element 6 and its normal
        // in element 7.
        VEC3F &p = out[sv.TargetMeshVertex * 2], &n = out[sv.TargetMeshVertex * 2 + 1];
        p.x += w * sv.Position.x, p.y += w * sv.Position.y, p.z += w * sv.Position.z;
        n.x += w * sv.Normal.x, n.y += w * sv.Normal.y, n.z += w * sv.Normal.z;
      }
    }
  }
}

void MV1_ResetShapeVertices(MV1_INST_MODEL *model) {
  MV1_BASE_MODEL *base = model->Base;
  for (int m = 0; m < base->MeshCount; ++m) {
    MV1_BASE_MESH &mesh = base->Meshes[m];
    MV1_INST_MESH &meshInstance = model->Meshes[m];
    // Only meshes in frames flagged as changed are reset; the others keep their shaped result,
    // because MV1_UpdateShapes will not add their shapes again.
    if (!mesh.HasShape || meshInstance.ShapeVertices == nullptr || !meshInstance.Container->ShapeChanged) continue;
    const MV1_BASE_FRAME *frame = mesh.Container;
    auto *out = static_cast<VEC3F *>(meshInstance.ShapeVertices);
    for (int v = 0; v < mesh.VertexCount; ++v) {
      const MV1_BASE_MESH_VERTEX *mv = MV1_MeshVertex(&mesh, v);
      // An index outside the frame's positions gives a zero vector instead of a read past the
      // array; normals are treated likewise.
      out[v * 2] = mv->PositionIndex >= 0 && mv->PositionIndex < frame->PositionCount
                       ? MV1_FramePosition(frame, mv->PositionIndex)->Position
                       : VEC3F{};
      out[v * 2 + 1] = mv->NormalIndex >= 0 && mv->NormalIndex < frame->NormalCount ? frame->Normals[mv->NormalIndex].Normal
                                                                                    : VEC3F{};
    }
  }
}

// The record starts zero-filled and has to be returned through MV1_BufferList_FreeRecord, which
// uses the matching allocator.
void *MV1_BufferList_NewRecord(uint64_t bytes) { return MEMORY_CALLOC(bytes); }

void MV1_BufferList_FreeRecord(void *record) { Memory_Free(record); }

// Widens an outline that would look too thin at the frame's distance. It projects the frame's
// origin and a point width away along the camera's x axis, and compares their distance in
// projected x with the minimum.
float MV1_OutlineWidth(const MV1_INST_FRAME *frame, float width, float dotWidth) {
  const MATRIX_4X3T &w = frame->WorldMatrix;
  const VEC3D p = {double(w.m[0][3]), double(w.m[1][3]), double(w.m[2][3])};
  const MAT4D &view = g_GraphicsSystem.DrawSettings.View.d;
  const VEC3D q = {p.x + double(width) * view.m[0][0], p.y + double(width) * view.m[1][0], p.z + double(width) * view.m[2][0]};
  const VEC3D a = ProjectWorldPosD(&p), c = ProjectWorldPosD(&q);
  const double d = std::fabs(a.x - c.x);
  // A dotWidth of practically zero falls back to a minimum of 1.125.
  const double m = dotWidth < 1e-7f ? 1.125 : double(dotWidth);
  // If 0.5 projects to 0.75 and the minimum is 1.5, the width doubles to 1.0. A distance near zero
  // would make the quotient explode, so a fixed factor replaces it.
  if (d < m) width = d < 1e-8 ? width * 1e7f : width * float(m / d);
  return width;
}

// Repeats the list's indices once per copy, each copy pointing at its own block of vertices. Both
// outputs need room for copies times their index count, and copies * VertexCount must not exceed
// 65536, or the 16-bit indices wrap.
void MV1_WritePackIndices(const MV1_BASE_TRIANGLE_LIST *list, int copies, uint16_t *indices, uint16_t *outline) {
  for (int c = 0; c < copies; ++c) {
    // With 100 vertices, index 7 of copy 2 becomes 207.
    const uint16_t shift = uint16_t(c * list->VertexCount);
    for (int j = 0; j < list->IndexCount; ++j) *indices++ = uint16_t(list->Indices[j] + shift);
    for (int j = 0; j < list->ToonOutlineIndexCount; ++j) *outline++ = uint16_t(list->ToonOutlineIndices[j] + shift);
  }
}

// The make callback returns a negative value on failure, 0 when it made nothing and a positive
// value when it made storage. A failure ends the loop at once, and storage made up to then stays
// in place.
int MV1_MakeShapeStorage(MV1_INST_MODEL *model, MV1_SHAPE_STORAGE_MAKE make, int async) {
  MV1_BASE_MODEL *base = model->Base;
  for (int f = 0; f < base->FrameCount; ++f) {
    MV1_BASE_FRAME &frame = base->Frames[f];
    if (frame.ShapeCount <= 0) continue;
    for (int m = 0; m < frame.MeshCount; ++m) {
      MV1_BASE_MESH &mesh = frame.Meshes[m];
      if (!mesh.HasShape) continue;
      for (int i = 0; i < mesh.TriangleListCount; ++i) {
        const int made = make(model, &mesh.TriangleLists[i], async);
        if (made < 0) return -1;
        if (made == 0) continue;
        // New storage has no shaped vertices yet; both flags are needed for the next
        // MV1_UpdateShapes to fill it.
        model->ShapeChanged = 1;
        model->Frames[f].ShapeChanged = 1;
      }
    }
  }
  return 0;
}

int MV1_UpdateShapes(int modelHandle, MV1_SHAPED_LIST_WRITE write) {
  MV1_INST_MODEL *model = MV1_GetModel(modelHandle);
  if (model == nullptr) return -1;
  if (!model->ShapeChanged) return 0;
  model->ShapeChanged = 0;
  MV1_BASE_MODEL *base = model->Base;
  // Must run before the loop, because it picks its meshes by the frame flags that the loop clears.
  MV1_ResetShapeVertices(model);
  for (int f = 0; f < base->FrameCount; ++f) {
    MV1_BASE_FRAME &frame = base->Frames[f];
    MV1_INST_FRAME &frameInstance = model->Frames[f];
    if (frame.ShapeCount <= 0 || !frameInstance.ShapeChanged) continue;
    frameInstance.ShapeChanged = 0;
    MV1_AddFrameShapes(model, f);
    for (int m = 0; m < frame.MeshCount; ++m) {
      MV1_BASE_MESH &mesh = frame.Meshes[m];
      if (!mesh.HasShape) continue;
      const MV1_INST_MESH &meshInstance = model->Meshes[&mesh - base->Meshes];
      if (meshInstance.ShapeVertices == nullptr) continue;
      const auto *shaped = static_cast<const VEC3F *>(meshInstance.ShapeVertices);
      // The callback receives the shaped array of the whole mesh, indexed by mesh vertex and not
      // by list vertex.
      for (int i = 0; i < mesh.TriangleListCount; ++i) write(model, &mesh, &mesh.TriangleLists[i], shaped);
    }
  }
  return 0;
}

// Unpacks list vertex k into one common form whatever its record type. A non-null pos replaces the
// stored position, and copy selects the matrix block of a pack-draw copy.
void MV1_ReadListVertex(const MV1_BASE_TRIANGLE_LIST *list, int k, int copy, const VEC3F *pos,
                        MV1_LIST_VERTEX_DATA *out) {
  // Static, because out keeps a pointer to it after the return. Normal is therefore never null,
  // whereas MeshVertex is null for an index out of range.
  static const MV1_BASE_NORMAL noNormal = {};
  const MV1_BASE_MESH *mesh = list->Container;
  const MV1_BASE_FRAME *frame = mesh->Container;
  const int meshIndex = list->MeshVertexIndices[k];
  const MV1_BASE_MESH_VERTEX *mv = meshIndex >= 0 && meshIndex < mesh->VertexCount ? MV1_MeshVertex(mesh, meshIndex) : nullptr;
  *out = MV1_LIST_VERTEX_DATA{};
  out->MeshVertex = mv;
  out->Normal = mv != nullptr && mv->NormalIndex >= 0 && mv->NormalIndex < frame->NormalCount ? &frame->Normals[mv->NormalIndex]
                                                                                              : &noNormal;
  // Rigid and free-bone records take no weights from the record, so the full weight rests on the
  // first bone; the skinned cases overwrite it.
  out->Weights[0] = 1.0f;
  const uint8_t *record = MV1_ListVertex(list, k);
  switch (list->VertexType) {
    case MV1_VERTEX_TYPE_SKIN_4BONE: {
      const auto *v = reinterpret_cast<const MV1_VERTEX_SKIN4 *>(record);
      out->Position = v->Position;
      for (int i = 0; i < 4; ++i) out->Bones[i] = v->Bones[i], out->Weights[i] = v->Weights[i];
      break;
    }
    case MV1_VERTEX_TYPE_SKIN_8BONE: {
      const auto *v = reinterpret_cast<const MV1_VERTEX_SKIN8 *>(record);
      out->Position = v->Position;
      for (int i = 0; i < 4; ++i) out->Bones[i] = v->Bones0[i], out->Bones[4 + i] = v->Bones1[i];
      for (int i = 0; i < 8; ++i) out->Weights[i] = v->Weights[i];
      break;
    }
    default:  // rigid and free-bone records both start with the position
      out->Position = reinterpret_cast<const MV1_VERTEX_RIGID *>(record)->Position;
      break;
  }
  if (pos != nullptr) out->Position = *pos;
  if (list->VertexType == MV1_VERTEX_TYPE_RIGID) {
    // A rigid vertex needs one matrix per copy, so the copy number itself is the bone index.
    out->Bones[0] = uint8_t(copy);
  } else if (copy > 0) {
    // Each copy has its own block of UseBoneCount matrices: bone 5 of copy 3 with 12 bones becomes
    // 41. The result is stored in 8 bits, so the highest shifted index must stay at 255 or below.
    for (uint8_t &b : out->Bones) b = uint8_t(b + copy * list->UseBoneCount);
  }
}
