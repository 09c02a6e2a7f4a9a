// The loading scene: the release of the ended scene's resources, the asynchronous preload of the
// stage models and the navigation mesh, the progress bar and the fades around it. Calls: the resource
// cache, the library's asynchronous-loading switch and job count, its 2D drawing and default font,
// the navigation-mesh manager. State: the scene's own fields and its two images.

#include "LoadScene.h"

#include "FadeManager.h"
#include "GameConstants.h"
#include "GamePorts.h"
#include "NavMesh.h"
#include "Quenra.h"
#include "ResourceCache.h"
#include "csvReader.h"
#include "stageObjectManager.h"

// ---- Constants ----------------------------------------------------------------------------------

static const std::string LOAD_ICON_PATH = "data/texture/tim.png";
static const std::string LOAD_BACK_PATH = "data/texture/loadBack.png";
static constexpr float LOAD_FADE_SECONDS = 0.5f;
static constexpr int LOAD_ICON_CELL = 128;
static constexpr int LOAD_ICON_X = 1400, LOAD_ICON_Y = 700;
static constexpr uint32_t LOAD_BAR_BACK = 0x555555u;
static constexpr uint32_t LOAD_BAR_FILL = 0x228B22u;
static constexpr uint32_t LOAD_TEXT_COLOUR = 0xFFFFFFu;
// "%d ％" with the full-width percent sign in code page 932.
static constexpr char LOAD_PERCENT_FORMAT[] = "%d \x81\x93";

// Update moves through these in ascending order, one step per call at most. The value 1 has no
// case and would fall to the default, which does nothing.
enum LoadSceneState : int {
  LOAD_STATE_FADE_IN = 0,
  LOAD_STATE_LOADING = 2,
  LOAD_STATE_FADE_OUT = 3,
  LOAD_STATE_LEAVE = 4,
};

// ---- Public functions ---------------------------------------------------------------------------

float LoadProgress(int modelCount, int remainingJobs, bool loadStarted) {
  // With 40 models and 10 jobs left this gives 1 - 10/40 = 0.75.
  if (modelCount > 0) return 1.0f - float(remainingJobs) / float(modelCount);
  return loadStarted ? 1.0f : 0.0f;
}

LoadScene::LoadScene(const std::string &targetName) {
  // Without a persistent scene both pointers stay null, so every use of them is guarded and the
  // fades are skipped.
  if (persistentScene != nullptr) {
    fadeManager = persistentScene->FindObject<FadeManager>();
    navMeshManager = persistentScene->FindObject<NavMeshManager>();
  }
  ReleaseResourceCache();
  target = targetName;
  const GameDrawFunctions &draw = GameDraw();
  iconImage = draw.loadGraph(LOAD_ICON_PATH.c_str(), 0);
  backImage = draw.loadGraph(LOAD_BACK_PATH.c_str(), 0);
  // The width is needed at once, and this class turns asynchronous loading on only later, in
  // Update. If the image fails to load, backWidth stays 0 and Draw leaves the background out.
  if (backImage > 0) GetGraphDimensions(backImage, &backWidth, &backHeight);
  sceneState = LOAD_STATE_FADE_IN;
  if (fadeManager != nullptr) fadeManager->StartFade(FADE_KIND_NORMAL, true, COLOR_BLACK, LOAD_FADE_SECONDS);
}

LoadScene::~LoadScene() {
  const GameDrawFunctions &draw = GameDraw();
  if (iconImage > 0) draw.deleteHandle(iconImage);
  if (backImage > 0) draw.deleteHandle(backImage);
}

void LoadScene::PreloadModels() {
  const CsvReader table(MODEL_TABLE_PATH);
  for (int line = 1; line < table.GetLines(); ++line) LoadModelCached(table.GetString(line, 0));
  modelCount = table.GetLines() > 0 ? table.GetLines() - 1 : 0;
  if (navMeshManager != nullptr) navMeshManager->Load(0, 0);
}

float LoadScene::Progress() const { return LoadProgress(modelCount, GetASyncLoadJobCount(), loadStarted); }

void LoadScene::Update() {
  ++scrollCounter;
  ++iconCounter;
  switch (sceneState) {
    case LOAD_STATE_FADE_IN:
      if (fadeManager != nullptr && !fadeManager->IsFadeOver()) break;
      // Must come before PreloadModels, so that its loads become jobs that the next state can
      // count.
      EnableASyncLoad(1);
      if (target == "PlayScene") {
        // TitleScene preloads nothing but keeps the closing fade; the tool scenes and unknown
        // targets turn it off.
        PreloadModels();
      } else if (target == "TitleScene") {
      } else if (target == "EnemyToolScene" || target == "ObjectToolScene") {
        PreloadModels();
        fadeOutAtEnd = false;
      } else {
        fadeOutAtEnd = false;
      }
      loadStarted = true;
      sceneState = LOAD_STATE_LOADING;
      break;
    case LOAD_STATE_LOADING:
      if (GetASyncLoadJobCount() >= 1) break;
      // Switched off only once no job remains, so the setting does not carry over into the next
      // scene.
      EnableASyncLoad(0);
      sceneState = LOAD_STATE_FADE_OUT;
      break;
    case LOAD_STATE_FADE_OUT:
      if (fadeOutAtEnd && fadeManager != nullptr) {
        fadeManager->StartFade(FADE_KIND_NORMAL, false, COLOR_BLACK, LOAD_FADE_SECONDS);
      }
      sceneState = LOAD_STATE_LEAVE;
      break;
    case LOAD_STATE_LEAVE:
      // Holds the scene change until the screen has faded out. The state then stays here, so the
      // request is repeated on each further Update.
      if (fadeManager != nullptr && !fadeManager->IsFadeOver()) break;
      nextSceneName = target;
      sceneChangeRequested = true;
      break;
    default:
      break;
  }
}

void LoadScene::Draw() {
  const float p = Progress();
  if (backWidth > 0) {
    // Two copies side by side cover the wrap: with a width of 1920 and a counter of 2000, they are
    // drawn at 80 and -1840.
    const int offset = scrollCounter % backWidth;
    DrawGraphAt(offset, 0, backImage, 1);
    DrawGraphAt(offset - backWidth, 0, backImage, 1);
  }
  // Each of the four cells lasts six updates: counter 13 gives frame 2, cut from x = 256.
  const int frame = (iconCounter / 6) % 4;
  DrawGraphPart(LOAD_ICON_X, LOAD_ICON_Y, LOAD_ICON_CELL * frame, 0, LOAD_ICON_CELL, LOAD_ICON_CELL, iconImage, 1, 1, 0);
  Draw2DRect(0, 825, SCREEN_WIDTH, 855, LOAD_BAR_BACK, 1);
  Draw2DRect(0, 830, int(p * float(SCREEN_WIDTH)), 850, LOAD_BAR_FILL, 1);
  // The cast truncates, so 0.999 shows 99 and 100 appears only when the progress reaches 1.
  DrawFormattedString(800, 835, LOAD_TEXT_COLOUR, LOAD_PERCENT_FORMAT, int(p * 100.0f));
}
