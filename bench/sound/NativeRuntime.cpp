// The runtime-core services the sound decoder calls, for its native Linux benchmark build: the
// decoder's sources are portable, the library's allocator and text functions are Windows-bound
// code, and the Windows decoding methods and the alternative Vorbis reader (Tremor, built for
// Windows only) are left out: they refuse every file here, and the benchmarks never choose them.

#include <cstdlib>

#include "QnMemory.h"
#include "QnSoundConvert.h"

void *Memory_Alloc(uint64_t size, const char *, int) { return std::malloc(size != 0 ? size : 1); }
int Memory_Free(void *address) {
  std::free(address);
  return 0;
}

int SoundConvert_Platform_Initialize(void) { return 0; }
int SoundConvert_Platform_Terminate(void) { return 0; }
int SoundConvert_Platform_Setup(SOUND_CONVERT_DATA *, const DATA_STREAM *, int32_t) { return -1; }
int SoundConvert_Platform_Convert(SOUND_CONVERT_DATA *) { return -1; }
int SoundConvert_Platform_SeekSample(SOUND_CONVERT_DATA *, int64_t) { return -1; }
int64_t SoundConvert_Platform_GetDecodedSize(SOUND_CONVERT_DATA *) { return 0; }
int SoundConvert_Platform_Close(SOUND_CONVERT_DATA *) { return 0; }

const SOUND_VORBIS_READER SoundConvert_TremorReader = {u"Tremor (not in the native build)",
                                                       [](void *, DATA_STREAM *) { return -1; },
                                                       [](void *, int *, long *) { return -1; },
                                                       [](void *, char ***, int *count) { *count = 0; },
                                                       [](void *, uint8_t *, int, int) { return -1L; },
                                                       [](void *, int64_t) { return -1; },
                                                       [](void *) { return int64_t(-1); },
                                                       [](void *) {}};

// Loop comments' numbers: white space, an optional sign, digits.
int64_t Char_StrToInt64(int, const void *string) { return std::strtoll(static_cast<const char *>(string), nullptr, 10); }
