// Behaviour trees: the node and tree records, the per-enemy run memory, the decorator and task
// interfaces, the editing operations, selection and the per-frame run, and the tree's three CSV files
// (tree, decorator parameters, task parameters). Also the "_" cell splitter the game's tables share.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "Quenra.h"

class CsvReader;
class EnemyBase;

// ---- Constants ----------------------------------------------------------------------------------

// A node's selection rule; any other value chooses nothing, like NON.
enum BehaviorRule : int { NON = 0, PRIORITY = 1, SEQUENCE = 2, RANDOM = 3 };

enum TaskResult : int { TaskDone = 0, TaskRunning = 1, TaskAbort = 2 };

static constexpr uint32_t NODE_COLOUR_IDLE = 0xFFFFFF;
static constexpr uint32_t NODE_COLOUR_ACTIVE = 0xFF0000;

// Limits of a tree read from files: deeper or further rows are refused (selection, search and
// deletion recurse over the depth).
static constexpr int BEHAVIOR_TREE_MAX_DEPTH = 256;
static constexpr int BEHAVIOR_TREE_MAX_NODES = 4096;
// A tree name becomes part of file names: the longest, name + "Decorator.csv", must stay within the
// 255 UTF-16 units a file name may have.
static constexpr size_t BEHAVIOR_TREE_NAME_MAX = 242;

// ---- Records ------------------------------------------------------------------------------------

// A node's condition; Load takes the parameter text of the tree files (values each followed by "_").
class DecoratorBase {
 public:
  virtual ~DecoratorBase() = default;
  virtual bool Check(EnemyBase *enemy) = 0;
  // The editor's display name, code page 932.
  virtual const char *GetName() const = 0;
  virtual int GetType() const = 0;
  // False when a value is missing or does not convert; that parameter keeps its value.
  virtual bool Load(const std::string &text);
  virtual std::string Save() const;
};

// A node's action; Run gives a TaskResult.
class TaskBase {
 public:
  virtual ~TaskBase() = default;
  virtual int Run(EnemyBase *enemy) = 0;
  virtual const char *GetName() const = 0;
  virtual int GetType() const = 0;
  virtual bool Load(const std::string &text);
  virtual std::string Save() const;
};

class BehaviorNode;

// An enemy's run memory: the SEQUENCE nodes to resume and, by node name, each one's next child.
struct SequenceState {
  std::vector<BehaviorNode *> resumeStack;
  std::unordered_map<std::string, int> nextChildIndex;  // an absent name counts as 0
  std::vector<BehaviorNode *> eligible;                 // selection's working list, reused every frame

  // Empties the memory. Indices go back to 0 rather than being erased: absent and 0 read the same,
  // and the names stay allocated for the next run.
  void Clear();
};

class BehaviorNode {
 public:
  BehaviorNode(const std::string &name, BehaviorNode *parent, int priority, int rule, int depth);
  BehaviorNode(const BehaviorNode &) = delete;
  BehaviorNode &operator=(const BehaviorNode &) = delete;
  // Deletes the children (not unlinking itself from its parent), then the decorators and tasks.
  ~BehaviorNode();

  // Appends child; refused (false) for the node's own parent, a child already listed, and any node
  // whose subtree holds this one (the tree would become a cycle). Sets neither parent nor depth.
  bool AddChild(BehaviorNode *child);
  // Moves the node under newParent (null detaches it) with depth = newParent's + 1. Nothing happens for
  // the current parent or the node itself; a newParent inside the node's own subtree is refused.
  bool SetParent(BehaviorNode *newParent);
  // Takes ownership; one of a type already held is deleted at once. Null is ignored.
  void AddDecorator(DecoratorBase *decorator);
  void AddTask(TaskBase *task);
  // Pre-order: the node itself, then each child's subtree; null when absent.
  BehaviorNode *Find(const std::string &name);
  // True when node is this one or lies below it.
  bool Contains(const BehaviorNode *node) const;
  void ResetColor();
  // The editor's view (BehaviorTreeView.cpp): draws the node and its subtree; true when this node's
  // box was on screen. MoveBy moves the node and its subtree.
  bool Draw(EnemyBase *enemy, int *lineHeight);
  void MoveBy(const float offset[3]);
  // true: this node and its ancestors turn red; false: every descendant (not this one) turns white.
  void PaintActivePath(bool on);
  void ClearVisited();

  // The node to run below this one, or null; never this node.
  BehaviorNode *Select(EnemyBase *enemy, SequenceState *state);

  std::string name;
  int rule;
  std::vector<std::unique_ptr<DecoratorBase>> decorators;
  std::vector<std::unique_ptr<TaskBase>> tasks;
  int priority;
  BehaviorNode *parent;
  std::vector<BehaviorNode *> children;  // owned
  int depth;
  VEC3F boxPosition = {0.0f, 0.0f, 0.0f};
  VEC3F boxSize = {0.0f, 0.0f, 0.0f};
  uint32_t colour = NODE_COLOUR_IDLE;
  std::string comment;
  bool showComment = true;
  bool showPriority = true;
  VEC3F commentBox = {0.0f, 0.0f, 0.0f};  // the comment box's corner, set by each drawing
  bool visited = false;

