#!/usr/bin/python3
"""Writes the tests' embedded wave resource: 0.25 s of a 16-bit mono 44100 Hz 440 Hz tone."""
import math
import struct
import sys
import wave

with wave.open(sys.argv[1], "wb") as out:
    out.setnchannels(1)
    out.setsampwidth(2)
    out.setframerate(44100)
    out.writeframes(b"".join(struct.pack("<h", round(12000 * math.sin(2 * math.pi * 440 * i / 44100)))
                             for i in range(11025)))
