// Direct3D 9 3D and model shader selection: the lit 3D draw's state, or the model renderer's four
// indices, turned into slots of the standard 3D or model pack, each shader made from its code the
// first time it is wanted and bound through the state cache.
// Calls: the shader packs and constants (QnGraphicsD3D9Shader), the state cache, the wrapper layer,
// the front end's lights and shadow-map slots, QnLog.
// State: the packs' shader objects in g_GraphicsD3D9; main thread.

#include "QnGraphicsD3D9.h"
#include "QnGraphics.h"
#include "QnGraphicsLight.h"
#include "QnGraphicsSetting.h"
#include "QnGraphicsShadowMap.h"
#include "QnLog.h"

#include <cstring>

#define SC g_GraphicsD3D9StateCache

// ---- Constants -----------------------------------------------------------------------------------

static constexpr int D3D9_PS_ADDED_COLOR = 22;
static constexpr int D3D9_PS_IGNORE_COLOR = 23;
static constexpr int D3D9_PS_STAGE_FORM = 24;
static constexpr int D3D9_PS_DRAW_PRODUCTS = 74;
static constexpr int D3D9_VS_PROJECTION = 2, D3D9_VS_VIEW = 6, D3D9_VS_WORLD = 94, D3D9_VS_COMBINED = 98;

// The colour form of each stage kind: rgb' = (p0 + p1 a) + rgb (q0 + q1 a + q2 vertex alpha), as
// (p0, p1, q0, q1), (q2, 0, 0, 0): plain, towards white by alpha, inverted, four times, times the
// vertex alpha, alpha less the colour times the vertex alpha, four times and times the vertex alpha.
static const float D3D9StageForms[7][8] = {
    {0, 0, 1, 0, 0, 0, 0, 0},  {1, -1, 0, 1, 0, 0, 0, 0}, {1, 0, -1, 0, 0, 0, 0, 0}, {0, 0, 4, 0, 0, 0, 0, 0},
    {0, 0, 0, 0, 1, 0, 0, 0},  {0, 1, 0, 0, -1, 0, 0, 0}, {0, 0, 0, 0, 4, 0, 0, 0},
};

// ---- Internal functions --------------------------------------------------------------------------

// The slot's shader of a pack table, made from its code on first use; null when the pack has no
// code there or the device refused it.
static IUnknown *Select9_TableShader(const uint8_t *const *codes, IUnknown **shaders, int count, int slot, bool vertex) {
  if (slot < 0 || slot >= count) return nullptr;
  if (shaders[slot] != nullptr) return shaders[slot];
  const DWORD *code = reinterpret_cast<const DWORD *>(codes[slot]);
  if (code == nullptr) return nullptr;
  if (vertex) {
    IDirect3DVertexShader9 *shader = nullptr;
    if (Wrap_IDirect3DDevice9_CreateVertexShader_Async(code, &shader, 0) != D3D_OK) return nullptr;
    shaders[slot] = shader;
  } else {
    IDirect3DPixelShader9 *shader = nullptr;
    if (Wrap_IDirect3DDevice9_CreatePixelShader_Async(code, &shader, 0) != D3D_OK) return nullptr;
    shaders[slot] = shader;
  }
  return shaders[slot];
}

static IUnknown *Select9_Shader(int slot, bool vertex) {
  return Select9_TableShader(g_GraphicsD3D9.Normal3DCode, g_GraphicsD3D9.Normal3DShaders, D3D9_NORMAL3D_SLOTS, slot, vertex);
}

static IUnknown *Select9_ModelShader(int slot, bool vertex) {
  return Select9_TableShader(g_GraphicsD3D9.ModelCode, g_GraphicsD3D9.ModelShaders, D3D9_MODEL_SLOTS, slot, vertex);
}

static void Select9_BindVertex(IUnknown *shader) {
  IDirect3DVertexShader9 *vs = static_cast<IDirect3DVertexShader9 *>(shader);
  if (SC.vertexShader != vs || SC.vertexShaderOwned || SC.forceRefresh) Graphics_D3D9_StateCache_SetVertexShader(vs, 0);
}

static void Select9_BindPixel(IUnknown *shader) {
  IDirect3DPixelShader9 *ps = static_cast<IDirect3DPixelShader9 *>(shader);
  if (SC.pixelShader != ps || SC.pixelShaderOwned || SC.forceRefresh) Graphics_D3D9_StateCache_SetPixelShader(ps, 0);
}

