// Instanced model draws: P particles a frame, each one copy of a 24-vertex, 12-triangle box, drawn
// into an 800 x 600 target by the Direct3D 11 model renderer (its programs of 40 models a draw) and by
// a hand-written Direct3D 11 instanced loop on the same device (the box's vertices in one buffer,
// every particle's world rows and colour written into an instance buffer, one DrawIndexedInstanced
// per frame of the model), in alternating rounds; also with every particle on a frame of its own
// (the renderer draws each alone, the loop sorts them by frame). Both cull back faces. Before timing,
// one frame of each is read back and the pictures must match (the loop drawing in the particles'
// order there, where overlapping boxes blend). Each frame ends asleep until the device is idle and
// with a one-pixel read-back, so the device has finished what was timed. Prints particles per second
// and draw calls per frame for P = 1000 and 8000.

#include <d3d11.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "BenchTiming.h"
#include "EffectBenchTarget.h"
#include "PyDX11ModelRenderer.h"
#include "QnGraphicsD3D11.h"
#include "QnMemory.h"

extern char EffectModelBenchPack[];

using namespace Pyrelith;
using PyrelithRendererDX11::ModelRendererOf;
using PyrelithRendererDX11::RendererImplemented;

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

// The hand-written loop's per-instance record: the world rows and the colour.
struct INSTANCE {
  float rows[12];
  Rgba8 colour;
};

struct PEER_VERTEX {
  float x, y, z, u, v;
  Rgba8 colour;
};

// The hand-written instanced loop on the effect target's device: every frame of the model in one
// vertex buffer (frame f at vertex f x 24), one index buffer, a dynamic instance buffer, a 1 x 1
// white texture (the renderer's default), alpha blending.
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
    for (int32_t f = 0; f < model.GetFrameCount(); ++f) {
      for (const ModelVertex &m : model.frames[size_t(f)].vertices)
        vertices.push_back({m.Pos.x, m.Pos.y, m.Pos.z, m.UV.x, m.UV.y, m.Color});
    }
    frameVertices_ = model.GetVertexCount(0);
    frames_ = model.GetFrameCount();
    std::vector<uint16_t> indices;
    for (const ModelFace &face : model.frames[0].faces)
      indices.insert(indices.end(), {uint16_t(face.a), uint16_t(face.b), uint16_t(face.c)});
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

  // One frame's draws: the instances written frame by frame of the model, one instanced draw each;
  // inOrder keeps the particles' order instead (a draw for each run of one frame), as the renderer
  // draws them, for comparing pictures where boxes overlap.
  int Draw(ID3D11DeviceContext *context, const std::vector<ModelInstanceParams> &particles, bool inOrder = false) {
    D3D11_MAPPED_SUBRESOURCE mapped;
    if (context->Map(instances_, 0, D3D11_MAP_WRITE_DISCARD, 0, &mapped) != S_OK) return 0;
    INSTANCE *out = static_cast<INSTANCE *>(mapped.pData);
    auto frameOf = [this](const ModelInstanceParams &p) { return ((p.time % frames_) + frames_) % frames_; };
    runs_.clear();
    for (int32_t f = 0; f < (inOrder ? 1 : frames_); ++f) {
      for (const ModelInstanceParams &p : particles) {
        if (!inOrder && frameOf(p) != f) continue;
        std::memcpy(out->rows, &p.globalMatrix, sizeof(out->rows));
        out->colour = p.color;
        ++out;
        if (runs_.empty() || runs_.back().first != frameOf(p)) runs_.push_back({frameOf(p), 0});
        ++runs_.back().second;
      }
    }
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
    int draws = 0;
    UINT first = 0;
    for (const auto &[frame, count] : runs_) {
      context->DrawIndexedInstanced(indexCount_, count, 0, INT(frame * frameVertices_), first);
      first += count;
      ++draws;
    }
    return draws;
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
  std::vector<std::pair<int32_t, UINT>> runs_;  // (model frame, instances) of each draw
  int32_t frames_ = 1, frameVertices_ = 0;
  UINT indexCount_ = 0;
};

}  // namespace

int main() {
  fxbench::EffectBenchTarget fx;
  if (!fx.Start()) return 1;
  CountedPtr<RendererImplemented> &renderer = fx.renderer;
  Float4x4 projection, identity;
  projection.m[0][0] = 2.0f / kWidth, projection.m[1][1] = -2.0f / kHeight, projection.m[2][2] = 0.001f;
  projection.m[3][0] = -1, projection.m[3][1] = 1, projection.m[3][2] = 0.5f;
  renderer->SetProjectionMatrix(projection);
  renderer->SetCameraMatrix(identity);
  CountedPtr<Model> box = MakeBox();
  g_model = box.Get();
  auto by40 = ModelRendererOf<40>::Create(renderer, nullptr, LookupModel);
  if (!by40) {
    std::printf("the model renderer could not be made\n");
    return 1;
  }
  InstancedPeer peer;
  if (!peer.Create(fx.device, *box, projection, 8000)) {
    std::printf("the hand-written instanced loop could not be made\n");
    return 1;
  }
  BasicRenderParams common;
  ModelNodeParams node;
  node.renderCommon = &common;
  node.modelIndex = 0;
  node.billboardType = 2;
  node.isRightHand = true;
  node.culling = PyrelithRenderer::CULLING_FRONT;  // back faces culled, as the loop's default rasteriser state does

  std::printf(
      "particles/frame  frames  renderer: particles/s draws  hand-written instanced: particles/s draws  ratio\n");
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
        fx.BeginFrame();
        renderer->ResetDrawCallCount();
        renderer->BeginDrawPass();
        by40->BeginDraw(&node, count, nullptr);
        for (const ModelInstanceParams &p : particles) by40->DrawInstance(&node, &p, nullptr);
        by40->EndDraw(&node, nullptr);
        renderer->EndDrawPass();
        draws = renderer->GetDrawCallCount();
        fx.Finish();
      };
      auto peerFrame = [&] {
        fx.BeginFrame();
        peerDraws = peer.Draw(fx.context, particles);
        fx.Finish();
      };
      // The same picture from both before anything is timed (the loop keeping the particles' order).
      rendererFrame();
      const std::vector<uint8_t> ours = ReadTarget(fx);
      fx.BeginFrame();
      peer.Draw(fx.context, particles, true);
      fx.Finish();
      const size_t differ = DifferentPixels(ours, ReadTarget(fx));
      if (differ != 0) {
        std::printf("%d particles, %s: the pictures differ at %zu pixels\n", count, mixed ? "mixed" : "one", differ);
        return 1;
      }
      const std::vector<double> rates =
          bench::BestRates(1.0, {{double(count), rendererFrame}, {double(count), peerFrame}});
      std::printf("%15d  %6s  %20.0f %5d  %33.0f %5d  %5.2f\n", count, mixed ? "mixed" : "one", rates[0], draws,
                  rates[1], peerDraws, rates[0] / rates[1]);
    }
  }
  by40.Reset();
  g_model = nullptr;
  box.Reset();
  return 0;
}
