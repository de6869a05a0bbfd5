// The phone pushes' figures, each a median over repetitions:
//   web_push_encrypt_180_byte_payload
//                     one Web Push message sealed for one subscriber: the
//                     one-time key, Diffie-Hellman, the key derivation and
//                     AES-128-GCM of a reply's 180-character payload
//   es256_sign        one deterministic ES256 signature (a VAPID token or an
//                     APNs provider token)
#include <benchmark/benchmark.h>

#include <string>

#include "core/crypto.hpp"
#include "core/p256.hpp"
#include "phone_push/web_push.hpp"

namespace {

void web_push_encrypt_180_byte_payload(benchmark::State& state) {
  const tamlix::core::P256Secret page = *tamlix::core::new_p256_key();
  const std::string page_key = tamlix::core::p256_public_of(page);
  const std::string auth = *tamlix::core::random_bytes(16);
  const std::string payload = R"({"unread":3,"title":"Dovrin · 3 new","body":")" + std::string(140, 'x') + "\"}";
  for (auto _ : state) {
    auto once = tamlix::core::new_p256_key();
    auto salt = tamlix::core::random_bytes(16);
    auto body = tamlix::phone_push::encrypt_push_body(payload, page_key, auth, *salt, *once);
    benchmark::DoNotOptimize(body);
  }
}
BENCHMARK(web_push_encrypt_180_byte_payload)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly();

void es256_sign(benchmark::State& state) {
  const tamlix::core::P256Secret key = *tamlix::core::new_p256_key();
  const std::string input(160, 'j');
  for (auto _ : state) benchmark::DoNotOptimize(tamlix::core::es256_sign(key, input));
}
BENCHMARK(es256_sign)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly();

}  // namespace
