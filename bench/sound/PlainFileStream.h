// The sound benchmarks' data stream for the decoder: a plain file descriptor that keeps its own
// position, as the library's file layer does (the peers read through plain descriptors too).
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>

#include "QnSoundConvert.h"

namespace benchsound {

struct PlainFile {
  int fd;
  int64_t position, size;
};
inline PlainFile *File(uintptr_t s) { return reinterpret_cast<PlainFile *>(s); }
inline int64_t FileTell(uintptr_t s) { return File(s)->position; }
inline int FileSeek(uintptr_t s, int64_t offset, int origin) {
  PlainFile *f = File(s);
  const int64_t base = origin == SEEK_SET ? 0 : origin == SEEK_CUR ? f->position : f->size;
  if (base + offset < 0 || lseek(f->fd, base + offset, SEEK_SET) < 0) return -1;
  f->position = base + offset;
  return 0;
}
inline uint64_t FileRead(void *buffer, uint64_t item, uint64_t count, uintptr_t s) {
  PlainFile *f = File(s);
  uint64_t done = 0;
  while (done < item * count) {
    const ssize_t got = read(f->fd, static_cast<uint8_t *>(buffer) + done, item * count - done);
    if (got <= 0) break;
    done += uint64_t(got);
  }
  f->position += int64_t(done);
  return item != 0 ? done / item : 0;
}
inline int FileEof(uintptr_t s) { return File(s)->position >= File(s)->size; }
inline int FileIdle(uintptr_t) { return 1; }
inline int FileClose(uintptr_t s) {
  close(File(s)->fd);
  delete File(s);
  return 0;
}
inline const STREAM_FUNCTIONS FILE_FUNCTIONS = {FileTell, FileSeek, FileRead, FileEof, FileIdle, FileClose};

}  // namespace benchsound
