/*
 * Works on keys, points and signatures as byte strings: they become OpenSSL numbers and points for
 * the arithmetic, and results go back to fixed-width big-endian bytes. p256_secret_of holds the
 * range check on a scalar that signing and the point functions do not repeat, and point_of does
 * the same for points from outside. Signing draws its nonces from NonceStream. Sealing and opening
 * share gcm, which uses no curve code.
 */
#include "core/p256.hpp"

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>

#include <algorithm>
#include <memory>

#include "core/crypto.hpp"
#include "core/text.hpp"

namespace tamlix::core {
namespace {

struct GroupFree {
  void operator()(EC_GROUP* g) const { EC_GROUP_free(g); }
};
struct PointFree {
  void operator()(EC_POINT* p) const { EC_POINT_free(p); }
};
struct NumFree {
  // A number here may be a secret scalar or a nonce, so its memory is overwritten before it is
  // released.
  void operator()(BIGNUM* b) const { BN_clear_free(b); }
};
struct NumCtxFree {
  void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};
struct CipherFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using Group = std::unique_ptr<EC_GROUP, GroupFree>;
using EcPoint = std::unique_ptr<EC_POINT, PointFree>;
using Num = std::unique_ptr<BIGNUM, NumFree>;
using NumCtx = std::unique_ptr<BN_CTX, NumCtxFree>;

Group p256() { return Group(EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1)); }

Num num_of(std::string_view bytes) {
  return Num(BN_bin2bn(reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()), nullptr));
}

// Pads on the left, because num_of drops leading zeros: 5 becomes 31 zero bytes and then 05.
// Without the padding r and s could not be split at byte 32.
std::string bytes_of(const BIGNUM* n) {
  std::string out(32, '\0');
  BN_bn2binpad(n, reinterpret_cast<unsigned char*>(out.data()), 32);
  return out;
}

// Null for bytes that do not decode. Infinity has a valid SEC1 form of its own, a single zero
// byte, so decoding alone does not rule it out.
EcPoint point_of(std::string_view sec1, const EC_GROUP* group, BN_CTX* ctx) {
  EcPoint p(EC_POINT_new(group));
  if (!p || sec1.empty() ||
      EC_POINT_oct2point(group, p.get(), reinterpret_cast<const unsigned char*>(sec1.data()), sec1.size(), ctx) != 1 ||
      EC_POINT_is_at_infinity(group, p.get()) || EC_POINT_is_on_curve(group, p.get(), ctx) != 1)
    return nullptr;
  return p;
}

std::string hmac(std::string_view key, std::string_view data) {
  auto mac = hmac_sha256(key, data);
  return std::string(reinterpret_cast<const char*>(mac.data()), mac.size());
}

// The candidate nonces of RFC 6979 section 3.2 for P-256 and SHA-256, one per call.
class NonceStream {
 public:
  // Here x is the 32-byte secret and h the digest already reduced below the order. Two rounds,
  // with separator 00 and then 01, mix both into k_; within a round v_ must come second, since it
  // is computed under the new key.
  NonceStream(std::string_view x, std::string_view h) : v_(32, '\x01'), k_(32, '\0') {
    for (char sep : {'\0', '\x01'}) {
      k_ = hmac(k_, v_ + sep + std::string(x) + std::string(h));
      v_ = hmac(k_, v_);
    }
  }
  ~NonceStream() {
    wipe(v_.data(), v_.size());
    wipe(k_.data(), k_.size());
  }
  // A copy would hand out the same candidates again and leave the secret state in memory twice.
  NonceStream(const NonceStream&) = delete;
  NonceStream& operator=(const NonceStream&) = delete;
  // A second or later call means the last candidate was turned down, so the key changes first. One
  // HMAC gives 32 bytes, the width of the order, so one v_ is a whole candidate; it can still be
  // zero or too large, which the caller must check.
  std::string next() {
    if (used_) {
      // Added as a char, so a real zero byte joins the 32 of v_ and 33 bytes are hashed; an empty
      // literal would add nothing.
      k_ = hmac(k_, v_ + '\0');
      v_ = hmac(k_, v_);
    }
    used_ = true;
    v_ = hmac(k_, v_);
    return v_;
  }

 private:
  std::string v_, k_;
  bool used_ = false;
};

}  // namespace

P256Secret::~P256Secret() { wipe(bytes.data(), bytes.size()); }

std::optional<P256Secret> p256_secret_of(std::string_view bytes) {
  if (bytes.size() != 32) return std::nullopt;
  const Group group = p256();
  Num d = num_of(bytes);
  if (!d || BN_is_zero(d.get()) || BN_cmp(d.get(), EC_GROUP_get0_order(group.get())) >= 0) return std::nullopt;
  P256Secret out;
  std::copy(bytes.begin(), bytes.end(), reinterpret_cast<char*>(out.bytes.data()));
  return out;
}

