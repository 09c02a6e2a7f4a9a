// The status window's parameter panels of decorators and tasks (Dear ImGui widgets bound to their
// fields) and the 3D previews of what some parameters mean around the edited enemy.
#pragma once

#include <string>

class DecoratorBase;
class EnemyBase;
class TaskBase;

// ---- Constants ----------------------------------------------------------------------------------

extern const char *const MOVE_ANIMATION_NAMES[2];  // "RUN", "WALK"

// ---- Functions ----------------------------------------------------------------------------------

void ShowDecoratorParameters(DecoratorBase *decorator);
void ShowTaskParameters(TaskBase *task);
void ShowMoveParameters(float *speed, std::string *animationName);
void DrawDecoratorPreview(EnemyBase *enemy, DecoratorBase *decorator);
void DrawTaskPreview(EnemyBase *enemy, TaskBase *task);
// The list entry shown for a value: the index of the entry equal to name, 0 when none matches.
int FindListSelection(const char *const *entries, int count, const std::string &name);
