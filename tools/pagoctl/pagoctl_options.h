// The command line of pagoctl, parsed with CLI11 into PagoctlOptions, and the exit
// codes that scripts rely on. Parsing never exits the program and lets no exception
// out: it returns what main should do. Any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pagora {

// Exit codes of pagoctl (also listed in its --help and in docs/pagoctl.md).
enum class PagoctlExit : int {
  kOk = 0,
  kRefused = 1,       // the server refused a command (or a configuration command failed)
  kUsage = 2,         // wrong command line, or no password to be had
  kLogonRefused = 3,  // the server refused the logon
  kConnection = 4,    // no connection, the connection was lost, or no answer in time
  kFile = 5,          // an input file could not be read or an output file not written
  kNotAvailable = 6,  // the server does not offer what was asked (yet)
  kStopped = 130,     // stopped by SIGINT or SIGTERM (not for watch, which ends with 0)
};

constexpr int ExitValue(PagoctlExit e) {
  return static_cast<int>(e);
}

enum class PagoctlCommand {
  kPut,
  kGet,      // a page set
  kGetItem,  // a configuration item
  kSet,
  kRemove,
  kList,
  kTree,
  kUsers,
  kWatch,
  kInterrupt,
  kConfig,
  kRap,
  kSubtitles,
};

enum class UsersAction { kList, kAdd, kRemove, kPassword };

// A page argument: "1a0" (a page set) or "1a0.2" (subpage index 2, counted from 0).
struct PageArgument {
  std::uint32_t page_number = 0;
  std::optional<std::uint32_t> subpage_index;
};
// Three hexadecimal digits, magazine 1 to 8, optionally "." and a decimal subpage
// index; nullopt for anything else.
std::optional<PageArgument> ParsePageArgument(std::string_view text);

struct PagoctlOptions {
  std::string host = "127.0.0.1";
  std::uint16_t port = 5010;  // the shipped pagorad.ini's editorial link
  std::string user;
  std::string password_file;
  std::uint32_t timeout_ms = 30000;
  bool quiet = false;  // no progress lines

  PagoctlCommand command = PagoctlCommand::kPut;
  std::vector<std::string> files;  // put, interrupt
  bool atomic = false;             // put: one transaction
  PageArgument page;               // get, rm
  std::string output_file;         // get: empty for standard output
  bool renumber = false;           // rm of a subpage
  std::string directory;           // watch
  std::uint32_t interval_ms = 1000;
  std::string config_text;  // config
  std::string item_path;    // get of an item; tree: the group to start from ("Main")
  std::string set_text;     // set: "PATH=VALUE"
  // users: what to do, with which user, and where the new user's password comes from.
  UsersAction users_action = UsersAction::kList;
  std::string user_name;
  std::string new_password_file;
  // rap: the service, the packet file ("-": standard input), packets per second, packets
  // per Write, and the RAP server's port.
  std::string rap_service;
  std::string rap_file;
  std::uint32_t rap_rate = 50;
  std::uint32_t rap_batch = 10;
  std::uint16_t rap_port = 5011;
  // subtitles: the file, the Newfor link it plays to, the page, the language (ISO 639-2,
  // empty: the link's own) and where in the file to start.
  std::string subtitle_file;
  std::string subtitle_host = "127.0.0.1";
  std::uint16_t subtitle_port = 5570;
  std::uint32_t subtitle_page = 0x888;
  std::string subtitle_language;
  std::uint32_t subtitle_start_ms = 0;
};

struct ParseOutcome {
  bool run = false;  // false: print `text` and exit with `exit_code`
  int exit_code = 0;
  std::string text;  // help, or the error with a hint
  bool text_is_error = false;
};

// A user name that a configuration path can carry and pagorad.ini can keep: not empty,
// no ".", ":", "=" (they end a path element), "]" or control characters, and no blanks
// at its ends (the server drops them). Empty when fine, else why not.
std::string UserNameProblem(std::string_view name);

// args[0] is the program name.
ParseOutcome ParsePagoctlArguments(const std::vector<std::string>& args, PagoctlOptions& options);

}  // namespace pagora
