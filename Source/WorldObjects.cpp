// Fog, light, sky and ground: their settings at creation, the fog's periodic re-application, the
// sky's model and texture, the ground on the cached stage model. Calls: the world and model functions
// of the game-play tables, the resource cache. State: each object's own handles.

#include "WorldObjects.h"

#include "GameConstants.h"
#include "GamePorts.h"
#include "ResourceCache.h"
#include "SceneBase.h"

// ---- Constants ----------------------------------------------------------------------------------

const std::string SKY_MODEL_PATH = "data/model/sky/sky_0.mv1";
const std::string SKY_TEXTURE_PATH = "data/model/sky/sky.png";
const std::string GROUND_MODEL_PATH = "data/model/stage/Ground/Stage0.mv1";

static constexpr int FOG_REFRESH_INTERVAL = 5;
static constexpr COLOR_RGBAF GROUND_COLOUR = {0.2f, 0.2f, 0.2f, 1.0f};

// ---- Public functions: fog and light ------------------------------------------------------------

Fog::Fog(SceneBase *owner) : GameObject(owner), fogColor(FOG_COLOR) { Apply(); }

Fog::~Fog() { GameDraw().setFogEnable(0); }

void Fog::Apply() const {
  const GameDrawFunctions &draw = GameDraw();
  draw.setFogEnable(fogEnabled ? 1 : 0);
  draw.setFogColor(int(fogColor.r), int(fogColor.g), int(fogColor.b));
  draw.setFogRange(fogStart, fogEnd);
}

void Fog::DebugUpdate() {
  refreshCounter -= 1;
  if (refreshCounter > 0) return;
  refreshCounter = FOG_REFRESH_INTERVAL;
  Apply();
}

Light::Light(SceneBase *owner) : Object3DBase(owner) {
  const GameDrawFunctions &draw = GameDraw();
  lightHandle = draw.createDirectionalLight(lightDirection);
  draw.setLightAmbient(lightHandle, LIGHT_AMBIENT_COLOR);
  draw.setDefaultLightEnable(0);
  draw.setLightEnable(lightHandle, 1);
  draw.setLightDiffuse(lightHandle, LIGHT_DIFFUSE_COLOR);
}

Light::~Light() { GameDraw().destroyLight(lightHandle); }

// ---- Public functions: sky and ground -----------------------------------------------------------

void Sky::Init() {
  const GameModelFunctions &model = GameModel();
  modelHandle = model.load(SKY_MODEL_PATH.c_str());
  skyTexture = GameDraw().loadGraph(SKY_TEXTURE_PATH.c_str(), 0);
  model.replaceTexture(modelHandle, 0, skyTexture, 0);
}

void Sky::Draw() {
  if (visible) Object3DBase::Draw();
}

Sky::~Sky() {
  if (modelHandle > 0) GameModel().destroy(modelHandle);
  if (skyTexture > 0) GameDraw().deleteHandle(skyTexture);
}

Ground::Ground(SceneBase *owner) : Object3DBase(owner) {
  modelHandle = LoadModelCached(GROUND_MODEL_PATH);
  color = GROUND_COLOUR;
}

Ground::~Ground() { modelHandle = -1; }

Ground *SceneBase::AddGround() {
  Ground *ground = new Ground(this);
  AddObject(ground);
  return ground;
}
