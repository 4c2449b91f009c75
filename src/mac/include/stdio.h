/* The part of the C library's <stdio.h> the plug-in uses, as libSystem provides it. */
#ifndef KESTOVA_MAC_STDIO_H
#define KESTOVA_MAC_STDIO_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

int snprintf(char* __restrict str, size_t size, const char* __restrict format, ...)
    __attribute__((format(printf, 3, 4)));

#ifdef __cplusplus
}
#endif

#endif
