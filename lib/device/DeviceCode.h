#pragma once

#include "protocol/Protocol.h"

#include <QByteArrayView>
#include <QString>

#include <cstdint>
#include <optional>

// What the MCU's replies mean: decimal numbers whose range tells their kind (protocol/Protocol.h has
// the commands, the codes and the ranges).
namespace sonabrik {

// Malformed: not a number at all, which is the board's answer all the same, and a wrong one.
enum class ReplyKind { None, RowAddress, Status, DeviceId, Malformed };

// One reply as the board meant it: read once, where it arrives.
struct DeviceReply {
  ReplyKind kind = ReplyKind::None;
  std::int32_t code = 0;  // 0 when malformed
  bool operator==(const DeviceReply&) const = default;
};

// True when every character is 0..9; true for an empty text.
bool IsDecimalDigits(QByteArrayView text);

// The value of a digits-only text; none when it is empty or above the largest 32-bit signed value.
std::optional<std::int32_t> DecimalValue(QByteArrayView digits);

// Never Malformed: every number has a range.
ReplyKind KindOf(std::int32_t code);

// Digits with a 32-bit value are a code of their range's kind; anything else (empty, a sign, a space,
// CR or LF, more digits than 32 bits hold) is malformed.
DeviceReply ParseReply(QByteArrayView text);

// The device id inside a device id report: the code's low byte.
static_assert((REPLY_DEVICE_ID_BASE & 0xFF) == 0);
inline std::uint8_t DeviceIdOf(std::int32_t code) {
  return static_cast<std::uint8_t>(code & 0xFF);
}

// True for four digits, the first not 0, of a code of some kind: no further digit can make a valid
// reply of it, so the reply is complete without waiting for the line to fall silent.
bool IsCompleteCode(QByteArrayView text);

// A chip row as the address table shows it: "0x" and upper-case hex digits, no leading zeros.
QString RowAddressText(std::int32_t address);

}  // namespace sonabrik
