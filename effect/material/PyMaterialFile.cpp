// Material file and compiled material file readers. Each load reads into a fresh record through the
// bounded effect-binary reader and replaces the object's contents only when the whole file was read,
// so a refused file leaves nothing behind and the old contents intact. Calls: PyBinaryReader,
// Gradient (PyEasing), the library's log hook.

#include "PyMaterialFile.h"

#include <stdexcept>
#include <utility>

#include "PyBinaryReader.h"

namespace Pyrelith {

// ---- Constants --------------------------------------------------------------------------------------

// Layout thresholds of the material file.
constexpr uint32_t MATERIAL_VERSION_SECOND_NAMES = 3;
constexpr uint32_t MATERIAL_VERSION_LIBRARIES = 1703;
constexpr int64_t MATERIAL_HEADER_SIZE = 16;

// ---- Internal functions -----------------------------------------------------------------------------

// A counted text: i32 n, then n bytes of which the part before the first NUL is the value (all n when
// none is NUL). A negative n or one past the data fails the reader.
static std::string Material_ReadText(EffectBinaryReader &reader) {
  const int32_t n = reader.ReadInt32();
  if (n < 0 || !reader.Fits(n)) {
    reader.Fail();
    return std::string();
  }
  const char *p = reinterpret_cast<const char *>(reader.Current());
  size_t length = 0;
  while (length < size_t(n) && p[length] != 0) ++length;
  std::string value(p, length);
  reader.Skip(n);
  return value;
}

// A list count that cannot claim more entries than the bytes left hold (each entry at least
// entryBytes), so a damaged count fails before anything is allocated for it. A negative count reads
// no entry.
static int32_t Material_ReadListCount(EffectBinaryReader &reader, int64_t entryBytes) {
  const int32_t count = reader.ReadInt32();
  if (count < 0) return 0;
  if (int64_t(count) * entryBytes > reader.Remaining()) {
    reader.Fail();
    return 0;
  }
  return count;
}

static void Material_ReadGradients(EffectBinaryReader &reader, std::vector<MaterialFile::GradientEntry> &list) {
  const int32_t count = Material_ReadListCount(reader, 4 + 4 + 8 + 4 + 4);
  for (int32_t i = 0; i < count && !reader.Failed(); ++i) {
    MaterialFile::GradientEntry entry;
    Material_ReadText(reader);
    entry.name = Material_ReadText(reader);
    reader.Skip(8);
    // Gradient::Load refuses more than eight keys of either kind.
    if (!entry.gradient.Load(reader)) reader.Fail();
    if (!reader.Failed()) list.push_back(std::move(entry));
  }
}

struct MaterialFileContents {
  uint64_t identifier = 0;
  std::string code;
  bool refraction = false;
  int32_t lightingMode = 0, customData1 = 0, customData2 = 0;
  std::vector<MaterialFile::TextureEntry> textures;
  std::vector<MaterialFile::UniformEntry> uniforms;
  std::vector<MaterialFile::GradientEntry> gradients, fixedGradients;
  std::vector<int32_t> libraries;
};

static void Material_ReadParameters(EffectBinaryReader &reader, uint32_t version, MaterialFileContents &c) {
  reader.ReadInto(c.lightingMode);
  reader.Skip(4);
  int32_t refraction = 0;
  reader.ReadInto(refraction);
  if (!reader.Failed()) c.refraction = refraction > 0;
  reader.ReadInto(c.customData1);
  reader.ReadInto(c.customData2);
  if (version >= MATERIAL_VERSION_LIBRARIES) {
    const int32_t k = Material_ReadListCount(reader, 4);
    for (int32_t i = 0; i < k && !reader.Failed(); ++i) c.libraries.push_back(reader.ReadInt32());
  }
  const int32_t textures = Material_ReadListCount(reader, 4 + 4 + 4 + 8 + 4 + 4);
  for (int32_t i = 0; i < textures && !reader.Failed(); ++i) {
    MaterialFile::TextureEntry t;
    t.name = Material_ReadText(reader);
    if (version >= MATERIAL_VERSION_SECOND_NAMES) t.name = Material_ReadText(reader);
    Material_ReadText(reader);
    t.slot = reader.ReadInt32();
    reader.Skip(8);
    t.colorSpace = reader.ReadInt32();
    t.addressMode = reader.ReadInt32();
    if (!reader.Failed()) c.textures.push_back(std::move(t));
  }
  const int32_t uniforms = Material_ReadListCount(reader, 4 + 8 + 4 + 16);
  for (int32_t i = 0; i < uniforms && !reader.Failed(); ++i) {
    MaterialFile::UniformEntry u;
    u.name = Material_ReadText(reader);
    if (version >= MATERIAL_VERSION_SECOND_NAMES) u.name = Material_ReadText(reader);
    reader.Skip(8);
    u.slot = reader.ReadInt32();
    reader.Skip(16);
    if (!reader.Failed()) c.uniforms.push_back(std::move(u));
  }
  if (version >= MATERIAL_VERSION_LIBRARIES) {
    Material_ReadGradients(reader, c.gradients);
    Material_ReadGradients(reader, c.fixedGradients);
  }
}

static bool Material_Refuse(const char *what, int64_t value) {
  EmitLog(2, std::string("material file refused: ") + what + " " + std::to_string(value));
  return false;
}

// ---- MaterialFile -----------------------------------------------------------------------------------

bool MaterialFile::Load(const void *data, int32_t size) {
  EffectBinaryReader reader(data, size);
  char magic[4] = {};
  const bool headed = reader.ReadBytes(magic, 4);
  const uint32_t version = reader.ReadUInt32();
  // Another magic or a later version is no material file this reader knows: refused without a line.
  if (headed && std::memcmp(magic, "PYLM", 4) != 0) return false;
  if (!reader.Failed() && version > PY_MATERIAL_VERSION_LIMIT) return false;
  MaterialFileContents c;
  c.identifier = uint64_t(reader.ReadUInt32());
  c.identifier |= uint64_t(reader.ReadUInt32()) << 32;
  if (reader.Failed()) return Material_Refuse("header of size", size);
  // Existing lists are appended to, as a second parameter chunk appends to the first.
  c.textures = textures, c.uniforms = uniforms, c.gradients = gradients, c.fixedGradients = fixedGradients;
  c.libraries = requiredLibraries;
  c.code = code_, c.refraction = refraction_, c.lightingMode = lightingMode_;
  c.customData1 = customData1Count_, c.customData2 = customData2Count_;

  while (!reader.Failed() && reader.Remaining() > 0) {
    const int64_t chunkAt = reader.Position();
    char id[4] = {};
    reader.ReadBytes(id, 4);
    const int32_t contentSize = reader.ReadInt32();
    if (reader.Failed() || contentSize < 0) return Material_Refuse("chunk at offset", chunkAt);
    if (std::memcmp(id, "PRM_", 4) == 0) {
      Material_ReadParameters(reader, version, c);
    } else if (std::memcmp(id, "GENE", 4) == 0) {
      std::string code = Material_ReadText(reader);
      if (!reader.Failed()) c.code = std::move(code);
    } else {
      reader.Skip(contentSize);
    }
    if (reader.Failed()) return Material_Refuse("chunk at offset", chunkAt);
  }

  identifier_ = c.identifier;
  code_ = std::move(c.code);
  refraction_ = c.refraction;
  lightingMode_ = c.lightingMode;
  customData1Count_ = c.customData1;
  customData2Count_ = c.customData2;
  textures = std::move(c.textures);
  uniforms = std::move(c.uniforms);
  gradients = std::move(c.gradients);
  fixedGradients = std::move(c.fixedGradients);
  requiredLibraries = std::move(c.libraries);
  return true;
}

MaterialFile::TextureEntry &MaterialFile::Texture(int32_t index) {
  if (index < 0 || size_t(index) >= textures.size()) throw std::out_of_range("invalid vector subscript");
  return textures[size_t(index)];
}
const MaterialFile::TextureEntry &MaterialFile::Texture(int32_t index) const {
  return const_cast<MaterialFile *>(this)->Texture(index);
}
MaterialFile::UniformEntry &MaterialFile::Uniform(int32_t index) {
  if (index < 0 || size_t(index) >= uniforms.size()) throw std::out_of_range("invalid vector subscript");
  return uniforms[size_t(index)];
}
const MaterialFile::UniformEntry &MaterialFile::Uniform(int32_t index) const {
  return const_cast<MaterialFile *>(this)->Uniform(index);
}

// ---- CompiledMaterialBinary -------------------------------------------------------------------------

const std::vector<uint8_t> &CompiledMaterialBinary::Vertex(int32_t type) const {
  if (uint32_t(type) >= uint32_t(MATERIAL_SHADER_TYPES)) throw std::out_of_range("invalid array<T, N> subscript");
  return vertexShaders[type];
}
const std::vector<uint8_t> &CompiledMaterialBinary::Pixel(int32_t type) const {
  if (uint32_t(type) >= uint32_t(MATERIAL_SHADER_TYPES)) throw std::out_of_range("invalid array<T, N> subscript");
  return pixelShaders[type];
}

// ---- CompiledMaterialPackage ------------------------------------------------------------------------

static bool Material_ReadBytes(EffectBinaryReader &reader, std::vector<uint8_t> &out) {
  const int32_t n = reader.ReadInt32();
  if (n < 0 || !reader.Fits(n)) {
    reader.Fail();
    return false;
  }
  out.assign(reader.Current(), reader.Current() + n);
  return reader.Skip(n);
}

bool CompiledMaterialPackage::Load(const void *data, int32_t size) {
  EffectBinaryReader reader(data, size);
  char magic[4] = {};
  const bool headed = reader.ReadBytes(magic, 4);
  const int32_t version = reader.ReadInt32();
  // Another magic or version is no compiled material of this format: refused without a line.
  if (headed && std::memcmp(magic, "pMCB", 4) != 0) return false;
  if (!reader.Failed() && version != PY_COMPILED_MATERIAL_VERSION) return false;
  if (reader.Failed()) return Material_Refuse("compiled header of size", size);
  reader.Skip(8);
  const uint32_t n = reader.ReadUInt32();
  reader.Skip(int64_t(n) * 4);
  const uint32_t length = reader.ReadUInt32();
  if (reader.Failed() || !reader.Fits(int64_t(length))) return Material_Refuse("compiled header, embedded size", length);
  std::vector<uint8_t> materialFile(reader.Current(), reader.Current() + length);
  reader.Skip(length);

  std::map<int32_t, CountedPtr<CompiledMaterialBinary>> binaries;
  while (!reader.Failed() && reader.Remaining() > 0) {
    const int64_t blockAt = reader.Position();
    const int32_t platform = reader.ReadInt32();
    reader.Skip(4);
    CountedPtr<CompiledMaterialBinary> binary(new CompiledMaterialBinaryInternal());
    for (int32_t type = 0; type < MATERIAL_SHADER_TYPES; ++type) {
      Material_ReadBytes(reader, binary->vertexShaders[type]);
      Material_ReadBytes(reader, binary->pixelShaders[type]);
    }
    if (reader.Failed()) return Material_Refuse("compiled platform block at offset", blockAt);
    // A later block of the same platform replaces the earlier one.
    binaries[platform] = std::move(binary);
  }
  binaries_.swap(binaries);
  materialFile_.swap(materialFile);
  return true;
}

bool CompiledMaterialPackage::HasUsableBinary(int32_t platform) const {
  const CompiledMaterialBinary *binary = FindBinary(platform);
  return binary != nullptr && binary->GetVertexShaderSize(MATERIAL_SHADER_STANDARD) > 0;
}

CompiledMaterialBinary *CompiledMaterialPackage::FindBinary(int32_t platform) const {
  const auto found = binaries_.find(platform);
  return found != binaries_.end() ? found->second.Get() : nullptr;
}

}  // namespace Pyrelith
