// File streams that keep the sharing rules of the configuration and repository files
// between processes: a file being read may be read by others but not written; a file
// being written may not be opened by anybody else. Each stream belongs to one thread.
//
// The rules are kept with advisory locks (flock): a Shared_ifstream holds a shared
// lock, a Shared_ofstream an exclusive one, and opening fails at once, without
// waiting, when the lock conflicts. Only programs that lock too are kept out; a
// plain open() elsewhere is not. Locks belong to the open file, so two streams in one
// process keep each other out as two processes would.
#pragma once

#include <fstream>
#include <ios>
#include <string>

namespace pagora {

class Shared_ifstream : public std::ifstream {
 public:
  Shared_ifstream() = default;
  // Opens at once; check is_open() or the stream state.
  explicit Shared_ifstream(const std::string& path, std::ios::openmode mode = std::ios::in);
  ~Shared_ifstream() override;

  // Opens an existing file for reading. False (and the stream failed) when the file is
  // missing, cannot be read, is being written through a Shared_ofstream, or this
  // stream is already open.
  bool open(const std::string& path, std::ios::openmode mode = std::ios::in);
  // Closes the stream and gives up the lock.
  void close();

 private:
  int lock_fd_ = -1;
};

class Shared_ofstream : public std::ofstream {
 public:
  Shared_ofstream() = default;
  explicit Shared_ofstream(const std::string& path, std::ios::openmode mode = std::ios::out);
  ~Shared_ofstream() override;

  // Creates the file or truncates it, for writing only. False (and the stream failed)
  // when it cannot be opened, when any Shared_ifstream or Shared_ofstream has it open
  // (the file is then left untouched), or this stream is already open. std::ios::app
  // appends instead of truncating.
  bool open(const std::string& path, std::ios::openmode mode = std::ios::out);
  // Flushes and closes the stream, then gives up the lock, so that a reader never
  // finds the file half written.
  void close();

 private:
  int lock_fd_ = -1;
};

}  // namespace pagora
