// Graphics front end, module life: the back-end settings made before the library starts, the
// start-up that registers the module's handle types and brings up a back end through the platform
// layer, the shut-down that releases everything in a fixed order, and the three work buffers.
// Calls: QnGraphicsWin (back-end choice), QnGraphicsDispatch, QnGraphicsSetting (reset), QnGraphicsGraph
// (Graph terminate), QnGraphicsLight (the lights go at shut-down), QnGraphicsFlip (the first frames), QnHandle, QnMemImg (software tables),
// QnColorCode (screen state), QnMemory.
// State: g_GraphicsSystem, the front end's one global record.

#include "QnGraphics.h"
#include "QnFont.h"

#include "QnColorCode.h"
#include "QnGraphicsFlip.h"
#include "QnGraphicsGraph.h"
#include "QnGraphicsLight.h"
#include "QnGraphicsLoad.h"
#include "QnGraphicsPrimitive3D.h"
#include "QnGraphicsShader.h"
#include "QnGraphicsShadowMap.h"
#include "QnGraphicsSoftware.h"
#include "QnHandle.h"
#include "QnLive2DCubism4.h"
#include "QnMask.h"
#include "QnMemory.h"
#include "QnModel.h"
#include "QnPlatform.h"

// ---- Constants ----------------------------------------------------------------------------------

// Frames presented at the end of start-up, so that the window shows a cleared screen at once.
static constexpr int GRAPHICS_WARM_UP_FRAMES = 6;

struct GRAPHICS_HANDLE_TYPE {
  int Type;
  int RecordBytes;
  int MaxNum;
  HANDLE_RECORD_CALLBACK Initialize;
  HANDLE_RECORD_CALLBACK Terminate;
  const wchar_t *Name;
};

// Registered in this order at start-up.
static const GRAPHICS_HANDLE_TYPE GraphicsHandleTypes[] = {
    {HANDLE_TYPE_GRAPH, int(sizeof(GRAPH_HANDLE_DATA)), GRAPH_MAX_HANDLES, nullptr, Graphics_Graph_Terminate, L"Graph"},
    {HANDLE_TYPE_SHADER, GRAPHICS_SHADER_RECORD_BYTES, 4096, Graphics_Shader_InitializeHandle,
     Graphics_Shader_TerminateHandle, L"Shader"},
    {HANDLE_TYPE_SHADER_CONSTANT_BUFFER, GRAPHICS_CONSTANT_BUFFER_RECORD_BYTES, 32768,
     Graphics_ConstantBuffer_InitializeHandle, Graphics_ConstantBuffer_TerminateHandle, L"ShaderConstantBuffer"},
    {HANDLE_TYPE_VERTEX_BUFFER, GRAPHICS_BUFFER_RECORD_BYTES, 16384, Graphics_VertexBuffer_InitializeHandle,
     Graphics_VertexBuffer_TerminateHandle, L"VertexBuffer"},
    {HANDLE_TYPE_INDEX_BUFFER, GRAPHICS_BUFFER_RECORD_BYTES, 16384, Graphics_VertexBuffer_InitializeHandle,
     Graphics_VertexBuffer_TerminateHandle, L"IndexBuffer"},
    {HANDLE_TYPE_SHADOWMAP, int(sizeof(SHADOWMAP_HANDLE_DATA)), SHADOWMAP_MAX_HANDLES, Graphics_ShadowMap_InitializeHandle,
     Graphics_ShadowMap_TerminateHandle, L"ShadowMap"},
};
static constexpr int GRAPHICS_HANDLE_TYPE_COUNT = int(sizeof(GraphicsHandleTypes) / sizeof(GraphicsHandleTypes[0]));

// Ended in this order at shut-down.
static const int GraphicsHandleTypesEnd[] = {HANDLE_TYPE_SHADOWMAP, HANDLE_TYPE_VERTEX_BUFFER, HANDLE_TYPE_INDEX_BUFFER,
                                             HANDLE_TYPE_SHADER, HANDLE_TYPE_SHADER_CONSTANT_BUFFER, HANDLE_TYPE_GRAPH};

// ---- Module state -------------------------------------------------------------------------------

GRAPHICS_SYSTEM_STATE g_GraphicsSystem;

// ---- Internal functions -------------------------------------------------------------------------

// The back-end settings are fixed once the library has started: -1 then, and nothing changes.
static int Graphics_RefuseAfterStart(void) { return System_IsStarted() ? -1 : 0; }

// On failure ends the types already registered, so that a failed start-up leaves none behind.
static int Graphics_RegisterHandleTypes(void) {
  for (int i = 0; i < GRAPHICS_HANDLE_TYPE_COUNT; ++i) {
    const GRAPHICS_HANDLE_TYPE &t = GraphicsHandleTypes[i];
    if (Handle_InitializeType(t.Type, t.RecordBytes, t.MaxNum, t.Initialize, t.Terminate, t.Name) != 0) {
      while (--i >= 0) Handle_TerminateType(GraphicsHandleTypes[i].Type);
      return -1;
    }
  }
  return 0;
}

