// The board between Sonabrik and an ISD1700: one-letter commands from the PC start and stop the chip's
// recording, and the board answers each with a decimal number (a status code, the device id report or
// the row where the next recording will begin).

#include "chip.h"
#include "link.h"

#include <avr/interrupt.h>
#include <avr/sleep.h>

enum {
  kErased = 3002,
  kRecording = 3003,
  kFinished = 3005,
  kCancelled = 3006,
  kFull = 3007,
  kDeviceIdBase = 3072,
};

// The device id sits in the top five bits of the DEVID byte.
#define DEVICE_ID_MASK 0xF8

// Set by "R", cleared when the recording ends for any reason; the PC hears of every end it did not ask for.
static bool recording;

static void power_up(void) {
  uint16_t sr0;
  chip_status(&sr0);
  if (!(sr0 & SR0_PU)) chip_command(ISD_PU);
  chip_wait_idle(0);
}

// A recording the chip ended on its own raises /INT; a full memory is the only such end the PC is told of.
static void report_full(void) {
  if (!recording || !chip_interrupted()) return;
  uint16_t sr0;
  if (chip_status(&sr0) & SR1_REC) return;
  recording = false;
  chip_command(ISD_CLR_INT);
  if (sr0 & SR0_FULL) link_send_number(kFull);
}

// Ends a recording or a playback and waits until the chip has closed it (the end-of-message row is
// written only then, and the record pointer moves past it).
static void stop_chip(void) {
  uint16_t sr0;
  if (chip_status(&sr0) & (SR1_REC | SR1_PLAY)) chip_command(ISD_STOP);
  chip_wait_idle(SR1_REC | SR1_PLAY | SR1_ERASE);
  chip_command(ISD_CLR_INT);
  recording = false;
}

static void detect(void) {
  power_up();
  link_send_number(kDeviceIdBase + (chip_device_id() & DEVICE_ID_MASK));
}

// A global erase leaves the record pointer at the first message row, 0x10.
static void erase(void) {
  stop_chip();
  power_up();
  for (;;) {
    chip_command(ISD_G_ERASE);
    uint16_t sr0;
    chip_status(&sr0);
    if (!(sr0 & SR0_CMD_ERR)) break;
    chip_wait_idle(SR1_ERASE);
  }
  chip_wait_interrupt();
  chip_wait_idle(SR1_ERASE);
  chip_command(ISD_CLR_INT);
  link_send_number(kErased);
}

static void record(void) {
  if (recording) {
    link_send_number(kRecording);
    return;
  }
  power_up();
  chip_command(ISD_CLR_INT);
  chip_command(ISD_REC);
  uint16_t sr0;
  const uint8_t sr1 = chip_status(&sr0);
  // Refused: the memory is full (or the chip will not record for another reason the PC cannot mend).
  if ((sr0 & (SR0_CMD_ERR | SR0_FULL)) || !(sr1 & SR1_REC)) {
    link_send_number(kFull);
    return;
  }
  recording = true;
  link_send_number(kRecording);
}

static void stop(void) {
  stop_chip();
  link_send_number(chip_record_pointer());
}

static void handle(uint8_t command) {
  report_full();
  switch (command) {
    case 'D':
      detect();
      break;
    case 'E':
      erase();
      break;
    case 'R':
      record();
      break;
    case 'S':
      stop();
      break;
    case 'X':
      link_send_number(kFinished);
      break;
    case 'C':
      stop_chip();
      link_send_number(kCancelled);
      break;
    default:
      break;
  }
}

int main(void) {
  link_init();
  chip_init();
  set_sleep_mode(SLEEP_MODE_IDLE);
  sei();
  power_up();
  for (;;) {
    // Asleep until a byte arrives or the chip raises /INT; tested with interrupts off so neither is missed.
    cli();
    if (!link_pending() && !(recording && chip_interrupted())) {
      sleep_enable();
      sei();
      sleep_cpu();
      sleep_disable();
    }
    sei();
    report_full();
    const int16_t byte = link_receive();
    if (byte >= 0) handle((uint8_t)byte);
  }
}
