// The generated sample content (data/ of the checkout, made at set-up) through the game's own loaders
// on the started library: every model file through the resource cache with the frames the game looks
// up, the player's animations through its animator and the enemies' through their tables, every sound
// of the sound table through the sound manager and the named sounds through the cache, every texture
// through the interface's image loader at its PNG size, and the default font; the library's log gets
// no line from any of it. Skipped when the content has not been generated.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "BehaviorTree.h"
#include "BehaviorTreeView.h"
#include "DataError.h"
#include "DataReports.h"
#include "EditorConstants.h"
#include "EditorWindows.h"
#include "EnemyAIContext.h"
#include "EnemyBase.h"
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

// Every sample behaviour tree as the editor draws it with the library's default font: its nodes'
// boxes, at the largest size any live state of the enemy gives their info texts (found state,
// detection level, arrival), overlap neither each other nor the editor's menu at the top left and lie
// on the editor's 1600 x 900 view left of the enemy tool's window column; so a click on a node's
// title finds that node, not a neighbour.
TEST_F(SampleContent, EverySampleTreeLaysItsNodeBoxesApart) {
  struct Rect {
    float x0, y0, x1, y1;
  };
  auto overlap = [](const Rect &a, const Rect &b) { return a.x0 < b.x1 && b.x0 < a.x1 && a.y0 < b.y1 && b.y0 < a.y1; };
  // The editor's menu buttons: from (10, 40), each one and a half default font sizes and 5 high.
  const float menuFont = float(int(1.5 * GetDefaultFontSize()));
  const Rect menu = {0.0f, 0.0f, 170.0f, 40.0f + TREE_EDITOR_MENU_COUNT * (menuFont + 5.0f)};
  EditorWindowRect column;
  ASSERT_TRUE(GetEditorWindowRect("Enemy", &column));
  int trees = 0;
  for (const fs::directory_entry &entry : fs::directory_iterator("data/csv/BehaviorTree")) {
    if (entry.path().extension() != ".csv") continue;
    const std::string name = entry.path().stem().string();
    SCOPED_TRACE("tree " + name);
    EnemyBase enemy;
    BehaviorTree tree(&enemy, name);
    ASSERT_TRUE(tree.Build(CsvReader(tree.GetTreePath()), CsvReader(tree.GetDecoratorPath()), CsvReader(tree.GetTaskPath())));
    std::vector<BehaviorNode *> nodes = {tree.root};
    for (size_t i = 0; i < nodes.size(); ++i) nodes.insert(nodes.end(), nodes[i]->children.begin(), nodes[i]->children.end());
    std::vector<Rect> boxes(nodes.size(), Rect{0, 0, 0, 0});
    for (int found = 0; found < FOUND_STATE_NAME_COUNT; ++found) {
      for (const float level : {0.0f, 0.5f, 1.0f}) {
        for (const bool arrived : {false, true}) {
          enemy.aiContext->foundState = found;
          enemy.aiContext->detectionLevel = level;
          enemy.aiContext->navArrived = arrived;
          for (size_t i = 0; i < nodes.size(); ++i) {
            int lineHeight = GetDefaultFontSize();
            int size[3] = {};
            DrawBehaviorNodeContent(&enemy, nodes[i], &lineHeight, size);
            Rect &box = boxes[i];
            box.x0 = nodes[i]->boxPosition.x;
            box.y0 = nodes[i]->boxPosition.y;
            box.x1 = std::max(box.x1, box.x0 + float(size[0]));
            box.y1 = std::max(box.y1, box.y0 + float(size[1]));
          }
        }
      }
    }
    for (size_t i = 0; i < nodes.size(); ++i) {
      const Rect &a = boxes[i];
      EXPECT_TRUE(a.x0 >= 0.0f && a.y0 >= 0.0f && a.x1 <= BEHAVIOR_VIEW_WIDTH && a.y1 <= BEHAVIOR_VIEW_HEIGHT)
          << nodes[i]->name << " at " << a.x0 << "," << a.y0 << " - " << a.x1 << "," << a.y1 << " leaves the view";
      EXPECT_FALSE(overlap(a, menu)) << nodes[i]->name << " lies under the editor's menu";
      EXPECT_LT(a.x1, column.x) << nodes[i]->name << " lies under the enemy tool's windows";
      for (size_t k = i + 1; k < nodes.size(); ++k) {
        const Rect &b = boxes[k];
        EXPECT_FALSE(overlap(a, b)) << nodes[i]->name << " (" << a.x0 << "," << a.y0 << " - " << a.x1 << "," << a.y1
                                    << ") overlaps " << nodes[k]->name << " (" << b.x0 << "," << b.y0 << " - " << b.x1
                                    << "," << b.y1 << ")";
      }
      nodes[i]->boxSize = VEC3F{a.x1 - a.x0, a.y1 - a.y0, 0.0f};
    }
    // A right-click on the middle of a title row finds that node.
    for (size_t i = 0; i < nodes.size(); ++i) {
      const int title[2] = {int(boxes[i].x0 + (boxes[i].x1 - boxes[i].x0) / 2), int(boxes[i].y0) + GetDefaultFontSize() / 2 + 3};
      EXPECT_EQ(BehaviorNode_HitTest(tree.root, title), nodes[i]) << nodes[i]->name;
    }
    ++trees;
  }
  EXPECT_GE(trees, 1);
}

}  // namespace
