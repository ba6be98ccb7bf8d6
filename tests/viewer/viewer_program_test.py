#!/usr/bin/env python3
"""Runs the real viewer program in a private X server (Xvfb with Mesa's
software OpenGL): its window, its usage line, Escape, what it shows, a key
press, and ray mode against the render program's image.

Usage: viewer_program_test.py VIEWER, with ZOL_RENDER naming the render
program when it is built.
"""
import os
import re
import select
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import zlib

VIEWER = None

# Bounds of every wait; generous for the sanitizer build. Nothing is timed.
START_SECONDS = 60
EXIT_SECONDS = 30

SCENE = """<?xml version="1.0"?>
<Sdl>
  <Cameras>
    <Camera name="eye" position="0 0 5" direction="0 0 -1" up="0 1 0" fovy="45"/>
  </Cameras>
  <Lights>
    <DirectionalLight name="sun" direction="-0.3 -0.3 -1" intensity="1.5"/>
  </Lights>
  <Geometry>
    <Sphere name="ball" radius="1"/>
  </Geometry>
  <Materials>
    <DiffuseMaterial name="red" color="1 0.2 0.1"/>
  </Materials>
  <Scene camera="eye" lights="sun" background="0 0 1">
    <Shape geometry="ball" material="red"/>
  </Scene>
</Sdl>
"""
BACKGROUND = (0, 0, 255)


class Xvfb:
    """A private X server on a free display number, stopped on exit."""

    def __enter__(self):
        read_end, write_end = os.pipe()
        self.proc = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1024x768x24",
             "-nolisten", "tcp"],
            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        data = b""
        deadline = time.monotonic() + 30
        while b"\n" not in data and time.monotonic() < deadline:
            ready, _, _ = select.select([read_end], [], [], 0.5)
            if ready:
                chunk = os.read(read_end, 64)
                if not chunk:
                    break
                data += chunk
        os.close(read_end)
        if b"\n" not in data:
            self.__exit__(None, None, None)
            raise RuntimeError("Xvfb did not start")
        self.display = ":" + data.decode().strip()
        self.env = dict(os.environ, DISPLAY=self.display)
        return self

    def __exit__(self, *exc):
        self.proc.terminate()
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()

    def run(self, *args):
        return subprocess.run(list(args), env=self.env, capture_output=True, text=True,
                              timeout=30)


class Viewer:
    """The viewer program running on an X server, killed if it outlives the test."""

    def __init__(self, x, scene, *args, env=None):
        self.x = x
        self.proc = subprocess.Popen([VIEWER, scene, *args], env=dict(x.env, **(env or {})),
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.window = None
        deadline = time.monotonic() + START_SECONDS
        while time.monotonic() < deadline and self.proc.poll() is None:
            found = x.run("xdotool", "search", "--name", "^Zolvane$").stdout.split()
            if found:
                self.window = found[0]
                break
            time.sleep(0.1)
        if self.window is None:
            _, err = self.stop()
            raise AssertionError("no Zolvane window; status %s, stderr: %s"
                                 % (self.proc.returncode, err))

    def geometry(self):
        info = self.x.run("xwininfo", "-id", self.window).stdout
        values = {}
        for line in info.splitlines():
            key, _, value = line.strip().partition(":")
            values[key] = value.strip()
        return (int(values["Absolute upper-left X"]), int(values["Absolute upper-left Y"]),
                int(values["Width"]), int(values["Height"]))

    def screenshot(self):
        """The window's pixels as rows (top first) of (r, g, b)."""
        out = subprocess.run(["import", "-window", self.window, "-depth", "8", "ppm:-"],
                             env=self.x.env, capture_output=True, timeout=30).stdout
        return read_ppm(out)

    def wait_for(self, condition, what):
        """Screenshots until one satisfies `condition` (bounded); returns it."""
        deadline = time.monotonic() + START_SECONDS
        while True:
            shot = self.screenshot()
            if shot is not None and condition(shot):
                return shot
            if time.monotonic() > deadline or self.proc.poll() is not None:
                raise AssertionError("window never showed " + what)
            time.sleep(0.2)

    def key(self, name):
        self.x.run("xdotool", "windowfocus", "--sync", self.window)
        self.x.run("xdotool", "key", name)

    def wait_exit(self):
        try:
            out, err = self.proc.communicate(timeout=EXIT_SECONDS)
        except subprocess.TimeoutExpired:
            self.stop()
            raise AssertionError("viewer did not exit")
        return self.proc.returncode, out, err

    def stop(self):
        """Kills the viewer if it still runs; its remaining output."""
        if self.proc.poll() is None:
            self.proc.kill()
        try:
            return self.proc.communicate(timeout=EXIT_SECONDS)
        except ValueError:  # already collected
            return "", ""


def read_ppm(data):
    """Rows of pixels of a binary 8-bit PPM, or None when `data` is not one
    (the window may not be viewable yet)."""
    m = re.match(rb"P6\s+(\d+)\s+(\d+)\s+255\s", data)
    if not m:
        return None
    w, h = int(m.group(1)), int(m.group(2))
    pixels = data[m.end():]
    if len(pixels) < w * h * 3:
        return None
    return [[tuple(pixels[(y * w + x) * 3:(y * w + x) * 3 + 3]) for x in range(w)]
            for y in range(h)]


def read_png(path):
    """8-bit RGB PNG (as the render program writes) as rows, top first."""
    with open(path, "rb") as f:
        data = f.read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    pos, idat = 8, b""
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            w, h, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
            assert (depth, colour, interlace) == (8, 2, 0)
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    raw = zlib.decompress(idat)
    stride = w * 3
    rows, prev = [], bytearray(stride)
    for y in range(h):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - 3] if i >= 3 else 0
            b = prev[i]
            c = prev[i - 3] if i >= 3 else 0
            if kind == 1:
                line[i] = (line[i] + a) & 255
            elif kind == 2:
                line[i] = (line[i] + b) & 255
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                pred = a if pa <= pb and pa <= pc else (b if pb <= pc else c)
                line[i] = (line[i] + pred) & 255
        rows.append([tuple(line[x * 3:x * 3 + 3]) for x in range(w)])
        prev = line
    return rows


