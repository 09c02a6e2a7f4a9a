// RouteEditor: routes made from the enemies' AI contexts, the buttons and tools, point hover, drag
// and wait time, drawing of routes and buttons, and the route table's save. Calls: the control and
// camera managers, the enemy manager and its enemies, the game's draw table, the library's 2D
// drawing and text, the data file writer and the game's message box. State: each editor owns its
// routes.

#include "RouteEditor.h"

#include <cmath>
#include <cstdio>

#include "BehaviorTree.h"
#include "CameraManager.h"
#include "ControlManager.h"
#include "DataFiles.h"
#include "EditorConstants.h"
#include "EnemyBase.h"
#include "EnemyManager.h"
#include "FrameLoop.h"
#include "GameConstants.h"
#include "GamePorts.h"
#include "GameVector.h"
#include "SceneBase.h"

// ---- Constants ----------------------------------------------------------------------------------

static_assert(ROUTE_BUTTON_COUNT == ROUTE_MENU_COUNT, "one button per route menu label");
// "Root情報を保存しました\n保存先:" and, for a failed write, "Root情報を保存できませんでした\n保存先:".
const std::string ROUTE_SAVED_TEXT = "Root\x8F\xEE\x95\xF1\x82\xF0\x95\xDB\x91\xB6\x82\xB5\x82\xDC\x82\xB5\x82\xBD\n\x95\xDB\x91\xB6\x90\xE6:";
const std::string ROUTE_FAILED_TEXT =
    "Root\x8F\xEE\x95\xF1\x82\xF0\x95\xDB\x91\xB6\x82\xC5\x82\xAB\x82\xDC\x82\xB9\x82\xF1\x82\xC5\x82\xB5\x82\xBD\n\x95\xDB\x91\xB6\x90\xE6:";

static constexpr uint32_t ROUTE_WHITE = 0xFFFFFF;
static constexpr uint32_t ROUTE_RED = 0xFF0000;
static constexpr uint32_t ROUTE_GREEN = 0x00FF00;
static constexpr uint32_t ROUTE_YELLOW = 0xFFFF00;
static constexpr uint32_t ROUTE_BLACK = 0;
// The three radii and the arrow length below are in world units, the same as the route points.
static constexpr float ROUTE_POINT_RADIUS = 16.0f;
static constexpr float ROUTE_LINK_RADIUS = 4.0f;
static constexpr float ROUTE_ARROW_RADIUS = 2.6666667f;
static constexpr float ROUTE_ARROW_LENGTH = 30.0f;
static constexpr float ROUTE_ARROW_ANGLE = 0.78539819f;  // pi / 4
static constexpr int ROUTE_DIVISIONS = 4;
static constexpr int ROUTE_PANEL_LEFT = 10, ROUTE_PANEL_RIGHT = 120, ROUTE_PANEL_TOP = 40, ROUTE_TEXT_INSET = 5;

// ---- Internal functions -------------------------------------------------------------------------

static EditRoute Route_FromEnemy(const EnemyBase *enemy) {
  EditRoute route;
  // The index ties the copy to its enemy: EditedRoute looks routes up by it, and a value of 0 or
  // more marks a backup as restorable.
  route.enemyIndex = enemy->enemyIndex;
  route.loop = enemy->aiContext->routeLoop;
  for (const RoutePoint &point : enemy->aiContext->route) {
    EditRoutePoint edit;
    edit.position = point.position;
    edit.waitSeconds = point.waitSeconds;
    route.points.push_back(edit);
  }
  return route;
}

static bool Route_Inside(int x, int y, const int min[2], const int max[2]) {
  // Both ends are excluded, so the shared edge of two neighbouring buttons belongs to neither, and
  // the all-zero rectangles that stand before the first DrawPanel contain no mouse position.
  return min[0] < x && x < max[0] && min[1] < y && y < max[1];
}

static void Route_Sphere(VEC3F at, uint32_t colour, bool fill) {
  GameDraw().drawSphere3D(at, ROUTE_POINT_RADIUS, ROUTE_DIVISIONS, colour, colour, fill ? 1 : 0);
}

static std::string Route_Float(float value) {
  // The longest float in "%f" takes 47 characters (sign, 39 digits, point, 6 decimals), so 64
  // bytes hold any value.
  char text[64];
  std::snprintf(text, sizeof(text), "%f", double(value));
  return text;
}

// ---- Public functions ---------------------------------------------------------------------------

