// Music handles and the current music: the playing flag that IsMusicHandlePlaying reports over a
// music's life, for music played through a Sound handle (the state the sound handle reports), through
// MCI (the device's playing flag, cleared by its end notification) and through DirectMusic (the
// handle's own flag, cleared by a stop), and -1 for a handle that is not a Music handle whatever the
// current music is. No operation of the library makes a Music handle or starts MCI or DirectMusic
// music: the tests make the handle and set the platform state the way those outputs would.

#include "SoundTestSupport.h"

#include "QnHandle.h"

namespace {

using namespace soundtest;

class SoundMusic : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(StartSound(Output::XAudio2, 1)); }
  void TearDown() override {
    g_SoundSystem.MusicKind = 0;
    g_SoundSystem.MusicHandle = 0;
    g_SoundOutput.DirectMusicMode = 0;
    g_SoundOutput.MciPlaying = 0;
    StopSound();
  }
  static MUSIC_HANDLE_DATA *Music(int handle) { return Handle_Get<MUSIC_HANDLE_DATA>(handle, HANDLE_TYPE_MUSIC); }
};

TEST_F(SoundMusic, ThroughASoundHandleThePlayingFlagIsTheSounds) {
  const int music = Handle_Create(HANDLE_TYPE_MUSIC, 0, -1);
  ASSERT_GT(music, 0);
  const std::vector<uint8_t> wav = MakeWav({1, 44100, 16}, MakePcm16(44100 / 5, 1));
  LOAD_SOUND_PARAMS params;
  LoadSoundParams_Init(&params);
  const int sound = LoadSound_FromMemoryWithParams(&params, 1, -1, wav.data(), int64_t(wav.size()), 1, -1, 0, 0);
  ASSERT_GE(sound, 0);
  g_SoundSystem.MusicKind = 1;
  g_SoundSystem.MusicHandle = sound;
  EXPECT_EQ(IsMusicHandlePlaying(music), 0);
  ASSERT_EQ(PlaySoundHandle(sound, 1, 1), 0);
  EXPECT_EQ(IsMusicHandlePlaying(music), 1);
  // A handle that is not a Music handle is not answered for the current music.
  EXPECT_EQ(IsMusicHandlePlaying(sound), -1);
  EXPECT_EQ(IsMusicHandlePlaying(-1), -1);
  EXPECT_EQ(StopMusicHandle(-1), -1);
  EXPECT_EQ(IsMusicHandlePlaying(music), 1);
  // The sound ends by itself, and the flag with it.
  EXPECT_TRUE(WaitFor([&] { return IsMusicHandlePlaying(music) == 0; }));
  ASSERT_EQ(PlaySoundHandle(sound, 1, 1), 0);
  EXPECT_EQ(IsMusicHandlePlaying(music), 1);
  // Stopped through the Music handle: the sound is stopped and deleted, and there is no current music.
  EXPECT_EQ(StopMusicHandle(music), 0);
  EXPECT_EQ(g_SoundSystem.MusicHandle, 0);
  EXPECT_EQ(Record(sound), nullptr);
  g_SoundSystem.MusicKind = 0;
  ASSERT_EQ(Handle_Delete(music), 0);
  EXPECT_EQ(IsMusicHandlePlaying(music), -1);
}

TEST_F(SoundMusic, ThroughMciOrDirectMusicThePlayingFlagFollowsTheOutput) {
  struct Case {
    const char *name;
    int directMusicMode;
  };
  for (const Case &c : {Case{"MCI", 0}, Case{"DirectMusic", 1}}) {
    SCOPED_TRACE(c.name);
    g_SoundOutput.DirectMusicMode = c.directMusicMode;
    const int music = Handle_Create(HANDLE_TYPE_MUSIC, 0, -1);
    ASSERT_GT(music, 0);
    MUSIC_HANDLE_DATA *record = Music(music);
    ASSERT_NE(record, nullptr);
    g_SoundSystem.MusicHandle = music;
    EXPECT_EQ(IsMusicHandlePlaying(music), 0);
    // Started: MCI's play sets the device's flag, a DirectMusic segment's the handle's.
    if (c.directMusicMode == 0) g_SoundOutput.MciPlaying = 1;
    else record->Playing = 1;
    EXPECT_EQ(IsMusicHandlePlaying(music), 1);
    if (c.directMusicMode == 0) {
      // The device reports the end, with no loop: it is closed and the flag cleared.
      EXPECT_EQ(Music_ProcessMciNotify(), 0);
      EXPECT_EQ(IsMusicHandlePlaying(music), 0);
      g_SoundOutput.MciPlaying = 1;
    }
    EXPECT_EQ(StopMusicHandle(music), 0);
    EXPECT_EQ(IsMusicHandlePlaying(music), 0);
    EXPECT_EQ(record->Playing, 0);
    // The current music ends with the handle.
    EXPECT_EQ(StopMusic(), 0);
    EXPECT_EQ(g_SoundSystem.MusicHandle, 0);
    EXPECT_EQ(Music(music), nullptr);
    EXPECT_EQ(IsMusicHandlePlaying(music), -1);
  }
  // With the sound system stopped nothing is answered.
  const int music = Handle_Create(HANDLE_TYPE_MUSIC, 0, -1);
  StopSound();
  EXPECT_EQ(IsMusicHandlePlaying(music), -1);
  ASSERT_TRUE(StartSound(Output::XAudio2, 1));
}

}  // namespace
