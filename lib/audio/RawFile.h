#pragma once

#include <QString>

#include <sndfile.h>

#include <cstddef>
#include <cstdint>

// The files the decoders read, as the system's descriptors: the one place where POSIX and Windows part
// ways, in RawFile_unix.cpp and RawFile_win.cpp as CMake picks. A descriptor is an int on both.
namespace sonabrik {

// A read-only descriptor of `path` (any Unicode name), or -1. Only a regular file is opened: a FIFO or
// a device would block or never end, so they are refused without waiting.
int OpenRegularFile(const QString& path);
void CloseRawFile(int fd);

// Up to `bytes` from where the file stands, which moves past them; 0 at the end, below 0 on an error.
long ReadRawFile(int fd, void* out, std::size_t bytes);
// Up to `bytes` from `at`; where the file stands does not move.
long ReadRawFileAt(int fd, void* out, std::size_t bytes, std::int64_t at);
// Moves to `offset` from SEEK_SET, SEEK_CUR or SEEK_END; the new place, or -1 and the file stays put.
std::int64_t SeekRawFile(int fd, std::int64_t offset, int whence);
// Bytes in the file, or -1.
std::int64_t RawFileSize(int fd);

// libsndfile reading `path`, which is opened as OpenRegularFile opens it; null when it cannot be.
SNDFILE* OpenSndfile(const QString& path, SF_INFO* info);

}  // namespace sonabrik
