// Bounded calls into the platform's media stacks: one worker thread per decoder or movie open makes
// the calls, the owner waits for each with a bound and gives a silent one up. A given-up worker owns
// its context from then on: when (if) the call returns it releases the context and ends. Workers and
// contexts live on the process heap, and the few system functions the late clean-up needs are taken
// from the function table once, so a call that returns after the library's shut-down still finds
// them. A given-up worker counts as out until its thread has ended, not only until its call returned:
// after the call it still releases what the call made, leaves COM (the last thread of the
// multithreaded apartment unloads the media libraries COM loaded there) and runs the libraries'
// thread detach, and a shut-down that went on meanwhile would unload modules under it or end the
// process through Wine's teardown of a thread still inside the media stacks. Under Wine, a process
// whose given-up workers are still out at its exit ends at the host instead (see
// SoundWinWorker_ArmProcessExit). Calls the function table and the C runtime's exit work; owns the
// given-up workers' threads, the count of live blocks and the armed exit.

#include "QnSoundWinWorker.h"

#include "QnWinAPI.h"

#include <process.h>  // _cexit

#include <cstdio>
#include <cstdlib>
#include <cstring>

// ---- Constants -----------------------------------------------------------------------------------

static constexpr DWORD WORKER_SLICE_MS = 100;

// The C runtimes whose exit the program may import.
static const char *const WORKER_CRT_LIBRARIES[] = {"msvcrt.dll", "ucrtbase.dll", "api-ms-win-crt-runtime-l1-1-0.dll"};
// The host's exit_group on x86-64 Linux: every thread of the process ends at once, none is unwound.
static constexpr long WORKER_LINUX_EXIT_GROUP = 231;

enum WORKER_STATE : LONG {
  WORKER_IDLE = 0,
  WORKER_RUNNING = 1,
  WORKER_ANSWERED = 2,
  WORKER_GIVEN_UP = 3,
};

// ---- Records -------------------------------------------------------------------------------------

// A given-up worker's thread, kept until it has ended. Made with the worker, so that giving it up
// cannot fail.
struct SOUND_WIN_WORKER_GONE {
  HANDLE Thread;
  SOUND_WIN_WORKER_GONE *Next;
};

struct SOUND_WIN_WORKER {
  volatile LONG State;
  HANDLE Thread;
  SOUND_WIN_WORKER_GONE *Gone;
  HANDLE Request;  // auto-reset: the owner posted a call
  HANDLE Answer;   // auto-reset: the call returned
  SOUND_WIN_WORKER_CALL Call;
  int32_t Final;   // the call is the release: the worker ends after it
  int32_t Result;
  void *Context;
  SOUND_WIN_WORKER_RELEASE Release;
};

// The system functions a late clean-up needs, copied from the function table at first use.
struct SOUND_WIN_WORKER_MODULE {
  volatile LONG Ready;
  decltype(&::HeapAlloc) HeapAlloc;
  decltype(&::HeapFree) HeapFree;
  HANDLE ProcessHeap;
  decltype(&::CloseHandle) CloseHandle;
  decltype(&::SetEvent) SetEvent;
  decltype(&::WaitForSingleObject) WaitForSingleObject;
  decltype(&::CoInitializeEx) CoInitializeEx;
  decltype(&::CoUninitialize) CoUninitialize;
  volatile LONG LiveBlocks;
  volatile LONG GivingUp;      // owners between giving a worker up and keeping its thread
  volatile LONG GoneLock;      // guards Gone (a spin lock: taken briefly, and still usable at exit)
  SOUND_WIN_WORKER_GONE *Gone;
  volatile LONG BoundMs;
};

static SOUND_WIN_WORKER_MODULE g_SoundWinWorker = {0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                                   nullptr, 0, 0, 0, nullptr, LONG(SOUND_WIN_WORKER_BOUND_MS)};

// The armed exit: the program's own exit from the C runtime, which the armed one stands in for.
struct SOUND_WIN_WORKER_EXIT {
  int32_t Armed;
  void(__cdecl *CrtExit)(int);
};

static SOUND_WIN_WORKER_EXIT g_SoundWinWorkerExit;

