// The board between Sonabrik and an ISD1700: one-letter commands from the PC start and stop the chip's
// recording and play rows back, and the board answers each with exactly one decimal number (a status code,
// the device id report or the row where the next recording will begin). REPLY_STOPPED answers any command
// the board had to give up on, so the PC stops instead of waiting for an answer that will not come.

#include "chip.h"
#include "link.h"
#include "protocol/ChipTable.h"
#include "protocol/Protocol.h"
#include "timer.h"

#include <avr/interrupt.h>
#include <avr/sleep.h>

// The device id sits in the top five bits of the DEVID byte.
#define DEVICE_ID_MASK 0xF8

// How long the board waits on the chip before it gives up with REPLY_STOPPED. The design guide's only
// erase figure (Rev 1.31, p. 30) is the recovery of a damaged memory, the very case this erase mends: about
// twelve seconds at 8 kHz, seven LED blinks included. Half as much again covers an oscillator running a
// third slow; the PC waits longer still for "E". Power-up and the end of a recording after STOP are not
// timed in the guide; a chip that is there takes a few milliseconds.
#define ERASE_MS 18000
#define CHIP_MS 300

// The analogue path the firmware sets at every power-up: the chip records AnaIn alone. In SPI mode bit 6
// takes the FT pin's place (design guide p. 41, PU); with it and bit 4 (mix) both 0 the recording takes AnaIn
// and not the microphone. Bit 8 turns the speaker driver off, which a board wired to the PC's line out
// does not use. The other bits (volume, input monitor, AUX, analogue output, alerts, EOM) stay 0; the
// guide's table of them was out of reach, so their meaning is what users of the chip report.
#define APC_ANAIN_ONLY 0x0100
#define APC_TRIES 3
// While the chip plays, bit 6 is set as well: the feed-through is off, so what reaches AnaIn meanwhile
// does not join what the chip plays (p. 41: bit 6 stands in for FT; p. 21: the path an operation takes
// follows FT). The analogue output stays on as for recording: its bit, by the same reports, stays 0.
#define APC_PLAYBACK (APC_ANAIN_ONLY | 0x0040)

// The digits behind "P" come right after it: eight characters take 8.3 ms at 9600 baud, and the rest
// leaves room for a USB serial bridge that hands them over in pieces.
#define DIGITS_MS 50
// A playback may take its rows' time and a fifth more, for an oscillator running slow, and two rows for
// the chip to start and end; the PC waits a quarter more and a second, so it hears REPLY_STOPPED first.
#define PLAY_MARGIN_ROWS 2

// Set by "R", cleared when the recording ends for any reason; the PC hears of every end it did not ask for.
static bool recording;
// The path is set, and the memory checked, once after each PU this firmware sends, and once after the MCU
// starts, whatever the chip kept from before.
static bool path_set;
// The path the chip held when the firmware found it, given back when the board is done with the chip.
static uint16_t found_apc;
static uint8_t device_id;
static uint16_t last_row;

// What the chip reports as its id, and its last row; false when it is no model we know, which is also
// how a missing chip reads (its MISO stuck at 0 or 1).
static bool identify(void) {
  const chip_model_t* model = chip_model_of(chip_device_id() & DEVICE_ID_MASK);
  if (!model) return false;
  device_id = model->id;
  last_row = CHIP_LAST_ROW(model->rows);
  return true;
}

// After power-up the APC holds whatever the chip's non-volatile configuration stored, so a path is
// written and read back until it holds.
static bool set_path(uint16_t apc) {
  for (uint8_t i = 0; i < APC_TRIES; ++i) {
    chip_write_apc(apc);
    if (chip_read_apc() == apc) return true;
  }
  return false;
}

// The record and play pointers are valid only after CHK_MEM or once an operation has ended (guide p. 50).
// A memory that fails the check (p. 49: CMD_ERR) is left as it is: the chip refuses to record into it
// until "E" mends it, as it refuses without the check (p. 45).
static void check_memory(void) {
  chip_command(ISD_CHK_MEM);
  chip_wait(false, CHIP_MS);
  chip_command(ISD_CLR_INT);
}

