#!/usr/bin/env python3
"""The viewer's distributed modes against the real server and two workers on
loopback, in a private Xvfb: "distri" shows the frame that render writes,
"districap" writes the orbiting sequence of JPEG files.

Usage: viewer_distri_test.py VIEWER SERVER WORKER RENDER
"""
import os
import socket
import subprocess
import sys
import tempfile
import shutil
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "viewer"))
import viewer_program_test as vpt  # noqa: E402

SERVER = WORKER = RENDER = None
WAIT_SECONDS = 120


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def jpeg_size(path):
    """(width, height) from a JPEG's frame header, or None."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:2] != b"\xff\xd8" or data[-2:] != b"\xff\xd9":
        return None
    pos = 2
    while pos + 9 < len(data):
        if data[pos] != 0xFF:
            return None
        marker, length = data[pos + 1], int.from_bytes(data[pos + 2:pos + 4], "big")
        if marker in (0xC0, 0xC1, 0xC2):
            return (int.from_bytes(data[pos + 7:pos + 9], "big"),
                    int.from_bytes(data[pos + 5:pos + 7], "big"))
        pos += 2 + length
    return None


class Farm:
    """The server and two workers on a free port; all stopped on exit."""

    def __init__(self, folder):
        self.port = free_port()
        self.env = dict(os.environ, ZOL_PORT=str(self.port), ZOL_THREADS="1")
        self.logs = []
        self.server = self._start([SERVER], folder, "server")
        self._wait_for(lambda: "Starting the ray trace server daemon" in self._read(0))
        self.workers = []
        for i in range(2):
            self.workers.append(self._start([WORKER, "127.0.0.1"], folder, "worker%d" % i))
            self._wait_for(lambda: self._read(0).count(" --> HI\n") == i + 1)

    def _start(self, args, folder, tag):
        log = open(os.path.join(folder, tag + ".out"), "w+")
        self.logs.append(log)
        return subprocess.Popen(args, env=self.env, stdout=log, stderr=subprocess.STDOUT)

    def _read(self, i):
        self.logs[i].flush()
        with open(self.logs[i].name) as f:
            return f.read()

    def _wait_for(self, condition):
        deadline = time.monotonic() + WAIT_SECONDS
        while not condition():
            if time.monotonic() > deadline or self.server.poll() is not None:
                raise AssertionError("the farm did not start:\n" + self._read(0))
            time.sleep(0.05)

    def stop(self):
        for p in [self.server] + self.workers:
            if p.poll() is None:
                p.kill()
            p.wait()
        for log in self.logs:
            log.close()


class ViewerDistri(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="viewer_distri_")
        self.scene = os.path.join(self.dir, "ball.sdl")
        with open(self.scene, "w") as f:
            f.write(vpt.SCENE)
        self.farm = Farm(self.dir)

    def tearDown(self):
        self.farm.stop()
        shutil.rmtree(self.dir, ignore_errors=True)

    def render(self, *args):
        r = subprocess.run([RENDER, "--threads", "1", *args], capture_output=True, text=True,
                           timeout=300, env=self.farm.env)
        self.assertEqual(r.returncode, 0, r.stderr)

    def test_distri_shows_the_local_frame(self):
        image = os.path.join(self.dir, "ball.png")
        self.render("--width", "96", "--height", "72", self.scene, image)
        expected = vpt.read_png(image)
        with vpt.Xvfb() as x:
            v = vpt.Viewer(x, self.scene, "distri", "127.0.0.1",
                           env={"ZOL_WIDTH": "96", "ZOL_HEIGHT": "72",
                                "ZOL_PORT": str(self.farm.port)})
            try:
                try:
                    v.wait_for(lambda s: vpt.differing_pixels(expected, s, 2) == 0,
                               "the distributed frame")
                except AssertionError:
                    shot = v.screenshot()
                    self.fail("%s pixels differ from render's image"
                              % (vpt.differing_pixels(expected, shot, 2) if shot else "all"))
                v.key("Escape")
                status, out, err = v.wait_exit()
                self.assertEqual(status, 0, err)
                self.assertIn("Waiting for chunks... ", out)
            finally:
                v.stop()

    def test_districap_writes_the_sequence(self):
        local = os.path.join(self.dir, "local.jpg")
        self.render("--width", "32", "--height", "24", self.scene, local)
        frames = os.path.join(self.dir, "frames")
        os.mkdir(frames)
        names = ["frame_%05d.jpg" % f for f in range(25)]
        with vpt.Xvfb() as x:
            env = dict(x.env, ZOL_WIDTH="32", ZOL_HEIGHT="24", ZOL_DURATION="1",
                       ZOL_PORT=str(self.farm.port))
            # Started in the frames folder, with the scene named relative to it
            proc = subprocess.Popen([vpt.VIEWER, "../ball.sdl", "districap", "127.0.0.1"],
                                    cwd=frames, env=env, stdout=subprocess.PIPE,
                                    stderr=subprocess.PIPE, text=True)
            try:
                deadline = time.monotonic() + WAIT_SECONDS
                while not os.path.exists(os.path.join(frames, names[-1])):
                    if proc.poll() is not None or time.monotonic() > deadline:
                        break
                    time.sleep(0.1)
                # The window shows each frame as it is written: the last one now,
                # the very pixels of render's last frame
                self.render("--width", "32", "--height", "24", "--frames", "25", self.scene,
                            os.path.join(self.dir, "local_%02d.png"))
                expected = vpt.read_png(os.path.join(self.dir, "local_24.png"))
                window = x.run("xdotool", "search", "--name", "^Zolvane$").stdout.split()
                self.assertTrue(window, "no Zolvane window")
                shot = None
                while time.monotonic() < deadline:
                    ppm = subprocess.run(["import", "-window", window[0], "-depth", "8", "ppm:-"],
                                         env=x.env, capture_output=True, timeout=30).stdout
                    shot = vpt.read_ppm(ppm)
                    if shot is not None and vpt.differing_pixels(expected, shot, 0) == 0:
                        break
                    time.sleep(0.2)
                self.assertIsNotNone(shot)
                self.assertEqual(vpt.differing_pixels(expected, shot, 0), 0,
                                 "the window does not show the last frame")
            finally:
                if proc.poll() is None:
                    proc.kill()
                out, err = proc.communicate(timeout=30)
        self.assertEqual(sorted(os.listdir(frames)), names, err)
        for name in names:
            self.assertEqual(out.count("Writing " + name + "\n"), 1, name)
        for name in names:
            self.assertEqual(jpeg_size(os.path.join(frames, name)), (32, 24), name)
        with open(local, "rb") as f:
            local_bytes = f.read()
        with open(os.path.join(frames, names[0]), "rb") as f:
            self.assertEqual(f.read(), local_bytes, "frame 0 differs from the local render")
        with open(os.path.join(frames, names[6]), "rb") as f:
            self.assertNotEqual(f.read(), local_bytes, "the camera did not turn")


if __name__ == "__main__":
    vpt.VIEWER, SERVER, WORKER, RENDER = (os.path.abspath(a) for a in sys.argv[1:5])
    del sys.argv[1:5]
    unittest.main(verbosity=2)
