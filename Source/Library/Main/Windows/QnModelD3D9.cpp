// Direct3D 9 model renderer: one Begin and a Draw per mesh for each instance the front end draws.
// Per mesh the material set-up fills the device material, the blend record and the shader keys;
// every triangle list then takes the shader road (static buffers and the back end's model shaders),
// the pack road (the same with many queued instances per draw) or the fixed-function road (CPU-side
// vertices, CPU skinning, texture-stage programmes); toon materials add an outline pass.
// Calls: the Direct3D 9 state cache, shader constants and model shader set-up, the front end's
// lights, fog, shadow slots and matrices, QnModelD3D9Buffer. State: g_MV1D3D9.

#include "QnModelD3D9.h"

#include <cmath>
#include <cstring>

#include "QnGraphics.h"
#include "QnGraphicsD3D9Wrapper.h"
#include "QnGraphicsLight.h"
#include "QnGraphicsSetting.h"
#include "QnGraphicsShadowMap.h"

// ---- Constants -----------------------------------------------------------------------------------

#define SC g_GraphicsD3D9StateCache

// Texture-stage arguments and operations of the stage programmes.
static constexpr int16_t TA_DIFFUSE = 0, TA_CURRENT = 1, TA_TEXTURE = 2, TA_TFACTOR = 3, TA_SPECULAR = 4, TA_TEMP = 5;
// These numbers equal the D3DTEXTUREOP values of Direct3D 9.
static constexpr int16_t TOP_DISABLE = 1, TOP_SELECTARG1 = 2, TOP_MODULATE = 4, TOP_MODULATE2X = 5, TOP_ADD = 7,
                         TOP_BLENDTEXTUREALPHA = 13, TOP_BLENDFACTORALPHA = 14, TOP_BLENDCURRENTALPHA = 16;

// The shader road resets twelve stage entries but hands on a count of eleven.
static constexpr int MV1_SHADER_STAGES = 12;
static constexpr int MV1_SHADER_STAGE_COUNT = 11;
// The shadow map slots follow the material's own stages 0 to 7.
static constexpr int MV1_STAGE_SHADOW = 8;
static constexpr int MV1_TEXADDRESS_CLAMP = 3;
static constexpr int MV1_SAMPLER_MAG = 16, MV1_SAMPLER_MIN = 17, MV1_SAMPLER_MIP = 18;

// The texture set-up last applied within one mesh draw.
enum MV1_D3D9_ROAD : int { ROAD_NONE = 0, ROAD_SHADER = 1, ROAD_FIXED = 2 };

// ---- Internal functions: small helpers -----------------------------------------------------------

static bool Draw_ShadowMapBeingDrawn(void) { return g_GraphicsSystem.DrawSettings.DrawingShadowMap != 0; }

// An override of -1 means that the material's own mode counts.
static int Draw_BlendMode(const MV1_INST_MESH *mesh) {
  return mesh->BlendModeOverride != -1 ? mesh->BlendModeOverride : mesh->Material->DrawBlendMode;
}

// The blend-factor colour: the parameter times the opacity in the alpha byte, the rest all ones.
static uint32_t Draw_FactorColor(const MV1_INST_MESH *mesh) {
  const int param = mesh->BlendParamOverride != -1 ? mesh->BlendParamOverride : mesh->Material->DrawBlendParam;
  // The product should stay within 0 to 255, as only its low byte is kept. A parameter of 200 at
  // opacity 0.5 gives 100 and the colour 0x64FFFFFF; 255 at full opacity gives all ones, which
  // Draw_FadeAndClose reads as no fade.
  const int alpha = int(float(param) * mesh->CombinedOpacityRate);
  return uint32_t(alpha & 0xFF) << 24 | 0x00FFFFFFu;
}

static const MV1_INST_TEXTURE *Draw_Texture(const MV1_BASE_MODEL *base, const MV1_INST_MESH *mesh, int index) {
  const MV1_INST_MODEL *model = mesh->Container->Container;
  // An index outside the base's textures gives null, and so do the negative codes of the built-in
  // gradations; the callers choose a replacement or no texture.
  return index >= 0 && index < base->TextureCount ? &model->Textures[index] : nullptr;
}

// The Graph of a texture instance, in order of preference.
static int Draw_TextureGraph(const MV1_INST_TEXTURE *texture) {
  if (texture == nullptr) return 0;
  if (texture->UseUserGraph) return texture->UserGraphHandle;
  if (texture->OwnImageLoaded) return texture->OwnGraphHandle;
  if (texture->BaseData->UseUserGraph) return texture->BaseData->UserGraphHandle;
  return texture->BaseData->GraphHandle;
}

static int Draw_White(void) {
  // A negative handle means that the placeholder does not exist yet. After making it the scene is
  // opened again, because the caller is in the middle of a draw.
  if (g_MV1Module.WhiteTextureHandle < 0) {
    MV1CreatePlaceholderTextures();
    Graphics_D3D9_OpenScene();
  }
  return g_MV1Module.WhiteTextureHandle;
}

static int Draw_Black(void) {
  if (g_MV1Module.BlackTextureHandle < 0) {
    MV1CreatePlaceholderTextures();
    Graphics_D3D9_OpenScene();
  }
  return g_MV1Module.BlackTextureHandle;
}

static int Draw_BuiltinGrad(int code) {
  const int graph = MV1GetBuiltinGradTexture(code);
  // Opened after the lookup because the caller goes on to draw.
  Graphics_D3D9_OpenScene();
  return graph;
}

// The sphere map's Graph: as any texture, except that a base texture holding the placeholder image
// gives the white placeholder for multiply blending and the black one otherwise.
static int Draw_SphereGraph(const MV1_INST_TEXTURE *texture, const MV1_INST_MATERIAL *material) {
  if (texture == nullptr) return 0;
  if (!texture->UseUserGraph && !texture->OwnImageLoaded && !texture->BaseData->UseUserGraph &&
      texture->BaseData->IsDefaultTexture) {
    // Each placeholder is neutral for its blending: multiplying by white and adding black both
    // leave the colour unchanged.
    return material->SphereMapBlendType == 2 ? Draw_White() : Draw_Black();
  }
  return Draw_TextureGraph(texture);
}

// The texture must not be null here; the two wrappers below test it and leave the stage's sampler
// alone when it is.
static void Draw_Sampler(const MV1_INST_TEXTURE *texture, int stage, int addressU, int addressV) {
  Graphics_D3D9_StateCache_SetAddressUVW(addressU, addressV, MV1_TEXADDRESS_CLAMP, stage);
  static const int filters[3][3] = {{D3DTEXF_POINT, D3DTEXF_POINT, D3DTEXF_NONE},
                                    {D3DTEXF_LINEAR, D3DTEXF_LINEAR, D3DTEXF_NONE},
                                    {D3DTEXF_ANISOTROPIC, D3DTEXF_LINEAR, D3DTEXF_LINEAR}};
  // A filter mode outside 0 to 2 is treated as 1, linear without mip levels.
  const int mode = texture->FilterMode >= 0 && texture->FilterMode <= 2 ? texture->FilterMode : 1;
  // The columns of the table are min, mag and mip, in that order.
  Graphics_D3D9_StateCache_SetSamplerFilter(stage, MV1_SAMPLER_MIN, filters[mode][0]);
  Graphics_D3D9_StateCache_SetSamplerFilter(stage, MV1_SAMPLER_MAG, filters[mode][1]);
  Graphics_D3D9_StateCache_SetSamplerFilter(stage, MV1_SAMPLER_MIP, filters[mode][2]);
}

static void Draw_TextureSampler(const MV1_INST_TEXTURE *texture, int stage) {
  if (texture != nullptr) Draw_Sampler(texture, stage, texture->AddressModeU, texture->AddressModeV);
}

// For sphere maps and gradations in the fixed-function programmes: the texture's own address modes
// are ignored, so a coordinate at the edge does not wrap round to the other end.
static void Draw_ClampSampler(const MV1_INST_TEXTURE *texture, int stage) {
  if (texture != nullptr) Draw_Sampler(texture, stage, MV1_TEXADDRESS_CLAMP, MV1_TEXADDRESS_CLAMP);
}


// One stage of a fixed-function programme.
static void Draw_Stage(GRAPHICS_D3D9_TEXSTAGEINFO &s, int graph, int coordIndex, int16_t colorOp, int16_t colorArg1,
                       int16_t colorArg2, int16_t alphaOp, int16_t alphaArg1, int16_t alphaArg2) {
  // A Graph of 0 or below means no texture for the stage.
  s.texture = uint64_t(uint32_t(graph > 0 ? graph : 0));
  s.texCoordIndex = coordIndex;
  s.resultToTemp = 0;
  s.colorOp = colorOp, s.colorArg1 = colorArg1, s.colorArg2 = colorArg2;
  s.alphaOp = alphaOp, s.alphaArg1 = alphaArg1, s.alphaArg2 = alphaArg2;
}

