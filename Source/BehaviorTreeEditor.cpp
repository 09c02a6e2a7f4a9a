// BehaviorTreeEditor: hover, clicks, drags and pans, the left menu, the create button and the
// context menu with its option lists, node deletion, typing of names, priorities and comments, the
// status window, and the drawing of the tree, menus and key input. Calls: the control and camera
// managers, the behaviour-tree nodes, files and view, the decorator and task factories and panels,
// the library's key-input strings, 2D drawing and default font, Dear ImGui. State: the typed-text
// stand-in for tests; each editor owns its free nodes and key input.

#include "BehaviorTreeEditor.h"

#include <imgui.h>

#include <algorithm>
#include <cstring>

#include "BehaviorDecorators.h"
#include "BehaviorParamPanels.h"
#include "BehaviorTasks.h"
#include "BehaviorTree.h"
#include "BehaviorTreeView.h"
#include "CameraManager.h"
#include "ControlManager.h"
#include "DataError.h"
#include "EditorConstants.h"
#include "EnemyBase.h"
#include "FrameLoop.h"
#include "GameConstants.h"
#include "Quenra.h"
#include "SceneBase.h"

// ---- Constants ----------------------------------------------------------------------------------

const char *const TREE_NEW_NODE_NAME = "noname";
// Update and Draw loop over the menu rows up to TREE_MENU_NONE and Draw indexes NodeMenuLabels
// with the row, so the "none" value has to be one past the last label.
static_assert(TREE_MENU_NONE == NODE_MENU_COUNT, "one context-menu item per node menu label");

// Code page 932 bytes for the game's own text drawing; the status window's button below needs
// UTF-8 because Dear ImGui draws it.
static const char TREE_CREATE_LABEL[] = "\x90\xB6\x90\xAC";  // 生成
static const char TREE_BACK_UTF8[] = "\xE6\x88\xBB\xE3\x82\x8B";  // 戻る in UTF-8 for the window
static constexpr uint32_t TREE_RED = 0xFF0000, TREE_GREEN = 0x00FF00, TREE_WHITE = 0xFFFFFF, TREE_BLACK = 0;
// Longer than the longest key input (32 double-byte characters and the terminator).
static constexpr int TREE_TEXT_BYTES = 80;
// Indexed by the key-input mode. SwitchKeyInput returns before the lookup for TREE_INPUT_NONE, so
// that mode has no row here; a new mode needs its row at the matching position.
static const struct {
  int maxLength, singleByte, digits;
} TREE_INPUTS[4] = {{10, 1, 0}, {20, 1, 0}, {2, 0, 1}, {32, 0, 0}};

// ---- Globals ------------------------------------------------------------------------------------

static bool g_TypedTextSet = false;
static std::string g_TypedText;

// ---- Internal functions -------------------------------------------------------------------------

static bool Tree_Inside(int x, int y, const int min[2], const int max[2]) {
  // Strict on all four sides: rows that share an edge cannot both be hit, and a rectangle still at
  // {0, 0}-{0, 0} contains no point, so a box that Draw has not placed yet cannot be clicked.
  return min[0] < x && x < max[0] && min[1] < y && y < max[1];
}

// A priority text the digit-only input admits but that is no number reads as empty.
static int Tree_Priority(const std::string &text) {
  // -1 is also the priority of a newly created node, so unreadable text and "no priority given"
  // end up the same.
  int value = -1;
  return ParseIntText(text, &value) ? value : -1;
}

// ---- Public functions ---------------------------------------------------------------------------

void SetTreeEditorTypedText(const char *text) {
  g_TypedTextSet = text != nullptr;
  g_TypedText = text != nullptr ? text : "";
}

// Either manager may be absent: Update does nothing without controls, and each use of camera tests
// it first.
BehaviorTreeEditor::BehaviorTreeEditor() {
  if (persistentScene != nullptr) controls = persistentScene->FindObject<ControlManager>();
  camera = FindInCurrentScene<CameraManager>();
  Clear();
  ResetState();
}

