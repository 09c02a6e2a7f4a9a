// ChangeScene: the F1 scene menu's layout, hover and click handling and drawing. Calls: the
// ControlManager's tables, the library's font and 2D drawing. State: the menu's own fields.

#include "ChangeScene.h"


#include "ControlManager.h"
#include "FrameLoop.h"
#include "GameConstants.h"
#include "Quenra.h"
#include "SceneBase.h"

// ---- Constants ----------------------------------------------------------------------------------

static constexpr float CHANGE_SCENE_FONT_SCALE = 2.5f;
static constexpr uint32_t CHANGE_SCENE_HOVER_COLOUR = 0x00FF00;
static constexpr uint32_t CHANGE_SCENE_LABEL_COLOUR = 0xFFFFFF;

// ---- Internal functions -------------------------------------------------------------------------

static bool ChangeScene_WentDown(const KeyBinding &binding) { return binding.down && !binding.downLast; }

// Strictly inside: a point on the left or top edge is outside.
static bool ChangeScene_Contains(const ChangeSceneItem &item, int x, int y) {
  // With x = 100 and width 50, the points from 101 to 149 are inside.
  return x > item.x && x < item.x + item.width && y > item.y && y < item.y + item.height;
}

// ---- Public functions ---------------------------------------------------------------------------

ChangeScene::ChangeScene(SceneBase *owner) : GameObject(owner) {
  // The default font size is shared by everything that draws text, and the width is measured at
  // the current size. The menu's size is therefore set just for the measuring and the old one put
  // back; a default of 16 gives 40.
  const int savedSize = GetDefaultFontSize();
  fontSize = int(float(savedSize) * CHANGE_SCENE_FONT_SCALE);
  SetDefaultFontSize(fontSize);
  for (int i = 0; i < CHANGE_SCENE_ITEM_COUNT; ++i) {
    // items and SceneSwitchNames share their index, which Update and Draw rely on to match a box
    // with its scene.
    const std::string &label = SceneSwitchNames[i];
    ChangeSceneItem &item = items[i];
    item.width = GetDefaultFontStringWidth(label.c_str(), int(label.size()), 0);
    item.height = fontSize;
    item.x = CHANGE_SCENE_CENTRE_X - item.width / 2;
    item.y = CHANGE_SCENE_TOP + i * (fontSize + CHANGE_SCENE_ITEM_GAP);
  }
  SetDefaultFontSize(savedSize);
}

void ChangeScene::Init() {
  // A null result is allowed; Update then returns at once and the menu cannot be opened.
  control = persistentScene != nullptr ? persistentScene->FindObject<ControlManager>() : nullptr;
}

void ChangeScene::Update() {
  // Both tables are checked before they are indexed, so an input table that is too short leaves
  // the menu unchanged.
  if (control == nullptr || control->keys.size() <= size_t(CONTROL_KEY_F1) ||
      control->mouseButtons.size() <= size_t(CONTROL_MOUSE_LEFT))
    return;
  // Reacts only in the frame where the key goes down, so holding F1 does not make the menu
  // flicker.
  if (ChangeScene_WentDown(control->keys[CONTROL_KEY_F1])) open = !open;
  if (!open) return;
  // Cleared in each update while open, so a label loses its highlight once the mouse leaves it.
  hovered = -1;
  for (int i = 0; i < CHANGE_SCENE_ITEM_COUNT; ++i) {
    if (!ChangeScene_Contains(items[i], control->mouseX, control->mouseY)) continue;
    hovered = i;
    break;
  }
  if (!ChangeScene_WentDown(control->mouseButtons[CONTROL_MOUSE_LEFT])) return;
  if (hovered != -1) {
    nextSceneName = SceneSwitchNames[hovered];
    sceneChangeRequested = true;
  }
  // A click closes the menu whether or not it hit a label; one beside the labels just cancels.
  open = false;
}

void ChangeScene::Draw() {
  if (!open) return;
  SetCurrentBlendMode(BLEND_MODE_ALPHA, CHANGE_SCENE_OVERLAY_ALPHA);
  Draw2DRect(0, 0, SCREEN_WIDTH, SCREEN_HEIGHT, 0, 1);
  // Blending is switched off again so that the labels, and whatever is drawn later, do not inherit
  // the overlay's transparency.
  SetCurrentBlendMode(BLEND_MODE_NONE, 255);
  const int savedSize = GetDefaultFontSize();
  // Must be the size used for measuring in the constructor, or the labels would no longer match
  // their clickable boxes.
  SetDefaultFontSize(fontSize);
  for (int i = 0; i < CHANGE_SCENE_ITEM_COUNT; ++i) {
    const uint32_t colour = i == hovered ? CHANGE_SCENE_HOVER_COLOUR : CHANGE_SCENE_LABEL_COLOUR;
    DrawFormattedString(items[i].x, items[i].y, colour, "%s", SceneSwitchNames[i].c_str());
  }
  SetDefaultFontSize(savedSize);
}
