// BehaviorTreeEditor: edits the behaviour tree of one enemy of the enemy tool scene with the mouse.
// Nodes are moved and panned, created as free nodes, attached as children, deleted, renamed, given a
// rule, priority and comment, decorators and tasks are added and removed and their parameters edited
// in a status window; the camera switches and the tree is saved. Owned by the enemy tool manager.
#pragma once

#include <list>
#include <string>
#include <vector>

#include "Quenra.h"

class BehaviorNode;
class BehaviorTree;
class CameraManager;
class ControlManager;
class EnemyBase;

// ---- Constants ----------------------------------------------------------------------------------

enum TreeKeyInputMode : int { TREE_INPUT_TREE_NAME = 0, TREE_INPUT_NODE_NAME = 1, TREE_INPUT_PRIORITY = 2, TREE_INPUT_COMMENT = 3, TREE_INPUT_NONE = 4 };
enum TreeLeftItem : int { TREE_LEFT_SAVE = 0, TREE_LEFT_NAME = 1, TREE_LEFT_CAMERA = 2, TREE_LEFT_BACK = 3, TREE_LEFT_NONE = 4 };
enum TreePopup : int { TREE_POPUP_CREATE = 0, TREE_POPUP_MENU = 1, TREE_POPUP_NONE = 2 };
enum TreeMenuItem : int {
  TREE_MENU_DELETE = 0,
  TREE_MENU_RENAME = 1,
  TREE_MENU_ADD_CHILD = 2,
  TREE_MENU_RULE = 3,
  TREE_MENU_ADD_DECORATOR = 4,
  TREE_MENU_REMOVE_DECORATOR = 5,
  TREE_MENU_ADD_TASK = 6,
  TREE_MENU_REMOVE_TASK = 7,
  TREE_MENU_PRIORITY = 8,
  TREE_MENU_STATUS = 9,
  TREE_MENU_COMMENT = 10,
  TREE_MENU_NONE = 11,
};
static constexpr int TREE_MENU_WIDTH = 130;
static constexpr int TREE_KEY_ENTER = 65;  // the control manager's key table index of Enter
extern const char *const TREE_NEW_NODE_NAME;  // "noname"

// ---- Records ------------------------------------------------------------------------------------

class BehaviorTreeEditor {
 public:
  BehaviorTreeEditor();
  ~BehaviorTreeEditor();

  // Deletes the free nodes; no enemy, no tree, closed.
  void Clear();
  void ResetState();
  void Update();
  void Draw();

  void OnLeftClick();
  bool OnMenuClick();
  void DeleteSelectedNode();
  void SwitchKeyInput(int mode);
  void ApplyKeyInputText();
  // The key input's text (the key input stands in for typing in tests: SetTypedText).
  std::string TypedText() const;

  ControlManager *controls = nullptr;
  CameraManager *camera = nullptr;
  EnemyBase *enemy = nullptr;
  BehaviorNode *selected = nullptr;
  BehaviorNode *hovered = nullptr;
  BehaviorNode *hoveredInTree = nullptr;
  BehaviorNode *hoveredFree = nullptr;
  bool lastHoverInTree = true;
  BehaviorTree *tree = nullptr;
  std::list<BehaviorNode *> freeNodes;  // owned, never saved
  bool open = false;
  VEC3F menuPosition = {0.0f, 0.0f, 0.0f};  // the grab offset while a node is dragged
  int keyInput = -1;
  int keyInputMode = TREE_INPUT_NONE;
  int leftMin[4][2] = {};
  int leftMax[4][2] = {};
  int hoveredLeft = TREE_LEFT_NONE;
  int activeLeft = TREE_LEFT_NONE;
  int popup = TREE_POPUP_NONE;
  int createButton[4] = {};
  bool createHovered = false;
  int menuMin[TREE_MENU_NONE][2] = {};
  int menuMax[TREE_MENU_NONE][2] = {};
  int hoveredItem = TREE_MENU_NONE;
  int chosenItem = TREE_MENU_NONE;
  std::vector<std::pair<int, int>> optionMin;
  std::vector<std::pair<int, int>> optionMax;
  int hoveredOption = 0;
  std::vector<std::string> options;

 private:
  void FindHovered(int mx, int my);
  bool Pressed(int button) const;
  bool Down(int button) const;
  void Box(int x1, int y1, int x2, int y2, uint32_t colour, const std::string &text, int textX, int textY);
};

// ---- Functions ----------------------------------------------------------------------------------

// The text a key input would hand back, for tests without the library's keyboard: when set, the
// editor reads this instead of the key input (null clears it).
void SetTreeEditorTypedText(const char *text);
