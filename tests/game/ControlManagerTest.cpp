// Key bindings: the tables' layout (index to key code, mouse bit, joypad bit), the growth of a table
// by AddKeyBinding, the stick tilt, and the once-a-frame sampling of keys, buttons, sticks, the mouse
// (wrapped around the screen while dragging) and the wheel through the fake input table.

#include <gtest/gtest.h>

#include <iterator>

#include <windows.h>

#include <dinput.h>

#include "ControlManager.h"
#include "FakePlay.h"

namespace {

TEST(ControlManager, TablesMapIndicesToTheLibrarysCodes) {
  ControlManager control(nullptr);
  ASSERT_EQ(control.keys.size(), 66u);
  struct Case {
    int index, code;
  };
  // Digits, letters, arrows, F1 (the scene menu's key), F12 and Enter from the key table.
  const Case keys[] = {{0, 11}, {1, 2}, {9, 10}, {10, 30}, {28, 31}, {32, 17}, {35, 44}, {36, 200},
                       {37, 203}, {38, 208}, {39, 205}, {40, 57}, {44, 184}, {46, 157}, {47, 59}, {57, 87},
                       {58, 88}, {59, 211}, {63, 14}, {65, 28}};
  for (const Case &c : keys) {
    EXPECT_EQ(control.keys[size_t(c.index)].code, c.code) << c.index;
    EXPECT_EQ(control.keys[size_t(c.index)].index, c.index);
    EXPECT_FALSE(control.keys[size_t(c.index)].down);
  }
  ASSERT_EQ(control.mouseButtons.size(), 3u);
  EXPECT_EQ(control.mouseButtons[0].code, 1);
  EXPECT_EQ(control.mouseButtons[1].code, 2);
  EXPECT_EQ(control.mouseButtons[2].code, 4);
  ASSERT_EQ(control.pads.size(), 1u);
  EXPECT_EQ(control.pads[0].pad, 1);
  const int bits[] = {16, 32, 64, 128, 256, 512, 1024, 2048, 4096, 8192, 8, 2, 1, 4};
  ASSERT_EQ(control.pads[0].buttons.size(), 14u);
  for (int i = 0; i < 14; ++i) EXPECT_EQ(control.pads[0].buttons[size_t(i)].code, bits[i]) << i;
}

TEST(ControlManager, AddKeyBindingGrowsWithUnfilledEntries) {
  std::vector<KeyBinding> table;
  ControlManager::AddKeyBinding(table, 3, 99);
  ASSERT_EQ(table.size(), 4u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(table[size_t(i)].code, -1);
    EXPECT_EQ(table[size_t(i)].index, -1);
  }
  EXPECT_EQ(table[3].code, 99);
  EXPECT_EQ(table[3].index, 3);
  ControlManager::AddKeyBinding(table, 1, 7);
  EXPECT_EQ(table.size(), 4u);
  EXPECT_EQ(table[1].index, 1);
  ControlManager::AddKeyBinding(table, -1, 5);
  EXPECT_EQ(table.size(), 4u);
}

TEST(ControlManager, StickTiltIsTheCappedSumOfTheAxes) {
  ControlManager control(nullptr);
  StickState &right = control.pads[0].rightStick;
  StickState &left = control.pads[0].leftStick;
  right = StickState{-600, 700, true, false};
  left = StickState{300, -200, true, true};
  EXPECT_EQ(control.GetStickTilt(1, CONTROL_STICK_RIGHT), 1.0f);
  EXPECT_EQ(control.GetStickTilt(1, CONTROL_STICK_LEFT), 0.5f);
  EXPECT_EQ(control.GetStickTilt(0, CONTROL_STICK_LEFT), 0.0f);
  EXPECT_EQ(control.GetStickTilt(2, CONTROL_STICK_LEFT), 0.0f);
  EXPECT_EQ(control.GetStickTilt(1, 2), 0.0f);
  left.tilted = false;
  EXPECT_EQ(control.GetStickTilt(1, CONTROL_STICK_LEFT), 0.0f);
}

// Every entry of the key table against the platform's own key codes, by the key it names.
TEST(ControlManager, EveryKeyEntryHoldsThePlatformsCodeOfItsKey) {
  const int keys[66] = {
      DIK_0, DIK_1, DIK_2, DIK_3, DIK_4, DIK_5, DIK_6, DIK_7, DIK_8, DIK_9,
      DIK_A, DIK_B, DIK_C, DIK_D, DIK_E, DIK_F, DIK_G, DIK_H, DIK_I, DIK_J, DIK_K, DIK_L, DIK_M,
      DIK_N, DIK_O, DIK_P, DIK_Q, DIK_R, DIK_S, DIK_T, DIK_U, DIK_V, DIK_W, DIK_X, DIK_Y, DIK_Z,
      DIK_UP, DIK_LEFT, DIK_DOWN, DIK_RIGHT, DIK_SPACE, DIK_LSHIFT, DIK_RSHIFT, DIK_LMENU, DIK_RMENU,
      DIK_LCONTROL, DIK_RCONTROL,
      DIK_F1, DIK_F2, DIK_F3, DIK_F4, DIK_F5, DIK_F6, DIK_F7, DIK_F8, DIK_F9, DIK_F10, DIK_F11, DIK_F12,
      DIK_DELETE, DIK_INSERT, DIK_PRIOR, DIK_NEXT, DIK_BACK, DIK_TAB, DIK_RETURN,
  };
  ControlManager control(nullptr);
  ASSERT_EQ(control.keys.size(), std::size(keys));
  for (size_t i = 0; i < std::size(keys); ++i) {
    EXPECT_EQ(control.keys[i].code, keys[i]) << i;
    EXPECT_EQ(control.keys[i].index, int(i));
  }
}

// What an entry says in each frame comes from two samples: pressed is down now and not in the last
// frame, released the other way round. A press and release between two frames is never seen.
class ControlManagerUpdate : public fakeplay::Fixture {};

TEST_F(ControlManagerUpdate, EachFrameShiftsTheSampleIntoTheLastOne) {
  ControlManager control(nullptr);
  KeyBinding &a = control.keys[10];             // DIK_A, code 30
  KeyBinding &left = control.mouseButtons[0];   // bit 1
  KeyBinding &padA = control.pads[0].buttons[0];  // bit 16
  struct Frame {
    bool down;     // A, the left button and the pad's first button, held while the frame samples
    bool flicked;  // pressed and released again before the frame samples
    bool wantDown, wantLast;
  };
  const Frame frames[] = {
      {false, false, false, false}, {true, false, true, false},  // pressed
      {true, false, true, true},                                  // held
      {false, false, false, true},                                // released
      {false, true, false, false},                                // unseen
      {false, false, false, false},
  };
  int n = 0;
  for (const Frame &f : frames) {
    if (f.flicked) {
      W().keys[30] = true;
      W().mouseButtons = 1;
      W().padButtons = 16;
    }
    W().keys[30] = f.down;
    W().mouseButtons = f.down ? 1 : 0;
    W().padButtons = f.down ? 16 : 0;
    control.Update();
    for (const KeyBinding *entry : {&a, &left, &padA}) {
      EXPECT_EQ(entry->down, f.wantDown) << "frame " << n;
      EXPECT_EQ(entry->downLast, f.wantLast) << "frame " << n;
    }
    ++n;
  }
  // Sticks: tilted when either axis is off centre, with the last frame's value beside it.
  W().leftX = 0;
  W().leftY = -300;
  control.Update();
  EXPECT_TRUE(control.pads[0].leftStick.tilted);
  EXPECT_FALSE(control.pads[0].leftStick.tiltedLast);
  W().leftY = 0;
  control.Update();
  EXPECT_FALSE(control.pads[0].leftStick.tilted);
  EXPECT_TRUE(control.pads[0].leftStick.tiltedLast);
}

// While the right button is held the cursor wraps around the 1600 x 900 screen to the other edge and
// the previous position moves by the screen's size, so the movement stays continuous; the wheel gives
// the notches turned since the last frame.
TEST_F(ControlManagerUpdate, DraggingWrapsTheCursorAndKeepsTheMovement) {
  ControlManager control(nullptr);
  W().mouseX = 10;
  W().mouseY = 890;
  control.Update();
  EXPECT_TRUE(W().mouseMoves.empty()) << "no button, no wrap";
  W().mouseButtons = 2;  // right
  W().mouseX = -6;
  W().mouseY = 905;
  W().wheel = 3;
  control.Update();
  EXPECT_EQ(control.mouseX, 1600);
  EXPECT_EQ(control.prevMouseX, 10 + 1600);
  EXPECT_EQ(control.mouseY, 0);
  EXPECT_EQ(control.prevMouseY, 890 - 900);
  ASSERT_EQ(W().mouseMoves.size(), 1u);
  EXPECT_EQ(W().mouseMoves[0], std::make_pair(1600, 0));
  EXPECT_EQ(control.wheel, 3);
  control.Update();
  EXPECT_EQ(control.wheel, 0);
  EXPECT_EQ(W().mouseMoves.size(), 2u) << "moved every frame while the button is held";
}

}  // namespace
