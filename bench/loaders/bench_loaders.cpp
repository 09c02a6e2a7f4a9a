// The model importers on large inputs: a PMX of 100k vertices and 500 bones (every vertex weighted
// to two bones), a VMD of 100k bone keys (parse, and bake onto that model), and a text .x mesh of
// 100k vertices with normals and coordinates. Writes the files into the folder given (run.sh hands
// them to assimp, natively, as the peer) and prints the best of a few loads in ms and MB/s.

#include <windows.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "BenchModelModule.h"
#include "BenchTiming.h"
#include "FileBytes.h"
#include "MmdWriter.h"
#include "QnBase.h"
#include "QnChar.h"
#include "QnGraphics.h"
#include "QnMemory.h"
#include "QnModelLoader.h"

namespace {

using namespace UqMmd;

// Builds a flat grid of vertices along a straight chain of bones. The vertex count is rounded down
// to a square: 100,000 gives a side of 316 and 99,856 vertices.
Pmx BigPmx(int vertices, int bones) {
  Pmx m;
  for (int b = 0; b < bones; ++b) {
    PmxBone bone;
    const std::wstring number = std::to_wstring(b);
    bone.name = u"b" + std::u16string(number.begin(), number.end());
    // The first bone gets -1, meaning no parent, and each later one hangs on the bone before it.
    bone.parent = b - 1;
    bone.pos[1] = float(b) * 0.1f;
    m.bones.push_back(bone);
  }
  const int side = int(std::sqrt(double(vertices)));
  for (int i = 0; i < side * side; ++i) {
    PmxVertex v;
    v.pos[0] = float(i % side);
    // Spreads the rows over the height of the chain, 50 units for 500 bones.
    v.pos[1] = float(i / side) * float(bones) * 0.1f / float(side);
    v.uv[0] = float(i % side) / float(side);
    v.kind = 1;
    // Maps the row to a bone and leaves room for the next one: with 500 bones the last row, 315,
    // gives 315 * 499 / 316 = 497, so the second index is 498 and stays in range. Only the first
    // weight is set, as PMX's two-bone form takes the second as the remainder.
    v.bones[0] = (i / side) * (bones - 1) / side;
    v.bones[1] = v.bones[0] + 1;
    v.weights[0] = 0.5f;
    m.vertices.push_back(v);
  }
  for (int y = 0; y + 1 < side; ++y)
    for (int x = 0; x + 1 < side; ++x) {
      const uint32_t a = uint32_t(y * side + x);
      // Two triangles per grid cell sharing a diagonal; with a side of 316 the first cell gives 0,
      // 1, 316 and 1, 317, 316.
      m.indices.insert(m.indices.end(), {a, a + 1, a + uint32_t(side), a + 1, a + uint32_t(side) + 1, a + uint32_t(side)});
    }
  PmxMaterial mat;
  mat.name = u"m";
  // The single material has to cover the whole index list.
  mat.faceVertexCount = uint32_t(m.indices.size());
  m.materials = {mat};
  return m;
}

// Writes the keys frame by frame across the bones, so the keys of one bone are not adjacent in the
// file. The division drops a remainder: 100,000 keys for 500 bones give 200 each, on frames 0, 3
// and so on up to 597.
Vmd BigVmd(int keys, int bones) {
  Vmd v;
  const int perBone = keys / bones;
  for (int k = 0; k < perBone; ++k)
    for (int b = 0; b < bones; ++b) {
      VmdBoneKey key;
      // Must match the names BigPmx gives its bones, since motion keys refer to bones by name.
      key.name = "b" + std::to_string(b);
      key.frame = uint32_t(k * 3);
      key.rot[2] = std::sin(float(k) * 0.1f) * 0.2f;
      key.rot[3] = 1;
      key.curves[3] = {20, 80, 100, 30};
      v.bones.push_back(key);
    }
  return v;
}

std::string BigX(int vertices) {
  const int side = int(std::sqrt(double(vertices)));
  std::string s = "xof 0303txt 0032\nFrame Root {\n FrameTransformMatrix { 1.0,0.0,0.0,0.0,0.0,1.0,0.0,0.0,0.0,0.0,1.0,0.0,0.0,0.0,0.0,1.0;; }\n Mesh Grid {\n";
  s += std::to_string(side * side) + ";\n";
  char line[96];
  for (int i = 0; i < side * side; ++i) {
    // Each vertex closes its last number with a semicolon, then a comma follows, or a second
    // semicolon after the last vertex. With a side of 316, vertex 317 reads 1.0;1.5;0.25;, in the
    // file.
    std::snprintf(line, sizeof(line), "%d.0;%d.5;0.25;%s\n", i % side, i / side, i + 1 < side * side ? "," : ";");
    s += line;
  }
  const int faces = (side - 1) * (side - 1);
  s += std::to_string(faces) + ";\n";
  for (int y = 0; y + 1 < side; ++y)
    for (int x = 0; x + 1 < side; ++x) {
      const int a = y * side + x;
      // Faces stay quads here. The list ends at the last cell, which needs both coordinates at
      // their limit.
      std::snprintf(line, sizeof(line), "4;%d,%d,%d,%d;%s\n", a, a + 1, a + side + 1, a + side, (y + 2 == side && x + 2 == side) ? ";" : ",");
      s += line;
    }
  // One normal serves the whole mesh, but the format still wants a face list as long as the mesh's
  // own, so each face repeats index 0 four times.
  s += "  MeshNormals {\n   1;\n   0;0;1;;\n   " + std::to_string(faces) + ";\n";
  for (int f = 0; f < faces; ++f) s += std::string("4;0,0,0,0;") + (f + 1 < faces ? ",\n" : ";\n");
  s += "  }\n  MeshTextureCoords {\n   " + std::to_string(side * side) + ";\n";
  for (int i = 0; i < side * side; ++i) {
    std::snprintf(line, sizeof(line), "%.4f;%.4f;%s\n", float(i % side) / float(side), float(i / side) / float(side),
                  i + 1 < side * side ? "," : ";");
    s += line;
  }
  s += "  }\n }\n}\n";
  return s;
}

using Builder = int (*)(const MV1_LOAD_SOURCE *, MV1_READ_MODEL *);

// Returns the best time in seconds, or -1 if the last build failed. Initialising and releasing the
// model are timed along with the build.
double Load(Builder builder, const Bytes &file, const wchar_t *folder, const wchar_t *title) {
  static MV1_LOAD_SOURCE source;
  MV1CaptureLoadSettings(&source.Settings);
  Bytes image = file;
  // The added zero byte lies beyond FileSize, which keeps the length of the file itself. The
  // source points into this local copy, so it is only valid during the call.
  image.push_back(0);
  source.FileImage = image.data();
  source.FileSize = int32_t(file.size());
  source.FilePath = L"bench.dat";
  source.FileTitle = title;
  source.FolderPath = folder;
  int result = 0;
  const double seconds = bench::BestSeconds(3, [&] {
    MV1_READ_MODEL model;
    MV1Read_InitModel(&model);
    result = builder(&source, &model);
    MV1Read_TermModel(&model);
  });
  return result == 0 ? seconds : -1;
}

}  // namespace

