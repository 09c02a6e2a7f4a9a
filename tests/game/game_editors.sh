#!/usr/bin/env bash
# The in-game editors under Xvfb, reached like a designer does: from the title through the F1 scene
# menu, driven with keys and the mouse through xdotool, their pictures read back. The enemy tool scene
# shows the character-select box and the navigation mesh's Dear ImGui window (a click ticks its first
# box). With the free camera backed off by the wheel, a click on the fourth enemy chooses it; in its
# behaviour-tree editor a node is made, attached under the root and given a rule, a decorator, a task
# and a typed priority, its decorator's found state and flag set in its Dear ImGui status window, the
# tree is renamed by typing and saved (the files are the old tree with the new row); in its route
# editor a point is dragged to a ground point worked out from the camera and saved, and a save onto a
# read-only table keeps it and says so on screen. The object tool scene shows its grey stage with its
# three texts and the placement editor's window; Ctrl+1 veils the picture for a create, Ctrl+Return
# places the object, Ctrl+S asks in a real message box (answered with Return) and says it saved in a
# second one: the table has the new row. Ctrl+Z, Shift+Z and Ctrl+2 with Ctrl+Delete, each saved, give
# the old table, the new row again and the old table; a read-only table is kept as it was, and the
# notice says on screen that it was not saved. The windows open side by side; the player's start is
# opened from the object tree and moved by typing into its position field, committed and saved. Then
# the enemy tool scene, made anew, loads the saved route and tree: both editors draw them as they were
# saved; and the play scene plays the saved stage: from the moved start, W held reaches the result.
# Message boxes are real here (not the headless runner's log lines).
set -uo pipefail
runner=$1 exe=$2 data=$3 work=$4
. "$(dirname "$0")/end_to_end_lib.sh"
export UMBRAQUILL_HEADLESS=0
rm -rf "$work"
mkdir -p "$work"

# Item $1 of the scene menu ($2 its label) chosen with the mouse from the scene $3.
choose_scene() {
  press_until F1 menu_open 60
  move_to 800 $((200 + $1 * 50 + 20))
  wait_for "menu_hovered $1" 60 || fail "scene menu item $2 is not drawn green under the mouse"
  click_until "has_log 'SceneChange: \"$3\" -> \"LoadScene\" (load target \"$2\")'" || fail "no change to $2"
  wait_log "SceneChange: \"LoadScene\" -> \"$2\" (load target \"\")" 120
}
# Pixels of one colour in a rectangle "WxH+X+Y" of the window's picture.
colour_count() { count_colour "${1%%+*}+$((wx + $(cut -d+ -f2 <<<"$1")))+$((wy + $(cut -d+ -f3 <<<"$1")))" "$2"; }
at_least() { [ "$(colour_count "$1" "$2")" -ge "$3" ]; }

# Dear ImGui's dark style: the focused window's title bar and a ticked box's check mark.
TITLE='#294A7A' CHECK='#4296FA' PRESSED='#316BAE'

