// Instanced model draws: P particles a frame, each one copy of a 24-vertex, 12-triangle box, drawn
// into an 800 x 600 target by the effect library's model renderers and by hand-written instanced
// loops on the same devices, in alternating rounds: the Direct3D 11 renderer (40 models a draw)
// against a Direct3D 11 loop, and the Direct3D 9 renderer (10 models a draw) against a Direct3D 9
// loop. Each loop keeps the box's frames in one vertex buffer, writes every particle's world rows and
// colour into an instance buffer and draws each frame of the model with one instanced draw. Also with
// the particles on alternating frames of the model (the loops sort them by frame). Both cull back
// faces. Before timing, one frame of each is read back and the pictures must match (the loop drawing
// in the particles' order there, where overlapping boxes blend). Each frame ends asleep until the
// device is idle and with a one-pixel read-back, so the device has finished what was timed. Prints
// particles per second and draw calls per frame for P = 1000 and 8000.

#include <d3d11.h>
#include <d3d9.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "BenchTiming.h"
#include "../d3d9/BenchRawDevice9.h"
#include "EffectBenchTarget.h"
#include "PyDX11ModelRenderer.h"
#include "PyDX9ModelRenderer.h"
#include "QnGraphicsD3D11.h"
#include "QnMemory.h"

extern char EffectModelBenchPack[];
extern char EffectModelBenchPack9[];

using namespace Pyrelith;
using PyrelithRendererDX11::ModelRendererOf;

using fxbench::kHeight;
using fxbench::kWidth;

