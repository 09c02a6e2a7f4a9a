// Writers of PMX 2.0, PMD 1.0 and VMD files for the importer tests, made from the file layouts alone
// (little-endian, unaligned, the record sizes of the formats), never from the importers.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace UqMmd {

using Bytes = std::vector<uint8_t>;

// Append-only byte buffer behind the three writers. Integers are split by shifts, low byte first,
// so the output is little-endian and unpadded whatever the host's own layout.
struct Out {
  Bytes b;
  void u8(uint32_t v) { b.push_back(uint8_t(v)); }
  // Bits above the sixteenth are dropped by u8, so 0x1234 gives 34 12 and a count of 65536 would
  // be written as 0.
  void u16(uint32_t v) {
    u8(v & 0xFF);
    u8(v >> 8);
  }
  void u32(uint32_t v) {
    u16(v & 0xFFFF);
    u16(v >> 16);
  }
  void s32(int32_t v) { u32(uint32_t(v)); }
  // The bit pattern is copied and sent through u32, so floats get the same byte order as integers:
  // 1.0f gives 00 00 80 3F.
  void f32(float f) {
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    u32(bits);
  }
  void floats(const float *f, int n) {
    for (int i = 0; i < n; ++i) f32(f[i]);
  }
  void raw(const void *p, size_t n) { b.insert(b.end(), static_cast<const uint8_t *>(p), static_cast<const uint8_t *>(p) + n); }
  // Always writes exactly n bytes, which keeps fixed-size records in step: a short string is
  // padded with zeros, and one of n bytes or more is cut and gets no terminator.
  void fixed(const std::string &s, size_t n) {
    for (size_t i = 0; i < n; ++i) u8(i < s.size() ? uint8_t(s[i]) : 0);
  }
  // Writes the low bytes of v, so -1 becomes FF or FFFF and 300 at size 1 becomes 44. Sizes other
  // than 1 and 2 take four bytes.
  void index(int32_t v, int size) {
    if (size == 1) u8(uint32_t(v) & 0xFF);
    else if (size == 2) u16(uint32_t(v) & 0xFFFF);
    else s32(v);
  }
};

inline std::string Utf8(const std::u16string &s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    uint32_t c = s[i];
    // Joins a surrogate pair and steps over its second half: D83D DE00 gives 0x10000 + (0x3D <<
    // 10) + 0x200 = 0x1F600. A high surrogate at the very end of the string is encoded by itself
    // in three bytes.
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < s.size()) c = 0x10000 + ((c - 0xD800) << 10) + (s[++i] - 0xDC00);
    // The value's range picks one to four bytes, each continuation byte carrying six bits: U+3042
    // becomes E3 81 82.
    if (c < 0x80) out += char(c);
    else if (c < 0x800) out += {char(0xC0 | (c >> 6)), char(0x80 | (c & 0x3F))};
    else if (c < 0x10000) out += {char(0xE0 | (c >> 12)), char(0x80 | ((c >> 6) & 0x3F)), char(0x80 | (c & 0x3F))};
    else out += {char(0xF0 | (c >> 18)), char(0x80 | ((c >> 12) & 0x3F)), char(0x80 | ((c >> 6) & 0x3F)), char(0x80 | (c & 0x3F))};
  }
  return out;
}

// ---- PMX ----

struct PmxVertex {
  float pos[3] = {0, 0, 0};
  float normal[3] = {0, 1, 0};
  float uv[2] = {0, 0};
  // Only the first Pmx::addUV rows are written, so that count must not exceed 4.
  float addUV[4][4] = {};
  int kind = 0;  // 0 BDEF1, 1 BDEF2, 2 BDEF4, 3 SDEF; others carry no bones
  int bones[4] = {0, -1, -1, -1};
  // BDEF4 writes all four weights, BDEF2 and SDEF only the first, and BDEF1 none.
  float weights[4] = {1, 0, 0, 0};
  float edge = 1;
};

struct PmxMaterial {
  std::u16string name, nameEn;
  float diffuse[4] = {1, 1, 1, 1};
  float specular[3] = {0, 0, 0};
  float power = 5;
  float ambient[3] = {0.5f, 0.5f, 0.5f};
  uint8_t flags = 0;
  float edgeColor[4] = {0, 0, 0, 1};
  float edgeSize = 1;
  int texture = -1, sphere = -1;
  // A nonzero sharedToon makes toon a single byte; with 0 it is written as a texture index of
  // textureSize bytes.
  uint8_t sphereMode = 0, sharedToon = 1;
  int toon = 0;
  // Written as given and not checked against Pmx::indices; for a well-formed file the caller makes
  // the materials' counts add up to the index count.
  uint32_t faceVertexCount = 0;
};

