// Direct3D 11 shader selection of the standard drawing: turns the draw-setting record (blend mode,
// texture, blend texture and its type, alpha test, texture alpha flags, pixel switches) into a blend
// preset row, an alpha test, a factor colour, the bound views and one pixel shader of the base pack;
// and the lights, fog, shadow slots and blend row of lit 3D drawing into a vertex and pixel shader of
// the standard 3D pack, made the first time a combination is drawn. All by table look-up and index
// arithmetic.
// Calls: the state cache, the blend presets, the shader packs, the front end's lights and shadow
// slots. State: none of its own (the batch's texture kind and draw-nothing flag, the cache's
// alpha-test fields, the pack's object arrays).

#include "QnGraphicsD3D11.h"

#include "QnGraphics.h"
#include "QnGraphicsLight.h"
#include "QnGraphicsShadowMap.h"
#include "QnLog.h"

#include <cstring>

// ---- Constants -----------------------------------------------------------------------------------

static constexpr int D3D11_ALPHA_GREATER = 5;
static constexpr int D3D11_ALPHA_GREATER_EQUAL = 7;
static constexpr int D3D11_TEXTURE_ALPHA_TEST_REF = 16;
static constexpr int D3D11_SHADOW_SAMPLER_FILTER = 0x15;  // linear in every direction
static constexpr int D3D11_FOG_MODES = 4;
static constexpr int D3D11_PIXEL_SHADER_TYPES = 7;
// The standard 3D selection's light numbers: six slots, and three slots by type or by class.
static constexpr int D3D11_LIGHT_NUMBERS6 = 84;
static constexpr int D3D11_LIGHT_NUMBERS3 = 20;
static constexpr int D3D11_LIGHT_CLASSES3 = 10;

// Blend-Graph types of the textured pixel-shader groups: none, cross-fade, border, alpha.
enum : int { D3D11_PS_GROUP_PLAIN = 0, D3D11_PS_GROUP_FADE = 1, D3D11_PS_GROUP_BORDER = 2, D3D11_PS_GROUP_ALPHA = 3 };

// Border blending with a range above 1: three bands by range, each a scale, a start of the
// parameter's ramp, its half point and the slope above the half point.
struct D3D11_BORDER_BAND {
  int32_t MaxRange;
  float Scale;
  int32_t Start, Half, Slope;
};
static const D3D11_BORDER_BAND D3D11BorderBands[3] = {
    {64, 4.0f, 1280, 1024, 64},
    {128, 2.0f, 768, 512, 128},
    {255, 1.0f, 512, 256, 255},
};

// ---- Internal functions --------------------------------------------------------------------------

#define SC g_GraphicsD3D11StateCache
#define DS g_GraphicsD3D11DrawState

// The alpha test a draw ends up with.
struct D3D11_ALPHA_CHOICE {
  int On, Compare, Reference, Variant;
};

static D3D11_ALPHA_CHOICE Select_Explicit(void) {
  const int compare = DS.SettingsAlphaTestMode;
  return D3D11_ALPHA_CHOICE{1, compare, DS.SettingsAlphaTestRef, Graphics_D3D11_Shader_AlphaTestVariant(1, compare)};
}

static D3D11_ALPHA_CHOICE Select_DefaultTest(bool on) {
  return D3D11_ALPHA_CHOICE{on ? 1 : 0, D3D11_ALPHA_GREATER, 0, 0};
}

// The factor colour of border blending with a range above 1 (integer steps truncate toward zero).
static void Select_BorderFactor(int param, int range, float factor[4]) {
  const D3D11_BORDER_BAND *band = &D3D11BorderBands[2];
  for (const D3D11_BORDER_BAND &b : D3D11BorderBands) {
    if (range <= b.MaxRange) {
      band = &b;
      break;
    }
  }
  const int n = band->Start - param * band->Start / 255;
  const float a = n < band->Half ? float(255 - n * 255 / band->Half) / -255.0f
                                 : float((n - band->Half) * band->Slope / 256) / 255.0f;
  factor[0] = 0.0f;
  factor[1] = 0.0f;
  factor[2] = band->Scale;
  factor[3] = a;
}

