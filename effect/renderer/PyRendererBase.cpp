// The renderer base: vertex sizes and direction packing, the ring placement of the vertex buffers,
// the renderer core's camera, depth and proxy-texture rules, and the batch-break comparison. Calls the
// graphics device for the proxy textures only.

#include "PyRendererBase.h"

#include <cmath>
#include <cstdio>

#include "PyEffect.h"

namespace PyrelithRenderer {

using Pyrelith::CountedPtr;
using Pyrelith::Float3;
using Pyrelith::Float4x4;

// ---- Constants ---------------------------------------------------------------------------------------------

static const uint8_t PY_PROXY_TEXELS[2][4] = {{0xFF, 0xFF, 0xFF, 0xFF}, {0x7F, 0x7F, 0xFF, 0xFF}};
// Compared with the plain length of the front vector, not its square; at or below it the direction
// is replaced instead of divided.
static constexpr float PY_FRONT_LENGTH_MIN = 0.0001f;

// ---- Vertices ------------------------------------------------------------------------------------------------

int32_t GetVertexSize(int32_t shaderKind, int32_t customData1Count, int32_t customData2Count) {
  // Kinds outside the enum fall to 0, so a caller must treat 0 as "no vertices" before dividing by
  // the size or using it as a stride.
  switch (shaderKind) {
    case SHADER_UNLIT: return int32_t(sizeof(VertexUnlit));
    case SHADER_LIT:
    case SHADER_DISTORTION: return int32_t(sizeof(VertexLit));
    case SHADER_ADVANCED_UNLIT: return int32_t(sizeof(VertexUnlitAdv));
    case SHADER_ADVANCED_LIT:
    case SHADER_ADVANCED_DISTORTION: return int32_t(sizeof(VertexLitAdv));
    // Counts outside 0..4 come from no material a loader makes: such a state reserves nothing.
    case SHADER_MATERIAL:
      if (customData1Count < 0 || customData1Count > 4 || customData2Count < 0 || customData2Count > 4) return 0;
      // 40 bytes are the lit vertex, followed by one 4-byte float for each custom-data component:
      // counts 2 and 4 give 40 + 4 * 6 = 64, and the largest size is 72.
      return 40 + 4 * (customData1Count + customData2Count);
    default: return 0;
  }
}

void PackDirection(const Float3 &v, uint8_t out[4]) {
  const float c[3] = {v.x, v.y, v.z};
  for (int i = 0; i < 3; ++i) {
    // Maps -1..1 to 0..255. The small constant is half a byte step (0.5 / 255), so the truncating
    // cast below rounds to nearest: 0.5 gives 191.25 + 0.5 = 191.75, stored as 191.
    float f = ((c[i] + 1.0f) * 0.5f + 0.0019607844f) * 255.0f;
    // The clamp must come before the cast: a component of 1 reaches about 255.5, longer vectors go
    // further, and converting a float outside the byte's range is undefined.
    f = f < 0 ? 0 : (f > 255 ? 255 : f);
    out[i] = uint8_t(f);
  }
  out[3] = 255;
}

// ---- Buffers --------------------------------------------------------------------------------------------------

bool VertexBufferBase::PlaceRing(int32_t bytes, int32_t alignment, int32_t &offset) {
  // Rounds up to a multiple of the alignment by division, so the alignment may be a vertex stride
  // such as 40 or 88 and need not be a power of two, but it must be positive. The 64-bit sum
  // cannot overflow near the end of a large buffer.
  const int64_t aligned = (int64_t(ringOffset) + alignment - 1) / alignment * alignment;
  ringOffset = int32_t(aligned < maxSize ? aligned : maxSize);
  // A range may end exactly at maxSize. With maxSize 1000, ringOffset 900 and alignment 40 the
  // start is 920: 80 bytes fit, while 160 bytes wrap to offset 0, leave ringOffset at 160 and
  // return true.
  if (aligned + bytes > maxSize) {
    offset = 0;
    ringOffset = bytes;
    return true;
  }
  offset = int32_t(aligned);
  ringOffset = int32_t(aligned + bytes);
  return false;
}

// ---- Core --------------------------------------------------------------------------------------------------------

Float4x4 MultiplyMatrices(const Float4x4 &a, const Float4x4 &b) {
  // The product is built in a local, so the result may be assigned over either operand.
  Float4x4 r;
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) {
      r.m[i][j] = a.m[i][0] * b.m[0][j] + a.m[i][1] * b.m[1][j] + a.m[i][2] * b.m[2][j] + a.m[i][3] * b.m[3][j];
    }
  }
  return r;
}

