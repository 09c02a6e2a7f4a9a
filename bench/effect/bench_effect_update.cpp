// The effect manager's update and draw passes: instances updated per second at 1k and 8k live
// instances on the calling thread and with 1, 2 and 4 worker threads (and the scaling over the
// calling thread, timed in the same alternating rounds), against a hand-written particle loop doing
// the work of a particle update (position, velocity, wind and drag, respawn at the end of life, a
// scale curve and a colour curve over the life, and the instance's matrix composed with its
// parent's) on plain arrays with the same thread counts (a kept pool, stripes of 16); and culling and
// back-to-front sorting of 10k played effects against a plain loop over the same spheres and
// std::sort. Each set in alternating rounds.

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <cstdio>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "BenchTiming.h"
#include "PyManager.h"
#include "UqEffectWriter.h"

using namespace Pyrelith;

namespace {

// Ten instances a frame living 100 frames: about a thousand live instances per played effect.
CountedPtr<LoadedEffect> SteadyEffect(int32_t seed, bool culled) {
  uqfx::Node n;
  n.type = 2;
  n.maxGeneration = 2000000000;
  n.generationTime[0] = n.generationTime[1] = 0.1f;
  n.life[0] = n.life[1] = 100;
  n.translation.kind = 1;
  float first[3] = {0.1f, 0.2f, 0.1f}, second[3] = {-0.1f, 0.0f, -0.1f};
  for (int k = 0; k < 3; ++k) n.translation.pva[1][0][k] = first[k], n.translation.pva[1][1][k] = second[k];
  uqfx::ForceElement wind, drag;
  wind.kind = 3, wind.power = 6;
  drag.kind = 7, drag.power = 1;
  n.forces = {wind, drag};
  uqfx::Effect e;
  e.randomSeed = seed;
  if (culled) {
    e.cullingShape = 1;
    e.cullingRadius = 1;
    n.maxGeneration = 1;
    n.life[0] = n.life[1] = 1000000;
  }
  e.nodes = uqfx::RootNode({uqfx::WriteNode(n, e.version)});
  const std::vector<uint8_t> bytes = uqfx::WriteEffect(e);
  return LoadedEffect::Create(Setting::Create(), bytes.data(), int32_t(bytes.size()));
}

// A manager holding `effects` steady effects, updated to the steady state, with `workers` workers.
CountedPtr<Manager> SteadyManager(int effects, uint32_t workers, std::vector<CountedPtr<LoadedEffect>> *loaded) {
  CountedPtr<Manager> manager = Manager::Create(effects * 1100 + 64);
  if (workers > 0) manager->StartUpdateWorkers(workers);
  for (int i = 0; i < effects; ++i) {
    loaded->push_back(SteadyEffect(17 + i, false));
    manager->Play(loaded->back(), Float3(float(i), 0, 0), 0);
  }
  for (int f = 0; f < 110; ++f) manager->Update(1.0f);  // to the steady state
  return manager;
}

// The same motion on plain arrays, striped over a pool of threads kept for the whole run (each
// frame hands every thread its stripes and waits for all of them, as the library's workers do).
struct Plain {
  std::vector<float> px, py, pz, vx, vy, vz, age;
  std::vector<float> matrices;     // 12 floats (3 x 4) per particle
  std::vector<uint32_t> colours;   // RGBA8 per particle
  float parent[3][4] = {{0.8f, 0.0f, -0.6f, 1.0f}, {0.0f, 1.0f, 0.0f, 2.0f}, {0.6f, 0.0f, 0.8f, 3.0f}};
  uint32_t seed = 1;
  unsigned threads = 1;
  std::vector<std::thread> pool;
  std::mutex mutex;
  std::condition_variable start, done;
  uint64_t frame = 0;
  unsigned finished = 0;
  bool stop = false;

