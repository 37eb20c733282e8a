// The compiler's check of printf-like functions against the system's
// msvcrt.dll, which knows "%I64d" and "%Iu" but neither "%zu", "%lld",
// "%hhd", "%jd" nor "%td". Put QLX_PRINTF_FORMAT(format index, first
// argument index) on the declaration of every function with a narrow
// format; the build makes its warnings errors (-Werror=format).
//
// Wide formats (the native log, the natives' error lines) cannot be
// checked: GCC's format attribute takes only narrow format strings, so
// those rest on scripts/check_sources.py and on review.
#ifndef QLX_HOST_FORMAT_CHECK_H
#define QLX_HOST_FORMAT_CHECK_H

#if defined(__GNUC__)
#define QLX_PRINTF_FORMAT(formatIndex, firstArgument) __attribute__((format(ms_printf, formatIndex, firstArgument)))
#else
#define QLX_PRINTF_FORMAT(formatIndex, firstArgument)
#endif

#endif
