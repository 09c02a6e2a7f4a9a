// The fifteen task types of behaviour-tree nodes (type numbers 0 to 14): dive attack, turning to a
// sound, idle turning, idling, patrolling, the nearest patrol point, setting the found state, raising
// and lowering the detection level, navigation, returning to the spawn point, the surprise, looking
// around, the pin-down and the player as navigation goal. Also their factory and display names.
#pragma once

#include <string>
#include <vector>

#include "BehaviorTree.h"

// ---- Constants ----------------------------------------------------------------------------------

static constexpr int TASK_TYPE_COUNT = 15;

// ---- Records ------------------------------------------------------------------------------------

// Dive attack: "DIVE", then "LAYSTAND" at half speed, then "STUN"; running while diving without a hit.
class Task1 : public TaskBase {
 public:
  int Run(EnemyBase *enemy) override;
  const char *GetName() const override;
  int GetType() const override { return 0; }
};

// Turn toward the player.
class Task2 : public TaskBase {
 public:
  int Run(EnemyBase *enemy) override;
  const char *GetName() const override;
  int GetType() const override { return 1; }
};

// Idle turning: every interval seconds turn to whichever of angleA and angleB lies farther from the
// current yaw.
class Task3 : public TaskBase {
 public:
  int Run(EnemyBase *enemy) override;
  const char *GetName() const override;
  int GetType() const override { return 2; }
  bool Load(const std::string &text) override;
  std::string Save() const override;
  float angleA = 0.0f;  // degrees
  float angleB = 0.0f;
  float interval = 0.0f;  // seconds
};

// Play "IDLE".
class Task4 : public TaskBase {
 public:
  int Run(EnemyBase *enemy) override;
  const char *GetName() const override;
  int GetType() const override { return 3; }
};

// One patrol step.
class Task5 : public TaskBase {
 public:
  int Run(EnemyBase *enemy) override;
  const char *GetName() const override;
  int GetType() const override { return 4; }
  bool Load(const std::string &text) override;
  std::string Save() const override;
  float speed = 0.0f;
  std::string animName;
};

// The nearest route point becomes the patrol index and the navigation goal.
class Task6 : public TaskBase {
 public:
  int Run(EnemyBase *enemy) override;
  const char *GetName() const override;
  int GetType() const override { return 5; }
};

// Set the found state.
class Task7 : public TaskBase {
 public:
  int Run(EnemyBase *enemy) override;
  const char *GetName() const override;
  int GetType() const override { return 6; }
  bool Load(const std::string &text) override;
  std::string Save() const override;
  int state = 0;
};

// Raise the detection level to 1 over seconds.
class Task8 : public TaskBase {
 public:
  int Run(EnemyBase *enemy) override;
  const char *GetName() const override;
  int GetType() const override { return 7; }
  bool Load(const std::string &text) override;
  std::string Save() const override;
  float seconds = 0.0f;
};

// Lower the detection level to 0 over seconds.
class Task9 : public TaskBase {
 public:
  int Run(EnemyBase *enemy) override;
  const char *GetName() const override;
  int GetType() const override { return 8; }
  bool Load(const std::string &text) override;
  std::string Save() const override;
  float seconds = 0.0f;
};

// One navigation step along the path toward the navigation goal.
class Task10 : public TaskBase {
 public:
  int Run(EnemyBase *enemy) override;
  const char *GetName() const override;
  int GetType() const override { return 9; }
  bool Load(const std::string &text) override;
  std::string Save() const override;
  float speed = 0.0f;
  std::string animName;
};

// The spawn position becomes the navigation goal.
class Task11 : public TaskBase {
 public:
  int Run(EnemyBase *enemy) override;
  const char *GetName() const override;
  int GetType() const override { return 10; }
};

// "SURPRISE" until it has ended.
class Task12 : public TaskBase {
 public:
  int Run(EnemyBase *enemy) override;
  const char *GetName() const override;
  int GetType() const override { return 11; }
};

// Look around ("SEEK") with navigation stopped.
class Task13 : public TaskBase {
 public:
  int Run(EnemyBase *enemy) override;
  const char *GetName() const override;
  int GetType() const override { return 12; }
};

// One step of the pin-down; aborts the node once the pin-down is over.
class Task14 : public TaskBase {
 public:
  int Run(EnemyBase *enemy) override;
  const char *GetName() const override;
  int GetType() const override { return 13; }
};

// The player's position becomes the navigation goal.
class Task15 : public TaskBase {
 public:
  int Run(EnemyBase *enemy) override;
  const char *GetName() const override;
  int GetType() const override { return 14; }
};

// ---- Functions ----------------------------------------------------------------------------------

// A new task of type 0 to 14 with its default parameters, owned by the caller; null otherwise.
TaskBase *CreateTask(int type);
// The display names of types 0 to 14 in type order (code page 932); works before the library starts.
std::vector<std::string> MakeTaskNameList(void);
