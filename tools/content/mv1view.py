#!/usr/bin/env python3
"""A small .mv1 reader for checking generated content: unpacks the LZ stream, walks the record chains,
decodes frame geometry, mesh vertices, triangle lists, skin bones and keys, checks the counts and
offsets it meets, poses a model with an animation file (standard Euler/translation path) and draws it.

  mv1view.py check <file.mv1>...              structure check, one line per file
  mv1view.py frames <file.mv1>                frame numbers and names
  mv1view.py render <model> [<anim> <time>] <out.png>   front and side views, skinned
  mv1view.py check-content <data folder>      every generated model, and the names the game looks up

Written from the file layout alone; the library's own reader is the real loader.
"""
import math
import struct
import sys


class Bad(Exception):
    pass


def lz_decode(s):
    size, stream, e = struct.unpack_from("<IIB", s, 0)
    if stream > len(s):
        raise Bad("LZ stream longer than the file")
    out = bytearray()
    i, prev = 9, 0
    while i < stream:
        t = s[i]
        i += 1
        if t != e:
            out.append(t)
            continue
        c = s[i]
        i += 1
        if c == e:
            out.append(e)
            continue
        c = c - 1 if c > e else c
        length = c >> 3
        if c & 4:
            length |= s[i] << 5
            i += 1
        length += 4
        kind = c & 3
        if kind == 3:
            dist = prev + 1
        else:
            dist = int.from_bytes(s[i:i + kind + 1], "little") + 1
            i += kind + 1
        prev = dist
        if dist > len(out):
            raise Bad("match before the output")
        for _ in range(length):
            out.append(out[-dist])
    if len(out) != size:
        raise Bad("decoded %d bytes, header says %d" % (len(out), size))
    return bytes(out)


class Image:
    def __init__(self, data):
        if data[:4] != b"MV11":
            raise Bad("not MV11")
        self.b = b"MV11" + lz_decode(data[4:])

    def u8(self, o): return self.b[o]
    def u16(self, o): return struct.unpack_from("<H", self.b, self.check(o, 2))[0]
    def i16(self, o): return struct.unpack_from("<h", self.b, self.check(o, 2))[0]
    def u32(self, o): return struct.unpack_from("<I", self.b, self.check(o, 4))[0]
    def i32(self, o): return struct.unpack_from("<i", self.b, self.check(o, 4))[0]
    def f32(self, o): return struct.unpack_from("<f", self.b, self.check(o, 4))[0]
    def vec(self, o, n=3): return [self.f32(o + 4 * k) for k in range(n)]

    def check(self, o, n):
        if o < 4 or o + n > len(self.b):
            raise Bad("offset %d outside the image" % o)
        return o

    def string(self, off):
        area, size = self.u32(176), self.u32(172)
        if off >= size:
            raise Bad("string offset outside the area")
        end = self.b.index(b"\0", area + off)
        if end >= area + size:
            raise Bad("string runs past the area")
        return self.b[area + off:end].decode("utf-8" if self.u8(249) else "cp932")

    def chain(self, first, count):
        out, o = [], first
        for _ in range(count):
            if o == 0:
                raise Bad("chain ends early")
            out.append(o)
            o = self.u32(o + 4)
        return out


class Stream:
    def __init__(self, img, o):
        self.img, self.o = img, o

    def take(self, fmt):
        v = struct.unpack_from("<" + fmt, self.img.b, self.img.check(self.o, struct.calcsize("<" + fmt)))
        self.o += struct.calcsize("<" + fmt)
        return v if len(v) > 1 else v[0]

    def width(self, code):  # 1, 2, 4 bytes
        return self.take({1: "B", 2: "H", 4: "I"}[code])


P = [10.0 ** k for k in range(16)] + [10.0 ** -k for k in range(16)] + [10.0 ** k for k in range(8)] + \
    [10.0 ** -k for k in range(8)]
Q = [10.0 ** k for k in range(8)] + [10.0 ** -k for k in range(8)]


