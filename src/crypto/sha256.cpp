/*
 * Hashes a byte stream with SHA-256 and converts digests to and from hex. The constructor settles
 * on one compression function, portable or built on the x86 SHA instructions, and both advance the
 * same eight-word state over whole blocks. update() compresses full blocks and holds a remainder
 * shorter than a block in the buffer, while a running byte count is kept for the padding. finish()
 * pads and compresses that remainder, writes out the state and resets, so the object can then hash
 * another message.
 */
#include "crypto/sha256.h"

#include <algorithm>
#include <bit>
#include <utility>

#if defined(__x86_64__) || defined(__i386__)
#define SETUP_SHA256_X86 1
#include <cpuid.h>
#include <immintrin.h>
#else
#define SETUP_SHA256_X86 0
#endif

namespace setup {
namespace {

constexpr std::array<std::uint32_t, 8> kInitialState = {
    0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19,
};

// Both engines read these; the SHA extensions take them four at a time, in this order.
alignas(16) constexpr std::array<std::uint32_t, 64> kRoundConstants = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

// Built from shifts, so the result does not depend on the host's byte order or on alignment: bytes
// 01 02 03 04 give 0x01020304.
std::uint32_t load_big_endian(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | std::uint32_t{p[3]};
}

void store_big_endian(std::uint32_t value, std::uint8_t* p) {
  p[0] = static_cast<std::uint8_t>(value >> 24);
  p[1] = static_cast<std::uint8_t>(value >> 16);
  p[2] = static_cast<std::uint8_t>(value >> 8);
  p[3] = static_cast<std::uint8_t>(value);
}

std::uint32_t big_sigma0(std::uint32_t x) { return std::rotr(x, 2) ^ std::rotr(x, 13) ^ std::rotr(x, 22); }
std::uint32_t big_sigma1(std::uint32_t x) { return std::rotr(x, 6) ^ std::rotr(x, 11) ^ std::rotr(x, 25); }
std::uint32_t small_sigma0(std::uint32_t x) { return std::rotr(x, 7) ^ std::rotr(x, 18) ^ (x >> 3); }
std::uint32_t small_sigma1(std::uint32_t x) { return std::rotr(x, 17) ^ std::rotr(x, 19) ^ (x >> 10); }
// Bit by bit, x selects y where it is 1 and z where it is 0.
std::uint32_t choose(std::uint32_t x, std::uint32_t y, std::uint32_t z) { return (x & y) ^ (~x & z); }
std::uint32_t majority(std::uint32_t x, std::uint32_t y, std::uint32_t z) { return (x & y) ^ (x & z) ^ (y & z); }

using State = std::array<std::uint32_t, 8>;

void compress_portable_block(State& state, const std::uint8_t* block) {
  std::array<std::uint32_t, 64> schedule;
  for (std::size_t t = 0; t < 16; ++t) {
    schedule[t] = load_big_endian(block + 4 * t);
  }
  // Each further word depends on words 2, 7, 15 and 16 places back, so the schedule must be filled
  // in ascending order. Unsigned additions wrap modulo 2^32, as the algorithm requires.
  for (std::size_t t = 16; t < 64; ++t) {
    schedule[t] = small_sigma1(schedule[t - 2]) + schedule[t - 7] + small_sigma0(schedule[t - 15]) + schedule[t - 16];
  }

  // The rounds work on copies because the state from before the block is added back at the end.
  auto [a, b, c, d, e, f, g, h] = state;
  for (std::size_t t = 0; t < 64; ++t) {
    const std::uint32_t t1 = h + big_sigma1(e) + choose(e, f, g) + kRoundConstants[t] + schedule[t];
    const std::uint32_t t2 = big_sigma0(a) + majority(a, b, c);
    h = g;
    g = f;
    f = e;
    e = d + t1;
    d = c;
    c = b;
    b = a;
    a = t1 + t2;
  }
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
  state[4] += e;
  state[5] += f;
  state[6] += g;
  state[7] += h;
}

void compress_portable(State& state, const std::uint8_t* blocks, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    compress_portable_block(state, blocks + i * Sha256::kBlockSize);
  }
}

#if SETUP_SHA256_X86

// Lets these functions use the instructions without raising the target for the rest of the file.
// They may run only after cpu_has_sha_ni() has said yes; elsewhere they would fault as illegal
// instructions.
#define SETUP_SHA_NI_TARGET __attribute__((target("sha,sse4.1,ssse3")))
#define SETUP_SHA_NI_INLINE SETUP_SHA_NI_TARGET __attribute__((always_inline)) inline

bool cpu_has_sha_ni() {
  constexpr unsigned kLeaf1EcxSsse3 = 1u << 9;
  constexpr unsigned kLeaf1EcxSse41 = 1u << 19;
  constexpr unsigned kLeaf7EbxSha = 1u << 29;
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) {
    return false;
  }
  // Evaluated before the next query, which overwrites ecx.
  const bool shuffles = (ecx & kLeaf1EcxSsse3) != 0 && (ecx & kLeaf1EcxSse41) != 0;
  if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) == 0) {
    return false;
  }
  return shuffles && (ebx & kLeaf7EbxSha) != 0;
}

