// What a manager draws and sounds through: the five node-renderer interfaces (implemented by the
// renderer library for each back end) and the host's sound player. The library ships no sound player.
#pragma once

#include "PyInstanceGlobal.h"
#include "PyResource.h"

namespace Pyrelith {

class SpriteRenderer : public ReferenceObject {};
class RibbonRenderer : public ReferenceObject {};
class RingRenderer : public ReferenceObject {};
class ModelRenderer : public ReferenceObject {};
class TrackRenderer : public ReferenceObject {};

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
