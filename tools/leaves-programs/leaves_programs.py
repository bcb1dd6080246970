#!/usr/bin/python3
"""Writes the nine leaves vertex programs from one template, or with "check" compares them.

    leaves_programs.py <shader folder> [check]

Variants: lit, unlit ("NoLighting") and projected shadows ("ProjShadows"), each with the
exponential, squared exponential and linear fog of the leaves' fog register c20.
"""
import pathlib
import sys

HEAD = """\
; Leaves sway ({title}), written by tools/leaves-programs/leaves_programs.py.
; Registers: c0 (0, 0.5, 1, 2), c1.x clock time, c4..c7 world view projection, c8 sine series,
; c10.x range factor, c11..c13 distortion, c14, c15 wave directions, c16 wave speed,
; c17 (4, pi/2, pi, 2 pi), c18, c19 lighting, c20 fog (start, end, 1 / (end - start), density),
; c21..c24 world view, c25.x wave frequency, c26 ambient or c26..c29 shadow projection.
vs.1.1
dcl_position v0
dcl_texcoord0 v7
dcl_texcoord1 v8
; phases a = c14 x + c15 y + time c16 for the position times the wave frequency
mul r0.xy, v0.xy, c25.x
mul r1, c14, r0.x
mad r1, c15, r0.y, r1
mov r3, c1
mad r1, c16, r3.x, r1
; angle = (fraction(a) 1.07 - 0.5) 2 pi
frc r2.xy, r1
frc r3.xy, r1.zwzw
mov r2.zw, r3.xxxy
mul r1, r2, c10.x
add r1, r1, -c0.y
mul r1, r1, c17.w
; four sines by their odd series
mul r2, r1, r1
mul r3, r2, r1
mad r4, r3, c8.x, r1
mul r3, r3, r2
mad r4, r3, c8.y, r4
mul r3, r3, r2
mad r4, r3, c8.z, r4
mul r3, r3, r2
mad r4, r3, c8.w, r4
; displacement, growing with (1 - v) squared from still roots (v = 1)
dp4 r5.x, r4, c11
dp4 r5.y, r4, c12
dp4 r5.z, r4, c13
add r6.x, -v7.y, c0.z
mul r6.x, r6.x, r6.x
mov r7, v0
mad r7.xyz, r5.xyz, r6.x, v0.xyz
dp4 oPos.x, r7, c4
dp4 oPos.y, r7, c5
dp4 oPos.z, r7, c6
dp4 oPos.w, r7, c7
"""

LIT = """\
; colour from the sway: (c19.x, c19.z, c19.x) times -(w . c18) plus c19.y, times the ambient
dp4 r8.x, r4, c18
mad r9.xyz, c19.xzxx, -r8.x, c19.y
mul oD0.xyz, r9.xyz, c26.xyz
mov oD0.w, c26.w
mov oT0, v7
mov oT1, v8
"""

UNLIT = """\
mov oD0, c26
mov oT0, v7
mov oT1, v8
"""

SHADOWS = """\
; the shadow texture's coordinates: the displaced point in camera space through c26..c29
dp4 r8.x, r7, c21
dp4 r8.y, r7, c22
dp4 r8.z, r7, c23
dp4 r8.w, r7, c24
dp4 r9.x, r8, c26
dp4 r9.y, r8, c27
dp4 r9.w, r8, c29
rcp r10.x, r9.w
mul oT1.xy, r9.xy, r10.x
mov oT0, v8
mov oT2, v8
mov oT3, v7
"""

DISTANCE = """\
; fog by the camera distance of the undisplaced point
dp4 r8.x, v0, c21
dp4 r8.y, v0, c22
dp4 r8.z, v0, c23
dp3 r8.w, r8, r8
rsq r8.w, r8.w
rcp r8.w, r8.w
"""

FOG = {
    "FogExp": "mul r8.x, r8.w, c20.w\nexp oFog, -r8.x\n",
    "FogExp2": "mul r8.x, r8.w, c20.w\nmul r8.x, r8.x, r8.x\nexp oFog, -r8.x\n",
    "FogLinear": "add r8.x, -r8.w, c20.y\nmul oFog, r8.x, c20.z\n",
}

VARIANTS = {"": ("lit", LIT), "NoLighting": ("unlit", UNLIT), "ProjShadows": ("projected shadows", SHADOWS)}


def programs():
    for variant, (title, body) in VARIANTS.items():
        for fog, code in FOG.items():
            name = "Leaves%s%s.vsh" % (variant, fog)
            yield name, HEAD.format(title="%s, %s" % (title, fog[3:].lower() or "linear")) + body + DISTANCE + code


def main():
    if len(sys.argv) not in (2, 3) or (len(sys.argv) == 3 and sys.argv[2] != "check"):
        print(__doc__, file=sys.stderr)
        return 2
    folder = pathlib.Path(sys.argv[1])
    stale = []
    for name, text in programs():
        path = folder / name
        if len(sys.argv) == 3:
            if not path.exists() or path.read_text() != text:
                stale.append(name)
        else:
            path.write_text(text)
    for name in stale:
        print("%s differs from its template" % name, file=sys.stderr)
    return 1 if stale else 0


if __name__ == "__main__":
    sys.exit(main())
