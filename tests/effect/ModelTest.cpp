// Effect models against files written from the format: every version's header and vertex record,
// emission points derived by hand, device buffers through a recording device, and a seeded mutation
// run over model files (no crash, no leaked block, every face within its vertices).

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "ByteDamage.h"
#include "EffectTestSupport.h"
#include "PyModelLoader.h"
#include "PyResource.h"

using namespace Pyrelith;

namespace {

uqfx::ModelFileVertex Vertex(float x, float y, float z, uint8_t r = 255) {
  uqfx::ModelFileVertex v;
  v.pos[0] = x, v.pos[1] = y, v.pos[2] = z;
  v.normal[2] = 1;
  v.binormal[1] = 1;
  v.tangent[0] = 1;
  v.uv[0] = x, v.uv[1] = y;
  v.color[0] = r, v.color[1] = 20, v.color[2] = 30, v.color[3] = 40;
  return v;
}

uqfx::ModelFileFrame Quad(float z = 0) {
  uqfx::ModelFileFrame f;
  f.vertices = {Vertex(0, 0, z, 10), Vertex(3, 0, z, 11), Vertex(0, 3, z, 12), Vertex(3, 3, z, 13)};
  f.faces = {0, 1, 2, 2, 1, 3};
  return f;
}

// A unit that answers the values queued, in order.
struct QueuedRandom : IRandObject {
  std::vector<float> values;
  size_t next = 0;
  int32_t NextRaw() override { return 0; }
  float RandomUnit() override { return next < values.size() ? values[next++] : 0.0f; }
  float RandomRange(float min, float max) override { return min + RandomUnit() * (max - min); }
};

struct RecordingVertexBuffer : Backend::VertexBuffer {
  std::vector<uint8_t> data;
  void UpdateData(const void *, int32_t, int32_t) override {}
};
struct RecordingIndexBuffer : Backend::IndexBuffer {
  std::vector<int32_t> indices;
  void UpdateData(const void *, int32_t, int32_t) override {}
};
struct RecordingDevice : Backend::GraphicsDevice {
  int vertexBuffers = 0, indexBuffers = 0;
  int failAfter = 1 << 30;
  CountedPtr<Backend::VertexBuffer> MakeVertexBuffer(int32_t size, const void *data, bool) override {
    if (vertexBuffers + indexBuffers >= failAfter) return nullptr;
    ++vertexBuffers;
    auto *b = new RecordingVertexBuffer();
    const uint8_t *p = static_cast<const uint8_t *>(data);
    if (p != nullptr) b->data.assign(p, p + size);
    return CountedPtr<Backend::VertexBuffer>(b);
  }
  CountedPtr<Backend::IndexBuffer> MakeIndexBuffer(int32_t count, const void *data, int32_t strideType) override {
    if (vertexBuffers + indexBuffers >= failAfter) return nullptr;
    ++indexBuffers;
    auto *b = new RecordingIndexBuffer();
    b->strideType = strideType;
    b->elementCount = count;
    const int32_t *p = static_cast<const int32_t *>(data);
    if (p != nullptr) b->indices.assign(p, p + count);
    return CountedPtr<Backend::IndexBuffer>(b);
  }
  std::string GetBackendName() override { return "recording"; }
};

CountedPtr<Model> Load(const std::vector<uint8_t> &file) {
  return CountedPtr<Model>(new Model(file.data(), int64_t(file.size())));
}

}  // namespace

TEST(Model, FileVersions) {
  struct Case {
    int32_t version;
    int frames;
  };
  for (const Case c : {Case{-3, 1}, Case{0, 1}, Case{1, 1}, Case{2, 1}, Case{3, 1}, Case{4, 1}, Case{5, 3}}) {
    SCOPED_TRACE(c.version);
    std::vector<uqfx::ModelFileFrame> frames;
    for (int i = 0; i < c.frames; ++i) frames.push_back(Quad(float(i)));
    CountedPtr<Model> m = Load(uqfx::WriteModelFile(c.version, frames));
    EXPECT_EQ(m->version, c.version);
    ASSERT_EQ(m->GetFrameCount(), c.frames);
    for (int i = 0; i < c.frames; ++i) {
      ASSERT_EQ(m->GetVertexCount(i), 4);
      ASSERT_EQ(m->GetFaceCount(i), 2);
      const ModelVertex &v = m->frames[size_t(i)].vertices[3];
      EXPECT_EQ(v.Pos.x, 3);
      EXPECT_EQ(v.Pos.z, float(i));
      EXPECT_EQ(v.Normal.z, 1);
      EXPECT_EQ(v.UV.y, 3);
      // Version 0 and below store no colour: white.
      EXPECT_EQ(v.Color.r, c.version >= 1 ? 13 : 255);
      EXPECT_EQ(v.Color.a, c.version >= 1 ? 40 : 255);
      EXPECT_EQ(m->frames[size_t(i)].faces[1].c, 3);
    }
  }
  // Unknown versions and null data give one empty frame.
  for (CountedPtr<Model> m : {Load(uqfx::WriteModelFile(7, {Quad()})), CountedPtr<Model>(new Model(nullptr, 100))}) {
    ASSERT_EQ(m->GetFrameCount(), 1);
    EXPECT_EQ(m->GetVertexCount(0), 0);
    EXPECT_EQ(m->GetFaceCount(0), 0);
  }
}

