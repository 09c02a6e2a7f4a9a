// The graphics front end started on the test window over the Direct3D 11 back end: the shared
// front-end fixture (FrontEndTest.h), whose back-end part this suite provides, and the quad drawn
// with the selected user pixel shader.
#pragma once

#include "D3D11TestSupport.h"
#include "FrontEndTest.h"

namespace d3d11test {

// The standard preparation of an untextured 2D draw (by a one-pixel box at the far corner), then a
// quad drawn with the selected user pixel shader through the shared vertex buffer.
void DrawUserShaderQuad(int x1, int y1, int x2, int y2, int r, int g, int b);

// The depth view the device holds now (null when none); only compared: the back end holds it.
ID3D11DepthStencilView *DeviceDepthView();

}  // namespace d3d11test
