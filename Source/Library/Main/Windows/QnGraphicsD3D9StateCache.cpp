// Direct3D 9 device-state cache: one mirror of every render, sampler, texture-stage and transform
// state, light, material, binding and shader the back end sets. A setter compares with the mirror,
// draws what is batched before a real change (so queued vertices keep the state they were prepared
// under), stores, sends and raises the cache's changed flag; under force-refresh every setter sends.
// Many setters also write the shader-constant registers that the programmable shaders read in place
// of the fixed-function pipeline (fog, lights, material, matrices).
// Calls: the wrapper layer, the shader constants, the blend-state builder, the vertex batch and
// draw-setting setters, the front end's draw settings and Shader records, the filter shader table's
// reset, QnLog.
// State: g_GraphicsD3D9StateCache; main thread only.

#include "QnGraphicsD3D9.h"

#include "QnGraphFilter.h"
#include "QnGraphics.h"
#include "QnGraphicsShader.h"
#include "QnLog.h"
#include "QnModel.h"

#include <cmath>
#include <cstring>

// ---- Constants -----------------------------------------------------------------------------------

static constexpr float D3D9_FOG_E = 2.7182817f;
// First register of each vertex-shader float block. A matrix takes four registers, so the view
// fills 6-9 and the world 94-97; fog is 10, the material 11-13, and four lights of seven registers
// fill 14-41. The shaders read the same numbers, so moving a block here means changing them too.
static constexpr int D3D9_VS_PROJECTION = 2;
static constexpr int D3D9_VS_VIEW = 6;
static constexpr int D3D9_VS_FOG = 10;
static constexpr int D3D9_VS_MATERIAL = 11;
static constexpr int D3D9_VS_LIGHT = 14;
static constexpr int D3D9_VS_COLOR_SOURCE = 43;
static constexpr int D3D9_VS_WORLD = 94;
// The pixel-shader side: material in 2-4, fog colour in 8, then three colour registers per light
// from 9 and the full seven-register light blocks from 32. With six lights, the last full block
// starts at 32 + 7 * 5 = 67 and ends at 73.
static constexpr int D3D9_PS_MATERIAL = 2;
static constexpr int D3D9_PS_FOG_COLOR = 8;
static constexpr int D3D9_PS_LIGHT_PRODUCTS = 9;
static constexpr int D3D9_PS_LIGHT = 32;
// How many lights have registers on each side. The vertex block and the three-register colour
// block stop at four lights, the full pixel block at six; lights beyond that still go to the
// device itself.
static constexpr int D3D9_SHADER_LIGHTS_VS = 4;
static constexpr int D3D9_SHADER_LIGHTS_PS = 6;

// ---- State ---------------------------------------------------------------------------------------

GRAPHICS_D3D9_STATECACHE g_GraphicsD3D9StateCache;

// ---- Internal functions --------------------------------------------------------------------------

#define SC g_GraphicsD3D9StateCache
// A test, not the device pointer: it expands to a bool for the guards below.
#define DEVICE (g_DirectX9API.Device != nullptr)

// The setter rule: -1 without a device, 0 when unchanged and not forced, else 1 after the flush
// (skipped under force-refresh, as a re-apply re-sends what the batch was prepared under).
static int Cache9_Begin(bool unchanged) {
  // Callers go on only for a positive result. Those that return the result itself report -1 for a
  // lost device, while those that return 0 hide that case from their own callers.
  if (!DEVICE) return -1;
  // This test has to come before the flush: flushing for an unchanged value would split the vertex
  // batch for nothing.
  if (unchanged && SC.forceRefresh == 0) return 0;
  // The flush runs while both mirror and device still hold the old value, which is why a caller
  // may store its new value only after this function returns 1.
  if (SC.forceRefresh == 0) Graphics_D3D9_FlushPending();
  return 1;
}

// Counts are in registers, not floats: data must hold 4 * count floats.
static void Cache9_WriteVS(int first, const void *data, int count) {
  Graphics_D3D9_ShaderConstant_Write(&g_GraphicsD3D9ShaderConst, SHADERCONST_VS_FLOAT, 0, first, data, count, 1);
}

static void Cache9_WritePS(int first, const void *data, int count) {
  Graphics_D3D9_ShaderConstant_Write(&g_GraphicsD3D9ShaderConst, SHADERCONST_PS_FLOAT, 0, first, data, count, 1);
}

// Boolean registers of the vertex shader: 0-2 choose the fog mode, 3 is fog on, and from 4 on each
// of four lights has three (on, has a position, is a spot). Light 3 therefore ends at 4 + 3 * 3 +
// 2 = 15. Any non-zero value is sent as TRUE.
static void Cache9_WriteVSBool(int first, int value) {
  const BOOL b = value ? TRUE : FALSE;
  Graphics_D3D9_ShaderConstant_Write(&g_GraphicsD3D9ShaderConst, SHADERCONST_VS_BOOL, 0, first, &b, 1, 1);
}

// Four consecutive registers of a matrix's columns (the shaders' dot products against rows).
static void Cache9_WriteTransposed(int first, const float m[4][4]) {
  // The library's matrices work on row vectors, with the translation in m[3][0..2]. After the
  // transpose it lies in t[3], t[7] and t[11], the last component of the first three registers, so
  // that one dot product per register gives one output coordinate.
  float t[16];
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) t[r * 4 + c] = m[c][r];
  }
  Cache9_WriteVS(first, t, 4);
}

// Packs the fog settings into one register. With x = end / range and y = -1 / range, x + depth * y
// is the linear factor (end - depth) / range. For start 100 and end 300, x is 1.5 and y is -0.005,
// so depth 200 gives 0.5. An empty range sends zeros for both, which avoids the division. The
// values come from the mirror, so setters store before calling this.
static void Cache9_WriteFogVector(void) {
  const float range = SC.fogEnd - SC.fogStart;
  const float fog[4] = {range != 0.0f ? SC.fogEnd / range : 0.0f, range != 0.0f ? -1.0f / range : 0.0f, SC.fogDensity, D3D9_FOG_E};
  Cache9_WriteVS(D3D9_VS_FOG, fog, 1);
}

// Turns the device's result into the setters' 0 or -1. Some setters pass this on and others drop
// it and return 0, so a 0 from a setter does not by itself prove that the device took the value.
static int Cache9_RenderState(D3DRENDERSTATETYPE state, DWORD value) {
  return Wrap_IDirect3DDevice9_SetRenderState(state, value) == D3D_OK ? 0 : -1;
}

// A point and a direction put into view space by the front end's view matrix (row vectors).
static void Cache9_ToView(const D3DVECTOR &p, const MAT4F &view, float w, float out[4]) {
  // Passing w = 1 adds the translation row and w = 0 drops it. With a view that only moves by (0,
  // 0, 10), the point (1, 2, 3) becomes (1, 2, 13) while the direction (1, 2, 3) stays as it is.
  for (int c = 0; c < 3; ++c) {
    out[c] = p.x * view.m[0][c] + p.y * view.m[1][c] + p.z * view.m[2][c] + w * view.m[3][c];
  }
  // The last component is w as passed in, not a transformed value, so the view is taken to be
  // affine.
  out[3] = w;
}

// A light's direction in view space as a unit vector (zero stays zero): the per-pixel shaders would
// otherwise normalise the same register for every pixel.
static void Cache9_ToViewDirection(const D3DVECTOR &d, const MAT4F &view, float out[4]) {
  Cache9_ToView(d, view, 0.0f, out);
  // A direction that comes out as (3, 0, 4) has length 5 and is stored as (0.6, 0, 0.8). The
  // length test keeps a zero direction from turning into NaN in the register.
  const float length = std::sqrt(out[0] * out[0] + out[1] * out[1] + out[2] * out[2]);
  if (length > 0.0f) {
    for (int c = 0; c < 3; ++c) out[c] /= length;
  }
}

// The position and direction registers of the lights 0-5 (view-space position and direction).
static void Cache9_WriteLightPlacement(int slot, const MAT4F &positionView, const MAT4F &directionView) {
  // Sends just the first two of a light's seven registers, as these are the ones that depend on
  // the view; colours, attenuation and cone stay as SetLight wrote them. Light 2 goes to vertex
  // register 14 + 14 = 28 and pixel register 32 + 14 = 46.
  const D3DLIGHT9 &l = SC.lights[slot];
  float place[8];
  Cache9_ToView(l.Position, positionView, 1.0f, place);
  Cache9_ToViewDirection(l.Direction, directionView, place + 4);
  if (slot < D3D9_SHADER_LIGHTS_VS) Cache9_WriteVS(D3D9_VS_LIGHT + 7 * slot, place, 2);
  Cache9_WritePS(D3D9_PS_LIGHT + 7 * slot, place, 2);
}

// The view of the front end's settings, read by reference at the time of the call. Light positions
// depend on it, so it must already hold the wanted view when a light or the view matrix is set
// here.
static const MAT4F &Cache9_FrontView(void) { return g_GraphicsSystem.DrawSettings.View.f; }

