// The behaviour-tree editor and view in scripted sessions on a fixture stage: the designer's clicks
// and drags go through the control manager's mouse entries and typing through the key-input text.
// A node is created from the create button, renamed, given a decorator, attached under the root,
// the tree is named and saved, and the enemy manager loads the saved tree with the change. Refused
// choices (an ancestor as child, an unsafe tree name, deleting the root), deleting a node with
// children, panning and dragging, the option columns, and the view's texts, hit test and moves.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "AITestSupport.h"
#include "BehaviorDecorators.h"
#include "BehaviorTasks.h"
#include "BehaviorTree.h"
#include "BehaviorTreeEditor.h"
#include "BehaviorTreeView.h"
#include "ControlManager.h"
#include "EnemyBase.h"
#include "EnemyManager.h"
#include "EnemyStage.h"

namespace {

using namespace enemystage;

std::vector<std::string> g_treeMessages;
int Record(const char *text, const char *, unsigned) {
  g_treeMessages.push_back(text);
  return 6;  // yes
}

class TreeEditorTest : public EnemyStageFixture {
 protected:
  void SetUp() override {
    EnemyStageFixture::SetUp();
    g_treeMessages.clear();
    SetBehaviorTreeMessageBox(Record);
    Build({Marker(KIND_FOX, {0, 0, 0})});
    guard = enemies->enemies[0];
    editor = std::make_unique<BehaviorTreeEditor>();
    editor->enemy = guard;
    editor->open = true;
    root()->boxPosition = {400, 300, 0};
    Step(1, 1, false, false);
  }
  void TearDown() override {
    editor.reset();
    SetTreeEditorTypedText(nullptr);
    SetBehaviorTreeMessageBox(nullptr);
    EnemyStageFixture::TearDown();
  }
  BehaviorNode *root() { return guard->aiContext->tree->root; }
  // One frame: mouse at (x, y) with the buttons as given, then the drawing (which lays out boxes).
  void Step(int x, int y, bool left, bool right) {
    control->prevMouseX = control->mouseX;
    control->prevMouseY = control->mouseY;
    control->mouseX = x;
    control->mouseY = y;
    KeyBinding &l = control->mouseButtons[CONTROL_MOUSE_LEFT], &r = control->mouseButtons[CONTROL_MOUSE_RIGHT];
    l.downLast = l.down;
    r.downLast = r.down;
    l.down = left;
    r.down = right;
    editor->Update();
    editor->Draw();
  }
  void Click(int x, int y, bool rightButton = false) {
    Step(x, y, false, false);  // hover first
    Step(x, y, !rightButton, rightButton);
    Step(x, y, false, false);
  }
  static int CentreX(const BehaviorNode *n) { return int(n->boxPosition.x + n->boxSize.x / 2); }
  static int CentreY(const BehaviorNode *n) { return int(n->boxPosition.y + n->boxSize.y / 2); }
  void ClickNode(const BehaviorNode *n, bool rightButton = false) { Click(CentreX(n), CentreY(n), rightButton); }
  void ClickMenu(int item) { Click((editor->menuMin[item][0] + editor->menuMax[item][0]) / 2, (editor->menuMin[item][1] + editor->menuMax[item][1]) / 2); }
  void ClickOption(int u) {
    Click((editor->optionMin[size_t(u)].first + editor->optionMax[size_t(u)].first) / 2,
          (editor->optionMin[size_t(u)].second + editor->optionMax[size_t(u)].second) / 2);
  }
  void ClickLeft(int item) { Click((editor->leftMin[item][0] + editor->leftMax[item][0]) / 2, (editor->leftMin[item][1] + editor->leftMax[item][1]) / 2); }
  void Enter() {
    KeyBinding &enter = control->keys[TREE_KEY_ENTER];
    enter = KeyBinding{true, false, enter.code, enter.index};
    Step(control->mouseX, control->mouseY, false, false);
    enter = KeyBinding{false, true, enter.code, enter.index};
    Step(control->mouseX, control->mouseY, false, false);
    enter.downLast = false;
  }
  BehaviorNode *CreateNodeAt(int x, int y) {
    Click(x, y, true);  // right click on empty space: the create button
    EXPECT_EQ(editor->popup, TREE_POPUP_CREATE);
    Click(editor->createButton[0] + 20, editor->createButton[1] + 5);
    EXPECT_FALSE(editor->freeNodes.empty());
    return editor->freeNodes.empty() ? nullptr : editor->freeNodes.back();
  }

