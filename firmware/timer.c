#include "timer.h"

#include <avr/interrupt.h>
#include <avr/io.h>
#include <util/atomic.h>

static volatile uint16_t elapsed;

// Also wakes a wait that sleeps for /INT, so it can see its bound has passed.
ISR(TIMER1_COMPA_vect) {
  if (elapsed != UINT16_MAX) ++elapsed;
}

void timer_start(void) {
  TCCR1B = 0;
  TCNT1 = 0;
  // CTC on OCR1A at 16 MHz / 64: 250 ticks of 4 us make a millisecond.
  OCR1A = 249;
  TCCR1A = 0;
  ATOMIC_BLOCK(ATOMIC_RESTORESTATE) {
    elapsed = 0;
  }
  TIFR1 = _BV(OCF1A);
  TIMSK1 = _BV(OCIE1A);
  TCCR1B = _BV(WGM12) | _BV(CS11) | _BV(CS10);
}

uint16_t timer_ms(void) {
  uint16_t ms;
  ATOMIC_BLOCK(ATOMIC_RESTORESTATE) {
    ms = elapsed;
  }
  return ms;
}

void timer_stop(void) {
  TCCR1B = 0;
  TIMSK1 = 0;
}
