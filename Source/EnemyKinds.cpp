// The enemy kind table. Calls: the kinds' constructors. State: the constant table.

#include "EnemyKinds.h"

#include "Enemy_Claire.h"
#include "Enemy_Fox.h"
#include "Enemy_Timmy.h"

// ---- Constants ----------------------------------------------------------------------------------

static EnemyBase *EnemyKind_CreateTimmy(void) { return new Enemy_Timmy(); }
// Hands back a bare pointer that the caller must own; SpawnEnemy puts it in the manager's list,
// whose destructor deletes it.
static EnemyBase *EnemyKind_CreateFox(void) { return new Enemy_Fox(); }
static EnemyBase *EnemyKind_CreateClaire(void) { return new Enemy_Claire(); }

// A new kind needs a row here and a create function above. FindEnemyKind returns pointers into
// this table, which stay valid because it is static and constant.
static const EnemyKind ENEMY_KINDS[] = {
    {"tim", {0.0f, 200.0f, 0.0f}, {0.0f, -30.0f, 0.0f}, 60.0f, "mixamorig6:HeadTop_End", EnemyKind_CreateTimmy},
    {"fox", {0.0f, 180.0f, 0.0f}, {0.0f, -30.0f, 0.0f}, 60.0f, "mixamorig:HeadTop_End", EnemyKind_CreateFox},
    {"claire", {0.0f, 180.0f, 0.0f}, {0.0f, -30.0f, 0.0f}, 50.0f, "mixamorig6:HeadTop_End", EnemyKind_CreateClaire},
};

// ---- Public functions ---------------------------------------------------------------------------

const EnemyKind *FindEnemyKind(const std::string &kindText) {
  for (const EnemyKind &kind : ENEMY_KINDS) {
    // The match is exact and case-sensitive, so "Fox" or "tim2" finds nothing.
    if (kindText == kind.kindText) return &kind;
  }
  return nullptr;
}
