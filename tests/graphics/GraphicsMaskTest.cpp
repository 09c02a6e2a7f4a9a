// The mask screen's handle type: deleting every Mask handle at once (as a screen-mode change does)
// frees each record's block and leaves the type registered for new ones.

#include <vector>

#include <gtest/gtest.h>

#include "QnHandle.h"
#include "QnMask.h"
#include "QnMemory.h"

namespace {

TEST(MaskHandles, DeletingThemAllFreesEveryRecordAndItsBlock) {
  const bool wasRegistered = g_MaskScreen.Initialized != 0;
  if (wasRegistered) {
    ASSERT_EQ(0, Mask_Terminate());
  }
  EXPECT_EQ(-1, Mask_DeleteAllHandles());  // the type is not registered
  ASSERT_EQ(0, Mask_Initialize());
  // Whatever the type keeps once it has made a handle stays; the count starts after that.
  ASSERT_EQ(0, Handle_Delete(Handle_Create(HANDLE_TYPE_MASK_SCREEN, 0, -1)));
  const int live = Memory_GetAllocCount();
  std::vector<int> handles;
  for (int i = 0; i < 3; ++i) {
    const int handle = Handle_Create(HANDLE_TYPE_MASK_SCREEN, 0, -1);
    auto *record = reinterpret_cast<MASK_RECORD *>(Handle_GetTypedRecord(handle, HANDLE_TYPE_MASK_SCREEN));
    ASSERT_NE(nullptr, record);
    record->Block = MEMORY_ALLOC(64u << i);
    ASSERT_NE(nullptr, record->Block);
    handles.push_back(handle);
  }
  EXPECT_EQ(live + 6, Memory_GetAllocCount());  // three records, three blocks
  EXPECT_EQ(0, Mask_DeleteAllHandles());
  for (int handle : handles) EXPECT_EQ(nullptr, Handle_GetTypedRecord(handle, HANDLE_TYPE_MASK_SCREEN)) << handle;
  EXPECT_EQ(live, Memory_GetAllocCount());

  const int again = Handle_Create(HANDLE_TYPE_MASK_SCREEN, 0, -1);
  EXPECT_NE(nullptr, Handle_GetTypedRecord(again, HANDLE_TYPE_MASK_SCREEN));
  EXPECT_EQ(0, Mask_Terminate());
  EXPECT_EQ(nullptr, Handle_GetTypedRecord(again, HANDLE_TYPE_MASK_SCREEN));
  EXPECT_LE(Memory_GetAllocCount(), live);
  EXPECT_EQ(-1, Mask_DeleteAllHandles());
  if (wasRegistered) {
    EXPECT_EQ(0, Mask_Initialize());
  }
}

}  // namespace
