// Direct3D 11 render-state cache and its state objects. The cache mirrors everything the back end
// has told the device; a setter compares first and only a real change (or a forced pass) costs a
// flush of the pending batch, a store and a dirty mark. Right before each draw the dirty
// descriptions become immutable state objects, looked up in caches indexed arithmetically by
// description (created once per device), and the dirty engine constant buffers are uploaded.
// Set-up, refresh-all and restore re-send the cache with ForceApply set.
// Calls: the wrapper layer, the constant buffers, the screen part (render target 0), QnLog.
// State: g_GraphicsD3D11StateCache and the last view matrix; main thread only, no lock.

#include "QnGraphicsD3D11.h"

#include "QnGraphFilter.h"
#include "QnGraphics.h"
#include "QnGraphicsShader.h"

#include "QnLog.h"

#include <cmath>
#include <cstring>
#include <initializer_list>
#include <type_traits>

// ---- Constants -----------------------------------------------------------------------------------

static constexpr float D3D11_FLOAT_MAX = 3.4028235e38f;
// This count and the table below fix the filter part of the sampler cache index. With 18 filters,
// 6 values for each of three address modes and 3 anisotropy codes, the index in ApplySamplerStates
// runs up to 11663, so a longer table needs a larger cache array.
static constexpr int D3D11_FILTER_INDEX_COUNT = 18;

// Filters that the sampler cache can hold, in cache-index order.
static const int GraphicsD3D11CacheFilters[D3D11_FILTER_INDEX_COUNT] = {
    0x00, 0x01, 0x04, 0x05, 0x10, 0x11, 0x14, 0x15, 0x55, 0x80, 0x81, 0x84, 0x85, 0x90, 0x91, 0x94, 0x95, 0xD5};

// Blend presets by blend mode. Row 31 takes inverse source alpha for its alpha factors: the device
// refuses colour factors there, which would leave the previous blend state bound.
const D3D11_BLEND_PRESET GraphicsD3D11BlendPresets[D3D11_BLEND_PRESET_COUNT] = {
    {0, 0, 2, 1, 1, 2, 1, 1, 15, 1},  {0, 1, 5, 6, 1, 5, 6, 1, 15, 1},  {0, 1, 5, 2, 1, 5, 2, 1, 15, 1},
    {0, 1, 10, 1, 1, 8, 1, 1, 15, 1}, {0, 1, 1, 3, 1, 1, 5, 1, 15, 0},  {0, 1, 5, 2, 1, 5, 2, 1, 15, 1},
    {0, 0, 2, 1, 1, 2, 1, 1, 15, 1},  {0, 0, 2, 1, 1, 2, 1, 1, 15, 1},  {0, 1, 1, 2, 1, 1, 2, 1, 15, 0},
    {0, 1, 10, 1, 1, 8, 1, 1, 15, 0}, {2, 1, 5, 6, 1, 5, 6, 1, 15, 1},  {1, 1, 1, 3, 1, 1, 5, 1, 15, 1},
    {3, 1, 5, 6, 1, 5, 6, 1, 15, 1},  {3, 1, 5, 2, 1, 5, 2, 1, 15, 1},  {0, 1, 2, 1, 1, 2, 1, 1, 15, 0},
    {0, 1, 2, 6, 1, 2, 6, 1, 15, 0},  {0, 1, 5, 2, 3, 5, 2, 3, 15, 1},  {4, 1, 2, 6, 1, 2, 6, 1, 15, 1},
    {4, 1, 2, 2, 1, 2, 2, 1, 15, 1},  {4, 1, 2, 2, 3, 2, 2, 3, 15, 1},  {5, 1, 2, 6, 1, 2, 6, 1, 15, 1},
    {6, 1, 2, 6, 1, 2, 6, 1, 15, 1},  {6, 1, 2, 2, 1, 2, 2, 1, 15, 1},  {0, 1, 1, 1, 1, 1, 1, 1, 15, 0},
    {0, 1, 2, 6, 1, 2, 6, 1, 15, 0},  {0, 1, 2, 2, 1, 1, 2, 1, 15, 0},  {0, 1, 9, 6, 1, 1, 2, 1, 15, 0},
    {0, 1, 1, 4, 1, 1, 6, 1, 15, 0},  {0, 1, 5, 6, 1, 2, 6, 1, 15, 0},  {0, 1, 5, 2, 1, 2, 2, 1, 15, 0},
    {0, 1, 9, 6, 1, 6, 6, 1, 15, 0},  {0, 1, 2, 4, 1, 6, 6, 1, 15, 0},  {0, 1, 5, 6, 1, 5, 6, 1, 15, 0},
};

// Custom blend codes of mode 32 to the device's factors and operations.
static const D3D11_BLEND GraphicsD3D11CustomFactors[11] = {
    D3D11_BLEND_ZERO,       D3D11_BLEND_ONE,           D3D11_BLEND_SRC_COLOR,      D3D11_BLEND_INV_SRC_COLOR,
    D3D11_BLEND_SRC_ALPHA,  D3D11_BLEND_INV_SRC_ALPHA, D3D11_BLEND_DEST_COLOR,     D3D11_BLEND_INV_DEST_COLOR,
    D3D11_BLEND_DEST_ALPHA, D3D11_BLEND_INV_DEST_ALPHA, D3D11_BLEND_SRC_ALPHA_SAT};
// Indexed by custom entries 3 and 6, which SetBlendDesc limits to 0-4 before they are stored. A
// new operation here needs that limit raised with it.
static const D3D11_BLEND_OP GraphicsD3D11CustomOps[5] = {D3D11_BLEND_OP_ADD, D3D11_BLEND_OP_SUBTRACT,
                                                         D3D11_BLEND_OP_REV_SUBTRACT, D3D11_BLEND_OP_MIN,
                                                         D3D11_BLEND_OP_MAX};
// Constant blend factor handed over with each blend state. No preset row or custom factor code
// selects the blend-factor inputs, so the zeros have no effect on those modes.
static const float GraphicsD3D11BlendFactor[4] = {0.0f, 0.0f, 0.0f, 0.0f};

// ---- State ---------------------------------------------------------------------------------------

GRAPHICS_D3D11_STATECACHE g_GraphicsD3D11StateCache;
// The view matrix last given: lights are given in world space and kept in view space.
static MAT4F GraphicsD3D11ViewMatrix = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};

// ---- Internal functions --------------------------------------------------------------------------

#define SC g_GraphicsD3D11StateCache

// Shorthand for the setters, leaving the second argument at its default. The result has three
// meanings: -1 for no device context, 0 for nothing to do, 1 for go on and store. Setters
// therefore return at once on any value of 0 or less.
static int StateCache_Begin(bool unchanged) { return Graphics_D3D11_StateCache_Begin(unchanged); }

// The front end's cull mode of a device culling.
static int StateCache_CullModeOf(D3D11_CULL_MODE cull) {
  // Inverse of the mapping in SetCullMode (1 is back, 2 is front), so a value read here can be fed
  // back to that setter. Anything other than front or back gives 0, no culling.
  return cull == D3D11_CULL_FRONT ? 2 : (cull == D3D11_CULL_BACK ? 1 : 0);
}

// Compares bytes, not values: 0.0f and -0.0f count as different and padding takes part. A false
// difference costs only a needless flush and store; equal bytes mean that nothing has to be sent.
template <typename T> static bool StateCache_Same(const T &a, const T &b) { return std::memcmp(&a, &b, sizeof(T)) == 0; }

// The offset is in bytes but the count is in floats; the conversion to bytes happens here.
static void StateCache_WriteFloats(int buffer, int offset, const float *values, int count) {
  Graphics_D3D11_ConstBuffer_Write(buffer, offset, values, count * int(sizeof(float)));
}

static void StateCache_WriteFloat(int buffer, int offset, float value) { StateCache_WriteFloats(buffer, offset, &value, 1); }

// Multiplies a row vector by the matrix, so the translation sits in row 3 and is scaled by w. With
// w = 1 a point is moved by it, with w = 0 a direction is only turned. The fourth output component
// is not computed.
static void StateCache_Transform(const MAT4F &m, const float in[3], float w, float out[3]) {
  for (int c = 0; c < 3; ++c) out[c] = in[0] * m.m[0][c] + in[1] * m.m[1][c] + in[2] * m.m[2][c] + w * m.m[3][c];
}

// Rebuilds one light's block in the base buffer from the cached light and the current view matrix,
// so both must be stored before the call. It is needed after a change of either one. The 16 bytes
// at offset 80 are left out: UpdateAmbientProducts fills them, because they also depend on the
// material.
static void StateCache_WriteLightConstants(int slot) {
  const D3D11_LIGHT_PARAM &light = SC.Lights[slot];
  const int base = slot * D3D11_CB_BASE_LIGHT_STRIDE;
  float position[3], direction[3];
  StateCache_Transform(GraphicsD3D11ViewMatrix, light.Position, 1.0f, position);
  StateCache_Transform(GraphicsD3D11ViewMatrix, light.Direction, 0.0f, direction);
  const int32_t type = light.Type;
  Graphics_D3D11_ConstBuffer_Write(D3D11_CB_BASE, base, &type, 4);
  StateCache_WriteFloats(D3D11_CB_BASE, base + 16, position, 3);
  // The range goes out squared: a range of 50 is written as 2500.
  StateCache_WriteFloat(D3D11_CB_BASE, base + 28, light.Range * light.Range);
  StateCache_WriteFloats(D3D11_CB_BASE, base + 32, direction, 3);
  StateCache_WriteFloat(D3D11_CB_BASE, base + 44, light.Falloff);
  StateCache_WriteFloats(D3D11_CB_BASE, base + 48, light.Diffuse, 3);
  // Phi and Theta are full cone angles in radians, so the half angle is what gets compared with a
  // direction. The cosine of the wider cone is the smaller number.
  const float cosPhi = std::cos(light.Phi * 0.5f);
  const float cosTheta = std::cos(light.Theta * 0.5f);
  StateCache_WriteFloat(D3D11_CB_BASE, base + 60, cosPhi);
  StateCache_WriteFloats(D3D11_CB_BASE, base + 64, light.Specular, 3);
  const float difference = cosTheta - cosPhi;
  // Reciprocal of the cosine gap between the two cones, ready for a multiply in the falloff. Phi
  // of 90 degrees and Theta of 60 give 0.7071 and 0.8660, so about 6.29. Equal angles, as in a
  // zeroed light, would divide by zero and take 100000 instead, which makes a practically hard
  // edge.
  StateCache_WriteFloat(D3D11_CB_BASE, base + 76, std::fabs(difference) < 1e-7f ? 100000.0f : 1.0f / difference);
  const float attenuation[3] = {light.Attenuation0, light.Attenuation1, light.Attenuation2};
  StateCache_WriteFloats(D3D11_CB_BASE, base + 96, attenuation, 3);
}

// Writes the material values that go out unmodified. The material's ambient and emissive colours
// are missing here because they reach the shader only through the sums of UpdateAmbientProducts,
// so a material change needs both calls.
static void StateCache_WriteMaterialConstants(void) {
  StateCache_WriteFloats(D3D11_CB_BASE, D3D11_CB_BASE_MATERIAL, SC.Material.Diffuse, 4);
  StateCache_WriteFloats(D3D11_CB_BASE, D3D11_CB_BASE_MATERIAL + 16, SC.Material.Specular, 4);
  // Zero and negative powers are raised to a tiny positive number, so the exponent in the
  // constants stays above zero.
  StateCache_WriteFloat(D3D11_CB_BASE, D3D11_CB_BASE_POWER, SC.Material.Power < 1e-11f ? 1e-11f : SC.Material.Power);
  StateCache_WriteFloats(D3D11_CB_BASE, D3D11_CB_BASE_GLOBAL_AMBIENT, SC.MaterialSceneAmbient, 3);
}

