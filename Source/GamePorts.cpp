// The game-play function tables and their defaults. Calls: the library's model, sound, input and
// drawing functions. State: the four tables in use.

#include "GamePorts.h"

// ---- Internal functions -------------------------------------------------------------------------

// The model module names the material colour the game tints its emissive colour, takes it by pointer,
// and answers a line test with the whole hit record; the game reads the flag and the point.
static int GamePorts_SetMaterialTint(int model, int material, COLOR_RGBAF color) {
  // The colour arrives by value, so this address points at the call's own copy and is valid only
  // until the call returns.
  return MV1SetMaterialEmissiveColor(model, material, &color);
}
static ModelHit GamePorts_HitTestLine(int model, int frame, VEC3F start, VEC3F end) {
  // The last argument is fixed at -1 here, so callers of the table choose the frame but not this
  // value.
  const MV1_HIT_RESULT result = MV1HitTestLine(model, frame, start, end, -1);
  ModelHit hit;
  // Zero and negative flags both count as a miss. The position is copied either way, so callers
  // test hit before they use it.
  hit.hit = result.HitFlag > 0;
  hit.position = result.HitPosition;
  return hit;
}

// The game names the shadow map first and the slot second, and its billboards never turn.
static int GamePorts_SetShadowMapSlot(int shadowMap, int slot) { return SelectShadowMapSlot(slot, shadowMap); }
static int GamePorts_DrawBillboard(VEC3F position, float centreX, float centreY, float size, float angle, int graph,
                                   int transFlag) {
  // The two closing zeros are parameters the table's signature leaves out.
  return DrawGraphBillboard(position, centreX, centreY, size, angle, graph, transFlag, 0, 0);
}

// ---- Constants ----------------------------------------------------------------------------------

static constexpr GameModelFunctions GAME_MODEL_DEFAULTS = {
    MV1LoadModelFile,           MV1CloneModel,          MV1DestroyModel,         MV1RenderModel,
    MV1SetModelWorldMatrix,     MV1SetModelVisible,     GamePorts_SetMaterialTint, MV1SetModelOpacity,
    MV1SetTextureGraph,         MV1FindFrameByName,     MV1ComputeFrameLocalMatrix, MV1SetFrameUserMatrix,
    MV1GetFrameWorldMatrix,     MV1BindAnim,            MV1UnbindAnim,           MV1GetBoundAnimLength,
    MV1SetBoundAnimTime,        MV1SetBoundAnimBlend,   GamePorts_HitTestLine,
};

// Entries are matched to the struct's members by position alone. Members with the same signature,
// such as isPlaying and deleteHandle, could be swapped without a compile error, so a member added
// or moved in the struct must move here too.
static constexpr GameSoundFunctions GAME_SOUND_DEFAULTS = {
    LoadSoundFromFile,        SetLoad3DSoundFlag,     PlaySoundHandle,      SetSoundHandleVolume, IsSoundPlaying,
    SetSoundHandle3DPosition, SetSoundHandle3DRadius, SetSoundListenerPose, DeleteAnyHandle,
};

// The left and right stick readers share a signature, so only their order keeps them apart.
static constexpr GameInputFunctions GAME_INPUT_DEFAULTS = {
    IsKeyDown,       GetJoypadButtonState, GetJoypadStick,   GetJoypadRightStick,
    GetMouseButtons, GetMousePosition,     SetMousePosition, GetMouseWheelNotches,
};

static constexpr GameDrawFunctions GAME_DRAW_DEFAULTS = {
    SetCameraLookAtYUp,       CheckPointOutsideViewFrustum, SetDrawFogEnable,  SetDrawFogColor,
    SetDrawFogRange,          CreateDirectionalLight,       DestroyLight,      SetLightHandleAmbientColor,
    SetLightHandleDiffuseColor, SetLightHandleEnable,       SetDefaultLightEnable, LoadGraphFile,
    DeleteAnyHandle,          Draw3DLine,             Draw3DCapsule,     Draw3DSphere,
    Draw3DCone,               Draw2DRect,
};

// The first five entries are library functions used directly; the last two go through the adapters
// above, because their parameters differ from the table's.
static constexpr GameSceneDrawFunctions GAME_SCENE_DRAW_DEFAULTS = {
    CreateShadowMap,   SetShadowMapCoverArea,      SetShadowMapLightVector, BeginShadowMapDraw,
    EndShadowMapDraw,  GamePorts_SetShadowMapSlot, GamePorts_DrawBillboard,
};

// ---- Globals ------------------------------------------------------------------------------------

static GameModelFunctions g_GameModel = GAME_MODEL_DEFAULTS;
// The tables start as copies of compile-time constants, so they are filled before any constructor
// of a global runs, whichever file it is in.
static GameSoundFunctions g_GameSound = GAME_SOUND_DEFAULTS;
static GameInputFunctions g_GameInput = GAME_INPUT_DEFAULTS;
static GameDrawFunctions g_GameDraw = GAME_DRAW_DEFAULTS;
static GameSceneDrawFunctions g_GameSceneDraw = GAME_SCENE_DRAW_DEFAULTS;

// ---- Public functions ---------------------------------------------------------------------------

const GameModelFunctions &GameModel(void) { return g_GameModel; }
// The whole table is copied, so the caller's struct need not outlive the call. References taken
// earlier from GameModel() stay valid and see the new functions, since they refer to the same
// global.
void SetGameModelFunctions(const GameModelFunctions *functions) {
  g_GameModel = functions != nullptr ? *functions : GAME_MODEL_DEFAULTS;
}

const GameSoundFunctions &GameSound(void) { return g_GameSound; }
// Nothing is merged with the defaults: a member left null in the given table stays null, and
// calling it is undefined. To replace one function, copy GameSound(), change that member and pass
// the copy.
void SetGameSoundFunctions(const GameSoundFunctions *functions) {
  g_GameSound = functions != nullptr ? *functions : GAME_SOUND_DEFAULTS;
}

const GameInputFunctions &GameInput(void) { return g_GameInput; }
void SetGameInputFunctions(const GameInputFunctions *functions) {
  g_GameInput = functions != nullptr ? *functions : GAME_INPUT_DEFAULTS;
}

const GameDrawFunctions &GameDraw(void) { return g_GameDraw; }
// Handles are not converted on a swap: a graph or light created through the old table would be
// passed to the new table's deleteHandle or destroyLight.
void SetGameDrawFunctions(const GameDrawFunctions *functions) {
  g_GameDraw = functions != nullptr ? *functions : GAME_DRAW_DEFAULTS;
}

const GameSceneDrawFunctions &GameSceneDraw(void) { return g_GameSceneDraw; }
void SetGameSceneDrawFunctions(const GameSceneDrawFunctions *functions) {
  // Each table is restored on its own, so null here leaves the model, sound, input and drawing
  // tables as they are.
  g_GameSceneDraw = functions != nullptr ? *functions : GAME_SCENE_DRAW_DEFAULTS;
}
