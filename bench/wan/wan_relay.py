#!/usr/bin/env python3
"""A latency emulator: a TCP relay on 127.0.0.1 that forwards every chunk
DELAY_MS after it arrived, in each direction, in order. Chunks are not held
behind one another's delays: each leaves at its own arrival time plus the
delay, so the relay adds latency and no limit on throughput.

    wan_relay.py TARGET_PORT DELAY_MS

Prints its own port on standard output, then relays until killed. On
standard error, when it ends (SIGTERM), one line: connections relayed.
"""
import asyncio
import collections
import os
import signal
import sys


class Direction(asyncio.Protocol):
    """One side of a relayed connection: what it receives leaves through
    `peer` after the delay. An end of stream is passed on after the data
    before it."""

    def __init__(self, delay, peer=None):
        self.delay = delay
        self.peer = peer
        self.transport = None
        self.queue = collections.deque()  # (due time, bytes, or None for the end)
        self.timer = None
        self.eof_forwarded = False
        self.loop = asyncio.get_running_loop()

    def connection_made(self, transport):
        self.transport = transport

    def data_received(self, data):
        self.push(data)

    def eof_received(self):
        self.push(None)
        return True  # keep our side open until the end has gone out

    def connection_lost(self, exc):
        if exc is not None and self.peer is not None and self.peer.transport is not None:
            self.peer.transport.abort()

    def push(self, item):
        self.queue.append((self.loop.time() + self.delay, item))
        if self.timer is None:
            self.timer = self.loop.call_at(self.queue[0][0], self.flush)

    def flush(self):
        self.timer = None
        now = self.loop.time()
        out = self.peer.transport if self.peer is not None else None
        while self.queue and self.queue[0][0] <= now + 1e-6:
            _, item = self.queue.popleft()
            if out is None or out.is_closing():
                continue
            if item is None:
                try:
                    out.write_eof()
                except OSError:  # the other side is gone already
                    out.abort()
                    continue
                self.eof_forwarded = True
                if self.peer.eof_forwarded:  # both ways ended: the connection is done
                    out.close()
                    self.transport.close()
            else:
                out.write(item)
        if self.queue:
            self.timer = self.loop.call_at(self.queue[0][0], self.flush)


class Counts:
    connections = 0


async def relay(target_port, delay):
    loop = asyncio.get_running_loop()

    class Client(Direction):
        def __init__(self):
            super().__init__(delay)

        def connection_made(self, transport):
            super().connection_made(transport)
            Counts.connections += 1
            transport.pause_reading()  # until the engine side is connected
            loop.create_task(self.connect())

        async def connect(self):
            try:
                _, upstream = await loop.create_connection(
                    lambda: Direction(delay, self), "127.0.0.1", target_port)
            except OSError:
                self.transport.abort()
                return
            self.peer = upstream
            self.transport.resume_reading()

    server = await loop.create_server(Client, "127.0.0.1", 0)
    print(server.sockets[0].getsockname()[1], flush=True)

    def stop():
        print(f"connections={Counts.connections}", file=sys.stderr, flush=True)
        os._exit(0)

    loop.add_signal_handler(signal.SIGTERM, stop)
    await server.serve_forever()


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: wan_relay.py TARGET_PORT DELAY_MS")
    asyncio.run(relay(int(sys.argv[1]), int(sys.argv[2]) / 1000))


if __name__ == "__main__":
    main()
