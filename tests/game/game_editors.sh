#!/usr/bin/env bash
# The in-game editors under Xvfb, reached like a designer does: from the title through the F1 scene
# menu, driven with keys and the mouse through xdotool, their pictures read back. The enemy tool scene
# shows the character-select box and the navigation mesh's Dear ImGui window; a click ticks its first
# box. The object tool scene shows its
# grey stage with its three texts and the placement editor's window; Ctrl+1 veils the picture for a
# create, Ctrl+Return places the object, Ctrl+S asks in a real message box (answered with Return) and
# says it saved in a second one: the table has the new row. Ctrl+Z and a second save give back the
# table as it was. A read-only table is kept as it was, and the notice says on screen that it was not saved. Message
# boxes are real here (not the headless runner's log lines).
set -uo pipefail
runner=$1 exe=$2 data=$3 work=$4
. "$(dirname "$0")/end_to_end_lib.sh"
export UMBRAQUILL_HEADLESS=0
rm -rf "$work"
mkdir -p "$work"

# Item $1 of the scene menu ($2 its label) chosen with the mouse from the scene $3.
choose_scene() {
  press_until F1 menu_open 60
  xdotool mousemove --window "$window" 800 $((200 + $1 * 50 + 20))
  wait_for "menu_hovered $1" 60 || fail "scene menu item $2 is not drawn green under the mouse"
  hold_button "has_log 'SceneChange: \"$3\" -> \"LoadScene\" (load target \"$2\")'" || fail "no change to $2"
  wait_log "SceneChange: \"LoadScene\" -> \"$2\" (load target \"\")" 120
}
# Pixels of one colour in a rectangle "WxH+X+Y" of the window's picture.
colour_count() { count_colour "${1%%+*}+$((wx + $(cut -d+ -f2 <<<"$1")))+$((wy + $(cut -d+ -f3 <<<"$1")))" "$2"; }
at_least() { [ "$(colour_count "$1" "$2")" -ge "$3" ]; }

# Dear ImGui's dark style: the focused window's title bar and a ticked box's check mark.
TITLE='#294A7A' CHECK='#4296FA' PRESSED='#316BAE'

# The message boxes of the game's process, other than its main window.
boxes() { xdotool search --onlyvisible --class "$(basename "$exe" | tr A-Z a-z)" 2>/dev/null | grep -vx "$window"; }
box_named() { local w; for w in $(boxes); do [ "$(xdotool getwindowname "$w")" = "$1" ] && return 0; done; return 1; }
# Return answers the box on top (OK is its default button); waits until it has gone.
answer_box() {
  local before
  before=$(boxes)
  xdotool keydown Return; sleep 0.3; xdotool keyup Return
  wait_for "[ \"\$(boxes)\" != \"$before\" ]" 30 || fail "the message box did not take Return"
}
# Where the first line of text ends in the message box on top (its rightmost dark pixel in the line's
# band, from the box's left edge), read from the screen; the box is kept as $work/$1.
first_line_end() {
  local box bx by bw bh
  box=$(boxes | tail -n 1)
  eval "$(xwininfo -id "$box" | awk '/Absolute upper-left X/{print "bx="$4} /Absolute upper-left Y/{print "by="$4} /Width:/{print "bw="$2} /Height:/{print "bh="$2}')"
  shot
  convert "$dir/shot.png" -crop "${bw}x${bh}+$bx+$by" +repage "$work/$1"
  convert "$work/$1" -crop "${bw}x16+0+6" +repage -colorspace gray -threshold 50% -negate -trim -format '%[fx:page.x + w]' info:
}
# Ctrl+S (S held with Ctrl held: the editor asks once the frame sees both), OK on the question, then
# the notice, whose caption says who speaks; its first line's end is left in notice_end and the box
# kept as $work/$1.
save_table() {
  xdotool keydown ctrl keydown s
  wait_for '[ -n "$(boxes)" ]' 60 || { xdotool keyup s keyup ctrl; fail "Ctrl+S asked nothing"; }
  xdotool keyup s keyup ctrl
  box_named "" || fail "the question box has a caption: $(boxes)"
  answer_box
  wait_for 'box_named "ObjectToolSceneからのお知らせ"' 30 || fail "no notice after the save"
  notice_end=$(first_line_end "$1")
  answer_box
  [ -z "$(boxes)" ] || fail "a message box stayed open"
}
# Ctrl held while key $1 is pressed until the command $2 holds.
with_ctrl() { xdotool keydown ctrl; press_until "$1" "$2" 60; xdotool keyup ctrl; }

table=csv/ObjectStage0.csv
start_game editors copy
replace_table "$table" <"$data/$table"
find_window
wait_log 'SceneChange: "LoadScene" -> "TitleScene" (load target "")' 120