// Relies on Direct3D numbering the texture transforms consecutively from D3DTS_TEXTURE0.
static D3DTRANSFORMSTATETYPE Cache9_TextureTransform(int stage) {
  return D3DTRANSFORMSTATETYPE(int(D3DTS_TEXTURE0) + stage);
}

// Sends one sampler's three filters for a library draw mode where the mirror differs (or forced).
static void Cache9_SendFilters(int sampler, int mode) {
  // Rows are draw modes, columns mag, min and mip, in the same order as the mirror and state
  // arrays below. mode is used as an index straight away, so callers must have checked that it is
  // 0-2.
  static const DWORD filters[3][3] = {{D3DTEXF_POINT, D3DTEXF_POINT, D3DTEXF_POINT},
                                      {D3DTEXF_LINEAR, D3DTEXF_LINEAR, D3DTEXF_LINEAR},
                                      {D3DTEXF_LINEAR, D3DTEXF_ANISOTROPIC, D3DTEXF_LINEAR}};
  int32_t *mirrors[3] = {&SC.magFilter[sampler], &SC.minFilter[sampler], &SC.mipFilter[sampler]};
  static const D3DSAMPLERSTATETYPE states[3] = {D3DSAMP_MAGFILTER, D3DSAMP_MINFILTER, D3DSAMP_MIPFILTER};
  for (int i = 0; i < 3; ++i) {
    // Each filter is compared on its own. Going from mode 1 to mode 2 changes only the
    // minification column, so a single call reaches the device.
    if (*mirrors[i] == int32_t(filters[mode][i]) && SC.forceRefresh == 0) continue;
    *mirrors[i] = int32_t(filters[mode][i]);
    Wrap_IDirect3DDevice9_SetSamplerState(DWORD(sampler), states[i], filters[mode][i]);
  }
}

// ---- Render states -------------------------------------------------------------------------------

void Graphics_D3D9_FlushPending(void) {
  // Work prepared under the current state can wait in two places, the vertex batch and the front
  // end's model draw. Both have to be drained before a state changes, so setters call this and not
  // the batch flush alone.
  Graphics_D3D9_FlushVertexBatch(0);
  Graphics_FlushPendingModelDraw();
}

// Returns 0 without a device too, unlike the depth and fill setters, which return the -1 of
// Cache9_Begin.
int Graphics_D3D9_StateCache_SetCullMode(int mode) {
  const int go = Cache9_Begin(SC.cullMode == mode);
  if (go <= 0) return 0;
  SC.cullMode = mode;
  SC.changed = 1;
  // 0 turns culling off, 2 culls clockwise faces, and any other value culls counter-clockwise
  // ones.
  Cache9_RenderState(D3DRS_CULLMODE, mode == 0 ? D3DCULL_NONE : mode == 2 ? D3DCULL_CW : D3DCULL_CCW);
  return 0;
}

// The value is the bit pattern of a float, as Direct3D 9 wants for this state: a bias of 0.5 is
// passed as 0x3F000000. The comparison is on bits as well, so 0.0 and -0.0 count as different.
int Graphics_D3D9_StateCache_SetDepthBias(uint32_t value) {
  const int go = Cache9_Begin(SC.depthBias == value);
  if (go <= 0) return go;
  SC.depthBias = value;
  SC.changed = 1;
  Cache9_RenderState(D3DRS_DEPTHBIAS, value);
  return 0;
}

// The mode is a D3DFILLMODE number handed to the device as it is; the library has no numbering of
// its own here, in contrast to the cull mode.
int Graphics_D3D9_StateCache_SetFillMode(int mode) {
  const int go = Cache9_Begin(SC.fillMode == mode);
  if (go <= 0) return go;
  SC.fillMode = mode;
  SC.changed = 1;
  Cache9_RenderState(D3DRS_FILLMODE, DWORD(mode));
  return 0;
}

// Takes a D3DSHADEMODE number, mirrored and sent without translation.
int Graphics_D3D9_StateCache_SetShadeMode(int mode) {
  const int go = Cache9_Begin(SC.shadeMode == mode);
  if (go <= 0) return 0;
  SC.shadeMode = mode;
  SC.changed = 1;
  return Cache9_RenderState(D3DRS_SHADEMODE, DWORD(mode));
}

int Graphics_D3D9_StateCache_SetSpecularEnable(int flag) {
  const int go = Cache9_Begin(SC.specularEnable == flag);
  if (go <= 0) return 0;
  SC.specularEnable = flag;
  SC.changed = 1;
  return Cache9_RenderState(D3DRS_SPECULARENABLE, flag ? TRUE : FALSE);
}

int Graphics_D3D9_StateCache_SetZEnable(int flag) {
  const int go = Cache9_Begin(SC.zEnable == flag);
  if (go <= 0) return go;
  // Depth is about to be tested, so a clear still owed must reach the target before the next draw.
  // A call that finds the flag unchanged has already returned, so a clear left pending while depth
  // is on does not go out from here.
  if (flag != 0) Graphics_D3D9_StateCache_SendDepthClear();
  SC.zEnable = flag;
  SC.changed = 1;
  Cache9_RenderState(D3DRS_ZENABLE, flag == 1 ? D3DZB_TRUE : D3DZB_FALSE);
  return 0;
}

// The clear the draw-screen clear left pending: over the whole of the bound target, as it was asked.
// Under Wine a depth clear of less than the depth surface (the shared one is larger than the screen)
// goes through Mesa as a drawn quad, as much rasteriser work as a frame of small solids; a frame that
// never turns depth on needs none.
void Graphics_D3D9_StateCache_SendDepthClear(void) {
  if (SC.depthClearPending == 0) return;
  // Cleared before the checks below, so the request is used up even when there is no device or
  // target, and a repeated call does nothing.
  SC.depthClearPending = 0;
  IDirect3DSurface9 *target = SC.renderTargets[0];
  if (!DEVICE || target == nullptr) return;
  D3DSURFACE_DESC desc = {};
  // The size comes from the bound surface and not from the cached viewport, which may cover just a
  // part of it.
  target->GetDesc(&desc);
  // Past the cache, which keeps its viewport: this may come in the middle of a draw's preparation.
  const D3DVIEWPORT9 whole = {0, 0, desc.Width, desc.Height, 0.0f, 1.0f};
  // Without rectangles, Clear reaches no further than the current viewport, so the viewport is
  // widened for it. With a 640x480 viewport on a 1024x1024 target, the full 1024x1024 is cleared.
  Wrap_IDirect3DDevice9_SetViewport(&whole);
  // Depth alone is cleared, to the far value 1.0; the colours already in the target stay.
  Wrap_IDirect3DDevice9_Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
  // Puts back what the mirror says. Leaving this out would let device and mirror disagree, and a
  // later SetViewport with the mirrored rectangle would be skipped as unchanged.
  Wrap_IDirect3DDevice9_SetViewport(&SC.viewport);
}

// Takes a D3DCMPFUNC number and sends it untranslated.
int Graphics_D3D9_StateCache_SetZFunc(int function) {
  const int go = Cache9_Begin(SC.zFunc == function);
  if (go <= 0) return go;
  SC.zFunc = function;
  SC.changed = 1;
  Cache9_RenderState(D3DRS_ZFUNC, DWORD(function));
  return 0;
}

int Graphics_D3D9_StateCache_SetZWriteEnable(int flag) {
  const int go = Cache9_Begin(SC.zWriteEnable == flag);
  if (go <= 0) return go;
  SC.zWriteEnable = flag;
  SC.changed = 1;
  Cache9_RenderState(D3DRS_ZWRITEENABLE, flag ? TRUE : FALSE);
  return 0;
}

int Graphics_D3D9_StateCache_SetLighting(int flag) {
  if (!DEVICE) return 0;
  if (SC.lighting == flag && SC.forceRefresh == 0) return 0;
  SC.lighting = flag;
  SC.changed = 1;
  // The variant index is computed from SC.lighting, so the refresh has to follow the store. The
  // same order holds for the fog and light setters.
  Graphics_D3D9_Shader_RefreshVariantIndex();
  return Cache9_RenderState(D3DRS_LIGHTING, flag ? TRUE : FALSE);
}

// The two colour-source switches as 1.0 / 0.0 in vertex register 43.
static void Cache9_WriteColorSources(void) {
  // Both switches share one register and a register is written whole, so changing one sends the
  // other again from the mirror.
  const float sources[4] = {SC.diffuseFromVertex ? 1.0f : 0.0f, SC.specularFromVertex ? 1.0f : 0.0f, 0.0f, 0.0f};
  Cache9_WriteVS(D3D9_VS_COLOR_SOURCE, sources, 1);
}

// Chooses whether the diffuse colour comes from the vertex or from the material, for the
// fixed-function pipeline through the render state and for shaders through register 43. The two
// have to agree, or the same draw would look different on the two paths.
int Graphics_D3D9_StateCache_SetDiffuseSource(int fromVertex) {
  const int go = Cache9_Begin(SC.diffuseFromVertex == fromVertex);
  if (go <= 0) return 0;
  SC.diffuseFromVertex = fromVertex;
  SC.changed = 1;
  Cache9_WriteColorSources();
  return Cache9_RenderState(D3DRS_DIFFUSEMATERIALSOURCE, fromVertex ? D3DMCS_COLOR1 : D3DMCS_MATERIAL);
}

