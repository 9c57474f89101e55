#!/usr/bin/env python3
"""Writes the seed inputs of the fuzz targets into corpus/<target>/.

Each seed is a few KiB at most: the fuzzer grows its own corpus from them.
Members of an archive built by the targets themselves are written as
"<name>\\n<length, 2 bytes little endian><contents>" (see fuzzsupport.h).
Run it again after changing a reader's format; it leaves other inputs of
the corpus alone (inputs that once failed stay).
Needs: python3, minisign and the session capture of tests/decode/data.
The signed seeds are only rewritten with KVQ_FUZZ_SIGNING_KEY naming the
secret key of kFuzzKey in fuzz_update.cpp; that secret was not kept, so new
signed seeds need a new key pair (`minisign -G -W`) and its public key there."""

import hashlib
import io
import os
import sqlite3
import struct
import subprocess
import sys
import tempfile
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
CAPTURE = os.path.join(HERE, "..", "decode", "data", "captures", "thinkpad_yoga_370-aukey_45w.sr")


def put(target, name, data):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def members(items):
    out = b""
    for name, data in items:
        out += name.encode() + b"\n" + struct.pack("<H", len(data)) + data
    return out


def deflated(items):
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in items:
            z.writestr(name, data)
    return buf.getvalue()


def protocol_archive():
    # A capture buffer: a few PD-like edges, then idle (the reader pads to 1 MiB).
    bits = bytes([0x55, 0xAA, 0x0F, 0xF0] * 16) + bytes(64)
    items = [
        ("channel.ini", b"SamplingFrequency=2000\r\n"),
        ("bus.ini", b"sample=12,vbus=5.012,ibus=0.100\r\nsample=9000,vbus=9.020,ibus=1.500"),
        ("0/", b""),
        ("0/channel.ini", b"0\r\n8388608\r\n0,0\r\n1,0\r\n"),
        ("0/0-0.bin", bits),
    ]
    put("kvqcc", "whole-file", b"\x00" + deflated(items))
    put("kvqcc", "members", b"\x01" + members(items))
    put("kvqcc", "two-channels", b"\x01" + members(items + [("1/channel.ini", b"5\r\n100\r\n"),
                                                           ("1/0-1.bin", bits[:16])]))
    put("kvqcc", "escaping-member", b"\x01" + members(items[:2] + [("0/../../x", b"out")]))
    put("kvqcc", "link-member", b"\x01" + members(items[:2] + [("!0", b"/etc")]))


def sigrok_session():
    with open(CAPTURE, "rb") as f:
        whole = f.read()
    put("sigrok", "whole-file", b"\x00" + whole)
    with zipfile.ZipFile(CAPTURE) as z:
        meta = z.read("metadata")
        logic = [n for n in z.namelist() if n.startswith("logic-1")]
        data = z.read(sorted(logic)[0])
        # From just before the first message: lines with traffic, not idle ones.
        start = max(0, next(i for i in range(1, len(data)) if data[i] != data[i - 1]) - 16)
        samples = data[start:start + 3000]
    put("sigrok", "members", b"\x01" + members([("version", b"2"), ("metadata", meta),
                                                ("logic-1-1", samples[:1500]), ("logic-1-2", samples[1500:])]))
    put("sigrok", "chosen-probe", b"\x03" + members([("metadata", meta), ("logic-1-1", samples)]))
    wide = meta.replace(b"unitsize=1", b"unitsize=2") + b"probe9=CC2\n"
    put("sigrok", "two-byte-samples", b"\x01" + members([("metadata", wide), ("logic-1-1", samples[:2000])]))


