#!/usr/bin/env bash
# Runs the importer benchmark under Wine (it writes the files) and assimp, built natively from
# Debian's package, importing the same PMX and .x files, in alternating rounds (UQ_BENCH_ROUNDS, 5 by
# default), and prints each side's best round and the ratios. Installs libassimp-dev when missing.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
if ! dpkg-query -W -f='${Status}' libassimp-dev 2>/dev/null | grep -q 'install ok installed'; then
  [ "$(id -u)" = 0 ] || { echo "install libassimp-dev first (needs root)" >&2; exit 1; }
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q libassimp-dev >/dev/null
fi
build="${UQ_BUILD_DIR:-$root/build}"
out="$build/bench-native/loaders"
mkdir -p "$out"
ours_once() {
  "$root/scripts/wine-run.sh" "$build/bench/loaders/bench_loaders.exe" "$(winepath -w "$out" 2>/dev/null || echo "$out")" | tr -d '\r'
}
ours=$(ours_once)
echo "$ours" | grep -v '^RESULT'
g++ -std=c++20 -O2 -I "$root/bench/common" -x c++ - -o "$out/assimp_peer" $(pkg-config --cflags --libs assimp) <<'CPP'
#include <assimp/cimport.h>
#include <assimp/scene.h>
#include <cstdio>
#include "BenchTiming.h"
int main(int argc, char **argv) {
  for (int i = 1; i < argc; ++i) {
    unsigned vertices = 0;
    const double s = bench::BestSeconds(3, [&] {
      const aiScene *scene = aiImportFile(argv[i], 0);
      vertices = 0;
      for (unsigned m = 0; scene != nullptr && m < scene->mNumMeshes; ++m) vertices += scene->mMeshes[m]->mNumVertices;
      aiReleaseImport(scene);
    });
    std::printf("%s %.2f %u\n", argv[i], s * 1e3, vertices);
  }
}
CPP
# Side by side: rounds alternate between the library and assimp (each round is itself the best of
# three loads), and each side keeps its best round.
rounds="${UQ_BENCH_ROUNDS:-5}"
best() { awk -v a="$1" -v b="$2" 'BEGIN{print (a == "" || b + 0 < a + 0) ? b : a}'; }
pmx_ours="" x_ours="" pmx_peer="" x_peer=""
for round in $(seq "$rounds"); do
  [ "$round" = 1 ] || ours=$(ours_once)
  pmx_ours=$(best "$pmx_ours" "$(echo "$ours" | sed -n 's/.*pmx_ms=\([0-9.]*\).*/\1/p')")
  x_ours=$(best "$x_ours" "$(echo "$ours" | sed -n 's/.* x_ms=\([0-9.]*\).*/\1/p')")
  peer=$("$out/assimp_peer" "$out/big.pmx" "$out/big.x" 2>&1 | head -c 2000)
  pmx_peer=$(best "$pmx_peer" "$(echo "$peer" | awk 'NR==1{print $2}')")
  x_peer=$(best "$x_peer" "$(echo "$peer" | awk 'NR==2{print $2}')")
done
echo "$peer" | awk '{printf "assimp %s: %u vertices\n", $1, $3}'
echo "best of $rounds alternating rounds: PMX library $pmx_ours ms, assimp $pmx_peer ms; .x library $x_ours ms, assimp $x_peer ms"
awk -v a="$pmx_ours" -v b="$pmx_peer" 'BEGIN{printf "PMX: library / assimp (time) = %.2f, speed = %.2f of assimp\n", a/b, b/a}'
awk -v a="$x_ours" -v b="$x_peer" 'BEGIN{printf ".x: library / assimp (time) = %.2f, speed = %.2f of assimp\n", a/b, b/a}'
