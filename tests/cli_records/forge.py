#!/usr/bin/env python3
"""Forged signed files, as whoever holds no key makes them, for the CLI tests.

  forge.py unsigned DOC OUT      a signed file of DOC (embedded) that holds no certificate and no
                                 entry: a header, the document, a description and both hashes.
  forge.py cut-description IN OUT   IN without its description block, the stored full hash kept.
  forge.py code FILE             the printout code of a file made by 'unsigned' (document hash and
                                 full hash as sha512sum prints them).
"""
import hashlib
import struct
import sys

SIG_FILE_END, SIG_FILE_INFO, SIG_FILE_HASH, SIG_FILE_INFOHASH = 0, 1, 2, 3
SIG_FILE_DESCRIPTION, SIG_FILE_CERTIFICATES, SIG_FILE_SIGNATURES = 5, 6, 7


def counted(text: bytes) -> bytes:
    assert len(text) < 0xFF
    return bytes([len(text)]) + text


def info_block() -> bytes:
    fields = [b"Forged", b"", b"", b"2026-01-01", b"01", b"Released"]
    return b"\0" + b"".join(counted(f) for f in fields) + struct.pack("<I", 0) + counted(b"")


def unsigned(doc: bytes) -> bytes:
    info = info_block()
    body = bytes([0, SIG_FILE_CERTIFICATES]) + struct.pack("<I", 0)
    body += bytes([SIG_FILE_SIGNATURES]) + struct.pack("<I", 0)
    body += bytes([SIG_FILE_DESCRIPTION]) + counted(b"doc.bin") + counted(b"doc.bin") + counted(b"") + bytes([0, 0, 1])
    body += bytes([SIG_FILE_INFO]) + struct.pack("<I", len(info)) + info
    body += bytes([SIG_FILE_INFOHASH, 0]) + struct.pack("<I", 64) + hashlib.sha512(info).digest()
    body += bytes([SIG_FILE_HASH, 0]) + struct.pack("<I", 64) + hashlib.sha512(doc).digest()
    body += bytes([SIG_FILE_END])
    header = bytes([1, 8]) + struct.pack("<III", len(doc), 14 + len(doc), 14)
    return header + doc + body


def cut_description(data: bytes) -> bytes:
    # The full hash block follows the description block: 3, 0, length 64, the SHA-512 of the block.
    marker = bytes([SIG_FILE_INFOHASH, 0]) + struct.pack("<I", 64)
    at = data.rfind(marker)
    assert at > 0, "no full hash"
    digest = data[at + len(marker):at + len(marker) + 64]
    for n in range(1, 65536):
        start = at - n - 5
        if start < 0:
            break
        if data[start] == SIG_FILE_INFO and struct.unpack_from("<I", data, start + 1)[0] == n \
                and hashlib.sha512(data[start + 5:at]).digest() == digest:
            return data[:start] + data[at:]
    raise SystemExit("no description block found")


def main() -> None:
    what = sys.argv[1]
    if what == "unsigned":
        doc = open(sys.argv[2], "rb").read()
        open(sys.argv[3], "wb").write(unsigned(doc))
    elif what == "cut-description":
        open(sys.argv[3], "wb").write(cut_description(open(sys.argv[2], "rb").read()))
    elif what == "code":
        data = open(sys.argv[2], "rb").read()
        size = struct.unpack_from("<I", data, 2)[0]
        doc = data[14:14 + size]
        print("QUILLORA-SF1:%s:%s" % (hashlib.sha512(doc).hexdigest(), hashlib.sha512(info_block()).hexdigest()))
    else:
        raise SystemExit(__doc__)


if __name__ == "__main__":
    main()
