// Camera and 3D transforms: the world, view, projection and viewport-transform setters in double
// (master) and float precision, their products (world-to-screen and its lazily built inverse, the
// billboard matrix), the view frustum's corners and planes, the look-at camera with its derived
// angles, the camera reset of a new draw target, and the conversions between world and screen.
// Every setter flushes batched drawing first, so queued vertices keep the transforms they were
// queued under. Products and frustum are rebuilt eagerly on each change, the inverse on the first
// unprojection after one.
// Calls: QnMath (matrices, planes), QnGraphicsSetting (draw area, flush), QnGraphicsDispatch
// (device transforms while a hardware back end is active), QnGraphicsGraph (target size).
// State: the transform fields and CAMERA_STATE inside g_GraphicsSystem's draw settings.

#include "QnGraphicsCamera.h"

#include <cmath>

#include "QnBase.h"
#include "QnGraphics.h"
#include "QnLog.h"

// ---- Constants ----------------------------------------------------------------------------------

static constexpr double CAMERA_PI = 3.14159265358979323846;
static constexpr double CAMERA_AXIS_EPS = 1e-8;        // forward this close to vertical has no heading
static constexpr double CAMERA_PLANE_NORMAL_EPS = 1e-9;  // squared length of a collapsed face's normal
// sin^2 of the angle between view and up below which no side axis can be derived.
static constexpr double CAMERA_PARALLEL_EPS = 1e-20;
static constexpr float CAMERA_TAN_HALF_FOV = 0.57735026f;  // tan 30 degrees
static constexpr double CAMERA_RESET_FOV = 1.0471975803375244;  // 60 degrees as a float, held as a double
static constexpr float CAMERA_RESET_NEAR_SCALE = 0.1f;
static constexpr float CAMERA_RESET_FAR_ADD = 20000.0f;
static constexpr int CAMERA_FRUSTUM_PLANES = 6;
static constexpr int CAMERA_BOX_CORNERS = 8;

enum CAMERA_TRANSFORM { CAMERA_TRANSFORM_WORLD, CAMERA_TRANSFORM_VIEW, CAMERA_TRANSFORM_VIEWPORT };

// ---- Internal functions -------------------------------------------------------------------------

static GRAPHICS_DRAW_SETTINGS &Graphics_Camera_Settings(void) { return g_GraphicsSystem.DrawSettings; }

template <typename M> static int Graphics_Camera_IsFiniteMatrix(const M &matrix) {
  for (const auto &row : matrix.m) {
    for (const auto value : row) {
      if (!std::isfinite(value)) return 0;
    }
  }
  return 1;
}

