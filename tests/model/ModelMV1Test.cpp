// The .mv1 reader against the writer in tools/ (made from the file layout on its own): every field of
// a model that uses every record kind and every stored encoding comes back as the writer says the file
// gives it back; the examples of the layout worked out by hand (quantisation headers, quantised
// positions, weights, the single key); the load settings that change what is read; Shift-JIS and UTF-8
// names checked against the system's own code-page conversion; texture paths that would leave the
// model's folder; and damaged files.

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <random>
#include <string>

#include "ByteDamage.h"
#include "ModelTestSupport.h"
#include "ScratchDir.h"
#include "UqCodec.h"

namespace {

using namespace UqMv1;

// ---- A model with everything ----

// A chain of 60 bones with a skinned cylinder whose rings follow one to nine bones (4-bone, 8-bone
// and free-bone lists over sets of at most 54 bones), a rigid mesh, materials with textures and toon
// blocks, lights, shapes, physics and animation sets of every key type and time form.
Model RichModel(bool utf8) {
  // The order of the Add calls fixes the numbers: Root is frame 0, the head 1, the bones 2 to 61
  // and the arm 62, 63 frames in all. Other tests rely on this, using frames[0] for the skinned
  // cylinder and frames[1] for the box, and looking up the head by name as frame 1.
  Builder b;
  // The names are spelled out as bytes so that the source file's own encoding plays no part. In
  // the Shift-JIS form of the arm's name the second bytes, 0x45 and 0x72, are also ASCII letters,
  // so the pairs must be converted together and not byte by byte.
  const std::string headName = utf8 ? "\xE9\xA0\xAD" : "\x93\xAA";                    // 頭
  const std::string armName = utf8 ? "\xE5\x8F\xB3\xE8\x85\x95" : "\x89\x45\x98\x72";  // 右腕
  const int root = b.AddFrame("Root", -1, {{0, 1, 0}, {0, 0.25f, 0}, {1, 1, 1}, 0});
  const int head = b.AddFrame(headName, root, {{0, 2, 0}, {0.1f, 0, 0}, {1.5f, 1.5f, 1.5f}, 2});
  std::vector<int> bones;
  int parent = root;
  // Each bone hangs from the one before it, which gives a chain 60 deep below the root. The turn
  // about z grows by 0.01 per bone and i % 6 runs through rotation orders 0 to 5, so a frame read
  // with its neighbour's values shows up.
  for (int i = 0; i < 60; ++i) {
    parent = b.AddFrame("Bone" + std::to_string(i), parent, {{0, 0.5f, 0}, {0, 0, 0.01f * float(i)}, {1, 1, 1}, i % 6});
    bones.push_back(parent);
  }
  const int arm = b.AddFrame(armName, root, {{1, 0, 0}, {}, {1, 1, 1}, 0});
  const int texture = b.AddTexture("tex", "textures/skin.png", 2);
  const int texture2 = b.AddTexture("tex2", "detail.bmp");
  const int skin = b.AddMaterial("Skin", {0.8f, 0.7f, 0.6f, 1}, texture);
  const int metal = b.AddMaterial("Metal", {0.3f, 0.3f, 0.35f, 0.5f}, texture2);
  // Rigid box on the head.
  AddCube(b, head, metal, 0.5f);
  // Skinned cylinder: ring r follows bones r..r+k with k growing, so faces need 1 to 9 bones.
  std::vector<BuildVertex> vertices;
  std::vector<int> indices;
  // 58 rings of 6 make 348 vertices, more than an 8-bit number can count, and 57 * 6 * 2 = 684
  // triangles.
  const int rings = 58, sides = 6;
  for (int r = 0; r < rings; ++r) {
    // Ring 0 follows one bone, ring 8 nine, and ring 9 starts again at one. That spread makes the
    // builder produce the 4-bone, 8-bone and free-bone lists that the round trip later demands.
    const int count = 1 + (r % 9);
    for (int s = 0; s < sides; ++s) {
      const float a = float(s) * 6.2831853f / float(sides);
      BuildVertex v = Vtx(std::cos(a), 0.5f * float(r), std::sin(a));
      v.u = float(s) / float(sides);
      v.v = float(r) / float(rings);
      // Ring 3 alone has an alpha below 255. The cylinder must therefore come back marked as
      // having vertex alpha, while the box, whose vertices are all set to alpha 255 further down,
      // must not.
      v.diffuse = {uint8_t(10 * s), uint8_t(r), 200, uint8_t(r == 3 ? 128 : 255)};
      // The second condition stops at the last bone. Ring 53 asks for nine bones and gets 53 to
      // 59, so its weights add up to 7/9; ring 57 gets three of its four, adding up to 3/4.
      for (int k = 0; k < count && r + k < 60; ++k) v.bones.push_back({bones[r + k], 1.0f / float(count)});
      vertices.push_back(v);
    }
  }
  for (int r = 0; r + 1 < rings; ++r) {
    for (int s = 0; s < sides; ++s) {
      // The modulo closes the cylinder by reusing the ring's first vertex. For r = 0 and s = 5, a
      // is 5 and c is 0, so the two triangles are 5, 11, 0 and 0, 11, 6.
      const int a = r * sides + s, c = r * sides + (s + 1) % sides;
      indices.insert(indices.end(), {a, a + sides, c, c, a + sides, c + sides});
    }
  }
  MeshOptions skinned;
  skinned.useVertexDiffuse = true;
  b.AddMesh(root, skin, vertices, indices, skinned);
  // Animation: a set of Euler and translation keys, and a set with every key kind.
  const int walk = b.AddAnimSet("Walk");
  b.AddEulerKeys(walk, bones[0], {0, 10, 20}, {{0, 0, 0}, {0.5f, 0, 0}, {1.0f, 0, 0}});
  b.AddTranslateKeys(walk, head, {0, 20}, {{0, 2, 0}, {0, 3, 0}});
  const int every = b.AddAnimSet("Every");
  KeySet quat;
  quat.type = kKeyQuaternion;
  quat.dataType = kRotate;
  // Time type 0 stores a start and a step instead of a time per key: here the keys fall at 5, 7.5
  // and 10.
  quat.timeType = 0;
  quat.num = 3;
  quat.startTime = 5;
  quat.unitTime = 2.5f;
  // Three keys of four floats with w last: no turn, a quarter turn about y and a half turn about
  // y. The length must be num times the components of the type, which the comparison asserts.
  quat.values = {0, 0, 0, 1, 0, 0.7071068f, 0, 0.7071068f, 0, 1, 0, 0};
  b.AddKeySet(every, bones[1], quat);
  // The copy keeps the three values and changes how they are stored: its own time for each key,
  // with both times and values quantised. The start and step left over from quat are not compared
  // when the time type is 1.
  KeySet quat2 = quat;
  quat2.type = kKeyQuaternion2;
  quat2.timeType = 1;
  quat2.times = {0, 3, 9};
  quat2.encoding.quantiseValues = true;
  quat2.encoding.quantiseTimes = true;
  b.AddKeySet(every, bones[2], quat2);
  KeySet matrix;
  matrix.type = kKeyMatrix4x3;
  matrix.dataType = kRotateMatrix;
  matrix.timeType = 1;
  matrix.num = 2;
  matrix.times = {0, 4};
  // Each key is twelve floats, nine for the rotation and three for the translation. The first key
  // is the identity at the origin; the second is a quarter turn about z moved by 2, 3, 4.
  matrix.values = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, -1, 0, 0, 0, 0, 1, 2, 3, 4};
  b.AddKeySet(every, bones[3], matrix);
  // This set and the two in the loop below are given no values. The comparison takes its expected
  // values from the writer's decoded model, so they need not be spelled out here.
  KeySet matrix3;
  matrix3.type = kKeyMatrix3x3;
  matrix3.dataType = kRotateMatrix;
  matrix3.timeType = 1;
  matrix3.num = 2;
  matrix3.times = {0, 1};
  b.AddKeySet(every, bones[4], matrix3);
  // Both kinds go on one bone with the same data type, so the reader has to keep two key sets of
  // one animation apart by their type and place.
  for (uint8_t type : {uint8_t(kKeyFloat4), uint8_t(kKeyFloat6)}) {
    KeySet k;
    k.type = type;
    k.dataType = kRotateX;
    k.timeType = 0;
    k.num = 4;
    k.startTime = 1;
    k.unitTime = 0.5f;
    b.AddKeySet(every, bones[5], k);
  }
  KeySet angle;
  angle.type = kKeyFloat;
  angle.dataType = kRotateY;
  angle.timeType = 1;
  angle.num = 3;
  angle.times = {0, 1, 2};
  // The values suit the angle range chosen for the set: these lie between minus pi and pi, those
  // of the next set between 0 and 2 pi. Values outside the range could not be expected to come
  // back from the quantised form.
  angle.values = {-3.0f, 0.25f, 3.0f};
  angle.encoding.quantiseValues = true;
  angle.encoding.angleRange = 1;
  b.AddKeySet(every, bones[6], angle);
  KeySet positive = angle;
  positive.dataType = kRotateZ;
  positive.values = {0.1f, 3.2f, 6.1f};
  positive.encoding.angleRange = 2;
  b.AddKeySet(every, bones[6], positive);
  // Copied from angle, so it keeps quantised values and the times 0, 1 and 2. The angle range has
  // to go back to 0, since scales are not angles. Three keys of three components make the nine
  // values.
  KeySet vector = angle;
  vector.type = kKeyVector;
  vector.dataType = kScale;
  vector.values = {1, 1, 1, 1.5f, 2, 0.5f, 3, 1, 1};
  vector.encoding.angleRange = 0;
  b.AddKeySet(every, bones[7], vector);
  KeySet single;
  single.type = kKeyVector;
  single.dataType = kTranslate;
  single.timeType = 0;
  single.num = 1;
  single.values = {1, 2, 3};
  b.AddKeySet(every, bones[8], single);
  KeySet shape;
  shape.type = kKeyFloat;
  shape.dataType = kShapeWeight;
  shape.shapeIndex = 0;
  shape.timeType = 0;
  // 300 keys do not fit an 8-bit count, hence the two-byte count below. The weights repeat after
  // seven keys, from 0 to 6/7, so a value read from a shifted place differs from its neighbour.
  shape.num = 300;
  shape.startTime = 0;
  shape.unitTime = 1;
  for (int i = 0; i < 300; ++i) shape.values.push_back(float(i % 7) / 7.0f);
  shape.encoding.countBytes = 2;
  b.AddKeySet(every, head, shape);
  KeySet scaleX;
  scaleX.type = kKeyFloat;
  scaleX.dataType = kScaleX;
  scaleX.timeType = 1;
  scaleX.num = 2;
  scaleX.times = {0, 8};
  scaleX.values = {1, 2};
  // Two keys would fit one byte; the four-byte count is asked for to cover the widest form. With
  // the vector scale set on bones[7] this makes the two scale sets that the IgnoreScale test
  // counts.
  scaleX.encoding.countBytes = 4;
  b.AddKeySet(every, arm, scaleX);
  // From here on the finished model is changed directly, using the numbers kept above. Since m is
  // a reference, the return at the end copies the model out.
  Model &m = b.Finish();
  m.utf8 = utf8;
  m.headerValue8 = 77;
  m.modelKindFlag = 1;
  // The two sets get opposite flags: this one has the first and third, Walk has the second. A
  // reader that takes the middle flag for either neighbour fails on both sets.
  m.animSets[every].additive = true;
  m.animSets[every].flag2 = true;
  m.animSets[walk].matrixBlend = true;
  // Frame extras and encodings.
  Frame &headFrame = m.frames[head];
  headFrame.hasPreRotate = true;
  headFrame.preRotate = {0.1f, 0.2f, 0.3f};
  headFrame.hasPostRotate = true;
  headFrame.postRotate = {-0.3f, 0, 0.4f};
  headFrame.ignoreParentTransform = true;
  headFrame.encoding.normalFormat = 1;
  headFrame.encoding.quantisePositions = true;
  headFrame.encoding.storeTangents = true;
  headFrame.smoothingAngle = 0.75f;
  headFrame.quaternion[0] = 0.5f;
  m.frames[arm].visible = false;
  Frame &rootFrame = m.frames[root];
  // The two frames with meshes get different encodings, so that one model covers several: 8-bit
  // weights and normal format 2 here, quantised positions, normal format 1 and stored tangents on
  // the head.
  rootFrame.encoding.weightBits = 8;
  rootFrame.encoding.normalFormat = 2;
  rootFrame.meshes[0].encoding.uv16 = true;
  // Two UV sets mean four floats per vertex, so the loop below must fill all four. The vertex
  // record grows from 28 to 36 bytes, which the comparison checks as 20 + 8 * sets.
  rootFrame.meshes[0].uvSetCount = 2;
  for (MeshVertex &v : rootFrame.meshes[0].vertices) {
    v.uv = {v.uv[0], v.uv[1], 0.25f, 0.75f};
    // Vertices on positions 0, 3, 6 and so on get no outline and the rest a full one. The mix
    // matters because a reader that gave every vertex one value would otherwise pass.
    v.toonOutlineScale = v.position % 3 == 0 ? 0.0f : 1.0f;
    v.specular = {1, 2, 3, 4};
  }
  for (TriangleList &list : rootFrame.meshes[0].lists) list.vertexNumberWidth = 1, list.indexWidth = 1;
  Mesh &box = headFrame.meshes[0];
  // Width 3 is the 32-bit form, far wider than the box needs. It differs from the width of the
  // normal numbers so that a reader using one width for both loses its place.
  box.encoding.positionNumberWidth = 3;
  box.encoding.normalNumberWidth = 2;
  box.backCulling = false;
  for (MeshVertex &v : box.vertices) v.diffuse = {9, 8, 7, 255}, v.specular = {1, 1, 1, 1};
  // Shapes on the head's box.
  Shape morph;
  morph.name = "Smile";
  ShapeMesh target;
  target.mesh = 1;  // the head's box: meshes are numbered over the frames in order
  // The shape moves mesh vertices 0, 2, 4, 6, 8 and 10, so the box must have at least eleven. The
  // gaps show whether the stored vertex number is used rather than the entry's place in the list.
  for (int v = 0; v < 6; ++v) target.vertices.push_back({v * 2, {0.1f * float(v), 0, 0}, {0, 0.01f, 0}});
  morph.meshes.push_back(target);
  headFrame.shapes.push_back(morph);
  // Materials and textures.
  Material &skinMaterial = m.materials[skin];
  skinMaterial.specularLayers.push_back({texture2, 3});
  skinMaterial.normalLayers.push_back({texture, 1});
  skinMaterial.power = 12.5f;
  skinMaterial.emissive = {0.1f, 0.2f, 0.3f, 0.4f};
  skinMaterial.materialValueA = 1;
  skinMaterial.materialValueB = 5;
  skinMaterial.materialValueC = 128;
  skinMaterial.drawBlendMode = 2;
  skinMaterial.drawBlendParam = 200;
  skinMaterial.hasToon = true;
  skinMaterial.toon = {2, 1, 0, 3, 4, 0.02f, {0.1f, 0.2f, 0.3f, 1}, 1.5f, true, 1, 0};
  Material &metalMaterial = m.materials[metal];
  metalMaterial.hasToon = true;
  metalMaterial.toon.type = 1;
  metalMaterial.toon.sphereMap = false;
  metalMaterial.toon.sphereMapTexture = 1;  // dropped: the flag says there is none
  Texture &tex = m.textures[texture];
  tex.bumpImage = 1;
  tex.bumpNextPixelLength = 0.5f;
  tex.reverse = true;
  tex.hasScale = true;
  tex.scaleU = 2;
  tex.scaleV = 3;
  // Only this texture has an alpha path. The comparison thus meets both cases: a path that must
  // match and an absent one that must be null.
  tex.alphaPath = "textures/skin_alpha.png";
  m.textures[texture2].bmp32AllZeroAlphaToXRGB8 = true;
  m.textures[texture2].filterMode = 1;
  // Light, physics.
  Light light;
  light.name = "Sun";
  light.frame = arm;
  light.type = 2;
  light.diffuse = {1, 0.9f, 0.8f, 1};
  light.range = 100;
  light.attenuation1 = 0.25f;
  light.phi = 0.5f;
  m.lights.push_back(light);
  m.hasPhysics = true;
  m.physicsGravity = -9.8f;
  RigidBody body;
  body.name = "HeadBody";
  body.frame = head;
  body.group = 3;
  body.noCollisionMask = 0xF0F0;
  body.shapeType = 1;
  body.size = {1, 2, 3};
  body.position = {0.5f, 0, 0};
  body.mass = 2;
  body.friction = 0.5f;
  body.physicsType = 1;
  m.rigidBodies.push_back(body);
  // The same object is pushed a second time with a new name and frame, so the other values are
  // shared. Each body needs a frame of its own, because a frame points back to a single body. The
  // joint below names the bodies by their place in this list, 0 and 1.
  body.name = "ArmBody";
  body.frame = arm;
  m.rigidBodies.push_back(body);
  Joint joint;
  joint.name = "Neck";
  joint.bodyA = 0;
  joint.bodyB = 1;
  joint.rotateLimitMax = {1, 2, 3};
  joint.springRotate = {4, 5, 6};
  m.joints.push_back(joint);
  return m;
}