// Turns a device filter value into its position in the table, the most significant part of the
// sampler cache index. -1 means that the cache cannot hold this filter and the slot gets a private
// object.
static int StateCache_FilterIndex(int filter) {
  for (int i = 0; i < D3D11_FILTER_INDEX_COUNT; ++i) {
    if (GraphicsD3D11CacheFilters[i] == filter) return i;
  }
  return -1;
}

// Changes one sampler field on one slot (0-15) or on all (negative); marks what changed.
// field(desc) returns a reference-like accessor: same(desc) tests, apply(desc) writes.
template <typename SAME, typename APPLY> static int StateCache_SamplerChange(int slot, SAME same, APPLY apply) {
  // A slot past the end is accepted and ignored, with 0 as the result. Callers that want an error
  // for it test the slot before they come here.
  if (slot >= D3D11_SAMPLER_SLOTS) return 0;
  if (slot < 0) {
    // For all slots at once, the call counts as unchanged only if each slot already has the value.
    // The loop stops at the first slot that differs.
    bool all = true;
    for (int i = 0; i < D3D11_SAMPLER_SLOTS && all; ++i) all = same(SC.SamplerDesc[i]);
    const int go = StateCache_Begin(all);
    if (go <= 0) return go;
    for (int i = 0; i < D3D11_SAMPLER_SLOTS; ++i) {
      // Slots that already match are left clean, so their sampler objects are not looked up again.
      // A forced pass marks all of them.
      if (!same(SC.SamplerDesc[i]) || SC.ForceApply) {
        apply(SC.SamplerDesc[i]);
        // Two marks are needed: the one for the slot tells ApplySamplerStates what to rebuild, and
        // the common one is what ApplyDirty tests before it calls that function at all.
        SC.SamplerDirty[i] = 1;
        SC.SamplerDirtyAny = 1;
      }
    }
  } else {
    const int go = StateCache_Begin(same(SC.SamplerDesc[slot]));
    if (go <= 0) return go;
    apply(SC.SamplerDesc[slot]);
    SC.SamplerDirty[slot] = 1;
    SC.SamplerDirtyAny = 1;
  }
  SC.DeviceStateChanged = 1;
  return 0;
}

// Shared body of the three single-axis setters; field 0 is U, 1 is V and anything else W. Slot -1
// means all slots. Unlike the filter setter, a slot outside -1 to 15 is an error here.
static int StateCache_SamplerAddress(int field, int mode, int slot) {
  if (slot < -1 || slot >= D3D11_SAMPLER_SLOTS) return -1;
  // Returns a reference into the description it is given, so one selector serves both the
  // comparison and the store below.
  auto member = [field](D3D11_SAMPLER_DESC &d) -> D3D11_TEXTURE_ADDRESS_MODE & {
    return field == 0 ? d.AddressU : (field == 1 ? d.AddressV : d.AddressW);
  };
  return StateCache_SamplerChange(
      slot, [&](D3D11_SAMPLER_DESC &d) { return int(member(d)) == mode; },
      [&](D3D11_SAMPLER_DESC &d) { member(d) = D3D11_TEXTURE_ADDRESS_MODE(mode); });
}

// Releases a bound state object when it is private; cache entries stay with the cache.
template <typename T, typename RELEASE> static void StateCache_DropBound(T *&bound, int32_t &owned, RELEASE release) {
  // The owned flag decides who releases. A private object is released here; one borrowed from a
  // cache is only forgotten, since releasing it would leave a dead pointer in the cache slot. Both
  // fields are cleared either way, which is the state StateCache_Obtain expects.
  if (bound != nullptr && owned) release(bound);
  bound = nullptr;
  owned = 0;
}

// The state object to bind: the one in the cache slot (made there on first use), or with no slot a
// private one that the binding owns. describe() gives the description and is asked only when an
// object has to be made; place names the private path in the failure line (箇所２ is the cache's).
template <typename STATE, typename DESC, typename DESCRIBE>
static int StateCache_Obtain(HRESULT (*create)(const DESC *, STATE **), DESCRIBE describe,
                             std::type_identity_t<STATE> **slot, STATE *&bound,
                             int32_t &owned, const char16_t *name, const char16_t *place) {
  // The caller must have run StateCache_DropBound first: a bound private object would otherwise be
  // overwritten without a release, and the owned flag would not fit a cached one.
  if (slot != nullptr) {
    // A failed creation leaves the slot empty, so a later call tries again. A filled slot skips
    // both the creation and the building of the description.
    if (*slot == nullptr && create(describe(), slot) != S_OK) {
      *slot = nullptr;
      Log_PrintfUtf16(u"%s の作成に失敗しました　箇所２\n", name);
      return -1;
    }
    bound = *slot;
    return 0;
  }
  // Private path: the new object goes straight into the binding. The owned flag is set only after
  // success, so a failure leaves a null binding with nothing to release.
  if (create(describe(), &bound) != S_OK) {
    bound = nullptr;
    Log_PrintfUtf16(u"%s の作成に失敗しました　箇所%s\n", name, place);
    return -1;
  }
  owned = 1;
  return 0;
}


// ---- Default descriptions ----------------------------------------------------------------------

void Graphics_D3D11_DefaultSamplerDesc(D3D11_SAMPLER_DESC *d, D3D11_FILTER filter, D3D11_TEXTURE_ADDRESS_MODE address) {
  *d = D3D11_SAMPLER_DESC{};
  // Fields not set here stay zero from the initialisation above. The zero LOD bias and border
  // colour are among the conditions for using the sampler cache.
  d->Filter = filter;
  d->AddressU = d->AddressV = d->AddressW = address;
  d->MaxAnisotropy = 16;
  d->ComparisonFunc = D3D11_COMPARISON_ALWAYS;
  // ApplySamplerStates compares the LOD limits for exact equality with these two values. Any other
  // limits send the sampler down the private path.
  d->MinLOD = -D3D11_FLOAT_MAX;
  d->MaxLOD = D3D11_FLOAT_MAX;
}

// Depth test and depth writes start off, but the comparison is stored already, so enabling depth
// later needs no second setting. The stencil values are the ones ApplyDepthStencilState demands
// for a cached object.
void Graphics_D3D11_DefaultDepthStencilDesc(D3D11_DEPTH_STENCIL_DESC *d, D3D11_COMPARISON_FUNC depthFunc) {
  *d = D3D11_DEPTH_STENCIL_DESC{};
  d->DepthEnable = FALSE;
  d->DepthWriteMask = D3D11_DEPTH_WRITE_MASK_ZERO;
  d->DepthFunc = depthFunc;
  d->StencilReadMask = d->StencilWriteMask = 0xFF;
  d->FrontFace = {D3D11_STENCIL_OP_KEEP, D3D11_STENCIL_OP_KEEP, D3D11_STENCIL_OP_KEEP, D3D11_COMPARISON_ALWAYS};
  d->BackFace = d->FrontFace;
}

// ---- Blend and pixel-stage values ----------------------------------------------------------------

int Graphics_D3D11_StateCache_SetBlendDesc(int mode, const int32_t custom[7], int keepDestAlpha) {
  // -1 selects the raw description SC.BlendDescRaw, the values below the custom mode select a
  // preset row, and the custom mode uses the seven codes in custom. The check protects the table
  // index in ApplyBlendState.
  if (mode < -1 || mode > D3D11_BLEND_MODE_CUSTOM) {
    Log_PrintfUtf16(u"Graphics_D3D11_StateCache_SetBlendDesc: ブレンドモード %d は範囲外です", mode);
    return -1;
  }
  static const int32_t none[7] = {};
  // A null array stands for seven zeros, so the comparison and the copy below need no special
  // case.
  if (custom == nullptr) custom = none;
  if (mode == D3D11_BLEND_MODE_CUSTOM) {
    for (int i = 0; i < 7; ++i) {
      // Entry 0 is the enable flag (0-1), entries 3 and 6 are operations (0-4) and the rest are
      // factors (0-10). These are the sizes of the tables that ApplyBlendState indexes without a
      // further check. For example {1, 4, 5, 0, 1, 0, 0} passes and means source alpha, inverse
      // source alpha, add for colour, and one, zero, add for alpha.
      const int limit = (i == 3 || i == 6) ? 4 : (i == 0 ? 1 : 10);
      if (custom[i] < 0 || custom[i] > limit) {
        Log_PrintfUtf16(u"Graphics_D3D11_StateCache_SetBlendDesc: カスタムブレンドの値 %d が範囲外です", custom[i]);
        return -1;
      }
    }
  }
  // The custom codes are compared in preset modes too, so a different array alone counts as a
  // change. keepDestAlpha is reduced to 0 or 1 first; otherwise 2 would look like a change from 1.
  const bool unchanged = SC.BlendMode == mode && std::memcmp(SC.BlendCustom, custom, sizeof(SC.BlendCustom)) == 0 &&
                         SC.BlendKeepDestAlpha == (keepDestAlpha != 0);
  const int go = StateCache_Begin(unchanged);
  if (go <= 0) return go;
  SC.BlendMode = mode;
  std::memcpy(SC.BlendCustom, custom, sizeof(SC.BlendCustom));
  SC.BlendKeepDestAlpha = keepDestAlpha != 0;
  // Only marks the state. The object is built by ApplyBlendState, so several changes between two
  // draws cost one lookup or creation.
  SC.BlendDirty = 1;
  SC.DeviceStateChanged = 1;
  return 0;
}

// The alpha test has no Direct3D 11 state object; its comparison goes to the pixel constants as an
// integer and takes effect with the next upload.
int Graphics_D3D11_StateCache_SetAlphaTestCompare(int compare) {
  const int go = StateCache_Begin(SC.AlphaTestCompare == compare);
  if (go <= 0) return go;
  SC.AlphaTestCompare = compare;
  const int32_t value = compare;
  Graphics_D3D11_ConstBuffer_Write(D3D11_CB_PIXEL, D3D11_CB_PIXEL_ALPHA_COMPARE, &value, 4);
  return 0;
}

int Graphics_D3D11_StateCache_SetAlphaTestRef(int reference) {
  const int go = StateCache_Begin(SC.AlphaTestRef == reference);
  if (go <= 0) return go;
  SC.AlphaTestRef = reference;
  // Scales 0-255 to the shader's alpha range: 128 becomes about 0.502. The -1 given at set-up
  // becomes about -0.0039, which lies below any alpha from 0 to 1.
  StateCache_WriteFloat(D3D11_CB_PIXEL, D3D11_CB_PIXEL_ALPHA_REF, float(reference) / 255.0f);
  return 0;
}

int Graphics_D3D11_StateCache_SetFactorColor(const float colour[4]) {
  if (colour == nullptr) return -1;
  // The cache has no field for this colour, so the CPU copy in the pixel buffer serves as the
  // remembered value. Before that buffer exists, the call counts as a change.
  const GRAPHICS_D3D11_CONSTBUFFER *pixel = g_GraphicsD3D11.EngineBuffers[D3D11_CB_PIXEL];
  const bool unchanged = pixel != nullptr && std::memcmp(pixel->Data + D3D11_CB_PIXEL_FACTOR, colour, 16) == 0;
  const int go = StateCache_Begin(unchanged);
  if (go <= 0) return go;
  StateCache_WriteFloats(D3D11_CB_PIXEL, D3D11_CB_PIXEL_FACTOR, colour, 4);
  return 0;
}

int Graphics_D3D11_StateCache_SetMulAlphaColor(int on) {
  // Nothing is compared here: each call with a context flushes the batch and writes the constant.
  const int go = StateCache_Begin(false);
  if (go <= 0) return go;
  StateCache_WriteFloat(D3D11_CB_PIXEL, D3D11_CB_PIXEL_MUL_ALPHA, on ? 1.0f : 0.0f);
  return 0;
}

// ---- Rasterizer and depth-stencil values ---------------------------------------------------------

