// Material and compiled material files: files written here from the format (a writer of its own, not
// the library's) read back field by field across the layout thresholds, damaged files refused with
// the object unchanged, and a seeded mutation run with the heap count unchanged.

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <stdexcept>

#include "EffectTestSupport.h"
#include "MaterialFileWriter.h"
#include "PyMaterialFile.h"

using namespace Pyrelith;
using namespace fxmaterial;

namespace {

// Builds material files and compiled packages byte by byte, loads them and compares each field
// with what was written. RichParams supplies the parameter values, RichFile wraps them with a code
// text in the layout of a given version, and Shaders supplies the eight shader blobs of one
// platform block. The damage tests change single fields of a good file at computed offsets, then
// check three things together: the load fails, the expected number of log lines appears, and the
// object and heap count are as before. The accessor tests need no file, and the mutation run at
// the end feeds randomly altered copies of the same inputs to both loaders.
FileParams RichParams() {
  FileParams p;
  p.lighting = 0;
  p.refraction = 1;
  p.custom1 = 1;
  p.custom2 = 4;
  p.libraries = {1, 0};
  p.textures = {{"albedo", 3, 0, 1}, {"noise", 7, 1, 2}};
  p.uniforms = {{"tint", 5}, {"speed", 9}};
  p.gradients = {{"ramp", {{0, 1, 0, 0, 2}, {1, 0, 0, 1, 1}}, {{0, 0.5f}, {1, 1}}}};
  p.fixedGradients = {{"fixed", {{0.25f, 0.1f, 0.2f, 0.3f, 1}}, {}}};
  return p;
}

// The parameters are the same for each version; ParamsChunk is told the version, so fields an
// older layout lacks do not come back when the file is read.
std::vector<uint8_t> RichFile(uint32_t version) {
  Bytes f = Header(version);
  Chunk(f, "PRM_", ParamsChunk(version, RichParams()));
  Chunk(f, "GENE", CodeChunk("float3 worldPositionOffset = 0;"));
  return f.b;
}

// Blobs come in vertex and pixel pairs: index 2t is the vertex shader of type t and 2t + 1 its
// pixel shader. Blob i holds i + 1 bytes of value tag + i, except blob 0, whose size is the
// argument. Shaders(0x10) thus has four bytes of 0x10 in blob 0 and four of 0x13 in blob 3, so a
// swapped blob shows by its content even where sizes agree. A size of 0 gives an empty standard
// vertex shader.
std::array<std::vector<uint8_t>, 8> Shaders(uint8_t tag, size_t standardVertexSize = 4) {
  std::array<std::vector<uint8_t>, 8> s;
  for (size_t i = 0; i < 8; ++i) s[i] = std::vector<uint8_t>(i == 0 ? standardVertexSize : i + 1, uint8_t(tag + i));
  return s;
}

}  // namespace

// ---- Material file ----------------------------------------------------------------------------------

