// What the model tests share: a fixture that brings the graphics module up on the recording back end
// (a hardware device as far as the model module can tell) and the model module with it, checking that
// everything is freed at the end; .mv1 files made by the writer in tools/; loads from memory and from
// files; the log file for counting the lines a failure writes.
#pragma once

#include <windows.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "FileBytes.h"
#include "LoaderThreads.h"
#include "LogFile.h"
#include "QnASyncLoad.h"
#include "QnBase.h"
#include "QnChar.h"
#include "QnFile.h"
#include "QnLog.h"
#include "QnModel.h"
#include "RecordingBackEnd.h"
#include "ScratchDir.h"
#include "UqMv1.h"
#include "UqMv1Builder.h"

using Bytes = std::vector<uint8_t>;

using filebytes::WriteBytes;
using testlog::ReadLog;

inline int CountLines(const std::string &text) {
  int lines = 0;
  for (char c : text) lines += c == '\n';
  return lines;
}

inline std::wstring CurrentDir() {
  wchar_t dir[1024];
  Stream_GetCurrentDir(dir, sizeof(dir));
  return dir;
}

class ModelTest : public GraphicsTest {
 protected:
  void SetUp() override {
    GraphicsTest::SetUp();
    StartUp(true);
    Char_SetupDefaultFormats();
    Base_InitSinTable();
    savedSettings = g_MV1Module.Settings;
    ASSERT_EQ(0, MV1InitializeModule());
    ASSERT_EQ(1, g_MV1Module.Ready);
    Log_TerminateFile();
    SetLogOutputEnabled(1);
    Log_InitializeFile();
  }

  void TearDown() override {
    testloader::Stop();
    MV1ShutdownModule();
    g_MV1Module.Settings = savedSettings;
    Log_TerminateFile();
    GraphicsTest::TearDown();
  }

  void StartLoader() {
    ASSERT_TRUE(testloader::Start(4));
  }

  // A base read from a file image in memory, as the load hands it to the .mv1 reader (from the
  // model's folder `from`, the current one when empty); -1 on failure.
  int ReadBase(const Bytes &file, const MV1_LOAD_SETTINGS *settings = nullptr, const std::wstring &from = {}) {
    MV1_LOAD_SOURCE *source = new MV1_LOAD_SOURCE{};
    if (settings != nullptr) source->Settings = *settings;
    else MV1CaptureLoadSettings(&source->Settings);
    Bytes image = file;
    image.push_back(0);
    folder = from.empty() ? CurrentDir() : from;
    source->FileImage = image.data();
    source->FileSize = int32_t(file.size());
    source->FilePath = L"memory.mv1";
    source->FileTitle = L"memory";
    source->FolderPath = folder.c_str();
    const int base = MV1LoadMV1Image(source, 0);
    delete source;
    return base;
  }

  // A Model handle made from an image in memory (base and first instance), or -1.
  int MakeModel(const Bytes &file, const MV1_LOAD_SETTINGS *settings = nullptr) {
    return ModelFromBase(ReadBase(file, settings));
  }

  // A Model handle of pack drawing made from an image in memory, or -1. Pack drawing needs shaders, which
  // the recording back end does not claim: they are claimed for the load only.
  int MakePackDrawModel(const Bytes &file) {
    MV1_LOAD_SETTINGS settings;
    MV1CaptureLoadSettings(&settings);
    settings.UsePackDraw = 1;
    const int shaders = g_GraphicsSystem.ShadersAvailable;
    g_GraphicsSystem.ShadersAvailable = 1;
    const int model = MakeModel(file, &settings);
    g_GraphicsSystem.ShadersAvailable = shaders;
    return model;
  }

  // A Model handle holding the base's first instance, or -1 (a base that makes none is deleted).
  int ModelFromBase(int base) {
    if (base < 0) return -1;
    const int model = Handle_Create(HANDLE_TYPE_MODEL, 0, -1);
    if (model < 0 || MV1MakeModel(model, base, 0) < 0) {
      Handle_Delete(model);
      Handle_Delete(base);
      return -1;
    }
    return model;
  }

  // A Model handle made from a read model by the converter, as if loaded from `path`; -1 on failure.
  int ConvertReadModel(MV1_READ_MODEL *read, const wchar_t *path, const wchar_t *title,
                       const MV1_LOAD_SETTINGS *settings = nullptr, const wchar_t *directory = nullptr) {
    MV1_LOAD_SOURCE source = {};
    if (settings != nullptr) source.Settings = *settings;
    else MV1CaptureLoadSettings(&source.Settings);
    source.FilePath = path;
    source.FileTitle = title;
    return ModelFromBase(MV1Read_ConvertToModelBase(&source, read, directory, nullptr, 0));
  }

