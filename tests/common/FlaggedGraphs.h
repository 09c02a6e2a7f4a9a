// Graphs flagged to go with the device, checked the same way on every back end: a flagged and a kept
// graph made from one picture, the device lost by the suite's own means, then the same answers.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "QnGraphicsGraph.h"
#include "QnGraphicsLoad.h"

// loseDevice: how the suite loses its device. Returns the kept graph, which the caller checks further
// and deletes.
template <class LOSE> int CheckFlaggedGraphsGoWithTheDevice(const std::vector<uint8_t> &png, LOSE loseDevice) {
  GRAPH_LOAD_PARAM param;
  InitGraphLoadParam(&param);
  const int flagged =
      Graphics_Graph_CreateFromMemoryImageParam(&param, 0, -1, png.data(), int(png.size()), nullptr, 0, 1, 0, 0);
  const int kept =
      Graphics_Graph_CreateFromMemoryImageParam(&param, 0, -1, png.data(), int(png.size()), nullptr, 0, 1, 0, 0);
  int32_t lost = 7, keptLost = 7;
  EXPECT_EQ(0, SetGraphLostFlagPointer(flagged, &lost));
  EXPECT_EQ(0, SetGraphLostFlagPointer(kept, &keptLost));
  EXPECT_EQ(0, lost) << "cleared when registered";
  EXPECT_EQ(0, SetGraphDeleteOnDeviceLost(flagged, 1));
  loseDevice();
  EXPECT_EQ(1, lost);
  EXPECT_EQ(0, Graphics_Graph_IsValid(flagged));
  EXPECT_EQ(0, keptLost);
  EXPECT_EQ(1, Graphics_Graph_IsValid(kept));
  EXPECT_EQ(-1, SetGraphDeleteOnDeviceLost(flagged, 1));
  EXPECT_EQ(-1, SetGraphLostFlagPointer(flagged, &lost));
  SetGraphLostFlagPointer(kept, nullptr);
  return kept;
}
