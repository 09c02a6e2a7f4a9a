#!/usr/bin/env python3
"""WAV fixtures for the sound tests and their reference samples, made at build time.

Speech from espeak-ng and tones from sox, converted by sox to the sample formats the decoder reads;
a few headers that the tools never write (RF64, a 16-byte fmt chunk, odd chunks, sampler chunks,
float values beyond full scale) come from the small writers below, made from the file format. The
references are the samples as an independent reader decodes them: Python's wave module for plain
PCM, sox's raw output for the extensible and float files.

Writes <out>/manifest.txt, one fixture a line:
  name|file|reference|kind|channels|rate|bits|blockAlign|loopStart|loopEnd
kind "pcm": the decoder's output equals the reference bytes; kind "f32": the reference holds 32-bit
floats that the test turns into 16-bit samples itself.
"""
import os
import struct
import sys
import wave

sys.dont_write_bytecode = True  # the import below would write a cache into the checkout
from fixture_tools import run  # noqa: E402

OUT = sys.argv[1]
os.makedirs(OUT, exist_ok=True)
manifest = []


def path(name):
    return os.path.join(OUT, name)


def chunks(data):
    """The chunks of a RIFF WAVE file as (id, body) pairs."""
    assert data[:4] == b"RIFF" and data[8:12] == b"WAVE"
    at, found = 12, []
    while at + 8 <= len(data):
        cid, size = data[at:at + 4], struct.unpack_from("<I", data, at + 4)[0]
        found.append((cid, data[at + 8:at + 8 + size]))
        at += 8 + size + (size & 1)
    return found


def format_tag(name):
    fmt = dict(chunks(open(path(name), "rb").read()))[b"fmt "]
    return struct.unpack_from("<H", fmt)[0]


def wave_reference(name, ref):
    """Plain PCM through Python's wave module."""
    with wave.open(path(name), "rb") as w:
        frames = w.readframes(w.getnframes())
        info = (w.getnchannels(), w.getframerate(), w.getsampwidth() * 8, w.getsampwidth() * w.getnchannels())
    open(path(ref), "wb").write(frames)
    return info


