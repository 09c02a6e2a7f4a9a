// Enemy_Timmy: the enemy kind of spawn markers named "tim" (and "tim_..."); an EnemyBase whose
// kind constants (body capsule, head-top frame) the enemy manager applies at spawn.
#pragma once

#include "EnemyBase.h"

class Enemy_Timmy : public EnemyBase {
 public:
  ~Enemy_Timmy() override;
};