// The fade stage (when the factor colour is not all ones) and the closing stage; the stage count.
static void Draw_FadeAndClose(GRAPHICS_D3D9_BLENDINFO *blend, int n, int mode) {
  if (blend->factorColor != 0xFFFFFFFFu) {
    // Mode 11 multiplies the target by the source colour, so fading has to move the colour towards
    // white, which leaves the target unchanged. The stage mixes the current colour with the white
    // of the factor colour by the factor's alpha. The other modes multiply the alpha instead.
    if (mode == 11) {
      Draw_Stage(blend->stages[n], 0, n, TOP_BLENDFACTORALPHA, TA_CURRENT, TA_TFACTOR, TOP_SELECTARG1, TA_CURRENT, TA_CURRENT);
    } else {
      Draw_Stage(blend->stages[n], 0, n, TOP_SELECTARG1, TA_CURRENT, TA_CURRENT, TOP_MODULATE, TA_CURRENT, TA_TFACTOR);
    }
    ++n;
  }
  // The disabling stage counts too: with n = 4 after a fade, stage 4 ends the programme and the
  // count is 5.
  Draw_Stage(blend->stages[n], 0, n, TOP_DISABLE, TA_CURRENT, TA_CURRENT, TOP_DISABLE, TA_CURRENT, TA_CURRENT);
  blend->stageCount = n + 1;
}

static void Draw_ClearStages(GRAPHICS_D3D9_BLENDINFO *blend) {
  for (GRAPHICS_D3D9_TEXSTAGEINFO &s : blend->stages) {
    // Each stage is reset before a programme is written, so that nothing from an earlier programme
    // stays in stages the new one does not fill.
    s = GRAPHICS_D3D9_TEXSTAGEINFO{};
    s.texCoordIndex = -1;
    s.resultToTemp = -1;
    s.alphaArg1 = s.alphaArg2 = s.alphaOp = s.colorArg1 = s.colorArg2 = s.colorOp = -1;
  }
  blend->stageCount = 0;
}

// The blend part of the record for a mode; pass 1 is the outline's column. Modes without a row keep
// what the record holds (the mesh pass starts from mode 0's state).
static void Draw_BlendRow(GRAPHICS_D3D9_BLENDINFO *blend, int mode, int premultiplied, int pass) {
  auto set = [blend](int enable, int source, int dest, int op) {
    blend->alphaBlendEnable = enable, blend->srcBlend = source, blend->destBlend = dest, blend->blendOp = op;
  };
  // Premultiplied colours already contain their alpha, so the mesh pass must not multiply by it
  // again. The outline keeps the plain source alpha.
  const int source = pass == 0 && premultiplied ? D3DBLEND_ONE : D3DBLEND_SRCALPHA;
  switch (mode) {
    case 1: set(1, source, D3DBLEND_INVSRCALPHA, D3DBLENDOP_ADD); break;
    case 2: set(1, source, D3DBLEND_ONE, D3DBLENDOP_ADD); break;
    case 3:
      // The outline sets nothing here. Both passes of MV1_D3D9_DrawMesh use the same record, so
      // the mesh pass's state carries over; mode 14 works the same way.
      if (pass == 0) set(1, source, D3DBLEND_ONE, D3DBLENDOP_REVSUBTRACT);
      break;
    // Result is target times source colour: the source's own term is multiplied by zero.
    case 4: case 11: set(1, D3DBLEND_ZERO, D3DBLEND_SRCCOLOR, D3DBLENDOP_ADD); break;
    case 10: set(1, D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, D3DBLENDOP_ADD); break;
    case 14:
      if (pass == 0) set(1, D3DBLEND_ONE, D3DBLEND_ZERO, D3DBLENDOP_ADD);
      break;
    default:
      // Blending is off, and the factors are copied from the cache so that they stay as the device
      // has them.
      if (pass == 0 || mode == 0) set(0, SC.blend.srcBlend, SC.blend.destBlend, SC.blend.blendOp);
      break;
  }
}

// Alpha test, factor colour and blend state of both passes.
static void Draw_FillBlend(GRAPHICS_D3D9_BLENDINFO *blend, const MV1_INST_MESH *mesh, int pass) {
  const MV1_INST_MATERIAL *material = mesh->Material;
  // A MaterialValueA of 0 switches the alpha test off; otherwise MaterialValueB is its function
  // and MaterialValueC its reference.
  blend->alphaTestEnable = material->MaterialValueA != 0 ? 1 : 0;
  // With the test off the device keeps the function and reference it has.
  blend->alphaFunc = material->MaterialValueA != 0 ? material->MaterialValueB : SC.blend.alphaFunc;
  blend->alphaRef = material->MaterialValueA != 0 ? material->MaterialValueC : SC.blend.alphaRef;
  blend->factorColor = Draw_FactorColor(mesh);
  blend->separateAlphaBlendEnable = 0;
  blend->srcBlendAlpha = blend->destBlendAlpha = blend->blendOpAlpha = -1;
  // While a shadow map is drawn the mesh's blend mode is ignored and mode 0 is used.
  const int mode = Draw_ShadowMapBeingDrawn() ? 0 : Draw_BlendMode(mesh);
  Draw_BlendRow(blend, mode, mesh->Container->Container->PremultipliedAlphaOutput, pass);
}

static void Draw_WriteVS(int first, const float *data, int count, int useSet) {
  Graphics_D3D9_ShaderConstant_Write(&g_GraphicsD3D9ShaderConst, SHADERCONST_VS_FLOAT, useSet, first, data, count, 1);
}

static void Draw_WritePS(int first, const float *data, int count, int useSet) {
  Graphics_D3D9_ShaderConstant_Write(&g_GraphicsD3D9ShaderConst, SHADERCONST_PS_FLOAT, useSet, first, data, count, 1);
}

// The added colour with the premultiplied-output flag in front of it (pixel register 22).
static void Draw_WriteAddedColour(int premultiplied) {
  const GRAPHICS_DRAW_SETTINGS &settings = g_GraphicsSystem.DrawSettings;
  const float c22[4] = {premultiplied ? 1.0f : 0.0f, settings.AddedColorF[0], settings.AddedColorF[1], settings.AddedColorF[2]};
  Draw_WritePS(22, c22, 1, 0);
}

// The back end's model shaders for the keys; 0 (no shader) sends the list down the fixed-function road.
static int Draw_ModelShaderSetup(const MV1_SHADER_KEY &keys) {
  return Graphics_D3D9_Shader_SetupModel(keys.VertexKey, keys.VertexKey2, keys.PixelKey, keys.PixelKey2);
}

// ---- Internal functions: matrices ----------------------------------------------------------------

// The device form of a 4x3 matrix: rows 1-3 its first three columns, row 4 its translation.
static MAT4F Draw_Matrix4x4(const MATRIX_4X3T &m) {
  MAT4F out;
  for (int r = 0; r < 3; ++r) {
    // Rows and columns change places: the translation component m.m[0][3] ends up in out.m[3][0].
    for (int c = 0; c < 3; ++c) out.m[r][c] = m.m[c][r];
    out.m[r][3] = 0.0f;
  }
  for (int c = 0; c < 3; ++c) out.m[3][c] = m.m[c][3];
  out.m[3][3] = 1.0f;
  return out;
}

static void Draw_SetFrameWorld(MV1_INST_FRAME *frame) {
  // The 4x4 form is kept in the frame, so whoever changes WorldMatrix has to clear
  // WorldMatrix4x4Valid or the old placement is drawn.
  if (!frame->WorldMatrix4x4Valid) {
    frame->WorldMatrix4x4 = Draw_Matrix4x4(frame->WorldMatrix);
    frame->WorldMatrix4x4Valid = 1;
  }
  Graphics_D3D9_StateCache_SetWorldMatrix(&frame->WorldMatrix4x4);
  g_MV1D3D9.WorldIsIdentity = 0;
}

static void Draw_SetIdentityWorld(void) {
  // Skinned lists in a row need the identity only once; setting a frame's or a queued instance's
  // matrix clears the flag.
  if (g_MV1D3D9.WorldIsIdentity) return;
  MAT4F identity;
  Mat4F_SetIdentity(&identity);
  Graphics_D3D9_StateCache_SetWorldMatrix(&identity);
  g_MV1D3D9.WorldIsIdentity = 1;
}

// A bone matrix of a free-bone vertex or the weighted sum of its pairs (the one-bone shortcut when
// the first weight is exactly 1).
template <typename PAIR> static MATRIX_4X3T Draw_Blend(const MATRIX_4X3T *const *table, int tableSize, PAIR pair, int pairs) {
  // The callback supplies bone and weight of pair j and returns false to end the list. If the
  // first pair is missing or out of range, the zero matrix comes back and transforms the vertex to
  // the origin.
  MATRIX_4X3T m{};
  int bone = 0;
  float weight = 0.0f;
  if (!pair(0, &bone, &weight) || bone < 0 || bone >= tableSize) return m;
  if (weight == 1.0f) return *table[bone];
  Mat4x3_Scale(&m, table[bone], weight);
  for (int j = 1; j < pairs; ++j) {
    if (!pair(j, &bone, &weight)) break;
    // An out-of-range bone ends the sum with what has been added so far, while a zero weight skips
    // only its own pair.
    if (bone < 0 || bone >= tableSize) break;
    if (weight == 0.0f) continue;
    Mat4x3F_AddScaled(&m, table[bone], weight);
  }
  return m;
}