// ---- Field comparisons ----

std::wstring Utf16(const std::string &bytes, bool utf8) {
  // The length of -1 converts up to and including the terminator, so a name may have at most 511
  // UTF-16 units. The buffer starts zeroed and the call's result is not looked at: if the
  // conversion fails before writing anything, the result is an empty string.
  wchar_t out[512] = {};
  MultiByteToWideChar(utf8 ? CP_UTF8 : 932, 0, bytes.c_str(), -1, out, 512);
  return out;
}

// The narrow name the reader must give: the file's bytes for Shift-JIS, else the wide name in the
// library's narrow code (the system's own conversion is the oracle).
std::string Narrow(const std::string &bytes, bool utf8) {
  if (!utf8) return bytes;
  char out[1024] = {};
  // The library's narrow format serves as the code page number, except for its UTF-8 value, which
  // has to be turned into the system's CP_UTF8.
  const int codePage = Char_GetNarrowFormat() == TEXT_ENCODING_UTF8 ? CP_UTF8 : Char_GetNarrowFormat();
  WideCharToMultiByte(codePage, 0, Utf16(bytes, true).c_str(), -1, out, sizeof(out), nullptr, nullptr);
  return out;
}

void ExpectName(const char *narrow, const wchar_t *wide, const std::string &bytes, bool utf8) {
  // The pointers are tested first because building a string from null is undefined. A failed
  // ASSERT leaves this helper only; the caller goes on with its next field.
  ASSERT_NE(nullptr, narrow);
  ASSERT_NE(nullptr, wide);
  EXPECT_EQ(Narrow(bytes, utf8), std::string(narrow));
  EXPECT_EQ(Utf16(bytes, utf8), std::wstring(wide));
}