int Graphics_D3D9_StateCache_SetSpecularSource(int fromVertex) {
  const int go = Cache9_Begin(SC.specularFromVertex == fromVertex);
  if (go <= 0) return 0;
  SC.specularFromVertex = fromVertex;
  SC.changed = 1;
  Cache9_WriteColorSources();
  return Cache9_RenderState(D3DRS_SPECULARMATERIALSOURCE, fromVertex ? D3DMCS_COLOR2 : D3DMCS_MATERIAL);
}

// ---- Fog -----------------------------------------------------------------------------------------

int Graphics_D3D9_StateCache_SetFogEnable(int flag) {
  const int go = Cache9_Begin(SC.fogEnable == flag);
  if (go <= 0) return 0;
  SC.fogEnable = flag;
  SC.changed = 1;
  Graphics_D3D9_Shader_RefreshVariantIndex();
  // Boolean register 3, the same one SetFogMode fills with its fourth value; the two writers must
  // keep the same meaning for it.
  Cache9_WriteVSBool(3, flag != 0);
  return Cache9_RenderState(D3DRS_FOGENABLE, flag ? TRUE : FALSE);
}

int Graphics_D3D9_StateCache_SetFogMode(int mode) {
  const int go = Cache9_Begin(SC.fogMode == mode);
  if (go <= 0) return 0;
  if (g_GraphicsSystem.ShadersAvailable) {
    // At most one of the first three is true, and D3DFOG_NONE leaves them all false. The fourth
    // repeats the current fog switch because the four registers go out in one write.
    const BOOL modes[4] = {mode == D3DFOG_LINEAR, mode == D3DFOG_EXP, mode == D3DFOG_EXP2, SC.fogEnable != 0};
    Graphics_D3D9_ShaderConstant_Write(&g_GraphicsD3D9ShaderConst, SHADERCONST_VS_BOOL, 0, 0, modes, 4, 1);
  }
  SC.fogMode = mode;
  Graphics_D3D9_Shader_RefreshVariantIndex();
  return Cache9_RenderState(D3DRS_FOGVERTEXMODE, DWORD(mode));
}

int Graphics_D3D9_StateCache_SetFogColor(uint32_t colour) {
  const int go = Cache9_Begin(SC.fogColor == colour);
  if (go <= 0) return 0;
  SC.fogColor = colour;
  // Unpacks 0xAARRGGBB into 0-1 floats and ignores the alpha byte, sending 1.0 instead. 0x00FF8000
  // gives red 1.0, green 128 / 255 = about 0.502 and blue 0. The device gets the packed colour
  // unchanged.
  const float rgb[4] = {float((colour >> 16) & 0xFF) / 255.0f, float((colour >> 8) & 0xFF) / 255.0f,
                        float(colour & 0xFF) / 255.0f, 1.0f};
  Cache9_WritePS(D3D9_PS_FOG_COLOR, rgb, 1);
  return Cache9_RenderState(D3DRS_FOGCOLOR, colour);
}

int Graphics_D3D9_StateCache_SetFogDensity(float density) {
  const int go = Cache9_Begin(SC.fogDensity == density);
  if (go <= 0) return 0;
  SC.fogDensity = density;
  SC.changed = 1;
  Cache9_WriteFogVector();
  DWORD bits;
  // SetRenderState takes a DWORD that the driver reads back as a float. The bits must be copied,
  // since a numeric conversion would turn a density of 0.5 into 0.
  std::memcpy(&bits, &density, 4);
  return Cache9_RenderState(D3DRS_FOGDENSITY, bits);
}

int Graphics_D3D9_StateCache_SetFogRange(float start, float end) {
  if (!DEVICE) return 0;
  // Flushes before any comparison, so a call with an unchanged range still ends the current batch.
  Graphics_D3D9_FlushPending();
  DWORD bits;
  if (SC.fogStart != start || SC.forceRefresh == 1) {
    SC.fogStart = start;
    std::memcpy(&bits, &start, 4);
    Cache9_RenderState(D3DRS_FOGSTART, bits);
    // The fog vector depends on both ends, so it is computed again after each of them is stored.
    // Going from 0-1 to 100-300, this first write briefly mixes the new start with the old end
    // (range -99); the write after the new end settles it, and nothing is drawn in between.
    Cache9_WriteFogVector();
  }
  if (SC.fogEnd != end || SC.forceRefresh == 1) {
    SC.fogEnd = end;
    std::memcpy(&bits, &end, 4);
    Cache9_RenderState(D3DRS_FOGEND, bits);
    Cache9_WriteFogVector();
  }
  return 0;
}

// ---- Ambient, material and lights ----------------------------------------------------------------

int Graphics_D3D9_StateCache_UploadLightAmbient(void) {
  // Computes on the CPU the products of the material's ambient colour and those of the lights, so
  // shaders need not multiply them per vertex or pixel. It must run again whenever the material,
  // the ambient colour, a light or a light's enable flag changes, and the setters of these call
  // it.
  const D3DCOLORVALUE &a = SC.material.Ambient;
  for (int i = 0; i <= SC.maxLightIndex && i < D3D9_LIGHT_SLOTS; ++i) {
    // A disabled light keeps whatever its registers last held. That does no harm to later use,
    // because SetLightEnable calls this function after storing the flag.
    if (!SC.lightEnable[i]) continue;
    const D3DCOLORVALUE &l = SC.lights[i].Ambient;
    const float product[4] = {a.r * l.r, a.g * l.g, a.b * l.b, a.a * l.a};
    // Register 4 of a light block and register 2 of a colour block are where SetLight puts the raw
    // ambient colour; the product replaces it. For light 1 the targets are vertex register 14 + 7
    // + 4 = 25, pixel register 9 + 3 + 2 = 14 and pixel register 32 + 7 + 4 = 43.
    if (i < D3D9_SHADER_LIGHTS_VS) {
      Cache9_WriteVS(D3D9_VS_LIGHT + 7 * i + 4, product, 1);
      Cache9_WritePS(D3D9_PS_LIGHT_PRODUCTS + 3 * i + 2, product, 1);
    }
    if (i < D3D9_SHADER_LIGHTS_PS) Cache9_WritePS(D3D9_PS_LIGHT + 7 * i + 4, product, 1);
  }
  const D3DCOLORVALUE &e = SC.material.Emissive;
  // The part of the lighting that belongs to no light: scene ambient times material ambient, plus
  // the material's emission. It goes to register 1 on both sides.
  const float global[4] = {SC.ambientF[0] * a.r + e.r, SC.ambientF[1] * a.g + e.g, SC.ambientF[2] * a.b + e.b,
                           SC.ambientF[3] * a.a + e.a};
  Cache9_WriteVS(1, global, 1);
  Cache9_WritePS(1, global, 1);
  return 0;
}

int Graphics_D3D9_StateCache_SetAmbient(uint32_t colour) {
  if (!DEVICE) return 0;
  // There is no comparison with the old colour, so each call with a device flushes and sends.
  Graphics_D3D9_FlushPending();
  // Colours arrive as 0xAARRGGBB, so red is the third byte and alpha the top one. The floats must
  // be stored before the upload below, which multiplies them with the material.
  SC.ambientF[0] = float((colour >> 16) & 0xFF) / 255.0f;
  SC.ambientF[1] = float((colour >> 8) & 0xFF) / 255.0f;
  SC.ambientF[2] = float(colour & 0xFF) / 255.0f;
  SC.ambientF[3] = float((colour >> 24) & 0xFF) / 255.0f;
  Graphics_D3D9_StateCache_UploadLightAmbient();
  return Cache9_RenderState(D3DRS_AMBIENT, colour);
}

int Graphics_D3D9_StateCache_SetMaterial(const D3DMATERIAL9 *material, const uint32_t extra[4]) {
  if (!DEVICE || material == nullptr) return 0;
  static const uint32_t none[4] = {0, 0, 0, 0};
  // A null pointer stands for four zero words, so that the comparison, the copy and the registers
  // below need no special case.
  if (extra == nullptr) extra = none;
  // Compares bytes, not float values, and covers all four extra words, including the one that is
  // not sent to the registers.
  const bool same = std::memcmp(SC.materialExtra, extra, sizeof(SC.materialExtra)) == 0 &&
                    std::memcmp(&SC.material, material, sizeof(D3DMATERIAL9)) == 0;
  if (same && SC.forceRefresh == 0) return 0;
  if (SC.forceRefresh == 0) Graphics_D3D9_FlushPending();
  SC.material = *material;
  std::memcpy(SC.materialExtra, extra, sizeof(SC.materialExtra));
  // Three registers: diffuse, specular, then the power followed by three extra words. The extra
  // words are copied as raw bits, so a caller must pass float bit patterns, not integers to be
  // converted.
  float registers[12];
  std::memcpy(registers, &material->Diffuse, 16);
  std::memcpy(registers + 4, &material->Specular, 16);
  registers[8] = material->Power;
  std::memcpy(registers + 9, extra, 12);
  Cache9_WriteVS(D3D9_VS_MATERIAL, registers, 3);
  Cache9_WritePS(D3D9_PS_MATERIAL, registers, 3);
  // The ambient products contain the material's ambient and emissive colours, so they are stale
  // from the moment SC.material changes until this runs.
  Graphics_D3D9_StateCache_UploadLightAmbient();
  return Wrap_IDirect3DDevice9_SetMaterial(material) == D3D_OK ? 0 : -1;
}

