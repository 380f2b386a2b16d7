#pragma once

// Regions of code built for an instruction set of their own, for the vector code that is built
// once per instruction set (the block loop's copies, the level conversions' lane forms):
//
//   QUENLAR_BEGIN_TARGET("avx2")
//   namespace wide { ... }
//   QUENLAR_END_TARGET
//
// Every function declared in between is built for that set and only for it; what it calls from
// elsewhere keeps its own build. The sets named must not include FMA: the arithmetic stays that
// of the plain code, operation for operation.
#define QUENLAR_PRAGMA(text) _Pragma(#text)
#if defined(__clang__)
#define QUENLAR_BEGIN_TARGET(isa)                                                                                      \
    QUENLAR_PRAGMA(clang attribute push(__attribute__((target(isa))), apply_to = function))
#define QUENLAR_END_TARGET QUENLAR_PRAGMA(clang attribute pop)
#else
#define QUENLAR_BEGIN_TARGET(isa) QUENLAR_PRAGMA(GCC push_options) QUENLAR_PRAGMA(GCC target(isa))
#define QUENLAR_END_TARGET QUENLAR_PRAGMA(GCC pop_options)
#endif

// The AVX-512 set of the block loop: AVX-512VL on vectors of at most 256 bits.
#define QUENLAR_AVX512_TARGET "avx2,avx512f,avx512vl,avx512dq,avx512bw"