// ---- Internal functions --------------------------------------------------------------------------

static bool SoundWinWorker_Setup(void) {
  SOUND_WIN_WORKER_MODULE &m = g_SoundWinWorker;
  if (m.Ready) return true;
  WinAPI_Setup();
  if (g_WinAPI.HeapAlloc == nullptr || g_WinAPI.HeapFree == nullptr || g_WinAPI.GetProcessHeap == nullptr ||
      g_WinAPI.CloseHandle == nullptr || g_WinAPI.SetEvent == nullptr || g_WinAPI.WaitForSingleObject == nullptr ||
      g_WinAPI.CreateThread == nullptr || g_WinAPI.CreateEventA == nullptr)
    return false;
  m.HeapAlloc = g_WinAPI.HeapAlloc;
  m.HeapFree = g_WinAPI.HeapFree;
  m.ProcessHeap = g_WinAPI.GetProcessHeap();
  m.CloseHandle = g_WinAPI.CloseHandle;
  m.SetEvent = g_WinAPI.SetEvent;
  m.WaitForSingleObject = g_WinAPI.WaitForSingleObject;
  m.CoInitializeEx = g_WinAPI.CoInitializeEx;
  m.CoUninitialize = g_WinAPI.CoUninitialize;
  InterlockedExchange(&m.Ready, 1);
  return true;
}

static void SoundWinWorker_CloseEvents(SOUND_WIN_WORKER *worker) {
  if (worker->Request != nullptr) g_SoundWinWorker.CloseHandle(worker->Request);
  if (worker->Answer != nullptr) g_SoundWinWorker.CloseHandle(worker->Answer);
  worker->Request = worker->Answer = nullptr;
}

static DWORD WINAPI SoundWinWorker_Thread(LPVOID parameter) {
  SOUND_WIN_WORKER *worker = static_cast<SOUND_WIN_WORKER *>(parameter);
  const SOUND_WIN_WORKER_MODULE &m = g_SoundWinWorker;
  const bool com = m.CoInitializeEx != nullptr && SUCCEEDED(m.CoInitializeEx(nullptr, COINIT_MULTITHREADED));
  for (;;) {
    m.WaitForSingleObject(worker->Request, INFINITE);
    const int final = worker->Final;
    if (final) {
      worker->Release(worker->Context);
      worker->Result = 0;
    } else {
      worker->Result = worker->Call(worker->Context);
    }
    if (InterlockedCompareExchange(&worker->State, WORKER_ANSWERED, WORKER_RUNNING) == WORKER_RUNNING) {
      // From here on the owner may free the record: nothing of it is touched after the answer.
      m.SetEvent(worker->Answer);
      if (final) break;
      continue;
    }
    // Given up: the context is ours, and so is the record (the thread's handle is the owner's list's).
    if (!final) worker->Release(worker->Context);
    SoundWinWorker_CloseEvents(worker);
    SoundWinWorker_Free(worker);
    break;
  }
  if (com) m.CoUninitialize();
  return 0;
}

static void SoundWinWorker_LockGone(void) {
  while (InterlockedCompareExchange(&g_SoundWinWorker.GoneLock, 1, 0) != 0) {
    if (g_WinAPI.Sleep != nullptr) g_WinAPI.Sleep(0);
  }
}

static void SoundWinWorker_UnlockGone(void) { InterlockedExchange(&g_SoundWinWorker.GoneLock, 0); }

// Keeps a given-up worker's thread handle (in the record made for it) until the thread has ended.
static void SoundWinWorker_KeepGone(SOUND_WIN_WORKER_GONE *gone) {
  SOUND_WIN_WORKER_MODULE &m = g_SoundWinWorker;
  SoundWinWorker_LockGone();
  gone->Next = m.Gone;
  m.Gone = gone;
  SoundWinWorker_UnlockGone();
}

