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


# The frame target's seeds: records of [flags] [n, 2 bytes LE] [a frame's
# body]. Flags bits 0-1: the connection; bit 2 and above: a length field of
# its own (see the target). hwnd 1000h names the server's window.
frames_folder = os.path.join(here, "..", "corpus", "tcpferry-frames")
os.makedirs(frames_folder, exist_ok=True)
HWND = 0x1000


def frame(body, connection=0, flags=0):
    return struct.pack("<BH", connection | flags, len(body)) + body


def copydata(index, block, operation=1):
    return struct.pack("<HHHHII", operation, HWND, 0x4A, index, 0, len(block)) + block


def message(msg, wparam=0, lparam=0, operation=1):
    return struct.pack("<HHHHI", operation, HWND, msg, wparam, lparam)


def dde_text(value):
    data = value.encode()
    return struct.pack("<H", len(data)) + data


def calls(records):
    """The calls of a call seed as SEND frames."""
    out = b""
    at = 0
    while at + 4 <= len(records):
        index, length, _flags = struct.unpack_from("<BHB", records, at)
        at += 4
        out += frame(copydata(index, records[at:at + length]))
        at += length
    return out


frame_seeds = {name + "-calls": calls(data) for name, data in seeds.items()}
frame_seeds.update({
    # the conversation: connect, a reply fetch by item name, disconnect
    "dde": frame(struct.pack("<H", 3) + dde_text("TCPFERRY.DLL-1000") + dde_text("WinSock"))
    + frame(copydata(29, fields(128) + bytes(128)))
    + frame(struct.pack("<HI", 4, 1) + dde_text("1") + struct.pack("<H", 0))
    + frame(struct.pack("<HI", 4, 1) + dde_text("0x7FFFFFFF") + struct.pack("<H", 1))
    + frame(struct.pack("<HI", 5, 1)),
    # window messages sent and posted: text, pointer carriers, WM_USER, close
    "messages": frame(message(0x0E)) + frame(message(0x0C, 0, 0x12345678))
    + frame(message(0x0D, 0xFFFF, 0x12345678)) + frame(message(0x0C, 0, 0x12345678, 2))
    + frame(message(0x0401, 1, 2, 2)) + frame(message(0x0046, 0, 0x10), 1)
    + frame(copydata(44, fields(0x0101), operation=2)) + frame(message(0x0010, 0, 0, 2), 2),
    # frames of bad lengths, each closing its connection
    "lengths": frame(copydata(22, fields(2, 1, 0)), 0, 4 | (0 << 3))
    + frame(copydata(22, fields(2, 1, 0)), 1, 4 | (12 << 3))
    + frame(message(0x0E), 2, 4 | (7 << 3)) + frame(b"\x09\x00", 3)
    + frame(copydata(18, fields(0, 1000, 0) + b"short")),
    # two connections taking turns, one of them blocking in accept
    "turns": frame(copydata(22, fields(2, 1, 0)), 0)
    + frame(copydata(1, fields(1) + sockaddr(0) + fields(16)), 0)
    + frame(copydata(12, fields(1, 5)), 0)
    + frame(copydata(0, fields(1) + bytes(16) + fields(16)), 0)
    + frame(copydata(43, b""), 1) + frame(copydata(42, b""), 1) + frame(copydata(2, fields(1)), 1),
})

for name, data in frame_seeds.items():
    with open(os.path.join(frames_folder, name), "wb") as out:
        out.write(data)
