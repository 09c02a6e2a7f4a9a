// Enemy_Timmy: nothing beyond EnemyBase; the destructor runs the base's.

#include "Enemy_Timmy.h"

Enemy_Timmy::~Enemy_Timmy() = default;
