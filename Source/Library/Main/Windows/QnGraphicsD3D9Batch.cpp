// Direct3D 9 draw preparation, the back end's draw settings and the vertex batch. Every draw sets its
// texture (and blend texture), runs the preparation with a flag word describing the draw when
// anything changed, and appends its vertices to the batch; the preparation compares the front end's
// draw settings with the device-state cache and calls the cache's setters only for what differs,
// ending in the blend-state builder. The batch keeps consecutive vertices of one kind and primitive
// in a static buffer and draws them with one DrawPrimitiveUP when state changes or the buffer fills.
// Calls: the state cache, the blend-state builder, the shader constants and vertex formats, the
// front end's draw settings, lights and material, the asynchronous loader (main-thread requests).
// State: the four static batch buffers; the batch record lives in g_GraphicsD3D9StateCache.

#include "QnGraphicsD3D9.h"

#include "QnASyncLoad.h"
#include "QnGraphics.h"
#include "QnGraphicsGraph.h"
#include "QnGraphicsLight.h"
#include "Quenra.h"

#include <cstring>

// ---- Constants -----------------------------------------------------------------------------------

struct D3D9_BATCH_SLOT {
  int32_t Stride;
  int32_t Capacity;
  // Also picks the vertex format at draw time, so the stride in the same row has to match the
  // layout that this kind selects.
  int32_t VertexKind;  // of Graphics_D3D9_SelectVertexFormat
};

// Slot = is3D x 3 + kind; the capacities are the vertex counts that fit the buffers.
static const D3D9_BATCH_SLOT D3D9BatchSlots[D3D9_BATCH_SLOTS] = {
    {20, D3D9_BATCH_NOTEX_2D_BYTES / 20, D3D9_VKIND_NOTEX_2D},
    {28, D3D9_BATCH_BUFFER_BYTES / 28, D3D9_VKIND_TEX_2D},
    {40, D3D9_BATCH_BUFFER_BYTES / 40, D3D9_VKIND_BLENDTEX_2D},
    {16, D3D9_BATCH_BUFFER_BYTES / 16, D3D9_VKIND_NOTEX_3D},
    {24, D3D9_BATCH_BUFFER_BYTES / 24, D3D9_VKIND_TEX_3D},
};

// ---- State ---------------------------------------------------------------------------------------

alignas(16) static uint8_t GraphicsD3D9BatchNoTex2D[D3D9_BATCH_NOTEX_2D_BYTES];
alignas(16) static uint8_t GraphicsD3D9BatchTex2D[D3D9_BATCH_BUFFER_BYTES];
alignas(16) static uint8_t GraphicsD3D9BatchBlend2D[D3D9_BATCH_BUFFER_BYTES];
// Both 3D kinds share this buffer, since one batch exists at a time and a switch between 2D and 3D
// flushes it first.
alignas(16) static uint8_t GraphicsD3D9Batch3D[D3D9_BATCH_BUFFER_BYTES];

// ---- Internal functions --------------------------------------------------------------------------

#define SC g_GraphicsD3D9StateCache
#define BATCH g_GraphicsD3D9StateCache.batch

// Turns the batch record into a row of D3D9BatchSlots. A kind outside 0 to 2 counts as 0, so the
// index stays inside the table even if the record holds an unexpected value.
static int Batch9_Slot(void) {
  const int kind = BATCH.kind >= 0 && BATCH.kind <= 2 ? BATCH.kind : 0;
  // 3D has rows for kinds 0 and 1, so kind 2 folds onto 1: a 3D batch of kind 2 gives 3 + 1 = 4,
  // where a plain 3 + kind would give 5, past the last row.
  return BATCH.is3D ? 3 + (kind == 2 ? 1 : kind) : kind;
}

// Leftover vertices are rounded away: 7 vertices of a triangle list make 2 triangles. Strips and
// fans can go to zero or below, as with 1 vertex of a fan giving -1, so the caller has to test for
// a positive result.
static int Batch9_PrimitiveCount(int primitive, int n) {
  switch (primitive) {
    case D3DPT_POINTLIST: return n;
    case D3DPT_LINELIST: return n / 2;
    case D3DPT_LINESTRIP: return n - 1;
    case D3DPT_TRIANGLELIST: return n / 3;
    case D3DPT_TRIANGLESTRIP:
    case D3DPT_TRIANGLEFAN: return n - 2;
    default: return 0;
  }
}

struct D3D9_FLUSH_REQUEST {
  MAIN_THREAD_REQUEST Header;
};

// Passes 0 for async, so the request draws directly when it is run instead of queueing another
// request.
static int Batch9_FlushRequest(MAIN_THREAD_REQUEST *) { return Graphics_D3D9_FlushVertexBatch(0); }

