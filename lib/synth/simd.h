// Which vector instructions the kernels may use. SONIVO_PORTABLE builds the
// portable engine only (plain C++ arithmetic, no processor-specific code),
// the engine every processor without SSE2 runs.
#pragma once

#if defined(__SSE2__) && !defined(SONIVO_PORTABLE)
#define SONIVO_SSE2 1
#else
#define SONIVO_SSE2 0
#endif

#if defined(SONIVO_PORTABLE) && !defined(SONIVO_NO_AVX2)
#define SONIVO_NO_AVX2 1
#endif