int Graphics_D3D9_StateCache_SetLightEnable(int slot, int value) {
  if (!DEVICE || slot < 0) return 0;
  Graphics_D3D9_FlushPending();
  if (slot < D3D9_LIGHT_SLOTS) {
    SC.lightEnable[slot] = value;
    // maxLightIndex is an upper bound for the loop in UploadLightAmbient. It grows when a higher
    // light is switched on and is searched for again when the highest one goes off.
    if (value == 1 && SC.maxLightIndex < slot) SC.maxLightIndex = slot;
    if (value != 1 && slot == SC.maxLightIndex) {
      int highest = 0;
      // With lights 0, 2 and 5 on, switching off 5 walks down through 5, 4 and 3 and stops at 2.
      // The slot's own flag was stored above, so it is not found again. With no light left the
      // result is 0, and the upload then skips slot 0 by its enable flag.
      for (int i = slot; i >= 0; --i) {
        if (SC.lightEnable[i] != 0) {
          highest = i;
          break;
        }
      }
      SC.maxLightIndex = highest;
    }
    Graphics_D3D9_StateCache_UploadLightAmbient();
  }
  // Boolean register 4 + 3 * slot is the light's on switch; SetLight fills the two registers after
  // it.
  if (g_GraphicsSystem.ShadersAvailable && slot < D3D9_SHADER_LIGHTS_VS) Cache9_WriteVSBool(4 + 3 * slot, value);
  Graphics_D3D9_Shader_RefreshVariantIndex();
  return Wrap_IDirect3DDevice9_LightEnable(DWORD(slot), value ? TRUE : FALSE) == D3D_OK ? 0 : -1;
}

// Stores a light and writes it in the shaders' form. Light slots past the shader limits are still
// mirrored, up to D3D9_LIGHT_SLOTS, and passed to the device, but get no registers.
int Graphics_D3D9_StateCache_SetLight(int slot, const D3DLIGHT9 *light) {
  if (!DEVICE || slot < 0 || light == nullptr) return 0;
  Graphics_D3D9_FlushPending();
  if (slot < D3D9_LIGHT_SLOTS) SC.lights[slot] = *light;
  if (slot < D3D9_SHADER_LIGHTS_PS) {
    // Seven registers in order: view-space position, view-space direction, diffuse, specular,
    // ambient, then range squared, falloff and two attenuation factors, then the third factor, the
    // two cone values and the type. Other functions write parts of this block by offset, so its
    // order is fixed.
    float block[28];
    const MAT4F &view = Cache9_FrontView();
    Cache9_ToView(light->Position, view, 1.0f, block);
    MAT4F rotation = view;
    rotation.m[3][0] = rotation.m[3][1] = rotation.m[3][2] = 0.0f;
    Cache9_ToViewDirection(light->Direction, rotation, block + 4);
    std::memcpy(block + 8, &light->Diffuse, 16);
    std::memcpy(block + 12, &light->Specular, 16);
    std::memcpy(block + 16, &light->Ambient, 16);
    // Squared, so a shader can compare it with a squared distance and needs no square root for the
    // range test.
    block[20] = light->Range * light->Range;
    block[21] = light->Falloff;
    block[22] = light->Attenuation0;
    block[23] = light->Attenuation1;
    // Phi and Theta are full cone angles, so half of each is measured from the light's axis.
    const float cosPhi = std::cos(light->Phi * 0.5f), cosTheta = std::cos(light->Theta * 0.5f);
    block[24] = light->Attenuation2;
    block[25] = cosPhi;
    // The slope that takes a spot from 0 at the outer cone to 1 at the inner one: (cosine -
    // cosPhi) * slope. For Theta 60 and Phi 90 degrees the cosines are 0.866 and 0.707, giving
    // about 6.3. When both cones coincide, a large constant stands in for the division by zero and
    // makes a nearly hard edge.
    block[26] = std::fabs(cosTheta - cosPhi) < 1e-7f ? 100000.0f : 1.0f / (cosTheta - cosPhi);
    // The light's type, which the per-pixel model shaders read instead of compiling it in.
    block[27] = float(light->Type);
    if (slot < D3D9_SHADER_LIGHTS_VS) {
      Cache9_WriteVS(D3D9_VS_LIGHT + 7 * slot, block, 7);
      // From float 8 on, the block holds diffuse, specular and ambient, which are exactly the
      // three registers of the colour block.
      Cache9_WritePS(D3D9_PS_LIGHT_PRODUCTS + 3 * slot, block + 8, 3);
    }
    Cache9_WritePS(D3D9_PS_LIGHT + 7 * slot, block, 7);
    // Must follow the block writes: they leave the light's raw ambient colour in place, and this
    // replaces it with the product for enabled lights. A disabled light gets its product once it
    // is switched on.
    Graphics_D3D9_StateCache_UploadLightAmbient();
  }
  if (slot < D3D9_SHADER_LIGHTS_VS) {
    // Whether the light has a position, so that distance attenuation applies; the next register
    // tells a spot from a point light. A directional light leaves both false.
    Cache9_WriteVSBool(5 + 3 * slot, light->Type == D3DLIGHT_POINT || light->Type == D3DLIGHT_SPOT);
    Cache9_WriteVSBool(6 + 3 * slot, light->Type == D3DLIGHT_SPOT);
  }
  Graphics_D3D9_Shader_RefreshVariantIndex();
  return Wrap_IDirect3DDevice9_SetLight(DWORD(slot), light) == D3D_OK ? 0 : -1;
}

// ---- Transforms ----------------------------------------------------------------------------------

int Graphics_D3D9_StateCache_SetViewMatrix(const MAT4F *matrix) {
  if (!DEVICE || matrix == nullptr) return 0;
  Wrap_IDirect3DDevice9_SetTransform(D3DTS_VIEW, reinterpret_cast<const D3DMATRIX *>(matrix));
  // The device takes the matrix as it is, while the shaders get it transposed.
  Cache9_WriteTransposed(D3D9_VS_VIEW, matrix->m);
  MAT4F rotation = *matrix;
  rotation.m[3][0] = rotation.m[3][1] = rotation.m[3][2] = 0.0f;
  // The light registers hold view-space values, so they go stale with each new view and are
  // rebuilt from the mirrored lights. Positions use the front end's view and directions the
  // rotation of the matrix passed in, so the front end's View has to be current by now.
  for (int i = 0; i < D3D9_SHADER_LIGHTS_PS; ++i) Cache9_WriteLightPlacement(i, Cache9_FrontView(), rotation);
  return 0;
}

int Graphics_D3D9_StateCache_SetWorldMatrix(const MAT4F *matrix) {
  if (!DEVICE || matrix == nullptr) return 0;
  Wrap_IDirect3DDevice9_SetTransform(D3DTS_WORLD, reinterpret_cast<const D3DMATRIX *>(matrix));
  Cache9_WriteTransposed(D3D9_VS_WORLD, matrix->m);
  return 0;
}

int Graphics_D3D9_StateCache_SetTextureTransform(int enable, const MAT4F *matrix, int stage) {
  if (!DEVICE) return 0;
  static const MAT4F identity = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
  // From here on matrix is never null; a missing one means identity, which is also what gets
  // mirrored.
  if (matrix == nullptr) matrix = &identity;
  const D3DMATRIX *m = reinterpret_cast<const D3DMATRIX *>(matrix);
  // Stage -1 addresses the first four stages together and sends everything without looking at the
  // mirror.
  if (stage == -1) {
    Graphics_D3D9_FlushPending();
    for (int s = 0; s < 4; ++s) {
      if (enable == 1) {
        Wrap_IDirect3DDevice9_SetTextureStageState(DWORD(s), D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_COUNT3);
        Wrap_IDirect3DDevice9_SetTransform(Cache9_TextureTransform(s), m);
      } else {
        Wrap_IDirect3DDevice9_SetTextureStageState(DWORD(s), D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE);
      }
      SC.texTransformEnable[s] = enable;
      SC.texTransform[s] = *m;
    }
    return 0;
  }
  if (stage < 0 || stage >= g_GraphicsD3D9.MaxTextureStages || stage >= D3D9_STAGE_COUNT) return 0;
  // Off and staying off costs neither a flush nor a device call. Any other combination goes
  // through, because the matrix is not compared.
  if (SC.texTransformEnable[stage] == 0 && enable == 0) return 0;
  Graphics_D3D9_FlushPending();
  if (enable == 1) {
    // The flag is sent only when the stage was off before; a stage that is already on just gets
    // its new matrix.
    if (SC.texTransformEnable[stage] == 0) {
      Wrap_IDirect3DDevice9_SetTextureStageState(DWORD(stage), D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_COUNT3);
    }
    Wrap_IDirect3DDevice9_SetTransform(Cache9_TextureTransform(stage), m);
  } else {
    Wrap_IDirect3DDevice9_SetTextureStageState(DWORD(stage), D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE);
  }
  SC.texTransformEnable[stage] = enable;
  SC.texTransform[stage] = *m;
  return 0;
}

