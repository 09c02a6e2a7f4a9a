// SceneBase: object ownership, the update pass that starts, updates and deletes objects, and the
// stable draw order. Calls: the objects' virtual operations. State: the scene's own lists.

#include "SceneBase.h"

#include <algorithm>
#include <climits>

SceneBase::SceneBase() { currentScene = this; }

SceneBase::SceneBase(PersistentTag) {}

SceneBase::~SceneBase() {
  for (ObjectEntry &entry : objects) delete entry.object;
  objects.clear();
  drawList.clear();
}

void SceneBase::Init() {
  for (ObjectEntry &entry : objects) {
    if (entry.started) continue;
    entry.object->Init();
    entry.started = true;
  }
}

// One pass from front to back; std::list keeps the iterator valid while objects are appended, so an
// object added during the pass is reached by it.
void SceneBase::Update() {
  for (auto it = objects.begin(); it != objects.end();) {
    GameObject *object = it->object;
    if (!it->started) {
      object->Init();
      it->started = true;
    }
    if (!object->destroyRequested) {
      object->Update();
      ++it;
      continue;
    }
    auto drawn = std::find_if(drawList.begin(), drawList.end(),
                              [object](const ObjectEntry &entry) { return entry.object == object; });
    if (drawn != drawList.end()) drawList.erase(drawn);
    delete object;
    it = objects.erase(it);
  }
}

void SceneBase::Draw() { DrawPriorities(INT_MIN, INT_MAX); }

void SceneBase::DrawPriorities(int lowest, int highest) {
  if (drawDirty) {
    drawList.assign(objects.begin(), objects.end());
    std::stable_sort(drawList.begin(), drawList.end(), [](const ObjectEntry &a, const ObjectEntry &b) {
      return a.drawPriority < b.drawPriority;
    });
    drawDirty = false;
  }
  for (const ObjectEntry &entry : drawList) {
    if (entry.drawPriority >= lowest && entry.drawPriority <= highest) entry.object->Draw();
  }
}

ObjectEntry *SceneBase::AddObject(GameObject *object) {
  if (object == nullptr) return nullptr;
  objects.push_back(ObjectEntry{DRAW_PRIORITY_DEFAULT, false, object});
  drawDirty = true;
  return &objects.back();
}

void SceneBase::SetDrawPriority(const GameObject *object, int priority) {
  for (ObjectEntry &entry : objects) {
    if (entry.object != object) continue;
    entry.drawPriority = priority;
    drawDirty = true;
  }
}
