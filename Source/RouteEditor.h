// RouteEditor: the patrol-route editor of the enemy tool scene. One editable route per enemy of the
// scene's enemy manager; the designer adds, moves and deletes points on the ground under the mouse,
// sets how long the enemy waits at a point (mouse wheel), switches between looping and going back
// and forth, and saves every enemy's tree name and route to the route table. Its seven buttons are
// drawn with the library's 2D drawing and tested against the mouse here.
#pragma once

#include <list>
#include <string>
#include <vector>

#include "Quenra.h"

class CameraManager;
class ControlManager;
class EnemyBase;
class EnemyManager;

// ---- Constants ----------------------------------------------------------------------------------

enum RouteTool : int { ROUTE_TOOL_CREATE = 1, ROUTE_TOOL_DELETE = 2, ROUTE_TOOL_MOVE = 3, ROUTE_TOOL_WAIT = 5, ROUTE_TOOL_NONE = 7 };
enum RouteButton : int {
  ROUTE_BUTTON_SAVE = 0,
  ROUTE_BUTTON_CREATE = 1,
  ROUTE_BUTTON_DELETE = 2,
  ROUTE_BUTTON_MOVE = 3,
  ROUTE_BUTTON_LOOP = 4,
  ROUTE_BUTTON_WAIT = 5,
  ROUTE_BUTTON_BACK = 6,
  ROUTE_BUTTON_COUNT = 7,
};
static constexpr float ROUTE_HOVER_DISTANCE_SQUARED = 1024.0f;  // 32 units
static constexpr float ROUTE_WAIT_MAX = 99.9f;
// The save messages in code page 932.
extern const std::string ROUTE_SAVED_TEXT;   // "Root情報を保存しました\n保存先:"
extern const std::string ROUTE_FAILED_TEXT;  // "Root情報を保存できませんでした\n保存先:"

// ---- Records ------------------------------------------------------------------------------------

struct EditRoutePoint {
  uint32_t colour = 0xFFFFFF;  // set while drawing
  bool hovered = false;
  bool picked = false;  // set in each frame the point is picked, cleared after drawing
  VEC3F position = {0.0f, 0.0f, 0.0f};
  float waitSeconds = 0.0f;  // 0 to 99.9
};

struct EditRoute {
  int enemyIndex = -1;  // -1: none
  bool loop = false;
  std::list<EditRoutePoint> points;  // the first is the start, never moved or deleted here
};

class RouteEditor {
 public:
  // One route per enemy of the current scene's enemy manager, from each enemy's AI context.
  RouteEditor();

  // Closes the editor: no enemy, no tool, nothing picked, nothing to restore.
  void Reset();
  // Opens the editor on the enemy with a backup of its route.
  void Open(EnemyBase *enemy);
  // One frame of input while the editor is open (cursor set by the owner first).
  void Update();
  // A press of the left button: a button's action, or the tool's action on the hovered point.
  void Click(EditRoutePoint *hovered);
  // The route's points and links; filled while highlighted, else wire frames.
  void DrawRoute(EditRoute &route, bool highlighted);
  void DrawPanel();
  // The edited route into the enemy's AI context, which starts it from its first point.
  void ApplyRoute();
  // ApplyRoute, then every enemy's tree name and route to the route table (written whole beside it
  // and replaced only when the write succeeded); tells the user either way. True when written.
  bool Save();
  // The edited enemy's route, or null.
  EditRoute *EditedRoute();

  ControlManager *controls = nullptr;
  CameraManager *camera = nullptr;
  EnemyManager *enemies = nullptr;
  int tool = ROUTE_TOOL_NONE;
  int hoveredButton = ROUTE_BUTTON_COUNT;
  std::vector<EditRoute> routes;  // one per enemy, by enemy index
  VEC3F cursor = {0.0f, 0.0f, 0.0f};
  EnemyBase *enemy = nullptr;
  EditRoutePoint *picked = nullptr;
  EditRoute backup;
  int buttonMin[ROUTE_BUTTON_COUNT][2] = {};
  int buttonMax[ROUTE_BUTTON_COUNT][2] = {};
  bool active = false;

 private:
  void ChooseTool(int chosen);
  bool IsFirst(const EditRoutePoint *point);
};

// ---- Functions ----------------------------------------------------------------------------------

// The route table as the editor writes it: one line per enemy, tree name, loop flag as 0 or 1, then
// each point as x_y_z_wait_ in "%f", every cell followed by ",".
std::string MakeRouteTableText(const EnemyManager &enemies);
