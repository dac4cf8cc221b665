#ifndef SONABRIK_BOARD_TIMER_H
#define SONABRIK_BOARD_TIMER_H

#include <stdint.h>

// Milliseconds since timer_start, for bounding the waits on the chip. Timer 1 runs only between
// timer_start and timer_stop, so the board sleeps undisturbed while it waits for the PC.
void timer_start(void);
uint16_t timer_ms(void);
void timer_stop(void);

#endif
