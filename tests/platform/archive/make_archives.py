#!/usr/bin/env python3
"""Makes the archives the archive reader tests read, into the directory given as argument.

Real tools make most of them (zip, 7z, tar, zstd); a raw zip writer makes the hostile and odd
ones that no tool writes (names with NUL, a central directory ordered unlike the local headers,
a multi-disk end record, lying sizes, a hand-built Deflate64 stream using length symbol 285).
Every archive is checked for the compression method it must hold, so that a tool that quietly
chose another method fails here instead of testing the wrong thing.
"""
import gzip
import io
import os
import random
import shutil
import struct
import subprocess
import sys
import tarfile
import zipfile
import zlib

OUT = sys.argv[1]
WORK = os.path.join(OUT, "work")
rng = random.Random(20261213)


def run(*argv, cwd=None):
    subprocess.run(argv, cwd=cwd, check=True, stdout=subprocess.DEVNULL)


def write(path, data, mode=0o644):
    os.makedirs(os.path.dirname(path) or ".", exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)
    os.chmod(path, mode)


def payload(size):
    # Text-like and random parts, so that every method really compresses.
    words = [b"terraform", b"provider", b"resource", b"\x00\x01\x02", b"module", b"output"]
    out = bytearray()
    while len(out) < size:
        if rng.random() < 0.7:
            out += rng.choice(words) + b" "
        else:
            out += rng.randbytes(rng.randint(1, 40))
    return bytes(out[:size])


def check_methods(path, expected):
    with zipfile.ZipFile(path) as z:
        got = {i.filename: i.compress_type for i in z.infolist()}
    for name, method in expected.items():
        if got.get(name) != method:
            sys.exit(f"{path}: entry {name} has method {got.get(name)}, expected {method}")


# ---- raw zip writer -------------------------------------------------------------------------

def raw_zip(entries, central_order=None, disk=0):
    """entries: dicts with name (bytes), data (stored bytes as they go in the file), method,
    crc, size (uncompressed), flags, made_by, attrs, zip64_size (ZIP64 uncompressed size)."""
    body = bytearray()
    offsets = []
    for e in entries:
        offsets.append(len(body))
        extra = b""
        usize = e["size"]
        if "zip64_size" in e:
            extra = struct.pack("<HHQ", 1, 8, e["zip64_size"])
            usize = 0xFFFFFFFF
        body += struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, e.get("flags", 0), e["method"], 0, 0x21,
                            e["crc"], len(e["data"]), usize, len(e["name"]), len(extra))
        body += e["name"] + extra + e["data"]
    cd_start = len(body)
    order = central_order if central_order is not None else range(len(entries))
    for i in order:
        e = entries[i]
        extra = b""
        usize = e["size"]
        if "zip64_size" in e:
            extra = struct.pack("<HHQ", 1, 8, e["zip64_size"])
            usize = 0xFFFFFFFF
        body += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, e.get("made_by", 0x031E), 20,
                            e.get("flags", 0), e["method"], 0, 0x21, e["crc"], len(e["data"]),
                            usize, len(e["name"]), len(extra), 0, 0, 0,
                            e.get("attrs", 0o100755 << 16), offsets[i])
        body += e["name"] + extra
    cd_size = len(body) - cd_start
    body += struct.pack("<IHHHHIIH", 0x06054B50, disk, disk, len(entries), len(entries), cd_size,
                        cd_start, 0)
    return bytes(body)


def stored(name, data, **kw):
    e = {"name": name, "data": data, "method": 0, "crc": zlib.crc32(data), "size": len(data)}
    e.update(kw)
    return e


def deflate64_entry(name, stream, original):
    return {"name": name, "data": stream, "method": 9, "crc": zlib.crc32(original),
            "size": len(original)}


class BitWriter:
    def __init__(self):
        self.bits = []

    def put(self, value, count):  # least significant bit first
        for i in range(count):
            self.bits.append((value >> i) & 1)

    def put_code(self, code, length):  # Huffman codes go most significant bit first
        for i in reversed(range(length)):
            self.bits.append((code >> i) & 1)

    def align(self):
        while len(self.bits) % 8:
            self.bits.append(0)

    def data(self):
        self.align()
        return bytes(sum(self.bits[i + j] << j for j in range(8)) for i in range(0, len(self.bits), 8))


