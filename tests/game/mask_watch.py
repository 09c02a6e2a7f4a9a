#!/usr/bin/env python3
"""Waits until a window presents a picture in which most pixels of a mask are lit.

Usage: mask_watch.py WINDOW MASK X Y SECONDS OUT WX WY WW WH

MASK is a binary PGM (P5) laid on the screen with its top left corner at X, Y (root coordinates);
its pixels of 128 or more are the ones looked at. A screen pixel is lit when its Rec. 709 luma of the
sRGB values is over 60% (ImageMagick's "-colorspace gray -threshold 60%"); the picture is the one
looked for when more than 80% of the mask's pixels are lit. The screen is read at the start and
after every drawing the window's damage reports announce, the reports queued meanwhile taken
together: a text that is shown for a second or two is seen however slow the frames are, where
screenshots taken one after another by separate programs can each fall between its pictures.
When found, the window's area WX, WY, WW x WH of the screen is written to OUT as a PPM picture and
the exit code is 0; 1 when SECONDS pass first, the window goes, or at an X error.
"""
import ctypes
import os
import select
import sys
import time

sys.dont_write_bytecode = True  # the import below would write a cache into the checkout
from frame_watch import DESTROY_NOTIFY, XEvent, watch_damage

Z_PIXMAP = 2
LSB_FIRST = 0
ALL_PLANES = ctypes.c_ulong(-1).value
LIT_LUMA = 0.6 * 255
LIT_SHARE = 0.8


class XImage(ctypes.Structure):
    # The leading fields of Xlib's XImage, up to the colour masks (the rest is not read here).
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int), ("format", ctypes.c_int),
                ("data", ctypes.c_void_p), ("byte_order", ctypes.c_int), ("bitmap_unit", ctypes.c_int),
                ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int), ("depth", ctypes.c_int),
                ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int), ("red_mask", ctypes.c_ulong),
                ("green_mask", ctypes.c_ulong), ("blue_mask", ctypes.c_ulong)]


def read_pgm(path):
    """The width, height and bytes of a binary 8-bit PGM."""
    with open(path, "rb") as f:
        raw = f.read()
    fields, at = [], 0
    while len(fields) < 4:
        while raw[at:at + 1].isspace():
            at += 1
        if raw[at:at + 1] == b"#":
            at = raw.index(b"\n", at)
            continue
        end = at
        while not raw[end:end + 1].isspace():
            end += 1
        fields.append(raw[at:end])
        at = end
    if fields[0] != b"P5" or int(fields[3]) != 255:
        sys.exit("mask_watch: %s is not an 8-bit binary PGM" % path)
    width, height = int(fields[1]), int(fields[2])
    pixels = raw[at + 1:at + 1 + width * height]
    if len(pixels) != width * height:
        sys.exit("mask_watch: %s is cut short" % path)
    return width, height, pixels


class Screen:
    def __init__(self, x11, display):
        self.x11 = x11
        self.display = display
        x11.XDefaultRootWindow.restype = ctypes.c_ulong
        x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x11.XGetImage.restype = ctypes.POINTER(XImage)
        x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                  ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        x11.XFree.argtypes = [ctypes.c_void_p]
        self.root = x11.XDefaultRootWindow(display)

    def read(self, x, y, width, height):
        """The rectangle's rows as bytes, its bytes per row and the byte offsets of red, green and blue."""
        image = self.x11.XGetImage(self.display, self.root, x, y, width, height, ALL_PLANES, Z_PIXMAP)
        if not image:
            sys.exit("mask_watch: the screen could not be read at %d,%d %dx%d" % (x, y, width, height))
        head = image.contents
        try:
            if head.bits_per_pixel != 32 or head.byte_order != LSB_FIRST:
                sys.exit("mask_watch: %d bits a pixel in byte order %d" % (head.bits_per_pixel, head.byte_order))
            channels = [(mask & -mask).bit_length() // 8 for mask in (head.red_mask, head.green_mask, head.blue_mask)]
            return ctypes.string_at(head.data, head.bytes_per_line * height), head.bytes_per_line, channels
        finally:
            self.x11.XFree(head.data)
            self.x11.XFree(image)


def main():
    window = int(sys.argv[1], 0)
    mask_width, mask_height, mask = read_pgm(sys.argv[2])
    x, y, seconds = int(sys.argv[3]), int(sys.argv[4]), float(sys.argv[5])
    out = sys.argv[6]
    wx, wy, ww, wh = (int(v) for v in sys.argv[7:11])
    deadline = time.monotonic() + seconds

    x11, display, damage_notify = watch_damage(window, error_exit=1)
    x11.XPending.argtypes = [ctypes.c_void_p]
    x11.XConnectionNumber.argtypes = [ctypes.c_void_p]
    screen = Screen(x11, display)
    looked = [(i // mask_width, i % mask_width) for i in range(mask_width * mask_height) if mask[i] >= 128]
    if not looked:
        sys.exit("mask_watch: the mask is empty")
    allowed_dark = len(looked) - int(LIT_SHARE * len(looked))

    def shown():
        data, stride, (r, g, b) = screen.read(x, y, mask_width, mask_height)
        dark = 0
        for row, column in looked:
            at = row * stride + column * 4
            if 0.2126 * data[at + r] + 0.7152 * data[at + g] + 0.0722 * data[at + b] <= LIT_LUMA:
                dark += 1
                if dark >= allowed_dark:
                    return False
        return True

    def keep_window():
        data, stride, (r, g, b) = screen.read(wx, wy, ww, wh)
        rgb = bytearray(ww * wh * 3)
        for row in range(wh):
            line = data[row * stride:row * stride + ww * 4]
            rgb[row * ww * 3 + 0:(row + 1) * ww * 3:3] = line[r::4]
            rgb[row * ww * 3 + 1:(row + 1) * ww * 3:3] = line[g::4]
            rgb[row * ww * 3 + 2:(row + 1) * ww * 3:3] = line[b::4]
        with open(out + ".part", "wb") as f:
            f.write(b"P6\n%d %d\n255\n" % (ww, wh))
            f.write(rgb)
        os.replace(out + ".part", out)

    event = XEvent()
    drawn = True
    while True:
        if drawn and shown():
            keep_window()
            return 0
        remaining = deadline - time.monotonic()
        if remaining <= 0:
            return 1
        if not x11.XPending(display):
            select.select([x11.XConnectionNumber(display)], [], [], remaining)
        drawn = False
        while x11.XPending(display):
            x11.XNextEvent(display, ctypes.byref(event))
            if event.type == DESTROY_NOTIFY:
                return 1
            drawn = drawn or event.type == damage_notify


if __name__ == "__main__":
    sys.exit(main())
