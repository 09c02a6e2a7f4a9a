// The draw front end's entries that the rest of the library calls (the pending pack-draw flush, the
// creation and release of all model buffers) and the renderer dispatch: each operation goes to the
// renderer of the active graphics API. No renderer draws models yet, so the dispatch answers 0 for
// every API and nothing is ever queued for pack drawing.
// Calls: QnGraphicsDispatch (vertex batch), QnHandle (the model handle tables).
// State: the pending pack-draw instance in MV1Module.

#include "QnModel.h"

#include "QnGraphics.h"

// ---- Internal functions --------------------------------------------------------------------------

// Calls step for every record of a handle type, lowest index first; nothing when the type is not set up.
template <typename STEP> static void MV1Draw_ForEachHandle(int type, STEP step) {
  HANDLE_TYPE_MANAGER &manager = HandleManagerTable[type];
  if (!manager.Initialized) return;
  for (int i = manager.LowestIndex; manager.Num > 0 && i <= manager.HighestIndex; ++i) {
    HANDLE_HEADER *record = manager.Records[i];
    if (record != nullptr) step(record->Handle);
  }
}

// ---- Public functions ----------------------------------------------------------------------------

int MV1FlushPendingPackDraw(void) {
  MV1_INST_MODEL *pending = MV1Module.PendingPackDraw;
  if (pending == nullptr) return 0;
  // Cleared first: drawing calls state setters that flush again.
  MV1Module.PendingPackDraw = nullptr;
  pending->PackDrawCount = 0;
  return 0;
}

void MV1_FlushBeforeChange(void) {
  Graphics_Hardware_FlushVertexBatch(0);
  MV1FlushPendingPackDraw();
}

int MV1CreateAllVertexBuffers(int async) {
  if (!HandleManagerTable[HANDLE_TYPE_MODEL_BASE].Initialized) return -1;
  MV1_FlushBeforeChange();
  MV1Draw_ForEachHandle(HANDLE_TYPE_MODEL_BASE, [&](int handle) { MV1_Hardware_CreateBaseBuffers(handle, 1, async); });
  return 0;
}

int MV1ReleaseAllVertexBuffers(void) {
  MV1_FlushBeforeChange();
  MV1Draw_ForEachHandle(HANDLE_TYPE_MODEL_BASE, [](int handle) {
    Handle_WaitASyncLoad(handle);
    MV1_Hardware_ReleaseBaseBuffers(handle);
  });
  MV1Draw_ForEachHandle(HANDLE_TYPE_MODEL, [](int handle) {
    Handle_WaitASyncLoad(handle);
    MV1_Hardware_ReleaseInstanceBuffers(handle);
  });
  return 0;
}

// The renderers of both APIs are not built: every operation is one that a renderer does not need.
int MV1_Hardware_PreparePackDraw(MV1_BASE_MODEL *) { return 0; }
int MV1_Hardware_CreateBaseBuffers(int, int, int) { return 0; }
int MV1_Hardware_CreateInstanceBuffers(int, int) { return 0; }
int MV1_Hardware_ReleaseBaseData(MV1_BASE_MODEL *) { return 0; }
int MV1_Hardware_ReleaseTriangleListData(MV1_BASE_TRIANGLE_LIST *) { return 0; }
int MV1_Hardware_ReleaseBaseBuffers(int) { return 0; }
int MV1_Hardware_ReleaseInstanceBuffers(int) { return 0; }
int MV1_Hardware_Shutdown(void) { return 0; }
