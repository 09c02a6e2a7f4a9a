// The navigation graph of a stage built from its ground model: a fixture .mv1 written by the model
// writer in tools/ (a sloped grid of shared corners), loaded by the model module on the recording
// graphics back end, read through its polygon list into polygons and merged vertices, written as the
// graph file and read back; then polygons blocked by a stage wall and A* paths across the blocked
// ground checked against Dijkstra.

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "FileBytes.h"
#include "ModelFolderTest.h"
#include "DataError.h"
#include "NavMesh.h"
#include "NavTestSupport.h"
#include "QnBase.h"
#include "QnChar.h"
#include "QnModel.h"
#include "RecordingBackEnd.h"
#include "ResourceCache.h"
#include "UqMv1.h"
#include "UqMv1Builder.h"
#include "stageObjectManager.h"

namespace {

namespace fs = std::filesystem;

constexpr int GRID_W = 10, GRID_H = 8;
constexpr float STEP = 100.0f;

// Ground heights rise along x so that no two corners are alike by accident.
VEC3F Corner(int x, int z) { return VEC3F{x * STEP, x * 7.5f - z * 2.0f, z * STEP}; }

// The grid's triangles as the model holds them (corner order of each triangle).
std::vector<VEC3F> GroundTriangles() {
  std::vector<VEC3F> corners;
  for (int z = 0; z < GRID_H; ++z) {
    for (int x = 0; x < GRID_W; ++x) {
      corners.insert(corners.end(), {Corner(x, z), Corner(x, z + 1), Corner(x + 1, z + 1)});
      corners.insert(corners.end(), {Corner(x, z), Corner(x + 1, z + 1), Corner(x + 1, z)});
    }
  }
  return corners;
}

std::vector<uint8_t> GroundModelFile() {
  UqMv1::Builder b;
  const int frame = b.AddFrame("Ground");
  const int material = b.AddMaterial("Soil", {0.5f, 0.4f, 0.3f, 1.0f});
  std::vector<UqMv1::BuildVertex> vertices;
  for (int z = 0; z <= GRID_H; ++z) {
    for (int x = 0; x <= GRID_W; ++x) {
      UqMv1::BuildVertex v;
      const VEC3F p = Corner(x, z);
      v.position = {p.x, p.y, p.z};
      v.normal = {0, 1, 0};
      vertices.push_back(v);
    }
  }
  auto at = [](int x, int z) { return z * (GRID_W + 1) + x; };
  std::vector<int> indices;
  for (int z = 0; z < GRID_H; ++z) {
    for (int x = 0; x < GRID_W; ++x) {
      indices.insert(indices.end(), {at(x, z), at(x, z + 1), at(x + 1, z + 1)});
      indices.insert(indices.end(), {at(x, z), at(x + 1, z + 1), at(x + 1, z)});
    }
  }
  b.AddMesh(frame, material, vertices, indices);
  return UqMv1::Write(b.Finish());
}

class NavGroundModelTest : public ModelFolderTest {
 protected:
  void SetUp() override {
    StartIn("nav_ground_model");
    if (HasFatalFailure()) return;
    for (const char *file : {"data/csv/Stage0.csv", "data/csv/Stage0_0.bin", "data/model/stage/Ground/Stage0.mv1"}) {
      fs::remove(file);
    }
    fs::create_directories("data/model/stage/Ground");
    fs::create_directories("data/csv");
    const std::vector<uint8_t> file = GroundModelFile();
    filebytes::WriteBytes("data/model/stage/Ground/Stage0.mv1", file);
  }
};

TEST_F(NavGroundModelTest, GraphFromTheGroundModelThenBlockedAndSearched) {
  const std::vector<VEC3F> triangles = GroundTriangles();
  NavMeshManager mesh;
  mesh.Load(0, 0);
  ASSERT_EQ(mesh.polygons.size(), triangles.size() / 3);
  EXPECT_EQ(mesh.vertices.size(), size_t((GRID_W + 1) * (GRID_H + 1))) << "shared corners are one vertex";
  for (size_t i = 0; i < mesh.polygons.size(); ++i) {
    const NavPolygon *polygon = mesh.polygons[i];
    EXPECT_EQ(polygon->index, int(i));
    ASSERT_EQ(polygon->vertices.size(), 3u);
    for (int k = 0; k < 3; ++k) {
      const VEC3F want = triangles[i * 3 + size_t(k)], got = polygon->vertices[size_t(k)]->position;
      EXPECT_NEAR(got.x, want.x, 1e-3f) << i << " " << k;
      EXPECT_NEAR(got.y, want.y, 1e-3f) << i << " " << k;
      EXPECT_NEAR(got.z, want.z, 1e-3f) << i << " " << k;
    }
    // An inner triangle touches 12 others by a corner or an edge.
    const int x = int(i / 2) % GRID_W, z = int(i / 2) / GRID_W;
    if (x > 0 && x < GRID_W - 1 && z > 0 && z < GRID_H - 1) { EXPECT_EQ(polygon->neighbours.size(), 12u) << i; }
  }
  ASSERT_TRUE(fs::exists("data/csv/Stage0.csv")) << "the graph is written for the next run";
  for (const NavPolygon *polygon : mesh.polygons) EXPECT_FALSE(polygon->enabled) << "no flag file";

  // A wall across the middle, open at both ends: the polygons under it are blocked.
  StageObjectManager stage;
  StageObjectData row;
  row.position = {500, -50, 400};
  row.collisionKind = STAGE_COLLISION_BOX;
  row.topPosition = {330, 200, 15};
  row.bottomPosition = {-330, 0, -15};
  row.fixed = true;
  stage.objects.push_back(new StageObject(row, -1));
  mesh.stageObjects = &stage;
  mesh.BlockPolygons();
  mesh.MarkReachable(Corner(1, 1));
  int blocked = 0;
  for (const NavPolygon *polygon : mesh.polygons) {
    blocked += !polygon->enabled;
    // Centres inside the wall's footprint belong to blocked polygons.
    if (std::fabs(polygon->center.x - 500) < 300 && std::fabs(polygon->center.z - 400) < 15) {
      EXPECT_FALSE(polygon->enabled);
    }
    if (polygon->enabled) { EXPECT_TRUE(polygon->reachable) << "the wall leaves the ground in one piece"; }
  }
  EXPECT_GT(blocked, 20);
  EXPECT_LT(blocked, 60);
  ASSERT_TRUE(mesh.WriteFlags());

  // The stage as the next run reads it: graph file and flags give the same graph.
  NavMeshManager again;
  again.Load(0, 0);
  ASSERT_EQ(again.polygons.size(), mesh.polygons.size());
  for (size_t i = 0; i < mesh.polygons.size(); ++i) {
    EXPECT_EQ(again.polygons[i]->enabled, mesh.polygons[i]->reachable);
    EXPECT_EQ(again.polygons[i]->neighbours.size(), mesh.polygons[i]->neighbours.size());
  }

  // Paths across the wall against Dijkstra over the same costs.
  std::mt19937 random(4242);
  std::vector<NavPolygon *> open;
  for (NavPolygon *polygon : again.polygons) {
    if (polygon->enabled) open.push_back(polygon);
  }
  int crossings = 0;
  for (int query = 0; query < 200; ++query) {
    NavPolygon *start = open[random() % open.size()];
    NavPolygon *goal = open[random() % open.size()];
    const double best = navtest::Dijkstra(again.polygons, start, goal);
    ASSERT_GE(best, 0.0);
    std::deque<NavPolygon *> path;
    AStarSearch(again.pathSearch.get(), start, goal, &path);
    ASSERT_FALSE(path.empty());
    double cost = 0;
    for (size_t i = 1; i < path.size(); ++i) {
      ASSERT_TRUE(path[i]->enabled);
      // No crowds here: a step costs the distance from its polygon's centre to the goal's.
      const VEC3F d = {goal->center.x - path[i]->center.x, goal->center.y - path[i]->center.y,
                       goal->center.z - path[i]->center.z};
      cost += std::sqrt(double(d.x) * d.x + double(d.y) * d.y + double(d.z) * d.z);
    }
    EXPECT_NEAR(cost, best, 1e-3 * (1 + best)) << query;
    crossings += (start->center.z - 400) * (goal->center.z - 400) < 0;
    // The crowd count raised along the path would change the next query's costs; keep them apart.
    for (NavPolygon *polygon : again.polygons) polygon->pathUsers = 0;
  }
  EXPECT_GT(crossings, 50);
}

}  // namespace
