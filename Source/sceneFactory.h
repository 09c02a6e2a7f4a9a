// The scene factory: turns the requested scene name (nextSceneName) into a new scene.
#pragma once

#include <string>

class SceneBase;

// Builds the scene named by nextSceneName; loadTarget is the scene the loading scene leads to. A name
// the factory does not know is reported in a message box ("SceneFactory") and gives null: the frame
// loop runs on with the persistent scene until another change is asked for.
SceneBase *SceneFactory(const std::string &loadTarget);
