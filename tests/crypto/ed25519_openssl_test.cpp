// Differential test: our verifier against OpenSSL's Ed25519 over signatures made by OpenSSL
// and mutations of them. Where the two disagree, the case must fall in a class where our
// rule is deliberately stricter than OpenSSL's; anything else fails the test.
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <array>
#include <iostream>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "crypto/ed25519.h"
#include "crypto/ed25519_test_support.h"
#include "crypto/test_bytes.h"

namespace setup {
namespace {

using Key = std::array<std::uint8_t, 32>;
using Signature = std::array<std::uint8_t, 64>;
using Bytes = std::vector<std::uint8_t>;

struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
struct BnFree {
  void operator()(BIGNUM* n) const { BN_free(n); }
};
struct BnCtxFree {
  void operator()(BN_CTX* ctx) const { BN_CTX_free(ctx); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;
using Bn = std::unique_ptr<BIGNUM, BnFree>;
using BnCtx = std::unique_ptr<BN_CTX, BnCtxFree>;

const std::uint8_t* data_or_dummy(const Bytes& bytes) {
  static const std::uint8_t dummy = 0;
  return bytes.empty() ? &dummy : bytes.data();
}

struct KeyPair {
  Key seed;
  Key public_key;
};

KeyPair openssl_key_pair(const Key& seed) {
  const Pkey key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size()));
  KeyPair pair{seed, {}};
  std::size_t size = pair.public_key.size();
  if (!key || EVP_PKEY_get_raw_public_key(key.get(), pair.public_key.data(), &size) != 1) {
    throw std::runtime_error("OpenSSL key generation failed");
  }
  return pair;
}

Signature openssl_sign(const Key& seed, const Bytes& message) {
  const Pkey key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size()));
  const MdCtx ctx(EVP_MD_CTX_new());
  Signature signature;
  std::size_t size = signature.size();
  if (!key || !ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
      EVP_DigestSign(ctx.get(), signature.data(), &size, data_or_dummy(message), message.size()) != 1) {
    throw std::runtime_error("OpenSSL signing failed");
  }
  return signature;
}

Pkey openssl_public_key(const Key& public_key) {
  return Pkey(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, public_key.data(), public_key.size()));
}

bool openssl_accepts(const EVP_PKEY* key, const Signature& signature, const Bytes& message) {
  if (key == nullptr) {
    return false;
  }
  const MdCtx ctx(EVP_MD_CTX_new());
  return ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, const_cast<EVP_PKEY*>(key)) == 1 &&
         EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), data_or_dummy(message), message.size()) == 1;
}

// A signature whose R is given outright: S = k * a mod L with k = SHA-512(R || A || M), so that
// [S]B - [k]A is the identity. Valid exactly when R is the identity's standard encoding.
// Computed with OpenSSL's hash and big numbers, apart from the code under test.
Signature signature_with_identity_point(const KeyPair& pair, const Key& r, const Bytes& message) {
  std::array<std::uint8_t, 64> expanded;
  SHA512(pair.seed.data(), pair.seed.size(), expanded.data());
  expanded[0] &= 248;
  expanded[31] &= 127;
  expanded[31] |= 64;

  Bytes hashed(r.begin(), r.end());
  hashed.insert(hashed.end(), pair.public_key.begin(), pair.public_key.end());
  hashed.insert(hashed.end(), message.begin(), message.end());
  std::array<std::uint8_t, 64> k_bytes;
  SHA512(hashed.data(), hashed.size(), k_bytes.data());

  const BnCtx ctx(BN_CTX_new());
  const Bn a(BN_lebin2bn(expanded.data(), 32, nullptr));
  const Bn k(BN_lebin2bn(k_bytes.data(), static_cast<int>(k_bytes.size()), nullptr));
  const Bn order(BN_lebin2bn(test::kGroupOrder.data(), static_cast<int>(test::kGroupOrder.size()), nullptr));
  const Bn s(BN_new());
  Signature signature;
  std::ranges::copy(r, signature.begin());
  if (!ctx || !a || !k || !order || !s || BN_mod_mul(s.get(), k.get(), a.get(), order.get(), ctx.get()) != 1 ||
      BN_bn2lebinpad(s.get(), signature.data() + 32, 32) != 32) {
    throw std::runtime_error("OpenSSL big-number arithmetic failed");
  }
  return signature;
}