# The message boxes of the game's process, other than its main window. They are modal: while one is
# open the game presents no frames.
boxes() { xdotool search --onlyvisible --class "$(basename "$exe" | tr A-Z a-z)" 2>/dev/null | grep -vx "$window"; }
frames_stop='[ -n "$(boxes)" ]'
box_named() { local w; for w in $(boxes); do [ "$(xdotool getwindowname "$w")" = "$1" ] && return 0; done; return 1; }
# Return answers the box on top (OK is its default button, taken when the key goes down: the box reads
# its messages, not the keys' state once a frame); waits until it has gone.
answer_box() {
  local before
  before=$(boxes)
  xdotool key Return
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
# Ctrl+S (the editor asks once a frame sees both; the question stops the frames and so ends the hold),
# pressed again only when 30 frames went by with no question (a press the game never read: under load
# the focus can come back late from the last box), OK on the question, then the notice, whose caption
# says who speaks; its first line's end is left in notice_end and the box kept as $work/$1.
save_table() {
  press_until ctrl+s '[ -n "$(boxes)" ]' 60
  box_named "" || fail "the question box has a caption: $(boxes)"
  answer_box
  wait_for 'box_named "ObjectToolSceneからのお知らせ"' 30 || fail "no notice after the save"
  notice_end=$(first_line_end "$1")
  answer_box
  [ -z "$(boxes)" ] || fail "a message box stayed open"
  # Ctrl was let go while the box had the focus, and the game's window (whose key state Dear ImGui
  # reads) may not have seen it go up: on this display Dear ImGui then keeps taking clicks and typing
  # as made with Ctrl held. Ctrl pressed and let go over the window again tells it.
  press ctrl
}
# Python checks of saved stage tables: the script on standard input sees the rows of the tables $1 and
# $2 (CSV in code page 932) as old and new.
compare_tables() {
  python3 -c 'import csv, io, sys
def rows(path):
    with open(path, "rb") as f:
        return list(csv.reader(io.StringIO(f.read().decode("cp932"), newline="")))
old, new = rows(sys.argv[1]), rows(sys.argv[2])
exec(sys.stdin.read())' "$1" "$2"
}
# Ctrl+$1 pressed until the command $2 holds.
with_ctrl() { press_until "ctrl+$1" "$2" 60; }

table=csv/ObjectStage0.csv
start_game editors copy
replace_table "$table" <"$data/$table"
replace_table csv/BehaviorToRoot_0.csv <"$data/csv/BehaviorToRoot_0.csv"
find_window
wait_log 'SceneChange: "LoadScene" -> "TitleScene" (load target "")' 120

# ---- Enemy tool ------------------------------------------------------------------------------------
# The character-select box: a white frame from (10, 40) 180 wide, black inside; "NavMesh", the
# navigation mesh's window, at its first place (1380, 170) in the right column with its focused title
# bar, below the "Enemy" window (first places when no settings file says otherwise).
choose_scene 2 EnemyToolScene TitleScene
wait_for 'shot; at_least 180x1+10+40 "#FFFFFF" 150 && at_least 100x16+1382+172 "$TITLE" 800' 60 ||
  fail "the enemy tool's box and window did not show"
at_least 40x10+12+50 '#000000' 300 || fail "the character-select box is not black inside"
cp "$dir/shot.png" "$work/enemy_tool.png"

# ---- Behaviour tree and patrol route ---------------------------------------------------------------
# The free camera starts at (0, 200, 0) looking along +z with a vertical field of view of 60 degrees:
# F = 779.4 pixels (450 / tan 30 degrees) per unit of depth ratio, the centre at (800, 450). Ten wheel
# notches back it off by 40 units each to z -400; then the fourth enemy (its marker at (900, 0, 700))
# stands in view at x 800 + 779.4 * 900 / 1100 = 1438.
# The brick wall in front, 500 each side of x 0 with its near face at z 975 (50 thick about z 1000),
# spans 2 * F * 500 / (975 - z) pixels across (567 from z -400): measured between the first and the
# last column with a wall pixel (red above green, where the grey-green ground is not) in the rows 530
# to 545 between x 300 and 1300 (the mortar lines leave some rows and columns without).
wall_width() {
  convert "$dir/shot.png" -crop "1000x16+$((wx + 300))+$((wy + 530))" +repage -depth 8 txt:- |
    awk -F'[(),:]' 'NR > 1 && $4 > $5 + 20 { x = $1 + 0; if (n++ == 0 || x < lo) lo = x; if (x > hi) hi = x }
                    END { print n ? hi - lo + 1 : 0 }'
}
# Which editor screen shows, told by how far the white top row at y 40 reaches: the character
# select box (to 190), the tree editor's left menu (170), the tool's menu (150), the route panel (120).
white_to() { at_least "${1}x1+$2+40" '#FFFFFF' $(($1 - 2)); }
screen_is() {
  shot
  case $1 in
    select) white_to 12 176 ;;
    tree) white_to 8 160 && ! white_to 12 176 ;;
    menu) white_to 20 126 && ! white_to 8 160 ;;
    route) white_to 100 14 && ! white_to 20 126 ;;
  esac
}
# Presses mouse button $1 at ($2, $3) until the command $4 holds: the editors look at what is under
# the mouse in the frame before a press, so the mouse rests there until the game has read it; each
# press's effect is waited for while the game presents 30 frames, then the press is made again (four
# at most).
press_seen() {
  local try
  move_to "$2" "$3"
  for try in 1 2 3 4; do
    button "$1"
    wait_frames_for "$4" 30 30 && return 0
  done
  fail "button $1 at ($2, $3) never gave: $4"
}
# A press whose effect shows only once the mouse has left the box (a hovered box is drawn red):
# pressed and let go at ($1, $2), the mouse moved off, then the command $3 waited for; pressed again
# when the effect did not come (three presses at most).
press_toggle() {
  local try
  for try in 1 2 3; do
    button 1
    xdotool mousemove --window "$window" 800 700
    wait_frames_for "$3" 30 30 && return 0
    xdotool mousemove --window "$window" "$1" "$2"
    wait_for "shot; at_least 20x1+12+$(($2 - 14)) '#FF0000' 16" 10
  done
  fail "the press at ($1, $2) never gave: $3"
}
# A click on a Dear ImGui widget at ($1, $2), then the command $3 waited for. The game gives Dear
# ImGui every press and release, however short (each once a frame), so one click is enough.
gui_click() {
  move_to "$1" "$2"
  xdotool click 1
  wait_for "$3" 30 || fail "a click at ($1, $2) never gave: $3"
}
# Pixels within a few levels of one colour in a rectangle "WxH+X+Y" of the window's picture.
near_count() {
  convert "$dir/shot.png" -crop "${1%%+*}+$((wx + $(cut -d+ -f2 <<<"$1")))+$((wy + $(cut -d+ -f3 <<<"$1")))" +repage \
    -fuzz 3% -fill black +opaque "$2" -fill white -opaque "$2" -format '%[fx:round(mean*w*h)]' info:
}
# Pixels of a light grey or brighter (Dear ImGui's text) in a rectangle "WxH+X+Y" of the window's picture.
bright_count() {
  convert "$dir/shot.png" -crop "${1%%+*}+$((wx + $(cut -d+ -f2 <<<"$1")))+$((wy + $(cut -d+ -f3 <<<"$1")))" +repage \
    -colorspace gray -threshold 70% -format '%[fx:round(mean*w*h)]' info:
}
# The editors find what is under the mouse in the frame before a press: the mouse is moved to ($1, $2)
# and the box whose top row is the rectangle $3 waited for in red (hovered) before pressing.
hover() {
  xdotool mousemove --window "$window" "$1" "$2"
  wait_for "shot; at_least $3 '#FF0000' $(( ${3%%x*} - 4 ))" 20 || fail "nothing drawn hovered at ($1, $2)"
}
# The tree editor's context menu opened at ($1, $2): eleven boxes 21 high, 130 wide (left column).
menu_at() { shot; at_least "1x231+$1+$2" '#FFFFFF' 200; }
# Item $3 of the menu at ($1, $2) is chosen: hovered, pressed until $4 holds.
menu_item() { hover $(($1 + 60)) $(($2 + $3 * 21 + 10)) "100x1+$(($1 + 15))+$(($2 + $3 * 21))"; press_seen 1 $(($1 + 60)) $(($2 + $3 * 21 + 10)) "$4"; }
# Option $4 of item $3's list next to the menu at ($1, $2) (ten a column, 130 wide).
menu_option() {
  local x=$(($1 + 130 + $4 / 10 * 130)) y=$(($2 + ($3 + $4 % 10) * 21))
  wait_for "shot; at_least 3x21+$((x + 128))+$y '#FFFFFF' 18" 20 || fail "no option list beside item $3"
  hover $((x + 60)) $((y + 10)) "100x1+$((x + 15))+$y"
  press_seen 1 $((x + 60)) $((y + 10)) "! menu_at $1 $2"
}
# A left-menu box (0 save, 1 tree name, 2 camera, 3 back; 24-pixel font, 29 high, from y 40) pressed
# once hovered, at x 30.
left_box() { hover 30 $((40 + $1 * 29 + 14)) "40x1+12+$((40 + $1 * 29))"; }
# The message box of a route or tree save (no caption), its first line's end left in notice_end.
answer_notice() {
  wait_for '[ -n "$(boxes)" ]' 30 || fail "the save told nothing"
  box_named "" || fail "the notice has a caption: $(boxes)"
  notice_end=$(first_line_end "$1")
  answer_box
}