namespace {

// The effect target's pixels (RGBA rows).
std::vector<uint8_t> ReadTarget(fxbench::EffectBenchTarget &fx) {
  std::vector<uint8_t> out(size_t(kWidth) * kHeight * 4);
  D3D11_TEXTURE2D_DESC desc = {};
  fx.target->GetDesc(&desc);
  desc.Usage = D3D11_USAGE_STAGING, desc.BindFlags = 0, desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ, desc.MiscFlags = 0;
  ID3D11Texture2D *staging = nullptr;
  if (FAILED(fx.device->CreateTexture2D(&desc, nullptr, &staging))) return {};
  fx.context->CopyResource(staging, fx.target);
  D3D11_MAPPED_SUBRESOURCE mapped = {};
  if (SUCCEEDED(fx.context->Map(staging, 0, D3D11_MAP_READ, 0, &mapped))) {
    for (int y = 0; y < kHeight; ++y) {
      std::memcpy(&out[size_t(y) * kWidth * 4], static_cast<const uint8_t *>(mapped.pData) + size_t(y) * mapped.RowPitch,
                  size_t(kWidth) * 4);
    }
    fx.context->Unmap(staging, 0);
  } else {
    out.clear();
  }
  staging->Release();
  return out;
}

// Pixels of two pictures whose channels differ by more than one step (rounding of the two programs'
// sums); every pixel when either could not be read.
size_t DifferentPixels(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b) {
  if (a.empty() || a.size() != b.size()) return size_t(kWidth) * kHeight;
  size_t differ = 0;
  for (size_t i = 0; i < a.size(); i += 4) {
    bool same = true;
    for (size_t c = 0; c < 4; ++c) same = same && std::abs(int(a[i + c]) - int(b[i + c])) <= 1;
    differ += same ? 0 : 1;
  }
  return differ;
}

Model *g_model = nullptr;
Model *LookupModel(const void *, int32_t index, bool) { return index == 0 ? g_model : nullptr; }

// A box of 24 vertices (four a face) and 12 triangles, on two frames (the second a smaller box).
CountedPtr<Model> MakeBox() {
  std::vector<ModelVertex> v;
  std::vector<ModelFace> f;
  const float n[6][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
  for (int face = 0; face < 6; ++face) {
    const Float3 normal(n[face][0], n[face][1], n[face][2]);
    // Two axes across the face.
    const Float3 u = face < 2 ? Float3(0, 1, 0) : Float3(1, 0, 0);
    const Float3 w(normal.y * u.z - normal.z * u.y, normal.z * u.x - normal.x * u.z, normal.x * u.y - normal.y * u.x);
    const int32_t base = int32_t(v.size());
    for (int k = 0; k < 4; ++k) {
      const float a = (k & 1) ? 0.5f : -0.5f, b = (k & 2) ? 0.5f : -0.5f;
      ModelVertex m = {};
      m.Pos = Float3(0.5f * normal.x + a * u.x + b * w.x, 0.5f * normal.y + a * u.y + b * w.y, 0.5f * normal.z + a * u.z + b * w.z);
      m.Normal = normal, m.Binormal = w, m.Tangent = u;
      m.UV = Float2(a + 0.5f, b + 0.5f);
      m.Color = Rgba8(255, 255, 255, 255);
      v.push_back(m);
    }
    f.push_back({base, base + 1, base + 2});
    f.push_back({base + 2, base + 1, base + 3});
  }
  CountedPtr<Model> model(new Model(v.data(), int32_t(v.size()), f.data(), int32_t(f.size())));
  model->frames.resize(2);
  model->frames[1].vertices = model->frames[0].vertices;
  model->frames[1].faces = model->frames[0].faces;
  for (ModelVertex &m : model->frames[1].vertices) m.Pos = Float3(m.Pos.x * 0.5f, m.Pos.y * 0.5f, m.Pos.z * 0.5f);
  return model;
}

// The hand-written loops' per-instance record: the world rows and the colour.
struct INSTANCE {
  float rows[12];
  Rgba8 colour;
};

struct PEER_VERTEX {
  float x, y, z, u, v;
  Rgba8 colour;
};

// One instanced draw of a loop: a frame of the model and its instances.
using PeerRun = std::pair<int32_t, UINT>;

// Writes the particles' instances frame by frame of the model (or, inOrder, in the particles' order)
// and lists the draws: one for each run of instances on one frame.
void FillInstances(INSTANCE *out, const std::vector<ModelInstanceParams> &particles, int32_t frames, bool inOrder,
                   std::vector<PeerRun> &runs) {
  auto frameOf = [frames](const ModelInstanceParams &p) { return ((p.time % frames) + frames) % frames; };
  runs.clear();
  for (int32_t f = 0; f < (inOrder ? 1 : frames); ++f) {
    for (const ModelInstanceParams &p : particles) {
      if (!inOrder && frameOf(p) != f) continue;
      std::memcpy(out->rows, &p.globalMatrix, sizeof(out->rows));
      out->colour = p.color;
      ++out;
      if (runs.empty() || runs.back().first != frameOf(p)) runs.push_back({frameOf(p), 0});
      ++runs.back().second;
    }
  }
}

// Every frame of the model one after another (frame f at vertex f x its vertex count), and the first
// frame's triangles (all frames share them).
void PeerMesh(const Model &model, std::vector<PEER_VERTEX> &vertices, std::vector<uint16_t> &indices) {
  for (int32_t f = 0; f < model.GetFrameCount(); ++f) {
    for (const ModelVertex &m : model.frames[size_t(f)].vertices) vertices.push_back({m.Pos.x, m.Pos.y, m.Pos.z, m.UV.x, m.UV.y, m.Color});
  }
  for (const ModelFace &face : model.frames[0].faces) indices.insert(indices.end(), {uint16_t(face.a), uint16_t(face.b), uint16_t(face.c)});
}

// The hand-written Direct3D 11 instanced loop on the effect target's device: the model in one vertex
// and one index buffer, a dynamic instance buffer, a 1 x 1 white texture (the renderer's default),
// alpha blending.
class InstancedPeer {
 public:
  ~InstancedPeer() {
    for (IUnknown *object :
         {static_cast<IUnknown *>(vs_), static_cast<IUnknown *>(ps_), static_cast<IUnknown *>(layout_),
          static_cast<IUnknown *>(vertices_), static_cast<IUnknown *>(indices_), static_cast<IUnknown *>(instances_),
          static_cast<IUnknown *>(camera_), static_cast<IUnknown *>(texture_), static_cast<IUnknown *>(view_),
          static_cast<IUnknown *>(sampler_), static_cast<IUnknown *>(blend_)}) {
      if (object != nullptr) object->Release();
    }
  }

  bool Create(ID3D11Device *device, const Model &model, const Float4x4 &cameraProj, int capacity) {
    SHADER_CODE_SLOT slots[2] = {};
    uint8_t *image = nullptr;
    int32_t decoded = 0;
    if (Graphics_D3D11_ShaderPack_Decode(EffectModelBenchPack, &decoded, 2, slots, &image) < 0) return false;
    const D3D11_INPUT_ELEMENT_DESC elements[] = {
        {"POSITION", 0, DXGI_FORMAT_R32G32B32_FLOAT, 0, 0, D3D11_INPUT_PER_VERTEX_DATA, 0},
        {"TEXCOORD", 0, DXGI_FORMAT_R32G32_FLOAT, 0, 12, D3D11_INPUT_PER_VERTEX_DATA, 0},
        {"COLOR", 0, DXGI_FORMAT_R8G8B8A8_UNORM, 0, 20, D3D11_INPUT_PER_VERTEX_DATA, 0},
        {"TEXCOORD", 1, DXGI_FORMAT_R32G32B32A32_FLOAT, 1, 0, D3D11_INPUT_PER_INSTANCE_DATA, 1},
        {"TEXCOORD", 2, DXGI_FORMAT_R32G32B32A32_FLOAT, 1, 16, D3D11_INPUT_PER_INSTANCE_DATA, 1},
        {"TEXCOORD", 3, DXGI_FORMAT_R32G32B32A32_FLOAT, 1, 32, D3D11_INPUT_PER_INSTANCE_DATA, 1},
        {"COLOR", 1, DXGI_FORMAT_R8G8B8A8_UNORM, 1, 48, D3D11_INPUT_PER_INSTANCE_DATA, 1}};
    bool made = device->CreateVertexShader(slots[0].Code, slots[0].Size, nullptr, &vs_) == S_OK &&
                device->CreatePixelShader(slots[1].Code, slots[1].Size, nullptr, &ps_) == S_OK &&
                device->CreateInputLayout(elements, 7, slots[0].Code, slots[0].Size, &layout_) == S_OK;
    Memory_Free(image);
    if (!made) return false;

    std::vector<PEER_VERTEX> vertices;
    std::vector<uint16_t> indices;
    PeerMesh(model, vertices, indices);
    frameVertices_ = model.GetVertexCount(0);
    frames_ = model.GetFrameCount();
    indexCount_ = UINT(indices.size());
    const D3D11_BUFFER_DESC vertexDesc = {
        UINT(sizeof(PEER_VERTEX) * vertices.size()), D3D11_USAGE_IMMUTABLE, D3D11_BIND_VERTEX_BUFFER, 0, 0, 0};
    const D3D11_SUBRESOURCE_DATA vertexData = {vertices.data(), 0, 0};
    const D3D11_BUFFER_DESC indexDesc = {
        UINT(2 * indices.size()), D3D11_USAGE_IMMUTABLE, D3D11_BIND_INDEX_BUFFER, 0, 0, 0};
    const D3D11_SUBRESOURCE_DATA indexData = {indices.data(), 0, 0};
    const UINT instanceBytes = UINT(sizeof(INSTANCE) * size_t(capacity));
    const D3D11_BUFFER_DESC instanceDesc = {instanceBytes, D3D11_USAGE_DYNAMIC, D3D11_BIND_VERTEX_BUFFER,
                                            D3D11_CPU_ACCESS_WRITE, 0, 0};
    const D3D11_BUFFER_DESC cameraDesc = {64, D3D11_USAGE_IMMUTABLE, D3D11_BIND_CONSTANT_BUFFER, 0, 0, 0};
    const D3D11_SUBRESOURCE_DATA cameraData = {&cameraProj, 0, 0};
    const uint32_t white = 0xFFFFFFFFu;
    const D3D11_TEXTURE2D_DESC textureDesc = {
        1, 1, 1, 1, DXGI_FORMAT_R8G8B8A8_UNORM, {1, 0}, D3D11_USAGE_IMMUTABLE, D3D11_BIND_SHADER_RESOURCE, 0, 0};
    const D3D11_SUBRESOURCE_DATA texel = {&white, 4, 0};
    D3D11_SAMPLER_DESC samplerDesc = {};
    samplerDesc.Filter = D3D11_FILTER_MIN_MAG_MIP_LINEAR;
    samplerDesc.AddressU = samplerDesc.AddressV = samplerDesc.AddressW = D3D11_TEXTURE_ADDRESS_WRAP;
    samplerDesc.MaxLOD = D3D11_FLOAT32_MAX;
    D3D11_BLEND_DESC blendDesc = {};
    blendDesc.RenderTarget[0] = {TRUE,
                                 D3D11_BLEND_SRC_ALPHA,
                                 D3D11_BLEND_INV_SRC_ALPHA,
                                 D3D11_BLEND_OP_ADD,
                                 D3D11_BLEND_ONE,
                                 D3D11_BLEND_INV_SRC_ALPHA,
                                 D3D11_BLEND_OP_ADD,
                                 0xF};
    made = device->CreateBuffer(&vertexDesc, &vertexData, &vertices_) == S_OK &&
           device->CreateBuffer(&indexDesc, &indexData, &indices_) == S_OK &&
           device->CreateBuffer(&instanceDesc, nullptr, &instances_) == S_OK &&
           device->CreateBuffer(&cameraDesc, &cameraData, &camera_) == S_OK &&
           device->CreateTexture2D(&textureDesc, &texel, &texture_) == S_OK &&
           device->CreateShaderResourceView(texture_, nullptr, &view_) == S_OK &&
           device->CreateSamplerState(&samplerDesc, &sampler_) == S_OK &&
           device->CreateBlendState(&blendDesc, &blend_) == S_OK;
    return made;
  }

  // One frame's draws: one instanced draw a frame of the model; inOrder keeps the particles' order
  // instead (a draw for each run of one frame), as the renderer draws them, for comparing pictures
  // where boxes overlap.
  int Draw(ID3D11DeviceContext *context, const std::vector<ModelInstanceParams> &particles, bool inOrder = false) {
    D3D11_MAPPED_SUBRESOURCE mapped;
    if (context->Map(instances_, 0, D3D11_MAP_WRITE_DISCARD, 0, &mapped) != S_OK) return 0;
    FillInstances(static_cast<INSTANCE *>(mapped.pData), particles, frames_, inOrder, runs_);
    context->Unmap(instances_, 0);
    const UINT strides[2] = {sizeof(PEER_VERTEX), sizeof(INSTANCE)}, offsets[2] = {0, 0};
    ID3D11Buffer *streams[2] = {vertices_, instances_};
    const float factor[4] = {};
    context->IASetInputLayout(layout_);
    context->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
    context->IASetVertexBuffers(0, 2, streams, strides, offsets);
    context->IASetIndexBuffer(indices_, DXGI_FORMAT_R16_UINT, 0);
    context->VSSetShader(vs_, nullptr, 0);
    context->VSSetConstantBuffers(0, 1, &camera_);
    context->PSSetShader(ps_, nullptr, 0);
    context->PSSetShaderResources(0, 1, &view_);
    context->PSSetSamplers(0, 1, &sampler_);
    context->OMSetBlendState(blend_, factor, 0xFFFFFFFF);
    context->OMSetDepthStencilState(nullptr, 0);
    context->RSSetState(nullptr);
    UINT first = 0;
    for (const auto &[frame, count] : runs_) {
      context->DrawIndexedInstanced(indexCount_, count, 0, INT(frame * frameVertices_), first);
      first += count;
    }
    return int(runs_.size());
  }

 private:
  ID3D11VertexShader *vs_ = nullptr;
  ID3D11PixelShader *ps_ = nullptr;
  ID3D11InputLayout *layout_ = nullptr;
  ID3D11Buffer *vertices_ = nullptr, *indices_ = nullptr, *instances_ = nullptr, *camera_ = nullptr;
  ID3D11Texture2D *texture_ = nullptr;
  ID3D11ShaderResourceView *view_ = nullptr;
  ID3D11SamplerState *sampler_ = nullptr;
  ID3D11BlendState *blend_ = nullptr;
  std::vector<PeerRun> runs_;
  int32_t frames_ = 1, frameVertices_ = 0;
  UINT indexCount_ = 0;
};

// The hand-written Direct3D 9 instanced loop: the model in one vertex and one index buffer, a dynamic
// instance buffer in the second stream (hardware instancing by stream frequency), alpha blending as
// the renderer's blend type 1 (one factor pair for colour and alpha).
class InstancedPeer9 {
 public:
  ~InstancedPeer9() {
    for (IUnknown *object : {static_cast<IUnknown *>(vs_), static_cast<IUnknown *>(ps_), static_cast<IUnknown *>(declaration_),
                             static_cast<IUnknown *>(vertices_), static_cast<IUnknown *>(indices_),
                             static_cast<IUnknown *>(instances_)}) {
      if (object != nullptr) object->Release();
    }
  }

  bool Create(IDirect3DDevice9 *device, const Model &model, const Float4x4 &cameraProj, int capacity) {
    SHADER_CODE_SLOT slots[2] = {};
    uint8_t *image = nullptr;
    int32_t decoded = 0;
    if (Graphics_D3D11_ShaderPack_Decode(EffectModelBenchPack9, &decoded, 2, slots, &image) < 0) return false;
    const D3DVERTEXELEMENT9 elements[] = {
        {0, 0, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0},
        {0, 20, D3DDECLTYPE_UBYTE4N, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_COLOR, 0},
        {1, 0, D3DDECLTYPE_FLOAT4, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TEXCOORD, 1},
        {1, 16, D3DDECLTYPE_FLOAT4, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TEXCOORD, 2},
        {1, 32, D3DDECLTYPE_FLOAT4, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TEXCOORD, 3},
        {1, 48, D3DDECLTYPE_UBYTE4N, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_COLOR, 1},
        D3DDECL_END()};
    bool made = device->CreateVertexShader(reinterpret_cast<const DWORD *>(slots[0].Code), &vs_) == D3D_OK &&
                device->CreatePixelShader(reinterpret_cast<const DWORD *>(slots[1].Code), &ps_) == D3D_OK &&
                device->CreateVertexDeclaration(elements, &declaration_) == D3D_OK;
    Memory_Free(image);
    if (!made) return false;

    std::vector<PEER_VERTEX> vertices;
    std::vector<uint16_t> indices;
    PeerMesh(model, vertices, indices);
    frameVertices_ = model.GetVertexCount(0);
    frames_ = model.GetFrameCount();
    triangles_ = UINT(indices.size() / 3);
    std::memcpy(cameraProj_, cameraProj.m, sizeof(cameraProj_));
    const UINT vertexBytes = UINT(sizeof(PEER_VERTEX) * vertices.size()), indexBytes = UINT(2 * indices.size());
    void *at = nullptr;
    made = device->CreateVertexBuffer(vertexBytes, D3DUSAGE_WRITEONLY, 0, D3DPOOL_MANAGED, &vertices_, nullptr) == D3D_OK &&
           vertices_->Lock(0, 0, &at, 0) == D3D_OK;
    if (!made) return false;
    std::memcpy(at, vertices.data(), vertexBytes);
    vertices_->Unlock();
    made = device->CreateIndexBuffer(indexBytes, D3DUSAGE_WRITEONLY, D3DFMT_INDEX16, D3DPOOL_MANAGED, &indices_, nullptr) == D3D_OK &&
           indices_->Lock(0, 0, &at, 0) == D3D_OK;
    if (!made) return false;
    std::memcpy(at, indices.data(), indexBytes);
    indices_->Unlock();
    return device->CreateVertexBuffer(UINT(sizeof(INSTANCE) * size_t(capacity)), D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY, 0,
                                      D3DPOOL_DEFAULT, &instances_, nullptr) == D3D_OK;
  }

  // As the Direct3D 11 loop's Draw.
  int Draw(IDirect3DDevice9 *device, const std::vector<ModelInstanceParams> &particles, bool inOrder = false) {
    void *mapped = nullptr;
    if (instances_->Lock(0, 0, &mapped, D3DLOCK_DISCARD) != D3D_OK) return 0;
    FillInstances(static_cast<INSTANCE *>(mapped), particles, frames_, inOrder, runs_);
    instances_->Unlock();
    device->SetVertexDeclaration(declaration_);
    device->SetVertexShader(vs_);
    device->SetPixelShader(ps_);
    device->SetVertexShaderConstantF(0, &cameraProj_[0][0], 4);
    device->SetStreamSource(0, vertices_, 0, sizeof(PEER_VERTEX));
    device->SetIndices(indices_);
    device->SetRenderState(D3DRS_ZENABLE, FALSE);
    device->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
    device->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
    device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    device->SetRenderState(D3DRS_SEPARATEALPHABLENDENABLE, FALSE);
    device->SetRenderState(D3DRS_BLENDOP, D3DBLENDOP_ADD);
    device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    UINT first = 0;
    for (const auto &[frame, count] : runs_) {
      device->SetStreamSource(1, instances_, UINT(first * sizeof(INSTANCE)), sizeof(INSTANCE));
      device->SetStreamSourceFreq(0, D3DSTREAMSOURCE_INDEXEDDATA | count);
      device->SetStreamSourceFreq(1, D3DSTREAMSOURCE_INSTANCEDATA | 1u);
      device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, INT(frame * frameVertices_), 0, UINT(frameVertices_), 0, triangles_);
      first += count;
    }
    device->SetStreamSourceFreq(0, 1);
    device->SetStreamSourceFreq(1, 1);
    return int(runs_.size());
  }

 private:
  IDirect3DVertexShader9 *vs_ = nullptr;
  IDirect3DPixelShader9 *ps_ = nullptr;
  IDirect3DVertexDeclaration9 *declaration_ = nullptr;
  IDirect3DVertexBuffer9 *vertices_ = nullptr, *instances_ = nullptr;
  IDirect3DIndexBuffer9 *indices_ = nullptr;
  std::vector<PeerRun> runs_;
  float cameraProj_[4][4] = {};
  int32_t frames_ = 1, frameVertices_ = 0;
  UINT triangles_ = 0;
};

// The Direct3D 11 side: the effect target, its renderer with the model renderer of 40 models a draw,
// and the Direct3D 11 loop.
struct Side11 {
  static constexpr const char *NAME = "Direct3D 11";
  bool Start(const Model &box, const Float4x4 &projection) {
    if (!fx.Start()) return false;
    renderer = fx.renderer;
    models = ModelRendererOf<40>::Create(fx.renderer, nullptr, LookupModel);
    return models && peer.Create(fx.device, box, projection, 8000);
  }
  void BeginFrame() { fx.BeginFrame(); }
  void Finish() { fx.Finish(); }
  std::vector<uint8_t> Picture() { return ReadTarget(fx); }
  int PeerDraw(const std::vector<ModelInstanceParams> &particles, bool inOrder) { return peer.Draw(fx.context, particles, inOrder); }

