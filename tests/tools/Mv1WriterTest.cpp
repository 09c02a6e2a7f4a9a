// The .mv1 writer on its own (the model reader checks it end to end): the packed stream against the
// library's LZ decoder, the header, records, links, change bits and data blocks against byte values
// worked out by hand from the file layout, key-set encodings byte for byte, skinning tables, and the
// input the writer refuses.

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "QnArchive_.h"
#include "UqMv1.h"
#include "UqMv1Builder.h"

namespace {

using namespace UqMv1;
using ByteVector = std::vector<uint8_t>;

// The file image as a reader sees it: "MV11" then the decoded stream, offsets counted from 0.
ByteVector Unpack(const ByteVector &file) {
  // Non-fatal checks, because a fatal GoogleTest assertion needs a function that returns void and
  // this one returns the image.
  EXPECT_EQ(0, std::memcmp(file.data(), "MV11", 4));
  // The first call gets no output buffer and serves to learn the decoded size; the second call,
  // further down, decodes into a buffer of that size and must report the same number.
  const int64_t size = Archive_DecodeLZ(file.data() + 4, file.size() - 4, nullptr, 0);
  // A zero or negative size leaves an image of just the four magic bytes. Without the test, a
  // negative result cast to size_t would ask for a huge buffer.
  ByteVector image(4 + static_cast<size_t>(size > 0 ? size : 0));
  // The magic lies outside the packed stream but counts in the offsets, so it goes back in front:
  // stream byte 0 becomes image byte 4.
  std::memcpy(image.data(), "MV11", 4);
  EXPECT_EQ(size, Archive_DecodeLZ(file.data() + 4, file.size() - 4, image.data() + 4, image.size() - 4));
  return image;
}

// Reads little-endian fields out of an image by absolute offset. The number readers go through
// at(), so a wrong offset throws and fails the test instead of reading past the end.
struct View {
  ByteVector b;
  uint32_t U32(uint32_t at) const {
    // The top byte is widened before its shift: a uint8_t promotes to int, and a value such as
    // 0x80 moved up 24 places would not fit a signed int.
    return b.at(at) | (b.at(at + 1) << 8) | (b.at(at + 2) << 16) | (uint32_t(b.at(at + 3)) << 24);
  }
  int32_t I32(uint32_t at) const { return static_cast<int32_t>(U32(at)); }
  uint16_t U16(uint32_t at) const { return static_cast<uint16_t>(b.at(at) | (b.at(at + 1) << 8)); }
  uint8_t U8(uint32_t at) const { return b.at(at); }
  // Copies the bit pattern into a float; a plain cast would convert the integer's value instead.
  float F32(uint32_t at) const {
    const uint32_t u = U32(at);
    float f;
    std::memcpy(&f, &u, 4);
    return f;
  }
  // Records hold string offsets relative to the string area, whose own start is in header word
  // 176. The text is read up to its zero byte.
  std::string Name(uint32_t stringOffset) const { return reinterpret_cast<const char *>(&b.at(U32(176) + stringOffset)); }
  ByteVector Range(uint32_t at, size_t n) const { return ByteVector(b.begin() + at, b.begin() + at + n); }
};

View WriteAndUnpack(const Model &m, WriteInfo *info = nullptr) { return View{Unpack(Write(m, info))}; }

// Expected bytes of a run of floats, low byte first whatever the host's order: 1.0f is 0x3F800000
// and gives 00 00 80 3F.
ByteVector Le(std::initializer_list<float> floats) {
  ByteVector out;
  for (float f : floats) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(u >> (8 * i)));
  }
  return out;
}