back_off_and_choose_enemy() {
  local notch before w
  xdotool mousemove --window "$window" 800 700
  wait_for 'shot; w=$(wall_width); [ "$w" -gt 580 ]' 30 || fail "the wall in front is $w pixels wide"
  for notch in $(seq 10); do
    before=$w
    xdotool click 5
    wait_for 'shot; w=$(wall_width); [ "$w" -gt 0 ] && [ "$w" -lt $((before - 5)) ]' 20 || fail "wheel notch $notch did not move the camera back"
  done
  echo "wall after ten notches: $w pixels"
  [ "$w" -ge 562 ] && [ "$w" -le 572 ] || fail "after ten notches the wall is $w pixels wide, not 567"
  # The enemy is chosen where the mouse ray meets its legs (a frame in five looks for it): the mouse
  # rests there that long before the press.
  move_to 1438 580
  wait_frames 6
  press_seen 1 1438 580 'screen_is menu'
}
back_off_and_choose_enemy
cp "$dir/shot.png" "$work/enemy_menu.png"

# The tree editor: "BEHAVIOR", the menu's second box.
hover 30 83 "40x1+12+69"
press_seen 1 30 83 'shot; at_least 100x1+702+40 "#FFFFFF" 95'
xdotool mousemove --window "$window" 800 700
wait_for 'screen_is tree' 20 || fail "the tree editor's left menu did not show"
crop 150x24 "$dir/name_before.png" 15 70
cp "$dir/shot.png" "$work/tree_editor.png"
# A right press on empty space offers "生成" there; it makes a free node "noname" at the press.
press_seen 3 1000 480 'shot; at_least 120x1+1005+480 "#FFFFFF" 115'
hover 1050 490 "120x1+1005+480"
press_seen 1 1050 490 'shot; ! at_least 120x1+1005+480 "#FF0000" 1 && at_least 80x1+1052+490 "#FFFFFF" 75'
# The root's menu, "子を追加" (its third item), then a press on the free node makes it the root's child:
# a line follows the mouse from the root until then.
press_seen 3 720 50 'menu_at 720 50'
menu_item 720 50 2 '! menu_at 720 50'
# The line is looked for just above the new node, where no box lies.
xdotool mousemove --window "$window" 1080 500
wait_for 'shot; at_least 5x5+1066+483 "#FFFFFF" 1' 20 || fail "no line from the root to the mouse"
press_seen 1 1080 500 'shot; ! at_least 5x5+1066+483 "#FFFFFF" 1'
# Its rule "SEQUENCE" (option 2 of "選択ルール"), decorator 1 (of "デコレータ追加"), task 2 (of
# "タスク追加") and priority 7 (typed after "優先度").
for choice in "3 2" "4 1" "6 2"; do
  press_seen 3 1080 500 'menu_at 1080 500'
  menu_item 1080 500 ${choice% *} "shot; at_least 3x21+1338+$((500 + ${choice% *} * 21)) '#FFFFFF' 18"
  menu_option 1080 500 $choice
