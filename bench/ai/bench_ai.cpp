// Behaviour-tree evaluations per second: 100 enemies, each with its own 30-node tree of real
// decorators and tasks (hearing, found state, detection, cool-down, patrol, idle turning, detection
// raise and fall), run frame after frame while the player walks around them, in alternating rounds.
// The peer is a plain evaluator of the same selection and run rules over a flat copy of each tree,
// allocating nothing once its buffers have grown. Both must pick the same nodes; the program checks
// that first.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "BehaviorDecorators.h"
#include "BehaviorTasks.h"
#include "BehaviorTree.h"
#include "BenchTiming.h"
#include "EnemyBase.h"
#include "FrameLoop.h"

namespace {

constexpr int kEnemies = 100;
constexpr int kNodesPerTree = 30;

// IsEnd stays false and GetTiming reports no data, so a task that waits for an animation to finish
// never gets that signal here. Play only remembers the name, which keeps animation work out of the
// measured time.
class StillAnimator : public EnemyAnimator {
 public:
  void Play(const std::string &name) override { current_ = name; }
  bool IsEnd(const std::string &) const override { return false; }
  void Update() override {}
  const std::string &GetCurrent() const override { return current_; }
  void SetSpeed(const std::string &, float) override {}
  bool GetTiming(const std::string &, EnemyAnimTiming *) const override { return false; }
  void SkipNextUpdate() override {}

 private:
  std::string current_;
};

// Only position and noise change, and World::MovePlayer writes both; the rest are constant
// answers, so a change of branch comes from where the player is, what can be heard and the enemy's
// own state.
class WalkingPlayer : public EnemyPlayerView {
 public:
  VEC3F GetPosition() const override { return position; }
  VEC3F GetRotation() const override { return VEC3F{0, 0, 0}; }
  int GetModelHandle() const override { return -1; }
  VEC3F GetHeadPosition() const override { return position; }
  VEC3F GetArmaturePosition() const override { return position; }
  float GetNoiseRadius() const override { return noise; }
  float GetCurrentSpeed() const override { return 3.0f; }
  bool IsWearing() const override { return false; }
  bool IsWearLocked() const override { return false; }
  int GetMoveState() const override { return 0; }
  int GetCaptureStage() const override { return 0; }
  void SetCaptureStage(int) override {}
  void Capture(const PlayerCapture &) override {}
  void SetChased(bool) override {}
  VEC3F position = {0, 0, 0};
  float noise = 0.0f;
};

// The depth is derived from the parent, so the parent must already have its own: the root is made
// with 1, Chase gets 2 and Close 3.
BehaviorNode *Add(BehaviorNode *parent, const std::string &name, int priority, int rule) {
  BehaviorNode *node = new BehaviorNode(name, parent, priority, rule, parent->depth + 1);
  parent->AddChild(node);
  return node;
}

// Each value in params ends with an underscore, as in "2_0_"; an empty string passes no values.
DecoratorBase *Decorator(int type, const std::string &params) {
  DecoratorBase *d = CreateDecorator(type);
  d->Load(params);
  return d;
}

TaskBase *Task(int type, const std::string &params) {
  TaskBase *t = CreateTask(type);
  t->Load(params);
  return t;
}

// Root (priority): chase (heard or seen), search (suspicious, a sequence of looks), patrol.
void BuildTree(BehaviorTree &tree) {
  // The node count must stay equal to kNodesPerTree, which main checks: the root, 8 under Chase
  // (itself, Close with its 5 children, Follow), 19 under Search (itself, 6 looks, 12 turns) and 2
  // for Patrol and Walk make 30.
  BehaviorNode *root = tree.root = new BehaviorNode("Root", nullptr, 0, PRIORITY, 1);
  BehaviorNode *chase = Add(root, "Chase", 9, PRIORITY);
  chase->AddDecorator(Decorator(0, "40_"));
  BehaviorNode *close = Add(chase, "Close", 5, SEQUENCE);
  close->AddDecorator(Decorator(4, "150_"));
  close->AddDecorator(Decorator(7, ""));
  // Children of a sequence are taken by position, so their priority of 0 plays no part.
  for (int i = 0; i < 5; ++i) Add(close, "Close" + std::to_string(i), 0, NON)->AddTask(Task(6, "2_"));
  BehaviorNode *follow = Add(chase, "Follow", 1, NON);
  follow->AddTask(Task(7, "2_"));
  follow->AddTask(Task(1, ""));
  BehaviorNode *search = Add(root, "Search", 5, SEQUENCE);
  search->AddDecorator(Decorator(11, "0.2_1_"));
  for (int i = 0; i < 6; ++i) {
    BehaviorNode *look = Add(search, "Look" + std::to_string(i), 0, RANDOM);
    look->AddDecorator(Decorator(1, "2_0_"));
    look->AddTask(Task(2, "45_-45_0.5_"));
    look->AddTask(Task(8, "4_"));
    for (int k = 0; k < 2; ++k) Add(look, "Turn" + std::to_string(i) + "_" + std::to_string(k), 0, NON)->AddTask(Task(3, ""));
  }
  BehaviorNode *patrol = Add(root, "Patrol", 1, PRIORITY);
  BehaviorNode *walk = Add(patrol, "Walk", 1, NON);
  walk->AddTask(Task(4, "4_WALK_"));
  walk->AddTask(Task(8, "3_"));
}

// The plain evaluator: the same rules over a flat copy of the tree made once (each node's children
// as indices), its sequence positions in an array by node index, its resume points on a reused stack
// and the eligible children of a selection in one reused buffer: nothing allocated once grown.
struct PlainTree {
  struct Node {
    // Points into the enemy's own tree, so both evaluators use the same decorator and task objects
    // and their choices can be compared by pointer. The tree must outlive this copy.
    BehaviorNode *node;
    std::vector<int> children;
  };
  std::vector<Node> nodes;  // nodes[0] is the root