def waveform_file():
    titles = ["电压(V)", "电流(A)", "功率(W)", "D+(V)", "D-(V)", "C1(V)", "C2(V)", "电阻(R)",
              "能量(Wh)", "容量(Ah)", "时间(ms)"]
    rows = "".join("\r\n5.%03d,1.5,%g,0.6,0.59,1.68,0.01,3.33,0.0%d,0.00%d,%d" % (i, 7.5 + i, i, i, i)
                   for i in range(12))
    put("waveformfile", "live.csv", b"\x00" + ",".join(titles).encode("gb2312") + rows.encode())
    offline = [t for i, t in enumerate(titles) if not 3 <= i <= 6]
    rows = "".join("\r\n5.1,1.2,6.12,4.25,0.1,0.02,%d" % (i * 1000) for i in range(8))
    put("waveformfile", "offline.csv", b"\x00" + ",".join(offline).encode("gb2312") + rows.encode())
    with tempfile.TemporaryDirectory() as tmp:
        for name, columns in (("rows.sqlite3", 11), ("narrow.sqlite3", 7)):
            path = os.path.join(tmp, name)
            db = sqlite3.connect(path)
            db.execute("PRAGMA page_size=512")
            if columns == 11:
                db.execute("CREATE TABLE data (voltage REAL NOT NULL,electric REAL NOT NULL,"
                           "power REAL NOT NULL,dup REAL NOT NULL,ddown REAL NOT NULL,c1 REAL NOT NULL,"
                           "c2 REAL NOT NULL,resistor REAL NOT NULL,energy REAL NOT NULL,"
                           "capacity REAL NOT NULL,time INTEGER NOT NULL)")
                db.executemany("INSERT INTO data VALUES (?,?,?,?,?,?,?,?,?,?,?)",
                               [(5 + i / 100, 1.5, 7.5, 0.6, 0.59, 1.68, 0.01, 3.3, i / 10, i / 100, i)
                                for i in range(40)])
            else:
                db.execute("CREATE TABLE data (a,b,c,d,e,f,g)")
                db.execute("INSERT INTO data VALUES (1,2,3,4,5,6,7)")
            db.commit()
            db.close()
            with open(path, "rb") as f:
                put("waveformfile", name, b"\x01" + f.read())


def update_manifest():
    def sums(data):
        return hashlib.md5(data).hexdigest() + " " + hashlib.sha256(data).hexdigest()
    manifest = ("version=1017\r\n\r\n /KVQ-M = %s\n/decoders/usb_power_delivery/pd.py=%s\n"
                % (sums(b"program"), sums(b"decoder"))).encode()
    put("update", "manifest", b"\x00" + manifest)
    put("update", "manifest-paths", b"\x00" + ("version=2\n/out/etc/passwd=%s\n/a/../../b=%s\n"
                                             % (sums(b"a"), sums(b"b"))).encode())
    key = os.environ.get("KVQ_FUZZ_SIGNING_KEY")
    if key:
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, "hash.txt")
            with open(path, "wb") as f:
                f.write(manifest)
            for form, flag in (("legacy", "-l"), ("prehashed", "-H")):
                subprocess.run(["minisign", "-S", "-W", flag, "-s", key, "-m", path, "-t", "release 1017"],
                               check=True, stdout=subprocess.DEVNULL)
                with open(path + ".minisig", "rb") as f:
                    put("update", "signature-" + form, b"\x01" + f.read() + b"\x00" + manifest)
    put("update", "public-key", b"\x02untrusted comment: minisign public key FFFDF1270B255F0F\n"
                                b"RWQPXyULJ/H9/0GDzSf8lLwVbPhaIqYXNjg7ZDkaCKrD1f50pPDT0OJQ\n")


def firmware_image():
    def section(kind, min_hw, chunk, length, stored):
        head = struct.pack("<HBBBBI", kind, min_hw, 1, 30, chunk, length) + bytes(3)
        return head + bytes((i * 7 + 1) & 0xFF for i in range(stored))
    put("firmware", "two-sections.kvq", section(2, 10, 64, 250, 252) + section(2, 10, 64, 1000, 1000))
    put("firmware", "padding-missing.kvq", section(2, 10, 64, 10, 10))
    put("firmware", "chunk-zero.kvq", section(0x30B, 11, 0, 8, 8))


def version_file():
    def record(number, version, notes, url):
        return "##version##%s##%s##2026.11.02##\n##info##\n%s\n##\n##url##\n%s\n##urlend##\n" % (
            number, version, notes, url)
    text = record("1017", "1.0.1.7", "新功能\n修正", "fw.bin") + "##sha256##" + "A" * 64 + "##\n" + \
        record("1016", "1.0.1.6", "b", "https://h/api/files/download/d/a.bin")
    put("versionfile", "software", b"\x3f\x00" + text.encode())
    put("versionfile", "hardware-crlf", b"\x07\x01" + record("124", "1.2.4", "x\r\ny", "/x/fw.kvq")
        .replace("\n", "\r\n").encode())


for make in (protocol_archive, sigrok_session, waveform_file, update_manifest, firmware_image, version_file):
    make()
print("seeds written below", os.path.join(HERE, "corpus"), file=sys.stderr)
