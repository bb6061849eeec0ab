// ConsoleFileLogDevice: the log output that writes one line per message to the standard
// error stream and/or appends it to the log file, e.g.
//   05/03-2001 14:07:09 Error   (Communication): LINK1: Listen error: Address in use
// The message text comes from the message text file (LogDevice::MessageText); without
// one the line shows the message number. The log file is opened and closed for every
// line; a file grown beyond the size limit is cut first to the whole lines among its
// last keep-size bytes, through a temporary file in the program directory. A new log
// file is made readable by its owner and group only (0640).
//
// Write is called by the registry under its lock (any thread); the constructor and
// destructor belong to the thread that owns the outputs (the main thread).
#pragma once

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <string_view>

#include "app/log_device.h"
#include "messages/message_catalogue.h"

namespace pagora {

class ConsoleFileLogDevice final : public LogDevice {
 public:
  static constexpr std::uint32_t kDefaultSizeLimit = 500000;
  static constexpr std::uint32_t kDefaultKeepSize = 250000;
  static constexpr int kTemporaryFileAttempts = 1000;

  // Not registered yet: the owner registers it (LogDevice::Register). `file_name` is
  // taken against the current directory when relative; the temporary file of a cut is
  // made in `program_directory` (the current directory when empty).
  ConsoleFileLogDevice(bool console, bool file, std::string file_name = "log.txt",
                       std::string program_directory = {},
                       std::uint32_t size_limit = kDefaultSizeLimit,
                       std::uint32_t keep_size = kDefaultKeepSize);
  ~ConsoleFileLogDevice() override;

  void Write(const LogMessage& message) override;

  // The line without its line end, with the current local time of Clock::Now().
  // Call under the registry lock (from Write) or with no device registered.
  static std::string FormatLine(const LogMessage& message);
  // "Success", "Info   ", "Warning" or "Error  "; kFromId is resolved from the id.
  static std::string_view TypeName(EventType type, std::uint32_t message_id);
  // The directory (with "/" added unless it ends in "/" or "\"), seven base-36 digits of
  // the time in seconds, "~.", and three base-36 digits of the random number.
  static std::string TemporaryFileName(std::string_view directory, std::int64_t seconds,
                                       std::uint32_t random);

  bool console() const { return console_; }
  bool file() const { return file_; }
  const std::string& file_name() const { return file_name_; }

 private:
  void AppendToFile(std::string_view line);
  // Replaces the log file by the whole lines of its last keep_size_ bytes. False leaves
  // it as it was.
  bool CutLogFile(std::uint64_t size);
  // Creates a new temporary file in the program directory; nullptr after
  // kTemporaryFileAttempts names that all exist or cannot be created.
  std::FILE* CreateTemporaryFile(std::string& name);

  bool console_ = false;
  bool file_ = false;
  std::string file_name_;
  std::string program_directory_;
  std::uint32_t size_limit_ = kDefaultSizeLimit;
  std::uint32_t keep_size_ = kDefaultKeepSize;
  std::minstd_rand random_;
};

}  // namespace pagora