Result<P256Secret> new_p256_key() {
  // The order lies just below 2^256, so a random draw is refused about once in 2^32 times and a
  // second attempt is already rare.
  for (int attempt = 0; attempt < 8; ++attempt) {
    std::string drawn = TAMLIX_TRY(random_bytes(32));
    auto key = p256_secret_of(drawn);
    // Wiped before the result is looked at, so both outcomes leave no copy in this string.
    wipe(drawn.data(), drawn.size());
    if (key) return *key;
  }
  return fail("could not make a key");
}

std::string p256_public_of(const P256Secret& secret, bool compressed) {
  const Group group = p256();
  NumCtx ctx(BN_CTX_new());
  Num d = num_of(secret.view());
  EcPoint p(EC_POINT_new(group.get()));
  std::string out(compressed ? 33 : 65, '\0');
  const auto form = compressed ? POINT_CONVERSION_COMPRESSED : POINT_CONVERSION_UNCOMPRESSED;
  // The third argument is the factor of the curve's generator. The encoder returns the length it
  // wrote, 0 on failure, so any failure here gives an empty string.
  if (!d || !p || EC_POINT_mul(group.get(), p.get(), d.get(), nullptr, nullptr, ctx.get()) != 1 ||
      EC_POINT_point2oct(group.get(), p.get(), form, reinterpret_cast<unsigned char*>(out.data()), out.size(),
                         ctx.get()) != out.size())
    return {};
  return out;
}

bool is_p256_point(std::string_view sec1) {
  const Group group = p256();
  NumCtx ctx(BN_CTX_new());
  return point_of(sec1, group.get(), ctx.get()) != nullptr;
}

Result<std::string> p256_shared_x(const P256Secret& secret, std::string_view point) {
  const Group group = p256();
  NumCtx ctx(BN_CTX_new());
  EcPoint peer = point_of(point, group.get(), ctx.get());
  // The peer's point is settled before the secret is used: multiplying a point off the curve could
  // reveal parts of the scalar.
  if (!peer) return fail("not a P-256 point");
  Num d = num_of(secret.view());
  EcPoint s(EC_POINT_new(group.get()));
  Num x(BN_new());
  if (!d || !s || !x || EC_POINT_mul(group.get(), s.get(), nullptr, peer.get(), d.get(), ctx.get()) != 1 ||
      EC_POINT_is_at_infinity(group.get(), s.get()) ||
      EC_POINT_get_affine_coordinates(group.get(), s.get(), x.get(), nullptr, ctx.get()) != 1)
    return fail("not a P-256 point");
  return bytes_of(x.get());
}

std::string es256_sign(const P256Secret& secret, std::string_view message) {
  const Group group = p256();
  NumCtx ctx(BN_CTX_new());
  // Points into the group, so it is not freed here and is valid only while the group lives.
  const BIGNUM* n = EC_GROUP_get0_order(group.get());
  const Digest digest = sha256(message);
  const std::string_view h(reinterpret_cast<const char*>(digest.data()), digest.size());
  Num e = num_of(h);
  // bits2octets: the digest reduced below the order once.
  Num h_mod(BN_new());
  BN_nnmod(h_mod.get(), e.get(), n, ctx.get());
  Num d = num_of(secret.view());
  NonceStream nonces(secret.view(), bytes_of(h_mod.get()));
  for (;;) {
    std::string candidate = nonces.next();
    Num k = num_of(candidate);
    wipe(candidate.data(), candidate.size());
    // The next call to the stream rekeys it, so the loop does not meet the same candidate again.
    if (BN_is_zero(k.get()) || BN_cmp(k.get(), n) >= 0) continue;
    EcPoint kg(EC_POINT_new(group.get()));
    Num x(BN_new()), r(BN_new()), s(BN_new()), k_inv(BN_new()), rd(BN_new()), sum(BN_new());
    EC_POINT_mul(group.get(), kg.get(), k.get(), nullptr, nullptr, ctx.get());
    EC_POINT_get_affine_coordinates(group.get(), kg.get(), x.get(), nullptr, ctx.get());
    // The coordinate is below the field prime, which is larger than the order, so it may need
    // reducing.
    BN_nnmod(r.get(), x.get(), n, ctx.get());
    // With r at zero the key would drop out of s; es256_verify refuses a zero r or s as well.
    if (BN_is_zero(r.get())) continue;
    // s = k⁻¹ (e + r·d) mod n
    BN_set_flags(k.get(), BN_FLG_CONSTTIME);
    BN_mod_inverse(k_inv.get(), k.get(), n, ctx.get());
    BN_mod_mul(rd.get(), r.get(), d.get(), n, ctx.get());
    BN_mod_add(sum.get(), e.get(), rd.get(), n, ctx.get());
    // In small numbers, with n = 13, k = 5, e = 4, r = 3 and d = 2: the inverse of 5 is 8, the sum
    // is 4 + 6 = 10, and s = 80 mod 13 = 2.
    BN_mod_mul(s.get(), k_inv.get(), sum.get(), n, ctx.get());
    if (BN_is_zero(s.get())) continue;
    return bytes_of(r.get()) + bytes_of(s.get());
  }
}

