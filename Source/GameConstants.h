// The game's shared constants: the screen layout, nine colour codes, the fog and light colours, the
// enemy animation names, the capture-state, camera-mode and scene-menu name tables and the data
// folders. All are built during static initialisation, before WinMain and before the library starts,
// and never change. Readers keep table indices within the table lengths.
#pragma once

#include <string>

#include "Quenra.h"

// ---- Screen -------------------------------------------------------------------------------------

static constexpr int SCREEN_WIDTH = 1600;
static constexpr int SCREEN_HEIGHT = 900;

// ---- Colour codes -------------------------------------------------------------------------------
// 0xFF000000 + red x 65536 + green x 256 + blue, as MakeColorCode gives them before the library
// starts; they do not follow a later change of the screen's colour depth.

extern const int COLOR_BLACK;
extern const int COLOR_RED;
extern const int COLOR_GREEN;
extern const int COLOR_BLUE;
extern const int COLOR_YELLOW;
extern const int COLOR_MAGENTA;
extern const int COLOR_CYAN;
extern const int COLOR_WHITE;
extern const int COLOR_GRAY;

// ---- Environment colours ------------------------------------------------------------------------

// Channels on the 0 to 255 scale: the fog object converts red, green and blue to integers.
extern const COLOR_RGBAF FOG_COLOR;
// On the 0 to 1 scale: the play scene's directional light.
extern const COLOR_RGBAF LIGHT_DIFFUSE_COLOR;
extern const COLOR_RGBAF LIGHT_AMBIENT_COLOR;

// ---- Enemy animation names ----------------------------------------------------------------------

extern const std::string ENEMY_ANIM_BLOW;
extern const std::string ENEMY_ANIM_DIVE;
extern const std::string ENEMY_ANIM_SEEK;
extern const std::string ENEMY_ANIM_IDLE;
extern const std::string ENEMY_ANIM_BENDKNEES;
extern const std::string ENEMY_ANIM_STRANGLESTART;
extern const std::string ENEMY_ANIM_STRANGLE;
extern const std::string ENEMY_ANIM_CROUCHSTAND;
extern const std::string ENEMY_ANIM_LAYSTAND;
extern const std::string ENEMY_ANIM_STUN;

// ---- Name tables --------------------------------------------------------------------------------

static constexpr int PLAYER_CAPTURE_STATE_COUNT = 7;
static constexpr int CAMERA_MODE_COUNT = 3;
static constexpr int SCENE_SWITCH_COUNT = 4;

// The player's capture states in state-number order, "C_DEF" to "C_RESIST_FAIL".
extern const std::string PlayerCaptureStateNames[PLAYER_CAPTURE_STATE_COUNT];
// By the camera manager's active-camera index: "TARGET", "FREE", "NON".
extern const std::string CameraModeNames[CAMERA_MODE_COUNT];
// The scenes of the debug scene menu, in menu order; every entry is a name the scene factory takes.
extern const std::string SceneSwitchNames[SCENE_SWITCH_COUNT];

// ---- Message boxes ------------------------------------------------------------------------------
// The library's message box takes the platform's button and icon flags and answers with the number of
// the button pressed (0 when no box could be shown); these are the ones the game uses.

static constexpr unsigned MESSAGE_BOX_OK = 0x0;
static constexpr unsigned MESSAGE_BOX_OK_CANCEL = 0x1;
static constexpr unsigned MESSAGE_BOX_YES_NO = 0x4;
static constexpr unsigned MESSAGE_BOX_ICON_ERROR = 0x10;
static constexpr unsigned MESSAGE_BOX_ICON_QUESTION = 0x20;
static constexpr int MESSAGE_BOX_ANSWER_OK = 1;
static constexpr int MESSAGE_BOX_ANSWER_YES = 6;

// ---- Data folders -------------------------------------------------------------------------------

// A user-interface image name is appended to it.
extern const std::string TEXTURE_DIR;
// A tree N: BEHAVIOR_TREE_DIR + N + ".csv"; its decorators "Decorator/" + N + "Decorator.csv" and its
// tasks "Task/" + N + "Task.csv" below it.
extern const std::string BEHAVIOR_TREE_DIR;