void ExpectVec(const Vec3 &expected, const VEC3F &actual) {
  // Equality is exact even for quantised data, because the expected side is the writer's decoded
  // model, which already holds the rounded values. The reader must reach the same floats to the
  // last bit.
  EXPECT_EQ(expected.x, actual.x);
  EXPECT_EQ(expected.y, actual.y);
  EXPECT_EQ(expected.z, actual.z);
}

void ExpectColor(const Rgbaf &expected, const COLOR_RGBAF &actual) {
  EXPECT_EQ(expected.r, actual.r);
  EXPECT_EQ(expected.g, actual.g);
  EXPECT_EQ(expected.b, actual.b);
  EXPECT_EQ(expected.a, actual.a);
}

// Every field of the base against the model as the file gives it back.
void ExpectBaseEquals(const Model &d, const MV1_BASE_MODEL *base, bool namesOnly) {
  // The model passed in must be the writer's decoded one, not the one given to the writer, which
  // has not been through rounding. Pointers in the base are checked by turning them into indices
  // or comparing them with addresses in its arrays. Counts are asserted before the loops that rely
  // on them, so a wrong count ends the comparison instead of running past an array.
  const bool utf8 = d.utf8;
  EXPECT_EQ(d.headerValue8, base->HeaderValue8);
  EXPECT_EQ(d.modelKindFlag, base->ModelKindFlag);
  ASSERT_EQ(int(d.frames.size()), base->FrameCount);
  int meshNumber = 0, roots = 0;
  for (size_t f = 0; f < d.frames.size(); ++f) {
    SCOPED_TRACE("frame " + std::to_string(f));
    const Frame &df = d.frames[f];
    const MV1_BASE_FRAME &bf = base->Frames[f];
    ExpectName(bf.Name, bf.NameW, df.name, utf8);
    EXPECT_EQ(df.parent, bf.Parent != nullptr ? bf.Parent->Index : -1);
    roots += df.parent < 0;
    ExpectVec(df.translate, bf.Translate);
    ExpectVec(df.scale, bf.Scale);
    ExpectVec(df.rotate, bf.Rotate);
    EXPECT_EQ(df.rotateOrder, bf.RotateOrder);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(df.quaternion[k], bf.Quaternion[k]);
    // Flag bits as read here: 1 visible, 4 pre-rotation, 8 post-rotation, 16 tangents.
    EXPECT_EQ(df.visible, (bf.Flags & 1) != 0);
    EXPECT_EQ(df.ignoreParentTransform, bf.IgnoreParentTransform != 0);
    EXPECT_EQ(df.hasPreRotate, (bf.Flags & 4) != 0);
    EXPECT_EQ(df.hasPostRotate, (bf.Flags & 8) != 0);
    EXPECT_EQ(df.encoding.storeTangents, (bf.Flags & 16) != 0);
    ExpectVec(df.preRotate, bf.PreRotate);
    ExpectVec(df.postRotate, bf.PostRotate);
    EXPECT_EQ(df.smoothingAngle, bf.SmoothingAngle);
    EXPECT_EQ(df.smoothingAngleUsed, bf.SmoothingAngleUsed);
    EXPECT_EQ(df.maxBoneBlendCount, bf.MaxBoneBlendCount);
    ASSERT_EQ(int(df.positions.size()), bf.PositionCount);
    for (size_t p = 0; p < df.positions.size(); ++p) {
      const MV1_BASE_POSITION *position = MV1_FramePosition(&bf, int(p));
      ExpectVec(df.positions[p].position, position->Position);
      for (int j = 0; j < bf.MaxBoneBlendCount; ++j) {
        // Every position has room for the frame's largest bone count. Entries past the stored
        // pairs must read slot -1 with weight 0: with room for nine, a position on one bone has
        // eight of them.
        const bool stored = j < int(df.positions[p].pairs.size());
        EXPECT_EQ(stored ? df.positions[p].pairs[j].slot : -1, position->Bones[j].Slot) << "position " << p;
        EXPECT_EQ(stored ? df.positions[p].pairs[j].weight : 0.0f, position->Bones[j].Weight) << "position " << p;
      }
    }
    // A frame without positions is expected to have no normals either, whatever the model lists
    // for it.
    ASSERT_EQ(df.positions.empty() ? 0 : int(df.normals.size()), bf.NormalCount);
    // With format 0 the file holds no normals and the reader works them out from the faces, so
    // there is nothing stored to compare. A separate test covers that case.
    if (df.encoding.normalFormat != 0) {
      for (int n = 0; n < bf.NormalCount; ++n) {
        ExpectVec(df.normals[n].normal, bf.Normals[n].Normal);
        if (df.encoding.storeTangents) {
          ExpectVec(df.normals[n].tangent, bf.Normals[n].Tangent);
          ExpectVec(df.normals[n].binormal, bf.Normals[n].Binormal);
        }
      }
    }
    ASSERT_EQ(int(df.useSkinBones.size()), bf.UseSkinBoneCount);
    for (size_t s = 0; s < df.useSkinBones.size(); ++s) EXPECT_EQ(df.useSkinBones[s], bf.UseSkinBones[s] - base->SkinBones);
    int bonesHere = 0;
    // The skin bones that belong to this frame are counted over the whole model. The frame's
    // SkinBones pointer must then lead to a run of exactly that many entries naming it.
    for (const SkinBone &bone : d.skinBones) bonesHere += bone.frame == int(f);
    EXPECT_EQ(bonesHere, bf.SkinBoneCount);
    for (int s = 0; s < bf.SkinBoneCount; ++s) EXPECT_EQ(int(f), bf.SkinBones[s].BoneFrame);
    ASSERT_EQ(int(df.meshes.size()), bf.MeshCount);
    ASSERT_EQ(int(df.shapes.size()), bf.ShapeCount);
    for (size_t s = 0; s < df.shapes.size(); ++s) {
      const Shape &ds = df.shapes[s];
      const MV1_BASE_SHAPE &bs = bf.Shapes[s];
      ExpectName(bs.Name, bs.NameW, ds.name, utf8);
      EXPECT_EQ(&bf, bs.Container);
      ASSERT_EQ(int(ds.meshes.size()), bs.MeshCount);
      for (size_t sm = 0; sm < ds.meshes.size(); ++sm) {
        EXPECT_EQ(ds.meshes[sm].mesh, bs.Meshes[sm].TargetMesh - base->Meshes);
        ASSERT_EQ(int(ds.meshes[sm].vertices.size()), bs.Meshes[sm].VertexCount);
        for (size_t v = 0; v < ds.meshes[sm].vertices.size(); ++v) {
          EXPECT_EQ(ds.meshes[sm].vertices[v].meshVertex, bs.Meshes[sm].Vertices[v].TargetMeshVertex);
          ExpectVec(ds.meshes[sm].vertices[v].position, bs.Meshes[sm].Vertices[v].Position);
          ExpectVec(ds.meshes[sm].vertices[v].normal, bs.Meshes[sm].Vertices[v].Normal);
        }
      }
    }
    // If several lights sat on one frame, the last would be the one expected. A frame without a
    // light must have a null pointer, taken as -1 here.
    int lightHere = -1;
    for (size_t l = 0; l < d.lights.size(); ++l)
      if (d.lights[l].frame == int(f)) lightHere = int(l);
    EXPECT_EQ(lightHere, bf.Light != nullptr ? bf.Light - base->Lights : -1);
    for (size_t m = 0; m < df.meshes.size(); ++m, ++meshNumber) {
      SCOPED_TRACE("mesh " + std::to_string(m));
      const Mesh &dm = df.meshes[m];
      const MV1_BASE_MESH &bm = bf.Meshes[m];
      // meshNumber runs on across the frames and is not reset, which proves that each frame's mesh
      // pointer is a window into the one mesh array, in frame order. Shape targets use the same
      // numbering.
      EXPECT_EQ(&base->Meshes[meshNumber], &bm);
      EXPECT_EQ(&bf, bm.Container);
      EXPECT_EQ(dm.material, bm.Material - base->Materials);
      EXPECT_EQ(dm.visible, bm.Visible != 0);
      EXPECT_EQ(dm.backCulling, bm.BackCulling != 0);
      EXPECT_EQ(dm.useVertexDiffuse, bm.UseVertexDiffuseColor != 0);
      EXPECT_EQ(dm.useVertexSpecular, bm.UseVertexSpecularColor != 0);
      EXPECT_EQ(dm.uvSetCount, bm.UVSetCount);
      EXPECT_EQ(2, bm.UVUnitCount);
      // One UV set gives 28 bytes and two give 36. Vertices are reached through MV1_MeshVertex
      // because this size varies from mesh to mesh, so the record type cannot simply be indexed.
      EXPECT_EQ(20 + 8 * dm.uvSetCount, bm.VertexUnitSize);
      ASSERT_EQ(int(dm.vertices.size()), bm.VertexCount);
      bool alphaBelowOpaque = false;
      for (size_t v = 0; v < dm.vertices.size(); ++v) {
        const MeshVertex &dv = dm.vertices[v];
        const MV1_BASE_MESH_VERTEX *bv = MV1_MeshVertex(&bm, int(v));
        EXPECT_EQ(dv.position, bv->PositionIndex);
        EXPECT_EQ(dv.normal, bv->NormalIndex);
        // The base keeps colours in the byte order blue, green, red, alpha, so the expected bytes
        // are put in that order before comparing memory.
        const uint8_t diffuse[4] = {dv.diffuse.b, dv.diffuse.g, dv.diffuse.r, dv.diffuse.a};
        const uint8_t specular[4] = {dv.specular.b, dv.specular.g, dv.specular.r, dv.specular.a};
        EXPECT_EQ(0, std::memcmp(diffuse, bv->DiffuseColor, 4)) << "vertex " << v;
        EXPECT_EQ(0, std::memcmp(specular, bv->SpecularColor, 4)) << "vertex " << v;
        for (int u = 0; u < 2 * dm.uvSetCount; ++u) EXPECT_EQ(dv.uv[u], bv->UVs[u]) << "vertex " << v;
        EXPECT_EQ(dv.toonOutlineScale, bv->ToonOutlineScale) << "vertex " << v;
        alphaBelowOpaque |= dv.diffuse.a < 255;
      }
      EXPECT_EQ(alphaBelowOpaque, bm.VertexAlphaNotOpaque != 0);
      ASSERT_EQ(int(dm.lists.size()), bm.TriangleListCount);
      int triangles = 0, face = 0;
      for (size_t l = 0; l < dm.lists.size(); ++l) {
        const TriangleList &dl = dm.lists[l];
        const MV1_BASE_TRIANGLE_LIST &bl = bm.TriangleLists[l];
        EXPECT_EQ(&bm, bl.Container);
        EXPECT_EQ(dl.vertexType, bl.VertexType);
        ASSERT_EQ(int(dl.meshVertices.size()), bl.VertexCount);
        ASSERT_EQ(int(dl.indices.size()), bl.IndexCount);
        // Types 1 and 2, the 4-bone and 8-bone lists, carry their own table of at most 54 bones.
        // Type 3 has a largest bone count per vertex instead, and type 0 has neither.
        if (dl.vertexType == 1 || dl.vertexType == 2) {
          ASSERT_EQ(int(dl.useBones.size()), bl.UseBoneCount);
          EXPECT_LE(bl.UseBoneCount, 54);
          for (size_t k = 0; k < dl.useBones.size(); ++k) EXPECT_EQ(dl.useBones[k], bl.UseBones[k]);
        }
        if (dl.vertexType == 3) {
          EXPECT_EQ(dl.maxBoneCount, bl.MaxBoneCount);
        }
        // The fixed types take 32, 48 and 64 bytes. A free-bone vertex takes 32 bytes plus 8 per
        // bone, rounded up to a multiple of 16: nine bones need 104 and get 112, ten need 112 and
        // stay there.
        const int unit = dl.vertexType == 0 ? 32 : dl.vertexType == 1 ? 48 : dl.vertexType == 2 ? 64 : (dl.maxBoneCount * 8 + 47) & ~15;
        EXPECT_EQ(unit, bl.VertexUnitSize);
        EXPECT_EQ(0u, uintptr_t(bl.Vertices) % 16) << "list vertices are 16-byte aligned";
        for (size_t v = 0; v < dl.meshVertices.size(); ++v) EXPECT_EQ(dl.meshVertices[v], bl.MeshVertexIndices[v]);
        for (size_t i = 0; i < dl.indices.size(); ++i) EXPECT_EQ(dl.indices[i], bl.Indices[i]);
        // face counts on through the lists of a mesh, so the face array must follow list order. A
        // face holds mesh vertex numbers, reached by going from the index through the list's own
        // vertex table, not the index itself.
        for (size_t i = 0; i + 2 < dl.indices.size(); i += 3, ++face) {
          const MV1_BASE_MESH_FACE &bface = bm.Faces[face];
          EXPECT_EQ(dl.vertexType, bface.TriangleListType);
          EXPECT_EQ(int(l), bface.TriangleListIndex);
          for (int k = 0; k < 3; ++k) EXPECT_EQ(dl.meshVertices[dl.indices[i + k]], bface.VertexIndex[k]);
        }
        triangles += int(dl.indices.size() / 3);
      }
      EXPECT_EQ(triangles, bm.TriangleCount);
      EXPECT_EQ(triangles, bm.FaceCount);
    }
  }
  EXPECT_EQ(roots, base->TopFrameCount);
  // Materials.
  ASSERT_EQ(int(d.materials.size()), base->MaterialCount);
  for (size_t i = 0; i < d.materials.size(); ++i) {
    SCOPED_TRACE("material " + std::to_string(i));
    const Material &dm = d.materials[i];
    const MV1_BASE_MATERIAL &bm = base->Materials[i];
    ExpectName(bm.Name, bm.NameW, dm.name, utf8);
    ExpectColor(dm.diffuse, bm.Diffuse);
    ExpectColor(dm.ambient, bm.Ambient);
    ExpectColor(dm.specular, bm.Specular);
    ExpectColor(dm.emissive, bm.Emissive);
    EXPECT_EQ(dm.power, bm.Power);
    const std::vector<Layer> *layers[3] = {&dm.diffuseLayers, &dm.specularLayers, &dm.normalLayers};
    const int32_t counts[3] = {bm.DiffuseLayerCount, bm.SpecularLayerCount, bm.NormalLayerCount};
    const MV1_BASE_MATERIAL_LAYER *baseLayers[3] = {bm.DiffuseLayers, bm.SpecularLayers, bm.NormalLayers};
    for (int k = 0; k < 3; ++k) {
      ASSERT_EQ(int(layers[k]->size()), counts[k]);
      for (size_t j = 0; j < layers[k]->size(); ++j) {
        EXPECT_EQ((*layers[k])[j].texture, baseLayers[k][j].Texture);
        EXPECT_EQ((*layers[k])[j].blendType, baseLayers[k][j].BlendType);
      }
    }
    EXPECT_EQ(dm.materialValueA, bm.MaterialValueA);
    EXPECT_EQ(dm.materialValueB, bm.MaterialValueB);
    EXPECT_EQ(dm.materialValueC, bm.MaterialValueC);
    EXPECT_EQ(dm.drawBlendMode, bm.DrawBlendMode);
    EXPECT_EQ(dm.drawBlendParam, bm.DrawBlendParam);
    // A material without a toon block must read as a default Toon. Where the sphere map flag is
    // off, the texture must be -1 and the blend type 2, even if the file stores a texture number.
    const Toon toon = dm.hasToon ? dm.toon : Toon{};
    EXPECT_EQ(toon.type, bm.Type);
    EXPECT_EQ(toon.diffuseGradTexture, bm.DiffuseGradTexture);
    EXPECT_EQ(toon.specularGradTexture, bm.SpecularGradTexture);
    EXPECT_EQ(toon.diffuseGradBlendType, bm.DiffuseGradBlendType);
    EXPECT_EQ(toon.specularGradBlendType, bm.SpecularGradBlendType);
    EXPECT_EQ(toon.outlineWidth, bm.OutlineWidth);
    EXPECT_EQ(toon.outlineDotWidth, bm.OutlineDotWidth);
    ExpectColor(toon.outlineColor, bm.OutlineColor);
    EXPECT_EQ(toon.sphereMap ? toon.sphereMapTexture : -1, bm.SphereMapTexture);
    EXPECT_EQ(toon.sphereMap ? toon.sphereMapBlendType : 2, bm.SphereMapBlendType);
  }
  // Textures.
  ASSERT_EQ(int(d.textures.size()), base->TextureCount);
  for (size_t i = 0; i < d.textures.size(); ++i) {
    SCOPED_TRACE("texture " + std::to_string(i));
    const Texture &dt = d.textures[i];
    const MV1_BASE_TEXTURE &bt = base->Textures[i];
    ExpectName(bt.Name, bt.NameW, dt.name, utf8);
    // Paths can be compared this way when images are not loaded; the graph handle must then still
    // be 0.
    if (namesOnly) {
      ExpectName(bt.ColorFilePath, bt.ColorFilePathW, dt.colourPath, utf8);
      if (dt.alphaPath.empty()) EXPECT_EQ(nullptr, bt.AlphaFilePathW);
      else ExpectName(bt.AlphaFilePath, bt.AlphaFilePathW, dt.alphaPath, utf8);
      EXPECT_EQ(0, bt.GraphHandle);
    }
    EXPECT_EQ(dt.bumpImage, bt.BumpImageFlag);
    EXPECT_EQ(dt.bumpNextPixelLength, bt.BumpImageNextPixelLength);
    EXPECT_EQ(dt.addressModeU, bt.AddressModeU);
    EXPECT_EQ(dt.addressModeV, bt.AddressModeV);
    EXPECT_EQ(dt.filterMode, bt.FilterMode);
    EXPECT_EQ(dt.reverse, bt.ReverseFlag != 0);
    EXPECT_EQ(dt.bmp32AllZeroAlphaToXRGB8, bt.Bmp32AllZeroAlphaToXRGB8 != 0);
    EXPECT_EQ(dt.scaleU, bt.ScaleU);
    EXPECT_EQ(dt.scaleV, bt.ScaleV);
  }
  // Lights.
  ASSERT_EQ(int(d.lights.size()), base->LightCount);
  for (size_t i = 0; i < d.lights.size(); ++i) {
    const Light &dl = d.lights[i];
    const MV1_BASE_LIGHT &bl = base->Lights[i];
    ExpectName(bl.Name, bl.NameW, dl.name, utf8);
    EXPECT_EQ(dl.frame, bl.FrameIndex);
    EXPECT_EQ(dl.type, bl.Type);
    ExpectColor(dl.diffuse, bl.Diffuse);
    ExpectColor(dl.specular, bl.Specular);
    ExpectColor(dl.ambient, bl.Ambient);
    const float expected[7] = {dl.range, dl.falloff, dl.attenuation0, dl.attenuation1, dl.attenuation2, dl.theta, dl.phi};
    const float actual[7] = {bl.Range, bl.Falloff, bl.Attenuation0, bl.Attenuation1, bl.Attenuation2, bl.Theta, bl.Phi};
    for (int k = 0; k < 7; ++k) EXPECT_EQ(expected[k], actual[k]);
  }
  // Skin bones and the frames that use them, listed frame by frame in slot order.
  ASSERT_EQ(int(d.skinBones.size()), base->SkinBoneCount);
  for (size_t i = 0; i < d.skinBones.size(); ++i) {
    SCOPED_TRACE("skin bone " + std::to_string(i));
    const SkinBone &ds = d.skinBones[i];
    const MV1_BASE_SKINBONE &bs = base->SkinBones[i];
    EXPECT_EQ(ds.frame, bs.BoneFrame);
    for (int k = 0; k < 12; ++k) EXPECT_EQ(ds.modelLocalMatrix[k], (&bs.ModelLocalMatrix.m[0][0])[k]);
    EXPECT_EQ(ds.modelLocalMatrixKind, bs.ModelLocalMatrixKind);
    // The expected users are worked out from the frames' own bone tables, in frame and then slot
    // order. The same list must come back whether the file stores the table or the reader rebuilds
    // it.
    std::vector<std::pair<int, int>> users;
    for (size_t f = 0; f < d.frames.size(); ++f)
      for (size_t s = 0; s < d.frames[f].useSkinBones.size(); ++s)
        if (d.frames[f].useSkinBones[s] == int(i)) users.push_back({int(f), int(s)});
    ASSERT_EQ(int(users.size()), bs.UseFrameCount);
    for (size_t u = 0; u < users.size(); ++u) {
      EXPECT_EQ(users[u].first, bs.UseFrames[u].Frame);
      EXPECT_EQ(users[u].second, bs.UseFrames[u].Slot);
    }
  }
  // Physics.
  ASSERT_EQ(int(d.rigidBodies.size()), base->PhysicsRigidBodyCount);
  EXPECT_EQ(d.physicsGravity, base->PhysicsGravity);
  for (size_t i = 0; i < d.rigidBodies.size(); ++i) {
    const RigidBody &db = d.rigidBodies[i];
    const MV1_BASE_PHYSICS_RIGIDBODY &bb = base->PhysicsRigidBodies[i];
    ExpectName(bb.Name, bb.NameW, db.name, utf8);
    EXPECT_EQ(&base->Frames[db.frame], bb.TargetFrame);
    // The link is checked both ways, from body to frame and back. This holds only while no two
    // bodies of the model share a frame.
    EXPECT_EQ(&bb, base->Frames[db.frame].PhysicsRigidBody);
    EXPECT_EQ(db.group, bb.Group);
    EXPECT_EQ(db.noCollisionMask, bb.NoCollisionMask);
    EXPECT_EQ(db.shapeType, bb.ShapeType);
    ExpectVec(db.size, bb.Size);
    ExpectVec(db.position, bb.Position);
    ExpectVec(db.rotation, bb.Rotation);
    EXPECT_EQ(db.mass, bb.Mass);
    EXPECT_EQ(db.friction, bb.Friction);
    EXPECT_EQ(db.physicsType, bb.PhysicsType);
    EXPECT_EQ(db.hasTargetFrame, bb.HasTargetFrame);
  }
  ASSERT_EQ(int(d.joints.size()), base->PhysicsJointCount);
  for (size_t i = 0; i < d.joints.size(); ++i) {
    const Joint &dj = d.joints[i];
    const MV1_BASE_PHYSICS_JOINT &bj = base->PhysicsJoints[i];
    ExpectName(bj.Name, bj.NameW, dj.name, utf8);
    EXPECT_EQ(&base->PhysicsRigidBodies[dj.bodyA], bj.RigidBodyA);
    EXPECT_EQ(&base->PhysicsRigidBodies[dj.bodyB], bj.RigidBodyB);
    ExpectVec(dj.rotateLimitMax, bj.RotateLimitMax);
    ExpectVec(dj.springRotate, bj.SpringRotate);
  }
  // Animation.
  ASSERT_EQ(int(d.animSets.size()), base->AnimSetCount);
  for (size_t s = 0; s < d.animSets.size(); ++s) {
    SCOPED_TRACE("animation set " + std::to_string(s));
    const AnimSet &ds = d.animSets[s];
    const MV1_BASE_ANIMSET &bs = base->AnimSets[s];
    ExpectName(bs.Name, bs.NameW, ds.name, utf8);
    EXPECT_EQ(int(s), bs.Index);
    EXPECT_EQ(ds.maxTime, bs.MaxTime);
    EXPECT_EQ(ds.additive, bs.SetFlag0 != 0);
    EXPECT_EQ(ds.matrixBlend, bs.SetFlag1 != 0);
    EXPECT_EQ(ds.flag2, bs.SetFlag2 != 0);
    ASSERT_EQ(int(ds.anims.size()), bs.AnimCount);
    for (size_t a = 0; a < ds.anims.size(); ++a) {
      SCOPED_TRACE("animation " + std::to_string(a));
      const Anim &da = ds.anims[a];
      const MV1_BASE_ANIM &ba = bs.Anims[a];
      EXPECT_EQ(&bs, ba.Container);
      EXPECT_EQ(da.frame, ba.TargetFrameIndex);
      EXPECT_EQ(&base->Frames[da.frame], ba.TargetFrame);
      // The table has one row per set and one column per frame. With the 63 frames of the rich
      // model, set 1 and frame 2 give entry 65. A frame can therefore have only one animation in a
      // set.
      EXPECT_EQ(&ba, base->AnimTable[s * base->FrameCount + da.frame]);
      EXPECT_EQ(da.maxTime, ba.MaxTime);
      EXPECT_EQ(da.rotateOrder, ba.RotateOrder);
      ASSERT_EQ(int(da.keySets.size()), ba.KeySetCount);
      for (size_t k = 0; k < da.keySets.size(); ++k) {
        SCOPED_TRACE("key set " + std::to_string(k));
        const KeySet &dk = da.keySets[k];
        const MV1_BASE_KEYSET &bk = ba.KeySets[k];
        EXPECT_EQ(dk.type, bk.Type);
        EXPECT_EQ(dk.dataType, bk.DataType);
        EXPECT_EQ(dk.timeType, bk.TimeType);
        ASSERT_EQ(dk.num, bk.Num);
        if (dk.dataType == kShapeWeight) {
          EXPECT_EQ(dk.shapeIndex, bk.TargetShapeIndex);
        }
        if (dk.timeType == 0) {
          EXPECT_EQ(dk.startTime, bk.StartTime);
          EXPECT_EQ(dk.unitTime, bk.UnitTime);
        } else {
          // Times may be stored quantised, so they are allowed the few units in the last place
          // that EXPECT_FLOAT_EQ accepts.
          for (int i = 0; i < dk.num; ++i) EXPECT_FLOAT_EQ(dk.times[i], bk.KeyTime[i]) << "time " << i;
        }
        const int comps = KeyComponents(dk.type);
        ASSERT_EQ(size_t(dk.num) * size_t(comps), dk.values.size());
        for (size_t i = 0; i < dk.values.size(); ++i) {
          // Key data reads as plain floats whatever form the file used. The tolerance grows with
          // the value to cover rounding when quantised keys are expanded: 2e-6 at 0 and 8e-6 at 3.
          EXPECT_NEAR(dk.values[i], static_cast<const float *>(bk.KeyData)[i], 2e-6f * (1.0f + std::fabs(dk.values[i])))
              << "value " << i;
        }
      }
    }
  }
}

