// The ribbon, track and model nodes handing their records to recording renderers: the group
// protocol (one group per spawning instance, indices in order, counts), the edge colours of this
// and the next instance, the track's six colour slots and magnified sizes, and the model's colour
// with the all-colour and its living time in whole frames; all checked against values worked out
// from the blocks written here.

#include <gtest/gtest.h>

#include <vector>

#include "EffectTestSupport.h"
#include "PyManager.h"

using namespace Pyrelith;

namespace {

template <class BASE, class NODE, class INSTANCE> class Recorder : public BASE {
 public:
  void BeginDraw(const NODE *node, int32_t count, void *) override {
    last = *node;
    counts.push_back(count);
  }
  void DrawInstance(const NODE *, const INSTANCE *instance, void *) override { instances.push_back(*instance); }
  void EndDraw(const NODE *, void *) override { ++ends; }
  NODE last;
  std::vector<int32_t> counts;
  std::vector<INSTANCE> instances;
  int ends = 0;
};

template <class BASE, class NODE, class INSTANCE> class GroupRecorder : public Recorder<BASE, NODE, INSTANCE> {
 public:
  void BeginGroup(const NODE *, int32_t count, void *) override { groups.push_back(count); }
  void EndGroup(const NODE *, int32_t count, void *) override { groupEnds.push_back(count); }
  std::vector<int32_t> groups, groupEnds;
};

using Ribbons = GroupRecorder<RibbonRenderer, RibbonNodeParams, RibbonInstanceParams>;
using Tracks = GroupRecorder<TrackRenderer, TrackNodeParams, TrackInstanceParams>;
using Models = Recorder<ModelRenderer, ModelNodeParams, ModelInstanceParams>;

CountedPtr<LoadedEffect> Effect(const uqfx::Node &top, float scale) {
  uqfx::Effect e;
  e.version = PY_EFFECT_VERSION_MAX;
  e.randomSeed = 5;
  e.scale = scale;
  e.nodes = uqfx::RootNode({uqfx::WriteNode(top, PY_EFFECT_VERSION_MAX)});
  const std::vector<uint8_t> bytes = uqfx::WriteEffect(e);
  return LoadedEffect::Create(Setting::Create(), bytes.data(), int32_t(bytes.size()));
}

// Colour multiply as the library defines it: the 16-bit product shifted down, its lowest bit kept.
uint8_t MulByte(uint8_t a, uint8_t b) {
  const unsigned p = unsigned(a) * b;
  return uint8_t((p >> 8) | (p & 1));
}

uqfx::ColorBlock Fixed(uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
  uqfx::ColorBlock c;
  c.kind = 0;
  c.fixed[0] = r, c.fixed[1] = g, c.fixed[2] = b, c.fixed[3] = a;
  return c;
}

TEST(NodeKinds, RibbonsDrawGroupByGroupWithTheNextInstancesColours) {
  uqfx::Node parent;
  parent.type = 0;
  parent.maxGeneration = 2;
  uqfx::Node ribbon;
  ribbon.type = 3;
  ribbon.maxGeneration = 3;
  ribbon.splineDivision = 4;
  ribbon.edgeColorKind = 1;
  const uint8_t left[4] = {255, 0, 255, 255}, right[4] = {0, 255, 0, 255};
  std::memcpy(ribbon.edgeColors[0], left, 4);
  std::memcpy(ribbon.edgeColors[1], right, 4);
  ribbon.edgePositions[0] = -2, ribbon.edgePositions[1] = 3;
  // Grey rising with the age: 255 x age / 100.
  ribbon.color.kind = 2;
  for (int k = 0; k < 3; ++k) ribbon.color.first[k] = ribbon.color.second[k] = 0, ribbon.color.endFirst[k] = ribbon.color.endSecond[k] = 255;
  ribbon.color.first[3] = ribbon.color.second[3] = ribbon.color.endFirst[3] = ribbon.color.endSecond[3] = 255;
  ribbon.color.c = 1;
  parent.children.push_back(ribbon);
  CountedPtr<LoadedEffect> effect = Effect(parent, 2.0f);
  ASSERT_TRUE(effect);

  CountedPtr<Manager> manager = Manager::Create(100);
  Ribbons *ribbons = new Ribbons();
  manager->SetRibbonRenderer(CountedPtr<RibbonRenderer>(ribbons));
  manager->Play(effect, Float3(), 0);
  for (int f = 0; f < 8; ++f) manager->Update(1.0f);
  manager->Draw(fxtest::DrawEverything());

  // Two spawning instances, three ribbon instances each.
  ASSERT_EQ(ribbons->counts, std::vector<int32_t>{6});
  EXPECT_EQ(ribbons->groups, (std::vector<int32_t>{3, 3}));
  EXPECT_EQ(ribbons->groupEnds, (std::vector<int32_t>{3, 3}));
  EXPECT_EQ(ribbons->ends, 1);
  EXPECT_EQ(ribbons->last.splineDivision, 4);
  EXPECT_TRUE(ribbons->last.isRightHand);
  EXPECT_FLOAT_EQ(ribbons->last.magnification, 2.0f);
  ASSERT_EQ(ribbons->instances.size(), 6u);
  for (size_t i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    const RibbonInstanceParams &p = ribbons->instances[i];
    EXPECT_EQ(p.instanceIndex, int32_t(i % 3));
    EXPECT_EQ(p.instanceCount, 3);
    EXPECT_FLOAT_EQ(p.positions[0], -4.0f);  // magnified
    EXPECT_FLOAT_EQ(p.positions[1], 6.0f);
    const uint8_t own = p.color.r;
    EXPECT_EQ(p.colors[0].r, MulByte(own, 255));
    EXPECT_EQ(p.colors[0].g, 0);
    EXPECT_EQ(p.colors[1].r, 0);
    EXPECT_EQ(p.colors[1].g, MulByte(own, 255));
    // The next instance in the group (the last one repeats its own colour).
    const uint8_t next = i % 3 == 2 ? own : ribbons->instances[i + 1].color.r;
    EXPECT_EQ(p.colors[2].r, MulByte(next, 255));
    EXPECT_EQ(p.colors[3].g, MulByte(next, 255));
  }
  // Older instances first: their grey is higher.
  EXPECT_GT(ribbons->instances[0].color.r, ribbons->instances[2].color.r);
}

TEST(NodeKinds, TracksGiveSixColourSlotsAndMagnifiedSizes) {
  uqfx::Node track;
  track.type = 6;
  track.maxGeneration = 3;
  track.trackSizes[0] = 1, track.trackSizes[1] = 2, track.trackSizes[2] = 3;
  track.trackSizeKinds[2] = 1;  // not a fixed size: never written
  // Stored end left, middle left, end centre, middle centre, end right, middle right.
  for (int k = 0; k < 6; ++k) track.trackColors[k] = Fixed(uint8_t(10 * (k + 1)), 0, 0, 255);
  track.rotationSmoothing = 1;
  CountedPtr<LoadedEffect> effect = Effect(track, 2.0f);
  ASSERT_TRUE(effect);
  CountedPtr<Manager> manager = Manager::Create(100);
  Tracks *tracks = new Tracks();
  manager->SetTrackRenderer(CountedPtr<TrackRenderer>(tracks));
  manager->Play(effect, Float3(), 0);
  for (int f = 0; f < 5; ++f) manager->Update(1.0f);
  manager->Draw(fxtest::DrawEverything());
  EXPECT_EQ(tracks->groups, std::vector<int32_t>{3});
  EXPECT_EQ(tracks->last.rotationSmoothing, 1);
  ASSERT_EQ(tracks->instances.size(), 3u);
  // Slots: end left, end centre, end right, middle left, middle centre, middle right.
  const uint8_t expected[6] = {10, 30, 50, 20, 40, 60};
  for (const TrackInstanceParams &p : tracks->instances) {
    for (int k = 0; k < 6; ++k) EXPECT_EQ(p.colors[k].r, expected[k]) << k;
    EXPECT_FLOAT_EQ(p.sizes[0], 2.0f);
    EXPECT_FLOAT_EQ(p.sizes[1], 4.0f);
    EXPECT_FLOAT_EQ(p.sizes[2], 0.0f);
  }
}

TEST(NodeKinds, ModelsCarryTheirColourTintedByTheAllColourAndWholeFrames) {
  uqfx::Node model;
  model.type = 5;
  model.maxGeneration = 1;
  model.modelIndex = 3;
  model.culling = 1;
  model.billboard = 2;
  model.color = Fixed(200, 100, 50, 255);
  model.translation.kind = 1;  // a moving instance, so its transform runs every frame
  CountedPtr<LoadedEffect> effect = Effect(model, 1.0f);
  ASSERT_TRUE(effect);
  CountedPtr<Manager> manager = Manager::Create(100);
  Models *models = new Models();
  manager->SetModelRenderer(CountedPtr<ModelRenderer>(models));
  const int32_t h = manager->Play(effect, Float3(), 0);
  manager->SetAllColor(h, Rgba8(255, 0, 255, 255));
  for (int f = 0; f < 7; ++f) manager->Update(1.0f);
  manager->Draw(fxtest::DrawEverything());
  ASSERT_EQ(models->instances.size(), 1u);
  const ModelInstanceParams &p = models->instances[0];
  EXPECT_EQ(p.color.r, MulByte(200, 255));
  EXPECT_EQ(p.color.g, 0);
  EXPECT_EQ(p.color.b, MulByte(50, 255));
  EXPECT_EQ(p.time, 6);  // started in the first frame, six frames lived
  EXPECT_EQ(models->last.modelIndex, 3);
  EXPECT_EQ(models->last.culling, 1);
  EXPECT_EQ(models->last.billboardType, 2);
  EXPECT_FALSE(models->last.isProceduralModel);
}

// A node is a lit model node when it is a model (kind 5) drawn with the lit material (kind 7), and
// only then.
TEST(NodeKinds, LitModelNodesAreModelsWithTheLitMaterial) {
  struct Case {
    int32_t type, materialKind;
    bool lit;
  } cases[] = {{5, 7, true}, {5, 0, false}, {5, 6, false}, {2, 7, false}, {2, 0, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.type) + " " + std::to_string(c.materialKind));
    uqfx::Node n;
    n.type = c.type;
    n.common.materialKind = c.materialKind;
    CountedPtr<LoadedEffect> effect = Effect(n, 1.0f);
    ASSERT_TRUE(effect);
    ASSERT_EQ(effect->root->GetChildrenCount(), 1);
    EXPECT_EQ(effect->root->GetChild(0)->IsLitModelNode(), c.lit);
    EXPECT_FALSE(effect->root->IsLitModelNode());
  }
}

