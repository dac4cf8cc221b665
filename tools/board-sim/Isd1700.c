#include "Isd1700.h"

#include <simavr/avr_ioport.h>
#include <simavr/avr_spi.h>
#include <simavr/sim_cycle_timers.h>
#include <simavr/sim_time.h>

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>

enum {
  OP_PU = 0x01,
  OP_STOP = 0x02,
  OP_RESET = 0x03,
  OP_CLR_INT = 0x04,
  OP_RD_STATUS = 0x05,
  OP_RD_PLAY_PTR = 0x06,
  OP_PD = 0x07,
  OP_RD_REC_PTR = 0x08,
  OP_DEVID = 0x09,
  OP_REC = 0x41,
  OP_G_ERASE = 0x43,
  OP_RD_APC = 0x44,
  OP_CHK_MEM = 0x49,
  OP_WR_APC2 = 0x65,
  OP_SET_PLAY = 0x80,
};

enum { IDLE, POWERING, ERASING, RECORDING, STOPPING, PLAYING };

// APC bits that choose what a recording takes. In SPI mode bit 6 stands in for the FT pin (design guide,
// PU) and the recording's source follows the feed-through (guide, record operation). The guide's bit table
// was out of reach; as users of the chip report it, with bits 6 and 4 both 0 the chip records AnaIn alone,
// with both 1 the microphone alone, with bit 4 alone the two mixed. Bit 6 alone is not reported: taken
// here as the microphone alone, since the feed-through is off.
enum { APC_SPI_FT = 0x040, APC_MIX = 0x010 };

// Simulated times of the chip's own operations. A row's comes with the models; the others are short
// figures of our choosing that still make a firmware that does not wait show.
static const uint32_t kRowUs = CHIP_ROW_MS * 1000UL;
static const uint32_t kPowerUpUs = 50000;
static const uint32_t kEraseUs = 250000;
static const uint32_t kStopUs = 2000;

// The ATmega328P's SPCR, by data address, and the bits the chip needs set: LSB first, mode 3, master.
enum { SPCR_ADDRESS = 0x4C, SPCR_DORD = 0x20, SPCR_MSTR = 0x10, SPCR_CPOL = 0x08, SPCR_CPHA = 0x04 };

static void say(isd1700_t* chip, const char* format, ...) {
  if (!chip->log) return;
  char text[160];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  chip->log(chip->log_param, text);
}

static const char* name_of(uint8_t opcode) {
  switch (opcode) {
    case OP_PU:
      return "PU";
    case OP_STOP:
      return "STOP";
    case OP_RESET:
      return "RESET";
    case OP_CLR_INT:
      return "CLR_INT";
    case OP_RD_STATUS:
      return "RD_STATUS";
    case OP_RD_PLAY_PTR:
      return "RD_PLAY_PTR";
    case OP_PD:
      return "PD";
    case OP_RD_REC_PTR:
      return "RD_REC_PTR";
    case OP_DEVID:
      return "DEVID";
    case OP_REC:
      return "REC";
    case OP_G_ERASE:
      return "G_ERASE";
    case OP_RD_APC:
      return "RD_APC";
    case OP_CHK_MEM:
      return "CHK_MEM";
    case OP_WR_APC2:
      return "WR_APC2";
    case OP_SET_PLAY:
      return "SET_PLAY";
    default:
      return "an opcode";
  }
}

static const char* activity_name(int activity) {
  switch (activity) {
    case POWERING:
      return "powering up";
    case ERASING:
      return "erasing";
    case RECORDING:
      return "recording";
    case STOPPING:
      return "stopping";
    case PLAYING:
      return "playing";
    default:
      return "idle";
  }
}

static uint16_t status0(const isd1700_t* chip) {
  const bool row_counter =
      chip->activity == RECORDING || chip->activity == STOPPING || chip->activity == PLAYING;
  const uint16_t row = row_counter ? chip->row : chip->record_pointer;
  return (uint16_t)((chip->command_error ? 0x01 : 0) | (chip->full ? 0x02 : 0) | (chip->powered ? 0x04 : 0) |
                    (chip->eom ? 0x08 : 0) | (chip->interrupt ? 0x10 : 0) | (row & 0x07FF) << 5);
}

