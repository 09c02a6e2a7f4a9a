// The thirteen decorator types of behaviour-tree nodes (type numbers 0 to 12): hearing, found state,
// sight, the player's head cover, attack range, player movement, attack hit, attack cool-down, spawn
// position, navigation state, animation end, detection level and attack end. Several copy their
// parameters into the enemy when checked. Also their factory and the list of display names.
#pragma once

#include <string>
#include <vector>

#include "BehaviorTree.h"

// ---- Constants ----------------------------------------------------------------------------------

static constexpr int DECORATOR_TYPE_COUNT = 13;

// ---- Records ------------------------------------------------------------------------------------

// Footsteps: the player's noise radius plus extraRadius reaches the enemy (horizontally).
class Deco1 : public DecoratorBase {
 public:
  bool Check(EnemyBase *enemy) override;
  const char *GetName() const override;
  int GetType() const override { return 0; }
  bool Load(const std::string &text) override;
  std::string Save() const override;
  float extraRadius = 0.0f;
};

// The enemy's found state is (or, expected false, is not) state.
class Deco2 : public DecoratorBase {
 public:
  bool Check(EnemyBase *enemy) override;
  const char *GetName() const override;
  int GetType() const override { return 1; }
  bool Load(const std::string &text) override;
  std::string Save() const override;
  int state = 0;
  bool expected = true;
};

// Sight: the player lies within range and the cone of half-angle angle about the head's forward axis,
// and no stage object blocks the line.
class Deco3 : public DecoratorBase {
 public:
  bool Check(EnemyBase *enemy) override;
  const char *GetName() const override;
  int GetType() const override { return 2; }
  bool Load(const std::string &text) override;
  std::string Save() const override;
  float angle = 0.0f;  // degrees
  float range = 0.0f;
};

// The player wears something over its head (or not).
class Deco4 : public DecoratorBase {
 public:
  bool Check(EnemyBase *enemy) override;
  const char *GetName() const override;
  int GetType() const override { return 3; }
  bool Load(const std::string &text) override;
  std::string Save() const override;
  bool expected = true;
};

// The player stands within range (horizontally).
class Deco5 : public DecoratorBase {
 public:
  bool Check(EnemyBase *enemy) override;
  const char *GetName() const override;
  int GetType() const override { return 4; }
  bool Load(const std::string &text) override;
  std::string Save() const override;
  float range = 0.0f;
};

// The player moves.
class Deco6 : public DecoratorBase {
 public:
  bool Check(EnemyBase *enemy) override;
  const char *GetName() const override;
  int GetType() const override { return 5; }
};

// The attack hit the player.
class Deco7 : public DecoratorBase {
 public:
  bool Check(EnemyBase *enemy) override;
  const char *GetName() const override;
  int GetType() const override { return 6; }
};

// The attack cool-down has run out.
class Deco8 : public DecoratorBase {
 public:
  bool Check(EnemyBase *enemy) override;
  const char *GetName() const override;
  int GetType() const override { return 7; }
};

// The enemy stands at its spawn position (within 1 unit, in three dimensions), or not.
class Deco9 : public DecoratorBase {
 public:
  bool Check(EnemyBase *enemy) override;
  const char *GetName() const override;
  int GetType() const override { return 8; }
  bool Load(const std::string &text) override;
  std::string Save() const override;
  bool expected = true;
};

// The enemy has arrived at its navigation goal (or not).
class Deco10 : public DecoratorBase {
 public:
  bool Check(EnemyBase *enemy) override;
  const char *GetName() const override;
  int GetType() const override { return 9; }
  bool Load(const std::string &text) override;
  std::string Save() const override;
  bool expected = true;
};

// The named animation is current and has ended.
class Deco11 : public DecoratorBase {
 public:
  bool Check(EnemyBase *enemy) override;
  const char *GetName() const override;
  int GetType() const override { return 10; }
  bool Load(const std::string &text) override;
  std::string Save() const override;
  std::string animName;
};

// The detection level is above threshold (or not).
class Deco12 : public DecoratorBase {
 public:
  bool Check(EnemyBase *enemy) override;
  const char *GetName() const override;
  int GetType() const override { return 11; }
  bool Load(const std::string &text) override;
  std::string Save() const override;
  float threshold = 0.0f;
  bool expected = true;
};

// The dive sequence ended since the last check (the flag is consumed).
class Deco13 : public DecoratorBase {
 public:
  bool Check(EnemyBase *enemy) override;
  const char *GetName() const override;
  int GetType() const override { return 12; }
};

// ---- Functions ----------------------------------------------------------------------------------

// A new decorator of type 0 to 12 with its default parameters, owned by the caller; null otherwise.
DecoratorBase *CreateDecorator(int type);
// The display names of types 0 to 12 in type order (code page 932); works before the library starts.
std::vector<std::string> MakeDecoratorNameList(void);