// Clear frees the nodes but leaves the key input alone, so its handle is released here.
BehaviorTreeEditor::~BehaviorTreeEditor() {
  Clear();
  if (keyInput > 0) DestroyKeyInput(keyInput);
}

// Deleting a node deletes its subtree, so freeNodes may hold only parentless nodes: one that was
// also some node's child would be deleted twice. The tree belongs to the enemy and is merely
// forgotten. The node pointers are nulled because they may refer to what was just deleted.
void BehaviorTreeEditor::Clear() {
  for (BehaviorNode *node : freeNodes) delete node;
  freeNodes.clear();
  enemy = nullptr;
  tree = nullptr;
  open = false;
  selected = hovered = hoveredInTree = hoveredFree = nullptr;
}

// Puts mouse, menus and typing back to idle but keeps the tree, the free nodes, hoveredInTree,
// hoveredFree and lastHoverInTree. An open key input is dropped without the final step of
// SwitchKeyInput; a caller that needs that step must switch first.
void BehaviorTreeEditor::ResetState() {
  selected = hovered = nullptr;
  menuPosition = {0.0f, 0.0f, 0.0f};
  createHovered = false;
  optionMin.clear();
  optionMax.clear();
  options.clear();
  // With options empty, index 0 is no valid option either: OnMenuClick compares it with the list's
  // size.
  hoveredOption = 0;
  hoveredLeft = TREE_LEFT_NONE;
  activeLeft = TREE_LEFT_NONE;
  popup = TREE_POPUP_NONE;
  hoveredItem = chosenItem = TREE_MENU_NONE;
  if (keyInput > 0) DestroyKeyInput(keyInput);
  keyInputMode = TREE_INPUT_NONE;
  keyInput = -1;
}

// True only in the frame where the button goes down. The cast turns a negative button into a huge
// index, which the size test then refuses.
bool BehaviorTreeEditor::Pressed(int button) const {
  if (controls == nullptr || size_t(button) >= controls->mouseButtons.size()) return false;
  const KeyBinding &b = controls->mouseButtons[size_t(button)];
  return b.down && !b.downLast;
}

bool BehaviorTreeEditor::Down(int button) const {
  return controls != nullptr && size_t(button) < controls->mouseButtons.size() && controls->mouseButtons[size_t(button)].down;
}

std::string BehaviorTreeEditor::TypedText() const {
  if (g_TypedTextSet) return g_TypedText;
  char text[TREE_TEXT_BYTES] = {};
  if (keyInput <= 0 || CopyKeyInputString(text, sizeof(text), keyInput) < 0) return std::string();
  return text;
}

// The tree is searched before the free nodes, so a tree node wins where boxes overlap. A hit sets
// one of hoveredInTree and hoveredFree and nulls the other. A miss clears hovered alone: the other
// two and lastHoverInTree still describe the last node hit, and the menu and deletion code reads
// them later.
void BehaviorTreeEditor::FindHovered(int mx, int my) {
  const int point[2] = {mx, my};
  BehaviorNode *hit = nullptr;
  if (tree != nullptr && tree->root != nullptr) {
    BehaviorNode *root = tree->root;
    if (root->boxPosition.x < mx && mx < root->boxPosition.x + root->boxSize.x && root->boxPosition.y < my &&
        my < root->boxPosition.y + root->boxSize.y) {
      hit = root;
    }
    // The loop condition also skips the children when the root's own box was hit, and stops at the
    // first child subtree that reports a hit.
    for (size_t i = 0; hit == nullptr && i < root->children.size(); ++i) hit = BehaviorNode_HitTest(root->children[i], point);
  }
  if (hit != nullptr) {
    hovered = hoveredInTree = hit;
    hoveredFree = nullptr;
    lastHoverInTree = true;
    return;
  }
  for (BehaviorNode *node : freeNodes) {
    hit = BehaviorNode_HitTest(node, point);
    if (hit != nullptr) {
      hovered = hoveredFree = hit;
      hoveredInTree = nullptr;
      lastHoverInTree = false;
      return;
    }
  }
  hovered = nullptr;
}

