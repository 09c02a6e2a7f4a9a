// Bounded calls into the platform's media stacks. DirectShow, Media Foundation and the Audio
// Compression Manager may never answer on a damaged file, and a call into them cannot be cancelled:
// a decoder (or a movie open) makes such calls on a worker thread of its own and waits for each with
// a bound. A call that does not answer in time is given up: the owner treats it as a failed method
// and forgets the worker's context, and the worker, if the call ever returns, releases everything
// the context holds and ends. The library's shut-down waits for such workers only for a while.
#pragma once

#include <cstddef>
#include <cstdint>

// ---- Constants -----------------------------------------------------------------------------------

// How long a platform call may go without answer (or, where it reports progress, without progress).
static constexpr uint32_t SOUND_WIN_WORKER_BOUND_MS = 5000;
// How long the library's shut-down waits for calls that were given up.
static constexpr uint32_t SOUND_WIN_WORKER_SHUTDOWN_WAIT_MS = 2000;

// ---- Records -------------------------------------------------------------------------------------

struct SOUND_WIN_WORKER;
// A call made on the worker: it gets the worker's context and returns the owner's result.
typedef int (*SOUND_WIN_WORKER_CALL)(void *context);
// Releases everything the context holds and the context itself.
typedef void (*SOUND_WIN_WORKER_RELEASE)(void *context);
// Run on the owner's thread while it waits (every tenth of a second).
typedef void (*SOUND_WIN_WORKER_IDLE)(void *context);

// ---- Functions -----------------------------------------------------------------------------------

// A worker for the context (allocated with SoundWinWorker_Alloc), or null when no thread can be made
// (the caller keeps the context then). The worker's thread is in the multithreaded COM apartment.
SOUND_WIN_WORKER *SoundWinWorker_Start(void *context, SOUND_WIN_WORKER_RELEASE release);
// Makes call(context) on the worker: 0 with its result when it answered, -1 when it was given up.
// Given up, the worker and the context are no longer the owner's (never touch either again). While
// *progress changes the call is not given up; idle, when given, runs on the owner's thread as it waits.
int SoundWinWorker_Call(SOUND_WIN_WORKER *worker, SOUND_WIN_WORKER_CALL call, int *result,
                        const volatile long *progress = nullptr, SOUND_WIN_WORKER_IDLE idle = nullptr);
// Releases the context on the worker, bounded as a call, and ends the worker. 0, or -1 when given up
// (the worker then finishes the release whenever the platform lets it).
int SoundWinWorker_Finish(SOUND_WIN_WORKER *worker);

// Memory for contexts and for every buffer a platform call may still touch after its owner gave it
// up: from the process heap, which outlives the library's own. Blocks are zero-filled.
void *SoundWinWorker_Alloc(size_t bytes);
void SoundWinWorker_Free(void *block);
int SoundWinWorker_GetLiveBlocks(void);

// Workers given up (or whose thread did not end in time after their release) whose thread has not
// ended yet: a call that returned still releases what it made and leaves COM on that thread.
int SoundWinWorker_GetAbandoned(void);
// Waits up to ms for them; returns how many are left (they are left to finish on their own).
int SoundWinWorker_WaitAbandoned(uint32_t ms);
// The bound of every call (the tests shorten it); returns the previous one.
uint32_t SoundWinWorker_SetBound(uint32_t ms);

// The process's exit past calls still out. Under Wine such a call is usually stuck in the host's
// GStreamer, on a thread waiting inside the host's C library, and Wine's process exit crashes ending
// that thread (after the library's shut-down: the game would end in a crash). Called by the library's
// shut-down while calls are out: the C runtime's exit, as the program imports it, then ends the
// process at the host once the runtime's exit work is done, when calls are still out then. Elsewhere
// (Windows, or no host known) it does nothing.
void SoundWinWorker_ArmProcessExit(void);
// Ends the process with the code, past calls still out as above when armed; else as ExitProcess does.
[[noreturn]] void SoundWinWorker_ExitProcess(unsigned code);