static void Graphics_TerminateHandleTypes(void) {
  for (int type : GraphicsHandleTypesEnd) Handle_TerminateType(type);
}

// ---- Settings before start-up -------------------------------------------------------------------

int SetUseHardwareDrawFlag(int use) {
  if (Graphics_RefuseAfterStart() != 0) return -1;
  g_GraphicsSystem.HardwareForbidden = use == 0 ? 1 : 0;
  return 0;
}

int SetUseDirect3D11Flag(int use) {
  if (Graphics_RefuseAfterStart() != 0) return -1;
  Graphics_Platform_SetNotUseDirect3D11(use == 0 ? 1 : 0);
  return 0;
}

// The 9Ex choice belongs to the Direct3D 9 back end, whose setter also allows hardware drawing and
// forbids Direct3D 11; the flags are set here too so that any installed back end sees the same choice.
static void Graphics_SetUseDirect3D9Ex(int flag) {
  const GRAPHICS_HARDWARE_FUNCTIONS *d3d9 = Graphics_Hardware_GetBackEnd(GRAPHICS_API_D3D9);
  if (d3d9->SetUseDirect3D9Ex != nullptr) d3d9->SetUseDirect3D9Ex(flag);
  g_GraphicsSystem.HardwareForbidden = 0;
  Graphics_Platform_SetNotUseDirect3D11(1);
}

int SelectDirect3DVersion(int code) {
  if (Graphics_RefuseAfterStart() != 0) return -1;
  switch (code) {
    case DIRECT3D_VERSION_11:
      g_GraphicsSystem.HardwareForbidden = 0;
      Graphics_Platform_SetNotUseDirect3D11(0);
      return 0;
    case DIRECT3D_VERSION_9EX: Graphics_SetUseDirect3D9Ex(1); return 0;
    case DIRECT3D_VERSION_9: Graphics_SetUseDirect3D9Ex(0); return 0;
    case DIRECT3D_VERSION_NONE:
      Graphics_SetUseDirect3D9Ex(0);
      g_GraphicsSystem.HardwareForbidden = 1;
      return 0;
    default: return -1;
  }
}

// With flag 0 the legacy choice ends in plain Direct3D 9, which allows hardware drawing again.
int SetUseLegacyDirectDrawFlag(int flag) {
  if (Graphics_RefuseAfterStart() != 0) return -1;
  g_GraphicsSystem.HardwareForbidden = flag == 0 ? 1 : 0;
  if (flag == 0) SelectDirect3DVersion(DIRECT3D_VERSION_9);
  return 0;
}

// ---- Settings at any time -----------------------------------------------------------------------

int SetAllowGDIDrawFlag(int allow) {
  Graphics_Platform_SetAllowGDIDraw(allow);
  if (g_GraphicsSystem.HardwareActive != 0 && Graphics_Platform_GetActiveApi() == GRAPHICS_API_D3D9 &&
      Graphics_Hardware_IsDeviceValid() != 0) {
    Graphics_Hardware_SetDialogBoxMode(0);
    if (allow != 0) Graphics_Hardware_SetDialogBoxMode(1);
  }
  return 0;
}

int SetGraphRestoreCallback(int (*callback)(void)) {
  g_GraphicsSystem.GraphRestoreFunction = callback != nullptr ? callback : Graphics_Graph_RestoreAll;
  return 0;
}

int SetGraphicsDeviceLostCallback(void (*callback)(void *data), void *data) {
  return Graphics_Hardware_SetDeviceLostCallback(callback, data);
}

int SetGraphicsDeviceRestoreCallback(void (*callback)(void *data), void *data) {
  return Graphics_Hardware_SetDeviceRestoreCallback(callback, data);
}

int IsHardware3DActive(void) {
  if (!System_IsStarted() && g_GraphicsSystem.Initialized == 0) return g_GraphicsSystem.HardwareForbidden == 0;
  return g_GraphicsSystem.HardwareActive != 0 ? 1 : 0;
}

int Graphics_IsSoftwareDrawing(void) {
  return g_GraphicsSystem.Initialized ? (g_GraphicsSystem.HardwareActive == 0) : (g_GraphicsSystem.HardwareForbidden != 0);
}

// ---- Module life --------------------------------------------------------------------------------

