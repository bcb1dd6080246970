#!/usr/bin/python3
"""The pictures of scripts/shots.sh: each camera's JPEG in SHOTS as OUT/<camera>.png, OUT/contact.png
(six across, four down, each labelled with its camera) and, with --against OLD, OUT/compare.png:
each camera's picture from OLD and the new one side by side.
Usage: contact-sheet.py SHOTS OUT [--against OLD] -- CAMERA..."""
import os
import sys

from PIL import Image, ImageDraw, ImageFont

THUMB = (320, 180)
LABEL = 22
COLUMNS = 6
BACKGROUND = (24, 24, 28)
INK = (235, 235, 235)


def font():
    for path in ("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",):
        if os.path.exists(path):
            return ImageFont.truetype(path, 14)
    return ImageFont.load_default()


def sheet(cells, columns, cell_width, path):
    """cells: (label, [pictures]) drawn left to right in cell_width-wide cells, a label strip over each."""
    rows = (len(cells) + columns - 1) // columns
    out = Image.new("RGB", (columns * cell_width, rows * (THUMB[1] + LABEL)), BACKGROUND)
    draw = ImageDraw.Draw(out)
    face = font()
    for i, (label, pictures) in enumerate(cells):
        x, y = (i % columns) * cell_width, (i // columns) * (THUMB[1] + LABEL)
        draw.text((x + 4, y + 3), label, fill=INK, font=face)
        for k, picture in enumerate(pictures):
            if picture is not None:
                out.paste(picture.resize(THUMB, Image.LANCZOS), (x + k * THUMB[0], y + LABEL))
    out.save(path)


def main(argv):
    split = argv.index("--")
    options, cameras = argv[1:split], argv[split + 1:]
    shots, out = options[0], options[1]
    against = options[options.index("--against") + 1] if "--against" in options else None
    new = {}
    for camera in cameras:
        picture = Image.open(os.path.join(shots, camera + ".jpg")).convert("RGB")
        picture.save(os.path.join(out, camera + ".png"))
        new[camera] = picture
    sheet([(camera, [new[camera]]) for camera in cameras], COLUMNS, THUMB[0], os.path.join(out, "contact.png"))
    if against:
        cells = []
        for camera in cameras:
            old_path = os.path.join(against, camera + ".png")
            old = Image.open(old_path).convert("RGB") if os.path.exists(old_path) else None
            cells.append((camera + ("  old | new" if old else "  (no old picture) | new"), [old, new[camera]]))
        sheet(cells, COLUMNS // 2 + 1, 2 * THUMB[0] + 8, os.path.join(out, "compare.png"))


if __name__ == "__main__":
    main(sys.argv)
