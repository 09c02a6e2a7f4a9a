// Direct3D 9 blend-state builder: turns the back end's draw settings (blend mode, texture, blend
// texture and its parameters, texture alpha, transparent colour, colour and alpha modulation, the
// ignore-texture-colour and keep-destination-alpha switches, an explicit alpha test) or a caller's
// complete description into alpha test, blending, the factor colour, the textures of up to 16
// stages and either the fixed-function stage operations or one of the base pixel shaders. Only what
// differs from the applied state is sent, unless the cache forces a full send.
// Calls: the wrapper layer, the state cache, the shader constants, the vertex batch, the front end's
// Graph and ShadowMap records and its white Graph. State: the stage-set table, built on first use.

#include "QnGraphicsD3D9.h"

#include "QnGraphicsShadowMap.h"

#include "QnGraphics.h"
#include "QnGraphicsCreate.h"
#include "QnGraphicsGraph.h"

#include <cstring>

// ---- Constants -----------------------------------------------------------------------------------

// D3DBLEND and D3DBLENDOP values by name; X = -1 (not sent).
enum : int16_t {
  X = -1,
  ZERO = D3DBLEND_ZERO, ONE = D3DBLEND_ONE, SC_ = D3DBLEND_SRCCOLOR, ISC = D3DBLEND_INVSRCCOLOR,
  SA = D3DBLEND_SRCALPHA, ISA = D3DBLEND_INVSRCALPHA, DA = D3DBLEND_DESTALPHA, IDA = D3DBLEND_INVDESTALPHA,
  DC = D3DBLEND_DESTCOLOR, IDC = D3DBLEND_INVDESTCOLOR, SAT = D3DBLEND_SRCALPHASAT,
  ADD = D3DBLENDOP_ADD, REV = D3DBLENDOP_REVSUBTRACT,
};

// In column order: colour factors and operation, alpha factors and operation, stage kind, blend
// enable, separate alpha, and alpha test while blending. The row number is the blend mode after
// the builder's substitutions. The stage kind runs from 0 to 6 and picks a block of 48 stage sets,
// so a new kind needs a larger D3D9_TEXSTAGE_SETS and a matching builder case. Rows 26 to 31 turn
// separate alpha on; row 32 lends only its last four columns, as its factors come from
// customBlend.
const D3D9_BLEND_MODE_ROW GraphicsD3D9BlendModeTable[33] = {
    {X, X, ADD, X, X, ADD, 0, 0, 0, 1},              {SA, ISA, ADD, SA, ISA, ADD, 0, 1, 0, 1},
    {SA, ONE, ADD, SA, ONE, ADD, 0, 1, 0, 1},        {IDC, ZERO, ADD, IDA, ZERO, ADD, 0, 1, 0, 1},
    {ZERO, SC_, ADD, ZERO, SA, ADD, 0, 1, 0, 0},     {SA, ONE, ADD, SA, ONE, ADD, 0, 1, 0, 1},
    {X, X, ADD, X, X, ADD, 0, 0, 0, 1},              {X, X, ADD, X, X, ADD, 0, 0, 0, 1},
    {ZERO, ONE, ADD, ZERO, ONE, ADD, 0, 1, 0, 0},    {IDC, ZERO, ADD, IDA, ZERO, ADD, 0, 1, 0, 0},
    {SA, ISA, ADD, SA, ISA, ADD, 2, 1, 0, 1},        {ZERO, SC_, ADD, ZERO, SA, ADD, 1, 1, 0, 1},
    {SA, ISA, ADD, SA, ISA, ADD, 3, 1, 0, 1},        {SA, ONE, ADD, SA, ONE, ADD, 3, 1, 0, 1},
    {ONE, ZERO, ADD, ONE, ZERO, ADD, 0, 1, 0, 0},    {ONE, ISA, ADD, ONE, ISA, ADD, 0, 1, 0, 0},
    {SA, ONE, REV, SA, ONE, REV, 0, 1, 0, 1},        {ONE, ISA, ADD, ONE, ISA, ADD, 4, 1, 0, 1},
    {ONE, ONE, ADD, ONE, ONE, ADD, 4, 1, 0, 1},      {ONE, ONE, REV, ONE, ONE, REV, 4, 1, 0, 1},
    {ONE, ISA, ADD, ONE, ISA, ADD, 5, 1, 0, 1},      {ONE, ISA, ADD, ONE, ISA, ADD, 6, 1, 0, 1},
    {ONE, ONE, ADD, ONE, ONE, ADD, 6, 1, 0, 1},      {ZERO, ZERO, ADD, ZERO, ZERO, ADD, 0, 1, 0, 0},
    {ONE, ISA, ADD, ONE, ISA, ADD, 0, 1, 0, 0},      {ONE, ONE, ADD, ZERO, ONE, ADD, 0, 1, 0, 0},
    {DC, ISA, ADD, ZERO, ONE, ADD, 0, 1, 1, 0},      {ZERO, ISC, ADD, ZERO, ISA, ADD, 0, 1, 1, 0},
    {SA, ISA, ADD, ONE, ISA, ADD, 0, 1, 1, 0},       {SA, ONE, ADD, ONE, ONE, ADD, 0, 1, 1, 0},
    {DC, ISA, ADD, ISA, ISA, ADD, 0, 1, 1, 0},       {ONE, ISC, ADD, ISC, ISC, ADD, 0, 1, 1, 0},
    {SA, ISA, ADD, SA, ISA, ADD, 0, 1, 0, 0},
};

// Library factor numbers 0-10 to D3DBLEND; the first five also map the library's operations 0-4.
const int16_t GraphicsD3D9BlendFactorMap[11] = {ZERO, ONE, SC_, ISC, SA, ISA, DC, IDC, DA, IDA, SAT};

// 7 stage kinds x 4 blend-texture cases (none or types 0-2) x 2 colour modulation x 2 alpha
// modulation x 3 alpha kinds = 336. Blend9_BuildSets and the index sums in the builder must agree
// on this layout.
static constexpr int D3D9_TEXSTAGE_SETS = 336;

// Texture-stage arguments and operations in short form.
static constexpr int16_t TEX = D3DTA_TEXTURE, DIF = D3DTA_DIFFUSE, CUR = D3DTA_CURRENT, TF = D3DTA_TFACTOR,
                         SPEC = D3DTA_SPECULAR, INV = D3DTA_COMPLEMENT, REP = D3DTA_ALPHAREPLICATE;

// ---- State ---------------------------------------------------------------------------------------

static GRAPHICS_D3D9_TEXSTAGEINFO GraphicsD3D9TexStageSets[D3D9_TEXSTAGE_SETS + 1][D3D9_STAGE_COUNT];
// Set at the end of Blend9_BuildSets and tested by Graphics_D3D9_TexStageSet. The sets hold no
// device objects, so one build serves for the life of the process.
static int32_t GraphicsD3D9TexStageSetsBuilt = 0;

// ---- Internal functions: the stage sets ----------------------------------------------------------

#define SC g_GraphicsD3D9StateCache

// One operation with its arguments: op(a1, a2).
struct STAGE_OP {
  int16_t op, arg1, arg2;
};

// An argument left at -1 is skipped by Blend9_SendStageState, so the device keeps its previous
// one. That is harmless only where the operation ignores the argument, as D3DTOP_SELECTARG1
// ignores the second.
static STAGE_OP Op(int op, int a1 = -1, int a2 = -1) { return STAGE_OP{int16_t(op), int16_t(a1), int16_t(a2)}; }

