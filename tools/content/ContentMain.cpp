// content_gen <output root>: writes the sample stage, characters and tables below <root>/data.
// Textures and sounds come from media.py beside it.

#include <cstdio>
#include <exception>

#include "Content.h"

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <output root>\n", argv[0]);
    return 2;
  }
  try {
    content::SetOutputRoot(argv[1]);
    content::WriteStage();
    content::WriteCharacters();
    content::WriteTables();
  } catch (const std::exception &e) {
    std::fprintf(stderr, "content_gen: %s\n", e.what());
    return 1;
  }
  return 0;
}
