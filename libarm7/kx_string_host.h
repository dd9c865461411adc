/*
 * kx_string_host.h - the string functions as the host build names them
 * (internal to libarm7's host tests). Built for the host, string.cpp gives
 * them a kx_ prefix so that they do not collide with the host C library;
 * the host tests and the fuzz target call them through this header.
 */
#ifndef KX_STRING_HOST_H
#define KX_STRING_HOST_H

extern "C" {
char *kx_strcat(char *s1, char *s2);
char *kx_strchr(char *s, int c);
int kx_strcmp(char *s1, char *s2);
char *kx_strcpy(char *dst0, char *src0);
int kx_strcspn(char *s1, char *s2);
int kx_strlen(char *s);
char *kx_strncat(char *s1, char *s2, int n);
int kx_strncmp(char *s1, char *s2, int n);
char *kx_strncpy(char *dst0, char *src0, int count);
char *kx_strstr(char *searchee, char *lookfor);
char *kx_strrchr(char *s, int c);
}

#endif /* KX_STRING_HOST_H */
