// Enemy_Fox: the enemy kind of spawn markers named "fox" (and "fox_..."); an EnemyBase whose
// kind constants (body capsule, head-top frame) the enemy manager applies at spawn.
#pragma once

#include "EnemyBase.h"

class Enemy_Fox : public EnemyBase {
 public:
  ~Enemy_Fox() override;
};
