// Loading a 100k-triangle skinned model: the .mv1 reader (decode, records, preparation) in MB/s of the
// file and of its decoded image, against the same model built through the read-model operations that
// the importers of other formats use, and the reader's LZ stage against zlib's inflate of the same
// image as a peer, each pair in alternating rounds. Prints times and ratios; run under Wine with
// scripts/wine-run.sh.

#include <windows.h>

#include <zlib.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "BenchModelModule.h"
#include "BenchTiming.h"
#include "QnArchive_.h"
#include "QnBase.h"
#include "QnChar.h"
#include "QnGraphics.h"
#include "QnMemory.h"
#include "QnModel.h"
#include "UqMv1.h"
#include "UqMv1Builder.h"

namespace {

using namespace UqMv1;

// One generated cylinder is kept in two forms: a finished Model, which Write turns into file
// bytes, and plain vertex, index and bone lists, which BuildReadModel copies into a read model.
// ReadMv1 and BuildReadModel hand back base handles, and main deletes these inside the timed
// lambdas, so a round's time includes freeing what it loaded or converted. The module must be
// started before any of this and shut down last. The cost of conversion alone is found by
// subtraction, since it needs a freshly built read model each round.
struct Skinned {
  Model model;
  std::vector<BuildVertex> vertices;
  std::vector<int> indices;
  std::vector<int> bones;
};

// A cylinder of rings around a chain of 60 bones; each vertex follows the two bones nearest to it.
Skinned MakeModel(int triangles, int boneCount = 60) {
  Skinned s;
  Builder b;
  const int root = b.AddFrame("Root");
  int parent = root;
  // The assignment inside push_back makes each new frame the parent of the next, so the bones form
  // one chain, each a unit above the one before. BuildReadModel repeats the same offsets.
  for (int i = 0; i < boneCount; ++i) s.bones.push_back(parent = b.AddFrame("Bone" + std::to_string(i), parent, {{0, 1, 0}, {}, {1, 1, 1}, 0}));
  const int sides = 64;
  // Two triangles per side and band: 100000 / 128 gives 781 bands, so 782 rings, 50048 vertices
  // and 99968 triangles. At least 128 triangles must be asked for, because the height below
  // divides by rings - 1.
  const int rings = triangles / (2 * sides) + 1;
  for (int r = 0; r < rings; ++r) {
    const float height = float(boneCount) * float(r) / float(rings - 1);
    // The limit keeps bone + 1 inside the chain: on the last ring of 60 bones the height is 60,
    // and 58 is used. Lower down, height 12.25 gives bone 12 with weight 0.75 and bone 13 with
    // 0.25.
    const int bone = std::min(boneCount - 2, int(height));
    const float w = height - float(bone);
    for (int k = 0; k < sides; ++k) {
      const float a = 6.2831853f * float(k) / float(sides);
      BuildVertex v;
      v.position = {std::cos(a), height, std::sin(a)};
      v.normal = {std::cos(a), 0, std::sin(a)};
      v.u = float(k) / float(sides);
      v.v = height / float(boneCount);
      v.bones = {{s.bones[size_t(bone)], 1.0f - w}, {s.bones[size_t(bone + 1)], w}};
      s.vertices.push_back(v);
    }
  }
  for (int r = 0; r + 1 < rings; ++r)
    for (int k = 0; k < sides; ++k) {
      // The modulo closes the cylinder without a duplicate column of vertices. In ring 0, side 63
      // gives a = 63 and c = 0, so the triangles are 63, 127, 0 and 0, 127, 64.
      const int a = r * sides + k, c = r * sides + (k + 1) % sides;
      s.indices.insert(s.indices.end(), {a, a + sides, c, c, a + sides, c + sides});
    }
  b.AddMesh(root, b.AddMaterial("Skin", {1, 1, 1, 1}), s.vertices, s.indices);
  s.model = b.Finish();
  return s;
}

// Loads from bytes already in memory, so reading a disk is not timed. The caller must delete the
// returned base; main takes a negative value as a failed load.
int ReadMv1(const std::vector<uint8_t> &file) {
  // Value-initialised, so that the fields not set below don't hold stray values.
  MV1_LOAD_SOURCE *source = new MV1_LOAD_SOURCE{};
  MV1CaptureLoadSettings(&source->Settings);
  source->FileImage = file.data();
  source->FileSize = int32_t(file.size());
  source->FilePath = L"bench.mv1";
  source->FileTitle = L"bench";
  source->FolderPath = L"";
  const int base = MV1LoadMV1Image(source, 0);
  delete source;
  return base;
}

// The same model through the read-model operations, as an importer fills it.
// With convert, the read model also becomes a base (the handle is returned; -1 otherwise).
int BuildReadModel(const Skinned &s, bool convert = false) {
  MV1_READ_MODEL model;
  MV1Read_InitModel(&model);
  // The names added below are narrow strings, so the narrow format is set before the first of
  // them.
  model.CharCodeFormat = Char_GetNarrowFormat();
  MV1_READ_FRAME *root = MV1Read_AddFrame(&model, "Root", nullptr);
  std::vector<MV1_READ_FRAME *> bones;
  MV1_READ_FRAME *parent = root;
  for (size_t i = 0; i < s.bones.size(); ++i) {
    parent = MV1Read_AddFrame(&model, ("Bone" + std::to_string(i)).c_str(), parent);
    parent->Translate = VEC3F{0, 1, 0};
    bones.push_back(parent);
  }
  MV1_READ_MATERIAL *material = MV1Read_AddMaterial(&model, "Skin");
  MV1_READ_MESH *mesh = MV1Read_AddMesh(&model, root);
  MV1Read_AddMeshMaterial(mesh, material);
  const int count = int(s.vertices.size());
  mesh->PositionCount = count;
  // One block holds all the positions and then one float per vertex, which is why the outline
  // scales start at Positions + count. It is taken from the model's own chain, so nothing here
  // frees it singly.
  mesh->Positions = static_cast<VEC3F *>(MemChain_Alloc(uint64_t(count) * (sizeof(VEC3F) + sizeof(float)), &model.MemChain, nullptr, 0));
  mesh->ToonOutlineScales = reinterpret_cast<float *>(mesh->Positions + count);
  mesh->NormalCount = count;
  mesh->Normals = static_cast<VEC3F *>(MemChain_Alloc(uint64_t(count) * sizeof(VEC3F), &model.MemChain, nullptr, 0));
  mesh->UVCount[0] = count;
  // Four floats are reserved per vertex and the first two are filled: vertex 3 has its u at index
  // 12 and its v at 13.
  mesh->UVs[0] = static_cast<float *>(MemChain_Alloc(uint64_t(count) * 4 * sizeof(float), &model.MemChain, nullptr, 0));
  for (int i = 0; i < count; ++i) {
    const BuildVertex &v = s.vertices[size_t(i)];
    mesh->Positions[i] = VEC3F{v.position.x, v.position.y, v.position.z};
    mesh->Normals[i] = VEC3F{v.normal.x, v.normal.y, v.normal.z};
    mesh->UVs[0][4 * i] = v.u;
    mesh->UVs[0][4 * i + 1] = v.v;
  }
  const int faces = int(s.indices.size() / 3);
  // The face buffer has to be set up before the loop writes through mesh->Faces.
  MV1Read_SetupMeshFaceBuffer(&model, mesh, faces, 3);
  for (int f = 0; f < faces; ++f) {
    MV1_READ_FACE &face = mesh->Faces[f];
    face.IndexCount = 3;
    // Position, normal and UV share one index because the generator makes exactly one of each per
    // vertex. Face 2 takes entries 6, 7 and 8.
    for (int k = 0; k < 3; ++k) face.VertexIndex[k] = face.NormalIndex[k] = face.UVIndex[0][k] = uint32_t(s.indices[size_t(3 * f + k)]);
  }
  // One skin weight per bone with the positions it moves.
  std::vector<std::vector<MV1_READ_SKINWEIGHT_DATA>> perBone(bones.size());
  // Turns weights listed by vertex into lists by bone. The root was the first frame added and the
  // bones followed in order, so frame 1 is Bone0 and frame - 1 indexes perBone.
  for (int i = 0; i < count; ++i)
    for (auto [frame, weight] : s.vertices[size_t(i)].bones) perBone[size_t(frame - 1)].push_back({uint32_t(i), weight});
  for (size_t bone = 0; bone < bones.size(); ++bone) {
    // Bones that move no vertex get no skin weight, which also avoids an empty allocation.
    if (perBone[bone].empty()) continue;
    MV1_READ_SKINWEIGHT *w = MV1Read_AddSkinWeight(&model);
    w->BoneFrame = bones[bone]->Index;
    w->DataCount = int32_t(perBone[bone].size());
    w->Data = static_cast<MV1_READ_SKINWEIGHT_DATA *>(
        MemChain_Alloc(perBone[bone].size() * sizeof(MV1_READ_SKINWEIGHT_DATA), &model.MemChain, nullptr, 0));
    std::memcpy(w->Data, perBone[bone].data(), perBone[bone].size() * sizeof(MV1_READ_SKINWEIGHT_DATA));
    MV1Read_AddMeshSkinWeight(mesh, w);
  }
  // Stays -1 unless a conversion is asked for, so a build-only call has no base to delete.
  int base = -1;
  if (convert) {
    MV1_LOAD_SOURCE source = {};
    MV1CaptureLoadSettings(&source.Settings);
    source.FilePath = L"bench.x";
    source.FileTitle = L"bench";
    base = MV1Read_ConvertToModelBase(&source, &model, nullptr, nullptr, 0);
  }
  // Must come after the conversion, which takes the read model as its input.
  MV1Read_TermModel(&model);
  return base;
}

}  // namespace

