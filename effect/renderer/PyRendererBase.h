// The renderer base shared by the graphics back ends: the buffer, shader and render-state bases with
// their ring-lock and push/pop disciplines, the batch vertex layouts, the renderer core (matrices,
// camera, light, time, depth and background textures, proxy textures, draw counters) and the abstract
// renderer every back end implements, and the batch state with its node parameter collector.
#pragma once

#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <type_traits>

#include "PyBackend.h"
#include "PyMath.h"
#include "PyReference.h"
#include "PyResource.h"

namespace Pyrelith {
class FileInterface;
class SpriteRenderer;
class RibbonRenderer;
class RingRenderer;
class ModelRenderer;
class TrackRenderer;
}  // namespace Pyrelith

namespace PyrelithRenderer {

// ---- Constants ---------------------------------------------------------------------------------------------

enum AlphaBlendType : int32_t { ALPHA_OPACITY = 0, ALPHA_BLEND = 1, ALPHA_ADD = 2, ALPHA_SUB = 3, ALPHA_MUL = 4 };
enum CullingType : int32_t { CULLING_FRONT = 0, CULLING_BACK = 1, CULLING_DOUBLE = 2 };
enum TextureFilterType : int32_t { FILTER_NEAREST = 0, FILTER_LINEAR = 1 };
enum TextureWrapType : int32_t { WRAP_REPEAT = 0, WRAP_CLAMP = 1 };
enum RenderMode : int32_t { RENDER_MODE_NORMAL = 0, RENDER_MODE_WIREFRAME = 1 };
enum ProxyTextureType : int32_t { PROXY_WHITE = 0, PROXY_NORMAL = 1 };
enum ShaderKind : int32_t {
  SHADER_UNLIT = 0,
  SHADER_LIT = 1,
  SHADER_DISTORTION = 2,
  SHADER_ADVANCED_UNLIT = 3,
  SHADER_ADVANCED_LIT = 4,
  SHADER_ADVANCED_DISTORTION = 5,
  SHADER_MATERIAL = 6,
};

constexpr int32_t PY_TEXTURE_SLOT_COUNT = 8;
// 16-bit quad indices reach vertex 65535: 16384 quads at most.
constexpr int32_t PY_SQUARE_MAX_LIMIT = 16384;
// Bytes of one quad of the largest batch vertex (88-byte advanced lit vertices).
constexpr int32_t PY_QUAD_BYTES_MAX = 352;

// ---- Vertex layouts ----------------------------------------------------------------------------------------

struct VertexUnlit {
  float Pos[3];
  uint8_t Color[4];
  float UV[2];
};

struct VertexLit {
  float Pos[3];
  uint8_t Color[4];
  uint8_t Normal[4];
  uint8_t Tangent[4];
  float UV1[2];
  float UV2[2];
};

struct VertexUnlitAdv {
  float Pos[3];
  uint8_t Color[4];
  float UV[2];
  float AlphaDistUV[4];
  float BlendUV[2];
  float BlendAlphaDistUV[4];
  float FlipbookIndexAndNextRate;
  float AlphaThreshold;
};

struct VertexLitAdv {
  float Pos[3];
  uint8_t Color[4];
  uint8_t Normal[4];
  uint8_t Tangent[4];
  float UV1[2];
  float UV2[2];
  float AlphaDistUV[4];
  float BlendUV[2];
  float BlendAlphaDistUV[4];
  float FlipbookIndexAndNextRate;
  float AlphaThreshold;
};

static_assert(sizeof(VertexUnlit) == 24 && sizeof(VertexLit) == 40 && sizeof(VertexUnlitAdv) == 72 &&
              sizeof(VertexLitAdv) == 88);

template <class VERTEX> constexpr bool IsAdvancedVertex = std::is_same_v<VERTEX, VertexUnlitAdv> || std::is_same_v<VERTEX, VertexLitAdv>;
template <class VERTEX> constexpr bool IsLitVertex = std::is_same_v<VERTEX, VertexLit> || std::is_same_v<VERTEX, VertexLitAdv>;

// Calls visit with std::type_identity of the layout a shader kind writes, one layout type for each
// vertex family (the distortion kinds write the lit layouts).
template <class UNLIT, class LIT, class UNLIT_ADV, class LIT_ADV, class MATERIAL, class VISIT>
void VisitShaderKindLayout(int32_t shaderKind, VISIT &&visit) {
  switch (shaderKind) {
    case SHADER_LIT:
    case SHADER_DISTORTION: visit(std::type_identity<LIT>{}); break;
    case SHADER_MATERIAL: visit(std::type_identity<MATERIAL>{}); break;
    case SHADER_ADVANCED_UNLIT: visit(std::type_identity<UNLIT_ADV>{}); break;
    case SHADER_ADVANCED_LIT:
    case SHADER_ADVANCED_DISTORTION: visit(std::type_identity<LIT_ADV>{}); break;
    default: visit(std::type_identity<UNLIT>{}); break;
  }
}
// The batch vertex of a shader kind; material quads start as lit vertices.
template <class VISIT> void VisitBatchVertex(int32_t shaderKind, VISIT &&visit) {
  VisitShaderKindLayout<VertexUnlit, VertexLit, VertexUnlitAdv, VertexLitAdv, VertexLit>(shaderKind, visit);
}

// Bytes of one vertex of a shader kind; 0 for kinds that have none. Material vertices add their
// custom-data floats (0 to 4 of each; other counts give 0).
int32_t GetVertexSize(int32_t shaderKind, int32_t customData1Count = 0, int32_t customData2Count = 0);

// A unit direction packed into four unsigned normalised bytes (fourth 255).
void PackDirection(const Pyrelith::Float3 &v, uint8_t out[4]);

// ---- Buffer, shader and render-state bases -------------------------------------------------------------------

class VertexBufferBase {
 public:
  VertexBufferBase(int32_t size, bool dynamic) : isDynamic(dynamic), maxSize(size) {}
  virtual ~VertexBufferBase() = default;
  virtual void Lock() = 0;
  // Places size bytes after the ring position (aligned), or at 0 with discard when they do not fit.
  virtual bool LockRing(int32_t size, int32_t &offset, uint8_t *&data, int32_t alignment) = 0;
  bool TryLockRing(int32_t size, int32_t &offset, uint8_t *&data, int32_t alignment) {
    if (int64_t(ringOffset) + size > maxSize) return false;
    return LockRing(size, offset, data, alignment);
  }
  virtual void Unlock() = 0;
  void Push(const void *data, int32_t bytes) {
    if (uint8_t *p = TakeBytes(bytes)) std::memcpy(p, data, size_t(bytes));
  }
  int32_t GetMaxSize() const { return maxSize; }
  int32_t GetSize() const { return size; }
  uint8_t *TakeBytes(int32_t n) {
    if (resource == nullptr || n < 0 || int64_t(size) + n > maxSize) return nullptr;
    uint8_t *p = resource + size;
    size += n;
    return p;
  }

