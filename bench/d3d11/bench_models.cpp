// Skinned model instances per second: a tube character of 10 bones (4-bone skinning, 2 weights a
// vertex, 352 vertices, 672 triangles) posed by its animation at a different time per instance,
// drawn by the library (MV1SetBoundAnimTime and MV1RenderModel: key evaluation, frame and skinning
// matrices, the model shaders on the GPU) against minimal hand-written loops on devices of their own
// that compute the same bend on the CPU, upload the 10 bone matrices and draw the same triangles with
// one skinning shader: one upload and one draw per instance. The library on Direct3D 11 is timed
// against the Direct3D 11 loop (bones in a typed buffer), on Direct3D 9 against the Direct3D 9 loop
// (bones in the vertex shader's float constants, read through the address register as the library's
// model shaders read theirs), in alternating rounds, best of several. All clear, draw and end asleep
// until the device is idle, then with a read-back of one pixel. Then the draw calls a frame of 200 copies with pack drawing off and on.

#include <windows.h>

#include <objbase.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <vector>

#include "BenchLibrary.h"
#include "BenchModelModule.h"
#include "BenchRawDevice.h"
#include "BenchRawDevice9.h"
#include "BenchTiming.h"
#include "D3D11TestSupport.h"
#include "FileBytes.h"
#include "QnGraphicsFlip.h"
#include "QnGraphicsSetting.h"
#include "QnMemory.h"
#include "QnModel.h"
#include "QnModelD3D11.h"
#include "QnModelD3D9.h"
#include "UqMv1.h"
#include "UqMv1Builder.h"

extern char SkinBenchPack[];
extern char Skin9BenchPack[];

namespace {

constexpr int kWidth = 800;
constexpr int kHeight = 600;
constexpr int kInstances = 200;
constexpr int kFrames = 20;
constexpr int kRounds = 3;
constexpr int kBones = 10, kRings = 22, kSegments = 16;
constexpr float kBoneLength = 8, kRadius = 5;
// Pixels that may be covered on one side and not near a covered one on the other.
constexpr int64_t kPictureStrayPixels = 200;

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
  // Written to the temporary folder, not the working folder: a run by hand starts in the checkout.
  const std::filesystem::path file = std::filesystem::temp_directory_path() / "uq_bench_character.mv1";
  filebytes::WriteBytes(file, bytes);
  const int saved = g_MV1Module.Settings.UsePackDraw;
  g_MV1Module.Settings.UsePackDraw = packDraw;
  const int model = MV1LoadModelFile(file.string().c_str());
  g_MV1Module.Settings.UsePackDraw = saved;
  std::error_code ignored;
  std::filesystem::remove(file, ignored);
  return model;
}

template <typename FRAME, typename SYNC> double InstancesPerSecond(FRAME frame, SYNC sync) {
  return double(kInstances) * bench::FrameRate(2, kFrames, 8, frame, sync);
}

// The bone chain's matrices as both hand-written loops compute them (rotation about the screen's z at
// each joint, three rows of four, bind pose at the identity). A positive bend about the ground's up
// axis turns the tube towards +x, which seen from above is clockwise.
void BoneRows(float t, float rows[kBones][12]) {
  double angle = 0, jx = 0, jy = 0;
  for (int j = 0; j < kBones; ++j) {
    if (j > 0) {
      jx += -std::sin(angle) * kBoneLength;
      jy += std::cos(angle) * kBoneLength;
    }
    angle -= Bend(j, t);
    const double c = std::cos(angle), s = std::sin(angle);
    const double by = double(j) * kBoneLength;  // the joint's place in the bind pose
    const float m[12] = {float(c), float(-s), 0, float(jx - c * 0 + s * by),
                         float(s), float(c),  0, float(jy - s * 0 - c * by),
                         0,        0,         1, 0};
    std::copy(m, m + 12, rows[j]);
  }
}

