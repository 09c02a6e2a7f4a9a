// The navigation mesh's walkable flags and debug window: stage objects block polygons, the flood
// fill marks what the player can reach, the "NavMesh" window regenerates and writes the flags, and
// the graph draws as lines and points. Calls: the stage objects and collision tests, the player of
// the scene, Dear ImGui and the game's draw table. State: the manager's drawing switches.

#include "NavMesh.h"

#include <unordered_map>

#include <imgui.h>

#include "Collision.h"
#include "EditorWindows.h"
#include "FrameLoop.h"
#include "GamePorts.h"
#include "Player.h"
#include "SceneBase.h"
#include "stageObjectManager.h"

// ---- Public functions ---------------------------------------------------------------------------

void NavMeshManager::Update() {
  // The budget is refilled ahead of the early return, so path queries get their searches back even
  // while the window is hidden or no camera manager is set.
  searchesThisFrame = 0;
  if (cameraManager == nullptr || !showWindow || ImGui::GetCurrentContext() == nullptr) return;
  BeginEditorWindow("NavMesh");
  ImGui::PushID("NavMesh");
  ImGui::Checkbox("AllDraw", &drawAll);
  ImGui::Checkbox("PolDraw", &drawPolygons);
  ImGui::Checkbox("ConnDraw", &drawConnections);
  ImGui::Checkbox("PointDraw", &drawPoints);
  if (ImGui::Button("\xE7\x94\x9F\xE6\x88\x90")) RegenerateFlags();  // "生成"
  ImGui::PopID();
  EndEditorWindow();
}

void NavMeshManager::Draw() {
  if (cameraManager == nullptr) return;
  const GameDrawFunctions &draw = GameDraw();
  for (NavPolygon *polygon : polygons) {
    if (!polygon->reachable && !drawAll) continue;
    if (draw.isPointOutsideView(&polygon->center) == 1) continue;
    if (drawPolygons) {
      const size_t n = polygon->vertices.size();
      for (size_t i = 0; i < n; ++i) {
        // The modulo closes the outline: with 3 corners the last edge runs from 2 back to 0. With
        // no corners the loop body is not entered, so n is never a zero divisor.
        draw.drawLine3D(polygon->vertices[i]->position, polygon->vertices[(i + 1) % n]->position, polygon->debugColour);
      }
    }
    if (drawConnections) {
      for (NavPolygon *neighbour : polygon->neighbours) {
        if (neighbour->reachable || drawAll) draw.drawLine3D(polygon->center, neighbour->center, NAV_CONNECTION_COLOUR);
      }
    }
    // A debug colour set elsewhere lasts until the polygon next passes both tests above, whether
    // or not outlines are switched on.
    polygon->debugColour = NAV_POLYGON_COLOUR;
  }
  if (!drawPoints) return;
  for (const NavVertex &vertex : vertices) {
    draw.drawSphere3D(vertex.position, NAV_POINT_RADIUS, NAV_POINT_DIVISIONS, NAV_POINT_COLOUR, NAV_POINT_COLOUR, 1);
  }
}

int NavMeshManager::IsBlocked(VEC3F a, VEC3F b) const {
  if (stageObjects == nullptr) return -1;
  const OrientedBox segment = OrientedBox::FromSegment(a, b);
  for (StageObject *object : stageObjects->objects) {
    if (object == nullptr) continue;
    OrientedBox shape;
    // A capsule takes precedence when an object has both colliders. The exact test below chooses
    // in the same order, so both tests look at the same shape.
    if (object->capsuleCollider != nullptr) {
      shape = OrientedBox::FromCapsule(*object->capsuleCollider);
    } else if (object->boxCollider != nullptr) {
      shape = object->GetBoxShape();
    } else {
      continue;
    }
    if (!OrientedBox::HitOrientedBox(segment, shape, nullptr)) continue;
    if (object->capsuleCollider != nullptr) return HitLineCapsule(*object->capsuleCollider, a, b).code;
    return HitLineBox(*object->boxCollider, a, b).code;
  }
  return -1;
}

void NavMeshManager::BlockPolygons() {
  // Stands in when there is no stage object manager; it must outlive the reference bound to it
  // below.
  const std::vector<StageObject *> empty;
  const std::vector<StageObject *> &objects = stageObjects != nullptr ? stageObjects->objects : empty;
  for (NavPolygon *polygon : polygons) {
    const size_t n = polygon->vertices.size();
    bool blocked = false;
    for (size_t i = 0; i < n && !blocked; ++i) {
      blocked = IsBlocked(polygon->vertices[i]->position, polygon->vertices[(i + 1) % n]->position) > 0;
    }
    // A blocked polygon keeps the enabled value it had, so the flags must be false on entry;
    // RegenerateFlags clears them first.
    if (blocked) continue;
    // With no stage objects nothing stands on the polygon.
    if (objects.empty() || objects.front() == nullptr) {
      polygon->enabled = true;
      continue;
    }
    StageObject *test = objects.front();
    for (StageObject *object : objects) {
      if (object == nullptr || !object->visible) continue;
      const float d = NavDistanceSquared(object->GetPosition(), polygon->center);
      // Squares are compared, so the limit is 10000: an object 60 away (3600) replaces a candidate
      // 80 away (6400), while one 120 away (14400) is passed over.
      if (d < NAV_OBJECT_RADIUS * NAV_OBJECT_RADIUS && d < NavDistanceSquared(test->GetPosition(), polygon->center)) {
        test = object;
      }
    }
    // The distances above include height, but this test uses only x and z.
    polygon->enabled = !polygon->ContainsPoint(test->GetPosition());
  }
}

bool NavMeshManager::RegenerateFlags() {
  // The order matters: MarkReachable only ever sets reachable, so old marks must go first, and it
  // spreads over enabled polygons, so blocking must be finished before it runs.
  for (NavPolygon *polygon : polygons) polygon->enabled = polygon->reachable = false;
  BlockPolygons();
  if (const Player *player = FindInCurrentScene<Player>()) MarkReachable(player->GetPosition());
  return WriteFlags();
}

void NavMeshManager::MarkReachable(VEC3F position) {
  NavPolygon *start = NearestEnabledPolygon(position);
  if (start == nullptr) return;
  std::vector<NavPolygon *> queue = {start};
  std::unordered_map<NavPolygon *, bool> seen = {{start, true}};
  // The vector is a queue whose entries stay in place. It is walked by index because push_back may
  // move its storage.
  for (size_t next = 0; next < queue.size(); ++next) {
    NavPolygon *w = queue[next];
    w->reachable = true;
    for (NavPolygon *neighbour : w->neighbours) {
      if (!neighbour->enabled || seen.count(neighbour) != 0) continue;
      // Marked when queued rather than when visited, so a polygon bordering several queued ones
      // enters only once.
      seen[neighbour] = true;
      queue.push_back(neighbour);
    }
  }
}
