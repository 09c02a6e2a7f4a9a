// The play scene on the generated sample stage, drawn by the game's own frame steps on Direct3D 11 at
// the game's screen size, checked in the picture read back from the screen. Each element is found by
// drawing the same frame again without it: the pixels that change are its footprint. The test's own
// camera model (the target camera's eye and target, the field of view, square pixels) says where
// they must be: the player's and the enemies' footprints lie in the screen boxes of their figures,
// with the hips and the head where they project and the top of the head where the head's box puts
// it; the ground lies below the horizon and covers the floor beside and ahead of the player; the sky
// lies above the horizon and fills the top of the screen. Then the game goes round its scenes (the
// editors, the play scene and the title, each reached through the loading scene, which loads the
// stage's models in the background) several times in one process: every visit of the play scene
// draws the same picture, and every model draws each texture with a Graph of its own whose pixels,
// read back from the device, are those of the first visit.
// Skipped when the content has not been generated.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "BootScene.h"
#include "CameraManager.h"
#include "EnemyBase.h"
#include "EnemyManager.h"
#include "Enemy_Fox.h"
#include "FrameLoop.h"
#include "GameConstants.h"
#include "GamePorts.h"
#include "GameVector.h"
#include "GuiBackend.h"
#include "NavMesh.h"
#include "PlayScene.h"
#include "Player.h"
#include "QnGraphics.h"
#include "QnGraphicsFlip.h"
#include "QnGraphicsSetting.h"
#include "QnModel.h"
#include "Quenra.h"
#include "SceneBase.h"
#include "UIManager.h"
#include "WorldObjects.h"
#include "imgui.h"
#include "stageObjectManager.h"
#include "MissingSetUp.h"

