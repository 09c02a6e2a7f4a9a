// The effect-format writers (see UqEffectWriter.h). Each function follows its format table; the
// version conditions are spelled out where they are written.

#include "UqEffectWriter.h"

#include <climits>
#include <cstring>

namespace uqfx {

// ---- Bytes ---------------------------------------------------------------------------------------------

Bytes &Bytes::I32(int32_t v) {
  // The conversion to unsigned keeps the bit pattern, and shifting out the lowest byte first gives
  // little-endian output on any host. For example 0x01020304 is appended as 04 03 02 01, and -1 as
  // four FF bytes.
  const uint32_t u = uint32_t(v);
  for (int i = 0; i < 4; ++i) data_.push_back(uint8_t(u >> (8 * i)));
  return *this;
}

Bytes &Bytes::I16(int16_t v) {
  const uint16_t u = uint16_t(v);
  data_.push_back(uint8_t(u));
  data_.push_back(uint8_t(u >> 8));
  return *this;
}

Bytes &Bytes::U8(uint8_t v) {
  data_.push_back(v);
  return *this;
}

// This stores the float's bits, not its value converted to an integer: 1.0f goes out as
// 0x3F800000, that is 00 00 80 3F.
Bytes &Bytes::F32(float v) { return I32(int32_t(FloatBits(v))); }

Bytes &Bytes::F64(double v) {
  uint64_t u;
  std::memcpy(&u, &v, 8);
  for (int i = 0; i < 8; ++i) data_.push_back(uint8_t(u >> (8 * i)));
  return *this;
}

Bytes &Bytes::Raw(const void *data, size_t size) {
  const uint8_t *p = static_cast<const uint8_t *>(data);
  // An empty input appends nothing. The source must not point into this object's own buffer,
  // because vector insert does not allow a range taken from the vector itself.
  data_.insert(data_.end(), p, p + size);
  return *this;
}

uint32_t FloatBits(float v) {
  uint32_t u;
  std::memcpy(&u, &v, 4);
  return u;
}

// ---- Dynamic equations -----------------------------------------------------------------------------------

std::vector<uint8_t> WriteEquation(const Equation &e) {
  Bytes b;
  b.I32(e.codeVersion).I32(e.scope).I32(e.registerCount);
  // Zero or more replaces the stored count, while a negative value falls back to the real one.
  // Only this word changes; the loop below still writes every instruction.
  b.I32(e.operatorCountOverride >= 0 ? e.operatorCountOverride : int32_t(e.instructions.size()));
  for (int32_t id : e.outputs) b.I32(id);
  for (const Instruction &in : e.instructions) {
    // All three list lengths come before the lists, so a record's size follows from its first 16
    // bytes. With two inputs, one output and no attributes it takes 16 + 12 = 28 bytes.
    b.I32(in.opcode).I32(int32_t(in.inputs.size())).I32(int32_t(in.outputs.size())).I32(int32_t(in.attributes.size()));
    for (int32_t id : in.inputs) b.I32(id);
    for (int32_t id : in.outputs) b.I32(id);
    for (uint32_t word : in.attributes) b.U32(word);
  }
  return b.Data();
}

// ---- Procedural models -----------------------------------------------------------------------------------

void WriteProceduralModel(Bytes &out, const ProceduralModel &m, int32_t version) {
  // This one threshold switches on the twist, the last three colours, the colour centre position,
  // the noise and the UV fields. They sit between older fields rather than at the end, so the
  // order of the writes below matters.
  const bool isNew = version >= 1608;
  out.I32(m.type);
  // A type other than 0 or 1 stores no shape fields, and the record goes straight on to the
  // primitive type.
  if (m.type == 0) {
    out.F32(m.angleBegin).F32(m.angleEnd).I32(m.divisionsAround).I32(m.divisionsAlong);
    if (isNew) out.F32(m.twist);
  } else if (m.type == 1) {
    out.I32(m.crossSection).F32(m.turns).I32(m.vertexCount);
    out.F32(m.ribbonSizes[0]).F32(m.ribbonSizes[1]).F32(m.ribbonAngles[0]).F32(m.ribbonAngles[1]);
    out.F32(m.phaseNoise).F32(m.lengthNoise).I32(m.wireCount);
  }
  out.I32(m.primitiveType);
  static const int primitiveFloats[4] = {3, 2, 3, 8};
  // The check keeps the table lookup in bounds. An unknown primitive type is still stored as its
  // word but gets no floats, while type 1, for instance, takes the first two values of the array.
  if (m.primitiveType >= 0 && m.primitiveType < 4) {
    for (int i = 0; i < primitiveFloats[m.primitiveType]; ++i) out.F32(m.primitive[i]);
  }
  out.I32(m.axisType);
  for (float v : m.tilt) out.F32(v);
  for (float v : m.waveCurl) out.F32(v);
  for (int i = 0; i < 6; ++i) out.Raw(m.colors[i], 4);
  // Colours 6 to 8 and the centre position come before the centre area, which every version
  // stores. Older layouts therefore go directly from colour 5 to the area.
  if (isNew) {
    for (int i = 6; i < 9; ++i) out.Raw(m.colors[i], 4);
    out.F32(m.colorCenterPosition[0]).F32(m.colorCenterPosition[1]);
  }
  out.F32(m.colorCenterArea[0]).F32(m.colorCenterArea[1]);
  if (isNew) {
    for (float v : m.colorNoise) out.F32(v);
    out.F32(m.uvPosition[0]).F32(m.uvPosition[1]).F32(m.uvSize[0]).F32(m.uvSize[1]);
  }
}

// ---- Effect binary ------------------------------------------------------------------------------------------

void WritePathList(Bytes &out, const std::vector<std::u16string> &paths) {
  out.I32(int32_t(paths.size()));
  for (const std::u16string &p : paths) {
    // Lengths are in 16-bit units, not bytes. The path "ab" stores 3, then two units and the zero,
    // 10 bytes in all; an empty path stores 1 and a lone zero.
    out.I32(int32_t(p.size() + 1));
    for (char16_t c : p) out.I16(int16_t(c));
    out.I16(0);
  }
}

static void Writer_CurvesAndProcedural(Bytes &out, const Effect &e) {
  WritePathList(out, e.curves);
  out.I32(int32_t(e.proceduralModels.size()));
  for (const ProceduralModel &m : e.proceduralModels) WriteProceduralModel(out, m, e.version);
}

std::vector<uint8_t> RootNode(const std::vector<std::vector<uint8_t>> &children) {
  Bytes b;
  // The children follow with only their number stored and no size for each. Every entry must
  // therefore be one complete node record, laid out for the same version as the effect that will
  // hold it.
  b.I32(-1).I32(int32_t(children.size()));
  for (const std::vector<uint8_t> &child : children) b.Raw(child);
  return b.Data();
}

std::vector<uint8_t> WriteEffect(const Effect &e) {
  const int32_t v = e.version;
  Bytes b;
  b.Tag("SLYP").I32(v);
  WritePathList(b, e.colorImages);
  // Each path list is left out entirely below its version rather than written as an empty list, so
  // an older file has no count word for it. The thresholds do not rise in file order: these two
  // lists need 9, but the sounds after them need only 1.
  if (v >= 9) {
    WritePathList(b, e.normalImages);
    WritePathList(b, e.distortionImages);
  }
  if (v >= 1) WritePathList(b, e.sounds);
  if (v >= 6) WritePathList(b, e.models);
  if (v >= 15) WritePathList(b, e.materials);
  // Curves and procedural models have two possible places. From 1607 on they stand here, before
  // the dynamic inputs; versions 1600 to 1606 have them after the equations. The two conditions
  // exclude each other, so the section is written at most once, and not at all below 1600.
  if (v >= 1607) Writer_CurvesAndProcedural(b, e);
  if (v >= 14) {
    b.I32(int32_t(e.dynamicInputs.size()));
    for (float f : e.dynamicInputs) b.F32(f);
    b.I32(int32_t(e.equations.size()));
    // Each equation is an opaque code block with its byte length in front. The bytes are copied
    // unchanged, whatever they hold.
    for (const std::vector<uint8_t> &code : e.equations) b.I32(int32_t(code.size())).Raw(code);
  }
  if (v >= 1600 && v <= 1606) Writer_CurvesAndProcedural(b, e);
  if (v >= 13) b.I32(e.renderedNodeCount).I32(e.backNodeCount);
  if (v >= 2) b.F32(e.scale);
  if (v >= 11) b.I32(e.randomSeed);
  if (v >= 9) {
    b.I32(e.cullingShape);
    // The radius and centre exist only for shape 1. Other shapes store just the shape word, so the
    // next field moves up by 16 bytes.
    if (e.cullingShape == 1) b.F32(e.cullingRadius).F32(e.cullingCenter[0]).F32(e.cullingCenter[1]).F32(e.cullingCenter[2]);
  }
  if (v >= 1702) b.F32(e.lodDistances[0]).F32(e.lodDistances[1]).F32(e.lodDistances[2]);
  // With no nodes given, a root without children is written: -1 and a count of 0, eight bytes.
  // Otherwise the bytes are taken as they are and must already suit this version.
  b.Raw(e.nodes.empty() ? RootNode() : e.nodes);
  return b.Data();
}

// ---- Container ----------------------------------------------------------------------------------------------

std::vector<uint8_t> WriteContainer(const std::vector<Chunk> &chunks, uint32_t headerField) {
  Bytes b;
  b.Tag("PYLE").U32(headerField);
  for (const Chunk &c : chunks) {
    // Short tags are padded with spaces and long ones cut, so the tag takes four bytes in each
    // chunk: "AB" becomes "AB" and two spaces.
    char tag[4] = {' ', ' ', ' ', ' '};
    for (size_t i = 0; i < 4 && i < c.tag.size(); ++i) tag[i] = c.tag[i];
    // INT32_MIN marks the override as unset, which leaves 0 and -1 free to be stored as sizes. The
    // payload is written whole in either case, so an override can disagree with it.
    b.Raw(tag, 4).I32(c.sizeOverride != INT32_MIN ? c.sizeOverride : int32_t(c.payload.size())).Raw(c.payload);
  }
  return b.Data();
}

// ---- Curve files --------------------------------------------------------------------------------------------

std::vector<uint8_t> WriteCurve(const CurveFile &c) {
  Bytes b;
  b.U32(c.header);
  b.I32(c.pointCountOverride != INT32_MIN ? c.pointCountOverride : int32_t(c.points.size()));
  for (const CurvePoint &p : c.points) b.F64(p.x).F64(p.y).F64(p.z).F64(p.weight);
  b.I32(c.knotCountOverride != INT32_MIN ? c.knotCountOverride : int32_t(c.knots.size()));
  for (double k : c.knots) b.F64(k);
  b.I32(c.degree).I32(c.reserved[0]).I32(c.reserved[1]).I32(c.reserved[2]);
  return b.Data();
}

// ---- F-curves --------------------------------------------------------------------------------------------------

void WriteFCurve(Bytes &out, const FCurve &c) {
  out.I32(c.beforeMode).I32(c.afterMode).F32(c.offsetFirst).F32(c.offsetSecond);
  // The number of keys is stored just before them, so a curve takes 32 bytes plus 4 for each key.
  out.I32(c.start).I32(c.length).I32(c.frequency).I32(int32_t(c.keys.size()));
  for (float k : c.keys) out.F32(k);
}

void WriteFCurveGroup(Bytes &out, int32_t timeline, const std::vector<FCurve> &components, int32_t version,
                      int32_t timelineVersion) {
  if (version >= timelineVersion) out.I32(timeline);
  // The number of component curves is not stored. The caller must pass as many as the layout
  // expects, for example two for a UV position or three for a rotation, or all later fields shift.
  for (const FCurve &c : components) WriteFCurve(out, c);
}

// ---- Eased values ---------------------------------------------------------------------------------------------

static void Writer_Range(Bytes &out, const float *first, const float *second, int components) {
  // All first values come before all second values. With three components the order is x y z, x y
  // z, not pairs for each axis.
  for (int i = 0; i < components; ++i) out.F32(first[i]);
  for (int i = 0; i < components; ++i) out.F32(second[i]);
}

void WriteEasing(Bytes &out, const Easing &e, int components, int32_t version, int32_t minVersionReferences,
                 int32_t minVersionExtended) {
  // The caller passes both thresholds because they differ between users: most blocks take
  // references from 14 and the extended form from 1600, while the axis easing and the ring values
  // take both from 1608. Between 14 and 1599 the former store references with the short form.
  const bool extended = version >= minVersionExtended;
  if (version >= minVersionReferences) out.I32(e.startRefs[0]).I32(e.startRefs[1]).I32(e.endRefs[0]).I32(e.endRefs[1]);
  Writer_Range(out, e.startFirst, e.startSecond, components);
  Writer_Range(out, e.endFirst, e.endSecond, components);
  if (extended) {
    out.I32(e.hasMiddle ? 1 : 0);
    if (e.hasMiddle) {
      // The middle references belong to the extended form and depend only on hasMiddle, not on the
      // threshold for the start and end references.
      out.I32(e.middleRefs[0]).I32(e.middleRefs[1]);
      Writer_Range(out, e.middleFirst, e.middleSecond, components);
    }
    out.I32(e.kind);
  }
  // The short form has no kind word, so it stores the three parameters whatever the kind is. The
  // extended form stores them for kind 0 only.
  if (!extended || e.kind == 0) out.F32(e.a).F32(e.b).F32(e.c);
  if (extended) {
    // One byte per component is packed into a word, the first in the lowest byte. The default
    // channels 0, 1, 2 give 0x00020100; the float form uses only the first and leaves the upper
    // bytes zero.
    uint32_t word = 0;
    for (int i = 0; i < components; ++i) word |= uint32_t(e.channels[i]) << (8 * i);
    out.U32(word);
    out.I32(e.individual ? 1 : 0);
    if (e.individual) {
      for (int i = 0; i < components; ++i) out.I32(e.individualKinds[i]);
    }
  }
}

// ---- Gradients ------------------------------------------------------------------------------------------------

void WriteGradient(Bytes &out, const GradientKeys &g) {
  out.I32(int32_t(g.colors.size()));
  for (const std::vector<float> &k : g.colors) {
    // Every colour key takes five floats. Missing values become 0 and extra ones are dropped, so a
    // key of four values gets intensity 0.
    for (int i = 0; i < 5; ++i) out.F32(i < int(k.size()) ? k[size_t(i)] : 0.0f);
  }
  out.I32(int32_t(g.alphas.size()));
  for (const std::vector<float> &k : g.alphas) {
    for (int i = 0; i < 2; ++i) out.F32(i < int(k.size()) ? k[size_t(i)] : 0.0f);
  }
}

// ---- Rotation blocks -----------------------------------------------------------------------------------------

void WriteRotation(Bytes &out, const Rotation &r, int32_t version) {
  // The payload is built apart because its size word comes before it. A fixed rotation gives 16
  // bytes from version 14 on and 12 before, when there is no reference.
  Bytes payload;
  switch (r.kind) {
    case 0:
      if (version >= 14) payload.I32(r.reference);
      payload.F32(r.angles[0]).F32(r.angles[1]).F32(r.angles[2]);
      break;
    case 1:
      if (version >= 14) {
        for (int32_t ref : r.pvaRefs) payload.I32(ref);
      }
      for (int k = 0; k < 3; ++k) Writer_Range(payload, r.pva[k][0], r.pva[k][1], 3);
      break;
    case 2: WriteEasing(payload, r.easing, 3, version, 14, 1600); break;
    case 3:
      Writer_Range(payload, r.axis[0], r.axis[1], 3);
      for (int k = 0; k < 3; ++k) payload.F32(r.axisPva[k][0]).F32(r.axisPva[k][1]);
      break;
    case 4: {
      Writer_Range(payload, r.axis[0], r.axis[1], 3);
      // The easing goes into a buffer of its own since it carries an inner size word from 1608 on,
      // inside the payload that is sized again below. Before 1608 it is the bare 28 bytes: four
      // range floats and three parameters.
      Bytes easing;
      WriteEasing(easing, r.axisEasing, 1, version, 1608, 1608);
      if (version >= 1608) payload.I32(int32_t(easing.Size()));
      payload.Raw(easing.Data());
      break;
    }
    case 5: WriteFCurveGroup(payload, r.curveTimeline, r.curve, version, 15); break;
    default: break;
  }
  // Kinds 4, 5 and 6 ignore the size word; it is written as the payload's length all the same.
  out.I32(r.kind).I32(r.sizeOverride != INT32_MIN ? r.sizeOverride : int32_t(payload.Size())).Raw(payload.Data());
}

// ---- Node parameter blocks --------------------------------------------------------------------------------

void WriteUvChannel(Bytes &out, const UvChannel &uv, int32_t version, bool hasInterpolation) {
  out.I32(uv.kind);
  switch (uv.kind) {
    case 1:
      for (float v : uv.rect) out.F32(v);
      break;
    case 2:
      for (float v : uv.rect) out.F32(v);
      out.I32(uv.frameLength).I32(uv.framesAcross).I32(uv.framesDown).I32(uv.loop);
      out.I32(uv.startFrameMax).I32(uv.startFrameMin);
      // Both conditions must hold. Only some of a renderer's channels carry this word, and the
      // caller says which.
      if (version >= 1600 && hasInterpolation) out.I32(uv.interpolation);
      break;
    case 3:
      for (float v : uv.scroll) out.F32(v);
      break;
    case 4:
      // Position and size are two separate groups, each with its own timeline word from version 15
      // on. Both get the same timeline value.
      WriteFCurveGroup(out, uv.curveTimeline, uv.position, version, 15);
      WriteFCurveGroup(out, uv.curveTimeline, uv.size, version, 15);
      break;
    default: break;
  }
}

void WriteCustomData(Bytes &out, const CustomData &data, int32_t version) {
  out.I32(data.kind);
  if (data.kind == 23 || data.kind == 53) {
    WriteFCurveGroup(out, data.curveTimeline, data.curves, version, 15);
  } else {
    // The floats go out without a count, so the vector must hold exactly the number its kind calls
    // for.
    for (float v : data.values) out.F32(v);
  }
}

static void Writer_Rgba(Bytes &out, const uint8_t *c) { out.Raw(c, 4); }

void WriteColorBlock(Bytes &out, const ColorBlock &color, int32_t version) {
  out.I32(color.kind);
  switch (color.kind) {
    case 0: Writer_Rgba(out, color.fixed); break;
    case 1:
      // The colour space takes two bytes from version 4 on, the value and a zero. A kind 2 block
      // repeats this for its end colours, so it grows from 28 to 32 bytes after the kind word.
      if (version >= 4) out.U8(color.colorSpace).U8(0);
      Writer_Rgba(out, color.first);
      Writer_Rgba(out, color.second);
      break;
    case 2:
      if (version >= 4) out.U8(color.colorSpace).U8(0);
      Writer_Rgba(out, color.first);
      Writer_Rgba(out, color.second);
      if (version >= 4) out.U8(color.endColorSpace).U8(0);
      Writer_Rgba(out, color.endFirst);
      Writer_Rgba(out, color.endSecond);
      out.F32(color.a).F32(color.b).F32(color.c);
      break;
    case 3: WriteFCurveGroup(out, color.curveTimeline, color.curve, version, 15); break;
    case 4: WriteGradient(out, color.gradient); break;
    default: break;
  }
}

static void Writer_Fade(Bytes &out, const Fade &fade) {
  out.I32(fade.kind);
  if (fade.kind != 0) out.F32(fade.frames).F32(fade.a).F32(fade.b).F32(fade.c);
}

void WriteRendererCommon(Bytes &out, const RendererCommon &rc, int32_t version) {
  if (version >= 15) {
    out.I32(rc.materialKind);
    // Material kinds fall into three layouts. Kinds 0 and 7 store an intensity scale from 1600 and
    // then the textures, kind 6 stores the textures alone, and all others store a material index
    // with counted lists.
    const bool plain = rc.materialKind == 0 || rc.materialKind == 7;
    if (plain && version >= 1600) out.F32(rc.intensityScale);
    if (plain || rc.materialKind == 6) {
      out.I32(rc.textures[0]).I32(rc.textures[1]);
      if (version >= 1600) {
        for (int i = 2; i < 7; ++i) out.I32(rc.textures[i]);
      }
    } else {
      out.I32(rc.materialIndex);
      out.I32(int32_t(rc.materialTextures.size()));
      // Entries are copied without a length, and only their number is stored. Each must have the
      // format's fixed size, as must each uniform below.
      for (const auto &t : rc.materialTextures) out.Raw(t);
      out.I32(int32_t(rc.materialUniforms.size()));
      for (const auto &u : rc.materialUniforms) {
        for (float v : u) out.F32(v);
      }
      if (version >= 1703) {
        out.I32(int32_t(rc.materialGradients.size()));
        for (const GradientKeys &g : rc.materialGradients) WriteGradient(out, g);
      }
    }
  } else {
    out.I32(rc.textures[0]);
  }
  // Filter and wrap are stored as pairs, one for each texture slot: one pair before version 15,
  // two up to 1599 and seven from 1600 on.
  out.I32(rc.alphaBlend).I32(rc.filters[0]).I32(rc.wraps[0]);
  if (version >= 15) out.I32(rc.filters[1]).I32(rc.wraps[1]);
  if (version >= 1600) {
    for (int i = 2; i < 7; ++i) out.I32(rc.filters[i]).I32(rc.wraps[i]);
  }
  if (version >= 5) out.I32(rc.zTest).I32(rc.zWrite);
  Writer_Fade(out, rc.fadeIn);
  Writer_Fade(out, rc.fadeOut);
  WriteUvChannel(out, rc.uv[0], version, true);
  // The order here is fixed by the format: the distortion intensity stands between channels 2 and
  // 3, and the blend mode between 3 and 4. Channels 0 and 3 alone may store the interpolation
  // word.
  if (version >= 1600) {
    WriteUvChannel(out, rc.uv[1], version, false);
    WriteUvChannel(out, rc.uv[2], version, false);
    out.F32(rc.uvDistortionIntensity);
    WriteUvChannel(out, rc.uv[3], version, true);
    out.I32(rc.blendTextureMode);
    WriteUvChannel(out, rc.uv[4], version, false);
    WriteUvChannel(out, rc.uv[5], version, false);
    out.F32(rc.blendUvDistortionIntensity);
    out.I32(rc.colorInheritance);
  } else if (version >= 10) {
    out.I32(rc.colorInheritance);
  } else if (version < 9) {
    // Below version 9 the block ends with the first UV channel. Version 9 itself passes both
    // branches and goes on to the distortion fields without a colour inheritance word.
    return;
  }
  if (version < 15) out.I32(rc.distortionFlag);
  out.F32(rc.distortionIntensity);
  if (version >= 15) {
    WriteCustomData(out, rc.customData[0], version);
    WriteCustomData(out, rc.customData[1], version);
  }
}

void WriteForceFieldBlock(Bytes &out, const std::vector<ForceElement> &elements, int32_t version,
                          int32_t countOverride) {
  out.I32(countOverride >= 0 ? countOverride : int32_t(elements.size()));
  for (const ForceElement &e : elements) {
    out.I32(e.kind);
    if (version >= 1600) {
      out.F32(e.power);
      for (float v : e.position) out.F32(v);
      for (float v : e.rotation) out.F32(v);
    }
    // The kind's words have no count, so the vector's length must match the kind. Below version
    // 1600 a record is only the kind and these words.
    for (uint32_t w : e.data) out.U32(w);
    if (version >= 1600) {
      out.I32(e.falloffKind);
      if (e.falloffKind != 0) {
        for (float v : e.falloffCommon) out.F32(v);
        if (e.falloffKind == 2 || e.falloffKind == 3) {
          for (float v : e.falloffShape) out.F32(v);
        }
      }
    }
  }
}

// ---- Node records ------------------------------------------------------------------------------------------

uint32_t FloatWord(float f) {
  uint32_t w;
  std::memcpy(&w, &f, 4);
  return w;
}

static void Writer_Sized(Bytes &out, int32_t kind, const Bytes &payload) {
  out.I32(kind).I32(int32_t(payload.Size())).Raw(payload.Data());
}

static void Writer_Pva(Bytes &payload, const int32_t refs[6], const float pva[3][2][3], int32_t version) {
  // The six references come first as one group, followed by the 18 range floats: 96 bytes from
  // version 14 on, 72 before.
  if (version >= 14) {
    for (int i = 0; i < 6; ++i) payload.I32(refs[i]);
  }
  for (int k = 0; k < 3; ++k) Writer_Range(payload, pva[k][0], pva[k][1], 3);
}

void WriteTranslation(Bytes &out, const Translation &t, int32_t version) {
  Bytes payload;
  switch (t.kind) {
    case 0:
      if (version >= 14) payload.I32(t.reference);
      payload.F32(t.position[0]).F32(t.position[1]).F32(t.position[2]);
      Writer_Sized(out, 0, payload);
      break;
    case 1:
      Writer_Pva(payload, t.pvaRefs, t.pva, version);
      Writer_Sized(out, 1, payload);
      break;
    case 2:
      WriteEasing(payload, t.easing, 3, version, 14, 1600);
      Writer_Sized(out, 2, payload);
      break;
    // Kinds 4 and 5 are written straight to the output without a size word, unlike the sized kinds
    // 0 to 2. An unknown kind stores its kind word alone.
    case 4: out.I32(4).I32(t.curveIndex).F32(t.curveScale).F32(t.curveSpeed).I32(t.curveLoop); break;
    case 5: out.I32(5).F32(t.viewOffset[0]).F32(t.viewOffset[1]); break;
    default: out.I32(t.kind); break;
  }
}

void WriteScaling(Bytes &out, const Scaling &s, int32_t version) {
  Bytes payload;
  switch (s.kind) {
    case 0:
      if (version >= 14) payload.I32(s.reference);
      payload.F32(s.scale[0]).F32(s.scale[1]).F32(s.scale[2]);
      break;
    case 1: Writer_Pva(payload, s.pvaRefs, s.pva, version); break;
    case 2: WriteEasing(payload, s.easing, 3, version, 14, 1600); break;
    case 3:
      for (float v : s.uniform) payload.F32(v);
      break;
    case 4: WriteEasing(payload, s.uniformEasing, 1, version, 14, 1600); break;
    case 5: WriteFCurveGroup(payload, s.curveTimeline, s.curve, version, 15); break;
    case 6: WriteFCurve(payload, s.uniformCurve); break;
    // An unknown kind returns early so that no size word follows it.
    default: out.I32(s.kind); return;
  }
  Writer_Sized(out, s.kind, payload);
}

void WriteAlphaCutoff(Bytes &out, const AlphaCutoff &a, int32_t version) {
  Bytes payload;
  switch (a.kind) {
    case 0: payload.I32(a.reference).F32(a.threshold); break;
    case 1:
      // Dividing the index by two gives the pair, so entries 2, 3, 8 and 9 are the whole-number
      // ones. The cast drops any fraction: 2.7 is stored as 2.
      for (int i = 0; i < 12; ++i) {
        // The two transitions are frame counts (int32).
        if (i / 2 == 1 || i / 2 == 4) payload.I32(int32_t(a.fourPoint[i]));
        else payload.F32(a.fourPoint[i]);
      }
      break;
    case 2: WriteEasing(payload, a.easing, 1, version, 14, 1600); break;
    case 3: WriteFCurve(payload, a.curve); break;
    default: break;
  }
  Writer_Sized(out, a.kind, payload);
  // The edge fields follow every kind and lie outside the sized payload. Before 1606 the colour
  // scale is an integer, so 1.5 is stored as 1.
  out.F32(a.edgeThreshold);
  Writer_Rgba(out, a.edgeColor);
  if (version >= 1606) out.F32(a.edgeColorScale);
  else out.I32(int32_t(a.edgeColorScale));
}

// A ring's single value: kind 0 and the fixed value, or kind 2 and its easing.
static void Writer_RingSingle(Bytes &b, bool eased, float fixed, const Easing &easing, int32_t v) {
  if (!eased) {
    b.I32(0).F32(fixed);
    return;
  }
  Bytes payload;
  if (v >= 1608) {
    WriteEasing(payload, easing, 1, v, 1608, 1608);
    b.I32(2).I32(int32_t(payload.Size())).Raw(payload.Data());
  } else {
    b.I32(2).F32(easing.startFirst[0]).F32(easing.startSecond[0]).F32(easing.endFirst[0]).F32(easing.endSecond[0]);
    b.F32(easing.a).F32(easing.b).F32(easing.c);
  }
}

static void Writer_Node(Bytes &b, const Node &n, int32_t v) {
  b.I32(n.type);
  if (v >= 10) b.I32(n.isRendered);
  if (v >= 13) b.I32(n.renderingIndex);
  // The generation block is gathered apart for its size word: 80 bytes from version 14, 52 from 9
  // to 13, and 44 before, when only the first time and offset are kept.
  Bytes g;
  if (v >= 14) {
    for (int32_t e : n.equations) g.I32(e);
  }
  g.I32(n.maxGeneration);
  for (int32_t x : n.bindings) g.I32(x);
  for (int32_t x : n.removeWhen) g.I32(x);
  g.I32(n.life[0]).I32(n.life[1]);
  if (v >= 9) {
    g.F32(n.generationTime[0]).F32(n.generationTime[1]).F32(n.generationOffset[0]).F32(n.generationOffset[1]);
  } else {
    g.F32(n.generationTime[0]).F32(n.generationOffset[0]);
  }
  b.I32(n.generationSizeOverride >= 0 ? n.generationSizeOverride : int32_t(g.Size())).Raw(g.Data());
  // The follow ranges depend on the translation binding and come after the sized block, so they
  // are not counted in its size.
  if (v >= 1600 && (n.bindings[0] == 4 || n.bindings[0] == 5)) {
    for (float f : n.followRanges) b.F32(f);
  }
  if (v >= 1700) {
    // Bit i is set when trigger i has a type, and only those triggers store their two bytes. With
    // start and remove set, the flags are 1 + 4 = 5 and four bytes follow.
    uint8_t flags = 0;
    for (int i = 0; i < 3; ++i) flags |= n.triggers[i][0] != 0 ? uint8_t(1 << i) : uint8_t(0);
    b.U8(flags);
    for (int i = 0; i < 3; ++i) {
      if (n.triggers[i][0] != 0) b.U8(n.triggers[i][0]).U8(n.triggers[i][1]);
    }
  }
  if (v >= 1702) b.I32(n.lodMask).I32(n.lodBehaviour);
  WriteTranslation(b, n.translation, v);
  // From 1500 to 1600 both this block and the -1 below are written. Below 1500 only the -1 is, so
  // the node's forces do not reach the file.
  if (v >= 1500) WriteForceFieldBlock(b, n.forces, v);
  if (v <= 1600) b.I32(-1);  // no older force-field block
  WriteRotation(b, n.rotation, v);
  WriteScaling(b, n.scaling, v);
  b.I32(n.spawnOrient).I32(n.spawnKind);
  // Spawn words, like the kill words further down, have no count. Their number must match the
  // kind; the default is six zeros.
  for (uint32_t w : n.spawnWords) b.U32(w);
  if (v >= 12) {
    b.F32(n.depthOffset).I32(0).I32(0);
    if (v >= 15) b.F32(n.scalingSuppression).F32(n.maxDrawDepth);
    if (v >= 13) b.I32(0).I32(0);
    b.F32(0);
  }
  if (v >= 1704) {
    b.I32(n.killKind).I32(n.killLocal);
    for (uint32_t w : n.killWords) b.U32(w);
  }
  if (v >= 3) WriteRendererCommon(b, n.common, v);
  if (v >= 1600) {
    if (v >= 1605) b.I32(n.alphaCutoffFlag);
    // Up to 1604 the cutoff block is unconditional. From 1605 the flag word precedes it, and any
    // value but 1 leaves the block out.
    if (v <= 1604 || n.alphaCutoffFlag == 1) WriteAlphaCutoff(b, n.alphaCutoff, v);
  }
  if (v >= 1602) b.I32(0);  // no edge
  if (v >= 1603) b.I32(0);
  if (v >= 1604) b.I32(0).I32(0);
  b.I32(n.type);  // the renderer type word
  // The type chooses the rest of the layout. A type not handled here, such as 0, adds nothing
  // after the repeated type word.
  if (n.type == 2) {
    b.I32(n.renderingOrder);
    if (v < 3) b.I32(1);
    b.I32(n.billboard);
    WriteColorBlock(b, n.color, v);
    b.I32(n.cornerColorKind);
    if (n.cornerColorKind == 1) {
      for (const auto &c : n.cornerColors) Writer_Rgba(b, c);
    }
    b.I32(n.cornerPositionKind);
    if (n.cornerPositionKind == 1 || (n.cornerPositionKind == 0 && v >= 8)) {
      for (const auto &c : n.corners) b.F32(c[0]).F32(c[1]);
    }
    if (v < 3) b.I32(-1);
  } else if (n.type == 3) {
    if (v >= 15) b.I32(0);
    if (v >= 1700) b.I32(n.uvTimeMode);
    if (v < 3) b.I32(1);
    b.I32(n.viewpointDependent);
    WriteColorBlock(b, n.color, v);
    b.I32(n.edgeColorKind);
    if (n.edgeColorKind == 1) Writer_Rgba(b, n.edgeColors[0]), Writer_Rgba(b, n.edgeColors[1]);
    // Edge positions are written as kind 1 with both values in every version.
    b.I32(1).F32(n.edgePositions[0]).F32(n.edgePositions[1]);
    if (v >= 13) b.I32(n.splineDivision);
    if (v < 3) b.I32(-1);
  } else if (n.type == 6) {
    if (v >= 15) b.I32(0);
    for (int k = 0; k < 3; ++k) {
      b.I32(n.trackSizeKinds[k]);
      if (n.trackSizeKinds[k] == 0) b.F32(n.trackSizes[k]);
    }
    if (v >= 13) b.I32(n.splineDivision);
    if (v >= 1700) b.I32(n.rotationSmoothing).I32(n.uvTimeMode);
    for (const ColorBlock &c : n.trackColors) WriteColorBlock(b, c, v);
  } else if (n.type == 4) {
    b.I32(n.renderingOrder);
    if (v < 3) b.I32(1);
    b.I32(n.billboard);
    if (v >= 15) {
      b.I32(n.ringShape);
      if (n.ringShape == 1) {
        b.F32(n.ringFades[0]).F32(n.ringFades[1]);
        Writer_RingSingle(b, n.ringEased[0], n.ringAngles[0], n.ringEasings[0], v);
        Writer_RingSingle(b, n.ringEased[1], n.ringAngles[1], n.ringEasings[1], v);
      }
    }
    b.I32(n.ringVertexCount);
    b.I32(0).F32(n.ringViewingAngle);
    for (int k = 0; k < 2; ++k) {
      b.I32(n.ringLocationKinds[k]);
      // The kind's floats carry no count, so their number must agree with the location kind.
      for (float f : n.ringLocations[k]) b.F32(f);
    }
    Writer_RingSingle(b, n.ringEased[2], n.ringCenterRatio, n.ringEasings[2], v);
    for (const ColorBlock &c : n.ringColors) WriteColorBlock(b, c, v);
    if (v < 3) b.I32(-1);
  } else if (n.type == 5) {
    if (v >= 1602) b.I32(n.modelReference);
    if (n.modelReference == 1) {
      b.I32(n.modelIndex);
    } else {
      if (v > 6) b.I32(0);
      b.I32(n.modelIndex);
      if (v < 15) b.I32(-1);
    }
    if (v >= 12) b.I32(n.culling);
    if (v < 15) b.I32(0);
    b.I32(n.billboard);
    WriteColorBlock(b, n.color, v);
    if (v == 1600 || v == 1601) b.I32(0);
  }
  if (v >= 1) {
    b.I32(n.soundKind);
    if (n.soundKind == 1) {
      // A sound of kind 1 gets fixed values, 11 words in all; none of them comes from the node.
      b.I32(0).F32(1).F32(1).F32(1).F32(1).I32(0).F32(0).F32(0).F32(0).I32(0).I32(0);
    }
  }
  b.I32(int32_t(n.children.size()));
  // Children follow their parent depth first, each with its whole subtree and for the same
  // version. A leaf ends with a count of 0.
  for (const Node &c : n.children) Writer_Node(b, c, v);
}

std::vector<uint8_t> WriteNode(const Node &node, int32_t version) {
  // The result is a bare record that can go into the list passed to RootNode.
  Bytes b;
  Writer_Node(b, node, version);
  return b.Data();
}

// ---- Effect model files ---------------------------------------------------------------------------------------

std::vector<uint8_t> WriteModelFile(int32_t version, const std::vector<ModelFileFrame> &frames,
                                    int32_t frameCountOverride) {
  Bytes out;
  out.I32(version).I32(0);
  if (version == 2 || version == 5) out.I32(0);
  // Version 5 alone stores the number of frames. In the others the frames simply follow one
  // another, so nothing in the header tells how many there are.
  if (version == 5) out.I32(frameCountOverride != INT32_MIN ? frameCountOverride : int32_t(frames.size()));
  for (const ModelFileFrame &f : frames) {
    out.I32(int32_t(f.vertices.size()));
    for (const ModelFileVertex &v : f.vertices) {
      for (float x : v.pos) out.F32(x);
      for (float x : v.normal) out.F32(x);
      for (float x : v.binormal) out.F32(x);
      for (float x : v.tangent) out.F32(x);
      for (float x : v.uv) out.F32(x);
      if (version >= 1) out.Raw(v.color, 4);
    }
    // The stored count is in faces while the loop writes single indices, so the list length must
    // be a multiple of three: six indices store 2.
    out.I32(int32_t(f.faces.size() / 3));
    for (int32_t i : f.faces) out.I32(i);
  }
  return out.Data();
}

}  // namespace uqfx
