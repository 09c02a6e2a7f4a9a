// Enemy_Fox: nothing beyond EnemyBase; the destructor runs the base's.

#include "Enemy_Fox.h"

Enemy_Fox::~Enemy_Fox() = default;
