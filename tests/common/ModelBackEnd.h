// The back end's part of the shared model pictures (ModelPictureTest.cpp), provided by each suite's
// front-end support.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "QnMemory.h"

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

// A back end's decoded pack (its loaded flag, image and code slots) kept aside, for the two above.
template <typename SLOT, size_t N> struct ASIDE_SHADER_PACK {
  int32_t Loaded = 0;
  uint8_t *Image = nullptr;
  SLOT Slots[N];
  void SetAside(int32_t &loaded, uint8_t *&image, SLOT (&slots)[N]) {
    Loaded = loaded, Image = image;
    std::memcpy(Slots, slots, sizeof(Slots));
    loaded = 0, image = nullptr;
    std::memset(slots, 0, sizeof(Slots));
  }
  void PutBack(int32_t &loaded, uint8_t *&image, SLOT (&slots)[N]) {
    Memory_Free(image);
    loaded = Loaded, image = Image;
    std::memcpy(slots, Slots, sizeof(Slots));
  }
};

}  // namespace frontendtest