def fixed_literal(w, symbol):
    if symbol < 144:
        w.put_code(0x30 + symbol, 8)
    elif symbol < 256:
        w.put_code(0x190 + symbol - 144, 9)
    elif symbol < 280:
        w.put_code(symbol - 256, 7)
    else:
        w.put_code(0xC0 + symbol - 280, 8)


def deflate64_by_hand():
    """A stored block of 60000 random bytes, then a fixed block using distance codes 30 and 31
    and length symbol 285 (3 + 16 extra bits), which 7-Zip's encoder never emits."""
    w = BitWriter()
    head = rng.randbytes(60000)
    w.put(0, 1)
    w.put(0, 2)
    w.align()
    w.put(len(head), 16)
    w.put(len(head) ^ 0xFFFF, 16)
    for b in head:
        w.put(b, 8)
    out = bytearray(head)
    w.put(1, 1)  # final block
    w.put(1, 2)  # fixed Huffman

    def copy(length_symbol, length_extra, extra_bits, length, dist_code, dist_extra, distance):
        fixed_literal(w, length_symbol)
        w.put(length_extra, extra_bits)
        w.put_code(dist_code, 5)
        w.put(dist_extra, 14)
        for _ in range(length):
            out.append(out[-distance])

    copy(284, 30, 5, 257, 31, 1000, 49153 + 1000)     # 227 + 30 = 257 bytes, distance code 31
    copy(284, 1, 5, 228, 30, 16383, 32769 + 16383)    # distance 49152, code 30 at its top
    copy(285, 40000, 16, 40003, 30, 5, 32769 + 5)     # symbol 285: 3 + 40000
    for b in b"end":
        fixed_literal(w, b)
        out.append(b)
    fixed_literal(w, 256)
    return w.data(), bytes(out)


# ---- fixtures -------------------------------------------------------------------------------

def make_zip_methods(tool):
    src = os.path.join(WORK, "src")
    write(os.path.join(src, "bin", "terraform"), tool, 0o755)
    write(os.path.join(src, "LICENSE"), b"license text\n" * 50)
    zips = os.path.join(OUT, "zip")
    os.makedirs(zips, exist_ok=True)

    def info_zip(name, *flags):
        path = os.path.join(zips, name)
        run("zip", "-q", "-X", *flags, path, "LICENSE", "bin/terraform", cwd=src)
        return path

    check_methods(info_zip("stored.zip", "-0"), {"bin/terraform": 0})
    check_methods(info_zip("deflate.zip", "-9"), {"bin/terraform": 8})
    check_methods(info_zip("bzip2.zip", "-Z", "bzip2"), {"bin/terraform": 12})
    check_methods(info_zip("descriptor.zip", "-fd"), {"bin/terraform": 8})
    check_methods(info_zip("zip64.zip", "-fz"), {"bin/terraform": 8})
    for method, number in [("Deflate64", 9), ("LZMA", 14), ("PPMd", 98), ("XZ", 95),
                           ("BZip2", 12), ("Copy", 0), ("Deflate", 8)]:
        path = os.path.join(zips, f"7z-{method.lower()}.zip")
        run("7z", "a", "-tzip", f"-mm={method}", path, "LICENSE", "bin/terraform", cwd=src)
        check_methods(path, {"bin/terraform": number})
        run("7z", "t", path)
    # Zstandard: no tool here writes it into a zip, so the raw writer wraps zstd's frame.
    frame = subprocess.run(["zstd", "-19", "-c", os.path.join(src, "bin", "terraform")],
                           check=True, stdout=subprocess.PIPE).stdout
    entry = {"name": b"bin/terraform", "data": frame, "method": 93, "crc": zlib.crc32(tool),
             "size": len(tool)}
    write(os.path.join(zips, "zstd.zip"), raw_zip([entry]))
    write(os.path.join(zips, "expected"), tool)


