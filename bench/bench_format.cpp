// Throughput of the library's printf engine against the C runtime's own formatting (msvcrt's
// _snprintf, not MinGW's slower replacement that std::snprintf maps to) and std::to_chars, and of the
// 4x4 matrix product and inverse against plain reference code of the same precision (a triple loop,
// Gauss-Jordan with pivoting), every side out of line. Each figure is the best of five rounds in which
// the sides take turns; prints the time per call and the ratios library / peer. The C runtime here is
// Wine's msvcrt.

#include <stdio.h>

#include <charconv>
#include <cstdarg>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "BenchTiming.h"
#include "QnCharFormat.h"
#include "QnMath.h"

namespace {

// Results are folded in here so that the optimizer must keep the calls that produced them;
// volatile makes every read and write happen.
volatile double g_sink;

// One round of a side: calls calls of f, in nanoseconds per call.
template <typename F> std::function<double()> PerCall(int calls, F f) {
  // The count and f are captured by value because the returned function runs after PerCall has
  // returned. Each round restarts i at 0, so all rounds and all sides see the same inputs.
  return [calls, f]() mutable {
    // The clock is read around the whole loop, not around each call, which would swamp calls of a
    // few nanoseconds.
    const double seconds = bench::Seconds([&] {
      for (int i = 0; i < calls; ++i) f(i);
    });
    return seconds * 1e9 / calls;
  };
}

// Nanoseconds per call of each side, the best of five rounds in which the sides take turns.
std::vector<double> NanosecondsPerCall(const std::vector<std::function<double()>> &sides) {
  // Callers read the result by a side's position in the list, so ns[0] belongs to the library
  // throughout.
  return bench::Alternate(5, sides, false);
}

void Report(const char *what, double library, double peer, const char *peerName) {
  // A ratio below 1 means the library is faster: 50 ns against 100 ns prints 0.50.
  std::printf("%-34s library %8.1f ns   %-14s %8.1f ns   ratio %5.2f\n", what, library, peerName, peer, library / peer);
}

void Report2(const char *what, double library, double peer, const char *peerName, double peer2) {
  std::printf("%-34s library %8.1f ns   %-14s %8.1f ns   ratio %5.2f   to_chars %8.1f ns   ratio %5.2f\n", what,
              library, peerName, peer, library / peer, peer2, library / peer2);
}

// One row of the printf table. kind must agree with the conversions in format, since it picks the
// variadic arguments that are passed; floatForm is read for kind 1 only and hex for kind 0 only.
struct FormatCase {
  const char *name;
  const char *format;
  int kind;  // 0 int, 1 double, 2 string, 3 mixed
  std::chars_format floatForm;  // std::to_chars form of a double case
  int hex;                      // integer cases: to_chars base 16
};

// The peers, out of line like the library's engine.
__attribute__((noinline)) int CrtFormat(char *buffer, const char *format, ...) {
  va_list args;
  va_start(args, format);
  // The limit is fixed at 256, so the caller's buffer must hold at least that many characters.
  const int n = _vsnprintf(buffer, 256, format, args);
  va_end(args);
  return n;
}

// Serves kinds 0 and 1 only; any other kind would fall into the double branch.
__attribute__((noinline)) int ToChars(char *buffer, const FormatCase &c, int i, double d) {
  std::to_chars_result r;
  // The end is buffer + 255 because to_chars writes no terminator and one byte must stay free for
  // it. It does not pad either: 7919 gives 1eef where %08x gives 00001eef.
  if (c.kind == 0)
    r = std::to_chars(buffer, buffer + 255, i, c.hex ? 16 : 10);
  else
    r = std::to_chars(buffer, buffer + 255, d, c.floatForm, c.format[1] == '.' ? 3 : 6);
  *r.ptr = 0;
  // The length leaves out the terminator, as printf's return value does.
  return int(r.ptr - buffer);
}

void BenchFormat() {
  const FormatCase cases[] = {
      {"%d", "%d", 0, std::chars_format::general, 0},
      {"%08x", "%08x", 0, std::chars_format::general, 1},
      {"%f", "%f", 1, std::chars_format::fixed, 0},
      {"%.3f", "%.3f", 1, std::chars_format::fixed, 0},
      {"%g", "%g", 1, std::chars_format::general, 0},
      {"%e", "%e", 1, std::chars_format::scientific, 0},
      {"%s", "%s", 2, std::chars_format::general, 0},
      {"%-20s", "%-20s", 2, std::chars_format::general, 0},
      {"log line: %s %d %5.2f", "frame %d: %s took %5.2f ms", 3, std::chars_format::general, 0},
  };
  const char *words[] = {"Umbraquill", "stage", "ObjectStage0.csv", "player"};
  char buffer[256];
  for (const FormatCase &c : cases) {
    // who: 0 the library, 1 the C runtime, 2 std::to_chars (numbers only).
    auto run = [&](int who) {
      // who is copied because it is a parameter of run and is gone when the rounds start; c, words
      // and buffer outlive them and are held by reference.
      return PerCall(200000, [&, who](int i) {
        // Runs from 0.001 to 1368.631 and repeats every 1000 calls, so the digits vary and the
        // value is never zero.
        double d = (i % 1000) * 1.37 + 0.001;
        // The mask relies on words having exactly four entries.
        const char *w = words[i & 3];
        int n = 0;
        if (who == 2) {
          // The multiplier spreads the values over many digit counts; the largest, 199999 * 7919 =
          // 1583792081, still fits an int.
          n = ToChars(buffer, c, i * 7919, d);
        } else {
          // Each kind needs its own call because the argument types must match the format; the
          // mixed case passes int, string, double in the order its format names them.
          switch (c.kind) {
            case 0: n = who == 0 ? Char_FormatBuf(65001, 0, 65001, 1200, buffer, 256, c.format, i * 7919)
                                 : CrtFormat(buffer, c.format, i * 7919); break;
            case 1: n = who == 0 ? Char_FormatBuf(65001, 0, 65001, 1200, buffer, 256, c.format, d)
                                 : CrtFormat(buffer, c.format, d); break;
            case 2: n = who == 0 ? Char_FormatBuf(65001, 0, 65001, 1200, buffer, 256, c.format, w)
                                 : CrtFormat(buffer, c.format, w); break;
            default: n = who == 0 ? Char_FormatBuf(65001, 0, 65001, 1200, buffer, 256, c.format, i, w, d)
                                  : CrtFormat(buffer, c.format, i, w, d); break;
          }
        }
        g_sink = g_sink + n + buffer[0];
      });
    };
    // Only the numeric kinds have a to_chars side; strings and the mixed line are compared with
    // the C runtime alone.
    if (c.kind <= 1) {
      const std::vector<double> ns = NanosecondsPerCall({run(0), run(1), run(2)});
      Report2(c.name, ns[0], ns[1], "Wine's msvcrt", ns[2]);
    } else {
      const std::vector<double> ns = NanosecondsPerCall({run(0), run(1)});
      Report(c.name, ns[0], ns[1], "Wine's msvcrt");
    }
  }
  // Wide output with a narrow string argument, converted on the way (no C peer does this).
  wchar_t wide[256];
  // The two sides spell the narrow string argument differently: %S for the library, %hs for the
  // runtime.
  const std::vector<double> wideNs = NanosecondsPerCall(
      {PerCall(200000,
               [&](int i) { g_sink = g_sink + Char_FormatBuf(1200, 1, 932, 1200, wide, 256, L"%S=%d", "name", i); }),
       PerCall(200000, [&](int i) { g_sink = g_sink + _snwprintf(wide, 256, L"%hs=%d", "name", i); })});
  Report("wide %S=%d (932 argument)", wideNs[0], wideNs[1], "Wine's _snwprintf");
}

template <class M>
__attribute__((noinline)) void RefProduct(const M &a, const M &b, M *out) {
  // The product is built in a local and copied at the end, so out may be the same matrix as a or
  // b.
  M t;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) {
      // Multiplying an element by 0 gives s the matrix's own element type; a plain 0 would make it
      // an int and cut off the fractions.
      auto s = a.m[0][0] * 0;
      for (int k = 0; k < 4; ++k) s += a.m[r][k] * b.m[k][c];
      t.m[r][c] = s;
    }
  *out = t;
}