// Shadow slots 0-2 as views 8-10 with clamped, linearly filtered samplers; the view count after them.
static int Select_ShadowViews(ID3D11ShaderResourceView **views, int viewCount) {
  const GRAPHICS_DRAW_SETTINGS &settings = g_GraphicsSystem.DrawSettings;
  if (settings.ShadowMapSlotCount <= 0) return viewCount;
  for (int i = 0; i < GRAPHICS_SHADOWMAP_SLOTS; ++i) {
    SHADOWMAP_HANDLE_DATA *map = settings.ShadowMapSlots[i] > 0 ? Graphics_ShadowMap_GetData(settings.ShadowMapSlots[i], 0)
                                                                 : nullptr;
    if (map == nullptr) continue;
    const int slot = D3D11_SHADOWMAP_RESOURCE_SLOT + i;
    views[slot] = Graphics_D3D11_ShadowMapObjects(map)->View;
    if (Graphics_D3D11_StateCache_SetSamplerAddressU(GRAPHICS_TEXADDRESS_CLAMP, slot) >= 0 &&
        Graphics_D3D11_StateCache_SetSamplerAddressV(GRAPHICS_TEXADDRESS_CLAMP, slot) >= 0) {
      Graphics_D3D11_StateCache_SetSamplerAddressW(GRAPHICS_TEXADDRESS_CLAMP, slot);
    }
    Graphics_D3D11_StateCache_SetSamplerFilter(D3D11_SHADOW_SAMPLER_FILTER, slot);
    viewCount = slot + 1;
  }
  return viewCount;
}

// A shader of a pack group, made from its code slot the first time; null when it cannot be made.
template <typename OBJECT, typename CREATE>
static OBJECT *Select_PackShader(OBJECT **objects, int index, const SHADER_CODE_SLOT &slot, CREATE create) {
  if (objects[index] == nullptr && (slot.Code == nullptr || create(&slot, &objects[index], 1) < 0)) return nullptr;
  return objects[index];
}

// The pixel constants leave a colour as it is: no alpha multiply and no added colour.
static bool Select_PixelConstantsPlain(void) {
  const GRAPHICS_D3D11_CONSTBUFFER *record = g_GraphicsD3D11.EngineBuffers[D3D11_CB_PIXEL];
  if (record == nullptr || record->Size < D3D11_CB_PIXEL_ADDED_COLOR + 16) return false;
  float mulAlpha = 0.0f, added[3] = {};
  std::memcpy(&mulAlpha, record->Data + D3D11_CB_PIXEL_MUL_ALPHA, sizeof(mulAlpha));
  std::memcpy(added, record->Data + D3D11_CB_PIXEL_ADDED_COLOR, sizeof(added));
  return mulAlpha == 0.0f && added[0] == 0.0f && added[1] == 0.0f && added[2] == 0.0f;
}

// ---- Public functions ----------------------------------------------------------------------------

int Graphics_D3D11_BlendRowOf(int mode, int textured, int blendTexture) {
  if (mode < 0 || mode >= D3D11_BLEND_PRESET_COUNT) mode = 0;
  if (mode == 3) return 16;
  if (mode != 0) return mode;
  int row = g_GraphicsSystem.DrawSettings.TargetHasAlpha ? 14 : 0;
  if (textured) {
    const bool toAlpha = blendTexture ? (DS.BlendGraphType == 1 || DS.TextureAlphaTest || DS.TextureAlphaBlend)
                                      : DS.TextureAlphaBlend != 0;
    if (toAlpha) row = 1;
  }
  return row;
}

int Graphics_D3D11_Shader_AlphaTestVariant(int enable, int compare) {
  return enable != 0 && compare != D3D11_ALPHA_GREATER ? 1 : 0;
}

