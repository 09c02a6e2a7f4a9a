// The navigation mesh: one polygon per triangle of the stage's ground, linked to the polygons it
// shares a vertex with, each with its walkable flag and the count of enemy paths through it. The
// graph and its centre index are built once (from ground triangles or the graph file); path queries
// keep their state in the query object (NavMeshQuery.h), never in the polygons.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "GameObject.h"
#include "NavMeshQuery.h"
#include "Quenra.h"

class CameraManager;
class CsvReader;
class StageObjectManager;

// ---- Constants ----------------------------------------------------------------------------------

// A* searches allowed between two updates of the navigation mesh, shared by all path requests.
static constexpr int NAV_SEARCHES_PER_FRAME = 4;
// Corners closer than this on every axis are one vertex.
static constexpr float NAV_VERTEX_MERGE = 1e-6f;
// A stage object this close to a polygon's centre (and the nearest visible one) can stand on it.
static constexpr float NAV_OBJECT_RADIUS = 100.0f;
static constexpr uint32_t NAV_CONNECTION_COLOUR = 0xFFFF00;
static constexpr uint32_t NAV_POINT_COLOUR = 0x00FF00;
static constexpr uint32_t NAV_POLYGON_COLOUR = 0xFFFFFF;
static constexpr float NAV_POINT_RADIUS = 10.0f;
static constexpr int NAV_POINT_DIVISIONS = 4;

// ---- Records ------------------------------------------------------------------------------------

struct NavVertex {
  int index = -1;  // position in creation order, also its number in the graph file
  VEC3F position = {0.0f, 0.0f, 0.0f};
};

struct NavPolygon {
  std::vector<NavVertex *> vertices;  // corners in order; each at most once
  int index = -1;                     // its number in the graph and flag files
  // Its position in the mesh's polygon list, given by the build: where a query keeps its state for
  // it. -1 for a polygon no mesh has numbered.
  int slot = -1;
  VEC3F center = {0.0f, 0.0f, 0.0f};
  bool enabled = false;    // walkable
  bool reachable = false;  // reachable from the player over enabled polygons
  int pathUsers = 0;       // enemy paths through it
  std::vector<NavPolygon *> neighbours;  // share a vertex; no duplicates, never itself
  uint32_t debugColour = 0xFFFFFF;

  // Horizontal test (x and z): the point lies strictly on the same side of every edge. A point on
  // the line through an edge is outside; a polygon of fewer than 2 vertices, or without area,
  // contains nothing.
  bool ContainsPoint(VEC3F point) const;
  // center = the average of the vertex positions (added to the current center, so call it once on a
  // fresh polygon); nothing without vertices.
  void UpdateCenter();
  // Nothing for itself or a polygon already listed.
  void AddNeighbour(NavPolygon *other);
  std::vector<NavPolygon *> GetEnabledNeighbours() const;
};

// A bounding-volume tree over the polygons' centres, built with the graph, so that finding the
// polygon nearest to a point visits the boxes around it rather than every polygon. Nodes are in
// depth-first order: an inner node's first child follows it, `second` names the other.
struct NavCentreTree {
  struct Node {
    float low[3], high[3];  // box of the centres below
    int32_t first = 0;      // leaf: its first entry
    int32_t count = 0;      // leaf: its number of entries; 0 for an inner node
    int32_t second = 0;     // inner node: its second child
  };
  std::vector<Node> nodes;
  std::vector<int32_t> slots;   // polygon slots in leaf order
  std::vector<VEC3F> centres;   // their centres, in the same order
  size_t polygonCount = 0;      // the polygons it was built for
  // False when a centre is not a finite number: distances to it would not order, and lookups scan.
  bool usable = false;
};

// The squared distance between two points, in the order the nearest-polygon rule computes it.
inline float NavDistanceSquared(VEC3F a, VEC3F b) {
  const float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
  return dx * dx + dy * dy + dz * dz;
}

class NavMeshManager : public GameObject {
 public:
  NavMeshManager();
  ~NavMeshManager() override;

