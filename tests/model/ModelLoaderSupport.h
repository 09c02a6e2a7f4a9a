// What the importer tests share: a fixture that builds read models from file images through the
// importers' builders, finds records in them, checks that a failure logs one line and leaves nothing
// allocated, and a seeded mutation run.
#pragma once

#include <windows.h>

#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "ByteDamage.h"
#include "ModelTestSupport.h"
#include "QnModelLoader.h"

using ReadModelBuilder = int (*)(const MV1_LOAD_SOURCE *, MV1_READ_MODEL *);
using Loader = int (*)(const MV1_LOAD_SOURCE *, int);

class ModelLoaderTest : public ModelTest {
 protected:
  void SetUp() override {
    ModelTest::SetUp();
    MV1Read_InitModel(&rm);
    source = new MV1_LOAD_SOURCE{};
    MV1CaptureLoadSettings(&source->Settings);
  }
  void TearDown() override {
    MV1Read_TermModel(&rm);
    delete source;
    ModelTest::TearDown();
  }

  // Fills source for an image (kept alive in image); folder null: no motion search on disk.
  void SetSource(const Bytes &file, const wchar_t *folder = nullptr, const wchar_t *title = L"model") {
    image = file;
    image.push_back(0);
    source->FileImage = image.data();
    source->FileSize = int32_t(file.size());
    source->FilePath = L"model.dat";
    source->FileTitle = title;
    source->FolderPath = folder;
    source->FileReader = nullptr;
  }

  // A read model built from an image (the previous one released first).
  int Build(ReadModelBuilder builder, const Bytes &file, const wchar_t *folder = nullptr, const wchar_t *title = L"model") {
    MV1Read_TermModel(&rm);
    MV1Read_InitModel(&rm);
    SetSource(file, folder, title);
    return builder(source, &rm);
  }

  // A load that must fail: -1 from the loader, `lines` log lines, nothing left allocated.
  void ExpectCleanFailure(Loader loader, const Bytes &file, int lines = 1, const char *fragment = nullptr) {
    SetSource(file);
    const int blocks = Memory_GetAllocCount();
    const std::string before = ReadLog();
    EXPECT_EQ(-1, loader(source, 0));
    const std::string after = ReadLog();
    const std::string added = after.substr(before.size());
    EXPECT_EQ(lines, CountLines(added)) << added;
    if (fragment != nullptr) {
      EXPECT_NE(std::string::npos, added.find(fragment)) << added;
    }
    EXPECT_EQ(blocks, Memory_GetAllocCount());
  }

  // Seeded mutation run over fixtures through a loader: no crash, nothing left allocated. Returns how
  // many mutated inputs still loaded into a read model.
  int MutationRun(Loader loader, ReadModelBuilder builder, const std::vector<Bytes> &fixtures, int runs, uint32_t seed) {
    std::mt19937 rng(seed);
    // The magic stays, so that the damage reaches the records; one file in eight is also cut short.
    damagedfiles::DamageSpec spec;
    spec.keep = 4, spec.eraseMax = 8, spec.cutOneIn = 8;
    using damagedfiles::Edit;
    spec.edits = {Edit::Bit, Edit::Byte, Edit::Extreme, Edit::Word, Edit::Erase};
    Log_TerminateFile();
    SetLogOutputEnabled(0);
    const int blocks = Memory_GetAllocCount();
    int built = 0;
    for (int run = 0; run < runs; ++run) {
      SetSource(damagedfiles::Damage(fixtures[rng() % fixtures.size()], rng, spec));
      if (run % 2 == 0) {
        const int base = loader(source, 0);  // a base the converter made is deleted again
        if (base >= 0) Handle_Delete(base);
      } else {
        MV1_READ_MODEL model;
        MV1Read_InitModel(&model);
        built += builder(source, &model) == 0;
        MV1Read_TermModel(&model);
      }
      if (blocks != Memory_GetAllocCount()) {
        SetLogOutputEnabled(1);
        Log_InitializeFile();
        ADD_FAILURE() << "leak at run " << run;
        return built;
      }
    }
    SetLogOutputEnabled(1);
    Log_InitializeFile();
    return built;
  }

  MV1_READ_FRAME *Frame(const wchar_t *name) {
    for (MV1_READ_FRAME *f = rm.FrameFirst; f != nullptr; f = f->Next)
      if (f->NameW != nullptr && std::wstring(f->NameW) == name) return f;
    return nullptr;
  }
  MV1_READ_MESH *Mesh(int index) {
    MV1_READ_MESH *m = rm.MeshFirst;
    for (int i = 0; i < index && m != nullptr; ++i) m = m->Next;
    return m;
  }
  MV1_READ_ANIMSET *AnimSet(const wchar_t *name) {
    for (MV1_READ_ANIMSET *s = rm.AnimSetFirst; s != nullptr; s = s->Next)
      if (std::wstring(s->NameW) == name) return s;
    return nullptr;
  }
  MV1_READ_ANIM *AnimOf(MV1_READ_ANIMSET *set, const MV1_READ_FRAME *frame) {
    for (MV1_READ_ANIM *a = set->AnimFirst; a != nullptr; a = a->NextInSet)
      if (a->TargetFrameIndex == frame->Index) return a;
    return nullptr;
  }
  static MV1_READ_KEYSET *KeySet(MV1_READ_ANIM *anim, int kind) {
    for (MV1_READ_KEYSET *k = anim->KeySetFirst; k != nullptr; k = k->NextInAnim)
      if ((k->Type | k->DataType << 8) == kind) return k;
    return nullptr;
  }

  MV1_READ_MODEL rm = {};
  MV1_LOAD_SOURCE *source = nullptr;
  Bytes image;
};

// The Bezier value of a VMD curve (control bytes x1, y1, x2, y2) at t, by bisection on x to 1e-7:
// an oracle independent of the importers' half-step iteration.
inline double ReferenceBezier(const std::array<uint8_t, 4> &c, double t) {
  const double x1 = c[0] / 127.0, y1 = c[1] / 127.0, x2 = c[2] / 127.0, y2 = c[3] / 127.0;
  auto bx = [&](double u) { return 3 * (1 - u) * (1 - u) * u * x1 + 3 * (1 - u) * u * u * x2 + u * u * u; };
  double lo = 0, hi = 1;
  for (int i = 0; i < 60; ++i) {
    const double mid = (lo + hi) / 2;
    (bx(mid) < t ? lo : hi) = mid;
  }
  const double u = (lo + hi) / 2;
  return 3 * (1 - u) * (1 - u) * u * y1 + 3 * (1 - u) * u * u * y2 + u * u * u;
}