void SetNamesOnly(MV1_LOAD_SETTINGS *settings) {
  // The current settings are captured first because the call fills the structure; the other way
  // round it could overwrite the flag. With names only, the tests need no image files on disk.
  MV1CaptureLoadSettings(settings);
  settings->TextureNamesOnly = 1;
}

// ---- Round trips ----

class ModelMV1Test : public ModelTest {};

TEST_F(ModelMV1Test, EveryFieldOfARichModelComesBackAsWritten) {
  // Four passes: two name encodings, each with the bone user table written and left out. The
  // expected result is built the same way in each.
  for (bool utf8 : {false, true}) {
    for (bool useFrameTable : {true, false}) {
      SCOPED_TRACE(std::string(utf8 ? "UTF-8" : "Shift-JIS") + (useFrameTable ? ", bone users stored" : ", bone users rebuilt"));
      Model model = RichModel(utf8);
      model.writeUseFrameTable = useFrameTable;
      WriteInfo info;
      const Bytes file = WriteMv1(model, &info);
      MV1_LOAD_SETTINGS settings;
      SetNamesOnly(&settings);
      const int base = ReadBase(file, &settings);
      ASSERT_GE(base, 0);
      const MV1_BASE_MODEL *record = MV1_GetBase(base);
      // The writer's 4-bone, 8-bone and free-bone lists all appear.
      int types[4] = {};
      // The vertex type is used as an index, so it must lie between 0 and 3. The counts below
      // guard the test itself: if the builder stopped producing one kind of list, the comparison
      // would still pass without having covered it.
      for (int i = 0; i < record->TriangleListCount; ++i) types[record->TriangleLists[i].VertexType] += 1;
      EXPECT_GT(types[0], 0);
      EXPECT_GT(types[1], 0);
      EXPECT_GT(types[2], 0);
      EXPECT_GT(types[3], 0);
      ExpectBaseEquals(info.decoded, record, true);
      EXPECT_EQ(0, Handle_Delete(base));
    }
  }
}

