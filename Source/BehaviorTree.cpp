// Behaviour trees: node editing, selection by the priority, sequence and random rules, the per-frame
// run, and reading and writing the tree's three CSV files. Calls: the decorator and task factories,
// the CSV reader, the C runtime's rand and wide file functions, the library's message box (through a
// replaceable pointer) and the data error report. State: the message-box pointer; every tree, node and
// run memory is owned by its enemy. This file holds code page 932 text (compiled with
// -fexec-charset=CP932).

#include "BehaviorTree.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <unordered_map>

#include "BehaviorDecorators.h"
#include "BehaviorTasks.h"
#include "DataError.h"
#include "DataFiles.h"
#include "GameConstants.h"
#include "csvReader.h"

// ---- Constants ----------------------------------------------------------------------------------

static const std::string TREE_DECORATOR_FOLDER = "Decorator/";
static const std::string TREE_TASK_FOLDER = "Task/";
static const std::string TREE_DECORATOR_SUFFIX = "Decorator";
static const std::string TREE_TASK_SUFFIX = "Task";
static const std::string TREE_FILE_EXTENSION = ".csv";

static constexpr char TREE_CAPTION_WARNING[] = "警告";
static constexpr char TREE_TEXT_DUPLICATE_HEAD[] = "同名のNodeが検出されました。\n[";
static constexpr char TREE_TEXT_DUPLICATE_TAIL[] = "]\n変更して下さい。";
static constexpr char TREE_TEXT_OVERWRITE[] = "同名のTreeが既に存在します\n上書きしますか?";
static constexpr char TREE_TEXT_SAVED[] = "Tree情報を保存しました\n保存先:";
static constexpr char TREE_TEXT_NOT_SAVED[] = "Tree情報を保存できませんでした\n保存先:";
static constexpr char TREE_TEXT_BAD_NAME_HEAD[] = "Tree名に使えない文字が含まれています\n[";
static constexpr char TREE_TEXT_BAD_NAME_TAIL[] =
    "]\n\\ / : * ? \" < > | と制御文字、CONなどの装置名を使わずに242文字までにして下さい。";
static constexpr char TREE_TEXT_EMPTY_NODE_NAME[] = "名前のないNodeが検出されました。\n変更して下さい。";

// Columns of a tree-file row.
enum TreeColumn : int {
  // Empty for the root and the parent's name for other nodes, so the tree is rebuilt by name and a
  // parent's row has to stand above the rows of its children.
  TREE_COLUMN_PARENT = 0,
  TREE_COLUMN_NAME = 1,
  TREE_COLUMN_PRIORITY = 2,
  TREE_COLUMN_RULE = 3,
  TREE_COLUMN_POSITION = 4,
  // This cell and the next hold only type numbers, each closed by "_", such as "0_3_"; the
  // parameters of those types lie in the decorator and task files.
  TREE_COLUMN_DECORATORS = 5,
  TREE_COLUMN_TASKS = 6,
  TREE_COLUMN_COMMENT = 7,
};