template <typename V> static int Graphics_Camera_IsFiniteVector(const V &v) {
  return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

static void Graphics_Camera_Transform4(VEC3F *xyz, float *w, const VEC3F &point, const MAT4F &m) {
  const float one = 1;
  Vec3F_SetTransformed4(xyz, w, &point, &one, &m);
}

static void Graphics_Camera_Transform4(VEC3D *xyz, double *w, const VEC3D &point, const MAT4D &m) {
  const double one = 1;
  Vec3D_SetTransformed4(xyz, w, &point, &one, &m);
}

// (p, 1) x m divided by w; (-1, -1, -1) where w is 0 or the result is no number (a point on the
// eye's plane has no image, and a division by it would spread infinities into the caller's maths).
template <typename V, typename T, typename M> static V Graphics_Camera_TransformPoint(const V &point, const M &m) {
  V xyz;
  T w;
  Graphics_Camera_Transform4(&xyz, &w, point, m);
  const V failed = {T(-1), T(-1), T(-1)};
  if (w == T(0)) return failed;
  const T k = T(1) / w;
  const V result = {xyz.x * k, xyz.y * k, xyz.z * k};
  return Graphics_Camera_IsFiniteVector(result) ? result : failed;
}

// The inverse world-to-screen matrix, built on the first need after a change. -1 when singular;
// the flag stays clear so that the next call tries again.
static int Graphics_Camera_PrepareInverse(void) {
  GRAPHICS_DRAW_SETTINGS &s = Graphics_Camera_Settings();
  Graphics_Camera_UpdateMatrices();
  if (s.ScreenToWorldValid) return 0;
  MAT4D inverse;
  if (Mat4D_SetInverse(&inverse, &s.WorldToScreen.d) != 0 || !Graphics_Camera_IsFiniteMatrix(inverse)) return -1;
  s.ScreenToWorld.d = inverse;
  Mat4F_SetFromMat4D(&s.ScreenToWorld.f, &inverse);
  s.ScreenToWorldValid = 1;
  return 0;
}

// A face whose corners collapsed (a zero near distance, a flat projection) gets the all-zero plane,
// which culls nothing, rather than a plane that would cull at random.
static void Graphics_Camera_SetPlane(PLANE_D *plane, const VEC3D &point, const VEC3D &a, const VEC3D &b) {
  VEC3D normal;
  Vec3D_SetCross(&normal, &a, &b);
  if (!(Vec3D_Dot(&normal, &normal) >= CAMERA_PLANE_NORMAL_EPS)) {
    *plane = PLANE_D{0, 0, 0, 0};
    return;
  }
  PlaneD_SetFromPointNormal(plane, &point, &normal);
}

static VEC3D Graphics_Camera_Edge(const VEC3D &from, const VEC3D &to) {
  VEC3D edge;
  Vec3D_SetDifference(&edge, &to, &from);
  return edge;
}

static void Graphics_Camera_BuildFrustum(void) {
  GRAPHICS_DRAW_SETTINGS &s = Graphics_Camera_Settings();
  VEC3D *corner = s.FrustumCorners;
  PLANE_D *plane = s.FrustumPlanes;
  // An empty draw area, or a transform that maps the world onto less than a volume, has no frustum:
  // all zeros, so that every test reports inside.
  const int empty = s.DrawArea.right == s.DrawArea.left || s.DrawArea.bottom == s.DrawArea.top;
  if (empty || Graphics_Camera_PrepareInverse() != 0) {
    for (int i = 0; i < CAMERA_BOX_CORNERS; ++i) corner[i] = VEC3D{0, 0, 0};
    for (int i = 0; i < CAMERA_FRUSTUM_PLANES; ++i) plane[i] = PLANE_D{0, 0, 0, 0};
    return;
  }
  const double left = s.DrawAreaF[0], top = s.DrawAreaF[1], right = s.DrawAreaF[2], bottom = s.DrawAreaF[3];
  for (int i = 0; i < CAMERA_BOX_CORNERS; ++i) {
    const VEC3D screen = {(i & 1) ? right : left, (i & 2) ? bottom : top, (i & 4) ? 1.0 : 0.0};
    corner[i] = Graphics_Camera_TransformPoint<VEC3D, double>(screen, s.ScreenToWorld.d);
  }
  const VEC3D *p = corner;
  Graphics_Camera_SetPlane(&plane[0], p[0], Graphics_Camera_Edge(p[0], p[4]), Graphics_Camera_Edge(p[0], p[2]));
  Graphics_Camera_SetPlane(&plane[1], p[1], Graphics_Camera_Edge(p[1], p[3]), Graphics_Camera_Edge(p[1], p[5]));
  Graphics_Camera_SetPlane(&plane[2], p[2], Graphics_Camera_Edge(p[2], p[6]), Graphics_Camera_Edge(p[2], p[3]));
  Graphics_Camera_SetPlane(&plane[3], p[0], Graphics_Camera_Edge(p[0], p[1]), Graphics_Camera_Edge(p[0], p[4]));
  Graphics_Camera_SetPlane(&plane[4], p[0], Graphics_Camera_Edge(p[0], p[2]), Graphics_Camera_Edge(p[0], p[1]));
  Graphics_Camera_SetPlane(&plane[5], p[4], Graphics_Camera_Edge(p[4], p[5]), Graphics_Camera_Edge(p[4], p[6]));
}

// Bit i set: the point lies on the outer side of plane i.
static unsigned Graphics_Camera_OutsidePlanes(const VEC3F &point) {
  const PLANE_D *plane = Graphics_Camera_Settings().FrustumPlanes;
  unsigned outside = 0;
  for (int i = 0; i < CAMERA_FRUSTUM_PLANES; ++i) {
    const double value = plane[i].a * point.x + plane[i].b * point.y + plane[i].c * point.z + plane[i].d;
    if (value < 0) outside |= 1u << i;
  }
  return outside;
}

// Stores one of the world, view and viewport transforms and tells the device. f is the given float
// matrix or null for a double one.
static int Graphics_Camera_SetTransform(CAMERA_TRANSFORM which, const MAT4D *d, const MAT4F *f, const char16_t *caller) {
  if (d == nullptr && f == nullptr) {
    Log_PrintfUtf16(u"%s: 行列がありません", caller);
    return -1;
  }
  GRAPHICS_MATRIX matrix;
  if (f != nullptr) {
    matrix.f = *f;
    Mat4D_SetFromMat4F(&matrix.d, f);
  } else {
    matrix.d = *d;
    Mat4F_SetFromMat4D(&matrix.f, d);
  }
  // A value that is no number would reach every product, the frustum and the device.
  if (!Graphics_Camera_IsFiniteMatrix(matrix.d) || !Graphics_Camera_IsFiniteMatrix(matrix.f)) {
    Log_PrintfUtf16(u"%s: 数値でない要素を含む行列です", caller);
    return -1;
  }
  FlushPendingDraws();
  GRAPHICS_DRAW_SETTINGS &s = Graphics_Camera_Settings();
  GRAPHICS_MATRIX &target = which == CAMERA_TRANSFORM_WORLD ? s.World
                            : which == CAMERA_TRANSFORM_VIEW ? s.View
                                                             : s.ViewportTransform;
  target = matrix;
  s.WorldToScreenValid = 0;
  Graphics_Camera_UpdateMatrices();
  if (!g_GraphicsSystem.HardwareActive) return 0;
  switch (which) {
    case CAMERA_TRANSFORM_WORLD:
      Graphics_Hardware_SetTransformWorld(&s.World.f);
      s.AppliedWorld = 1;
      break;
    case CAMERA_TRANSFORM_VIEW:
      Graphics_Hardware_SetTransformView(&s.View.f);
      s.AppliedView = 1;
      break;
    case CAMERA_TRANSFORM_VIEWPORT:
      // The back end composes the device projection from the stored matrices.
      Graphics_Hardware_SetProjectionMatrix(&s.ViewportTransform.f);
      s.AppliedView = 1;
      break;
  }
  return 0;
}

// ---- Internal operations ------------------------------------------------------------------------

int Graphics_Camera_UpdateMatrices(void) {
  GRAPHICS_DRAW_SETTINGS &s = Graphics_Camera_Settings();
  if (s.WorldToScreenValid) return 0;
  Mat4D_SetProduct(&s.WorldView, &s.World.d, &s.View.d);
  MAT4D viewProjection;
  Mat4D_SetProduct(&viewProjection, &s.View.d, &s.Projection.d);
  Mat4D_SetProduct(&s.ViewToScreen, &viewProjection, &s.ViewportTransform.d);
  Mat4D_SetProduct(&s.WorldToScreen.d, &s.World.d, &s.ViewToScreen);
  Mat4F_SetFromMat4D(&s.WorldToScreen.f, &s.WorldToScreen.d);

  // The inverse camera rotation: the view's upper 3 x 3 transposed, nothing else.
  MAT4D billboard = {};
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) billboard.m[r][c] = s.View.d.m[c][r];
  }
  s.Billboard.d = billboard;
  Mat4F_SetFromMat4D(&s.Billboard.f, &billboard);

  s.WorldToScreenValid = 1;
  s.ScreenToWorldValid = 0;
  Graphics_Camera_BuildFrustum();
  return 0;
}