struct PmxLink {
  int bone = 0;
  bool limit = false;
  // Written only when limit is set, so a link without limits is 24 bytes shorter.
  float lo[3] = {0, 0, 0}, hi[3] = {0, 0, 0};
};

struct PmxBone {
  std::u16string name, nameEn;
  float pos[3] = {0, 0, 0};
  int parent = -1;
  // These bits also decide which optional blocks WritePmx emits for the bone, so setting one
  // brings the matching fields into the file.
  uint16_t flags = 0x001E;  // rotatable, movable, visible, operable
  int tailBone = -1;
  int inheritParent = -1;
  float inheritRate = 1;
  int ikTarget = -1, ikIterations = 10;
  float ikLimit = 1;
  std::vector<PmxLink> links;
  // Any value from 0 up replaces the count, so 0 can be announced while links still follow; a
  // negative value means the real count.
  int linkCountOverride = -1;  // a count other than the links written
};

struct PmxMorph {
  std::u16string name, nameEn;
  uint8_t kind = 1;
  // The number is a vertex, bone, morph or material index depending on kind. A group morph (kind
  // 0) uses only the first float, as its rate.
  std::vector<std::pair<int, std::array<float, 3>>> offsets;
};

struct PmxBody {
  std::u16string name;
  int bone = 0;
  uint8_t group = 0;
  uint16_t mask = 0xFFFF;
  uint8_t shape = 0;
  float size[3] = {1, 1, 1}, pos[3] = {0, 0, 0}, rot[3] = {0, 0, 0};
  float mass = 1, linDamp = 0.5f, angDamp = 0.5f, restitution = 0, friction = 0.5f;
  uint8_t mode = 1;
};

struct PmxJoint {
  std::u16string name;
  int a = 0, b = 0;
  float values[24] = {};
};

struct Pmx {
  float version = 2.0f;
  // The sizes are index widths in bytes. They go into the header and also drive each index
  // written, so the two agree; a model with more elements than a width can hold gets truncated
  // indices.
  uint8_t encoding = 0, addUV = 0, vertexSize = 4, textureSize = 1, materialSize = 1, boneSize = 2, morphSize = 1,
          bodySize = 1;
  std::vector<PmxVertex> vertices;
  std::vector<uint32_t> indices;
  std::vector<std::u16string> textures;
  std::vector<PmxMaterial> materials;
  std::vector<PmxBone> bones;
  std::vector<PmxMorph> morphs;
  std::vector<PmxBody> bodies;
  std::vector<PmxJoint> joints;
  // When false the file ends after the display frames, without even the body and joint counts.
  bool writePhysics = true;
};

// The length prefix counts bytes, not characters: "model" is announced as 10 in UTF-16 and as 5 in
// UTF-8 (encoding 1).
inline void PmxText(Out &o, const Pmx &m, const std::u16string &s) {
  if (m.encoding == 1) {
    const std::string u = Utf8(s);
    o.u32(uint32_t(u.size()));
    o.raw(u.data(), u.size());
  } else {
    o.u32(uint32_t(s.size() * 2));
    for (char16_t c : s) o.u16(c);
  }
}

