// The few runtime-core services the software renderer calls, for its native Linux benchmark build:
// the renderer's sources are portable, the library's allocator and log are Windows code.

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "QnBase.h"
#include "QnLog.h"
#include "QnMemory.h"

void *Memory_Alloc(uint64_t size, const char *, int) { return std::malloc(size != 0 ? size : 1); }
void *Memory_Calloc(uint64_t size, const char *, int) { return std::calloc(1, size != 0 ? size : 1); }
int Memory_Free(void *address) {
  std::free(address);
  return 0;
}

int Log_PrintfUtf16(const char16_t *format, ...) {
  for (const char16_t *p = format; *p != 0; ++p) std::fputc(*p < 128 ? char(*p) : '?', stderr);
  std::fputc('\n', stderr);
  return 0;
}

void Base_SinCos(float angle, float *sine, float *cosine) {
  *sine = float(std::sin(double(angle)));
  *cosine = float(std::cos(double(angle)));
}
