// Shared helpers of the effect tests: the live heap-block count of the process, the allocation
// hooks' last requests, fake loaders that count their calls, and fixture helpers.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "ByteDamage.h"
#include "PyEffect.h"
#include "PyManager.h"
#include "PyMaterialCompiler.h"
#include "ScratchDir.h"
#include "UqEffectWriter.h"

namespace fxtest {

// The graphics library started in a 320 x 240 window that runs in the background and keeps its log,
// on the Direct3D version `version` (1: 9, 3: 11); what the library's start-up returns.
int StartLibrary(const char *title, int version);

// Blocks of the C++ heap (every operator new form) still allocated in this process.
long long LiveAllocations();
// Calls of the aligned operator new forms (those taking an alignment) so far.
long long AlignedHeapCalls();

// What the library's hooks were last asked (the test process wraps the default hooks).
struct HookRecord {
  uint32_t allocateSize = 0, deallocateSize = 0;
  uint32_t alignedSize = 0, alignedAlignment = 0, alignedDeallocateSize = 0;
  long long alignedCalls = 0;
};
HookRecord &Hooks();

inline std::u16string U16(const char *text) {
  std::u16string s;
  while (*text != 0) s.push_back(char16_t(uint8_t(*text++)));
  return s;
}

// A resource loader that makes a fresh object for any path it accepts and counts its calls.
template <class RESOURCE, class BASE> class FakeLoader : public BASE {
 public:
  Pyrelith::CountedPtr<RESOURCE> Make(const char16_t *path) {
    ++loads;
    paths.push_back(path);
    if (failAll || failPaths.count(path) != 0) return nullptr;
    return Pyrelith::CountedPtr<RESOURCE>(new RESOURCE());
  }
  void Give(Pyrelith::CountedPtr<RESOURCE>) { ++unloads; }
  int loads = 0, unloads = 0;
  bool failAll = false;
  std::map<std::u16string, int> failPaths;
  std::vector<std::u16string> paths;
};

class FakeTextureLoader : public FakeLoader<Pyrelith::Texture, Pyrelith::TextureLoader> {
 public:
  Pyrelith::CountedPtr<Pyrelith::Texture> LoadFromData(const void *, int32_t, int32_t, bool) override { return nullptr; }
  Pyrelith::CountedPtr<Pyrelith::Texture> LoadFromPath(const char16_t *path, int32_t type) override {
    types.push_back(type);
    return Make(path);
  }
  void Unload(Pyrelith::CountedPtr<Pyrelith::Texture> t) override { Give(std::move(t)); }
  std::vector<int32_t> types;
};

class FakeModelLoader : public FakeLoader<Pyrelith::Model, Pyrelith::ModelLoader> {
 public:
  Pyrelith::CountedPtr<Pyrelith::Model> LoadFromData(const void *, int32_t) override { return nullptr; }
  Pyrelith::CountedPtr<Pyrelith::Model> LoadFromPath(const char16_t *path) override { return Make(path); }
  void Unload(Pyrelith::CountedPtr<Pyrelith::Model> m) override { Give(std::move(m)); }
};

class FakeMaterialLoader : public FakeLoader<Pyrelith::Material, Pyrelith::MaterialLoader> {
 public:
  Pyrelith::CountedPtr<Pyrelith::Material> LoadFromData(const void *, int32_t, int32_t) override { return nullptr; }
  Pyrelith::CountedPtr<Pyrelith::Material> LoadFromPath(const char16_t *path) override { return Make(path); }
  void Unload(Pyrelith::CountedPtr<Pyrelith::Material> m) override { Give(std::move(m)); }
};

class FakeSoundLoader : public FakeLoader<Pyrelith::SoundData, Pyrelith::SoundLoader> {
 public:
  Pyrelith::CountedPtr<Pyrelith::SoundData> LoadFromData(const void *, int32_t) override { return nullptr; }
  Pyrelith::CountedPtr<Pyrelith::SoundData> LoadFromPath(const char16_t *path) override { return Make(path); }
  void Unload(Pyrelith::CountedPtr<Pyrelith::SoundData> s) override { Give(std::move(s)); }
};

// A curve loader that records the paths asked for and answers with empty curves.
class FakeCurveLoader : public Pyrelith::CurveLoader {
 public:
  Pyrelith::CountedPtr<Pyrelith::Curve> LoadFromPath(const char16_t *path) override {
    ++loads;
    paths.push_back(path);
    return Pyrelith::CountedPtr<Pyrelith::Curve>(new Pyrelith::Curve());
  }
  void Unload(Pyrelith::CountedPtr<Pyrelith::Curve>) override { ++unloads; }
  int loads = 0, unloads = 0;
  std::vector<std::u16string> paths;
};

// A generator that makes a fresh model for any settings and counts its calls.
class FakeGenerator : public Pyrelith::ProceduralModelGenerator {
 public:
  Pyrelith::CountedPtr<Pyrelith::Model> Generate(const Pyrelith::ProceduralModelSettings &) override {
    ++generated;
    return Pyrelith::CountedPtr<Pyrelith::Model>(new Pyrelith::Model());
  }
  void Ungenerate(Pyrelith::CountedPtr<Pyrelith::Model>) override { ++ungenerated; }
  int generated = 0, ungenerated = 0;
};

// The spline oracle the build writes (GSL's natural cubic spline through scattered points at unit
// parameter spacing, per component): per case the points and the samples (t, x, y, z) every 1/16.
// Empty when the file cannot be read whole.
struct SplineOracleCase {
  std::vector<std::array<float, 3>> points;
  std::vector<std::array<float, 4>> samples;
};
std::vector<SplineOracleCase> ReadSplineOracle();

// Writes bytes to a file below the working folder (a test's scratch folder, or a child's own folder)
// and answers its absolute UTF-16 path.
std::u16string WriteFixture(const std::string &name, const std::vector<uint8_t> &bytes);

// The library's build compiler (the material compilers' default), for the tests that give a compiler:
// the Direct3D 11 device's text compile step (which defaults to the system's D3DCompile) and the
// tests that count the compile steps.
class BuildCompiler : public Pyrelith::HlslCompiler {
 public:
  int32_t Compile(const std::string &source, const char *sourceName, const char *profile, std::vector<uint8_t> &code,
                  std::string &messages) override {
    ++calls;
    return build_->Compile(source, sourceName, profile, code, messages);
  }
  int calls = 0;

