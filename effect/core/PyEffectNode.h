// The effect's node tree: the node interface, the common node class with every parameter block a
// node record carries, the root, plain and sprite nodes, and the node-record reader the effect
// binary's last section is read with.
#pragma once

#include <vector>

#include "PyBinaryReader.h"
#include "PyEasing.h"
#include "PyForceField.h"
#include "PyInstanceParams.h"
#include "PyNodeParams.h"
#include "PyReference.h"

namespace Pyrelith {

class LoadedEffect;
class Setting;
class Instance;
class SpawnGroup;
class InstanceGlobal;
class ManagerImplemented;

// ---- Constants ------------------------------------------------------------------------------------------

// The manager keeps instance lists for generations 0 .. 19; deeper trees are refused at load.
constexpr int32_t PY_GENERATION_LIMIT = 20;
// Frame counts at or past this stand for "never".
constexpr int32_t PY_TERM_NEVER = 2147483647;
constexpr int32_t PY_TERM_LIMIT = 1073741823;

enum EffectNodeType : int32_t {
  NODE_ROOT = -1,
  NODE_PLAIN = 0,
  NODE_SPRITE = 2,
  NODE_RIBBON = 3,
  NODE_RING = 4,
  NODE_MODEL = 5,
  NODE_TRACK = 6,
};

enum BindType : int32_t {
  BIND_NOT_BIND = 0,
  BIND_WHEN_CREATING = 1,
  BIND_ALWAYS = 2,
  BIND_NOT_BIND_ROOT = 3,
  BIND_FOLLOW_PARENT = 4,
  BIND_WHEN_CREATING_FOLLOW_PARENT = 5,
};

enum SpawnLocationKind : int32_t {
  SPAWN_POINT = 0,
  SPAWN_SPHERE = 1,
  SPAWN_MODEL = 2,
  SPAWN_CIRCLE = 3,
  SPAWN_LINE = 4,
};

enum KillRuleKind : int32_t { KILL_NONE = 0, KILL_BOX = 1, KILL_PLANE = 2, KILL_SPHERE = 3 };

// ---- Node parameter records --------------------------------------------------------------------------------

struct GenerationParams {
  int32_t maxGenerationEquation = -1;
  int32_t lifeEquation[2] = {-1, -1};            // max, min
  int32_t generationTimeEquation[2] = {-1, -1};
  int32_t generationOffsetEquation[2] = {-1, -1};
  int32_t maxGeneration = 1;
  int32_t translationBinding = BIND_ALWAYS;
  int32_t rotationBinding = BIND_ALWAYS;
  int32_t scalingBinding = BIND_ALWAYS;
  int32_t removeWhenLifeEnds = 1;
  int32_t removeWhenParentRemoved = 0;
  int32_t removeWhenChildrenRemoved = 0;
  int32_t life[2] = {1, 1};                      // max, min (frames)
  float generationTime[2] = {1, 1};
  float generationOffset[2] = {0, 0};
  float followRanges[4] = {0, 0, 0, 0};          // max speed (max, min), steering (max, min)
};

struct TriggerRef {
  uint8_t type = 0;
  uint8_t index = 0;
};

struct KillRule {
  int32_t kind = KILL_NONE;
  int32_t inLocalSpace = 1;
  Float3 center;      // box and sphere
  Float3 extent;      // box
  Float3 normal;      // plane
  float distance = 0; // plane
  float radius = 0;   // sphere
  int32_t flag = 0;   // box and sphere: > 0 removes inside, 0 outside, < 0 never
};

struct SpawnLocation {
  int32_t orientToLocation = 0;
  int32_t kind = SPAWN_POINT;
  Float3 point[2];                       // max, min
  float sphereRadius[2] = {}, sphereAngleX[2] = {}, sphereAngleY[2] = {};
  int32_t modelSource = 0, modelIndex = 0, emissionKind = 0;
  int32_t division = 0;
  float circleRadius[2] = {}, circleStart[2] = {}, circleEnd[2] = {};
  int32_t order = 0;
  int32_t axis = 2;
  float noise[2] = {};                   // circle angle noise or line distance noise
  Float3 lineStart[2], lineEnd[2];