  Plain(size_t n, unsigned threadCount)
      : px(n), py(n), pz(n), vx(n), vy(n), vz(n), age(n), matrices(n * 12), colours(n), threads(threadCount) {
    for (size_t i = 0; i < n; ++i) age[i] = float(i % 100), Respawn(i);
    for (unsigned t = 1; t < threads; ++t) pool.emplace_back([this, t] { Run(t); });
  }
  ~Plain() {
    {
      std::lock_guard<std::mutex> lock(mutex);
      stop = true;
    }
    start.notify_all();
    for (std::thread &th : pool) th.join();
  }
  float Unit() {
    seed = seed * 1103515245u + 12345u;
    return float((seed >> 8) & 0xFFFF) / 65535.0f;
  }
  void Respawn(size_t i) {
    px[i] = py[i] = pz[i] = 0;
    vx[i] = Unit() * 0.2f - 0.1f, vy[i] = Unit() * 0.2f, vz[i] = Unit() * 0.2f - 0.1f;
  }
  // Blocks of 16 particles, like the library's pool blocks.
  void Stripe(unsigned t) {
    const size_t blocks = (px.size() + 15) / 16;
    for (size_t b = t; b < blocks; b += threads) {
      const size_t end = std::min(px.size(), b * 16 + 16);
      for (size_t i = b * 16; i < end; ++i) {
        vy[i] += 0.1f;
        vx[i] -= vx[i] * (1.0f / 60), vy[i] -= vy[i] * (1.0f / 60), vz[i] -= vz[i] * (1.0f / 60);
        px[i] += vx[i], py[i] += vy[i], pz[i] += vz[i];
        age[i] += 1;
        if (age[i] > 100) age[i] = 0, px[i] = py[i] = pz[i] = 0;
        // The curves: a smooth-step scale from 1 to 0.5 and a colour fading from opaque white to
        // transparent orange over the life.
        const float t = age[i] * (1.0f / 100), ease = t * t * (3 - 2 * t), scale = 1 - 0.5f * ease;
        const float rgba[4] = {255, 255 - 90 * t, 255 - 255 * t, 255 - 255 * ease};
        uint32_t colour = 0;
        for (int k = 0; k < 4; ++k) colour |= uint32_t(rgba[k] + 0.5f) << (8 * k);
        colours[i] = colour;
        // The instance's matrix (scale, then its position) composed with the parent's.
        const float local[3][4] = {{scale, 0, 0, px[i]}, {0, scale, 0, py[i]}, {0, 0, scale, pz[i]}};
        float *m = &matrices[i * 12];
        for (int r = 0; r < 3; ++r)
          for (int c = 0; c < 4; ++c)
            m[r * 4 + c] = parent[r][0] * local[0][c] + parent[r][1] * local[1][c] + parent[r][2] * local[2][c] +
                           (c == 3 ? parent[r][3] : 0.0f);
      }
    }
  }
  void Run(unsigned t) {
    uint64_t seen = 0;
    for (;;) {
      {
        std::unique_lock<std::mutex> lock(mutex);
        start.wait(lock, [&] { return stop || frame != seen; });
        if (stop) return;
        seen = frame;
      }
      Stripe(t);
      {
        std::lock_guard<std::mutex> lock(mutex);
        ++finished;
      }
      done.notify_one();
    }
  }
  void Frame() {
    if (threads > 1) {
      {
        std::lock_guard<std::mutex> lock(mutex);
        ++frame;
        finished = 0;
      }
      start.notify_all();
    }
    Stripe(0);
    if (threads > 1) {
      std::unique_lock<std::mutex> lock(mutex);
      done.wait(lock, [&] { return finished == threads - 1; });
    }
  }
};

constexpr uint32_t kWorkerCounts[] = {0, 1, 2, 4};  // 0: the calling thread alone

// Instances updated per second by the library on the calling thread and with 1, 2 and 4 workers
// (library[i] for kWorkerCounts[i]), and by the plain loop on as many threads (one for the calling
// thread alone): all in one set of alternating rounds, so that the machine's drift during the run
// biases neither the scaling over the calling thread nor a ratio. *live is the instance count.
void UpdateRates(int effects, double library[4], double plain[4], int32_t *live) {
  std::vector<CountedPtr<LoadedEffect>> loaded;
  std::vector<CountedPtr<Manager>> managers;
  std::vector<std::unique_ptr<Plain>> loops;
  for (uint32_t workers : kWorkerCounts) {
    managers.push_back(SteadyManager(effects, workers, &loaded));
    *live = managers.back()->CountAllInstances();
    loops.push_back(std::make_unique<Plain>(size_t(*live), std::max(workers, 1u)));
  }
  const double units = double(*live);
  std::vector<std::function<double()>> sides;
  for (size_t i = 0; i < managers.size(); ++i) {
    Manager *manager = managers[i].Get();
    Plain *loop = loops[i].get();
    manager->Update(1.0f);  // one untimed call each
    loop->Frame();
    sides.push_back([=] { return bench::RoundRate(units, 0.4, [=] { manager->Update(1.0f); }); });
    sides.push_back([=] { return bench::RoundRate(units, 0.4, [=] { loop->Frame(); }); });
  }
  const std::vector<double> best = bench::BestRounds(3, sides);
  for (size_t i = 0; i < managers.size(); ++i) library[i] = best[2 * i], plain[i] = best[2 * i + 1];
}

Float4x4 Multiply(const Float4x4 &a, const Float4x4 &b) {
  Float4x4 r;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      float v = 0;
      for (int k = 0; k < 4; ++k) v += a.m[i][k] * b.m[k][j];
      r.m[i][j] = v;
    }
  return r;
}

}  // namespace