def close(a, b, tol=8):
    return all(abs(p - q) <= tol for p, q in zip(a, b))


def corners(shot):
    return [shot[0][0], shot[0][-1], shot[-1][0], shot[-1][-1]]


def centre(shot):
    return shot[len(shot) // 2][len(shot[0]) // 2]


def shows_ball(shot):
    """Background at the corners, the lit side of the red ball in the middle."""
    r, g, b = centre(shot)
    return all(close(c, BACKGROUND) for c in corners(shot)) and r > 150 and b < 60


def differing_pixels(a, b, tol):
    return sum(1 for ra, rb in zip(a, b) for pa, pb in zip(ra, rb) if not close(pa, pb, tol))


class ViewerProgram(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="viewer_test_")
        self.scene = os.path.join(self.dir, "ball.sdl")
        with open(self.scene, "w") as f:
            f.write(SCENE)

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def test_usage_and_bad_settings(self):
        r = subprocess.run([VIEWER], capture_output=True, text=True, timeout=30)
        self.assertEqual(r.returncode, 1)
        lines = r.stderr.splitlines()
        self.assertEqual(lines[0], "Usage: %s sdlfile [rendermode]" % VIEWER)
        self.assertIn("ray, distri or districap", lines[1])
        self.assertIn("HOST", r.stderr)
        r = subprocess.run([VIEWER, self.scene], capture_output=True, text=True, timeout=30,
                           env=dict(os.environ, ZOL_WIDTH="wide"))
        self.assertEqual(r.returncode, 1)
        self.assertIn('ZOL_WIDTH', r.stderr)
        self.assertIn('"wide"', r.stderr)

    def test_window_preview_and_escape(self):
        with Xvfb() as x:
            # An unknown mode shows the preview, and says so
            v = Viewer(x, self.scene, "Ray", env={"ZOL_WIDTH": "320", "ZOL_HEIGHT": "200"})
            try:
                self.assertEqual(x.run("xprop", "-id", v.window, "WM_NAME").stdout.strip(),
                                 'WM_NAME(STRING) = "Zolvane"')
                self.assertEqual(v.geometry(), (100, 150, 320, 200))
                shot = v.wait_for(shows_ball, "the lit ball on the background")
                self.assertEqual((len(shot[0]), len(shot)), (320, 200))
                v.key("Escape")
                status, _, err = v.wait_exit()
                self.assertEqual(status, 0, err)
                self.assertIn('unknown mode "Ray"; modes: ray, distri, districap\n', err)
            finally:
                v.stop()

    def test_keys_change_the_view(self):
        with Xvfb() as x:
            v = Viewer(x, self.scene)
            try:
                self.assertEqual(v.geometry()[2:], (640, 480))
                before = v.wait_for(shows_ball, "the lit ball on the background")
                # Page Up brings the eye closer: the ball grows
                for _ in range(3):
                    v.key("Page_Up")
                after = v.wait_for(
                    lambda s: shows_ball(s) and differing_pixels(before, s, 8) > 1000,
                    "a closer view")
                row = len(after) // 2
                width_before = sum(1 for p in before[row] if not close(p, BACKGROUND, 40))
                width_after = sum(1 for p in after[row] if not close(p, BACKGROUND, 40))
                self.assertGreater(width_after, width_before)
                v.key("Escape")
                status, _, err = v.wait_exit()
                self.assertEqual(status, 0, err)
            finally:
                v.stop()

    @unittest.skipUnless(os.environ.get("ZOL_RENDER"), "the render program is not built")
    def test_ray_mode_shows_what_render_writes(self):
        image = os.path.join(self.dir, "ball.png")
        r = subprocess.run([os.environ["ZOL_RENDER"], "--width", "160", "--height", "120",
                            self.scene, image], capture_output=True, text=True, timeout=300)
        self.assertEqual(r.returncode, 0, r.stderr)
        expected = read_png(image)
        with Xvfb() as x:
            v = Viewer(x, self.scene, "ray", env={"ZOL_WIDTH": "160", "ZOL_HEIGHT": "120"})
            try:
                try:
                    v.wait_for(lambda s: differing_pixels(expected, s, 2) == 0,
                               "the traced frame")
                except AssertionError:
                    shot = v.screenshot()
                    self.fail("%s pixels differ from render's image"
                              % (differing_pixels(expected, shot, 2) if shot else "all"))
                # S saves the picture beside the scene
                saved = os.path.join(self.dir, "ball_view1.png")
                v.key("s")
                deadline = time.monotonic() + START_SECONDS
                while not os.path.exists(saved) and time.monotonic() < deadline:
                    time.sleep(0.1)
                time.sleep(0.2)
                self.assertEqual(differing_pixels(expected, read_png(saved), 0), 0)
                # A camera move in ray mode shows the new view, traced again
                v.key("Page_Up")
                v.wait_for(lambda s: shows_ball(s) and differing_pixels(expected, s, 8) > 500,
                           "the closer view traced")
                v.key("Escape")
                status, out, err = v.wait_exit()
                self.assertEqual(status, 0, err)
                self.assertIn("Saved the picture as %s\n" % saved, out)
            finally:
                v.stop()


if __name__ == "__main__":
    VIEWER = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
