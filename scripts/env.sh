# Wine, display and sound environment for running the Windows programs. Source, don't run.
# shellcheck shell=bash
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

# One prefix (and so one Wine server), display and sound server per checkout: checkouts' tests never
# see each other's windows, and one checkout's test run ending never stops another's display.
UQ_CHECKOUT_KEY=$(printf %s "$UQ_ROOT" | sha256sum | cut -c1-8)
export WINEPREFIX="${UMBRAQUILL_WINEPREFIX:-$UQ_CACHE/wine-$UQ_CHECKOUT_KEY}"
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
  [ -f "$WINEPREFIX/.uq-ready" ] && [ -f "$WINEPREFIX/.uq-jp-fonts" ] && return 0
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
  ) 9>"$WINEPREFIX.lock"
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

# A display for windows: the caller's when it answers, else a 24-bit Xvfb of our own.
uq_display() {
  if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then return 0; fi
  local state="$XDG_RUNTIME_DIR/xvfb-display"
  (
    flock 9
    if [ -f "$state" ] && DISPLAY=$(cat "$state") xdpyinfo >/dev/null 2>&1; then exit 0; fi
    local n=99
    while [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ]; do n=$((n + 1)); done
    # 3>&- ... 9>&-: the server must not inherit a lock (this one, or a caller's flock on fd 3), or it
    # holds it for its whole life.
    # No key repeat: the end-to-end sessions hold a key until a slow frame has seen it, and a repeat
    # would reach the game as a second press.
    setsid Xvfb ":$n" -screen 0 1920x1080x24 -nolisten tcp -ardelay 3600000 -arinterval 3600000 >"$UQ_CACHE/logs/xvfb.log" 2>&1 </dev/null 3>&- 4>&- 5>&- 6>&- 7>&- 8>&- 9>&- &
    for _ in $(seq 50); do DISPLAY=":$n" xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
    DISPLAY=":$n" xdpyinfo >/dev/null 2>&1 || { echo "Xvfb did not start" >&2; exit 1; }
    echo ":$n" >"$state"
  ) 9>"$XDG_RUNTIME_DIR/.xvfb.lock" || return 1
  DISPLAY=$(cat "$state"); export DISPLAY
}

# A PulseAudio daemon with a null sink: Wine's XAudio2 needs a device to open its mastering voice.
uq_pulse() {
  pactl info >/dev/null 2>&1 && return 0
  (
    flock 9
    pactl info >/dev/null 2>&1 && exit 0
    pulseaudio -D --exit-idle-time=-1 -n --load="module-null-sink sink_name=nullsink" \
      --load="module-native-protocol-unix" >"$UQ_CACHE/logs/pulseaudio.log" 2>&1 \
      3>&- 4>&- 5>&- 6>&- 7>&- 8>&- 9>&-
    for _ in $(seq 50); do pactl info >/dev/null 2>&1 && break; sleep 0.1; done
    pactl info >/dev/null 2>&1 || { echo "PulseAudio did not start" >&2; exit 1; }
  ) 9>"$XDG_RUNTIME_DIR/.pulse.lock"
}

# Stops the Xvfb and PulseAudio that uq_display/uq_pulse started.
uq_stop_services() {
  local state="$XDG_RUNTIME_DIR/xvfb-display"
  wineserver -k >/dev/null 2>&1 || true
  if [ -f "$state" ]; then
    local n; n=$(cut -c2- "$state")
    [ -f "/tmp/.X$n-lock" ] && kill "$(tr -d ' ' <"/tmp/.X$n-lock")" 2>/dev/null || true
    rm -f "$state"
  fi
  pulseaudio --kill >/dev/null 2>&1 || true
}
