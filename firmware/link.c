#include "link.h"

#include <avr/interrupt.h>
#include <avr/io.h>

#define BAUD 9600
#include <util/setbaud.h>

// The PC sends one command and waits for its reply, so a few bytes of room are plenty; bytes beyond
// them are dropped like any byte that is no command.
#define RX_SIZE 16

static volatile uint8_t rx[RX_SIZE];
static volatile uint8_t rx_head;  // written only by the interrupt
static volatile uint8_t rx_tail;  // written only by the main loop

ISR(USART_RX_vect) {
  const uint8_t byte = UDR0;
  const uint8_t next = (uint8_t)((rx_head + 1) % RX_SIZE);
  if (next == rx_tail) return;
  rx[rx_head] = byte;
  rx_head = next;
}

void link_init(void) {
  UBRR0H = UBRRH_VALUE;
  UBRR0L = UBRRL_VALUE;
#if USE_2X
  UCSR0A |= _BV(U2X0);
#else
  UCSR0A &= (uint8_t)~_BV(U2X0);
#endif
  UCSR0C = _BV(UCSZ01) | _BV(UCSZ00);
  UCSR0B = _BV(RXEN0) | _BV(TXEN0) | _BV(RXCIE0);
}

bool link_pending(void) {
  return rx_head != rx_tail;
}

int16_t link_receive(void) {
  if (rx_head == rx_tail) return -1;
  const uint8_t byte = rx[rx_tail];
  rx_tail = (uint8_t)((rx_tail + 1) % RX_SIZE);
  return byte;
}

int16_t link_peek(void) {
  return rx_head == rx_tail ? -1 : rx[rx_tail];
}

void link_send_number(uint16_t number) {
  char digits[5];
  uint8_t count = 0;
  do {
    digits[count++] = (char)('0' + number % 10);
    number /= 10;
  } while (number);
  while (count) {
    loop_until_bit_is_set(UCSR0A, UDRE0);
    UDR0 = (uint8_t)digits[--count];
  }
}
