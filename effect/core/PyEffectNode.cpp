// Node records: the root node (its type and its children). Records of the drawn and plain node
// kinds are not read yet, so an effect whose tree holds them does not load.

#include "PyEffectNode.h"

namespace Pyrelith {

// ---- Public functions ---------------------------------------------------------------------------------

EffectNodeImplemented::~EffectNodeImplemented() {
  for (EffectNode *child : children_) delete child;
}

bool EffectNodeImplemented::LoadChildren(EffectBinaryReader &reader) {
  const int32_t count = reader.ReadCount();
  if (reader.Failed()) return false;
  children_.reserve(size_t(count));
  for (int32_t i = 0; i < count; ++i) {
    EffectNode *child = CreateNode(effect_, this, reader);
    if (child == nullptr) return false;
    children_.push_back(child);
  }
  return true;
}

EffectNode *CreateNode(LoadedEffect *effect, EffectNode *parent, EffectBinaryReader &reader) {
  const int32_t generation = parent != nullptr ? parent->GetGeneration() + 1 : 0;
  if (generation >= PY_GENERATION_LIMIT) return nullptr;
  const int32_t type = reader.ReadInt32();
  if (reader.Failed() || type != NODE_ROOT || parent != nullptr) return nullptr;
  EffectNodeImplemented *node = new EffectNodeRoot(effect, generation);
  if (!node->LoadChildren(reader)) {
    delete node;
    return nullptr;
  }
  return node;
}

}  // namespace Pyrelith
