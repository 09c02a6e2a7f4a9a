// The game-play function tables and their defaults. Calls: the library's model, sound, input and
// drawing functions. State: the four tables in use.

#include "GamePorts.h"

// ---- Internal functions -------------------------------------------------------------------------

// Until the model module answers instance, frame and animation calls, every model is missing:
// clones and frames fail, setters refuse, nothing is hit.
static int GamePorts_NoClone(int) { return -1; }
static int GamePorts_NoModel(int) { return -1; }
static int GamePorts_NoMatrix(int, const MAT4F *) { return -1; }
static int GamePorts_NoFlag(int, int) { return -1; }
static int GamePorts_NoTint(int, int, COLOR_RGBAF) { return -1; }
static int GamePorts_NoRate(int, float) { return -1; }
static int GamePorts_NoTexture(int, int, int, int) { return -1; }
static int GamePorts_NoFrame(int, const char *) { return -1; }
static MAT4F GamePorts_IdentityFrame(int, int) { return Mat4F_Identity(); }
static int GamePorts_NoFrameMatrix(int, int, const MAT4F *) { return -1; }
static int GamePorts_NoBind(int, int, int, int) { return -1; }
static float GamePorts_NoLength(int, int) { return -1.0f; }
static int GamePorts_NoSlotValue(int, int, float) { return -1; }
static ModelHit GamePorts_NoHit(int, int, VEC3F, VEC3F) { return ModelHit{}; }

// Until the front end draws 3D lines and capsules, debug wires draw nothing.
static int GamePorts_NoLine(VEC3F, VEC3F, uint32_t) { return 0; }
static int GamePorts_NoCapsule(VEC3F, VEC3F, float, int, uint32_t, uint32_t, int) { return 0; }

// ---- Constants ----------------------------------------------------------------------------------

static constexpr GameModelFunctions GAME_MODEL_DEFAULTS = {
    MV1LoadModelFile,     GamePorts_NoClone,       MV1DestroyModel,         GamePorts_NoModel,
    GamePorts_NoMatrix,   GamePorts_NoFlag,        GamePorts_NoTint,        GamePorts_NoRate,
    GamePorts_NoTexture,  GamePorts_NoFrame,       GamePorts_IdentityFrame, GamePorts_NoFrameMatrix,
    GamePorts_IdentityFrame, GamePorts_NoBind,     GamePorts_NoFlag,        GamePorts_NoLength,
    GamePorts_NoSlotValue, GamePorts_NoSlotValue,  GamePorts_NoHit,
};

static constexpr GameSoundFunctions GAME_SOUND_DEFAULTS = {
    LoadSoundFromFile,        SetLoad3DSoundFlag,     PlaySoundHandle,      SetSoundHandleVolume, IsSoundPlaying,
    SetSoundHandle3DPosition, SetSoundHandle3DRadius, SetSoundListenerPose, DeleteAnyHandle,
};

static constexpr GameInputFunctions GAME_INPUT_DEFAULTS = {
    IsKeyDown,       GetJoypadButtonState, GetJoypadStick,   GetJoypadRightStick,
    GetMouseButtons, GetMousePosition,     SetMousePosition, GetMouseWheelNotches,
};

static constexpr GameDrawFunctions GAME_DRAW_DEFAULTS = {
    SetCameraLookAtYUp,       CheckPointOutsideViewFrustum, SetDrawFogEnable,  SetDrawFogColor,
    SetDrawFogRange,          CreateDirectionalLight,       DestroyLight,      SetLightHandleAmbientColor,
    SetLightHandleDiffuseColor, SetLightHandleEnable,       SetDefaultLightEnable, LoadGraphFile,
    DeleteAnyHandle,          GamePorts_NoLine,             GamePorts_NoCapsule, Draw2DRect,
};

// ---- Globals ------------------------------------------------------------------------------------

static GameModelFunctions g_GameModel = GAME_MODEL_DEFAULTS;
static GameSoundFunctions g_GameSound = GAME_SOUND_DEFAULTS;
static GameInputFunctions g_GameInput = GAME_INPUT_DEFAULTS;
static GameDrawFunctions g_GameDraw = GAME_DRAW_DEFAULTS;

// ---- Public functions ---------------------------------------------------------------------------

const GameModelFunctions &GameModel(void) { return g_GameModel; }
void SetGameModelFunctions(const GameModelFunctions *functions) {
  g_GameModel = functions != nullptr ? *functions : GAME_MODEL_DEFAULTS;
}

const GameSoundFunctions &GameSound(void) { return g_GameSound; }
void SetGameSoundFunctions(const GameSoundFunctions *functions) {
  g_GameSound = functions != nullptr ? *functions : GAME_SOUND_DEFAULTS;
}

const GameInputFunctions &GameInput(void) { return g_GameInput; }
void SetGameInputFunctions(const GameInputFunctions *functions) {
  g_GameInput = functions != nullptr ? *functions : GAME_INPUT_DEFAULTS;
}

const GameDrawFunctions &GameDraw(void) { return g_GameDraw; }
void SetGameDrawFunctions(const GameDrawFunctions *functions) {
  g_GameDraw = functions != nullptr ? *functions : GAME_DRAW_DEFAULTS;
}
