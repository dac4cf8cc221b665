#pragma once

#include <QByteArrayView>
#include <QString>

#include <cstdint>
#include <optional>

// What the MCU's replies mean: decimal numbers whose range tells their kind.
namespace sonabrik {

enum class ReplyKind { None, RowAddress, Status, DeviceId };

inline constexpr std::int32_t kFirstRowAddress = 16;
inline constexpr std::int32_t kLastRowAddress = 1935;
inline constexpr std::int32_t kFirstStatus = 3002;
inline constexpr std::int32_t kLastStatus = 3007;
inline constexpr std::int32_t kFirstDeviceId = 3128;
inline constexpr std::int32_t kLastDeviceId = 3240;

// The status codes the board answers with.
inline constexpr std::int32_t kErased = 3002;      // to "E": the chip is empty, recording starts at 16
inline constexpr std::int32_t kRecording = 3003;   // to "R"
inline constexpr std::int32_t kFinished = 3005;    // to "X"
inline constexpr std::int32_t kStopped = 3006;     // to "C"; to any other command: the board gave up on it
inline constexpr std::int32_t kMemoryFull = 3007;  // to "R" or "S", or unasked while the chip records

// The commands, one letter each.
namespace command {
inline constexpr char kDetect = 'D';
inline constexpr char kErase = 'E';
inline constexpr char kRecord = 'R';
inline constexpr char kStop = 'S';
inline constexpr char kFinish = 'X';
inline constexpr char kCancel = 'C';
}  // namespace command

// True when every character is 0..9; true for an empty text.
bool IsDecimalDigits(QByteArrayView text);

// The value of a digits-only text; none when it is empty or above the largest 32-bit signed value.
std::optional<std::int32_t> DecimalValue(QByteArrayView digits);

ReplyKind KindOf(std::int32_t code);

// The device id inside a device id report: the code's low byte.
inline std::uint8_t DeviceIdOf(std::int32_t code) {
  return static_cast<std::uint8_t>(code & 0xFF);
}

// True for four digits, the first not 0, of a code of some kind: no further digit can make a valid
// reply of it, so the reply is complete without waiting for the line to fall silent.
bool IsCompleteCode(QByteArrayView text);

// A chip row as the address table shows it: "0x" and upper-case hex digits, no leading zeros.
QString RowAddressText(std::int32_t address);

}  // namespace sonabrik
