// Helpers shared by the file-layer and archive tests: scratch folders below the run directory, data of
// a few shapes, and buffers that end at an inaccessible page (a read or write past the end faults at once).
#pragma once

#include <windows.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "FileBytes.h"
#include "GuardedBuffer.h"
#include "ScratchDir.h"

namespace filetest {

namespace fs = std::filesystem;

using testscratch::ScratchDir;

// Data of a few shapes: text-like (compresses), random (does not), runs and a byte ramp.
inline std::vector<uint8_t> MakeData(size_t size, uint32_t seed, int shape) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> data(size);
  static const char *words[] = {"quill ", "shadow ", "guard ", "lantern ", "stage\r\n", "0.125,", "enemy "};
  for (size_t i = 0; i < size;) {
    switch (shape % 4) {
      case 0: {
        const char *w = words[rng() % 7];
        for (size_t k = 0; w[k] && i < size; ++k) data[i++] = uint8_t(w[k]);
        break;
      }
      case 1: data[i++] = uint8_t(rng()); break;
      case 2: {
        const uint8_t v = uint8_t(rng() % 4);
        for (size_t run = rng() % 300; run-- && i < size;) data[i++] = v;
        break;
      }
      default: data[i] = uint8_t(i * 7 + i / 256); ++i; break;
    }
  }
  return data;
}

using uqtest::GuardedBuffer;

}  // namespace filetest
