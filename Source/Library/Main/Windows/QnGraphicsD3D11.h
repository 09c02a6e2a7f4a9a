// Direct3D 11 back end of the graphics front end. Its parts live in files with this prefix:
//   QnGraphicsD3D11.cpp            start-up, device creation, format probing, depth buffer, re-creation
//   QnGraphicsD3D11Wrapper.cpp     interface pointers, counted objects, posting to the main thread
//   QnGraphicsD3D11StateCache.cpp  render-state cache, state objects, set-up, refresh and restore
//   QnGraphicsD3D11Shader.cpp      shader code packs, built-in shaders, input layouts, constant buffers
//   QnGraphicsD3D11Screen.cpp      output windows, swap chains, sub back buffer, flip, stretch copies, clear
//   QnGraphicsD3D11Batch.cpp       vertex batch, shared buffers, draw preparation, draw-setting record
//   QnGraphicsD3D11Select.cpp      shader and blend-row choice of the standard drawing
//   QnGraphicsD3D11Texture.cpp     Graph textures, image transfer, read-back, draw-state refresh
//   QnGraphicsD3D11DrawState.cpp   draw-state entry points (blend colour, draw area, target, fog, matrices)
//   QnGraphicsD3D11DrawGraph.cpp   Graphs drawn at a point, scaled, rotated, on four corners, as quad lists
//   QnGraphicsD3D11Primitive.cpp   rectangles, lines, circles, rings, quadrangles, 3D lines, billboards
// The front end reaches the back end through the entry points declared at the end and tells it what
// it needs of the window and the screen through GRAPHICS_D3D11_HOST.
#pragma once

#include "QnBaseImage.h"
#include "QnGraphicsDispatch.h"
#include "QnGraphicsD3D11Wrapper.h"
#include "QnMath.h"
#include "QnThread.h"
#include "QnWindow.h"

#include <cstdint>

struct QNA_ARCHIVE;

// ---- Constants -----------------------------------------------------------------------------------

static constexpr int D3D11_TEXTURE_FORMAT_COUNT = 51;
static constexpr int D3D11_DEPTH_FORMAT_COUNT = 3;
static constexpr int D3D11_ADAPTER_MAX = 16;
static constexpr int D3D11_ADAPTER_OUTPUT_MAX = 32;
static constexpr int D3D11_OUTPUT_WINDOW_MAX = 256;
static constexpr int D3D11_RENDER_TARGET_MAX = 8;
static constexpr int D3D11_SAMPLER_SLOTS = 16;
static constexpr int D3D11_PS_RESOURCE_SLOTS = 128;
static constexpr int D3D11_CONSTANT_BUFFER_SLOTS = 14;
static constexpr int D3D11_LIGHT_SLOTS = 6;

// State-object caches, indexed by description.
static constexpr int D3D11_SAMPLER_CACHE_SIZE = 11664;
static constexpr int D3D11_RASTERIZER_CACHE_SIZE = 64;
static constexpr int D3D11_DEPTH_STENCIL_CACHE_SIZE = 36;
static constexpr int D3D11_BLEND_PRESET_COUNT = 33;
static constexpr int D3D11_BLEND_MODE_CUSTOM = 32;
static constexpr int D3D11_BLEND_CACHE_SIZE = D3D11_BLEND_PRESET_COUNT * 2;

// Code tables of the packs and the slot groups of the base table.
static constexpr int D3D11_BASE_SLOTS = 258;
static constexpr int D3D11_RGBA_MIX_SLOTS = 512;
static constexpr int D3D11_NORMAL3D_SLOTS = 3082;
static constexpr int D3D11_MODEL_SLOTS = 2476;
static constexpr int D3D11_MODEL_SLOT_VERTEX_LIT_VS = 632;  // the model layouts are validated against this group
static constexpr int D3D11_BASE_VERTEX_TYPES = 7;
static constexpr int D3D11_BASE_UNTEXTURED_PS = 14;
static constexpr int D3D11_BASE_TEXTURED_PS = 224;
static constexpr int D3D11_BASE_TEXTURED_GROUP = 56;
static constexpr int D3D11_BASE_SLOT_UNTEXTURED = 7;
static constexpr int D3D11_BASE_SLOT_TEXTURED = 21;
static constexpr int D3D11_BASE_SLOT_MASK = 245;
static constexpr int D3D11_BASE_SLOT_MASK_REVERSE = 246;
static constexpr int D3D11_BASE_SLOT_MASK_GROUP1 = 247;
static constexpr int D3D11_BASE_SLOT_MASK_GROUP2 = 251;
static constexpr int D3D11_BASE_SLOT_TRANSFER_VS = 255;
static constexpr int D3D11_BASE_SLOT_TRANSFER_VS8 = 256;
static constexpr int D3D11_BASE_SLOT_TRANSFER_PS = 257;
static constexpr int D3D11_BATCH_BUFFER_BYTES = 65536;

// Groups of the standard 3D table, in pack order: first slot and count of each.
static constexpr int D3D11_N3D_VS_PERPIXEL = 0, D3D11_N3D_VS_PERPIXEL_COUNT = 8;
static constexpr int D3D11_N3D_PS_PERPIXEL = 8, D3D11_N3D_PS_PERPIXEL_COUNT = 2352;
static constexpr int D3D11_N3D_VS_SHADOWDRAW = 2360, D3D11_N3D_VS_SHADOWDRAW_COUNT = 2;
static constexpr int D3D11_N3D_VS_UNLIT = 2362, D3D11_N3D_VS_UNLIT_COUNT = 4;
static constexpr int D3D11_N3D_VS_PERVERTEX = 2366, D3D11_N3D_VS_PERVERTEX_COUNT = 160;
static constexpr int D3D11_N3D_PS_SHADOWDRAW = 2526, D3D11_N3D_PS_SHADOWDRAW_COUNT = 2;
static constexpr int D3D11_N3D_PS_UNLIT = 2528, D3D11_N3D_PS_UNLIT_COUNT = 14;
static constexpr int D3D11_N3D_PS_PERVERTEX = 2542, D3D11_N3D_PS_PERVERTEX_COUNT = 280;
// Untextured forms of the unshadowed per-vertex and unlit pixel shaders (same variant numbers).
static constexpr int D3D11_N3D_PS_PERVERTEX_UNTEXTURED = 2822, D3D11_N3D_PS_PERVERTEX_UNTEXTURED_COUNT = 140;
static constexpr int D3D11_N3D_PS_UNLIT_UNTEXTURED = 2962, D3D11_N3D_PS_UNLIT_UNTEXTURED_COUNT = 14;
// Forms of the unshadowed per-vertex and unlit vertex shaders without the specular term.
static constexpr int D3D11_N3D_VS_PERVERTEX_NOSPECULAR = 2976, D3D11_N3D_VS_PERVERTEX_NOSPECULAR_COUNT = 80;
static constexpr int D3D11_N3D_VS_UNLIT_NOSPECULAR = 3056, D3D11_N3D_VS_UNLIT_NOSPECULAR_COUNT = 4;
// The plain pixel shader: the lit or vertex colour alone (see Normal3D.hlsli).
static constexpr int D3D11_N3D_PS_PLAIN = 3060, D3D11_N3D_PS_PLAIN_COUNT = 1;
// The vertex shaders paired with the plain pixel shader: the colour alone leaves them (unfogged
// forms of the per-vertex and unlit vertex shaders without the specular term).
static constexpr int D3D11_N3D_VS_PERVERTEX_PLAIN = 3061, D3D11_N3D_VS_PERVERTEX_PLAIN_COUNT = 20;
static constexpr int D3D11_N3D_VS_UNLIT_PLAIN = 3081, D3D11_N3D_VS_UNLIT_PLAIN_COUNT = 1;
// Shadow slots' views and samplers of the standard drawing start here.
static constexpr int D3D11_SHADOWMAP_RESOURCE_SLOT = 8;

// Engine constant buffers: order of creation, sizes, and the slots they occupy.
enum D3D11_ENGINE_CBUFFER : int {
  D3D11_CB_BASE = 0,
  D3D11_CB_TRANSFORM,
  D3D11_CB_SHADOW,
  D3D11_CB_BONES,
  D3D11_CB_PIXEL,
  D3D11_CB_SHADOW_PARAMS,
  D3D11_CB_FILTER,
  D3D11_CB_COUNT
};

