// Quads per second: N alpha-blended, vertex-coloured quads a frame drawn into an 800 x 600 target by
// the effect renderer (sprite renderer -> standard renderer batching -> one ring-buffer upload and
// indexed draws) and by Dear ImGui's Direct3D 11 back end (ImDrawList rectangles -> its dynamic
// vertex and index buffers), on one device in the same run, in alternating rounds (the best of five each). Both
// sample a white texel bilinearly (the renderer's white texture, the atlas's white pixel). Each frame ends asleep until the device is idle and with a one-pixel
// read-back, so the device has finished what was timed. Prints both rates and their ratio for N = 1000, 8000 and 30000,
// and the effect renderer's draw calls per frame.

#include <d3d11.h>

#include <chrono>
#include <cstdio>
#include <vector>

#include "BenchTiming.h"
#include "EffectBenchTarget.h"
#include "EffectSpriteRecords.h"
#include "PyDX11Renderer.h"
#include "PySpriteRenderer.h"
#include "imgui.h"
#include "imgui_impl_dx11.h"

using namespace fxsprite;
using PyrelithRendererDX11::RendererImplemented;

using fxbench::kHeight;
using fxbench::kWidth;

namespace {

class SpriteInterface : public ReferenceObject {
 public:
  using NodeParams = Node;
  using InstanceParams = Instance;
  virtual void BeginDraw(const Node *node, int32_t count, void *userData) = 0;
  virtual void DrawInstance(const Node *node, const Instance *instance, void *userData) = 0;
  virtual void EndDraw(const Node *node, void *userData) = 0;
};
using Sprites = SpriteRendererBase<RendererImplemented, SpriteInterface, false>;

struct Quad {
  float x, y, w, h;
  Rgba8 colour;
};

std::vector<Quad> MakeQuads(int n) {
  std::vector<Quad> quads;
  uint32_t seed = 12345;
  auto next = [&seed]() { return (seed = seed * 1664525u + 1013904223u) >> 8; };
  for (int i = 0; i < n; ++i) {
    const float x = float(next() % (kWidth - 16)), y = float(next() % (kHeight - 16));
    quads.push_back({x, y, 8.0f + float(next() % 8), 8.0f + float(next() % 8),
                     Rgba8(uint8_t(next()), uint8_t(next()), uint8_t(next()), 160)});
  }
  return quads;
}

}  // namespace

int main() {
  fxbench::EffectBenchTarget fx;
  if (!fx.Start()) return 1;
  CountedPtr<RendererImplemented> &renderer = fx.renderer;
  Float4x4 projection, identity;
  projection.m[0][0] = 2.0f / kWidth, projection.m[1][1] = -2.0f / kHeight, projection.m[3][0] = -1, projection.m[3][1] = 1;
  renderer->SetProjectionMatrix(projection);
  renderer->SetCameraMatrix(identity);
  CountedPtr<Sprites> sprites(new Sprites(renderer.Get(), nullptr));

  IMGUI_CHECKVERSION();
  ImGui::CreateContext();
  ImGuiIO &io = ImGui::GetIO();
  io.DisplaySize = ImVec2(float(kWidth), float(kHeight));
  io.IniFilename = nullptr;
  ImGui_ImplDX11_Init(fx.device, fx.context);
  unsigned char *fontPixels = nullptr;
  int fw = 0, fh = 0;
  io.Fonts->GetTexDataAsRGBA32(&fontPixels, &fw, &fh);

  std::printf("quads/frame  effect quads/s  imgui quads/s  ratio  effect draws/frame\n");
  for (int n : {1000, 8000, 30000}) {
    const std::vector<Quad> quads = MakeQuads(n);
    std::vector<Instance> instances(quads.size());
    for (size_t i = 0; i < quads.size(); ++i) {
      const Quad &q = quads[i];
      Instance &in = instances[i];
      in.globalMatrix.X = Vec3f(q.w, 0, 0, q.x + q.w * 0.5f);
      in.globalMatrix.Y = Vec3f(0, q.h, 0, q.y + q.h * 0.5f);
      in.globalMatrix.Z = Vec3f(0, 0, 1, 0.5f);
      for (Rgba8 &c : in.cornerColors) c = q.colour;
    }
    Common common;
    common.filters[0] = FILTER_LINEAR;  // as the peer's sampler
    Node node;
    node.renderCommon = &common;
    int draws = 0;
    auto effectFrame = [&]() {
      fx.BeginFrame();
      renderer->ResetDrawCallCount();
      renderer->BeginDrawPass();
      // A node holds at most the renderer's quad capacity; larger counts come as several nodes.
      for (size_t first = 0; first < instances.size(); first += 8000) {
        const size_t last = std::min(instances.size(), first + 8000);
        sprites->BeginDraw(&node, int32_t(last - first), nullptr);
        for (size_t i = first; i < last; ++i) sprites->DrawInstance(&node, &instances[i], nullptr);
        sprites->EndDraw(&node, nullptr);
      }
      renderer->EndDrawPass();
      draws = renderer->GetDrawCallCount();
      fx.Finish();
    };
    auto imguiFrame = [&]() {
      fx.BeginFrame();
      ImGui_ImplDX11_NewFrame();
      ImGui::NewFrame();
      ImDrawList *list = ImGui::GetBackgroundDrawList();
      for (const Quad &q : quads) {
        const ImU32 c = IM_COL32(q.colour.r, q.colour.g, q.colour.b, q.colour.a);
        list->AddRectFilled(ImVec2(q.x, q.y), ImVec2(q.x + q.w, q.y + q.h), c);
      }
      ImGui::Render();
      ImGui_ImplDX11_RenderDrawData(ImGui::GetDrawData());
      fx.Finish();
    };
    const std::vector<double> rates =
        bench::BestRates(1.0, {{double(n), effectFrame}, {double(n), imguiFrame}}, bench::kRounds);
    const double effectRate = rates[0], imguiRate = rates[1];
    std::printf("%11d  %14.0f  %13.0f  %5.2f  %18d\n", n, effectRate, imguiRate, effectRate / imguiRate, draws);
  }
  ImGui_ImplDX11_Shutdown();
  ImGui::DestroyContext();
  sprites.Reset();
  return 0;
}
