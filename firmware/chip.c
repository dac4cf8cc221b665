#include "chip.h"

#include "timer.h"

#include <avr/interrupt.h>
#include <avr/io.h>
#include <avr/sleep.h>

#define SS_BIT _BV(PB2)
#define MOSI_BIT _BV(PB3)
#define SCK_BIT _BV(PB5)
#define INT_BIT _BV(PD2)

// Only wakes the CPU; the loops look at the line themselves.
EMPTY_INTERRUPT(INT0_vect);

void chip_init(void) {
  PORTB |= SS_BIT;  // deselected before it becomes an output, so the chip sees no false start
  DDRB |= SS_BIT | MOSI_BIT | SCK_BIT;
  // 16 MHz / 16 = 1 MHz, well inside what the chip takes.
  SPCR = _BV(SPE) | _BV(MSTR) | _BV(DORD) | _BV(CPOL) | _BV(CPHA) | _BV(SPR0);
  DDRD &= (uint8_t)~INT_BIT;
  PORTD |= INT_BIT;  // /INT is open drain
  EICRA = _BV(ISC01);
  EIFR = _BV(INTF0);
  EIMSK = _BV(INT0);
}

static uint8_t transfer(uint8_t byte) {
  SPDR = byte;
  loop_until_bit_is_set(SPSR, SPIF);
  return SPDR;
}

// One command: slave select low, the bytes out and in, slave select high, which starts the command.
static void exchange(const uint8_t* out, uint8_t* in, uint8_t count) {
  PORTB &= (uint8_t)~SS_BIT;
  for (uint8_t i = 0; i < count; ++i) in[i] = transfer(out[i]);
  PORTB |= SS_BIT;
}

static uint16_t word_of(const uint8_t* bytes) {
  return (uint16_t)(bytes[0] | (uint16_t)bytes[1] << 8);
}

uint16_t chip_command(uint8_t opcode) {
  const uint8_t out[2] = {opcode, 0};
  uint8_t in[2];
  exchange(out, in, 2);
  return word_of(in);
}

uint8_t chip_status(uint16_t* sr0) {
  const uint8_t out[3] = {ISD_RD_STATUS, 0, 0};
  uint8_t in[3];
  exchange(out, in, 3);
  *sr0 = word_of(in);
  return in[2];
}

uint16_t chip_record_pointer(void) {
  const uint8_t out[4] = {ISD_RD_REC_PTR, 0, 0, 0};
  uint8_t in[4];
  exchange(out, in, 4);
  return word_of(in + 2) & 0x07FF;
}

uint8_t chip_device_id(void) {
  const uint8_t out[3] = {ISD_DEVID, 0, 0};
  uint8_t in[3];
  exchange(out, in, 3);
  return in[2];
}

uint16_t chip_read_apc(void) {
  const uint8_t out[4] = {ISD_RD_APC, 0, 0, 0};
  uint8_t in[4];
  exchange(out, in, 4);
  return word_of(in + 2) & 0x0FFF;
}

void chip_write_apc(uint16_t apc) {
  const uint8_t out[3] = {ISD_WR_APC2, (uint8_t)(apc & 0xFF), (uint8_t)(apc >> 8 & 0x0F)};
  uint8_t in[3];
  exchange(out, in, 3);
}

// The guide's figure of SET_PLAY (p. 54): the opcode and a byte of 0, then the Start row in 16 bits and
// the End row in 24, each least significant byte first with its 11 address bits at the bottom. The chip
// sets CMD_ERR for a command it does not take then (p. 37), which only a status read after it shows.
bool chip_set_play(uint16_t start, uint16_t end) {
  const uint8_t out[7] = {ISD_SET_PLAY,
                          0,
                          (uint8_t)(start & 0xFF),
                          (uint8_t)(start >> 8 & 0x07),
                          (uint8_t)(end & 0xFF),
                          (uint8_t)(end >> 8 & 0x07),
                          0};
  uint8_t in[7];
  exchange(out, in, 7);
  uint16_t sr0;
  chip_status(&sr0);
  return !(sr0 & SR0_CMD_ERR);
}

bool chip_interrupted(void) {
  return !(PIND & INT_BIT);
}

bool chip_idle(uint16_t sr0, uint8_t sr1) {
  return (sr0 & SR0_PU) && (sr1 & SR1_RDY) && !(sr1 & (SR1_REC | SR1_PLAY | SR1_ERASE));
}

bool chip_wait(bool interrupt, uint16_t ms) {
  bool done = false;
  timer_start();
  for (;;) {
    if (!interrupt || chip_interrupted()) {
      uint16_t sr0;
      const uint8_t sr1 = chip_status(&sr0);
      if (chip_idle(sr0, sr1)) {
        done = true;
        break;
      }
    }
    if (timer_ms() >= ms) break;
    // The timer's tick, /INT falling or a byte from the PC wakes us; one missed between the test and the
    // sleep costs at most a tick.
    sleep_enable();
    sleep_cpu();
    sleep_disable();
  }
  timer_stop();
  return done;
}