template <class M, class T>
__attribute__((noinline)) bool RefInverse(const M &in, M *out) {
  // The left half starts as the input and the right half as the identity. Row operations that turn
  // the left half into the identity turn the right half into the inverse.
  T a[4][8];
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 8; ++j) a[i][j] = j < 4 ? in.m[i][j] : (j - 4 == i ? T(1) : T(0));
  for (int col = 0; col < 4; ++col) {
    // The row with the largest magnitude in this column, from the diagonal down, becomes the
    // pivot, which keeps rounding errors small.
    int pivot = col;
    for (int r = col + 1; r < 4; ++r)
      if (std::fabs(a[r][col]) > std::fabs(a[pivot][col])) pivot = r;
    // A zero here means the rest of the column is zero too, so the matrix is singular; out is left
    // untouched. The test is exact, so a nearly singular matrix still goes through.
    if (a[pivot][col] == 0) return false;
    for (int j = 0; j < 8; ++j) std::swap(a[col][j], a[pivot][j]);
    // Taken before the loop, which overwrites a[col][col] with 1.
    T p = 1 / a[col][col];
    for (int j = 0; j < 8; ++j) a[col][j] *= p;
    // Rows above the pivot are cleared as well as those below, so no back substitution is needed.
    for (int r = 0; r < 4; ++r) {
      if (r == col) continue;
      // Copied first, because the loop clears a[r][col] at j == col and the later columns still
      // need the factor.
      T f = a[r][col];
      for (int j = 0; j < 8; ++j) a[r][j] -= f * a[col][j];
    }
  }
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) out->m[i][j] = a[i][j + 4];
  return true;
}

