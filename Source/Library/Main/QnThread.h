// Quenra's locks and threads: a recursive critical section that remembers its last locker, and a
// library thread that parks itself on start until its creator resumes it. The records hold the
// system's objects opaquely, so the portable modules that keep them need no system header; the
// platform implements these functions (Windows/QnThreadWin.cpp).
#pragma once

#include <cstdint>

// ---- Constants -----------------------------------------------------------------------------------

static constexpr int CRITSEC_FILE_BYTES = 512;  // last locker's path, terminator included
// Room for the system's critical section (40 bytes on 64-bit Windows; checked where it is used).
static constexpr int CRITSEC_SECTION_BYTES = 40;

// ---- Records -------------------------------------------------------------------------------------

struct TRACKED_CRITICAL_SECTION {
  alignas(8) unsigned char Section[CRITSEC_SECTION_BYTES];  // the recursive system lock
  char File[CRITSEC_FILE_BYTES];      // last locker's source file (at most 511 characters)
  int32_t Line;                       // last locker's line
  uint32_t ThreadId;                  // last locker's thread
};

struct THREAD_RECORD;
typedef void (*THREAD_ENTRY)(THREAD_RECORD *record, void *argument);

struct THREAD_RECORD {
  THREAD_ENTRY Entry;
  void *Argument;
  void *Thread;         // the system's thread handle; null when no thread exists
  uint32_t ThreadId;
  // Parking: the thread waits on WakeEvent while Parked is 1; a resume clears Parked first and then
  // signals, so a resume issued before the thread reaches its wait is never lost.
  void *WakeEvent;
  volatile int32_t Parked;
};

// ---- Functions -----------------------------------------------------------------------------------

int CritSec_Initialize(TRACKED_CRITICAL_SECTION *section);
int CritSec_Delete(TRACKED_CRITICAL_SECTION *section);
int CritSec_Lock(TRACKED_CRITICAL_SECTION *section, const char *file, int line);
int CritSec_Unlock(TRACKED_CRITICAL_SECTION *section);
// How many times a lock attempt spins on a busy lock before the thread sleeps.
int CritSec_SetSpinCount(TRACKED_CRITICAL_SECTION *section, int spins);

// Locks with the caller's own file and line.
#define CRITSEC_LOCK(section) CritSec_Lock((section), __FILE__, __LINE__)

// Creates the thread parked: it runs entry(record, argument) after the first OSThread_Resume.
int OSThread_Create(THREAD_RECORD *record, THREAD_ENTRY entry, void *argument);
// 1 when the thread was parked and now runs, 0 when it was not parked.
int OSThread_Resume(THREAD_RECORD *record);
// Parks the calling library thread until another thread resumes it.
void OSThread_SuspendCurrent(void);
void OSThread_Delete(THREAD_RECORD *record);
int OSThread_IsValid(const THREAD_RECORD *record);
uint32_t OSThread_GetCurrentId(void);
// Levels 0 lowest, 1 below normal, 2 normal, 3 highest; others are ignored.
void OSThread_SetPriority(THREAD_RECORD *record, int level);
void OSThread_Sleep(int milliseconds);
