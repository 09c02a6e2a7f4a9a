// Behaviour-tree files: the "_" cell helpers, the exact bytes of a saved tree, save and load round
// trips (names, comments and parameters holding the format's separators included), the save's
// questions, refusals and failures, tree names that must stay file names inside the tree folder, and
// malformed files, hand-made and mutated from a saved tree, which must neither crash nor leak.

#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <optional>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "AITestSupport.h"
#include "BehaviorDecorators.h"
#include "BehaviorTasks.h"
#include "BehaviorTree.h"
#include "DataError.h"
#include "DataReports.h"
#include "FileBytes.h"
#include "csvReader.h"
#include "ScratchDir.h"

namespace {

using filebytes::ReadText;
using filebytes::WriteBytes;

namespace fs = std::filesystem;

// The expected message texts are spelt as byte escapes, so the comparisons don't depend on the
// encoding in which the compiler reads this source.
const char kWarning[] = "\x8Cx\x8D\x90";  // 警告
// The literal is broken before the B because a \x escape takes in all hex digits that follow it.
// Joined up, \x81B would be one escape too large for a char. The duplicated name goes between this
// head and the tail.
const char kDuplicateHead[] =
    "\x93\xAF\x96\xBC\x82\xCCNode\x82\xAA\x8C\x9F\x8Fo\x82\xB3\x82\xEA\x82\xDC\x82\xB5\x82\xBD\x81" "B\x0A[";
const char kDuplicateTail[] = "]\x0A\x95\xCF\x8DX\x82\xB5\x82\xC4\x89\xBA\x82\xB3\x82\xA2\x81" "B";
const char kOverwrite[] =
    "\x93\xAF\x96\xBC\x82\xCCTree\x82\xAA\x8A\xF9\x82\xC9\x91\xB6\x8D\xDD\x82\xB5\x82\xDC\x82\xB7\x0A\x8F\xE3\x8F"
    "\x91\x82\xAB\x82\xB5\x82\xDC\x82\xB7\x82\xA9?";
// A prefix: the tests append the path of the tree file, and its absence from a box text shows that
// no success was announced.
const char kSaved[] = "Tree\x8F\xEE\x95\xF1\x82\xF0\x95\xDB\x91\xB6\x82\xB5\x82\xDC\x82\xB5\x82\xBD\x0A\x95\xDB\x91\xB6\x90\xE6:";
const char kNotSaved[] =
    "Tree\x8F\xEE\x95\xF1\x82\xF0\x95\xDB\x91\xB6\x82\xC5\x82\xAB\x82\xDC\x82\xB9\x82\xF1\x82\xC5\x82\xB5\x82\xBD\x0A"
    "\x95\xDB\x91\xB6\x90\xE6:";

// One recorded message box call. The strings are copies, so they stay valid after the caller's
// buffers are gone, and they end at the first zero byte.
struct Box {
  std::string text, caption;
  unsigned type;
};
// Grows with each box until it is cleared. SetUp empties it, and a test that saves several times
// must clear it itself or count the earlier boxes too.
std::vector<Box> g_boxes;
int g_boxAnswer = IDYES;
// Stands in for the real message box, so a save runs without a user. The mask keeps just the
// button set of the type: MB_YESNO with a warning icon is 0x34, and 0x34 & 0xF is 4, MB_YESNO
// again. Such a question gets g_boxAnswer, other boxes get IDOK.
int FakeBox(const char *text, const char *caption, unsigned type) {
  g_boxes.push_back({text, caption, type});
  return (type & 0xF) == MB_YESNO ? g_boxAnswer : IDOK;
}

using datareports::g_reports;
int g_reportCount = 0;
// Counts a report and drops its text. Storing the texts would leave allocations behind between two
// readings of LiveAllocations and look like a leak.
void CountReport(const std::string &) { ++g_reportCount; }

// Relative, so it is resolved against the current directory. The checks that "data" does not exist
// need a directory that starts out empty.
const std::string kDir = "data/csv/BehaviorTree/";

std::string TreePath(const std::string &name) { return kDir + name + ".csv"; }
// The name appears again in front of the suffix: "t" gives
// data/csv/BehaviorTree/Decorator/tDecorator.csv. The paths are put together here by hand, so the
// tree's own path getters are tested against an independent result.
std::string DecoratorPath(const std::string &name) { return kDir + "Decorator/" + name + "Decorator.csv"; }
std::string TaskPath(const std::string &name) { return kDir + "Task/" + name + "Task.csv"; }

class TreeFiles : public aitest::TableFilesTest {
 protected:
  TreeFiles() : TableFilesTest("ai_tree_files") {}
  // The recorded boxes and the answer are globals shared by the tests, so they are reset here. A
  // test that left IDNO behind would otherwise make the next overwrite fail.
  void SetUp() override {
    TableFilesTest::SetUp();
    g_boxes.clear();
    g_boxAnswer = IDYES;
    SetBehaviorTreeMessageBox(FakeBox);
  }
  // Takes FakeBox out before the base class cleans up, so it does not stay installed after the
  // test.
  void TearDown() override {
    SetBehaviorTreeMessageBox(nullptr);
    TableFilesTest::TearDown();
  }
};

// Reads the three files from the paths the tree itself derives from its name. The readers are
// destroyed on return, so a built tree must not keep references into them. Without a usable root
// row the returned tree has a null root, which callers have to allow for.
std::unique_ptr<BehaviorTree> Load(const std::string &name, EnemyBase *owner = nullptr) {
  auto tree = std::make_unique<BehaviorTree>(owner, name);
  CsvReader t(tree->GetTreePath()), d(tree->GetDecoratorPath()), k(tree->GetTaskPath());
  tree->Build(t, d, k);
  return tree;
}

// Writes all three files each time, empty ones included, so nothing of an earlier case survives
// under the shared name "t". Reports therefore name t.csv or tDecorator.csv.
std::unique_ptr<BehaviorTree> Build(const std::string &tree, const std::string &decorators = "",
                                    const std::string &tasks = "", EnemyBase *owner = nullptr) {
  WriteBytes(TreePath("t"), tree);
  WriteBytes(DecoratorPath("t"), decorators);
  WriteBytes(TaskPath("t"), tasks);
  return Load("t", owner);
}

// The tree as text, one line per node in pre-order: everything the files hold.
void DumpNode(const BehaviorNode *node, std::string &out) {
  // Depth 1 gets no indent and depth 3 gets two spaces. The test for depth > 1 also keeps a depth
  // of 0 from turning into a huge size_t count. ParamFloat ends each number with "_", so a root at
  // the origin reads "@0.000000_0.000000_".
  out += std::string(size_t(node->depth > 1 ? node->depth - 1 : 0), ' ') + "[" + node->name + "] p" + std::to_string(node->priority) + " r" +
         std::to_string(node->rule) + " @" + ParamFloat(node->boxPosition.x) + ParamFloat(node->boxPosition.y) +
         " #" + node->comment + " D:";
  // Parameters are compared through the text Save gives, since their fields differ from type to
  // type. A type 2 decorator shows as 2(0.000000_800.000000_), one without parameters as 6().
  for (const auto &d : node->decorators) out += std::to_string(d->GetType()) + "(" + d->Save() + ")";
  out += " T:";
  for (const auto &t : node->tasks) out += std::to_string(t->GetType()) + "(" + t->Save() + ")";
  out += "\n";
  // Children are written in their stored order, so two trees that differ only in sibling order
  // give different dumps.
  for (const BehaviorNode *child : node->children) DumpNode(child, out);
}

std::string Dump(const BehaviorTree &tree) {
  std::string out;
  if (tree.root != nullptr) DumpNode(tree.root, out);
  return out;
}

// Lists the names in the order NextUnvisitedNode walks the tree, root first. A null root gives an
// empty list.
std::vector<std::string> Names(const BehaviorTree &tree) {
  std::vector<std::string> names;
  BehaviorNode *root = tree.root;
  for (BehaviorNode *n = NextUnvisitedNode(root); n != nullptr; n = NextUnvisitedNode(n)) names.push_back(n->name);
  // The walk leaves visited marks on the nodes. Without clearing them, the next walk over the same
  // tree would take the nodes as already done.
  if (root != nullptr) root->ClearVisited();
  return names;
}

// Hangs a new node under its parent one level deeper. Nothing here deletes the node: from now on
// it is reached through the parent.
BehaviorNode *Add(BehaviorNode *parent, const std::string &name, int priority, int rule) {
  BehaviorNode *node = new BehaviorNode(name, parent, priority, rule, parent->depth + 1);
  parent->AddChild(node);
  return node;
}

// A tree with every decorator and task type, non-default parameters, and names, comments and
// parameters that hold the files' separators; children already in priority order.
std::unique_ptr<BehaviorTree> RichTree(const std::string &name) {
  auto tree = std::make_unique<BehaviorTree>(nullptr, name);
  BehaviorNode *root = tree->root = new BehaviorNode("Root", nullptr, 0, PRIORITY, 1);
  // The coordinates are binary fractions that six decimals hold exactly, as 48.25 or -300.125, so
  // they come back from the text unchanged.
  root->boxPosition = {12.5f, 48.25f, 0.0f};
  root->comment = "root, with \"quotes\"\nand a second line";
  // The priorities are 9, 5, 5 under the root and 1, 1 under this node. Loading sorts the highest
  // first and keeps equals in file order, so the loaded tree can match this one node for node.
  BehaviorNode *a = Add(root, "Chase, fast", 9, SEQUENCE);
  a->boxPosition = {-300.125f, 7.0f, 0.0f};
  a->AddDecorator(CreateDecorator(1));
  // static_cast checks nothing: this holds only while CreateDecorator(1) returns a Deco2.
  static_cast<Deco2 *>(a->decorators.back().get())->state = 2;
  static_cast<Deco2 *>(a->decorators.back().get())->expected = false;
  a->AddDecorator(CreateDecorator(2));
  // Load takes the parameter text without the type number in front, in the form FindParamCell
  // returns it.
  a->decorators.back()->Load("45.5_800_");
  Deco11 *end = new Deco11();
  // Holds separators of both layers: "_" and "%" for the parameter text, comma and quotes for the
  // CSV cell. EscapeParamText turns the literal %25 into %2525. Stored unescaped, it would come
  // back as a single %.
  end->animName = "ANIM_WITH_UNDERSCORE%25,\"x\"";
  a->AddDecorator(end);
  Task10 *nav = new Task10();
  nav->speed = 12.0f;
  nav->animName = "RUN_2";
  a->AddTask(nav);
  a->AddTask(CreateTask(7));
  a->tasks.back()->Load("1.5_");
  BehaviorNode *a1 = Add(a, "\"quoted\"", 1, NON);
  a1->AddTask(CreateTask(0));
  a1->AddTask(CreateTask(13));
  Add(a, "A_2\r\nwith CRLF", 1, NON)->comment = ",";
  BehaviorNode *b = Add(root, "All", 5, RANDOM);
  // The types go in from 12 down to 0, so a loader that put decorators in type order instead of
  // file order would change the dump.
  for (int type = 12; type >= 0; --type) b->AddDecorator(CreateDecorator(type));
  // Added in ascending order, so a task's index here equals its type: tasks[4] below is the one
  // made by CreateTask(4). For the decorators above, index 0 is type 12.
  for (int type = 0; type < 15; ++type) b->AddTask(CreateTask(type));
  b->decorators[0]->Load("");
  b->tasks[2]->Load("90_-90_2.5_");
  b->tasks[4]->Load("3.5_WALK_");
  b->tasks[6]->Load("1_");
  BehaviorNode *c = Add(root, "\x96\xBC\x91\x4F", 5, NON);  // 名前 in code page 932
  c->comment = "\x95\x5C";                                   // 表: a trail byte that is "\"
  Add(c, "trailing space ", -1, NON);
  return tree;
}

// Without a "_" the token is the whole text, and so is the rest: "abc" gives "abc" twice. A loop
// that cuts until the rest is empty would never end on such text, so callers have to detect that
// case themselves.
TEST(TreeText, CutToken) {
  struct Case {
    std::string text, token, rest;
  };
  const Case cases[] = {{"12_3.5_", "12", "3.5_"}, {"abc", "abc", "abc"}, {"", "", ""},
                        {"_x", "", "x"},           {"a_", "a", ""},         {"__", "", "_"}};
  for (const Case &c : cases) {
    // A non-empty start value shows that the token is overwritten even when the result is empty,
    // as for "" and "_x".
    std::string token = "junk";
    EXPECT_EQ(CutToken(c.text, token), c.rest) << c.text;
    EXPECT_EQ(token, c.token) << c.text;
  }
}

TEST(TreeText, EscapedCellsReadBackThroughTheCsvReader) {
  // Held in an optional so that the scratch directory can be given up before the end of the test.
  // The parameter text checks that follow need no files.
  std::optional<testscratch::ScratchCwd> scratch(std::in_place, "ai_cells");
  std::mt19937 random(99);
  // A char array without a terminating zero, so sizeof is exactly the number of choices. \x95
  // followed by \x5C forms a double-byte character whose second byte looks like a backslash.
  const char alphabet[] = {',', '"', '\n', '\r', '_', 'a', ' ', '\x95', '\x5C', '%'};
  std::vector<std::string> texts = {"", ",", "\"", "\"\"", "a,b", "\"a", "a\"", "\n", "\r\n", ",\r\n\"", "x\r"};
  for (int i = 0; i < 400; ++i) {
    std::string t;
    const int n = int(random() % 9);
    for (int k = 0; k < n; ++k) t.push_back(alphabet[random() % sizeof(alphabet)]);
    texts.push_back(t);
  }
  std::string file;
  // The second column holds the row's index. If a badly escaped cell ran into the next column or
  // row, this number would no longer be where it is expected.
  for (size_t i = 0; i < texts.size(); ++i) file += EscapeCsvCell(texts[i]) + "," + std::to_string(i) + ",\n";
  std::string crlf;
  // Puts a CR before each LF, as a text-mode write on Windows does, including line breaks inside
  // cells. The reader has to undo exactly that and leave a cell's own CR alone.
  for (char ch : file) {
    if (ch == '\n') crlf.push_back('\r');
    crlf.push_back(ch);
  }
  WriteBytes("data/cells.csv", crlf);
  CsvReader reader("data/cells.csv");
  // An assertion, because the loop below indexes rows by text number and a cell split over two
  // rows would shift them.
  ASSERT_EQ(reader.GetLines(), int(texts.size()));
  for (size_t i = 0; i < texts.size(); ++i) {
    EXPECT_EQ(reader.GetString(int(i), 0), texts[i]) << i;
    EXPECT_EQ(reader.GetString(int(i), 1), std::to_string(i));
  }
  scratch.reset();
  for (const std::string &t : texts) EXPECT_EQ(UnescapeParamText(EscapeParamText(t)), t);
  // 5F and 25 are the hex codes of "_" and "%". The "_" must go because CutToken would end the
  // parameter there, and the "%" because it begins an escape.
  EXPECT_EQ(EscapeParamText("A_B%"), "A%5FB%25");
  EXPECT_EQ(UnescapeParamText("50%"), "50%") << "a lone % stays";
}

TEST_F(TreeFiles, FindNodeRowAndParamCell) {
  WriteBytes("data/p.csv", "A,2_45.000000_800.000000_,6_,\nB,\nC,x_1_,10_RUN_,4,\n");
  CsvReader reader("data/p.csv");
  EXPECT_EQ(FindNodeRow(reader, "B"), 1);
  EXPECT_EQ(FindNodeRow(reader, "b"), -1);
  EXPECT_EQ(FindParamCell(reader, 0, 2), "45.000000_800.000000_");
  EXPECT_EQ(FindParamCell(reader, 0, 6), "");
  EXPECT_EQ(FindParamCell(reader, 0, 3), "") << "type not in the row";
  EXPECT_EQ(FindParamCell(reader, 1, 2), "");
  // -1 is what FindNodeRow returns for an unknown name, so its result can be passed on without a
  // check.
  EXPECT_EQ(FindParamCell(reader, -1, 2), "");
  EXPECT_EQ(FindParamCell(reader, 2, 10), "RUN_") << "a bad type cell is passed over";
  EXPECT_FALSE(g_reports.empty());
  EXPECT_NE(g_reports[0].find("data/p.csv: line 3, column 2"), std::string::npos) << g_reports[0];
  // CutToken gives "4" back as the rest of such a cell. Passed on as it is, the type number would
  // be read as a parameter.
  EXPECT_EQ(FindParamCell(reader, 2, 4), "") << "a cell without _ has no parameters";
  WriteBytes("data/q.csv", "A,1_,2_,3_,4_,5_,6_,7_,8_,9_,10_x_,\n");
  CsvReader wide("data/q.csv");
  EXPECT_EQ(FindParamCell(wide, 0, 10), "x_") << "more cells than the file has rows";
}

TEST_F(TreeFiles, OneRootSavesItsExactRows) {
  BehaviorTree tree(nullptr, "one");
  tree.root = new BehaviorNode("Root", nullptr, -1, NON, 1);
  ASSERT_TRUE(tree.Save());
  // The cells are parent, name, priority, rule, position, decorator types, task types and comment,
  // each followed by a comma. An empty parent cell marks the root.
  EXPECT_EQ(ReadText(TreePath("one")), ",Root,-1,0,0.000000_0.000000_,,,,\r\n");
  EXPECT_EQ(ReadText(DecoratorPath("one")), "Root,\r\n");
  EXPECT_EQ(ReadText(TaskPath("one")), "Root,\r\n");
  ASSERT_EQ(g_boxes.size(), 1u);
  EXPECT_EQ(g_boxes[0].text, std::string(kSaved) + "data/csv/BehaviorTree/one.csv");
  EXPECT_EQ(g_boxes[0].caption, "");
  EXPECT_FALSE(fs::exists(TreePath("one") + ".saving"));
}

TEST_F(TreeFiles, SavedRowsOfDecoratorsAndTasks) {
  BehaviorTree tree(nullptr, "rows");
  tree.root = new BehaviorNode("R", nullptr, 0, PRIORITY, 1);
  BehaviorNode *a = Add(tree.root, "A", 3, SEQUENCE);
  a->boxPosition = {120.0f, 48.5f, 0.0f};
  a->AddDecorator(CreateDecorator(6));
  a->AddDecorator(CreateDecorator(2));
  a->decorators.back()->Load("45_800_");
  a->AddTask(CreateTask(4));
  a->tasks.back()->Load("2_WALK_");
  ASSERT_TRUE(tree.Save());
  // Type lists keep the order of adding, so 6 comes before 2. Numbers are rewritten with six
  // decimals, which is why the "45" loaded above is saved as 45.000000.
  EXPECT_EQ(ReadText(TreePath("rows")),
            ",R,0,1,0.000000_0.000000_,,,,\r\nR,A,3,2,120.000000_48.500000_,6_2_,4_,,\r\n");
  EXPECT_EQ(ReadText(DecoratorPath("rows")), "R,\r\nA,6_,2_45.000000_800.000000_,\r\n");
  EXPECT_EQ(ReadText(TaskPath("rows")), "R,\r\nA,4_2.000000_WALK_,\r\n");
}

TEST_F(TreeFiles, SaveAndLoadGiveTheSameTree) {
  auto tree = RichTree("rich");
  ASSERT_TRUE(tree->Save());
  // Taken before the second save, which overwrites these same files.
  const std::string saved[3] = {ReadText(TreePath("rich")), ReadText(DecoratorPath("rich")), ReadText(TaskPath("rich"))};
  auto back = Load("rich");
  // The streamed g_reports[0] is evaluated only if the expectation fails, so an empty list is not
  // indexed.
  EXPECT_TRUE(g_reports.empty()) << g_reports[0];
  EXPECT_EQ(Dump(*back), Dump(*tree));
  EXPECT_EQ(back->root->children[0]->children[1]->name, "A_2\r\nwith CRLF");
  // The rows hold no depth: loading works it out from the parents, here root 1, child 2,
  // grandchild 3.
  EXPECT_EQ(back->root->children[2]->children[0]->depth, 3);
  g_boxAnswer = IDYES;
  // The files exist by now, so this save asks about overwriting first and needs the yes set above.
  ASSERT_TRUE(back->Save());
  EXPECT_EQ(ReadText(TreePath("rich")), saved[0]) << "saving the loaded tree writes the same bytes";
  EXPECT_EQ(ReadText(DecoratorPath("rich")), saved[1]);
  EXPECT_EQ(ReadText(TaskPath("rich")), saved[2]);
}

TEST_F(TreeFiles, LoadSortsChildrenByPriorityKeepingTheOrderOfEquals) {
  auto tree = Build(
      ",R,0,1,5.000000_100.000000_,,,,\n"
      "R,A,5,0,0_0_,,,,\n"
      "R,B,9,0,0_0_,,,,\n"
      "R,C,5,0,0_0_,,,,\n"
      "R,D,9,0,0_0_,,,,\n");
  // The 9s come before the 5s, and within each pair the row that stands first in the file stays
  // first.
  EXPECT_EQ(Names(*tree), (std::vector<std::string>{"R", "B", "D", "A", "C"}));
  EXPECT_EQ(tree->root->boxPosition.x, 5.0f);
  EXPECT_EQ(tree->root->boxPosition.y, 100.0f);
  EXPECT_EQ(tree->root->depth, 1);
  EXPECT_EQ(tree->root->children[0]->depth, 2);
  EXPECT_TRUE(g_reports.empty());
}

TEST_F(TreeFiles, DuplicateNamesAreRefused) {
  BehaviorTree tree(nullptr, "dup");
  tree.root = new BehaviorNode("Root", nullptr, 0, PRIORITY, 1);
  // The inner call returns A, so the second "Root" is a grandchild of the first. Rows refer to
  // their parent by name alone, so a name must be unique in the whole tree and not just among
  // siblings.
  Add(Add(tree.root, "A", 0, NON), "Root", 0, NON);
  EXPECT_FALSE(tree.Save());
  ASSERT_EQ(g_boxes.size(), 1u);
  EXPECT_EQ(g_boxes[0].text, std::string(kDuplicateHead) + "Root" + kDuplicateTail);
  EXPECT_EQ(g_boxes[0].caption, kWarning);
  // The refusal comes before any folder is created.
  EXPECT_FALSE(fs::exists("data"));
  EXPECT_FALSE(tree.root->visited) << "visited marks cleared";

  BehaviorTree unnamed(nullptr, "unnamed");
  unnamed.root = new BehaviorNode("Root", nullptr, 0, PRIORITY, 1);
  Add(unnamed.root, "", 0, NON);
  EXPECT_FALSE(unnamed.Save()) << "an empty name would read back as a root";
  EXPECT_FALSE(fs::exists("data"));
}

TEST_F(TreeFiles, OverwriteIsAskedAndNoLeavesTheFiles) {
  WriteBytes(TreePath("old"), "old tree");
  WriteBytes(DecoratorPath("old"), "old decorators");
  WriteBytes(TaskPath("old"), "old tasks");
  BehaviorTree tree(nullptr, "old");
  tree.root = new BehaviorNode("Root", nullptr, 0, PRIORITY, 1);
  g_boxAnswer = IDNO;
  EXPECT_FALSE(tree.Save());
  ASSERT_EQ(g_boxes.size(), 1u);
  EXPECT_EQ(g_boxes[0].text, kOverwrite);
  EXPECT_EQ(g_boxes[0].type & 0xF, unsigned(MB_YESNO));
  EXPECT_EQ(ReadText(TreePath("old")), "old tree");
  EXPECT_EQ(ReadText(DecoratorPath("old")), "old decorators");
  EXPECT_EQ(ReadText(TaskPath("old")), "old tasks");
  g_boxAnswer = 0;  // a headless box answers nothing: not a yes
  EXPECT_FALSE(tree.Save());
  EXPECT_EQ(ReadText(TreePath("old")), "old tree");
  g_boxAnswer = IDYES;
  EXPECT_TRUE(tree.Save());
  EXPECT_EQ(ReadText(TreePath("old")), ",Root,0,1,0.000000_0.000000_,,,,\r\n");
  EXPECT_EQ(ReadText(TaskPath("old")), "Root,\r\n");
  // After a yes a save shows two boxes, the question and then the result, and boxes from the
  // earlier attempts are still in the list. Hence back() and not a fixed index.
  EXPECT_EQ(g_boxes.back().text, std::string(kSaved) + "data/csv/BehaviorTree/old.csv");
}

TEST_F(TreeFiles, AFailedWriteKeepsTheOldTreeAndSaysSo) {
  WriteBytes(TreePath("keep"), "old tree");
  // A plain file that bears the folder's name makes it impossible to create the decorator file,
  // which forces a failure partway through the set of three.
  WriteBytes(kDir + "Decorator", "a file where the decorator folder belongs");
  BehaviorTree tree(nullptr, "keep");
  tree.root = new BehaviorNode("Root", nullptr, 0, PRIORITY, 1);
  EXPECT_FALSE(tree.Save());
  EXPECT_EQ(ReadText(TreePath("keep")), "old tree");
  // The first box is the overwrite question, answered yes, and the second is the failure message.
  ASSERT_EQ(g_boxes.size(), 2u);
  EXPECT_EQ(g_boxes[1].text, std::string(kNotSaved) + "data/csv/BehaviorTree/keep.csv");
  for (const Box &box : g_boxes) EXPECT_EQ(box.text.find(kSaved), std::string::npos);
  EXPECT_FALSE(fs::exists(TreePath("keep") + ".saving"));
  EXPECT_FALSE(fs::exists(TaskPath("keep")));
}

// A tree name becomes part of three file names inside the tree folder. Refused: what leaves the
// folder or is no file name there (separators, ".", "..", a drive colon, the characters the platform
// refuses in file names, control characters, device names with or without an extension, a byte
// sequence that is no code page 932 text, a name too long for "Decorator.csv" to follow it). Taken:
// everything else, dots, spaces, commas and Japanese included, and a double-byte character whose
// second byte is the backslash's.
TEST_F(TreeFiles, TreeNamesMustBeSafeFileNames) {
  // "Decorator.csv" adds 13 characters, and a file name may have 255. So 242 letters still fit and
  // 243 make 256. The name with a zero byte needs its explicit length, or the string would end
  // after the "a".
  const std::string unsafe[] = {"../evil", "..", ".", "a/b", "a\\b", "C:x", "CON", "con", "Nul", "LPT1", "com9", "",
                                "aux", "CONIN$", "x\ny", "a\tb", "a*b", "a?b", "a|b", "a<b", "a>b", "a\"b", "nul.txt",
                                "CON .csv", "com1.a.b", "\x81", "x\x81", std::string(243, 'a'),
                                std::string("a\0b", 3)};
  for (const std::string &name : unsafe) {
    EXPECT_FALSE(IsSafeTreeName(name)) << name;
    BehaviorTree tree(nullptr, name);
    // An unusable name gives empty paths, so nothing derived from it can point outside the folder.
    EXPECT_EQ(tree.GetTreePath(), "");
    EXPECT_EQ(tree.GetDecoratorPath(), "");
    EXPECT_EQ(tree.GetTaskPath(), "");
    tree.root = new BehaviorNode("Root", nullptr, 0, PRIORITY, 1);
    g_boxes.clear();
    EXPECT_FALSE(tree.Save()) << name;
    ASSERT_EQ(g_boxes.size(), 1u);
    EXPECT_EQ(g_boxes[0].caption, kWarning);
    // (a message box text ends at a zero byte)
    const std::string shown = name.substr(0, name.find('\0'));
    EXPECT_NE(g_boxes[0].text.find("[" + shown), std::string::npos) << "the warning names it: " << name;
  }
  EXPECT_FALSE(fs::exists("data"));
  EXPECT_FALSE(fs::exists("evil.csv"));
  const std::string meishou = "\x96\xBC\x8F\xCC";  // 名称
  // Near misses of the refused names: "COM" lacks the digit, "LPT10" has one too many, and
  // "CONSOLE" merely starts like a device name.
  const std::string safe[] = {"tree_01", "A-b", "COM", "CONSOLE", "LPT10", "x", "a.b", "a b", "a,b", "..a", "a..b",
                              "CONSOLE.x", "%s", meishou, "\xB1\xB2",  // half-width katakana
                              "\x95\x5C",                              // 表, second byte 0x5C
                              std::string(242, 'a'), [&] {
                                // The length limit counts characters, not bytes. This name has 243
                                // bytes, as many as the refused one, but only 122 characters, and
                                // with the suffix 135.
                                std::string name;
                                for (int i = 0; i < 121; ++i) name += "\x96\xBC";  // 242 bytes, 121 units
                                return name + "a";
                              }()};
  for (const std::string &name : safe) EXPECT_TRUE(IsSafeTreeName(name)) << name;
  BehaviorTree good(nullptr, "tree_01");
  EXPECT_EQ(good.GetTreePath(), "data/csv/BehaviorTree/tree_01.csv");
  EXPECT_EQ(good.GetDecoratorPath(), "data/csv/BehaviorTree/Decorator/tree_01Decorator.csv");
  EXPECT_EQ(good.GetTaskPath(), "data/csv/BehaviorTree/Task/tree_01Task.csv");

  // A name with a dot, a space and a double-byte character ending in 0x5C saves its three files in
  // the tree folder and reads back.
  const std::string name = "\x95\x5C " + meishou + ".v2";
  BehaviorTree japanese(nullptr, name);
  EXPECT_EQ(japanese.GetTreePath(), kDir + name + ".csv");
  japanese.root = new BehaviorNode("Root", nullptr, 0, PRIORITY, 1);
  japanese.root->AddChild(new BehaviorNode("Child", japanese.root, 3, NON, 2));
  g_boxes.clear();
  ASSERT_TRUE(japanese.Save());
  ASSERT_EQ(g_boxes.size(), 1u);
  EXPECT_EQ(g_boxes[0].text, kSaved + kDir + name + ".csv");
  const CsvReader treeFile(japanese.GetTreePath()), decoratorFile(japanese.GetDecoratorPath()),
      taskFile(japanese.GetTaskPath());
  // All three must have opened before Build, or a missing file would show up as an oddly built
  // tree.
  ASSERT_TRUE(treeFile.ok && decoratorFile.ok && taskFile.ok);
  BehaviorTree again(nullptr, name);
  again.Build(treeFile, decoratorFile, taskFile);
  ASSERT_NE(again.root, nullptr);
  ASSERT_EQ(again.root->children.size(), 1u);
  EXPECT_EQ(again.root->children[0]->name, "Child");
}

// One broken input and what must be left of it. The task file is empty in each case.
struct MalformedCase {
  const char *what;
  std::string tree, decorators;
  std::vector<std::string> names;  // pre-order; empty: no root
  std::vector<std::string> reports;  // texts each report must contain, in order
  std::string dump;                  // when not empty, the whole dump
};

TEST_F(TreeFiles, MalformedFilesAreReportedAndFallBack) {
  std::string deep;
  deep += ",N0,0,1,0_0_,,,,\n";
  for (int i = 1; i < 260; ++i) deep += "N" + std::to_string(i - 1) + ",N" + std::to_string(i) + ",0,1,0_0_,,,,\n";
  // Rows are taken in file order, so a parent must stand before its children. A dropped row takes
  // its descendants along: without X there is no A, and so no A1, while B stays. Values that don't
  // convert fall back one by one: priority to -1, rule and coordinates to 0, so "7.5_" still gives
  // x = 7.5.
  const MalformedCase cases[] = {
      {"empty file", "", "", {}, {"t.csv: no root row"}, ""},
      {"blank lines only", "\n\r\n,,\n", "", {}, {"no root row"}, ""},
      {"missing parent",
       ",R,0,1,0_0_,,,,\nX,A,0,0,0_0_,,,,\nA,A1,0,0,0_0_,,,,\nR,B,0,0,0_0_,,,,\n",
       "",
       {"R", "B"},
       {"t.csv: line 2, column 1: parent \"X\"", "line 3, column 1: parent \"A\""},
       ""},
      {"child before its parent", "R,A,0,0,0_0_,,,,\n,R,0,1,0_0_,,,,\n", "", {"R"}, {"line 1, column 1"}, ""},
      {"second root", ",R,0,1,0_0_,,,,\n,S,0,1,0_0_,,,,\n", "", {"R"}, {"line 2, column 1: a second row"}, ""},
      {"type lists without terminator", ",R,0,1,0_0_,6_12,4,,\n", "", {"R"},
       {"line 1, column 6: type list \"12\"", "line 1, column 7: type list \"4\""},
       "[R] p0 r1 @0.000000_0.000000_ # D:6()12() T:4(0.000000__)\n"},
      {"numbers that do not convert", ",R,x,y,a_b_,,,,\n", "", {"R"},
       {"line 1, column 3: priority", "line 1, column 4: rule", "line 1, column 5: position"},
       "[R] p-1 r0 @0.000000_0.000000_ # D: T:\n"},
      {"position with one value", ",R,1,1,7.5_,,,,\n", "", {"R"}, {"column 5"},
       "[R] p1 r1 @7.500000_0.000000_ # D: T:\n"},
      {"type tokens", ",R,0,1,0_0_,6_x_99_7_,,,\n", "", {"R"},
       {"column 6: type \"x\"", "column 6: no type 99"}, "[R] p0 r1 @0.000000_0.000000_ # D:6()7() T:\n"},
      {"parameters that do not convert", ",R,0,1,0_0_,2_,,,\n", "R,2_abc_800_,\n", {"R"},
       {"Decorator/tDecorator.csv: line 1, column 2: parameters \"abc_800_\""},
       "[R] p0 r1 @0.000000_0.000000_ # D:2(0.000000_800.000000_) T:\n"},
      {"parameters missing from their file", ",R,0,1,0_0_,2_,,,\n", "", {"R"}, {"line 1, column 6: parameters \"\""}, ""},
      {"a number out of range", ",R,99999999999,1,1e39_0_,,,,\n", "", {"R"}, {"column 3", "column 5"}, ""},
      {"unbalanced quote swallows the rest", ",R,0,1,0_0_,,,\"oops,\nR,A,0,0,0_0_,,,,\n", "", {"R"}, {}, ""},
      {"CR LF line ends", ",R,0,1,0_0_,,,,\r\nR,A,0,0,0_0_,,,c,\r\n", "", {"R", "A"}, {}, ""},
  };
  for (const MalformedCase &c : cases) {
    g_reports.clear();
    auto tree = Build(c.tree, c.decorators);
    EXPECT_EQ(tree->root == nullptr, c.names.empty()) << c.what;
    EXPECT_EQ(Names(*tree), c.names) << c.what;
    // Guards the indexing below. Further reports beyond the listed ones are accepted.
    ASSERT_GE(g_reports.size(), c.reports.size()) << c.what;
    for (size_t i = 0; i < c.reports.size(); ++i) {
      EXPECT_NE(g_reports[i].find(c.reports[i]), std::string::npos) << c.what << ": " << g_reports[i];
    }
    if (!c.dump.empty()) {
      EXPECT_EQ(Dump(*tree), c.dump) << c.what;
    }
  }
  g_reports.clear();
  auto chain = Build(deep);
  EXPECT_EQ(Names(*chain).size(), size_t(BEHAVIOR_TREE_MAX_DEPTH)) << "rows deeper than the limit are refused";
  EXPECT_NE(g_reports[0].find("line 257, column 1: deeper than 256"), std::string::npos) << g_reports[0];
}

// Runs a loaded tree for some frames on an enemy with fakes, then deletes everything.
int BuildAndRun(const std::string files[3], int frames) {
  WriteBytes(TreePath("fuzz"), files[0]);
  WriteBytes(DecoratorPath("fuzz"), files[1]);
  WriteBytes(TaskPath("fuzz"), files[2]);
  aitest::EnemyFixture f;
  f.enemy.aiContext->route = {{{0, 0, 0}, 0.1f}, {{30, 0, 0}, 0.0f}};
  auto tree = Load("fuzz", &f.enemy);
  // Counted before the tree is moved away. Names also clears its visited marks, so the run starts
  // on an unmarked tree.
  int nodes = int(Names(*tree).size());
  // The tree was built with this enemy as its owner and now belongs to the enemy's context, so
  // both go when f is destroyed on return. A LiveAllocations reading after the call covers that
  // cleanup too.
  f.enemy.aiContext->tree = std::move(tree);
  for (int i = 0; i < frames; ++i) {
    f.enemy.Update();
    // The test moves the enemy itself by the velocity of the frame. Zeroing it afterwards keeps
    // one frame's velocity from being applied twice.
    f.enemy.transform.position.x += f.enemy.velocity.x;
    f.enemy.transform.position.z += f.enemy.velocity.z;
    f.enemy.velocity = {0, 0, 0};
    // Ends the current animation on frames 4, 9, 14 and so on, so that whatever waits for an
    // animation's end can get past it.
    if (i % 5 == 4) f.animator->FinishCurrent();
  }
  return nodes;
}

TEST_F(TreeFiles, MutatedFilesNeverCrashOrLeak) {
  auto rich = RichTree("fuzz");
  ASSERT_TRUE(rich->Save());
  rich.reset();
  const std::string original[3] = {ReadText(TreePath("fuzz")), ReadText(DecoratorPath("fuzz")),
                                   ReadText(TaskPath("fuzz"))};
  SetDataErrorObserver(CountReport);
  const char special[] = {',', '_', '"', '\n', '\r', '-', ' ', 'x', '0', '9', '.', 'e', '\0', '\x95'};
  // The fixed seed makes each run produce the same edits, so a failing iteration number can be
  // reproduced.
  std::mt19937 random(20240611);
  BuildAndRun(original, 5);  // first use of the file streams and the fake tables
  int withRoot = 0;
  for (int iteration = 0; iteration < 1500; ++iteration) {
    std::string files[3] = {original[0], original[1], original[2]};
    const int edits = 1 + int(random() % 6);
    for (int e = 0; e < edits; ++e) {
      std::string &file = files[random() % 3];
      // Truncating at position 0 can leave a file empty, and a modulo by its size would then
      // divide by zero.
      if (file.empty()) continue;
      const size_t at = random() % file.size();
      switch (random() % 6) {
        case 0: file[at] = special[random() % sizeof(special)]; break;
        case 1: file[at] = char(random() & 0xFF); break;
        case 2: file.erase(at, 1 + random() % 12); break;
        case 3: file.insert(at, 1, special[random() % sizeof(special)]); break;
        case 4: file.resize(at); break;
        // Copies a whole line to a random place, which can yield duplicate names, a second root or
        // a line broken in two.
        default: {
          const size_t lineStart = file.rfind('\n', at) == std::string::npos ? 0 : file.rfind('\n', at) + 1;
          const size_t lineEnd = file.find('\n', at);
          // If at is itself on a line feed, lineStart is at + 1 and lineEnd is at. The unsigned
          // length then wraps round to 0, and an empty line is inserted.
          const std::string line = file.substr(lineStart, lineEnd == std::string::npos ? std::string::npos : lineEnd - lineStart + 1);
          file.insert(random() % file.size(), line);
          break;
        }
      }
    }
    const long long before = aitest::LiveAllocations();
    withRoot += BuildAndRun(files, 30) > 0 ? 1 : 0;
    const long long after = aitest::LiveAllocations();
    // Stops at the first leak, so the message names the iteration that caused it.
    ASSERT_EQ(after, before) << "iteration " << iteration;
  }
  // Makes sure the edits don't all destroy the root row, in which case the trees would never
  // really run.
  EXPECT_GT(withRoot, 50);
  EXPECT_GT(g_reportCount, 0);
}

TEST_F(TreeFiles, LoadingAndRunningTheRichTreeLeavesNothingBehind) {
  auto rich = RichTree("fuzz");
  ASSERT_TRUE(rich->Save());
  rich.reset();
  const std::string files[3] = {ReadText(TreePath("fuzz")), ReadText(DecoratorPath("fuzz")), ReadText(TaskPath("fuzz"))};
  // An unmeasured first run: what is allocated once and kept must exist before the first reading.
  BuildAndRun(files, 5);
  const long long before = aitest::LiveAllocations();
  // Seven nodes: the root, its three children, two under the first child and one under the last.
  EXPECT_EQ(BuildAndRun(files, 100), 7);
  EXPECT_EQ(aitest::LiveAllocations(), before);
}

}  // namespace