// Camera comes first because points are row vectors. Neither SetCameraMatrix nor
// SetProjectionMatrix refreshes this product, so call it after both are set and before the
// combined matrix is read.
void RendererCore::UpdateCameraProjection() { cameraProjectionMatrix = MultiplyMatrices(cameraMatrix, projectionMatrix); }

void RendererCore::ApplyCameraVectors(const Float3 &front, const Float3 &position) {
  // The position is taken even when the front vector is rejected below.
  cameraPosition = position;
  const float length = std::sqrt(front.x * front.x + front.y * front.y + front.z * front.z);
  // Guards the division; a NaN length also fails the comparison and takes the fallback, so the
  // stored direction stays usable.
  if (length > PY_FRONT_LENGTH_MIN) {
    cameraFrontDirection = Float3(front.x / length, front.y / length, front.z / length);
  } else {
    std::printf("Warning : cameraFrontDirection is too small.\n");
    cameraFrontDirection = Float3(0, 0, 1);
  }
}

// An unknown type gives null, and so does a known one until MakeProxyTextures has filled its
// holder.
CountedPtr<Pyrelith::Backend::Texture> RendererCore::GetProxyTexture(int32_t type) const {
  if (type == PROXY_WHITE) return whiteProxyTexture;
  if (type == PROXY_NORMAL) return normalProxyTexture;
  return nullptr;
}

// With a depth texture set, its parameters are returned as SetDepth stored them; without one they
// are derived from the current projection matrix, and the texture comes back empty.
void RendererCore::GetDepth(CountedPtr<Pyrelith::Backend::Texture> &texture, DepthParameters &parameters) const {
  texture = depthTexture;
  if (depthTexture) {
    parameters = depthParameters;
    return;
  }
  const Float4x4 &p = projectionMatrix;
  // Scale 0 leaves only the offset, which is the far-plane depth: 1 for ordinary depth, 0 for
  // reversed.
  parameters.depthScale = 0;
  parameters.depthOffset = reversedDepth ? 0.0f : 1.0f;
  parameters.projection22 = p.m[2][2];
  parameters.projection32 = p.m[3][2];
  parameters.projection23 = p.m[2][3];
  parameters.projection33 = p.m[3][3];
}

// ---- Renderer ---------------------------------------------------------------------------------------------------

void Renderer::SetCameraMatrix(const Float4x4 &m) {
  // The camera's axes are the columns of the upper 3x3 part; the third is the front direction.
  const Float3 f(m.m[0][2], m.m[1][2], m.m[2][2]);
  const Float3 c0(m.m[0][0], m.m[1][0], m.m[2][0]), c1(m.m[0][1], m.m[1][1], m.m[2][1]);
  // Row 3 holds the negated dot products of the position with each axis, so summing the axes
  // weighted by that row and negating recovers the position. This needs orthonormal axes. With an
  // identity rotation and a row of (0, 0, -10) the camera stands at (0, 0, 10).
  const Float3 p(-(m.m[3][0] * c0.x + m.m[3][1] * c1.x + m.m[3][2] * f.x),
                 -(m.m[3][0] * c0.y + m.m[3][1] * c1.y + m.m[3][2] * f.y),
                 -(m.m[3][0] * c0.z + m.m[3][1] * c1.z + m.m[3][2] * f.z));
  core_->ApplyCameraVectors(f, p);
  core_->cameraMatrix = m;
}

CountedPtr<Pyrelith::Backend::Texture> Renderer::MakeProxyTexture(int32_t type) {
  // The type indexes the two-row texel table below, so anything else must stop here.
  if (type != PROXY_WHITE && type != PROXY_NORMAL) return nullptr;
  CountedPtr<Pyrelith::Backend::GraphicsDevice> device = GetBackendDevice();
  if (!device) return nullptr;
  Pyrelith::Backend::TextureParameter parameter;
  return device->MakeTexture(parameter, PY_PROXY_TEXELS[type], 4);
}

// Relies on the virtual GetBackendDevice: called while the Renderer base is still being
// constructed, it would reach the base version, get no device and leave both holders empty.
void Renderer::MakeProxyTextures() {
  core_->whiteProxyTexture = MakeProxyTexture(PROXY_WHITE);
  core_->normalProxyTexture = MakeProxyTexture(PROXY_NORMAL);
}

// Releases through the virtual FreeProxyTexture, so a back end's override runs only if this is
// called before its own destructor has finished.
void Renderer::FreeProxyTextures() {
  FreeProxyTexture(core_->whiteProxyTexture);
  FreeProxyTexture(core_->normalProxyTexture);
}

// ---- Batch state --------------------------------------------------------------------------------------------------

