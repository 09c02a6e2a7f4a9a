// The Setting and the resource manager's caches, with loaders that count their calls.

#include <gtest/gtest.h>

#include <cmath>

#include "EffectTestSupport.h"
#include "PySetting.h"

using namespace Pyrelith;
using fxtest::FakeModelLoader;
using fxtest::FakeTextureLoader;

namespace {

// Both factories report the same name, so only AcceptsData tells them apart. The eight bytes
// starting with PYLE are refused by the first and taken by the second, which pins the order of the
// list. The last two checks show that loaders stay empty until one is set.
TEST(Setting, StartsRightHandedWithTwoFactoriesAndAResourceManager) {
  CountedPtr<Setting> s = Setting::Create();
  EXPECT_EQ(s->GetCoordinateSystem(), COORDINATE_RIGHT_HANDED);
  ASSERT_EQ(s->GetEffectFactories().size(), 2u);
  EXPECT_STREQ(s->GetEffectFactories()[0]->GetName(), "Default");
  EXPECT_STREQ(s->GetEffectFactories()[1]->GetName(), "Default");
  const uint8_t container[8] = {'P', 'Y', 'L', 'E', 0, 0, 0, 0};
  EXPECT_FALSE(s->GetEffectFactories()[0]->AcceptsData(container, 8));
  EXPECT_TRUE(s->GetEffectFactories()[1]->AcceptsData(container, 8));
  EXPECT_TRUE(s->GetResourceManager());
  EXPECT_FALSE(s->GetEffectLoader());
  EXPECT_FALSE(s->GetTextureLoader());
}

TEST(ResourceCache, SharesByPathAndGivesBackWithTheLastUser) {
  CountedPtr<Setting> s = Setting::Create();
  CountedPtr<FakeTextureLoader> loader(new FakeTextureLoader());
  s->SetTextureLoader(loader);
  ResourceManager &rm = *s->GetResourceManager();
  // The path alone is the key. The first call reaches the loader, the second only raises the use
  // count to 2 and returns the same object, although it asks for another type.
  CountedPtr<Texture> a = rm.LoadTexture(u"fx/a.png", TEXTURE_COLOR);
  CountedPtr<Texture> b = rm.LoadTexture(u"fx/a.png", TEXTURE_NORMAL);  // the type of a hit is ignored
  ASSERT_TRUE(a);
  EXPECT_EQ(a.Get(), b.Get());
  EXPECT_EQ(loader->loads, 1);
  EXPECT_EQ(rm.textureCache.UseCount(u"fx/a.png"), 2);
  EXPECT_TRUE(a->path == PathString(u"fx/a.png"));
  CountedPtr<Texture> other = rm.LoadTexture(u"fx/A.png", TEXTURE_COLOR);  // case matters
  EXPECT_NE(other.Get(), a.Get());
  // The count goes from 2 to 1 here, so the loader hears nothing. Its unload is called by the
  // release that brings the count to 0.
  rm.UnloadTexture(a);
  EXPECT_EQ(loader->unloads, 0);
  rm.UnloadTexture(b);
  EXPECT_EQ(loader->unloads, 1);
  rm.UnloadTexture(b);  // no entry any more: nothing called
  EXPECT_EQ(loader->unloads, 1);
  // A resource made outside the cache (empty path) goes straight back to the loader.
  rm.UnloadTexture(CountedPtr<Texture>(new Texture()));
  EXPECT_EQ(loader->unloads, 2);
  rm.UnloadTexture(other);
}

TEST(ResourceCache, FailedLoadsAreNotRememberedAndReplacedLoadersTakeTheUnloads) {
  CountedPtr<Setting> s = Setting::Create();
  CountedPtr<FakeModelLoader> failing(new FakeModelLoader());
  failing->failAll = true;
  s->SetModelLoader(failing);
  ResourceManager &rm = *s->GetResourceManager();
  // A failed load must leave no entry behind. If the empty result were cached, the load after the
  // loader is replaced would return it again and never reach the working loader.
  EXPECT_FALSE(rm.LoadModel(u"m.mdl"));
  EXPECT_EQ(rm.modelCache.UseCount(u"m.mdl"), 0);
  CountedPtr<FakeModelLoader> working(new FakeModelLoader());
  s->SetModelLoader(working);
  CountedPtr<Model> m = rm.LoadModel(u"m.mdl");
  EXPECT_TRUE(m);
  CountedPtr<FakeModelLoader> third(new FakeModelLoader());
  s->SetModelLoader(third);
  // The model came from the second loader, but the release goes to whichever loader is set at that
  // moment, here the third.
  rm.UnloadModel(m);
  EXPECT_EQ(working->unloads, 0);
  EXPECT_EQ(third->unloads, 1);
  EXPECT_FALSE(rm.LoadSound(u"s.wav"));  // no sound loader
  rm.UnloadSound(CountedPtr<SoundData>(new SoundData()));
}

TEST(ResourceCache, ProceduralModelsAreSharedByEqualSettings) {
  CountedPtr<Setting> s = Setting::Create();
  ResourceManager &rm = *s->GetResourceManager();
  CountedPtr<fxtest::FakeGenerator> generator(new fxtest::FakeGenerator());
  rm.proceduralModelGenerator = generator;
  ProceduralModelSettings cone;
  cone.primitiveType = 1;
  cone.primitiveGroup.cone.radius = 2;
  cone.primitiveGroup.cone.height = 3;
  // The two settings differ in one float that type 1 leaves out of the comparison. SettingsLess is
  // then false both ways, which makes them one key: the generator runs once and both requests get
  // the same model.
  ProceduralModelSettings cone2 = cone;
  cone2.primitiveGroup.cylinder.height = 99;  // the third float, which a cone does not use
  EXPECT_FALSE(SettingsLess(cone, cone2));
  EXPECT_FALSE(SettingsLess(cone2, cone));
  CountedPtr<Model> a = rm.GenerateProceduralModel(cone);
  CountedPtr<Model> b = rm.GenerateProceduralModel(cone2);
  EXPECT_EQ(a.Get(), b.Get());
  EXPECT_EQ(generator->generated, 1);
  ProceduralModelSettings wider = cone;
  wider.primitiveGroup.cone.radius = 2.5f;
  EXPECT_TRUE(SettingsLess(cone, wider));
  CountedPtr<Model> c = rm.GenerateProceduralModel(wider);
  EXPECT_NE(c.Get(), a.Get());
  // Two users of the cone (either settings find it), one of the wider cone.
  EXPECT_EQ(rm.ProceduralModelUseCount(cone), 2);
  EXPECT_EQ(rm.ProceduralModelUseCount(cone2), 2);
  EXPECT_EQ(rm.ProceduralModelUseCount(wider), 1);
  // Release finds the entry by the model, not by its settings. The uses go 2, 1, 0 and the
  // generator is told at 0, while a further release of the same model finds no entry and changes
  // nothing.
  rm.UnloadProceduralModel(a);
  EXPECT_EQ(generator->ungenerated, 0);
  EXPECT_EQ(rm.ProceduralModelUseCount(cone), 1);
  rm.UnloadProceduralModel(b);
  EXPECT_EQ(generator->ungenerated, 1);
  EXPECT_EQ(rm.ProceduralModelUseCount(cone), 0);
  rm.UnloadProceduralModel(b);
  EXPECT_EQ(generator->ungenerated, 1);
  EXPECT_EQ(rm.ProceduralModelUseCount(wider), 1);
  // A NaN compares false with every number, so neither setting sorts before the other even though
  // tiltPower differs.
  ProceduralModelSettings nan = cone;
  nan.tiltPower.x = std::nanf("");
  EXPECT_FALSE(SettingsLess(nan, cone));
  EXPECT_FALSE(SettingsLess(cone, nan));
}

}  // namespace