TEST(Model, MalformedFilesGiveOneEmptyFrame) {
  uqfx::ModelFileFrame badFace = Quad();
  badFace.faces[4] = 4;  // one past the vertices
  uqfx::ModelFileFrame negativeFace = Quad();
  negativeFace.faces[0] = -1;
  std::vector<uint8_t> negativeCount = uqfx::WriteModelFile(1, {Quad()});
  negativeCount[8] = 0xFF, negativeCount[9] = 0xFF, negativeCount[10] = 0xFF, negativeCount[11] = 0xFF;
  std::vector<uint8_t> hugeCount = uqfx::WriteModelFile(1, {Quad()});
  hugeCount[11] = 0x7F;
  const std::vector<std::pair<const char *, std::vector<uint8_t>>> files = {
      {"face index past the vertices", uqfx::WriteModelFile(1, {badFace})},
      {"negative face index", uqfx::WriteModelFile(3, {negativeFace})},
      {"negative vertex count", negativeCount},
      {"vertex count past the data", hugeCount},
      {"frame count 0", uqfx::WriteModelFile(5, {}, 0)},
      {"frame count -2", uqfx::WriteModelFile(5, {Quad()}, -2)},
      {"frame count past the data", uqfx::WriteModelFile(5, {Quad()}, 0x7FFFFFFF)},
      {"second frame cut short", uqfx::WriteModelFile(5, {Quad(), Quad()}, 3)},
  };
  const long long before = fxtest::LiveAllocations();
  for (const auto &f : files) {
    {
      CountedPtr<Model> m = Load(f.second);
      ASSERT_EQ(m->GetFrameCount(), 1) << f.first;
      EXPECT_EQ(m->GetVertexCount(0), 0) << f.first;
      EXPECT_EQ(m->GetFaceCount(0), 0) << f.first;
      QueuedRandom r;
      const ModelEmitPoint p = m->EmitOnSurfaceRandom(r, 0, 1, 1);
      EXPECT_EQ(p.Position.x, 0);
    }
    EXPECT_EQ(fxtest::LiveAllocations(), before) << f.first;
  }
  // Every truncation of a good file loads as one empty frame or a whole model, never more.
  const std::vector<uint8_t> whole = uqfx::WriteModelFile(5, {Quad(), Quad(1)});
  for (size_t n = 0; n < whole.size(); ++n) {
    CountedPtr<Model> m(new Model(whole.data(), int64_t(n)));
    ASSERT_EQ(m->GetFrameCount(), 1) << n;
    EXPECT_EQ(m->GetVertexCount(0), 0) << n;
  }
}

