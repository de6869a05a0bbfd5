#pragma once
// The moment the context tests take as now: 2026-01-31T09:00:00Z, a Saturday.
#include <cstdint>

inline constexpr std::int64_t NOW = 1769850000;