// Joins byte runs into one expected block. A braced part such as {3} is a list, so it stands for
// one byte of value 3 and not for three zero bytes.
ByteVector Cat(std::initializer_list<ByteVector> parts) {
  ByteVector out;
  for (const ByteVector &p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Makes a vertex with the fixed normal (0, 0, -1). Each bone entry pairs a frame index, as
// AddFrame returns it, with a weight; an empty list means the vertex names no bone.
BuildVertex V(float x, float y, float z, std::vector<std::pair<int, float>> bones = {}) {
  BuildVertex v;
  v.position = {x, y, z};
  v.normal = {0, 0, -1};
  v.bones = std::move(bones);
  return v;
}

// Two frames, a texture, a material and one triangle on the child.
Model SmallModel() {
  Builder b;
  // The braces are translation, rotation in radians, scale and rotation order. The file stores the
  // first three in another order, which the layout test checks.
  const int root = b.AddFrame("Root", -1, {{1, 2, 3}, {}, {1, 1, 1}, 0});
  const int child = b.AddFrame("Child", root, {{}, {0, 0.5f, 0}, {1, 1, 1}, 0});
  const int tex = b.AddTexture("tex", "tex.png");
  const int mat = b.AddMaterial("Mat", {0.5f, 0.25f, 1, 1}, tex);
  std::vector<BuildVertex> v = {V(0, 0, 0), V(1, 0, 0), V(0, 1, 0)};
  // The texture coordinates follow x and y of the positions, so the three UV pairs are expected
  // back as 0,0, 1,0 and 0,1.
  v[1].u = 1, v[2].v = 1;
  b.AddMesh(child, mat, v, {0, 1, 2});
  return b.Finish();
}

// A ground-sized grid: enough repetition for the packer to matter.
Model GridModel(int cells) {
  Builder b;
  const int root = b.AddFrame("Ground");
  const int mat = b.AddMaterial("Ground", {0.4f, 0.6f, 0.4f, 1});
  std::vector<BuildVertex> v;
  std::vector<int> idx;
  for (int z = 0; z <= cells; ++z)
    for (int x = 0; x <= cells; ++x) v.push_back(V(x * 100.0f, 0, z * 100.0f));
  for (int z = 0; z < cells; ++z)
    for (int x = 0; x < cells; ++x) {
      // Corner a is the vertex at (x, z) and c the one below it in the next row. With 40 cells a
      // row has 41 vertices, so x = 2, z = 1 gives a = 43 and c = 84. The two triangles of the
      // cell share the edge from c to a + 1.
      const int a = z * (cells + 1) + x, c = a + cells + 1;
      idx.insert(idx.end(), {a, c, a + 1, a + 1, c, c + 1});
    }
  b.AddMesh(root, mat, v, idx);
  return b.Finish();
}

// ---- Packing ----

TEST(Mv1Writer, PackedStreamDecodesToTheImage) {
  struct Case {
    const char *name;
    Model model;
  } cases[] = {{"small", SmallModel()}, {"grid", GridModel(40)}};
  for (Case &c : cases)
    for (bool compress : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (compress ? " packed" : " literal"));
      // The same model is written twice, so both passes must decode to an image whose content does
      // not depend on the packing.
      c.model.compress = compress;
      WriteInfo info;
      const ByteVector file = Write(c.model, &info);
      // Fatal, because the literal count below is worked out from info.image and means nothing if
      // that is not what the stream decodes to.
      ASSERT_EQ(info.image, Unpack(file));
      // The second word of the stream holds the stream's own length, its 9 header bytes included
      // but the file's magic left out.
      const uint32_t streamSize = View{ByteVector(file.begin() + 4, file.end())}.U32(4);
      EXPECT_EQ(file.size() - 4, streamSize);
      if (!compress) {
        // Literals only: every byte once, the escape byte twice.
        const uint8_t escape = file[4 + 8];
        // Counting starts at 4 because the magic is not packed. An image of 104 bytes with 3 bytes
        // equal to the escape value would need 9 + 100 + 3 = 112 stream bytes.
        size_t escapes = 0;
        for (size_t i = 4; i < info.image.size(); ++i) escapes += info.image[i] == escape;
        EXPECT_EQ(9 + info.image.size() - 4 + escapes, streamSize);
      } else if (std::string(c.name) == "grid") {
        // A size limit is set for the grid alone, whose rows repeat; the small model is checked
        // for a correct round trip but not for a gain.
        EXPECT_LT(file.size(), info.image.size() / 2);
      }
    }
}

// ---- Header, records and links of a static model ----

TEST(Mv1Writer, StaticModelLayout) {
  const View img = WriteAndUnpack(SmallModel());
  // Header counts and totals.
  EXPECT_EQ(2u, img.U32(32));
  // Counts stand in front of the offset of their first record: 60 and 64 for materials, 68 and 72
  // for textures, 76 and 80 for meshes, 84 and 88 for lights, 92 and 96 for skin bones, 108 and
  // 112 for triangle lists. Word 40 counts the frames without a parent.
  EXPECT_EQ(1u, img.U32(40));
  EXPECT_EQ(1u, img.U32(60));
  EXPECT_EQ(1u, img.U32(68));
  EXPECT_EQ(1u, img.U32(76));
  EXPECT_EQ(0u, img.U32(84));
  EXPECT_EQ(0u, img.U32(92));
  EXPECT_EQ(1u, img.U32(108));
  EXPECT_EQ(3u, img.U32(124));   // rigid list vertices
  EXPECT_EQ(0u, img.U32(128));
  EXPECT_EQ(36u, img.U32(140));  // 3 positions of 12 bytes
  EXPECT_EQ(3u, img.U32(144));
  EXPECT_EQ(1u, img.U32(152));
  EXPECT_EQ(3u, img.U32(156));
  EXPECT_EQ(3u, img.U32(160));
  EXPECT_EQ(1u, img.U32(164));
  EXPECT_EQ(3u, img.U32(168));
  // Nothing optional in this model: no key bytes, no key sets, and zero offsets where the shape
  // block (240) and physics block (244) would be named.
  EXPECT_EQ(0u, img.U32(180));
  EXPECT_EQ(0u, img.U32(192));
  EXPECT_EQ(0u, img.U32(240));
  EXPECT_EQ(0u, img.U32(244));
  EXPECT_EQ(0, img.U8(249));
  EXPECT_EQ(0, img.U8(img.U32(176)));  // the string area starts with the empty string

  // Frames: chain, names, links.
  const uint32_t f0 = img.U32(36), f1 = img.U32(f0 + 4);
  // Words 44 and 48 name the first and last root. With a single root both point at the same
  // record.
  EXPECT_EQ(f0, img.U32(44));
  EXPECT_EQ(f0, img.U32(48));
  // Word 4 of a record is the offset of the next one in the file-wide chain, and zero ends it.
  EXPECT_EQ(0u, img.U32(f1 + 4));
  EXPECT_EQ("Root", img.Name(img.U32(f0 + 8)));
  EXPECT_EQ("Child", img.Name(img.U32(f1 + 8)));
  EXPECT_EQ(0u, img.U32(f0 + 12));
  EXPECT_EQ(1u, img.U32(f1 + 12));
  // Words 56 to 72 of a frame are the offsets of its parent, first child, last child, previous
  // sibling and next sibling, with zero for none.
  EXPECT_EQ(0u, img.U32(f0 + 56));
  EXPECT_EQ(f1, img.U32(f0 + 60));
  EXPECT_EQ(f1, img.U32(f0 + 64));
  EXPECT_EQ(0u, img.U32(f0 + 68));
  EXPECT_EQ(0u, img.U32(f0 + 72));
  EXPECT_EQ(f0, img.U32(f1 + 56));
  EXPECT_EQ(0u, img.U32(f1 + 60));
  // Both totals cover the whole subtree: Root has no mesh of its own and still counts Child's.
  EXPECT_EQ(1, img.I32(f0 + 48));  // TotalMeshCount
  EXPECT_EQ(1, img.I32(f0 + 52));  // TotalChildCount
  EXPECT_EQ(1, img.I32(f1 + 48));
  EXPECT_EQ(0, img.I32(f1 + 52));
  // The file order is translation, scale, rotation, nine floats from byte 76, while the builder
  // takes rotation before scale. Child's rotation is therefore found at 76 + 24 = 100.
  EXPECT_EQ(Le({1, 2, 3, 1, 1, 1, 0, 0, 0}), img.Range(f0 + 76, 36));
  EXPECT_EQ(Le({0, 0.5f, 0}), img.Range(f1 + 100, 12));
  // These four floats are 0, 0, 0, 1 although Child is turned by 0.5 about Y, so they are not
  // derived from the Euler angles.
  EXPECT_EQ(Le({0, 0, 0, 1}), img.Range(f1 + 116, 16));
  EXPECT_EQ(1u, img.U32(f0 + 132));  // visible

  // Change bits: Root bit 1 covers itself, Child (bit 2) and Child's mesh (bit 3); matrix bits 1, 2.
  struct Bits {
    // Each group says which 32-bit word holds the frame's own bit (target), the bit within that
    // word (check), how many words the fill covers (size) and the mask for the frame and
    // everything under it (fill). Root owns draw bit 1 and covers 1 to 3, which is 0xE; meshes
    // have no matrix bit, so its matrix mask stops at bit 2 with 0x6.
    uint32_t frame;
    int drawTarget;
    uint32_t drawCheck, drawSize, drawFill;
    int matrixTarget;
    uint32_t matrixCheck, matrixSize, matrixFill;
  } bits[] = {{f0, 0, 0x2, 1, 0xE, 0, 0x2, 1, 0x6}, {f1, 0, 0x4, 1, 0xC, 0, 0x4, 1, 0x4}};
  for (const Bits &b : bits) {
    EXPECT_EQ(b.drawTarget, img.I32(b.frame + 16));
    // The record holds the offset of the fill words, not the words themselves, hence the double
    // read.
    EXPECT_EQ(b.drawFill, img.U32(img.U32(b.frame + 20)));
    EXPECT_EQ(b.drawCheck, img.U32(b.frame + 24));
    EXPECT_EQ(b.drawSize, img.U32(b.frame + 28));
    EXPECT_EQ(b.matrixTarget, img.I32(b.frame + 32));
    EXPECT_EQ(b.matrixFill, img.U32(img.U32(b.frame + 36)));
    EXPECT_EQ(b.matrixCheck, img.U32(b.frame + 40));
    EXPECT_EQ(b.matrixSize, img.U32(b.frame + 44));
  }
  // Words 16 and 20 are byte sizes, 2 frames x 1 word x 4 bytes, and words 24 and 28 say where the
  // two fill areas start. The first frame's masks come first in each area.
  EXPECT_EQ(8u, img.U32(16));  // one fill word per frame
  EXPECT_EQ(8u, img.U32(20));
  EXPECT_EQ(img.U32(24), img.U32(f0 + 20));
  EXPECT_EQ(img.U32(28), img.U32(f0 + 36));

  // Child's geometry: float positions, no weights (flag 8), float normals (3).
  EXPECT_EQ(0, img.I32(f1 + 136));
  EXPECT_EQ(1, img.I32(f1 + 140));
  EXPECT_EQ(3, img.I32(f1 + 144));
  EXPECT_EQ(1u, img.U32(f1 + 148));
  // 11 is 8 (no weights) plus 3 (normals as floats).
  EXPECT_EQ(11, img.U16(f1 + 176));
  EXPECT_EQ(0, img.U16(f1 + 178));
  EXPECT_EQ(3u, img.U32(f1 + 188));
  EXPECT_EQ(3u, img.U32(f1 + 192));
  // Positions come first, then normals, with nothing between them: 3 x 12 + 3 x 12 = 72 bytes. The
  // three normals are equal and still stored one per vertex.
  EXPECT_EQ(Cat({Le({0, 0, 0, 1, 0, 0, 0, 1, 0}), Le({0, 0, -1, 0, 0, -1, 0, 0, -1})}), img.Range(img.U32(f1 + 196), 72));
  // Root has no mesh, so its position count and its geometry offset are both zero.
  EXPECT_EQ(0u, img.U32(f0 + 188));
  EXPECT_EQ(0u, img.U32(f0 + 196));

  // Mesh: own bit 3 (no fill), one colour pair, 8-bit position and normal numbers, float UVs.
  const uint32_t mesh = img.U32(80);
  EXPECT_EQ(mesh, img.U32(f1 + 152));
  EXPECT_EQ(0u, img.U32(mesh + 8));
  EXPECT_EQ(f1, img.U32(mesh + 12));
  EXPECT_EQ(img.U32(64), img.U32(mesh + 16));
  EXPECT_EQ(0, img.I32(mesh + 20));
  EXPECT_EQ(0x8u, img.U32(mesh + 28));
  EXPECT_EQ(1u, img.U32(mesh + 32));
  EXPECT_EQ(0, img.U8(mesh + 44));
  EXPECT_EQ(0, img.U8(mesh + 45));
  EXPECT_EQ(1u, img.U32(mesh + 48));
  EXPECT_EQ(img.U32(112), img.U32(mesh + 52));
  EXPECT_EQ(1, img.U8(mesh + 56));
  EXPECT_EQ(1, img.U8(mesh + 57));
  EXPECT_EQ(1, img.U8(mesh + 58));
  EXPECT_EQ(2, img.U8(mesh + 59));
  // Bits 0 and 1 give the width of position numbers and bits 2 and 3 that of normal numbers, where
  // 1 means 8 bits; 32 marks one colour pair shared by the whole mesh.
  EXPECT_EQ(1u | (1u << 2) | 32u, img.U32(mesh + 60));
  EXPECT_EQ(3u, img.U32(mesh + 64));
  EXPECT_EQ(1u, img.U32(mesh + 68));
  // In order: the shared diffuse and specular colours, three position numbers, three normal
  // numbers, then the UV pairs. That is 4 + 4 + 3 + 3 = 14 bytes, so the floats start at byte 14
  // without padding.
  const ByteVector vertexData = Cat({{255, 255, 255, 255, 0, 0, 0, 0, 0, 1, 2, 0, 1, 2}, Le({0, 0, 1, 0, 0, 1})});
  EXPECT_EQ(vertexData, img.Range(img.U32(mesh + 72), vertexData.size()));

  // Triangle list: rigid, 8-bit vertex numbers and indices.
  const uint32_t list = img.U32(112);
  EXPECT_EQ(mesh, img.U32(list + 12));
  // Half-words 16 to 22 are the vertex type (0 is rigid), the number widths, the vertex count and
  // the index count.
  EXPECT_EQ(0, img.U16(list + 16));
  EXPECT_EQ(0, img.U16(list + 18));
  EXPECT_EQ(3, img.U16(list + 20));
  EXPECT_EQ(3, img.U16(list + 22));
  // The first three bytes are mesh vertex numbers; the last three are indices that count within
  // this list, not within the mesh.
  EXPECT_EQ(ByteVector({0, 1, 2, 0, 1, 2}), img.Range(img.U32(list + 24), 6));

  // Material and texture.
  const uint32_t mat = img.U32(64), tex = img.U32(72);
  EXPECT_EQ("Mat", img.Name(img.U32(mat + 8)));
  EXPECT_EQ(Le({0.5f, 0.25f, 1, 1}), img.Range(mat + 16, 16));
  EXPECT_EQ(1, img.I32(mat + 88));
  EXPECT_EQ(0, img.I32(mat + 92));
  EXPECT_EQ(0, img.I32(mat + 284));
  EXPECT_EQ(1, img.I32(mat + 688));
  EXPECT_EQ(255, img.I32(mat + 692));
  // A zero offset here means the material has no toon block.
  EXPECT_EQ(0u, img.U32(mat + 712));
  EXPECT_EQ("tex", img.Name(img.U32(tex + 8)));
  EXPECT_EQ("tex.png", img.Name(img.U32(tex + 16)));
  EXPECT_EQ(0u, img.U32(tex + 20));
  EXPECT_EQ(1, img.I32(tex + 32));
  EXPECT_EQ(1, img.I32(tex + 36));
  EXPECT_EQ(0, img.U8(tex + 52));
}

// A chain of 32 frames: frame 30 owns bit 31 and its child bit 32, so its fill spans two words.
TEST(Mv1Writer, ChangeBitsAcrossWords) {
  Builder b;
  int parent = -1;
  for (int i = 0; i < 32; ++i) parent = b.AddFrame("F" + std::to_string(i), parent);
  const View img = WriteAndUnpack(b.Finish());
  std::vector<uint32_t> frames = {img.U32(36)};
  for (int i = 1; i < 32; ++i) frames.push_back(img.U32(frames.back() + 4));
  struct Case {
    // Frame k owns bit k + 1, so target is (k + 1) / 32 and check is 1 << ((k + 1) % 32). Frame 31
    // owns bit 32: word 1, mask 0x1. Its fill starts at its own target word, so it needs one word,
    // while frame 0 covers bits 1 to 32 and needs two.
    int frame, target;
    uint32_t check, size;
    std::vector<uint32_t> fill;
  } cases[] = {{0, 0, 0x2, 2, {0xFFFFFFFE, 0x1}},
               {30, 0, 0x80000000u, 2, {0x80000000u, 0x1}},
               {31, 1, 0x1, 1, {0x1}}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.frame);
    const uint32_t f = frames[c.frame];
    // The draw group at 16 and the matrix group at 32 have the same four-word form, so one loop
    // body checks both by moving the base.
    for (uint32_t at : {16u, 32u}) {  // draw and matrix bits agree without meshes
      EXPECT_EQ(c.target, img.I32(f + at));
      EXPECT_EQ(c.check, img.U32(f + at + 8));
      // Fatal, because the next loop reads as many fill words as the expected mask has.
      ASSERT_EQ(c.size, img.U32(f + at + 12));
      for (size_t w = 0; w < c.fill.size(); ++w) EXPECT_EQ(c.fill[w], img.U32(img.U32(f + at + 4) + 4 * w));
    }
  }
}

