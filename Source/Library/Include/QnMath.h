// Vector and matrix mathematics: float and double 3D vectors and 4x4 matrices, quaternions,
// projections, look-at, rotations and Euler angles, planes and one integer rectangle clip.
//
// Conventions: row vectors (p' = (x, y, z, 1) x M), translation in the fourth row, A x B applies A
// first, left-handed space (a view looks along +Z, projections map near..far to 0..1), radians.
// `Set` operations write through their first argument, return 0 and may take the output as an
// input; operations named with a plain noun return their result by value.
#pragma once

#include <cstdint>

struct VEC3F {
  float x, y, z;
};

struct VEC3D {
  double x, y, z;
};

// m[r][c]: sixteen elements stored row by row.
struct MAT4F {
  float m[4][4];
};

struct MAT4D {
  double m[4][4];
};

// a*x + b*y + c*z + d = 0 on the plane; (a, b, c) is a unit normal.
struct PLANE_D {
  double a, b, c, d;
};

// Integer rectangle with the layout of the platform's RECT.
struct RECT_I32 {
  int32_t left, top, right, bottom;
};

// Conversions and constants
int Mat4F_SetFromMat4D(MAT4F *out, const MAT4D *in);
int Mat4D_SetFromMat4F(MAT4D *out, const MAT4F *in);
int Mat4F_SetIdentity(MAT4F *out);
int Mat4D_SetIdentity(MAT4D *out);
MAT4F Mat4F_Identity();

// Construction
int Mat4F_SetTranslation(MAT4F *out, float x, float y, float z);
int Mat4D_SetTranslation(MAT4D *out, double x, double y, double z);
MAT4F Mat4F_Translation(VEC3F t);
int Mat4F_SetScaling(MAT4F *out, float sx, float sy, float sz);
MAT4F Mat4F_Scaling(VEC3F s);
int Mat4F_SetRotationX(MAT4F *out, float angle);
int Mat4F_SetRotationY(MAT4F *out, float angle);
int Mat4F_SetRotationZ(MAT4F *out, float angle);
MAT4F Mat4F_RotationX(float angle);
MAT4F Mat4F_RotationY(float angle);
MAT4F Mat4F_RotationZ(float angle);
// Composite rotations take the angles as (x, y, z) whatever the order; the name's first letter is
// applied first (its matrix leftmost).
int Mat4F_SetRotationXYZ(MAT4F *out, float x, float y, float z);
int Mat4F_SetRotationXZY(MAT4F *out, float x, float y, float z);
int Mat4F_SetRotationYXZ(MAT4F *out, float x, float y, float z);
int Mat4F_SetRotationYZX(MAT4F *out, float x, float y, float z);
int Mat4F_SetRotationZXY(MAT4F *out, float x, float y, float z);
int Mat4F_SetRotationZYX(MAT4F *out, float x, float y, float z);
MAT4F Mat4F_FromAxes(VEC3F xAxis, VEC3F yAxis, VEC3F zAxis, VEC3F position);
MAT4F Mat4F_RotationPart(MAT4F m);

// Products, transpose and inverse
int Mat4F_SetProduct(MAT4F *out, const MAT4F *a, const MAT4F *b);  // null out: nothing, 0
int Mat4D_SetProduct(MAT4D *out, const MAT4D *a, const MAT4D *b);
MAT4F Mat4F_Product(MAT4F a, MAT4F b);
int Mat4F_SetTranspose(MAT4F *out, const MAT4F *m);
// -1 with out untouched when |det| < 1e-7 (an absolute threshold).
int Mat4F_SetInverse(MAT4F *out, const MAT4F *m);
int Mat4D_SetInverse(MAT4D *out, const MAT4D *m);
MAT4F Mat4F_Inverse(MAT4F m);  // the identity when singular
// Products and inverses of rigid or affine matrices (fourth column (0, 0, 0, 1), taken as such): the
// product of the 3x3 parts plus b's translation, and the transposed rotation moved back.
int Mat4F_SetAffineProduct(MAT4F *out, const MAT4F *a, const MAT4F *b);
int Mat4F_SetRigidInverse(MAT4F *out, const MAT4F *m);
MAT4F Mat4F_RigidInverse(MAT4F m);