TEST(Model, EmissionPoints) {
  CountedPtr<Model> m = Load(uqfx::WriteModelFile(1, {Quad()}));
  // Vertex by index modulo the count; magnification scales the position only.
  ModelEmitPoint p = m->EmitAtVertex(4, 0, 1, 2);
  EXPECT_EQ(p.Position.x, 0);
  p = m->EmitAtVertex(3, 0, 1, 2);
  EXPECT_EQ(p.Position.x, 6);
  EXPECT_EQ(p.Position.y, 6);
  EXPECT_EQ(p.Normal.z, 1);
  // A left-handed setting negates z of all four vectors.
  p = m->EmitAtVertex(1, 0, 0, 1);
  EXPECT_EQ(p.Normal.z, -1);
  EXPECT_EQ(p.Tangent.x, 1);
  // Face centres, index modulo the face count (4 on two faces is face 0).
  p = m->EmitAtFace(4, 0, 1, 1);
  EXPECT_NEAR(p.Position.x, 1, 1e-6f);
  EXPECT_NEAR(p.Position.y, 1, 1e-6f);
  EXPECT_NEAR(p.Normal.z, 3 * 0.333333343f, 1e-6f);  // weighted, not normalised
  p = m->EmitAtFace(1, 0, 1, 1);
  EXPECT_NEAR(p.Position.x, 2, 1e-6f);
  // Random picks: trunc(r x (n - 1)): r below 1 never takes the last face of two.
  QueuedRandom r;
  r.values = {0.99f};
  p = m->EmitAtRandomFace(r, 0, 1, 1);
  EXPECT_NEAR(p.Position.x, 1, 1e-6f);
  r = QueuedRandom();
  r.values = {1.0f};
  p = m->EmitAtRandomVertex(r, 0, 1, 1);
  EXPECT_EQ(p.Position.x, 3);
  EXPECT_EQ(p.Position.y, 3);
  // On the surface: u = 0.75, v = 0.5 fold to u = 0.25, v = 0.5, wA = 0.25 (face 0: vertices 0, 1, 2).
  r = QueuedRandom();
  r.values = {0.0f, 0.75f, 0.5f};
  p = m->EmitOnSurfaceRandom(r, 0, 1, 1);
  EXPECT_NEAR(p.Position.x, 0.25f * 3, 1e-6f);
  EXPECT_NEAR(p.Position.y, 0.5f * 3, 1e-6f);
  // Frames are taken modulo their count; a vertex-only frame spawns on its vertices.
  uqfx::ModelFileFrame points = Quad();
  points.faces.clear();
  CountedPtr<Model> two = Load(uqfx::WriteModelFile(5, {Quad(), points}));
  r = QueuedRandom();
  r.values = {1.0f};
  p = two->EmitOnSurfaceRandom(r, 3, 1, 1);
  EXPECT_EQ(p.Position.x, 3);
  EXPECT_EQ(two->EmitAtFace(0, 1, 1, 1).Position.x, 0);  // no faces: zero vectors
}

TEST(Model, DeviceBuffers) {
  CountedPtr<Model> m = Load(uqfx::WriteModelFile(5, {Quad(), Quad(1)}));
  CountedPtr<RecordingDevice> device(new RecordingDevice());
  EXPECT_FALSE(m->UploadBuffers(nullptr, false));
  device->failAfter = 3;  // the second frame's index buffer fails
  EXPECT_FALSE(m->UploadBuffers(device.Get(), true));
  EXPECT_FALSE(m->IsUploaded());
  device->failAfter = 1 << 30;
  EXPECT_TRUE(m->UploadBuffers(device.Get(), true));
  EXPECT_TRUE(m->IsUploaded());
  EXPECT_FALSE(m->UploadBuffers(device.Get(), true));  // once only
  auto *vb = static_cast<RecordingVertexBuffer *>(m->GetVertexBuffer(1).Get());
  ASSERT_EQ(vb->data.size(), 4u * 60);
  // Red and blue exchanged in what the device gets; the model keeps its own order.
  EXPECT_EQ(vb->data[56], 30);
  EXPECT_EQ(vb->data[58], 10);
  EXPECT_EQ(vb->data[59], 40);
  EXPECT_EQ(m->frames[1].vertices[0].Color.r, 10);
  auto *ib = static_cast<RecordingIndexBuffer *>(m->GetIndexBuffer(0).Get());
  EXPECT_EQ(ib->strideType, Backend::INDEX_STRIDE_32);
  EXPECT_EQ(ib->indices, (std::vector<int32_t>{0, 1, 2, 2, 1, 3}));
  EXPECT_TRUE(m->BuildWireIndexBuffer(device.Get()));
  EXPECT_TRUE(m->HasWireIndexBuffer());
  auto *wire = static_cast<RecordingIndexBuffer *>(m->GetWireIndexBuffer(0).Get());
  EXPECT_EQ(wire->indices, (std::vector<int32_t>{0, 1, 1, 2, 2, 0, 2, 1, 1, 3, 3, 2}));
  const int made = device->indexBuffers;
  EXPECT_TRUE(m->BuildWireIndexBuffer(device.Get()));
  EXPECT_EQ(device->indexBuffers, made);
}

