// Skinned model instances per second: a tube character of 10 bones (4-bone skinning, 2 weights a
// vertex, 352 vertices, 640 triangles) posed by its animation at a different time per instance,
// drawn by the library (MV1SetBoundAnimTime and MV1RenderModel: key evaluation, frame and skinning
// matrices, the model shaders on the GPU) against a minimal hand-written Direct3D 11 loop on its own
// device that computes the same bend on the CPU, uploads the 10 bone matrices and draws the same
// triangles with one skinning shader per instance. Both clear, draw and end with a read-back of one
// pixel. Then the draw calls a frame of 200 copies with pack drawing off and on. The library's part
// runs on Direct3D 11 and again on Direct3D 9, against the same hand-written loop.

#include <windows.h>

#include <objbase.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <vector>

#include "BenchLibrary.h"
#include "BenchRawDevice.h"
#include "BenchRawDevice9.h"
#include "BenchTiming.h"
#include "D3D11TestSupport.h"
#include "QnGraphicsFlip.h"
#include "QnGraphicsSetting.h"
#include "QnMemory.h"
#include "QnModel.h"
#include "QnModelD3D11.h"
#include "QnModelD3D9.h"
#include "UqMv1.h"
#include "UqMv1Builder.h"

extern char SkinBenchPack[];

