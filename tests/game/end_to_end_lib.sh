# Helpers of the game's end-to-end scripts under Xvfb: starting the game in a folder of its own, waiting
# for its log lines and for pictures, keys held until the game has seen them, screenshots and their
# measures. Sourced after runner, exe, data and work are set. Source, don't run.
# shellcheck shell=bash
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
  for k in w p space Up Down F1 9; do xdotool keyup "$k" 2>/dev/null; done
  paint_root black
}
fail() {
  echo "FAIL: $*"
  for f in "$work"/*/game.out "$work"/*/Log.txt; do [ -f "$f" ] && { echo "--- $f"; tail -n 40 "$f"; }; done
  cleanup
  exit 1
}
trap cleanup EXIT

# Starts the game in a fresh folder $work/$1; $2 = 1 gives it the data folder, $2 = copy a folder of
# links to the data files whose tables a session may then replace (replace_table).
start_game() {
  dir=$work/$1
  rm -rf "$dir"; mkdir -p "$dir"
  [ "$2" = 1 ] && ln -s "$data" "$dir/data"
  [ "$2" = copy ] && cp -rs "$data" "$dir/data"
  (cd "$dir" && exec "$runner" "$exe") >"$dir/game.out" 2>&1 &
  pid=$!
}

# Replaces the linked data file $1 (relative to data/) of the started folder with standard input.
replace_table() { rm -f "$dir/data/$1"; cat >"$dir/data/$1"; }

# Waits up to $2 seconds for the fixed text $1 in the log.
wait_log() {
  for _ in $(seq $(( $2 * 5 ))); do
    grep -qF -- "$1" "$dir/Log.txt" 2>/dev/null && return 0
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.2
  done
  fail "no log line: $1"
}
# The log's millisecond stamp of the first line holding the fixed text $1.
log_stamp() { grep -F -- "$1" "$dir/Log.txt" | head -n 1 | cut -d: -f1; }

scene_changes() { grep -c 'SceneChange:' "$dir/Log.txt"; }

# Waits for the game's window, then measures its client area (wx, wy, ww, wh) on the root painted in a
# colour of its own.
find_window() {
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
  # The root is painted once Wine's desktop process has started (it paints the root itself).
  paint_root '#3060A0'
  eval "$(xwininfo -id "$window" | awk '/Absolute upper-left X/{print "wx="$4} /Absolute upper-left Y/{print "wy="$4} /Width:/{print "ww="$2} /Height:/{print "wh="$2}')"
  [ "$ww" = 1600 ] && [ "$wh" = 900 ] || fail "client area ${ww}x${wh}"
  # The pointer starts in a corner of the window clear of every menu: left where an earlier test put
  # it, it could hover the scene menu's first item (drawn green, not white).
  pointer_home
}

pointer_home() { xdotool mousemove --window "$window" 100 850; sleep 0.2; }

# Nothing on the display takes the keyboard focus, so keys go to the window under the pointer: one
# left outside the game's window (by an earlier test) would send every key to the root window.
pointer_inside() {
  local X Y
  eval "$(xdotool getmouselocation --shell | grep -E '^[XY]=')"
  if [ "$X" -lt "$wx" ] || [ "$Y" -lt "$wy" ] || [ "$X" -ge $((wx + ww)) ] || [ "$Y" -ge $((wy + wh)) ]; then
    pointer_home
  fi
}

