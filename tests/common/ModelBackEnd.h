// The back end's part of the shared model pictures (ModelPictureTest.cpp), provided by each suite's
// front-end support.
#pragma once

#include <cstdint>

namespace frontendtest {

// Draw calls the model renderer has made so far.
int64_t ModelDrawCalls();
// Whether models are drawn through the model shaders (else through the fixed-function pipeline).
bool ModelShadersInUse();

}  // namespace frontendtest