 private:
  Pyrelith::CountedPtr<Pyrelith::HlslCompiler> build_ = Pyrelith::CreateBuildHlslCompiler();
};

// A seeded source of damaged effect files.
class Mutator {
 public:
  explicit Mutator(uint32_t seed) : rng_(seed) {
    using damagedfiles::Edit;
    spec_.edits = {Edit::Bit, Edit::Word, Edit::Byte, Edit::Cut, Edit::Extreme};
  }
  // A copy of data with a few bytes flipped or overwritten, words replaced by edge values, or a cut.
  std::vector<uint8_t> Mutate(const std::vector<uint8_t> &data) { return damagedfiles::Damage(data, rng_, spec_); }

 private:
  std::mt19937 rng_;
  damagedfiles::DamageSpec spec_;
};

// The library's generator written out: seed x 1103515245 + 12345, bit 31 cleared, then mod 32767.
struct RefRandom {
  uint32_t seed;
  // The next seed's draw, 0 to 32766.
  int32_t Raw() {
    seed = (seed * 1103515245u + 12345u) & 0x7FFFFFFFu;
    return int32_t(seed % 32767u);
  }
  float Unit() { return float(Raw()) / 32766.0f; }
  float Range(float min, float max) { return min + Unit() * (max - min); }
};

// Draw parameters with no frustum: nothing is culled.
inline Pyrelith::DrawParameter DrawEverything() {
  Pyrelith::DrawParameter dp;
  dp.zNear = dp.zFar = 0;
  return dp;
}

}  // namespace fxtest
