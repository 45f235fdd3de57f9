#!/usr/bin/env python3
"""The server's end of the administration channel, for the window tests.

Its own Blowfish (pycryptodome) in 64-bit cipher feedback with the vector the
servers use, its own key rule and its own record layout. One command a line
on standard input, one answer a line on standard output; every byte string
travels as hex ("-" for an empty one):

  encipher PASSWORD PLAIN       -> CIPHER      (an administration block)
  request PASSWORD CIPHER       -> A B C       (a request's three strings) or "bad"
  reply PASSWORD A B C          -> CIPHER      (a reply record)
  raw PASSWORD RECORD           -> CIPHER      (any bytes as a reply, lengths unchecked)
  password OLDPASSWORD CIPHER   -> NEW         (a set-password request) or "bad"
  quit
"""

import struct
import sys

from Cryptodome.Cipher import Blowfish

CHANNEL_IV = b"ZRUSBSHR"


def unhex(text):
    return b"" if text == "-" else bytes.fromhex(text)


def tohex(data):
    return data.hex() if data else "-"


def key_of(password):
    # The password's UTF-8 bytes, zero-filled to at least eight.
    return password.ljust(max(8, len(password)), b"\0")


def cipher(password):
    return Blowfish.new(key_of(password), Blowfish.MODE_CFB, iv=CHANNEL_IV, segment_size=64)


def encipher(password, plain):
    return cipher(password).encrypt(plain)


def decipher(password, data):
    return cipher(password).decrypt(data)


def record(a, b, c):
    return struct.pack("<III", len(a), len(b), len(c)) + a + b + c


def parse_record(plain):
    if len(plain) < 12:
        return None
    lengths = struct.unpack("<III", plain[:12])
    if 12 + sum(lengths) != len(plain):
        return None
    parts, at = [], 12
    for n in lengths:
        parts.append(plain[at:at + n])
        at += n
    return parts


def new_password(password, data):
    plain = decipher(password, data)
    if not plain or plain[-1] != 0:
        return None
    return plain[:plain.index(b"\0")]


def answer(words):
    command, args = words[0], [unhex(w) for w in words[1:]]
    if command == "encipher" and len(args) == 2:
        return tohex(encipher(args[0], args[1]))
    if command == "request" and len(args) == 2:
        parts = parse_record(decipher(args[0], args[1]))
        return " ".join(tohex(p) for p in parts) if parts is not None else "bad"
    if command == "reply" and len(args) == 4:
        return tohex(encipher(args[0], record(args[1], args[2], args[3])))
    if command == "raw" and len(args) == 2:
        return tohex(encipher(args[0], args[1]))
    if command == "password" and len(args) == 2:
        new = new_password(args[0], args[1])
        return tohex(new) if new is not None else "bad"
    return "unknown"


def main():
    for line in sys.stdin:
        words = line.split()
        if not words:
            continue
        if words[0] == "quit":
            break
        print(answer(words), flush=True)


if __name__ == "__main__":
    main()
