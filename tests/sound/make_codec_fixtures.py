#!/usr/bin/env python3
"""Compressed sound fixtures for the decoder tests and their reference decodes, made at build time.

Ogg Vorbis by oggenc (loop comments by vorbiscomment), decoded by oggdec; Opus by opusenc, decoded by
opusdec to float without dither; ADPCM, G.711 and GSM WAVE files by sox, decoded by sox; MP3 by lame,
decoded by mpg123. The sources are espeak-ng speech and sox tones.

Writes <out>/manifest.txt, one fixture a line:
  name|file|reference|refKind|channels|rate|bits|blockAlign|loopStart|loopEnd|tolerance|bytesPerSample
refKind "s16"/"u8": raw little-endian samples; "f32": raw floats that the test turns into 16-bit
values itself. tolerance: the largest difference allowed per sample (0: exact).
"""
import os
import struct
import subprocess
import sys

sys.dont_write_bytecode = True  # the import below would write a cache into the checkout
from fixture_tools import run  # noqa: E402

OUT = sys.argv[1]
os.makedirs(OUT, exist_ok=True)
manifest = []
# MP3 decoders agree to a rounding step or so; the library's is the platform's codec.
MP3_TOLERANCE = 2


def path(name):
    return os.path.join(OUT, name)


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
# The tone again in pages of at most a tenth of a second each, for a file with one page lost in the
# middle; not in the manifest, its test reads it.
run("opusenc", "--quiet", "--bitrate", "96", "--max-delay", "100", path("src_tone.wav"), path("opus_paged.opus"))
run("opusdec", "--quiet", "--rate", "48000", "--float", "--no-dither", path("opus_paged.opus"), path("opus_paged.opus.ref"))

# Compressed WAVE through sox's encoders, decoded by sox: ADPCM, G.711 and GSM decode the same
# everywhere.
run("sox", path("src_speech.wav"), "-r", "8000", path("src_speech8k.wav"))
# Microsoft ADPCM is the exception: the platform's decoder and sox's round the predictor apart, so
# its samples may differ by a few hundred steps where speech changes fast (about 1% of the level on
# average).
compressed = [("ima_adpcm.wav", "src_speech.wav", ["-e", "ima-adpcm"], 1, 22050),
              ("ms_adpcm.wav", "src_speech.wav", ["-e", "ms-adpcm"], 1, 22050),
              ("ulaw.wav", "src_speech.wav", ["-e", "u-law"], 1, 22050),
              ("alaw.wav", "src_tone.wav", ["-e", "a-law"], 2, 44100),
              ("gsm.wav", "src_speech8k.wav", ["-e", "gsm-full-rate"], 1, 8000)]
for name, src, encoding, channels, rate in compressed:
    run("sox", path(src), *encoding, path(name))
    run("sox", path(name), "-t", "raw", "-e", "signed-integer", "-b", "16", path(name + ".ref"))
    add(name, name + ".ref", "s16", channels, rate, 16, tolerance=500 if name == "ms_adpcm.wav" else 0)


def riff_chunks(data):
    at, found = 12, []
    while at + 8 <= len(data):
        cid, size = data[at:at + 4], struct.unpack_from("<I", data, at + 4)[0]
        found.append((cid, data[at + 8:at + 8 + size]))
        at += 8 + size + (size & 1)
    return found


def riff(body_chunks):
    body = b"WAVE"
    for cid, data in body_chunks:
        body += cid + struct.pack("<I", len(data)) + data + (b"\0" if len(data) & 1 else b"")
    return b"RIFF" + struct.pack("<I", len(body)) + body


# A broadcast-extension chunk before "fmt " is passed over; any other chunk there refuses the file.
ima = riff_chunks(open(path("ima_adpcm.wav"), "rb").read())
open(path("ima_bext.wav"), "wb").write(riff([(b"bext", b"\x01" * 603)] + ima))
manifest.append(f"ima_bext|ima_bext.wav|ima_adpcm.wav.ref|s16|1|22050|16|2|-1|-1|0|2")
open(path("ima_junk_first.wav"), "wb").write(riff([(b"junk", b"\x00" * 12)] + ima))

# MP3 by lame without its information frame, decoded by mpg123 (which then trims nothing).
mp3 = [("tone.mp3", "src_tone.wav", ["-b", "128"], 2, 44100), ("speech.mp3", "src_speech.wav", ["-b", "48"], 1, 22050)]
for name, src, options, channels, rate in mp3:
    run("lame", "--quiet", "-t", *options, path(src), path(name))
    with open(path(name + ".ref"), "wb") as out:
        subprocess.run(["mpg123", "-q", "-s", path(name)], check=True, stdout=out, stderr=subprocess.DEVNULL)
    add(name, name + ".ref", "s16", channels, rate, 16, tolerance=MP3_TOLERANCE)