// Every y from p up, with both signs, and x = 0 (y = 1 or y = p - 1) with the sign bit set:
// the encodings that our rule refuses and a decoder that reduces y modulo p, or ignores the
// sign of zero, accepts.
const std::vector<Key>& non_canonical_keys() {
  static const std::vector<Key> keys = [] {
    std::vector<Key> list;
    for (int offset = 0; offset <= 18; ++offset) {
      list.push_back(test::y_at_or_above_p(offset, false));
      list.push_back(test::y_at_or_above_p(offset, true));
    }
    Key one_negative_zero{};
    one_negative_zero[0] = 1;
    one_negative_zero[31] = 0x80;
    list.push_back(one_negative_zero);
    Key minus_one_negative_zero = test::y_at_or_above_p(0, true);
    minus_one_negative_zero[0] = 0xec;
    list.push_back(minus_one_negative_zero);
    return list;
  }();
  return keys;
}

enum class Mutation {
  none,
  flip_r,
  flip_s,
  flip_key,
  flip_message,
  s_plus_l,
  s_high_bits,
  swapped_key,
  random_signature,
  random_key,
  non_canonical_key,
  non_canonical_r,
  small_order_key_and_r,
  identity_r,
};
constexpr int kMutationCount = static_cast<int>(Mutation::identity_r) + 1;

const char* name_of(Mutation mutation) {
  constexpr const char* kNames[kMutationCount] = {
      "unchanged",           "flipped bit in R",    "flipped bit in S",
      "flipped bit in A",    "flipped bit in M",    "S + L",
      "S >= 2^253",          "another key",         "random signature",
      "random key",          "non-canonical key",   "non-canonical R",
      "small-order A and R", "identity R, S = k*a",
  };
  return kNames[static_cast<int>(mutation)];
}

struct Case {
  Key public_key;
  Signature signature;
  Bytes message;
};

template <typename T>
T random_array(std::mt19937_64& rng) {
  T bytes;
  for (auto& b : bytes) {
    b = static_cast<std::uint8_t>(rng());
  }
  return bytes;
}