std::string MakeRouteTableText(const EnemyManager &enemies) {
  // Reads the enemies' AI contexts, not the editor's routes, so an edit shows up here only after
  // ApplyRoute. A looping enemy with tree "guard" and one point at (1, 0, 2) waiting 1.5 seconds
  // gives "guard,1,1.000000_0.000000_2.000000_1.500000_,".
  std::string text;
  for (const EnemyBase *enemy : enemies.enemies) {
    const EnemyAIContext &context = *enemy->aiContext;
    // An enemy without a tree still gets its line, with an empty first cell, so the lines keep
    // matching the enemy list.
    const std::string name = context.tree != nullptr ? context.tree->treeName : std::string();
    text += EscapeCsvCell(name) + "," + (context.routeLoop ? "1" : "0") + ",";
    for (const RoutePoint &point : context.route) {
      text += Route_Float(point.position.x) + "_" + Route_Float(point.position.y) + "_" + Route_Float(point.position.z) +
              "_" + Route_Float(point.waitSeconds) + "_,";
    }
    text += "\n";
  }
  return text;
}

RouteEditor::RouteEditor() {
  if (persistentScene != nullptr) controls = persistentScene->FindObject<ControlManager>();
  camera = FindInCurrentScene<CameraManager>();
  enemies = FindInCurrentScene<EnemyManager>();
  // Runs before the early return, so the editor starts closed even in a scene without an enemy
  // manager.
  Reset();
  if (enemies == nullptr) return;
  // Routes are stored in list order but looked up by enemyIndex, so each enemy's index must equal
  // its place in the manager's list.
  for (const EnemyBase *each : enemies->enemies) routes.push_back(Route_FromEnemy(each));
}

void RouteEditor::Reset() {
  // The routes themselves are kept, so edits made before closing are still there when the same
  // enemy is opened again.
  backup = EditRoute();
  enemy = nullptr;
  tool = ROUTE_TOOL_NONE;
  hoveredButton = ROUTE_BUTTON_COUNT;
  picked = nullptr;
  active = false;
}

void RouteEditor::Open(EnemyBase *chosen) {
  active = true;
  // Must be set before EditedRoute is called, which finds the route through this field. If there
  // is no route, the backup keeps index -1 and the back button restores nothing.
  enemy = chosen;
  picked = nullptr;
  EditRoute *route = EditedRoute();
  backup = route != nullptr ? *route : EditRoute();
}

EditRoute *RouteEditor::EditedRoute() {
  // The negative test comes before the cast, since -1 as size_t would be a huge number. An enemy
  // added after the editor was built has an index past the end and gets null.
  if (enemy == nullptr || enemy->enemyIndex < 0 || size_t(enemy->enemyIndex) >= routes.size()) return nullptr;
  return &routes[size_t(enemy->enemyIndex)];
}

bool RouteEditor::IsFirst(const EditRoutePoint *point) {
  EditRoute *route = EditedRoute();
  // Compares addresses, not positions, so a second point placed exactly on the start does not
  // count as the start.
  return route != nullptr && !route->points.empty() && &route->points.front() == point;
}

void RouteEditor::ChooseTool(int chosen) {
  // Choosing the active tool again switches it off. The picked point is dropped either way,
  // because the move and wait tools share that field.
  tool = tool == chosen ? ROUTE_TOOL_NONE : chosen;
  picked = nullptr;
}

