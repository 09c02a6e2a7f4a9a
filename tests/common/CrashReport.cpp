// The test programs' crash report (see CrashReport.h).

#include "CrashReport.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace crashreport {
namespace {

// Install runs while the process is healthy and stores what a report needs: the main thread's id,
// the program's handle and name, and the thread query function. When an exception goes unhandled,
// Windows calls Report on the faulting thread; it gathers the text in one fixed buffer, has
// AddFrames walk the stack, writes the result and ends the process. Both turn addresses into
// module and offset through DescribeAddress, which relies on the stored program name or on
// ExportName. Image headers and raw stack slots are read only after Readable has accepted them.
constexpr int kMaxFrames = 32;
constexpr DWORD kCrashExitCode = 3;
// ThreadQuerySetWin32StartAddress of NtQueryInformationThread.
constexpr ULONG kThreadStartAddressClass = 9;

using QueryThreadFn = LONG(NTAPI *)(HANDLE, ULONG, void *, ULONG, ULONG *);

DWORD g_mainThread = 0;
HMODULE g_exe = nullptr;
char g_exeName[MAX_PATH] = "";
QueryThreadFn g_queryThread = nullptr;
std::atomic<bool> g_mainReturned{false};
std::atomic<bool> g_reporting{false};

// Readable committed memory over [address, address + size) (within one region, as the callers' are).
bool Readable(const void *address, size_t size) {
  MEMORY_BASIC_INFORMATION info;
  if (VirtualQuery(address, &info, sizeof info) == 0 || info.State != MEM_COMMIT) return false;
  // Touching a guard page raises an exception of its own, which in the middle of a report would
  // end it early.
  if ((info.Protect & (PAGE_NOACCESS | PAGE_GUARD)) != 0 || info.Protect == 0) return false;
  // A region at 0x10000 of size 0x2000 ends at 0x12000, so 8 bytes at 0x11FF8 pass and 8 bytes at
  // 0x11FFC do not.
  const auto end = reinterpret_cast<uintptr_t>(info.BaseAddress) + info.RegionSize;
  return reinterpret_cast<uintptr_t>(address) + size <= end;
}

// The name an image gives itself in its export directory (DLLs), without the loader's lock.
bool ExportName(const uint8_t *base, char *name, size_t size) {
  if (!Readable(base, sizeof(IMAGE_DOS_HEADER))) return false;
  const auto *dos = reinterpret_cast<const IMAGE_DOS_HEADER *>(base);
  if (dos->e_magic != IMAGE_DOS_SIGNATURE || dos->e_lfanew <= 0 || dos->e_lfanew > 0x10000) return false;
  const auto *nt = reinterpret_cast<const IMAGE_NT_HEADERS64 *>(base + dos->e_lfanew);
  if (!Readable(nt, sizeof *nt) || nt->Signature != IMAGE_NT_SIGNATURE ||
      nt->OptionalHeader.Magic != IMAGE_NT_OPTIONAL_HDR64_MAGIC ||
      nt->OptionalHeader.NumberOfRvaAndSizes <= IMAGE_DIRECTORY_ENTRY_EXPORT)
    return false;
  const IMAGE_DATA_DIRECTORY &entry = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
  // An image that exports nothing has a zero entry here, and the caller then falls back to the
  // bare image address.
  if (entry.VirtualAddress == 0 || entry.Size < sizeof(IMAGE_EXPORT_DIRECTORY)) return false;
  const auto *exports = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY *>(base + entry.VirtualAddress);
  if (!Readable(exports, sizeof *exports) || exports->Name == 0) return false;
  const char *text = reinterpret_cast<const char *>(base + exports->Name);
  size_t n = 0;
  // Each byte is checked because the string's length is unknown until its zero is found. One place
  // is kept for the terminator, so size must be at least 1: with size 4, "abcdef" becomes "abc".
  for (; n + 1 < size; ++n) {
    if (!Readable(text + n, 1) || text[n] == 0) break;
    name[n] = text[n];
  }
  name[n] = 0;
  return n > 0;
}

// Appends printf-style text to a fixed buffer (never past its end).
struct Text {
  char data[8192];
  size_t length = 0;
  void Add(const char *format, ...) __attribute__((format(printf, 2, 3))) {
    if (length + 1 >= sizeof data) return;
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(data + length, sizeof data - length, format, args);
    va_end(args);
    // vsnprintf answers the length it wanted, not what it wrote, hence the clamp. At length 8190 a
    // 10-character text stores one character and length becomes 8191, after which Add does
    // nothing.
    if (n > 0) length = std::min(sizeof data - 1, length + size_t(n));
  }
};

// Only a label: the report prints the numeric code beside it, so an unlisted exception can still
// be identified.
const char *ExceptionName(DWORD code) {
  switch (code) {
    case EXCEPTION_ACCESS_VIOLATION: return "access violation";
    case EXCEPTION_STACK_OVERFLOW: return "stack overflow";
    case EXCEPTION_ILLEGAL_INSTRUCTION: return "illegal instruction";
    case EXCEPTION_INT_DIVIDE_BY_ZERO: return "integer division by zero";
    case EXCEPTION_BREAKPOINT: return "breakpoint";
    case EXCEPTION_IN_PAGE_ERROR: return "in-page error";
    case 0xC0000409: return "stack buffer overrun / fast fail";
    case 0xE06D7363: return "C++ exception (Visual C++)";
    case 0x20474343: return "C++ exception (GCC)";
    default: return "exception";
  }
}

// The stack of the faulting context, frame by frame: unwind data where the image has it, else the
// return address at the top of the stack (a call into code that is no longer mapped lands there).
void AddFrames(Text &text, const CONTEXT &fault) {
  // Unwinding overwrites the registers, so it works on a copy.
  CONTEXT context = fault;
  char where[160];
  for (int frame = 0; frame < kMaxFrames && context.Rip != 0; ++frame) {
    DescribeAddress(reinterpret_cast<const void *>(context.Rip), where, sizeof where);
    text.Add("  #%-2d %s\n", frame, where);
    const DWORD64 stack = context.Rsp;
    DWORD64 imageBase = 0;
    PRUNTIME_FUNCTION function = RtlLookupFunctionEntry(context.Rip, &imageBase, nullptr);
    if (function != nullptr) {
      void *handlerData = nullptr;
      DWORD64 establisher = 0;
      // Replaces context with the caller's registers, without running any exception handler.
      RtlVirtualUnwind(UNW_FLAG_NHANDLER, imageBase, context.Rip, function, &context, &handlerData, &establisher,
                       nullptr);
    } else {
      // A function without unwind data has not moved the stack pointer, so its return address is
      // at Rsp; popping it moves Rsp from 0x1000 to 0x1008, for example.
      if (!Readable(reinterpret_cast<const void *>(context.Rsp), sizeof(DWORD64))) break;
      context.Rip = *reinterpret_cast<const DWORD64 *>(context.Rsp);
      context.Rsp += sizeof(DWORD64);
    }
    if (context.Rsp <= stack) break;  // no progress: a damaged stack
  }
}

LONG WINAPI Report(EXCEPTION_POINTERS *info) {
  // A fault while reporting (a damaged stack) ends the process at once.
  if (g_reporting.exchange(true)) TerminateProcess(GetCurrentProcess(), kCrashExitCode);
  // Static, so that its 8 KB do not come from the faulting thread's stack, which is nearly used up
  // after a stack overflow.
  static Text text;
  const EXCEPTION_RECORD &record = *info->ExceptionRecord;
  char where[160];
  DescribeAddress(record.ExceptionAddress, where, sizeof where);
  text.Add("test process crashed: exception 0x%08lx (%s) at 0x%llx (%s)\n",
           static_cast<unsigned long>(record.ExceptionCode), ExceptionName(record.ExceptionCode),
           static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(record.ExceptionAddress)), where);
  // Windows passes the kind of access first (0 read, 1 write, 8 execute) and the address touched
  // second.
  if (record.ExceptionCode == EXCEPTION_ACCESS_VIOLATION && record.NumberParameters >= 2) {
    const ULONG_PTR kind = record.ExceptionInformation[0];
    text.Add("  %s address 0x%llx\n", kind == 0 ? "reading" : kind == 1 ? "writing" : "executing",
             static_cast<unsigned long long>(record.ExceptionInformation[1]));
  }
  const DWORD thread = GetCurrentThreadId();
  void *start = nullptr;
  char started[160] = "unknown";
  // A negative status means failure, and the start then stays "unknown".
  if (g_queryThread != nullptr &&
      g_queryThread(GetCurrentThread(), kThreadStartAddressClass, &start, sizeof start, nullptr) >= 0 && start != nullptr)
    DescribeAddress(start, started, sizeof started);
  text.Add("  thread 0x%lx (%s, started at %s), %s\n", static_cast<unsigned long>(thread),
           thread == g_mainThread ? "the main thread" : "not the main thread", started,
           g_mainReturned.load() ? "after main returned (process exit)" : "while main runs");
  text.Add("  stack:\n");
  AddFrames(text, *info->ContextRecord);
  DWORD written = 0;
  // Written straight to the handle, past the C runtime's stream buffers and locks.
  WriteFile(GetStdHandle(STD_ERROR_HANDLE), text.data, DWORD(text.length), &written, nullptr);
  // Ends the process without running exit handlers or DLL detach code, which could block on locks
  // held by other threads.
  TerminateProcess(GetCurrentProcess(), kCrashExitCode);
  return EXCEPTION_EXECUTE_HANDLER;
}

}  // namespace

