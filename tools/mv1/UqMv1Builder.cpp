// Builder over the MV1 model records: matrices in double precision, meshes turned into frame
// positions, mesh vertices and triangle lists, skin bones with inverse bind matrices.

#include "UqMv1Builder.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

namespace UqMv1 {
namespace {

// Collects frames, materials, textures, meshes and key sets into one model, and turns each mesh
// into frame positions, mesh vertices and triangle lists. Meshes are only checked and queued when
// added; Finish builds them, because skin bones can be numbered only once every mesh has named the
// frames it follows. It then fills in missing animation lengths. Matrices act on row vectors:
// points multiply from the left, translation sits in row 3, and in a product the left factor
// applies first.
[[noreturn]] void Fail(const std::string &what) { throw WriteError("mv1 builder: " + what); }

// Writes only four cells, so it relies on a new Mat4 being the identity. For axis 2, i is 0 and j
// is 1, so a quarter turn takes (1,0,0) to (0,1,0).
Mat4 AxisRotation(int axis, double a) {
  Mat4 r;
  const double c = std::cos(a), s = std::sin(a);
  const int i = (axis + 1) % 3, j = (axis + 2) % 3;  // X: rows y, z; Y: z, x; Z: x, y
  r.m[i][i] = c, r.m[i][j] = s;
  r.m[j][i] = -s, r.m[j][j] = c;
  return r;
}

// The axes of each rotation order code, applied first to last.
constexpr int kOrderAxes[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 2, 0}, {1, 0, 2}, {2, 0, 1}, {2, 1, 0}};

// Up to this many list indices before a face: a list then ends below 65,535 entries.
constexpr size_t kListIndexLimit = 65500;

// One triangle list in the making. Mesh vertices are renumbered from 0 in order of first use:
// faces (5,9,2) and (2,9,7) give meshVertices 5,9,2,7 and indices 0,1,2,2,1,3.
struct ListBuilder {
  TriangleList list;
  std::map<int, int> local;  // mesh vertex -> list vertex
  void AddFace(const int *corners) {
    for (int k = 0; k < 3; ++k) {
      // emplace leaves an existing entry alone, so a repeated corner gets its old number back; a
      // new one gets the size before the push, which is its own position.
      auto [it, added] = local.emplace(corners[k], static_cast<int>(list.meshVertices.size()));
      if (added) list.meshVertices.push_back(corners[k]);
      list.indices.push_back(it->second);
    }
  }
  // Ask before each AddFace. The vertex test reserves room for three new corners, the most a face
  // can add. Indices grow by threes, so the last face accepted starts at 65,499 and ends the list
  // at 65,502.
  bool Fits() const { return list.indices.size() < kListIndexLimit && list.meshVertices.size() + 3 <= 65535; }
};

// A mesh vertex of v on a position (pos) and a normal of its own, added to the frame.
MeshVertex AddFrameVertex(Frame &frame, const BuildVertex &v, Position pos) {
  MeshVertex mv;
  // Both numbers are read before the pushes below, so they name the records about to be added.
  // Nothing is shared between mesh vertices here, even when positions are equal.
  mv.position = static_cast<int>(frame.positions.size());
  mv.normal = static_cast<int>(frame.normals.size());
  mv.diffuse = v.diffuse;
  mv.specular = {0, 0, 0, 0};
  mv.uv = {v.u, v.v};
  mv.toonOutlineScale = 0;
  frame.positions.push_back(std::move(pos));
  frame.normals.push_back({v.normal, {}, {}});
  return mv;
}

}  // namespace

Mat4 Multiply(const Mat4 &a, const Mat4 &b) {
  Mat4 r;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      double s = 0;
      for (int k = 0; k < 4; ++k) s += a.m[i][k] * b.m[k][j];
      r.m[i][j] = s;
    }
  return r;
}

