// 3D primitives of the graphics front end: the one-pixel 3D line, lit spheres, capsules and cones
// tessellated into VERTEX3D lists, caller lists of lit vertices, and Graphs drawn as camera-facing
// billboards. They draw through the hardware back end only.
#pragma once

#include <cstdint>

#include "QnGraphicsPrimitive.h"
#include "QnMath.h"
#include "Quenra.h"  // the module's public functions

// ---- Constants ----------------------------------------------------------------------------------

enum GRAPHICS_SOLID_KIND : int32_t {
  GRAPHICS_SOLID_SPHERE = 0,
  GRAPHICS_SOLID_CAPSULE = 1,
  GRAPHICS_SOLID_CONE = 2,
};

// One indexed list addresses at most this many vertices (16-bit indices).
static constexpr int GRAPHICS_SOLID_MAX_VERTICES = 65536;

// ---- Records ------------------------------------------------------------------------------------

// A tessellated solid in one block: vertices, then the sine and cosine tables, then the indices.
struct GRAPHICS_SOLID_MESH {
  void *Block;  // Memory_Free releases everything
  VERTEX3D *Vertices;
  int32_t VertexCount;
  uint16_t *Indices;
  int32_t IndexCount;
  int32_t PrimitiveType;  // PRIMITIVE_TRIANGLELIST filled, PRIMITIVE_LINELIST wire frame
};

// What a solid is built from: the two points (the sphere's centre in A; the capsule's hemisphere
// centres; the cone's apex in A and base centre in B), the radius and the colours.
struct GRAPHICS_SOLID_DESC {
  int32_t Kind;
  VEC3D A, B;
  double Radius;
  int32_t Divisions;
  uint32_t Diffuse, Specular;
  int32_t Fill;
};

// ---- Functions ----------------------------------------------------------------------------------

// Counts of a solid for a division count (clamped to 0 and to what 16-bit indices can address).
int Graphics_Solid_Counts(int kind, int divisions, int fill, int *vertexCount, int *indexCount);
// The largest division count whose vertices 16-bit indices can address.
int Graphics_Solid_MaxDivisions(int kind);
// Tessellates a solid; 0, or -1 when its block cannot be allocated or the solid has no axis (a cone
// whose apex is its base centre). The caller frees mesh->Block.
int Graphics_Solid_Build(const GRAPHICS_SOLID_DESC *desc, GRAPHICS_SOLID_MESH *mesh);

// What a list of lit vertices lets the back ends leave out: no vertex has a specular colour (its
// alpha is no colour); every diffuse alpha is 255; every vertex has the first one's diffuse colour.
bool Graphics_Vertex3D_NoSpecular(const VERTEX3D *vertices, int count);
bool Graphics_Vertex3D_Opaque(const VERTEX3D *vertices, int count);
bool Graphics_Vertex3D_OneColour(const VERTEX3D *vertices, int count);