size_t DescribeAddress(const void *address, char *text, size_t size) {
  if (size == 0) return 0;
  MEMORY_BASIC_INFORMATION info;
  int n = 0;
  if (VirtualQuery(address, &info, sizeof info) == 0 || info.State != MEM_COMMIT || info.Type != MEM_IMAGE) {
    n = std::snprintf(text, size, "0x%llx (no module)", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(address)));
  } else {
    // AllocationBase is the start of the whole image, while BaseAddress would be that of one
    // region in it. With base 0x140000000, address 0x140001234 gives offset 0x1234.
    const auto *base = static_cast<const uint8_t *>(info.AllocationBase);
    const auto offset = static_cast<unsigned long long>(static_cast<const uint8_t *>(address) - base);
    char name[MAX_PATH];
    // A program usually has no export directory to name it, so the name stored by Install is used.
    if (base == reinterpret_cast<const uint8_t *>(g_exe) && g_exeName[0] != 0) {
      n = std::snprintf(text, size, "%s+0x%llx", g_exeName, offset);
    } else if (ExportName(base, name, sizeof name)) {
      n = std::snprintf(text, size, "%s+0x%llx", name, offset);
    } else {
      n = std::snprintf(text, size, "image at 0x%llx+0x%llx",
                        static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(base)), offset);
    }
  }
  // snprintf also answers the wanted length: 20 characters into a size of 8 count as 7.
  return n < 0 ? 0 : std::min(size - 1, size_t(n));
}

void Install() {
  g_mainThread = GetCurrentThreadId();
  g_exe = GetModuleHandleW(nullptr);
  wchar_t path[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  // A length of MAX_PATH means the path was cut; the name then stays empty.
  if (length > 0 && length < MAX_PATH) {
    const wchar_t *name = path;
    for (const wchar_t *p = path; *p != 0; ++p)
      if (*p == L'\\' || *p == L'/') name = p + 1;
    WideCharToMultiByte(CP_UTF8, 0, name, -1, g_exeName, sizeof g_exeName, nullptr, nullptr);
  }
  // Resolved now: GetProcAddress takes the loader's lock, which an exiting process may hold.
  if (HMODULE ntdll = GetModuleHandleW(L"ntdll.dll"); ntdll != nullptr)
    g_queryThread = reinterpret_cast<QueryThreadFn>(reinterpret_cast<void *>(GetProcAddress(ntdll, "NtQueryInformationThread")));
  // Set last, so that Report finds every stored value ready.
  SetUnhandledExceptionFilter(Report);
}

void MainReturned() { g_mainReturned.store(true); }

}  // namespace crashreport
