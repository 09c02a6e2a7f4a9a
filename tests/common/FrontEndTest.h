// The graphics front end started on a test window over one hardware back end, for the tests that
// draw through the library's own calls and read the draw target back. The fixture is shared (the
// window and host record are in TestWindow.h); each suite that links this
// provides its back end's part (the functions marked below), so that one test body runs on
// Direct3D 11 and on Direct3D 9.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "TestWindow.h"

namespace frontendtest {

// ---- The back end's part, provided by each suite ---------------------------------------------------

enum BACK_END { BACK_END_D3D11 = 0, BACK_END_D3D9 = 1 };
BACK_END ThisBackEnd();
// The graphics module started on the test window with a 32-bit screen of the test size (or the one
// given) and no vertical-sync wait (0, or -1); and shut down with the host removed.
int StartFrontEnd(int width = kScreenWidth, int height = kScreenHeight);
void StopFrontEnd();
// The current render target's pixels (after the batch is drawn); empty on failure.
std::vector<Rgba> ReadDrawTarget(int *width, int *height);
// The texels of a Graph's first texture, with the texture's size.
std::vector<Rgba> ReadGraphTexture(int graph, int *width, int *height);
// The first channel of a ShadowMap's texture (its depths), with the texture's size; empty on failure.
std::vector<float> ReadShadowMapDepth(int map, int *width, int *height);

// Lights per pixel (on) or per vertex (off); false when the back end cannot light that way (nothing
// is changed then).
bool SetPerPixelLighting(bool on);
// The density of exponential fog (0 or -1).
int SetFogDensity(float density);

// The depth buffer that draws testing depth get now, a Graph's own (null without one) and the main one,
// each as the device object that stands for it.
const void *BoundDepthBuffer();
const void *GraphDepthBuffer(int graph);
const void *MainDepthBuffer();

// Whether the active device is this suite's back end (Direct3D 9 either plain or 9Ex).
bool OnThisBackEnd();

// ---- The fixture -----------------------------------------------------------------------------------

// Started for each test, the first flip made and the screen cleared to opaque black. A fixture whose
// cases share the front end takes over the one the previous case of its suite left, with the Graphs,
// shadow maps, buffers, shaders and lights the case made deleted and the draw settings and device
// state put back as a start leaves them; the last case of the suite ends it.
class FrontEnd : public testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Whether this case may take over a running front end. Cases about starting, stopping, losing or
  // remaking the device, or about the first frame, keep a start of their own.
  virtual bool SharesFrontEnd() const { return false; }
  // Whether the running case is one of these (for fixtures that keep a fresh start for a few).
  static bool CaseIsOneOf(std::initializer_list<const char *> names);

  // Clears the draw target to a background colour.
  void Clear(int r, int g, int b, int a);
  // The current render target after drawing what is batched.
  std::vector<Rgba> Screen();
  // A Graph from an A8R8G8B8 (alpha) or X8R8G8B8 picture whose pixel (x, y) is argb(x, y); deleted
  // by the fixture.
  int MakeGraph(int width, int height, const std::function<uint32_t(int, int)> &argb, bool alpha = true);

  // An orthographic camera at height above the ground looking straight down: screen x is world x,
  // screen up is world +z, one world unit a pixel, depth 0 to 1000 in front of the camera.
  static void LookDown(double height = 500);

  static Rgba Unpack(uint32_t argb);
  static std::string Describe(const Rgba &c);
  // Pixels of a rectangle of the screen that differ from the reference by more than the tolerance;
  // the first few are reported as failures.
  static int Mismatches(const std::vector<Rgba> &screen, int x0, int y0, int width, int height,
                        const std::function<Rgba(int, int)> &expected, int tolerance, const std::string &what,
                        bool compareAlpha = true);

  // Pixels of a rectangle of the screen at (x0, y0) farther than the tolerance from a picture given as
  // blue, green, red doubles per pixel; the first one is described in *first when it is given.
  static int OffPicture(const std::vector<Rgba> &screen, int x0, int y0, int width, int height, const double *bgr,
                        int tolerance, std::string *first);

  std::vector<int> graphs;
};

// A FrontEnd whose cases share one front end (see FrontEnd).
class SharedFrontEnd : public FrontEnd {
 protected:
  bool SharesFrontEnd() const override { return true; }
};

// Ends the front end that sharing cases left running, if any.
void EndSharedFrontEnd();

}  // namespace frontendtest
