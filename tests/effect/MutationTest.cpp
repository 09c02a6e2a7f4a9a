// Seeded mutation runs over effect binaries of several versions, containers, curve files and
// equation code: every input loads or is refused without a crash and leaves no heap block behind.

#include <gtest/gtest.h>

#include "EffectTestSupport.h"

using namespace Pyrelith;

namespace {

// Loaders that keep no record of their calls, so the heap count only sees the library.
class QuietTextures : public TextureLoader {
 public:
  // Data in memory yields no texture, while a path yields a new empty one. The loader holds no
  // reference to either, so a texture's lifetime rests with the handles alone.
  CountedPtr<Texture> LoadFromData(const void *, int32_t, int32_t, bool) override { return nullptr; }
  CountedPtr<Texture> LoadFromPath(const char16_t *, int32_t) override { return CountedPtr<Texture>(new Texture()); }
  void Unload(CountedPtr<Texture>) override {}
};

class QuietCurves : public CurveLoader {
 public:
  CountedPtr<Curve> LoadFromPath(const char16_t *) override { return CountedPtr<Curve>(new Curve()); }
};

// The same bytes serve two uses: embedded twice in each effect seed, and mutated on their own in
// the second test.
std::vector<uint8_t> Equation() {
  uqfx::Equation e;
  e.registerCount = 3;
  e.outputs[0] = 2, e.outputs[1] = 4096, e.outputs[2] = 4608, e.outputs[3] = 4352;
  e.instructions = {{1, {4096, 4352}, {0}, {}}, {21, {0, 4609}, {1, 2}, {}}, {0, {}, {2}, {uqfx::FloatBits(3)}}};
  return uqfx::WriteEquation(e);
}

std::vector<std::vector<uint8_t>> Seeds() {
  std::vector<std::vector<uint8_t>> seeds;
  for (int32_t version : {0, 9, 14, 1605, 1710}) {
    uqfx::Effect e;
    e.version = version;
    e.colorImages = {u"a.png", u"b\\c.png"};
    e.normalImages = {u"n.png"};
    e.models = {u"m.mdl"};
    e.materials = {u"x.pylm"};
    e.curves = {u"c.crv"};
    uqfx::ProceduralModel pm;
    // Both generator types get covered: 9 and 1605 give type 1, while 0, 14 and 1710 give type 0.
    pm.type = version % 2;
    e.proceduralModels = {pm};
    e.dynamicInputs = {1, 2, 3};
    e.equations = {Equation(), Equation()};
    e.renderedNodeCount = 2;
    e.cullingShape = 1;
    e.nodes = uqfx::RootNode();
    seeds.push_back(uqfx::WriteEffect(e));
  }
  // The inner list copies seeds.back() before the push, so the container wraps the version 1710
  // effect. Reordering the versions changes what it holds.
  seeds.push_back(uqfx::WriteContainer({{"INFO", {1, 2, 3}}, {"BIN_", seeds.back()}}));
  return seeds;
}

TEST(Mutation, EffectsAndContainersLoadOrAreRefusedCleanly) {
  CountedPtr<Setting> setting = Setting::Create();
  setting->SetTextureLoader(CountedPtr<TextureLoader>(new QuietTextures()));
  setting->SetCurveLoader(CountedPtr<CurveLoader>(new QuietCurves()));
  setting->GetResourceManager()->proceduralModelGenerator = CountedPtr<ProceduralModelGenerator>(new fxtest::FakeGenerator());
  const std::vector<std::vector<uint8_t>> seeds = Seeds();
  // Counted after the setting, its loaders and the seeds exist. They outlive the loop, so they
  // weigh equally in both counts.
  const long long before = fxtest::LiveAllocations();
  fxtest::Mutator mutator(2024);
  int loaded = 0;
  for (int i = 0; i < 6000; ++i) {
    // Six seeds share 6000 passes, 1000 each; for example, pass 11 takes seed 5, the container.
    const std::vector<uint8_t> input = mutator.Mutate(seeds[size_t(i) % seeds.size()]);
    CountedPtr<LoadedEffect> e = LoadedEffect::Create(setting, input.data(), int32_t(input.size()), 1.0f, u"fx");
    if (e) ++loaded;
  }
  // Without this, a loader that refused every input would still pass the leak check.
  EXPECT_GT(loaded, 0);
  EXPECT_EQ(fxtest::LiveAllocations(), before);
}

TEST(Mutation, CurvesAndEquationsLoadOrAreRefusedCleanly) {
  uqfx::CurveFile curve;
  curve.points = {{0, 0, 0, 1}, {1, 2, 3, 1}, {4, 5, 6, 2}};
  curve.knots = {0, 0, 1, 1};
  const std::vector<uint8_t> curveSeed = uqfx::WriteCurve(curve), equationSeed = Equation();
  CurveLoader loader;
  {
    // The evaluation's per-thread value file is made once, before the count is taken.
    InternalScript warm;
    // The unmutated equation is used here, and the block ends before the count so the script's own
    // memory is not in it.
    warm.LoadCode(equationSeed.data(), int32_t(equationSeed.size()));
    float result[4];
    warm.Evaluate(result, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  }
  const long long before = fxtest::LiveAllocations();
  fxtest::Mutator mutator(77);
  for (int i = 0; i < 4000; ++i) {
    const std::vector<uint8_t> c = mutator.Mutate(curveSeed);
    // The returned curve is dropped at once; only a crash or a block left behind matters.
    loader.LoadFromData(c.data(), int32_t(c.size()));
    const std::vector<uint8_t> q = mutator.Mutate(equationSeed);
    // A new script each pass is destroyed before the final count, even when its code is refused.
    InternalScript script;
    if (script.LoadCode(q.data(), int32_t(q.size()))) {
      float result[4];
      // Inputs live on the stack, and the result is not compared, since mutated code has no known
      // answer.
      const float locals[5] = {1, 2, 3, 4, 5}, dyn[4] = {1, 2, 3, 4}, time = 2;
      RandObject random;
      script.Evaluate(result, dyn, &time, locals, ScriptRandomCallback, ScriptSeededRandomCallback, &random);
    }
  }
  // One count covers both kinds of input, so a mismatch does not tell whether a curve or an
  // equation caused it.
  EXPECT_EQ(fxtest::LiveAllocations(), before);
}

}  // namespace