static bool Draw_AxesScaled(const MATRIX_4X3T &m) {
  for (int c = 0; c < 3; ++c) {
    // Squared length of one axis, which saves the root. A scale of 1.1 gives 1.21 and counts as
    // scaled, while rounding such as 1.0004, squared about 1.0008, does not.
    const float l = m.m[0][c] * m.m[0][c] + m.m[1][c] * m.m[1][c] + m.m[2][c] * m.m[2][c];
    if (l < 0.999f || l > 1.001f) return true;
  }
  return false;
}

// ---- Internal functions: the roads ---------------------------------------------------------------

// Per-call state of one mesh draw.
struct DRAW_CALL {
  MV1_INST_MESH *Mesh;
  MV1_INST_FRAME *Frame;
  MV1_INST_MODEL *Model;
  MV1_BASE_MODEL *Base;
  // Keys of the pass without the vertex class, which Draw_ShaderRoad adds to its own copy for each
  // list.
  MV1_SHADER_KEY Keys;
  // Shared by both passes, so the outline starts from the state that the mesh pass left.
  GRAPHICS_D3D9_BLENDINFO Blend;
  int Specular;
  // Which road's textures are set up now; a list that takes the other road must set up its own
  // again.
  int Road;
  int Pass;             // 0 the mesh, 1 the outline
  // Set before the outline pass; the mesh pass does not use it.
  float OutlineWidth;
};

static void Draw_Count(void) {
  ++g_GraphicsSystem.DrawSubmissions;
  ++g_MV1D3D9.DrawCalls;
}

static void Draw_UploadMatrices(const MATRIX_4X3T *const *matrices, int count) {
  float rows[MV1_D3D9_BONE_MATRICES * 12];
  // A matrix is three rows of four floats, 48 bytes or three registers, so two matrices fill six
  // registers. Matrices beyond MV1_D3D9_BONE_MATRICES are dropped.
  for (int j = 0; j < count && j < MV1_D3D9_BONE_MATRICES; ++j) std::memcpy(&rows[j * 12], matrices[j]->m, 48);
  Draw_WriteVS(MV1_D3D9_MATRIX_REGISTER, rows, 3 * (count < MV1_D3D9_BONE_MATRICES ? count : MV1_D3D9_BONE_MATRICES), 0);
}

// The shader and pack roads of one list; false when the list must take the fixed-function road.
static bool Draw_ShaderRoad(DRAW_CALL &call, MV1_BASE_TRIANGLE_LIST *list, MV1_INST_TRIANGLE_LIST *listInstance) {
  // Each false return comes before call.Road changes, so Draw_FixedRoad can still tell whether its
  // textures are in place.
  if (g_MV1D3D9.ForceFixedFunction) return false;
  MV1_D3D9_LIST_DATA *place = MV1_D3D9_ListData(list);
  if (place == nullptr || place->VertexBuffer == nullptr || place->VertexBuffer->VertexBuffer == nullptr ||
      place->VertexBuffer->IndexBuffer == nullptr) {
    return false;
  }
  const int vertexClass = MV1_D3D9_VertexClass(call.Base, list);
  // A copy, because the vertex class belongs to this list only and the next list starts again from
  // the keys of the pass.
  MV1_SHADER_KEY keys = call.Keys;
  if (vertexClass == 1) keys.VertexKey += 320, keys.VertexKey2 += 8;
  if (vertexClass == 2) keys.VertexKey += 640, keys.VertexKey2 += 16;
  if (Draw_ModelShaderSetup(keys) == 0) return false;
  // Reads the digits back out of the key: with 160 for tangents and 640 for class 2 the sum 800
  // gives (800 / 160) % 2 = 1 and (800 / 320) % 3 = 2. Lower digits drop out in the division.
  const int tangent = (keys.VertexKey / 160) % 2, skin = (keys.VertexKey / 320) % 3;
  Graphics_D3D9_StateCache_SetModelVertexDecl(tangent, skin, 2);
  IDirect3DVertexBuffer9 *shape = MV1_D3D9_InstanceArea(listInstance)->ShapeVertexBuffer;
  // A shaped instance brings its own vertices with the same stride, while the index buffer stays
  // the base's.
  Graphics_D3D9_StateCache_SetVertexBuffer(shape != nullptr ? shape : place->VertexBuffer->VertexBuffer,
                                           int(place->VertexBuffer->VertexStride));
  if (call.Pass == 0) {
    // Lists that follow each other on this road share one texture set-up; it is repeated only
    // after a list took the fixed-function road or at the start of a pass.
    if (call.Road != ROAD_SHADER) MV1_D3D9_SetupMeshDrawTextures(call.Base, &call.Blend, call.Mesh, 1, call.Specular);
  } else if (call.Road != ROAD_SHADER) {
    MV1_D3D9_SetupOutlineBlend(call.Base, &call.Blend, call.Mesh, 1);
  }
  call.Road = ROAD_SHADER;
  Graphics_D3D9_StateCache_SetIndexBuffer(place->VertexBuffer->IndexBuffer);
  // The shape buffer holds just this list and so begins at 0. The indices count from the list's
  // first vertex, so they fit both buffers.
  const int baseVertex = shape != nullptr ? 0 : int(place->VertexBufferStartVertex);
  // The outline has its own index range in the same index buffer.
  const int start = call.Pass == 0 ? place->VertexBufferStartIndex : place->VertexBufferOutlineStartIndex;
  const int triangles = (call.Pass == 0 ? list->IndexCount : list->ToonOutlineIndexCount) / 3;
  if (!call.Base->UsePackDraw) {
    if (list->VertexType == MV1_VERTEX_TYPE_RIGID) {
      const MATRIX_4X3T *world = &call.Frame->WorldMatrix;
      Draw_UploadMatrices(&world, 1);
    } else {
      const MATRIX_4X3T *bones[MV1_D3D9_BONE_MATRICES];
      const int count = list->UseBoneCount < MV1_D3D9_BONE_MATRICES ? list->UseBoneCount : MV1_D3D9_BONE_MATRICES;
      // UseBones turns the list's bone number into the frame's, and the matrices are uploaded in
      // the list's order.
      for (int j = 0; j < count; ++j) bones[j] = call.Frame->UseSkinBoneMatrices[list->UseBones[j]];
      Draw_UploadMatrices(bones, count);
    }
    Wrap_IDirect3DDevice9_DrawIndexedPrimitive(D3DPT_TRIANGLELIST, baseVertex, 0, UINT(list->VertexCount), UINT(start),
                                               UINT(triangles));
    Draw_Count();
    return true;
  }
  // Pack drawing: as many queued instances per draw as the list's copies hold.
  const int frameNumber = int(call.Frame - call.Model->Frames);
  const int perDraw = list->PackDrawMaxCount > 0 ? list->PackDrawMaxCount : 1;
  const MATRIX_4X3T *queue = call.Model->PackDrawMatrices;
  int done = 0;
  // Ten queued instances with room for four per draw go out as 4, 4 and 2.
  for (int remaining = call.Model->PackDrawCount; remaining > 0;) {
    const int b = remaining < perDraw ? remaining : perDraw;
    const MATRIX_4X3T *matrices[MV1_D3D9_BONE_MATRICES];
    int count = 0;
    for (int c = 0; c < b; ++c) {
      // Every queued instance owns PackDrawMatrixUnit matrices in a row: first the skin bones,
      // then, from SkinBoneCount on, the frames' world matrices.
      const MATRIX_4X3T *q = queue + int64_t(done + c) * call.Base->PackDrawMatrixUnit;
      if (list->VertexType == MV1_VERTEX_TYPE_RIGID) {
        if (count < MV1_D3D9_BONE_MATRICES) matrices[count++] = q + call.Base->SkinBoneCount + frameNumber;
      } else {
        for (int j = 0; j < list->UseBoneCount && count < MV1_D3D9_BONE_MATRICES; ++j) {
          const MATRIX_4X3T *m = call.Frame->UseSkinBoneMatrices[list->UseBones[j]];
          // The pointer difference is the bone's place in the instance's skin matrices, and the
          // queued block keeps the same order. The frame's pointers must therefore point into
          // SkinBoneMatrices.
          matrices[count++] = q + (m - call.Model->SkinBoneMatrices);
        }
      }
    }
    Draw_UploadMatrices(matrices, count);
    // Only the first b copies are drawn: both vertex and triangle counts are those of one copy
    // times b.
    Wrap_IDirect3DDevice9_DrawIndexedPrimitive(D3DPT_TRIANGLELIST, baseVertex, 0, UINT(list->VertexCount * b), UINT(start),
                                               UINT(triangles * b));
    Draw_Count();
    done += b;
    remaining -= b;
  }
  return true;
}