// The draw-setting rule: -1 without a device, 0 when unchanged and not forced, else 1 after the
// flush (which the texture setters skip under force-refresh).
static int Batch9_Begin(bool unchanged, bool flushWhenForced) {
  if (g_DirectX9API.Device == nullptr) return -1;
  // Under force-refresh an equal value still counts as a change, so the setters write their fields
  // and raise their flags again.
  if (unchanged && SC.forceRefresh == 0) return 0;
  // The flush has to come before the caller writes the cache: vertices already queued belong to
  // the old setting and would otherwise be drawn with the new one.
  if (SC.forceRefresh == 0 || flushWhenForced) Graphics_D3D9_FlushPending();
  return 1;
}

// ---- The batch -----------------------------------------------------------------------------------

uint8_t *Graphics_D3D9_Batch_Buffer(int is3D, int kind) {
  if (is3D) return GraphicsD3D9Batch3D;
  switch (kind) {
    case 0: return GraphicsD3D9BatchNoTex2D;
    case 2: return GraphicsD3D9BatchBlend2D;
    default: return GraphicsD3D9BatchTex2D;
  }
}

int Graphics_D3D9_Batch_Capacity(int slot) {
  // An unknown slot yields 0, which a caller can read as no room at all.
  return slot >= 0 && slot < D3D9_BATCH_SLOTS ? D3D9BatchSlots[slot].Capacity : 0;
}

int Graphics_D3D9_Batch_Stride(int slot) { return slot >= 0 && slot < D3D9_BATCH_SLOTS ? D3D9BatchSlots[slot].Stride : 0; }

// The queued batch as one draw.
static void Batch9_DrawQueued(void) {
  GRAPHICS_D3D9_VERTEXBATCH &b = BATCH;
  const int slot = Batch9_Slot();
  // When the program has been asked to end, the queued vertices are dropped without a draw,
  // because the reset below runs in either case.
  if (b.count != 0 && IsEndRequested() == 0) {
    // The scene is opened lazily by the first batch that has something queued.
    if (!b.inScene) Graphics_D3D9_OpenScene();
    const int primitives = Batch9_PrimitiveCount(b.primitive, b.count);
    // A batch shorter than one primitive has nothing to draw.
    if (!b.skipDraw && primitives > 0) {
      // Selected here and not at reserve time, because other drawing may have changed the vertex
      // format since the vertices were queued.
      Graphics_D3D9_SelectVertexFormat(D3D9BatchSlots[slot].VertexKind);
      Wrap_IDirect3DDevice9_DrawPrimitiveUP(D3DPRIMITIVETYPE(b.primitive), UINT(primitives),
                                            Graphics_D3D9_Batch_Buffer(b.is3D, b.kind), UINT(D3D9BatchSlots[slot].Stride));
      ++g_GraphicsSystem.DrawSubmissions;
    }
  }
  // DrawPrimitiveUP is done with the caller's memory when it returns, so the buffer can be reused
  // from its start at once. Vertices of an incomplete primitive are discarded here too and do not
  // carry over to the next batch.
  b.count = 0;
  b.writePos = Graphics_D3D9_Batch_Buffer(b.is3D, b.kind);
}

// With async set, the flush is handed to the main thread and the loader's result is returned.
// Otherwise the batch is drawn on the calling thread, with -1 when there is no device and 0 after
// the batch has been emptied.
int Graphics_D3D9_FlushVertexBatch(int async) {
  if (async) {
    D3D9_FLUSH_REQUEST request = {};
    request.Header.Callback = Batch9_FlushRequest;
    return ASyncLoad_RequestMainThread(&request.Header);
  }
  if (g_DirectX9API.Device == nullptr) return -1;
  Batch9_DrawQueued();
  return 0;
}

// Returns space for count vertices, which the caller must fill completely before the next flush,
// since they are counted as queued on return. The vertex kind is not a parameter: it is read from
// the batch record and has to be set beforehand. Null means that nothing was reserved.
void *Graphics_D3D9_Batch_Reserve(int is3D, D3DPRIMITIVETYPE primitive, int count) {
  if (g_DirectX9API.Device == nullptr) return nullptr;
  // A model queued for pack drawing goes first: what is appended now was drawn after it.
  Graphics_FlushPendingModelDraw();
  GRAPHICS_D3D9_VERTEXBATCH &b = BATCH;
  // The slot table has no row for 3D vertices of kind 2; slot 3 + 2 would read past its end.
  if (is3D && b.kind == 2) return nullptr;
  const int slot = is3D ? 3 + b.kind : b.kind;
  // The comparison is "greater or equal", so a batch is flushed when the new vertices would
  // exactly fill it: with a capacity of 100, 96 queued and 4 more starts a new batch.
  if (b.is3D != is3D || b.primitive != int(primitive) || b.count + count >= D3D9BatchSlots[slot].Capacity) {
    // Has to run before is3D and primitive are overwritten, because the draw takes its buffer,
    // stride and primitive type from them.
    if (b.count > 0) Graphics_D3D9_FlushVertexBatch(0);
    b.count = 0;
    b.is3D = is3D;
    b.primitive = int(primitive);
    // The flush pointed writePos at the buffer of the old is3D value, so it is set again for the
    // new one.
    b.writePos = Graphics_D3D9_Batch_Buffer(is3D, b.kind);
  }
  // Tested after the flush, so a request that is too large still sends out what was queued before
  // it. A request of exactly the capacity passes, as the batch is empty by then.
  if (count > D3D9BatchSlots[slot].Capacity) return nullptr;
  void *room = b.writePos;
  b.writePos += size_t(count) * size_t(D3D9BatchSlots[slot].Stride);
  b.count += count;
  return room;
}

