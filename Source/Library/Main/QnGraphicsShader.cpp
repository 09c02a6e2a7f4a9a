// Shader, vertex-buffer, index-buffer and shader-constant-buffer handles: the front end owns their
// records, the user-shader and shader-texture selections of the draw settings and the buffers' CPU
// copies; the device objects inside the records belong to the back ends, reached through the
// dispatch layer. Shader creation may be queued as an asynchronous-load job.
// Calls: QnHandle, QnASyncLoad, QnGraphicsDispatch, QnGraphicsGraph (Graph look-up), QnMemory, QnLog.
// State: the records (handle manager) and g_GraphicsSystem.DrawSettings' user-shader fields.

#include "QnGraphicsShader.h"

#include "QnASyncLoad.h"
#include "QnGraphics.h"
#include "QnGraphicsDispatch.h"
#include "QnGraphicsGraph.h"
#include "QnLog.h"
#include "QnMemory.h"

#include <cstring>
#include <initializer_list>

// ---- Internal functions -------------------------------------------------------------------------

// A back end without a shader entry answers 0 without making anything: that is no success.
static int Shader_CreateDevice(SHADER_HANDLE_DATA *record, int kind, const void *code, int size, int flags, int inJob) {
  const int result = Graphics_Hardware_Shader_Create(record, kind, code, size, flags, inJob);
  return result < 0 || record->PF->Object == nullptr ? -1 : 0;
}

// The job of a queued creation: the code is the copy that the queueing left on the record; the
// record gives it up for the back end's own copy.
static int Shader_CreateJob(ASYNC_LOAD_JOB *job) {
  const uint8_t *args = ASyncLoad_JobArguments(job);
  int offset = 0;
  const int handle = ASyncLoad_UnpackInt(args, &offset);
  const int kind = ASyncLoad_UnpackInt(args, &offset);
  void *code = reinterpret_cast<void *>(uintptr_t(ASyncLoad_UnpackPointer(args, &offset)));
  const int size = ASyncLoad_UnpackInt(args, &offset);
  const int flags = ASyncLoad_UnpackInt(args, &offset);
  int result = -1;
  SHADER_HANDLE_DATA *record = Handle_Get<SHADER_HANDLE_DATA>(handle, HANDLE_TYPE_SHADER);
  if (record != nullptr && record->Code == code) {
    record->Code = nullptr;
    record->CodeSize = 0;
    result = Shader_CreateDevice(record, kind, code, size, flags, 1);
    Memory_Free(code);  // the back end keeps a copy of its own
  }
  return ASyncLoad_FinishHandleJob(handle, result, 1);
}

// The caller's code is copied onto the record before the job is made, so the caller may free it at
// once; null when the copy or the job cannot be made (a copy already made goes with the handle).
static ASYNC_LOAD_JOB *Shader_MakeCreateJob(int handle, int kind, const void *code, int size, int flags) {
  SHADER_HANDLE_DATA *record = Handle_Get<SHADER_HANDLE_DATA>(handle, HANDLE_TYPE_SHADER);
  void *copy = MEMORY_ALLOC(uint64_t(size));
  if (record == nullptr || copy == nullptr) {
    Memory_Free(copy);
    return nullptr;
  }
  std::memcpy(copy, code, size_t(size));
  record->Code = copy;
  record->CodeSize = size;
  return ASyncLoad_MakeJob(Shader_CreateJob, [&](uint8_t *args, int *offset) {
    ASyncLoad_PackInt(args, offset, handle);
    ASyncLoad_PackInt(args, offset, kind);
    ASyncLoad_PackPointer(args, offset, uint64_t(uintptr_t(copy)));
    ASyncLoad_PackInt(args, offset, size);
    ASyncLoad_PackInt(args, offset, flags);
  });
}

static int Shader_Select(int shader, int kind, int32_t *selection) {
  if (shader <= 0) {
    *selection = 0;
    return 0;
  }
  const SHADER_HANDLE_DATA *record = Graphics_Shader_GetData(shader, 0);
  if (record == nullptr || record->Kind != kind) return -1;
  *selection = shader;
  return 0;
}

