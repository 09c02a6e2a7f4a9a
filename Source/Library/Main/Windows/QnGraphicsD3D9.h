// Direct3D 9 back end of the graphics front end. Its parts live in files with this prefix:
//   QnGraphicsD3D9.cpp            device creation and format probing, lifecycle, the entry-point table
//   QnGraphicsD3D9Wrapper.cpp     the Direct3D 9 and DirectDraw 7 objects and one wrapper per method
//   QnGraphicsD3D9Shader.cpp      shader-code packs, shared constant registers, base shaders, declarations
//   QnGraphicsD3D9StateCache.cpp  the mirror of the device state and its setters
//   QnGraphicsD3D9Blend.cpp       the blend-state builder and its tables
//   QnGraphicsD3D9Batch.cpp       draw preparation, the back end's draw settings, the vertex batch
//   QnGraphicsD3D9Screen.cpp      scene bracket, sub back buffer, presentation, draw targets, screen access
//   QnGraphicsD3D9Texture.cpp     Graph textures, image transfer and the system-memory staging caches
//   QnGraphicsD3D9DrawGraph.cpp   Graphs drawn at a point, scaled, rotated, on four corners, as quad lists
//   QnGraphicsD3D9Primitive.cpp   rectangles, lines, quadrangles, circles, rings, 3D lines, billboards
//   QnGraphicsD3D9UserShader.cpp  user shaders from byte code, vertex- and index-buffer handles
//   QnGraphicsD3D9ShadowMap.cpp   shadow-map objects and the constants their receivers read
//   QnGraphicsD3D9Mask.cpp        the mask screen's image, its screen copy and the hooks' copies
// The back end reads what it needs of the window and the screen through the host record of the
// Direct3D 11 back end (GRAPHICS_D3D11_HOST), so that one host serves whichever device runs.
#pragma once

#include "QnBaseImage.h"
#include "QnGraphicsD3D11.h"
#include "QnGraphicsD3D9Wrapper.h"
#include "QnGraphicsDispatch.h"
#include "QnMath.h"

#include <cstdint>

struct QNA_ARCHIVE;
struct GRAPH_ORIG_DATA;
struct GRAPH_HANDLE_DATA;
struct GRAPH_DRAW_TILE;
struct ORIG_TEXTURE_TILE;
struct SHADER_HANDLE_DATA;
struct VERTEX_BUFFER_HANDLE_DATA;
struct INDEX_BUFFER_HANDLE_DATA;
struct SHADOWMAP_HANDLE_DATA;

// ---- Constants -----------------------------------------------------------------------------------

static constexpr int D3D9_TEXTURE_FORMAT_COUNT = 51;
static constexpr int D3D9_DEPTH_FORMAT_COUNT = 3;
static constexpr int D3D9_STAGE_COUNT = 16;
static constexpr int D3D9_RENDER_TARGET_MAX = 8;
static constexpr int D3D9_LIGHT_SLOTS = 256;
static constexpr int D3D9_VERTEX_TEXTURE_SAMPLERS = 4;
// The receivers read the shadow maps of the three slots on samplers 8-10.
static constexpr int D3D9_SHADOW_STAGE = 8;

// Vertex batch: buffers of the 2D kinds and the shared 3D buffer.
static constexpr int D3D9_BATCH_NOTEX_2D_BYTES = 64512;
static constexpr int D3D9_BATCH_BUFFER_BYTES = 65536;
static constexpr int D3D9_BATCH_SLOTS = 5;

// Shader constants: six register types in four use-sets.
static constexpr int SHADERCONST_TYPES = 6;
static constexpr int SHADERCONST_USESETS = 4;
static constexpr int SHADERCONST_MAX_REGISTERS = 256;
static constexpr int SHADERCONST_RANGE_MAX = 256;
enum SHADERCONST_TYPE : int {
  SHADERCONST_VS_FLOAT = 0,
  SHADERCONST_VS_INT = 1,
  SHADERCONST_VS_BOOL = 2,
  SHADERCONST_PS_FLOAT = 3,
  SHADERCONST_PS_INT = 4,
  SHADERCONST_PS_BOOL = 5,
};

// Base shaders.
static constexpr int D3D9_BASE_UNTEXTURED_PS = 14;
static constexpr int D3D9_BASE_BLEND_PS = 224;
static constexpr int D3D9_BASE_MASK_CHANNEL_PS = 4;
static constexpr int D3D9_RGBA_MIX_SLOTS = 512;
// The standard 3D table's groups: shadow-map vertex, unlit vertex by fog, lit vertex, shadow-map
// pixel, unlit pixel by stage kind, lit pixel, shader-model-3 vertex and pixel; one empty slot; then
// the untextured forms of the unshadowed shader-model-3 pixel shaders for the plain stage kind and
// one diffuse colour a draw (a pixel register), by fog on or off, specular and six-light number.
static constexpr int D3D9_NORMAL3D_SLOTS = 3910;
static constexpr int D3D9_N3D_VS_SHADOWDRAW = 0;
static constexpr int D3D9_N3D_VS_UNLIT = 1;
static constexpr int D3D9_N3D_VS_LIT = 5;
static constexpr int D3D9_N3D_PS_SHADOWDRAW = 645;
static constexpr int D3D9_N3D_PS_UNLIT = 646;
static constexpr int D3D9_N3D_PS_LIT = 653;
static constexpr int D3D9_N3D_VS3 = 1213;
static constexpr int D3D9_N3D_PS3 = 1221;
static constexpr int D3D9_N3D_PS3_UNTEXTURED = 3574;
// The model table's groups, in order: vertex family 0 simple and general, families 1 and 2, shader
// model 3 vertex; pixel special, family 0 plain, general, alternative plain and general, family 1
// alternative and plain, family 2, shader model 3 pixel families 0 and 1.
static constexpr int D3D9_MODEL_SLOTS = 52203;
static constexpr int D3D9_MODEL_VS_SIMPLE = 0, D3D9_MODEL_VS_GENERAL = 12, D3D9_MODEL_VS_FAMILY1 = 3852,
                     D3D9_MODEL_VS_FAMILY2 = 3855, D3D9_MODEL_VS3 = 3867;
static constexpr int D3D9_MODEL_PS_SPECIAL = 3915, D3D9_MODEL_PS_PLAIN = 3924, D3D9_MODEL_PS_GENERAL = 3929,
                     D3D9_MODEL_PS_ALT_PLAIN = 5529, D3D9_MODEL_PS_ALT_GENERAL = 5533, D3D9_MODEL_PS_FAMILY1_ALT = 13213,
                     D3D9_MODEL_PS_FAMILY1 = 13225, D3D9_MODEL_PS_FAMILY2 = 13226, D3D9_MODEL_PS3_FAMILY0 = 13227,
                     D3D9_MODEL_PS3_FAMILY1 = 19947;
