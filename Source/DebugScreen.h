// DebugScreen: a persistent object of the boot scene with no state and no behaviour of its own.
#pragma once

#include "GameObject.h"

class DebugScreen : public GameObject {
 public:
  using GameObject::GameObject;
};