  fxbench::EffectBenchTarget fx;
  CountedPtr<PyrelithRenderer::Renderer> renderer;
  CountedPtr<Pyrelith::ModelRenderer> models;
  InstancedPeer peer;
};

// The Direct3D 9 side: a device of its own with an 800 x 600 render-target texture, the Direct3D 9
// renderer with its model renderer (10 models a draw) and the Direct3D 9 loop.
struct Side9 {
  static constexpr const char *NAME = "Direct3D 9";
  ~Side9() {
    models.Reset();
    renderer.Reset();
    if (surface_ != nullptr) surface_->Release();
    if (target_ != nullptr) target_->Release();
    bench9::RawDevice9_Release(&raw_);
  }
  bool Start(const Model &box, const Float4x4 &projection) {
    if (!bench9::RawDevice9_Create(L"UmbraquillEffectModels9", kWidth, kHeight, &raw_)) return false;
    device = raw_.device;
    if (device->CreateTexture(kWidth, kHeight, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &target_, nullptr) != D3D_OK ||
        target_->GetSurfaceLevel(0, &surface_) != D3D_OK) {
      return false;
    }
    CountedPtr<PyrelithRendererDX9::RendererImplemented> made = PyrelithRendererDX9::RendererImplemented::Create(device, 8000);
    if (!made) return false;
    renderer = made;
    models = PyrelithRendererDX9::ModelRenderer::Create(made, nullptr, LookupModel);
    return models && peer.Create(device, box, projection, 8000);
  }
  void BeginFrame() {
    device->SetRenderTarget(0, surface_);
    const D3DVIEWPORT9 viewport = {0, 0, kWidth, kHeight, 0, 1};
    device->SetViewport(&viewport);
    device->Clear(0, nullptr, D3DCLEAR_TARGET, D3DCOLOR_ARGB(255, 0, 0, 0), 1, 0);
    device->BeginScene();
  }
  void Finish() {
    device->EndScene();
    bench9::FinishFrame(device, surface_);
  }
  // RGBA rows, as the Direct3D 11 side reads them.
  std::vector<uint8_t> Picture() {
    std::vector<uint32_t> words;
    if (!bench9::ReadPicture(device, surface_, &words)) return {};
    std::vector<uint8_t> out;
    out.reserve(words.size() * 4);
    for (uint32_t w : words) out.insert(out.end(), {uint8_t(w >> 16), uint8_t(w >> 8), uint8_t(w), uint8_t(w >> 24)});
    return out;
  }
  int PeerDraw(const std::vector<ModelInstanceParams> &particles, bool inOrder) { return peer.Draw(device, particles, inOrder); }