// A set being built: stages in order, each a texture-coordinate index, a colour and an alpha operation.
struct STAGE_SET_BUILDER {
  // Must point at D3D9_STAGE_COUNT entries already cleared by Blend9_ClearSet. Add has no bounds
  // check and leaves the texture field alone.
  GRAPHICS_D3D9_TEXSTAGEINFO *stages;
  // Index of the next stage to fill, and at the end the number of active stages.
  int count;
  void Add(int coordinates, STAGE_OP colour, STAGE_OP alpha) {
    GRAPHICS_D3D9_TEXSTAGEINFO &s = stages[count++];
    s.texCoordIndex = coordinates;
    s.resultToTemp = 0;
    s.colorOp = colour.op;
    s.colorArg1 = colour.arg1;
    s.colorArg2 = colour.arg2;
    s.alphaOp = alpha.op;
    s.alphaArg1 = alpha.arg1;
    s.alphaArg2 = alpha.arg2;
  }
  void Both(int coordinates, STAGE_OP op) { Add(coordinates, op, op); }
};

// Unused stages stay at D3DTOP_DISABLE, and the first of them ends the cascade, because the
// builder sends one stage more than a set uses. The -1 values are skipped when sending.
static void Blend9_ClearSet(GRAPHICS_D3D9_TEXSTAGEINFO *set) {
  for (int i = 0; i < D3D9_STAGE_COUNT; ++i) {
    set[i] = GRAPHICS_D3D9_TEXSTAGEINFO{0, -1, -1, 0, 0, D3DTOP_DISABLE, 0, 0, D3DTOP_DISABLE};
  }
}

// The colour operation of the stage that samples the drawn texture, by stage kind.
static STAGE_OP Blend9_TextureColour(int k, int mc, int ma) {
  switch (k) {
    case 0:
    case 1: return mc ? Op(D3DTOP_MODULATE, TEX, DIF) : Op(D3DTOP_SELECTARG1, TEX);
    case 2: return mc ? Op(D3DTOP_MODULATE, TEX | INV, DIF) : Op(D3DTOP_SELECTARG1, TEX | INV);
    case 3:
    // The four-times kinds multiply by the vertex colour even when colour modulation is off; mc
    // and ma have no say here.
    case 6: return Op(D3DTOP_MODULATE4X, TEX, DIF);
    case 4:
    case 5: {
      const int t = k == 5 ? (TEX | INV) : TEX;
      // A stage multiplies two values, so with both modulations on the vertex colour is taken here
      // and the vertex alpha waits for the extra stage that Blend9_HasAlphaScale asks for. With
      // alpha modulation alone, the replicated alpha fits into this stage.
      if (mc) return Op(D3DTOP_MODULATE, t, DIF);
      if (ma) return Op(D3DTOP_MODULATE, t, DIF | REP);
      return Op(D3DTOP_SELECTARG1, t);
    }
    default: return Op(D3DTOP_SELECTARG1, TEX);
  }
}

// The vertex-alpha scaling stage that kinds 4 and 5 (both modulations) and 6 (alpha) add.
static bool Blend9_HasAlphaScale(int k, int mc, int ma) { return ((k == 4 || k == 5) && mc && ma) || (k == 6 && ma); }

static void Blend9_BuildPlain(STAGE_SET_BUILDER &b, int k, int mc, int ma, int ak) {
  // Alpha kind 0 takes the vertex alpha and ignores the texture's. Kinds 1 and 2 give the same
  // operations here; they differ only in the border sets.
  const STAGE_OP alpha = ak == 0 ? Op(D3DTOP_SELECTARG2, TEX, DIF)
                                 : (ma ? Op(D3DTOP_MODULATE, TEX, DIF) : Op(D3DTOP_SELECTARG1, TEX));
  b.Add(0, Blend9_TextureColour(k, mc, ma), alpha);
  if (Blend9_HasAlphaScale(k, mc, ma)) b.Add(0, Op(D3DTOP_MODULATE, CUR, DIF | REP), Op(D3DTOP_SELECTARG1, CUR));
  // Kind 1 fades the colour towards the factor, which the builder leaves white, as alpha falls.
  // Colour 0.2 at alpha 0.25 gives 0.2 * 0.25 + 1 * 0.75 = 0.8. Row 11 multiplies the target by
  // the result, so alpha 0 gives white and leaves the target's colour unchanged.
  if (k == 1) b.Add(1, Op(D3DTOP_BLENDCURRENTALPHA, CUR, TF), Op(D3DTOP_SELECTARG1, CUR));
}

// Blend texture type 0: cross-fade towards the blend texture by the factor alpha.
static void Blend9_BuildCrossFade(STAGE_SET_BUILDER &b, int k, int mc, int ma) {
  const STAGE_OP modDif = Op(D3DTOP_MODULATE, CUR, DIF);
  const STAGE_OP scale = Op(D3DTOP_MODULATE, CUR, DIF | REP);
  // These sets take five stages, or six for kind 6 with alpha modulation. Stages 1 and 3 both read
  // the drawn texture, so it has to be bound twice.
  if (k == 3 || k == 6) {
    b.Both(1, Op(D3DTOP_SELECTARG1, TEX));
    b.Both(0, Op(D3DTOP_SUBTRACT, CUR, TEX));
    b.Both(0, Op(D3DTOP_MODULATE, CUR, TF));
    b.Both(0, Op(D3DTOP_ADD, CUR, TEX));
    b.Add(0, Op(D3DTOP_MODULATE4X, CUR, DIF), modDif);
    if (k == 6 && ma) b.Add(0, scale, Op(D3DTOP_SELECTARG1, CUR));
    return;
  }
  // Stage 0 holds the blend texture and stage 1 the drawn one. D3DTOP_BLENDFACTORALPHA gives
  // current * f + texture * (1 - f), so a factor alpha of 255 shows the blend texture alone and 0
  // the drawn texture alone.
  b.Both(0, Op(D3DTOP_SELECTARG1, TEX));
  b.Both(1, Op(D3DTOP_BLENDFACTORALPHA, CUR, TEX));
  switch (k) {
    case 0:
      // Either modulation brings in the whole vertex colour and alpha, unlike the plain sets,
      // which treat the two apart.
      if (mc || ma) b.Both(0, modDif);
      break;
    // The inversion comes after the fade, so it covers the mixed colour of both textures and needs
    // a stage of its own.
    case 2: b.Add(0, Op(D3DTOP_MODULATE, CUR | INV, DIF), modDif); break;
    case 4:
      if (!mc && ma) b.Add(0, scale, modDif);
      if (mc) {
        b.Both(0, modDif);
        if (ma) b.Add(0, scale, Op(D3DTOP_SELECTARG1, CUR));
      }
      break;
    case 5:
      if (!ma) {
        b.Add(0, Op(D3DTOP_MODULATE, CUR | INV, DIF), modDif);
      } else if (!mc) {
        b.Add(0, Op(D3DTOP_MODULATE, CUR | INV, DIF | REP), modDif);
      } else {
        b.Add(0, Op(D3DTOP_MODULATE, CUR | INV, DIF), modDif);
        b.Add(0, scale, Op(D3DTOP_SELECTARG1, CUR));
      }
      break;
    default: break;
  }
}

// Blend texture type 1: border blend, the drawn alpha cut by the blend texture against the factor.
static void Blend9_BuildBorder(STAGE_SET_BUILDER &b, int k, int mc, int ma, int ak) {
  const STAGE_OP colour = Blend9_TextureColour(k, mc, ma);
  const bool hasD = Blend9_HasAlphaScale(k, mc, ma);
  const STAGE_OP d = hasD ? Op(D3DTOP_MODULATE, CUR, DIF | REP) : Op(D3DTOP_SELECTARG1, CUR);
  // Stage 0 reads the blend texture's alpha and passes the vertex colour on as the current colour,
  // which later stands in for the drawn texture when its colour is ignored. The builder may swap
  // this D3DTOP_ADD for D3DTOP_SUBTRACT to move the border.
  b.Add(0, Op(D3DTOP_SELECTARG2, TEX, DIF), Op(D3DTOP_ADD, TEX, TF));
  if (ak == 0) {
    b.Add(1, colour, Op(D3DTOP_MODULATE, CUR, DIF));
    if (hasD) b.Add(0, d, Op(D3DTOP_SELECTARG1, CUR));
  } else if (ak == 1) {
    // Alpha kind 1 spends stage 1 on scaling the border alpha by the specular alpha and samples
    // nothing there, which pushes the drawn texture to stage 2. The builder's drawnStage and its
    // texture-only path both rely on this shift.
    b.Add(1, Op(D3DTOP_SELECTARG1, CUR), Op(D3DTOP_MODULATE, SPEC, CUR));
    b.Add(1, colour, Op(D3DTOP_MODULATE, TEX, CUR));
    if (ma) b.Add(0, d, Op(D3DTOP_MODULATE, DIF, CUR));
  } else {
    // Without texture alpha of its own the drawn texture stays on stage 1, where its alpha is
    // multiplied with the border alpha directly.
    b.Add(1, colour, Op(D3DTOP_MODULATE, TEX, CUR));
    if (ma) b.Add(1, d, Op(D3DTOP_MODULATE, DIF, CUR));
  }
}