// Copies count elements into the CPU copy at first and uploads the same range.
template <typename RECORD, typename UPLOAD>
static int Buffer_Write(int first, const void *data, int count, RECORD *record, UPLOAD upload) {
  if (record == nullptr || data == nullptr || first < 0 || count < 0 || record->Data == nullptr) return -1;
  if (int64_t(first) + count > record->ElementCount || record->ElementSize <= 0) return -1;
  const size_t elementSize = size_t(record->ElementSize);
  std::memcpy(static_cast<uint8_t *>(record->Data) + size_t(first) * elementSize, data, size_t(count) * elementSize);
  return upload(record, first, data, count) < 0 ? -1 : 0;
}

// ---- Handle-type callbacks ----------------------------------------------------------------------

int Graphics_Shader_InitializeHandle(HANDLE_HEADER *header) {
  SHADER_HANDLE_DATA *record = reinterpret_cast<SHADER_HANDLE_DATA *>(header);
  record->PF = &record->BackEnd;
  return 0;
}

int Graphics_Shader_TerminateHandle(HANDLE_HEADER *header) {
  SHADER_HANDLE_DATA *record = reinterpret_cast<SHADER_HANDLE_DATA *>(header);
  GRAPHICS_DRAW_SETTINGS &settings = g_GraphicsSystem.DrawSettings;
  for (int32_t *selection : {&settings.UserVertexShader, &settings.UserGeometryShader, &settings.UserPixelShader}) {
    if (*selection == record->Header.Handle) *selection = 0;
  }
  Memory_Free(record->Code);
  record->Code = nullptr;
  record->CodeSize = 0;
  Graphics_Hardware_Shader_Release(record);
  return 0;
}

int Graphics_ConstantBuffer_InitializeHandle(HANDLE_HEADER *header) {
  SHADER_CONSTANT_BUFFER_HANDLE_DATA *record = reinterpret_cast<SHADER_CONSTANT_BUFFER_HANDLE_DATA *>(header);
  record->PF = &record->BackEnd;
  return 0;
}

int Graphics_ConstantBuffer_TerminateHandle(HANDLE_HEADER *header) {
  return Graphics_Hardware_ConstantBuffer_Release(reinterpret_cast<SHADER_CONSTANT_BUFFER_HANDLE_DATA *>(header));
}

// Serves IndexBuffer records too: both share one layout.
int Graphics_VertexBuffer_InitializeHandle(HANDLE_HEADER *header) {
  VERTEX_BUFFER_HANDLE_DATA *record = reinterpret_cast<VERTEX_BUFFER_HANDLE_DATA *>(header);
  record->PF = &record->BackEnd;
  return 0;
}

// The CPU copy goes with the record; the device buffer with the back end.
int Graphics_VertexBuffer_TerminateHandle(HANDLE_HEADER *header) {
  VERTEX_BUFFER_HANDLE_DATA *record = reinterpret_cast<VERTEX_BUFFER_HANDLE_DATA *>(header);
  Graphics_Hardware_VertexBuffer_Release(record);
  Memory_Free(record->Data);
  record->Data = nullptr;
  return 0;
}

// ---- Shader handles -----------------------------------------------------------------------------

// With GRAPHICS_SHADER_FREE_CODE the code is this call's to free on every path: the back end frees it
// when it gets it, a queued creation once it has its copy.
int Graphics_Shader_CreateHandleFromMemory(int kind, const void *code, int size, int flags, int async, int inJob) {
  void *owned = flags & GRAPHICS_SHADER_FREE_CODE ? const_cast<void *>(code) : nullptr;
  const int queued = ASyncLoad_ShouldQueue(async, inJob);
  int shader = -1;
  if (Graphics_Hardware_IsDeviceValid() != 0 && g_GraphicsSystem.ShadersAvailable != 0 && g_GraphicsSystem.Initialized != 0 &&
      kind >= GRAPHICS_SHADER_VERTEX && kind <= GRAPHICS_SHADER_GEOMETRY && code != nullptr && size > 0) {
    shader = Handle_Create(HANDLE_TYPE_SHADER, queued || inJob ? 1 : 0, -1);
  }
  if (shader < 0 || queued) {
    const int unfreed = flags & ~GRAPHICS_SHADER_FREE_CODE;
    if (shader >= 0 && ASyncLoad_QueueHandleJob(shader, Shader_MakeCreateJob(shader, kind, code, size, unfreed)) != 0) {
      Handle_Delete(shader);
      shader = -1;
    }
    Memory_Free(owned);
    return shader;
  }
  SHADER_HANDLE_DATA *record = Handle_Get<SHADER_HANDLE_DATA>(shader, HANDLE_TYPE_SHADER);
  const int result = Shader_CreateDevice(record, kind, code, size, flags, inJob);
  if (inJob) Handle_DecASyncLoadCount(shader);
  if (result < 0) {
    Handle_Delete(shader);
    return -1;
  }
  return shader;
}

