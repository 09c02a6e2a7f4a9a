// Critical sections and threads of the library, over the Windows function table (QnWinAPI).
// Each record belongs to its creator; this module keeps only the calling thread's record pointer.
// Threads park on an event rather than suspending themselves, so that a resume that arrives before
// a new thread reaches its wait still wakes it.

#include "QnThread.h"
#include "QnWinAPI.h"

#include <cstring>

// ---- Constants -----------------------------------------------------------------------------------

static_assert(sizeof(CRITICAL_SECTION) <= CRITSEC_SECTION_BYTES && alignof(CRITICAL_SECTION) <= 8,
              "the tracked lock holds the system's critical section");
// The interlocked calls reach Parked through a LONG pointer, so a difference in width would let
// them overwrite the neighbouring field.
static_assert(sizeof(LONG) == sizeof(int32_t) && sizeof(DWORD) == sizeof(uint32_t), "the parked flag and id widths");

// Indexed by the level, 0 lowest to 3 highest; OSThread_SetPriority checks the range before it
// reads here.
static const int OSTHREAD_PRIORITY_VALUES[4] = {THREAD_PRIORITY_LOWEST, THREAD_PRIORITY_BELOW_NORMAL,
                                                THREAD_PRIORITY_NORMAL, THREAD_PRIORITY_HIGHEST};

// ---- State ---------------------------------------------------------------------------------------

static thread_local THREAD_RECORD *g_OSThreadCurrent = nullptr;

// ---- Internal functions --------------------------------------------------------------------------

static CRITICAL_SECTION *CritSec_System(TRACKED_CRITICAL_SECTION *section) {
  return reinterpret_cast<CRITICAL_SECTION *>(section->Section);
}

static volatile LONG *OSThread_ParkedFlag(THREAD_RECORD *record) {
  return reinterpret_cast<volatile LONG *>(&record->Parked);
}

// Waits until another thread clears the record's parked flag.
static void OSThread_Park(THREAD_RECORD *record) {
  // Swapping 1 for 1 changes nothing and serves as an atomic read. The loop is needed because a
  // resume can clear the flag before this thread waits: the event then stays signalled and ends
  // the next park's first wait at once, with the flag still 1.
  while (InterlockedCompareExchange(OSThread_ParkedFlag(record), 1, 1) == 1) {
    g_WinAPI.WaitForSingleObject(record->WakeEvent, INFINITE);
  }
}

static DWORD WINAPI OSThread_Run(LPVOID parameter) {
  THREAD_RECORD *record = static_cast<THREAD_RECORD *>(parameter);
  // Set before Entry runs, so that OSThread_SuspendCurrent finds the record from anywhere inside
  // it.
  g_OSThreadCurrent = record;
  // Entry starts only after the first OSThread_Resume, by which time the creator has stored the
  // thread handle.
  OSThread_Park(record);
  record->Entry(record, record->Argument);
  g_OSThreadCurrent = nullptr;
  g_WinAPI.ExitThread(0);
  return 0;
}

// ---- Critical sections ---------------------------------------------------------------------------

int CritSec_Initialize(TRACKED_CRITICAL_SECTION *section) {
  WinAPI_Setup();
  g_WinAPI.InitializeCriticalSection(CritSec_System(section));
  std::memset(section->File, 0, sizeof(section->File));
  section->Line = 0;
  section->ThreadId = 0;
  return 0;
}

int CritSec_Delete(TRACKED_CRITICAL_SECTION *section) {
  WinAPI_Setup();
  g_WinAPI.DeleteCriticalSection(CritSec_System(section));
  return 0;
}

int CritSec_Lock(TRACKED_CRITICAL_SECTION *section, const char *file, int line) {
  WinAPI_Setup();
  DWORD threadId = g_WinAPI.GetCurrentThreadId();
  // File, Line and ThreadId are written only once the section is held, so two lockers cannot mix
  // their entries. A nested lock by the owner overwrites the outer one's place.
  g_WinAPI.EnterCriticalSection(CritSec_System(section));
  size_t length = file != nullptr ? std::strlen(file) : 0;
  // An overlong path keeps its beginning, with one byte left for the terminator; a null file is
  // stored as an empty string.
  if (length > CRITSEC_FILE_BYTES - 1) length = CRITSEC_FILE_BYTES - 1;
  if (length > 0) std::memcpy(section->File, file, length);
  section->File[length] = '\0';
  section->Line = line;
  section->ThreadId = threadId;
  return 0;
}