bool RenderBatchState::operator!=(const RenderBatchState &o) const {
  const NodeParameterCollector &a = collector, &b = o.collector;
  // Materials and textures are compared by identity: two separate objects with equal contents
  // still break the batch.
  if (a.shaderKind != b.shaderKind || a.materialParams != b.materialParams || a.material.Get() != b.material.Get() ||
      a.backgroundRequired != b.backgroundRequired || a.backgroundTextureIndex != b.backgroundTextureIndex ||
      a.textureCount != b.textureCount) {
    return true;
  }
  // The counts are already known to be equal, so one bound serves both states; slots past the
  // count are ignored, and the second bound keeps a larger count inside the arrays.
  for (int32_t i = 0; i < a.textureCount && i < PY_TEXTURE_SLOT_COUNT; ++i) {
    if (a.textures[i].Get() != b.textures[i].Get() || a.textureFilters[i] != b.textureFilters[i] ||
        a.textureWraps[i] != b.textureWraps[i]) {
      return true;
    }
  }
  if (depthTest != o.depthTest || depthWrite != o.depthWrite || distortion != o.distortion ||
      distortionIntensity != o.distortionIntensity || alphaBlend != o.alphaBlend || cullingType != o.cullingType) {
    return true;
  }
  for (int i = 0; i < 5; ++i) {
    if (flipbookSettings[i] != o.flipbookSettings[i]) return true;
  }
  for (int i = 0; i < 4; ++i) {
    if (flipbookUVParams[i] != o.flipbookUVParams[i] || edgeColor[i] != o.edgeColor[i]) return true;
  }
  // Floats are compared exactly, so the smallest difference breaks a batch, and a NaN makes a
  // state differ even from itself.
  if (uvDistortionIntensity != o.uvDistortionIntensity || textureBlendType != o.textureBlendType ||
      blendUVDistortionIntensity != o.blendUVDistortionIntensity || emissiveScaling != o.emissiveScaling ||
      edgeThreshold != o.edgeThreshold || edgeColorScaling != o.edgeColorScaling || alphaCutoff != o.alphaCutoff ||
      softParticleFar != o.softParticleFar || softParticleNear != o.softParticleNear ||
      softParticleNearOffset != o.softParticleNearOffset || magnification != o.magnification ||
      localTime != o.localTime || materialType != o.materialType || materialUniformCount != o.materialUniformCount) {
    return true;
  }
  // Only the uniforms in use are compared; leftovers past the count cannot split a batch.
  for (int32_t i = 0; i < materialUniformCount && i < 16; ++i) {
    for (int k = 0; k < 4; ++k) {
      if (materialUniforms[i][k] != o.materialUniforms[i][k]) return true;
    }
  }
  if (materialGradientCount != o.materialGradientCount) return true;
  for (int32_t g = 0; g < materialGradientCount && g < 2; ++g) {
    for (int v = 0; v < 13; ++v) {
      for (int k = 0; k < 4; ++k) {
        if (materialGradients[g][v][k] != o.materialGradients[g][v][k]) return true;
      }
    }
  }
  if (customData1Count != o.customData1Count) return true;
  // Both must be set or both empty before Equals is called, so it is never handed null here.
  if (bool(renderingUserData) != bool(o.renderingUserData)) return true;
  if (renderingUserData && !renderingUserData->Equals(o.renderingUserData.Get())) return true;
  return handleUserData != o.handleUserData;
}

// The cast from void is unchecked: the pointer must have been made from a LoadedEffect pointer,
// not from one to another base or type.
CountedPtr<Pyrelith::Material> EffectMaterialAt(const void *effect, int32_t index) {
  return effect != nullptr ? static_cast<const Pyrelith::LoadedEffect *>(effect)->GetMaterial(index) : nullptr;
}

Pyrelith::Backend::Texture *EffectTextureAt(const void *effect, int32_t list, int32_t index) {
  const auto *e = static_cast<const Pyrelith::LoadedEffect *>(effect);
  if (e == nullptr) return nullptr;
  // A list value other than normal or distortion reads the colour images.
  CountedPtr<Pyrelith::Texture> texture = list == Pyrelith::TEXTURE_NORMAL       ? e->GetNormalImage(index)
                                          : list == Pyrelith::TEXTURE_DISTORTION ? e->GetDistortionImage(index)
                                                                                 : e->GetColorImage(index);
  // The effect keeps its textures: the pointer outlives this reference.
  return texture ? texture->backendTexture.Get() : nullptr;
}

Pyrelith::Model *EffectModelAt(const void *effect, int32_t index, bool procedural) {
  const auto *e = static_cast<const Pyrelith::LoadedEffect *>(effect);
  if (e == nullptr) return nullptr;
  // The counted reference ends with this statement, so the raw pointer is valid only while the
  // effect still holds the model.
  return (procedural ? e->GetProceduralModel(index) : e->GetModel(index)).Get();
}

}  // namespace PyrelithRenderer