void RouteEditor::Update() {
  EditRoute *route = EditedRoute();
  if (controls == nullptr || route == nullptr) return;
  const int mx = controls->mouseX, my = controls->mouseY;
  // The rectangles tested here are the ones the last DrawPanel stored, so hovering follows what is
  // on screen.
  hoveredButton = ROUTE_BUTTON_COUNT;
  for (int i = 0; i < ROUTE_BUTTON_COUNT; ++i) {
    if (Route_Inside(mx, my, buttonMin[i], buttonMax[i])) {
      hoveredButton = i;
      break;
    }
  }
  // Points before the hovered one lose their flag; later ones keep theirs until visited again.
  EditRoutePoint *hovered = nullptr;
  for (EditRoutePoint &point : route->points) {
    const VEC3F d = point.position - cursor;
    // Compares squared lengths and so needs no root: an offset of (20, 0, 20) gives 800 and hits,
    // (30, 0, 20) gives 1300 and misses. The first hit in route order wins where points overlap.
    if (Dot(d, d) <= ROUTE_HOVER_DISTANCE_SQUARED) {
      point.hovered = true;
      hovered = &point;
      break;
    }
    point.hovered = false;
  }
  const KeyBinding none;
  const KeyBinding &left = controls->mouseButtons.empty() ? none : controls->mouseButtons[CONTROL_MOUSE_LEFT];
  // Down now but not in the last frame is a fresh press, so holding the button clicks once.
  // Dragging starts in the next frame, in the branch below.
  if (left.down && !left.downLast) {
    // The delete tool may free the hovered point in this call, so the pointer must not be used
    // afterwards.
    Click(hovered);
    route = EditedRoute();  // "戻る" closes the editor
    if (route == nullptr) return;
  } else if (left.down && tool == ROUTE_TOOL_MOVE && picked != nullptr && !IsFirst(picked)) {
    picked->position = cursor;
  } else if (!left.down && left.downLast && tool == ROUTE_TOOL_MOVE) {
    picked = nullptr;
  }
  const bool timing = tool == ROUTE_TOOL_WAIT && picked != nullptr;
  // Written in both directions each time this is reached, so unpicking the point or changing the
  // tool lets the camera update again.
  if (camera != nullptr) camera->updateEnabled = !timing;
  if (timing && controls->wheel != 0) {
    picked->picked = true;
    // One wheel step is a tenth of a second: 1.5 with a wheel of -2 becomes 1.3, and 0.1 with -3
    // stops at 0.
    picked->waitSeconds = std::fmin(std::fmax(picked->waitSeconds + float(controls->wheel) / 10.0f, 0.0f), ROUTE_WAIT_MAX);
  }
  if (picked != nullptr) picked->picked = true;
}

void RouteEditor::Click(EditRoutePoint *hovered) {
  EditRoute *route = EditedRoute();
  if (route == nullptr) return;
  // Buttons are handled first and all return, so a click on the panel does not also place or
  // delete a point behind it.
  switch (hoveredButton) {
    case ROUTE_BUTTON_SAVE:
      Save();
      // An empty backup has index -1, so going back after a save keeps the route instead of
      // undoing it.
      backup = EditRoute();
      return;
    case ROUTE_BUTTON_CREATE:
    case ROUTE_BUTTON_DELETE:
    case ROUTE_BUTTON_MOVE:
    case ROUTE_BUTTON_WAIT:
      ChooseTool(hoveredButton == ROUTE_BUTTON_CREATE   ? ROUTE_TOOL_CREATE
                 : hoveredButton == ROUTE_BUTTON_DELETE ? ROUTE_TOOL_DELETE
                 : hoveredButton == ROUTE_BUTTON_MOVE   ? ROUTE_TOOL_MOVE
                                                        : ROUTE_TOOL_WAIT);
      return;
    case ROUTE_BUTTON_LOOP:
      route->loop = !route->loop;
      return;
    case ROUTE_BUTTON_BACK:
      // Restoring comes before Reset, which clears both the backup and the enemy. The assignment
      // replaces the list's points, so picked may no longer be valid until Reset nulls it.
      if (backup.enemyIndex >= 0) *route = backup;
      Reset();
      return;
    default:
      break;
  }
  if (tool == ROUTE_TOOL_CREATE) {
    EditRoutePoint point;
    point.position = cursor;
    // New points go to the end of the route. A list does not move its other points, so picked
    // stays valid.
    route->points.push_back(point);
    return;
  }
  if (hovered == nullptr) return;
  if (tool == ROUTE_TOOL_DELETE) {
    if (IsFirst(hovered)) return;
    // Must happen before the removal below, or picked would point to freed memory.
    if (picked == hovered) picked = nullptr;
    // Matches by address, so another point at the same position stays.
    route->points.remove_if([hovered](const EditRoutePoint &p) { return &p == hovered; });
  } else if (tool == ROUTE_TOOL_MOVE) {
    picked = hovered;
  } else if (tool == ROUTE_TOOL_WAIT) {
    picked = picked == hovered ? nullptr : hovered;
  }
}

