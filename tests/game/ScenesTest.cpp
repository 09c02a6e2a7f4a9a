// Scenes and interface on the fake library: the loading scene's progress rule, the canvases' two fade
// rules, the play scene from fade-in to goal, result and restart (with the end menu driven by keys
// through the key bindings), the title menu's keys and sequence, and the result scene's states.
// Expected counts come from the fades' single-precision step (1/60 s a frame, derived by hand).

#include <gtest/gtest.h>

#include <algorithm>

#include "ChangeScene.h"
#include "DataError.h"
#include "ControlManager.h"
#include "EnemyAIContext.h"
#include "EnemyBase.h"
#include "EnemyManager.h"
#include "FadeManager.h"
#include "FrameLoop.h"
#include "LoadScene.h"
#include "NavMesh.h"
#include "PlayScene.h"
#include "Player.h"
#include "ResultScene.h"
#include "SoundManager.h"
#include "StagePlay.h"
#include "TimeResult.h"
#include "TitleScene.h"
#include "WorldObjects.h"
#include "UIManager.h"
#include "stageObjectManager.h"

namespace {

using stageplay::Row;

TEST(LoadProgress, SharesOfTheJobsLeft) {
  struct Case {
    int models, remaining;
    bool started;
    float progress;
    int percent;
  };
  const Case cases[] = {
      {0, 0, false, 0.0f, 0},    {0, 0, true, 1.0f, 100},  {0, 3, true, 1.0f, 100},  // no preload: all or nothing
      {4, 4, true, 0.0f, 0},     {4, 1, true, 0.75f, 75},  {4, 0, true, 1.0f, 100},
      {200, 1, true, 0.995f, 99},  // the text is truncated: 99 until the last job ends
  };
  for (const Case &c : cases) {
    const float p = LoadProgress(c.models, c.remaining, c.started);
    EXPECT_FLOAT_EQ(p, c.progress) << c.models << " " << c.remaining;
    EXPECT_EQ(int(p * 100.0f), c.percent) << c.models << " " << c.remaining;
  }
}

TEST(UIFade, AlphaBeforeOrAfterTheStep) {
  UIFade before;
  before.Set(0, 255, 0.5f);
  EXPECT_EQ(before.StepBefore(0.1f), 0);    // elapsed 0 before the step
  EXPECT_EQ(before.StepBefore(0.1f), 51);   // 255 x 0.2
  EXPECT_EQ(before.StepBefore(0.1f), 102);
  before.elapsed = 0.5f;
  EXPECT_EQ(before.StepBefore(0.1f), 255);  // at the end: the end alpha, no further step
  EXPECT_FLOAT_EQ(before.elapsed, 0.5f);

  UIFade after;
  EXPECT_EQ(after.StepAfter(0.1f), 0);  // zero duration: 0, whatever the step
  after.Set(0, 255, 1.2f);
  EXPECT_EQ(after.StepAfter(0.3f), 63);  // 255 x 0.3 / 1.2 = 63.75 after the step
  after.elapsed = 1.1f;
  EXPECT_GT(after.StepAfter(0.3f), 255);  // the step past the end carries past 255
  EXPECT_EQ(after.StepAfter(0.3f), 255);  // then held at the duration: the end alpha, not 255 x d / d = 254
  after.Set(0, 255, 1.2f);
  after.elapsed = 0.9f;
  EXPECT_EQ(after.StepAfter(0.3f), 254);  // a step landing on the duration gives the ramp's own value
  EXPECT_EQ(after.StepAfter(0.3f), 255);
  after.Set(255, 0, 4.5f);
  EXPECT_EQ(after.StepAfter(0.45f), 229);  // 255 - 25.5, truncated toward zero
}

// The compass image is two frames wide; one frame is shown at a time, and the strip repeats every two
// frames. Pieces worked by hand for a 100-pixel frame at scale 1.5 drawn from x = 725.
TEST(UICompass, CopiesAreCutToTheImageAndPlacedWhereTheirColumnsBelong) {
  struct Case {
    int offset;
    std::vector<UICompassPiece> pieces;
  };
  const Case cases[] = {
      {0, {{0, 100, 725.0f, 875.0f}}},
      {30, {{30, 130, 725.0f, 875.0f}}},
      {100, {{100, 200, 725.0f, 875.0f}}},                              // the whole second frame
      {-40, {{0, 60, 785.0f, 875.0f}, {160, 200, 725.0f, 785.0f}}},       // the tail of the image, then its head
      {-100, {{100, 200, 725.0f, 875.0f}}},                             // nothing of the first copy is left
  };
  for (const Case &c : cases) {
    UICompassPiece pieces[3];
    const int count = UICompassPieces(c.offset, 100, 725.0f, 1.5f, pieces);
    ASSERT_EQ(size_t(count), c.pieces.size()) << c.offset;
    for (int i = 0; i < count; ++i) {
      EXPECT_EQ(pieces[i].from, c.pieces[size_t(i)].from) << c.offset << " " << i;
      EXPECT_EQ(pieces[i].to, c.pieces[size_t(i)].to) << c.offset << " " << i;
      EXPECT_FLOAT_EQ(pieces[i].left, c.pieces[size_t(i)].left) << c.offset << " " << i;
      EXPECT_FLOAT_EQ(pieces[i].right, c.pieces[size_t(i)].right) << c.offset << " " << i;
    }
  }
  // Every heading: the pieces stay inside the image, cover the frame's screen span without gap or
  // overlap, and screen column u shows image column (offset + u) modulo the image's width.
  for (int offset = -100; offset <= 100; ++offset) {
    UICompassPiece pieces[3];
    const int count = UICompassPieces(offset, 100, 0.0f, 1.0f, pieces);
    int covered = 0;
    for (int i = 0; i < count; ++i) {
      EXPECT_GE(pieces[i].from, 0) << offset;
      EXPECT_LE(pieces[i].to, 200) << offset;
      EXPECT_FLOAT_EQ(pieces[i].right - pieces[i].left, float(pieces[i].to - pieces[i].from)) << offset;
      const int u = int(pieces[i].left);
      EXPECT_EQ(pieces[i].from, ((offset + u) % 200 + 200) % 200) << offset << " " << i;
      covered += pieces[i].to - pieces[i].from;
    }
    EXPECT_EQ(covered, 100) << offset;
  }
}

TEST(ResultDigits, CellsRunOneToNineThenZero) {
  const int cells[10] = {9, 0, 1, 2, 3, 4, 5, 6, 7, 8};
  for (int digit = 0; digit < 10; ++digit) EXPECT_EQ(ResultDigitCell(digit), cells[digit]) << digit;
}

// The persistent scene as the boot scene fills it, on the fake library.
class ScenesTest : public fakeplay::Fixture {
 protected:
  void SetUp() override {
    Fixture::SetUp();
    deltaTime = 1.0f / 60.0f;
    nextSceneName.clear();
    sceneChangeRequested = false;
    persistentScene = new SceneBase(SceneBase::PersistentTag{});
    fade = new FadeManager(persistentScene);
    persistentScene->AddObject(fade);
    menu = new ChangeScene(persistentScene);
    persistentScene->AddObject(menu);
    persistentScene->AddObject(new SoundManager(persistentScene));
    control = new ControlManager(persistentScene);
    persistentScene->AddObject(control);
    time = new TimeResult(persistentScene);
    persistentScene->AddObject(time);
    persistentScene->AddObject(new NavMeshManager());
  }
  void TearDown() override {
    stageplay::DeleteScenesAndCheckHandles(W());
    currentSceneName.clear();
    Fixture::TearDown();
  }
  void Frame() {
    UpdateScenes();
    DrawScenes();
  }
  // Frames until the condition holds; the number of frames, or -1 after the limit.
  template <class F>
  int FramesUntil(F condition, int limit = 2000) {
    for (int n = 0; n < limit; ++n) {
      if (condition()) return n;
      Frame();
    }
    return condition() ? limit : -1;
  }
  // A key held for two frames (the bindings sample at the end of a frame), then let go.
  void Tap(int code) {
    W().keys[code] = true;
    Frame();
    Frame();
    W().keys[code] = false;
    Frame();
  }
  void TapPad(int bits) {
    W().padButtons = bits;
    Frame();
    Frame();
    W().padButtons = 0;
    Frame();
  }

