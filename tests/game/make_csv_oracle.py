#!/usr/bin/env python3
"""Writes the cells of a CSV file as Python's csv module reads them, as the game's CSV tests' oracle.

The file is read byte for byte (latin-1 maps bytes to code points one to one). The game's reader drops
the CR before every LF, also inside quoted cells, so CR LF inside a cell becomes LF here too.
Output: u32 row count, then per row a u32 cell count and per cell a u32 byte length and the bytes
(little-endian).
"""
import csv
import struct
import sys


def main():
    source, target = sys.argv[1], sys.argv[2]
    with open(source, newline='', encoding='latin-1') as f:
        rows = list(csv.reader(f))
    out = [struct.pack('<I', len(rows))]
    for row in rows:
        out.append(struct.pack('<I', len(row)))
        for cell in row:
            data = cell.replace('\r\n', '\n').encode('latin-1')
            out.append(struct.pack('<I', len(data)))
            out.append(data)
    with open(target, 'wb') as f:
        f.write(b''.join(out))


if __name__ == '__main__':
    main()