static constexpr int D3D9_VERTEX_DECL_COUNT = 12;
static constexpr int D3D9_MODEL_VERTEX_DECL_COUNT = 54;

// System-memory staging caches.
static constexpr int D3D9_SYSMEM_CACHE_ENTRIES = 2048;
static constexpr int D3D9_SYSMEM_SAME_KEY_MAX = 16;
static constexpr int D3D9_SYSMEM_IDLE_MS = 2000;

// Draw-preparation flags (bits of the flag word of Graphics_D3D9_PrepareDraw).
typedef uint32_t D3D9_PREP_FLAGS;
static constexpr D3D9_PREP_FLAGS D3D9_PREP_TRANSPARENT = 0x1;
static constexpr D3D9_PREP_FLAGS D3D9_PREP_INTEGER = 0x2;
static constexpr D3D9_PREP_FLAGS D3D9_PREP_GOURAUD = 0x8;
static constexpr D3D9_PREP_FLAGS D3D9_PREP_MODULATE_COLOR = 0x20;
static constexpr D3D9_PREP_FLAGS D3D9_PREP_MODULATE_ALPHA = 0x40;
static constexpr D3D9_PREP_FLAGS D3D9_PREP_FOG = 0x80;
static constexpr D3D9_PREP_FLAGS D3D9_PREP_KEEP_BLEND = 0x100;
static constexpr D3D9_PREP_FLAGS D3D9_PREP_LIGHTING = 0x200;
static constexpr D3D9_PREP_FLAGS D3D9_PREP_SPECULAR = 0x400;
static constexpr D3D9_PREP_FLAGS D3D9_PREP_DEPTH_3D = 0x800;
static constexpr D3D9_PREP_FLAGS D3D9_PREP_ADDRESS = 0x1000;
static constexpr D3D9_PREP_FLAGS D3D9_PREP_KEEP_VERTEX_SHADER = 0x2000;
static constexpr D3D9_PREP_FLAGS D3D9_PREP_CULL = 0x4000;
static constexpr D3D9_PREP_FLAGS D3D9_PREP_TEXTURED = 0x8000;
static constexpr D3D9_PREP_FLAGS D3D9_PREP_ALPHA_CHANNEL = 0x10000;
static constexpr D3D9_PREP_FLAGS D3D9_PREP_TRANS_COLOR = 0x20000;
// The flag words the drawing passes.
static constexpr D3D9_PREP_FLAGS D3D9_PREP_PRIMITIVE_2D = 0x20;
static constexpr D3D9_PREP_FLAGS D3D9_PREP_LINE_3D = 0x8A0;
static constexpr D3D9_PREP_FLAGS D3D9_PREP_BILLBOARD = 0x9880;
static constexpr D3D9_PREP_FLAGS D3D9_PREP_LIT_3D = 0xDEF8;
static constexpr D3D9_PREP_FLAGS D3D9_PREP_VERTICES = 0x5078;
static constexpr D3D9_PREP_FLAGS D3D9_PREP_VERTICES_COLOUR = 0x58F8;
static constexpr D3D9_PREP_FLAGS D3D9_PREP_QUADS = 0x1000;
static constexpr D3D9_PREP_FLAGS D3D9_PREP_QUADS_COLOUR = 0x1880;

// Vertex kinds of Graphics_D3D9_SelectVertexFormat.
enum D3D9_VERTEX_KIND : int {
  D3D9_VKIND_SCREEN_2D = 0,   // the caller's 28-byte vertices
  D3D9_VKIND_NOTEX_2D = 1,
  D3D9_VKIND_TEX_2D = 2,
  D3D9_VKIND_BLENDTEX_2D = 3,
  D3D9_VKIND_USER_2D = 4,
  D3D9_VKIND_NOTEX_3D = 5,
  D3D9_VKIND_TEX_3D = 6,
  D3D9_VKIND_LIT_3D = 7,
  D3D9_VKIND_USER_3D = 8,
  D3D9_VKIND_TEX8_2D = 9,
};

// ---- Records: blend description ------------------------------------------------------------------

struct GRAPHICS_D3D9_TEXSTAGEINFO {
  uint64_t texture;       // IDirect3DTexture9 pointer, or a Graph / ShadowMap handle in the low 32 bits
  int32_t texCoordIndex;  // -1 = leave
  int32_t resultToTemp;   // 0 current, non-zero temp, -1 = leave
  int16_t alphaArg1, alphaArg2, alphaOp;
  int16_t colorArg1, colorArg2, colorOp;
};

struct GRAPHICS_D3D9_BLENDINFO {
  int32_t alphaTestEnable, alphaRef, alphaFunc;
  int32_t alphaBlendEnable, separateAlphaBlendEnable;
  uint32_t factorColor;
  int32_t srcBlend, destBlend, blendOp;            // -1 = leave
  int32_t srcBlendAlpha, destBlendAlpha, blendOpAlpha;
  int32_t stageCount;
  GRAPHICS_D3D9_TEXSTAGEINFO stages[D3D9_STAGE_COUNT];
};

// ---- Records: shader constants -------------------------------------------------------------------

struct SHADERCONST_USEAREA {
  uint16_t ranges[SHADERCONST_RANGE_MAX][2];  // sorted half-open ranges that neither overlap nor touch
  int32_t rangeCount;
  int32_t registerCount;
  int32_t registerSize;
  uint8_t values[SHADERCONST_MAX_REGISTERS * 16];
};

struct GRAPHICS_D3D9_SHADERCONSTANT {
  int32_t useSetActive[SHADERCONST_USESETS];
  int32_t useMask;
  SHADERCONST_USEAREA areas[SHADERCONST_TYPES][SHADERCONST_USESETS];
  uint8_t used[SHADERCONST_TYPES][SHADERCONST_USESETS][SHADERCONST_MAX_REGISTERS];
  SHADERCONST_USEAREA uploaded[SHADERCONST_TYPES];
  uint8_t owner[SHADERCONST_TYPES][SHADERCONST_MAX_REGISTERS];  // 255 = none
};

extern GRAPHICS_D3D9_SHADERCONSTANT g_GraphicsD3D9ShaderConst;

// ---- Records: vertex batch and device-state cache ------------------------------------------------

struct GRAPHICS_D3D9_VERTEXBATCH {
  uint8_t *writePos;
  uint8_t *buffers[2][3];  // [2D / 3D][kind]; [1][2] stays null
  int32_t is3D;
  int32_t count;
  int32_t kind;       // 0 untextured, 1 textured, 2 blend-textured
  int32_t primitive;  // D3DPRIMITIVETYPE
  uint32_t drawColor;
  int32_t inScene;
  int32_t skipDraw;
};