// Byte offsets of the engine buffers' contents (they are the shaders' interface).
static constexpr int D3D11_CB_BASE_LIGHT_STRIDE = 112;
static constexpr int D3D11_CB_BASE_MATERIAL = 672;
static constexpr int D3D11_CB_BASE_SCENE_AMBIENT = 704;
static constexpr int D3D11_CB_BASE_POWER = 720;
static constexpr int D3D11_CB_BASE_GLOBAL_AMBIENT = 724;
static constexpr int D3D11_CB_BASE_FOG = 736;
static constexpr int D3D11_CB_BASE_FOG_COLOR = 752;
static constexpr int D3D11_CB_TRANSFORM_DRAW_AREA = 0;
static constexpr int D3D11_CB_TRANSFORM_PROJECTION = 64;
static constexpr int D3D11_CB_TRANSFORM_VIEW = 128;
static constexpr int D3D11_CB_TRANSFORM_WORLD = 176;
static constexpr int D3D11_CB_TRANSFORM_FACTOR = 224;
static constexpr int D3D11_CB_TRANSFORM_SWITCH_A = 240;
static constexpr int D3D11_CB_TRANSFORM_SWITCH_B = 244;
static constexpr int D3D11_CB_TRANSFORM_SPECULAR = 248;
static constexpr int D3D11_CB_SHADOW_TEXTURE_MATRIX = 192;
static constexpr int D3D11_CB_PIXEL_FACTOR = 0;
static constexpr int D3D11_CB_PIXEL_MUL_ALPHA = 16;
static constexpr int D3D11_CB_PIXEL_ALPHA_REF = 20;
static constexpr int D3D11_CB_PIXEL_ALPHA_COMPARE = 32;
static constexpr int D3D11_CB_PIXEL_SWITCH_D = 36;
static constexpr int D3D11_CB_PIXEL_SWITCH_B = 48;
static constexpr int D3D11_CB_PIXEL_SWITCH_C = 60;
static constexpr int D3D11_CB_PIXEL_ADDED_COLOR = 64;

// ---- What the back end reads of the window and of the front end ----------------------------------

// A snapshot of the front end's screen information and settings (the built-in answer reads them from
// GRAPHICS_SYSTEM_STATE).
struct GRAPHICS_D3D11_FRONT_INFO {
  int32_t ScreenWidth, ScreenHeight, ColorBits, RefreshRate;
  int32_t FullScreenMode;     // effective full-screen resolution mode
  int32_t FullScreenScaling;  // 0: bilinear
  int32_t Emulate320x240;
  RECT FullScreenDrawRect;
  int32_t FullScreenModeWidth, FullScreenModeHeight;  // the display mode exclusive full screen switches to
  int32_t ModeChanging;       // a screen-mode change is in progress
  int32_t KeepResources;      // resources survive mode changes
  int32_t NoDraw;             // drawing disabled
  int32_t VSyncWait;
  int32_t BackgroundColor[4];  // red, green, blue, alpha 0-255
  int32_t AeroMode;            // 2: composition off
  int32_t MultiThreadDevice;
  int32_t MultiSampleCount, MultiSampleQuality;
  double OutputScaleX, OutputScaleY;  // for output windows other than the main one
};

// Installed before start-up by the window module (or a test). Null entries take the built-in
// answers: the front info from the graphics front end's records, no window, no draw targets.
struct GRAPHICS_D3D11_HOST {
  int (*GetWindowInfo)(WINDOW_DRAW_INFO *info);
  int (*GetFrontInfo)(GRAPHICS_D3D11_FRONT_INFO *info);
  // Render-target slot's draw target: 0 none, a Graph handle, or a negative screen code (-6 = the
  // view the state cache holds in that slot). 0 when the slot is empty.
  int (*GetDrawTarget)(int slot);
  // Render-target view of a drawable Graph for a slot, or null (the Graph's textures are not ours).
  ID3D11RenderTargetView *(*GetGraphTargetView)(int graph, int slot);
  // Draws a pending model pack draw so that it keeps the state it was queued with.
  void (*FlushPendingModelDraw)(void);
  // Desktop composition on or off (window module).
  int (*SetDesktopComposition)(int on);
};

// ---- Records -------------------------------------------------------------------------------------

struct D3D11_ADAPTER_INFO {
  DXGI_ADAPTER_DESC Desc;
  int32_t OutputCount;
  DXGI_OUTPUT_DESC Outputs[D3D11_ADAPTER_OUTPUT_MAX];
};

struct D3D11_OUTPUT_WINDOW {
  int32_t InUse;
  HWND Window;
  int32_t MainTarget;
  int32_t ExclusiveFullScreen;
  IDXGISwapChain *SwapChain;
  DXGI_SWAP_CHAIN_DESC SwapChainDesc;
  IDXGIOutput *Output;
  IDXGIOutput1 *Output1;
  ID3D11Texture2D *BackBuffer;
  D3D11_TEXTURE2D_DESC BackBufferDesc;
  ID3D11ShaderResourceView *BackBufferSRV;
  ID3D11RenderTargetView *BackBufferRTV;
};

// A pack text and how many bytes its in-place Base64 decoding left (0: still text). Never reset:
// the text holds the decoded stream for the rest of the process.
struct D3D11_PACK_TEXT {
  char *Text;
  int64_t DecodedSize;
};

// One code object of a pack: inside the pack's image, or empty (null, 0).
struct SHADER_CODE_SLOT {
  const uint8_t *Code;
  uint32_t Size;
};

struct GRAPHICS_D3D11_CONSTBUFFER {
  int32_t Size;
  ID3D11Buffer *Buffer;
  uint8_t *Data;  // CPU copy, directly after the record
  int32_t Dirty;
  GRAPHICS_D3D11_CONSTBUFFER *Next;
  GRAPHICS_D3D11_CONSTBUFFER *Previous;
};

struct GRAPHICS_D3D11_SYSTEM {
  int32_t PerPixelLighting;
  D3D_FEATURE_LEVEL FeatureLevel;
  int32_t MinFeatureLevel;
  int32_t UseWarpDevice;
  int32_t AdapterIndex;
  int32_t DepthBitsRequested;
  int32_t DepthBitDepth;
  DXGI_FORMAT ScreenFormat;
  DXGI_FORMAT TextureFormat[D3D11_TEXTURE_FORMAT_COUNT];
  DXGI_FORMAT DepthTextureFormat[D3D11_DEPTH_FORMAT_COUNT];
  DXGI_FORMAT DepthShaderViewFormat[D3D11_DEPTH_FORMAT_COUNT];
  DXGI_FORMAT DepthViewFormat[D3D11_DEPTH_FORMAT_COUNT];
  void (*OnDeviceLost)(void *data);
  void *OnDeviceLostData;
  void (*OnDeviceRestored)(void *data);
  void *OnDeviceRestoredData;
  ID3D11Texture2D *DepthBuffer;
  ID3D11DepthStencilView *DepthView;
  int32_t DepthWidth, DepthHeight;
  int32_t AdaptersEnumerated;
  int32_t AdapterCount;
  D3D11_ADAPTER_INFO Adapters[D3D11_ADAPTER_MAX];

  int32_t MultiSampleCount, MultiSampleQuality;  // as adjusted to what the device supports

  // Output windows and the sub back buffer.
  D3D11_OUTPUT_WINDOW OutputWindows[D3D11_OUTPUT_WINDOW_MAX];
  int32_t OutputWindowCount;
  int32_t MainOutputWindow;
  int32_t FullscreenState;
  int32_t SubBackBufferWidth, SubBackBufferHeight;
  ID3D11Texture2D *SubBackBufferMS;
  ID3D11Texture2D *SubBackBuffer;
  ID3D11RenderTargetView *SubBackBufferRTV;
  ID3D11ShaderResourceView *SubBackBufferSRV;
  DXGI_FORMAT SubBackBufferFormat;

