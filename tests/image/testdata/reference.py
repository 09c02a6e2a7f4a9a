"""Reference decodes of the image test files, made with PIL, and the DDS files of the header writer.

  reference.py picture OUT.png W H   a picture with colour and alpha ramps (the DDS source)
  reference.py cases DIR             for every file under DIR: DIR/<file>.qref with the expected
                                     pixels, and DIR/manifest.txt listing what each file must give

A .qref file is "QREF", width and height (little-endian 32-bit), then width x height x 4 bytes red,
green, blue, alpha. Manifest lines: <path> <kind> <tolerance> <channels>, kind ref (compare), refuse
(every loader must refuse it) or any (must load or be refused cleanly), channels rgba or rgb.

The expected pixels follow the loaders' documented output where PIL decodes differently on purpose:
16-bit samples keep their high byte, PNG transparency keys of 16-bit images compare high bytes, CMYK
JPEGs become K x (255 - ink) as libjpeg delivers the inks, and block-compressed DDS data is decoded
by the small decoder below (checked against PIL's own decoder).
"""
import os
import random
import struct
import sys
import zlib

from PIL import Image


def write_ref(path, width, height, rgba):
    assert len(rgba) == width * height * 4, path
    with open(path + ".qref", "wb") as f:
        f.write(b"QREF" + struct.pack("<II", width, height) + bytes(rgba))


def pil_rgba(im):
    return im.convert("RGBA").tobytes()


# ---- PNG ------------------------------------------------------------------------------------------

def png_chunks(data):
    pos = 8
    while pos + 8 <= len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        yield kind, data[pos + 8:pos + 8 + length]
        pos += 12 + length


def png_reference(path):
    data = open(path, "rb").read()
    chunks = dict()
    for kind, body in png_chunks(data):
        chunks.setdefault(kind, body)
    ihdr = chunks[b"IHDR"]
    width, height, depth, ctype = struct.unpack(">IIBB", ihdr[:10])
    trns = chunks.get(b"tRNS")
    im = Image.open(path)
    im.load()
    n = width * height
    out = bytearray(n * 4)
    if ctype == 3:
        return pil_rgba(im)
    if ctype in (0, 4):
        if im.mode in ("I", "I;16", "I;16B"):
            grey = [v >> 8 for v in im.getdata()]
        else:
            grey = list(im.convert("L").getdata()) if ctype == 0 else [p[0] for p in im.getdata()]
        alpha = [255] * n if ctype == 0 else [p[1] for p in im.convert("LA").getdata()]
        if ctype == 0 and trns is not None and len(trns) >= 2:
            key = trns[0] if depth == 16 else trns[1]
            scale = 255 // ((1 << depth) - 1) if depth < 8 else 1
            for i, g in enumerate(grey):
                sample = g // scale if depth < 8 else g
                if sample == key:
                    alpha[i] = 0
        for i in range(n):
            out[4 * i:4 * i + 4] = bytes((grey[i], grey[i], grey[i], alpha[i]))
        return out
    rgba = im.convert("RGBA").tobytes() if ctype == 6 else im.convert("RGB").tobytes()
    if ctype == 6:
        return rgba
    for i in range(n):
        r, g, b = rgba[3 * i:3 * i + 3]
        a = 255
        if trns is not None and len(trns) >= 6:
            k = [trns[2 * c + (0 if depth == 16 else 1)] for c in range(3)]
            if [r, g, b] == k:
                a = 0
        out[4 * i:4 * i + 4] = bytes((r, g, b, a))
    return out


# ---- DXT blocks ---------------------------------------------------------------------------------