int main() {
  std::printf("Effect manager update (instances updated per second, millions)\n");
  std::printf("%-10s %-14s %10s %10s %12s %10s\n", "instances", "threads", "library", "peer", "lib/peer", "scaling");
  for (int effects : {1, 8}) {
    int32_t live = 0;
    double library[4], plain[4];
    UpdateRates(effects, library, plain, &live);
    for (size_t i = 0; i < 4; ++i) {
      char label[32];
      if (kWorkerCounts[i] == 0) std::snprintf(label, sizeof(label), "calling");
      else std::snprintf(label, sizeof(label), "%u worker%s", kWorkerCounts[i], kWorkerCounts[i] == 1 ? "" : "s");
      std::printf("%-10d %-14s %10.2f %10.2f %12.2f %10.2f\n", live, label, library[i] / 1e6, plain[i] / 1e6,
                  library[i] / plain[i], library[i] / library[0]);
    }
  }

  // ---- Culling and sorting of 10k played effects ----
  const int count = 10000;
  CountedPtr<Manager> manager = Manager::Create(count * 2 + 16);
  manager->SetCoordinateSystem(0);  // the camera below is left-handed, as the plain loop's planes
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> u(-100, 100);
  std::vector<Float3> centres;
  std::vector<CountedPtr<LoadedEffect>> loaded{SteadyEffect(3, true)};
  std::vector<int32_t> handles;
  for (int i = 0; i < count; ++i) {
    centres.emplace_back(u(rng), u(rng), u(rng));
    handles.push_back(manager->Play(loaded[0], centres.back(), 0));
  }
  manager->Update(1.0f);
  manager->Update(1.0f);
  DrawParameter dp;
  Float4x4 view, projection;
  Float4x4::LookAtLeftHanded(view, Float3(0, 0, -150), Float3(0, 0, 0), Float3(0, 1, 0));
  for (auto &row : projection.m) row[0] = row[1] = row[2] = row[3] = 0;
  projection.m[0][0] = projection.m[1][1] = 1.5f;
  projection.m[2][2] = 400.0f / 399.0f, projection.m[2][3] = 1, projection.m[3][2] = -400.0f / 399.0f;
  dp.cameraProjection = Multiply(view, projection);
  dp.zNear = 0, dp.zFar = 1;
  dp.cameraPosition = Float3(0, 0, -150);
  dp.cameraFrontDirection = Float3(0, 0, 1);
  dp.isSortingEffectsEnabled = true;

  FrustumPlane planes[PY_FRUSTUM_PLANES];
  BuildFrustumPlanes(dp, 0, planes);
  std::vector<std::pair<float, int>> keys;
  const float radius = std::sqrt(3.0f);  // the effect's radius 1 times the length of its scale (1, 1, 1)
  size_t visible = 0;
  auto plainCull = [&] {
    keys.clear();
    for (int i = 0; i < count; ++i) {
      const Float3 &c = centres[size_t(i)];
      bool outside = false;
      for (const FrustumPlane &p : planes) outside |= Float3::Dot(p.normal, c) > p.distance + radius;
      if (!outside) keys.emplace_back(Float3::Dot(Float3(c.x, c.y, c.z + 150), dp.cameraFrontDirection), i);
    }
    std::sort(keys.begin(), keys.end(), [](const auto &a, const auto &b) { return a.first > b.first; });
    visible = keys.size();
  };
  // Both sides cull the same effects.
  size_t libraryVisible = 0;
  for (int32_t h : handles) libraryVisible += manager->IsCulled(h, dp) ? 0 : 1;
  // No node renderer is set, so the library's pass culls and orders without handing containers on.
  const std::vector<double> culling = bench::BestRates(0.5, {{count, [&] { manager->Draw(dp); }}, {count, plainCull}});
  const double library = culling[0], peer = culling[1];
  if (libraryVisible != visible) std::printf("\nThe library sees %zu visible effects, the plain loop %zu\n", libraryVisible, visible);
  std::printf("\nCulling and sorting %d played effects (%zu visible): library %.2f M/s, plain loop + std::sort %.2f M/s, "
              "ratio %.2f\n",
              count, visible, library / 1e6, peer / 1e6, library / peer);
  return 0;
}