# The game reads the keys' state once a frame, after taking its window messages: a press and release
# that both land inside one frame are never seen. Under a loaded machine the play scene's frames take
# up to half a second, so a press is held for a second (the display does not repeat held keys).
press() { pointer_inside; xdotool keydown "$1"; sleep 1; xdotool keyup "$1"; sleep 0.3; }
click_at() {
  xdotool mousemove --window "$window" "$1" "$2"; sleep 0.2
  xdotool mousedown 1; sleep 1; xdotool mouseup 1; sleep 0.3
}
# Presses key $1 until the command $2 succeeds, at most $3 seconds. The key is held until the command
# succeeds or 45 s have passed, then its effect is waited for up to 8 s before the key is pressed again.
# The game reads keys once a frame, and on the software rasteriser some frames of the 3D scenes take
# up to 30 s (its anisotropic filtering of the models' textures): a shorter press can begin and end
# inside one of them.
press_until() {
  local end=$((SECONDS + $3)) hold_end wait_end
  while [ "$SECONDS" -lt "$end" ]; do
    pointer_inside
    xdotool keydown "$1"
    hold_end=$((SECONDS + 45))
    while [ "$SECONDS" -lt "$hold_end" ]; do
      eval "$2" && { xdotool keyup "$1"; return 0; }
      kill -0 "$pid" 2>/dev/null || break 2
      sleep 0.3
    done
    xdotool keyup "$1"
    # Not seen: the next press goes with the display's focus on the game's window rather than left to
    # the pointer.
    xdotool windowfocus "$window" 2>/dev/null
    wait_end=$((SECONDS + 8))
    while [ "$SECONDS" -lt "$wait_end" ]; do
      eval "$2" && return 0
      kill -0 "$pid" 2>/dev/null || break 2
      sleep 0.3
    done
  done
  xdotool keyup "$1"
  echo "pointer: $(xdotool getmouselocation 2>&1); focus: $(xdotool getwindowfocus 2>&1 | tail -n 1); window $window"
  fail "pressing $1 never gave: $2"
}
# Holds the left mouse button until the command $1 succeeds, at most 60 seconds.
hold_button() { xdotool mousedown 1; wait_for "$1" 60; local ok=$?; xdotool mouseup 1; return $ok; }

# The F1 scene menu is open: its first label (white, 40 pixels high from y 200) shows. Item $1 of it is
# hovered: its label is drawn green.
count_colour() {
  convert "$dir/shot.png" -crop "$1" +repage -fill black +opaque "$2" -fill white -opaque "$2" -format '%[fx:round(mean*w*h)]' info:
}
menu_open() { shot; [ "$(count_colour "1600x40+$wx+$((wy + 200))" '#FFFFFF')" -ge 50 ]; }
menu_hovered() { shot; [ "$(count_colour "1600x40+$wx+$((wy + 200 + $1 * 50))" '#00FF00')" -ge 50 ]; }

# Runs the command $1 every 0.3 s until it succeeds, at most $2 seconds.
wait_for() {
  for _ in $(seq $(( $2 * 10 / 3 ))); do
    eval "$1" && return 0
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.3
  done
  return 1
}
has_log() { grep -qF -- "$1" "$dir/Log.txt" 2>/dev/null; }

# "r,g,b" of the brightest and of the darkest pixel in a rectangle of the screenshot.
range_format='%[fx:round(maxima.r*255)],%[fx:round(maxima.g*255)],%[fx:round(maxima.b*255)] %[fx:round(minima.r*255)],%[fx:round(minima.g*255)],%[fx:round(minima.b*255)]'
range_of() { convert "$dir/shot.png" -crop "$1" +repage -format "$range_format" info:; }

# Mean absolute difference (0 to 1) of two images of one size.
mae() { compare -metric MAE "$1" "$2" null: 2>&1 | sed -n 's/.*(\(.*\)).*/\1/p'; }
below() { [ -n "$1" ] && awk "BEGIN { exit !($1 < $2) }"; }
shot() { import -window root "$dir/shot.png" || fail "no screenshot"; }
# A crop of the window's picture into $2.
crop() { convert "$dir/shot.png" -crop "$1+$((wx + ${3:-0}))+$((wy + ${4:-0}))" +repage "$2"; }

# The image $1 (with its transparency) is drawn at full strength with its top left corner at x $2, y $3 of
# the window in the screenshot: drawing it once more over that part changes next to nothing there.
drawn_at() {
  local size
  size=$(identify -format '%wx%h' "$1")
  crop "$size" "$dir/drawn_now.png" "$2" "$3"
  convert "$dir/drawn_now.png" "$1" -composite "$dir/drawn_ref.png"
  below "$(mae "$dir/drawn_now.png" "$dir/drawn_ref.png")" 0.02
}

