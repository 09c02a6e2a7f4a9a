// The scene factory: turns the requested scene name (nextSceneName) into a new scene.
#pragma once

#include <string>

class SceneBase;

// Builds the scene named by nextSceneName; loadTarget is the scene the loading scene leads to. A name
// the factory does not know is reported in a message box ("SceneFactory") and fails the assertion;
// past it the result is null.
SceneBase *SceneFactory(const std::string &loadTarget);