// The hand-written Direct3D 11 loop: the tube in a vertex buffer, the bone rows uploaded per instance
// into a typed buffer, the instance's place into a constant buffer, one draw.
class RawSkin11 {
 public:
  bool Create(const std::vector<TUBE_VERTEX> &tube, const std::vector<int> &tubeIndices) {
    if (!bench::RawDevice_Create(L"UmbraquillModelBenchRaw", kWidth, kWidth, kHeight, &raw_)) return false;
    ID3D11Device *device = raw_.device;
    const D3D11_INPUT_ELEMENT_DESC elements[4] = {
        {"POSITION", 0, DXGI_FORMAT_R32G32B32_FLOAT, 0, 0, D3D11_INPUT_PER_VERTEX_DATA, 0},
        {"NORMAL", 0, DXGI_FORMAT_R32G32B32_FLOAT, 0, 12, D3D11_INPUT_PER_VERTEX_DATA, 0},
        {"BLENDINDICES", 0, DXGI_FORMAT_R8G8B8A8_UINT, 0, 24, D3D11_INPUT_PER_VERTEX_DATA, 0},
        {"BLENDWEIGHT", 0, DXGI_FORMAT_R32G32B32A32_FLOAT, 0, 28, D3D11_INPUT_PER_VERTEX_DATA, 0}};
    if (!bench::RawPipeline_Create(raw_, SkinBenchPack, elements, 4, &pipeline_)) {
      bench::RawDevice_Release(&raw_);
      return false;
    }
    std::vector<RAW_VERTEX> v;
    for (const TUBE_VERTEX &t : tube) {
      v.push_back({{t.x, t.z, t.y}, {t.nx, t.nz, t.ny}, {uint8_t(t.bone0), uint8_t(t.bone1), 0, 0}, {1 - t.weight1, t.weight1, 0, 0}});
    }
    const std::vector<uint16_t> index(tubeIndices.begin(), tubeIndices.end());
    indexCount_ = UINT(index.size());
    const D3D11_BUFFER_DESC vertexDesc = {UINT(sizeof(RAW_VERTEX) * v.size()), D3D11_USAGE_DEFAULT, D3D11_BIND_VERTEX_BUFFER, 0, 0, 0};
    const D3D11_SUBRESOURCE_DATA vertexData = {v.data(), 0, 0};
    device->CreateBuffer(&vertexDesc, &vertexData, &vertices_);
    const D3D11_BUFFER_DESC indexDesc = {UINT(2 * index.size()), D3D11_USAGE_DEFAULT, D3D11_BIND_INDEX_BUFFER, 0, 0, 0};
    const D3D11_SUBRESOURCE_DATA indexData = {index.data(), 0, 0};
    device->CreateBuffer(&indexDesc, &indexData, &indices_);
    const D3D11_BUFFER_DESC constantDesc = {16, D3D11_USAGE_DEFAULT, D3D11_BIND_CONSTANT_BUFFER, 0, 0, 0};
    device->CreateBuffer(&constantDesc, nullptr, &constants_);
    const D3D11_BUFFER_DESC boneDesc = {kBones * 48, D3D11_USAGE_DEFAULT, D3D11_BIND_SHADER_RESOURCE, 0, 0, 0};
    device->CreateBuffer(&boneDesc, nullptr, &bones_);
    D3D11_SHADER_RESOURCE_VIEW_DESC viewDesc = {};
    viewDesc.Format = DXGI_FORMAT_R32G32B32A32_FLOAT;
    viewDesc.ViewDimension = D3D11_SRV_DIMENSION_BUFFER;
    viewDesc.Buffer.NumElements = kBones * 3;
    device->CreateShaderResourceView(bones_, &viewDesc, &boneView_);
    return vertices_ != nullptr && indices_ != nullptr && constants_ != nullptr && boneView_ != nullptr;
  }

