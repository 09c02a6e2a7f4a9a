// The enemy tool scene: the stage with its enemies under the free camera, where a designer picks an
// enemy with the mouse and opens the patrol-route editor or the behaviour-tree editor for it. The
// EnemyToolManager runs the pick, the editor menu and the editors; the "Enemy" window switches the
// enemy manager's behaviour while editing.
#pragma once

#include <memory>

#include "GameObject.h"
#include "Quenra.h"
#include "SceneBase.h"

class BehaviorTreeEditor;
class CameraManager;
class ChangeScene;
class ControlManager;
class EnemyManager;
class Ground;
class NavMeshManager;
class RouteEditor;

// ---- Constants ----------------------------------------------------------------------------------

enum EnemyToolMode : int { ENEMY_TOOL_ROUTE = 0, ENEMY_TOOL_TREE = 1, ENEMY_TOOL_MENU = 2, ENEMY_TOOL_SELECT = 3 };
static constexpr int ENEMY_TOOL_BUTTONS = 3;
static constexpr int ENEMY_TOOL_PICK_FRAMES = 5;

// ---- Records ------------------------------------------------------------------------------------

class EnemyToolManager : public GameObject {
 public:
  explicit EnemyToolManager(SceneBase *owner = nullptr);
  ~EnemyToolManager() override;

  // The camera, ground and enemies of the scene; the two editors.
  void Init() override;
  void Update() override;
  void Draw() override;

  ControlManager *controls = nullptr;
  CameraManager *camera = nullptr;
  Ground *ground = nullptr;
  EnemyManager *enemies = nullptr;
  std::unique_ptr<RouteEditor> routeEditor;
  std::unique_ptr<BehaviorTreeEditor> treeEditor;
  int mode = ENEMY_TOOL_SELECT;
  VEC3F hitPoint = {0.0f, 0.0f, 0.0f};
  int pickCounter = 0;
  int selectedEnemy = -1;
  int buttonMin[ENEMY_TOOL_BUTTONS][2] = {};
  int buttonMax[ENEMY_TOOL_BUTTONS][2] = {};
  int hoveredButton = -1;

 private:
  bool LeftPressed() const;
};

class EnemyToolScene : public SceneBase {
 public:
  EnemyToolScene();
  // Releases the resource cache and takes the scene's managers back from the navigation mesh.
  ~EnemyToolScene() override;
  void Update() override;

  ChangeScene *changeScene = nullptr;
  NavMeshManager *navMesh = nullptr;
  EnemyManager *enemyManager = nullptr;
};
