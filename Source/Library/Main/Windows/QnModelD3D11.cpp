// Direct3D 11 model renderer: one Begin, a Draw per mesh and one End per instance drawn by the front
// end. The draw sets the material and blend state, binds the textures and samplers, chooses each
// triangle list's shaders and input layout from the model pack by index arithmetic, writes the
// frame's world rows or the list's bone matrices, and draws (pack-drawn batches in as few draws as
// the replicated buffers allow); toon materials add an outline pass.
// Calls: the Direct3D 11 state cache and shader packs, the front end's lights, fog, shadow slots and
// matrices, QnModelD3D11Buffer. State: g_MV1D3D11 (bone rows and their buffer view).

#include "QnModelD3D11.h"

#include <cmath>
#include <cstring>

#include "QnGraphics.h"
#include "QnGraphicsGraph.h"
#include "QnGraphicsD3D11Wrapper.h"
#include "QnGraphicsLight.h"
#include "QnGraphicsShadowMap.h"
#include "QnLog.h"

// ---- Constants -----------------------------------------------------------------------------------

#define SC g_GraphicsD3D11StateCache

// Groups of the model pack: first slot of each, in pack order.
enum : int {
  MV1_PS_SHADOW = 0,            // [a]
  MV1_VS_PIXEL = 2,             // [f + 4 (t + 2 (s + 3 h))]
  MV1_PS_PIXEL_TOON1 = 50,      // [a + 2 ((n - 1) + 6 (t + 2 (sg + 2 (dg + 2 h))))]
  MV1_PS_PIXEL_TOON2 = 242,     // [a + 2 ((n - 1) + 6 (sp + 3 h))]
  MV1_PS_PIXEL = 314,           // [a + 2 ((n - 1) + 6 (t + 2 (m + 5 h)))]
  MV1_PS_SPECIAL = 554,         // [a + 2 k]
  MV1_VS_SHADOW = 572,          // [t + 2 s]
  MV1_VS_OUTLINE = 578,         // [f + 4 (t + 2 s)]
  MV1_VS_UNLIT = 608,           // [f + 4 (t + 2 s)]
  MV1_VS_VERTEX = 632,          // [L20 + 20 (f + 4 (t + 2 (s + 3 h)))]
  MV1_PS_SHADOW_TOON2 = 1592,   // [a + 4 sp]
  MV1_PS_UNLIT_TOON2 = 1616,    // [a]
  MV1_PS_UNLIT_TOON1 = 1618,    // [a + 2 dg]; the shadow-map toon-1 shaders follow at + 4
  MV1_PS_UNLIT = 1626,          // [a + 2 m]
  MV1_PS_VERTEX_TOON1 = 1636,   // [a + 2 (L10 + 10 (t + 2 (sg + 2 (dg + 2 h))))]
  MV1_PS_VERTEX_TOON2 = 1956,   // [a + 2 (L10 + 10 (sp + 3 h))]
  MV1_PS_VERTEX = 2076,         // [a + 2 (L10 + 10 (t + 2 (m + 5 h)))]
};

static constexpr int MV1_SAMPLER_LINEAR = 0x15;
static constexpr int MV1_SAMPLER_ANISOTROPIC = 0x55;
static constexpr int MV1_TEXADDRESS_CLAMP = 3;
static constexpr int MV1_TEXTURE_SLOTS = 11;
static constexpr int MV1_SLOT_SHADOW = 8;
static constexpr int MV1_BONE_BYTES = MV1_D3D11_BONE_MATRICES * 48;

// ---- Internal functions --------------------------------------------------------------------------

static bool Draw_ShadowMapBeingDrawn(void) { return g_GraphicsSystem.DrawSettings.DrawingShadowMap != 0; }

// The rows of bone j: a skinning matrix in its stored three-row form.
static void Draw_PutBone(int j, const MATRIX_4X3T *m) {
  std::memcpy(&g_MV1D3D11.BoneRows[j * 12], m->m, 48);
  g_MV1D3D11.BoneRowsDirty = 1;
}