// A skinning matrix of the instance as the queued copy whose matrices pack holds has it (pack null:
// the instance's own).
static const MATRIX_4X3T *Draw_SkinMatrix(const DRAW_CALL &call, const MATRIX_4X3T *pack, const MATRIX_4X3T *m) {
  // The same offset that finds a bone in the instance's skin matrices finds it in the queued
  // block.
  return pack != nullptr ? pack + (m - call.Model->SkinBoneMatrices) : m;
}

// Positions and normals of a list's fixed-function array for one instance: rigid lists take their
// shaped positions, skinned lists are skinned on the CPU into world space. pack gives the queued
// instance's matrices (null: the instance's own).
static void Draw_CpuVertices(DRAW_CALL &call, MV1_BASE_TRIANGLE_LIST *list, MV1_INST_TRIANGLE_LIST *listInstance,
                             const MATRIX_4X3T *pack) {
  MV1_D3D9_LIST_DATA *place = MV1_D3D9_ListData(list);
  const int stride = place->FixedFuncVertexStride;
  // Shaped records are used only when the mesh has shapes and the instance has vertices for them.
  // They are read with the same record size as the base's.
  const bool shaped = list->Container->HasShape && listInstance->ShapeVertices != nullptr;
  const uint8_t *records = shaped ? static_cast<const uint8_t *>(listInstance->ShapeVertices)
                                  : static_cast<const uint8_t *>(list->Vertices);
  const int unit = list->VertexUnitSize;
  if (list->VertexType == MV1_VERTEX_TYPE_RIGID) {
    // A rigid list stays in model space and is placed by the world matrix, so unshaped ones need
    // no work here and shaped ones only new positions, 12 bytes per vertex.
    if (!shaped) return;
    for (int k = 0; k < list->VertexCount; ++k) std::memcpy(place->FixedFuncVertices + int64_t(k) * stride, records + int64_t(k) * unit, 12);
    return;
  }
  // The bone table: the list's bones for four- and eight-bone lists, the frame's skin bones for
  // free-bone lists.
  const MV1_BASE_FRAME *baseFrame = call.Frame->BaseData;
  // Sized for the larger of the two limits, since free-bone lists may fill it up to one and the
  // other skinned lists up to the other.
  const MATRIX_4X3T *table[MV1_D3D9_BONE_MATRICES > MV1_LIST_BONE_MAX ? MV1_D3D9_BONE_MATRICES : MV1_LIST_BONE_MAX];
  const MATRIX_4X3T *const *use = nullptr;
  int tableSize = 0;
  auto skinMatrix = [&](const MATRIX_4X3T *m) { return Draw_SkinMatrix(call, pack, m); };
  if (list->VertexType == MV1_VERTEX_TYPE_SKIN_FREEBONE) {
    tableSize = baseFrame->UseSkinBoneCount;
    // A frame with more skin bones than the table holds is read through its own pointers instead,
    // so pack has no effect on it.
    if (tableSize <= int(sizeof(table) / sizeof(table[0]))) {
      for (int j = 0; j < tableSize; ++j) table[j] = skinMatrix(call.Frame->UseSkinBoneMatrices[j]);
      use = table;
    } else {
      use = call.Frame->UseSkinBoneMatrices;  // the instance's own; too many to copy
    }
  } else {
    tableSize = list->UseBoneCount < MV1_LIST_BONE_MAX ? list->UseBoneCount : MV1_LIST_BONE_MAX;
    // Resolved once per list, so the vertex loop can index by the list's own bone numbers.
    for (int j = 0; j < tableSize; ++j) table[j] = skinMatrix(call.Frame->UseSkinBoneMatrices[list->UseBones[j]]);
    use = table;
  }
  for (int k = 0; k < list->VertexCount; ++k) {
    const uint8_t *r = records + int64_t(k) * unit;
    MATRIX_4X3T m;
    VEC3F p, n;
    if (list->VertexType == MV1_VERTEX_TYPE_SKIN_4BONE) {
      const auto *v = reinterpret_cast<const MV1_VERTEX_SKIN4 *>(r);
      p = v->Position, n = v->Normal;
      // The callback does not end the list early here; unused bones are passed over by their zero
      // weight.
      m = Draw_Blend(use, tableSize, [v](int j, int *bone, float *weight) {
        *bone = v->Bones[j], *weight = v->Weights[j];
        return true;
      }, 4);
    } else if (list->VertexType == MV1_VERTEX_TYPE_SKIN_8BONE) {
      const auto *v = reinterpret_cast<const MV1_VERTEX_SKIN8 *>(r);
      p = v->Position, n = v->Normal;
      m = Draw_Blend(use, tableSize, [v](int j, int *bone, float *weight) {
        *bone = j < 4 ? v->Bones0[j] : v->Bones1[j - 4], *weight = v->Weights[j];
        return true;
      }, 8);
    } else {
      const auto *v = reinterpret_cast<const MV1_VERTEX_FREEBONE *>(r);
      p = v->Position, n = v->Normal;
      // A slot of -1 ends the pairs of this vertex, and MaxBoneCount is the upper bound for
      // vertices that use all of them.
      m = Draw_Blend(use, tableSize, [v](int j, int *bone, float *weight) {
        *bone = v->Bones[j].Slot, *weight = v->Bones[j].Weight;
        return v->Bones[j].Slot != -1;
      }, list->MaxBoneCount);
    }
    float *out = reinterpret_cast<float *>(place->FixedFuncVertices + int64_t(k) * stride);
    VEC3F tp, tn;
    // The position takes the translation, the normal does not.
    Mat4x3F_TransformPosition(&tp, &p, &m);
    Mat4x3F_TransformDirection(&tn, &n, &m);
    // Position and normal are the first six floats of a fixed-function vertex; the rest of it is
    // left as it was.
    out[0] = tp.x, out[1] = tp.y, out[2] = tp.z, out[3] = tn.x, out[4] = tn.y, out[5] = tn.z;
  }
}

static uint32_t Draw_FixedFVF(const MV1_BASE_MESH *mesh) {
  // Two coordinate sets come on top of the mesh's own, each four floats wide. A mesh with one UV
  // set has three, which makes a vertex of 12 + 12 + 4 + 4 + 48 = 80 bytes; the array's stride
  // must agree with that.
  const int sets = (mesh->UVSetCount > 0 ? mesh->UVSetCount : 0) + 2;
  uint32_t fvf = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE | D3DFVF_SPECULAR | (uint32_t(sets) << D3DFVF_TEXCOUNT_SHIFT);
  for (int i = 0; i < sets; ++i) fvf |= D3DFVF_TEXCOORDSIZE4(i);
  return fvf;
}

// Drawing from user memory leaves no stream or index buffer bound.
static void Draw_UserMemory(const void *vertices, int vertexCount, const uint16_t *indices, int triangles, uint32_t fvf,
                            int stride) {
  // The FVF describes vertices for the fixed pipeline, so neither shader may stay set.
  Graphics_D3D9_StateCache_ResetVertexShader(0);
  Graphics_D3D9_StateCache_ResetPixelShader(0);
  Graphics_D3D9_StateCache_SetFVF(fvf);
  if (triangles > 0) {
    Wrap_IDirect3DDevice9_DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, UINT(vertexCount), UINT(triangles), indices,
                                                 D3DFMT_INDEX16, vertices, UINT(stride));
    Draw_Count();
  }
  // Direct3D clears stream 0 and the index buffer itself in such a draw. The cache has to forget
  // them too, or the next list's buffers could be taken for bound.
  SC.vertexBuffer = nullptr;
  SC.indexBuffer = nullptr;
}

