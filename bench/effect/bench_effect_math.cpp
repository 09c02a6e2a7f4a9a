// The effect library's math against Eigen and GLM on the same inputs: normalising 3-vectors (the
// library uses the processor's reciprocal-square-root estimate), multiplying and decomposing affine
// transforms, and PolySinCos against the C library's sinf/cosf (speed and largest error against
// double precision). Then dynamic equations: evaluations per second of a loaded equation against the
// same expression compiled. Prints rates and ratios.

#include <Eigen/Geometry>
#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>
#define GLM_ENABLE_EXPERIMENTAL
#include <glm/gtx/matrix_decompose.hpp>

#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include "BenchTiming.h"
#include "PyMath.h"
#include "PyScript.h"
#include "UqEffectWriter.h"

using namespace Pyrelith;

namespace {

// Items in each timed call. Callers pass this same count to BestRates as the work done per call,
// so a loop that handles a different number must pass its own count, as the multiply section does
// with N - 1.
constexpr int N = 4096;
// Each timed loop stores its sum here. A volatile store has to happen, so the compiler cannot drop
// the loop that produced the sum.
volatile float g_sink;

// Takes rates in items per second and prints them in millions. The ratio is library over peer, so
// 200e6 against 100e6 prints x2.00 and a value above 1 means the library is faster. The second
// peer is printed only when nameB is given.
void Report(const char *what, double library, double peerA, const char *nameA, double peerB = 0,
            const char *nameB = nullptr) {
  std::printf("%-34s library %9.1f M/s   %s %9.1f M/s (x%.2f)", what, library / 1e6, nameA, peerA / 1e6,
              library / peerA);
  if (nameB != nullptr) std::printf("   %s %9.1f M/s (x%.2f)", nameB, peerB / 1e6, library / peerB);
  std::printf("\n");
}

}  // namespace

