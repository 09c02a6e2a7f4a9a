// SceneBase: the base of every scene. A scene owns its objects: it starts each once before its first
// update, deletes the ones that asked to be destroyed, and draws them in ascending draw priority
// (equal priorities in the order they were added). The frame loop keeps two scenes: the persistent
// scene (a plain SceneBase) and the current scene.
#pragma once

#include <list>
#include <vector>

#include "FrameLoop.h"
#include "GameObject.h"

class CameraManager;
class Ground;

// ---- Constants ----------------------------------------------------------------------------------

static constexpr int DRAW_PRIORITY_DEFAULT = 100;

// ---- Records ------------------------------------------------------------------------------------

struct ObjectEntry {
  int drawPriority = DRAW_PRIORITY_DEFAULT;
  bool started = false;  // Init has run
  GameObject *object = nullptr;
};

class SceneBase {
 public:
  // Becomes the current scene, so that objects built inside a derived scene's constructor find it.
  SceneBase();
  // The persistent scene: built without becoming the current scene.
  struct PersistentTag {};
  explicit SceneBase(PersistentTag);
  SceneBase(const SceneBase &) = delete;
  SceneBase &operator=(const SceneBase &) = delete;
  // Deletes every object in the order they were added.
  virtual ~SceneBase();

  // Starts every object not started yet (the frame loop never calls it: Update starts objects).
  virtual void Init();
  virtual void Update();
  // Every object, in the draw order.
  virtual void Draw();
  // The objects whose draw priority lies from lowest to highest (both included), in the draw order.
  void DrawPriorities(int lowest, int highest);

  // Takes ownership; the object is started and updated in the same pass when added during Update.
  // The new entry, or null for a null object.
  ObjectEntry *AddObject(GameObject *object);
  // Takes effect at the next Draw, which re-sorts.
  void SetDrawPriority(const GameObject *object, int priority);
  // A new camera manager with its defaults, added to the scene (CameraManager.cpp).
  CameraManager *AddCameraManager();
  // A new ground on the stage's cached ground model, added to the scene (WorldObjects.cpp).
  Ground *AddGround();

  // The earliest added object whose class is T or derived from T, else null.
  template <class T>
  T *FindObject() const {
    for (const ObjectEntry &entry : objects) {
      if (T *found = dynamic_cast<T *>(entry.object)) return found;
    }
    return nullptr;
  }

  int sceneState = 0;  // step of a derived scene's own state machine
  std::list<ObjectEntry> objects;
  std::vector<ObjectEntry> drawList;  // copies sorted by draw priority; owns nothing
  bool drawDirty = false;
};

// FindObject over a copy of the current scene's object list (null without a current scene).
template <class T>
T *FindInCurrentScene() {
  if (currentScene == nullptr) return nullptr;
  const std::list<ObjectEntry> copy = currentScene->objects;
  for (const ObjectEntry &entry : copy) {
    if (T *found = dynamic_cast<T *>(entry.object)) return found;
  }
  return nullptr;
}