TEST(MaterialFile, ReadsEveryFieldOfALayoutThreshold) {
  struct Case {
    uint32_t version;
    bool secondNames, libraries;
  };
  // The versions sit on both sides of a layout change: 1702 is the last one here without libraries
  // and gradients, 1703 the first with them.
  for (const Case c : {Case{2, false, false}, Case{3, true, false}, Case{1702, true, false}, Case{1703, true, true}, Case{1710, true, true}}) {
    SCOPED_TRACE(c.version);
    MaterialFile m;
    ASSERT_TRUE(m.Load(RichFile(c.version).data(), int32_t(RichFile(c.version).size())));
    EXPECT_EQ(m.GetIdentifier(), 0x1122334455667788ull);
    EXPECT_STREQ(m.GetMaterialCode(), "float3 worldPositionOffset = 0;");
    EXPECT_EQ(m.GetLightingMode(), 0);
    EXPECT_TRUE(m.HasRefraction());
    EXPECT_FALSE(m.UsesSimpleVertex());
    EXPECT_EQ(m.GetCustomData1Count(), 2);  // a stored 1 reads as the floor of 2
    EXPECT_EQ(m.GetCustomData2Count(), 4);
    ASSERT_EQ(m.GetTextureCount(), 2);
    EXPECT_STREQ(m.GetTextureName(0), "albedo");
    EXPECT_EQ(m.GetTextureSlot(0), 3);
    EXPECT_EQ(m.GetTextureColorSpace(0), 0);
    EXPECT_EQ(m.GetTextureAddressMode(0), 1);
    EXPECT_STREQ(m.GetTextureName(1), "noise");
    EXPECT_EQ(m.GetTextureSlot(1), 7);
    EXPECT_EQ(m.GetTextureColorSpace(1), 1);
    EXPECT_EQ(m.GetTextureAddressMode(1), 2);
    ASSERT_EQ(m.GetUniformCount(), 2);
    EXPECT_STREQ(m.GetUniformName(1), "speed");
    EXPECT_EQ(m.GetUniformSlot(1), 9);
    if (c.libraries) {
      EXPECT_EQ(m.requiredLibraries, (std::vector<int32_t>{1, 0}));
      // Sizes are asserted before indexing, so a missing gradient ends the test instead of reading
      // past the vector.
      ASSERT_EQ(m.gradients.size(), 1u);
      EXPECT_EQ(m.gradients[0].name, "ramp");
      EXPECT_EQ(m.gradients[0].gradient.colorCount, 2);
      EXPECT_EQ(m.gradients[0].gradient.alphaCount, 2);
      EXPECT_FLOAT_EQ(m.gradients[0].gradient.colorKeys[0].intensity, 2.0f);
      EXPECT_FLOAT_EQ(m.gradients[0].gradient.colorKeys[1].b, 1.0f);
      EXPECT_FLOAT_EQ(m.gradients[0].gradient.alphaKeys[0].alpha, 0.5f);
      ASSERT_EQ(m.fixedGradients.size(), 1u);
      EXPECT_EQ(m.fixedGradients[0].name, "fixed");
      EXPECT_EQ(m.fixedGradients[0].gradient.alphaCount, 0);
      EXPECT_FLOAT_EQ(m.fixedGradients[0].gradient.colorKeys[0].position, 0.25f);
      // Unfilled keys keep the record's defaults.
      EXPECT_FLOAT_EQ(m.fixedGradients[0].gradient.colorKeys[3].r, 1.0f);
    } else {
      EXPECT_TRUE(m.requiredLibraries.empty());
      EXPECT_TRUE(m.gradients.empty());
      EXPECT_TRUE(m.fixedGradients.empty());
    }
  }
}

TEST(MaterialFile, CustomDataCountsFloorAtTwo) {
  // Only a stored 1 changes, being raised to 2; 0 stays 0 and means no custom data, so the floor
  // must not be applied to it.
  for (auto [stored, read] : std::vector<std::pair<int32_t, int32_t>>{{0, 0}, {1, 2}, {2, 2}, {3, 3}, {4, 4}}) {
    FileParams p;
    p.custom1 = stored;
    p.custom2 = stored;
    Bytes f = Header(1710);
    Chunk(f, "PRM_", ParamsChunk(1710, p));
    MaterialFile m;
    ASSERT_TRUE(m.Load(f.b.data(), int32_t(f.b.size())));
    EXPECT_EQ(m.GetCustomData1Count(), read) << stored;
    EXPECT_EQ(m.GetCustomData2Count(), read) << stored;
  }
}

TEST(MaterialFile, ChunkOrderRepeatsAndUnknownChunks) {
  FileParams one;
  one.textures = {{"a", 0, 0, 0}};
  one.uniforms = {{"u", 1}};
  FileParams two;
  two.textures = {{"b", 1, 0, 0}};
  two.gradients = {{"g", {}, {{0, 1}}}};
  // Chunks may come in any order. A repeated parameter chunk adds its entries to the lists already
  // read, giving textures a and b, while a later code chunk replaces the earlier text. XTRA is
  // unknown and is passed over by its stated size of 13 bytes.
  Bytes f = Header(1710);
  Chunk(f, "GENE", CodeChunk("first"));
  Chunk(f, "PRM_", ParamsChunk(1710, one));
  Chunk(f, "XTRA", Bytes().Fill(13).b);
  Chunk(f, "PRM_", ParamsChunk(1710, two));
  Chunk(f, "GENE", CodeChunk("second"));
  MaterialFile m;
  ASSERT_TRUE(m.Load(f.b.data(), int32_t(f.b.size())));
  EXPECT_STREQ(m.GetMaterialCode(), "second");
  ASSERT_EQ(m.GetTextureCount(), 2);
  EXPECT_STREQ(m.GetTextureName(1), "b");
  EXPECT_EQ(m.GetUniformCount(), 1);
  EXPECT_EQ(m.gradients.size(), 1u);
  // No parameter chunk: lit.
  MaterialFile bare;
  Bytes g = Header(1);
  Chunk(g, "GENE", CodeChunk("x"));
  ASSERT_TRUE(bare.Load(g.b.data(), int32_t(g.b.size())));
  EXPECT_EQ(bare.GetLightingMode(), MATERIAL_LIGHTING_LIT);
}

