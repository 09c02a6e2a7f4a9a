// Parameter panels and previews of decorators and tasks. Calls: Dear ImGui, the decorator and task
// classes, the enemy's view cone, the game's draw table, the code-page conversion of the CSV reader
// (the library's). State: none.

#include "BehaviorParamPanels.h"

#include <imgui.h>

#include <cstring>

#include "BehaviorDecorators.h"
#include "BehaviorTasks.h"
#include "BehaviorTreeView.h"
#include "EditorConstants.h"
#include "EnemyBase.h"
#include "GamePorts.h"
#include "GameVector.h"
#include "NavMesh.h"
#include "csvReader.h"

// ---- Constants ----------------------------------------------------------------------------------

const char *const MOVE_ANIMATION_NAMES[2] = {"RUN", "WALK"};

// The size includes the terminating zero, which leaves 29 bytes of UTF-8 text, or nine characters
// of three bytes each.
static constexpr int PANEL_NAME_BYTES = 30;
static constexpr uint32_t PANEL_BLUE = 0x0000FF;
static constexpr uint32_t PANEL_YELLOW = 0xFFFF00;
static constexpr uint32_t PANEL_WHITE = 0xFFFFFF;
static constexpr uint32_t PANEL_RED = 0xFF0000;
// Radians in one degree, pi / 180.
static constexpr float PANEL_DEGREE = 0.017453292f;

// ---- Internal functions -------------------------------------------------------------------------

static bool Panel_Gui(void) { return ImGui::GetCurrentContext() != nullptr; }

// A list box over the four found states; a number outside them shows the first and is left alone
// unless the designer picks one.
static void Panel_FoundState(int *state) {
  int current = *state >= 0 && *state < FOUND_STATE_NAME_COUNT ? *state : 0;
  // ListBox stands first so that the widget is drawn on each call whatever the second test says.
  // With state 7 the list shows entry 0, and without a pick both tests fail and 7 stays; with a
  // valid state the write-back changes nothing unless a pick was made.
  if (ImGui::ListBox("listbox\n(FindSelect)", &current, FoundStateNames, FOUND_STATE_NAME_COUNT, 4) ||
      (*state >= 0 && *state < FOUND_STATE_NAME_COUNT)) *state = current;
}

// ---- Public functions ---------------------------------------------------------------------------

int FindListSelection(const char *const *entries, int count, const std::string &name) {
  // The comparison is by content and case-sensitive, and the first match wins.
  for (int i = 0; i < count; ++i) {
    if (name == entries[i]) return i;
  }
  return 0;
}

// Makes no context check of its own, so a caller must have made sure that Dear ImGui is running,
// as ShowTaskParameters does. The name is written back on each call and not just after a pick, so
// a task whose animation is neither RUN nor WALK becomes RUN once its panel is shown.
void ShowMoveParameters(float *speed, std::string *animationName) {
  ImGui::InputFloat("Speed", speed, 0.0f, 0.0f, "%.3f");
  int current = FindListSelection(MOVE_ANIMATION_NAMES, 2, *animationName);
  ImGui::ListBox("listbox\n(AnimationSelect)", &current, MOVE_ANIMATION_NAMES, 2, 2);
  *animationName = MOVE_ANIMATION_NAMES[current];
}

void ShowDecoratorParameters(DecoratorBase *decorator) {
  if (!Panel_Gui() || decorator == nullptr) return;
  // The type number decides the static_cast below, so it must name the decorator's real class; a
  // mismatch would edit memory as the wrong type.
  const int type = decorator->GetType();
  // Leaving before TreeNode keeps decorators without parameters from showing an empty node.
  if (type == 5 || type == 6 || type == 7 || type == 12) return;  // nothing to set
  // Names are stored in code page 932 while Dear ImGui expects UTF-8. A closed node returns false
  // and has pushed nothing, so this return must skip TreePop.
  if (!ImGui::TreeNode(Cp932ToUtf8(decorator->GetName()).c_str())) return;
  switch (type) {
    case 0: ImGui::InputFloat("Rdius", &static_cast<Deco1 *>(decorator)->extraRadius, 0.0f, 0.0f, "%.3f"); break;
    case 1: {
      Deco2 *d = static_cast<Deco2 *>(decorator);
      Panel_FoundState(&d->state);
      ImGui::Checkbox("Only", &d->expected);
      break;
    }
    case 2: {
      Deco3 *d = static_cast<Deco3 *>(decorator);
      ImGui::SliderFloat("Angle", &d->angle, 1.0f, 180.0f, "%.3f");
      ImGui::InputFloat("EyesHot", &d->range, 0.0f, 0.0f, "%.3f");
      break;
    }
    case 3: ImGui::Checkbox("Flag", &static_cast<Deco4 *>(decorator)->expected); break;
    case 4: ImGui::InputFloat("Area", &static_cast<Deco5 *>(decorator)->range, 0.0f, 0.0f, "%.3f"); break;
    case 8: ImGui::Checkbox("Flag", &static_cast<Deco9 *>(decorator)->expected); break;
    case 9: ImGui::Checkbox("EndFlag", &static_cast<Deco10 *>(decorator)->expected); break;
    case 10: {
      char buffer[PANEL_NAME_BYTES] = {};
      // The name is replaced only when the widget reports an edit; otherwise animName stays as it
      // was.
      if (ImGui::InputText("\xE3\x82\xA2\xE3\x83\x8B\xE3\x83\xA1\xE3\x83\xBC\xE3\x82\xB7\xE3\x83\xA7\xE3\x83\xB3", buffer, sizeof(buffer))) {
        static_cast<Deco11 *>(decorator)->animName = buffer;
      }
      break;
    }
    case 11: {
      Deco12 *d = static_cast<Deco12 *>(decorator);
      // Dear ImGui takes the widget's identity from the part after ###, so the visible text can
      // change with the flag while the checkbox remains the same widget.
      ImGui::Checkbox(d->expected ? "\xE4\xBB\xA5\xE4\xB8\x8A###above" : "\xE4\xBB\xA5\xE4\xB8\x8B###above", &d->expected);
      ImGui::TextUnformatted("\xE7\x99\xBA\xE8\xA6\x8B\xE5\xBA\xA6(1.0 = 100\xEF\xBC\x85)");
      ImGui::InputFloat("x100", &d->threshold, 0.0f, 1.0f, "%.3f");
      break;
    }
    default: break;
  }
  // Balances the TreeNode that returned true; a case that returned from inside the switch would
  // leave the tree stack unbalanced.
  ImGui::TreePop();
}

