#!/usr/bin/env python3
"""Compressed sound fixtures for the decoder tests and their reference decodes, made at build time.

Ogg Vorbis by oggenc (loop comments by vorbiscomment), decoded by oggdec; Opus by opusenc, decoded by
opusdec to float without dither; the sources are espeak-ng speech and sox tones.

Writes <out>/manifest.txt, one fixture a line:
  name|file|reference|refKind|channels|rate|bits|blockAlign|loopStart|loopEnd|tolerance|bytesPerSample
refKind "s16"/"u8": raw little-endian samples; "f32": raw floats that the test turns into 16-bit
values itself. tolerance: the largest difference allowed per sample (0: exact).
"""
import os
import subprocess
import sys

OUT = sys.argv[1]
os.makedirs(OUT, exist_ok=True)
manifest = []


def path(name):
    return os.path.join(OUT, name)


def run(*args):
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def add(name, ref, kind, channels, rate, bits, loop=(-1, -1), tolerance=0, word=2):
    align = channels * bits // 8
    manifest.append(f"{name}|{name}|{ref}|{kind}|{channels}|{rate}|{bits}|{align}|{loop[0]}|{loop[1]}|{tolerance}|{word}")


def frames(ref, align):
    return os.path.getsize(path(ref)) // align


# Sources.
run("espeak-ng", "-w", path("src_speech.wav"), "The lantern gutters; somewhere below, a door closes.")
run("sox", "-n", "-r", "44100", "-c", "2", "-b", "16", path("src_tone.wav"), "synth", "1.5", "sine", "440", "sine", "554",
    "vol", "0.7")
run("sox", "-n", "-r", "32000", "-c", "1", "-b", "16", path("src_sweep.wav"), "synth", "1.0", "sine", "100-3000", "vol", "0.6")

# Ogg Vorbis: references are oggdec's 16-bit signed (and 8-bit unsigned) output. Both sides run the
# same float decoder, built by different compilers: a rounding may differ by one step.
vorbis = [("vorbis_tone.ogg", "src_tone.wav", 2, 44100), ("vorbis_speech.ogg", "src_speech.wav", 1, 22050),
          ("vorbis_sweep.ogg", "src_sweep.wav", 1, 32000)]
for name, src, channels, rate in vorbis:
    run("oggenc", "-Q", "-q", "4", "-o", path(name), path(src))
    run("oggdec", "-Q", "-R", "-b", "16", "-e", "0", "-s", "1", "-o", path(name + ".ref"), path(name))
    add(name, name + ".ref", "s16", channels, rate, 16, tolerance=1)
run("oggdec", "-Q", "-R", "-b", "8", "-s", "0", "-o", path("vorbis_tone_u8.ref"), path("vorbis_tone.ogg"))
manifest.append(f"vorbis_tone_u8|vorbis_tone.ogg|vorbis_tone_u8.ref|u8|2|44100|8|2|-1|-1|1|1")

# Loop comments: the cases of the format, on copies of the speech file.
total = frames("vorbis_speech.ogg.ref", 2)
loops = [("loop_start", ["LOOPSTART=1000"], (1000, total)),
         ("loop_length", ["LOOPLENGTH=5000"], (0, 5000)),
         ("loop_both", ["LOOPSTART=1000", "LOOPLENGTH=2500"], (1000, 3500)),
         ("loop_zero_length", ["LOOPSTART=1000", "LOOPLENGTH=0"], (1000, total)),
         ("loop_lower_case", ["loopstart=1000"], (-1, -1)),
         ("loop_later_wins", ["LOOPSTART=10", "TITLE=x", "LOOPSTART= 700", "LOOPLENGTH=+300"], (700, 1000))]
for name, comments, loop in loops:
    args = ["vorbiscomment", "-w"]
    for c in comments:
        args += ["-t", c]
    run(*args, path("vorbis_speech.ogg"), path(name + ".ogg"))
    manifest.append(f"{name}|{name}.ogg|vorbis_speech.ogg.ref|s16|1|22050|16|2|{loop[0]}|{loop[1]}|1|2")

# Opus: opusdec's float output without dither; the library reads 16-bit values, which opusfile makes
# with noise-shaped dither: a sample may differ from the rounded float by up to about 20 steps.
opus = [("opus_tone.opus", "src_tone.wav", 2), ("opus_speech.opus", "src_speech.wav", 1)]
for name, src, channels in opus:
    run("opusenc", "--quiet", "--bitrate", "96", path(src), path(name))
    run("opusdec", "--quiet", "--rate", "48000", "--float", "--no-dither", path(name), path(name + ".ref"))
    add(name, name + ".ref", "f32", channels, 48000, 16, tolerance=32)

open(path("manifest.txt"), "w").write("\n".join(manifest) + "\n")