  void Frame() {
    ID3D11DeviceContext *context = raw_.context;
    bench::RawPipeline_BeginFrame(context, pipeline_, kWidth, kHeight);
    const UINT stride = sizeof(RAW_VERTEX), offset = 0;
    context->IASetVertexBuffers(0, 1, &vertices_, &stride, &offset);
    context->IASetIndexBuffer(indices_, DXGI_FORMAT_R16_UINT, 0);
    context->VSSetConstantBuffers(0, 1, &constants_);
    context->VSSetShaderResources(0, 1, &boneView_);
    time_ += 0.016f;
    for (int i = 0; i < kInstances; ++i) {
      float rows[kBones][12];
      BoneRows(std::fmod(time_ + 0.01f * float(i), 2.0f), rows);
      context->UpdateSubresource(bones_, 0, nullptr, rows, 0, 0);
      float x, z;
      InstancePlace(i, &x, &z);
      const float constants[4] = {2.0f / kWidth, 2.0f / kHeight, x + kWidth / 2.0f, kHeight / 2.0f - z};
      context->UpdateSubresource(constants_, 0, nullptr, constants, 0, 0);
      context->DrawIndexed(indexCount_, 0, 0);
    }
  }

  void Sync() { bench::FinishFrame(raw_.device, raw_.context, pipeline_.back); }

  std::vector<uint32_t> Picture() { return bench::ReadPicture(raw_.device, raw_.context, pipeline_.back); }

  void Release() {
    for (IUnknown *object : std::initializer_list<IUnknown *>{boneView_, bones_, constants_, indices_, vertices_}) {
      if (object != nullptr) object->Release();
    }
    bench::RawPipeline_Release(&pipeline_);
    bench::RawDevice_Release(&raw_);
  }

 private:
  struct RAW_VERTEX {
    float p[3], n[3];
    uint8_t bones[4];
    float weights[4];
  };
  bench::RawDevice raw_;
  bench::RawPipeline pipeline_;
  ID3D11Buffer *vertices_ = nullptr, *indices_ = nullptr, *constants_ = nullptr, *bones_ = nullptr;
  ID3D11ShaderResourceView *boneView_ = nullptr;
  UINT indexCount_ = 0;
  float time_ = 0;
};

