// Instanced model draws: P particles a frame, each one copy of a 24-vertex, 12-triangle box, drawn by
// the Direct3D 11 model renderer into an 800 x 600 target with its programs of 40 models a draw, and
// by the same renderer with programs compiled for 10 a draw (the batch of the other back end), on one
// device in the same run; also with every particle on a frame of its own (one draw each). Each frame
// ends with a one-pixel read-back so the device has finished what was timed. Prints particles per
// second and draw calls per frame for P = 1000 and 8000.

#include <d3d11.h>

#include <cstdio>
#include <vector>

#include "BenchTiming.h"
#include "EffectBenchTarget.h"
#include "PyDX11ModelRenderer.h"

extern char PyrelithModelShaderPack10[];

using namespace Pyrelith;
using PyrelithRendererDX11::ModelRendererOf;
using PyrelithRendererDX11::RendererImplemented;

using fxbench::kHeight;
using fxbench::kWidth;

namespace {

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
  auto by10 = ModelRendererOf<10>::Create(renderer, nullptr, LookupModel, PyrelithModelShaderPack10);
  if (!by40 || !by10) {
    std::printf("the model renderers could not be made\n");
    return 1;
  }
  BasicRenderParams common;
  ModelNodeParams node;
  node.renderCommon = &common;
  node.modelIndex = 0;
  node.billboardType = 2;
  node.isRightHand = true;

  std::printf("particles/frame  frames  40 a draw: particles/s draws  10 a draw: particles/s draws  ratio 40/10\n");
  for (int count : {1000, 8000}) {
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
      int draws = 0;
      auto frame = [&](Pyrelith::ModelRenderer &models) {
        fx.BeginFrame();
        renderer->ResetDrawCallCount();
        renderer->BeginDrawPass();
        models.BeginDraw(&node, count, nullptr);
        for (const ModelInstanceParams &p : particles) models.DrawInstance(&node, &p, nullptr);
        models.EndDraw(&node, nullptr);
        renderer->EndDrawPass();
        draws = renderer->GetDrawCallCount();
        fx.Finish();
      };
      const double rate40 = bench::BestRate(double(count), 1.0, [&] { frame(*by40); });
      const int draws40 = draws;
      const double rate10 = bench::BestRate(double(count), 1.0, [&] { frame(*by10); });
      std::printf("%15d  %6s  %20.0f %5d  %20.0f %5d  %11.2f\n", count, mixed ? "mixed" : "one", rate40, draws40, rate10,
                  draws, rate40 / rate10);
    }
  }
  by40.Reset();
  by10.Reset();
  g_model = nullptr;
  box.Reset();
  return 0;
}
