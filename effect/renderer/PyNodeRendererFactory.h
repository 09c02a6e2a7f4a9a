// What a back end's renderer makes through its New* slots, one body for both back ends: the node
// renderers over the renderer (the node's effect gives their textures and models) and the texture and
// model loaders on its graphics device. The model renderer and the material loader are the back end's.
#pragma once

#include "PyModelLoader.h"
#include "PyRingRenderer.h"
#include "PySpriteRenderer.h"
#include "PyStripRenderers.h"
#include "PyTextureLoader.h"

namespace PyrelithRenderer {

template <class RENDERER, bool COLOR_SWAP> struct NodeRendererFactory {
  static Pyrelith::CountedPtr<Pyrelith::SpriteRenderer> Sprite(RENDERER *renderer) {
    return Pyrelith::CountedPtr<Pyrelith::SpriteRenderer>(
        new SpriteRendererBase<RENDERER, Pyrelith::SpriteRenderer, COLOR_SWAP>(renderer, EffectTextureAt));
  }
  static Pyrelith::CountedPtr<Pyrelith::RibbonRenderer> Ribbon(RENDERER *renderer) {
    return Pyrelith::CountedPtr<Pyrelith::RibbonRenderer>(new RibbonRendererBase<RENDERER, COLOR_SWAP>(renderer, EffectTextureAt));
  }
  static Pyrelith::CountedPtr<Pyrelith::RingRenderer> Ring(RENDERER *renderer) {
    return Pyrelith::CountedPtr<Pyrelith::RingRenderer>(
        new RingRendererBase<RENDERER, Pyrelith::RingRenderer, COLOR_SWAP>(renderer, EffectTextureAt));
  }
  static Pyrelith::CountedPtr<Pyrelith::TrackRenderer> Track(RENDERER *renderer) {
    return Pyrelith::CountedPtr<Pyrelith::TrackRenderer>(new TrackRendererBase<RENDERER, COLOR_SWAP>(renderer, EffectTextureAt));
  }
  static Pyrelith::CountedPtr<Pyrelith::TextureLoader> Textures(RENDERER *renderer, Pyrelith::CountedPtr<Pyrelith::FileInterface> files) {
    return MakeTextureLoader(renderer->GetBackendDevice(), std::move(files), 0);
  }
  static Pyrelith::CountedPtr<Pyrelith::ModelLoader> Models(RENDERER *renderer, Pyrelith::CountedPtr<Pyrelith::FileInterface> files) {
    return MakeModelLoader(renderer->GetBackendDevice(), std::move(files));
  }
};

}  // namespace PyrelithRenderer