def make_deflate64(tool):
    d64 = os.path.join(OUT, "deflate64")
    os.makedirs(d64, exist_ok=True)
    stream, original = deflate64_by_hand()
    path = os.path.join(d64, "symbol285.zip")
    write(path, raw_zip([deflate64_entry(b"terraform", stream, original)]))
    # 7-Zip's own decoder must agree with what the stream means.
    seven = os.path.join(WORK, "7zx")
    run("7z", "x", "-y", f"-o{seven}", path)
    with open(os.path.join(seven, "terraform"), "rb") as f:
        if f.read() != original:
            sys.exit("7z decodes the hand-built Deflate64 stream differently")
    write(os.path.join(d64, "symbol285.out"), original)
    write(os.path.join(d64, "symbol285.raw"), stream)
    # A 40 KB random block repeated: matches reach beyond 32 KiB (distance codes 30/31).
    block = rng.randbytes(40000)
    far = os.path.join(WORK, "far")
    write(os.path.join(far, "terraform"), block * 4 + tool)
    path = os.path.join(d64, "far.zip")
    run("7z", "a", "-tzip", "-mm=Deflate64", "-mx=9", path, "terraform", cwd=far)
    check_methods(path, {"terraform": 9})
    write(os.path.join(d64, "far.out"), block * 4 + tool)
    # Random payloads, each compared against 7z's own extraction.
    for i in range(20):
        if i % 2:
            data = payload(rng.randint(1000, 300000))
        else:
            chunk = rng.randbytes(rng.randint(100, 50000))
            data = chunk * rng.randint(2, 5) + payload(rng.randint(10, 5000))
        dir_ = os.path.join(WORK, f"r{i}")
        write(os.path.join(dir_, "terraform"), data)
        path = os.path.join(d64, f"random{i}.zip")
        run("7z", "a", "-tzip", "-mm=Deflate64", path, "terraform", cwd=dir_)
        check_methods(path, {"terraform": 9})
        out = os.path.join(WORK, f"x{i}")
        run("7z", "x", "-y", f"-o{out}", path)
        shutil.copy(os.path.join(out, "terraform"), os.path.join(d64, f"random{i}.out"))


def with_crc(zip_bytes, name, crc):
    """Rewrites the CRC-32 of entry `name` in its local and central headers."""
    data = bytearray(zip_bytes)
    with zipfile.ZipFile(io.BytesIO(zip_bytes)) as z:
        info = z.getinfo(name)
    struct.pack_into("<I", data, info.header_offset + 14, crc)
    pos = data.find(b"PK\x01\x02")
    while pos >= 0:
        name_len = struct.unpack_from("<H", data, pos + 28)[0]
        if data[pos + 46:pos + 46 + name_len] == name.encode():
            struct.pack_into("<I", data, pos + 16, crc)
        pos = data.find(b"PK\x01\x02", pos + 4)
    return bytes(data)


