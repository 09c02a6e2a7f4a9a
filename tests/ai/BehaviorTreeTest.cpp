// Behaviour-tree nodes and the run: node editing (children, parents, cycles, duplicates, search,
// colours, the pre-order walk), the selection rules over small trees and the frame-by-frame run of
// sequences, aborts and hand-overs, with decorators and tasks scripted by the test.

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "BehaviorTree.h"

namespace {

// A decorator whose answer the test sets; counts its checks.
class Gate : public DecoratorBase {
 public:
  // The gate keeps pointers, not copies: a test can flip its bool between frames and the next
  // check sees it. The bool and the counter must outlive every check. The type matters because a
  // node refuses a second decorator of the same type.
  Gate(const bool *open, int *checks = nullptr, int type = 0) : open_(open), checks_(checks), type_(type) {}
  ~Gate() override {
    if (destroyed_ != nullptr) ++*destroyed_;
  }
  bool Check(EnemyBase *) override {
    if (checks_ != nullptr) ++*checks_;
    return *open_;
  }
  const char *GetName() const override { return "gate"; }
  int GetType() const override { return type_; }
  int *destroyed_ = nullptr;

 private:
  const bool *open_;
  int *checks_;
  int type_;
};

// A task that returns the results of its script in turn (the last one from then on) and logs its runs.
class Script : public TaskBase {
 public:
  // The script needs at least one result: with an empty list, size() - 1 in Run would wrap around
  // and index outside the vector.
  Script(std::vector<int> results, std::vector<std::string> *log, std::string label, int type = 0)
      : results_(std::move(results)), log_(log), label_(std::move(label)), type_(type) {}
  int Run(EnemyBase *) override {
    if (log_ != nullptr) log_->push_back(label_);
    // With {TaskRunning, TaskDone}, run 0 gives TaskRunning, run 1 gives TaskDone, and every later
    // run stays at index 1 and gives TaskDone again.
    const size_t at = runs_ < results_.size() ? runs_ : results_.size() - 1;
    ++runs_;
    return results_[at];
  }
  const char *GetName() const override { return "script"; }
  int GetType() const override { return type_; }

