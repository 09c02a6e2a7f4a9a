// The navigation mesh's files: loading a stage's graph and flags, the graph built from the ground
// model when its file is missing, the graph file read and written (every count and index checked,
// reported and passed over when it names nothing) and the walkable flags read and written. Calls:
// the CSV reader, the resource cache, the model module's polygon lists, the data file writer and the
// data error report, the log. State: none of its own.

#include "NavMesh.h"

#include <algorithm>
#include <cstdio>
#include <unordered_map>

#include "DataError.h"
#include "DataFiles.h"
#include "ResourceCache.h"
#include "csvReader.h"

// ---- Constants ----------------------------------------------------------------------------------

static const std::string NAV_GRAPH_PREFIX = "data/csv/Stage";
static const std::string NAV_GROUND_PREFIX = "data/model/stage/Ground/Stage";
static constexpr size_t NAV_FLAG_HEADER_BYTES = 4;
// A record is a 4-byte polygon index, one flag byte and three filler bytes.
static constexpr size_t NAV_FLAG_RECORD_BYTES = 8;

// ---- Internal functions -------------------------------------------------------------------------

// The triangles of frame 0 of the model, all its meshes, untransformed. Vertex numbers outside the
// list's vertices end the list as unusable.
static bool Nav_ModelGroundPolygons(int model, std::vector<VEC3F> *corners) {
  const MV1_POLY_LIST list = MV1GetPolyList(model, 0, 0, 0, -1);
  if (list.PolygonCount <= 0 || list.Polygons == nullptr || list.Vertices == nullptr) return false;
  corners->reserve(size_t(list.PolygonCount) * 3);
  for (int32_t p = 0; p < list.PolygonCount; ++p) {
    for (int k = 0; k < 3; ++k) {
      const int32_t v = list.Polygons[p].VertexIndex[k];
      if (v < 0 || v >= list.VertexCount) {
        corners->clear();
        return false;
      }
      // Corners are copied per triangle, so a shared vertex appears several times here;
      // BuildFromTriangles merges them.
      corners->push_back(list.Vertices[v].Position);
    }
  }
  return true;
}

// Columns count from 0 in the code and from 1 in reports, and the row is translated to its line in
// the file.
static std::string Nav_Where(const CsvReader &reader, int row, int column) {
  return DataErrorWhere(reader.GetPath(), reader.GetFileLine(row), column + 1);
}

// Lowest byte first, whatever the machine's own order: 258 becomes 02 01 00 00. Going through
// unsigned gives negative values a defined pattern, -1 being four FF bytes.
static void Nav_PutInt32(std::string &bytes, int32_t value) {
  const uint32_t u = uint32_t(value);
  for (int i = 0; i < 4; ++i) bytes.push_back(char((u >> (8 * i)) & 0xFF));
}

// The caller must make sure that four bytes exist from at. The cast to uint8_t stops a byte of
// 0x80 or more from being sign-extended over the higher bits.
static int32_t Nav_GetInt32(const std::string &bytes, size_t at) {
  uint32_t u = 0;
  for (int i = 0; i < 4; ++i) u |= uint32_t(uint8_t(bytes[at + size_t(i)])) << (8 * i);
  return int32_t(u);
}

// ---- Public functions ---------------------------------------------------------------------------

void NavMeshManager::Load(int stage, int variant) {
  const std::string flags = NAV_GRAPH_PREFIX + std::to_string(stage) + "_" + std::to_string(variant) + ".bin";
  // Compared before flagsPath is overwritten, otherwise the paths would always match and no flags
  // would be read.
  const bool readFlags = flags != flagsPath;
  flagsPath = flags;
  // Cutting at the first underscore turns "data/csv/Stage3_1.bin" into "data/csv/Stage3.csv", so
  // all variants of a stage share a graph. The prefix itself must therefore hold no underscore.
  const std::string graph = flags.substr(0, flags.find('_')) + ".csv";
  if (graph != graphPath) {
    Clear();
    graphPath = graph;
    CsvReader reader(graphPath);
    // Only a reader that is not ok leads to the ground model. A file that was read but refused by
    // ReadGraph leaves the graph empty and is not overwritten.
    if (reader.ok) {
      ReadGraph(reader);
    } else {
      BuildFromModel(NAV_GROUND_PREFIX + std::to_string(stage) + ".mv1");
      if (!polygons.empty()) WriteGraph();
    }
  }
  // Flags come last because they are matched by index against the polygons now loaded.
  if (readFlags) ReadFlags();
}

