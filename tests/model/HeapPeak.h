// The heap's high-water mark over a stretch of a test: every allocation entry point of the library is
// wrapped at link time (tests/model/CMakeLists.txt), and each request raises the mark to the live total
// plus the size asked, so a request the heap refuses still counts.
#pragma once

#include <cstdint>

// Starts a stretch: the mark becomes the live total now.
void HeapPeak_Reset();
// The highest live total (or live total plus a request) since the last reset, in bytes.
int64_t HeapPeak_Get();
