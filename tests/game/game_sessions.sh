#!/usr/bin/env bash
# Two played sessions of the game under Xvfb on the sample content, driven with xdotool.
# The goal: boot, title, loading, play with W held from before the stage exists, the goal, the result,
# whose play time is read back digit by digit and must be the frames the walk takes by the movement
# rules. The start is moved on the stage table to the clear lane before the goal (the sample's own
# start lies behind three walls and four patrols: a walk there by keys is a maze, not a test).
# Caught: the start is moved into a patrol's view; the enemy sees, chases, dives and pins the player,
# the struggle (no stick here) runs out, the game-over screen brings the end menu, Space on its first
# choice (replay) restarts the stage in place with the start text shown again.
set -uo pipefail
runner=$1 exe=$2 data=$3 work=$4
. "$(dirname "$0")/end_to_end_lib.sh"
rm -rf "$work"
mkdir -p "$work"

# The stage table with its first row (the player's start, model kind 0) moved to x, z.
stage_with_start() {
  awk -F, -v OFS=, -v x="$1" -v z="$2" '$1 == "0" && !done { $2 = x; $4 = z; done = 1 } { print }' \
    "$data/csv/ObjectStage0.csv"
}

# ---- The goal -------------------------------------------------------------------------------------
start_game goal copy
stage_with_start 0.000000 1100.000000 | replace_table csv/ObjectStage0.csv
find_window
check_title title.png

click_at 100 850
press_until p "has_log 'SceneChange: \"TitleScene\" -> \"LoadScene\" (load target \"PlayScene\")'" 60 10
xdotool keydown w
check_loading loading.png
wait_log 'SceneChange: "PlayScene" -> "LoadScene" (load target "ResultScene")' 120
xdotool keyup w
wait_log 'SceneChange: "LoadScene" -> "ResultScene" (load target "")' 60

# The result: the image fades in over 60 frames; once it shows as drawn over black, the play time
# below it is read cell by cell against the digit image's own cells (scale 0.2: 32 x 48 on screen,
# centred on y 300 and on x 810 + k x 32; dots at k = -2 and 1).
convert "$data/texture/result.png" -background black -flatten "$dir/result_ref.png"
wait_for 'shot; crop 700x200 "$dir/result_now.png" 450 100; e=$(mae "$dir/result_now.png" "$dir/result_ref.png"); below "$e" 0.02' 120 ||
  fail "the result image never showed as drawn (last error $e)"
cp "$dir/shot.png" "$work/result.png"
for c in $(seq 0 9); do
  convert "$data/texture/num.png" -crop "160x240+$((c * 160))+0" +repage -background black -flatten \
    -resize 32x48 "$dir/cell_$c.png"