  bool isDynamic;
  int32_t maxSize;
  int32_t size = 0;
  uint8_t *resource = nullptr;
  bool isLocked = false;
  int32_t ringOffset = 0;

 protected:
  // The placement shared by the back ends; true when the range wrapped to 0 (the device may discard).
  bool PlaceRing(int32_t bytes, int32_t alignment, int32_t &offset);
};

class IndexBufferBase {
 public:
  explicit IndexBufferBase(int32_t count) : maxCount(count) {}
  virtual ~IndexBufferBase() = default;
  virtual void Lock() = 0;
  virtual void Unlock() = 0;
  uint8_t *AppendIndices(int32_t n) {
    uint8_t *p = resource + size_t(indexCount) * size_t(stride);
    indexCount += n;
    return p;
  }
  int32_t GetMaxCount() const { return maxCount; }

  int32_t maxCount;
  int32_t indexCount = 0;
  bool isDynamic = false;
  bool isLocked = false;
  uint8_t *resource = nullptr;
  int32_t stride = 2;
};

class ShaderBase {
 public:
  virtual ~ShaderBase() = default;
  // Programs drawn instead of the shader's own while held (empty: its own again); a back end that
  // cannot draw them lets the argument go.
  virtual void ReplacePrograms(Pyrelith::CountedPtr<Pyrelith::Backend::Shader> programs) { (void)programs; }
  virtual void ResizeVertexUniforms(int32_t bytes) = 0;
  virtual void ResizePixelUniforms(int32_t bytes) = 0;
  virtual uint8_t *GetVertexUniforms() = 0;
  virtual uint8_t *GetPixelUniforms() = 0;
  virtual void UploadUniforms() = 0;
  // The blocks' sizes: writers whose contents come from effect data stay inside them.
  virtual int32_t GetVertexUniformSize() const = 0;
  virtual int32_t GetPixelUniformSize() const = 0;
};

// Draw calls that each read their own values from a shader's uniform blocks, one at a time: fill(d)
// writes draw d's values into the blocks, which are uploaded before draw(d) issues it. A back end
// that can give each draw a block of its own calls fill for many draws before drawing them.
template <class SHADER, class FILL, class DRAW> void DrawEachWithItsUniforms(SHADER &shader, size_t draws, FILL &&fill, DRAW &&draw) {
  for (size_t d = 0; d < draws; ++d) {
    fill(d);
    shader.UploadUniforms();
    draw(d);
  }
}

struct RenderStateBlock {
  bool depthTest = false;
  bool depthWrite = false;
  int32_t alphaBlend = ALPHA_BLEND;
  int32_t cullingType = CULLING_DOUBLE;
  int32_t textureFilterTypes[PY_TEXTURE_SLOT_COUNT] = {};
  int32_t textureWrapTypes[PY_TEXTURE_SLOT_COUNT] = {1, 1, 1, 1, 1, 1, 1, 1};
  Pyrelith::Backend::Texture *textures[PY_TEXTURE_SLOT_COUNT] = {};
  void Reset() { *this = RenderStateBlock(); }
};

class RenderStateBase {
 public:
  virtual ~RenderStateBase() = default;
  // Sets on the device every state group whose pending value differs from the active one (all when
  // forced); the active block then equals the pending one.
  virtual void Update(bool forced) = 0;
  RenderStateBlock &Pending() { return pendingState; }
  RenderStateBlock &Push() {
    stateStack.push_back(pendingState);
    return pendingState;
  }
  void Pop() {
    if (stateStack.empty()) return;
    pendingState = stateStack.back();
    stateStack.pop_back();
  }

