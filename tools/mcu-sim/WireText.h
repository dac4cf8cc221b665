#pragma once

#include <optional>
#include <string>
#include <string_view>

// Bytes on the line as text: what a reply looks like, and how control lines and the log spell bytes.
namespace mcusim {

// `number` in decimal with leading zeros up to `pad` digits, CR LF after it if `crlf`.
std::string ReplyText(int number, int pad, bool crlf);
// What a disturbed line delivers instead of an answer: starts like one, but is no number.
std::string GarbageText(bool crlf);

// Resolves \r \n \t \\ and \xHH; empty on any other escape.
std::optional<std::string> Unescape(std::string_view text);
// `bytes` quoted, with quotes, backslashes and anything unprintable as \xHH.
std::string Printable(std::string_view bytes);

}  // namespace mcusim
