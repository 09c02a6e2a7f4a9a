// Files, text and mesh helpers of the content generator.

#include <iconv.h>
#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <tuple>

#include "Content.h"

namespace content {
namespace {

// Prefix that WriteFile joins to each path with a slash. It stays "data" until SetOutputRoot
// replaces it, so the root has to be set before the first write.
std::string g_root = "data";

// Creates each folder that ends at a slash, outermost first, since mkdir makes one level only. For
// "data/a/b.bin" it makes "data", then "data/a"; the part after the last slash is left as the file
// name. The search starts at index 1 so that an absolute path does not yield an empty folder name.
void MakeFolders(const std::string &path) {
  for (size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1)) {
    const std::string dir = path.substr(0, at);
    if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) throw std::runtime_error("cannot make folder " + dir);
  }
}

}  // namespace

void SetOutputRoot(const std::string &root) { g_root = root; }

// Replaces the content of an existing file. An empty vector gives an empty file, because zero
// bytes written equals zero bytes asked for.
void WriteFile(const std::string &path, const std::vector<uint8_t> &bytes) {
  const std::string full = g_root + "/" + path;
  MakeFolders(full);
  FILE *f = std::fopen(full.c_str(), "wb");
  if (!f) throw std::runtime_error("cannot write " + full);
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // fclose stands first in the condition so that the handle is closed even after a short write.
  // Its result matters too, as buffered data may fail only when flushed here.
  if (std::fclose(f) != 0 || !ok) throw std::runtime_error("cannot write " + full);
}

void WriteText(const std::string &path, const std::string &text) {
  WriteFile(path, std::vector<uint8_t>(text.begin(), text.end()));
}

void WriteModel(const std::string &path, const UqMv1::Model &model) { WriteFile(path, UqMv1::Write(model)); }

