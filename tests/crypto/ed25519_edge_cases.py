#!/usr/bin/python3
"""Derives the hand-made Ed25519 edge cases of ed25519_test.cpp.

Plain integer arithmetic with Python's big integers (independent of the C++ field code),
plus the OpenSSL verdict through python3-cryptography for the record. Prints C++ table rows;
run it to check or regenerate them:  /usr/bin/python3 tests/crypto/ed25519_edge_cases.py
"""

import hashlib

from cryptography.exceptions import InvalidSignature
from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PublicKey

p = 2**255 - 19
L = 2**252 + 27742317777372353535851937790883648493
d = -121665 * pow(121666, p - 2, p) % p
sqrt_m1 = pow(2, (p - 1) // 4, p)
IDENTITY = (0, 1, 1, 0)


def point_add(P, Q):
    a = (P[1] - P[0]) * (Q[1] - Q[0]) % p
    b = (P[1] + P[0]) * (Q[1] + Q[0]) % p
    c = 2 * P[3] * Q[3] * d % p
    dd = 2 * P[2] * Q[2] % p
    e, f, g, h = b - a, dd - c, dd + c, b + a
    return (e * f % p, g * h % p, f * g % p, e * h % p)


def point_mul(s, P):
    Q = IDENTITY
    while s > 0:
        if s & 1:
            Q = point_add(Q, P)
        P = point_add(P, P)
        s >>= 1
    return Q


def point_neg(P):
    return ((-P[0]) % p, P[1], P[2], (-P[3]) % p)


def point_equal(P, Q):
    return (P[0] * Q[2] - Q[0] * P[2]) % p == 0 and (P[1] * Q[2] - Q[1] * P[2]) % p == 0


def encode(P):
    zi = pow(P[2], p - 2, p)
    x, y = P[0] * zi % p, P[1] * zi % p
    return (y | ((x & 1) << 255)).to_bytes(32, "little")


def decode(s, strict=True):
    """The point of a 32-byte encoding; strict refuses y >= p and x = 0 with the sign bit."""
    y = int.from_bytes(s, "little")
    sign = y >> 255
    y &= (1 << 255) - 1
    if y >= p:
        if strict:
            return None
        y -= p
    x2 = (y * y - 1) * pow(d * y * y + 1, p - 2, p) % p
    x = pow(x2, (p + 3) // 8, p)
    if (x * x - x2) % p != 0:
        x = x * sqrt_m1 % p
    if (x * x - x2) % p != 0:
        return None
    if x == 0 and sign == 1 and strict:
        return None
    if (x & 1) != sign:
        x = (p - x) % p
    return (x, y, 1, x * y % p)


B = decode(bytes.fromhex("58" + "66" * 31))


def h_mod_l(*parts):
    return int.from_bytes(hashlib.sha512(b"".join(parts)).digest(), "little") % L


def verdict(pk, sig, msg):
    """The rule under test: canonical A, S < L, cofactorless, R compared as bytes."""
    A = decode(pk)
    if A is None:
        return "invalid_public_key"
    S = int.from_bytes(sig[32:], "little")
    if S >= L:
        return "invalid_signature"
    k = h_mod_l(sig[:32], pk, msg)
    check = encode(point_add(point_mul(S, B), point_neg(point_mul(k, A))))
    return "valid" if check == sig[:32] else "invalid_signature"


def openssl_accepts(pk, sig, msg):
    try:
        Ed25519PublicKey.from_public_bytes(pk).verify(sig, msg)
        return True
    except (InvalidSignature, ValueError):
        return False


def le(n):
    return n.to_bytes(32, "little")


# The eight points of order dividing 8: [i]T for a generator T of the torsion subgroup,
# found as [L]Q for points Q until one has order 8.
def torsion_generator():
    for y in range(2, 1000):
        Q = decode(le(y))
        if Q is None:
            continue
        T = point_mul(L, Q)
        if not point_equal(point_mul(4, T), IDENTITY):
            return T
    raise RuntimeError("no point of order 8 found")


T8 = torsion_generator()
SMALL_ORDER = [point_mul(i, T8) for i in range(8)]
T4 = SMALL_ORDER[2]  # order 4

# A regular key: the secret scalar of the first RFC 8032 test key.
SEED = bytes.fromhex("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60")
a = int.from_bytes(hashlib.sha512(SEED).digest()[:32], "little")
a &= (1 << 254) - 8
a |= 1 << 254
A = point_mul(a, B)
PK = encode(A)
assert PK.hex() == "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a"

cases = []


def case(name, pk, sig, msg, expected, comment):
    got = verdict(pk, sig, msg)
    assert got == expected, (name, got, expected)
    cases.append((name, pk, sig, msg, expected, openssl_accepts(pk, sig, msg), comment))


def sign_with(a_scalar, pk, msg, r, R_bytes=None):
    R_bytes = R_bytes if R_bytes is not None else encode(point_mul(r, B))
    k = h_mod_l(R_bytes, pk, msg)
    return R_bytes + le((r + k * a_scalar) % L)


def search(predicate, prefix):
    for i in range(10000):
        msg = prefix + str(i).encode()
        if predicate(msg):
            return msg
    raise RuntimeError(prefix)


# Small-order A and small-order R with S = 0: valid exactly when R = -[k]A.
A8 = encode(T8)
for i, R_point in enumerate(SMALL_ORDER):
    R8 = encode(R_point)
    fits = lambda m, R8=R8: encode(point_neg(point_mul(h_mod_l(R8, A8, m), T8))) == R8
    msg = search(fits, b"small order ")
    case(f"small_order_a_r_s_zero_r_{i}_t8", A8, R8 + le(0), msg, "valid",
         "A of order 8, small-order R and S = 0 meet the cofactorless equation")
msg = search(lambda m: encode(point_neg(point_mul(h_mod_l(encode(IDENTITY), A8, m), T8))) != encode(IDENTITY), b"miss ")
case("small_order_a_r_s_zero_mismatch", A8, encode(IDENTITY) + le(0), msg, "invalid_signature",
     "R is not -[k]A for this message")
case("small_order_a_s_nonzero", A8, encode(IDENTITY) + le(1), b"", "invalid_signature",
     "[1]B has no small-order part to cancel")

# A regular key with small-order R: only the identity can work without a cofactor.
r_msg = b"small-order R"
case("identity_r_regular_key", PK, sign_with(a, PK, r_msg, 0, encode(IDENTITY)), r_msg, "valid",
     "R = identity, S = k*a: accepted by the cofactorless rule")
case("order_8_r_regular_key", PK, sign_with(a, PK, r_msg, 0, encode(T8)), r_msg, "invalid_signature",
     "R of order 8 can never be [S]B - [k]A for a prime-order A")
case("non_canonical_identity_r", PK,
     sign_with(a, PK, r_msg, 0, le(p + 1)), r_msg, "invalid_signature",
     "R = p + 1 names the identity but is not its encoding")

# Mixed-order R: a valid R plus a point of order 4; a cofactored check would accept it.
r = h_mod_l(b"nonce")
mixed_R = encode(point_add(point_mul(r, B), T4))
case("mixed_order_r", PK, sign_with(a, PK, b"mixed R", r, mixed_R), b"mixed R", "invalid_signature",
     "R + T4 differs from [S]B - [k]A by the torsion part")

# Mixed-order A = A + T8: valid exactly when 8 divides k.
mixed_A = encode(point_add(A, T8))
R_mixed = encode(point_mul(r, B))
msg = search(lambda m: h_mod_l(R_mixed, mixed_A, m) % 8 == 0, b"mixed A ")
case("mixed_order_a_k_multiple_of_8", mixed_A, sign_with(a, mixed_A, msg, r), msg, "valid",
     "[k]T8 vanishes when 8 divides k")
msg = search(lambda m: h_mod_l(R_mixed, mixed_A, m) % 2 == 1, b"mixed A ")
case("mixed_order_a_k_odd", mixed_A, sign_with(a, mixed_A, msg, r), msg, "invalid_signature",
     "[k]T8 remains; a cofactored check would accept")

# Non-canonical public keys. R = B and S = 1 verify under the identity for every message,
# so the identity's second spellings show what a lax decoder would accept.
R_B_S_1 = encode(B) + le(1)
case("public_key_identity", le(1), R_B_S_1, b"any", "valid",
     "the identity is a valid (small-order) key; [1]B - [k]O = B")
case("public_key_y_p_plus_1", le(p + 1), R_B_S_1, b"any", "invalid_public_key",
     "y = p + 1: a second spelling of the identity")
case("public_key_negative_zero", le(1 | (1 << 255)), R_B_S_1, b"any", "invalid_public_key",
     "x = 0 with the sign bit set")
case("public_key_y_p_plus_1_negative_zero", le(p + 1 + (1 << 255)), R_B_S_1, b"any", "invalid_public_key",
     "y = p + 1 and x = 0 with the sign bit set")
case("public_key_minus_one_negative_zero", le(p - 1 + (1 << 255)), R_B_S_1, b"any", "invalid_public_key",
     "(0, -1) with the sign bit set")
case("public_key_y_p", le(p), R_B_S_1, b"any", "invalid_public_key",
     "y = p: a second spelling of y = 0, whose points have order 4")
case("public_key_y_all_ones", le(2**255 - 1), R_B_S_1, b"any", "invalid_public_key",
     "y = 2^255 - 1 = p + 18")
# ed25519_test.cpp sweeps every y from p to 2^255 - 1 with both sign bits.
for k_off in range(19):
    for sign in (0, 1):
        assert decode(le(p + k_off + (sign << 255))) is None
y_no_x = next(y for y in range(2, 100) if decode(le(y)) is None)
case("public_key_y_without_x", le(y_no_x), R_B_S_1, b"any", "invalid_public_key",
     f"y = {y_no_x}: (y^2 - 1)/(d y^2 + 1) is not a square")

# S bounds on a real signature.
msg = b"bounds"
good = sign_with(a, PK, msg, r)
S = int.from_bytes(good[32:], "little")
case("s_canonical", PK, good, msg, "valid", "the unmodified signature")
case("s_plus_l", PK, good[:32] + le(S + L), msg, "invalid_signature", "S + L: same point, second spelling")
case("s_equal_l", PK, good[:32] + le(L), msg, "invalid_signature", "S = L")
case("s_top_bit", PK, good[:32] + le(S + (1 << 255)), msg, "invalid_signature", "S >= 2^255")

# S at the bound, under the identity key where [S]B - [k]A = [S]B for every k: the equation
# holds in all three, so only the bound on S decides.
case("s_l_minus_1_identity_key", le(1), encode(point_mul(L - 1, B)) + le(L - 1), b"any", "valid",
     "S = L - 1, the largest accepted S")
case("s_l_identity_key", le(1), encode(IDENTITY) + le(L), b"any", "invalid_signature",
     "S = L: [L]B is the identity, so R matches, but S is not below L")
case("s_1_plus_l_identity_key", le(1), encode(B) + le(1 + L), b"any", "invalid_signature",
     "S = 1 + L: R matches, S is not below L")
for label, value, why in [
        ("s_zero_identity_key", 0, "S = 0: R is the identity"),
        ("s_2_252_minus_1_identity_key", 2**252 - 1, "S = 2^252 - 1: one long run of one bits"),
        ("s_2_128_minus_1_identity_key", 2**128 - 1, "S = 2^128 - 1: a run that ends at a word boundary"),
        ("s_alternating_bits_identity_key", int("05" + "55" * 31, 16), "S with alternating bits")]:
    case(label, le(1), encode(point_mul(value, B)) + le(value), b"any", "valid", why)
case("key_checked_before_s", le(p + 1), encode(IDENTITY) + le(L), b"any", "invalid_public_key",
     "both the key and S are bad: the key is reported")

print("// small-order points, canonical encodings:")
for P in SMALL_ORDER:
    print(f'    "{encode(P).hex()}",')
print()
for name, pk, sig, msg, expected, ossl, comment in cases:
    print(f"    // {comment}; OpenSSL {'accepts' if ossl else 'refuses'}")
    print(f'    {{"{name}", "{pk.hex()}",')
    print(f'     "{sig.hex()}",')
    print(f'     "{msg.hex()}", Ed25519Verdict::{expected}}},')

# Single-bit flips of the first RFC 8032 test key that leave no curve point.
print()
print("// bits of the RFC 8032 TEST 1 key whose flip gives no point:")
print("    " + ", ".join(str(i) for i in range(256)
                         if decode((int.from_bytes(PK, "little") ^ (1 << i)).to_bytes(32, "little")) is None))