# ---- Enemy tool ------------------------------------------------------------------------------------
# The character-select box: a white frame from (10, 40) 180 wide, black inside; "NavMesh", the
# navigation mesh's window, at Dear ImGui's first place (60, 60) with its focused title bar, over the
# "Enemy" window (a window's first place when no settings file says otherwise).
choose_scene 2 EnemyToolScene TitleScene
wait_for 'shot; at_least 180x1+10+40 "#FFFFFF" 150 && at_least 100x16+62+62 "$TITLE" 800' 60 ||
  fail "the enemy tool's box and window did not show"
at_least 40x10+12+50 '#000000' 300 || fail "the character-select box is not black inside"
cp "$dir/shot.png" "$work/enemy_tool.png"
# "AllDraw", the window's first box, ticked by a click: Dear ImGui takes a click on its release, so the
# button is held until the box shows pressed, then let go.
at_least 24x24+68+92 "$CHECK" 10 && fail "AllDraw starts ticked"
xdotool mousemove --window "$window" 80 104
xdotool mousedown 1
wait_for 'shot; at_least 24x24+68+92 "$PRESSED" 200' 60; pressed=$?
xdotool mouseup 1
[ "$pressed" = 0 ] || fail "AllDraw never showed pressed under the held button"
wait_for 'shot; at_least 24x24+68+92 "$CHECK" 20' 60 || fail "a click did not tick AllDraw"
cp "$dir/shot.png" "$work/enemy_tool_ticked.png"

# ---- Object tool -----------------------------------------------------------------------------------
# The grey stage (178) behind the ground and the wall, the texts in white from (10, 40) and the
# placement editor's window at (60, 60).
grey() { at_least "400x100+1150+50" "$1" 35000; }
choose_scene 3 ObjectToolScene EnemyToolScene
wait_for 'shot; grey "#B2B2B2" && at_least 100x16+62+62 "$TITLE" 800' 60 || fail "the object tool did not show"
at_least 50x16+10+40 '#FFFFFF' 20 || fail "no text at the top left"
cp "$dir/shot.png" "$work/object_tool.png"

# Ctrl+1: create mode: a white veil of alpha 80 over everything (178 becomes 202) with the grid.
with_ctrl 1 'shot; grey "#CACACA"'
cp "$dir/shot.png" "$work/object_create.png"
# Ctrl+Return places the object (model kind 0 where the screen's centre meets the ground, or the far
# point of its ray at the placing depth when it meets nothing).
with_ctrl Return 'shot; grey "#B2B2B2"'
save_table object_saved_box.png
saved_end=$notice_end
cp "$dir/data/$table" "$dir/saved.csv"
python3 - "$data/$table" "$dir/saved.csv" <<'EOF' || fail "the saved table is not the old one with one row more"
import csv, io, sys
def rows(path):
    with open(path, 'rb') as f:
        return list(csv.reader(io.StringIO(f.read().decode('cp932'), newline='')))
old, new = rows(sys.argv[1]), rows(sys.argv[2])
assert new[:-1] == old, 'the rows before the new one changed'
row = new[-1]
assert len(row) == 19, row
assert row[0] == '0', row
values = [float(v) for v in row[1:]]
assert values[3:9] == [1.0, 1.0, 1.0, 0.0, 0.0, 0.0], row   # scale 1, no rotation: the create's start
assert row[10:12] == ['0', '0'], row
print('new row:', ','.join(row))
EOF

# Ctrl+Z takes the create back; saved again, the table reads as before (line ends are the system's).
# The keys are held for three seconds, frames of even a slow game see them: a second undo (a key
# repeat) finds one snapshot left and does nothing.
xdotool keydown ctrl keydown z; sleep 3; xdotool keyup z keyup ctrl
save_table object_saved_box.png
tr -d '\r' <"$dir/data/$table" | cmp -s - <(tr -d '\r' <"$data/$table") ||
  fail "undo and save did not give back the table as it was"

# A read-only table: the save fails, the notice says so ("...を保存できませんでした", four characters
# longer than "...を保存しました": its first line ends further right on the screen), and the file
# stays as it is.
cp "$dir/data/$table" "$dir/before_readonly.csv"
chmod a-w "$dir/data/$table"
save_table object_failed_box.png
cmp -s "$dir/data/$table" "$dir/before_readonly.csv" || fail "the read-only table changed"
[ "$notice_end" -ge $((saved_end + 30)) ] || fail "the failed save's notice reads like a saved one ($notice_end vs $saved_end)"
chmod u+w "$dir/data/$table"

quit_game
echo "editors: passed"