// The added colour register (0, red, green, blue) as sent: zero leaves the colour as it is.
static bool Select9_NoAddedColour(void) {
  float added[4];
  std::memcpy(added, g_GraphicsD3D9ShaderConst.areas[SHADERCONST_PS_FLOAT][0].values + size_t(D3D9_PS_ADDED_COLOR) * 16,
              sizeof(added));
  return added[1] == 0.0f && added[2] == 0.0f && added[3] == 0.0f;
}

static void Select9_WritePixel(int first, const float *values, int count) {
  Graphics_D3D9_ShaderConstant_Write(&g_GraphicsD3D9ShaderConst, SHADERCONST_PS_FLOAT, 0, first, values, count, 1);
}

// The untextured forms' registers for a draw of one diffuse colour: the scene's ambient term plus
// the directional lights' ambient products (which do not fall off), with the colour's alpha, and
// each light's diffuse colour times the draw's, summed and multiplied as the other forms do per
// pixel. The colour is the one the vertex shader would pass on (the material's when the colour
// source says so).
static void Select9_WriteDrawProducts(uint32_t colour) {
  const float fromVertex[4] = {float((colour >> 16) & 0xFF) / 255.0f, float((colour >> 8) & 0xFF) / 255.0f,
                               float(colour & 0xFF) / 255.0f, float(colour >> 24) / 255.0f};
  const D3DCOLORVALUE &m = SC.material.Diffuse, &a = SC.material.Ambient, &e = SC.material.Emissive;
  const float fromMaterial[4] = {m.r, m.g, m.b, m.a};
  const float *dm = SC.diffuseFromVertex ? fromVertex : fromMaterial;
  float values[4 * 7] = {SC.ambientF[0] * a.r + e.r, SC.ambientF[1] * a.g + e.g, SC.ambientF[2] * a.b + e.b, dm[3]};
  for (int slot = 0; slot < 6; ++slot) {
    if (!SC.lightEnable[slot]) continue;
    const D3DLIGHT9 &l = SC.lights[slot];
    if (l.Type == D3DLIGHT_DIRECTIONAL) {
      values[0] += a.r * l.Ambient.r;
      values[1] += a.g * l.Ambient.g;
      values[2] += a.b * l.Ambient.b;
    }
    float *product = values + 4 * (1 + slot);
    product[0] = l.Diffuse.r * dm[0];
    product[1] = l.Diffuse.g * dm[1];
    product[2] = l.Diffuse.b * dm[2];
  }
  Select9_WritePixel(D3D9_PS_DRAW_PRODUCTS, values, 7);
}

// The per-pixel vertex shaders without shadows take world x view, world x view x projection and the
// upper 3 x 3 of world times view's as columns (registers 98-108), made here from the registers the
// other forms read, so that each vertex is transformed once instead of three times.
static void Select9_WriteCombinedTransforms(void) {
  const uint8_t *values = g_GraphicsD3D9ShaderConst.areas[SHADERCONST_VS_FLOAT][0].values;
  // A matrix held as four column registers from register first: element [row][column].
  auto read = [values](int first, float m[4][4]) {
    float columns[16];
    std::memcpy(columns, values + size_t(first) * 16, sizeof(columns));
    for (int r = 0; r < 4; ++r) {
      for (int c = 0; c < 4; ++c) m[r][c] = columns[c * 4 + r];
    }
  };
  float world[4][4], view[4][4], projection[4][4], worldView[4][4] = {}, toClip[4][4] = {};
  read(D3D9_VS_WORLD, world);
  read(D3D9_VS_VIEW, view);
  read(D3D9_VS_PROJECTION, projection);
  float out[4 * 11] = {};
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) {
      for (int k = 0; k < 4; ++k) worldView[r][c] += world[r][k] * view[k][c];
    }
  }
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) {
      for (int k = 0; k < 4; ++k) toClip[r][c] += worldView[r][k] * projection[k][c];
      out[c * 4 + r] = worldView[r][c];
      out[16 + c * 4 + r] = toClip[r][c];
    }
  }
  // Normals take the upper 3 x 3 of each, as the other forms do.
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) {
      float sum = 0.0f;
      for (int k = 0; k < 3; ++k) sum += world[r][k] * view[k][c];
      out[32 + c * 4 + r] = sum;
    }
  }
  Graphics_D3D9_ShaderConstant_Write(&g_GraphicsD3D9ShaderConst, SHADERCONST_VS_FLOAT, 0, D3D9_VS_COMBINED, out, 11, 1);
}

// ---- Interface -----------------------------------------------------------------------------------

void Graphics_D3D9_Shader_ReleasePackShaders(void) {
  for (IUnknown *&shader : g_GraphicsD3D9.Normal3DShaders) Wrap_ReleaseD3D9(shader);
  for (IUnknown *&shader : g_GraphicsD3D9.ModelShaders) Wrap_ReleaseD3D9(shader);
}

