#!/usr/bin/python3
"""Draws the library's built-in 8 x 16 ASCII glyph sheet: 128 cells, 16 across and 8 down, glyph n in
column n % 16 and row n // 16, white on magenta (the transparent colour), as a 24-bit BMP.
The printable codes come from the misc-fixed 8x13 bitmap font, placed 2 pixels down in each cell."""
import gzip, sys
from PIL import Image, PcfFontFile, ImageDraw, ImageFont
import io, tempfile, os

src, out = sys.argv[1], sys.argv[2]
with gzip.open(src, 'rb') as f:
    pcf = PcfFontFile.PcfFontFile(io.BytesIO(f.read()))
tmp = tempfile.mkdtemp()
pcf.save(os.path.join(tmp, 'fixed'))
font = ImageFont.load(os.path.join(tmp, 'fixed.pil'))
sheet = Image.new('RGB', (128, 128), (255, 0, 255))
draw = ImageDraw.Draw(sheet)
for n in range(33, 127):
    x, y = (n % 16) * 8, (n // 16) * 16
    draw.text((x, y + 2), chr(n), font=font, fill=(255, 255, 255))
sheet.save(out, 'BMP')
