// Sound manager on fake sounds: the table's rows (3D or plain, footstep rows as three variations with
// their files), rows that cannot be used, one owner per sound handle, the volume rule, the armed
// footstep handshake and the per-frame 3D positions and listener.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "DataError.h"
#include "DataReports.h"
#include "FakePlay.h"
#include "SoundManager.h"

namespace {

using datareports::g_reports;

// Collects the data errors raised while the table is read, so a test can check which rows were
// refused. The manager reads the table in its constructor, so each test writes the table and marks
// missing files before creating one.
class SoundManagerTest : public fakeplay::Fixture {
 protected:
  void SetUp() override {
    Fixture::SetUp();
    // The report list is shared between tests, so it is emptied before the observer starts filling
    // it.
    g_reports.clear();
    SetDataErrorObserver(datareports::Collect);
  }
  void TearDown() override {
    SetDataErrorObserver(nullptr);
    Fixture::TearDown();
  }
  void Table(const std::string &rows) { Write("data/csv/sound3DInfo.csv", "name,path,radius,min,max,loop\n" + rows); }
  // The result of Find is dereferenced unchecked: use this only for names that are in the table
  // and whose sound loaded.
  fakeplay::Sound &SoundOf(SoundManager &manager, const std::string &name) { return W().sounds[manager.Find(name)->handle]; }
};

TEST(SoundNames, FootstepTextContinuesWithWalkOrRunAfterItsFirstUnderscore) {
  // Only the text after the first underscore counts, or the whole text if there is none: a_b_walk
  // leaves b_walk and fails, and an underscore in a folder name hides the one in the file name.
  const struct {
    const char *text;
    bool footstep;
  } cases[] = {{"stand_walk", true}, {"crouch_run", true},   {"walk", true},   {"run_fast", false},
               {"cover_idle", false}, {"a_b_walk", false}, {"damage", false}, {"data/sound/foot_walk.wav", true},
               {"data/sound_x/foot_walk.wav", false}};
  for (const auto &c : cases) EXPECT_EQ(IsFootstepText(c.text), c.footstep) << c.text;
}

TEST_F(SoundManagerTest, FootstepRowsBecomeThreeVariations) {
  Table("foot_walk,data/sound/foot_walk.wav,300,80,80,0\nbell,data/sound/bell.mp3,-1,50,60,yes\nsilent,data/sound/x.wav,,,,\n");
  SoundManager manager(nullptr);
  // Three variations of foot_walk plus bell and silent.
  ASSERT_EQ(manager.sounds.size(), 5u);
  for (int j = 0; j < 3; ++j) {
    const std::string name = "foot_walk" + std::to_string(j);
    ASSERT_NE(manager.Find(name), nullptr);
    const fakeplay::Sound &sound = SoundOf(manager, name);
    // The variation's digit goes at the end of the name but before the extension in the path.
    EXPECT_EQ(sound.path, "data/sound/foot_walk" + std::to_string(j) + ".wav");
    EXPECT_TRUE(sound.is3D);
    EXPECT_EQ(manager.Find(name)->radius, 300.0f);
    EXPECT_EQ(manager.Find(name)->minVolume, 80);
  }
  EXPECT_FALSE(SoundOf(manager, "bell").is3D);
  EXPECT_TRUE(manager.Find("bell")->loop);
  EXPECT_EQ(manager.Find("bell")->maxVolume, 60);
  // Empty cells: a plain sound at the default volumes.
  EXPECT_EQ(manager.Find("silent")->radius, -1.0f);
  EXPECT_EQ(manager.Find("silent")->minVolume, 100);
  EXPECT_EQ(manager.Find("silent")->maxVolume, 100);
  // Creating 3D sounds is a library-wide switch; left on, it would turn later plain loads into 3D
  // ones.
  EXPECT_FALSE(W().create3D);
  // Playing the footstep name plays one of its variations at its exact volume.
  manager.Play("foot_walk");
  int playing = 0;
  for (int j = 0; j < 3; ++j) {
    const fakeplay::Sound &sound = SoundOf(manager, "foot_walk" + std::to_string(j));
    // The variation is picked at random, so the test finds the one that played and checks that it
    // was alone.
    if (sound.plays == 0) continue;
    ++playing;
    // Equal minimum and maximum leave one possible volume: 80 percent of 255 is 204.
    EXPECT_EQ(sound.volume, int(80.0f / 100.0f * 255.0f));
    EXPECT_EQ(sound.playType, 1);
  }
  EXPECT_EQ(playing, 1);
}

TEST_F(SoundManagerTest, UnusableRowsAreReportedWithTheirLine) {
  // The first row has its minimum above its maximum, the second leaves the data folder, and the
  // third has a footstep path without an extension. The fourth must still load after them.
  Table("low,data/sound/a.wav,-1,90,10,0\nout,../a.wav,-1,100,100,0\nshort,run,-1,100,100,0\nfine,data/sound/b.wav,-1,1,2,0\n");
  SoundManager manager(nullptr);
  ASSERT_EQ(g_reports.size(), 3u);
  EXPECT_NE(g_reports[0].find("sound3DInfo.csv: line 2"), std::string::npos);
  EXPECT_NE(g_reports[1].find("line 3"), std::string::npos);
  EXPECT_NE(g_reports[2].find("line 4"), std::string::npos);
  EXPECT_EQ(manager.sounds.size(), 1u);
  EXPECT_NE(manager.Find("fine"), nullptr);
  // The path outside the folder is refused before a load is even attempted.
  for (const std::string &load : W().loads) EXPECT_EQ(load.find(".."), std::string::npos);
}

TEST_F(SoundManagerTest, EveryHandleHasOneOwner) {
  // The second row reuses the name a and replaces the first. The last row is a footstep row
  // through its path alone, since its name has no walk or run.
  Table("a,data/sound/a.wav,-1,100,100,0\na,data/sound/b.wav,-1,100,100,0\nstep,data/sound/x_run.wav,-1,100,100,0\n");
  W().missingSounds.insert("data/sound/x_run1.wav");
  {
    SoundManager manager(nullptr);
    EXPECT_EQ(SoundOf(manager, "a").path, "data/sound/b.wav");
    EXPECT_EQ(manager.Find("step1")->handle, -1);
    manager.Play("step1");  // a sound that did not load plays nothing
    // Live are b.wav and variations 0 and 2 of step; a handle still held for a.wav would make it
    // four.
    EXPECT_EQ(W().LiveSounds(), 3);
  }
  EXPECT_EQ(W().LiveSounds(), 0);
  EXPECT_EQ(W().doubleDeletes, 0);
}

TEST_F(SoundManagerTest, PlayingSoundOnlyChangesItsVolume) {
  Table("bell,data/sound/bell.wav,-1,40,40,0\nhum,data/sound/hum.wav,-1,100,100,1\n");
  SoundManager manager(nullptr);
  manager.Play("bell");
  fakeplay::Sound &bell = SoundOf(manager, "bell");
  EXPECT_EQ(bell.plays, 1);
  EXPECT_EQ(bell.volume, 102);
  // With both bounds at 100 the volume is exact again, so the change from 102 to 255 shows without
  // a second start.
  manager.Find("bell")->minVolume = manager.Find("bell")->maxVolume = 100;
  manager.Play("bell");
  EXPECT_EQ(bell.plays, 1);
  EXPECT_EQ(bell.volume, 255);
  // Stands for the sound reaching its end, after which Play starts it again.
  bell.playing = false;
  manager.Play("bell");
  EXPECT_EQ(bell.plays, 2);
  manager.Play("hum");
  EXPECT_EQ(SoundOf(manager, "hum").playType, 3);
  // An unknown name is ignored.
  manager.Play("nothing");
}

TEST_F(SoundManagerTest, ArmedFootstepsPlayWithTheirPreparedVolume) {
  Table("stand_walk,data/sound/foot_walk.wav,-1,80,100,0\n");
  SoundManager manager(nullptr);
  EXPECT_EQ(manager.GetFreeInstanceName("stand_walk"), "");
  std::set<std::string> seen;
  // With even odds, 200 draws missing one of three variations is practically impossible.
  for (int i = 0; i < 200; ++i) seen.insert(manager.PickVariation("stand_walk"));
  EXPECT_EQ(seen, (std::set<std::string>{"stand_walk0", "stand_walk1", "stand_walk2"}));
  EXPECT_EQ(manager.PickVariation("bell"), "bell");
  manager.Find("stand_walk1")->armed = true;
  // 50 lies outside the row's 80 to 100, so the volume of 127 below can only come from the
  // prepared value.
  manager.Find("stand_walk1")->volume = 50.0f;
  EXPECT_EQ(manager.GetFreeInstanceName("stand_walk"), "stand_walk1");
  manager.Play("stand_walk");
  fakeplay::Sound &step = SoundOf(manager, "stand_walk1");
  EXPECT_EQ(step.plays, 1);
  EXPECT_EQ(step.volume, int(0.5f * 255.0f));
  // Armed and playing: not free, and it stays armed until it stops.
  EXPECT_EQ(manager.GetFreeInstanceName("stand_walk"), "");
  // Update disarms a variation only once it has stopped, so this call while it plays must change
  // nothing.
  manager.Update();
  EXPECT_TRUE(manager.Find("stand_walk1")->armed);
  step.playing = false;
  manager.Update();
  EXPECT_FALSE(manager.Find("stand_walk1")->armed);
}

TEST_F(SoundManagerTest, UpdatePlacesThe3DSoundsAndTheListenerFacingPlusZ) {
  Table("drip,data/sound/drip.wav,250,100,100,0\nbell,data/sound/bell.wav,-1,100,100,0\n");
  SoundManager manager(nullptr);
  Sound3DInfo &drip = *manager.Find("drip");
  drip.x = 1;
  drip.y = 2;
  drip.z = 3;
  manager.listenerX = -5;
  manager.listenerY = 7;
  manager.listenerZ = 9;
  manager.Update();
  const fakeplay::Sound &sound = SoundOf(manager, "drip");
  EXPECT_EQ(sound.position.z, 3.0f);
  EXPECT_EQ(sound.radius, 250.0f);
  // The plain sound never receives a radius, so the fake keeps its -1.
  EXPECT_EQ(SoundOf(manager, "bell").radius, -1.0f);
  EXPECT_EQ(W().listener.x, -5.0f);
  EXPECT_EQ(W().listenerFront.x, -5.0f);
  EXPECT_EQ(W().listenerFront.y, 7.0f);
  // The front point is the listener's position moved 10 along Z: 9 + 10 = 19, with x and y
  // unchanged.
  EXPECT_EQ(W().listenerFront.z, 19.0f);
}

// No table is written here; the manager must still accept Play and Update with an empty list.
TEST_F(SoundManagerTest, MissingTableGivesNoSounds) {
  SoundManager manager(nullptr);
  EXPECT_TRUE(manager.sounds.empty());
  manager.Play("stand_walk");
  manager.Update();
}

}  // namespace