// RDY is 0 while a record, play or erase runs (guide p. 37): the chip takes little then. After a SET
// command RDY tells instead that its buffer is free for the next pair of rows, as it is once the chip plays
// the pair it was given; PLAY says it plays.
static uint8_t status1(const isd1700_t* chip) {
  const bool recording = chip->activity == RECORDING || chip->activity == STOPPING;
  const bool playing = chip->activity == PLAYING;
  if (recording && chip->sr1_idle_while_recording) return 0x01;
  const bool ready = chip->powered && (chip->activity == IDLE || playing);
  return (uint8_t)((ready ? 0x01 : 0) | (chip->activity == ERASING ? 0x02 : 0) | (playing ? 0x04 : 0) |
                   (recording ? 0x08 : 0));
}

static bool busy(const isd1700_t* chip) {
  return chip->activity != IDLE;
}

static uint64_t now_sample(const isd1700_t* chip) {
  return chip->avr->cycle * CHIP_SAMPLE_RATE / chip->avr->frequency;
}

static const char* source_name(isd1700_source_t source) {
  switch (source) {
    case ISD1700_ANAIN:
      return "AnaIn";
    case ISD1700_MIXED:
      return "AnaIn and the microphone";
    default:
      return "the microphone";
  }
}

static isd1700_source_t source_of(uint16_t apc) {
  if (apc & APC_SPI_FT) return ISD1700_MICROPHONE;
  return apc & APC_MIX ? ISD1700_MIXED : ISD1700_ANAIN;
}

// The analogue path the chip's switches take, which is the APC's unless they are stuck.
static uint16_t path(const isd1700_t* chip) {
  return chip->faults & ISD1700_APC_STUCK ? chip->stored_apc : chip->apc;
}

static void output(isd1700_t* chip, int row) {
  if (chip->play) chip->play(chip->play_param, row, row >= 0 && !(path(chip) & APC_SPI_FT));
}

// Rows are written only within the memory, whatever a firmware asks: the commands that begin a recording
// refuse a pointer past the last row.
static void begin_row(isd1700_t* chip) {
  if (chip->row > chip->last_row) return;
  isd1700_row_t* row = &chip->rows[chip->row];
  row->first = now_sample(chip);
  row->sound = 0;
  row->source = chip->source;
}

// The row being recorded ends now: at its 125 ms, at a STOP, or at the end of the memory.
static void end_row(isd1700_t* chip) {
  if (chip->row > chip->last_row) return;
  isd1700_row_t* row = &chip->rows[chip->row];
  const uint64_t sound = now_sample(chip) - row->first;
  row->sound = (uint16_t)(sound < CHIP_ROW_SAMPLES ? sound : CHIP_ROW_SAMPLES);
}

static void end_message(isd1700_t* chip, uint16_t first_row) {
  const uint16_t room = (uint16_t)(chip->last_row + 1 - FIRST_MESSAGE_ROW);
  if (chip->message_count < room)
    chip->messages[chip->message_count++] = (isd1700_message_t){first_row, chip->row};
}

static void set_interrupt(isd1700_t* chip, bool pending) {
  if (chip->interrupt == pending) return;
  chip->interrupt = pending;
  avr_raise_irq(chip->irq + ISD1700_IRQ_INT, pending ? 0 : 1);
}

// PD sent during an erase or a recording takes effect once it has ended (guide p. 45).
static void power_down(isd1700_t* chip) {
  chip->powered = false;
  chip->power_down_pending = false;
  chip->pointers_valid = false;
  // Out of SPI mode the /INT pin shows RDY instead (p. 45): a ready chip leaves the line high.
  set_interrupt(chip, false);
  say(chip, "PD: powered down, standalone, APC 0x%03X", chip->apc);
}

static void operation_ended(isd1700_t* chip) {
  chip->activity = IDLE;
  chip->pointers_valid = true;
  if (chip->power_down_pending) power_down(chip);
}

static avr_cycle_count_t powered_up(avr_t* avr, avr_cycle_count_t when, void* param) {
  (void)avr, (void)when;
  isd1700_t* chip = param;
  chip->powered = true;
  chip->activity = IDLE;
  chip->pointers_valid = false;
  chip->apc = chip->stored_apc;
  say(chip, "powered up; APC 0x%03X, recording %s", chip->apc, source_name(source_of(chip->apc)));
  return 0;
}

