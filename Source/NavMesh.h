// The navigation mesh: one polygon per triangle of the stage's ground, linked to the polygons it
// shares a vertex with, each with its walkable flag and the path-search state of the A* search.
#pragma once

#include <vector>

#include "Quenra.h"

// ---- Records ------------------------------------------------------------------------------------

struct NavVertex {
  int index = -1;  // position in creation order, also its number in the graph file
  VEC3F position = {0.0f, 0.0f, 0.0f};
};

struct NavPolygon {
  std::vector<NavVertex *> vertices;  // corners in order; each at most once
  int index = -1;
  VEC3F center = {0.0f, 0.0f, 0.0f};
  NavPolygon *parent = nullptr;  // search state
  std::vector<NavPolygon *> neighbours;  // share a vertex; no duplicates, never itself
  float heuristic = -1.0f;  // search state; -1 not computed
  float cost = 0.0f;        // search state
  int pathUsers = 0;        // enemy paths through it
  bool enabled = false;     // walkable
  bool reachable = false;   // reachable from the player over enabled polygons
  uint32_t debugColour = 0xFFFFFF;

  // Horizontal test (x and z): the point lies strictly on the same side of every edge. A point on
  // the line through an edge is outside; a polygon of fewer than 2 vertices contains nothing.
  bool ContainsPoint(VEC3F point) const;
  // center = the average of the vertex positions (added to the current center, so call it once on a
  // fresh polygon); nothing without vertices.
  void UpdateCenter();
  // Nothing for itself or a polygon already listed.
  void AddNeighbour(NavPolygon *other);
  std::vector<NavPolygon *> GetEnabledNeighbours() const;
};
