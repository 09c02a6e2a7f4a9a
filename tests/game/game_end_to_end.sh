#!/usr/bin/env bash
# The game end to end under Xvfb on the generated sample content, driven like a player with xdotool:
# its frame loop presents a 1600 x 900 picture; the boot scene hands over to the loading scene and that
# to the title, whose image is compared with its file; P leads through the loading scene, whose bar
# grows to full, to the play scene with its interface; the F1 scene menu darkens the frozen picture,
# lists its scenes and takes clicks that change scenes (through the loading scene); a click beside the
# items only closes the menu; Escape ends the game with nothing left allocated. Then a run
# without the editor font ends cleanly with its message. The game build under test keeps the library's
# log on; the scene changes and the leak report are read from its "Log.txt".
set -uo pipefail
runner=$1 exe=$2 data=$3 work=$4
. "$(dirname "$0")/end_to_end_lib.sh"

rm -rf "$work"
start_game session 1
find_window
check_title title.png

# The first click only gives the window the focus; P chooses the play scene: a second of spinning,
# two seconds of the title fading, a one-second block fade, then the loading scene.
click_at 100 850
press_until p "has_log 'SceneChange: \"TitleScene\" -> \"LoadScene\" (load target \"PlayScene\")'" 60 10
check_loading loading.png

# ---- Play -------------------------------------------------------------------------------------------
# After the block fade the start text fades in above the middle, and the compass strip sits at the top
# (its frame 400 x 48 at scale 1.5 from x 500, y 90).
shown=
for _ in $(seq 60); do
  shot
  peak=$(range_of "1500x200+$((wx + 50))+$((wy + 90))")
  [ "${peak%% *}" != "0,0,0" ] && compass=$(range_of "600x72+$((wx + 500))+$((wy + 90))") &&
    [ "${compass%% *}" != "0,0,0" ] && { shown=1; break; }
  nap 0.3
done
[ -n "$shown" ] || fail "the play scene's interface did not show"
cp "$dir/shot.png" "$work/play.png"

# The scene menu over the frozen play scene: a picture before, then the menu: above its first row, to
# the left and right of the compass and the goal marker (which pulses), the picture is only darkened
# (alpha 120: 135/255 of it remains); each of the four labels is white text centred on x = 800 in its
# row. The mouse stays below the items, so that none is hovered (green).
# First the start text fades out over 4.5 s: its band (below the compass and the goal marker, above
# the enemies' pointers around the centre) then holds still.
# Two shots ten frames apart (the fade changes the band in every frame) must agree.
still=
for _ in $(seq 80); do
  crop 1500x45 "$dir/band_before.png" 50 200
  wait_frames 10
  shot
  crop 1500x45 "$dir/band_now.png" 50 200
  e=$(mae "$dir/band_now.png" "$dir/band_before.png")
  [ -n "$e" ] && awk "BEGIN { exit !($e == 0) }" && { still=1; break; }
done
[ -n "$still" ] || fail "the start text never went"
cp "$dir/shot.png" "$dir/before.png"
press_until F1 menu_open 60
for side in 0 1200; do
  convert "$dir/before.png" -crop "400x60+$((wx + side))+$((wy + 120))" +repage -evaluate multiply 0.52941 \
    "$dir/above_ref.png"
  crop 400x60 "$dir/above_now.png" "$side" 120
  e=$(mae "$dir/above_now.png" "$dir/above_ref.png")
  awk "BEGIN { exit !($e < 0.01) }" || fail "the menu drew above its items (error $e)"
done
for i in 0 1 2 3; do
  row=$(range_of "1600x40+$wx+$((wy + 200 + i * 50))")
  [ "${row%% *}" = "255,255,255" ] || fail "menu label $i does not show: $row"
  box=$(convert "$dir/shot.png" -crop "1600x40+$wx+$((wy + 200 + i * 50))" +repage -fill black +opaque white \
        -format '%@' info:)
  w=${box%%x*}; rest=${box#*x}; x0=${rest#*+}; x0=${x0%%+*}
  centre=$((x0 + w / 2))
  [ "$w" -gt 100 ] && [ $((centre - 800)) -le 6 ] && [ $((800 - centre)) -le 6 ] ||
    fail "menu label $i is not centred on its item: $box"
  rest=${box#*x}; heights[$i]=${rest%%+*}
done
# Letters, not missing-glyph boxes of one height: "EnemyToolScene" reaches below "TitleScene" with its y.
[ "${heights[2]}" -gt "${heights[0]}" ] || fail "the labels are drawn without their letters: ${heights[*]}"
press_until F1 '! menu_open' 60

# A click beside the items closes the menu without a request.
before=$(scene_changes)
press_until F1 menu_open 60
move_to 100 100
click_until '! menu_open' || fail "a click beside the items did not close the menu"
[ "$(scene_changes)" = "$before" ] || fail "a click beside the items changed the scene"

# From the play scene the change goes through the loading scene.
titles=$(log_count 'SceneChange: "LoadScene" -> "TitleScene" (load target "")')
press_until F1 menu_open 60
move_to 800 $((200 + 0 * 50 + 20))
wait_for 'menu_hovered 0' 60 || fail "the item under the mouse is not drawn green"
click_until "has_log 'SceneChange: \"PlayScene\" -> \"LoadScene\" (load target \"TitleScene\")'" ||
  fail "a click on TitleScene did not leave the play scene"
wait_log 'SceneChange: "PlayScene" -> "LoadScene" (load target "TitleScene")' 10
wait_log 'SceneChange: "LoadScene" -> "TitleScene" (load target "")' 120 "$titles"

quit_game

# ---- Without the editor font ------------------------------------------------------------------------

start_game nofont 0
for _ in $(seq 300); do kill -0 "$pid" 2>/dev/null || break; nap 0.2; done
kill -0 "$pid" 2>/dev/null && fail "the game did not end without its font"
wait "$pid"; rc=$?; pid=
[ "$rc" != 0 ] || fail "the game reported success without its font"
grep -qF 'data/meiryo.ttc' "$dir/game.out" || fail "the missing font was not reported"
grep -qiE 'unhandled exception|page fault' "$dir/game.out" && fail "the game crashed without its font"
grep -qE 'Total size:0\(0\.000kb\)  Alloc num:0' "$dir/Log.txt" || fail "blocks left allocated without the font"

echo "end to end: passed"
