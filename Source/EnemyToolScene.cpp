// The enemy tool scene and its manager: the scene's objects, the "Enemy" window, the mouse ray onto
// the ground, the enemy pick, the editor menu and the two editors. Calls: the scene framework, the
// camera, control, enemy, stage-object and navigation managers, the game-play model and draw tables,
// the library's view test, unprojection, 2D drawing and default font, Dear ImGui, the route and
// behaviour-tree editors. State: each manager owns its two editors.

#include "EnemyToolScene.h"

#include <imgui.h>

#include "BehaviorTreeEditor.h"
#include "CameraManager.h"
#include "ChangeScene.h"
#include "ControlManager.h"
#include "EditorConstants.h"
#include "EditorWindows.h"
#include "EnemyBase.h"
#include "EnemyManager.h"
#include "FrameLoop.h"
#include "GamePorts.h"
#include "GameVector.h"
#include "NavMesh.h"
#include "Player.h"
#include "ResourceCache.h"
#include "RouteEditor.h"
#include "WorldObjects.h"
#include "stageObjectManager.h"

// ---- Constants ----------------------------------------------------------------------------------

static_assert(ENEMY_TOOL_BUTTONS == TOOL_MENU_COUNT, "one button per tool menu label");

// A multiplier, not a distance: Update scales the vector from the camera to the unprojected mouse
// point by it, so a point 2 units away gives a ray of 3000 units.
static constexpr float ENEMY_TOOL_RAY_LENGTH = 1500.0f;
static constexpr int ENEMY_TOOL_DRAW_PRIORITY = 1000;
static constexpr uint32_t ENEMY_TOOL_WHITE = 0xFFFFFF, ENEMY_TOOL_RED = 0xFF0000, ENEMY_TOOL_BLACK = 0;

// ---- Public functions: the manager --------------------------------------------------------------

EnemyToolManager::EnemyToolManager(SceneBase *owner) : GameObject(owner) {
  // The control manager lives in the persistent scene, so it can be found while this scene is
  // still being built; without it, Update does nothing.
  if (persistentScene != nullptr) controls = persistentScene->FindObject<ControlManager>();
}

// Defined here because the unique_ptr members need the complete editor types to delete them, and
// the header only declares those types.
EnemyToolManager::~EnemyToolManager() = default;

// These lookups wait for Init because the constructor runs inside the scene's own constructor,
// before the scene is fully built.
void EnemyToolManager::Init() {
  camera = FindInCurrentScene<CameraManager>();
  ground = FindInCurrentScene<Ground>();
  enemies = FindInCurrentScene<EnemyManager>();
  routeEditor = std::make_unique<RouteEditor>();
  treeEditor = std::make_unique<BehaviorTreeEditor>();
}

// True only in the frame the button goes down, so holding it cannot confirm an enemy and then also
// press a menu button.
bool EnemyToolManager::LeftPressed() const {
  if (controls == nullptr || controls->mouseButtons.empty()) return false;
  const KeyBinding &left = controls->mouseButtons[CONTROL_MOUSE_LEFT];
  return left.down && !left.downLast;
}

