// Loading sounds: loads queued as asynchronous jobs (the handle back at once, its first use waiting
// for the job, a failed job deleting its handle), memory-image loads, the narrow path, the WAV image
// built around raw PCM (read back by the decoder), and the buffer operations of the library's own
// mixing (gains and pan factors as the formulas give them, shared PCM blocks, wrapping writes).

#include "SoundTestSupport.h"
#include "LoaderThreads.h"

#include "QnASyncLoad.h"

namespace {

using namespace soundtest;

// A job that holds the only loading thread until released, so that a load queued after it waits.
struct Gate {
  // The event is manual-reset and starts unsignalled, so once it is set it stays set, and a job
  // that reaches its wait late still passes.
  HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  volatile LONG entered = 0;
  ~Gate() { CloseHandle(release); }
};

// Runs on the loading thread. It reads the gate's address back from the job's arguments, starting
// at offset 0 just as SetUp packed it, so the packing and unpacking must keep the same order.
int GateJob(ASYNC_LOAD_JOB *job) {
  int offset = 0;
  Gate *gate = reinterpret_cast<Gate *>(ASyncLoad_UnpackPointer(ASyncLoad_JobArguments(job), &offset));
  // Raised before the wait, because SetUp polls it to learn that the loading thread is now
  // occupied.
  InterlockedExchange(&gate->entered, 1);
  WaitForSingleObject(gate->release, INFINITE);
  return 0;
}

class SoundLoadTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(StartSound(Output::XAudio2, 4));
    dir_ = std::make_unique<ScratchDir>("load");
  }
  void TearDown() override {
    StopSound();
    dir_.reset();
  }
  std::unique_ptr<ScratchDir> dir_;
};

class SoundASyncLoadTest : public SoundLoadTest {
 protected:
  // Puts the gate job in front of everything a test queues. The sound library starts first, then
  // the asynchronous loader, and SetUp returns only once the gate job is known to be running.
  void SetUp() override {
    SoundLoadTest::SetUp();
    ASSERT_EQ(ASyncLoad_Initialize(GetCurrentThreadId()), 0);
    // With the limit at one, the held gate job takes the only slot, so a load queued later cannot
    // start on a loading thread.
    SetASyncLoadThreadLimit(1);
    ASSERT_EQ(ASyncLoad_SetupThreads(2), 0);
    EnableASyncLoad(1);
    int size = 0;
    // The first packing call has no destination and only adds up the size to allocate. The second,
    // below, writes the pointer into the job.
    ASyncLoad_PackPointer(nullptr, &size, 0);
    ASYNC_LOAD_JOB *job = ASyncLoad_AllocJob(size);
    ASSERT_NE(job, nullptr);
    job->Callback = GateJob;
    int offset = 0;
    ASyncLoad_PackPointer(ASyncLoad_JobArguments(job), &offset, reinterpret_cast<uint64_t>(&gate_));
    ASSERT_EQ(ASyncLoad_AddJob(job), 0);
    // Without this wait a test could queue its load before the gate job was picked up, and the
    // checks for an unloaded handle would depend on timing.
    ASSERT_TRUE(WaitFor([&] { return gate_.entered != 0; }));
  }
  // The gate opens first, since waiting for idle would otherwise wait on a job that cannot finish.
  // The loader must be idle before the fixture goes, because the job uses the event that the
  // destructor of gate_ closes.
  void TearDown() override {
    SetEvent(gate_.release);
    EnableASyncLoad(0);
    EXPECT_TRUE(testloader::WaitUntilIdle());
    testloader::Stop();
    SoundLoadTest::TearDown();
  }
  Gate gate_;
};