# Tags: an ID3v2.4 tag with a footer before the frames (its body full of frame-sync look-alikes),
# an ID3v1 tag after them.
tone_mp3 = open(path("tone.mp3"), "rb").read()
body = b"\xff\xfb\x90\x64" * 100


def syncsafe(n):
    return bytes([(n >> 21) & 0x7F, (n >> 14) & 0x7F, (n >> 7) & 0x7F, n & 0x7F])


open(path("tone_id3v24.mp3"), "wb").write(b"ID3\x04\x00\x10" + syncsafe(len(body)) + body + b"3DI\x04\x00\x10" +
                                          syncsafe(len(body)) + tone_mp3)
manifest.append(f"tone_id3v24|tone_id3v24.mp3|tone.mp3.ref|s16|2|44100|16|4|-1|-1|{MP3_TOLERANCE}|2")
open(path("tone_id3v1.mp3"), "wb").write(tone_mp3 + b"TAG" + b"\xff\xfb" * 62 + b"\x00")
manifest.append(f"tone_id3v1|tone_id3v1.mp3|tone.mp3.ref|s16|2|44100|16|4|-1|-1|{MP3_TOLERANCE}|2")

# MPEG audio that does not begin at the data's first byte: bytes of no frame before it (1, 100 and
# 4,000), and ID3v2 tags whose size is damaged (not 7-bit bytes; past the end of the file; short of
# the tag's end, in a body full of frame-sync look-alikes). The frames are tone.mp3's, so mpg123's
# decode of it is theirs.
lead = bytes((i * 73 + 11) % 251 for i in range(4000)).replace(b"\xff", b"\x7f")
for count in (1, 100, 4000):
    open(path(f"tone_after{count}.mp3"), "wb").write(lead[:count] + tone_mp3)
open(path("tone_id3_bad_size.mp3"), "wb").write(b"ID3\x03\x00\x00\x80\x81\x82\x83" + body + tone_mp3)
open(path("tone_id3_long_size.mp3"), "wb").write(b"ID3\x03\x00\x00" + syncsafe(len(body) + len(tone_mp3) + 5000) + body +
                                                 tone_mp3)
open(path("tone_id3_short_size.mp3"), "wb").write(b"ID3\x03\x00\x00" + syncsafe(len(body) // 2 + 1) + body + tone_mp3)

# A free-format stream (no listed bit rate: frames measured from one header to the next).
run("lame", "--quiet", "-t", "--freeformat", "-b", "200", path("src_tone.wav"), path("tone_free.mp3"))
with open(path("tone_free.mp3.ref"), "wb") as out:
    subprocess.run(["mpg123", "-q", "-s", path("tone_free.mp3")], check=True, stdout=out, stderr=subprocess.DEVNULL)

# Frames at a lower rate before the rest: decoding starts at the first frame of the highest rate.
run("sox", path("src_tone.wav"), "-r", "22050", path("src_tone22k.wav"))
run("lame", "--quiet", "-t", "-b", "64", path("src_tone22k.wav"), path("tone22k.mp3"))
with open(path("tone22k.mp3.ref"), "wb") as out:
    subprocess.run(["mpg123", "-q", "-s", path("tone22k.mp3")], check=True, stdout=out, stderr=subprocess.DEVNULL)
open(path("mixed_rates.mp3"), "wb").write(open(path("tone22k.mp3"), "rb").read() + tone_mp3)
run("lame", "--quiet", "-t", "-m", "m", "-b", "64", path("src_tone.wav"), path("tone_mono.mp3"))
open(path("mono_after_stereo.mp3"), "wb").write(tone_mp3 + open(path("tone_mono.mp3"), "rb").read())

# Sounds that a load streams instead of decoding whole (not in the manifest: no reference decode): over
# 180 seconds, and a shorter one with loop comments.
for name, seconds, comments in [("long_181s.ogg", "181", []), ("looped_60s.ogg", "60", ["LOOPSTART=44100", "LOOPLENGTH=88200"])]:
    run("sox", "-n", "-r", "44100", "-c", "2", "-b", "16", path("src_long.wav"), "synth", seconds, "sine", "440", "vol", "0.5")
    args = ["oggenc", "-Q", "-q", "0"]
    for c in comments:
        args += ["-c", c]
    run(*args, "-o", path(name), path("src_long.wav"))
    os.remove(path("src_long.wav"))

open(path("manifest.txt"), "w").write("\n".join(manifest) + "\n")
