#!/usr/bin/env python3
"""Writes the small seed corpus of the relay's call fuzz target (committed;
run again only to change it). Each seed is a run of calls that reaches one
group of handlers: records of [index] [length, 2 bytes LE] [flags] [block].
A socket field of 0 names the last socket the run made (see the target)."""
import os
import struct

here = os.path.dirname(os.path.abspath(__file__))
folder = os.path.join(here, "..", "corpus", "tcpferry-calls")
os.makedirs(folder, exist_ok=True)


S = 0  # the last socket made


def fields(*values):
    return b"".join(struct.pack("<I", v & 0xFFFFFFFF) for v in values)


def sockaddr(port):
    return struct.pack("<HH4s8x", 2, ((port & 0xFF) << 8) | (port >> 8), bytes([127, 0, 0, 1]))


def record(index, block, flags=0):
    return struct.pack("<BHB", index, len(block), flags) + block


def text(value, size):
    return value.encode().ljust(size, b"\0")


seeds = {
    # socket, bind, listen, getsockname, accept (waits: interrupted), close
    "listen": record(22, fields(2, 1, 0)) + record(1, fields(S) + sockaddr(0) + fields(16))
    + record(12, fields(S, 5)) + record(5, fields(S) + bytes(16) + fields(16))
    + record(0, fields(S) + bytes(16) + fields(16)) + record(2, fields(S)),
    # a datagram socket, sendto, recvfrom, recv with odd lengths
    "datagram": record(22, fields(2, 2, 0)) + record(1, fields(S) + sockaddr(0) + fields(16))
    + record(19, fields(S, 4, 0) + sockaddr(9) + fields(16) + b"ping")
    + record(16, fields(S, 4096, 0, 16)) + record(15, fields(S, 0xFFFFFFFF, 0))
    + record(15, fields(S, 10000, 2), flags=1),
    # options: SO_LINGER with 8, SO_RCVBUF with 4, SO_TYPE, FIONBIO
    "options": record(22, fields(2, 1, 0))
    + record(20, fields(S, 0xFFFF, 0x80, 1, 30, 0, 0, 8))
    + record(6, fields(S, 0xFFFF, 0x80) + bytes(128) + fields(8))
    + record(20, fields(S, 0xFFFF, 0x1002, 8192, 0, 0, 0, 4))
    + record(6, fields(S, 0xFFFF, 0x1008) + bytes(128) + fields(4))
    + record(11, fields(S, 0x8004667E, 1)),
    # select with a socket in each set and a time-out; a count above 64
    "select": record(22, fields(2, 1, 0))
    + record(17, bytes([1, 1, 1, 1]) + fields(1, 1) + bytes(252) + fields(1, 1) + bytes(252)
             + fields(1, 1) + bytes(252) + fields(0, 1000))
    + record(17, bytes([1, 0, 0, 1]) + fields(65) + bytes(1036) + fields(0, 0)),
    # the database calls
    "database": record(24, text("localhost", 268))
    + record(23, bytes([127, 0, 0, 1]).ljust(40, b"\0") + fields(4, 2) + bytes(140))
    + record(25, text("tcp", 258)) + record(26, fields(17))
    + record(27, text("echo", 80) + text("udp", 80) + bytes(132))
    + record(28, fields(0xBB01) + text("tcp", 80) + bytes(132)) + record(29, fields(128) + bytes(128)),
    # the start-up, error and blocking calls, and indices without a handler
    "control": record(41, fields(10035)) + record(40, b"") + record(43, b"") + record(42, b"")
    + record(44, fields(0x0101)) + record(7, fields(1)) + record(46, b"") + record(45, b""),
}

for name, data in seeds.items():
    with open(os.path.join(folder, name), "wb") as out:
        out.write(data)