 protected:
  std::deque<RenderStateBlock> stateStack;
  RenderStateBlock activeState;
  RenderStateBlock pendingState;
};

// ---- Renderer core and base ---------------------------------------------------------------------------------

struct DepthParameters {
  float depthScale = 1, depthOffset = 0;
  float projection22 = 0, projection32 = 0, projection23 = 0, projection33 = 0;
};

// The host's source of the scene behind the effects, asked before a batch that samples it.
class Renderer;
class DistortionCallback {
 public:
  virtual ~DistortionCallback() = default;
  virtual bool CaptureBackground(Renderer *renderer) = 0;
};

// The host's override of every node's drawing while set: the blend of every node, the plain unlit
// shader forced, and (when given) programs drawn instead of the unlit standard shader's and of the
// plain-texture model shader's (back ends without programs of that kind ignore them).
struct SharedSettings {
  Pyrelith::CountedPtr<Pyrelith::Backend::Shader> standardShader;
  Pyrelith::CountedPtr<Pyrelith::Backend::Shader> modelShader;
  int32_t blendType = ALPHA_BLEND;
};

// The node's user object (one type with the runtime's nodes); states with unequal objects never share a batch.
using Pyrelith::RenderUserData;

struct RendererCore {
  Pyrelith::Float4x4 projectionMatrix = Zero();
  Pyrelith::Float4x4 cameraMatrix = Zero();
  Pyrelith::Float4x4 cameraProjectionMatrix = Zero();
  Pyrelith::Float3 cameraPosition;
  Pyrelith::Float3 cameraFrontDirection{0, 0, 1};
  Pyrelith::Float3 lightDirection{1, 1, 1};
  Pyrelith::Rgba8 lightColor{255, 255, 255, 255};
  Pyrelith::Rgba8 ambientColor{40, 40, 40, 255};
  int32_t uvOrigin = 0;
  int32_t backgroundUVOrigin = 0;
  float time = 0;
  int32_t renderMode = RENDER_MODE_NORMAL;
  Pyrelith::CountedPtr<Pyrelith::Backend::Texture> whiteProxyTexture;
  Pyrelith::CountedPtr<Pyrelith::Backend::Texture> normalProxyTexture;
  Pyrelith::CountedPtr<Pyrelith::Backend::Texture> backgroundTexture;
  Pyrelith::CountedPtr<Pyrelith::Backend::Texture> depthTexture;
  DepthParameters depthParameters;
  int32_t drawCallCount = 0;
  int32_t drawVertexCount = 0;
  bool depthTextureSupported = false;
  bool reversedDepth = false;
  std::shared_ptr<SharedSettings> sharedSettings;
  bool colorSpaceFlag = false;
  Pyrelith::CountedPtr<RenderUserData> renderingUserData;
  void *handleUserData = nullptr;

