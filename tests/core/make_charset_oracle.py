#!/usr/bin/env python3
"""Writes the outside oracle for the encoding tests from Python's own codecs.

For each table code page: <out>/forward_<cp>.bin, 65536 little-endian u16 entries, the first UTF-16
unit that decoding each visited character code's bytes gives (0 where the codec rejects them). Codes are visited as the library
visits them: 0-255, then two-byte codes whose first byte is a lead byte.
For the Unicode encodings: <out>/sample_<enc>.bin, one text (BMP, supplementary and ASCII characters,
no terminator) in each encoding.
"""
import os
import random
import sys

out = sys.argv[1]
os.makedirs(out, exist_ok=True)


def lead932(b):
    return 0x81 <= b <= 0x9F or 0xE0 <= b <= 0xFC


def forward(codec, two_byte, lead):
    table = [0] * 65536
    for code in range(65536):
        if code >= 256:
            if not two_byte or not lead(code >> 8):
                continue
            data = bytes([code >> 8, code & 0xFF])
        else:
            data = bytes([code])
        if code == 0:
            continue
        try:
            text = data.decode(codec)
        except UnicodeDecodeError:
            continue
        unit = int.from_bytes(text.encode('utf-16-le', 'surrogatepass')[:2], 'little')
        table[code] = unit
    return table


tables = {
    932: forward('cp932', True, lead932),
    936: forward('gbk', True, lambda b: b >= 0x80),
    949: forward('cp949', True, lambda b: b >= 0x80),
    950: forward('cp950', True, lambda b: b >= 0x80),
    1252: forward('cp1252', False, None),
}
# 32764: Windows-1252 with ISO-8859-15's eight changed positions.
t15 = list(tables[1252])
for code in (0xA4, 0xA6, 0xA8, 0xB4, 0xB8, 0xBC, 0xBD, 0xBE):
    t15[code] = ord(bytes([code]).decode('iso8859_15'))
tables[32764] = t15

for cp, table in tables.items():
    with open(os.path.join(out, f'forward_{cp}.bin'), 'wb') as f:
        f.write(b''.join(v.to_bytes(2, 'little') for v in table))

# A text over the Unicode range: ASCII, Latin, CJK, surrogate-pair characters.
rng = random.Random(20240601)
chars = []
for _ in range(4000):
    kind = rng.randrange(4)
    if kind == 0:
        c = rng.randrange(0x20, 0x7F)
    elif kind == 1:
        c = rng.randrange(0xA0, 0x800)
    elif kind == 2:
        c = rng.randrange(0x3000, 0xD7FF)
    else:
        c = rng.randrange(0x10000, 0x10FFFF)
    chars.append(chr(c))
text = ''.join(chars)
for name, codec in (('1200', 'utf-16-le'), ('1201', 'utf-16-be'), ('32766', 'utf-32-le'), ('32767', 'utf-32-be'),
                    ('65001', 'utf-8')):
    with open(os.path.join(out, f'sample_{name}.bin'), 'wb') as f:
        f.write(text.encode(codec))