int Graphics_D3D11_StateCache_Begin(bool unchanged, bool skipFlushWhenForced) {
  // The context is tested before the comparison, so without a device a setter fails even when the
  // value would not change.
  if (g_DirectXAPI.Context == nullptr) return -1;
  if (unchanged && SC.ForceApply == 0) return 0;
  // The flush must come before the caller stores anything: the batched primitives were queued
  // under the old state and have to be drawn with it. skipFlushWhenForced leaves the flush out
  // during a forced pass.
  if (!(skipFlushWhenForced && SC.ForceApply)) Graphics_D3D11_FlushPending();
  return 1;
}

// One body for the six description setters: rule, flush, store, dirty, changed.
#define STATECACHE_DESC_SETTER(name, field, dirty, newValue)        \
  int Graphics_D3D11_StateCache_##name(int value) {                  \
    const auto wanted = (newValue);                                  \
    const int go = StateCache_Begin(SC.field == wanted);             \
    if (go <= 0) return go;                                          \
    SC.field = wanted;                                               \
    SC.dirty = 1;                                                    \
    SC.DeviceStateChanged = 1;                                       \
    return 0;                                                        \
  }

// Fill mode, depth comparison and depth enable take device values and store them by a cast, while
// the cull mode takes the front end's 0, 1 or 2. DepthEnable is not reduced to 0 or 1;
// ApplyDepthStencilState gives any other value a private object.
STATECACHE_DESC_SETTER(SetFillMode, RasterizerDesc.FillMode, RasterizerDirty, D3D11_FILL_MODE(value))
STATECACHE_DESC_SETTER(SetCullMode, RasterizerDesc.CullMode, RasterizerDirty,
                       value == 1 ? D3D11_CULL_BACK : (value == 2 ? D3D11_CULL_FRONT : D3D11_CULL_NONE))
STATECACHE_DESC_SETTER(SetDepthBias, RasterizerDesc.DepthBias, RasterizerDirty, INT(value))
STATECACHE_DESC_SETTER(SetDepthEnable, DepthStencilDesc.DepthEnable, DepthStencilDirty, BOOL(value))
STATECACHE_DESC_SETTER(SetDepthWrite, DepthStencilDesc.DepthWriteMask, DepthStencilDirty,
                       value != 0 ? D3D11_DEPTH_WRITE_MASK_ALL : D3D11_DEPTH_WRITE_MASK_ZERO)
STATECACHE_DESC_SETTER(SetDepthFunc, DepthStencilDesc.DepthFunc, DepthStencilDirty, D3D11_COMPARISON_FUNC(value))

int Graphics_D3D11_StateCache_GetCullMode(void) { return StateCache_CullModeOf(SC.RasterizerDesc.CullMode); }

#undef STATECACHE_DESC_SETTER

// ---- Samplers ------------------------------------------------------------------------------------

int Graphics_D3D11_StateCache_SetDrawMode(int mode) {
  // Sets one of three filters on all slots and remembers which: mode 0 is point sampling, 1 is
  // linear and 2 is anisotropic.
  if (g_DirectXAPI.Context == nullptr) return -1;
  if (SC.DrawMode == mode && SC.ForceApply == 0) return 0;
  if (SC.ForceApply == 0) Graphics_D3D11_FlushPending();
  static const int filters[3] = {0x00, 0x15, 0x55};
  if (mode < 0 || mode > 2) return -1;
  // SetSamplerFilter resets DrawMode to -1, so the mode has to be stored after this call; the
  // other order would lose it.
  Graphics_D3D11_StateCache_SetSamplerFilter(filters[mode], -1);
  SC.DrawMode = mode;
  SC.DeviceStateChanged = 1;
  return 0;
}

int Graphics_D3D11_StateCache_SetSamplerFilter(int filter, int slot) {
  if (slot >= D3D11_SAMPLER_SLOTS) return 0;
  // A filter set directly no longer has to match one of the draw modes. -1 records that, so the
  // next SetDrawMode is not skipped as unchanged and RefreshAll does not replay a mode.
  if (g_DirectXAPI.Context != nullptr) SC.DrawMode = -1;
  return StateCache_SamplerChange(
      slot, [&](D3D11_SAMPLER_DESC &d) { return int(d.Filter) == filter; },
      [&](D3D11_SAMPLER_DESC &d) { d.Filter = D3D11_FILTER(filter); });
}

int Graphics_D3D11_StateCache_SetMaxAnisotropy(int value, int slot) {
  if (slot >= D3D11_SAMPLER_SLOTS) return 0;
  // Values are brought into 1-16 first, so the comparisons and the stored description see the
  // clamped number: 0 becomes 1 and 40 becomes 16.
  value = value < 1 ? 1 : (value > 16 ? 16 : value);
  if (slot < 0) {
    // For all slots the common value answers the question without a look at the descriptions. This
    // holds because a change to a single slot resets it to -1.
    if (SC.MaxAnisotropy == value && SC.ForceApply == 0) return g_DirectXAPI.Context != nullptr ? 0 : -1;
    if (g_DirectXAPI.Context == nullptr) return -1;
    SC.MaxAnisotropy = value;
  } else if (g_DirectXAPI.Context != nullptr) {
    // The slots may differ from now on. Without this, setting all to 16, slot 3 to 4 and all to 16
    // again would skip the last call and leave slot 3 at 4.
    SC.MaxAnisotropy = -1;
  }
  return StateCache_SamplerChange(
      slot, [&](D3D11_SAMPLER_DESC &d) { return int(d.MaxAnisotropy) == value; },
      [&](D3D11_SAMPLER_DESC &d) { d.MaxAnisotropy = UINT(value); });
}

// The first argument picks the coordinate: 0, 1 and 2 for U, V and W. A slot of -1 changes all
// sixteen samplers.
int Graphics_D3D11_StateCache_SetSamplerAddressU(int mode, int slot) { return StateCache_SamplerAddress(0, mode, slot); }
int Graphics_D3D11_StateCache_SetSamplerAddressV(int mode, int slot) { return StateCache_SamplerAddress(1, mode, slot); }
int Graphics_D3D11_StateCache_SetSamplerAddressW(int mode, int slot) { return StateCache_SamplerAddress(2, mode, slot); }

int Graphics_D3D11_StateCache_SetSamplerAddress(int mode, int slot) {
  // Sets the three coordinates as one change, so a slot counts as unchanged only if all three
  // match. Negative slots other than -1 are accepted here and mean all slots, unlike in the
  // single-axis setters.
  if (slot >= D3D11_SAMPLER_SLOTS) return -1;
  return StateCache_SamplerChange(
      slot < 0 ? -1 : slot,
      [&](D3D11_SAMPLER_DESC &d) { return int(d.AddressU) == mode && int(d.AddressV) == mode && int(d.AddressW) == mode; },
      [&](D3D11_SAMPLER_DESC &d) { d.AddressU = d.AddressV = d.AddressW = D3D11_TEXTURE_ADDRESS_MODE(mode); });
}

int Graphics_D3D11_StateCache_SetSamplerAddressUVW(int u, int v, int w, int slot) {
  // Applies the coordinates one after another and stops at the first failure. A slot out of range
  // or a missing context is already caught by the first call, so nothing is half set then.
  if (Graphics_D3D11_StateCache_SetSamplerAddressU(u, slot) < 0) return -1;
  if (Graphics_D3D11_StateCache_SetSamplerAddressV(v, slot) < 0) return -1;
  return Graphics_D3D11_StateCache_SetSamplerAddressW(w, slot) < 0 ? -1 : 0;
}

// ---- Lights, material, fog and 3D constants ------------------------------------------------------

int Graphics_D3D11_StateCache_SetLighting(int on) {
  // Keeps the flag and marks the device state as changed. No constant is written here.
  const int go = StateCache_Begin(SC.LightingEnable == on);
  if (go <= 0) return go;
  SC.LightingEnable = on;
  SC.DeviceStateChanged = 1;
  return 0;
}

int Graphics_D3D11_StateCache_SetLightEnable(int slot, int value) {
  if (slot < 0 || slot >= D3D11_LIGHT_SLOTS) return -1;
  const int go = StateCache_Begin(SC.LightEnable[slot] == value);
  if (go <= 0) return go;
  SC.LightEnable[slot] = value;
  if (value == 1) {
    // LightMaxIndex bounds the loop in UpdateAmbientProducts, so it must not fall below the
    // highest enabled light.
    if (SC.LightMaxIndex < slot) SC.LightMaxIndex = slot;
  } else if (slot == SC.LightMaxIndex) {
    // When the highest light goes off, the next lower enabled one is searched. With 0, 2 and 5 on,
    // turning 5 off gives 2. If none is left the result is 0, the same as with only light 0 on, so
    // readers must still test LightEnable.
    int highest = 0;
    for (int i = slot - 1; i >= 0; --i) {
      if (SC.LightEnable[i] != 0) {
        highest = i;
        break;
      }
    }
    SC.LightMaxIndex = highest;
  }
  // UpdateAmbientProducts leaves out disabled lights, so a light that was given while off gets its
  // ambient product only now.
  Graphics_D3D11_StateCache_UpdateAmbientProducts();
  SC.DeviceStateChanged = 1;
  return 0;
}

int Graphics_D3D11_StateCache_SetLight(int slot, const D3D11_LIGHT_PARAM *light) {
  if (slot < 0 || slot >= D3D11_LIGHT_SLOTS || light == nullptr) return -1;
  const int go = StateCache_Begin(StateCache_Same(SC.Lights[slot], *light));
  if (go <= 0) return go;
  // The store comes first because both calls below read the light from the cache. The constants
  // are written even for a disabled light, so enabling it later needs only the ambient product.
  SC.Lights[slot] = *light;
  StateCache_WriteLightConstants(slot);
  Graphics_D3D11_StateCache_UpdateAmbientProducts();
  return 0;
}

int Graphics_D3D11_StateCache_SetMaterial(const D3D11_MATERIAL_PARAM *material, const float globalAmbient[4]) {
  if (material == nullptr) return -1;
  static const float black[4] = {};
  // No global ambient means black, which makes null and four zeros compare as equal.
  if (globalAmbient == nullptr) globalAmbient = black;
  const bool unchanged = StateCache_Same(SC.Material, *material) &&
                         std::memcmp(SC.MaterialSceneAmbient, globalAmbient, sizeof(SC.MaterialSceneAmbient)) == 0;
  const int go = StateCache_Begin(unchanged);
  if (go <= 0) return go;
  // Material and ambient must be in the cache before the two updates, which take no arguments and
  // read from there. The second one is needed because the material's ambient colour is a factor in
  // the product of each enabled light.
  SC.Material = *material;
  std::memcpy(SC.MaterialSceneAmbient, globalAmbient, sizeof(SC.MaterialSceneAmbient));
  StateCache_WriteMaterialConstants();
  Graphics_D3D11_StateCache_UpdateAmbientProducts();
  SC.DeviceStateChanged = 1;
  return 0;
}

// The three flags that reach the 3D constants as 1.0 or 0.0.
#define STATECACHE_SWITCH_SETTER(name, field, offset)                        \
  int Graphics_D3D11_StateCache_##name(int on) {                            \
    const int go = StateCache_Begin(SC.field == on);                        \
    if (go <= 0) return go;                                                 \
    SC.field = on;                                                          \
    StateCache_WriteFloat(D3D11_CB_TRANSFORM, offset, on ? 1.0f : 0.0f);    \
    SC.DeviceStateChanged = 1;                                              \
    return 0;                                                               \
  }

// These flags are kept twice: in the cache for comparing and replaying, and as a float in the
// transform buffer for the shader. Any nonzero value is written as 1.0.
STATECACHE_SWITCH_SETTER(SetSpecularEnable, SpecularEnable, D3D11_CB_TRANSFORM_SPECULAR)
STATECACHE_SWITCH_SETTER(SetShaderSwitchA, ShaderSwitchA, D3D11_CB_TRANSFORM_SWITCH_A)
STATECACHE_SWITCH_SETTER(SetShaderSwitchB, ShaderSwitchB, D3D11_CB_TRANSFORM_SWITCH_B)