// Siblings and several roots are chained both ways, in depth-first order.
TEST(Mv1Writer, SiblingAndRootLinks) {
  Builder b;
  const int a = b.AddFrame("A");
  b.AddFrame("A1", a);
  b.AddFrame("A2", a);
  b.AddFrame("A3", a);
  b.AddFrame("B");
  const View img = WriteAndUnpack(b.Finish());
  // Following word 4 from the first frame gives the records in the order the frames were added: A,
  // A1, A2, A3, B.
  std::vector<uint32_t> f = {img.U32(36)};
  for (int i = 1; i < 5; ++i) f.push_back(img.U32(f.back() + 4));
  EXPECT_EQ(2u, img.U32(40));
  EXPECT_EQ(f[0], img.U32(44));
  EXPECT_EQ(f[4], img.U32(48));
  // Roots are linked to one another through the same previous and next words as children of one
  // parent, so A's next sibling is B and not A1, the record that follows it.
  EXPECT_EQ(f[4], img.U32(f[0] + 72));
  EXPECT_EQ(f[0], img.U32(f[4] + 68));
  EXPECT_EQ(f[1], img.U32(f[0] + 60));
  EXPECT_EQ(f[3], img.U32(f[0] + 64));
  // The first child has no previous sibling and the last has no next one; both ends hold zero.
  EXPECT_EQ(0u, img.U32(f[1] + 68));
  EXPECT_EQ(f[2], img.U32(f[1] + 72));
  EXPECT_EQ(f[1], img.U32(f[2] + 68));
  EXPECT_EQ(f[3], img.U32(f[2] + 72));
  EXPECT_EQ(0u, img.U32(f[3] + 72));
  EXPECT_EQ(3, img.I32(f[0] + 52));
  // A's draw fill covers A and its three children: bits 1 to 4.
  EXPECT_EQ(0x1Eu, img.U32(img.U32(f[0] + 20)));
}

// ---- Key sets, byte for byte ----

ByteVector U16s(std::initializer_list<int> v) {
  // Takes int so that values up to 65535 can be written plainly; each is split low byte first, 300
  // giving 0x2C, 0x01.
  ByteVector out;
  for (int x : v) out.push_back(uint8_t(x)), out.push_back(uint8_t(x >> 8));
  return out;
}

