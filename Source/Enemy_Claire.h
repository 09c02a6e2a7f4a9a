// Enemy_Claire: the enemy kind of spawn markers named "claire" (and "claire_..."); an EnemyBase whose
// kind constants (body capsule, head-top frame) the enemy manager applies at spawn.
#pragma once

#include "EnemyBase.h"

class Enemy_Claire : public EnemyBase {
 public:
  ~Enemy_Claire() override;
};
