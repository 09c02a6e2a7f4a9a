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
range_format='%[fx:round(maxima.r*255)],%[fx:round(maxima.g*255)],%[fx:round(maxima.b*255)] %[fx:round(minima.r*255)],%[fx:round(minima.g*255)],%[fx:round(minima.b*255)]'
range_of() { convert "$dir/shot.png" -crop "$1" +repage -format "$range_format" info:; }

# Mean absolute difference (0 to 1) of two images of one size.
mae() { compare -metric MAE "$1" "$2" null: 2>&1 | sed -n 's/.*(\(.*\)).*/\1/p'; }
shot() { import -window root "$dir/shot.png" || fail "no screenshot"; }
# A crop of the window's picture into $2.
crop() { convert "$dir/shot.png" -crop "$1+$((wx + ${3:-0}))+$((wy + ${4:-0}))" +repage "$2"; }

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

# The window's client area is 1600 x 900 and ends there: the screen around it shows the root colour,
# painted once Wine's desktop process has started (it paints the root itself).
paint_root '#3060A0'
eval "$(xwininfo -id "$window" | awk '/Absolute upper-left X/{print "wx="$4} /Absolute upper-left Y/{print "wy="$4} /Width:/{print "ww="$2} /Height:/{print "wh="$2}')"
[ "$ww" = 1600 ] && [ "$wh" = 900 ] || fail "client area ${ww}x${wh}"

# ---- Title ------------------------------------------------------------------------------------------
# Once the block fade and the title's own fade are over, the left half of the title (clear of the face
# drawn faintly on the right) is the title image over the black screen; the pulsing start line shows
# below it at some moment.
wait_log 'SceneChange: "LoadScene" -> "TitleScene" (load target "")' 30
convert "$data/texture/title.png" -background black -flatten -crop 540x290+0+0 +repage "$dir/title_ref.png"
convert "$data/texture/start.png" -background black -flatten "$dir/start_ref.png"
matched= started=
for _ in $(seq 60); do
  shot
  if [ -n "$wx" ] && [ "$wx" -ge 4 ]; then
    outside=$(range_of "4x900+$((wx - 4))+$wy")
    [ "$outside" = "48,96,160 48,96,160" ] || fail "the window does not end at its client area: $outside"
  fi
  crop 540x290 "$dir/title_now.png" 250 280
  e=$(mae "$dir/title_now.png" "$dir/title_ref.png")
  [ -n "$e" ] && awk "BEGIN { exit !($e < 0.02) }" && matched=1
  # The start line at full strength is the image over black; at half strength or more its letters
  # reach at least half their brightness.
  crop 900x90 "$dir/start_now.png" 350 575
  peak=$(convert "$dir/start_now.png" -format '%[fx:round(maxima*255)]' info:)
  [ "$peak" -ge 128 ] && started=1
  [ -n "$matched" ] && [ -n "$started" ] && break
  sleep 0.3
done
[ -n "$matched" ] || fail "the title image never showed as drawn (last error $e)"
[ -n "$started" ] || fail "the start line never showed"
cp "$dir/shot.png" "$work/title.png"

# The first click only gives the window the focus; P chooses the play scene: a second of spinning,
# two seconds of the title fading, a one-second block fade, then the loading scene.
click_at 100 850
press p
wait_log 'SceneChange: "TitleScene" -> "LoadScene" (load target "PlayScene")' 20

# ---- Loading ----------------------------------------------------------------------------------------
# The bar across the bottom: grey from 825 to 855 (the row at 852 all grey: the icon above reaches 828),
# its green part from 830 to 850 as wide as the share of the stage's models loaded; the width never
# shrinks and ends full; the percentage is white text in the bar. Until the play scene starts the
# screen is dumped as fast as xwd goes (the loads take a second or two), and each dump is cut to the
# bar's rows 825 to 854 in the background.
n=0
while ! grep -qF 'SceneChange: "LoadScene" -> "PlayScene"' "$dir/Log.txt" && [ "$n" -lt 400 ]; do
  kill -0 "$pid" 2>/dev/null || fail "the game ended while loading"
  xwd -root -silent >"$dir/load_$n.xwd" || fail "no screen dump"
  (convert "xwd:$dir/load_$n.xwd" -crop "1600x30+$wx+$((wy + 825))" +repage "$dir/load_$n.png"; rm -f "$dir/load_$n.xwd") &
  n=$((n + 1))