using Rings = Recorder<RingRenderer, RingNodeParams, RingInstanceParams>;

CountedPtr<LoadedEffect> RingEffect(const uqfx::Node &ring, int32_t version, float scale, int32_t coordinateSystem) {
  uqfx::Effect e;
  e.version = version;
  e.randomSeed = 5;
  e.scale = scale;
  e.nodes = uqfx::RootNode({uqfx::WriteNode(ring, version)});
  const std::vector<uint8_t> bytes = uqfx::WriteEffect(e);
  CountedPtr<Setting> setting = Setting::Create();
  setting->SetCoordinateSystem(coordinateSystem);
  return LoadedEffect::Create(setting, bytes.data(), int32_t(bytes.size()));
}

// What a ring renderer receives from one draw after `updates` manager updates of a played effect.
struct RingDraw {
  std::vector<RingInstanceParams> instances;
  RingNodeParams node;
};
RingDraw DrawRings(const CountedPtr<LoadedEffect> &effect, int updates) {
  CountedPtr<Manager> manager = Manager::Create(100);
  Rings *rings = new Rings();
  manager->SetRingRenderer(CountedPtr<RingRenderer>(rings));
  manager->Play(effect, Float3(), 0);
  for (int f = 0; f < updates; ++f) manager->Update(1.0f);
  manager->Draw(fxtest::DrawEverything());
  return {rings->instances, rings->last};
}