int Graphics_Camera_UpdateAngles(void) {
  GRAPHICS_DRAW_SETTINGS &s = Graphics_Camera_Settings();
  const double(*m)[4] = s.View.d.m;
  const VEC3D right = {m[0][0], m[1][0], m[2][0]};
  const VEC3D up = {m[0][1], m[1][1], m[2][1]};
  const VEC3D forward = {m[0][2], m[1][2], m[2][2]};
  double horizontal = 0, vertical = 0, twist = 0;
  if (std::fabs(forward.x) < CAMERA_AXIS_EPS && std::fabs(forward.z) < CAMERA_AXIS_EPS) {
    // Straight up or down: the heading is folded into the twist.
    if (forward.y < 0) {
      vertical = CAMERA_PI / 2;
      twist = Base_Atan2D(-up.x, up.z);
    } else {
      vertical = -CAMERA_PI / 2;
      twist = Base_Atan2D(-up.x, -up.z);
    }
  } else {
    const int upsideDown = up.y < 0;
    horizontal = upsideDown ? Base_Atan2D(-forward.x, -forward.z) : Base_Atan2D(forward.x, forward.z);
    double sine, cosine;
    Base_SinCosD(-horizontal, &sine, &cosine);
    const double rightZ = cosine * right.z - sine * right.x;
    const double rightX = sine * right.z + cosine * right.x;
    const double forwardZ = cosine * forward.z - sine * forward.x;
    if (upsideDown) {
      vertical = forward.y > 0 ? -Base_Atan2D(-forwardZ, forward.y) - CAMERA_PI / 2
                               : Base_Atan2D(-forwardZ, -forward.y) + CAMERA_PI / 2;
    } else {
      vertical = Base_Atan2D(-forward.y, forwardZ);
    }
    double sine2, cosine2;
    Base_SinCosD(-vertical, &sine2, &cosine2);
    twist = Base_Atan2D(cosine2 * right.y - sine2 * rightZ, rightX);
  }
  s.Camera.AngleH = horizontal;
  s.Camera.AngleV = vertical;
  s.Camera.Twist = twist;
  return 0;
}