TEST_F(SoundASyncLoadTest, TheHandleComesBackAtOnceAndItsFirstUseWaitsForTheLoad) {
  WriteBytes(dir_->path() / "later.wav", MakeWav({1, RATE, 16}, MakePcm16(2000, 1)));
  // Taken before the first load and compared at the end, so the count covers a load that succeeds,
  // one that fails and one that is dropped.
  const int live = Memory_GetAllocCount();
  const int handle = LoadSoundFromFileWide(dir_->wide("later.wav").c_str(), 3, -1);
  ASSERT_GE(handle, 0);
  EXPECT_EQ(Handle_IsASyncLoading(handle), 1);
  EXPECT_EQ(Record(handle)->BufferCount, 0);  // nothing loaded while the loading thread is held
  // The gate stays closed until TearDown, so the load can only have been done on this calling
  // thread. The result 0 means a valid sound that is not playing.
  EXPECT_EQ(IsSoundPlaying(handle), 0);       // runs the job now
  EXPECT_EQ(Handle_IsASyncLoading(handle), 0);
  EXPECT_EQ(Record(handle)->BufferCount, 3);
  EXPECT_EQ(GetSoundHandleTotalSamples(handle), 2000);
  // A load that fails deletes its handle: the first use then finds none.
  const int missing = LoadSoundFromFileWide(dir_->wide("none.wav").c_str(), 3, -1);
  ASSERT_GE(missing, 0);
  // The missing file could not be reported by the load call, which had already returned a valid
  // handle. The failure shows up here as -1.
  EXPECT_EQ(IsSoundPlaying(missing), -1);
  EXPECT_EQ(Record(missing), nullptr);
  DeleteAnyHandle(handle);
  // A queued load deleted before it ran leaves nothing.
  const int dropped = LoadSoundFromFileWide(dir_->wide("later.wav").c_str(), 3, -1);
  ASSERT_GE(dropped, 0);
  // The gate is still closed, so the job is deleted while it waits in the queue.
  EXPECT_EQ(DeleteAnyHandle(dropped), 0);
  EXPECT_EQ(Memory_GetAllocCount(), live);
}

TEST_F(SoundASyncLoadTest, AMemoryImageLoadIsQueuedToo) {
  const std::vector<uint8_t> image = MakeWav({2, RATE, 16}, MakePcm16(3000, 2));
  LOAD_SOUND_PARAMS params;
  LoadSoundParams_Init(&params);
  const int handle = LoadSound_FromMemoryWithParams(&params, 1, -1, image.data(), int64_t(image.size()), 2, -1, 1, 0);
  ASSERT_GE(handle, 0);
  EXPECT_EQ(Handle_IsASyncLoading(handle), 1);
  // Asking for the length is a first use as well, so it completes the load. The total counts
  // frames: 3000 for stereo data, not 6000 values.
  EXPECT_EQ(GetSoundHandleTotalSamples(handle), 3000);
  EXPECT_EQ(Record(handle)->BufferCount, 2);
  DeleteAnyHandle(handle);
}

TEST_F(SoundLoadTest, MemoryImagesAndNarrowPaths) {
  const std::vector<uint8_t> pcm = MakePcm16(1500, 1);
  const std::vector<uint8_t> image = MakeWav({1, 22050, 16}, pcm);
  LOAD_SOUND_PARAMS params;
  LoadSoundParams_Init(&params);
  const int handle = LoadSound_FromMemoryWithParams(&params, 1, -1, image.data(), int64_t(image.size()), 3, -1, 0, 0);
  ASSERT_GE(handle, 0);
  SOUND_HANDLE_DATA *r = Record(handle);
  ASSERT_EQ(r->PcmSize, int32_t(pcm.size()));
  EXPECT_EQ(std::memcmp(r->Pcm, pcm.data(), pcm.size()), 0);
  // The record's own copy of the data has one holder, whatever the number of buffers. The buffers
  // share a separate block, whose count is checked after the loop.
  EXPECT_EQ(*r->PcmRefCount, 1);
  EXPECT_EQ(r->Frequency, 22050u);
  // Every buffer got the PCM; the mono data plays through a stereo copy made at the transfer.
  for (int i = 0; i < r->BufferCount; ++i) {
    EXPECT_EQ(r->Transferred[i], 1);
    SOUND_PCM_BLOCK *block = r->Buffers[i].Pcm;
    ASSERT_NE(block, nullptr);
    // The three buffers point at one block instead of holding a copy each.
    EXPECT_EQ(block, r->Buffers[0].Pcm);
    ASSERT_NE(block->Second, nullptr);
    // Steps of 97 check 16 frames, from 0 to 1455. A stereo frame takes 4 bytes, so frame 97 has
    // its left value at byte 388 and its right value at byte 390.
    for (int64_t f = 0; f < 1500; f += 97) {
      int16_t left, right;
      std::memcpy(&left, block->Second + f * 4, 2);
      std::memcpy(&right, block->Second + f * 4 + 2, 2);
      EXPECT_EQ(left, TestSample(f, 0));
      EXPECT_EQ(right, TestSample(f, 0));
    }
  }
  // One reference for each of the three buffers asked for.
  EXPECT_EQ(r->Buffers[0].Pcm->RefCount, 3);
  DeleteAnyHandle(handle);
  // Narrow paths in the library's narrow encoding, long ones through a heap block.
  WriteBytes(dir_->path() / "narrow.wav", image);
  const int narrow = LoadSoundFromFile(dir_->narrow("narrow.wav").c_str(), 1, -1);
  EXPECT_GE(narrow, 0);
  DeleteAnyHandle(narrow);
  const std::string longName = std::string(700, 'n') + ".wav";
  // The name is 704 characters long and no such file exists, so the call has to come back with -1
  // after converting the long path.
  EXPECT_EQ(LoadSoundFromFile(dir_->narrow(longName).c_str(), 1, -1), -1);
}