void ShowTaskParameters(TaskBase *task) {
  if (!Panel_Gui() || task == nullptr) return;
  const int type = task->GetType();
  // A task type that gains parameters has to be added both here and to the switch, or its panel
  // will not open.
  if (type != 2 && type != 4 && type != 9 && type != 6 && type != 7 && type != 8) return;
  if (!ImGui::TreeNode(Cp932ToUtf8(task->GetName()).c_str())) return;
  switch (type) {
    case 2: {
      Task3 *t = static_cast<Task3 *>(task);
      ImGui::SliderFloat("Angle1", &t->angleA, -180.0f, 180.0f, "%.3f");
      ImGui::SliderFloat("Angle2", &t->angleB, -180.0f, 180.0f, "%.3f");
      ImGui::InputFloat("Time", &t->interval, 0.0f, 0.0f, "%.3f");
      break;
    }
    // The patrol and navigation tasks hold the same pair of fields in separate classes, so each
    // needs its own cast before sharing one panel.
    case 4: ShowMoveParameters(&static_cast<Task5 *>(task)->speed, &static_cast<Task5 *>(task)->animName); break;
    case 9: ShowMoveParameters(&static_cast<Task10 *>(task)->speed, &static_cast<Task10 *>(task)->animName); break;
    case 6: Panel_FoundState(&static_cast<Task7 *>(task)->state); break;
    case 7: ImGui::InputFloat("Seconds", &static_cast<Task8 *>(task)->seconds, 0.0f, 0.0f, "%.3f"); break;
    case 8: ImGui::InputFloat("Seconds", &static_cast<Task9 *>(task)->seconds, 0.0f, 0.0f, "%.3f"); break;
    default: break;
  }
  ImGui::TreePop();
}

void DrawDecoratorPreview(EnemyBase *enemy, DecoratorBase *decorator) {
  if (enemy == nullptr || decorator == nullptr) return;
  if (decorator->GetType() == 0) {
    const float radius = static_cast<Deco1 *>(decorator)->extraRadius;
    // Writes the same field as Deco1::Check, so the enemy shows the edited radius without the tree
    // having to run.
    enemy->hearingRange = radius;
    const VEC3F p = enemy->GetPosition();
    // A flat cone, apex at the feet and base 1 unit up: a ring on the ground.
    GameDraw().drawCone3D(p, p + VEC3F{0.0f, 1.0f, 0.0f}, radius, 4, PANEL_BLUE, PANEL_BLUE, 0);
  } else if (decorator->GetType() == 2) {
    const Deco3 *d = static_cast<Deco3 *>(decorator);
    // The edited values must reach the enemy before DrawViewCone is called, since the cone is
    // given no parameters of its own.
    enemy->viewAngle = d->angle;
    enemy->viewRange = d->range;
    enemy->DrawViewCone();
  }
}

void DrawTaskPreview(EnemyBase *enemy, TaskBase *task) {
  if (enemy == nullptr || task == nullptr) return;
  const GameDrawFunctions &draw = GameDraw();
  if (task->GetType() == 2) {
    const Task3 *t = static_cast<Task3 *>(task);
    // The arms start 100 units above the enemy's position, clear of the ground.
    const VEC3F s = enemy->GetPosition() + VEC3F{0.0f, 100.0f, 0.0f};
    const struct {
      float angle;
      uint32_t colour;
    } arms[] = {{t->angleA, PANEL_YELLOW}, {t->angleB, PANEL_WHITE}};
    for (const auto &arm : arms) {
      // Angle 0 gives an arm of 100 units along world +z. The enemy's own rotation is not added,
      // which matches Task3::Run, where the angles are world directions too.
      const VEC3F end = s + Transformed(VEC3F{0.0f, 0.0f, 100.0f}, Mat4F_RotationY(arm.angle * PANEL_DEGREE));
      draw.drawCapsule3D(s, end, 8.0f, 4, arm.colour, arm.colour, 1);
    }
  } else if (task->GetType() == 9) {
    const auto &path = enemy->aiContext->path;
    // Joins neighbouring polygon centres, so a path of four polygons gives three capsules.
    // Starting at 1 means that an empty path or a single polygon draws nothing.
    for (size_t i = 1; i < path.size(); ++i) {
      draw.drawCapsule3D(path[i - 1]->center, path[i]->center, 4.0f, 4, PANEL_RED, PANEL_RED, 1);
    }
  }
}
