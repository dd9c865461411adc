/*
 * lpc2103_regs.h - registers of the NXP LPC2103 used by libarm7.
 *
 * Each register is named after the chip's user manual and defined once, at
 * its address, as a volatile 32-bit location: every use is exactly one load
 * or one store. The header also serves the start-up assembly: there a
 * register name stands for its address, and the bit constants are plain
 * numbers.
 */
#ifndef LPC2103_REGS_H
#define LPC2103_REGS_H

#ifdef __ASSEMBLER__
#define LPC_REG(addr) (addr)
#define LPC_U(x) (x)
#else
#define LPC_REG(addr) (*(volatile unsigned int *)(addr))
#define LPC_U(x) (x##u)
#endif

#define LPC_BIT(n) (LPC_U(1) << (n))

/* ---- ARM7TDMI-S processor status register (CPSR) ---------------------- */
#define MODE_USR 0x10
#define MODE_FIQ 0x11
#define MODE_IRQ 0x12
#define MODE_SVC 0x13
#define MODE_ABT 0x17
#define MODE_UND 0x1B
#define MODE_SYS 0x1F
#define MODE_MASK 0x1F
#define I_BIT 0x80 /* IRQ masked */
#define F_BIT 0x40 /* FIQ masked */
#define T_BIT 0x20 /* Thumb state */

/* ---- Memory map ------------------------------------------------------- */
#define FLASH_BASE LPC_U(0x00000000)
#define FLASH_SIZE LPC_U(0x00008000) /* 32 KB */
#define RAM_BASE LPC_U(0x40000000)
#define RAM_SIZE LPC_U(0x00002000) /* 8 KB */

/* ---- GPIO port 0 (legacy APB GPIO) ------------------------------------ */
#define IO0PIN LPC_REG(0xE0028000)
#define IO0SET LPC_REG(0xE0028004)
#define IO0DIR LPC_REG(0xE0028008)
#define IO0CLR LPC_REG(0xE002800C)

/* ---- Timer0 and Timer1 ------------------------------------------------ */
#define T0IR LPC_REG(0xE0004000)
#define T0TCR LPC_REG(0xE0004004)
#define T0TC LPC_REG(0xE0004008)
#define T0PR LPC_REG(0xE000400C)
#define T0PC LPC_REG(0xE0004010)
#define T0MCR LPC_REG(0xE0004014)
#define T0MR0 LPC_REG(0xE0004018)

#define T1IR LPC_REG(0xE0008000)
#define T1TCR LPC_REG(0xE0008004)
#define T1TC LPC_REG(0xE0008008)
#define T1PR LPC_REG(0xE000800C)
#define T1PC LPC_REG(0xE0008010)
#define T1MCR LPC_REG(0xE0008014)
#define T1MR0 LPC_REG(0xE0008018)
#define T1MR1 LPC_REG(0xE000801C)
#define T1MR2 LPC_REG(0xE0008020)
#define T1MR3 LPC_REG(0xE0008024)
#define PWM1CON LPC_REG(0xE0008074)

#define TCR_COUNTER_ENABLE LPC_BIT(0)
#define TCR_COUNTER_RESET LPC_BIT(1)

/* MCR: interrupt, reset and stop on MRn are bits 3n, 3n + 1, 3n + 2. */
#define MCR_RESET_ON_MR(n) (LPC_BIT(1) << (3 * (n)))
/* PWMCON: bit n puts match output n into PWM mode. */
#define PWMCON_ALL_OUTPUTS LPC_U(0xF)

/* ---- Timer2 and Timer3 (16-bit counters) ------------------------------ */
#define T2TCR LPC_REG(0xE0070004)
#define T2TC LPC_REG(0xE0070008)
#define T2PR LPC_REG(0xE007000C)
#define T2PC LPC_REG(0xE0070010)
#define T2MCR LPC_REG(0xE0070014)
#define T2MR0 LPC_REG(0xE0070018)
#define T2MR1 LPC_REG(0xE007001C)
#define T2MR2 LPC_REG(0xE0070020)
#define T2MR3 LPC_REG(0xE0070024)
#define PWM2CON LPC_REG(0xE0070074)

