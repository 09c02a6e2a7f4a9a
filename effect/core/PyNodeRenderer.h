// What a manager draws and sounds through: the five node-renderer interfaces (implemented by the
// renderer library for each back end) and the host's sound player. The library ships no sound player.
#pragma once

#include "PyInstanceGlobal.h"
#include "PyNodeParams.h"
#include "PyResource.h"

namespace Pyrelith {

// One interface shape for every node renderer: a node opens a draw with its node record, sends one
// instance record per instance, and closes it. Records are passed by pointer; a renderer copies what
// it keeps. userData is the draw pass's own pointer.
template <class NODE, class INSTANCE> class NodeRendererOf : public ReferenceObject {
 public:
  using NodeParams = NODE;
  using InstanceParams = INSTANCE;
  virtual void BeginDraw(const NODE *node, int32_t count, void *userData) = 0;
  virtual void DrawInstance(const NODE *node, const INSTANCE *instance, void *userData) = 0;
  virtual void EndDraw(const NODE *node, void *userData) = 0;
};

// Strip renderers draw group by group (one spawn group is one strip).
template <class NODE, class INSTANCE> class GroupNodeRendererOf : public NodeRendererOf<NODE, INSTANCE> {
 public:
  virtual void BeginGroup(const NODE *node, int32_t instanceCount, void *userData) = 0;
  virtual void EndGroup(const NODE *node, int32_t instanceCount, void *userData) = 0;
};

class SpriteRenderer : public NodeRendererOf<SpriteNodeParams, SpriteInstanceParams> {};
class RibbonRenderer : public GroupNodeRendererOf<RibbonNodeParams, RibbonInstanceParams> {};
class RingRenderer : public NodeRendererOf<RingNodeParams, RingInstanceParams> {};
class ModelRenderer : public NodeRendererOf<ModelNodeParams, ModelInstanceParams> {};
class TrackRenderer : public GroupNodeRendererOf<TrackNodeParams, TrackInstanceParams> {};

// One sound an instance asks for; the tag identifies its played effect to the player.
struct SoundRequest {
  InstanceGlobal *tag = nullptr;
  CountedPtr<SoundData> data;
  float valueA = 0, valueC = 0, valueB = 0;
  bool modeFlag = false;
  Float3 position;
  float distance = 0;
  void *userData = nullptr;
};

class SoundPlayer : public ReferenceObject {
 public:
  virtual void Play(InstanceGlobal *tag, const SoundRequest &request) = 0;
  virtual void StopTag(InstanceGlobal *tag) = 0;
  virtual bool IsTagPlaying(InstanceGlobal *tag) = 0;
};

}  // namespace Pyrelith