void RouteEditor::DrawRoute(EditRoute &route, bool highlighted) {
  const GameDrawFunctions &draw = GameDraw();
  const int fill = highlighted ? 1 : 0;
  for (auto it = route.points.begin(); it != route.points.end(); ++it) {
    EditRoutePoint &point = *it;
    // The start stays yellow even when hovered or picked; the other points turn red.
    point.colour = it == route.points.begin() ? ROUTE_YELLOW : (point.hovered || point.picked) ? ROUTE_RED : ROUTE_WHITE;
    point.picked = false;
    Route_Sphere(point.position, point.colour, highlighted);
    auto next = std::next(it);
    // The last point links back to the first only on a looping route; otherwise the chain ends
    // here.
    if (next == route.points.end()) {
      if (!route.loop) continue;
      next = route.points.begin();
    }
    if (next == it) continue;  // a looping route of one point has nothing to link
    const VEC3F a = point.position, b = next->position;
    draw.drawCapsule3D(a, b, ROUTE_LINK_RADIUS, ROUTE_DIVISIONS, ROUTE_WHITE, ROUTE_WHITE, fill);
    const VEC3F middle = (a + b) * 0.5f;
    // The arrow head starts at the middle of the link and its two strokes run back towards a,
    // turned 45 degrees to either side around Y, so it points to b. From (0, 0, 0) to (100, 0, 0)
    // the strokes go from x = 50 to about x = 28.8, z = 21.2 and -21.2.
    const VEC3F back = Normalized(a - middle) * ROUTE_ARROW_LENGTH;
    for (const float angle : {ROUTE_ARROW_ANGLE, -ROUTE_ARROW_ANGLE}) {
      const VEC3F tip = middle + Transformed(back, Mat4F_RotationY(angle));
      draw.drawCapsule3D(middle, tip, ROUTE_ARROW_RADIUS, ROUTE_DIVISIONS, ROUTE_WHITE, ROUTE_WHITE, fill);
    }
  }
}

void RouteEditor::DrawPanel() {
  const GameDrawFunctions &draw = GameDraw();
  EditRoute *route = EditedRoute();
  const int s = GetDefaultFontSize();
  for (int i = 0; i < ROUTE_BUTTON_COUNT; ++i) {
    // With a font size of 16 the rows are 21 pixels apart: 40, 61, 82 and so on.
    const int y = ROUTE_PANEL_TOP + i * (s + 5);
    uint32_t colour = ROUTE_WHITE;
    // Hover takes precedence over green. Comparing i with tool works because the tool numbers
    // equal their buttons' numbers (1, 2, 3, 5), while no tool is 7, past the last button.
    if (i == hoveredButton) {
      colour = ROUTE_RED;
    } else if (i == tool || (i == ROUTE_BUTTON_LOOP && route != nullptr && route->loop)) {
      colour = ROUTE_GREEN;
    }
    buttonMin[i][0] = ROUTE_PANEL_LEFT;
    buttonMin[i][1] = y;
    buttonMax[i][0] = ROUTE_PANEL_RIGHT;
    buttonMax[i][1] = y + s + 5;
    draw.drawRect(ROUTE_PANEL_LEFT, y, ROUTE_PANEL_RIGHT, y + s + 5, colour, 1);
    // Drawn over the coloured rectangle and one pixel smaller on each side, which leaves a thin
    // border.
    draw.drawRect(ROUTE_PANEL_LEFT + 1, y + 1, ROUTE_PANEL_RIGHT - 1, y + s + 4, ROUTE_BLACK, 1);
    // Shows the time of a picked point whichever tool picked it, so also during a drag.
    if (i == ROUTE_BUTTON_WAIT && picked != nullptr) {
      DrawFormattedString(ROUTE_PANEL_LEFT + ROUTE_TEXT_INSET, y + 2, colour, "%.1fs", double(picked->waitSeconds));
    } else {
      DrawFormattedString(ROUTE_PANEL_LEFT + ROUTE_TEXT_INSET, y + 2, colour, "%s", RouteMenuLabels[i].c_str());
    }
  }
}

void RouteEditor::ApplyRoute() {
  EditRoute *route = EditedRoute();
  if (route == nullptr) return;
  // A non-null route implies a non-null enemy, so no further test is needed.
  EnemyAIContext &context = *enemy->aiContext;
  context.routeLoop = route->loop;
  context.route.clear();
  for (const EditRoutePoint &point : route->points) context.route.push_back(RoutePoint{point.position, point.waitSeconds});
  // Comes after the new points are in place, so the enemy does not go on with run state from the
  // old route.
  context.ResetRunState();
}

bool RouteEditor::Save() {
  // Only the open enemy's edits are applied; the others are written as their contexts stand. This
  // happens even when there is no manager and nothing is written.
  ApplyRoute();
  if (enemies == nullptr) return false;
  const bool written = WriteDataFiles({DataFileWrite{ENEMY_ROUTE_TABLE_PATH, WithPlatformLineEnds(MakeRouteTableText(*enemies))}});
  ShowGameMessage((written ? ROUTE_SAVED_TEXT : ROUTE_FAILED_TEXT) + ENEMY_ROUTE_TABLE_PATH, "", MESSAGE_BOX_OK);
  return written;
}
