// Build-time HLSL compiler and shader-pack writer.
//
//   shaderc -o out.cpp [-I dir]... [-C cache-dir] [-S salt] [-j processes] pack-list
//
// The pack list names one or more packs; each becomes a writable char array in out.cpp holding
// the pack's Base64 text (LZ-packed), which the library decodes in place. A table pack holds a
// 16-bit size table and the code objects; an archive pack holds a QNA archive of named objects.
//
//   pack <symbol> table <slot count>
//   slot <index> <profile> <entry> <file.hlsl> [NAME=VALUE]...
//   slots <first> <count> <profile> <entry> <file.hlsl> [NAME=VALUE]...   (VARIANT=0..count-1)
//   pack <symbol> archive
//   file <name> <profile> <entry> <file.hlsl> [NAME=VALUE]...
//
// Paths in the list are relative to the list's directory. Big packs hold thousands of variants of
// a few sources: every variant is preprocessed, variants whose preprocessed text, profile and entry
// are the same are compiled once, a compiled object is kept in the cache directory under the hash of
// what made it (with the salt, which names the compiler and ShaderCompile.h), and big batches of
// preprocessing and compiling are shared out to worker processes of this program. Any variant that
// fails fails the run.

#include <vkd3d/vkd3d_shader.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <process.h>
#include <windows.h>
#else
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;
#endif

#include "../codec/UqArchive.h"
#include "../codec/UqCodec.h"
#include "Sha256.h"
#include "ShaderCompile.h"

// vkd3d's debug channels read their settings from the variable the host program names.
extern "C" const char *const vkd3d_dbg_env_name = "VKD3D_SHADER_DEBUG";

namespace {

// What one line of the list gives its slots. A `slots` line's thousands of slots share it (with
// VARIANT of their own): copies of it per slot cost every worker process, which reads the whole list,
// a good part of a second.
struct SlotLine {
  std::string name;  // archive entries
  std::string profile, entry, file;
  std::vector<std::pair<std::string, std::string>> defines;
  int line = 0;
};

struct Slot {
  std::shared_ptr<const SlotLine> def;
  int index = -1;
  int variant = -1;  // VARIANT, defined after the line's own macros; none when negative
};

struct Pack {
  std::string symbol;
  bool archive = false;
  int slotCount = 0;
  std::vector<Slot> slots;
};

std::string g_listPath;
std::vector<std::string> g_includeDirs;
std::string g_cacheDir;
std::string g_salt;

[[noreturn]] void Fail(const std::string &message) {
  std::fprintf(stderr, "shaderc: %s\n", message.c_str());
  std::exit(1);
}

bool ReadFile(const std::string &path, std::string &out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  out = s.str();
  return true;
}

unsigned long ProcessId() {
#ifdef _WIN32
  return GetCurrentProcessId();
#else
  return static_cast<unsigned long>(getpid());
#endif
}

// Written beside the target and renamed over it, so that a reader (another build sharing the cache)
// never sees half a file. The temporary name is this process's own: workers may write the same file.
bool WriteFileAtomic(const std::string &path, const void *data, size_t size) {
  static std::atomic<unsigned> serial{0};
  const std::string temporary = path + ".tmp" + std::to_string(ProcessId()) + "." + std::to_string(serial++) + "." +
                                std::to_string(std::hash<std::thread::id>()(std::this_thread::get_id()));
  std::FILE *f = std::fopen(temporary.c_str(), "wb");
  if (!f) return false;
  const bool written = std::fwrite(data, 1, size, f) == size;
  if (std::fclose(f) != 0 || !written) {
    std::remove(temporary.c_str());
    return false;
  }
  std::error_code error;
  std::filesystem::rename(temporary, path, error);
  if (error) std::remove(temporary.c_str());
  return !error;
}

std::string DirName(const std::string &path) {
  const size_t cut = path.find_last_of("/\\");
  return cut == std::string::npos ? std::string(".") : path.substr(0, cut);
}

std::string Join(const std::string &dir, const std::string &name) {
  if (!name.empty() && (name[0] == '/' || name[0] == '\\' || (name.size() > 1 && name[1] == ':'))) return name;
  return dir + "/" + name;
}

// Sources and headers are read once per process, however many variants use them (a miss is kept
// too): under Wine every open is a round trip to the server, which the workers share, and the big
// packs' variants open the same few headers tens of thousands of times.
const std::string *SourceOf(const std::string &path) {
  static std::mutex lock;
  static std::map<std::string, std::unique_ptr<std::string>> sources;  // null: no such file
  std::lock_guard<std::mutex> hold(lock);
  auto [slot, added] = sources.try_emplace(path);
  if (added) {
    auto text = std::make_unique<std::string>();
    if (ReadFile(path, *text)) slot->second = std::move(text);
  }
  return slot->second.get();
}

// #include "x": the including file's directory first (an include's parent is named as it was
// included, relative to the list's directory), then the list's and the -I directories. The text is
// lent from SourceOf's copies, which live as long as the process.
int OpenInclude(const char *filename, bool local, const char *parent, void *, vkd3d_shader_code *out) {
  std::vector<std::string> dirs;
  if (local && parent && *parent) dirs.push_back(Join(DirName(g_listPath), DirName(parent)));
  if (local) dirs.push_back(DirName(g_listPath));
  dirs.insert(dirs.end(), g_includeDirs.begin(), g_includeDirs.end());
  for (const std::string &dir : dirs) {
    const std::string *text = SourceOf(Join(dir, filename));
    if (!text) continue;
    out->code = text->c_str();
    out->size = text->size();
    return VKD3D_OK;
  }
  return VKD3D_ERROR_NOT_FOUND;
}

void CloseInclude(const vkd3d_shader_code *, void *) {}

std::string Describe(const Slot &slot) {
  const SlotLine &def = *slot.def;
  std::string text = g_listPath + ":" + std::to_string(def.line) + ": " + def.file + " (" + def.entry + ", " +
                     def.profile;
  for (const auto &d : def.defines) text += ", " + d.first + "=" + d.second;
  if (slot.variant >= 0) text += ", VARIANT=" + std::to_string(slot.variant);
  return text + ")";
}

// One variant's compilation: its preprocessed text and key, then its code.
struct Job {
  const Slot *slot = nullptr;
  std::string text;  // preprocessed source
  std::string key;   // hash of salt, profile, entry and text
  std::string messages;
  std::vector<uint8_t> code;
  bool failed = false;
};

// The compile-info chain of a variant over source text; macros may be null (already preprocessed).
struct CompileSetup {
  std::string variant;
  std::vector<vkd3d_shader_macro> macros;
  vkd3d_shader_preprocess_info pre = {};
  vkd3d_shader_hlsl_source_info hlsl = {};
  vkd3d_shader_compile_info info = {};

