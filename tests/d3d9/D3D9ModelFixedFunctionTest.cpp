// The model pictures once more on Direct3D 9's fixed-function road (skinning on the CPU, a draw for
// each pack-drawn copy), the road a list takes where the model shaders cannot be paired or are absent.

#include "ModelPicture.h"
#include "QnModelD3D9.h"

namespace {

class ModelPictureFixedFunction : public frontendtest::modelpicture::ModelPicture {
 protected:
  void SetUp() override {
    g_MV1D3D9.ForceFixedFunction = 1;
    ModelPicture::SetUp();
  }
  void TearDown() override {
    ModelPicture::TearDown();
    g_MV1D3D9.ForceFixedFunction = 0;
  }
};

}  // namespace

#define ModelPicture ModelPictureFixedFunction
#include "../common/ModelPictureTest.cpp"
#undef ModelPicture
