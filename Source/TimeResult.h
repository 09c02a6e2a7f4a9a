// TimeResult: the play time of the last run, kept in the persistent scene. The player counts it up,
// the play scene clears it at its start and the result scene shows it.
#pragma once

#include "GameObject.h"

class TimeResult : public GameObject {
 public:
  using GameObject::GameObject;

  float minutes = 0.0f;
  float seconds = 0.0f;
  float frames = 0.0f;
};