// Uploads the bone rows to their buffer view (made on first use) and binds it to the vertex shader.
static void Draw_UploadBones(void) {
  if (!g_MV1D3D11.BoneRowsDirty) return;
  if (g_MV1D3D11.BoneBuffer == nullptr) {
    // Dynamic, and filled by discarding maps: Wine's Direct3D makes UpdateSubresource on a buffer that
    // queued draws still read wait for its command thread, once per skinned draw.
    D3D11_BUFFER_DESC desc = {};
    desc.Usage = D3D11_USAGE_DYNAMIC;
    desc.ByteWidth = MV1_BONE_BYTES;
    desc.BindFlags = D3D11_BIND_SHADER_RESOURCE;
    desc.CPUAccessFlags = D3D11_CPU_ACCESS_WRITE;
    if (FAILED(Wrap_ID3D11Device_CreateBuffer(&desc, nullptr, &g_MV1D3D11.BoneBuffer))) {
      g_MV1D3D11.BoneBuffer = nullptr;
      return;
    }
    D3D11_SHADER_RESOURCE_VIEW_DESC view = {};
    view.Format = DXGI_FORMAT_R32G32B32A32_FLOAT;
    view.ViewDimension = D3D11_SRV_DIMENSION_BUFFER;
    view.Buffer.FirstElement = 0;
    view.Buffer.NumElements = MV1_D3D11_BONE_MATRICES * 3;
    if (FAILED(Wrap_ID3D11Device_CreateShaderResourceView(g_MV1D3D11.BoneBuffer, &view, &g_MV1D3D11.BoneView))) {
      g_MV1D3D11.BoneView = nullptr;
      return;
    }
  }
  D3D11_MAPPED_SUBRESOURCE mapped = {};
  if (Wrap_ID3D11DeviceContext_Map(g_MV1D3D11.BoneBuffer, 0, D3D11_MAP_WRITE_DISCARD, 0, &mapped) != S_OK) return;
  std::memcpy(mapped.pData, g_MV1D3D11.BoneRows, MV1_BONE_BYTES);
  Wrap_ID3D11DeviceContext_Unmap(g_MV1D3D11.BoneBuffer, 0);
  // Also into the engine's bone buffer, which user shaders read.
  Graphics_D3D11_ConstBuffer_Write(D3D11_CB_BONES, 0, g_MV1D3D11.BoneRows, MV1_BONE_BYTES);
  Wrap_SendPendingDraw();
  g_DirectXAPI.Context->VSSetShaderResources(0, 1, &g_MV1D3D11.BoneView);
  g_MV1D3D11.BoneRowsDirty = 0;
}

static void Draw_Indexed(int indexCount, int startIndex, int baseVertex) {
  Draw_UploadBones();
  Graphics_D3D11_StateCache_ApplyDirtyForModel();
  Wrap_ID3D11DeviceContext_DrawIndexed(UINT(indexCount), UINT(startIndex), baseVertex);
  ++g_GraphicsSystem.DrawSubmissions;
  ++g_MV1D3D11.DrawCalls;
}

// A shader of the model pack, made from its slot the first time; null with the message logged.
template <typename OBJECT, typename CREATE>
static OBJECT *Draw_PackShader(OBJECT **objects, int slot, CREATE create, const char16_t *message) {
  if (objects[slot] == nullptr) {
    const SHADER_CODE_SLOT &code = g_GraphicsD3D11.ModelSlots[slot];
    if (code.Code == nullptr || create(&code, &objects[slot], 1) < 0) {
      objects[slot] = nullptr;
      Log_AddUtf16(message);
      return nullptr;
    }
  }
  return objects[slot];
}

// The lit-light numbers of the first three device light slots, by type and by class.
static void Draw_LightNumbers(int *l20, int *l10, int *enabled) {
  int types[3] = {};
  *enabled = 0;
  for (int i = 0; i < D3D11_LIGHT_SLOTS; ++i) {
    const int t = SC.Lights[i].Type;
    const bool on = SC.LightEnable[i] && t >= 1 && t <= 3;
    if (on) ++*enabled;
    if (i < 3) types[i] = on ? t : 0;
  }
  auto lightClass = [](int t) { return t == 0 ? 0 : (t == 3 ? 2 : 1); };
  *l20 = g_GraphicsD3D11.LightCombination3[(types[0] * 4 + types[1]) * 4 + types[2]];
  *l10 = g_GraphicsD3D11.LightClass3[(lightClass(types[0]) * 3 + lightClass(types[1])) * 3 + lightClass(types[2])];
}


static void Draw_MaterialSampler(const MV1_INST_TEXTURE *texture, int slot) {
  Graphics_D3D11_StateCache_SetSamplerAddressUVW(texture->AddressModeU, texture->AddressModeV, MV1_TEXADDRESS_CLAMP, slot);
  const int filter = texture->FilterMode == 1 ? MV1_SAMPLER_LINEAR : (texture->FilterMode == 2 ? MV1_SAMPLER_ANISOTROPIC : 0);
  Graphics_D3D11_StateCache_SetSamplerFilter(filter, slot);
}

// A material texture into its slot with its sampler; false (slot left as it is) without a texture.
static bool Draw_BindTexture(ID3D11ShaderResourceView **views, int slot, const MV1_INST_TEXTURE *texture) {
  if (texture == nullptr) return false;
  views[slot] = MV1_D3D11_GetTextureShaderResourceView(texture);
  Draw_MaterialSampler(texture, slot);
  return true;
}