// The platform's device names: "CON.csv" opens the console, not a file.
static const char *const TREE_RESERVED_NAMES[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
// These count as device names only with exactly one digit behind them: "COM1" is refused, "COM10"
// is not.
static const char *const TREE_RESERVED_NUMBERED[] = {"COM", "LPT"};
// Separators, the drive colon and the other characters the platform refuses in file names.
static constexpr wchar_t TREE_FORBIDDEN_CHARACTERS[] = L"\\/:*?\"<>|";

// ---- Globals ------------------------------------------------------------------------------------

static BehaviorTreeMessageBox g_TreeMessageBox = nullptr;

// ---- Internal functions -------------------------------------------------------------------------

static int Tree_MessageBox(const std::string &text, const char *caption, unsigned type) {
  // A set pointer replaces the library's box completely, and its return value is taken as the
  // user's answer, so it has to use the same answer codes.
  if (g_TreeMessageBox != nullptr) return g_TreeMessageBox(text.c_str(), caption, type);
  return ShowMessageBoxSjis(nullptr, text.c_str(), caption, type);
}

static std::string Tree_Where(const CsvReader &reader, int row, int column) {
  // Columns count from 0 in the code but from 1 in the report. The row index goes through
  // GetFileLine because a quoted line break lets one row span several lines of the file.
  return DataErrorWhere(reader.GetPath(), reader.GetFileLine(row), column + 1);
}

// Build passes over such rows before anything else; otherwise an empty parent cell would make a
// blank line look like a second root.
static bool Tree_RowIsBlank(const CsvReader &reader, int row) {
  for (const std::string &cell : reader.rows[size_t(row)]) {
    if (!cell.empty()) return false;
  }
  return true;
}

// The column of a parameter-file row that holds the cell of a decorator or task type, or -1. Cells
// are searched from column 1 up to the first empty one; a cell whose type is not a number is
// reported and passed over.
static int Tree_FindParamColumn(const CsvReader &reader, int row, int type) {
  if (row < 0 || row >= reader.GetLines()) return -1;
  // The loop has no upper bound of its own: it relies on GetString giving empty text beyond the
  // last cell of the row.
  for (int column = 1;; ++column) {
    const std::string cell = reader.GetString(row, column);
    if (cell.empty()) return -1;
    std::string typeText;
    // For a cell such as "3_" the token is "3"; a cell without "_" is taken as a whole as the
    // type.
    CutToken(cell, typeText);
    int cellType = 0;
    if (!ParseIntText(typeText, &cellType)) {
      ReportDataError(Tree_Where(reader, row, column) + ": type \"" + typeText + "\" is not a number; cell skipped");
      continue;
    }
    if (cellType == type) return column;
  }
}

// The parameter text of a found cell: what follows its type and "_" (empty for a cell without "_").
static std::string Tree_ParamText(const CsvReader &reader, int row, int column) {
  // Accepts the -1 of Tree_FindParamColumn, so a type without a cell gets empty text and its Load
  // decides whether that is an error.
  if (column < 0) return std::string();
  const std::string cell = reader.GetString(row, column);
  const size_t cut = cell.find('_');
  return cut == std::string::npos ? std::string() : cell.substr(cut + 1);
}

static std::unordered_map<std::string, int> Tree_FirstRows(const CsvReader &reader) {
  std::unordered_map<std::string, int> rows;
  // emplace leaves an existing key alone, so the first row of a repeated name wins, the same row
  // FindNodeRow would give.
  for (int row = 0; row < reader.GetLines(); ++row) rows.emplace(reader.GetString(row, 0), row);
  return rows;
}

static int Tree_RowOf(const std::unordered_map<std::string, int> &rows, const std::string &name) {
  const auto it = rows.find(name);
  return it == rows.end() ? -1 : it->second;
}

// The decorators or tasks of one tree-file type list, made by the factory, given their parameters from
// paramRow of the parameter file (-1: none) and added to the node.
template <class Item, class Create, class Add>
static void Tree_ReadTypeList(const CsvReader &treeReader, int row, int column, const CsvReader &paramReader,
                              int paramRow, Create create, Add add) {
  std::string list = treeReader.GetString(row, column);
  while (!list.empty()) {
    // Has to be determined before the cut: CutToken returns the whole text when there is no "_",
    // and afterwards the two cases could not be told apart.
    const bool terminated = list.find('_') != std::string::npos;
    std::string token;
    list = CutToken(list, token);
    // An empty token ends the list, so "0__3_" yields type 0 only: after "0" the rest is "_3_",
    // whose first token is empty.
    if (token.empty()) break;
    if (!terminated) {
      ReportDataError(Tree_Where(treeReader, row, column) + ": type list \"" + token + "\" does not end with _");
      // CutToken handed the same text back, so without clearing it the loop would never end. The
      // token itself is still used below: "0_3" gives types 0 and 3 and one report.
      list.clear();
    }
    int type = 0;
    if (!ParseIntText(token, &type)) {
      ReportDataError(Tree_Where(treeReader, row, column) + ": type \"" + token + "\" is not a number; skipped");
      continue;
    }
    // The factory's object belongs to this function until add takes it over.
    Item *item = create(type);
    if (item == nullptr) {
      ReportDataError(Tree_Where(treeReader, row, column) + ": no type " + token + "; skipped");
      continue;
    }
    const int paramColumn = Tree_FindParamColumn(paramReader, paramRow, type);
    const std::string params = Tree_ParamText(paramReader, paramRow, paramColumn);
    // Load also runs with empty text when the parameter row or cell is absent. A failure is only
    // reported; the item still joins the node.
    if (!item->Load(params)) {
      // Points at the parameter cell if there is one, otherwise at the type list that asked for
      // the missing parameters.
      const std::string where = paramColumn >= 0 ? Tree_Where(paramReader, paramRow, paramColumn)
                                                 : Tree_Where(treeReader, row, column);
      ReportDataError(where + ": parameters \"" + params + "\" of type " + token +
                      " are missing or not numbers; defaults kept");
    }
    // Ownership passes to the node here, which deletes the item at once if it already holds one of
    // that type; item must not be used after this call.
    add(item);
  }
}

// Appends the type cell of items to the tree row and one parameter cell per item to the parameter row.
template <class Item>
static void Tree_MakeTypeCells(const std::vector<std::unique_ptr<Item>> &items, std::string &treeRow,
                               std::string &paramRow) {
  // Two tasks of types 3 and 10, which save no parameters, add "3_10_," to the tree row and
  // "3_,10_,\n" to the parameter row. Tree_ReadTypeList reads this pair back, matching the cells
  // by type and not by position.
  for (const std::unique_ptr<Item> &item : items) treeRow += std::to_string(item->GetType()) + "_";
  treeRow += ",";
  for (const std::unique_ptr<Item> &item : items) {
    paramRow += EscapeCsvCell(std::to_string(item->GetType()) + "_" + item->Save()) + ",";
  }
  paramRow += "\n";
}

// The platform takes a device name also with an extension and with spaces before the dot.
static bool Tree_NameIsReserved(const std::wstring &name) {
  // Without a dot, find gives npos and the whole name is kept. "con .txt" becomes "con ", then
  // "con" and finally "CON", which matches.
  std::wstring base = name.substr(0, name.find(L'.'));
  while (!base.empty() && base.back() == L' ') base.pop_back();
  std::string upper;
  for (wchar_t c : base) {
    // The names in both tables are plain ASCII, so one wider character rules out a match, and the
    // narrowing to char below loses nothing.
    if (c > 0x7F) return false;
    upper.push_back(c >= L'a' && c <= L'z' ? char(c - L'a' + L'A') : char(c));
  }
  for (const char *reserved : TREE_RESERVED_NAMES) {
    if (upper == reserved) return true;
  }
  for (const char *prefix : TREE_RESERVED_NUMBERED) {
    if (upper.size() == 4 && upper.compare(0, 3, prefix) == 0 && upper[3] >= '0' && upper[3] <= '9') return true;
  }
  return false;
}

// ---- Records: decorator and task bases ----------------------------------------------------------

bool DecoratorBase::Load(const std::string &) { return true; }
// With empty text the parameter cell is just the type and "_", so a type without parameters needs
// no override.
std::string DecoratorBase::Save() const { return std::string(); }
// Accepts any text, so a type without parameters is not reported when its parameter cell is
// missing.
bool TaskBase::Load(const std::string &) { return true; }
std::string TaskBase::Save() const { return std::string(); }

void SequenceState::Clear() {
  resumeStack.clear();
  // Puts every sequence back to its first child; the entries stay in the map and only their
  // positions are reset.
  for (auto &entry : nextChildIndex) entry.second = 0;
}

// ---- Public functions: nodes --------------------------------------------------------------------

BehaviorNode::BehaviorNode(const std::string &nodeName, BehaviorNode *parentNode, int nodePriority, int nodeRule,
                           int nodeDepth)
    : name(nodeName), rule(nodeRule), priority(nodePriority), parent(parentNode), depth(nodeDepth) {}

// Deletes the whole subtree but does not remove the node from its parent's list. A node deleted on
// its own has to leave its parent first, by SetParent(nullptr), or the parent would delete it a
// second time.
BehaviorNode::~BehaviorNode() {
  for (BehaviorNode *child : children) delete child;
  children.clear();
  decorators.clear();
  tasks.clear();
}

// Searches the node itself and everything below it; AddChild and SetParent use it to keep the tree
// free of cycles, which the recursive methods here would never leave.
bool BehaviorNode::Contains(const BehaviorNode *node) const {
  if (node == this) return true;
  for (const BehaviorNode *child : children) {
    if (child->Contains(node)) return true;
  }
  return false;
}

// Changes only this node's child list, not the child's parent pointer. The caller keeps both in
// step: Build passes the parent to the constructor first, and SetParent assigns it afterwards.
bool BehaviorNode::AddChild(BehaviorNode *child) {
  if (child == nullptr || child == parent) return false;
  if (std::find(children.begin(), children.end(), child) != children.end()) return false;
  if (child->Contains(this)) return false;
  children.push_back(child);
  return true;
}

// Null detaches the node, and the caller then has to keep or delete it. Moving under itself or one
// of its own descendants is refused before anything is changed, so a false return leaves both
// lists as they were.
bool BehaviorNode::SetParent(BehaviorNode *newParent) {
  if (newParent == parent || newParent == this) return false;
  if (newParent != nullptr && Contains(newParent)) return false;
  if (parent != nullptr) {
    std::vector<BehaviorNode *> &siblings = parent->children;
    siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
  }
  if (newParent != nullptr) {
    newParent->AddChild(this);
    depth = newParent->depth + 1;
  }
  parent = newParent;
  return true;
}

// Takes ownership in every case. A node holds at most one decorator per type, since Save and Build
// match parameter cells by type number.
void BehaviorNode::AddDecorator(DecoratorBase *decorator) {
  if (decorator == nullptr) return;
  // Owned before the search, so the early return for a type already held deletes the new object.
  std::unique_ptr<DecoratorBase> owned(decorator);
  for (const std::unique_ptr<DecoratorBase> &held : decorators) {
    if (held->GetType() == decorator->GetType()) return;
  }
  decorators.push_back(std::move(owned));
}

// Follows the same rule as AddDecorator: the task belongs to the node from the call on, and a
// second one of a held type is deleted.
void BehaviorNode::AddTask(TaskBase *task) {
  if (task == nullptr) return;
  std::unique_ptr<TaskBase> owned(task);
  for (const std::unique_ptr<TaskBase> &held : tasks) {
    if (held->GetType() == task->GetType()) return;
  }
  tasks.push_back(std::move(owned));
}

// Looks depth first and returns the first match, so of several nodes with one name only the first
// in that order can be reached.
BehaviorNode *BehaviorNode::Find(const std::string &wanted) {
  if (name == wanted) return this;
  for (BehaviorNode *child : children) {
    if (BehaviorNode *found = child->Find(wanted)) return found;
  }
  return nullptr;
}

void BehaviorNode::ResetColor() {
  colour = NODE_COLOUR_IDLE;
  for (BehaviorNode *child : children) child->ResetColor();
}

// Switching on colours this node and its ancestors up to the root. Switching off resets everything
// below this node but leaves the node's own colour.
void BehaviorNode::PaintActivePath(bool on) {
  if (on) {
    for (BehaviorNode *node = this; node != nullptr; node = node->parent) node->colour = NODE_COLOUR_ACTIVE;
    return;
  }
  for (BehaviorNode *child : children) child->ResetColor();
}

void BehaviorNode::ClearVisited() {
  visited = false;
  for (BehaviorNode *child : children) child->ClearVisited();
}

// All decorators have to agree, and a node without any is eligible. The first refusal ends the
// loop, so effects of later decorators of the same node do not happen then.
bool BehaviorNode::IsEligible(EnemyBase *enemy) const {
  for (const std::unique_ptr<DecoratorBase> &decorator : decorators) {
    if (!decorator->Check(enemy)) return false;
  }
  return true;
}

// The eligible children are state->eligible from eligibleBegin to the end.
BehaviorNode *BehaviorNode::SelectSequence(size_t eligibleBegin, SequenceState *state) {
  // A name not seen before starts at 0. The position is kept by name, so two nodes of one tree
  // with the same name would share it.
  int &index = state->nextChildIndex[name];
  // After the last child the position equals the child count, and the sequence yields nothing
  // until SequenceState::Clear resets it.
  if (index < 0 || size_t(index) >= children.size()) return nullptr;
  BehaviorNode *next = children[size_t(index)];
  const auto begin = state->eligible.begin() + std::ptrdiff_t(eligibleBegin);
  // An ineligible next child is not skipped: the sequence yields nothing and keeps its position,
  // so the same child is tried again on the next call.
  if (std::find(begin, state->eligible.end(), next) == state->eligible.end()) return nullptr;
  // Lets Run come back to this node once the chosen child's tasks are done, and pick the following
  // child.
  state->resumeStack.push_back(this);
  index += 1;
  return next;
}

// Goes down as far as something can be chosen and returns the deepest node; null means nothing was
// chosen directly below this one. This node's own decorators are not checked here, and the nodes
// passed on the way down do not run their tasks.
BehaviorNode *BehaviorNode::Select(EnemyBase *enemy, SequenceState *state) {
  // Every child's decorators run (they may write enemy state) before one is chosen; the working list
  // is shared by the nested calls and cut back before descending.
  std::vector<BehaviorNode *> &eligible = state->eligible;
  // An index and not an iterator, because adding to the list may move its memory.
  const size_t begin = eligible.size();
  for (BehaviorNode *child : children) {
    if (child->IsEligible(enemy)) eligible.push_back(child);
  }
  const size_t count = eligible.size() - begin;
  BehaviorNode *chosen = nullptr;
  if (count > 0) {
    switch (rule) {
      case PRIORITY:
        chosen = eligible[begin];
        for (size_t i = begin + 1; i < eligible.size(); ++i) {
          // A strict comparison, so among equal priorities the earliest child wins.
          if (eligible[i]->priority > chosen->priority) chosen = eligible[i];
        }
        break;
      case SEQUENCE:
        chosen = SelectSequence(begin, state);
        break;
      case RANDOM:
        // The count check above keeps the divisor from being 0. With three eligible children and a
        // random number of 7, 7 % 3 = 1 picks the second.
        chosen = eligible[begin + size_t(std::rand()) % count];
        break;
      default:
        break;
    }
  }
  // Gives the list back at the length it had on entry; chosen is a plain node pointer and survives
  // this.
  eligible.resize(begin);
  if (chosen == nullptr) return nullptr;
  BehaviorNode *below = chosen->Select(enemy, state);
  // A chosen node that has no children, or none that can be chosen now, is itself the result.
  return below != nullptr ? below : chosen;
}

// One step of a walk that lists parents before their children. For a root R with children A and B,
// and C below A, repeated calls give R, A, C, B and then null. It climbs to the root through the
// parent pointers, so it also leaves the subtree it began in. ClearVisited has to follow before
// the next walk.
BehaviorNode *NextUnvisitedNode(BehaviorNode *node) {
  if (node == nullptr) return nullptr;
  if (!node->visited) {
    node->visited = true;
    return node;
  }
  for (BehaviorNode *at = node; at != nullptr; at = at->parent) {
    for (BehaviorNode *child : at->children) {
      if (!child->visited) {
        child->visited = true;
        return child;
      }
    }
  }
  return nullptr;
}

// ---- Public functions: trees --------------------------------------------------------------------

BehaviorTree::BehaviorTree(EnemyBase *treeOwner, const std::string &name) : owner(treeOwner), treeName(name) {}

BehaviorTree::~BehaviorTree() { delete root; }

// Runs one frame of current and returns the node for the next frame; passing null starts a new
// selection at the root. For a sequence S with children A and B: the first call picks A and stores
// S, A's end takes S back and picks B, and B's end finds S used up and returns null.
BehaviorNode *BehaviorTree::Run(BehaviorNode *current, SequenceState *state) {
  if (root == nullptr || state == nullptr) return nullptr;
  if (current == nullptr) {
    // Old resume entries and sequence positions must go before the selection, or a finished
    // sequence would yield nothing again.
    state->Clear();
    root->PaintActivePath(false);
    current = root->Select(owner, state);
    if (current == nullptr) return nullptr;
  }
  int result = TaskDone;
  // There is no early exit: every task of the node runs in the frame, and the largest result
  // decides. A node without tasks counts as done at once.
  for (const std::unique_ptr<TaskBase> &task : current->tasks) result = std::max(result, task->Run(owner));
  // Colours stay until the next selection from the root, so the earlier steps of a running
  // sequence remain marked as well.
  current->PaintActivePath(true);
  if (result == TaskAbort) return nullptr;
  if (result == TaskRunning) return current;
  if (!state->resumeStack.empty()) {
    // The innermost sequence comes first. Its entry is removed before Select, which adds it again
    // if a further child is chosen.
    BehaviorNode *resume = state->resumeStack.back();
    state->resumeStack.pop_back();
    return resume->Select(owner, state);
  }
  // Reached when no sequence is waiting: a finished node that has children goes on with a
  // selection among them.
  if (!current->children.empty()) return current->Select(owner, state);
  return nullptr;
}

// Like the two path methods below, gives an empty string for a refused name. A tree named "Wolf"
// uses "Wolf.csv", "Decorator/WolfDecorator.csv" and "Task/WolfTask.csv" under the tree folder.
std::string BehaviorTree::GetTreePath() const {
  if (!IsSafeTreeName(treeName)) return std::string();
  return BEHAVIOR_TREE_DIR + treeName + TREE_FILE_EXTENSION;
}

std::string BehaviorTree::GetDecoratorPath() const {
  if (!IsSafeTreeName(treeName)) return std::string();
  return BEHAVIOR_TREE_DIR + TREE_DECORATOR_FOLDER + treeName + TREE_DECORATOR_SUFFIX + TREE_FILE_EXTENSION;
}

std::string BehaviorTree::GetTaskPath() const {
  if (!IsSafeTreeName(treeName)) return std::string();
  return BEHAVIOR_TREE_DIR + TREE_TASK_FOLDER + treeName + TREE_TASK_SUFFIX + TREE_FILE_EXTENSION;
}

// Expects a tree without a root, since a root already present makes the parentless row be refused.
// Bad rows are reported and left out, and the result is still true as long as there is a root.
bool BehaviorTree::Build(const CsvReader &treeReader, const CsvReader &decoratorReader, const CsvReader &taskReader) {
  // FindNodeRow for every node at once: the first row of each name.
  const std::unordered_map<std::string, int> decoratorRows = Tree_FirstRows(decoratorReader);
  const std::unordered_map<std::string, int> taskRows = Tree_FirstRows(taskReader);
  int nodeCount = 0;
  for (int row = 0; row < treeReader.GetLines(); ++row) {
    if (Tree_RowIsBlank(treeReader, row)) continue;
    // Only nodes really created are counted, so rows that were ignored do not use up the limit.
    if (nodeCount >= BEHAVIOR_TREE_MAX_NODES) {
      ReportDataError(Tree_Where(treeReader, row, TREE_COLUMN_PARENT) + ": more than " +
                      std::to_string(BEHAVIOR_TREE_MAX_NODES) + " nodes; the rest is ignored");
      break;
    }
    const std::string parentName = treeReader.GetString(row, TREE_COLUMN_PARENT);
    const std::string name = treeReader.GetString(row, TREE_COLUMN_NAME);
    int priority = -1;
    const std::string priorityText = treeReader.GetString(row, TREE_COLUMN_PRIORITY);
    if (!ParseIntText(priorityText, &priority)) {
      ReportDataError(Tree_Where(treeReader, row, TREE_COLUMN_PRIORITY) + ": priority \"" + priorityText +
                      "\" is not a number; -1 used");
    }
    int rule = NON;
    const std::string ruleText = treeReader.GetString(row, TREE_COLUMN_RULE);
    if (!ParseIntText(ruleText, &rule)) {
      ReportDataError(Tree_Where(treeReader, row, TREE_COLUMN_RULE) + ": rule \"" + ruleText +
                      "\" is not a number; NON used");
    }
    VEC3F position = {0.0f, 0.0f, 0.0f};
    const std::string positionText = treeReader.GetString(row, TREE_COLUMN_POSITION);
    // The cell holds x and y, each closed by "_", the form Save writes with ParamFloat.
    ParamValues values(positionText);
    if (!values.NextFloat(&position.x) || !values.NextFloat(&position.y)) {
      ReportDataError(Tree_Where(treeReader, row, TREE_COLUMN_POSITION) + ": position \"" + positionText +
                      "\" is not two numbers");
    }

    BehaviorNode *node = nullptr;
    if (!parentName.empty()) {
      BehaviorNode *parentNode = root != nullptr ? root->Find(parentName) : nullptr;
      // Rows further down that name the ignored node as their parent fail here too, unless another
      // node bears that name.
      if (parentNode == nullptr) {
        ReportDataError(Tree_Where(treeReader, row, TREE_COLUMN_PARENT) + ": parent \"" + parentName +
                        "\" is not in the tree above this row; row ignored");
        continue;
      }
      // The root has depth 1. The limit also bounds how deep the recursive methods go for a tree
      // read from files.
      if (parentNode->depth >= BEHAVIOR_TREE_MAX_DEPTH) {
        ReportDataError(Tree_Where(treeReader, row, TREE_COLUMN_PARENT) + ": deeper than " +
                        std::to_string(BEHAVIOR_TREE_MAX_DEPTH) + " levels; row ignored");
        continue;
      }
      node = new BehaviorNode(name, parentNode, priority, rule, parentNode->depth + 1);
      parentNode->AddChild(node);
      if (parentNode->children.size() > 1) {
        // Highest priority first. The sort is stable, so equal priorities keep their file order:
        // adding a 5 to children 5 and 3 puts it between them. SelectSequence steps through this
        // order, so priority also sets the order of a sequence.
        std::stable_sort(parentNode->children.begin(), parentNode->children.end(),
                         [](const BehaviorNode *a, const BehaviorNode *b) { return a->priority > b->priority; });
      }
    } else {
      if (root != nullptr) {
        ReportDataError(Tree_Where(treeReader, row, TREE_COLUMN_PARENT) + ": a second row without parent; row ignored");
        continue;
      }
      node = root = new BehaviorNode(name, nullptr, priority, rule, 1);
    }
    node->boxPosition = position;
    ++nodeCount;

    Tree_ReadTypeList<DecoratorBase>(treeReader, row, TREE_COLUMN_DECORATORS, decoratorReader,
                                     Tree_RowOf(decoratorRows, name), CreateDecorator,
                                     [node](DecoratorBase *d) { node->AddDecorator(d); });
    Tree_ReadTypeList<TaskBase>(treeReader, row, TREE_COLUMN_TASKS, taskReader, Tree_RowOf(taskRows, name), CreateTask,
                                [node](TaskBase *t) { node->AddTask(t); });
    node->comment = treeReader.GetString(row, TREE_COLUMN_COMMENT);
  }
  if (root == nullptr) {
    ReportDataError(treeReader.GetPath() + ": no root row; the tree has no nodes");
    return false;
  }
  return true;
}

// The tests run before the overwrite question, so the user is not asked about a tree that would be
// refused anyway.
bool BehaviorTree::Save() {
  if (root == nullptr) return false;
  if (!IsSafeTreeName(treeName)) {
    ShowBadTreeNameMessage(treeName);
    return false;
  }
  std::vector<BehaviorNode *> nodes;
  for (BehaviorNode *node = NextUnvisitedNode(root); node != nullptr; node = NextUnvisitedNode(node)) {
    nodes.push_back(node);
  }
  // Without this the next walk would find the root already visited and list no nodes.
  root->ClearVisited();

  std::unordered_map<std::string, int> nameCount;
  for (const BehaviorNode *node : nodes) {
    // An unnamed node would leave its children with an empty parent cell, which Build takes for a
    // root row.
    if (node->name.empty()) {
      Tree_MessageBox(TREE_TEXT_EMPTY_NODE_NAME, TREE_CAPTION_WARNING, MESSAGE_BOX_OK);
      return false;
    }
    ++nameCount[node->name];
  }
  for (const BehaviorNode *node : nodes) {
    // Build finds parents and parameter rows by name, so with a repeated name children could end
    // up under the wrong node and both nodes would read the same parameters.
    if (nameCount[node->name] > 1) {
      Tree_MessageBox(TREE_TEXT_DUPLICATE_HEAD + node->name + TREE_TEXT_DUPLICATE_TAIL, TREE_CAPTION_WARNING, MESSAGE_BOX_OK);
      return false;
    }
  }

  const std::string paths[3] = {GetTreePath(), GetDecoratorPath(), GetTaskPath()};
  if (DataFileExists(paths[0]) && Tree_MessageBox(TREE_TEXT_OVERWRITE, TREE_CAPTION_WARNING, MESSAGE_BOX_YES_NO) != MESSAGE_BOX_ANSWER_YES) {
    return false;
  }

  std::string contents[3];
  // The walk put parents before children, as Build needs, and the three texts get their rows in
  // the same order.
  for (const BehaviorNode *node : nodes) {
    std::string treeRow = EscapeCsvCell(node->parent != nullptr ? node->parent->name : std::string()) + "," +
                          EscapeCsvCell(node->name) + "," + std::to_string(node->priority) + "," +
                          std::to_string(node->rule) + "," + ParamFloat(node->boxPosition.x) +
                          ParamFloat(node->boxPosition.y) + ",";
    std::string decoratorRow = EscapeCsvCell(node->name) + ",";
    Tree_MakeTypeCells(node->decorators, treeRow, decoratorRow);
    std::string taskRow = EscapeCsvCell(node->name) + ",";
    Tree_MakeTypeCells(node->tasks, treeRow, taskRow);
    treeRow += EscapeCsvCell(node->comment) + ",\n";
    contents[0] += treeRow;
    contents[1] += decoratorRow;
    contents[2] += taskRow;
  }

  // All three are written beside their targets first; the targets are replaced only when every
  // write succeeded, so a failed save leaves the old tree whole.
  const bool ok = WriteDataFiles({{paths[0], WithPlatformLineEnds(contents[0])},
                                  {paths[1], WithPlatformLineEnds(contents[1])},
                                  {paths[2], WithPlatformLineEnds(contents[2])}});
  if (!ok) {
    Log_PrintfSjis("BehaviorTree: \"%s\" could not be saved", paths[0].c_str());
    Tree_MessageBox(TREE_TEXT_NOT_SAVED + paths[0], TREE_CAPTION_WARNING, MESSAGE_BOX_OK);
    return false;
  }
  Tree_MessageBox(TREE_TEXT_SAVED + paths[0], "", MESSAGE_BOX_OK);
  return true;
}

// ---- Public functions: text cells ---------------------------------------------------------------

std::string ParamFloat(float value) { return FormatFloatText(value) + "_"; }

// The closing "_" lets values be joined without a separator: ParamInt(4) and ParamBool(true) make
// "4_1_", which ParamValues splits again.
std::string ParamInt(int value) { return std::to_string(value) + "_"; }
std::string ParamBool(bool value) { return value ? "1_" : "0_"; }

// Reads only the first value and ignores what follows; empty text gives false and leaves value
// untouched.
bool LoadParamFloat(const std::string &text, float *value) {
  ParamValues values(text);
  values.NextFloat(value);
  return values.ok;
}

bool LoadParamBool(const std::string &text, bool *value) {
  ParamValues values(text);
  values.NextBool(value);
  return values.ok;
}

ParamValues::ParamValues(const std::string &text) : rest_(text) {}

// "4_run_" gives "4", then "run", then false. A last value without its "_" is still accepted, so
// "4_run" reads the same, and an empty value between two "_" counts as read.
bool ParamValues::Next(std::string *token) {
  if (done_) return false;
  const size_t cut = rest_.find('_');
  if (cut == std::string::npos) {
    done_ = true;
    if (rest_.empty()) return false;
    *token = rest_;
    return true;
  }
  *token = rest_.substr(0, cut);
  rest_.erase(0, cut + 1);
  return true;
}

// ok stays false after the first failure, so a caller can read several values in a row and test ok
// once at the end.
bool ParamValues::NextFloat(float *value) {
  std::string token;
  const bool read = Next(&token) && ParseFloatText(token, value);
  ok = ok && read;
  return read;
}

bool ParamValues::NextInt(int *value) {
  std::string token;
  const bool read = Next(&token) && ParseIntText(token, value);
  ok = ok && read;
  return read;
}

bool ParamValues::NextBool(bool *value) {
  int number = 0;
  // NextInt has already recorded the failure in ok. Any number other than 0 counts as true.
  if (!NextInt(&number)) return false;
  *value = number != 0;
  return true;
}

bool ParamValues::NextString(std::string *value) {
  std::string token;
  const bool read = Next(&token);
  // Unescaping comes after the split, so a "_" inside the string cannot be mistaken for the end of
  // the value.
  if (read) *value = UnescapeParamText(token);
  ok = ok && read;
  return read;
}

std::string CutToken(const std::string &text, std::string &token) {
  const size_t cut = text.find('_');
  if (cut == std::string::npos) {
    token = text;
    // Without a "_" the text comes back unshortened, so a loop that cuts until nothing is left has
    // to handle this case itself.
    return text;
  }
  token = text.substr(0, cut);
  return text.substr(cut + 1);
}

int FindNodeRow(const CsvReader &reader, const std::string &name) {
  for (int row = 0; row < reader.GetLines(); ++row) {
    if (reader.GetString(row, 0) == name) return row;
  }
  return -1;
}

// Empty text means either that the type has no cell or that its cell holds no parameters; the two
// cannot be told apart here.
std::string FindParamCell(const CsvReader &reader, int row, int type) {
  return Tree_ParamText(reader, row, Tree_FindParamColumn(reader, row, type));
}

void MakeTypeCells(const std::vector<std::unique_ptr<DecoratorBase>> &items, std::string &treeRow,
                   std::string &paramRow) {
  Tree_MakeTypeCells(items, treeRow, paramRow);
}

void MakeTypeCells(const std::vector<std::unique_ptr<TaskBase>> &items, std::string &treeRow, std::string &paramRow) {
  Tree_MakeTypeCells(items, treeRow, paramRow);
}

bool IsSafeTreeName(const std::string &name) {
  std::wstring wide;
  // The length is measured after the conversion, so a Japanese character counts once and not as
  // two bytes.
  if (name.empty() || !Cp932PathToWide(name, &wide) || wide.empty() || wide.size() > BEHAVIOR_TREE_NAME_MAX) return false;
  if (wide == L"." || wide == L"..") return false;
  // Tested on wide characters because the second byte of a code page 932 character can equal the
  // backslash, which a test by bytes would refuse. Separators are excluded since the name is put
  // straight into a path.
  for (wchar_t c : wide) {
    if (c < 0x20 || std::wcschr(TREE_FORBIDDEN_CHARACTERS, c) != nullptr) return false;
  }
  return !Tree_NameIsReserved(wide);
}

void ShowBadTreeNameMessage(const std::string &name) {
  Tree_MessageBox(TREE_TEXT_BAD_NAME_HEAD + name + TREE_TEXT_BAD_NAME_TAIL, TREE_CAPTION_WARNING, MESSAGE_BOX_OK);
}

// "a_b%" becomes "a%5Fb%25". The "%" has to be escaped too, or a text that already contains "%5F"
// would come back as "_". A second byte of a code page 932 character can equal "_" and is escaped
// like it, because the splitting also works by bytes.
std::string EscapeParamText(const std::string &text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '_') {
      out += "%5F";
    } else if (c == '%') {
      out += "%25";
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::string UnescapeParamText(const std::string &text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // One pass from left to right, without reading results again: "%255F" gives "%" and then "5F",
    // so the original "%5F" returns. Near the end of the text compare sees fewer than three
    // characters and does not match.
    if (text.compare(i, 3, "%5F") == 0) {
      out.push_back('_');
      i += 2;
    } else if (text.compare(i, 3, "%25") == 0) {
      out.push_back('%');
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// The reader drops each quote and keeps the character after it as it is, and splits cells and joins
// lines only outside an odd run of quotes. So a quote goes out as two quotes, and a comma or line
// break is preceded by a quote whenever the quotes written so far are even; a cell left odd gets a
// closing quote, which the reader drops because nothing follows it.
std::string EscapeCsvCell(const std::string &text) {
  std::string out;
  out.reserve(text.size() + 2);
  bool open = false;
  for (char c : text) {
    if (c == '"') {
      // Two quotes leave the count's parity as it is, so open does not change.
      out += "\"\"";
      continue;
    }
    // "a,b" becomes a",b" : the quote before the comma makes the count odd, and the one at the end
    // makes it even again. Later commas in the same cell need no further quote.
    if ((c == ',' || c == '\n' || c == '\r') && !open) {
      out.push_back('"');
      open = true;
    }
    out.push_back(c);
  }
  if (open) out.push_back('"');
  return out;
}

// Null brings back the library's own message box.
void SetBehaviorTreeMessageBox(BehaviorTreeMessageBox messageBox) { g_TreeMessageBox = messageBox; }

int ShowGameMessage(const std::string &text, const char *caption, unsigned type) { return Tree_MessageBox(text, caption, type); }
