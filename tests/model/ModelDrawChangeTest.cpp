// The draw-change table of an instance as the combiner clears it: a full clear (bit 0 set, as every
// setter leaves it) clears the instance's own table and nothing beyond it, whatever the number of
// frames and meshes, so the matrix-change table and the frame records after it keep their contents.

#include <cstring>
#include <string>

#include "ModelTestSupport.h"

namespace {

class ModelDrawChangeTest : public ModelTest {};

TEST_F(ModelDrawChangeTest, AFullClearStaysWithinTheDrawChangeTable) {
  // Frames + meshes of 1, 2, 3 and 4 table words; the larger ones reach past the table's own bytes
  // when the size is taken as a count of words.
  for (int frames : {10, 40, 70, 100}) {
    SCOPED_TRACE(frames);
    const int model = MakeModel(WriteMv1(ChainWithOneQuad(frames)));
    ASSERT_GE(model, 0);
    MV1_INST_MODEL *m = MV1_GetModel(model);
    ASSERT_NE(m, nullptr);
    const uint32_t drawWords = m->DrawChangeTableSize / 4;
    const uint32_t matrixWords = m->MatrixChangeTableSize / 4;
    ASSERT_EQ(uint32_t(frames + 1) / 32 + 1, drawWords);
    // A marker in the matrix table, which a clear of the draw table must leave.
    for (uint32_t i = 0; i < matrixWords; ++i) m->MatrixChangeTable[i] = 0x5A5A5A5Au;
    std::memset(m->DrawChangeTable, 0xFF, m->DrawChangeTableSize);
    MV1CombineDrawState(&m->Frames[0], nullptr);
    for (uint32_t i = 0; i < drawWords; ++i) EXPECT_EQ(0u, m->DrawChangeTable[i]) << "draw word " << i;
    for (uint32_t i = 0; i < matrixWords; ++i) EXPECT_EQ(0x5A5A5A5Au, m->MatrixChangeTable[i]) << "matrix word " << i;
    for (uint32_t i = 0; i < matrixWords; ++i) m->MatrixChangeTable[i] = 0;
    EXPECT_EQ(m, m->Frames[0].Container);
    EXPECT_EQ(model, m->Frames[0].ModelHandle);
    EXPECT_EQ(1, m->Meshes[0].CombinedVisible);
    MV1DestroyModel(model);
  }
}

}  // namespace