// The clamped, linearly filtered sampler of the colour volume and the shadow maps.
static void Draw_ClampSampler(int slot) {
  Graphics_D3D11_StateCache_SetSamplerAddressUVW(MV1_TEXADDRESS_CLAMP, MV1_TEXADDRESS_CLAMP, MV1_TEXADDRESS_CLAMP, slot);
  Graphics_D3D11_StateCache_SetSamplerFilter(MV1_SAMPLER_LINEAR, slot);
}

static const MV1_INST_TEXTURE *Draw_Texture(const MV1_INST_MESH *mesh, int index) {
  const MV1_INST_MODEL *model = mesh->Container->Container;
  return index >= 0 && index < model->Base->TextureCount ? &model->Textures[index] : nullptr;
}

// The sphere map's view: its own image only when opaque, the placeholders for a missing image.
static ID3D11ShaderResourceView *Draw_SphereView(const MV1_INST_TEXTURE *texture, const MV1_INST_MATERIAL *material) {
  const MV1_BASE_TEXTURE *base = texture->BaseData;
  if (texture->UseUserGraph) return MV1_D3D11_GetGraphShaderResourceView(texture->UserGraphHandle);
  if (texture->OwnImageLoaded && texture->OwnImageSemiTransparent == 0) {
    return MV1_D3D11_GetGraphShaderResourceView(texture->OwnGraphHandle);
  }
  if (base->UseUserGraph) return MV1_D3D11_GetGraphShaderResourceView(base->UserGraphHandle);
  if (base->IsDefaultTexture) {
    MV1_D3D11_GetWhiteTextureView();
    return MV1_D3D11_GetGraphShaderResourceView(material->SphereMapBlendType == 2 ? g_MV1Module.WhiteTextureHandle
                                                                                  : g_MV1Module.BlackTextureHandle);
  }
  return MV1_D3D11_GetGraphShaderResourceView(base->GraphHandle);
}

// The blend state of a model blend mode. Modes without a row of their own draw unblended, as on
// Direct3D 9, rather than in whatever blend the last draw left.
static void Draw_SetBlend(int mode, int premultiplied) {
  int preset = 0;
  switch (mode) {
    case 4: case 10: case 11: case 14: preset = mode; break;
    case 1: preset = premultiplied ? 17 : 1; break;
    case 2: preset = premultiplied ? 18 : 2; break;
    case 3: preset = 16; break;
    default: break;
  }
  Graphics_D3D11_StateCache_SetBlendDesc(preset, nullptr, g_GraphicsD3D11DrawState.PixelSwitchA);
}

// Factor colour, added colour and blend state of both passes.
static void Draw_SetBlendAndFactor(MV1_INST_MESH *mesh) {
  const MV1_INST_MATERIAL *material = mesh->Material;
  const MV1_INST_MODEL *model = mesh->Container->Container;
  const int param = mesh->BlendParamOverride != -1 ? mesh->BlendParamOverride : material->DrawBlendParam;
  const float factor[4] = {1.0f, 1.0f, 1.0f, float(param) * mesh->CombinedOpacityRate / 255.0f};
  Graphics_D3D11_StateCache_SetFactorColor(factor);
  SetAddedDrawColor(material->AddColor[0], material->AddColor[1], material->AddColor[2]);
  const int mode = Draw_ShadowMapBeingDrawn() ? 0 : (mesh->BlendModeOverride != -1 ? mesh->BlendModeOverride : material->DrawBlendMode);
  Draw_SetBlend(mode, model->PremultipliedAlphaOutput);
}

