// Build-time HLSL compiler and shader-pack writer.
//
//   shaderc -o out.cpp [-I dir]... pack-list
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
// Paths in the list are relative to the list's directory. Everything is compiled in this one
// process so a pack costs one start of the program.

#include <vkd3d/vkd3d_shader.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "../codec/UqArchive.h"
#include "../codec/UqCodec.h"

// vkd3d's debug channels read their settings from the variable the host program names.
extern "C" const char *const vkd3d_dbg_env_name = "VKD3D_SHADER_DEBUG";

namespace {

struct Slot {
  int index = -1;
  std::string name;  // archive entries
  std::string profile, entry, file;
  std::vector<std::pair<std::string, std::string>> defines;
  int line = 0;
};

struct Pack {
  std::string symbol;
  bool archive = false;
  int slotCount = 0;
  std::vector<Slot> slots;
};

std::string g_listPath;
std::vector<std::string> g_includeDirs;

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

std::string DirName(const std::string &path) {
  const size_t cut = path.find_last_of("/\\");
  return cut == std::string::npos ? std::string(".") : path.substr(0, cut);
}

std::string Join(const std::string &dir, const std::string &name) {
  if (!name.empty() && (name[0] == '/' || name[0] == '\\' || (name.size() > 1 && name[1] == ':'))) return name;
  return dir + "/" + name;
}

// #include "x": the including file's directory first, then the -I directories.
int OpenInclude(const char *filename, bool local, const char *parent, void *, vkd3d_shader_code *out) {
  std::vector<std::string> dirs;
  if (local) dirs.push_back(parent && *parent ? DirName(parent) : DirName(g_listPath));
  dirs.insert(dirs.end(), g_includeDirs.begin(), g_includeDirs.end());
  for (const std::string &dir : dirs) {
    std::string text;
    if (!ReadFile(Join(dir, filename), text)) continue;
    char *copy = static_cast<char *>(std::malloc(text.size() + 1));
    if (!copy) return VKD3D_ERROR_OUT_OF_MEMORY;
    std::memcpy(copy, text.data(), text.size());
    copy[text.size()] = 0;
    out->code = copy;
    out->size = text.size();
    return VKD3D_OK;
  }
  return VKD3D_ERROR_NOT_FOUND;
}

void CloseInclude(const vkd3d_shader_code *code, void *) { std::free(const_cast<void *>(code->code)); }

std::vector<uint8_t> Compile(const Slot &slot) {
  const std::string path = Join(DirName(g_listPath), slot.file);
  std::string source;
  if (!ReadFile(path, source)) Fail(g_listPath + ":" + std::to_string(slot.line) + ": cannot read " + path);

  std::vector<vkd3d_shader_macro> macros;
  for (const auto &d : slot.defines) macros.push_back({d.first.c_str(), d.second.c_str()});

  vkd3d_shader_preprocess_info pre = {};
  pre.type = VKD3D_SHADER_STRUCTURE_TYPE_PREPROCESS_INFO;
  pre.macros = macros.data();
  pre.macro_count = static_cast<unsigned>(macros.size());
  pre.pfn_open_include = OpenInclude;
  pre.pfn_close_include = CloseInclude;

  vkd3d_shader_hlsl_source_info hlsl = {};
  hlsl.type = VKD3D_SHADER_STRUCTURE_TYPE_HLSL_SOURCE_INFO;
  hlsl.next = &pre;
  hlsl.entry_point = slot.entry.c_str();
  hlsl.profile = slot.profile.c_str();

  // Shader model 4 and above is DXBC for Direct3D 10/11; 2.x and 3.0 are Direct3D 9 byte code.
  const bool tpf = slot.profile.size() > 3 && slot.profile[3] >= '4';
  vkd3d_shader_compile_info info = {};
  info.type = VKD3D_SHADER_STRUCTURE_TYPE_COMPILE_INFO;
  info.next = &hlsl;
  info.source.code = source.data();
  info.source.size = source.size();
  info.source_type = VKD3D_SHADER_SOURCE_HLSL;
  info.target_type = tpf ? VKD3D_SHADER_TARGET_DXBC_TPF : VKD3D_SHADER_TARGET_D3D_BYTECODE;
  info.log_level = VKD3D_SHADER_LOG_WARNING;
  info.source_name = path.c_str();

  vkd3d_shader_code out = {};
  char *messages = nullptr;
  const int rc = vkd3d_shader_compile(&info, &out, &messages);
  if (messages && *messages) std::fputs(messages, stderr);
  vkd3d_shader_free_messages(messages);
  if (rc < 0) {
    Fail(g_listPath + ":" + std::to_string(slot.line) + ": " + slot.file + " (" + slot.entry + ", " + slot.profile +
         ") failed to compile");
  }
  const auto *bytes = static_cast<const uint8_t *>(out.code);
  std::vector<uint8_t> code(bytes, bytes + out.size);
  vkd3d_shader_free_shader_code(&out);
  return code;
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
    auto readDefines = [&](Slot &slot) {
      for (std::string def; words >> def;) {
        const size_t eq = def.find('=');
        slot.defines.emplace_back(def.substr(0, eq), eq == std::string::npos ? "1" : def.substr(eq + 1));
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
      packs.push_back(pack);
    } else if (word == "slots") {
      if (packs.empty() || packs.back().archive) Fail(where + "slots outside a table pack");
      Slot slot;
      slot.line = number;
      int first = 0, count = 0;
      if (!(words >> first >> count >> slot.profile >> slot.entry >> slot.file))
        Fail(where + "expected: slots <first> <count> <profile> <entry> <file> [NAME=VALUE]...");
      if (first < 0 || count <= 0 || first + count > packs.back().slotCount) Fail(where + "slot range out of the table");
      readDefines(slot);
      for (int i = 0; i < count; ++i) {
        Slot variant = slot;
        variant.index = first + i;
        variant.defines.emplace_back("VARIANT", std::to_string(i));
        packs.back().slots.push_back(variant);
      }
    } else if (word == "file") {
      if (packs.empty() || !packs.back().archive) Fail(where + "file outside an archive pack");
      Slot slot;
      slot.line = number;
      if (!(words >> slot.name >> slot.profile >> slot.entry >> slot.file))
        Fail(where + "expected: file <name> <profile> <entry> <file> [NAME=VALUE]...");
      readDefines(slot);
      packs.back().slots.push_back(slot);
    } else if (word == "slot") {
      if (packs.empty() || packs.back().archive) Fail(where + "slot outside a table pack");
      Slot slot;
      slot.line = number;
      if (!(words >> slot.index >> slot.profile >> slot.entry >> slot.file))
        Fail(where + "expected: slot <index> <profile> <entry> <file> [NAME=VALUE]...");
      if (slot.index < 0 || slot.index >= packs.back().slotCount) Fail(where + "slot index out of range");
      readDefines(slot);
      packs.back().slots.push_back(slot);
    } else {
      Fail(where + "unknown directive '" + word + "'");
    }
  }
  return packs;
}

// Size table (16-bit per slot) followed by the non-empty code objects in slot order.
std::vector<uint8_t> BuildTableImage(const Pack &pack) {
  std::vector<std::vector<uint8_t>> codes(pack.slotCount);
  for (const Slot &slot : pack.slots) {
    if (!codes[slot.index].empty()) Fail(pack.symbol + ": slot " + std::to_string(slot.index) + " given twice");
    codes[slot.index] = Compile(slot);
    if (codes[slot.index].size() > 0xFFFF)
      Fail(pack.symbol + ": slot " + std::to_string(slot.index) + " is larger than a pack entry can hold");
  }
  std::vector<uint8_t> image;
  for (const auto &code : codes) {
    image.push_back(static_cast<uint8_t>(code.size()));
    image.push_back(static_cast<uint8_t>(code.size() >> 8));
  }
  for (const auto &code : codes) image.insert(image.end(), code.begin(), code.end());
  return image;
}

// A QNA archive (default key) of the compiled objects under their names.
std::vector<uint8_t> BuildArchiveImage(const Pack &pack) {
  UqCodec::QnaWriter writer;
  for (const Slot &slot : pack.slots) writer.AddFile(slot.name, Compile(slot));
  return writer.Build();
}

}  // namespace

int main(int argc, char **argv) {
  std::string outPath;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "-o" && i + 1 < argc) outPath = argv[++i];
    else if (arg == "-I" && i + 1 < argc) g_includeDirs.push_back(argv[++i]);
    else if (!arg.empty() && arg[0] != '-') g_listPath = arg;
    else Fail("usage: shaderc -o out.cpp [-I dir]... pack-list");
  }
  if (outPath.empty() || g_listPath.empty()) Fail("usage: shaderc -o out.cpp [-I dir]... pack-list");

  std::string listText;
  if (!ReadFile(g_listPath, listText)) Fail("cannot read " + g_listPath);
  const std::vector<Pack> packs = ParseList(listText);

  std::ostringstream cpp;
  cpp << "// Generated by shaderc from " << g_listPath << "; do not edit.\n";
  for (const Pack &pack : packs) {
    const std::vector<uint8_t> image = pack.archive ? BuildArchiveImage(pack) : BuildTableImage(pack);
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