struct GRAPHICS_D3D9_STATECACHE {
  // Draw settings of the back end.
  uint32_t lastPrepareFlags;
  int32_t changed;
  int32_t textureHasAlpha;
  int32_t transparentColor;
  int32_t alphaTestFunc;
  int32_t alphaTestRef;
  int32_t blendMode;
  int32_t customBlend[7];
  int32_t blendChanged;
  int32_t textureChanged;
  int32_t keepDestAlpha;
  int32_t ignoreTextureColor;
  int32_t modulateColor;
  int32_t modulateAlpha;
  int32_t blendTextureType;
  int32_t blendTextureParam;
  int32_t blendBorderParam;
  int32_t blendBorderRange;
  float blendTextureInvWidth, blendTextureInvHeight;
  IDirect3DTexture9 *texture;
  IDirect3DTexture9 *blendTexture;
  int32_t forceRefresh;

  GRAPHICS_D3D9_VERTEXBATCH batch;

  // Applied blend state.
  GRAPHICS_D3D9_BLENDINFO blend;

  // Device states.
  int32_t cullMode;
  uint32_t depthBias;
  int32_t filterMode;
  float factorColorF[4];
  float ignoreColorConst[4];
  int32_t fillMode;
  int32_t fogEnable;
  int32_t fogMode;
  uint32_t fogColor;
  float fogStart, fogEnd, fogDensity;
  float ambientF[4];
  int32_t maxLightIndex;
  int32_t lightEnable[D3D9_LIGHT_SLOTS];
  D3DLIGHT9 lights[D3D9_LIGHT_SLOTS];
  int32_t lighting;
  D3DMATERIAL9 material;
  uint32_t materialExtra[4];
  int32_t diffuseFromVertex, specularFromVertex;
  int32_t maxAnisotropyAll;
  int32_t maxAnisotropy[D3D9_STAGE_COUNT];
  int32_t magFilter[D3D9_STAGE_COUNT], minFilter[D3D9_STAGE_COUNT], mipFilter[D3D9_STAGE_COUNT];
  RECT scissor;
  uint32_t fvf;
  IDirect3DIndexBuffer9 *indexBuffer;
  int32_t vertexShaderOwned, pixelShaderOwned;
  IDirect3DPixelShader9 *pixelShader;
  IDirect3DVertexDeclaration9 *vertexDecl;
  IDirect3DVertexShader9 *vertexShader;
  IDirect3DVertexBuffer9 *vertexBuffer;
  int32_t vertexStride;
  int32_t shadeMode;
  IDirect3DSurface9 *renderTargets[D3D9_RENDER_TARGET_MAX];
  int32_t addressU[D3D9_STAGE_COUNT], addressV[D3D9_STAGE_COUNT], addressW[D3D9_STAGE_COUNT];
  int32_t texTransformEnable[D3D9_STAGE_COUNT];
  D3DMATRIX texTransform[D3D9_STAGE_COUNT];
  int32_t specularEnable;
  D3DVIEWPORT9 viewport;
  int32_t zEnable, zFunc, zWriteEnable;
  // A whole-target depth clear asked for while depth was off, sent when something can see it.
  int32_t depthClearPending;
};

extern GRAPHICS_D3D9_STATECACHE g_GraphicsD3D9StateCache;

// ---- Records: textures and the staging caches ----------------------------------------------------

// The Direct3D 9 objects of one texture tile, in the tile's back-end area.
struct ORIG_TEXTURE_TILE_D3D9 {
  IDirect3DBaseTexture9 *texture;  // IDirect3DTexture9, or IDirect3DCubeTexture9 for a cube map
  IDirect3DSurface9 *surfaces[6];  // level 0 (of each face)
  IDirect3DSurface9 *multiSampleSurface;
  IDirect3DSurface9 *depthSurface;
};

struct SYSMEM_SURFACE_ENTRY {
  uint8_t valid, inUse;
  int16_t width, height;
  D3DFORMAT format;
  uint32_t useCount;
  int32_t releaseTime;
  IDirect3DSurface9 *surface;
};

struct SYSMEM_TEXTURE_ENTRY {
  uint8_t valid, inUse, cubeMap, mipCount;
  int16_t width, height;
  D3DFORMAT format;
  uint32_t useCount;
  int32_t releaseTime;
  IDirect3DBaseTexture9 *texture;
};

// The lock between Graphics_D3D9_PF_LockDrawScreen and its unlock.
struct D3D9_LOCKED_SCREEN {
  IDirect3DSurface9 *direct;
  IDirect3DSurface9 *systemMemory;
  int32_t cacheIndex;  // -1 when none
};

// ---- Records: the back end -----------------------------------------------------------------------

struct GRAPHICS_D3D9_SYSTEM {
  int32_t NoProgrammableShader;
  IDirect3DVolumeTexture9 *VMaxRGBVolume;
  int32_t DisableEx;
  int32_t ZSizeRequested, ZDepthRequested;
  D3DCAPS9 Caps;
  int32_t MixedVertexProcessing;
  int32_t MaxTextureStages;
  int32_t TextureStageTempSupported;
  int32_t BlendOpSupported;
  int32_t UseBackBufferLock;
  float lineStartOffset, lineEndOffset;
  int32_t FilterShift;
  D3DFORMAT ScreenFormat;
  D3DFORMAT TextureFormat[D3D9_TEXTURE_FORMAT_COUNT];
  D3DFORMAT DepthFormat[D3D9_DEPTH_FORMAT_COUNT];
  IDirect3DSurface9 *BackBuffer;
  int32_t SubBackBufferWidth, SubBackBufferHeight;
  IDirect3DTexture9 *SubBackBufferTexture;
  IDirect3DSurface9 *SubBackBufferSurface;
  D3DFORMAT SubBackBufferFormat;
  IDirect3DSurface9 *ZBuffer;
  int32_t ZWidth, ZHeight;
  int32_t ZBitDepth;
  uint32_t VertexShaderVersion;
  int32_t VS20, PS20, VS30, PS30;
  int32_t MultiSampleType, MultiSampleQuality;  // of the back buffer, as the adapter took them
  int32_t ScreenColorBits;

  // Presentation.
  int32_t BorderFillCount;

