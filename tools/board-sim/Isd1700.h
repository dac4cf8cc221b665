#ifndef SONABRIK_BOARD_SIM_ISD1700_H
#define SONABRIK_BOARD_SIM_ISD1700_H

// An ISD1700 voice chip on the SPI port of a simulated ATmega328P: the commands a board needs to record
// messages one after another and to play rows back, timed in simulated time. It records or plays one row
// every CHIP_ROW_MS (CHIP_ROW_SAMPLES at CHIP_SAMPLE_RATE) from FIRST_MESSAGE_ROW up to its last row, and
// refuses what the real chip refuses, so a firmware that drives it wrongly shows. Each row remembers which
// stretch of the chip's sample clock it recorded and from which input; the board turns that into sound,
// and is told which row the chip's analogue output plays.

#include "protocol/ChipTable.h"
#include "protocol/Protocol.h"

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

// The row the chip's analogue output plays from this simulated moment on, or -1 once it falls silent;
// with `fed_through`, AnaIn reaches the output beside it.
typedef void (*isd1700_play_t)(void* param, int row, bool fed_through);

// Where a row's sound came from: the path the APC set when its recording began.
typedef enum { ISD1700_UNRECORDED = 0, ISD1700_MICROPHONE, ISD1700_ANAIN, ISD1700_MIXED } isd1700_source_t;

typedef struct isd1700_row_t {
  uint64_t first;  // on the chip's sample clock: sample 0 at simulated time 0, CHIP_SAMPLE_RATE a second
  uint16_t sound;  // samples recorded; a row a STOP cut short holds silence after them
  isd1700_source_t source;
} isd1700_row_t;

typedef struct isd1700_message_t {
  uint16_t first_row, last_row;
} isd1700_message_t;

// Faults, any of them together.
enum {
  ISD1700_DEAD = 1,           // shifts out nothing but zeros and does nothing: a chip not there
  ISD1700_ENDLESS_ERASE = 2,  // a global erase that never ends
  // The analogue path stays the stored one whatever is written, though the APC reads back what was: with
  // a module's usual path the chip records its microphone.
  ISD1700_APC_STUCK = 4,
};

typedef struct isd1700_t {
  avr_t* avr;
  avr_irq_t* irq;
  uint8_t device_id;
  uint16_t last_row;
  uint16_t stored_apc;  // the non-volatile configuration, loaded into the APC at power-up
  isd1700_log_t log;
  void* log_param;
  isd1700_play_t play;  // may be NULL
  void* play_param;
  unsigned faults;
  bool sr1_idle_while_recording;  // SR1 reads idle during a recording: no firmware may rely on it alone

  bool selected;
  uint8_t count;  // bytes of the command in progress
  uint8_t command[8];
  uint8_t reply[8];  // what the chip shifts out, fixed as the command begins
  bool mode_fault;   // the MCU's SPI is set up otherwise than the chip shifts

  bool powered;
  bool power_down_pending;  // PD arrived while an operation ran
  bool pointers_valid;      // CHK_MEM, or an operation, has set them since power-up
  bool full;
  bool command_error;
  bool interrupt;
  bool eom;
  bool damaged;  // the message structure a power loss mid-recording leaves; a global erase mends it
  uint16_t apc;
  int activity;  // see Isd1700.c
  uint16_t row;  // the row being recorded or played
  uint16_t play_start, play_end;
  uint16_t record_pointer;
  isd1700_source_t source;  // of the recording under way

  isd1700_row_t* rows;  // indexed by row address, up to the last row
  isd1700_message_t* messages;
  uint16_t message_count;
} isd1700_t;

// `rows` message rows from FIRST_MESSAGE_ROW on; `device_id` as DEVID reports it; `stored_apc` the chip's
// stored analogue path.
void isd1700_init(avr_t* avr, isd1700_t* chip, uint8_t device_id, uint16_t rows, uint16_t stored_apc,
                  isd1700_log_t log, void* log_param);
void isd1700_free(isd1700_t* chip);
// Breaks the message structure, as a power loss while recording does.
void isd1700_damage(isd1700_t* chip);
// The supply drops and comes back: the chip is powered down with its stored path, and a recording it was
// making leaves the message structure damaged.
void isd1700_power_off(isd1700_t* chip);
// Wires the chip to the ATmega328P: SPI, slave select on PB2 (D10), /INT on PD2 (D2).
void isd1700_connect(isd1700_t* chip);

#ifdef __cplusplus
}
#endif

#endif