// Rounds 4g to 4g+3. The message words live in four vectors, w[g % 4] holding words 4g to
// 4g+3; each group also advances the schedule for the groups three and one ahead, the way
// the instructions split the work (msg1: the sigma0 half, msg2: the sigma1 half).
template <std::size_t G>
SETUP_SHA_NI_INLINE void sha_ni_round_group(__m128i& abef, __m128i& cdgh, __m128i (&w)[4], const std::uint8_t* block,
                                            __m128i byte_swap) {
  // The four vectors form a ring: for G = 5, current is w[1], previous is w[0] and next is w[2].
  __m128i& current = w[G % 4];
  __m128i& previous = w[(G + 3) % 4];
  __m128i& next = w[(G + 1) % 4];
  if constexpr (G < 4) {
    current = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * G)), byte_swap);
  }
  // The aligned load relies on the alignas(16) of kRoundConstants; the message block has no such
  // guarantee and is loaded unaligned.
  const __m128i message =
      _mm_add_epi32(current, _mm_load_si128(reinterpret_cast<const __m128i*>(kRoundConstants.data() + 4 * G)));
  // Each instruction does two rounds, after which the old A, B, E, F are the new C, D, G, H:
  // the two state vectors swap roles and swap back.
  cdgh = _mm_sha256rnds2_epu32(cdgh, abef, message);
  // At G = 3, next holds words 0 to 3 after their msg1 step, and the alignr picks words 9 to 12,
  // the ones seven places before 16 to 19. The result is words 16 to 19. Group 14 produces the
  // last ones, 60 to 63.
  if constexpr (G >= 3 && G <= 14) {
    next = _mm_sha256msg2_epu32(_mm_add_epi32(next, _mm_alignr_epi8(current, previous, 4)), current);
  }
  // The instruction reads its two message words from the low half, so the shuffle moves the upper
  // two down for the second pair of rounds.
  abef = _mm_sha256rnds2_epu32(abef, cdgh, _mm_shuffle_epi32(message, 0x0e));
  // Must come after the msg2 step, which still needs the unmodified words in previous. It stops at
  // group 12, whose result is the base for words 60 to 63.
  if constexpr (G >= 1 && G <= 12) {
    previous = _mm_sha256msg1_epu32(previous, current);
  }
}

template <std::size_t... G>
SETUP_SHA_NI_INLINE void sha_ni_block(__m128i& abef, __m128i& cdgh, const std::uint8_t* block, __m128i byte_swap,
                                      std::index_sequence<G...>) {
  // Needs no initial value: groups 0 to 3 each load their vector before anything reads it, and the
  // comma fold runs the groups in ascending order.
  __m128i w[4];
  (sha_ni_round_group<G>(abef, cdgh, w, block, byte_swap), ...);
}

// The state is rearranged once per call rather than once per block, so passing many blocks
// together saves work.
SETUP_SHA_NI_TARGET void compress_sha_ni(State& state, const std::uint8_t* blocks, std::size_t count) {
  // Reverses the bytes within each 32-bit word, since the message is big-endian and the vector
  // lanes are little-endian.
  const __m128i byte_swap = _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);
  // State words A..H in memory order become the vectors ABEF and CDGH (A in the high lane).
  const __m128i dcba = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state.data()));
  const __m128i hgfe = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state.data() + 4));
  const __m128i cdab = _mm_shuffle_epi32(dcba, 0xb1);
  const __m128i efgh = _mm_shuffle_epi32(hgfe, 0x1b);
  __m128i abef = _mm_alignr_epi8(cdab, efgh, 8);
  __m128i cdgh = _mm_blend_epi16(efgh, cdab, 0xf0);

  for (std::size_t i = 0; i < count; ++i) {
    const __m128i abef_before = abef;
    const __m128i cdgh_before = cdgh;
    sha_ni_block(abef, cdgh, blocks + i * Sha256::kBlockSize, byte_swap, std::make_index_sequence<16>{});
    abef = _mm_add_epi32(abef, abef_before);
    cdgh = _mm_add_epi32(cdgh, cdgh_before);
  }

  // Undoes the rearrangement above: the blend yields A to D and the alignr E to H, each in memory
  // order.
  const __m128i feba = _mm_shuffle_epi32(abef, 0x1b);
  const __m128i dchg = _mm_shuffle_epi32(cdgh, 0xb1);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state.data()), _mm_blend_epi16(feba, dchg, 0xf0));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state.data() + 4), _mm_alignr_epi8(dchg, feba, 8));
}

#endif  // SETUP_SHA256_X86

bool sha_ni_available() {
#if SETUP_SHA256_X86
  // The processor is queried on the first call and the answer kept.
  static const bool available = cpu_has_sha_ni();
  return available;
#else
  return false;
#endif
}

