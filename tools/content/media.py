#!/usr/bin/env python3
"""Textures (PNG, through PIL) and sounds (PCM WAV) of the sample content.

Usage: media.py <output root>; files go below <root>/data. Deterministic: the same script gives the
same bytes. The sound files the game opens as ".mp3" hold WAV data: its decoder recognises content,
not names.
"""
import math
import os
import random
import struct
import sys
import wave

from PIL import Image, ImageDraw, ImageFilter, ImageFont

FONT = "/usr/share/fonts/opentype/noto/NotoSansCJK-Bold.ttc"
ROOT = "."


def out(path):
    full = os.path.join(ROOT, path)
    os.makedirs(os.path.dirname(full), exist_ok=True)
    return full


def save(img, path):
    img.save(out(path), optimize=False)


def font(size):
    return ImageFont.truetype(FONT, size, index=0)


def text_image(w, h, lines, fill=(255, 255, 255, 255), outline=(0, 0, 0, 255), stroke=4):
    """Transparent image with centred lines of (text, size)."""
    img = Image.new("RGBA", (w, h), (0, 0, 0, 0))
    d = ImageDraw.Draw(img)
    heights = [size * 1.25 for _, size in lines]
    y = (h - sum(heights)) / 2
    for (text, size), lh in zip(lines, heights):
        f = font(size)
        d.text((w / 2, y + lh / 2), text, font=f, fill=fill, anchor="mm", stroke_width=stroke, stroke_fill=outline)
        y += lh
    return img


def vignette(w, h, colour, inner, power, max_alpha):
    img = Image.new("RGBA", (w, h))
    px = img.load()
    for y in range(h):
        for x in range(w):
            dx, dy = (x - w / 2) / (w / 2), (y - h / 2) / (h / 2)
            r = math.sqrt(dx * dx + dy * dy) / math.sqrt(2)
            a = 0 if r < inner else min(1.0, ((r - inner) / (1 - inner)) ** power)
            px[x, y] = colour + (int(a * max_alpha),)
    return img


# ---- UI textures ----