  // Shader packs, base shaders and declarations.
  int32_t BasePackLoaded;
  uint8_t *BaseArchiveImage;
  uint8_t *FilterArchiveImage;
  uint8_t *RgbaMixImage;
  QNA_ARCHIVE *BaseArchive;
  QNA_ARCHIVE *FilterArchive;
  const uint8_t *RgbaMixCode[D3D9_RGBA_MIX_SLOTS];
  uint16_t RgbaMixSize[D3D9_RGBA_MIX_SLOTS];
  uint16_t LightComboTable6[4096];
  uint8_t LightComboList6[84][6];
  uint16_t LightComboTable3[64];
  uint8_t LightComboList3[20][3];
  uint16_t LightClassComboTable3[27];
  uint8_t LightClassComboList3[10][3];
  IDirect3DVertexShader9 *Base2DVertexShader;
  IDirect3DPixelShader9 *UntexturedPS[D3D9_BASE_UNTEXTURED_PS];
  IDirect3DPixelShader9 *BlendPS[D3D9_BASE_BLEND_PS];
  IDirect3DPixelShader9 *MaskPS;
  IDirect3DPixelShader9 *MaskChannelPS[D3D9_BASE_MASK_CHANNEL_PS];
  IDirect3DPixelShader9 *MaskChannelReversePS[D3D9_BASE_MASK_CHANNEL_PS];
  IDirect3DVertexDeclaration9 *VertexDecl[D3D9_VERTEX_DECL_COUNT];
  IDirect3DVertexDeclaration9 *ModelVertexDecl[D3D9_MODEL_VERTEX_DECL_COUNT];
  // The standard 3D pack: each slot's code and the shader made from it on its first use.
  int32_t Normal3DPackLoaded;
  uint8_t *Normal3DImage;
  const uint8_t *Normal3DCode[D3D9_NORMAL3D_SLOTS];
  IUnknown *Normal3DShaders[D3D9_NORMAL3D_SLOTS];
  // The model pack, likewise.
  int32_t ModelPackLoaded;
  uint8_t *ModelImage;
  const uint8_t *ModelCode[D3D9_MODEL_SLOTS];
  IUnknown *ModelShaders[D3D9_MODEL_SLOTS];
  // Lit 3D and models take the per-pixel pair whenever it exists, not only beyond three lights.
  int32_t PerPixelLighting;

  // Textures and transfers.
  SYSMEM_SURFACE_ENTRY SysMemSurfaces[D3D9_SYSMEM_CACHE_ENTRIES];
  int32_t SysMemSurfaceCount;
  SYSMEM_TEXTURE_ENTRY SysMemTextures[D3D9_SYSMEM_CACHE_ENTRIES];
  int32_t SysMemTextureCount;
  int32_t SysMemSurfaceFailureLogged, SysMemTextureFailureLogged;

  // Draw targets and screen access.
  D3D9_LOCKED_SCREEN Locked;
  int32_t RefreshInProgress;
  int32_t UserSlots[D3D9_RENDER_TARGET_MAX];  // Graph handles bound to slots 1-7 (0 none)
  int32_t UserSlotSurfaces[D3D9_RENDER_TARGET_MAX];
  void (*OnDeviceLost)(void *data);
  void *OnDeviceLostData;
  void (*OnDeviceRestored)(void *data);
  void *OnDeviceRestoredData;

  // Mask screen: the mask bytes as an alpha texture (written through its system-memory copy) and the
  // screen copy that drawing goes to while the mask is in use, both power-of-two; the old copy while
  // the mask grows.
  int32_t MaskWidth, MaskHeight;
  D3DFORMAT MaskImageFormat;
  IDirect3DTexture9 *MaskImageTexture;
  IDirect3DTexture9 *MaskImageCopy;
  IDirect3DTexture9 *MaskScreenTexture;
  IDirect3DSurface9 *MaskScreenSurface;
  IDirect3DTexture9 *MaskOldScreenTexture;
  IDirect3DSurface9 *MaskOldScreenSurface;

  // Device-loss test hook: when set, the next activation counts the device as lost.
  int32_t ForceLostOnActivate;
};

extern GRAPHICS_D3D9_SYSTEM g_GraphicsD3D9;

// ---- Device creation, format probing and lifecycle (QnGraphicsD3D9.cpp) ---------------------------

int Graphics_D3D9_Device_Open(void);
int Graphics_D3D9_CheckDepthFormat(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat, D3DFORMAT targetFormat,
                                   D3DFORMAT depthFormat);
int Graphics_D3D9_CreateDepthBuffer(void);
int Graphics_D3D9_CreateVMaxRGBVolume(void);
int Graphics_D3D9_StartUp(void);
int Graphics_D3D9_ShutDown(void);
int Graphics_D3D9_PF_StartUp(void);
int Graphics_D3D9_PF_CalibrateCircleOffset(void);
int Graphics_D3D9_InitializeDeviceState(void);
int Graphics_D3D9_RestoreDeviceState(void);
int Graphics_D3D9_ReleaseAllDeviceObjects(void);
int Graphics_D3D9_RecreateAllDeviceObjects(void);
int Graphics_D3D9_PF_ReleaseDeviceObjects(void);
int Graphics_D3D9_PF_ShutDown(void);
int Graphics_D3D9_PF_OnActivate(void);
int Graphics_D3D9_PF_SetDialogBoxMode(int mode);
int Graphics_D3D9_PF_ChooseDirect3D9Ex(int flag);
int Graphics_D3D9_GetUseDirect3D9Ex(void);
// The Direct3D version code of the back end's object (1 or 2), 0 without one.
int Graphics_D3D9_GetDirect3DVersion(void);
// The pixel layout of a Direct3D 9 format, or null; built on first use.
const PIXELFORMAT *Graphics_D3D9_GetD3DFormatPixelFormat(D3DFORMAT format);
// The adapter of every Direct3D object call: the front end's choice, else 0.
UINT Graphics_D3D9_Adapter(void);

// ---- Shader packs, constants, base shaders, declarations (QnGraphicsD3D9Shader.cpp) ---------------

int Graphics_D3D9_ShaderPack_LoadBase(void);
// The standard 3D table, unpacked on first use (1 ready, 0 failed; a later call tries again).
int Graphics_D3D9_ShaderPack_LoadNormal3D(void);
// The model table, likewise.
int Graphics_D3D9_ShaderPack_LoadModel(void);
// 0 when the model table is ready, -1 otherwise: a model's load asks for it.
int Graphics_D3D9_PF_ShaderPack_LoadModel(void);
// Frees the lazily unpacked tables (the back end's end).
void Graphics_D3D9_ShaderPack_ReleaseLazy(void);
int Graphics_D3D9_ShaderPack_ReleaseBase(void);
// Fills the code pointers of a slot table of n entries (Algorithms 2); the image must hold the
// 2n-byte size table and the code. 0, or -1 when the sizes run past the image.
int Graphics_D3D9_ShaderPack_FillSlots(const uint8_t *image, int64_t imageSize, int n, const uint8_t **code,
                                       uint16_t *sizes);
// The number of each non-increasing digit sequence (first digit slowest) in table and its digits in
// list; table entries of other indexes stay 0.
void Graphics_D3D9_BuildComboTable(uint16_t *table, uint8_t *list, int length, int base);
int Graphics_D3D9_ShaderConstant_Write(GRAPHICS_D3D9_SHADERCONSTANT *record, int type, int useSet, int first,
                                       const void *data, int count, int recordUsed);
