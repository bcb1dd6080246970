#!/usr/bin/python3
"""Writes a version resource: a VS_VERSIONINFO block holding the fixed file information.

Usage: make_version_resource.py OUT MAJOR.MINOR.BUILD.REVISION
The file is rewritten only when its bytes change.
"""
import os
import struct
import sys


def version_block(numbers):
    major, minor, build, revision = numbers
    fixed = struct.pack(
        "<13I",
        0xFEEF04BD,                 # signature
        0x00010000,                 # structure version 1.0
        (major << 16) | minor,      # file version
        (build << 16) | revision,
        (major << 16) | minor,      # product version
        (build << 16) | revision,
        0x3F,                       # flags mask
        0,                          # flags
        0x00040004,                 # VOS_NT_WINDOWS32
        1,                          # VFT_APP
        0,
        0, 0)                       # no date
    key = "VS_VERSION_INFO\0".encode("utf-16-le")
    header_length = 6 + len(key)
    padding = (-header_length) % 4
    length = header_length + padding + len(fixed)
    return struct.pack("<3H", length, len(fixed), 0) + key + b"\0" * padding + fixed


def main():
    out, text = sys.argv[1], sys.argv[2]
    numbers = [int(part) for part in text.split(".")]
    if len(numbers) != 4 or any(n < 0 or n > 0xFFFF for n in numbers):
        sys.exit("version must be four numbers 0..65535: " + text)
    data = version_block(numbers)
    if os.path.exists(out):
        with open(out, "rb") as f:
            if f.read() == data:
                return
    os.makedirs(os.path.dirname(out), exist_ok=True)
    with open(out + ".tmp", "wb") as f:
        f.write(data)
    os.replace(out + ".tmp", out)


if __name__ == "__main__":
    main()
