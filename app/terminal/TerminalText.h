// What the terminal download says on standard error, and how its errors read there.
#pragma once

#include <QString>

#include <cstdio>

namespace sonabrik {

inline void Say(const QString& text) {
  std::fputs(text.toLocal8Bit().constData(), stderr);
  std::fflush(stderr);
}

// An error as the window's box would show it: its caption, then its text.
inline void SayError(const char* caption, const QString& text) {
  Say(QString::fromLatin1(caption) + QStringLiteral(": ") + text + QLatin1Char('\n'));
}

}  // namespace sonabrik