done
crop 90x20 "$dir/title_before.png" 1051 491
press_seen 3 1080 500 'menu_at 1080 500'
menu_item 1080 500 8 '! menu_at 1080 500'
xdotool type 7
wait_for 'shot; crop 90x20 "$dir/title_now.png" 1051 491; ! below "$(mae "$dir/title_now.png" "$dir/title_before.png")" 0.02' 20 ||
  fail "the typed priority did not show in the node's title"
# The node's status window (item 9, "ステータス"): the Dear ImGui window named after the node opens
# where the menu was, its title bar from (1080, 500). Its first frame has nothing in it, so it opens
# at its smallest; its resize grip (drawn in the active colour once Dear ImGui has seen the press on
# it) is dragged to make it large. In the decorator's panel the found state "CONVICTION" is chosen in
# the list (the first entry, "NON", is no longer drawn chosen) and "Only" unticked (its check mark
# goes); "戻る" closes the window.
press_seen 3 1080 500 'menu_at 1080 500'
# Its title bar is drawn focused or not (a press outside every Dear ImGui window takes the focus away).
menu_item 1080 500 9 'shot; at_least 30x2+1081+501 "$TITLE" 50 || at_least 30x2+1081+501 "#0A0A0A" 50'
# The grip: the dim blue triangle drawn in the small window's bottom right corner, found on the screen
# (pressed well inside it).
# Dear ImGui draws it from the window's third frame on (the first two fit the window to its contents).
grip_found() {
  shot
  read -r gx gy gw < <(convert "$dir/shot.png" -crop "60x80+$((wx + 1080))+$((wy + 500))" +repage -fuzz 6% \
    -fill black +opaque '#1F3344' -fill white -opaque '#1F3344' -trim \
    -format '%[fx:page.x + round(w * 3 / 4)] %[fx:page.y + round(h * 3 / 4)] %w\n' info:)
  [ "${gw:-1}" -gt 1 ]
}
wait_for grip_found 30 || fail "no resize grip on the status window"
move_to $((1080 + gx)) $((500 + gy))
xdotool mousedown 1
wait_for 'shot; [ "$(near_count 40x40+$((1060 + gx))+$((480 + gy)) "#408FEE")" -ge 20 ]' 30; grabbed=$?
[ "$grabbed" = 0 ] && xdotool mousemove --window "$window" 1250 650 && xdotool mousemove --window "$window" 1400 790 &&
  wait_for 'shot; at_least 200x4+1150+504 "$TITLE" 600' 30; grabbed=$?
