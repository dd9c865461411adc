/*
 * lists.cpp - the argument-list cursor shared by the pin commands, and the
 * definition of the working globals.
 */
#include "kx_hwlib.h"
#include "kx_regdef.h"

extern "C" {

U8 pb_cnt;
U8 pb_j;
U16 pb_k;
int pb_val;
char *Clist;

}  // extern "C"

namespace {
/* Elements readList may still fetch since initList. The position pb_j is
   only 8 bits wide: for a list of 255 elements it wraps to 0 on call 256,
   where the count test alone would go on reading past the end of the list.
   This bound makes readList end after pb_cnt elements whatever the count
   (255 elements, then 0) and keeps it at 0 on further calls; for every
   count up to 254 the results are the ones the count test gives. */
unsigned int readsLeft;
}  // namespace

extern "C" {

void initList(unsigned int cnt, char *list) {
  pb_k = 0;
  pb_j = 0;
  pb_cnt = static_cast<U8>(cnt);
  Clist = list;
  readsLeft = pb_cnt;
}

int readList(void) {
  pb_j = static_cast<U8>(pb_j + 1);
  if (pb_cnt < pb_j || readsLeft == 0) return 0;
  --readsLeft;
  pb_val = static_cast<U8>(*Clist);
  ++Clist;
  return 1;
}

int saveList(int val) {
  *Clist = static_cast<char>(val);
  ++Clist;
  pb_j = static_cast<U8>(pb_j + 1);
  return pb_cnt > pb_j ? 1 : 0;
}

}  // extern "C"