// ---- Samplers ------------------------------------------------------------------------------------

int Graphics_D3D9_StateCache_SetFilterMode(int mode) {
  const int go = Cache9_Begin(SC.filterMode == mode);
  if (go <= 0) return go;
  if (mode < 0 || mode > 2) return -1;
  // The larger of the two counts, capped again by the loop at the size of the mirror, so each
  // mirrored sampler gets the mode.
  const int samplers = SC.blend.stageCount > D3D9_STAGE_COUNT ? SC.blend.stageCount : D3D9_STAGE_COUNT;
  for (int s = 0; s < samplers && s < D3D9_STAGE_COUNT; ++s) Cache9_SendFilters(s, mode);
  SC.filterMode = mode;
  SC.changed = 1;
  return 0;
}

int Graphics_D3D9_StateCache_SetSamplerFilter(int sampler, int selector, int filter) {
  if (!DEVICE) return 0;
  if (sampler < 0 || sampler >= D3D9_STAGE_COUNT || selector < 16 || selector > 18) return 0;
  // Selectors 16, 17 and 18 mean mag, min and mip; the same order is used for the state table
  // below through selector - 16.
  int32_t *mirror = selector == 16 ? &SC.magFilter[sampler] : selector == 17 ? &SC.minFilter[sampler] : &SC.mipFilter[sampler];
  // 3 stands for samplers that no longer share one mode. It differs from 0-2, so the next
  // SetFilterMode passes its comparison and checks the samplers one by one. It is set even if this
  // filter turns out to be unchanged.
  SC.filterMode = 3;
  SC.changed = 1;
  if (*mirror == filter) return 0;
  *mirror = filter;
  static const D3DSAMPLERSTATETYPE states[3] = {D3DSAMP_MAGFILTER, D3DSAMP_MINFILTER, D3DSAMP_MIPFILTER};
  Wrap_IDirect3DDevice9_SetSamplerState(DWORD(sampler), states[selector - 16], DWORD(filter));
  return 0;
}

int Graphics_D3D9_StateCache_SetMaxAnisotropy(int value, int sampler) {
  if (!DEVICE) return 0;
  // A device that reports 0 is treated as allowing 1. With a limit of 16, a request for 32 becomes
  // 16 and a request for 0 becomes 1.
  const int highest = g_GraphicsD3D9.Caps.MaxAnisotropy > 0 ? int(g_GraphicsD3D9.Caps.MaxAnisotropy) : 1;
  if (value < 1) value = 1;
  if (value > highest) value = highest;
  if (sampler >= 0) {
    if (sampler >= D3D9_STAGE_COUNT) return 0;
    if (SC.maxAnisotropy[sampler] != value || SC.forceRefresh) {
      SC.maxAnisotropy[sampler] = value;
      Wrap_IDirect3DDevice9_SetSamplerState(DWORD(sampler), D3DSAMP_MAXANISOTROPY, DWORD(value));
    }
    // Marks the samplers as possibly different from each other. The clamped value is at least 1,
    // so -1 cannot match it and the next call for all samplers is carried out.
    SC.maxAnisotropyAll = -1;
    SC.changed = 1;
    return 0;
  }
  if (SC.maxAnisotropyAll == value && SC.forceRefresh == 0) return 0;
  Graphics_D3D9_FlushPending();
  // At least four samplers, and more when the blend state in force uses more stages.
  const int count = SC.blend.stageCount > 4 ? SC.blend.stageCount : 4;
  for (int s = 0; s < count && s < D3D9_STAGE_COUNT; ++s) {
    if (SC.maxAnisotropy[s] != value || SC.forceRefresh) {
      SC.maxAnisotropy[s] = value;
      Wrap_IDirect3DDevice9_SetSamplerState(DWORD(s), D3DSAMP_MAXANISOTROPY, DWORD(value));
    }
  }
  SC.maxAnisotropyAll = value;
  SC.changed = 1;
  return 0;
}

// One address setter's rule over its mirror array and sampler state.
static int Cache9_SetAddress(int32_t *mirror, D3DSAMPLERSTATETYPE state, int mode, int sampler) {
  // A sampler of 0 or more changes that one; a negative one means all mirrored samplers.
  if (!DEVICE) return 0;
  if (sampler >= 0) {
    if (sampler >= D3D9_STAGE_COUNT) return -1;
    const int go = Cache9_Begin(mirror[sampler] == mode);
    if (go <= 0) return 0;
    mirror[sampler] = mode;
    SC.changed = 1;
    return Wrap_IDirect3DDevice9_SetSamplerState(DWORD(sampler), state, DWORD(mode)) == D3D_OK ? 0 : -1;
  }
  // One sampler that differs is enough to send the mode to all of them. Testing them together
  // first means a single flush instead of one per sampler.
  bool all = true;
  for (int s = 0; s < D3D9_STAGE_COUNT; ++s) all &= mirror[s] == mode;
  const int go = Cache9_Begin(all);
  if (go <= 0) return 0;
  int result = 0;
  for (int s = 0; s < D3D9_STAGE_COUNT; ++s) {
    mirror[s] = mode;
    const HRESULT hr = Wrap_IDirect3DDevice9_SetSamplerState(DWORD(s), state, DWORD(mode));
    // The result speaks for sampler 0 alone; failures on the others are not reported.
    if (s == 0) result = hr == D3D_OK ? 0 : -1;
  }
  SC.changed = 1;
  return result;
}

int Graphics_D3D9_StateCache_SetAddressU(int mode, int sampler) {
  return Cache9_SetAddress(SC.addressU, D3DSAMP_ADDRESSU, mode, sampler);
}

int Graphics_D3D9_StateCache_SetAddressV(int mode, int sampler) {
  return Cache9_SetAddress(SC.addressV, D3DSAMP_ADDRESSV, mode, sampler);
}

int Graphics_D3D9_StateCache_SetAddressW(int mode, int sampler) {
  return Cache9_SetAddress(SC.addressW, D3DSAMP_ADDRESSW, mode, sampler);
}

int Graphics_D3D9_StateCache_SetAddressUVW(int u, int v, int w, int sampler) {
  Graphics_D3D9_StateCache_SetAddressU(u, sampler);
  Graphics_D3D9_StateCache_SetAddressV(v, sampler);
  // The returned value is that of W; the results for U and V are dropped.
  return Graphics_D3D9_StateCache_SetAddressW(w, sampler);
}

// Needs a real sampler number. A negative one would set the address mode of all samplers but no
// filter, as the filter setter ignores it. Afterwards filterMode is 3, so the next draw mode set
// through SetFilterMode is compared and sent again.
void Graphics_D3D9_StateCache_SetLinearClampSampler(int sampler) {
  Graphics_D3D9_StateCache_SetAddressUVW(D3DTADDRESS_CLAMP, D3DTADDRESS_CLAMP, D3DTADDRESS_CLAMP, sampler);
  Graphics_D3D9_StateCache_SetSamplerFilter(sampler, 17, D3DTEXF_LINEAR);
  Graphics_D3D9_StateCache_SetSamplerFilter(sampler, 16, D3DTEXF_LINEAR);
  Graphics_D3D9_StateCache_SetSamplerFilter(sampler, 18, D3DTEXF_LINEAR);
}

// ---- Viewport, scissor and targets ---------------------------------------------------------------

int Graphics_D3D9_StateCache_SetScissorRect(const RECT *rect) {
  if (!DEVICE || rect == nullptr) return -1;
  const bool same = SC.scissor.left == rect->left && SC.scissor.right == rect->right && SC.scissor.top == rect->top &&
                    SC.scissor.bottom == rect->bottom;
  const int go = Cache9_Begin(same);
  if (go <= 0) return go;
  // The order is flush, close the scene, then change the rectangle: the flush in Cache9_Begin
  // still has to draw under the old one.
  Graphics_D3D9_CloseScene();
  SC.scissor = *rect;
  return Wrap_IDirect3DDevice9_SetScissorRect(rect) == D3D_OK ? 0 : -1;
}

int Graphics_D3D9_StateCache_SetViewport(const D3DVIEWPORT9 *viewport) {
  if (!DEVICE || viewport == nullptr) return -1;
  // Only the rectangle is compared. A viewport that differs just in its depth range counts as
  // unchanged and is not sent.
  const bool same = SC.viewport.X == viewport->X && SC.viewport.Y == viewport->Y && SC.viewport.Width == viewport->Width &&
                    SC.viewport.Height == viewport->Height;
  const int go = Cache9_Begin(same);
  if (go <= 0) return go;
  Graphics_D3D9_CloseScene();
  const HRESULT hr = Wrap_IDirect3DDevice9_SetViewport(viewport);
  // The mirror is updated after success, so following a failure the same viewport is tried again
  // and not taken for unchanged.
  if (hr != D3D_OK) {
    Log_PrintfUtf16(u"ビューポートのセットに失敗しました ErrorCode %x\n", unsigned(hr));
    return -1;
  }
  SC.viewport = *viewport;
  return 0;
}