TEST(MaterialFile, TextStopsAtNulButReadingMovesOnByItsCount) {
  FileParams p;
  p.textures = {{"tex", 2, 0, 5}};
  Bytes content;
  // Written by hand so that a text's byte count can disagree with its NUL. The fields are
  // lighting, 4 bytes, refraction, two custom data counts, no libraries and one texture.
  content.I32(0).Fill(4).I32(0).I32(0).I32(0).I32(0).I32(1);
  // The second text is the name that is kept. Its count covers nine junk bytes with a NUL among
  // them: the name ends at the first NUL, but the reader must step over the whole count, or the
  // slot and the address mode of 5 would be read out of the junk.
  content.Text("skip").Text("tex", std::string("JUNK\0JUNK", 9)).Text("p").I32(2).Fill(8).I32(0).I32(5);
  content.I32(0).I32(0).I32(0);
  Bytes f = Header(1710);
  Chunk(f, "PRM_", content.b);
  // A code text without a NUL in its n bytes takes all n.
  f.Tag("GENE").I32(8).I32(3).Tag("abc?");
  // Removes the '?', so the data ends right after the three counted bytes and there is no
  // terminator to find. The chunk states 8 bytes but 7 remain (a 4-byte count and abc), and the
  // load still succeeds.
  f.b.pop_back();
  MaterialFile m;
  ASSERT_TRUE(m.Load(f.b.data(), int32_t(f.b.size())));
  EXPECT_STREQ(m.GetTextureName(0), "tex");
  EXPECT_EQ(m.GetTextureAddressMode(0), 5);
  EXPECT_STREQ(m.GetMaterialCode(), "abc");
}

