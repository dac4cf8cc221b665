#ifndef SONABRIK_BOARD_SIM_ISD1700_H
#define SONABRIK_BOARD_SIM_ISD1700_H

// An ISD1700 voice chip on the SPI port of a simulated ATmega328P: the commands a board needs to record
// messages one after another, timed in simulated time. It records one row every 125 ms from row 0x10
// up to its last row, and refuses what the real chip refuses, so a firmware that drives it wrongly shows.

#include <simavr/sim_avr.h>
#include <simavr/sim_irq.h>

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
  ISD1700_IRQ_SS = 0,  // in: slave select, low selects
  ISD1700_IRQ_MOSI,    // in: a byte the MCU shifted out
  ISD1700_IRQ_MISO,    // out: the byte the chip shifted back
  ISD1700_IRQ_INT,     // out: the open-drain /INT line, 0 while an interrupt is pending
  ISD1700_IRQ_COUNT
};

// What the chip does, as text, for the board's log.
typedef void (*isd1700_log_t)(void* param, const char* event);

typedef struct isd1700_t {
  avr_t* avr;
  avr_irq_t* irq;
  uint8_t device_id;
  uint16_t last_row;
  isd1700_log_t log;
  void* log_param;

  bool selected;
  uint8_t count;  // bytes of the command in progress
  uint8_t command[8];
  uint8_t reply[8];  // what the chip shifts out, fixed as the command begins
  bool mode_fault;   // the MCU's SPI is set up otherwise than the chip shifts

  bool powered;
  bool full;
  bool command_error;
  bool interrupt;
  int activity;  // see Isd1700.c
  uint16_t row;  // the row being recorded
  uint16_t record_pointer;
} isd1700_t;

// `rows` message rows from 0x10 on; `device_id` as DEVID reports it.
void isd1700_init(avr_t* avr, isd1700_t* chip, uint8_t device_id, uint16_t rows, isd1700_log_t log,
                  void* log_param);
// Wires the chip to the ATmega328P: SPI, slave select on PB2 (D10), /INT on PD2 (D2).
void isd1700_connect(isd1700_t* chip);

#ifdef __cplusplus
}
#endif

#endif
