/* kx_types.h - fixed-width unsigned types of libarm7. */
#ifndef KX_TYPES_H
#define KX_TYPES_H

typedef unsigned char U8;
typedef unsigned short U16;
typedef unsigned int U32;

#ifdef __cplusplus
static_assert(sizeof(U8) == 1 && sizeof(U16) == 2 && sizeof(U32) == 4, "U8/U16/U32 widths");
#endif

#endif /* KX_TYPES_H */