// Runs in a fixed order: the status window, then one mouse action, then the hover tests of an open
// popup, then typing. The tree pointer is fetched anew every frame, so the editor follows the
// enemy's current tree.
void BehaviorTreeEditor::Update() {
  if (enemy == nullptr || controls == nullptr) return;
  tree = enemy->aiContext->tree.get();
  const int mx = controls->mouseX, my = controls->mouseY;
  // While the status window is open the rest of the frame is skipped, so clicks reach neither
  // nodes nor menus until the back button is pressed.
  if (chosenItem == TREE_MENU_STATUS && selected != nullptr) {
    bool back = false;
    if (ImGui::GetCurrentContext() != nullptr) {
      ImGui::Begin(selected->name.c_str());
      if (ImGui::TreeNode("Decorator")) {
        for (const std::unique_ptr<DecoratorBase> &d : selected->decorators) ShowDecoratorParameters(d.get());
        ImGui::TreePop();
      }
      if (ImGui::TreeNode("Task")) {
        for (const std::unique_ptr<TaskBase> &t : selected->tasks) ShowTaskParameters(t.get());
        ImGui::TreePop();
      }
      back = ImGui::Button(TREE_BACK_UTF8);
      ImGui::End();
    }
    if (!back) return;
    chosenItem = TREE_MENU_NONE;
    ResetState();
  }
  // A press acts on what was hovered in an earlier frame: FindHovered runs further down, in frames
  // without a new press and with the left button up.
  if (Pressed(CONTROL_MOUSE_LEFT)) {
    OnLeftClick();
  } else if (Pressed(CONTROL_MOUSE_RIGHT)) {
    chosenItem = TREE_MENU_NONE;
    menuPosition = {float(mx), float(my), 0.0f};
    if (hovered == nullptr) {
      ResetState();
      // Set a second time because ResetState has just moved it to 0.
      menuPosition = {float(mx), float(my), 0.0f};
      popup = TREE_POPUP_CREATE;
    } else {
      selected = hoveredInTree != nullptr && lastHoverInTree ? hoveredInTree : hoveredFree;
      popup = TREE_POPUP_MENU;
    }
  } else if (!Down(CONTROL_MOUSE_LEFT)) {
    // Hovering is refreshed only while the left button is up, so a dragged node stays the hovered
    // one even when it passes over others. The rectangles tested are those the last Draw stored.
    hoveredLeft = TREE_LEFT_NONE;
    for (int i = 0; i < 4; ++i) {
      if (Tree_Inside(mx, my, leftMin[i], leftMax[i])) {
        hoveredLeft = i;
        break;
      }
    }
    FindHovered(mx, my);
  } else if (selected != nullptr && chosenItem == TREE_MENU_NONE) {
    // During a drag menuPosition is not a menu's place but the node's corner relative to the
    // mouse, stored by OnLeftClick. A node at x 300 grabbed at 320 stores -20; with the mouse at
    // 350 it is placed at 330.
    selected->boxPosition = {float(mx) + menuPosition.x, float(my) + menuPosition.y, menuPosition.z};
  } else {
    // With nothing selected, or with a menu choice still pending, a held left button pans the tree
    // and the free nodes together by the mouse's movement since the last frame.
    const float delta[3] = {float(mx - controls->prevMouseX), float(my - controls->prevMouseY), 0.0f};
    if (tree != nullptr && tree->root != nullptr) tree->root->MoveBy(delta);
    for (BehaviorNode *node : freeNodes) node->MoveBy(delta);
  }
  if (popup == TREE_POPUP_CREATE) {
    // The four values are left, top, right, bottom, so the first pair serves as the minimum and
    // the second as the maximum.
    createHovered = Tree_Inside(mx, my, &createButton[0], &createButton[2]);
  } else if (popup == TREE_POPUP_MENU) {
    hoveredItem = TREE_MENU_NONE;
    for (int i = 0; i < TREE_MENU_NONE; ++i) {
      if (Tree_Inside(mx, my, menuMin[i], menuMax[i])) {
        hoveredItem = i;
        break;
      }
    }
    if (!options.empty()) {
      // One past the last option means "none", which OnMenuClick rejects; a click beside the list
      // then closes the menu without a change.
      hoveredOption = int(options.size());
      for (size_t u = 0; u < optionMin.size(); ++u) {
        const int lo[2] = {optionMin[u].first, optionMin[u].second}, hi[2] = {optionMax[u].first, optionMax[u].second};
        if (Tree_Inside(mx, my, lo, hi)) {
          hoveredOption = int(u);
          break;
        }
      }
    }
  }
  // Copies the text into the node while it is being typed; Enter afterwards goes through
  // SwitchKeyInput, which applies the final rules for empty or refused text.
  ApplyKeyInputText();
  if (size_t(TREE_KEY_ENTER) < controls->keys.size()) {
    const KeyBinding &enter = controls->keys[TREE_KEY_ENTER];
    if (enter.down && !enter.downLast) SwitchKeyInput(TREE_INPUT_NONE);
  }
}

