// The sample-content generator: shared helpers (files, CSV text, code page 932, mesh building) and the
// parts that write the stage, the characters and the tables. Runs natively at set-up time.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "UqMv1.h"
#include "UqMv1Builder.h"

namespace content {

using UqMv1::Vec3;

// ---- Files ----

// Writes a file below the output root, making its folders; path uses '/'.
void WriteFile(const std::string &path, const std::vector<uint8_t> &bytes);
void WriteText(const std::string &path, const std::string &text);
void WriteModel(const std::string &path, const UqMv1::Model &model);
void SetOutputRoot(const std::string &root);

// UTF-8 text to code page 932 bytes (the game's narrow text).
std::string ToCp932(const std::string &utf8);
// "%f" of a float, as the game's editors write numbers.
std::string F(double v);

// ---- Vectors ----

inline Vec3 operator+(Vec3 a, Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline Vec3 operator-(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline Vec3 operator*(Vec3 a, float s) { return {a.x * s, a.y * s, a.z * s}; }
Vec3 Cross(Vec3 a, Vec3 b);
float Dot(Vec3 a, Vec3 b);
Vec3 Normalize(Vec3 a);
constexpr float kPi = 3.14159265f;
inline float Deg(float d) { return d * kPi / 180.0f; }

// ---- Meshes ----

using Weights = std::vector<std::pair<int, float>>;  // (bone frame, weight); empty: rigid

// Triangles for one material, wound so that each face's front side is the side its normal names.
struct MeshBuilder {
  std::vector<UqMv1::BuildVertex> vertices;
  std::vector<int> indices;
  // A flat quad a-b-c-d (in order around its edge) facing `normal`; uv per corner.
  void Quad(Vec3 a, Vec3 b, Vec3 c, Vec3 d, Vec3 normal, const Weights &w = {},
            const float (*uv)[2] = nullptr);
  void Triangle(Vec3 a, Vec3 b, Vec3 c, Vec3 normal, const Weights &w = {});
  // Axis-aligned box from min to max; uvScale > 0 maps UVs from world units (tiling), else 0..1.
  void Box(Vec3 min, Vec3 max, const Weights &w = {}, float uvScale = 0, bool openBottom = false);
  // Box whose long axis runs from a to b, `width` across X-ish and `depth` across Z-ish. Corners at the
  // start take `startWeights` (a blend across a joint), those at the end `w`.
  void Limb(Vec3 a, Vec3 b, float width, float depth, const Weights &w, const Weights &startWeights = {});
  // Low-polygon ellipsoid around c with radii r.
  void Ellipsoid(Vec3 c, Vec3 r, int slices, int stacks, const Weights &w = {});
  // Square pyramid from a base square (centre, half size) to an apex.
  void Pyramid(Vec3 baseCentre, float half, Vec3 apex, const Weights &w = {});
  bool Empty() const { return indices.empty(); }
};

// ---- Parts of the content ----

struct StageInfo;  // defined in ContentStage.cpp

void WriteStage();
void WriteCharacters();
void WriteTables();

}  // namespace content
