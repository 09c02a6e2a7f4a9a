// The code pages the character tests name, by their numbers.
#pragma once

inline constexpr int kSjis = 932, kUtf16 = 1200, kUtf16Be = 1201, kUtf32 = 32766, kUtf8 = 65001, kAscii = 32765;