int Graphics_D3D9_ShaderConstant_ReleaseArea(GRAPHICS_D3D9_SHADERCONSTANT *record, int type, int useSet, int first,
                                             int count);
int Graphics_D3D9_ShaderConstant_SetUseMask(GRAPHICS_D3D9_SHADERCONSTANT *record, int mask);
int Graphics_D3D9_ShaderConstant_EditRange(SHADERCONST_USEAREA *area, int add, int first, int count);
int Graphics_D3D9_ShaderConstant_Upload(GRAPHICS_D3D9_SHADERCONSTANT *record, int type, int first, const void *data,
                                        int count);
int Graphics_D3D9_ShaderConstant_InitRecord(GRAPHICS_D3D9_SHADERCONSTANT *record);
// Sends every register of every type from the upload mirrors (the re-apply of the whole state).
int Graphics_D3D9_ShaderConstant_SendAll(void);
int Graphics_D3D9_Shader_Setup(void);
int Graphics_D3D9_Shader_Release(void);
int Graphics_D3D9_VertexDecl_CreateAll(void);
int Graphics_D3D9_VertexDecl_ReleaseAll(void);
void Graphics_D3D9_SelectVertexFormat(int kind);
int Graphics_D3D9_DrawGridMesh(const SCREEN_VERTEX_2D *vertices, int columns, int rows);
// 1 when drawing may use the base pixel shaders: they exist and the setting does not forbid them.
int Graphics_D3D9_UseShader(void);

// ---- User shaders and buffer handles (QnGraphicsD3D9UserShader.cpp) ---------------------------------
// The byte size of a shader-model 1-3 program of the kind (0 vertex, 1 pixel), read up to its end
// token within size; -1 when it is malformed. constantCount / constantsOffset (may be null) get the
// embedded constant table's count and the byte offset of its first description, or 0.
int64_t Graphics_D3D9_Shader_CheckCode(const void *code, int64_t size, int kind, int32_t *constantCount,
                                       int64_t *constantsOffset);
int Graphics_D3D9_Shader_CreateUser(SHADER_HANDLE_DATA *shader, int kind, const void *code, int size, int flags,
                                    int async);
int Graphics_D3D9_PF_Shader_Release(SHADER_HANDLE_DATA *shader);
// The device object of a Shader record made again from its copy of the code (device re-creation).
int Graphics_D3D9_Shader_Recreate(SHADER_HANDLE_DATA *shader);
int Graphics_D3D9_PF_VertexBuffer_SetData(VERTEX_BUFFER_HANDLE_DATA *buffer, int first, const void *data, int count);
int Graphics_D3D9_PF_IndexBuffer_SetData(INDEX_BUFFER_HANDLE_DATA *buffer, int first, const void *data, int count);
int Graphics_D3D9_PF_Buffer_Release(VERTEX_BUFFER_HANDLE_DATA *buffer);
// The device buffer of a buffer handle (index: an IndexBuffer handle), filled from its CPU copy.
int Graphics_D3D9_HandleBuffer_Create(int handle, int index);

// ---- Shadow maps (QnGraphicsD3D9ShadowMap.cpp) --------------------------------------------------------
// The back-end part of a ShadowMap record: the one-level render-target texture, its level-0 surface
// and the depth surface.
struct SHADOWMAP_D3D9 {
  IDirect3DTexture9 *texture;
  IDirect3DSurface9 *surface;
  IDirect3DSurface9 *depth;
};
SHADOWMAP_D3D9 *Graphics_D3D9_ShadowMapObjects(SHADOWMAP_HANDLE_DATA *record);
int Graphics_D3D9_PF_ShadowMap_Create(SHADOWMAP_HANDLE_DATA *record, int async);
int Graphics_D3D9_PF_ShadowMap_Release(SHADOWMAP_HANDLE_DATA *record);
// Pixel registers c18-c21: per slot the depth adjustment, the gradation and the three lights' flags.
void Graphics_D3D9_PF_ShadowMap_UploadParams(void);
// Vertex registers c44-c55: per slot the transposed light view-projection matrix.
void Graphics_D3D9_PF_ShadowMap_UploadMatrices(void);
int Graphics_D3D9_PF_ShadowMap_SetUse(void);
int Graphics_D3D9_PF_ShadowMap_SetDrawState(SHADOWMAP_HANDLE_DATA *record);

// ---- Mask screen (QnGraphicsD3D9Mask.cpp) -------------------------------------------------------------

int Graphics_D3D9_PF_Mask_ReleaseOld(void);
int Graphics_D3D9_PF_Mask_Create(int width, int height);
int Graphics_D3D9_PF_Mask_CopyOld(int oldWidth, int oldHeight);
int Graphics_D3D9_PF_Mask_DrawBegin(const RECT_I32 *rect);
int Graphics_D3D9_PF_Mask_DrawAfter(const RECT_I32 *rect);
int Graphics_D3D9_PF_Mask_Release(void);
int Graphics_D3D9_PF_Mask_SetUse(void);
int Graphics_D3D9_PF_Mask_UpdateImage(const RECT_I32 *rect);

// ---- Device-state cache (QnGraphicsD3D9StateCache.cpp) --------------------------------------------

