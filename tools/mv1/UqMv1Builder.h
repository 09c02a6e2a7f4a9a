// A small builder over UqMv1::Model for generators and tests: frames in depth-first order, textures,
// materials, meshes given as plain vertices and triangles (skinned when vertices name bone frames),
// animation sets with key sets per frame. Finish() derives what the file needs from that: frame
// positions, normals and mesh vertices, the skin bones with their inverse bind matrices, each frame's
// bone slots, and triangle lists split by vertex type, by at most 54 bones and by 16-bit counts.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "UqMv1.h"

namespace UqMv1 {

// Row-vector 4x4 matrix (translation in row 3), double precision for building.
struct Mat4 {
  double m[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
};

Mat4 Multiply(const Mat4 &a, const Mat4 &b);  // a applied first
Mat4 Inverse(const Mat4 &a);                   // of an affine matrix
Mat4 EulerRotation(int order, const Vec3 &angles);
Vec3 TransformPoint(const Mat4 &m, const Vec3 &p);
// A frame's local matrix: scale, pre-rotation, rotation, inverse post-rotation, translation.
Mat4 FrameLocalMatrix(const Frame &frame);
// Local matrices multiplied up to the root.
Mat4 FrameWorldMatrix(const Model &model, int frame);
// The 4x3 transposed storage form.
void ToMatrix4x3T(const Mat4 &a, float out[12]);

struct Transform {
  Vec3 translate, rotate, scale{1, 1, 1};
  int rotateOrder = 0;
};

struct BuildVertex {
  Vec3 position;  // frame space; model space when the vertex names bones
  Vec3 normal;
  float u = 0, v = 0;
  Rgba8 diffuse;
  std::vector<std::pair<int, float>> bones;  // (bone frame, weight)
};

struct MeshOptions {
  bool backCulling = true;
  bool useVertexDiffuse = false;
  int maxBonesPerList = kMaxListBones;
  int vertexType = kAuto;  // skinned meshes: 1, 2 or 3 for every face instead of by bone count
};

class Builder {
 public:
  Model model;

  // Parents must lie on the path from the root to the last frame added (depth-first order).
  int AddFrame(const std::string &name, int parent = -1, const Transform &transform = {});
  int FindFrame(const std::string &name) const;  // -1 when absent
  int AddTexture(const std::string &name, const std::string &colourPath, int addressMode = 1);
  int AddMaterial(const std::string &name, const Rgbaf &diffuse, int texture = -1);
  // indices: 3 per triangle into vertices. A mesh is skinned when any vertex names bones; its vertices
  // without bones then follow the mesh's frame.
  void AddMesh(int frame, int material, std::vector<BuildVertex> vertices, std::vector<int> indices,
               const MeshOptions &options = {});
  int AddAnimSet(const std::string &name);
  // Appends a key set to the animation of frame in set (made on first use); returns it for tweaks.
  KeySet &AddKeySet(int set, int frame, KeySet keys);
  void AddEulerKeys(int set, int frame, const std::vector<float> &times, const std::vector<Vec3> &angles);
  void AddTranslateKeys(int set, int frame, const std::vector<float> &times, const std::vector<Vec3> &offsets);

  // Turns the meshes into file records and sets the animations' lengths (where 0) from their keys.
  Model &Finish();

 private:
  struct PendingMesh {
    int frame, material;
    std::vector<BuildVertex> vertices;
    std::vector<int> indices;
    MeshOptions options;
  };
  void BuildRigid(Frame &frame, const PendingMesh &p);
  void BuildSkinned(Frame &frame, const PendingMesh &p, const std::vector<int> &boneOfFrame);
  std::vector<PendingMesh> pending_;
  std::vector<int> path_;
};

}  // namespace UqMv1