// Covers the widths other than 16 bits, which the test above checks.
TEST_F(SoundLoadTest, MonoDataOfEveryWidthPlaysThroughItsStereoCopy) {
  for (int bits : {8, 24, 32}) {
    SCOPED_TRACE(bits);
    std::vector<uint8_t> pcm(size_t(bits / 8) * 500);
    // The i / 3 term breaks the 256-byte repeat of i * 7, so a sample copied from the wrong place
    // is likely to differ.
    for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = uint8_t(i * 7 + i / 3);
    const std::vector<uint8_t> image = MakeWav({1, 8000, bits}, pcm);
    LOAD_SOUND_PARAMS params;
    LoadSoundParams_Init(&params);
    const int handle = LoadSound_FromMemoryWithParams(&params, 1, -1, image.data(), int64_t(image.size()), 1, -1, 0, 0);
    ASSERT_GE(handle, 0);
    const SOUND_PCM_BLOCK *block = Record(handle)->Buffers[0].Pcm;
    const size_t width = size_t(bits / 8);
    for (size_t s = 0; s < 500; ++s) {
      // Mono sample s must appear at stereo slots 2s and 2s + 1 with its bytes unchanged. At 24
      // bits, sample 1 starts at source byte 3 and its copies at bytes 6 and 9.
      ASSERT_EQ(std::memcmp(block->Second + 2 * s * width, pcm.data() + s * width, width), 0) << s;
      ASSERT_EQ(std::memcmp(block->Second + (2 * s + 1) * width, pcm.data() + s * width, width), 0) << s;
    }
    DeleteAnyHandle(handle);
  }
}

TEST_F(SoundLoadTest, WaveImageAroundRawPcm) {
  const std::vector<uint8_t> pcm = MakePcm16(777, 2);
  const SOUND_WAVE_FORMAT format = {1, 2, 32000, 128000, 4, 16, 0};
  void *image = nullptr;
  int64_t size = 0;
  ASSERT_EQ(WaveImage_Build(&image, &size, &format, sizeof(format), pcm.data(), int64_t(pcm.size())), 0);
  // 777 stereo frames are 3108 bytes. The 28 bytes are the RIFF header (12) and the two chunk
  // headers (8 each), and 18 is the format itself, giving 3154.
  ASSERT_EQ(size, int64_t(pcm.size()) + 18 + 28);
  const uint8_t *p = static_cast<const uint8_t *>(image);
  std::vector<uint8_t> header;
  PutId(header, "RIFF");
  // A RIFF size leaves out its own id and size field, so it is 3154 - 8 = 3146 here.
  Put32(header, uint32_t(size - 8));
  PutId(header, "WAVE");
  PutId(header, "fmt ");
  Put32(header, 18);
  header.insert(header.end(), reinterpret_cast<const uint8_t *>(&format), reinterpret_cast<const uint8_t *>(&format) + 18);
  PutId(header, "data");
  Put32(header, uint32_t(pcm.size()));
  EXPECT_EQ(std::memcmp(p, header.data(), header.size()), 0);
  EXPECT_EQ(std::memcmp(p + header.size(), pcm.data(), pcm.size()), 0);
  // The decoder reads it back as it was.
  DATA_STREAM stream = {*GetMemStreamFunctions(), MemStream_Open(image, uint64_t(size))};
  SOUND_CONVERT_DATA decoder = {};
  ASSERT_EQ(SoundConvert_Setup(&decoder, &stream, 0, 2, 0), 0);
  // Ten bytes more than the data, so the read has to stop at the end of the data chunk and return
  // the shorter count.
  std::vector<uint8_t> back(pcm.size() + 10);
  EXPECT_EQ(SoundConvert_Read(&decoder, back.data(), int64_t(back.size())), int64_t(pcm.size()));
  EXPECT_EQ(std::memcmp(back.data(), pcm.data(), pcm.size()), 0);
  // Closed from the top down: the decoder uses the stream, and the stream reads from the image, so
  // the image is freed last.
  SoundConvert_Close(&decoder);
  MemStream_Close(stream.stream);
  Memory_Free(image);
}

