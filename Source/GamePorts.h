// The library functions that the game-play objects (3D objects, animator, sound manager, key
// bindings, player, stage objects, cameras and world objects) call, as tables of function pointers:
// the game's own tests replace them with fakes that model frames, animations, sounds and input, and
// the defaults are the library's functions. Where a library module has not joined the game yet the
// default answers as a library without that resource would: nothing drawn.
#pragma once

#include "Quenra.h"

// ---- Records ------------------------------------------------------------------------------------

// What the game reads of a line test against a model.
struct ModelHit {
  bool hit = false;
  VEC3F position = {0.0f, 0.0f, 0.0f};  // the nearest hit point
};

// Model instances, their frames, animations and line tests. Handles as the model module gives them.
struct GameModelFunctions {
  int (*load)(const char *path);  // a model instance, or -1
  int (*clone)(int model);        // a new instance on the same model data, or -1
  int (*destroy)(int model);
  int (*render)(int model);
  int (*setWorldMatrix)(int model, const MAT4F *matrix);
  int (*setVisible)(int model, int visible);
  int (*setMaterialTint)(int model, int material, COLOR_RGBAF color);
  int (*setOpacity)(int model, float rate);
  int (*replaceTexture)(int model, int texture, int graph, int semiTransparent);
  int (*findFrame)(int model, const char *name);  // -2 when no frame has the name, -1 for a bad model
  MAT4F (*computeFrameLocalMatrix)(int model, int frame);
  int (*setFrameUserMatrix)(int model, int frame, const MAT4F *matrix);
  MAT4F (*getFrameWorldMatrix)(int model, int frame);  // the identity for a bad model or frame
  int (*bindAnim)(int model, int setIndex, int sourceModel, int matchByName);  // the slot, or -1
  int (*unbindAnim)(int model, int slot);
  float (*getBoundAnimLength)(int model, int slot);  // -1 for a bad slot
  int (*setBoundAnimTime)(int model, int slot, float time);
  int (*setBoundAnimBlend)(int model, int slot, float rate);
  ModelHit (*hitTestLine)(int model, int frame, VEC3F start, VEC3F end);  // frame -1: the whole model
};

// Sounds by handle, the 3D listener and the load setting for 3D sounds.
struct GameSoundFunctions {
  int (*load)(const char *path, int bufferCount, int unionHandle);
  int (*setCreate3D)(int on);  // whether the next loads make 3D sounds
  int (*play)(int handle, int playType, int fromTop);
  int (*setVolume)(int volume, int handle);  // 0 to 255
  int (*isPlaying)(int handle);              // 1 playing, 0 stopped, -1 error
  int (*set3DPosition)(VEC3F position, int handle);
  int (*set3DRadius)(float radius, int handle);
  int (*setListener)(VEC3F position, VEC3F frontPosition, VEC3F up);
  int (*deleteHandle)(int handle);
};

// Keyboard, mouse and the joypads.
struct GameInputFunctions {
  int (*isKeyDown)(int keyCode);
  int (*getJoypadButtons)(int pad);
  int (*getJoypadStick)(int *x, int *y, int pad);
  int (*getJoypadRightStick)(int *x, int *y, int pad);
  int (*getMouseButtons)(void);
  int (*getMousePosition)(int *x, int *y);
  int (*setMousePosition)(int x, int y);
  int (*getMouseWheelNotches)(int keepRemainder);
};

// The camera, the view test, fog and lights of the world objects, the debug drawing of colliders,
// directions and the stamina bar, and the editors' and debug views' markers (spheres and cones).
struct GameDrawFunctions {
  int (*setCameraLookAt)(const VEC3F *eye, const VEC3F *target);
  int (*isPointOutsideView)(const VEC3F *point);  // 1 outside the view frustum
  int (*setFogEnable)(int on);
  int (*setFogColor)(int red, int green, int blue);
  int (*setFogRange)(float start, float end);
  int (*createDirectionalLight)(VEC3F direction);
  int (*destroyLight)(int light);
  int (*setLightAmbient)(int light, COLOR_RGBAF color);
  int (*setLightDiffuse)(int light, COLOR_RGBAF color);
  int (*setLightEnable)(int light, int on);
  int (*setDefaultLightEnable)(int on);
  int (*loadGraph)(const char *path, int flag);
  int (*deleteHandle)(int handle);
  int (*drawLine3D)(VEC3F start, VEC3F end, uint32_t colour);
  int (*drawCapsule3D)(VEC3F top, VEC3F bottom, float radius, int divisions, uint32_t diffuse, uint32_t specular,
                       int fill);
  int (*drawSphere3D)(VEC3F centre, float radius, int divisions, uint32_t diffuse, uint32_t specular, int fill);
  int (*drawCone3D)(VEC3F apex, VEC3F baseCentre, float radius, int divisions, uint32_t diffuse, uint32_t specular,
                    int fill);
  int (*drawRect)(int x1, int y1, int x2, int y2, uint32_t colour, int fill);
};

// ---- Functions ----------------------------------------------------------------------------------

// The tables in use; null restores the defaults.
const GameModelFunctions &GameModel(void);
void SetGameModelFunctions(const GameModelFunctions *functions);
const GameSoundFunctions &GameSound(void);
void SetGameSoundFunctions(const GameSoundFunctions *functions);
const GameInputFunctions &GameInput(void);
void SetGameInputFunctions(const GameInputFunctions *functions);
const GameDrawFunctions &GameDraw(void);
void SetGameDrawFunctions(const GameDrawFunctions *functions);

// What the scenes draw with beyond the 2D calls: the play scene's shadow map and the enemy canvas's
// billboards.
struct GameSceneDrawFunctions {
  int (*createShadowMap)(int width, int height);
  int (*setShadowMapArea)(int shadowMap, VEC3F minPosition, VEC3F maxPosition);
  int (*setShadowMapLightDirection)(int shadowMap, VEC3F direction);
  int (*beginShadowMapDraw)(int shadowMap);
  int (*endShadowMapDraw)(void);
  int (*setShadowMapSlot)(int shadowMap, int slot);  // shadowMap -1 empties the slot
  int (*drawBillboard)(VEC3F position, float centreX, float centreY, float size, float angle, int graph, int transFlag);
};

const GameSceneDrawFunctions &GameSceneDraw(void);
void SetGameSceneDrawFunctions(const GameSceneDrawFunctions *functions);