// ---- Draw-setting setters ------------------------------------------------------------------------

int Graphics_D3D9_DrawSettings_SetTexture(IDirect3DTexture9 *texture) {
  const int go = Batch9_Begin(SC.texture == texture, false);
  if (go <= 0) return go;
  // Exchanging one texture for another keeps the blend setup. Going from no texture to a texture,
  // or back, changes what the stages have to combine, so the blend state must be rebuilt.
  if ((SC.texture == nullptr) != (texture == nullptr)) SC.blendChanged = 1;
  SC.texture = texture;
  SC.textureChanged = 1;
  SC.changed = 1;
  return 0;
}

int Graphics_D3D9_DrawSettings_SetBlendTexture(IDirect3DTexture9 *texture, int width, int height) {
  const int go = Batch9_Begin(SC.blendTexture == texture, false);
  if (go <= 0) return go;
  if ((SC.blendTexture == nullptr) != (texture == nullptr)) SC.blendChanged = 1;
  SC.blendTexture = texture;
  // The reciprocals are stored so that later code can multiply instead of divide: a width of 256
  // gives 0.00390625. A null texture or a size of zero leaves the previous values and avoids the
  // division by zero.
  if (texture != nullptr && width > 0 && height > 0) {
    SC.blendTextureInvWidth = 1.0f / float(width);
    SC.blendTextureInvHeight = 1.0f / float(height);
  }
  SC.textureChanged = 1;
  SC.changed = 1;
  return 0;
}

int Graphics_D3D9_DrawSettings_SetBlendTextureParam(int type, const int32_t *params) {
  if (g_DirectX9API.Device == nullptr) return -1;
  // An unknown type is ignored and reported as success, leaving the current type in place.
  if (type < 0 || type > 2) return 0;
  static const int32_t none[2] = {0, 0};
  if (params == nullptr) params = none;
  // Equality looks at just the parameters the type uses: the first for type 0, both for type 1,
  // none for type 2. Parameters of the other types keep their last values and do not cause a
  // flush.
  bool same = SC.blendTextureType == type;
  if (type == 0) same = same && SC.blendTextureParam == params[0];
  if (type == 1) same = same && SC.blendBorderParam == params[0] && SC.blendBorderRange == params[1];
  const int go = Batch9_Begin(same, false);
  if (go <= 0) return go;
  SC.blendTextureType = type;
  if (type == 0) SC.blendTextureParam = params[0];
  if (type == 1) {
    SC.blendBorderParam = params[0];
    SC.blendBorderRange = params[1];
  }
  SC.blendChanged = 1;
  SC.changed = 1;
  return 0;
}

int Graphics_D3D9_DrawSettings_SetAlphaTest(int function, int reference) {
  const int go = Batch9_Begin(SC.alphaTestFunc == function && SC.alphaTestRef == reference, true);
  if (go <= 0) return go;
  SC.alphaTestFunc = function;
  SC.alphaTestRef = reference;
  SC.blendChanged = 1;
  SC.changed = 1;
  return 0;
}

int Graphics_D3D9_DrawSettings_SetBlendMode(int mode, const int32_t custom[7], int transparentColor, int textureAlpha) {
  static const int32_t none[7] = {};
  // A null pointer stands for seven zeros, so the comparison and the copy below need no special
  // case.
  if (custom == nullptr) custom = none;
  const bool same = SC.blendMode == mode && std::memcmp(SC.customBlend, custom, sizeof(SC.customBlend)) == 0 &&
                    SC.transparentColor == transparentColor && SC.textureHasAlpha == textureAlpha;
  const int go = Batch9_Begin(same, true);
  if (go <= 0) return go;
  SC.blendMode = mode;
  std::memcpy(SC.customBlend, custom, sizeof(SC.customBlend));
  SC.transparentColor = transparentColor;
  SC.textureHasAlpha = textureAlpha;
  SC.blendChanged = 1;
  SC.changed = 1;
  return 0;
}

// The flag setters share one body.
static int Batch9_SetFlag(int32_t &field, int flag) {
  // The values are compared as integers, not as true or false, so callers should pass 0 or 1;
  // going from 1 to 2 would flush the batch and rebuild the blend state.
  const int go = Batch9_Begin(field == flag, true);
  if (go <= 0) return go;
  field = flag;
  SC.blendChanged = 1;
  SC.changed = 1;
  return 0;
}