int Graphics_D3D9_Shader_Normal3DDraw_Setup(int vertexSpecular, const uint32_t *oneColour) {
  GRAPHICS_D3D9_SYSTEM &s = g_GraphicsD3D9;
  const GRAPHICS_DRAW_SETTINGS &settings = g_GraphicsSystem.DrawSettings;
  if (!g_GraphicsSystem.ShadersAvailable || g_DirectX9API.Device == nullptr) return 0;
  if (Graphics_D3D9_ShaderPack_LoadNormal3D() == 0) return 0;

  // Texture colour to white when asked; texture alpha to one when nothing reads it.
  const float ignore = SC.ignoreTextureColor ? 1.0f : 0.0f;
  const float noAlpha = !SC.textureHasAlpha && !SC.transparentColor && !SC.zEnable ? 1.0f : 0.0f;
  const float ignoreVector[4] = {ignore, ignore, ignore, noAlpha};
  if (std::memcmp(ignoreVector, SC.ignoreColorConst, sizeof(ignoreVector)) != 0 || SC.forceRefresh) {
    std::memcpy(SC.ignoreColorConst, ignoreVector, sizeof(ignoreVector));
    Select9_WritePixel(D3D9_PS_IGNORE_COLOR, ignoreVector, 1);
  }

  int mode = SC.blendMode;
  if (mode < 0 || mode >= 33) mode = 0;
  if (mode == 0) mode = SC.texture != nullptr && SC.textureHasAlpha ? 1 : (settings.TargetHasAlpha ? 14 : 0);
  else if (mode == 3) mode = 16;
  const int kind = GraphicsD3D9BlendModeTable[mode].stageKind;
  Select9_WritePixel(D3D9_PS_STAGE_FORM, D3D9StageForms[kind >= 0 && kind < 7 ? kind : 0], 2);

  const bool model3 = s.VS30 && s.PS30;
  const int sm3 = model3 ? 2 : 0;
  const int spec = SC.specularFromVertex ? (vertexSpecular ? 1 : 0)
                                         : SC.material.Specular.r > 1e-5f || SC.material.Specular.g > 1e-5f ||
                                               SC.material.Specular.b > 1e-5f;
  int shadow = 0;
  for (int slot = 0; slot < GRAPHICS_SHADOWMAP_SLOTS; ++slot) shadow |= settings.ShadowMapSlots[slot] > 0 ? 1 : 0;
  const int fog = SC.fogEnable && SC.fogMode >= 0 && SC.fogMode < 4 ? SC.fogMode : 0;

  int vsSlot = -1, psSlot = -1, vs3Slot = -1, ps3Slot = -1, ps3Plain = -1;
  if (settings.DrawingShadowMap) {
    vsSlot = D3D9_N3D_VS_SHADOWDRAW;
    psSlot = D3D9_N3D_PS_SHADOWDRAW;
  } else if (!SC.lighting) {
    vsSlot = D3D9_N3D_VS_UNLIT + fog;
    psSlot = D3D9_N3D_PS_UNLIT + kind;
  } else {
    int t[6] = {};
    for (int slot = 0; slot < 6; ++slot) {
      if (SC.lightEnable[slot]) t[slot] = int(SC.lights[slot].Type) & 3;
    }
    auto lightClass = [](int type) { return type == 0 ? 0 : type == D3DLIGHT_DIRECTIONAL ? 2 : 1; };
    const int combo3 = s.LightComboTable3[t[0] * 16 + t[1] * 4 + t[2]];
    const int classes = s.LightClassComboTable3[lightClass(t[0]) * 9 + lightClass(t[1]) * 3 + lightClass(t[2])];
    const int combo6 = s.LightComboTable6[t[0] * 1024 + t[1] * 256 + t[2] * 64 + t[3] * 16 + t[4] * 4 + t[5]];
    vsSlot = D3D9_N3D_VS_LIT + spec + 2 * (combo3 + 20 * (fog + 4 * (sm3 + shadow)));
    psSlot = D3D9_N3D_PS_LIT + (spec + 2 * (classes + 10 * (sm3 + shadow))) * 7 + kind;
    if (combo6 != 0 && model3) {
      vs3Slot = D3D9_N3D_VS3 + fog + 4 * shadow;
      ps3Slot = D3D9_N3D_PS3 + (spec + 2 * (84 * shadow + combo6)) * 7 + kind;
      // Multiplying by the white texture's texel changes nothing, nor does the plain stage kind's
      // form, nor a fog factor of 1 or an added colour of zero, and one colour needs no
      // interpolating: the form without them draws the same picture for less of the rasteriser's work.
      if (oneColour != nullptr && !shadow && kind == 0 && Select9_NoAddedColour()) {
        ps3Plain = D3D9_N3D_PS3_UNTEXTURED + (fog != 0 ? 1 : 0) + 2 * (spec + 2 * combo6);
      }
    }
  }
  const bool pairExists = vs3Slot >= 0 && s.Normal3DCode[vs3Slot] != nullptr && s.Normal3DCode[ps3Slot] != nullptr;
  const bool wantPair = pairExists && (g_GraphicsLight.SlotCount > 3 || s.PerPixelLighting);

  IUnknown *vs = wantPair ? nullptr : Select9_Shader(vsSlot, true);
  IUnknown *ps = wantPair ? nullptr : Select9_Shader(psSlot, false);
  if ((vs == nullptr || ps == nullptr) && pairExists) {
    IUnknown *vs3 = Select9_Shader(vs3Slot, true), *plain3 = Select9_Shader(ps3Plain, false);
    IUnknown *ps3 = plain3 != nullptr ? plain3 : Select9_Shader(ps3Slot, false);
    if (vs3 != nullptr && ps3 != nullptr) {
      vs = vs3, ps = ps3;
      if (!shadow) Select9_WriteCombinedTransforms();
      if (ps3 == plain3) Select9_WriteDrawProducts(*oneColour);
    }
  }
  if (vs == nullptr) {
    Log_AddUtf16(u"Graphics_D3D9_Shader_Normal3DDraw_Setup で頂点シェーダーの作成に失敗しました\n");
    return 0;
  }
  Select9_BindVertex(vs);
  if (ps == nullptr) {
    Log_AddUtf16(u"Graphics_D3D9_Shader_Normal3DDraw_Setup でピクセルシェーダーの作成に失敗しました\n");
    return 0;
  }
  Select9_BindPixel(ps);
  // The blend state binds them when it is built; a draw-mode change since then has reset the filters.
  if (shadow && !settings.DrawingShadowMap) Graphics_D3D9_Blend_BindShadowMaps();
  return 1;
}

