// The decorator types: their checks, parameter texts, factory and display names. Calls: the enemy,
// its AI context, its animator and the player, the enemy model table (head frame) and the library's
// vector maths. No state of its own. This file holds code page 932 text (compiled with
// -fexec-charset=CP932).

#include "BehaviorDecorators.h"

#include <cmath>

#include "EnemyBase.h"

// ---- Constants ----------------------------------------------------------------------------------

static const char *const DECORATOR_NAMES[DECORATOR_TYPE_COUNT] = {
    "足音判定", "発見状態", "視野判定",   "被り",   "攻撃範囲", "Player動", "攻撃判定",
    "攻撃時間", "初期位置", "ナビ状態", "アニメ終了", "発見度",   "攻撃終了",
};

// Kept squared so that Deco9 can compare without a square root; a radius of 2 units would be
// entered as 4.0.
static constexpr float DECORATOR_SPAWN_RADIUS_SQUARED = 1.0f;

// ---- Internal functions -------------------------------------------------------------------------

static float Deco_HorizontalDistanceSquared(VEC3F a, VEC3F b) {
  // Height is left out, so an enemy on the floor above the player measures as near as one beside
  // it. The result stays squared, and callers must compare it with a squared radius.
  const float dx = a.x - b.x;
  const float dz = a.z - b.z;
  return dx * dx + dz * dz;
}

// ---- Public functions: decorators ---------------------------------------------------------------

bool Deco1::Check(EnemyBase *enemy) {
  // Stored ahead of the early returns, so the enemy carries this node's radius even when there is
  // no player or no noise.
  enemy->hearingRange = extraRadius;
  if (enemy->player == nullptr) return false;
  const float radius = enemy->player->GetNoiseRadius();
  // A silent player is not heard however large extraRadius is; the negated form also turns away a
  // NaN radius.
  if (!(radius > 0.0f)) return false;
  const float reach = radius + extraRadius;
  // The edge counts as heard: noise 300 plus extraRadius 200 gives a reach of 500, and a player
  // 300 away in x and 400 in z has 90000 + 160000 = 250000, which just passes.
  return Deco_HorizontalDistanceSquared(enemy->transform.position, enemy->player->GetPosition()) <= reach * reach;
}
const char *Deco1::GetName() const { return DECORATOR_NAMES[0]; }
bool Deco1::Load(const std::string &text) { return LoadParamFloat(text, &extraRadius); }
std::string Deco1::Save() const { return ParamFloat(extraRadius); }

// Comparing the match with expected gives both senses from one test: with state 2 and expected
// false, found state 2 yields false and found state 1 yields true.
bool Deco2::Check(EnemyBase *enemy) { return (enemy->aiContext->foundState == state) == expected; }
const char *Deco2::GetName() const { return DECORATOR_NAMES[1]; }
bool Deco2::Load(const std::string &text) {
  ParamValues values(text);
  // Values are read in the order Save writes them, so a change to one side needs the same change
  // on the other.
  values.NextInt(&state);
  values.NextBool(&expected);
  return values.ok;
}
std::string Deco2::Save() const { return ParamInt(state) + ParamBool(expected); }

bool Deco3::Check(EnemyBase *enemy) {
  enemy->viewAngle = angle;
  enemy->viewRange = range;
  if (enemy->player == nullptr) {
    enemy->playerInView = false;
    return false;
  }
  const MAT4F head = GetEnemyModelFunctions().getFrameWorldMatrix(enemy->modelHandle, enemy->headFrame);
  // The fourth row of the head's world matrix is its translation, so sight starts at the head
  // frame and not at the enemy's own position.
  const VEC3F headPosition = {head.m[3][0], head.m[3][1], head.m[3][2]};
  const VEC3F player = enemy->player->GetPosition();
  // The y part is zeroed here and in forward, so neither the range nor the cone takes height or
  // the head's pitch into the angle.
  const VEC3F toPlayer = {player.x - headPosition.x, 0.0f, player.z - headPosition.z};
  if (Vec3F_Length(&toPlayer) > range) {
    enemy->playerInView = false;
    return false;
  }
  // The head faces its local negative z. A point range units ahead is carried into the world, and
  // taking the head position away again leaves the facing direction.
  const VEC3F ahead = {0.0f, 0.0f, -range};
  VEC3F forward;
  Vec3F_SetTransformed(&forward, &ahead, &head);
  forward = {forward.x - headPosition.x, 0.0f, forward.z - headPosition.z};
  const VEC3F a = Vec3F_Normalized(toPlayer);
  const VEC3F b = Vec3F_Normalized(forward);
  // The cosine falls as the angle grows, so a larger dot product means a smaller angle: with angle
  // 60 the limit is 0.5, and a player 45 degrees off gives about 0.71 and is in view.
  enemy->playerInView = Vec3F_Dot(&a, &b) > std::cos(angle * ENEMY_DEGREE);
  // playerInView keeps the range and cone result alone; sightBlocked affects the returned value,
  // so the field can be true while the check fails.
  return enemy->playerInView && !enemy->sightBlocked;
}
const char *Deco3::GetName() const { return DECORATOR_NAMES[2]; }
bool Deco3::Load(const std::string &text) {
  ParamValues values(text);
  values.NextFloat(&angle);
  values.NextFloat(&range);
  return values.ok;
}
std::string Deco3::Save() const { return ParamFloat(angle) + ParamFloat(range); }

