// Boot scene and scene menu: the persistent objects in their order with their draw priorities, the
// title request, and the F1 menu's layout, toggle edge, hover test with its strict edges and the
// click that requests a scene or only closes the menu. The ControlManager's tables are set directly,
// as its own sampling reads the real devices.

#include <gtest/gtest.h>

#include <typeinfo>

#include "BootScene.h"
#include "ChangeScene.h"
#include "ControlManager.h"
#include "DebugScreen.h"
#include "FadeManager.h"
#include "FrameLoop.h"
#include "GameConstants.h"
#include "NavMesh.h"
#include "QnGraphics.h"
#include "Quenra.h"
#include "SoundManager.h"
#include "StageSelector.h"
#include "TimeResult.h"

namespace {

// Checks the boot scene's start-up state and the F1 scene menu. This fixture clears the
// scene-change globals and builds a fresh persistent scene plus a boot scene for each test, then
// deletes them through DeleteScenes. The menu fixture further down builds no scenes: it owns a
// control manager and a menu, writes key and mouse states into the tables and runs one menu update
// per simulated frame. Scene requests from both are read back from nextSceneName and
// sceneChangeRequested, so those globals must be reset before each test.
class BootSceneTest : public testing::Test {
 protected:
  void SetUp() override {
    nextSceneName.clear();
    sceneChangeRequested = false;
    persistentScene = new SceneBase(SceneBase::PersistentTag{});
    currentScene = new BootScene();
  }
  void TearDown() override { DeleteScenes(); }
};

TEST_F(BootSceneTest, FillsThePersistentSceneInOrder) {
  struct Expected {
    const std::type_info &type;
    int priority;
  };
  // Rows follow the object list, not the draw priority: FadeManager (10002) stands before
  // ChangeScene (10001).
  const Expected expected[] = {
      {typeid(DebugScreen), 10000},  {typeid(FadeManager), 10002}, {typeid(ChangeScene), 10001},
      {typeid(SoundManager), 100},   {typeid(ControlManager), 100}, {typeid(TimeResult), 100},
      {typeid(NavMeshManager), 100}, {typeid(StageSelector), 100},
  };
  // Must stop the test on a mismatch, because the loop below indexes the eight rows by object
  // position.
  ASSERT_EQ(persistentScene->objects.size(), std::size(expected));
  size_t i = 0;
  for (const ObjectEntry &entry : persistentScene->objects) {
    EXPECT_EQ(typeid(*entry.object), expected[i].type) << i;
    EXPECT_EQ(entry.drawPriority, expected[i].priority) << i;
    if (expected[i].type != typeid(NavMeshManager)) {
      EXPECT_EQ(entry.object->scene, persistentScene);
    }
    ++i;
  }
  const FadeManager *fade = persistentScene->FindObject<FadeManager>();
  EXPECT_EQ(fade->fade, nullptr);
  EXPECT_FALSE(fade->cover);
  EXPECT_EQ(fade->fadeKind, FADE_KIND_NONE);
  EXPECT_EQ(persistentScene->FindObject<StageSelector>()->stage, 0);
  const TimeResult *time = persistentScene->FindObject<TimeResult>();
  EXPECT_EQ(time->minutes + time->seconds + time->frames, 0.0f);
  EXPECT_TRUE(currentScene->objects.empty());
}

TEST_F(BootSceneTest, EveryUpdateRequestsTheTitleScene) {
  currentScene->Update();
  EXPECT_EQ(nextSceneName, "TitleScene");
  EXPECT_TRUE(sceneChangeRequested);
  // Overwriting the name shows that the second update writes the request again instead of relying
  // on the first.
  nextSceneName = "Other";
  currentScene->Update();
  EXPECT_EQ(nextSceneName, "TitleScene");
}

TEST_F(BootSceneTest, FindsTheControlManagerAtInit) {
  ChangeScene *menu = persistentScene->FindObject<ChangeScene>();
  EXPECT_EQ(menu->control, nullptr);
  menu->Init();
  EXPECT_EQ(menu->control, persistentScene->FindObject<ControlManager>());
}

// The menu against a ControlManager whose key and mouse tables the test sets. The labels are measured
// with the default font, so the graphics module (with its fonts) runs on the software path meanwhile.
class ChangeSceneTest : public testing::Test {
 protected:
  // Runs before any fixture object exists, so the fonts are ready when the menu member measures
  // its labels. The width of 1600 gives the centre of 800 that the label test expects.
  static void SetUpTestSuite() {
    SetMainScreenMode(1600, 900, 32, 60);
    SetUseHardwareDrawFlag(0);
    ASSERT_EQ(Graphics_StartUp(), 0);
  }
  static void TearDownTestSuite() {
    Graphics_ShutDown();
    SetUseHardwareDrawFlag(1);
  }
  void SetUp() override {
    nextSceneName.clear();
    sceneChangeRequested = false;
    menu.control = &control;
  }
  void Frame(bool f1, bool left, int x, int y) {
    KeyBinding &key = control.keys[CONTROL_KEY_F1];
    // The old state must move to downLast before the new one is stored; a press is then down
    // without downLast, and a held key has both set.
    key.downLast = key.down;
    key.down = f1;
    KeyBinding &button = control.mouseButtons[CONTROL_MOUSE_LEFT];
    button.downLast = button.down;
    button.down = left;
    control.mouseX = x;
    control.mouseY = y;
    menu.Update();
  }
  // A point inside item i.
  void Centre(int i, int &x, int &y) const {
    x = menu.items[i].x + menu.items[i].width / 2;
    y = menu.items[i].y + menu.items[i].height / 2;
  }

