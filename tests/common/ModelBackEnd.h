// The back end's part of the shared model pictures (ModelPictureTest.cpp), provided by each suite's
// front-end support.
#pragma once

#include <cstdint>

namespace frontendtest {

// Draw calls the model renderer has made so far.
int64_t ModelDrawCalls();
// Whether models are drawn through the model shaders (else through the fixed-function pipeline).
bool ModelShadersInUse();
// Whether the back end's model shader pack is decoded. The decoded pack set aside (the back end then
// holds none, and decodes it again when asked), and put back in place of whatever was decoded
// meanwhile: decoding it again costs seconds on Direct3D 9.
bool ModelShaderPackLoaded();
void SetModelShaderPackAside();
void PutModelShaderPackBack();

}  // namespace frontendtest