// Without a player the check fails for either value of expected.
bool Deco4::Check(EnemyBase *enemy) { return enemy->player != nullptr && enemy->player->IsWearing() == expected; }
const char *Deco4::GetName() const { return DECORATOR_NAMES[3]; }
bool Deco4::Load(const std::string &text) { return LoadParamBool(text, &expected); }
std::string Deco4::Save() const { return ParamBool(expected); }

bool Deco5::Check(EnemyBase *enemy) {
  enemy->attackRange = range;
  if (enemy->player == nullptr) return false;
  return Deco_HorizontalDistanceSquared(enemy->transform.position, enemy->player->GetPosition()) <= range * range;
}
const char *Deco5::GetName() const { return DECORATOR_NAMES[4]; }
bool Deco5::Load(const std::string &text) { return LoadParamFloat(text, &range); }
std::string Deco5::Save() const { return ParamFloat(range); }

bool Deco6::Check(EnemyBase *enemy) {
  // The magnitude is tested, so a negative speed counts as movement too.
  return enemy->player != nullptr && std::fabs(enemy->player->GetCurrentSpeed()) > 0.0f;
}
const char *Deco6::GetName() const { return DECORATOR_NAMES[5]; }

bool Deco7::Check(EnemyBase *enemy) { return enemy->attackHit; }
const char *Deco7::GetName() const { return DECORATOR_NAMES[6]; }

bool Deco8::Check(EnemyBase *enemy) { return enemy->attackCooldown <= 0.0f; }
const char *Deco8::GetName() const { return DECORATOR_NAMES[7]; }

bool Deco9::Check(EnemyBase *enemy) {
  const VEC3F d = {enemy->transform.position.x - enemy->spawnTransform.position.x,
                   enemy->transform.position.y - enemy->spawnTransform.position.y,
                   enemy->transform.position.z - enemy->spawnTransform.position.z};
  // An offset of (1, 0, 0) sums to 1 and counts as at the spawn point, while (1, 1, 0) sums to 2
  // and does not.
  return (d.x * d.x + d.y * d.y + d.z * d.z <= DECORATOR_SPAWN_RADIUS_SQUARED) == expected;
}
const char *Deco9::GetName() const { return DECORATOR_NAMES[8]; }
bool Deco9::Load(const std::string &text) { return LoadParamBool(text, &expected); }
std::string Deco9::Save() const { return ParamBool(expected); }

bool Deco10::Check(EnemyBase *enemy) { return enemy->aiContext->navArrived == expected; }
const char *Deco10::GetName() const { return DECORATOR_NAMES[9]; }
bool Deco10::Load(const std::string &text) { return LoadParamBool(text, &expected); }
std::string Deco10::Save() const { return ParamBool(expected); }

bool Deco11::Check(EnemyBase *enemy) { return enemy->animator->IsEnd(animName); }
const char *Deco11::GetName() const { return DECORATOR_NAMES[10]; }
bool Deco11::Load(const std::string &text) {
  ParamValues values(text);
  values.NextString(&animName);
  return values.ok;
}
// The name is escaped before the closing underscore is added, so that underscore is not escaped
// with it.
std::string Deco11::Save() const { return EscapeParamText(animName) + "_"; }

bool Deco12::Check(EnemyBase *enemy) { return (enemy->aiContext->detectionLevel > threshold) == expected; }
const char *Deco12::GetName() const { return DECORATOR_NAMES[11]; }
bool Deco12::Load(const std::string &text) {
  ParamValues values(text);
  values.NextFloat(&threshold);
  values.NextBool(&expected);
  return values.ok;
}
std::string Deco12::Save() const { return ParamFloat(threshold) + ParamBool(expected); }

bool Deco13::Check(EnemyBase *enemy) {
  if (!enemy->attackFinished) return false;
  // Clearing the flag makes one finished attack pass one check; a second Deco13 tested afterwards
  // on the same enemy sees false until Task1 sets it again.
  enemy->attackFinished = false;
  return true;
}
const char *Deco13::GetName() const { return DECORATOR_NAMES[12]; }

// The case numbers must agree with each class's GetType, because the parameter panels cast by that
// number.
DecoratorBase *CreateDecorator(int type) {
  switch (type) {
    case 0: return new Deco1();
    case 1: return new Deco2();
    case 2: return new Deco3();
    case 3: return new Deco4();
    case 4: return new Deco5();
    case 5: return new Deco6();
    case 6: return new Deco7();
    case 7: return new Deco8();
    case 8: return new Deco9();
    case 9: return new Deco10();
    case 10: return new Deco11();
    case 11: return new Deco12();
    case 12: return new Deco13();
    default: return nullptr;
  }
}

std::vector<std::string> MakeDecoratorNameList(void) {
  std::vector<std::string> names;
  for (int type = 0; type < DECORATOR_TYPE_COUNT; ++type) {
    // The result is used without a null test, so CreateDecorator must cover each number below
    // DECORATOR_TYPE_COUNT. The temporary object is deleted at the end of each pass, after its
    // name has been copied.
    std::unique_ptr<DecoratorBase> decorator(CreateDecorator(type));
    names.push_back(decorator->GetName());
  }
  return names;
}