int Graphics_D3D11_StateCache_PrepareNormalDraw(void) {
  if (g_DirectXAPI.Context == nullptr) return -1;
  GRAPHICS_D3D11_SYSTEM &s = g_GraphicsD3D11;
  GRAPHICS_D3D11_VERTEX_BATCH &batch = g_GraphicsD3D11Batch;
  // Vertices already queued were meant for the shader and texture kind in force.
  if (batch.VertexCount > 0) Graphics_D3D11_FlushPending();
  DS.ShaderSetupNeeded = 0;
  DS.TextureChanged = 0;
  SC.DeviceStateChanged = 1;

  const bool textured = DS.TextureView != nullptr;
  const bool blendTexture = textured && DS.BlendTextureView != nullptr;
  int row = Graphics_D3D11_BlendRowOf(DS.SettingsBlendMode, textured, DS.BlendTextureView != nullptr);
  const D3D11_BLEND_PRESET &preset = GraphicsD3D11BlendPresets[row];
  const int type = preset.PixelShaderType;
  const int noTextureAlpha =
      !DS.TextureAlphaBlend && !DS.TextureAlphaTest && (!SC.DepthStencilDesc.DepthEnable || blendTexture) ? 1 : 0;
  const int colourSwitch = DS.PixelSwitchB != 0 ? 1 : 0;
  const bool explicitTest = DS.SettingsAlphaTestMode != -1;

  ID3D11ShaderResourceView *views[D3D11_SHADOWMAP_RESOURCE_SLOT + GRAPHICS_SHADOWMAP_SLOTS] = {};
  int viewCount = 0;
  D3D11_ALPHA_CHOICE alpha = {0, D3D11_ALPHA_GREATER, 0, 0};
  float factor[4] = {};
  bool factorSet = false;
  int group = -1;
  batch.DrawNothing = 0;
  if (!textured) {
    alpha = explicitTest ? Select_Explicit() : Select_DefaultTest(false);
    batch.TextureKind = D3D11_TEXKIND_NONE;
  } else if (!blendTexture) {
    if (explicitTest) {
      alpha = Select_Explicit();
    } else if (DS.TextureAlphaTest) {
      alpha = D3D11_ALPHA_CHOICE{1, D3D11_ALPHA_GREATER, D3D11_TEXTURE_ALPHA_TEST_REF, 0};
    } else {
      alpha = Select_DefaultTest(preset.Enable && preset.DefaultAlphaTest);
    }
    group = D3D11_PS_GROUP_PLAIN;
    batch.TextureKind = D3D11_TEXKIND_ONE;
    views[0] = DS.TextureView;
    viewCount = 1;
  } else {
    batch.TextureKind = D3D11_TEXKIND_BLEND;
    views[0] = DS.TextureView;
    views[1] = DS.BlendTextureView;
    viewCount = 2;
    const int param = DS.BlendGraphParam[0];
    switch (DS.BlendGraphType) {
      case 0:
        alpha = explicitTest ? Select_Explicit()
                             : Select_DefaultTest(DS.TextureAlphaTest || preset.Enable || DS.TextureAlphaBlend);
        alpha.Variant = Graphics_D3D11_Shader_AlphaTestVariant(alpha.On, alpha.Compare);
        factor[0] = factor[1] = factor[2] = 1.0f;
        factor[3] = float(param) / 255.0f;
        factorSet = true;
        group = D3D11_PS_GROUP_FADE;
        break;
      case 1: {
        const int range = DS.BlendGraphParam[1];
        batch.DrawNothing = param == 255 ? 1 : 0;
        if (range <= 1) {
          row = 0;
          const bool textureAlpha = DS.TextureAlphaTest || DS.TextureAlphaBlend;
          alpha = D3D11_ALPHA_CHOICE{1, D3D11_ALPHA_GREATER_EQUAL, textureAlpha && param == 0 ? 1 : param, 1};
          factor[2] = 1.0f;
        } else {
          Select_BorderFactor(param, range, factor);
        }
        factorSet = true;
        group = D3D11_PS_GROUP_BORDER;
        break;
      }
      case 2:
        alpha = explicitTest ? Select_Explicit() : Select_DefaultTest(preset.Enable != 0);
        group = D3D11_PS_GROUP_ALPHA;
        break;
      default: break;
    }
  }

  ID3D11PixelShader *shader = nullptr;
  if (!textured) {
    shader = s.UntexturedPS[type * 2 + alpha.Variant];
  } else if (group >= 0) {
    const int index = ((type * 2 + colourSwitch) * 2 + noTextureAlpha) * 2 + alpha.Variant;
    shader = s.TexturedPS[group * D3D11_BASE_TEXTURED_GROUP + index];
  }

  viewCount = Select_ShadowViews(views, viewCount);
  if (viewCount > 0) Graphics_D3D11_StateCache_SetPSResources(0, viewCount, views);
  if (alpha.On) {
    Graphics_D3D11_StateCache_SetAlphaTestRef(alpha.Reference);
    Graphics_D3D11_StateCache_SetAlphaTestCompare(alpha.Compare);
  } else {
    Graphics_D3D11_StateCache_SetAlphaTestRef(-1);
    Graphics_D3D11_StateCache_SetAlphaTestCompare(D3D11_ALPHA_GREATER);
  }
  SC.AlphaTestEnable = alpha.On;
  SC.AlphaTestVariant = alpha.Variant;
  if (factorSet) Graphics_D3D11_StateCache_SetFactorColor(factor);
  Graphics_D3D11_StateCache_SetBlendDesc(row, DS.SettingsBlendCustom, DS.PixelSwitchA);
  if (shader != SC.PixelShader) Graphics_D3D11_StateCache_SetPixelShader(shader, D3D11_PS_BASE);
  return 0;
}

