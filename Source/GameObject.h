// GameObject: the base of everything in the game that updates or draws. A scene owns its objects,
// starts each once before its first update and deletes it when it asks to be destroyed (SceneBase).
#pragma once

#include <cstdint>
#include <string>

class SceneBase;

class GameObject {
 public:
  explicit GameObject(SceneBase *owner = nullptr);
  GameObject(const GameObject &) = delete;
  GameObject &operator=(const GameObject &) = delete;
  virtual ~GameObject();

  // Called once by the owning scene before the first Update.
  virtual void Init();
  virtual void Update();
  virtual void Draw();
  // Never called by the scene framework; managers call DebugDraw while their debug flag is set.
  virtual void DebugUpdate();
  virtual void DebugDraw();
  virtual void Reserved();

  // The scene given at construction (may be null); the framework does not read it.
  SceneBase *scene;
  int64_t reserved = 0;
  // Set by the object itself: its scene deletes it in the next update pass.
  bool destroyRequested = false;
  std::string tag;
};