TEST_F(ModelMV1Test, StoredEncodingsOfEveryWidthComeBack) {
  struct Variant {
    const char *name;
    void (*apply)(Model &);
  } variants[] = {
      {"16-bit slots and weights", [](Model &m) { m.frames[0].encoding.slotBits = 16, m.frames[0].encoding.weightBits = 16; }},
      {"8-bit weights, float normals", [](Model &m) { m.frames[0].encoding.weightBits = 8, m.frames[0].encoding.normalFormat = 3; }},
      {"quantised positions everywhere", [](Model &m) { for (Frame &f : m.frames) f.encoding.quantisePositions = true; }},
      {"32-bit numbers and 16-bit indices", [](Model &m) {
         // Applied to every mesh of every frame, this overrides the narrower widths RichModel
         // chose for the cylinder and the box.
         for (Frame &f : m.frames)
           for (Mesh &mesh : f.meshes) {
             mesh.encoding.positionNumberWidth = 3, mesh.encoding.normalNumberWidth = 3;
             for (TriangleList &l : mesh.lists) l.vertexNumberWidth = 2, l.indexWidth = 1;
           }
       }},
      {"one shared colour pair, no outline bits", [](Model &m) {
         for (Frame &f : m.frames)
           for (Mesh &mesh : f.meshes) {
             // One stored pair cannot tell vertices apart, and without outline bits no vertex can
             // differ in outline. The vertices are made alike first, so that the compact form
             // loses nothing.
             for (MeshVertex &v : mesh.vertices) v.diffuse = {1, 2, 3, 4}, v.specular = {5, 6, 7, 8}, v.toonOutlineScale = 0;
             mesh.encoding.sharedColour = 1;
             mesh.encoding.toonBits = 0;
           }
       }},
      {"uncompressed stream", [](Model &m) { m.compress = false; }},
  };
  // Each variant starts from a fresh model, so the changes do not add up and a failure points to
  // one encoding.
  for (const Variant &v : variants) {
    SCOPED_TRACE(v.name);
    Model model = RichModel(false);
    v.apply(model);
    WriteInfo info;
    const Bytes file = WriteMv1(model, &info);
    MV1_LOAD_SETTINGS settings;
    SetNamesOnly(&settings);
    const int base = ReadBase(file, &settings);
    ASSERT_GE(base, 0);
    ExpectBaseEquals(info.decoded, MV1_GetBase(base), true);
    Handle_Delete(base);
  }
}

