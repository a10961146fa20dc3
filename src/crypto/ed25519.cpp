#include "crypto/ed25519.h"

#include <algorithm>
#include <array>
#include <optional>

#include "crypto/sha512.h"

namespace setup {
namespace {

using u64 = std::uint64_t;
__extension__ typedef unsigned __int128 u128;

// ---------------------------------------------------------------------------------------
// The field GF(p), p = 2^255 - 19.

constexpr u64 kLow51 = (u64{1} << 51) - 1;

// Five limbs of 51 bits, least significant first. Between operations a limb may run a few
// bits over 51 (never past 2^52); to_bytes() gives the one reduced form.
struct Fe {
  std::array<u64, 5> limb;
};

constexpr Fe kZero = {{0, 0, 0, 0, 0}};
constexpr Fe kOne = {{1, 0, 0, 0, 0}};

Fe carry(Fe a) {
  for (std::size_t i = 0; i < 4; ++i) {
    a.limb[i + 1] += a.limb[i] >> 51;
    a.limb[i] &= kLow51;
  }
  // 2^255 = 19 (mod p)
  const u64 overflow = a.limb[4] >> 51;
  a.limb[4] &= kLow51;
  a.limb[0] += 19 * overflow;
  return a;
}

Fe add(Fe a, Fe b) {
  Fe sum;
  for (std::size_t i = 0; i < 5; ++i) {
    sum.limb[i] = a.limb[i] + b.limb[i];
  }
  return carry(sum);
}

Fe sub(Fe a, Fe b) {
  // Adding 4p keeps every limb non-negative: no operand limb reaches 2^52.
  constexpr u64 kFourPLow = 4 * ((u64{1} << 51) - 19);
  constexpr u64 kFourPHigh = 4 * kLow51;
  Fe difference;
  difference.limb[0] = a.limb[0] + kFourPLow - b.limb[0];
  for (std::size_t i = 1; i < 5; ++i) {
    difference.limb[i] = a.limb[i] + kFourPHigh - b.limb[i];
  }
  return carry(difference);
}

u128 wide(u64 a, u64 b) { return static_cast<u128>(a) * b; }

// Carries the five 128-bit column sums of a product back into 51-bit limbs; for operand limbs
// below 2^52 each sum is below 2^113. Inlined: it follows every one of the few thousand
// multiplications of a verification.
[[gnu::always_inline]] inline Fe reduce_wide(u128 r0, u128 r1, u128 r2, u128 r3, u128 r4) {
  r1 += r0 >> 51;
  r2 += r1 >> 51;
  r3 += r2 >> 51;
  r4 += r3 >> 51;
  const u128 wrapped = (static_cast<u64>(r0) & kLow51) + 19 * (r4 >> 51);
  return Fe{{
      static_cast<u64>(wrapped) & kLow51,
      (static_cast<u64>(r1) & kLow51) + static_cast<u64>(wrapped >> 51),
      static_cast<u64>(r2) & kLow51,
      static_cast<u64>(r3) & kLow51,
      static_cast<u64>(r4) & kLow51,
  }};
}

Fe mul(Fe a, Fe b) {
  const auto [x0, x1, x2, x3, x4] = a.limb;
  const auto [y0, y1, y2, y3, y4] = b.limb;
  // Products that land at 2^255 and above wrap around multiplied by 19.
  const u64 y1_19 = 19 * y1;
  const u64 y2_19 = 19 * y2;
  const u64 y3_19 = 19 * y3;
  const u64 y4_19 = 19 * y4;

  const u128 r0 = wide(x0, y0) + wide(x1, y4_19) + wide(x2, y3_19) + wide(x3, y2_19) + wide(x4, y1_19);
  const u128 r1 = wide(x0, y1) + wide(x1, y0) + wide(x2, y4_19) + wide(x3, y3_19) + wide(x4, y2_19);
  const u128 r2 = wide(x0, y2) + wide(x1, y1) + wide(x2, y0) + wide(x3, y4_19) + wide(x4, y3_19);
  const u128 r3 = wide(x0, y3) + wide(x1, y2) + wide(x2, y1) + wide(x3, y0) + wide(x4, y4_19);
  const u128 r4 = wide(x0, y4) + wide(x1, y3) + wide(x2, y2) + wide(x3, y1) + wide(x4, y0);

  return reduce_wide(r0, r1, r2, r3, r4);
}

// mul(a, a) with the symmetric products computed once.
Fe square(Fe a) {
  const auto [x0, x1, x2, x3, x4] = a.limb;
  const u64 x0_2 = 2 * x0;
  const u64 x1_2 = 2 * x1;
  const u64 x3_19 = 19 * x3;
  const u64 x4_19 = 19 * x4;

  const u128 r0 = wide(x0, x0) + 2 * (wide(x1, x4_19) + wide(x2, x3_19));
  const u128 r1 = wide(x0_2, x1) + wide(x3, x3_19) + 2 * wide(x2, x4_19);
  const u128 r2 = wide(x0_2, x2) + wide(x1, x1) + 2 * wide(x3, x4_19);
  const u128 r3 = wide(x0_2, x3) + wide(x1_2, x2) + wide(x4, x4_19);
  const u128 r4 = wide(x0_2, x4) + wide(x1_2, x3) + wide(x2, x2);
  return reduce_wide(r0, r1, r2, r3, r4);
}

Fe square_times(Fe a, int count) {
  for (int i = 0; i < count; ++i) {
    a = square(a);
  }
  return a;
}

Fe negate(Fe a) { return sub(kZero, a); }

u64 load_little_endian(const std::uint8_t* p) {
  u64 value = 0;
  for (int i = 7; i >= 0; --i) {
    value = (value << 8) | p[i];
  }
  return value;
}

void store_little_endian(u64 value, std::uint8_t* p) {
  for (int i = 0; i < 8; ++i) {
    p[i] = static_cast<std::uint8_t>(value);
    value >>= 8;
  }
}

// The low 255 bits of the bytes, little-endian; bit 255 is left to the caller.
Fe from_bytes(std::span<const std::uint8_t, 32> bytes) {
  const u64 w0 = load_little_endian(bytes.data());
  const u64 w1 = load_little_endian(bytes.data() + 8);
  const u64 w2 = load_little_endian(bytes.data() + 16);
  const u64 w3 = load_little_endian(bytes.data() + 24);
  return Fe{{
      w0 & kLow51,
      ((w0 >> 51) | (w1 << 13)) & kLow51,
      ((w1 >> 38) | (w2 << 26)) & kLow51,
      ((w2 >> 25) | (w3 << 39)) & kLow51,
      (w3 >> 12) & kLow51,
  }};
}

// The unique representative below p, little-endian, bit 255 clear.
std::array<std::uint8_t, 32> to_bytes(const Fe& a) {
  Fe h = carry(carry(a));
  // h < 2p now; q = 1 exactly when h >= p, found as the carry out of h + 19 past bit 255.
  u64 q = (h.limb[0] + 19) >> 51;
  for (std::size_t i = 1; i < 5; ++i) {
    q = (h.limb[i] + q) >> 51;
  }
  h.limb[0] += 19 * q;
  for (std::size_t i = 0; i < 4; ++i) {
    h.limb[i + 1] += h.limb[i] >> 51;
    h.limb[i] &= kLow51;
  }
  h.limb[4] &= kLow51;  // drops q * 2^255

  std::array<std::uint8_t, 32> bytes;
  store_little_endian(h.limb[0] | (h.limb[1] << 51), bytes.data());
  store_little_endian((h.limb[1] >> 13) | (h.limb[2] << 38), bytes.data() + 8);
  store_little_endian((h.limb[2] >> 26) | (h.limb[3] << 25), bytes.data() + 16);
  store_little_endian((h.limb[3] >> 39) | (h.limb[4] << 12), bytes.data() + 24);
  return bytes;
}

bool is_zero(const Fe& a) {
  const auto bytes = to_bytes(a);
  return std::ranges::all_of(bytes, [](std::uint8_t b) { return b == 0; });
}

bool equal(const Fe& a, const Fe& b) { return is_zero(sub(a, b)); }

// "Negative" elements are the odd ones, as the point encoding defines the sign of x.
bool is_negative(const Fe& a) { return (to_bytes(a)[0] & 1) != 0; }

// z^(2^250 - 1) and z^11: the common start of the exponentiations below.
struct PowerChain {
  Fe z_11;
  Fe z_2_250_minus_1;
};

PowerChain power_chain(const Fe& z) {
  const Fe z_2 = square(z);
  const Fe z_9 = mul(square_times(z_2, 2), z);
  const Fe z_11 = mul(z_9, z_2);
  const Fe z_2_5_minus_1 = mul(square(z_11), z_9);
  const Fe z_2_10_minus_1 = mul(square_times(z_2_5_minus_1, 5), z_2_5_minus_1);
  const Fe z_2_20_minus_1 = mul(square_times(z_2_10_minus_1, 10), z_2_10_minus_1);
  const Fe z_2_40_minus_1 = mul(square_times(z_2_20_minus_1, 20), z_2_20_minus_1);
  const Fe z_2_50_minus_1 = mul(square_times(z_2_40_minus_1, 10), z_2_10_minus_1);
  const Fe z_2_100_minus_1 = mul(square_times(z_2_50_minus_1, 50), z_2_50_minus_1);
  const Fe z_2_200_minus_1 = mul(square_times(z_2_100_minus_1, 100), z_2_100_minus_1);
  const Fe z_2_250_minus_1 = mul(square_times(z_2_200_minus_1, 50), z_2_50_minus_1);
  return {z_11, z_2_250_minus_1};
}

// z^(p - 2) = z^(2^255 - 21) = 1/z
Fe invert(const Fe& z) {
  const PowerChain chain = power_chain(z);
  return mul(square_times(chain.z_2_250_minus_1, 5), chain.z_11);
}

// z^((p - 5) / 8) = z^(2^252 - 3), the core of the square root in point decoding.
Fe pow_p_minus_5_over_8(const Fe& z) { return mul(square_times(power_chain(z).z_2_250_minus_1, 2), z); }

// z^((p - 1) / 4) = z^(2^253 - 5)
Fe pow_p_minus_1_over_4(const Fe& z) { return mul(square_times(power_chain(z).z_2_250_minus_1, 3), mul(square(z), z)); }

Fe small(u64 value) { return Fe{{value, 0, 0, 0, 0}}; }

struct CurveConstants {
  Fe d;        // -121665/121666, the curve's d
  Fe two_d;    // 2d, as the addition formula uses it
  Fe sqrt_m1;  // 2^((p-1)/4), a square root of -1
};

// Computed from their definitions rather than transcribed.
const CurveConstants& curve() {
  static const CurveConstants constants = [] {
    const Fe d = negate(mul(small(121665), invert(small(121666))));
    return CurveConstants{d, add(d, d), pow_p_minus_1_over_4(small(2))};
  }();
  return constants;
}

// ---------------------------------------------------------------------------------------
// Points of -x^2 + y^2 = 1 + d x^2 y^2 in extended coordinates: x = X/Z, y = Y/Z, xy = T/Z.

struct Point {
  Fe x, y, z, t;
};

constexpr Point kIdentity = {kZero, kOne, kOne, kZero};

// The addition formula is complete on this curve: it also doubles, and it handles the
// identity and the small-order points, so no input needs a special case.
Point point_add(const Point& p, const Point& q) {
  const Fe a = mul(sub(p.y, p.x), sub(q.y, q.x));
  const Fe b = mul(add(p.y, p.x), add(q.y, q.x));
  const Fe c = mul(mul(p.t, curve().two_d), q.t);
  const Fe d = mul(add(p.z, p.z), q.z);
  const Fe e = sub(b, a);
  const Fe f = sub(d, c);
  const Fe g = add(d, c);
  const Fe h = add(b, a);
  return {mul(e, f), mul(g, h), mul(f, g), mul(e, h)};
}

Point point_double(const Point& p) {
  const Fe a = square(p.x);
  const Fe b = square(p.y);
  const Fe z_squared = square(p.z);
  const Fe c = add(z_squared, z_squared);
  const Fe h = add(a, b);
  const Fe e = sub(h, square(add(p.x, p.y)));
  const Fe g = sub(a, b);
  const Fe f = add(c, g);
  return {mul(e, f), mul(g, h), mul(f, g), mul(e, h)};
}

Point point_negate(const Point& p) { return {negate(p.x), p.y, p.z, negate(p.t)}; }

std::optional<Point> decode_point(std::span<const std::uint8_t, 32> bytes) {
  const bool x_is_negative = (bytes[31] & 0x80) != 0;
  std::array<std::uint8_t, 32> y_bytes;
  std::ranges::copy(bytes, y_bytes.begin());
  y_bytes[31] &= 0x7f;
  const Fe y = from_bytes(y_bytes);
  // y must be below p: the values p .. 2^255 - 1 would be second spellings of 0 .. 18.
  if (to_bytes(y) != y_bytes) {
    return std::nullopt;
  }

  // x^2 = u/v with u = y^2 - 1, v = d y^2 + 1; v is never zero because -1/d is not a square.
  const Fe y_squared = square(y);
  const Fe u = sub(y_squared, kOne);
  const Fe v = add(mul(curve().d, y_squared), kOne);
  const Fe v_3 = mul(square(v), v);
  const Fe v_7 = mul(square(v_3), v);
  Fe x = mul(mul(u, v_3), pow_p_minus_5_over_8(mul(u, v_7)));
  const Fe v_x_squared = mul(v, square(x));
  if (!equal(v_x_squared, u)) {
    if (!equal(v_x_squared, negate(u))) {
      return std::nullopt;  // u/v is not a square: no point has this y
    }
    x = mul(x, curve().sqrt_m1);
  }
  if (is_zero(x) && x_is_negative) {
    return std::nullopt;  // "negative zero" would be a second spelling of x = 0
  }
  if (is_negative(x) != x_is_negative) {
    x = negate(x);
  }
  return Point{x, y, kOne, mul(x, y)};
}

std::array<std::uint8_t, 32> encode_point(const Point& p) {
  const Fe z_inverse = invert(p.z);
  const Fe x = mul(p.x, z_inverse);
  const Fe y = mul(p.y, z_inverse);
  std::array<std::uint8_t, 32> bytes = to_bytes(y);
  bytes[31] |= static_cast<std::uint8_t>(is_negative(x) ? 0x80 : 0);
  return bytes;
}

// The base point B: y = 4/5 and x even.
const Point& base_point() {
  static const Point base = [] {
    std::array<std::uint8_t, 32> encoding;
    encoding.fill(0x66);
    encoding[0] = 0x58;
    return *decode_point(encoding);
  }();
  return base;
}

// ---------------------------------------------------------------------------------------
// Scalars: integers modulo the group order L = 2^252 + 27742317777372353535851937790883648493,
// little-endian.

using Scalar = std::array<u64, 4>;

constexpr Scalar kGroupOrder = {0x5812631a5cf5d3ed, 0x14def9dea2f79cd6, 0, 0x1000000000000000};

bool is_below(const Scalar& a, const Scalar& b) {
  for (std::size_t i = 4; i-- > 0;) {
    if (a[i] != b[i]) {
      return a[i] < b[i];
    }
  }
  return false;
}

Scalar load_scalar(std::span<const std::uint8_t, 32> bytes) {
  Scalar s;
  for (std::size_t i = 0; i < 4; ++i) {
    s[i] = load_little_endian(bytes.data() + 8 * i);
  }
  return s;
}

void subtract_group_order(Scalar& a) {
  u64 borrow = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    const u128 difference = static_cast<u128>(a[i]) - kGroupOrder[i] - borrow;
    a[i] = static_cast<u64>(difference);
    borrow = static_cast<u64>(difference >> 64) & 1;
  }
}

// Long division one bit at a time: slow next to the usual folding tricks, but plainly right,
// and it runs once per verification.
Scalar reduce_modulo_group_order(std::span<const std::uint8_t, 64> wide) {
  Scalar remainder = {0, 0, 0, 0};
  for (std::size_t bit = 512; bit-- > 0;) {
    // remainder < L < 2^253, so doubling it cannot overflow.
    for (std::size_t i = 3; i > 0; --i) {
      remainder[i] = (remainder[i] << 1) | (remainder[i - 1] >> 63);
    }
    remainder[0] = (remainder[0] << 1) | ((wide[bit / 8] >> (bit % 8)) & 1);
    if (!is_below(remainder, kGroupOrder)) {
      subtract_group_order(remainder);
    }
  }
  return remainder;
}

bool is_zero(const Scalar& s) { return (s[0] | s[1] | s[2] | s[3]) == 0; }

void shift_right_one(Scalar& s) {
  for (std::size_t i = 0; i < 3; ++i) {
    s[i] = (s[i] >> 1) | (s[i + 1] << 63);
  }
  s[3] >>= 1;
}

// s + 32 for s a multiple of 32 below 2^254.
void add_32(Scalar& s) {
  s[0] += 32;
  bool carry = s[0] < 32;
  for (std::size_t i = 1; i < 4 && carry; ++i) {
    carry = ++s[i] == 0;
  }
}

// The scalar's digits in width-5 non-adjacent form: sum of digit[i] * 2^i, every nonzero digit
// odd and between -15 and 15, and followed by at least four zeros. A scalar below 2^253 has
// about 42 nonzero digits, against some 126 one bits in binary.
using SignedDigits = std::array<std::int8_t, 256>;

SignedDigits width_5_naf(Scalar s) {
  SignedDigits digits{};
  for (std::size_t i = 0; !is_zero(s); ++i) {
    if ((s[0] & 1) != 0) {
      int digit = static_cast<int>(s[0] & 31);
      if (digit > 16) {
        digit -= 32;
      }
      digits[i] = static_cast<std::int8_t>(digit);
      // s - digit: the low five bits cleared, plus 32 when the digit is negative.
      s[0] &= ~u64{31};
      if (digit < 0) {
        add_32(s);
      }
    }
    shift_right_one(s);
  }
  return digits;
}

// P, 3P, 5P, ..., 15P
using OddMultiples = std::array<Point, 8>;

OddMultiples odd_multiples(const Point& p) {
  const Point twice = point_double(p);
  OddMultiples multiples;
  multiples[0] = p;
  for (std::size_t i = 1; i < multiples.size(); ++i) {
    multiples[i] = point_add(multiples[i - 1], twice);
  }
  return multiples;
}

Point add_multiple(const Point& r, const OddMultiples& multiples, std::int8_t digit) {
  if (digit > 0) {
    return point_add(r, multiples[static_cast<std::size_t>(digit / 2)]);
  }
  if (digit < 0) {
    return point_add(r, point_negate(multiples[static_cast<std::size_t>(-digit / 2)]));
  }
  return r;
}

// [s]B - [k]A in one pass of doublings (Straus), adding a table multiple of B or -A at each
// nonzero signed digit of s or k.
Point base_times_s_minus_a_times_k(const Scalar& s, const Scalar& k, const Point& a) {
  static const OddMultiples base_multiples = odd_multiples(base_point());
  const OddMultiples minus_a_multiples = odd_multiples(point_negate(a));
  const SignedDigits s_digits = width_5_naf(s);
  const SignedDigits k_digits = width_5_naf(k);
  Point result = kIdentity;
  for (std::size_t i = s_digits.size(); i-- > 0;) {
    result = point_double(result);
    result = add_multiple(result, base_multiples, s_digits[i]);
    result = add_multiple(result, minus_a_multiples, k_digits[i]);
  }
  return result;
}

}  // namespace

Ed25519Verdict ed25519_verify(std::span<const std::uint8_t, 32> public_key, std::span<const std::uint8_t, 64> signature,
                              std::span<const std::uint8_t> message) {
  const std::optional<Point> a = decode_point(public_key);
  if (!a) {
    return Ed25519Verdict::invalid_public_key;
  }

  const std::span<const std::uint8_t, 32> r = signature.first<32>();
  const Scalar s = load_scalar(signature.last<32>());
  // Only S below L is accepted, so (R, S + L) is not a second valid signature.
  if (!is_below(s, kGroupOrder)) {
    return Ed25519Verdict::invalid_signature;
  }

  Sha512 hash;
  hash.update(r);
  hash.update(public_key);
  hash.update(message);
  const Scalar k = reduce_modulo_group_order(hash.finish());

  const std::array<std::uint8_t, 32> expected_r = encode_point(base_times_s_minus_a_times_k(s, k, *a));
  return std::ranges::equal(expected_r, r) ? Ed25519Verdict::valid : Ed25519Verdict::invalid_signature;
}

}  // namespace setup
