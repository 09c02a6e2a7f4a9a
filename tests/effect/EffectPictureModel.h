// The mesh of the model pictures, and the model lookup that hands it to a model renderer.
#pragma once

#include <cstdint>

#include "PyResource.h"

namespace fxpicture {

using namespace Pyrelith;

// The mesh the model bodies draw: frame 0 a unit square around the origin (two triangles), frame 1 the
// square's lower-left half; white vertices.
inline Pyrelith::Model *&PictureModel() {
  static Pyrelith::Model *model = nullptr;
  return model;
}
inline Pyrelith::Model *LookupPictureModel(const void *, int32_t index, bool procedural) {
  return index == 0 && !procedural ? PictureModel() : nullptr;
}

inline CountedPtr<Pyrelith::Model> MakeSquareModel() {
  ModelVertex v[4] = {};
  const float corners[4][2] = {{-0.5f, -0.5f}, {0.5f, -0.5f}, {0.5f, 0.5f}, {-0.5f, 0.5f}};
  for (int i = 0; i < 4; ++i) {
    v[i].Pos = Float3(corners[i][0], corners[i][1], 0);
    v[i].Normal = Float3(0, 0, -1), v[i].Binormal = Float3(0, 1, 0), v[i].Tangent = Float3(1, 0, 0);
    v[i].UV = Float2(corners[i][0] + 0.5f, 0.5f - corners[i][1]);
    v[i].Color = Rgba8(255, 255, 255, 255);
  }
  const ModelFace faces[2] = {{0, 1, 2}, {0, 2, 3}};
  CountedPtr<Pyrelith::Model> model(new Pyrelith::Model(v, 4, faces, 2));
  model->frames.resize(2);
  model->frames[1].vertices = model->frames[0].vertices;
  model->frames[1].faces.push_back(faces[0]);
  // The lower-left half: corners 0, 1, 3.
  model->frames[1].faces[0] = {0, 1, 3};
  return model;
}

}  // namespace fxpicture