// Given-up workers whose thread has not ended; the records of those that ended go.
static int SoundWinWorker_CountGone(void) {
  SOUND_WIN_WORKER_MODULE &m = g_SoundWinWorker;
  if (!m.Ready) return 0;
  int out = int(m.GivingUp);
  SoundWinWorker_LockGone();
  for (SOUND_WIN_WORKER_GONE **at = &m.Gone; *at != nullptr;) {
    SOUND_WIN_WORKER_GONE *gone = *at;
    if (m.WaitForSingleObject(gone->Thread, 0) == WAIT_OBJECT_0) {
      *at = gone->Next;
      m.CloseHandle(gone->Thread);
      m.HeapFree(m.ProcessHeap, 0, gone);
      continue;
    }
    ++out;
    at = &gone->Next;
  }
  SoundWinWorker_UnlockGone();
  return out;
}

// Posts a call and waits for it as the bound says; -1 when it was given up.
static int SoundWinWorker_Post(SOUND_WIN_WORKER *worker, SOUND_WIN_WORKER_CALL call, int final, int *result,
                               const volatile long *progress, SOUND_WIN_WORKER_IDLE idle) {
  // Taken now: once given up, the record is the worker's and may be gone.
  SOUND_WIN_WORKER_GONE *const gone = worker->Gone;
  gone->Thread = worker->Thread;
  worker->Call = call;
  worker->Final = final;
  InterlockedExchange(&worker->State, WORKER_RUNNING);
  g_SoundWinWorker.SetEvent(worker->Request);
  const DWORD bound = DWORD(g_SoundWinWorker.BoundMs);
  long seen = progress != nullptr ? *progress : 0;
  DWORD since = g_WinAPI.GetTickCount();
  for (;;) {
    const DWORD slice = bound < WORKER_SLICE_MS ? (bound == 0 ? 1 : bound) : WORKER_SLICE_MS;
    if (g_SoundWinWorker.WaitForSingleObject(worker->Answer, slice) == WAIT_OBJECT_0) break;
    if (idle != nullptr) idle(worker->Context);
    if (progress != nullptr && *progress != seen) {
      seen = *progress;
      since = g_WinAPI.GetTickCount();
      continue;
    }
    if (g_WinAPI.GetTickCount() - since < bound) continue;
    InterlockedIncrement(&g_SoundWinWorker.GivingUp);
    if (InterlockedCompareExchange(&worker->State, WORKER_GIVEN_UP, WORKER_RUNNING) == WORKER_RUNNING) {
      SoundWinWorker_KeepGone(gone);
      InterlockedDecrement(&g_SoundWinWorker.GivingUp);
      return -1;
    }
    // It answered just now.
    InterlockedDecrement(&g_SoundWinWorker.GivingUp);
    g_SoundWinWorker.WaitForSingleObject(worker->Answer, INFINITE);
    break;
  }
  InterlockedExchange(&worker->State, WORKER_IDLE);
  if (result != nullptr) *result = worker->Result;
  return 0;
}

// ---- The process's exit past given-up calls ---------------------------------------------------------

// Under Wine, ntdll names the host it runs on.
static bool SoundWinWorker_HostIsLinux(void) {
#if defined(__x86_64__)
  HMODULE ntdll = g_WinAPI.GetModuleHandleW != nullptr ? g_WinAPI.GetModuleHandleW(L"ntdll.dll") : nullptr;
  if (ntdll == nullptr) return false;
  typedef void(__cdecl * HOST_VERSION)(const char **, const char **);
  const HOST_VERSION hostVersion = reinterpret_cast<HOST_VERSION>(reinterpret_cast<void *>(GetProcAddress(ntdll, "wine_get_host_version")));
  if (hostVersion == nullptr) return false;
  const char *system = nullptr, *release = nullptr;
  hostVersion(&system, &release);
  return system != nullptr && std::strcmp(system, "Linux") == 0;
#else
  return false;
#endif
}

// Ends the process at the host with the code as Wine's own exit gives it to the host (a code whose low
// byte is 0 but which is not 0 ends as 1). Wine has no call that ends a process without first ending
// each of its threads, the stuck ones among them; the host's own call ends them all at once. Another
// Windows process then reads the exit code 0, as Wine's server was not told the code.
[[noreturn]] static void SoundWinWorker_HostExit(unsigned code) {
  const long status = code != 0 && (code & 0xFF) == 0 ? 1 : long(code & 0xFF);
#if defined(__x86_64__)
  long call = WORKER_LINUX_EXIT_GROUP;
  asm volatile("syscall" : "+a"(call) : "D"(status) : "rcx", "r11", "memory");
#endif
  g_WinAPI.ExitProcess(code);
  __builtin_unreachable();
}