  explicit PlainTree(BehaviorNode *root) { Add(root); }
  // Numbers the nodes in pre-order: a node takes its index before its children are added, which is
  // what puts the root at 0.
  int Add(BehaviorNode *node) {
    const int index = int(nodes.size());
    nodes.push_back({node, {}});
    for (BehaviorNode *child : node->children) {
      const int c = Add(child);
      // Indexed afresh for each child, because the recursive Add grows nodes and may move its
      // elements; a reference taken before the call would dangle.
      nodes[size_t(index)].children.push_back(c);
    }
    return index;
  }
};

struct PlainState {
  // Indices of sequence nodes to return to when a node's tasks are done, the innermost sequence
  // last.
  std::vector<int> resume;
  std::vector<int> next;  // by node index
  std::vector<int> eligible;
  int current = -1;
};

// Descends from the given node to the deepest eligible one and returns its index, or -1 when no
// child of the starting node can be chosen. The eligible buffer is shared by all levels, so a
// level must finish with it before it recurses.
int PlainSelect(const PlainTree &tree, int index, EnemyBase *enemy, PlainState &state) {
  const PlainTree::Node &node = tree.nodes[size_t(index)];
  state.eligible.clear();
  for (int c : node.children) {
    bool ok = true;
    // Each child's decorators are checked before the rule is looked at, even for a sequence, which
    // can take only one particular child. The first decorator that refuses ends the check of that
    // child.
    for (const auto &d : tree.nodes[size_t(c)].node->decorators) {
      if (!d->Check(enemy)) {
        ok = false;
        break;
      }
    }
    if (ok) state.eligible.push_back(c);
  }
  if (state.eligible.empty()) return -1;
  int chosen = -1;
  if (node.node->rule == PRIORITY) {
    chosen = state.eligible[0];
    for (int c : state.eligible) {
      // The comparison is strict, so among equal priorities the child that comes first wins.
      if (tree.nodes[size_t(c)].node->priority > tree.nodes[size_t(chosen)].node->priority) chosen = c;
    }
  } else if (node.node->rule == SEQUENCE) {
    // The position moves on when the child is chosen, not when it finishes. A child that is not
    // eligible is not skipped: nothing is chosen and the position stays. After the last child the
    // sequence yields nothing until PlainRun resets the positions.
    int &i = state.next[size_t(index)];
    if (i < int(node.children.size())) {
      const int c = node.children[size_t(i)];
      for (int e : state.eligible) {
        if (e == c) {
          state.resume.push_back(index);
          ++i;
          chosen = c;
          break;
        }
      }
    }
  } else if (node.node->rule == RANDOM) {
    chosen = state.eligible[size_t(std::rand()) % state.eligible.size()];
  }
  if (chosen < 0) return -1;
  const int below = PlainSelect(tree, chosen, enemy, state);
  // A leaf, or a node none of whose children can be chosen, gives -1 from the deeper call and is
  // then itself the result.
  return below >= 0 ? below : chosen;
}

// One evaluation: runs the tasks of the current node and returns the node for the next frame, or
// -1 to select from the root again. A node chosen after finished tasks first runs on the next
// call.
int PlainRun(const PlainTree &tree, EnemyBase *enemy, int current, PlainState &state) {
  if (current < 0) {
    state.resume.clear();
    // A selection from the root forgets unfinished sequences, so they begin again at their first
    // child.
    std::fill(state.next.begin(), state.next.end(), 0);
    tree.nodes[0].node->PaintActivePath(false);
    current = PlainSelect(tree, 0, enemy, state);
    if (current < 0) return -1;
  }
  const PlainTree::Node &node = tree.nodes[size_t(current)];
  int result = TaskDone;
  // All tasks run even after one has aborted or is still running; the largest result decides for
  // the node.
  for (const auto &t : node.node->tasks) result = std::max(result, t->Run(enemy));
  node.node->PaintActivePath(true);
  if (result == TaskAbort) return -1;
  // A running node is kept without checking its decorators again.
  if (result == TaskRunning) return current;
  if (!state.resume.empty()) {
    // Goes back to the innermost sequence for its next child. When Search has used its 6 looks
    // this gives -1, and the next frame starts at the root.
    const int r = state.resume.back();
    state.resume.pop_back();
    return PlainSelect(tree, r, enemy, state);
  }
  if (!node.children.empty()) return PlainSelect(tree, current, enemy, state);
  return -1;
}

struct World {
  WalkingPlayer player;
  std::vector<std::unique_ptr<EnemyBase>> enemies;
  std::vector<PlainTree> plainTrees;
  std::vector<PlainState> plain;
  int frame = 0;

