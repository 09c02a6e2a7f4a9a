// Node parameter blocks: readers gated by the effect's version, per-instance initialisation from the
// instance's random object, and evaluation at the instance's living time. Malformed counts fail the
// reader; frame counts, lengths and fade frames of 0 are treated as no animation instead of dividing.

#include "PyNodeParams.h"

#include <algorithm>
#include <cmath>

namespace Pyrelith {

// ---- Internal functions -------------------------------------------------------------------------------

namespace {

float Clamp01(float v) { return v < 0 ? 0 : (v > 1 ? 1 : v); }

uint8_t ClampByte(float v) {
  // Written as a negated test so that NaN also gives 0; converting NaN to int would be undefined.
  // Fractions are dropped, so 254.9 gives 254.
  if (!(v > 0)) return 0;
  if (v > 255) return 255;
  return uint8_t(int(v));
}

// There is no constant term, so the curve starts at 0 for x = 0, and it reaches 1 at x = 1 only
// when A + B + C = 1. Coefficients come from the data, so results may leave 0 to 1.
float Cubic(float A, float B, float C, float x) { return A * x * x * x + B * x * x + C * x; }

// Texture addressing repeats, so a rectangle far from the origin is moved back near it.
void KeepNearOrigin(float &p, float size) {
  // Only whole repeats are removed, so the fraction that decides what is sampled survives: p =
  // 6.25 with size 0.5 becomes 0.25 + 4 = 4.25. Both ends must be past the limit, so a rectangle
  // that still reaches into the near range is not moved.
  if (p < -4 && p + size < -4) p = p - std::trunc(p) - 4;
  if (p > 4 && p + size > 4) p = p - std::trunc(p) + 4;
}

void ReadRgba8(EffectBinaryReader &reader, Rgba8 &out) {
  uint8_t b[4];
  // Going through a local array leaves the colour at its previous value when the read fails.
  if (reader.ReadBytes(b, 4)) out = Rgba8(b[0], b[1], b[2], b[3]);
}

void ReadFade(EffectBinaryReader &reader, FadeParams &fade) {
  fade.kind = reader.ReadInt32();
  // The four values are in the data only for a nonzero kind. Reading them regardless would shift
  // every field that follows.
  if (fade.kind != 0) {
    reader.ReadInto(fade.frames);
    reader.ReadInto(fade.A);
    reader.ReadInto(fade.B);
    reader.ReadInto(fade.C);
  }
}

// 1 - eased fade, or 1 when the fade has no length.
float FadeOutPart(const FadeParams &fade, float x) { return 1.0f - Cubic(fade.A, fade.B, fade.C, x); }

}  // namespace

// ---- StripUvTypeParams -----------------------------------------------------------------------------------

void StripUvTypeParams::Load(EffectBinaryReader &reader) {
  reader.ReadInto(mode);
  // The segment fields are stored for tile mode alone; in other modes they keep their earlier
  // values and nothing is consumed.
  if (mode == STRIP_UV_TILE) {
    reader.ReadInto(lastSegmentCount);
    reader.ReadInto(firstSegmentCount);
    reader.ReadInto(firstAreaEnd);
    reader.ReadInto(lastAreaBegin);
  }
}

// ---- UvParams ---------------------------------------------------------------------------------------------

void UvParams::Load(EffectBinaryReader &reader, int32_t version, bool suppressInterpolation) {
  kind = reader.ReadInt32();
  switch (kind) {
    // Fills x, y, width and height in one read, which relies on the four floats lying next to each
    // other in that order.
    case UV_FIXED: reader.ReadInto(&rect.x, 4); break;
    case UV_ANIMATION:
      reader.ReadInto(&rect.x, 4);
      reader.ReadInto(frameLength);
      reader.ReadInto(framesAcross);
      reader.ReadInto(framesDown);
      reader.ReadInto(loop);
      reader.ReadInto(startFrameMax);
      reader.ReadInto(startFrameMin);
      // Reset first, because older data and channels loaded with suppressInterpolation do not
      // store this field. Reading it there would take the next field's bytes.
      interpolation = 0;
      if (version >= 1600 && !suppressInterpolation) reader.ReadInto(interpolation);
      break;
    case UV_SCROLL:
      // Each of the three reads fills four neighbouring floats starting at maxX, so the range
      // type's member order is part of the file format.
      reader.ReadInto(&scrollPosition.maxX, 4);
      reader.ReadInto(&scrollSize.maxX, 4);
      reader.ReadInto(&scrollSpeed.maxX, 4);
      break;
    case UV_FCURVE:
      curvePosition = std::make_unique<KeyframeCurveVec2>();
      curveSize = std::make_unique<KeyframeCurveVec2>();
      curvePosition->Load(reader, version);
      curveSize->Load(reader, version);
      break;
    default: break;
  }
}

void UvParams::InitState(UvState &state, IRandObject &random) const {
  switch (kind) {
    case UV_ANIMATION: {
      const int64_t start = int64_t(random.RandomRange(float(startFrameMin), float(startFrameMax)));
      // Normally the offset is held in time units: start frame 3 with length 10 stores 30, which
      // Evaluate adds to the time before dividing. Above the length limit the start frame itself
      // is stored, since Evaluate then uses the offset directly as the frame. The two methods must
      // keep the same limit test.
      state.frameOffset = frameLength <= PY_UV_FRAME_LENGTH_LIMIT ? SaturateInt64(start * int64_t(frameLength))
                                                                   : SaturateInt64(start);
      break;
    }
    case UV_SCROLL:
      // Six numbers are drawn in this order. Reordering them would change the values an instance
      // gets from the same random sequence.
      state.position[0] = random.RandomRange(scrollPosition.minX, scrollPosition.maxX);
      state.position[1] = random.RandomRange(scrollPosition.minY, scrollPosition.maxY);
      state.size[0] = random.RandomRange(scrollSize.minX, scrollSize.maxX);
      state.size[1] = random.RandomRange(scrollSize.minY, scrollSize.maxY);
      state.speed[0] = random.RandomRange(scrollSpeed.minX, scrollSpeed.maxX);
      state.speed[1] = random.RandomRange(scrollSpeed.minY, scrollSpeed.maxY);
      break;
    case UV_FCURVE:
      if (curvePosition) curvePosition->GetRandomOffsets(random, state.position);
      if (curveSize) curveSize->GetRandomOffsets(random, state.size);
      break;
    default: break;
  }
}

UvRect UvParams::Evaluate(const UvState &state, float time, float life) const {
  UvRect r;
  switch (kind) {
    case UV_FIXED: r = rect; break;
    case UV_ANIMATION: {
      // Frame counts and lengths of 0 from the data would divide by zero: one frame, standing still.
      const int64_t across = std::max(framesAcross, 1);
      const int64_t count = across * int64_t(std::max(framesDown, 1));
      int64_t frame = state.frameOffset;
      if (frameLength >= 1 && frameLength <= PY_UV_FRAME_LENGTH_LIMIT) {
        // Time and offset are added in double, since a large offset in float would swallow small
        // time steps. At time 25, offset 30 and length 10 this gives trunc(5.5) = 5.
        const double f = std::trunc((double(time) + double(state.frameOffset)) / double(frameLength));
        // The cap lies below the int64 maximum of about 9.2e18, because converting a larger double
        // would be undefined.
        frame = f > 4e18 ? int64_t(4e18) : (f < 0 ? 0 : int64_t(f));
      }
      // A negative start frame can still arrive here through the undivided offset, and a negative
      // remainder would select a cell outside the sheet.
      if (frame < 0) frame = 0;
      // For 4 cells and frame 6, repeat gives 6 % 4 = 2. Reverse is in its odd pass 1 and gives 4
      // - 2 - 1 = 1, so the order is 0 1 2 3 3 2 1 0 and the end cells show twice in a row. Any
      // other mode holds the last cell, 3.
      if (loop == UV_LOOP_REPEAT) {
        frame %= count;
      } else if (loop == UV_LOOP_REVERSE) {
        const int64_t pass = frame / count;
        frame %= count;
        if (pass % 2 == 1) frame = count - frame - 1;
      } else {
        frame = std::min(frame, count - 1);
      }
      // Cells run row by row: with 4 across, frame 6 is column 2 of row 1. The loop step above has
      // already brought frame below count, so the row stays below framesDown.
      r = {rect.x + float(frame % across) * rect.width, rect.y + float(frame / across) * rect.height, rect.width,
           rect.height};
      break;
    }
    case UV_SCROLL: {
      // Scrolling moves in whole time units: time 2.9 counts as 2 steps, so the rectangle jumps
      // rather than glides between them.
      const float steps = std::trunc(time);
      r = {state.position[0] + state.speed[0] * steps, state.position[1] + state.speed[1] * steps, state.size[0],
           state.size[1]};
      break;
    }
    case UV_FCURVE: {
      float p[2] = {0, 0}, s[2] = {0, 0};
      if (curvePosition) curvePosition->GetValues(time, life, p);
      if (curveSize) curveSize->GetValues(time, life, s);
      r = {state.position[0] + p[0], state.position[1] + p[1], state.size[0] + s[0], state.size[1] + s[1]};
      break;
    }
    default: return UvRect();
  }
  // Done last, on the finished rectangle, and with its size, since the test looks at both ends. An
  // unknown kind has already returned a default rectangle.
  KeepNearOrigin(r.x, r.width);
  KeepNearOrigin(r.y, r.height);
  return r;
}

// ---- CustomDataParams -------------------------------------------------------------------------------------

void CustomDataParams::Load(EffectBinaryReader &reader, int32_t version) {
  kind = reader.ReadInt32();
  switch (kind) {
    case CUSTOM_DATA_FIXED_2D: reader.ReadInto(values, 2); break;
    case CUSTOM_DATA_RANDOM_2D: reader.ReadInto(values, 4); break;
    case CUSTOM_DATA_EASING_2D:
      // A range of four floats holds the two upper bounds first and then the two lower ones, as
      // InitState reads them.
      reader.ReadInto(startRange, 4);
      reader.ReadInto(endRange, 4);
      reader.ReadInto(coefficients, 3);
      break;
    case CUSTOM_DATA_FCURVE_2D:
      curve2 = std::make_unique<KeyframeCurveVec2>();
      curve2->Load(reader, version);
      break;
    case CUSTOM_DATA_FIXED_4D: reader.ReadInto(values, 4); break;
    case CUSTOM_DATA_FCURVE_COLOR:
      curveColor = std::make_unique<KeyframeCurveColor>(255.0f);
      curveColor->Load(reader, version);
      break;
    default: break;
  }
}

void CustomDataParams::InitState(CustomDataState &state, IRandObject &random) const {
  auto draw2 = [&random](const float *range, float *out) {
    // Bounds are indexed as upper x, upper y, lower x, lower y, so the lower one sits two places
    // after its upper one. The helper writes four floats, and so both state.start and state.end
    // need room for four.
    out[0] = random.RandomRange(range[2], range[0]);
    out[1] = random.RandomRange(range[3], range[1]);
    out[2] = 0;
    out[3] = 1;
  };
  switch (kind) {
    case CUSTOM_DATA_RANDOM_2D: draw2(values, state.start); break;
    case CUSTOM_DATA_EASING_2D:
      draw2(startRange, state.start);
      draw2(endRange, state.end);
      break;
    case CUSTOM_DATA_FCURVE_2D:
      if (curve2) curve2->GetRandomOffsets(random, state.offsets);
      break;
    case CUSTOM_DATA_FCURVE_COLOR:
      if (curveColor) curveColor->GetRandomOffsets(random, state.offsets);
      break;
    // The fixed and dynamic kinds hold nothing per instance, so they draw no random numbers.
    default: break;
  }
}

std::array<float, 4> CustomDataParams::Evaluate(const CustomDataState &state, const float *dynamicInputs, float time,
                                                float life) const {
  switch (kind) {
    case CUSTOM_DATA_FIXED_2D: return {values[0], values[1], 0, 0};
    case CUSTOM_DATA_RANDOM_2D: return {state.start[0], state.start[1], 0, 0};
    case CUSTOM_DATA_EASING_2D: {
      const float e = LifeRatio(time, life);
      // The eased ratio moves from start to end: start 2, end 6 and f = 0.25 give 3. The factor is
      // not clamped, so a curve may overshoot either end.
      const float f = Cubic(coefficients[0], coefficients[1], coefficients[2], e);
      return {state.start[0] + f * (state.end[0] - state.start[0]), state.start[1] + f * (state.end[1] - state.start[1]),
              0, 0};
    }
    case CUSTOM_DATA_FCURVE_2D: {
      float v[2] = {0, 0};
      if (curve2) curve2->GetValues(time, life, v);
      return {state.offsets[0] + v[0], state.offsets[1] + v[1], 0, 0};
    }
    case CUSTOM_DATA_FIXED_4D: return {values[0], values[1], values[2], values[3]};
    case CUSTOM_DATA_FCURVE_COLOR: {
      float v[4] = {0, 0, 0, 0};
      if (curveColor) curveColor->GetValues(time, life, v);
      // Curve values and offsets are on a 0 to 255 scale and are brought to unit scale after
      // adding. Nothing is clamped here, unlike in ColorParams::Calculate.
      return {(state.offsets[0] + v[0]) / 255.0f, (state.offsets[1] + v[1]) / 255.0f,
              (state.offsets[2] + v[2]) / 255.0f, (state.offsets[3] + v[3]) / 255.0f};
    }
    case CUSTOM_DATA_DYNAMIC_INPUT:
      // Four floats are read through the pointer, so a caller that passes one must supply at least
      // four.
      if (dynamicInputs != nullptr) return {dynamicInputs[0], dynamicInputs[1], dynamicInputs[2], dynamicInputs[3]};
      return {0, 0, 0, 0};
    default: return {0, 0, 0, 0};
  }
}

// ---- RendererCommonParams -------------------------------------------------------------------------------------

RendererCommonParams::RendererCommonParams() = default;
RendererCommonParams::~RendererCommonParams() = default;

// Reads the block strictly in file order; each version test mirrors whether a field is present in
// the data. Adding, dropping or moving a read shifts everything behind it. Fields that an older
// version lacks are either set to a fallback or left at their initial values.
void RendererCommonParams::Load(EffectBinaryReader &reader, int32_t version) {
  // 1. Textures or material.
  if (version >= 15) {
    reader.ReadInto(materialKind);
    // Two nested conditions: the scale is stored only from version 1600 on, and only for these two
    // kinds. The distortion kind goes directly to its textures.
    if (materialKind == MATERIAL_PLAIN || materialKind == MATERIAL_LIGHTING) {
      if (version >= 1600) reader.ReadInto(intensityScale);
    }
    if (materialKind == MATERIAL_PLAIN || materialKind == MATERIAL_DISTORTION || materialKind == MATERIAL_LIGHTING) {
      reader.ReadInto(textureIndexes[0]);
      reader.ReadInto(textureIndexes[1]);
      if (version >= 1600) {
        for (int i = 2; i < PY_TEXTURE_SLOTS; ++i) reader.ReadInto(textureIndexes[i]);
      }
    } else {
      // Every kind other than the three above is read with this layout, although DeriveBasic
      // exposes the material only for MATERIAL_FILE.
      reader.ReadInto(material.materialIndex);
      // ReadCount receives the item limit, and the list is sized from its result; the same pattern
      // bounds the uniforms and gradients.
      const int32_t textureCount = reader.ReadCount(PY_MATERIAL_ITEM_LIMIT);
      material.textures.resize(size_t(textureCount));
      for (auto &t : material.textures) reader.ReadBytes(t.data(), 8);
      const int32_t uniformCount = reader.ReadCount(PY_MATERIAL_ITEM_LIMIT);
      material.uniforms.resize(size_t(uniformCount));
      for (auto &u : material.uniforms) reader.ReadInto(u.data(), 4);
      if (version >= 1703) {
        const int32_t gradientCount = reader.ReadCount(PY_MATERIAL_ITEM_LIMIT);
        for (int32_t i = 0; i < gradientCount && !reader.Failed(); ++i) {
          auto g = std::make_shared<Gradient>();
          // A gradient is appended only once it has loaded, so after a failure the list may be
          // shorter than the stored count.
          if (!g->Load(reader)) break;
          material.gradients.push_back(std::move(g));
        }
      }
    }
  } else {
    // Old data names one texture and no material kind; the kind can still change to distortion
    // further down.
    reader.ReadInto(textureIndexes[0]);
  }

  // 2 to 4. Blending, filters and wraps.
  reader.ReadInto(alphaBlend);
  reader.ReadInto(filters[0]);
  reader.ReadInto(wraps[0]);
  if (version >= 15) {
    reader.ReadInto(filters[1]);
    reader.ReadInto(wraps[1]);
  } else {
    // Old data stores a single filter and wrap pair, which is repeated for the second slot here
    // and for the rest below.
    filters[1] = filters[0];
    wraps[1] = wraps[0];
  }
  for (int i = 2; i < PY_TEXTURE_SLOTS; ++i) {
    if (version >= 1600) {
      reader.ReadInto(filters[i]);
      reader.ReadInto(wraps[i]);
    } else {
      filters[i] = filters[0];
      wraps[i] = wraps[0];
    }
  }

  // 5. Depth.
  if (version >= 5) {
    zTest = reader.ReadInt32() != 0;
    zWrite = reader.ReadInt32() != 0;
  } else {
    // Without stored depth flags, depth is tested but not written.
    zTest = true;
    zWrite = false;
  }

  // 6 to 8. Fades and UV channels.
  ReadFade(reader, fadeIn);
  ReadFade(reader, fadeOut);
  uv[0].Load(reader, version);
  bool rest = true;
  if (version >= 1600) {
    // Channels 1, 2, 4 and 5 pass true because their animation data has no interpolation field;
    // channels 0 and 3 do have it from version 1600 on.
    uv[1].Load(reader, version, true);
    uv[2].Load(reader, version, true);
    reader.ReadInto(uvDistortionIntensity);
    uv[3].Load(reader, version);
    reader.ReadInto(blendTextureMode);
    uv[4].Load(reader, version, true);
    uv[5].Load(reader, version, true);
    reader.ReadInto(blendUvDistortionIntensity);
    reader.ReadInto(colorInheritance);
  } else if (version >= 10) {
    reader.ReadInto(colorInheritance);
  } else {
    colorInheritance = 0;
    // Below version 9 the block ends here, so the distortion and custom data reads are skipped.
    // Version 9 goes on, but with colour inheritance 0 because it does not store that field.
    rest = version >= 9;
  }

  // 9 to 11. Distortion and custom data.
  if (rest) {
    // The order of the two tests matters: from version 15 on the flag is not in the data and the
    // read must not happen. Before that, its four bytes are consumed even when the flag is 0.
    if (version < 15 && reader.ReadInt32() > 0) {
      isDistortion = true;
      materialKind = MATERIAL_DISTORTION;
    }
    reader.ReadInto(distortionIntensity);
    if (version >= 15) {
      customData1.Load(reader, version);
      customData2.Load(reader, version);
    }
  }
  // From version 15 on, distortion is known only through the material kind, so the flag is set
  // from it here.
  if (materialKind == MATERIAL_DISTORTION) isDistortion = true;
  // Must come after the last read, because it copies the values as they are at this moment.
  // Changing a source field later requires another call.
  DeriveBasic();
}

void RendererCommonParams::DeriveBasic() {
  basic.materialKind = materialKind;
  for (int i = 0; i < PY_TEXTURE_SLOTS; ++i) basic.textureIndexes[i] = textureIndexes[i];
  basic.alphaBlend = alphaBlend;
  for (int i = 0; i < PY_RENDER_SLOTS; ++i) {
    basic.filters[i] = filters[i];
    basic.wraps[i] = wraps[i];
  }
  basic.distortionIntensity = distortionIntensity;
  basic.uvDistortionIntensity = uvDistortionIntensity;
  basic.blendTextureMode = blendTextureMode;
  basic.blendUvDistortionIntensity = blendUvDistortionIntensity;
  basic.intensityScale = intensityScale;
  // Only channel 0 feeds the flipbook; for any other kind the flipbook is left as it was.
  if (uv[0].kind == UV_ANIMATION) {
    const UvParams &a = uv[0];
    basic.flipbook = {a.interpolation != 0, a.loop, a.interpolation, a.framesAcross, a.framesDown,
                      a.rect.width, a.rect.height, a.rect.x, a.rect.y};
  }
  // This points into the same object, so basic is valid only while this object lives and stays at
  // its address; a member-wise copy would still point at the original's material.
  basic.material = materialKind == MATERIAL_FILE ? &material : nullptr;
  // Must follow the copy loop, which would otherwise overwrite these two values. Only basic is
  // changed; the object's own filters and wraps keep what was loaded.
  if (materialKind != MATERIAL_LIGHTING) {
    basic.filters[1] = 0;
    basic.wraps[1] = 1;
  }
}

// Multiplies up to two fades into one factor. Fade-in runs on the living time, while fade-out runs
// on either the lifetime's end (kind 1) or the removal time (kind 2).
float RendererCommonParams::GetFadeFactor(const FadeInput &instance) const {
  const float L = instance.livingTime, T = instance.lifeTime;
  float f = 1.0f;
  // A fade of 0 frames (or less) has no length: it does not fade.
  if (fadeIn.kind == 1 && fadeIn.frames > 0 && L < fadeIn.frames) {
    f = Cubic(fadeIn.A, fadeIn.B, fadeIn.C, L / fadeIn.frames);
  }
  // True during the last fadeOut.frames of the life. With T = 100, 20 frames and L = 90, x = (20 +
  // 90 - 100) / 20 = 0.5. Adding L on the right avoids a separate remaining-time value.
  if (fadeOut.kind == 1 && fadeOut.frames > 0 && T < fadeOut.frames + L) {
    f *= FadeOutPart(fadeOut, (fadeOut.frames + L - T) / fadeOut.frames);
  }
  if (fadeOut.kind == 2 && fadeOut.frames > 0 && (instance.state == 0 || instance.state == 1)) {
    f *= FadeOutPart(fadeOut, instance.removalTime / fadeOut.frames);
  }
  // The cubics may go below 0 or above 1, and x exceeds 1 once the living time passes the
  // lifetime.
  return Clamp01(f);
}

// ---- Colour block -------------------------------------------------------------------------------------------------

Rgba8 HsvToRgb(const Rgba8 &hsva) {
  // Hue uses six sectors of 42 steps, so 252 is a full turn; higher bytes are held there, and
  // whole % 6 turns that back into sector 0. Hue 63, saturation 255 and value 200 give sector 1, f
  // = 0.5, p = 0 and q = 100, so the result is (100, 200, 0). Alpha passes through.
  const int h = std::min<int>(hsva.r, 252);
  const float s = float(hsva.g) / 255.0f;
  const float v = float(hsva.b);
  const int whole = h / 42;
  const int sector = whole % 6;
  const float f = float(h) / 42.0f - float(whole);
  const uint8_t V = hsva.b;
  const uint8_t p = uint8_t(int((1 - s) * v));
  const uint8_t q = uint8_t(int((1 - s * f) * v));
  const uint8_t u = uint8_t(int((1 - (1 - f) * s) * v));
  switch (sector) {
    case 0: return {V, u, p, hsva.a};
    case 1: return {q, V, p, hsva.a};
    case 2: return {p, V, u, hsva.a};
    case 3: return {p, q, V, hsva.a};
    case 4: return {u, p, V, hsva.a};
    default: return {V, p, q, hsva.a};
  }
}

void ColorParams::Load(EffectBinaryReader &reader, int32_t version) {
  kind = reader.ReadInt32();
  auto readSpace = [&](int32_t &space) {
    space = 0;
    // From version 4 on, a colour is preceded by one byte for its space and one skipped byte.
    // Older data has neither, and its space is 0.
    if (version >= 4) {
      space = reader.ReadUInt8();
      reader.Skip(1);
    }
  };
  switch (kind) {
    case COLOR_FIXED: ReadRgba8(reader, fixed); break;
    case COLOR_RANDOM:
      readSpace(colorSpace);
      ReadRgba8(reader, rangeFirst);
      ReadRgba8(reader, rangeSecond);
      break;
    case COLOR_EASING:
      readSpace(colorSpace);
      ReadRgba8(reader, rangeFirst);
      ReadRgba8(reader, rangeSecond);
      readSpace(endColorSpace);
      ReadRgba8(reader, endFirst);
      ReadRgba8(reader, endSecond);
      reader.ReadInto(coefficientA);
      reader.ReadInto(coefficientB);
      reader.ReadInto(coefficientC);
      break;
    case COLOR_CURVE:
      curve = std::make_unique<KeyframeCurveColor>(255.0f);
      curve->Load(reader, version);
      break;
    case COLOR_GRADIENT:
      gradient = std::make_unique<Gradient>();
      gradient->Load(reader);
      break;
    default: break;
  }
}

void ColorParams::InitValues(ColorInstanceValues &values, IRandObject &random) const {
  auto draw = [&random](const Rgba8 &first, const Rgba8 &second) {
    const uint8_t *f = &first.r, *s = &second.r;
    uint8_t out[4];
    // Each channel draws its own number, so colours are not limited to the line between the two. A
    // number of 0 gives second and 1 gives first: first 100, second 200 and 0.25 give 200 - 25 =
    // 175. The difference is taken as int, so it may be negative. Walking from &r relies on r, g,
    // b and a being adjacent bytes.
    for (int k = 0; k < 4; ++k) out[k] = uint8_t(int(float(s[k]) + random.RandomUnit() * float(int(f[k]) - int(s[k]))));
    return Rgba8(out[0], out[1], out[2], out[3]);
  };
  switch (kind) {
    case COLOR_FIXED: values.color = fixed; break;
    case COLOR_RANDOM:
      values.color = draw(rangeFirst, rangeSecond);
      // A random colour never changes afterwards, so it is converted once here. The easing ends
      // stay unconverted, because Calculate interpolates them first.
      if (colorSpace == 1) values.color = HsvToRgb(values.color);
      break;
    case COLOR_EASING:
      values.start = draw(rangeFirst, rangeSecond);
      values.end = draw(endFirst, endSecond);
      break;
    case COLOR_CURVE:
      if (curve) curve->GetRandomOffsets(random, values.offsets);
      break;
    default: break;
  }
}

Rgba8 ColorParams::Calculate(const ColorInstanceValues &values, float livingTime, float lifeTime) const {
  const float t = LifeRatio(livingTime, lifeTime);
  switch (kind) {
    case COLOR_FIXED:
    case COLOR_RANDOM: return values.color;
    case COLOR_EASING: {
      Rgba8 c;
      Rgba8::Lerp(c, values.start, values.end, Cubic(coefficientA, coefficientB, coefficientC, t));
      // Conversion comes after the interpolation, so an HSV pair blends through hue, saturation
      // and value. Converting the ends first would pass through different colours.
      return colorSpace == 1 ? HsvToRgb(c) : c;
    }
    case COLOR_CURVE: {
      float v[4] = {255, 255, 255, 255};
      if (curve) curve->GetValues(livingTime, lifeTime, v);
      // Curve value plus offset can leave the byte range, so each sum is clamped: 240 + 30 gives
      // 255 rather than wrapping to 14.
      return {ClampByte(v[0] + values.offsets[0]), ClampByte(v[1] + values.offsets[1]),
              ClampByte(v[2] + values.offsets[2]), ClampByte(v[3] + values.offsets[3])};
    }
    case COLOR_GRADIENT: {
      if (!gradient) return {255, 255, 255, 255};
      const Gradient::Color g = gradient->GetColor(t);
      // Gradient channels are on a unit scale and may exceed it: 1.5 x 255 = 382.5 is clamped to
      // 255.
      return {ClampByte(g.r * 255), ClampByte(g.g * 255), ClampByte(g.b * 255), ClampByte(g.a * 255)};
    }
    default: return {0, 0, 0, 0};
  }
}

}  // namespace Pyrelith
