// 3D primitives: the 3D line, lit spheres, capsules and cones, caller lists of lit vertices and
// billboards. A solid is tessellated in one block per call (vertices, sine and cosine tables,
// indices), freed before the call returns, and drawn as one indexed list of VERTEX3D through
// DrawIndexedVertices3D, which tints a copy of the vertices by draw bright and the blend parameter
// when these change the colours.
// Everything draws through the hardware back end and follows the common draw path's wrap (mask
// hooks, subtract emulation) over the whole draw area.
// Calls: QnGraphicsDraw (the wrap, the inactive wait), QnGraphicsDispatch, QnGraphicsSetting (the 3D
// and 2D device states), QnGraphicsGraph, QnGraphicsCreate (blend Graph size), QnColorCode, QnBase
// (sines), the software renderer's multiply table, QnMemory.
// State: none of its own; the vertex-colour work buffer in g_GraphicsSystem (LineBuffer), shared with
// the 2D lists.

#include "QnGraphicsPrimitive3D.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "QnBase.h"
#include "QnGraphics.h"
#include "QnGraphicsCreate.h"
#include "QnGraphicsDraw.h"
#include "QnGraphicsGraph.h"
#include "QnMemImg.h"
#include "QnMemory.h"
#include "QnMovie.h"

// ---- Constants ----------------------------------------------------------------------------------

static constexpr float SOLID_PI = 3.1415927f;
static constexpr float SOLID_HALF_PI = 1.5707964f;
static constexpr float SOLID_TWO_PI = 6.2831855f;
// Below these squared lengths an axis or a frame vector has no direction.
static constexpr double SOLID_CAPSULE_AXIS_MIN = 1e-11;
static constexpr double SOLID_CAPSULE_FRAME_MIN = 1.000000013351432e-10;
static constexpr double SOLID_CONE_FRAME_MIN = 1e-9;
static constexpr double SOLID_CONE_AXIS_MIN = 1e-7;

// ---- Records ------------------------------------------------------------------------------------

// A solid's shape counts: segments around the axis, rings, vertices and indices of both forms.
struct SOLID_COUNTS {
  int Segments, Rings;
  int64_t Vertices, FillIndices, WireIndices;
  int Latitudes;  // entries of the latitude table (0 for the cone)
};

// An orthonormal frame in floats: positions are origin + x X + y U + z Z.
struct SOLID_FRAME {
  VEC3F Origin, X, U, Z;
};

// ---- Internal functions -------------------------------------------------------------------------

static SOLID_COUNTS Solid_CountsOf(int kind, int64_t d) {
  SOLID_COUNTS c = {};
  const int64_t n = d + 4;
  c.Segments = int(n);
  if (kind == GRAPHICS_SOLID_SPHERE) {
    const int64_t m = d + 1;
    c.Rings = int(m);
    c.Latitudes = int(m);
    c.Vertices = m * n + 2;
    c.FillIndices = 6 * m * n;
    c.WireIndices = 2 * n * (2 * m + 1);
  } else if (kind == GRAPHICS_SOLID_CAPSULE) {
    const int64_t h = d + 2;
    c.Rings = int(2 * h);
    c.Latitudes = int(h);
    c.Vertices = 2 * h * n + 2;
    c.FillIndices = 12 * h * n;
    c.WireIndices = 2 * n * (4 * h + 1);
  } else {
    c.Rings = 1;
    c.Vertices = 3 * n;
    c.FillIndices = 6 * n - 6;
    c.WireIndices = 4 * n;
  }
  return c;
}

static int Solid_ClampDivisions(int kind, int divisions) {
  return std::clamp(divisions, 0, Graphics_Solid_MaxDivisions(kind));
}

static VEC3F Solid_Point(const SOLID_FRAME &f, float x, float y, float z) {
  return VEC3F{f.Origin.x + x * f.X.x + y * f.U.x + z * f.Z.x, f.Origin.y + x * f.X.y + y * f.U.y + z * f.Z.y,
               f.Origin.z + x * f.X.z + y * f.U.z + z * f.Z.z};
}