TEST(MaterialFile, DamagedFilesAreRefusedAndLeaveTheObjectAsItWas) {
  const std::vector<uint8_t> good = RichFile(1710);
  // Returns a copy of the good file with one little-endian int32 overwritten, so each case differs
  // from a loadable file in a single field.
  auto withInt = [&](size_t at, int32_t v) {
    std::vector<uint8_t> d = good;
    for (int i = 0; i < 4; ++i) d[at + size_t(i)] = uint8_t(uint32_t(v) >> (8 * i));
    return d;
  };
  // Offsets in RichFile(1710): header 16, PRM_ id 16, size 20, content from 24; library count at 44.
  const size_t libraryCount = 24 + 20, textureCount = libraryCount + 4 + 8;
  // A gradient holds at most eight keys of each kind, so nine is the smallest count that must be
  // refused.
  FileParams tooMany = RichParams();
  tooMany.gradients[0].colors.assign(9, {0, 1, 1, 1, 1});
  Bytes nineKeys = Header(1710);
  Chunk(nineKeys, "PRM_", ParamsChunk(1710, tooMany));
  FileParams tooManyAlpha = RichParams();
  tooManyAlpha.fixedGradients[0].alphas.assign(9, {0, 1});
  Bytes nineAlphas = Header(1710);
  Chunk(nineAlphas, "PRM_", ParamsChunk(1710, tooManyAlpha));
  // Another magic or a later version is no file of this format and is refused without a log line;
  // damaged data (the reads the format leaves to the reader to bound) with one.
  struct Case {
    const char *what;
    std::vector<uint8_t> data;
    int logged;
  };
  // Offset 4 is the version, 20 the size of the PRM_ chunk, and textureCount + 4 the length of the
  // first texture's first text. A version of -1 reads as 4294967295, which is later than 1710.
  // Changing byte 16 to Z makes the chunk unknown, so its size of 1 << 30 is tested on the
  // skipping path. The three bytes GEN are too few for a chunk's id and size.
  std::vector<Case> cases = {
      {"wrong magic", [&] { auto d = good; d[0] = 'X'; return d; }(), 0},
      {"version 1711", withInt(4, 1711), 0},
      {"version read unsigned", withInt(4, -1), 0},
      {"shorter than the header", std::vector<uint8_t>(good.begin(), good.begin() + 12), 1},
      {"negative chunk size", withInt(20, -8), 1},
      {"skipped chunk past the end", [&] { auto d = withInt(20, 1 << 30); d[16] = 'Z'; return d; }(), 1},
      {"library count past the data", withInt(libraryCount, 0x7FFFFFFF), 1},
      {"texture count past the data", withInt(textureCount, 100000), 1},
      {"text length past the data", withInt(textureCount + 4, 0x7FFFFFF0), 1},
      {"negative text length", withInt(textureCount + 4, -2), 1},
      {"cut inside a chunk", std::vector<uint8_t>(good.begin(), good.end() - 7), 1},
      {"chunk header cut", [&] { auto d = good; d.insert(d.end(), {'G', 'E', 'N'}); return d; }(), 1},
      {"nine colour keys", nineKeys.b, 1},
      {"nine alpha keys", nineAlphas.b, 1},
  };
  MaterialFile before;
  ASSERT_TRUE(before.Load(RichFile(2).data(), int32_t(RichFile(2).size())));
  int logged = 0;
  // A line of level 2 counts 1 and any other level 100, so a message of the wrong level cannot
  // match the expected 0 or 1.
  SetLogHook([&](int32_t level, const std::string &) { logged += level == 2 ? 1 : 100; });
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    MaterialFile m;
    // The object already holds a version 2 file, so a refused load has contents it could spoil.
    ASSERT_TRUE(m.Load(RichFile(2).data(), int32_t(RichFile(2).size())));
    // Counted after the first load: whatever the refused load allocates must be freed again by the
    // time it returns.
    const long long live = fxtest::LiveAllocations();
    logged = 0;
    EXPECT_FALSE(m.Load(c.data.data(), int32_t(c.data.size())));
    EXPECT_EQ(logged, c.logged);
    EXPECT_EQ(fxtest::LiveAllocations(), live);
    EXPECT_EQ(m.GetTextureCount(), before.GetTextureCount());
    EXPECT_EQ(m.GetUniformCount(), before.GetUniformCount());
    EXPECT_STREQ(m.GetMaterialCode(), before.GetMaterialCode());
    // The version 2 layout has no gradients, so one found here could only have come from the
    // refused file.
    EXPECT_TRUE(m.gradients.empty());
  }
  // The hook refers to the local counter, so it is taken out before that goes out of scope.
  SetLogHook(nullptr);
  MaterialFile empty;
  EXPECT_FALSE(empty.Load(nullptr, 0));
}

// A negative count of any list reads no entry of it: the file goes on with the next field.
TEST(MaterialFile, NegativeListCountsReadNoEntries) {
  Bytes content;
  content.I32(0).Fill(4).I32(0).I32(3).I32(0);  // lighting, 4 bytes, refraction, custom data 1 and 2
  content.I32(-1);                              // libraries
  content.I32(-5);                              // textures
  // One complete uniform between the negative counts. It reads back as tint with slot 6 only if
  // the counts before it moved the reader by their own four bytes and nothing more.
  content.I32(1).Text("old_tint").Text("tint").Fill(8).I32(6).Fill(16);
  // 0x80000000 becomes the lowest int32, which has no positive counterpart, so negating a count
  // would not make it usable.
  content.I32(-2).I32(int32_t(0x80000000u));    // gradients, fixed gradients
  Bytes f = Header(1710);
  Chunk(f, "PRM_", content.b);
  Chunk(f, "GENE", CodeChunk("after"));
  MaterialFile m;
  ASSERT_TRUE(m.Load(f.b.data(), int32_t(f.b.size())));
  EXPECT_TRUE(m.requiredLibraries.empty());
  EXPECT_EQ(m.GetTextureCount(), 0);
  ASSERT_EQ(m.GetUniformCount(), 1);
  EXPECT_STREQ(m.GetUniformName(0), "tint");
  EXPECT_EQ(m.GetUniformSlot(0), 6);
  EXPECT_TRUE(m.gradients.empty());
  EXPECT_TRUE(m.fixedGradients.empty());
  EXPECT_EQ(m.GetCustomData1Count(), 3);
  EXPECT_STREQ(m.GetMaterialCode(), "after");
}