void BenchMatrix() {
  // Must stay a power of two in step with the & 255 masks below.
  constexpr int kCount = 256;
  static MAT4F matrices[kCount], results[kCount];
  static MAT4D doubles[kCount], doubleResults[kCount];
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> dist(-2, 2);
  for (int i = 0; i < kCount; ++i) {
    // Adding 4 puts the diagonal between 2 and 6 while the other elements stay between -2 and 2,
    // which makes a singular matrix unlikely.
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c) matrices[i].m[r][c] = dist(rng) + (r == c ? 4.0f : 0.0f);
    // The doubles hold the same values, so both precisions work on the same matrices.
    Mat4D_SetFromMat4F(&doubles[i], &matrices[i]);
  }
  auto sinkOf = [](const MAT4F &m) { g_sink = g_sink + m.m[3][3]; };
  std::vector<double> ns =
      NanosecondsPerCall({PerCall(2000000,
                                  [&](int i) {
                                    // The second operand is the next matrix, wrapping from 255 to
                                    // 0. Sources are never written, so every round repeats the
                                    // same products.
                                    Mat4F_SetProduct(&results[i & 255], &matrices[i & 255], &matrices[(i + 1) & 255]);
                                    sinkOf(results[i & 255]);
                                  }),
                          PerCall(2000000, [&](int i) {
                            RefProduct(matrices[i & 255], matrices[(i + 1) & 255], &results[i & 255]);
                            sinkOf(results[i & 255]);
                          })});
  Report("Mat4F_SetProduct", ns[0], ns[1], "triple loop");
  ns = NanosecondsPerCall({PerCall(2000000,
                                   [&](int i) {
                                     Mat4D_SetProduct(&doubleResults[i & 255], &doubles[i & 255],
                                                      &doubles[(i + 1) & 255]);
                                     g_sink = g_sink + doubleResults[i & 255].m[0][0];
                                   }),
                           PerCall(2000000, [&](int i) {
                             RefProduct(doubles[i & 255], doubles[(i + 1) & 255], &doubleResults[i & 255]);
                             g_sink = g_sink + doubleResults[i & 255].m[0][0];
                           })});
  Report("Mat4D_SetProduct", ns[0], ns[1], "triple loop");
  // Inverses run half as many calls as products; the figures stay comparable because they are per
  // call.
  ns = NanosecondsPerCall({PerCall(1000000,
                                   [&](int i) {
                                     Mat4F_SetInverse(&results[i & 255], &matrices[i & 255]);
                                     sinkOf(results[i & 255]);
                                   }),
                           PerCall(1000000, [&](int i) {
                             // The return value is not looked at; for a singular input the slot
                             // would keep its earlier contents.
                             RefInverse<MAT4F, float>(matrices[i & 255], &results[i & 255]);
                             sinkOf(results[i & 255]);
                           })});
  Report("Mat4F_SetInverse", ns[0], ns[1], "Gauss-Jordan");
  ns = NanosecondsPerCall({PerCall(1000000,
                                   [&](int i) {
                                     Mat4D_SetInverse(&doubleResults[i & 255], &doubles[i & 255]);
                                     g_sink = g_sink + doubleResults[i & 255].m[0][0];
                                   }),
                           PerCall(1000000, [&](int i) {
                             RefInverse<MAT4D, double>(doubles[i & 255], &doubleResults[i & 255]);
                             g_sink = g_sink + doubleResults[i & 255].m[0][0];
                           })});
  Report("Mat4D_SetInverse", ns[0], ns[1], "Gauss-Jordan");
}

}  // namespace

int main() {
  std::printf("printf engine (UTF-8 output) against the C runtime's _vsnprintf (Wine's msvcrt) and std::to_chars\n");
  BenchFormat();
  std::printf("\n4x4 matrices against plain reference code\n");
  BenchMatrix();
  return 0;
}