// The triangle lists of one pass.
static void Draw_Pass(MV1_INST_MESH *mesh, int listIndex, int pass) {
  MV1_INST_FRAME *frame = mesh->Container;
  MV1_INST_MODEL *model = frame->Container;
  MV1_BASE_MODEL *base = model->Base;
  MV1_BASE_MESH *baseMesh = mesh->BaseData;
  for (int i = 0; i < baseMesh->TriangleListCount; ++i) {
    if (listIndex >= 0 && listIndex != i) continue;
    MV1_BASE_TRIANGLE_LIST *list = &baseMesh->TriangleLists[i];
    MV1_D3D11_LIST_DATA *place = MV1_D3D11_ListData(list);
    // A base whose buffers could not be made has nothing to bind until the device makes them again.
    if (place == nullptr || place->VertexBuffer == nullptr) continue;
    const int indexCount = pass == 0 ? list->IndexCount : list->ToonOutlineIndexCount;
    if (indexCount == 0) continue;
    const int startIndex = pass == 0 ? place->VertexBufferStartIndex : place->VertexBufferOutlineStartIndex;
    const int skinClass = list->VertexType == MV1_VERTEX_TYPE_RIGID && base->UsePackDraw ? 1 : list->VertexType;
    if (MV1_D3D11_ShaderSetup(mesh, skinClass, pass) == 0) continue;
    MV1_INST_TRIANGLE_LIST *listInstance = &mesh->TriangleLists[i];
    ID3D11Buffer *shapeBuffer = MV1_D3D11_InstanceArea(listInstance)->ShapeVertexBuffer;
    Graphics_D3D11_StateCache_SetIndexBuffer(place->VertexBuffer->IndexBuffer, DXGI_FORMAT_R16_UINT);
    Graphics_D3D11_StateCache_SetVertexBuffer(shapeBuffer != nullptr ? shapeBuffer : place->VertexBuffer->VertexBuffer,
                                              place->VertexBuffer->VertexStride);
    const int baseVertex = shapeBuffer != nullptr ? 0 : int(place->VertexBufferStartVertex);
    if (list->VertexType == MV1_VERTEX_TYPE_SKIN_FREEBONE) {
      MAT4F identity;
      Mat4F_SetIdentity(&identity);
      Graphics_D3D11_StateCache_SetWorldMatrix(&identity);
      MV1_D3D11_CpuSkinVertexUpdate(list->Container->Container, list, frame, listInstance);
      Draw_Indexed(indexCount, startIndex, baseVertex);
    } else if (!base->UsePackDraw) {
      if (list->VertexType == MV1_VERTEX_TYPE_RIGID) MV1_D3D11_SetupLocalWorldMatrix(&frame->WorldMatrix);
      else MV1_D3D11_SetupSkinMatrices(frame, list);
      Draw_Indexed(indexCount, startIndex, baseVertex);
    } else {
      // The batch: as many queued copies per draw as the list's replicated buffers hold.
      const int frameNumber = int(frame - model->Frames);
      const MATRIX_4X3T *source = list->VertexType == MV1_VERTEX_TYPE_RIGID
                                      ? model->PackDrawMatrices + frameNumber + base->SkinBoneCount
                                      : model->PackDrawMatrices;
      const int perDraw = list->PackDrawMaxCount > 0 ? list->PackDrawMaxCount : 1;
      for (int remaining = model->PackDrawCount; remaining > 0;) {
        const int n = remaining < perDraw ? remaining : perDraw;
        int bone = 0;
        for (int c = 0; c < n; ++c, source += base->PackDrawMatrixUnit) {
          if (list->VertexType == MV1_VERTEX_TYPE_RIGID) {
            if (bone < MV1_D3D11_BONE_MATRICES) Draw_PutBone(bone++, source);
          } else {
            for (int j = 0; j < list->UseBoneCount && bone < MV1_D3D11_BONE_MATRICES; ++j) {
              const MATRIX_4X3T *m = frame->UseSkinBoneMatrices[list->UseBones[j]];
              Draw_PutBone(bone++, source + (m - model->SkinBoneMatrices));
            }
          }
        }
        Draw_Indexed(n * indexCount, startIndex, baseVertex);
        remaining -= n;
      }
    }
  }
}

// ---- Public functions: shader choice -------------------------------------------------------------

