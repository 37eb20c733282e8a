#!/usr/bin/env python3
"""Derives the constants of the folding CRC-32 in src/media/crc32.cpp for the
bit-reflected polynomial 0xEDB88320 and checks them against the ones the
source carries (exit code 1 on a difference).

A folding constant for a distance of n bits is x^n mod P(x), bit-reflected
to 32 bits and shifted up by one; Barrett reduction needs the polynomial
itself reflected to 33 bits and mu = floor(x^64 / P(x)) reflected to 33
bits."""
import os, re, sys

P = 0x104C11DB7  # x^32 + ... + 1, the normal (not reflected) form


def x_pow_mod(n):
    r = 1
    for _ in range(n):
        r <<= 1
        if r & (1 << 32):
            r ^= P
    return r


def reflect(value, bits):
    return int(format(value, f"0{bits}b")[::-1], 2)


def poly_div(a, b):
    q, degree = 0, b.bit_length() - 1
    while a.bit_length() - 1 >= degree:
        shift = a.bit_length() - 1 - degree
        q |= 1 << shift
        a ^= b << shift
    return q


def fold(n):
    return reflect(x_pow_mod(n), 32) << 1


derived = {
    "FOLD_BY_4_LOW": fold(4 * 128 + 32),
    "FOLD_BY_4_HIGH": fold(4 * 128 - 32),
    "FOLD_BY_1_LOW": fold(128 + 32),
    "FOLD_BY_1_HIGH": fold(128 - 32),
    "FOLD_64_TO_32": fold(64),
    "POLY_REFLECTED": reflect(P, 33),
    "BARRETT_MU": reflect(poly_div(1 << 64, P), 33),
}
source = open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "src", "media", "crc32.cpp")).read()
wrong = 0
for name, value in derived.items():
    found = re.search(rf"{name} = (0x[0-9a-fA-F]+)", source)
    carried = int(found.group(1), 16) if found else None
    state = "ok" if carried == value else f"source has {found.group(1) if found else 'nothing'}"
    wrong += carried != value
    print(f"{name:16s} 0x{value:09x} {state}")
sys.exit(1 if wrong else 0)
