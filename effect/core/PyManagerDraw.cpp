// The manager's draw passes: the published snapshot is culled per played effect (shown, layer mask,
// one sphere against the frustum), the visible ones optionally sorted back to front, and each visible effect's
// container tree (or its rendered-node table, node by node, past the depth clip) is handed to the
// node renderers.

#include <algorithm>
#include <chrono>
#include <cstring>
#include <limits>

#include "PyManager.h"

namespace Pyrelith {

static int64_t ManagerDraw_NowMicroseconds() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

static bool IsOnCameraLayer(const InstanceGlobal &g, const DrawParameter &dp) {
  return (uint32_t(dp.cameraCullingMask) & (1u << (uint32_t(g.layer) & 31u))) != 0;
}

// The order of a sorted pass as one integer, ascending: the depth's bits turned so that the farthest
// comes first (equal depths, -0 and +0 among them, keep the published order; a depth that is not a
// number goes last), then the index in the published list.
static uint64_t ManagerDraw_Key(float depth, uint32_t index) {
  if (depth != depth) depth = -std::numeric_limits<float>::infinity();
  if (depth == 0) depth = 0;
  uint32_t bits;
  std::memcpy(&bits, &depth, sizeof(bits));
  const uint32_t ascending = (bits & 0x80000000u) != 0 ? ~bits : bits | 0x80000000u;
  return (uint64_t(~ascending) << 32) | index;
}

// Sorts keys made in ascending index order. Their low halves are distinct and already ascending, so a
// stable radix sort over the high halves alone (four byte passes, skipping a byte all keys share)
// gives the full keys' order; short lists go to std::sort, with the same result.
static void ManagerDraw_SortKeys(std::vector<uint64_t> &keys, std::vector<uint64_t> &scratch) {
  const size_t n = keys.size();
  if (n < 128) {
    std::sort(keys.begin(), keys.end());
    return;
  }
  scratch.resize(n);
  uint32_t counts[4][256] = {};
  for (const uint64_t k : keys) {
    const uint32_t high = uint32_t(k >> 32);
    for (int p = 0; p < 4; ++p) ++counts[p][(high >> (8 * p)) & 255u];
  }
  uint64_t *from = keys.data(), *to = scratch.data();
  for (int p = 0; p < 4; ++p) {
    uint32_t *c = counts[p];
    if (c[(uint32_t(from[0] >> 32) >> (8 * p)) & 255u] == n) continue;
    uint32_t sum = 0;
    for (int b = 0; b < 256; ++b) {
      const uint32_t t = c[b];
      c[b] = sum;
      sum += t;
    }
    for (size_t i = 0; i < n; ++i) {
      const uint64_t k = from[i];
      to[c[(uint32_t(k >> 32) >> (8 * p)) & 255u]++] = k;
    }
    std::swap(from, to);
  }
  if (from != keys.data()) std::copy(from, from + n, keys.data());
}

bool ManagerImplemented::IsVisible(const PlayedEffect &r, const DrawParameter &dp,
                                   const FrustumPlane planes[PY_FRUSTUM_PLANES]) const {
  if (r.rootContainer == nullptr || !r.isShown) return false;
  if (!IsOnCameraLayer(*r.global, dp)) return false;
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
  // The same test as IsVisible, on the compact copies; the layer lives in the shared global and is
  // read only when the camera leaves a layer out.
  const bool everyLayer = dp.cameraCullingMask == -1, noFrustum = dp.zNear == dp.zFar;
  auto visible = [&](size_t i) {
    const PublishedBounds &b = publishedBounds_[i];
    if (!b.drawable) return false;
    if (!everyLayer && !IsOnCameraLayer(*publishedList_[i].global, dp)) return false;
    return noFrustum || !b.sphereCulled || !IsSphereOutsideFrustum(planes, b.center, b.radius);
  };
  // Without a node renderer no container draws anything: the pass culls and orders only.
  const bool handOff = HasNodeRenderer();
  if (!dp.isSortingEffectsEnabled) {
    if (handOff) {
      for (size_t i = 0; i < publishedList_.size(); ++i) {
        if (visible(i)) DrawPlayed(publishedList_[i], dp, range);
      }
    }
  } else {
    // Only the visible records are ordered, as small keys: copying and comparing whole records (and
    // computing the depth again in every comparison) cost many times the drawing order itself. Every
    // key is written and the count advanced by the test, so the loop has no branch on visibility.
    const size_t count = publishedBounds_.size();
    sortedKeys_.resize(count);
    size_t visibleCount = 0;
    for (size_t i = 0; i < count; ++i) {
      sortedKeys_[visibleCount] = ManagerDraw_Key(ViewDepth(dp, publishedBounds_[i].origin), uint32_t(i));
      visibleCount += visible(i) ? 1 : 0;
    }
    sortedKeys_.resize(visibleCount);
    ManagerDraw_SortKeys(sortedKeys_, sortScratch_);
    if (handOff) {
      for (uint64_t key : sortedKeys_) DrawPlayed(publishedList_[uint32_t(key)], dp, range);
    }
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
