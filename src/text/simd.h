// Vector intrinsics for the page scans of this module, and whether the
// processor runs AVX2 code (decided once). Internal to src/text.
#pragma once

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define KELDWICK_AVX2_DISPATCH 1
#endif

namespace keldwick::detail {

#if defined(KELDWICK_AVX2_DISPATCH)
inline bool HasAvx2() {
  static const bool has = __builtin_cpu_supports("avx2") != 0;
  return has;
}
#endif

}  // namespace keldwick::detail