#undef STATECACHE_SWITCH_SETTER

int Graphics_D3D11_StateCache_SetFogEnable(int on) {
  // Fog on or off is only recorded here; colour, distances and density have constants of their own
  // and keep their values while fog is off.
  const int go = StateCache_Begin(SC.FogEnable == on);
  if (go <= 0) return go;
  SC.FogEnable = on;
  SC.DeviceStateChanged = 1;
  return 0;
}

int Graphics_D3D11_StateCache_SetFogColor(int colour) {
  const int go = StateCache_Begin(SC.FogColor == colour);
  if (go <= 0) return go;
  // The colour is packed as 0xRRGGBB and the top byte is ignored. 0xFF8000 gives 1.0, about 0.502
  // and 0.0, with the fourth component fixed at 1.
  const float rgba[4] = {float((colour >> 16) & 0xFF) / 255.0f, float((colour >> 8) & 0xFF) / 255.0f,
                         float(colour & 0xFF) / 255.0f, 1.0f};
  StateCache_WriteFloats(D3D11_CB_BASE, D3D11_CB_BASE_FOG_COLOR, rgba, 4);
  SC.FogColor = colour;
  SC.DeviceStateChanged = 1;
  return 0;
}

int Graphics_D3D11_StateCache_SetFogStartEnd(float start, float end) {
  if (g_DirectXAPI.Context == nullptr) return -1;
  // This setter does not go through StateCache_Begin: it flushes and marks the device state on
  // each call with a context, and compares only to decide whether the constants are computed
  // again.
  Graphics_D3D11_FlushPending();
  const bool forced = SC.ForceApply != 0;
  bool changed = false;
  // Both distances are stored before the constants are computed once, since the fog scale depends
  // on their difference.
  if (forced || SC.FogStart != start) SC.FogStart = start, changed = true;
  if (forced || SC.FogEnd != end) SC.FogEnd = end, changed = true;
  if (changed) Graphics_D3D11_StateCache_UpdateFogConstants();
  SC.DeviceStateChanged = 1;
  return 0;
}

int Graphics_D3D11_StateCache_SetFogDensity(float density) {
  const int go = StateCache_Begin(SC.FogDensity == density);
  if (go <= 0) return go;
  SC.FogDensity = density;
  // The density shares one four-float constant with the linear fog values, so the whole vector is
  // written again.
  Graphics_D3D11_StateCache_UpdateFogConstants();
  SC.DeviceStateChanged = 1;
  return 0;
}

int Graphics_D3D11_StateCache_Set3DFactor(float factor) {
  const GRAPHICS_D3D11_CONSTBUFFER *transform = g_GraphicsD3D11.EngineBuffers[D3D11_CB_TRANSFORM];
  // As with the factor colour, the CPU copy of the buffer is the remembered value. Looking at the
  // first float is enough for values written here, because this setter gives the four components
  // the same number.
  const bool unchanged =
      transform != nullptr && std::memcmp(transform->Data + D3D11_CB_TRANSFORM_FACTOR, &factor, sizeof(float)) == 0;
  const int go = StateCache_Begin(unchanged);
  if (go <= 0) return go;
  const float four[4] = {factor, factor, factor, factor};
  StateCache_WriteFloats(D3D11_CB_TRANSFORM, D3D11_CB_TRANSFORM_FACTOR, four, 4);
  return 0;
}

int Graphics_D3D11_StateCache_SetViewMatrix(const MAT4F *matrix) {
  if (matrix == nullptr) return -1;
  // Stored before the loop because each light's constants are computed from this matrix. Lights
  // are given in world space, so a new view invalidates the position and direction of every slot,
  // enabled or not.
  GraphicsD3D11ViewMatrix = *matrix;
  for (int slot = 0; slot < D3D11_LIGHT_SLOTS; ++slot) StateCache_WriteLightConstants(slot);
  // Vectors are rows here and the translation sits in the last row, so the first three columns
  // hold a complete affine transform; the fourth would be 0, 0, 0, 1.
  Graphics_D3D11_ConstBuffer_WriteColumns(D3D11_CB_TRANSFORM, D3D11_CB_TRANSFORM_VIEW, *matrix, 3);
  return 0;
}

int Graphics_D3D11_StateCache_SetWorldMatrix(const MAT4F *matrix) {
  if (matrix == nullptr) return -1;
  // World-space lights do not depend on this matrix, so unlike for the view nothing has to be
  // computed again.
  Graphics_D3D11_ConstBuffer_WriteColumns(D3D11_CB_TRANSFORM, D3D11_CB_TRANSFORM_WORLD, *matrix, 3);
  return 0;
}

int Graphics_D3D11_StateCache_SetDrawAreaMatrix(const MAT4F *matrix) {
  if (matrix == nullptr) return -1;
  // Asks for all four columns, so the fourth output component is carried too.
  Graphics_D3D11_ConstBuffer_WriteColumns(D3D11_CB_TRANSFORM, D3D11_CB_TRANSFORM_DRAW_AREA, *matrix, 4);
  return 0;
}

int Graphics_D3D11_StateCache_SetTextureMatrix(int enable, const MAT4F *matrix) {
  // Only going from off to off is skipped. With a matrix involved nothing is compared, so each
  // such call flushes and writes.
  if (SC.TextureMatrixEnable == 0 && enable == 0 && SC.ForceApply == 0) return 0;
  const int go = StateCache_Begin(false);
  if (go <= 0) return go;
  SC.TextureMatrixEnable = enable;
  // The matrix is taken only for enable 1 with a matrix given. In the other cases the identity is
  // stored, so the constants leave texture coordinates unchanged.
  if (enable == 1 && matrix != nullptr) SC.TextureMatrix = *matrix;
  else Mat4F_SetIdentity(&SC.TextureMatrix);
  Graphics_D3D11_StateCache_UpdateTextureMatrixConstants();
  return 0;
}

// ---- Viewport and targets ------------------------------------------------------------------------

int Graphics_D3D11_StateCache_SetViewport(const D3D11_VIEWPORT *viewport) {
  if (viewport == nullptr) return -1;
  const D3D11_VIEWPORT &v = *viewport;
  const bool unchanged = SC.Viewport.TopLeftX == v.TopLeftX && SC.Viewport.TopLeftY == v.TopLeftY &&
                         SC.Viewport.Width == v.Width && SC.Viewport.Height == v.Height;
  if (g_DirectXAPI.Context == nullptr) return -1;
  // The viewport goes to the device at once instead of being marked dirty, so the pending batch is
  // flushed before it. In a forced pass the flush is left out and the call is sent even when
  // nothing changed.
  if (unchanged && SC.ForceApply == 0) return 0;
  if (SC.ForceApply == 0) Graphics_D3D11_FlushPending();
  Wrap_ID3D11DeviceContext_RSSetViewports(1, viewport);
  SC.Viewport = v;
  return 0;
}

int Graphics_D3D11_StateCache_SetViewportRect(float x1, float y1, float x2, float y2) {
  // Converts corners to origin and size: 10, 20, 110, 70 becomes a 100 by 50 viewport at 10, 20,
  // with the full depth range.
  const D3D11_VIEWPORT v = {x1, y1, x2 - x1, y2 - y1, 0.0f, 1.0f};
  return Graphics_D3D11_StateCache_SetViewport(&v);
}

int Graphics_D3D11_StateCache_ApplyRenderTargets(void) {
  if (g_DirectXAPI.Context == nullptr) return -1;
  // The first bound colour target is the reference that the other targets and the depth texture
  // must match in size.
  int first = -1;
  for (int i = 0; i < D3D11_RENDER_TARGET_MAX; ++i) {
    if (SC.RenderTargetTexture[i] != nullptr) {
      first = i;
      break;
    }
  }
  if (first >= 0) {
    const D3D11_TEXTURE2D_DESC &ref = SC.RenderTargetDesc[first];
    for (int i = first + 1; i < D3D11_RENDER_TARGET_MAX; ++i) {
      if (SC.RenderTargetTexture[i] == nullptr) continue;
      // A size mismatch is no error but a half-finished switch: the cache keeps the new pointers
      // and the device keeps its old binding. With a 1024 x 1024 colour target set while the depth
      // texture is still 640 x 480, nothing is bound until a matching depth texture arrives and
      // calls this function again.
      if (SC.RenderTargetDesc[i].Width != ref.Width || SC.RenderTargetDesc[i].Height != ref.Height) return 0;
    }
    if (SC.DepthTexture != nullptr &&
        (SC.DepthTextureDesc.Width != ref.Width || SC.DepthTextureDesc.Height != ref.Height)) {
      return 0;
    }
  }
  // Without a colour target the depth target alone is a valid binding.
  Wrap_ID3D11DeviceContext_OMSetRenderTargets(D3D11_RENDER_TARGET_MAX, SC.RenderTargetView, SC.DepthStencilView);
  return 0;
}

int Graphics_D3D11_StateCache_SetRenderTarget(ID3D11Texture2D *texture, ID3D11RenderTargetView *view, int slot) {
  if (slot < 0 || slot >= D3D11_RENDER_TARGET_MAX) return -1;
  const int go = StateCache_Begin(SC.RenderTargetTexture[slot] == texture && SC.RenderTargetView[slot] == view);
  if (go <= 0) return go;
  // The cache takes no reference of its own. ClearBindings drops these pointers without a release,
  // so the objects belong to the code that passed them in.
  SC.RenderTargetTexture[slot] = texture;
  SC.RenderTargetView[slot] = view;
  // Cleared first, so that an empty slot does not keep the size of the previous texture.
  SC.RenderTargetDesc[slot] = D3D11_TEXTURE2D_DESC{};
  if (texture != nullptr) texture->GetDesc(&SC.RenderTargetDesc[slot]);
  Graphics_D3D11_StateCache_ApplyRenderTargets();
  if (slot == 0 && texture != nullptr) {
    // The viewport has to follow the mip level that the view shows, since the texture description
    // gives only the size of level 0. Views of other dimensions count as level 0.
    UINT level = 0;
    if (view != nullptr) {
      D3D11_RENDER_TARGET_VIEW_DESC desc;
      view->GetDesc(&desc);
      if (desc.ViewDimension == D3D11_RTV_DIMENSION_TEXTURE2D) level = desc.Texture2D.MipSlice;
      else if (desc.ViewDimension == D3D11_RTV_DIMENSION_TEXTURE2DARRAY) level = desc.Texture2DArray.MipSlice;
    }
    const UINT width = SC.RenderTargetDesc[0].Width, height = SC.RenderTargetDesc[0].Height;
    // Each level halves the size, with a minimum of 1. A 256 x 64 texture is 32 x 8 at level 3; at
    // level 7 the shift gives 2 x 0, corrected to 2 x 1.
    UINT w = width >> level, h = height >> level;
    if (w == 0) w = 1;
    if (h == 0) h = 1;
    // A view of level 0 leaves the current viewport alone, so the caller sets it when the new
    // target has another size.
    if (w != width || h != height) Graphics_D3D11_StateCache_SetViewportRect(0.0f, 0.0f, float(w), float(h));
  }
  return 0;
}

int Graphics_D3D11_StateCache_SetDepthStencilTarget(ID3D11Texture2D *texture, ID3D11DepthStencilView *view) {
  const int go = StateCache_Begin(SC.DepthTexture == texture && SC.DepthStencilView == view);
  if (go <= 0) return go;
  SC.DepthTexture = texture;
  SC.DepthStencilView = view;
  SC.DepthTextureDesc = D3D11_TEXTURE2D_DESC{};
  if (texture != nullptr) texture->GetDesc(&SC.DepthTextureDesc);
  // The binding may have been waiting for this depth texture to match the colour targets, so it is
  // tried again here.
  return Graphics_D3D11_StateCache_ApplyRenderTargets();
}