// Handles affine matrices only: the fourth column is taken as 0,0,0,1 and never read. A frame
// scaled to zero on an axis has no inverse and fails.
Mat4 Inverse(const Mat4 &a) {
  // 3x3 part by cofactors, then the translation row.
  const double(*m)[4] = a.m;
  const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                     m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                     m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
  if (std::fabs(det) < 1e-300) Fail("singular frame matrix");
  Mat4 r;
  r.m[0][0] = (m[1][1] * m[2][2] - m[1][2] * m[2][1]) / det;
  r.m[0][1] = (m[0][2] * m[2][1] - m[0][1] * m[2][2]) / det;
  r.m[0][2] = (m[0][1] * m[1][2] - m[0][2] * m[1][1]) / det;
  r.m[1][0] = (m[1][2] * m[2][0] - m[1][0] * m[2][2]) / det;
  r.m[1][1] = (m[0][0] * m[2][2] - m[0][2] * m[2][0]) / det;
  r.m[1][2] = (m[0][2] * m[1][0] - m[0][0] * m[1][2]) / det;
  r.m[2][0] = (m[1][0] * m[2][1] - m[1][1] * m[2][0]) / det;
  r.m[2][1] = (m[0][1] * m[2][0] - m[0][0] * m[2][1]) / det;
  r.m[2][2] = (m[0][0] * m[1][1] - m[0][1] * m[1][0]) / det;
  for (int j = 0; j < 3; ++j) {
    double s = 0;
    for (int k = 0; k < 3; ++k) s += m[3][k] * r.m[k][j];
    // The new translation is the old one taken through the inverted 3x3 part and negated: scale 2
    // with translation 10 gives 0.5 and -5.
    r.m[3][j] = 0.0 - s;  // +0 rather than -0 for untranslated axes
  }
  r.m[0][3] = r.m[1][3] = r.m[2][3] = 0;
  r.m[3][3] = 1;
  return r;
}

// An order code outside 0 to 5 yields no rotation rather than an error.
Mat4 EulerRotation(int order, const Vec3 &angles) {
  Mat4 r;
  if (order < 0 || order > 5) return r;
  const double a[3] = {angles.x, angles.y, angles.z};
  // Multiplying on the right makes each further axis act after the earlier ones, so order 0 turns
  // about X, then Y, then Z.
  for (int axis : kOrderAxes[order]) r = Multiply(r, AxisRotation(axis, a[axis]));
  return r;
}

Vec3 TransformPoint(const Mat4 &m, const Vec3 &p) {
  double o[3];
  for (int j = 0; j < 3; ++j) o[j] = p.x * m.m[0][j] + p.y * m.m[1][j] + p.z * m.m[2][j] + m.m[3][j];
  return {static_cast<float>(o[0]), static_cast<float>(o[1]), static_cast<float>(o[2])};
}

// Applies scale, pre-rotation, rotation, inverse post-rotation and translation, in that order. As
// translation comes last it is not scaled: scale 2 and translate 5 take x = 1 to 7.
Mat4 FrameLocalMatrix(const Frame &f) {
  Mat4 r;
  r.m[0][0] = f.scale.x, r.m[1][1] = f.scale.y, r.m[2][2] = f.scale.z;
  if (f.hasPreRotate) r = Multiply(r, EulerRotation(f.rotateOrder, f.preRotate));
  r = Multiply(r, EulerRotation(f.rotateOrder, f.rotate));
  if (f.hasPostRotate) r = Multiply(r, Inverse(EulerRotation(f.rotateOrder, f.postRotate)));
  Mat4 t;
  t.m[3][0] = f.translate.x, t.m[3][1] = f.translate.y, t.m[3][2] = f.translate.z;
  return Multiply(r, t);
}

Mat4 FrameWorldMatrix(const Model &model, int frame) {
  Mat4 w;
  // Walks from the frame up to its root, appending each parent on the right so that the frame's
  // own transform acts first. A negative frame number gives the identity.
  for (int f = frame; f >= 0; f = model.frames[f].parent) w = Multiply(w, FrameLocalMatrix(model.frames[f]));
  return w;
}

// Stores columns as rows and drops the constant fourth column, so the translation lands in out[3],
// out[7] and out[11].
void ToMatrix4x3T(const Mat4 &a, float out[12]) {
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 4; ++c) out[4 * r + c] = static_cast<float>(a.m[c][r]);
}