TEST(Mv1Writer, KeySetEncodings) {
  // Time type 1 carries one explicit time per key, so the key count is the number of times. Type 0
  // has evenly spaced keys and no list, so the count comes from the values: 300 single floats make
  // 300 keys, three floats of a vector make one. The max() keeps the division away from zero
  // components.
  auto keys = [](uint8_t type, uint8_t target, int timeType, std::vector<float> times, std::vector<float> values) {
    KeySet k;
    k.type = type;
    k.dataType = target;
    k.timeType = timeType;
    k.num = timeType == 1 ? static_cast<int>(times.size())
                          : static_cast<int>(values.size()) / std::max(1, KeyComponents(type));
    k.times = times;
    k.values = values;
    return k;
  };
  KeySet single = keys(kKeyVector, kRotate, 0, {}, {1, 2, 3});
  KeySet explicitTimes = keys(kKeyVector, kTranslate, 1, {0, 10, 20}, {1, 2, 3, 4, 5, 6, 7, 8, 9});
  // 300 keys do not fit an 8-bit count, so this case brings out the 16-bit one.
  KeySet even300 = keys(kKeyFloat, kRotateX, 0, {}, std::vector<float>(300, 0.25f));
  even300.unitTime = 2;
  KeySet evenStart = keys(kKeyFloat, kScaleY, 0, {}, {1, 2});
  // A whole start and a fractional step: 5 goes into 16 bits while 0.5 has to stay a float. The
  // next case turns this round, with a start of 2.5 and a step of 3.
  evenStart.startTime = 5, evenStart.unitTime = 0.5f;
  KeySet floatStart = keys(kKeyFloat, kScaleY, 0, {}, {1});
  floatStart.startTime = 2.5f, floatStart.unitTime = 3;
  // The largest time becomes 60000 steps, so here one step is 60 / 60000 = 0.001 and the middle
  // time 30 is stored as 30000.
  KeySet quantTimes = keys(kKeyFloat, kTranslateX, 1, {0, 30, 60}, {0, 0, 0});
  quantTimes.encoding.quantiseTimes = true;
  // The values span 12, so one step is 12 / 60000 = 0.0002, counted from the lowest value: 0 lies
  // 10 above -10 and is stored as 50000.
  KeySet quantValues = keys(kKeyFloat, kTranslateX, 1, {0, 1, 2}, {-10, 0, 2});
  quantValues.encoding.quantiseValues = true;
  KeySet angles = keys(kKeyFloat, kRotateY, 1, {0, 1}, {0, -3.1415927f});
  // The angle range is fixed, so no base or step is stored. In range 1, which runs from -pi to pi,
  // 0 lies in the middle and becomes 32768, and -pi becomes 0. In range 2, from 0 to 2 pi, it is
  // pi that becomes 32768.
  angles.encoding.quantiseValues = true, angles.encoding.angleRange = 1;
  KeySet angles2 = keys(kKeyFloat, kRotateY, 1, {0}, {3.1415927f});
  angles2.encoding.quantiseValues = true, angles2.encoding.angleRange = 2;
  KeySet shape = keys(kKeyFloat, kShapeWeight, 1, {0, 4}, {0, 1});
  // Shape weights put the 16-bit shape number in front of the key count, the one case here whose
  // data does not begin with the count or the keys.
  shape.shapeIndex = 3;
  KeySet quat = keys(kKeyQuaternion2, kRotate, 1, {0}, {0, 0, 0, 1});
  KeySet matrix = keys(kKeyMatrix4x3, kRotate, 1, {0}, {1, 0, 0, 0, 1, 0, 0, 0, 1, 5, 6, 7});
  KeySet wide = keys(kKeyFloat, kRotateX, 1, {0, 1}, {0, 1});
  // Two keys would fit an 8-bit count; this forces 32 bits, which is marked by having neither
  // count flag set.
  wide.encoding.countBytes = 4;

  // A start of zero is told by a flag and not stored, so the data goes straight from the count to
  // the step.
  ByteVector even300Data = U16s({300, 2});
  for (int i = 0; i < 300; ++i) even300Data = Cat({even300Data, Le({0.25f})});

  struct Case {
    const char *name;
    KeySet keys;
    // As the cases show: 1 a single key without a count, 2 and 4 an 8-bit or 16-bit count, 8 even
    // spacing, 16 a 16-bit start, 32 a zero start, 64 a 16-bit step, 128 quantised times, 256
    // quantised values, 512 and 1024 the two angle ranges.
    uint16_t flags;
    ByteVector data;
    // Counted at full float size whatever the encoding: the quantised times case has 3 x 4 + 3 x 4
    // = 24 although its times take 2 bytes each. Evenly spaced keys have no times to count, so 300
    // floats give 1200.
    uint32_t keyBytes;  // in the base: explicit times and values
  } cases[] = {
      {"single key", single, 1, Le({1, 2, 3}), 12},
      {"explicit times", explicitTimes, 2, Cat({{3}, Le({0, 10, 20, 1, 2, 3, 4, 5, 6, 7, 8, 9})}), 48},
      {"even, 16-bit count, zero start, 16-bit step", even300, 4 | 8 | 32 | 64, even300Data, 1200},
      {"even, 16-bit start, float step", evenStart, 2 | 8 | 16, Cat({{2}, U16s({5}), Le({0.5f, 1, 2})}), 8},
      {"even, float start, 16-bit step", floatStart, 2 | 8 | 64, Cat({{1}, Le({2.5f}), U16s({3}), Le({1})}), 4},
      {"quantised times", quantTimes, 2 | 128, Cat({{3, 0x80, 0xB1}, U16s({0, 30000, 60000}), Le({0, 0, 0})}), 24},
      {"quantised values", quantValues, 2 | 256, Cat({{3}, Le({0, 1, 2}), {0x41, 0xC2}, U16s({0, 50000, 60000})}), 24},
      {"angles -pi..pi", angles, 2 | 256 | 512, Cat({{2}, Le({0, 1}), U16s({32768, 0})}), 16},
      {"angles 0..2pi", angles2, 2 | 256 | 1024, Cat({{1}, Le({0}), U16s({32768})}), 8},
      {"shape weight", shape, 2, Cat({U16s({3}), {2}, Le({0, 4, 0, 1})}), 16},
      {"quaternion", quat, 2, Cat({{1}, Le({0, 0, 0, 0, 1})}), 20},
      {"4x3 matrix", matrix, 2, Cat({{1}, Le({0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 5, 6, 7})}), 52},
      {"32-bit count", wide, 0, Cat({{2, 0, 0, 0}, Le({0, 1, 0, 1})}), 16},
  };

  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Builder b;
    const int f = b.AddFrame("F");
    const int set = b.AddAnimSet("S");
    b.AddKeySet(set, f, c.keys);
    Model m = b.Finish();
    WriteInfo info;
    const View img = WriteAndUnpack(m, &info);
    const uint32_t ks = img.U32(200);
    EXPECT_EQ(1u, img.U32(192));
    // Size of a key-set record in bytes, which the animation test uses to step from one to the
    // next.
    EXPECT_EQ(20u, img.U32(196));
    EXPECT_EQ(c.keys.type, img.U8(ks));
    EXPECT_EQ(c.keys.dataType, img.U8(ks + 1));
    EXPECT_EQ(c.flags, img.U16(ks + 2));
    EXPECT_EQ(c.data, img.Range(img.U32(ks + 4), c.data.size()));
    EXPECT_EQ(c.keyBytes, img.U32(180));
  }
}

// Quantised keys come back as the stored steps give them.
TEST(Mv1Writer, DecodedKeysFollowTheSteps) {
  Builder b;
  const int f = b.AddFrame("F");
  const int set = b.AddAnimSet("S");
  KeySet k;
  k.type = kKeyFloat;
  k.dataType = kTranslateX;
  k.num = 3;
  k.times = {0, 30, 60};
  // The middle value is not a whole number of steps from -10, so the decoded value has to differ a
  // little from the input.
  k.values = {-10, 0.123456f, 2};
  k.encoding.quantiseTimes = true;
  k.encoding.quantiseValues = true;
  b.AddKeySet(set, f, k);
  WriteInfo info;
  Write(b.Finish(), &info);
  // info.decoded is the model with its values as the written file gives them back, so a caller can
  // compare against it without reading the file.
  const KeySet &d = info.decoded.animSets[0].anims[0].keySets[0];
  EXPECT_FLOAT_EQ(30.0f, d.times[1]);  // 30000 x 0.001
  EXPECT_FLOAT_EQ(-10.0f, d.values[0]);
  EXPECT_FLOAT_EQ(float(50617) * 0.0002f - 10.0f, d.values[1]);  // round(10.123456 / 0.0002) = 50617
  // Rounding to the nearest step is off by half a step at most, and half of 0.0002 is 0.0001.
  EXPECT_NEAR(0.123456, d.values[1], 0.0001);
}