  // The spawn frame of one instance (translation, and rotation where the kind gives one).
  Affine3f Evaluate(const LoadedEffect &effect, int32_t generationIndex, int32_t parentTime, float magnification,
                    int32_t coordinateSystem, IRandObject &random) const;
};

struct SoundBlock {
  int32_t kind = 0;  // 1: the node has a sound
  int32_t index = -1;
  FloatRange volume, pitch;
  int32_t mode = 0;
  FloatRange pan;
  float distance = 0;
  int32_t delay[2] = {0, 0};  // max, min (frames)
};

struct EquationFactors {
  Float3 translation{1, 1, 1}, inverseTranslation{1, 1, 1};
  Float3 rotation{1, 1, 1}, inverseRotation{1, 1, 1};
  Float3 scaling{1, 1, 1}, inverseScaling{1, 1, 1};

  void ComputeInverses();
};

struct Term {
  int32_t firstStartMin = 0, firstStartMax = 0;
  int32_t firstEndMin = PY_TERM_NEVER, firstEndMax = PY_TERM_NEVER;
  int32_t lastStartMin = 0, lastStartMax = 0;
  int32_t lastEndMin = PY_TERM_NEVER, lastEndMax = PY_TERM_NEVER;
};

// The editing record of a node's render settings: GetBasicRenderParameter fills all of it from the
// node, SetBasicRenderParameter writes the named part of it back (colour texture, slots 2 to 4, the
// flipbook of UV channel 0, blending, filter and wrap of slot 0, depth and distortion).
struct BasicRenderParameter {
  int32_t materialIndex = -1;
  int32_t colorTextureIndex = -1;
  int32_t textureIndexes[5] = {-1, -1, -1, -1, -1};  // slots 2 to 6
  int32_t textureWraps[5] = {0, 0, 0, 0, 0};
  bool hasFlipbook = false;
  int32_t flipbookLoop = 0;
  int32_t flipbookFramesAcross = 0, flipbookFramesDown = 0;
  float flipbookWidth = 0, flipbookHeight = 0, flipbookX = 0, flipbookY = 0;
  int32_t materialKind = 0;
  float uvDistortionIntensity = 1.0f;
  int32_t blendTextureMode = -1;
  float blendUvDistortionIntensity = 1.0f;
  // Model nodes: the shading (edge) record; other nodes none, white and 1.
  bool hasEdge = false;
  int32_t edgeMode = 0;
  float edgeColors[2][4] = {{1, 1, 1, 1}, {1, 1, 1, 1}};
  float edgeScale = 1.0f;
  float emissiveScaling = 1.0f;
  float alphaCutoffEdgeColor[4] = {1, 1, 1, 1};
  float alphaCutoffEdgeThreshold = 0;
  float alphaCutoffEdgeColorScale = 0;
  int32_t alphaBlend = 1;
  int32_t filter = 0, wrap = 0;
  bool zWrite = false, zTest = false, isDistortion = false;
  float distortionIntensity = 0;
  int32_t renderValues[3] = {0, 0, 0};
};

// ---- Classes ------------------------------------------------------------------------------------------------

class EffectNode {
 public:
  virtual ~EffectNode() = default;
  virtual LoadedEffect *GetEffect() const = 0;
  virtual int32_t GetGeneration() const = 0;
  virtual int32_t GetChildrenCount() const = 0;
  virtual EffectNode *GetChild(int32_t index) const = 0;
  virtual void GetBasicRenderParameter(BasicRenderParameter &out) const = 0;
  virtual void SetBasicRenderParameter(const BasicRenderParameter &in) = 0;
  virtual bool IsLitModelNode() const = 0;
  virtual Term CalculateTerm(const Term &parent) const = 0;
  virtual CountedPtr<RenderUserData> GetRenderingUserData() const = 0;
  virtual void SetRenderingUserData(CountedPtr<RenderUserData> data) = 0;
};

class EffectNodeImplemented : public EffectNode, public SIMD::AlignedAllocationPolicy<16> {
 public:
  EffectNodeImplemented(LoadedEffect *effect, int32_t generation) : effect_(effect), generation_(generation) {}
  ~EffectNodeImplemented() override;
  EffectNodeImplemented(const EffectNodeImplemented &) = delete;
  EffectNodeImplemented &operator=(const EffectNodeImplemented &) = delete;

