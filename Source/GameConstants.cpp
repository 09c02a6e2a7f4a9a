// The game's shared constants, built during static initialisation in the order written here and
// released in reverse after WinMain returns. Calls: the library's colour functions, which work
// before the library starts.

#include "GameConstants.h"

// ---- Colour codes -------------------------------------------------------------------------------

const int COLOR_BLACK = int(MakeColorCode(0, 0, 0));
// The cast wraps the unsigned code into a negative int: 0xFF000000 + 255 x 65536 is 0xFFFF0000,
// which is stored as -65536. The top byte is set in all nine colours, so a test such as "below 0
// means no colour" would reject every one.
const int COLOR_RED = int(MakeColorCode(255, 0, 0));
const int COLOR_GREEN = int(MakeColorCode(0, 255, 0));
const int COLOR_BLUE = int(MakeColorCode(0, 0, 255));
const int COLOR_YELLOW = int(MakeColorCode(255, 255, 0));
const int COLOR_MAGENTA = int(MakeColorCode(255, 0, 255));
const int COLOR_CYAN = int(MakeColorCode(0, 255, 255));
// All bits are set (0xFFFFFFFF), so as an int white equals -1 and can't be told apart from a -1
// marker.
const int COLOR_WHITE = int(MakeColorCode(255, 255, 255));
const int COLOR_GRAY = int(MakeColorCode(178, 178, 178));

// ---- Environment colours ------------------------------------------------------------------------

const COLOR_RGBAF FOG_COLOR = MakeColorRGBAF(0.0f, 0.0f, 50.0f, 0.0f);
const COLOR_RGBAF LIGHT_DIFFUSE_COLOR = MakeColorRGBAF(0.31f, 0.31f, 0.72f, 1.0f);
const COLOR_RGBAF LIGHT_AMBIENT_COLOR = MakeColorRGBAF(0.1f, 0.1f, 0.1f, 1.0f);

// ---- Enemy animation names ----------------------------------------------------------------------

const std::string ENEMY_ANIM_BLOW = "BLOW";
const std::string ENEMY_ANIM_DIVE = "DIVE";
const std::string ENEMY_ANIM_SEEK = "SEEK";
const std::string ENEMY_ANIM_IDLE = "IDLE";
const std::string ENEMY_ANIM_BENDKNEES = "BENDKNEES";
const std::string ENEMY_ANIM_STRANGLESTART = "STRANGLESTART";
const std::string ENEMY_ANIM_STRANGLE = "STRANGLE";
const std::string ENEMY_ANIM_CROUCHSTAND = "CROUCHSTAND";
const std::string ENEMY_ANIM_LAYSTAND = "LAYSTAND";
const std::string ENEMY_ANIM_STUN = "STUN";

// ---- Name tables --------------------------------------------------------------------------------

const std::string PlayerCaptureStateNames[PLAYER_CAPTURE_STATE_COUNT] = {
    "C_DEF", "C_BLOW", "C_LIE_UPWARD", "C_LYING", "C_RESIST", "C_RESIST_STAND", "C_RESIST_FAIL",
};

// Too many names here fail to compile, but too few leave empty strings at the end, so the count
// and the list change together.
const std::string CameraModeNames[CAMERA_MODE_COUNT] = {"TARGET", "FREE", "NON"};

// A chosen name reaches the factory by way of the loading scene, which is therefore not listed
// itself.
const std::string SceneSwitchNames[SCENE_SWITCH_COUNT] = {"TitleScene", "PlayScene", "EnemyToolScene",
                                                          "ObjectToolScene"};

// ---- Data folders -------------------------------------------------------------------------------

const std::string TEXTURE_DIR = "data/texture/";
// The closing slash is needed because names are appended directly: tree "A" gives
// "data/csv/BehaviorTree/A.csv".
const std::string BEHAVIOR_TREE_DIR = "data/csv/BehaviorTree/";
