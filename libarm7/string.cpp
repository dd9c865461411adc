// String functions under their standard names, for programs that have no C
// library: strcat, strchr, strcmp, strcpy, strcspn, strlen, strncat,
// strncmp, strncpy, strstr, strrchr.
//
// Strings are NUL-terminated arrays of unsigned bytes and every comparison
// is of unsigned byte values. Counts and lengths are int. Where a function
// departs from its namesake, its comment says how: strchr and strrchr never
// match the terminating NUL; a negative n in strncat and strncmp means no
// limit; strncpy with a count of 0 or less writes nothing.
//
// Freestanding: no state, no allocation. The destinations are the caller's.

#if defined(LIBARM7_HOST_BUILD)
// Host build (unit tests, fuzzing): the names carry a kx_ prefix so that
// they do not collide with the host C library.
#define KX_PUBLIC(name) kx_##name
#include "kx_string_host.h"
#else
#define KX_PUBLIC(name) name
#include "kx_hwlib.h"
#endif

namespace {

using Byte = unsigned char;

inline Byte byte_at(const char *p) { return static_cast<Byte>(*p); }

// The byte a character argument stands for: its low 8 bits.
inline Byte low_byte(int c) { return static_cast<Byte>(c & 0xFF); }

char *end_of(char *s) {
  while (*s != 0) ++s;
  return s;
}

}  // namespace

extern "C" {

char *KX_PUBLIC(strcat)(char *s1, char *s2) {
  char *d = end_of(s1);
  while ((*d++ = *s2++) != 0) {
  }
  return s1;
}

// The terminating NUL is never matched: a c whose low byte is 0 gives null.
char *KX_PUBLIC(strchr)(char *s, int c) {
  const Byte b = low_byte(c);
  for (; *s != 0; ++s)
    if (byte_at(s) == b) return s;
  return nullptr;
}

// Byte of s1 minus byte of s2 where they first differ or s1 ends.
int KX_PUBLIC(strcmp)(char *s1, char *s2) {
  while (*s1 != 0 && *s1 == *s2) {
    ++s1;
    ++s2;
  }
  return byte_at(s1) - byte_at(s2);
}

char *KX_PUBLIC(strcpy)(char *dst0, char *src0) {
  char *d = dst0;
  while ((*d++ = *src0++) != 0) {
  }
  return dst0;
}

// Leading bytes of s1 that occur nowhere in s2.
int KX_PUBLIC(strcspn)(char *s1, char *s2) {
  int n = 0;
  for (; s1[n] != 0; ++n)
    for (const char *r = s2; *r != 0; ++r)
      if (*r == s1[n]) return n;
  return n;
}

int KX_PUBLIC(strlen)(char *s) { return static_cast<int>(end_of(s) - s); }

// Appends at most n bytes of s2 and always ends with a NUL; n = 0 leaves s1
// untouched, a negative n appends all of s2.
char *KX_PUBLIC(strncat)(char *s1, char *s2, int n) {
  if (n == 0) return s1;
  char *d = end_of(s1);
  for (int left = n; left != 0;) {
    if ((*d++ = *s2++) == 0) return s1;
    if (left > 0) --left;
  }
  *d = 0;
  return s1;
}

// strcmp over at most n bytes; n = 0 gives 0, a negative n no limit.
int KX_PUBLIC(strncmp)(char *s1, char *s2, int n) {
  for (; n != 0; ++s1, ++s2) {
    if (*s1 != *s2) return byte_at(s1) - byte_at(s2);
    if (*s1 == 0) return 0;
    if (n > 0) --n;
  }
  return 0;
}

// Copies up to count bytes, the NUL included when it comes within them, and
// fills the rest of the count with NULs; no NUL when src0 is that long.
char *KX_PUBLIC(strncpy)(char *dst0, char *src0, int count) {
  char *d = dst0;
  for (; count > 0 && *src0 != 0; --count) *d++ = *src0++;
  for (; count > 0; --count) *d++ = 0;
  return dst0;
}

// An empty lookfor is found at the start of searchee, even an empty one.
char *KX_PUBLIC(strstr)(char *searchee, char *lookfor) {
  for (char *s = searchee;; ++s) {
    const char *a = s;
    const char *b = lookfor;
    while (*b != 0 && *a == *b) {
      ++a;
      ++b;
    }
    if (*b == 0) return s;
    if (*s == 0) return nullptr;
  }
}

// The last match of strchr, which is called again after each match; for a
// c whose low byte is 0 that is strchr's null.
char *KX_PUBLIC(strrchr)(char *s, int c) {
  char *last = KX_PUBLIC(strchr)(s, c);
  if (last == nullptr) return nullptr;
  for (char *p; (p = KX_PUBLIC(strchr)(last + 1, c)) != nullptr;) last = p;
  return last;
}

}  // extern "C"