def quant(b0, b1):
    off = 0.0 if b0 & 0x80 else (-1 if b0 & 0x40 else 1) * P[((b0 >> 5) & 1) * 16 + (b0 & 0x1F)]
    return off, (b1 & 0x0F) * Q[((b1 >> 4) & 7) + 8 * (b1 >> 7)]


def load(path):
    img = Image(open(path, "rb").read())
    m = {"img": img}
    fc = img.i32(32)
    frames = img.chain(img.u32(36), fc)
    index = {o: k for k, o in enumerate(frames)}
    for k, o in enumerate(frames):
        if img.i32(o + 12) != k:
            raise Bad("frame index out of order")
    m["frames"] = []
    meshes = img.chain(img.u32(80), img.i32(76)) if img.i32(76) else []
    mesh_index = {o: k for k, o in enumerate(meshes)}
    bones = img.i32(92)
    sb = img.u32(96)
    m["bones"] = [(img.i32(sb + 84 * k + 12), img.vec(sb + 84 * k + 16, 12)) for k in range(bones)]
    use_table = img.u32(56)
    pos_bytes = normals_total = 0
    for k, o in enumerate(frames):
        parent = img.u32(o + 56)
        f = {"name": img.string(img.u32(o + 8)), "parent": index[parent] if parent else -1,
             "t": img.vec(o + 76), "s": img.vec(o + 88), "r": img.vec(o + 100), "order": img.i32(o + 112)}
        nuse = img.i32(o + 164)
        f["use"] = [(img.u32(img.u32(o + 168) + 4 * i) - sb) // 84 for i in range(nuse)]
        geo, blend = img.u16(o + 176), img.u16(o + 178)
        npos, nnorm = img.i32(o + 188), img.i32(o + 192)
        pos_bytes += npos * (12 + 8 * blend)
        normals_total += nnorm
        f["pos"], f["pairs"], f["norm"] = [], [], []
        if npos:
            st = Stream(img, img.u32(o + 196))
            if geo & 4:
                h = [st.take("f") for _ in range(6)]
                for _ in range(npos):
                    f["pos"].append([st.take("H") * h[2 * a + 1] / 60000 + h[2 * a] for a in range(3)])
            else:
                f["pos"] = [list(st.take("3f")) for _ in range(npos)]
            for _ in range(npos):
                pairs = []
                if not geo & 8:
                    for _ in range(blend):
                        slot = st.take("H" if geo & 16 else "B")
                        if slot == (0xFFFF if geo & 16 else 0xFF):
                            break
                        w = st.take("H" if geo & 32 else "B") / (65535 if geo & 32 else 255)
                        pairs.append((slot, w))
                    if len(pairs) >= 2 and sum(w for _, w in pairs) < 1:
                        pairs[-1] = (pairs[-1][0], pairs[-1][1] + 1 - sum(w for _, w in pairs))
                    for slot, _ in pairs:
                        if slot >= nuse:
                            raise Bad("bone slot beyond the frame's bones")
                f["pairs"].append(pairs)
            fmt, per = geo & 3, 9 if geo & 64 else 3
            for _ in range(nnorm if fmt else 0):
                vals = [st.take({1: "b", 2: "h", 3: "f"}[fmt]) for _ in range(per)]
                if fmt == 1:
                    vals = [v / 127 for v in vals]
                elif fmt == 2:
                    vals = [v / 32767 for v in vals]
                f["norm"].append(vals[:3])
        f["meshes"] = [mesh_index[x] for x in img.chain(img.u32(o + 152), img.i32(o + 148))] if img.i32(o + 148) else []
        m["frames"].append(f)
    if pos_bytes != img.u32(140) or normals_total != img.u32(144):
        raise Bad("position bytes or normal count differ from the header")
    lists = img.chain(img.u32(112), img.i32(108)) if img.i32(108) else []
    m["meshes"] = []
    tri_total = vert_total = 0
    for k, o in enumerate(meshes):
        frame = index[img.u32(o + 12)]
        nv, flags = img.i32(o + 64), img.u32(o + 60)
        uvs = img.u8(o + 58)
        st = Stream(img, img.u32(o + 72))
        pair = st.take("8B") if flags & 32 else None
        pw, nw = flags & 3, (flags >> 2) & 3
        code = {1: 1, 2: 2, 3: 4}
        pidx = [st.width(code[pw]) for _ in range(nv)] if pw else [0] * nv
        nidx = [st.width(code[nw]) for _ in range(nv)] if nw else [0] * nv
        cols = [pair] * nv if pair else [st.take("8B") for _ in range(nv)]
        for _ in range(nv * uvs * 2):
            st.take("H" if flags & 16 else "f")
        mesh = {"frame": frame, "diffuse": img.vec(img.u32(o + 16) + 16, 4), "pos": pidx, "norm": nidx, "colour": cols,
                "lists": []}
        fr = m["frames"][frame]
        if any(p >= len(fr["pos"]) for p in pidx) or any(n >= max(1, len(fr["norm"])) for n in nidx):
            raise Bad("mesh vertex names a missing position or normal")
        for lo in img.chain(img.u32(o + 52), img.i32(o + 48)):
            typ, lf, lv, li = img.i16(lo + 16), img.u16(lo + 18), img.u16(lo + 20), img.u16(lo + 22)
            ls = Stream(img, img.u32(lo + 24))
            use = []
            if typ in (1, 2):
                use = [ls.take("H") for _ in range(ls.take("H"))]
                if len(use) > 54:
                    raise Bad("list uses more than 54 bones")
            elif typ == 3:
                ls.take("H")
            mv = [ls.width({0: 1, 1: 2, 2: 4}[lf & 3]) for _ in range(lv)]
            ix = [ls.width({0: 1, 1: 2}[(lf >> 2) & 3]) for _ in range(li)]
            if any(v >= nv for v in mv) or any(i >= lv for i in ix):
                raise Bad("list numbers out of range")
            for i in ix:
                for slot, _ in fr["pairs"][pidx[mv[i]]] if typ in (1, 2) else []:
                    if slot not in use:
                        raise Bad("a list vertex names a bone outside the list")
            mesh["lists"].append((typ, [mv[i] for i in ix]))
            tri_total += li // 3
            vert_total += lv
        m["meshes"].append(mesh)
    if tri_total != img.i32(164) or vert_total != img.i32(168):
        raise Bad("triangle or list-vertex totals differ from the header")
    # Animations.
    m["sets"] = []
    ks0, stride = img.u32(200), img.u32(208)
    key_bytes = 0
    for so in img.chain(img.u32(220), img.i32(216)) if img.i32(216) else []:
        aset = {"name": img.string(img.u32(so + 8)), "max": img.f32(so + 16), "anims": []}
        a0 = img.u32(so + 24)
        for ai in range(img.i32(so + 20)):
            ao = a0 + stride * ai
            anim = {"frame": img.i32(ao + 8), "keys": []}
            if not 0 <= anim["frame"] < fc:
                raise Bad("animation of a missing frame")
            for ki in range(img.i32(ao + 20)):
                ko = img.u32(ao + 24) + 20 * ki
                typ, dt, fl = img.u8(ko), img.u8(ko + 1), img.u16(ko + 2)
                st = Stream(img, img.u32(ko + 4))
                if dt == 18:
                    st.take("H")
                if fl & 1:
                    num, times = 1, [0.0]
                else:
                    num = st.take("B" if fl & 2 else "H" if fl & 4 else "I")
                    if fl & 8:
                        start = 0.0 if fl & 32 else st.take("H" if fl & 16 else "f")
                        step = st.take("H" if fl & 64 else "f")
                        times = [start + step * i for i in range(num)]
                    elif fl & 128:
                        off, sc = quant(st.take("B"), st.take("B"))
                        times = [st.take("H") * sc + off for _ in range(num)]
                        key_bytes += 4 * num
                    else:
                        times = [st.take("f") for _ in range(num)]
                        key_bytes += 4 * num
                comps = {0: 4, 7: 4, 1: 3, 2: 12, 5: 1}.get(typ, 0)
                if fl & 256:
                    off, sc = (0, 0) if fl & 1536 else quant(st.take("B"), st.take("B"))
                    vals = []
                    for _ in range(num * comps):
                        n = st.take("H")
                        vals.append(n * 6.2831855 / 65535 - 3.1415927 if fl & 512 else
                                    n * 6.2831855 / 65535 if fl & 1024 else n * sc + off)
                else:
                    vals = [st.take("f") for _ in range(num * comps)]
                key_bytes += 4 * num * comps
                anim["keys"].append((typ, dt, times, [vals[i * comps:(i + 1) * comps] for i in range(num)]))
            aset["anims"].append(anim)
        m["sets"].append(aset)
    if key_bytes != img.u32(180):
        raise Bad("key bytes %d, header %d" % (key_bytes, img.u32(180)))
    return m


# ---- Posing ----

def matmul(a, b):
    return [[sum(a[i][k] * b[k][j] for k in range(4)) for j in range(4)] for i in range(4)]


def axis(ax, ang):
    c, s = math.cos(ang), math.sin(ang)
    m = [[1, 0, 0, 0], [0, 1, 0, 0], [0, 0, 1, 0], [0, 0, 0, 1]]
    i, j = (ax + 1) % 3, (ax + 2) % 3
    m[i][i], m[i][j], m[j][i], m[j][j] = c, s, -s, c
    return m


ORDERS = [(0, 1, 2), (0, 2, 1), (1, 2, 0), (1, 0, 2), (2, 0, 1), (2, 1, 0)]


def local(t, r, s, order):
    m = [[s[0], 0, 0, 0], [0, s[1], 0, 0], [0, 0, s[2], 0], [0, 0, 0, 1]]
    for ax in ORDERS[order]:
        m = matmul(m, axis(ax, r[ax]))
    m[3] = [t[0], t[1], t[2], 1]
    return m


def sample(times, vals, t):
    if t <= times[0]:
        return vals[0]
    for i in range(len(times) - 1):
        if times[i] <= t < times[i + 1]:
            f = (t - times[i]) / (times[i + 1] - times[i])
            return [a + f * (b - a) for a, b in zip(vals[i], vals[i + 1])]
    return vals[-1]


def pose(model, anim=None, time=0.0):
    """World matrices of every frame; an animation binds by frame name from the roots."""
    by_name = {}
    if anim:
        names = [f["name"] for f in anim["frames"]]
        for a in anim["sets"][0]["anims"]:
            by_name[names[a["frame"]]] = a
    worlds = []
    for f in model["frames"]:
        t, r = list(f["t"]), list(f["r"])
        a = by_name.get(f["name"])
        if a:
            for typ, dt, times, vals in a["keys"]:
                if typ == 1 and dt == 0:
                    r = sample(times, vals, time)
                elif typ == 1 and dt == 10:
                    t = sample(times, vals, time)
        m = local(t, r, f["s"], f["order"])
        worlds.append(matmul(m, worlds[f["parent"]]) if f["parent"] >= 0 else m)
    return worlds


def transform(p, m):
    return [p[0] * m[0][j] + p[1] * m[1][j] + p[2] * m[2][j] + m[3][j] for j in range(3)]


def triangles(model, worlds):
    bones = model["bones"]
    tris = []
    for mesh in model["meshes"]:
        fr = model["frames"][mesh["frame"]]
        for typ, corners in mesh["lists"]:
            pts = []
            for v in corners:
                p = fr["pos"][mesh["pos"][v]]
                if typ == 0:
                    q = transform(p, worlds[mesh["frame"]])
                else:
                    q = [0, 0, 0]
                    for slot, w in fr["pairs"][mesh["pos"][v]]:
                        frame, e = bones[fr["use"][slot]]
                        inv = [[e[0], e[4], e[8], 0], [e[1], e[5], e[9], 0], [e[2], e[6], e[10], 0], [e[3], e[7], e[11], 1]]
                        r = transform(transform(p, inv), worlds[frame])
                        q = [q[k] + w * r[k] for k in range(3)]
                pts.append(q)
            for i in range(0, len(pts), 3):
                tris.append((pts[i:i + 3], mesh["diffuse"]))
    return tris


def render(model, anim, time, path):
    from PIL import Image as PImage, ImageDraw
    worlds = pose(model, anim, time)
    tris = triangles(model, worlds)
    size = 400
    out = PImage.new("RGB", (2 * size, size), (40, 50, 60))
    d = ImageDraw.Draw(out)
    pts = [p for t, _ in tris for p in t]
    if not pts:
        out.save(path)
        return
    lo = [min(p[k] for p in pts) for k in range(3)]
    hi = [max(p[k] for p in pts) for k in range(3)]
    span = max(hi[k] - lo[k] for k in range(3)) or 1
    scale = (size - 40) / span
    for view in (0, 1):  # 0: from the front (-Z side), 1: from the left (+X side)
        def proj(p):
            h = p[0] if view == 0 else -p[2]
            return (size * view + size / 2 + (-h if view == 0 else h) * scale * 0.999,
                    size - 20 - (p[1] - lo[1]) * scale)
        depth = (lambda p: p[2]) if view == 0 else (lambda p: -p[0])
        for tri, col in sorted(tris, key=lambda t: -sum(depth(p) for p in t[0])):
            a, b, c = tri
            n = [(b[1] - a[1]) * (c[2] - a[2]) - (b[2] - a[2]) * (c[1] - a[1]),
                 (b[2] - a[2]) * (c[0] - a[0]) - (b[0] - a[0]) * (c[2] - a[2]),
                 (b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0])]
            ln = math.sqrt(sum(x * x for x in n)) or 1
            light = 0.35 + 0.65 * abs(n[2] / ln if view == 0 else n[0] / ln)
            d.polygon([proj(p) for p in tri], fill=tuple(int(255 * min(1, col[k] * light)) for k in range(3)))
    out.save(path)


