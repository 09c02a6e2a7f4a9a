// The manager's draw passes: the published snapshot is culled per played effect (shown, layer mask,
// one sphere against the frustum), optionally sorted back to front, and each visible effect's
// container tree (or its rendered-node table, node by node, past the depth clip) is handed to the
// node renderers.

#include <algorithm>
#include <chrono>

#include "PyManager.h"

namespace Pyrelith {

static int64_t ManagerDraw_NowMicroseconds() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

bool ManagerImplemented::IsVisible(const PlayedEffect &r, const DrawParameter &dp,
                                   const FrustumPlane planes[PY_FRUSTUM_PLANES]) const {
  if (r.rootContainer == nullptr || !r.isShown) return false;
  if ((uint32_t(dp.cameraCullingMask) & (1u << (uint32_t(r.global->layer) & 31u))) == 0) return false;
  if (dp.zNear == dp.zFar || r.effect->cullingShape != 1) return true;
  return !IsSphereOutsideFrustum(planes, r.cullingCenter, r.cullingRadius);
}

void ManagerImplemented::DrawPlayed(const PlayedEffect &r, const DrawParameter &dp, DrawRange range) {
  const std::vector<InstanceContainer *> &table = r.global->renderedContainers;
  const Vec3f origin = r.globalMatrix.GetTranslation();
  auto drawOne = [&](InstanceContainer *c) {
    if (c == nullptr) return;
    if (IsBeyondDrawDepth(c->GetNode()->depth.suppressionDistance, origin, dp)) return;
    c->DrawInstances(false);
  };
  const size_t back = size_t(std::max(r.effect->backNodeCount, 0));
  if (range == DrawRange::Back) {
    for (size_t i = 0; i < back && i < table.size(); ++i) drawOne(table[i]);
    return;
  }
  if (table.empty()) {
    r.rootContainer->DrawInstances(true);
    return;
  }
  for (size_t i = range == DrawRange::Front ? back : 0; i < table.size(); ++i) drawOne(table[i]);
}

void ManagerImplemented::DrawPass(const DrawParameter &dp, DrawRange range) {
  if (range == DrawRange::All && !workers_.empty()) workers_[0]->WaitIdle();
  std::lock_guard<std::recursive_mutex> lock(renderingMutex_);
  const int64_t start = ManagerDraw_NowMicroseconds();
  FrustumPlane planes[PY_FRUSTUM_PLANES];
  BuildFrustumPlanes(dp, GetCoordinateSystem(), planes);
  const std::vector<PlayedEffect> *list = &publishedList_;
  if (dp.isSortingEffectsEnabled) {
    sortedList_ = publishedList_;
    std::sort(sortedList_.begin(), sortedList_.end(), [&dp](const PlayedEffect &a, const PlayedEffect &b) {
      return ViewDepth(dp, a.globalMatrix.GetTranslation()) > ViewDepth(dp, b.globalMatrix.GetTranslation());
    });
    list = &sortedList_;
  }
  for (const PlayedEffect &r : *list) {
    if (r.isAutoDrawing && IsVisible(r, dp, planes)) DrawPlayed(r, dp, range);
  }
  drawTime_ = int32_t(ManagerDraw_NowMicroseconds() - start);
}

void ManagerImplemented::DrawHandlePass(int32_t handle, const DrawParameter &dp, DrawRange range) {
  if (!workers_.empty()) workers_[0]->WaitIdle();
  std::lock_guard<std::recursive_mutex> lock(renderingMutex_);
  FrustumPlane planes[PY_FRUSTUM_PLANES];
  BuildFrustumPlanes(dp, GetCoordinateSystem(), planes);
  auto it = publishedByHandle_.find(handle);
  if (it != publishedByHandle_.end() && IsVisible(it->second, dp, planes)) DrawPlayed(it->second, dp, range);
}

void ManagerImplemented::Draw(const DrawParameter &dp) { DrawPass(dp, DrawRange::All); }
void ManagerImplemented::DrawBackNodes(const DrawParameter &dp) { DrawPass(dp, DrawRange::Back); }
void ManagerImplemented::DrawFrontNodes(const DrawParameter &dp) { DrawPass(dp, DrawRange::Front); }
void ManagerImplemented::DrawHandle(int32_t handle, const DrawParameter &dp) {
  DrawHandlePass(handle, dp, DrawRange::All);
}
void ManagerImplemented::DrawHandleBackNodes(int32_t handle, const DrawParameter &dp) {
  DrawHandlePass(handle, dp, DrawRange::Back);
}
void ManagerImplemented::DrawHandleFrontNodes(int32_t handle, const DrawParameter &dp) {
  DrawHandlePass(handle, dp, DrawRange::Front);
}

bool ManagerImplemented::IsCulled(int32_t handle, const DrawParameter &dp) {
  FrustumPlane planes[PY_FRUSTUM_PLANES];
  BuildFrustumPlanes(dp, GetCoordinateSystem(), planes);
  const PlayedEffect *r = Find(handle);
  return r == nullptr || !IsVisible(*r, dp, planes);
}

}  // namespace Pyrelith