std::string ToCp932(const std::string &utf8) {
  iconv_t cd = iconv_open("CP932", "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error("no CP932 converter");
  // CP932 needs at most two bytes per character and UTF-8 at least one, so twice the input length
  // is enough. The input is copied because iconv takes a pointer to non-const text.
  std::string in = utf8, out(utf8.size() * 2 + 4, '\0');
  char *src = in.data(), *dst = out.data();
  size_t srcLeft = in.size(), dstLeft = out.size();
  const size_t r = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
  // Closed before the result is tested, so the throw below does not leak the converter.
  iconv_close(cd);
  if (r == static_cast<size_t>(-1)) throw std::runtime_error("text not representable in CP932: " + utf8);
  out.resize(out.size() - dstLeft);
  return out;
}

std::string F(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%f", v);
  return buf;
}

Vec3 Cross(Vec3 a, Vec3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
float Dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vec3 Normalize(Vec3 a) {
  const float l = std::sqrt(Dot(a, a));
  // A zero-length vector gives straight up instead of a division by zero, so callers get a usable
  // direction even from degenerate shapes.
  return l > 0 ? a * (1.0f / l) : Vec3{0, 1, 0};
}

// ---- MeshBuilder ----

namespace {

UqMv1::BuildVertex Vertex(Vec3 p, Vec3 n, float u, float v, const Weights &w) {
  UqMv1::BuildVertex x;
  x.position = p;
  x.normal = n;
  x.u = u;
  x.v = v;
  x.bones = w;
  return x;
}

}  // namespace

// Front faces: (b - a) x (c - a) points along the face normal (clockwise as seen from the front in
// the left-handed system).
void MeshBuilder::Triangle(Vec3 a, Vec3 b, Vec3 c, Vec3 normal, const Weights &w) {
  const int base = static_cast<int>(vertices.size());
  for (Vec3 p : {a, b, c}) vertices.push_back(Vertex(p, normal, 0, 0, w));
  // The sign of the dot product tells whether the given order already matches the normal; if not,
  // the last two indices are swapped. Callers may therefore pass corners in either direction.
  if (Dot(Cross(b - a, c - a), normal) >= 0) indices.insert(indices.end(), {base, base + 1, base + 2});
  else indices.insert(indices.end(), {base, base + 2, base + 1});
}

// Corners must run around the outline, as the quad is split along the a-c diagonal. Winding is
// tested on a, b, c only and applied to both halves, which relies on a flat, convex quad. Without
// uv, a gets (0,1) and c gets (1,0).
void MeshBuilder::Quad(Vec3 a, Vec3 b, Vec3 c, Vec3 d, Vec3 normal, const Weights &w, const float (*uv)[2]) {
  static const float kUnit[4][2] = {{0, 1}, {0, 0}, {1, 0}, {1, 1}};
  if (!uv) uv = kUnit;
  const int base = static_cast<int>(vertices.size());
  const Vec3 p[4] = {a, b, c, d};
  for (int i = 0; i < 4; ++i) vertices.push_back(Vertex(p[i], normal, uv[i][0], uv[i][1], w));
  const bool forward = Dot(Cross(b - a, c - a), normal) >= 0;
  if (forward) indices.insert(indices.end(), {base, base + 1, base + 2, base, base + 2, base + 3});
  else indices.insert(indices.end(), {base, base + 2, base + 1, base, base + 3, base + 2});
}

void MeshBuilder::Box(Vec3 lo, Vec3 hi, const Weights &w, float uvScale, bool openBottom) {
  // Corner i: bit 0 x, bit 1 y, bit 2 z.
  auto c = [&](int i) { return Vec3{(i & 1) ? hi.x : lo.x, (i & 2) ? hi.y : lo.y, (i & 4) ? hi.z : lo.z}; };
  // Corner numbers run around each face: 1, 3, 7, 5 all have bit 0 set, so they lie on the hi.x
  // side. Direction does not matter, because Quad orients the face by n.
  struct Face {
    int a, b, cc, d;
    Vec3 n;
    int uAxis, vAxis;  // 0 x, 1 y, 2 z
  } faces[6] = {{1, 3, 7, 5, {1, 0, 0}, 2, 1},  {0, 4, 6, 2, {-1, 0, 0}, 2, 1}, {2, 6, 7, 3, {0, 1, 0}, 0, 2},
                {0, 1, 5, 4, {0, -1, 0}, 0, 2}, {4, 5, 7, 6, {0, 0, 1}, 0, 1},  {0, 2, 3, 1, {0, 0, -1}, 0, 1}};
  for (const Face &f : faces) {
    if (openBottom && f.n.y < 0) continue;
    float uv[4][2];
    const int idx[4] = {f.a, f.b, f.cc, f.d};
    for (int k = 0; k < 4; ++k) {
      const Vec3 p = c(idx[k]);
      const float comp[3] = {p.x, p.y, p.z};
      const float lo3[3] = {lo.x, lo.y, lo.z}, hi3[3] = {hi.x, hi.y, hi.z};
      if (uvScale > 0) {
        // Texture coordinates follow position, so uvScale is the length of one repeat: with 2, an
        // edge from x = 0 to 4 spans u = 0 to 2. Otherwise the texture is stretched once over the
        // face, and the tiny addend avoids dividing by zero on a flat box.
        uv[k][0] = comp[f.uAxis] / uvScale;
        uv[k][1] = -comp[f.vAxis] / uvScale;
      } else {
        uv[k][0] = (comp[f.uAxis] - lo3[f.uAxis]) / (hi3[f.uAxis] - lo3[f.uAxis] + 1e-9f);
        uv[k][1] = 1 - (comp[f.vAxis] - lo3[f.vAxis]) / (hi3[f.vAxis] - lo3[f.vAxis] + 1e-9f);
      }
    }
    Quad(c(f.a), c(f.b), c(f.cc), c(f.d), f.n, w, uv);
    if (openBottom) {
      // Inner side of an open box: the same faces seen from inside.
      Quad(c(f.a), c(f.b), c(f.cc), c(f.d), f.n * -1.0f, w, uv);
    }
  }
}

// Builds a rectangular bar from a to b. Vertices at a take startWeights, or w if that is empty,
// and those at b take w, so the sides can bend between two sets of bones.
void MeshBuilder::Limb(Vec3 a, Vec3 b, float width, float depth, const Weights &w, const Weights &startWeights) {
  const Vec3 u = Normalize(b - a);
  // The helper axis must not be parallel to the limb, or the cross product vanishes. Limbs running
  // close to z use x instead.
  const Vec3 ref = std::fabs(u.z) < 0.9f ? Vec3{0, 0, 1} : Vec3{1, 0, 0};
  const Vec3 s1 = Normalize(Cross(ref, u)), s2 = Cross(u, s1);
  const Weights &ws = startWeights.empty() ? w : startWeights;
  auto corner = [&](Vec3 end, int i) {
    return end + s1 * ((i & 1) ? width / 2 : -width / 2) + s2 * ((i & 2) ? depth / 2 : -depth / 2);
  };
  Vec3 A[4], B[4];
  for (int i = 0; i < 4; ++i) A[i] = corner(a, i), B[i] = corner(b, i);
  // Sides: each quad pairs two start corners with two end corners.
  const int ring[4] = {0, 1, 3, 2};
  // Corner numbers are bit patterns, so 0, 1, 2, 3 would cross over; the ring order 0, 1, 3, 2
  // walks around the outline.
  for (int k = 0; k < 4; ++k) {
    const int i = ring[k], j = ring[(k + 1) % 4];
    // The middle of the start edge, seen from the axis point a, points straight out of this side.
    const Vec3 n = Normalize((A[i] + A[j]) * 0.5f - a);
    const int base = static_cast<int>(vertices.size());
    vertices.push_back(Vertex(A[i], n, 0, 0, ws));
    vertices.push_back(Vertex(A[j], n, 1, 0, ws));
    vertices.push_back(Vertex(B[j], n, 1, 1, w));
    vertices.push_back(Vertex(B[i], n, 0, 1, w));
    const bool forward = Dot(Cross(A[j] - A[i], B[j] - A[i]), n) >= 0;
    if (forward) indices.insert(indices.end(), {base, base + 1, base + 2, base, base + 2, base + 3});
    else indices.insert(indices.end(), {base, base + 2, base + 1, base, base + 3, base + 2});
  }
  // End caps.
  const int base = static_cast<int>(vertices.size());
  const Vec3 na = u * -1.0f, nb = u;
  // The caps get their own vertices because their normals differ from those of the sides. They are
  // stored in ring order, four for A and then four for B, which the offset o relies on.
  for (int i = 0; i < 4; ++i) vertices.push_back(Vertex(A[ring[i]], na, 0, 0, ws));
  for (int i = 0; i < 4; ++i) vertices.push_back(Vertex(B[ring[i]], nb, 0, 0, w));
  for (int cap = 0; cap < 2; ++cap) {
    const int o = base + 4 * cap;
    const Vec3 *P = cap ? B : A;
    const Vec3 n = cap ? nb : na;
    const bool forward = Dot(Cross(P[ring[1]] - P[ring[0]], P[ring[2]] - P[ring[0]]), n) >= 0;
    if (forward) indices.insert(indices.end(), {o, o + 1, o + 2, o, o + 2, o + 3});
    else indices.insert(indices.end(), {o, o + 2, o + 1, o, o + 3, o + 2});
  }
}

// Lays out a grid of (stacks + 1) * (slices + 1) vertices; 8 slices and 4 stacks give 45. The last
// column repeats the positions of the first with u = 1, so the texture closes at the seam. Slices,
// stacks and radii are divisors and must not be zero.
void MeshBuilder::Ellipsoid(Vec3 c, Vec3 r, int slices, int stacks, const Weights &w) {
  const int base = static_cast<int>(vertices.size());
  for (int i = 0; i <= stacks; ++i) {
    const float phi = kPi * i / stacks;  // from the top
    for (int j = 0; j <= slices; ++j) {
      const float theta = 2 * kPi * j / slices;
      const Vec3 d{std::sin(phi) * std::cos(theta), std::cos(phi), std::sin(phi) * std::sin(theta)};
      const Vec3 p{c.x + r.x * d.x, c.y + r.y * d.y, c.z + r.z * d.z};
      // Dividing by the radii keeps the normal perpendicular to a stretched surface; the direction
      // d alone is right only for a sphere.
      const Vec3 n = Normalize({d.x / r.x, d.y / r.y, d.z / r.z});
      vertices.push_back(Vertex(p, n, float(j) / slices, float(i) / stacks, w));
    }
  }
  const int row = slices + 1;
  for (int i = 0; i < stacks; ++i)
    for (int j = 0; j < slices; ++j) {
      // a and b lie on the upper ring, cc and d directly below them. At the poles one ring shrinks
      // to a point, so one of the two triangles has practically no area.
      const int a = base + i * row + j, b = a + 1, cc = a + row, d = cc + 1;
      for (auto [p, q, s] : {std::tuple{a, cc, b}, std::tuple{b, cc, d}}) {
        const Vec3 P = vertices[p].position, Q = vertices[q].position, S = vertices[s].position;
        // The triangle's centre seen from the middle of the ellipsoid points outwards, which
        // serves as the reference for winding.
        const Vec3 out = (P + Q + S) * (1.0f / 3) - c;
        if (Dot(Cross(Q - P, S - P), out) >= 0) indices.insert(indices.end(), {p, q, s});
        else indices.insert(indices.end(), {p, s, q});
      }
    }
}

// bc is the centre of a horizontal square base and h half its side, so h = 1 gives a base 2 wide.
void MeshBuilder::Pyramid(Vec3 bc, float h, Vec3 apex, const Weights &w) {
  const Vec3 b[4] = {bc + Vec3{-h, 0, -h}, bc + Vec3{h, 0, -h}, bc + Vec3{h, 0, h}, bc + Vec3{-h, 0, h}};
  for (int i = 0; i < 4; ++i) {
    const Vec3 p = b[i], q = b[(i + 1) % 4];
    const Vec3 mid = (p + q) * 0.5f;
    Vec3 n = Normalize(Cross(q - p, apex - p));
    // The cross product's sign depends on whether the apex is above or below the base, so the
    // normal is turned to point away from the base centre.
    if (Dot(n, mid - bc) < 0) n = n * -1.0f;
    Triangle(p, q, apex, n, w);
  }
  // Points away from the apex, so a pyramid with its tip downwards gets an upward-facing base.
  const Vec3 down = Normalize(bc - apex);
  Quad(b[0], b[1], b[2], b[3], down, w);
}

}  // namespace content