 private:
  std::vector<int> results_;
  std::vector<std::string> *log_;
  std::string label_;
  int type_;
  size_t runs_ = 0;
};

// Builds a node one level below its parent and attaches it. The tests don't delete such nodes
// while they hang in a tree; only one that has been detached is freed by hand.
BehaviorNode *Child(BehaviorNode *parent, const std::string &name, int priority = 0, int rule = NON) {
  BehaviorNode *node = new BehaviorNode(name, parent, priority, rule, parent->depth + 1);
  EXPECT_TRUE(parent->AddChild(node));
  return node;
}

// Gives frames that choose nothing a readable name, so whole runs can be compared as lists of
// strings.
std::string NameOf(const BehaviorNode *node) { return node == nullptr ? "null" : node->name; }

// Runs frames and lists the node each frame returned.
std::vector<std::string> RunFrames(BehaviorTree &tree, SequenceState &state, int frames) {
  std::vector<std::string> out;
  // Each call begins with no current node, which is a fresh start at the root, while the caller's
  // state carries over from earlier calls. Within the call, the node returned by one frame is the
  // current node of the next.
  BehaviorNode *current = nullptr;
  for (int i = 0; i < frames; ++i) {
    current = tree.Run(current, &state);
    out.push_back(NameOf(current));
  }
  return out;
}

TEST(BehaviorNode, NewNodeDefaults) {
  BehaviorNode node("noname", nullptr, -1, 0, 0);
  EXPECT_EQ(node.colour, 0xFFFFFFu);
  EXPECT_TRUE(node.showComment);
  EXPECT_TRUE(node.showPriority);
  EXPECT_FALSE(node.visited);
  EXPECT_EQ(node.boxPosition.x, 0.0f);
  EXPECT_TRUE(node.children.empty() && node.decorators.empty() && node.tasks.empty());
  EXPECT_EQ(node.priority, -1);
}

TEST(BehaviorNode, AddChildRefusesParentDuplicateAndCycles) {
  BehaviorNode root("R", nullptr, 0, PRIORITY, 1);
  BehaviorNode *a = Child(&root, "A");
  BehaviorNode *a1 = Child(a, "A1");
  EXPECT_FALSE(a->AddChild(&root)) << "the node's own parent";
  EXPECT_FALSE(root.AddChild(a)) << "already a child";
  EXPECT_FALSE(a1->AddChild(&root)) << "an ancestor two levels up would make a cycle";
  EXPECT_FALSE(a->AddChild(a)) << "itself";
  // The refused calls must also leave the child lists as they were, not merely return false.
  EXPECT_EQ(root.children.size(), 1u);
  EXPECT_EQ(a1->children.size(), 0u);
}

TEST(BehaviorNode, SetParentMovesDetachesAndNeverMakesACycle) {
  BehaviorNode root("R", nullptr, 0, PRIORITY, 1);
  BehaviorNode *a = Child(&root, "A");
  BehaviorNode *b = Child(&root, "B");
  BehaviorNode *a1 = Child(a, "A1");
  BehaviorNode *a11 = Child(a1, "A11");

  EXPECT_FALSE(a->SetParent(&root)) << "the current parent: no-op";
  // The order is compared too: detaching A and appending it again would give {b, a}.
  EXPECT_EQ(root.children, (std::vector<BehaviorNode *>{a, b}));
  EXPECT_FALSE(a->SetParent(a)) << "itself";
  EXPECT_FALSE(a->SetParent(a11)) << "a grandchild";
  EXPECT_FALSE(a->SetParent(a1)) << "a child";
  EXPECT_EQ(a->parent, &root);
  EXPECT_EQ(root.children.size(), 2u);

  // Depths before the move are R 1, A and B 2, A1 3 and A11 4. B stands on the same level as A, so
  // A1 gets 2 + 1 = 3 again.
  EXPECT_TRUE(a1->SetParent(b));
  EXPECT_EQ(a1->parent, b);
  EXPECT_EQ(a1->depth, b->depth + 1);
  EXPECT_EQ(a11->depth, 4) << "descendants keep their old depth";
  EXPECT_TRUE(a->children.empty());
  EXPECT_EQ(b->children, std::vector<BehaviorNode *>{a1});

  EXPECT_TRUE(a1->SetParent(nullptr));
  EXPECT_EQ(a1->parent, nullptr);
  EXPECT_TRUE(b->children.empty());
  EXPECT_EQ(a1->children, std::vector<BehaviorNode *>{a11}) << "a detached node keeps its subtree";
  // Once detached, A1 is no longer reached from the root, so the test has to free it itself. A11
  // is still its child and is not deleted separately.
  delete a1;
}

TEST(BehaviorNode, DuplicateDecoratorOrTaskTypeIsDestroyed) {
  BehaviorNode node("N", nullptr, 0, NON, 1);
  bool open = true;
  int destroyed = 0;
  Gate *first = new Gate(&open, nullptr, 3);
  Gate *second = new Gate(&open, nullptr, 3);
  // Only the second gate reports its destruction, so a count of 1 proves that the newcomer was
  // dropped and the first one kept.
  second->destroyed_ = &destroyed;
  node.AddDecorator(first);
  node.AddDecorator(second);
  node.AddDecorator(nullptr);
  EXPECT_EQ(destroyed, 1);
  ASSERT_EQ(node.decorators.size(), 1u);
  EXPECT_EQ(node.decorators[0].get(), first);
  node.AddDecorator(new Gate(&open, nullptr, 4));
  EXPECT_EQ(node.decorators.size(), 2u);

  node.AddTask(new Script({TaskDone}, nullptr, "t", 7));
  // The labels differ but the type is 7 both times: the type alone decides what counts as a
  // duplicate.
  node.AddTask(new Script({TaskDone}, nullptr, "u", 7));
  node.AddTask(nullptr);
  EXPECT_EQ(node.tasks.size(), 1u);
}

// Two nodes are called X. The one under A comes first in pre-order, so it is the one found. The
// search is case-sensitive and covers just the subtree of the node it is called on, which is why B
// cannot find A.
TEST(BehaviorNode, FindIsPreOrderAndExact) {
  BehaviorNode root("R", nullptr, 0, PRIORITY, 1);
  BehaviorNode *a = Child(&root, "A");
  BehaviorNode *x1 = Child(a, "X");
  BehaviorNode *b = Child(&root, "B");
  Child(b, "X");
  EXPECT_EQ(root.Find("X"), x1);
  EXPECT_EQ(root.Find("R"), &root);
  EXPECT_EQ(root.Find("x"), nullptr);
  EXPECT_EQ(root.Find("B"), b);
  EXPECT_EQ(b->Find("A"), nullptr);
}

TEST(BehaviorNode, NextUnvisitedNodeWalksPreOrder) {
  BehaviorNode root("R", nullptr, 0, PRIORITY, 1);
  BehaviorNode *a = Child(&root, "A");
  Child(a, "A1");
  Child(&root, "B");
  std::vector<std::string> walk;
  // Each returned node is the starting point of the next call, and the visited marks stop it from
  // being returned twice. After A1 the walk has to climb back through A to the root to reach B.
  for (BehaviorNode *n = NextUnvisitedNode(&root); n != nullptr; n = NextUnvisitedNode(n)) walk.push_back(n->name);
  EXPECT_EQ(walk, (std::vector<std::string>{"R", "A", "A1", "B"}));
  // The marks stay set after a walk, so they must be cleared before another walk over the same
  // tree can return anything.
  root.ClearVisited();
  EXPECT_FALSE(root.visited || a->visited || a->children[0]->visited);
}

TEST(BehaviorNode, PaintActivePathAndResetColour) {
  BehaviorNode root("R", nullptr, 0, PRIORITY, 1);
  BehaviorNode *a = Child(&root, "A");
  BehaviorNode *a1 = Child(a, "A1");
  BehaviorNode *b = Child(&root, "B");
  // Painting with true goes upwards from A1 through its ancestors to the root; the sibling branch
  // B stays white.
  a1->PaintActivePath(true);
  EXPECT_EQ(a1->colour, 0xFF0000u);
  EXPECT_EQ(a->colour, 0xFF0000u);
  EXPECT_EQ(root.colour, 0xFF0000u);
  EXPECT_EQ(b->colour, 0xFFFFFFu);
  // Painting with false goes the other way: it whitens the descendants and leaves the node it is
  // called on red, so the root needs ResetColor as well.
  root.PaintActivePath(false);
  EXPECT_EQ(root.colour, 0xFF0000u) << "the node itself keeps its colour";
  EXPECT_EQ(a->colour, 0xFFFFFFu);
  EXPECT_EQ(a1->colour, 0xFFFFFFu);
  root.ResetColor();
  EXPECT_EQ(root.colour, 0xFFFFFFu);
}

// Entry i of both vectors describes the child named "c" followed by i, so the vectors must have
// equal length.
struct PriorityCase {
  std::vector<int> priorities;
  std::vector<bool> eligible;
  std::string chosen;
};

TEST(BehaviorSelect, PriorityRule) {
  // The highest priority among the eligible children wins, and the earliest child wins a tie. With
  // {5, 9, 9} all open that is c1; with c1 closed it is c2; with both nines closed, c0. Negative
  // priorities compare like any others, so -1 beats -2 and -3.
  const PriorityCase cases[] = {
      {{5, 9, 9}, {true, true, true}, "c1"},
      {{5, 9, 9}, {true, false, true}, "c2"},
      {{5, 9, 9}, {true, false, false}, "c0"},
      {{-1, -3, -2}, {true, true, true}, "c0"},
      {{1, 2, 3}, {false, false, false}, "null"},
      {{7}, {true}, "c0"},
      {{2, 2, 2}, {true, true, true}, "c0"},
  };
  for (const PriorityCase &c : cases) {
    BehaviorNode root("R", nullptr, 0, PRIORITY, 1);
    // A plain bool array is used because each gate needs the address of a real bool, which the
    // packed elements of std::vector<bool> cannot give.
    std::unique_ptr<bool[]> gates(new bool[c.priorities.size()]);
    for (size_t i = 0; i < c.priorities.size(); ++i) {
      gates[i] = c.eligible[i];
      BehaviorNode *child = Child(&root, "c" + std::to_string(i), c.priorities[i]);
      child->AddDecorator(new Gate(&gates[i]));
    }
    SequenceState state;
    EXPECT_EQ(NameOf(root.Select(nullptr, &state)), c.chosen);
    EXPECT_TRUE(state.eligible.empty()) << "the working list is handed back";
  }
}

TEST(BehaviorSelect, RandomRuleUsesTheSharedGenerator) {
  BehaviorNode root("R", nullptr, 0, RANDOM, 1);
  bool gates[4] = {true, false, true, true};
  for (int i = 0; i < 4; ++i) Child(&root, "c" + std::to_string(i))->AddDecorator(new Gate(&gates[i]));
  // Child c1 is closed, so a draw of 0, 1 or 2 must index this shorter list, in child order.
  const std::string eligibleNames[3] = {"c0", "c2", "c3"};
  SequenceState state;
  for (unsigned seed : {1u, 7u, 12345u}) {
    // The same seed is set twice: once to work out the expected picks with rand() % 3, once for
    // the real selection. The sequences agree only if each Select draws exactly one number; an
    // extra draw would shift all later picks.
    std::srand(seed);
    std::vector<std::string> expected;
    for (int i = 0; i < 20; ++i) expected.push_back(eligibleNames[std::rand() % 3]);
    std::srand(seed);
    for (int i = 0; i < 20; ++i) EXPECT_EQ(NameOf(root.Select(nullptr, &state)), expected[size_t(i)]);
  }
  gates[0] = gates[3] = false;
  for (int i = 0; i < 50; ++i) EXPECT_EQ(NameOf(root.Select(nullptr, &state)), "c2") << "one eligible child";
}

TEST(BehaviorSelect, DescendsUntilNothingIsChosenAndNeverReturnsItself) {
  BehaviorNode root("R", nullptr, 0, PRIORITY, 1);
  BehaviorNode *a = Child(&root, "A", 1, PRIORITY);
  BehaviorNode *a1 = Child(a, "A1", 1, NON);
  Child(a1, "A11");
  SequenceState state;
  EXPECT_EQ(root.Select(nullptr, &state), a1) << "NON stops the descent at A1";
  // With A1 closed, the descent still enters A but finds nothing below it, so the deepest node
  // chosen so far is the answer.
  bool closed = false;
  a1->AddDecorator(new Gate(&closed));
  EXPECT_EQ(root.Select(nullptr, &state), a) << "A has no eligible child: A itself";
  // A node without children yields null instead of itself, so a caller can tell that nothing was
  // chosen.
  BehaviorNode leaf("L", nullptr, 0, PRIORITY, 1);
  EXPECT_EQ(leaf.Select(nullptr, &state), nullptr);
}

TEST(BehaviorSelect, EveryChildIsCheckedAndEachStopsAtItsFirstFalseDecorator) {
  BehaviorNode root("R", nullptr, 0, PRIORITY, 1);
  bool yes = true, no = false;
  int checks[4] = {0, 0, 0, 0};
  BehaviorNode *a = Child(&root, "A", 1);
  a->AddDecorator(new Gate(&no, &checks[0], 0));
  a->AddDecorator(new Gate(&yes, &checks[1], 1));
  // B has the higher priority, yet A's gate is checked as well: eligibility is settled for all the
  // children before priorities decide.
  BehaviorNode *b = Child(&root, "B", 2);
  b->AddDecorator(new Gate(&yes, &checks[2], 0));
  b->AddDecorator(new Gate(&yes, &checks[3], 1));
  bool rootGate = false;
  int rootChecks = 0;
  // This gate is closed, and B is still selected: Select does not consult the decorators of the
  // node it starts from.
  root.AddDecorator(new Gate(&rootGate, &rootChecks, 5));
  SequenceState state;
  EXPECT_EQ(root.Select(nullptr, &state), b);
  EXPECT_EQ(checks[0], 1);
  EXPECT_EQ(checks[1], 0) << "after a false decorator the node's others are not called";
  EXPECT_EQ(checks[2], 1);
  EXPECT_EQ(checks[3], 1);
  EXPECT_EQ(rootChecks, 0) << "a node's own decorators are its parent's business";
}

TEST(BehaviorRun, SequenceRunsItsChildrenInTurnThenStartsAgain) {
  std::vector<std::string> log;
  BehaviorTree tree(nullptr, "t");
  tree.root = new BehaviorNode("R", nullptr, 0, PRIORITY, 1);
  BehaviorNode *s = Child(tree.root, "S", 1, SEQUENCE);
  // Frame 1 runs A, which keeps running. In frame 2 A is done and B is returned without running
  // yet. Frame 3 runs B, the sequence is used up and the result is null. Frame 4 starts afresh and
  // A goes on with the third result of its script. That is one task run per frame, seven log
  // entries for seven frames.
  Child(s, "A")->AddTask(new Script({TaskRunning, TaskDone, TaskRunning, TaskDone, TaskRunning}, &log, "a"));
  Child(s, "B")->AddTask(new Script({TaskDone}, &log, "b"));
  SequenceState state;
  EXPECT_EQ(RunFrames(tree, state, 7), (std::vector<std::string>{"A", "B", "null", "A", "B", "null", "A"}));
  EXPECT_EQ(log, (std::vector<std::string>{"a", "a", "b", "a", "a", "b", "a"}));
}

TEST(BehaviorRun, SequenceWhoseFirstChildIsNotEligibleReturnsNothingEachFrame) {
  std::vector<std::string> log;
  BehaviorTree tree(nullptr, "t");
  tree.root = new BehaviorNode("R", nullptr, 0, PRIORITY, 1);
  BehaviorNode *s = Child(tree.root, "S", 1, SEQUENCE);
  // S is chosen but its first child is closed, so S itself becomes the node to run. Its task is
  // done at once, nothing can follow, and the frame returns null.
  s->AddTask(new Script({TaskDone}, &log, "s"));
  bool firstOpen = false;
  BehaviorNode *a = Child(s, "A");
  a->AddDecorator(new Gate(&firstOpen));
  a->AddTask(new Script({TaskRunning}, &log, "a"));
  Child(s, "B");
  SequenceState state;
  EXPECT_EQ(RunFrames(tree, state, 3), (std::vector<std::string>{"null", "null", "null"}));
  EXPECT_EQ(log, (std::vector<std::string>{"s", "s", "s"})) << "the sequence node itself runs each frame";
  EXPECT_TRUE(state.resumeStack.empty());
  // The same state is used again, so this also shows that the failed frames left nothing behind
  // that would block or skip A.
  firstOpen = true;
  EXPECT_EQ(RunFrames(tree, state, 1), std::vector<std::string>{"A"});
}

TEST(BehaviorRun, SequenceWhoseNextChildFailsEndsAndStartsFresh) {
  BehaviorTree tree(nullptr, "t");
  tree.root = new BehaviorNode("R", nullptr, 0, PRIORITY, 1);
  BehaviorNode *s = Child(tree.root, "S", 1, SEQUENCE);
  // A runs in frame 1 and is done in frame 2, where the closed B leaves nothing to hand over to,
  // hence null. Frames 3 and 4 repeat this with the second half of the script.
  Child(s, "A")->AddTask(new Script({TaskRunning, TaskDone, TaskRunning, TaskDone}, nullptr, "a"));
  bool bOpen = false;
  Child(s, "B")->AddDecorator(new Gate(&bOpen));
  SequenceState state;
  EXPECT_EQ(RunFrames(tree, state, 4), (std::vector<std::string>{"A", "null", "A", "null"}));
  // Choosing A moved the index from 0 to 1; the refused B did not move it to 2. Frame 3
  // nevertheless returned A, so a fresh start does not continue from this leftover value.
  EXPECT_EQ(state.nextChildIndex["S"], 1) << "the failed choice leaves the index";
}

TEST(BehaviorRun, NonNodeRunsItsTasksButNotItsChildren) {
  std::vector<std::string> log;
  BehaviorTree tree(nullptr, "t");
  tree.root = new BehaviorNode("R", nullptr, 0, PRIORITY, 1);
  BehaviorNode *n = Child(tree.root, "N", 1, NON);
  n->AddTask(new Script({TaskDone}, &log, "n"));
  // If the run descended past N, "c" would appear in the log or C among the returned nodes.
  Child(n, "C")->AddTask(new Script({TaskDone}, &log, "c"));
  SequenceState state;
  EXPECT_EQ(RunFrames(tree, state, 3), (std::vector<std::string>{"null", "null", "null"}));
  EXPECT_EQ(log, (std::vector<std::string>{"n", "n", "n"}));
}

TEST(BehaviorRun, RootWithoutEligibleChildClearsTheMemoryEveryFrame) {
  BehaviorTree tree(nullptr, "t");
  tree.root = new BehaviorNode("R", nullptr, 0, PRIORITY, 1);
  bool closed = false;
  Child(tree.root, "A")->AddDecorator(new Gate(&closed));
  SequenceState state;
  // Leftover memory is planted by hand, a node to resume and an index of 3, so the test can see
  // that the run itself clears both.
  state.resumeStack.push_back(tree.root);
  state.nextChildIndex["X"] = 3;
  EXPECT_EQ(tree.Run(nullptr, &state), nullptr);
  EXPECT_TRUE(state.resumeStack.empty());
  EXPECT_EQ(state.nextChildIndex["X"], 0);
}

TEST(BehaviorRun, LargestTaskResultDecides) {
  struct Case {
    std::vector<int> results;
    std::string next;
  };
  // TaskRunning outweighs TaskDone and TaskAbort outweighs both, wherever they stand in the list.
  // A has no children, so both a finished and an aborted node end in null; only a running one is
  // returned again. A node without tasks counts as done.
  const Case cases[] = {
      {{TaskDone, TaskDone}, "null"},
      {{TaskDone, TaskRunning}, "A"},
      {{TaskRunning, TaskAbort}, "null"},
      {{TaskAbort, TaskDone, TaskRunning}, "null"},
      {{}, "null"},
  };
  for (const Case &c : cases) {
    std::vector<std::string> log;
    BehaviorTree tree(nullptr, "t");
    tree.root = new BehaviorNode("R", nullptr, 0, PRIORITY, 1);
    BehaviorNode *a = Child(tree.root, "A");
    // Each task gets its own type i, because AddTask would drop a second task of an equal type and
    // the log would come out short.
    for (size_t i = 0; i < c.results.size(); ++i) a->AddTask(new Script({c.results[i]}, &log, "t", int(i)));
    SequenceState state;
    EXPECT_EQ(NameOf(tree.Run(nullptr, &state)), c.next);
    EXPECT_EQ(log.size(), c.results.size()) << "every task runs";
  }
}

TEST(BehaviorRun, RunningNodeIsNotRecheckedAndDoneNodeHandsOverInTheSameFrame) {
  std::vector<std::string> log;
  BehaviorTree tree(nullptr, "t");
  tree.root = new BehaviorNode("R", nullptr, 0, PRIORITY, 1);
  bool open = true, childOpen = false;
  int checks = 0;
  BehaviorNode *a = Child(tree.root, "A", 1, PRIORITY);
  a->AddDecorator(new Gate(&open, &checks));
  a->AddTask(new Script({TaskRunning, TaskRunning, TaskDone}, &log, "a"));
  BehaviorNode *a1 = Child(a, "A1");
  a1->AddDecorator(new Gate(&childOpen));
  a1->AddTask(new Script({TaskDone}, &log, "a1"));
  SequenceState state;
  BehaviorNode *current = tree.Run(nullptr, &state);
  EXPECT_EQ(current, a) << "A1 not eligible: selection stops at A";
  // Both gates are switched while A is running. If A were checked again it would be refused, and
  // if the selection were repeated it would go down to A1.
  open = false;
  childOpen = true;
  current = tree.Run(current, &state);
  EXPECT_EQ(current, a) << "a running node keeps running without its decorators";
  EXPECT_EQ(checks, 1);
  // The third result of A is TaskDone, so its open child A1 is returned within the same frame. The
  // log gains only an "a", and A1 stays white until the frame in which it runs.
  current = tree.Run(current, &state);
  EXPECT_EQ(current, a1) << "done: the node's children are chosen, their tasks wait for the next frame";
  EXPECT_EQ(log, (std::vector<std::string>{"a", "a", "a"}));
  EXPECT_EQ(a1->colour, 0xFFFFFFu);
  EXPECT_EQ(a->colour, 0xFF0000u);
  current = tree.Run(current, &state);
  EXPECT_EQ(current, nullptr);
  EXPECT_EQ(log.back(), "a1");
  EXPECT_EQ(a1->colour, 0xFF0000u) << "the red path accumulates until the next fresh start";
  // A is closed by now, so this fresh start chooses nothing; it still wipes the red left by the
  // previous run.
  tree.Run(nullptr, &state);
  EXPECT_EQ(a1->colour, 0xFFFFFFu);
}

TEST(BehaviorRun, OuterSequenceRestartsWhenTheInnerOneRunsOut) {
  BehaviorTree tree(nullptr, "t");
  tree.root = new BehaviorNode("R", nullptr, 0, PRIORITY, 1);
  BehaviorNode *outer = Child(tree.root, "O", 1, SEQUENCE);
  BehaviorNode *inner = Child(outer, "I", 0, SEQUENCE);
  Child(inner, "I1")->AddTask(new Script({TaskDone}, nullptr, "i1"));
  // O2 would show up as a returned node if the outer sequence moved on after the inner one,
  // because a hand-over returns the next node before running it. Null in each frame shows that it
  // is never reached.
  Child(outer, "O2")->AddTask(new Script({TaskDone}, nullptr, "o2"));
  SequenceState state;
  // I1 runs; the inner sequence is used up, so the run ends and the outer index is cleared with it.
  EXPECT_EQ(RunFrames(tree, state, 4), (std::vector<std::string>{"null", "null", "null", "null"}));
  BehaviorNode *current = tree.Run(nullptr, &state);
  EXPECT_EQ(current, nullptr);
  EXPECT_EQ(state.nextChildIndex["O"], 1);
  EXPECT_EQ(state.nextChildIndex["I"], 1);
}

TEST(BehaviorRun, EmptyTreeChoosesNothing) {
  BehaviorTree tree(nullptr, "t");
  // The root is left unset, so Run has to cope with a tree that has no nodes.
  SequenceState state;
  EXPECT_EQ(tree.Run(nullptr, &state), nullptr);
}

}  // namespace