int Graphics_Camera_SetProjectionMatrixD(const MAT4D *matrix) {
  if (matrix == nullptr) return -1;
  FlushPendingDraws();
  GRAPHICS_DRAW_SETTINGS &s = Graphics_Camera_Settings();
  s.Projection.d = *matrix;
  Mat4F_SetFromMat4D(&s.Projection.f, matrix);
  s.WorldToScreenValid = 0;
  Graphics_Camera_UpdateMatrices();
  if (!g_GraphicsSystem.HardwareActive) return 0;
  FlushPendingDraws();
  s.Applied2D = 0;
  s.AppliedProjection = 1;
  Graphics_Hardware_SetProjectionMatrix(&s.Projection.f);
  return 0;
}

int Graphics_Camera_ApplyProjection(void) {
  GRAPHICS_DRAW_SETTINGS &s = Graphics_Camera_Settings();
  if (s.ProjectionKind == CAMERA_PROJECTION_PERSPECTIVE || s.ProjectionKind == CAMERA_PROJECTION_ORTHO) {
    // A target without area has no aspect; a negative one asks the maths for the screen's.
    double aspect = -1;
    if (s.TargetWidth > 0 && s.TargetHeight > 0) {
      aspect = double(s.TargetHeight) / double(s.TargetWidth) * s.ProjectionAspectScale;
      if (!(aspect > 0) || !std::isfinite(aspect)) aspect = -1;
    }
    MAT4D computed;
    const int built = s.ProjectionKind == CAMERA_PROJECTION_PERSPECTIVE
                          ? Mat4D_SetPerspective(&computed, s.ProjectionFov, s.ProjectionNear, s.ProjectionFar, aspect)
                          : Mat4D_SetOrtho(&computed, s.ProjectionOrthoSize, s.ProjectionNear, s.ProjectionFar, aspect);
    if (built == 0 && Graphics_Camera_IsFiniteMatrix(computed)) s.ProjectionComputed = computed;
  }
  Graphics_Camera_SetProjectionMatrixD(&s.ProjectionComputed);
  return 0;
}

int Graphics_Camera_ResetForDrawTarget(int target) {
  GRAPHICS_DRAW_SETTINGS &s = Graphics_Camera_Settings();
  int width = 0, height = 0;
  GetGraphDimensions(target, &width, &height);
  SetDrawClipRect(0, 0, width, height);

  s.ProjectionAspectScale = 1.0;
  Graphics_Camera_ApplyProjection();
  MAT4F identity;
  Mat4F_SetIdentity(&identity);
  SetWorldTransform(&identity);

  const int targetWidth = s.TargetWidth, targetHeight = s.TargetHeight;
  SetCameraViewCenterD(targetWidth * 0.5, targetHeight * 0.5);
  // At depth 0 one world unit spans one pixel.
  const float distance = float(targetHeight / 2) / CAMERA_TAN_HALF_FOV;
  const VEC3D eye = {targetWidth * 0.5, targetHeight * 0.5, double(-distance)};
  const VEC3D lookAt = {targetWidth * 0.5, targetHeight * 0.5, double(-distance + 1.0f)};
  const VEC3D up = {0, 1, 0};
  SetCameraLookAtD(&eye, &lookAt, &up);

  s.ProjectionFov = CAMERA_RESET_FOV;
  s.ProjectionKind = CAMERA_PROJECTION_PERSPECTIVE;
  Graphics_Camera_ApplyProjection();
  s.ProjectionNear = double(distance * CAMERA_RESET_NEAR_SCALE);
  s.ProjectionFar = double(distance + CAMERA_RESET_FAR_ADD);
  Graphics_Camera_ApplyProjection();
  return 0;
}