  CompileSetup(const Slot &slot, const std::string &source, const std::string &name, bool withMacros) {
    if (withMacros) {
      for (const auto &d : slot.def->defines) macros.push_back({d.first.c_str(), d.second.c_str()});
      if (slot.variant >= 0) {
        variant = std::to_string(slot.variant);
        macros.push_back({"VARIANT", variant.c_str()});
      }
    }
    pre.type = VKD3D_SHADER_STRUCTURE_TYPE_PREPROCESS_INFO;
    pre.macros = macros.data();
    pre.macro_count = static_cast<unsigned>(macros.size());
    pre.pfn_open_include = OpenInclude;
    pre.pfn_close_include = CloseInclude;
    hlsl.type = VKD3D_SHADER_STRUCTURE_TYPE_HLSL_SOURCE_INFO;
    hlsl.next = &pre;
    hlsl.entry_point = slot.def->entry.c_str();
    hlsl.profile = slot.def->profile.c_str();
    info.type = VKD3D_SHADER_STRUCTURE_TYPE_COMPILE_INFO;
    info.next = &hlsl;
    info.source.code = source.data();
    info.source.size = source.size();
    info.source_type = VKD3D_SHADER_SOURCE_HLSL;
    info.target_type = shaderc::IsDxbcProfile(slot.def->profile) ? VKD3D_SHADER_TARGET_DXBC_TPF : VKD3D_SHADER_TARGET_D3D_BYTECODE;
    info.log_level = VKD3D_SHADER_LOG_WARNING;
    info.source_name = name.c_str();
  }
};

void Preprocess(Job &job) {
  const Slot &slot = *job.slot;
  const std::string path = Join(DirName(g_listPath), slot.def->file);
  const std::string *source = SourceOf(path);
  if (!source) {
    job.messages = "cannot read " + path + "\n";
    job.failed = true;
    return;
  }
  CompileSetup setup(slot, *source, path, true);
  vkd3d_shader_code out = {};
  char *messages = nullptr;
  const int rc = vkd3d_shader_preprocess(&setup.info, &out, &messages);
  shaderc::TakeMessages(messages, job.messages);
  if (rc < 0) {
    job.failed = true;
    return;
  }
  job.text.assign(static_cast<const char *>(out.code), out.size);
  vkd3d_shader_free_shader_code(&out);
  job.key = Sha256::Hex(g_salt + "\n" + slot.def->profile + "\n" + slot.def->entry + "\n" + job.text);
}

// Compiles preprocessed text; false with the messages on failure.
bool CompileText(const SlotLine &def, const std::string &text, std::vector<uint8_t> &code, std::string &messages) {
  return shaderc::CompilePreprocessed(def.profile, def.entry, Join(DirName(g_listPath), def.file), text, code, messages);
}

std::string TextOfRecord(const std::string &src);

// A variant that came back without code is compiled again here: a worker that died (a busy
// machine's memory) leaves its variants without code, and those compile now. One that fails again
// gets the messages of a failure: the preprocessed text has no line numbers of its own, so the file
// is compiled again with the variant's macros for messages that point into it.
void CompileAgainOrExplain(Job &job, const std::string &workDir) {
  const Slot &slot = *job.slot;
  const std::string path = Join(DirName(g_listPath), slot.def->file);
  CompileSetup again(slot, *SourceOf(path), path, true);
  vkd3d_shader_code ignored = {};
  char *messages = nullptr;
  job.messages.clear();
  const bool compiled = vkd3d_shader_compile(&again.info, &ignored, &messages) >= 0;
  if (compiled) vkd3d_shader_free_shader_code(&ignored);
  shaderc::TakeMessages(messages, job.messages);
  // Compiled, then refused by the checks of the byte code: their messages.
  if (compiled) {
    std::string src;
    if (job.text.empty() && !workDir.empty() && ReadFile(workDir + "/" + job.key + ".src", src)) job.text = TextOfRecord(src);
    std::vector<uint8_t> code;
    if (CompileText(*slot.def, job.text, code, job.messages)) {
      job.code = std::move(code);
      job.messages.clear();
      return;
    }
  }
  job.failed = true;
}

// ---- Worker processes ----------------------------------------------------------------------------
// Big packs are preprocessed and compiled by short-lived worker processes of this program (under
// Wine the heap is one lock, so threads of one process work slower together than one alone; and
// the preprocessor does not give all its memory back, so one process preprocessing tens of
// thousands of variants grew by gigabytes). They meet in a work directory:
// - a preprocessing worker takes a range of the jobs, writes each distinct variant as <key>.src
//   (profile, entry and the preprocessed text) and the jobs' keys, in order, as prep-<first>.keys
//   (an empty line for a job that failed);
// - a compiling worker takes a list of keys and compiles each <key>.src into <key>.dxbc. A variant
//   whose .dxbc is missing afterwards failed.

// Jobs a preprocessing worker takes at once: small enough that its memory stays modest.
constexpr size_t PREPROCESS_CHUNK = 1500;
// Variants a compiling worker takes at once (0: one list per worker). Variants differ in cost by
// tens of times, so short lists taken in turn keep every worker busy to the end; under Wine a
// process start costs a good part of a second, natively a millisecond.
#ifdef _WIN32
constexpr size_t COMPILE_CHUNK = 0;
#else
constexpr size_t COMPILE_CHUNK = 40;
#endif

std::vector<std::string> g_args;  // the options this run was given, handed on to its workers

std::string WorkFile(const std::string &dir, const std::string &key, const char *extension) {
  return dir + "/" + key + extension;
}

std::string SourceRecord(const Job &job) { return job.slot->def->profile + "\n" + job.slot->def->entry + "\n" + job.text; }

// The preprocessed text of a source record (after its profile and entry lines); empty if it has none.
std::string TextOfRecord(const std::string &src) {
  const size_t a = src.find('\n');
  const size_t b = a == std::string::npos ? a : src.find('\n', a + 1);
  return b == std::string::npos ? std::string() : src.substr(b + 1);
}

int RunCompileWorker(const std::string &listFile) {
  std::string list;
  if (!ReadFile(listFile, list)) return 1;
  const std::string dir = DirName(listFile);
  std::istringstream keys(list);
  for (std::string key; std::getline(keys, key);) {
    std::string src;
    if (key.empty() || !ReadFile(WorkFile(dir, key, ".src"), src)) continue;
    const size_t a = src.find('\n'), b = src.find('\n', a + 1);
    if (a == std::string::npos || b == std::string::npos) continue;
    SlotLine def;
    def.profile = src.substr(0, a);
    def.entry = src.substr(a + 1, b - a - 1);
    std::vector<uint8_t> code;
    std::string messages;
    if (CompileText(def, src.substr(b + 1), code, messages)) {
      WriteFileAtomic(WorkFile(dir, key, ".dxbc"), code.data(), code.size());
    }
  }
  return 0;
}

// jobs[0] is job number `base`: a worker holds only its own range.
int RunPreprocessWorker(std::vector<Job> &jobs, size_t base, const std::string &dir, size_t first, size_t count) {
  std::string keys;
  std::map<std::string, bool> written;
  for (size_t i = first; i - base < jobs.size() && i - first < count; ++i) {
    Job &job = jobs[i - base];
    Preprocess(job);
    if (!job.failed && written.emplace(job.key, true).second && !std::filesystem::exists(WorkFile(dir, job.key, ".src"))) {
      const std::string src = SourceRecord(job);
      if (!WriteFileAtomic(WorkFile(dir, job.key, ".src"), src.data(), src.size())) return 1;
    }
    keys += (job.failed ? std::string() : job.key) + "\n";
    std::string().swap(job.text);
  }
  const std::string path = dir + "/prep-" + std::to_string(first) + ".keys";
  return WriteFileAtomic(path, keys.data(), keys.size()) ? 0 : 1;
}

#ifdef _WIN32
std::string Quoted(const std::string &text) { return "\"" + text + "\""; }

// Runs this program once per argument list, at most `workers` at a time; false if one could not start.
bool RunWorkers(const std::vector<std::vector<std::string>> &runs, unsigned workers) {
  char exe[MAX_PATH] = {};
  if (GetModuleFileNameA(nullptr, exe, MAX_PATH) == 0) Fail("cannot find this program's own path");
  std::vector<HANDLE> running;
  size_t next = 0;
  bool started = true;
  while (next < runs.size() || !running.empty()) {
    while (started && next < runs.size() && running.size() < workers) {
      std::vector<std::string> quoted{Quoted(exe)};
      for (const std::string &arg : runs[next]) quoted.push_back(Quoted(arg));
      std::vector<const char *> argv;
      for (const std::string &arg : quoted) argv.push_back(arg.c_str());
      argv.push_back(nullptr);
      const intptr_t child = _spawnv(_P_NOWAIT, exe, argv.data());
      ++next;
      if (child == -1) {
        started = false;
        break;
      }
      running.push_back(reinterpret_cast<HANDLE>(child));
    }
    if (running.empty()) break;
    const DWORD which = WaitForMultipleObjects(DWORD(running.size()), running.data(), FALSE, INFINITE);
    if (which >= WAIT_OBJECT_0 + running.size()) Fail("cannot wait for the worker processes");
    CloseHandle(running[which - WAIT_OBJECT_0]);
    running.erase(running.begin() + (which - WAIT_OBJECT_0));
  }
  return started;
}
#else
// Runs this program once per argument list, at most `workers` at a time; false if one could not start.
bool RunWorkers(const std::vector<std::vector<std::string>> &runs, unsigned workers) {
  std::error_code error;
  const std::string exe = std::filesystem::read_symlink("/proc/self/exe", error).string();
  if (error) Fail("cannot find this program's own path");
  size_t running = 0, next = 0;
  bool started = true;
  while (next < runs.size() || running > 0) {
    while (started && next < runs.size() && running < workers) {
      std::vector<char *> argv{const_cast<char *>(exe.c_str())};
      for (const std::string &arg : runs[next]) argv.push_back(const_cast<char *>(arg.c_str()));
      argv.push_back(nullptr);
      pid_t child = 0;
      ++next;
      if (posix_spawn(&child, exe.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
        started = false;
        break;
      }
      ++running;
    }
    if (running == 0) break;
    int status = 0;
    if (waitpid(-1, &status, 0) < 0) Fail("cannot wait for the worker processes");
    --running;
  }
  return started;
}
#endif

// Preprocesses every job in workers; each job gets its key (or stays failed, with its messages
// taken again here), and the distinct texts wait in the work directory.
void PreprocessInWorkers(std::vector<Job> &jobs, const std::string &dir, unsigned workers) {
  std::vector<std::vector<std::string>> runs;
  for (size_t first = 0; first < jobs.size(); first += PREPROCESS_CHUNK) {
    std::vector<std::string> args{"--preprocess", dir, std::to_string(first), std::to_string(PREPROCESS_CHUNK)};
    args.insert(args.end(), g_args.begin(), g_args.end());
    runs.push_back(std::move(args));
  }
  if (!RunWorkers(runs, workers)) Fail("cannot start a worker process");
  for (size_t first = 0; first < jobs.size(); first += PREPROCESS_CHUNK) {
    const std::string keysFile = dir + "/prep-" + std::to_string(first) + ".keys";
    std::string keys;
    // A worker that died (a busy machine's memory, a Wine hiccup) leaves no keys: its range is done
    // again here, alone, before the build is failed for it.
    if (!ReadFile(keysFile, keys) &&
        (RunPreprocessWorker(jobs, 0, dir, first, PREPROCESS_CHUNK) != 0 || !ReadFile(keysFile, keys))) {
      Fail("a preprocessing worker failed");
    }
    std::istringstream lines(keys);
    size_t i = first;
    for (std::string key; i < jobs.size() && i - first < PREPROCESS_CHUNK && std::getline(lines, key); ++i) {
      if (key.empty()) {
        Preprocess(jobs[i]);  // the messages
        jobs[i].failed = true;
      } else {
        jobs[i].key = key;
      }
    }
    if (i < jobs.size() && i - first < PREPROCESS_CHUNK) Fail("a preprocessing worker left jobs out");
  }
}

// Compiles the jobs in workers; each job's code is read back, or it stays empty.
void CompileInWorkers(std::vector<Job> &jobs, const std::vector<size_t> &indices, const std::string &dir,
                      unsigned workers) {
  std::vector<std::string> lists(
      COMPILE_CHUNK == 0 ? workers : std::max<size_t>(workers, (indices.size() + COMPILE_CHUNK - 1) / COMPILE_CHUNK));
  for (size_t n = 0; n < indices.size(); ++n) {
    const Job &job = jobs[indices[n]];
    if (!job.text.empty()) {
      const std::string src = SourceRecord(job);
      if (!WriteFileAtomic(WorkFile(dir, job.key, ".src"), src.data(), src.size())) Fail("cannot write into " + dir);
    }
    lists[n % lists.size()] += job.key + "\n";
  }
  std::vector<std::vector<std::string>> runs;
  for (size_t w = 0; w < lists.size(); ++w) {
    if (lists[w].empty()) continue;
    const std::string listFile = dir + "/worker" + std::to_string(w) + ".list";
    if (!WriteFileAtomic(listFile, lists[w].data(), lists[w].size())) Fail("cannot write into " + dir);
    runs.push_back({"--worker", listFile});
  }
  if (!RunWorkers(runs, workers)) Fail("cannot start a worker process");
  for (size_t i : indices) {
    std::string bytes;
    if (ReadFile(WorkFile(dir, jobs[i].key, ".dxbc"), bytes) && !bytes.empty()) jobs[i].code.assign(bytes.begin(), bytes.end());
  }
}

std::string MakeWorkDir() {
  std::error_code error;
  const auto tick = std::chrono::steady_clock::now().time_since_epoch().count();
  const std::string dir = (std::filesystem::temp_directory_path(error) /
                           ("shaderc-" + std::to_string(ProcessId()) + "-" + std::to_string(tick)))
                              .string();
  std::filesystem::create_directories(dir, error);
  if (error) Fail("cannot make the work directory " + dir);
  return dir;
}

// Processors this process may run on (a build held to some cores gets that many workers).
unsigned Processors() {
#ifndef _WIN32
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof(set), &set) == 0 && CPU_COUNT(&set) > 0) return unsigned(CPU_COUNT(&set));
#endif
  return std::thread::hardware_concurrency();
}