  LoadedEffect *GetEffect() const override { return effect_; }
  int32_t GetGeneration() const override { return generation_; }
  int32_t GetChildrenCount() const override { return int32_t(children_.size()); }
  EffectNode *GetChild(int32_t index) const override {
    return index >= 0 && size_t(index) < children_.size() ? children_[size_t(index)] : nullptr;
  }
  EffectNodeImplemented *GetChildImplemented(int32_t index) const {
    return static_cast<EffectNodeImplemented *>(GetChild(index));
  }
  void GetBasicRenderParameter(BasicRenderParameter &out) const override;
  // The basic render record is not derived again: the node draws with it as it was.
  void SetBasicRenderParameter(const BasicRenderParameter &in) override;
  bool IsLitModelNode() const override {
    return GetType() == NODE_MODEL && rendererCommon.materialKind == MATERIAL_LIGHTING;
  }
  Term CalculateTerm(const Term &parent) const override;
  CountedPtr<RenderUserData> GetRenderingUserData() const override { return renderingUserData; }
  void SetRenderingUserData(CountedPtr<RenderUserData> data) override { renderingUserData = std::move(data); }

  // Reads the renderer block (the renderer type word and the class's own block).
  virtual void ReadRendererBlock(EffectBinaryReader &reader, const Setting &setting);
  // The drawing operations: a node that is not drawn does nothing in them.
  virtual void BeginDraw(int32_t /*count*/, ManagerImplemented *, InstanceGlobal *, void * /*userData*/) {}
  virtual void BeginDrawGroup(SpawnGroup *, ManagerImplemented *, void * /*userData*/) {}
  virtual void EndDrawGroup(SpawnGroup *, ManagerImplemented *, void * /*userData*/) {}
  virtual void Draw(Instance &, Instance * /*next*/, int32_t /*index*/, ManagerImplemented *, void * /*userData*/) {}
  virtual void EndDraw(ManagerImplemented *, void * /*userData*/) {}
  virtual void PrepareGroupRendering(SpawnGroup *, ManagerImplemented *) {}
  virtual void InitializeRenderedInstance(Instance &, SpawnGroup *, ManagerImplemented *) {}
  virtual void UpdateRenderedInstance(Instance &, SpawnGroup *, ManagerImplemented *) {}
  virtual int32_t GetType() const { return NODE_PLAIN; }

  // The fade multiplier of an instance in [0, 1].
  float GetFadeFactor(const Instance &instance) const;
  // Custom data of the node's material for the renderers (zeros when the material declares none).
  void ComputeMaterialCustomData(const Instance &instance, float out1[4], float out2[4]) const;
  // c multiplied by the instance's inherited colour when the node inherits colour.
  Rgba8 Inherit(const Instance &instance, const Rgba8 &c) const;
  // The per-instance fields the sprite, model and ring records share (UV rectangles, flipbook,
  // cutoff, view offset, material custom data).
  template <class RECORD> void FillCommon(RECORD &p, const Instance &instance) const;
  // The per-draw fields every node record shares (time, effect, depth flags, coordinate system,
  // magnification, render settings, view offset, the node's rendering user data).
  void FillNodeCommon(NodeParamsCommon &p, ManagerImplemented *manager, InstanceGlobal *global) const;

  // Reads this node's record after its type word and the children's records; false when the record
  // does not fit the data or a child fails.
  bool LoadNodeRecord(EffectBinaryReader &reader, int32_t type, const Setting &setting);

  CountedPtr<RenderUserData> renderingUserData;
  bool isRendered = true;
  GenerationParams generationParams;
  TriggerRef startTrigger, stopTrigger, removeTrigger;
  int32_t lodMask = 15;
  int32_t lodBehaviour = 0;
  KillRule killRule;
  TranslationParams translation;
  ForceFieldParams forceFields;
  RotationParams rotation;
  ScalingParams scaling;
  SpawnLocation spawnLocation;
  NodeDepthSettings depth;
  float depthKept[2] = {0, 0};  // read and carried, driving nothing
  int32_t depthKeptWord = 0;
  RendererCommonParams rendererCommon;
  bool alphaCutoffEnabled = false;
  AlphaCutoffParams alphaCutoff;
  bool hasEdge = false;
  uint8_t edge[16] = {};
  int32_t renderValues[3] = {0, 0, 0};  // kept with the renderer-common values
  SoundBlock sound;
  int32_t renderingOrder = 0;
  int32_t renderingIndex = -1;
  EquationFactors equationFactors;

 protected:
  void ReadGenerationBlock(EffectBinaryReader &reader, int32_t version);
  void ReadSpawnLocation(EffectBinaryReader &reader, int32_t version);
  void ReadDepthBlock(EffectBinaryReader &reader, int32_t version);
  void ReadKillRule(EffectBinaryReader &reader);
  void ReadSoundBlock(EffectBinaryReader &reader);
  // The start of the sprite and ring renderer blocks: the skipped kind word, the rendering order, the
  // alpha blend that files before version 3 keep there, and the billboard type.
  void ReadBillboardBlockHead(EffectBinaryReader &reader, int32_t version, int32_t *billboardType);
  void ConvertToLeftHanded();