int Builder::AddFrame(const std::string &name, int parent, const Transform &t) {
  while (!path_.empty() && path_.back() != parent) path_.pop_back();
  // path_ holds the branch from a root to the newest frame, and the loop above closes branches
  // until the parent is on top. With root 0 and children 1 and 2, adding under 1 after 2 empties
  // the path and fails, since the subtree of 1 is already closed. Parent -1 empties it too, but
  // legitimately starts a new root.
  if (parent >= 0 && path_.empty()) Fail("frame " + name + " breaks depth-first order");
  Frame f;
  f.name = name;
  f.parent = parent;
  f.translate = t.translate;
  f.rotate = t.rotate;
  f.scale = t.scale;
  f.rotateOrder = t.rotateOrder;
  model.frames.push_back(f);
  const int index = static_cast<int>(model.frames.size()) - 1;
  path_.push_back(index);
  return index;
}

int Builder::FindFrame(const std::string &name) const {
  for (size_t i = 0; i < model.frames.size(); ++i)
    if (model.frames[i].name == name) return static_cast<int>(i);
  return -1;
}

int Builder::AddTexture(const std::string &name, const std::string &colourPath, int addressMode) {
  Texture t;
  t.name = name;
  t.colourPath = colourPath;
  t.addressModeU = t.addressModeV = addressMode;
  model.textures.push_back(t);
  return static_cast<int>(model.textures.size()) - 1;
}

int Builder::AddMaterial(const std::string &name, const Rgbaf &diffuse, int texture) {
  Material m;
  m.name = name;
  m.diffuse = diffuse;
  // Ambient is half the diffuse colour with alpha 1, whatever the diffuse alpha: 0.8 becomes 0.4.
  m.ambient = {diffuse.r * 0.5f, diffuse.g * 0.5f, diffuse.b * 0.5f, 1};
  if (texture >= 0) m.diffuseLayers.push_back({texture, 0});
  model.materials.push_back(m);
  return static_cast<int>(model.materials.size()) - 1;
}

void Builder::AddMesh(int frame, int material, std::vector<BuildVertex> vertices, std::vector<int> indices,
                      const MeshOptions &options) {
  if (frame < 0 || frame >= static_cast<int>(model.frames.size())) Fail("mesh on a missing frame");
  if (indices.size() % 3) Fail("index count not a multiple of 3");
  // The build steps index vertices with these numbers unchecked, so bad ones must be stopped here.
  // Bone frames are checked later, in Finish.
  for (int i : indices)
    if (i < 0 || i >= static_cast<int>(vertices.size())) Fail("index names a missing vertex");
  pending_.push_back({frame, material, std::move(vertices), std::move(indices), options});
}

int Builder::AddAnimSet(const std::string &name) {
  AnimSet s;
  s.name = name;
  model.animSets.push_back(s);
  return static_cast<int>(model.animSets.size()) - 1;
}

// Keeps one Anim per frame within a set, creating it on first use. The returned reference points
// into a vector, so adding another key set to the same Anim may invalidate it.
KeySet &Builder::AddKeySet(int set, int frame, KeySet keys) {
  AnimSet &s = model.animSets.at(set);
  auto it = std::find_if(s.anims.begin(), s.anims.end(), [&](const Anim &a) { return a.frame == frame; });
  if (it == s.anims.end()) {
    Anim a;
    a.frame = frame;
    s.anims.push_back(a);
    // The push may have reallocated the vector, so the iterator is taken afresh.
    it = s.anims.end() - 1;
  }
  it->keySets.push_back(std::move(keys));
  return it->keySets.back();
}

// Flattens the vectors to x, y, z runs, so 2 keys give 6 floats. Times are kept in the given order
// and must ascend, because Finish reads the last one as the length.
static KeySet VectorKeys(uint8_t target, const std::vector<float> &times, const std::vector<Vec3> &values) {
  if (times.size() != values.size()) Fail("key times and values differ in number");
  KeySet k;
  k.type = kKeyVector;
  k.dataType = target;
  k.timeType = 1;
  k.num = static_cast<int>(times.size());
  k.times = times;
  for (const Vec3 &v : values) k.values.insert(k.values.end(), {v.x, v.y, v.z});
  return k;
}

void Builder::AddEulerKeys(int set, int frame, const std::vector<float> &times, const std::vector<Vec3> &angles) {
  AddKeySet(set, frame, VectorKeys(kRotate, times, angles));
}

void Builder::AddTranslateKeys(int set, int frame, const std::vector<float> &times, const std::vector<Vec3> &offsets) {
  AddKeySet(set, frame, VectorKeys(kTranslate, times, offsets));
}

