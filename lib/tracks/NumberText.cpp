#include "tracks/NumberText.h"

#include <charconv>
#include <cmath>
#include <string>

namespace sonabrik {

namespace {

// The digits of |value| rounded to `decimals` places, without the point: "1250" for 12.5 and 2. None
// for a value that is not finite.
std::optional<std::string> RoundedDigits(double value, int decimals) {
  if (!std::isfinite(value)) return std::nullopt;
  // std::to_chars is locale-free and gives the shortest exact round-trip text; the C library's printf
  // family would follow the locale Qt sets from the system.
  char buf[400];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, std::fabs(value), std::chars_format::fixed);
  if (ec != std::errc()) return std::nullopt;
  std::string digits(buf, end);

  std::string whole = digits, fraction;
  if (const auto dot = digits.find('.'); dot != std::string::npos) {
    whole = digits.substr(0, dot);
    fraction = digits.substr(dot + 1);
  }
  const bool roundUp = fraction.size() > static_cast<size_t>(decimals) && fraction[decimals] >= '5';
  fraction.resize(decimals, '0');

  // Propagate the carry through the kept digits, right to left.
  std::string kept = whole + fraction;
  if (roundUp) {
    int i = static_cast<int>(kept.size()) - 1;
    for (; i >= 0 && kept[i] == '9'; --i) kept[i] = '0';
    if (i >= 0)
      ++kept[i];
    else
      kept.insert(kept.begin(), '1');
  }
  return kept;
}

}  // namespace

qint64 HundredthsOf(double seconds) {
  if (!(seconds > 0)) return 0;
  const std::optional<std::string> kept = RoundedDigits(seconds, 2);
  // Nine whole digits at most, as ParseHundredths takes them.
  if (!kept || kept->size() > 11) return 0;
  return std::stoll(*kept);
}

QString FormatFixed(double value, int decimals) {
  const std::optional<std::string> rounded = RoundedDigits(value, decimals);
  if (!rounded) return QStringLiteral("0");
  const std::string& kept = *rounded;
  std::string text = kept.substr(0, kept.size() - decimals);
  if (decimals > 0) text += '.' + kept.substr(kept.size() - decimals);

  const bool isZero = text.find_first_not_of("0.") == std::string::npos;
  if (value < 0 && !isZero) text.insert(text.begin(), '-');
  return QString::fromLatin1(text);
}

std::optional<qint64> ParseHundredths(const QString& text) {
  const qsizetype dot = text.size() - 3;
  // Up to nine whole digits (31 years): a sum over a list of millions of rows still fits.
  if (dot < 1 || dot > 9 || text[dot] != u'.') return std::nullopt;
  qint64 hundredths = 0;
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (i == dot) continue;
    if (text[i] < u'0' || text[i] > u'9') return std::nullopt;
    hundredths = hundredths * 10 + (text[i].unicode() - u'0');
  }
  return hundredths;
}

QString FormatHundredths(qint64 hundredths) {
  return QString::number(hundredths / 100) + u'.' + QString::number(hundredths % 100).rightJustified(2, u'0');
}

}  // namespace sonabrik