int MV1_D3D11_ShaderSetup(MV1_INST_MESH *mesh, int skinClass, int pass) {
  GRAPHICS_D3D11_SYSTEM &s = g_GraphicsD3D11;
  if (Graphics_D3D11_ShaderPack_LoadModel() == 0) return 0;
  const MV1_INST_MATERIAL *material = mesh->Material;
  const MV1_BASE_MATERIAL *baseMaterial = material->BaseData;
  const int sc = skinClass == 3 ? 0 : skinClass;
  int a = 0;
  if (material->MaterialValueA) {
    a = Graphics_D3D11_Shader_AlphaTestVariant(1, material->MaterialValueB);
    Graphics_D3D11_StateCache_SetAlphaTestRef(material->MaterialValueC);
    // The material's own function, not the one the last 2D draw left in the constants.
    Graphics_D3D11_StateCache_SetAlphaTestCompare(material->MaterialValueB);
  } else {
    Graphics_D3D11_StateCache_SetAlphaTestRef(-1);
  }
  SC.AlphaTestVariant = a;
  const int f = SC.FogEnable && SC.FogMode >= 0 && SC.FogMode <= 3 ? SC.FogMode : 0;
  const int h = g_GraphicsSystem.DrawSettings.ShadowMapSlotCount != 0 ? 1 : 0;
  const int t = baseMaterial->NormalLayerCount > 0 ? 1 : 0;
  const int m = material->DiffuseLayerCount <= 1 ? 0 : material->DiffuseLayers[1].BlendType + 1;
  // The blend type is the file's: one the shader set has no combination for draws as one layer.
  const int mm = m < 0 || m > 4 ? 0 : m;
  const int dg = material->DiffuseGradBlendType == 2 ? 1 : 0;
  const int sg = material->SpecularGradBlendType == 1 ? 1 : 0;
  const int sp = material->SphereMapTexture < 0 ? 0 : (material->SphereMapBlendType == 1 ? 2 : (material->SphereMapBlendType == 2 ? 1 : 0));
  const int k = baseMaterial->Type;

  int vs = 0, ps = 0;
  bool pixelLit = false;
  if (pass == 1) {
    vs = MV1_VS_OUTLINE + f + 4 * (t + 2 * sc);
    ps = MV1_PS_UNLIT + a;
  } else if (Draw_ShadowMapBeingDrawn()) {
    vs = MV1_VS_SHADOW + t + 2 * sc;
    ps = k == 1 ? MV1_PS_UNLIT_TOON1 + 4 + a + 2 * dg : (k == 2 ? MV1_PS_SHADOW_TOON2 + a + 4 * sp : MV1_PS_SHADOW + a);
  } else if (k >= 3 && k <= 8) {
    vs = MV1_VS_UNLIT + 4 * (t + 2 * sc);
    ps = MV1_PS_SPECIAL + a + 2 * k;
  } else if (!SC.LightingEnable) {
    vs = MV1_VS_UNLIT + f + 4 * (t + 2 * sc);
    ps = k == 1 ? MV1_PS_UNLIT_TOON1 + a + 2 * dg : (k == 2 ? MV1_PS_UNLIT_TOON2 + a : MV1_PS_UNLIT + a + 2 * mm);
  } else {
    int l20 = 0, l10 = 0, n = 0;
    Draw_LightNumbers(&l20, &l10, &n);
    if (n > 6) n = 6;
    if (n > 0) {
      const int pvs = MV1_VS_PIXEL + f + 4 * (t + 2 * (sc + 3 * h));
      const int pps = k == 1   ? MV1_PS_PIXEL_TOON1 + a + 2 * ((n - 1) + 6 * (t + 2 * (sg + 2 * (dg + 2 * h))))
                      : k == 2 ? MV1_PS_PIXEL_TOON2 + a + 2 * ((n - 1) + 6 * (sp + 3 * h))
                               : MV1_PS_PIXEL + a + 2 * ((n - 1) + 6 * (t + 2 * (mm + 5 * h)));
      pixelLit = s.ModelSlots[pvs].Code != nullptr && s.ModelSlots[pps].Code != nullptr &&
                 (g_GraphicsLight.SlotCount > 3 || s.PerPixelLighting);
      vs = pvs, ps = pps;
    }
    if (!pixelLit) {
      vs = MV1_VS_VERTEX + l20 + 20 * (f + 4 * (t + 2 * (sc + 3 * h)));
      ps = k == 1   ? MV1_PS_VERTEX_TOON1 + a + 2 * (l10 + 10 * (t + 2 * (sg + 2 * (dg + 2 * h))))
           : k == 2 ? MV1_PS_VERTEX_TOON2 + a + 2 * (l10 + 10 * (sp + 3 * h))
                    : MV1_PS_VERTEX + a + 2 * (l10 + 10 * (t + 2 * (mm + 5 * h)));
    }
  }

  ID3D11VertexShader *vertexShader =
      Draw_PackShader(s.ModelVS, vs, Graphics_D3D11_CreateVertexShaderArray,
                      pixelLit ? u"MV1_D3D11_ShaderSetup で頂点シェーダーの作成に失敗しました その１\n"
                               : u"MV1_D3D11_ShaderSetup で頂点シェーダーの作成に失敗しました その２\n");
  if (vertexShader == nullptr) return 0;
  Graphics_D3D11_StateCache_SetVertexShader(vertexShader, 0);
  if (SC.GeometryShader != nullptr) Graphics_D3D11_StateCache_ClearGeometryShader();
  ID3D11PixelShader *pixelShader =
      Draw_PackShader(s.ModelPS, ps, Graphics_D3D11_CreatePixelShaderArray,
                      pixelLit ? u"MV1_D3D11_ShaderSetup でピクセルシェーダーの作成に失敗しました その１\n"
                               : u"MV1_D3D11_ShaderSetup でピクセルシェーダーの作成に失敗しました その２\n");
  if (pixelShader == nullptr) return 0;
  Graphics_D3D11_StateCache_SetPixelShader(pixelShader, 0);
  // Without its own layout the list is not drawn: the layout bound before describes other vertices.
  if (Graphics_D3D11_InputLayout_Model_Create(t, sc) < 0 || s.ModelInputLayout[sc + 3 * t] == nullptr) return 0;
  Graphics_D3D11_StateCache_SetInputLayout(s.ModelInputLayout[sc + 3 * t]);
  return 1;
}

