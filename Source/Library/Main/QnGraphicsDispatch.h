// Back-end dispatch layer of the graphics front end: one table of entry points per back end
// (Direct3D 9, Direct3D 11) and one Graphics_Hardware_ dispatcher per device operation, which reads
// GRAPHICS_API on every call and forwards to the active back end's entry, or returns 0 without one.
// A back end that has no work for an operation leaves its entry null: the dispatcher then returns 0.
#pragma once

#include <cstdint>

#include "QnMath.h"
#include "Quenra.h"  // the module's public functions

// ---- Constants ----------------------------------------------------------------------------------

enum GRAPHICS_API_ID : int32_t {
  GRAPHICS_API_NONE = 0,  // software renderer
  GRAPHICS_API_D3D9 = 1,
  GRAPHICS_API_D3D11 = 2,
};

// DIRECT3D_VERSION_CODE: how callers ask for and read back the graphics interface.
enum DIRECT3D_VERSION_CODE : int32_t {
  DIRECT3D_VERSION_NONE = 0,
  DIRECT3D_VERSION_9 = 1,
  DIRECT3D_VERSION_9EX = 2,
  DIRECT3D_VERSION_11 = 3,
};

// ---- Records ------------------------------------------------------------------------------------

// Records of the front end and of modules built beside it that the entries take by pointer.
struct BASEIMAGE;
struct GRAPH_HANDLE_DATA;
struct GRAPH_ORIG_DATA;
struct GRAPH_QUAD_LIST;
struct SCREEN_VERTEX_2D;
struct VERTEX3D;
struct LIGHT_DATA;
struct SHADER_HANDLE_DATA;
struct SHADER_CONSTANT_BUFFER_HANDLE_DATA;
struct VERTEX_BUFFER_HANDLE_DATA;
struct INDEX_BUFFER_HANDLE_DATA;
struct SHADOWMAP_HANDLE_DATA;
struct MOVIE_HANDLE_DATA;
struct FILTER_HARDWARE_FUNCTIONS;

typedef void (*GRAPHICS_DEVICE_CALLBACK)(void *data);

