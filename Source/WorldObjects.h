// The four objects that set up the world a play scene shows: the fog, the directional light, the sky
// and the ground. The ground's model is also the surface that the player, the stage objects and the
// wearable objects stand on (their ground rays test it).
#pragma once

#include "Object3DBase.h"

// ---- Constants ----------------------------------------------------------------------------------

extern const std::string SKY_MODEL_PATH;     // "data/model/sky/sky_0.mv1"
extern const std::string SKY_TEXTURE_PATH;   // "data/model/sky/sky.png"
extern const std::string GROUND_MODEL_PATH;  // "data/model/stage/Ground/Stage0.mv1"

// ---- Records ------------------------------------------------------------------------------------

// Applied at creation; DebugUpdate applies it again on every fifth call (the first call included).
class Fog : public GameObject {
 public:
  explicit Fog(SceneBase *owner = nullptr);
  // Switches fog off.
  ~Fog() override;
  void DebugUpdate() override;
  void Apply() const;

  COLOR_RGBAF fogColor;  // channels on the 0 to 255 scale
  float fogStart = 800.0f;
  float fogEnd = 3000.0f;
  bool fogEnabled = true;
  int refreshCounter = 0;
};

// A directional light in place of the library's default light; it has no model.
class Light : public Object3DBase {
 public:
  explicit Light(SceneBase *owner = nullptr);
  ~Light() override;

  VEC3F lightDirection = {-1.0f, -0.8f, -0.2f};
  int lightHandle = -1;
};

// Owns its model and texture.
class Sky : public Object3DBase {
 public:
  using Object3DBase::Object3DBase;
  ~Sky() override;
  // Loads the model and puts the sky texture on it (a missing texture leaves the model's own).
  void Init() override;
  void Draw() override;

  int skyTexture = -1;
  bool visible = true;
};

// Its model is the resource cache's, which deletes it; the ground only lets go of the handle.
class Ground : public Object3DBase {
 public:
  explicit Ground(SceneBase *owner = nullptr);
  ~Ground() override;
};