// The fixed-function road of one list. A pack-drawn base draws every queued instance in turn.
static void Draw_FixedRoad(DRAW_CALL &call, MV1_BASE_TRIANGLE_LIST *list, MV1_INST_TRIANGLE_LIST *listInstance) {
  // Textures or outline stages are set up once for a run of lists on this road, as on the shader
  // road.
  if (call.Pass == 0) {
    if (call.Road != ROAD_FIXED) MV1_D3D9_SetupMeshDrawTextures(call.Base, &call.Blend, call.Mesh, 0, call.Specular);
  } else if (call.Road != ROAD_FIXED) {
    MV1_D3D9_SetupOutlineBlend(call.Base, &call.Blend, call.Mesh, 0);
  }
  // Noted before the early returns below, because the set-up above has been done even if this list
  // is then not drawn.
  call.Road = ROAD_FIXED;
  if (!MV1_D3D9_FixedFuncVertexSetup(list)) return;
  // The outline needs a second array of positions and colours besides the ordinary vertices.
  if (call.Pass == 1 && !MV1_D3D9_OutlineVertexSetup(list)) return;
  ++g_MV1D3D9.FixedFuncLists;
  MV1_D3D9_LIST_DATA *place = MV1_D3D9_ListData(list);
  const MV1_BASE_MESH *mesh = list->Container;
  const int type = call.Mesh->Material->BaseData->Type;
  // Without a filled queue a pack-drawn base is drawn once, with the instance's own matrices.
  const bool packed = call.Base->UsePackDraw && call.Model->PackDrawCount > 0 && call.Model->PackDrawMatrices != nullptr;
  const int copies = packed ? call.Model->PackDrawCount : 1;
  const int frameNumber = int(call.Frame - call.Model->Frames);
  for (int c = 0; c < copies; ++c) {
    const MATRIX_4X3T *pack = packed ? call.Model->PackDrawMatrices + int64_t(c) * call.Base->PackDrawMatrixUnit : nullptr;
    bool scaled = false;
    if (list->VertexType == MV1_VERTEX_TYPE_RIGID) {
      if (pack != nullptr) {
        const MAT4F world = Draw_Matrix4x4(pack[call.Base->SkinBoneCount + frameNumber]);
        Graphics_D3D9_StateCache_SetWorldMatrix(&world);
        g_MV1D3D9.WorldIsIdentity = 0;
        scaled = Draw_AxesScaled(pack[call.Base->SkinBoneCount + frameNumber]);
      } else {
        Draw_SetFrameWorld(call.Frame);
        scaled = Draw_AxesScaled(call.Frame->WorldMatrix);
      }
    } else {
      // Draw_CpuVertices puts skinned vertices into world space, so a further world matrix would
      // move them twice.
      Draw_SetIdentityWorld();
    }
    // The array holds one copy at a time, so it is rewritten for each queued instance. Only the
    // outline of a single rigid instance uses it as it stands.
    if (call.Pass == 0 || list->VertexType != MV1_VERTEX_TYPE_RIGID || copies > 1) {
      Draw_CpuVertices(call, list, listInstance, pack);
    }
    if (call.Pass == 0) {
      if (type == 1 || type == 2) {
        if (list->VertexType != MV1_VERTEX_TYPE_RIGID) {
          // Any scaled bone asks for renormalised normals.
          // A free-bone list names no bones of its own: its vertices may use any of the frame's.
          if (list->VertexType == MV1_VERTEX_TYPE_SKIN_FREEBONE) {
            for (int j = 0; j < call.Frame->BaseData->UseSkinBoneCount && !scaled; ++j) {
              scaled = Draw_AxesScaled(*Draw_SkinMatrix(call, pack, call.Frame->UseSkinBoneMatrices[j]));
            }
          }
          for (int j = 0; j < list->UseBoneCount && !scaled; ++j) {
            scaled = Draw_AxesScaled(*Draw_SkinMatrix(call, pack, call.Frame->UseSkinBoneMatrices[list->UseBones[j]]));
          }
        }
        // A null world matrix goes with skinned vertices, which are already in world space.
        const MATRIX_4X3T *world = list->VertexType == MV1_VERTEX_TYPE_RIGID
                                       ? (pack != nullptr ? &pack[call.Base->SkinBoneCount + frameNumber] : &call.Frame->WorldMatrix)
                                       : nullptr;
        // Comes after Draw_CpuVertices and before the draw, as it works on the list's array of the
        // copy in hand.
        MV1_D3D9_FixedFuncToonVertexUpdate(list, scaled ? 1 : 0, world);
      }
      Draw_UserMemory(place->FixedFuncVertices, list->VertexCount, list->Indices, list->IndexCount / 3, Draw_FixedFVF(mesh),
                      place->FixedFuncVertexStride);
      continue;
    }
    // Outline: the shell pushed out along the normals, in the outline colour.
    const COLOR_RGBAF &oc = call.Mesh->Material->OutlineColor;
    // Channels should lie between 0 and 1: 0.5 becomes 127 by truncation, and above 255 only the
    // low byte would stay.
    auto channel = [](float v) { return uint32_t(int(v * 255.0f)) & 0xFF; };
    const uint32_t colour = 0xFF000000u | channel(oc.r) << 16 | channel(oc.g) << 8 | channel(oc.b);
    float *out = MV1_D3D9_OutlinePositions(list);
    const int stride = place->FixedFuncVertexStride;
    for (int k = 0; k < list->VertexCount; ++k) {
      const float *v = reinterpret_cast<const float *>(place->FixedFuncVertices + int64_t(k) * stride);
      float *o = out + int64_t(k) * 4;
      // Floats 3 to 5 are the normal: x = 2.0 with a normal of 1.0 and a width of 0.1 moves to
      // 2.1.
      o[0] = v[0] + call.OutlineWidth * v[3];
      o[1] = v[1] + call.OutlineWidth * v[4];
      o[2] = v[2] + call.OutlineWidth * v[5];
      // Copied as raw bits, because the fourth float of each 16-byte vertex is the packed diffuse
      // colour.
      std::memcpy(&o[3], &colour, 4);
    }
    Draw_UserMemory(out, list->VertexCount, list->ToonOutlineIndices, list->ToonOutlineIndexCount / 3,
                    D3DFVF_XYZ | D3DFVF_DIFFUSE, 16);
  }
}

// The lists of one pass.
static void Draw_Pass(DRAW_CALL &call, int listIndex) {
  MV1_BASE_MESH *baseMesh = call.Mesh->BaseData;
  // A new pass needs other textures and stages, so the first list sets them up whichever road it
  // takes.
  call.Road = ROAD_NONE;
  for (int i = 0; i < baseMesh->TriangleListCount; ++i) {
    // A negative index draws the whole mesh, otherwise the one list with that number.
    if (listIndex >= 0 && listIndex != i) continue;
    MV1_BASE_TRIANGLE_LIST *list = &baseMesh->TriangleLists[i];
    // Types beyond the free-bone one have no record layout here.
    if (list->VertexType > MV1_VERTEX_TYPE_SKIN_FREEBONE) continue;
    if (call.Pass == 1 && list->ToonOutlineIndexCount == 0) continue;
    MV1_INST_TRIANGLE_LIST *listInstance = &call.Mesh->TriangleLists[i];
    // Free-bone lists go straight to the fixed-function road; other lists try the shaders first
    // and come back to it when Draw_ShaderRoad gives false.
    if (list->VertexType != MV1_VERTEX_TYPE_SKIN_FREEBONE && Draw_ShaderRoad(call, list, listInstance)) continue;
    Draw_FixedRoad(call, list, listInstance);
  }
}

// ---- Public functions ----------------------------------------------------------------------------

int MV1_D3D9_BeginRender(MV1_INST_MODEL *model) {
  Graphics_D3D9_ShaderConstant_SetUseMask(&g_GraphicsD3D9ShaderConst, 5);
  // Draws that are still queued belong to the state before this call, so they go out before the
  // settings below change it.
  FlushPendingDraws();
  Graphics_Light_ApplyToDevice();
  // Earlier draws may have set another world matrix, so the flag cannot be relied on across
  // models.
  g_MV1D3D9.WorldIsIdentity = 0;
  Graphics_D3D9_OpenScene();
  Graphics_D3D9_StateCache_SetZEnable(model->ZEnable);
  Graphics_D3D9_StateCache_SetZWriteEnable(model->ZWriteEnable);
  Graphics_D3D9_StateCache_SetZFunc(model->ZFunc);
  Graphics_D3D9_StateCache_SetDepthBias(uint32_t(model->DepthBias));
  Graphics_D3D9_StateCache_SetShadeMode(D3DSHADE_GOURAUD);
  Graphics_State_ApplyFogToDevice();
  for (int s = 0; s < 3; ++s) Graphics_D3D9_StateCache_SetMaxAnisotropy(model->MaxAnisotropy, s);
  Graphics_D3D9_StateCache_SetFillMode(model->WireFrame ? D3DFILL_WIREFRAME : D3DFILL_SOLID);
  GRAPHICS_DRAW_SETTINGS &settings = g_GraphicsSystem.DrawSettings;
  if (!settings.Applied3D && g_GraphicsSystem.HardwareActive) Graphics_State_Enter3DMode(0);
  // Cleared so that the next library draw applies its own 3D and world settings instead of keeping
  // the model's.
  settings.Applied3D = 0;
  settings.AppliedWorld = 0;
  // The next library draw sets its own filters and blend state again.
  SC.filterMode = 3;
  SC.blendMode = -1;
  SC.changed = 1;
  // Written once more by MV1_D3D9_SetupMeshDrawMaterial for each mesh, after the added colour of
  // its material is set.
  Draw_WriteAddedColour(model->PremultipliedAlphaOutput);
  return 0;
}