int Graphics_StartUp(void) {
  if (g_GraphicsSystem.Initialized != 0) return 0;

  GRAPHICS_SCREEN_INFO &screen = g_GraphicsSystem.Screen;
  if (screen.MainScreenWidth == 0 || screen.MainScreenHeight == 0) {
    Graphics_Screen_SetMainScreenSize(GRAPHICS_DEFAULT_SCREEN_WIDTH, GRAPHICS_DEFAULT_SCREEN_HEIGHT);
  }
  if (screen.ColorBits == 0) {
    screen.ColorBits = GRAPHICS_DEFAULT_COLOR_BITS;
    MemImg_SetDefaultColorType(MEMIMG_COLORTYPE_R5G6B5);
  }

  if (Graphics_RegisterHandleTypes() != 0) return -1;
  // A failed start leaves no handle type registered, so that the next start can register them.
  if (Graphics_Platform_Initialize() != 0) {
    Graphics_TerminateHandleTypes();
    return -1;
  }
  ColorCode_SetScreenState(g_GraphicsSystem.HardwareActive, screen.ColorBits);

  g_GraphicsSystem.Initialized = 1;
  // The reset sends only what differs from the record; a new device holds nothing of the record a
  // previous start-up left, so the reset must start from the empty record as the first start-up does.
  g_GraphicsSystem.DrawSettings = GRAPHICS_DRAW_SETTINGS{};
  if (g_GraphicsSystem.HardwareActive != 0) {
    Graphics_Hardware_ResetDeviceState(0, 0);
  } else if (Graphics_Software_CreateScreens() < 0) {
    Graphics_ShutDown();
    return -1;
  }
  Graphics_DrawSettings_Reset();
  MemImg_InitializeTables();
  Font_Initialize();
  if (Mask_Initialize() != 0) {
    Graphics_ShutDown();
    return -1;
  }

  if (Graphics_Platform_InitializeLate() != 0) {
    Graphics_ShutDown();
    return -1;
  }
  for (int i = 0; i < GRAPHICS_WARM_UP_FRAMES; ++i) {
    ClearCurrentDrawScreen(nullptr);
    g_GraphicsSystem.FlipInProgress = 1;
    Graphics_Platform_Flip();
    g_GraphicsSystem.PrevFlipTime = g_GraphicsSystem.LastFlipTime;
    g_GraphicsSystem.FlipInProgress = 0;
    g_GraphicsSystem.LastFlipTime = GetPerfCounter();
  }
  return 0;
}

int Graphics_ShutDown(void) {
  Font_Terminate();
  if (g_GraphicsSystem.Initialized == 0) return 0;
  g_GraphicsSystem.ShuttingDown = 1;

  Mask_Terminate();
  // Models hold Graphs of their textures: they go before the Graphs.
  MV1DestroyAllModels();
  MV1DestroyAllModelBases();
  Live2DWrapper_DestroyAllModels();
  Handle_DeleteAll(HANDLE_TYPE_GRAPH, nullptr);
  Handle_DeleteAll(HANDLE_TYPE_SHADOWMAP, nullptr);
  Graphics_Hardware_ReleaseGraphCaches();
  Handle_DeleteAll(HANDLE_TYPE_VERTEX_BUFFER, nullptr);
  Handle_DeleteAll(HANDLE_TYPE_INDEX_BUFFER, nullptr);
  Handle_DeleteAll(HANDLE_TYPE_SHADER_CONSTANT_BUFFER, nullptr);
  Handle_DeleteAll(HANDLE_TYPE_SHADER, nullptr);
  Graphics_Light_DestroyAll();

  for (MEMIMG &softScreen : g_GraphicsSystem.SoftScreens) MemImg_Release(&softScreen);
  g_GraphicsSystem.SoftTarget = nullptr;
  g_GraphicsSystem.SoftBlendImage = nullptr;

  Graphics_Platform_Terminate();

  Memory_Free(g_GraphicsSystem.LineBuffer);
  g_GraphicsSystem.LineBuffer = nullptr;
  g_GraphicsSystem.LineBufferBytes = 0;

  Graphics_TerminateHandleTypes();

  for (GRAPHICS_WORK_BUFFER &buffer : g_GraphicsSystem.WorkBuffers) {
    Memory_Free(buffer.Data);
    buffer.Data = nullptr;
    buffer.Capacity = 0;
  }

  ColorCode_SetScreenState(0, g_GraphicsSystem.Screen.ColorBits);
  g_GraphicsSystem.Initialized = 0;
  g_GraphicsSystem.ShuttingDown = 0;
  return 0;
}

void *Graphics_ReserveLineBuffer(int count, size_t vertexBytes) {
  const int64_t bytes = int64_t(count) * int64_t(vertexBytes);
  if (count < 0 || bytes > INT32_MAX) return nullptr;
  if (g_GraphicsSystem.LineBufferBytes < bytes) {
    Memory_Free(g_GraphicsSystem.LineBuffer);
    g_GraphicsSystem.LineBuffer = MEMORY_ALLOC(size_t(bytes));
    g_GraphicsSystem.LineBufferBytes = g_GraphicsSystem.LineBuffer != nullptr ? int32_t(bytes) : 0;
  }
  return g_GraphicsSystem.LineBuffer;
}

int Graphics_ReserveWorkBuffer(int index, uint32_t size) {
  if (index < 0 || index >= GRAPHICS_WORK_BUFFER_COUNT) return -1;
  GRAPHICS_WORK_BUFFER &buffer = g_GraphicsSystem.WorkBuffers[index];
  if (buffer.Capacity >= size) return 0;
  // On failure the old block and its capacity stay; the caller draws nothing.
  void *grown = MEMORY_REALLOC(buffer.Data, size);
  if (grown == nullptr) return -1;
  buffer.Data = grown;
  buffer.Capacity = size;
  return 0;
}
