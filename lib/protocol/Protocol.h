#ifndef SONABRIK_PROTOCOL_H
#define SONABRIK_PROTOCOL_H

// The line between the PC and the board, for everything on either end of it: the firmware (C), the
// program, mcu-sim and board-sim (C++). The PC sends commands of one letter each, "P" with its rows
// behind it; the board answers each with exactly one decimal number, nothing before or after it, and the
// range the number lies in tells what it is: a row address, a status code or a device id report.

// The commands.
enum {
  CMD_DETECT = 'D',  // which chip is there: answered with a device id report
  CMD_ERASE = 'E',   // erase the whole chip, so that recording starts again at FIRST_MESSAGE_ROW
  CMD_RECORD = 'R',  // start recording the next message
  CMD_STOP = 'S',    // end it: answered with the row where the next recording will begin
  CMD_FINISH = 'X',  // the download is complete
  CMD_CANCEL = 'C',  // stop whatever the chip is doing
  // Play rows back through the chip's analogue output, for the PC to hear what it holds: "P" and then the
  // Start and End rows, four decimal digits each with leading zeros ("P00160120" plays rows 16 to 120,
  // both included). Answered once the rows have been played. Digits are no command letters, so a board
  // that does not know "P" ignores all of it and stays silent. The chip stays ready for the next "P"
  // after one it played; the PC ends a check with "C", which gives it back.
  CMD_PLAY = 'P',
};

// The digits that follow "P": the Start row's, then the End row's.
enum { PLAY_ROW_DIGITS = 4, PLAY_DIGITS = 2 * PLAY_ROW_DIGITS };

// The status codes, and the range they lie in.
enum {
  REPLY_ERASED = 3002,     // to "E": the chip is empty
  REPLY_RECORDING = 3003,  // to "R"
  REPLY_PLAYED = 3004,     // to "P": the rows have been played
  REPLY_FINISHED = 3005,   // to "X"
  // To "C"; to any other command: the board gave up on it. To "P" also its refusal: a number that is not
  // two rows of this chip in order (digits missing, late or not digits, Start after End, Start below
  // FIRST_MESSAGE_ROW, End beyond the chip's last row), a board that is recording, a chip that refuses or
  // does not end in time, or a "C" that cut the playback short, which is answered itself after this.
  REPLY_STOPPED = 3006,
  REPLY_MEMORY_FULL = 3007,  // to "R" or "S", or unasked while the chip records
  REPLY_STATUS_FIRST = 3002,
  REPLY_STATUS_LAST = 3007,
};

// A device id report is the base plus the id the chip reports in the top five bits of its DEVID byte, so
// its low byte is the id. The range runs from the lowest id in the family (ISD1730's, 0x38) to the
// highest (ISD17180's, 0xA8).
enum {
  REPLY_DEVICE_ID_BASE = 3072,
  REPLY_DEVICE_ID_FIRST = REPLY_DEVICE_ID_BASE + 0x38,
  REPLY_DEVICE_ID_LAST = REPLY_DEVICE_ID_BASE + 0xA8,
};

// Row addresses: the chip's message rows, from the first, where recording starts after an erase, to the
// last row of the largest model (ISD17240); a smaller chip's rows end before that. "S" answers the row
// where the next recording would begin, so a message that ends in a chip's last row, cut there by "S" or
// by the memory filling up, is answered with the row one past it: LAST_MESSAGE_ROW + 1 on the ISD17240.
// That answer is an address too, and the message's last row is one below it, as for any other.
enum {
  FIRST_MESSAGE_ROW = 0x10,
  LAST_MESSAGE_ROW = 1935,
  LAST_NEXT_ROW = LAST_MESSAGE_ROW + 1,
};

#endif
