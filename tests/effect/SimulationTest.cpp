// Played effects stepped frame by frame against a reference simulation written here from the
// instance rules: spawn timing, the inheritance modes under a moving root, translation kinds, local
// and global force fields, UV animation, colour easing and the alpha cutoff. Each frame the manager
// draws through a recording sprite renderer; positions, colours, texture rectangles, thresholds and
// instance counts are compared with the reference's.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <vector>

#include "ByteDamage.h"
#include "EffectTestSupport.h"
#include "PyManager.h"

using namespace Pyrelith;

namespace {

// ---- What the renderer receives --------------------------------------------------------------------------

struct Drawn {
  // Taken from the translation of the instance's global matrix, so its rotation and scale are not
  // compared by these tests.
  float x, y, z;
  Rgba8 color;
  UvRect uv;
  float alphaThreshold;
};

// Appends one record per drawn instance, in draw order. Nothing here empties the list, so a test
// clears it before each Draw. The comparison by index relies on that order matching the order of
// generation.
class RecordingSprites : public SpriteRenderer {
 public:
  void BeginDraw(const SpriteNodeParams *, int32_t count, void *) override {
    ++begins;
    announced += count;
  }
  void DrawInstance(const SpriteNodeParams *, const SpriteInstanceParams *p, void *) override {
    const Vec3f t = p->globalMatrix.GetTranslation();
    frame.push_back({t.x, t.y, t.z, p->color, p->uv[0], p->alphaThreshold});
  }
  void EndDraw(const SpriteNodeParams *, void *) override {}
  std::vector<Drawn> frame;
  int begins = 0, announced = 0;
};

using fxtest::RefRandom;

// ---- Reference simulation ----------------------------------------------------------------------------------

struct V3 {
  double x = 0, y = 0, z = 0;
};
V3 operator+(V3 a, V3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
V3 operator-(V3 a, V3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
V3 operator*(V3 a, double k) { return {a.x * k, a.y * k, a.z * k}; }
double Len(V3 a) { return std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z); }

struct Force {
  // Not explicit, so a case can list forces as plain braces such as {3, 60}. Wind, point push and
  // drag divide the power by 60, so 60 adds one unit per frame to the wind's velocity each frame.
  // Attraction uses the power as it is, and gravity ignores it.
  Force(int32_t kind_, float power_ = 60, int32_t flag_ = 0) : kind(kind_), power(power_), flag(flag_) {}
  int32_t kind;  // 2 point, 3 wind, 4 vortex, 7 drag, 8 gravity, 9 attraction
  float power;
  int32_t flag;  // point: inverse; vortex: type
  V3 gravity;
  // Read by attraction only. control is the share of the new direction taken straight from the
  // pull, from 0 for none to 1 for all of it. With both ranges 0 the force does not weaken with
  // distance.
  float control = 0, minRange = 0, maxRange = 0;
};

// One played effect and the data its reference needs. SpriteNode turns it into a node and
// Reference simulates it, so a new field has to be handled in both or the two will drift apart.
struct Case {
  explicit Case(const char *name_) : name(name_) {}
  const char *name;
  int frames = 30;
  int32_t maxGeneration = 1000;
  float interval = 1, offset = 0;
  int32_t life = 100;
  // 0 inherits nothing, 1 takes the root's position once at generation, 2 takes it again every
  // frame, and 4 steers toward the root.
  int32_t binding = 2;  // the same for translation, rotation and scaling
  // 0 is a fixed position, 1 position with velocity and acceleration, 2 easing over the life, 5 a
  // view offset. Other values give a zero position, which the pulled case uses so that steering
  // alone moves it.
  int32_t translationKind = 0;
  V3 fixed;
  V3 p0, v0, a0;        // PVA (exact)
  bool randomVelocity = false;
  V3 vMin, vMax;        // PVA velocity range when random
  V3 easeStart, easeEnd;  // linear easing
  float followSteering = 0;  // binding 4, percent
  std::vector<Force> forces;
  V3 target;
  std::map<int, V3> rootMoves;  // position set before the update of that frame (frame >= 2)
  bool uvAnimation = false;
  int32_t frameLength = 3, across = 2, down = 2, loop = 1;
  bool alphaCutoff = false;
  float cut[6] = {0.1f, 10, 0.5f, 0.7f, 20, 1.0f};  // start, first transition, mid 1, mid 2, second transition, end
  bool colorEasing = false;
};

struct RefInstance {
  double g;  // generation time
  int32_t seed;
  bool started = false, removed = false;
  double age = 0, life = 0;
  // p is the position before inheritance, moved by steps and local forces. prevValue is the last
  // value of the translation curve, localSum the local velocity applied in the last frame, and
  // globalOffset the running total of gravity and attraction, which is kept apart from p.
  V3 p, prevValue, inherited, world, followVelocity, localSum, globalOffset;
  // One velocity per force, indexed by its place in Case::forces, so a case may hold at most four
  // forces.
  V3 velocity[4];
  V3 v0;
};

// The root's matrix history reduced to its translation (the root only moves here).
struct RootHistory {
  V3 previous, current;
  double previousTime = 0, currentTime = 0;
  // Keeps just the last two positions. Times must not go backwards between calls, since Sample
  // takes previousTime as the lower end.
  void Store(V3 m, double t) {
    previous = current;
    current = m;
    previousTime = currentTime;
    currentTime = t;
  }
  V3 Sample(double t) const {
    // Times outside the stored span take the nearer end. When both times are equal one of these
    // two returns applies, so the division below never sees a zero width. With times 3 and 4, t =
    // 3.5 gives the midpoint.
    if (t >= currentTime) return current;
    if (t <= previousTime) return previous;
    const double c = (t - previousTime) / (currentTime - previousTime);
    return current * c + previous * (1 - c);
  }
};

struct Expected {
  V3 position;
  bool started;
  double age, life;
};

// Predicts what the manager should draw, one Step per frame. Its random draws must come in the
// same number and order as the player's, because one draw too many or too few shifts every later
// seed and value.
class Reference {
 public:
  Reference(const Case &c, int32_t globalSeed) : c_(c), global_{uint32_t(globalSeed)} {
    // Thrown away, but it must be drawn: the first child's seed is the second number of the
    // effect's generator.
    global_.Raw();  // the root instance's seed
    next_ = c.offset;
  }

  int32_t Generated() const { return generated_; }
  size_t Live() const { return live_.size(); }

  // Frame m (from 1): the root moves, updates and spawns; its children (new ones included, which
  // start in the same frame) update after it.
  std::vector<Expected> Step(int m) {
    auto move = c_.rootMoves.find(m);
    if (move != c_.rootMoves.end() && m >= 2) {
      // The position of frame m is stored with time m - 2, one less than the parent time this
      // frame spawns with. A generation time between the two therefore samples the current
      // position: in frame 5 the stored time is 3, so a generation at 3.5 gets the root's position
      // of frame 5.
      history_.Store(move->second, m - 2);
      root_ = move->second;
    }
    const double parentTime = m - 1;
    // Several generations can fall due in one frame. With offset 0.5 and interval 0.25, frame 1
    // (parent time 0) makes none and frame 2 (parent time 1) makes three, at 0.5, 0.75 and 1. With
    // a zero interval next_ stands still and only maxGeneration ends the loop.
    while (generated_ < c_.maxGeneration && parentTime >= next_) {
      RefInstance i;
      i.g = next_;
      // One draw per generation, in order of generation. The instance's own generator is then
      // built from it in Start, so later draws of one instance do not disturb its siblings.
      i.seed = global_.Raw();
      live_.push_back(i);
      ++generated_;
      next_ += std::max(double(c_.interval), 0.0);
    }
    for (RefInstance &i : live_) Update(i);
    // Removed instances are dropped before the results are built, so an instance is missing from
    // the very frame in which its age passes its life. The order of the others is kept for the
    // comparison by index.
    std::vector<RefInstance> kept;
    for (RefInstance &i : live_) {
      if (!i.removed) kept.push_back(i);
    }
    live_ = kept;
    std::vector<Expected> out;
    for (RefInstance &i : live_) out.push_back({i.world, true, i.age, i.life});
    return out;
  }

 private:
  V3 Value(const RefInstance &i, double t) const {
    switch (c_.translationKind) {
      case 0: return c_.fixed;
      // Uses the instance's own velocity, which Start may have drawn at random, while start
      // position and acceleration come from the case.
      case 1: return c_.p0 + i.v0 * t + c_.a0 * (0.5 * t * t);
      case 2: {
        // The share of life lived, held between 0 and 1. For an end of (4, -8, 2) from zero and a
        // life of 12, age 3 gives 0.25 and so (1, -2, 0.5).
        const double c = std::min(std::max(t / i.life, 0.0), 1.0);
        return c_.easeStart + (c_.easeEnd - c_.easeStart) * c;
      }
      default: return V3();
    }
  }

  void Start(RefInstance &i) {
    i.started = true;
    i.age = 0;
    // The order of draws is fixed: life, then two for binding 4, then three for the position, then
    // the velocity's x, y and z. A range whose ends are equal still takes its draw, so none of
    // them may be skipped.
    RefRandom r{uint32_t(i.seed)};
    i.life = r.Range(float(c_.life), float(c_.life));
    i.v0 = c_.v0;
    // SpriteNode fills followRanges with two pairs of equal ends. Their values are known, but each
    // still uses up one number.
    if (c_.binding == 4) {
      r.Raw();
      r.Raw();
    }
    if (c_.translationKind == 1) {
      for (int k = 0; k < 3; ++k) r.Raw();  // the position (a range of one value)
      if (c_.randomVelocity) {
        i.v0.x = r.Range(float(c_.vMin.x), float(c_.vMax.x));
        i.v0.y = r.Range(float(c_.vMin.y), float(c_.vMax.y));
        i.v0.z = r.Range(float(c_.vMin.z), float(c_.vMax.z));
      }
    }
    i.p = Value(i, 0);
    // Makes the first step in Update zero, because the curve's value at age 0 is already in p.
    i.prevValue = i.p;
    // Uses the generation time, which can lie between two frames, and not the time of the frame
    // that makes the instance.
    if (c_.binding == 1) i.inherited = history_.Sample(i.g);
    if (c_.binding == 2) i.inherited = root_;
    i.world = (c_.translationKind == 5 ? V3() : i.inherited) + i.p;
  }

  void Update(RefInstance &i) {
    // The first update starts the instance without ageing it, so it is drawn at age 0 in the frame
    // that spawned it.
    if (!i.started) {
      Start(i);
    } else {
      i.age += 1;
    }
    // Read before anything moves, since attraction aims from where the instance stood in the last
    // frame. For a new instance it is the position Start has just set.
    const V3 previousWorld = i.world;
    V3 step;
    if (c_.binding == 4) {
      const V3 pull = root_ - i.p;
      // The velocity moves toward the pull by the steering share. At 20 percent, with the root 10
      // away and no speed, the first step is 2; with 8 left the next is 2 + 0.2 x (8 - 2) = 3.2.
      i.followVelocity = (pull - i.followVelocity) * (c_.followSteering / 100.0) + i.followVelocity;
      step = i.followVelocity;
    } else {
      const V3 value = Value(i, i.age);
      // Only the change of the curve is added. Setting p to the value itself would wipe out what
      // local forces have added to it in earlier frames.
      step = value - i.prevValue;
      i.prevValue = value;
    }
    i.p = i.p + step;

    bool anyLocal = false, anyGlobal = false;
    for (size_t e = 0; e < c_.forces.size(); ++e) {
      const Force &f = c_.forces[e];
      // Every local force reads the same position, because p is moved only after the loop. Their
      // order in the list does not change where they act from.
      const V3 o = i.p;
      V3 v;
      if (f.kind == 3) {
        v = V3{0, f.power / 60.0, 0};
      } else if (f.kind == 2) {
        // The small term keeps the division defined at the centre, where the direction comes out
        // as zero and the push does nothing. The inverse form divides by the distance once more:
        // at distance 2 a power of 60 gives 0.5 instead of 1.
        const double d = Len(o) + 1e-7;
        const V3 dir = o * (1.0 / d) * (f.power / 60.0);
        v = f.flag > 0 ? dir * (1.0 / d) : dir;
      } else if (f.kind == 7) {
        // Opposes this frame's own step plus the local velocity applied last frame, as localSum is
        // renewed only after this loop. A power of 6 adds a tenth of that movement, reversed, to
        // the drag's velocity.
        v = (step + i.localSum) * (-f.power / 60.0);
      } else if (f.kind == 4) {
        const double rho = std::sqrt(o.x * o.x + o.z * o.z);
        const double power = f.power / 12.0;
        if (rho >= 1e-7) {
          const V3 n{o.x / rho, 0, o.z / rho};
          const V3 a{n.z, 0, -n.x};
          // Type 0 makes the speed grow with the distance from the Y axis; otherwise it is the
          // same at every distance.
          const double s = f.flag == 0 ? power * rho : power;
          // The inward part that turns a straight step into a chord of the circle. For radius 2
          // and speed 0.5 it is 0.0625, with about 0.496 sideways: from (2, 0, 0) the instance
          // goes to about (1.9375, 0, -0.496), which is still 2 from the axis.
          const double b = s / rho * (s * 0.5);
          const double c = s * s - b * b;
          // The old velocity is subtracted because the line after the chain adds v to it. The
          // vortex thus replaces its velocity each frame, where wind and point push build theirs
          // up.
          v = (a * std::sqrt(c) - n * b) * (power < 0 ? -1.0 : 1.0) - i.velocity[e];
        }
      } else {
        // Kinds 8 and 9 wait for the second loop, since they work on the position after
        // inheritance.
        continue;
      }
      anyLocal = true;
      i.velocity[e] = i.velocity[e] + v;
    }
    if (anyLocal) {
      V3 sum;
      for (size_t e = 0; e < c_.forces.size(); ++e) {
        if (c_.forces[e].kind != 8 && c_.forces[e].kind != 9) sum = sum + i.velocity[e];
      }
      // Kept for the next frame's drag as well as applied now.
      i.localSum = sum;
      i.p = i.p + sum;
    }
    // Only binding 2 reads the root again. Binding 1 keeps what Start sampled, and for 0 and 4 the
    // inherited position stays zero.
    if (c_.binding == 2) i.inherited = root_;
    // The offset of the global forces is left out here and added at the end, so it neither feeds
    // back into p nor changes what the local forces see.
    const V3 world = (c_.translationKind == 5 ? V3() : i.inherited) + i.p;
    for (size_t e = 0; e < c_.forces.size(); ++e) {
      const Force &f = c_.forces[e];
      if (f.kind == 8) {
        // The velocity grows every frame, the first included, and the offset sums the velocities.
        // A pull of -0.05 gives offsets of -0.05, -0.15 and -0.3 in the first three frames.
        i.velocity[e] = i.velocity[e] + f.gravity;
      } else if (f.kind == 9) {
        V3 k = c_.target - previousWorld;
        const double dist = Len(k);
        // At the target itself there is no direction, so the velocity stays as it was. It still
        // counts in the sum below.
        if (dist != 0) {
          k = k * (1.0 / dist);
          double force = f.power;
          // Full power up to minRange, none from maxRange on, and a straight fall between. With
          // power 0.3 and ranges 1 and 9, a distance of 5 gives half, 0.15.
          if (f.minRange > 0 || f.maxRange > 0) {
            if (dist >= f.maxRange) force = 0;
            else if (dist > f.minRange) force = f.power * (1 - (dist - f.minRange) / (f.maxRange - f.minRange));
          }
          const V3 w = k * force + i.velocity[e];
          // The small term keeps the division defined when pull and velocity cancel out. The line
          // below scales back by the same number, so control bends the direction while the speed
          // is used as the scale.
          const double speed = Len(w) + 1e-4;
          i.velocity[e] = (w * (1.0 / speed) * (1 - f.control) + k * f.control) * speed;
        }
      } else {
        continue;
      }
      anyGlobal = true;
    }
    if (anyGlobal) {
      V3 sum;
      for (size_t e = 0; e < c_.forces.size(); ++e) {
        if (c_.forces[e].kind == 8 || c_.forces[e].kind == 9) sum = sum + i.velocity[e];
      }
      i.globalOffset = i.globalOffset + sum;
    }
    i.world = world + i.globalOffset;
    // Strictly greater, so a life of 4 is drawn at ages 0 to 4, which is five frames.
    if (i.age > i.life) i.removed = true;
  }

  // A reference, so the case must outlive this object.
  const Case &c_;
  RefRandom global_;
  RootHistory history_;
  V3 root_;
  std::vector<RefInstance> live_;
  int32_t generated_ = 0;
  double next_ = 0;
};

// ---- Effects from the cases ---------------------------------------------------------------------------------

void Range3(float out[2][3], V3 first, V3 second) {
  out[0][0] = float(first.x), out[0][1] = float(first.y), out[0][2] = float(first.z);
  out[1][0] = float(second.x), out[1][1] = float(second.y), out[1][2] = float(second.z);
}

// Builds the file node for a case. Ranges are written with both ends equal so that the played
// values are exact, apart from the velocity when it is random. The random draws still happen and
// the reference has to count them.
uqfx::Node SpriteNode(const Case &c) {
  uqfx::Node n;
  n.type = 2;
  n.maxGeneration = c.maxGeneration;
  n.bindings[0] = n.bindings[1] = n.bindings[2] = c.binding;
  n.life[0] = n.life[1] = c.life;
  n.generationTime[0] = n.generationTime[1] = c.interval;
  n.generationOffset[0] = n.generationOffset[1] = c.offset;
  n.followRanges[0] = n.followRanges[1] = 1e6f;
  n.followRanges[2] = n.followRanges[3] = c.followSteering;
  n.translation.kind = c.translationKind;
  switch (c.translationKind) {
    case 0:
      n.translation.position[0] = float(c.fixed.x);
      n.translation.position[1] = float(c.fixed.y);
      n.translation.position[2] = float(c.fixed.z);
      break;
    case 1:
      Range3(n.translation.pva[0], c.p0, c.p0);
      // The larger end is written first. Start draws from vMin to vMax, so swapping the two here
      // would give different velocities from the same seed.
      Range3(n.translation.pva[1], c.randomVelocity ? c.vMax : c.v0, c.randomVelocity ? c.vMin : c.v0);
      Range3(n.translation.pva[2], c.a0, c.a0);
      break;
    case 2:
      for (int k = 0; k < 3; ++k) {
        const double s[3] = {c.easeStart.x, c.easeStart.y, c.easeStart.z};
        const double e[3] = {c.easeEnd.x, c.easeEnd.y, c.easeEnd.z};
        n.translation.easing.startFirst[k] = n.translation.easing.startSecond[k] = float(s[k]);
        n.translation.easing.endFirst[k] = n.translation.easing.endSecond[k] = float(e[k]);
      }
      n.translation.easing.kind = 1;
      break;
    // The reference puts kind 5 at the origin whatever this distance is and wherever the root
    // goes.
    case 5: n.translation.viewOffset[0] = n.translation.viewOffset[1] = 2; break;
    default: break;
  }
  for (const Force &f : c.forces) {
    uqfx::ForceElement e;
    e.kind = f.kind;
    e.power = f.power;
    // Each kind has its own data words: one for the type or flag, three floats for gravity, three
    // for attraction. Wind and drag leave them empty.
    if (f.kind == 2 || f.kind == 4) e.data = {uint32_t(f.flag)};
    if (f.kind == 8) e.data = {uqfx::FloatWord(float(f.gravity.x)), uqfx::FloatWord(float(f.gravity.y)), uqfx::FloatWord(float(f.gravity.z))};
    if (f.kind == 9) e.data = {uqfx::FloatWord(f.control), uqfx::FloatWord(f.minRange), uqfx::FloatWord(f.maxRange)};
    n.forces.push_back(e);
  }
  if (c.uvAnimation) {
    uqfx::UvChannel &uv = n.common.uv[0];
    uv.kind = 2;
    uv.rect[0] = uv.rect[1] = 0;
    uv.rect[2] = uv.rect[3] = 0.5f;
    uv.frameLength = c.frameLength;
    uv.framesAcross = c.across;
    uv.framesDown = c.down;
    uv.loop = c.loop;
  }
  if (c.alphaCutoff) {
    n.alphaCutoffFlag = 1;
    n.alphaCutoff.kind = 1;
    // Each of the six values is written twice, as both ends of its range.
    for (int k = 0; k < 6; ++k) n.alphaCutoff.fourPoint[2 * k] = n.alphaCutoff.fourPoint[2 * k + 1] = c.cut[k];
  }
  if (c.colorEasing) {
    n.color.kind = 2;
    // The frame comparison holds its own copy of these two colours, so they must be changed
    // together.
    const uint8_t start[4] = {200, 40, 0, 255}, end[4] = {20, 240, 100, 55};
    for (int k = 0; k < 4; ++k) {
      n.color.first[k] = n.color.second[k] = start[k];
      n.color.endFirst[k] = n.color.endSecond[k] = end[k];
    }
    n.color.c = 1;
  }
  return n;
}

// Wraps the nodes as children of a root, writes them as a file of the highest supported version
// and loads it, so the reader is part of what is tested. The result can be empty, and callers
// check it before use.
CountedPtr<LoadedEffect> MakeEffect(const std::vector<uqfx::Node> &children, int32_t seed) {
  uqfx::Effect e;
  e.version = PY_EFFECT_VERSION_MAX;
  e.randomSeed = seed;
  std::vector<std::vector<uint8_t>> records;
  for (const uqfx::Node &n : children) records.push_back(uqfx::WriteNode(n, PY_EFFECT_VERSION_MAX));
  e.nodes = uqfx::RootNode(records);
  const std::vector<uint8_t> bytes = uqfx::WriteEffect(e);
  return LoadedEffect::Create(Setting::Create(), bytes.data(), int32_t(bytes.size()));
}

// Expected threshold of a four-point cutoff at living time t of life L.
double FourPoint(const Case &c, double t, double L) {
  const double x = std::min(std::max(t / L, 0.0), 1.0);
  // The second transition counts back from the end of life. For the default cut and a life of 40
  // the points lie at 0, 0.25, 0.5 and 1 with values 0.1, 0.5, 0.7 and 1, so time 5 (0.125) gives
  // 0.3.
  const double fr[4] = {0, c.cut[1] / L, (L - c.cut[4]) / L, 1};
  const double v[4] = {c.cut[0], c.cut[2], c.cut[3], c.cut[5]};
  for (int i = 1; i < 4; ++i) {
    // The test for fr[i] > 0 skips an empty first span, whose zero width would otherwise divide
    // zero by zero.
    if (fr[i] > 0 && x >= fr[i - 1] && x <= fr[i]) return v[i - 1] + (v[i] - v[i - 1]) * (x - fr[i - 1]) / (fr[i] - fr[i - 1]);
  }
  return 1;
}

std::vector<Case> Cases() {
  std::vector<Case> t;
  {
    Case c{"spawn timing: offset, interval, count, life"};
    // Generations fall at 3, 5.5, 8, 10.5 and 13, so they appear in frames 4, 7, 9, 12 and 14. The
    // last is drawn up to frame 18, which leaves frames to see the effect end.
    c.maxGeneration = 5, c.interval = 2.5f, c.offset = 3, c.life = 4, c.frames = 26;
    c.translationKind = 1, c.p0 = {1, 2, 3}, c.v0 = {1, 0, 0};
    t.push_back(c);
  }
  {
    Case c{"spawn timing: many within one frame"};
    // The twelve generations run from 0.5 to 3.25 and arrive 3, 4, 4 and 1 at a time in frames 2
    // to 5.
    c.maxGeneration = 12, c.interval = 0.25f, c.offset = 0.5f, c.life = 6, c.frames = 14;
    t.push_back(c);
  }
  auto moving = [](Case c) {
    // The axes move at different rates, so a swapped or negated axis shows up. Frame 1 has no
    // move, because the reference ignores moves before frame 2.
    for (int m = 2; m <= 40; ++m) c.rootMoves[m] = V3{double(m), 0.5 * m, -0.25 * m};
    return c;
  };
  {
    Case c = moving(Case{"inheritance: follows the root every frame (2)"});
    c.fixed = {0, 1, 0}, c.interval = 2;
    t.push_back(c);
  }
  {
    Case c = moving(Case{"inheritance: taken once at generation (1)"});
    c.fixed = {0, 1, 0}, c.interval = 0.5f, c.life = 8;
    t.push_back(c);
  }
  {
    Case c = moving(Case{"inheritance: not inherited (0)"});
    c.fixed = {0, 0, 2}, c.binding = 0;
    t.push_back(c);
  }
  {
    Case c = moving(Case{"inheritance: pulled toward the parent (4)"});
    c.binding = 4, c.translationKind = 7, c.followSteering = 20, c.interval = 3;
    t.push_back(c);
  }
  {
    Case c{"translation: position, velocity, acceleration"};
    c.translationKind = 1, c.p0 = {1, 0, 0}, c.v0 = {0.5, 0.25, -0.1}, c.a0 = {0, -0.02, 0.01}, c.interval = 3;
    t.push_back(c);
  }
  {
    Case c{"translation: random velocity from the instance's generator"};
    c.translationKind = 1, c.randomVelocity = true, c.vMin = {-1, 0, -2}, c.vMax = {1, 2, 3}, c.interval = 2;
    t.push_back(c);
  }
  {
    Case c = moving(Case{"translation: eased over the life"});
    c.translationKind = 2, c.easeStart = {0, 0, 0}, c.easeEnd = {4, -8, 2}, c.life = 12, c.interval = 4;
    t.push_back(c);
  }
  {
    Case c = moving(Case{"translation: view offset is not inherited"});
    c.translationKind = 5, c.interval = 5;
    t.push_back(c);
  }
  {
    Case c{"force: wind"};
    c.forces = {{3, 60}}, c.interval = 4;
    t.push_back(c);
  }
  {
    Case c{"force: point push and inverse point push"};
    // Away from the origin, where a point push has no direction and nothing would move.
    c.fixed = {1, 1, 0};
    // The second power is negative, so it pulls inward and weakens with distance while the first
    // pushes outward.
    c.forces = {{2, 30, 0}, {2, -12, 1}}, c.interval = 4;
    t.push_back(c);
  }
  {
    Case c{"force: vortex"};
    // Off the Y axis, since a vortex does nothing to an instance standing on it.
    c.fixed = {2, 0, 0};
    c.forces = {{4, 6, 1}}, c.interval = 5;
    t.push_back(c);
  }
  {
    Case c{"force: drag on a moving instance"};
    c.translationKind = 1, c.v0 = {1, 0, 0};
    c.forces = {{3, 30}, {7, 6}}, c.interval = 4;
    t.push_back(c);
  }
  {
    Case c{"force: gravity"};
    Force g{8};
    g.gravity = {0, -0.05, 0.01};
    c.forces = {g}, c.interval = 4;
    t.push_back(c);
  }
  {
    Case c{"force: attraction with ranges"};
    Force a{9, 0.3f};
    a.control = 0.4f, a.minRange = 1, a.maxRange = 9;
    c.forces = {a}, c.target = {4, 3, 0}, c.fixed = {-1, 0, 0}, c.interval = 4;
    t.push_back(c);
  }
  {
    Case c{"UV animation, colour easing and alpha cutoff over the life"};
    // The run is longer than the life, so the first instances go through the whole colour,
    // threshold and texture range and are then removed.
    c.uvAnimation = true, c.alphaCutoff = true, c.colorEasing = true, c.life = 40, c.interval = 3, c.frames = 45;
    t.push_back(c);
  }
  {
    Case c{"UV animation reversed in every other pass"};
    c.uvAnimation = true, c.loop = 2, c.frameLength = 2, c.across = 3, c.down = 1, c.interval = 5;
    t.push_back(c);
  }
  return t;
}

TEST(Simulation, PlayedEffectsMatchTheReferenceFrameByFrame) {
  for (const Case &c : Cases()) {
    SCOPED_TRACE(c.name);
    const int32_t seed = 4321;
    CountedPtr<LoadedEffect> effect = MakeEffect({SpriteNode(c)}, seed);
    ASSERT_TRUE(effect);
    CountedPtr<Manager> manager = Manager::Create(2000);
    // The raw pointer is kept for reading the records, while the counted pointer given to the
    // manager holds the object.
    RecordingSprites *sprites = new RecordingSprites();
    manager->SetSpriteRenderer(CountedPtr<SpriteRenderer>(sprites));
    const int32_t h = manager->Play(effect, Float3(), 0);
    manager->SetTargetLocation(h, Float3(float(c.target.x), float(c.target.y), float(c.target.z)));
    Reference ref(c, seed);
    int emptyFrames = 0;
    for (int m = 1; m <= c.frames; ++m) {
      SCOPED_TRACE(m);
      auto move = c.rootMoves.find(m);
      if (move != c.rootMoves.end()) {
        // Set before the update, so that the frame spawns and inherits from the new position as
        // the reference does.
        manager->SetLocation(h, Float3(float(move->second.x), float(move->second.y), float(move->second.z)));
      }
      manager->Update(1.0f);
      sprites->frame.clear();
      manager->Draw(fxtest::DrawEverything());
      // Must run exactly once per frame, also after the effect has ended, because it advances the
      // simulation.
      const std::vector<Expected> expected = ref.Step(m);
      // The first empty frame is still compared, with just the root left in the count. From the
      // next one on the handle must be gone.
      if (emptyFrames >= 1) {
        EXPECT_FALSE(manager->Exists(h));
        continue;
      }
      ASSERT_EQ(sprites->frame.size(), expected.size());
      // The root is an instance too, though it is not drawn.
      EXPECT_EQ(manager->GetInstanceCount(h), int32_t(expected.size()) + 1);
      for (size_t k = 0; k < expected.size(); ++k) {
        const Drawn &d = sprites->frame[k];
        const Expected &e = expected[k];
        // Grows with the distance from the origin, as the player's float rounding does: 0.001 at
        // the origin, 0.01 at a distance of 9.
        const double tol = 1e-3 * (1 + Len(e.position));
        EXPECT_NEAR(d.x, e.position.x, tol) << "instance " << k;
        EXPECT_NEAR(d.y, e.position.y, tol) << "instance " << k;
        EXPECT_NEAR(d.z, e.position.z, tol) << "instance " << k;
        if (c.uvAnimation) {
          const double time = e.started ? e.age : 0;
          int64_t f = int64_t(time / c.frameLength);
          const int64_t count = int64_t(c.across) * c.down;
          if (c.loop == 1) f %= count;
          // Every second pass runs backwards. With three frames in the sheet the order is 0, 1, 2,
          // 2, 1, 0.
          if (c.loop == 2) f = (f / count) % 2 == 1 ? count - 1 - f % count : f % count;
          EXPECT_FLOAT_EQ(d.uv.x, 0.5f * float(f % c.across)) << "instance " << k;
          EXPECT_FLOAT_EQ(d.uv.y, 0.5f * float(f / c.across)) << "instance " << k;
          EXPECT_FLOAT_EQ(d.uv.width, 0.5f);
        }
        if (!e.started) continue;
        if (c.alphaCutoff) {
          EXPECT_NEAR(d.alphaThreshold, FourPoint(c, e.age, e.life), 1e-4) << "instance " << k;
        }
        if (c.colorEasing) {
          const double x = std::min(e.age / e.life, 1.0);
          const int start[4] = {200, 40, 0, 255}, end[4] = {20, 240, 100, 55};
          const uint8_t got[4] = {d.color.r, d.color.g, d.color.b, d.color.a};
          for (int ch = 0; ch < 4; ++ch) {
            // Leaves room for a channel being cut or rounded to a whole number.
            EXPECT_NEAR(got[ch], start[ch] + (end[ch] - start[ch]) * x, 1.01) << "instance " << k << " channel " << ch;
          }
        }
      }
      // Frames before the first spawn are empty as well, so the end counts only once every
      // generation has been made.
      if (expected.empty() && ref.Generated() == c.maxGeneration) ++emptyFrames;
    }
  }
}

TEST(Simulation, NodeTermOfTheGenerationRules) {
  uqfx::Node n;
  n.maxGeneration = 3, n.generationTime[0] = n.generationTime[1] = 10, n.life[0] = n.life[1] = 20;
  CountedPtr<LoadedEffect> effect = MakeEffect({n}, 1);
  ASSERT_TRUE(effect);
  const EffectNode *node = effect->root->GetChild(0);
  ASSERT_NE(node, nullptr);
  Term root;
  root.firstStartMin = root.firstStartMax = 0;
  root.lastStartMin = root.lastStartMax = 0;
  // The third and last generation starts at (3 - 1) x 10 = 20 and lives 20 frames, so it ends at
  // 40, while the first ends at 20.
  const Term t = node->CalculateTerm(root);
  EXPECT_EQ(t.firstEndMin, 20);
  EXPECT_EQ(t.firstEndMax, 20);
  EXPECT_EQ(t.lastStartMin, 20);
  EXPECT_EQ(t.lastStartMax, 20);
  EXPECT_EQ(t.lastEndMin, 40);
  EXPECT_EQ(t.lastEndMax, 40);
  // A node that ends with its children and has none ends at 0.
  n.removeWhen[2] = 1;
  CountedPtr<LoadedEffect> childless = MakeEffect({n}, 1);
  const Term u = childless->root->GetChild(0)->CalculateTerm(root);
  EXPECT_EQ(u.lastEndMax, 0);
  EXPECT_EQ(u.firstEndMin, 0);
}

// The term of a node under the root term (0, 0, never, never, 0, 0, never, never), or under another node's
// term, worked by hand from the saturating rules: a value of 1073741823 or more is never (2147483647).
TEST(Simulation, NodeTermsSaturateAndFollowTheirParentsAndChildren) {
  constexpr int32_t never = 2147483647;
  Term root;
  root.firstStartMin = root.firstStartMax = 0;
  root.lastStartMin = root.lastStartMax = 0;
  // The parent's term is passed in by hand and the loaded root's own is not used, so a node can be
  // tested under any parent.
  auto term = [&](const uqfx::Node &n, const Term &parent) {
    CountedPtr<LoadedEffect> effect = MakeEffect({n}, 1);
    EXPECT_TRUE(effect);
    return effect ? effect->root->GetChild(0)->CalculateTerm(parent) : Term();
  };
  // (10^6 - 1) x 10^4 frames is past int32: the last start is never, also with a positive offset added.
  uqfx::Node huge;
  huge.maxGeneration = 1000000, huge.generationTime[0] = huge.generationTime[1] = 10000;
  huge.generationOffset[0] = huge.generationOffset[1] = 5, huge.life[0] = huge.life[1] = 20;
  Term t = term(huge, root);
  EXPECT_EQ(t.firstStartMin, 5);
  EXPECT_EQ(t.firstEndMax, 25);
  EXPECT_EQ(t.lastStartMin, never);
  EXPECT_EQ(t.lastStartMax, never);
  EXPECT_EQ(t.lastEndMin, never);
  EXPECT_EQ(t.lastEndMax, never);
  // More than 1073741823 generations: the last start is 1073741823, which counts as never.
  huge.maxGeneration = 1073741824, huge.generationTime[0] = huge.generationTime[1] = 1;
  t = term(huge, root);
  EXPECT_EQ(t.lastStartMax, never);
  EXPECT_EQ(t.lastEndMin, never);
  // A damaged file's most negative count: one less is taken in 64 bits, so the last start comes before
  // the first instead of wrapping round to never.
  huge.maxGeneration = INT32_MIN;
  t = term(huge, root);
  EXPECT_LE(t.lastStartMin, 5);
  EXPECT_LE(t.lastStartMax, 5);
  // Removed with its parent: spans no longer than the parent's. Parent first (0, 0) to (10, 10), last
  // (0, 0) to (10, 10); offset 2 and life 20 give a first end of 2 + 10 and a last end of 2 + 10.
  Term parent = root;
  parent.firstEndMin = parent.firstEndMax = parent.lastEndMin = parent.lastEndMax = 10;
  uqfx::Node bounded;
  bounded.generationOffset[0] = bounded.generationOffset[1] = 2, bounded.life[0] = bounded.life[1] = 20;
  bounded.removeWhen[1] = 1;
  t = term(bounded, parent);
  EXPECT_EQ(t.firstStartMin, 2);
  EXPECT_EQ(t.firstEndMin, 12);
  EXPECT_EQ(t.firstEndMax, 12);
  EXPECT_EQ(t.lastStartMax, 2);
  EXPECT_EQ(t.lastEndMax, 12);
  // Without a life end its last end is never, so the last span becomes the parent's: 10 and 10.
  bounded.removeWhen[0] = 0;
  t = term(bounded, parent);
  EXPECT_EQ(t.lastStartMin, 10);
  EXPECT_EQ(t.lastEndMin, 10);
  // Removed with its children: the ends are those of its longest-lived child (life 5 after offset 3)
  // where they come before its own (life 100).
  uqfx::Node withChild;
  withChild.life[0] = withChild.life[1] = 100, withChild.removeWhen[2] = 1;
  uqfx::Node child;
  child.life[0] = child.life[1] = 5, child.generationOffset[0] = child.generationOffset[1] = 3;
  withChild.children.push_back(child);
  t = term(withChild, root);
  EXPECT_EQ(t.firstEndMin, 8);
  EXPECT_EQ(t.firstEndMax, 8);
  EXPECT_EQ(t.lastEndMin, 8);
  EXPECT_EQ(t.lastEndMax, 8);
}

// Equations of one use get the parent's living time in seconds as local input 4: an instance's fixed
// position reads it every frame, and a spawn interval of (parent time x 60 + 1) frames spaces the
// generations 1, 2, 4 frames apart (the root's living time is the frame number less one).
TEST(Simulation, PerUseEquationsReadTheParentsLivingTimeInSeconds) {
  uqfx::Equation position;  // (parent time, y, z)
  position.outputs[0] = 4612, position.outputs[1] = 4609, position.outputs[2] = 4610, position.outputs[3] = 4611;
  uqfx::Equation interval;
  interval.registerCount = 4;
  interval.outputs[0] = interval.outputs[1] = interval.outputs[2] = interval.outputs[3] = 3;
  // Register 0 takes 60, register 1 the parent time multiplied by it, register 2 takes 1 and
  // register 3 the sum. All four outputs name register 3.
  interval.instructions = {{0, {}, {0}, {uqfx::FloatBits(60)}}, {3, {4612, 0}, {1}, {}},
                           {0, {}, {2}, {uqfx::FloatBits(1)}}, {1, {1, 2}, {3}, {}}};
  uqfx::Node reader;
  reader.life[0] = reader.life[1] = 1000;
  reader.translation.reference = 0;
  // The heights 5 and 9 tell the two nodes' sprites apart in the recorded frames.
  reader.translation.position[1] = 5;
  uqfx::Node spaced;
  spaced.life[0] = spaced.life[1] = 1000;
  spaced.maxGeneration = 10;
  spaced.translation.position[1] = 9;
  // These are indices into the effect's equations: 1 is the interval and 0, used by the reader, is
  // the position. The order of e.equations below must match.
  spaced.equations[3] = spaced.equations[4] = 1;
  uqfx::Effect e;
  e.version = PY_EFFECT_VERSION_MAX;
  e.randomSeed = 3;
  e.equations = {uqfx::WriteEquation(position), uqfx::WriteEquation(interval)};
  e.nodes = uqfx::RootNode({uqfx::WriteNode(reader, PY_EFFECT_VERSION_MAX), uqfx::WriteNode(spaced, PY_EFFECT_VERSION_MAX)});
  const std::vector<uint8_t> bytes = uqfx::WriteEffect(e);
  CountedPtr<LoadedEffect> effect = LoadedEffect::Create(Setting::Create(), bytes.data(), int32_t(bytes.size()));
  ASSERT_TRUE(effect);
  CountedPtr<Manager> manager = Manager::Create(100);
  RecordingSprites *sprites = new RecordingSprites();
  manager->SetSpriteRenderer(CountedPtr<SpriteRenderer>(sprites));
  manager->Play(effect, Float3(), 0);
  // Each interval is worked out at the generation before it: at parent times 0, 1, 3 and 7 it is
  // 1, 2, 4 and 8. The generations therefore appear in frames 1, 2, 4, 8 and 16, and the next
  // would come in frame 32, after the run.
  const std::map<int, int> spacedCount = {{1, 1}, {3, 2}, {5, 3}, {9, 4}, {15, 4}, {16, 5}, {31, 5}};
  for (int m = 1; m <= 31; ++m) {
    SCOPED_TRACE(m);
    manager->Update(1.0f);
    sprites->frame.clear();
    manager->Draw(fxtest::DrawEverything());
    int readers = 0, spacedDrawn = 0;
    for (const Drawn &d : sprites->frame) {
      if (d.y == 5) {
        ++readers;
        EXPECT_NEAR(d.x, (m - 1) / 60.0f, 1e-5f);
      }
      if (d.y == 9) ++spacedDrawn;
    }
    EXPECT_EQ(readers, 1);
    auto expected = spacedCount.find(m);
    if (expected != spacedCount.end()) {
      EXPECT_EQ(spacedDrawn, expected->second);
    }
  }
}

// A spawn group performs each generation with one interval draw from its spawning instance's generator
// whether or not it makes an instance, so a sibling group after it draws the same numbers either way:
// a zero-interval group hidden by its level of detail leaves its sibling's timing as a shown one does.
TEST(Simulation, AGroupThatMakesNothingDrawsItsIntervalsAsOneThatMakesThem) {
  auto run = [](bool shown) {
    uqfx::Node parent;
    parent.life[0] = parent.life[1] = 1000;
    uqfx::Node atOnce;
    atOnce.life[0] = atOnce.life[1] = 1000;
    atOnce.maxGeneration = 10;
    atOnce.generationTime[0] = atOnce.generationTime[1] = 0;
    atOnce.translation.position[1] = 2;
    // Hidden: a level-of-detail mask the played effect's bit never meets, with nothing made while hidden.
    atOnce.lodMask = shown ? 15 : 2;
    atOnce.lodBehaviour = shown ? 0 : 1;
    uqfx::Node sibling;
    sibling.life[0] = sibling.life[1] = 1000;
    sibling.maxGeneration = 8;
    // A random interval of 1 to 6 frames makes the sibling's timing depend on where it stands in
    // the shared draws. Seven intervals take at most 42 frames, so all eight generations fit in
    // the 45 frames run.
    sibling.generationTime[0] = 6, sibling.generationTime[1] = 1;
    sibling.translation.position[1] = 1;
    // The order matters: the group that may be hidden draws before its sibling.
    parent.children = {atOnce, sibling};
    CountedPtr<LoadedEffect> effect = MakeEffect({parent}, 11);
    EXPECT_TRUE(effect);
    CountedPtr<Manager> manager = Manager::Create(200);
    RecordingSprites *sprites = new RecordingSprites();
    manager->SetSpriteRenderer(CountedPtr<SpriteRenderer>(sprites));
    manager->Play(effect, Float3(), 0);
    std::vector<int> siblings;
    int atOnceDrawn = 0;
    for (int m = 0; m < 45; ++m) {
      manager->Update(1.0f);
      sprites->frame.clear();
      manager->Draw(fxtest::DrawEverything());
      int count = 0;
      for (const Drawn &d : sprites->frame) {
        count += d.y == 1;
        atOnceDrawn += d.y == 2;
      }
      siblings.push_back(count);
    }
    // Makes sure the hidden run really made nothing and the shown one did. Otherwise equal timings
    // would prove nothing.
    EXPECT_EQ(atOnceDrawn > 0, shown);
    return siblings;
  };
  const std::vector<int> hidden = run(false), shown = run(true);
  EXPECT_EQ(hidden.back(), 8);
  EXPECT_EQ(hidden, shown);
}

// A fixed scale with a per-use equation is resolved when the instance starts, before its spawn
// location: an equation that draws one number moves the spawn point's draws on by one.
TEST(Simulation, AFixedScaleWithAnEquationIsResolvedWhenTheInstanceStarts) {
  uqfx::Equation draw;
  draw.registerCount = 1;
  draw.instructions = {{31, {}, {0}, {}}};
  // A reference of -1 leaves the scale without an equation, and 0 picks the first one. Nothing
  // else differs between the two runs.
  auto spawnPoint = [&](int32_t reference) {
    uqfx::Node n;
    n.life[0] = n.life[1] = 100;
    n.scaling.kind = 0;
    n.scaling.reference = reference;
    n.scaling.scale[0] = n.scaling.scale[1] = n.scaling.scale[2] = 2;
    n.spawnWords = {uqfx::FloatWord(1), uqfx::FloatWord(1), uqfx::FloatWord(1), 0, 0, 0};  // max then min
    uqfx::Effect e;
    e.version = PY_EFFECT_VERSION_MAX;
    e.randomSeed = 21;
    e.equations = {uqfx::WriteEquation(draw)};
    e.nodes = uqfx::RootNode({uqfx::WriteNode(n, PY_EFFECT_VERSION_MAX)});
    const std::vector<uint8_t> bytes = uqfx::WriteEffect(e);
    CountedPtr<LoadedEffect> effect = LoadedEffect::Create(Setting::Create(), bytes.data(), int32_t(bytes.size()));
    EXPECT_TRUE(effect);
    CountedPtr<Manager> manager = Manager::Create(100);
    RecordingSprites *sprites = new RecordingSprites();
    manager->SetSpriteRenderer(CountedPtr<SpriteRenderer>(sprites));
    manager->Play(effect, Float3(), 0);
    manager->Update(1.0f);
    manager->Draw(fxtest::DrawEverything());
    EXPECT_EQ(sprites->frame.size(), 1u);
    return sprites->frame.empty() ? Drawn{} : sprites->frame[0];
  };
  const Drawn plain = spawnPoint(-1), resolved = spawnPoint(0);
  // The life takes the first draw; the point's x, y, z the next three, or the three after the scale's.
  EXPECT_EQ(resolved.x, plain.y);
  // With the draws numbered from the life, the plain point uses 2, 3 and 4 and the resolved one 3,
  // 4 and 5. The resolved y is therefore the plain z.
  EXPECT_EQ(resolved.y, plain.z);
  EXPECT_NE(resolved.x, plain.x);
}

// ---- Worker threads -------------------------------------------------------------------------------------------

// A busy effect: a sprite spawning five instances a frame with random velocities under wind and
// drag, each spawning three more of a second generation that inherit at generation.
CountedPtr<LoadedEffect> BusyEffect(int32_t seed) {
  Case c{"busy"};
  c.translationKind = 1, c.randomVelocity = true, c.vMin = {-1, 0, -1}, c.vMax = {1, 1, 1};
  c.interval = 0.2f, c.life = 30, c.forces = {{3, 20}, {7, 3}};
  uqfx::Node first = SpriteNode(c);
  Case d{"second"};
  d.binding = 1, d.translationKind = 1, d.randomVelocity = true, d.vMin = {-0.2, -0.2, -0.2}, d.vMax = {0.2, 0.2, 0.2};
  d.maxGeneration = 3, d.interval = 5, d.life = 12;
  first.children.push_back(SpriteNode(d));
  return MakeEffect({first}, seed);
}

std::vector<std::vector<Drawn>> RunBusy(uint32_t workers, bool synchronous) {
  CountedPtr<Manager> manager = Manager::Create(8000);
  // Without workers this is never called, which gives the run on the calling thread that the
  // others are measured against.
  if (workers > 0) manager->StartUpdateWorkers(workers);
  RecordingSprites *sprites = new RecordingSprites();
  manager->SetSpriteRenderer(CountedPtr<SpriteRenderer>(sprites));
  std::vector<CountedPtr<LoadedEffect>> effects;
  for (int i = 0; i < 6; ++i) {
    effects.push_back(BusyEffect(100 + i));
    manager->Play(effects.back(), Float3(float(i), 0, float(-i)), i % 3);
  }
  std::vector<std::vector<Drawn>> frames;
  for (int m = 0; m < 40; ++m) {
    UpdateParameter p;
    p.deltaFrame = 1;
    // When false, UpdateWith may return while the workers still run, and the Draw below is what
    // completes the frame.
    p.syncUpdate = synchronous;
    manager->UpdateWith(p);
    sprites->frame.clear();
    manager->Draw(fxtest::DrawEverything());  // waits for an update still running on the workers
    frames.push_back(sprites->frame);
  }
  size_t blocks = manager->GetImplementation()->GetGenerationBlocks(1).size();
  EXPECT_GE(blocks, 8u);  // enough blocks for every worker to take stripes
  return frames;
}

// Compares floats exactly and in order, with no tolerance, because spreading the work over threads
// must not change a single result or its place. Texture rectangles and thresholds are left out.
bool SameRecords(const std::vector<std::vector<Drawn>> &a, const std::vector<std::vector<Drawn>> &b) {
  if (a.size() != b.size()) return false;
  for (size_t f = 0; f < a.size(); ++f) {
    if (a[f].size() != b[f].size()) return false;
    for (size_t i = 0; i < a[f].size(); ++i) {
      const Drawn &x = a[f][i], &y = b[f][i];
      if (x.x != y.x || x.y != y.y || x.z != y.z || std::memcmp(&x.color, &y.color, 4) != 0) return false;
    }
  }
  return true;
}

TEST(Simulation, StripedUpdatesOverWorkersEqualTheCallingThreadUpdate) {
  const std::vector<std::vector<Drawn>> alone = RunBusy(0, true);
  size_t total = 0;
  for (const auto &f : alone) total += f.size();
  // Guards against an equality that holds only because little or nothing was drawn.
  EXPECT_GT(total, 10000u);
  for (uint32_t workers : {1u, 2u, 4u}) {
    SCOPED_TRACE(workers);
    EXPECT_TRUE(SameRecords(alone, RunBusy(workers, true)));
  }
  EXPECT_TRUE(SameRecords(alone, RunBusy(4, false)));
}

// ---- Seeded mutation of node trees ------------------------------------------------------------------------------

// Renderers that take every record and keep nothing, so the strip and model nodes' draw paths run.
template <class BASE, class NODE, class INSTANCE> class Sink : public BASE {
 public:
  void BeginDraw(const NODE *, int32_t, void *) override {}
  // Reads a value from every instance, so a record that points at bad memory has a chance to show
  // itself.
  void DrawInstance(const NODE *, const INSTANCE *instance, void *) override { sum += instance->globalMatrix.X.w; }
  void EndDraw(const NODE *, void *) override {}
  float sum = 0;
};
template <class BASE, class NODE, class INSTANCE> class GroupSink : public Sink<BASE, NODE, INSTANCE> {
 public:
  void BeginGroup(const NODE *, int32_t, void *) override {}
  void EndGroup(const NODE *, int32_t, void *) override {}
};

TEST(Simulation, MutatedNodeTreesPlayWithoutCrashOrLeak) {
  Case c{"mutated"};
  c.translationKind = 1, c.randomVelocity = true, c.vMin = {-1, 0, -1}, c.vMax = {1, 1, 1};
  c.interval = 0.5f, c.life = 10, c.forces = {{3, 20}, {2, 10, 1}, {8}}, c.uvAnimation = true, c.alphaCutoff = true;
  c.colorEasing = true;
  uqfx::Node first = SpriteNode(c);
  Case d{"second"};
  d.binding = 1, d.maxGeneration = 3, d.interval = 2, d.life = 5, d.fixed = {1, 0, 0};
  first.children.push_back(SpriteNode(d));
  first.killKind = 3;
  first.killWords = {uqfx::FloatWord(0), uqfx::FloatWord(0), uqfx::FloatWord(0), uqfx::FloatWord(6), 0};
  uqfx::Node plain = SpriteNode(d);
  plain.type = 0;
  // Gives the ribbon, track, ring and model renderers set below nodes to draw, beside the sprites
  // of the first tree.
  for (int32_t type : {3, 4, 5, 6}) {
    uqfx::Node strip = SpriteNode(d);
    strip.type = type;
    strip.maxGeneration = 4;
    plain.children.push_back(strip);
  }
  uqfx::Effect e;
  e.version = PY_EFFECT_VERSION_MAX;
  e.randomSeed = 9;
  e.nodes = uqfx::RootNode({uqfx::WriteNode(first, PY_EFFECT_VERSION_MAX), uqfx::WriteNode(plain, PY_EFFECT_VERSION_MAX)});
  const std::vector<uint8_t> original = uqfx::WriteEffect(e);
  // Holds because the node records are written last. The damage leaves everything before this
  // offset as it is.
  const size_t nodesAt = original.size() - e.nodes.size();

  // Only the node records are damaged: the effect's header stays readable.
  std::mt19937 rng(20261213);
  damagedfiles::DamageSpec spec;
  spec.keep = nodesAt;
  using damagedfiles::Edit;
  spec.edits = {Edit::Byte, Edit::Bit, Edit::Extreme, Edit::Cut, Edit::Word};
  // Taken after the original bytes are built. Each round's effect and manager end with their
  // scope, so the count must be back at this value after the loop.
  const long long before = fxtest::LiveAllocations();
  int loaded = 0;
  for (int iteration = 0; iteration < 400; ++iteration) {
    const std::vector<uint8_t> bytes = damagedfiles::Damage(original, rng, spec);
    {
      CountedPtr<LoadedEffect> effect = LoadedEffect::Create(Setting::Create(), bytes.data(), int32_t(bytes.size()));
      // Refusing a damaged file is a valid outcome; the round ends and is not counted as loaded.
      if (!effect) continue;
      ++loaded;
      CountedPtr<Manager> manager = Manager::Create(600);
      manager->SetSpriteRenderer(CountedPtr<SpriteRenderer>(new RecordingSprites()));
      manager->SetRibbonRenderer(CountedPtr<RibbonRenderer>(new GroupSink<RibbonRenderer, RibbonNodeParams, RibbonInstanceParams>()));
      manager->SetTrackRenderer(CountedPtr<TrackRenderer>(new GroupSink<TrackRenderer, TrackNodeParams, TrackInstanceParams>()));
      manager->SetModelRenderer(CountedPtr<ModelRenderer>(new Sink<ModelRenderer, ModelNodeParams, ModelInstanceParams>()));
      manager->SetRingRenderer(CountedPtr<RingRenderer>(new Sink<RingRenderer, RingNodeParams, RingInstanceParams>()));
      const int32_t h = manager->Play(effect, Float3(1, 2, 3), 0);
      // A second handle on the same effect, so two sets of instances share the damaged nodes.
      manager->Play(effect, Float3(), 2);
      for (int m = 0; m < 25; ++m) {
        if (m == 10) manager->SendTrigger(h, 1);
        manager->Update(1.0f);
        manager->Draw(fxtest::DrawEverything());
      }
      // The handle has already been updated 25 times, so this asks for a frame that lies behind
      // it. The update after the stop lets the manager process the stopped effect before it is
      // destroyed.
      manager->UpdateHandleToFrame(h, 3);
      manager->StopEffect(h);
      manager->Update(1.0f);
    }
  }
  // Without a minimum the test could pass with nearly every file refused and hardly anything
  // played.
  EXPECT_GT(loaded, 40);
  EXPECT_EQ(fxtest::LiveAllocations(), before);
}

}  // namespace