  World() {
    for (int i = 0; i < kEnemies; ++i) {
      auto enemy = std::make_unique<EnemyBase>();
      enemy->animator = std::make_unique<StillAnimator>();
      // The enemies keep this address, so a World must stay where it was constructed.
      enemy->player = &player;
      // A field of 10 by 10 with 200 units between neighbours: enemy 37 stands at x 1400, z 600.
      enemy->transform.position = {float(i % 10) * 200.0f, 0.0f, float(i / 10) * 200.0f};
      enemy->aiContext->route = {{enemy->transform.position, 0.5f}, {{enemy->transform.position.x + 100, 0, 0}, 0.0f}};
      enemy->aiContext->tree = std::make_unique<BehaviorTree>(enemy.get(), "bench");
      BuildTree(*enemy->aiContext->tree);
      enemies.push_back(std::move(enemy));
    }
    for (auto &enemy : enemies) {
      plainTrees.emplace_back(enemy->aiContext->tree->root);
      PlainState state;
      // PlainSelect indexes next by node without a bounds check, so it needs one entry per node
      // before the first run.
      state.next.assign(plainTrees.back().nodes.size(), 0);
      plain.push_back(std::move(state));
    }
  }

  // The player circles the field and makes noise now and then, so the enemies change branches.
  void MovePlayer() {
    // The circle has radius 900 around (900, 900), the middle of the field, and takes about 628
    // frames. Noise is on for 60 frames and off for 120: frames 0 to 59, then 180 to 239.
    const float a = float(frame) * 0.01f;
    player.position = {900.0f + 900.0f * std::cos(a), 0.0f, 900.0f + 900.0f * std::sin(a)};
    player.noise = (frame / 60) % 3 == 0 ? 250.0f : 0.0f;
    ++frame;
  }

  // Both evaluators drive the same enemies, so this must run before switching from one to the
  // other. The random sequence is not restarted here; a caller that compares choices seeds it too.
  void Reset() {
    frame = 0;
    for (int i = 0; i < kEnemies; ++i) {
      enemies[size_t(i)]->aiContext->ResetForRestart();
      enemies[size_t(i)]->ResetState();
      // This is enough for the plain state: PlainRun clears the resume stack and the sequence
      // positions when it sees -1.
      plain[size_t(i)].current = -1;
    }
  }