static bool power_up(void) {
  uint16_t sr0;
  chip_status(&sr0);
  if (!(sr0 & SR0_PU)) {
    chip_command(ISD_PU);
    path_set = false;
  }
  if (!chip_wait(false, CHIP_MS) || !identify()) return false;
  if (!path_set) {
    found_apc = chip_read_apc();
    path_set = set_path(APC_ANAIN_ONLY);
    if (path_set) check_memory();
  }
  return path_set;
}

// Gives the chip back its own path and powers it down, which also returns it to standalone use (guide
// pp. 44-45), so a board left powered answers its buttons again. The next command powers it up anew.
static void release_chip(void) {
  uint16_t sr0;
  chip_status(&sr0);
  if (!(sr0 & SR0_PU)) return;
  if (path_set) chip_write_apc(found_apc);
  chip_command(ISD_PD);
  path_set = false;
}

// A recording the chip ended on its own raises /INT; a full memory is the only such end the PC is told of.
static void report_full(void) {
  if (!recording || !chip_interrupted()) return;
  uint16_t sr0;
  const uint8_t sr1 = chip_status(&sr0);
  if (!chip_idle(sr0, sr1)) return;
  recording = false;
  chip_command(ISD_CLR_INT);
  if (sr0 & SR0_FULL) link_send_number(REPLY_MEMORY_FULL);
}

// Ends a recording or a playback and waits until the chip has closed it (the end-of-message row is
// written only then, and the record pointer moves past it). The design guide says both RDY and PLAY read
// low while the chip plays, so no one bit decides: STOP goes out while this firmware recorded or the chip
// calls itself busy in any way. An erase cannot be stopped; it is waited out.
static bool stop_chip(void) {
  uint16_t sr0;
  const uint8_t sr1 = chip_status(&sr0);
  const bool powered = sr0 & SR0_PU;
  bool done = true;
  if (recording || (powered && !chip_idle(sr0, sr1))) {
    const bool erasing = sr1 & SR1_ERASE;
    if (!erasing) chip_command(ISD_STOP);
    // A recording ends with /INT; waiting for it too covers a chip whose status looks idle too early.
    done = chip_wait(recording, erasing ? ERASE_MS : CHIP_MS);
  }
  chip_command(ISD_CLR_INT);
  recording = false;
  return done;
}

// A chip that records is busy and answers nothing but its status: the id found at its power-up stands.
// Otherwise the chip is given back as soon as it has answered: a detection is no download, and a board
// that was only looked at, or whose PC went away without "X" or "C", answers its buttons again.
static void detect(void) {
  if (recording) {
    link_send_number(REPLY_DEVICE_ID_BASE + device_id);
    return;
  }
  if (!power_up()) {
    link_send_number(REPLY_STOPPED);
    return;
  }
  link_send_number(REPLY_DEVICE_ID_BASE + device_id);
  release_chip();
}

// A global erase leaves the record pointer at FIRST_MESSAGE_ROW, and is also the one way to mend
// a memory whose message structure a power loss broke.
static void erase(void) {
  if (!stop_chip() || !power_up()) {
    link_send_number(REPLY_STOPPED);
    return;
  }
  chip_command(ISD_G_ERASE);
  uint16_t sr0;
  chip_status(&sr0);
  const bool taken = !(sr0 & SR0_CMD_ERR);
  if (!taken || !chip_wait(true, ERASE_MS)) {
    link_send_number(REPLY_STOPPED);
    return;
  }
  chip_command(ISD_CLR_INT);
  link_send_number(REPLY_ERASED);
}

// A REC the chip refuses sets CMD_ERR. Only FULL makes that "memory full"; any other refusal (a broken
// message structure, which the next "E" mends) is REPLY_STOPPED, so the PC says "Stopped".
// The path is written again before every recording, whatever set it last.
static void record(void) {
  if (recording) {
    link_send_number(REPLY_RECORDING);
    return;
  }
  if (!stop_chip() || !power_up() || !set_path(APC_ANAIN_ONLY)) {
    link_send_number(REPLY_STOPPED);
    return;
  }
  chip_command(ISD_REC);
  uint16_t sr0;
  chip_status(&sr0);
  if (sr0 & SR0_CMD_ERR) {
    link_send_number(sr0 & SR0_FULL ? REPLY_MEMORY_FULL : REPLY_STOPPED);
    return;
  }
  recording = true;
  link_send_number(REPLY_RECORDING);
}

