// Writing the game's data files safely: every file of a set is first written whole beside its
// target, and the targets are replaced only when every write succeeded, so a failed save leaves the
// old files as they were. Paths are code page 932, relative to the working directory; missing
// folders are created.
#pragma once

#include <string>
#include <vector>

struct DataFileWrite {
  std::string path;
  std::string bytes;
};

// True when every file was written and replaced; false at once when a target is read-only.
bool WriteDataFiles(const std::vector<DataFileWrite> &files);
// True when the file's status can be read (it exists); false too for a path that does not convert.
bool DataFileExists(const std::string &path);
// "\n" line ends as the platform's text mode writes them ("\r\n").
std::string WithPlatformLineEnds(const std::string &text);