namespace {

namespace fs = std::filesystem;

constexpr int W = SCREEN_WIDTH, H = SCREEN_HEIGHT;
constexpr int kPlaying = 2;  // the play scene's state between its fades

// ---- The test's camera model --------------------------------------------------------------------

struct V3 {
  double x, y, z;
};
V3 operator-(V3 a, V3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
V3 operator+(V3 a, V3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
V3 operator*(V3 a, double s) { return {a.x * s, a.y * s, a.z * s}; }
double Dot(V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
V3 Cross(V3 a, V3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
V3 Unit(V3 a) { return a * (1.0 / std::sqrt(Dot(a, a))); }
V3 Of(VEC3F v) { return {v.x, v.y, v.z}; }

// A left-handed camera looking from eye at target with +y up, the vertical field of view over the
// screen's height, the projection centre in the middle of the screen.
struct Camera {
  V3 eye, right, up, forward;
  double focal;  // pixels per unit of x / z
  Camera(V3 e, V3 target, double fov) : eye(e) {
    forward = Unit(target - e);
    right = Unit(Cross(V3{0, 1, 0}, forward));
    up = Cross(forward, right);
    focal = (H / 2.0) / std::tan(fov / 2.0);
  }
  // Screen position; false behind the eye.
  bool Project(V3 p, double *sx, double *sy) const {
    const V3 d = p - eye;
    const double z = Dot(d, forward);
    if (z < 1.0) return false;
    *sx = W / 2.0 + Dot(d, right) / z * focal;
    *sy = H / 2.0 - Dot(d, up) / z * focal;
    return true;
  }
  // The row where the level ground's far edge would be: the projection of a level direction.
  double HorizonRow() const {
    const V3 level = Unit(V3{forward.x, 0, forward.z});
    return H / 2.0 - Dot(level, up) / Dot(level, forward) * focal;
  }
};

// ---- Pictures and footprints --------------------------------------------------------------------

struct Picture {
  std::vector<uint32_t> px;  // 0xRRGGBB
  uint32_t at(int x, int y) const { return px[size_t(y) * W + x]; }
};

int Channel(uint32_t raw, uint32_t mask, int shift, int width) {
  const uint32_t v = (raw & mask) >> shift;
  return width >= 8 ? int(v >> (width - 8)) : int(v * 255 / ((1u << width) - 1));
}

// The draw screen after what is batched, as 8-bit RGB.
Picture Grab() {
  Picture picture;
  BASEIMAGE image;
  const RECT_I32 rect = {0, 0, W, H};
  if (Graphics_Screen_LockDrawScreen(&rect, &image, -1, -1, -1, 0, 0) != 0) return picture;
  const PIXELFORMAT &f = image.format;
  if (f.bytesPerPixel == 4 && f.channelCount == 0 && image.width == W && image.height == H) {
    picture.px.resize(size_t(W) * H);
    for (int y = 0; y < H; ++y) {
      const uint32_t *row = reinterpret_cast<const uint32_t *>(static_cast<const uint8_t *>(image.pixels) + size_t(y) * image.pitch);
      for (int x = 0; x < W; ++x) {
        const uint32_t raw = row[x];
        picture.px[size_t(y) * W + x] = uint32_t(Channel(raw, f.redMask, f.redShift, f.redWidth)) << 16 |
                                        uint32_t(Channel(raw, f.greenMask, f.greenShift, f.greenWidth)) << 8 |
                                        uint32_t(Channel(raw, f.blueMask, f.blueShift, f.blueWidth));
      }
    }
  }
  Graphics_Screen_UnlockDrawScreen();
  return picture;
}

// Pixels where the two pictures differ by more than a rounding step in some channel.
struct Footprint {
  std::vector<uint8_t> in;
  int count = 0, left = W, right = -1, top = H, bottom = -1;
  bool has(int x, int y) const { return x >= 0 && y >= 0 && x < W && y < H && in[size_t(y) * W + x]; }
  // Some pixel of the footprint within r pixels of (x, y).
  bool near(double fx, double fy, int r) const {
    const int x0 = int(std::lround(fx)), y0 = int(std::lround(fy));
    for (int dy = -r; dy <= r; ++dy)
      for (int dx = -r; dx <= r; ++dx)
        if (has(x0 + dx, y0 + dy)) return true;
    return false;
  }
};

Footprint Difference(const Picture &a, const Picture &b) {
  Footprint f;
  f.in.assign(size_t(W) * H, 0);
  for (int y = 0; y < H; ++y) {
    for (int x = 0; x < W; ++x) {
      const uint32_t p = a.at(x, y), q = b.at(x, y);
      bool differs = false;
      for (int shift = 0; shift < 24; shift += 8) differs |= std::abs(int((p >> shift) & 0xFF) - int((q >> shift) & 0xFF)) > 2;
      if (!differs) continue;
      f.in[size_t(y) * W + x] = 1;
      ++f.count;
      f.left = std::min(f.left, x), f.right = std::max(f.right, x);
      f.top = std::min(f.top, y), f.bottom = std::max(f.bottom, y);
    }
  }
  return f;
}

// ---- The figures --------------------------------------------------------------------------------

// The figures in their own units (tools/content), feet at the origin: the hips' and the head joint's
// heights, the head's box (hair, hats and ears included) and a box that the whole figure, arms and
// hands included, stays within.
struct Figure {
  double hips, head;
  V3 headLow, headHigh, low, high;
};
constexpr Figure kPlayerFigure = {95, 162, {-14, 155, -16}, {14, 190, 16}, {-75, 0, -75}, {75, 215, 75}};
// Tim and Claire (one skeleton; Tim's hat is the highest), and the smaller fox with its ears.
constexpr Figure kTimClaireFigure = {100, 162, {-16, 150, -16}, {16, 206, 16}, {-80, 0, -80}, {80, 240, 80}};
constexpr Figure kFoxFigure = {92, 154, {-14, 145, -22}, {14, 188, 16}, {-80, 0, -80}, {80, 230, 80}};

// The screen rectangle of a box of a figure standing at feet, scaled as its object (upright: the
// figures only turn about the vertical, which the box's sides cover).
struct Rect {
  double left = 1e9, top = 1e9, right = -1e9, bottom = -1e9;
  bool valid = true;
};
Rect ScreenBox(const Camera &camera, V3 feet, double scale, V3 low, V3 high) {
  Rect r;
  for (int i = 0; i < 8; ++i) {
    // Turned about y the box's x and z reach as far as its largest horizontal extent.
    const double reach = std::max({std::fabs(low.x), std::fabs(high.x), std::fabs(low.z), std::fabs(high.z)});
    const V3 corner = {feet.x + ((i & 1) ? reach : -reach) * scale, feet.y + ((i & 2) ? high.y : low.y) * scale,
                       feet.z + ((i & 4) ? reach : -reach) * scale};
    double sx, sy;
    if (!camera.Project(corner, &sx, &sy)) {
      r.valid = false;
      continue;
    }
    r.left = std::min(r.left, sx), r.right = std::max(r.right, sx);
    r.top = std::min(r.top, sy), r.bottom = std::max(r.bottom, sy);
  }
  return r;
}

// Footprint pixels outside the rectangle widened by margin.
int Outside(const Footprint &f, const Rect &r, double margin) {
  int n = 0;
  for (int y = std::max(0, f.top); y <= f.bottom; ++y)
    for (int x = std::max(0, f.left); x <= f.right; ++x)
      if (f.has(x, y) && (x < r.left - margin || x > r.right + margin || y < r.top - margin || y > r.bottom + margin)) ++n;
  return n;
}

// ---- The scene ----------------------------------------------------------------------------------

class SamplePlayScene : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const char *source = std::getenv("UQ_SOURCE_DIR");
    if (source == nullptr || !fs::exists(fs::path(source) / "data/csv/ModelPlace.csv")) return;
    runDir_ = fs::current_path();
    SetLogOutputEnabled(0);
    SetMainWindowTitle("UqSamplePlayScene");
    ChangeWindowMode(1);
    SetMainScreenMode(W, H, 32, 60);
    SelectDirect3DVersion(3);
    SetRunInBackground(1);
    if (Quenra_Initialize() != 0) return;
    started_ = true;
    fs::current_path(source);
    SetDrawTargetGraph(-2);
    SetDepthTest3D(1);
    SetDepthWrite3D(1);
    guiStarted_ = Gui_Start() == 0;
    // The checkout is the working folder here: the GUI keeps no settings file in it.
    if (guiStarted_) ImGui::GetIO().IniFilename = nullptr;
  }
  static void TearDownTestSuite() {
    if (!started_) return;
    DeleteScenes();
    persistentScene = currentScene = nullptr;
    if (guiStarted_) Gui_End();
    fs::current_path(runDir_);
    Quenra_Terminate();
    started_ = guiStarted_ = false;
  }
  void SetUp() override {
    const char *source = std::getenv("UQ_SOURCE_DIR");
    if (source == nullptr || !fs::exists(fs::path(source) / "data/csv/ModelPlace.csv")) {
      UQ_MISSING_SETUP("UQ_NO_SAMPLE_CONTENT", "no generated content in data/ (scripts/setup.sh makes it)");
    }
    ASSERT_TRUE(started_);
    ASSERT_TRUE(guiStarted_) << "the GUI did not start (data/meiryo.ttc)";
  }

  // The scenes as the game builds them on the way into play: the persistent scene, the boot scene's
  // objects, the navigation mesh, then the play scene.
  PlayScene *StartPlay() {
    persistentScene = new SceneBase(SceneBase::PersistentTag{});
    currentScene = new BootScene();
    delete currentScene;
    if (NavMeshManager *nav = persistentScene->FindObject<NavMeshManager>()) nav->Load(0, 0);
    currentSceneName = "PlayScene";
    PlayScene *play = new PlayScene();
    currentScene = play;
    return play;
  }

  // One frame of the game's loop (at 60 frames a second unless told otherwise).
  static void Frame(float seconds = 1.0f / 60.0f) {
    BeginGuiFrame();
    deltaTime = seconds;
    ChangeSceneIfRequested();
    UpdateScenes();
    ClearCurrentDrawScreen(nullptr);
    DrawScenesAndGui();
    FlipScreen();
  }

  // One frame's update without its drawing, for frames whose picture nothing looks at (the camera
  // stays where the last drawn frame set it).
  static void Step(float seconds = 1.0f / 60.0f) {
    BeginGuiFrame();
    deltaTime = seconds;
    ChangeSceneIfRequested();
    UpdateScenes();
    if (Gui_RenderFrame()) Graphics_Hardware_RefreshDeviceState();
  }

  // The frame drawn again (nothing updated) and read back.
  static Picture Draw() {
    ClearCurrentDrawScreen(nullptr);
    DrawScenes();
    FlushPendingDraws();
    return Grab();
  }

  // The frame drawn without one of the play scene's objects.
  static Picture DrawWithout(PlayScene *play, const GameObject *object) {
    const std::vector<ObjectEntry> all = play->drawList;
    std::erase_if(play->drawList, [object](const ObjectEntry &e) { return e.object == object; });
    EXPECT_EQ(play->drawList.size() + 1, all.size());
    Picture picture = Draw();
    play->drawList = all;
    return picture;
  }

  static inline fs::path runDir_;
  static inline bool started_ = false, guiStarted_ = false;
};

// A figure's footprint: inside its figure's box on the screen, the hips and the head joint drawn where
// they project (when in view), its top no higher than the head's box reaches and no lower than the
// head joint. Returns false when nothing of it is drawn.
bool CheckFigure(const Footprint &f, const Camera &camera, const Object3DBase &object, const Figure &figure, bool whole) {
  if (f.count == 0) return false;
  const V3 feet = Of(object.transform.position);
  const double scale = object.transform.scale.y;
  const Rect box = ScreenBox(camera, feet, scale, figure.low, figure.high);
  EXPECT_TRUE(box.valid) << "drawn, but behind the camera";
  if (!box.valid) return false;
  EXPECT_EQ(Outside(f, box, 2), 0) << "outside the figure's box " << box.left << "," << box.top << " - " << box.right
                                   << "," << box.bottom;
  if (!whole) return true;
  double hx = 0, hy = 0, px = 0, py = 0;
  EXPECT_TRUE(camera.Project(feet + V3{0, figure.hips * scale, 0}, &px, &py));
  EXPECT_TRUE(camera.Project(feet + V3{0, figure.head * scale, 0}, &hx, &hy));
  EXPECT_TRUE(f.near(px, py, 3)) << "hips at " << px << "," << py;
  EXPECT_TRUE(f.near(hx, hy, 3)) << "head at " << hx << "," << hy;
  const Rect head = ScreenBox(camera, feet, scale, figure.headLow, figure.headHigh);
  EXPECT_GE(f.top, head.top - 2) << "above the head";
  EXPECT_LE(f.top, hy) << "the top of the head is missing";
  return true;
}

TEST_F(SamplePlayScene, TheStageThePlayerAndTheEnemiesShowWhereTheCameraSays) {
  PlayScene *play = StartPlay();
  ASSERT_NE(play->player, nullptr);
  ASSERT_NE(play->enemyManager, nullptr);
  // Straight into play without the fade-in, then a few frames for the animations to start; the
  // player stays where it started, no key being pressed.
  play->fadeManager = nullptr;
  for (int frame = 0; frame < 10; ++frame) Frame();
  ASSERT_EQ(play->sceneState, kPlaying) << "the play scene is not playing";
  ASSERT_GE(play->enemyManager->enemies.size(), 1u);

  // The 3D scene alone: no interface, and no shadows (an object's shadow would change the ground
  // around it when the object is left out).
  play->uiManager->drawEnabled = false;
  play->shadowsOn = false;
  Gui_NewFrame();
  const Picture all = Draw();
  ASSERT_EQ(all.px.size(), size_t(W) * H);
  ASSERT_FALSE(play->drawDirty);

  const CameraBase *targetCamera = play->cameraManager->GetCamera(CAMERA_TARGET);
  ASSERT_NE(targetCamera, nullptr);
  ASSERT_EQ(play->cameraManager->activeIndex, int(CAMERA_TARGET));
  const Camera camera(Of(targetCamera->transform.position), Of(targetCamera->target),
                      g_GraphicsSystem.DrawSettings.ProjectionFov);
  const double horizon = camera.HorizonRow();
  ASSERT_GT(horizon, 20) << "the camera must see some sky";
  ASSERT_LT(horizon, H - 100) << "and the ground";

  // The player, whole.
  const Footprint player = Difference(all, DrawWithout(play, play->player));
  {
    SCOPED_TRACE("player");
    EXPECT_TRUE(CheckFigure(player, camera, *play->player, kPlayerFigure, true));
    EXPECT_GT(player.count, 20000);
  }

  // The enemies: each one drawn lies in its own figure's box; at least one shows whole (the stage
  // puts two in view of the start, one partly behind a crate).
  int whole = 0;
  std::vector<EnemyBase *> &enemies = play->enemyManager->enemies;
  for (size_t i = 0; i < enemies.size(); ++i) {
    SCOPED_TRACE("enemy " + std::to_string(i));
    EnemyBase *enemy = enemies[i];
    enemies.erase(enemies.begin() + long(i));
    const Footprint f = Difference(all, Draw());
    enemies.insert(enemies.begin() + long(i), enemy);
    const Figure &figure = dynamic_cast<Enemy_Fox *>(enemy) != nullptr ? kFoxFigure : kTimClaireFigure;
    if (!CheckFigure(f, camera, *enemy, figure, false)) continue;
    // Whole: the footprint reaches from the projected feet to the head joint.
    double fx = 0, fy = 0, hx = 0, hy = 0;
    const V3 feet = Of(enemy->transform.position);
    const double scale = enemy->transform.scale.y;
    if (camera.Project(feet, &fx, &fy) && camera.Project(feet + V3{0, figure.head * scale, 0}, &hx, &hy) &&
        f.bottom >= fy - 3 && f.top <= hy) {
      CheckFigure(f, camera, *enemy, figure, true);
      ++whole;
    }
  }
  EXPECT_GE(whole, 1) << "no enemy shows whole where its position puts it";

  // The ground: below the horizon only, and on the floor beside and ahead of the player.
  {
    SCOPED_TRACE("ground");
    const Ground *ground = play->FindObject<Ground>();
    ASSERT_NE(ground, nullptr);
    const Footprint f = Difference(all, DrawWithout(play, ground));
    EXPECT_GE(f.top, horizon - 2);
    EXPECT_GT(f.count, W * (H - int(horizon)) / 3);
    const V3 feet = Of(play->player->transform.position);
    const V3 ahead = Unit(V3{camera.forward.x, 0, camera.forward.z}), side = Unit(V3{camera.right.x, 0, camera.right.z});
    int checked = 0;
    for (double along : {60.0, 200.0}) {
      for (double across : {-250.0, -150.0, 150.0}) {
        double sx, sy;
        ASSERT_TRUE(camera.Project(feet + ahead * along + side * across, &sx, &sy));
        ASSERT_TRUE(sx >= 2 && sx < W - 2 && sy >= 2 && sy < H - 2) << along << " " << across;
        ASSERT_FALSE(player.near(sx, sy, 2)) << "the player hides the floor at " << along << " " << across;
        EXPECT_TRUE(f.near(sx, sy, 0)) << "no floor at " << sx << "," << sy;
        ++checked;
      }
    }
    EXPECT_EQ(checked, 6);
  }

  // The sky: above the horizon only, across the top of the screen.
  {
    SCOPED_TRACE("sky");
    const Footprint f = Difference(all, DrawWithout(play, play->sky));
    EXPECT_LE(f.bottom, horizon + 2);
    int topRow = 0;
    for (int x = 0; x < W; ++x) topRow += f.has(x, 2);
    EXPECT_EQ(topRow, W);
  }
  Gui_RenderFrame();
  Graphics_Hardware_RefreshDeviceState();
  FlipScreen();
  play->uiManager->drawEnabled = true;
  play->shadowsOn = true;
}

// ---- Rounds of scenes ---------------------------------------------------------------------------

// A texture that a model of the play scene draws with: the Graph the renderer takes for it, its size
// and a hash of its pixels read back from the device.
struct TextureUse {
  std::string what;  // the object and the texture's number
  const void *base = nullptr;  // the model base the texture belongs to
  int graph = -1, width = 0, height = 0;
  uint64_t hash = 0;
};

// What one visit of the play scene showed.
struct PlayVisit {
  Picture picture;
  std::vector<TextureUse> textures;
};

// The Graph a model texture draws with, in the order the renderer chooses it.
int DrawnGraph(const MV1_INST_TEXTURE &texture) {
  if (texture.UseUserGraph) return texture.UserGraphHandle;
  if (texture.OwnImageLoaded) return texture.OwnGraphHandle;
  if (texture.BaseData->UseUserGraph) return texture.BaseData->UserGraphHandle;
  return texture.BaseData->GraphHandle;
}

// FNV-1a over the Graph's pixels as the device holds them; false when they cannot be read.
bool GraphPixelsHash(int graph, int width, int height, uint64_t *hash) {
  BASEIMAGE image;
  const RECT_I32 rect = {0, 0, width, height};
  if (Graphics_Screen_LockDrawScreen(&rect, &image, graph, 0, 0, 0, 0) != 0) return false;
  uint64_t h = 1469598103934665603ull;
  for (int y = 0; y < image.height; ++y) {
    const uint8_t *row = static_cast<const uint8_t *>(image.pixels) + size_t(y) * image.pitch;
    for (int i = 0; i < image.width * image.format.bytesPerPixel; ++i) h = (h ^ row[i]) * 1099511628211ull;
  }
  Graphics_Screen_UnlockDrawScreen();
  *hash = h;
  return true;
}

void AddModelTextures(const std::string &what, int modelHandle, std::vector<TextureUse> *uses) {
  const MV1_INST_MODEL *model = MV1_GetModel(modelHandle);
  ASSERT_NE(model, nullptr) << what << ": no model";
  for (int i = 0; i < model->Base->TextureCount; ++i) {
    TextureUse use;
    use.what = what + ", texture " + std::to_string(i);
    use.base = model->Base;
    use.graph = DrawnGraph(model->Textures[i]);
    ASSERT_EQ(GetGraphDimensions(use.graph, &use.width, &use.height), 0) << use.what << " draws with no Graph";
    ASSERT_TRUE(GraphPixelsHash(use.graph, use.width, use.height, &use.hash)) << use.what;
    uses->push_back(use);
  }
}

TEST_F(SamplePlayScene, EveryVisitOfThePlaySceneDrawsEachModelWithItsOwnTextures) {
  // The game's start: the boot scene, which asks for the title.
  DeleteScenes();
  persistentScene = new SceneBase(SceneBase::PersistentTag{});
  currentSceneName.clear();
  nextSceneName.clear();
  currentScene = new BootScene();
  sceneChangeRequested = false;

  // Frames until the scene is the current one past the loading scene (fades and waits count in
  // frames, so a long time step makes them short; the play scene is caught where it starts playing).
  auto reach = [](const std::string &target) {
    if (currentSceneName != target) {
      nextSceneName = target;
      sceneChangeRequested = true;
    }
    for (int frame = 0; frame < 3000 && currentSceneName != target; ++frame) Frame(0.25f);
    return currentSceneName == target;
  };
  std::vector<PlayVisit> visits;
  const std::vector<std::string> round = {"EnemyToolScene", "PlayScene", "ObjectToolScene", "TitleScene"};
  for (int visit = 0; visit < 3; ++visit) {
    for (const std::string &target : round) {
      ASSERT_TRUE(reach(target)) << "round " << visit << ": " << target << " was not reached";
      if (target != "PlayScene") continue;
      PlayScene *play = dynamic_cast<PlayScene *>(currentScene);
      ASSERT_NE(play, nullptr);
      for (int frame = 0; frame < 100 && play->sceneState != kPlaying; ++frame) Frame(0.25f);
      ASSERT_EQ(play->sceneState, kPlaying) << "round " << visit;

      PlayVisit seen;
      AddModelTextures("the ground", play->FindObject<Ground>()->modelHandle, &seen.textures);
      AddModelTextures("the sky", play->sky->modelHandle, &seen.textures);
      AddModelTextures("the player", play->player->modelHandle, &seen.textures);
      const StageObjectManager &stage = *play->stageObjectManager;
      for (size_t i = 0; i < stage.objects.size(); ++i) {
        AddModelTextures("stage object " + std::to_string(i), stage.objects[i]->modelHandle, &seen.textures);
      }
      for (size_t i = 0; i < stage.wearObjects.size(); ++i) {
        AddModelTextures("wearable object " + std::to_string(i), stage.wearObjects[i]->modelHandle, &seen.textures);
      }
      for (size_t i = 0; i < play->enemyManager->enemies.size(); ++i) {
        AddModelTextures("enemy " + std::to_string(i), play->enemyManager->enemies[i]->modelHandle, &seen.textures);
      }
      ASSERT_FALSE(HasFatalFailure());
      // A Graph serves the textures of one model base only.
      std::map<int, const TextureUse *> owner;
      for (const TextureUse &use : seen.textures) {
        auto [it, added] = owner.emplace(use.graph, &use);
        EXPECT_TRUE(added || it->second->base == use.base)
            << "round " << visit << ": " << use.what << " and " << it->second->what << " draw with one Graph";
      }
      // The 3D scene without the enemies (whose patrols need not repeat), the interface and shadows.
      play->uiManager->drawEnabled = false;
      play->shadowsOn = false;
      Gui_NewFrame();
      seen.picture = DrawWithout(play, play->enemyManager);
      Gui_RenderFrame();
      Graphics_Hardware_RefreshDeviceState();
      FlipScreen();
      play->uiManager->drawEnabled = true;
      play->shadowsOn = true;
      ASSERT_EQ(seen.picture.px.size(), size_t(W) * H);
      visits.push_back(std::move(seen));
    }
  }

  const PlayVisit &first = visits.front();
  for (size_t v = 1; v < visits.size(); ++v) {
    SCOPED_TRACE("visit " + std::to_string(v + 1) + " of the play scene");
    const PlayVisit &now = visits[v];
    EXPECT_EQ(Difference(first.picture, now.picture).count, 0) << "the picture changed";
    ASSERT_EQ(now.textures.size(), first.textures.size());
    for (size_t i = 0; i < first.textures.size(); ++i) {
      const TextureUse &a = first.textures[i], &b = now.textures[i];
      ASSERT_EQ(b.what, a.what);
      EXPECT_EQ(b.width, a.width) << a.what;
      EXPECT_EQ(b.height, a.height) << a.what;
      EXPECT_EQ(b.hash, a.hash) << a.what << " draws with other pixels";
    }
  }
}

// The library's keys, but for Z, which the test holds down itself.
bool g_holdZ = false;
constexpr int kScanZ = 44;
int KeysWithZ(int keyCode) { return keyCode == kScanZ ? (g_holdZ ? 1 : 0) : IsKeyDown(keyCode); }

// The cardboard box put on and taken off again on the sample stage, with the player's own wear
// animation and the stage's ground model: once the player lets go of it, it lies on the ground (the
// sample's ground is level at y 0, where the player stands) within a few frames and stays there.
TEST_F(SamplePlayScene, TheWearableBoxTakenOffAgainRestsOnTheGround) {
  PlayScene *play = StartPlay();
  ASSERT_NE(play->player, nullptr);
  ASSERT_NE(play->enemyManager, nullptr);
  play->fadeManager = nullptr;
  play->enemyManager->active = false;  // no patrol comes by while the box is worn
  GameInputFunctions input = GameInput();
  input.isKeyDown = KeysWithZ;
  SetGameInputFunctions(&input);
  struct RestoreInput {
    ~RestoreInput() {
      g_holdZ = false;
      SetGameInputFunctions(nullptr);
    }
  } restoreInput;
  for (int frame = 0; frame < 10; ++frame) Frame();
  ASSERT_EQ(play->sceneState, kPlaying) << "the play scene is not playing";
  StageObjectManager *stage = play->FindObject<StageObjectManager>();
  ASSERT_NE(stage, nullptr);
  ASSERT_EQ(stage->wearObjects.size(), 1u);
  WearObject *box = stage->wearObjects[0];
  Player *player = play->player;
  // The player steps up to the box, facing it.
  player->transform.position = box->GetPosition() + VEC3F{0.0f, 0.0f, -150.0f};
  player->transform.rotation = VEC3F{0.0f, 0.0f, 0.0f};
  for (int frame = 0; frame < 5; ++frame) Frame();
  ASSERT_EQ(player->nearestWearObject, box);
  ASSERT_EQ(player->GetPosition().y, 0.0f) << "the player stands on the level ground";
  ASSERT_EQ(box->GetPosition().y, 0.0f);

  // Z for one frame, then frames until the box is worn and the animation has ended.
  auto pressZ = [] {
    g_holdZ = true;
    Step();
    g_holdZ = false;
  };
  pressZ();
  int frames = 0;
  for (Step(); (player->puttingOn || !player->wearing) && frames < 300; ++frames) Step();
  ASSERT_TRUE(player->wearing && !player->puttingOn) << "the box was never put on";
  for (int frame = 0; frame < 60; ++frame) Step();
  ASSERT_TRUE(player->wearing);

  // Off again: frames until the player has let go of it.
  pressZ();
  frames = 0;
  for (Step(); player->takingOff && frames < 300; ++frames) Step();
  ASSERT_FALSE(player->takingOff) << "the box was never taken off";
  ASSERT_FALSE(player->wearing);
  const float released = box->GetPosition().y;
  // Drawn frames from here: a box out of the view neither falls nor shows.
  int rested = -1;
  for (int frame = 0; frame < 60; ++frame) {
    Frame();
    const VEC3F at = box->GetPosition();
    if (rested < 0 && std::fabs(at.y) < 0.01f) rested = frame;
    if (rested >= 0) {
      EXPECT_LT(std::fabs(at.y), 0.01f) << "the box left the ground " << frame - rested << " frames after resting";
    }
  }
  EXPECT_GE(rested, 0) << "the box never came to rest on the ground (let go at y " << released << ", now at y "
                       << box->GetPosition().y << ")";
  EXPECT_LE(rested, 20) << "let go at y " << released;
  // Where the player put it down: in front of it, within reach for the next time.
  const VEC3F d = box->GetPosition() - player->GetPosition();
  EXPECT_LE(d.x * d.x + d.z * d.z, 300.0f * 300.0f);
  EXPECT_GT(d.z, 0.0f) << "in front of the player";
  const MV1_INST_MODEL *model = MV1_GetModel(box->modelHandle);
  ASSERT_NE(model, nullptr);
  EXPECT_EQ(model->DrawState.Visible, 1) << "the box shows";
}

}  // namespace