  static Pyrelith::Float4x4 Zero() {
    Pyrelith::Float4x4 m;
    std::memset(m.m, 0, sizeof(m.m));
    return m;
  }
  void UpdateCameraProjection();
  void ApplyCameraVectors(const Pyrelith::Float3 &front, const Pyrelith::Float3 &position);
  Pyrelith::CountedPtr<Pyrelith::Backend::Texture> GetProxyTexture(int32_t type) const;
  void GetDepth(Pyrelith::CountedPtr<Pyrelith::Backend::Texture> &texture, DepthParameters &parameters) const;
};

// The material of an index of the runtime's effect (a LoadedEffect); empty when it has none.
Pyrelith::CountedPtr<Pyrelith::Material> EffectMaterialAt(const void *effect, int32_t index);
// The effect's texture of a list and index, and its model (procedural or loaded); null when it has
// none. The lookups of the node renderers a renderer makes (the effect keeps what they return).
Pyrelith::Backend::Texture *EffectTextureAt(const void *effect, int32_t list, int32_t index);
Pyrelith::Model *EffectModelAt(const void *effect, int32_t index, bool procedural);

// Row-major product a x b (row vectors: a point is transformed by a first).
Pyrelith::Float4x4 MultiplyMatrices(const Pyrelith::Float4x4 &a, const Pyrelith::Float4x4 &b);

class Renderer : public Pyrelith::ReferenceObject {
 public:
  Renderer() : core_(new RendererCore()) {}
  ~Renderer() override = default;