#define T3TCR LPC_REG(0xE0074004)
#define T3TC LPC_REG(0xE0074008)
#define T3PR LPC_REG(0xE007400C)
#define T3PC LPC_REG(0xE0074010)
#define T3MCR LPC_REG(0xE0074014)
#define T3MR0 LPC_REG(0xE0074018)
#define T3MR1 LPC_REG(0xE007401C)
#define T3MR2 LPC_REG(0xE0074020)
#define T3MR3 LPC_REG(0xE0074024)
#define PWM3CON LPC_REG(0xE0074074)

/* ---- UART0 ------------------------------------------------------------ */
#define U0RBR LPC_REG(0xE000C000) /* read, DLAB = 0 */
#define U0THR LPC_REG(0xE000C000) /* write, DLAB = 0 */
#define U0DLL LPC_REG(0xE000C000) /* DLAB = 1 */
#define U0IER LPC_REG(0xE000C004) /* DLAB = 0 */
#define U0DLM LPC_REG(0xE000C004) /* DLAB = 1 */
#define U0IIR LPC_REG(0xE000C008) /* read */
#define U0FCR LPC_REG(0xE000C008) /* write */
#define U0LCR LPC_REG(0xE000C00C)
#define U0LSR LPC_REG(0xE000C014)

#define U0IER_RBR_INT LPC_BIT(0) /* receive data (and character time-out) */

#define U0IIR_NO_INT LPC_BIT(0) /* IntStatus: 1 = nothing pending */
#define U0IIR_ID_MASK LPC_U(0x0E)
#define U0IIR_ID_RLS LPC_U(0x06) /* receive line status */
#define U0IIR_ID_RDA LPC_U(0x04) /* receive data available */
#define U0IIR_ID_CTI LPC_U(0x0C) /* character time-out */

#define U0FCR_FIFO_ENABLE LPC_BIT(0)
#define U0FCR_RX_TRIGGER_8 (LPC_U(2) << 6) /* trigger level 2: 8 bytes */

#define U0LCR_8N1 LPC_U(0x03) /* 8 data bits, no parity, 1 stop bit */
#define U0LCR_DLAB LPC_BIT(7)

#define U0LSR_RDR LPC_BIT(0)  /* receive data ready */
#define U0LSR_THRE LPC_BIT(5) /* transmit holding register empty */
#define U0LSR_TEMT LPC_BIT(6) /* transmitter empty: holding and shift registers */

/* ---- Pin connect block ------------------------------------------------ */
#define PINSEL0 LPC_REG(0xE002C000) /* P0.0 to P0.15, two bits each */
#define PINSEL1 LPC_REG(0xE002C004) /* P0.16 to P0.31 */

#define PINSEL_FIELD_MASK LPC_U(3)

/* ---- Real-time clock -------------------------------------------------- */
#define ILR LPC_REG(0xE0024000)
#define CTC LPC_REG(0xE0024004)
#define CCR LPC_REG(0xE0024008)
#define CIIR LPC_REG(0xE002400C)
#define AMR LPC_REG(0xE0024010)
#define DOM LPC_REG(0xE002402C)   /* day of month, 1 to 31 */
#define DOW LPC_REG(0xE0024030)   /* day of week, 0 to 6 */
#define DOY LPC_REG(0xE0024034)   /* day of year, 1 to 366 */
#define MONTH LPC_REG(0xE0024038) /* 1 to 12 */
#define YEAR LPC_REG(0xE002403C)  /* 0 to 4095 */
#define PREINT LPC_REG(0xE0024080)
#define PREFRAC LPC_REG(0xE0024084)

#define ILR_RTCCIF LPC_BIT(0) /* counter increment interrupt flag */
#define ILR_RTCALF LPC_BIT(1) /* alarm interrupt flag */

#define CCR_CLKEN LPC_BIT(0)  /* time counters run */
#define CCR_CLKSRC LPC_BIT(4) /* clocked from the 32 kHz oscillator */

#define CIIR_IMSEC LPC_BIT(0) /* interrupt on every second */

#define AMR_AMRSEC LPC_BIT(0)
#define AMR_AMRMIN LPC_BIT(1)
#define AMR_AMRHOUR LPC_BIT(2)
#define AMR_AMRDOM LPC_BIT(3)
#define AMR_AMRDOW LPC_BIT(4)
#define AMR_AMRDOY LPC_BIT(5)
#define AMR_AMRMON LPC_BIT(6)
#define AMR_AMRYEAR LPC_BIT(7)