// ---- Pipeline objects (no flush: the drawing code sets them right before its draw) ---------------

int Graphics_D3D11_StateCache_SetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY topology) {
  if (g_DirectXAPI.Context == nullptr) return -1;
  // The topology reaches the device at once and without a flush, so it must not be changed while
  // batched primitives still need the old one.
  if (SC.Topology == topology && SC.ForceApply == 0) return 0;
  SC.Topology = topology;
  Wrap_ID3D11DeviceContext_IASetPrimitiveTopology(topology);
  return 0;
}

int Graphics_D3D11_StateCache_SetInputLayout(ID3D11InputLayout *layout) {
  if (g_DirectXAPI.Context == nullptr) return -1;
  if (SC.InputLayout == layout && SC.ForceApply == 0) return 0;
  // A null layout is only recorded and the device keeps the old one. The next real layout then
  // differs from the cache and is sent.
  if (layout != nullptr) Wrap_ID3D11DeviceContext_IASetInputLayout(layout);
  SC.InputLayout = layout;
  SC.DeviceStateChanged = 1;
  return 0;
}

int Graphics_D3D11_StateCache_SetVertexBuffer(ID3D11Buffer *buffer, UINT stride) {
  // The stride is part of the comparison, because the same buffer may be read with another vertex
  // format. An unchanged binding returns 0 even without a context, since the comparison comes
  // first.
  if (SC.VertexBuffer == buffer && SC.VertexStride == stride && SC.ForceApply == 0) return 0;
  if (g_DirectXAPI.Context == nullptr) return -1;
  if (buffer != nullptr) {
    const UINT offset = 0;
    Wrap_ID3D11DeviceContext_IASetVertexBuffers(0, 1, &buffer, &stride, &offset);
  }
  SC.VertexBuffer = buffer;
  SC.VertexStride = stride;
  return 0;
}

int Graphics_D3D11_StateCache_SetIndexBuffer(ID3D11Buffer *buffer, DXGI_FORMAT format) {
  if (SC.IndexBuffer == buffer && SC.IndexFormat == format && SC.ForceApply == 0) return 0;
  if (g_DirectXAPI.Context == nullptr) return -1;
  // As with the vertex buffer, null changes only the record and the device binding stays.
  if (buffer != nullptr) Wrap_ID3D11DeviceContext_IASetIndexBuffer(buffer, format, 0);
  SC.IndexBuffer = buffer;
  SC.IndexFormat = format;
  return 0;
}

int Graphics_D3D11_StateCache_SetVertexShader(ID3D11VertexShader *shader, int internal) {
  if (SC.VertexShader == shader && SC.ForceApply == 0) return 0;
  if (g_DirectXAPI.Context == nullptr) return -1;
  Wrap_ID3D11DeviceContext_VSSetShader(shader);
  SC.VertexShader = shader;
  // internal says where the shader comes from; 0 stands for a user's shader. ClearVertexShader
  // uses it to leave such a shader bound, and only binding one of these marks the device state as
  // changed.
  SC.VertexShaderInternal = internal;
  if (internal == 0) SC.DeviceStateChanged = 1;
  return 0;
}

int Graphics_D3D11_StateCache_SetPixelShader(ID3D11PixelShader *shader, int internal) {
  if (SC.PixelShader == shader && SC.ForceApply == 0) return 0;
  if (g_DirectXAPI.Context == nullptr) return -1;
  Wrap_ID3D11DeviceContext_PSSetShader(shader);
  SC.PixelShader = shader;
  SC.PixelShaderInternal = internal;
  // Binding a base pixel shader does not count as a change of device state; any other kind does.
  if (internal != D3D11_PS_BASE) SC.DeviceStateChanged = 1;
  return 0;
}

int Graphics_D3D11_StateCache_SetGeometryShader(ID3D11GeometryShader *shader) {
  if (SC.GeometryShader == shader && SC.ForceApply == 0) return 0;
  if (g_DirectXAPI.Context == nullptr) return -1;
  // Null is passed on to the device here, which switches the geometry stage off.
  Wrap_ID3D11DeviceContext_GSSetShader(shader);
  SC.GeometryShader = shader;
  SC.DeviceStateChanged = 1;
  return 0;
}

// The Direct3D object of a Shader handle of the given kind (its pending creation completed first).
template <typename OBJECT> static OBJECT *StateCache_ShaderObject(int shader, int kind) {
  // The kind is checked before the cast because the record stores an untyped object pointer. A
  // handle of another kind gives null instead of an object seen through the wrong interface.
  const SHADER_HANDLE_DATA *record = Graphics_Shader_GetData(shader, 0);
  return record != nullptr && record->Kind == kind ? static_cast<OBJECT *>(record->PF->Object) : nullptr;
}

int Graphics_D3D11_StateCache_SetVertexShaderHandle(int shader) {
  // An invalid handle, or one of another kind, returns -1 and leaves the bound shader as it was.
  ID3D11VertexShader *object = StateCache_ShaderObject<ID3D11VertexShader>(shader, GRAPHICS_SHADER_VERTEX);
  return object != nullptr ? Graphics_D3D11_StateCache_SetVertexShader(object, 0) : -1;
}

int Graphics_D3D11_StateCache_SetPixelShaderHandle(int shader) {
  ID3D11PixelShader *object = StateCache_ShaderObject<ID3D11PixelShader>(shader, GRAPHICS_SHADER_PIXEL);
  return object != nullptr ? Graphics_D3D11_StateCache_SetPixelShader(object, 0) : -1;
}

int Graphics_D3D11_StateCache_SetGeometryShaderHandle(int shader) {
  // Same rule as for the other stages: a bad handle is an error and does not clear the stage.
  // Clearing goes through ClearGeometryShader.
  ID3D11GeometryShader *object = StateCache_ShaderObject<ID3D11GeometryShader>(shader, GRAPHICS_SHADER_GEOMETRY);
  return object != nullptr ? Graphics_D3D11_StateCache_SetGeometryShader(object) : -1;
}

int Graphics_D3D11_StateCache_ClearGeometryShader(void) {
  // Skipped when no geometry shader is recorded, except in a forced pass, which sends the null
  // binding again.
  if (SC.GeometryShader == nullptr && SC.ForceApply == 0) return 0;
  if (g_DirectXAPI.Context == nullptr) return -1;
  Wrap_ID3D11DeviceContext_GSSetShader(nullptr);
  SC.GeometryShader = nullptr;
  SC.DeviceStateChanged = 1;
  return 0;
}

int Graphics_D3D11_StateCache_ClearVertexShader(int keepUser) {
  if (g_DirectXAPI.Context == nullptr) return -1;
  // Two reasons to leave things alone: nothing is bound, or keepUser is set and the bound shader
  // is a user's. A forced pass ignores both.
  if (SC.ForceApply == 0) {
    if (SC.VertexShader == nullptr) return 0;
    if (keepUser && SC.VertexShaderInternal == 0) return 0;
  }
  Wrap_ID3D11DeviceContext_VSSetShader(nullptr);
  // The input layout goes with the vertex shader. Clearing it in the cache too makes the next
  // SetInputLayout send its layout even if it is the same one as before.
  if (SC.VertexShader != nullptr) {
    SC.InputLayout = nullptr;
    Wrap_ID3D11DeviceContext_IASetInputLayout(nullptr);
  }
  SC.VertexShader = nullptr;
  SC.VertexShaderInternal = 0;
  SC.DeviceStateChanged = 1;
  return 0;
}

int Graphics_D3D11_StateCache_SetPSResources(int first, int count, ID3D11ShaderResourceView *const *views) {
  // The sum is formed in 64 bits, so a huge first or count cannot overflow and slip past the
  // limit.
  if (first < 0 || count < 0 || int64_t(first) + count > D3D11_PS_RESOURCE_SLOTS || (count > 0 && views == nullptr)) {
    return -1;
  }
  if (g_DirectXAPI.Context == nullptr) return -1;
  // Tracks the first and last changed entry so that one device call covers the span. If entries 1
  // and 3 of five differ, slots first+1 to first+3 are sent, including the unchanged one between
  // them.
  int low = -1, high = -1;
  for (int i = 0; i < count; ++i) {
    if (SC.PSResources[first + i] == views[i] && SC.ForceApply == 0) continue;
    SC.PSResources[first + i] = views[i];
    if (low < 0) low = i;
    high = i;
  }
  if (low >= 0) {
    // Sends from the cache rather than from views; at this point the two agree over the whole
    // span.
    Wrap_ID3D11DeviceContext_PSSetShaderResources(UINT(first + low), UINT(high - low + 1), &SC.PSResources[first + low]);
  }
  return 0;
}

static int StateCache_SetConstantBuffers(ID3D11Buffer **cached, int first, int count, ID3D11Buffer *const *buffers,
                                         int pixel) {
  if (first < 0 || count < 0 || first + count > D3D11_CONSTANT_BUFFER_SLOTS || (count > 0 && buffers == nullptr)) {
    return -1;
  }
  if (g_DirectXAPI.Context == nullptr) return -1;
  // The range is treated as a unit: one different pointer sends all the buffers. cached must be
  // the array of the stage that pixel selects, or the comparison would describe the wrong stage.
  if (SC.ForceApply == 0 && std::memcmp(cached + first, buffers, sizeof(*buffers) * size_t(count)) == 0) return 0;
  if (pixel) Wrap_ID3D11DeviceContext_PSSetConstantBuffers(UINT(first), UINT(count), buffers);
  else Wrap_ID3D11DeviceContext_VSSetConstantBuffers(UINT(first), UINT(count), buffers);
  std::memcpy(cached + first, buffers, sizeof(*buffers) * size_t(count));
  return 0;
}

int Graphics_D3D11_StateCache_SetVSConstantBuffers(int first, int count, ID3D11Buffer *const *buffers) {
  // The vertex and pixel stages keep separate arrays, because the same slot number can hold a
  // different buffer in each.
  return StateCache_SetConstantBuffers(SC.VSConstantBuffers, first, count, buffers, 0);
}

int Graphics_D3D11_StateCache_SetPSConstantBuffers(int first, int count, ID3D11Buffer *const *buffers) {
  return StateCache_SetConstantBuffers(SC.PSConstantBuffers, first, count, buffers, 1);
}

// ---- Computed values -----------------------------------------------------------------------------

int Graphics_D3D11_StateCache_UpdateAmbientProducts(void) {
  // Must be called after a change of a light's ambient colour, a light's enabling, the material or
  // the scene ambient. Disabled lights keep their old product in the buffer until they are enabled
  // again.
  for (int slot = 0; slot <= SC.LightMaxIndex && slot < D3D11_LIGHT_SLOTS; ++slot) {
    if (SC.LightEnable[slot] == 0) continue;
    float product[4];
    for (int i = 0; i < 4; ++i) product[i] = SC.Lights[slot].Ambient[i] * SC.Material.Ambient[i];
    // Offset 80 is the gap that StateCache_WriteLightConstants leaves in each light's block.
    StateCache_WriteFloats(D3D11_CB_BASE, slot * D3D11_CB_BASE_LIGHT_STRIDE + 80, product, 4);
  }
  float scene[4];
  // Light that needs no source: scene ambient times material ambient, plus the material's own
  // glow. 0.5 * 0.4 + 0.1 gives 0.3 for a channel.
  for (int i = 0; i < 4; ++i) scene[i] = SC.AmbientColor[i] * SC.Material.Ambient[i] + SC.Material.Emissive[i];
  StateCache_WriteFloats(D3D11_CB_BASE, D3D11_CB_BASE_SCENE_AMBIENT, scene, 4);
  return 0;
}

