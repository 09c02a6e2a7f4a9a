// The built-in shader packs of the back ends: a table pack's code objects by slot.
#pragma once

#include <cstdint>
#include <vector>

namespace PyrelithRenderer {

// The pack's code objects, empty when it does not decode into the given number of slots.
std::vector<std::vector<uint8_t>> DecodeShaderPack(const char *text, int slots);

}  // namespace PyrelithRenderer
