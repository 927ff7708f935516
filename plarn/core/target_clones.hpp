#pragma once
// PLARN_TARGET_CLONES before a function builds it twice, for AVX2 and for the x86-64
// baseline, and the loader picks one for the machine once. Contraction is off
// throughout the build, so both copies give the same bits.
//
// The sanitized builds keep the baseline copy alone: ThreadSanitizer's runtime is not
// up yet when the loader runs the clone resolver, and with one copy there the release
// tests run the AVX2 copy (on a machine that has AVX2) while the sanitized tests run
// the baseline one, so that neither goes untested.
#if defined(PARVOLENT_SANITIZED) || !defined(__x86_64__)
#define PLARN_TARGET_CLONES
#else
#define PLARN_TARGET_CLONES [[gnu::target_clones("avx2", "default")]]
#endif