  MV1_BASE_MODEL *BaseOf(int model) { return MV1_GetModel(model)->Base; }

  std::wstring folder;
  MV1_LOAD_SETTINGS savedSettings = {};
};

// A read model for the converter's tests, freed with its blocks.
struct ReadModel {
  MV1_READ_MODEL model;
  ReadModel() {
    MV1Read_InitModel(&model);
    model.CharCodeFormat = Char_GetNarrowFormat();
  }
  ~ReadModel() { MV1Read_TermModel(&model); }
  ReadModel(const ReadModel &) = delete;
  ReadModel &operator=(const ReadModel &) = delete;
  template <typename T> T *Alloc(size_t n) {
    return static_cast<T *>(MemChain_Alloc(uint64_t(n) * sizeof(T) + 16, &model.MemChain, nullptr, 0));
  }
  // A mesh of the given positions and polygons (corner lists of position numbers); no normals.
  MV1_READ_MESH *Mesh(MV1_READ_FRAME *frame, const std::vector<VEC3F> &positions,
                      const std::vector<std::vector<int>> &polygons, MV1_READ_MATERIAL *material) {
    MV1_READ_MESH *mesh = MV1Read_AddMesh(&model, frame);
    if (material != nullptr) MV1Read_AddMeshMaterial(mesh, material);
    mesh->PositionCount = int(positions.size());
    mesh->Positions = Alloc<VEC3F>(positions.size());
    std::copy(positions.begin(), positions.end(), mesh->Positions);
    size_t corners = 3;
    for (auto &p : polygons) corners = std::max(corners, p.size());
    MV1Read_SetupMeshFaceBuffer(&model, mesh, int(polygons.size()), int(corners));
    for (size_t f = 0; f < polygons.size(); ++f) {
      mesh->Faces[f].IndexCount = uint32_t(polygons[f].size());
      for (size_t k = 0; k < polygons[f].size(); ++k) mesh->Faces[f].VertexIndex[k] = uint32_t(polygons[f][k]);
    }
    return mesh;
  }
};

inline Bytes WriteMv1(const UqMv1::Model &model, UqMv1::WriteInfo *info = nullptr) { return UqMv1::Write(model, info); }

// A TGA file for the texture tests: uncompressed true colour, 24 or 32 bits, bottom row first; pixel(x, y) gives RGBA.
template <class PIXEL> Bytes Tga(int width, int height, int bits, PIXEL pixel) {
  Bytes out = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, uint8_t(width), uint8_t(width >> 8), uint8_t(height),
               uint8_t(height >> 8), uint8_t(bits), uint8_t(bits == 32 ? 8 : 0)};
  for (int y = height - 1; y >= 0; --y)
    for (int x = 0; x < width; ++x) {
      const std::array<uint8_t, 4> p = pixel(x, y);
      out.insert(out.end(), {p[2], p[1], p[0]});
      if (bits == 32) out.push_back(p[3]);
    }
  return out;
}
inline Bytes FlatTga(int width, int height, uint8_t r, uint8_t g, uint8_t b) {
  return Tga(width, height, 24, [&](int, int) { return std::array<uint8_t, 4>{r, g, b, 255}; });
}

// A model's folder beside a folder of textures, under one scratch folder, for texture paths that
// lead up and out of the model's folder: models/tex/inside.tga (4 x 4) and textures/out.tga (16 x 16);
// the cases name them every way a model file may, with the width each gives (8: the placeholder).
struct TextureFolders {
  struct Case {
    std::string path;
    int width;
  };
  explicit TextureFolders(const std::string &name) : scratch(name) {
    std::filesystem::create_directories(scratch.path() / "models" / "tex");
    std::filesystem::create_directories(scratch.path() / "textures");
    WriteBytes(scratch.narrow("models/tex/inside.tga"), FlatTga(4, 4, 10, 20, 30));
    WriteBytes(scratch.narrow("textures/out.tga"), FlatTga(16, 16, 10, 20, 30));
  }
  std::wstring ModelFolder() const { return scratch.wide(L"models"); }
  std::vector<Case> Cases() const {
    return {{"tex/inside.tga", 4},         {"tex\\inside.tga", 4},  {"../textures/out.tga", 16},
            {"tex/../../textures/out.tga", 16}, {scratch.narrow("textures\\out.tga"), 16}, {"../textures/missing.tga", 8}};
  }
  testscratch::ScratchDir scratch;
};