int Graphics_D3D9_StateCache_SetViewportRect(int x1, int y1, int x2, int y2) {
  // The right and bottom edges are exclusive: (10, 20, 110, 70) gives a viewport of 100 by 50 at
  // (10, 20).
  const D3DVIEWPORT9 viewport = {DWORD(x1), DWORD(y1), DWORD(x2 - x1), DWORD(y2 - y1), 0.0f, 1.0f};
  return Graphics_D3D9_StateCache_SetViewport(&viewport);
}

int Graphics_D3D9_StateCache_SetRenderTarget(IDirect3DSurface9 *surface, int index) {
  if (!DEVICE || index < 0 || index >= D3D9_RENDER_TARGET_MAX) return -1;
  const int go = Cache9_Begin(SC.renderTargets[index] == surface);
  if (go <= 0) return go;
  // Slot 0 cannot be emptied on Direct3D 9.
  if (index == 0 && surface == nullptr) return -1;
  // A clear still owed belongs to the target being replaced. It has to go out while that target is
  // bound and mirrored, because SendDepthClear takes its size from SC.renderTargets[0].
  if (index == 0) Graphics_D3D9_StateCache_SendDepthClear();
  if (Wrap_IDirect3DDevice9_SetRenderTarget(DWORD(index), surface) != D3D_OK) return -1;
  SC.renderTargets[index] = surface;
  if (index == 0) {
    D3DSURFACE_DESC desc = {};
    surface->GetDesc(&desc);
    // The device set the viewport to the whole surface; the mirror follows.
    SC.viewport = D3DVIEWPORT9{0, 0, desc.Width, desc.Height, 0.0f, 1.0f};
  }
  return 0;
}

// ---- Bindings ------------------------------------------------------------------------------------

int Graphics_D3D9_StateCache_SetFVF(uint32_t fvf) {
  if (!DEVICE) return -1;
  // A vertex declaration and a flexible vertex format replace each other on the device, so the
  // declaration is dropped from both device and mirror before the format is set.
  if (SC.vertexDecl != nullptr || SC.forceRefresh) {
    Wrap_IDirect3DDevice9_SetVertexDeclaration(nullptr);
    SC.vertexDecl = nullptr;
  }
  // 0 means that no format is in force. A call with 0 thus only forgets the format, unless a
  // refresh is forced.
  SC.fvf = 0;
  SC.changed = 1;
  if (fvf != 0 || SC.forceRefresh) {
    Wrap_IDirect3DDevice9_SetFVF(fvf);
    SC.fvf = fvf;
  }
  return 0;
}

int Graphics_D3D9_StateCache_SetVertexDecl(IDirect3DVertexDeclaration9 *declaration) {
  if (!DEVICE) return -1;
  // The declaration in force again: no format to forget, no preparation owed.
  if (declaration != nullptr && SC.vertexDecl == declaration && SC.forceRefresh == 0) return 0;
  if (SC.vertexDecl != declaration || SC.forceRefresh) Wrap_IDirect3DDevice9_SetVertexDeclaration(declaration);
  SC.vertexDecl = declaration;
  // A declaration takes the place of the flexible format, so the mirrored format is forgotten and
  // must be set again before it is used.
  SC.fvf = 0;
  SC.changed = 1;
  return 0;
}

int Graphics_D3D9_StateCache_SetModelVertexDecl(int tangent, int skin, int texCoords) {
  // Mixed-radix index: nine entries for texCoords, three for skin, then tangent. Tangent 1, skin 2
  // and texCoords 4 give 27 + 18 + 4 = 49. The range test below looks at the sum only, so callers
  // must keep texCoords in 0-8 and skin in 0-2, or they get another layout's declaration.
  const int index = 27 * tangent + 9 * skin + texCoords;
  if (index < 0 || index >= D3D9_MODEL_VERTEX_DECL_COUNT) return -1;
  return Graphics_D3D9_StateCache_SetVertexDecl(g_GraphicsD3D9.ModelVertexDecl[index]);
}

int Graphics_D3D9_StateCache_SetVertexBuffer(IDirect3DVertexBuffer9 *buffer, int stride) {
  if (!DEVICE) return -1;
  if (SC.vertexBuffer == buffer && SC.vertexStride == stride && SC.forceRefresh == 0) return 0;
  // A null buffer only clears the mirror; the device keeps its stream. Setting the earlier buffer
  // again afterwards therefore counts as a change and is sent.
  if (buffer != nullptr) Wrap_IDirect3DDevice9_SetStreamSource(0, buffer, 0, UINT(stride));
  SC.vertexBuffer = buffer;
  SC.vertexStride = stride;
  return 0;
}

int Graphics_D3D9_StateCache_SetIndexBuffer(IDirect3DIndexBuffer9 *buffer) {
  if (!DEVICE) return -1;
  if (SC.indexBuffer == buffer && SC.forceRefresh == 0) return 0;
  // As with the vertex buffer, null makes the cache forget the binding without a device call.
  if (buffer != nullptr) Wrap_IDirect3DDevice9_SetIndices(buffer);
  SC.indexBuffer = buffer;
  return 0;
}

// Sends without comparing. The owned flag is what lets ResetVertexShader(1) leave this shader
// bound.
int Graphics_D3D9_StateCache_SetVertexShader(IDirect3DVertexShader9 *shader, int owned) {
  if (!DEVICE) return -1;
  Wrap_IDirect3DDevice9_SetVertexShader(shader);
  SC.vertexShader = shader;
  SC.vertexShaderOwned = owned;
  SC.changed = 1;
  return 0;
}

int Graphics_D3D9_StateCache_SetPixelShader(IDirect3DPixelShader9 *shader, int owned) {
  if (!DEVICE) return -1;
  Wrap_IDirect3DDevice9_SetPixelShader(shader);
  SC.pixelShader = shader;
  SC.pixelShaderOwned = owned;
  // An owned shader leaves the changed flag as it was; one set with owned 0 asks for the draw
  // state to be prepared again.
  if (owned == 0) SC.changed = 1;
  return 0;
}

// The Direct3D 9 object of a live Shader handle of the kind, or null.
static void *Cache9_UserShader(int handle, int kind) {
  SHADER_HANDLE_DATA *shader = Graphics_Shader_GetData(handle, 0);
  // The kind is checked because the object is returned as a plain pointer that the callers cast to
  // a vertex or pixel shader.
  if (shader == nullptr || shader->Kind != kind || shader->PF == nullptr) return nullptr;
  return shader->PF->Object;
}

int Graphics_D3D9_StateCache_SetUserVertexShader(int shader) {
  void *object = Cache9_UserShader(shader, GRAPHICS_SHADER_VERTEX);
  if (object == nullptr) return -1;
  // Set as not owned, so even a reset that keeps owned shaders will unbind it.
  return Graphics_D3D9_StateCache_SetVertexShader(static_cast<IDirect3DVertexShader9 *>(object), 0);
}

int Graphics_D3D9_StateCache_SetUserPixelShader(int shader) {
  void *object = Cache9_UserShader(shader, GRAPHICS_SHADER_PIXEL);
  if (object == nullptr) return -1;
  return Graphics_D3D9_StateCache_SetPixelShader(static_cast<IDirect3DPixelShader9 *>(object), 0);
}

int Graphics_D3D9_StateCache_ResetVertexShader(int keepOwned) {
  if (!DEVICE) return -1;
  // The library's own shader may stay bound across draws when the caller allows it; a forced
  // refresh overrides that.
  if (keepOwned && SC.vertexShaderOwned && SC.forceRefresh == 0) return 0;
  // Nothing bound: the flexible vertex format in force stays, and no preparation is owed.
  if (SC.vertexShader == nullptr && SC.vertexDecl == nullptr && SC.forceRefresh == 0) return 0;
  if (SC.vertexShader != nullptr || SC.forceRefresh) Wrap_IDirect3DDevice9_SetVertexShader(nullptr);
  if (SC.vertexDecl != nullptr || SC.forceRefresh) Wrap_IDirect3DDevice9_SetVertexDeclaration(nullptr);
  SC.vertexShader = nullptr;
  SC.vertexDecl = nullptr;
  SC.vertexShaderOwned = 0;
  SC.fvf = 0;
  SC.changed = 1;
  return 0;
}

int Graphics_D3D9_StateCache_ResetPixelShader(int keepOwned) {
  if (!DEVICE) return -1;
  if (keepOwned && SC.pixelShaderOwned && SC.forceRefresh == 0) return 0;
  if (SC.pixelShader == nullptr && SC.forceRefresh == 0) return 0;
  if (SC.pixelShader != nullptr || SC.forceRefresh) Wrap_IDirect3DDevice9_SetPixelShader(nullptr);
  SC.pixelShader = nullptr;
  SC.pixelShaderOwned = 0;
  SC.changed = 1;
  return 0;
}

