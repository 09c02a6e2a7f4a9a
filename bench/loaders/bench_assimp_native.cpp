// The importer benchmark's peer, built natively against Debian's assimp: each file named on the
// command line imported into a scene (no post-processing) and released, the best of three (one in a
// smoke run); prints the file, milliseconds and the vertices of its meshes. bench/loaders/run.sh
// alternates runs of it with the library's importers.

#include <assimp/cimport.h>
#include <assimp/scene.h>

#include <cstdio>

#include "BenchTiming.h"

int main(int argc, char **argv) {
  for (int i = 1; i < argc; ++i) {
    unsigned vertices = 0;
    const double seconds = bench::BestSeconds(3, [&] {
      const aiScene *scene = aiImportFile(argv[i], 0);
      vertices = 0;
      for (unsigned m = 0; scene != nullptr && m < scene->mNumMeshes; ++m) vertices += scene->mMeshes[m]->mNumVertices;
      aiReleaseImport(scene);
    });
    std::printf("%s %.2f %u\n", argv[i], seconds * 1e3, vertices);
  }
  return 0;
}