TEST(NodeKinds, RingsAnimateTheirEdgesAndGiveThreeColours) {
  uqfx::Node ring;
  ring.type = 4;
  ring.ringShape = 1;
  ring.ringFades[0] = 0.25f, ring.ringFades[1] = 0.5f;
  ring.ringAngles[0] = 30, ring.ringAngles[1] = 300;
  ring.ringVertexCount = 24;
  // Outer edge: position (2, 1), velocity (0.5, -0.25), acceleration (0, 0.1); inner edge fixed (1, 3).
  ring.ringLocationKinds[0] = 1;
  ring.ringLocations[0] = {2, 1, 2, 1, 0.5f, -0.25f, 0.5f, -0.25f, 0, 0.1f, 0, 0.1f};
  ring.ringLocations[1] = {1, 3};
  ring.ringCenterRatio = 0.3f;
  ring.ringColors[0] = Fixed(10, 20, 30, 255);
  ring.ringColors[1] = Fixed(40, 50, 60, 255);
  ring.ringColors[2] = Fixed(70, 80, 90, 255);
  struct Variant {
    int32_t coordinateSystem;
    float scale;
  } variants[] = {{1, 1.0f}, {1, 2.0f}, {0, 2.0f}};
  for (const Variant &v : variants) {
    SCOPED_TRACE(v.coordinateSystem * 10 + v.scale);
    CountedPtr<LoadedEffect> effect = RingEffect(ring, PY_EFFECT_VERSION_MAX, v.scale, v.coordinateSystem);
    ASSERT_TRUE(effect);
    const RingDraw drawn = DrawRings(effect, 5);  // living time 4
    ASSERT_EQ(drawn.instances.size(), 1u);
    const RingInstanceParams &p = drawn.instances[0];
    const float T = 4, m = v.scale, ySign = v.coordinateSystem == 0 ? -1.0f : 1.0f;
    EXPECT_NEAR(p.outerLocation.x, m * (2 + 0.5f * T), 1e-4);
    EXPECT_NEAR(p.outerLocation.y, ySign * m * (1 - 0.25f * T + 0.1f * T * T * 0.5f), 1e-4);
    EXPECT_NEAR(p.innerLocation.x, m * 1, 1e-5);
    EXPECT_NEAR(p.innerLocation.y, ySign * m * 3, 1e-5);
    EXPECT_FLOAT_EQ(p.startingAngle, 30);
    EXPECT_FLOAT_EQ(p.endingAngle, 300);
    EXPECT_FLOAT_EQ(p.centerRatio, 0.3f);
    EXPECT_EQ(p.outerColor.g, 20);
    EXPECT_EQ(p.centerColor.g, 50);
    EXPECT_EQ(p.innerColor.g, 80);
    EXPECT_EQ(drawn.node.vertexCount, 24);
    EXPECT_FLOAT_EQ(drawn.node.startingFade, 0.25f);
    EXPECT_FLOAT_EQ(drawn.node.endingFade, 0.5f);
  }
  // A full ring spans 0 to 360 whatever its angle data; older data turn the viewing angle into an arc.
  ring.ringShape = 0;
  CountedPtr<LoadedEffect> full = RingEffect(ring, PY_EFFECT_VERSION_MAX, 1, 1);
  ring.ringViewingAngle = 90;
  CountedPtr<LoadedEffect> older = RingEffect(ring, 14, 1, 1);
  const float expected[2][2] = {{0, 360}, {225, 315}};
  CountedPtr<LoadedEffect> both[2] = {full, older};
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(both[i]);
    const RingDraw drawn = DrawRings(both[i], 1);
    ASSERT_EQ(drawn.instances.size(), 1u);
    EXPECT_FLOAT_EQ(drawn.instances[0].startingAngle, expected[i][0]);
    EXPECT_FLOAT_EQ(drawn.instances[0].endingAngle, expected[i][1]);
  }
}

