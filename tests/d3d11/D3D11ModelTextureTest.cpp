// The Direct3D 11 model renderer's view of a Graph (what a model texture set to a Graph draws with):
// the shader resource view of the Graph's first texture, read back here through the view's own
// resource and compared with the texels the Graph was made of; no view for a handle that is not, or
// no longer, a Graph.

#include <gtest/gtest.h>

#include <vector>

#include "D3D11FrontEnd.h"
#include "QnGraphicsCreate.h"
#include "QnGraphicsD3D11Wrapper.h"
#include "QnGraphicsGraph.h"
#include "QnHandle.h"
#include "QnModelD3D11.h"

using namespace d3d11test;

namespace {

using D3D11ModelTexture = FrontEnd;

TEST_F(D3D11ModelTexture, AGraphsViewHoldsItsTexels) {
  auto texel = [](int x, int y) -> uint32_t { return 0xFF000000u | uint32_t(x * 30) << 16 | uint32_t(y * 60) << 8 | 7u; };
  const int graph = MakeGraph(8, 4, texel, false);
  ASSERT_GE(graph, 0);
  ID3D11ShaderResourceView *view = MV1_D3D11_GetGraphShaderResourceView(graph);
  ASSERT_NE(nullptr, view);
  ID3D11Resource *resource = nullptr;
  view->GetResource(&resource);
  ASSERT_NE(nullptr, resource);
  ID3D11Texture2D *texture = nullptr;
  ASSERT_TRUE(SUCCEEDED(resource->QueryInterface(__uuidof(ID3D11Texture2D), reinterpret_cast<void **>(&texture))));
  resource->Release();
  BASEIMAGE image;
  ID3D11Texture2D *staging = nullptr;
  ASSERT_EQ(0, Graphics_D3D11_MapTextureForRead(texture, 0, 0, nullptr, &image, &staging));
  ASSERT_GE(image.width, 8);
  ASSERT_GE(image.height, 4);
  for (int y = 0; y < 4; ++y) {
    const uint32_t *row = reinterpret_cast<const uint32_t *>(static_cast<const uint8_t *>(image.pixels) + int64_t(y) * image.pitch);
    for (int x = 0; x < 8; ++x) {
      // R8G8B8A8: red in the low byte.
      const uint32_t want = texel(x, y);
      const uint32_t abgr = (want & 0xFF00FF00u) | (want >> 16 & 0xFFu) | (want & 0xFFu) << 16;
      EXPECT_EQ(abgr, row[x]) << x << "," << y;
    }
  }
  Wrap_ID3D11DeviceContext_Unmap(staging, 0);
  Wrap_ID3D11Texture2D_Release(staging);
  texture->Release();
  EXPECT_EQ(nullptr, MV1_D3D11_GetGraphShaderResourceView(-1));
  ASSERT_EQ(0, Handle_Delete(graph));
  EXPECT_EQ(nullptr, MV1_D3D11_GetGraphShaderResourceView(graph)) << "a deleted Graph";
}

}  // namespace