int Graphics_D3D11_StateCache_UpdateFogConstants(void) {
  // Linear fog is (end - distance) / (end - start), split so that the shader needs one multiply
  // and one add: x + distance * y. Start 100 and end 300 give x = 1.5 and y = -0.005, so a
  // distance of 200 yields 0.5.
  const float range = SC.FogEnd - SC.FogStart;
  // A zero range would divide by zero: the fog then switches at the end distance at once.
  const float scale = range != 0.0f ? 1.0f / range : 1e30f;
  // The third and fourth components, density and the number e, are the inputs for exponential fog.
  const float fog[4] = {SC.FogEnd * scale, -scale, SC.FogDensity, 2.7182817f};
  StateCache_WriteFloats(D3D11_CB_BASE, D3D11_CB_BASE_FOG, fog, 4);
  return 0;
}

int Graphics_D3D11_StateCache_UpdateTextureMatrixConstants(void) {
  // Two columns are enough, since only the transformed u and v are needed.
  Graphics_D3D11_ConstBuffer_WriteColumns(D3D11_CB_SHADOW, D3D11_CB_SHADOW_TEXTURE_MATRIX, SC.TextureMatrix, 2);
  return 0;
}

uint32_t Graphics_D3D11_PackDrawColor(int red, int green, int blue, int blendMode, int blendParam,
                                      int alphaChannelBlend) {
  // blendParam counts as alpha only with a blend mode or alpha-channel blending on; otherwise the
  // vertex is opaque. Components are cut to 8 bits, not clamped, so 256 becomes 0.
  const uint32_t alpha = (blendMode != 0 || alphaChannelBlend) ? uint32_t(blendParam) & 0xFF : 255u;
  const uint32_t r = uint32_t(red) & 0xFF, g = uint32_t(green) & 0xFF, b = uint32_t(blue) & 0xFF;
  // The channel order follows the vertex format in use. Opaque 255, 128, 0 packs to 0xFFFF8000
  // here and to 0xFF0080FF in the other order.
  if (g_GraphicsSystem.Caps.VertexColorBGRA) return alpha << 24 | r << 16 | g << 8 | b;
  return alpha << 24 | b << 16 | g << 8 | r;
}

// ---- State objects -------------------------------------------------------------------------------

int Graphics_D3D11_StateCache_ApplySamplerStates(void) {
  // Gives each dirty slot a new sampler object and binds neighbouring slots with one call per run.
  // ForceApply treats all slots as dirty.
  if (g_DirectXAPI.Context == nullptr) return -1;
  SC.SamplerDirtyAny = 0;
  int runStart = 0, runLength = 0;
  // Runs one step past the last slot: that extra step is never a rebuild, so it sends a run that
  // reaches the end. Dirty slots 2, 3 and 7 give two calls, one for two samplers from 2 and one
  // for a single sampler at 7.
  for (int slot = 0; slot <= D3D11_SAMPLER_SLOTS; ++slot) {
    const bool rebuild = slot < D3D11_SAMPLER_SLOTS && (SC.SamplerDirty[slot] || SC.ForceApply);
    if (!rebuild) {
      if (runLength > 0) Wrap_ID3D11DeviceContext_PSSetSamplers(UINT(runStart), UINT(runLength), &SC.SamplerState[runStart]);
      runLength = 0;
      continue;
    }
    SC.SamplerDirty[slot] = 0;
    // The old object has to go before StateCache_Obtain fills the slot, or a private sampler would
    // lose its only owner.
    StateCache_DropBound(SC.SamplerState[slot], SC.SamplerStateOwned[slot], Wrap_ID3D11SamplerState_Release);
    const D3D11_SAMPLER_DESC &d = SC.SamplerDesc[slot];
    const int filterIndex = StateCache_FilterIndex(int(d.Filter));
    // Only the anisotropy values 1, 2 and 16 have a code in the cache index. Any other value, such
    // as 8, gives -1 and a private object.
    const int anisotropy = d.MaxAnisotropy == 1 ? 0 : (d.MaxAnisotropy == 2 ? 1 : (d.MaxAnisotropy == 16 ? 2 : -1));
    auto addressOk = [](int a) { return a >= 1 && a <= 5; };
    // Each field that is not part of the index must have its default value. Otherwise two
    // different descriptions would share an entry and the second would get the first one's
    // sampler.
    const bool cacheable = d.MipLODBias == 0.0f && anisotropy >= 0 && d.ComparisonFunc == D3D11_COMPARISON_ALWAYS &&
                           d.BorderColor[0] == 0.0f && d.BorderColor[1] == 0.0f && d.BorderColor[2] == 0.0f &&
                           d.BorderColor[3] == 0.0f && d.MinLOD == -D3D11_FLOAT_MAX && d.MaxLOD == D3D11_FLOAT_MAX &&
                           filterIndex >= 0 && addressOk(d.AddressU) && addressOk(d.AddressV) && addressOk(d.AddressW);
    // Mixed-radix number: filter, then U, V and W with 6 values each, then 3 anisotropy codes. The
    // set-up default (filter 0, clamp = 3 on each axis, anisotropy 16) gives 3 * (3 + 6 * (3 + 6 *
    // 3)) + 2 = 389. For an uncacheable description the number is meaningless and not used.
    const int index =
        3 * (int(d.AddressW) + 6 * (int(d.AddressV) + 6 * (int(d.AddressU) + 6 * filterIndex))) + anisotropy;
    if (StateCache_Obtain(Wrap_ID3D11Device_CreateSamplerState, [&] { return &d; },
                          cacheable ? &SC.SamplerStateCache[index] : nullptr, SC.SamplerState[slot],
                          SC.SamplerStateOwned[slot], u"ID3D11SamplerState", u"１") != 0) {
      return -1;
    }
    if (runLength == 0) runStart = slot;
    ++runLength;
  }
  return 0;
}

int Graphics_D3D11_StateCache_ApplyRasterizerState(void) {
  if (g_DirectXAPI.Context == nullptr) return -1;
  // Callable directly: it does nothing unless the description changed or a forced pass is running.
  if (!SC.RasterizerDirty && !SC.ForceApply) return 0;
  SC.RasterizerDirty = 0;
  StateCache_DropBound(SC.RasterizerState, SC.RasterizerStateOwned, Wrap_ID3D11RasterizerState_Release);
  const D3D11_RASTERIZER_DESC &d = SC.RasterizerDesc;
  // The cache covers descriptions that differ only in fill mode, culling, depth clipping and
  // multisampling. A depth bias, for instance, makes the object private.
  const bool cacheable = !d.FrontCounterClockwise && d.DepthBias == 0 && d.DepthBiasClamp == 0.0f &&
                         d.SlopeScaledDepthBias == 0.0f && !d.ScissorEnable && !d.AntialiasedLineEnable &&
                         (d.FillMode == 2 || d.FillMode == 3) && d.CullMode >= 1 && d.CullMode <= 3 &&
                         (d.DepthClipEnable == 0 || d.DepthClipEnable == 1) &&
                         (d.MultisampleEnable == 0 || d.MultisampleEnable == 1);
  // The four parts occupy separate bits: multisampling bit 0, clipping bit 1, fill mode bits 2-3,
  // culling bits 4-5. The set-up state (solid 3, no culling 1, both flags on) gives 12 + 16 + 2 +
  // 1 = 31, and the largest index is 63.
  const int index = int(d.FillMode) * 4 + int(d.CullMode) * 16 + int(d.DepthClipEnable) * 2 + int(d.MultisampleEnable);
  if (StateCache_Obtain(Wrap_ID3D11Device_CreateRasterizerState, [&] { return &d; },
                        cacheable ? &SC.RasterizerStateCache[index] : nullptr, SC.RasterizerState,
                        SC.RasterizerStateOwned, u"ID3D11RasterizerState", u"１") != 0) {
    return -1;
  }
  Wrap_ID3D11DeviceContext_RSSetState(SC.RasterizerState);
  return 0;
}

int Graphics_D3D11_StateCache_ApplyDepthStencilState(void) {
  if (g_DirectXAPI.Context == nullptr) return -1;
  if (!SC.DepthStencilDirty && !SC.ForceApply) return 0;
  SC.DepthStencilDirty = 0;
  StateCache_DropBound(SC.DepthStencilState, SC.DepthStencilStateOwned, Wrap_ID3D11DepthStencilState_Release);
  const D3D11_DEPTH_STENCIL_DESC &d = SC.DepthStencilDesc;
  // Matches a face that keeps the stencil value in all cases and always passes, as
  // DefaultDepthStencilDesc sets it.
  auto defaultFace = [](const D3D11_DEPTH_STENCILOP_DESC &f) {
    return f.StencilFailOp == 1 && f.StencilDepthFailOp == 1 && f.StencilPassOp == 1 && f.StencilFunc == 8;
  };
  const bool cacheable = !d.StencilEnable && d.StencilReadMask == 0xFF && d.StencilWriteMask == 0xFF &&
                         defaultFace(d.FrontFace) && defaultFace(d.BackFace) && d.DepthFunc >= 1 && d.DepthFunc <= 8 &&
                         (d.DepthEnable == 0 || d.DepthEnable == 1);
  // The comparison takes 1-8, so a step of 9 for writing and 18 for the enabled test keep the
  // combinations apart. Less-equal (4) with test and write on gives 4 + 18 + 9 = 31; the largest
  // index is 35.
  const int index =
      int(d.DepthFunc) + 18 * int(d.DepthEnable) + (d.DepthWriteMask == D3D11_DEPTH_WRITE_MASK_ALL ? 9 : 0);
  if (StateCache_Obtain(Wrap_ID3D11Device_CreateDepthStencilState, [&] { return &d; },
                        cacheable ? &SC.DepthStencilStateCache[index] : nullptr, SC.DepthStencilState,
                        SC.DepthStencilStateOwned, u"ID3D11DepthStencilState", u"１") != 0) {
    return -1;
  }
  Wrap_ID3D11DeviceContext_OMSetDepthStencilState(SC.DepthStencilState, 0);
  return 0;
}

// Gives the eight target entries the same blending. Zero initialisation leaves independent
// blending and alpha-to-coverage off, so Direct3D applies the first entry to all targets.
static void StateCache_FillBlendTargets(D3D11_BLEND_DESC &desc, const D3D11_RENDER_TARGET_BLEND_DESC &target) {
  desc = D3D11_BLEND_DESC{};
  for (D3D11_RENDER_TARGET_BLEND_DESC &t : desc.RenderTarget) t = target;
}