void Builder::BuildRigid(Frame &frame, const PendingMesh &p) {
  Mesh mesh;
  mesh.material = p.material;
  mesh.backCulling = p.options.backCulling;
  mesh.useVertexDiffuse = p.options.useVertexDiffuse;
  for (const BuildVertex &v : p.vertices) {
    mesh.vertices.push_back(AddFrameVertex(frame, v, {v.position, {}}));
  }
  ListBuilder lb;
  for (size_t t = 0; t < p.indices.size(); t += 3) {
    // A full list is closed and numbering restarts at 0 in a fresh builder. A vertex used on both
    // sides of the split is then listed in each.
    if (!lb.Fits()) mesh.lists.push_back(std::move(lb.list)), lb = ListBuilder{};
    lb.AddFace(&p.indices[t]);
  }
  if (!lb.list.indices.empty()) mesh.lists.push_back(std::move(lb.list));
  frame.meshes.push_back(std::move(mesh));
}

// Bones pass through three numberings: frame number, skin-bone number through boneOfFrame, then
// slot in the frame's useSkinBones. That slot list is shared by the frame's skinned meshes and
// grows as they are built.
void Builder::BuildSkinned(Frame &frame, const PendingMesh &p, const std::vector<int> &boneOfFrame) {
  Mesh mesh;
  mesh.material = p.material;
  mesh.backCulling = p.options.backCulling;
  mesh.useVertexDiffuse = p.options.useVertexDiffuse;
  // Positions with their pairs as slots of this frame's bone list, heaviest first.
  std::vector<std::vector<int>> vertexSlots;
  for (const BuildVertex &v : p.vertices) {
    std::vector<std::pair<int, float>> bones = v.bones;
    // A vertex without bones in a skinned mesh follows the mesh's own frame at full weight. Finish
    // has already made a bone for that frame.
    if (bones.empty()) bones.push_back({p.frame, 1.0f});
    // The stable sort keeps the given order among equal weights.
    std::stable_sort(bones.begin(), bones.end(), [](auto &a, auto &b) { return a.second > b.second; });
    Position pos{v.position, {}};
    std::vector<int> slots;
    for (auto [boneFrame, weight] : bones) {
      const int bone = boneOfFrame.at(boneFrame);
      auto it = std::find(frame.useSkinBones.begin(), frame.useSkinBones.end(), bone);
      // For a bone not yet listed this is the current size, which is the slot the push below
      // fills.
      const int slot = static_cast<int>(it - frame.useSkinBones.begin());
      if (it == frame.useSkinBones.end()) frame.useSkinBones.push_back(bone);
      if (std::find(slots.begin(), slots.end(), slot) != slots.end()) Fail("a vertex names one bone twice");
      slots.push_back(slot);
      pos.pairs.push_back({slot, weight});
    }
    mesh.vertices.push_back(AddFrameVertex(frame, v, std::move(pos)));
    // Runs parallel to mesh.vertices, so face corners can index it directly.
    vertexSlots.push_back(slots);
  }
  // Faces by type (the most bones of a corner), then first fit into bone sets.
  struct Set {
    ListBuilder lb;
    std::set<int> bones;
    int type = 0;
    int maxPairs = 0;
  };
  std::vector<Set> sets;
  const int limit = p.options.maxBonesPerList;
  if (limit < 1 || limit > kMaxListBones) Fail("bones per list must be 1 to 54");
  for (size_t t = 0; t < p.indices.size(); t += 3) {
    const int *c = &p.indices[t];
    std::set<int> faceBones;
    int most = 0;
    for (int k = 0; k < 3; ++k) {
      faceBones.insert(vertexSlots[c[k]].begin(), vertexSlots[c[k]].end());
      most = std::max(most, static_cast<int>(vertexSlots[c[k]].size()));
    }
    // Without a forced type the neediest corner decides: corners with 2, 5 and 1 bones make a type
    // 2 face.
    int type = p.options.vertexType != kAuto ? p.options.vertexType : most >= 9 ? 3 : most >= 5 ? 2 : 1;
    if ((type == 1 && most > 4) || (type == 2 && most > 8) || type < 1 || type > 3)
      Fail("a face needs more bones than its list type holds");
    // This counts the distinct bones of all three corners together: three corners of 4 bones each
    // may need 12 entries.
    if (type != 3 && static_cast<int>(faceBones.size()) > limit) Fail("a face has more bones than a list may hold");
    Set *target = nullptr;
    for (Set &s : sets) {
      if (s.type != type || !s.lb.Fits()) continue;
      if (type != 3) {
        // Tries the union on a copy, so a set that turns the face down stays unchanged. With limit
        // 4, a set {0,1,2} accepts face {2,3} but refuses {4,5}.
        std::set<int> joined = s.bones;
        joined.insert(faceBones.begin(), faceBones.end());
        if (static_cast<int>(joined.size()) > limit) continue;
      }
      target = &s;
      break;
    }
    if (!target) {
      sets.push_back({});
      // Taken after the push, which may move the sets; the pointer is not kept beyond this face.
      target = &sets.back();
      target->type = type;
    }
    if (type != 3) target->bones.insert(faceBones.begin(), faceBones.end());
    target->maxPairs = std::max(target->maxPairs, most);
    target->lb.AddFace(c);
  }
  // Lists come out grouped by type, 1 to 3, and in order of creation within a type. The bone set
  // is ordered, so useBones ascends.
  for (int type = 1; type <= 3; ++type)
    for (Set &s : sets) {
      if (s.type != type) continue;
      s.lb.list.vertexType = type;
      if (type == 3) s.lb.list.maxBoneCount = s.maxPairs;
      else s.lb.list.useBones.assign(s.bones.begin(), s.bones.end());
      mesh.lists.push_back(std::move(s.lb.list));
    }
  frame.meshes.push_back(std::move(mesh));
}