// The device operations dispatched on GRAPHICS_API: X(result type, name, parameters, arguments).
// The table members and the Graphics_Hardware_ dispatchers are both generated from this one list.
#define GRAPHICS_HARDWARE_OPERATIONS(X)                                                                              \
  X(int, IsDeviceValid, (void), ())                                                                                  \
  X(int, ResetDeviceState, (int arg0, int arg1), (arg0, arg1))                                                       \
  X(int, ReleaseDeviceObjects, (void), ())                                                                           \
  X(int, RefreshDeviceState, (void), ())                                                                             \
  X(int, FrameProcess, (void), ())                                                                                   \
  X(int, OnActivate, (void), ())                                                                                     \
  X(int, GetShaderModelLevel, (void), ())                                                                            \
  X(int, GetImageTransferConversion,                                                                                 \
    (GRAPH_ORIG_DATA * orig, int imageBlockFormat, int *imageConvert, int alphaBlockFormat, int *alphaConvert),      \
    (orig, imageBlockFormat, imageConvert, alphaBlockFormat, alphaConvert))                                          \
  X(int, BltImageToGraph,                                                                                            \
    (const RECT_I32 *sourceRect, int destX, int destY, int graph, const BASEIMAGE *image, const BASEIMAGE *alpha,    \
     int optionB, int optionC, int wholeOrig, int onWorker),                                                         \
    (sourceRect, destX, destY, graph, image, alpha, optionB, optionC, wholeOrig, onWorker))                          \
  X(int, OrigTexture_Create, (GRAPH_ORIG_DATA * orig, int onWorker), (orig, onWorker))                               \
  X(int, OrigTexture_Release, (GRAPH_ORIG_DATA * orig), (orig))                                                      \
  X(int, ClearDrawScreen, (const RECT_I32 *rect), (rect))                                                            \
  X(int, FillGraph, (GRAPH_HANDLE_DATA * graph, int red, int green, int blue, int alpha),                            \
    (graph, red, green, blue, alpha))                                                                                \
  X(int, CopyScreenRectToGraph,                                                                                      \
    (GRAPH_HANDLE_DATA * dest, GRAPH_HANDLE_DATA * source, int surface, int mipLevel, int x1, int y1, int x2,        \
     int y2, int destX, int destY),                                                                                  \
    (dest, source, surface, mipLevel, x1, y1, x2, y2, destX, destY))                                                 \
  X(int, GetPixel, (int x, int y, uint32_t *colour), (x, y, colour))                                                 \
  X(int, LockDrawScreen,                                                                                             \
    (const RECT_I32 *rect, BASEIMAGE *image, GRAPH_HANDLE_DATA *graph, int surface, int mipLevel, int option),       \
    (rect, image, graph, surface, mipLevel, option))                                                                 \
  X(int, UnlockDrawScreen, (void), ())                                                                               \
  X(int, ScreenCopy, (int mode, int target), (mode, target))                                                         \
  X(int, ScreenFlip, (void), ())                                                                                     \
  X(int, ReleaseGraphCaches, (void), ())                                                                             \
  X(int, CheckGraphRelease, (int screen, GRAPH_HANDLE_DATA *graph), (screen, graph))                                 \
  X(int, UpdateGraphMovie, (GRAPH_HANDLE_DATA * graph, void *frame, int left, int top), (graph, frame, left, top))   \
  X(int, ApplyDepthBuffer, (int arg0, int arg1, int arg2, int arg3), (arg0, arg1, arg2, arg3))                       \
  X(int, FlushVertexBatch, (int flag), (flag))                                                                       \
  X(int, DrawGraphAt,                                                                                                \
    (int x, int y, float xf, float yf, GRAPH_HANDLE_DATA *graph, GRAPH_HANDLE_DATA *blend, int transFlag,            \
     int intFlag),                                                                                                   \
    (x, y, xf, yf, graph, blend, transFlag, intFlag))                                                                \
  X(int, DrawGraphScaled,                                                                                            \
    (int x1, int y1, int x2, int y2, float x1f, float y1f, float x2f, float y2f, GRAPH_HANDLE_DATA *graph,           \
     GRAPH_HANDLE_DATA *blend, int transFlag, int intFlag),                                                          \
    (x1, y1, x2, y2, x1f, y1f, x2f, y2f, graph, blend, transFlag, intFlag))                                          \
  X(int, DrawGraphRotated,                                                                                           \
    (int x, int y, float xf, float yf, double scale, double angle, GRAPH_HANDLE_DATA *graph,                         \
     GRAPH_HANDLE_DATA *blend, int transFlag, int turnX, int turnY, int intFlag),                                    \
    (x, y, xf, yf, scale, angle, graph, blend, transFlag, turnX, turnY, intFlag))                                    \
  X(int, DrawGraphCorners,                                                                                           \
    (float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4, GRAPH_HANDLE_DATA *graph,       \
     GRAPH_HANDLE_DATA *blend, int transFlag, int flag),                                                             \
    (x1, y1, x2, y2, x3, y3, x4, y4, graph, blend, transFlag, flag))                                                 \
  X(int, DrawGraphQuadList, (const GRAPH_QUAD_LIST *list, GRAPH_HANDLE_DATA *graph, GRAPH_HANDLE_DATA *blend),       \
    (list, graph, blend))                                                                                            \
  X(int, DrawVertices2D,                                                                                             \
    (const SCREEN_VERTEX_2D *vertices, int count, int primitiveType, GRAPH_HANDLE_DATA *graph, int transFlag,        \
     int arg0, int arg1, int arg2, int arg3),                                                                        \
    (vertices, count, primitiveType, graph, transFlag, arg0, arg1, arg2, arg3))                                      \
  X(int, DrawGraphBillboard,                                                                                         \
    (VEC3F position, float centerX, float centerY, float size, float angle, GRAPH_HANDLE_DATA *graph,                \
     GRAPH_HANDLE_DATA *blend, int transFlag, int turnX, int turnY, int flag),                                       \
    (position, centerX, centerY, size, angle, graph, blend, transFlag, turnX, turnY, flag))                          \
  X(int, DrawLitIndexed3D,                                                                                           \
    (const VERTEX3D *vertices, int vertexCount, const uint16_t *indices, int indexCount, int primitiveType,           \
     GRAPH_HANDLE_DATA *graph, int transFlag),                                                                       \
    (vertices, vertexCount, indices, indexCount, primitiveType, graph, transFlag))                                   \
  X(int, Draw3DLine, (VEC3F from, VEC3F to, uint32_t color, int flag), (from, to, color, flag))                      \
  X(int, Draw2DLine, (int x1, int y1, int x2, int y2, uint32_t color), (x1, y1, x2, y2, color))                      \
  X(int, Draw2DRectOutline, (int x1, int y1, int x2, int y2, uint32_t color), (x1, y1, x2, y2, color))               \
  X(int, Draw2DRectFilled, (int x1, int y1, int x2, int y2, uint32_t color), (x1, y1, x2, y2, color))                \
  X(int, DrawCircle, (int x, int y, int radius, uint32_t color, int fillFlag, int arg0, int arg1),                   \
    (x, y, radius, color, fillFlag, arg0, arg1))                                                                     \
  X(int, DrawCircleThick, (int x, int y, int radius, uint32_t color, int thickness), (x, y, radius, color, thickness)) \
  X(int, Draw2DQuadrangle,                                                                                           \
    (float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4, uint32_t color, int fillFlag),  \
    (x1, y1, x2, y2, x3, y3, x4, y4, color, fillFlag))                                                               \
  X(int, SetBlendMode, (int mode, int param), (mode, param))                                                         \
  X(int, RefreshDrawColor, (uint32_t drawBright), (drawBright))                                                      \
  X(int, SetDrawBright, (int red, int green, int blue), (red, green, blue))                                          \
  X(int, SetAddedColor, (int red, int green, int blue), (red, green, blue))                                          \
  X(int, SetDrawMode, (int mode), (mode))                                                                            \
  X(int, SetMaxAnisotropy, (int count), (count))                                                                     \
  X(int, SetDrawArea, (int left, int top, int right, int bottom), (left, top, right, bottom))                        \
  X(int, SetBlendGraph, (GRAPH_HANDLE_DATA * graph, int type, const int32_t *params), (graph, type, params))         \
  X(int, SetFogEnable, (int on), (on))                                                                               \
  X(int, SetFogMode, (int mode), (mode))                                                                             \
  X(int, SetFogColor, (uint32_t color), (color))                                                                     \
  X(int, SetFogStartEnd, (float start, float end), (start, end))                                                     \
  X(int, ApplyFogToDevice, (void), ())                                                                               \
  X(int, SetTextureAddress, (int modeU, int modeV, int stage), (modeU, modeV, stage))                                \
  X(int, SetTexCoordTransform, (int useFlag, const MAT4F *matrix, int stage), (useFlag, matrix, stage))              \
  X(int, SetWorldMatrix, (const MAT4F *matrix), (matrix))                                                            \
  X(int, SetViewMatrix, (const MAT4F *matrix), (matrix))                                                             \
  X(int, SetProjectionMatrix, (const MAT4F *matrix), (matrix))                                                       \
  X(int, SetTransformWorld, (const MAT4F *matrix), (matrix))                                                         \
  X(int, SetTransformView, (const MAT4F *matrix), (matrix))                                                          \
  X(int, SetLighting, (int on), (on))                                                                                \
  X(int, SetLightEnable, (int slot, int on), (slot, on))                                                             \
  X(int, SetLight, (int slot, const LIGHT_DATA *light), (slot, light))                                               \
  X(int, SetDrawTarget,                                                                                              \
    (int target, int prevSurface, int prevMipLevel, GRAPH_HANDLE_DATA *graph, GRAPH_HANDLE_DATA *prevGraph,          \
     SHADOWMAP_HANDLE_DATA *shadowMap, SHADOWMAP_HANDLE_DATA *prevShadowMap),                                        \
    (target, prevSurface, prevMipLevel, graph, prevGraph, shadowMap, prevShadowMap))                                 \
  X(int, SetRenderTargetSlot, (int slot, int graph, int surface, int mipLevel), (slot, graph, surface, mipLevel))    \
  X(int, RefreshTargetAlphaFlag, (void), ())                                                                         \
  X(int, Shader_Create,                                                                                              \
    (SHADER_HANDLE_DATA * shader, int kind, const void *code, int size, int flags, int onWorker),                    \
    (shader, kind, code, size, flags, onWorker))                                                                     \
  X(int, Shader_Release, (SHADER_HANDLE_DATA * shader), (shader))                                                    \
  X(int, ShaderPack_LoadModel, (void), ())                                                                           \
  X(int, ConstantBuffer_Release, (SHADER_CONSTANT_BUFFER_HANDLE_DATA * buffer), (buffer))                            \
  X(int, VertexBuffer_SetData, (VERTEX_BUFFER_HANDLE_DATA * buffer, int first, const void *data, int count),         \
    (buffer, first, data, count))                                                                                    \
  X(int, IndexBuffer_SetData, (INDEX_BUFFER_HANDLE_DATA * buffer, int first, const void *data, int count),           \
    (buffer, first, data, count))                                                                                    \
  X(int, VertexBuffer_Release, (VERTEX_BUFFER_HANDLE_DATA * buffer), (buffer))                                       \
  X(int, ShadowMap_Create, (SHADOWMAP_HANDLE_DATA * shadowMap, int onWorker), (shadowMap, onWorker))                 \
  X(int, ShadowMap_Release, (SHADOWMAP_HANDLE_DATA * shadowMap), (shadowMap))                                        \
  X(int, ShadowMap_SetDrawState, (SHADOWMAP_HANDLE_DATA * shadowMap), (shadowMap))                                   \
  X(void, ShadowMap_RefreshSlots, (void), ())                                                                        \
  X(void, ShadowMap_RefreshParams, (void), ())                                                                       \
  X(int, ShadowMap_SetUse, (void), ())                                                                               \
  X(int, Mask_ReleaseOld, (void), ())                                                                                \
  X(int, Mask_Create, (int width, int height), (width, height))                                                      \
  X(int, Mask_CopyOld, (int oldWidth, int oldHeight), (oldWidth, oldHeight))                                         \
  X(int, Mask_DrawBegin, (const RECT_I32 *rect), (rect))                                                             \
  X(int, Mask_DrawAfter, (const RECT_I32 *rect), (rect))                                                             \
  X(int, Mask_Release, (void), ())                                                                                   \
  X(int, Mask_SetUse, (void), ())                                                                                    \
  X(int, Mask_UpdateImage, (const RECT_I32 *rect), (rect))