int main() {
  // A fixed seed gives the same random sequence on each run, so rates from two runs are measured
  // on equal inputs.
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> u(-10.0f, 10.0f);
  std::vector<Vec3f> vecs(N);
  std::vector<Eigen::Vector3f> evecs(N);
  std::vector<glm::vec3> gvecs(N);
  for (int i = 0; i < N; ++i) {
    // Drawn once and then stored three times, so that the three libraries work on identical
    // vectors.
    const float x = u(rng), y = u(rng), z = u(rng);
    vecs[size_t(i)] = Vec3f(x, y, z);
    evecs[size_t(i)] = Eigen::Vector3f(x, y, z);
    gvecs[size_t(i)] = glm::vec3(x, y, z);
  }

  // ---- Normalise ----
  double maxError = 0;
  // The length of each result is taken in double precision, so that rounding in the measurement
  // does not blur the small error of the single-precision result. A perfect unit vector would give
  // 0.
  for (int i = 0; i < N; ++i) {
    const Vec3f v = vecs[size_t(i)].Normalize();
    const double l = std::sqrt(double(v.x) * v.x + double(v.y) * v.y + double(v.z) * v.z);
    maxError = std::max(maxError, std::fabs(l - 1));
  }
  auto libNormCall = [&] {
    float s = 0;
    for (const Vec3f &v : vecs) s += v.Normalize().x;
    g_sink = s;
  };
  auto eigenNormCall = [&] {
    float s = 0;
    for (const Eigen::Vector3f &v : evecs) s += v.normalized().x();
    g_sink = s;
  };
  auto glmNormCall = [&] {
    float s = 0;
    for (const glm::vec3 &v : gvecs) s += glm::normalize(v).x;
    g_sink = s;
  };
  // The rates are read back in the order of this list: library, Eigen, GLM. Reordering the entries
  // means reordering the reads below.
  const std::vector<double> libNormRates =
      bench::BestRates(0.2, {{N, libNormCall}, {N, eigenNormCall}, {N, glmNormCall}});
  const double libNorm = libNormRates[0];
  const double eigenNorm = libNormRates[1];
  const double glmNorm = libNormRates[2];
  Report("normalise (vectors)", libNorm, eigenNorm, "Eigen", glmNorm, "GLM");
  std::printf("  library's largest length error (rsqrt estimate): %.2e\n", maxError);

  // ---- Affine multiply ----
  std::vector<Affine3f> mats(N);
  std::vector<Eigen::Affine3f> emats(N);
  std::vector<glm::mat4> gmats(N);
  for (int i = 0; i < N; ++i) {
    const float ax = u(rng), ay = u(rng), az = u(rng);
    // With u between -10 and 10, each scale lies between 1 and 2. No axis is flattened or
    // mirrored, which keeps the decomposition further down well defined.
    const Vec3f s(1 + std::fabs(u(rng)) * 0.1f, 1 + std::fabs(u(rng)) * 0.1f, 1 + std::fabs(u(rng)) * 0.1f);
    const Vec3f t(u(rng), u(rng), u(rng));
    const Affine3f m = Affine3f::FromScaleRotationTranslation(s, Affine3f::RotationZXY(az, ax, ay), t);
    mats[size_t(i)] = m;
    Eigen::Matrix4f e = Eigen::Matrix4f::Identity();
    glm::mat4 g(1.0f);
    // X, Y and Z are the matrix rows, with the translation in w. Eigen is indexed by row and
    // column, GLM by column first, so m.X.w goes to e(0, 3) and to g[3][0]. The fourth row stays 0
    // 0 0 1 from the identity matrices.
    const Vec3f *rows[3] = {&m.X, &m.Y, &m.Z};
    for (int r = 0; r < 3; ++r) {
      const float row[4] = {rows[r]->x, rows[r]->y, rows[r]->z, rows[r]->w};
      for (int c = 0; c < 4; ++c) {
        e(r, c) = row[c];
        g[c][r] = row[c];
      }
    }
    emats[size_t(i)] = Eigen::Affine3f(e);
    gmats[size_t(i)] = g;
  }
  auto libMulCall = [&] {
    float s = 0;
    // Each matrix is multiplied with its neighbour, so 4096 matrices give 4095 products. The
    // element summed is the x translation, which the Eigen and GLM loops read as (0, 3) and
    // [3][0].
    for (int i = 0; i + 1 < N; ++i) s += Affine3f::Multiply(mats[size_t(i)], mats[size_t(i) + 1]).X.w;
    g_sink = s;
  };
  auto eigenMulCall = [&] {
    float s = 0;
    // The operands are swapped against the library call: in a column-vector product the right-hand
    // matrix acts first, so matrix i has to stand on the right.
    for (int i = 0; i + 1 < N; ++i) s += (emats[size_t(i) + 1] * emats[size_t(i)]).matrix()(0, 3);
    g_sink = s;
  };
  auto glmMulCall = [&] {
    float s = 0;
    for (int i = 0; i + 1 < N; ++i) s += (gmats[size_t(i) + 1] * gmats[size_t(i)])[3][0];
    g_sink = s;
  };
  const double products = N - 1;
  const std::vector<double> libMulRates =
      bench::BestRates(0.2, {{products, libMulCall}, {products, eigenMulCall}, {products, glmMulCall}});
  const double libMul = libMulRates[0];
  const double eigenMul = libMulRates[1];
  const double glmMul = libMulRates[2];
  // The three agree on one product (the library applies its first argument first).
  const Affine3f lp = Affine3f::Multiply(mats[0], mats[1]);
  const Eigen::Affine3f ep = emats[1] * emats[0];
  // Prints the y translation of the same product from all three. The values are for the reader to
  // compare; a mismatch does not stop the run.
  std::printf("  check: library %.5f, Eigen %.5f, GLM %.5f\n", lp.Y.w, ep.matrix()(1, 3), (gmats[1] * gmats[0])[3][1]);
  Report("affine multiply (products)", libMul, eigenMul, "Eigen", glmMul, "GLM");

  // ---- Decompose ----
  auto libDecCall = [&] {
    float s = 0;
    Vec3f scale, translation;
    Affine3f rotation;
    for (const Affine3f &m : mats) {
      m.Decompose(scale, rotation, translation);
      // Adding one element of the scale and one of the rotation makes both results count. The sums
      // are not comparable between libraries, since GLM returns the rotation as a quaternion.
      s += scale.x + rotation.X.x;
    }
    g_sink = s;
  };
  auto eigenDecCall = [&] {
    float s = 0;
    Eigen::Matrix3f rotation, scaling;
    for (const Eigen::Affine3f &m : emats) {
      // Yields the rotation and a full scaling matrix through a singular value decomposition, and
      // leaves the translation in m.
      m.computeRotationScaling(&rotation, &scaling);
      s += scaling(0, 0) + rotation(0, 0);
    }
    g_sink = s;
  };
  auto glmDecCall = [&] {
    float s = 0;
    glm::vec3 scale, translation, skew;
    glm::quat rotation;
    glm::vec4 perspective;
    for (const glm::mat4 &m : gmats) {
      glm::decompose(m, scale, rotation, translation, skew, perspective);
      s += scale.x + rotation.x;
    }
    g_sink = s;
  };
  const std::vector<double> libDecRates = bench::BestRates(0.2, {{N, libDecCall}, {N, eigenDecCall}, {N, glmDecCall}});
  const double libDec = libDecRates[0];
  const double eigenDec = libDecRates[1];
  const double glmDec = libDecRates[2];
  Report("decompose (matrices)", libDec, eigenDec, "Eigen SVD", glmDec, "GLM");

  // ---- PolySinCos ----
  std::vector<float> angles(N);
  // Angles from -20 to 20 radians, a little over three turns each way, so the timed inputs are not
  // confined to one turn.
  for (int i = 0; i < N; ++i) angles[size_t(i)] = u(rng) * 2.0f;
  // Largest errors against double precision, inside one turn and over ten turns each way.
  double sinError = 0, cosError = 0, libcError = 0, sinNear = 0, cosNear = 0;
  // Steps of a ten-thousandth of pi: i = 10000 is pi and i = 200000 is 20 pi.
  for (int i = -200000; i <= 200000; ++i) {
    const float a = float(i) * 1e-4f * 3.14159265f;
    float s, c;
    PolySinCos(a, s, c);
    // The reference takes the angle already rounded to float, so only the error of the function
    // counts, not that of forming the angle.
    const double es = std::fabs(double(s) - std::sin(double(a))), ec = std::fabs(double(c) - std::cos(double(a)));
    sinError = std::max(sinError, es);
    cosError = std::max(cosError, ec);
    if (i >= -10000 && i <= 10000) sinNear = std::max(sinNear, es), cosNear = std::max(cosNear, ec);
    libcError = std::max(libcError, std::fabs(double(std::sin(a)) - std::sin(double(a))));
  }
  auto libSinCall = [&] {
    float acc = 0, s, c;
    for (float a : angles) {
      PolySinCos(a, s, c);
      acc += s + c;
    }
    g_sink = acc;
  };
  auto libcSinCall = [&] {
    float acc = 0;
    // With a float argument std::sin and std::cos choose their single-precision overloads, so this
    // times sinf and cosf.
    for (float a : angles) acc += std::sin(a) + std::cos(a);
    g_sink = acc;
  };
  auto glmSinCall = [&] {
    float acc = 0;
    for (float a : angles) acc += glm::sin(a) + glm::cos(a);
    g_sink = acc;
  };
  const std::vector<double> libSinRates = bench::BestRates(0.2, {{N, libSinCall}, {N, libcSinCall}, {N, glmSinCall}});
  const double libSin = libSinRates[0];
  const double libcSin = libSinRates[1];
  const double glmSin = libSinRates[2];
  Report("PolySinCos (sin+cos pairs)", libSin, libcSin, "sinf/cosf", glmSin, "GLM");
  std::printf("  largest error on [-pi, pi]: sin %.2e, cos %.2e; on [-20pi, 20pi]: sin %.2e, cos %.2e (sinf %.2e)\n",
              sinNear, cosNear, sinError, cosError, libcError);

  // ---- Dynamic equations ----
  // (sin(time) x input0 + input1 x 2) - local0, in eight operations.
  uqfx::Equation e;
  // Registers 0 to 5; the last one holds the result, which becomes output 0.
  e.registerCount = 6;
  e.outputs[0] = 5;
  auto op = [](int32_t code, std::vector<int32_t> in, std::vector<int32_t> out, std::vector<uint32_t> attr = {}) {
    uqfx::Instruction i;
    i.opcode = code;
    i.inputs = std::move(in);
    i.outputs = std::move(out);
    i.attributes = std::move(attr);
    return i;
  };
  // Each instruction writes a register of its own, and later ones read only registers already
  // written. Register 0 holds the sine, 1 its product with input 0, 2 the constant 2, 3 input 1
  // doubled, 4 the sum and 5 the difference.
  e.instructions = {op(21, {PY_OPERAND_TIME}, {0}),
                    op(3, {0, PY_OPERAND_DYNAMIC_INPUT}, {1}),
                    op(0, {}, {2}, {uqfx::FloatBits(2.0f)}),
                    op(3, {PY_OPERAND_DYNAMIC_INPUT + 1, 2}, {3}),
                    op(1, {1, 3}, {4}),
                    op(2, {4, PY_OPERAND_LOCAL_INPUT}, {5})};
  const std::vector<uint8_t> code = uqfx::WriteEquation(e);
  InternalScript script;
  if (!script.LoadCode(code.data(), int32_t(code.size()))) {
    std::printf("equation failed to load\n");
    return 1;
  }
  // With time 0.5 the sine is about 0.479426; times 1.5 gives 0.719138, adding -0.25 x 2 leaves
  // 0.219138, and subtracting 0.125 gives about 0.094138.
  const float inputs[4] = {1.5f, -0.25f, 0, 0};
  const float local[5] = {0.125f, 0, 0, 0, 0};
  float result[4];
  float time = 0.5f;
  script.Evaluate(result, inputs, &time, local, nullptr, nullptr, nullptr);
  const float compiledCheck = std::sin(time) * inputs[0] + inputs[1] * 2 - local[0];
  std::printf("  check: equation %.6f, compiled %.6f\n", result[0], compiledCheck);
  auto eqRateCall = [&] {
    float acc = 0;
    for (int i = 0; i < N; ++i) {
      // Time advances with each evaluation, from 0 to 65.52, and the compiled loop steps through
      // the same times.
      float t = float(i) * 0.016f;
      acc += script.Evaluate(result, inputs, &t, local, nullptr, nullptr, nullptr)[0];
    }
    g_sink = acc;
  };
  // Volatile copies force a fresh read of the inputs on each pass, so the compiler cannot fold
  // these known values into the compiled expression.
  volatile float in0 = inputs[0], in1 = inputs[1], l0 = local[0];
  auto compiledRateCall = [&] {
    float acc = 0;
    for (int i = 0; i < N; ++i) acc += std::sin(float(i) * 0.016f) * in0 + in1 * 2 - l0;
    g_sink = acc;
  };
  const std::vector<double> eqRateRates = bench::BestRates(0.2, {{N, eqRateCall}, {N, compiledRateCall}});
  const double eqRate = eqRateRates[0];
  const double compiledRate = eqRateRates[1];
  Report("equation evaluations (6 ops)", eqRate, compiledRate, "compiled");
  return 0;
}