static VEC3F Solid_Direction(const SOLID_FRAME &f, float x, float y, float z) {
  return VEC3F{x * f.X.x + y * f.U.x + z * f.Z.x, x * f.X.y + y * f.U.y + z * f.Z.y, x * f.X.z + y * f.U.z + z * f.Z.z};
}

static VEC3D Solid_Cross(const VEC3D &a, const VEC3D &b) {
  return VEC3D{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

static double Solid_Dot(const VEC3D &a, const VEC3D &b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

static VEC3D Solid_Scale(const VEC3D &a, double s) { return VEC3D{a.x * s, a.y * s, a.z * s}; }

static VEC3F Solid_Float(const VEC3D &a) { return VEC3F{float(a.x), float(a.y), float(a.z)}; }

// The frame of an axis u (unit) with z = first × u, or fallback × u when that is too short, and
// x from the given product order; x and z normalised.
static void Solid_AxisFrame(const VEC3D &u, double minimum, bool xFromUZ, VEC3D *x, VEC3D *z) {
  *z = Solid_Cross(VEC3D{1.0, 0.0, 0.0}, u);
  if (Solid_Dot(*z, *z) < minimum) *z = Solid_Cross(VEC3D{0.0, 0.0, 1.0}, u);
  *x = xFromUZ ? Solid_Cross(u, *z) : Solid_Cross(*z, u);
  *x = Solid_Scale(*x, 1.0 / std::sqrt(Solid_Dot(*x, *x)));
  *z = Solid_Scale(*z, 1.0 / std::sqrt(Solid_Dot(*z, *z)));
}

// The writers of the rings: the top cap, bands between consecutive rings and the bottom cap.
struct SOLID_INDEX_WRITER {
  uint16_t *At;
  int N;
  void Triangle(int a, int b, int c) {
    *At++ = uint16_t(a);
    *At++ = uint16_t(b);
    *At++ = uint16_t(c);
  }
  void Line(int a, int b) {
    *At++ = uint16_t(a);
    *At++ = uint16_t(b);
  }
  void TopCap(int top) {
    for (int i = 0; i < N; ++i) Triangle(i, top, (i + 1) % N);
  }
  void Band(int upper, int lower) {
    for (int i = 0; i < N; ++i) {
      const int a = upper + i, b = upper + (i + 1) % N;
      const int c = lower + i, e = lower + (i + 1) % N;
      Triangle(a, b, c);
      Triangle(c, b, e);
    }
  }
  void BottomCap(int base, int bottom) {
    for (int i = 0; i < N; ++i) Triangle(base + (i + 1) % N, bottom, base + i);
  }
  // Meridians from the top pole through one vertex of each ring to the bottom pole, then the rings.
  void RingWires(int rings, int top, int bottom) {
    for (int i = 0; i < N; ++i) {
      Line(top, i);
      for (int k = 0; k + 1 < rings; ++k) Line(k * N + i, (k + 1) * N + i);
      Line((rings - 1) * N + i, bottom);
    }
    for (int k = 0; k < rings; ++k) {
      for (int i = 0; i + 1 < N; ++i) Line(k * N + i, k * N + i + 1);
      Line(k * N + N - 1, k * N);
    }
  }
};

static void Solid_SetVertex(VERTEX3D &v, VEC3F position, VEC3F normal, uint32_t diffuse, uint32_t specular) {
  v.Position = position;
  v.Normal = normal;
  v.Diffuse = diffuse;
  v.Specular = specular;
  v.u = v.v = v.su = v.sv = 0.0f;
}

// Sphere and capsule: rings of the latitude table around the frame's U axis. For the capsule the
// upper hemisphere sits on U = length and the lower one mirrors it below the origin.
static void Solid_BuildRings(const GRAPHICS_SOLID_DESC &d, const SOLID_FRAME &frame, float radius, float length,
                             const SOLID_COUNTS &c, const float *latSin, const float *latCos, const float *lonSin,
                             const float *lonCos, GRAPHICS_SOLID_MESH *mesh, uint32_t diffuse, uint32_t specular) {
  const int n = c.Segments;
  const bool capsule = d.Kind == GRAPHICS_SOLID_CAPSULE;
  const int h = c.Latitudes;
  VERTEX3D *v = mesh->Vertices;
  for (int k = 0; k < c.Rings; ++k) {
    // Capsule lower ring k mirrors upper ring h - 1 - k.
    const bool lower = capsule && k >= h;
    const int lat = lower ? h - 1 - (k - h) : k;
    const float sp = latSin[lat], cp = latCos[lat];
    for (int i = 0; i < n; ++i) {
      const float nx = cp * lonCos[i], nz = cp * lonSin[i];
      const float ny = lower ? -sp : sp;
      const float y = lower ? -radius * sp : (capsule ? length : 0.0f) + radius * sp;
      Solid_SetVertex(v[k * n + i], Solid_Point(frame, radius * nx, y, radius * nz), Solid_Direction(frame, nx, ny, nz),
                      diffuse, specular);
    }
  }
  const int top = c.Rings * n, bottom = top + 1;
  Solid_SetVertex(v[top], Solid_Point(frame, 0.0f, (capsule ? length : 0.0f) + radius, 0.0f),
                  Solid_Direction(frame, 0.0f, 1.0f, 0.0f), diffuse, specular);
  Solid_SetVertex(v[bottom], Solid_Point(frame, 0.0f, -radius, 0.0f), Solid_Direction(frame, 0.0f, -1.0f, 0.0f),
                  diffuse, specular);

  SOLID_INDEX_WRITER w = {mesh->Indices, n};
  if (d.Fill) {
    w.TopCap(top);
    for (int k = 0; k + 1 < c.Rings; ++k) w.Band(k * n, (k + 1) * n);
    w.BottomCap((c.Rings - 1) * n, bottom);
  } else {
    w.RingWires(c.Rings, top, bottom);
  }
}

static void Solid_BuildCone(const GRAPHICS_SOLID_DESC &d, const SOLID_FRAME &frame, float radius, float rho,
                            float alpha, const SOLID_COUNTS &c, const float *lonSin, const float *lonCos,
                            GRAPHICS_SOLID_MESH *mesh, uint32_t diffuse, uint32_t specular) {
  const int n = c.Segments;
  VERTEX3D *v = mesh->Vertices;
  const VEC3F apex = Solid_Float(d.A);
  const VEC3F down = Solid_Direction(frame, 0.0f, -1.0f, 0.0f);
  for (int i = 0; i < n; ++i) {
    // The frame's origin is the base centre; x along X, z along Z.
    const VEC3F ring = Solid_Point(frame, radius * lonSin[i], 0.0f, radius * lonCos[i]);
    const VEC3F side = Solid_Direction(frame, rho * lonSin[i], alpha, rho * lonCos[i]);
    Solid_SetVertex(v[i], ring, side, diffuse, specular);
    Solid_SetVertex(v[n + i], apex, side, diffuse, specular);
    Solid_SetVertex(v[2 * n + i], ring, down, diffuse, specular);
  }
  SOLID_INDEX_WRITER w = {mesh->Indices, n};
  if (d.Fill) {
    for (int i = 0; i < n; ++i) w.Triangle(i, n + i, (i + 1) % n);
    // The base from both ends of the ring in a zig-zag.
    w.Triangle(2 * n, 2 * n + 1, 3 * n - 1);
    int lo = 2 * n + 1, hi = 3 * n - 1;
    for (int t = 1; t < n - 2; ++t) {
      if (t % 2 == 1) {
        w.Triangle(hi, lo, lo + 1);
        ++lo;
      } else {
        w.Triangle(hi, lo, hi - 1);
        --hi;
      }
    }
  } else {
    for (int i = 0; i < n; ++i) w.Line(i, n + i);
    for (int i = 0; i + 1 < n; ++i) w.Line(2 * n + i, 2 * n + i + 1);
    w.Line(3 * n - 1, 2 * n);
  }
}

// The diffuse and specular vertex colours of a solid: blue, green, red, alpha in memory.
static void Solid_Colors(uint32_t diffuseCode, uint32_t specularCode, uint32_t *diffuse, uint32_t *specular) {
  const GRAPHICS_DRAW_SETTINGS &s = g_GraphicsSystem.DrawSettings;
  int r = 0, g = 0, b = 0;
  SplitColorCode(diffuseCode, &r, &g, &b);
  const uint32_t alpha = s.BlendMode != GRAPHICS_BLEND_NONE ? uint32_t(s.BlendParam & 0xFF) : 255u;
  *diffuse = alpha << 24 | uint32_t(r & 0xFF) << 16 | uint32_t(g & 0xFF) << 8 | uint32_t(b & 0xFF);
  SplitColorCode(specularCode, &r, &g, &b);
  *specular = uint32_t(r & 0xFF) << 16 | uint32_t(g & 0xFF) << 8 | uint32_t(b & 0xFF);
}

// The caller's vertices, or a copy in the work buffer with both colours tinted by draw bright and
// both alphas by the blend parameter; null when the buffer cannot grow.
static const VERTEX3D *Primitive3D_TintedVertices(const VERTEX3D *vertices, int count) {
  const GRAPHICS_DRAW_SETTINGS &s = g_GraphicsSystem.DrawSettings;
  const COLOR_RGBA8 &bright = s.DrawBright;
  const bool white = bright.r == 255 && bright.g == 255 && bright.b == 255;
  if (white && (s.BlendMode == GRAPHICS_BLEND_NONE || s.BlendParam == 255)) return vertices;
  VERTEX3D *copy = static_cast<VERTEX3D *>(Graphics_ReserveLineBuffer(count, sizeof(VERTEX3D)));
  if (copy == nullptr) return nullptr;
  const auto &mul = g_MemImgRenderState.MulTable;
  const int param = s.BlendMode == GRAPHICS_BLEND_NONE ? 255 : (s.BlendParam & 0xFF);
  auto tint = [&](uint32_t c) {
    const uint32_t b = uint32_t(mul[bright.b][c & 0xFF]), g = uint32_t(mul[bright.g][(c >> 8) & 0xFF]);
    const uint32_t r = uint32_t(mul[bright.r][(c >> 16) & 0xFF]), a = uint32_t(mul[param][c >> 24]);
    return a << 24 | r << 16 | g << 8 | b;
  };
  for (int i = 0; i < count; ++i) {
    copy[i] = vertices[i];
    copy[i].Diffuse = tint(vertices[i].Diffuse);
    copy[i].Specular = tint(vertices[i].Specular);
  }
  return copy;
}

static int Primitive3D_Enter3D(void) {
  if (g_GraphicsSystem.HardwareActive && !g_GraphicsSystem.DrawSettings.Applied3D) Graphics_State_Enter3DMode(0);
  return 0;
}

// The whole draw area: what the mask hooks and the subtract emulation of 3D drawing cover.
static RECT_I32 Primitive3D_Area(void) { return g_GraphicsSystem.DrawSettings.DrawArea; }

// Builds, draws and frees one solid; 0 whatever happened, as the solids report.
static int Primitive3D_DrawSolid(const GRAPHICS_SOLID_DESC &desc) {
  GRAPHICS_SOLID_MESH mesh = {};
  if (Graphics_Solid_Build(&desc, &mesh) < 0) return 0;
  DrawIndexedVertices3D(mesh.Vertices, mesh.VertexCount, mesh.Indices, mesh.IndexCount, mesh.PrimitiveType,
                        DRAW_VERTICES_NO_GRAPH, 1);
  Memory_Free(mesh.Block);
  return 0;
}

// ---- Tessellation -------------------------------------------------------------------------------

int Graphics_Solid_MaxDivisions(int kind) {
  // The largest d whose vertex count still fits 16-bit indices.
  switch (kind) {
    case GRAPHICS_SOLID_SPHERE: return 253;
    case GRAPHICS_SOLID_CAPSULE: return 178;
    case GRAPHICS_SOLID_CONE: return 21841;
    default: return 0;
  }
}

int Graphics_Solid_Counts(int kind, int divisions, int fill, int *vertexCount, int *indexCount) {
  if (kind < GRAPHICS_SOLID_SPHERE || kind > GRAPHICS_SOLID_CONE) return -1;
  const SOLID_COUNTS c = Solid_CountsOf(kind, Solid_ClampDivisions(kind, divisions));
  if (vertexCount != nullptr) *vertexCount = int(c.Vertices);
  if (indexCount != nullptr) *indexCount = int(fill ? c.FillIndices : c.WireIndices);
  return 0;
}

int Graphics_Solid_Build(const GRAPHICS_SOLID_DESC *desc, GRAPHICS_SOLID_MESH *mesh) {
  if (desc == nullptr || mesh == nullptr || desc->Kind < GRAPHICS_SOLID_SPHERE || desc->Kind > GRAPHICS_SOLID_CONE) {
    return -1;
  }
  *mesh = GRAPHICS_SOLID_MESH{};
  const GRAPHICS_SOLID_DESC &d = *desc;
  const SOLID_COUNTS c = Solid_CountsOf(d.Kind, Solid_ClampDivisions(d.Kind, d.Divisions));
  const int n = c.Segments;

  // The frame, in double precision, then in floats.
  SOLID_FRAME frame = {Solid_Float(d.A), {1.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f}, {0.0f, 0.0f, 1.0f}};
  float length = 0.0f, rho = 0.0f, alpha = 0.0f;
  if (d.Kind != GRAPHICS_SOLID_SPHERE) {
    const VEC3D axis = d.Kind == GRAPHICS_SOLID_CAPSULE ? VEC3D{d.B.x - d.A.x, d.B.y - d.A.y, d.B.z - d.A.z}
                                                        : VEC3D{d.A.x - d.B.x, d.A.y - d.B.y, d.A.z - d.B.z};
    const double squared = Solid_Dot(axis, axis);
    if (d.Kind == GRAPHICS_SOLID_CONE && !(squared >= SOLID_CONE_AXIS_MIN)) return -1;  // no axis to stand on
    if (d.Kind == GRAPHICS_SOLID_CAPSULE && squared < SOLID_CAPSULE_AXIS_MIN) {
      length = float(squared);
    } else {
      const double l = std::sqrt(squared);
      const VEC3D u = Solid_Scale(axis, 1.0 / l);
      VEC3D x, z;
      const bool capsule = d.Kind == GRAPHICS_SOLID_CAPSULE;
      Solid_AxisFrame(u, capsule ? SOLID_CAPSULE_FRAME_MIN : SOLID_CONE_FRAME_MIN, capsule, &x, &z);
      frame.X = Solid_Float(x), frame.U = Solid_Float(u), frame.Z = Solid_Float(z);
      length = float(l);
      if (!capsule) {
        frame.Origin = Solid_Float(d.B);
        const double slant = std::sqrt(squared + d.Radius * d.Radius);
        rho = float(l / slant);
        alpha = float(d.Radius / slant);
      }
    }
  }

  const int64_t indexCount = d.Fill ? c.FillIndices : c.WireIndices;
  const int64_t tableFloats = 2 * (int64_t(c.Latitudes) + n);
  const size_t bytes = size_t(c.Vertices) * sizeof(VERTEX3D) + size_t(tableFloats) * sizeof(float) +
                       size_t(indexCount) * sizeof(uint16_t);
  uint8_t *block = static_cast<uint8_t *>(MEMORY_ALLOC(bytes));
  if (block == nullptr) return -1;
  mesh->Block = block;
  mesh->Vertices = reinterpret_cast<VERTEX3D *>(block);
  mesh->VertexCount = int32_t(c.Vertices);
  float *tables = reinterpret_cast<float *>(block + size_t(c.Vertices) * sizeof(VERTEX3D));
  float *latSin = tables, *latCos = tables + c.Latitudes;
  float *lonSin = latCos + c.Latitudes, *lonCos = lonSin + n;
  mesh->Indices = reinterpret_cast<uint16_t *>(lonCos + n);
  mesh->IndexCount = int32_t(indexCount);
  mesh->PrimitiveType = d.Fill ? PRIMITIVE_TRIANGLELIST : PRIMITIVE_LINELIST;

  // Sphere latitudes step pi / (m + 1) down from the pole, the capsule's (pi / 2) / h to the equator.
  const float latStep = d.Kind == GRAPHICS_SOLID_SPHERE ? SOLID_PI / float(c.Latitudes + 1) : SOLID_HALF_PI / float(c.Latitudes);
  for (int j = 0; j < c.Latitudes; ++j) Base_SinCos(SOLID_HALF_PI - float(j + 1) * latStep, &latSin[j], &latCos[j]);
  const float lonStep = SOLID_TWO_PI / float(n);
  for (int i = 0; i < n; ++i) Base_SinCos(float(i) * lonStep, &lonSin[i], &lonCos[i]);

  uint32_t diffuse = 0, specular = 0;
  Solid_Colors(d.Diffuse, d.Specular, &diffuse, &specular);
  const float radius = float(d.Radius);
  if (d.Kind == GRAPHICS_SOLID_CONE) {
    Solid_BuildCone(d, frame, radius, rho, alpha, c, lonSin, lonCos, mesh, diffuse, specular);
  } else {
    Solid_BuildRings(d, frame, radius, length, c, latSin, latCos, lonSin, lonCos, mesh, diffuse, specular);
  }
  return 0;
}

// ---- Vertex lists --------------------------------------------------------------------------------

bool Graphics_Vertex3D_NoSpecular(const VERTEX3D *vertices, int count) {
  for (int i = 0; i < count; ++i) {
    if ((vertices[i].Specular & 0x00FFFFFFu) != 0) return false;
  }
  return true;
}

bool Graphics_Vertex3D_Opaque(const VERTEX3D *vertices, int count) {
  for (int i = 0; i < count; ++i) {
    if ((vertices[i].Diffuse >> 24) != 0xFFu) return false;
  }
  return true;
}

bool Graphics_Vertex3D_OneColour(const VERTEX3D *vertices, int count) {
  for (int i = 1; i < count; ++i) {
    if (vertices[i].Diffuse != vertices[0].Diffuse) return false;
  }
  return true;
}

// ---- Drawing ------------------------------------------------------------------------------------

int Draw3DLine(VEC3F p1, VEC3F p2, uint32_t color) {
  GRAPHICS_DRAW_SETTINGS &s = g_GraphicsSystem.DrawSettings;
  if (g_GraphicsSystem.Initialized == 0) return -1;
  if (s.DrawAreaEmpty) return 0;
  if (s.BlendGraph > 0) return -1;  // never drawn with a blend Graph
  Graphics_Draw_WaitWhileInactive();
  Primitive3D_Enter3D();
  const bool hardware = IsHardware3DActive() != 0;
  return Graphics_Draw_Run(
      hardware, Primitive3D_Area, [&]() { return Graphics_Hardware_Draw3DLine(p1, p2, color, 1); }, []() { return 0; });
}

int Draw3DSphereD(VEC3D centre, double radius, int divisions, uint32_t diffuse, uint32_t specular, int fill) {
  return Primitive3D_DrawSolid(GRAPHICS_SOLID_DESC{GRAPHICS_SOLID_SPHERE, centre, centre, radius, divisions, diffuse, specular, fill});
}

int Draw3DCapsuleD(VEC3D p1, VEC3D p2, double radius, int divisions, uint32_t diffuse, uint32_t specular, int fill) {
  return Primitive3D_DrawSolid(GRAPHICS_SOLID_DESC{GRAPHICS_SOLID_CAPSULE, p1, p2, radius, divisions, diffuse, specular, fill});
}

int Draw3DConeD(VEC3D apex, VEC3D base, double radius, int divisions, uint32_t diffuse, uint32_t specular, int fill) {
  return Primitive3D_DrawSolid(GRAPHICS_SOLID_DESC{GRAPHICS_SOLID_CONE, apex, base, radius, divisions, diffuse, specular, fill});
}

static VEC3D Primitive3D_Double(VEC3F v) { return VEC3D{double(v.x), double(v.y), double(v.z)}; }

int Draw3DSphere(VEC3F centre, float radius, int divisions, uint32_t diffuse, uint32_t specular, int fill) {
  return Draw3DSphereD(Primitive3D_Double(centre), double(radius), divisions, diffuse, specular, fill);
}

int Draw3DCapsule(VEC3F p1, VEC3F p2, float radius, int divisions, uint32_t diffuse, uint32_t specular, int fill) {
  return Draw3DCapsuleD(Primitive3D_Double(p1), Primitive3D_Double(p2), double(radius), divisions, diffuse, specular, fill);
}

int Draw3DCone(VEC3F apex, VEC3F base, float radius, int divisions, uint32_t diffuse, uint32_t specular, int fill) {
  return Draw3DConeD(Primitive3D_Double(apex), Primitive3D_Double(base), double(radius), divisions, diffuse, specular,
                     fill);
}

int DrawIndexedVertices3D(const VERTEX3D *vertices, int vertexCount, const uint16_t *indices, int indexCount,
                          int primitiveType, int graph, int transFlag) {
  Graphics_Draw_WaitWhileInactive();
  if (vertices == nullptr || indices == nullptr || vertexCount < 0 || indexCount < 0) return -1;
  if (vertexCount == 0 || indexCount == 0) return 0;
  GRAPH_HANDLE_DATA *record = nullptr;
  bool drawable = IsHardware3DActive() != 0;
  if (graph != DRAW_VERTICES_NO_GRAPH) {
    record = Graphics_Graph_GetData(graph, 0);
    if (record == nullptr || record->Orig == nullptr) return -1;
    if (record->Orig->MovieHandle != -1) Movie_UpdateFrame(record->Orig->MovieHandle, 0);
    drawable = record->Orig->Desc.Hardware != 0;
  }
  Primitive3D_Enter3D();
  const VERTEX3D *drawn = Primitive3D_TintedVertices(vertices, vertexCount);
  if (drawn == nullptr) return -1;
  return Graphics_Draw_Run(
      drawable, Primitive3D_Area,
      [&]() {
        return Graphics_Hardware_DrawLitIndexed3D(drawn, vertexCount, indices, indexCount, primitiveType, record,
                                                  transFlag);
      },
      []() { return 0; });
}

int DrawGraphBillboard(VEC3F position, float cx, float cy, float size, float angle, int graph, int transFlag, int turnX,
                       int turnY) {
  GRAPHICS_DRAW_SETTINGS &s = g_GraphicsSystem.DrawSettings;
  if (g_GraphicsSystem.Initialized == 0) return -1;
  if (s.DrawAreaEmpty) return 0;
  Graphics_Draw_WaitWhileInactive();
  GRAPH_HANDLE_DATA *record = Graphics_Graph_GetData(graph, 0);
  if (record == nullptr || record->Orig == nullptr) return -1;
  GRAPH_HANDLE_DATA *blend = nullptr;
  if (s.BlendGraph > 0) {
    blend = Graphics_Graph_GetData(s.BlendGraph, 0);
    if (Graphics_Graph_BlendGraphTooSmall(record) != 0) return -1;
    // With a blend texture the back end projects the quad and draws it in screen coordinates.
    if (g_GraphicsSystem.HardwareActive && !s.Applied2D) Graphics_State_Enter2DMode();
  } else {
    Primitive3D_Enter3D();
  }
  if (record->Orig->MovieHandle != -1) Movie_UpdateFrame(record->Orig->MovieHandle, 0);
  const bool hardware = record->Orig->Desc.Hardware != 0;
  return Graphics_Draw_Run(
      hardware, Primitive3D_Area,
      [&]() {
        return Graphics_Hardware_DrawGraphBillboard(position, cx, cy, size, angle, record, blend, transFlag, turnX,
                                                    turnY, 1);
      },
      []() { return 0; });
}