/* ---- ADC -------------------------------------------------------------- */
#define AD0CR LPC_REG(0xE0034000)
#define AD0GDR LPC_REG(0xE0034004)
#define AD0INTEN LPC_REG(0xE003400C)
#define AD0DR0 LPC_REG(0xE0034010)
#define AD0STAT LPC_REG(0xE0034030)

#define AD0CR_SEL_SHIFT 0    /* bits 7:0: one bit per channel */
#define AD0CR_CLKDIV_SHIFT 8 /* bits 15:8: ADC clock = PCLK / (CLKDIV + 1) */
#define AD0CR_BURST LPC_BIT(16)
#define AD0CR_CLKS_SHIFT 17   /* bits 19:17: 11 clocks / 10 bits when 0 */
#define AD0CR_PDN LPC_BIT(21) /* 1 = converter operational */
#define AD0CR_START_SHIFT 24  /* bits 26:24 */
#define AD0CR_START_NOW LPC_U(1)
#define AD0GDR_DONE LPC_BIT(31)
#define AD0GDR_RESULT_SHIFT 6 /* bits 15:6 */

/* ---- System control block --------------------------------------------- */
#define MAMCR LPC_REG(0xE01FC000)
#define MAMTIM LPC_REG(0xE01FC004)
#define MEMMAP LPC_REG(0xE01FC040)
#define PLLCON LPC_REG(0xE01FC080)
#define PLLCFG LPC_REG(0xE01FC084)
#define PLLSTAT LPC_REG(0xE01FC088)
#define PLLFEED LPC_REG(0xE01FC08C)
#define PCON LPC_REG(0xE01FC0C0)
#define APBDIV LPC_REG(0xE01FC100)

#define MAMCR_FULLY_ENABLED LPC_U(2)
#define MEMMAP_USER_FLASH LPC_U(1) /* vectors read from flash */
#define APBDIV_CCLK_DIV4 LPC_U(0)

#define PLLCON_PLLE LPC_BIT(0) /* enable */
#define PLLCON_PLLC LPC_BIT(1) /* connect */
#define PLLCFG_MSEL_SHIFT 0    /* multiplier M - 1 */
#define PLLCFG_PSEL_SHIFT 5    /* divider P = 2^PSEL */
#define PLLSTAT_PLOCK LPC_BIT(10)
#define PLLFEED_FIRST LPC_U(0xAA)
#define PLLFEED_SECOND LPC_U(0x55)
#define PLLCON_OFF LPC_U(0) /* disconnected and disabled */

#define PCON_IDL LPC_BIT(0) /* idle mode */
#define PCON_PD LPC_BIT(1)  /* power-down mode */

/* ---- Boot ROM -------------------------------------------------------- */
#define IAP_ENTRY LPC_U(0x7FFFFFF1) /* in-application programming, Thumb */

/* ---- Vectored interrupt controller ------------------------------------ */
#define VICIRQStatus LPC_REG(0xFFFFF000)
#define VICFIQStatus LPC_REG(0xFFFFF004)
#define VICRawIntr LPC_REG(0xFFFFF008)
#define VICIntSelect LPC_REG(0xFFFFF00C)
#define VICIntEnable LPC_REG(0xFFFFF010)
#define VICIntEnClr LPC_REG(0xFFFFF014)
#define VICSoftInt LPC_REG(0xFFFFF018)
#define VICSoftIntClear LPC_REG(0xFFFFF01C)
#define VICVectAddr LPC_REG(0xFFFFF030)
#define VICDefVectAddr LPC_REG(0xFFFFF034)
#define VICVectAddr0 LPC_REG(0xFFFFF100)
#define VICVectAddr1 LPC_REG(0xFFFFF104)
#define VICVectCntl0 LPC_REG(0xFFFFF200)
#define VICVectCntl1 LPC_REG(0xFFFFF204)

#define VICVectCntl_ENABLE LPC_BIT(5) /* slot enabled; bits 4:0 = source */

/* VIC source numbers */
#define VIC_SRC_WDT 0
#define VIC_SRC_TIMER0 4
#define VIC_SRC_TIMER1 5
#define VIC_SRC_UART0 6
#define VIC_SRC_RTC 13

#endif /* LPC2103_REGS_H */