// Blend texture type 2: the blend texture's alpha masks the drawn texture.
static void Blend9_BuildMask(STAGE_SET_BUILDER &b, int k, int mc, int ma) {
  const STAGE_OP modDif = Op(D3DTOP_MODULATE, CUR, DIF);
  // Here the drawn texture is bound to stage 0 and the blend texture to stage 1, the reverse of
  // types 0 and 1. Final alpha is the drawn alpha times the mask alpha, times the vertex alpha
  // where a modulating stage follows.
  const STAGE_OP mask = Op(D3DTOP_MODULATE, CUR, TEX);
  switch (k) {
    case 0:
    case 4:
      b.Add(1, k == 4 && ma ? Op(D3DTOP_MODULATE, TEX, DIF | REP) : Op(D3DTOP_SELECTARG1, TEX), Op(D3DTOP_SELECTARG1, TEX));
      b.Add(0, Op(D3DTOP_SELECTARG1, CUR), mask);
      if (mc || ma) b.Both(0, modDif);
      break;
    case 2:
    case 5:
      b.Both(0, Op(D3DTOP_SELECTARG1, TEX));
      b.Add(1, Op(D3DTOP_SELECTARG1, CUR), mask);
      b.Add(0, Op(D3DTOP_MODULATE, CUR | INV, DIF), modDif);
      if (k == 5 && ma) b.Add(0, Op(D3DTOP_MODULATE, CUR, DIF | REP), Op(D3DTOP_SELECTARG1, CUR));
      break;
    case 3:
    case 6:
      b.Both(0, Op(D3DTOP_SELECTARG1, TEX));
      // With no modulation the four-times colour and the mask share stage 1. Otherwise the vertex
      // alpha needs a multiply too, and stage 1 has already spent its alpha operation on the mask.
      if (!mc && !ma) {
        b.Add(1, Op(D3DTOP_MODULATE4X, CUR, DIF), mask);
      } else {
        b.Add(1, Op(D3DTOP_SELECTARG1, CUR), mask);
        b.Add(0, Op(D3DTOP_MODULATE4X, CUR, DIF), modDif);
        if (k == 6 && ma) b.Add(0, Op(D3DTOP_MODULATE, CUR, DIF | REP), Op(D3DTOP_SELECTARG1, CUR));
      }
      break;
    default: break;
  }
}

// Each stage that samples a texture reads the coordinates of that texture: the blend vertex carries
// the blend texture's pair first and the drawn texture's second. The cross-fades of the four-times
// kinds and the masks of kinds 2, 3, 5 and 6 were written with the two pairs crossed, which only
// agree when the blend Graph lies exactly over the drawn Graph: there the blend texture (stage 0 of a
// cross-fade, 1 of a mask) takes pair 0 and the drawn one (stages 1 and 3 of a cross-fade, where it is
// bound, and 0 of a mask) pair 1. The other sets keep their written pairs.
static void Blend9_FixCoordinates(GRAPHICS_D3D9_TEXSTAGEINFO *set, int type, int k) {
  // The written pairs 1, 0, 0, 0, 0 of this cross-fade become 0, 1, 0, 1, 0. Stages 2 and 4 sample
  // nothing, so their pair does not matter.
  if (type == 0 && (k == 3 || k == 6)) {
    set[0].texCoordIndex = 0;
    set[1].texCoordIndex = 1;
    set[3].texCoordIndex = 1;
  } else if (type == 2 && (k == 2 || k == 3 || k == 5 || k == 6)) {
    set[0].texCoordIndex = 1;
    set[1].texCoordIndex = 0;
  }
}

static void Blend9_BuildSets(void) {
  for (int index = 0; index < D3D9_TEXSTAGE_SETS; ++index) {
    // The shift by one keeps row 0 free for the extra set, which callers reach as index -1.
    GRAPHICS_D3D9_TEXSTAGEINFO *set = GraphicsD3D9TexStageSets[index + 1];
    Blend9_ClearSet(set);
    // Undoes index = k * 48 + bt * 12 + mc * 6 + ma * 3 + ak. Index 200 gives k = 4, bt = 0, mc =
    // 1, ma = 0, ak = 2, since 192 + 0 + 6 + 0 + 2 = 200. Here bt is the blend texture type plus
    // one, with 0 for no blend texture.
    const int k = index / 48, bt = index / 12 % 4, mc = index / 6 % 2, ma = index / 3 % 2, ak = index % 3;
    STAGE_SET_BUILDER b = {set, 0};
    if (bt == 0) {
      Blend9_BuildPlain(b, k, mc, ma, ak);
    } else if (k != 1) {
      // Kind 1 does not get here: with a blend texture its sets stay cleared and their stage count
      // is 0.
      if (bt == 1) Blend9_BuildCrossFade(b, k, mc, ma);
      if (bt == 2) Blend9_BuildBorder(b, k, mc, ma, ak);
      if (bt == 3) Blend9_BuildMask(b, k, mc, ma);
      Blend9_FixCoordinates(set, bt - 1, k);
    }
    // The stage count travels in stage 0's texture field. A caller has to read it from there and
    // then zero the field in its own copy.
    set[0].texture = uint64_t(b.count);
  }
  // The set of blend mode 3 drawn without a texture precedes the table.
  GRAPHICS_D3D9_TEXSTAGEINFO *extra = GraphicsD3D9TexStageSets[0];
  Blend9_ClearSet(extra);
  STAGE_SET_BUILDER b = {extra, 0};
  // Colour and alpha both come from the vertex. This set serves mode 3 when the device cannot
  // subtract in the blend operation, as the mode is otherwise turned into 16 beforehand.
  b.Add(0, Op(D3DTOP_SELECTARG1, DIF), Op(D3DTOP_SELECTARG2, TEX, DIF));
  extra[0].texture = 1;
  GraphicsD3D9TexStageSetsBuilt = 1;
}

// Returns a set of the shared table, which callers copy before they adjust it. Valid indices are
// -1 to 335; others give null. The builder does not test for null, so its modulation flags must be
// 0 or 1: the largest sum is then 6 * 48 + 3 * 12 + 6 + 3 + 2 = 335.
const GRAPHICS_D3D9_TEXSTAGEINFO *Graphics_D3D9_TexStageSet(int index) {
  if (!GraphicsD3D9TexStageSetsBuilt) Blend9_BuildSets();
  if (index < -1 || index >= D3D9_TEXSTAGE_SETS) return nullptr;
  return GraphicsD3D9TexStageSets[index + 1];
}

// ---- Internal functions: textures and sending ----------------------------------------------------

// The texture a description's stage names: a pointer, or with handles a Graph's first tile or a
// ShadowMap's texture.
static IDirect3DBaseTexture9 *Blend9_StageTexture(uint64_t field, int handles) {
  if (!handles) return reinterpret_cast<IDirect3DBaseTexture9 *>(uintptr_t(field));
  // The handle sits in the low 32 bits and the upper half is ignored. Zero and negative handles
  // give no texture.
  const int handle = int(uint32_t(field & 0xFFFFFFFFu));
  if (handle <= 0) return nullptr;
  // Graphs are tried first, then shadow maps. Only the first tile is used, so a Graph split over
  // several tiles shows just that part.
  GRAPH_HANDLE_DATA *graph = Graphics_Graph_GetData(handle, 0);
  if (graph != nullptr && graph->Orig != nullptr && graph->DrawTileCount > 0) {
    const ORIG_TEXTURE_TILE_D3D9 *t = Graphics_D3D9_TileObjects(graph->DrawTiles[0].Tile);
    return t != nullptr ? t->texture : nullptr;
  }
  SHADOWMAP_HANDLE_DATA *map = Graphics_ShadowMap_GetData(handle, 0);
  return map != nullptr ? Graphics_D3D9_ShadowMapObjects(map)->texture : nullptr;
}

