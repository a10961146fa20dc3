/*
 * Hashes a message in 128-byte blocks, folding each block into eight 64-bit words of running
 * state. Input goes through update(), which compresses whole blocks straight from the caller's
 * memory and keeps a shorter remainder in the buffer for the next call. finish() pads that
 * remainder, compresses the last one or two blocks, writes the state out as the digest and resets
 * the object. Between calls the buffer holds fewer than 128 bytes, which both methods rely on.
 */
#include "crypto/sha512.h"

#include <algorithm>
#include <bit>

namespace setup {
namespace {

constexpr std::array<std::uint64_t, 8> kInitialState = {
    0x6a09e667f3bcc908, 0xbb67ae8584caa73b, 0x3c6ef372fe94f82b, 0xa54ff53a5f1d36f1,
    0x510e527fade682d1, 0x9b05688c2b3e6c1f, 0x1f83d9abfb41bd6b, 0x5be0cd19137e2179,
};

constexpr std::array<std::uint64_t, 80> kRoundConstants = {
    0x428a2f98d728ae22, 0x7137449123ef65cd, 0xb5c0fbcfec4d3b2f, 0xe9b5dba58189dbbc, 0x3956c25bf348b538,
    0x59f111f1b605d019, 0x923f82a4af194f9b, 0xab1c5ed5da6d8118, 0xd807aa98a3030242, 0x12835b0145706fbe,
    0x243185be4ee4b28c, 0x550c7dc3d5ffb4e2, 0x72be5d74f27b896f, 0x80deb1fe3b1696b1, 0x9bdc06a725c71235,
    0xc19bf174cf692694, 0xe49b69c19ef14ad2, 0xefbe4786384f25e3, 0x0fc19dc68b8cd5b5, 0x240ca1cc77ac9c65,
    0x2de92c6f592b0275, 0x4a7484aa6ea6e483, 0x5cb0a9dcbd41fbd4, 0x76f988da831153b5, 0x983e5152ee66dfab,
    0xa831c66d2db43210, 0xb00327c898fb213f, 0xbf597fc7beef0ee4, 0xc6e00bf33da88fc2, 0xd5a79147930aa725,
    0x06ca6351e003826f, 0x142929670a0e6e70, 0x27b70a8546d22ffc, 0x2e1b21385c26c926, 0x4d2c6dfc5ac42aed,
    0x53380d139d95b3df, 0x650a73548baf63de, 0x766a0abb3c77b2a8, 0x81c2c92e47edaee6, 0x92722c851482353b,
    0xa2bfe8a14cf10364, 0xa81a664bbc423001, 0xc24b8b70d0f89791, 0xc76c51a30654be30, 0xd192e819d6ef5218,
    0xd69906245565a910, 0xf40e35855771202a, 0x106aa07032bbd1b8, 0x19a4c116b8d2d0c8, 0x1e376c085141ab53,
    0x2748774cdf8eeb99, 0x34b0bcb5e19b48a8, 0x391c0cb3c5c95a63, 0x4ed8aa4ae3418acb, 0x5b9cca4f7763e373,
    0x682e6ff3d6b2b8a3, 0x748f82ee5defb2fc, 0x78a5636f43172f60, 0x84c87814a1f0ab72, 0x8cc702081a6439ec,
    0x90befffa23631e28, 0xa4506cebde82bde9, 0xbef9a3f7b2c67915, 0xc67178f2e372532b, 0xca273eceea26619c,
    0xd186b8c721c0c207, 0xeada7dd6cde0eb1e, 0xf57d4f7fee6ed178, 0x06f067aa72176fba, 0x0a637dc5a2c898a6,
    0x113f9804bef90dae, 0x1b710b35131c471b, 0x28db77f523047d84, 0x32caab7b40c72493, 0x3c9ebe0a15c9bebc,
    0x431d67c49c100d4c, 0x4cc5d4becb3e42b6, 0x597f299cfc657e2a, 0x5fcb6fab3ad6faec, 0x6c44198c4a475817,
};

// Builds the value byte by byte, so the result depends neither on the CPU's byte order nor on the
// alignment of p, which may point anywhere in a caller's data.
std::uint64_t load_big_endian(const std::uint8_t* p) {
  std::uint64_t value = 0;
  for (int i = 0; i < 8; ++i) {
    value = (value << 8) | p[i];
  }
  return value;
}

// Fills from the last byte backwards, since the cast keeps the lowest eight bits: 0x0102 ends in
// the bytes 01 02 after six zeros.
void store_big_endian(std::uint64_t value, std::uint8_t* p) {
  for (int i = 7; i >= 0; --i) {
    p[i] = static_cast<std::uint8_t>(value);
    value >>= 8;
  }
}

std::uint64_t big_sigma0(std::uint64_t x) { return std::rotr(x, 28) ^ std::rotr(x, 34) ^ std::rotr(x, 39); }
std::uint64_t big_sigma1(std::uint64_t x) { return std::rotr(x, 14) ^ std::rotr(x, 18) ^ std::rotr(x, 41); }
// Unlike the big sigmas, the last term here and in small_sigma1 is a plain shift, not a rotation;
// the bits it drops must not wrap round.
std::uint64_t small_sigma0(std::uint64_t x) { return std::rotr(x, 1) ^ std::rotr(x, 8) ^ (x >> 7); }
std::uint64_t small_sigma1(std::uint64_t x) { return std::rotr(x, 19) ^ std::rotr(x, 61) ^ (x >> 6); }
std::uint64_t choose(std::uint64_t x, std::uint64_t y, std::uint64_t z) { return (x & y) ^ (~x & z); }
std::uint64_t majority(std::uint64_t x, std::uint64_t y, std::uint64_t z) { return (x & y) ^ (x & z) ^ (y & z); }

}  // namespace

Sha512::Sha512() { reset(); }

void Sha512::reset() {
  state_ = kInitialState;
  buffer_.fill(0);
  buffered_ = 0;
  total_bytes_ = 0;
}

void Sha512::compress(std::span<const std::uint8_t, kBlockSize> block) {
  std::array<std::uint64_t, 80> schedule;
  for (std::size_t t = 0; t < 16; ++t) {
    schedule[t] = load_big_endian(block.data() + 8 * t);
  }
  // Each later word mixes four earlier ones, the furthest 16 back, so the words must be filled in
  // ascending order. Unsigned addition wraps modulo 2^64, as the algorithm requires.
  for (std::size_t t = 16; t < 80; ++t) {
    schedule[t] = small_sigma1(schedule[t - 2]) + schedule[t - 7] + small_sigma0(schedule[t - 15]) + schedule[t - 16];
  }

  // These are copies: state_ must keep its values from before the block until the additions after
  // the rounds.
  auto [a, b, c, d, e, f, g, h] = state_;
  for (std::size_t t = 0; t < 80; ++t) {
    const std::uint64_t t1 = h + big_sigma1(e) + choose(e, f, g) + kRoundConstants[t] + schedule[t];
    const std::uint64_t t2 = big_sigma0(a) + majority(a, b, c);
    // The shift runs from h down to a so that each variable is read before it is overwritten; t1
    // and t2 are taken first because they need the old values.
    h = g;
    g = f;
    f = e;
    e = d + t1;
    d = c;
    c = b;
    b = a;
    a = t1 + t2;
  }
  state_[0] += a;
  state_[1] += b;
  state_[2] += c;
  state_[3] += d;
  state_[4] += e;
  state_[5] += f;
  state_[6] += g;
  state_[7] += h;
}

void Sha512::update(std::span<const std::uint8_t> data) {
  total_bytes_ += data.size();
  if (buffered_ > 0) {
    // Tops up a partial block first, to keep the bytes in order. With 100 bytes buffered and 300
    // arriving, 28 complete the block, two more are compressed directly and 16 stay buffered.
    const std::size_t taken = std::min(data.size(), kBlockSize - buffered_);
    std::copy_n(data.begin(), taken, buffer_.begin() + static_cast<std::ptrdiff_t>(buffered_));
    buffered_ += taken;
    data = data.subspan(taken);
    if (buffered_ < kBlockSize) {
      return;
    }
    compress(buffer_);
    buffered_ = 0;
  }
  while (data.size() >= kBlockSize) {
    compress(data.first<kBlockSize>());
    data = data.subspan(kBlockSize);
  }
  // Fewer than 128 bytes are left and the buffer's earlier content has been consumed, so writing
  // from its start loses nothing.
  std::copy(data.begin(), data.end(), buffer_.begin());
  buffered_ = data.size();
}

Sha512::Digest Sha512::finish() {
  // Padding: one 1 bit, zeros, then the message length in bits as a 128-bit big-endian
  // number, ending on a block boundary.
  const std::uint64_t bit_length_high = total_bytes_ >> 61;
  // Multiplying by 8 pushes the top three bits out of this word; the high word holds them. A total
  // of 2^61 bytes gives high 1 and low 0.
  const std::uint64_t bit_length_low = total_bytes_ << 3;
  std::array<std::uint8_t, 2 * kBlockSize> tail{};
  // The 0x80 byte and the 16-byte length need 17 bytes after the message: 111 buffered bytes still
  // fit one block, while 112 need a second.
  const std::size_t tail_size = buffered_ + 1 + 16 <= kBlockSize ? kBlockSize : 2 * kBlockSize;
  std::copy_n(buffer_.begin(), buffered_, tail.begin());
  tail[buffered_] = 0x80;
  store_big_endian(bit_length_high, tail.data() + tail_size - 16);
  store_big_endian(bit_length_low, tail.data() + tail_size - 8);
  for (std::size_t offset = 0; offset < tail_size; offset += kBlockSize) {
    compress(std::span<const std::uint8_t, kBlockSize>(tail.data() + offset, kBlockSize));
  }

  Digest digest;
  for (std::size_t i = 0; i < state_.size(); ++i) {
    store_big_endian(state_[i], digest.data() + 8 * i);
  }
  // Must follow the copy into digest, as it overwrites state_.
  reset();
  return digest;
}

Sha512::Digest sha512(std::span<const std::uint8_t> data) {
  Sha512 hash;
  hash.update(data);
  return hash.finish();
}

}  // namespace setup
