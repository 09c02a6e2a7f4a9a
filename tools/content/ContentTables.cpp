// The tables that name no model: the 3D sound table with the footstep rows the player's noise comes
// from, and the enemies' behaviour tree "Guard" in its three files.

#include "Content.h"

namespace content {
namespace {

void WriteSoundTable() {
  // Footstep rows: the path after its first "_" starts with walk or run, so each row stands for the
  // three files <path less ".wav">0/1/2.wav. Radius -1: plain sounds. Volumes in percent.
  struct Row {
    const char *name, *file;
    int minVolume, maxVolume;
  } rows[] = {
      {"stand_walk", "foot_walk.wav", 80, 100},   {"stand_run", "foot_run.wav", 80, 100},
      {"crouch_walk", "crouch_walk.wav", 30, 50}, {"crouch_run", "crouch_run.wav", 50, 70},
      {"cover_walk", "cover_walk.wav", 40, 60},   {"cover_run", "cover_run.wav", 60, 80},
  };
  std::string t = "name,path,radius,minVolume,maxVolume,loop\n";
  for (const Row &r : rows)
    t += std::string(r.name) + ",data/sound/SE/Player/" + r.file + ",-1," + std::to_string(r.minVolume) + "," +
         std::to_string(r.maxVolume) + ",0\n";
  WriteText("data/csv/sound3DInfo.csv", t);
}

struct Item {
  int type;
  std::string params;  // values each followed by "_"
};

struct Node {
  std::string name;
  int priority;
  std::vector<Item> decorators, tasks;
  std::string comment;
  float x, y;  // the box's top-left corner in the editor's view
};

// Guard: notice by sight or sound, grow suspicious, confirm, chase along the navigation mesh, dive
// and pin down; when the player is lost, look around and walk back to the route.
// The editor draws each box where it was saved, as large as its texts (in the sample's default font
// 116 to 169 pixels wide and 161 to 326 high, with the widest live texts), and a click goes to the
// first box under it, so the boxes are laid out apart: the root where the editor has always shown
// it, seven children in a row below it (the first clear of the editor's menu) and five in a second
// row, 50 pixels or more apart in a row, clear of the enemy tool's window column from x 1380 and of
// the empty space to the right of the second row, where the editor's test makes a node.
std::vector<Node> GuardNodes() {
  constexpr float upper = 135, lower = 480;
  return {
      {"PinDown", 11, {{6, ""}}, {{13, ""}}, "Pin the player", 10, 165},
      {"Dive", 10, {{1, "2_1_"}, {4, F(220) + "_"}, {7, ""}}, {{0, ""}}, "Leap when close", 176, upper},
      {"Surprise", 9, {{11, F(0.99) + "_1_"}, {1, "2_0_"}}, {{11, ""}, {6, "2_"}}, "Found the player", 378, upper},
      {"ChaseSee", 8, {{1, "2_1_"}, {2, F(70) + "_" + F(2000) + "_"}},
       {{14, ""}, {9, F(5.5) + "_RUN_"}, {7, F(0.3) + "_"}}, "Chase in sight", 597, upper},
      {"ChaseLost", 7, {{1, "2_1_"}, {11, F(0) + "_1_"}}, {{9, F(4.5) + "_RUN_"}, {8, F(4) + "_"}},
       "Go where last seen", 799, upper},
      {"GiveUp", 6, {{1, "2_1_"}}, {{6, "0_"}, {12, ""}, {5, ""}}, "Look around first", 1009, upper},
      {"See", 5, {{3, "0_"}, {2, F(55) + "_" + F(1200) + "_"}}, {{1, ""}, {7, F(1.5) + "_"}, {6, "1_"}},
       "Something moved", 1211, upper},
      {"Hear", 4, {{0, F(0) + "_"}}, {{1, ""}, {7, F(3) + "_"}, {6, "1_"}}, "Footsteps", 10, lower},
      {"Calm", 3, {{1, "1_1_"}, {11, F(0) + "_1_"}}, {{3, ""}, {8, F(5) + "_"}}, "Calm down", 206, lower},
      {"Reset", 2, {{1, "1_1_"}}, {{6, "0_"}}, "Back to normal", 426, lower},
      {"Return", 1, {{9, "0_"}}, {{9, F(1.6) + "_WALK_"}}, "Back to the route", 638, lower},
      {"Patrol", 0, {}, {{4, F(1.6) + "_WALK_"}, {8, F(6) + "_"}}, "Walk the route", 841, lower},
  };
}

void WriteBehaviourTree() {
  const std::string name = "Guard";
  std::string tree, deco, task;
  // Root first (rule 1, priority), then its children in priority order: the pre-order the editor saves.
  tree += ",Root,0,1," + F(700) + "_" + F(40) + "_,,,Guard tree,\n";
  deco += "Root,\n";
  task += "Root,\n";
  const std::vector<Node> nodes = GuardNodes();
  for (size_t i = 0; i < nodes.size(); ++i) {
    const Node &n = nodes[i];
    std::string decoTypes, taskTypes;
    deco += n.name + ",";
    task += n.name + ",";
    for (const Item &d : n.decorators) decoTypes += std::to_string(d.type) + "_", deco += std::to_string(d.type) + "_" + d.params + ",";
    for (const Item &t : n.tasks) taskTypes += std::to_string(t.type) + "_", task += std::to_string(t.type) + "_" + t.params + ",";
    deco += "\n";
    task += "\n";
    tree += "Root," + n.name + "," + std::to_string(n.priority) + ",0," + F(n.x) + "_" + F(n.y) + "_," +
            decoTypes + "," + taskTypes + "," + n.comment + ",\n";
  }
  WriteText("data/csv/BehaviorTree/" + name + ".csv", tree);
  WriteText("data/csv/BehaviorTree/Decorator/" + name + "Decorator.csv", deco);
  WriteText("data/csv/BehaviorTree/Task/" + name + "Task.csv", task);
}

}  // namespace

void WriteTables() {
  WriteSoundTable();
  WriteBehaviourTree();
}

}  // namespace content
