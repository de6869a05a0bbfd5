/*
 * Wraps OpenSSL for random bytes, hex, SHA-256, HKDF and Ed25519 keys and signatures. For Ed25519
 * it adds checks of its own: a public key is decoded as a curve point when it is made, and a
 * signature's number range and small-order points are tested before OpenSSL verifies. Those checks
 * use big numbers and one shared set of curve constants, built on first use. Failures come back as
 * an empty optional, an error Result, false, or a fixed filler value, depending on the function.
 */
#include "core/crypto.hpp"

#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include <fmt/format.h>

#include "core/files.hpp"
#include "core/sys.hpp"

namespace tamlix::core {
namespace {

// An empty view may hold a null pointer; this gives OpenSSL a readable address to go with the zero
// length.
const unsigned char* bytes_of(std::string_view s) {
  static const unsigned char empty = 0;
  return s.empty() ? &empty : reinterpret_cast<const unsigned char*>(s.data());
}

// Gives -1 for a character that is no hex digit, which hex_decode tests for.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// ---- The Ed25519 curve, for the point checks OpenSSL does not make ----
//
// -x² + y² = 1 + d·x²·y² over the field of p = 2^255 - 19. The arithmetic
// runs on OpenSSL's big numbers: it is used for a few points a signature,
// where speed does not matter and correctness is easy to see.

struct BnFree {
  void operator()(BIGNUM* b) const { BN_free(b); }
};
struct CtxFree {
  void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;
using BnCtx = std::unique_ptr<BN_CTX, CtxFree>;

Bn bn() { return Bn(BN_new()); }

Bn bn_dec(const char* text) {
  // BN_dec2bn makes a new number when the pointer it is given is null; the returned Bn then owns
  // it.
  BIGNUM* b = nullptr;
  BN_dec2bn(&b, text);
  return Bn(b);
}

// The constants, made once from their definitions rather than written out.
struct Curve {
  Bn p, d, sqrt_m1, order;
  Curve() {
    BnCtx ctx(BN_CTX_new());
    p = bn();
    BN_set_word(p.get(), 1);
    BN_lshift(p.get(), p.get(), 255);
    // 1 shifted left by 255 is 2^255, and taking away 19 gives p. The constants below are reduced
    // by it, so it has to come first.
    BN_sub_word(p.get(), 19);
    // d = -121665 / 121666
    Bn num = bn(), den = bn();
    BN_set_word(num.get(), 121665);
    // p - 121665 stands for -121665 in the field, which keeps the numerator positive.
    BN_sub(num.get(), p.get(), num.get());
    BN_set_word(den.get(), 121666);
    // Division in the field is multiplication by the inverse, which exists because p is prime and
    // does not divide 121666.
    Bn inv(BN_mod_inverse(nullptr, den.get(), p.get(), ctx.get()));
    d = bn();
    BN_mod_mul(d.get(), num.get(), inv.get(), p.get(), ctx.get());
    // sqrt(-1) = 2^((p - 1) / 4)
    Bn e = bn(), two = bn();
    // Since p ≡ 5 (mod 8), 2 is no square mod p, so 2^((p - 1) / 2) is -1 and half that exponent
    // gives a root of -1. The shift by 2 divides p - 1 by 4 exactly.
    BN_sub(e.get(), p.get(), BN_value_one());
    BN_rshift(e.get(), e.get(), 2);
    BN_set_word(two.get(), 2);
    sqrt_m1 = bn();
    BN_mod_exp(sqrt_m1.get(), two.get(), e.get(), p.get(), ctx.get());
    // The group order 2^252 + 27742317777372353535851937790883648493.
    order = bn_dec("27742317777372353535851937790883648493");
    Bn top = bn();
    BN_set_word(top.get(), 1);
    BN_lshift(top.get(), top.get(), 252);
    // `order` held just the small decimal part until here; adding 2^252 completes it.
    BN_add(order.get(), order.get(), top.get());
  }
};

const Curve& curve() {
  // A local static is built once even when threads arrive together, and is read without a lock
  // afterwards.
  static const Curve c;
  return c;
}

// 32 little-endian bytes as a number.
Bn le_number(const unsigned char* bytes) {
  unsigned char be[32];
  // BN_bin2bn reads the most significant byte first, so the little-endian input is reversed.
  std::reverse_copy(bytes, bytes + 32, be);
  return Bn(BN_bin2bn(be, 32, nullptr));
}

struct Point {
  Bn x, y;
};

// The point a 32-byte encoding names, or none when y is not below p or no
// point of the curve has that y (and that sign of x).
std::optional<Point> decode_point(const unsigned char* enc, BN_CTX* ctx) {
  const Curve& c = curve();
  unsigned char y_bytes[32];
  std::copy(enc, enc + 32, y_bytes);
  // The top bit of the last byte is the parity of x, not part of y; it is saved and then cleared
  // so that y is read as 255 bits.
  const bool sign = (y_bytes[31] & 0x80) != 0;
  y_bytes[31] &= 0x7f;
  Bn y = le_number(y_bytes);
  // Without this test p would be taken as another spelling of y = 0, and p + 1 of y = 1.
  if (BN_cmp(y.get(), c.p.get()) >= 0) return std::nullopt;
  // x² = (y² - 1) / (d·y² + 1)
  Bn yy = bn(), u = bn(), v = bn(), w = bn();
  BN_mod_sqr(yy.get(), y.get(), c.p.get(), ctx);
  BN_mod_sub(u.get(), yy.get(), BN_value_one(), c.p.get(), ctx);
  BN_mod_mul(v.get(), c.d.get(), yy.get(), c.p.get(), ctx);
  BN_mod_add(v.get(), v.get(), BN_value_one(), c.p.get(), ctx);
  Bn v_inv(BN_mod_inverse(nullptr, v.get(), c.p.get(), ctx));
  // BN_mod_inverse gives null when there is no inverse, so the division cannot go on.
  if (!v_inv) return std::nullopt;
  BN_mod_mul(w.get(), u.get(), v_inv.get(), c.p.get(), ctx);
  // p ≡ 5 (mod 8): a root is w^((p + 3) / 8), or that times sqrt(-1).
  Bn e = bn(), x = bn(), check = bn();
  BN_add_word(e.get(), 3);
  BN_add(e.get(), e.get(), c.p.get());
  // p + 3 is a multiple of 8 because p leaves 5 when divided by 8, so the shift loses nothing.
  BN_rshift(e.get(), e.get(), 3);
  BN_mod_exp(x.get(), w.get(), e.get(), c.p.get(), ctx);
  BN_mod_sqr(check.get(), x.get(), c.p.get(), ctx);
  // If w is a square, the candidate's square is w or -w. Multiplying by sqrt(-1) turns the second
  // case into the first; if it still does not match, w has no root and no point has this y.
  if (BN_cmp(check.get(), w.get()) != 0) {
    BN_mod_mul(x.get(), x.get(), c.sqrt_m1.get(), c.p.get(), ctx);
    BN_mod_sqr(check.get(), x.get(), c.p.get(), ctx);
    if (BN_cmp(check.get(), w.get()) != 0) return std::nullopt;
  }
  // Zero is its own negative, so a set sign bit with x = 0 names no point.
  if (BN_is_zero(x.get()) && sign) return std::nullopt;
  // p is odd, so x and p - x differ in parity; the one that matches the sign bit is taken.
  if ((BN_is_odd(x.get()) != 0) != sign) BN_sub(x.get(), c.p.get(), x.get());
  return Point{std::move(x), std::move(y)};
}

// Whether the encoded point is of small order (eight times it is the
// identity). Such points have y among 0, 1, -1 and the two y of the points
// of order 8, so the encoding's y, reduced mod p, tells it without any
// curve arithmetic; y = p and p + 1 are the non-canonical forms of 0 and 1.
bool small_order(const unsigned char* enc) {
  static constexpr unsigned char small[7][32] = {
      {0x00},
      {0x01},
      {0x26, 0xe8, 0x95, 0x8f, 0xc2, 0xb2, 0x27, 0xb0, 0x45, 0xc3, 0xf4, 0x89, 0xf2, 0xef, 0x98, 0xf0,
       0xd5, 0xdf, 0xac, 0x05, 0xd3, 0xc6, 0x33, 0x39, 0xb1, 0x38, 0x02, 0x88, 0x6d, 0x53, 0xfc, 0x05},
      {0xc7, 0x17, 0x6a, 0x70, 0x3d, 0x4d, 0xd8, 0x4f, 0xba, 0x3c, 0x0b, 0x76, 0x0d, 0x10, 0x67, 0x0f,
       0x2a, 0x20, 0x53, 0xfa, 0x2c, 0x39, 0xcc, 0xc6, 0x4e, 0xc7, 0xfd, 0x77, 0x92, 0xac, 0x03, 0x7a},
      {0xec, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
       0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f},
      {0xed, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
       0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f},
      {0xee, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
       0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f},
  };
  for (const auto& y : small) {
    // The sign bit is masked off so that one row matches both the point and its negative; the rows
    // must therefore keep that bit clear. The last byte is compared here and the other 31 in the
    // loop.
    bool same = (enc[31] & 0x7f) == y[31];
    for (int i = 0; same && i < 31; ++i) same = enc[i] == y[i];
    if (same) return true;
  }
  return false;
}

}  // namespace

// ---- Random ----

Result<std::string> random_bytes(std::size_t n) {
  std::string out(n, '\0');
  for (std::size_t at = 0; at < n;) {
    // getentropy takes at most 256 bytes a call, so a request for 600 is filled as 256, 256 and
    // 88.
    const std::size_t step = std::min<std::size_t>(256, n - at);
    if (getentropy(out.data() + at, step) != 0) {
      // errno is copied at once, before the formatting calls can change it.
      const int err = errno;
      return fail(fmt::format("no random source: {}", os_error_text(err)));
    }
    at += step;
  }
  return out;
}

// ---- Hex ----

std::string hex_encode(std::string_view bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (char ch : bytes) {
    // char may be signed; without the cast a byte from 0x80 up would shift to a negative index
    // into `digits`.
    const auto b = static_cast<unsigned char>(ch);
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

std::optional<std::string> hex_decode(std::string_view text) {
  // An odd length leaves half a byte over and is refused; empty text decodes to an empty string,
  // not to none.
  if (text.size() % 2 != 0) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int hi = hex_value(text[i]), lo = hex_value(text[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // For example "4f" gives 4 * 16 + 15 = 79, one byte.
    out += static_cast<char>(hi * 16 + lo);
  }
  return out;
}

// ---- SHA-256 ----

Digest sha256(std::string_view bytes) {
  Digest d{};
  unsigned int size = 0;
  EVP_Digest(bytes_of(bytes), bytes.size(), d.data(), &size, EVP_sha256(), nullptr);
  return d;
}

std::string to_hex(const Digest& digest) {
  return hex_encode(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

std::string sha256_hex(std::string_view bytes) { return to_hex(sha256(bytes)); }

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) {
  // The context is kept as an untyped pointer, hence the cast at each use.
  EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(ctx_), EVP_sha256(), nullptr);
}

Sha256::~Sha256() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx_)); }

void Sha256::update(std::string_view bytes) {
  // Empty input adds nothing to the hash, and skipping it avoids passing on a null pointer.
  if (!bytes.empty()) EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(ctx_), bytes.data(), bytes.size());
}

Digest Sha256::finish() {
  Digest d{};
  unsigned int size = 0;
  // This closes the computation: OpenSSL allows no further update on the context without a new
  // init, so finish() is the last call on the object.
  EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(ctx_), d.data(), &size);
  return d;
}