void NavMeshManager::BuildFromModel(const std::string &path) {
  std::vector<VEC3F> corners;
  const int model = LoadModelCached(path);
  if (model < 0 || !Nav_ModelGroundPolygons(model, &corners)) {
    ReportDataError(path + ": no ground polygons; the navigation graph stays empty");
    return;
  }
  BuildFromTriangles(corners);
}

// Row 0 holds the vertex count, the next rows one vertex each, and the remaining rows one polygon
// each: index, corner numbers, then neighbours. Neighbours are linked in a second pass, since a
// row may name a polygon further down.
bool NavMeshManager::ReadGraph(const CsvReader &reader) {
  Clear();
  const int rows = reader.GetLines();
  int vertexCount = -1;
  // One row is the count itself, so a file of 10 rows can declare at most 9 vertices.
  if (rows == 0 || !ParseIntText(reader.GetString(0, 0), &vertexCount) || vertexCount < 0 || vertexCount > rows - 1) {
    ReportDataError(Nav_Where(reader, 0, 0) + ": vertex count \"" + (rows > 0 ? reader.GetString(0, 0) : "") +
                    "\" does not fit the file's " + std::to_string(rows) + " rows; no graph");
    return false;
  }
  std::unordered_map<int, NavVertex *> vertexByIndex;
  for (int row = 1; row <= vertexCount; ++row) {
    NavVertex vertex;
    int column = 0;
    bool ok = ParseIntText(reader.GetString(row, 0), &vertex.index);
    // column follows the cell being parsed, so the report names the one that failed: a bad y stops
    // at column 2.
    if (ok) column = 1, ok = ParseFloatText(reader.GetString(row, 1), &vertex.position.x);
    if (ok) column = 2, ok = ParseFloatText(reader.GetString(row, 2), &vertex.position.y);
    if (ok) column = 3, ok = ParseFloatText(reader.GetString(row, 3), &vertex.position.z);
    if (!ok) {
      ReportDataError(Nav_Where(reader, row, column) + ": \"" + reader.GetString(row, column) +
                      "\" is not a number; vertex ignored");
      continue;
    }
    vertices.push_back(vertex);
    // Polygons keep these pointers, which stay valid because a deque does not move its elements
    // when it grows at the back. When an index repeats, emplace keeps the first vertex.
    vertexByIndex.emplace(vertex.index, &vertices.back());
  }
  std::unordered_map<int, NavPolygon *> polygonByIndex;
  // One polygon per remaining row: 12 rows with 4 vertices reserve 7. Rows rejected below leave
  // part of the block unused.
  ReservePolygons(size_t(rows - vertexCount - 1));
  for (int row = vertexCount + 1; row < rows; ++row) {
    int index = 0;
    if (!ParseIntText(reader.GetString(row, 0), &index)) {
      ReportDataError(Nav_Where(reader, row, 0) + ": polygon \"" + reader.GetString(row, 0) +
                      "\" is not a number; row ignored");
      continue;
    }
    NavPolygon *polygon = NewPolygon();
    polygon->index = index;
    std::string list = reader.GetString(row, 1);
    // Each number must be closed by an underscore, as WriteGraph writes it: "0_1_2_" gives three
    // corners, while "0_1_2" gives two because the tail is not read.
    for (size_t cut = list.find('_'); cut != std::string::npos; cut = list.find('_')) {
      const std::string field = list.substr(0, cut);
      list.erase(0, cut + 1);
      int vertexIndex = 0;
      auto it = ParseIntText(field, &vertexIndex) ? vertexByIndex.find(vertexIndex) : vertexByIndex.end();
      if (it == vertexByIndex.end()) {
        ReportDataError(Nav_Where(reader, row, 1) + ": vertex \"" + field + "\" names no vertex; left out");
        continue;
      }
      if (std::find(polygon->vertices.begin(), polygon->vertices.end(), it->second) == polygon->vertices.end()) {
        polygon->vertices.push_back(it->second);
      }
    }
    polygon->UpdateCenter();
    polygons.push_back(polygon);
    // If an index repeats, both polygons stay in the list but neighbour cells resolve to the
    // first.
    polygonByIndex.emplace(index, polygon);
  }
  for (NavPolygon *polygon : polygons) {
    // The row follows from the polygon's index, not its place in the list: with 4 vertices,
    // polygon 2 reads row 7. Computing in 64 bits keeps a huge index from overflowing before the
    // range check.
    const int64_t row = int64_t(vertexCount) + 1 + int64_t(polygon->index);
    if (row <= vertexCount || row >= rows) {
      ReportDataError(reader.GetPath() + ": polygon " + std::to_string(polygon->index) +
                      " has no neighbour row in the file; no neighbours");
      continue;
    }
    for (int column = 2;; ++column) {
      const std::string cell = reader.GetString(int(row), column);
      // The first empty cell ends the list, so cells after a gap are not read.
      if (cell.empty()) break;
      int neighbour = 0;
      auto it = ParseIntText(cell, &neighbour) ? polygonByIndex.find(neighbour) : polygonByIndex.end();
      if (it == polygonByIndex.end()) {
        ReportDataError(Nav_Where(reader, int(row), column) + ": neighbour \"" + cell + "\" names no polygon; skipped");
        continue;
      }
      polygon->AddNeighbour(it->second);
    }
  }
  // The centre tree needs final centres and the complete polygon list, so this comes after both
  // passes.
  FinishBuild();
  return true;
}