// Quaternions are four floats (x, y, z, w); a unit quaternion about axis a by angle t is
// (a sin(t/2), cos(t/2)) and turns the same way as the single-axis rotations above.
// The rotation of q with position as the translation row, without normalising q.
int Mat4F_SetQuaternion(MAT4F *out, const float q[4], const VEC3F *position);
// The quaternion of the 3x3 rotation part of m (by the trace while trace + 1 >= 1, else by the
// largest diagonal element).
int QuatF_SetFromMat4F(float out[4], const MAT4F *m);
int QuatF_SetNormalized(float out[4], const float q[4]);  // (0, 0, 0, 1) when q has no length

// View, projection, viewport and planes. aspect is height / width; a negative aspect takes the
// stored projection screen size (0.75 while none is stored).
int Mat4D_SetLookAt(MAT4D *out, const VEC3D *eye, const VEC3D *target, const VEC3D *up);
int Mat4D_SetPerspective(MAT4D *out, double fov, double nearZ, double farZ, double aspect);
int Mat4D_SetOrtho(MAT4D *out, double size, double nearZ, double farZ, double aspect);
int Mat4D_SetViewport(MAT4D *out, double centreX, double centreY, double width, double height);
void SetProjectionScreenSize(int32_t width, int32_t height);
void PlaneD_SetFromPointNormal(PLANE_D *out, const VEC3D *point, const VEC3D *normal);

// Euler angles: the angles about X, Y and Z (always in that argument order, each pointer may be
// null) that the same-named rotation rebuilds m from; -1 in gimbal lock.
int Mat4F_GetEulerXYZ(const MAT4F *m, float *outX, float *outY, float *outZ);
int Mat4F_GetEulerXZY(const MAT4F *m, float *outX, float *outY, float *outZ);
int Mat4F_GetEulerYXZ(const MAT4F *m, float *outX, float *outY, float *outZ);
int Mat4F_GetEulerYZX(const MAT4F *m, float *outX, float *outY, float *outZ);
int Mat4F_GetEulerZXY(const MAT4F *m, float *outX, float *outY, float *outZ);
int Mat4F_GetEulerZYX(const MAT4F *m, float *outX, float *outY, float *outZ);

// Vectors
int Vec3F_SetSum(VEC3F *out, const VEC3F *a, const VEC3F *b);
int Vec3F_SetDifference(VEC3F *out, const VEC3F *a, const VEC3F *b);
int Vec3D_SetDifference(VEC3D *out, const VEC3D *a, const VEC3D *b);
int Vec3F_SetScaled(VEC3F *out, const VEC3F *v, float s);
VEC3F Vec3F_Lerp(VEC3F a, VEC3F b, float t);  // a + (b - a) t
float Vec3F_Dot(const VEC3F *a, const VEC3F *b);
double Vec3D_Dot(const VEC3D *a, const VEC3D *b);
int Vec3F_SetCross(VEC3F *out, const VEC3F *a, const VEC3F *b);
int Vec3D_SetCross(VEC3D *out, const VEC3D *a, const VEC3D *b);
int Vec3F_SetNormalized(VEC3F *out, const VEC3F *v);  // no zero guard
int Vec3D_SetNormalized(VEC3D *out, const VEC3D *v);  // no zero guard
VEC3F Vec3F_Normalized(VEC3F v);                      // (-1, -1, -1) when |v|^2 < 1e-7
VEC3D Vec3D_Normalized(VEC3D v);                      // (-1, -1, -1) when |v|^2 < 1e-9
float Vec3F_Length(const VEC3F *v);                   // 0 when |v|^2 < 1e-7
double Vec3D_Length(const VEC3D *v);                  // 0 when |v|^2 < 1e-7
int Vec3F_SetTransformed(VEC3F *out, const VEC3F *v, const MAT4F *m);
int Vec3F_SetTransformedRotScale(VEC3F *out, const VEC3F *v, const MAT4F *m);
int Vec3F_SetTransformed4(VEC3F *outXYZ, float *outW, const VEC3F *v, const float *w, const MAT4F *m);
int Vec3D_SetTransformed4(VEC3D *outXYZ, double *outW, const VEC3D *v, const double *w, const MAT4D *m);

// Rectangles
int Rect_Clip(RECT_I32 *rect, const RECT_I32 *clip);