// Animation, set and key-set records: ranges and the stride the header gives.
TEST(Mv1Writer, AnimationRecords) {
  Builder b;
  const int root = b.AddFrame("Root");
  const int arm = b.AddFrame("Arm", root);
  const int s0 = b.AddAnimSet("Walk");
  // Arm gets its keys before Root, and the animation records keep that order of first use, not the
  // order of the frames.
  b.AddEulerKeys(s0, arm, {0, 10, 20}, {{0, 0, 0}, {0.5f, 0, 0}, {0, 0, 0}});
  b.AddTranslateKeys(s0, root, {0, 20}, {{0, 0, 0}, {0, 5, 0}});
  // Same set and same frame as the translation keys, so this joins their animation as a second key
  // set instead of starting a new one. Four calls thus make three animations.
  b.AddEulerKeys(s0, root, {0, 30}, {{0, 0, 0}, {0, 1, 0}});
  const int s1 = b.AddAnimSet("Run");
  b.AddEulerKeys(s1, arm, {0, 8}, {{0, 0, 0}, {1, 0, 0}});
  Model m = b.Finish();
  // With both flags on, the set's flag byte is expected to be 5; with neither it is 0.
  m.animSets[1].additive = true;
  m.animSets[1].flag2 = true;
  const View img = WriteAndUnpack(m);
  EXPECT_EQ(2u, img.U32(216));
  EXPECT_EQ(3u, img.U32(204));
  EXPECT_EQ(4u, img.U32(192));
  const uint32_t stride = img.U32(208), anims = img.U32(212), keySets = img.U32(200);
  // The stride is taken from the header and not assumed. It must be at least 28, since the last
  // field read below is the word at 24.
  EXPECT_GE(stride, 28u);
  const uint32_t set0 = img.U32(220), set1 = img.U32(set0 + 4);
  EXPECT_EQ("Walk", img.Name(img.U32(set0 + 8)));
  EXPECT_EQ("Run", img.Name(img.U32(set1 + 8)));
  EXPECT_EQ(1u, img.U32(set1 + 12));
  // A set lasts as long as its longest animation: 30 from Root's rotation, not 20 from Arm.
  EXPECT_FLOAT_EQ(30, img.F32(set0 + 16));
  EXPECT_FLOAT_EQ(8, img.F32(set1 + 16));
  EXPECT_EQ(2u, img.U32(set0 + 20));
  EXPECT_EQ(anims, img.U32(set0 + 24));
  EXPECT_EQ(1u, img.U32(set1 + 20));
  EXPECT_EQ(anims + 2 * stride, img.U32(set1 + 24));
  EXPECT_EQ(0, img.U8(set0 + 44));
  EXPECT_EQ(5, img.U8(set1 + 44));
  // One expected record per animation: its place in the file, its set's offset, the frame number,
  // the latest key time and its run of key sets. The runs follow one another, so the first numbers
  // are 0, then 0 + 1 = 1, then 1 + 2 = 3.
  struct A {
    uint32_t index, set, frame;
    float maxTime;
    uint32_t keySets, firstKeySet;
  } expect[] = {{0, set0, 1, 20, 1, 0}, {1, set0, 0, 30, 2, 1}, {2, set1, 1, 8, 1, 3}};
  for (const A &a : expect) {
    const uint32_t r = anims + stride * a.index;
    EXPECT_EQ(a.index, img.U32(r));
    EXPECT_EQ(a.set, img.U32(r + 4));
    EXPECT_EQ(a.frame, img.U32(r + 8));
    EXPECT_FLOAT_EQ(a.maxTime, img.F32(r + 12));
    EXPECT_EQ(a.keySets, img.U32(r + 20));
    EXPECT_EQ(keySets + 20 * a.firstKeySet, img.U32(r + 24));
  }
  // Within an animation the key sets keep the order they were added in: Root's translation is
  // number 1 and its rotation number 2.
  EXPECT_EQ(kTranslate, img.U8(keySets + 20 + 1));
  EXPECT_EQ(kRotate, img.U8(keySets + 40 + 1));
  // Base key bytes: 7 explicit keys of a 4-byte time and a 12-byte vector, plus 2 more.
  EXPECT_EQ((3 + 2 + 2 + 2) * 16u, img.U32(180));
}

// ---- Skinning ----

// A column of bones 10 apart: bone k's inverse bind matrix is a translation by -10k.
TEST(Mv1Writer, SkinnedListsAndBoneTables) {
  Builder b;
  const int root = b.AddFrame("Root");
  std::vector<int> bones;
  int parent = root;
  // Each new frame becomes the parent of the next, so the offsets add up and bone k stands at
  // height 10 x (k + 1).
  for (int k = 0; k < 60; ++k) bones.push_back(parent = b.AddFrame("B" + std::to_string(k), parent, {{0, 10, 0}, {}, {1, 1, 1}, 0}));
  const int mat = b.AddMaterial("Skin", {1, 1, 1, 1});
  std::vector<BuildVertex> v;
  std::vector<int> idx;
  // One-bone triangles over all 60 bones: more than one 54-bone list.
  for (int k = 0; k < 60; ++k) {
    // Puts the triangle at its bone's own height, with each corner fully bound to that one bone.
    const float y = 10.0f * (k + 1);
    const int base = static_cast<int>(v.size());
    v.push_back(V(0, y, 0, {{bones[k], 1}}));
    v.push_back(V(1, y, 0, {{bones[k], 1}}));
    v.push_back(V(0, y + 1, 0, {{bones[k], 1}}));
    idx.insert(idx.end(), {base, base + 1, base + 2});
  }
  // A triangle whose corners have 6 bones (8-bone list) and one with 10 (free bones).
  auto many = [&](int n) {
    std::vector<std::pair<int, float>> w;
    // Equal weights that add up to 1, so no bone stands out as one that could be dropped.
    for (int k = 0; k < n; ++k) w.push_back({bones[k], 1.0f / n});
    return w;
  };
  for (int n : {6, 10}) {
    const int base = static_cast<int>(v.size());
    v.push_back(V(0, 0, 0, many(n)));
    v.push_back(V(1, 0, 0, many(n)));
    v.push_back(V(0, 1, 0, many(n)));
    idx.insert(idx.end(), {base, base + 1, base + 2});
  }
  b.AddMesh(root, mat, v, idx);
  Model m = b.Finish();
  const View img = WriteAndUnpack(m);

  // Skin bones: one per bone frame, frame order, translation-only inverse bind matrices.
  ASSERT_EQ(60u, img.U32(92));
  const uint32_t sb = img.U32(96);
  for (int k = 0; k < 60; ++k) {
    const uint32_t r = sb + 84 * k;
    EXPECT_EQ(static_cast<uint32_t>(bones[k]), img.U32(r + 12));
    const float y = -10.0f * (k + 1);
    // The matrix is stored as three rows of four with the translation in the fourth column, so y
    // is element 7. For k = 0 it is -10, for k = 59 it is -600.
    EXPECT_EQ(Le({1, 0, 0, 0, 0, 1, 0, y, 0, 0, 1, 0}), img.Range(r + 16, 48)) << k;
    // Kind 1 marks a matrix that is a pure translation.
    EXPECT_EQ(1, img.I32(r + 64));
    EXPECT_EQ(1, img.I32(r + 68));  // used by one frame slot
    // A bone points at its entries in the use table; an entry is 8 bytes, a frame number and a
    // slot in that frame. One entry per bone puts bone k's at 8 x k.
    EXPECT_EQ(img.U32(104) + 8 * k, img.U32(r + 72));
    EXPECT_EQ(k + 1 < 60 ? r + 84 : 0u, img.U32(r + 4));
  }
  // The root frame uses all 60 bones; its slots point at the bone records and back.
  const uint32_t f0 = img.U32(36);
  EXPECT_EQ(60u, img.U32(52));
  EXPECT_EQ(60u, img.U32(f0 + 164));
  EXPECT_EQ(img.U32(56), img.U32(f0 + 168));
  EXPECT_EQ(60u, img.U32(100));
  for (int s = 0; s < 60; ++s) {
    // The order of the slots is not assumed: the test goes from the slot to its bone record and
    // then checks that the bone's use entry leads back to the same slot.
    const uint32_t boneRecord = img.U32(img.U32(56) + 4 * s);
    const uint32_t bone = (boneRecord - sb) / 84;
    EXPECT_EQ(0u, (boneRecord - sb) % 84);
    const uint32_t use = img.U32(sb + 84 * bone + 72);
    EXPECT_EQ(0u, img.U32(use));                       // frame 0
    EXPECT_EQ(static_cast<uint32_t>(s), img.U32(use + 4));  // this slot
  }
  EXPECT_EQ(1, img.I32(f0 + 136));  // skinned lists
  EXPECT_EQ(10, img.U16(f0 + 178)); // most pairs of a position
  // Flag 8 would mean no weights, so it must be off for this frame.
  EXPECT_EQ(0, img.U16(f0 + 176) & 8);

  // Lists: 4-bone lists of at most 54 bones whose faces' bones are all in the list, then 8, then free.
  const uint32_t mesh = img.U32(80);
  const uint32_t lists = img.U32(mesh + 48);
  ASSERT_GE(lists, 4u);
  uint32_t l = img.U32(mesh + 52);
  uint32_t type1 = 0, type2 = 0, type3Bytes = 0;
  std::vector<int> types;
  for (uint32_t i = 0; i < lists; ++i, l = img.U32(l + 4)) {
    const int type = img.U16(l + 16);
    types.push_back(type);
    const uint32_t data = img.U32(l + 24);
    const uint32_t n = img.U16(l + 20);
    if (type == 1 || type == 2) {
      // Data of the 4-bone and 8-bone lists starts with the number of bones in use; that of a free
      // list starts with the largest number of pairs on a vertex, 10 here.
      const uint32_t count = img.U16(data);
      EXPECT_LE(count, 54u);
      (type == 1 ? type1 : type2) += n;
    } else {
      EXPECT_EQ(3, type);
      EXPECT_EQ(10, img.U16(data));
      // 8 bytes a pair plus 32, rounded up to a multiple of 16: (80 + 47) & 0xFFF0 = 112 for each
      // of the three vertices.
      type3Bytes += n * ((10 * 8 + 47) & 0xFFF0);
    }
  }
  // 60 bones do not fit one list of 54, so the one-bone triangles split in two; the triangles with
  // 6 and 10 bones get a list each.
  EXPECT_EQ((std::vector<int>{1, 1, 2, 3}), types);
  EXPECT_EQ(type1, img.U32(128));
  EXPECT_EQ(type2, img.U32(132));
  EXPECT_EQ(type3Bytes, img.U32(136));
  EXPECT_EQ(3u * 112, type3Bytes);
  // Every face of every 4/8-bone list names only bones of its list.
  for (const TriangleList &tl : m.frames[0].meshes[0].lists) {
    // Free lists are left out, as their vertices are not tied to the list's own bone table.
    if (tl.vertexType == 3) continue;
    for (int x : tl.indices) {
      // A list index leads to a mesh vertex, that to a position, and the position holds the pairs.
      // Their slots count within the frame, as the entries of useBones do.
      const MeshVertex &mv = m.frames[0].meshes[0].vertices[tl.meshVertices[x]];
      for (const SkinPair &p : m.frames[0].positions[mv.position].pairs)
        EXPECT_NE(tl.useBones.end(), std::find(tl.useBones.begin(), tl.useBones.end(), p.slot));
    }
  }
}