static avr_cycle_count_t erased(avr_t* avr, avr_cycle_count_t when, void* param) {
  (void)avr, (void)when;
  isd1700_t* chip = param;
  chip->full = false;
  chip->damaged = false;
  chip->record_pointer = FIRST_MESSAGE_ROW;
  chip->message_count = 0;
  for (uint16_t row = 0; row <= chip->last_row; ++row) chip->rows[row] = (isd1700_row_t){0};
  set_interrupt(chip, true);
  say(chip, "erased; next recording at row %u", chip->record_pointer);
  operation_ended(chip);
  return 0;
}

// The first row of the message under way.
static uint16_t message_start(const isd1700_t* chip) {
  return chip->record_pointer;
}

// Once full, the record pointer is invalid and the chip takes no further recording (guide p. 30); EOM is
// set as the recording ran into the end of the memory.
static avr_cycle_count_t row_recorded(avr_t* avr, avr_cycle_count_t when, void* param) {
  isd1700_t* chip = param;
  end_row(chip);
  if (chip->row < chip->last_row) {
    ++chip->row;
    begin_row(chip);
    return when + avr_usec_to_cycles(avr, kRowUs);
  }
  chip->full = true;
  chip->eom = true;
  end_message(chip, message_start(chip));
  set_interrupt(chip, true);
  say(chip, "full after row %u", chip->last_row);
  operation_ended(chip);
  return 0;
}

// The message ends in the row being recorded; the next one begins in the row after it. A message that
// ends in the last row leaves no row to record in: the memory is full (guide p. 30).
static avr_cycle_count_t stopped(avr_t* avr, avr_cycle_count_t when, void* param) {
  (void)avr, (void)when;
  isd1700_t* chip = param;
  end_message(chip, message_start(chip));
  set_interrupt(chip, true);
  if (chip->row >= chip->last_row) {
    chip->full = true;
    say(chip, "stopped in row %u; full", chip->row);
  } else {
    chip->record_pointer = (uint16_t)(chip->row + 1);
    say(chip, "stopped in row %u; next recording at row %u", chip->row, chip->record_pointer);
  }
  operation_ended(chip);
  return 0;
}

// The rows wrap from the last to FIRST_MESSAGE_ROW (guide p. 54): an End below Start plays through the end
// of the memory, and one below FIRST_MESSAGE_ROW as well never comes, as on the chip.
static avr_cycle_count_t row_played(avr_t* avr, avr_cycle_count_t when, void* param) {
  isd1700_t* chip = param;
  if (chip->row != chip->play_end) {
    chip->row = chip->row >= chip->last_row ? FIRST_MESSAGE_ROW : (uint16_t)(chip->row + 1);
    output(chip, chip->row);
    return when + avr_usec_to_cycles(avr, kRowUs);
  }
  output(chip, -1);
  set_interrupt(chip, true);
  say(chip, "played rows %u to %u", chip->play_start, chip->play_end);
  operation_ended(chip);
  return 0;
}

static void refuse(isd1700_t* chip, uint8_t opcode, const char* why) {
  chip->command_error = true;
  say(chip, "refused %s: %s", name_of(opcode), why);
}

static void after(isd1700_t* chip, uint32_t usec, avr_cycle_timer_t timer) {
  avr_cycle_timer_register_usec(chip->avr, usec, timer, chip);
}

