// Draw settings of the graphics front end: the current draw state (GRAPHICS_DRAW_SETTINGS), the
// defaults of new Graphs (GRAPH_CREATE_SETTINGS), their reset, setters and getters, the device's
// 2D/3D transform bookkeeping, the subtract emulation and the blend Graph.
#pragma once

#include <cstdint>

#include "QnBaseImage.h"
#include "QnGraphicsCamera.h"
#include "QnMath.h"
#include "Quenra.h"  // the module's public functions

// ---- Constants ----------------------------------------------------------------------------------

static constexpr int GRAPHICS_BLEND_MODE_COUNT = 33;  // rows of the back ends' blend presets
static constexpr int GRAPHICS_SAMPLER_STAGE_COUNT = 16;
static constexpr int GRAPHICS_RENDER_TARGET_SLOTS = 8;
static constexpr int GRAPHICS_SHADOWMAP_SLOTS = 3;

enum : int32_t {
  GRAPHICS_BLEND_NONE = 0,
  GRAPHICS_BLEND_ALPHA = 1,
  GRAPHICS_BLEND_ADD = 2,
  GRAPHICS_BLEND_SUB = 3,
  GRAPHICS_BLEND_MUL = 4,
  GRAPHICS_BLEND_ADD_EMULATION = 5,  // same factors as 2; the subtract emulation draws with it
  GRAPHICS_BLEND_INVERT = 9,
  GRAPHICS_BLEND_ONE_ZERO = 14,      // blending enabled with factors one and zero
  GRAPHICS_BLEND_CUSTOM = 32,
};

enum : int32_t {
  GRAPHICS_DRAWMODE_NEAREST = 0,
  GRAPHICS_DRAWMODE_BILINEAR = 1,
  GRAPHICS_DRAWMODE_ANISOTROPIC = 2,
};

// Direct3D numbering of texture addressing, compare functions and fog.
enum : int32_t {
  GRAPHICS_TEXADDRESS_WRAP = 1,
  GRAPHICS_TEXADDRESS_CLAMP = 3,
  GRAPHICS_TEXADDRESS_MIRRORONCE = 5,
  GRAPHICS_CMP_NEVER = 1,
  GRAPHICS_CMP_LESSEQUAL = 4,
  GRAPHICS_CMP_ALWAYS = 8,
  GRAPHICS_FILL_SOLID = 3,
  GRAPHICS_FOG_LINEAR = 3,
};

// Draw-target values that are not Graph handles.
enum : int32_t {
  GRAPHICS_SCREEN_FRONT = -4,   // what is shown
  GRAPHICS_SCREEN_BACK = -2,    // the buffer the flip presents
  GRAPHICS_SCREEN_STORED = -6,  // a target whose size is the stored draw-target size
  GRAPHICS_SCREEN_OTHER3 = -3,
  GRAPHICS_SCREEN_OTHER16 = -16,
};

// ---- Records ------------------------------------------------------------------------------------

// A double matrix with the float copy that the devices take.
struct GRAPHICS_MATRIX {
  MAT4D d;
  MAT4F f;
};

// Defaults of every new Graph's creation parameters. The managed-texture and depth-buffer settings
// hold the opposite sense of their parameters, so that the all-zero record asks for both.
struct GRAPH_CREATE_SETTINGS {
  uint32_t TransColor;  // 0x00RRGGBB
  int32_t ColorBitDepth;
  int32_t ChannelBits;
  int32_t AlphaTest;
  int32_t AlphaChannel;
  int32_t CubeMap;
  int32_t BlendImage;
  int32_t NotManagedTexture;
  int32_t Reserved1;
  int32_t Drawable;
  int32_t DrawableAlpha;
  int32_t DrawableFloat;
  int32_t NotUseDepthBuffer;
  int32_t DrawableMipLevels;
  int32_t DrawableChannelCount;
  int32_t DepthBits;
  int32_t MultiSampleCount;
  int32_t MultiSampleQuality;
  int32_t MipLevels;
  int32_t MaxTextureSize;
  int32_t Reserved2;
  int32_t NoSeparateAlpha;
  int32_t NoPaletteTexture;
  int32_t Reserved3;
  // Load switches copied into every load's parameters.
  int32_t NotUseTransColor;
  int32_t TransColorToAlpha;
  int32_t TransColorFromTopLeft;
  int32_t NoRestoreSource;
};

