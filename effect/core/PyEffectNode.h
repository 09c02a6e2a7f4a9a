// The effect's node tree: the node interface, the common node class and the root node, and the
// node-record reader the effect binary's last section is read with.
#pragma once

#include <vector>

#include "PyBinaryReader.h"
#include "PyReference.h"

namespace Pyrelith {

class LoadedEffect;

// ---- Constants ------------------------------------------------------------------------------------------

// The manager keeps instance lists for generations 0 .. 19; deeper trees are refused at load.
constexpr int32_t PY_GENERATION_LIMIT = 20;

enum EffectNodeType : int32_t {
  NODE_ROOT = -1,
  NODE_PLAIN = 0,
  NODE_SPRITE = 2,
  NODE_RIBBON = 3,
  NODE_RING = 4,
  NODE_MODEL = 5,
  NODE_TRACK = 6,
};

// ---- Classes ------------------------------------------------------------------------------------------------

class EffectNode {
 public:
  virtual ~EffectNode() = default;
  virtual LoadedEffect *GetEffect() const = 0;
  virtual int32_t GetGeneration() const = 0;
  virtual int32_t GetChildrenCount() const = 0;
  virtual EffectNode *GetChild(int32_t index) const = 0;
};

class EffectNodeImplemented : public EffectNode, public SIMD::AlignedAllocationPolicy<16> {
 public:
  EffectNodeImplemented(LoadedEffect *effect, int32_t generation) : effect_(effect), generation_(generation) {}
  ~EffectNodeImplemented() override;

  LoadedEffect *GetEffect() const override { return effect_; }
  int32_t GetGeneration() const override { return generation_; }
  int32_t GetChildrenCount() const override { return int32_t(children_.size()); }
  EffectNode *GetChild(int32_t index) const override {
    return index >= 0 && size_t(index) < children_.size() ? children_[size_t(index)] : nullptr;
  }
  virtual int32_t GetType() const { return NODE_PLAIN; }

  // Reads the child count and the children's records; false when any of them fails.
  bool LoadChildren(EffectBinaryReader &reader);

 protected:
  LoadedEffect *effect_;
  int32_t generation_;
  std::vector<EffectNode *> children_;
};

class EffectNodeRoot : public EffectNodeImplemented {
 public:
  using EffectNodeImplemented::EffectNodeImplemented;
  int32_t GetType() const override { return NODE_ROOT; }
};

// Reads one node record and its subtree at the reader's position; null (nothing left allocated) when
// the record is malformed, its type is not one this reader builds, or the tree is too deep.
EffectNode *CreateNode(LoadedEffect *effect, EffectNode *parent, EffectBinaryReader &reader);

}  // namespace Pyrelith