// Fills material, blend record and keys for the mesh pass. It returns false for a mesh that is
// fully transparent, and MV1_D3D9_DrawMesh then draws neither the mesh nor its outline. The keys
// must arrive holding the base values, since most digits are added to them.
bool MV1_D3D9_SetupMeshDrawMaterial(MV1_SHADER_KEY *keys, GRAPHICS_D3D9_BLENDINFO *blend, MV1_INST_MESH *mesh,
                                    int *specularOut) {
  const MV1_INST_MATERIAL *material = mesh->Material;
  const MV1_BASE_MATERIAL *baseMaterial = material->BaseData;
  const MV1_BASE_MESH *baseMesh = mesh->BaseData;
  const int type = baseMaterial->Type;
  const COLOR_RGBAF *colours[4] = {&material->Diffuse, &material->Ambient, &material->Specular, &material->Emissive};
  const COLOR_RGBAF *scales[4] = {&mesh->CombinedDiffuseScale, &mesh->CombinedAmbientScale, &mesh->CombinedSpecularScale,
                                  &mesh->CombinedEmissiveScale};
  D3DCOLORVALUE out[4];
  for (int i = 0; i < 4; ++i) {
    const COLOR_RGBAF &c = *colours[i];
    const COLOR_RGBAF one = {1.0f, 1.0f, 1.0f, 1.0f};
    // Without a colour scale on the mesh the material's colours pass unchanged, multiplied by
    // ones.
    const COLOR_RGBAF &s = mesh->CombinedUseColorScale ? *scales[i] : one;
    out[i] = D3DCOLORVALUE{c.r * s.r, c.g * s.g, c.b * s.b, c.a * s.a};
  }
  // Tested before the first device call, so a skipped mesh leaves the state alone.
  if (out[0].a <= 1e-7f) return false;
  D3DMATERIAL9 device;
  device.Diffuse = out[0], device.Ambient = out[1], device.Specular = out[2], device.Emissive = out[3];
  device.Power = material->Power;
  uint32_t extra[4];
  // The first 16 bytes of the parameters are passed on as raw bits, without conversion.
  std::memcpy(extra, material->MaterialParams, sizeof(extra));
  // Marks the library's own material as changed, since the device now holds the model's.
  g_GraphicsSystem.Material.Changed = 1;
  SC.changed = 1;
  Graphics_D3D9_StateCache_SetMaterial(&device, extra);
  Graphics_D3D9_StateCache_SetCullMode(Draw_ShadowMapBeingDrawn() ? 0 : baseMesh->BackCulling);
  SetAddedDrawColor(material->AddColor[0], material->AddColor[1], material->AddColor[2]);
  // The library's setter writes the register's flag lane as 0; the mesh pass blends from ONE when the
  // output is premultiplied, so the flag goes back in.
  Draw_WriteAddedColour(mesh->Container->Container->PremultipliedAlphaOutput);
  // The stages are cleared before the blend part is filled; the textures follow later, once a list
  // has chosen its road.
  Draw_ClearStages(blend);
  Draw_FillBlend(blend, mesh, 0);

  const bool programmable = Graphics_D3D9_UseShader() != 0;
  // Specular is on when the mesh has specular vertex colours or when a channel of the scaled
  // specular colour is above 1e-5.
  int specular = baseMesh->UseVertexSpecularColor || out[2].r > 1e-5f || out[2].g > 1e-5f || out[2].b > 1e-5f ? 1 : 0;
  // Without shaders the toon stage programmes bring in the specular part themselves, so the
  // device's own addition after the stages stays off.
  if (!programmable && (type == 1 || type == 2)) specular = 0;
  Graphics_D3D9_StateCache_SetSpecularEnable(specular);
  if (!programmable && (type == 1 || type == 2)) {
    Graphics_D3D9_StateCache_SetDiffuseSource(1);
    Graphics_D3D9_StateCache_SetSpecularSource(1);
  } else {
    Graphics_D3D9_StateCache_SetDiffuseSource(baseMesh->UseVertexDiffuseColor ? 1 : 0);
    Graphics_D3D9_StateCache_SetSpecularSource(baseMesh->UseVertexSpecularColor ? 1 : 0);
  }
  // Types 1 to 8 run with device lighting off; other types follow the library's switch.
  Graphics_D3D9_StateCache_SetLighting(type >= 1 && type <= 8 ? 0 : (g_GraphicsSystem.LightingDisabled ? 0 : 1));

  // The key digits of the material, its layers and the specular switch.
  MV1_SHADER_KEY &k = *keys;
  // These types first clear the digits that do not apply to them, given by unit and base, and the
  // later additions then start from zero. Type 4 adds 4 * 230400 = 921600 to the pixel key.
  if (type >= 3 && type <= 8) {
    k.VertexKey = MV1_D3D9_ClearDigit(k.VertexKey, 3840, 3);
    k.VertexKey = MV1_D3D9_ClearDigit(k.VertexKey, 2, 20);
    k.VertexKey = MV1_D3D9_ClearDigit(k.VertexKey, 40, 4);
    k.VertexKey = MV1_D3D9_ClearDigit(k.VertexKey, 160, 2);
    k.VertexKey = MV1_D3D9_ClearDigit(k.VertexKey, 1, 2);
    k.PixelKey = MV1_D3D9_ClearDigit(k.PixelKey, 2, 10) + type * 230400;
    k.PixelKey2 = MV1_D3D9_ClearDigit(k.PixelKey2, 2, 84);
  }
  // The second keys carry the same choices in other units. Type 1 with both gradation cases and
  // specular adds 1920 + 160 + 80 = 2160 to PixelKey and 161280 + 1344 + 672 = 163296 to
  // PixelKey2.
  if (type == 1) {
    k.PixelKey += 1920, k.PixelKey2 += 161280;
    if (material->DiffuseGradBlendType == 2) k.PixelKey += 160, k.PixelKey2 += 1344;
    if (material->SpecularGradBlendType == 1 && specular) k.PixelKey += 80, k.PixelKey2 += 672;
  }
  if (type == 2) {
    k.PixelKey += 2880, k.PixelKey2 += 169344;
    // A negative texture index means no sphere map and leaves the digit at zero. Blend type 1 with
    // a map brings the type's total to 2880 + 640 = 3520.
    if (material->SphereMapTexture >= 0 && material->SphereMapBlendType == 2) k.PixelKey += 320, k.PixelKey2 += 2688;
    if (material->SphereMapTexture >= 0 && material->SphereMapBlendType == 1) k.PixelKey += 640, k.PixelKey2 += 5376;
  }
  if (material->DiffuseLayerCount > 1) {
    const int b = material->DiffuseLayers[1].BlendType;
    // One is added to the blend type so that 0 can mean no second layer: blend type 2 adds 11520
    // and 48384.
    k.PixelKey += (b + 1) * 3840, k.PixelKey2 += (b + 1) * 16128;
  }
  // The 160 in VertexKey is the tangent digit that Draw_ShaderRoad reads back to choose the vertex
  // declaration.
  if (baseMaterial->NormalLayerCount > 0) k.VertexKey += 160, k.PixelKey += 20, k.VertexKey2 += 4, k.PixelKey2 += 168;
  if (specular) k.VertexKey += 1, k.PixelKey += 1, k.PixelKey2 += 1;
  if (material->SpecularLayerCount != 0) k.PixelKey += 40, k.PixelKey2 += 336;
  *specularOut = specular;
  return true;
}

// Prepares the device for the outline pass. It runs after the mesh pass, on the same blend record,
// and replaces the mesh's material, culling and lighting.
void MV1_D3D9_SetupOutlineMaterial(GRAPHICS_D3D9_BLENDINFO *blend, MV1_INST_MESH *mesh, float outlineWidth) {
  const MV1_INST_MATERIAL *material = mesh->Material;
  D3DMATERIAL9 device = {};
  // Only the diffuse colour is set, with full alpha; the zeroed rest adds no ambient, specular or
  // emissive light.
  device.Diffuse = D3DCOLORVALUE{material->OutlineColor.r, material->OutlineColor.g, material->OutlineColor.b, 1.0f};
  g_GraphicsSystem.Material.Changed = 1;
  SC.changed = 1;
  Graphics_D3D9_StateCache_SetMaterial(&device, nullptr);
  // The width fills the four lanes of vertex register 42 for the shader road. The fixed-function
  // road reads call.OutlineWidth instead.
  const float width[4] = {outlineWidth, outlineWidth, outlineWidth, outlineWidth};
  Draw_WriteVS(42, width, 1, 2);
  // The outline has one fixed cull mode, whatever the mesh's own setting is.
  Graphics_D3D9_StateCache_SetCullMode(2);
  // The premultiplied flag is not put back here as in the mesh set-up: for modes 1 and 2 the
  // outline blends with the source alpha.
  SetAddedDrawColor(material->AddColor[0], material->AddColor[1], material->AddColor[2]);
  Draw_FillBlend(blend, mesh, 1);
  blend->stageCount = 1;
  Graphics_D3D9_StateCache_SetSpecularEnable(0);
  Graphics_D3D9_StateCache_SetLighting(0);
}