// A command runs when slave select rises, as the chip takes it. A busy chip takes only RESET, CLR_INT,
// RD_STATUS and PD, and STOP while it records or plays; anything else it ignores with CMD_ERR set (guide
// p. 37).
static void execute(isd1700_t* chip) {
  const uint8_t opcode = chip->command[0];
  if (opcode == OP_RD_STATUS) return;  // leaves the status as it is, the error bit too
  const bool reading =
      opcode == OP_RD_PLAY_PTR || opcode == OP_RD_REC_PTR || opcode == OP_DEVID || opcode == OP_RD_APC;
  if (reading) {
    if (busy(chip))
      refuse(chip, opcode, activity_name(chip->activity));
    else if (opcode == OP_RD_APC)
      say(chip, "RD_APC reads 0x%03X", chip->apc);
    return;
  }
  if (chip->count < 2) {
    refuse(chip, opcode, "too short");
    return;
  }
  chip->command_error = false;
  switch (opcode) {
    case OP_CLR_INT:
      chip->eom = false;
      set_interrupt(chip, false);
      return;
    case OP_PU:
      if (chip->powered || chip->activity == POWERING) return;
      chip->activity = POWERING;
      say(chip, "PU");
      after(chip, kPowerUpUs, powered_up);
      return;
    case OP_PD:
      // A playback takes PD too (guide p. 46), here in the same way.
      if (chip->activity == ERASING || chip->activity == RECORDING || chip->activity == STOPPING ||
          chip->activity == PLAYING) {
        chip->power_down_pending = true;
        say(chip, "PD once %s has ended", activity_name(chip->activity));
        return;
      }
      avr_cycle_timer_cancel(chip->avr, powered_up, chip);
      chip->activity = IDLE;
      power_down(chip);
      return;
    case OP_RESET:
      avr_cycle_timer_cancel(chip->avr, powered_up, chip);
      avr_cycle_timer_cancel(chip->avr, erased, chip);
      avr_cycle_timer_cancel(chip->avr, row_recorded, chip);
      avr_cycle_timer_cancel(chip->avr, stopped, chip);
      avr_cycle_timer_cancel(chip->avr, row_played, chip);
      if (chip->activity == PLAYING) output(chip, -1);
      chip->activity = IDLE;
      chip->powered = false;
      chip->power_down_pending = false;
      chip->pointers_valid = false;
      set_interrupt(chip, false);
      say(chip, "RESET");
      return;
    case OP_STOP:
      if (chip->activity == RECORDING) {
        avr_cycle_timer_cancel(chip->avr, row_recorded, chip);
        end_row(chip);
        chip->activity = STOPPING;
        say(chip, "STOP in row %u", chip->row);
        after(chip, kStopUs, stopped);
        return;
      }
      // A playback has nothing left to write: it ends at once (SET_PLAY takes STOP, guide p. 37).
      if (chip->activity == PLAYING) {
        avr_cycle_timer_cancel(chip->avr, row_played, chip);
        output(chip, -1);
        set_interrupt(chip, true);
        say(chip, "STOP in row %u of the playback", chip->row);
        operation_ended(chip);
        return;
      }
      if (busy(chip)) refuse(chip, opcode, activity_name(chip->activity));
      return;
    case OP_WR_APC2:
      if (chip->count < 3) {
        refuse(chip, opcode, "too short");
        return;
      }
      if (!chip->powered || busy(chip)) {
        refuse(chip, opcode, chip->powered ? activity_name(chip->activity) : "powered down");
        return;
      }
      chip->apc = (uint16_t)(chip->command[1] | (chip->command[2] & 0x0F) << 8);
      if (path(chip) != chip->apc)
        say(chip, "APC 0x%03X, but the path stays 0x%03X: recording %s", chip->apc, path(chip),
            source_name(source_of(path(chip))));
      else
        say(chip, "APC 0x%03X, recording %s", chip->apc, source_name(source_of(chip->apc)));
      return;
    case OP_REC:
      if (!chip->powered) {
        refuse(chip, opcode, "powered down");
        return;
      }
      if (busy(chip)) {
        refuse(chip, opcode, activity_name(chip->activity));
        return;
      }
      if (chip->damaged) {
        refuse(chip, opcode, "message structure damaged");
        return;
      }
      if (chip->full || chip->record_pointer > chip->last_row) {
        chip->full = true;
        refuse(chip, opcode, "memory full");
        return;
      }
      chip->activity = RECORDING;
      chip->row = chip->record_pointer;
      chip->source = source_of(path(chip));
      begin_row(chip);
      say(chip, "REC from row %u, recording %s", chip->row, source_name(chip->source));
      after(chip, kRowUs, row_recorded);
      return;
    case OP_G_ERASE:
      if (!chip->powered) {
        refuse(chip, opcode, "powered down");
        return;
      }
      if (busy(chip)) {
        refuse(chip, opcode, activity_name(chip->activity));
        return;
      }
      chip->activity = ERASING;
      say(chip, "G_ERASE");
      if (!(chip->faults & ISD1700_ENDLESS_ERASE)) after(chip, kEraseUs, erased);
      return;
    case OP_SET_PLAY: {
      // Rows from Start to End inclusive, whatever messages they hold (guide p. 54). A second pair sent
      // while the first plays, which the chip would take next, is refused here: no firmware of ours
      // sends one. The chip's own answer to a row beyond its memory is not in the pages we could read;
      // refused here too, so a firmware that sends one shows.
      if (chip->count < 7) {
        refuse(chip, opcode, "too short");
        return;
      }
      if (!chip->powered || busy(chip)) {
        refuse(chip, opcode, chip->powered ? activity_name(chip->activity) : "powered down");
        return;
      }
      const uint16_t start = (uint16_t)(chip->command[2] | (chip->command[3] & 0x07) << 8);
      const uint16_t end = (uint16_t)(chip->command[4] | (chip->command[5] & 0x07) << 8);
      if (start > chip->last_row || end > chip->last_row) {
        refuse(chip, opcode, "a row beyond the memory");
        return;
      }
      chip->activity = PLAYING;
      chip->row = chip->play_start = start;
      chip->play_end = end;
      const bool fed_through = !(path(chip) & APC_SPI_FT);
      say(chip, "SET_PLAY rows %u to %u, AnaIn %s", start, end,
          fed_through ? "fed through" : "not fed through");
      output(chip, start);
      after(chip, kRowUs, row_played);
      return;
    }
    case OP_CHK_MEM:
      // Powered up and idle only; a broken message structure fails it with CMD_ERR, a sound one sets
      // the pointers, which are valid from then on, and raises an interrupt (guide p. 49).
      if (!chip->powered || busy(chip)) {
        refuse(chip, opcode, chip->powered ? activity_name(chip->activity) : "powered down");
        return;
      }
      if (chip->damaged) {
        refuse(chip, opcode, "message structure damaged");
        return;
      }
      chip->pointers_valid = true;
      set_interrupt(chip, true);
      if (chip->full)
        say(chip, "CHK_MEM: full");
      else
        say(chip, "CHK_MEM: next recording at row %u", chip->record_pointer);
      return;
    default: {
      refuse(chip, opcode, "not understood by this model");
      return;
    }
  }
}