// The hand-written Direct3D 9 loop: the tube in a vertex buffer, per instance the bone rows and the
// instance's place as one upload of vertex-shader constants (c94 on, and c0), one draw.
class RawSkin9 {
 public:
  bool Create(const std::vector<TUBE_VERTEX> &tube, const std::vector<int> &tubeIndices) {
    if (!bench9::RawDevice9_Create(L"UmbraquillModelBenchRaw9", kWidth, kHeight, &raw_)) return false;
    IDirect3DDevice9 *device = raw_.device;
    SHADER_CODE_SLOT slots[2] = {};
    uint8_t *image = nullptr;
    int32_t decoded = 0;
    if (Graphics_D3D11_ShaderPack_Decode(Skin9BenchPack, &decoded, 2, slots, &image) < 0) {
      std::printf("the Direct3D 9 benchmark shader pack could not be decoded\n");
      Release();
      return false;
    }
    const D3DVERTEXELEMENT9 elements[] = {{0, 0, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0},
                                          {0, 12, D3DDECLTYPE_UBYTE4, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_BLENDINDICES, 0},
                                          {0, 16, D3DDECLTYPE_FLOAT4, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_BLENDWEIGHT, 0},
                                          {0, 32, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_NORMAL, 0},
                                          D3DDECL_END()};
    bool made = device->CreateVertexShader(reinterpret_cast<const DWORD *>(slots[0].Code), &vs_) == D3D_OK &&
                device->CreatePixelShader(reinterpret_cast<const DWORD *>(slots[1].Code), &ps_) == D3D_OK &&
                device->CreateVertexDeclaration(elements, &decl_) == D3D_OK;
    Memory_Free(image);
    std::vector<RAW_VERTEX> v;
    for (const TUBE_VERTEX &t : tube) {
      // Blend indices as the library stores them: the bone's first register, three times the bone.
      v.push_back({{t.x, t.z, t.y}, {uint8_t(3 * t.bone0), uint8_t(3 * t.bone1), 0, 0}, {1 - t.weight1, t.weight1, 0, 0},
                   {t.nx, t.nz, t.ny}});
    }
    vertexCount_ = UINT(v.size());
    triangles_ = UINT(tubeIndices.size() / 3);
    void *locked = nullptr;
    made = made && device->CreateVertexBuffer(UINT(sizeof(RAW_VERTEX) * v.size()), D3DUSAGE_WRITEONLY, 0, D3DPOOL_DEFAULT, &vertices_,
                                              nullptr) == D3D_OK &&
           vertices_->Lock(0, 0, &locked, 0) == D3D_OK;
    if (made) {
      std::memcpy(locked, v.data(), sizeof(RAW_VERTEX) * v.size());
      vertices_->Unlock();
    }
    made = made && device->CreateIndexBuffer(UINT(2 * tubeIndices.size()), D3DUSAGE_WRITEONLY, D3DFMT_INDEX16, D3DPOOL_DEFAULT,
                                             &indices_, nullptr) == D3D_OK &&
           indices_->Lock(0, 0, &locked, 0) == D3D_OK;
    if (made) {
      for (size_t i = 0; i < tubeIndices.size(); ++i) static_cast<uint16_t *>(locked)[i] = uint16_t(tubeIndices[i]);
      indices_->Unlock();
    }
    made = made && device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back_) == D3D_OK;
    if (!made) {
      std::printf("the Direct3D 9 benchmark's shaders or buffers could not be made\n");
      Release();
    }
    return made;
  }

  void Frame() {
    IDirect3DDevice9 *device = raw_.device;
    device->Clear(0, nullptr, D3DCLEAR_TARGET, D3DCOLOR_XRGB(0, 0, 0), 1.0f, 0);
    device->BeginScene();
    device->SetRenderState(D3DRS_ZENABLE, FALSE);
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    device->SetRenderState(D3DRS_LIGHTING, FALSE);
    device->SetVertexDeclaration(decl_);
    device->SetVertexShader(vs_);
    device->SetPixelShader(ps_);
    device->SetStreamSource(0, vertices_, 0, sizeof(RAW_VERTEX));
    device->SetIndices(indices_);
    time_ += 0.016f;
    for (int i = 0; i < kInstances; ++i) {
      float rows[kBones][12];
      BoneRows(std::fmod(time_ + 0.01f * float(i), 2.0f), rows);
      float x, z;
      InstancePlace(i, &x, &z);
      const float screen[4] = {2.0f / kWidth, 2.0f / kHeight, x + kWidth / 2.0f, kHeight / 2.0f - z};
      device->SetVertexShaderConstantF(0, screen, 1);
      device->SetVertexShaderConstantF(94, &rows[0][0], kBones * 3);
      device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, vertexCount_, 0, triangles_);
    }
    device->EndScene();
  }

  void Sync() { bench9::FinishFrame(raw_.device, back_); }

  std::vector<uint32_t> Picture() {
    std::vector<uint32_t> pixels;
    bench9::ReadPicture(raw_.device, back_, &pixels);
    return pixels;
  }

  void Release() {
    for (IUnknown *object : std::initializer_list<IUnknown *>{back_, indices_, vertices_, decl_, ps_, vs_}) {
      if (object != nullptr) object->Release();
    }
    back_ = nullptr, indices_ = nullptr, vertices_ = nullptr, decl_ = nullptr, ps_ = nullptr, vs_ = nullptr;
    bench9::RawDevice9_Release(&raw_);
  }

 private:
  struct RAW_VERTEX {
    float p[3];
    uint8_t bones[4];
    float weights[4];
    float n[3];
  };
  bench9::RawDevice9 raw_;
  IDirect3DVertexShader9 *vs_ = nullptr;
  IDirect3DPixelShader9 *ps_ = nullptr;
  IDirect3DVertexDeclaration9 *decl_ = nullptr;
  IDirect3DVertexBuffer9 *vertices_ = nullptr;
  IDirect3DIndexBuffer9 *indices_ = nullptr;
  IDirect3DSurface9 *back_ = nullptr;
  UINT vertexCount_ = 0, triangles_ = 0;
  float time_ = 0;
};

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

// Where two pictures of kWidth x kHeight (0xRRGGBB a pixel, black where nothing was drawn) differ in
// what they cover: the pixels drawn in one with nothing drawn in the other within one pixel of it (the
// two sides shade with lights of their own, and place edges up to half a pixel apart).
struct COVERAGE {
  int64_t library = 0, peer = 0, apart = 0;
};