  // ---- Building (NavMesh.cpp) ----
  // The graph from triangle corners (three per triangle): shared corners become one vertex,
  // polygons that share a vertex are neighbours.
  void BuildFromTriangles(const std::vector<VEC3F> &corners);
  void Clear();

  // ---- Files (NavMeshFiles.cpp) ----
  // Loads the graph of a stage ("data/csv/Stage" + N + ".csv", built from the ground model and
  // written when missing) and its walkable flags (+ "_" + M + ".bin"). The same stage and variant
  // again does nothing; another stage replaces the graph.
  void Load(int stage, int variant);
  // Reads a graph file; false (graph left empty) when its vertex count does not fit the file. Rows
  // and cells that do not convert or name nothing are reported and passed over.
  bool ReadGraph(const CsvReader &reader);
  bool WriteGraph() const;
  // Walkable flags: records of polygon index and flag; a count larger than the file is cut to the
  // records present, with a report.
  void ReadFlags();
  // Writes every polygon's reachable flag; true when the file was replaced.
  bool WriteFlags() const;

  // ---- Queries (NavMeshQuery.cpp) ----
  // The path between the enabled polygons nearest to from and to; refused (ok false, empty) once the
  // frame's searches are used up. Empty too when no path exists.
  std::deque<NavPolygon *> FindPath(VEC3F from, VEC3F to, bool &ok);
  // The enabled polygon whose centre is nearest to point (three dimensions, the first of equals), or
  // null when none is enabled.
  NavPolygon *NearestEnabledPolygon(VEC3F point) const;
  // The same answer from a walk over every polygon, which the centre tree stands in for.
  NavPolygon *NearestEnabledPolygonByScan(VEC3F point) const;
  // Counts a search against the frame's budget; false once it is used up.
  bool TakeSearch();

  // ---- Flags and the debug window (NavMeshDebug.cpp) ----
  // Resets the search budget; while a scene has handed its camera manager and the window is shown,
  // the "NavMesh" window with its drawing switches and the button that regenerates the flags.
  void Update() override;
  // The reachable polygons (all with AllDraw) whose centres are in view: outlines, links, vertices.
  void Draw() override;
  // The segment a-b against the stage objects: -1 when its box touches none, else the exact line
  // test's code with the first object touched (greater than 0: blocked).
  int IsBlocked(VEC3F a, VEC3F b) const;
  // Polygons with a blocked edge, or with the nearest visible stage object standing inside them, are
  // not enabled; the others are.
  void BlockPolygons();
  // The "生成" button: every flag cleared, polygons blocked, reachability from the player of the
  // current scene, and the flag file written. False when the file could not be written.
  bool RegenerateFlags();
  // Flood fill of reachable over enabled polygons from the one nearest to position.
  void MarkReachable(VEC3F position);

  std::unique_ptr<NavPathSearch> pathSearch;
  CameraManager *cameraManager = nullptr;
  StageObjectManager *stageObjects = nullptr;
  std::deque<NavVertex> vertices;
  std::vector<NavPolygon *> polygons;  // owned
  NavCentreTree centreTree;
  std::string graphPath;
  std::string flagsPath;
  bool drawAll = false;
  bool drawPolygons = false;
  bool drawConnections = false;
  bool drawPoints = false;
  int searchesThisFrame = 0;
  bool showWindow = true;

 private:
  // Built and read graphs keep their polygons in one block, in list order, so that a search finds
  // the polygons around it side by side in memory rather than scattered among their own lists.
  std::unique_ptr<NavPolygon[]> polygonBlock_;
  size_t polygonBlockSize_ = 0;
  size_t polygonBlockUsed_ = 0;
  void BuildFromModel(const std::string &path);
  // A block for count polygons (Clear frees it), and the next polygon from it (a polygon of its own
  // once the block is used up).
  void ReservePolygons(size_t count);
  NavPolygon *NewPolygon();
  void NumberAndLink();
  // Slots and the centre tree for the polygons just built or read.
  void FinishBuild();
};
