/* The part of the C library's <string.h> the plug-in uses, as libSystem provides it. */
#ifndef KESTOVA_MAC_STRING_H
#define KESTOVA_MAC_STRING_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

char* strcpy(char* __restrict dst, const char* __restrict src);
void* memcpy(void* __restrict dst, const void* __restrict src, size_t n);

#ifdef __cplusplus
}
#endif

#endif