// Binds the textures of the mesh pass for one road: fixed stage numbers for the shaders, or a
// programme of stage operations built up one after the other. The roads overwrite each other's
// stages, so it runs again when a list changes road.
void MV1_D3D9_SetupMeshDrawTextures(MV1_BASE_MODEL *base, GRAPHICS_D3D9_BLENDINFO *blend, MV1_INST_MESH *mesh,
                                    int shaderMode, int specular) {
  const MV1_INST_MATERIAL *material = mesh->Material;
  const MV1_BASE_MATERIAL *baseMaterial = material->BaseData;
  const int type = baseMaterial->Type;
  const bool toon = type == 1 || type == 2;
  MV1_INST_FRAME *frame = mesh->Container;
  // Decided by the road actually taken, because a list can fall back to the fixed-function road on
  // a device that has shaders.
  if (!shaderMode && toon) specular = 0;
  Graphics_D3D9_StateCache_SetSpecularEnable(specular);
  const MV1_INST_TEXTURE *diffuse = material->DiffuseLayerCount > 0 ? Draw_Texture(base, mesh, material->DiffuseLayers[0].Texture) : nullptr;
  const float su = diffuse != nullptr ? diffuse->ScaleU : 1.0f, sv = diffuse != nullptr ? diffuse->ScaleV : 1.0f;
  // Scales within 1e-4 of 1 count as unscaled and need no transform.
  const bool scaled = diffuse != nullptr && (std::fabs(su - 1.0f) > 1e-4f || std::fabs(sv - 1.0f) > 1e-4f);
  // A white texture stands in for a missing diffuse layer, so multiplying by it leaves the colour
  // as it is.
  const int diffuseGraph = diffuse != nullptr ? Draw_TextureGraph(diffuse) : Draw_White();
  GRAPHICS_D3D9_TEXSTAGEINFO *st = blend->stages;

  if (shaderMode) {
    float rows[8] = {1, 0, 0, 0, 0, 1, 0, 0};
    if (frame->TextureTransformSet || scaled) {
      MAT4F t;
      if (frame->TextureTransformSet) t = frame->TextureTransform;
      else Mat4F_SetIdentity(&t);
      const float fu = scaled ? su : 1.0f, fv = scaled ? sv : 1.0f;
      // The shader takes the columns of the transform as rows, one for u and one for v, and the
      // texture's scale acts on the diagonal elements. With the identity and a ScaleU of 2 the
      // first row is 2, 0, 0, 0, so u = 0.25 becomes 0.5.
      const float r[8] = {t.m[0][0] * fu, t.m[1][0], t.m[2][0], t.m[3][0], t.m[0][1], t.m[1][1] * fv, t.m[2][1], t.m[3][1]};
      std::memcpy(rows, r, sizeof(rows));
    }
    Draw_WriteVS(88, rows, 2, 2);
    // Textures of an earlier list or road would otherwise stay bound in stages that this material
    // does not use.
    for (int s = 0; s < MV1_SHADER_STAGES; ++s) {
      st[s].texture = 0;
      st[s].texCoordIndex = s <= 5 ? s : 0;
    }
    st[0].texture = uint32_t(diffuseGraph);
    if (diffuse != nullptr) Draw_TextureSampler(diffuse, 0);
    if (baseMaterial->NormalLayerCount > 0) {
      const MV1_INST_TEXTURE *normal = Draw_Texture(base, mesh, baseMaterial->NormalLayers[0].Texture);
      st[1].texture = uint32_t(Draw_TextureGraph(normal));
      Draw_TextureSampler(normal, 1);
    }
    if (material->SpecularLayerCount > 0) {
      const MV1_INST_TEXTURE *spec = Draw_Texture(base, mesh, material->SpecularLayers[0].Texture);
      st[2].texture = uint32_t(Draw_TextureGraph(spec));
      Draw_TextureSampler(spec, 2);
    } else if (toon) {
      // Toon materials without a specular layer get white here, so sampling the stage gives full
      // strength.
      st[2].texture = uint32_t(Draw_White());
    }
    if (toon) {
      // An index from 0 on names a texture of the model; a negative one is a code for a built-in
      // gradation, which type 2 replaces by white in this stage.
      if (material->DiffuseGradTexture >= 0) {
        const MV1_INST_TEXTURE *grad = Draw_Texture(base, mesh, material->DiffuseGradTexture);
        st[3].texture = uint32_t(Draw_TextureGraph(grad));
        Draw_TextureSampler(grad, 3);
      } else {
        st[3].texture = uint32_t(type == 1 ? Draw_BuiltinGrad(material->DiffuseGradTexture) : Draw_White());
      }
      if (material->SpecularGradTexture >= 0) {
        const MV1_INST_TEXTURE *grad = Draw_Texture(base, mesh, material->SpecularGradTexture);
        st[4].texture = uint32_t(Draw_TextureGraph(grad));
        Draw_TextureSampler(grad, 4);
      } else {
        st[4].texture = uint32_t(Draw_BuiltinGrad(material->SpecularGradTexture));
      }
      if (material->SphereMapTexture >= 0) {
        const MV1_INST_TEXTURE *sphere = Draw_Texture(base, mesh, material->SphereMapTexture);
        st[5].texture = uint32_t(Draw_SphereGraph(sphere, material));
        Draw_TextureSampler(sphere, 5);
      }
      // Stage 6 has no Graph; for type 1 the volume texture is bound to it further down.
      Graphics_D3D9_StateCache_SetLinearClampSampler(6);
      const float outline[8] = {material->OutlineColor.r, material->OutlineColor.g, material->OutlineColor.b,
                                material->OutlineColor.a, 0, 0, 0, 0};
      float params[8];
      std::memcpy(params, outline, sizeof(params));
      // The second register holds the reciprocal width in its four lanes, 2.0 for a width of 0.5;
      // a width of 0 gives 0 instead of a division by zero.
      const float inverse = material->OutlineWidth != 0.0f ? 1.0f / material->OutlineWidth : 0.0f;
      for (int i = 4; i < 8; ++i) params[i] = inverse;
      Draw_WritePS(6, params, 2, 2);
    }
    if (material->DiffuseLayerCount > 1) {
      const MV1_INST_TEXTURE *second = Draw_Texture(base, mesh, material->DiffuseLayers[1].Texture);
      st[7].texture = uint32_t(Draw_TextureGraph(second));
      Draw_TextureSampler(second, 7);
    }
    const GRAPHICS_DRAW_SETTINGS &settings = g_GraphicsSystem.DrawSettings;
    for (int i = 0; i < GRAPHICS_SHADOWMAP_SLOTS; ++i) {
      // An empty shadow slot gives texture 0.
      st[MV1_STAGE_SHADOW + i].texture = uint32_t(settings.ShadowMapSlots[i] > 0 ? settings.ShadowMapSlots[i] : 0);
      Graphics_D3D9_StateCache_SetLinearClampSampler(MV1_STAGE_SHADOW + i);
    }
    blend->stageCount = MV1_SHADER_STAGE_COUNT;
    Graphics_D3D9_StateCache_SetUserBlendInfo(blend, 1, 1, 1);
    // The volume is a device texture without a Graph handle, so it cannot go through the blend
    // record. It is bound after the record has been applied, which would otherwise empty the stage
    // again.
    if (type == 1 && st[6].texture == 0 && g_GraphicsD3D9.VMaxRGBVolume != nullptr) {
      Wrap_IDirect3DDevice9_SetTexture(6, g_GraphicsD3D9.VMaxRGBVolume);
      // The cache gets the pointer as its entry, so it does not go on treating stage 6 as empty.
      SC.blend.stages[6].texture = uint64_t(uintptr_t(g_GraphicsD3D9.VMaxRGBVolume));
    }
    Graphics_D3D9_StateCache_ResetTextureCoord();
    return;
  }

  // Fixed-function programmes.
  for (int s = 0; s < 4; ++s) {
    if (scaled) {
      MAT4F t;
      if (frame->TextureTransformSet) t = frame->TextureTransform;
      else Mat4F_SetIdentity(&t);
      t.m[0][0] *= su;
      t.m[1][1] *= sv;
      Graphics_State_SetDeviceTexCoordTransform(1, &t, s);
    } else {
      MAT4F t;
      if (frame->TextureTransformSet) t = frame->TextureTransform;
      else Mat4F_SetIdentity(&t);
      Graphics_State_SetDeviceTexCoordTransform(frame->TextureTransformSet ? 1 : 0, &t, s);
    }
  }
  Draw_ClearStages(blend);
  // Stage 0 is texture times vertex colour; the following stages work on its result through
  // TA_CURRENT, and n is the next free stage.
  Draw_Stage(st[0], diffuseGraph, 0, TOP_MODULATE, TA_TEXTURE, TA_DIFFUSE, TOP_MODULATE, TA_TEXTURE, TA_DIFFUSE);
  Draw_TextureSampler(diffuse, 0);
  int n = 1;
  if (toon) {
    // The sphere map comes before the gradation, so the gradation is applied to the colour that
    // already contains it.
    if (type == 2 && material->SphereMapTexture >= 0 && material->SphereMapBlendType != 3) {
      const MV1_INST_TEXTURE *sphere = Draw_Texture(base, mesh, material->SphereMapTexture);
      Draw_Stage(st[n], Draw_SphereGraph(sphere, material), 2, material->SphereMapBlendType == 1 ? TOP_ADD : TOP_MODULATE,
                 TA_TEXTURE, TA_CURRENT, TOP_SELECTARG1, TA_CURRENT, TA_CURRENT);
      if (material->SphereMapBlendType != 1 && material->SphereMapBlendType != 2) st[n].colorOp = -1;
      Draw_ClampSampler(sphere, n);
      n = 2;
    }
    // The diffuse gradation, read at coordinate set 1 (the toon factor).
    int gradGraph;
    if (material->DiffuseGradTexture >= 0) {
      const MV1_INST_TEXTURE *grad = Draw_Texture(base, mesh, material->DiffuseGradTexture);
      gradGraph = Draw_TextureGraph(grad);
      Draw_ClampSampler(grad, n);
    } else {
      gradGraph = Draw_BuiltinGrad(material->DiffuseGradTexture);
    }
    // Blend type 0 mixes by the gradation's alpha and 2 multiplies; for other types the operation
    // stays at -1.
    const int16_t diffuseOp = material->DiffuseGradBlendType == 0   ? TOP_BLENDTEXTUREALPHA
                              : material->DiffuseGradBlendType == 2 ? TOP_MODULATE
                                                                    : int16_t(-1);
    Draw_Stage(st[n], gradGraph, 1, diffuseOp, TA_TEXTURE, TA_CURRENT, TOP_SELECTARG1, TA_CURRENT, TA_CURRENT);
    if (type == 1) {
      const bool temp = g_GraphicsD3D9.TextureStageTempSupported != 0;
      int specGraph = 0;
      // Without the temporary register the programme cannot multiply the gradation by the specular
      // colour first, so with additive blending a texture of the model is left out and only a
      // built-in gradation is used.
      if (!temp && material->SpecularGradBlendType == 1) {
        specGraph = material->SpecularGradTexture < 0 ? Draw_BuiltinGrad(material->SpecularGradTexture) : 0;
      } else if (material->SpecularGradTexture >= 0) {
        const MV1_INST_TEXTURE *grad = Draw_Texture(base, mesh, material->SpecularGradTexture);
        specGraph = Draw_TextureGraph(grad);
        Draw_ClampSampler(grad, n + 1);
      } else {
        specGraph = Draw_BuiltinGrad(material->SpecularGradTexture);
      }
      if (temp) {
        // The shaded colour waits in the temporary register while the next stage multiplies
        // specular gradation and specular colour. The stage after that joins the two and takes its
        // alpha from the register, so the specular part does not change the opacity.
        st[n].resultToTemp = 1;
        Draw_Stage(st[n + 1], specGraph, 2, TOP_MODULATE, TA_TEXTURE, TA_SPECULAR, TOP_SELECTARG1, TA_CURRENT, TA_CURRENT);
        if (material->SpecularGradBlendType == 0) {
          Draw_Stage(st[n + 2], 0, 0, TOP_BLENDCURRENTALPHA, TA_CURRENT, TA_TEMP, TOP_SELECTARG1, TA_TEMP, TA_CURRENT);
        } else {
          Draw_Stage(st[n + 2], 0, 0, TOP_ADD, TA_TEMP, TA_CURRENT, TOP_SELECTARG1, TA_TEMP, TA_CURRENT);
        }
        // For type 1 stages 0 to 3 are now used; with a fade stage and the closing stage the
        // programme has six.
        n += 3;
      } else {
        Draw_Stage(st[n + 1], specGraph, 2, material->SpecularGradBlendType == 0 ? TOP_BLENDTEXTUREALPHA : TOP_ADD,
                   TA_TEXTURE, TA_CURRENT, TOP_SELECTARG1, TA_CURRENT, TA_CURRENT);
        n += 2;
      }
    } else {
      // Type 2 has no specular gradation here and simply adds the vertices' specular colour,
      // without a texture or coordinate set.
      Draw_Stage(st[n + 1], 0, -1, TOP_ADD, TA_SPECULAR, TA_CURRENT, TOP_SELECTARG1, TA_CURRENT, TA_CURRENT);
      n += 2;
    }
  } else if (material->DiffuseLayerCount > 1) {
    const MV1_INST_TEXTURE *second = Draw_Texture(base, mesh, material->DiffuseLayers[1].Texture);
    const int b = material->DiffuseLayers[1].BlendType;
    // Blend types other than 1, 2 and 3 mix the second layer in by its texture alpha.
    const int16_t op = b == 1 ? TOP_ADD : b == 2 ? TOP_MODULATE : b == 3 ? TOP_MODULATE2X : TOP_BLENDTEXTUREALPHA;
    Draw_Stage(st[1], Draw_TextureGraph(second), 1, op, TA_TEXTURE, TA_CURRENT, TOP_SELECTARG1, TA_CURRENT, TA_CURRENT);
    Draw_TextureSampler(second, 1);
    n = 2;
  }
  // Must come last, since the fade applies to the result of the stages before it and the closing
  // stage ends the programme.
  Draw_FadeAndClose(blend, n, Draw_BlendMode(mesh));
  // Shaders not allowed: on a device that draws with them, the builder's programmable path would send
  // none of these stage operations and bind no more than two stage textures.
  Graphics_D3D9_StateCache_SetUserBlendInfo(blend, 0, 1, 0);
}