static void Blend9_SetTexture(int stage, IDirect3DBaseTexture9 *texture) {
  // The low stages are bound to the vertex texture samplers as well, so vertex shaders see the
  // same textures. The mirror in SC.blend is not touched here; the caller must store the pointer
  // itself or later difference sends will compare with a stale one.
  Wrap_IDirect3DDevice9_SetTexture(DWORD(stage), texture);
  if (stage < D3D9_VERTEX_TEXTURE_SAMPLERS) Wrap_IDirect3DDevice9_SetTexture(D3DVERTEXTEXTURESAMPLER0 + DWORD(stage), texture);
}

static void Blend9_RS(D3DRENDERSTATETYPE state, DWORD value) { Wrap_IDirect3DDevice9_SetRenderState(state, value); }

// A blend factor or operation: the new value when it is not -1; under a full send a -1 re-sends a
// mirror above D3DBLEND_ZERO.
static void Blend9_SendFactor(D3DRENDERSTATETYPE state, int32_t value, int32_t &mirror, bool full) {
  // On -1 without a full send, device and mirror both keep the previous value. That is what the X
  // entries in the mode table lead to: those rows have blending off, so the old factors do no
  // harm.
  if (value != -1) {
    if (full || value != mirror) Blend9_RS(state, DWORD(value));
    mirror = value;
  } else if (full && mirror > 1) {
    Blend9_RS(state, DWORD(mirror));
  }
}

static void Blend9_SendStageState(int stage, D3DTEXTURESTAGESTATETYPE state, int16_t value, int16_t &mirror, bool full) {
  if (value == -1) return;
  if (full || value != mirror) Wrap_IDirect3DDevice9_SetTextureStageState(DWORD(stage), state, DWORD(uint16_t(value)));
  mirror = value;
}

static void Blend9_SendStageOps(int stage, const GRAPHICS_D3D9_TEXSTAGEINFO &in, GRAPHICS_D3D9_TEXSTAGEINFO &applied,
                                bool full) {
  // D3DTA_TEMP as a result target depends on a device capability, so the state is sent only where
  // it exists. The mirror follows the request either way.
  if (in.resultToTemp != -1 && g_GraphicsD3D9.TextureStageTempSupported && (full || in.resultToTemp != applied.resultToTemp)) {
    Wrap_IDirect3DDevice9_SetTextureStageState(DWORD(stage), D3DTSS_RESULTARG, in.resultToTemp ? D3DTA_TEMP : D3DTA_CURRENT);
  }
  if (in.resultToTemp != -1) applied.resultToTemp = in.resultToTemp;
  Blend9_SendStageState(stage, D3DTSS_ALPHAOP, in.alphaOp, applied.alphaOp, full);
  Blend9_SendStageState(stage, D3DTSS_ALPHAARG1, in.alphaArg1, applied.alphaArg1, full);
  Blend9_SendStageState(stage, D3DTSS_ALPHAARG2, in.alphaArg2, applied.alphaArg2, full);
  Blend9_SendStageState(stage, D3DTSS_COLOROP, in.colorOp, applied.colorOp, full);
  Blend9_SendStageState(stage, D3DTSS_COLORARG1, in.colorArg1, applied.colorArg1, full);
  Blend9_SendStageState(stage, D3DTSS_COLORARG2, in.colorArg2, applied.colorArg2, full);
}

// A stage at or beyond the sent ones under a full send: disabled.
static void Blend9_DisableStage(int stage, GRAPHICS_D3D9_TEXSTAGEINFO &applied) {
  // The arguments name the vertex colour, so no texture is referenced, and they leave the mirror
  // with definite values for the next difference send.
  static const GRAPHICS_D3D9_TEXSTAGEINFO off = {0, -1, 0, DIF, DIF, D3DTOP_DISABLE, DIF, DIF, D3DTOP_DISABLE};
  Blend9_SendStageOps(stage, off, applied, true);
}

// With force the call goes out even if the mirror already says no shader. Clearing the owned mark
// makes the next shader draw in Blend9_Send bind its shader again.
static void Blend9_UnbindPixelShader(bool force) {
  if (SC.pixelShader != nullptr || force) Wrap_IDirect3DDevice9_SetPixelShader(nullptr);
  if (SC.pixelShader != nullptr) SC.changed = 1;
  SC.pixelShader = nullptr;
  SC.pixelShaderOwned = 0;
}