// Draws what is batched and a pending model pack-draw before a state change.
void Graphics_D3D9_FlushPending(void);
int Graphics_D3D9_StateCache_SetCullMode(int mode);
int Graphics_D3D9_StateCache_SetDepthBias(uint32_t value);
int Graphics_D3D9_StateCache_SetFillMode(int mode);
int Graphics_D3D9_StateCache_SetShadeMode(int mode);
int Graphics_D3D9_StateCache_SetSpecularEnable(int flag);
int Graphics_D3D9_StateCache_SetZEnable(int flag);
// Sends a pending depth clear (before depth is turned on, or the target or depth surface changes).
void Graphics_D3D9_StateCache_SendDepthClear(void);
int Graphics_D3D9_StateCache_SetZFunc(int function);
int Graphics_D3D9_StateCache_SetZWriteEnable(int flag);
int Graphics_D3D9_StateCache_SetLighting(int flag);
int Graphics_D3D9_StateCache_SetDiffuseSource(int fromVertex);
int Graphics_D3D9_StateCache_SetSpecularSource(int fromVertex);
int Graphics_D3D9_StateCache_SetFogEnable(int flag);
int Graphics_D3D9_StateCache_SetFogMode(int mode);
int Graphics_D3D9_StateCache_SetFogColor(uint32_t colour);
int Graphics_D3D9_StateCache_SetFogDensity(float density);
int Graphics_D3D9_StateCache_SetFogRange(float start, float end);
int Graphics_D3D9_StateCache_SetAmbient(uint32_t colour);
int Graphics_D3D9_StateCache_SetMaterial(const D3DMATERIAL9 *material, const uint32_t extra[4]);
int Graphics_D3D9_StateCache_SetLightEnable(int slot, int value);
int Graphics_D3D9_StateCache_SetLight(int slot, const D3DLIGHT9 *light);
int Graphics_D3D9_StateCache_SetViewMatrix(const MAT4F *matrix);
int Graphics_D3D9_StateCache_SetWorldMatrix(const MAT4F *matrix);
int Graphics_D3D9_StateCache_SetTextureTransform(int enable, const MAT4F *matrix, int stage);
int Graphics_D3D9_StateCache_SetFilterMode(int mode);
int Graphics_D3D9_StateCache_SetSamplerFilter(int sampler, int selector, int filter);
int Graphics_D3D9_StateCache_SetMaxAnisotropy(int value, int sampler);
int Graphics_D3D9_StateCache_SetAddressU(int mode, int sampler);
int Graphics_D3D9_StateCache_SetAddressV(int mode, int sampler);
int Graphics_D3D9_StateCache_SetAddressW(int mode, int sampler);
int Graphics_D3D9_StateCache_SetAddressUVW(int u, int v, int w, int sampler);
// Clamped addressing and linear filtering on one sampler (shadow maps, gradations).
void Graphics_D3D9_StateCache_SetLinearClampSampler(int sampler);
int Graphics_D3D9_StateCache_SetScissorRect(const RECT *rect);
int Graphics_D3D9_StateCache_SetViewport(const D3DVIEWPORT9 *viewport);
int Graphics_D3D9_StateCache_SetViewportRect(int x1, int y1, int x2, int y2);
int Graphics_D3D9_StateCache_SetRenderTarget(IDirect3DSurface9 *surface, int index);
int Graphics_D3D9_StateCache_SetFVF(uint32_t fvf);
int Graphics_D3D9_StateCache_SetVertexDecl(IDirect3DVertexDeclaration9 *declaration);
int Graphics_D3D9_StateCache_SetModelVertexDecl(int tangent, int skin, int texCoords);
int Graphics_D3D9_StateCache_SetVertexBuffer(IDirect3DVertexBuffer9 *buffer, int stride);
int Graphics_D3D9_StateCache_SetIndexBuffer(IDirect3DIndexBuffer9 *buffer);
int Graphics_D3D9_StateCache_SetVertexShader(IDirect3DVertexShader9 *shader, int owned);
int Graphics_D3D9_StateCache_SetPixelShader(IDirect3DPixelShader9 *shader, int owned);
int Graphics_D3D9_StateCache_SetUserVertexShader(int shader);
int Graphics_D3D9_StateCache_SetUserPixelShader(int shader);
int Graphics_D3D9_StateCache_ResetVertexShader(int keepOwned);
int Graphics_D3D9_StateCache_ResetPixelShader(int keepOwned);
int Graphics_D3D9_StateCache_ResetTextureCoord(void);
int Graphics_D3D9_StateCache_SetUserBlendInfo(const GRAPHICS_D3D9_BLENDINFO *info, int keepShader, int handles,
                                               int allowShader);
int Graphics_D3D9_StateCache_ReapplyAll(void);
int Graphics_D3D9_StateCache_ApplyBaseState(void);
int Graphics_D3D9_StateCache_UploadLightAmbient(void);
// The 3D and model shader variant indices follow lights and fog; kept for the model back end.
// The index parts the 3D and model shader choice starts from, refreshed when lights, lighting, fog or
// shadow maps change (only while programmable shaders are in use).
struct GRAPHICS_D3D9_SHADERVARIANT {
  int32_t vsBase, psBase, vs3Base, ps3Base;
  int32_t extraLights;  // lighting on and one of slots 3-5 enabled
};
extern GRAPHICS_D3D9_SHADERVARIANT g_GraphicsD3D9ShaderVariant;
int Graphics_D3D9_Shader_RefreshVariantIndex(void);
// Binds the standard 3D shaders for the lit 3D draw's state (vertexSpecular: a vertex of the draw has
// a specular colour; oneColour: the draw has no Graph, so the bound texture is the white one, and
// every vertex has this diffuse colour, so a form that samples no texture and interpolates no colour
// may be taken; null otherwise): 1 bound, 0 failed (logged).
int Graphics_D3D9_Shader_Normal3DDraw_Setup(int vertexSpecular, const uint32_t *oneColour);
// The model table's slots of the four model indices (a vertex, b shader-model-3 vertex, c pixel,
// d shader-model-3 pixel; negative: none wanted, slot -1), read as the mixed-radix numbers of the
// model shader choice; vs30 and ps30 are the device's shader-model-3 support. eligible3 says whether
// the shader-model-3 pair may stand in (by the indices alone; the code must exist as well).
struct D3D9_MODEL_SLOT_CHOICE {
  int32_t vs, vs3, ps, ps3;
  int32_t eligible3;
};
void Graphics_D3D9_Shader_ModelSlots(int a, int b, int c, int d, int vs30, int ps30, D3D9_MODEL_SLOT_CHOICE *out);
// Binds the model shaders of the four indices (vertex, shader-model-3 vertex, pixel, shader-model-3
// pixel; negative: none of that kind): 1 bound (or nothing to bind), 0 when a shader cannot be made
// or programmable shaders are not in use (not logged: the model renderer falls back).
int Graphics_D3D9_Shader_SetupModel(int vsIndex, int vs3Index, int psIndex, int ps3Index);
// Releases the standard 3D and model shader objects (their code stays).
void Graphics_D3D9_Shader_ReleasePackShaders(void);
// The cache's start values and the first sends (part of the device initialisation).
int Graphics_D3D9_StateCache_Initialize(void);

// ---- Blend-state builder (QnGraphicsD3D9Blend.cpp) ------------------------------------------------

int Graphics_D3D9_StateCache_BuildBlendState(const GRAPHICS_D3D9_BLENDINFO *description, int keepShader, int handles,
                                             int allowShader);
// The fixed-function stage set of TEXSTAGE_SET_TABLE index (0-335), built on first use; stage 0's
// texture field holds the set's stage count. -1 gives the set of blend mode 3 without a texture.
const GRAPHICS_D3D9_TEXSTAGEINFO *Graphics_D3D9_TexStageSet(int index);
// The shadow maps of the front end's slots on samplers 8-10, linear and clamped, recorded as applied:
// an empty slot's sampler is given no texture. Returns 1 when a slot is in use.
int Graphics_D3D9_Blend_BindShadowMaps(void);
// A row of the blend-mode table: factors and operations (-1 = leave), stage kind, blend on, separate
// alpha, alpha test on blending.
struct D3D9_BLEND_MODE_ROW {
  int16_t srcBlend, destBlend, blendOp, srcBlendAlpha, destBlendAlpha, blendOpAlpha;
  int8_t stageKind, blendEnable, separateAlpha, alphaTestOnBlend;
};
extern const D3D9_BLEND_MODE_ROW GraphicsD3D9BlendModeTable[33];
extern const int16_t GraphicsD3D9BlendFactorMap[11];