int Graphics_D3D9_StateCache_ResetTextureCoord(void) {
  if (!DEVICE) return 0;
  // The default routing, where stage s reads coordinate set s; it works for the stages that both
  // the device and the mirror have.
  for (int s = 0; s < g_GraphicsD3D9.MaxTextureStages && s < D3D9_STAGE_COUNT; ++s) {
    if (SC.blend.stages[s].texCoordIndex == s && SC.forceRefresh == 0) continue;
    SC.blend.stages[s].texCoordIndex = s;
    Wrap_IDirect3DDevice9_SetTextureStageState(DWORD(s), D3DTSS_TEXCOORDINDEX, DWORD(s));
  }
  return 0;
}

int Graphics_D3D9_StateCache_SetUserBlendInfo(const GRAPHICS_D3D9_BLENDINFO *info, int keepShader, int handles,
                                               int allowShader) {
  if (!DEVICE) return -1;
  // The blend state is rebuilt outside Cache9_Begin, so the flush is done here: queued vertices
  // must be drawn with the old stages.
  Graphics_D3D9_FlushPending();
  Graphics_D3D9_StateCache_BuildBlendState(info, keepShader, handles, allowShader);
  SC.blendChanged = 1;
  SC.textureChanged = 1;
  SC.changed = 1;
  return 0;
}

// ---- Whole-state operations ----------------------------------------------------------------------

GRAPHICS_D3D9_SHADERVARIANT g_GraphicsD3D9ShaderVariant;

// The index parts of the 3D and model shaders from the cached lights and fog and the front end's
// shadow maps. Light types: 0 none, else the cached D3DLIGHTTYPE; classes: 0 none, 1 point or spot,
// 2 directional. The combination tables number the non-increasing sequences, so lights are expected
// in slots ordered directional, spot, point; other orders read entry 0.
int Graphics_D3D9_Shader_RefreshVariantIndex(void) {
  // The index selects among the programmable shaders, so without them there is nothing to compute.
  if (!g_GraphicsSystem.ShadersAvailable) return 0;
  const GRAPHICS_D3D9_SYSTEM &d = g_GraphicsD3D9;
  const GRAPHICS_DRAW_SETTINGS &settings = g_GraphicsSystem.DrawSettings;
  GRAPHICS_D3D9_SHADERVARIANT &v = g_GraphicsD3D9ShaderVariant;
  int t[6] = {};
  for (int slot = 0; slot < 6; ++slot) {
    // Direct3D's light types are 1 point, 2 spot and 3 directional, so two bits hold one and 0 is
    // free for a light that is off. The table lookups below read these as base-4 digits.
    if (SC.lighting && SC.lightEnable[slot]) t[slot] = int(SC.lights[slot].Type) & 3;
  }
  auto lightClass = [](int type) { return type == 0 ? 0 : type == D3DLIGHT_DIRECTIONAL ? 2 : 1; };
  v.extraLights = SC.lighting && (SC.lightEnable[3] || SC.lightEnable[4] || SC.lightEnable[5]) ? 1 : 0;
  int shadow = 0;
  for (int slot = 0; slot < GRAPHICS_SHADOWMAP_SLOTS; ++slot) shadow |= settings.ShadowMapSlots[slot] > 0 ? 1 : 0;
  // 0 or 1 for shadows in use, plus 4 while a shadow map is being drawn.
  const int g = shadow + (settings.DrawingShadowMap ? 4 : 0);
  const int fog = SC.fogEnable ? SC.fogMode : 0;
  // Three digits of four types have 20 non-increasing sequences, which is the step for fog below.
  // One directional light in slot 0 gives {3, 0, 0} and reads entry 48; with linear fog (3) and no
  // shadow map, vsBase is 2 * (combo + 60).
  const int combo3 = d.LightComboTable3[t[0] * 16 + t[1] * 4 + t[2]];
  // The same with three classes, as base-3 digits: a single directional light reads entry 2 * 9 =
  // 18.
  const int classes = d.LightClassComboTable3[lightClass(t[0]) * 9 + lightClass(t[1]) * 3 + lightClass(t[2])];
  const int combo6 = d.LightComboTable6[t[0] * 1024 + t[1] * 256 + t[2] * 64 + t[3] * 16 + t[4] * 4 + t[5]];
  v.vsBase = 2 * (combo3 + 20 * (fog + 24 * g));
  v.psBase = 2 * (classes + 9600 * g);
  v.vs3Base = fog + 24 * shadow;
  v.ps3Base = 2 * (combo6 + 40320 * shadow);
  return 0;
}

int Graphics_D3D9_StateCache_ApplyBaseState(void) {
  if (!DEVICE) return -1;
  // Under ReapplyAll the flush has been done already, before the force flag was raised.
  if (SC.forceRefresh == 0) Graphics_D3D9_FlushPending();
  for (int s = 0; s < 4; ++s) {
    Wrap_IDirect3DDevice9_SetSamplerState(DWORD(s), D3DSAMP_ADDRESSU, DWORD(SC.addressU[s]));
    Wrap_IDirect3DDevice9_SetSamplerState(DWORD(s), D3DSAMP_ADDRESSV, DWORD(SC.addressV[s]));
  }
  // Stages 1 and 2 read the second coordinate set, stages 0 and 3 the first. The mirror is updated
  // with each send, so ResetTextureCoord later sees which stages to put back.
  static const int coordinates[4] = {0, 1, 1, 0};
  for (int s = 0; s < 4; ++s) {
    Wrap_IDirect3DDevice9_SetTextureStageState(DWORD(s), D3DTSS_TEXCOORDINDEX, DWORD(coordinates[s]));
    SC.blend.stages[s].texCoordIndex = coordinates[s];
  }
  // Sent only where the device supports a temporary register as a stage's result; the mirror is
  // left alone otherwise.
  if (g_GraphicsD3D9.TextureStageTempSupported) {
    for (int s = 0; s < 4; ++s) {
      Wrap_IDirect3DDevice9_SetTextureStageState(DWORD(s), D3DTSS_RESULTARG, D3DTA_CURRENT);
      SC.blend.stages[s].resultToTemp = 0;
    }
  }
  Cache9_RenderState(D3DRS_SHADEMODE, DWORD(SC.shadeMode));
  Cache9_RenderState(D3DRS_LIGHTING, SC.lighting ? TRUE : FALSE);
  // Goes to the device without touching SC.cullMode, which is why ReapplyAll sends the mirrored
  // cull mode after this function and not before.
  Cache9_RenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  Cache9_RenderState(D3DRS_DITHERENABLE, FALSE);
  // Small constants that shaders find in register 0 of either side.
  static const float vs0[4] = {0.0f, 1.0f, 0.0f, 0.0f};
  static const float ps0[4] = {0.0f, 0.5f, 1.0f, 2.0f};
  Cache9_WriteVS(0, vs0, 1);
  Cache9_WritePS(0, ps0, 1);
  // Called with keepOwned 0, so the library's own shaders are unbound as well.
  Graphics_D3D9_StateCache_ResetVertexShader(0);
  Graphics_D3D9_StateCache_ResetPixelShader(0);
  // The buffers are forgotten, not unbound, so the next draw that sets one sends it whatever the
  // device holds.
  SC.vertexBuffer = nullptr;
  SC.vertexStride = 0;
  SC.indexBuffer = nullptr;
  return 0;
}

int Graphics_D3D9_StateCache_ReapplyAll(void) {
  if (!DEVICE) return 0;
  // Vertices queued under the old state are drawn with it before everything is sent again.
  if (SC.forceRefresh == 0) Graphics_D3D9_FlushPending();
  // While this is 1 the setters send values equal to their mirror and skip their flush. That is
  // what makes the calls below work, as most hand a setter its own mirrored value.
  SC.forceRefresh = 1;
  SC.changed = 1;
  Graphics_D3D9_StateCache_SetFogEnable(SC.fogEnable);
  // The setters take a pointer and copy from it into the mirror, so they are given a local copy
  // instead of the mirror's own address. The scissor and the material below are handled the same
  // way.
  const D3DVIEWPORT9 viewport = SC.viewport;
  Graphics_D3D9_StateCache_SetViewport(&viewport);
  const RECT scissor = SC.scissor;
  Graphics_D3D9_StateCache_SetScissorRect(&scissor);
  Graphics_D3D9_DrawSettings_SetTexture(SC.texture);
  Graphics_D3D9_StateCache_ApplyBaseState();
  // 3 means mixed filters and is not a mode that can be sent, so point filtering takes its place.
  Graphics_D3D9_StateCache_SetFilterMode(SC.filterMode <= 2 ? SC.filterMode : 0);
  Graphics_D3D9_StateCache_BuildBlendState(nullptr, 0, 1, 0);
  Graphics_D3D9_StateCache_BuildBlendState(nullptr, 0, 1, 1);
  Graphics_D3D9_StateCache_SetZEnable(SC.zEnable);
  Graphics_D3D9_StateCache_SetZWriteEnable(SC.zWriteEnable);
  Graphics_D3D9_StateCache_SetZFunc(SC.zFunc);
  Graphics_D3D9_StateCache_SetDepthBias(SC.depthBias);
  Graphics_D3D9_StateCache_SetFillMode(SC.fillMode);
  Graphics_D3D9_StateCache_SetCullMode(SC.cullMode);
  Graphics_D3D9_StateCache_SetShadeMode(SC.shadeMode);
  const D3DMATERIAL9 material = SC.material;
  uint32_t extra[4];
  std::memcpy(extra, SC.materialExtra, sizeof(extra));
  Graphics_D3D9_StateCache_SetMaterial(&material, extra);
  Graphics_D3D9_StateCache_SetSpecularEnable(SC.specularEnable);
  Graphics_D3D9_StateCache_SetDiffuseSource(SC.diffuseFromVertex);
  Graphics_D3D9_StateCache_SetSpecularSource(SC.specularFromVertex);
  Graphics_D3D9_ShaderConstant_SendAll();
  // Must be reset at the end: left at 1, later setters would send each value and skip the flush
  // that protects queued vertices.
  SC.forceRefresh = 0;
  return 0;
}