Result<std::string> sha256_file_hex(const std::filesystem::path& file) {
  auto opened = sys::open(file, {.flags = O_RDONLY});
  if (!opened) return fail(fmt::format("could not read {}: {}", path_text(file), sys::system_reason(opened.error())));
  Sha256 hash;
  std::string chunk(1 << 20, '\0');
  // Hashes in pieces of up to 1 MiB, so memory use does not grow with the file. A read of zero
  // bytes is the end of the file, and a failed read leaves the function with its error.
  for (;;) {
    const std::size_t n = TAMLIX_TRY(sys::read_some(*opened, chunk.data(), chunk.size(), file));
    if (n == 0) break;
    hash.update(std::string_view(chunk.data(), n));
  }
  return to_hex(hash.finish());
}

// ---- HKDF ----

std::string hkdf_sha256(std::string_view salt, std::string_view ikm, std::string_view info, std::size_t length) {
  std::string out(length, '\0');
  EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
  EVP_KDF_CTX* ctx = kdf ? EVP_KDF_CTX_new(kdf) : nullptr;
  // The parameter list holds pointers, not copies: this array and the caller's salt, key and info
  // must stay alive until the derive call returns.
  char digest[] = "SHA256";
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string("digest", digest, 0),
      OSSL_PARAM_construct_octet_string("salt", const_cast<unsigned char*>(bytes_of(salt)), salt.size()),
      OSSL_PARAM_construct_octet_string("key", const_cast<unsigned char*>(bytes_of(ikm)), ikm.size()),
      OSSL_PARAM_construct_octet_string("info", const_cast<unsigned char*>(bytes_of(info)), info.size()),
      OSSL_PARAM_construct_end(),
  };
  // Failure is told by an empty string. HKDF with SHA-256 can give at most 255 blocks of 32 bytes,
  // so a `length` over 8160 ends here too.
  if (ctx == nullptr || EVP_KDF_derive(ctx, reinterpret_cast<unsigned char*>(out.data()), out.size(), params) != 1)
    out.clear();
  // Both free functions accept null, so the failure paths need no branches of their own.
  EVP_KDF_CTX_free(ctx);
  EVP_KDF_free(kdf);
  return out;
}

