// Enemy_Claire: nothing beyond EnemyBase; the destructor runs the base's.

#include "Enemy_Claire.h"

Enemy_Claire::~Enemy_Claire() = default;