# ---- The generated content against what the game asks of it ----

PLAYER_FRAMES = ["Armature", "head", "neck_01", "pelvis", "ball_l", "ball_r", "hand_l", "hand_r"]
ENEMIES = {"tim_1": ("mixamorig6:", "m6"), "tim_2": ("mixamorig6:", "m6"), "claire": ("mixamorig6:", "m6"),
           "fox": ("mixamorig:", "m")}


def read_csv(path):
    with open(path, "rb") as f:
        return [line.split(b",") for line in f.read().split(b"\n") if line]


def check_content(data):
    import glob
    import os
    problems = []

    def need(cond, text):
        if not cond:
            problems.append(text)

    models = {}
    for path in sorted(glob.glob(os.path.join(data, "model", "**", "*.mv1"), recursive=True)):
        try:
            models[os.path.relpath(path, data)] = load(path)
        except (Bad, KeyError, struct.error, ValueError, IndexError) as e:
            problems.append("%s: %s" % (path, e))
    names = lambda m: [f["name"] for f in m["frames"]]

    player = models.get("model/player/player.mv1")
    need(player is not None, "no player model")
    if player:
        for n in PLAYER_FRAMES:
            need(n in names(player), "player lacks frame " + n)
    for rel, m in models.items():
        if rel.startswith("model/player/anim/"):
            need(player and names(m) == names(player), rel + ": frames differ from the player's")
            need(len(m["sets"]) == 1 and m["sets"][0]["anims"], rel + ": no animation set")
    for marker, (prefix, folder) in ENEMIES.items():
        m = models.get("model/enemy/%s.mv1" % marker)
        need(m is not None, "no model for " + marker)
        if not m:
            continue
        root = m["frames"][0]
        need(root["parent"] == -1 and root["t"] == [0, 0, 0] and root["r"] == [0, 0, 0], marker + ": frame 0 not a plain root")
        need(prefix + "HeadTop_End" in names(m), marker + ": no head-top frame")
        # Mesh 0 spans the whole body: the culling and picking box.
        m0 = m["meshes"][0]
        pts = [m["frames"][m0["frame"]]["pos"][i] for i in m0["pos"]]
        need(min(p[1] for p in pts) <= 0 and max(p[1] for p in pts) >= 170, marker + ": mesh 0 is not the body's box")
        for rel, a in models.items():
            if rel.startswith("model/enemy/animation/%s/" % folder):
                need(names(a) == names(m), rel + ": frames differ from " + marker)
        dive = read_csv(os.path.join(data, "model/enemy/animation/csv/%s/DIVE.csv" % folder))
        events = [(float(r[0]), r[1].decode(), r[2].decode().strip()) for r in dive[1:]]
        kinds = [e[1] for e in events]
        need("Dive" in kinds and "AttackCol" in kinds and kinds.index("Dive") < kinds.index("AttackCol"),
             folder + "/DIVE: the leap must come before the attack shape")
        for _, kind, arg in events:
            if kind == "AttackCol":
                frame = int(arg.split("_")[2])
                need(names(m)[frame] == prefix + "Head", marker + ": the attack frame is not the head")
    wear = models.get("model/stage/object/wearbox.mv1")
    need(wear and names(wear)[0] == "pCylinder1", "the wearable box has no root frame pCylinder1")
    sky = models.get("model/sky/sky_0.mv1")
    need(sky and sky["img"].i32(68) >= 1, "the sky has no texture 0")

    # The navigation graph is the one the game builds from frame 0 of the ground: vertices by first use
    # in triangle order, neighbours by shared vertices.
    ground = models.get("model/stage/Ground/Stage0.mv1")
    need(ground is not None, "no ground")
    if ground:
        tris = []
        for mesh in ground["meshes"]:
            if mesh["frame"] != 0:
                continue
            fr = ground["frames"][0]
            for _, corners in mesh["lists"]:
                for i in range(0, len(corners), 3):
                    tris.append([tuple(fr["pos"][mesh["pos"][v]]) for v in corners[i:i + 3]])
        number, verts, polys = {}, [], []
        for t in tris:
            poly = []
            for p in t:
                if p not in number:
                    number[p] = len(verts)
                    verts.append(p)
                poly.append(number[p])
            polys.append(poly)
        rows = read_csv(os.path.join(data, "csv/Stage0.csv"))
        count = int(rows[0][0])
        need(count == len(verts), "Stage0.csv vertex count differs from the ground")
        for i in range(min(count, len(verts))):
            need([float(x) for x in rows[1 + i][1:4]] == list(verts[i]), "Stage0.csv vertex %d differs" % i)
            if problems:
                break
        users = {}
        for k, poly in enumerate(polys):
            for v in poly:
                users.setdefault(v, []).append(k)
        for k, poly in enumerate(polys):
            row = rows[1 + count + k]
            need([int(x) for x in row[1].decode().split("_") if x] == poly, "polygon %d vertices differ" % k)
            expect = []
            for v in poly:
                for q in users[v]:
                    if q != k and q not in expect:
                        expect.append(q)
            need([int(x) for x in row[2:] if x] == expect, "polygon %d neighbours differ" % k)
            if problems:
                break
        flags = open(os.path.join(data, "csv/Stage0_0.bin"), "rb").read()
        need(struct.unpack_from("<i", flags, 0)[0] == len(polys), "Stage0_0.bin polygon count differs")
    for p in problems:
        print("FAIL " + p)
    print("%d models checked, %d problems" % (len(models), len(problems)))
    return not problems


def main():
    cmd = sys.argv[1]
    if cmd == "check-content":
        sys.exit(0 if check_content(sys.argv[2]) else 1)
    if cmd == "check":
        bad = 0
        for p in sys.argv[2:]:
            try:
                m = load(p)
                print("ok   %s: %d frames, %d meshes, %d sets" % (p, len(m["frames"]), len(m["meshes"]), len(m["sets"])))
            except (Bad, KeyError, struct.error, ValueError, IndexError) as e:
                bad += 1
                print("FAIL %s: %s" % (p, e))
        sys.exit(1 if bad else 0)
    if cmd == "frames":
        for k, f in enumerate(load(sys.argv[2])["frames"]):
            print(k, f["name"], f["parent"])
        return
    if cmd == "render":
        model = load(sys.argv[2])
        if len(sys.argv) == 6:
            render(model, load(sys.argv[3]), float(sys.argv[4]), sys.argv[5])
        else:
            render(model, None, 0, sys.argv[3])


if __name__ == "__main__":
    main()