static void slave_select(avr_irq_t* irq, uint32_t value, void* param) {
  (void)irq;
  isd1700_t* chip = param;
  if (!value && !chip->selected) {
    chip->selected = true;
    chip->count = 0;
    const uint8_t spcr = chip->avr->data[SPCR_ADDRESS];
    const uint8_t needed = SPCR_DORD | SPCR_MSTR | SPCR_CPOL | SPCR_CPHA;
    chip->mode_fault = (spcr & needed) != needed;
    if (chip->mode_fault) say(chip, "SPI set up as 0x%02X, not LSB first in mode 3: command ignored", spcr);
    if (chip->faults & ISD1700_DEAD) chip->mode_fault = true;
    const uint16_t sr0 = status0(chip);
    chip->reply[0] = (uint8_t)(sr0 & 0xFF);
    chip->reply[1] = (uint8_t)(sr0 >> 8);
    for (int i = 2; i < 8; ++i) chip->reply[i] = 0;
  } else if (value && chip->selected) {
    chip->selected = false;
    if (chip->count && !chip->mode_fault) execute(chip);
  }
}

static void byte_in(avr_irq_t* irq, uint32_t value, void* param) {
  (void)irq;
  isd1700_t* chip = param;
  if (!chip->selected) return;  // the line is not ours
  const uint8_t index = chip->count;
  if (index < sizeof chip->command) chip->command[chip->count++] = (uint8_t)value;
  if (index == 0 && !(busy(chip) && chip->command[0] != OP_RD_STATUS)) {
    switch (chip->command[0]) {
      case OP_RD_STATUS:
        chip->reply[2] = status1(chip);
        break;
      case OP_DEVID:
        chip->reply[2] = chip->device_id;
        break;
      case OP_RD_REC_PTR: {
        // Invalid once the memory is full (guide p. 30), and before CHK_MEM or the end of an operation
        // after power-up (p. 50): it reads then as the first row, which a firmware could take for a true
        // one.
        const bool valid = chip->pointers_valid && !chip->full;
        if (!valid) say(chip, "RD_REC_PTR reads an invalid pointer");
        const uint16_t pointer = valid ? chip->record_pointer : FIRST_MESSAGE_ROW;
        chip->reply[2] = (uint8_t)(pointer & 0xFF);
        chip->reply[3] = (uint8_t)(pointer >> 8);
        break;
      }
      case OP_RD_APC:
        chip->reply[2] = (uint8_t)(chip->apc & 0xFF);
        chip->reply[3] = (uint8_t)(chip->apc >> 8);
        break;
      default:
        break;
    }
  }
  const uint8_t out = chip->faults & ISD1700_DEAD  ? 0x00
                      : chip->mode_fault           ? 0xFF
                      : index < sizeof chip->reply ? chip->reply[index]
                                                   : 0;
  avr_raise_irq(chip->irq + ISD1700_IRQ_MISO, out);
}