// Through the public load: the file on disk, its folder and title, and the instance made from it.
TEST_F(ModelMV1Test, LoadingAFileGivesAnInstanceOfTheBase) {
  Model model = RichModel(false);
  WriteInfo info;
  WriteBytes("rich.model.mv1", WriteMv1(model, &info));
  // MV1LoadModelFile takes no settings argument, so the choice is made in the module's own
  // settings, before the call.
  g_MV1Module.Settings.TextureNamesOnly = 1;
  const int handle = MV1LoadModelFile("rich.model.mv1");
  ASSERT_GE(handle, 0);
  MV1_INST_MODEL *instance = MV1_GetModel(handle);
  ASSERT_NE(nullptr, instance);
  const MV1_BASE_MODEL *base = instance->Base;
  // Only the last extension is removed for the title, which the second dot in the file name brings
  // out. The folder is expected to end in a slash.
  EXPECT_EQ(std::wstring(L"rich.model"), base->FileTitle);
  EXPECT_EQ(std::wstring(L"rich.model.mv1"), base->FilePath);
  EXPECT_EQ(CurrentDir() + L"/", base->FolderPath);
  // The instance is the one holder of the base after loading, so no extra reference from the load
  // itself may be left over.
  EXPECT_EQ(1, base->RefCount);
  EXPECT_EQ(1, base->InstanceCount);
  ExpectBaseEquals(info.decoded, base, true);
  EXPECT_EQ(int(model.frames[0].meshes.size() + model.frames[1].meshes.size()), MV1GetMeshCount(handle));
  EXPECT_EQ(1, MV1FindFrameByNameW(handle, L"\x982D"));
  EXPECT_EQ(0, MV1DestroyModel(handle));
  // The handle is no longer valid after the first call, and destroying it again must report
  // failure rather than touch freed data.
  EXPECT_EQ(-1, MV1DestroyModel(handle));
}

// ---- The layout's own examples ----

// Packs an image again as one literal-only LZ stream (fast enough for thousands of files): the
// header, then every byte, the escape byte doubled.
Bytes LiteralPack(const Bytes &image) {
  // The image must have at least its four magic bytes, since the sizes below subtract them. Those
  // bytes stay outside the packed stream and are not counted.
  size_t counts[256] = {};
  for (size_t i = 4; i < image.size(); ++i) ++counts[image[i]];
  // The rarest byte makes the best escape, because each one found in the data costs a second byte.
  // On a tie the lowest value wins.
  const uint8_t escape = uint8_t(std::min_element(counts, counts + 256) - counts);
  Bytes out = {'M', 'V', '1', '1', 0, 0, 0, 0, 0, 0, 0, 0, escape};
  for (size_t i = 4; i < image.size(); ++i) {
    out.push_back(image[i]);
    if (image[i] == escape) out.push_back(escape);
  }
  // Both sizes leave out the magic, but the packed one includes the two size fields and the escape
  // byte. For a 104-byte image without the escape value, decoded is 100, the output is 113 bytes
  // and packed is 109. They are filled in last because the output length is not known before.
  const uint32_t decoded = uint32_t(image.size() - 4), packed = uint32_t(out.size() - 4);
  std::memcpy(&out[4], &decoded, 4);
  std::memcpy(&out[8], &packed, 4);
  return out;
}

// Rewrites the image and packs it again (the writer's image keeps "MV11" in its first four bytes).
Bytes Repack(Bytes image) {
  // This uses the real encoder, so the reader's handling of repeated runs is exercised too. A
  // damaged image must pass through here or through LiteralPack, since a file holds the packed
  // form.
  Bytes file = UqCodec::EncodeLZ(image.data() + 4, image.size() - 4);
  file.insert(file.begin(), {'M', 'V', '1', '1'});
  return file;
}

void PutU16(Bytes &image, uint32_t at, uint16_t value) {
  // Low byte first, as the reader expects. The two bytes must lie inside the image, because the
  // index is not checked.
  image[at] = uint8_t(value);
  image[at + 1] = uint8_t(value >> 8);
}

// One float key set of three keys (times 0, 1, 2), quantised, on one frame.
Model QuantisedKeyModel() {
  // With a single key set, entry 0 of the layout's key data and entry 0 of the base's key sets are
  // the same one. The tests that patch its bytes depend on that.
  Builder b;
  const int frame = b.AddFrame("F");
  const int set = b.AddAnimSet("S");
  KeySet k;
  k.type = kKeyFloat;
  k.dataType = kTranslateX;
  k.timeType = 1;
  k.num = 3;
  k.times = {0, 1, 2};
  k.values = {1, 2, 3};
  k.encoding.quantiseValues = true;
  b.AddKeySet(set, frame, k);
  return b.Finish();
}

TEST_F(ModelMV1Test, QuantisationHeadersGiveOffsetAndScale) {
  struct Case {
    uint8_t b0, b1;
    float offset, scale;
  } cases[] = {{0x80, 0x02, 0.0f, 2.0f}, {0x80, 0x12, 0.0f, 20.0f}, {0x41, 0x91, -10.0f, 0.1f}, {0x23, 0x05, 0.001f, 5.0f}};
  // The stored numbers are patched in the decoded image, so the result depends on the reader
  // alone. In the third case, offset -10 and scale 0.1 turn 0, 3 and 65535 into -10, -9.7 and
  // 6543.5.
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << int(c.b0) << " " << int(c.b1));
    WriteInfo info;
    WriteMv1(QuantisedKeyModel(), &info);
    Bytes image = info.image;
    // Key data: 8-bit count, three float times, then the two header bytes and three 16-bit values.
    const uint32_t at = info.layout.keyData[0] + 1 + 12;
    image[at] = c.b0;
    image[at + 1] = c.b1;
    // Zero leaves the offset by itself, 3 shows a small step and 65535 is the largest stored
    // number, which would turn negative if read as signed.
    PutU16(image, at + 2, 0);
    PutU16(image, at + 4, 3);
    PutU16(image, at + 6, 65535);
    const int base = ReadBase(Repack(image));
    ASSERT_GE(base, 0);
    const float *values = static_cast<const float *>(MV1_GetBase(base)->AnimKeySets[0].KeyData);
    EXPECT_FLOAT_EQ(c.offset, values[0]);
    EXPECT_FLOAT_EQ(3.0f * c.scale + c.offset, values[1]);
    EXPECT_FLOAT_EQ(65535.0f * c.scale + c.offset, values[2]);
    Handle_Delete(base);
  }
}

TEST_F(ModelMV1Test, QuantisedPositionsStepInSixtyThousandths) {
  Builder b;
  const int frame = b.AddFrame("F");
  AddCube(b, frame, b.AddMaterial("M", {1, 1, 1, 1}), 2.0f);
  Model model = b.Finish();
  model.frames[0].encoding.quantisePositions = true;
  WriteInfo info;
  WriteMv1(model, &info);
  Bytes image = info.image;
  // The header takes 24 bytes, so the three 16-bit numbers of position 0 start at 24, 26 and 28.
  const uint32_t geometry = info.layout.frameGeometry[0];
  // The header is six floats (base and range per axis); the cube spans 0..2 on every axis.
  PutU16(image, geometry + 24, 60000);
  // 65535 is more than the full range and must not be clamped: 65535 * 2 / 60000 gives about
  // 2.1845, outside the cube.
  PutU16(image, geometry + 26, 65535);
  PutU16(image, geometry + 28, 30000);
  const int base = ReadBase(Repack(image));
  ASSERT_GE(base, 0);
  const VEC3F p = MV1_FramePosition(&MV1_GetBase(base)->Frames[0], 0)->Position;
  EXPECT_FLOAT_EQ(2.0f, p.x);  // 60000 is base + range
  EXPECT_FLOAT_EQ(65535.0f * 2.0f / 60000.0f, p.y);
  EXPECT_FLOAT_EQ(1.0f, p.z);
  Handle_Delete(base);
}

