#include "crypto/ed25519.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "crypto/ed25519_test_support.h"
#include "crypto/test_bytes.h"

namespace setup {
namespace {

using test::from_hex;
using test::verify;

struct Rfc8032Vector {
  const char* name;
  const char* public_key;
  const char* message;
  const char* signature;
};

// RFC 8032 section 7.1 (the secret keys are not needed to verify).
const Rfc8032Vector kRfc8032Vectors[] = {
    {"TEST 1", "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
     "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe246"
     "55141438e7a100b"},
    {"TEST 2", "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
     "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb"
     "00d291612bb0c00"},
    {"TEST 3", "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
     "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28dc"
     "027beceea1ec40a"},
    {"TEST 1024", "278117fc144c72340f67d0f2316e8386ceffbf2b2428c9c51fef7c597f1d426e",
     "08b8b2b733424243760fe426a4b54908632110a66c2f6591eabd3345e3e4eb98fa6e264bf09efe12ee50f8f54e9f77b1"
     "e355f6c50544e23fb1433ddf73be84d879de7c0046dc4996d9e773f4bc9efe5738829adb26c81b37c93a1b270b20329d"
     "658675fc6ea534e0810a4432826bf58c941efb65d57a338bbd2e26640f89ffbc1a858efcb8550ee3a5e1998bd177e93a"
     "7363c344fe6b199ee5d02e82d522c4feba15452f80288a821a579116ec6dad2b3b310da903401aa62100ab5d1a36553e"
     "06203b33890cc9b832f79ef80560ccb9a39ce767967ed628c6ad573cb116dbefefd75499da96bd68a8a97b928a8bbc10"
     "3b6621fcde2beca1231d206be6cd9ec7aff6f6c94fcd7204ed3455c68c83f4a41da4af2b74ef5c53f1d8ac70bdcb7ed1"
     "85ce81bd84359d44254d95629e9855a94a7c1958d1f8ada5d0532ed8a5aa3fb2d17ba70eb6248e594e1a2297acbbb39d"
     "502f1a8c6eb6f1ce22b3de1a1f40cc24554119a831a9aad6079cad88425de6bde1a9187ebb6092cf67bf2b13fd65f270"
     "88d78b7e883c8759d2c4f5c65adb7553878ad575f9fad878e80a0c9ba63bcbcc2732e69485bbc9c90bfbd62481d9089b"
     "eccf80cfe2df16a2cf65bd92dd597b0707e0917af48bbb75fed413d238f5555a7a569d80c3414a8d0859dc65a46128ba"
     "b27af87a71314f318c782b23ebfe808b82b0ce26401d2e22f04d83d1255dc51addd3b75a2b1ae0784504df543af8969b"
     "e3ea7082ff7fc9888c144da2af58429ec96031dbcad3dad9af0dcbaaaf268cb8fcffead94f3c7ca495e056a9b47acdb7"
     "51fb73e666c6c655ade8297297d07ad1ba5e43f1bca32301651339e22904cc8c42f58c30c04aafdb038dda0847dd988d"
     "cda6f3bfd15c4b4c4525004aa06eeff8ca61783aacec57fb3d1f92b0fe2fd1a85f6724517b65e614ad6808d6f6ee34df"
     "f7310fdc82aebfd904b01e1dc54b2927094b2db68d6f903b68401adebf5a7e08d78ff4ef5d63653a65040cf9bfd4aca7"
     "984a74d37145986780fc0b16ac451649de6188a7dbdf191f64b5fc5e2ab47b57f7f7276cd419c17a3ca8e1b939ae49e4"
     "88acba6b965610b5480109c8b17b80e1b7b750dfc7598d5d5011fd2dcc5600a32ef5b52a1ecc820e308aa342721aac09"
     "43bf6686b64b2579376504ccc493d97e6aed3fb0f9cd71a43dd497f01f17c0e2cb3797aa2a2f256656168e6c496afc5f"
     "b93246f6b1116398a346f1a641f3b041e989f7914f90cc2c7fff357876e506b50d334ba77c225bc307ba537152f3f161"
     "0e4eafe595f6d9d90d11faa933a15ef1369546868a7f3a45a96768d40fd9d03412c091c6315cf4fde7cb68606937380d"
     "b2eaaa707b4c4185c32eddcdd306705e4dc1ffc872eeee475a64dfac86aba41c0618983f8741c5ef68d3a101e8a3b8ca"
     "c60c905c15fc910840b94c00a0b9d0",
     "0aab4c900501b3e24d7cdf4663326a3a87df5e4843b2cbdb67cbf6e460fec350aa5371b1508f9f4528ecea23c436d94b5e8fcd4f681e30a6a"
     "c00a9704a188a03"},
    {"TEST SHA(abc)", "ec172b93ad5e563bf4932c70e1245034c35467ef2efd4d64ebf819683467e2bf",
     "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2"
     "a9ac94fa54ca49f",
     "dc2a4459e7369633a52b1bf277839a00201009a3efbf3ecb69bea2186c26b58909351fc9ac90b3ecfdfbc7c66431e0303dca179c138ac17ad"
     "9bef1177331a704"},
};

struct DecodedVector {
  std::vector<std::uint8_t> public_key, message, signature;
};

DecodedVector decode(const Rfc8032Vector& vector) {
  return {from_hex(vector.public_key), from_hex(vector.message), from_hex(vector.signature)};
}

void flip_bit(std::span<std::uint8_t> bytes, std::size_t bit) {
  bytes[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
}

TEST(Ed25519, Rfc8032Vectors) {
  for (const auto& vector : kRfc8032Vectors) {
    const auto [key, message, signature] = decode(vector);
    EXPECT_EQ(verify(key, signature, message), Ed25519Verdict::valid) << vector.name;
  }
}

// Every single-bit change of R, S or the message breaks the signature. S stays below L or
// goes above it depending on the bit; both are invalid_signature.
TEST(Ed25519, AnyFlippedBitOfSignatureOrMessage) {
  for (const auto& vector : kRfc8032Vectors) {
    SCOPED_TRACE(vector.name);
    const auto [key, message, signature] = decode(vector);
    for (std::size_t bit = 0; bit < 512; ++bit) {
      auto changed = signature;
      flip_bit(changed, bit);
      ASSERT_EQ(verify(key, changed, message), Ed25519Verdict::invalid_signature) << "signature bit " << bit;
    }
    for (std::size_t bit = 0; bit < 8 * message.size(); ++bit) {
      auto changed = message;
      flip_bit(changed, bit);
      ASSERT_EQ(verify(key, signature, changed), Ed25519Verdict::invalid_signature) << "message bit " << bit;
    }
    auto longer = message;
    longer.push_back(0);
    EXPECT_EQ(verify(key, signature, longer), Ed25519Verdict::invalid_signature);
  }
}

// A flipped key bit gives either no point (invalid_public_key) or another key
// (invalid_signature). Flipping the sign bit gives -A, always a point.
TEST(Ed25519, AnyFlippedBitOfPublicKey) {
  // For the TEST 1 key, the bits whose flip leaves no curve point (ed25519_edge_cases.py).
  const std::vector<std::size_t> no_point_bits = {
      0,   9,   13,  16,  18,  21,  24,  26,  29,  30,  31,  33,  36,  37,  38,  39,  40,  41,  42,  43,  47,
      58,  61,  62,  64,  65,  66,  67,  69,  70,  71,  73,  75,  76,  78,  79,  83,  85,  86,  90,  92,  93,
      94,  95,  96,  97,  98,  99,  100, 101, 102, 103, 105, 107, 108, 111, 112, 113, 116, 122, 123, 124, 127,
      128, 130, 131, 137, 139, 140, 141, 142, 143, 145, 147, 149, 150, 151, 153, 154, 157, 158, 159, 160, 163,
      164, 165, 169, 172, 176, 180, 185, 187, 188, 190, 192, 193, 196, 198, 201, 204, 207, 208, 212, 213, 216,
      217, 220, 223, 232, 235, 237, 238, 239, 241, 242, 243, 245, 247, 249, 250, 251, 252, 253, 254};
  for (const auto& vector : kRfc8032Vectors) {
    SCOPED_TRACE(vector.name);
    const auto [key, message, signature] = decode(vector);
    for (std::size_t bit = 0; bit < 256; ++bit) {
      auto changed = key;
      flip_bit(changed, bit);
      const Ed25519Verdict verdict = verify(changed, signature, message);
      if (bit == 255) {
        EXPECT_EQ(verdict, Ed25519Verdict::invalid_signature);
      } else if (vector.name == std::string_view("TEST 1")) {
        const bool no_point = std::ranges::find(no_point_bits, bit) != no_point_bits.end();
        EXPECT_EQ(verdict, no_point ? Ed25519Verdict::invalid_public_key : Ed25519Verdict::invalid_signature)
            << "key bit " << bit;
      } else {
        EXPECT_NE(verdict, Ed25519Verdict::valid) << "key bit " << bit;
      }
    }
  }
}

// (R, S + L) and (R, S with high bits set) name the same point as (R, S) but are refused.
TEST(Ed25519, NonCanonicalS) {
  for (const auto& vector : kRfc8032Vectors) {
    SCOPED_TRACE(vector.name);
    const auto [key, message, signature] = decode(vector);

    auto plus_l = signature;
    test::add_group_order_to_s(std::span<std::uint8_t, 64>(plus_l));
    EXPECT_EQ(verify(key, plus_l, message), Ed25519Verdict::invalid_signature);

    for (const std::uint8_t top : {0x80, 0x40, 0x20, 0xe0}) {
      auto high = signature;
      high[63] |= top;
      EXPECT_EQ(verify(key, high, message), Ed25519Verdict::invalid_signature) << int{top};
    }
  }
}

TEST(Ed25519, SwappedKeys) {
  for (const auto& vector : kRfc8032Vectors) {
    for (const auto& other : kRfc8032Vectors) {
      if (&vector == &other) {
        continue;
      }
      const auto [key, message, signature] = decode(vector);
      EXPECT_EQ(verify(from_hex(other.public_key), signature, message), Ed25519Verdict::invalid_signature)
          << vector.name << " with the key of " << other.name;
    }
  }
}

// Every y from p to 2^255 - 1, with either sign bit, is refused as a key whatever the
// signature, including the spellings of valid points (y = p, p + 1) that lax decoders reduce.
TEST(Ed25519, PublicKeyWithYAtOrAboveP) {
  const auto [rfc_key, message, rfc_signature] = decode(kRfc8032Vectors[0]);
  // R = B, S = 1 verifies under the identity, which y = p + 1 spells a second time.
  const auto base_r_s_1 = from_hex(
      "5866666666666666666666666666666666666666666666666666666666666666010000000000000000000000000000000000000000000000"
      "0000000000000000");
  for (int offset = 0; offset <= 18; ++offset) {
    for (const bool sign : {false, true}) {
      const auto key = test::y_at_or_above_p(offset, sign);
      SCOPED_TRACE(test::to_hex(key));
      EXPECT_EQ(verify(key, rfc_signature, message), Ed25519Verdict::invalid_public_key);
      EXPECT_EQ(verify(key, base_r_s_1, message), Ed25519Verdict::invalid_public_key);
    }
  }
}

// Small-order points are valid keys, rejected by no rule here; with an ordinary signature
// they never verify, and a small-order R other than the identity never matches an ordinary key.
TEST(Ed25519, SmallOrderKeysAndR) {
  const auto [rfc_key, message, rfc_signature] = decode(kRfc8032Vectors[2]);
  for (const char* point : test::kSmallOrderPoints) {
    SCOPED_TRACE(point);
    EXPECT_EQ(verify(from_hex(point), rfc_signature, message), Ed25519Verdict::invalid_signature);
    auto small_r = rfc_signature;
    std::ranges::copy(from_hex(point), small_r.begin());
    EXPECT_EQ(verify(rfc_key, small_r, message), Ed25519Verdict::invalid_signature);
  }
}

struct EdgeCase {
  const char* name;
  const char* public_key;
  const char* signature;
  const char* message;
  Ed25519Verdict expected;
};

// Derived by ed25519_edge_cases.py, which also records OpenSSL's answer for each.
const EdgeCase kEdgeCases[] = {
    // A of order 8, small-order R and S = 0 meet the cofactorless equation; OpenSSL accepts
    {"small_order_a_r_s_zero_r_0_t8", "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a",
     "01000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
     "000000000000000",
     "736d616c6c206f726465722034", Ed25519Verdict::valid},
    // A of order 8, small-order R and S = 0 meet the cofactorless equation; OpenSSL accepts
    {"small_order_a_r_s_zero_r_1_t8", "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a",
     "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a0000000000000000000000000000000000000000000000000"
     "000000000000000",
     "736d616c6c206f726465722038", Ed25519Verdict::valid},
    // A of order 8, small-order R and S = 0 meet the cofactorless equation; OpenSSL accepts
    {"small_order_a_r_s_zero_r_2_t8", "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a",
     "00000000000000000000000000000000000000000000000000000000000000800000000000000000000000000000000000000000000000000"
     "000000000000000",
     "736d616c6c206f72646572203132", Ed25519Verdict::valid},
    // A of order 8, small-order R and S = 0 meet the cofactorless equation; OpenSSL accepts
    {"small_order_a_r_s_zero_r_3_t8", "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a",
     "26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc050000000000000000000000000000000000000000000000000"
     "000000000000000",
     "736d616c6c206f726465722030", Ed25519Verdict::valid},
    // A of order 8, small-order R and S = 0 meet the cofactorless equation; OpenSSL accepts
    {"small_order_a_r_s_zero_r_4_t8", "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a",
     "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f0000000000000000000000000000000000000000000000000"
     "000000000000000",
     "736d616c6c206f726465722030", Ed25519Verdict::valid},
    // A of order 8, small-order R and S = 0 meet the cofactorless equation; OpenSSL accepts
    {"small_order_a_r_s_zero_r_5_t8", "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a",
     "26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc850000000000000000000000000000000000000000000000000"
     "000000000000000",
     "736d616c6c206f72646572203132", Ed25519Verdict::valid},
    // A of order 8, small-order R and S = 0 meet the cofactorless equation; OpenSSL accepts
    {"small_order_a_r_s_zero_r_6_t8", "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a",
     "00000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
     "000000000000000",
     "736d616c6c206f726465722033", Ed25519Verdict::valid},
    // A of order 8, small-order R and S = 0 meet the cofactorless equation; OpenSSL accepts
    {"small_order_a_r_s_zero_r_7_t8", "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a",
     "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac03fa0000000000000000000000000000000000000000000000000"
     "000000000000000",
     "736d616c6c206f726465722031", Ed25519Verdict::valid},
    // R is not -[k]A for this message; OpenSSL refuses
    {"small_order_a_r_s_zero_mismatch", "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a",
     "01000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
     "000000000000000",
     "6d6973732030", Ed25519Verdict::invalid_signature},
    // [1]B has no small-order part to cancel; OpenSSL refuses
    {"small_order_a_s_nonzero", "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a",
     "01000000000000000000000000000000000000000000000000000000000000000100000000000000000000000000000000000000000000000"
     "000000000000000",
     "", Ed25519Verdict::invalid_signature},
    // R = identity, S = k*a: accepted by the cofactorless rule; OpenSSL accepts
    {"identity_r_regular_key", "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a",
     "0100000000000000000000000000000000000000000000000000000000000000ceeca8b762ee441d37b3842b2d2e32d738c37475057b403a6"
     "30ae08f05977509",
     "736d616c6c2d6f726465722052", Ed25519Verdict::valid},
    // R of order 8 can never be [S]B - [k]A for a prime-order A; OpenSSL refuses
    {"order_8_r_regular_key", "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a",
     "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037ab8c316805718b9be25d7cfb71206d0b4b08ad31873d547d90"
     "798c6685ceec402",
     "736d616c6c2d6f726465722052", Ed25519Verdict::invalid_signature},
    // R = p + 1 names the identity but is not its encoding; OpenSSL refuses
    {"non_canonical_identity_r", "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a",
     "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f18d2588e4f7b73bd5ec9f732bf125a70a2d41a1ce1a3d0da9"
     "9defad3c9f3d90b",
     "736d616c6c2d6f726465722052", Ed25519Verdict::invalid_signature},
    // R + T4 differs from [S]B - [k]A by the torsion part; OpenSSL refuses
    {"mixed_order_r", "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a",
     "0bc5eed08660611267ff1c8c425418d2ebd6458bbaa4e5dd53effe2b339f54440a407bbc4a2c2cbc591655af57963502a34fb97a30decb4a4"
     "754589c9dc96e04",
     "6d697865642052", Ed25519Verdict::invalid_signature},
    // [k]T8 vanishes when 8 divides k; OpenSSL accepts
    {"mixed_order_a_k_multiple_of_8", "9158312a9a8d6e3b34c891d6d61444f8b8211c5117ebad15bdb0bd68b07e0245",
     "b31b20f50426242514d81b383548bd90de72fd0b8cf2382a88f9f52ce5076b237abf55355642097114a2974688f5d191eb6eb580c94fe20c2"
     "be3b8465ddfac05",
     "6d6978656420412034", Ed25519Verdict::valid},
    // [k]T8 remains; a cofactored check would accept; OpenSSL refuses
    {"mixed_order_a_k_odd", "9158312a9a8d6e3b34c891d6d61444f8b8211c5117ebad15bdb0bd68b07e0245",
     "b31b20f50426242514d81b383548bd90de72fd0b8cf2382a88f9f52ce5076b23cd14599896bdbd05f3e097eba7604e8f2e69e194380886fb7"
     "1772f67d30f2402",
     "6d6978656420412031", Ed25519Verdict::invalid_signature},
    // the identity is a valid (small-order) key; [1]B - [k]O = B; OpenSSL accepts
    {"public_key_identity", "0100000000000000000000000000000000000000000000000000000000000000",
     "58666666666666666666666666666666666666666666666666666666666666660100000000000000000000000000000000000000000000000"
     "000000000000000",
     "616e79", Ed25519Verdict::valid},
    // y = p + 1: a second spelling of the identity; OpenSSL accepts
    {"public_key_y_p_plus_1", "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
     "58666666666666666666666666666666666666666666666666666666666666660100000000000000000000000000000000000000000000000"
     "000000000000000",
     "616e79", Ed25519Verdict::invalid_public_key},
    // x = 0 with the sign bit set; OpenSSL accepts
    {"public_key_negative_zero", "0100000000000000000000000000000000000000000000000000000000000080",
     "58666666666666666666666666666666666666666666666666666666666666660100000000000000000000000000000000000000000000000"
     "000000000000000",
     "616e79", Ed25519Verdict::invalid_public_key},
    // y = p + 1 and x = 0 with the sign bit set; OpenSSL accepts
    {"public_key_y_p_plus_1_negative_zero", "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff",
     "58666666666666666666666666666666666666666666666666666666666666660100000000000000000000000000000000000000000000000"
     "000000000000000",
     "616e79", Ed25519Verdict::invalid_public_key},
    // (0, -1) with the sign bit set; OpenSSL refuses
    {"public_key_minus_one_negative_zero", "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff",
     "58666666666666666666666666666666666666666666666666666666666666660100000000000000000000000000000000000000000000000"
     "000000000000000",
     "616e79", Ed25519Verdict::invalid_public_key},
    // y = p: a second spelling of y = 0, whose points have order 4; OpenSSL accepts
    {"public_key_y_p", "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
     "58666666666666666666666666666666666666666666666666666666666666660100000000000000000000000000000000000000000000000"
     "000000000000000",
     "616e79", Ed25519Verdict::invalid_public_key},
    // y = 2^255 - 1 = p + 18; OpenSSL refuses
    {"public_key_y_all_ones", "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
     "58666666666666666666666666666666666666666666666666666666666666660100000000000000000000000000000000000000000000000"
     "000000000000000",
     "616e79", Ed25519Verdict::invalid_public_key},
    // y = 2: (y^2 - 1)/(d y^2 + 1) is not a square; OpenSSL refuses
    {"public_key_y_without_x", "0200000000000000000000000000000000000000000000000000000000000000",
     "58666666666666666666666666666666666666666666666666666666666666660100000000000000000000000000000000000000000000000"
     "000000000000000",
     "616e79", Ed25519Verdict::invalid_public_key},
    // the unmodified signature; OpenSSL accepts
    {"s_canonical", "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a",
     "b31b20f50426242514d81b383548bd90de72fd0b8cf2382a88f9f52ce5076b2332df40c4b5d31ddac7f2d3984492867d0c94b0e3c2c348f5c"
     "6df632f5869cb06",
     "626f756e6473", Ed25519Verdict::valid},
    // S + L: same point, second spelling; OpenSSL refuses
    {"s_plus_l", "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a",
     "b31b20f50426242514d81b383548bd90de72fd0b8cf2382a88f9f52ce5076b231fb33621d03630329e8fcb3b238c65920c94b0e3c2c348f5c"
     "6df632f5869cb16",
     "626f756e6473", Ed25519Verdict::invalid_signature},
    // S = L; OpenSSL refuses
    {"s_equal_l", "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a",
     "b31b20f50426242514d81b383548bd90de72fd0b8cf2382a88f9f52ce5076b23edd3f55c1a631258d69cf7a2def9de1400000000000000000"
     "000000000000010",
     "626f756e6473", Ed25519Verdict::invalid_signature},
    // S >= 2^255; OpenSSL refuses
    {"s_top_bit", "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a",
     "b31b20f50426242514d81b383548bd90de72fd0b8cf2382a88f9f52ce5076b2332df40c4b5d31ddac7f2d3984492867d0c94b0e3c2c348f5c"
     "6df632f5869cb86",
     "626f756e6473", Ed25519Verdict::invalid_signature},
    // S = L - 1, the largest accepted S; OpenSSL accepts
    {"s_l_minus_1_identity_key", "0100000000000000000000000000000000000000000000000000000000000000",
     "58666666666666666666666666666666666666666666666666666666666666e6ecd3f55c1a631258d69cf7a2def9de1400000000000000000"
     "000000000000010",
     "616e79", Ed25519Verdict::valid},
    // S = L: [L]B is the identity, so R matches, but S is not below L; OpenSSL refuses
    {"s_l_identity_key", "0100000000000000000000000000000000000000000000000000000000000000",
     "0100000000000000000000000000000000000000000000000000000000000000edd3f55c1a631258d69cf7a2def9de1400000000000000000"
     "000000000000010",
     "616e79", Ed25519Verdict::invalid_signature},
    // S = 1 + L: R matches, S is not below L; OpenSSL refuses
    {"s_1_plus_l_identity_key", "0100000000000000000000000000000000000000000000000000000000000000",
     "5866666666666666666666666666666666666666666666666666666666666666eed3f55c1a631258d69cf7a2def9de1400000000000000000"
     "000000000000010",
     "616e79", Ed25519Verdict::invalid_signature},
    // S = 0: R is the identity; OpenSSL accepts
    {"s_zero_identity_key", "0100000000000000000000000000000000000000000000000000000000000000",
     "01000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
     "000000000000000",
     "616e79", Ed25519Verdict::valid},
    // S = 2^252 - 1: one long run of one bits; OpenSSL accepts
    {"s_2_252_minus_1_identity_key", "0100000000000000000000000000000000000000000000000000000000000000",
     "ee16e4099cbf9b5d456ece254ded2b241d1f5de8476d79d733cde687ef1025c9fffffffffffffffffffffffffffffffffffffffffffffffff"
     "fffffffffffff0f",
     "616e79", Ed25519Verdict::valid},
    // S = 2^128 - 1: a run that ends at a word boundary; OpenSSL accepts
    {"s_2_128_minus_1_identity_key", "0100000000000000000000000000000000000000000000000000000000000000",
     "1976d48fb7b8714d07d10b29782a359ed9734d39eae7308c28c4931a626b5676ffffffffffffffffffffffffffffffff00000000000000000"
     "000000000000000",
     "616e79", Ed25519Verdict::valid},
    // S with alternating bits; OpenSSL accepts
    {"s_alternating_bits_identity_key", "0100000000000000000000000000000000000000000000000000000000000000",
     "0d8db3b396f4ed1e8fe3a669d5ca0a9fb923f7804ac269c77884bda17fdc72135555555555555555555555555555555555555555555555555"
     "555555555555505",
     "616e79", Ed25519Verdict::valid},
    // both the key and S are bad: the key is reported; OpenSSL refuses
    {"key_checked_before_s", "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
     "0100000000000000000000000000000000000000000000000000000000000000edd3f55c1a631258d69cf7a2def9de1400000000000000000"
     "000000000000010",
     "616e79", Ed25519Verdict::invalid_public_key},
};

TEST(Ed25519, EdgeCases) {
  for (const auto& c : kEdgeCases) {
    EXPECT_EQ(verify(from_hex(c.public_key), from_hex(c.signature), from_hex(c.message)), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace setup