done
read_digit() {
  crop 32x48 "$dir/digit.png" $((810 + $1 * 32 - 16)) 276
  local c best=9 best_e=1 e
  for c in $(seq 0 9); do
    e=$(mae "$dir/digit.png" "$dir/cell_$c.png")
    below "$e" "$best_e" && { best=$c; best_e=$e; }
  done
  below "$best_e" 0.06 || fail "no digit at cell $1 (closest $((best + 1)) with error $best_e)"
  echo $(( (best + 1) % 10 ))   # cell 0 is 1, cell 9 is 0
}
shown=""
for k in -4 -3 -1 0 2 3; do shown+=$(read_digit "$k"); done
minutes=$((10#${shown:0:2})) seconds=$((10#${shown:2:2})) frames=$((10#${shown:4:2}))
played=$((minutes * 3600 + seconds * 60 + frames))
echo "play time shown: ${shown:0:2}.${shown:2:2}.${shown:4:2} ($played frames)"

# The walk by the movement rules: W held from the first frame moves the player by its speed each frame,
# the speed growing by 0.15 up to 3 x 3.5; a frame's goal test looks ahead of the body centre of the
# frame before by its velocity and 60 more, to the goal box's near face at z 1660 (1700 - 40). The frame
# whose test touches it counts, and so does the next one (the scene starts its fade out in it).
expected=$(awk 'BEGIN { z = 1100; v = 0; n = 0
  while (1) { n++; if (n > 1 && z + v + 60 >= 1660) break; v += 0.15; if (v > 10.5) v = 10.5; z += v }
  print n + 1 }')
[ "$played" -ge $((expected - 1)) ] && [ "$played" -le $((expected + 1)) ] ||
  fail "the result shows $played frames of play; the walk takes $expected"
# Frames are at least 16 ms apart: the play took at least that long between the scene changes.
t0=$(log_stamp 'SceneChange: "LoadScene" -> "PlayScene"')
t1=$(log_stamp 'SceneChange: "PlayScene" -> "LoadScene" (load target "ResultScene")')
[ $((t1 - t0)) -ge $((played * 16)) ] || fail "$played frames shown in $((t1 - t0)) ms of play"

# The end menu fades in with the replay button chosen; Space takes it: a new play scene through the
# loading scene, whose own first frame clears the play time.
menu_shown() {
  shot
  crop 360x90 "$dir/replay_now.png" 620 565
  convert "$dir/replay_now.png" "$data/texture/replayButton.png" -composite "$dir/replay_ref.png"
  below "$(mae "$dir/replay_now.png" "$dir/replay_ref.png")" 0.03
}
wait_for menu_shown 60 || fail "the result's end menu never showed"
cp "$dir/shot.png" "$work/result_menu.png"
plays=$(log_count 'SceneChange: "LoadScene" -> "PlayScene" (load target "")')
press_until space "has_log 'SceneChange: \"ResultScene\" -> \"LoadScene\" (load target \"PlayScene\")'" 60 10
wait_log 'SceneChange: "LoadScene" -> "PlayScene" (load target "")' 120 "$plays"
quit_game
echo "goal session: passed"

# ---- Caught ---------------------------------------------------------------------------------------
# The start is 450 units down the first leg of the first enemy's patrol (it waits two seconds at its
# spawn at x -900, z -400, then walks towards x -1600): it sees the idle player in front, chases, dives
# and pins. Without a stick the struggle cannot win; after 7.2 s it is lost.
start_game caught copy
stage_with_start -1350.000000 -400.000000 | replace_table csv/ObjectStage0.csv
find_window
check_title caught_title.png
click_at 100 850
press_until p "has_log 'SceneChange: \"TitleScene\" -> \"LoadScene\" (load target \"PlayScene\")'" 60 10
wait_log 'SceneChange: "LoadScene" -> "PlayScene" (load target "")' 120
start_text_watch 60
start_text_seen || fail "the start text never showed"
cp "$dir/start_seen.png" "$work/caught_start.png"

# Pinned: one of the stick hint's four frames (200 x 200 each) centred at (800, 675) at full strength.
for f in 0 1 2 3; do convert "$data/texture/stick.png" -crop "200x200+$((f * 200))+0" +repage "$dir/stick_$f.png"; done
pinned() {
  shot
  local f
  for f in 0 1 2 3; do drawn_at "$dir/stick_$f.png" 700 575 && return 0; done
  return 1
}
wait_for pinned 240 || fail "the player was never pinned"
cp "$dir/shot.png" "$work/caught_pinned.png"

# The struggle runs out: the game-over picture (its text at full strength centred on the screen) and
# then the end menu with the replay button at (800, 610).
wait_for 'shot; drawn_at "$data/texture/dead.png" 300 340' 120 || fail "the game-over screen never showed"
cp "$dir/shot.png" "$work/caught_over.png"
wait_for 'shot; drawn_at "$data/texture/replayButton.png" 620 565' 60 || fail "the end menu never showed"
cp "$dir/shot.png" "$work/caught_menu.png"

# Space takes the replay: the stage restarts in place (no scene change) behind a random fade, the
# game-over picture goes and the start text shows again.
before=$(scene_changes)
# Either shows the restart: the game-over picture gone, or the start text back (watched from before
# the key: the game-over screen never shows it).
start_text_watch 300
press_until space '{ start_text_found || { shot; ! drawn_at "$data/texture/dead.png" 300 340; }; }' 180 10
start_text_seen || fail "the start text did not show again after the restart"
cp "$dir/start_seen.png" "$work/caught_restart.png"
pinned && fail "the stick hint is still shown after the restart"
[ "$(scene_changes)" = "$before" ] || fail "the restart changed the scene"
quit_game
echo "caught session: passed"