// The left menu is tried first and so wins over popups and nodes beneath it. Next come a menu
// choice, picking up a node, and last the create button. A click that hits none of them resets the
// menus and the selection.
void BehaviorTreeEditor::OnLeftClick() {
  const int mx = controls->mouseX, my = controls->mouseY;
  switch (hoveredLeft) {
    case TREE_LEFT_SAVE:
      selected = nullptr;
      if (tree != nullptr) tree->Save();
      return;
    case TREE_LEFT_NAME:
      activeLeft = activeLeft == TREE_LEFT_NAME ? TREE_LEFT_NONE : TREE_LEFT_NAME;
      // A second click on the row passes the mode that is already active, which stores the name
      // and closes the input. selected is cleared after this call because ending a node's input
      // writes to selected.
      SwitchKeyInput(TREE_INPUT_TREE_NAME);
      selected = nullptr;
      return;
    case TREE_LEFT_CAMERA:
      selected = nullptr;
      if (camera != nullptr) camera->activeIndex = (camera->activeIndex + 1) % CAMERA_SLOT_COUNT;
      return;
    case TREE_LEFT_BACK:
      open = false;
      if (camera != nullptr) camera->activeIndex = CAMERA_FREE;
      ResetState();
      return;
    default:
      break;
  }
  if (popup == TREE_POPUP_MENU || popup == TREE_POPUP_NONE) {
    // Also tried with no popup showing: adding a child closes the menu but leaves chosenItem
    // waiting for a click on a node.
    if (OnMenuClick()) return;
    if (hovered != nullptr) {
      selected = hoveredInTree != nullptr && lastHoverInTree ? hoveredInTree : hoveredFree;
      menuPosition = {selected->boxPosition.x - float(mx), selected->boxPosition.y - float(my), selected->boxPosition.z};
      popup = TREE_POPUP_NONE;
      return;
    }
    ResetState();
    return;
  }
  if (createHovered) {
    // A new node starts with no parent, no rule and priority -1. freeNodes owns it until it is
    // attached below another node.
    BehaviorNode *node = new BehaviorNode(TREE_NEW_NODE_NAME, nullptr, -1, NON, 0);
    node->boxPosition = {float(mx), float(my), 0.0f};
    freeNodes.push_back(node);
  }
  ResetState();
}

