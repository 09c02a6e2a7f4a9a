// The generated sample content (data/ of the checkout, made at set-up) through the game's own loaders
// on the started library: every model file through the resource cache with the frames the game looks
// up, the player's animations through its animator and the enemies' through their tables, every sound
// of the sound table through the sound manager and the named sounds through the cache, every texture
// through the interface's image loader at its PNG size, and the default font; the library's log gets
// no line from any of it. Skipped when the content has not been generated.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "DataError.h"
#include "DataReports.h"
#include "FrameLoop.h"
#include "LogFile.h"
#include "Object3DBase.h"
#include "Quenra.h"
#include "ResourceCache.h"
#include "SceneBase.h"
#include "SoundManager.h"
#include "animator.h"
#include "csvReader.h"
#include "MissingSetUp.h"

namespace {

namespace fs = std::filesystem;

using datareports::g_reports;

// Width and height from a PNG's IHDR chunk, read here rather than by the library.
bool PngSize(const std::string &path, int *width, int *height) {
  std::ifstream file(path, std::ios::binary);
  unsigned char header[24] = {};
  if (!file.read(reinterpret_cast<char *>(header), sizeof(header))) return false;
  *width = header[16] << 24 | header[17] << 16 | header[18] << 8 | header[19];
  *height = header[20] << 24 | header[21] << 16 | header[22] << 8 | header[23];
  return true;
}

class SampleContent : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const char *source = std::getenv("UQ_SOURCE_DIR");
    if (source == nullptr || !fs::exists(fs::path(source) / "data/csv/ModelPlace.csv")) return;
    runDir_ = fs::current_path();
    fs::remove(runDir_ / "Log.txt");
    SetLogOutputEnabled(1);
    SetMainWindowTitle("UqSampleContent");
    ChangeWindowMode(1);
    SetMainScreenMode(320, 240, 32, 60);
    SetRunInBackground(1);
    started_ = Quenra_Initialize() == 0;
    startUpLog_ = testlog::ReadLog(runDir_).size();
    fs::current_path(source);
  }
  static void TearDownTestSuite() {
    if (!started_) return;
    ReleaseResourceCache();
    fs::current_path(runDir_);
    Quenra_Terminate();
    started_ = false;
  }
  void SetUp() override {
    const char *source = std::getenv("UQ_SOURCE_DIR");
    if (source == nullptr || !fs::exists(fs::path(source) / "data/csv/ModelPlace.csv")) {
      UQ_MISSING_SETUP("UQ_NO_SAMPLE_CONTENT", "no generated content in data/ (scripts/setup.sh makes it)");
    }
    ASSERT_TRUE(started_);
    g_reports.clear();
    SetDataErrorObserver(datareports::Collect);
  }
  void TearDown() override {
    SetDataErrorObserver(nullptr);
    EXPECT_TRUE(g_reports.empty()) << g_reports.front();
  }

  static inline fs::path runDir_;
  static inline bool started_ = false;
  static inline size_t startUpLog_ = 0;  // bytes of the log written by the start-up
};

// Every .mv1 below data/model loads; the figures and objects have the frames the game asks for.
TEST_F(SampleContent, EveryModelLoadsWithTheFramesTheGameLooksUp) {
  int files = 0;
  for (const fs::directory_entry &entry : fs::recursive_directory_iterator("data/model")) {
    if (entry.path().extension() != ".mv1") continue;
    const std::string path = entry.path().generic_string();
    EXPECT_GE(LoadModelCached(path), 0) << path;
    ++files;
  }
  EXPECT_GT(files, 40);
  const std::map<std::string, std::vector<std::string>> frames = {
      {"data/model/player/player.mv1", {"Armature", "pelvis", "head", "hand_l", "hand_r", "ball_l", "ball_r", "neck_01"}},
      {"data/model/enemy/tim_1.mv1", {"mixamorig6:HeadTop_End", "mixamorig6:Head", "mixamorig6:Hips"}},
      {"data/model/enemy/tim_2.mv1", {"mixamorig6:HeadTop_End", "mixamorig6:Head", "mixamorig6:Hips"}},
      {"data/model/enemy/claire.mv1", {"mixamorig6:HeadTop_End", "mixamorig6:Head", "mixamorig6:Hips"}},
      {"data/model/enemy/fox.mv1", {"mixamorig:HeadTop_End", "mixamorig:Head", "mixamorig:Hips"}},
  };
  for (const auto &[path, names] : frames) {
    const int model = LoadModelCached(path);
    ASSERT_GE(model, 0) << path;
    for (const std::string &name : names) EXPECT_GE(MV1FindFrameByName(model, name.c_str()), 0) << path << " " << name;
  }
  // Every row of the model table names a model; the wearable box has its root frame.
  const CsvReader table("data/csv/ModelPlace.csv");
  ASSERT_GT(table.GetLines(), 43);
  for (int line = 1; line < table.GetLines(); ++line) EXPECT_GE(LoadModelCached(table.GetString(line, 0)), 0) << line;
  const int box = LoadModelCached(table.GetString(8 + 1, 0));
  EXPECT_GE(MV1FindFrameByName(box, "pCylinder1"), 0);
  // The ground answers the line tests that stand everything on it.
  const MV1_HIT_RESULT hit = MV1HitTestLine(LoadModelCached("data/model/stage/Ground/Stage0.mv1"), -1,
                                            VEC3F{0.0f, 500.0f, -1700.0f}, VEC3F{0.0f, -500.0f, -1700.0f}, -1);
  EXPECT_EQ(hit.HitFlag, 1);
  EXPECT_NEAR(hit.HitPosition.y, 0.0f, 1.0f);
}