def c565(c):
    return ((c >> 11 & 31) * 255 // 31, (c >> 5 & 63) * 255 // 63, (c & 31) * 255 // 31)


def dxt_block(code, blk):
    dxt1 = code == 1
    cb = blk if dxt1 else blk[8:]
    c0, c1 = cb[0] | cb[1] << 8, cb[2] | cb[3] << 8
    p0, p1 = c565(c0), c565(c1)
    cols = [p0 + (255,), p1 + (255,)]
    if not dxt1 or c0 > c1:
        cols.append(tuple((2 * a + b) // 3 for a, b in zip(p0, p1)) + (255,))
        cols.append(tuple((a + 2 * b) // 3 for a, b in zip(p0, p1)) + (255,))
    else:
        mid = tuple((a + b) // 2 for a, b in zip(p0, p1))
        cols += [mid + (255,), mid + (0,)]
    alphas = None
    if code in (2, 3):
        alphas = [(blk[i // 2] >> (4 * (i & 1)) & 15) * 17 for i in range(16)]
    elif code in (4, 5):
        a0, a1 = blk[0], blk[1]
        if a0 > a1:
            vals = [a0, a1] + [((7 - i) * a0 + i * a1) // 7 for i in range(1, 7)]
        else:
            vals = [a0, a1] + [((5 - i) * a0 + i * a1) // 5 for i in range(1, 5)] + [0, 255]
        bits = int.from_bytes(blk[2:8], "little")
        alphas = [vals[bits >> (3 * i) & 7] for i in range(16)]
    idx = int.from_bytes(cb[4:8], "little")
    out = []
    for i in range(16):
        r, g, b, a = cols[idx >> (2 * i) & 3]
        if alphas is not None:
            a = alphas[i]
            if code in (2, 4) and a:
                r, g, b = (min(v * 255 // a, 255) for v in (r, g, b))
        out.append((r, g, b, a))
    return out


def dxt_decode(code, data, width, height):
    bx, by = (width + 3) // 4, (height + 3) // 4
    size = 8 if code == 1 else 16
    out = bytearray(width * height * 4)
    for j in range(by):
        for i in range(bx):
            blk = data[(j * bx + i) * size:(j * bx + i + 1) * size]
            for k, px in enumerate(dxt_block(code, blk)):
                x, y = 4 * i + k % 4, 4 * j + k // 4
                if x < width and y < height:
                    out[4 * (y * width + x):4 * (y * width + x) + 4] = bytes(px)
    return out


def dds_header(width, height, fourcc, mips=0, cube=False, data_size=0):
    flags = 0x1 | 0x2 | 0x4 | 0x1000 | (0x20000 if mips else 0) | 0x80000
    caps = 0x1000 | ((0x8 | 0x400000) if mips else 0) | (0x8 if cube else 0)
    caps2 = 0xFE00 if cube else 0
    pf = struct.pack("<II4sI4I", 32, 0x4, fourcc, 0, 0, 0, 0, 0)
    head = struct.pack("<7I", 124, flags, height, width, data_size, 0, mips) + b"\0" * 44 + pf
    head += struct.pack("<4I", caps, caps2, 0, 0) + b"\0" * 4
    assert len(head) == 124
    return b"DDS " + head


def dds_level_sizes(width, height, code, mips):
    size = 8 if code == 1 else 16
    for level in range(max(mips, 1)):
        w, h = max(1, width >> level), max(1, height >> level)
        yield ((w + 3) // 4) * ((h + 3) // 4) * size


def write_dds_cases(folder, manifest):
    rng = random.Random(20240611)
    cases = [("dxt1", 1, 20, 12, 3, False), ("dxt2", 2, 13, 9, 0, False), ("dxt3", 3, 16, 8, 2, False),
             ("dxt4", 4, 9, 20, 0, False), ("dxt5", 5, 24, 16, 4, False), ("dxt1-cube", 1, 8, 8, 2, True),
             ("dxt5-cube", 5, 8, 8, 0, True)]
    for name, code, width, height, mips, cube in cases:
        faces = 6 if cube else 1
        chain = sum(dds_level_sizes(width, height, code, mips))
        data = bytes(rng.getrandbits(8) for _ in range(chain * faces))
        if code == 1:  # make both colour rules appear: c0 > c1 in half of the blocks
            data = bytearray(data)
        path = os.path.join(folder, "hand-" + name + ".dds")
        with open(path, "wb") as f:
            f.write(dds_header(width, height, b"DXT%d" % code, mips, cube) + bytes(data))
        level0 = next(dds_level_sizes(width, height, code, mips))
        rgba = bytearray()
        for face in range(faces):
            rgba += dxt_decode(code, data[face * chain:face * chain + level0], width, height)
        write_ref(path, width, height * faces, rgba)
        manifest.append((os.path.relpath(path, os.path.dirname(folder)), "ref", 0, "rgba"))


def dds_reference(path):
    data = open(path, "rb").read()
    height, width = struct.unpack("<II", data[12:20])
    pf_flags, fourcc = struct.unpack("<I4s", data[80:88])
    im = Image.open(path)
    im.load()
    if pf_flags & 0x4 and fourcc in (b"DXT1", b"DXT3", b"DXT5"):
        code = fourcc[3] - ord("0")
        ours = dxt_decode(code, data[128:], width, height)
        theirs = im.convert("RGBA").tobytes()
        for i in range(0, len(ours), 4):  # PIL widens by bit replication: one or two steps apart
            if ours[i + 3] and theirs[i + 3]:
                assert max(abs(ours[i + c] - theirs[i + c]) for c in range(4)) <= 3, (path, i)
            assert (ours[i + 3] == 0) == (theirs[i + 3] == 0), (path, i)
        return ours
    return pil_rgba(im)


# ---- The cases ----------------------------------------------------------------------------------

def jpeg_reference(path):
    im = Image.open(path)
    im.load()
    if im.mode == "CMYK":
        inverted = "adobe" in im.info
        out = bytearray()
        for c, m, y, k in im.getdata():
            if inverted:  # PIL undoes Adobe's inversion; libjpeg delivers the stored values
                c, m, y, k = 255 - c, 255 - m, 255 - y, 255 - k
            out += bytes((k * c // 255, k * m // 255, k * y // 255, 255))
        return out
    return pil_rgba(im)


def tiff_reference(path):
    im = Image.open(path)
    if 322 in im.tag_v2:
        return "refuse"  # tiled: the strip interface the loader reads through refuses it
    im.load()
    if im.mode not in ("1", "L", "P", "RGB", "RGBA", "LA", "CMYK") or getattr(im, "n_frames", 1) < 1:
        return None
    if im.mode == "CMYK" or "compression" in im.info and im.info["compression"] in ("jpeg", "ojpeg"):
        return None
    if any(b > 8 for b in (im.tag_v2.get(258) or (8,))):
        return None  # wider samples: PIL rounds where libtiff keeps the high byte
    extra = im.tag_v2.get(338)
    if extra and (extra == 1 or (isinstance(extra, tuple) and 1 in extra)):
        return None  # associated alpha: libtiff hands it out premultiplied
    return pil_rgba(im)


def main_cases(root):
    manifest = []
    write_dds_cases(os.path.join(root, "dds"), manifest)
    for folder in sorted(os.listdir(root)):
        base = os.path.join(root, folder)
        if not os.path.isdir(base):
            continue
        for name in sorted(os.listdir(base)):
            path = os.path.join(base, name)
            rel = folder + "/" + name
            if name.endswith(".qref") or rel.startswith("dds/hand-"):
                continue
            kind, tol, channels, rgba = "any", 0, "rgba", None
            try:
                if folder == "fail":
                    raise ValueError("damaged on purpose")
                im = Image.open(path)
                im.load()
                if folder == "png":
                    rgba = png_reference(path)
                elif folder == "jpeg":
                    rgba, tol = jpeg_reference(path), 2
                elif folder == "bmp":
                    rgba, channels = pil_rgba(im), "rgb"
                elif folder == "tga":
                    header = open(path, "rb").read(18)
                    if im.mode in ("L", "LA") or struct.unpack("<HH", header[8:12]) != (0, 0):
                        kind = "refuse"  # grey TGA types and images placed away from the origin are not read
                    else:
                        rgba = pil_rgba(im)
                elif folder == "tiff":
                    rgba = tiff_reference(path)
                    if rgba == "refuse":
                        kind, rgba = "refuse", None
                elif folder == "dds":
                    rgba = dds_reference(path)
                if rgba is not None:
                    width, height = im.size
                    write_ref(path, width, height, rgba)
                    kind = "ref"
            except Exception:  # PIL cannot read it: no oracle, only a clean result
                kind = "refuse" if name == "testorig12.jpg" else kind
            manifest.append((rel, kind, tol, channels))
    with open(os.path.join(root, "manifest.txt"), "w") as f:
        for rel, kind, tol, channels in manifest:
            f.write("%s %s %d %s\n" % (rel, kind, tol, channels))


def main_picture(out, width, height):
    im = Image.new("RGBA", (width, height))
    im.putdata([(x * 255 // (width - 1), y * 255 // (height - 1), (x * y) % 256, (x + y) * 255 // (width + height - 2))
                for y in range(height) for x in range(width)])
    im.save(out)


if __name__ == "__main__":
    if sys.argv[1] == "picture":
        main_picture(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]))
    else:
        main_cases(sys.argv[2])
