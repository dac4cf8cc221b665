#ifndef SONABRIK_BOARD_LINK_H
#define SONABRIK_BOARD_LINK_H

#include <stdbool.h>
#include <stdint.h>

// The serial line to the PC: 9600 baud, 8N1 on the UART (the Uno's USB bridge). Bytes arrive under
// interrupt, so none is lost while the main loop waits on the chip.
void link_init(void);
bool link_pending(void);
// The next received byte, or -1 when none waits.
int16_t link_receive(void);
// The byte link_receive would return next, left waiting.
int16_t link_peek(void);
// The number in decimal digits, most significant first, with nothing before or after it.
void link_send_number(uint16_t number);

#endif