xdotool mouseup 1
[ "$grabbed" = 0 ] || fail "the status window's grip did not make it larger"
gui_click 1143 541 'shot; [ "$(bright_count 50x14+1150+557)" -ge 10 ]'
gui_click 1163 563 'shot; at_least 150x60+1143+577 "#1D2F49" 2000'
at_least 150x14+1143+581 '#284E7F' 500 || fail "the found state list does not start on NON"
at_least 20x20+1131+680 "$CHECK" 10 || fail "Only does not start ticked"
gui_click 1173 632 'shot; ! at_least 150x14+1143+581 "#284E7F" 200'
gui_click 1141 690 'shot; ! at_least 20x20+1131+680 "$CHECK" 10'
cp "$dir/shot.png" "$work/tree_status.png"
gui_click 1105 739 'shot; ! at_least 200x4+1150+504 "$TITLE" 100'
# The tree's name: its box pressed (typing, drawn green), "Scout" typed, pressed again to take it.
left_box 1
press_toggle 30 83 'shot; at_least 40x1+12+69 "#00FF00" 35'
xdotool type Scout
wait_for 'shot; crop 150x24 "$dir/name_now.png" 15 70; ! below "$(mae "$dir/name_now.png" "$dir/name_before.png")" 0.02' 20 ||
  fail "the typed tree name did not show"
left_box 1
press_toggle 30 83 'shot; at_least 40x1+12+69 "#FFFFFF" 35'
crop 150x24 "$dir/name_typed.png" 15 70
crop 130x135 "$dir/node_saved.png" 1052 492
cp "$dir/shot.png" "$work/tree_edited.png"
left_box 0
press_seen 1 30 54 '[ -n "$(boxes)" ]'
answer_notice tree_saved_box.png
python3 - "$data/csv/BehaviorTree" "$dir/data/csv/BehaviorTree" <<'PY' || fail "the saved tree is not the old one with the new node"
import sys
old, new = sys.argv[1], sys.argv[2]
def lines(path):
    with open(path, 'rb') as f:
        return f.read().decode('cp932').replace('\r\n', '\n').splitlines()
tree = lines(new + '/Scout.csv')
assert tree[:-1] == lines(old + '/Guard.csv'), 'the old nodes changed'
# Parent, name, priority, rule (2 SEQUENCE), the box where it was made, decorator 1, task 2, comment.
assert tree[-1] == 'Root,noname,7,2,1050.000000_490.000000_,1_,2_,,', tree[-1]
for kind in ('Decorator', 'Task'):
    rows = lines('%s/%s/Scout%s.csv' % (new, kind, kind))
    assert rows[:-1] == lines('%s/%s/Guard%s.csv' % (old, kind, kind)), kind
    if kind == 'Decorator':
        # Found state 2 (CONVICTION), "Only" off, as set in the status window.
        assert rows[-1] == 'noname,1_2_0_,', rows[-1]
    else:
        assert rows[-1].startswith('noname,2_'), rows[-1]
print('new node:', tree[-1])
PY
# Back to the menu, then "ROOT": the route editor.
left_box 3
press_seen 1 30 141 'screen_is menu'
# The route panel's seven buttons reach down to y 243.
hover 30 54 "40x1+12+40"
press_seen 1 30 54 'shot; at_least 40x3+12+241 "#FFFFFF" 35'
xdotool mousemove --window "$window" 800 700
wait_for 'screen_is route' 20 || fail "the route editor's buttons did not show"
cp "$dir/shot.png" "$work/route_editor.png"
# "移動" (the fourth button) chosen: green.
hover 30 141 "40x1+12+127"
press_toggle 30 141 'shot; at_least 40x1+12+127 "#00FF00" 35'
# The route's second point (900, 0, 1400) is drawn at (800 + F * 900 / 1800, 450 + F * 200 / 1800) =
# (1190, 537); dragged to (1100, 600) it lands where that pixel's ray meets the ground:
# x = 300 * 200 / 150 = 400, z = -400 + F * 200 / 150 = 639.2.
spot() { shot; convert "$dir/shot.png" -crop "$1+$((wx + $2))+$((wy + $3))" +repage -fill black -fuzz 22% +opaque white -fill white -opaque white -format '%[fx:round(mean*w*h)]' info:; }
[ "$(spot 20x10 1180 528)" -ge 15 ] || fail "no route point at (1190, 537)"
[ "$(spot 20x10 1090 590)" -lt 3 ] || fail "something white at (1100, 600) already"
xdotool mousemove --window "$window" 1190 537
# Hovered, the point is drawn red (the white ball at the mouse's ground point covers all but its rim).
# Red pixels (lit, so not pure) in the 40x30 rectangle from ($1, $2).
reddish() { convert "$dir/shot.png" -crop "40x30+$((wx + $1))+$((wy + $2))" +repage -fx 'r > 0.6 && g < 0.3 && b < 0.3 ? 1 : 0' -format '%[fx:round(mean*w*h)]' info:; }
wait_for 'shot; [ "$(reddish 1170 515)" -ge 2 ]' 20 || fail "the route point is not drawn hovered (red)"
# The point is taken in the frame that sees the button go down, so the mouse stays on it until the
# game has read the button, then moves a little: a taken point follows, leaving its place; one not
# taken stays there (the press is made again).
for try in 1 2 3; do
  xdotool mousedown 1
  wait_frames "$HOLD_FRAMES"
  xdotool mousemove --window "$window" 1190 560
  if wait_for '[ "$(spot 20x10 1180 528)" -lt 3 ]' 10; then
    xdotool mousemove --window "$window" 1100 600
    # Drawn red (taken) where it is going.
    wait_for 'shot; [ "$(reddish 1080 580)" -ge 2 ]' 10; moved=$?
    xdotool mouseup 1
    break
  fi
  moved=1
  xdotool mouseup 1
  xdotool mousemove --window "$window" 1190 537
  wait_for 'shot; [ "$(reddish 1170 515)" -ge 2 ]' 20 || fail "the route point is not drawn hovered (red)"