  // Shader packs, the objects made from the base table, and the input layouts.
  int32_t BasePackLoaded;
  uint8_t *BasePackImage;
  uint8_t *RgbaMixPackImage;
  uint8_t *FilterArchiveImage;
  QNA_ARCHIVE *FilterArchive;
  SHADER_CODE_SLOT BaseSlots[D3D11_BASE_SLOTS];
  SHADER_CODE_SLOT RgbaMixSlots[D3D11_RGBA_MIX_SLOTS];
  ID3D11VertexShader *BaseVS[D3D11_BASE_VERTEX_TYPES];
  ID3D11PixelShader *UntexturedPS[D3D11_BASE_UNTEXTURED_PS];
  ID3D11PixelShader *TexturedPS[D3D11_BASE_TEXTURED_PS];
  ID3D11PixelShader *MaskPS;
  ID3D11PixelShader *MaskReversePS;
  ID3D11PixelShader *MaskGroup1PS[4];
  ID3D11PixelShader *MaskGroup2PS[4];
  ID3D11VertexShader *TransferVS;
  ID3D11VertexShader *TransferVS8;
  ID3D11PixelShader *TransferPS;
  ID3D11InputLayout *BaseInputLayout[D3D11_BASE_VERTEX_TYPES];
  ID3D11InputLayout *TransferInputLayout;
  ID3D11InputLayout *TransferInputLayout8;
  int32_t LayoutColorsPatched;
  // Light combinations of the standard 3D shader choice: the number of each non-increasing sequence
  // of light types (0 none, 1 point, 2 spot, 3 directional) or light classes, 0 where not built.
  uint16_t LightCombination6[4096];  // ((((t0 * 4 + t1) * 4 + t2) * 4 + t3) * 4 + t4) * 4 + t5 -> 0-83
  uint16_t LightCombination3[64];    // (t0 * 4 + t1) * 4 + t2 -> 0-19
  uint16_t LightClass3[27];          // (c0 * 3 + c1) * 3 + c2 -> 0-9
  // The standard 3D pack: decoded on first use, each object made when its combination is first drawn
  // (the arrays follow the table's groups).
  int32_t Normal3DPackLoaded;
  uint8_t *Normal3DPackImage;
  SHADER_CODE_SLOT Normal3DSlots[D3D11_NORMAL3D_SLOTS];
  ID3D11VertexShader *Normal3DVSPerPixel[D3D11_N3D_VS_PERPIXEL_COUNT];
  ID3D11PixelShader *Normal3DPSPerPixel[D3D11_N3D_PS_PERPIXEL_COUNT];
  ID3D11VertexShader *Normal3DVSShadowDraw[D3D11_N3D_VS_SHADOWDRAW_COUNT];
  ID3D11VertexShader *Normal3DVSUnlit[D3D11_N3D_VS_UNLIT_COUNT];
  ID3D11VertexShader *Normal3DVSPerVertex[D3D11_N3D_VS_PERVERTEX_COUNT];
  ID3D11PixelShader *Normal3DPSShadowDraw[D3D11_N3D_PS_SHADOWDRAW_COUNT];
  ID3D11PixelShader *Normal3DPSUnlit[D3D11_N3D_PS_UNLIT_COUNT];
  ID3D11PixelShader *Normal3DPSPerVertex[D3D11_N3D_PS_PERVERTEX_COUNT];
  ID3D11PixelShader *Normal3DPSPerVertexUntextured[D3D11_N3D_PS_PERVERTEX_UNTEXTURED_COUNT];
  ID3D11PixelShader *Normal3DPSUnlitUntextured[D3D11_N3D_PS_UNLIT_UNTEXTURED_COUNT];
  ID3D11VertexShader *Normal3DVSPerVertexNoSpecular[D3D11_N3D_VS_PERVERTEX_NOSPECULAR_COUNT];
  ID3D11VertexShader *Normal3DVSUnlitNoSpecular[D3D11_N3D_VS_UNLIT_NOSPECULAR_COUNT];
  ID3D11PixelShader *Normal3DPSPlain[D3D11_N3D_PS_PLAIN_COUNT];
  ID3D11VertexShader *Normal3DVSPerVertexPlain[D3D11_N3D_VS_PERVERTEX_PLAIN_COUNT];
  ID3D11VertexShader *Normal3DVSUnlitPlain[D3D11_N3D_VS_UNLIT_PLAIN_COUNT];
  // The model pack, decoded on first use; its objects are indexed by slot (the model renderer keeps
  // the groups), and the six model input layouts by tangent flag x 3 + skinning kind.
  int32_t ModelPackLoaded;
  uint8_t *ModelPackImage;
  SHADER_CODE_SLOT ModelSlots[D3D11_MODEL_SLOTS];
  ID3D11VertexShader *ModelVS[D3D11_MODEL_SLOTS];
  ID3D11PixelShader *ModelPS[D3D11_MODEL_SLOTS];
  ID3D11InputLayout *ModelInputLayout[6];
  // Mask screen: the mask bytes as a texture, the screen copy that drawing goes to while the mask is
  // in use, and the objects that a growing mask moves aside until it has copied them.
  int32_t MaskWidth, MaskHeight;
  ID3D11Texture2D *MaskImageTexture;
  ID3D11ShaderResourceView *MaskImageView;
  ID3D11Texture2D *MaskScreenTexture;
  ID3D11ShaderResourceView *MaskScreenView;
  ID3D11RenderTargetView *MaskScreenTargetView;
  ID3D11Texture2D *MaskOldScreenTexture;
  ID3D11ShaderResourceView *MaskOldScreenView;
  ID3D11RenderTargetView *MaskOldScreenTargetView;
  ID3D11Buffer *BatchBuffer;  // the 64 KiB dynamic vertex buffer of the vertex batch
  // Shared dynamic buffers of the draws that bring their own vertex and index arrays; they only grow.
  // Draws append to them (Used: bytes written since the last discard).
  ID3D11Buffer *SharedVertexBuffer;
  int32_t SharedVertexBufferSize;
  int32_t SharedVertexBufferUsed;
  ID3D11Buffer *SharedIndexBuffer;
  int32_t SharedIndexBufferSize;
  int32_t SharedIndexBufferUsed;
  // The last indices appended to the shared index buffer (a copy, its bytes, their index size and
  // where they went), which a draw of the same indices uses again; no bytes once the buffer is gone.
  uint8_t *SharedIndexLast;
  int32_t SharedIndexLastBytes;
  int32_t SharedIndexLastSize;
  int64_t SharedIndexLastAt;
  int32_t SharedIndexLastNumber;  // counts the lists kept, so that a copy made from one is known
  // The kept index list repeated RepeatIndexCopies times in a buffer of its own, each copy moved past
  // the previous copy's RepeatIndexVertices vertices: the indices of held-back draws sent as one.
  ID3D11Buffer *RepeatIndexBuffer;
  int32_t RepeatIndexCopies;
  int32_t RepeatIndexVertices;
  int32_t RepeatIndexNumber;  // SharedIndexLastNumber of the list it repeats

  // Image transfer: the staging block of synchronous uploads (only grows), the staging texture a
  // draw-screen lock holds until its unlock, and the colour-to-maximum-brightness volume.
  uint8_t *TransferBuffer;
  int64_t TransferBufferSize;
  ID3D11Texture2D *LockStaging;
  ID3D11Texture3D *MaxBrightnessVolume;
  ID3D11ShaderResourceView *MaxBrightnessVolumeView;

  GRAPHICS_D3D11_CONSTBUFFER *EngineBuffers[D3D11_CB_COUNT];

  // Fixed objects of the rectangle transfer.
  ID3D11BlendState *StretchBlendCopy;
  ID3D11BlendState *StretchBlendAlpha;
  ID3D11SamplerState *StretchSamplerPoint;
  ID3D11SamplerState *StretchSamplerLinear;
  ID3D11SamplerState *StretchSamplerPointWrap;
  ID3D11RasterizerState *StretchRasterizer;
  ID3D11DepthStencilState *StretchDepthStencil;
};

extern GRAPHICS_D3D11_SYSTEM g_GraphicsD3D11;
extern GRAPHICS_D3D11_HOST g_GraphicsD3D11Host;

// Draws a pending model pack draw: through the host's hook when one is set, else the model module's
// (both hardware back ends).
void Graphics_FlushPendingModelDraw(void);

// Light record handed in by the front end (a Direct3D 9 light's layout, 104 bytes).
struct D3D11_LIGHT_PARAM {
  int32_t Type;  // 1 point, 2 spot, 3 directional
  float Diffuse[4], Specular[4], Ambient[4];
  float Position[3], Direction[3];
  float Range, Falloff, Attenuation0, Attenuation1, Attenuation2, Theta, Phi;
};

// Material record (68 bytes).
struct D3D11_MATERIAL_PARAM {
  float Diffuse[4], Ambient[4], Specular[4], Emissive[4];
  float Power;
};

struct GRAPHICS_D3D11_STATECACHE {
  int32_t ForceApply;
  int32_t FogEnable;
  int32_t FogMode;
  int32_t FogColor;
  float FogStart, FogEnd, FogDensity;
  float AmbientColor[4];
  int32_t LightMaxIndex;
  int32_t LightEnable[D3D11_LIGHT_SLOTS];
  D3D11_LIGHT_PARAM Lights[D3D11_LIGHT_SLOTS];
  int32_t LightingEnable;
  int32_t SpecularEnable;
  D3D11_MATERIAL_PARAM Material;
  float MaterialSceneAmbient[4];
  int32_t ShaderSwitchA, ShaderSwitchB;
  int32_t DrawMode;
  int32_t MaxAnisotropy;
  int32_t SamplerDirtyAny;
  int32_t SamplerDirty[D3D11_SAMPLER_SLOTS];
  D3D11_SAMPLER_DESC SamplerDesc[D3D11_SAMPLER_SLOTS];
  ID3D11SamplerState *SamplerState[D3D11_SAMPLER_SLOTS];
  int32_t SamplerStateOwned[D3D11_SAMPLER_SLOTS];
  ID3D11SamplerState *SamplerStateCache[D3D11_SAMPLER_CACHE_SIZE];
  D3D11_VIEWPORT Viewport;
  int32_t RasterizerDirty;
  D3D11_RASTERIZER_DESC RasterizerDesc;
  ID3D11RasterizerState *RasterizerState;
  int32_t RasterizerStateOwned;
  ID3D11RasterizerState *RasterizerStateCache[D3D11_RASTERIZER_CACHE_SIZE];
  int32_t DepthStencilDirty;
  D3D11_DEPTH_STENCIL_DESC DepthStencilDesc;
  ID3D11DepthStencilState *DepthStencilState;
  int32_t DepthStencilStateOwned;
  ID3D11DepthStencilState *DepthStencilStateCache[D3D11_DEPTH_STENCIL_CACHE_SIZE];
  int32_t BlendMode;
  int32_t BlendCustom[7];
  int32_t BlendKeepDestAlpha;
  int32_t BlendDirty;
  D3D11_BLEND_DESC BlendDescRaw;
  ID3D11BlendState *BlendState;
  int32_t BlendStateOwned;
  ID3D11BlendState *BlendStateCache[D3D11_BLEND_CACHE_SIZE];
  ID3D11ShaderResourceView *PSResources[D3D11_PS_RESOURCE_SLOTS];
  int32_t AlphaTestEnable;
  int32_t AlphaTestCompare;
  int32_t AlphaTestRef;
  int32_t AlphaTestVariant;
  D3D11_PRIMITIVE_TOPOLOGY Topology;
  ID3D11Buffer *VSConstantBuffers[D3D11_CONSTANT_BUFFER_SLOTS];
  ID3D11Buffer *PSConstantBuffers[D3D11_CONSTANT_BUFFER_SLOTS];
  int32_t VertexShaderInternal;
  ID3D11VertexShader *VertexShader;
  ID3D11GeometryShader *GeometryShader;
  int32_t PixelShaderInternal;  // D3D11_PS_FOREIGN, D3D11_PS_BASE or D3D11_PS_STANDARD_3D
  ID3D11PixelShader *PixelShader;
  ID3D11Buffer *IndexBuffer;
  DXGI_FORMAT IndexFormat;
  ID3D11InputLayout *InputLayout;
  ID3D11Buffer *VertexBuffer;
  UINT VertexStride;
  ID3D11Texture2D *RenderTargetTexture[D3D11_RENDER_TARGET_MAX];
  D3D11_TEXTURE2D_DESC RenderTargetDesc[D3D11_RENDER_TARGET_MAX];
  ID3D11RenderTargetView *RenderTargetView[D3D11_RENDER_TARGET_MAX];
  ID3D11Texture2D *DepthTexture;
  D3D11_TEXTURE2D_DESC DepthTextureDesc;
  ID3D11DepthStencilView *DepthStencilView;
  int32_t TextureMatrixEnable;
  MAT4F TextureMatrix;