int Graphics_D3D9_StateCache_Initialize(void) {
  if (!DEVICE) return -1;
  // The filters' shaders of an earlier device are made again on first use.
  Filter_ResetShaderHandles();
  GRAPHICS_DRAW_SETTINGS &front = g_GraphicsSystem.DrawSettings;
  // Unset address modes of the front end are clamp.
  for (int s = 0; s < D3D9_STAGE_COUNT; ++s) {
    // 0 is not a Direct3D address mode, as these start at 1, so it can mark an unset one. The
    // front end's own settings are changed here, and the mirror is copied from them further down.
    if (front.TexAddressU[s] == 0) front.TexAddressU[s] = D3DTADDRESS_CLAMP;
    if (front.TexAddressV[s] == 0) front.TexAddressV[s] = D3DTADDRESS_CLAMP;
    if (front.TexAddressW[s] == 0) front.TexAddressW[s] = D3DTADDRESS_CLAMP;
  }
  // The filter mode from before this call; the mirror's is set to 3 near the end, so it is read
  // now.
  const int mode = SC.filterMode;
  for (int s = 0; s < D3D9_STAGE_COUNT; ++s) {
    Wrap_IDirect3DDevice9_SetSamplerState(DWORD(s), D3DSAMP_ADDRESSU, DWORD(front.TexAddressU[s]));
    Wrap_IDirect3DDevice9_SetSamplerState(DWORD(s), D3DSAMP_ADDRESSV, DWORD(front.TexAddressV[s]));
    Wrap_IDirect3DDevice9_SetSamplerState(DWORD(s), D3DSAMP_ADDRESSW, DWORD(front.TexAddressW[s]));
    if (mode >= 0 && mode <= 2) {
      // A new device has its default filters whatever the mirror says. Forcing makes the helper
      // send even where the mirror already matches.
      SC.forceRefresh = 1;
      Cache9_SendFilters(s, mode);
      SC.forceRefresh = 0;
    } else {
      Wrap_IDirect3DDevice9_SetSamplerState(DWORD(s), D3DSAMP_MAGFILTER, DWORD(SC.magFilter[s]));
      Wrap_IDirect3DDevice9_SetSamplerState(DWORD(s), D3DSAMP_MINFILTER, DWORD(SC.minFilter[s]));
      Wrap_IDirect3DDevice9_SetSamplerState(DWORD(s), D3DSAMP_MIPFILTER, DWORD(SC.mipFilter[s]));
    }
    // 1 is Direct3D's default, so it is mirrored without being sent.
    SC.maxAnisotropy[s] = 1;
  }
  for (int v = 0; v < D3D9_VERTEX_TEXTURE_SAMPLERS; ++v) {
    // Vertex-texture samplers are numbered from D3DVERTEXTEXTURESAMPLER0, outside the range of the
    // mirror arrays, so they are set here directly and not tracked.
    const DWORD sampler = D3DVERTEXTEXTURESAMPLER0 + DWORD(v);
    Wrap_IDirect3DDevice9_SetSamplerState(sampler, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
    Wrap_IDirect3DDevice9_SetSamplerState(sampler, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP);
    Wrap_IDirect3DDevice9_SetSamplerState(sampler, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
    Wrap_IDirect3DDevice9_SetSamplerState(sampler, D3DSAMP_MINFILTER, D3DTEXF_POINT);
    Wrap_IDirect3DDevice9_SetSamplerState(sampler, D3DSAMP_MIPFILTER, D3DTEXF_NONE);
  }
  // Sent straight to the device, because the mirror does not describe it yet and the setters would
  // compare against stale values. The matching cull, lighting, shade, specular and fog fields are
  // stored below, so a value changed here has to be changed there too.
  Cache9_RenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  Cache9_RenderState(D3DRS_LIGHTING, TRUE);
  Cache9_RenderState(D3DRS_SHADEMODE, D3DSHADE_FLAT);
  Cache9_RenderState(D3DRS_DITHERENABLE, FALSE);
  Cache9_RenderState(D3DRS_SPECULARENABLE, TRUE);
  Cache9_RenderState(D3DRS_AMBIENTMATERIALSOURCE, D3DMCS_MATERIAL);
  Cache9_RenderState(D3DRS_NORMALIZENORMALS, TRUE);
  Cache9_RenderState(D3DRS_FOGENABLE, FALSE);
  Cache9_RenderState(D3DRS_FOGVERTEXMODE, D3DFOG_NONE);
  Cache9_RenderState(D3DRS_FOGCOLOR, 0);
  const float zero = 0.0f, one = 1.0f;
  DWORD bits;
  std::memcpy(&bits, &zero, 4);
  Cache9_RenderState(D3DRS_FOGSTART, bits);
  std::memcpy(&bits, &one, 4);
  Cache9_RenderState(D3DRS_FOGEND, bits);
  // Reads the device's current material, so the byte comparison in SetMaterial starts from what is
  // really set.
  Wrap_IDirect3DDevice9_GetMaterial(&SC.material);
  std::memset(&SC.blend, 0, sizeof(SC.blend));
  // The arguments get their usual sources, texture and diffuse, but both operations start disabled
  // in each stage.
  for (GRAPHICS_D3D9_TEXSTAGEINFO &stage : SC.blend.stages) {
    stage.alphaArg1 = D3DTA_TEXTURE;
    stage.alphaArg2 = D3DTA_DIFFUSE;
    stage.alphaOp = D3DTOP_DISABLE;
    stage.colorArg1 = D3DTA_TEXTURE;
    stage.colorArg2 = D3DTA_DIFFUSE;
    stage.colorOp = D3DTOP_DISABLE;
  }
  SC.lighting = 1;
  SC.maxAnisotropyAll = 1;
  SC.shadeMode = D3DSHADE_FLAT;
  SC.zEnable = 1;
  // A clear owed to an earlier target is dropped, not carried over to the new back buffer.
  SC.depthClearPending = 0;
  SC.zFunc = D3DCMP_LESSEQUAL;
  SC.zWriteEnable = 0;
  SC.cullMode = 0;
  SC.depthBias = 0;
  SC.fillMode = D3DFILL_SOLID;
  SC.fogEnable = 0;
  SC.specularEnable = 1;
  SC.fogMode = 0;
  SC.fogColor = 0;
  SC.fogStart = 0.0f;
  SC.fogEnd = 1.0f;
  // The same modes that were sent to the samplers above, after unset ones became clamp.
  std::memcpy(SC.addressU, front.TexAddressU, sizeof(SC.addressU));
  std::memcpy(SC.addressV, front.TexAddressV, sizeof(SC.addressV));
  std::memcpy(SC.addressW, front.TexAddressW, sizeof(SC.addressW));
  const GRAPHICS_SCREEN_INFO &screen = g_GraphicsSystem.Screen;
  SC.viewport = D3DVIEWPORT9{0, 0, DWORD(screen.EffectiveWidth), DWORD(screen.EffectiveHeight), 0.0f, 1.0f};
  std::memset(SC.renderTargets, 0, sizeof(SC.renderTargets));
  // Stored and sent directly. Going through SetRenderTarget would flush, compare and might send a
  // clear, using a batch and mirror that are still being set up.
  SC.renderTargets[0] = g_GraphicsD3D9.BackBuffer;
  Wrap_IDirect3DDevice9_SetRenderTarget(0, g_GraphicsD3D9.BackBuffer);
  // Mixed, so the first SetFilterMode is not skipped as unchanged.
  SC.filterMode = 3;
  SC.changed = 1;
  SC.textureHasAlpha = SC.transparentColor = SC.modulateColor = SC.modulateAlpha = 0;
  SC.alphaTestRef = 0;
  SC.blendMode = 0;
  // Matches no D3DCMPFUNC value, so the test function counts as not set yet.
  SC.alphaTestFunc = -1;
  SC.blendBorderParam = -1;
  SC.blendChanged = 1;
  SC.textureChanged = 0;
  SC.texture = nullptr;
  SC.blendTexture = nullptr;
  SC.blendTextureType = 0;
  GRAPHICS_D3D9_VERTEXBATCH &b = SC.batch;
  // An empty batch: the count and the write position are reset together, since vertices are
  // appended at the position and drawn by the count.
  b.count = 0;
  b.kind = 1;
  b.is3D = 0;
  b.writePos = b.buffers[0][1];
  b.drawColor = 0xFFFFFFFFu;
  b.inScene = 0;
  b.skipDraw = 0;
  return 0;
}