std::vector<Pack> ParseList(const std::string &text) {
  std::vector<Pack> packs;
  std::istringstream lines(text);
  std::string line;
  for (int number = 1; std::getline(lines, line); ++number) {
    if (const size_t hash = line.find('#'); hash != std::string::npos) line.resize(hash);
    std::istringstream words(line);
    std::string word;
    if (!(words >> word)) continue;
    const std::string where = g_listPath + ":" + std::to_string(number) + ": ";
    auto readDefines = [&](SlotLine &def) {
      for (std::string text; words >> text;) {
        const size_t eq = text.find('=');
        def.defines.emplace_back(text.substr(0, eq), eq == std::string::npos ? "1" : text.substr(eq + 1));
      }
    };
    if (word == "pack") {
      Pack pack;
      std::string kind;
      if (!(words >> pack.symbol >> kind)) Fail(where + "expected: pack <symbol> table <slot count> | archive");
      if (kind == "archive") {
        pack.archive = true;
      } else if (kind != "table" || !(words >> pack.slotCount) || pack.slotCount <= 0) {
        Fail(where + "expected: pack <symbol> table <slot count> | archive");
      }
      packs.push_back(std::move(pack));
    } else if (word == "slots") {
      if (packs.empty() || packs.back().archive) Fail(where + "slots outside a table pack");
      auto def = std::make_shared<SlotLine>();
      def->line = number;
      int first = 0, count = 0;
      if (!(words >> first >> count >> def->profile >> def->entry >> def->file))
        Fail(where + "expected: slots <first> <count> <profile> <entry> <file> [NAME=VALUE]...");
      if (first < 0 || count <= 0 || first + count > packs.back().slotCount) Fail(where + "slot range out of the table");
      readDefines(*def);
      std::vector<Slot> &slots = packs.back().slots;
      slots.reserve(slots.size() + size_t(count));
      for (int i = 0; i < count; ++i) slots.push_back({def, first + i, i});
    } else if (word == "file") {
      if (packs.empty() || !packs.back().archive) Fail(where + "file outside an archive pack");
      auto def = std::make_shared<SlotLine>();
      def->line = number;
      if (!(words >> def->name >> def->profile >> def->entry >> def->file))
        Fail(where + "expected: file <name> <profile> <entry> <file> [NAME=VALUE]...");
      readDefines(*def);
      packs.back().slots.push_back({def, -1, -1});
    } else if (word == "slot") {
      if (packs.empty() || packs.back().archive) Fail(where + "slot outside a table pack");
      auto def = std::make_shared<SlotLine>();
      def->line = number;
      int index = -1;
      if (!(words >> index >> def->profile >> def->entry >> def->file))
        Fail(where + "expected: slot <index> <profile> <entry> <file> [NAME=VALUE]...");
      if (index < 0 || index >= packs.back().slotCount) Fail(where + "slot index out of range");
      readDefines(*def);
      packs.back().slots.push_back({def, index, -1});
    } else {
      Fail(where + "unknown directive '" + word + "'");
    }
  }
  return packs;
}