  LoadedEffect *effect_;
  int32_t generation_;
  std::vector<EffectNode *> children_;
};

class EffectNodeRoot : public EffectNodeImplemented {
 public:
  using EffectNodeImplemented::EffectNodeImplemented;
  int32_t GetType() const override { return NODE_ROOT; }
};

// Nodes with one colour block: the instance's own colour, its inherited colour and the fade.
class EffectNodeColored : public EffectNodeImplemented {
 public:
  using EffectNodeImplemented::EffectNodeImplemented;
  void InitializeRenderedInstance(Instance &instance, SpawnGroup *group, ManagerImplemented *manager) override;
  void UpdateRenderedInstance(Instance &instance, SpawnGroup *group, ManagerImplemented *manager) override;

  ColorParams color;
};

// The sprite node: a camera-facing (or fixed) quad per instance.
class EffectNodeSprite : public EffectNodeColored {
 public:
  using EffectNodeColored::EffectNodeColored;
  int32_t GetType() const override { return NODE_SPRITE; }
  void ReadRendererBlock(EffectBinaryReader &reader, const Setting &setting) override;
  void BeginDraw(int32_t count, ManagerImplemented *manager, InstanceGlobal *global, void *userData) override;
  void Draw(Instance &instance, Instance *next, int32_t index, ManagerImplemented *manager, void *userData) override;
  void EndDraw(ManagerImplemented *manager, void *userData) override;

  int32_t billboardType = 0;
  int32_t cornerColorKind = 0;
  Rgba8 cornerColors[4];
  int32_t cornerPositionKind = 0;
  Float2 cornerPositions[4] = {{-0.5f, -0.5f}, {0.5f, -0.5f}, {-0.5f, 0.5f}, {0.5f, 0.5f}};
  SpriteNodeParams nodeParams;
};

// The model node: one model (file or procedural) drawn per instance.
class EffectNodeModel : public EffectNodeColored {
 public:
  using EffectNodeColored::EffectNodeColored;
  int32_t GetType() const override { return NODE_MODEL; }
  void ReadRendererBlock(EffectBinaryReader &reader, const Setting &setting) override;
  void BeginDraw(int32_t count, ManagerImplemented *manager, InstanceGlobal *global, void *userData) override;
  void Draw(Instance &instance, Instance *next, int32_t index, ManagerImplemented *manager, void *userData) override;
  void EndDraw(ManagerImplemented *manager, void *userData) override;

  int32_t referenceKind = 0;  // 0 model file, 1 procedural model
  int32_t modelIndex = -1;
  int32_t culling = 2;
  int32_t billboardType = 0;
  bool hasShading = false;
  ModelShadingParams shading;
  ModelNodeParams nodeParams;
};

// What the ribbon and the track node share: their renderers' group protocol (one group per spawn
// group, its shared values taken from its first instance) and the spline settings.
template <class BASE, class NODE_PARAMS, class INSTANCE_PARAMS> class EffectNodeStrip : public BASE {
 public:
  using BASE::BASE;
  void BeginDraw(int32_t count, ManagerImplemented *manager, InstanceGlobal *global, void *userData) override;
  void BeginDrawGroup(SpawnGroup *group, ManagerImplemented *manager, void *userData) override;
  void EndDrawGroup(SpawnGroup *group, ManagerImplemented *manager, void *userData) override;
  void EndDraw(ManagerImplemented *manager, void *userData) override;

  StripUvTypeParams uvType;
  int32_t uvTimeMode = 0;
  int32_t splineDivision = 1;
  NODE_PARAMS nodeParams;
  INSTANCE_PARAMS instanceParams;
  const SpawnGroup *drawnGroup = nullptr;  // the group being drawn, between its begin and end

 protected:
  // The kind's own fields of the node record, before each draw.
  virtual void FillOwnNodeParams() {}
};

// The ribbon node: a strip through the instances of each spawn group.
class EffectNodeRibbon : public EffectNodeStrip<EffectNodeColored, RibbonNodeParams, RibbonInstanceParams> {
 public:
  using EffectNodeStrip::EffectNodeStrip;
  int32_t GetType() const override { return NODE_RIBBON; }
  void ReadRendererBlock(EffectBinaryReader &reader, const Setting &setting) override;
  void Draw(Instance &instance, Instance *next, int32_t index, ManagerImplemented *manager, void *userData) override;