void Graphics_D3D9_Shader_ModelSlots(int a, int b, int c, int d, int vs30, int ps30, D3D9_MODEL_SLOT_CHOICE *out) {
  // x / n % m of the choice's mixed-radix digits.
  auto digit = [](int x, int n, int m) { return x / n % m; };
  *out = D3D9_MODEL_SLOT_CHOICE{-1, -1, -1, -1, 0};
  bool vertexFamily0General = false, pixelFamily0General = false;
  if (a >= 0) {
    const int family = digit(a, 3840, 3);
    if (family == 0 && digit(a, 2, 20) == 0) {
      out->vs = D3D9_MODEL_VS_SIMPLE + digit(a, 320, 3) * 4 + digit(a, 40, 4);
    } else if (family == 0) {
      const int x = vs30 ? 1 : digit(a, 1920, 2);
      out->vs = D3D9_MODEL_VS_GENERAL + a % 2 +
                2 * (digit(a, 2, 20) + 20 * (digit(a, 40, 4) + 4 * (digit(a, 160, 2) + 2 * (digit(a, 320, 3) +
                                                                                        3 * (digit(a, 960, 2) + 2 * x)))));
      vertexFamily0General = true;
    } else if (family == 1) {
      out->vs = D3D9_MODEL_VS_FAMILY1 + digit(a, 320, 3);
    } else {
      out->vs = D3D9_MODEL_VS_FAMILY2 + digit(a, 320, 3) * 4 + digit(a, 40, 4);
    }
  }
  if (b >= 0 && b < 48) out->vs3 = D3D9_MODEL_VS3 + b;
  if (c >= 0) {
    const int special = digit(c, 230400, 9), family = digit(c, 76800, 3);
    const int s = ps30 ? 1 : digit(c, 38400, 2), h = digit(c, 19200, 2), q = digit(c, 2, 10);
    const bool alternative = digit(c, 1920, 2) == 1;
    if (special >= 3) {
      out->ps = D3D9_MODEL_PS_SPECIAL + special;
    } else if (family == 0 && !alternative) {
      out->ps = q == 0 ? D3D9_MODEL_PS_PLAIN + digit(c, 3840, 5)
                       : D3D9_MODEL_PS_GENERAL + c % 2 +
                             2 * (q + 10 * (digit(c, 20, 2) + 2 * (digit(c, 40, 2) + 2 * (digit(c, 3840, 5) + 5 * (h + 2 * s)))));
      pixelFamily0General = q != 0;
    } else if (family == 0) {
      out->ps = q == 0 ? D3D9_MODEL_PS_ALT_PLAIN + digit(c, 160, 2) + 2 * digit(c, 960, 2)
                       : D3D9_MODEL_PS_ALT_GENERAL + c % 2 +
                             2 * (q + 10 * (digit(c, 20, 2) +
                                            2 * (digit(c, 40, 2) +
                                                 2 * (digit(c, 80, 2) +
                                                      2 * (digit(c, 160, 2) +
                                                           2 * (digit(c, 320, 3) + 3 * (digit(c, 960, 2) + 2 * (h + 2 * s))))))));
      pixelFamily0General = q != 0;
    } else if (family == 1) {
      out->ps = alternative ? D3D9_MODEL_PS_FAMILY1_ALT + digit(c, 160, 2) + 2 * (digit(c, 320, 3) + 3 * digit(c, 960, 2))
                            : D3D9_MODEL_PS_FAMILY1;
    } else {
      out->ps = D3D9_MODEL_PS_FAMILY2;
    }
  }
  if (d >= 0) {
    const int u = digit(d, 80640, 2), k = digit(d, 2, 84);
    if (digit(d, 161280, 2) == 0) {
      out->ps3 = D3D9_MODEL_PS3_FAMILY0 + d % 2 +
                 2 * (k + 84 * (digit(d, 168, 2) + 2 * (digit(d, 336, 2) + 2 * (digit(d, 16128, 5) + 5 * u))));
    } else {
      out->ps3 = D3D9_MODEL_PS3_FAMILY1 + d % 2 +
                 2 * (k + 84 * (digit(d, 168, 2) +
                                2 * (digit(d, 336, 2) +
                                     2 * (digit(d, 672, 2) + 2 * (digit(d, 1344, 2) + 2 * (digit(d, 2688, 3) + 3 * (digit(d, 8064, 2) + 2 * u)))))));
    }
  }
  out->eligible3 = out->vs3 >= 0 && out->ps3 >= 0 && vs30 && ps30 && vertexFamily0General && pixelFamily0General ? 1 : 0;
}