// One back end's entry points. The platform entries are called by the platform layer for the back
// end it starts; the operations of the list above by their dispatchers for the active back end.
struct GRAPHICS_HARDWARE_FUNCTIONS {
  // Bytes of the back end's own area that follows each texture tile of a shared picture.
  int32_t OrigTileDataBytes;

  // Start-up (0 when the device is up, -1 when not available), second stage, shut-down, and
  // re-creation (mode 0) or screen-mode change (mode 1).
  int (*Initialize)(void);
  int (*InitializeLate)(void);
  int (*Terminate)(void);
  int (*RestoreOrChangeMode)(int mode, int width, int height, int colorBits, int refreshRate);
  // Registered with both back ends whatever is active.
  int (*SetDeviceLostCallback)(GRAPHICS_DEVICE_CALLBACK callback, void *data);
  int (*SetDeviceRestoreCallback)(GRAPHICS_DEVICE_CALLBACK callback, void *data);
  // Forwarded to the Direct3D 9 back end whatever is active; it acts only when its device exists.
  int (*SetDialogBoxMode)(int on);
  // Work after a change of draw target.
  int (*SetDrawTargetPost)(int target);
  // Device getters: null when the back end holds no device.
  void *(*GetDevice)(void);
  void *(*GetDeviceContext)(void);
  // The DIRECT3D_VERSION_CODE of the back end's interface object, 0 when it holds none.
  int (*GetDirect3DVersion)(void);
  // The back end's filter passes (QnGraphFilter.h), reached through Graphics_Hardware_Filter.
  const FILTER_HARDWARE_FUNCTIONS *Filter;

