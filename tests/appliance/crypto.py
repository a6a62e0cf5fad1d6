"""RC4 and textbook RSA as the appliance's transport uses them, in pure Python."""
from __future__ import annotations

import random
from typing import NamedTuple


class RC4:
    """One RC4 keystream; successive crypt() calls continue it."""

    def __init__(self, key: bytes):
        if not key:
            raise ValueError("RC4 needs a key")
        s = list(range(256))
        j = 0
        for i in range(256):
            j = (j + s[i] + key[i % len(key)]) & 0xFF
            s[i], s[j] = s[j], s[i]
        self._s, self._x, self._y = s, 0, 0

    def crypt(self, data: bytes) -> bytes:
        """XORs data with the next len(data) keystream bytes."""
        if not data:
            return b""
        s, x, y = self._s, self._x, self._y
        stream = bytearray(len(data))
        for k in range(len(data)):
            x = (x + 1) & 0xFF
            sx = s[x]
            y = (y + sx) & 0xFF
            sy = s[y]
            s[x], s[y] = sy, sx
            stream[k] = s[(sx + sy) & 0xFF]
        self._x, self._y = x, y
        n = len(data)
        return (int.from_bytes(data, "big") ^ int.from_bytes(stream, "big")).to_bytes(n, "big")


class RsaKey(NamedTuple):
    """A key pair: public exponent e, modulus n, private exponent d."""
    e: int
    n: int
    d: int = 0


def is_probable_prime(n: int, rng: random.Random, rounds: int = 40) -> bool:
    """Miller-Rabin with random bases."""
    if n < 2:
        return False
    for p in (2, 3, 5, 7, 11, 13, 17, 19, 23, 29, 31, 37):
        if n % p == 0:
            return n == p
    d, r = n - 1, 0
    while d % 2 == 0:
        d, r = d // 2, r + 1
    for _ in range(rounds):
        x = pow(rng.randrange(2, n - 1), d, n)
        if x in (1, n - 1):
            continue
        for _ in range(r - 1):
            x = pow(x, 2, n)
            if x == n - 1:
                break
        else:
            return False
    return True


def generate_key(bits: int = 1024, e: int = 65537, seed: int | None = None) -> RsaKey:
    """A key pair whose modulus has exactly `bits` bits (deterministic for a given seed)."""
    rng = random.Random(seed)

    def prime(pbits: int) -> int:
        while True:
            # Top two bits set, so the product of two such primes has exactly 2 * pbits bits.
            p = rng.getrandbits(pbits) | (3 << (pbits - 2)) | 1
            if (p - 1) % e and is_probable_prime(p, rng):
                return p

    while True:
        p, q = prime(bits // 2), prime(bits - bits // 2)
        if p != q:
            n = p * q
            return RsaKey(e, n, pow(e, -1, (p - 1) * (q - 1)))
