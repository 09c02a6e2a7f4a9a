// Window messages reaching Dear ImGui's widgets through the game's hook on the library's window
// procedure, as many of them as a slow frame gathers: clicks, typed characters and editing keys sent
// to the library's window between two frames of the game's GUI, or while a frame is open, must all
// act, in order.

#include <gtest/gtest.h>
#include <windows.h>

#include <cctype>
#include <string>
#include <vector>

#include "GuiBackend.h"
#include "GuiOnLibrary.h"
#include "Quenra.h"
#include "imgui.h"

namespace {

// The pointer rests on the widget: the button spans (20, 20) to (140, 60) in a window at the top left.
const ImVec2 kPointer(80.0f, 40.0f);
constexpr int kFramesAfter = 16;

// A button, a text field that ends on Enter, a number field.
enum Widget { BUTTON, FIELD, NUMBER };

// One window message; FRAME runs a frame of the GUI between two messages.
struct Message {
  UINT message;
  WPARAM wParam;
};
constexpr Message FRAME = {0, 0};

struct Seen {
  int clicks = 0;
  float number = 1700.0f;
  bool entered = false, active = false;
  std::string text;
};

std::vector<Message> Click() { return {{WM_LBUTTONDOWN, MK_LBUTTON}, {WM_LBUTTONUP, 0}}; }
std::vector<Message> Key(WPARAM key) { return {{WM_KEYDOWN, key}, {WM_KEYUP, key}}; }
// Letters, digits and '-' as a keyboard types them: the key down, its character, the key up.
std::vector<Message> Typed(const char *text) {
  std::vector<Message> out;
  for (const char *c = text; *c != '\0'; ++c) {
    const WPARAM key = *c == '-' ? WPARAM(VK_OEM_MINUS) : WPARAM(std::toupper(static_cast<unsigned char>(*c)));
    out.insert(out.end(), {{WM_KEYDOWN, key}, {WM_CHAR, WPARAM(static_cast<unsigned char>(*c))}, {WM_KEYUP, key}});
  }
  return out;
}
std::vector<Message> Join(std::initializer_list<std::vector<Message>> parts) {
  std::vector<Message> out;
  for (const std::vector<Message> &part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

void Send(const Message &m) {
  const bool key = m.message == WM_KEYDOWN || m.message == WM_KEYUP;
  const LPARAM lParam = key ? LPARAM(m.message == WM_KEYUP ? 0xC0000001u : 1u)
                            : MAKELPARAM(int(kPointer.x), int(kPointer.y));
  SendMessageW(static_cast<HWND>(GetMainWindowHwnd()), m.message, m.wParam, lParam);
}

// One frame of the game's GUI: the back ends' frame (which hands Dear ImGui the input held for it),
// the pointer put on the widget (the display's pointer is not the test's) and a 60 Hz frame time, the
// widget submitted; then `inside`, while the frame is still open.
void Frame(Widget widget, bool focus, char (&buffer)[32], Seen *seen, const std::vector<Message> &inside = {}) {
  GuiBackendNewFrame();
  ImGui::GetIO().MousePos = kPointer;
  ImGui::GetIO().DeltaTime = 1.0f / 60.0f;
  ImGui::NewFrame();
  ImGui::SetNextWindowPos(ImVec2(0.0f, 0.0f));
  ImGui::SetNextWindowSize(ImVec2(300.0f, 120.0f));
  ImGui::Begin("Input", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
  ImGui::SetCursorPos(ImVec2(20.0f, 20.0f));
  if (widget == BUTTON) {
    if (ImGui::Button("Press", ImVec2(120.0f, 40.0f))) ++seen->clicks;
  } else if (widget == NUMBER) {
    ImGui::PushItemWidth(120.0f);
    ImGui::InputFloat("##number", &seen->number);
    seen->active = ImGui::IsItemActive();
    ImGui::PopItemWidth();
  } else {
    if (focus) ImGui::SetKeyboardFocusHere();
    ImGui::PushItemWidth(200.0f);
    if (ImGui::InputText("##field", buffer, sizeof(buffer), ImGuiInputTextFlags_EnterReturnsTrue)) seen->entered = true;
    seen->active = ImGui::IsItemActive();
    ImGui::PopItemWidth();
  }
  ImGui::End();
  for (const Message &m : inside) Send(m);
  ImGui::EndFrame();
}

struct Case {
  const char *name;
  Widget widget;
  std::vector<Message> messages;  // sent between two frames, but where FRAME says
  int clicks;                     // the button's
  const char *text;               // the field's, entered and no longer active
};

// A case played on a fresh widget: two frames (the field takes the keyboard), the messages sent between
// frames (FRAME runs one) or, with `inside`, all while one frame is open, then frames enough to take
// what waits; the widget's clicks, number or text checked.
void Play(const Case &c, bool inside) {
  SCOPED_TRACE(c.name);
  char buffer[32] = {};
  Seen seen;
  // The field is given the keyboard first (a focus request acts in the frame after it is made).
  Frame(c.widget, true, buffer, &seen);
  Frame(c.widget, false, buffer, &seen);
  if (c.widget == FIELD) {
    ASSERT_TRUE(seen.active) << "the field did not take the keyboard";
  }
  if (inside) {
    Frame(c.widget, false, buffer, &seen, c.messages);
  } else {
    for (const Message &m : c.messages) {
      if (m.message == 0) {
        Frame(c.widget, false, buffer, &seen);
      } else {
        Send(m);
      }
    }
  }
  for (int i = 0; i < kFramesAfter; ++i) Frame(c.widget, false, buffer, &seen);
  EXPECT_EQ(seen.clicks, c.clicks);
  if (c.widget == NUMBER) {
    EXPECT_EQ(seen.number, -1200.0f);
  }
  if (c.widget == FIELD) {
    EXPECT_STREQ(buffer, c.text);
    EXPECT_TRUE(seen.entered) << "Enter was not seen";
    EXPECT_FALSE(seen.active) << "the field is still being edited";
  }
}

TEST_F(GuiOnLibrary, InputBetweenTwoFramesReachesTheWidgetsInOrder) {
  const Case cases[] = {
      {"a click held over a frame", BUTTON, {{WM_LBUTTONDOWN, MK_LBUTTON}, FRAME, {WM_LBUTTONUP, 0}}, 1, nullptr},
      {"a click", BUTTON, Click(), 1, nullptr},
      {"two clicks", BUTTON, Join({Click(), Click()}), 2, nullptr},
      {"three clicks, one across a frame", BUTTON, Join({Click(), {{WM_LBUTTONDOWN, MK_LBUTTON}}, {FRAME}, {{WM_LBUTTONUP, 0}}, Click()}), 3, nullptr},
      // A number field as the editors' (1700 at first, all its text chosen by the click): -1200.
      {"a click on a number field and -1200 typed", NUMBER, Join({Click(), Typed("-1200")}), 0, nullptr},
      {"the same with a frame after the click", NUMBER, Join({Click(), {FRAME}, Typed("-1200")}), 0, nullptr},
      {"the same with the click held over frames", NUMBER,
       Join({{{WM_LBUTTONDOWN, MK_LBUTTON}}, {FRAME}, {FRAME}, {{WM_LBUTTONUP, 0}}, {FRAME}, {FRAME}, Typed("-1200")}), 0, nullptr},
      {"digits and Enter", FIELD, Join({Typed("-1200"), Key(VK_RETURN)}), 0, "-1200"},
      {"characters only, then Enter", FIELD, Join({{{WM_CHAR, '5'}, {WM_CHAR, '0'}}, Key(VK_RETURN)}), 0, "50"},
      {"Backspace between letters", FIELD, Join({Typed("ab"), Key(VK_BACK), Typed("c"), Key(VK_RETURN)}), 0, "ac"},
      {"Backspace twice, Left, a letter", FIELD,
       Join({Typed("xyz"), Key(VK_BACK), Key(VK_BACK), Typed("q"), Key(VK_LEFT), Typed("p"), Key(VK_RETURN)}), 0, "xpq"},
  };
  for (const Case &c : cases) Play(c, false);
}

// The game reads the keyboard inside its frame, and the library takes the window's messages then:
// input that reaches the window after the widgets have run waits for the next frame instead of being
// dropped with the frame's untaken characters.
TEST_F(GuiOnLibrary, InputWhileAFrameIsOpenActsInTheNextFrames) {
  const Case cases[] = {
      {"a field's digits and Enter", FIELD, Join({Typed("1100"), Key(VK_RETURN)}), 0, "1100"},
      {"two clicks", BUTTON, Join({Click(), Click()}), 2, nullptr},
  };
  for (const Case &c : cases) Play(c, true);
}

}  // namespace
