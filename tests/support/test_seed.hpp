#pragma once
// A fixed Ed25519 seed of one repeated byte, for the keys tests make.
#include "core/crypto.hpp"

namespace tamlix::test {

inline core::Ed25519Seed test_seed(unsigned char fill) {
  core::Ed25519Seed seed;
  seed.bytes.fill(fill);
  return seed;
}

}  // namespace tamlix::test