// ---- Public functions: textures ------------------------------------------------------------------

ID3D11ShaderResourceView *MV1_D3D11_GetGraphShaderResourceView(int graph) {
  GRAPH_HANDLE_DATA *data = graph >= 0 ? Graphics_Graph_GetData(graph, 0) : nullptr;
  if (data == nullptr || data->Orig == nullptr || data->DrawTileCount <= 0) return nullptr;
  const ORIG_TEXTURE_TILE_D3D11 *objects = Graphics_D3D11_TileObjects(data->DrawTiles[0].Tile);
  return objects != nullptr ? objects->View : nullptr;
}

ID3D11ShaderResourceView *MV1_D3D11_GetWhiteTextureView(void) {
  if (g_MV1Module.WhiteTextureHandle < 0) MV1CreatePlaceholderTextures();
  return MV1_D3D11_GetGraphShaderResourceView(g_MV1Module.WhiteTextureHandle);
}

ID3D11ShaderResourceView *MV1_D3D11_GetTextureShaderResourceView(const MV1_INST_TEXTURE *texture) {
  if (texture == nullptr) return nullptr;
  if (texture->UseUserGraph) return MV1_D3D11_GetGraphShaderResourceView(texture->UserGraphHandle);
  if (texture->OwnImageLoaded) return MV1_D3D11_GetGraphShaderResourceView(texture->OwnGraphHandle);
  if (texture->BaseData->UseUserGraph) return MV1_D3D11_GetGraphShaderResourceView(texture->BaseData->UserGraphHandle);
  return MV1_D3D11_GetGraphShaderResourceView(texture->BaseData->GraphHandle);
}

void MV1_D3D11_SetupMeshDrawTextures(MV1_INST_MESH *mesh) {
  ID3D11ShaderResourceView *views[16] = {};
  const MV1_INST_MATERIAL *material = mesh->Material;
  const MV1_BASE_MATERIAL *baseMaterial = material->BaseData;
  MV1_INST_FRAME *frame = mesh->Container;
  GRAPHICS_DRAW_SETTINGS &settings = g_GraphicsSystem.DrawSettings;

  const MV1_INST_TEXTURE *diffuse = material->DiffuseLayerCount > 0 ? Draw_Texture(mesh, material->DiffuseLayers[0].Texture) : nullptr;
  const bool scaled = diffuse != nullptr && (std::fabs(diffuse->ScaleU - 1.0f) > 0.0001f || std::fabs(diffuse->ScaleV - 1.0f) > 0.0001f);
  if (!frame->TextureTransformSet && !scaled) {
    Graphics_D3D11_StateCache_SetTextureMatrix(0, nullptr);
    if (settings.TexTransformUse) settings.TexTransformApplied = 0;
  } else {
    settings.TexTransformApplied = 0;
    MAT4F m;
    if (frame->TextureTransformSet) m = frame->TextureTransform;
    else Mat4F_SetIdentity(&m);
    if (scaled) {
      m.m[0][0] *= diffuse->ScaleU;
      m.m[1][1] *= diffuse->ScaleV;
    }
    Graphics_D3D11_StateCache_SetTextureMatrix(1, &m);
  }

  if (!Draw_BindTexture(views, 0, diffuse)) views[0] = MV1_D3D11_GetWhiteTextureView();
  if (baseMaterial->NormalLayerCount > 0) Draw_BindTexture(views, 1, Draw_Texture(mesh, baseMaterial->NormalLayers[0].Texture));
  const MV1_INST_TEXTURE *specular = material->SpecularLayerCount > 0 ? Draw_Texture(mesh, material->SpecularLayers[0].Texture) : nullptr;
  if (!Draw_BindTexture(views, 2, specular)) views[2] = MV1_D3D11_GetWhiteTextureView();
  if (baseMaterial->Type == 1 || baseMaterial->Type == 2) {
    if (material->DiffuseGradTexture >= 0) {
      Draw_BindTexture(views, 3, Draw_Texture(mesh, material->DiffuseGradTexture));
    } else {
      views[3] = baseMaterial->Type == 1 ? MV1_D3D11_GetGraphShaderResourceView(MV1GetBuiltinGradTexture(material->DiffuseGradTexture))
                                         : MV1_D3D11_GetWhiteTextureView();
    }
    if (material->SpecularGradTexture >= 0) {
      Draw_BindTexture(views, 4, Draw_Texture(mesh, material->SpecularGradTexture));
    } else {
      views[4] = MV1_D3D11_GetGraphShaderResourceView(MV1GetBuiltinGradTexture(material->SpecularGradTexture));
    }
    if (material->SphereMapTexture >= 0) {
      const MV1_INST_TEXTURE *sphere = Draw_Texture(mesh, material->SphereMapTexture);
      if (sphere != nullptr) {
        views[5] = Draw_SphereView(sphere, material);
        Draw_MaterialSampler(sphere, 5);
      }
    }
    views[6] = g_GraphicsD3D11.MaxBrightnessVolumeView;
    Draw_ClampSampler(6);
  }
  if (material->DiffuseLayerCount > 1) Draw_BindTexture(views, 7, Draw_Texture(mesh, material->DiffuseLayers[1].Texture));
  for (int i = 0; i < GRAPHICS_SHADOWMAP_SLOTS; ++i) {
    if (settings.ShadowMapSlots[i] <= 0) continue;
    SHADOWMAP_HANDLE_DATA *map = Graphics_ShadowMap_GetData(settings.ShadowMapSlots[i], 0);
    if (map == nullptr) continue;
    views[MV1_SLOT_SHADOW + i] = Graphics_D3D11_ShadowMapObjects(map)->View;
    Draw_ClampSampler(MV1_SLOT_SHADOW + i);
  }
  Graphics_D3D11_StateCache_SetPSResources(0, MV1_TEXTURE_SLOTS, views);
}