// Works in two stages. A hovered menu item starts a choice in the first switch; with no item
// hovered, the second switch completes the choice started by an earlier click. True means the
// click is used up; false lets OnLeftClick pick up a node or reset.
bool BehaviorTreeEditor::OnMenuClick() {
  if (selected == nullptr) return false;
  // Opens an option list beside the menu. Both rectangle lists get the options' length because
  // Draw writes them by option index; until it does, their zero size keeps them from being hit.
  auto fill = [&](std::vector<std::string> list) {
    chosenItem = hoveredItem;
    hoveredItem = TREE_MENU_NONE;
    options = std::move(list);
    optionMin.assign(options.size(), {0, 0});
    optionMax.assign(options.size(), {0, 0});
  };
  switch (hoveredItem) {
    case TREE_MENU_DELETE:
      DeleteSelectedNode();
      return true;
    case TREE_MENU_RENAME:
    case TREE_MENU_PRIORITY:
    case TREE_MENU_COMMENT:
      // Must come before chosenItem is set: ending an earlier node input sets chosenItem to
      // TREE_MENU_NONE and would wipe the new choice.
      SwitchKeyInput(hoveredItem == TREE_MENU_RENAME ? TREE_INPUT_NODE_NAME
                     : hoveredItem == TREE_MENU_PRIORITY ? TREE_INPUT_PRIORITY
                                                         : TREE_INPUT_COMMENT);
      chosenItem = hoveredItem;
      popup = TREE_POPUP_NONE;
      hoveredItem = TREE_MENU_NONE;
      return true;
    case TREE_MENU_ADD_CHILD:
      // The menu closes and the choice stays pending; the next click on a node names the child.
      chosenItem = TREE_MENU_ADD_CHILD;
      popup = TREE_POPUP_NONE;
      hoveredItem = TREE_MENU_NONE;
      return true;
    case TREE_MENU_RULE:
      fill(EditorChoiceLists[EDITOR_CHOICE_RULES]);
      return true;
    case TREE_MENU_ADD_DECORATOR:
      fill(EditorChoiceLists[EDITOR_CHOICE_DECORATORS]);
      return true;
    case TREE_MENU_ADD_TASK:
      fill(EditorChoiceLists[EDITOR_CHOICE_TASKS]);
      return true;
    case TREE_MENU_REMOVE_DECORATOR: {
      std::vector<std::string> names;
      // Listed in the order of the node's own vector, since the option's index is later used as
      // the position to erase.
      for (const std::unique_ptr<DecoratorBase> &d : selected->decorators) names.push_back(d->GetName());
      fill(names);
      return true;
    }
    case TREE_MENU_REMOVE_TASK: {
      std::vector<std::string> names;
      for (const std::unique_ptr<TaskBase> &t : selected->tasks) names.push_back(t->GetName());
      fill(names);
      return true;
    }
    case TREE_MENU_STATUS: {
      chosenItem = TREE_MENU_STATUS;
      hoveredItem = TREE_MENU_NONE;
      popup = TREE_POPUP_NONE;
      // Dear ImGui's coordinates are the desktop's only with multiple viewports; without them they
      // are the game window's client area, where the menu already is.
#ifdef IMGUI_HAS_VIEWPORT
      int wx = 0, wy = 0;
      GetMainWindowPos(&wx, &wy);
      menuPosition.x += float(wx);
      menuPosition.y += float(wy);
#endif
      if (ImGui::GetCurrentContext() != nullptr) {
        // The position applies to the next Begin. This empty window carries the same title as the
        // one in Update, and Dear ImGui identifies windows by title, so the status window appears
        // at this place.
        ImGui::SetNextWindowPos(ImVec2(menuPosition.x, menuPosition.y), ImGuiCond_Always);
        ImGui::Begin(selected->name.c_str());
        ImGui::End();
      }
      return true;
    }
    default:
      break;
  }
  const bool validOption = hoveredOption >= 0 && size_t(hoveredOption) < options.size();
  switch (chosenItem) {
    case TREE_MENU_ADD_CHILD: {
      BehaviorNode *target = hovered;
      // The parent, the root and any ancestor (a cycle) are refused; the choice stays open.
      if (target == nullptr || target == selected->parent || (tree != nullptr && target == tree->root) ||
          target->Contains(selected)) {
        return true;
      }
      // freeNodes owns its entries and a node owns its children, so a free node leaves the list
      // before it gets a parent. A target lower in a free subtree is not listed and just changes
      // parents.
      auto found = std::find(freeNodes.begin(), freeNodes.end(), target);
      if (!lastHoverInTree && found != freeNodes.end()) freeNodes.erase(found);
      if (!target->SetParent(selected) && found != freeNodes.end() && !lastHoverInTree) freeNodes.push_back(target);
      ResetState();
      return true;
    }
    case TREE_MENU_RULE:
      // The option's index is itself the stored rule, and for decorators and tasks the type handed
      // to the factory. The order of the choice lists therefore has to match those numbers.
      if (validOption) selected->rule = hoveredOption;
      ResetState();
      return true;
    case TREE_MENU_ADD_DECORATOR:
      if (validOption) selected->AddDecorator(CreateDecorator(hoveredOption));
      ResetState();
      return true;
    case TREE_MENU_ADD_TASK:
      if (validOption) selected->AddTask(CreateTask(hoveredOption));
      ResetState();
      return true;
    case TREE_MENU_REMOVE_DECORATOR:
      if (validOption && size_t(hoveredOption) < selected->decorators.size()) {
        selected->decorators.erase(selected->decorators.begin() + hoveredOption);
      }
      ResetState();
      return true;
    case TREE_MENU_REMOVE_TASK:
      if (validOption && size_t(hoveredOption) < selected->tasks.size()) selected->tasks.erase(selected->tasks.begin() + hoveredOption);
      ResetState();
      return true;
    default:
      return false;
  }
}