// Gives the outline a plain white texture, so its colour comes from material or vertices alone.
// Both roads start from cleared stages, because the record still holds those of the mesh pass. The
// base parameter is not used.
void MV1_D3D9_SetupOutlineBlend(MV1_BASE_MODEL *, GRAPHICS_D3D9_BLENDINFO *blend, MV1_INST_MESH *mesh, int shaderMode) {
  const int white = Draw_White();
  Draw_ClearStages(blend);
  if (shaderMode) {
    blend->stageCount = 3;
    blend->stages[0].texture = uint32_t(white);
    blend->stages[0].texCoordIndex = 0;
    Graphics_D3D9_StateCache_SetUserBlendInfo(blend, 1, 1, 1);
    Graphics_D3D9_StateCache_ResetTextureCoord();
    return;
  }
  Draw_Stage(blend->stages[0], white, 0, TOP_MODULATE, TA_TEXTURE, TA_DIFFUSE, TOP_MODULATE, TA_TEXTURE, TA_DIFFUSE);
  // The outline fades by the same factor colour as the mesh, so both disappear together.
  Draw_FadeAndClose(blend, 1, Draw_BlendMode(mesh));
  // Shaders not allowed: on a device that draws with them, the builder's programmable path would send
  // none of these stage operations and bind no more than two stage textures.
  Graphics_D3D9_StateCache_SetUserBlendInfo(blend, 0, 1, 0);
}

void MV1_D3D9_DrawMesh(MV1_INST_MESH *mesh, int listIndex) {
  if (!Graphics_Hardware_IsDeviceValid() || mesh->Material == nullptr) return;
  // Zeroed, so the first pass is the mesh and no road has been set up yet.
  DRAW_CALL call = {};
  call.Mesh = mesh;
  call.Frame = mesh->Container;
  call.Model = call.Frame->Container;
  call.Base = call.Model->Base;
  const GRAPHICS_D3D9_SHADERVARIANT &v = g_GraphicsD3D9ShaderVariant;
  // The keys start from the library's current shader variant, and the material set-up adds its
  // digits to them.
  call.Keys = MV1_SHADER_KEY{v.vsBase, v.psBase, v.vs3Base, v.ps3Base};
  if (!MV1_D3D9_SetupMeshDrawMaterial(&call.Keys, &call.Blend, mesh, &call.Specular)) return;
  Draw_Pass(call, listIndex);

  const MV1_INST_MATERIAL *material = mesh->Material;
  const int type = material->BaseData->Type;
  // Only toon materials, types 1 and 2, can have an outline.
  if (type != 1 && type != 2) return;
  // Either width is enough for an outline, and a shadow map is drawn without one.
  if (!Draw_ShadowMapBeingDrawn() && (material->OutlineWidth > 1e-6f || material->OutlineDotWidth > 1e-6f)) {
    call.OutlineWidth = MV1_OutlineWidth(call.Frame, material->OutlineWidth, material->OutlineDotWidth);
    MV1_D3D9_SetupOutlineMaterial(&call.Blend, mesh, call.OutlineWidth);
    const int fog = SC.fogEnable ? SC.fogMode : 0;
    // The fog mode sits in the digit of unit 40: mode 2 gives 194 * 40 = 7760. The tangent digit
    // (7760 / 160) % 2 and the skin digit (7760 / 320) % 3 are both 0, so Draw_ShaderRoad can add
    // the vertex class as for the mesh.
    call.Keys = MV1_SHADER_KEY{(192 + fog) * 40, 0, 0, 0};
    call.Pass = 1;
    Draw_Pass(call, listIndex);
  }
  // Toon materials and the outline both ran with lighting off, so the library's own setting is put
  // back for what is drawn next.
  if (!Draw_ShadowMapBeingDrawn()) Graphics_D3D9_StateCache_SetLighting(g_GraphicsSystem.LightingDisabled ? 0 : 1);
}
