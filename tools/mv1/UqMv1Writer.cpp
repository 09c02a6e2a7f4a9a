// Serialises a Model into the .mv1 layout: a fixed header at image offset 4, record arrays chained by
// "next" offsets, then the variable data (frame geometry, mesh vertices, list data, key data). The
// derived fields (change bits, totals, links) are computed here from the records alone.

#include "UqMv1.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>

#include "UqCodec.h"

namespace UqMv1 {
namespace {

// Image starts with this many zero bytes, so no record can land at offset 0. That is what lets 0
// stand for "no reference" in the record fields and in Layout.
constexpr uint32_t kHeaderEnd = 256;  // first record after the header (header bytes run to 249)
// Each size is a multiple of 4, the default alignment of Alloc, so the records of one table lie
// back to back without padding. The skin bone, animation and key set tables depend on this,
// because their records are addressed as start + size * index.
constexpr uint32_t kFrameBytes = 244, kMeshBytes = 76, kListBytes = 28, kMaterialBytes = 716, kToonBytes = 48,
                   kTextureBytes = 64, kLightBytes = 100, kSkinBoneBytes = 84, kKeySetBytes = 20,
                   kAnimBytes = 32, kAnimSetBytes = 48, kShapeBlockBytes = 64, kShapeBytes = 28,
                   kShapeMeshBytes = 28, kShapeVertexBytes = 28, kPhysicsBytes = 20, kBodyBytes = 96,
                   kJointBytes = 120;

// Throws out of Write, so no file is returned. A caller's WriteInfo may by then hold a decoded
// model that is only partly adjusted, with image and layout not yet assigned.
[[noreturn]] void Fail(const std::string &what) { throw WriteError("mv1 writer: " + what); }

// The link of record i of a chained table: the next record's offset, 0 after the last.
uint32_t NextRecord(const std::vector<uint32_t> &records, size_t i) { return i + 1 < records.size() ? records[i + 1] : 0; }

// ---- The image under construction ----

class Image {
 public:
  // The four magic bytes belong to the image, so offsets count from them and can index Bytes()
  // directly.
  Image() : bytes_(kHeaderEnd, 0) { std::memcpy(bytes_.data(), "MV11", 4); }
  // Rounds the end of the image up to align and grows it with zeros: at 257 bytes with align 4 the
  // block starts at (257 + 3) / 4 * 4 = 260. Fields that are not written later therefore read as
  // 0. The result is an offset because a later resize may move the storage. The size limit keeps
  // offsets positive as signed 32-bit numbers too.
  uint32_t Alloc(size_t size, size_t align = 4) {
    size_t at = (bytes_.size() + align - 1) / align * align;
    if (at + size > 0x7FFFFFFF) Fail("image larger than 2 GiB");
    bytes_.resize(at + size, 0);
    return static_cast<uint32_t>(at);
  }
  // Empty data still returns the aligned end of the image, not 0, so a caller that wants 0 for "no
  // data" has to test for it first, as WriteMeshes does.
  uint32_t Append(const std::vector<uint8_t> &data, size_t align = 4) {
    const uint32_t at = Alloc(data.size(), align);
    if (!data.empty()) std::memcpy(&bytes_[at], data.data(), data.size());
    return at;
  }
  // Overwrites a byte that Alloc has already made; the setters do not grow the image. Higher bits
  // of v are dropped, which U16 and U32 build on.
  void U8(uint32_t at, uint32_t v) { bytes_[at] = static_cast<uint8_t>(v); }
  // Goes byte by byte, so the file is little-endian on any host: 0x1234 is stored as 34 12.
  void U16(uint32_t at, uint32_t v) { U8(at, v), U8(at + 1, v >> 8); }
  void U32(uint32_t at, uint32_t v) { U16(at, v), U16(at + 2, v >> 16); }
  void F32(uint32_t at, float v) {
    uint32_t u;
    std::memcpy(&u, &v, 4);
    U32(at, u);
  }
  void V3(uint32_t at, const Vec3 &v) { F32(at, v.x), F32(at + 4, v.y), F32(at + 8, v.z); }
  void C4(uint32_t at, const Rgbaf &c) { F32(at, c.r), F32(at + 4, c.g), F32(at + 8, c.b), F32(at + 12, c.a); }
  std::vector<uint8_t> &Bytes() { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

// Little-endian byte stream for the variable data blocks.
struct Stream {
  // Offsets are unknown while this fills, so it must hold no references into itself. The finished
  // block is copied into the image with Append.
  std::vector<uint8_t> b;
  void U8(uint32_t v) { b.push_back(static_cast<uint8_t>(v)); }
  void U16(uint32_t v) { U8(v), U8(v >> 8); }
  void U32(uint32_t v) { U16(v), U16(v >> 16); }
  void F32(float v) {
    uint32_t u;
    std::memcpy(&u, &v, 4);
    U32(u);
  }
  // The code is a byte count, not one of the width codes stored in the records. A triangle list's
  // code 1 means two bytes and would come out as one here, so callers translate first.
  void Width(int code, uint32_t v) {  // 1, 2 or 4 bytes
    if (code == 1) U8(v);
    else if (code == 2) U16(v);
    else U32(v);
  }
};

// ---- Quantisation forms ----

double Pow10(int e) { return std::pow(10.0, e); }

// Two-byte header of quantised values: offset 0 or -10^k (byte 0), scale d x 10^e (byte 1), the
// smallest scale for which 65535 steps reach the largest value.
struct Quant {
  // These defaults encode offset 0 and scale 1 x 10^0. ChooseQuant leaves b0 at 0x80 when there is
  // no negative value.
  uint8_t b0 = 0x80, b1 = 0x01;
  float offset = 0, scale = 1;
  // Rounds to the nearest step, so Value gives back the input to within about half a scale step.
  // The clamp catches results pushed just outside the range by rounding.
  uint16_t Code(float v) const {
    const double n = std::round((double(v) - offset) / scale);
    return static_cast<uint16_t>(std::clamp(n, 0.0, 65535.0));
  }
  float Value(uint16_t n) const { return float(n) * scale + offset; }
};

// Worked example for values from -2.5 to 4: the offset becomes -10 (b0 0x41), so the span is 14.
// The step must be at least 14 / 65535 = 0.000214, and the smallest digit and exponent that reach
// it are 3 and -4 (b1 0xC3). The value -2.5 is then stored as 7.5 / 0.0003 = 25000.
Quant ChooseQuant(float lo, float hi) {
  Quant q;
  if (!(lo >= 0)) {
    // Looks for the smallest power of ten that reaches down to lo, so that no value minus the
    // offset is negative. The exponent has to fit the low four bits of b0, hence the stop at 15.
    int k = 0;
    while (k < 15 && Pow10(k) < -double(lo)) ++k;
    if (Pow10(k) < -double(lo)) Fail("value too small to quantise");
    q.b0 = static_cast<uint8_t>(0x40 | k);
    q.offset = static_cast<float>(-Pow10(k));
  } else {
    q.offset = 0;
  }
  // Measured from the chosen offset and not from lo, since the codes count from the offset.
  const double span = double(hi) - q.offset;
  double best = 0;
  // Tries each pair of digit and exponent that the byte can hold: four bits of digit, three of
  // exponent and a sign bit. A span of 0 ends at the finest scale, 1 x 10^-7.
  for (int e = 7; e >= -7; --e)
    for (int d = 1; d <= 15; ++d) {
      // The 1e-9 margin in the test below treats scales such as 1 x 10^-3 and 10 x 10^-4 as equal,
      // although pow may round them differently in the last bits.
      const double s = d * Pow10(e);
      // Largest exponent first, so that of equal scales the one with the smaller digit stays.
      if (s * 65535.0 >= span && (best == 0 || s < best * (1 - 1e-9))) {
        best = s;
        q.b1 = static_cast<uint8_t>(e >= 0 ? (e << 4) | d : 0x80 | ((-e) << 4) | d);
      }
    }
  // The coarsest scale is 15 x 10^7, so spans above roughly 9.8 x 10^12 end here.
  if (best == 0) Fail("value range too wide to quantise");
  q.scale = static_cast<float>(best);
  return q;
}

constexpr float kTwoPi = 6.2831855f, kPi = 3.1415927f;

// ---- Derived structure ----

struct ChangeInfo {
  // Index of the 32-bit word that holds the first bit; checkBit is the mask within that word, and
  // size the number of words the run touches from there on.
  int target = 0;
  uint32_t checkBit = 0, size = 0;
  // One mask per touched word, the first belonging to word target. Left empty for meshes.
  std::vector<uint32_t> fill;
};

// Describes the run of count bits that starts at bit. For bit 30 and count 5: target 0, checkBit 1
// << 30, size (5 + 30 + 31) / 32 = 2, and the fill words are 0xC0000000 (bits 30 and 31) and
// 0x00000007 (bits 32 to 34).
ChangeInfo SetupChangeBits(int bit, int count, bool withFill) {
  ChangeInfo c;
  c.target = bit / 32;
  c.checkBit = 1u << (bit % 32);
  c.size = static_cast<uint32_t>((count + bit % 32 + 31) / 32);
  if (withFill) {
    c.fill.assign(c.size, 0);
    for (int i = 0; i < count; ++i) c.fill[(bit % 32 + i) / 32] |= 1u << ((bit % 32 + i) % 32);
  }
  return c;
}

// Size of one key's values as plain floats. The header's key total uses it even for quantised
// sets, so that total is the expanded size and not the stored one.
int ValueBytes(int type) { return KeyComponents(type) * 4; }

// Bytes per vertex by list type, used only for totals. The last case is 32 + 8 bytes per bone
// rounded up to a multiple of 16: 4 bones give 79 & 0xFFF0 = 64, and 5 give 87 & 0xFFF0 = 80.
int VertexUnitSize(const TriangleList &l) {
  switch (l.vertexType) {
    case 0: return 32;
    case 1: return 48;
    case 2: return 64;
    default: return (l.maxBoneCount * 8 + 47) & 0xFFF0;
  }
}

// Turns codes 1, 2 and 3 into 1, 2 and 4 bytes. Code 0 means "not stored" and must be filtered out
// before the call.
int WidthBytes(int code) { return code == 1 ? 1 : code == 2 ? 2 : 4; }  // mesh-vertex number codes

// Turns one model into one image and serves for a single Run. Check validates the model and
// numbers its meshes, lists and shapes; PlaceRecords reserves the records in that numbering; the
// Write methods fill them and append variable data. Lossy encodings are mirrored into the decoded
// copy on the way.
class Writer {
 public:
  // Both models are held by reference and must outlive the writer. decoded has to start as an
  // equal copy of m, because the Write methods address it with the same indices.
  Writer(const Model &m, Model &decoded) : m_(m), d_(decoded) {}
  std::vector<uint8_t> Run(Layout &layout);

 private:
  void Check();
  uint32_t Str(const std::string &s);
  void PlaceRecords();
  void WriteHeader();
  void WriteFrames();
  void WriteFrameGeometry(size_t f, uint32_t rec);
  void WriteMeshes();
  void WriteLists();
  void WriteMaterialsTexturesLights();
  void WriteSkinBones();
  void WriteAnimations();
  void WriteShapes();
  void WritePhysics();
  std::vector<uint8_t> KeyData(const KeySet &k, KeySet &dk, uint16_t &flags);

  // Must not change during Run: meshes_ and lists_ keep pointers into it.
  const Model &m_;
  Model &d_;
  Image img_;
  Layout lay_;
  // Maps each distinct name to its offset in stringArea_, so equal names share one entry.
  std::map<std::string, uint32_t> strings_;
  std::vector<uint8_t> stringArea_{0};  // offset 0 is the empty string, so no name is "none"
  // Derived per frame
  std::vector<std::vector<int>> children_;
  // totalChild_ counts the descendants without the frame itself, while totalMesh_ includes the
  // frame's own meshes. meshBase_ is the global number of the frame's first mesh, and light_ is -1
  // for a frame without a light.
  std::vector<int> totalChild_, totalMesh_, meshBase_, light_;
  std::vector<ChangeInfo> frameDraw_, frameMatrix_;
  // Image offsets of each frame's fill words inside the two change tables, set by PlaceRecords.
  std::vector<uint32_t> frameDrawFill_, frameMatrixFill_;
  // Derived per mesh (global numbers)
  std::vector<const Mesh *> meshes_;
  // Owning frame and first global list number of each mesh.
  std::vector<int> meshFrame_, meshListBase_;
  std::vector<ChangeInfo> meshDraw_;
  std::vector<uint8_t> meshHasShape_;
  std::vector<const TriangleList *> lists_;
  std::vector<int> listMesh_;
  std::vector<std::pair<int, int>> useFrames_;  // (frame, slot) grouped by bone
  // The two groupings differ: boneUseFirst_ indexes useFrames_, which is sorted by bone, while
  // frameUseFirst_ indexes the slot table, which is sorted by frame.
  std::vector<int> boneUseFirst_, boneUseCount_, frameUseFirst_;
  std::vector<std::pair<int, int>> shapeRef_;   // (frame, shape within frame) by global shape number
  std::vector<int> frameShapeBase_;
  // Image offset of each material's toon block, 0 for a material without one.
  std::vector<uint32_t> toon_;
  int animCount_ = 0, keySetCount_ = 0, shapeMeshCount_ = 0, shapeVertexCount_ = 0;
};

// Returns an offset relative to the string area, not to the image. If "root" is the first name it
// gets 1, and the next new name gets 6, after four letters and a NUL. It must not be called once
// Run has appended the area. A NUL inside a name would end it early for a reader, so it is
// refused.
uint32_t Writer::Str(const std::string &s) {
  if (s.empty()) return 0;
  if (s.find('\0') != std::string::npos) Fail("name holds a NUL byte");
  auto it = strings_.find(s);
  if (it != strings_.end()) return it->second;
  const uint32_t at = static_cast<uint32_t>(stringArea_.size());
  stringArea_.insert(stringArea_.end(), s.begin(), s.end());
  stringArea_.push_back(0);
  strings_[s] = at;
  return at;
}

// Tests the references and counts up front, so that the Write methods can index without testing
// again. It also assigns the global numbers, in frame order, then mesh, then list. The later
// methods walk the model in the same order and rely on that.
void Writer::Check() {
  const size_t frames = m_.frames.size();
  children_.assign(frames, {});
  totalChild_.assign(frames, 0);
  totalMesh_.assign(frames, 0);
  meshBase_.assign(frames, 0);
  light_.assign(frames, -1);
  // Depth-first order: every parent lies on the path from the root to the previous frame.
  std::vector<int> path;
  for (size_t f = 0; f < frames; ++f) {
    // With parents -1, 0, 1, 0 the path grows to 0, 1, 2; frame 3 then pops 2 and 1 to reach its
    // parent 0. A later frame with parent 1 would empty the path and fail. A root pops everything,
    // which is fine because it needs no parent.
    const int p = m_.frames[f].parent;
    while (!path.empty() && path.back() != p) path.pop_back();
    if (p >= 0 && path.empty()) Fail("frame " + std::to_string(f) + " is not in depth-first order under its parent");
    if (p >= static_cast<int>(f)) Fail("frame " + std::to_string(f) + " has a parent after it");
    if (p >= 0) children_[p].push_back(static_cast<int>(f));
    path.push_back(static_cast<int>(f));
  }
  int meshNumber = 0, listNumber = 0;
  for (size_t f = 0; f < frames; ++f) {
    const Frame &fr = m_.frames[f];
    // Also set for a frame without meshes, where it names the next frame's mesh or one past the
    // end. Users of it check for meshes first.
    meshBase_[f] = meshNumber;
    const int bones = static_cast<int>(m_.skinBones.size());
    for (int b : fr.useSkinBones)
      if (b < 0 || b >= bones) Fail("frame " + fr.name + " uses skin bone " + std::to_string(b));
    // With kAuto no limit applies here, and WriteFrameGeometry takes the largest pair count found.
    int pairLimit = fr.maxBoneBlendCount;
    int most = 0;
    for (const Position &p : fr.positions) {
      most = std::max(most, static_cast<int>(p.pairs.size()));
      for (const SkinPair &s : p.pairs)
        if (s.slot < 0 || s.slot >= static_cast<int>(fr.useSkinBones.size()))
          Fail("frame " + fr.name + ": a position names slot " + std::to_string(s.slot));
    }
    if (pairLimit != kAuto && most > pairLimit) Fail("frame " + fr.name + ": more pairs than maxBoneBlendCount");
    if (fr.encoding.normalFormat < 0 || fr.encoding.normalFormat > 3) Fail("bad normal format");
    // A frame without positions gets no geometry block at all, so its normals would be lost
    // silently.
    if (fr.positions.empty() && !fr.normals.empty()) Fail("frame " + fr.name + " has normals but no positions");
    for (const Mesh &mesh : fr.meshes) {
      if (mesh.material < 0 || mesh.material >= static_cast<int>(m_.materials.size()))
        Fail("mesh of frame " + fr.name + " has material " + std::to_string(mesh.material));
      if (mesh.uvSetCount < 0 || mesh.uvSetCount > 255) Fail("bad UV set count");
      for (const MeshVertex &v : mesh.vertices) {
        if (v.position < 0 || v.position >= static_cast<int>(fr.positions.size()))
          Fail("mesh vertex of frame " + fr.name + " names position " + std::to_string(v.position));
        if (v.normal < 0 || v.normal >= static_cast<int>(fr.normals.size()))
          Fail("mesh vertex of frame " + fr.name + " names normal " + std::to_string(v.normal));
        // The UVs are stored as one flat run without a length per vertex, so each vertex must have
        // exactly two numbers per set.
        if (v.uv.size() != static_cast<size_t>(mesh.uvSetCount) * 2) Fail("mesh vertex with a wrong UV count");
      }
      meshes_.push_back(&mesh);
      meshFrame_.push_back(static_cast<int>(f));
      // The lists of a mesh are numbered consecutively, so the first number and the count are
      // enough to find them.
      meshListBase_.push_back(listNumber);
      for (const TriangleList &l : mesh.lists) {
        if (l.vertexType < 0 || l.vertexType > 3) Fail("bad triangle-list type");
        // Type 3 is exempt because its data holds only maxBoneCount, not the bone slots.
        if ((l.vertexType == 1 || l.vertexType == 2) && l.useBones.size() > kMaxListBones)
          Fail("a triangle list uses more than 54 bones");
        for (int b : l.useBones)
          if (b < 0 || b >= static_cast<int>(fr.useSkinBones.size())) Fail("list bone outside the frame's bones");
        // Both counts go into 16-bit fields of the list record.
        if (l.meshVertices.size() > 65535 || l.indices.size() > 65535) Fail("triangle list over 65535 entries");
        if (l.indices.size() % 3) Fail("index count not a multiple of 3");
        for (int v : l.meshVertices)
          if (v < 0 || v >= static_cast<int>(mesh.vertices.size())) Fail("list names a missing mesh vertex");
        for (int i : l.indices)
          if (i < 0 || i >= static_cast<int>(l.meshVertices.size())) Fail("index names a missing list vertex");
        lists_.push_back(&l);
        listMesh_.push_back(meshNumber);
        ++listNumber;
      }
      ++meshNumber;
    }
  }
  // Subtree totals, children before parents (reverse depth-first order).
  for (size_t f = frames; f-- > 0;) {
    // By the time the loop reaches a frame, its descendants have already added themselves. For a
    // chain of three frames with one mesh each, the root ends with 2 children and 3 meshes.
    totalMesh_[f] += static_cast<int>(m_.frames[f].meshes.size());
    if (m_.frames[f].parent >= 0) {
      totalChild_[m_.frames[f].parent] += totalChild_[f] + 1;
      totalMesh_[m_.frames[f].parent] += totalMesh_[f];
    }
  }
  for (size_t i = 0; i < m_.lights.size(); ++i) {
    const int f = m_.lights[i].frame;
    if (f < 0 || f >= static_cast<int>(frames)) Fail("light on a missing frame");
    // A frame record has a single light field, so a second light could not be referenced from it.
    if (light_[f] >= 0) Fail("two lights on one frame");
    light_[f] = static_cast<int>(i);
  }
  for (size_t b = 0; b < m_.skinBones.size(); ++b) {
    const int f = m_.skinBones[b].frame;
    if (f < 0 || f >= static_cast<int>(frames)) Fail("skin bone on a missing frame");
    // A frame record stores only its first bone and a count, so the bones of one frame must be
    // adjacent. Sorting by frame guarantees that.
    if (b > 0 && f < m_.skinBones[b - 1].frame) Fail("skin bones not in frame order");
  }
  for (const Material &mat : m_.materials) {
    // The layer channels in a material record are 196 bytes apart, which is a 4-byte count and 8
    // slots of 24 bytes. A ninth layer would overwrite the count of the next channel.
    if (mat.diffuseLayers.size() > kMaxLayers || mat.specularLayers.size() > kMaxLayers ||
        mat.normalLayers.size() > kMaxLayers)
      Fail("material " + mat.name + " has more than 8 layers");
    for (const auto *layers : {&mat.diffuseLayers, &mat.specularLayers, &mat.normalLayers})
      for (const Layer &l : *layers)
        if (l.texture < -1 || l.texture >= static_cast<int>(m_.textures.size())) Fail("layer names a missing texture");
  }
  for (const AnimSet &s : m_.animSets)
    for (const Anim &a : s.anims) {
      if (a.frame < 0 || a.frame >= static_cast<int>(frames)) Fail("animation of a missing frame");
      for (const KeySet &k : a.keySets) {
        // Types without float components give 0, so such a key set must carry no values. Ten
        // quaternion keys need 40.
        const size_t comps = static_cast<size_t>(KeyComponents(k.type));
        if (k.type > 7) Fail("bad key type");
        if (k.num < 0 || k.values.size() != comps * static_cast<size_t>(k.num)) Fail("key values do not match num");
        // Only time type 1 stores a time per key; type 0 derives times from a start and a step.
        if (k.timeType == 1 && k.times.size() != static_cast<size_t>(k.num)) Fail("key times do not match num");
      }
    }
  for (const RigidBody &b : m_.rigidBodies)
    if (b.frame < 0 || b.frame >= static_cast<int>(frames)) Fail("rigid body on a missing frame");
  for (const Joint &j : m_.joints)
    if (j.bodyA < 0 || j.bodyB < 0 || j.bodyA >= static_cast<int>(m_.rigidBodies.size()) ||
        j.bodyB >= static_cast<int>(m_.rigidBodies.size()))
      Fail("joint names a missing body");
  // Shapes: mark the meshes they target.
  meshHasShape_.assign(meshes_.size(), 0);
  frameShapeBase_.assign(frames, 0);
  for (size_t f = 0; f < frames; ++f) {
    // Shapes are numbered across the model in frame order, so the shapes of one frame are
    // consecutive and their first number is enough to find them.
    frameShapeBase_[f] = static_cast<int>(shapeRef_.size());
    for (size_t s = 0; s < m_.frames[f].shapes.size(); ++s) {
      shapeRef_.push_back({static_cast<int>(f), static_cast<int>(s)});
      for (const ShapeMesh &sm : m_.frames[f].shapes[s].meshes) {
        if (sm.mesh < 0 || sm.mesh >= static_cast<int>(meshes_.size())) Fail("shape targets a missing mesh");
        // A flag rather than a count, so that a mesh hit by several shapes enters the totals of
        // WriteShapes once.
        meshHasShape_[sm.mesh] = 1;
        for (const ShapeVertex &v : sm.vertices)
          if (v.meshVertex < 0 || v.meshVertex >= static_cast<int>(meshes_[sm.mesh]->vertices.size()))
            Fail("shape vertex names a missing mesh vertex");
        ++shapeMeshCount_;
        shapeVertexCount_ += static_cast<int>(sm.vertices.size());
      }
    }
  }
  // Change bits: draw bits frame by frame (each frame, then its meshes) from bit 1; matrix bit = frame + 1.
  int bit = 1;
  for (size_t f = 0; f < frames; ++f) {
    // Depth-first order makes the bits of a subtree one unbroken run. If frame 0 has two meshes
    // and a child without any, frame 0 gets bit 1, its meshes bits 2 and 3, and the child bit 4.
    // The run of frame 0 is then 1 + 2 + 1 = 4 bits, mask 0x1E.
    frameDraw_.push_back(SetupChangeBits(bit++, totalChild_[f] + totalMesh_[f] + 1, true));
    for (size_t k = 0; k < m_.frames[f].meshes.size(); ++k) meshDraw_.push_back(SetupChangeBits(bit++, 0, false));
    // Counts frames only, so its run covers the frame and its descendants without meshes.
    frameMatrix_.push_back(SetupChangeBits(static_cast<int>(f) + 1, totalChild_[f] + 1, true));
  }
  // Bones' use-frame lists: every (frame, slot) naming the bone, bone by bone.
  boneUseFirst_.assign(m_.skinBones.size(), 0);
  boneUseCount_.assign(m_.skinBones.size(), 0);
  for (size_t b = 0; b < m_.skinBones.size(); ++b) {
    boneUseFirst_[b] = static_cast<int>(useFrames_.size());
    // Scans the frames once per bone, which yields the grouping by bone. Within one bone the
    // entries stay in frame and slot order.
    for (size_t f = 0; f < frames; ++f)
      for (size_t s = 0; s < m_.frames[f].useSkinBones.size(); ++s)
        if (m_.frames[f].useSkinBones[s] == static_cast<int>(b))
          useFrames_.push_back({static_cast<int>(f), static_cast<int>(s)});
    boneUseCount_[b] = static_cast<int>(useFrames_.size()) - boneUseFirst_[b];
  }
  frameUseFirst_.assign(frames, 0);
  int use = 0;
  for (size_t f = 0; f < frames; ++f) {
    // Running start of each frame's slots, in the order in which PlaceRecords writes the table.
    frameUseFirst_[f] = use;
    use += static_cast<int>(m_.frames[f].useSkinBones.size());
  }
  for (const AnimSet &s : m_.animSets)
    for (const Anim &a : s.anims) {
      ++animCount_;
      keySetCount_ += static_cast<int>(a.keySets.size());
    }
}

// Fixed-size records first, so that every reference is known before anything is filled.
void Writer::PlaceRecords() {
  // Reserves n records of one kind and keeps their offsets, so the index into the layout vector is
  // the global number that Check assigned. With n = 0 nothing is reserved.
  auto place = [&](std::vector<uint32_t> &out, size_t n, uint32_t bytes) {
    out.resize(n);
    for (auto &o : out) o = img_.Alloc(bytes);
  };
  place(lay_.frames, m_.frames.size(), kFrameBytes);
  place(lay_.meshes, meshes_.size(), kMeshBytes);
  place(lay_.lists, lists_.size(), kListBytes);
  place(lay_.materials, m_.materials.size(), kMaterialBytes);
  place(lay_.textures, m_.textures.size(), kTextureBytes);
  place(lay_.lights, m_.lights.size(), kLightBytes);
  toon_.assign(m_.materials.size(), 0);
  for (size_t i = 0; i < m_.materials.size(); ++i)
    if (m_.materials[i].hasToon) toon_[i] = img_.Alloc(kToonBytes);
  // Reserved as one block and addressed by stride. The offset stays 0 without bones.
  if (!m_.skinBones.empty()) lay_.skinBones = img_.Alloc(kSkinBoneBytes * m_.skinBones.size());
  place(lay_.animSets, m_.animSets.size(), kAnimSetBytes);
  lay_.animStride = kAnimBytes;
  // Animations and key sets are numbered across the sets, so one block each is enough;
  // WriteAnimations advances through them with running counters.
  if (animCount_) lay_.anims = img_.Alloc(size_t(kAnimBytes) * animCount_);
  if (keySetCount_) lay_.keySets = img_.Alloc(size_t(kKeySetBytes) * keySetCount_);
  if (!shapeRef_.empty()) {
    lay_.shapeBlock = img_.Alloc(kShapeBlockBytes);
    place(lay_.shapes, shapeRef_.size(), kShapeBytes);
    place(lay_.shapeMeshes, shapeMeshCount_, kShapeMeshBytes);
  }
  if (m_.hasPhysics) {
    lay_.physicsBlock = img_.Alloc(kPhysicsBytes);
    place(lay_.rigidBodies, m_.rigidBodies.size(), kBodyBytes);
    place(lay_.joints, m_.joints.size(), kJointBytes);
  }
  // Change tables: each frame's fill words back to back.
  uint32_t drawWords = 0, matrixWords = 0;
  // The sizes are in 32-bit words. Runs of different frames may cover the same change word, but
  // each frame keeps its own masks.
  for (size_t f = 0; f < m_.frames.size(); ++f) drawWords += frameDraw_[f].size, matrixWords += frameMatrix_[f].size;
  if (drawWords) lay_.drawChangeTable = img_.Alloc(drawWords * 4);
  if (matrixWords) lay_.matrixChangeTable = img_.Alloc(matrixWords * 4);
  uint32_t dw = lay_.drawChangeTable, mw = lay_.matrixChangeTable;
  for (size_t f = 0; f < m_.frames.size(); ++f) {
    // Recorded before the words are written, so it points at the first word of this frame.
    // WriteFrames stores it in the frame record.
    frameDrawFill_.push_back(dw);
    frameMatrixFill_.push_back(mw);
    for (uint32_t w : frameDraw_[f].fill) img_.U32(dw, w), dw += 4;
    for (uint32_t w : frameMatrix_[f].fill) img_.U32(mw, w), mw += 4;
  }
  // Bone tables.
  int useEntries = 0;
  for (const Frame &f : m_.frames) useEntries += static_cast<int>(f.useSkinBones.size());
  if (useEntries) {
    lay_.frameUseSkinBones = img_.Alloc(size_t(useEntries) * 4);
    uint32_t at = lay_.frameUseSkinBones;
    // An entry is the image offset of a bone record, not the bone's number. The bone block must
    // therefore be placed before this table.
    for (const Frame &f : m_.frames)
      for (int b : f.useSkinBones) img_.U32(at, lay_.skinBones + kSkinBoneBytes * b), at += 4;
  }
  // The table is optional. When it is left out its offset stays 0, and WriteSkinBones writes 0 for
  // each bone as well.
  if (!useFrames_.empty() && m_.writeUseFrameTable) {
    lay_.useFrameTable = img_.Alloc(useFrames_.size() * 8);
    uint32_t at = lay_.useFrameTable;
    for (auto [f, s] : useFrames_) img_.U32(at, f), img_.U32(at + 4, s), at += 8;
  }
}

// Must run after the other Write methods: it needs the place of the string area and the blend
// counts that WriteFrameGeometry has resolved in the decoded model. For the record tables it
// stores a count and the first offset, with 0 for an empty table.
void Writer::WriteHeader() {
  size_t rootCount = 0;
  int firstRoot = -1, lastRoot = -1;
  for (size_t f = 0; f < m_.frames.size(); ++f)
    if (m_.frames[f].parent < 0) {
      // Any negative parent makes a root, and roots need not be adjacent, so the first and the
      // last are both kept.
      ++rootCount;
      if (firstRoot < 0) firstRoot = static_cast<int>(f);
      lastRoot = static_cast<int>(f);
    }
  // Summed in 64 bits and cut to 32 only when stored. Types 0 to 2 are counted in vertices, but
  // type 3 in bytes, because its vertex size depends on the list's bone count.
  uint64_t type0 = 0, type1 = 0, type2 = 0, type3Bytes = 0, listVertices = 0, indices = 0, triangles = 0;
  for (const TriangleList *l : lists_) {
    const uint64_t n = l->meshVertices.size();
    if (l->vertexType == 0) type0 += n;
    else if (l->vertexType == 1) type1 += n;
    else if (l->vertexType == 2) type2 += n;
    else type3Bytes += n * VertexUnitSize(*l);
    listVertices += n;
    indices += l->indices.size();
    triangles += l->indices.size() / 3;
  }
  uint64_t positionBytes = 0, normals = 0;
  for (const Frame &f : d_.frames) {
    // Uses the decoded frames because there maxBoneBlendCount is no longer kAuto. A position with
    // 4 pairs counts 12 + 32 = 44 bytes, however narrowly the pairs are stored.
    positionBytes += f.positions.size() * (12 + 8 * uint64_t(f.maxBoneBlendCount));
    normals += f.normals.size();
  }
  uint64_t keyBytes = 0;
  for (const AnimSet &s : d_.animSets)
    for (const Anim &a : s.anims)
      for (const KeySet &k : a.keySets)
        keyBytes += uint64_t(k.num) * ValueBytes(k.type) + (k.timeType == 1 ? uint64_t(k.num) * 4 : 0);
  uint32_t drawBytes = 0, matrixBytes = 0;
  for (size_t f = 0; f < m_.frames.size(); ++f) drawBytes += frameDraw_[f].size * 4, matrixBytes += frameMatrix_[f].size * 4;
  int useEntries = 0;
  for (const Frame &f : m_.frames) useEntries += static_cast<int>(f.useSkinBones.size());

  Image &h = img_;
  h.U32(8, m_.headerValue8);
  h.U32(16, drawBytes);
  h.U32(20, matrixBytes);
  h.U32(24, lay_.drawChangeTable);
  h.U32(28, lay_.matrixChangeTable);
  h.U32(32, static_cast<uint32_t>(m_.frames.size()));
  h.U32(36, m_.frames.empty() ? 0 : lay_.frames[0]);
  h.U32(40, static_cast<uint32_t>(rootCount));
  h.U32(44, firstRoot < 0 ? 0 : lay_.frames[firstRoot]);
  h.U32(48, lastRoot < 0 ? 0 : lay_.frames[lastRoot]);
  h.U32(52, useEntries);
  h.U32(56, lay_.frameUseSkinBones);
  h.U32(60, static_cast<uint32_t>(m_.materials.size()));
  h.U32(64, m_.materials.empty() ? 0 : lay_.materials[0]);
  h.U32(68, static_cast<uint32_t>(m_.textures.size()));
  h.U32(72, m_.textures.empty() ? 0 : lay_.textures[0]);
  h.U32(76, static_cast<uint32_t>(meshes_.size()));
  h.U32(80, meshes_.empty() ? 0 : lay_.meshes[0]);
  h.U32(84, static_cast<uint32_t>(m_.lights.size()));
  h.U32(88, m_.lights.empty() ? 0 : lay_.lights[0]);
  h.U32(92, static_cast<uint32_t>(m_.skinBones.size()));
  h.U32(96, lay_.skinBones);
  // The count is written even when the table itself is left out; offset 0 in the next field tells
  // the two cases apart.
  h.U32(100, static_cast<uint32_t>(useFrames_.size()));
  h.U32(104, lay_.useFrameTable);
  h.U32(108, static_cast<uint32_t>(lists_.size()));
  h.U32(112, lists_.empty() ? 0 : lay_.lists[0]);
  h.U32(124, static_cast<uint32_t>(type0));
  h.U32(128, static_cast<uint32_t>(type1));
  h.U32(132, static_cast<uint32_t>(type2));
  h.U32(136, static_cast<uint32_t>(type3Bytes));
  h.U32(140, static_cast<uint32_t>(positionBytes));
  h.U32(144, static_cast<uint32_t>(normals));
  h.U32(152, static_cast<uint32_t>(triangles));
  h.U32(156, static_cast<uint32_t>(listVertices));
  h.U32(160, static_cast<uint32_t>(indices));
  // The triangle and list vertex totals are stored a second time here, with the same values as at
  // 152 and 156.
  h.U32(164, static_cast<uint32_t>(triangles));
  h.U32(168, static_cast<uint32_t>(listVertices));
  h.U32(172, lay_.stringBytes);
  h.U32(176, lay_.strings);
  h.U32(180, static_cast<uint32_t>(keyBytes));
  h.U32(192, keySetCount_);
  h.U32(196, kKeySetBytes);
  h.U32(200, lay_.keySets);
  h.U32(204, animCount_);
  h.U32(208, lay_.animStride);
  h.U32(212, lay_.anims);
  h.U32(216, static_cast<uint32_t>(m_.animSets.size()));
  h.U32(220, m_.animSets.empty() ? 0 : lay_.animSets[0]);
  h.U32(240, lay_.shapeBlock);
  h.U32(244, lay_.physicsBlock);
  h.U8(248, m_.modelKindFlag);
  h.U8(249, m_.utf8 ? 1 : 0);
}

// Fills the fixed records and, through WriteFrameGeometry, appends each frame's variable data. The
// image grows meanwhile, so records are addressed by offset throughout.
void Writer::WriteFrames() {
  const size_t n = m_.frames.size();
  for (size_t f = 0; f < n; ++f) {
    const Frame &fr = m_.frames[f];
    const uint32_t r = lay_.frames[f];
    // Translates a frame number into its record offset, with -1 becoming 0 for "none".
    auto off = [&](int frame) { return frame < 0 ? 0u : lay_.frames[frame]; };
    img_.U32(r + 4, NextRecord(lay_.frames, f));
    img_.U32(r + 8, Str(fr.name));
    img_.U32(r + 12, static_cast<uint32_t>(f));
    img_.U32(r + 16, frameDraw_[f].target);
    img_.U32(r + 20, frameDrawFill_[f]);
    img_.U32(r + 24, frameDraw_[f].checkBit);
    img_.U32(r + 28, frameDraw_[f].size);
    img_.U32(r + 32, frameMatrix_[f].target);
    img_.U32(r + 36, frameMatrixFill_[f]);
    img_.U32(r + 40, frameMatrix_[f].checkBit);
    img_.U32(r + 44, frameMatrix_[f].size);
    img_.U32(r + 48, totalMesh_[f]);
    img_.U32(r + 52, totalChild_[f]);
    // Siblings share a parent; roots are siblings of each other.
    const std::vector<int> *siblings = nullptr;
    std::vector<int> roots;
    if (fr.parent >= 0) {
      siblings = &children_[fr.parent];
    } else {
      for (size_t g = 0; g < n; ++g)
        if (m_.frames[g].parent < 0) roots.push_back(static_cast<int>(g));
      siblings = &roots;
    }
    // The search succeeds for each frame, because Check entered it in its parent's children and a
    // root is in the list built above. The neighbours on either side become the previous and next
    // links.
    const auto pos = std::find(siblings->begin(), siblings->end(), static_cast<int>(f)) - siblings->begin();
    img_.U32(r + 56, off(fr.parent));
    img_.U32(r + 60, children_[f].empty() ? 0 : off(children_[f].front()));
    img_.U32(r + 64, children_[f].empty() ? 0 : off(children_[f].back()));
    img_.U32(r + 68, pos > 0 ? off((*siblings)[pos - 1]) : 0);
    img_.U32(r + 72, pos + 1 < static_cast<long>(siblings->size()) ? off((*siblings)[pos + 1]) : 0);
    img_.V3(r + 76, fr.translate);
    img_.V3(r + 88, fr.scale);
    img_.V3(r + 100, fr.rotate);
    img_.U32(r + 112, fr.rotateOrder);
    for (int i = 0; i < 4; ++i) img_.F32(r + 116 + 4 * i, fr.quaternion[i]);
    // Bit 16 repeats the tangent choice that WriteFrameGeometry also stores as bit 64 of its own
    // flag word; both come from the same setting.
    uint32_t flags = (fr.visible ? 1u : 0u) | (fr.ignoreParentTransform ? 2u : 0u) | (fr.hasPreRotate ? 4u : 0u) |
                     (fr.hasPostRotate ? 8u : 0u) | (fr.encoding.storeTangents ? 16u : 0u);
    img_.U32(r + 132, flags);
    int skinned = 0, ownTriangles = 0, ownListVertices = 0;
    for (const Mesh &mesh : fr.meshes)
      for (const TriangleList &l : mesh.lists) {
        // One list of any type but 0 is enough to mark the whole frame as skinned.
        if (l.vertexType != 0) skinned = 1;
        ownTriangles += static_cast<int>(l.indices.size() / 3);
        ownListVertices += static_cast<int>(l.meshVertices.size());
      }
    img_.U32(r + 136, skinned);
    img_.U32(r + 140, ownTriangles);
    img_.U32(r + 144, ownListVertices);
    img_.U32(r + 148, static_cast<uint32_t>(fr.meshes.size()));
    img_.U32(r + 152, fr.meshes.empty() ? 0 : lay_.meshes[meshBase_[f]]);
    // Taking the first match and a count is sufficient because Check insists on bones in frame
    // order.
    int firstBone = -1, boneCount = 0;
    for (size_t b = 0; b < m_.skinBones.size(); ++b)
      if (m_.skinBones[b].frame == static_cast<int>(f)) {
        if (firstBone < 0) firstBone = static_cast<int>(b);
        ++boneCount;
      }
    img_.U32(r + 156, boneCount);
    img_.U32(r + 160, firstBone < 0 ? 0 : lay_.skinBones + kSkinBoneBytes * firstBone);
    img_.U32(r + 164, static_cast<uint32_t>(fr.useSkinBones.size()));
    img_.U32(r + 168, fr.useSkinBones.empty() ? 0 : lay_.frameUseSkinBones + 4 * frameUseFirst_[f]);
    img_.U32(r + 172, light_[f] < 0 ? 0 : lay_.lights[light_[f]]);
    img_.F32(r + 180, fr.smoothingAngle);
    img_.U32(r + 184, fr.smoothingAngleUsed);
    img_.U32(r + 188, static_cast<uint32_t>(fr.positions.size()));
    img_.U32(r + 192, static_cast<uint32_t>(fr.normals.size()));
    WriteFrameGeometry(f, r);
    if (!fr.shapes.empty()) {
      // The shapes hang on an extra 8-byte block with their number and the first shape record. The
      // frame's field stays 0 without shapes.
      const uint32_t list = img_.Alloc(8);
      img_.U32(list, static_cast<uint32_t>(fr.shapes.size()));
      img_.U32(list + 4, lay_.shapes[frameShapeBase_[f]]);
      img_.U32(r + 216, list);
    }
    img_.V3(r + 220, fr.preRotate);
    img_.V3(r + 232, fr.postRotate);
  }
}

// Appends positions, then weights, then normals as one block. No section sizes are stored: a
// reader has to work them out from the flag word, the blend count and the counts in the record, so
// the order and widths here must agree with those. Rounded values go into the decoded frame, which
// needs vectors of the same length.
void Writer::WriteFrameGeometry(size_t f, uint32_t r) {
  const Frame &fr = m_.frames[f];
  Frame &df = d_.frames[f];
  const GeometryEncoding &e = fr.encoding;
  int maxBlend = fr.maxBoneBlendCount;
  if (maxBlend == kAuto) {
    maxBlend = 0;
    for (const Position &p : fr.positions) maxBlend = std::max(maxBlend, static_cast<int>(p.pairs.size()));
  }
  if (maxBlend > 0xFFFF) Fail("too many bone pairs per position");
  df.maxBoneBlendCount = maxBlend;
  bool slot16 = e.slotBits == 16;
  // 0xFF marks the end of a pair list, so with 8 bits the slots may run from 0 to 254. That is
  // still enough for 255 bones when 8 bits are asked for; the automatic choice already switches to
  // 16 bits at 255.
  if (e.slotBits == kAuto) slot16 = fr.useSkinBones.size() >= 255;
  if (!slot16 && fr.useSkinBones.size() > 255) Fail("8-bit slots for more than 255 bones");
  if (e.weightBits != 8 && e.weightBits != 16) Fail("weights are 8 or 16 bits");
  const bool weights = maxBlend > 0;
  // Slot and weight widths only mean something when weights are stored.
  uint32_t geo = static_cast<uint32_t>(e.normalFormat) | (e.quantisePositions ? 4u : 0u) | (e.storeTangents ? 64u : 0u);
  // Value 8 says that no weights are stored, and the width bits are then left clear.
  geo |= weights ? (slot16 ? 16u : 0u) | (e.weightBits == 16 ? 32u : 0u) : 8u;
  img_.U16(r + 176, geo);
  img_.U16(r + 178, maxBlend);
  // The record's geometry offset stays 0. A 0 is still pushed so that lay_.frameGeometry keeps one
  // entry per frame.
  if (fr.positions.empty()) {
    lay_.frameGeometry.push_back(0);
    df.normals.clear();
    return;
  }
  Stream s;
  // Positions.
  if (e.quantisePositions) {
    float lo[3], hi[3];
    for (int a = 0; a < 3; ++a) lo[a] = hi[a] = (&fr.positions[0].position.x)[a];
    for (const Position &p : fr.positions)
      for (int a = 0; a < 3; ++a) {
        lo[a] = std::min(lo[a], (&p.position.x)[a]);
        hi[a] = std::max(hi[a], (&p.position.x)[a]);
      }
    // Six floats precede the codes: minimum and extent for x, then y, then z.
    for (int a = 0; a < 3; ++a) s.F32(lo[a]), s.F32(hi[a] - lo[a]);
    for (size_t i = 0; i < fr.positions.size(); ++i)
      for (int a = 0; a < 3; ++a) {
        const float range = hi[a] - lo[a];
        const float v = (&fr.positions[i].position.x)[a];
        // An axis without extent gets code 0, which avoids dividing by zero. With minimum -1 and
        // extent 2, the value 0.5 becomes 1.5 / 2 * 60000 = 45000, and decoding gives 45000 * 2 /
        // 60000 - 1 = 0.5.
        const uint32_t n = range > 0 ? static_cast<uint32_t>(std::lround((double(v) - lo[a]) / range * 60000.0)) : 0;
        s.U16(n);
        (&df.positions[i].position.x)[a] = float(n) * range / 60000.0f + lo[a];
      }
  } else {
    for (const Position &p : fr.positions) s.F32(p.position.x), s.F32(p.position.y), s.F32(p.position.z);
  }
  // Weights: up to maxBlend pairs, an end slot when fewer.
  if (weights) {
    const uint32_t end = slot16 ? 0xFFFF : 0xFF;
    const double unit = e.weightBits == 16 ? 65535.0 : 255.0;
    for (size_t i = 0; i < fr.positions.size(); ++i) {
      const Position &p = fr.positions[i];
      std::vector<SkinPair> &dp = df.positions[i].pairs;
      dp.clear();
      for (const SkinPair &pair : p.pairs) {
        s.Width(slot16 ? 2 : 1, pair.slot);
        // Weights outside 0..1 are clamped and not rejected.
        const uint32_t q = static_cast<uint32_t>(std::clamp(std::lround(pair.weight * unit), 0L, long(unit)));
        s.Width(e.weightBits / 8, q);
        dp.push_back({pair.slot, static_cast<float>(q) / static_cast<float>(unit)});
      }
      // The marker appears only when there is room left, so a reader stops at it or after maxBlend
      // pairs. With a maximum of 4, two pairs at 8 bits take 2 * 2 + 1 = 5 bytes.
      if (p.pairs.size() < static_cast<size_t>(maxBlend)) s.Width(slot16 ? 2 : 1, end);
      // Rounding can leave the sum short of 1, and the last decoded pair takes up the rest; the
      // stored bytes are unaffected. Weights 0.335, 0.335 and 0.33 become 85, 85 and 84 of 255, so
      // the last one decodes as 85 / 255. A single pair keeps its own weight.
      if (dp.size() >= 2) {
        float sum = 0;
        for (const SkinPair &q : dp) sum += q.weight;
        if (sum < 1.0f) dp.back().weight += 1.0f - sum;
      }
    }
  } else {
    for (Position &p : df.positions) p.pairs.clear();
  }
  // Normals.
  const int per = e.storeTangents ? 9 : 3;
  // Format 0 stores no normals, so the loop is skipped and the decoded ones are reset to their
  // defaults further down.
  for (size_t i = 0; i < fr.normals.size() && e.normalFormat != 0; ++i) {
    const Normal &n = fr.normals[i];
    Normal &dn = df.normals[i];
    const float *src[3] = {&n.normal.x, &n.tangent.x, &n.binormal.x};
    float *dst[3] = {&dn.normal.x, &dn.tangent.x, &dn.binormal.x};
    // k / 3 picks the vector and k % 3 the component: k = 4 is the y of the tangent.
    for (int k = 0; k < per; ++k) {
      const float v = src[k / 3][k % 3];
      float &out = dst[k / 3][k % 3];
      if (e.normalFormat == 1) {
        // Limited to -127 so that the range is symmetric and -1 decodes exactly. 0.5 becomes 64
        // and decodes to about 0.504.
        const long q = std::clamp(std::lround(v * 127.0), -127L, 127L);
        s.U8(static_cast<uint8_t>(static_cast<int8_t>(q)));
        out = static_cast<float>(q) / 127.0f;
      } else if (e.normalFormat == 2) {
        const long q = std::clamp(std::lround(v * 32767.0), -32767L, 32767L);
        s.U16(static_cast<uint16_t>(static_cast<int16_t>(q)));
        out = static_cast<float>(q) / 32767.0f;
      } else {
        s.F32(v);
        out = v;
      }
    }
    // Nothing was stored for these two, so the decoded model must not keep the input's values.
    if (!e.storeTangents) dn.tangent = dn.binormal = Vec3{};
  }
  if (e.normalFormat == 0)
    for (Normal &dn : df.normals) dn = Normal{};
  const uint32_t at = img_.Append(s.b);
  img_.U32(r + 196, at);
  lay_.frameGeometry.push_back(at);
}

// Fills one record per mesh and appends its vertex block. The width, sharing and toon choices are
// made first, because the flag word is the only description of how the block is laid out.
void Writer::WriteMeshes() {
  for (size_t i = 0; i < meshes_.size(); ++i) {
    const Mesh &mesh = *meshes_[i];
    const int f = meshFrame_[i];
    // Turns the global mesh number back into the index within its frame.
    Mesh &dm = d_.frames[f].meshes[i - meshBase_[f]];
    const uint32_t r = lay_.meshes[i];
    img_.U32(r + 4, NextRecord(lay_.meshes, i));
    img_.U32(r + 8, static_cast<uint32_t>(i));
    img_.U32(r + 12, lay_.frames[f]);
    img_.U32(r + 16, lay_.materials[mesh.material]);
    // A mesh owns one bit and no fill words, so the field at 24, where a frame's sequence has the
    // fill offset, stays 0.
    img_.U32(r + 20, meshDraw_[i].target);
    img_.U32(r + 28, meshDraw_[i].checkBit);
    img_.U32(r + 32, meshDraw_[i].size);
    img_.U32(r + 36, mesh.useVertexDiffuse ? 1 : 0);
    img_.U32(r + 40, mesh.useVertexSpecular ? 1 : 0);
    bool alphaNotOpaque = false;
    // One vertex with an alpha below 255 is enough to set the flag.
    for (const MeshVertex &v : mesh.vertices) alphaNotOpaque |= v.diffuse.a < 255;
    img_.U8(r + 44, alphaNotOpaque ? 1 : 0);
    img_.U8(r + 45, meshHasShape_[i]);
    img_.U32(r + 48, static_cast<uint32_t>(mesh.lists.size()));
    img_.U32(r + 52, mesh.lists.empty() ? 0 : lay_.lists[meshListBase_[i]]);
    img_.U8(r + 56, mesh.visible ? 1 : 0);
    img_.U8(r + 57, mesh.backCulling ? 1 : 0);
    img_.U8(r + 58, mesh.uvSetCount);
    img_.U8(r + 59, 2);
    int faces = 0;
    for (const TriangleList &l : mesh.lists) faces += static_cast<int>(l.indices.size() / 3);
    img_.U32(r + 64, static_cast<uint32_t>(mesh.vertices.size()));
    img_.U32(r + 68, faces);

    // Vertex flags: the narrowest widths that hold the numbers unless the caller chose.
    const MeshEncoding &e = mesh.encoding;
    int maxPos = 0, maxNorm = 0;
    for (const MeshVertex &v : mesh.vertices) maxPos = std::max(maxPos, v.position), maxNorm = std::max(maxNorm, v.normal);
    // Code 3 stands for four bytes. Code 0, which stores nothing, is never picked automatically
    // and has to be chosen by the caller.
    auto width = [](int chosen, int most) {
      if (chosen != kAuto) return chosen;
      return most < 0x100 ? 1 : most < 0x10000 ? 2 : 3;
    };
    const int pw = width(e.positionNumberWidth, maxPos), nw = width(e.normalNumberWidth, maxNorm);
    // With code 0 a reader has no numbers at all, so this is accepted only if they are all 0.
    if ((pw == 0 && maxPos) || (nw == 0 && maxNorm)) Fail("numbers not stored but not all zero");
    if ((pw == 1 && maxPos > 0xFF) || (pw == 2 && maxPos > 0xFFFF) || (nw == 1 && maxNorm > 0xFF) ||
        (nw == 2 && maxNorm > 0xFFFF))
      Fail("mesh vertex numbers wider than their field");
    // False for a mesh without vertices, since the shared colour is taken from vertex 0. Asking
    // for a shared colour there fails just below.
    bool same = !mesh.vertices.empty();
    for (const MeshVertex &v : mesh.vertices)
      same = same && std::memcmp(&v.diffuse, &mesh.vertices[0].diffuse, 4) == 0 &&
             std::memcmp(&v.specular, &mesh.vertices[0].specular, 4) == 0;
    const bool shared = e.sharedColour == kAuto ? same : e.sharedColour != 0;
    if (shared && !same) Fail("one colour pair for vertices of different colours");
    bool anyOutline = false;
    for (const MeshVertex &v : mesh.vertices) anyOutline |= v.toonOutlineScale != 0;
    const bool toon = e.toonBits == kAuto ? anyOutline : e.toonBits != 0;
    // Two bits for each width code, then one bit per choice. Two-byte positions, one-byte normals
    // and a shared colour give 2 | 4 | 32 = 38.
    const uint32_t flags = pw | (nw << 2) | (e.uv16 ? 16u : 0u) | (shared ? 32u : 0u) | (toon ? 64u : 0u);
    img_.U32(r + 60, flags);

    Stream s;
    auto colours = [&](const MeshVertex &v) {
      // Stored in the base's byte order: blue, green, red, alpha.
      s.U8(v.diffuse.b), s.U8(v.diffuse.g), s.U8(v.diffuse.r), s.U8(v.diffuse.a);
      s.U8(v.specular.b), s.U8(v.specular.g), s.U8(v.specular.r), s.U8(v.specular.a);
    };
    // The block's order is fixed: shared colour pair, position numbers, normal numbers, colours
    // per vertex, UVs, toon bits. Parts whose flag or width code says so are simply absent, so
    // moving one shifts what follows it.
    if (shared) colours(mesh.vertices[0]);
    if (pw)
      for (const MeshVertex &v : mesh.vertices) s.Width(WidthBytes(pw), v.position);
    if (nw)
      for (const MeshVertex &v : mesh.vertices) s.Width(WidthBytes(nw), v.normal);
    if (!shared)
      for (const MeshVertex &v : mesh.vertices) colours(v);
    for (size_t k = 0; k < mesh.vertices.size(); ++k) {
      const MeshVertex &v = mesh.vertices[k];
      for (size_t j = 0; j < v.uv.size(); ++j) {
        if (e.uv16) {
          // Written as a negated test so that NaN is refused as well.
          if (!(v.uv[j] >= 0 && v.uv[j] <= 1)) Fail("16-bit UVs outside 0..1");
          const uint32_t q = static_cast<uint32_t>(std::lround(v.uv[j] * 65535.0));
          s.U16(q);
          dm.vertices[k].uv[j] = float(q) / 65535.0f;
        } else {
          s.F32(v.uv[j]);
        }
      }
    }
    if (toon) {
      // A set bit means no outline, and the unused bits of the last byte stay 0. Ten vertices take
      // two bytes.
      std::vector<uint8_t> bits((mesh.vertices.size() + 7) / 8, 0);
      for (size_t k = 0; k < mesh.vertices.size(); ++k)
        if (mesh.vertices[k].toonOutlineScale == 0) bits[k / 8] |= uint8_t(1u << (k % 8));
      for (uint8_t b : bits) s.U8(b);
    }
    // Only the presence of an outline survives: a scale of 0.3 decodes as 1, and without toon bits
    // the decoded scales are 0.
    for (MeshVertex &v : dm.vertices) v.toonOutlineScale = toon && v.toonOutlineScale != 0 ? 1.0f : 0.0f;
    // Append would return a non-zero offset for an empty block, so 0 is set explicitly.
    const uint32_t at = s.b.empty() ? 0 : img_.Append(s.b);
    img_.U32(r + 72, at);
    lay_.meshVertexData.push_back(at);
  }
}

// Fills one record per list and appends its data: the bone part by vertex type, then the mesh
// vertex numbers, then the indices.
void Writer::WriteLists() {
  for (size_t i = 0; i < lists_.size(); ++i) {
    const TriangleList &l = *lists_[i];
    const uint32_t r = lay_.lists[i];
    img_.U32(r + 4, NextRecord(lay_.lists, i));
    img_.U32(r + 8, static_cast<uint32_t>(i));
    img_.U32(r + 12, lay_.meshes[listMesh_[i]]);
    img_.U16(r + 16, l.vertexType);
    int maxVertex = 0, maxIndex = 0;
    for (int v : l.meshVertices) maxVertex = std::max(maxVertex, v);
    for (int x : l.indices) maxIndex = std::max(maxIndex, x);
    int vw = l.vertexNumberWidth, iw = l.indexWidth;
    // These codes start at 0 for one byte, unlike those of the mesh vertices. A largest number of
    // 300 gives code 1, two bytes. Indices need no wider code than two bytes, because Check limits
    // a list to 65535 vertices.
    if (vw == kAuto) vw = maxVertex < 0x100 ? 0 : maxVertex < 0x10000 ? 1 : 2;
    if (iw == kAuto) iw = maxIndex < 0x100 ? 0 : 1;
    if ((vw == 0 && maxVertex > 0xFF) || (vw == 1 && maxVertex > 0xFFFF) || (iw == 0 && maxIndex > 0xFF))
      Fail("list numbers wider than their field");
    img_.U16(r + 18, vw | (iw << 2));
    img_.U16(r + 20, static_cast<uint32_t>(l.meshVertices.size()));
    img_.U16(r + 22, static_cast<uint32_t>(l.indices.size()));
    Stream s;
    if (l.vertexType == 1 || l.vertexType == 2) {
      // Types 1 and 2 store the number of bones and then slots into the frame's useSkinBones, not
      // global bone numbers. Type 0 has no bone part.
      s.U16(static_cast<uint32_t>(l.useBones.size()));
      for (int b : l.useBones) s.U16(b);
    } else if (l.vertexType == 3) {
      s.U16(l.maxBoneCount);
    }
    for (int v : l.meshVertices) s.Width(vw == 0 ? 1 : vw == 1 ? 2 : 4, v);
    for (int x : l.indices) s.Width(iw == 0 ? 1 : 2, x);
    const uint32_t at = img_.Append(s.b);
    img_.U32(r + 24, at);
    lay_.listData.push_back(at);
  }
}

void Writer::WriteMaterialsTexturesLights() {
  for (size_t i = 0; i < m_.materials.size(); ++i) {
    const Material &mat = m_.materials[i];
    const uint32_t r = lay_.materials[i];
    img_.U32(r + 4, NextRecord(lay_.materials, i));
    img_.U32(r + 8, Str(mat.name));
    img_.U32(r + 12, static_cast<uint32_t>(i));
    img_.C4(r + 16, mat.diffuse);
    img_.C4(r + 32, mat.ambient);
    img_.C4(r + 48, mat.specular);
    img_.C4(r + 64, mat.emissive);
    img_.F32(r + 80, mat.power);
    const std::pair<uint32_t, const std::vector<Layer> *> channels[3] = {
        {88, &mat.diffuseLayers}, {284, &mat.specularLayers}, {480, &mat.normalLayers}};
    // Each slot is 24 bytes, of which the first 8 are filled and the rest stay 0. The second
    // diffuse layer has its texture at 88 + 4 + 24 = 116 and its blend type at 120.
    for (auto [at, layers] : channels) {
      img_.U32(r + at, static_cast<uint32_t>(layers->size()));
      for (size_t k = 0; k < layers->size(); ++k) {
        img_.U32(r + at + 4 + 24 * k, (*layers)[k].texture);
        img_.U32(r + at + 8 + 24 * k, (*layers)[k].blendType);
      }
    }
    img_.U32(r + 676, mat.materialValueA);
    img_.U32(r + 680, mat.materialValueB);
    img_.U32(r + 684, mat.materialValueC);
    img_.U32(r + 688, mat.drawBlendMode);
    img_.U32(r + 692, mat.drawBlendParam);
    if (mat.hasToon) {
      const Toon &t = mat.toon;
      const uint32_t b = toon_[i];
      img_.U32(b, t.type);
      img_.U32(b + 4, t.diffuseGradTexture);
      img_.U32(b + 8, t.specularGradTexture);
      img_.U32(b + 12, t.diffuseGradBlendType);
      img_.U32(b + 16, t.specularGradBlendType);
      img_.F32(b + 20, t.outlineWidth);
      img_.C4(b + 24, t.outlineColor);
      img_.F32(b + 40, t.outlineDotWidth);
      img_.U8(b + 44, t.sphereMap ? 1 : 0);
      img_.U8(b + 45, t.sphereMapBlendType);
      // Going through a signed 16-bit value keeps -1 for "none" as 0xFFFF.
      img_.U16(b + 46, static_cast<uint16_t>(static_cast<int16_t>(t.sphereMapTexture)));
      img_.U32(r + 712, b);
      // Without a sphere map the decoded model gets these fixed values, whatever the input held in
      // the two fields.
      if (!t.sphereMap) d_.materials[i].toon.sphereMapTexture = -1, d_.materials[i].toon.sphereMapBlendType = 2;
    }
  }
  for (size_t i = 0; i < m_.textures.size(); ++i) {
    const Texture &t = m_.textures[i];
    const uint32_t r = lay_.textures[i];
    img_.U32(r + 4, NextRecord(lay_.textures, i));
    img_.U32(r + 8, Str(t.name));
    img_.U32(r + 12, static_cast<uint32_t>(i));
    img_.U32(r + 16, Str(t.colourPath));
    img_.U32(r + 20, Str(t.alphaPath));
    img_.U32(r + 24, t.bumpImage);
    img_.F32(r + 28, t.bumpNextPixelLength);
    img_.U32(r + 32, t.addressModeU);
    img_.U32(r + 36, t.addressModeV);
    img_.U32(r + 40, t.filterMode);
    img_.U8(r + 52, (t.reverse ? 1 : 0) | (t.bmp32AllZeroAlphaToXRGB8 ? 2 : 0) | (t.hasScale ? 4 : 0));
    img_.F32(r + 56, t.scaleU);
    img_.F32(r + 60, t.scaleV);
    // With the scale flag clear the decoded scale is 1, even though the input's numbers are still
    // written above.
    if (!t.hasScale) d_.textures[i].scaleU = d_.textures[i].scaleV = 1;
  }
  for (size_t i = 0; i < m_.lights.size(); ++i) {
    const Light &l = m_.lights[i];
    const uint32_t r = lay_.lights[i];
    img_.U32(r + 4, NextRecord(lay_.lights, i));
    img_.U32(r + 8, Str(l.name));
    img_.U32(r + 12, static_cast<uint32_t>(i));
    // A light names its frame by number, whereas meshes, shapes and rigid bodies hold the offset
    // of the frame record.
    img_.U32(r + 16, l.frame);
    img_.U32(r + 20, l.type);
    img_.C4(r + 24, l.diffuse);
    img_.C4(r + 40, l.specular);
    img_.C4(r + 56, l.ambient);
    const float v[7] = {l.range, l.falloff, l.attenuation0, l.attenuation1, l.attenuation2, l.theta, l.phi};
    for (int k = 0; k < 7; ++k) img_.F32(r + 72 + 4 * k, v[k]);
  }
}

// Relies on the bones lying in one block, so links and references are computed from the record
// size instead of a table of offsets.
void Writer::WriteSkinBones() {
  for (size_t b = 0; b < m_.skinBones.size(); ++b) {
    const SkinBone &bone = m_.skinBones[b];
    const uint32_t r = lay_.skinBones + kSkinBoneBytes * static_cast<uint32_t>(b);
    img_.U32(r + 4, b + 1 < m_.skinBones.size() ? r + kSkinBoneBytes : 0);
    img_.U32(r + 8, static_cast<uint32_t>(b));
    img_.U32(r + 12, bone.frame);
    for (int k = 0; k < 12; ++k) img_.F32(r + 16 + 4 * k, bone.modelLocalMatrix[k]);
    int kind = bone.modelLocalMatrixKind;
    // The automatic kind is 1 when the 3x3 part is exactly the identity and 0 otherwise. Elements
    // 3, 7 and 11 are not looked at, and there is no tolerance, so a tiny rounding error gives 0.
    if (kind == kAuto) {
      const float *e = bone.modelLocalMatrix;
      kind = e[0] == 1 && e[1] == 0 && e[2] == 0 && e[4] == 0 && e[5] == 1 && e[6] == 0 && e[8] == 0 && e[9] == 0 &&
             e[10] == 1;
    }
    d_.skinBones[b].modelLocalMatrixKind = kind;
    img_.U32(r + 64, kind);
    img_.U32(r + 68, boneUseCount_[b]);
    // A bone that no frame uses gets offset 0, as does each bone when the table is left out.
    const bool listed = m_.writeUseFrameTable && boneUseCount_[b] > 0;
    img_.U32(r + 72, listed ? lay_.useFrameTable + 8 * boneUseFirst_[b] : 0);
  }
}

int CountBytes(int num) { return num < 0x100 ? 1 : num < 0x10000 ? 2 : 4; }

// True for whole numbers from 0 to 65535, which survive the trip through 16 bits unchanged: 30
// passes, 2.5 and -1 do not.
bool WholeU16(float v) { return v >= 0 && v <= 65535 && std::floor(v) == v; }

// Builds one key set's bytes in a fixed order: shape index for shape weights, count and times,
// then values. The flags returned tell a reader which parts are present and how wide they are. dk
// must have as many times and values as k, and receives what a reader would get back.
std::vector<uint8_t> Writer::KeyData(const KeySet &k, KeySet &dk, uint16_t &flags) {
  const KeySetEncoding &e = k.encoding;
  Stream s;
  flags = 0;
  if (k.dataType == kShapeWeight) s.U16(k.shapeIndex);
  // The short form stores neither count nor times, so it only fits a key whose timing equals the
  // implied one.
  const bool canSingle = k.num == 1 && k.timeType == 0 && k.startTime == 0 && k.unitTime == 1;
  const bool single = e.singleKey == kAuto ? canSingle : e.singleKey != 0;
  if (single && !canSingle) Fail("the single-key form holds one key at time 0 with step 1");
  if (single) {
    flags |= 1;
  } else {
    const int cb = e.countBytes == kAuto ? CountBytes(k.num) : e.countBytes;
    if (cb != 1 && cb != 2 && cb != 4) Fail("key counts are 1, 2 or 4 bytes");
    if ((cb == 1 && k.num > 0xFF) || (cb == 2 && k.num > 0xFFFF)) Fail("key count wider than its field");
    // Four-byte counts are marked by leaving both bits clear.
    flags |= cb == 1 ? 2 : cb == 2 ? 4 : 0;
    s.Width(cb, k.num);
    if (k.timeType == 0) {
      flags |= 8;
      int sf = e.startTimeForm;
      // Form 0 stores nothing, form 1 two bytes, form 2 a float. A start of 30 takes form 1 and a
      // start of 0.5 form 2.
      if (sf == kAuto) sf = k.startTime == 0 && !std::signbit(k.startTime) ? 0 : WholeU16(k.startTime) ? 1 : 2;
      if ((sf == 0 && k.startTime != 0) || (sf == 1 && !WholeU16(k.startTime))) Fail("start time does not fit its form");
      if (sf == 0) flags |= 32;
      else if (sf == 1) flags |= 16, s.U16(static_cast<uint32_t>(k.startTime));
      else s.F32(k.startTime);
      // The same idea for the step, but without an omitted form: whole numbers up to 65535 take
      // two bytes, others a float.
      int tf = e.stepForm == kAuto ? (WholeU16(k.unitTime) ? 1 : 2) : e.stepForm;
      if (tf == 1 && !WholeU16(k.unitTime)) Fail("time step does not fit 16 bits");
      if (tf == 1) flags |= 64, s.U16(static_cast<uint32_t>(k.unitTime));
      else s.F32(k.unitTime);
    } else if (e.quantiseTimes && k.num > 0) {
      // Happens only on request, because it loses precision. An empty key set skips it, since
      // there would be no minimum or maximum.
      flags |= 128;
      const Quant q = ChooseQuant(*std::min_element(k.times.begin(), k.times.end()),
                                  *std::max_element(k.times.begin(), k.times.end()));
      s.U8(q.b0), s.U8(q.b1);
      for (int i = 0; i < k.num; ++i) {
        const uint16_t n = q.Code(k.times[i]);
        s.U16(n);
        dk.times[i] = q.Value(n);
      }
    } else {
      for (float t : k.times) s.F32(t);
    }
  }
  if (single) dk.timeType = 0, dk.startTime = 0, dk.unitTime = 1, dk.times.clear();
  // Values.
  const int comps = KeyComponents(k.type);
  if (e.quantiseValues && comps) {
    if (k.type != kKeyQuaternion && k.type != kKeyQuaternion2 && k.type != kKeyVector && k.type != kKeyFloat)
      Fail("only quaternion, vector and float keys are quantised");
    flags |= 256;
    // Angle codes need no header bytes, because the range is fixed by flag 512 (-pi to pi) or 1024
    // (0 to two pi). Other quantised values start with the two bytes from ChooseQuant.
    const bool angles = e.angleRange != 0;
    if (angles && k.type != kKeyVector && k.type != kKeyFloat) Fail("angle quantisation is for vector and float keys");
    if (angles) {
      flags |= e.angleRange == 1 ? 512 : 1024;
      for (size_t i = 0; i < k.values.size(); ++i) {
        double a = k.values[i];
        // Wrap into the stored range, then 65535 steps over a full turn.
        const double base = e.angleRange == 1 ? -kPi : 0.0;
        // Example for the range -pi to pi: 4.712 shifted by pi is 7.854, which fmod reduces to
        // 1.571. That is a quarter turn, code 16384, and decodes to about -1.571, the same angle
        // as the input.
        a = a - base;
        a = std::fmod(a, double(kTwoPi));
        // fmod keeps the sign of its input, so negative angles come out negative and need one more
        // turn.
        if (a < 0) a += kTwoPi;
        const uint16_t n = static_cast<uint16_t>(std::clamp(std::lround(a * 65535.0 / kTwoPi), 0L, 65535L));
        s.U16(n);
        dk.values[i] = e.angleRange == 1 ? float(n) * kTwoPi / 65535.0f - kPi : float(n) * kTwoPi / 65535.0f;
      }
    } else if (!k.values.empty()) {
      // One offset and scale serve all components of all keys in the set, so a single large
      // component makes the steps coarser for the others.
      const Quant q = ChooseQuant(*std::min_element(k.values.begin(), k.values.end()),
                                  *std::max_element(k.values.begin(), k.values.end()));
      s.U8(q.b0), s.U8(q.b1);
      for (size_t i = 0; i < k.values.size(); ++i) {
        const uint16_t n = q.Code(k.values[i]);
        s.U16(n);
        dk.values[i] = q.Value(n);
      }
    }
  } else {
    for (float v : k.values) s.F32(v);
  }
  return s.b;
}

// Walks sets, animations and key sets in the order in which Check counted them. The two counters
// run on across the sets and select the records in the shared blocks.
void Writer::WriteAnimations() {
  int anim = 0, keySet = 0;
  for (size_t si = 0; si < m_.animSets.size(); ++si) {
    const AnimSet &set = m_.animSets[si];
    const uint32_t r = lay_.animSets[si];
    img_.U32(r + 4, NextRecord(lay_.animSets, si));
    img_.U32(r + 8, Str(set.name));
    img_.U32(r + 12, static_cast<uint32_t>(si));
    img_.F32(r + 16, set.maxTime);
    img_.U32(r + 20, static_cast<uint32_t>(set.anims.size()));
    // At this point anim is the number of the set's first animation, so it has to be read before
    // the inner loop advances it.
    img_.U32(r + 24, set.anims.empty() ? 0 : lay_.anims + kAnimBytes * anim);
    img_.U8(r + 44, (set.additive ? 1 : 0) | (set.matrixBlend ? 2 : 0) | (set.flag2 ? 4 : 0));
    for (size_t ai = 0; ai < set.anims.size(); ++ai, ++anim) {
      const Anim &a = set.anims[ai];
      const uint32_t ar = lay_.anims + kAnimBytes * anim;
      img_.U32(ar, anim);
      img_.U32(ar + 4, r);
      img_.U32(ar + 8, a.frame);
      img_.F32(ar + 12, a.maxTime);
      img_.U32(ar + 16, a.rotateOrder);
      img_.U32(ar + 20, static_cast<uint32_t>(a.keySets.size()));
      img_.U32(ar + 24, a.keySets.empty() ? 0 : lay_.keySets + kKeySetBytes * keySet);
      for (size_t ki = 0; ki < a.keySets.size(); ++ki, ++keySet) {
        const KeySet &k = a.keySets[ki];
        const uint32_t kr = lay_.keySets + kKeySetBytes * keySet;
        uint16_t flags = 0;
        // The data is built first and appended afterwards, which gives the offset for the record.
        // Both flags and the decoded key set are filled by this call.
        const std::vector<uint8_t> data = KeyData(k, d_.animSets[si].anims[ai].keySets[ki], flags);
        const uint32_t at = img_.Append(data);
        lay_.keyData.push_back(at);
        img_.U8(kr, k.type);
        img_.U8(kr + 1, k.dataType);
        img_.U16(kr + 2, flags);
        img_.U32(kr + 4, at);
      }
    }
  }
}

// Writes the model-wide block, then a record per shape, a record per shape mesh, and the changed
// vertices.
void Writer::WriteShapes() {
  if (shapeRef_.empty()) return;
  const uint32_t b = lay_.shapeBlock;
  // Totals of the meshes that some shape targets.
  uint64_t a = 0, rigid = 0, skin4 = 0, skin8 = 0, freeBytes = 0;
  for (size_t i = 0; i < meshes_.size(); ++i) {
    // Counts a targeted mesh once, however many shapes name it. The totals cover its whole vertex
    // and list data, not just the vertices that shapes change.
    if (!meshHasShape_[i]) continue;
    a += meshes_[i]->vertices.size();
    for (const TriangleList &l : meshes_[i]->lists) {
      const uint64_t n = l.meshVertices.size();
      if (l.vertexType == 0) rigid += n;
      else if (l.vertexType == 1) skin4 += n;
      else if (l.vertexType == 2) skin8 += n;
      else freeBytes += n * VertexUnitSize(l);
    }
  }
  img_.U32(b + 8, static_cast<uint32_t>(shapeRef_.size()));
  img_.U32(b + 12, lay_.shapes[0]);
  img_.U32(b + 16, shapeMeshCount_);
  img_.U32(b + 20, shapeMeshCount_ ? lay_.shapeMeshes[0] : 0);
  img_.U32(b + 24, shapeVertexCount_);
  img_.U32(b + 40, static_cast<uint32_t>(a));
  img_.U32(b + 44, kShapeVertexBytes);
  img_.U32(b + 48, static_cast<uint32_t>(rigid));
  img_.U32(b + 52, static_cast<uint32_t>(skin4));
  img_.U32(b + 56, static_cast<uint32_t>(skin8));
  img_.U32(b + 60, static_cast<uint32_t>(freeBytes));
  // Runs on across the shapes. When a shape starts, it is the number of that shape's first mesh
  // record, because Check counted them in the same order.
  int sm = 0;
  for (size_t si = 0; si < shapeRef_.size(); ++si) {
    const auto [f, local] = shapeRef_[si];
    const Shape &shape = m_.frames[f].shapes[local];
    const uint32_t r = lay_.shapes[si];
    img_.U32(r + 4, NextRecord(lay_.shapes, si));
    img_.U32(r + 8, Str(shape.name));
    img_.U32(r + 12, static_cast<uint32_t>(si));
    img_.U32(r + 16, lay_.frames[f]);
    img_.U32(r + 20, static_cast<uint32_t>(shape.meshes.size()));
    img_.U32(r + 24, shape.meshes.empty() ? 0 : lay_.shapeMeshes[sm]);
    for (const ShapeMesh &mesh : shape.meshes) {
      const uint32_t mr = lay_.shapeMeshes[sm];
      img_.U32(mr + 4, NextRecord(lay_.shapeMeshes, sm));
      img_.U32(mr + 8, sm);
      img_.U32(mr + 12, lay_.meshes[mesh.mesh]);
      img_.U32(mr + 20, static_cast<uint32_t>(mesh.vertices.size()));
      // Stays 0 for a shape mesh without vertices.
      uint32_t at = 0;
      if (!mesh.vertices.empty()) {
        at = img_.Alloc(kShapeVertexBytes * mesh.vertices.size());
        for (size_t k = 0; k < mesh.vertices.size(); ++k) {
          const uint32_t v = at + kShapeVertexBytes * static_cast<uint32_t>(k);
          img_.U32(v, mesh.vertices[k].meshVertex);
          img_.V3(v + 4, mesh.vertices[k].position);
          img_.V3(v + 16, mesh.vertices[k].normal);
        }
      }
      img_.U32(mr + 24, at);
      ++sm;
    }
  }
}

// Bodies and joints in a model with hasPhysics off are left out completely, although Check has
// still validated them.
void Writer::WritePhysics() {
  if (!m_.hasPhysics) return;
  const uint32_t b = lay_.physicsBlock;
  img_.F32(b, m_.physicsGravity);
  img_.U32(b + 4, static_cast<uint32_t>(m_.rigidBodies.size()));
  img_.U32(b + 8, m_.rigidBodies.empty() ? 0 : lay_.rigidBodies[0]);
  img_.U32(b + 12, static_cast<uint32_t>(m_.joints.size()));
  img_.U32(b + 16, m_.joints.empty() ? 0 : lay_.joints[0]);
  for (size_t i = 0; i < m_.rigidBodies.size(); ++i) {
    const RigidBody &body = m_.rigidBodies[i];
    const uint32_t r = lay_.rigidBodies[i];
    img_.U32(r + 4, NextRecord(lay_.rigidBodies, i));
    img_.U32(r + 8, Str(body.name));
    img_.U32(r + 12, static_cast<uint32_t>(i));
    img_.U32(r + 16, lay_.frames[body.frame]);
    img_.U32(r + 20, body.group);
    img_.U32(r + 24, body.noCollisionMask);
    img_.U32(r + 28, body.shapeType);
    img_.V3(r + 32, body.size);
    img_.V3(r + 44, body.position);
    img_.V3(r + 56, body.rotation);
    img_.F32(r + 68, body.mass);
    img_.F32(r + 72, body.linearDamping);
    img_.F32(r + 76, body.angularDamping);
    img_.F32(r + 80, body.restitution);
    img_.F32(r + 84, body.friction);
    img_.U32(r + 88, body.physicsType);
    img_.U32(r + 92, body.hasTargetFrame);
  }
  for (size_t i = 0; i < m_.joints.size(); ++i) {
    const Joint &j = m_.joints[i];
    const uint32_t r = lay_.joints[i];
    img_.U32(r + 4, NextRecord(lay_.joints, i));
    img_.U32(r + 8, Str(j.name));
    img_.U32(r + 12, static_cast<uint32_t>(i));
    // Joints refer to the records of their two bodies by offset, so the body table must have been
    // placed beforehand.
    img_.U32(r + 16, lay_.rigidBodies[j.bodyA]);
    img_.U32(r + 20, lay_.rigidBodies[j.bodyB]);
    // The array order is the file order. Eight vectors of 12 bytes from offset 24 fill the record
    // exactly up to its 120 bytes.
    const Vec3 *v[8] = {&j.position,        &j.rotation,       &j.translateLimitMin, &j.translateLimitMax,
                        &j.rotateLimitMin,  &j.rotateLimitMax, &j.springTranslate,   &j.springRotate};
    for (int k = 0; k < 8; ++k) img_.V3(r + 24 + 12 * k, *v[k]);
  }
}

// Can be called once: the derived tables are appended to and the image is moved out at the end.
// The layout is handed over only when nothing has thrown.
std::vector<uint8_t> Writer::Run(Layout &layout) {
  Check();
  PlaceRecords();
  // Strings go in as the records are filled; their area is appended last, so the header is written after.
  WriteFrames();
  WriteMeshes();
  WriteLists();
  WriteMaterialsTexturesLights();
  WriteSkinBones();
  WriteAnimations();
  WriteShapes();
  WritePhysics();
  // From here on Str must not be called, since new names would no longer reach the image.
  lay_.strings = img_.Append(stringArea_);
  lay_.stringBytes = static_cast<uint32_t>(stringArea_.size());
  WriteHeader();
  layout = lay_;
  return std::move(img_.Bytes());
}

// A stream of literals only: the escape byte is the rarest value and stands for itself doubled.
std::vector<uint8_t> LiteralLZ(const uint8_t *data, size_t size) {
  size_t counts[256] = {};
  for (size_t i = 0; i < size; ++i) ++counts[data[i]];
  // min_element returns the first of equal counts, so a value that does not occur is taken if
  // there is one, and then nothing has to be doubled.
  const uint8_t escape = static_cast<uint8_t>(std::min_element(counts, counts + 256) - counts);
  // Room for the header, which is filled in at the end: unpacked size, packed size and the escape
  // byte. For the input 00 01 02 the escape is 03 and the output has 9 + 3 = 12 bytes.
  std::vector<uint8_t> out(9);
  for (size_t i = 0; i < size; ++i) {
    out.push_back(data[i]);
    if (data[i] == escape) out.push_back(escape);
  }
  // Includes the nine header bytes.
  const uint32_t total = static_cast<uint32_t>(out.size());
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(size >> (8 * i)), out[4 + i] = static_cast<uint8_t>(total >> (8 * i));
  out[8] = escape;
  return out;
}

}  // namespace

// Returns 0 for types whose keys carry no floats as well as for unknown ones; Check rejects types
// above 7 separately.
int KeyComponents(int type) {
  switch (type) {
    case kKeyQuaternion:
    case kKeyQuaternion2: return 4;
    case kKeyVector: return 3;
    case kKeyMatrix4x3: return 12;
    case kKeyFloat: return 1;
    default: return 0;
  }
}

// Throws WriteError for a model that cannot be stored. info may be null; otherwise it receives the
// uncompressed image, the layout and the model as a reader would see it after rounding. The
// decoded model starts as a full copy, because the writer only touches the fields that its
// encodings change.
std::vector<uint8_t> Write(const Model &model, WriteInfo *info) {
  WriteInfo local;
  WriteInfo &out = info ? *info : local;
  out.decoded = model;
  Writer writer(model, out.decoded);
  out.image = writer.Run(out.layout);
  // The magic stays outside the packed data, so it is put in front of the result again. out.image
  // keeps it, which is why the layout's offsets can index that image directly.
  const uint8_t *body = out.image.data() + 4;
  const size_t bodySize = out.image.size() - 4;
  std::vector<uint8_t> packed = model.compress ? UqCodec::EncodeLZ(body, bodySize) : LiteralLZ(body, bodySize);
  std::vector<uint8_t> file(4 + packed.size());
  std::memcpy(file.data(), "MV11", 4);
  std::memcpy(file.data() + 4, packed.data(), packed.size());
  return file;
}

// Walks the string area entry by entry, so only whole names match: "arm" is not found inside
// "forearm". The result is relative to the area, like the values in the records; the empty string
// gives 0 and an absent one UINT32_MAX. info must come from a Write that succeeded.
uint32_t StringOffset(const WriteInfo &info, const std::string &text) {
  const uint8_t *area = info.image.data() + info.layout.strings;
  for (uint32_t at = 0; at < info.layout.stringBytes;) {
    const size_t len = std::strlen(reinterpret_cast<const char *>(area + at));
    if (text == std::string(reinterpret_cast<const char *>(area + at), len)) return at;
    at += static_cast<uint32_t>(len) + 1;
  }
  return UINT32_MAX;
}

}  // namespace UqMv1