  // Set by the operations marked as changing device state; the draw preparation clears it.
  int32_t DeviceStateChanged;
};

extern GRAPHICS_D3D11_STATECACHE g_GraphicsD3D11StateCache;

// One row of the blend presets: pixel-shader type, a render-target blend description as eight
// integers, and the default alpha test.
struct D3D11_BLEND_PRESET {
  int32_t PixelShaderType;
  int32_t Enable, Source, Dest, Op, SourceAlpha, DestAlpha, OpAlpha, WriteMask;
  int32_t DefaultAlphaTest;
};

extern const D3D11_BLEND_PRESET GraphicsD3D11BlendPresets[D3D11_BLEND_PRESET_COUNT];

// ---- Start-up and device (QnGraphicsD3D11.cpp) ---------------------------------------------------

int Graphics_D3D11_SetHost(const GRAPHICS_D3D11_HOST *host);
int Graphics_D3D11_PF_Initialize(void);
int Graphics_D3D11_PF_InitializeLate(void);
int Graphics_D3D11_PF_RestoreOrChangeMode(int mode, int width, int height, int colorBits, int refreshRate);
int Graphics_D3D11_PF_ReleaseDeviceObjects(void);
int Graphics_D3D11_PF_Terminate(void);
int Graphics_D3D11_StartBackEnd(void);
int Graphics_D3D11_SetupDevice(void);
// In exclusive full screen (not windowed, full-screen mode not 0): the full-screen display's monitor
// rectangle into the screen information, from the display list; otherwise nothing.
void Graphics_D3D11_SetupFullScreenMonitorRect(const WINDOW_DRAW_INFO &window, const GRAPHICS_D3D11_FRONT_INFO &front);
int Graphics_D3D11_EnumAdapters(void);
int Graphics_D3D11_CreateDevice(void);
int Graphics_D3D11_CreateDepthBuffer(void);
int Graphics_D3D11_RecreateHandleObjects(void);
int Graphics_D3D11_ReleaseHandleObjects(void);
int Graphics_D3D11_ShutDown(void);
int Graphics_D3D11_SetFullscreenState(int on);
int Graphics_D3D11_GetDirect3DVersion(void);
// The pixel layout of a DXGI format the back end moves pixels of, or null.
const PIXELFORMAT *Graphics_D3D11_GetFormatPixelFormat(DXGI_FORMAT format);
// Chooses the adapter whose output holds the window (see the device creation); exposed for tests.
int Graphics_D3D11_ChooseAdapter(const RECT *windowRect, const D3D11_ADAPTER_INFO *adapters, int count,
                                 int current);
// Flushes the vertex batch and a pending model pack draw before state that they depend on changes.
int Graphics_D3D11_FlushPending(void);
int Graphics_D3D11_FlushVertexBatch(int kind, int post);
int Graphics_D3D11_GetFrontInfo(GRAPHICS_D3D11_FRONT_INFO *info);
// Desktop composition on or off: through the host's hook when it has one, else the window module's
// switch when the library's own window is drawn into (a host's window is left as it is).
void Graphics_D3D11_SetDesktopComposition(int on);
// The front end's draw target of a render-target slot (0 for none).
int Graphics_D3D11_GetDrawTarget(int slot);

// The back end's table of entry points for the dispatch layer.
int Graphics_D3D11_PF_SetDeviceLostCallback(void (*callback)(void *), void *data);
int Graphics_D3D11_PF_SetDeviceRestoreCallback(void (*callback)(void *), void *data);
void *Graphics_D3D11_PF_GetDevice(void);
void *Graphics_D3D11_PF_GetDeviceContext(void);

// ---- Render-state cache (QnGraphicsD3D11StateCache.cpp) ------------------------------------------

// The setter rule of the cache and of the draw-setting record: -1 without a device, 0 when unchanged
// and not forced, else 1 after drawing the pending batch with the old state (not when forced and
// skipFlushWhenForced: a forced pass re-sends state that the batch already has).
int Graphics_D3D11_StateCache_Begin(bool unchanged, bool skipFlushWhenForced = false);
int Graphics_D3D11_StateCache_SetBlendDesc(int mode, const int32_t custom[7], int keepDestAlpha);
int Graphics_D3D11_StateCache_SetAlphaTestCompare(int compare);
int Graphics_D3D11_StateCache_SetAlphaTestRef(int reference);
int Graphics_D3D11_StateCache_SetFactorColor(const float colour[4]);
int Graphics_D3D11_StateCache_SetMulAlphaColor(int on);
int Graphics_D3D11_StateCache_SetFillMode(int mode);
int Graphics_D3D11_StateCache_SetCullMode(int mode);
// The cached culling as the front end's cull mode (0 none, 1 back faces, 2 front faces).
int Graphics_D3D11_StateCache_GetCullMode(void);
int Graphics_D3D11_StateCache_SetDepthBias(int bias);
int Graphics_D3D11_StateCache_SetDepthEnable(int on);
int Graphics_D3D11_StateCache_SetDepthWrite(int on);
int Graphics_D3D11_StateCache_SetDepthFunc(int function);
int Graphics_D3D11_StateCache_SetDrawMode(int mode);
int Graphics_D3D11_StateCache_SetSamplerFilter(int filter, int slot);
int Graphics_D3D11_StateCache_SetMaxAnisotropy(int value, int slot);
int Graphics_D3D11_StateCache_SetSamplerAddressU(int mode, int slot);
int Graphics_D3D11_StateCache_SetSamplerAddressV(int mode, int slot);
int Graphics_D3D11_StateCache_SetSamplerAddressW(int mode, int slot);
int Graphics_D3D11_StateCache_SetSamplerAddress(int mode, int slot);
int Graphics_D3D11_StateCache_SetSamplerAddressUVW(int u, int v, int w, int slot);
int Graphics_D3D11_StateCache_SetLighting(int on);
int Graphics_D3D11_StateCache_SetLightEnable(int slot, int value);
int Graphics_D3D11_StateCache_SetLight(int slot, const D3D11_LIGHT_PARAM *light);
int Graphics_D3D11_StateCache_SetMaterial(const D3D11_MATERIAL_PARAM *material, const float globalAmbient[4]);
int Graphics_D3D11_StateCache_SetSpecularEnable(int on);
int Graphics_D3D11_StateCache_SetShaderSwitchA(int on);
int Graphics_D3D11_StateCache_SetShaderSwitchB(int on);
int Graphics_D3D11_StateCache_SetFogEnable(int on);
int Graphics_D3D11_StateCache_SetFogColor(int colour);
int Graphics_D3D11_StateCache_SetFogStartEnd(float start, float end);
int Graphics_D3D11_StateCache_SetFogDensity(float density);
int Graphics_D3D11_StateCache_Set3DFactor(float factor);
int Graphics_D3D11_StateCache_SetViewMatrix(const MAT4F *matrix);
int Graphics_D3D11_StateCache_SetWorldMatrix(const MAT4F *matrix);
int Graphics_D3D11_StateCache_SetDrawAreaMatrix(const MAT4F *matrix);
int Graphics_D3D11_StateCache_SetTextureMatrix(int enable, const MAT4F *matrix);
int Graphics_D3D11_StateCache_SetViewport(const D3D11_VIEWPORT *viewport);
int Graphics_D3D11_StateCache_SetViewportRect(float x1, float y1, float x2, float y2);
int Graphics_D3D11_StateCache_SetRenderTarget(ID3D11Texture2D *texture, ID3D11RenderTargetView *view, int slot);
int Graphics_D3D11_StateCache_SetDepthStencilTarget(ID3D11Texture2D *texture, ID3D11DepthStencilView *view);
int Graphics_D3D11_StateCache_ApplyRenderTargets(void);
int Graphics_D3D11_StateCache_SetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY topology);
int Graphics_D3D11_StateCache_SetInputLayout(ID3D11InputLayout *layout);
int Graphics_D3D11_StateCache_SetVertexBuffer(ID3D11Buffer *buffer, UINT stride);
int Graphics_D3D11_StateCache_SetIndexBuffer(ID3D11Buffer *buffer, DXGI_FORMAT format);
int Graphics_D3D11_StateCache_SetVertexShader(ID3D11VertexShader *shader, int internal);
int Graphics_D3D11_StateCache_SetPixelShader(ID3D11PixelShader *shader, int internal);
int Graphics_D3D11_StateCache_SetGeometryShader(ID3D11GeometryShader *shader);
int Graphics_D3D11_StateCache_ClearGeometryShader(void);
// A Shader handle's object through the plain setters (internal flag 0); -1 for an invalid handle or
// one of another kind.
int Graphics_D3D11_StateCache_SetVertexShaderHandle(int shader);
int Graphics_D3D11_StateCache_SetPixelShaderHandle(int shader);
int Graphics_D3D11_StateCache_SetGeometryShaderHandle(int shader);
int Graphics_D3D11_StateCache_ClearVertexShader(int keepUser);
int Graphics_D3D11_StateCache_SetPSResources(int first, int count, ID3D11ShaderResourceView *const *views);
int Graphics_D3D11_StateCache_SetVSConstantBuffers(int first, int count, ID3D11Buffer *const *buffers);
int Graphics_D3D11_StateCache_SetPSConstantBuffers(int first, int count, ID3D11Buffer *const *buffers);
int Graphics_D3D11_StateCache_UpdateAmbientProducts(void);
int Graphics_D3D11_StateCache_UpdateFogConstants(void);
int Graphics_D3D11_StateCache_UpdateTextureMatrixConstants(void);
uint32_t Graphics_D3D11_PackDrawColor(int red, int green, int blue, int blendMode, int blendParam,
                                      int alphaChannelBlend);

