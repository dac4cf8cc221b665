#ifndef SONABRIK_CHIP_TABLE_H
#define SONABRIK_CHIP_TABLE_H

// The ISD1700 family, for everything that has to know a member by the id it reports: the firmware (C),
// the program, mcu-sim and board-sim (C++). The members differ only in how many message rows they have;
// every row holds the same stretch of sound, and how long that is follows from the sample rate.

#include "protocol/Protocol.h"

#include <math.h>
#include <stddef.h>
#include <stdint.h>

// The chip's ROSC resistor sets its sample rate; the models' names and these figures are at the usual
// 8 kHz. A row holds 1000 samples: 125 ms, 8 rows a second. Plain numbers, not an enum, so that C++20
// takes them beside a double; each fits an AVR's 16-bit int.
#define CHIP_SAMPLE_RATE 8000
#define CHIP_ROW_SAMPLES 1000
#define CHIP_ROWS_PER_SECOND 8
#define CHIP_ROW_MS 125

// The last row of a chip with `rows` message rows.
#define CHIP_LAST_ROW(rows) (FIRST_MESSAGE_ROW - 1 + (rows))

#ifdef __cplusplus
#define CHIP_TABLE_ASSERT(condition, why) static_assert(condition, why)
// In C++ the table can be read at compile time, so the checks at the end can read it.
#define CHIP_TABLE_CONST constexpr
#else
#define CHIP_TABLE_ASSERT(condition, why) _Static_assert(condition, why)
#define CHIP_TABLE_CONST const
#endif

CHIP_TABLE_ASSERT(CHIP_SAMPLE_RATE == CHIP_ROWS_PER_SECOND * CHIP_ROW_SAMPLES, "8 rows a second");
CHIP_TABLE_ASSERT(1000 == CHIP_ROWS_PER_SECOND * CHIP_ROW_MS, "a row lasts 125 ms");

// String constants live in RAM on an AVR, and the firmware never names a model.
#ifdef __AVR__
#define CHIP_MODEL(id, name, rows) \
  { id, rows }
#else
#define CHIP_MODEL(id, name, rows) \
  { id, rows, name }
#endif

typedef struct chip_model_t {
  uint8_t id;     // as the top five bits of DEVID report it
  uint16_t rows;  // message rows, from FIRST_MESSAGE_ROW up
#ifndef __AVR__
  const char* name;
#endif
} chip_model_t;

// By id, which does not rise with the capacity; each member's rows hold the whole seconds its name gives.
static CHIP_TABLE_CONST chip_model_t chip_models[] = {
    CHIP_MODEL(0x38, "ISD1730", 30 * CHIP_ROWS_PER_SECOND),
    CHIP_MODEL(0x58, "ISD1760", 60 * CHIP_ROWS_PER_SECOND),
    CHIP_MODEL(0x60, "ISD1750", 50 * CHIP_ROWS_PER_SECOND),
    CHIP_MODEL(0x68, "ISD1740", 40 * CHIP_ROWS_PER_SECOND),
    CHIP_MODEL(0x78, "ISD17150", 150 * CHIP_ROWS_PER_SECOND),
    CHIP_MODEL(0x80, "ISD17120", 120 * CHIP_ROWS_PER_SECOND),
    CHIP_MODEL(0x88, "ISD1790", 90 * CHIP_ROWS_PER_SECOND),
    CHIP_MODEL(0x98, "ISD17240", 240 * CHIP_ROWS_PER_SECOND),
    CHIP_MODEL(0xA0, "ISD17210", 210 * CHIP_ROWS_PER_SECOND),
    CHIP_MODEL(0xA8, "ISD17180", 180 * CHIP_ROWS_PER_SECOND),
};

#ifdef __cplusplus
#define CHIP_TABLE_FUNCTION static constexpr
#else
#define CHIP_TABLE_FUNCTION static inline
#endif

// NULL for an id no member reports.
CHIP_TABLE_FUNCTION const chip_model_t* chip_model_of(uint8_t id) {
  for (const chip_model_t* model = chip_models;
       model != chip_models + sizeof chip_models / sizeof *chip_models; ++model) {
    if (model->id == id) return model;
  }
  return NULL;
}

// The rows S seconds of sound take, for a clip as for a capacity. The chip records whole rows and a row
// begun is a row used, so this rounds up; a chip of S seconds then holds a clip of S seconds, as the
// program's "not over the capacity" promises. A row is 1/8 s, which a double holds exactly, so a time
// ending on a row's edge stays out of the next row. 0 for no sound, a negative time or NaN.
static inline long chip_rows_of_seconds(double seconds) {
  return seconds > 0 ? (long)ceil(seconds * CHIP_ROWS_PER_SECOND) : 0;
}

// Exact: the seconds `rows` hold.
static inline double chip_seconds_of_rows(long rows) {
  return (double)rows / CHIP_ROWS_PER_SECOND;
}

#ifdef __cplusplus
// The table against the protocol's ranges, where C++ can read it at compile time.
namespace chip_table_check {

static constexpr bool IdsAreFiveBitsAndDistinct() {
  for (const chip_model_t& model : chip_models) {
    if ((model.id & 0x07) != 0 || chip_model_of(model.id) != &model) return false;
  }
  return true;
}

static constexpr int LowestId() {
  int lowest = chip_models[0].id;
  for (const chip_model_t& model : chip_models) lowest = model.id < lowest ? model.id : lowest;
  return lowest;
}

static constexpr int HighestId() {
  int highest = chip_models[0].id;
  for (const chip_model_t& model : chip_models) highest = model.id > highest ? model.id : highest;
  return highest;
}

static constexpr int MostRows() {
  int most = 0;
  for (const chip_model_t& model : chip_models) most = model.rows > most ? model.rows : most;
  return most;
}

}  // namespace chip_table_check

static_assert(chip_table_check::IdsAreFiveBitsAndDistinct(), "DEVID reports the id in its top five bits");
static_assert(REPLY_DEVICE_ID_BASE + chip_table_check::LowestId() == REPLY_DEVICE_ID_FIRST,
              "the device id reports start at the lowest id");
static_assert(REPLY_DEVICE_ID_BASE + chip_table_check::HighestId() == REPLY_DEVICE_ID_LAST,
              "the device id reports end at the highest id");
static_assert(CHIP_LAST_ROW(chip_table_check::MostRows()) == LAST_MESSAGE_ROW,
              "the row addresses end at the largest model's last row");
#endif

#endif