// ---- Ed25519 ----

std::optional<Ed25519Key> ed25519_public_key(std::string_view raw) {
  if (raw.size() != 32) return std::nullopt;
  BnCtx ctx(BN_CTX_new());
  // Checked before OpenSSL gets the key, as its raw import does not test that the bytes name a
  // curve point. The decoded point is thrown away; what matters is that there is one.
  if (!decode_point(bytes_of(raw), ctx.get())) return std::nullopt;
  Ed25519Key key;
  std::copy(raw.begin(), raw.end(), reinterpret_cast<char*>(key.raw.data()));
  EVP_PKEY* pkey = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.raw.data(), key.raw.size());
  if (pkey == nullptr) return std::nullopt;
  // Copies of the key share one OpenSSL object, which the deleter frees when the last copy goes.
  key.openssl = std::shared_ptr<const void>(pkey, [](const void* p) { EVP_PKEY_free(static_cast<EVP_PKEY*>(const_cast<void*>(p))); });
  return key;
}

bool ed25519_verify(const Ed25519Key& key, std::string_view message, std::string_view signature) {
  if (signature.size() != 64) return false;
  const unsigned char* sig = bytes_of(signature);
  // A signature is 32 bytes of R followed by 32 bytes of the number S.
  Bn s = le_number(sig + 32);
  // S must be below the group order; otherwise S plus the order would satisfy the same equation
  // and give one message a second valid signature.
  if (BN_cmp(s.get(), curve().order.get()) >= 0) return false;
  // The key was decoded when it was made; OpenSSL refuses an R that is no
  // canonical point, since it compares encodings.
  if (small_order(sig) || small_order(key.raw.data())) return false;
  auto* pkey = static_cast<EVP_PKEY*>(const_cast<void*>(key.openssl.get()));
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  // No digest is named because Ed25519 does its own hashing, which is also why the message is
  // passed whole in one call.
  const bool ok = pkey != nullptr && md != nullptr && EVP_DigestVerifyInit(md, nullptr, nullptr, nullptr, pkey) == 1 &&
                  EVP_DigestVerify(md, sig, 64, bytes_of(message), message.size()) == 1;
  EVP_MD_CTX_free(md);
  return ok;
}