// Eased angles and centre ratio draw their two ends only, so they ease from start to end even where the
// easing stores a middle point (from version 1608): linear 30 -> 90 over a life of 10 is 60 at living
// time 5, whatever the stored middle (500). A negative life keeps them at their start.
TEST(NodeKinds, EasedRingValuesRunBetweenTheirTwoEnds) {
  uqfx::Node ring;
  ring.type = 4;
  ring.ringShape = 1;
  const float ends[3][2] = {{30, 90}, {100, 300}, {0.25f, 0.75f}};
  for (int k = 0; k < 3; ++k) {
    uqfx::Easing &e = ring.ringEasings[k];
    ring.ringEased[k] = true;
    e.startFirst[0] = e.startSecond[0] = ends[k][0];
    e.endFirst[0] = e.endSecond[0] = ends[k][1];
    e.hasMiddle = true;
    e.middleFirst[0] = e.middleSecond[0] = 500;
  }
  for (const int32_t life : {10, -10}) {
    SCOPED_TRACE(life);
    ring.life[0] = ring.life[1] = life;
    ring.removeWhen[0] = 0;
    CountedPtr<LoadedEffect> effect = RingEffect(ring, PY_EFFECT_VERSION_MAX, 1, 1);
    ASSERT_TRUE(effect);
    const RingDraw drawn = DrawRings(effect, 6);  // living time 5
    ASSERT_EQ(drawn.instances.size(), 1u);
    const RingInstanceParams &p = drawn.instances[0];
    const float c = life > 0 ? 0.5f : 0.0f;
    EXPECT_NEAR(p.startingAngle, 30 + 60 * c, 1e-4);
    EXPECT_NEAR(p.endingAngle, 100 + 200 * c, 1e-4);
    EXPECT_NEAR(p.centerRatio, 0.25f + 0.5f * c, 1e-6);
  }
}