int Graphics_D3D9_DrawSettings_SetIgnoreTextureColor(int flag) { return Batch9_SetFlag(SC.ignoreTextureColor, flag); }
int Graphics_D3D9_DrawSettings_SetModulateAlpha(int flag) { return Batch9_SetFlag(SC.modulateAlpha, flag); }
int Graphics_D3D9_DrawSettings_SetModulateColor(int flag) { return Batch9_SetFlag(SC.modulateColor, flag); }
int Graphics_D3D9_DrawSettings_SetKeepDestAlpha(int flag) { return Batch9_SetFlag(SC.keepDestAlpha, flag); }

void Graphics_D3D9_DropTexture(void) {
  // Differs from setting a null texture in that nothing happens when none is set, even under
  // force-refresh.
  if (g_DirectX9API.Device == nullptr || SC.texture == nullptr) return;
  if (SC.forceRefresh == 0) Graphics_D3D9_FlushPending();
  SC.blendChanged = 1;
  SC.textureChanged = 1;
  SC.texture = nullptr;
  SC.changed = 1;
}

void Graphics_D3D9_DropBlendTexture(void) {
  if (g_DirectX9API.Device == nullptr || SC.blendTexture == nullptr) return;
  if (SC.forceRefresh == 0) Graphics_D3D9_FlushPending();
  SC.blendChanged = 1;
  SC.textureChanged = 1;
  SC.blendTexture = nullptr;
  SC.changed = 1;
}

IDirect3DTexture9 *Graphics_D3D9_TileTexture(const ORIG_TEXTURE_TILE *tile) {
  const ORIG_TEXTURE_TILE_D3D9 *t = Graphics_D3D9_TileObjects(tile);
  return t != nullptr ? static_cast<IDirect3DTexture9 *>(t->texture) : nullptr;
}

uint32_t Graphics_D3D9_GraphFlags(const GRAPH_HANDLE_DATA *graph, int transFlag, uint32_t extra) {
  uint32_t flags = D3D9_PREP_TEXTURED | extra | (transFlag ? D3D9_PREP_TRANSPARENT : 0);
  // Without a graph or its Orig the alpha bits stay clear, and the blend step then treats the
  // texture as opaque.
  if (graph != nullptr && graph->Orig != nullptr) {
    if (graph->Orig->Desc.Alpha) flags |= D3D9_PREP_ALPHA_CHANNEL;
    if (graph->Orig->Desc.AlphaTest) flags |= D3D9_PREP_TRANS_COLOR;
  }
  return flags;
}

uint32_t Graphics_D3D9_PrimitiveColor(uint32_t colorCode) {
  int red = 0, green = 0, blue = 0;
  SplitColorCode(colorCode, &red, &green, &blue);
  const uint32_t draw = BATCH.drawColor;
  // Each channel is scaled by the draw colour with 255 as the neutral value, rounding down: red
  // 200 with a draw red of 128 gives 25600 / 255 = 100. The alpha of the result is taken unchanged
  // from the draw colour.
  const uint32_t r = uint32_t(red) * ((draw >> 16) & 0xFF) / 255, g = uint32_t(green) * ((draw >> 8) & 0xFF) / 255;
  const uint32_t b = uint32_t(blue) * (draw & 0xFF) / 255;
  return (draw & 0xFF000000u) | r << 16 | g << 8 | b;
}

// ---- Draw preparation ----------------------------------------------------------------------------

void Graphics_D3D9_PrepareIfNeeded(uint32_t flags) {
  // The flags are compared as well because two draws can need different device state while no
  // setting has changed, for example a 3D draw followed by a 2D one.
  if (g_GraphicsSystem.SettingsChanged || SC.changed || flags != SC.lastPrepareFlags) Graphics_D3D9_PrepareDraw(flags);
}

// Depth of a 2D or 3D draw (Algorithms step 6).
static void Batch9_ApplyDepth(uint32_t flags) {
  const GRAPHICS_DRAW_SETTINGS &s = g_GraphicsSystem.DrawSettings;
  const bool is3D = (flags & D3D9_PREP_DEPTH_3D) != 0;
  const int enable = is3D ? s.DepthTest3D : s.DepthTest2D;
  const int write = is3D ? s.DepthWrite3D : s.DepthWrite2D;
  const int function = is3D ? s.DepthFunc3D : s.DepthFunc2D;
  const int bias = is3D ? s.DepthBias3D : s.DepthBias2D;
  if (enable != 0) {
    if (SC.zEnable != enable) Graphics_D3D9_StateCache_SetZEnable(enable);
    if (SC.zWriteEnable != write) Graphics_D3D9_StateCache_SetZWriteEnable(write);
    // A function of 0 or less means no choice was made, and the device keeps its current
    // comparison.
    if (function > 0 && SC.zFunc != function) Graphics_D3D9_StateCache_SetZFunc(function);
    if (SC.depthBias != uint32_t(bias)) Graphics_D3D9_StateCache_SetDepthBias(uint32_t(bias));
    return;
  }
  // The device call is made directly, so this branch has to do what the cache setters do: flush
  // first, then update the mirror and raise the changed flag.
  if (SC.zEnable != 0 && g_DirectX9API.Device != nullptr) {
    if (SC.forceRefresh == 0) Graphics_D3D9_FlushPending();
    Wrap_IDirect3DDevice9_SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
    SC.zEnable = 0;
    SC.changed = 1;
  }
  // Just the 2D case also turns off the write flag. For 3D the cached value may stay set, since
  // Direct3D does not write depth while the depth test is disabled.
  if (!is3D && SC.zWriteEnable != 0) Graphics_D3D9_StateCache_SetZWriteEnable(0);
}