done
wait_log 'SceneChange: "LoadScene" -> "PlayScene" (load target "")' 60
conversions=$(jobs -p | grep -vx "$pid")
[ -z "$conversions" ] || wait $conversions
widths=()
for i in $(seq 0 $((n - 1))); do
  cp "$dir/load_$i.png" "$dir/bar.png"
  w=$(convert "$dir/bar.png" -crop 1600x1+0+6 +repage -depth 8 txt:- |
      awk -F'[(),]' 'NR > 1 { if ($4 >= 2 * $3 + 4 && $4 >= 2 * $5 + 4) n++ } END { print n + 0 }')
  back=$(convert "$dir/bar.png" -crop 1600x1+0+27 +repage -format "$range_format" info:)
  # The fades darken the whole picture evenly: the grey row stays one grey (nearly black at the end of
  # a fade the bar cannot be read).
  v=${back%%,*}
  if [ "$v" -ge 8 ] && [ "$back" = "$v,$v,$v $v,$v,$v" ]; then
    widths+=("$w")
    if [ "$v" = 85 ]; then
      text=$(convert "$dir/bar.png" -crop 120x20+800+5 +repage -format "$range_format" info:)
      [ "${text%% *}" = "255,255,255" ] || fail "no percentage in the bar: $text"
    fi
  fi
done
[ "${#widths[@]}" -gt 0 ] || fail "the loading bar was never seen"
prev=0
for w in "${widths[@]}"; do
  [ "$w" -ge "$prev" ] || fail "the bar shrank: ${widths[*]}"
  prev=$w
done
[ "$prev" = 1600 ] || fail "the bar did not end full: ${widths[*]}"
echo "loading bar widths: ${widths[*]}"

# ---- Play -------------------------------------------------------------------------------------------
# After the block fade the start text fades in above the middle, and the compass strip sits at the top
# (its frame 400 x 48 at scale 1.5 from x 500, y 90).
shown=
for _ in $(seq 60); do
  shot
  peak=$(range_of "1500x200+$((wx + 50))+$((wy + 90))")
  [ "${peak%% *}" != "0,0,0" ] && compass=$(range_of "600x72+$((wx + 500))+$((wy + 90))") &&
    [ "${compass%% *}" != "0,0,0" ] && { shown=1; break; }
  sleep 0.3
done
[ -n "$shown" ] || fail "the play scene's interface did not show"
cp "$dir/shot.png" "$work/play.png"

# The scene menu over the frozen play scene: a picture before, then the menu: above its first row, to
# the left and right of the compass and the goal marker (which pulses), the picture is only darkened
# (alpha 120: 135/255 of it remains); each of the four labels is white text centred on x = 800 in its
# row. The mouse stays below the items, so that none is hovered (green).
# First the start text fades out over 4.5 s: its band (below the compass and the goal marker, above
# the enemies' pointers around the centre) then holds still.
still=
for _ in $(seq 80); do
  crop 1500x45 "$dir/band_before.png" 50 200
  sleep 0.25
  shot
  crop 1500x45 "$dir/band_now.png" 50 200
  e=$(mae "$dir/band_now.png" "$dir/band_before.png")
  [ -n "$e" ] && awk "BEGIN { exit !($e == 0) }" && { still=1; break; }
done
[ -n "$still" ] || fail "the start text never went"
cp "$dir/shot.png" "$dir/before.png"
press F1
sleep 0.5
shot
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
press F1

# A click beside the items closes the menu without a request.
before=$(scene_changes)
press F1
click_at 100 100
sleep 0.5
[ "$(scene_changes)" = "$before" ] || fail "a click beside the items changed the scene"

# From the play scene the change goes through the loading scene.
press F1
click_at 800 $((200 + 0 * 50 + 20))
wait_log 'SceneChange: "PlayScene" -> "LoadScene" (load target "TitleScene")' 10
wait_log 'SceneChange: "LoadScene" -> "TitleScene" (load target "")' 30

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