  // The host's device loss and reset (only Direct3D 9 hosts report them).
  virtual void OnLostDevice() = 0;
  virtual void OnResetDevice() = 0;
  virtual bool BeginDrawPass() = 0;
  virtual bool EndDrawPass() = 0;
  virtual void SetStateRestoration(bool) = 0;
  virtual int32_t GetSquareMaxCount() const = 0;
  virtual void ResetRenderState() = 0;
  virtual Pyrelith::CountedPtr<Pyrelith::Backend::GraphicsDevice> GetBackendDevice() { return nullptr; }
  virtual DistortionCallback *GetDistortionCallback() = 0;
  virtual void SetDistortionCallback(DistortionCallback *callback) = 0;
  // New node renderers drawing through this renderer (textures and models from the node's effect),
  // and loaders on its graphics device over a file interface.
  virtual Pyrelith::CountedPtr<Pyrelith::SpriteRenderer> NewSpriteRenderer() = 0;
  virtual Pyrelith::CountedPtr<Pyrelith::RibbonRenderer> NewRibbonRenderer() = 0;
  virtual Pyrelith::CountedPtr<Pyrelith::RingRenderer> NewRingRenderer() = 0;
  virtual Pyrelith::CountedPtr<Pyrelith::ModelRenderer> NewModelRenderer() = 0;
  virtual Pyrelith::CountedPtr<Pyrelith::TrackRenderer> NewTrackRenderer() = 0;
  virtual Pyrelith::CountedPtr<Pyrelith::TextureLoader> NewTextureLoader(Pyrelith::CountedPtr<Pyrelith::FileInterface> files) = 0;
  virtual Pyrelith::CountedPtr<Pyrelith::ModelLoader> NewModelLoader(Pyrelith::CountedPtr<Pyrelith::FileInterface> files) = 0;
  virtual Pyrelith::CountedPtr<Pyrelith::MaterialLoader> NewMaterialLoader(Pyrelith::CountedPtr<Pyrelith::FileInterface> files) = 0;

  Pyrelith::Float3 GetLightDirection() const { return core_->lightDirection; }
  void SetLightDirection(const Pyrelith::Float3 &v) { core_->lightDirection = v; }
  const Pyrelith::Rgba8 &GetLightColor() const { return core_->lightColor; }
  void SetLightColor(const Pyrelith::Rgba8 &c) { core_->lightColor = c; }
  const Pyrelith::Rgba8 &GetAmbientColor() const { return core_->ambientColor; }
  void SetAmbientColor(const Pyrelith::Rgba8 &c) { core_->ambientColor = c; }
  Pyrelith::Float4x4 GetProjectionMatrix() const { return core_->projectionMatrix; }
  void SetProjectionMatrix(const Pyrelith::Float4x4 &m) { core_->projectionMatrix = m; }
  Pyrelith::Float4x4 GetCameraMatrix() const { return core_->cameraMatrix; }
  void SetCameraMatrix(const Pyrelith::Float4x4 &m);
  Pyrelith::Float4x4 GetCameraProjectionMatrix() const { return core_->cameraProjectionMatrix; }
  Pyrelith::Float3 GetCameraFrontDirection() const { return core_->cameraFrontDirection; }
  Pyrelith::Float3 GetCameraPosition() const { return core_->cameraPosition; }
  void SetCameraVectors(const Pyrelith::Float3 &front, const Pyrelith::Float3 &position) {
    core_->ApplyCameraVectors(front, position);
  }
  int32_t GetDrawCallCount() const { return core_->drawCallCount; }
  int32_t GetDrawVertexCount() const { return core_->drawVertexCount; }
  void ResetDrawCallCount() { core_->drawCallCount = 0; }
  void ResetDrawVertexCount() { core_->drawVertexCount = 0; }
  int32_t GetRenderMode() const { return core_->renderMode; }
  void SetRenderMode(int32_t mode) { core_->renderMode = mode; }
  int32_t GetUVOrigin() const { return core_->uvOrigin; }
  void SetUVOrigin(int32_t origin) { core_->uvOrigin = origin; }
  int32_t GetBackgroundUVOrigin() const { return core_->backgroundUVOrigin; }
  void SetBackgroundUVOrigin(int32_t origin) { core_->backgroundUVOrigin = origin; }
  float GetTime() const { return core_->time; }
  void SetTime(float time) { core_->time = time; }
  const Pyrelith::CountedPtr<Pyrelith::Backend::Texture> &GetBackgroundTexture() const { return core_->backgroundTexture; }
  void SetBackgroundTexture(Pyrelith::CountedPtr<Pyrelith::Backend::Texture> texture) {
    core_->backgroundTexture = std::move(texture);
  }
  // A slot kept for later use: it lets its argument go.
  virtual void Reserved(Pyrelith::CountedPtr<Pyrelith::ReferenceObject> argument) { argument.Reset(); }
  Pyrelith::CountedPtr<Pyrelith::Backend::Texture> MakeProxyTexture(int32_t type);
  // Lets a proxy texture go and empties its holder.
  virtual void FreeProxyTexture(Pyrelith::CountedPtr<Pyrelith::Backend::Texture> &texture) { texture.Reset(); }
  void GetDepth(Pyrelith::CountedPtr<Pyrelith::Backend::Texture> &texture, DepthParameters &parameters) const {
    core_->GetDepth(texture, parameters);
  }
  void SetDepth(Pyrelith::CountedPtr<Pyrelith::Backend::Texture> texture, const DepthParameters &parameters) {
    core_->depthTexture = std::move(texture);
    core_->depthParameters = parameters;
  }
  void SetColorSpaceFlag(bool flag) { core_->colorSpaceFlag = flag; }
  std::shared_ptr<SharedSettings> GetSharedSettings() const { return core_->sharedSettings; }
  void SetSharedSettings(const std::shared_ptr<SharedSettings> &settings) { core_->sharedSettings = settings; }