def make_hostile_zips(tool):
    h = os.path.join(OUT, "hostile")
    os.makedirs(h, exist_ok=True)
    decoy = b"decoy\n"
    # Central directory lists terraform first although its local header comes second.
    write(os.path.join(h, "cd_order.zip"),
          raw_zip([stored(b"a/first-terraform-decoy", decoy), stored(b"terraform", tool)],
                  central_order=[1, 0]))
    write(os.path.join(h, "exact_later.zip"),
          raw_zip([stored(b"terraform-docs/README-terraform", decoy), stored(b"x/terraform", tool)]))
    write(os.path.join(h, "longer_only.zip"),
          raw_zip([stored(b"LICENSE", decoy), stored(b"bin/terraform-1.12", tool)]))
    unsafe = [b"../../terraform", b"/abs/terraform", b"C:\\terraform", b"\\\\srv\\s\\terraform",
              b"x\x00/terraform", b"a/../../terraform"]
    write(os.path.join(h, "unsafe.zip"),
          raw_zip([stored(n, decoy) for n in unsafe] + [stored(b"ok/terraform", tool)]))
    # A directory entry named like the tool, then a Unix symlink entry, then the file.
    write(os.path.join(h, "not_regular.zip"),
          raw_zip([stored(b"terraform/", b"", attrs=(0o40755 << 16) | 0x10),
                   stored(b"dos/terraform", b"", made_by=0x0014, attrs=0x10),
                   stored(b"link/terraform", b"/etc/passwd", attrs=0o120777 << 16),
                   stored(b"bin/terraform", tool)]))
    # Real symlink from zip -y.
    src = os.path.join(WORK, "ysrc")
    os.makedirs(os.path.join(src, "l"), exist_ok=True)
    write(os.path.join(src, "z", "terraform"), tool, 0o755)
    if not os.path.lexists(os.path.join(src, "l", "terraform")):
        os.symlink("../z/terraform", os.path.join(src, "l", "terraform"))
    run("zip", "-q", "-X", "-y", os.path.join(h, "symlink.zip"), "l/terraform", "z/terraform",
        cwd=src)
    # Encrypted entries, before and after the match.
    enc = os.path.join(WORK, "enc")
    write(os.path.join(enc, "secret.txt"), b"secret\n")
    write(os.path.join(enc, "terraform"), tool, 0o755)
    before = os.path.join(h, "encrypted_before.zip")
    run("7z", "a", "-tzip", "-pSecret1", "-mem=AES256", before, "secret.txt", cwd=enc)
    run("zip", "-q", "-X", before, "terraform", cwd=enc)
    after = os.path.join(h, "encrypted_after.zip")
    run("zip", "-q", "-X", after, "terraform", cwd=enc)
    run("zip", "-q", "-X", "-P", "Secret1", after, "secret.txt", cwd=enc)
    with zipfile.ZipFile(before) as z:
        if [i.filename for i in z.infolist()] != ["secret.txt", "terraform"]:
            sys.exit("encrypted_before.zip has the wrong order")
    with zipfile.ZipFile(after) as z:
        if [i.filename for i in z.infolist()] != ["terraform", "secret.txt"]:
            sys.exit("encrypted_after.zip has the wrong order")
    # CRC flips: stored (our copy) and deflated (libarchive).
    write(os.path.join(h, "crc_stored.zip"),
          raw_zip([stored(b"terraform", tool, crc=zlib.crc32(tool) ^ 1)]))
    with open(os.path.join(OUT, "zip", "deflate.zip"), "rb") as f:
        deflated = f.read()
    write(os.path.join(h, "crc_deflate.zip"),
          with_crc(deflated, "bin/terraform", zlib.crc32(tool) ^ 0x80))
    write(os.path.join(h, "multi_disk.zip"), raw_zip([stored(b"terraform", tool)], disk=1))
    write(os.path.join(h, "huge.zip"),
          raw_zip([stored(b"terraform", tool, zip64_size=1 << 40)]))
    write(os.path.join(h, "empty.zip"), raw_zip([]))
    write(os.path.join(h, "unknown_method.zip"),
          raw_zip([dict(stored(b"terraform", tool), method=7)]))
    # A Deflate64 entry whose stream decodes to more than its recorded size.
    stream, original = deflate64_by_hand()
    write(os.path.join(h, "lying_size.zip"),
          raw_zip([dict(deflate64_entry(b"terraform", stream, original), size=1000)]))
    truncated = stream[: len(stream) // 2]
    write(os.path.join(h, "deflate64_truncated.zip"),
          raw_zip([deflate64_entry(b"terraform", truncated, original)]))
    write(os.path.join(h, "truncated_directory.zip"), deflated[:-30])


def make_tars(tool):
    t = os.path.join(OUT, "tar")
    os.makedirs(t, exist_ok=True)
    src = os.path.join(WORK, "tsrc")
    write(os.path.join(src, "linux-amd64", "helm"), tool, 0o755)
    write(os.path.join(src, "linux-amd64", "LICENSE"), b"license\n")
    os.utime(os.path.join(src, "linux-amd64", "helm"), (1700000000, 1700000000))
    run("tar", "czf", os.path.join(t, "helm.tar.gz"), "linux-amd64", cwd=src)
    longdir = os.path.join("d" * 60, "e" * 60)
    write(os.path.join(src, longdir, "helm"), tool, 0o755)
    run("tar", "czf", os.path.join(t, "long.tar.gz"), "--format=gnu", longdir, cwd=src)
    run("tar", "czf", os.path.join(t, "pax.tar.gz"), "--format=pax", longdir, cwd=src)

    def tar_bytes(members):
        buf = io.BytesIO()
        with tarfile.open(fileobj=buf, mode="w:gz", format=tarfile.GNU_FORMAT) as tf:
            for info, data in members:
                tf.addfile(info, io.BytesIO(data) if data is not None else None)
        return buf.getvalue()

    def member(name, kind=tarfile.REGTYPE, data=b"", link="", mode=0o755):
        info = tarfile.TarInfo(name)
        info.type = kind
        info.mode = mode
        info.mtime = 1700000000
        info.linkname = link
        info.size = len(data) if kind == tarfile.REGTYPE else 0
        return info, (data if kind == tarfile.REGTYPE else None)

    write(os.path.join(t, "links.tar.gz"), tar_bytes([
        member("data/victim", data=b"victim\n", mode=0o600),
        member("s/helm", tarfile.SYMTYPE, link="victim"),
        member("h/helm", tarfile.LNKTYPE, link="data/victim"),
        member("helm/", tarfile.DIRTYPE),
        member("real/helm", data=tool),
    ]))
    write(os.path.join(t, "evil.tar.gz"), tar_bytes([member("../../evil/helm", data=tool)]))
    write(os.path.join(t, "longer_first.tar.gz"), tar_bytes([
        member("helm-docs/helm.1", data=b"manual\n"), member("bin/helm", data=tool)]))
    write(os.path.join(t, "longer_only.tar.gz"), tar_bytes([
        member("README", data=b"readme\n"), member("bin/helm-v4", data=tool)]))
    write(os.path.join(t, "bomb.tar.gz"), tar_bytes([member("helm", data=bytes(2 << 20))]))
    with open(os.path.join(t, "helm.tar.gz"), "rb") as f:
        good = f.read()
    write(os.path.join(t, "truncated.tar.gz"), good[: len(good) // 2])
    write(os.path.join(t, "plain.tar"), gzip.decompress(good))
    write(os.path.join(t, "not_tar.gz"), gzip.compress(b"just some text, not a tar\n" * 40))
    write(os.path.join(t, "expected"), tool)


def make_tool_downloads():
    """Archives holding fake tools that print a version, for the download tests."""
    d = os.path.join(OUT, "tools")
    os.makedirs(d, exist_ok=True)
    buf = io.BytesIO()
    with tarfile.open(fileobj=buf, mode="w:gz") as tf:
        script = b"#!/bin/sh\necho v4.0.0+gabc\n"
        info = tarfile.TarInfo("linux-amd64/helm")
        info.mode = 0o755
        info.size = len(script)
        tf.addfile(info, io.BytesIO(script))
    write(os.path.join(d, "helm-v4.0.0-linux-amd64.tar.gz"), buf.getvalue())
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED) as zf:
        zf.writestr("terraform", b"#!/bin/sh\necho Terraform v1.12.0\n")
    write(os.path.join(d, "terraform_1.12.0_linux_amd64.zip"), buf.getvalue())


def main():
    shutil.rmtree(OUT, ignore_errors=True)
    os.makedirs(WORK)
    tool = b"#!/bin/sh\necho v1.12.0\n" + payload(150000)
    make_zip_methods(tool)
    make_deflate64(tool)
    make_hostile_zips(tool)
    make_tars(tool)
    make_tool_downloads()
    with open(os.path.join(OUT, "zip", "deflate.zip"), "rb") as f:
        write(os.path.join(OUT, "tar", "zip_bytes.tar.gz"), f.read())
    shutil.rmtree(WORK)
    write(os.path.join(OUT, "stamp"), b"")


main()