TEST(NodeKinds, ANodeWithoutItsRendererDrawsNothing) {
  uqfx::Node ribbon;
  ribbon.type = 3;
  CountedPtr<LoadedEffect> effect = Effect(ribbon, 1.0f);
  ASSERT_TRUE(effect);
  CountedPtr<Manager> manager = Manager::Create(100);
  Models *models = new Models();
  manager->SetModelRenderer(CountedPtr<ModelRenderer>(models));
  manager->Play(effect, Float3(), 0);
  manager->Update(1.0f);
  manager->Draw(fxtest::DrawEverything());
  EXPECT_TRUE(models->counts.empty());
}

TEST(NodeKinds, SpriteCornersAreMagnifiedWhereTheVersionMagnifiesNodes) {
  // Versions below 2 and from 8 on magnify node values, stored or default corners alike; versions 2
  // to 7 keep them. Version 7 and older store no corners under kind 0.
  struct Case {
    int32_t version, kind;
    float stored, expected;  // the x of the upper-right corner
  } cases[] = {{1, 0, 0.5f, 1.0f}, {1, 1, 0.75f, 1.5f}, {7, 0, 0.5f, 0.5f},
               {7, 1, 0.75f, 0.75f}, {8, 0, 0.75f, 1.5f}, {1710, 1, 0.25f, 0.5f}};
  for (const Case &c : cases) {
    uqfx::Node n;
    n.cornerPositionKind = c.kind;
    n.corners[3][0] = c.stored;
    uqfx::Effect e;
    e.version = c.version;
    e.nodes = uqfx::RootNode({uqfx::WriteNode(n, c.version)});
    const std::vector<uint8_t> bytes = uqfx::WriteEffect(e);
    CountedPtr<LoadedEffect> effect = LoadedEffect::Create(Setting::Create(), bytes.data(), int32_t(bytes.size()), 2.0f);
    ASSERT_TRUE(effect) << c.version;
    const auto *sprite = dynamic_cast<const EffectNodeSprite *>(effect->root->GetChild(0));
    ASSERT_NE(sprite, nullptr) << c.version;
    EXPECT_EQ(sprite->cornerPositionKind, 1);
    EXPECT_EQ(sprite->cornerPositions[3].x, c.expected) << "version " << c.version << " kind " << c.kind;
    EXPECT_EQ(sprite->cornerPositions[0].y, c.version >= 2 && c.version <= 7 ? -0.5f : -1.0f) << c.version;
  }
}

