// The player and the three enemy kinds: skeletons with the frame names the game looks up, skinned box
// figures (head, limbs, a colour scheme per kind), one animation file per animation the tables name
// (Euler rotation keys, hip translation where the body lowers), the animation tables and the event
// tables (footstep sounds, the dive, the attack collider, the knock-back).

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <set>
#include <stdexcept>

#include "Content.h"

namespace content {
namespace {

using UqMv1::Rgbaf;

// ---- Skeletons ----

struct Joint {
  std::string name;    // without the prefix
  std::string parent;  // empty for the root
  Vec3 offset;         // from the parent, in the bind pose (no rotations)
};

// Holds a rig as offsets from parent to child, without rotations. Poses and figures use the bare
// joint names, and the prefix is added only when frames are made, so one set of enemy animations
// fits both enemy rigs.
struct Skeleton {
  std::string prefix;  // put before every name but the root's
  std::vector<Joint> joints;  // depth-first, parents first

  // The root is recognised by having the name of the first joint, so the root must stay first in
  // the list.
  std::string Full(const std::string &name) const { return name == joints[0].name ? name : prefix + name; }
  int Index(const std::string &name) const {
    for (size_t i = 0; i < joints.size(); ++i)
      if (joints[i].name == name) return static_cast<int>(i);
    // A misspelled joint name stops the generator here instead of giving a wrong frame.
    throw std::runtime_error("no joint " + name);
  }
  Vec3 World(const std::string &name) const {
    Vec3 p;
    // Adding offsets up to the root is enough because the bind pose has no rotations. The player's
    // head comes to 10 + 25 + 20 + 12 + 95 = 162 above the ground.
    for (std::string n = name; !n.empty(); n = joints[Index(n)].parent) p = p + joints[Index(n)].offset;
    return p;
  }
  // Frames of a model in skeleton order; returns the frame numbers by joint name.
  std::map<std::string, int> AddFrames(UqMv1::Builder &b) const {
    std::map<std::string, int> frames;
    for (const Joint &j : joints) {
      UqMv1::Transform t;
      t.translate = j.offset;
      // The parent must already be in the map, otherwise at() throws; this is why joints are
      // listed parents first. The map is keyed by the bare name, while the model gets the prefixed
      // one.
      frames[j.name] = b.AddFrame(Full(j.name), j.parent.empty() ? -1 : frames.at(j.parent), t);
    }
    return frames;
  }
};

// The player: Armature at the feet; the frames the game finds by name are head, neck_01, pelvis,
// ball_l, ball_r, hand_l, hand_r. The figure faces -Z, so its left side is +X.
Skeleton PlayerSkeleton() {
  Skeleton s;
  // The leg offsets add up to a foot joint at 95 - 5 - 42 - 42 = 6 above the ground, and the ball
  // of the foot lies at 4. Changing a leg length means changing the pelvis height as well, or the
  // feet leave the ground.
  s.joints = {
      {"Armature", "", {0, 0, 0}},
      {"pelvis", "Armature", {0, 95, 0}},
      {"spine_01", "pelvis", {0, 12, 0}},
      {"spine_02", "spine_01", {0, 20, 0}},
      {"neck_01", "spine_02", {0, 25, 0}},
      {"head", "neck_01", {0, 10, 0}},
      {"clavicle_l", "spine_02", {6, 20, 0}},
      {"upperarm_l", "clavicle_l", {12, 0, 0}},
      {"lowerarm_l", "upperarm_l", {0, -28, 0}},
      {"hand_l", "lowerarm_l", {0, -25, 0}},
      {"clavicle_r", "spine_02", {-6, 20, 0}},
      {"upperarm_r", "clavicle_r", {-12, 0, 0}},
      {"lowerarm_r", "upperarm_r", {0, -28, 0}},
      {"hand_r", "lowerarm_r", {0, -25, 0}},
      {"thigh_l", "pelvis", {10, -5, 0}},
      {"calf_l", "thigh_l", {0, -42, 0}},
      {"foot_l", "calf_l", {0, -42, 0}},
      {"ball_l", "foot_l", {0, -2, -12}},
      {"thigh_r", "pelvis", {-10, -5, 0}},
      {"calf_r", "thigh_r", {0, -42, 0}},
      {"foot_r", "calf_r", {0, -42, 0}},
      {"ball_r", "foot_r", {0, -2, -12}},
  };
  return s;
}

// The enemies: a root frame 0 (the game turns it), then the rig; hipY and the leg lengths set the size.
Skeleton EnemySkeleton(const std::string &prefix, float hipY, float thigh, float shin) {
  Skeleton s;
  s.prefix = prefix;
  // Height of the foot joint left under the leg chain: 100 - 6 - 45 - 42 = 7 for the taller rig
  // and 92 - 6 - 41 - 39 = 6 for the fox. The toe offset below subtracts it again, so the toes end
  // at height 3 in both.
  const float ankle = hipY - 6 - thigh - shin;
  s.joints = {
      {"Armature", "", {0, 0, 0}},
      {"Hips", "Armature", {0, hipY, 0}},
      {"Spine", "Hips", {0, 10, 0}},
      {"Spine1", "Spine", {0, 15, 0}},
      {"Neck", "Spine1", {0, 25, 0}},
      {"Head", "Neck", {0, 12, 0}},
      {"HeadTop_End", "Head", {0, 28, 0}},
      {"LeftShoulder", "Spine1", {8, 22, 0}},
      {"LeftArm", "LeftShoulder", {12, 0, 0}},
      {"LeftForeArm", "LeftArm", {0, -30, 0}},
      {"LeftHand", "LeftForeArm", {0, -27, 0}},
      {"RightShoulder", "Spine1", {-8, 22, 0}},
      {"RightArm", "RightShoulder", {-12, 0, 0}},
      {"RightForeArm", "RightArm", {0, -30, 0}},
      {"RightHand", "RightForeArm", {0, -27, 0}},
      {"LeftUpLeg", "Hips", {10, -6, 0}},
      {"LeftLeg", "LeftUpLeg", {0, -thigh, 0}},
      {"LeftFoot", "LeftLeg", {0, -shin, 0}},
      {"LeftToeBase", "LeftFoot", {0, -ankle + 3, -12}},
      {"RightUpLeg", "Hips", {-10, -6, 0}},
      {"RightLeg", "RightUpLeg", {0, -thigh, 0}},
      {"RightFoot", "RightLeg", {0, -shin, 0}},
      {"RightToeBase", "RightFoot", {0, -ankle + 3, -12}},
  };
  return s;
}

Skeleton TimClaireSkeleton() { return EnemySkeleton("mixamorig6:", 100, 45, 42); }
Skeleton FoxSkeleton() { return EnemySkeleton("mixamorig:", 92, 41, 39); }

// ---- Figures ----

Weights One(int frame) { return {{frame, 1.0f}}; }
// Used for the start of a limb at a joint, so that its corners follow both bones equally and the
// bend stays closed. The two weights add up to 1.
Weights Half(int a, int b) { return {{a, 0.5f}, {b, 0.5f}}; }

// Collects one character: the constructor adds the frames, Material registers the colours, M
// gathers geometry per material and Finish turns it into meshes. Materials must be registered
// before Finish, because geometry under an unregistered name is not added to the model.
struct Figure {
  UqMv1::Builder b;
  std::map<std::string, int> frame;
  std::map<std::string, int> material;
  std::map<std::string, MeshBuilder> meshes;  // by material name
  // Held by reference, so the skeleton must outlive the figure.
  const Skeleton &skel;
  explicit Figure(const Skeleton &s) : skel(s) { frame = s.AddFrames(b); }
  Vec3 W(const std::string &j) const { return skel.World(j); }
  int F(const std::string &j) const { return frame.at(j); }
  // Creates an empty builder on the first use of a name; Finish skips those that stay empty.
  MeshBuilder &M(const std::string &mat) { return meshes[mat]; }
  // The play scene's light is a dim blue night light: a little self-light keeps the colours readable.
  void Material(const std::string &name, Rgbaf c, Rgbaf emissive = {}) {
    material[name] = b.AddMaterial(name, c);
    // An alpha of 0 counts as no emissive given, so a caller with its own glow must pass a
    // non-zero alpha. The shirt colour 0.2, 0.55, 0.85 then gets 0.06, 0.165, 0.255.
    if (emissive.a == 0) emissive = {c.r * 0.3f, c.g * 0.3f, c.b * 0.3f, 1};
    b.model.materials[material[name]].emissive = emissive;
    b.model.materials[material[name]].specular = {0.2f, 0.2f, 0.2f, 1};
    b.model.materials[material[name]].power = 10;
  }
  // One skinned mesh per material on the root frame, in material order.
  UqMv1::Model &Finish() {
    // The map runs by name, which would put "Eyes" before "Skin". Sorting by material index brings
    // back the order in which the materials were registered.
    std::vector<std::pair<int, std::string>> order;
    for (auto &[name, index] : material) order.push_back({index, name});
    std::sort(order.begin(), order.end());
    for (auto &[index, name] : order)
      if (!meshes[name].Empty()) b.AddMesh(0, index, meshes[name].vertices, meshes[name].indices);
    return b.Finish();
  }
};

// Builds the player from boxes, limbs and ellipsoids placed at the bind positions of the joints,
// each part bound to the frame it should follow. Sizes are fixed numbers, so a change to the
// skeleton moves the parts but does not resize the boxes.
void PlayerFigure(Figure &g) {
  g.Material("Skin", {0.98f, 0.8f, 0.66f, 1});  // material 0: the game sets its emissive every draw
  g.Material("Shirt", {0.2f, 0.55f, 0.85f, 1});
  g.Material("Trousers", {0.15f, 0.18f, 0.3f, 1});
  g.Material("Shoes", {0.35f, 0.22f, 0.12f, 1});
  g.Material("Hair", {0.25f, 0.15f, 0.08f, 1});
  g.Material("Eyes", {0.05f, 0.05f, 0.08f, 1});
  const Vec3 pelvis = g.W("pelvis"), neck = g.W("neck_01"), head = g.W("head");
  g.M("Trousers").Box(pelvis + Vec3{-16, -10, -10}, pelvis + Vec3{16, 8, 10}, One(g.F("pelvis")));
  // The lower corners follow the pelvis and the upper ones the first spine joint, so the shirt
  // stretches when the body bends and does not come loose from the trousers.
  g.M("Shirt").Limb(pelvis + Vec3{0, 6, 0}, g.W("spine_02"), 31, 19, One(g.F("spine_01")), One(g.F("pelvis")));
  g.M("Shirt").Limb(g.W("spine_02"), neck, 34, 20, One(g.F("spine_02")), Half(g.F("spine_01"), g.F("spine_02")));
  g.M("Skin").Limb(neck, head + Vec3{0, 4, 0}, 9, 9, One(g.F("neck_01")));
  g.M("Skin").Ellipsoid(head + Vec3{0, 11, -1}, {11, 13, 12}, 10, 7, One(g.F("head")));
  g.M("Hair").Ellipsoid(head + Vec3{0, 16, 2}, {12, 10, 12}, 10, 5, One(g.F("head")));
  // The head ellipsoid is centred at z -1 with radius 12 and so ends at -13. The eye boxes reach
  // -14.2 and stand out of the face.
  for (float x : {-4.5f, 4.5f})
    g.M("Eyes").Box(head + Vec3{x - 1.5f, 11.5f, -14.2f}, head + Vec3{x + 1.5f, 15, -12}, One(g.F("head")));
  // Both sides share one set of measures; only the joint names differ, with j turning "hand" into
  // "hand_l" or "hand_r".
  for (const char *side : {"_l", "_r"}) {
    auto j = [&](const char *n) { return std::string(n) + side; };
    g.M("Shirt").Limb(g.W(j("clavicle")), g.W(j("upperarm")) + Vec3{0, -4, 0}, 12, 12, One(g.F(j("clavicle"))));
    g.M("Shirt").Limb(g.W(j("upperarm")) + Vec3{0, 3, 0}, g.W(j("lowerarm")), 10, 10, One(g.F(j("upperarm"))));
    g.M("Skin").Limb(g.W(j("lowerarm")), g.W(j("hand")), 8, 8, One(g.F(j("lowerarm"))),
                     Half(g.F(j("upperarm")), g.F(j("lowerarm"))));
    const Vec3 hand = g.W(j("hand"));
    // The hand joint is the wrist, so the box hangs 13 below it.
    g.M("Skin").Box(hand + Vec3{-3.5f, -13, -4}, hand + Vec3{3.5f, 0, 3}, One(g.F(j("hand"))));
    g.M("Trousers").Limb(g.W(j("thigh")) + Vec3{0, 4, 0}, g.W(j("calf")), 14, 14, One(g.F(j("thigh"))));
    g.M("Trousers").Limb(g.W(j("calf")), g.W(j("foot")), 12, 12, One(g.F(j("calf"))),
                         Half(g.F(j("thigh")), g.F(j("calf"))));
    const Vec3 foot = g.W(j("foot"));
    // The lower edge is the absolute height 0 and not relative to the foot joint, which puts the
    // soles on the ground in the bind pose. The box reaches further toward -Z because the figure
    // faces that way.
    g.M("Shoes").Box({foot.x - 6, 0, foot.z - 18}, {foot.x + 6, foot.y + 4, foot.z + 5}, One(g.F(j("foot"))));
  }
}

// Colours and shape of one enemy. The accent colours different parts by kind: the tie of tim, the
// hair of claire, and the feet, tail and chest patch of the fox.
struct EnemyLook {
  Rgbaf body, limbs, skin, eyes, accent;
  enum { kTim, kClaire, kFox } kind;
};

void EnemyFigure(Figure &g, const EnemyLook &look) {
  g.Material("Body", look.body);
  g.Material("Limbs", look.limbs);
  g.Material("Skin", look.skin);
  // The eyes pass their own emissive at 0.8 of their colour, against 0.3 for the other materials,
  // so they shine in the dim scene.
  g.Material("Eyes", look.eyes, {look.eyes.r * 0.8f, look.eyes.g * 0.8f, look.eyes.b * 0.8f, 1});
  g.Material("Accent", look.accent);
  // Mesh 0 on frame 0: the whole-body box the game takes for culling and picking (zero-area triangles).
  {
    const float top = g.W("HeadTop_End").y + 12;
    UqMv1::BuildVertex lo, hi;
    lo.position = {-45, 0, -35};
    hi.position = {45, top, 35};
    lo.normal = hi.normal = {0, 1, 0};
    // Goes straight into the builder here, before Finish adds the material meshes, because the box
    // has to be mesh 0. Two opposite corners are enough to span the bounds, and the repeated one
    // leaves nothing to see.
    g.b.AddMesh(0, g.material["Body"], {lo, hi, hi}, {0, 1, 2});
  }
  const Vec3 hips = g.W("Hips"), neck = g.W("Neck"), head = g.W("Head");
  g.M("Limbs").Box(hips + Vec3{-15, -10, -10}, hips + Vec3{15, 8, 10}, One(g.F("Hips")));
  g.M("Body").Limb(hips + Vec3{0, 6, 0}, g.W("Spine1"), 30, 18, One(g.F("Spine")), One(g.F("Hips")));
  g.M("Body").Limb(g.W("Spine1"), neck, 34, 20, One(g.F("Spine1")), Half(g.F("Spine"), g.F("Spine1")));
  g.M("Skin").Limb(neck, head + Vec3{0, 3, 0}, 9, 9, One(g.F("Neck")));
  const int headFrame = g.F("Head");
  // The enemy rigs name the side in front, so j makes "LeftArm" where the player's helper makes
  // "upperarm_l".
  for (const char *side : {"Left", "Right"}) {
    auto j = [&](const char *n) { return std::string(side) + n; };
    g.M("Body").Limb(g.W(j("Shoulder")), g.W(j("Arm")) + Vec3{0, -4, 0}, 12, 12, One(g.F(j("Shoulder"))));
    g.M("Limbs").Limb(g.W(j("Arm")) + Vec3{0, 3, 0}, g.W(j("ForeArm")), 10, 10, One(g.F(j("Arm"))));
    g.M("Limbs").Limb(g.W(j("ForeArm")), g.W(j("Hand")), 8, 8, One(g.F(j("ForeArm"))),
                      Half(g.F(j("Arm")), g.F(j("ForeArm"))));
    const Vec3 hand = g.W(j("Hand"));
    g.M("Skin").Box(hand + Vec3{-3.5f, -13, -4}, hand + Vec3{3.5f, 0, 3}, One(g.F(j("Hand"))));
    g.M("Limbs").Limb(g.W(j("UpLeg")) + Vec3{0, 4, 0}, g.W(j("Leg")), 14, 14, One(g.F(j("UpLeg"))));
    g.M("Limbs").Limb(g.W(j("Leg")), g.W(j("Foot")), 12, 12, One(g.F(j("Leg"))), Half(g.F(j("UpLeg")), g.F(j("Leg"))));
    const Vec3 foot = g.W(j("Foot"));
    // The fox gets feet in the accent colour; the others continue the colour of their legs.
    g.M(look.kind == EnemyLook::kFox ? "Accent" : "Limbs")
        .Box({foot.x - 6, 0, foot.z - 18}, {foot.x + 6, foot.y + 4, foot.z + 5}, One(g.F(j("Foot"))));
  }
  const float eyeY = 12;
  for (float x : {-4.5f, 4.5f})
    g.M("Eyes").Box(head + Vec3{x - 2, eyeY - 1.5f, -13.5f}, head + Vec3{x + 2, eyeY + 1.5f, -11}, One(headFrame));
  switch (look.kind) {
    case EnemyLook::kTim:
      // A long pale head under a tall hat, and a tie.
      g.M("Skin").Ellipsoid(head + Vec3{0, 12, -1}, {10, 15, 11}, 10, 7, One(headFrame));
      g.M("Limbs").Box(head + Vec3{-14, 23, -14}, head + Vec3{14, 25, 14}, One(headFrame));
      g.M("Limbs").Box(head + Vec3{-9, 25, -9}, head + Vec3{9, 42, 9}, One(headFrame));
      // The chest is 20 deep and its front lies at z -10. The tie spans -10.8 to -10.2, just in
      // front of it, so the two surfaces do not share a plane and flicker.
      g.M("Accent").Box(g.W("Spine1") + Vec3{-2.5f, -10, -10.8f}, neck + Vec3{2.5f, -2, -10.2f}, One(g.F("Spine1")));
      break;
    case EnemyLook::kClaire:
      // A round head with long hair down the back and a wide skirt.
      g.M("Skin").Ellipsoid(head + Vec3{0, 11, -1}, {11, 13, 11}, 10, 7, One(headFrame));
      g.M("Accent").Ellipsoid(head + Vec3{0, 12, 4}, {13, 14, 11}, 10, 6, One(headFrame));
      g.M("Accent").Box(head + Vec3{-11, -16, 4}, head + Vec3{11, 10, 13}, One(headFrame));
      g.M("Body").Pyramid(hips + Vec3{0, -45, 0}, 26, hips + Vec3{0, 18, 0}, One(g.F("Hips")));
      break;
    case EnemyLook::kFox:
      // A snout, pointed ears and a bushy tail.
      g.M("Skin").Ellipsoid(head + Vec3{0, 10, 0}, {12, 12, 12}, 10, 7, One(headFrame));
      g.M("Skin").Box(head + Vec3{-4, 3, -20}, head + Vec3{4, 10, -9}, One(headFrame));
      g.M("Eyes").Box(head + Vec3{-1.5f, 7, -21}, head + Vec3{1.5f, 10, -19.5f}, One(headFrame));
      g.M("Skin").Pyramid(head + Vec3{-7, 19, 0}, 4.5f, head + Vec3{-9, 32, 1}, One(headFrame));
      g.M("Skin").Pyramid(head + Vec3{7, 19, 0}, 4.5f, head + Vec3{9, 32, 1}, One(headFrame));
      // The centre at z 32 with a radius of 26 places the tail between 6 and 58 behind the hips,
      // as the figure faces -Z. It hangs on the hips frame and so turns with the body.
      g.M("Accent").Ellipsoid(hips + Vec3{0, -5, 32}, {9, 9, 26}, 8, 6, One(g.F("Hips")));
      g.M("Accent").Box(g.W("Spine1") + Vec3{-10, -14, -10.6f}, neck + Vec3{10, -4, -10.1f}, One(g.F("Spine1")));
      break;
  }
}

// ---- Animations ----

using Rotations = std::map<std::string, Vec3>;  // joint -> Euler X, Y, Z in degrees

// One key pose. A joint missing from rot stands at zero rotation at this time, it does not keep
// the angle of the pose before. An empty map is therefore the bind pose.
struct Pose {
  float time;
  Rotations rot;
  Vec3 move;  // hips (pelvis) offset from the bind position
};

// One animation before it becomes a model. Poses must be in time order and begin at 0; a one-shot
// animation must also have a pose exactly at its length, while a loop may leave that one out.
struct AnimSpec {
  std::string name;
  float length;
  bool loop;
  std::vector<Pose> poses;
  std::vector<std::pair<float, std::string>> sounds;  // footstep events (time, movement name)
  AnimSpec(std::string n, float len, bool loops, std::vector<Pose> p,
           std::vector<std::pair<float, std::string>> s = {})
      : name(std::move(n)), length(len), loop(loops), poses(std::move(p)), sounds(std::move(s)) {}
};

// Left/right swap of a pose: names swapped, the Y and Z angles negated.
Rotations Mirror(const Rotations &r, bool enemy) {
  Rotations out;
  for (auto [name, a] : r) {
    std::string n = name;
    if (enemy) {
      if (n.rfind("Left", 0) == 0) n = "Right" + n.substr(4);
      else if (n.rfind("Right", 0) == 0) n = "Left" + n.substr(5);
    } else if (n.size() > 2 && n[n.size() - 2] == '_') {
      // Only names with an underscore before the last letter are swapped: "thigh_l" becomes
      // "thigh_r", while "spine_01" keeps its name and just has its angles changed.
      n.back() = n.back() == 'l' ? 'r' : n.back() == 'r' ? 'l' : n.back();
    }
    // Mirroring across the body's middle plane keeps the forward and backward swing about X and
    // reverses turning and leaning. A spine of {-3, 6, 0} becomes {-3, -6, 0}.
    out[n] = {a.x, -a.y, -a.z};
  }
  return out;
}

// Joins several partial poses (later entries win).
Rotations Join(std::initializer_list<Rotations> parts) {
  Rotations out;
  for (const Rotations &p : parts)
    for (auto &[k, v] : p) out[k] = v;
  return out;
}

// The animation file: the same frames as the figure, one set, explicit-time Euler keys per driven
// frame, translation keys on the hips where the pose moves them.
UqMv1::Model AnimationModel(const Skeleton &s, const AnimSpec &spec, const std::string &hips) {
  UqMv1::Builder b;
  const std::map<std::string, int> frames = s.AddFrames(b);
  const int set = b.AddAnimSet(spec.name);
  // A copy, because a loop may get a closing pose that the caller's data does not have.
  std::vector<Pose> poses = spec.poses;
  if (poses.empty() || poses.front().time != 0) throw std::runtime_error(spec.name + ": no pose at time 0");
  // A walk of length 64 has poses at 0, 16, 32 and 48. The first is repeated at 64, so the last
  // quarter leads back to the start without a jump.
  if (spec.loop && poses.back().time < spec.length) poses.push_back({spec.length, poses.front().rot, poses.front().move});
  // The comparison is exact, so the last time has to be written as the same value as the length.
  if (poses.back().time != spec.length) throw std::runtime_error(spec.name + ": the last pose is not at the end");
  std::set<std::string> driven;
  bool moves = false;
  for (const Pose &p : poses) {
    // Gathers each joint that occurs in at least one pose. Every one of them gets a key at every
    // pose time, and joints named nowhere get no track.
    for (auto &[k, v] : p.rot) driven.insert(k);
    moves |= p.move.x != 0 || p.move.y != 0 || p.move.z != 0;
  }
  std::vector<float> times;
  for (const Pose &p : poses) times.push_back(p.time);
  for (const std::string &j : driven) {
    std::vector<Vec3> angles;
    for (const Pose &p : poses) {
      auto it = p.rot.find(j);
      const Vec3 d = it == p.rot.end() ? Vec3{} : it->second;
      angles.push_back({Deg(d.x), Deg(d.y), Deg(d.z)});
    }
    // Steps of more than a quarter turn would send the set through the slower matrix-blend path.
    for (size_t i = 1; i < angles.size(); ++i) {
      const Vec3 d = angles[i] - angles[i - 1];
      // The limit of 1.55 radians is about 88.8 degrees, so a step of 85 degrees passes and one of
      // 89 throws. A wider swing needs another pose in between.
      if (std::fabs(d.x) > 1.55f || std::fabs(d.y) > 1.55f || std::fabs(d.z) > 1.55f)
        throw std::runtime_error(spec.name + ": a step over a quarter turn on " + j);
    }
    b.AddEulerKeys(set, frames.at(j), times, angles);
  }
  if (moves) {
    std::vector<Vec3> at;
    // The keys hold the full translation of the frame, so the bind offset is added to each move: a
    // crouch of -33 puts the player's pelvis at 95 - 33 = 62. Without it the body would sink to
    // the root.
    const Vec3 bind = s.joints[s.Index(hips)].offset;
    for (const Pose &p : poses) at.push_back(bind + p.move);
    b.AddTranslateKeys(set, frames.at(hips), times, at);
  }
  UqMv1::Model &m = b.Finish();
  // Sets the end time of the set and of each track to the length from the table, whatever their
  // keys gave.
  m.animSets[0].maxTime = spec.length;
  for (UqMv1::Anim &a : m.animSets[0].anims) a.maxTime = spec.length;
  return m;
}

// A stride cycle from two key poses (contact, passing) and their mirror images.
std::vector<Pose> Cycle(float length, const Rotations &contact, const Rotations &passing, bool enemy,
                        const Rotations &base = {}, Vec3 move = {}) {
  // The four poses lie a quarter apart, the second half being the first with left and right
  // swapped. The pose at the full length is left to AnimationModel, so the animation must be
  // marked as a loop.
  const float q = length / 4;
  // The base comes first, so the stride wins where both name a joint. The move is used unmirrored
  // in all four poses, which suits the purely vertical moves the callers pass.
  return {{0, Join({base, contact}), move},
          {q, Join({base, passing}), move},
          {2 * q, Join({Mirror(base, enemy), Mirror(contact, enemy)}), move},
          {3 * q, Join({Mirror(base, enemy), Mirror(passing, enemy)}), move}};
}

// Symmetric pose helpers (left as given, right mirrored).
Rotations Both(const std::string &left, const std::string &right, Vec3 a) {
  // The angles are given for the left side; a sideways angle of 10 becomes -10 on the right, so
  // both limbs spread outward or inward together.
  return {{left, a}, {right, {a.x, -a.y, -a.z}}};
}

// ---- Player animations ----

std::vector<AnimSpec> PlayerAnimations() {
  // The three angles are bends about X, and the 3 degrees about Z on the thigh set the legs
  // slightly apart.
  auto legs = [](float thigh, float calf, float foot) {
    return Join({Both("thigh_l", "thigh_r", {thigh, 0, 3}), Both("calf_l", "calf_r", {calf, 0, 0}),
                 Both("foot_l", "foot_r", {foot, 0, 0})});
  };
  auto arms = [](float up, float side, float elbow) {
    return Join({Both("upperarm_l", "upperarm_r", {up, 0, side}), Both("lowerarm_l", "lowerarm_r", {elbow, 0, 0})});
  };
  // The leg angles 70, -105 and 35 add up to 0, which keeps the feet level with the ground. The
  // head turns back the 25 degrees that the spine bends, so the player still looks ahead.
  const Rotations crouch = Join({legs(70, -105, 35), arms(20, 10, 50), {{"spine_01", {-25, 0, 0}}, {"head", {25, 0, 0}}}});
  const Rotations cover = Join({legs(50, -85, 35), arms(160, 10, 20), {{"spine_01", {-15, 0, 0}}, {"head", {10, 0, 0}}}});
  // The drop has to go with the leg angles. With 70 and -105 the two leg parts of 42 reach only
  // about 49 down instead of 84, so the pelvis comes down by a similar amount, and the shallower
  // cover pose needs less.
  const Vec3 crouchMove{0, -33, 0}, coverMove{0, -20, 0};
  const Rotations lying = Join({{{"pelvis", {90, 0, 0}}, {"head", {-15, 0, 0}}}, legs(5, -10, 5), arms(0, 12, 10)});
  const Vec3 lyingMove{0, -82, 0};

  std::vector<AnimSpec> a;
  a.push_back({"stand_idle", 120, true,
               {{0, arms(0, 6, 8), {}},
                {60, Join({arms(0, 8, 10), {{"spine_01", {-2, 0, 0}}, {"spine_02", {-1, 0, 0}}, {"head", {3, 0, 0}}}}), {}}}});
  // The footstep times 2 and 32 lie half a cycle of 60 apart, just after each of the two contact
  // poses. A new length means new sound times.
  a.push_back({"stand_walk", 60, true,
               Cycle(60,
                     {{"thigh_l", {28, 0, 0}}, {"calf_l", {-4, 0, 0}}, {"foot_l", {-12, 0, 0}},
                      {"thigh_r", {-22, 0, 0}}, {"calf_r", {-18, 0, 0}}, {"foot_r", {20, 0, 0}},
                      {"upperarm_l", {-22, 0, 5}}, {"upperarm_r", {22, 0, -5}}, {"lowerarm_l", {10, 0, 0}},
                      {"lowerarm_r", {25, 0, 0}}, {"spine_01", {-3, 6, 0}}},
                     {{"thigh_l", {0, 0, 0}}, {"calf_l", {-5, 0, 0}}, {"thigh_r", {22, 0, 0}},
                      {"calf_r", {-55, 0, 0}}, {"foot_r", {20, 0, 0}}, {"upperarm_l", {0, 0, 5}},
                      {"upperarm_r", {0, 0, -5}}, {"lowerarm_l", {15, 0, 0}}, {"lowerarm_r", {15, 0, 0}},
                      {"spine_01", {-3, 0, 0}}},
                     false),
               {{2, "stand_walk"}, {32, "stand_walk"}}});
  a.push_back({"stand_run", 36, true,
               Cycle(36,
                     {{"thigh_l", {50, 0, 0}}, {"calf_l", {-25, 0, 0}}, {"foot_l", {-10, 0, 0}},
                      {"thigh_r", {-30, 0, 0}}, {"calf_r", {-75, 0, 0}}, {"foot_r", {30, 0, 0}},
                      {"upperarm_l", {-45, 0, 8}}, {"upperarm_r", {45, 0, -8}}, {"lowerarm_l", {75, 0, 0}},
                      {"lowerarm_r", {85, 0, 0}}, {"spine_01", {-12, 8, 0}}, {"head", {10, 0, 0}}},
                     {{"thigh_l", {10, 0, 0}}, {"calf_l", {-20, 0, 0}}, {"thigh_r", {30, 0, 0}},
                      {"calf_r", {-100, 0, 0}}, {"foot_r", {20, 0, 0}}, {"upperarm_l", {0, 0, 8}},
                      {"upperarm_r", {0, 0, -8}}, {"lowerarm_l", {80, 0, 0}}, {"lowerarm_r", {80, 0, 0}},
                      {"spine_01", {-12, 0, 0}}, {"head", {10, 0, 0}}},
                     false),
               {{2, "stand_run"}, {20, "stand_run"}}});
  // The second pose changes the spine and the head by 2 degrees in opposite directions, a breath
  // that leaves the view level.
  a.push_back({"crouch_idle", 120, true,
               {{0, crouch, crouchMove},
                {60, Join({crouch, {{"spine_01", {-27, 0, 0}}, {"head", {27, 0, 0}}}}), crouchMove}}});
  // A crouched stride: legs swing about the posture's bend, feet kept level with the ground.
  auto crouchStep = [&](const char *name, float len, float swing, float lift, const Rotations &base, Vec3 move,
                        float thigh, float calf) {
    auto leg = [](const char *side, float t, float c) {
      // The foot takes back the sum of thigh and calf: 85 and -100 give a foot angle of 15, so the
      // three add up to 0 at each key pose.
      const std::string s(side);
      return Rotations{{"thigh" + s, {t, 0, 0}}, {"calf" + s, {c, 0, 0}}, {"foot" + s, {-(t + c), 0, 0}}};
    };
    // For the crouched walk the contact pose has thighs at 85 and 55 about the bend of 70, and
    // calves at -100 and -115. In the passing pose the left leg stands at the plain bend and the
    // right calf is lifted to -120.
    const Rotations contact = Join({leg("_l", thigh + swing, calf + 5), leg("_r", thigh - swing, calf - 10)});
    const Rotations passing = Join({leg("_l", thigh, calf), leg("_r", thigh + 5, calf - lift)});
    AnimSpec s(name, len, true, Cycle(len, contact, passing, false, base, move));
    // The animation name also serves as the movement name of the sound. The second step follows
    // half a length later, so a walk of 70 sounds at 2 and 37.
    s.sounds = {{2, name}, {2 + len / 2, name}};
    return s;
  };
  Rotations crouchTop = crouch, coverTop = cover;
  // The stride supplies thigh, calf and foot of both sides itself, so the base keeps just the
  // posture of the upper body.
  for (Rotations *r : {&crouchTop, &coverTop})
    for (const char *j : {"thigh_l", "thigh_r", "calf_l", "calf_r", "foot_l", "foot_r"}) r->erase(j);
  a.push_back(crouchStep("crouch_walk", 70, 15, 15, crouchTop, crouchMove, 70, -105));
  a.push_back(crouchStep("crouch_run", 50, 25, 25, Join({crouchTop, arms(25, 10, 70)}), crouchMove, 70, -105));
  a.push_back({"cover_idle", 120, true,
               {{0, cover, coverMove}, {60, Join({cover, arms(156, 12, 24)}), coverMove}}});
  a.push_back(crouchStep("cover_walk", 70, 12, 12, coverTop, coverMove, 50, -85));
  a.push_back(crouchStep("cover_run", 50, 20, 20, coverTop, coverMove, 50, -85));
  // Put on: bend down, take the object at t 40 (hands low), lift it over the head by t 55, lower it over
  // the body into the cover pose.
  a.push_back({"wear", 80, false,
               {{0, {}, {}},
                {15, Join({legs(45, -70, 25), arms(55, 10, 10), {{"spine_01", {-45, 0, 0}}, {"spine_02", {-20, 0, 0}}}}), {0, -15, 0}},
                {30, Join({legs(60, -95, 35), arms(85, 15, 5), {{"spine_01", {-60, 0, 0}}, {"spine_02", {-25, 0, 0}}}}), {0, -25, 0}},
                {40, Join({legs(60, -95, 35), arms(85, 15, 5), {{"spine_01", {-60, 0, 0}}, {"spine_02", {-25, 0, 0}}}}), {0, -25, 0}},
                {48, Join({legs(50, -80, 30), arms(130, 12, 30), {{"spine_01", {-30, 0, 0}}, {"spine_02", {-10, 0, 0}}}}), {0, -17, 0}},
                {55, Join({legs(45, -75, 30), arms(165, 10, 15), {{"spine_01", {-10, 0, 0}}}}), {0, -15, 0}},
                {70, cover, coverMove},
                {80, cover, coverMove}}});
  // Caught: thrown back, falling onto the back, lying, struggling, getting up.
  a.push_back({"blow", 40, false,
               {{0, {}, {}},
                {8, Join({{{"pelvis", {25, 0, 0}}, {"spine_01", {15, 0, 0}}, {"head", {20, 0, 0}}}, arms(40, 60, 20), legs(20, -10, 0)}), {}},
                {25, Join({{{"pelvis", {50, 0, 0}}, {"spine_01", {10, 0, 0}}, {"head", {10, 0, 0}}}, arms(60, 50, 30), legs(60, -20, 0)}), {0, -35, 0}},
                {40, Join({{{"pelvis", {70, 0, 0}}, {"head", {0, 0, 0}}}, arms(40, 40, 20), legs(70, -10, 0)}), {0, -60, 0}}}});
  a.push_back({"lie_upward", 40, false,
               {{0, Join({{{"pelvis", {70, 0, 0}}}, arms(40, 40, 20), legs(70, -10, 0)}), {0, -60, 0}},
                {20, Join({{{"pelvis", {85, 0, 0}}, {"head", {-10, 0, 0}}}, arms(15, 25, 15), legs(30, -10, 5)}), {0, -75, 0}},
                {40, lying, lyingMove}}});
  a.push_back({"lying", 60, true,
               {{0, lying, lyingMove}, {30, Join({lying, {{"spine_02", {-4, 0, 0}}, {"head", {-18, 0, 0}}}}), lyingMove}}});
  // The two poses swap the raised arm, the drawn-up leg and the side the head turns to. Both keep
  // the lying move, so the body stays on the ground.
  a.push_back({"resist", 30, false,
               {{0, Join({lying, {{"upperarm_l", {60, 0, 20}}, {"lowerarm_l", {80, 0, 0}}, {"upperarm_r", {20, 0, -30}},
                                  {"thigh_l", {30, 0, 0}}, {"calf_l", {-40, 0, 0}}, {"head", {-15, 20, 0}}}}), lyingMove},
                {30, Join({lying, {{"upperarm_l", {20, 0, 30}}, {"upperarm_r", {60, 0, -20}}, {"lowerarm_r", {80, 0, 0}},
                                   {"thigh_r", {30, 0, 0}}, {"calf_r", {-40, 0, 0}}, {"head", {-15, -20, 0}}}}), lyingMove}}});
  // Starts from the lying pose and ends in the bind pose. The pelvis offset rises from -82 through
  // -65, -55, -35 and -15 to 0 while the knees bend and stretch again.
  a.push_back({"resist_stand", 60, false,
               {{0, lying, lyingMove},
                {15, Join({{{"pelvis", {45, 0, 0}}, {"spine_01", {-30, 0, 0}}}, legs(45, -10, 0), arms(-30, 15, 10)}), {0, -65, 0}},
                {22, Join({{{"pelvis", {20, 0, 0}}, {"spine_01", {-30, 0, 0}}}, legs(70, -70, 20), arms(0, 15, 20)}), {0, -55, 0}},
                {35, Join({{{"spine_01", {-30, 0, 0}}}, legs(80, -115, 35), arms(20, 10, 30)}), {0, -35, 0}},
                {48, Join({{{"spine_01", {-10, 0, 0}}}, legs(40, -55, 15), arms(5, 8, 15)}), {0, -15, 0}},
                {60, {}, {}}}});
  return a;
}

// ---- Enemy animations ----

std::vector<AnimSpec> EnemyAnimations() {
  // The same helpers as for the player, with the enemy joint names. These names carry no prefix,
  // as AnimationModel looks them up by bare name.
  auto legs = [](float up, float leg, float foot) {
    return Join({Both("LeftUpLeg", "RightUpLeg", {up, 0, 3}), Both("LeftLeg", "RightLeg", {leg, 0, 0}),
                 Both("LeftFoot", "RightFoot", {foot, 0, 0})});
  };
  auto arms = [](float up, float side, float elbow) {
    return Join({Both("LeftArm", "RightArm", {up, 0, side}), Both("LeftForeArm", "RightForeArm", {elbow, 0, 0})});
  };
  const Rotations kneel = Join({legs(80, -130, 50), {{"Spine", {-35, 0, 0}}}});
  // The spine of -45 replaces the -35 of the kneeling pose, as the later part wins. The head is
  // raised by 30 to look at the victim.
  const Rotations strangle = Join({kneel, arms(80, 5, 20), {{"Spine", {-45, 0, 0}}, {"Head", {30, 0, 0}}}});
  const Vec3 kneelMove{0, -45, 0};
  // The hips turn by -90 where the player's lying pose turns by +90, so the enemy lies on its
  // front. The head is bent back by 50.
  const Rotations down = Join({{{"Hips", {-90, 0, 0}}, {"Head", {50, 0, 0}}}, arms(165, 20, 0), legs(0, -5, 10)});
  const Vec3 downMove{0, -85, 0};
  const Rotations crouch = Join({legs(90, -120, 30), arms(20, 10, 20), {{"Spine", {-20, 0, 0}}}});
  const Vec3 crouchMove{0, -45, 0};

  std::vector<AnimSpec> a;
  a.push_back({"IDLE", 120, true,
               {{0, arms(0, 8, 10), {}},
                {60, Join({arms(0, 10, 12), {{"Spine", {-3, 0, 0}}, {"Head", {4, 8, 0}}}}), {}}}});
  // The enemy flag makes Mirror swap "Left" and "Right" at the start of the names. Without it the
  // second half of the stride would repeat the same leg.
  a.push_back({"WALK", 64, true,
               Cycle(64,
                     {{"LeftUpLeg", {22, 0, 0}}, {"LeftLeg", {-4, 0, 0}}, {"LeftFoot", {-10, 0, 0}},
                      {"RightUpLeg", {-18, 0, 0}}, {"RightLeg", {-15, 0, 0}}, {"RightFoot", {18, 0, 0}},
                      {"LeftArm", {-18, 0, 6}}, {"RightArm", {18, 0, -6}}, {"LeftForeArm", {10, 0, 0}},
                      {"RightForeArm", {20, 0, 0}}},
                     {{"LeftUpLeg", {0, 0, 0}}, {"LeftLeg", {-5, 0, 0}}, {"RightUpLeg", {18, 0, 0}},
                      {"RightLeg", {-45, 0, 0}}, {"RightFoot", {15, 0, 0}}, {"LeftArm", {0, 0, 6}},
                      {"RightArm", {0, 0, -6}}, {"LeftForeArm", {12, 0, 0}}, {"RightForeArm", {12, 0, 0}}},
                     true)});
  a.push_back({"RUN", 36, true,
               Cycle(36,
                     {{"LeftUpLeg", {50, 0, 0}}, {"LeftLeg", {-25, 0, 0}}, {"LeftFoot", {-10, 0, 0}},
                      {"RightUpLeg", {-30, 0, 0}}, {"RightLeg", {-75, 0, 0}}, {"RightFoot", {30, 0, 0}},
                      {"LeftArm", {-45, 0, 8}}, {"RightArm", {45, 0, -8}}, {"LeftForeArm", {75, 0, 0}},
                      {"RightForeArm", {85, 0, 0}}, {"Spine", {-15, 0, 0}}, {"Head", {12, 0, 0}}},
                     {{"LeftUpLeg", {10, 0, 0}}, {"LeftLeg", {-20, 0, 0}}, {"RightUpLeg", {30, 0, 0}},
                      {"RightLeg", {-100, 0, 0}}, {"RightFoot", {20, 0, 0}}, {"LeftArm", {0, 0, 8}},
                      {"RightArm", {0, 0, -8}}, {"LeftForeArm", {80, 0, 0}}, {"RightForeArm", {80, 0, 0}},
                      {"Spine", {-15, 0, 0}}, {"Head", {12, 0, 0}}},
                     true)});
  // Each look to the side is held by two equal poses, from 25 to 45 and from 70 to 95. The head
  // turns from 40 to -40 between them, and these 80 degrees are just under the limit that
  // AnimationModel checks.
  a.push_back({"SEEK", 120, false,
               {{0, {}, {}},
                {25, {{"Spine1", {0, 25, 0}}, {"Head", {0, 40, 0}}}, {}},
                {45, {{"Spine1", {0, 25, 0}}, {"Head", {0, 40, 0}}}, {}},
                {70, {{"Spine1", {0, -25, 0}}, {"Head", {0, -40, 0}}}, {}},
                {95, {{"Spine1", {0, -25, 0}}, {"Head", {0, -40, 0}}}, {}},
                {120, {}, {}}}});
  a.push_back({"SURPRISE", 40, false,
               {{0, {}, {}},
                {6, Join({arms(40, 70, 60), {{"Spine", {10, 0, 0}}, {"Head", {15, 0, 0}}}, Both("LeftUpLeg", "RightUpLeg", {-10, 0, 0})}), {}},
                {25, Join({arms(40, 70, 60), {{"Spine", {10, 0, 0}}, {"Head", {15, 0, 0}}}, Both("LeftUpLeg", "RightUpLeg", {-10, 0, 0})}), {}},
                {40, {}, {}}}});
  // The pose at 4 is the crouch before the leap, the time at which DIVE.csv starts the dive; the
  // attack collider follows at 6. Moving these poses means moving the events as well. The arms
  // rise in steps of at most 80 degrees to stay within the quarter turn.
  a.push_back({"DIVE", 40, false,
               {{0, {}, {}},
                {4, Join({legs(55, -85, 30), arms(-40, 10, 0), {{"Spine", {-30, 0, 0}}}}), {0, -25, 0}},
                {8, Join({legs(30, -50, 20), arms(20, 10, 0), {{"Hips", {-30, 0, 0}}, {"Spine", {-20, 0, 0}}, {"Head", {20, 0, 0}}}}), {0, -15, 0}},
                {12, Join({legs(10, -20, 10), arms(100, 10, 0), {{"Hips", {-60, 0, 0}}, {"Spine", {-15, 0, 0}}, {"Head", {40, 0, 0}}}}), {0, -10, 0}},
                {24, Join({legs(-5, -10, 10), arms(150, 15, 0), {{"Hips", {-85, 0, 0}}, {"Head", {45, 0, 0}}}}), {0, -70, 0}},
                {40, down, downMove}}});
  // Begins in the last pose of the dive and ends in the bind pose, with the knees drawn under the
  // body on the way up.
  a.push_back({"LAYSTAND", 60, false,
               {{0, down, downMove},
                {15, Join({{{"Hips", {-70, 0, 0}}, {"Head", {40, 0, 0}}}, arms(90, 15, 0), legs(20, -40, 10)}), {0, -70, 0}},
                {30, Join({{{"Hips", {-30, 0, 0}}, {"Head", {20, 0, 0}}}, arms(30, 10, 10), legs(70, -120, 50)}), {0, -45, 0}},
                {45, Join({{{"Hips", {-10, 0, 0}}}, arms(0, 8, 10), legs(40, -70, 30)}), {0, -20, 0}},
                {60, {}, {}}}});
  // Sways by turning the spine 8 degrees and the head 15 to alternating sides every 15 time units,
  // beginning and ending in the bind pose.
  a.push_back({"STUN", 90, false,
               {{0, {}, {}},
                {15, Join({arms(0, 20, 10), {{"Spine", {0, 0, 8}}, {"Head", {10, 0, 15}}}}), {}},
                {30, Join({arms(0, 20, 10), {{"Spine", {0, 0, -8}}, {"Head", {10, 0, -15}}}}), {}},
                {45, Join({arms(0, 20, 10), {{"Spine", {0, 0, 8}}, {"Head", {10, 0, 15}}}}), {}},
                {60, Join({arms(0, 20, 10), {{"Spine", {0, 0, -8}}, {"Head", {10, 0, -15}}}}), {}},
                {75, Join({arms(0, 20, 10), {{"Spine", {0, 0, 8}}, {"Head", {10, 0, 15}}}}), {}},
                {90, {}, {}}}});
  // Ends in the crouch that "CROUCHSTAND" starts from, so the two can be played one after the
  // other.
  a.push_back({"BLOW", 30, false,
               {{0, {}, {}},
                {6, Join({arms(60, 60, 40), legs(30, -40, 10), {{"Spine", {25, 0, 0}}, {"Head", {30, 0, 0}}}}), {0, -10, 0}},
                {18, Join({arms(40, 40, 30), legs(80, -100, 20), {{"Hips", {20, 0, 0}}, {"Spine", {10, 0, 0}}}}), {0, -35, 0}},
                {30, crouch, crouchMove}}});
  a.push_back({"CROUCHSTAND", 40, false,
               {{0, crouch, crouchMove},
                {20, Join({legs(45, -70, 25), arms(10, 8, 10), {{"Spine", {-10, 0, 0}}}}), {0, -20, 0}},
                {40, {}, {}}}});
  // First of three that fit together: this one ends kneeling, "STRANGLESTART" goes from there to
  // the grip, and the loop "STRANGLE" starts with that grip.
  a.push_back({"BENDKNEES", 20, false,
               {{0, {}, {}},
                {10, Join({legs(45, -70, 25), {{"Spine", {-20, 0, 0}}}}), {0, -25, 0}},
                {20, kneel, kneelMove}}});
  a.push_back({"STRANGLESTART", 20, false, {{0, kneel, kneelMove}, {20, strangle, kneelMove}}});
  // The arms move from 80 to 70, 85 and 70 and return to 80 through the closing pose, while the
  // hips stay at the kneeling height.
  a.push_back({"STRANGLE", 60, true,
               {{0, strangle, kneelMove},
                {15, Join({strangle, arms(70, 8, 30), {{"Spine", {-42, 0, 0}}}}), kneelMove},
                {30, Join({strangle, arms(85, 5, 15)}), kneelMove},
                {45, Join({strangle, arms(70, 8, 30), {{"Spine", {-42, 0, 0}}}}), kneelMove}}});
  return a;
}

// Loop flags of the enemy animations (the rest play once).
bool EnemyLoops(const std::string &name) { return name == "IDLE" || name == "WALK" || name == "RUN" || name == "STRANGLE"; }

// Writes the player's model, then for each animation a model, a row of the table and an event
// file. The table goes out last, when all rows are known.
void WritePlayer() {
  const Skeleton s = PlayerSkeleton();
  {
    Figure g(s);
    PlayerFigure(g);
    WriteModel("data/model/player/player.mv1", g.Finish());
  }
  std::string table = "name,path,speed,blendFrames,loop\n";
  for (const AnimSpec &spec : PlayerAnimations()) {
    const std::string stem = "data/model/player/anim/" + spec.name;
    WriteModel(stem + ".mv1", AnimationModel(s, spec, "pelvis"));
    // These two blend in over 4 frames, the rest over 8.
    const float blend = spec.name == "wear" || spec.name == "resist" ? 4 : 8;
    table += spec.name + "," + stem + ".mv1," + F(1) + "," + F(blend) + "," + (spec.loop ? "1" : "0") + "\n";
    // Events beside the animation: its path up to the first "." plus ".csv".
    std::string events = "time,event,arg\n";
    // The event file is written even without sounds and then holds just its heading. Times go
    // through F, so 2 becomes "2.000000".
    for (auto [t, movement] : spec.sounds) events += F(t) + ",Sound," + movement + "\n";
    WriteText(stem + ".csv", events);
  }
  WriteText("data/csv/animInfo_player.csv", table);
}

void WriteEnemies() {
  // Both rigs live until the end of this function, because the model list and the figures refer to
  // them and do not own them.
  const Skeleton m6 = TimClaireSkeleton(), m = FoxSkeleton();
  const Rgbaf red{0.95f, 0.1f, 0.1f, 1}, pale{0.9f, 0.9f, 0.92f, 1};
  struct EnemyModel {
    const char *file;
    const Skeleton *skel;
    EnemyLook look;
  } models[] = {
      {"tim_1", &m6, {{0.18f, 0.18f, 0.2f, 1}, {0.1f, 0.1f, 0.12f, 1}, pale, red, {0.8f, 0.1f, 0.1f, 1}, EnemyLook::kTim}},
      {"tim_2", &m6, {{0.2f, 0.2f, 0.26f, 1}, {0.1f, 0.1f, 0.14f, 1}, pale, red, {0.15f, 0.3f, 0.9f, 1}, EnemyLook::kTim}},
      {"claire", &m6,
       {{0.5f, 0.2f, 0.65f, 1}, {0.3f, 0.12f, 0.4f, 1}, {0.95f, 0.82f, 0.75f, 1}, {0.1f, 0.8f, 0.3f, 1},
        {0.08f, 0.06f, 0.08f, 1}, EnemyLook::kClaire}},
      {"fox", &m,
       {{0.9f, 0.45f, 0.1f, 1}, {0.55f, 0.25f, 0.08f, 1}, {0.95f, 0.55f, 0.2f, 1}, {1.0f, 0.8f, 0.1f, 1},
        {0.98f, 0.95f, 0.9f, 1}, EnemyLook::kFox}},
  };
  for (const EnemyModel &md : models) {
    Figure g(*md.skel);
    EnemyFigure(g, md.look);
    WriteModel(std::string("data/model/enemy/") + md.file + ".mv1", g.Finish());
  }
  // Animation sets: tim and claire share "m6/", the fox has "m/"; never named after a kind.
  const std::string base = "data/model/enemy/animation/";
  // The same poses are written once per rig, as the offsets and the frame prefixes differ. The
  // bone names match, so no second set of poses is needed.
  for (auto [folder, skel] : {std::pair{"m6", &m6}, std::pair{"m", &m}}) {
    for (const AnimSpec &spec : EnemyAnimations()) {
      // Keeps the loop flag of each animation and the list in EnemyLoops in step; a new looping
      // animation has to be entered in both, or the generator stops here.
      if (spec.loop != EnemyLoops(spec.name)) throw std::runtime_error(spec.name + ": wrong loop flag");
      WriteModel(base + folder + "/" + spec.name + ".mv1", AnimationModel(*skel, spec, "Hips"));
    }
    // Events: the leap and the attack collider on the head (a frame number of the enemy model), the
    // knock-back slide.
    const int head = skel->Index("Head");
    // The last part of the collider argument is the position of "Head" in the joint list, here 5,
    // which gives "SPHERE_45_5". This holds as long as frames are numbered in joint order, so a
    // joint inserted before the head changes the number.
    WriteText(base + "csv/" + folder + "/DIVE.csv",
              "time,event,arg\n4,Dive,18\n6,AttackCol,SPHERE_45_" + std::to_string(head) + "\n");
    WriteText(base + "csv/" + folder + "/BLOW.csv", "time,event,arg\n1,BlowToRot,6\n");
  }
  // One table per kind and not per model, so the two tim models have a single table between them.
  // The reverse column is 0 in each row.
  for (auto [kind, folder] : {std::pair{"tim", "m6"}, std::pair{"claire", "m6"}, std::pair{"fox", "m"}}) {
    std::string table = "name,file,loop,reverse\n";
    for (const AnimSpec &spec : EnemyAnimations())
      table += spec.name + "," + folder + "/" + spec.name + ".mv1," + (spec.loop ? "1" : "0") + ",0\n";
    WriteText(base + "csv/" + kind + ".csv", table);
  }
}

}  // namespace

// A failed check in either part throws through here, after the files before it have already been
// written, so an aborted run leaves an incomplete set.
void WriteCharacters() {
  WritePlayer();
  WriteEnemies();
}

}  // namespace content
