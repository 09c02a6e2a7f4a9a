// The manifests that the build's fixture scripts write: one fixture a line, its cells split by '|'.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fixturemanifest {

// The lines of a manifest that have exactly columns cells; other lines (and a missing file) give none.
inline std::vector<std::vector<std::string>> ReadRows(const std::filesystem::path &file, size_t columns) {
  std::vector<std::vector<std::string>> rows;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> cells;
    std::stringstream split(line);
    std::string cell;
    while (std::getline(split, cell, '|')) cells.push_back(cell);
    if (cells.size() == columns) rows.push_back(std::move(cells));
  }
  return rows;
}

}  // namespace fixturemanifest