def sox_reference(name, ref, channels, rate, bits, encoding):
    run("sox", path(name), "-t", "raw", "-e", encoding, "-b", str(bits), path(ref))
    return (channels, rate, bits, channels * bits // 8)


def add(name, ref, kind, info, loop=(-1, -1)):
    channels, rate, bits, align = info
    manifest.append(f"{name}|{name}|{ref}|{kind}|{channels}|{rate}|{bits}|{align}|{loop[0]}|{loop[1]}")


def riff(body_chunks, form=b"RIFF"):
    body = b"WAVE"
    for cid, data in body_chunks:
        body += cid + struct.pack("<I", len(data)) + data + (b"\0" if len(data) & 1 else b"")
    return form + struct.pack("<I", len(body)) + body


def fmt_chunk(tag, channels, rate, bits, align, extra=None):
    data = struct.pack("<HHIIHH", tag, channels, rate, rate * align, align, bits)
    if extra is not None:
        data += struct.pack("<H", len(extra)) + extra
    return data


def smpl_chunk(start, end):
    head = struct.pack("<9I", 0, 0, 22675, 60, 0, 0, 0, 1, 0)
    loop = struct.pack("<6I", 0, 0, start, end, 0, 0)
    return head + loop


# Speech and its sample formats.
run("espeak-ng", "-w", path("speech16.wav"), "Footsteps in the dark hall, then the quill scratches once.")
add("speech16.wav", "speech16.ref", "pcm", wave_reference("speech16.wav", "speech16.ref"))
run("sox", path("speech16.wav"), "-t", "wavpcm", "-c", "2", "-b", "8", "-e", "unsigned-integer", path("speech_u8.wav"))
add("speech_u8.wav", "speech_u8.ref", "pcm", wave_reference("speech_u8.wav", "speech_u8.ref"))

# Tones: plain and extensible headers, 16 to 32 bits, two and four channels.
tone = ["synth", "1.2", "sine", "440", "sine", "660"]
run("sox", "-n", "-r", "44100", "-c", "2", "-b", "16", path("tone_s16.wav"), *tone)
add("tone_s16.wav", "tone_s16.ref", "pcm", wave_reference("tone_s16.wav", "tone_s16.ref"))
run("sox", "-n", "-r", "48000", "-c", "2", "-b", "24", "-t", "wavpcm", path("tone_s24.wav"), *tone)
add("tone_s24.wav", "tone_s24.ref", "pcm", wave_reference("tone_s24.wav", "tone_s24.ref"))
run("sox", "-n", "-r", "48000", "-c", "2", "-b", "32", "-t", "wavpcm", path("tone_s32.wav"), *tone)
add("tone_s32.wav", "tone_s32.ref", "pcm", wave_reference("tone_s32.wav", "tone_s32.ref"))
for bits in (24, 32):
    name = f"tone_s{bits}_ext.wav"
    run("sox", "-n", "-r", "44100", "-c", "2", "-b", str(bits), "-t", "wav", path(name), *tone)
    assert format_tag(name) == 0xFFFE, name
    add(name, name + ".ref", "pcm", sox_reference(name, name + ".ref", 2, 44100, bits, "signed-integer"))
run("sox", "-n", "-r", "22050", "-c", "4", "-b", "16", "-t", "wav", path("quad_s16.wav"), "synth", "0.8", "sine", "300",
    "sine", "500", "square", "200", "sawtooth", "100")
assert format_tag("quad_s16.wav") == 0xFFFE
add("quad_s16.wav", "quad_s16.ref", "pcm", sox_reference("quad_s16.wav", "quad_s16.ref", 4, 22050, 16, "signed-integer"))

# Float: sox's own float files (plain and extensible), and one with values beyond full scale.
run("sox", "-n", "-r", "44100", "-c", "2", "-b", "32", "-e", "floating-point", "-t", "wavpcm", path("tone_f32.wav"), *tone,
    "vol", "0.9")
assert format_tag("tone_f32.wav") == 3
add("tone_f32.wav", "tone_f32.ref", "f32", sox_reference("tone_f32.wav", "tone_f32.ref", 2, 44100, 32, "floating-point")[:2] + (16, 4))
# sox writes float with the plain tag whatever the channels: the extensible form of its file is made
# here, with the float sub-format.
run("sox", "-n", "-r", "32000", "-c", "3", "-b", "32", "-e", "floating-point", "-t", "wavpcm", path("tri_f32.wav"), "synth",
    "0.6", "sine", "250", "sine", "350", "sine", "450", "vol", "0.8")
float_guid = struct.pack("<IHH", 3, 0, 0x10) + bytes([0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71])
tri = dict(chunks(open(path("tri_f32.wav"), "rb").read()))
ext = struct.pack("<HI", 32, 0x7) + float_guid
open(path("tri_f32_ext.wav"), "wb").write(riff([(b"fmt ", fmt_chunk(0xFFFE, 3, 32000, 32, 12, ext)), (b"data", tri[b"data"])]))
assert format_tag("tri_f32_ext.wav") == 0xFFFE
add("tri_f32_ext.wav", "tri_f32_ext.ref", "f32",
    sox_reference("tri_f32.wav", "tri_f32_ext.ref", 3, 32000, 32, "floating-point")[:2] + (16, 6))
edges = [1.0, -1.0, 1.5, -1.5, 0.5, -0.5, 0.99999, -0.99999, 3.0e-5, -3.0e-5, 32767.5 / 32768, -32768.4 / 32768, 0.0, 1e30, -1e30, 0.25]
floats = struct.pack(f"<{len(edges)}f", *edges)
open(path("float_edges.wav"), "wb").write(riff([(b"fmt ", fmt_chunk(3, 2, 8000, 32, 8, b"")), (b"data", floats)]))
open(path("float_edges.ref"), "wb").write(floats)
add("float_edges.wav", "float_edges.ref", "f32", (2, 8000, 16, 4))

# RF64 around the speech, with its sampler chunk after the data.
speech = open(path("speech16.ref"), "rb").read()
rate = 22050
ds64 = struct.pack("<QQQI", 0, len(speech), len(speech) // 2, 0)
rf64 = bytearray(riff([(b"ds64", ds64), (b"fmt ", fmt_chunk(1, 1, rate, 16, 2)), (b"data", speech),
                       (b"smpl", smpl_chunk(2000, 9000))], form=b"RF64"))
struct.pack_into("<I", rf64, 4, 0xFFFFFFFF)
data_at = rf64.index(b"data", 12 + 8 + 28)
struct.pack_into("<I", rf64, data_at + 4, 0xFFFFFFFF)
struct.pack_into("<Q", rf64, 12 + 8, len(rf64) - 8)
open(path("speech_rf64.wav"), "wb").write(bytes(rf64))
add("speech_rf64.wav", "speech16.ref", "pcm", (1, rate, 16, 2), (2000, 9000))

# A 16-byte fmt chunk claiming 20 bits in 3-byte samples: the decoder reads 24.
samples20 = bytes((i * 37 + (i >> 3)) & 0xFF for i in range(6 * 500))
open(path("fmt16_20bit.wav"), "wb").write(riff([(b"fmt ", fmt_chunk(1, 2, 16000, 20, 6)), (b"data", samples20)]))
open(path("fmt16_20bit.ref"), "wb").write(samples20)
add("fmt16_20bit.wav", "fmt16_20bit.ref", "pcm", (2, 16000, 24, 6))

# Odd chunks with their pad bytes, a sampler chunk before the data, and a data chunk ending in a part
# of a frame (cut away by the decoder).
tone16 = open(path("tone_s16.ref"), "rb").read()[:4 * 3000]
open(path("odd_chunks.wav"), "wb").write(riff([(b"junk", b"abc"), (b"fmt ", fmt_chunk(1, 2, 44100, 16, 4, b"")),
                                              (b"smpl", smpl_chunk(1000, 1500)), (b"LIST", b"INFOx"),
                                              (b"data", tone16 + b"\x7f")]))
open(path("odd_chunks.ref"), "wb").write(tone16)
add("odd_chunks.wav", "odd_chunks.ref", "pcm", (2, 44100, 16, 4), (1000, 1500))

open(path("manifest.txt"), "w").write("\n".join(manifest) + "\n")
