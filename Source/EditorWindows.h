// Where the editors' Dear ImGui windows open in the 1600 x 900 game window. Dear ImGui 1.86 has no
// docking and no windows outside the main one, so each window gets a first place and size of its
// own: side by side along the right of the screen, clear of each other and of the help texts and
// menus that the scenes draw with the library at the top left. A designer's later moves and sizes
// are Dear ImGui's, kept in its settings file.
#pragma once

// ---- Records ------------------------------------------------------------------------------------

// Screen pixels; a height of 0 lets Dear ImGui fit the window to its content on first use.
struct EditorWindowRect {
  float x, y, width, height;
};

// ---- Constants ----------------------------------------------------------------------------------

// The top-left part of the screen kept for what the scenes draw themselves: the object tool's three
// hint lines, the enemy tool's menus, the route editor's buttons and the tree editor's menu.
static constexpr EditorWindowRect EDITOR_HELP_AREA = {0.0f, 0.0f, 570.0f, 270.0f};
// A number as wide as the editors' fields must show it whole.
static constexpr char EDITOR_WIDEST_NUMBER[] = "-99999.999";

// ---- Functions ----------------------------------------------------------------------------------

// The first place and size of the window of this title; false for a window without one.
bool GetEditorWindowRect(const char *title, EditorWindowRect *rect);
// Dear ImGui's Begin with the window's first place and size, and with its fields as wide as three
// of EDITOR_WIDEST_NUMBER (a three-number field shows each number whole); returns Begin's answer.
// Every call is matched by EndEditorWindow, whatever it returned.
bool BeginEditorWindow(const char *title);
void EndEditorWindow(void);
// The width of a field of count numbers that shows EDITOR_WIDEST_NUMBER whole in each, in the
// current font and style.
float EditorNumberFieldWidth(int count);
