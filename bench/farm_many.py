#!/usr/bin/env python3
"""Many workers on one render server.

Connects N light fake workers (they greet and then only listen; they take no
chunks), then a few real workers, and has a master ask for one frame. Prints,
for each N, the server's resident memory with everyone connected, the time
from the master's "RENDER" to the last "GET READY" arriving at a fake worker,
and to the frame's "DONE".

    bench/farm_many.py [N ...]          default: 1000 5000 10000

Environment: BIN (programs, default build/bin), SCENE (default
examples/basic.sdl), WIDTH, HEIGHT (320, 240), REAL (real workers, 2),
ZOL_PORT (default 20502).
"""
import asyncio
import os
import resource
import struct
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BIN = os.environ.get("BIN", os.path.join(ROOT, "build", "bin"))
SCENE = os.path.abspath(os.environ.get("SCENE", os.path.join(ROOT, "examples", "basic.sdl")))
WIDTH = int(os.environ.get("WIDTH", "320"))
HEIGHT = int(os.environ.get("HEIGHT", "240"))
REAL = int(os.environ.get("REAL", "2"))
PORT = int(os.environ.get("ZOL_PORT", "20502"))


def frame(payload: bytes) -> bytes:
    return str(len(payload)).encode() + b"\0" + payload


def string(s: str) -> bytes:
    return frame(s.encode() + b"\0")


def uint(v: int) -> bytes:
    return frame(struct.pack("<I", v))


async def read_message(reader) -> bytes:
    size = await reader.readuntil(b"\0")
    return await reader.readexactly(int(size[:-1]))


class Fake:
    """A worker that greets and listens, noting when "GET READY" came."""

    def __init__(self):
        self.get_ready_at = None
        self.greeted = asyncio.Event()

    async def run(self, started):
        reader, writer = await asyncio.open_connection("127.0.0.1", PORT, limit=1 << 20)
        writer.write(string("HI"))
        await writer.drain()
        started.release()
        self.writer = writer
        try:
            while True:
                m = await read_message(reader)
                if m == b"ACK\0":
                    self.greeted.set()
                elif m == b"GET READY\0":
                    self.get_ready_at = time.monotonic()
        except (asyncio.IncompleteReadError, ConnectionError):
            pass


def rss_kb(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS"):
                return int(line.split()[1])
    return 0


async def master():
    reader, writer = await asyncio.open_connection("127.0.0.1", PORT)
    writer.write(string("This is your captain speaking!"))
    assert await read_message(reader) == b"ACK\0"
    writer.write(string("SCENE") + string(SCENE) + string("RESOLUTION") + uint(WIDTH) +
                 uint(HEIGHT) + string("SUBSAMPLING") + uint(1))
    await writer.drain()
    t0 = time.monotonic()
    writer.write(string("RENDER") + uint(0))
    await writer.drain()
    while True:
        m = await read_message(reader)
        if m == b"DONE\0":
            await read_message(reader)
            done = time.monotonic()
            break
        if m == b"RESULTS\0":
            await read_message(reader)
            start = struct.unpack("<I", await read_message(reader))[0]
            end = struct.unpack("<I", await read_message(reader))[0]
            if end > start:
                await read_message(reader)
    writer.write(string("That's all for now."))
    await writer.drain()
    writer.close()
    return t0, done


async def one(n):
    env = dict(os.environ, ZOL_PORT=str(PORT), ZOL_THREADS="1")
    log = open(os.devnull, "w")
    server_log = os.path.join(ROOT, "build", "farm_many_server.out")
    server = subprocess.Popen([os.path.join(BIN, "server")], env=env,
                              stdout=open(server_log, "w"), stderr=log)
    workers = []
    fakes = []
    try:
        await asyncio.sleep(0.3)
        started = asyncio.Semaphore(200)  # connections under way at once
        tasks = []
        for _ in range(n):
            await started.acquire()
            f = Fake()
            fakes.append(f)
            tasks.append(asyncio.create_task(f.run(started)))
        await asyncio.wait_for(asyncio.gather(*(f.greeted.wait() for f in fakes)), 120)
        for _ in range(REAL):
            workers.append(subprocess.Popen([os.path.join(BIN, "worker"), "127.0.0.1"], env=env,
                                            stdout=log, stderr=log))
        await asyncio.sleep(0.5)
        rss = rss_kb(server.pid)
        t0, done = await asyncio.wait_for(master(), 300)
        await asyncio.sleep(0.2)
        last = max(f.get_ready_at or 0 for f in fakes)
        sent = "?"
        with open(server_log) as f:
            for line in f:
                if line.startswith("Frame 0: ") and " in " in line:
                    sent = line.rsplit(" in ", 1)[1].split()[0]
        print(f"{n:6d} workers: server RSS {rss / 1024:7.1f} MB, "
              f"GET READY sent to all in {sent} ms (last received {(last - t0) * 1000:.0f} ms), "
              f"DONE after {(done - t0) * 1000:.0f} ms", flush=True)
        for f in fakes:
            f.writer.close()
        for t in tasks:
            t.cancel()
    finally:
        for w in workers:
            w.kill()
        server.kill()
        server.wait()
        for w in workers:
            w.wait()


def main():
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    sizes = [int(a) for a in sys.argv[1:]] or [1000, 5000, 10000]
    print(f"scene {SCENE}, {WIDTH}x{HEIGHT}, {REAL} real workers (ZOL_THREADS=1)")
    for n in sizes:
        if n + 100 > hard:
            print(f"{n:6d} workers: skipped, the open-file limit is {hard}")
            continue
        asyncio.run(one(n))


if __name__ == "__main__":
    main()
