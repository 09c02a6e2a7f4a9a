# Wine, display and sound environment for running the Windows programs. Source, don't run.
# shellcheck shell=bash
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

# One prefix (and so one Wine server), display and sound server per checkout: checkouts' tests never
# see each other's windows, and one checkout's test run ending never stops another's display.
UQ_CHECKOUT_KEY=$(printf %s "$UQ_ROOT" | sha256sum | cut -c1-8)
UQ_BASE_PREFIX="${UMBRAQUILL_WINEPREFIX:-$UQ_CACHE/wine-$UQ_CHECKOUT_KEY}"
# Window lanes: CTest runs the window suites side by side in lanes (the resource "window", whose ids
# lane0, lane1... reach a test as CTEST_RESOURCE_GROUP_0_WINDOW="id:lane1,slots:1"). The library's
# window refuses a second instance per Wine server, and the suites move the focus and send keys and
# clicks to their display: lane 0 is the checkout's prefix and display, every other lane has a copy
# of the prefix (its own Wine server) and an Xvfb of its own. Everything else runs in lane 0.
UQ_LANE=${UQ_LANE:-0}
case ${CTEST_RESOURCE_GROUP_0_WINDOW:-} in
  id:lane*) UQ_LANE=${CTEST_RESOURCE_GROUP_0_WINDOW#id:lane}; UQ_LANE=${UQ_LANE%%,*} ;;
esac
case $UQ_LANE in '' | *[!0-9]*) uq_die "window lane '$UQ_LANE' is not a number" ;; esac
# Window lane $1 and its prefix for what runs from here on.
uq_use_lane() {
  UQ_LANE=$1
  if [ "$UQ_LANE" = 0 ]; then
    export WINEPREFIX=$UQ_BASE_PREFIX
  else
    export WINEPREFIX=$UQ_BASE_PREFIX-lane$UQ_LANE
  fi
}
uq_use_lane $((10#$UQ_LANE))
export WINEDEBUG=${WINEDEBUG:--all}
# No crash debugger (a crashing program must end at once), no Mono/Gecko installers.
export WINEDLLOVERRIDES="winedbg.exe=d;mscoree=d;mshtml=d"
export XDG_RUNTIME_DIR="$UQ_CACHE/run-$UQ_CHECKOUT_KEY"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"

# Creates the project's Wine prefix once; safe to call from parallel processes. The dialog faces
# ("MS Shell Dlg", which message boxes use) and the library's default face "ＭＳ ゴシック" (absent here:
# the fallback Wine picks has no Latin letters) are given a Japanese font from the installed Noto CJK
# fonts, so that Japanese messages and the game's texts read; done once per prefix, behind its own mark.
uq_wine_prefix() {
  if [ "$UQ_LANE" != 0 ]; then
    uq_wine_lane_prefix "$UQ_LANE"
    return
  fi
  uq_wine_base_prefix
}
# The marks of the prefix's set-up steps below: the prefix is ready when it has them all, and a lane's
# copy is remade when any of them is made again.
UQ_PREFIX_MARKS=(.uq-ready .uq-jp-fonts .uq-quiet-bus .uq-d3d-one-thread)
uq_wine_base_prefix() {
  local mark ready=1
  for mark in "${UQ_PREFIX_MARKS[@]}"; do [ -f "$WINEPREFIX/$mark" ] || ready=; done
  [ -n "$ready" ] && return 0
  (
    flock 9
    if [ ! -f "$WINEPREFIX/.uq-ready" ]; then
      rm -rf "$WINEPREFIX"
      DISPLAY= wineboot -i >"$UQ_CACHE/logs/wineboot.log" 2>&1 || { tail "$UQ_CACHE/logs/wineboot.log" >&2; exit 1; }
      # Headless runs: no crash dialog, errors end the process.
      wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null 2>&1
      wineserver -w
      touch "$WINEPREFIX/.uq-ready"
    fi
    if [ ! -f "$WINEPREFIX/.uq-jp-fonts" ]; then
      # UTF-16 with its mark: the Japanese face name must not depend on the caller's locale.
      { printf '\377\376'
        printf '%s\r\n' 'Windows Registry Editor Version 5.00' '' \
          '[HKEY_LOCAL_MACHINE\Software\Microsoft\Windows NT\CurrentVersion\FontSubstitutes]' \
          '"MS Shell Dlg"="Noto Sans CJK JP"' '"MS Shell Dlg 2"="Noto Sans CJK JP"' \
          '"ＭＳ ゴシック"="Noto Sans CJK JP"' '"MS Gothic"="Noto Sans CJK JP"' | iconv -f UTF-8 -t UTF-16LE
      } >"$WINEPREFIX/uq-jp-fonts.reg"
      DISPLAY= wine regedit /S "$(winepath -w "$WINEPREFIX/uq-jp-fonts.reg")" >/dev/null 2>&1
      wineserver -w
      touch "$WINEPREFIX/.uq-jp-fonts"
    fi
    if [ ! -f "$WINEPREFIX/.uq-quiet-bus" ]; then
      # The bus driver's SDL joystick thread polls without end, about a tenth of a core in every
      # prefix while any program runs; pads still come through the driver's udev and hidraw side.
      DISPLAY= wine reg add 'HKLM\System\CurrentControlSet\Services\winebus' /v 'Enable SDL' /t REG_DWORD /d 0 /f >/dev/null 2>&1
      wineserver -w
      touch "$WINEPREFIX/.uq-quiet-bus"
    fi
    if [ ! -f "$WINEPREFIX/.uq-d3d-one-thread" ]; then
      # Wine's Direct3D hands its commands to a thread of its own by default. Held to two cores, the
      # game's end-to-end run took four times the processor time and three times as long with it as
      # without it: the commands run on the calling thread instead.
      DISPLAY= wine reg add 'HKCU\Software\Wine\Direct3D' /v csmt /t REG_DWORD /d 0 /f >/dev/null 2>&1
      wineserver -w
      touch "$WINEPREFIX/.uq-d3d-one-thread"
    fi
  ) 9>"$WINEPREFIX.lock"
}

# The prefix of window lane $1: a copy of the checkout's prefix, made again whenever that one was
# made again (its marks' inodes and times are the copy's key). Copied into a new folder and renamed,
# so a copy is never seen half-made; the copy's old Wine server is stopped before it goes.
uq_wine_lane_prefix() {
  local lane="$UQ_BASE_PREFIX-lane$1" key
  (WINEPREFIX=$UQ_BASE_PREFIX && uq_wine_base_prefix) || return 1
  key=$(stat -c '%i %Y' "${UQ_PREFIX_MARKS[@]/#/$UQ_BASE_PREFIX/}" | tr '\n' ' ')
  [ "$(cat "$lane/.uq-copy-of" 2>/dev/null)" = "$key" ] && return 0
  (
    flock 9
    [ "$(cat "$lane/.uq-copy-of" 2>/dev/null)" = "$key" ] && exit 0
    [ -d "$lane" ] && { WINEPREFIX=$lane wineserver -k >/dev/null 2>&1 || true; }
    rm -rf "$lane" "$lane.new"
    cp -a "$UQ_BASE_PREFIX" "$lane.new" || { rm -rf "$lane.new"; exit 1; }
    printf '%s' "$key" >"$lane.new/.uq-copy-of"
    mv "$lane.new" "$lane"
  ) 9>"$lane.lock"
}

# The prefixes of window lanes 1 .. $1-1 (lane 0's is the checkout's own).
uq_wine_lane_prefixes() {
  local n
  for ((n = 1; n < $1; n++)); do uq_wine_lane_prefix "$n" || return 1; done
}

# Starts the prefix's Wine server on its own when none is running. Wine's programs raise their limit
# of open files to the hard one, and a server they start inherits it; a server started here would keep
# the shell's soft limit, often 1024. The server holds descriptors for every thread, file and mapped
# library of every process of the prefix, and the damaged-file runs keep dozens of media-heavy
# processes going side by side: out of descriptors, it refuses new processes (CreateProcess fails
# with "too many open files") and requests of running ones.
uq_wineserver() {
  ulimit -Sn "$(ulimit -Hn)" 2>/dev/null || true
  wineserver </dev/null >/dev/null 2>&1 || true
}

# Runs the command ($2...) quietly every tenth of a second until it succeeds, at most $1 times; fails
# if it never did.
uq_wait_until() {
  local tries=$1 try
  shift
  for ((try = 0; try < tries; try++)); do "$@" >/dev/null 2>&1 && return 0; sleep 0.1; done
  return 1
}

# A display for windows: the caller's when it answers, else a 24-bit Xvfb of our own.
# Window lanes other than 0 always have an Xvfb of their own (the caller's display is lane 0's). One
# lock for all the lanes: two lanes starting at once must not pick the same free display number.
uq_display() {
  if [ "$UQ_LANE" = 0 ] && [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then return 0; fi
  local tag=
  [ "$UQ_LANE" = 0 ] || tag=-lane$UQ_LANE
  local state="$XDG_RUNTIME_DIR/xvfb-display$tag"
  (
    flock 9
    # The lane's server is waited for while its socket is there (it can be slow to answer on busy
    # cores): a second server would split the lane between two displays.
    if [ -f "$state" ]; then
      local d; d=$(cat "$state")
      for _ in $(seq 100); do
        DISPLAY=$d xdpyinfo >/dev/null 2>&1 && exit 0
        [ -e "/tmp/.X11-unix/X${d#:}" ] || break
        sleep 0.1
      done
    fi
    local n=99
    while [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ]; do n=$((n + 1)); done
    # 3>&- ... 9>&-: the server must not inherit a lock (this one, or a caller's flock on fd 3), or it
    # holds it for its whole life.
    # No key repeat: the end-to-end sessions hold a key until a slow frame has seen it, and a repeat
    # would reach the game as a second press.
    setsid Xvfb ":$n" -screen 0 1920x1080x24 -nolisten tcp -ardelay 3600000 -arinterval 3600000 >"$UQ_CACHE/logs/xvfb$tag.log" 2>&1 </dev/null 3>&- 4>&- 5>&- 6>&- 7>&- 8>&- 9>&- &
    local server=$!
    # Up to 30 s for a new server to answer on cores busy with a test run. Another checkout's Xvfb may
    # have taken the number meanwhile: the one answering must be ours. One that does not answer goes,
    # or it would hold its number and the next try would start another.
    if ! uq_wait_until 300 env DISPLAY=":$n" xdpyinfo || ! kill -0 "$server" 2>/dev/null; then
      kill "$server" 2>/dev/null
      echo "Xvfb did not start" >&2; exit 1
    fi
    echo ":$n" >"$state"
  ) 9>"$XDG_RUNTIME_DIR/.xvfb.lock" || return 1
  DISPLAY=$(cat "$state"); export DISPLAY
}

# A PulseAudio daemon with a null sink: Wine's XAudio2 needs a device to open its mastering voice.
# A daemon that runs but does not answer is kept: at its limit of clients (64, reached while many
# programs play side by side) it drops new connections, and a second daemon cannot start beside it.
uq_pulse() {
  pactl info >/dev/null 2>&1 && return 0
  pulseaudio --check 2>/dev/null && return 0
  (
    flock 9
    pactl info >/dev/null 2>&1 && exit 0
    pulseaudio --check 2>/dev/null && exit 0
    if ! pulseaudio -D --exit-idle-time=-1 -n --load="module-null-sink sink_name=nullsink" \
      --load="module-native-protocol-unix" >"$UQ_CACHE/logs/pulseaudio.log" 2>&1 \
      3>&- 4>&- 5>&- 6>&- 7>&- 8>&- 9>&-; then
      echo "PulseAudio did not start:" >&2
      tail -n 5 "$UQ_CACHE/logs/pulseaudio.log" >&2
      exit 1
    fi
    uq_wait_until 50 pactl info || { echo "PulseAudio did not start" >&2; exit 1; }
  ) 9>"$XDG_RUNTIME_DIR/.pulse.lock"
}

# Keeps the desktop of window lane $1 for the whole test run. Wine's desktop process closes a second
# after the last program of its prefix ends and starts again with the next one; a program starting
# while it closes got no display driver (its window could not be made). A console program waiting on
# a pipe that nobody writes to holds the desktop; stopping the lane's Wine server ends it. Returns once
# the program runs: by then the desktop process has started and painted the root, which the game's
# end-to-end sessions paint after it.
uq_keep_desktop() {
  (
    uq_use_lane "$1"
    uq_wine_prefix && uq_wineserver && uq_display || exit 1
    local fifo="$XDG_RUNTIME_DIR/desktop-lane$UQ_LANE" out="$XDG_RUNTIME_DIR/desktop-lane$UQ_LANE.out"
    [ -p "$fifo" ] || mkfifo "$fifo" || exit 1
    rm -f "$out"
    # Read and write on the pipe: its own end keeps the wait from ever seeing the end of the input.
    setsid wine cmd /c "echo ready& pause" <>"$fifo" >"$out" 2>/dev/null 3>&- 4>&- 5>&- 6>&- 7>&- 8>&- 9>&- &
    uq_wait_until 300 grep -q ready "$out" && exit 0
    echo "the desktop keeper of $WINEPREFIX did not start" >&2
    exit 1
  )
}

# Stops the Wine servers, Xvfbs and PulseAudio that the runs of every window lane started.
uq_stop_services() {
  local state prefix
  for prefix in "$UQ_BASE_PREFIX" "$UQ_BASE_PREFIX"-lane*; do
    [ -d "$prefix" ] && { WINEPREFIX=$prefix wineserver -k >/dev/null 2>&1 || true; }
  done
  for state in "$XDG_RUNTIME_DIR"/xvfb-display*; do
    [ -f "$state" ] || continue
    local n; n=$(cut -c2- "$state")
    [ -f "/tmp/.X$n-lock" ] && kill "$(tr -d ' ' <"/tmp/.X$n-lock")" 2>/dev/null || true
    rm -f "$state"
  done
  pulseaudio --kill >/dev/null 2>&1 || true
}