// The descriptions the cache and the rectangle transfer start from: no LOD limits, anisotropy 16,
// comparison always; depth off with stencil off and both faces keep/keep/keep/always.
void Graphics_D3D11_DefaultSamplerDesc(D3D11_SAMPLER_DESC *desc, D3D11_FILTER filter, D3D11_TEXTURE_ADDRESS_MODE address);
void Graphics_D3D11_DefaultDepthStencilDesc(D3D11_DEPTH_STENCIL_DESC *desc, D3D11_COMPARISON_FUNC depthFunc);

// State objects, set-up, refresh and restore.
int Graphics_D3D11_StateCache_ApplyDirty(void);
int Graphics_D3D11_StateCache_ApplyDirtyForModel(void);
int Graphics_D3D11_StateCache_ApplySamplerStates(void);
int Graphics_D3D11_StateCache_ApplyRasterizerState(void);
int Graphics_D3D11_StateCache_ApplyDepthStencilState(void);
int Graphics_D3D11_StateCache_ApplyBlendState(void);
int Graphics_D3D11_StateCache_ResetPipeline(void);
int Graphics_D3D11_StateCache_Setup(void);
int Graphics_D3D11_StateCache_RefreshAll(void);
int Graphics_D3D11_StateCache_Restore(void);
int Graphics_D3D11_StateCache_ReleaseBlendStates(void);
int Graphics_D3D11_StateCache_ReleaseDepthStencilStates(void);
int Graphics_D3D11_StateCache_ReleaseRasterizerStates(void);
int Graphics_D3D11_StateCache_ReleaseSamplerStates(void);
// Shut-down: forgets every recorded binding and the light and ambient state.
int Graphics_D3D11_StateCache_ClearBindings(void);

// ---- Shaders, input layouts, constant buffers (QnGraphicsD3D11Shader.cpp) ------------------------

int Graphics_D3D11_ShaderPack_LoadBase(void);
int Graphics_D3D11_ShaderPack_ReleaseBase(void);
// The packs decoded on first use (standard 3D, model): 1 when loaded, 0 when the image could not be
// made. A table pack's text, its slots, image and loaded flag are decoded under one lock.
int Graphics_D3D11_ShaderPack_LoadNormal3D(void);
int Graphics_D3D11_ShaderPack_LoadModel(void);
// 0 when the model pack is loaded, -1 otherwise.
int Graphics_D3D11_PF_ShaderPack_LoadModel(void);
int Graphics_D3D11_ShaderPack_LoadLazyTable(D3D11_PACK_TEXT *text, int slotCount, SHADER_CODE_SLOT *slots,
                                            uint8_t **image, int32_t *loaded);
// Final shut-down: frees the images of the packs decoded on first use and clears their flags.
int Graphics_D3D11_ShaderPack_ReleaseLazy(void);
// Numbers every non-increasing sequence of length values below base, the first value counting
// slowest, into table[index of the sequence in that base]; other entries stay 0.
void Graphics_D3D11_BuildCombinationTable(uint16_t *table, int length, int base);
// Decodes a code-table pack image (Base64 text decoded in place once, then LZ) and fills slots.
// The image is allocated with Memory_Alloc and returned in *image; 0 or -1.
int Graphics_D3D11_ShaderPack_Decode(char *text, int32_t *textDecoded, int slotCount, SHADER_CODE_SLOT *slots,
                                     uint8_t **image);
int Graphics_D3D11_Shader_CreateBuiltins(void);
int Graphics_D3D11_Shader_ReleaseBuiltins(void);
int Graphics_D3D11_CreatePixelShaderArray(const SHADER_CODE_SLOT *slots, ID3D11PixelShader **objects, int count);
int Graphics_D3D11_CreateVertexShaderArray(const SHADER_CODE_SLOT *slots, ID3D11VertexShader **objects, int count);
int Graphics_D3D11_InputLayout_CreateBaseSet(void);
int Graphics_D3D11_InputLayout_ReleaseBaseSet(void);
// The model vertex layouts: tangent flag 0/1, skinning kind 0-2.
int Graphics_D3D11_InputLayout_Model_Create(int tangent, int kind);
int Graphics_D3D11_InputLayout_ReleaseModelSet(void);
int Graphics_D3D11_CreateBatchVertexBuffer(void);
int Graphics_D3D11_ReleaseBatchVertexBuffer(void);
// Vertex size of a base layout 0-6, or -1.
int Graphics_D3D11_BaseVertexSize(int type);
// User shaders: the check of caller code (its size to use, or -1), the creation for a Shader handle,
// its release and its re-creation from the kept code; the release of a constant-buffer handle.
static constexpr int D3D11_SHADER_CODE_HEADER_BYTES = 32;
int Graphics_D3D11_Shader_CheckCode(const void *code, int64_t size, int kind);
int Graphics_D3D11_Shader_CreateFromCode(SHADER_HANDLE_DATA *shader, int kind, const void *code, int size, int flags,
                                         int async);
int Graphics_D3D11_PF_Shader_Release(SHADER_HANDLE_DATA *shader);
int Graphics_D3D11_Shader_Recreate(SHADER_HANDLE_DATA *shader);
int Graphics_D3D11_PF_ConstantBuffer_Release(SHADER_CONSTANT_BUFFER_HANDLE_DATA *buffer);

GRAPHICS_D3D11_CONSTBUFFER *Graphics_D3D11_ConstBuffer_Create(int size, int async);
int Graphics_D3D11_ConstBuffer_Delete(GRAPHICS_D3D11_CONSTBUFFER *buffer);
int Graphics_D3D11_ConstBuffer_Upload(GRAPHICS_D3D11_CONSTBUFFER *buffer);
int Graphics_D3D11_ConstBuffer_BindVS(int first, int count, GRAPHICS_D3D11_CONSTBUFFER *const *buffers);
int Graphics_D3D11_ConstBuffer_BindPS(int first, int count, GRAPHICS_D3D11_CONSTBUFFER *const *buffers);
int Graphics_D3D11_ConstBuffer_CreateEngine(void);
int Graphics_D3D11_ConstBuffer_DeleteEngine(void);
int Graphics_D3D11_ConstBuffer_Count(void);
// Writes bytes into an engine buffer's CPU copy and marks it dirty.
void Graphics_D3D11_ConstBuffer_Write(int buffer, int offset, const void *data, int bytes);
// Columns 0 to count-1 of a row-vector matrix, each stored as one row of four floats (the shaders'
// layout).
void Graphics_D3D11_ConstBuffer_WriteColumns(int buffer, int offset, const MAT4F &m, int count);

// ---- Output windows, presentation, stretch copies, clear (QnGraphicsD3D11Screen.cpp) --------------

int Graphics_D3D11_OutputWindow_Register(HWND window, int mainTarget);
int Graphics_D3D11_OutputWindow_CreateSwapChain(int index);
// The main target's back-buffer size: the display mode's in exclusive full screen (the screen size
// when no mode is known), else the screen size. 1 when the swap chain is for exclusive full screen.
int Graphics_D3D11_OutputWindow_MainTargetSize(const WINDOW_DRAW_INFO &window, const GRAPHICS_D3D11_FRONT_INFO &front,
                                               int *width, int *height);
