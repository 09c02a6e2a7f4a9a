// Resource cache: one load per path until the release, retries after a failed load, release by kind,
// images named under the texture folder with their size, and paths from tables kept inside data/.
// The library's loaders are replaced by counting fakes.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "DataPath.h"
#include "ResourceCache.h"

namespace {

// Every load of any kind goes through one list, so a test can check the order and count across
// images, sounds and models. Deletions go into two lists because models are deleted by a function
// of their own.
struct FakeLibrary {
  std::vector<std::string> loads;  // "graph path", "sound path buffers union", "model path"
  std::vector<int> deletedHandles, deletedModels;
  std::map<std::string, int> results;  // the handle a path loads as; missing: a new one
  int nextHandle = 100;

  int Load(const std::string &record, const std::string &path) {
    // Recorded before the result is looked up, so a load that fails still counts.
    loads.push_back(record);
    auto found = results.find(path);
    // A scripted result uses up no number: after a scripted -1 the next normal load still gets
    // 100.
    return found != results.end() ? found->second : nextHandle++;
  }
};

// The loader lambdas capture nothing and reach the running test's fake through this pointer, which
// is set only between SetUp and TearDown.
FakeLibrary *g_fake = nullptr;

const ResourceLoaders FAKE_LOADERS = {
    [](const char *path, int flag) { return g_fake->Load("graph " + std::string(path) + " " + std::to_string(flag), path); },
    [](const char *path, int buffers, int unionHandle) {
      return g_fake->Load("sound " + std::string(path) + " " + std::to_string(buffers) + " " + std::to_string(unionHandle),
                          path);
    },
    [](const char *path) { return g_fake->Load("model " + std::string(path), path); },
    [](int, int *width, int *height) {
      *width = 64;
      *height = 32;
      return 0;
    },
    [](int handle) {
      g_fake->deletedHandles.push_back(handle);
      return 0;
    },
    [](int model) {
      g_fake->deletedModels.push_back(model);
      return 0;
    },
};

class ResourceCacheTest : public testing::Test {
 protected:
  void SetUp() override {
    g_fake = &fake;
    SetResourceLoaders(&FAKE_LOADERS);
  }
  void TearDown() override {
    // The release has to come first: it calls the delete lambdas, which need both the fake loaders
    // and g_fake. It also empties the shared cache for the next test.
    ReleaseResourceCache();
    SetResourceLoaders(nullptr);
    g_fake = nullptr;
  }
  FakeLibrary fake;
};

TEST_F(ResourceCacheTest, TwoImagesOfOneNameShareOneLoad) {
  UIImage first, second;
  LoadUIImage(first, "title.png");
  LoadUIImage(second, "title.png");
  EXPECT_EQ(fake.loads, std::vector<std::string>{"graph data/texture/title.png 0"});
  EXPECT_EQ(first.handle, 100);
  EXPECT_EQ(second.handle, 100);
  EXPECT_EQ(second.width, 64);
  EXPECT_EQ(second.height, 32);
  EXPECT_EQ(second.scale, 1.0f);
  // The key is the full path with the texture folder, not the name passed to LoadUIImage.
  const ResourceEntry &entry = resourceCache.at("data/texture/title.png");
  EXPECT_EQ(entry.kind, RESOURCE_KIND_HANDLE);
}

TEST_F(ResourceCacheTest, FailedLoadStaysUnloadedAndIsTriedAgain) {
  fake.results["data/model/stage.mv1"] = -1;
  EXPECT_EQ(LoadModelCached("data/model/stage.mv1"), -1);
  // A failed load leaves an entry with its kind set, so finding an entry does not mean that it is
  // loaded.
  EXPECT_EQ(resourceCache.at("data/model/stage.mv1").kind, RESOURCE_KIND_MODEL);
  fake.results.erase("data/model/stage.mv1");
  EXPECT_EQ(LoadModelCached("data/model/stage.mv1"), 100);
  EXPECT_EQ(fake.loads.size(), 2u);
  UIImage image;
  // A marker value: the fake would report 64, so 7 surviving shows that no size was written.
  image.width = 7;
  fake.results["data/texture/missing.png"] = -1;
  LoadUIImage(image, "missing.png");
  EXPECT_EQ(image.handle, -1);
  EXPECT_EQ(image.width, 7);  // no size without a handle
}

TEST_F(ResourceCacheTest, ReleaseDeletesByKindAndTheNextLookupLoadsAgain) {
  const int model = LoadModelCached("data/model/player.mv1");
  const int sound = LoadSoundCached("data/sound/step.wav");
  const int image = LoadImageCached("data/texture/hud.png");
  // The failed model stays in the cache with -1, and the release must skip it: deletedModels holds
  // only the good one.
  fake.results["data/model/broken.mv1"] = -1;
  LoadModelCached("data/model/broken.mv1");
  EXPECT_EQ(fake.loads[1], "sound data/sound/step.wav 3 -1");
  ReleaseResourceCache();
  EXPECT_TRUE(resourceCache.empty());
  EXPECT_EQ(fake.deletedModels, std::vector<int>{model});
  std::vector<int> handles = fake.deletedHandles;
  // Sorted so that the test does not depend on the order of release; sound is 101 and image 102.
  std::sort(handles.begin(), handles.end());
  EXPECT_EQ(handles, (std::vector<int>{sound, image}));
  // The fake's counter has moved on to 103, so a repeated 100 would mean a stale entry.
  EXPECT_NE(LoadModelCached("data/model/player.mv1"), model);
  EXPECT_EQ(fake.loads.size(), 5u);
}

TEST_F(ResourceCacheTest, PathsOutsideTheDataFolderAreNotLoaded) {
  EXPECT_EQ(LoadModelCached("../secret.mv1"), -1);
  EXPECT_EQ(LoadSoundCached("C:/Windows/win.ini"), -1);
  UIImage image;
  // The name is put under data/texture/, two folders deep, so four steps up would leave data/.
  LoadUIImage(image, "../../../../etc/passwd");
  EXPECT_EQ(image.handle, -1);
  EXPECT_TRUE(fake.loads.empty());
  // A refused path gets an entry as well, though no loader was called.
  EXPECT_EQ(resourceCache.at("../secret.mv1").handle, -1);
}

TEST(DataPath, KeepsPathsInsideTheDataFolder) {
  struct Case {
    const char *path;
    bool inside;
  };
  // Both slashes separate, and the case of the first folder is ignored. Dots inside a name such as
  // a..b are fine, but parts like ".. " and "..." are refused, as Windows drops trailing dots and
  // spaces. A colon is refused anywhere, and "database/x" shows that the prefix must end at a
  // separator.
  const Case cases[] = {
      {"data/model/stage.mv1", true},
      {"data\\texture\\title.png", true},
      {"./data/csv/ModelPlace.csv", true},
      {"Data/sound/a.wav", true},
      {"data/./x.png", true},
      {"data/a..b/x.png", true},
      {"data/texture/../../x", false},
      {"data/..", false},
      {"data/.. /x", false},
      {"data/.../x", false},
      {"../data/x", false},
      {"/data/x", false},
      {"\\\\server\\data\\x", false},
      {"C:data/x", false},
      {"data/x:stream", false},
      {"data", false},
      {"data/", false},
      {"database/x", false},
      {"model/x.mv1", false},
      {"", false},
  };
  for (const Case &c : cases) EXPECT_EQ(IsDataPath(c.path), c.inside) << c.path;
}

}  // namespace