int Graphics_D3D11_StateCache_ApplyBlendState(void) {
  if (g_DirectXAPI.Context == nullptr) return -1;
  if (!SC.BlendDirty && !SC.ForceApply) return 0;
  SC.BlendDirty = 0;
  StateCache_DropBound(SC.BlendState, SC.BlendStateOwned, Wrap_ID3D11BlendState_Release);
  // Lives outside the lambdas because they return its address, which has to stay valid until the
  // creation call has read it.
  D3D11_BLEND_DESC desc;
  int result;
  // The raw description has no place in the cache index, so it gets a private object, as the
  // custom mode does.
  if (SC.BlendMode == -1) {
    result = StateCache_Obtain(Wrap_ID3D11Device_CreateBlendState, [&] { return &SC.BlendDescRaw; }, nullptr,
                               SC.BlendState, SC.BlendStateOwned, u"ID3D11BlendState", u"１");
  } else if (SC.BlendMode == D3D11_BLEND_MODE_CUSTOM) {
    auto describe = [&] {
      // The codes index the tables without a check because SetBlendDesc refused values out of
      // range. Custom blends are not cached; the object is replaced at the next rebuild.
      const int32_t *c = SC.BlendCustom;
      const D3D11_BLEND *factor = GraphicsD3D11CustomFactors;
      const D3D11_BLEND_OP *op = GraphicsD3D11CustomOps;
      StateCache_FillBlendTargets(desc, {BOOL(c[0]), factor[c[1]], factor[c[2]], op[c[3]], factor[c[4]], factor[c[5]],
                                         op[c[6]], 0xF});
      return &desc;
    };
    result = StateCache_Obtain(Wrap_ID3D11Device_CreateBlendState, describe, nullptr, SC.BlendState,
                               SC.BlendStateOwned, u"ID3D11BlendState", u"３");
  } else {
    auto describe = [&] {
      const D3D11_BLEND_PRESET &row = GraphicsD3D11BlendPresets[SC.BlendMode];
      D3D11_RENDER_TARGET_BLEND_DESC target = {BOOL(row.Enable), D3D11_BLEND(row.Source), D3D11_BLEND(row.Dest),
                                               D3D11_BLEND_OP(row.Op), D3D11_BLEND(row.SourceAlpha),
                                               D3D11_BLEND(row.DestAlpha), D3D11_BLEND_OP(row.OpAlpha),
                                               UINT8(row.WriteMask)};
      // Zero times source plus one times destination leaves the target's alpha as it was, whatever
      // the preset says about alpha. Colour blending is not affected.
      if (SC.BlendKeepDestAlpha) {
        target.SrcBlendAlpha = D3D11_BLEND_ZERO;
        target.DestBlendAlpha = D3D11_BLEND_ONE;
        target.BlendOpAlpha = D3D11_BLEND_OP_ADD;
      }
      StateCache_FillBlendTargets(desc, target);
      return &desc;
    };
    // Two entries per mode, because the flag changes the description: mode 1 uses index 2, or 3
    // when destination alpha is kept.
    const int index = SC.BlendMode * 2 + (SC.BlendKeepDestAlpha ? 1 : 0);
    result = StateCache_Obtain(Wrap_ID3D11Device_CreateBlendState, describe, &SC.BlendStateCache[index],
                               SC.BlendState, SC.BlendStateOwned, u"ID3D11BlendState", u"２");
  }
  // On failure nothing is bound, so the device keeps its previous blend state. The dirty mark is
  // already cleared, and no new attempt follows until the next change or forced pass.
  if (result != 0) return -1;
  Wrap_ID3D11DeviceContext_OMSetBlendState(SC.BlendState, GraphicsD3D11BlendFactor, 0xFFFFFFFF);
  return 0;
}

int Graphics_D3D11_StateCache_ApplyDirty(void) {
  // Run right before a draw. The setters only record changes, and this call turns them into
  // objects, bindings and uploads.
  if (g_DirectXAPI.Context == nullptr) return -1;
  int result = 0;
  // The groups are independent: a failure in one is remembered in the result, but the others and
  // the constant buffers are still brought up to date.
  if (SC.SamplerDirtyAny && Graphics_D3D11_StateCache_ApplySamplerStates() < 0) result = -1;
  if (SC.RasterizerDirty && Graphics_D3D11_StateCache_ApplyRasterizerState() < 0) result = -1;
  if (SC.DepthStencilDirty && Graphics_D3D11_StateCache_ApplyDepthStencilState() < 0) result = -1;
  if (SC.BlendDirty && Graphics_D3D11_StateCache_ApplyBlendState() < 0) result = -1;
  for (GRAPHICS_D3D11_CONSTBUFFER *buffer : g_GraphicsD3D11.EngineBuffers) Graphics_D3D11_ConstBuffer_Upload(buffer);
  return result;
}

int Graphics_D3D11_StateCache_ApplyDirtyForModel(void) {
  // The result is dropped on purpose of the return value: a model draw goes on with whatever could
  // be applied, and 0 is returned even without a context.
  Graphics_D3D11_StateCache_ApplyDirty();
  return 0;
}

int Graphics_D3D11_StateCache_ResetPipeline(void) {
  if (g_DirectXAPI.Context == nullptr) return -1;
  // Flushed first so that the pending batch is drawn with the stages and states it was queued for.
  Graphics_D3D11_FlushPending();
  // The cache has no fields for hull, domain and compute shaders, so they are cleared without a
  // comparison.
  Wrap_ID3D11DeviceContext_HSSetShader(nullptr);
  Wrap_ID3D11DeviceContext_DSSetShader(nullptr);
  Wrap_ID3D11DeviceContext_CSSetShader(nullptr);
  // Under ForceApply, as in RefreshAll, these four calls rebuild and bind everything. Without it
  // they touch only what is dirty.
  Graphics_D3D11_StateCache_ApplySamplerStates();
  Graphics_D3D11_StateCache_ApplyRasterizerState();
  Graphics_D3D11_StateCache_ApplyDepthStencilState();
  Graphics_D3D11_StateCache_ApplyBlendState();
  return 0;
}

// ---- Set-up, refresh and restore -----------------------------------------------------------------

int Graphics_D3D11_StateCache_Setup(void) {
  if (g_DirectXAPI.Context == nullptr) return -1;
  Filter_ResetShaderHandles();
  // The descriptions are filled directly, with no dirty marks. The objects are built later by the
  // forced pass in RefreshAll.
  Graphics_D3D11_DefaultDepthStencilDesc(&SC.DepthStencilDesc, D3D11_COMPARISON_LESS_EQUAL);
  // The raw description starts as no blending: source times one, destination times zero, all
  // channels written.
  D3D11_RENDER_TARGET_BLEND_DESC raw = {FALSE, D3D11_BLEND_ONE, D3D11_BLEND_ZERO, D3D11_BLEND_OP_ADD,
                                        D3D11_BLEND_ONE, D3D11_BLEND_ZERO, D3D11_BLEND_OP_ADD, 0xF};
  StateCache_FillBlendTargets(SC.BlendDescRaw, raw);
  D3D11_RASTERIZER_DESC &r = SC.RasterizerDesc;
  r = D3D11_RASTERIZER_DESC{};
  r.FillMode = D3D11_FILL_SOLID;
  r.CullMode = D3D11_CULL_NONE;
  r.DepthClipEnable = TRUE;
  r.MultisampleEnable = TRUE;
  for (D3D11_SAMPLER_DESC &d : SC.SamplerDesc) {
    Graphics_D3D11_DefaultSamplerDesc(&d, D3D11_FILTER_MIN_MAG_MIP_POINT, D3D11_TEXTURE_ADDRESS_CLAMP);
  }
  // The cache may already hold the values given below while the device or the new constants do
  // not. Forcing makes the setters send them regardless.
  SC.ForceApply = 1;
  // The front end's per-stage address modes start unset (0): they mean clamp here.
  GRAPHICS_DRAW_SETTINGS &settings = g_GraphicsSystem.DrawSettings;
  // Bounded by both counts, since the front end and the device cache may have different numbers of
  // stages.
  for (int stage = 0; stage < GRAPHICS_SAMPLER_STAGE_COUNT && stage < D3D11_SAMPLER_SLOTS; ++stage) {
    for (int32_t *mode : {&settings.TexAddressU[stage], &settings.TexAddressV[stage], &settings.TexAddressW[stage]}) {
      if (*mode == 0) *mode = D3D11_TEXTURE_ADDRESS_CLAMP;
    }
  }

  Graphics_D3D11_StateCache_SetDrawMode(0);
  Graphics_D3D11_StateCache_SetMaxAnisotropy(16, -1);
  Graphics_D3D11_StateCache_SetTextureMatrix(0, nullptr);
  Graphics_D3D11_StateCache_SetLighting(1);
  D3D11_MATERIAL_PARAM material = {{0.8f, 0.8f, 0.8f, 1.0f}, {0, 0, 0, 0}, {0.8f, 0.8f, 0.8f, 0}, {0, 0, 0, 0}, 20.0f};
  Graphics_D3D11_StateCache_SetMaterial(&material, nullptr);
  Graphics_D3D11_StateCache_SetShaderSwitchA(1);
  Graphics_D3D11_StateCache_SetShaderSwitchB(1);
  Graphics_D3D11_StateCache_SetSpecularEnable(1);
  Graphics_D3D11_StateCache_SetFogEnable(0);
  Graphics_D3D11_StateCache_SetFogColor(0);
  // Set directly, as there is no setter for it here.
  SC.FogMode = 0;
  Graphics_D3D11_StateCache_SetFogStartEnd(0.0f, 1.0f);
  Graphics_D3D11_StateCache_SetFogDensity(1.0f);
  // SetMaterial above computed its sums with the previous ambient colour; the forced SetMaterial
  // in RefreshAll computes them again with black.
  for (float &a : SC.AmbientColor) a = 0.0f;
  GRAPHICS_D3D11_FRONT_INFO front;
  Graphics_D3D11_GetFrontInfo(&front);
  // The viewport starts as the whole screen, as the front end reports its size.
  Graphics_D3D11_StateCache_SetViewportRect(0.0f, 0.0f, float(front.ScreenWidth), float(front.ScreenHeight));

  // The four pixel-constant switches start cleared.
  const int32_t zero = 0;
  const float zeros[4] = {};
  Graphics_D3D11_ConstBuffer_Write(D3D11_CB_PIXEL, D3D11_CB_PIXEL_SWITCH_D, &zero, 4);
  StateCache_WriteFloats(D3D11_CB_PIXEL, D3D11_CB_PIXEL_SWITCH_B, zeros, 4);
  Graphics_D3D11_BindScreenTarget();
  Graphics_D3D11_StateCache_SetBlendDesc(0, nullptr, 0);
  Graphics_D3D11_StateCache_SetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
  // A reference just below zero with the greater comparison lets through any alpha from 0 to 1, so
  // the alpha test rejects nothing by default.
  Graphics_D3D11_StateCache_SetAlphaTestRef(-1);
  Graphics_D3D11_StateCache_SetAlphaTestCompare(D3D11_COMPARISON_GREATER);

  // Ended here because RefreshAll starts and ends a forced pass of its own; the draw set-up in
  // between runs with normal comparisons.
  SC.ForceApply = 0;
  // The draw-setting record and the batch start in step with the cache; the refresh then chooses
  // the standard shaders for them.
  Graphics_D3D11_Draw_Setup();
  Graphics_D3D11_StateCache_RefreshAll();
  SC.DeviceStateChanged = 1;
  return 0;
}