TEST(MaterialFile, AccessorsCheckIndicesAndCountsResize) {
  MaterialFile m;
  EXPECT_THROW(m.GetTextureName(0), std::out_of_range);
  m.SetTextureCount(3);
  m.SetTextureName(2, "late");
  m.SetTextureSlot(2, 4);
  EXPECT_STREQ(m.GetTextureName(2), "late");
  EXPECT_STREQ(m.GetTextureName(0), "");
  EXPECT_THROW(m.SetTextureSlot(3, 0), std::out_of_range);
  EXPECT_THROW(m.GetTextureSlot(-1), std::out_of_range);
  // Shrinking drops the entries beyond the new count, so index 2, valid a moment ago, now throws.
  m.SetTextureCount(1);
  EXPECT_THROW(m.GetTextureName(2), std::out_of_range);
  m.SetUniformCount(2);
  m.SetUniformName(1, "u");
  EXPECT_STREQ(m.GetUniformName(1), "u");
  // Caught by hand because EXPECT_THROW checks only the type, and the message is part of what
  // callers get.
  try {
    m.GetUniformSlot(2);
    FAIL();
  } catch (const std::out_of_range &e) {
    EXPECT_STREQ(e.what(), "invalid vector subscript");
  }
  m.SetMaterialCode("code");
  EXPECT_STREQ(m.GetMaterialCode(), "code");
}

// The identifier, texture address mode and uniform slot setters change the one field of the one entry
// they name (read back through the getters, the neighbours' fields untouched) and refuse an index
// outside the list as the other accessors do.
TEST(MaterialFile, SettersChangeOneFieldOfOneEntry) {
  MaterialFile m;
  EXPECT_EQ(m.GetIdentifier(), 0u);
  m.SetIdentifier(0x0123456789ABCDEFull);
  EXPECT_EQ(m.GetIdentifier(), 0x0123456789ABCDEFull);
  m.SetTextureCount(3);
  m.SetUniformCount(3);
  // Pairs each setter with its getter so the same checks run on all three. They share one object,
  // so the fields set in earlier rounds are still there for the checks after the loop.
  struct Setter {
    const char *what;
    void (MaterialFile::*set)(int32_t, int32_t);
    int32_t (MaterialFile::*get)(int32_t) const;
  } setters[] = {
      {"texture address mode", &MaterialFile::SetTextureAddressMode, &MaterialFile::GetTextureAddressMode},
      {"texture slot", &MaterialFile::SetTextureSlot, &MaterialFile::GetTextureSlot},
      {"uniform slot", &MaterialFile::SetUniformSlot, &MaterialFile::GetUniformSlot},
  };
  for (const Setter &s : setters) {
    SCOPED_TRACE(s.what);
    (m.*s.set)(1, 7);
    EXPECT_EQ((m.*s.get)(0), 0);
    EXPECT_EQ((m.*s.get)(1), 7);
    EXPECT_EQ((m.*s.get)(2), 0);
    // With three entries, 3 is the first index past the end.
    EXPECT_THROW((m.*s.set)(3, 1), std::out_of_range);
    EXPECT_THROW((m.*s.set)(-1, 1), std::out_of_range);
  }
  // Each setter wrote its own field only.
  EXPECT_EQ(m.textures[1].addressMode, 7);
  EXPECT_EQ(m.textures[1].slot, 7);
  EXPECT_EQ(m.textures[1].colorSpace, 0);
  EXPECT_EQ(m.uniforms[1].slot, 7);
  EXPECT_EQ(m.uniforms[0].slot, 0);
}

// ---- Compiled material ------------------------------------------------------------------------------