// One job per slot of every pack, in list order (workers number them alike), or those numbered
// first to first + count - 1 only.
std::vector<Job> JobsOf(const std::vector<Pack> &packs, size_t first = 0, size_t count = SIZE_MAX) {
  size_t total = 0;
  for (const Pack &pack : packs) total += pack.slots.size();
  std::vector<Job> jobs;
  if (first >= total) return jobs;
  jobs.reserve(std::min(count, total - first));
  size_t number = 0;
  for (const Pack &pack : packs) {
    for (const Slot &slot : pack.slots) {
      if (number >= first && number - first < count) {
        jobs.emplace_back();
        jobs.back().slot = &slot;
      }
      ++number;
    }
  }
  return jobs;
}

// The compiled variants: each distinct code once (the model pack's 52,200 slots hold 1,812 codes,
// and copies of them for every slot took a gigabyte).
struct Compiled {
  std::vector<std::vector<uint8_t>> codes;
  std::vector<std::vector<size_t>> codeOf;  // [pack][slot's position in the pack's slot list]

  const std::vector<uint8_t> &Code(size_t pack, size_t slot) const { return codes[codeOf[pack][slot]]; }
};

// Every variant of every pack compiled (or taken from the cache).
Compiled CompileAll(const std::vector<Pack> &packs, unsigned workers) {
  const auto start = std::chrono::steady_clock::now();
  std::vector<Job> jobs = JobsOf(packs);
  // A few variants are not worth starting workers for.
  static constexpr size_t SMALL_BATCH = 32;
  std::string workDir;
  if (workers > 1 && jobs.size() > PREPROCESS_CHUNK) {
    workDir = MakeWorkDir();
    PreprocessInWorkers(jobs, workDir, workers);
  } else {
    for (Job &job : jobs) Preprocess(job);
  }

  // One compilation per distinct key; the others copy its result. Only the first text of each key
  // is kept, and only until its code is known.
  std::map<std::string, size_t> firstOfKey;
  std::vector<size_t> unique, cached, toCompile;
  std::vector<size_t> ownerOf(jobs.size());
  for (size_t i = 0; i < jobs.size(); ++i) {
    Job &job = jobs[i];
    if (job.failed) continue;
    auto [it, inserted] = firstOfKey.emplace(job.key, i);
    ownerOf[i] = it->second;
    if (!inserted) {
      std::string().swap(job.text);
      continue;
    }
    unique.push_back(i);
    std::string bytes;
    if (!g_cacheDir.empty() && ReadFile(g_cacheDir + "/" + job.key + ".dxbc", bytes) && !bytes.empty()) {
      job.code.assign(bytes.begin(), bytes.end());
      std::string().swap(job.text);
      cached.push_back(i);
    } else {
      toCompile.push_back(i);
    }
  }
  if (workers > 1 && toCompile.size() > SMALL_BATCH) {
    if (workDir.empty()) workDir = MakeWorkDir();
    CompileInWorkers(jobs, toCompile, workDir, workers);
  } else {
    workers = 1;
    for (size_t i : toCompile) {
      Job &job = jobs[i];
      std::string src;
      if (job.text.empty() && !workDir.empty() && ReadFile(WorkFile(workDir, job.key, ".src"), src)) {
        job.text = TextOfRecord(src);
      }
      std::string ignored;
      CompileText(*job.slot->def, job.text, job.code, ignored);
    }
  }
  for (size_t i : toCompile) {
    Job &job = jobs[i];
    if (job.code.empty()) CompileAgainOrExplain(job, workDir);
    if (job.failed) continue;
    if (!g_cacheDir.empty()) WriteFileAtomic(g_cacheDir + "/" + job.key + ".dxbc", job.code.data(), job.code.size());
    std::string().swap(job.text);
  }
  if (!workDir.empty()) {
    std::error_code error;
    std::filesystem::remove_all(workDir, error);
  }

  // Every failure is counted; the first few are shown with their messages.
  int failures = 0;
  for (const Job &job : jobs) {
    if (job.failed && ++failures > 10) continue;
    if (!job.messages.empty()) std::fputs(job.messages.c_str(), stderr);
    if (job.failed) std::fprintf(stderr, "shaderc: %s failed to compile\n", Describe(*job.slot).c_str());
  }
  if (failures > 0) Fail(std::to_string(failures) + " variant(s) of " + g_listPath + " failed to compile");

  Compiled compiled;
  std::vector<size_t> codeIndex(jobs.size(), SIZE_MAX);
  size_t at = 0;
  for (const Pack &pack : packs) {
    compiled.codeOf.emplace_back();
    for (size_t s = 0; s < pack.slots.size(); ++s, ++at) {
      const size_t owner = ownerOf[at];
      if (codeIndex[owner] == SIZE_MAX) {
        codeIndex[owner] = compiled.codes.size();
        compiled.codes.push_back(std::move(jobs[owner].code));
      }
      compiled.codeOf.back().push_back(codeIndex[owner]);
    }
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::fprintf(stderr, "shaderc: %s: %zu variants, %zu distinct, %zu cached, %zu compiled by %u process(es) in %.1f s\n",
               g_listPath.c_str(), jobs.size(), unique.size(), cached.size(), toCompile.size(), workers, seconds);
  return compiled;
}

// Size table (16-bit per slot) followed by the non-empty code objects in slot order.
std::vector<uint8_t> BuildTableImage(const Pack &pack, const Compiled &compiled, size_t p) {
  static const std::vector<uint8_t> none;  // a slot no line gives
  std::vector<const std::vector<uint8_t> *> codes(pack.slotCount, &none);
  std::vector<bool> given(pack.slotCount);
  size_t size = 2 * size_t(pack.slotCount);
  for (size_t i = 0; i < pack.slots.size(); ++i) {
    const int index = pack.slots[i].index;
    if (given[index]) Fail(pack.symbol + ": slot " + std::to_string(index) + " given twice");
    given[index] = true;
    codes[index] = &compiled.Code(p, i);
    if (codes[index]->empty() || codes[index]->size() > 0xFFFF)
      Fail(pack.symbol + ": slot " + std::to_string(index) + " is empty or larger than a pack entry can hold");
    size += codes[index]->size();
  }
  std::vector<uint8_t> image;
  image.reserve(size);
  for (const auto *code : codes) {
    image.push_back(static_cast<uint8_t>(code->size()));
    image.push_back(static_cast<uint8_t>(code->size() >> 8));
  }
  for (const auto *code : codes) image.insert(image.end(), code->begin(), code->end());
  return image;
}

// A QNA archive (default key) of the compiled objects under their names.
std::vector<uint8_t> BuildArchiveImage(const Pack &pack, const Compiled &compiled, size_t p) {
  UqCodec::QnaWriter writer;
  for (size_t i = 0; i < pack.slots.size(); ++i) writer.AddFile(pack.slots[i].def->name, compiled.Code(p, i));
  return writer.Build();
}

}  // namespace