// Without the use-frame table the bones keep their counts and the reader rebuilds the lists.
TEST(Mv1Writer, UseFrameTableLeftToTheReader) {
  Builder b;
  const int root = b.AddFrame("Root");
  const int bone = b.AddFrame("Bone", root, {{0, 5, 0}, {}, {1, 1, 1}, 0});
  const int mat = b.AddMaterial("M", {1, 1, 1, 1});
  // The third vertex names no bone, and the builder gives it one: the counts below expect two skin
  // bones though a single one is named here.
  b.AddMesh(root, mat, {V(0, 0, 0, {{bone, 1}}), V(1, 0, 0, {{bone, 1}}), V(0, 1, 0)}, {0, 1, 2});
  Model m = b.Finish();
  m.writeUseFrameTable = false;
  const View img = WriteAndUnpack(m);
  EXPECT_EQ(2u, img.U32(92));
  EXPECT_EQ(2u, img.U32(100));
  // The table's offset is zero in the header and in both bone records, while the use counts stay.
  EXPECT_EQ(0u, img.U32(104));
  for (int k = 0; k < 2; ++k) {
    EXPECT_EQ(1, img.I32(img.U32(96) + 84 * k + 68));
    EXPECT_EQ(0u, img.U32(img.U32(96) + 84 * k + 72));
  }
}

// ---- Geometry and mesh-vertex encodings ----

TEST(Mv1Writer, FrameGeometryEncodings) {
  // Filled in by hand, without the builder, so the test decides each encoding and the exact pairs.
  Model m;
  Frame f;
  f.name = "F";
  f.useSkinBones = {0, 1};
  // Two pairs, one pair and none, to cover a full position and both forms that end early. All z
  // values are 4, so that axis has a range of zero.
  f.positions = {{{0, -1, 4}, {{0, 0.5f}, {1, 0.3f}}}, {{5, 1, 4}, {{1, 1}}}, {{10, 0, 4}, {}}};
  f.normals = {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {{-0.5f, 0.25f, 0}, {}, {}}};
  f.encoding.quantisePositions = true;
  f.encoding.weightBits = 8;
  f.encoding.normalFormat = 1;
  f.encoding.storeTangents = true;
  m.frames.push_back(f);
  m.skinBones = {SkinBone{0}, SkinBone{0}};
  WriteInfo info;
  const View img = WriteAndUnpack(m, &info);
  const uint32_t fr = img.U32(36);
  // Normal format 1, quantised, 8-bit slots and weights, tangents.
  EXPECT_EQ(1 | 4 | 64, img.U16(fr + 176));
  EXPECT_EQ(2, img.U16(fr + 178));
  // The base size takes the largest pair count for every position, though the positions here hold
  // 2, 1 and 0 pairs: 3 x 28 = 84.
  EXPECT_EQ(3u * (12 + 2 * 8), img.U32(140));
  // A position with the full two pairs has no end slot; one with fewer ends with 0xFF. The z axis
  // has range 0 and stores 0 for each position, the base alone giving back 4.
  const ByteVector expected = Cat({
      Le({0, 10, -1, 2, 4, 0}),                          // base and range per axis
      U16s({0, 0, 0, 30000, 60000, 0, 60000, 30000, 0}),  // 60000 steps over each range
      {0, 128, 1, 77},                                    // two pairs: round(0.5 x 255), round(0.3 x 255)
      {1, 255, 0xFF},                                     // one pair, then the end slot
      {0xFF},                                             // no pair
      {127, 0, 0, 0, 127, 0, 0, 0, 127},                  // normal, tangent, binormal / 127
      {0xC0, 32, 0, 0, 0, 0, 0, 0, 0},                    // -64 (round -63.5), 32 (31.75)
  });
  EXPECT_EQ(expected, img.Range(img.U32(fr + 196), expected.size()));
  const Frame &d = info.decoded.frames[0];
  // 30000 of 60000 steps over a range of 10 from base 0.
  EXPECT_FLOAT_EQ(5.0f, d.positions[1].position.x);
  EXPECT_FLOAT_EQ(128 / 255.0f, d.positions[0].pairs[0].weight);
  // Two weights summing below 1: the last takes the shortfall.
  EXPECT_NEAR(1.0f - 128 / 255.0f, d.positions[0].pairs[1].weight, 1e-6);
  EXPECT_FLOAT_EQ(1.0f, d.positions[1].pairs[0].weight);
  EXPECT_FLOAT_EQ(-64 / 127.0f, d.normals[1].normal.x);
  EXPECT_EQ(16u, img.U32(fr + 132) & 16);  // tangents stored
}

TEST(Mv1Writer, SixteenBitSlotsAndWeights) {
  Model m;
  Frame f;
  f.name = "F";
  // 300 slots go past what 8 bits can number, so slots take 16 bits. They may all name the same
  // skin bone, as this test is about the slot numbers.
  f.useSkinBones.assign(300, 0);
  f.positions = {{{0, 0, 0}, {{299, 0.25f}, {3, 0.75f}}}};
  f.normals = {{{0, 1, 0}, {}, {}}};
  f.encoding.normalFormat = 2;
  m.frames.push_back(f);
  m.skinBones = {SkinBone{0}};
  const View img = WriteAndUnpack(m);
  const uint32_t fr = img.U32(36);
  EXPECT_EQ(2 | 16 | 32, img.U16(fr + 176));
  // 0.25 x 65535 = 16383.75 becomes 16384 and 0.75 x 65535 = 49151.25 becomes 49151, which
  // together make 65535. Both positions of the pair limit are filled, so no end slot follows, and
  // the normal is scaled by 32767.
  const ByteVector expected = Cat({Le({0, 0, 0}), U16s({299, 16384, 3, 49151}), U16s({0, 32767, 0})});
  EXPECT_EQ(expected, img.Range(img.U32(fr + 196), expected.size()));
}