int main(int argc, char **argv) {
  const std::string dir = argc > 1 ? argv[1] : ".";
  bench::StartModelModule();
  // 100k vertices and keys (10k in a smoke run).
  const int count = bench::Scaled(100000, 10000);
  const Bytes pmx = WritePmx(BigPmx(count, 500));
  const Bytes vmd = WriteVmd(BigVmd(count, 500));
  const std::string x = BigX(count);
  filebytes::WriteBytes(dir + "/big.pmx", pmx.data(), pmx.size());
  filebytes::WriteBytes(dir + "/big.x", x.data(), x.size());
  // The result is ignored because the folder may be there from an earlier run.
  CreateDirectoryA((dir + "/motion").c_str(), nullptr);
  filebytes::WriteBytes(dir + "/motion/big000.vmd", vmd.data(), vmd.size());
  const std::wstring motionDir(dir.begin(), dir.end());
  const std::wstring folder = motionDir + L"\\motion";
  // Without a folder and with another title this load times the model alone; the later one names
  // the motion folder and the title that big000.vmd begins with.
  const double pmxSeconds = Load(PMX_BuildReadModel, pmx, nullptr, L"none");
  std::printf("PMX %dk vertices, 500 bones (%.1f MB): %.1f ms, %.1f MB/s\n", count / 1000, double(pmx.size()) / 1e6,
              pmxSeconds * 1e3, double(pmx.size()) / 1e6 / pmxSeconds);
  VMD_BASE_DATA data;
  const double vmdSeconds = bench::BestSeconds(3, [&] {
    VMD_ReadBaseData(&data, vmd.data(), vmd.size());
    VMD_FreeBaseData(&data);
  });
  std::printf("VMD %dk keys (%.1f MB) parsed: %.1f ms\n", count / 1000, double(vmd.size()) / 1e6, vmdSeconds * 1e3);
  // This is the time of the whole load, model included, not just what the motion adds.
  const double bakeSeconds = Load(PMX_BuildReadModel, pmx, folder.c_str(), L"big");
  // The last key's frame: 3 * (200 - 1) = 597 for 100,000 keys.
  std::printf("PMX with the VMD baked (%d frames): %.1f ms\n", 3 * (count / 500 - 1), bakeSeconds * 1e3);
  const double xSeconds = Load(XFile_BuildFromImage, Bytes(x.begin(), x.end()), nullptr, L"x");
  std::printf(".x text %dk vertices (%.1f MB): %.1f ms, %.1f MB/s\n", count / 1000, double(x.size()) / 1e6,
              xSeconds * 1e3, double(x.size()) / 1e6 / xSeconds);
  // A failed load shows here as -1000.00.
  std::printf("RESULT pmx_ms=%.2f x_ms=%.2f vmd_ms=%.2f bake_ms=%.2f\n", pmxSeconds * 1e3, xSeconds * 1e3, vmdSeconds * 1e3,
              bakeSeconds * 1e3);
  return 0;
}