void flip_random_bit(std::span<std::uint8_t> bytes, std::mt19937_64& rng) {
  const std::size_t bit = rng() % (8 * bytes.size());
  bytes[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
}

Case mutate(Mutation mutation, const KeyPair& pair, const Signature& signature, const Bytes& message,
            std::mt19937_64& rng) {
  Case c{pair.public_key, signature, message};
  const std::span<std::uint8_t> r(c.signature.data(), 32);
  const std::span<std::uint8_t> s(c.signature.data() + 32, 32);
  switch (mutation) {
    case Mutation::none:
      break;
    case Mutation::flip_r:
      flip_random_bit(r, rng);
      break;
    case Mutation::flip_s:
      flip_random_bit(s, rng);
      break;
    case Mutation::flip_key:
      flip_random_bit(c.public_key, rng);
      break;
    case Mutation::flip_message:
      if (c.message.empty()) {
        c.message.push_back(static_cast<std::uint8_t>(rng()));
      } else {
        flip_random_bit(c.message, rng);
      }
      break;
    case Mutation::s_plus_l:
      test::add_group_order_to_s(c.signature);
      break;
    case Mutation::s_high_bits:
      s[31] |= static_cast<std::uint8_t>(0x20 << (rng() % 3));
      break;
    case Mutation::swapped_key: {
      Key other_seed = pair.seed;
      other_seed[rng() % 32] ^= 1;
      c.public_key = openssl_key_pair(other_seed).public_key;
      break;
    }
    case Mutation::random_signature:
      c.signature = random_array<Signature>(rng);
      break;
    case Mutation::random_key:
      c.public_key = random_array<Key>(rng);
      break;
    case Mutation::non_canonical_key: {
      const std::vector<Key>& keys = non_canonical_keys();
      c.public_key = keys[rng() % keys.size()];
      // Half the time R = B and S = 1, which verifies under any spelling of the identity.
      if (rng() % 2 == 0) {
        c.signature = Signature{};
        std::ranges::copy(test::from_hex("5866666666666666666666666666666666666666666666666666666666666666"),
                          c.signature.begin());
        c.signature[32] = 1;
      }
      break;
    }
    case Mutation::non_canonical_r: {
      // y = p + 1 spells the identity that [S]B - [k]A comes to here.
      c.signature = signature_with_identity_point(pair, test::y_at_or_above_p(1, rng() % 2 == 1), message);
      break;
    }
    case Mutation::small_order_key_and_r: {
      // S = 0: valid exactly when R = -[k]A, about one time in eight.
      const auto pick = [&rng] { return test::from_hex(test::kSmallOrderPoints[rng() % 8]); };
      std::ranges::copy(pick(), c.public_key.begin());
      c.signature = Signature{};
      std::ranges::copy(pick(), c.signature.begin());
      break;
    }
    case Mutation::identity_r: {
      Key identity{};
      identity[0] = 1;
      c.signature = signature_with_identity_point(pair, identity, message);
      break;
    }
  }
  return c;
}

// What our rule must answer for each kind of case, whatever OpenSSL says.
bool verdict_fits(Mutation mutation, Ed25519Verdict verdict) {
  using enum Ed25519Verdict;
  switch (mutation) {
    case Mutation::none:
    case Mutation::identity_r:
      return verdict == valid;
    case Mutation::flip_key:
    case Mutation::random_key:
      return verdict != valid;
    case Mutation::non_canonical_key:
      return verdict == invalid_public_key;
    case Mutation::small_order_key_and_r:
      return verdict != invalid_public_key;
    default:
      return verdict == invalid_signature;
  }
}

struct Tally {
  std::size_t cases = 0;
  std::size_t agreements = 0;
  std::array<std::size_t, kMutationCount> per_mutation{};
  std::array<std::size_t, kMutationCount> valid_per_mutation{};
  std::map<std::string, std::size_t> explained;
  std::vector<std::string> unexplained;  // disagreements with OpenSSL outside the classes
  std::vector<std::string> unexpected;   // verdicts that do not fit the kind of case

  void merge(const Tally& other) {
    cases += other.cases;
    agreements += other.agreements;
    for (int i = 0; i < kMutationCount; ++i) {
      per_mutation[i] += other.per_mutation[i];
      valid_per_mutation[i] += other.valid_per_mutation[i];
    }
    for (const auto& [why, count] : other.explained) {
      explained[why] += count;
    }
    unexplained.insert(unexplained.end(), other.unexplained.begin(), other.unexplained.end());
    unexpected.insert(unexpected.end(), other.unexpected.begin(), other.unexpected.end());
  }
};

std::string describe(Mutation mutation, const Case& c, Ed25519Verdict ours, bool openssl) {
  std::ostringstream out;
  out << name_of(mutation) << ": ours " << ours << ", OpenSSL " << (openssl ? "accepts" : "refuses") << "\n  key "
      << test::to_hex(c.public_key) << "\n  sig " << test::to_hex(c.signature) << "\n  msg " << test::to_hex(c.message);
  return out.str();
}

// signer_key: OpenSSL's key object for the signer's public key, which most cases keep.
void check(Mutation mutation, const Case& c, const KeyPair& signer, const Pkey& signer_key, Tally& tally) {
  const Ed25519Verdict ours = test::verify(c.public_key, c.signature, c.message);
  const bool openssl = c.public_key == signer.public_key
                           ? openssl_accepts(signer_key.get(), c.signature, c.message)
                           : openssl_accepts(openssl_public_key(c.public_key).get(), c.signature, c.message);
  ++tally.cases;
  ++tally.per_mutation[static_cast<int>(mutation)];
  tally.valid_per_mutation[static_cast<int>(mutation)] += ours == Ed25519Verdict::valid ? 1 : 0;

  if (!verdict_fits(mutation, ours)) {
    tally.unexpected.push_back(describe(mutation, c, ours, openssl));
  }
  if ((ours == Ed25519Verdict::valid) == openssl) {
    ++tally.agreements;
  } else if (ours == Ed25519Verdict::invalid_public_key && openssl &&
             std::ranges::find(non_canonical_keys(), c.public_key) != non_canonical_keys().end()) {
    // Our rule wins: OpenSSL reduces y modulo p and accepts x = 0 with the sign bit set, so
    // it verifies under a second spelling of a point; we refuse the key.
    ++tally.explained["OpenSSL accepts a non-canonical public key (y >= p or negative zero); ours: invalid_public_key"];
  } else {
    tally.unexplained.push_back(describe(mutation, c, ours, openssl));
  }
}

Tally run_keys(std::uint64_t seed, std::size_t first, std::size_t end) {
  Tally tally;
  for (std::size_t index = first; index < end; ++index) {
    std::mt19937_64 rng(seed + index);
    const KeyPair pair = openssl_key_pair(random_array<Key>(rng));
    Bytes message(rng() % 4 == 0 ? rng() % 3 : rng() % 300);
    for (auto& b : message) {
      b = static_cast<std::uint8_t>(rng());
    }
    const Signature signature = openssl_sign(pair.seed, message);
    const Pkey signer_key = openssl_public_key(pair.public_key);
    for (int m = 0; m < kMutationCount; ++m) {
      const auto mutation = static_cast<Mutation>(m);
      check(mutation, mutate(mutation, pair, signature, message, rng), pair, signer_key, tally);
    }
  }
  return tally;
}

TEST(Ed25519Differential, AgreesWithOpenSslExceptWhereOurRuleIsStricter) {
  constexpr std::uint64_t kSeed = 0xed25519;
  constexpr std::size_t kKeys = 7500;
  // Two workers: the cases are independent and each key's cases come from its own seed.
  Tally first_half;
  std::thread worker([&] { first_half = run_keys(kSeed, 0, kKeys / 2); });
  Tally tally = run_keys(kSeed, kKeys / 2, kKeys);
  worker.join();
  tally.merge(first_half);

  std::cout << "Ed25519 differential (seed " << kSeed << "): " << tally.cases << " cases, " << tally.agreements
            << " agree with OpenSSL\n";
  for (int m = 0; m < kMutationCount; ++m) {
    std::cout << "  " << name_of(static_cast<Mutation>(m)) << ": " << tally.per_mutation[m] << " cases, "
              << tally.valid_per_mutation[m] << " valid\n";
  }
  for (const auto& [why, count] : tally.explained) {
    std::cout << "  explained disagreement x" << count << ": " << why << "\n";
  }
  std::cout << "  unexplained disagreements: " << tally.unexplained.size()
            << ", verdicts unfit for their case: " << tally.unexpected.size() << "\n";

  EXPECT_GE(tally.cases, 100000u);
  // The classes must actually occur, or the test would not show what it claims.
  EXPECT_GT(tally.valid_per_mutation[static_cast<int>(Mutation::small_order_key_and_r)], 0u);
  EXPECT_FALSE(tally.explained.empty());
  for (const auto* list : {&tally.unexplained, &tally.unexpected}) {
    for (std::size_t i = 0; i < std::min<std::size_t>(list->size(), 10); ++i) {
      ADD_FAILURE() << (*list)[i];
    }
  }
  EXPECT_TRUE(tally.unexplained.empty());
  EXPECT_TRUE(tally.unexpected.empty());
}

}  // namespace
}  // namespace setup