  int32_t viewpointDependent = 0;
  int32_t edgeColorKind = 0;
  Rgba8 edgeColorLeft, edgeColorRight;
  int32_t positionKind = 0;
  float positionLeft = -0.5f, positionRight = 0.5f;

 protected:
  void FillOwnNodeParams() override { nodeParams.viewpointDependent = viewpointDependent != 0; }
};

// The track node: a band of three columns through the instances of each spawn group.
class EffectNodeTrack : public EffectNodeStrip<EffectNodeImplemented, TrackNodeParams, TrackInstanceParams> {
 public:
  using EffectNodeStrip::EffectNodeStrip;
  int32_t GetType() const override { return NODE_TRACK; }
  void ReadRendererBlock(EffectBinaryReader &reader, const Setting &setting) override;
  void Draw(Instance &instance, Instance *next, int32_t index, ManagerImplemented *manager, void *userData) override;
  void PrepareGroupRendering(SpawnGroup *group, ManagerImplemented *manager) override;
  void InitializeRenderedInstance(Instance &instance, SpawnGroup *group, ManagerImplemented *manager) override;
  void UpdateRenderedInstance(Instance &instance, SpawnGroup *group, ManagerImplemented *manager) override;

  // Colour slot k (end left, end centre, end right, middle left, middle centre, middle right).
  Rgba8 TrackColor(int k, const Instance &instance, const SpawnGroup &group) const;

  int32_t sizeKinds[3] = {0, 0, 0};
  float sizes[3] = {0, 0, 0};  // front, middle, back
  int32_t rotationSmoothing = 0;
  ColorParams colors[6];

 protected:
  void FillOwnNodeParams() override { nodeParams.rotationSmoothing = rotationSmoothing; }
};

// The ring node's animated values: a single float (angles in degrees, the centre ratio) and a
// 2-vector location (the outer and inner edge).
struct RingSingleParams {
  int32_t kind = 0;  // 0 fixed, 1 random, 2 eased
  float fixed = 0;
  FloatRange range;
  ParameterEasingFloat easing{1608, 1608};
};

struct RingLocationParams {
  int32_t kind = 0;  // 0 fixed, 1 position-velocity-acceleration, 2 eased
  Float2 fixed;
  Float2 ranges[3][2];  // kind 1: position, velocity, acceleration; kind 2: start, end (first, second)
  float A = 0, B = 0, C = 0;
};

struct RingInstanceState {
  float single[3] = {0, 0, 0};  // starting angle, ending angle, centre ratio
  EasingValues<float> singleEasing[3];
  Float2 location[2];           // outer, inner
  Float2 drawn[2][3];           // position or start, velocity or end, acceleration
  ColorInstanceValues colorValues[3];
  Rgba8 own[3];
};

// The ring node: a ring or arc per instance.
class EffectNodeRing : public EffectNodeImplemented {
 public:
  using EffectNodeImplemented::EffectNodeImplemented;
  int32_t GetType() const override { return NODE_RING; }
  void ReadRendererBlock(EffectBinaryReader &reader, const Setting &setting) override;
  void BeginDraw(int32_t count, ManagerImplemented *manager, InstanceGlobal *global, void *userData) override;
  void Draw(Instance &instance, Instance *next, int32_t index, ManagerImplemented *manager, void *userData) override;
  void EndDraw(ManagerImplemented *manager, void *userData) override;
  void InitializeRenderedInstance(Instance &instance, SpawnGroup *group, ManagerImplemented *manager) override;
  void UpdateRenderedInstance(Instance &instance, SpawnGroup *group, ManagerImplemented *manager) override;

  int32_t billboardType = 0;
  int32_t shape = 0;  // 0 full ring, 1 arc
  float startingFade = 0, endingFade = 0;
  RingSingleParams angles[2];  // starting, ending
  int32_t vertexCount = 16;
  RingLocationParams locations[2];  // outer, inner
  RingSingleParams centerRatio;
  ColorParams colors[3];  // outer, centre, inner
  RingNodeParams nodeParams;
};

// Reads one node record and its subtree at the reader's position; null (nothing left allocated) when
// the record is malformed, its type is not one this reader builds, or the tree is too deep.
EffectNode *CreateNode(LoadedEffect *effect, EffectNode *parent, EffectBinaryReader &reader);

}  // namespace Pyrelith