// An unavailable engine is replaced silently, so engine_ names the one that really runs.
Sha256Engine usable_engine(Sha256Engine requested) {
  return sha256_engine_available(requested) ? requested : Sha256Engine::portable;
}

}  // namespace

bool sha256_engine_available(Sha256Engine engine) {
  switch (engine) {
    case Sha256Engine::portable:
      return true;
    case Sha256Engine::sha_ni:
      return sha_ni_available();
  }
  return false;
}

const char* sha256_engine_name(Sha256Engine engine) {
  switch (engine) {
    case Sha256Engine::portable:
      return "portable";
    case Sha256Engine::sha_ni:
      return "sha_ni";
  }
  return "unknown";
}

// Asks for the SHA instructions and gets the portable code where they are missing.
Sha256::Sha256() : Sha256(Sha256Engine::sha_ni) {}

Sha256::Sha256(Sha256Engine engine) : engine_(usable_engine(engine)), compress_(compress_portable) {
#if SETUP_SHA256_X86
  if (engine_ == Sha256Engine::sha_ni) {
    compress_ = compress_sha_ni;
  }
#endif
  reset();
}

void Sha256::reset() {
  state_ = kInitialState;
  buffer_.fill(0);
  buffered_ = 0;
  total_bytes_ = 0;
}

// With 60 bytes buffered and 200 arriving, 4 complete the buffered block, 192 are hashed in place
// as three blocks and 4 remain buffered.
void Sha256::update(std::span<const std::uint8_t> data) {
  total_bytes_ += data.size();
  if (buffered_ > 0) {
    const std::size_t taken = std::min(data.size(), kBlockSize - buffered_);
    std::copy_n(data.begin(), taken, buffer_.begin() + static_cast<std::ptrdiff_t>(buffered_));
    buffered_ += taken;
    data = data.subspan(taken);
    // Without this return, the code at the end would set buffered_ to the size of the now empty
    // data and lose what is buffered.
    if (buffered_ < kBlockSize) {
      return;
    }
    compress_(state_, buffer_.data(), 1);
    buffered_ = 0;
  }
  // Whole blocks are hashed where they lie: large reads never pass through the buffer.
  const std::size_t whole_blocks = data.size() / kBlockSize;
  if (whole_blocks > 0) {
    compress_(state_, data.data(), whole_blocks);
    data = data.subspan(whole_blocks * kBlockSize);
  }
  // Fewer than kBlockSize bytes are left here, so the buffer is never full between calls.
  std::copy(data.begin(), data.end(), buffer_.begin());
  buffered_ = data.size();
}

Sha256::Digest Sha256::finish() {
  // Padding: one 1 bit, zeros, then the message length in bits as a 64-bit big-endian
  // number, ending on a block boundary.
  const std::uint64_t bit_length = total_bytes_ << 3;
  std::array<std::uint8_t, 2 * kBlockSize> tail{};
  // The 1 bit takes a whole byte and the length eight: 55 buffered bytes still fit one 64-byte
  // block, while 56 need a second.
  const std::size_t tail_size = buffered_ + 1 + 8 <= kBlockSize ? kBlockSize : 2 * kBlockSize;
  std::copy_n(buffer_.begin(), buffered_, tail.begin());
  tail[buffered_] = 0x80;
  store_big_endian(static_cast<std::uint32_t>(bit_length >> 32), tail.data() + tail_size - 8);
  store_big_endian(static_cast<std::uint32_t>(bit_length), tail.data() + tail_size - 4);
  compress_(state_, tail.data(), tail_size / kBlockSize);

  Digest digest;
  for (std::size_t i = 0; i < state_.size(); ++i) {
    store_big_endian(state_[i], digest.data() + 4 * i);
  }
  reset();
  return digest;
}

Sha256::Digest sha256(std::span<const std::uint8_t> data) {
  Sha256 hash;
  hash.update(data);
  return hash.finish();
}

std::string to_hex(const Sha256::Digest& digest) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(2 * digest.size());
  for (const std::uint8_t b : digest) {
    hex += kDigits[b >> 4];
    hex += kDigits[b & 15];
  }
  return hex;
}

// Accepts exactly the form to_hex writes: full length and lower case, so "A5" is refused where
// "a5" is read.
std::optional<Sha256::Digest> digest_from_hex(std::string_view text) {
  if (text.size() != 2 * Sha256::kDigestSize) return std::nullopt;
  Sha256::Digest digest{};
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    int value = 0;
    if (c >= '0' && c <= '9') {
      value = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      value = c - 'a' + 10;
    } else {
      return std::nullopt;
    }
    // The first digit of a pair is shifted up by the second: "a5" gives 0x0a, then 0xa5.
    digest[i / 2] = static_cast<std::uint8_t>(digest[i / 2] << 4 | value);
  }
  return digest;
}

}  // namespace setup