// Removes a single node, not its subtree. The tree's root is refused, and the request then just
// closes the menu.
void BehaviorTreeEditor::DeleteSelectedNode() {
  if (selected == nullptr) return;
  if (lastHoverInTree && tree != nullptr && selected == tree->root) {
    ResetState();
    return;
  }
  if (!lastHoverInTree) freeNodes.remove(selected);
  BehaviorNode *node = selected;
  if (node->parent != nullptr) {
    // The destructor does not unlink a node from its parent, so the parent's list would otherwise
    // keep a pointer to a deleted node.
    auto &siblings = node->parent->children;
    siblings.erase(std::remove(siblings.begin(), siblings.end(), node), siblings.end());
    node->parent = nullptr;
  }
  // The children become free nodes with their subtrees.
  for (BehaviorNode *child : node->children) {
    child->parent = nullptr;
    freeNodes.push_back(child);
  }
  // Emptied before the delete, because the destructor deletes whatever children are still listed
  // and freeNodes owns them now.
  node->children.clear();
  // ResetState does not touch hoveredInTree and hoveredFree, so without these lines they could
  // still point to the deleted node.
  if (hoveredInTree == node) hoveredInTree = nullptr;
  if (hoveredFree == node) hoveredFree = nullptr;
  if (hovered == node) hovered = nullptr;
  delete node;
  selected = nullptr;
  ResetState();
}

// Ends the current input, storing its text where the old mode says, then opens the one for mode.
// Passing the active mode again only closes it, and TREE_INPUT_NONE opens nothing.
void BehaviorTreeEditor::SwitchKeyInput(int mode) {
  // Read first, since the key input holding the text is destroyed further down.
  const std::string text = TypedText();
  switch (keyInputMode) {
    case TREE_INPUT_TREE_NAME:
      // A tree name becomes file names: a name that cannot be one is refused with the save's warning.
      if (!text.empty() && tree != nullptr) {
        if (IsSafeTreeName(text)) {
          tree->treeName = text;
        } else {
          ShowBadTreeNameMessage(text);
        }
      }
      activeLeft = TREE_LEFT_NONE;
      break;
    case TREE_INPUT_NODE_NAME:
      // An empty name can stand in the node while typing, but not after the input ends this way.
      if (selected != nullptr) selected->name = text.empty() ? "unknown" : text;
      chosenItem = TREE_MENU_NONE;
      break;
    case TREE_INPUT_PRIORITY:
      if (selected != nullptr) {
        selected->priority = text.empty() ? -1 : Tree_Priority(text);
        selected->showPriority = true;
      }
      chosenItem = TREE_MENU_NONE;
      break;
    case TREE_INPUT_COMMENT:
      if (!g_TypedTextSet && keyInput > 0 && GetKeyInputState(keyInput) == 0 && mode == TREE_INPUT_NONE) return;
      if (selected != nullptr) {
        selected->showComment = true;
        selected->comment = text;
      }
      chosenItem = TREE_MENU_NONE;
      break;
    default:
      break;
  }
  if (keyInput > 0) DestroyKeyInput(keyInput);
  keyInput = -1;
  // Also covers Enter with no input open, where both modes are TREE_INPUT_NONE.
  if (mode == keyInputMode) {
    keyInputMode = TREE_INPUT_NONE;
    return;
  }
  keyInputMode = mode;
  if (mode == TREE_INPUT_NONE) return;
  const auto &input = TREE_INPUTS[mode];
  // The stored priority or comment is hidden while its replacement is typed; ending the input
  // shows it again.
  if (mode == TREE_INPUT_PRIORITY && selected != nullptr) selected->showPriority = false;
  if (mode == TREE_INPUT_COMMENT && selected != nullptr) selected->showComment = false;
  keyInput = CreateKeyInput(input.maxLength, 0, input.singleByte, input.digits, 0, 0);
  // A comment is edited from its present text, whereas names and priorities start from an empty
  // input.
  if (mode == TREE_INPUT_COMMENT && selected != nullptr && keyInput > 0) ReplaceKeyInputString(selected->comment.c_str(), keyInput);
  if (keyInput > 0) ActivateKeyInput(keyInput);
}

