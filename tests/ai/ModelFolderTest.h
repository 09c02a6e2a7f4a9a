// A test on the recording graphics back end with the model module started, in a folder of its own
// under the test's working folder, with the data-error reports of the game's loaders ignored.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>

#include "DataError.h"
#include "QnBase.h"
#include "QnChar.h"
#include "QnModel.h"
#include "RecordingBackEnd.h"
#include "ResourceCache.h"

class ModelFolderTest : public GraphicsTest {
 protected:
  // Starts the back end and the model module, then enters the folder (made when missing). The folder
  // is never removed: the file layer keeps watches on the folders it has searched for archives, and
  // removing a watched folder does not return under Wine. Callers return on a fatal failure.
  void StartIn(const char *folder) {
    GraphicsTest::SetUp();
    StartUp(true);
    Char_SetupDefaultFormats();
    Base_InitSinTable();
    ASSERT_EQ(0, MV1InitializeModule());
    previous = std::filesystem::current_path();
    std::filesystem::create_directories(folder);
    std::filesystem::current_path(folder);
    SetDataErrorObserver(IgnoreReport);
  }
  void TearDown() override {
    SetDataErrorObserver(nullptr);
    ReleaseResourceCache();
    MV1ShutdownModule();
    if (!previous.empty()) std::filesystem::current_path(previous);
    GraphicsTest::TearDown();
  }

 private:
  static void IgnoreReport(const std::string &) {}
  std::filesystem::path previous;
};