// Sends the info (Algorithms 8). Textures reach up to textureStages (at least stagesToSend): the
// shadow maps lie beyond the stages whose operations are sent.
static void Blend9_Send(const GRAPHICS_D3D9_BLENDINFO &info, IDirect3DBaseTexture9 *const textures[D3D9_STAGE_COUNT],
                        int stagesToSend, IDirect3DPixelShader9 *shader, int useShader, int keepShader,
                        int textureStages) {
  if (textureStages < stagesToSend) textureStages = stagesToSend;
  // The mirror of what the device holds. Every state sent below is also written here, and the next
  // difference send depends on the two agreeing.
  GRAPHICS_D3D9_BLENDINFO &a = SC.blend;
  const bool full = SC.forceRefresh == 1;
  // Limits the texture-stage states only. Textures are bound past this number, because pixel
  // shaders can read samplers that have no fixed-function stage.
  const int deviceStages = g_GraphicsD3D9.MaxTextureStages < D3D9_STAGE_COUNT ? g_GraphicsD3D9.MaxTextureStages : D3D9_STAGE_COUNT;
  // Unlike the blend factors these have no -1 for "leave alone". A caller that wants no change
  // passes the applied value back, as the builder does for alphaRef and alphaFunc while the alpha
  // test is off.
  auto alphaState = [&](D3DRENDERSTATETYPE state, int32_t value, int32_t &mirror) {
    if (full || value != mirror) Blend9_RS(state, DWORD(value));
    mirror = value;
  };
  alphaState(D3DRS_ALPHAFUNC, info.alphaFunc, a.alphaFunc);
  alphaState(D3DRS_ALPHAREF, info.alphaRef, a.alphaRef);
  alphaState(D3DRS_ALPHATESTENABLE, info.alphaTestEnable, a.alphaTestEnable);
  alphaState(D3DRS_ALPHABLENDENABLE, info.alphaBlendEnable, a.alphaBlendEnable);
  // The base pixel shaders read the factor from the constant below, so the device state is set only for
  // the stages, and its mirror follows only what was sent: a shader draw in between must not hide a
  // factor the device still holds from the next stage draw that needs another.
  if (!useShader) {
    if (full || info.factorColor != a.factorColor) Blend9_RS(D3DRS_TEXTUREFACTOR, info.factorColor);
    a.factorColor = info.factorColor;
  }
  // Components run from the low byte up: blue, green, red, alpha in D3DCOLOR terms. 0x40FFFFFF
  // becomes 1, 1, 1 and 64 / 255, about 0.25.
  const float factor[4] = {float(info.factorColor & 0xFF) / 255.0f, float((info.factorColor >> 8) & 0xFF) / 255.0f,
                           float((info.factorColor >> 16) & 0xFF) / 255.0f, float(info.factorColor >> 24) / 255.0f};
  if (full || std::memcmp(factor, SC.factorColorF, sizeof(factor)) != 0) {
    std::memcpy(SC.factorColorF, factor, sizeof(factor));
    Graphics_D3D9_ShaderConstant_Write(&g_GraphicsD3D9ShaderConst, SHADERCONST_PS_FLOAT, 0, 5, factor, 1, 1);
  }
  Blend9_SendFactor(D3DRS_SRCBLEND, info.srcBlend, a.srcBlend, full);
  Blend9_SendFactor(D3DRS_DESTBLEND, info.destBlend, a.destBlend, full);
  Blend9_SendFactor(D3DRS_BLENDOP, info.blendOp, a.blendOp, full);
  alphaState(D3DRS_SEPARATEALPHABLENDENABLE, info.separateAlphaBlendEnable, a.separateAlphaBlendEnable);
  Blend9_SendFactor(D3DRS_SRCBLENDALPHA, info.srcBlendAlpha, a.srcBlendAlpha, full);
  Blend9_SendFactor(D3DRS_DESTBLENDALPHA, info.destBlendAlpha, a.destBlendAlpha, full);
  Blend9_SendFactor(D3DRS_BLENDOPALPHA, info.blendOpAlpha, a.blendOpAlpha, full);

  // A full send walks all stages and trusts nothing in the mirror: those past stagesToSend lose
  // their texture, except for shadow maps, and are disabled in fixed-function drawing.
  if (full) {
    for (int s = 0; s < D3D9_STAGE_COUNT; ++s) {
      GRAPHICS_D3D9_TEXSTAGEINFO &applied = a.stages[s];
      if (s < stagesToSend) {
        Blend9_SetTexture(s, textures[s]);
        applied.texture = uint64_t(uintptr_t(textures[s]));
        if (!useShader && s < deviceStages && info.stages[s].texCoordIndex != -1) {
          Wrap_IDirect3DDevice9_SetTextureStageState(DWORD(s), D3DTSS_TEXCOORDINDEX, DWORD(info.stages[s].texCoordIndex));
          applied.texCoordIndex = info.stages[s].texCoordIndex;
        }
      } else {
        IDirect3DBaseTexture9 *shadowMap = s < textureStages ? textures[s] : nullptr;
        Blend9_SetTexture(s, shadowMap);
        applied.texture = uint64_t(uintptr_t(shadowMap));
        if (s < deviceStages) {
          Wrap_IDirect3DDevice9_SetTextureStageState(DWORD(s), D3DTSS_TEXCOORDINDEX, 0);
          applied.texCoordIndex = 0;
        }
      }
      // With keepShader the caller's pixel shader stays bound. Textures and coordinates are still
      // sent, but neither the shader nor the stage operations are touched.
      if (keepShader) continue;
      if (!useShader) {
        // The shader is a single device state, so it is handled once, on stage 0. It has to go
        // because a bound pixel shader overrides the stage operations.
        if (s == 0) Blend9_UnbindPixelShader(true);
        if (s < deviceStages) {
          if (s < stagesToSend) {
            Blend9_SendStageOps(s, info.stages[s], applied, true);
          } else {
            Blend9_DisableStage(s, applied);
          }
        }
      } else if (s == 0) {
        Graphics_D3D9_StateCache_SetPixelShader(shader, 1);
      }
    }
    return;
  }

  // The difference send stops at the first stage the device will not reach: beyond the base pixel
  // shader's two samplers, or after a disabled stage.
  int s = 0;
  for (; s < stagesToSend && s < D3D9_STAGE_COUNT; ++s) {
    // The test looks at the stage before, so a disabled stage is itself still sent, and it is this
    // one that ends the cascade on the device. With keepShader neither limit applies, as the kept
    // shader may read any of the listed samplers.
    if (!keepShader && ((useShader && s >= 2) || (s != 0 && info.stages[s - 1].alphaOp == D3DTOP_DISABLE))) {
      break;
    }
    GRAPHICS_D3D9_TEXSTAGEINFO &applied = a.stages[s];
    const uint64_t texture = uint64_t(uintptr_t(textures[s]));
    // Compared by pointer with the mirror, so a texture that is already bound costs no call.
    if (applied.texture != texture) {
      Blend9_SetTexture(s, textures[s]);
      applied.texture = texture;
    }
    if (info.stages[s].texCoordIndex != -1 && info.stages[s].texCoordIndex != applied.texCoordIndex &&
        s < deviceStages) {
      Wrap_IDirect3DDevice9_SetTextureStageState(DWORD(s), D3DTSS_TEXCOORDINDEX, DWORD(info.stages[s].texCoordIndex));
      applied.texCoordIndex = info.stages[s].texCoordIndex;
    }
    if (keepShader) continue;
    if (!useShader) {
      if (s == 0 && SC.pixelShader != nullptr) Blend9_UnbindPixelShader(false);
      if (s < deviceStages) Blend9_SendStageOps(s, info.stages[s], applied, false);
    } else if (s == 0 && (SC.pixelShader != shader || SC.pixelShaderOwned == 0)) {
      Graphics_D3D9_StateCache_SetPixelShader(shader, 1);
    }
  }
  // The shadow maps' samplers are read by the 3D shaders whatever the stages before them do.
  for (; s < textureStages && s < D3D9_STAGE_COUNT; ++s) {
    // Goes on from where the loop above stopped. Entries without a texture are null, so gaps
    // before and between the shadow maps are unbound here.
    const uint64_t texture = uint64_t(uintptr_t(textures[s]));
    if (a.stages[s].texture != texture) {
      Blend9_SetTexture(s, textures[s]);
      a.stages[s].texture = texture;
    }
  }
  // Stages past the last wanted texture are emptied, so an old texture does not stay bound there.
  // The vertex samplers are cleared on each such pass without asking the mirror.
  for (int rest = s; rest < D3D9_STAGE_COUNT; ++rest) {
    GRAPHICS_D3D9_TEXSTAGEINFO &applied = a.stages[rest];
    if (applied.texture != 0) {
      Wrap_IDirect3DDevice9_SetTexture(DWORD(rest), nullptr);
      applied.texture = 0;
    }
    if (rest < D3D9_VERTEX_TEXTURE_SAMPLERS) Wrap_IDirect3DDevice9_SetTexture(D3DVERTEXTEXTURESAMPLER0 + DWORD(rest), nullptr);
  }
}

// The white Graph's texture for untextured drawing of the four-times kinds.
static IDirect3DBaseTexture9 *Blend9_WhiteTexture(void) {
  Graphics_D3D9_OpenScene();
  GRAPH_HANDLE_DATA *white = Graphics_Graph_GetData(Graphics_Graph_GetWhiteTexture(), 0);
  // Null here leaves stage 0 without a texture; the draw itself is not stopped.
  if (white == nullptr || white->Orig == nullptr || white->DrawTileCount < 1) return nullptr;
  const ORIG_TEXTURE_TILE_D3D9 *t = Graphics_D3D9_TileObjects(white->DrawTiles[0].Tile);
  return t != nullptr ? t->texture : nullptr;
}