 private:
  bool IsEligible(EnemyBase *enemy) const;
  BehaviorNode *SelectSequence(size_t eligibleBegin, SequenceState *state);
};

class BehaviorTree {
 public:
  explicit BehaviorTree(EnemyBase *owner, const std::string &treeName = std::string());
  BehaviorTree(const BehaviorTree &) = delete;
  BehaviorTree &operator=(const BehaviorTree &) = delete;
  ~BehaviorTree();

  // One frame: the new current node, or null (the next frame starts at the root).
  BehaviorNode *Run(BehaviorNode *current, SequenceState *state);

  // The three file paths; empty for a name that IsSafeTreeName refuses.
  std::string GetTreePath() const;
  std::string GetDecoratorPath() const;
  std::string GetTaskPath() const;

  // Fills an empty tree from its three files. Rows that cannot be placed and cells that do not
  // convert are reported (file, line, column) and skipped or left at their defaults. False when no
  // root came of it (the tree stays empty).
  bool Build(const CsvReader &treeReader, const CsvReader &decoratorReader, const CsvReader &taskReader);
  // Writes the three files after the editor's checks and questions; true when all three were replaced.
  bool Save();

  EnemyBase *owner;
  BehaviorNode *root = nullptr;  // owned
  std::string treeName;
};

// The values of a parameter text in field order, each up to its "_" (the last may also run to the
// end of the text). A value that is missing or does not convert leaves its target unchanged and
// clears ok; strings come back with EscapeParamText undone.
class ParamValues {
 public:
  explicit ParamValues(const std::string &text);
  bool NextFloat(float *value);
  bool NextInt(int *value);
  bool NextBool(bool *value);  // an integer, true when not 0
  bool NextString(std::string *value);
  bool ok = true;

 private:
  bool Next(std::string *token);
  std::string rest_;
  bool done_ = false;
};

// ---- Functions ----------------------------------------------------------------------------------

// The parameter text forms: a float "%f", an integer in decimal and a bool as "0" or "1", each
// followed by "_".
std::string ParamFloat(float value);
std::string ParamInt(int value);
std::string ParamBool(bool value);
// The one-value parameter texts several decorators and tasks share.
bool LoadParamFloat(const std::string &text, float *value);
bool LoadParamBool(const std::string &text, bool *value);

// One step of a pre-order walk that marks what it returns (clear the marks with ClearVisited).
BehaviorNode *NextUnvisitedNode(BehaviorNode *node);

// The text after the first "_", with the part before it in token; without "_" token is the whole text
// and the text comes back unchanged.
std::string CutToken(const std::string &text, std::string &token);
// The first row whose column 0 is name, or -1.
int FindNodeRow(const CsvReader &reader, const std::string &name);
// The parameter text of the decorator or task type in a row of a parameter file ("" when absent).
std::string FindParamCell(const CsvReader &reader, int row, int type);
// Appends the list's type cell to a tree row and its parameter cells and line end to a parameter row.
void MakeTypeCells(const std::vector<std::unique_ptr<DecoratorBase>> &items, std::string &treeRow,
                   std::string &paramRow);
void MakeTypeCells(const std::vector<std::unique_ptr<TaskBase>> &items, std::string &treeRow, std::string &paramRow);

// A code page 932 text of 1 to BEHAVIOR_TREE_NAME_MAX UTF-16 units that names a file inside the tree
// folder: not "." or "..", no control character, none of \ / : * ? " < > | (separators, drive
// letters and the characters the platform refuses in file names), and no device name of the platform
// ("CON", "nul.x", "COM1" ...). Anything else is taken: "a.b", "a b", Japanese.
bool IsSafeTreeName(const std::string &name);
// The warning that Save and the tree editor show for a name that IsSafeTreeName refuses.
void ShowBadTreeNameMessage(const std::string &name);

// A string parameter inside a "_"-separated parameter text: "_" and "%" are written as "%5F" and
// "%25" (names with "_" then survive the split); decoding leaves other "%" sequences as they are.
std::string EscapeParamText(const std::string &text);
std::string UnescapeParamText(const std::string &text);
// A cell of the game's CSV dialect that reads back as text: ",", line feeds, carriage returns and
// quotes are protected with the reader's quote rule.
std::string EscapeCsvCell(const std::string &text);

// The tree files' message boxes (code page 932 texts, the MESSAGE_BOX_ flags and answers of
// GameConstants.h). Tests answer them; null restores the library's box, which a headless run answers
// with 0.
using BehaviorTreeMessageBox = int (*)(const char *text, const char *caption, unsigned type);
// The game's message box for the tree files and the editors (replaceable for tests); code page 932.
int ShowGameMessage(const std::string &text, const char *caption, unsigned type);
void SetBehaviorTreeMessageBox(BehaviorTreeMessageBox messageBox);