done
[ "$moved" = 0 ] || fail "the route point did not follow the mouse"
xdotool mousemove --window "$window" 700 800
wait_for '[ "$(spot 20x10 1090 590)" -ge 15 ]' 20 || fail "the moved route point is not drawn white once let go"
crop 120x60 "$dir/route_saved.png" 1040 560
cp "$dir/shot.png" "$work/route_moved.png"
hover 30 54 "40x1+12+40"
press_seen 1 30 54 '[ -n "$(boxes)" ]'
answer_notice route_saved_box.png
route_saved_end=$notice_end
python3 - "$data/csv/BehaviorToRoot_0.csv" "$dir/data/csv/BehaviorToRoot_0.csv" <<'PY' || fail "the saved routes are not the old ones with the moved point"
import sys
def rows(path):
    with open(path, 'rb') as f:
        return [line.split(',') for line in f.read().decode('cp932').replace('\r\n', '\n').splitlines()]
old, new = rows(sys.argv[1]), rows(sys.argv[2])
assert new[:3] == old[:3], 'the other enemies changed'
row, was = new[3], old[3]
# The fourth enemy now runs the tree saved as "Scout"; its loop flag and other points stay.
assert row[0] == 'Scout' and row[1] == was[1], row
assert row[2] == was[2] and row[4:] == was[4:], row
x, y, z, wait, rest = row[3].split('_')
assert abs(float(x) - 400) < 8 and float(y) == 0 and abs(float(z) - 639.2) < 12, row[3]
assert wait == was[3].split('_')[3] and rest == '', row[3]
print('moved point:', row[3])
PY
# A read-only route table: the notice says it was not saved (its first line four characters longer)
# and the table stays as it was.
route_table=$dir/data/csv/BehaviorToRoot_0.csv
cp "$route_table" "$dir/routes_before.csv"
chmod a-w "$route_table"
hover 30 54 "40x1+12+40"
press_seen 1 30 54 '[ -n "$(boxes)" ]'
answer_notice route_failed_box.png
chmod u+w "$route_table"
cmp -s "$route_table" "$dir/routes_before.csv" || fail "the read-only route table changed"
[ "$notice_end" -ge $((route_saved_end + 30)) ] || fail "the failed route save reads like a saved one ($notice_end vs $route_saved_end)"
hover 30 228 "40x1+12+214"
press_seen 1 30 228 'screen_is menu'

# ---- The navigation mesh's window -------------------------------------------------------------------
# "AllDraw", the window's first box, ticked by a click: Dear ImGui takes a click on its release, so the
# button is held until the box shows pressed, then let go. The pressed box's blue is translucent over
# the window's own translucent background: it is matched within a few levels.
at_least 24x24+1388+202 "$CHECK" 10 && fail "AllDraw starts ticked"
move_to 1400 214
xdotool mousedown 1
wait_for 'shot; [ "$(near_count 24x24+1388+202 "$PRESSED")" -ge 200 ]' 60; pressed=$?
xdotool mouseup 1
[ "$pressed" = 0 ] || fail "AllDraw never showed pressed under the held button"
wait_for 'shot; at_least 24x24+1388+202 "$CHECK" 20' 60 || fail "a click did not tick AllDraw"
cp "$dir/shot.png" "$work/enemy_tool_ticked.png"
# Unticked again the same way (the window is the persistent scene's: the tick would stay).
xdotool mousedown 1
wait_for 'shot; [ "$(near_count 24x24+1388+202 "$PRESSED")" -ge 200 ]' 60; pressed=$?
xdotool mouseup 1
[ "$pressed" = 0 ] || fail "AllDraw never showed pressed under the held button"
wait_for 'shot; ! at_least 24x24+1388+202 "$CHECK" 10' 60 || fail "a second click did not untick AllDraw"