  RendererCore &Core() { return *core_; }
  const RendererCore &Core() const { return *core_; }

 protected:
  void MakeProxyTextures();
  void FreeProxyTextures();

 private:
  std::unique_ptr<RendererCore> core_;
};

// ---- Batch state ------------------------------------------------------------------------------------------

struct NodeParameterCollector {
  int32_t shaderKind = SHADER_UNLIT;
  const void *materialParams = nullptr;  // the node's material record (borrowed)
  Pyrelith::CountedPtr<Pyrelith::Material> material;
  int32_t textureCount = 0;
  Pyrelith::CountedPtr<Pyrelith::Backend::Texture> textures[PY_TEXTURE_SLOT_COUNT];
  int32_t textureFilters[PY_TEXTURE_SLOT_COUNT] = {};
  int32_t textureWraps[PY_TEXTURE_SLOT_COUNT] = {};
  bool depthRequired = false;
  bool backgroundRequired = false;
  int32_t backgroundTextureIndex = -1;
  int32_t depthTextureIndex = -1;
};

struct RenderBatchState {
  bool depthTest = false;
  bool depthWrite = false;
  bool distortion = false;
  float distortionIntensity = 1.0f;
  int32_t alphaBlend = ALPHA_BLEND;
  int32_t cullingType = CULLING_FRONT;
  int32_t flipbookSettings[5] = {};
  float flipbookUVParams[4] = {};
  float uvDistortionIntensity = 1.0f;
  int32_t textureBlendType = 0;
  float blendUVDistortionIntensity = 1.0f;
  float emissiveScaling = 1.0f;
  float edgeThreshold = 0;
  uint8_t edgeColor[4] = {};
  float edgeColorScaling = 1.0f;
  bool alphaCutoff = false;
  float softParticleFar = 0, softParticleNear = 0, softParticleNearOffset = 0;
  float magnification = 1.0f;
  float localTime = 0;
  int32_t materialType = 0;
  int32_t materialUniformCount = 0;
  float materialUniforms[16][4] = {};
  int32_t materialGradientCount = 0;
  float materialGradients[2][13][4] = {};
  int32_t customData1Count = 0;
  int32_t customData2Count = 0;
  NodeParameterCollector collector;
  Pyrelith::CountedPtr<RenderUserData> renderingUserData;
  void *handleUserData = nullptr;

  // The batch-break rule: states that differ in anything drawn never share a batch.
  bool operator!=(const RenderBatchState &o) const;
  bool operator==(const RenderBatchState &o) const { return !(*this != o); }
};

struct QueuedBatch {
  RenderBatchState state;
  int32_t vertexOffset = 0;
  int32_t vertexBytes = 0;
  int32_t stride = 0;
  bool needsBackground = false;
};

}  // namespace PyrelithRenderer