// The blend description of the draw settings (Algorithms step 9).
static void Batch9_ApplyBlend(uint32_t flags) {
  const GRAPHICS_DRAW_SETTINGS &s = g_GraphicsSystem.DrawSettings;
  int texAlpha = 0, transColor = 0;
  // Texture transparency counts when the draw is textured, asks for transparency and the texture
  // has an alpha channel or a transparent colour. In all other cases both results stay 0.
  if ((flags & D3D9_PREP_TEXTURED) && (flags & D3D9_PREP_TRANSPARENT) &&
      (flags & (D3D9_PREP_ALPHA_CHANNEL | D3D9_PREP_TRANS_COLOR))) {
    if (s.BlendMode != 0 && s.BlendMode != 8) {
      texAlpha = 1;
    } else if ((flags & D3D9_PREP_INTEGER) == 0 && s.DrawMode == GRAPHICS_DRAWMODE_BILINEAR) {
      // Such a draw is blended by alpha even if the texture has just a transparent colour, because
      // bilinear filtering produces alpha values between the extremes at the edges.
      texAlpha = 1;
    } else {
      // The two results follow the texture: with blend mode 0 and a texture that has a transparent
      // colour but no alpha channel, texAlpha is 0 and transColor is 1.
      texAlpha = (flags & D3D9_PREP_ALPHA_CHANNEL) ? 1 : 0;
      transColor = (flags & D3D9_PREP_TRANS_COLOR) ? 1 : 0;
    }
  }
  // White is the neutral brightness. A value such as 255, 200, 255 turns colour modulation on
  // below; the alpha of the brightness is not looked at.
  const COLOR_RGBA8 bright = s.DrawBright;
  const int modColor =
      (flags & D3D9_PREP_MODULATE_COLOR) || bright.r != 255 || bright.g != 255 || bright.b != 255 || s.TextDrawing ? 1 : 0;
  const int modAlpha = (flags & D3D9_PREP_MODULATE_ALPHA) || s.BlendMode != 0 || s.AlphaChannelBlend ? 1 : 0;
  // Comparing here, outside the setter, also spares the call under force-refresh, where the setter
  // would treat an equal value as a change.
  if (SC.modulateColor != modColor) Graphics_D3D9_DrawSettings_SetModulateColor(modColor);
  if (SC.modulateAlpha != modAlpha) Graphics_D3D9_DrawSettings_SetModulateAlpha(modAlpha);
  // The front end's two back-end switches: keep the destination's alpha, and the texture's alpha only.
  const int ignoreColor = s.BackEndDrawFlags[1] != 0 ? 1 : 0;
  const int keepDestAlpha = s.BackEndDrawFlags[0] != 0 ? 1 : 0;
  if (SC.ignoreTextureColor != ignoreColor) Graphics_D3D9_DrawSettings_SetIgnoreTextureColor(ignoreColor);
  if (SC.keepDestAlpha != keepDestAlpha) Graphics_D3D9_DrawSettings_SetKeepDestAlpha(keepDestAlpha);
  if (SC.blendMode != s.BlendMode || std::memcmp(SC.customBlend, s.CustomBlendFactors, sizeof(SC.customBlend)) != 0 ||
      SC.transparentColor != transColor || SC.textureHasAlpha != texAlpha) {
    Graphics_D3D9_DrawSettings_SetBlendMode(s.BlendMode, s.CustomBlendFactors, transColor, texAlpha);
  }
  if (SC.alphaTestFunc != s.AlphaTestMode || SC.alphaTestRef != s.AlphaTestRef) {
    Graphics_D3D9_DrawSettings_SetAlphaTest(s.AlphaTestMode, s.AlphaTestRef);
  }
}