  EnemyBase *guard = nullptr;
  std::unique_ptr<BehaviorTreeEditor> editor;
};

TEST_F(TreeEditorTest, CreateRenameDecorateAttachNameAndSave) {
  BehaviorNode *node = CreateNodeAt(700, 500);
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->name, "noname");
  EXPECT_EQ(node->priority, -1);
  EXPECT_EQ(node->rule, NON);
  EXPECT_EQ(node->boxPosition.x, float(editor->createButton[0] + 20));
  Step(1, 1, false, false);
  EXPECT_GT(node->boxSize.y, 0.0f) << "laid out by the first drawing";

  // Rename through the context menu; the name follows the typing and Enter ends it.
  ClickNode(node, true);
  ASSERT_EQ(editor->popup, TREE_POPUP_MENU);
  EXPECT_EQ(editor->selected, node);
  ClickMenu(TREE_MENU_RENAME);
  EXPECT_EQ(editor->keyInputMode, TREE_INPUT_NODE_NAME);
  SetTreeEditorTypedText("Watch");
  Step(1, 1, false, false);
  EXPECT_EQ(node->name, "Watch");
  Enter();
  EXPECT_EQ(editor->keyInputMode, TREE_INPUT_NONE);
  SetTreeEditorTypedText(nullptr);
  EXPECT_EQ(node->name, "Watch");

  // A decorator from the option list: thirteen options, ten per column.
  ClickNode(node, true);
  ClickMenu(TREE_MENU_ADD_DECORATOR);
  ASSERT_EQ(editor->options.size(), 13u);
  EXPECT_EQ(editor->optionMin[10].first - editor->optionMin[0].first, TREE_MENU_WIDTH) << "a second column";
  EXPECT_EQ(editor->optionMin[10].second, editor->optionMin[0].second);
  ClickOption(2);
  ASSERT_EQ(node->decorators.size(), 1u);
  EXPECT_EQ(node->decorators[0]->GetType(), 2);
  // Its priority.
  ClickNode(node, true);
  ClickMenu(TREE_MENU_PRIORITY);
  SetTreeEditorTypedText("7");
  Enter();
  SetTreeEditorTypedText(nullptr);
  EXPECT_EQ(node->priority, 7);

  // Attach it under the root: "子を追加" on the root, then a click on the node.
  ClickNode(root(), true);
  ClickMenu(TREE_MENU_ADD_CHILD);
  EXPECT_EQ(editor->chosenItem, TREE_MENU_ADD_CHILD);
  ClickNode(node);
  ASSERT_EQ(root()->children.size(), 1u);
  EXPECT_EQ(root()->children[0], node);
  EXPECT_EQ(node->parent, root());
  EXPECT_TRUE(editor->freeNodes.empty());

  // The root as the child of its own child is refused, and the choice stays open.
  Step(1, 1, false, false);
  ClickNode(node, true);
  ClickMenu(TREE_MENU_ADD_CHILD);
  ClickNode(root());
  EXPECT_EQ(root()->parent, nullptr);
  EXPECT_EQ(editor->chosenItem, TREE_MENU_ADD_CHILD);
  Click(5, 880);  // empty space ends it
  editor->ResetState();

  // The tree's name: typed, a second click applies it; a name that cannot be a file name is not
  // taken, and a warning that names it says so.
  const std::string before = guard->aiContext->tree->treeName;
  g_treeMessages.clear();
  ClickLeft(TREE_LEFT_NAME);
  SetTreeEditorTypedText("../evil");
  ClickLeft(TREE_LEFT_NAME);
  EXPECT_EQ(guard->aiContext->tree->treeName, before);
  ASSERT_EQ(g_treeMessages.size(), 1u);
  EXPECT_NE(g_treeMessages[0].find("[../evil]"), std::string::npos) << g_treeMessages[0];
  ClickLeft(TREE_LEFT_NAME);
  SetTreeEditorTypedText("watch.v2 b");
  ClickLeft(TREE_LEFT_NAME);
  EXPECT_EQ(guard->aiContext->tree->treeName, "watch.v2 b");
  EXPECT_EQ(g_treeMessages.size(), 1u);
  ClickLeft(TREE_LEFT_NAME);
  SetTreeEditorTypedText("watchTree");
  ClickLeft(TREE_LEFT_NAME);
  SetTreeEditorTypedText(nullptr);
  ASSERT_EQ(guard->aiContext->tree->treeName, "watchTree");

