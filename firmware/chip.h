#ifndef SONABRIK_BOARD_CHIP_H
#define SONABRIK_BOARD_CHIP_H

#include <stdbool.h>
#include <stdint.h>

// The ISD1700 on the hardware SPI port (D11 MOSI, D12 MISO, D13 SCK), its slave select on D10 and its
// open-drain /INT on D2. The chip shifts least significant bit first, clock idle high, data taken on the
// rising edge (SPI mode 3).

// Opcodes of the chip's SPI commands (design guide Rev 1.31: Table 11.1, p. 39; CHK_MEM, p. 49; SET_PLAY,
// p. 54).
enum {
  ISD_PU = 0x01,
  ISD_STOP = 0x02,
  ISD_RESET = 0x03,
  ISD_CLR_INT = 0x04,
  ISD_RD_STATUS = 0x05,
  ISD_RD_PLAY_PTR = 0x06,
  ISD_PD = 0x07,
  ISD_RD_REC_PTR = 0x08,
  ISD_DEVID = 0x09,
  ISD_PLAY = 0x40,
  ISD_REC = 0x41,
  ISD_ERASE = 0x42,
  ISD_G_ERASE = 0x43,
  ISD_RD_APC = 0x44,
  ISD_CHK_MEM = 0x49,
  ISD_WR_APC2 = 0x65,
  ISD_SET_PLAY = 0x80,
};

// Status register 0, the 16 bits the chip shifts out first in every command; bits 5 to 15 hold a row.
enum {
  SR0_CMD_ERR = 0x01,
  SR0_FULL = 0x02,
  SR0_PU = 0x04,
  SR0_EOM = 0x08,
  SR0_INT = 0x10,
};

// Status register 1, the third byte of RD_STATUS (design guide p. 37).
enum {
  SR1_RDY = 0x01,
  SR1_ERASE = 0x02,
  SR1_PLAY = 0x04,
  SR1_REC = 0x08,
};

void chip_init(void);
// A two-byte command; returns status register 0 as it stood before the command.
uint16_t chip_command(uint8_t opcode);
// Returns status register 1 and puts status register 0 in `sr0`.
uint8_t chip_status(uint16_t* sr0);
// The row at which the next recording will begin.
uint16_t chip_record_pointer(void);
uint8_t chip_device_id(void);
// The analogue path configuration register, 12 bits.
uint16_t chip_read_apc(void);
void chip_write_apc(uint16_t apc);
// Plays rows `start` to `end`, both included; false when the chip refused (CMD_ERR).
bool chip_set_play(uint16_t start, uint16_t end);
// True while the chip holds its /INT line low: an operation has ended since the last CLR_INT.
bool chip_interrupted(void);
// True when the status says powered up and idle: RDY set, and no record, play or erase under way.
bool chip_idle(uint16_t sr0, uint8_t sr1);
// Waits until the chip is idle and, with `interrupt`, has also raised /INT; false once `ms` have passed
// without. The status is read once a millisecond, asleep in between.
bool chip_wait(bool interrupt, uint16_t ms);

#endif