// Once the memory is full the chip's record pointer is invalid (guide p. 30); the next free row is then
// the one after the model's last, which the PC takes as an address on every model (see Protocol.h).
static void stop(void) {
  if (!stop_chip() || !power_up()) {
    link_send_number(REPLY_STOPPED);
    return;
  }
  uint16_t sr0;
  chip_status(&sr0);
  link_send_number(sr0 & SR0_FULL ? last_row + 1 : chip_record_pointer());
}

// The rows behind "P" into `rows`, Start then End, as their digits come within DIGITS_MS. A byte that is
// no digit ends them unread, so a command the PC sent after a broken number is still answered.
static bool read_rows(uint16_t rows[2]) {
  uint8_t count = 0;
  rows[0] = rows[1] = 0;
  timer_start();
  while (count < PLAY_DIGITS && timer_ms() < DIGITS_MS) {
    const int16_t byte = link_peek();
    if (byte < 0) {
      // A byte or the timer's tick wakes us; a byte missed between the test and the sleep waits a tick.
      sleep_enable();
      sleep_cpu();
      sleep_disable();
      continue;
    }
    if (byte < '0' || byte > '9') break;
    link_receive();
    uint16_t* row = &rows[count++ / PLAY_ROW_DIGITS];
    *row = (uint16_t)(*row * 10 + (byte - '0'));
  }
  timer_stop();
  return count == PLAY_DIGITS;
}

// Until the chip raises /INT at the end of its `rows` rows, or "C" is next from the PC (left for the main
// loop to answer), or the bound has passed; true only for the first. The bound is counted a row at a
// time: the timer counts to 65 seconds, a whole ISD17240 takes 240.
static bool await_playback(uint16_t rows) {
  uint16_t left = (uint16_t)(rows + rows / 5 + PLAY_MARGIN_ROWS);
  bool ended = false;
  timer_start();
  while (left) {
    ended = chip_interrupted();
    if (ended || link_peek() == CMD_CANCEL) break;
    if (timer_ms() >= CHIP_ROW_MS) {
      timer_start();
      --left;
    }
    sleep_enable();
    sleep_cpu();
    sleep_disable();
  }
  timer_stop();
  return ended;
}

// The chip plays rows Start to End through its analogue output, for the PC to record. SET_PLAY takes the
// rows themselves (guide p. 54), whatever the chip's pointers say. A recording under way goes on and "P"
// is refused. A chip that played its rows stays powered up, feed-through off, for the next "P" of the
// same check, which then starts at once: the PC ends the check with "C", which gives the chip back as
// "X" does, and the next recording sets AnaIn again. A playback that failed gives it back at once.
static void play(void) {
  uint16_t rows[2];
  uint16_t answer = REPLY_STOPPED;
  if (read_rows(rows) && !recording && rows[0] <= rows[1] && rows[0] >= FIRST_MESSAGE_ROW && stop_chip() &&
      power_up()) {
    if (rows[1] <= last_row && set_path(APC_PLAYBACK) && chip_set_play(rows[0], rows[1]) &&
        await_playback((uint16_t)(rows[1] - rows[0] + 1)))
      answer = REPLY_PLAYED;
    // Stops a playback still running: cut short by "C" or late.
    if (stop_chip() && answer != REPLY_PLAYED) release_chip();
  }
  link_send_number(answer);
}

static void handle(uint8_t command) {
  report_full();
  switch (command) {
    case CMD_DETECT:
      detect();
      break;
    case CMD_ERASE:
      erase();
      break;
    case CMD_RECORD:
      record();
      break;
    case CMD_STOP:
      stop();
      break;
    case CMD_FINISH:
      if (stop_chip()) release_chip();
      link_send_number(REPLY_FINISHED);
      break;
    case CMD_CANCEL:
      if (stop_chip()) release_chip();
      link_send_number(REPLY_STOPPED);
      break;
    case CMD_PLAY:
      play();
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
  // The MCU may restart (the PC's port opening resets an Uno) while the chip still records.
  stop_chip();
  // The PC sends nothing after opening the port until it hears this, or its wait runs out; a chip that
  // does not come up is left for "D" or "E" to report.
  if (power_up()) {
    link_send_number(REPLY_DEVICE_ID_BASE + device_id);
    release_chip();
  }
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