  ClickLeft(TREE_LEFT_SAVE);
  ASSERT_FALSE(g_treeMessages.empty());
  // The game loads the saved tree for the enemy whose row names it.
  filebytes::WriteBytes("data/csv/BehaviorToRoot_0.csv", "watchTree,0,\n");
  EnemyManager reread;
  std::unique_ptr<BehaviorTree> loaded(reread.LoadBehaviorTree(guard));
  ASSERT_NE(loaded->root, nullptr);
  ASSERT_EQ(loaded->root->children.size(), 1u);
  const BehaviorNode *child = loaded->root->children[0];
  EXPECT_EQ(child->name, "Watch");
  EXPECT_EQ(child->priority, 7);
  ASSERT_EQ(child->decorators.size(), 1u);
  EXPECT_EQ(child->decorators[0]->GetType(), 2);
}

TEST_F(TreeEditorTest, DeletingANodeFreesItsChildrenAndTheRootStays) {
  BehaviorNode *a = new BehaviorNode("A", nullptr, 0, NON, 2);
  a->SetParent(root());
  BehaviorNode *b = new BehaviorNode("B", nullptr, 0, NON, 3), *c = new BehaviorNode("C", nullptr, 0, NON, 3);
  b->SetParent(a);
  c->SetParent(a);
  BehaviorNode *d = new BehaviorNode("D", nullptr, 0, NON, 4);
  d->SetParent(c);
  a->boxPosition = {700, 300, 0};
  b->boxPosition = {1000, 200, 0};
  c->boxPosition = {1000, 500, 0};
  d->boxPosition = {1300, 500, 0};
  Step(1, 1, false, false);
  ClickNode(a, true);
  ClickMenu(TREE_MENU_DELETE);
  EXPECT_TRUE(root()->children.empty());
  ASSERT_EQ(editor->freeNodes.size(), 2u);
  EXPECT_EQ(editor->freeNodes.front(), b);
  EXPECT_EQ(editor->freeNodes.back(), c);
  EXPECT_EQ(c->children.size(), 1u) << "with its subtree";
  EXPECT_EQ(c->parent, nullptr);
  // The root cannot be deleted.
  Step(1, 1, false, false);
  ClickNode(root(), true);
  ClickMenu(TREE_MENU_DELETE);
  EXPECT_NE(guard->aiContext->tree->root, nullptr);
}

// Dragging a selected node moves it alone; dragging empty space pans everything.
TEST_F(TreeEditorTest, DragMovesTheNodeAndPanMovesAll) {
  BehaviorNode *a = new BehaviorNode("A", nullptr, 0, NON, 2);
  a->SetParent(root());
  a->boxPosition = {700, 300, 0};
  Step(1, 1, false, false);
  ClickNode(a);
  ASSERT_EQ(editor->selected, a);
  const VEC3F rootBefore = root()->boxPosition;
  const int gx = CentreX(a), gy = CentreY(a);
  const float dx = a->boxPosition.x - gx, dy = a->boxPosition.y - gy;
  Step(gx, gy, false, false);
  Step(gx, gy, true, false);
  Step(gx + 50, gy + 20, true, false);
  Step(gx + 80, gy + 40, true, false);
  Step(gx + 80, gy + 40, false, false);
  EXPECT_EQ(a->boxPosition.x, float(gx + 80) + dx);
  EXPECT_EQ(a->boxPosition.y, float(gy + 40) + dy);
  EXPECT_EQ(root()->boxPosition.x, rootBefore.x);
  // Empty space: a click clears the selection, a drag pans root and children alike.
  Click(5, 880);
  const VEC3F aBefore = a->boxPosition;
  Step(5, 880, true, false);
  Step(25, 870, true, false);
  Step(25, 870, false, false);
  EXPECT_EQ(root()->boxPosition.x, rootBefore.x + 20);
  EXPECT_EQ(a->boxPosition.y, aBefore.y - 10);
}