  FadeManager *fade = nullptr;
  ChangeScene *menu = nullptr;
  ControlManager *control = nullptr;
  TimeResult *time = nullptr;
};

using namespace fakeplay::keys;

struct Billboard {
  VEC3F position;
  float centreX, centreY, size, angle;
  int graph;
};
std::vector<Billboard> g_billboards;
int RecordBillboard(VEC3F position, float centreX, float centreY, float size, float angle, int graph, int) {
  g_billboards.push_back({position, centreX, centreY, size, angle, graph});
  return 0;
}

// The enemy's markers sit on its model's head-top frame (the enemy carries no head offset of its own):
// the found popup rises from it and the stun stars turn on it.
TEST_F(ScenesTest, EnemyMarkersSitOnTheHeadFrame) {
  GameSceneDrawFunctions draw = GameSceneDraw();
  draw.drawBillboard = RecordBillboard;
  SetGameSceneDrawFunctions(&draw);
  struct Restore {
    ~Restore() { SetGameSceneDrawFunctions(nullptr); }
  } restore;
  g_billboards.clear();
  stageplay::AddPlayer(W());

  SceneBase *scene = new SceneBase();
  CameraManager *cameras = scene->AddCameraManager();
  cameras->Init();
  EnemyManager *enemies = new EnemyManager();
  scene->AddObject(enemies);
  EnemyBase *enemy = new EnemyBase();
  enemies->enemies.push_back(enemy);
  const std::string path = "data/model/enemy/tim_1.mv1";
  W().modelFiles[path].frames = {{"root", -1, {0, 0, 0}}, {"neck", 0, {0, 150, 10}}, {"top", 1, {0, 30, 5}}};
  enemy->modelHandle = W().NewModel(path);
  enemy->transform.position = {300, 0, 500};
  W().models[enemy->modelHandle].world = Mat4F_Translation(enemy->transform.position);
  W().models[enemy->modelHandle].hasWorld = true;
  enemy->headFrame = 2;
  enemy->stunned = true;
  enemy->aiContext->foundState = 2;
  enemy->aiContext->prevFoundState = 0;
  enemy->aiContext->detectionLevel = 1.0f;

  scene->AddObject(new Player(scene));
  UI_2D_Enemy canvas;
  ASSERT_NE(canvas.player, nullptr);
  ASSERT_EQ(canvas.markers.size(), 1u);
  canvas.Draw();

  const VEC3F head = {300, 180, 515};  // root, then neck, then the head top
  ASSERT_EQ(g_billboards.size(), 3u);
  const Billboard &popup = g_billboards[0];
  const float rise = 30.0f * (1.0f - (1.0f - 1.0f / 90.0f));
  EXPECT_NEAR(popup.position.x, head.x, 1e-3f);
  EXPECT_NEAR(popup.position.y, head.y + rise, 1e-3f);
  EXPECT_NEAR(popup.position.z, head.z, 1e-3f);
  EXPECT_FLOAT_EQ(popup.centreY, 0.0f);
  EXPECT_FLOAT_EQ(popup.size, 30.0f);
  const float tilt = std::sin(deltaTime * 3.14159265f) * 0.34906584f;
  for (int i = 1; i < 3; ++i) {
    const Billboard &star = g_billboards[size_t(i)];
    EXPECT_NEAR(star.position.x, head.x, 1e-3f);
    EXPECT_NEAR(star.position.y, head.y, 1e-3f);
    EXPECT_NEAR(star.position.z, head.z, 1e-3f);
    EXPECT_FLOAT_EQ(star.centreX, 0.5f);
    EXPECT_FLOAT_EQ(star.centreY, 0.5f);
    EXPECT_FLOAT_EQ(star.size, 150.0f);
    EXPECT_NEAR(star.angle, i == 1 ? -tilt : tilt, 1e-5f);
  }
}

// Towards the play scene the loading scene preloads the model table's models and the stage's
// navigation mesh, nothing else (the characters and the sky are the play scene's to load), counts the table's rows in modelCount, draws no model, and goes from its loads straight to
// its fade out: its states run 0, 2, 3, 4.
TEST_F(ScenesTest, TowardsThePlaySceneOnlyTheModelTableIsPreloadedAndTheLoadsLeadToTheFadeOut) {
  stageplay::AddPlayStage(W());
  W().modelFiles["data/model/sky/sky_0.mv1"].frames = {{"Sky", -1, {0, 0, 0}}};
  for (const char *name : {"tim_1", "fox", "claire", "tim_2"}) {
    W().modelFiles[std::string("data/model/enemy/") + name + ".mv1"].frames = {{"root", -1, {0, 0, 0}}};
  }
  currentSceneName = "LoadScene";
  auto *load = new LoadScene("PlayScene");
  currentScene = load;
  std::vector<int> states = {load->sceneState};
  for (int frame = 0; frame < 2000 && !sceneChangeRequested; ++frame) {
    Frame();
    if (states.back() != load->sceneState) states.push_back(load->sceneState);
  }
  ASSERT_TRUE(sceneChangeRequested);
  EXPECT_EQ(nextSceneName, "PlayScene");
  EXPECT_EQ(states, (std::vector<int>{0, 2, 3, 4}));
  EXPECT_EQ(load->modelCount, 43);
  std::vector<std::string> models;
  for (const auto &[path, entry] : resourceCache) {
    if (entry.kind == RESOURCE_KIND_MODEL && entry.handle > 0) models.push_back(path);
  }
  // The ground too, but only as the navigation mesh's source: the stage has no graph file here.
  std::vector<std::string> expected = {GROUND_MODEL_PATH};
  for (int k = 0; k < 43; ++k) expected.push_back("data/model/kind" + std::to_string(k) + ".mv1");
  std::sort(models.begin(), models.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(models, expected);
  for (const std::string &loaded : W().loads) {
    if (loaded.rfind("model ", 0) != 0) continue;
    EXPECT_TRUE(std::find(expected.begin(), expected.end(), loaded.substr(6)) != expected.end()) << loaded;
  }
  for (const auto &[handle, model] : W().models) EXPECT_EQ(model.renders, 0) << model.path;
}

// Towards the title nothing is preloaded nor drawn.
TEST_F(ScenesTest, TowardsTheTitleNothingIsDrawnAhead) {
  stageplay::WriteModelTable(W());
  currentSceneName = "LoadScene";
  currentScene = new LoadScene("TitleScene");
  ASSERT_GE(FramesUntil([&] { return sceneChangeRequested; }), 0);
  EXPECT_EQ(W().LiveModels(), 0);
  for (const auto &[handle, model] : W().models) EXPECT_EQ(model.renders, 0) << model.path;
}

// Without its scrolling background (the image is absent from the data folder, so it has no width to
// wrap the scroll by) the loading scene still runs through its states to the target, drawing every
// frame.
TEST_F(ScenesTest, WithoutTheBackgroundTheLoadingSceneStillRunsAndDraws) {
  stageplay::WriteModelTable(W());
  W().missingGraphs.insert("data/texture/loadBack.png");
  currentSceneName = "LoadScene";
  auto *load = new LoadScene("TitleScene");
  currentScene = load;
  EXPECT_NE(std::find(W().loads.begin(), W().loads.end(), "graph data/texture/loadBack.png"), W().loads.end());
  EXPECT_LE(load->backImage, 0);
  EXPECT_EQ(load->backWidth, 0);
  EXPECT_GT(load->iconImage, 0);
  std::vector<int> states = {load->sceneState};
  int frames = 0;
  for (; frames < 2000 && !sceneChangeRequested; ++frames) {
    Frame();
    if (states.back() != load->sceneState) states.push_back(load->sceneState);
  }
  ASSERT_TRUE(sceneChangeRequested);
  EXPECT_EQ(nextSceneName, "TitleScene");
  EXPECT_EQ(states, (std::vector<int>{0, 2, 3, 4}));
  EXPECT_EQ(load->scrollCounter, frames);
}

class PlaySceneTest : public ScenesTest {
 protected:
  void SetUp() override {
    ScenesTest::SetUp();
    stageplay::AddPlayStage(W());
    currentSceneName = "PlayScene";
  }
  // The spawn at z -1000 facing +Z, a goal box ahead, a crate to the side.
  void Build() {
    Row crate;
    crate.kind = 5;
    crate.position = {400, 0, 0};
    crate.fixed = 0;
    stageplay::WriteStage({stageplay::Spawn(), stageplay::Goal(), crate});
    play = new PlayScene();
    currentScene = play;
  }
  UI_PlayScene *Hud() const { return dynamic_cast<UI_PlayScene *>(play->uiManager->canvases[2]); }
  PlayScene *play = nullptr;
};

TEST_F(PlaySceneTest, BuildsTheStageWithItsPrioritiesAndClearsThePlayTime) {
  time->minutes = 3;
  time->seconds = 4;
  time->frames = 5;
  Build();
  EXPECT_EQ(time->minutes + time->seconds + time->frames, 0.0f);
  int enemies = -1, ui = -1, sky = -1, others = 0;
  for (const ObjectEntry &entry : play->objects) {
    if (entry.object == static_cast<GameObject *>(play->enemyManager)) enemies = entry.drawPriority;
    else if (entry.object == static_cast<GameObject *>(play->uiManager)) ui = entry.drawPriority;
    else if (entry.object == static_cast<GameObject *>(play->sky)) sky = entry.drawPriority;
    else others += entry.drawPriority == 100 ? 0 : 1;
  }
  EXPECT_EQ(enemies, 300);
  EXPECT_EQ(ui, 500);
  EXPECT_EQ(sky, 100) << "with the stage, in add order";
  EXPECT_EQ(others, 0);
  // Light and fog as the stage asks for them, the default light off.
  const std::vector<std::string> &world = W().world;
  EXPECT_NE(std::find(world.begin(), world.end(), "fog range 800 3000"), world.end());
  EXPECT_NE(std::find(world.begin(), world.end(), "default light 0"), world.end());
  EXPECT_EQ(play->sceneState, 0);
  EXPECT_EQ(play->nextAction, PLAY_NEXT_NONE);
  Frame();
  // The interface's canvases in their order, the goal found, the end menu handed over.
  ASSERT_EQ(play->uiManager->canvases.size(), 4u);
  EXPECT_NE(dynamic_cast<UI_2D_Player *>(play->uiManager->canvases[0]), nullptr);
  EXPECT_NE(dynamic_cast<UI_2D_Enemy *>(play->uiManager->canvases[1]), nullptr);
  ASSERT_NE(Hud(), nullptr);
  EXPECT_EQ(Hud()->endMenu, play->uiManager->canvases[3]);
  ASSERT_NE(Hud()->goal, nullptr);
  EXPECT_EQ(Hud()->goal->modelKind, 42);
}

// Every model render in order, for the draw-order tests.
std::vector<int> g_scenesRenderOrder;
int Scenes_RecordRender(int model) {
  g_scenesRenderOrder.push_back(model);
  return fakeplay::MODEL_TABLE.render(model);
}

// The main pass draws the sky with the stage (priority 100, in add order: before the player) and the
// stage objects in their table's order whatever their distance from the camera, so an object drawn
// with blending blends with what its row follows.
TEST_F(PlaySceneTest, TheSkyAndTheStageObjectsDrawInTheirAddOrder) {
  W().modelFiles["data/model/sky/sky_0.mv1"].frames = {{"Sky", -1, {0, 0, 0}}};
  Row distant, nearby, middle;
  distant.position = {0, 0, 2000};
  nearby.position = {0, 0, -900};
  middle.position = {300, 0, 1000};
  stageplay::WriteStage({stageplay::Spawn(), distant, nearby, middle});
  play = new PlayScene();
  currentScene = play;
  Frame();
  GameModelFunctions models = GameModel();
  models.render = Scenes_RecordRender;
  SetGameModelFunctions(&models);
  g_scenesRenderOrder.clear();
  play->stageObjectManager->Draw();
  std::vector<int> objects;
  for (StageObject *object : play->stageObjectManager->objects) {
    if (object->visible) objects.push_back(object->GetModelHandle());
  }
  ASSERT_EQ(objects.size(), 3u);
  EXPECT_EQ(g_scenesRenderOrder, objects);
  g_scenesRenderOrder.clear();
  play->shadowsOn = false;
  play->Draw();
  SetGameModelFunctions(&fakeplay::MODEL_TABLE);
  const auto at = [](int model) {
    return std::find(g_scenesRenderOrder.begin(), g_scenesRenderOrder.end(), model) - g_scenesRenderOrder.begin();
  };
  const auto sky = at(play->sky->GetModelHandle()), player = at(play->player->GetModelHandle());
  ASSERT_LT(size_t(sky), g_scenesRenderOrder.size());
  ASSERT_LT(size_t(player), g_scenesRenderOrder.size());
  EXPECT_LT(sky, player);
  EXPECT_LT(sky, at(objects[0]));
}

// A shadow map that cannot be drawn into (none was made, or the device refuses it) skips the shadow
// pass: the scene is drawn once, the main pass with the sky, and the pass is not ended.
int g_shadowEnds = 0;
int RefuseShadowDraw(int) { return -1; }
int CountShadowEnd(void) {
  ++g_shadowEnds;
  return 0;
}
TEST_F(PlaySceneTest, AShadowPassThatCannotBeginIsSkipped) {
  W().modelFiles["data/model/sky/sky_0.mv1"].frames = {{"Sky", -1, {0, 0, 0}}};
  Build();
  Frame();
  GameSceneDrawFunctions draw = GameSceneDraw();
  draw.beginShadowMapDraw = RefuseShadowDraw;
  draw.endShadowMapDraw = CountShadowEnd;
  SetGameSceneDrawFunctions(&draw);
  GameModelFunctions models = GameModel();
  models.render = Scenes_RecordRender;
  SetGameModelFunctions(&models);
  g_scenesRenderOrder.clear();
  g_shadowEnds = 0;
  play->shadowsOn = true;
  play->Draw();
  SetGameModelFunctions(&fakeplay::MODEL_TABLE);
  SetGameSceneDrawFunctions(nullptr);
  EXPECT_EQ(g_shadowEnds, 0);
  EXPECT_EQ(std::count(g_scenesRenderOrder.begin(), g_scenesRenderOrder.end(), play->player->GetModelHandle()), 1);
  ASSERT_GE(play->sky->GetModelHandle(), 0);
  EXPECT_EQ(std::count(g_scenesRenderOrder.begin(), g_scenesRenderOrder.end(), play->sky->GetModelHandle()), 1);
}

// Fade in (random, 1 s: over at its 61st step), walk to the goal, slide fade out, then the result.
TEST_F(PlaySceneTest, ReachingTheGoalLeadsToTheResultThroughASlideFade) {
  Build();
  const int fadeIn = FramesUntil([&] { return play->sceneState == 2; });
  EXPECT_EQ(fadeIn, 62);
  EXPECT_EQ(W().LiveModels() > 0, true);
  W().leftY = -1000;
  ASSERT_GE(FramesUntil([&] { return play->sceneState != 2; }, 400), 0);
  EXPECT_EQ(play->player->moveState, GOAL);
  EXPECT_EQ(play->nextAction, PLAY_NEXT_RESULT);
  Frame();  // state 3 starts the fade out
  EXPECT_EQ(play->sceneState, 4);
  EXPECT_EQ(fade->fadeKind, FADE_KIND_SLIDE);
  const VEC3F frozen = play->player->GetPosition();
  const float frames = time->frames;
  const int out = FramesUntil([&] { return sceneChangeRequested; });
  EXPECT_EQ(out, 61);  // the fade's 61st step passes its second
  EXPECT_EQ(nextSceneName, "ResultScene");
  EXPECT_EQ(play->player->GetPosition().z, frozen.z);  // the stage does not update while it fades out
  EXPECT_EQ(time->frames, frames);
}

// Held: the game-over screen fades in, then the end menu; keys do nothing before it has appeared; the
// menu starts on replay, up and down move, space confirms restart: a random fade out, the stage put
// back in place, and a random fade in again. The play time goes on.
TEST_F(PlaySceneTest, HeldWaitsForTheEndMenuAndRestartsInPlace) {
  Build();
  ASSERT_GE(FramesUntil([&] { return play->sceneState == 2; }), 0);
  W().leftY = -1000;
  for (int k = 0; k < 20; ++k) Frame();
  W().leftY = 0;
  const float before = play->player->GetPosition().z;
  EXPECT_GT(before, -1000.0f);
  play->player->moveState = HELD;
  Frame();
  EXPECT_EQ(play->sceneState, 3);
  UI_ChangeScene *endMenu = Hud()->endMenu;
  Tap(KEY_SPACE);
  EXPECT_EQ(play->nextAction, PLAY_NEXT_NONE);  // the menu is not shown yet
  EXPECT_TRUE(endMenu->appearing);
  ASSERT_GE(FramesUntil([&] { return Hud()->deadShown; }, 400), 0);
  EXPECT_GT(Hud()->dead.alpha, 254);
  ASSERT_GE(FramesUntil([&] { return !endMenu->appearing; }, 200), 0);
  EXPECT_EQ(play->sceneState, 3);
  EXPECT_EQ(endMenu->selection, 1);  // replay
  Tap(KEY_UP);
  EXPECT_EQ(endMenu->selection, 0);
  Tap(KEY_DOWN);
  EXPECT_EQ(endMenu->selection, 1);
  const float playTime = time->frames + time->seconds * 60.0f;
  Tap(KEY_SPACE);
  EXPECT_EQ(play->nextAction, PLAY_NEXT_RESTART);
  EXPECT_GE(play->sceneState, 3);
  EXPECT_EQ(fade->fadeKind, FADE_KIND_RANDOM);
  ASSERT_GE(FramesUntil([&] { return play->sceneState == 0; }, 200), 0);
  EXPECT_FALSE(sceneChangeRequested);
  EXPECT_EQ(play->nextAction, PLAY_NEXT_NONE);
  EXPECT_EQ(play->player->GetPosition().z, -1000.0f);
  EXPECT_EQ(play->player->moveState, STAND_IDLE);
  EXPECT_FALSE(Hud()->deadShown);
  EXPECT_EQ(Hud()->dead.alpha, 0);
  EXPECT_TRUE(endMenu->appearing);
  EXPECT_GE(time->frames + time->seconds * 60.0f, playTime);  // not cleared by a restart
  Frame();
  EXPECT_EQ(fade->fadeKind, FADE_KIND_RANDOM);
  EXPECT_TRUE(fade->fade->startAlpha == 255);  // fading in
  ASSERT_GE(FramesUntil([&] { return play->sceneState == 2; }), 0);
}

// The persistent navigation mesh works with the play scene's camera and stage objects while the
// scene lives (its debug window hidden) and holds neither after it.
TEST_F(PlaySceneTest, LendsItsManagersToTheNavigationMeshAndTakesThemBack) {
  NavMeshManager *nav = persistentScene->FindObject<NavMeshManager>();
  ASSERT_NE(nav, nullptr);
  Build();
  EXPECT_EQ(nav->cameraManager, play->cameraManager);
  EXPECT_EQ(nav->stageObjects, play->stageObjectManager);
  EXPECT_FALSE(nav->showWindow);
  Frame();
  delete currentScene;
  currentScene = nullptr;
  play = nullptr;
  EXPECT_EQ(nav->cameraManager, nullptr);
  EXPECT_EQ(nav->stageObjects, nullptr);
}

// The scene menu freezes the stage, the shadow area and the scene's fades.
TEST_F(PlaySceneTest, TheOpenSceneMenuFreezesTheStage) {
  Build();
  ASSERT_GE(FramesUntil([&] { return play->sceneState == 2; }), 0);
  W().leftY = -1000;
  Frame();
  menu->open = true;
  const float z = play->player->GetPosition().z;
  for (int k = 0; k < 10; ++k) Frame();
  EXPECT_EQ(play->player->GetPosition().z, z);
  menu->open = false;
  Frame();
  Frame();
  EXPECT_GT(play->player->GetPosition().z, z);
}

// The start text fades in when play begins, then out over 4.5 s, and is never shown again.
TEST_F(PlaySceneTest, StartTextShowsOnceAtTheStart) {
  Build();
  ASSERT_GE(FramesUntil([&] { return play->sceneState == 2; }), 0);
  Frame();
  EXPECT_GT(Hud()->startText.alpha, 0);
  ASSERT_GE(FramesUntil([&] { return Hud()->startText.alpha >= 255; }, 100), 0);
  const int out = FramesUntil([&] { return Hud()->startDone; }, 400);
  EXPECT_GE(out, 269);  // 4.5 s of 1/60 steps
  EXPECT_LE(out, 272);
}

// A first playing frame shorter than 1/255 s gives the fade in an alpha of 0 on its first step: the
// text has not been shown yet and must not count as faded out.
TEST_F(PlaySceneTest, AVeryShortFirstFrameDoesNotEndTheStartText) {
  Build();
  ASSERT_GE(FramesUntil([&] { return play->sceneState == 2; }), 0);
  const float frameSeconds = deltaTime;
  deltaTime = 0.002f;
  Frame();
  EXPECT_EQ(Hud()->startText.alpha, 0);
  EXPECT_FALSE(Hud()->startDone);
  deltaTime = frameSeconds;
  Frame();
  EXPECT_GT(Hud()->startText.alpha, 0);
  EXPECT_FALSE(Hud()->startDone);
}

class TitleSceneTest : public ScenesTest {
 protected:
  void SetUp() override {
    ScenesTest::SetUp();
    currentSceneName = "TitleScene";
    title = new TitleScene();
    currentScene = title;
  }
  TitleScene *title = nullptr;
};

TEST_F(TitleSceneTest, MusicLoopsAndTheSequenceLeadsToTheChoice) {
  EXPECT_EQ(std::count(W().loads.begin(), W().loads.end(), "sound data/sound/SE/Title/titleBack.mp3"), 1);
  int loops = 0;
  for (const auto &[handle, sound] : W().sounds) loops += sound.playType == 3 ? 1 : 0;
  EXPECT_EQ(loops, 1);
  // Screen fade in (random, 2 s), then the title over 2.5 s of deltaTime.
  ASSERT_GE(FramesUntil([&] { return title->sceneState == 1; }), 0);
  Tap(KEY_P);  // a key does not skip the title fade
  EXPECT_EQ(title->sceneState, 1);
  EXPECT_LT(title->titleAlpha, 255);
  TapPad(16);  // a pad button does
  EXPECT_EQ(title->sceneState, 2);
  EXPECT_EQ(title->titleAlpha, 255);
  EXPECT_EQ(title->choice, "");
  // P and E in the same frame choose the play scene; later keys are ignored.
  W().keys[KEY_P] = W().keys[KEY_E] = true;
  Frame();
  Frame();
  W().keys[KEY_P] = W().keys[KEY_E] = false;
  EXPECT_EQ(title->choice, "PlayScene");
  EXPECT_FALSE(title->idle);
  Tap(KEY_E);
  EXPECT_EQ(title->choice, "PlayScene");
  // A second of spinning, the title and music over 2 s, a 1 s fade out, then the request.
  ASSERT_GE(FramesUntil([&] { return title->sceneState == 3; }, 200), 0);
  ASSERT_GE(FramesUntil([&] { return title->sceneState == 4; }, 300), 0);
  EXPECT_LT(title->musicLevel, 0.02f);
  EXPECT_EQ(FramesUntil([&] { return sceneChangeRequested; }), 61);
  EXPECT_EQ(nextSceneName, "PlayScene");
}

// The face flashes from counter 120 until the counter reaches 123 plus a random 0 to 20 (drawn anew
// every frame), so a flash ends with the counter at 123 to 143 and the counter starts again at 0.
TEST_F(TitleSceneTest, ThunderFlashesAfter120MenuFrames) {
  ASSERT_GE(FramesUntil([&] { return title->sceneState == 2; }), 0);
  int flashes = 0;
  int counterBefore = title->thunderCounter;
  bool flashBefore = title->flash;
  for (int frame = 0; frame < 400 && flashes < 2; ++frame) {
    Frame();
    if (title->flash && !flashBefore) {
      EXPECT_EQ(title->thunderCounter, 120) << "flash " << flashes;
    }
    if (!title->flash && flashBefore) {
      EXPECT_GE(counterBefore + 1, 123) << "flash " << flashes;
      EXPECT_LE(counterBefore + 1, 143) << "flash " << flashes;
      EXPECT_EQ(title->thunderCounter, 0);
      ++flashes;
    }
    if (!title->flash && !flashBefore) {
      EXPECT_EQ(title->thunderCounter, counterBefore + 1) << "counting";
    }
    counterBefore = title->thunderCounter;
    flashBefore = title->flash;
  }
  EXPECT_EQ(flashes, 2);
}

class ResultSceneTest : public ScenesTest {
 protected:
  void SetUp() override {
    ScenesTest::SetUp();
    currentSceneName = "ResultScene";
  }
};

// The image fades in over 60 frames, the menu appears, and replay leads to a new play scene.
TEST_F(ResultSceneTest, FadesInThenTheMenuChoosesTheNextScene) {
  fade->cover = true;
  ResultScene *result = new ResultScene();
  currentScene = result;
  EXPECT_EQ(FramesUntil([&] { return result->sceneState == 1; }), 60);
  EXPECT_FALSE(fade->cover);  // the zero-second fade in removed the play scene's cover
  UI_ChangeScene *endMenu = result->uiManager->FindEndMenu();
  ASSERT_NE(endMenu, nullptr);
  ASSERT_GE(FramesUntil([&] { return !endMenu->appearing; }, 200), 0);
  EXPECT_EQ(result->choice, 3);
  Tap(KEY_SPACE);
  EXPECT_EQ(result->choice, 1);
  // The fade out started in the frame that confirmed, two frames before the tap ended.
  EXPECT_EQ(FramesUntil([&] { return sceneChangeRequested; }, 200), 60);
  EXPECT_EQ(nextSceneName, "PlayScene");
}

std::vector<std::string> g_resultReports;
void RecordResultReport(const std::string &text) { g_resultReports.push_back(text); }

// A missing digit image is reported and the scene runs on without the time (not a stop of the game).
TEST_F(ResultSceneTest, WithoutTheDigitImageTheTimeIsLeftOut) {
  W().missingGraphs.insert("data/texture/num.png");
  g_resultReports.clear();
  SetDataErrorObserver(RecordResultReport);
  ResultScene *result = new ResultScene();
  SetDataErrorObserver(nullptr);
  currentScene = result;
  EXPECT_EQ(result->digitImage, -1);
  ASSERT_EQ(g_resultReports.size(), 1u);
  EXPECT_NE(g_resultReports[0].find("data/texture/num.png"), std::string::npos) << g_resultReports[0];
  EXPECT_NE(g_resultReports[0].find("numImage > 0"), std::string::npos) << g_resultReports[0];
  EXPECT_EQ(FramesUntil([&] { return result->sceneState == 1; }), 60);
}

}  // namespace