void EnemyToolManager::Update() {
  if (enemies == nullptr || enemies->enemies.empty() || controls == nullptr) return;
  const VEC3F start = camera != nullptr ? camera->GetCameraTransform().position : VEC3F{0.0f, 0.0f, 0.0f};
  const VEC3F screen = {float(controls->mouseX), float(controls->mouseY), 0.0f};
  const VEC3F p = UnprojectScreenPos(&screen);
  const ModelHit hit =
      GameModel().hitTestLine(ground != nullptr ? ground->modelHandle : -1, -1, start, start + (p - start) * ENEMY_TOOL_RAY_LENGTH);
  // A miss keeps the previous point, so the route cursor, the pick ray and the drawn sphere stay
  // at the last place hit.
  if (hit.hit) hitPoint = hit.position;
  const int mx = controls->mouseX, my = controls->mouseY;
  switch (mode) {
    case ENEMY_TOOL_ROUTE:
      routeEditor->cursor = hitPoint;
      routeEditor->Update();
      // The route editor ends itself by clearing its active flag; the menu takes over from the
      // next frame.
      if (!routeEditor->active) mode = ENEMY_TOOL_MENU;
      break;
    case ENEMY_TOOL_TREE:
      treeEditor->Update();
      if (!treeEditor->open) {
        treeEditor->Clear();
        mode = ENEMY_TOOL_MENU;
      }
      break;
    case ENEMY_TOOL_MENU: {
      hoveredButton = -1;
      for (int i = 0; i < ENEMY_TOOL_BUTTONS; ++i) {
        // Tests against the rectangles that Draw stored. Until the menu has been drawn once they
        // are all zero, and the strict comparisons then match nothing.
        if (buttonMin[i][0] < mx && mx < buttonMax[i][0] && buttonMin[i][1] < my && my < buttonMax[i][1]) {
          hoveredButton = i;
          break;
        }
      }
      if (!LeftPressed() || hoveredButton < 0) break;
      // The index is checked against the current list; with no valid enemy, chosen is null and the
      // first two buttons do nothing.
      EnemyBase *chosen =
          selectedEnemy >= 0 && size_t(selectedEnemy) < enemies->enemies.size() ? enemies->enemies[size_t(selectedEnemy)] : nullptr;
      if (hoveredButton == 0 && chosen != nullptr) {
        mode = ENEMY_TOOL_ROUTE;
        routeEditor->Open(chosen);
      } else if (hoveredButton == 1 && chosen != nullptr) {
        mode = ENEMY_TOOL_TREE;
        treeEditor->enemy = chosen;
        treeEditor->open = true;
        if (camera != nullptr) camera->activeIndex = 2;
      } else if (hoveredButton == 2) {
        // Both copies of the selection are cleared, so the enemy manager does not keep the old
        // enemy while a new one is picked.
        mode = ENEMY_TOOL_SELECT;
        selectedEnemy = -1;
        enemies->selectedEnemy = -1;
      }
      hoveredButton = -1;
      break;
    }
    case ENEMY_TOOL_SELECT:
      // The scan runs on every sixth update (the counter must exceed 5); in between, the last
      // result stands and a click can confirm it.
      if (++pickCounter > ENEMY_TOOL_PICK_FRAMES) {
        pickCounter = 0;
        selectedEnemy = -1;
        for (size_t i = 0; i < enemies->enemies.size(); ++i) {
          EnemyBase *enemy = enemies->enemies[i];
          const VEC3F position = enemy->GetPosition();
          // The first match in list order wins, even if another enemy on the ray is nearer to the
          // camera.
          if (GameDraw().isPointOutsideView(&position) == 0 && enemy->HitRay(start, hitPoint)) {
            selectedEnemy = int(i);
            break;
          }
        }
      }
      // Only the click passes the hovered enemy on to the enemy manager; until then the index is
      // just this object's candidate.
      if (LeftPressed() && selectedEnemy >= 0) {
        mode = ENEMY_TOOL_MENU;
        enemies->selectedEnemy = selectedEnemy;
      }
      break;
    default:
      break;
  }
}

