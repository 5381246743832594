"""Hostile FAT16 images for the image tools' tests, made by patching the
bytes of a fresh file system: what a broken or crafted disk can hold."""
import os
import struct
import subprocess

ENV = dict(os.environ, MTOOLS_SKIP_CHECK="1")


class Fat16:
    """A bare FAT16 image of 16 MB, 2 KiB clusters, and its raw layout."""

    def __init__(self, path):
        self.path = path
        subprocess.run(["mkfs.fat", "-C", "-F", "16", "-s", "4", path, "16384"], check=True,
                       capture_output=True)
        with open(path, "rb") as f:
            boot = f.read(512)
        per_cluster, reserved, fats, roots, _, _, fat_sectors = \
            struct.unpack_from("<BHBHHBH", boot, 13)
        self.cluster = per_cluster * 512
        self.fats = [(reserved + i * fat_sectors) * 512 for i in range(fats)]
        self.root = (reserved + fats * fat_sectors) * 512
        self.data = self.root + roots * 32
        self.clusters = (os.path.getsize(path) - self.data) // self.cluster

    def put(self, source, name):
        subprocess.run(["mcopy", "-i", self.path, source, "::/" + name], check=True, env=ENV)

    def mmd(self, name):
        subprocess.run(["mmd", "-i", self.path, "::/" + name], check=True, env=ENV)

    def write(self, offset, data):
        with open(self.path, "r+b") as f:
            f.seek(offset)
            f.write(data)

    def set_fat(self, cluster, value):
        for fat in self.fats:
            self.write(fat + 2 * cluster, struct.pack("<H", value))

    def root_entry(self, index):
        with open(self.path, "rb") as f:
            f.seek(self.root + 32 * index)
            return f.read(32)

    def cluster_offset(self, n):
        return self.data + (n - 2) * self.cluster


def entry(name, attributes, cluster, size=0):
    base, _, ext = (name, "", "") if name in (".", "..") else name.partition(".")
    return (base.ljust(8) + ext.ljust(3)).encode() + bytes([attributes]) + bytes(14) + \
        struct.pack("<HI", cluster, size)


def make(kind, path, scratch):
    """Writes one hostile image: "cycle" (a file's chain loops), "past-end"
    (a chain that leaves the disk), "self" (a folder that holds itself),
    "deep" (1,200 folders inside each other)."""
    fs = Fat16(path)
    big = os.path.join(scratch, "BIG.BIN")
    with open(big, "wb") as f:
        f.write(bytes(range(256)) * 40)          # 10,240 bytes: five clusters
    if kind == "cycle":
        fs.put(big, "BIG.BIN")                   # clusters 2..6
        fs.set_fat(4, 3)
    elif kind == "past-end":
        fs.put(big, "BIG.BIN")
        fs.set_fat(3, fs.clusters + 40)
    elif kind == "self":
        fs.mmd("LOOP")                           # cluster 2
        fs.write(fs.cluster_offset(2) + 64, entry("AGAIN", 0x10, 2))
    elif kind == "deep":
        fs.mmd("D")                              # cluster 2, then one folder a cluster
        levels = 1200
        for level in range(levels):
            n = 2 + level
            block = entry(".", 0x10, n) + entry("..", 0x10, n - 1 if level else 0)
            if level + 1 < levels:
                block += entry("D", 0x10, n + 1)
            fs.write(fs.cluster_offset(n), block.ljust(fs.cluster, b"\0"))
            fs.set_fat(n, 0xFFFF)
    else:
        raise ValueError(kind)
    return fs


KINDS = ("cycle", "past-end", "self", "deep")
