// One user of the editorial links and the RAP server: the name it logs on with, its
// enciphered password, the five page-range rights, the two configuration flags and the
// RAP services it may open, plus the text forms of these lists that the user items and
// pagorad.ini use.
//
// Records live in the UserDatabase at a fixed address: connections keep a pointer to
// their user's record and read the rights from it at every check, so the record can be
// neither copied nor moved. Main thread only, like the database.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "teletext/sequence.h"

namespace pagora {

struct UserRecord {
  static constexpr std::uint8_t kMayWriteConfiguration = 1;  // flag bit 0
  static constexpr std::uint8_t kMayReadConfiguration = 2;   // flag bit 1

  UserRecord() = default;
  explicit UserRecord(std::string user_name) : name(std::move(user_name)) {}
  UserRecord(const UserRecord&) = delete;
  UserRecord& operator=(const UserRecord&) = delete;

  bool MayWriteConfiguration() const { return (flags & kMayWriteConfiguration) != 0; }
  bool MayReadConfiguration() const { return (flags & kMayReadConfiguration) != 0; }
  // True when the list of RAP services holds this name (letter case ignored) or "*".
  bool MayOpenRapService(std::string_view service) const;
  void SetFlag(std::uint8_t bit, bool on) {
    flags = static_cast<std::uint8_t>(on ? (flags | bit) : (flags & ~bit));
  }

  // Reads a page-range list such as "310-319, 330,340-34f": hexadecimal numbers in
  // either letter case, blanks skipped before a number, "-" directly after the first
  // number of a range, "," between ranges. Reading stops without error at the first
  // character that does not fit (so a blank before "-" or "," ends it); the ranges read
  // up to there form the list. A range whose "-" is not followed by a number is not
  // taken. Numbers beyond 32 bits saturate at FFFFFFFF.
  static Sequence ParsePageRanges(std::string_view text);
  // "100-8fe,9a0": lowercase hexadecimal without leading zeros, a range of one number
  // as that number, no blanks.
  static std::string PrintPageRanges(const Sequence& ranges);
  // Reads a list of RAP service names such as "Data, Subtitles": names separated by
  // ",", blanks at both ends of each name dropped, empty names skipped. "*" stands for
  // every service.
  static std::vector<std::string> ParseServiceNames(std::string_view text);
  // "Data,Subtitles": the names joined by "," without blanks.
  static std::string PrintServiceNames(const std::vector<std::string>& names);

  std::string name;      // as first given; compared without regard to case
  std::string password;  // enciphered (lowercase hexadecimal), or empty for none
  Sequence can_write_pages;
  Sequence can_read_pages;
  Sequence can_delete_pages;
  Sequence can_set_default_page_timing_for;
  Sequence can_set_page_timing_for;
  std::uint8_t flags = 0;
  // The RAP services the user may open a session on; "*" for all, empty for none.
  std::vector<std::string> can_open_rap_services;
};

}  // namespace pagora