  // Direct3D 9 only: the 9Ex choice before start-up, and the DirectDraw 7 object that the software
  // path uses for its vertical-blank wait.
  int (*SetUseDirect3D9Ex)(int flag);
  int (*DirectDraw7_Create)(void);
  int (*DirectDraw7_Release)(void);
  int (*DirectDraw7_SetupVSyncTimer)(void);
  int (*DirectDraw7_WaitVSync)(void);
  void *(*DirectDraw7_Get)(void);

#define GRAPHICS_HARDWARE_MEMBER(result, name, params, args) result(*name) params;
  GRAPHICS_HARDWARE_OPERATIONS(GRAPHICS_HARDWARE_MEMBER)
#undef GRAPHICS_HARDWARE_MEMBER
};

// The built-in back ends' tables, each defined by its back end.
extern const GRAPHICS_HARDWARE_FUNCTIONS GraphicsD3D9Functions;
extern const GRAPHICS_HARDWARE_FUNCTIONS GraphicsD3D11Functions;
// Their filter tables, each defined by its back end's filter module.
extern const FILTER_HARDWARE_FUNCTIONS FilterD3D9Functions;
extern const FILTER_HARDWARE_FUNCTIONS FilterD3D11Functions;

// ---- Functions ----------------------------------------------------------------------------------

