/* size_t and NULL, which <string.h> also gives. */
#ifndef KESTOVA_MAC_STDDEF_H
#define KESTOVA_MAC_STDDEF_H

typedef __SIZE_TYPE__ size_t;

#ifndef NULL
#ifdef __cplusplus
#define NULL __null
#else
#define NULL ((void*)0)
#endif
#endif

#endif