TEST(NodeKinds, TheRenderSettingsRecordReadsTheNodeAndWritesItsNamedFieldsBack) {
  uqfx::Node n;
  uqfx::RendererCommon &rc = n.common;
  const int32_t textures[7] = {3, 1, 4, 5, 6, 7, 8}, wraps[7] = {1, 0, 2, 1, 2, 1, 2};
  for (int i = 0; i < 7; ++i) rc.textures[i] = textures[i], rc.wraps[i] = wraps[i], rc.filters[i] = 1;
  rc.intensityScale = 2.0f;
  rc.alphaBlend = 2;
  rc.zTest = 1, rc.zWrite = 1;
  rc.uv[0].kind = 2;
  const float rect[4] = {0.125f, 0.25f, 0.25f, 0.5f};
  for (int i = 0; i < 4; ++i) rc.uv[0].rect[i] = rect[i];
  rc.uv[0].frameLength = 4, rc.uv[0].framesAcross = 4, rc.uv[0].framesDown = 2, rc.uv[0].loop = 1;
  rc.uvDistortionIntensity = 0.5f, rc.blendTextureMode = 3, rc.blendUvDistortionIntensity = 0.75f;
  rc.distortionIntensity = 0.375f;
  n.alphaCutoffFlag = 1;
  n.alphaCutoff.threshold = 0.5f;
  n.alphaCutoff.edgeThreshold = 0.125f;
  const uint8_t edge[4] = {255, 0, 51, 255};
  for (int i = 0; i < 4; ++i) n.alphaCutoff.edgeColor[i] = edge[i];
  n.alphaCutoff.edgeColorScale = 3.0f;
  CountedPtr<LoadedEffect> effect = Effect(n, 1.0f);
  ASSERT_TRUE(effect);
  auto *sprite = dynamic_cast<EffectNodeSprite *>(effect->root->GetChild(0));
  ASSERT_NE(sprite, nullptr);

  BasicRenderParameter p;
  sprite->GetBasicRenderParameter(p);
  EXPECT_EQ(p.materialIndex, -1);
  EXPECT_EQ(p.colorTextureIndex, 3);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(p.textureIndexes[i], textures[2 + i]) << i;
    EXPECT_EQ(p.textureWraps[i], wraps[2 + i]) << i;
  }
  EXPECT_TRUE(p.hasFlipbook);
  EXPECT_EQ(p.flipbookLoop, 1);
  EXPECT_EQ(p.flipbookFramesAcross, 4);
  EXPECT_EQ(p.flipbookFramesDown, 2);
  EXPECT_EQ(p.flipbookX, 0.125f);
  EXPECT_EQ(p.flipbookY, 0.25f);
  EXPECT_EQ(p.flipbookWidth, 0.25f);
  EXPECT_EQ(p.flipbookHeight, 0.5f);
  EXPECT_EQ(p.materialKind, 0);
  EXPECT_EQ(p.uvDistortionIntensity, 0.5f);
  EXPECT_EQ(p.blendTextureMode, 3);
  EXPECT_EQ(p.blendUvDistortionIntensity, 0.75f);
  // Not a model node: no edge, white, scale 1.
  EXPECT_FALSE(p.hasEdge);
  EXPECT_EQ(p.edgeColors[1][2], 1.0f);
  EXPECT_EQ(p.edgeScale, 1.0f);
  EXPECT_EQ(p.emissiveScaling, 2.0f);
  EXPECT_EQ(p.alphaCutoffEdgeColor[0], 1.0f);
  EXPECT_EQ(p.alphaCutoffEdgeColor[1], 0.0f);
  EXPECT_EQ(p.alphaCutoffEdgeColor[2], 0.2f);
  EXPECT_EQ(p.alphaCutoffEdgeThreshold, 0.125f);
  EXPECT_EQ(p.alphaCutoffEdgeColorScale, 3.0f);
  EXPECT_EQ(p.alphaBlend, 2);
  EXPECT_EQ(p.filter, 1);
  EXPECT_EQ(p.wrap, 1);
  EXPECT_TRUE(p.zWrite);
  EXPECT_TRUE(p.zTest);
  EXPECT_FALSE(p.isDistortion);
  EXPECT_EQ(p.distortionIntensity, 0.375f);

  // Written back: the colour texture, slots 2 to 4 (not 5 and 6), the flipbook, blending, filter and
  // wrap of slot 0, depth and distortion; the basic render record stays as it was derived.
  BasicRenderParameter q = p;
  q.colorTextureIndex = 9;
  for (int i = 0; i < 5; ++i) q.textureIndexes[i] = 20 + i, q.textureWraps[i] = 0;
  q.flipbookLoop = 2, q.flipbookFramesAcross = 8, q.flipbookFramesDown = 1;
  q.flipbookX = 0.5f, q.flipbookY = 0.0f, q.flipbookWidth = 0.125f, q.flipbookHeight = 1.0f;
  q.uvDistortionIntensity = 0.25f, q.blendTextureMode = 1, q.alphaBlend = 3, q.filter = 0, q.wrap = 0;
  q.zWrite = false, q.zTest = false, q.isDistortion = true, q.distortionIntensity = 1.5f;
  q.emissiveScaling = 7.0f;
  sprite->SetBasicRenderParameter(q);
  const RendererCommonParams &c = sprite->rendererCommon;
  EXPECT_EQ(c.textureIndexes[0], 9);
  for (int i = 2; i < 5; ++i) EXPECT_EQ(c.textureIndexes[i], 20 + i - 2) << i;
  for (int i = 2; i < 5; ++i) EXPECT_EQ(c.wraps[i], 0) << i;
  EXPECT_EQ(c.textureIndexes[5], 7);
  EXPECT_EQ(c.wraps[6], 2);
  EXPECT_EQ(c.uv[0].kind, UV_ANIMATION);
  EXPECT_EQ(c.uv[0].loop, 2);
  EXPECT_EQ(c.uv[0].framesAcross, 8);
  EXPECT_EQ(c.uv[0].framesDown, 1);
  EXPECT_EQ(c.uv[0].rect.x, 0.5f);
  EXPECT_EQ(c.uv[0].rect.width, 0.125f);
  EXPECT_EQ(c.uv[0].frameLength, 4);
  EXPECT_EQ(c.uvDistortionIntensity, 0.25f);
  EXPECT_EQ(c.blendTextureMode, 1);
  EXPECT_EQ(c.alphaBlend, 3);
  EXPECT_EQ(c.filters[0], 0);
  EXPECT_EQ(c.wraps[0], 0);
  EXPECT_FALSE(c.zWrite);
  EXPECT_FALSE(c.zTest);
  EXPECT_TRUE(c.isDistortion);
  EXPECT_EQ(c.distortionIntensity, 1.5f);
  EXPECT_EQ(c.intensityScale, 2.0f);
  EXPECT_EQ(c.basic.alphaBlend, 2);
  EXPECT_EQ(c.basic.textureIndexes[0], 3);

  // A model node gives its shading record as the edge.
  uqfx::Node m;
  m.type = 5;
  CountedPtr<LoadedEffect> modelEffect = Effect(m, 1.0f);
  ASSERT_TRUE(modelEffect);
  auto *model = dynamic_cast<EffectNodeModel *>(modelEffect->root->GetChild(0));
  ASSERT_NE(model, nullptr);
  model->hasShading = true;
  model->shading.mode = 2;
  model->shading.firstColor = Rgba8(0, 255, 0, 255);
  model->shading.secondColor = Rgba8(51, 102, 255, 0);
  model->shading.factor = 4.0f;
  model->GetBasicRenderParameter(p);
  EXPECT_TRUE(p.hasEdge);
  EXPECT_EQ(p.edgeMode, 2);
  EXPECT_EQ(p.edgeColors[0][1], 1.0f);
  EXPECT_EQ(p.edgeColors[0][0], 0.0f);
  EXPECT_EQ(p.edgeColors[1][0], 0.2f);
  EXPECT_EQ(p.edgeColors[1][3], 0.0f);
  EXPECT_EQ(p.edgeScale, 4.0f);
  EXPECT_FALSE(p.hasFlipbook);
}

}  // namespace
