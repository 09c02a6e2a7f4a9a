# Helpers of the game's end-to-end scripts under Xvfb: starting the game in a folder of its own, waiting
# for its log lines, its frames and its pictures, keys and buttons held until the game has seen them,
# screenshots and their measures. Sourced after runner, exe, data and work are set. Source, don't run.
# shellcheck shell=bash
. "$(dirname "$runner")/env.sh"
uq_wine_prefix
uq_display

lib_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
pid=
watcher=
text_watcher=

# Waits $1 seconds in the shell itself, on a pipe nothing writes to: the waits below look many times a
# second, and an outside sleep would be a process of its own each time.
exec {nap_fd}<> <(:)
nap() { read -r -t "$1" -u "$nap_fd" _ || true; }

# Paints the screen's root window in a colour (ImageMagick's display sets it as the root's background).
paint_root() {
  mkdir -p "$work"
  convert -size 16x16 "xc:$1" "$work/root.png" && display -window root "$work/root.png" 2>/dev/null
  return 0
}
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  stop_watching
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
  stop_watching
  dir=$work/$1
  rm -rf "$dir"; mkdir -p "$dir"
  [ "$2" = 1 ] && ln -s "$data" "$dir/data"
  [ "$2" = copy ] && cp -rs "$data" "$dir/data"
  (cd "$dir" && exec "$runner" "$exe") >"$dir/game.out" 2>&1 &
  pid=$!
}

# Replaces the linked data file $1 (relative to data/) of the started folder with standard input.
replace_table() { rm -f "$dir/data/$1"; cat >"$dir/data/$1"; }

# Waits up to $2 seconds for the fixed text $1 in the log; given $3, for more than $3 lines holding it
# (a line the log already had does not answer for a scene change still to come).
wait_log() {
  local lines
  for _ in $(seq $(( $2 * 5 ))); do
    lines=$(log_count "$1")
    [ "${lines:-0}" -gt "${3:-0}" ] && return 0
    kill -0 "$pid" 2>/dev/null || break
    nap 0.2
  done
  fail "no log line: $1"
}
# The number of log lines holding the fixed text $1.
log_count() { grep -cF -- "$1" "$dir/Log.txt" 2>/dev/null || true; }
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
    nap 0.2
  done
  [ -n "$window" ] || fail "no window"
  watch_frames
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

pointer_home() { move_to 100 850; }

# Nothing on the display takes the keyboard focus, so keys go to the window under the pointer: one
# left outside the game's window (by an earlier test) would send every key to the root window.
pointer_inside() {
  local X Y
  eval "$(xdotool getmouselocation --shell | grep -E '^[XY]=')"
  if [ "$X" -lt "$wx" ] || [ "$Y" -lt "$wy" ] || [ "$X" -ge $((wx + ww)) ] || [ "$Y" -ge $((wy + wh)) ]; then
    pointer_home
  fi
}

# ---- Frames ----------------------------------------------------------------------------------------
# The game presents its whole picture once a frame; frame_watch.py counts the presents on the display
# (in $dir/frames). The game reads the keys and buttons once a frame and acts on them in the
# frame after: whatever is held while it presents HOLD_FRAMES frames has been read, and whatever is let
# go has been read as up once it presents HOLD_FRAMES more. A frame normally takes 16 ms; on the
# software rasteriser some frames of the 3D scenes take many seconds, and the loading scene's loads
# longer: every wait for frames is bounded in seconds as well.
HOLD_FRAMES=3
FRAME_WAIT=90
# A command that, when it succeeds, ends every wait for frames at once: a session whose game opens
# modal message boxes (they stop the frames) sets it to tell that one is open.
frames_stop=

watch_frames() {
  echo 0 >"$dir/frames"
  keys_up_at=0
  python3 "$lib_dir/frame_watch.py" "$window" "$dir/frames" &
  watcher=$!
}
stop_watching() {
  [ -n "$watcher" ] && kill "$watcher" 2>/dev/null && wait "$watcher" 2>/dev/null
  [ -n "$text_watcher" ] && kill "$text_watcher" 2>/dev/null && wait "$text_watcher" 2>/dev/null
  watcher=
  text_watcher=
}
# The frames presented since the watch began, into frame_count: read by the shell itself, many times a
# second in the waits.
count_frames() { read -r frame_count <"$dir/frames" || frame_count=0; }

