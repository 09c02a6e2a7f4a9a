// The frame recorder: the context's method table is swapped for a copy whose recording entries keep
// each call with its arguments (and a reference to every object it names) and then forward it to the
// driver's entry. Buffers mapped for writing hand the library a shadow block filled with a marker;
// at the unmap the bytes it wrote (the span that no longer holds the marker) go to the driver's
// memory and into the record, so the replay uploads what the library uploaded, no more. Built with
// the C form of the interfaces, which names every table entry.

#define CINTERFACE
#define COBJMACROS
#include <d3d11.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <tuple>
#include <vector>

#include "FrameReplay.h"

namespace framereplay {

namespace {

// Hooked context calls append a closure to g_calls while g_on is set, keep the tracked bindings up
// to date for the draw keys, and pass the call on through g_driver. Replay runs those closures in
// their recorded order, also through g_driver, so a replay never records itself. The order of use
// is Install, Begin, the frame, End, then Replay as often as wanted; Clear or the next Begin drops
// the record and its references. All state is global and unlocked, so this serves one context used
// from one thread at a time.
constexpr uint32_t kMarker = 0xA5C3A5C3u;

// A copy by value, so calls through it reach the driver even while the context points at the
// recording table.
ID3D11DeviceContextVtbl g_driver;
// The context's own table pointer, needed by Remove to put it back.
ID3D11DeviceContextVtbl *g_original = nullptr;
// Starts as a copy of the driver's table: entries that Install doesn't replace go straight to the
// driver and leave no record.
ID3D11DeviceContextVtbl g_recording;
bool g_on = false;
std::vector<std::function<void(ID3D11DeviceContext *)>> g_calls;
// One entry for each reference taken, repeats included, so that Clear releases exactly as many as
// Keep added.
std::vector<IUnknown *> g_kept;
int g_draws = 0, g_unreplayable = 0;

// A mapped buffer: the driver's memory and the shadow handed out instead.
struct Mapping {
  ID3D11Resource *resource;
  UINT subresource;
  D3D11_MAP type;
  UINT flags;
  // Where the driver's Map put the buffer. It is valid only until the driver's Unmap.
  void *driverData;
  // Held as 32-bit words, so the written span is found in steps of four bytes.
  std::vector<uint32_t> shadow;
};
std::vector<Mapping> g_mappings;

// What the recorded draws went to and with: the bound target, shaders and buffers at each draw.
struct DrawKey {
  // These pointers serve only as identities to compare and are not dereferenced, so the key needs
  // no references.
  void *target, *depth, *vs, *ps, *vertices, *indices;
  UINT count, start;
  INT base;
  // Hashes over the bound constant buffers and the bound views, filled in by NoteDraw.
  uint64_t constants, resources;
  // Two draws count as the same only if no field differs. A new field must be added to both ties,
  // or draws that differ in it will be merged.
  bool operator<(const DrawKey &o) const {
    return std::tie(target, depth, vs, ps, vertices, indices, count, start, base, constants, resources) <
           std::tie(o.target, o.depth, o.vs, o.ps, o.vertices, o.indices, o.count, o.start, o.base, o.constants,
                    o.resources);
  }
};
// The current bindings, updated even while recording is off so that they are right when Begin is
// called. The range and the two hashes stay zero here; NoteDraw sets them in its copy.
DrawKey g_bound = {};
// The last bytes uploaded to each buffer (a hash), and the constant buffers and resource views bound
// to the vertex and pixel stages: two draws of one range differ when their constants do, or their
// textures, or the bytes of a buffer read through a view (the model renderer's bone rows).
std::map<void *, uint64_t> g_contents;
// The first index is 0 for the vertex stage and 1 for the pixel stage. Buffers bound at slot 4 or
// above are recorded but don't enter the draw key.
void *g_constants[2][4] = {};
constexpr UINT kViewSlots = 16;
ID3D11ShaderResourceView *g_views[2][kViewSlots] = {};
// XORs in each byte and then multiplies, in the manner of FNV-1a. Passing an earlier result as h
// chains hashes, and the order of the input matters. With no bytes, h comes back unchanged.
uint64_t Hash(const void *data, size_t bytes, uint64_t h = 1469598103934665603ull) {
  const auto *p = static_cast<const uint8_t *>(data);
  for (size_t i = 0; i < bytes; ++i) h = (h ^ p[i]) * 1099511628211ull;
  return h;
}
std::vector<DrawKey> g_drawKeys;
// Takes a snapshot of the bindings at this draw. Topology, input layout, samplers and the blend,
// depth and rasteriser states are not in the key, so draws that differ only in those count as
// equal.
void NoteDraw(UINT count, UINT start, INT base) {
  DrawKey key = g_bound;
  key.count = count, key.start = start, key.base = base;
  key.constants = 0;
  for (auto &stage : g_constants) {
    // The buffer's address goes into the seed and its last upload into the hashed bytes, so a
    // change in either changes the key. A buffer with no noted upload gets a zero entry in the
    // map.
    for (void *buffer : stage) key.constants = Hash(&g_contents[buffer], 8, key.constants ^ uint64_t(uintptr_t(buffer)));
  }
  key.resources = 0;
  for (auto &stage : g_views) {
    for (ID3D11ShaderResourceView *view : stage) {
      // Hashes the pointer itself, before the null test, so that an empty slot also moves the
      // chain on and the same view in another slot gives a different key.
      key.resources = Hash(&view, sizeof(view), key.resources);
      if (view == nullptr) continue;
      ID3D11Resource *resource = nullptr;
      // GetResource adds a reference, which is released at the end of this pass.
      ID3D11ShaderResourceView_GetResource(view, &resource);
      if (resource == nullptr) continue;
      // Only buffers ever get an entry here, so a texture counts through its view pointer alone.
      // Using find avoids adding an entry for each texture.
      if (auto found = g_contents.find(resource); found != g_contents.end()) key.resources = Hash(&found->second, 8, key.resources);
      ID3D11Resource_Release(resource);
    }
  }
  g_drawKeys.push_back(key);
}

// Holds an object alive until Clear, even if its owner releases it before the replay. It returns
// the same pointer so that it can sit in a lambda capture, where it runs at recording time. The
// cast is needed because the C form of the interfaces has no inheritance; every COM table begins
// with the IUnknown entries.
template <typename T> T *Keep(T *object) {
  if (object != nullptr) {
    IUnknown *unknown = reinterpret_cast<IUnknown *>(object);
    IUnknown_AddRef(unknown);
    g_kept.push_back(unknown);
  }
  return object;
}

// Copies the array because the caller's may be gone after the call. Null entries are kept as
// nulls, so unbinding a slot is replayed too; a null array becomes n nulls.
template <typename T> std::vector<T *> KeepArray(UINT n, T *const *objects) {
  std::vector<T *> copy;
  for (UINT i = 0; i < n; ++i) copy.push_back(Keep(objects != nullptr ? objects[i] : nullptr));
  return copy;
}

// The lambda and its Keep calls are evaluated before this test. Hooks therefore test g_on
// themselves first, as references would otherwise pile up while recording is off.
template <typename F> void Record(F call) {
  if (g_on) g_calls.emplace_back(std::move(call));
}

// Shader stages' set-ups: one form for every stage's shader, constant buffers, views and samplers.
#define STAGE_ENTRIES(S, SHADER)                                                                                          \
  void STDMETHODCALLTYPE Rec_##S##SetShader(ID3D11DeviceContext *c, SHADER *s, ID3D11ClassInstance *const *i, UINT n) { \
    if (g_on) Record([s = Keep(s)](ID3D11DeviceContext *x) { g_driver.S##SetShader(x, s, nullptr, 0); });              \
    if (#S[0] == 'V') g_bound.vs = s;                                                                                   \
    if (#S[0] == 'P') g_bound.ps = s;                                                                                   \
    g_driver.S##SetShader(c, s, i, n);                                                                                  \
  }                                                                                                                     \
  void STDMETHODCALLTYPE Rec_##S##SetConstantBuffers(ID3D11DeviceContext *c, UINT s, UINT n, ID3D11Buffer *const *b) {  \
    if (g_on) {                                                                                                         \
      Record([s, v = KeepArray(n, b)](ID3D11DeviceContext *x) { g_driver.S##SetConstantBuffers(x, s, UINT(v.size()), v.data()); }); \
    }                                                                                                                   \
    for (UINT k = 0; k < n && #S[1] == 'S' && (#S[0] == 'V' || #S[0] == 'P') && s + k < 4; ++k) {                    \
      g_constants[#S[0] == 'V' ? 0 : 1][s + k] = b != nullptr ? b[k] : nullptr;                                        \
    }                                                                                                                   \
    g_driver.S##SetConstantBuffers(c, s, n, b);                                                                         \
  }                                                                                                                     \
  void STDMETHODCALLTYPE Rec_##S##SetShaderResources(ID3D11DeviceContext *c, UINT s, UINT n,                           \
                                                     ID3D11ShaderResourceView *const *b) {                              \
    if (g_on) {                                                                                                         \
      Record([s, v = KeepArray(n, b)](ID3D11DeviceContext *x) { g_driver.S##SetShaderResources(x, s, UINT(v.size()), v.data()); }); \
    }                                                                                                                   \
    for (UINT k = 0; k < n && #S[1] == 'S' && (#S[0] == 'V' || #S[0] == 'P') && s + k < kViewSlots; ++k) {             \
      g_views[#S[0] == 'V' ? 0 : 1][s + k] = b != nullptr ? b[k] : nullptr;                                            \
    }                                                                                                                   \
    g_driver.S##SetShaderResources(c, s, n, b);                                                                         \
  }                                                                                                                     \
  void STDMETHODCALLTYPE Rec_##S##SetSamplers(ID3D11DeviceContext *c, UINT s, UINT n, ID3D11SamplerState *const *b) {  \
    if (g_on) {                                                                                                         \
      Record([s, v = KeepArray(n, b)](ID3D11DeviceContext *x) { g_driver.S##SetSamplers(x, s, UINT(v.size()), v.data()); }); \
    }                                                                                                                   \
    g_driver.S##SetSamplers(c, s, n, b);                                                                                \
  }

// Each line makes four hooks for one stage. The tests on the stage's name let only VS and PS
// update the draw key. Binding three constant buffers from slot 2 records all three but tracks
// only slots 2 and 3. A replayed SetShader passes no class instances.
STAGE_ENTRIES(VS, ID3D11VertexShader)
STAGE_ENTRIES(PS, ID3D11PixelShader)
STAGE_ENTRIES(GS, ID3D11GeometryShader)
STAGE_ENTRIES(HS, ID3D11HullShader)
STAGE_ENTRIES(DS, ID3D11DomainShader)
STAGE_ENTRIES(CS, ID3D11ComputeShader)
#undef STAGE_ENTRIES

void STDMETHODCALLTYPE Rec_IASetInputLayout(ID3D11DeviceContext *c, ID3D11InputLayout *l) {
  if (g_on) Record([l = Keep(l)](ID3D11DeviceContext *x) { g_driver.IASetInputLayout(x, l); });
  g_driver.IASetInputLayout(c, l);
}

void STDMETHODCALLTYPE Rec_IASetVertexBuffers(ID3D11DeviceContext *c, UINT s, UINT n, ID3D11Buffer *const *b,
                                              const UINT *strides, const UINT *offsets) {
  if (g_on) {
    // The strides and offsets are copied because the closure outlives the caller's arrays; with n
    // above zero, neither pointer may be null.
    std::vector<UINT> st(strides, strides + n), of(offsets, offsets + n);
    Record([s, v = KeepArray(n, b), st, of](ID3D11DeviceContext *x) {
      g_driver.IASetVertexBuffers(x, s, UINT(v.size()), v.data(), st.data(), of.data());
    });
  }
  // Only slot 0 enters the draw key. This stands outside the g_on test so that the tracking never
  // falls behind the context.
  if (s == 0 && n > 0) g_bound.vertices = b != nullptr ? b[0] : nullptr;
  g_driver.IASetVertexBuffers(c, s, n, b, strides, offsets);
}

void STDMETHODCALLTYPE Rec_IASetIndexBuffer(ID3D11DeviceContext *c, ID3D11Buffer *b, DXGI_FORMAT f, UINT o) {
  if (g_on) Record([b = Keep(b), f, o](ID3D11DeviceContext *x) { g_driver.IASetIndexBuffer(x, b, f, o); });
  g_bound.indices = b;
  g_driver.IASetIndexBuffer(c, b, f, o);
}

void STDMETHODCALLTYPE Rec_IASetPrimitiveTopology(ID3D11DeviceContext *c, D3D11_PRIMITIVE_TOPOLOGY t) {
  if (g_on) Record([t](ID3D11DeviceContext *x) { g_driver.IASetPrimitiveTopology(x, t); });
  g_driver.IASetPrimitiveTopology(c, t);
}

void STDMETHODCALLTYPE Rec_Draw(ID3D11DeviceContext *c, UINT n, UINT s) {
  // The commas put all three steps under the one if. Draw has no base vertex, so the key gets 0.
  if (g_on) Record([n, s](ID3D11DeviceContext *x) { g_driver.Draw(x, n, s); }), ++g_draws, NoteDraw(n, s, 0);
  g_driver.Draw(c, n, s);
}

void STDMETHODCALLTYPE Rec_DrawIndexed(ID3D11DeviceContext *c, UINT n, UINT s, INT b) {
  if (g_on) Record([n, s, b](ID3D11DeviceContext *x) { g_driver.DrawIndexed(x, n, s, b); }), ++g_draws, NoteDraw(n, s, b);
  g_driver.DrawIndexed(c, n, s, b);
}

void STDMETHODCALLTYPE Rec_DrawInstanced(ID3D11DeviceContext *c, UINT n, UINT k, UINT s, UINT si) {
  // The key holds the total vertex count and leaves out the first instance: 6 vertices by 10
  // instances is noted as 60, just like a plain Draw of 60 from the same start.
  if (g_on) Record([n, k, s, si](ID3D11DeviceContext *x) { g_driver.DrawInstanced(x, n, k, s, si); }), ++g_draws, NoteDraw(n * k, s, 0);
  g_driver.DrawInstanced(c, n, k, s, si);
}

void STDMETHODCALLTYPE Rec_DrawIndexedInstanced(ID3D11DeviceContext *c, UINT n, UINT k, UINT s, INT b, UINT si) {
  if (g_on) Record([n, k, s, b, si](ID3D11DeviceContext *x) { g_driver.DrawIndexedInstanced(x, n, k, s, b, si); }), ++g_draws, NoteDraw(n * k, s, b);
  g_driver.DrawIndexedInstanced(c, n, k, s, b, si);
}

void STDMETHODCALLTYPE Rec_OMSetRenderTargets(ID3D11DeviceContext *c, UINT n, ID3D11RenderTargetView *const *v,
                                              ID3D11DepthStencilView *d) {
  if (g_on) {
    Record([t = KeepArray(n, v), d = Keep(d)](ID3D11DeviceContext *x) {
      // With no targets the driver gets a null array and a count of 0, which leaves a depth-only
      // or empty binding.
      g_driver.OMSetRenderTargets(x, UINT(t.size()), t.empty() ? nullptr : t.data(), d);
    });
  }
  // Only the first colour target is tracked, which matches what ReadBindings fetches.
  g_bound.target = n > 0 && v != nullptr ? v[0] : nullptr;
  g_bound.depth = d;
  g_driver.OMSetRenderTargets(c, n, v, d);
}

void STDMETHODCALLTYPE Rec_OMSetBlendState(ID3D11DeviceContext *c, ID3D11BlendState *s, const FLOAT f[4], UINT m) {
  if (g_on) {
    std::vector<FLOAT> factor;
    // A null factor has its own meaning in Direct3D, a factor of all ones. It is kept as an empty
    // vector and handed back as null in the replay.
    if (f != nullptr) factor.assign(f, f + 4);
    Record([s = Keep(s), factor, m](ID3D11DeviceContext *x) {
      g_driver.OMSetBlendState(x, s, factor.empty() ? nullptr : factor.data(), m);
    });
  }
  g_driver.OMSetBlendState(c, s, f, m);
}

void STDMETHODCALLTYPE Rec_OMSetDepthStencilState(ID3D11DeviceContext *c, ID3D11DepthStencilState *s, UINT r) {
  if (g_on) Record([s = Keep(s), r](ID3D11DeviceContext *x) { g_driver.OMSetDepthStencilState(x, s, r); });
  g_driver.OMSetDepthStencilState(c, s, r);
}

void STDMETHODCALLTYPE Rec_RSSetState(ID3D11DeviceContext *c, ID3D11RasterizerState *s) {
  if (g_on) Record([s = Keep(s)](ID3D11DeviceContext *x) { g_driver.RSSetState(x, s); });
  g_driver.RSSetState(c, s);
}

void STDMETHODCALLTYPE Rec_RSSetViewports(ID3D11DeviceContext *c, UINT n, const D3D11_VIEWPORT *v) {
  if (g_on) {
    // An array parameter is only a pointer, so the elements must be copied for the closure.
    std::vector<D3D11_VIEWPORT> copy(v, v + n);
    Record([copy](ID3D11DeviceContext *x) { g_driver.RSSetViewports(x, UINT(copy.size()), copy.data()); });
  }
  g_driver.RSSetViewports(c, n, v);
}

void STDMETHODCALLTYPE Rec_RSSetScissorRects(ID3D11DeviceContext *c, UINT n, const D3D11_RECT *r) {
  if (g_on) {
    std::vector<D3D11_RECT> copy(r, r + n);
    Record([copy](ID3D11DeviceContext *x) { g_driver.RSSetScissorRects(x, UINT(copy.size()), copy.data()); });
  }
  g_driver.RSSetScissorRects(c, n, r);
}

void STDMETHODCALLTYPE Rec_ClearRenderTargetView(ID3D11DeviceContext *c, ID3D11RenderTargetView *v, const FLOAT f[4]) {
  if (g_on) {
    // Despite its array form, f is a pointer, and capturing it directly would leave the closure
    // with a dangling one.
    std::vector<FLOAT> colour(f, f + 4);
    Record([v = Keep(v), colour](ID3D11DeviceContext *x) { g_driver.ClearRenderTargetView(x, v, colour.data()); });
  }
  g_driver.ClearRenderTargetView(c, v, f);
}

void STDMETHODCALLTYPE Rec_ClearDepthStencilView(ID3D11DeviceContext *c, ID3D11DepthStencilView *v, UINT f, FLOAT d, UINT8 s) {
  if (g_on) Record([v = Keep(v), f, d, s](ID3D11DeviceContext *x) { g_driver.ClearDepthStencilView(x, v, f, d, s); });
  g_driver.ClearDepthStencilView(c, v, f, d, s);
}

void STDMETHODCALLTYPE Rec_CopyResource(ID3D11DeviceContext *c, ID3D11Resource *d, ID3D11Resource *s) {
  // References are held but contents are not saved: the replay copies whatever the source holds at
  // that moment.
  if (g_on) Record([d = Keep(d), s = Keep(s)](ID3D11DeviceContext *x) { g_driver.CopyResource(x, d, s); });
  g_driver.CopyResource(c, d, s);
}

void STDMETHODCALLTYPE Rec_CopySubresourceRegion(ID3D11DeviceContext *c, ID3D11Resource *d, UINT ds, UINT dx, UINT dy,
                                                 UINT dz, ID3D11Resource *s, UINT ss, const D3D11_BOX *b) {
  if (g_on) {
    // A null box means the whole subresource, while a zeroed box would be empty and copy nothing,
    // so the difference has to be recorded.
    const bool hasBox = b != nullptr;
    const D3D11_BOX box = hasBox ? *b : D3D11_BOX{};
    Record([d = Keep(d), ds, dx, dy, dz, s = Keep(s), ss, hasBox, box](ID3D11DeviceContext *x) {
      g_driver.CopySubresourceRegion(x, d, ds, dx, dy, dz, s, ss, hasBox ? &box : nullptr);
    });
  }
  g_driver.CopySubresourceRegion(c, d, ds, dx, dy, dz, s, ss, b);
}

void STDMETHODCALLTYPE Rec_ResolveSubresource(ID3D11DeviceContext *c, ID3D11Resource *d, UINT ds, ID3D11Resource *s, UINT ss,
                                              DXGI_FORMAT f) {
  if (g_on) Record([d = Keep(d), ds, s = Keep(s), ss, f](ID3D11DeviceContext *x) { g_driver.ResolveSubresource(x, d, ds, s, ss, f); });
  g_driver.ResolveSubresource(c, d, ds, s, ss, f);
}

void STDMETHODCALLTYPE Rec_GenerateMips(ID3D11DeviceContext *c, ID3D11ShaderResourceView *v) {
  if (g_on) Record([v = Keep(v)](ID3D11DeviceContext *x) { g_driver.GenerateMips(x, v); });
  g_driver.GenerateMips(c, v);
}

// Bytes of an update: a buffer's box (or whole buffer); a texture's rows and slices of its box.
size_t UpdateBytes(ID3D11Resource *r, UINT sub, const D3D11_BOX *b, UINT rowPitch, UINT depthPitch) {
  D3D11_RESOURCE_DIMENSION dimension;
  ID3D11Resource_GetType(r, &dimension);
  if (dimension == D3D11_RESOURCE_DIMENSION_BUFFER) {
    // For a buffer, left and right are byte offsets: a box from 256 to 512 is 256 bytes, whatever
    // the pitches say.
    if (b != nullptr) return b->right - b->left;
    D3D11_BUFFER_DESC desc;
    ID3D11Buffer_GetDesc(reinterpret_cast<ID3D11Buffer *>(r), &desc);
    return desc.ByteWidth;
  }
  UINT rows = 1, slices = 1;
  if (b != nullptr) {
    rows = b->bottom - b->top, slices = b->back - b->front;
  } else if (dimension == D3D11_RESOURCE_DIMENSION_TEXTURE2D) {
    D3D11_TEXTURE2D_DESC desc;
    ID3D11Texture2D_GetDesc(reinterpret_cast<ID3D11Texture2D *>(r), &desc);
    // Subresources are numbered mip first, then array slice, so the remainder is the mip level.
    // With 11 levels, subresource 13 is level 2 of the second slice, and a height of 1024 becomes
    // 256 rows.
    rows = desc.Height >> (sub % (desc.MipLevels > 0 ? desc.MipLevels : 1));
    // A wide texture runs out of height before its last level: 256 >> 9 is 0, yet that level still
    // has one row.
    if (rows == 0) rows = 1;
  }
  // Block-compressed rows count four pixel rows each; the copy may read a little past what is used.
  return size_t(slices > 1 ? depthPitch * slices : rowPitch * rows);
}

void STDMETHODCALLTYPE Rec_UpdateSubresource(ID3D11DeviceContext *c, ID3D11Resource *r, UINT sub, const D3D11_BOX *b,
                                             const void *data, UINT rowPitch, UINT depthPitch) {
  if (g_on) {
    const size_t bytes = UpdateBytes(r, sub, b, rowPitch, depthPitch);
    std::vector<uint8_t> copy(static_cast<const uint8_t *>(data), static_cast<const uint8_t *>(data) + bytes);
    const bool hasBox = b != nullptr;
    const D3D11_BOX box = hasBox ? *b : D3D11_BOX{};
    Record([r = Keep(r), sub, hasBox, box, copy, rowPitch, depthPitch](ID3D11DeviceContext *x) {
      g_driver.UpdateSubresource(x, r, sub, hasBox ? &box : nullptr, copy.data(), rowPitch, depthPitch);
    });
  }
  D3D11_RESOURCE_DIMENSION dimension;
  ID3D11Resource_GetType(r, &dimension);
  if (dimension == D3D11_RESOURCE_DIMENSION_BUFFER && data != nullptr) {
    // Done whether or not recording is on, so later draw keys know the buffer's last update. The
    // box's left edge seeds the hash, so the same bytes written at another offset count as
    // different content.
    g_contents[r] = Hash(data, UpdateBytes(r, sub, b, rowPitch, depthPitch), b != nullptr ? b->left : 0);
  }
  g_driver.UpdateSubresource(c, r, sub, b, data, rowPitch, depthPitch);
}

HRESULT STDMETHODCALLTYPE Rec_Map(ID3D11DeviceContext *c, ID3D11Resource *r, UINT sub, D3D11_MAP type, UINT flags,
                                  D3D11_MAPPED_SUBRESOURCE *mapped) {
  // The driver maps first, so the result and the pitches are its own; only pData may be exchanged
  // afterwards.
  const HRESULT hr = g_driver.Map(c, r, sub, type, flags, mapped);
  if (!g_on || FAILED(hr) || mapped == nullptr) return hr;
  D3D11_RESOURCE_DIMENSION dimension;
  ID3D11Resource_GetType(r, &dimension);
  const bool write = type == D3D11_MAP_WRITE_DISCARD || type == D3D11_MAP_WRITE_NO_OVERWRITE || type == D3D11_MAP_WRITE;
  if (dimension != D3D11_RESOURCE_DIMENSION_BUFFER || !write) {
    // Textures keep the driver's pointer. Their writes are missing from the replay, and this count
    // is how the caller learns of it.
    if (write) ++g_unreplayable;
    return hr;
  }
  D3D11_BUFFER_DESC desc;
  ID3D11Buffer_GetDesc(reinterpret_cast<ID3D11Buffer *>(r), &desc);
  // Rounded up to whole words: 10 bytes take 3. The library sees the marker, not the buffer's old
  // contents, which suits maps that are only written to.
  Mapping m{r, sub, type, flags, mapped->pData, std::vector<uint32_t>((desc.ByteWidth + 3) / 4, kMarker)};
  mapped->pData = m.shadow.data();
  // This must be a move. It keeps the shadow's heap block at the address just handed out, as does
  // any later growth of g_mappings; a copy would leave pData pointing to freed memory.
  g_mappings.push_back(std::move(m));
  return hr;
}

// Looks for the shadow without testing g_on, so a buffer mapped before End still gets its bytes
// into the driver's memory at an unmap after it. Record then drops the call.
void STDMETHODCALLTYPE Rec_Unmap(ID3D11DeviceContext *c, ID3D11Resource *r, UINT sub) {
  for (size_t i = 0; i < g_mappings.size(); ++i) {
    Mapping &m = g_mappings[i];
    if (m.resource != r || m.subresource != sub) continue;
    // Trims untouched words from both ends. If words 4 to 9 of 16 were written, first is 4 and
    // last is 10, giving an offset of 16 and 24 bytes.
    size_t first = 0, last = m.shadow.size();
    while (first < last && m.shadow[first] == kMarker) ++first;
    while (last > first && m.shadow[last - 1] == kMarker) --last;
    const size_t offset = first * 4, bytes = (last - first) * 4;
    // Has to happen before the driver's Unmap below, after which driverData is no longer valid.
    if (bytes > 0) std::memcpy(static_cast<uint8_t *>(m.driverData) + offset, m.shadow.data() + first, bytes);
    g_contents[r] = Hash(m.shadow.data() + first, bytes, offset);
    // The closure needs its own copy, since the shadow goes away with the mapping.
    std::vector<uint8_t> written(bytes);
    if (bytes > 0) std::memcpy(written.data(), m.shadow.data() + first, bytes);
    // One closure stands for the whole map, write and unmap. It repeats the original map type and
    // flags, so discard and no-overwrite maps ask the driver for the same thing again.
    Record([r = Keep(r), sub, type = m.type, flags = m.flags, offset, written](ID3D11DeviceContext *x) {
      D3D11_MAPPED_SUBRESOURCE out;
      // After a failed map there is nothing to write to or unmap, so this upload is skipped and
      // the replay goes on.
      if (FAILED(g_driver.Map(x, r, sub, type, flags, &out))) return;
      if (!written.empty()) std::memcpy(static_cast<uint8_t *>(out.pData) + offset, written.data(), written.size());
      g_driver.Unmap(x, r, sub);
    });
    // m refers to this element, so it must not be used after the erase, and the loop has to stop
    // here.
    g_mappings.erase(g_mappings.begin() + ptrdiff_t(i));
    break;
  }
  // Reached for maps without a shadow as well, such as textures and buffers mapped while recording
  // was off.
  g_driver.Unmap(c, r, sub);
}

// What is bound when recording starts: the library sets only what changes, so the frame's first
// draws use bindings made before it (the engine's constant buffers are bound once at the flip).
void ReadBindings(ID3D11DeviceContext *c) {
  // The Get calls below add a reference to what they return. This gives it back at once, because
  // only the address is needed for comparison; unlike Keep, it holds nothing.
  auto keep = [](auto *object) {
    if (object != nullptr) IUnknown_Release(reinterpret_cast<IUnknown *>(object));
    return object;
  };
  ID3D11Buffer *buffers[4] = {};
  g_driver.VSGetConstantBuffers(c, 0, 4, buffers);
  for (int i = 0; i < 4; ++i) g_constants[0][i] = keep(buffers[i]);
  g_driver.PSGetConstantBuffers(c, 0, 4, buffers);
  for (int i = 0; i < 4; ++i) g_constants[1][i] = keep(buffers[i]);
  // Fills the tracking table directly, so the loop after it only has to give back the references.
  g_driver.VSGetShaderResources(c, 0, kViewSlots, g_views[0]);
  g_driver.PSGetShaderResources(c, 0, kViewSlots, g_views[1]);
  for (auto &stage : g_views) {
    for (ID3D11ShaderResourceView *view : stage) keep(view);
  }
  ID3D11RenderTargetView *target = nullptr;
  ID3D11DepthStencilView *depth = nullptr;
  g_driver.OMGetRenderTargets(c, 1, &target, &depth);
  g_bound.target = keep(target), g_bound.depth = keep(depth);
  ID3D11VertexShader *vs = nullptr;
  ID3D11PixelShader *ps = nullptr;
  g_driver.VSGetShader(c, &vs, nullptr, nullptr);
  g_driver.PSGetShader(c, &ps, nullptr, nullptr);
  g_bound.vs = keep(vs), g_bound.ps = keep(ps);
  ID3D11Buffer *vertices = nullptr, *indices = nullptr;
  UINT stride = 0, offset = 0;
  DXGI_FORMAT format = DXGI_FORMAT_UNKNOWN;
  g_driver.IAGetVertexBuffers(c, 0, 1, &vertices, &stride, &offset);
  g_driver.IAGetIndexBuffer(c, &indices, &format, &offset);
  g_bound.vertices = keep(vertices), g_bound.indices = keep(indices);
}

}  // namespace

void Install(ID3D11DeviceContext *context) {
  // A second Install must do nothing: g_driver would become a copy of the recording table, and
  // each hook would then call itself without end.
  if (context == nullptr || context->lpVtbl == &g_recording) return;
  g_original = context->lpVtbl;
  // Must be filled before the table is swapped, since the hooks forward through it.
  g_driver = *context->lpVtbl;
  g_recording = g_driver;
  ID3D11DeviceContextVtbl &t = g_recording;
#define STAGE(S) \
  t.S##SetShader = Rec_##S##SetShader, t.S##SetConstantBuffers = Rec_##S##SetConstantBuffers, \
  t.S##SetShaderResources = Rec_##S##SetShaderResources, t.S##SetSamplers = Rec_##S##SetSamplers
  STAGE(VS), STAGE(PS), STAGE(GS), STAGE(HS), STAGE(DS), STAGE(CS);
#undef STAGE
  t.IASetInputLayout = Rec_IASetInputLayout;
  t.IASetVertexBuffers = Rec_IASetVertexBuffers;
  t.IASetIndexBuffer = Rec_IASetIndexBuffer;
  t.IASetPrimitiveTopology = Rec_IASetPrimitiveTopology;
  t.Draw = Rec_Draw;
  t.DrawIndexed = Rec_DrawIndexed;
  t.DrawInstanced = Rec_DrawInstanced;
  t.DrawIndexedInstanced = Rec_DrawIndexedInstanced;
  t.OMSetRenderTargets = Rec_OMSetRenderTargets;
  t.OMSetBlendState = Rec_OMSetBlendState;
  t.OMSetDepthStencilState = Rec_OMSetDepthStencilState;
  t.RSSetState = Rec_RSSetState;
  t.RSSetViewports = Rec_RSSetViewports;
  t.RSSetScissorRects = Rec_RSSetScissorRects;
  t.ClearRenderTargetView = Rec_ClearRenderTargetView;
  t.ClearDepthStencilView = Rec_ClearDepthStencilView;
  t.CopyResource = Rec_CopyResource;
  t.CopySubresourceRegion = Rec_CopySubresourceRegion;
  t.ResolveSubresource = Rec_ResolveSubresource;
  t.GenerateMips = Rec_GenerateMips;
  t.UpdateSubresource = Rec_UpdateSubresource;
  t.Map = Rec_Map;
  t.Unmap = Rec_Unmap;
  // Only this context's pointer changes. The driver's table, which other contexts may share, is
  // left as it was.
  context->lpVtbl = &g_recording;
  // Fills in the draw keys' starting point but adds nothing to g_calls, so a replay relies on the
  // context already holding any state set before Begin.
  ReadBindings(context);
}

// Restores the table only if ours is still in place. The record stays usable, as its closures call
// g_driver. It must not fall between a shadowed Map and its Unmap, or the written bytes never
// reach the driver.
void Remove(ID3D11DeviceContext *context) {
  if (context != nullptr && context->lpVtbl == &g_recording) context->lpVtbl = g_original;
}

void Begin() {
  // Drops the previous recording but leaves the tracked bindings, which the new frame's first
  // draws may still use.
  Clear();
  g_on = true;
}

void End() { g_on = false; }

// Can be run repeatedly, as the closures own their data and take nothing from the record. They
// bypass the hooks, so g_calls doesn't grow while it is being walked. A null swap chain leaves out
// the present.
void Replay(ID3D11DeviceContext *context, IDXGISwapChain *swapChain, unsigned syncInterval) {
  for (const auto &call : g_calls) call(context);
  if (swapChain != nullptr) IDXGISwapChain_Present(swapChain, syncInterval, 0);
}

// A shadowed map and its unmap count as one call, because a single closure replays both.
int RecordedCalls() { return int(g_calls.size()); }

void PrintDrawSummary() {
  std::map<void *, int> byTarget;
  std::map<DrawKey, int> same;
  // Groups by depth buffer, not by colour target; draws without one fall together under null. The
  // map sorts by address, so the printed numbers don't follow drawing order.
  for (const DrawKey &key : g_drawKeys) ++byTarget[key.depth], ++same[key];
  int targetNumber = 0;
  for (const auto &[depth, draws] : byTarget) {
    std::printf("  depth buffer %d: %d draws\n", targetNumber++, draws);
  }
  int repeated = 0;
  // The first draw of each group is not a repeat: three equal draws add 2.
  for (const auto &[key, n] : same) repeated += n > 1 ? n - 1 : 0;
  std::printf("  draws repeating an earlier draw of the frame (same target, shaders, buffers, range, constants and "
              "resources): %d\n",
              repeated);
}
int RecordedDraws() { return g_draws; }
int UnreplayableCalls() { return g_unreplayable; }

// Closures hold bare pointers, so they go before the references that keep their objects alive.
// Open mappings and tracked bindings are left alone, because they describe the context and not the
// recording.
void Clear() {
  g_calls.clear();
  g_drawKeys.clear();
  for (IUnknown *object : g_kept) IUnknown_Release(object);
  g_kept.clear();
  g_draws = g_unreplayable = 0;
}

}  // namespace framereplay