int Graphics_D3D9_Shader_SetupModel(int vsIndex, int vs3Index, int psIndex, int ps3Index) {
  GRAPHICS_D3D9_SYSTEM &s = g_GraphicsD3D9;
  if (!g_GraphicsSystem.ShadersAvailable || g_DirectX9API.Device == nullptr) return 0;
  if (Graphics_D3D9_ShaderPack_LoadModel() == 0) return 0;
  D3D9_MODEL_SLOT_CHOICE choice;
  Graphics_D3D9_Shader_ModelSlots(vsIndex, vs3Index, psIndex, ps3Index, s.VS30, s.PS30, &choice);
  const bool pairExists = choice.eligible3 && s.ModelCode[choice.vs3] != nullptr && s.ModelCode[choice.ps3] != nullptr;
  const bool wantPair = pairExists && (g_GraphicsD3D9ShaderVariant.extraLights || s.PerPixelLighting);

  IUnknown *vs = nullptr, *ps = nullptr;
  bool pair = wantPair;
  if (!pair) {
    // Lights out of the expected slot order can give a vertex index of one shader model and a pixel
    // index of the other, which the device cannot pair: the shader-model-3 pair or none.
    if (choice.vs >= 0 && choice.ps >= 0 && s.ModelCode[choice.vs] != nullptr && s.ModelCode[choice.ps] != nullptr &&
        s.ModelCode[choice.vs][1] != s.ModelCode[choice.ps][1]) {
      if (!pairExists) return 0;
      pair = true;
    } else {
      vs = choice.vs >= 0 ? Select9_ModelShader(choice.vs, true) : nullptr;
      ps = choice.ps >= 0 ? Select9_ModelShader(choice.ps, false) : nullptr;
      pair = pairExists && ((choice.vs >= 0 && vs == nullptr) || (choice.ps >= 0 && ps == nullptr));
    }
  }
  if (pair) {
    vs = Select9_ModelShader(choice.vs3, true);
    ps = Select9_ModelShader(choice.ps3, false);
    if (vs == nullptr || ps == nullptr) return 0;
  } else {
    if (choice.vs >= 0 && vs == nullptr) return 0;
    if (choice.ps >= 0 && ps == nullptr) return 0;
  }
  if (vs != nullptr) Select9_BindVertex(vs);
  if (ps != nullptr) Select9_BindPixel(ps);
  return 1;
}
