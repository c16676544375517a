#!/usr/bin/env python3
"""Writes a copy of a PNG whose zlib checksum (the last four bytes of its IDAT
data) is wrong while every chunk's CRC is right: only zlib can tell.
    png_with_bad_checksum.py IN.png OUT.png"""
import struct
import sys
import zlib

data = bytearray(open(sys.argv[1], "rb").read())
at, last_idat = 8, None
while at + 12 <= len(data):
    length, kind = struct.unpack(">I4s", data[at:at + 8])
    if kind == b"IDAT":
        last_idat = (at, length)
    at += 12 + length
at, length = last_idat
data[at + 8 + length - 1] ^= 0xFF
data[at + 8 + length:at + 12 + length] = struct.pack(">I", zlib.crc32(bytes(data[at + 4:at + 8 + length])))
open(sys.argv[2], "wb").write(data)