namespace {

constexpr int kWidth = 800;
constexpr int kHeight = 600;
constexpr int kInstances = 200;
constexpr int kFrames = 20;
constexpr int kBones = 10, kRings = 22, kSegments = 16;
constexpr float kBoneLength = 8, kRadius = 5;

// The bend of bone b at time t (radians about y, the ground's up axis).
float Bend(int b, float t) { return 0.15f * std::sin(t * 3.0f + float(b)); }

void InstancePlace(int i, float *x, float *z) {
  *x = float((i * 37) % (kWidth - 100)) - kWidth / 2.0f + 50;
  *z = float((i * 53) % (kHeight - 100)) - kHeight / 2.0f + 50;
}

struct TUBE_VERTEX {
  float x, y, z, nx, ny, nz;
  int bone0, bone1;
  float weight1;
};

// The tube along +z on the ground, rings between the bones, each vertex weighted between the bone
// it lies on and the next.
void MakeTube(std::vector<TUBE_VERTEX> *vertices, std::vector<int> *indices) {
  for (int r = 0; r < kRings; ++r) {
    const float z = float(r) * kBoneLength * kBones / float(kRings - 1);
    const float along = z / kBoneLength;
    const int bone0 = std::min(int(along), kBones - 1);
    const int bone1 = std::min(bone0 + 1, kBones - 1);
    const float weight1 = bone1 == bone0 ? 0.0f : along - float(bone0);
    for (int s = 0; s < kSegments; ++s) {
      const float a = 6.2831853f * float(s) / kSegments;
      vertices->push_back({kRadius * std::cos(a), kRadius * std::sin(a) + kRadius, z, std::cos(a), std::sin(a), 0.0f, bone0, bone1,
                           weight1});
    }
  }
  for (int r = 0; r + 1 < kRings; ++r) {
    for (int s = 0; s < kSegments; ++s) {
      const int a = r * kSegments + s, b = r * kSegments + (s + 1) % kSegments;
      for (int i : {a, a + kSegments, b, b, a + kSegments, b + kSegments}) indices->push_back(i);
    }
  }
}

// The character's .mv1: a chain of bone frames along z, the tube skinned to them, and an animation
// that turns each bone by Bend over 0 to 2 seconds.
int LoadCharacter(const std::vector<TUBE_VERTEX> &tube, const std::vector<int> &indices, int packDraw) {
  UqMv1::Builder b;
  std::vector<int> frames;
  int parent = b.AddFrame("root");
  const int root = parent;
  for (int i = 0; i < kBones; ++i) {
    UqMv1::Transform t;
    t.translate = {0, 0, i == 0 ? 0.0f : kBoneLength};
    parent = b.AddFrame("bone" + std::to_string(i), parent, t);
    frames.push_back(parent);
  }
  const int material = b.AddMaterial("body", UqMv1::Rgbaf{1, 1, 1, 1});
  std::vector<UqMv1::BuildVertex> v;
  for (const TUBE_VERTEX &t : tube) {
    UqMv1::BuildVertex bv;
    bv.position = {t.x, t.y, t.z};
    bv.normal = {t.nx, t.ny, t.nz};
    bv.bones = {{frames[t.bone0], 1.0f - t.weight1}};
    if (t.weight1 > 0) bv.bones.push_back({frames[t.bone1], t.weight1});
    v.push_back(bv);
  }
  b.AddMesh(root, material, v, indices);
  const int set = b.AddAnimSet("bend");
  std::vector<float> times;
  for (int k = 0; k <= 20; ++k) times.push_back(float(k) * 0.1f);
  for (int i = 0; i < kBones; ++i) {
    std::vector<UqMv1::Vec3> angles;
    for (float t : times) angles.push_back({0, Bend(i, t), 0});
    b.AddEulerKeys(set, frames[i], times, angles);
  }
  const std::vector<uint8_t> bytes = UqMv1::Write(b.Finish());
  std::ofstream("bench_character.mv1", std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
  const int saved = MV1Module.Settings.UsePackDraw;
  MV1Module.Settings.UsePackDraw = packDraw;
  const int model = MV1LoadModelFile("bench_character.mv1");
  MV1Module.Settings.UsePackDraw = saved;
  return model;
}

template <typename FRAME, typename SYNC> double InstancesPerSecond(FRAME frame, SYNC sync) {
  double best = 1e300;
  for (int run = 0; run < 3; ++run) best = std::min(best, bench::TimeFrames(2, kFrames, 8, frame, sync));
  return double(kInstances) * kFrames / best;
}

// The hand-written loop: the bone chain's matrices on the CPU (rotation about y at each joint, three
// rows of four, bind pose at the identity), uploaded per instance.
double RawLoop(const std::vector<TUBE_VERTEX> &tube, const std::vector<int> &tubeIndices) {
  bench::RawDevice raw;
  if (!bench::RawDevice_Create(L"UmbraquillModelBenchRaw", 0, kWidth, kHeight, &raw)) return 0.0;
  ID3D11Device *device = raw.device;
  ID3D11DeviceContext *context = raw.context;
  const D3D11_INPUT_ELEMENT_DESC elements[4] = {
      {"POSITION", 0, DXGI_FORMAT_R32G32B32_FLOAT, 0, 0, D3D11_INPUT_PER_VERTEX_DATA, 0},
      {"NORMAL", 0, DXGI_FORMAT_R32G32B32_FLOAT, 0, 12, D3D11_INPUT_PER_VERTEX_DATA, 0},
      {"BLENDINDICES", 0, DXGI_FORMAT_R8G8B8A8_UINT, 0, 24, D3D11_INPUT_PER_VERTEX_DATA, 0},
      {"BLENDWEIGHT", 0, DXGI_FORMAT_R32G32B32A32_FLOAT, 0, 28, D3D11_INPUT_PER_VERTEX_DATA, 0}};
  bench::RawPipeline pipeline;
  if (!bench::RawPipeline_Create(raw, SkinBenchPack, elements, 4, &pipeline)) {
    bench::RawDevice_Release(&raw);
    return 0.0;
  }
  struct RAW_VERTEX {
    float p[3], n[3];
    uint8_t bones[4];
    float weights[4];
  };
  std::vector<RAW_VERTEX> v;
  for (const TUBE_VERTEX &t : tube) {
    v.push_back({{t.x, t.z, t.y}, {t.nx, t.nz, t.ny}, {uint8_t(t.bone0), uint8_t(t.bone1), 0, 0}, {1 - t.weight1, t.weight1, 0, 0}});
  }
  std::vector<uint16_t> index(tubeIndices.begin(), tubeIndices.end());
  const D3D11_BUFFER_DESC vertexDesc = {UINT(sizeof(RAW_VERTEX) * v.size()), D3D11_USAGE_DEFAULT, D3D11_BIND_VERTEX_BUFFER, 0, 0, 0};
  const D3D11_SUBRESOURCE_DATA vertexData = {v.data(), 0, 0};
  ID3D11Buffer *vertices = nullptr;
  device->CreateBuffer(&vertexDesc, &vertexData, &vertices);
  const D3D11_BUFFER_DESC indexDesc = {UINT(2 * index.size()), D3D11_USAGE_DEFAULT, D3D11_BIND_INDEX_BUFFER, 0, 0, 0};
  const D3D11_SUBRESOURCE_DATA indexData = {index.data(), 0, 0};
  ID3D11Buffer *indices = nullptr;
  device->CreateBuffer(&indexDesc, &indexData, &indices);
  const D3D11_BUFFER_DESC constantDesc = {16, D3D11_USAGE_DEFAULT, D3D11_BIND_CONSTANT_BUFFER, 0, 0, 0};
  ID3D11Buffer *constantBuffer = nullptr;
  device->CreateBuffer(&constantDesc, nullptr, &constantBuffer);
  const D3D11_BUFFER_DESC boneDesc = {kBones * 48, D3D11_USAGE_DEFAULT, D3D11_BIND_SHADER_RESOURCE, 0, 0, 0};
  ID3D11Buffer *boneBuffer = nullptr;
  device->CreateBuffer(&boneDesc, nullptr, &boneBuffer);
  D3D11_SHADER_RESOURCE_VIEW_DESC viewDesc = {};
  viewDesc.Format = DXGI_FORMAT_R32G32B32A32_FLOAT;
  viewDesc.ViewDimension = D3D11_SRV_DIMENSION_BUFFER;
  viewDesc.Buffer.NumElements = kBones * 3;
  ID3D11ShaderResourceView *boneView = nullptr;
  device->CreateShaderResourceView(boneBuffer, &viewDesc, &boneView);
  const UINT stride = sizeof(RAW_VERTEX), offset = 0;
  float time = 0;
  const double rate = InstancesPerSecond(
      [&] {
        bench::RawPipeline_BeginFrame(context, pipeline, kWidth, kHeight);
        context->IASetVertexBuffers(0, 1, &vertices, &stride, &offset);
        context->IASetIndexBuffer(indices, DXGI_FORMAT_R16_UINT, 0);
        context->VSSetConstantBuffers(0, 1, &constantBuffer);
        context->VSSetShaderResources(0, 1, &boneView);
        time += 0.016f;
        for (int i = 0; i < kInstances; ++i) {
          const float t = std::fmod(time + 0.01f * float(i), 2.0f);
          // Joint j turns by Bend(j) about the screen's z axis around its own point on the tube.
          float rows[kBones][12];
          double angle = 0, jx = 0, jy = 0;
          for (int j = 0; j < kBones; ++j) {
            if (j > 0) {
              jx += -std::sin(angle) * kBoneLength;
              jy += std::cos(angle) * kBoneLength;
            }
            angle += Bend(j, t);
            const double c = std::cos(angle), s = std::sin(angle);
            const double by = double(j) * kBoneLength;  // the joint's place in the bind pose
            const float m[12] = {float(c), float(-s), 0, float(jx - c * 0 + s * by),
                                 float(s), float(c),  0, float(jy - s * 0 - c * by),
                                 0,        0,         1, 0};
            std::copy(m, m + 12, rows[j]);
          }
          context->UpdateSubresource(boneBuffer, 0, nullptr, rows, 0, 0);
          float x, z;
          InstancePlace(i, &x, &z);
          const float constants[4] = {2.0f / kWidth, 2.0f / kHeight, x + kWidth / 2.0f, kHeight / 2.0f - z};
          context->UpdateSubresource(constantBuffer, 0, nullptr, constants, 0, 0);
          context->DrawIndexed(UINT(index.size()), 0, 0);
        }
      },
      [&] { bench::ReadOnePixel(device, context, pipeline.back); });
  boneView->Release();
  boneBuffer->Release();
  constantBuffer->Release();
  indices->Release();
  vertices->Release();
  bench::RawPipeline_Release(&pipeline);
  bench::RawDevice_Release(&raw);
  return rate;
}

void LookDown() {
  MAT4D view = {};
  view.m[0][0] = 1;
  view.m[1][2] = -1;
  view.m[2][1] = 1;
  view.m[3][2] = 500;
  view.m[3][3] = 1;
  SetViewTransformD(&view);
  MAT4D projection = {};
  projection.m[0][0] = 2.0 / kWidth;
  projection.m[1][1] = 2.0 / kHeight;
  projection.m[2][2] = 1.0 / 1000.0;
  projection.m[3][3] = 1;
  SetCameraProjectionMatrixD(&projection);
}

// What the library measures on one graphics API.
struct LIBRARY_RUN {
  bool started = false;
  double library = 0, packedRate = 0;
  int64_t callsOff = 0, callsOn = -1;
  int64_t fixedFunctionLists = 0;
};

// The graphics module started on the API (Direct3D 11 or 9), the characters drawn, everything shut
// down again.
LIBRARY_RUN RunLibrary(bool d3d9, const std::vector<TUBE_VERTEX> &tube, const std::vector<int> &tubeIndices) {
  LIBRARY_RUN run;
  if (d3d9) {
    SelectDirect3DVersion(DIRECT3D_VERSION_9);
    if (!bench::StartLibraryD3D11(kWidth, kHeight)) return run;
    const int version = GetActiveDirect3DVersion();
    if (version != DIRECT3D_VERSION_9 && version != DIRECT3D_VERSION_9EX) {
      std::printf("the graphics module did not start on Direct3D 9\n");
      Graphics_ShutDown();
      return run;
    }
  } else if (!bench::StartLibraryD3D11(kWidth, kHeight)) {
    return run;
  }
  if (MV1InitializeModule() != 0) {
    std::printf("the model module did not start\n");
    return run;
  }
  run.started = true;
  FlipScreen();
  SetDrawTargetGraph(GRAPHICS_SCREEN_BACK);
  LookDown();
  SetDepthTest3D(1);
  SetDepthWrite3D(1);
  auto sync = [d3d9] {
    if (d3d9) bench9::ReadOnePixel(g_DirectX9API.Device, GraphicsD3D9StateCache.renderTargets[0]);
    else bench::ReadOnePixel(g_DirectXAPI.Device, g_DirectXAPI.Context, GraphicsD3D11StateCache.RenderTargetTexture[0]);
  };
  auto drawCalls = [d3d9] { return d3d9 ? MV1D3D9.DrawCalls : MV1D3D11.DrawCalls; };
  const int64_t fixedBefore = MV1D3D9.FixedFuncLists;

  // One instance per character, each with its animation bound.
  const int base = LoadCharacter(tube, tubeIndices, 0);
  if (base < 0) {
    std::printf("the character did not load\n");
    run.started = false;
    return run;
  }
  std::vector<int> models = {base};
  for (int i = 1; i < kInstances; ++i) models.push_back(MV1CloneModel(base));
  for (int m : models) MV1BindAnim(m, 0, m, 0);
  float time = 0;
  run.library = InstancesPerSecond(
      [&] {
        ClearCurrentDrawScreen(nullptr);
        time += 0.016f;
        for (int i = 0; i < kInstances; ++i) {
          MAT4F world;
          Mat4F_SetIdentity(&world);
          InstancePlace(i, &world.m[3][0], &world.m[3][2]);
          MV1SetModelWorldMatrix(models[i], &world);
          MV1SetBoundAnimTime(models[i], 0, std::fmod(time + 0.01f * float(i), 2.0f));
          MV1RenderModel(models[i]);
        }
        FlushPendingDraws();
      },
      sync);

  // Draw calls of one frame of 200 copies of one instance, pack drawing off and on.
  auto callsPerFrame = [&](int model) {
    const int64_t before = drawCalls();
    ClearCurrentDrawScreen(nullptr);
    for (int i = 0; i < kInstances; ++i) {
      MAT4F world;
      Mat4F_SetIdentity(&world);
      InstancePlace(i, &world.m[3][0], &world.m[3][2]);
      MV1SetModelWorldMatrix(model, &world);
      MV1RenderModel(model);
    }
    MV1FlushPendingPackDraw();
    FlushPendingDraws();
    return drawCalls() - before;
  };
  const int packed = LoadCharacter(tube, tubeIndices, 1);
  run.callsOff = callsPerFrame(base);
  run.callsOn = packed >= 0 ? callsPerFrame(packed) : -1;
  run.packedRate = packed >= 0 ? InstancesPerSecond([&] { callsPerFrame(packed); }, sync) : 0.0;
  run.fixedFunctionLists = MV1D3D9.FixedFuncLists - fixedBefore;
  for (int m : models) MV1DestroyModel(m);
  if (packed >= 0) MV1DestroyModel(packed);
  MV1ShutdownModule();
  Graphics_ShutDown();
  Graphics_D3D11_SetHost(nullptr);
  SelectDirect3DVersion(DIRECT3D_VERSION_11);
  return run;
}

}  // namespace

int main() {
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  std::vector<TUBE_VERTEX> tube;
  std::vector<int> tubeIndices;
  MakeTube(&tube, &tubeIndices);
  const double raw = RawLoop(tube, tubeIndices);
  const LIBRARY_RUN d3d11 = RunLibrary(false, tube, tubeIndices);
  if (!d3d11.started) return 1;
  const LIBRARY_RUN d3d9 = RunLibrary(true, tube, tubeIndices);

  std::printf("%d skinned instances a frame (%d bones, %zu vertices, %zu triangles each) at %dx%d, %d frames\n",
              kInstances, kBones, tube.size(), tubeIndices.size() / 3, kWidth, kHeight, kFrames);
  std::printf("  library on Direct3D 11 (animation time, matrices, GPU skinning, one draw each): %8.0f instances/s = %5.0f a frame at 60 fps\n",
              d3d11.library, d3d11.library / 60);
  if (d3d9.started) {
    std::printf("  library on Direct3D 9 (%s, one draw each):           %8.0f instances/s = %5.0f a frame at 60 fps\n",
                d3d9.fixedFunctionLists > 0 ? "CPU skinning, fixed function" : "GPU skinning, model shaders", d3d9.library,
                d3d9.library / 60);
  }
  std::printf("  hand-written Direct3D 11 loop (CPU bend, bone upload, one draw each): %8.0f instances/s = %5.0f a frame at 60 fps\n",
              raw, raw / 60);
  std::printf("  library / hand-written: Direct3D 11 %.2f, Direct3D 9 %.2f\n", raw > 0 ? d3d11.library / raw : 0.0,
              raw > 0 && d3d9.started ? d3d9.library / raw : 0.0);
  std::printf("draw calls for %d copies of one instance in a frame: Direct3D 11 pack drawing off %lld, on %lld (%.0f copies/s packed)\n",
              kInstances, (long long)d3d11.callsOff, (long long)d3d11.callsOn, d3d11.packedRate);
  if (d3d9.started) {
    std::printf("                                                    Direct3D 9 pack drawing off %lld, on %lld (%.0f copies/s packed)\n",
                (long long)d3d9.callsOff, (long long)d3d9.callsOn, d3d9.packedRate);
  }
  return 0;
}