# ---- Object tool -----------------------------------------------------------------------------------
# The grey stage (178) behind the ground and the wall (seen left of the wall, below the texts), the
# texts in white from (10, 40) and the object tree's window at its first place (1250, 10), focused.
grey() { at_least "250x100+20+160" "$1" 22000; }
choose_scene 3 ObjectToolScene EnemyToolScene
wait_for 'shot; grey "#B2B2B2" && at_least 100x16+1252+12 "$TITLE" 800' 60 || fail "the object tool did not show"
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
compare_tables "$data/$table" "$dir/saved.csv" <<'EOF' || fail "the saved table is not the old one with one row more"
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
# The keys are held until the game has read them: one undo (a second one would find one snapshot left
# and do nothing).
press ctrl+z
save_table object_saved_box.png
tr -d '\r' <"$dir/data/$table" | cmp -s - <(tr -d '\r' <"$data/$table") ||
  fail "undo and save did not give back the table as it was"

# Shift+Z brings the create back (pressed the same way; a second redo would find the list empty);
# saved, the table is the one of the first save, but for the new object's height: it obeys gravity, so
# it has gone on falling from where it was placed in the air.
press shift+z
save_table object_saved_box.png
compare_tables "$dir/saved.csv" "$dir/data/$table" <<'PY' || fail "redo and save did not give back the table with the new row"
assert new[:-1] == old[:-1] and len(new) == len(old), 'the rows before the new one changed'
a, b = old[-1], new[-1]
assert a[:2] == b[:2] and a[4:] == b[4:], (a, b)
assert abs(float(a[3]) - float(b[3])) < 0.01 and 0 <= float(b[2]) <= float(a[2]), (a, b)
print('redone row:', ','.join(b))
PY
cp "$dir/shot.png" "$work/object_redone.png"

# Ctrl+2 searches (the veil again) with the last object chosen while the mouse points at nothing;
# Ctrl+Delete deletes it and ends the search (veil gone); saved, the table is the old one.
move_to 800 100
with_ctrl 2 'shot; grey "#CACACA"'
cp "$dir/shot.png" "$work/object_search.png"
with_ctrl Delete 'shot; grey "#B2B2B2"'
save_table object_saved_box.png
tr -d '\r' <"$dir/data/$table" | cmp -s - <(tr -d '\r' <"$data/$table") ||
  fail "delete and save did not give back the table as it was"

# A read-only table: the save fails, the notice says so ("...を保存できませんでした", four characters
# longer than "...を保存しました": its first line ends further right on the screen), and the file
# stays as it is.
cp "$dir/data/$table" "$dir/before_readonly.csv"
chmod a-w "$dir/data/$table"
save_table object_failed_box.png
cmp -s "$dir/data/$table" "$dir/before_readonly.csv" || fail "the read-only table changed"
[ "$notice_end" -ge $((saved_end + 30)) ] || fail "the failed save's notice reads like a saved one ($notice_end vs $saved_end)"
chmod u+w "$dir/data/$table"

# ---- An object moved through its fields -------------------------------------------------------------
# The object tree window ("オブジェクトツリー") opens at (1250, 10), the whole height, its buttons shown;
# the menu at (590, 10), beside it. "0 PlayerSpawn" (the player's start) opens the edit window at the
# menu's place; its "ObjectStatus" and "Position" nodes are opened, the position's third field (z,
# -1700) clicked (the field takes all its text then) and 1100 typed; Ctrl+Return commits, Ctrl+S
# saves: the table is the old one with the start's z changed.
# A button's blue (a little of what lies behind the window shows through).
BUTTON='#27486F'
tx=1250 ty=10 mx=590 my=10
wait_for 'shot; [ "$(near_count 60x12+$((tx + 12))+$((ty + 62)) "$BUTTON")" -ge 300 ]' 20 ||
  fail "the object tree does not show its buttons"