  void FrameOurs() {
    MovePlayer();
    for (auto &e : enemies) {
      EnemyAIContext &c = *e->aiContext;
      c.currentNode = c.tree->Run(c.currentNode, c.sequenceState.get());
      e->velocity = {0, 0, 0};
    }
  }

  void FramePlain() {
    MovePlayer();
    for (size_t i = 0; i < enemies.size(); ++i) {
      plain[i].current = PlainRun(plainTrees[i], enemies[i].get(), plain[i].current, plain[i]);
      enemies[i]->velocity = {0, 0, 0};
    }
  }
};

}  // namespace

int main() {
  // A fixed step instead of the clock, so that both evaluators see the same time at the same
  // frame.
  deltaTime = 1.0f / 60.0f;
  World world;
  int nodes = 0;
  for (BehaviorNode *n = NextUnvisitedNode(world.enemies[0]->aiContext->tree->root); n != nullptr; n = NextUnvisitedNode(n)) ++nodes;
  // The count above goes by visited marks, so they are cleared before the tree is used.
  world.enemies[0]->aiContext->tree->root->ClearVisited();
  if (nodes != kNodesPerTree) {
    std::printf("tree has %d nodes, expected %d\n", nodes, kNodesPerTree);
    return 1;
  }

  // Same choices, frame by frame, from the same random sequence.
  std::vector<std::vector<BehaviorNode *>> ours, plain;
  std::srand(5);
  world.Reset();
  for (int f = 0; f < 600; ++f) {
    world.FrameOurs();
    std::vector<BehaviorNode *> now;
    for (auto &e : world.enemies) now.push_back(e->aiContext->currentNode);
    ours.push_back(now);
  }
  // The same seed again: random nodes draw from std::rand, so one extra or missing draw in either
  // evaluator would shift the later choices.
  std::srand(5);
  world.Reset();
  for (int f = 0; f < 600; ++f) {
    world.FramePlain();
    std::vector<BehaviorNode *> now;
    for (size_t i = 0; i < world.plain.size(); ++i) {
      const int current = world.plain[i].current;
      // Turned from index to node pointer, with null for no current node, to match what
      // BehaviorTree::Run leaves in currentNode.
      now.push_back(current >= 0 ? world.plainTrees[i].nodes[size_t(current)].node : nullptr);
    }
    plain.push_back(now);
  }
  if (ours != plain) {
    std::printf("the two evaluators chose different nodes\n");
    return 1;
  }
  // Counts over all enemies, each with nodes of its own, so the number can exceed 30; null takes
  // one entry if it occurred.
  std::unordered_map<BehaviorNode *, int> distinct;
  for (const auto &frame : ours) {
    for (BehaviorNode *n : frame) ++distinct[n];
  }

  // One call of an inner lambda below is 60 frames of 100 enemies, 6000 evaluations.
  const double units = double(kEnemies) * 60.0;
  // Each round starts from the reset world, the two evaluators taking turns.
  const std::vector<double> rates = bench::BestRounds(3, {[&] {
                                                            // The reset stays outside the measured lambda, whose
                                                            // calls each carry on from the frame the previous
                                                            // one reached.
                                                            world.Reset();
                                                            return bench::RoundRate(units, 1.0, [&] {
                                                              for (int f = 0; f < 60; ++f) world.FrameOurs();
                                                            });
                                                          },
                                                          [&] {
                                                            world.Reset();
                                                            return bench::RoundRate(units, 1.0, [&] {
                                                              for (int f = 0; f < 60; ++f) world.FramePlain();
                                                            });
                                                          }});
  const double oursRate = rates[0], plainRate = rates[1];
  std::printf("behaviour trees: %d enemies, %d-node trees, %zu distinct current nodes seen\n", kEnemies, nodes,
              distinct.size());
  std::printf("  BehaviorTree::Run     %12.0f evaluations/s\n", oursRate);
  std::printf("  plain flat evaluator  %12.0f evaluations/s\n", plainRate);
  // Above 1 means BehaviorTree::Run is the faster one.
  std::printf("  ratio (ours / plain)  %12.2f\n", oursRate / plainRate);
  return 0;
}