int CritSec_Unlock(TRACKED_CRITICAL_SECTION *section) {
  WinAPI_Setup();
  // The recorded place stays as it was, so it names the last locker and does not show whether the
  // section is held.
  g_WinAPI.LeaveCriticalSection(CritSec_System(section));
  return 0;
}

int CritSec_SetSpinCount(TRACKED_CRITICAL_SECTION *section, int spins) {
  WinAPI_Setup();
  g_WinAPI.SetCriticalSectionSpinCount(CritSec_System(section), DWORD(spins < 0 ? 0 : spins));
  return 0;
}

// ---- Threads -------------------------------------------------------------------------------------

int OSThread_Create(THREAD_RECORD *record, THREAD_ENTRY entry, void *argument) {
  WinAPI_Setup();
  record->Entry = entry;
  record->Argument = argument;
  record->Thread = nullptr;
  record->Parked = 1;  // parked before it exists: the first resume always finds it so
  // Auto-reset and initially unsignalled: each signal releases one wait.
  record->WakeEvent = g_WinAPI.CreateEventA(nullptr, FALSE, FALSE, nullptr);
  if (record->WakeEvent == nullptr) return -1;
  DWORD threadId = 0;
  // The thread works on the caller's record itself, which must therefore stay in place while the
  // thread uses it.
  record->Thread = g_WinAPI.CreateThread(nullptr, 0, OSThread_Run, record, 0, &threadId);
  record->ThreadId = threadId;
  if (record->Thread == nullptr) {
    g_WinAPI.CloseHandle(record->WakeEvent);
    record->WakeEvent = nullptr;
    return -1;
  }
  return 0;
}

int OSThread_Resume(THREAD_RECORD *record) {
  WinAPI_Setup();
  if (record->Thread == nullptr || record->WakeEvent == nullptr) return 0;
  // Only one of several simultaneous resumes changes 1 to 0 and returns 1. Resumes are not
  // counted: one sent to a running thread returns 0 and is not remembered.
  if (InterlockedCompareExchange(OSThread_ParkedFlag(record), 0, 1) != 1) return 0;
  // Signalled after the flag is cleared; in the other order the thread could use up the signal,
  // still read 1 and wait again with nothing to wake it.
  g_WinAPI.SetEvent(record->WakeEvent);
  return 1;
}

void OSThread_SuspendCurrent(void) {
  WinAPI_Setup();
  THREAD_RECORD *record = g_OSThreadCurrent;
  if (record == nullptr) {
    // Not a library thread: it has no record to be woken through.
    g_WinAPI.SuspendThread(g_WinAPI.GetCurrentThread());
    return;
  }
  InterlockedExchange(OSThread_ParkedFlag(record), 1);
  OSThread_Park(record);
}

// Closing the handles neither stops the thread nor waits for it. Nulling them makes a second call
// harmless and turns later resumes into no-ops.
void OSThread_Delete(THREAD_RECORD *record) {
  WinAPI_Setup();
  if (record->Thread != nullptr) g_WinAPI.CloseHandle(record->Thread);
  if (record->WakeEvent != nullptr) g_WinAPI.CloseHandle(record->WakeEvent);
  record->Thread = nullptr;
  record->WakeEvent = nullptr;
}

// A thread that has finished still counts as valid until OSThread_Delete.
int OSThread_IsValid(const THREAD_RECORD *record) { return record->Thread != nullptr ? 1 : 0; }

uint32_t OSThread_GetCurrentId(void) {
  WinAPI_Setup();
  return g_WinAPI.GetCurrentThreadId();
}

void OSThread_SetPriority(THREAD_RECORD *record, int level) {
  WinAPI_Setup();
  if (level < 0 || level > 3 || record->Thread == nullptr) return;
  g_WinAPI.SetThreadPriority(record->Thread, OSTHREAD_PRIORITY_VALUES[level]);
}

void OSThread_Sleep(int milliseconds) {
  WinAPI_Setup();
  // Without the clamp, -1 would become 0xFFFFFFFF, which is INFINITE, and the thread would never
  // wake.
  g_WinAPI.Sleep(milliseconds < 0 ? 0 : static_cast<DWORD>(milliseconds));
}