void EnemyToolManager::Draw() {
  GameDraw().drawSphere3D(hitPoint, 16.0f, 4, ENEMY_TOOL_WHITE, ENEMY_TOOL_WHITE, 1);
  const int s0 = GetDefaultFontSize();
  const bool enlarged = mode != ENEMY_TOOL_TREE;
  // The default font size is shared state: a size of 16 becomes 24 here and is put back at the end
  // of Draw. The tree editor draws at the unchanged size.
  if (enlarged) SetDefaultFontSize(int(float(s0) * 1.5f));
  const int s = GetDefaultFontSize();
  switch (mode) {
    case ENEMY_TOOL_ROUTE:
      for (EditRoute &route : routeEditor->routes) {
        const bool edited = routeEditor->enemy != nullptr && route.enemyIndex == routeEditor->enemy->enemyIndex;
        routeEditor->DrawRoute(route, edited);
      }
      routeEditor->DrawPanel();
      break;
    case ENEMY_TOOL_TREE:
      treeEditor->Draw();
      break;
    case ENEMY_TOOL_MENU:
      for (int i = 0; i < ENEMY_TOOL_BUTTONS; ++i) {
        // With a font size of 24 the buttons start at y = 40, 69 and 98, each touching the next.
        const int y = 40 + i * (s + 5);
        const uint32_t colour = i == hoveredButton ? ENEMY_TOOL_RED : ENEMY_TOOL_WHITE;
        buttonMin[i][0] = 10;
        buttonMin[i][1] = y;
        buttonMax[i][0] = 150;
        buttonMax[i][1] = y + s + 5;
        GameDraw().drawRect(10, y, 150, y + s + 5, colour, 1);
        // The black rectangle, one pixel smaller on each side, leaves the coloured one visible as
        // a border.
        GameDraw().drawRect(11, y + 1, 149, y + s + 4, ENEMY_TOOL_BLACK, 1);
        DrawFormattedString(15, y + 2, colour, "%s", ToolMenuLabels[i].c_str());
      }
      break;
    case ENEMY_TOOL_SELECT:
      GameDraw().drawRect(10, 40, 190, s + 45, ENEMY_TOOL_WHITE, 1);
      GameDraw().drawRect(11, 41, 189, s + 44, ENEMY_TOOL_BLACK, 1);
      DrawFormattedString(15, 42, ENEMY_TOOL_WHITE, "%s", "CharaSelect");
      break;
    default:
      break;
  }
  if (enlarged) SetDefaultFontSize(s0);
}

// ---- Public functions: the scene ----------------------------------------------------------------

EnemyToolScene::EnemyToolScene() {
  if (persistentScene != nullptr) {
    changeScene = persistentScene->FindObject<ChangeScene>();
    navMesh = persistentScene->FindObject<NavMeshManager>();
  }
  CameraManager *cameras = AddCameraManager();
  enemyManager = new EnemyManager();
  AddObject(enemyManager);
  AddObject(new Player(this));
  AddGround();
  StageObjectManager *stage = new StageObjectManager(this);
  AddObject(stage);
  EnemyToolManager *tool = new EnemyToolManager(this);
  AddObject(tool);
  // The navigation mesh belongs to the persistent scene and outlives this one, so the destructor
  // has to take these pointers back.
  if (navMesh != nullptr) {
    navMesh->cameraManager = cameras;
    navMesh->stageObjects = stage;
    navMesh->showWindow = true;
  }
  if (cameras != nullptr) cameras->activeIndex = CAMERA_FREE;
  // Enemies start switched off, so they can be edited in place; the "Move" checkbox switches them
  // on.
  enemyManager->active = false;
  stage->cullByDistance = false;
  SetDrawPriority(tool, ENEMY_TOOL_DRAW_PRIORITY);
}

EnemyToolScene::~EnemyToolScene() {
  ReleaseResourceCache();
  if (navMesh != nullptr) {
    navMesh->cameraManager = nullptr;
    navMesh->stageObjects = nullptr;
    navMesh->showWindow = false;
  }
}

void EnemyToolScene::Update() {
  // While the scene changer is open the whole scene stands still, its objects included, because
  // SceneBase::Update is skipped too.
  if (changeScene != nullptr && changeScene->open) return;
  if (ImGui::GetCurrentContext() != nullptr) {
    BeginEditorWindow("Enemy");
    ImGui::PushID("Enemy");
    // The checkboxes write straight into the enemy manager's fields, and as the window comes
    // before SceneBase::Update, a change already counts in the same frame.
    ImGui::Checkbox("Move", &enemyManager->active);
    ImGui::Checkbox("Sound", &enemyManager->jingleEnabled);
    ImGui::Checkbox("Debug", &enemyManager->debugDraw);
    ImGui::Checkbox("Attack", &enemyManager->attackEnabled);
    ImGui::PopID();
    EndEditorWindow();
  }
  SceneBase::Update();
}