// Shows typing in the node as it happens. An emptied priority is hidden but keeps its last value
// until the input ends. A tree name is not applied here: Draw shows the typed text, and
// SwitchKeyInput stores it after the name check.
void BehaviorTreeEditor::ApplyKeyInputText() {
  if (selected == nullptr) return;
  const std::string text = TypedText();
  switch (keyInputMode) {
    case TREE_INPUT_NODE_NAME:
      selected->name = text;
      break;
    case TREE_INPUT_PRIORITY:
      selected->showPriority = !text.empty();
      if (!text.empty()) selected->priority = Tree_Priority(text);
      break;
    case TREE_INPUT_COMMENT:
      selected->comment = text;
      break;
    default:
      break;
  }
}

void BehaviorTreeEditor::Box(int x1, int y1, int x2, int y2, uint32_t colour, const std::string &text, int textX, int textY) {
  // The black rectangle, one pixel smaller on each side, leaves a thin frame in the given colour.
  // The text goes through "%s" so that a "%" typed by the user is not read as a format.
  Draw2DRect(x1, y1, x2, y2, colour, 1);
  Draw2DRect(x1 + 1, y1 + 1, x2 - 1, y2 - 1, TREE_BLACK, 1);
  DrawFormattedString(textX, textY, colour, "%s", text.c_str());
}