inline UqMv1::BuildVertex Vtx(float x, float y, float z, std::vector<std::pair<int, float>> bones = {}) {
  UqMv1::BuildVertex v;
  v.position = {x, y, z};
  v.normal = {0, 0, -1};
  v.bones = std::move(bones);
  return v;
}

// A chain of `frames` frames with one quad mesh and its material on the last.
inline UqMv1::Model ChainWithOneQuad(int frames = 1) {
  UqMv1::Builder b;
  int parent = -1;
  for (int i = 0; i < frames; ++i) parent = b.AddFrame("f" + std::to_string(i), parent);
  const int material = b.AddMaterial("M", {1, 1, 1, 1});
  b.AddMesh(parent, material, {Vtx(0, 0, 0), Vtx(1, 0, 0), Vtx(0, 1, 0), Vtx(1, 1, 0)}, {0, 1, 2, 2, 1, 3});
  return b.Finish();
}

// A unit cube of twelve triangles on one frame, each face with its own four corners (24 vertices).
inline void AddCube(UqMv1::Builder &b, int frame, int material, float size = 1.0f, bool sharedCorners = false) {
  std::vector<UqMv1::BuildVertex> v;
  std::vector<int> idx;
  const float s = size;
  const float corners[8][3] = {{0, 0, 0}, {s, 0, 0}, {s, s, 0}, {0, s, 0}, {0, 0, s}, {s, 0, s}, {s, s, s}, {0, s, s}};
  const int faces[6][4] = {{0, 3, 2, 1}, {4, 5, 6, 7}, {0, 1, 5, 4}, {3, 7, 6, 2}, {0, 4, 7, 3}, {1, 2, 6, 5}};
  if (sharedCorners) {
    for (auto &c : corners) v.push_back(Vtx(c[0], c[1], c[2]));
    for (auto &f : faces) idx.insert(idx.end(), {f[0], f[1], f[2], f[0], f[2], f[3]});
  } else {
    for (auto &f : faces) {
      const int base = int(v.size());
      for (int k = 0; k < 4; ++k) v.push_back(Vtx(corners[f[k]][0], corners[f[k]][1], corners[f[k]][2]));
      idx.insert(idx.end(), {base, base + 1, base + 2, base, base + 2, base + 3});
    }
  }
  b.AddMesh(frame, material, v, idx);
}

// One frame holding a cube.
inline UqMv1::Model SmallCube() {
  UqMv1::Builder b;
  const int frame = b.AddFrame("Cube");
  AddCube(b, frame, b.AddMaterial("M", {1, 1, 1, 1}));
  return b.Finish();
}

// Long-double 4x4 row-vector matrices: the references of the matrix tests.
using LMat = long double[4][4];

inline void LIdentity(LMat m) {
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) m[r][c] = r == c;
}
inline void LMultiply(LMat out, LMat a, LMat b) {
  LMat r;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      r[i][j] = 0;
      for (int k = 0; k < 4; ++k) r[i][j] += a[i][k] * b[k][j];
    }
  std::memcpy(out, r, sizeof(r));
}
inline void LAxis(LMat out, int axis, long double angle) {
  LIdentity(out);
  const long double s = std::sin(angle), c = std::cos(angle);
  const int i = (axis + 1) % 3, j = (axis + 2) % 3;
  out[i][i] = c;
  out[i][j] = s;
  out[j][i] = -s;
  out[j][j] = c;
}

// The same references as values.
namespace modelref {

using LM = std::array<std::array<long double, 4>, 4>;  // row-vector convention

inline LM Ident() {
  LM m{};
  for (int i = 0; i < 4; ++i) m[i][i] = 1;
  return m;
}
inline LM Mul(const LM &a, const LM &b) {
  LM r{};
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      for (int k = 0; k < 4; ++k) r[i][j] += a[i][k] * b[k][j];
  return r;
}
inline LM Translation(long double x, long double y, long double z) {
  LM m = Ident();
  m[3][0] = x, m[3][1] = y, m[3][2] = z;
  return m;
}
inline LM Axis(int axis, long double angle) {
  LMat t;
  LAxis(t, axis, angle);
  LM m;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) m[r][c] = t[r][c];
  return m;
}
// Every element of got against the reference within tolerance.
inline void ExpectMatrix(const LM &want, const MAT4F &got, double tolerance, const char *what) {
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c)
      EXPECT_NEAR(double(want[r][c]), got.m[r][c], tolerance) << what << " element " << r << "," << c;
}

}  // namespace modelref