void MV1_D3D11_SetupOutlineTextures(MV1_INST_MESH *) {
  ID3D11ShaderResourceView *white = MV1_D3D11_GetWhiteTextureView();
  Graphics_D3D11_StateCache_SetPSResources(0, 1, &white);
}

// ---- Public functions: the draw ------------------------------------------------------------------

void MV1_D3D11_SetupLocalWorldMatrix(const MATRIX_4X3T *matrix) {
  Graphics_D3D11_ConstBuffer_Write(D3D11_CB_TRANSFORM, D3D11_CB_TRANSFORM_WORLD, matrix->m, 48);
}

void MV1_D3D11_SetupSkinMatrices(MV1_INST_FRAME *frame, const MV1_BASE_TRIANGLE_LIST *list) {
  for (int j = 0; j < list->UseBoneCount && j < MV1_D3D11_BONE_MATRICES; ++j) {
    Draw_PutBone(j, frame->UseSkinBoneMatrices[list->UseBones[j]]);
  }
}

bool MV1_D3D11_SetupMeshDrawMaterial(MV1_INST_MESH *mesh) {
  const MV1_INST_MATERIAL *material = mesh->Material;
  D3D11_MATERIAL_PARAM m;
  const COLOR_RGBAF *colours[4] = {&material->Diffuse, &material->Ambient, &material->Specular, &material->Emissive};
  const COLOR_RGBAF *scales[4] = {&mesh->CombinedDiffuseScale, &mesh->CombinedAmbientScale, &mesh->CombinedSpecularScale,
                                  &mesh->CombinedEmissiveScale};
  float *out[4] = {m.Diffuse, m.Ambient, m.Specular, m.Emissive};
  for (int i = 0; i < 4; ++i) {
    const COLOR_RGBAF &c = *colours[i];
    const COLOR_RGBAF one = {1.0f, 1.0f, 1.0f, 1.0f};
    const COLOR_RGBAF &s = mesh->CombinedUseColorScale ? *scales[i] : one;
    out[i][0] = c.r * s.r, out[i][1] = c.g * s.g, out[i][2] = c.b * s.b, out[i][3] = c.a * s.a;
  }
  if (m.Diffuse[3] <= 1e-7f) return false;
  m.Power = material->Power;
  g_GraphicsSystem.Material.Changed = 1;
  SC.DeviceStateChanged = 1;
  Graphics_D3D11_StateCache_SetMaterial(&m, SC.MaterialSceneAmbient);
  Graphics_D3D11_StateCache_SetCullMode(Draw_ShadowMapBeingDrawn() ? 0 : mesh->BaseData->BackCulling);
  Draw_SetBlendAndFactor(mesh);
  const MV1_BASE_MESH *baseMesh = mesh->BaseData;
  const bool specular = baseMesh->UseVertexSpecularColor || m.Specular[0] > 1e-5f || m.Specular[1] > 1e-5f || m.Specular[2] > 1e-5f;
  Graphics_D3D11_StateCache_SetSpecularEnable(specular ? 1 : 0);
  Graphics_D3D11_StateCache_SetShaderSwitchA(baseMesh->UseVertexDiffuseColor ? 1 : 0);
  Graphics_D3D11_StateCache_SetShaderSwitchB(baseMesh->UseVertexSpecularColor ? 1 : 0);
  return true;
}