int Graphics_Shader_KeepCode(SHADER_HANDLE_DATA *shader, int kind, const void *code, int bytes, void *object) {
  void *copy = bytes > 0 ? MEMORY_CALLOC(uint64_t(bytes)) : nullptr;
  if (copy == nullptr) {
    Log_AddUtf16(u"メモリの確保に失敗しました");
    return -1;
  }
  std::memcpy(copy, code, size_t(bytes));
  Memory_Free(shader->Code);
  shader->Code = copy;
  shader->CodeSize = bytes;
  shader->Kind = kind;
  shader->PF->Object = object;
  return 0;
}

int CreatePixelShaderFromMemory(const void *code, int size) {
  return Graphics_Shader_CreateHandleFromMemory(GRAPHICS_SHADER_PIXEL, code, size, 0, IsASyncLoadEnabled(), 0);
}

SHADER_HANDLE_DATA *Graphics_Shader_GetData(int shader, int noWait) {
  if (noWait) return Handle_Get<SHADER_HANDLE_DATA>(shader, HANDLE_TYPE_SHADER);
  return ASyncLoad_GetSettled<SHADER_HANDLE_DATA>(shader, HANDLE_TYPE_SHADER);
}

int SelectUserVertexShader(int shader) {
  return Shader_Select(shader, GRAPHICS_SHADER_VERTEX, &g_GraphicsSystem.DrawSettings.UserVertexShader);
}

int SelectUserPixelShader(int shader) {
  return Shader_Select(shader, GRAPHICS_SHADER_PIXEL, &g_GraphicsSystem.DrawSettings.UserPixelShader);
}

int BindShaderTexture(int slot, int texture) {
  if (slot < 0 || slot >= GRAPHICS_SHADER_TEXTURE_SLOTS) return -1;
  int32_t &entry = g_GraphicsSystem.DrawSettings.ShaderTextures[slot];
  if (texture == -1) {
    entry = 0;
    return 0;
  }
  if (Graphics_Graph_GetData(texture, 0) != nullptr ||
      ASyncLoad_GetSettledRecord(texture, HANDLE_TYPE_SHADOWMAP) != nullptr) {
    entry = texture;
    return 0;
  }
  return -1;
}

// ---- Vertex and index buffers -------------------------------------------------------------------

VERTEX_BUFFER_HANDLE_DATA *Graphics_VertexBuffer_GetData(int buffer) {
  return ASyncLoad_GetSettled<VERTEX_BUFFER_HANDLE_DATA>(buffer, HANDLE_TYPE_VERTEX_BUFFER);
}

INDEX_BUFFER_HANDLE_DATA *Graphics_IndexBuffer_GetData(int buffer) {
  return ASyncLoad_GetSettled<INDEX_BUFFER_HANDLE_DATA>(buffer, HANDLE_TYPE_INDEX_BUFFER);
}

int WriteVertexBufferData(int first, const void *data, int count, int buffer) {
  return Buffer_Write(first, data, count, Graphics_VertexBuffer_GetData(buffer), Graphics_Hardware_VertexBuffer_SetData);
}

int WriteIndexBufferData(int first, const void *data, int count, int buffer) {
  return Buffer_Write(first, data, count, Graphics_IndexBuffer_GetData(buffer), Graphics_Hardware_IndexBuffer_SetData);
}
