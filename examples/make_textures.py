#!/usr/bin/env python3
"""Makes the example textures in textures/: each image is computed here pixel
by pixel, written as a binary PPM and compressed to JPEG with ImageMagick's
`convert` (installed by scripts/setup.sh).

    examples/make_textures.py          # rewrites every texture

Textures are mapped with v = 1 at the top row of the file. The environment map
is an equirectangular panorama: its top row is straight up (+z), its bottom
row straight down, and u runs once round the z axis from +x towards +y.
"""

import math
import os
import subprocess
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "textures")


def save(name, width, height, pixel, quality=92):
    """pixel(x, y) -> (r, g, b) in 0..1, y = 0 the top row."""
    data = bytearray()
    for y in range(height):
        for x in range(width):
            for c in pixel(x, y):
                data.append(max(0, min(255, int(c * 255 + 0.5))))
    with tempfile.NamedTemporaryFile(suffix=".ppm", delete=False) as f:
        f.write(b"P6\n%d %d\n255\n" % (width, height))
        f.write(bytes(data))
        ppm = f.name
    try:
        out = os.path.join(OUT, name)
        subprocess.run(["convert", ppm, "-quality", str(quality), "-sampling-factor", "1x1",
                        "-strip", out], check=True)
        print("wrote", os.path.relpath(out, HERE))
    finally:
        os.unlink(ppm)


def mix(a, b, t):
    return tuple(a[i] + (b[i] - a[i]) * t for i in range(3))


def smooth(e0, e1, x):
    t = max(0.0, min(1.0, (x - e0) / (e1 - e0)))
    return t * t * (3 - 2 * t)


def checker(x, y):
    """8 x 8 tiles of cream and slate with a thin dark seam."""
    size = 32
    tile = ((x // size) + (y // size)) % 2
    base = (0.92, 0.86, 0.72) if tile == 0 else (0.30, 0.34, 0.42)
    seam = min(x % size, y % size, size - 1 - x % size, size - 1 - y % size)
    if seam == 0:
        base = mix(base, (0.1, 0.1, 0.1), 0.5)
    return base


def sky(x, y, width=512, height=256):
    """Zenith blue to a pale horizon, a sun, and a chequered ground below."""
    u = (x + 0.5) / width
    v = 1 - (y + 0.5) / height          # 1 up, 0 down
    elevation = (v - 0.5) * math.pi    # -pi/2 .. pi/2
    azimuth = u * 2 * math.pi
    if elevation >= 0:
        t = smooth(0.0, 1.0, elevation / (math.pi / 2)) ** 0.6
        col = mix((0.93, 0.90, 0.82), (0.16, 0.36, 0.78), t)
        # Sun at azimuth 215 degrees, elevation 35 degrees
        sun_az, sun_el = math.radians(215), math.radians(35)
        d = (math.cos(elevation) * math.cos(azimuth), math.cos(elevation) * math.sin(azimuth),
             math.sin(elevation))
        s = (math.cos(sun_el) * math.cos(sun_az), math.cos(sun_el) * math.sin(sun_az),
             math.sin(sun_el))
        cosang = sum(d[i] * s[i] for i in range(3))
        glow = smooth(0.96, 1.0, cosang)
        col = mix(col, (1.0, 0.97, 0.85), 0.45 * glow)
        if cosang > 0.9992:
            col = (1.0, 1.0, 0.95)
        return col
    # Ground: tiles in perspective seen from 1 unit above, fading into haze
    depth = 1 / max(math.tan(-elevation), 1e-3)
    gx, gy = depth * math.cos(azimuth), depth * math.sin(azimuth)
    tile = (math.floor(gx) + math.floor(gy)) % 2
    col = (0.36, 0.46, 0.26) if tile == 0 else (0.50, 0.58, 0.34)
    haze = smooth(0.0, 1.0, min(depth / 25, 1))
    return mix(col, (0.80, 0.80, 0.74), haze)


def globe(x, y, width=256, height=128):
    """Latitude and longitude lines over bands, for the sphere mapping."""
    u = (x + 0.5) / width
    v = 1 - (y + 0.5) / height
    band = int(v * 6)
    cols = [(0.85, 0.25, 0.2), (0.95, 0.6, 0.2), (0.95, 0.9, 0.35), (0.35, 0.75, 0.35),
            (0.25, 0.5, 0.9), (0.55, 0.3, 0.8)]
    col = cols[min(band, 5)]
    if (x % (width // 12)) < 2 or (y % (height // 6)) < 2:
        col = (0.12, 0.12, 0.12)
    if u < 1 / 24:  # a white stripe marks u = 0, the +x direction
        col = (1.0, 1.0, 1.0)
    return col


def dimples(x, y, size=128):
    """A grid of round dimples: grey is flat, light and dark tilt the normal."""
    cell = size // 8
    cx, cy = x % cell - cell / 2 + 0.5, y % cell - cell / 2 + 0.5
    r = math.hypot(cx, cy) / (cell / 2)
    if r >= 0.9:
        return (0.5, 0.5, 0.5)
    # Slope of a bowl, as a colour around grey
    k = 0.5 * math.sin(r / 0.9 * math.pi)
    return (0.5 + k * cx / (cell / 2), 0.5 + k * cy / (cell / 2), 0.5)


def main():
    os.makedirs(OUT, exist_ok=True)
    save("checker.jpg", 256, 256, checker)
    save("sky.jpg", 512, 256, sky)
    save("globe.jpg", 256, 128, globe)
    save("dimples.jpg", 128, 128, dimples)


if __name__ == "__main__":
    main()