void Graphics_D3D9_PrepareDraw(uint32_t flags) {
  const GRAPHICS_DRAW_SETTINGS &s = g_GraphicsSystem.DrawSettings;
  const bool device = g_DirectX9API.Device != nullptr;
  // Cleared at the start, not at the end. Setters called below may raise it again, and the next
  // draw then runs the preparation once more; it settles when a run finds nothing left to change.
  SC.changed = 0;
  g_GraphicsSystem.SettingsChanged = 0;
  const int useShader = Graphics_D3D9_UseShader();
  const bool is3D = (flags & D3D9_PREP_DEPTH_3D) != 0;
  const bool specular = (flags & D3D9_PREP_SPECULAR) && s.SpecularDisable == 0;

  if ((flags & D3D9_PREP_KEEP_VERTEX_SHADER) == 0) {
    Graphics_D3D9_StateCache_ResetVertexShader(1);
    Graphics_D3D9_StateCache_ResetPixelShader(1);
  }
  if (device) {
    // Forgets the bound buffers, so a later draw from a vertex or index buffer has to bind its own
    // again. DrawPrimitiveUP leaves stream 0 unset, and a remembered pointer would wrongly suggest
    // that it is still bound.
    SC.indexBuffer = nullptr;
    SC.vertexBuffer = nullptr;
    SC.vertexStride = 0;
  }

  if ((flags & D3D9_PREP_LIGHTING) && g_GraphicsSystem.LightingDisabled == 0) {
    if (g_GraphicsSystem.LightsChanged) {
      Graphics_Light_ApplyToDevice();
    } else if (SC.lighting == 0) {
      Graphics_D3D9_StateCache_SetLighting(1);
    }
    GRAPHICS_DRAW_MATERIAL &material = g_GraphicsSystem.Material;
    if (material.Changed) {
      material.Changed = 0;
      D3DMATERIAL9 m;
      // Each colour is four floats, 16 bytes, in both structures, so it is copied as a block.
      std::memcpy(&m.Diffuse, &material.Diffuse, 16);
      std::memcpy(&m.Ambient, &material.Ambient, 16);
      std::memcpy(&m.Specular, &material.Specular, 16);
      std::memcpy(&m.Emissive, &material.Emissive, 16);
      m.Power = material.Power;
      Graphics_D3D9_StateCache_SetMaterial(&m, nullptr);
    }
    // The front end's colour-source switches are 0 (it has no call that changes them): lit drawing
    // takes its diffuse and specular colours from the vertices, as on Direct3D 11.
    if (SC.diffuseFromVertex != 1) Graphics_D3D9_StateCache_SetDiffuseSource(1);
    if (SC.specularFromVertex != 1) Graphics_D3D9_StateCache_SetSpecularSource(1);
  } else if (SC.lighting == 1 && device) {
    SC.lighting = 0;
    SC.changed = 1;
    // Called after the cached lighting value is cleared, so whatever it reads from the cache
    // already describes unlit drawing.
    Graphics_D3D9_Shader_RefreshVariantIndex();
    Wrap_IDirect3DDevice9_SetRenderState(D3DRS_LIGHTING, FALSE);
  }
  if (SC.specularEnable != (specular ? 1 : 0)) Graphics_D3D9_StateCache_SetSpecularEnable(specular ? 1 : 0);
  Batch9_ApplyDepth(flags);
  // Values outside the Direct3D fill modes, such as 0, leave the current mode alone.
  if (s.FillMode >= D3DFILL_POINT && s.FillMode <= D3DFILL_SOLID && SC.fillMode != s.FillMode) {
    Graphics_D3D9_StateCache_SetFillMode(s.FillMode);
  }
  // Fog is a property of the draw: one without this flag switches it off, and the next fogged draw
  // restores the front end's setting.
  if (flags & D3D9_PREP_FOG) {
    if (SC.fogEnable != s.FogEnable) Graphics_D3D9_StateCache_SetFogEnable(s.FogEnable);
  } else if (SC.fogEnable != 0) {
    Graphics_D3D9_StateCache_SetFogEnable(0);
  }
  const bool keepBlend = (flags & D3D9_PREP_KEEP_BLEND) != 0;
  // Must come before the test below, since its setters are what raise blendChanged when the
  // settings differ from the cache.
  if (!keepBlend) Batch9_ApplyBlend(flags);
  if (!keepBlend && (SC.blendChanged || SC.textureChanged)) {
    // The last argument is 0 for a 3D draw with specular and 1 for everything else; the two
    // branches below use the same rule.
    Graphics_D3D9_StateCache_BuildBlendState(nullptr, 0, 1, !is3D || !specular ? 1 : 0);
  } else if (useShader && SC.pixelShaderOwned == 0 && (!is3D || !specular)) {
    // Nothing in the blend settings changed, but the shader path has no pixel shader of its own in
    // place for this draw, so the state is built again to get one.
    Graphics_D3D9_StateCache_BuildBlendState(nullptr, 0, 1, 1);
  } else if (useShader && SC.pixelShaderOwned == 1 && is3D && specular) {
    // The opposite case: a shader of the back end is still set although a 3D draw with specular
    // needs the build with 0.
    Graphics_D3D9_StateCache_BuildBlendState(nullptr, 0, 1, 0);
  }
  const int shade = (flags & D3D9_PREP_GOURAUD) ? D3DSHADE_GOURAUD : D3DSHADE_FLAT;
  if (SC.shadeMode != shade) Graphics_D3D9_StateCache_SetShadeMode(shade);
  if (SC.filterMode != s.DrawMode) Graphics_D3D9_StateCache_SetFilterMode(s.DrawMode);
  if (SC.maxAnisotropyAll != s.MaxAnisotropy) Graphics_D3D9_StateCache_SetMaxAnisotropy(s.MaxAnisotropy, -1);
  if (flags & D3D9_PREP_CULL) {
    if (SC.cullMode != s.CullMode) Graphics_D3D9_StateCache_SetCullMode(s.CullMode);
  } else if (SC.cullMode != 0 && device) {
    if (SC.forceRefresh == 0) Graphics_D3D9_FlushPending();
    Wrap_IDirect3DDevice9_SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    SC.cullMode = 0;
    SC.changed = 1;
  }
  GRAPHICS_DRAW_SETTINGS &settings = g_GraphicsSystem.DrawSettings;
  // The transform has no mirror to compare with. Whoever changes it has to reset
  // TexTransformApplied to 0, or the device keeps the old one.
  if (settings.TexTransformApplied == 0) {
    Graphics_D3D9_StateCache_SetTextureTransform(settings.TexTransformUse, &settings.TexTransform.f, -1);
    settings.TexTransformApplied = 1;
    SC.changed = 1;
  }
  if (flags & D3D9_PREP_ADDRESS) {
    // Pass 0 handles the U direction and pass 1 the V direction, for all eight samplers. Comparing
    // each one separately limits the flushes and device calls to the entries that differ.
    for (int pass = 0; pass < 2 && device; ++pass) {
      int32_t *mirror = pass == 0 ? SC.addressU : SC.addressV;
      const int32_t *front = pass == 0 ? s.TexAddressU : s.TexAddressV;
      for (int sampler = 0; sampler < 8; ++sampler) {
        if (mirror[sampler] == front[sampler]) continue;
        Graphics_D3D9_FlushPending();
        mirror[sampler] = front[sampler];
        SC.changed = 1;
        Wrap_IDirect3DDevice9_SetSamplerState(DWORD(sampler), pass == 0 ? D3DSAMP_ADDRESSU : D3DSAMP_ADDRESSV,
                                              DWORD(front[sampler]));
      }
    }
  } else if (device) {
    // Draws without the address flag expect clamping, so the first four samplers are put back
    // after a draw that used other modes. Samplers 4 to 7 keep their modes until a draw with the
    // flag changes them.
    for (int sampler = 0; sampler < 4; ++sampler) {
      if (SC.addressU[sampler] == D3DTADDRESS_CLAMP && SC.addressV[sampler] == D3DTADDRESS_CLAMP) continue;
      Graphics_D3D9_FlushPending();
      SC.addressU[sampler] = SC.addressV[sampler] = SC.addressW[sampler] = D3DTADDRESS_CLAMP;
      SC.changed = 1;
      Wrap_IDirect3DDevice9_SetSamplerState(DWORD(sampler), D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
      Wrap_IDirect3DDevice9_SetSamplerState(DWORD(sampler), D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP);
      Wrap_IDirect3DDevice9_SetSamplerState(DWORD(sampler), D3DSAMP_ADDRESSW, D3DTADDRESS_CLAMP);
    }
  }
  // Stored for the comparison in Graphics_D3D9_PrepareIfNeeded, so a run of draws with equal flags
  // and settings skips this function.
  SC.lastPrepareFlags = flags;
}

void Graphics_D3D9_PrepareDrawForUserShader(uint32_t flags, int declaration, int is2D, int filterConstants) {
  const GRAPHICS_DRAW_SETTINGS &s = g_GraphicsSystem.DrawSettings;
  const bool device = g_DirectX9API.Device != nullptr;
  // Added before the preparation, so lastPrepareFlags holds the full word and repeated user-shader
  // draws compare equal.
  flags |= 0x7500;
  // User shaders take their textures from ShaderTextures, so the standard texture is removed
  // first. Doing it before the preparation means that the blend state built there no longer refers
  // to it.
  if (SC.texture != nullptr && device) {
    if (SC.forceRefresh == 0) Graphics_D3D9_FlushPending();
    SC.blendChanged = SC.textureChanged = SC.changed = 1;
    SC.texture = nullptr;
  }
  Graphics_D3D9_PrepareIfNeeded(flags);
  Graphics_D3D9_ShaderConstant_SetUseMask(&g_GraphicsD3D9ShaderConst, filterConstants ? 3 : 9);
  if (device) {
    if (SC.vertexDecl != nullptr || SC.forceRefresh) {
      Wrap_IDirect3DDevice9_SetVertexDeclaration(nullptr);
      SC.vertexDecl = nullptr;
    }
    // A vertex declaration and an FVF code replace each other on the device, so the remembered
    // code is dropped and the next format selection sets it again.
    SC.fvf = 0;
    SC.changed = 1;
  }
  GRAPHICS_D3D9_BLENDINFO info;
  std::memset(&info, 0, sizeof(info));
  info.alphaTestEnable = 1;
  // A mode of -1 means that no alpha test was chosen. The test then still runs as "greater than
  // 0", which rejects fully transparent pixels and lets an alpha of 1 pass.
  if (s.AlphaTestMode != -1) {
    info.alphaFunc = s.AlphaTestMode;
    info.alphaRef = s.AlphaTestRef;
  } else {
    info.alphaFunc = D3DCMP_GREATER;
    info.alphaRef = 0;
  }
  // A mode outside 0 to 32 falls back to row 0, which keeps the table access in range.
  const int mode = s.BlendMode >= 0 && s.BlendMode < 33 ? s.BlendMode : 0;
  const D3D9_BLEND_MODE_ROW &row = GraphicsD3D9BlendModeTable[mode];
  info.alphaBlendEnable = mode == 32 ? 1 : row.blendEnable;
  info.separateAlphaBlendEnable = row.separateAlpha;
  // The row of mode 32 blends by alpha here; the custom factors belong to the standard drawing.
  info.srcBlend = mode == 32 ? int(D3DBLEND_SRCALPHA) : row.srcBlend;
  info.destBlend = mode == 32 ? int(D3DBLEND_INVSRCALPHA) : row.destBlend;
  info.blendOp = mode == 32 ? int(D3DBLENDOP_ADD) : row.blendOp;
  info.srcBlendAlpha = mode == 32 ? int(D3DBLEND_SRCALPHA) : row.srcBlendAlpha;
  info.destBlendAlpha = mode == 32 ? int(D3DBLEND_INVSRCALPHA) : row.destBlendAlpha;
  info.blendOpAlpha = mode == 32 ? int(D3DBLENDOP_ADD) : row.blendOpAlpha;
  info.factorColor = 0xFFFFFFFFu;
  // Reverse subtraction takes the source from the destination: a destination of 200 and a source
  // of 100 at half alpha give 200 - 50 = 150. Without support for blend operations the factors of
  // the table row stay.
  if (mode == 3 && g_GraphicsD3D9.BlendOpSupported) {
    info.srcBlend = D3DBLEND_SRCALPHA;
    info.destBlend = D3DBLEND_ONE;
    info.blendOp = D3DBLENDOP_REVSUBTRACT;
  }
  for (int i = 0; i < D3D9_STAGE_COUNT; ++i) {
    // The cast through uint32_t stops a handle with its top bit set from being sign-extended into
    // the upper half of the 64-bit field.
    info.stages[i].texture = uint64_t(uint32_t(s.ShaderTextures[i]));
    info.stages[i].texCoordIndex = i;
    // The count reaches up to the last used stage and includes gaps: textures in stages 0 and 3
    // give a count of 4.
    if (s.ShaderTextures[i] != 0) info.stageCount = i + 1;
  }
  Graphics_D3D9_FlushPending();
  Graphics_D3D9_StateCache_BuildBlendState(&info, 1, 1, 1);
  // The user's description has replaced the standard blend state, so the flags are raised to make
  // the next ordinary draw build its own again.
  SC.blendChanged = SC.textureChanged = SC.changed = 1;
  // Bounded by both the device's stage count and the size of the cache array, as either can be the
  // smaller one.
  for (int stage = 0; stage < g_GraphicsD3D9.MaxTextureStages && stage < D3D9_STAGE_COUNT && device; ++stage) {
    if (SC.blend.stages[stage].texCoordIndex == stage && SC.forceRefresh == 0) continue;
    Wrap_IDirect3DDevice9_SetTextureStageState(DWORD(stage), D3DTSS_TEXCOORDINDEX, DWORD(stage));
    SC.blend.stages[stage].texCoordIndex = stage;
  }
  // A declaration of 0 or more means a user vertex shader. Just 0 and 1 have an entry, at 10 and
  // 11 of VertexDecl; for higher numbers the declaration stays as it was left above and the shader
  // is set all the same.
  if (declaration >= 0) {
    if (device && declaration < 2) {
      IDirect3DVertexDeclaration9 *decl = g_GraphicsD3D9.VertexDecl[10 + declaration];
      if (SC.vertexDecl != decl || SC.forceRefresh) Wrap_IDirect3DDevice9_SetVertexDeclaration(decl);
      SC.vertexDecl = decl;
      SC.fvf = 0;
      SC.changed = 1;
    }
    Graphics_D3D9_StateCache_SetUserVertexShader(s.UserVertexShader);
  } else {
    // Without a user vertex shader, one left from an earlier draw must go before the vertex format
    // is chosen. A shader marked as owned is left in place unless force-refresh is on.
    if (SC.forceRefresh || (SC.vertexShaderOwned == 0 && (SC.vertexShader != nullptr || SC.vertexDecl != nullptr))) {
      if (device) {
        if (SC.vertexShader != nullptr || SC.forceRefresh) Wrap_IDirect3DDevice9_SetVertexShader(nullptr);
        if (SC.vertexDecl != nullptr || SC.forceRefresh) Wrap_IDirect3DDevice9_SetVertexDeclaration(nullptr);
        SC.vertexShader = nullptr;
        SC.vertexDecl = nullptr;
        SC.vertexShaderOwned = 0;
        SC.fvf = 0;
        SC.changed = 1;
      }
    }
    Graphics_D3D9_SelectVertexFormat(is2D ? D3D9_VKIND_USER_2D : D3D9_VKIND_USER_3D);
  }
  // Set at the end because the preparation above may reset the pixel shader, which would remove
  // the user's if it were set earlier.
  Graphics_D3D9_StateCache_SetUserPixelShader(s.UserPixelShader);
}