// Stands in for the C runtime's exit once armed: the runtime's exit work (atexit handlers, static
// destructors, the streams), then past the calls still out, or as the runtime would have ended.
static void __cdecl SoundWinWorker_CrtExit(int code) {
  if (SoundWinWorker_CountGone() == 0) g_SoundWinWorkerExit.CrtExit(code);
  _cexit();
  std::fflush(nullptr);
  SoundWinWorker_ExitProcess(unsigned(code));
}

// The program module's import of the C runtime's exit, pointed at SoundWinWorker_CrtExit.
static bool SoundWinWorker_TakeCrtExit(void) {
  uint8_t *base = reinterpret_cast<uint8_t *>(g_WinAPI.GetModuleHandleW(nullptr));
  if (base == nullptr) return false;
  const IMAGE_NT_HEADERS *nt = reinterpret_cast<const IMAGE_NT_HEADERS *>(base + reinterpret_cast<const IMAGE_DOS_HEADER *>(base)->e_lfanew);
  const IMAGE_DATA_DIRECTORY &imports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  if (imports.VirtualAddress == 0) return false;
  for (const IMAGE_IMPORT_DESCRIPTOR *library = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR *>(base + imports.VirtualAddress);
       library->Name != 0; ++library) {
    bool crt = false;
    for (const char *name : WORKER_CRT_LIBRARIES) crt = crt || _stricmp(reinterpret_cast<const char *>(base + library->Name), name) == 0;
    if (!crt) continue;
    const IMAGE_THUNK_DATA *names =
        reinterpret_cast<const IMAGE_THUNK_DATA *>(base + (library->OriginalFirstThunk != 0 ? library->OriginalFirstThunk : library->FirstThunk));
    IMAGE_THUNK_DATA *slots = reinterpret_cast<IMAGE_THUNK_DATA *>(base + library->FirstThunk);
    for (; names->u1.AddressOfData != 0; ++names, ++slots) {
      if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
      const IMAGE_IMPORT_BY_NAME *import = reinterpret_cast<const IMAGE_IMPORT_BY_NAME *>(base + names->u1.AddressOfData);
      if (std::strcmp(reinterpret_cast<const char *>(import->Name), "exit") != 0) continue;
      DWORD protection = 0;
      if (!VirtualProtect(&slots->u1.Function, sizeof(slots->u1.Function), PAGE_READWRITE, &protection)) return false;
      g_SoundWinWorkerExit.CrtExit = reinterpret_cast<void(__cdecl *)(int)>(slots->u1.Function);
      slots->u1.Function = reinterpret_cast<ULONG_PTR>(&SoundWinWorker_CrtExit);
      VirtualProtect(&slots->u1.Function, sizeof(slots->u1.Function), protection, &protection);
      return true;
    }
  }
  return false;
}

// ---- Public functions ----------------------------------------------------------------------------

void *SoundWinWorker_Alloc(size_t bytes) {
  if (!SoundWinWorker_Setup()) return nullptr;
  void *block = g_SoundWinWorker.HeapAlloc(g_SoundWinWorker.ProcessHeap, HEAP_ZERO_MEMORY, bytes == 0 ? 1 : bytes);
  if (block != nullptr) InterlockedIncrement(&g_SoundWinWorker.LiveBlocks);
  return block;
}

void SoundWinWorker_Free(void *block) {
  if (block == nullptr) return;
  g_SoundWinWorker.HeapFree(g_SoundWinWorker.ProcessHeap, 0, block);
  InterlockedDecrement(&g_SoundWinWorker.LiveBlocks);
}

int SoundWinWorker_GetLiveBlocks(void) { return int(g_SoundWinWorker.LiveBlocks); }

