#!/usr/bin/env bash
# Debian 12 packages the build and the tests use. Idempotent: installs only what is missing.
set -euo pipefail
. "$(dirname "$0")/lib.sh"

UQ_PACKAGES=(
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 mingw-w64-tools
  libz-mingw-w64-dev cmake ninja-build ccache make pkg-config autoconf automake libtool
  dpkg-dev flex bison nasm python3 python3-pil xz-utils bzip2 g++ lld
  wine wine64 xvfb xauth x11-utils x11-apps imagemagick libgl1-mesa-dri pulseaudio pulseaudio-utils
  fonts-noto-cjk xdotool ieee-data sox espeak-ng vorbis-tools opus-tools lame mpg123
  # The game sessions count the game's frames from the display's damage reports (through ctypes).
  libx11-6 libxdamage1
  # Movies: the test movies' encoder and reference decoder, and the GStreamer plug-ins Wine's
  # DirectShow and Media Foundation play through.
  ffmpeg gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-libav
  # Effects: the spline tests' reference interpolator (run natively at build time) and the math
  # benchmark's peers (header-only).
  libgsl-dev libeigen3-dev libglm-dev
  # The benchmarks' native peers (bench/native): pixman and SDL2, libsndfile, vorbisfile and
  # opusfile, Recast and Detour, assimp, OpenCV.
  libpixman-1-dev libsdl2-dev libsndfile1-dev libvorbis-dev libopusfile-dev librecast-dev libassimp-dev
  libopencv-dev
)

[ "$(id -u)" = 0 ] || uq_die "set-up installs packages and must run as root"

missing=()
for p in "${UQ_PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

# Source packages of the dependencies come from bookworm; the shader compiler's from trixie.
src_list=/etc/apt/sources.list.d/umbraquill-src.sources
if [ ! -f "$src_list" ]; then
  cat >"$src_list" <<'SRC'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm trixie
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SRC
  need_update=1
fi

if [ ${#missing[@]} -gt 0 ] || [ -n "${need_update:-}" ]; then
  uq_say "installing packages: ${missing[*]:-(source lists only)}"
  export DEBIAN_FRONTEND=noninteractive
  uq_quiet apt-update apt-get update -q
  if [ ${#missing[@]} -gt 0 ]; then
    uq_quiet apt-install apt-get install -y -q "${missing[@]}"
  fi
fi