bool es256_verify(std::string_view point, std::string_view message, std::string_view signature) {
  if (signature.size() != 64) return false;
  const Group group = p256();
  NumCtx ctx(BN_CTX_new());
  EcPoint q = point_of(point, group.get(), ctx.get());
  if (!q) return false;
  const BIGNUM* n = EC_GROUP_get0_order(group.get());
  Num r = num_of(signature.substr(0, 32)), s = num_of(signature.substr(32));
  // Zero has no inverse, and without the upper bound s + n could pass as a second form of the same
  // signature.
  if (BN_is_zero(r.get()) || BN_is_zero(s.get()) || BN_cmp(r.get(), n) >= 0 || BN_cmp(s.get(), n) >= 0) return false;
  const Digest digest = sha256(message);
  Num e = num_of(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
  Num w(BN_new()), u1(BN_new()), u2(BN_new()), x(BN_new()), v(BN_new());
  EcPoint p(EC_POINT_new(group.get()));
  // The numbers from signing go back: s = 2 has the inverse 7, so u1 = 28 mod 13 = 2 and u2 = 21
  // mod 13 = 8. Then u1 + u2·d = 18 mod 13 = 5, the nonce k, so the point is the signer's and its
  // X gives r again.
  BN_mod_inverse(w.get(), s.get(), n, ctx.get());
  BN_mod_mul(u1.get(), e.get(), w.get(), n, ctx.get());
  BN_mod_mul(u2.get(), r.get(), w.get(), n, ctx.get());
  if (EC_POINT_mul(group.get(), p.get(), u1.get(), q.get(), u2.get(), ctx.get()) != 1 ||
      EC_POINT_is_at_infinity(group.get(), p.get()) ||
      EC_POINT_get_affine_coordinates(group.get(), p.get(), x.get(), nullptr, ctx.get()) != 1)
    return false;
  BN_nnmod(v.get(), x.get(), n, ctx.get());
  return BN_cmp(v.get(), r.get()) == 0;
}

namespace {

// Sealing 20 bytes gives 36; opening takes the last 16 as the tag, so a 16-byte input is an empty
// text. A nonce must not serve twice under one key, and nothing here keeps track of that.
std::optional<std::string> gcm(bool seal, std::string_view key, std::string_view nonce, std::string_view in) {
  if (key.size() != 16 || nonce.size() != 12 || (!seal && in.size() < 16)) return std::nullopt;
  std::unique_ptr<EVP_CIPHER_CTX, CipherFree> ctx(EVP_CIPHER_CTX_new());
  const auto* k = reinterpret_cast<const unsigned char*>(key.data());
  const auto* iv = reinterpret_cast<const unsigned char*>(nonce.data());
  const std::string_view body = seal ? in : in.substr(0, in.size() - 16);
  std::string out(body.size(), '\0');
  std::string tag = seal ? std::string(16, '\0') : std::string(in.substr(in.size() - 16));
  int len = 0, tail = 0;
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  const auto* b = reinterpret_cast<const unsigned char*>(body.data());
  const int enc = seal ? 1 : 0;
  // The cipher is chosen first without a key, so that the nonce length is set before the nonce
  // goes in.
  bool ok = ctx && EVP_CipherInit_ex(ctx.get(), EVP_aes_128_gcm(), nullptr, nullptr, nullptr, enc) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, 12, nullptr) == 1 &&
            EVP_CipherInit_ex(ctx.get(), nullptr, nullptr, k, iv, enc) == 1 &&
            (body.empty() || EVP_CipherUpdate(ctx.get(), o, &len, b, static_cast<int>(body.size())) == 1);
  // Opening needs the tag before the final step, which compares it; sealing can read it only
  // afterwards.
  if (ok && !seal) ok = EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, 16, tag.data()) == 1;
  ok = ok && EVP_CipherFinal_ex(ctx.get(), o + len, &tail) == 1;
  if (ok && seal) ok = EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, 16, tag.data()) == 1;
  if (!ok) {
    // When opening, the decrypted bytes are already here before the tag is checked, so a failed
    // check must not let them out.
    wipe(out.data(), out.size());
    return std::nullopt;
  }
  return seal ? out + tag : out;
}

}  // namespace

std::optional<std::string> aes128gcm_seal(std::string_view key, std::string_view nonce, std::string_view plain) {
  return gcm(true, key, nonce, plain);
}

std::optional<std::string> aes128gcm_open(std::string_view key, std::string_view nonce, std::string_view sealed) {
  return gcm(false, key, nonce, sealed);
}

}  // namespace tamlix::core