// ---- Public functions ---------------------------------------------------------------------------

int SetWorldTransformD(const MAT4D *matrix) {
  return Graphics_Camera_SetTransform(CAMERA_TRANSFORM_WORLD, matrix, nullptr, u"SetWorldTransformD");
}

int SetWorldTransform(const MAT4F *matrix) {
  return Graphics_Camera_SetTransform(CAMERA_TRANSFORM_WORLD, nullptr, matrix, u"SetWorldTransform");
}

int SetViewTransformD(const MAT4D *matrix) {
  return Graphics_Camera_SetTransform(CAMERA_TRANSFORM_VIEW, matrix, nullptr, u"SetViewTransformD");
}

int SetViewTransform(const MAT4F *matrix) {
  return Graphics_Camera_SetTransform(CAMERA_TRANSFORM_VIEW, nullptr, matrix, u"SetViewTransform");
}

int SetViewportTransformD(const MAT4D *matrix) {
  return Graphics_Camera_SetTransform(CAMERA_TRANSFORM_VIEWPORT, matrix, nullptr, u"SetViewportTransformD");
}

int SetCameraProjectionMatrixD(const MAT4D *matrix) {
  if (matrix == nullptr || !Graphics_Camera_IsFiniteMatrix(*matrix)) {
    Log_AddUtf16(u"SetCameraProjectionMatrixD: 行列がないか、数値でない要素を含みます\n");
    return -1;
  }
  GRAPHICS_DRAW_SETTINGS &s = Graphics_Camera_Settings();
  s.ProjectionComputed = *matrix;
  s.ProjectionKind = CAMERA_PROJECTION_GIVEN;
  Graphics_Camera_ApplyProjection();
  return 0;
}

int SetCameraLookAtD(const VEC3D *eye, const VEC3D *target, const VEC3D *up) {
  if (eye == nullptr || target == nullptr || up == nullptr || !Graphics_Camera_IsFiniteVector(*eye) ||
      !Graphics_Camera_IsFiniteVector(*target) || !Graphics_Camera_IsFiniteVector(*up)) {
    Log_AddUtf16(u"SetCameraLookAtD: 視点、注視点、上方向のいずれかがないか数値ではありません\n");
    return -1;
  }
  VEC3D forward, side, cameraUp;
  Vec3D_SetDifference(&forward, target, eye);
  Vec3D_SetCross(&side, &forward, up);
  // The side axis vanishes when the view runs along the up vector or the eye is the target; the
  // camera then has no orientation and the previous one stays.
  const double forwardSq = Vec3D_Dot(&forward, &forward), upSq = Vec3D_Dot(up, up), sideSq = Vec3D_Dot(&side, &side);
  if (!(forwardSq > 0) || !(upSq > 0) || !(sideSq > forwardSq * upSq * CAMERA_PARALLEL_EPS) || !std::isfinite(sideSq)) {
    Log_AddUtf16(u"SetCameraLookAtD: 視点と注視点が同じか、視線が上方向と平行です\n");
    return -1;
  }
  Vec3D_SetCross(&cameraUp, &side, &forward);
  Vec3D_SetNormalized(&cameraUp, &cameraUp);
  MAT4D view;
  Mat4D_SetLookAt(&view, eye, target, &cameraUp);
  if (!Graphics_Camera_IsFiniteMatrix(view) || !Graphics_Camera_IsFiniteVector(cameraUp)) {
    Log_AddUtf16(u"SetCameraLookAtD: ビュー行列を作れません\n");
    return -1;
  }
  CAMERA_STATE &camera = Graphics_Camera_Settings().Camera;
  camera.Eye = *eye;
  camera.Target = *target;
  camera.Up = cameraUp;
  SetViewTransformD(&view);
  camera.View = view;
  Graphics_Camera_UpdateAngles();
  return 0;
}

int SetCameraLookAtYUpD(const VEC3D *eye, const VEC3D *target) {
  const VEC3D up = {0, 1, 0};
  return SetCameraLookAtD(eye, target, &up);
}