def ui_textures():
    T = "data/texture/"
    title = text_image(1100, 340, [("UMBRAQUILL", 150), ("アンブラクイル  影の中を進め", 44)],
                       fill=(230, 235, 255, 255), outline=(20, 10, 40, 255), stroke=6)
    save(title, T + "title.png")

    # A ghostly face: pale oval, hollow eyes, a thin mouth, soft edges.
    face = Image.new("RGBA", (400, 500), (0, 0, 0, 0))
    d = ImageDraw.Draw(face)
    d.ellipse((60, 40, 340, 470), fill=(225, 230, 240, 255))
    d.ellipse((120, 180, 185, 260), fill=(10, 0, 10, 255))
    d.ellipse((215, 180, 280, 260), fill=(10, 0, 10, 255))
    d.ellipse((145, 205, 160, 225), fill=(220, 20, 20, 255))
    d.ellipse((240, 205, 255, 225), fill=(220, 20, 20, 255))
    d.arc((150, 330, 250, 400), 200, 340, fill=(40, 0, 10, 255), width=6)
    save(face.filter(ImageFilter.GaussianBlur(3)), T + "timFace.png")

    save(text_image(900, 90, [("Press P or any button to start", 48)]), T + "start.png")

    # Loading icon: four frames of a small hatted figure walking.
    strip = Image.new("RGBA", (512, 128), (0, 0, 0, 0))
    d = ImageDraw.Draw(strip)
    for f in range(4):
        ox = 128 * f
        swing = [-18, 0, 18, 0][f]
        d.rectangle((ox + 52, 14, ox + 76, 22), fill=(30, 30, 35, 255))       # hat brim
        d.rectangle((ox + 57, 0, ox + 71, 16), fill=(30, 30, 35, 255))        # hat
        d.ellipse((ox + 52, 20, ox + 76, 48), fill=(230, 230, 236, 255))      # head
        d.ellipse((ox + 57, 30, ox + 61, 35), fill=(220, 20, 20, 255))
        d.ellipse((ox + 67, 30, ox + 71, 35), fill=(220, 20, 20, 255))
        d.rectangle((ox + 54, 48, ox + 74, 88), fill=(40, 40, 48, 255))       # body
        d.line((ox + 60, 88, ox + 60 + swing, 124), fill=(25, 25, 30, 255), width=8)
        d.line((ox + 68, 88, ox + 68 - swing, 124), fill=(25, 25, 30, 255), width=8)
        d.line((ox + 56, 52, ox + 56 - swing, 84), fill=(40, 40, 48, 255), width=6)
        d.line((ox + 72, 52, ox + 72 + swing, 84), fill=(40, 40, 48, 255), width=6)
    save(strip, T + "tim.png")

    # Loading background: dark mist that repeats every 1600 pixels across.
    w, h = 1600, 900
    back = Image.new("RGB", (w, h))
    px = back.load()
    for y in range(h):
        for x in range(w):
            t = 2 * math.pi * x / w
            m = 0.5 + 0.25 * math.sin(t * 2 + y / 140.0) + 0.25 * math.sin(t * 5 - y / 90.0)
            g = y / h
            px[x, y] = (int(10 + 25 * m * g), int(8 + 20 * m * g), int(30 + 50 * m))
    save(back, T + "loadBack.png")

    save(text_image(700, 200, [("CLEAR", 150)], fill=(255, 230, 90, 255), outline=(80, 40, 0, 255), stroke=6),
         T + "result.png")

    # Digits 1..9 then 0 in ten cells.
    num = Image.new("RGBA", (1600, 240), (0, 0, 0, 0))
    d = ImageDraw.Draw(num)
    for i, ch in enumerate("1234567890"):
        d.text((160 * i + 80, 120), ch, font=font(200), fill=(255, 255, 255, 255), anchor="mm",
               stroke_width=6, stroke_fill=(0, 0, 0, 255))
    save(num, T + "num.png")
    dot = Image.new("RGBA", (32, 32), (0, 0, 0, 0))
    ImageDraw.Draw(dot).ellipse((8, 8, 24, 24), fill=(255, 255, 255, 255), outline=(0, 0, 0, 255), width=2)
    save(dot, T + "dot.png")

    # Inside the box: brown edges closing in; caught: a red rim.
    save(vignette(1600, 900, (70, 45, 20), 0.35, 1.5, 235), T + "haze.png")
    save(vignette(1600, 900, (200, 0, 0), 0.45, 1.2, 200), T + "damage.png")

    # "Shake the stick": four frames of a stick tilted left, centre, right, centre.
    stick = Image.new("RGBA", (800, 200), (0, 0, 0, 0))
    d = ImageDraw.Draw(stick)
    for f, tilt in enumerate([-40, 0, 40, 0]):
        ox = 200 * f
        d.ellipse((ox + 50, 120, ox + 150, 170), fill=(60, 60, 70, 255), outline=(255, 255, 255, 255), width=3)
        d.line((ox + 100, 145, ox + 100 + tilt, 60), fill=(220, 220, 230, 255), width=12)
        d.ellipse((ox + 80 + tilt, 40, ox + 120 + tilt, 80), fill=(230, 60, 60, 255))
        d.text((ox + 100, 185), "SHAKE!", font=font(26), fill=(255, 255, 255, 255), anchor="mm",
               stroke_width=3, stroke_fill=(0, 0, 0, 255))
    save(stick, T + "stick.png")

    # Pointer around the screen centre: a wedge at the top of a square image (the image turns about its
    # centre, so the tip points at the enemy).
    find = Image.new("RGBA", (400, 400), (0, 0, 0, 0))
    d = ImageDraw.Draw(find)
    d.polygon([(200, 10), (170, 70), (230, 70)], fill=(255, 255, 255, 255), outline=(0, 0, 0, 255))
    save(find, T + "find.png")

    for name, ch, colour in (("question", "?", (255, 230, 60, 255)), ("exclamation", "!", (255, 60, 40, 255))):
        img = Image.new("RGBA", (128, 128), (0, 0, 0, 0))
        ImageDraw.Draw(img).text((64, 64), ch, font=font(120), fill=colour, anchor="mm", stroke_width=6,
                                 stroke_fill=(0, 0, 0, 255))
        save(img, T + name + ".png")

    for n, phase in ((1, 0.0), (2, math.pi / 5)):
        img = Image.new("RGBA", (256, 256), (0, 0, 0, 0))
        d = ImageDraw.Draw(img)
        for k in range(5):
            a = phase + 2 * math.pi * k / 5
            cx, cy = 128 + 90 * math.cos(a), 128 + 40 * math.sin(a)
            pts = []
            for i in range(10):
                r = 20 if i % 2 == 0 else 8
                b = -math.pi / 2 + math.pi * i / 5
                pts.append((cx + r * math.cos(b), cy + r * math.sin(b)))
            d.polygon(pts, fill=(255, 240, 80, 255), outline=(120, 80, 0, 255))
        save(img, T + "stun_%d.png" % n)

    dead_back = Image.new("RGBA", (1600, 900), (0, 0, 0, 0))
    d = ImageDraw.Draw(dead_back)
    for y in range(900):
        d.line((0, y, 1600, y), fill=(40 + y * 40 // 900, 0, 0, 230))
    save(dead_back, T + "deadBack.png")
    save(text_image(1000, 220, [("GAME OVER", 160)], fill=(230, 30, 30, 255), outline=(20, 0, 0, 255), stroke=6),
         T + "dead.png")

    goal = Image.new("RGBA", (256, 128), (0, 0, 0, 0))
    d = ImageDraw.Draw(goal)
    d.polygon([(64, 14), (104, 64), (64, 114), (24, 64)], fill=(80, 255, 120, 255), outline=(0, 60, 20, 255))
    d.text((64, 64), "G", font=font(48), fill=(0, 60, 20, 255), anchor="mm")
    d.ellipse((138, 10, 246, 118), outline=(80, 255, 120, 255), width=8)
    save(goal, T + "goalTarget.png")

    # Compass strip: two frame widths cover a full turn; facing +Z (yaw 0) reads N in the middle of the
    # first frame.
    fw, fh = 400, 48
    comp = Image.new("RGBA", (2 * fw, fh), (0, 0, 0, 140))
    d = ImageDraw.Draw(comp)
    for deg in range(-180, 180, 15):
        x = fw / 2 + fw * deg / 180.0
        x = x % (2 * fw)
        major = deg % 90 == 0
        d.line((x, 34 if major else 40, x, fh), fill=(255, 255, 255, 255), width=3 if major else 1)
    for label, deg in (("N", 0), ("E", 90), ("S", 180), ("W", -90)):
        x = (fw / 2 + fw * deg / 180.0) % (2 * fw)
        for xx in (x, x - 2 * fw, x + 2 * fw):
            d.text((xx, 17), label, font=font(26), fill=(255, 220, 80, 255), anchor="mm",
                   stroke_width=2, stroke_fill=(0, 0, 0, 255))
    save(comp, T + "direction.png")

    save(text_image(1000, 170, [("Reach the goal", 90), ("ゴールを目指せ", 44)]), T + "startStr.png")
    for name, label in (("titleButton", "TITLE"), ("replayButton", "RETRY")):
        img = Image.new("RGBA", (360, 90), (0, 0, 0, 0))
        d = ImageDraw.Draw(img)
        d.rounded_rectangle((2, 2, 357, 87), 18, fill=(30, 30, 60, 220), outline=(220, 220, 255, 255), width=4)
        d.text((180, 45), label, font=font(48), fill=(255, 255, 255, 255), anchor="mm")
        save(img, T + name + ".png")
    sel = Image.new("RGBA", (64, 64), (0, 0, 0, 0))
    ImageDraw.Draw(sel).polygon([(6, 6), (58, 32), (6, 58), (18, 32)], fill=(255, 220, 60, 255),
                                outline=(0, 0, 0, 255))
    save(sel, T + "select.png")


# ---- Model textures ----

def model_textures():
    rng = random.Random(7)
    # Ground: worn paving stones, 256 pixels for 400 units, tiling.
    g = Image.new("RGB", (256, 256))
    d = ImageDraw.Draw(g)
    for y in range(0, 256, 64):
        for x in range(0, 256, 64):
            v = rng.randint(70, 95)
            d.rectangle((x, y, x + 63, y + 63), fill=(v, v + 6, v - 4), outline=(40, 44, 38))
    px = g.load()
    for _ in range(6000):
        x, y = rng.randrange(256), rng.randrange(256)
        r, gg, b = px[x, y]
        k = rng.randint(-12, 12)
        px[x, y] = (r + k, gg + k, b + k)
    save(g, "data/model/stage/Ground/ground.png")

    # Bricks: 4 rows of staggered bricks, tiling.
    b = Image.new("RGB", (256, 256), (120, 115, 110))
    d = ImageDraw.Draw(b)
    for row in range(8):
        off = 32 if row % 2 else 0
        for col in range(-1, 4):
            x = col * 64 + off
            v = rng.randint(-15, 15)
            d.rectangle((x + 2, row * 32 + 2, x + 62, row * 32 + 30), fill=(150 + v, 70 + v // 2, 55 + v // 2))
    save(b, "data/model/stage/object/brick.png")

    c = Image.new("RGB", (256, 256), (150, 105, 60))
    d = ImageDraw.Draw(c)
    for i in range(0, 256, 32):
        d.line((0, i, 256, i), fill=(110, 75, 40), width=3)
    d.rectangle((0, 0, 255, 255), outline=(90, 60, 30), width=18)
    d.line((18, 18, 238, 238), fill=(100, 68, 35), width=16)
    d.line((238, 18, 18, 238), fill=(100, 68, 35), width=16)
    save(c, "data/model/stage/object/crate.png")

    k = Image.new("RGB", (256, 256), (196, 160, 110))
    d = ImageDraw.Draw(k)
    for i in range(0, 256, 6):
        d.line((i, 0, i, 256), fill=(186, 150, 102))
    d.rectangle((0, 116, 255, 140), fill=(210, 190, 150))
    d.text((128, 70), "FRAGILE", font=font(30), fill=(150, 40, 30), anchor="mm")
    save(k, "data/model/stage/object/cardboard.png")

    # Night sky: dark at the top, dim blue at the horizon, stars; repeats across.
    s = Image.new("RGB", (512, 512))
    d = ImageDraw.Draw(s)
    for y in range(512):
        t = y / 511.0
        d.line((0, y, 512, y), fill=(int(5 + 25 * t), int(5 + 30 * t), int(20 + 70 * t)))
    for _ in range(300):
        x, y = rng.randrange(512), rng.randrange(300)
        v = rng.randint(150, 255)
        s.putpixel((x, y), (v, v, v))
    save(s, "data/model/sky/sky.png")


# ---- Sounds ----

RATE = 22050


def write_wav(path, samples, rate=RATE):
    with wave.open(out(path), "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(b"".join(struct.pack("<h", max(-32767, min(32767, int(v * 32767)))) for v in samples))


def noise(rng, n, cutoff):
    """White noise through a one-pole low-pass (cutoff 0..1)."""
    y, outp = 0.0, []
    for _ in range(n):
        y += cutoff * (rng.uniform(-1, 1) - y)
        outp.append(y)
    peak = max(abs(v) for v in outp) or 1
    return [v / peak for v in outp]


def envelope(n, attack, decay):
    return [min(1.0, i / max(1, attack)) * math.exp(-i / max(1, decay)) for i in range(n)]


def footstep(rng, length, cutoff, gain, thump):
    n = int(RATE * length)
    nz = noise(rng, n, cutoff)
    env = envelope(n, int(RATE * 0.003), RATE * length / 5)
    return [gain * (0.7 * nz[i] + thump * math.sin(2 * math.pi * 90 * i / RATE)) * env[i] for i in range(n)]


def tone(freq, length, gain=0.5, decay=None):
    n = int(RATE * length)
    d = decay or length
    return [gain * math.sin(2 * math.pi * freq * i / RATE) * math.exp(-i / (RATE * d)) for i in range(n)]


def mix(*tracks):
    n = max(len(t) for t in tracks)
    return [sum(t[i] for t in tracks if i < len(t)) for i in range(n)]


def sounds():
    rng = random.Random(11)
    P = "data/sound/SE/Player/"
    steps = {
        "foot_walk": (0.12, 0.25, 0.6, 0.5),
        "foot_run": (0.10, 0.35, 0.8, 0.6),
        "crouch_walk": (0.10, 0.12, 0.3, 0.3),
        "crouch_run": (0.10, 0.2, 0.45, 0.4),
        "cover_walk": (0.16, 0.5, 0.35, 0.1),
        "cover_run": (0.14, 0.6, 0.5, 0.15),
    }
    for name, (length, cutoff, gain, thump) in steps.items():
        for k in range(3):
            write_wav(P + "%s%d.wav" % (name, k), footstep(rng, length * (0.9 + 0.1 * k), cutoff * (0.9 + 0.1 * k),
                                                            gain, thump))

    # Title ambience: a 4-second loop (whole cycles of every part) of a low drone and wind.
    n = RATE * 4
    wind = noise(rng, n, 0.02)
    drone = [0.25 * math.sin(2 * math.pi * 55 * i / RATE) + 0.15 * math.sin(2 * math.pi * 82.5 * i / RATE) *
             (0.6 + 0.4 * math.sin(2 * math.pi * 0.5 * i / RATE)) for i in range(n)]
    fade = 2000
    wind = [wind[i] * (min(1, i / fade, (n - i) / fade)) for i in range(n)]
    write_wav("data/sound/SE/Title/titleBack.mp3", [d + 0.25 * w for d, w in zip(drone, wind)])
    for k, length in ((1, 2.5), (2, 3.0)):
        m = int(RATE * length)
        crack = noise(rng, m, 0.5 if k == 1 else 0.3)
        rumble = noise(rng, m, 0.01)
        env = envelope(m, 50, RATE * 0.5)
        write_wav("data/sound/SE/Title/thunder_%d.mp3" % k,
                  [0.7 * env[i] * (0.5 * crack[i] * math.exp(-i / (RATE * 0.15)) + rumble[i]) for i in range(m)])
    write_wav("data/sound/SE/Free/button.mp3", tone(1200, 0.08, 0.6, 0.02))
    write_wav("data/sound/SE/Player/damage.mp3",
              mix([0.7 * math.sin(2 * math.pi * (120 - 200 * i / RATE) * i / RATE) * math.exp(-i / (RATE * 0.12))
                   for i in range(int(RATE * 0.4))], [0.4 * v for v in footstep(rng, 0.2, 0.3, 1, 0)]))
    write_wav("data/sound/SE/Enemy/surprised.mp3",
              mix(tone(660, 0.6, 0.35, 0.3), [0] * int(RATE * 0.08) + tone(990, 0.5, 0.35, 0.25)))
    # Chase theme: 4 s at 120 beats a minute, a pulsing bass and a stabbing figure; loops seamlessly.
    n = RATE * 4
    beat = RATE // 2
    bass = [0.45 * math.sin(2 * math.pi * 55 * i / RATE) * math.exp(-(i % (beat // 2)) / (RATE * 0.08)) for i in range(n)]
    notes = [220, 233.08, 220, 207.65, 220, 233.08, 261.63, 246.94]
    stab = []
    for k, f in enumerate(notes):
        seg = tone(f, 0.5, 0.25, 0.1)
        stab += seg[:beat]
    write_wav("data/sound/JINGLE/Enemy/chase_1.mp3", mix(bass, stab))
    over = []
    for f in (392, 311.13, 261.63, 196):
        over += tone(f, 0.45, 0.4, 0.3)
    over += tone(130.81, 1.2, 0.4, 0.6)
    write_wav("data/sound/JINGLE/Free/gameOver.mp3", over)


def main():
    global ROOT
    if len(sys.argv) != 2:
        sys.exit("usage: media.py <output root>")
    ROOT = sys.argv[1]
    ui_textures()
    model_textures()
    sounds()


if __name__ == "__main__":
    main()