inline Bytes WritePmx(const Pmx &m) {
  Out o;
  o.raw("PMX ", 4);
  o.f32(m.version);
  // The number of setting bytes that follow; the list below must keep this length and order.
  o.u8(8);
  for (uint8_t v : {m.encoding, m.addUV, m.vertexSize, m.textureSize, m.materialSize, m.boneSize, m.morphSize, m.bodySize}) o.u8(v);
  for (const char16_t *t : {u"model", u"model en", u"comment", u"comment en"}) PmxText(o, m, t);
  o.u32(uint32_t(m.vertices.size()));
  for (const PmxVertex &v : m.vertices) {
    o.floats(v.pos, 3);
    o.floats(v.normal, 3);
    o.floats(v.uv, 2);
    for (int k = 0; k < m.addUV; ++k) o.floats(v.addUV[k], 4);
    o.u8(uint32_t(v.kind));
    if (v.kind == 0) {
      o.index(v.bones[0], m.boneSize);
    } else if (v.kind == 1 || v.kind == 3) {
      // SDEF starts with the same two bones and one weight as BDEF2. The second bone's weight is
      // not stored, being 1 minus the first.
      o.index(v.bones[0], m.boneSize);
      o.index(v.bones[1], m.boneSize);
      o.f32(v.weights[0]);
      if (v.kind == 3) {
        // Fixed values stand in for the three SDEF vectors; the nine floats must be present
        // because the edge scale comes straight after them.
        const float sdef[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
        o.floats(sdef, 9);
      }
    } else if (v.kind == 2) {
      for (int k = 0; k < 4; ++k) o.index(v.bones[k], m.boneSize);
      o.floats(v.weights, 4);
    }  // a kind past 3 carries no bone data
    o.f32(v.edge);
  }
  // Counts single indices, three to a triangle, not triangles.
  o.u32(uint32_t(m.indices.size()));
  for (uint32_t i : m.indices) o.index(int32_t(i), m.vertexSize);
  o.u32(uint32_t(m.textures.size()));
  for (const auto &t : m.textures) PmxText(o, m, t);
  o.u32(uint32_t(m.materials.size()));
  for (const PmxMaterial &mat : m.materials) {
    PmxText(o, m, mat.name);
    PmxText(o, m, mat.nameEn);
    o.floats(mat.diffuse, 4);
    o.floats(mat.specular, 3);
    o.f32(mat.power);
    o.floats(mat.ambient, 3);
    o.u8(mat.flags);
    o.floats(mat.edgeColor, 4);
    o.f32(mat.edgeSize);
    o.index(mat.texture, m.textureSize);
    o.index(mat.sphere, m.textureSize);
    o.u8(mat.sphereMode);
    o.u8(mat.sharedToon);
    if (mat.sharedToon) o.u8(uint32_t(mat.toon));
    else o.index(mat.toon, m.textureSize);
    PmxText(o, m, u"memo");
    o.u32(mat.faceVertexCount);
  }
  o.u32(uint32_t(m.bones.size()));
  for (const PmxBone &b : m.bones) {
    PmxText(o, m, b.name);
    PmxText(o, m, b.nameEn);
    o.floats(b.pos, 3);
    o.index(b.parent, m.boneSize);
    // The deform layer, the same for each bone.
    o.s32(0);
    o.u16(b.flags);
    // The tail is either a bone index or a three-float offset. Without the bit the bone's own
    // position is reused as that offset, taking 12 bytes in place of boneSize.
    if (b.flags & 0x0001) o.index(b.tailBone, m.boneSize);
    else o.floats(b.pos, 3);
    // Inherited rotation (0x0100) and inherited movement (0x0200) share one parent and rate, so
    // the block appears once even with both bits set.
    if (b.flags & 0x0300) {
      o.index(b.inheritParent, m.boneSize);
      o.f32(b.inheritRate);
    }
    // The optional blocks carry no tags, so a reader finds them by flags and order alone: fixed
    // axis, local axes, external parent key, then IK.
    if (b.flags & 0x0400) o.floats(b.pos, 3);
    if (b.flags & 0x0800) {
      const float axes[6] = {1, 0, 0, 0, 0, 1};
      o.floats(axes, 6);
    }
    if (b.flags & 0x2000) o.s32(7);
    if (b.flags & 0x0020) {
      o.index(b.ikTarget, m.boneSize);
      o.s32(b.ikIterations);
      o.f32(b.ikLimit);
      // The loop below still writes the real links, so an override makes the announced count
      // disagree with the data.
      o.s32(b.linkCountOverride >= 0 ? b.linkCountOverride : int32_t(b.links.size()));
      for (const PmxLink &l : b.links) {
        o.index(l.bone, m.boneSize);
        o.u8(l.limit ? 1 : 0);
        if (l.limit) {
          o.floats(l.lo, 3);
          o.floats(l.hi, 3);
        }
      }
    }
  }
  o.u32(uint32_t(m.morphs.size()));
  for (const PmxMorph &mo : m.morphs) {
    PmxText(o, m, mo.name);
    PmxText(o, m, mo.nameEn);
    // The panel the morph is shown in.
    o.u8(1);
    o.u8(mo.kind);
    // A kind above 8 still announces its entries here, but none of the branches below writes any.
    o.s32(int32_t(mo.offsets.size()));
    for (const auto &off : mo.offsets) {
      if (mo.kind == 1) {
        o.index(off.first, m.vertexSize);
        o.floats(off.second.data(), 3);
      } else if (mo.kind == 0) {
        o.index(off.first, m.morphSize);
        o.f32(off.second[0]);
      } else if (mo.kind == 2) {
        o.index(off.first, m.boneSize);
        // The three floats are the movement; the rest is an identity quaternion, so the bone is
        // not turned.
        const float v[7] = {off.second[0], off.second[1], off.second[2], 0, 0, 0, 1};
        o.floats(v, 7);
      } else if (mo.kind >= 3 && mo.kind <= 7) {
        // UV and additional UV morphs hold four floats per vertex; the fourth is 0.
        o.index(off.first, m.vertexSize);
        const float v[4] = {off.second[0], off.second[1], off.second[2], 0};
        o.floats(v, 4);
      } else if (mo.kind == 8) {
        o.index(off.first, m.materialSize);
        // An operation byte and 28 zero floats make up a material entry; the offset's own floats
        // are not used.
        o.u8(0);
        float v[28] = {};
        o.floats(v, 28);
      }
    }
  }
  // Display frames: one with a bone and a morph element.
  o.u32(1);
  PmxText(o, m, u"Root");
  PmxText(o, m, u"Root");
  o.u8(1);
  // The frame's single element is bone 0. A model without bones announces 0 elements, so the index
  // cannot point at nothing.
  o.u32(m.bones.empty() ? 0 : 1);
  if (!m.bones.empty()) {
    o.u8(0);
    o.index(0, m.boneSize);
  }
  if (!m.writePhysics) return o.b;
  o.u32(uint32_t(m.bodies.size()));
  for (const PmxBody &r : m.bodies) {
    PmxText(o, m, r.name);
    // An empty English name still takes its four-byte length.
    PmxText(o, m, u"");
    o.index(r.bone, m.boneSize);
    o.u8(r.group);
    o.u16(r.mask);
    o.u8(r.shape);
    o.floats(r.size, 3);
    o.floats(r.pos, 3);
    o.floats(r.rot, 3);
    // The order is the file's: mass, linear damping, angular damping, restitution, friction.
    for (float f : {r.mass, r.linDamp, r.angDamp, r.restitution, r.friction}) o.f32(f);
    o.u8(r.mode);
  }
  o.u32(uint32_t(m.joints.size()));
  for (const PmxJoint &j : m.joints) {
    PmxText(o, m, j.name);
    PmxText(o, m, u"");
    o.u8(0);
    // Joints refer to bodies, so these indices use bodySize and not boneSize.
    o.index(j.a, m.bodySize);
    o.index(j.b, m.bodySize);
    o.floats(j.values, 24);
  }
  return o.b;
}

// ---- VMD ----

// A curve as the four control bytes x1, y1, x2, y2 (0..127); linear: (20, 20, 107, 107).
using Curve = std::array<uint8_t, 4>;
inline constexpr Curve kLinear = {20, 20, 107, 107};

struct VmdBoneKey {
  std::string name;  // Shift-JIS bytes
  uint32_t frame = 0;
  float pos[3] = {0, 0, 0};
  float rot[4] = {0, 0, 0, 1};
  Curve curves[4] = {kLinear, kLinear, kLinear, kLinear};  // X, Y, Z, rotation
  // Puts a marker into the curve block in WriteVmd; the key's size does not change.
  bool physicsOff = false;
};

struct VmdMorphKey {
  std::string name;
  uint32_t frame = 0;
  float weight = 0;
};

struct VmdCameraKey {
  uint32_t frame = 0;
  float distance = -45;
  float pos[3] = {0, 10, 0};
  float rot[3] = {0, 0, 0};
  Curve curves[6] = {kLinear, kLinear, kLinear, kLinear, kLinear, kLinear};
  uint32_t viewAngle = 30;
  uint8_t projection = 0;
};

struct Vmd {
  std::vector<VmdBoneKey> bones;
  std::vector<VmdMorphKey> morphs;
  std::vector<VmdCameraKey> cameras;
  // When false the file stops after the morph keys, with no camera or light section.
  bool writeCameraCount = true;
};

inline Bytes WriteVmd(const Vmd &m) {
  Out o;
  // The 25 characters are padded with five zeros to the header's 30 bytes.
  o.fixed("Vocaloid Motion Data 0002", 30);
  o.fixed("model", 20);
  o.u32(uint32_t(m.bones.size()));
  for (const VmdBoneKey &k : m.bones) {
    // A bone key is 111 bytes: name 15, frame 4, position 12, rotation 16, curves 64.
    o.fixed(k.name, 15);
    o.u32(k.frame);
    o.floats(k.pos, 3);
    o.floats(k.rot, 4);
    uint8_t block[64] = {};
    for (int c = 0; c < 4; ++c)
      for (int j = 0; j < 4; ++j) block[16 * c + 4 * j] = k.curves[c][j];
    if (k.physicsOff) {
      // Bytes 2 and 3 lie between the control values at 0 and 4, so the marker leaves the curves
      // intact.
      block[2] = 99;
      block[3] = 15;
    }
    o.raw(block, 64);
  }
  o.u32(uint32_t(m.morphs.size()));
  for (const VmdMorphKey &k : m.morphs) {
    o.fixed(k.name, 15);
    o.u32(k.frame);
    o.f32(k.weight);
  }
  if (!m.writeCameraCount) return o.b;
  o.u32(uint32_t(m.cameras.size()));
  for (const VmdCameraKey &k : m.cameras) {
    o.u32(k.frame);
    o.f32(k.distance);
    o.floats(k.pos, 3);
    o.floats(k.rot, 3);
    for (int c = 0; c < 6; ++c) {  // x1, x2, y1, y2
      // Camera keys store both x values before both y values, unlike Curve, hence the order 0, 2,
      // 1, 3: kLinear comes out as 20, 107, 20, 107.
      o.u8(k.curves[c][0]);
      o.u8(k.curves[c][2]);
      o.u8(k.curves[c][1]);
      o.u8(k.curves[c][3]);
    }
    o.u32(k.viewAngle);
    o.u8(k.projection);
  }
  o.u32(0);  // lights
  return o.b;
}

// ---- PMD ----

struct PmdVertex {
  float pos[3] = {0, 0, 0}, normal[3] = {0, 1, 0}, uv[2] = {0, 0};
  uint16_t bone0 = 0, bone1 = 0;
  // The weight is bone0's share in percent, with bone1 taking the rest; 100 binds the vertex to
  // bone0 alone.
  uint8_t weight = 100, noEdge = 0;
};

struct PmdMaterial {
  float diffuse[4] = {1, 1, 1, 1};
  float power = 5, specular[3] = {0, 0, 0}, ambient[3] = {0.5f, 0.5f, 0.5f};
  uint8_t toon = 255, edge = 1;
  uint32_t indexCount = 0;
  std::string texture;
};

struct PmdBone {
  std::string name;
  // 0xFFFF marks a bone without a parent.
  uint16_t parent = 0xFFFF, tail = 0;
  uint8_t type = 0;
  uint16_t ikParent = 0;
  float pos[3] = {0, 0, 0};
};

struct PmdIK {
  uint16_t bone = 0, target = 0, iterations = 10;
  float weight = 1;
  // The length is written as one byte, so a chain can hold at most 255 bones.
  std::vector<uint16_t> chain;
};

struct PmdSkin {
  std::string name;
  // In the format the first skin is the base and lists vertex indices, while later skins index
  // into the base's list. WritePmd writes the numbers as given.
  std::vector<std::pair<uint32_t, std::array<float, 3>>> entries;
};

struct Pmd {
  float version = 1.0f;
  std::vector<PmdVertex> vertices;
  std::vector<uint16_t> indices;
  std::vector<PmdMaterial> materials;
  std::vector<PmdBone> bones;
  std::vector<PmdIK> iks;
  std::vector<PmdSkin> skins;
  bool tail = true;  // display lists, English names, toon list, physics
  bool english = true;
  // Ten slots are always written: missing names become blank and names past the tenth are ignored.
  std::vector<std::string> toons = {"toon01.bmp", "toon02.bmp", "toon03.bmp", "toon04.bmp", "toon05.bmp",
                                    "toon06.bmp", "toon07.bmp", "toon08.bmp", "toon09.bmp", "toon10.bmp"};
  // As 0 means no override, a file cannot announce zero bodies while holding some.
  uint32_t bodyCountOverride = 0;  // 0: the bodies written
  struct Body {
    std::string name;
    uint16_t bone = 0;
    float values[16] = {};
    uint8_t mode = 1;
  };
  std::vector<Body> bodies;
  struct Joint {
    std::string name;
    uint32_t a = 0, b = 0;
    float values[24] = {};
  };
  std::vector<Joint> joints;
};

inline Bytes WritePmd(const Pmd &m) {
  Out o;
  // Three bytes with no terminator, so the version and what follows it sit at unaligned offsets.
  o.raw("Pmd", 3);
  o.f32(m.version);
  o.fixed("model", 20);
  o.fixed("comment", 256);
  o.u32(uint32_t(m.vertices.size()));
  // Each vertex takes 38 bytes.
  for (const PmdVertex &v : m.vertices) {
    o.floats(v.pos, 3);
    o.floats(v.normal, 3);
    o.floats(v.uv, 2);
    o.u16(v.bone0);
    o.u16(v.bone1);
    o.u8(v.weight);
    o.u8(v.noEdge);
  }
  o.u32(uint32_t(m.indices.size()));
  for (uint16_t i : m.indices) o.u16(i);
  o.u32(uint32_t(m.materials.size()));
  // Each material takes 70 bytes, with the texture name cut or padded to 20.
  for (const PmdMaterial &mat : m.materials) {
    o.floats(mat.diffuse, 4);
    o.f32(mat.power);
    o.floats(mat.specular, 3);
    o.floats(mat.ambient, 3);
    o.u8(mat.toon);
    o.u8(mat.edge);
    o.u32(mat.indexCount);
    o.fixed(mat.texture, 20);
  }
  // Bone, IK and skin counts are 16 bits wide, while vertex, index and material counts take 32.
  o.u16(uint32_t(m.bones.size()));
  for (const PmdBone &b : m.bones) {
    o.fixed(b.name, 20);
    o.u16(b.parent);
    o.u16(b.tail);
    o.u8(b.type);
    o.u16(b.ikParent);
    o.floats(b.pos, 3);
  }
  o.u16(uint32_t(m.iks.size()));
  for (const PmdIK &ik : m.iks) {
    o.u16(ik.bone);
    o.u16(ik.target);
    // The chain length comes before the iteration count, apart from the chain it describes.
    o.u8(uint32_t(ik.chain.size()));
    o.u16(ik.iterations);
    o.f32(ik.weight);
    for (uint16_t c : ik.chain) o.u16(c);
  }
  o.u16(uint32_t(m.skins.size()));
  for (const PmdSkin &s : m.skins) {
    o.fixed(s.name, 20);
    o.u32(uint32_t(s.entries.size()));
    // The type byte is 0 for each skin, the base included.
    o.u8(0);
    for (const auto &e : s.entries) {
      o.u32(e.first);
      o.floats(e.second.data(), 3);
    }
  }
  o.u8(0);  // skin display list
  o.u8(1);  // one bone display group name
  o.fixed("group", 50);
  // Ends the file right after the group name, where the optional sections would begin.
  if (!m.tail) return o.b;
  // One display entry: bone 0 in group 1.
  o.u32(1);
  o.u16(0);
  o.u8(1);
  o.u8(m.english ? 1 : 0);
  if (m.english) {
    o.fixed("model", 20);
    o.fixed("comment", 256);
    // The English block has no counts of its own; a reader takes them from the earlier sections,
    // so one name per bone is needed here.
    for (size_t i = 0; i < m.bones.size(); ++i) o.fixed("bone", 20);
    // Starts at 1 because the base skin has no English name: three skins give two names.
    for (size_t i = 1; i < m.skins.size(); ++i) o.fixed("skin", 20);
    o.fixed("group", 50);
  }
  for (int i = 0; i < 10; ++i) o.fixed(i < int(m.toons.size()) ? m.toons[i] : "", 100);
  // The override changes only the number announced; the loop below still writes the real bodies.
  o.u32(m.bodyCountOverride != 0 ? m.bodyCountOverride : uint32_t(m.bodies.size()));
  for (const Pmd::Body &r : m.bodies) {
    o.fixed(r.name, 20);
    o.u16(r.bone);
    o.u8(0);
    o.u16(0xFFFF);
    o.u8(0);
    // Size, position and rotation take nine floats, then come mass, two dampings, restitution and
    // friction.
    o.floats(r.values, 14);
    o.u8(r.mode);
  }
  o.u32(uint32_t(m.joints.size()));
  for (const Pmd::Joint &j : m.joints) {
    o.fixed(j.name, 20);
    // Body indices are a fixed 32 bits here, unlike PMX, where the header sets their width.
    o.u32(j.a);
    o.u32(j.b);
    o.floats(j.values, 24);
  }
  return o.b;
}

}  // namespace UqMmd