TEST(CompiledMaterial, ReadsTheEmbeddedFileAndEveryPlatformBlock) {
  Compiled c;
  c.material = RichFile(1710);
  // The platform ids have gaps, so a lookup that took the id for a position in the list would fail
  // on 2 and 5.
  c.blocks = {{0, Shaders(0x10)}, {2, Shaders(0x40)}, {5, Shaders(0x70)}};
  const std::vector<uint8_t> data = WriteCompiled(c);
  CompiledMaterialPackage p;
  ASSERT_TRUE(p.Load(data.data(), int32_t(data.size())));
  EXPECT_EQ(p.GetMaterialFileBytes(), c.material);
  EXPECT_EQ(p.GetBinaryCount(), 3);
  for (const auto &block : c.blocks) {
    CompiledMaterialBinary *b = p.FindBinary(block.first);
    ASSERT_NE(b, nullptr);
    // FindBinary adds no reference: the single one is the package's, and the caller must not
    // release it.
    EXPECT_EQ(b->GetRefCount(), 1);
    for (int32_t t = 0; t < 4; ++t) {
      const auto &vs = block.second[size_t(2 * t)], &ps = block.second[size_t(2 * t + 1)];
      ASSERT_EQ(b->GetVertexShaderSize(t), int32_t(vs.size()));
      ASSERT_EQ(b->GetPixelShaderSize(t), int32_t(ps.size()));
      EXPECT_EQ(std::memcmp(b->GetVertexShaderData(t), vs.data(), vs.size()), 0);
      EXPECT_EQ(std::memcmp(b->GetPixelShaderData(t), ps.data(), ps.size()), 0);
    }
    // Shader types run from 0 to 3, one for each pair in the block.
    EXPECT_THROW(b->GetVertexShaderSize(4), std::out_of_range);
    EXPECT_THROW(b->GetPixelShaderData(-1), std::out_of_range);
  }
  EXPECT_TRUE(p.HasUsableBinary(0));
  EXPECT_TRUE(p.HasUsableBinary(2));
  EXPECT_FALSE(p.HasUsableBinary(1));
  MaterialFile m;
  EXPECT_TRUE(m.Load(p.GetMaterialFileBytes().data(), int32_t(p.GetMaterialFileBytes().size())));
}

TEST(CompiledMaterial, UsabilityReplacementAndVersions) {
  Compiled c;
  // Three bytes that are no material file. The package keeps them without parsing, so a loaded
  // package does not promise a loadable material.
  c.material = {1, 2, 3};
  c.skipCount = 0;
  // Platform 2 has an empty standard vertex shader, so its block loads but is not usable. Platform
  // 0 appears twice; the sizes 4 and 9 and the first bytes 0x20 and 0x30 tell which block was
  // kept.
  c.blocks = {{2, Shaders(0x10, 0)}, {0, Shaders(0x20)}, {0, Shaders(0x30, 9)}};
  const std::vector<uint8_t> data = WriteCompiled(c);
  CompiledMaterialPackage p;
  ASSERT_TRUE(p.Load(data.data(), int32_t(data.size())));
  EXPECT_FALSE(p.HasUsableBinary(2));  // empty standard vertex shader
  ASSERT_TRUE(p.HasUsableBinary(0));
  EXPECT_EQ(p.FindBinary(0)->GetVertexShaderSize(0), 9);  // the second block of platform 0 wins
  EXPECT_EQ(p.FindBinary(0)->GetVertexShaderData(0)[0], 0x30);

  // A package without blocks is still a good file: it loads with no binaries.
  Compiled none;
  const std::vector<uint8_t> empty = WriteCompiled(none);
  CompiledMaterialPackage q;
  ASSERT_TRUE(q.Load(empty.data(), int32_t(empty.size())));
  EXPECT_EQ(q.GetBinaryCount(), 0);
  EXPECT_FALSE(q.HasUsableBinary(0));
  // The version must match exactly, unlike the plain material file, where a range is accepted:
  // both 1611 and 1613 are refused.
  for (int32_t version : {1611, 1613, 0}) {
    const std::vector<uint8_t> d = WriteCompiled(c, version);
    EXPECT_FALSE(q.Load(d.data(), int32_t(d.size()))) << version;
  }
}