# Waits until the game has presented $1 more frames, at most FRAME_WAIT seconds; the wait ends early
# once frames_stop succeeds.
wait_frames() {
  count_frames
  local goal=$((frame_count + $1)) end=$((SECONDS + FRAME_WAIT))
  while count_frames; [ "$frame_count" -lt "$goal" ]; do
    [ -n "$frames_stop" ] && eval "$frames_stop" && return 0
    kill -0 "$pid" 2>/dev/null || fail "the game ended while $1 frames were awaited"
    [ "$SECONDS" -lt "$end" ] ||
      fail "the game presented $((frame_count + $1 - goal)) of $1 frames in $FRAME_WAIT s (frame watcher ${watcher:-none})"
    nap 0.02
  done
}
# Runs the command $1 until it succeeds (0), or the game has presented $2 frames and $4 seconds (none
# unless given) have passed (1), or $3 seconds have passed (1). The command is run once more after the
# frames have passed: it has seen all of them. The game's fades run for their time whatever the frame
# rate: an effect that follows one is given its seconds as well as frames.
wait_frames_for() {
  count_frames
  local goal=$((frame_count + $2)) end=$((SECONDS + $3)) least=$((SECONDS + ${4:-0})) seen
  while :; do
    count_frames
    seen=$frame_count
    eval "$1" && return 0
    [ "$seen" -ge "$goal" ] && [ "$SECONDS" -ge "$least" ] && return 1
    [ "$SECONDS" -lt "$end" ] || return 1
    kill -0 "$pid" 2>/dev/null || return 1
    nap 0.05
  done
}

# The pointer moved to ($1, $2) of the window and left there until the game has read it.
move_to() { xdotool mousemove --window "$window" "$1" "$2"; wait_frames "$HOLD_FRAMES"; }

# Keys ($1, xdotool's names; "ctrl+z" holds both) pressed once: held until the game has read them,
# then let go. Their effect may be looked for at once; the next press waits until the game has read
# them up (a key pressed again before that would not be a new press).
keys_up_at=0
press() {
  pointer_inside
  count_frames
  wait_frames $((keys_up_at + HOLD_FRAMES - frame_count))
  xdotool keydown "$1"
  wait_frames "$HOLD_FRAMES"
  xdotool keyup "$1"
  count_frames
  keys_up_at=$frame_count
}
# Mouse button $1 (1 by default) pressed once where the pointer is, held and let go as keys are.
button() {
  xdotool mousedown "${1:-1}"
  wait_frames "$HOLD_FRAMES"
  xdotool mouseup "${1:-1}"
  wait_frames "$HOLD_FRAMES"
}
click_at() { move_to "$1" "$2"; button 1; }

# Presses key $1 until the command $2 succeeds, at most $3 seconds: after each press its effect is
# waited for while the game presents 30 frames and, with $4, for $4 seconds at least (the fades before
# a scene change); then, not seen, the key is pressed again with the display's focus on the game's
# window rather than left to the pointer. The key goes down for a few frames each time, never across
# the effect.
press_until() {
  local end=$((SECONDS + $3))
  while [ "$SECONDS" -lt "$end" ]; do
    press "$1"
    wait_frames_for "$2" 30 $((end - SECONDS)) "${4:-0}" && return 0
    kill -0 "$pid" 2>/dev/null || break
    xdotool windowfocus "$window" 2>/dev/null
  done
  echo "pointer: $(xdotool getmouselocation 2>&1); focus: $(xdotool getwindowfocus 2>&1 | tail -n 1); window $window"
  fail "pressing $1 never gave: $2"
}
# Clicks the left button where the pointer is until the command $1 succeeds, at most 60 seconds, each
# click's effect waited for while the game presents 30 frames.
click_until() {
  local end=$((SECONDS + 60))
  while [ "$SECONDS" -lt "$end" ]; do
    button 1
    wait_frames_for "$1" 30 $((end - SECONDS)) && return 0
    kill -0 "$pid" 2>/dev/null || break
  done
  return 1
}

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
    nap 0.3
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
# Compressed lightly: four times as fast as import's default, for files a little larger.
shot() { import -window root -quality 21 "$dir/shot.png" || fail "no screenshot"; }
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

