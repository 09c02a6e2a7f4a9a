// A vertex or index buffer handle as a back end's creator leaves it: element size, count and a
// zeroed CPU copy. No public call creates buffers, so the tests make them this way.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "QnGraphicsShader.h"
#include "QnHandle.h"
#include "QnMemory.h"

inline int MakeBufferHandle(int type, int elementSize, int count) {
  const int handle = Handle_Create(type, 0, -1);
  auto *record = reinterpret_cast<VERTEX_BUFFER_HANDLE_DATA *>(Handle_GetTypedRecord(handle, type));
  EXPECT_NE(record, nullptr);
  if (record == nullptr) return -1;
  record->ElementSize = elementSize;
  record->ElementCount = count;
  record->Data = MEMORY_CALLOC(uint64_t(elementSize) * uint64_t(count));
  return handle;
}