COVERAGE CompareCoverage(const std::vector<uint32_t> &library, const std::vector<uint32_t> &peer) {
  COVERAGE c;
  const size_t pixels = size_t(kWidth) * kHeight;
  if (library.size() != pixels || peer.size() != pixels) {
    c.apart = int64_t(pixels);
    return c;
  }
  auto drawn = [](const std::vector<uint32_t> &p, int x, int y) { return (p[size_t(y) * kWidth + x] & 0xFFFFFFu) != 0; };
  auto nearby = [&](const std::vector<uint32_t> &p, int x, int y) {
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx) {
        const int nx = x + dx, ny = y + dy;
        if (nx >= 0 && nx < kWidth && ny >= 0 && ny < kHeight && drawn(p, nx, ny)) return true;
      }
    return false;
  };
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      const bool a = drawn(library, x, y), b = drawn(peer, x, y);
      c.library += a;
      c.peer += b;
      if ((a && !nearby(peer, x, y)) || (b && !nearby(library, x, y))) ++c.apart;
    }
  return c;
}

// What the library measures on one graphics API.
struct LIBRARY_RUN {
  bool started = false;
  bool samePicture = false;
  COVERAGE coverage;
  double library = 0, peer = 0, packedRate = 0;
  int64_t callsOff = 0, callsOn = -1;
  int64_t fixedFunctionLists = 0;
};

// The graphics module started on the API (Direct3D 11 or 9), the characters drawn, everything shut
// down again.
template <typename PEER>
LIBRARY_RUN RunLibrary(bool d3d9, const std::vector<TUBE_VERTEX> &tube, const std::vector<int> &tubeIndices, PEER &peer) {
  LIBRARY_RUN run;
  if (!bench::StartLibrary(kWidth, kHeight, d3d9 ? bench::Api::D3D9 : bench::Api::D3D11)) return run;
  bench::PrepareModelModule();
  if (MV1InitializeModule() != 0) {
    std::printf("the model module did not start\n");
    return run;
  }
  run.started = true;
  const bool peerMade = peer.Create(tube, tubeIndices);
  FlipScreen();
  SetDrawTargetGraph(GRAPHICS_SCREEN_BACK);
  LookDown();
  SetDepthTest3D(1);
  SetDepthWrite3D(1);
  auto sync = [d3d9] {
    if (d3d9) bench9::FinishFrame(g_DirectX9API.Device, g_GraphicsD3D9StateCache.renderTargets[0]);
    else bench::FinishFrame(g_DirectXAPI.Device, g_DirectXAPI.Context, g_GraphicsD3D11StateCache.RenderTargetTexture[0]);
  };
  auto drawCalls = [d3d9] { return d3d9 ? g_MV1D3D9.DrawCalls : g_MV1D3D11.DrawCalls; };
  const int64_t fixedBefore = g_MV1D3D9.FixedFuncLists;

  // One instance per character, each with its animation bound.
  const int base = LoadCharacter(tube, tubeIndices, 0);
  if (base < 0) {
    std::printf("the character did not load\n");
    peer.Release();
    run.started = false;
    return run;
  }
  std::vector<int> models = {base};
  for (int i = 1; i < kInstances; ++i) models.push_back(MV1CloneModel(base));
  for (int m : models) MV1BindAnim(m, 0, m, 0);
  float time = 0;
  auto libraryFrame = [&] {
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
  };
  // One frame of each side first: both must draw the same characters in the same places and poses.
  if (peerMade) {
    libraryFrame();
    sync();
    std::vector<uint32_t> picture;
    if (d3d9) {
      bench9::ReadPicture(g_DirectX9API.Device, g_GraphicsD3D9StateCache.renderTargets[0], &picture);
    } else {
      picture = bench::ReadPicture(g_DirectXAPI.Device, g_DirectXAPI.Context, g_GraphicsD3D11StateCache.RenderTargetTexture[0]);
    }
    peer.Frame();
    peer.Sync();
    run.coverage = CompareCoverage(picture, peer.Picture());
    run.samePicture = run.coverage.apart <= kPictureStrayPixels && run.coverage.library * 20 >= int64_t(kWidth) * kHeight;
  }
  // The library and the hand-written loop of the same API in alternating rounds; the best of each.
  for (int round = 0; round < bench::Scaled(kRounds, 1); ++round) {
    run.library = std::max(run.library, InstancesPerSecond(libraryFrame, sync));
    if (peerMade) run.peer = std::max(run.peer, InstancesPerSecond([&] { peer.Frame(); }, [&] { peer.Sync(); }));
  }
  peer.Release();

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
  run.fixedFunctionLists = g_MV1D3D9.FixedFuncLists - fixedBefore;
  for (int m : models) MV1DestroyModel(m);
  if (packed >= 0) MV1DestroyModel(packed);
  MV1ShutdownModule();
  bench::StopLibrary();
  return run;
}

}  // namespace

