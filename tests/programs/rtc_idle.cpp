/*
 * rtc_idle - puts the chip into idle mode and lets the RTC's once-a-second
 * interrupt (RTC_ISR, vectored slot 1) wake it. Before idling it also
 * enables Timer0's VIC source (no match is set up, so it never fires) and
 * stops Timer0, so that the handler's effect on both shows: the other
 * source stays enabled and Timer0 counts again. After the wake-up the
 * program records what the handler left and spins.
 */
#include "fault_common.h"

extern "C" {
volatile unsigned int rtc_woke;       /* 1 once main runs on after idle */
volatile unsigned int rtc_idle_start; /* T0TC just before idle (Timer0 stopped) */
volatile unsigned int rtc_idle_end;   /* T0TC just after the wake-up */
volatile unsigned int rtc_vic_enable; /* VICIntEnable after the wake-up */
volatile unsigned int rtc_ilr;        /* ILR after the wake-up */
volatile unsigned int rtc_pcon;       /* PCON after the wake-up */
volatile unsigned int rtc_t0tcr;      /* T0TCR after the wake-up */
volatile unsigned int rtc_wake_ctc;   /* CTC just after the wake-up */
}

int main(void) {
  fault_program_start();

  ILR = ILR_RTCCIF | ILR_RTCALF; /* no stale flags */
  CIIR = CIIR_IMSEC;             /* interrupt on every second */
  /* Timer0 has no match set up, so its source stays quiet. */
  VICIntEnable = (1u << VIC_SRC_RTC) | (1u << VIC_SRC_TIMER0);
  T0TCR = 0; /* the handler starts it again */
  rtc_idle_start = T0TC;
  PCON = PCON_IDL; /* sleeps until an interrupt */

  rtc_wake_ctc = CTC;
  rtc_idle_end = T0TC;
  rtc_vic_enable = VICIntEnable;
  rtc_ilr = ILR;
  rtc_pcon = PCON;
  rtc_t0tcr = T0TCR;
  rtc_woke = 1;
  for (;;) {
  }
}
