// Camera and 3D transforms: perspective and orthographic projections, look-at cameras and their
// angles, the default camera of a draw target, world/screen conversions both ways, the frustum's
// corners, planes and culling tests, the transforms reaching the back end, and the refusal of
// degenerate input. References are built here in long double from the geometry, not by the module.

#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "LogFile.h"
#include "QnGraphicsCamera.h"
#include "QnLog.h"
#include "QnGraphicsSetting.h"
#include "Quenra.h"
#include "RecordingBackEnd.h"

namespace {

using LD = long double;

constexpr double PI = 3.14159265358979323846;

struct REF_VEC {
  LD x, y, z;
};

struct REF_MAT {
  LD m[4][4];
};

REF_VEC Sub(REF_VEC a, REF_VEC b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
REF_VEC Cross(REF_VEC a, REF_VEC b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
LD Dot(REF_VEC a, REF_VEC b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
REF_VEC Unit(REF_VEC a) {
  const LD k = 1 / std::sqrt(Dot(a, a));
  return {a.x * k, a.y * k, a.z * k};
}

REF_MAT Mul(const REF_MAT &a, const REF_MAT &b) {
  REF_MAT r = {};
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      for (int k = 0; k < 4; ++k) r.m[i][j] += a.m[i][k] * b.m[k][j];
  return r;
}

// Left-handed camera: right = up x forward, columns 0..2 hold right, up and forward, row 3 moves the eye
// to the origin.
REF_MAT RefLookAt(REF_VEC eye, REF_VEC target, REF_VEC up) {
  const REF_VEC f = Unit(Sub(target, eye));
  const REF_VEC r = Unit(Cross(up, f));
  const REF_VEC u = Cross(f, r);
  return {{{r.x, u.x, f.x, 0}, {r.y, u.y, f.y, 0}, {r.z, u.z, f.z, 0}, {-Dot(r, eye), -Dot(u, eye), -Dot(f, eye), 1}}};
}

// View space z = near maps to depth 0 and z = far to 1; x and y are divided by the distance z.
REF_MAT RefPerspective(LD fov, LD nearZ, LD farZ, LD aspect) {
  const LD k = 1 / std::tan(fov / 2);
  return {{{k * aspect, 0, 0, 0}, {0, k, 0, 0}, {0, 0, farZ / (farZ - nearZ), 1}, {0, 0, -nearZ * farZ / (farZ - nearZ), 0}}};
}

// The visible box of width size / aspect and height size, depth near..far to 0..1.
REF_MAT RefOrtho(LD size, LD nearZ, LD farZ, LD aspect) {
  return {{{2 * aspect / size, 0, 0, 0}, {0, 2 / size, 0, 0}, {0, 0, 1 / (farZ - nearZ), 0}, {0, 0, -nearZ / (farZ - nearZ), 1}}};
}

// Device coordinates -1..1 to pixels around the centre, y down.
REF_MAT RefViewport(LD cx, LD cy, LD width, LD height) {
  return {{{width / 2, 0, 0, 0}, {0, -height / 2, 0, 0}, {0, 0, 1, 0}, {cx, cy, 0, 1}}};
}

REF_VEC RefTransform(const REF_MAT &m, REF_VEC p) {
  LD out[4];
  for (int c = 0; c < 4; ++c) out[c] = p.x * m.m[0][c] + p.y * m.m[1][c] + p.z * m.m[2][c] + m.m[3][c];
  return {out[0] / out[3], out[1] / out[3], out[2] / out[3]};
}

REF_VEC V(VEC3D v) { return {v.x, v.y, v.z}; }
REF_VEC V(VEC3F v) { return {v.x, v.y, v.z}; }

void ExpectMatrixNear(const REF_MAT &expected, const MAT4D &actual, LD tolerance, const char *what) {
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c)
      EXPECT_NEAR(double(expected.m[r][c]), actual.m[r][c], double(tolerance)) << what << " (" << r << ", " << c << ")";
}

void ExpectVecNear(REF_VEC expected, REF_VEC actual, LD tolerance, const char *what) {
  EXPECT_NEAR(double(expected.x), double(actual.x), double(tolerance)) << what;
  EXPECT_NEAR(double(expected.y), double(actual.y), double(tolerance)) << what;
  EXPECT_NEAR(double(expected.z), double(actual.z), double(tolerance)) << what;
}

GRAPHICS_DRAW_SETTINGS &Settings() { return g_GraphicsSystem.DrawSettings; }

// The projection settings as the draw-state snapshots and shadow maps set them, not yet applied.
void SetProjectionSettings(int kind, double fov, double orthoSize, double nearZ, double farZ, double aspectScale = 1.0) {
  GRAPHICS_DRAW_SETTINGS &s = Settings();
  s.ProjectionKind = kind;
  s.ProjectionFov = fov;
  s.ProjectionOrthoSize = orthoSize;
  s.ProjectionNear = nearZ;
  s.ProjectionFar = farZ;
  s.ProjectionAspectScale = aspectScale;
}

void ExpectFinite(const MAT4D &m, const char *what) {
  for (const auto &row : m.m)
    for (double value : row) EXPECT_TRUE(std::isfinite(value)) << what;
}

// The default camera of a target, from its stated arithmetic: d in 32-bit floats, 60 degrees.
struct DEFAULT_CAMERA {
  LD eyeX, eyeY, distance, nearZ, farZ, fov;
};
DEFAULT_CAMERA DefaultCamera(int width, int height) {
  const float d = float(height / 2) / 0.57735026f;
  return {width * 0.5L, height * 0.5L, LD(d), LD(float(d * 0.1f)), LD(float(d + 20000.0f)), LD(1.0471975803375244)};
}

REF_MAT DefaultWorldToScreen(int width, int height) {
  const DEFAULT_CAMERA c = DefaultCamera(width, height);
  const REF_MAT view = RefLookAt({c.eyeX, c.eyeY, -c.distance}, {c.eyeX, c.eyeY, -c.distance + 1}, {0, 1, 0});
  const REF_MAT projection = RefPerspective(c.fov, c.nearZ, c.farZ, LD(height) / width);
  return Mul(Mul(view, projection), RefViewport(width / 2.0L, height / 2.0L, width, height));
}

class GraphicsCameraTest : public GraphicsTest {
 protected:
  // A started front end drawing to a width x height screen with the target's default camera.
  void StartScreen(bool hardware, int width, int height) {
    g_GraphicsSystem.Screen.MainScreenWidth = width;
    g_GraphicsSystem.Screen.MainScreenHeight = height;
    StartUp(hardware);
    ASSERT_EQ(0, SetDrawTargetGraph(GRAPHICS_SCREEN_FRONT));
    Recorder.Calls.clear();
  }
};

// ---- Default camera and conversions -------------------------------------------------------------

TEST_F(GraphicsCameraTest, DrawTargetResetGivesPixelExactCameraAtDepthZero) {
  StartScreen(true, 1600, 900);
  const GRAPHICS_DRAW_SETTINGS &s = Settings();
  const DEFAULT_CAMERA c = DefaultCamera(1600, 900);
  EXPECT_NEAR(779.42, double(c.distance), 0.01);
  EXPECT_EQ(double(c.nearZ), s.ProjectionNear);
  EXPECT_EQ(double(c.farZ), s.ProjectionFar);
  EXPECT_EQ(1.0471975803375244, s.ProjectionFov);
  EXPECT_EQ(0, s.ProjectionKind);
  EXPECT_EQ(800.0, s.Camera.Eye.x);
  EXPECT_EQ(450.0, s.Camera.Eye.y);
  EXPECT_EQ(-double(c.distance), s.Camera.Eye.z);
  EXPECT_EQ(800.0, s.Camera.ScreenCenterX);
  EXPECT_EQ(450.0, s.Camera.ScreenCenterY);
  ExpectMatrixNear(DefaultWorldToScreen(1600, 900), s.WorldToScreen.d, 1e-9L, "world-to-screen");

  const VEC3F centre = {800, 450, 0};
  const VEC3F projected = ProjectWorldPos(&centre);
  EXPECT_NEAR(800.0, projected.x, 1e-3);
  EXPECT_NEAR(450.0, projected.y, 1e-3);
  // One world unit is one pixel on the plane z = 0, y up in the world and down on the screen.
  const VEC3D offset = {900, 500, 0};
  const VEC3D offsetScreen = ProjectWorldPosD(&offset);
  EXPECT_NEAR(900.0, offsetScreen.x, 1e-4);
  EXPECT_NEAR(400.0, offsetScreen.y, 1e-4);
  const LD depth = c.farZ * (c.distance - c.nearZ) / ((c.farZ - c.nearZ) * c.distance);
  EXPECT_NEAR(double(depth), offsetScreen.z, 1e-12);
}

TEST_F(GraphicsCameraTest, ProjectAndUnprojectAgreeWithReferenceBothWays) {
  StartScreen(false, 640, 480);
  const REF_MAT reference = DefaultWorldToScreen(640, 480);
  const std::vector<VEC3D> points = {{320, 240, 0}, {0, 0, 0}, {-150, 900, 4000}, {700, -20, -300}, {1e4, 3e3, 15000}};
  for (const VEC3D &p : points) {
    const REF_VEC expected = RefTransform(reference, V(p));
    const VEC3D screenD = ProjectWorldPosD(&p);
    ExpectVecNear(expected, V(screenD), 1e-7L * (1 + std::fabs(expected.x) + std::fabs(expected.y)), "ProjectWorldPosD");
    const VEC3F pf = {float(p.x), float(p.y), float(p.z)};
    const VEC3F screenF = ProjectWorldPos(&pf);
    EXPECT_NEAR(double(expected.x), screenF.x, 0.05);
    EXPECT_NEAR(double(expected.y), screenF.y, 0.05);
    EXPECT_NEAR(double(expected.z), screenF.z, 1e-4);

    const VEC3D back = UnprojectScreenPosD(&screenD);
    ExpectVecNear(V(p), V(back), 1e-6L * (1 + std::fabs(p.x) + std::fabs(p.y) + std::fabs(p.z)), "round trip (double)");
    const VEC3F backF = UnprojectScreenPos(&screenF);
    ExpectVecNear(V(p), V(backF), 2e-3L * (1 + std::fabs(p.z)), "round trip (float)");
  }
  // Depth 0 is the near plane, depth 1 the far plane: distances from the eye along the view axis.
  const DEFAULT_CAMERA c = DefaultCamera(640, 480);
  for (const auto &[depth, distance] : std::vector<std::pair<double, LD>>{{0.0, c.nearZ}, {1.0, c.farZ}}) {
    const VEC3D screen = {100, 400, depth};
    const VEC3D world = UnprojectScreenPosD(&screen);
    EXPECT_NEAR(double(distance), world.z + double(c.distance), 1e-6 * double(distance)) << "depth " << depth;
  }
}

TEST_F(GraphicsCameraTest, PointOnTheEyePlaneHasNoScreenPosition) {
  StartScreen(false, 640, 480);
  const DEFAULT_CAMERA c = DefaultCamera(640, 480);
  const VEC3D onEyePlane = {10, 20, -double(c.distance)};
  const VEC3D projected = ProjectWorldPosD(&onEyePlane);
  EXPECT_EQ(-1.0, projected.x);
  EXPECT_EQ(-1.0, projected.y);
  EXPECT_EQ(-1.0, projected.z);
  EXPECT_EQ(-1.0f, ProjectWorldPos(nullptr).x);
  EXPECT_EQ(-1.0, UnprojectScreenPosD(nullptr).z);
}

TEST_F(GraphicsCameraTest, SingularWorldMatrixCannotBeUnprojectedUntilReplaced) {
  StartScreen(false, 640, 480);
  const MAT4D zero = {};
  ASSERT_EQ(0, SetWorldTransformD(&zero));
  const VEC3F screen = {100, 100, 0.5f};
  const VEC3F failed = UnprojectScreenPos(&screen);
  EXPECT_EQ((std::vector<float>{-1, -1, -1}), (std::vector<float>{failed.x, failed.y, failed.z}));
  EXPECT_EQ(0, Settings().ScreenToWorldValid);
  // No frustum can be built either: nothing is culled rather than everything.
  const VEC3F anywhere = {320, 240, 100};
  EXPECT_EQ(0, CheckPointOutsideViewFrustum(&anywhere));

  MAT4F identity;
  Mat4F_SetIdentity(&identity);
  ASSERT_EQ(0, SetWorldTransform(&identity));
  const VEC3F works = UnprojectScreenPos(&screen);
  EXPECT_NE(-1.0f, works.x);
  EXPECT_EQ(1, Settings().ScreenToWorldValid);
}

// ---- Projections --------------------------------------------------------------------------------

TEST_F(GraphicsCameraTest, ProjectionSettingsBuildPerspectiveAndOrthographicMatrices) {
  StartScreen(false, 800, 600);
  GRAPHICS_DRAW_SETTINGS &s = Settings();
  struct CASE {
    int kind;
    double fov, size, nearZ, farZ, aspectScale;
  };
  const CASE cases[] = {
      {0, 1.0471975803375244, 0, 10, 10000, 1.0},
      {0, 0.3, 0, 0.5, 200, 2.0},
      {0, 2.5, 0, 100, 50, 0.5},  // far before near is still a matrix
      {1, 0, 480, 1, 1000, 1.0},
      {1, 0, 35.5, -20, 20, 1.5},
  };
  for (const CASE &t : cases) {
    SetProjectionSettings(t.kind, t.fov, t.size, t.nearZ, t.farZ, t.aspectScale);
    ASSERT_EQ(0, Graphics_Camera_ApplyProjection());
    const LD aspect = 600.0L / 800.0L * t.aspectScale;
    const REF_MAT expected = t.kind == 0 ? RefPerspective(t.fov, t.nearZ, t.farZ, aspect) : RefOrtho(t.size, t.nearZ, t.farZ, aspect);
    ExpectMatrixNear(expected, s.Projection.d, 1e-12L, t.kind == 0 ? "perspective" : "orthographic");
    // The world-to-screen product follows at once.
    const REF_MAT view = RefLookAt(V(s.Camera.Eye), V(s.Camera.Target), {0, 1, 0});
    ExpectMatrixNear(Mul(Mul(view, expected), RefViewport(400, 300, 800, 600)), s.WorldToScreen.d, 1e-9L,
                     "world-to-screen");
  }
}

TEST_F(GraphicsCameraTest, UnbuildableProjectionKeepsThePreviousMatrix) {
  StartScreen(false, 800, 600);
  GRAPHICS_DRAW_SETTINGS &s = Settings();
  const MAT4D before = s.Projection.d;
  struct CASE {
    int kind;
    double fov, size, nearZ, farZ;
  };
  const CASE cases[] = {
      {0, 1.0, 0, 100, 100},        // near equals far
      {0, 1.0, 0, 100, 100.00005},  // within 0.0001
      {0, 0.0, 0, 1, 100},          // no field of view
      {0, NAN, 0, 1, 100},
      {1, 0, 0, 1, 100},            // no orthographic size
      {1, 0, 10, 5, 5},
  };
  // The setters report no errors: 0, and nothing in the log.
  Log_AddUtf16(u"-- projections that cannot be built --\n");  // the log file exists from here on
  const std::string log = testlog::ReadLog();
  for (const CASE &t : cases) {
    SetProjectionSettings(t.kind, t.fov, t.size, t.nearZ, t.farZ);
    EXPECT_EQ(0, Graphics_Camera_ApplyProjection()) << t.fov << " " << t.nearZ << " " << t.farZ;
    EXPECT_EQ(0, std::memcmp(&before, &s.Projection.d, sizeof(before)));
  }
  EXPECT_EQ(log, testlog::ReadLog());
}

TEST_F(GraphicsCameraTest, TargetWithoutAreaStillGetsAFiniteProjection) {
  StartScreen(false, 800, 600);
  GRAPHICS_DRAW_SETTINGS &s = Settings();
  s.TargetWidth = 0;
  s.TargetHeight = 0;
  SetProjectionSettings(0, 1.0471975803375244, 0, 1, 100);
  ASSERT_EQ(0, Graphics_Camera_ApplyProjection());
  ExpectFinite(s.Projection.d, "projection");
  EXPECT_GT(s.Projection.d.m[0][0], 0.0);
  ASSERT_EQ(0, SetCameraViewCenterD(0, 0));
  ExpectFinite(s.WorldToScreen.d, "world-to-screen");
}

TEST_F(GraphicsCameraTest, GivenProjectionMatrixIsReplacedOncePerspectiveIsApplied) {
  StartScreen(false, 800, 600);
  GRAPHICS_DRAW_SETTINGS &s = Settings();
  MAT4D given = {};
  given.m[0][0] = 0.01;
  given.m[1][1] = 0.02;
  given.m[2][2] = 0.001;
  given.m[3][3] = 1;
  ASSERT_EQ(0, SetCameraProjectionMatrixD(&given));
  EXPECT_EQ(2, s.ProjectionKind);
  EXPECT_EQ(0, std::memcmp(&given, &s.Projection.d, sizeof(given)));
  // Kind 2 keeps it however often it is applied.
  ASSERT_EQ(0, Graphics_Camera_ApplyProjection());
  EXPECT_EQ(0.02, s.Projection.d.m[1][1]);

  s.ProjectionKind = 0;
  ASSERT_EQ(0, Graphics_Camera_ApplyProjection());
  ExpectMatrixNear(RefPerspective(s.ProjectionFov, s.ProjectionNear, s.ProjectionFar, 0.75L), s.ProjectionComputed, 1e-12L,
                   "storage");
  s.ProjectionKind = 2;
  ASSERT_EQ(0, Graphics_Camera_ApplyProjection());
  EXPECT_NE(0.02, s.Projection.d.m[1][1]) << "the given matrix survived a perspective";
}

// ---- Look-at cameras and angles -----------------------------------------------------------------

TEST_F(GraphicsCameraTest, LookAtBuildsViewMatrixUpVectorAndAngles) {
  StartScreen(false, 640, 480);
  const CAMERA_STATE &camera = Settings().Camera;
  struct CASE {
    VEC3D eye, target, up;
  };
  const CASE cases[] = {
      {{0, 0, 0}, {0, 0, 10}, {0, 1, 0}},
      {{5, 3, -7}, {-2, 8, 4}, {0, 1, 0}},
      {{100, 50, 100}, {0, 0, 0}, {0, 1, 0}},
      {{0, 0, 0}, {3, -4, 1}, {0.3, 1, -0.2}},
      {{1, 2, 3}, {1, 2, 13}, {0, -1, 0}},      // upside down
      {{1, 2, 3}, {4, -1, 2}, {0.2, -1, 0.5}},  // upside down and turned
      {{0, 10, 0}, {0, 0, 0}, {0, 0, 1}},       // straight down
      {{0, 0, 0}, {0, 5, 0}, {1, 0, 0}},        // straight up
  };
  for (const CASE &t : cases) {
    ASSERT_EQ(0, SetCameraLookAtD(&t.eye, &t.target, &t.up));
    const REF_MAT view = RefLookAt(V(t.eye), V(t.target), V(t.up));
    ExpectMatrixNear(view, Settings().View.d, 1e-12L, "view");
    ExpectMatrixNear(view, camera.View, 1e-12L, "camera's view");
    const REF_VEC forward = Unit(Sub(V(t.target), V(t.eye)));
    const REF_VEC up = Unit(Cross(forward, Unit(Cross(V(t.up), forward))));
    ExpectVecNear(up, V(camera.Up), 1e-12L, "up");
    // Heading about y and pitch down give the forward direction back.
    const LD h = camera.AngleH, v = camera.AngleV;
    ExpectVecNear(forward, {std::sin(h) * std::cos(v), -std::sin(v), std::cos(h) * std::cos(v)}, 1e-9L, "forward from angles");
    EXPECT_EQ(t.eye.x, camera.Eye.x);
    EXPECT_EQ(t.target.z, camera.Target.z);
  }
  // A level camera has no twist; leaning its up vector by t towards +x twists it by -t.
  const VEC3D eye = {0, 0, 0}, ahead = {0, 0, 1};
  for (double lean : {0.0, 0.4, -1.2}) {
    const VEC3D up = {std::sin(lean), std::cos(lean), 0};
    ASSERT_EQ(0, SetCameraLookAtD(&eye, &ahead, &up));
    EXPECT_NEAR(-lean, camera.Twist, 1e-12);
    EXPECT_NEAR(0.0, camera.AngleH, 1e-12);
    EXPECT_NEAR(0.0, camera.AngleV, 1e-12);
  }
  // Looking straight down with up +z or +x: no heading, the turn goes into the twist.
  const VEC3D high = {0, 10, 0}, ground = {0, 0, 0}, upZ = {0, 0, 1}, upX = {1, 0, 0};
  ASSERT_EQ(0, SetCameraLookAtD(&high, &ground, &upZ));
  EXPECT_EQ(0.0, camera.AngleH);
  EXPECT_NEAR(PI / 2, camera.AngleV, 1e-12);
  EXPECT_NEAR(0.0, camera.Twist, 1e-12);
  ASSERT_EQ(0, SetCameraLookAtD(&high, &ground, &upX));
  EXPECT_NEAR(-PI / 2, camera.Twist, 1e-12);
}

TEST_F(GraphicsCameraTest, LookAtYUpFormsAndViewTransformLeaveCameraRecordAsDocumented) {
  StartScreen(false, 640, 480);
  const VEC3F eyeF = {1.5f, 2.25f, -3}, targetF = {4, 0.5f, 9};
  ASSERT_EQ(0, SetCameraLookAtYUp(&eyeF, &targetF));
  ExpectMatrixNear(RefLookAt(V(eyeF), V(targetF), {0, 1, 0}), Settings().View.d, 1e-12L, "float look-at");
  const VEC3D eyeD = {-7.125, 3.5, 2}, targetD = {0.1, -2.3, 40.7};
  ASSERT_EQ(0, SetCameraLookAtYUpD(&eyeD, &targetD));
  ExpectMatrixNear(RefLookAt(V(eyeD), V(targetD), {0, 1, 0}), Settings().View.d, 1e-12L, "double look-at");
  ExpectVecNear(Unit(Cross(Unit(Sub(V(targetD), V(eyeD))), Unit(Cross({0, 1, 0}, Unit(Sub(V(targetD), V(eyeD))))))),
                V(Settings().Camera.Up), 1e-12L, "double look-at's up");
  // Looking straight up has no side axis with y up: refused, the camera kept.
  const MAT4D kept = Settings().View.d;
  const VEC3D overhead = {-7.125, 30, 2};
  EXPECT_EQ(-1, SetCameraLookAtYUpD(&eyeD, &overhead));
  EXPECT_EQ(-1, SetCameraLookAtYUpD(nullptr, &targetD));
  EXPECT_EQ(0, std::memcmp(&kept, &Settings().View.d, sizeof(kept)));
  ASSERT_EQ(0, SetCameraLookAtYUp(&eyeF, &targetF));
  const CAMERA_STATE before = Settings().Camera;
  // A view set directly changes the matrix but not the camera record.
  MAT4D view;
  Mat4D_SetIdentity(&view);
  ASSERT_EQ(0, SetViewTransformD(&view));
  EXPECT_EQ(0, std::memcmp(&before, &Settings().Camera, sizeof(before)));
  EXPECT_EQ(1.0, Settings().View.d.m[0][0]);
}

TEST_F(GraphicsCameraTest, DegenerateLookAtKeepsThePreviousCamera) {
  StartScreen(false, 640, 480);
  const CAMERA_STATE before = Settings().Camera;
  const MAT4D viewBefore = Settings().View.d;
  const VEC3D eye = {1, 2, 3}, up = {0, 1, 0}, zero = {0, 0, 0};
  const VEC3D above = {1, 7, 3}, nan = {NAN, 0, 0}, huge = {1e300, 0, 1e300};
  struct CASE {
    const VEC3D *eye, *target, *up;
  };
  const CASE cases[] = {
      {&eye, &eye, &up},     // eye is the target
      {&eye, &above, &up},   // view along the up vector
      {&eye, &zero, &zero},  // no up vector
      {&eye, &nan, &up},
      {&huge, &zero, &up},   // squares overflow
      {nullptr, &zero, &up},
      {&eye, nullptr, &up},
      {&eye, &zero, nullptr},
  };
  for (const CASE &t : cases) {
    EXPECT_EQ(-1, SetCameraLookAtD(t.eye, t.target, t.up));
    EXPECT_EQ(0, std::memcmp(&before, &Settings().Camera, sizeof(before)));
    EXPECT_EQ(0, std::memcmp(&viewBefore, &Settings().View.d, sizeof(viewBefore)));
  }
  EXPECT_EQ(-1, SetCameraLookAtYUp(nullptr, nullptr));
}

TEST_F(GraphicsCameraTest, ViewCentreMovesTheProjectionCentre) {
  StartScreen(false, 640, 480);
  ASSERT_EQ(0, SetCameraViewCenterD(100.5, 50.25));
  const VEC3D ahead = {320, 240, 1000};  // on the view axis of the default camera
  const VEC3D screen = ProjectWorldPosD(&ahead);
  EXPECT_NEAR(100.5, screen.x, 1e-9);
  EXPECT_NEAR(50.25, screen.y, 1e-9);
  EXPECT_EQ(100.5, Settings().Camera.ScreenCenterX);
  ExpectMatrixNear(RefViewport(100.5, 50.25, 640, 480), Settings().ViewportTransform.d, 0, "viewport transform");
  EXPECT_EQ(-1, SetCameraViewCenterD(NAN, 0));
  EXPECT_EQ(-1, SetCameraViewCenterD(0, INFINITY));
  EXPECT_EQ(100.5, Settings().Camera.ScreenCenterX);
}

TEST_F(GraphicsCameraTest, BillboardMatrixIsTheInverseCameraRotation) {
  StartScreen(false, 640, 480);
  const VEC3D eye = {3, -2, 5}, target = {-4, 6, 1}, up = {0.2, 1, 0.1};
  ASSERT_EQ(0, SetCameraLookAtD(&eye, &target, &up));
  const REF_MAT view = RefLookAt(V(eye), V(target), V(up));
  REF_MAT expected = {};
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) expected.m[r][c] = view.m[c][r];
  ExpectMatrixNear(expected, Settings().Billboard.d, 1e-12L, "billboard");
  // Its rows are the camera's right and up axes in the world.
  const REF_VEC forward = Unit(Sub(V(target), V(eye)));
  const REF_VEC right = Unit(Cross(V(up), forward));
  ExpectVecNear(right, {Settings().Billboard.f.m[0][0], Settings().Billboard.f.m[0][1], Settings().Billboard.f.m[0][2]}, 1e-6L,
                "right row");
}

// ---- Frustum ------------------------------------------------------------------------------------

TEST_F(GraphicsCameraTest, FrustumCornersAndPlanesMatchTheDefaultCamera) {
  StartScreen(false, 1600, 900);
  const GRAPHICS_DRAW_SETTINGS &s = Settings();
  const DEFAULT_CAMERA c = DefaultCamera(1600, 900);
  const LD k = 1 / std::tan(c.fov / 2), aspect = 900.0L / 1600.0L;
  // At view distance z the screen spans x of +-z / (k aspect) and y of +-z / k around the eye.
  for (int i = 0; i < 8; ++i) {
    const LD z = (i & 4) ? c.farZ : c.nearZ;
    const REF_VEC expected = {c.eyeX + ((i & 1) ? 1 : -1) * z / (k * aspect), c.eyeY + ((i & 2) ? -1 : 1) * z / k,
                              -c.distance + z};
    ExpectVecNear(expected, V(s.FrustumCorners[i]), 1e-6L * z, "corner");
  }
  // Unit normals, each plane through its four corners, the frustum's middle on the inner side.
  const int planeCorners[6][4] = {{0, 2, 4, 6}, {1, 3, 5, 7}, {2, 3, 6, 7}, {0, 1, 4, 5}, {0, 1, 2, 3}, {4, 5, 6, 7}};
  const REF_VEC middle = {c.eyeX, c.eyeY, -c.distance + (c.nearZ + c.farZ) / 2};
  for (int p = 0; p < 6; ++p) {
    const PLANE_D &plane = s.FrustumPlanes[p];
    const REF_VEC n = {plane.a, plane.b, plane.c};
    EXPECT_NEAR(1.0, double(Dot(n, n)), 1e-12) << "plane " << p;
    for (int corner : planeCorners[p]) {
      EXPECT_NEAR(0.0, double(Dot(n, V(s.FrustumCorners[corner])) + plane.d), 1e-6 * double(c.farZ)) << "plane " << p;
    }
    EXPECT_GT(double(Dot(n, middle) + plane.d), 0.0) << "plane " << p;
  }
}

TEST_F(GraphicsCameraTest, CullingTestsOnPointsAndBoxes) {
  StartScreen(false, 640, 480);
  const DEFAULT_CAMERA c = DefaultCamera(640, 480);
  const float eyeZ = -float(c.distance);
  // At z = 0 the view covers x 0..640 and y 0..480 exactly.
  struct POINT_CASE {
    VEC3F point;
    int outside;
  };
  const POINT_CASE points[] = {
      {{320, 240, 0}, 0},
      {{1, 1, 0}, 0},
      {{-1, 240, 0}, 1},                       // left of the left plane
      {{641, 240, 0}, 1},
      {{320, 481, 0}, 1},
      {{320, -1, 0}, 1},
      {{320, 240, eyeZ - 10}, 1},              // behind the eye
      {{320, 240, eyeZ + float(c.nearZ) - 1}, 1},  // between eye and near plane
      {{320, 240, eyeZ + float(c.farZ) + 10}, 1},  // beyond the far plane
      {{NAN, 0, 0}, 0},                        // no number is never culled
  };
  for (const POINT_CASE &t : points) {
    EXPECT_EQ(t.outside, CheckPointOutsideViewFrustum(&t.point)) << t.point.x << " " << t.point.y << " " << t.point.z;
  }

  struct BOX_CASE {
    VEC3F a, b;
    int outside;
  };
  const BOX_CASE boxes[] = {
      {{100, 100, 10}, {200, 200, 50}, 0},
      {{-300, 100, 10}, {-60, 200, 50}, 1},   // wholly left
      {{-300, -300, 10}, {-60, -60, 50}, 1},  // left and below
      {{-50, 100, 0}, {10, 200, 50}, 0},      // across the left plane
      {{-500, 100, 0}, {1200, 200, 50}, 0},   // beyond left and right at once: visible
      {{100, 100, eyeZ - 500}, {200, 200, eyeZ - 100}, 1},  // behind the eye
      {{-100, -100, -100}, {740, 580, 100}, 0},            // contains the view
  };
  for (const BOX_CASE &t : boxes) {
    EXPECT_EQ(t.outside, CheckBoxOutsideViewFrustum(&t.a, &t.b)) << t.a.x << " " << t.a.y << " " << t.a.z;
    EXPECT_EQ(t.outside, CheckBoxOutsideViewFrustum(&t.b, &t.a));
  }
  // Boxes ending just before and just past the left plane (at z = 0) and the near plane.
  const LD k = 1 / std::tan(c.fov / 2), leftX = c.eyeX - c.distance / (k * 480.0L / 640.0L);
  const float nearZ = float(-c.distance + c.nearZ);
  const BOX_CASE touching[] = {
      {{float(leftX - 50), 200, 0}, {float(leftX + 0.01L), 210, 0}, 0},
      {{float(leftX - 50), 200, 0}, {float(leftX - 0.01L), 210, 0}, 1},
      {{315, 235, nearZ - 50}, {325, 245, nearZ + 0.01f}, 0},
      {{315, 235, nearZ - 50}, {325, 245, nearZ - 0.01f}, 1},
  };
  for (const BOX_CASE &t : touching) EXPECT_EQ(t.outside, CheckBoxOutsideViewFrustum(&t.a, &t.b)) << t.b.x << " " << t.b.z;
  // Four points beyond the left plane and four beyond the right: no one plane has all eight.
  const VEC3F split[8] = {{-100, 100, 0}, {-100, 200, 0}, {-100, 100, 50}, {-100, 200, 50},
                          {800, 100, 0},  {800, 200, 0},  {800, 100, 50},  {800, 200, 50}};
  EXPECT_EQ(0, CheckPointsOutsideViewFrustum(split));
  VEC3F allLeft[8];
  for (int i = 0; i < 8; ++i) allLeft[i] = VEC3F{split[i % 4].x, split[i % 4].y, split[i % 4].z + i};
  EXPECT_EQ(1, CheckPointsOutsideViewFrustum(allLeft));
  EXPECT_EQ(-1, CheckPointsOutsideViewFrustum(nullptr));
  EXPECT_EQ(-1, CheckPointOutsideViewFrustum(nullptr));
  EXPECT_EQ(-1, CheckBoxOutsideViewFrustum(&split[0], nullptr));
}

TEST_F(GraphicsCameraTest, EmptyDrawAreaLeavesNoFrustumAndAreaChangesWaitForAMatrix) {
  StartScreen(false, 640, 480);
  const VEC3F leftOfView = {-100, 240, 0};
  ASSERT_EQ(1, CheckPointOutsideViewFrustum(&leftOfView));
  // The draw area alone does not rebuild the frustum.
  ASSERT_EQ(0, SetDrawClipRect(0, 0, 100, 480));
  const VEC3F rightOfArea = {400, 240, 0};
  EXPECT_EQ(0, CheckPointOutsideViewFrustum(&rightOfArea));
  MAT4F identity;
  Mat4F_SetIdentity(&identity);
  ASSERT_EQ(0, SetWorldTransform(&identity));
  EXPECT_EQ(1, CheckPointOutsideViewFrustum(&rightOfArea));

  ASSERT_EQ(0, SetDrawClipRect(50, 50, 50, 400));
  ASSERT_EQ(0, SetWorldTransform(&identity));
  for (const PLANE_D &plane : Settings().FrustumPlanes) {
    EXPECT_EQ((std::vector<double>{0, 0, 0, 0}), (std::vector<double>{plane.a, plane.b, plane.c, plane.d}));
  }
  for (const VEC3D &corner : Settings().FrustumCorners) EXPECT_EQ(0.0, corner.x);
  EXPECT_EQ(0, CheckPointOutsideViewFrustum(&leftOfView));
  const VEC3F farAway[8] = {{-1e6, 0, 0}, {-1e6, 1, 0}, {-1e6, 0, 1}, {-1e6, 1, 1},
                            {-1e6, 2, 0}, {-1e6, 2, 1}, {-1e6, 3, 0}, {-1e6, 3, 1}};
  EXPECT_EQ(0, CheckPointsOutsideViewFrustum(farAway));
}

TEST_F(GraphicsCameraTest, OrthographicVolumeAndCollapsedPerspective) {
  StartScreen(false, 640, 480);
  GRAPHICS_DRAW_SETTINGS &s = Settings();
  // An orthographic volume starting at the eye.
  SetProjectionSettings(1, 1.0471975803375244, 480, 0, 5000);
  ASSERT_EQ(0, Graphics_Camera_ApplyProjection());
  const DEFAULT_CAMERA c = DefaultCamera(640, 480);
  const VEC3F inside = {320, 240, 0}, behind = {320, 240, -float(c.distance) - 10};
  EXPECT_EQ(0, CheckPointOutsideViewFrustum(&inside));
  EXPECT_EQ(1, CheckPointOutsideViewFrustum(&behind));
  // The orthographic volume is a box: x 0..640 at any depth.
  const VEC3F deepLeft = {-1, 240, 3000}, deepInside = {1, 240, 3000};
  EXPECT_EQ(1, CheckPointOutsideViewFrustum(&deepLeft));
  EXPECT_EQ(0, CheckPointOutsideViewFrustum(&deepInside));
  // A perspective from the eye itself maps every point to one depth: no volume, so nothing is culled
  // (not everything, as planes through collapsed corners would).
  s.ProjectionKind = 0;
  ASSERT_EQ(0, Graphics_Camera_ApplyProjection());
  EXPECT_EQ(0, CheckPointOutsideViewFrustum(&inside));
  EXPECT_EQ(0, CheckPointOutsideViewFrustum(&deepLeft));
}

// ---- Device -------------------------------------------------------------------------------------

TEST_F(GraphicsCameraTest, TransformsReachTheBackEndAfterAFlush) {
  StartScreen(true, 640, 480);
  GRAPHICS_DRAW_SETTINGS &s = Settings();
  MAT4D world;
  Mat4D_SetTranslation(&world, 1.5, -2.25, 3.125);
  world.m[0][1] = 0.5;
  s.AppliedWorld = 0;
  ASSERT_EQ(0, SetWorldTransformD(&world));
  ASSERT_EQ((std::vector<std::string>{"FlushVertexBatch", "SetTransformWorld"}), Recorder_Names(2));
  EXPECT_EQ(Recorder_Args(static_cast<const MAT4F *>(&s.World.f)), Recorder_Last("SetTransformWorld")->Args);
  EXPECT_EQ(0.5f, s.World.f.m[0][1]);
  EXPECT_EQ(3.125f, s.World.f.m[3][2]);
  EXPECT_EQ(1, s.AppliedWorld);

  Recorder.Calls.clear();
  MAT4F view;
  Mat4F_SetRotationY(&view, 0.3f);
  s.AppliedView = 0;
  ASSERT_EQ(0, SetViewTransform(&view));
  ASSERT_EQ((std::vector<std::string>{"FlushVertexBatch", "SetTransformView"}), Recorder_Names(2));
  EXPECT_EQ(0, std::memcmp(&view, &s.View.f, sizeof(view)));
  EXPECT_EQ(double(view.m[0][2]), s.View.d.m[0][2]);
  EXPECT_EQ(1, s.AppliedView);

  Recorder.Calls.clear();
  MAT4D given = {};
  given.m[0][0] = given.m[1][1] = given.m[2][2] = given.m[3][3] = 0.5;
  s.Applied2D = 1;
  s.AppliedProjection = 0;
  ASSERT_EQ(0, SetCameraProjectionMatrixD(&given));
  EXPECT_EQ(Recorder_Args(static_cast<const MAT4F *>(&s.Projection.f)), Recorder_Last("SetProjectionMatrix")->Args);
  EXPECT_EQ(0.5f, s.Projection.f.m[2][2]);
  EXPECT_EQ(0, s.Applied2D);
  EXPECT_EQ(1, s.AppliedProjection);

  Recorder.Calls.clear();
  ASSERT_EQ(0, SetCameraViewCenterD(10, 20));
  ASSERT_EQ((std::vector<std::string>{"FlushVertexBatch", "SetProjectionMatrix"}), Recorder_Names(2));
  EXPECT_EQ(Recorder_Args(static_cast<const MAT4F *>(&s.ViewportTransform.f)), Recorder_Last("SetProjectionMatrix")->Args);
  EXPECT_EQ(10.0f, s.ViewportTransform.f.m[3][0]);
}

TEST_F(GraphicsCameraTest, SoftwareDrawingStoresTransformsWithoutADevice) {
  StartScreen(false, 640, 480);
  GRAPHICS_DRAW_SETTINGS &s = Settings();
  s.AppliedWorld = 0;
  MAT4D world;
  Mat4D_SetTranslation(&world, 5, 6, 7);
  ASSERT_EQ(0, SetWorldTransformD(&world));
  EXPECT_EQ(7.0f, s.World.f.m[3][2]);
  EXPECT_EQ(0, s.AppliedWorld);
  for (const RECORDED_CALL &call : Recorder.Calls) EXPECT_NE("SetTransformWorld", call.Name);
}

TEST_F(GraphicsCameraTest, MatricesThatAreNoNumbersAreRefused) {
  StartScreen(true, 640, 480);
  GRAPHICS_DRAW_SETTINGS &s = Settings();
  const GRAPHICS_DRAW_SETTINGS before = s;
  MAT4D bad;
  Mat4D_SetIdentity(&bad);
  bad.m[2][1] = NAN;
  MAT4F badF;
  Mat4F_SetIdentity(&badF);
  badF.m[3][3] = INFINITY;
  MAT4D tooLarge;
  Mat4D_SetIdentity(&tooLarge);
  tooLarge.m[0][0] = 1e300;  // no float holds it
  EXPECT_EQ(-1, SetWorldTransformD(&bad));
  EXPECT_EQ(-1, SetWorldTransform(&badF));
  EXPECT_EQ(-1, SetViewTransformD(&tooLarge));
  EXPECT_EQ(-1, SetViewTransform(nullptr));
  EXPECT_EQ(-1, SetViewportTransformD(nullptr));
  EXPECT_EQ(-1, SetCameraProjectionMatrixD(&bad));
  EXPECT_EQ(-1, SetCameraProjectionMatrixD(nullptr));
  EXPECT_EQ(0, std::memcmp(&before, &s, sizeof(before)));
  EXPECT_TRUE(Recorder.Calls.empty());
}

}  // namespace
