// A writer of material files ("PYLM") and compiled material files ("pMCB") for the tests, made from
// the format (not the library's reader turned round).
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace fxmaterial {

// Builds material files and compiled material files as byte vectors in memory. Each append returns
// the same object, so a chain of calls reads in file order. ParamsChunk and CodeChunk make
// contents that Chunk frames after Header's bytes; the finished file can then go into Compiled,
// which WriteCompiled wraps with code blocks per platform. Nothing is validated, so damaged input
// can be written too.
struct Bytes {
  std::vector<uint8_t> b;
  Bytes &U32(uint32_t v) {
    // Low byte first whatever the host's order: 1703 (0x6A7) becomes A7 06 00 00.
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
    return *this;
  }
  Bytes &I32(int32_t v) { return U32(uint32_t(v)); }
  Bytes &F32(float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return U32(u);
  }
  Bytes &Tag(const char *t) {
    // Reads exactly four characters and writes no NUL, so a shorter tag would be read past its
    // end.
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(t[i]));
    return *this;
  }
  Bytes &Raw(const std::vector<uint8_t> &r) {
    b.insert(b.end(), r.begin(), r.end());
    return *this;
  }
  Bytes &Fill(size_t n, uint8_t v = 0xCD) {
    b.insert(b.end(), n, v);
    return *this;
  }
  // Counted text with its NUL; extra bytes after the NUL when given.
  Bytes &Text(const std::string &s, const std::string &after = "") {
    // The count covers the NUL and the extra bytes: "tint" alone stores 5, an empty text 1.
    I32(int32_t(s.size() + 1 + after.size()));
    b.insert(b.end(), s.begin(), s.end());
    b.push_back(0);
    b.insert(b.end(), after.begin(), after.end());
    return *this;
  }
};

struct FileTexture {
  std::string name;
  int32_t slot, colorSpace, addressMode;
};
struct FileGradient {
  std::string name;
  std::vector<std::array<float, 5>> colors;
  std::vector<std::array<float, 2>> alphas;
};
struct FileParams {
  int32_t lighting = 1, refraction = 0, custom1 = 0, custom2 = 0;
  std::vector<int32_t> libraries;
  std::vector<FileTexture> textures;
  std::vector<std::pair<std::string, int32_t>> uniforms;
  std::vector<FileGradient> gradients, fixedGradients;
};

inline std::vector<uint8_t> ParamsChunk(uint32_t version, const FileParams &p) {
  Bytes c;
  c.I32(p.lighting).Fill(4).I32(p.refraction).I32(p.custom1).I32(p.custom2);
  // Below 1703 libraries and both gradient lists are left out without notice, even when filled.
  if (version >= 1703) {
    c.I32(int32_t(p.libraries.size()));
    for (int32_t l : p.libraries) c.I32(l);
  }
  c.I32(int32_t(p.textures.size()));
  for (const FileTexture &t : p.textures) {
    // From version 3 another text comes first, made different so that a reader taking the wrong
    // one shows up.
    if (version >= 3) c.Text("old_" + t.name);
    c.Text(t.name).Text("path/ignored.png").I32(t.slot).Fill(8).I32(t.colorSpace).I32(t.addressMode);
  }
  c.I32(int32_t(p.uniforms.size()));
  for (const auto &u : p.uniforms) {
    if (version >= 3) c.Text("old_" + u.first);
    c.Text(u.first).Fill(8).I32(u.second).Fill(16);
  }
  if (version >= 1703) {
    for (const auto *list : {&p.gradients, &p.fixedGradients}) {
      c.I32(int32_t(list->size()));
      for (const FileGradient &g : *list) {
        c.Text("ignored").Text(g.name).Fill(8).I32(int32_t(g.colors.size()));
        for (const auto &k : g.colors)
          for (float f : k) c.F32(f);
        c.I32(int32_t(g.alphas.size()));
        for (const auto &k : g.alphas)
          for (float f : k) c.F32(f);
      }
    }
  }
  return c.b;
}

inline Bytes Header(uint32_t version, uint64_t id = 0x1122334455667788ull) {
  Bytes f;
  // The low half goes first, so the two words equal one little-endian 64-bit value.
  f.Tag("PYLM").U32(version).U32(uint32_t(id)).U32(uint32_t(id >> 32));
  return f;
}

inline Bytes &Chunk(Bytes &f, const char *tag, const std::vector<uint8_t> &content) {
  // The size counts the content only, not the eight bytes of tag and size.
  f.Tag(tag).I32(int32_t(content.size())).Raw(content);
  return f;
}

inline std::vector<uint8_t> CodeChunk(const std::string &code) { return Bytes().Text(code).b; }

struct Compiled {
  std::vector<uint8_t> material;
  uint32_t skipCount = 2;
  // Platform, then its codes: vertex code at 2 x type, pixel code at 2 x type + 1.
  std::vector<std::pair<int32_t, std::array<std::vector<uint8_t>, 8>>> blocks;
};

inline std::vector<uint8_t> WriteCompiled(const Compiled &c, int32_t version = 1612) {
  Bytes f;
  // With skipCount 2 the material starts at byte 32, its size at byte 28.
  f.Tag("pMCB").I32(version).Fill(8).U32(c.skipCount).Fill(4 * c.skipCount).U32(uint32_t(c.material.size())).Raw(c.material);
  for (const auto &block : c.blocks) {
    f.I32(block.first).Fill(4);
    // An empty code still writes its zero size, which keeps the later ones in their slots.
    for (const auto &code : block.second) f.I32(int32_t(code.size())).Raw(code);
  }
  return f.b;
}

}  // namespace fxmaterial