int main(int argc, char **argv) {
  std::string outPath;
  unsigned workers = Processors();
  if (argc == 3 && std::string(argv[1]) == "--worker") return RunCompileWorker(argv[2]);
  std::string preprocessDir;
  size_t preprocessFirst = 0, preprocessCount = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--preprocess" && i + 3 < argc) {
      preprocessDir = argv[++i];
      preprocessFirst = size_t(std::strtoull(argv[++i], nullptr, 10));
      preprocessCount = size_t(std::strtoull(argv[++i], nullptr, 10));
      continue;
    }
    if (arg != "-o") {
      g_args.push_back(arg);
      if ((arg == "-I" || arg == "-C" || arg == "-S" || arg == "-j") && i + 1 < argc) g_args.push_back(argv[i + 1]);
    }
    if (arg == "-o" && i + 1 < argc) outPath = argv[++i];
    else if (arg == "-I" && i + 1 < argc) g_includeDirs.push_back(argv[++i]);
    else if (arg == "-C" && i + 1 < argc) g_cacheDir = argv[++i];
    else if (arg == "-S" && i + 1 < argc) g_salt = argv[++i];
    else if (arg == "-j" && i + 1 < argc) workers = unsigned(std::atoi(argv[++i]));
    else if (!arg.empty() && arg[0] != '-') g_listPath = arg;
    else Fail("usage: shaderc -o out.cpp [-I dir]... [-C cache-dir] [-S salt] [-j processes] pack-list");
  }
  if (!preprocessDir.empty() && !g_listPath.empty()) outPath = "-";
  if (outPath.empty() || g_listPath.empty())
    Fail("usage: shaderc -o out.cpp [-I dir]... [-C cache-dir] [-S salt] [-j processes] pack-list");
  if (workers == 0) workers = 1;

  if (!g_cacheDir.empty()) {
    std::error_code error;
    std::filesystem::create_directories(g_cacheDir, error);
    if (error) g_cacheDir.clear();  // no cache: everything is compiled
  }
  unsigned major = 0, minor = 0;
  g_salt += std::string("\nvkd3d-shader ") + vkd3d_shader_get_version(&major, &minor);

  std::string listText;
  if (!ReadFile(g_listPath, listText)) Fail("cannot read " + g_listPath);
  const std::vector<Pack> packs = ParseList(listText);
  if (!preprocessDir.empty()) {
    std::vector<Job> jobs = JobsOf(packs, preprocessFirst, preprocessCount);
    return RunPreprocessWorker(jobs, preprocessFirst, preprocessDir, preprocessFirst, preprocessCount);
  }
  const auto compiled = CompileAll(packs, workers);

  std::ostringstream cpp;
  // The list by name only: the text is the same in every checkout, and so is its compiled object.
  cpp << "// Generated by shaderc from " << g_listPath.substr(g_listPath.find_last_of("/\\") + 1) << "; do not edit.\n";
  for (size_t p = 0; p < packs.size(); ++p) {
    const Pack &pack = packs[p];
    const std::vector<uint8_t> image =
        pack.archive ? BuildArchiveImage(pack, compiled, p) : BuildTableImage(pack, compiled, p);
    const std::vector<uint8_t> lz = UqCodec::EncodeLZ(image.data(), image.size());
    const std::string text = UqCodec::EncodeBase64(lz.data(), lz.size());
    // Writable: the library decodes the text in place on first use.
    cpp << "extern char " << pack.symbol << "[];\nchar " << pack.symbol << "[] =\n";
    for (size_t at = 0; at < text.size(); at += 120) cpp << "  \"" << text.substr(at, 120) << "\"\n";
    cpp << ";\n";
  }
  const std::string result = cpp.str();
  std::FILE *f = std::fopen(outPath.c_str(), "wb");
  if (!f || std::fwrite(result.data(), 1, result.size(), f) != result.size() || std::fclose(f) != 0)
    Fail("cannot write " + outPath);
  return 0;
}