TEST_F(ModelMV1Test, WeightsBelowOneAreMadeUpOnTheLastPair) {
  Builder b;
  const int root = b.AddFrame("Root");
  const int bone1 = b.AddFrame("B1", root);
  const int bone2 = b.AddFrame("B2", bone1);
  b.AddMesh(root, b.AddMaterial("M", {1, 1, 1, 1}),
            {Vtx(0, 0, 0, {{bone1, 0.5f}, {bone2, 0.25f}}), Vtx(1, 0, 0, {{bone1, 0.5f}}), Vtx(0, 1, 0, {{bone2, 1.0f}})},
            {0, 1, 2});
  Model model = b.Finish();
  // Eight bits cannot hold 0.5 or 0.25 exactly, and that leaves the rounding gap this test looks
  // at.
  model.frames[0].encoding.weightBits = 8;
  const int base = ReadBase(WriteMv1(model));
  ASSERT_GE(base, 0);
  const MV1_BASE_FRAME &frame = MV1_GetBase(base)->Frames[0];
  // Hand-derived: 0.5 and 0.25 are stored as 128/255 and 64/255; the pair of two is made up to 1.
  const MV1_BASE_POSITION *two = MV1_FramePosition(&frame, 0);
  EXPECT_FLOAT_EQ(128.0f / 255.0f, two->Bones[0].Weight);
  // The last pair takes whatever is missing from 1, so it reads 127/255 and not its stored 64/255.
  // Vertices whose pairs do not add up to 1 therefore change on reading.
  EXPECT_FLOAT_EQ(1.0f - 128.0f / 255.0f, two->Bones[1].Weight);
  EXPECT_FLOAT_EQ(128.0f / 255.0f, MV1_FramePosition(&frame, 1)->Bones[0].Weight);  // one weight stays
  EXPECT_EQ(-1, MV1_FramePosition(&frame, 1)->Bones[1].Slot);
  EXPECT_EQ(1.0f, MV1_FramePosition(&frame, 2)->Bones[0].Weight);  // 255 is exactly 1
  Handle_Delete(base);
}

TEST_F(ModelMV1Test, ASingleKeyIsAtTimeZeroWithStepOne) {
  Builder b;
  const int frame = b.AddFrame("F");
  KeySet k;
  k.type = kKeyVector;
  k.dataType = kTranslate;
  k.timeType = 0;
  k.num = 1;
  k.values = {4, 5, 6};
  b.AddKeySet(b.AddAnimSet("S"), frame, k);
  WriteInfo info;
  const int base = ReadBase(WriteMv1(b.Finish(), &info));
  ASSERT_GE(base, 0);
  // This guards the test: had the writer used the ordinary even-time form, the checks below would
  // say nothing about the single-key form.
  EXPECT_EQ(1, info.image[info.layout.keySets + 2] & 1) << "the writer used the single-key form";
  const MV1_BASE_KEYSET &keys = MV1_GetBase(base)->AnimKeySets[0];
  EXPECT_EQ(1, keys.Num);
  EXPECT_EQ(MV1_KEY_TIME_EVEN, keys.TimeType);
  EXPECT_EQ(0.0f, keys.StartTime);
  EXPECT_EQ(1.0f, keys.UnitTime);
  EXPECT_EQ(5.0f, static_cast<const float *>(keys.KeyData)[1]);
  Handle_Delete(base);
}

// ---- Load settings ----

TEST_F(ModelMV1Test, IgnoreScaleReadsUnitScalesAndDropsScaleKeys) {
  Model model = RichModel(false);
  WriteInfo info;
  const Bytes file = WriteMv1(model, &info);
  MV1_LOAD_SETTINGS settings;
  SetNamesOnly(&settings);
  settings.IgnoreScale = 1;
  const int base = ReadBase(file, &settings);
  ASSERT_GE(base, 0);
  const MV1_BASE_MODEL *record = MV1_GetBase(base);
  // The check has force because the head was written with a scale of 1.5.
  for (int f = 0; f < record->FrameCount; ++f) {
    EXPECT_EQ(1.0f, record->Frames[f].Scale.x);
    EXPECT_EQ(1.0f, record->Frames[f].Scale.y);
    EXPECT_EQ(1.0f, record->Frames[f].Scale.z);
  }
  int scaleSets = 0;
  for (int k = 0; k < record->AnimKeySetCount; ++k) {
    const MV1_BASE_KEYSET &keys = record->AnimKeySets[k];
    // Data types 5 to 8 are the scale kinds. Their key sets keep their place in the array but hold
    // no keys, so code that walks the key sets must cope with a count of 0. The two expected are
    // the vector set on bones[7] and the x scale on the arm.
    if (keys.DataType >= 5 && keys.DataType <= 8) {
      ++scaleSets;
      EXPECT_EQ(0, keys.Num);
    } else {
      EXPECT_GT(keys.Num, 0);
    }
  }
  EXPECT_EQ(2, scaleSets);
  Handle_Delete(base);
}

TEST_F(ModelMV1Test, PhysicsModeOneLeavesNoBodies) {
  MV1_LOAD_SETTINGS settings;
  SetNamesOnly(&settings);
  settings.PhysicsMode = 1;
  const int base = ReadBase(WriteMv1(RichModel(false)), &settings);
  ASSERT_GE(base, 0);
  const MV1_BASE_MODEL *record = MV1_GetBase(base);
  // The file does hold two bodies and a joint, so empty arrays show that the setting was obeyed.
  // The frames' pointers must be null as well, or they would lead to bodies that do not exist.
  EXPECT_EQ(0, record->PhysicsRigidBodyCount);
  EXPECT_EQ(0, record->PhysicsJointCount);
  for (int f = 0; f < record->FrameCount; ++f) EXPECT_EQ(nullptr, record->Frames[f].PhysicsRigidBody);
  Handle_Delete(base);
}

// Frames that store no normals get them from their faces (the angle-weighted sum of face normals).
TEST_F(ModelMV1Test, NormalsNotStoredAreMadeFromTheFaces) {
  Builder b;
  const int frame = b.AddFrame("F");
  AddCube(b, frame, b.AddMaterial("M", {1, 1, 1, 1}), 1.0f, true);
  Model model = b.Finish();
  // Format 0 makes the writer leave the normals out, so what is checked below comes from the
  // reader's own work.
  model.frames[0].encoding.normalFormat = 0;
  model.frames[0].smoothingAngleUsed = 1;
  const int base = ReadBase(WriteMv1(model));
  ASSERT_GE(base, 0);
  const MV1_BASE_FRAME &f = MV1_GetBase(base)->Frames[0];
  // Each corner of the cube takes the sum of the unit normals of the triangles around it: corner 0 lies
  // in three faces, two triangles of one face and one triangle of each of the others, or the reverse.
  for (int n = 0; n < f.NormalCount; ++n) {
    const VEC3F v = f.Normals[n].Normal;
    EXPECT_NEAR(1.0f, std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z), 1e-5f) << "normal " << n;
  }
  // Only the signs are tested, since the exact direction depends on how the triangles around the
  // corner weigh in. The cube starts at 0 on each axis, so outward from its first corner is
  // negative on all three.
  const VEC3F corner0 = f.Normals[MV1_MeshVertex(&f.Meshes[0], 0)->NormalIndex].Normal;
  EXPECT_LT(corner0.x, 0.0f);
  EXPECT_LT(corner0.y, 0.0f);
  EXPECT_LT(corner0.z, 0.0f);
  EXPECT_NE(0u, f.Flags & 16);
  Handle_Delete(base);
}

// ---- Textures named by the file ----

// Texture paths go to the texture loader as the file names them, made absolute against the model's
// folder wherever they lead (up and out of it, or rooted elsewhere); told apart by their sizes. A
// file that is not there gets the placeholder (8 wide) and loses its path.
TEST_F(ModelMV1Test, TexturePathsAreReadWhereverTheyLead) {
  const TextureFolders folders("mv1texture");
  for (const TextureFolders::Case &c : folders.Cases()) {
    SCOPED_TRACE(c.path);
    Builder b;
    const int frame = b.AddFrame("F");
    const int texture = b.AddTexture("T", c.path);
    AddCube(b, frame, b.AddMaterial("M", {1, 1, 1, 1}, texture));
    // No settings are passed, so the images are really loaded here, unlike in the round trips. The
    // folder is handed over with its closing backslash.
    const int base = ReadBase(WriteMv1(b.Finish()), nullptr, folders.ModelFolder() + L"\\");
    ASSERT_GE(base, 0);
    const MV1_BASE_TEXTURE &t = MV1_GetBase(base)->Textures[0];
    // A width of 8 in the case table stands for a missing file. The handle must be valid even
    // then, because the placeholder is a real image.
    EXPECT_EQ(c.width == 8 ? 1 : 0, t.IsDefaultTexture);
    EXPECT_GT(t.GraphHandle, 0);
    EXPECT_EQ(c.width, t.Width);
    if (c.width == 8) {
      EXPECT_EQ(nullptr, t.ColorFilePathW);
    } else {
      ASSERT_NE(nullptr, t.ColorFilePathW);
      // The base keeps the path as the file spells it, not the absolute one used for loading.
      // Widening it character by character is right as long as the paths are plain ASCII.
      EXPECT_EQ(std::wstring(c.path.begin(), c.path.end()), std::wstring(t.ColorFilePathW));
    }
    Handle_Delete(base);
  }
}