TEST(CompiledMaterial, DamagedFilesAreRefusedAndLeaveThePackageAsItWas) {
  Compiled c;
  c.material = RichFile(1710);
  c.blocks = {{0, Shaders(0x10)}, {2, Shaders(0x40)}};
  const std::vector<uint8_t> good = WriteCompiled(c);
  // Twenty header bytes, the last four being the count of skipped entries, then four bytes per
  // entry, then the size of the embedded file. The first block follows that file, and its first
  // shader size lies 8 bytes in.
  const size_t embeddedSize = 20 + 4 * c.skipCount, firstBlock = embeddedSize + 4 + c.material.size();
  auto withInt = [&](size_t at, int32_t v) {
    std::vector<uint8_t> d = good;
    for (int i = 0; i < 4; ++i) d[at + size_t(i)] = uint8_t(uint32_t(v) >> (8 * i));
    return d;
  };
  // Another magic or version: no log line (a loader then tries the plain file); damaged data: one.
  struct Case {
    const char *what;
    std::vector<uint8_t> data;
    int logged;
  };
  // A skip count of 0x40000000 at four bytes each is 2^32, which a 32-bit product would turn into
  // 0, so the bound has to hold without that wrap. An embedded size of -1 reads as 4294967295. The
  // last case adds a platform id with nothing after it, which must count as a damaged block and
  // not as the end of the file.
  const std::vector<Case> cases = {
      {"wrong magic", [&] { auto d = good; d[1] = 'm'; return d; }(), 0},
      {"version 1613", withInt(4, 1613), 0},
      {"shorter than the header", std::vector<uint8_t>(good.begin(), good.begin() + 18), 1},
      {"skipped entries past the data", withInt(16, 0x40000000), 1},
      {"embedded size past the data", withInt(embeddedSize, 0x7FFFFFFF), 1},
      {"embedded size read unsigned", withInt(embeddedSize, -1), 1},
      {"negative shader size", withInt(firstBlock + 8, -4), 1},
      {"shader size past the data", withInt(firstBlock + 8, 1 << 30), 1},
      {"block cut short", std::vector<uint8_t>(good.begin(), good.end() - 3), 1},
      {"block of a platform id only", [&] { auto d = good; d.insert(d.end(), {0, 0, 0, 0}); return d; }(), 1},
  };
  int logged = 0;
  SetLogHook([&](int32_t level, const std::string &) { logged += level == 2 ? 1 : 100; });
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    CompiledMaterialPackage p;
    ASSERT_TRUE(p.Load(good.data(), int32_t(good.size())));
    const long long live = fxtest::LiveAllocations();
    logged = 0;
    EXPECT_FALSE(p.Load(k.data.data(), int32_t(k.data.size())));
    EXPECT_EQ(logged, k.logged);
    EXPECT_EQ(fxtest::LiveAllocations(), live);
    // Two blocks and the same embedded bytes: nothing read before the damage was found may have
    // reached the package.
    EXPECT_EQ(p.GetBinaryCount(), 2);
    EXPECT_EQ(p.GetMaterialFileBytes(), c.material);
  }
  SetLogHook(nullptr);
}

TEST(Mutation, MaterialAndCompiledMaterialFilesLoadOrAreRefusedCleanly) {
  std::vector<std::vector<uint8_t>> materials = {RichFile(2), RichFile(1702), RichFile(1710)};
  Compiled c;
  c.material = RichFile(1710);
  c.blocks = {{0, Shaders(0x10)}, {2, Shaders(0x40)}};
  const std::vector<uint8_t> compiled = WriteCompiled(c);
  // Taken once the inputs exist; what each round creates lives in its own inner block and is gone
  // before the final count.
  const long long before = fxtest::LiveAllocations();
  // The fixed seed makes a failing round repeatable.
  fxtest::Mutator mutator(4040);
  int loadedMaterials = 0, loadedPackages = 0, loadedEmbedded = 0;
  for (int i = 0; i < 6000; ++i) {
    {
      // Takes the three layouts in turn, 2000 rounds each.
      const std::vector<uint8_t> input = mutator.Mutate(materials[size_t(i) % materials.size()]);
      MaterialFile m;
      if (m.Load(input.data(), int32_t(input.size()))) {
        ++loadedMaterials;
        for (const auto &g : m.gradients) ASSERT_LE(g.gradient.colorCount, 8);
      }
    }
    {
      const std::vector<uint8_t> input = mutator.Mutate(compiled);
      CompiledMaterialPackage p;
      if (p.Load(input.data(), int32_t(input.size()))) {
        ++loadedPackages;
        MaterialFile m;
        // The embedded file is loaded separately, because an altered package can load while the
        // material inside it is refused.
        if (m.Load(p.GetMaterialFileBytes().data(), int32_t(p.GetMaterialFileBytes().size()))) ++loadedEmbedded;
      }
    }
  }
  // At least one altered input of each kind must still load; otherwise the run would have
  // exercised nothing but refusals.
  EXPECT_GT(loadedMaterials, 0);
  EXPECT_GT(loadedPackages, 0);
  EXPECT_GT(loadedEmbedded, 0);
  EXPECT_EQ(fxtest::LiveAllocations(), before);
}
