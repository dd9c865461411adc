/*
 * rtc_idle - puts the chip into idle mode and lets the RTC's once-a-second
 * interrupt (RTC_ISR, vectored slot 1) wake it. After the wake-up the
 * program records what the handler left and spins.
 */
#include "fault_common.h"

extern "C" {
volatile unsigned int rtc_woke;        /* 1 once main runs on after idle */
volatile unsigned int rtc_idle_start;  /* T0TC just before idle */
volatile unsigned int rtc_idle_end;    /* T0TC just after the wake-up */
volatile unsigned int rtc_vic_enable;  /* VICIntEnable after the wake-up */
volatile unsigned int rtc_ilr;         /* ILR after the wake-up */
volatile unsigned int rtc_pcon;        /* PCON after the wake-up */
volatile unsigned int rtc_t0tcr;       /* T0TCR after the wake-up */
}

int main(void)
{
    fault_program_start();

    ILR = ILR_RTCCIF | ILR_RTCALF;  /* no stale flags */
    CIIR = CIIR_IMSEC;              /* interrupt on every second */
    VICIntEnable = 1u << VIC_SRC_RTC;
    rtc_idle_start = T0TC;
    PCON = PCON_IDL;                /* sleeps until an interrupt */

    rtc_idle_end = T0TC;
    rtc_vic_enable = VICIntEnable;
    rtc_ilr = ILR;
    rtc_pcon = PCON;
    rtc_t0tcr = T0TCR;
    rtc_woke = 1;
    for (;;) {
    }
}