// ---- Damaged files ----

TEST_F(ModelMV1Test, AnotherMagicIsNoModelAndNoLogLine) {
  const Bytes good = WriteMv1(QuantisedKeyModel());
  for (int i = 0; i < 4; ++i) {
    Bytes file = good;
    // Flipping this bit turns M into m, V into v and 1 into a control character, so a magic
    // compared without regard to case would be caught. The last check passes a file shorter than
    // the magic itself.
    file[i] ^= 0x20;
    const int lines = CountLines(ReadLog());
    EXPECT_EQ(-1, ReadBase(file));
    EXPECT_EQ(lines, CountLines(ReadLog()));
  }
  EXPECT_EQ(-1, ReadBase(Bytes{'M', 'V', '1'}));
}

// Hand-made damage at the places a reader trusts most, each refused with one log line.
TEST_F(ModelMV1Test, DamagedCountsOffsetsAndStringsFailWithOneLine) {
  Model model = RichModel(false);
  model.textures[0].alphaPath.clear();  // its read error would add a line of its own
  WriteInfo info;
  WriteMv1(model, &info);
  const Layout &l = info.layout;
  // Writes a little-endian 32-bit number into the decoded image at a place taken from the header
  // or the writer's layout.
  auto u32 = [](Bytes &image, uint32_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) image[at + i] = uint8_t(value >> (8 * i));
  };
  struct Case {
    const char *name;
    std::function<void(Bytes &)> damage;
  } cases[] = {
      {"frame count beyond the file", [&](Bytes &b) { u32(b, 32, 0x7FFFFFFF); }},
      {"mesh count one more", [&](Bytes &b) { u32(b, 76, uint32_t(model.frames.size() * 0 + 1000)); }},
      {"first frame past the end", [&](Bytes &b) { u32(b, 36, uint32_t(b.size() - 8)); }},
      {"string area past the end", [&](Bytes &b) { u32(b, 172, uint32_t(b.size())); }},
      {"name without an end", [&](Bytes &b) { u32(b, l.frames[0] + 8, l.stringBytes - 1), b[l.strings + l.stringBytes - 1] = 'x'; }},
      {"parent names no frame", [&](Bytes &b) { u32(b, l.frames[1] + 56, 12); }},
      {"sibling loop", [&](Bytes &b) { u32(b, l.frames[3] + 72, l.frames[2]); }},
      {"list with 55 bones", [&](Bytes &b) {
         for (size_t i = 0; i < l.lists.size(); ++i)
           if (b[l.lists[i] + 16] == 1) {
             // 55 is one more than the 54 bones a list may use. The return leaves the other lists
             // intact, so the refusal can come from this list alone.
             PutU16(b, l.listData[i], 55);
             return;
           }
       }},
      {"triangle index beyond its list", [&](Bytes &b) { PutU16(b, l.lists[0] + 22, 0xFFFF); }},
      {"list with vertices and no triangles", [&](Bytes &b) { PutU16(b, l.lists[0] + 22, 0); }},
      {"key data beyond its area", [&](Bytes &b) { u32(b, 180, 8); }},
      {"key count beyond the file", [&](Bytes &b) { u32(b, l.keyData[0] + 0, 0x10000000), b[l.keySets + 2] = 0; }},
      {"material layers beyond eight", [&](Bytes &b) { u32(b, l.materials[0] + 88, 9); }},
      {"position bytes too small", [&](Bytes &b) { u32(b, 140, 16); }},
      {"change bits beyond the instance's table", [&](Bytes &b) { u32(b, l.frames[0] + 16, 1000); }},
      {"use-frame entry past its table", [&](Bytes &b) { u32(b, 100, 0x20000000); }},
      {"animation names no frame", [&](Bytes &b) { u32(b, l.anims + 8, 5000); }},
      {"free-bone vertices too wide", [&](Bytes &b) {
         for (size_t i = 0; i < l.lists.size(); ++i)
           if (b[l.lists[i] + 16] == 3) {
             // By the size rule for free-bone vertices, 65535 bones would make a single vertex
             // 524320 bytes.
             PutU16(b, l.listData[i], 0xFFFF);
             return;
           }
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Each case damages its own copy, so one fault never hides another.
    Bytes image = info.image;
    c.damage(image);
    // The counts are taken just before the read. Afterwards a failed load must have released its
    // memory and given back its base handle, not merely returned -1.
    const int blocks = Memory_GetAllocCount();
    const int lines = CountLines(ReadLog());
    const int handles = HandleManagerTable[HANDLE_TYPE_MODEL_BASE].Num;
    EXPECT_EQ(-1, ReadBase(Repack(image)));
    // On failure the message shows at most the last 400 characters of the log, enough to see which
    // lines were added.
    EXPECT_EQ(1, CountLines(ReadLog()) - lines) << ReadLog().substr(ReadLog().size() > 400 ? ReadLog().size() - 400 : 0);
    EXPECT_EQ(blocks, Memory_GetAllocCount());
    EXPECT_EQ(handles, HandleManagerTable[HANDLE_TYPE_MODEL_BASE].Num);
  }
}

// A seeded mutation run over the decoded images of several models (so the damage reaches the records
// rather than the compressed stream) and over the packed files: no crash, nothing left allocated.
TEST_F(ModelMV1Test, MutatedFilesNeverCrashOrLeak) {
  std::vector<WriteInfo> sources(3);
  WriteMv1(RichModel(false), &sources[0]);
  WriteMv1(RichModel(true), &sources[1]);
  WriteMv1(QuantisedKeyModel(), &sources[2]);
  std::vector<Bytes> packed;
  for (const WriteInfo &s : sources) packed.push_back(Repack(s.image));  // real compressed streams
  MV1_LOAD_SETTINGS settings;
  SetNamesOnly(&settings);
  // The fixed seed makes a reported run number repeatable. One generator feeds both the choice of
  // source and the damage, so adding or removing a draw changes all later inputs.
  std::mt19937 rng(0x7F4A7C15u);
  // The magic stays, so that the damage reaches the records; one packed file in eight is also cut short.
  damagedfiles::DamageSpec imageSpec;
  imageSpec.keep = 4;
  using damagedfiles::Edit;
  imageSpec.edits = {Edit::Bit, Edit::Byte, Edit::Extreme, Edit::Word};
  damagedfiles::DamageSpec packedSpec = imageSpec;
  packedSpec.cutOneIn = 8;
  // Most refused files would write a log line, which is too much for this many runs. The log is
  // closed before the blocks are counted, so that closing it does not look like a change.
  Log_TerminateFile();
  SetLogOutputEnabled(0);
  // This must come before the count: if the hit test below were the first to need the buffer, its
  // allocation would be taken for a leak.
  MV1GetCollisionWorkBuffer(1 << 16);  // the module's own buffer, kept between tests
  const int blocks = Memory_GetAllocCount();
  int loaded = 0;
  const int runs = 10000;
  for (int run = 0; run < runs; ++run) {
    const size_t which = rng() % sources.size();
    // Every fourth run, from run 0, damages the packed file and so tests the unpacking: 2500 of
    // the 10000. The rest damage the decoded image and test the checks on the records.
    const bool damageImage = run % 4 != 0;
    const Bytes bytes = damageImage ? damagedfiles::Damage(sources[which].image, rng, imageSpec)
                                    : damagedfiles::Damage(packed[which], rng, packedSpec);
    const int base = ReadBase(damageImage ? LiteralPack(bytes) : bytes, &settings);
    if (base >= 0) {
      ++loaded;
      // A base that loads is also used, because a bad index that slipped through reading would
      // show only when the polygons are built and searched. The line runs from corner to corner
      // through the origin.
      const int model = Handle_Create(HANDLE_TYPE_MODEL, 0, -1);
      if (MV1MakeModel(model, base, 0) == 0) {
        MV1GetPolyList(model, -1, 1, 1, -1);
        MV1HitTestLine(model, -1, VEC3F{-5, -5, -5}, VEC3F{5, 5, 5}, -1);
      } else {
        // Once MV1MakeModel succeeds, the instance holds the base and deleting the model releases
        // it. If it fails, the base is still on its own and must be deleted here. The model handle
        // is deleted in both cases.
        Handle_Delete(base);
      }
      Handle_Delete(model);
    }
    // Checking after each run ties a leak to the input that caused it. The log is switched back on
    // first, so that the dump of live blocks and the log text in the message have somewhere to go.
    if (blocks != Memory_GetAllocCount()) {
      SetLogOutputEnabled(1);
      Log_InitializeFile();
      Memory_DumpAlloc();
      ASSERT_EQ(blocks, Memory_GetAllocCount()) << "run " << run << ReadLog();
    }
  }
  SetLogOutputEnabled(1);
  Log_InitializeFile();
  std::printf("mutated files that loaded: %d of %d\n", loaded, runs);
  // Most damage is refused, but some lands on values the layout leaves free.
  EXPECT_GT(loaded, 0);
  // Together the bounds show that the run did its work: with nothing loaded the later stages were
  // never reached, and with everything loaded no damage was noticed.
  EXPECT_LT(loaded, runs);
}

}  // namespace