struct GRAPHICS_DRAW_SETTINGS {
  int32_t DepthTest2D, DepthWrite2D, DepthFunc2D, DepthBias2D;
  int32_t DepthTest3D, DepthWrite3D, DepthFunc3D, DepthBias3D;
  int32_t DrawAreaEmpty;      // drawing calls return 0 without drawing while set
  int32_t AlphaChannelBlend;  // vertex alpha carries the blend parameter even in mode 0
  int32_t FillMode;
  int32_t CullMode;
  int32_t TexAddressU[GRAPHICS_SAMPLER_STAGE_COUNT];
  int32_t TexAddressV[GRAPHICS_SAMPLER_STAGE_COUNT];
  int32_t TexAddressW[GRAPHICS_SAMPLER_STAGE_COUNT];
  int32_t FogEnable;
  int32_t FogMode;
  uint32_t FogColor;  // 0xAARRGGBB, alpha always 0xFF
  float FogStart, FogEnd;
  float Depth2D;  // z of every pre-transformed 2D vertex
  int32_t DrawMode;
  int32_t MaxAnisotropy;
  int32_t TargetHasAlpha;  // set by the back ends
  int32_t BlendMode;  // the mode drawn with: one of the back ends' rows
  int32_t BlendParam;
  int32_t CustomBlendFactors[7];  // of blend mode 32
  int32_t BlendGraph;
  int32_t BlendGraphBorderParam;
  int32_t BlendGraphBorderRange;
  int32_t BlendGraphX, BlendGraphY, BlendGraphMode;
  int32_t AlphaTestMode;  // -1: the back end's default for the blend mode
  int32_t AlphaTestRef;
  int32_t SpecularDisable;
  int32_t ShadowMapSlots[GRAPHICS_SHADOWMAP_SLOTS];
  int32_t ShadowMapSlotCount;
  int32_t NextTargetIsShadowMap;
  int32_t DrawingShadowMap;
  int32_t DrawingShadowMapHandle;
  COLOR_RGBA8 DrawBright;  // blue, green, red; alpha unused
  int32_t TextDrawing;
  float AddedColorF[3];  // red, green, blue divided by 255
  int32_t AddedColor[3];
  int32_t BackEndDrawFlags[2];
  int32_t DrawTargets[GRAPHICS_RENDER_TARGET_SLOTS];
  int32_t TargetSurface[GRAPHICS_RENDER_TARGET_SLOTS];
  int32_t TargetMipLevel[GRAPHICS_RENDER_TARGET_SLOTS];
  // A drawable Graph whose depth buffer drawing borrows when it is at least as large as the target;
  // any other value (0, or -2 once the Graph is deleted) leaves the target its own or the main one.
  int32_t DepthBufferGraph;
  RECT_I32 RequestedDrawArea;  // as last passed to SetDrawClipRect
  RECT_I32 DrawArea;           // sorted and clamped; right and bottom exclusive
  float DrawAreaF[4];
  int32_t TargetWidth, TargetHeight;
  float ViewportScale;
  int32_t Applied2D;
  GRAPHICS_MATRIX Projection2D;
  int32_t Applied3D, AppliedWorld;
  GRAPHICS_MATRIX World;
  int32_t AppliedView;
  GRAPHICS_MATRIX View;
  int32_t AppliedProjection;
  GRAPHICS_MATRIX Projection;
  int32_t ProjectionKind;  // 0 perspective, 1 orthographic, 2 given matrix
  double ProjectionFov, ProjectionOrthoSize, ProjectionNear, ProjectionFar, ProjectionAspectScale;
  MAT4D ProjectionComputed;
  GRAPHICS_MATRIX Viewport, ViewportInverse;
  GRAPHICS_MATRIX ViewportTransform;
  int32_t WorldToScreenValid;  // the products below match the matrices
  MAT4D WorldView, ViewToScreen;
  GRAPHICS_MATRIX WorldToScreen, ScreenToWorld;
  int32_t ScreenToWorldValid;
  int32_t ViewProjectionValid;
  GRAPHICS_MATRIX ViewProjection;
  int32_t BillboardValid;
  GRAPHICS_MATRIX Billboard;
  int32_t FrustumValid;
  VEC3D FrustumCorners[8];
  PLANE_D FrustumPlanes[6];
  int32_t TexTransformUse, TexTransformApplied;
  GRAPHICS_MATRIX TexTransform;
  CAMERA_STATE Camera;  // cleared with the record
  int32_t ShaderTextures[16];
  int32_t UserVertexShader, UserGeometryShader, UserPixelShader;
  int32_t BlendModeAsSet;  // the mode as SetCurrentBlendMode was given it, outside the rows too
};

// The material of 3D drawing without a model.
struct GRAPHICS_DRAW_MATERIAL {
  int32_t Changed;
  COLOR_RGBAF Diffuse, Ambient, Specular, Emissive;
  float Power;
};

// ---- Functions ----------------------------------------------------------------------------------

// Establishes the defaults; run by the start-up and after a screen-mode change.
int Graphics_DrawSettings_Reset(void);


// Device transform state and the other internal operations.
int Graphics_State_Enter2DMode(void);
int Graphics_State_Enter3DMode(int skipWorld);
int Graphics_State_ApplyFogToDevice(void);
int Graphics_State_SetDeviceTexCoordTransform(int useFlag, const MAT4F *matrix, int stage);
int Graphics_State_SetDeviceWorldMatrix(const MAT4F *matrix);
int Graphics_SubBlend_Begin(const RECT_I32 *rect);
int Graphics_SubBlend_End(const RECT_I32 *rect);
// params: one value for type 0, two for type 1, none (may be null) for type 2.
int Graphics_Blend_SetBlendGraphCore(int graph, int type, const int *params);