bool NavMeshManager::WriteGraph() const {
  std::string text = std::to_string(vertices.size()) + ",\n";
  for (const NavVertex &vertex : vertices) {
    text += std::to_string(vertex.index) + "," + FormatFloatText(vertex.position.x) + "," +
            FormatFloatText(vertex.position.y) + "," + FormatFloatText(vertex.position.z) + ",\n";
  }
  for (const NavPolygon *polygon : polygons) {
    text += std::to_string(polygon->index) + ",";
    // The underscore follows the last number too, because ReadGraph takes only what stands before
    // one.
    for (const NavVertex *vertex : polygon->vertices) text += std::to_string(vertex->index) + "_";
    text += ",";
    for (const NavPolygon *neighbour : polygon->neighbours) text += std::to_string(neighbour->index) + ",";
    text += "\n";
  }
  if (WriteDataFiles({{graphPath, text}})) return true;
  Log_PrintfSjis("NavMesh: \"%s\" could not be written", graphPath.c_str());
  return false;
}

void NavMeshManager::ReadFlags() {
  std::wstring wide;
  if (!Cp932PathToWide(flagsPath, &wide)) return;
  FILE *file = _wfopen(wide.c_str(), L"rb");
  // A flag file that cannot be opened is not reported; the polygons keep the flags they have.
  if (file == nullptr) return;
  std::string bytes;
  char chunk[4096];
  size_t read = 0;
  while ((read = std::fread(chunk, 1, sizeof(chunk), file)) > 0) bytes.append(chunk, read);
  std::fclose(file);
  if (bytes.size() < NAV_FLAG_HEADER_BYTES) {
    ReportDataError(flagsPath + ": shorter than its record count; no flags");
    return;
  }
  const int32_t count = Nav_GetInt32(bytes, 0);
  // Only whole records count: 30 bytes hold (30 - 4) / 8 = 3, and the 2 bytes left over are
  // ignored.
  const uint64_t present = (uint64_t(bytes.size()) - NAV_FLAG_HEADER_BYTES) / NAV_FLAG_RECORD_BYTES;
  // A negative count reads every record present, with a report; a count below the number present
  // silently leaves the rest unread.
  uint64_t records = count < 0 ? 0 : uint64_t(count);
  if (count < 0 || records > present) {
    ReportDataError(flagsPath + ": " + std::to_string(count) + " records given, " + std::to_string(present) +
                    " present; the present ones are read");
    records = present;
  }
  // Indices come from the graph file and may repeat, so each maps to a list and all its polygons
  // get the flag.
  std::unordered_map<int, std::vector<NavPolygon *>> byIndex;
  for (NavPolygon *polygon : polygons) byIndex[polygon->index].push_back(polygon);
  for (uint64_t i = 0; i < records; ++i) {
    const size_t at = NAV_FLAG_HEADER_BYTES + size_t(i) * NAV_FLAG_RECORD_BYTES;
    auto it = byIndex.find(Nav_GetInt32(bytes, at));
    if (it == byIndex.end()) continue;
    const bool flag = bytes[at + 4] != 0;
    // The file stores one flag, reachable, and it sets both here. A polygon that was enabled but
    // not reached when the flags were written therefore comes back as not enabled.
    for (NavPolygon *polygon : it->second) polygon->enabled = polygon->reachable = flag;
  }
}

bool NavMeshManager::WriteFlags() const {
  std::string bytes;
  Nav_PutInt32(bytes, int32_t(polygons.size()));
  for (const NavPolygon *polygon : polygons) {
    Nav_PutInt32(bytes, polygon->index);
    bytes.push_back(char(polygon->reachable ? 1 : 0));
    // Fills the record to 8 bytes, the stride ReadFlags steps by; two polygons make a file of 4 +
    // 2 * 8 = 20 bytes.
    bytes.append(3, '\0');
  }
  if (WriteDataFiles({{flagsPath, bytes}})) return true;
  Log_PrintfSjis("NavMesh: \"%s\" could not be written", flagsPath.c_str());
  return false;
}