SOUND_WIN_WORKER *SoundWinWorker_Start(void *context, SOUND_WIN_WORKER_RELEASE release) {
  if (!SoundWinWorker_Setup() || release == nullptr) return nullptr;
  SOUND_WIN_WORKER *worker = static_cast<SOUND_WIN_WORKER *>(SoundWinWorker_Alloc(sizeof(SOUND_WIN_WORKER)));
  if (worker == nullptr) return nullptr;
  SOUND_WIN_WORKER_MODULE &m = g_SoundWinWorker;
  worker->Gone = static_cast<SOUND_WIN_WORKER_GONE *>(m.HeapAlloc(m.ProcessHeap, HEAP_ZERO_MEMORY, sizeof(SOUND_WIN_WORKER_GONE)));
  worker->Context = context;
  worker->Release = release;
  worker->Request = g_WinAPI.CreateEventA(nullptr, FALSE, FALSE, nullptr);
  worker->Answer = g_WinAPI.CreateEventA(nullptr, FALSE, FALSE, nullptr);
  DWORD id = 0;
  if (worker->Gone != nullptr && worker->Request != nullptr && worker->Answer != nullptr)
    worker->Thread = g_WinAPI.CreateThread(nullptr, 0, SoundWinWorker_Thread, worker, 0, &id);
  if (worker->Thread == nullptr) {
    SoundWinWorker_CloseEvents(worker);
    if (worker->Gone != nullptr) m.HeapFree(m.ProcessHeap, 0, worker->Gone);
    SoundWinWorker_Free(worker);
    return nullptr;
  }
  return worker;
}

int SoundWinWorker_Call(SOUND_WIN_WORKER *worker, SOUND_WIN_WORKER_CALL call, int *result, const volatile long *progress,
                        SOUND_WIN_WORKER_IDLE idle) {
  if (worker == nullptr || call == nullptr) return -1;
  return SoundWinWorker_Post(worker, call, 0, result, progress, idle);
}

int SoundWinWorker_Finish(SOUND_WIN_WORKER *worker) {
  if (worker == nullptr) return 0;
  // The worker runs the context's release as its last call.
  if (SoundWinWorker_Post(worker, nullptr, 1, nullptr, nullptr, nullptr) < 0) return -1;
  // Its thread still leaves COM and runs the libraries' thread detach: until it has ended it counts
  // as out, as a given-up one does.
  SOUND_WIN_WORKER_MODULE &m = g_SoundWinWorker;
  if (m.WaitForSingleObject(worker->Thread, SOUND_WIN_WORKER_BOUND_MS) == WAIT_OBJECT_0) {
    m.CloseHandle(worker->Thread);
    m.HeapFree(m.ProcessHeap, 0, worker->Gone);
  } else {
    SoundWinWorker_KeepGone(worker->Gone);
  }
  SoundWinWorker_CloseEvents(worker);
  SoundWinWorker_Free(worker);
  return 0;
}

int SoundWinWorker_GetAbandoned(void) { return SoundWinWorker_CountGone(); }

int SoundWinWorker_WaitAbandoned(uint32_t ms) {
  const DWORD start = g_WinAPI.GetTickCount();
  int out = SoundWinWorker_CountGone();
  while (out > 0 && g_WinAPI.GetTickCount() - start < ms) {
    if (g_WinAPI.Sleep != nullptr) g_WinAPI.Sleep(10);
    out = SoundWinWorker_CountGone();
  }
  return out;
}

uint32_t SoundWinWorker_SetBound(uint32_t ms) {
  return uint32_t(InterlockedExchange(&g_SoundWinWorker.BoundMs, LONG(ms)));
}

void SoundWinWorker_ArmProcessExit(void) {
  SOUND_WIN_WORKER_EXIT &e = g_SoundWinWorkerExit;
  if (e.Armed) return;
  WinAPI_Setup();
  if (!SoundWinWorker_HostIsLinux()) return;
  e.Armed = SoundWinWorker_TakeCrtExit() ? 1 : 0;
}

void SoundWinWorker_ExitProcess(unsigned code) {
  WinAPI_Setup();
  if (SoundWinWorker_CountGone() > 0 && SoundWinWorker_HostIsLinux()) SoundWinWorker_HostExit(code);
  g_WinAPI.ExitProcess(code);
  __builtin_unreachable();
}