bool spki_sha256_verify(std::string_view spki_der, std::string_view message, std::string_view signature) {
  const unsigned char* at = bytes_of(spki_der);
  EVP_PKEY* pkey = d2i_PUBKEY(nullptr, &at, static_cast<long>(spki_der.size()));
  // d2i_PUBKEY moves `at` past what it parsed, so the comparison refuses input with extra bytes
  // after the key.
  if (pkey == nullptr || at != bytes_of(spki_der) + spki_der.size()) {
    EVP_PKEY_free(pkey);
    return false;
  }
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  // The key type comes from the DER itself, while the digest is fixed to SHA-256. A key type that
  // takes no separate digest, such as Ed25519, fails at the init and gives false.
  const bool ok = md != nullptr && EVP_DigestVerifyInit(md, nullptr, EVP_sha256(), nullptr, pkey) == 1 &&
                  EVP_DigestVerify(md, bytes_of(signature), signature.size(), bytes_of(message), message.size()) == 1;
  EVP_MD_CTX_free(md);
  EVP_PKEY_free(pkey);
  return ok;
}

// The length of `raw` is not checked here; 32 bytes are needed for ed25519_spki_raw to accept the
// result.
std::string ed25519_spki(std::string_view raw) { return std::string(kEd25519SpkiPrefix) + std::string(raw); }