int Graphics_D3D11_StateCache_RefreshAll(void) {
  if (g_DirectXAPI.Context == nullptr) return -1;
  // From here on the setters are fed their own cached values. ForceApply makes them send although
  // nothing differs; without it each call would return at once.
  SC.ForceApply = 1;
  Graphics_D3D11_StateCache_SetFogEnable(SC.FogEnable);
  // A copy, so the setter does not read from the field that it assigns.
  const D3D11_VIEWPORT viewport = SC.Viewport;
  Graphics_D3D11_StateCache_SetViewport(&viewport);
  Graphics_D3D11_StateCache_ResetPipeline();
  // -1 means that the filters were set directly and no single mode describes them. The sampler
  // descriptions still hold them, and ResetPipeline has just applied those.
  if (SC.DrawMode >= 0) Graphics_D3D11_StateCache_SetDrawMode(SC.DrawMode);
  Graphics_D3D11_StateCache_PrepareNormalDraw();
  Graphics_D3D11_StateCache_SetDepthEnable(SC.DepthStencilDesc.DepthEnable);
  // Turns the device's write mask back into the 0 or 1 that the setter expects.
  Graphics_D3D11_StateCache_SetDepthWrite(SC.DepthStencilDesc.DepthWriteMask == D3D11_DEPTH_WRITE_MASK_ALL);
  Graphics_D3D11_StateCache_SetDepthFunc(SC.DepthStencilDesc.DepthFunc);
  Graphics_D3D11_StateCache_SetDepthBias(SC.RasterizerDesc.DepthBias);
  Graphics_D3D11_StateCache_SetFillMode(SC.RasterizerDesc.FillMode);
  // The front end's code is needed here, not the stored device value: the device's no-culling
  // value is 1, which the setter would take for back-face culling.
  Graphics_D3D11_StateCache_SetCullMode(Graphics_D3D11_StateCache_GetCullMode());
  // Material and ambient are copied because the setter writes to the same fields, and a memcpy
  // onto its own source is not allowed.
  const D3D11_MATERIAL_PARAM material = SC.Material;
  float ambient[4];
  std::memcpy(ambient, SC.MaterialSceneAmbient, sizeof(ambient));
  Graphics_D3D11_StateCache_SetMaterial(&material, ambient);
  Graphics_D3D11_StateCache_SetSpecularEnable(SC.SpecularEnable);
  Graphics_D3D11_StateCache_SetShaderSwitchA(SC.ShaderSwitchA);
  Graphics_D3D11_StateCache_SetShaderSwitchB(SC.ShaderSwitchB);
  Graphics_D3D11_StateCache_SetPrimitiveTopology(SC.Topology);
  Graphics_D3D11_StateCache_SetInputLayout(SC.InputLayout);
  // The stored origin is passed along with the shader, so a replayed user shader is still
  // recognised as one.
  Graphics_D3D11_StateCache_SetVertexShader(SC.VertexShader, SC.VertexShaderInternal);
  Graphics_D3D11_StateCache_SetIndexBuffer(SC.IndexBuffer, SC.IndexFormat);
  Graphics_D3D11_StateCache_SetGeometryShader(SC.GeometryShader);
  Graphics_D3D11_StateCache_SetPixelShader(SC.PixelShader, SC.PixelShaderInternal);
  Graphics_D3D11_StateCache_SetVertexBuffer(SC.VertexBuffer, SC.VertexStride);
  // The state objects were rebuilt above; the setters since then only re-marked descriptions.
  Graphics_D3D11_StateCache_ApplyDirty();
  // Targets come after the state objects, and the viewport is sent once more after them.
  Graphics_D3D11_StateCache_ApplyRenderTargets();
  Wrap_ID3D11DeviceContext_RSSetViewports(1, &SC.Viewport);
  for (GRAPHICS_D3D11_CONSTBUFFER *buffer : g_GraphicsD3D11.EngineBuffers) {
    // Marks each buffer dirty so that the upload happens even if its contents have not changed
    // since the last one.
    if (buffer != nullptr) buffer->Dirty = 1;
    Graphics_D3D11_ConstBuffer_Upload(buffer);
  }
  GRAPHICS_D3D11_CONSTBUFFER *const *e = g_GraphicsD3D11.EngineBuffers;
  // The position in each array is the shader slot. The base buffer is in slot 0 of both stages,
  // while slots 1-3 differ, so the order must match what the shaders declare.
  GRAPHICS_D3D11_CONSTBUFFER *const vs[4] = {e[D3D11_CB_BASE], e[D3D11_CB_TRANSFORM], e[D3D11_CB_SHADOW], e[D3D11_CB_BONES]};
  GRAPHICS_D3D11_CONSTBUFFER *const ps[4] = {e[D3D11_CB_BASE], e[D3D11_CB_PIXEL], e[D3D11_CB_SHADOW_PARAMS],
                                             e[D3D11_CB_FILTER]};
  // The base buffer stands for the whole set: if it does not exist yet, nothing is bound.
  if (vs[0] != nullptr) {
    Graphics_D3D11_ConstBuffer_BindVS(0, 4, vs);
    Graphics_D3D11_ConstBuffer_BindPS(0, 4, ps);
  }
  SC.ForceApply = 0;
  return 0;
}

int Graphics_D3D11_StateCache_Restore(void) {
  if (g_DirectXAPI.Context == nullptr) return -1;
  // For a device whose objects and constants were made anew: the cached values are right but
  // nothing has been sent, so each setter must act.
  SC.ForceApply = 1;
  SC.DeviceStateChanged = 1;
  Graphics_D3D11_Draw_Restore();
  GRAPHICS_D3D11_DRAWSTATE &draw = g_GraphicsD3D11DrawState;
  int32_t drawCustom[7];
  // Works on a copy, so the codes stay fixed even if the call updates the record they come from.
  std::memcpy(drawCustom, draw.SettingsBlendCustom, sizeof(drawCustom));
  Graphics_D3D11_Draw_SetBlend(draw.SettingsBlendMode, drawCustom, 0, 0);
  Graphics_D3D11_Draw_SetPixelSwitchA(draw.PixelSwitchA);
  Graphics_D3D11_Draw_SetPixelSwitchB(draw.PixelSwitchB);
  Graphics_D3D11_Draw_SetPixelSwitchC(draw.PixelSwitchC);
  Graphics_D3D11_Draw_SetPixelSwitchD(draw.PixelSwitchD);
  // Copied for the same reason as in RefreshAll: SetBlendDesc stores into the fields these values
  // are read from.
  const int32_t mode = SC.BlendMode;
  int32_t custom[7];
  std::memcpy(custom, SC.BlendCustom, sizeof(custom));
  Graphics_D3D11_StateCache_SetBlendDesc(mode, custom, SC.BlendKeepDestAlpha);
  // -1 (the last change was one sampler's) reaches the setter as it stands, which clamps it.
  Graphics_D3D11_StateCache_SetMaxAnisotropy(SC.MaxAnisotropy, -1);
  for (int slot = 0; slot < D3D11_SAMPLER_SLOTS; ++slot) {
    // Slots can have different address modes, so they are replayed one by one from a copy of each
    // description.
    const D3D11_SAMPLER_DESC d = SC.SamplerDesc[slot];
    Graphics_D3D11_StateCache_SetSamplerAddressUVW(d.AddressU, d.AddressV, d.AddressW, slot);
  }
  // The setter overwrites the cached matrix, with the identity when the matrix is off, so it gets
  // a copy.
  const MAT4F texture = SC.TextureMatrix;
  Graphics_D3D11_StateCache_SetTextureMatrix(SC.TextureMatrixEnable, &texture);
  Graphics_D3D11_StateCache_SetPrimitiveTopology(SC.Topology);
  Graphics_D3D11_StateCache_SetFogEnable(SC.FogEnable);
  Graphics_D3D11_StateCache_SetFogColor(SC.FogColor);
  Graphics_D3D11_StateCache_SetFogStartEnd(SC.FogStart, SC.FogEnd);
  Graphics_D3D11_StateCache_SetFogDensity(SC.FogDensity);
  // Sending the view also recomputes the position and direction constants of all lights.
  const MAT4F view = GraphicsD3D11ViewMatrix;
  Graphics_D3D11_StateCache_SetViewMatrix(&view);
  // The restore callbacks that follow may draw: the front end's transforms must be in the new
  // constants first.
  Graphics_D3D11_ResendFrontState();
  Graphics_D3D11_StateCache_UpdateAmbientProducts();
  Graphics_D3D11_StateCache_SetLighting(SC.LightingEnable);
  for (int slot = 0; slot < D3D11_LIGHT_SLOTS; ++slot) {
    // A light of type 0 was not given, or was wiped by ClearBindings, so there is nothing to send
    // again.
    if (SC.Lights[slot].Type == 0) continue;
    const D3D11_LIGHT_PARAM light = SC.Lights[slot];
    Graphics_D3D11_StateCache_SetLight(slot, &light);
    Graphics_D3D11_StateCache_SetLightEnable(slot, SC.LightEnable[slot]);
  }
  // RefreshAll sets ForceApply itself and clears it at its end. It runs last because it uploads
  // the constants that the calls above have written.
  SC.ForceApply = 0;
  return Graphics_D3D11_StateCache_RefreshAll();
}

// ---- Release -------------------------------------------------------------------------------------

template <typename T, size_t N, typename RELEASE> static void StateCache_ReleaseAll(T *(&cache)[N], RELEASE release) {
  // Emptying each entry lets StateCache_Obtain create the object again on next use instead of
  // returning a released one.
  for (T *&object : cache) {
    release(object);
    object = nullptr;
  }
}

int Graphics_D3D11_StateCache_ReleaseBlendStates(void) {
  // Without the mark, ApplyDirty builds no new blend state until the next change. The bound object
  // goes first: a private one is released there, a borrowed one only forgotten, and the cache then
  // releases its own entries, so each object is released once.
  SC.BlendDirty = 0;
  StateCache_DropBound(SC.BlendState, SC.BlendStateOwned, Wrap_ID3D11BlendState_Release);
  StateCache_ReleaseAll(SC.BlendStateCache, Wrap_ID3D11BlendState_Release);
  return 0;
}

int Graphics_D3D11_StateCache_ReleaseDepthStencilStates(void) {
  // Same order as for blend states: first the binding, then the cache it may point into.
  SC.DepthStencilDirty = 0;
  StateCache_DropBound(SC.DepthStencilState, SC.DepthStencilStateOwned, Wrap_ID3D11DepthStencilState_Release);
  StateCache_ReleaseAll(SC.DepthStencilStateCache, Wrap_ID3D11DepthStencilState_Release);
  return 0;
}

int Graphics_D3D11_StateCache_ReleaseRasterizerStates(void) {
  // The description is kept, so a forced pass can build the same state again later.
  SC.RasterizerDirty = 0;
  StateCache_DropBound(SC.RasterizerState, SC.RasterizerStateOwned, Wrap_ID3D11RasterizerState_Release);
  StateCache_ReleaseAll(SC.RasterizerStateCache, Wrap_ID3D11RasterizerState_Release);
  return 0;
}

int Graphics_D3D11_StateCache_ReleaseSamplerStates(void) {
  // Common mark and slot marks are cleared together, since a slot mark alone would not be seen by
  // ApplyDirty.
  SC.SamplerDirtyAny = 0;
  for (int slot = 0; slot < D3D11_SAMPLER_SLOTS; ++slot) {
    SC.SamplerDirty[slot] = 0;
    // Sixteen bindings, each with its own owned flag: some may be private while others share one
    // cache entry.
    StateCache_DropBound(SC.SamplerState[slot], SC.SamplerStateOwned[slot], Wrap_ID3D11SamplerState_Release);
  }
  StateCache_ReleaseAll(SC.SamplerStateCache, Wrap_ID3D11SamplerState_Release);
  return 0;
}

int Graphics_D3D11_StateCache_ClearBindings(void) {
  // Forgets the bindings without a release and without a call to the device, because the cache
  // does not own these objects. Afterwards any non-null binding differs from the cache and is
  // sent.
  for (ID3D11ShaderResourceView *&view : SC.PSResources) view = nullptr;
  SC.InputLayout = nullptr;
  SC.VertexShader = nullptr;
  SC.PixelShader = nullptr;
  SC.GeometryShader = nullptr;
  SC.IndexBuffer = nullptr;
  SC.VertexBuffer = nullptr;
  SC.VertexStride = 0;
  for (int i = 0; i < D3D11_RENDER_TARGET_MAX; ++i) {
    SC.RenderTargetTexture[i] = nullptr;
    SC.RenderTargetView[i] = nullptr;
    // The sizes are cleared with the pointers, so old dimensions are not left beside an empty
    // slot.
    SC.RenderTargetDesc[i] = D3D11_TEXTURE2D_DESC{};
  }
  SC.DepthTexture = nullptr;
  SC.DepthStencilView = nullptr;
  SC.DepthTextureDesc = D3D11_TEXTURE2D_DESC{};
  for (ID3D11Buffer *&b : SC.VSConstantBuffers) b = nullptr;
  for (ID3D11Buffer *&b : SC.PSConstantBuffers) b = nullptr;
  SC.LightMaxIndex = 0;
  std::memset(SC.LightEnable, 0, sizeof(SC.LightEnable));
  // Zeroing also sets each light's type to 0, which makes Restore skip it.
  std::memset(SC.Lights, 0, sizeof(SC.Lights));
  SC.LightingEnable = 0;
  std::memset(SC.AmbientColor, 0, sizeof(SC.AmbientColor));
  return 0;
}