// Installs a back end's table for API 1 or 2 (null puts the built-in one back); refused (-1) while
// the graphics module runs. Used by tests to install a recording back end.
int Graphics_Hardware_SetBackEnd(int api, const GRAPHICS_HARDWARE_FUNCTIONS *functions);
// The table of API 1 or 2 (installed or built-in); null for any other value.
const GRAPHICS_HARDWARE_FUNCTIONS *Graphics_Hardware_GetBackEnd(int api);
// The table of the active back end, null on the software path.
const GRAPHICS_HARDWARE_FUNCTIONS *Graphics_Hardware_Active(void);
// The active back end's filter table, null on the software path or when it has none.
const FILTER_HARDWARE_FUNCTIONS *Graphics_Hardware_Filter(void);

#define GRAPHICS_HARDWARE_DECLARE(result, name, params, args) result Graphics_Hardware_##name params;
GRAPHICS_HARDWARE_OPERATIONS(GRAPHICS_HARDWARE_DECLARE)
#undef GRAPHICS_HARDWARE_DECLARE

// Exceptions to the rule: both back ends record the callbacks; the dialog-box mode always goes to
// Direct3D 9; after a target change software drawing starts the front screen's repaint timer.
int Graphics_Hardware_SetDeviceLostCallback(GRAPHICS_DEVICE_CALLBACK callback, void *data);
int Graphics_Hardware_SetDeviceRestoreCallback(GRAPHICS_DEVICE_CALLBACK callback, void *data);
int Graphics_Hardware_SetDialogBoxMode(int on);
int Graphics_Hardware_SetDrawTargetPost(int target);