std::optional<std::string_view> ed25519_spki_raw(std::string_view spki) {
  if (spki.size() != 44 || !spki.starts_with(kEd25519SpkiPrefix)) return std::nullopt;
  // 44 bytes are the 12 of the prefix and the 32 of the key. The result is a view into `spki`, so
  // it must not outlive the caller's bytes.
  return spki.substr(12);
}

// 16 hex digits are the first 8 bytes of the hash, a short label for telling keys apart.
std::string spki_key_id(std::string_view spki) { return sha256_hex(spki).substr(0, 16); }

// Clears the secret bytes before their memory is given up.
Ed25519Seed::~Ed25519Seed() { wipe(bytes.data(), bytes.size()); }

std::string ed25519_public_of(const Ed25519Seed& seed) {
  std::string out(32, '\0');
  std::size_t size = out.size();
  EVP_PKEY* pkey = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.bytes.data(), seed.bytes.size());
  // OpenSSL works the public half out from the seed. If a step fails, the result is 32 zero bytes,
  // so its length stays the same.
  if (pkey == nullptr || EVP_PKEY_get_raw_public_key(pkey, reinterpret_cast<unsigned char*>(out.data()), &size) != 1)
    out.assign(32, '\0');
  EVP_PKEY_free(pkey);
  return out;
}

std::string ed25519_sign(const Ed25519Seed& seed, std::string_view message) {
  std::string signature(64, '\0');
  std::size_t size = signature.size();
  EVP_PKEY* pkey = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.bytes.data(), seed.bytes.size());
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  // As in ed25519_verify, no digest is named and the message goes in whole. The signature depends
  // on just the seed and the message, so signing again gives the same 64 bytes.
  const bool ok = pkey != nullptr && md != nullptr && EVP_DigestSignInit(md, nullptr, nullptr, nullptr, pkey) == 1 &&
                  EVP_DigestSign(md, reinterpret_cast<unsigned char*>(signature.data()), &size, bytes_of(message),
                                 message.size()) == 1;
  EVP_MD_CTX_free(md);
  EVP_PKEY_free(pkey);
  // Overwrites whatever a failed call may have left in the buffer.
  if (!ok) signature.assign(64, '\0');
  return signature;
}

// OPENSSL_cleanse is used because a plain memset on memory about to be released may be optimized
// away.
void wipe(void* data, std::size_t size) { OPENSSL_cleanse(data, size); }

}  // namespace tamlix::core
