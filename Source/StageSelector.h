// StageSelector: the selected stage number, kept in the persistent scene for the editors and the
// stage objects.
#pragma once

#include <cstdint>

#include "GameObject.h"

class StageSelector : public GameObject {
 public:
  using GameObject::GameObject;

  int32_t stage = 0;
};