static const char* irq_names[ISD1700_IRQ_COUNT] = {
    [ISD1700_IRQ_SS] = "<isd1700.ss",
    [ISD1700_IRQ_MOSI] = "8<isd1700.mosi",
    [ISD1700_IRQ_MISO] = "8>isd1700.miso",
    [ISD1700_IRQ_INT] = ">isd1700.int",
};

void isd1700_init(avr_t* avr, isd1700_t* chip, uint8_t device_id, uint16_t rows, uint16_t stored_apc,
                  isd1700_log_t log, void* log_param) {
  *chip = (isd1700_t){0};
  chip->avr = avr;
  chip->device_id = device_id;
  chip->last_row = (uint16_t)(FIRST_MESSAGE_ROW + rows - 1);
  chip->stored_apc = stored_apc & 0x0FFF;
  chip->apc = chip->stored_apc;
  chip->rows = calloc((size_t)chip->last_row + 1, sizeof *chip->rows);
  // A message takes one row at least.
  chip->messages = calloc(rows, sizeof *chip->messages);
  chip->record_pointer = FIRST_MESSAGE_ROW;
  chip->log = log;
  chip->log_param = log_param;
  chip->irq = avr_alloc_irq(&avr->irq_pool, 0, ISD1700_IRQ_COUNT, irq_names);
  avr_irq_register_notify(chip->irq + ISD1700_IRQ_SS, slave_select, chip);
  avr_irq_register_notify(chip->irq + ISD1700_IRQ_MOSI, byte_in, chip);
}

void isd1700_connect(isd1700_t* chip) {
  avr_t* avr = chip->avr;
  avr_connect_irq(avr_io_getirq(avr, AVR_IOCTL_SPI_GETIRQ(0), SPI_IRQ_OUTPUT), chip->irq + ISD1700_IRQ_MOSI);
  avr_connect_irq(chip->irq + ISD1700_IRQ_MISO, avr_io_getirq(avr, AVR_IOCTL_SPI_GETIRQ(0), SPI_IRQ_INPUT));
  avr_connect_irq(avr_io_getirq(avr, AVR_IOCTL_IOPORT_GETIRQ('B'), 2), chip->irq + ISD1700_IRQ_SS);
  avr_connect_irq(chip->irq + ISD1700_IRQ_INT, avr_io_getirq(avr, AVR_IOCTL_IOPORT_GETIRQ('D'), 2));
  // Released: the pull-up holds the line high until the chip pulls it down.
  avr_raise_irq(chip->irq + ISD1700_IRQ_INT, 1);
}

void isd1700_free(isd1700_t* chip) {
  free(chip->rows);
  free(chip->messages);
  chip->rows = NULL;
  chip->messages = NULL;
}

void isd1700_damage(isd1700_t* chip) {
  chip->damaged = true;
  say(chip, "message structure damaged");
}

void isd1700_power_off(isd1700_t* chip) {
  avr_cycle_timer_cancel(chip->avr, powered_up, chip);
  avr_cycle_timer_cancel(chip->avr, erased, chip);
  avr_cycle_timer_cancel(chip->avr, row_recorded, chip);
  avr_cycle_timer_cancel(chip->avr, stopped, chip);
  avr_cycle_timer_cancel(chip->avr, row_played, chip);
  if (chip->activity == PLAYING) output(chip, -1);
  if (chip->activity == RECORDING || chip->activity == STOPPING) chip->damaged = true;
  chip->activity = IDLE;
  chip->powered = false;
  chip->power_down_pending = false;
  chip->pointers_valid = false;
  chip->apc = chip->stored_apc;
  set_interrupt(chip, false);
  say(chip, chip->damaged ? "power lost; message structure damaged" : "power lost");
}