// ---- Draw preparation, draw settings and the batch (QnGraphicsD3D9Batch.cpp) -----------------------

void Graphics_D3D9_PrepareDraw(uint32_t flags);
// Runs the preparation when anything it looks at changed since the last one.
void Graphics_D3D9_PrepareIfNeeded(uint32_t flags);
void Graphics_D3D9_PrepareDrawForUserShader(uint32_t flags, int declaration, int is2D, int filterConstants);
int Graphics_D3D9_FlushVertexBatch(int async);
int Graphics_D3D9_DrawSettings_SetTexture(IDirect3DTexture9 *texture);
int Graphics_D3D9_DrawSettings_SetBlendTexture(IDirect3DTexture9 *texture, int width, int height);
int Graphics_D3D9_DrawSettings_SetBlendTextureParam(int type, const int32_t *params);
int Graphics_D3D9_DrawSettings_SetAlphaTest(int function, int reference);
int Graphics_D3D9_DrawSettings_SetBlendMode(int mode, const int32_t custom[7], int transparentColor, int textureAlpha);
int Graphics_D3D9_DrawSettings_SetIgnoreTextureColor(int flag);
int Graphics_D3D9_DrawSettings_SetModulateAlpha(int flag);
int Graphics_D3D9_DrawSettings_SetModulateColor(int flag);
int Graphics_D3D9_DrawSettings_SetKeepDestAlpha(int flag);
// Room for count vertices of a 2D (is3D 0) or 3D batch of a primitive type, after a flush when the
// batch holds another kind or would fill; null without a device. The count is already added.
void *Graphics_D3D9_Batch_Reserve(int is3D, D3DPRIMITIVETYPE primitive, int count);
// The vertex capacity and stride of a batch slot (is3D x 3 + kind).
int Graphics_D3D9_Batch_Capacity(int slot);
int Graphics_D3D9_Batch_Stride(int slot);
uint8_t *Graphics_D3D9_Batch_Buffer(int is3D, int kind);
// Unbinds the drawing texture in place (the untextured draws): flush, flags, no texture.
void Graphics_D3D9_DropTexture(void);
void Graphics_D3D9_DropBlendTexture(void);
// The preparation flags of a textured Graph draw: textured, the caller's transparency and the
// picture's alpha and transparent-colour kinds, plus extra.
uint32_t Graphics_D3D9_GraphFlags(const GRAPH_HANDLE_DATA *graph, int transFlag, uint32_t extra);
// The texture of a texture tile, or null.
IDirect3DTexture9 *Graphics_D3D9_TileTexture(const ORIG_TEXTURE_TILE *tile);
// The colour of an untextured primitive: each channel of the screen colour code scaled by the draw
// colour's, the draw colour's alpha.
uint32_t Graphics_D3D9_PrimitiveColor(uint32_t colorCode);

// ---- Scene, presentation, draw targets and screen access (QnGraphicsD3D9Screen.cpp) ---------------

void Graphics_D3D9_OpenScene(void);
void Graphics_D3D9_CloseScene(void);
int Graphics_D3D9_CreateSubBackBuffer(void);
int Wrap_IDirect3DDevice9_Present(void);
int Wrap_IDirect3DDevice9_TransferSubBackBuffer(const RECT *source);
int Wrap_IDirect3DDevice9_SetupPresentTimer(int flag);
// Draws the batch and the pending model pack, then ends an open scene.
void Graphics_D3D9_FlushAndCloseScene(void);
// The surface the screen is drawn into: the sub back buffer, else the back buffer.
IDirect3DSurface9 *Graphics_D3D9_ScreenSurface(void);
int Graphics_D3D9_PF_ClearDrawScreen(const RECT_I32 *rect);
int Graphics_D3D9_PF_ClearGraphToColor(GRAPH_HANDLE_DATA *graph, int red, int green, int blue, int alpha, int async);
int Graphics_D3D9_PF_UpdateGraphMovie(GRAPH_HANDLE_DATA *graph, void *frame, int left, int top);
int Graphics_D3D9_PF_CopyScreenRectToGraph(GRAPH_HANDLE_DATA *dest, GRAPH_HANDLE_DATA *source, int surface,
                                           int mipLevel, int x1, int y1, int x2, int y2, int destX, int destY);
int Graphics_D3D9_PF_ReadPixel(int x, int y, uint32_t *colour);
int Graphics_D3D9_PF_LockDrawScreen(const RECT_I32 *rect, BASEIMAGE *image, GRAPH_HANDLE_DATA *graph, int surface,
                                    int mipLevel, int readOnly);
int Graphics_D3D9_PF_UnlockDrawScreen(void);
// The smallest power of two not below value (at most 2^30): sizes of textures made for devices that
// want them.
int Graphics_D3D9_SmallestPow2(int value);
// The surface drawing goes to for a draw target (a ShadowMap, a Graph, or the screen when both are
// null); with maskFirst, the mask's screen copy while the mask is in use.
IDirect3DSurface9 *Graphics_D3D9_DrawTargetSurface(SHADOWMAP_HANDLE_DATA *shadowMap, GRAPH_HANDLE_DATA *graph,
                                                   int maskFirst);
int Graphics_D3D9_PF_SwitchDrawTarget(int prevSurface, GRAPH_HANDLE_DATA *graph, GRAPH_HANDLE_DATA *prevGraph,
                                      SHADOWMAP_HANDLE_DATA *shadowMap);
int Graphics_D3D9_PF_AfterDrawTargetSwitch(int target);
int Graphics_D3D9_PF_SetRenderTargetSlot(int slot, int graph, int surface);
int Graphics_D3D9_PF_SetupDepthBuffer(void);
// 0 when a Graph's depth surface may be let go of: no Graph, or a drawable one with its surface.
int Graphics_D3D9_PF_CheckGraphRelease(int screen, GRAPH_HANDLE_DATA *graph);
int Graphics_D3D9_PF_ApplyDrawArea(void);
int Graphics_D3D9_PF_ApplyProjectionTransform(void);
int Graphics_D3D9_PF_CopyScreenToWindow(void);
int Graphics_D3D9_PF_PresentFrame(void);
int Graphics_D3D9_PF_RecreateDevice(int mode, int width, int height, int colorBits, int refreshRate);
int Graphics_D3D9_PF_RefreshTargetAlphaFlag(void);
int Graphics_D3D9_PF_RefreshDeviceState(void);
int Graphics_D3D9_PF_SetBlendGraph(GRAPH_HANDLE_DATA *graph, int type, const int32_t *params);
int Graphics_D3D9_PF_ApplyAdditiveColor(void);
int Graphics_D3D9_PF_RefreshDrawColor(void);

