// The effect binary and the container, written from the format tables for every version threshold
// and read back; path composition; resources loaded and given back through the Setting.

#include <gtest/gtest.h>

#include <cstring>

#include "EffectTestSupport.h"
#include "PyBinaryReader.h"
#include "PyEffect.h"
#include "PyManager.h"

using namespace Pyrelith;
using fxtest::U16;

namespace {

// The values are non-default and mostly differ from their neighbours, so a reader that skips or
// swaps a field gives a visible mismatch. ExpectProcedural compares against this same struct, so a
// value changed here needs no second edit there.
uqfx::ProceduralModel Revolved() {
  uqfx::ProceduralModel m;
  m.type = 0;
  m.angleBegin = 10, m.angleEnd = 350, m.divisionsAround = 12, m.divisionsAlong = 6, m.twist = 0.25f;
  m.primitiveType = 0;
  m.primitive[0] = 2, m.primitive[1] = -1.5f, m.primitive[2] = 1.5f;
  m.axisType = 2;
  for (int i = 0; i < 6; ++i) m.tilt[i] = float(i) + 0.5f;
  for (int i = 0; i < 18; ++i) m.waveCurl[i] = float(i) * -0.25f;
  // Channel k of entry i holds i * 20 + k: entry 7 green is 141, entry 1 green is 21. The largest
  // value, 163, still fits a byte.
  for (int i = 0; i < 9; ++i)
    for (int k = 0; k < 4; ++k) m.colors[i][k] = uint8_t(i * 20 + k);
  m.colorCenterPosition[0] = 0.25f, m.colorCenterPosition[1] = 0.75f;
  m.colorCenterArea[0] = 0.1f, m.colorCenterArea[1] = 0.2f;
  for (int i = 0; i < 9; ++i) m.colorNoise[i] = float(i) * 0.125f;
  m.uvPosition[0] = 0.3f, m.uvPosition[1] = 0.4f, m.uvSize[0] = 2, m.uvSize[1] = 3;
  return m;
}

// Starts from Revolved, so axis, tilt, curl, colours and UVs stay the same, and only the
// type-specific block and the primitive change. Primitive type 3 fills all eight floats, where
// type 0 sets three.
uqfx::ProceduralModel Ribbons() {
  uqfx::ProceduralModel m = Revolved();
  m.type = 1;
  m.crossSection = 1, m.turns = 2.5f, m.vertexCount = 9, m.wireCount = 4;
  m.ribbonSizes[0] = 0.5f, m.ribbonSizes[1] = 0.25f, m.ribbonAngles[0] = 10, m.ribbonAngles[1] = 20;
  m.phaseNoise = 0.1f, m.lengthNoise = 0.2f;
  m.primitiveType = 3;
  for (int i = 0; i < 8; ++i) m.primitive[i] = float(i) * 0.5f;
  return m;
}

// A single-instruction equation, already serialised, because Effect::equations holds raw bytes. It
// serves as the valid equation in FullEffect and as the code that is too short for its stated
// length in the bounds test.
std::vector<uint8_t> AddEquation() {
  uqfx::Equation e;
  e.scope = 1;
  e.registerCount = 1;
  e.outputs[0] = 0, e.outputs[1] = 4096, e.outputs[2] = 4608, e.outputs[3] = 0;
  e.instructions.push_back({1, {4096, 4352}, {0}, {}});
  return uqfx::WriteEquation(e);
}

// Sets every list and scalar whatever the version is. Which of them must come back for a given
// version is stated by the expectations in the tests, so a new field needs a threshold there as
// well.
uqfx::Effect FullEffect(int32_t version) {
  uqfx::Effect e;
  e.version = version;
  e.colorImages = {U16("tex\\c0.png"), U16("c1.png")};
  e.normalImages = {U16("n.png")};
  e.distortionImages = {U16("d0.png"), U16("d1.png"), U16("d2.png")};
  e.sounds = {U16("s.wav")};
  e.models = {U16("m.mdl"), U16("sub/m2.mdl")};
  e.materials = {U16("mat.pylm")};
  e.curves = {U16("path.crv")};
  e.proceduralModels = {Revolved(), Ribbons()};
  // Five inputs are stored while the effect exposes four. The reader has to step over the 99,
  // otherwise the equations after it would be read from the wrong place.
  e.dynamicInputs = {1.5f, -2, 3, 4.25f, 99};
  // The second entry is three bytes that do not form an equation; it is there to be loaded as
  // invalid without failing the effect.
  e.equations = {AddEquation(), {1, 2, 3}};
  e.renderedNodeCount = 7, e.backNodeCount = 3;
  e.scale = 0.5f;
  e.randomSeed = 1234;
  e.cullingShape = 1, e.cullingRadius = 2;
  e.cullingCenter[0] = 1, e.cullingCenter[1] = 2, e.cullingCenter[2] = 3;
  e.lodDistances[0] = 10, e.lodDistances[1] = 20, e.lodDistances[2] = 30;
  return e;
}

// Copies by iterator range and not as a zero-terminated string, so a terminator left inside a
// PathString makes the comparison fail.
std::vector<std::u16string> Paths(const std::vector<PathString> &v) {
  std::vector<std::u16string> out;
  for (const PathString &p : v) out.emplace_back(p.begin(), p.end());
  return out;
}

// Samples one or two members of each group, often the last element of an array, since a misplaced
// read shows up there. Twist, the colour centre position, colour noise and UVs exist only from
// version 1608; before that their defaults are expected.
void ExpectProcedural(const ProceduralModelSettings &s, const uqfx::ProceduralModel &m, int32_t version) {
  const bool isNew = version >= 1608;
  EXPECT_EQ(s.type, m.type);
  if (m.type == 0) {
    EXPECT_EQ(s.typeGroup.mesh.angleEnd, m.angleEnd);
    EXPECT_EQ(s.typeGroup.mesh.divisionsAlong, m.divisionsAlong);
    EXPECT_EQ(s.typeGroup.mesh.twist, isNew ? m.twist : 0.0f);
  } else {
    EXPECT_EQ(s.typeGroup.ribbon.vertexCount, m.vertexCount);
    EXPECT_EQ(s.typeGroup.ribbon.ribbonAngles[1], m.ribbonAngles[1]);
    EXPECT_EQ(s.typeGroup.ribbon.wireCount, m.wireCount);
  }
  EXPECT_EQ(s.primitiveType, m.primitiveType);
  // Both primitive types are checked through the spline view: it must show the second stored
  // float, -1.5 for Revolved and 0.5 for Ribbons.
  EXPECT_EQ(s.primitiveGroup.spline.points[0][1], m.primitive[1]);
  EXPECT_EQ(s.axisType, m.axisType);
  EXPECT_EQ(s.tiltPower.y, m.tilt[5]);
  EXPECT_EQ(s.curlPower.z, m.waveCurl[17]);
  EXPECT_EQ(s.colors[5].a, m.colors[5][3]);
  // With these colours, entry 7 green is 141 from version 1608 on and 21, the value of entry 1,
  // before it.
  EXPECT_EQ(s.colors[7].g, isNew ? m.colors[7][1] : m.colors[1][1]);  // older files repeat the low row
  EXPECT_EQ(s.colorCenterPosition.x, isNew ? m.colorCenterPosition[0] : 0.5f);
  EXPECT_EQ(s.colorCenterArea.y, m.colorCenterArea[1]);
  EXPECT_EQ(s.colorNoisePower.z, isNew ? m.colorNoise[8] : 0.0f);
  EXPECT_EQ(s.uvSize.y, isNew ? m.uvSize[1] : 1.0f);
  EXPECT_EQ(s.uvPosition.y, isNew ? m.uvPosition[1] : 0.5f);
}

// Each call uses a fresh Setting with no loaders installed and passes no folder, so only parsing
// is tested. A refused image comes back as a null pointer, which the tests check as false.
CountedPtr<LoadedEffect> Read(const std::vector<uint8_t> &bytes, float magnification = 1.0f) {
  return LoadedEffect::Create(Setting::Create(), bytes.data(), int32_t(bytes.size()), magnification);
}

TEST(EffectBinary, EveryVersionThresholdReadsWhatWasWritten) {
  // Holds the version on each side of every list or field threshold, such as 8 and 9, 1599 and
  // 1600, 1607 and 1608, 1701 and 1702. A new threshold needs its own pair here and a matching
  // condition below.
  const int32_t versions[] = {0, 1, 2, 5, 6, 8, 9, 10, 11, 12, 13, 14, 15, 1599, 1600, 1605, 1606, 1607, 1608, 1701, 1702, 1710};
  for (int32_t v : versions) {
    SCOPED_TRACE(v);
    const uqfx::Effect written = FullEffect(v);
    CountedPtr<LoadedEffect> e = Read(uqfx::WriteEffect(written), 1.0f);
    ASSERT_TRUE(e);
    const std::vector<std::u16string> none;
    EXPECT_EQ(e->GetVersion(), v);
    EXPECT_EQ(Paths(e->colorImagePaths), written.colorImages);
    EXPECT_EQ(Paths(e->normalImagePaths), v >= 9 ? written.normalImages : none);
    EXPECT_EQ(Paths(e->distortionImagePaths), v >= 9 ? written.distortionImages : none);
    EXPECT_EQ(Paths(e->soundPaths), v >= 1 ? written.sounds : none);
    EXPECT_EQ(Paths(e->modelPaths), v >= 6 ? written.models : none);
    EXPECT_EQ(Paths(e->materialPaths), v >= 15 ? written.materials : none);
    const bool hasCurves = v >= 1600;
    EXPECT_EQ(Paths(e->curvePaths), hasCurves ? written.curves : none);
    ASSERT_EQ(e->GetProceduralModelCount(), hasCurves ? 2 : 0);
    if (hasCurves) {
      ExpectProcedural(*e->GetProceduralModelSettings(0), written.proceduralModels[0], v);
      ExpectProcedural(*e->GetProceduralModelSettings(1), written.proceduralModels[1], v);
      EXPECT_EQ(e->GetProceduralModelSettings(2), nullptr);
      EXPECT_EQ(e->GetProceduralModelSettings(-1), nullptr);
    }
    const float inputs[4] = {1.5f, -2, 3, 4.25f};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(e->dynamicInputs[i], v >= 14 ? inputs[i] : 0.0f);
    EXPECT_EQ(e->dynamicEquations.size(), v >= 14 ? 2u : 0u);
    if (v >= 14) {
      EXPECT_TRUE(e->dynamicEquations[0].IsValid());
      EXPECT_FALSE(e->dynamicEquations[1].IsValid());  // an invalid equation does not stop the read
    }
    EXPECT_EQ(e->renderedNodeCount, v >= 13 ? 7 : 0);
    EXPECT_EQ(e->backNodeCount, v >= 13 ? 3 : 0);
    // The stored scale exists from version 2. Read passes a magnification of 1, so the combined
    // magnification equals the scale. Lengths are multiplied by it on load: radius 2 becomes 1,
    // centre z 3 becomes 1.5, the last LOD distance 30 becomes 15.
    const float scale = v >= 2 ? 0.5f : 1.0f;
    EXPECT_EQ(e->scale, scale);
    EXPECT_EQ(e->GetMagnification(), scale);
    EXPECT_EQ(e->randomSeed, v >= 11 ? 1234 : -1);
    EXPECT_EQ(e->cullingShape, v >= 9 ? 1 : 0);
    EXPECT_EQ(e->cullingRadius, v >= 9 ? 2 * scale : 0.0f);
    EXPECT_EQ(e->cullingCenter.z, v >= 9 ? 3 * scale : 0.0f);
    EXPECT_EQ(e->lodDistances[2], v >= 1702 ? 30 * scale : 0.0f);
    // Versions 2 to 7 store a scale but do not apply it to node parameters; versions 0 and 1
    // answer true like the new ones.
    EXPECT_EQ(e->MagnifiesNodeParameters(), !(v >= 2 && v <= 7));
    // FullEffect sets no nodes of its own, so the tree is a lone root: generation 0 without
    // children.
    ASSERT_NE(e->root, nullptr);
    EXPECT_EQ(e->root->GetChildrenCount(), 0);
    EXPECT_EQ(e->root->GetGeneration(), 0);
  }
  // 1710 is the newest version accepted; one above it is refused.
  EXPECT_FALSE(Read(uqfx::WriteEffect(FullEffect(1711))));
}

// Each resource list's count and path getters answer the list read from the file, and null outside
// it (negative indices included); the factory's two capability queries answer true.
TEST(EffectBinary, ResourceListGettersAndCapabilityQueries) {
  const uqfx::Effect written = FullEffect(1710);
  CountedPtr<LoadedEffect> e = Read(uqfx::WriteEffect(written), 1.0f);
  ASSERT_TRUE(e);
  // Member pointers let one loop check all seven lists. The expected member is a reference into
  // written, so written has to outlive the table.
  struct List {
    const char *what;
    int32_t (LoadedEffect::*count)() const;
    const char16_t *(LoadedEffect::*path)(int32_t) const;
    const std::vector<std::u16string> &expected;
  } lists[] = {
      {"color images", &LoadedEffect::GetColorImageCount, &LoadedEffect::GetColorImagePath, written.colorImages},
      {"normal images", &LoadedEffect::GetNormalImageCount, &LoadedEffect::GetNormalImagePath, written.normalImages},
      {"distortion images", &LoadedEffect::GetDistortionImageCount, &LoadedEffect::GetDistortionImagePath,
       written.distortionImages},
      {"sounds", &LoadedEffect::GetSoundCount, &LoadedEffect::GetSoundPath, written.sounds},
      {"models", &LoadedEffect::GetModelCount, &LoadedEffect::GetModelPath, written.models},
      {"materials", &LoadedEffect::GetMaterialCount, &LoadedEffect::GetMaterialPath, written.materials},
      {"curves", &LoadedEffect::GetCurveCount, &LoadedEffect::GetCurvePath, written.curves},
  };
  for (const List &l : lists) {
    SCOPED_TRACE(l.what);
    // Without this, an empty list would skip the path loop and pass without checking a single
    // path.
    ASSERT_FALSE(l.expected.empty());
    // The outer parentheses are required: a call binds tighter than the member-pointer operator.
    const int32_t n = ((*e).*l.count)();
    ASSERT_EQ(n, int32_t(l.expected.size()));
    for (int32_t i = 0; i < n; ++i) {
      const char16_t *p = ((*e).*l.path)(i);
      ASSERT_NE(p, nullptr);
      EXPECT_EQ(std::u16string(p), l.expected[size_t(i)]);
    }
    // n is the first index past the end, the nearest one that must answer null.
    EXPECT_EQ(((*e).*l.path)(n), nullptr);
    EXPECT_EQ(((*e).*l.path)(-1), nullptr);
  }
  CountedPtr<EffectFactory> factories[] = {CountedPtr<EffectFactory>(new EffectFactory()),
                                           CountedPtr<EffectFactory>(new PylEfcFactory())};
  for (const CountedPtr<EffectFactory> &f : factories) {
    EXPECT_TRUE(f->FirstCapabilityQuery());
    EXPECT_TRUE(f->SecondCapabilityQuery());
  }
}

// The bounded reader moves to any position inside the data, its end included; a position outside
// fails it for good (later reads answer 0, later moves fail).
TEST(EffectBinary, TheReaderSeeksInsideTheDataOnly) {
  // Two little-endian 32-bit values: 1 at offset 0 and 0x12345678 at offset 4.
  const uint8_t bytes[8] = {1, 0, 0, 0, 0x78, 0x56, 0x34, 0x12};
  EffectBinaryReader r(bytes, 8);
  EXPECT_TRUE(r.SeekTo(4));
  EXPECT_EQ(r.ReadInt32(), 0x12345678);
  EXPECT_TRUE(r.SeekTo(0));
  EXPECT_EQ(r.ReadInt32(), 1);
  // The end is a valid position with nothing left to read; only a read from there would go too
  // far.
  EXPECT_TRUE(r.SeekTo(8));
  EXPECT_EQ(r.Remaining(), 0);
  EXPECT_FALSE(r.Failed());
  // A new reader for each position, because a failed one stays failed and would hide the result of
  // the second case.
  for (int64_t outside : {int64_t(9), int64_t(-1)}) {
    SCOPED_TRACE(outside);
    EffectBinaryReader bad(bytes, 8);
    EXPECT_FALSE(bad.SeekTo(outside));
    EXPECT_TRUE(bad.Failed());
    // The refused move leaves the position at 0, where the data holds 1. The 0 read below
    // therefore comes from the failed state and not from the bytes.
    EXPECT_EQ(bad.Position(), 0);
    EXPECT_FALSE(bad.SeekTo(4));
    EXPECT_EQ(bad.ReadInt32(), 0);
  }
}

TEST(EffectBinary, MagnificationScalesTheStoredScaleAndWhatFollowsIt) {
  uqfx::Effect written = FullEffect(1710);
  // Two inputs are stored, so slots 2 and 3 must keep their default of 0.
  written.dynamicInputs = {7, 8};
  CountedPtr<LoadedEffect> e = Read(uqfx::WriteEffect(written), 2.0f);
  ASSERT_TRUE(e);
  // The stored 0.5 times the magnification argument 2 gives 1. The magnification field keeps the
  // argument itself, while radius and LOD distances use the product, so 2 and 20 come back
  // unchanged. Dynamic inputs are not lengths and are not scaled.
  EXPECT_EQ(e->scale, 1.0f);
  EXPECT_EQ(e->magnification, 2.0f);
  EXPECT_EQ(e->cullingRadius, 2.0f);
  EXPECT_EQ(e->lodDistances[1], 20.0f);
  EXPECT_EQ(e->dynamicInputs[1], 8.0f);
  EXPECT_EQ(e->dynamicInputs[2], 0.0f);
  EXPECT_EQ(e->dynamicInputs[3], 0.0f);
}

TEST(EffectBinary, BoundedReadsFailTheEffectWithNothingLeft) {
  // The count is taken again after the inner block closes, when every effect and buffer made in it
  // is gone. An object that outlives its failed read shows up as a difference, so new cases belong
  // inside the block.
  const long long before = fxtest::LiveAllocations();
  {
    // Cut inside the rendered-node counts: the lists before stay, no tree is built.
    uqfx::Effect written = FullEffect(13);
    std::vector<uint8_t> bytes = uqfx::WriteEffect(written);
    // Everything behind the node counts in a version 13 image: the root record, the stored scale,
    // the seed, the culling shape, and the radius with its three centre values. The scale sits
    // between the counts and the seed, as in the hand-written version 14 image below.
    const size_t treeAndTail = uqfx::RootNode().size() + 4 + 4 + 4 + 4 * 4;  // seed, shape, radius+centre
    bytes.resize(bytes.size() - treeAndTail - 4 - 2);  // into the back-node count
    // The factory is called directly on an effect made here, because LoadedEffect::Create hands
    // back only null on failure and the lists already read could not be inspected.
    CountedPtr<LoadedEffect> effect(new LoadedEffect(Setting::Create()));
    EffectFactory factory;
    EXPECT_FALSE(factory.ReadEffect(*effect, bytes.data(), int32_t(bytes.size()), 1.0f));
    EXPECT_EQ(effect->colorImagePaths.size(), 2u);
    EXPECT_EQ(effect->root, nullptr);
    // A stored string without its zero unit is bounded by its length.
    uqfx::Bytes raw;
    // Version 0 has only the colour image list, followed at once by the tree. The string length 3
    // counts no terminator, so a reader that searched for a zero would run into the root record.
    raw.Tag("SLYP").I32(0).I32(1).I32(3).I16('a').I16('b').I16('c').Raw(uqfx::RootNode());
    CountedPtr<LoadedEffect> unterminated = Read(raw.Data());
    ASSERT_TRUE(unterminated);
    EXPECT_EQ(Paths(unterminated->colorImagePaths), std::vector<std::u16string>{U16("abc")});
    // Counts and lengths past 1024.
    uqfx::Bytes tooMany;
    // 1025 is the first count over the limit.
    tooMany.Tag("SLYP").I32(0).I32(1025).Raw(uqfx::RootNode());
    EXPECT_FALSE(Read(tooMany.Data()));
    // An equation whose code runs past the image.
    uqfx::Bytes equation;
    equation.Tag("SLYP").I32(14);
    // Version 14 has five path lists: colour, normal and distortion images, sounds, models.
    // Materials start at version 15 and curves at 1600. All five are empty here.
    for (int list = 0; list < 5; ++list) equation.I32(0);
    // No dynamic inputs, then one equation that claims 1000 bytes of code.
    equation.I32(0).I32(1).I32(1000);
    const std::vector<uint8_t> code = AddEquation();
    // The real code and a complete tail follow: two node counts, scale, seed, culling shape and
    // root. Shape 0 is stored without a radius or centre. The claimed length is the one false
    // entry in the image.
    equation.Raw(code).I32(0).I32(0).F32(1).I32(-1).I32(0).Raw(uqfx::RootNode());
    EXPECT_FALSE(Read(equation.Data()));
    // Bad magic, too short, a root record cut off.
    std::vector<uint8_t> magic = uqfx::WriteEffect(FullEffect(1710));
    magic[0] = 'X';
    EXPECT_FALSE(Read(magic));
    EXPECT_FALSE(Read({'S', 'L', 'Y'}));
    std::vector<uint8_t> cut = uqfx::WriteEffect(FullEffect(1710));
    // The tree is the last thing in the image, so dropping two bytes cuts into it after all else
    // has been read.
    cut.resize(cut.size() - 2);
    EXPECT_FALSE(Read(cut));
  }
  EXPECT_EQ(fxtest::LiveAllocations(), before);
}

TEST(EffectBinary, TreesOfMoreThanTwentyGenerationsAreRefused) {
  const long long before = fxtest::LiveAllocations();
  // The root is generation 0; a chain of n nodes below it reaches generation n, and the manager keeps
  // lists for generations 0 to 19 only.
  for (const int depth : {1, 19, 20, 24}) {
    uqfx::Node chain;
    // Starts from one node and wraps it depth - 1 times, giving a chain of depth nodes. Depth 1
    // skips the loop; depth 19 ends in generation 19, the last one allowed; depth 20 ends in
    // generation 20 and is refused.
    for (int level = 1; level < depth; ++level) {
      uqfx::Node parent;
      parent.children.push_back(chain);
      chain = parent;
    }
    uqfx::Effect e;
    e.nodes = uqfx::RootNode({uqfx::WriteNode(chain, e.version)});
    EXPECT_EQ(bool(Read(uqfx::WriteEffect(e))), depth < 20) << depth;
  }
  EXPECT_EQ(fxtest::LiveAllocations(), before);
}

TEST(EffectBinary, GenerationBlocksShorterThanTheirLayoutOrPastTheDataAreRefused) {
  const long long before = fxtest::LiveAllocations();
  const struct {
    int32_t version, storedSize;  // -1: the block's own size (80 bytes from version 14, 52 before)
    bool loads;
  } cases[] = {{1710, -1, true}, {1710, 79, false}, {1710, 52, false}, {1710, 0, false}, {1710, 0x7FFFFFF0, false},
               {13, -1, true}, {13, 51, false}, {13, 0x7FFFFFF0, false}};
  // The sizes probe both limits: 79 and 51 are one byte short of their layouts, and 52 is the
  // older layout's size in a new file. 0x7FFFFFF0 is so near the largest int32 that adding it to a
  // position in 32 bits would overflow, so the check has to avoid that sum.
  for (const auto &c : cases) {
    uqfx::Node node;
    node.generationSizeOverride = c.storedSize;
    uqfx::Effect e;
    e.version = c.version;
    e.nodes = uqfx::RootNode({uqfx::WriteNode(node, e.version)});
    EXPECT_EQ(bool(Read(uqfx::WriteEffect(e))), c.loads) << c.version << " " << c.storedSize;
  }
  EXPECT_EQ(fxtest::LiveAllocations(), before);
}

// ---- Node records ---------------------------------------------------------------------------------------------

const EffectNodeImplemented &NodeAt(const CountedPtr<LoadedEffect> &effect, int32_t index) {
  return *static_cast<const EffectNodeImplemented *>(effect->root->GetChild(index));
}

// Spawn and kill data are stored as 32-bit words in which floats and integers mix. Floats go
// through here as their bit patterns; integers must be pushed directly.
std::vector<uint32_t> Words(std::initializer_list<float> values) {
  std::vector<uint32_t> words;
  for (float v : values) words.push_back(uqfx::FloatWord(v));
  return words;
}

// Node data under the left-handed setting (z mirrored, rotation factor x and y) and a magnifying effect
// scale, worked from the node record's rules: lengths of the translation, spawn location, depth and kill
// rule are multiplied, and the mirror acts on the stored values.
TEST(EffectBinary, NodesAreMirroredForTheLeftHandedSettingAndMagnified) {
  uqfx::Node pva;
  pva.translation.kind = 1;
  for (int k = 0; k < 3; ++k) {
    for (int b = 0; b < 2; ++b) {
      // Both bounds get the same vector, so either can be checked: position (1, 2, 3), velocity
      // (4, 5, 6), acceleration (7, 8, 9).
      pva.translation.pva[k][b][0] = 1 + 3 * k, pva.translation.pva[k][b][1] = 2 + 3 * k, pva.translation.pva[k][b][2] = 3 + 3 * k;
    }
  }
  pva.spawnWords = Words({1, 2, 3, 4, 5, 6});  // point: max (1, 2, 3), min (4, 5, 6)
  pva.depthOffset = 2, pva.maxDrawDepth = 100;
  pva.killKind = 1;  // box at (1, 2, 3) of extent (1, 1, 1), removing inside
  pva.killWords = Words({1, 2, 3, 1, 1, 1});
  // An integer word. Passed through Words it would be stored as the bits of 1.0f instead.
  pva.killWords.push_back(1);
  uqfx::Node eased;  // three points: (1, 2, 3), (7, 8, 9) in the middle, (4, 5, 6)
  eased.translation.kind = 2;
  uqfx::Easing &e = eased.translation.easing;
  for (int c = 0; c < 3; ++c) {
    e.startFirst[c] = e.startSecond[c] = float(1 + c);
    e.endFirst[c] = e.endSecond[c] = float(4 + c);
    e.middleFirst[c] = e.middleSecond[c] = float(7 + c);
  }
  e.hasMiddle = true;
  eased.spawnKind = 1;  // sphere: radius (3, 2), angle about X (0.5, 0.25), about Y (1, 0.75)
  eased.spawnWords = Words({3, 2, 0.5f, 0.25f, 1, 0.75f});
  eased.killKind = 2;  // plane of normal (0, 0, 2), distance 4
  eased.killWords = Words({0, 0, 2, 4});
  uqfx::Node circleX;  // circle about X: division 4, radius (2, 1), start (0.5, 0.25), end (3, 2), order 1, noise (0.1, 0)
  circleX.spawnKind = 3;
  circleX.spawnWords = {4, uqfx::FloatWord(2), uqfx::FloatWord(1), uqfx::FloatWord(0.5f), uqfx::FloatWord(0.25f),
                        uqfx::FloatWord(3), uqfx::FloatWord(2), 1, 0, uqfx::FloatWord(0.1f), 0};
  circleX.killKind = 3;  // sphere at (1, 2, 3) of radius 5
  circleX.killWords = Words({1, 2, 3, 5});
  circleX.killWords.push_back(0);
  uqfx::Node circleY = circleX, circleZ = circleX;
  // Word 8 is the circle's axis: 0 for X, 1 for Y, 2 for Z. The copies are made after the kill
  // sphere is filled in, so all three circles share it.
  circleY.spawnWords[8] = 1, circleZ.spawnWords[8] = 2;
  uqfx::Node line;  // line: division 3, start (1, 2, 3)/(4, 5, 6), end (7, 8, 9)/(10, 11, 12), noise (0.5, 0.25)
  line.spawnKind = 4;
  line.spawnWords = {3};
  for (float v : {1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 7.0f, 8.0f, 9.0f, 10.0f, 11.0f, 12.0f, 0.5f, 0.25f}) {
    line.spawnWords.push_back(uqfx::FloatWord(v));
  }
  line.spawnWords.push_back(1);
  uqfx::Node fixed;
  fixed.translation.position[0] = 1, fixed.translation.position[1] = 2, fixed.translation.position[2] = 3;
  const struct {
    int32_t system;
    float m;
  } variants[] = {{COORDINATE_RIGHT_HANDED, 1}, {COORDINATE_LEFT_HANDED, 1}, {COORDINATE_LEFT_HANDED, 2}};
  for (const auto &v : variants) {
    SCOPED_TRACE(v.system * 10 + v.m);
    uqfx::Effect written;
    written.scale = v.m;
    // The order here fixes the indices used with NodeAt below: 0 pva, 1 eased, 2 to 4 the circles,
    // 5 line, 6 fixed.
    written.nodes = uqfx::RootNode({uqfx::WriteNode(pva, written.version), uqfx::WriteNode(eased, written.version),
                                    uqfx::WriteNode(circleX, written.version), uqfx::WriteNode(circleY, written.version),
                                    uqfx::WriteNode(circleZ, written.version), uqfx::WriteNode(line, written.version),
                                    uqfx::WriteNode(fixed, written.version)});
    const std::vector<uint8_t> bytes = uqfx::WriteEffect(written);
    CountedPtr<Setting> setting = Setting::Create();
    // Must come before the effect is created, since the mirror is applied to the node data while
    // it is read.
    setting->SetCoordinateSystem(v.system);
    CountedPtr<LoadedEffect> effect = LoadedEffect::Create(setting, bytes.data(), int32_t(bytes.size()));
    ASSERT_TRUE(effect);
    // z is the mirror's sign for z components. The same sign applies to rotations about X and Y,
    // hence xy.
    const float m = v.m, z = v.system == COORDINATE_LEFT_HANDED ? -1.0f : 1.0f, xy = z;
    const EffectNodeImplemented &a = NodeAt(effect, 0);
    for (int k = 0; k < 3; ++k) {
      // k picks position, velocity or acceleration. For k = 2 in the last variant the stored (7,
      // 8, 9) gives x 14, y 16 and z -18.
      const Float3Range &r = k == 0 ? a.translation.pva.position : k == 1 ? a.translation.pva.velocity : a.translation.pva.acceleration;
      EXPECT_FLOAT_EQ(r.first.x, m * (1 + 3 * k));
      EXPECT_FLOAT_EQ(r.second.y, m * (2 + 3 * k));
      EXPECT_FLOAT_EQ(r.first.z, z * m * (3 + 3 * k));
    }
    EXPECT_FLOAT_EQ(a.equationFactors.translation.x, m);
    EXPECT_FLOAT_EQ(a.equationFactors.translation.z, z * m);
    // The inverse factor is the reciprocal, sign included: -0.5 for the mirrored variant with
    // scale 2.
    EXPECT_FLOAT_EQ(a.equationFactors.inverseTranslation.z, 1 / (z * m));
    EXPECT_FLOAT_EQ(a.equationFactors.rotation.x, xy);
    EXPECT_FLOAT_EQ(a.equationFactors.rotation.y, xy);
    EXPECT_FLOAT_EQ(a.equationFactors.rotation.z, 1);
    EXPECT_FLOAT_EQ(a.spawnLocation.point[0].y, 2 * m);
    EXPECT_FLOAT_EQ(a.spawnLocation.point[0].z, z * 3 * m);
    EXPECT_FLOAT_EQ(a.spawnLocation.point[1].z, z * 6 * m);
    EXPECT_FLOAT_EQ(a.depth.depthOffset, 2 * m);
    EXPECT_FLOAT_EQ(a.depth.suppressionDistance, 100 * m);
    EXPECT_FLOAT_EQ(a.killRule.center.y, 2 * m);
    EXPECT_FLOAT_EQ(a.killRule.center.z, z * 3 * m);
    // An extent is a size: magnified, but it keeps its sign under the mirror.
    EXPECT_FLOAT_EQ(a.killRule.extent.z, m);
    const EffectNodeImplemented &b = NodeAt(effect, 1);
    const ParameterEasingSIMDVec3 &be = b.translation.easing;
    EXPECT_FLOAT_EQ(be.startRange.first.z, z * 3 * m);
    EXPECT_FLOAT_EQ(be.endRange.second.z, z * 6 * m);
    EXPECT_FLOAT_EQ(be.middleRange.first.x, 7 * m);
    EXPECT_FLOAT_EQ(be.middleRange.first.z, z * 9 * m);
    EXPECT_FLOAT_EQ(be.middleRange.second.z, z * 9 * m);
    EXPECT_FLOAT_EQ(b.spawnLocation.sphereRadius[0], 3 * m);
    // The sphere's angles take the mirror's sign and are not magnified, while its radius above is
    // magnified and not mirrored.
    EXPECT_FLOAT_EQ(b.spawnLocation.sphereAngleX[1], z * 0.25f);
    EXPECT_FLOAT_EQ(b.spawnLocation.sphereAngleY[0], z * 1);
    EXPECT_FLOAT_EQ(b.killRule.normal.z, z * 1);  // made unit length first
    // Making the normal unit length does not divide the distance by 2; the stored 4 is only
    // magnified.
    EXPECT_FLOAT_EQ(b.killRule.distance, 4 * m);
    for (int axis = 0; axis < 3; ++axis) {
      const SpawnLocation &c = NodeAt(effect, 2 + axis).spawnLocation;
      // Angles change sign for circles about X and Y but not about Z, where the mirror leaves the
      // plane of the circle alone.
      const float about = axis < 2 ? z : 1.0f;
      EXPECT_EQ(c.axis, axis);
      // Only the circle about X has its radius negated: 2 becomes -4 in the last variant, and
      // stays +4 for Y and Z.
      EXPECT_FLOAT_EQ(c.circleRadius[0], (axis == 0 ? z : 1.0f) * 2 * m);
      EXPECT_FLOAT_EQ(c.circleStart[0], about * 0.5f);
      EXPECT_FLOAT_EQ(c.circleEnd[1], about * 2);
      EXPECT_FLOAT_EQ(c.noise[0], about * 0.1f);  // an angle: not magnified
      EXPECT_FLOAT_EQ(NodeAt(effect, 2 + axis).killRule.center.z, z * 3 * m);
      EXPECT_FLOAT_EQ(NodeAt(effect, 2 + axis).killRule.radius, 5 * m);
    }
    const SpawnLocation &l = NodeAt(effect, 5).spawnLocation;
    EXPECT_FLOAT_EQ(l.lineStart[0].z, z * 3 * m);
    EXPECT_FLOAT_EQ(l.lineStart[1].y, 5 * m);
    EXPECT_FLOAT_EQ(l.lineEnd[0].z, z * 9 * m);
    EXPECT_FLOAT_EQ(l.lineEnd[1].z, z * 12 * m);
    EXPECT_FLOAT_EQ(l.noise[0], 0.5f * m);  // a distance: magnified, not mirrored
    const EffectNodeImplemented &f = NodeAt(effect, 6);
    EXPECT_FLOAT_EQ(f.translation.fixed.position.y, 2 * m);
    EXPECT_FLOAT_EQ(f.translation.fixed.position.z, z * 3 * m);
  }
}

// Older node records: a version-8 generation block stores one time and one offset for both bounds; a
// version-13 node has no equations, triggers, level of detail or kill rule; the root carries nothing.
TEST(EffectBinary, OlderNodeRecordsTakeTheirDefaults) {
  uqfx::Node n;
  n.generationTime[0] = 2, n.generationTime[1] = 9;
  n.generationOffset[0] = 5, n.generationOffset[1] = 7;
  n.equations[0] = 3;
  n.triggers[0][0] = 1;
  n.lodMask = 2, n.lodBehaviour = 1;
  n.killKind = 3;
  n.killWords = Words({0, 0, 0, 1});
  n.killWords.push_back(1);
  for (const int32_t version : {8, 13}) {
    SCOPED_TRACE(version);
    uqfx::Effect written;
    written.version = version;
    written.nodes = uqfx::RootNode({uqfx::WriteNode(n, version)});
    CountedPtr<LoadedEffect> effect = Read(uqfx::WriteEffect(written));
    ASSERT_TRUE(effect);
    const EffectNodeImplemented &node = NodeAt(effect, 0);
    const GenerationParams &g = node.generationParams;
    // The second bounds, 9 and 7, have no place in a version 8 file, so the first value serves for
    // both.
    if (version == 8) {
      EXPECT_EQ(g.generationTime[0], 2.0f);
      EXPECT_EQ(g.generationTime[1], 2.0f);
      EXPECT_EQ(g.generationOffset[0], 5.0f);
      EXPECT_EQ(g.generationOffset[1], 5.0f);
    }
    // The values set above that these versions cannot store must not leak through: equation index
    // 3 comes back as -1 and LOD mask 2 as 15, which has the four lowest bits set.
    EXPECT_EQ(g.maxGenerationEquation, -1);
    EXPECT_EQ(g.lifeEquation[0], -1);
    EXPECT_EQ(g.generationOffsetEquation[1], -1);
    EXPECT_EQ(node.startTrigger.type, 0);
    EXPECT_EQ(node.lodMask, 15);
    EXPECT_EQ(node.lodBehaviour, 0);
    EXPECT_EQ(node.killRule.kind, KILL_NONE);
    const EffectNodeImplemented &root = *static_cast<const EffectNodeImplemented *>(effect->root);
    EXPECT_EQ(root.GetType(), NODE_ROOT);
    EXPECT_EQ(root.generationParams.maxGeneration, 1);
    EXPECT_EQ(root.GetChildrenCount(), 1);
  }
}

// A node record is read as the class of its type wherever it stands: a sprite at the top of the tree
// and a root record below it load, and the effect plays.
TEST(EffectBinary, ANodeOfAnyTypeLoadsAtTheTopAndBelowIt) {
  uqfx::Node top;
  // Ten frames of life, so the sprite outlasts the three updates at the end.
  top.life[0] = top.life[1] = 10;
  std::vector<uint8_t> nodes = uqfx::WriteNode(top, 1710);
  // The child count is the record's last four bytes. It is removed and written again as 1, with a
  // root record behind it, which puts a root below a sprite.
  nodes.resize(nodes.size() - 4);  // the child count
  uqfx::Bytes tail;
  tail.I32(1).Raw(uqfx::RootNode());
  nodes.insert(nodes.end(), tail.Data().begin(), tail.Data().end());
  uqfx::Effect written;
  written.nodes = nodes;
  CountedPtr<LoadedEffect> effect = Read(uqfx::WriteEffect(written));
  ASSERT_TRUE(effect);
  EXPECT_EQ(static_cast<const EffectNodeImplemented *>(effect->root)->GetType(), NODE_SPRITE);
  ASSERT_EQ(effect->root->GetChildrenCount(), 1);
  const EffectNodeImplemented &below = NodeAt(effect, 0);
  EXPECT_EQ(below.GetType(), NODE_ROOT);
  EXPECT_EQ(below.GetGeneration(), 1);
  EXPECT_EQ(below.generationParams.maxGeneration, 1);
  EXPECT_EQ(below.GetChildrenCount(), 0);
  CountedPtr<Manager> manager = Manager::Create(50);
  const int32_t h = manager->Play(effect, Float3(), 0);
  for (int m = 0; m < 3; ++m) manager->Update(1.0f);
  EXPECT_TRUE(manager->Exists(h));
  // Matches one instance for each of the two nodes in the tree.
  EXPECT_EQ(manager->GetInstanceCount(h), 2);
}

TEST(EffectContainer, FindsTheFirstBinaryChunkAndRefusesBrokenChunks) {
  const std::vector<uint8_t> binary = uqfx::WriteEffect(FullEffect(1710));
  const std::vector<uint8_t> container =
      uqfx::WriteContainer({{"INFO", {1, 2, 3, 4, 5}}, {"BIN_", binary}, {"BIN_", {9, 9}}}, 0x12345678);
  CountedPtr<LoadedEffect> bare = Read(binary, 2.0f);
  CountedPtr<LoadedEffect> wrapped = Read(container, 2.0f);
  ASSERT_TRUE(bare);
  ASSERT_TRUE(wrapped);
  EXPECT_EQ(Paths(wrapped->modelPaths), Paths(bare->modelPaths));
  EXPECT_EQ(wrapped->scale, bare->scale);
  EXPECT_EQ(wrapped->randomSeed, bare->randomSeed);
  EXPECT_EQ(wrapped->lodDistances[2], bare->lodDistances[2]);
  PylEfcFactory factory;
  const std::vector<uint8_t> headerOnly = uqfx::WriteContainer({});
  ASSERT_EQ(headerOnly.size(), 8u);
  // Accepting the data only needs the eight-byte header; reading it fails below because there is
  // no BIN_ chunk.
  EXPECT_TRUE(factory.AcceptsData(headerOnly.data(), 8));
  EXPECT_FALSE(factory.AcceptsData(headerOnly.data(), 7));
  CountedPtr<LoadedEffect> e(new LoadedEffect(Setting::Create()));
  EXPECT_FALSE(factory.ReadEffect(*e, headerOnly.data(), 8, 1.0f));
  // The third value replaces the size written for the chunk. A valid BIN_ chunk follows, so the
  // refusal can come only from the negative size.
  uqfx::Chunk negative{"INFO", {1, 2, 3}, -5};
  const std::vector<uint8_t> bad1 = uqfx::WriteContainer({negative, {"BIN_", binary}});
  EXPECT_FALSE(factory.ReadEffect(*e, bad1.data(), int32_t(bad1.size()), 1.0f));
  // The stated size is one byte more than the data that follows, the smallest overrun.
  uqfx::Chunk past{"BIN_", binary, int32_t(binary.size()) + 1};
  const std::vector<uint8_t> bad2 = uqfx::WriteContainer({past});
  EXPECT_FALSE(factory.ReadEffect(*e, bad2.data(), int32_t(bad2.size()), 1.0f));
  // A chunk with an empty payload, so the missing byte is part of the chunk's own header.
  std::vector<uint8_t> cutHeader = uqfx::WriteContainer({{"INFO", {}}});
  cutHeader.resize(cutHeader.size() - 1);
  EXPECT_FALSE(factory.ReadEffect(*e, cutHeader.data(), int32_t(cutHeader.size()), 1.0f));
}

TEST(EffectResources, PathsAreJoinedToTheFolderAndRootedOrClimbingOutOnesRefused) {
  struct Case {
    const char16_t *base;
    const char *stored;
    const char *expected;  // null: refused
  } cases[] = {
      {u"fx", "tex\\a.png", "fx/tex/a.png"},
      {u"fx/", "tex\\a.png", "fx/tex/a.png"},
      {nullptr, "tex\\a.png", "tex/a.png"},
      {u"fx\\data", "a.png", "fx/data/a.png"},
      // Parent segments name sibling folders of the effect's own; none climbs above the first folder.
      {u"fx", "..\\Texture\\a.png", "fx/../Texture/a.png"},
      {u"fx/data", "../../b.png", "fx/data/../../b.png"},
      {u"fx", "tex/./../a.png", "fx/tex/./../a.png"},
      {u"fx", "..\\..\\secret.png", nullptr},
      {u"fx", "tex/../../../secret.png", nullptr},
      {nullptr, "..\\a.png", nullptr},
      {u"fx", "./../..", nullptr},
      {u"fx", "..a/b..c.png", "fx/..a/b..c.png"},
      {u"fx", "/etc/a.png", nullptr},
      {u"fx", "\\\\server\\a.png", nullptr},
      {u"fx", "C:\\a.png", nullptr},
  };
  for (const Case &c : cases) {
    PathString out;
    const std::u16string stored = U16(c.stored);
    const bool ok = ComposeResourcePath(c.base, stored.c_str(), out);
    EXPECT_EQ(ok, c.expected != nullptr) << c.stored;
    if (c.expected != nullptr) {
      EXPECT_TRUE(std::u16string(out.begin(), out.end()) == U16(c.expected)) << c.stored;
    }
  }
  PathString out;
  // The folder and the separator add three units, so the length checked is the whole joined path
  // and not the stored name.
  const std::u16string longName(505, u'x');
  EXPECT_TRUE(ComposeResourcePath(u"fx", longName.c_str(), out));  // 508 units
  const std::u16string tooLong(509, u'x');
  EXPECT_FALSE(ComposeResourcePath(u"fx", tooLong.c_str(), out));  // 512 would need the terminator's slot
}

TEST(EffectResources, LoadThroughTheSettingAndGoBackWithTheEffect) {
  CountedPtr<Setting> setting = Setting::Create();
  CountedPtr<fxtest::FakeTextureLoader> textures(new fxtest::FakeTextureLoader());
  CountedPtr<fxtest::FakeModelLoader> models(new fxtest::FakeModelLoader());
  CountedPtr<fxtest::FakeMaterialLoader> materials(new fxtest::FakeMaterialLoader());
  CountedPtr<fxtest::FakeSoundLoader> sounds(new fxtest::FakeSoundLoader());
  CountedPtr<fxtest::FakeCurveLoader> curves(new fxtest::FakeCurveLoader());
  CountedPtr<fxtest::FakeGenerator> generator(new fxtest::FakeGenerator());
  // The loaders have to be installed before the effect is created, because creation already loads
  // the resources.
  setting->SetTextureLoader(textures);
  setting->SetModelLoader(models);
  setting->SetMaterialLoader(materials);
  setting->SetSoundLoader(sounds);
  setting->SetCurveLoader(curves);
  setting->GetResourceManager()->proceduralModelGenerator = generator;
  uqfx::Effect written = FullEffect(1710);
  // Both refused paths are appended last and get index 2 in their lists. They keep their slot, so
  // the indices of other resources do not shift, but no loader sees them.
  written.colorImages.push_back(U16("C:\\outside.png"));
  written.models.push_back(U16("/rooted.mdl"));
  const std::vector<uint8_t> bytes = uqfx::WriteEffect(written);
  {
    CountedPtr<LoadedEffect> e = LoadedEffect::Create(setting, bytes.data(), int32_t(bytes.size()), 1.0f, u"fx");
    ASSERT_TRUE(e);
    const std::vector<std::u16string> texturePaths = {U16("fx/tex/c0.png"), U16("fx/c1.png"), U16("fx/n.png"),
                                                      U16("fx/d0.png"), U16("fx/d1.png"), U16("fx/d2.png")};
    // One texture loader serves three lists in the order colour, normal, distortion; the types 0,
    // 1 and 2 tell them apart.
    EXPECT_EQ(textures->paths, texturePaths);
    EXPECT_EQ(textures->types, (std::vector<int32_t>{0, 0, 1, 2, 2, 2}));
    EXPECT_EQ(models->paths, (std::vector<std::u16string>{U16("fx/m.mdl"), U16("fx/sub/m2.mdl")}));
    EXPECT_EQ(materials->paths, std::vector<std::u16string>{U16("fx/mat.pylm")});
    EXPECT_EQ(sounds->paths, std::vector<std::u16string>{U16("fx/s.wav")});
    EXPECT_EQ(curves->paths, std::vector<std::u16string>{U16("fx/path.crv")});
    EXPECT_EQ(generator->generated, 2);
    EXPECT_TRUE(e->GetColorImage(0));
    EXPECT_FALSE(e->GetColorImage(2));  // refused, never asked for
    EXPECT_FALSE(e->GetModel(2));
    EXPECT_FALSE(e->GetColorImage(-1));
    EXPECT_FALSE(e->GetColorImage(99));
    EXPECT_TRUE(e->GetProceduralModel(1));
    // Device loss gives everything back; the restore loads it again.
    e->ReleaseDeviceResources();
    // Two colour, one normal and three distortion images. The refused path was never loaded, so it
    // is not unloaded either.
    EXPECT_EQ(textures->unloads, 6);
    EXPECT_FALSE(e->GetColorImage(0));
    e->ReloadResources();
    // The second six loads come from the reload, which passes over the refused path again.
    EXPECT_EQ(textures->loads, 12);
    EXPECT_TRUE(e->GetColorImage(0));
  }
  // Given back twice: at the device loss and with the effect.
  EXPECT_EQ(textures->unloads, 12);
  EXPECT_EQ(models->unloads, 4);
  EXPECT_EQ(materials->unloads, 2);
  EXPECT_EQ(sounds->unloads, 2);
  EXPECT_EQ(curves->unloads, 2);
  EXPECT_EQ(generator->ungenerated, 4);
}

TEST(EffectResources, AnEffectFileIsReadThroughTheEffectLoaderAndItsFolderIsTheBase) {
  const testscratch::ScratchCwd scratch("effect_files");
  const std::u16string path = fxtest::WriteFixture("effects/one/fx.efk", uqfx::WriteEffect(FullEffect(1710)));
  CountedPtr<Setting> setting = Setting::Create();
  setting->SetEffectLoader(CreateDefaultEffectLoader(nullptr));
  // FullEffect has a single curve, so this loader records exactly one path, enough to show which
  // folder was used as the base.
  CountedPtr<fxtest::FakeCurveLoader> curves(new fxtest::FakeCurveLoader());
  setting->SetCurveLoader(curves);
  CountedPtr<LoadedEffect> e = LoadedEffect::Create(setting, path.c_str());
  ASSERT_TRUE(e);
  ASSERT_EQ(curves->paths.size(), 1u);
  std::u16string folder = path.substr(0, path.find_last_of(u"\\/"));
  // Composed paths use forward slashes, so the folder is converted before the comparison.
  for (char16_t &c : folder) c = c == u'\\' ? u'/' : c;
  EXPECT_EQ(curves->paths[0], folder + u"/path.crv");
  // A file that cannot be opened gives a null effect.
  EXPECT_FALSE(LoadedEffect::Create(setting, u"effects/none.efk"));
}

}  // namespace
