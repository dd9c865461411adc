/*
 * kx_memory.h - the byte loops behind STRLEN, MEMSET and MEMCPY of the board
 * module (internal to libarm7). Kept apart from the board's register code so
 * that the host tests build the very same loops.
 *
 * A negative count is taken as 0: MEMSET and MEMCPY then touch nothing and
 * return their destination, where a count read as a huge unsigned size
 * would run through all of memory.
 */
#ifndef KX_MEMORY_H
#define KX_MEMORY_H

namespace kx {

inline int str_length(const char *str) {
  const char *p = str;
  while (*p != 0) ++p;
  return static_cast<int>(p - str);
}

/* One byte at a time from the lowest address up. */
inline void *mem_fill(void *m, char c, int n) {
  char *d = static_cast<char *>(m);
  for (int i = 0; i < n; ++i) d[i] = c;
  return m;
}

/* One byte at a time from the lowest address up, so with dst0 above src0 in
   an overlap the first bytes of the source repeat. */
inline void *mem_copy_up(void *dst0, const void *src0, int len0) {
  char *d = static_cast<char *>(dst0);
  const char *s = static_cast<const char *>(src0);
  for (int i = 0; i < len0; ++i) d[i] = s[i];
  return dst0;
}

}  // namespace kx

#endif /* KX_MEMORY_H */