// ---- Own mixing: the buffers' own fields ---------------------------------------------------------

class SoundOwnMixing : public testing::Test {
 protected:
  // Fills in just the global state the buffer functions need here, with no device started. The
  // allocation count is taken last, as the baseline for TearDown.
  void SetUp() override {
    g_SoundSystem.SoftwareMixing = 1;
    g_SoundSystem.OutputSampleRate = RATE;
    CritSec_Initialize(&g_SoundSystem.MixListLock);
    SimpleList_Initialize(&g_SoundSystem.MixHead, &g_SoundSystem.MixTail);
    live_ = Memory_GetAllocCount();
  }
  void TearDown() override {
    // The fixture releases no buffers, so a test that leaves one unreleased fails here.
    EXPECT_EQ(Memory_GetAllocCount(), live_);
    CritSec_Delete(&g_SoundSystem.MixListLock);
    g_SoundSystem.SoftwareMixing = 0;
    g_SoundSystem.OutputSampleRate = 0;
  }
  int live_ = 0;
};

TEST_F(SoundOwnMixing, GainsAndPanFactorsFollowTheLevels) {
  const SOUND_WAVE_FORMAT format = {1, 2, RATE, RATE * 4, 4, 16, 0};
  SOUND_BUFFER_DATA buffer = {};
  ASSERT_EQ(SoundBuffer_Create(&buffer, 4000, &format, nullptr, 1, 0, 0), 0);
  EXPECT_EQ(buffer.SampleCount, 1000u);
  EXPECT_EQ(buffer.Gain, 1.0f);
  // Levels are hundredths of a decibel: gain = 10^(volume / 2000), and the pan factor is 1 -
  // 10^(-|pan| / 2000) with the sign of the pan. A pan of -2500 gives -(1 - 0.0562) = -0.9438.
  struct Case {
    int volume, pan;
    double gain, panFactor;
  };
  const Case cases[] = {
      {-10000, 0, 0.0, 0.0},
      {0, 10000, 1.0, 1.0},
      {0, -10000, 1.0, -1.0},
      {-600, 600, std::pow(10.0, -0.3), 1.0 - std::pow(10.0, -0.3)},
      {-2000, -2500, 0.1, -(1.0 - std::pow(10.0, -1.25))},
      {-9999, 0, std::pow(10.0, -9999.0 / 2000.0), 0.0},
  };
  for (const Case &c : cases) {
    ASSERT_EQ(SoundBuffer_SetVolume(&buffer, 0, c.volume), 0);
    ASSERT_EQ(SoundBuffer_SetPan(&buffer, c.pan), 0);
    EXPECT_NEAR(buffer.Gain, c.gain, 1e-6) << c.volume;
    EXPECT_NEAR(buffer.PanFactor, c.panFactor, 1e-6) << c.pan;
  }
  // The last case left the volume at -9999, a gain of about 0.00001, which must not be rounded to
  // silence.
  EXPECT_EQ(buffer.Gain == 0.0f, false);
  ASSERT_EQ(SoundBuffer_SetVolume(&buffer, 0, -10000), 0);
  EXPECT_EQ(buffer.Gain, 0.0f);  // exactly silent
  SoundBuffer_Release(&buffer);
}

TEST_F(SoundOwnMixing, ThreeDimensionalLevelsFoldIntoOneVolumeAndPan) {
  const SOUND_WAVE_FORMAT format = {1, 1, RATE, RATE * 2, 2, 16, 0};
  SOUND_BUFFER_DATA buffer = {};
  ASSERT_EQ(SoundBuffer_Create(&buffer, 2000, &format, nullptr, 1, 0, 1), 0);
  EXPECT_EQ(buffer.Radius3D, 14.0f);
  buffer.Gain3D = 1.0f;
  buffer.Pan3D = 0.0f;
  // The 3D fields are written directly, so the gain and pan factor stay as they were until this
  // call derives them again.
  SoundBuffer_RefreshVolume(&buffer);
  EXPECT_NEAR(buffer.PanFactor, 0.0, 1e-6);  // equal levels: centre
  EXPECT_NEAR(buffer.Gain, 1.0, 1e-6);
  // A 3D pan of +0.5 lowers the right level only: right = 20 log10(0.5) = -602 hundredths.
  buffer.Pan3D = 0.5f;
  SoundBuffer_RefreshVolume(&buffer);
  const int right = int(std::trunc(20 * std::log10(0.5) * 100));
  // Both levels are shifted from -10000..0 to 0..10000, so right becomes 9398.
  const int l = 10000, r = right + 10000;
  EXPECT_NEAR(buffer.Gain, 1.0, 1e-6);
  // -10000 + 9398 = -602, a pan factor of about -0.5. A negative factor means the right side is
  // the quieter one.
  const int pan = -10000 - int(-10000.0 / l * r);
  EXPECT_NEAR(buffer.PanFactor, -(1.0 - std::pow(10.0, -std::abs(pan) / 2000.0)), 1e-6);
  EXPECT_LT(buffer.PanFactor, 0.0f);
  buffer.Gain3D = 0.0f;
  SoundBuffer_RefreshVolume(&buffer);
  EXPECT_EQ(buffer.Gain, 0.0f);
  SoundBuffer_Release(&buffer);
}

