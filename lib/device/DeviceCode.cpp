#include "device/DeviceCode.h"

#include <limits>

namespace sonabrik {

bool IsDecimalDigits(QByteArrayView text) {
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

std::optional<std::int32_t> DecimalValue(QByteArrayView digits) {
  if (digits.isEmpty() || !IsDecimalDigits(digits)) return std::nullopt;
  std::int64_t value = 0;
  for (char c : digits) {
    value = value * 10 + (c - '0');
    if (value > std::numeric_limits<std::int32_t>::max()) return std::nullopt;
  }
  return static_cast<std::int32_t>(value);
}

ReplyKind KindOf(std::int32_t code) {
  if (code >= FIRST_MESSAGE_ROW && code <= LAST_NEXT_ROW) return ReplyKind::RowAddress;
  if (code >= REPLY_STATUS_FIRST && code <= REPLY_STATUS_LAST) return ReplyKind::Status;
  if (code >= REPLY_DEVICE_ID_FIRST && code <= REPLY_DEVICE_ID_LAST) return ReplyKind::DeviceId;
  return ReplyKind::None;
}

DeviceReply ParseReply(QByteArrayView text) {
  const std::optional<std::int32_t> code = DecimalValue(text);
  if (!code) return {ReplyKind::Malformed, 0};
  return {KindOf(*code), *code};
}

bool IsCompleteCode(QByteArrayView text) {
  if (text.size() != 4 || text[0] == '0') return false;
  const std::optional<std::int32_t> code = DecimalValue(text);
  return code && KindOf(*code) != ReplyKind::None;
}

QString RowAddressText(std::int32_t address) {
  return QStringLiteral("0x") + QString::number(address, 16).toUpper();
}

}  // namespace sonabrik