TEST(Mv1Writer, MeshVertexEncodings) {
  Model m;
  Frame f;
  f.name = "F";
  // More than 256 positions, so position numbers need 16 bits.
  for (int i = 0; i < 300; ++i) f.positions.push_back({{float(i), 0, 0}, {}});
  f.normals = {{{0, 1, 0}, {}, {}}};
  Mesh mesh;
  mesh.uvSetCount = 2;
  for (int i = 0; i < 3; ++i) {
    MeshVertex v;
    // Gives 0, 100 and 299; the last is the highest valid position and does not fit a byte.
    v.position = 100 * i + (i == 2 ? 99 : 0);
    v.normal = 0;
    // The red values differ, so colours have to be stored for each vertex, and the one alpha of
    // 128 is what sets the mesh's byte 44.
    v.diffuse = {uint8_t(10 * i), 20, 30, uint8_t(i == 1 ? 128 : 255)};
    v.specular = {1, 2, 3, 4};
    v.uv = {0, 0.5f, 1, 0.25f};
    v.toonOutlineScale = i == 1 ? 0.0f : 1.0f;
    mesh.vertices.push_back(v);
  }
  mesh.encoding.uv16 = true;
  // Width 0 leaves normal numbers out altogether. That works here because the frame has one normal
  // and all vertices use number 0.
  mesh.encoding.normalNumberWidth = 0;
  TriangleList l;
  l.meshVertices = {0, 1, 2};
  l.indices = {0, 1, 2};
  mesh.lists.push_back(l);
  f.meshes.push_back(mesh);
  m.frames.push_back(f);
  m.materials.push_back({});
  WriteInfo info;
  const View img = WriteAndUnpack(m, &info);
  const uint32_t r = img.U32(80);
  EXPECT_EQ(2u | (0u << 2) | 16u | 64u, img.U32(r + 60));  // 16-bit positions, none for normals
  EXPECT_EQ(1, img.U8(r + 44));                             // an alpha below 255
  // Colours are stored blue, green, red, alpha. The UVs are scaled by 65535, so 0.5 becomes 32768,
  // and the last byte has one bit per vertex, set where the outline scale is 0: vertex 1 gives
  // 0x02.
  const ByteVector expected = Cat({U16s({0, 100, 299}),
                              {30, 20, 0, 255, 3, 2, 1, 4, 30, 20, 10, 128, 3, 2, 1, 4, 30, 20, 20, 255, 3, 2, 1, 4},
                              U16s({0, 32768, 65535, 16384, 0, 32768, 65535, 16384, 0, 32768, 65535, 16384}),
                              {0x02}});
  EXPECT_EQ(expected, img.Range(img.U32(r + 72), expected.size()));
  EXPECT_FLOAT_EQ(32768 / 65535.0f, info.decoded.frames[0].meshes[0].vertices[0].uv[1]);
  EXPECT_FLOAT_EQ(0.0f, info.decoded.frames[0].meshes[0].vertices[1].toonOutlineScale);
  EXPECT_FLOAT_EQ(1.0f, info.decoded.frames[0].meshes[0].vertices[2].toonOutlineScale);
}

TEST(Mv1Writer, ListNumberWidths) {
  Model m;
  Frame f;
  f.name = "F";
  f.positions.assign(70000, {});
  f.normals.assign(1, {});
  Mesh mesh;
  for (int i = 0; i < 70000; ++i) {
    MeshVertex v;
    v.position = i;
    v.uv = {0, 0};
    mesh.vertices.push_back(v);
  }
  TriangleList wide;
  // 69999 is 0x1116F, beyond 16 bits, so this list needs 32-bit vertex numbers, while its indices
  // 0 to 2 still fit 8 bits.
  wide.meshVertices = {0, 69999, 300};
  wide.indices = {0, 1, 2};
  TriangleList mid;
  mid.meshVertices.resize(300);
  for (int i = 0; i < 300; ++i) mid.meshVertices[i] = i;
  mid.indices = {0, 299, 1};
  mesh.lists = {wide, mid};
  f.meshes.push_back(mesh);
  m.frames.push_back(f);
  m.materials.push_back({});
  const View img = WriteAndUnpack(m);
  const uint32_t l0 = img.U32(112), l1 = img.U32(l0 + 4);
  // The low two bits are the width of the vertex numbers and the next two that of the indices: 0,
  // 1 and 2 for 8, 16 and 32 bits. The mesh flags use another scale, where 0 is none and 3 is 32
  // bits.
  EXPECT_EQ(2 | (0 << 2), img.U16(l0 + 18));
  EXPECT_EQ(Cat({{0, 0, 0, 0, 0x6F, 0x11, 1, 0, 0x2C, 1, 0, 0}, {0, 1, 2}}), img.Range(img.U32(l0 + 24), 15));
  EXPECT_EQ(1 | (1 << 2), img.U16(l1 + 18));
  // The indices come after the 300 vertex numbers of 2 bytes each, hence the 600.
  EXPECT_EQ(U16s({0, 299, 1}), img.Range(img.U32(l1 + 24) + 600, 6));
  EXPECT_EQ(3u, img.U32(img.U32(80) + 60) >> 0 & 3);  // 32-bit position numbers
}

// ---- Optional blocks and strings ----

TEST(Mv1Writer, ToonLightShapePhysicsAndUtf8) {
  Builder b;
  const int root = b.AddFrame("根");  // UTF-8 bytes as given
  const int arm = b.AddFrame("Arm", root);
  const int mat = b.AddMaterial("M", {1, 1, 1, 1});
  b.AddMesh(arm, mat, {V(0, 0, 0), V(1, 0, 0), V(0, 1, 0)}, {0, 1, 2});
  Model m = b.Finish();
  m.utf8 = true;
  m.modelKindFlag = 1;
  m.headerValue8 = 77;
  m.materials[0].hasToon = true;
  m.materials[0].toon.type = 2;
  m.materials[0].toon.sphereMap = true;
  m.materials[0].toon.sphereMapTexture = -1;
  m.materials[0].toon.outlineWidth = 0.5f;
  Light light;
  light.name = "Sun";
  light.frame = arm;
  light.type = 3;
  light.range = 100;
  m.lights.push_back(light);
  Shape shape;
  shape.name = "Smile";
  // The shape moves vertex 2 of the frame's mesh 0, with a position change followed by a normal
  // change.
  shape.meshes.push_back({0, {{2, {0, 1, 0}, {0, 0, 1}}}});
  m.frames[arm].shapes.push_back(shape);
  m.hasPhysics = true;
  m.physicsGravity = -9.8f;
  RigidBody body;
  body.name = "Body";
  body.frame = arm;
  body.mass = 2;
  // The same body twice, so the joint check below can tell the two by their record offsets alone.
  m.rigidBodies = {body, body};
  Joint joint;
  joint.name = "J";
  joint.bodyA = 0, joint.bodyB = 1;
  joint.springRotate = {1, 2, 3};
  m.joints.push_back(joint);
  const View img = WriteAndUnpack(m);
  EXPECT_EQ(77, img.I32(8));
  EXPECT_EQ(1, img.U8(248));
  EXPECT_EQ(1, img.U8(249));
  const uint32_t f0 = img.U32(36), f1 = img.U32(f0 + 4);
  EXPECT_EQ("根", img.Name(img.U32(f0 + 8)));
  // Toon block.
  const uint32_t toon = img.U32(img.U32(64) + 712);
  ASSERT_NE(0u, toon);
  EXPECT_EQ(2, img.I32(toon));
  EXPECT_FLOAT_EQ(0.5f, img.F32(toon + 20));
  EXPECT_EQ(Le({0, 0, 0, 1}), img.Range(toon + 24, 16));
  EXPECT_EQ(1, img.U8(toon + 44));
  EXPECT_EQ(2, img.U8(toon + 45));
  // No sphere map texture: -1 is stored in 16 bits as 0xFFFF.
  EXPECT_EQ(0xFFFF, img.U16(toon + 46));
  // Light on Arm.
  const uint32_t lr = img.U32(88);
  // Frame and light refer to each other in different ways: the frame holds the light's offset, the
  // light holds the frame's number.
  EXPECT_EQ(lr, img.U32(f1 + 172));
  EXPECT_EQ(0u, img.U32(f0 + 172));
  EXPECT_EQ(1u, img.U32(lr + 16));
  EXPECT_EQ(3u, img.U32(lr + 20));
  EXPECT_FLOAT_EQ(100, img.F32(lr + 72));
  // Shape block, the frame's shape list and the targeted mesh.
  const uint32_t sb = img.U32(240);
  ASSERT_NE(0u, sb);
  EXPECT_EQ(1u, img.U32(sb + 8));
  EXPECT_EQ(1u, img.U32(sb + 16));
  EXPECT_EQ(1u, img.U32(sb + 24));
  EXPECT_EQ(3u, img.U32(sb + 40));
  // One changed vertex takes 28 bytes: a 4-byte vertex number and six floats.
  EXPECT_EQ(28u, img.U32(sb + 44));
  EXPECT_EQ(3u, img.U32(sb + 48));
  const uint32_t shapeList = img.U32(f1 + 216);
  EXPECT_EQ(1u, img.U32(shapeList));
  const uint32_t sr = img.U32(shapeList + 4);
  EXPECT_EQ(img.U32(sb + 12), sr);
  EXPECT_EQ("Smile", img.Name(img.U32(sr + 8)));
  EXPECT_EQ(f1, img.U32(sr + 16));
  const uint32_t smr = img.U32(sr + 24);
  EXPECT_EQ(img.U32(80), img.U32(smr + 12));
  EXPECT_EQ(1u, img.U32(smr + 20));
  EXPECT_EQ(Cat({{2, 0, 0, 0}, Le({0, 1, 0, 0, 0, 1})}), img.Range(img.U32(smr + 24), 28));
  // A mesh that a shape changes is marked in its own record; the static model has 0 here.
  EXPECT_EQ(1, img.U8(img.U32(80) + 45));
  // Physics.
  const uint32_t pb = img.U32(244);
  EXPECT_FLOAT_EQ(-9.8f, img.F32(pb));
  EXPECT_EQ(2u, img.U32(pb + 4));
  EXPECT_EQ(1u, img.U32(pb + 12));
  const uint32_t body0 = img.U32(pb + 8), body1 = img.U32(body0 + 4);
  EXPECT_EQ(f1, img.U32(body0 + 16));
  EXPECT_FLOAT_EQ(2, img.F32(body0 + 68));
  EXPECT_EQ(1, img.I32(body0 + 92));
  const uint32_t jr = img.U32(pb + 16);
  EXPECT_EQ(body0, img.U32(jr + 16));
  EXPECT_EQ(body1, img.U32(jr + 20));
  // The vector at issue is the eighth of three-float vectors that start at byte 24, so 7 x 12
  // bytes are skipped.
  EXPECT_EQ(Le({1, 2, 3}), img.Range(jr + 24 + 7 * 12, 12));
}