void MV1_D3D11_SetupOutlineMaterial(MV1_INST_MESH *mesh, float outlineWidth) {
  const MV1_INST_MATERIAL *material = mesh->Material;
  g_GraphicsSystem.Material.Changed = 1;
  const D3D11_MATERIAL_PARAM m = {{material->OutlineColor.r, material->OutlineColor.g, material->OutlineColor.b, 1.0f}, {}, {}, {}, 0.0f};
  Graphics_D3D11_StateCache_SetMaterial(&m, SC.MaterialSceneAmbient);
  Graphics_D3D11_StateCache_Set3DFactor(outlineWidth);
  Graphics_D3D11_StateCache_SetCullMode(2);
  Draw_SetBlendAndFactor(mesh);
  Graphics_D3D11_StateCache_SetSpecularEnable(0);
  // The outline takes its own colour, not the vertex colours the mesh pass may have switched on.
  Graphics_D3D11_StateCache_SetShaderSwitchA(0);
  Graphics_D3D11_StateCache_SetShaderSwitchB(0);
}

int MV1_D3D11_BeginRender(MV1_INST_MODEL *model) {
  FlushPendingDraws();
  Graphics_Light_ApplyToDevice();
  Graphics_D3D11_StateCache_SetDepthEnable(model->ZEnable);
  Graphics_D3D11_StateCache_SetDepthWrite(model->ZWriteEnable);
  Graphics_D3D11_StateCache_SetDepthFunc(model->ZFunc);
  Graphics_D3D11_StateCache_SetDepthBias(model->DepthBias);
  Graphics_State_ApplyFogToDevice();
  for (int s = 0; s < 3; ++s) Graphics_D3D11_StateCache_SetMaxAnisotropy(model->MaxAnisotropy, s);
  Graphics_D3D11_StateCache_SetFillMode(model->WireFrame ? 2 : 3);
  GRAPHICS_DRAW_SETTINGS &settings = g_GraphicsSystem.DrawSettings;
  if (!settings.Applied3D) Graphics_State_Enter3DMode(0);
  settings.Applied3D = 0;
  settings.AppliedWorld = 0;
  // The next 2D draw sets its own state again.
  g_GraphicsD3D11DrawState.LastDrawFlags = 0xFFFFFFFFu;
  SC.DeviceStateChanged = 1;
  g_GraphicsSystem.SettingsChanged = 1;
  Graphics_D3D11_StateCache_SetMulAlphaColor(model->PremultipliedAlphaOutput ? 1 : 0);
  return 0;
}

void MV1_D3D11_DrawMesh(MV1_INST_MESH *mesh, int listIndex) {
  if (!Graphics_Hardware_IsDeviceValid() || mesh->Material == nullptr) return;
  Graphics_D3D11_StateCache_SetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
  if (!MV1_D3D11_SetupMeshDrawMaterial(mesh)) return;
  MV1_D3D11_SetupMeshDrawTextures(mesh);
  MV1_BASE_MESH *baseMesh = mesh->BaseData;
  for (int i = 0; i < baseMesh->TriangleListCount; ++i) {
    MV1_D3D11_LIST_DATA *place = MV1_D3D11_ListData(&baseMesh->TriangleLists[i]);
    if (place != nullptr) place->CpuSkinDone = 0;
  }
  Draw_Pass(mesh, listIndex, 0);
  const MV1_INST_MATERIAL *material = mesh->Material;
  const int type = material->BaseData->Type;
  if ((type == 1 || type == 2) && !Draw_ShadowMapBeingDrawn() &&
      (material->OutlineWidth > 1e-6f || material->OutlineDotWidth > 1e-6f)) {
    const float width = MV1_OutlineWidth(mesh->Container, material->OutlineWidth, material->OutlineDotWidth);
    MV1_D3D11_SetupOutlineMaterial(mesh, width);
    MV1_D3D11_SetupOutlineTextures(mesh);
    Draw_Pass(mesh, listIndex, 1);
  }
}

int MV1_D3D11_EndRender(void) {
  Graphics_D3D11_StateCache_SetWorldMatrix(&g_GraphicsSystem.DrawSettings.World.f);
  return 0;
}

void MV1_D3D11_ReleaseDeviceObjects(void) {
  if (g_MV1D3D11.BoneView != nullptr) {
    ID3D11ShaderResourceView *none = nullptr;
    if (g_DirectXAPI.Context != nullptr) {
      Wrap_SendPendingDraw();
      g_DirectXAPI.Context->VSSetShaderResources(0, 1, &none);
    }
    Wrap_ID3D11ShaderResourceView_Release(g_MV1D3D11.BoneView);
  }
  Wrap_ID3D11Buffer_Release(g_MV1D3D11.BoneBuffer);
  g_MV1D3D11.BoneView = nullptr;
  g_MV1D3D11.BoneBuffer = nullptr;
  g_MV1D3D11.BoneRowsDirty = 1;
}