# The play scene's start text ("startStr.png" at scale 1.5 centred on (800, 185)) is shown at half
# strength or more: most of its white letters (their inside, clear of the scaled edges) are bright.
start_text_shown() {
  [ -f "$dir/start_mask.png" ] ||
    convert "$data/texture/startStr.png" -background black -flatten -resize 150% -colorspace gray -threshold 90% \
      -morphology Erode Disk:2 "$dir/start_mask.png"
  crop 1500x255 "$dir/start_text.png" 50 58
  local lit all
  lit=$(convert "$dir/start_text.png" -colorspace gray -threshold 60% "$dir/start_mask.png" -compose multiply \
        -composite -format '%[fx:mean]' info:)
  all=$(convert "$dir/start_mask.png" -format '%[fx:mean]' info:)
  awk "BEGIN { exit !($lit > 0.8 * $all) }"
}

# Title: once the block fade and the title's own fade are over, the left half of the title (clear of the
# face drawn faintly on the right) is the title image over the black screen; the pulsing start line,
# the menu's item, shows below it at some moment. The screenshot is kept as $work/$1.
check_title() {
  wait_log 'SceneChange: "LoadScene" -> "TitleScene" (load target "")' 30
  convert "$data/texture/title.png" -background black -flatten -crop 540x290+0+0 +repage "$dir/title_ref.png"
  local matched= started= e= peak
  for _ in $(seq 60); do
    shot
    if [ -n "$wx" ] && [ "$wx" -ge 4 ]; then
      outside=$(range_of "4x900+$((wx - 4))+$wy")
      [ "$outside" = "48,96,160 48,96,160" ] || fail "the window does not end at its client area: $outside"
    fi
    crop 540x290 "$dir/title_now.png" 250 280
    e=$(mae "$dir/title_now.png" "$dir/title_ref.png")
    below "$e" 0.02 && matched=1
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
  cp "$dir/shot.png" "$work/$1"
}

# Loading, from the title's P until the play scene: the bar across the bottom is grey from 825 to 855
# (the row at 852 all grey: the icon above reaches 828), its green part from 830 to 850 as wide as the
# share of the stage's models loaded; the width never shrinks and ends full; the percentage is white
# text in the bar. Until the play scene starts the screen is dumped as fast as xwd goes (the loads take
# a second or two), and each dump is cut to the bar's rows 825 to 854 in the background. The last
# screen dump that shows the bar is kept as $work/$1.
check_loading() {
  local n=0 i w back v text prev conversions
  while ! has_log 'SceneChange: "LoadScene" -> "PlayScene"' && [ "$n" -lt 400 ]; do
    kill -0 "$pid" 2>/dev/null || fail "the game ended while loading"
    xwd -root -silent >"$dir/load_$n.xwd" || fail "no screen dump"
    (convert "xwd:$dir/load_$n.xwd" -crop "1600x900+$wx+$wy" +repage "$dir/loadfull_$n.png"
     convert "$dir/loadfull_$n.png" -crop "1600x30+0+825" +repage "$dir/load_$n.png"
     rm -f "$dir/load_$n.xwd") &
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
        cp "$dir/loadfull_$i.png" "$work/$1"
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
  rm -f "$dir"/loadfull_*.png
}

# Escape ends the game with code 0 and nothing left allocated.
quit_game() {
  xdotool keydown Escape
  for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.2; done
  xdotool keyup Escape
  kill -0 "$pid" 2>/dev/null && fail "Escape did not end the game"
  wait "$pid"; local rc=$?; pid=
  [ "$rc" = 0 ] || fail "the game ended with $rc"
  grep -qF 'Alloc memory dump' "$dir/Log.txt" || fail "no leak report"
  grep -qE 'Total size:0\(0\.000kb\)  Alloc num:0' "$dir/Log.txt" || fail "blocks left allocated"
}
