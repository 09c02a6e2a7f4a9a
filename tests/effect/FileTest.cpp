// The default file interface and the default effect loader.

#include <gtest/gtest.h>

#include "EffectTestSupport.h"
#include "PyFile.h"

using namespace Pyrelith;

namespace {

// A reader that announces more bytes than it delivers.
class ShortReader : public FileReader {
 public:
  // Delivers half of what is asked: a request for the announced 100 bytes returns 50.
  size_t Read(void *buffer, size_t size) override {
    const size_t n = size / 2;
    std::memset(buffer, 0xAB, n);
    return n;
  }
  void Seek(int32_t) override {}
  int32_t GetPosition() override { return 0; }
  size_t GetLength() override { return 100; }
};

class ShortFiles : public FileInterface {
 public:
  // Every path opens, so a failed load through this interface comes from the short read and not
  // from a missing file.
  CountedPtr<FileReader> OpenRead(const char16_t *) override { return CountedPtr<FileReader>(new ShortReader()); }
  CountedPtr<FileWriter> OpenWrite(const char16_t *) override { return nullptr; }
};

TEST(DefaultFiles, OpenReadWriteSeekAndLength) {
  DefaultFileInterface files;
  const testscratch::ScratchCwd scratch("effect_files");
  EXPECT_FALSE(files.OpenRead(u"no_such_file.bin"));
  EXPECT_FALSE(files.OpenWrite(u"no_such_folder/out.bin"));
  std::vector<uint8_t> bytes(40);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 7);
  {
    // The scope lets go of the writer before the same file is opened for reading below.
    CountedPtr<FileWriter> w = files.OpenWrite(u"file_test.bin");
    ASSERT_TRUE(w);
    EXPECT_EQ(w->Write(bytes.data(), 30), 30u);
    EXPECT_EQ(w->GetPosition(), 30);
    // Moving to the start must not shorten the file, and asking for the length must not move the
    // position.
    w->Seek(0);
    EXPECT_EQ(w->GetLength(), 30u);
    EXPECT_EQ(w->GetPosition(), 0);
    // Back to the end of the first 30 bytes; without this the next 10 would overwrite the start
    // and the file would not reach 40.
    w->Seek(30);
    EXPECT_EQ(w->Write(bytes.data() + 30, 10), 10u);
    w->Flush();
  }
  CountedPtr<FileReader> r = files.OpenRead(u"file_test.bin");
  ASSERT_TRUE(r);
  uint8_t buffer[64];
  EXPECT_EQ(r->Read(buffer, 10), 10u);
  EXPECT_EQ(r->GetLength(), 40u);
  EXPECT_EQ(r->GetPosition(), 10);  // the length query leaves the position
  EXPECT_EQ(r->Read(buffer + 10, 64), 30u);
  EXPECT_EQ(std::memcmp(buffer, bytes.data(), 40), 0);
  // At the end of the file a read returns 0 bytes rather than failing.
  EXPECT_EQ(r->Read(buffer, 4), 0u);
  EXPECT_EQ(files.OpenReadIfPresent(u"file_test.bin")->GetLength(), 40u);
  EXPECT_FALSE(files.OpenReadIfPresent(u"no_such_file.bin"));
}

TEST(DefaultEffectLoader, ReadsWholeFilesAndRefusesShortReads) {
  const testscratch::ScratchCwd scratch("effect_loader");
  fxtest::WriteFixture("loader_empty.bin", {});
  fxtest::WriteFixture("loader_some.bin", {1, 2, 3, 4, 5});
  DefaultEffectLoader loader(nullptr);  // reads through a default file interface of its own
  void *data = reinterpret_cast<void *>(1);
  // A size no file can have, so the 0 expected for the empty file must have been written by Load.
  // An empty file counts as a success, unlike a missing one.
  int32_t size = -1;
  EXPECT_TRUE(loader.Load(u"loader_empty.bin", data, size));
  EXPECT_EQ(size, 0);
  loader.Unload(data, size);
  ASSERT_TRUE(loader.Load(u"loader_some.bin", data, size));
  ASSERT_EQ(size, 5);
  EXPECT_EQ(static_cast<uint8_t *>(data)[4], 5);
  loader.Unload(data, size);
  // The variables still hold the pointer already unloaded and the size 5, so the null and 0 below
  // prove that a failed load resets both.
  EXPECT_FALSE(loader.Load(u"missing.bin", data, size));
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(size, 0);
  loader.Unload(nullptr, 0);
  const long long before = fxtest::LiveAllocations();
  {
    // The length promises 100 bytes and the read gives fewer, so Load must refuse and free
    // whatever it had allocated. The loader goes at the end of the scope, before the blocks are
    // counted again.
    CountedPtr<EffectLoader> shortLoader = CreateDefaultEffectLoader(CountedPtr<FileInterface>(new ShortFiles()));
    EXPECT_FALSE(shortLoader->Load(u"any", data, size));
    EXPECT_EQ(data, nullptr);
  }
  EXPECT_EQ(fxtest::LiveAllocations(), before);
}

}  // namespace