  // Declared before the menu, so it is destroyed after the menu that points to it.
  ControlManager control{nullptr};
  ChangeScene menu{nullptr};
};

TEST_F(ChangeSceneTest, LabelsAreCentredOnTheScreenAndStackedByTheFontSize) {
  const int size = GetDefaultFontSize();
  EXPECT_EQ(menu.fontSize, int(size * 2.5f));
  // Widths depend on the default font size, so the test measures at the menu's own size. With a
  // default of 16 the menu size is 40 and the rows start at 200, 250, 300.
  SetDefaultFontSize(menu.fontSize);
  for (int i = 0; i < CHANGE_SCENE_ITEM_COUNT; ++i) {
    const int width = GetDefaultFontStringWidth(SceneSwitchNames[i].c_str(), int(SceneSwitchNames[i].size()), 0);
    EXPECT_EQ(menu.items[i].width, width);
    EXPECT_EQ(menu.items[i].x, 800 - width / 2);
    EXPECT_EQ(menu.items[i].y, 200 + i * (menu.fontSize + 10));
    EXPECT_EQ(menu.items[i].height, menu.fontSize);
  }
  SetDefaultFontSize(size);
  ChangeScene again(nullptr);
  EXPECT_EQ(GetDefaultFontSize(), size);  // the measuring size is put back
}

TEST_F(ChangeSceneTest, HeldF1TogglesOnce) {
  Frame(true, false, 0, 0);
  EXPECT_TRUE(menu.open);
  for (int i = 0; i < 5; ++i) Frame(true, false, 0, 0);
  EXPECT_TRUE(menu.open);
  // The release clears down, so the next F1 frame counts as a new press and closes the menu.
  Frame(false, false, 0, 0);
  Frame(true, false, 0, 0);
  EXPECT_FALSE(menu.open);
}

TEST_F(ChangeSceneTest, ClickOnAnItemRequestsItsScene) {
  int x = 0, y = 0;
  Centre(1, x, y);
  // Opening and hovering happen in the same update, so the item is already marked before the click
  // frame.
  Frame(true, false, x, y);
  EXPECT_EQ(menu.hovered, 1);
  Frame(false, true, x, y);
  EXPECT_EQ(nextSceneName, "PlayScene");
  EXPECT_TRUE(sceneChangeRequested);
  EXPECT_FALSE(menu.open);
}

TEST_F(ChangeSceneTest, ClickOutsideOrOnTheTopLeftEdgeOnlyCloses) {
  const ChangeSceneItem &item = menu.items[2];
  // One point far outside, then the left, top and right edges; the strict comparison leaves a
  // point exactly on an edge outside.
  const int points[][2] = {{10, 10}, {item.x, item.y + 1}, {item.x + 1, item.y}, {item.x + item.width, item.y + 1}};
  for (const auto &p : points) {
    Frame(true, false, p[0], p[1]);
    ASSERT_TRUE(menu.open);
    EXPECT_EQ(menu.hovered, -1) << p[0] << "," << p[1];
    Frame(false, true, p[0], p[1]);
    EXPECT_FALSE(menu.open);
    EXPECT_FALSE(sceneChangeRequested);
    // Lets the mouse button go, so the next point starts with neither input down.
    Frame(false, false, p[0], p[1]);
  }
  Frame(true, false, item.x + 1, item.y + 1);  // just inside
  EXPECT_EQ(menu.hovered, 2);
}

TEST_F(ChangeSceneTest, ClosedMenuIgnoresClicks) {
  int x = 0, y = 0;
  Centre(0, x, y);
  Frame(false, true, x, y);
  EXPECT_FALSE(sceneChangeRequested);
  // The mouse is over item 0, yet nothing is hovered while the menu is closed.
  EXPECT_EQ(menu.hovered, -1);
}

}  // namespace