# The play scene's start text ("startStr.png" at scale 1.5 centred on (800, 185)) shown at half
# strength or more: most of its white letters (their inside, clear of the scaled edges) are bright. It
# shows so for under three seconds: mask_watch.py looks at every picture the game presents from the
# moment start_text_watch is called, for at most $1 seconds, in the background. start_text_seen waits
# for its answer (and keeps the picture that showed the text as $dir/start_seen.png); start_text_found
# tells whether the text has been seen yet without waiting.
start_text_watch() {
  [ -f "$dir/start_mask.pgm" ] ||
    convert "$data/texture/startStr.png" -background black -flatten -resize 150% -colorspace gray -threshold 90% \
      -morphology Erode Disk:2 -depth 8 "$dir/start_mask.pgm"
  rm -f "$dir/start_seen.ppm"
  python3 "$lib_dir/mask_watch.py" "$window" "$dir/start_mask.pgm" $((wx + 50)) $((wy + 58)) "$1" \
    "$dir/start_seen.ppm" "$wx" "$wy" "$ww" "$wh" &
  text_watcher=$!
}
start_text_found() { [ -f "$dir/start_seen.ppm" ]; }
start_text_seen() {
  wait "$text_watcher"
  local rc=$?
  text_watcher=
  [ "$rc" = 0 ] && start_text_found && convert "$dir/start_seen.ppm" "$dir/start_seen.png"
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
    nap 0.3
  done
  [ -n "$matched" ] || fail "the title image never showed as drawn (last error $e)"
  [ -n "$started" ] || fail "the start line never showed"
  cp "$dir/shot.png" "$work/$1"
}

# A dump of the root window by xwd asks about every window on the display: one that another program
# (a test beside this one) closes meanwhile fails the dump (BadWindow); taken again it succeeds.
dump_root() {
  local _
  for _ in $(seq 9); do xwd -root -silent >"$1" 2>/dev/null && return 0; done
  xwd -root -silent >"$1"
}

# Loading, from the title's P until the play scene: the bar across the bottom is grey from 825 to 855
# (the row at 852 all grey: the icon above reaches 828), its green part from 830 to 850 as wide as the
# share of the stage's models loaded; the width never shrinks and ends full; the percentage is white
# text in the bar. Until the play scene starts the screen is dumped as fast as xwd goes once the game
# has presented a picture since the last dump (between presents the screen holds the last one, and a
# dump of it again would only take the processors from the loads), and each dump is cut to the window
# and to the bar's rows 825 to 854 in one pass in the background. The last screen dump that shows the
# bar is kept as $work/$1.
check_loading() {
  local n=0 i w back v text prev conversions dumped=-1
  while ! has_log 'SceneChange: "LoadScene" -> "PlayScene"' && [ "$n" -lt 400 ]; do
    kill -0 "$pid" 2>/dev/null || fail "the game ended while loading"
    count_frames
    [ "$frame_count" = "$dumped" ] && { nap 0.02; continue; }
    dumped=$frame_count
    dump_root "$dir/load_$n.xwd" || fail "no screen dump"
    (convert "xwd:$dir/load_$n.xwd" -crop "1600x900+$wx+$wy" +repage \
       \( +clone -crop "1600x30+0+825" +repage -write "$dir/load_$n.png" +delete \) -quality 21 "$dir/loadfull_$n.png"
     rm -f "$dir/load_$n.xwd") &
    n=$((n + 1))
  done
  wait_log 'SceneChange: "LoadScene" -> "PlayScene" (load target "")' 60
  conversions=$(jobs -p | grep -vx -e "$pid" -e "${watcher:-none}" -e "${text_watcher:-none}")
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
  pointer_inside
  xdotool keydown Escape
  # Held until the game has seen it: its shut-down has begun (the modules log their ends; closing the
  # window takes seconds more) or it has ended.
  wait_frames_for '! kill -0 "$pid" 2>/dev/null || has_log "関連の終了処理"' "$HOLD_FRAMES" "$FRAME_WAIT"
  xdotool keyup Escape
  for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; nap 0.2; done
  kill -0 "$pid" 2>/dev/null && fail "Escape did not end the game"
  wait "$pid"; local rc=$?; pid=
  [ "$rc" = 0 ] || fail "the game ended with $rc"
  grep -qF 'Alloc memory dump' "$dir/Log.txt" || fail "no leak report"
  grep -qE 'Total size:0\(0\.000kb\)  Alloc num:0' "$dir/Log.txt" || fail "blocks left allocated"
}