// The shadow-map step of the common end: each slot's live map on sampler 8 + slot, sampled linear
// and clamped. Returns how far the textures reach (0 when no slot is in use).
static int Blend9_ShadowMaps(IDirect3DBaseTexture9 *textures[D3D9_STAGE_COUNT]) {
  const GRAPHICS_DRAW_SETTINGS &settings = g_GraphicsSystem.DrawSettings;
  bool inUse = false;
  for (int slot = 0; slot < GRAPHICS_SHADOWMAP_SLOTS; ++slot) inUse |= settings.ShadowMapSlots[slot] > 0;
  // 0 means no slot holds a handle, and callers then leave the shadow samplers out of it. If slots
  // are in use but none has a live texture, the result still spans the whole slot range, so the
  // null entries get bound and old maps are released from the samplers.
  if (!inUse) return 0;
  int reach = 0;
  for (int slot = 0; slot < GRAPHICS_SHADOWMAP_SLOTS; ++slot) {
    const int handle = settings.ShadowMapSlots[slot];
    SHADOWMAP_HANDLE_DATA *map = handle > 0 ? Graphics_ShadowMap_GetData(handle, 0) : nullptr;
    IDirect3DTexture9 *texture = map != nullptr ? Graphics_D3D9_ShadowMapObjects(map)->texture : nullptr;
    if (texture == nullptr) continue;
    const int stage = D3D9_SHADOW_STAGE + slot;
    textures[stage] = texture;
    // The sampler is set up only if an address mode or filter differs from the cached one, or on a
    // forced refresh.
    const bool set = SC.addressU[stage] == D3DTADDRESS_CLAMP && SC.addressV[stage] == D3DTADDRESS_CLAMP &&
                     SC.addressW[stage] == D3DTADDRESS_CLAMP && SC.magFilter[stage] == D3DTEXF_LINEAR &&
                     SC.minFilter[stage] == D3DTEXF_LINEAR && SC.mipFilter[stage] == D3DTEXF_LINEAR;
    if (!set || SC.forceRefresh) Graphics_D3D9_StateCache_SetLinearClampSampler(stage);
    // One past the last live map: with D3D9_SHADOW_STAGE at 8, a map in slot 0 alone gives 9.
    reach = stage + 1;
  }
  // Stages between the sent ones and the last map get no texture.
  return reach > 0 ? reach : D3D9_SHADOW_STAGE + GRAPHICS_SHADOWMAP_SLOTS;
}

// ---- The builder ---------------------------------------------------------------------------------

