#!/usr/bin/env bash
# The game end to end under Xvfb, driven like a player with xdotool: it starts and its frame loop
# presents a 1600 x 900 picture; the boot scene hands over to the loading scene; the F1 scene menu takes
# clicks that change scenes (straight out of the loading scene, through it from any other); a click
# beside the items only closes the menu; Escape ends the game with nothing left allocated. Then a run
# without the editor font ends cleanly with its message. The game build under test keeps the library's
# log on; the scene changes and the leak report are read from its "Log.txt".
set -uo pipefail
runner=$1 exe=$2 data=$3 work=$4
. "$(dirname "$runner")/env.sh"
uq_wine_prefix
uq_display

pid=

# Paints the screen's root window in a colour (ImageMagick's display sets it as the root's background).
paint_root() {
  mkdir -p "$work"
  convert -size 16x16 "xc:$1" "$work/root.png" && display -window root "$work/root.png" 2>/dev/null
  return 0
}
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  paint_root black
}
fail() {
  echo "FAIL: $*"
  for f in "$work"/*/game.out "$work"/*/Log.txt; do [ -f "$f" ] && { echo "--- $f"; tail -n 40 "$f"; }; done
  cleanup
  exit 1
}
trap cleanup EXIT

# Starts the game in a fresh folder; $2 = 1 gives it the data folder.
start_game() {
  dir=$work/$1
  rm -rf "$dir"; mkdir -p "$dir"
  [ "$2" = 1 ] && ln -s "$data" "$dir/data"
  (cd "$dir" && exec "$runner" "$exe") >"$dir/game.out" 2>&1 &
  pid=$!
}

# Waits up to $2 seconds for the fixed text $1 in the log.
wait_log() {
  for _ in $(seq $(( $2 * 5 ))); do
    grep -qF -- "$1" "$dir/Log.txt" 2>/dev/null && return 0
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.2
  done
  fail "no log line: $1"
}

scene_changes() { grep -c 'SceneChange:' "$dir/Log.txt"; }

# Held long enough for a 16 ms frame to see the key or button down and then up.
press() { xdotool keydown "$1"; sleep 0.2; xdotool keyup "$1"; sleep 0.3; }
click_at() {
  xdotool mousemove --window "$window" "$1" "$2"; sleep 0.2
  xdotool mousedown 1; sleep 0.2; xdotool mouseup 1; sleep 0.3
}

# "r,g,b" of the brightest and of the darkest pixel in a rectangle of the screenshot.
range_of() {
  convert "$dir/shot.png" -crop "$1" +repage \
    -format '%[fx:round(maxima.r*255)],%[fx:round(maxima.g*255)],%[fx:round(maxima.b*255)] %[fx:round(minima.r*255)],%[fx:round(minima.g*255)],%[fx:round(minima.b*255)]' info:
}

# ---- A session --------------------------------------------------------------------------------------

rm -rf "$work"
start_game session 1
window=
for _ in $(seq 300); do
  window=$(xdotool search --name '^Umbraquill$' 2>/dev/null | head -n 1)
  [ -n "$window" ] && break
  kill -0 "$pid" 2>/dev/null || fail "the game ended at start-up"
  sleep 0.2
done
[ -n "$window" ] || fail "no window"

# The boot scene runs one frame, then every change goes through the loading scene.
wait_log 'SceneChange: "" -> "LoadScene" (load target "TitleScene")' 60
grep -qF 'LoadScene' "$dir/game.out" || fail "the unknown scene was not reported"

# The window's client area is 1600 x 900 and shows the game's cleared (black) picture everywhere,
# while the screen around it shows the root colour, painted once Wine's desktop process has started
# (it paints the root itself): the frames reach the window.
paint_root '#3060A0'
eval "$(xwininfo -id "$window" | awk '/Absolute upper-left X/{print "wx="$4} /Absolute upper-left Y/{print "wy="$4} /Width:/{print "ww="$2} /Height:/{print "wh="$2}')"
[ "$ww" = 1600 ] && [ "$wh" = 900 ] || fail "client area ${ww}x${wh}"
sleep 1
import -window root "$dir/shot.png" || fail "no screenshot"
inside=$(range_of "1600x900+$wx+$wy")
[ "$inside" = "0,0,0 0,0,0" ] || fail "the picture is not the cleared screen: $inside"
if [ "$wx" -ge 4 ]; then
  outside=$(range_of "4x900+$((wx - 4))+$wy")
  [ "$outside" = "48,96,160 48,96,160" ] || fail "the window does not end at its client area: $outside"
fi

# The first click only gives the window the focus. The menu shows its four labels: white text over
# the darkened (here black) picture, each centred on x = 800 in its row; nothing but the overlay above
# the first row. The mouse stays below the items, so that none is hovered (green).
click_at 100 850
press F1
sleep 0.5
import -window root "$dir/shot.png" || fail "no screenshot of the menu"
above=$(range_of "1600x60+$wx+$((wy + 120))")
[ "$above" = "0,0,0 0,0,0" ] || fail "the menu drew above its items: $above"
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
press F1

# F1 opens the menu; a click on "PlayScene" (item 1, centred on x = 800) leaves the loading scene
# directly.
press F1
click_at 800 $((200 + 1 * 50 + 20))
wait_log 'SceneChange: "LoadScene" -> "PlayScene" (load target "")' 10

# A click beside the items closes the menu without a request.
before=$(scene_changes)
press F1
click_at 100 100
sleep 0.5
[ "$(scene_changes)" = "$before" ] || fail "a click beside the items changed the scene"

# From any other scene the change goes through the loading scene.
press F1
click_at 800 $((200 + 0 * 50 + 20))
wait_log 'SceneChange: "PlayScene" -> "LoadScene" (load target "TitleScene")' 10

press Escape
for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.2; done
kill -0 "$pid" 2>/dev/null && fail "Escape did not end the game"
wait "$pid"; rc=$?; pid=
[ "$rc" = 0 ] || fail "the game ended with $rc"
grep -qF 'Alloc memory dump' "$dir/Log.txt" || fail "no leak report"
grep -qE 'Total size:0\(0\.000kb\)  Alloc num:0' "$dir/Log.txt" || fail "blocks left allocated"

# ---- Without the editor font ------------------------------------------------------------------------

start_game nofont 0
for _ in $(seq 300); do kill -0 "$pid" 2>/dev/null || break; sleep 0.2; done
kill -0 "$pid" 2>/dev/null && fail "the game did not end without its font"
wait "$pid"; rc=$?; pid=
[ "$rc" != 0 ] || fail "the game reported success without its font"
grep -qF 'data/meiryo.ttc' "$dir/game.out" || fail "the missing font was not reported"
grep -qiE 'unhandled exception|page fault' "$dir/game.out" && fail "the game crashed without its font"
grep -qE 'Total size:0\(0\.000kb\)  Alloc num:0' "$dir/Log.txt" || fail "blocks left allocated without the font"

echo "end to end: passed"
