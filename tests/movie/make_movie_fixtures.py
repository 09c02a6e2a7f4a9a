#!/usr/bin/env python3
"""Test movies made by Debian's ffmpeg (libtheora, libvorbis, lame) and their independent decodes.

Writes into the folder given: Theora movies of several sizes, chroma layouts, key-frame spacings and
frame gaps; each with its frames decoded by ffmpeg to raw planes (one frame per decoded packet); an
Ogg Vorbis file without video; an MP3 with its samples as decoded by ffmpeg; a movie that Wine's media
players read (clip.avi, clip.mp4). manifest.txt lists name|file|raw|width|height|pixfmt|frames per line.
"""
import os
import subprocess
import sys

out = sys.argv[1]
os.makedirs(out, exist_ok=True)


def ffmpeg(*args):
    # The Ogg muxer picks each stream's serial number at random unless bit-exact: the fixtures (and the
    # damaged movies made from them) are then the same bytes in every build.
    if args[-1].endswith((".ogv", ".ogg")):
        args = (*args[:-1], "-fflags", "+bitexact", args[-1])
    subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-y", *args], check=True)


def raw_frames(movie, raw, pixfmt):
    ffmpeg("-i", os.path.join(out, movie), "-fps_mode", "passthrough", "-f", "rawvideo", "-pix_fmt", pixfmt,
           os.path.join(out, raw))


MOVIES = [
    # name, size, rate, seconds, pixfmt, extra encoder arguments, filter
    ("small", "160x120", "30", "1", "yuv420p", ["-g", "8"], None),
    ("odd", "100x60", "24", "0.5", "yuv420p", ["-g", "4"], None),
    ("full", "64x48", "25", "0.4", "yuv444p", ["-g", "5"], None),
    ("half", "96x64", "25", "0.4", "yuv422p", ["-g", "5"], None),
    ("gap", "96x64", "30", "1", "yuv420p", ["-g", "6"], "select='not(between(n\\,10\\,13))'"),
]

lines = []
for name, size, rate, seconds, pixfmt, extra, vf in MOVIES:
    args = ["-f", "lavfi", "-i", f"testsrc2=size={size}:rate={rate}:duration={seconds}"]
    if vf:
        args += ["-vf", vf, "-fps_mode", "passthrough"]
    args += ["-pix_fmt", pixfmt, "-c:v", "libtheora", "-q:v", "7", *extra, os.path.join(out, name + ".ogv")]
    ffmpeg(*args)
    raw_frames(name + ".ogv", name + ".yuv", pixfmt)
    w, h = size.split("x")
    plane = int(w) * int(h)
    chroma_w = int(w) if pixfmt == "yuv444p" else (int(w) + 1) // 2
    chroma_h = (int(h) + 1) // 2 if pixfmt == "yuv420p" else int(h)
    per_frame = plane + 2 * chroma_w * chroma_h
    frames = os.path.getsize(os.path.join(out, name + ".yuv")) // per_frame
    lines.append(f"{name}|{name}.ogv|{name}.yuv|{w}|{h}|{pixfmt}|{frames}")

# A movie with a Vorbis sound track longer than its pictures, and a sound-only Ogg file.
ffmpeg("-f", "lavfi", "-i", "testsrc2=size=64x48:rate=20:duration=0.5", "-f", "lavfi", "-i",
       "sine=frequency=440:sample_rate=22050:duration=1.5", "-c:v", "libtheora", "-c:a", "libvorbis",
       os.path.join(out, "av.ogv"))
raw_frames("av.ogv", "av.yuv", "yuv420p")
lines.append("av|av.ogv|av.yuv|64|48|yuv420p|%d" % (os.path.getsize(os.path.join(out, "av.yuv")) // (64 * 48 * 3 // 2)))
ffmpeg("-f", "lavfi", "-i", "sine=frequency=330:sample_rate=22050:duration=0.5", "-c:a", "libvorbis",
       os.path.join(out, "tone.ogg"))

# MP3 and the samples ffmpeg decodes from it.
ffmpeg("-f", "lavfi", "-i", "sine=frequency=523:sample_rate=44100:duration=1", "-ac", "2", "-c:a", "libmp3lame",
       "-b:a", "128k", os.path.join(out, "tone.mp3"))
ffmpeg("-i", os.path.join(out, "tone.mp3"), "-f", "s16le", "-acodec", "pcm_s16le", os.path.join(out, "tone.mp3.pcm"))
# At 32 kbit/s the PCM is over forty times the file: the DirectShow decode grows its buffer.
ffmpeg("-f", "lavfi", "-i", "sine=frequency=740:sample_rate=44100:duration=1.5", "-ac", "2", "-c:a", "libmp3lame",
       "-b:a", "32k", os.path.join(out, "low.mp3"))
ffmpeg("-i", os.path.join(out, "low.mp3"), "-f", "s16le", "-acodec", "pcm_s16le", os.path.join(out, "low.mp3.pcm"))

# For the platform players: MPEG-4 part 2 in AVI (studio-range 4:2:0, as the players deliver it),
# with ffmpeg's decode as raw planes. Not in the manifest: the Theora tests read every entry there.
ffmpeg("-f", "lavfi", "-i", "testsrc2=size=160x120:rate=10:duration=1", "-c:v", "mpeg4", "-q:v", "2",
       "-pix_fmt", "yuv420p", os.path.join(out, "clip.avi"))
raw_frames("clip.avi", "clip.yuv", "yuv420p")
# H.264 in MP4 (libx264), which Wine 8's Media Foundation source reader decodes through GStreamer: 25
# frames at 25 per second, a key frame every 10, and no sound track.
ffmpeg("-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=1", "-c:v", "libx264", "-profile:v",
       "baseline", "-g", "10", "-pix_fmt", "yuv420p", os.path.join(out, "clip.mp4"))
raw_frames("clip.mp4", "clip_mp4.yuv", "yuv420p")

with open(os.path.join(out, "manifest.txt"), "w") as f:
    f.write("\n".join(lines) + "\n")