int main() {
  bench::StartModelModule();
  const Skinned s = MakeModel(100000);
  WriteInfo info;
  // Write also leaves the decoded image in info, which later serves as the size for the MB/s
  // figures and as zlib's input.
  const std::vector<uint8_t> file = Write(s.model, &info);
  const double fileMB = double(file.size()) / 1e6, imageMB = double(info.image.size()) / 1e6;
  std::printf("model: %zu triangles, %zu vertices; file %.2f MB, decoded %.2f MB\n", s.indices.size() / 3,
              s.vertices.size(), fileMB, imageMB);

  int triangles = 0;
  // Times come back in the order of the lambdas: loads[0] is the .mv1 load, loads[1] the builder.
  const std::vector<double> loads = bench::BestSecondsEach(7, {[&] {
                                                                 const int base = ReadMv1(file);
                                                                 // Taken from the loaded base rather than from the
                                                                 // generator, so the printed count shows what the
                                                                 // reader produced; -1 means that the load failed.
                                                                 triangles =
                                                                     base >= 0 ? MV1_GetBase(base)->HeaderValue164 : -1;
                                                                 Handle_Delete(base);
                                                               },
                                                               [&] { BuildReadModel(s); }});
  const double mv1 = loads[0], readModel = loads[1];
  std::printf(".mv1 load (decode, records, preparation): %.2f ms = %.1f MB/s of file, %.1f MB/s decoded (%d triangles)\n",
              mv1 * 1e3, fileMB / mv1, imageMB / mv1, triangles);
  std::printf("read-model builder (records only, no conversion): %.2f ms; .mv1 load / builder = %.2f\n", readModel * 1e3,
              mv1 / readModel);
  const double converted = bench::BestSeconds(5, [&] { Handle_Delete(BuildReadModel(s, true)); });
  std::printf("read model built and converted to a base: %.2f ms; .mv1 load / (build + conversion) = %.2f\n",
              converted * 1e3, mv1 / converted);
  // The conversion alone on a 100k-vertex model skinned over 200 bones.
  const Skinned big = MakeModel(200000, 200);
  // Both lambdas build and tear down the same read model, so that cost cancels in the difference
  // printed below. What is left is the conversion and the deletion of its base.
  const std::vector<double> bigTimes =
      bench::BestSecondsEach(3, {[&] { BuildReadModel(big); }, [&] { Handle_Delete(BuildReadModel(big, true)); }});
  const double bigBuild = bigTimes[0], bigConvert = bigTimes[1];
  std::printf("conversion of a %zu-vertex, 200-bone read model (%zu triangles): %.2f ms\n", big.vertices.size(),
              big.indices.size() / 3, (bigConvert - bigBuild) * 1e3);

  // The LZ stage against zlib on the same decoded image.
  std::vector<uint8_t> out(info.image.size());
  // Starts as the worst-case capacity; compress2 replaces it with the packed length. Later code
  // must therefore use zipped, not z.size(), as the size of the stream.
  uLongf zipped = compressBound(uLong(info.image.size()));
  std::vector<uint8_t> z(zipped);
  compress2(z.data(), &zipped, info.image.data(), uLong(info.image.size()), 6);
  const std::vector<double> decodes =
      bench::BestSecondsEach(9, {[&] { Archive_DecodeLZ(file.data() + 4, file.size() - 4, out.data(), out.size()); },
                                 [&] {
                                   // Set afresh in each round because uncompress reads it as
                                   // capacity and overwrites it with the decoded length.
                                   uLongf size = uLongf(out.size());
                                   uncompress(out.data(), &size, z.data(), zipped);
                                 }});
  const double lz = decodes[0], inflate = decodes[1];
  std::printf("LZ decode %.2f ms (%.1f MB/s), zlib inflate %.2f ms (%.1f MB/s, %.2f MB packed); LZ / inflate = %.2f\n",
              lz * 1e3, imageMB / lz, inflate * 1e3, imageMB / inflate, double(zipped) / 1e6, lz / inflate);
  MV1ShutdownModule();
  return 0;
}