int Graphics_D3D9_StateCache_BuildBlendState(const GRAPHICS_D3D9_BLENDINFO *description, int keepShader, int handles,
                                             int allowShader) {
  // Returns -1 when nothing was done, either for want of a device or because no change is pending,
  // and 0 once state or textures were sent.
  if (g_DirectX9API.Device == nullptr) return -1;
  GRAPHICS_D3D9_SYSTEM &sys = g_GraphicsD3D9;
  GRAPHICS_D3D9_BLENDINFO info;
  std::memset(&info, 0, sizeof(info));
  // -1 stands for "not given". The zero left by memset would be taken for a real value by
  // Blend9_SendFactor and is not a valid D3DBLEND.
  info.srcBlend = info.destBlend = info.blendOp = -1;
  info.srcBlendAlpha = info.destBlendAlpha = info.blendOpAlpha = -1;
  IDirect3DBaseTexture9 *textures[D3D9_STAGE_COUNT] = {};
  IDirect3DPixelShader9 *shader = nullptr;
  int stagesToSend = 0;
  // The base pixel shaders are used with no blend texture set; a blend texture goes through the
  // fixed stages.
  int useShader = Graphics_D3D9_UseShader() && allowShader && SC.blendTexture == nullptr;

  if (description != nullptr) {
    // Copies the fields before the stage array in one piece, so the layout of
    // GRAPHICS_D3D9_BLENDINFO must keep stages after them. The stage count is then clamped to 0 to
    // D3D9_STAGE_COUNT, and the textures are resolved apart, as Blend9_Send takes them from its
    // own array.
    std::memcpy(&info, description, offsetof(GRAPHICS_D3D9_BLENDINFO, stages));
    stagesToSend = description->stageCount < D3D9_STAGE_COUNT ? description->stageCount : D3D9_STAGE_COUNT;
    if (stagesToSend < 0) stagesToSend = 0;
    for (int s = 0; s < D3D9_STAGE_COUNT; ++s) info.stages[s] = description->stages[s];
    for (int s = 0; s < stagesToSend; ++s) textures[s] = Blend9_StageTexture(description->stages[s].texture, handles);
    Blend9_Send(info, textures, stagesToSend, shader, useShader, keepShader, 0);
    return 0;
  }

  // Shortcut for a draw that changes only the texture. It is valid only while the stage set stays
  // the same, so a change of texture alpha, modulation or blend texture type has to come with
  // blendChanged set.
  if (SC.forceRefresh == 0 && SC.blendChanged == 0) {
    if (SC.textureChanged == 0) return -1;
    // The stage numbers repeat those of the full rebuild below and must change along with them:
    // type 0 has the blend texture on 0 and the drawn one on 1 and 3, type 1 the drawn one on 1 or
    // 2, type 2 the drawn one on 0.
    IDirect3DBaseTexture9 *bind[4] = {};
    if (SC.blendTexture == nullptr) {
      bind[0] = SC.texture;
    } else if (SC.blendTextureType == 0) {
      bind[0] = SC.blendTexture;
      bind[1] = bind[3] = SC.texture;
    } else if (SC.blendTextureType == 1) {
      bind[0] = SC.blendTexture;
      bind[SC.textureHasAlpha == 1 ? 2 : 1] = SC.texture;
    } else if (SC.blendTextureType == 2) {
      bind[0] = SC.texture;
      bind[1] = SC.blendTexture;
    }
    for (int s = 0; s < 4; ++s) {
      // Null means that this case does not use the stage, so its binding and mirror stay as they
      // are.
      if (bind[s] == nullptr) continue;
      Blend9_SetTexture(s, bind[s]);
      SC.blend.stages[s].texture = uint64_t(uintptr_t(bind[s]));
    }
    SC.textureChanged = 0;
    SC.changed = 1;
    return 0;
  }

  SC.blendChanged = 0;
  SC.textureChanged = 0;
  SC.changed = 1;
  // An unknown mode is treated as 0, which also keeps the table lookup below within its 33 rows.
  int m = SC.blendMode >= 0 && SC.blendMode < 33 ? SC.blendMode : 0;
  if (m == 0) {
    // Row 14 blends with ONE and ZERO, so colour and alpha are written as they are. The choice of
    // mode 1 below overrides it when the texture needs alpha blending.
    if (g_GraphicsSystem.DrawSettings.TargetHasAlpha) m = 14;
    if (SC.texture != nullptr) {
      const bool toAlpha = SC.blendTexture == nullptr
                               ? SC.textureHasAlpha == 1
                               : (SC.blendTextureType == 1 ||
                                  ((SC.blendTextureType == 0 || SC.blendTextureType == 2) &&
                                   (SC.transparentColor == 1 || SC.textureHasAlpha == 1)));
      // Opaque mode becomes ordinary alpha blending when the drawn texture's alpha, a transparent
      // colour or a border blend texture can make pixels see-through.
      if (toAlpha) m = 1;
    }
  }
  // Mode 16 computes target - source * alpha with D3DBLENDOP_REVSUBTRACT. Without that operation
  // row 3 falls back on source * (1 - target). This must come before the row is fetched.
  if (m == 3 && sys.BlendOpSupported) m = 16;
  const D3D9_BLEND_MODE_ROW &row = GraphicsD3D9BlendModeTable[m];
  if (m == 32) {
    auto factor = [](int32_t code) -> int32_t { return code >= 0 && code <= 10 ? GraphicsD3D9BlendFactorMap[code] : -1; };
    // The library counts operations from 0 and D3DBLENDOP from 1, so code 0 becomes D3DBLENDOP_ADD
    // and code 4 D3DBLENDOP_MAX.
    auto op = [](int32_t code) -> int32_t { return code >= 0 && code <= 4 ? int32_t(code + 1) : -1; };
    info.srcBlend = factor(SC.customBlend[1]);
    info.destBlend = factor(SC.customBlend[2]);
    info.blendOp = op(SC.customBlend[3]);
    info.srcBlendAlpha = factor(SC.customBlend[4]);
    info.destBlendAlpha = factor(SC.customBlend[5]);
    info.blendOpAlpha = op(SC.customBlend[6]);
    info.alphaBlendEnable = SC.customBlend[0] != 0;
    // Unset colour factors would leave the previous mode's; they are always filled in.
    if (info.srcBlend == -1) info.srcBlend = D3DBLEND_ONE;
    if (info.destBlend == -1) info.destBlend = D3DBLEND_ZERO;
    if (info.blendOp == -1) info.blendOp = D3DBLENDOP_ADD;
  } else {
    info.srcBlend = row.srcBlend;
    info.destBlend = row.destBlend;
    info.blendOp = row.blendOp;
    info.srcBlendAlpha = row.srcBlendAlpha;
    info.destBlendAlpha = row.destBlendAlpha;
    info.blendOpAlpha = row.blendOpAlpha;
    info.alphaBlendEnable = row.blendEnable;
  }
  info.separateAlphaBlendEnable = row.separateAlpha;
  // White is the neutral factor: kind 1 fades towards it, and it stands in for the texture when
  // its colour is ignored. Blend texture types 0 and 1 replace it, because they carry their
  // parameter in the alpha.
  info.factorColor = 0xFFFFFFFFu;
  const int k = row.stageKind;
  int stageCount = 0;
  int batchKind = 0;
  // The mirror of the last send. Copying alphaRef and alphaFunc from it below means "no change",
  // so switching the test off costs no further state calls.
  const GRAPHICS_D3D9_BLENDINFO &applied = SC.blend;

  if (SC.texture == nullptr) {
    SC.batch.skipDraw = 0;
    if (useShader) {
      // No texture is listed, but stage 0 is still visited because one stage more than the count
      // is sent, and that unbinds the previous texture.
      shader = sys.UntexturedPS[k * 2];
      stageCount = 0;
    } else if (m == 3) {
      const GRAPHICS_D3D9_TEXSTAGEINFO *set = Graphics_D3D9_TexStageSet(-1);
      for (int s = 0; s < D3D9_STAGE_COUNT; ++s) info.stages[s] = set[s];
      info.stages[0].texture = 0;
      stageCount = 1;
    } else {
      GRAPHICS_D3D9_TEXSTAGEINFO *st = info.stages;
      Blend9_ClearSet(st);
      STAGE_SET_BUILDER b = {st, 0};
      STAGE_OP colour = Op(D3DTOP_SELECTARG2, DIF, DIF);
      switch (k) {
        // The same fade to white as in the textured kind 1, here weighted by the vertex alpha
        // since there is no texture.
        case 1: colour = Op(D3DTOP_BLENDDIFFUSEALPHA, DIF, TF); break;
        case 2: colour = Op(D3DTOP_SELECTARG1, DIF | INV, DIF); break;
        case 3:
        case 6:
          colour = Op(D3DTOP_MODULATE4X, DIF, TEX);
          // D3DTOP_MODULATE4X needs a second operand; sampling white leaves four times the vertex
          // colour.
          textures[0] = Blend9_WhiteTexture();
          break;
        case 4: colour = Op(D3DTOP_MODULATE, DIF, DIF | REP); break;
        case 5: colour = Op(D3DTOP_MODULATE, DIF | INV, DIF | REP); break;
        default: break;
      }
      b.Add(0, colour, Op(D3DTOP_SELECTARG2, DIF, DIF));
      if (k == 6) b.Add(0, Op(D3DTOP_MODULATE, CUR, DIF | REP), Op(D3DTOP_SELECTARG1, CUR));
      // The closing disabled stage is written but not counted. For kind 6, stages 0 and 1 are in
      // use, the count is 2 and stage 2 is the disabled one. Its coordinate index goes back to -1
      // so that it is not sent.
      const int disabled = b.count;
      b.Add(0, Op(D3DTOP_DISABLE, DIF, DIF), Op(D3DTOP_DISABLE, DIF, DIF));
      st[disabled].texCoordIndex = -1;
      stageCount = disabled;
    }
    info.alphaTestEnable = 0;
    info.alphaRef = applied.alphaRef;
    info.alphaFunc = applied.alphaFunc;
    batchKind = 0;
  } else if (SC.blendTexture == nullptr) {
    // Depth testing also selects an alpha kind that reads the texture, so a texture not marked as
    // having alpha has its alpha sampled as well.
    const int ak = SC.textureHasAlpha ? 1 : (SC.transparentColor || SC.zEnable) ? 2 : 0;
    SC.batch.skipDraw = 0;
    batchKind = 1;
    if (useShader) {
      // Kind 2 with the texture colour ignored and no texture alpha gives 16 + 4 + 2 = 22. The sum
      // relies on ignoreTextureColor being 0 or 1.
      shader = sys.BlendPS[k * 8 + SC.ignoreTextureColor * 4 + (ak == 0 ? 1 : 0) * 2];
      stageCount = 1;
    } else {
      const GRAPHICS_D3D9_TEXSTAGEINFO *set = Graphics_D3D9_TexStageSet(k * 48 + SC.modulateColor * 6 + SC.modulateAlpha * 3 + ak);
      for (int s = 0; s < D3D9_STAGE_COUNT; ++s) info.stages[s] = set[s];
      // The count has to be taken before stage 0's texture field is zeroed on the next line.
      stageCount = int(set[0].texture);
      info.stages[0].texture = 0;
      if (SC.ignoreTextureColor) {
        // The texture argument is swapped for the white factor while its complement bit is kept,
        // so an inverting kind gets black instead of white.
        if ((info.stages[0].colorArg1 & ~INV) == TEX) info.stages[0].colorArg1 = int16_t(TF | (info.stages[0].colorArg1 & INV));
      }
    }
    if (SC.transparentColor) {
      info.alphaTestEnable = 1;
      // The test is strict: alpha 16 is dropped and 17 is drawn.
      info.alphaRef = 16;
      info.alphaFunc = D3DCMP_GREATER;
    } else if (info.alphaBlendEnable && row.alphaTestOnBlend) {
      // Drops only pixels with alpha 0. Rows that clear alphaTestOnBlend must keep them: in row 15
      // the source factor is ONE, so a pixel with alpha 0 can still add colour.
      info.alphaTestEnable = 1;
      info.alphaRef = 0;
      info.alphaFunc = D3DCMP_GREATER;
    } else {
      info.alphaTestEnable = 0;
      info.alphaRef = applied.alphaRef;
      info.alphaFunc = applied.alphaFunc;
    }
    textures[0] = SC.texture;
  } else {
    const int t = SC.blendTextureType;
    const int ak = SC.textureHasAlpha ? 1 : SC.transparentColor ? 2 : 0;
    batchKind = 2;
    useShader = 0;
    const int type = t >= 0 && t <= 2 ? t : 0;
    const GRAPHICS_D3D9_TEXSTAGEINFO *set =
        Graphics_D3D9_TexStageSet(k * 48 + (type + 1) * 12 + SC.modulateColor * 6 + SC.modulateAlpha * 3 + ak);
    for (int s = 0; s < D3D9_STAGE_COUNT; ++s) info.stages[s] = set[s];
    stageCount = int(set[0].texture);
    info.stages[0].texture = 0;
    GRAPHICS_D3D9_TEXSTAGEINFO *st = info.stages;
    if (t == 0) {
      SC.batch.skipDraw = 0;
      if (SC.transparentColor || info.alphaBlendEnable || SC.textureHasAlpha) {
        info.alphaTestEnable = 1;
        info.alphaRef = 0;
        info.alphaFunc = D3DCMP_GREATER;
      } else {
        info.alphaTestEnable = 0;
        info.alphaRef = applied.alphaRef;
        info.alphaFunc = applied.alphaFunc;
      }
      // The parameter is the share of the blend texture: 128 gives 0x80FFFFFF, which is 128 / 255
      // or about half of each texture.
      info.factorColor = uint32_t(SC.blendTextureParam & 0xFF) << 24 | 0xFFFFFFu;
      textures[0] = SC.blendTexture;
      textures[1] = SC.texture;
      // The four-times kinds add the drawn texture again on stage 3.
      if (stageCount > 3) textures[3] = SC.texture;
      if (SC.ignoreTextureColor) {
        // The vertex colour enters at stage 0 and is handed through the next two stages. The alpha
        // operations are left alone, so the alpha still cross-fades.
        st[0].colorOp = D3DTOP_SELECTARG1;
        st[0].colorArg1 = DIF;
        for (int s = 1; s < 3 && s < stageCount; ++s) {
          st[s].colorOp = D3DTOP_SELECTARG1;
          st[s].colorArg1 = CUR;
        }
      }
    } else if (t == 1) {
      const int p = SC.blendBorderParam, r = SC.blendBorderRange;
      // At 255 the border has passed over the whole image, so the batch is told to skip the draw.
      SC.batch.skipDraw = p == 255 ? 1 : 0;
      const int drawnStage = SC.textureHasAlpha == 1 ? 2 : 1;
      textures[0] = SC.blendTexture;
      textures[drawnStage] = SC.texture;
      // A range of 0 or 1 gives a hard edge by alpha test alone. The factor alpha is 0, so the
      // blend texture's alpha enters unshifted, and pixels whose final alpha reaches p are drawn.
      if (r <= 1) {
        info.alphaTestEnable = 1;
        // With p at 0, "greater or equal" would let everything through, including fully
        // transparent pixels; a reference of 1 keeps those out.
        info.alphaRef = p == 0 && (SC.textureHasAlpha || SC.transparentColor) ? 1 : p;
        info.alphaFunc = D3DCMP_GREATEREQUAL;
        info.alphaBlendEnable = 0;
        info.factorColor = 0x00FFFFFFu;
      } else {
        info.alphaTestEnable = 0;
        info.alphaRef = applied.alphaRef;
        info.alphaFunc = applied.alphaFunc;
        info.alphaBlendEnable = 1;
        // The soft edge shifts the blend alpha by the factor and then scales it. The scale of 4, 2
        // or 1 sets the width of the transition to about 64, 128 or 255 alpha steps. In all three
        // cases n is threshold + 256, the 256 covering the part where alpha is added instead of
        // subtracted.
        const int n = r <= 64 ? 1280 : r <= 128 ? 768 : 512;
        const int threshold = r <= 64 ? 1024 : r <= 128 ? 512 : 256;
        const int mul = r <= 64 ? 64 : r <= 128 ? 128 : 255;
        const int scaleOp = r <= 64 ? D3DTOP_MODULATE4X : r <= 128 ? D3DTOP_MODULATE2X : D3DTOP_MODULATE;
        // Example with r = 64 and p = 128: d = 1280 - 642 = 638, below 1024, so 255 - 158 = 97 is
        // subtracted. Blend alpha 97 gives 0, and 161 gives 64 * 4, full. At p = 0, d is 1280 and
        // 64 is added, so the result is full everywhere.
        const int d = n - p * n / 255;
        int alpha;
        if (d < threshold) {
          st[0].alphaOp = D3DTOP_SUBTRACT;
          alpha = 255 - d * 255 / threshold;
        } else {
          st[0].alphaOp = D3DTOP_ADD;
          alpha = (d - threshold) * mul / 256;
        }
        // Puts the scale into the multiply that stage 1 already does. The check leaves kind 1
        // alone, whose blend-texture sets have no stages.
        if (stageCount > 1) st[1].alphaOp = int16_t(scaleOp);
        info.factorColor = uint32_t(alpha & 0xFF) << 24 | 0xFFFFFFu;
      }
      if (SC.ignoreTextureColor && drawnStage < stageCount) {
        GRAPHICS_D3D9_TEXSTAGEINFO &ds = st[drawnStage];
        // Stage 0 left the vertex colour in the current register, so reading that drops the
        // texture's colour. A multiply is cut down to its second argument instead, which would
        // otherwise be multiplied with the vertex colour twice.
        if (ds.colorArg1 == TEX && ds.colorOp == D3DTOP_SELECTARG1) {
          ds.colorArg1 = CUR;
        } else if (ds.colorArg1 == TEX &&
                   (ds.colorOp == D3DTOP_MODULATE || ds.colorOp == D3DTOP_MODULATE2X || ds.colorOp == D3DTOP_MODULATE4X)) {
          ds.colorOp = D3DTOP_SELECTARG2;
        } else if (ds.colorArg1 == (TEX | INV) && ds.colorOp == D3DTOP_SELECTARG1) {
          ds.colorArg1 = CUR | INV;
        }
      }
    } else if (t == 2) {
      SC.batch.skipDraw = 0;
      if (info.alphaBlendEnable) {
        info.alphaTestEnable = 1;
        info.alphaRef = 0;
        info.alphaFunc = D3DCMP_GREATER;
      } else {
        info.alphaTestEnable = 0;
        info.alphaRef = applied.alphaRef;
        info.alphaFunc = applied.alphaFunc;
      }
      textures[0] = SC.texture;
      textures[1] = SC.blendTexture;
      // The drawn texture is on stage 0 here, so replacing this one argument removes its colour,
      // while its alpha still goes into the mask.
      if (SC.ignoreTextureColor) st[0].colorArg1 = DIF;
    }
  }

  // Common end of the rebuild. Vertices queued in the old kind are drawn before the write position
  // moves to the start of the new kind's buffer.
  GRAPHICS_D3D9_VERTEXBATCH &batch = SC.batch;
  // The flush must also come before Blend9_Send, so that queued vertices are drawn while the
  // device still holds the state they were queued for.
  if (batch.count > 0) Graphics_D3D9_FlushVertexBatch(0);
  batch.kind = batchKind;
  batch.writePos = Graphics_D3D9_Batch_Buffer(batch.is3D, batchKind);
  // A new stage count sends the filter and anisotropy settings again, with the refresh flag raised
  // around the calls. The flag is put back before Blend9_Send reads it, as that would otherwise
  // turn this into a full send.
  if (stageCount != SC.blend.stageCount) {
    SC.blend.stageCount = stageCount;
    const int forced = SC.forceRefresh;
    SC.forceRefresh = 1;
    Graphics_D3D9_StateCache_SetFilterMode(SC.filterMode);
    Graphics_D3D9_StateCache_SetMaxAnisotropy(SC.maxAnisotropyAll > 0 ? SC.maxAnisotropyAll : 1, -1);
    SC.forceRefresh = forced;
  }
  // The extra stage carries the disable that ends the cascade; with all stages in use there is no
  // room for one and none is needed.
  stagesToSend = stageCount >= D3D9_STAGE_COUNT ? stageCount : stageCount + 1;
  info.stageCount = stageCount;
  // An explicit alpha test wins over whatever the blend mode chose above; -1 means none is set.
  if (SC.alphaTestFunc != -1) {
    info.alphaTestEnable = 1;
    info.alphaFunc = SC.alphaTestFunc;
    info.alphaRef = SC.alphaTestRef;
  }
  const int textureStages = Blend9_ShadowMaps(textures);
  // Source times 0 plus target times 1 leaves the target's alpha as it was. This comes last so
  // that it overrides the alpha factors of both the table and the custom mode.
  if (SC.keepDestAlpha) {
    info.separateAlphaBlendEnable = 1;
    info.srcBlendAlpha = D3DBLEND_ZERO;
    info.destBlendAlpha = D3DBLEND_ONE;
    info.blendOpAlpha = D3DBLENDOP_ADD;
  }
  Blend9_Send(info, textures, stagesToSend, shader, useShader, keepShader, textureStages);
  return 0;
}

// Binds the shadow maps without rebuilding the blend state. Returns 1 if at least one slot is in
// use, else 0 with the samplers untouched.
int Graphics_D3D9_Blend_BindShadowMaps(void) {
  if (g_DirectX9API.Device == nullptr) return 0;
  IDirect3DBaseTexture9 *textures[D3D9_STAGE_COUNT] = {};
  if (Blend9_ShadowMaps(textures) == 0) return 0;
  for (int stage = D3D9_SHADOW_STAGE; stage < D3D9_SHADOW_STAGE + GRAPHICS_SHADOWMAP_SLOTS; ++stage) {
    GRAPHICS_D3D9_TEXSTAGEINFO &applied = SC.blend.stages[stage];
    const uint64_t texture = uint64_t(uintptr_t(textures[stage]));
    // Goes through the same mirror as Blend9_Send, so a later send knows what these samplers hold.
    // A slot without a live map has a null entry and is unbound.
    if (applied.texture != texture) {
      Blend9_SetTexture(stage, textures[stage]);
      applied.texture = texture;
    }
  }
  return 1;
}