// Call it after all frames, meshes and keys are added: inverse bind matrices come from the frame
// transforms as they stand now. The result refers to the builder's own model, not a copy.
Model &Builder::Finish() {
  // Skin bones: one per frame that some skinned vertex follows, in frame order.
  std::set<int> boneFrames;
  for (const PendingMesh &p : pending_) {
    bool skinned = false, loose = false;
    for (const BuildVertex &v : p.vertices) skinned |= !v.bones.empty(), loose |= v.bones.empty();
    if (!skinned) continue;
    // A skinned mesh with some boneless vertices needs a bone for its own frame, which
    // BuildSkinned will look up.
    if (loose) boneFrames.insert(p.frame);
    for (const BuildVertex &v : p.vertices)
      for (auto [f, w] : v.bones) {
        if (f < 0 || f >= static_cast<int>(model.frames.size())) Fail("vertex names a missing bone frame");
        boneFrames.insert(f);
      }
  }
  std::vector<int> boneOfFrame(model.frames.size(), -1);
  // The set iterates in ascending order, which gives the frame order that skin bones must have.
  for (int f : boneFrames) {
    SkinBone b;
    b.frame = f;
    ToMatrix4x3T(Inverse(FrameWorldMatrix(model, f)), b.modelLocalMatrix);
    boneOfFrame[f] = static_cast<int>(model.skinBones.size());
    model.skinBones.push_back(b);
  }
  for (size_t f = 0; f < model.frames.size(); ++f)
    for (const PendingMesh &p : pending_) {
      // Meshes of one frame keep the order in which they were added.
      if (p.frame != static_cast<int>(f)) continue;
      bool skinned = false;
      for (const BuildVertex &v : p.vertices) skinned |= !v.bones.empty();
      if (skinned) BuildSkinned(model.frames[f], p, boneOfFrame);
      else BuildRigid(model.frames[f], p);
    }
  // Emptied so that another call does not build the same meshes twice.
  pending_.clear();
  for (AnimSet &s : model.animSets) {
    float setMax = 0;
    for (Anim &a : s.anims) {
      float last = 0;
      for (const KeySet &k : a.keySets) {
        if (k.num == 0) continue;
        // Evenly spaced keys end at start plus (num - 1) steps: start 0, step 2 and 5 keys end at
        // 8.
        last = std::max(last, k.timeType == 1 ? k.times.back() : k.startTime + k.unitTime * (k.num - 1));
      }
      // Zero counts as unset; a length given beforehand is kept, and also feeds the set's maximum.
      if (a.maxTime == 0) a.maxTime = last;
      setMax = std::max(setMax, a.maxTime);
    }
    if (s.maxTime == 0) s.maxTime = setMax;
  }
  return model;
}

}  // namespace UqMv1