int Graphics_D3D11_OutputWindow_AcquireBackBuffer(int index);
int Graphics_D3D11_OutputWindow_ReleaseBackBuffer(int index);
int Graphics_D3D11_OutputWindow_SetSize(int index, int width, int height);
int Graphics_D3D11_OutputWindow_Rebuild(int index);
int Graphics_D3D11_OutputWindow_Unregister(HWND window, int index);
int Graphics_D3D11_SetupSubBackBuffer(void);
int Graphics_D3D11_ReleaseSubBackBuffer(void);
int Graphics_D3D11_PF_ScreenCopy(int mode, int target);
int Graphics_D3D11_PF_ScreenFlip(void);
// Binds the screen (the sub back buffer, else the main back buffer) to render-target slot 0.
int Graphics_D3D11_BindScreenTarget(void);

// A caller's vertex for the eight-coordinate transfer.
struct STRETCH_SOURCE_VERTEX {
  float x, y;
  int32_t Unused[3];
  float uv[8][2];
};

int Graphics_D3D11_StretchRectDraw(ID3D11Texture2D *source, ID3D11ShaderResourceView *sourceView,
                                   const RECT *sourceRect, ID3D11Texture2D *target, ID3D11RenderTargetView *targetView,
                                   const RECT *targetRect, int linear, int alphaBlend, ID3D11VertexShader *vertexShader,
                                   ID3D11PixelShader *pixelShader, ID3D11Texture2D *second,
                                   ID3D11ShaderResourceView *secondView, const RECT *secondRect,
                                   const STRETCH_SOURCE_VERTEX *vertices, ID3D11Texture2D *third,
                                   ID3D11ShaderResourceView *thirdView, int thirdWrap);
int Graphics_D3D11_StretchRectDraw_CreateStates(void);
int Graphics_D3D11_StretchRectDraw_ReleaseStates(void);
int Graphics_D3D11_PF_ClearDrawScreen(const RECT_I32 *rect);

// ---- Vertex batch and draw preparation (QnGraphicsD3D11Batch.cpp) --------------------------------

// Batch kinds and the base vertex layouts (the input layout and base vertex shader of each number).
enum D3D11_BATCH_KIND : int { D3D11_BATCH_2D = 0, D3D11_BATCH_3D = 1 };
enum D3D11_VERTEX_LAYOUT : int {
  D3D11_LAYOUT_NOTEX_2D = 0,
  D3D11_LAYOUT_SCREEN_2D = 1,
  D3D11_LAYOUT_BLENDTEX_2D = 2,
  D3D11_LAYOUT_NOTEX_3D = 3,
  D3D11_LAYOUT_3D = 4,
  D3D11_LAYOUT_VERTEX3D = 5,
  D3D11_LAYOUT_VERTEX3DSHADER = 6,
};
enum D3D11_TEXTURE_KIND : int { D3D11_TEXKIND_NONE = 0, D3D11_TEXKIND_ONE = 1, D3D11_TEXKIND_BLEND = 2 };

// DRAW_PREP_FLAGS: what kind of draw the preparation makes the device ready for.
typedef uint32_t DRAW_PREP_FLAGS;
static constexpr DRAW_PREP_FLAGS D3D11_PREP_TRANSPARENT = 0x00001;
static constexpr DRAW_PREP_FLAGS D3D11_PREP_INTEGER = 0x00002;
static constexpr DRAW_PREP_FLAGS D3D11_PREP_UNTEXTURED_2D = 0x00020;
static constexpr DRAW_PREP_FLAGS D3D11_PREP_FOG = 0x00080;
static constexpr DRAW_PREP_FLAGS D3D11_PREP_KEEP_BLEND = 0x00100;
static constexpr DRAW_PREP_FLAGS D3D11_PREP_LIGHTING = 0x00200;
static constexpr DRAW_PREP_FLAGS D3D11_PREP_SPECULAR = 0x00400;
static constexpr DRAW_PREP_FLAGS D3D11_PREP_DEPTH_3D = 0x00800;
static constexpr DRAW_PREP_FLAGS D3D11_PREP_SAMPLER_MODES = 0x01000;
static constexpr DRAW_PREP_FLAGS D3D11_PREP_CULL = 0x04000;
static constexpr DRAW_PREP_FLAGS D3D11_PREP_TEXTURED = 0x08000;
static constexpr DRAW_PREP_FLAGS D3D11_PREP_ALPHA_CHANNEL = 0x10000;
static constexpr DRAW_PREP_FLAGS D3D11_PREP_ALPHA_TEST = 0x20000;
// Every vertex of a lit draw is opaque: without a Graph (the white texture) there is nothing to
// blend or test, and the draw goes without the texture-alpha blend.
static constexpr DRAW_PREP_FLAGS D3D11_PREP_OPAQUE_VERTICES = 0x40000;
// A draw placed in the 3D scene: fogged, with the 3D depth settings and the front end's sampler modes.
static constexpr DRAW_PREP_FLAGS D3D11_PREP_SCENE_3D = D3D11_PREP_FOG | D3D11_PREP_DEPTH_3D | D3D11_PREP_SAMPLER_MODES;
// A caller's vertex list in screen coordinates: the front end's sampler modes and culling.
static constexpr DRAW_PREP_FLAGS D3D11_PREP_VERTICES_2D = D3D11_PREP_SAMPLER_MODES | D3D11_PREP_CULL;

// Who chose the pixel shader in force: a model, a filter or the caller (the next normal draw chooses
// again), the normal draw's choice, or the standard 3D shaders' choice, made over the normal draw's
// textures, blend and alpha test (lit draws keep it, others choose again).
static constexpr int32_t D3D11_PS_FOREIGN = 0;
static constexpr int32_t D3D11_PS_BASE = 1;
static constexpr int32_t D3D11_PS_STANDARD_3D = 2;

// Batch vertex layouts 0, 2, 3 and 4 (layout 1 is SCREEN_VERTEX_2D, 5 VERTEX3D). Colours are packed in
// the batch's colour order (Graphics_D3D11_PackDrawColor).
struct VERTEX_NOTEX_2D {
  float x, y, z, rhw;
  uint32_t Color;
};
struct VERTEX_BLENDTEX_2D {
  float x, y, z, rhw;
  uint32_t Color, Specular;
  float BlendU, BlendV;  // the blend texture's coordinates come first
  float u, v;
};
struct VERTEX_NOTEX_3D {
  float x, y, z;
  uint32_t Color;
};
struct VERTEX_3D {
  float x, y, z;
  uint32_t Color;
  float u, v;
};
static_assert(sizeof(VERTEX_NOTEX_2D) == 20 && sizeof(VERTEX_BLENDTEX_2D) == 40 && sizeof(VERTEX_NOTEX_3D) == 16 &&
              sizeof(VERTEX_3D) == 24);

struct GRAPHICS_D3D11_VERTEX_BATCH {
  uint8_t *MappedBase;    // null while the batch buffer is not mapped
  uint8_t *WritePointer;
  int32_t VertexCount;
  int32_t BatchKind;      // D3D11_BATCH_KIND
  int32_t TextureKind;    // D3D11_TEXTURE_KIND, chosen by the standard draw set-up
  int32_t BatchTopology;  // D3D11_PRIMITIVE_TOPOLOGY of the batched vertices
  uint32_t DrawColor;     // the packed colour of draw bright and blend parameter
  int32_t DrawNothing;    // the blend Graph hides every pixel: the flush drops the batch
  // Lit draws of the kept index list whose vertices follow one another in the shared vertex buffer,
  // held back to go out as one indexed draw (RepeatCount draws of RepeatVertices vertices and
  // RepeatIndices indices from RepeatFirstVertex; the first draw's indices at RepeatFirstIndex of
  // the shared index buffer); none held while RepeatCount is 0.
  int32_t RepeatCount;
  int32_t RepeatFirstVertex;
  int32_t RepeatVertices;
  int32_t RepeatIndices;
  int32_t RepeatFirstIndex;
};

// The back end's copy of the draw settings that choose the shader and the blend row. Its changes set
// g_GraphicsD3D11StateCache.DeviceStateChanged.
struct GRAPHICS_D3D11_DRAWSTATE {
  uint32_t LastDrawFlags;
  int32_t TextureAlphaBlend;
  int32_t TextureAlphaTest;
  int32_t SettingsAlphaTestMode, SettingsAlphaTestRef;
  int32_t SettingsBlendMode;
  int32_t SettingsBlendCustom[7];
  int32_t ShaderSetupNeeded;
  int32_t TextureChanged;
  int32_t PixelSwitchA, PixelSwitchB, PixelSwitchC, PixelSwitchD;
  int32_t BlendGraphType;
  int32_t BlendGraphParam[3];
  int32_t BlendTextureSize[2];
  float BlendTextureScale[2];
  ID3D11ShaderResourceView *TextureView;
  ID3D11Texture2D *TextureObject;
  ID3D11ShaderResourceView *BlendTextureView;
  ID3D11Texture2D *BlendTextureObject;
  // The lit draw being prepared has no Graph: the white texture is bound, and the standard 3D
  // selection may take a pixel shader that does not sample it.
  int32_t Untextured3D;
};

extern GRAPHICS_D3D11_VERTEX_BATCH g_GraphicsD3D11Batch;
extern GRAPHICS_D3D11_DRAWSTATE g_GraphicsD3D11DrawState;