int SetCameraLookAtYUp(const VEC3F *eye, const VEC3F *target) {
  if (eye == nullptr || target == nullptr) {
    Log_AddUtf16(u"SetCameraLookAtYUp: 視点か注視点がありません\n");
    return -1;
  }
  const VEC3D eyeD = {eye->x, eye->y, eye->z}, targetD = {target->x, target->y, target->z};
  return SetCameraLookAtYUpD(&eyeD, &targetD);
}

int SetCameraViewCenterD(double x, double y) {
  if (!std::isfinite(x) || !std::isfinite(y)) {
    Log_AddUtf16(u"SetCameraViewCenterD: 中心が数値ではありません\n");
    return -1;
  }
  GRAPHICS_DRAW_SETTINGS &s = Graphics_Camera_Settings();
  s.Camera.ScreenCenterX = x;
  s.Camera.ScreenCenterY = y;
  const float width = float(s.TargetWidth) * s.ViewportScale, height = float(s.TargetHeight) * s.ViewportScale;
  MAT4D viewport;
  Mat4D_SetViewport(&viewport, x, y, width, height);
  return SetViewportTransformD(&viewport);
}

VEC3F ProjectWorldPos(const VEC3F *point) {
  if (point == nullptr) return VEC3F{-1, -1, -1};
  Graphics_Camera_UpdateMatrices();
  return Graphics_Camera_TransformPoint<VEC3F, float>(*point, Graphics_Camera_Settings().WorldToScreen.f);
}

VEC3D ProjectWorldPosD(const VEC3D *point) {
  if (point == nullptr) return VEC3D{-1, -1, -1};
  Graphics_Camera_UpdateMatrices();
  return Graphics_Camera_TransformPoint<VEC3D, double>(*point, Graphics_Camera_Settings().WorldToScreen.d);
}

VEC3F UnprojectScreenPos(const VEC3F *screen) {
  if (screen == nullptr || Graphics_Camera_PrepareInverse() != 0) return VEC3F{-1, -1, -1};
  return Graphics_Camera_TransformPoint<VEC3F, float>(*screen, Graphics_Camera_Settings().ScreenToWorld.f);
}

VEC3D UnprojectScreenPosD(const VEC3D *screen) {
  if (screen == nullptr || Graphics_Camera_PrepareInverse() != 0) return VEC3D{-1, -1, -1};
  return Graphics_Camera_TransformPoint<VEC3D, double>(*screen, Graphics_Camera_Settings().ScreenToWorld.d);
}

int CheckPointOutsideViewFrustum(const VEC3F *point) {
  if (point == nullptr) {
    Log_AddUtf16(u"CheckPointOutsideViewFrustum: 点がありません\n");
    return -1;
  }
  Graphics_Camera_UpdateMatrices();
  return Graphics_Camera_OutsidePlanes(*point) != 0 ? 1 : 0;
}

int CheckPointsOutsideViewFrustum(const VEC3F *points) {
  if (points == nullptr) {
    Log_AddUtf16(u"CheckPointsOutsideViewFrustum: 点がありません\n");
    return -1;
  }
  Graphics_Camera_UpdateMatrices();
  unsigned common = (1u << CAMERA_FRUSTUM_PLANES) - 1;
  for (int i = 0; i < CAMERA_BOX_CORNERS; ++i) {
    const unsigned outside = Graphics_Camera_OutsidePlanes(points[i]);
    if (outside == 0) return 0;
    common &= outside;
  }
  return common != 0 ? 1 : 0;
}

int CheckBoxOutsideViewFrustum(const VEC3F *corner1, const VEC3F *corner2) {
  if (corner1 == nullptr || corner2 == nullptr) {
    Log_AddUtf16(u"CheckBoxOutsideViewFrustum: 角がありません\n");
    return -1;
  }
  const VEC3F &a = *corner1, &b = *corner2;
  const VEC3F corners[CAMERA_BOX_CORNERS] = {{b.x, b.y, b.z}, {a.x, b.y, b.z}, {a.x, a.y, b.z}, {b.x, a.y, b.z},
                                             {b.x, a.y, a.z}, {b.x, b.y, a.z}, {a.x, b.y, a.z}, {a.x, a.y, a.z}};
  return CheckPointsOutsideViewFrustum(corners);
}
