// The three enemy kinds and the constants the enemy manager applies to each at spawn: the ends and
// radius of the body capsule and the name of the model's head-top frame. A spawn marker's kind text
// is its name up to the first "_".
#pragma once

#include <string>

#include "Quenra.h"

class EnemyBase;

// ---- Records ------------------------------------------------------------------------------------

struct EnemyKind {
  const char *kindText;
  VEC3F capsuleTop;  // relative to the enemy's position
  VEC3F capsuleBottom;
  float capsuleRadius;
  const char *headFrameName;
  EnemyBase *(*create)(void);
};

// ---- Functions ----------------------------------------------------------------------------------

// The kind of a kind text ("tim", "fox", "claire", compared exactly), or null.
const EnemyKind *FindEnemyKind(const std::string &kindText);