// Besides drawing, this stores the rectangles of the left menu, the create button, the menu rows
// and the options. Update tests the mouse against them, so a change of layout here moves the
// clickable areas with it.
void BehaviorTreeEditor::Draw() {
  if (tree == nullptr) return;
  if (chosenItem == TREE_MENU_STATUS && selected != nullptr) {
    // Drawn before the backdrop, so the previews lie beneath it with the scene.
    for (const std::unique_ptr<DecoratorBase> &d : selected->decorators) DrawDecoratorPreview(enemy, d.get());
    for (const std::unique_ptr<TaskBase> &t : selected->tasks) DrawTaskPreview(enemy, t.get());
  }
  SetCurrentBlendMode(1, 90);
  Draw2DRect(0, 0, int(BEHAVIOR_VIEW_WIDTH), int(BEHAVIOR_VIEW_HEIGHT), TREE_BLACK, 1);
  SetCurrentBlendMode(0, 255);
  int lineHeight = GetDefaultFontSize();
  if (tree->root != nullptr) {
    tree->root->Draw(tree->owner, &lineHeight);
    tree->root->ResetColor();
  }
  for (BehaviorNode *node : freeNodes) {
    node->Draw(enemy, &lineHeight);
    node->ResetColor();
  }
  // Set after the nodes were drawn and ResetColor was called, so the red shows when the nodes are
  // next drawn.
  if (selected != nullptr) selected->colour = TREE_RED;

  const int size0 = GetDefaultFontSize();
  SetDefaultFontSize(int(1.5 * size0));
  const int f = GetDefaultFontSize();
  for (int i = 0; i < TREE_EDITOR_MENU_COUNT; ++i) {
    // Each row ends where the next begins: with f at 24 the tops are 40, 69 and 98. The larger
    // font is used for these rows alone and is set back after the loop.
    const int top = 40 + i * (f + 5);
    leftMin[i][0] = 10;
    leftMin[i][1] = top;
    leftMax[i][0] = 170;
    leftMax[i][1] = top + f + 5;
    const uint32_t colour = i == hoveredLeft ? TREE_RED : i == activeLeft ? TREE_GREEN : TREE_WHITE;
    std::string text = TreeEditorMenuLabels[i];
    if (i == TREE_LEFT_NAME) text = activeLeft == TREE_LEFT_NAME ? TypedText() : tree->treeName;
    if (i == TREE_LEFT_CAMERA) {
      const int index = camera != nullptr ? camera->activeIndex : 2;
      // An index outside the names shows the last name instead of reading past the list.
      text = "CAM:" + CameraModeNames[index >= 0 && index < CAMERA_MODE_COUNT ? index : CAMERA_MODE_COUNT - 1];
    }
    Box(10, top, 170, top + f + 5, colour, text, 15, top + 2);
  }
  SetDefaultFontSize(size0);

  const int mx = int(menuPosition.x), my = int(menuPosition.y);
  if (popup == TREE_POPUP_CREATE) {
    createButton[0] = mx;
    createButton[1] = my;
    createButton[2] = mx + TREE_MENU_WIDTH;
    createButton[3] = my + size0 + 5;
    Box(mx, my, mx + TREE_MENU_WIDTH, my + size0 + 5, createHovered ? TREE_RED : TREE_WHITE, TREE_CREATE_LABEL, mx + 5, my + 2);
  } else if (popup == TREE_POPUP_MENU) {
    for (int i = 0; i < TREE_MENU_NONE; ++i) {
      const int y = my + i * (size0 + 5);
      menuMin[i][0] = mx;
      menuMin[i][1] = y;
      menuMax[i][0] = mx + TREE_MENU_WIDTH;
      menuMax[i][1] = y + size0 + 5;
      const uint32_t colour = i == hoveredItem ? TREE_RED : i == chosenItem ? TREE_GREEN : TREE_WHITE;
      Box(mx, y, mx + TREE_MENU_WIDTH, y + size0 + 5, colour, NodeMenuLabels[i], mx + 5, y + 2);
    }
    if (chosenItem != TREE_MENU_NONE) {
      for (size_t u = 0; u < options.size(); ++u) {
        // Ten options to a column, starting level with the chosen menu row. Option 13 goes to the
        // second column, three rows below the chosen item.
        const int x = mx + TREE_MENU_WIDTH + int(u / 10) * TREE_MENU_WIDTH;
        const int y = my + (chosenItem + int(u % 10)) * (size0 + 5);
        optionMin[u] = {x, y};
        optionMax[u] = {x + TREE_MENU_WIDTH, y + size0 + 5};
        Box(x, y, x + TREE_MENU_WIDTH, y + size0 + 5, int(u) == hoveredOption ? TREE_RED : TREE_WHITE, options[u], x + 5, y + 2);
      }
    }
  }
  if (chosenItem == TREE_MENU_ADD_CHILD && selected != nullptr && controls != nullptr) {
    // A line from the middle of the selected node's right edge to the mouse, shown while the click
    // that names the child is awaited.
    Draw2DLine(int(selected->boxPosition.x + selected->boxSize.x), int(selected->boxPosition.y + selected->boxSize.y / 2),
               controls->mouseX, controls->mouseY, TREE_WHITE, 1);
  }
  // Comes after the nodes because their drawing sets commentBox, the corner where the text being
  // typed appears.
  if (chosenItem == TREE_MENU_COMMENT && selected != nullptr && keyInput > 0) {
    DrawKeyInputString(int(selected->commentBox.x), int(selected->commentBox.y), keyInput, 1);
  }
}