cp "$dir/shot.png" "$work/object_tree.png"
# The menu's last button ("やり直し") shows while the menu does.
menu_shown() { [ "$(near_count "50x14+$((mx + 12))+$((my + 355))" "$BUTTON")" -ge 300 ]; }
menu_shown || fail "the menu's last button is not where the menu is"
gui_click $((tx + 50)) $((ty + 66)) 'shot; ! menu_shown'
# A click at ($1, $2) that changes the window's picture in the rectangle $3 ("WxH") at ($4, $5) by a mean
# difference of more than $6 (0.05 unless given): the button held until the game has read it, then the
# command $7 if given, and all again (three tries) when nothing changed.
gui_click_changes() {
  local try least=${6:-0.05}
  shot; crop "$3" "$dir/part_before.png" "$4" "$5"
  for try in 1 2 3; do
    move_to "$1" "$2"
    button 1
    eval "${7:-}"
    wait_for "shot; crop $3 \"\$dir/part_now.png\" $4 $5; ! below \"\$(mae \"\$dir/part_now.png\" \"\$dir/part_before.png\")\" $least" 10 &&
      return 0
  done
  fail "three clicks at ($1, $2)${7:+, each followed by: $7,} changed nothing in $3 at ($4, $5)"
}
# Types the text $1 a character a frame.
type_text() {
  local i
  for ((i = 0; i < ${#1}; i++)); do xdotool type "${1:i:1}"; wait_frames 1; done
}
# The nodes open below them: "ObjectStatus" its five nodes, "Position" its boxes and fields (each of
# the three position fields about 72 wide from x 640, sized for three numbers).
gui_click_changes $((mx + 70)) $((my + 63)) 100x60 $((mx + 40)) $((my + 75))
gui_click_changes $((mx + 80)) $((my + 86)) 100x60 $((mx + 50)) $((my + 100))
# The z field clicked (it takes all its text), then 1100 typed: the field shows something else.
gui_click_changes $((mx + 235)) $((my + 167)) 30x14 $((mx + 220)) $((my + 160)) 0.02 'type_text 1100'
cp "$dir/shot.png" "$work/object_edit.png"
with_ctrl Return 'shot; menu_shown'
save_table object_saved_box.png
compare_tables "$data/$table" "$dir/data/$table" <<'PY' || fail "the saved table is not the old one with the start moved"
assert len(new) == len(old) and new[2:] == old[2:] and new[0] == old[0], 'other rows changed'
start = old[1][:3] + ['1100.000000'] + old[1][4:]
assert new[1] == start, new[1]
print('moved start:', ','.join(new[1]))
PY

# ---- The saved tree and route in the game -----------------------------------------------------------
# The enemy tool scene made anew loads the routes and, through them, the tree "Scout": from the same
# place the fourth enemy's tree editor shows the typed name and the new node as they were saved, and
# its route editor the moved point.
choose_scene 2 EnemyToolScene ObjectToolScene
back_off_and_choose_enemy
hover 30 83 "40x1+12+69"
press_seen 1 30 83 'shot; at_least 100x1+702+40 "#FFFFFF" 95'
xdotool mousemove --window "$window" 800 700
wait_for 'screen_is tree' 20 || fail "the tree editor's left menu did not show after the reload"
# The name is drawn white once a frame has seen the pointer leave it (hovered, it is red).
wait_for 'shot; crop 150x24 "$dir/name_reloaded.png" 15 70; below "$(mae "$dir/name_reloaded.png" "$dir/name_typed.png")" 0.02' 20 ||
  fail "the reloaded tree is not named Scout"
wait_for 'shot; crop 130x135 "$dir/node_reloaded.png" 1052 492; below "$(mae "$dir/node_reloaded.png" "$dir/node_saved.png")" 0.03' 20 ||
  fail "the new node is not drawn as it was saved"
cp "$dir/shot.png" "$work/tree_reloaded.png"
left_box 3
press_seen 1 30 141 'screen_is menu'
hover 30 54 "40x1+12+40"
press_seen 1 30 54 'shot; at_least 40x3+12+241 "#FFFFFF" 35'
xdotool mousemove --window "$window" 700 800
wait_for 'screen_is route' 20 || fail "the route editor's buttons did not show after the reload"
wait_for 'shot; crop 120x60 "$dir/route_reloaded.png" 1040 560; below "$(mae "$dir/route_reloaded.png" "$dir/route_saved.png")" 0.03' 20 ||
  fail "the moved route point is not where it was saved"
cp "$dir/shot.png" "$work/route_reloaded.png"

# ---- The saved stage played ---------------------------------------------------------------------------
# The play scene reads the saved stage table: from the moved start the goal lies straight ahead (from the
# sample's own start walls stand in the way), so W held from the scene's start reaches the result.
choose_scene 1 PlayScene EnemyToolScene
xdotool keydown w
wait_log 'SceneChange: "PlayScene" -> "LoadScene" (load target "ResultScene")' 120
xdotool keyup w
wait_log 'SceneChange: "LoadScene" -> "ResultScene" (load target "")' 60
convert "$data/texture/result.png" -background black -flatten "$dir/result_ref.png"
wait_for 'shot; crop 700x200 "$dir/result_now.png" 450 100; below "$(mae "$dir/result_now.png" "$dir/result_ref.png")" 0.02' 120 ||
  fail "the result image never showed"
cp "$dir/shot.png" "$work/played_result.png"

quit_game
echo "editors: passed"