int Graphics_D3D11_Shader_Normal3DDraw_Setup(void) {
  GRAPHICS_D3D11_SYSTEM &s = g_GraphicsD3D11;
  if (Graphics_D3D11_ShaderPack_LoadNormal3D() == 0) return 0;
  const int noTextureAlpha = !DS.TextureAlphaBlend && !DS.TextureAlphaTest && !SC.DepthStencilDesc.DepthEnable ? 1 : 0;
  Graphics_D3D11_Draw_SetPixelSwitchC(noTextureAlpha);

  const int row = Graphics_D3D11_BlendRowOf(DS.SettingsBlendMode, DS.TextureView != nullptr, 0);
  const int type = GraphicsD3D11BlendPresets[row].PixelShaderType;
  const int av = SC.AlphaTestVariant != 0 ? 1 : 0;
  const int shadowed = g_GraphicsSystem.DrawSettings.ShadowMapSlotCount != 0 ? 1 : 0;
  const int fog = SC.FogEnable && SC.FogMode >= 0 && SC.FogMode < D3D11_FOG_MODES ? SC.FogMode : 0;
  const SHADER_CODE_SLOT *slots = s.Normal3DSlots;
  // The forms below stand in for the base groups' pair only where their code is in the table; each
  // draws the picture of the pair it stands in for.
  // An untextured draw multiplies by the white texture's texel: the forms that do not sample it
  // draw the same picture without the sampling and the texture coordinates, on the pixel shaders
  // that have them (without shadows).
  const bool untextured = DS.Untextured3D != 0 && !shadowed;
  // Specular off makes the specular term zero: the forms without it leave out its work and its
  // output (the vertex shaders that have them, without shadows).
  const bool noSpecular = !SC.SpecularEnable && !shadowed;
  // Untextured, without specular and fog, of the plain blend type without alpha test, alpha multiply
  // or added colour: the pixel is the lit or vertex colour alone, and the plain pixel shader reads
  // nothing else (the other inputs go uninterpolated).
  // Its vertex shaders write the colour alone: a software rasteriser shades, stores and clips every
  // output a vertex shader writes, read or not.
  const bool plain = untextured && noSpecular && fog == 0 && type == 0 && av == 0 && !SC.AlphaTestEnable &&
                     slots[D3D11_N3D_PS_PLAIN].Code != nullptr && Select_PixelConstantsPlain();

  int vsIndex = 0, psIndex = 0;
  ID3D11VertexShader **vsObjects = nullptr;
  ID3D11PixelShader **psObjects = nullptr;
  int vsSlot = 0, psSlot = 0;
  if (g_GraphicsSystem.DrawSettings.DrawingShadowMap) {
    vsObjects = s.Normal3DVSShadowDraw, vsSlot = D3D11_N3D_VS_SHADOWDRAW, vsIndex = 0;
    psObjects = s.Normal3DPSShadowDraw, psSlot = D3D11_N3D_PS_SHADOWDRAW, psIndex = av;
  } else if (!SC.LightingEnable) {
    vsObjects = s.Normal3DVSUnlit, vsSlot = D3D11_N3D_VS_UNLIT, vsIndex = fog;
    psObjects = s.Normal3DPSUnlit, psSlot = D3D11_N3D_PS_UNLIT, psIndex = type * 2 + av;
    if (untextured && slots[D3D11_N3D_PS_UNLIT_UNTEXTURED + psIndex].Code != nullptr) {
      psObjects = s.Normal3DPSUnlitUntextured, psSlot = D3D11_N3D_PS_UNLIT_UNTEXTURED;
    }
    if (noSpecular && slots[D3D11_N3D_VS_UNLIT_NOSPECULAR + vsIndex].Code != nullptr) {
      vsObjects = s.Normal3DVSUnlitNoSpecular, vsSlot = D3D11_N3D_VS_UNLIT_NOSPECULAR;
    }
    if (plain && slots[D3D11_N3D_VS_UNLIT_PLAIN].Code != nullptr) {
      vsObjects = s.Normal3DVSUnlitPlain, vsSlot = D3D11_N3D_VS_UNLIT_PLAIN, vsIndex = 0;
      psObjects = s.Normal3DPSPlain, psSlot = D3D11_N3D_PS_PLAIN, psIndex = 0;
    }
  } else {
    int types[D3D11_LIGHT_SLOTS];
    for (int i = 0; i < D3D11_LIGHT_SLOTS; ++i) {
      const int t = SC.Lights[i].Type;
      types[i] = SC.LightEnable[i] && t >= LIGHT_KIND_POINT && t <= LIGHT_KIND_DIRECTIONAL ? t : 0;
    }
    int six = 0;
    for (int t : types) six = six * 4 + t;
    const int l = s.LightCombination6[six];
    const int j = s.LightCombination3[(types[0] * 4 + types[1]) * 4 + types[2]];
    // Classes: none, point or spot, directional.
    auto lightClass = [](int t) { return t == 0 ? 0 : (t == LIGHT_KIND_DIRECTIONAL ? 2 : 1); };
    const int k = s.LightClass3[(lightClass(types[0]) * 3 + lightClass(types[1])) * 3 + lightClass(types[2])];
    const int perPixelVS = fog + D3D11_FOG_MODES * shadowed;
    const int perPixelPS = ((shadowed * D3D11_LIGHT_NUMBERS6 + l) * D3D11_PIXEL_SHADER_TYPES + type) * 2 + av;
    const bool perPixel = (g_GraphicsLight.SlotCount > 3 || s.PerPixelLighting) &&
                          slots[D3D11_N3D_VS_PERPIXEL + perPixelVS].Code != nullptr &&
                          slots[D3D11_N3D_PS_PERPIXEL + perPixelPS].Code != nullptr;
    if (perPixel) {
      vsObjects = s.Normal3DVSPerPixel, vsSlot = D3D11_N3D_VS_PERPIXEL, vsIndex = perPixelVS;
      psObjects = s.Normal3DPSPerPixel, psSlot = D3D11_N3D_PS_PERPIXEL, psIndex = perPixelPS;
    } else {
      vsObjects = s.Normal3DVSPerVertex, vsSlot = D3D11_N3D_VS_PERVERTEX;
      vsIndex = perPixelVS * D3D11_LIGHT_NUMBERS3 + j;
      psObjects = s.Normal3DPSPerVertex, psSlot = D3D11_N3D_PS_PERVERTEX;
      psIndex = ((shadowed * D3D11_LIGHT_CLASSES3 + k) * D3D11_PIXEL_SHADER_TYPES + type) * 2 + av;
      if (untextured && slots[D3D11_N3D_PS_PERVERTEX_UNTEXTURED + psIndex].Code != nullptr) {
        psObjects = s.Normal3DPSPerVertexUntextured, psSlot = D3D11_N3D_PS_PERVERTEX_UNTEXTURED;
      }
      if (noSpecular && slots[D3D11_N3D_VS_PERVERTEX_NOSPECULAR + vsIndex].Code != nullptr) {
        vsObjects = s.Normal3DVSPerVertexNoSpecular, vsSlot = D3D11_N3D_VS_PERVERTEX_NOSPECULAR;
      }
      if (plain && slots[D3D11_N3D_VS_PERVERTEX_PLAIN + j].Code != nullptr) {
        vsObjects = s.Normal3DVSPerVertexPlain, vsSlot = D3D11_N3D_VS_PERVERTEX_PLAIN, vsIndex = j;
        psObjects = s.Normal3DPSPlain, psSlot = D3D11_N3D_PS_PLAIN, psIndex = 0;
      }
    }
  }

  ID3D11VertexShader *vs = Select_PackShader(vsObjects, vsIndex, slots[vsSlot + vsIndex], Graphics_D3D11_CreateVertexShaderArray);
  if (vs == nullptr) {
    Log_AddUtf16(u"Graphics_D3D11_Shader_Normal3DDraw_Setup で頂点シェーダーの作成に失敗しました\n");
    return 0;
  }
  Graphics_D3D11_StateCache_SetVertexShader(vs, 0);
  if (SC.GeometryShader != nullptr) Graphics_D3D11_StateCache_ClearGeometryShader();
  ID3D11PixelShader *ps = Select_PackShader(psObjects, psIndex, slots[psSlot + psIndex], Graphics_D3D11_CreatePixelShaderArray);
  if (ps == nullptr) {
    Log_AddUtf16(u"Graphics_D3D11_Shader_Normal3DDraw_Setup でピクセルシェーダーの作成に失敗しました\n");
    return 0;
  }
  Graphics_D3D11_StateCache_SetPixelShader(ps, D3D11_PS_STANDARD_3D);
  return 1;
}