  IDirect3DDevice9 *device = nullptr;
  CountedPtr<PyrelithRenderer::Renderer> renderer;
  CountedPtr<Pyrelith::ModelRenderer> models;
  InstancedPeer9 peer;

 private:
  bench9::RawDevice9 raw_;
  IDirect3DTexture9 *target_ = nullptr;
  IDirect3DSurface9 *surface_ = nullptr;
};

// The figures of one back end; false when its pictures differ or a side cannot be made.
template <class SIDE> bool Measure() {
  Float4x4 projection, identity;
  projection.m[0][0] = 2.0f / kWidth, projection.m[1][1] = -2.0f / kHeight, projection.m[2][2] = 0.001f;
  projection.m[3][0] = -1, projection.m[3][1] = 1, projection.m[3][2] = 0.5f;
  SIDE side;
  // A model of the side's own: a model is put on one device only.
  CountedPtr<Model> box = MakeBox();
  g_model = box.Get();
  if (!side.Start(*box, projection)) {
    std::printf("%s: the renderer, its model renderer or the hand-written loop could not be made\n", SIDE::NAME);
    return false;
  }
  PyrelithRenderer::Renderer &renderer = *side.renderer;
  Pyrelith::ModelRenderer &models = *side.models;
  renderer.SetProjectionMatrix(projection);
  renderer.SetCameraMatrix(identity);
  BasicRenderParams common;
  ModelNodeParams node;
  node.renderCommon = &common;
  node.modelIndex = 0;
  node.billboardType = 2;
  node.isRightHand = true;
  node.culling = PyrelithRenderer::CULLING_FRONT;  // back faces culled, as the loops' default state does

  std::printf("%s\nparticles/frame  frames  renderer: particles/s draws  hand-written instanced: particles/s draws  ratio\n",
              SIDE::NAME);
  // A tenth of the particles in a smoke run.
  for (int count : {bench::Scaled(1000, 100), bench::Scaled(8000, 800)}) {
    for (bool mixed : {false, true}) {
      std::vector<ModelInstanceParams> particles(static_cast<size_t>(count));
      uint32_t seed = 777;
      auto next = [&seed]() { return (seed = seed * 1664525u + 1013904223u) >> 8; };
      for (size_t i = 0; i < particles.size(); ++i) {
        ModelInstanceParams &p = particles[i];
        const float s = 6.0f + float(next() % 10);
        p.globalMatrix = Affine3f::Identity;
        p.globalMatrix.X = Vec3f(s, 0, 0, float(next() % kWidth));
        p.globalMatrix.Y = Vec3f(0, s, 0, float(next() % kHeight));
        p.globalMatrix.Z = Vec3f(0, 0, s, 0);
        p.color = Rgba8(uint8_t(next()), uint8_t(next()), uint8_t(next()), 200);
        p.time = mixed ? int32_t(i) : 0;
      }
      int draws = 0, peerDraws = 0;
      auto rendererFrame = [&] {
        side.BeginFrame();
        renderer.ResetDrawCallCount();
        renderer.BeginDrawPass();
        models.BeginDraw(&node, count, nullptr);
        for (const ModelInstanceParams &p : particles) models.DrawInstance(&node, &p, nullptr);
        models.EndDraw(&node, nullptr);
        renderer.EndDrawPass();
        draws = renderer.GetDrawCallCount();
        side.Finish();
      };
      auto peerFrame = [&] {
        side.BeginFrame();
        peerDraws = side.PeerDraw(particles, false);
        side.Finish();
      };
      // The same picture from both before anything is timed (the loop keeping the particles' order).
      rendererFrame();
      const std::vector<uint8_t> ours = side.Picture();
      side.BeginFrame();
      side.PeerDraw(particles, true);
      side.Finish();
      const size_t differ = DifferentPixels(ours, side.Picture());
      if (differ != 0) {
        std::printf("%s, %d particles, %s: the pictures differ at %zu pixels\n", SIDE::NAME, count, mixed ? "mixed" : "one",
                    differ);
        g_model = nullptr;
        return false;
      }
      const std::vector<double> rates =
          bench::BestRates(1.0, {{double(count), rendererFrame}, {double(count), peerFrame}});
      std::printf("%15d  %6s  %20.0f %5d  %33.0f %5d  %5.2f\n", count, mixed ? "mixed" : "one", rates[0], draws,
                  rates[1], peerDraws, rates[0] / rates[1]);
    }
  }
  g_model = nullptr;
  return true;
}

}  // namespace

int main() { return Measure<Side11>() && Measure<Side9>() ? 0 : 1; }