// ---- Textures and image transfer (QnGraphicsD3D9Texture.cpp) --------------------------------------

ORIG_TEXTURE_TILE_D3D9 *Graphics_D3D9_TileObjects(const ORIG_TEXTURE_TILE *tile);
// The device format of a picture's format index (0 = not available).
D3DFORMAT Graphics_D3D9_OrigFormat(const GRAPH_ORIG_DATA *orig);
int Graphics_D3D9_OrigTexture_Create(GRAPH_ORIG_DATA *orig, int async);
int Graphics_D3D9_OrigTexture_Release(GRAPH_ORIG_DATA *orig);
// The picture of a tile's multisample surface into level 0 of its face `surface`, so that it can be sampled.
int Graphics_D3D9_CopyRenderSurfaceToTexture(const ORIG_TEXTURE_TILE *tile, int surface);
int Graphics_D3D9_PF_BltBmpOrBaseImageToGraph3(const RECT_I32 *sourceRect, int destX, int destY, int graph,
                                               const BASEIMAGE *image, const BASEIMAGE *alpha, int optionB,
                                               int optionC, int wholeOrig, int async);
int Graphics_D3D9_PF_CheckTransferDecompress(GRAPH_ORIG_DATA *orig, int imageType, int *imageConvert, int alphaType,
                                             int *alphaConvert);
int Graphics_D3D9_SysMemSurface_Get(int width, int height, D3DFORMAT format, int async);
int Graphics_D3D9_SysMemSurface_Release(int index, int async);
int Graphics_D3D9_SysMemTexture_Get(int cube, int width, int height, int mipCount, D3DFORMAT format, int async);
int Graphics_D3D9_SysMemTexture_Release(int index, int async);
int Graphics_D3D9_SysMemSurface_Create(SYSMEM_SURFACE_ENTRY *entry);
int Graphics_D3D9_SysMemTexture_Create(SYSMEM_TEXTURE_ENTRY *entry);
int Graphics_D3D9_SysMemSurface_ReleaseIdle(void);
int Graphics_D3D9_SysMemTexture_ReleaseIdle(void);
int Graphics_D3D9_PF_ReleaseSysMemCaches(void);
// Releases the objects of the valid cache entries, keeping the entries (device release), and makes
// them again (device re-creation).
void Graphics_D3D9_SysMemCaches_ReleaseObjects(void);
void Graphics_D3D9_SysMemCaches_RecreateObjects(void);
// A cache surface for a transfer: waits (pumping messages, 1 ms sleeps) while every fitting entry
// is in use; -1 when the application ends meanwhile.
int Graphics_D3D9_SysMemSurface_Wait(int width, int height, D3DFORMAT format, int async);

// ---- Graph drawing and primitives (QnGraphicsD3D9DrawGraph.cpp, QnGraphicsD3D9Primitive.cpp) -----

struct GRAPH_QUAD_LIST;
struct VERTEX3D;
int Graphics_D3D9_PF_DrawGraphAt(int x, int y, float xf, float yf, GRAPH_HANDLE_DATA *graph, GRAPH_HANDLE_DATA *blend,
                                 int transFlag, int intFlag);
int Graphics_D3D9_PF_DrawGraphScaled(int x1, int y1, int x2, int y2, float x1f, float y1f, float x2f, float y2f,
                                     GRAPH_HANDLE_DATA *graph, GRAPH_HANDLE_DATA *blend, int transFlag, int intFlag);
int Graphics_D3D9_PF_DrawGraphRotated(int x, int y, float xf, float yf, double scale, double angle,
                                      GRAPH_HANDLE_DATA *graph, GRAPH_HANDLE_DATA *blend, int transFlag, int reverseX,
                                      int reverseY, int intFlag);
int Graphics_D3D9_PF_DrawGraphQuad(int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4,
                                   GRAPH_HANDLE_DATA *graph, GRAPH_HANDLE_DATA *blend, int transFlag, int flag);
int Graphics_D3D9_PF_DrawGraphQuadF(float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4,
                                    GRAPH_HANDLE_DATA *graph, GRAPH_HANDLE_DATA *blend, int transFlag, int flag);
int Graphics_D3D9_PF_DrawGraphQuadList(const GRAPH_QUAD_LIST *list, GRAPH_HANDLE_DATA *graph, GRAPH_HANDLE_DATA *blend);
int Graphics_D3D9_PF_DrawFilledRect(int x1, int y1, int x2, int y2, uint32_t colour);
int Graphics_D3D9_PF_DrawRectOutline(int x1, int y1, int x2, int y2, uint32_t colour);
int Graphics_D3D9_PF_Draw2DLine(int x1, int y1, int x2, int y2, uint32_t colour);
int Graphics_D3D9_PF_Draw2DQuad(float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4,
                                uint32_t colour, int fillFlag);
int Graphics_D3D9_Circle_Draw(int cx, int cy, int r, uint32_t colour, int fillFlag, int shortenRight,
                              int shortenBottom);
int Graphics_D3D9_Circle_DrawThick(int cx, int cy, int r, uint32_t colour, int thickness);
int Graphics_D3D9_PF_Draw3DLine(VEC3F from, VEC3F to, uint32_t colour, int drawFlag, RECT_I32 *rect);
int Graphics_D3D9_PF_DrawGraphBillboard(VEC3F position, float anchorX, float anchorY, float size, float angle,
                                        GRAPH_HANDLE_DATA *graph, GRAPH_HANDLE_DATA *blend, int transFlag,
                                        int reverseX, int reverseY, int drawFlag, RECT_I32 *rect);
int Graphics_D3D9_PF_DrawIndexedLit3D(const VERTEX3D *vertices, int vertexCount, const uint16_t *indices,
                                      int indexCount, int primitiveType, GRAPH_HANDLE_DATA *graph, int transFlag);
int Graphics_D3D9_PF_DrawVertices2D(const SCREEN_VERTEX_2D *vertices, int count, int primitiveType,
                                    GRAPH_HANDLE_DATA *graph, int transFlag, int colourFlag, int tile);
// A Graph's (or with shadowMap a ShadowMap's) vertices drawn at once with tile `tile`'s texture. In
// quad mode the list is quads of six vertices whose texture coordinates are written here from the
// Graph's first tile, mirrored by reverseX and reverseY.
int Graphics_D3D9_DrawGraphVertices2D(SCREEN_VERTEX_2D *vertices, int count, int primitiveType, int handle, int transFlag,
                                      int quadMode, int colourFlag, int reverseX, int reverseY, int tile, int shadowMap);