// The view: hit test order, moving a subtree, and the info texts against the texts worked out here.
TEST(TreeView, HitTestMoveAndInfoTexts) {
  BehaviorNode parent("P", nullptr, 0, NON, 1);
  BehaviorNode *first = new BehaviorNode("C1", nullptr, 0, NON, 2), *second = new BehaviorNode("C2", nullptr, 0, NON, 2);
  first->SetParent(&parent);
  second->SetParent(&parent);
  parent.boxPosition = {0, 0, 0};
  parent.boxSize = {100, 100, 0};
  first->boxPosition = {50, 50, 0};
  first->boxSize = {100, 100, 0};
  second->boxPosition = {60, 60, 0};
  second->boxSize = {100, 100, 0};
  const int overlap[2] = {70, 70}, children[2] = {120, 120}, edge[2] = {100, 20}, outside[2] = {500, 500};
  EXPECT_EQ(BehaviorNode_HitTest(&parent, overlap), &parent) << "the parent before any child";
  EXPECT_EQ(BehaviorNode_HitTest(&parent, children), first) << "earlier children first";
  EXPECT_EQ(BehaviorNode_HitTest(&parent, edge), nullptr) << "strictly inside only";
  EXPECT_EQ(BehaviorNode_HitTest(&parent, outside), nullptr);
  const float by[3] = {5, -7, 0};
  parent.MoveBy(by);
  EXPECT_EQ(second->boxPosition.x, 65.0f);
  EXPECT_EQ(first->boxPosition.y, 43.0f);

  aitest::EnemyFixture f;
  f.enemy.aiContext->foundState = FOUND_SUSPICIOUS;
  f.enemy.aiContext->detectionLevel = 0.25f;
  f.enemy.aiContext->navArrived = false;
  Deco2 found;
  found.state = 2;
  found.expected = true;
  EXPECT_EQ(MakeDecoratorInfoText(&f.enemy, &found), "CONVICTION\x82\xCC\x82\xDD\n\x8C\xBB\x8D\xDD : SUSPICIOUS");
  found.expected = false;
  found.state = 9;
  EXPECT_EQ(MakeDecoratorInfoText(&f.enemy, &found), "?\x88\xC8\x8A" "O\n\x8C\xBB\x8D\xDD : SUSPICIOUS");
  Deco10 nav;
  nav.expected = true;
  EXPECT_EQ(MakeDecoratorInfoText(&f.enemy, &nav), "\x8F\xF0\x8C\x8F : \x8FI\x97\xB9\n\x8C\xBB\x8D\xDD : \x93r\x92\x86");
  Deco12 level;
  level.threshold = 0.5f;
  level.expected = true;
  EXPECT_EQ(MakeDecoratorInfoText(&f.enemy, &level),
            "\x8F\xF0\x8C\x8F:50.000000\x81\x93\x88\xC8\x8F\xE3\n\x8C\xBB\x8D\xDD:25.000000\x81\x93");
  Deco6 moving;
  EXPECT_EQ(MakeDecoratorInfoText(&f.enemy, &moving), "");
  // "条件:" and the wearing flag; "条件 : " and the start-position flag; the animation's name.
  Deco4 wearing;
  wearing.expected = true;
  EXPECT_EQ(MakeDecoratorInfoText(&f.enemy, &wearing), "\x8F\xF0\x8C\x8F:YES");
  wearing.expected = false;
  EXPECT_EQ(MakeDecoratorInfoText(&f.enemy, &wearing), "\x8F\xF0\x8C\x8F:NO");
  Deco9 home;
  home.expected = true;
  EXPECT_EQ(MakeDecoratorInfoText(&f.enemy, &home), "\x8F\xF0\x8C\x8F : ON");
  home.expected = false;
  EXPECT_EQ(MakeDecoratorInfoText(&f.enemy, &home), "\x8F\xF0\x8C\x8F : OFF");
  Deco11 ended;
  ended.animName = "SEEK";
  EXPECT_EQ(MakeDecoratorInfoText(&f.enemy, &ended), "SEEK");
  Task8 raise;
  raise.seconds = 2;
  EXPECT_EQ(MakeTaskInfoText(&f.enemy, &raise), "2.000000\x95" "b\n\x8C\xBB\x8D\xDD:25\x81\x93");
  Task7 set;
  set.state = 3;
  EXPECT_EQ(MakeTaskInfoText(&f.enemy, &set), "Set:LOST");
}

}  // namespace