// ---- Refused input ----

TEST(Mv1Writer, RefusesInconsistentModels) {
  // Each case changes a fresh small model in one respect, so the refusal can be put down to that
  // change. The lambdas capture nothing, which lets them convert to plain function pointers.
  struct Case {
    const char *name;
    void (*spoil)(Model &);
  } cases[] = {
      {"frame after a closed subtree",
       [](Model &m) {
         // Root, Child, then a second root, then another child of Root.
         Frame second;
         // A second root ends Root's subtree. The late frame's parent exists and comes earlier, so
         // it is the broken depth-first order that must be caught.
         second.name = "Second";
         Frame late;
         late.name = "Late";
         late.parent = 0;
         m.frames.push_back(second);
         m.frames.push_back(late);
       }},
      {"parent after the frame", [](Model &m) { m.frames[0].parent = 1; }},
      {"material out of range", [](Model &m) { m.frames[1].meshes[0].material = 5; }},
      {"mesh vertex names a missing position", [](Model &m) { m.frames[1].meshes[0].vertices[0].position = 3; }},
      {"index beyond the list vertices", [](Model &m) { m.frames[1].meshes[0].lists[0].indices[0] = 3; }},
      {"55 bones in a list",
       [](Model &m) {
         // One bone more than the 54 a list can take. The slots are real and name an existing skin
         // bone, so the length of the list is what is wrong.
         m.frames[1].useSkinBones.assign(55, 0);
         m.skinBones.push_back({});
         TriangleList &l = m.frames[1].meshes[0].lists[0];
         l.vertexType = 1;
         for (int i = 0; i < 55; ++i) l.useBones.push_back(i);
       }},
      {"8-bit indices too small",
       [](Model &m) {
         TriangleList &l = m.frames[1].meshes[0].lists[0];
         // Index 299 is valid for a list of 300 vertices but does not fit the 8-bit width that the
         // case asks for.
         l.meshVertices.resize(300, 0);
         l.indices[2] = 299;
         l.indexWidth = 0;
       }},
      {"shared colour over different colours",
       [](Model &m) {
         // One vertex now differs from the others, so a single stored colour pair could not give
         // back all three.
         m.frames[1].meshes[0].vertices[1].diffuse.r = 1;
         m.frames[1].meshes[0].encoding.sharedColour = 1;
       }},
      {"key values short", [](Model &m) {
         AnimSet s;
         KeySet k;
         k.num = 2;
         k.times = {0, 1};
         k.values = {0, 0, 0};
         s.anims.push_back({0, 0, 0, {k}});
         m.animSets.push_back(s);
       }},
      {"two lights on a frame", [](Model &m) { m.lights.assign(2, Light{}); }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Model m = SmallModel();
    c.spoil(m);
    EXPECT_THROW(Write(m), WriteError);
  }
  // The builder refuses a frame that breaks depth-first order.
  Builder b;
  // Adding root B closes A's subtree, so the builder must refuse a later child of A at once,
  // before any writing.
  const int a = b.AddFrame("A");
  b.AddFrame("B");
  EXPECT_THROW(b.AddFrame("C", a), WriteError);
}

// Inverse bind matrices of a rotated, scaled, translated chain undo its world matrices.
TEST(Mv1Writer, InverseBindMatrices) {
  Builder b;
  const int root = b.AddFrame("Root", -1, {{10, 0, 0}, {0, 1.0f, 0}, {1, 1, 1}, 0});
  const int arm = b.AddFrame("Arm", root, {{0, 5, 0}, {0.3f, 0, 0.2f}, {2, 2, 2}, 4});
  const int mat = b.AddMaterial("M", {1, 1, 1, 1});
  // All corners hang on arm alone, which is why exactly one skin bone is expected.
  b.AddMesh(root, mat, {V(0, 0, 0, {{arm, 1}}), V(1, 0, 0, {{arm, 1}}), V(0, 1, 0, {{arm, 1}})}, {0, 1, 2});
  Model m = b.Finish();
  ASSERT_EQ(1u, m.skinBones.size());
  // Arm's world matrix from the rotation formulas: scale, then Z, X, Y rotations (order 4), translate,
  // then the root's Y rotation and translation.
  auto rx = [](double a) {
    // Row-vector form, with translation in the last row, so a product applies its factors from
    // left to right.
    return Mat4{{{1, 0, 0, 0}, {0, std::cos(a), std::sin(a), 0}, {0, -std::sin(a), std::cos(a), 0}, {0, 0, 0, 1}}};
  };
  auto ry = [](double a) {
    return Mat4{{{std::cos(a), 0, -std::sin(a), 0}, {0, 1, 0, 0}, {std::sin(a), 0, std::cos(a), 0}, {0, 0, 0, 1}}};
  };
  auto rz = [](double a) {
    return Mat4{{{std::cos(a), std::sin(a), 0, 0}, {-std::sin(a), std::cos(a), 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
  };
  auto tr = [](double x, double y, double z) { return Mat4{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {x, y, z, 1}}}; };
  const Mat4 scale{{{2, 0, 0, 0}, {0, 2, 0, 0}, {0, 0, 2, 0}, {0, 0, 0, 1}}};
  // Left to right: Arm's scale, its Z and X rotations (its Y angle is 0 and left out), its
  // translation, then Root's rotation and translation. Root's scale is 1 and needs no factor.
  const Mat4 world = Multiply(Multiply(Multiply(Multiply(Multiply(scale, rz(0.2)), rx(0.3)), tr(0, 5, 0)), ry(1.0)),
                              tr(10, 0, 0));
  // The stored matrix I (row i of the 4x3 form is column i of the 4x4) times the world is the identity.
  const float *e = m.skinBones[0].modelLocalMatrix;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 3; ++j) {
      // The stored form drops the fourth column 0, 0, 0, 1. For row 3 that implied 1 picks up the
      // world translation, so the sum starts from it.
      double s = i == 3 ? world.m[3][j] : 0.0;
      for (int k = 0; k < 3; ++k) s += e[4 * k + (i == 3 ? 3 : i)] * world.m[k][j];
      // The tolerance allows for the stored matrix being float while the world matrix is worked
      // out in double.
      EXPECT_NEAR(i == j ? 1.0 : 0.0, s, 1e-5) << i << "," << j;
    }
  WriteInfo info;
  Write(m, &info);
  EXPECT_EQ(0, info.decoded.skinBones[0].modelLocalMatrixKind);  // rotation and scale: not translation-only
}

}  // namespace
