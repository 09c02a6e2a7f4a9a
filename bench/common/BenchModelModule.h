// The model module started without a device, for the benchmarks of the model readers and of
// collision: the module starts only when the graphics module says a device is there, and nothing
// these benchmarks time ever reaches one.
#pragma once

#include "QnBase.h"
#include "QnChar.h"
#include "QnGraphics.h"
#include "QnMemory.h"
#include "QnModel.h"

namespace bench {

// What the library's own start-up readies before the model module: the character formats of file
// names.
inline void PrepareModelModule() { Char_SetupDefaultFormats(); }

// 0 when the model module started.
inline int StartModelModule() {
  Memory_Initialize();
  PrepareModelModule();
  g_GraphicsSystem.HardwareActive = 1;
  return MV1InitializeModule();
}

}  // namespace bench