TEST_F(SoundOwnMixing, DuplicatesShareThePcmUntilTheLastRelease) {
  const SOUND_WAVE_FORMAT format = {1, 2, RATE, RATE * 4, 4, 16, 0};
  SOUND_BUFFER_DATA first = {}, second = {};
  ASSERT_EQ(SoundBuffer_Create(&first, 400, &format, nullptr, 1, 0, 0), 0);
  // A duplicate passes no size and no format, since both come from the source buffer, and it adds
  // a reference to the source's block.
  ASSERT_EQ(SoundBuffer_Create(&second, 0, nullptr, &first, first.Primary, first.Stream, 0), 0);
  EXPECT_EQ(second.Pcm, first.Pcm);
  EXPECT_EQ(first.Pcm->RefCount, 2);
  EXPECT_EQ(SoundBuffer_Create(&first, 400, &format, nullptr, 1, 0, 0), -1);  // already valid
  // A write across the end wraps to the start.
  void *r1 = nullptr, *r2 = nullptr;
  int64_t s1 = 0, s2 = 0;
  // 360 + 100 runs 60 bytes past the 400-byte block, so the lock returns two pieces: 40 bytes at
  // the end and 60 at the start.
  ASSERT_EQ(SoundBuffer_Lock(&first, 360, 100, &r1, &s1, &r2, &s2), 0);
  EXPECT_EQ(static_cast<uint8_t *>(r1), first.Pcm->Data + 360);
  EXPECT_EQ(s1, 40);
  EXPECT_EQ(r2, first.Pcm->Data);
  EXPECT_EQ(s2, 60);
  std::memset(r1, 0x11, size_t(s1));
  std::memset(r2, 0x22, size_t(s2));
  EXPECT_EQ(SoundBuffer_Unlock(&first, r1, s1, r2, s2), 0);
  // Releasing the first keeps the block for the duplicate.
  SoundBuffer_Release(&first);
  EXPECT_EQ(second.Pcm->RefCount, 1);
  EXPECT_EQ(second.Pcm->Data[0], 0x22);
  EXPECT_EQ(second.Pcm->Data[399], 0x11);
  // Play, stop and position on the buffer's own fields.
  ASSERT_EQ(SoundBuffer_Play(&second, 1), 0);
  EXPECT_EQ(SoundBuffer_IsPlaying(&second), 1);
  EXPECT_EQ(second.InMixList, 1);
  // Positions are byte offsets that must lie inside the data, so 400 is refused. 396 / 4 bytes per
  // frame gives frame 99.
  EXPECT_EQ(SoundBuffer_SetPosition(&second, 400), -1);
  EXPECT_EQ(SoundBuffer_SetPosition(&second, 396), 0);
  EXPECT_EQ(second.MixPosition, 99u);
  ASSERT_EQ(SoundBuffer_SetFrequency(&second, 22050), 0);
  EXPECT_EQ(second.Resampling, 1);
  // Frequency 0 returns the buffer to its own rate, stored as -1, which needs no resampling here.
  ASSERT_EQ(SoundBuffer_SetFrequency(&second, 0), 0);
  EXPECT_EQ(second.Frequency, -1);
  EXPECT_EQ(second.Resampling, 0);
  ASSERT_EQ(SoundBuffer_Stop(&second, 0), 0);
  EXPECT_EQ(second.InMixList, 0);
  int64_t play = 0;
  ASSERT_EQ(SoundBuffer_GetPosition(&second, &play, nullptr), 0);
  EXPECT_EQ(play, 396);  // where it was set; only the mixer moves it
  SoundBuffer_Release(&second);
  // The first release left the buffer invalid, so a second one is reported instead of dropping
  // another reference.
  EXPECT_EQ(SoundBuffer_Release(&second), -1);
}

}  // namespace
