// Effect models: the effect model file read through a bounded reader (versions 0 to 5), meshes
// from memory, emission points on vertices and faces, and the device buffers made on first draw.
// Data that runs past the file, a frame count below 1 and face indices outside their frame's vertices
// are refused at load: such a file gives one empty frame, so no later draw or emission reads outside
// a list.

#include <algorithm>
#include <cmath>
#include <cstring>

#include "PyBinaryReader.h"
#include "PyResource.h"

namespace Pyrelith {

// ---- Constants ---------------------------------------------------------------------------------------------

static constexpr int32_t PY_MODEL_VERSION_LIMIT = 6;  // versions from here on are not read
// Size of a vertex record in version 0 data, which carries no colour. The bytes are read straight
// into the front of a ModelVertex and Color is then filled in as white.
static constexpr int64_t PY_MODEL_OLD_VERTEX_BYTES = 56;
// Three 32-bit indices. Faces are copied from the data in one block, so ModelFace must stay
// exactly this size, without padding.
static constexpr int64_t PY_MODEL_FACE_BYTES = 12;

// ---- Internal functions ----------------------------------------------------------------------------------------

namespace {

// Reads one frame; false when its counts are negative or its lists do not fit the data.
bool Model_ReadFrame(EffectBinaryReader &reader, int32_t version, ModelFrame &frame) {
  const int32_t vertexCount = reader.ReadInt32();
  const int64_t vertexBytes = version >= 1 ? int64_t(sizeof(ModelVertex)) : PY_MODEL_OLD_VERTEX_BYTES;
  // The product is taken in 64 bits, so a large count cannot overflow before the check. Fits has
  // to come before resize, or a corrupt count would size the list.
  if (reader.Failed() || vertexCount < 0 || !reader.Fits(int64_t(vertexCount) * vertexBytes)) return false;
  frame.vertices.resize(size_t(vertexCount));
  if (version >= 1) {
    reader.ReadBytes(frame.vertices.data(), int64_t(vertexCount) * vertexBytes);
  } else {
    // The old record is shorter than ModelVertex, so one block read would misplace everything
    // after the first vertex; the records are read one at a time.
    for (ModelVertex &v : frame.vertices) {
      reader.ReadBytes(&v, PY_MODEL_OLD_VERTEX_BYTES);
      v.Color = Rgba8(255, 255, 255, 255);
    }
  }
  const int32_t faceCount = reader.ReadInt32();
  if (reader.Failed() || faceCount < 0 || !reader.Fits(int64_t(faceCount) * PY_MODEL_FACE_BYTES)) return false;
  frame.faces.resize(size_t(faceCount));
  reader.ReadBytes(frame.faces.data(), int64_t(faceCount) * PY_MODEL_FACE_BYTES);
  // The emission methods index the vertex list with a, b and c without another test, so one bad
  // index refuses the frame, and with it the whole model.
  for (const ModelFace &f : frame.faces) {
    if (f.a < 0 || f.a >= vertexCount || f.b < 0 || f.b >= vertexCount || f.c < 0 || f.c >= vertexCount) return false;
  }
  return !reader.Failed();
}

// The box around the frame's vertices (the drawing sorts particles' footprints with it); no box when
// a position is not finite.
void MeasureFrame(ModelFrame &frame) {
  frame.hasBounds = !frame.vertices.empty();
  if (!frame.hasBounds) return;
  Float3 lo = frame.vertices[0].Pos, hi = lo;
  for (const ModelVertex &v : frame.vertices) {
    // std::min and std::max give results that depend on argument order when a NaN is involved, so
    // one bad position cancels the box. The corners are then left unwritten and mean something
    // only while hasBounds is true.
    if (!std::isfinite(v.Pos.x) || !std::isfinite(v.Pos.y) || !std::isfinite(v.Pos.z)) {
      frame.hasBounds = false;
      return;
    }
    lo = Float3(std::min(lo.x, v.Pos.x), std::min(lo.y, v.Pos.y), std::min(lo.z, v.Pos.z));
    hi = Float3(std::max(hi.x, v.Pos.x), std::max(hi.y, v.Pos.y), std::max(hi.z, v.Pos.z));
  }
  frame.lowCorner = lo, frame.highCorner = hi;
}

// trunc(r x (n - 1)) kept in 0 .. n - 1: the last item only when r is exactly 1.
size_t Model_RandomIndex(IRandObject &random, size_t n) {
  // With n = 5, r = 0.5 gives 0.5 x 4 = 2 and r = 0.99 gives trunc(3.96) = 3. n must be at least
  // 1, because n - 1 is unsigned and would wrap; callers return early on an empty list. One random
  // number is consumed per call.
  const float r = random.RandomUnit();
  const int64_t i = int64_t(r * float(n - 1));
  return size_t(std::clamp<int64_t>(i, 0, int64_t(n) - 1));
}

// Coordinate system 0 mirrors the point through the z = 0 plane. Position and all three directions
// must flip together, or the frame they span would no longer match the surface; other values leave
// the point as stored.
ModelEmitPoint Model_Finish(ModelEmitPoint p, int32_t coordinateSystem) {
  if (coordinateSystem == 0) {
    p.Position.z = -p.Position.z;
    p.Normal.z = -p.Normal.z;
    p.Binormal.z = -p.Binormal.z;
    p.Tangent.z = -p.Tangent.z;
  }
  return p;
}

// Magnification scales the position alone. The directions keep their stored length, so they do not
// grow with the model.
ModelEmitPoint Model_VertexPoint(const ModelVertex &v, int32_t coordinateSystem, float magnification) {
  return Model_Finish({v.Pos.MultiplyScalar(magnification), v.Normal, v.Binormal, v.Tangent}, coordinateSystem);
}

// Blends the three corners by the given weights, which the callers choose to add up to 1. The
// blended directions are not normalised again, so they get shorter where the corner directions
// differ. The corner lookup is unchecked: the face's indices must lie inside frame.vertices.
ModelEmitPoint Model_FacePoint(const ModelFrame &frame, const ModelFace &f, float wA, float wB, float wC,
                               int32_t coordinateSystem, float magnification) {
  const ModelVertex &A = frame.vertices[size_t(f.a)], &B = frame.vertices[size_t(f.b)], &C = frame.vertices[size_t(f.c)];
  auto mix = [&](const Float3 &a, const Float3 &b, const Float3 &c) {
    return a.MultiplyScalar(wA).Add(b.MultiplyScalar(wB)).Add(c.MultiplyScalar(wC));
  };
  return Model_Finish({mix(A.Pos, B.Pos, C.Pos).MultiplyScalar(magnification), mix(A.Normal, B.Normal, C.Normal),
                       mix(A.Binormal, B.Binormal, C.Binormal), mix(A.Tangent, B.Tangent, C.Tangent)},
                      coordinateSystem);
}

}  // namespace

// ---- Construction ---------------------------------------------------------------------------------------------------

Model::Model() { frames.resize(1); }

// The header is a version and 4 skipped bytes, then 4 more skipped bytes in versions 2 and 5, then
// a frame count in version 5 alone; other versions hold one frame. Each refusal still leaves one
// empty frame, because the emission methods take the frame index modulo frames.size().
Model::Model(const void *data, int64_t size) {
  EffectBinaryReader reader(data, size);
  version = reader.ReadInt32();
  reader.Skip(4);
  int32_t frameCount = 1;
  if (version == 2 || version == 5) reader.Skip(4);
  if (version == 5) frameCount = reader.ReadInt32();
  if (data == nullptr || reader.Failed() || version >= PY_MODEL_VERSION_LIMIT || frameCount < 1) {
    frames.resize(1);
    return;
  }
  // Each frame takes at least its two counts: a count beyond what the data can hold is refused
  // before anything is sized by it.
  if (!reader.Fits(int64_t(frameCount) * 8)) {
    frames.resize(1);
    return;
  }
  frames.resize(size_t(frameCount));
  for (ModelFrame &frame : frames) {
    if (!Model_ReadFrame(reader, version, frame)) {
      // Resizing to 1 directly would keep the first frame with whatever had been read into it.
      // Clearing first drops all partial data, so the remaining frame is new and empty.
      frames.clear();
      frames.shrink_to_fit();
      frames.resize(1);
      return;
    }
  }
}

// Unlike the file path, a bad face here is dropped by itself and the others stay. With vertexCount
// = 3, face (0, 1, 2) is kept and (1, 2, 3) is skipped. Later face indices therefore shift down,
// and EmitAtFace counts the kept faces.
Model::Model(const ModelVertex *vertices, int32_t vertexCount, const ModelFace *faces, int32_t faceCount) {
  frames.resize(1);
  if (vertices != nullptr && vertexCount > 0) frames[0].vertices.assign(vertices, vertices + vertexCount);
  if (faces != nullptr && faceCount > 0) {
    for (int32_t i = 0; i < faceCount; ++i) {
      const ModelFace &f = faces[i];
      if (f.a >= 0 && f.a < vertexCount && f.b >= 0 && f.b < vertexCount && f.c >= 0 && f.c < vertexCount) {
        frames[0].faces.push_back(f);
      }
    }
  }
}

// ---- Device buffers ---------------------------------------------------------------------------------------------------

bool Model::UploadBuffers(Backend::GraphicsDevice *device, bool swapRedBlue) {
  // False also means that the buffers already exist, so a caller cannot take it as a failure by
  // itself.
  if (isUploaded || device == nullptr) return false;
  HookedVector<ModelVertex> swapped;
  for (ModelFrame &frame : frames) {
    const ModelVertex *source = frame.vertices.data();
    // The swap is done on a copy, so the frame keeps its own channel order. The copy is reused for
    // the next frame, so source is valid only until the next pass of the loop.
    if (swapRedBlue) {
      swapped = frame.vertices;
      for (ModelVertex &v : swapped) std::swap(v.Color.r, v.Color.b);
      source = swapped.data();
    }
    frame.vertexBuffer = device->MakeVertexBuffer(int32_t(frame.vertices.size() * sizeof(ModelVertex)), source, false);
    // A failure returns with isUploaded still false, so a later call starts again from the first
    // frame and replaces the buffers already made.
    if (!frame.vertexBuffer) return false;
    // The vertex buffer takes a size in bytes, but this call takes a number of indices: three per
    // face.
    frame.indexBuffer = device->MakeIndexBuffer(int32_t(frame.faces.size() * 3), frame.faces.data(), Backend::INDEX_STRIDE_32);
    if (!frame.indexBuffer) return false;
    MeasureFrame(frame);
  }
  isUploaded = true;
  return true;
}

bool Model::BuildWireIndexBuffer(Backend::GraphicsDevice *device) {
  // A repeated call reports success here, whereas UploadBuffers returns false when its work is
  // already done.
  if (hasWireIndexBuffer) return true;
  if (device == nullptr) return false;
  HookedVector<int32_t> lines;
  for (ModelFrame &frame : frames) {
    lines.clear();
    lines.reserve(frame.faces.size() * 6);
    for (const ModelFace &f : frame.faces) {
      // Each triangle becomes three separate line segments: face (0, 1, 2) gives 0-1, 1-2, 2-0. An
      // edge shared by two faces is listed twice.
      const int32_t edge[6] = {f.a, f.b, f.b, f.c, f.c, f.a};
      lines.insert(lines.end(), edge, edge + 6);
    }
    frame.wireIndexBuffer = device->MakeIndexBuffer(int32_t(lines.size()), lines.data(), Backend::INDEX_STRIDE_32);
    if (!frame.wireIndexBuffer) return false;
  }
  hasWireIndexBuffer = true;
  return true;
}

// ---- Emission ---------------------------------------------------------------------------------------------------------

ModelEmitPoint Model::EmitAtVertex(int32_t index, int32_t frameIndex, int32_t coordinateSystem, float magnification) const {
  // The modulo wraps the frame number: with 3 frames, 7 selects frame 1. A negative number goes
  // through an unsigned conversion, so it lands in range but does not count back from the end.
  const ModelFrame &frame = frames[size_t(frameIndex) % frames.size()];
  if (frame.vertices.empty()) return {};
  return Model_VertexPoint(frame.vertices[size_t(uint32_t(index)) % frame.vertices.size()], coordinateSystem, magnification);
}

ModelEmitPoint Model::EmitAtRandomVertex(IRandObject &random, int32_t frameIndex, int32_t coordinateSystem,
                                         float magnification) const {
  const ModelFrame &frame = frames[size_t(frameIndex) % frames.size()];
  // The early return consumes no random number, so an empty frame leaves the random sequence where
  // it was.
  if (frame.vertices.empty()) return {};
  return Model_VertexPoint(frame.vertices[Model_RandomIndex(random, frame.vertices.size())], coordinateSystem,
                           magnification);
}

ModelEmitPoint Model::EmitAtFace(int32_t index, int32_t frameIndex, int32_t coordinateSystem, float magnification) const {
  const ModelFrame &frame = frames[size_t(frameIndex) % frames.size()];
  if (frame.faces.empty()) return {};
  // Equal weights place the point at the centre of the triangle.
  const float third = 0.333333343f;
  return Model_FacePoint(frame, frame.faces[size_t(uint32_t(index)) % frame.faces.size()], third, third, third,
                         coordinateSystem, magnification);
}

ModelEmitPoint Model::EmitAtRandomFace(IRandObject &random, int32_t frameIndex, int32_t coordinateSystem,
                                       float magnification) const {
  const ModelFrame &frame = frames[size_t(frameIndex) % frames.size()];
  if (frame.faces.empty()) return {};
  const float third = 0.333333343f;
  return Model_FacePoint(frame, frame.faces[Model_RandomIndex(random, frame.faces.size())], third, third, third,
                         coordinateSystem, magnification);
}

// Picks a face, then a point inside it. The choice ignores area, so small faces receive about as
// many points as large ones. Three random numbers are drawn with faces present; a frame without
// faces falls back to a random vertex and draws at most one.
ModelEmitPoint Model::EmitOnSurfaceRandom(IRandObject &random, int32_t frameIndex, int32_t coordinateSystem,
                                          float magnification) const {
  const ModelFrame &frame = frames[size_t(frameIndex) % frames.size()];
  if (frame.faces.empty()) return EmitAtRandomVertex(random, frameIndex, coordinateSystem, magnification);
  const ModelFace &f = frame.faces[Model_RandomIndex(random, frame.faces.size())];
  float u = random.RandomUnit();
  float v = random.RandomUnit();
  // u and v cover a unit square, half of which lies outside the triangle; that half is folded
  // back. For u = 0.8 and v = 0.6 the pair becomes 0.2 and 0.4, giving weights 0.4, 0.2 and 0.4.
  // Without the fold, the first weight would be negative.
  if (u + v > 1) u = 1 - u, v = 1 - v;
  return Model_FacePoint(frame, f, 1 - u - v, u, v, coordinateSystem, magnification);
}

}  // namespace Pyrelith