struct ORIG_TEXTURE_TILE;
struct GRAPH_HANDLE_DATA;
struct SCREEN_VERTEX_2D;
struct VERTEX3D;

// The reservation every batched draw makes before writing count vertices of the batch's layout:
// flushes first when the kind or topology changes or the buffer would fill. Returns where the
// vertices go (already counted), or null when the batch buffer could not be mapped.
void *Graphics_D3D11_Batch_Reserve(int kind, D3D11_PRIMITIVE_TOPOLOGY topology, int count);
int Graphics_D3D11_Batch_Layout(void);
// Binds texture (or unbinds it for null) and prepares the device for a draw of these flags when
// anything changed since the last preparation; -1 without a device.
int Graphics_D3D11_DrawPrelude(const ORIG_TEXTURE_TILE *texture, uint32_t flags);
// The draw flags of a textured Graph: extra plus textured, transparency and the texture's alpha kinds.
uint32_t Graphics_D3D11_GraphDrawFlags(const GRAPH_HANDLE_DATA *graph, int transFlag, uint32_t extra);
// Where a caller's vertices keep colours in blue, green, red, alpha order: the byte offsets of up to
// two colour fields. The copy into the shared buffer turns them into the device's order when it
// takes red first; the caller's array is left as given.
struct D3D11_VERTEX_COLORS {
  int32_t Count;
  int32_t Offsets[2];
};
int Graphics_D3D11_SharedBuffers_Draw(int layout, D3D11_PRIMITIVE_TOPOLOGY topology, const void *vertices, int count,
                                      int shaderFlag, const D3D11_VERTEX_COLORS *bgraColors = nullptr);
// indexFormat: DXGI_FORMAT_R32_UINT or DXGI_FORMAT_R16_UINT; any other format is refused (-1).
int Graphics_D3D11_SharedBuffers_DrawIndexed(int layout, D3D11_PRIMITIVE_TOPOLOGY topology, const void *vertices,
                                             int count, const void *indices, int indexCount, DXGI_FORMAT indexFormat,
                                             int shaderFlag, const D3D11_VERTEX_COLORS *bgraColors = nullptr);
// Appends count vertices of stride bytes to the shared vertex buffer (growing it when they do not
// fit); the first one's index in the buffer, or -1.
int Graphics_D3D11_SharedVertexBuffer_Append(const void *vertices, int count, int stride,
                                             const D3D11_VERTEX_COLORS *bgraColors = nullptr);
int Graphics_D3D11_SharedVertexBuffer_Grow(int size);
int Graphics_D3D11_SharedVertexBuffer_Release(void);
int Graphics_D3D11_SharedIndexBuffer_Grow(int size);
int Graphics_D3D11_SharedIndexBuffer_Release(void);
// Sends the lit draws held back to go out as one, if any.
void Graphics_D3D11_SendRepeatedDraws(void);
void Graphics_D3D11_ApplyDrawFlags(uint32_t flags);
int Graphics_D3D11_Prepare3DPrimitive(uint32_t extraFlags, GRAPH_HANDLE_DATA *graph, int transFlag, int tile);
int Graphics_D3D11_PF_DrawVertices2D(const SCREEN_VERTEX_2D *vertices, int count, int primitiveType,
                                     GRAPH_HANDLE_DATA *graph, int transFlag, int arg0, int arg1, int arg2, int arg3);
int Graphics_D3D11_Draw_BindTexture(ID3D11ShaderResourceView *view, ID3D11Texture2D *texture);
int Graphics_D3D11_Draw_BindBlendTexture(ID3D11ShaderResourceView *view, ID3D11Texture2D *texture, int width,
                                         int height);
int Graphics_D3D11_Draw_SetBlend(int mode, const int32_t custom[7], int textureAlphaTest, int textureAlphaBlend);
int Graphics_D3D11_Draw_SetAlphaTest(int mode, int reference);
int Graphics_D3D11_Draw_SetBlendGraphType(int type, const int32_t *params);
int Graphics_D3D11_Draw_SetPixelSwitchA(int value);
int Graphics_D3D11_Draw_SetPixelSwitchB(int value);
int Graphics_D3D11_Draw_SetPixelSwitchC(int value);
int Graphics_D3D11_Draw_SetPixelSwitchD(int value);
// The draw-setting record's and the batch's values of a new device (part of the state set-up).
void Graphics_D3D11_Draw_Setup(void);
// After a device re-creation: no texture, nothing batched.
void Graphics_D3D11_Draw_Restore(void);
// The colour of an untextured primitive: each channel of the draw colour times the colour value's
// channel (a screen colour code), divided by 255; the draw colour's alpha.
uint32_t Graphics_D3D11_PrimitiveColor(uint32_t colorCode);
// Swaps red and blue of count 32-bit colours spaced stride bytes apart.
void Graphics_D3D11_SwapRedBlue(void *first, int count, int stride);

// ---- Shader selection of the standard drawing (QnGraphicsD3D11Select.cpp) ------------------------

// The Direct3D 11 objects of a shadow map, in its record's back-end area.
struct SHADOWMAP_HANDLE_DATA;
struct SHADOWMAP_D3D11 {
  ID3D11Texture2D *Texture;  // the light-space depth as colour, sampled by the receivers
  ID3D11ShaderResourceView *View;
  ID3D11RenderTargetView *TargetView;
  ID3D11Texture2D *DepthTexture;
  ID3D11DepthStencilView *DepthView;
};
SHADOWMAP_D3D11 *Graphics_D3D11_ShadowMapObjects(SHADOWMAP_HANDLE_DATA *record);

int Graphics_D3D11_StateCache_PrepareNormalDraw(void);
int Graphics_D3D11_Shader_Normal3DDraw_Setup(void);
int Graphics_D3D11_Shader_AlphaTestVariant(int enable, int compare);
// The blend row a blend mode draws with (modes outside the table count as 0). Mode 0 with a texture
// set blends by the texture's alpha; with a blend texture as its type and alpha flags say (the 3D
// set-up passes 0: its draws have none).
int Graphics_D3D11_BlendRowOf(int mode, int textured, int blendTexture);

// ---- Graph textures and image transfer (QnGraphicsD3D11Texture.cpp) -------------------------------

// The Direct3D 11 objects of one texture tile, in the tile's back-end area.
struct ORIG_TEXTURE_TILE_D3D11 {
  ID3D11Texture2D *MultiSampleTexture;
  ID3D11Texture2D *Texture;
  ID3D11ShaderResourceView *View;
  ID3D11RenderTargetView **TargetViews;  // faces x mip levels, render-target Graphs only
  ID3D11Texture2D *DepthTexture;
  ID3D11DepthStencilView **DepthViews;   // one per mip level
  ID3D11ShaderResourceView *DepthShaderView;
};

struct GRAPH_ORIG_DATA;

ORIG_TEXTURE_TILE_D3D11 *Graphics_D3D11_TileObjects(const ORIG_TEXTURE_TILE *tile);
// The Graph's texture format (UNKNOWN for an index out of the table), its faces and its mip levels.
DXGI_FORMAT Graphics_D3D11_OrigFormat(const GRAPH_ORIG_DATA *orig);
int Graphics_D3D11_OrigFaces(const GRAPH_ORIG_DATA *orig);
int Graphics_D3D11_OrigMips(const GRAPH_ORIG_DATA *orig);
int Graphics_D3D11_OrigTexture_Create(GRAPH_ORIG_DATA *orig, int onWorker);
int Graphics_D3D11_PF_OrigTexture_Release(GRAPH_ORIG_DATA *orig);
int Graphics_D3D11_ReleaseShaderResourceView(ID3D11ShaderResourceView *view);
int Graphics_D3D11_PF_GetImageTransferConversion(GRAPH_ORIG_DATA *orig, int imageBlockFormat, int *imageConvert,
                                                 int alphaBlockFormat, int *alphaConvert);
int Graphics_D3D11_PF_BltImageToGraph(const RECT_I32 *sourceRect, int destX, int destY, int graph,
                                      const BASEIMAGE *image, const BASEIMAGE *alpha, int optionB, int optionC,
                                      int wholeOrig, int onWorker);
int Graphics_D3D11_Texture_SetupCommonBuffer(int64_t bytes);
int Graphics_D3D11_PF_FillGraph(GRAPH_HANDLE_DATA *graph, int red, int green, int blue, int alpha);
int Graphics_D3D11_PF_CopyScreenRectToGraph(GRAPH_HANDLE_DATA *dest, GRAPH_HANDLE_DATA *source, int surface,
                                            int mipLevel, int x1, int y1, int x2, int y2, int destX, int destY);
// Status and colour apart: 0 and *colour = 0xFFRRGGBB, or -1 (colour untouched).
int Graphics_D3D11_PF_GetPixel(int x, int y, uint32_t *colour);
int Graphics_D3D11_PF_LockDrawScreen(const RECT_I32 *rect, BASEIMAGE *image, GRAPH_HANDLE_DATA *graph, int surface,
                                     int mipLevel, int option);
int Graphics_D3D11_PF_UnlockDrawScreen(void);
// Maps a read-back copy of one face and mip level of texture; the caller unmaps and releases *staging.
int Graphics_D3D11_MapTextureForRead(ID3D11Texture2D *texture, int face, int mipLevel, const RECT_I32 *rect,
                                     BASEIMAGE *image, ID3D11Texture2D **staging);