int main() {
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  std::vector<TUBE_VERTEX> tube;
  std::vector<int> tubeIndices;
  MakeTube(&tube, &tubeIndices);
  RawSkin11 raw11;
  const LIBRARY_RUN d3d11 = RunLibrary(false, tube, tubeIndices, raw11);
  if (!d3d11.started) return 1;
  RawSkin9 raw9;
  const LIBRARY_RUN d3d9 = RunLibrary(true, tube, tubeIndices, raw9);

  std::printf("%d skinned instances a frame (%d bones, %zu vertices, %zu triangles each) at %dx%d, %d frames, best of %d alternating rounds\n",
              kInstances, kBones, tube.size(), tubeIndices.size() / 3, kWidth, kHeight, kFrames, kRounds);
  auto coverage = [](const char *api, const LIBRARY_RUN &run) {
    std::printf("  same picture on %s: the library covers %lld pixels, the loop %lld, %lld of them apart%s\n", api,
                (long long)run.coverage.library, (long long)run.coverage.peer, (long long)run.coverage.apart,
                run.samePicture ? "" : ": NOT THE SAME");
  };
  coverage("Direct3D 11", d3d11);
  if (d3d9.started) coverage("Direct3D 9", d3d9);
  std::printf("  library on Direct3D 11 (animation time, matrices, GPU skinning, one draw each): %8.0f instances/s = %5.0f a frame at 60 fps\n",
              d3d11.library, d3d11.library / 60);
  std::printf("  hand-written Direct3D 11 loop (CPU bend, bone upload, one draw each):          %8.0f instances/s\n", d3d11.peer);
  std::printf("  library / hand-written on Direct3D 11: %.2f\n", d3d11.peer > 0 ? d3d11.library / d3d11.peer : 0.0);
  if (d3d9.started) {
    std::printf("  library on Direct3D 9 (%s, one draw each):           %8.0f instances/s = %5.0f a frame at 60 fps\n",
                d3d9.fixedFunctionLists > 0 ? "CPU skinning, fixed function" : "GPU skinning, model shaders", d3d9.library,
                d3d9.library / 60);
    std::printf("  hand-written Direct3D 9 loop (CPU bend, one constant upload, one draw each):   %8.0f instances/s\n", d3d9.peer);
    std::printf("  library / hand-written on Direct3D 9: %.2f\n", d3d9.peer > 0 ? d3d9.library / d3d9.peer : 0.0);
  }
  std::printf("draw calls for %d copies of one instance in a frame: Direct3D 11 pack drawing off %lld, on %lld (%.0f copies/s packed)\n",
              kInstances, (long long)d3d11.callsOff, (long long)d3d11.callsOn, d3d11.packedRate);
  if (d3d9.started) {
    std::printf("                                                    Direct3D 9 pack drawing off %lld, on %lld (%.0f copies/s packed)\n",
                (long long)d3d9.callsOff, (long long)d3d9.callsOn, d3d9.packedRate);
  }
  // Rates of frames that do not draw the same picture compare nothing: a measuring run fails on them.
  if (!bench::Smoke() && (!d3d11.samePicture || (d3d9.started && !d3d9.samePicture))) {
    std::printf("the library's and the hand-written loop's pictures differ: the figures above are not comparable\n");
    return 1;
  }
  return 0;
}