// The player's table through its animator (every row attaches and runs), the enemies' tables attached
// to their figures by frame name.
TEST_F(SampleContent, AnimationsAttachToTheirFigures) {
  const int player = MV1LoadModelFile("data/model/player/player.mv1");
  ASSERT_GE(player, 0);
  {
    Animator animator;
    animator.model = player;
    const CsvReader table("data/csv/animInfo_player.csv");
    ASSERT_GT(table.GetLines(), 10);
    for (int line = 1; line < table.GetLines(); ++line) {
      AnimInfo info;
      info.name = table.GetString(line, 0);
      info.path = table.GetString(line, 1);
      ASSERT_TRUE(table.GetFloat(line, 2, &info.speed));
      ASSERT_TRUE(table.GetFloat(line, 3, &info.blendFrames));
      info.loop = table.GetBool(line, 4);
      animator.AddAnim(info);
    }
    for (int line = 1; line < table.GetLines(); ++line) {
      const std::string name = table.GetString(line, 0);
      animator.Play(name);
      animator.Update();
      ASSERT_EQ(animator.anims.count(name), 1u) << name;
      EXPECT_GT(animator.anims[name].totalTime, 0.0f) << name;
      EXPECT_GE(animator.anims[name].attachIndex, 0) << name;
    }
  }
  MV1DestroyModel(player);

  for (const std::string kind : {"tim", "claire", "fox"}) {
    const int figure = MV1LoadModelFile(("data/model/enemy/" + std::string(kind == "tim" ? "tim_1" : kind) + ".mv1").c_str());
    ASSERT_GE(figure, 0) << kind;
    const CsvReader table("data/model/enemy/animation/csv/" + kind + ".csv");
    ASSERT_GT(table.GetLines(), 10) << kind;
    for (int line = 1; line < table.GetLines(); ++line) {
      const std::string file = "data/model/enemy/animation/" + table.GetString(line, 1);
      const int animation = MV1LoadModelFile(file.c_str());
      ASSERT_GE(animation, 0) << file;
      const int slot = MV1BindAnim(figure, 0, animation, 1);
      EXPECT_GE(slot, 0) << file;
      EXPECT_GT(MV1GetBoundAnimLength(figure, slot), 0.0f) << file;
      MV1UnbindAnim(figure, slot);
      MV1DestroyModel(animation);
    }
    MV1DestroyModel(figure);
  }
}

// The sound table through the sound manager (footsteps in three variations), the named sounds through
// the cache.
TEST_F(SampleContent, EverySoundLoads) {
  {
    SoundManager sounds(nullptr);
    EXPECT_GE(sounds.sounds.size(), 18u);
    for (const auto &[name, info] : sounds.sounds) EXPECT_GT(info.handle, 0) << name;
    for (const char *footstep : {"stand_walk0", "stand_walk1", "stand_walk2", "cover_run2"}) {
      EXPECT_EQ(sounds.sounds.count(footstep), 1u) << footstep;
    }
  }
  for (const char *path : {"data/sound/SE/Title/titleBack.mp3", "data/sound/SE/Title/thunder_1.mp3",
                           "data/sound/SE/Title/thunder_2.mp3", "data/sound/SE/Free/button.mp3",
                           "data/sound/SE/Player/damage.mp3", "data/sound/SE/Enemy/surprised.mp3",
                           "data/sound/JINGLE/Enemy/chase_1.mp3", "data/sound/JINGLE/Free/gameOver.mp3"}) {
    const int sound = LoadSoundCached(path);
    EXPECT_GT(sound, 0) << path;
    EXPECT_GT(GetSoundHandleTotalTime(sound), 0) << path;
  }
}

// Every interface texture through the canvases' loader at the size its PNG header gives; the default
// font measures text.
TEST_F(SampleContent, EveryTextureLoadsAtItsSizeAndTheFontMeasures) {
  int textures = 0;
  for (const fs::directory_entry &entry : fs::directory_iterator("data/texture")) {
    if (entry.path().extension() != ".png") continue;
    UIImage image;
    LoadUIImage(image, entry.path().filename().string());
    int width = 0, height = 0;
    ASSERT_TRUE(PngSize(entry.path().string(), &width, &height));
    EXPECT_GT(image.handle, 0) << entry.path();
    EXPECT_EQ(image.width, width) << entry.path();
    EXPECT_EQ(image.height, height) << entry.path();
    ++textures;
  }
  EXPECT_GE(textures, 24);
  EXPECT_GT(GetDefaultFontStringWidth("100 \x81\x93", 6, 0), 0);
}

// Last: the loads above wrote nothing into the library's log (its failures and refusals are lines
// there, in Japanese, so no word list would do).
TEST_F(SampleContent, ZZTheLoadsLeftNoLineInTheLog) {
  const std::string log = testlog::ReadLog(runDir_);
  ASSERT_GT(startUpLog_, 0u);
  ASSERT_GE(log.size(), startUpLog_);
  EXPECT_EQ(log.substr(startUpLog_), "");
}

}  // namespace