int Graphics_D3D11_CreateMaxBrightnessVolume(void);
void Graphics_D3D11_ReleaseMaxBrightnessVolume(void);
void ConvertRGBToMaxBrightness(int a, int b, int c, uint8_t *outA, uint8_t *outB, uint8_t *outC);
int Graphics_D3D11_PF_RefreshTargetAlphaFlag(void);
int Graphics_D3D11_PF_RefreshDeviceState(void);
void Graphics_D3D11_Texture_ReleaseCommonBuffer(void);
// Vertex- and index-buffer handles: the upload of a range, the release, and the device buffer of a
// handle made from its CPU copy (index: 1 for an IndexBuffer handle).
int Graphics_D3D11_VertexBuffer_SetData(VERTEX_BUFFER_HANDLE_DATA *buffer, int first, const void *data, int count);
int Graphics_D3D11_PF_VertexBuffer_Release(VERTEX_BUFFER_HANDLE_DATA *buffer);
int Graphics_D3D11_HandleBuffer_Create(int handle, int index);

// ---- Draw-state entry points (QnGraphicsD3D11DrawState.cpp) --------------------------------------

int Graphics_D3D11_PF_RefreshDrawColor(void);
int Graphics_D3D11_PF_SetAddedColor(int red, int green, int blue);
int Graphics_D3D11_PF_SetDrawArea(int left, int top, int right, int bottom);
// Composes the device projection from the front end's stored matrices; the argument is not read.
int Graphics_D3D11_PF_SetProjectionMatrix(const MAT4F *matrix);
int Graphics_D3D11_PF_SetDrawMode(int mode);
int Graphics_D3D11_PF_SetBlendGraph(GRAPH_HANDLE_DATA *graph, int type, const int32_t *params);
int Graphics_D3D11_PF_ApplyFogEnable(void);
int Graphics_D3D11_PF_SetFogEnable(int on);
int Graphics_D3D11_PF_SetFogMode(int mode);
int Graphics_D3D11_PF_SetFogColor(uint32_t colour);
int Graphics_D3D11_PF_SetFogStartEnd(float start, float end);
int Graphics_D3D11_PF_SetTextureAddress(int modeU, int modeV, int stage);
int Graphics_D3D11_PF_SetTexCoordTransform(int useFlag, const MAT4F *matrix, int stage);
int Graphics_D3D11_PF_SetWorldMatrix(const MAT4F *matrix);
int Graphics_D3D11_PF_SetViewMatrix(const MAT4F *matrix);
// What slot 0 draws into, first match: the mask screen while in use (with maskFirst), a shadow map,
// a Graph's surface and mip level, the sub back buffer, the back buffer. ShaderView is null when the
// target cannot be read (multisampled).
struct D3D11_TARGET_OBJECTS {
  ID3D11Texture2D *Texture;
  ID3D11RenderTargetView *View;
  ID3D11ShaderResourceView *ShaderView;
};
int Graphics_D3D11_DrawTargetObjects(SHADOWMAP_HANDLE_DATA *shadowMap, GRAPH_HANDLE_DATA *graph, int maskFirst,
                                     D3D11_TARGET_OBJECTS *out);
// Slot 0 to the new target after resolving the previous multisampled Graph, then its depth buffer
// (the given view, or the one the target takes).
int Graphics_D3D11_SetDrawTargetViews(SHADOWMAP_HANDLE_DATA *shadowMap, GRAPH_HANDLE_DATA *graph,
                                      GRAPH_HANDLE_DATA *prevGraph, int prevSurface, int prevMipLevel,
                                      ID3D11DepthStencilView *depthView);
// After a draw-target change: the front screen (-4) starts the window's repaint timer; 0.
int Graphics_D3D11_PF_SetDrawTargetPost(int target);
// The depth buffer of the front end's current draw target: a shadow map's own; else the given view;
// else the front end's depth-buffer Graph when it covers the target, a Graph target's own at the
// target's mip level, the main one when the sizes agree, or none.
int Graphics_D3D11_PF_ApplyDepthBuffer(ID3D11DepthStencilView *view);
int Graphics_D3D11_PF_ShadowMap_Create(SHADOWMAP_HANDLE_DATA *record, int async);
int Graphics_D3D11_PF_ShadowMap_Release(SHADOWMAP_HANDLE_DATA *record);
void Graphics_D3D11_PF_ShadowMap_RefreshParams(void);
void Graphics_D3D11_PF_ShadowMap_RefreshSlots(void);
// Mask screen objects (QnGraphicsD3D11Mask.cpp).
int Graphics_D3D11_PF_Mask_ReleaseOld(void);
int Graphics_D3D11_PF_Mask_Create(int width, int height);
int Graphics_D3D11_PF_Mask_CopyOld(int oldWidth, int oldHeight);
int Graphics_D3D11_PF_Mask_DrawBegin(const RECT_I32 *rect);
int Graphics_D3D11_PF_Mask_DrawAfter(const RECT_I32 *rect);
int Graphics_D3D11_PF_Mask_Release(void);
int Graphics_D3D11_PF_Mask_SetUse(void);
int Graphics_D3D11_PF_Mask_UpdateImage(const RECT_I32 *rect);
// slot 0-7: a drawable Graph's surface and mip level, or -1 (or a dead handle) to empty the slot.
int Graphics_D3D11_PF_SetRenderTargetSlot(int slot, int graph, int surface, int mipLevel);
int Graphics_D3D11_PF_GetShaderModelLevel(void);
// Slot 0 bound again to the front end's current draw target (its surface and mip level), else the
// screen; for a re-created device, whose cache holds no target.
int Graphics_D3D11_BindCurrentDrawTarget(void);
// The front end's draw area, projection, world and view matrices and added colour sent again as it
// holds them: a re-created device starts with zeroed engine constants while the front end still
// counts them applied. -1 without a device or a started front end.
int Graphics_D3D11_ResendFrontState(void);
// The render-target view of a drawable Graph in a render-target slot, at the slot's surface and mip level.
ID3D11RenderTargetView *Graphics_D3D11_GraphTargetView(int graph, int slot);

// ---- Drawing graphs and primitives (QnGraphicsD3D11DrawGraph.cpp, QnGraphicsD3D11Primitive.cpp) --

struct GRAPH_QUAD_LIST;
int Graphics_D3D11_PF_DrawGraphAt(int x, int y, float xf, float yf, GRAPH_HANDLE_DATA *graph,
                                  GRAPH_HANDLE_DATA *blend, int transFlag, int intFlag);
int Graphics_D3D11_PF_DrawGraphScaled(int x1, int y1, int x2, int y2, float x1f, float y1f, float x2f, float y2f,
                                      GRAPH_HANDLE_DATA *graph, GRAPH_HANDLE_DATA *blend, int transFlag, int intFlag);
int Graphics_D3D11_PF_DrawGraphRotated(int x, int y, float xf, float yf, double scale, double angle,
                                       GRAPH_HANDLE_DATA *graph, GRAPH_HANDLE_DATA *blend, int transFlag, int turnX,
                                       int turnY, int intFlag);
int Graphics_D3D11_PF_DrawGraphCorners(float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4,
                                       GRAPH_HANDLE_DATA *graph, GRAPH_HANDLE_DATA *blend, int transFlag, int flag);
int Graphics_D3D11_DrawGraphCornersAffine(int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4,
                                          GRAPH_HANDLE_DATA *graph, GRAPH_HANDLE_DATA *blend, int transFlag);
int Graphics_D3D11_DrawVertexGrid(const SCREEN_VERTEX_2D *vertices, int columns, int rows);
int Graphics_D3D11_PF_DrawGraphQuadList(const GRAPH_QUAD_LIST *list, GRAPH_HANDLE_DATA *graph,
                                        GRAPH_HANDLE_DATA *blend);
int Graphics_D3D11_PF_Draw2DQuadrangle(float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4,
                                       uint32_t color, int fillFlag);
int Graphics_D3D11_PF_Draw2DRectFilled(int x1, int y1, int x2, int y2, uint32_t color);
int Graphics_D3D11_PF_Draw2DRectOutline(int x1, int y1, int x2, int y2, uint32_t color);
int Graphics_D3D11_PF_Draw2DLine(int x1, int y1, int x2, int y2, uint32_t color);
int Graphics_D3D11_DrawCircle(int x, int y, int radius, uint32_t color, int fillFlag, int rightAdjust,
                              int lowerAdjust);
int Graphics_D3D11_DrawCircleThick(int x, int y, int radius, uint32_t color, int thickness);
int Graphics_D3D11_PF_Draw3DLine(VEC3F from, VEC3F to, uint32_t color, int flag);
int Graphics_D3D11_PF_DrawLitIndexed3D(const VERTEX3D *vertices, int vertexCount, const uint16_t *indices,
                                       int indexCount, int primitiveType, GRAPH_HANDLE_DATA *graph, int transFlag);
int Graphics_D3D11_PF_DrawGraphBillboard(VEC3F position, float centerX, float centerY, float size, float angle,
                                         GRAPH_HANDLE_DATA *graph, GRAPH_HANDLE_DATA *blend, int transFlag, int turnX,
                                         int turnY, int flag);