TEST(Model, SeededMutationRun) {
  const std::vector<std::vector<uint8_t>> seeds = {uqfx::WriteModelFile(0, {Quad()}), uqfx::WriteModelFile(1, {Quad()}),
                                                   uqfx::WriteModelFile(2, {Quad()}),
                                                   uqfx::WriteModelFile(5, {Quad(), Quad(2), Quad(3)})};
  std::mt19937 rng(38);
  damagedfiles::DamageSpec spec;
  spec.maxEdits = 6;
  using damagedfiles::Edit;
  spec.edits = {Edit::Byte, Edit::Bit, Edit::Cut, Edit::Extreme, Edit::Word};
  const long long before = fxtest::LiveAllocations();
  for (int round = 0; round < 3000; ++round) {
    const std::vector<uint8_t> file = damagedfiles::Damage(seeds[size_t(round) % seeds.size()], rng, spec);
    const long long withFile = fxtest::LiveAllocations();
    {
      CountedPtr<Model> m = Load(file);
      ASSERT_GE(m->GetFrameCount(), 1);
      for (int32_t f = 0; f < m->GetFrameCount(); ++f) {
        const int32_t n = m->GetVertexCount(f);
        for (const ModelFace &face : m->frames[size_t(f)].faces) {
          ASSERT_TRUE(face.a >= 0 && face.a < n && face.b >= 0 && face.b < n && face.c >= 0 && face.c < n);
        }
      }
      QueuedRandom r;
      r.values = {0.5f, 0.3f, 0.3f, 1.0f};
      (void)m->EmitOnSurfaceRandom(r, round, 0, 1);
      (void)m->EmitAtFace(round, round, 1, 1);
      (void)m->EmitAtRandomVertex(r, round, 1, 1);
    }
    ASSERT_EQ(fxtest::LiveAllocations(), withFile) << round;
  }
  EXPECT_EQ(fxtest::LiveAllocations(), before);
}

// The back ends' model loader: files through its file interface (the default one when none is given),
// a missing file empty, an empty or damaged file one empty frame, a file cut short by its reader
// refused; nothing left allocated once the models go.
namespace {
struct ShortReader : FileReader {
  size_t Read(void *buffer, size_t size) override {
    std::memset(buffer, 0, size < 8 ? size : 8);
    return size < 8 ? size : 8;
  }
  void Seek(int32_t) override {}
  int32_t GetPosition() override { return 0; }
  size_t GetLength() override { return 400; }
};
struct ShortFiles : FileInterface {
  CountedPtr<FileReader> OpenRead(const char16_t *) override { return CountedPtr<FileReader>(new ShortReader()); }
  CountedPtr<FileWriter> OpenWrite(const char16_t *) override { return nullptr; }
};
}  // namespace

TEST(EffectModelLoader, LoadsFilesThroughTheFileInterface) {
  const long long before = fxtest::LiveAllocations();
  {
    const testscratch::ScratchCwd scratch("effect_models");
    CountedPtr<PyrelithRenderer::ModelLoader> loader = PyrelithRenderer::MakeModelLoader(nullptr, nullptr);
    uqfx::ModelFileFrame tri;
    tri.vertices = {Vertex(0, 0, 0), Vertex(1, 0, 0), Vertex(0, 1, 0)};
    tri.faces = {0, 1, 2};
    std::vector<uint8_t> damaged = uqfx::WriteModelFile(1, {Quad()});
    damaged.resize(damaged.size() - 7);
    const struct {
      const char *name;
      std::vector<uint8_t> bytes;
      int32_t frames, vertices, faces;
    } cases[] = {{"fx/model_tri.efkmodel", uqfx::WriteModelFile(5, {tri, Quad()}), 2, 3, 1},
                 {"fx/model_quad.efkmodel", uqfx::WriteModelFile(1, {Quad()}), 1, 4, 2},
                 {"fx/model_empty.efkmodel", {}, 1, 0, 0},
                 {"fx/model_cut.efkmodel", damaged, 1, 0, 0}};
    for (const auto &c : cases) {
      const std::u16string path = fxtest::WriteFixture(c.name, c.bytes);
      CountedPtr<Model> model = loader->LoadFromPath(path.c_str());
      ASSERT_TRUE(model) << c.name;
      EXPECT_EQ(model->GetFrameCount(), c.frames) << c.name;
      EXPECT_EQ(model->GetVertexCount(0), c.vertices) << c.name;
      EXPECT_EQ(model->GetFaceCount(0), c.faces) << c.name;
      loader->Unload(model);
    }
    // A negative size reads as no data: one empty frame.
    const uint8_t someBytes[4] = {1, 2, 3, 4};
    CountedPtr<Model> negative = loader->LoadFromData(someBytes, -4);
    ASSERT_TRUE(negative);
    EXPECT_EQ(negative->GetFrameCount(), 1);
    EXPECT_EQ(negative->GetVertexCount(0), 0);
    loader->Unload(negative);
    EXPECT_FALSE(loader->LoadFromPath(u"fx/no_such_model.efkmodel"));
    EXPECT_FALSE(loader->LoadFromPath(nullptr));
    // A reader that delivers less than it announced: no model made from zero-filled bytes.
    CountedPtr<PyrelithRenderer::ModelLoader> shortLoader =
        PyrelithRenderer::MakeModelLoader(nullptr, CountedPtr<FileInterface>(new ShortFiles()));
    EXPECT_FALSE(shortLoader->LoadFromPath(u"anything"));
  }
  EXPECT_EQ(fxtest::LiveAllocations(), before);
}
