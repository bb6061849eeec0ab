#include "tools/pagoctl/pagoctl_options.h"

#include <CLI/CLI.hpp>

#include <charconv>
#include <exception>
#include <sstream>

#include "base/config_command.h"
#include "base/text.h"
#include "subtitles/subtitle_page.h"
#include "teletext/page_number.h"
#include "tools/pagoctl/subtitle_file.h"

namespace pagora {
namespace {

constexpr const char* kExitCodes =
    "Exit codes:\n"
    "  0    done\n"
    "  1    the server refused a command (its reply text is shown); for configuration\n"
    "       commands a refusal text such as \"Unknown item\" or \"Write access denied\",\n"
    "       and for set any reply but \"Complete\"\n"
    "  2    wrong command line, or no password\n"
    "  3    the server refused the logon\n"
    "  4    no connection, connection lost, or no answer in time\n"
    "  5    an input file could not be read or an output file not written\n"
    "  6    not available from this server (it has no configuration commands)\n"
    "  130  stopped by Ctrl-C or SIGTERM (a watch stopped so ends with 0)\n"
    "\n"
    "The password comes from --password-file, else from PAGORA_PASSWORD, else from a\n"
    "prompt on the terminal. It is never taken from the command line. The password of\n"
    "a new user (users add, users passwd) comes the same way from --new-password-file,\n"
    "PAGORA_NEW_PASSWORD or a prompt.";

bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// "99", "1a0", "1000.2": hexadecimal digits, perhaps with ".digits". No configuration
// item is named so, so such an argument of get is meant as a page.
bool LooksLikePage(std::string_view text) {
  const std::size_t dot = text.find('.');
  const std::string_view page = text.substr(0, dot);
  if (page.empty() || page.size() > 4) return false;
  for (char c : page) {
    if (!IsHexDigit(c)) return false;
  }
  if (dot == std::string_view::npos) return true;
  for (char c : text.substr(dot + 1)) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

// A SET command whose last path element is named "Password" in any letter case: the
// server's hidden items (the users' passwords) are all so named, and a path finds an item
// only by the item's own name in its last element.
bool SetsPassword(std::string_view text) {
  const std::optional<ConfigCommand> command = ConfigCommand::Parse(text);
  if (!command || command->code != ConfigCommandCode::kSet) return false;
  const std::string_view last = command->path.back();
  return EqualsIgnoringCase(last.substr(0, last.find(' ')), "Password");
}

std::string UserNameProblem(std::string_view name) {
  if (name.empty()) return "a user name is needed";
  if (Trim(name) != name) return "a user name cannot begin or end with a blank";
  for (char c : name) {
    if (c == '.' || c == ':' || c == '=') {
      return "a user name cannot hold \".\", \":\" or \"=\": they divide a configuration path";
    }
    if (c == ']') return "a user name cannot hold \"]\": pagorad.ini could not keep the user";
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
      return "a user name cannot hold control characters";
    }
  }
  return {};
}

std::optional<PageArgument> ParsePageArgument(std::string_view text) {
  PageArgument argument;
  const std::size_t dot = text.find('.');
  const std::optional<std::uint32_t> page = ParsePageNumber(text.substr(0, dot));
  if (!page) return std::nullopt;
  argument.page_number = *page;
  if (dot == std::string_view::npos) return argument;
  const std::string_view sub = text.substr(dot + 1);
  const std::optional<std::uint32_t> index = ParseWholeNumber<std::uint32_t>(sub);
  if (!index) return std::nullopt;
  argument.subpage_index = *index;
  return argument;
}

namespace {

// The option of `app` (or of an option group in it) that the argument names ("--port",
// "--port=1", "-p"), or null; `attached` tells whether its value is part of the argument.
const CLI::Option* NamedOption(const CLI::App& app, const std::string& argument, bool& attached) {
  attached = false;
  if (argument.size() < 2 || argument[0] != '-') return nullptr;
  if (argument[1] == '-') {
    const std::size_t eq = argument.find('=');
    attached = eq != std::string::npos;
    return app.get_option_no_throw(argument.substr(0, eq));
  }
  attached = argument.size() > 2;  // "-p5010"
  return app.get_option_no_throw(argument.substr(0, 2));
}

// Options of the sub-command written before its name are moved behind it, so that every
// option may stand anywhere on the command line ("pagoctl --rap-port 6411 rap x.t42").
std::vector<std::string> OptionsAnywhere(const CLI::App& app, const std::vector<std::string>& args) {
  const CLI::App* sub = nullptr;
  std::size_t sub_at = 0;
  for (std::size_t i = 1; i < args.size() && sub == nullptr; ++i) {
    const std::string& a = args[i];
    if (a == "--") break;
    bool attached = false;
    if (const CLI::Option* option = NamedOption(app, a, attached)) {
      if (!attached && option->get_expected_min() > 0) ++i;  // its value
      continue;
    }
    if (!a.empty() && a[0] == '-') continue;
    for (const CLI::App* candidate : app.get_subcommands([](const CLI::App*) { return true; })) {
      if (candidate->get_name() == a) {
        sub = candidate;
        sub_at = i;
      }
    }
  }
  if (sub == nullptr) return args;
  std::vector<std::string> front{args.front()}, moved;
  for (std::size_t i = 1; i < sub_at; ++i) {
    bool attached = false;
    const CLI::Option* global = NamedOption(app, args[i], attached);
    const CLI::Option* own = global == nullptr ? NamedOption(*sub, args[i], attached) : nullptr;
    std::vector<std::string>& to = own != nullptr ? moved : front;
    to.push_back(args[i]);
    const CLI::Option* option = own != nullptr ? own : global;
    if (option != nullptr && !attached && option->get_expected_min() > 0 && i + 1 < sub_at) {
      to.push_back(args[++i]);
    }
  }
  front.push_back(args[sub_at]);
  front.insert(front.end(), moved.begin(), moved.end());
  front.insert(front.end(), args.begin() + static_cast<std::ptrdiff_t>(sub_at) + 1, args.end());
  return front;
}

}  // namespace

ParseOutcome ParsePagoctlArguments(const std::vector<std::string>& args, PagoctlOptions& o) {
  ParseOutcome outcome;
  CLI::App app{"pagoctl: writes, reads and removes the pages of a running pagorad", "pagoctl"};
  app.footer(kExitCodes);
  app.require_subcommand(1);
  // The program's own options may follow the sub-command (they fall through to it).
  app.fallthrough();

  app.add_option("-H,--host", o.host, "Host of pagorad's editorial (NET) link")
      ->envname("PAGORA_HOST")
      ->capture_default_str();
  app.add_option("-p,--port", o.port, "Port of that link")
      ->envname("PAGORA_PORT")
      ->capture_default_str();
  app.add_option("-u,--user", o.user, "User name to log on with")->envname("PAGORA_USER");
  app.add_option("--password-file", o.password_file, "File whose first line is the password");
  app.add_option("--timeout", o.timeout_ms, "Milliseconds to wait for each answer")
      ->check(CLI::Range(100u, 3600000u))
      ->capture_default_str();
  app.add_flag("-q,--quiet", o.quiet, "No progress lines on standard error");

  std::string page_text;
  auto* put = app.add_subcommand("put", "Write the page sets of .tti or page files (Page???.ttx)");
  put->add_option("FILE", o.files, "Files to write")->required();
  put->add_flag("--atomic", o.atomic, "All files in one transaction: all or nothing goes on air");

  auto* get = app.add_subcommand(
      "get", "Read one page set back as .tti, or the value of a configuration item");
  get->add_option("PAGE|ITEM", page_text,
                  "Page number, such as 1a0; anything else is an item path, such as "
                  "'Teletext.Page Lines'")
      ->required();
  get->add_option("-o,--output", o.output_file,
                  "File to write (.tti, or .ttx for a page file); default standard output");

  auto* set = app.add_subcommand("set", "Set a configuration item; exit 1 unless \"Complete\"");
  set->add_option("PATH=VALUE", o.set_text, "Such as 'Teletext.Row 0=P%ppp %hh:%mm' (one argument)")
      ->required();

  auto* rm = app.add_subcommand("rm", "Remove a page set, or one subpage of it");
  rm->add_option("PAGE[.SUB]", page_text,
                 "Page number, such as 1a0; with .SUB only the subpage at that index (from 0)")
      ->required();
  rm->add_flag("--renumber", o.renumber, "Renumber the subpages left after removing one");

  app.add_subcommand("list", "List the pages in the carousel with their subpage counts");

  auto* tree = app.add_subcommand(
      "tree", "Print the configuration tree with types, values and descriptions");
  tree->add_option("GROUP", o.item_path,
                   "Group to start from, such as Teletext or Users.Editor (default: all)");

  auto* users = app.add_subcommand("users", "List, add and remove users, and give them passwords");
  users->require_subcommand(1);
  auto* users_list = users->add_subcommand("list", "List the users");
  auto* users_add = users->add_subcommand(
      "add", "Add a user with the default rights and a password read as for the logon");
  users_add->add_option("NAME", o.user_name, "Name of the new user")->required();
  auto* users_rm = users->add_subcommand("rm", "Remove a user (the name as it is spelled)");
  users_rm->add_option("NAME", o.user_name, "Name of the user")->required();
  auto* users_passwd = users->add_subcommand("passwd", "Give a user a new password");
  users_passwd->add_option("NAME", o.user_name, "Name of the user")->required();
  for (CLI::App* sub : {users_add, users_passwd}) {
    sub->add_option("--new-password-file", o.new_password_file,
                    "File whose first line is the user's new password");
  }

  auto* watch = app.add_subcommand(
      "watch", "Keep a folder of .tti files on air: write changed files, remove deleted ones");
  watch->add_option("DIR", o.directory, "Folder to watch")
      ->required()
      ->check(CLI::ExistingDirectory);
  watch->add_option("--interval", o.interval_ms, "Milliseconds between two looks at the folder")
      ->check(CLI::Range(100u, 3600000u))
      ->capture_default_str();

  auto* interrupt = app.add_subcommand(
      "interrupt", "Write page sets with the interrupt flag: into the carousel and sent at once");
  interrupt->add_option("FILE", o.files, "Files to write")->required();

  auto* config =
      app.add_subcommand("config", "Send a configuration command, such as 'GET Teletext'");
  config->add_option("COMMAND", o.config_text, "The command text (one argument)")->required();

  auto* rap = app.add_subcommand(
      "rap", "Stream a file of 42-byte packets (T42) into a RAP service at a given rate");
  rap->add_option("SERVICE", o.rap_service, "RAP service name")->required();
  rap->add_option("FILE", o.rap_file, "Packet file, or - for standard input")->required();
  rap->add_option("--rate", o.rap_rate, "Packets per second")
      ->check(CLI::Range(1u, 100000u))
      ->capture_default_str();
  rap->add_option("--batch", o.rap_batch, "Packets per Write (below the service's buffer size)")
      ->check(CLI::Range(1u, 5000u))
      ->capture_default_str();
  rap->add_option("--rap-port", o.rap_port, "Port of pagorad's RAP server")
      ->envname("PAGORA_RAP_PORT")
      ->capture_default_str();

  auto* subtitles = app.add_subcommand(
      "subtitles", "Play a subtitle file (.srt, .vtt) out in time over a Newfor link");
  subtitles->add_option("FILE", o.subtitle_file, "SubRip (.srt) or WebVTT (.vtt) file")
      ->required();
  subtitles->add_option("--host", o.subtitle_host, "Host of pagorad's Newfor link")
      ->capture_default_str();
  subtitles->add_option("--port", o.subtitle_port, "Port of that link")->capture_default_str();
  std::string subtitle_page = "888";
  subtitles->add_option("--page", subtitle_page, "Subtitle page")->capture_default_str();
  subtitles->add_option("--language", o.subtitle_language,
                        "ISO 639-2 language code, such as eng or ger (default: the link's)");
  std::string start_at;
  subtitles->add_option("--start-at", start_at,
                        "Start this far into the file: 00:01:30,000 or seconds");

  const std::vector<std::string> ordered = OptionsAnywhere(app, args);
  std::vector<const char*> argv;
  argv.reserve(ordered.size());
  for (const std::string& a : ordered) argv.push_back(a.c_str());
  try {
    app.parse(static_cast<int>(argv.size()), argv.data());
  } catch (const CLI::ParseError& e) {
    std::ostringstream out;
    std::ostringstream err;
    const int code = app.exit(e, out, err);
    outcome.run = false;
    if (code == 0) {  // --help
      outcome.exit_code = ExitValue(PagoctlExit::kOk);
      outcome.text = out.str();
    } else {
      outcome.exit_code = ExitValue(PagoctlExit::kUsage);
      outcome.text = err.str();
      outcome.text_is_error = true;
    }
    return outcome;
  } catch (const std::exception& e) {
    outcome.exit_code = ExitValue(PagoctlExit::kUsage);
    outcome.text = std::string(e.what()) + "\n";
    outcome.text_is_error = true;
    return outcome;
  }

  auto usage_error = [&](std::string text) {
    outcome.run = false;
    outcome.exit_code = ExitValue(PagoctlExit::kUsage);
    outcome.text = std::move(text) + "\nRun with --help for more information.\n";
    outcome.text_is_error = true;
    return outcome;
  };

  if (put->parsed()) o.command = PagoctlCommand::kPut;
  if (get->parsed()) o.command = PagoctlCommand::kGet;
  if (set->parsed()) o.command = PagoctlCommand::kSet;
  if (tree->parsed()) o.command = PagoctlCommand::kTree;
  if (users->parsed()) {
    o.command = PagoctlCommand::kUsers;
    if (users_list->parsed()) o.users_action = UsersAction::kList;
    if (users_add->parsed()) o.users_action = UsersAction::kAdd;
    if (users_rm->parsed()) o.users_action = UsersAction::kRemove;
    if (users_passwd->parsed()) o.users_action = UsersAction::kPassword;
  }
  if (rm->parsed()) o.command = PagoctlCommand::kRemove;
  if (app.got_subcommand("list")) o.command = PagoctlCommand::kList;
  if (watch->parsed()) o.command = PagoctlCommand::kWatch;
  if (interrupt->parsed()) o.command = PagoctlCommand::kInterrupt;
  if (config->parsed()) o.command = PagoctlCommand::kConfig;
  if (rap->parsed()) o.command = PagoctlCommand::kRap;
  if (subtitles->parsed()) o.command = PagoctlCommand::kSubtitles;

  if (o.command == PagoctlCommand::kGet && !LooksLikePage(page_text)) {
    if (Trim(page_text).empty()) return usage_error("get needs a page number or an item path");
    if (!o.output_file.empty()) return usage_error("-o goes with a page number");
    o.command = PagoctlCommand::kGetItem;
    o.item_path = page_text;
  }
  constexpr std::string_view kPasswordOnCommandLine =
      "A password on the command line would be seen by every user of the machine: "
      "use users passwd NAME";
  if (o.command == PagoctlCommand::kSet) {
    const std::size_t equals = o.set_text.find('=');
    if (equals == std::string::npos || Trim(o.set_text.substr(0, equals)).empty()) {
      return usage_error("set takes one argument PATH=VALUE, such as 'Teletext.Framing Code=39'");
    }
    if (SetsPassword("SET " + o.set_text)) return usage_error(std::string(kPasswordOnCommandLine));
  }
  if (o.command == PagoctlCommand::kConfig && SetsPassword(o.config_text)) {
    return usage_error(std::string(kPasswordOnCommandLine));
  }
  if (o.command == PagoctlCommand::kTree && o.item_path.empty()) o.item_path = "Main";
  if (o.command == PagoctlCommand::kUsers && o.users_action != UsersAction::kList) {
    if (const std::string problem = UserNameProblem(o.user_name); !problem.empty()) {
      return usage_error("Not a user name: " + problem);
    }
  }
  if (o.command == PagoctlCommand::kGet || o.command == PagoctlCommand::kRemove) {
    const std::optional<PageArgument> page = ParsePageArgument(page_text);
    if (!page) return usage_error("Not a page number: " + page_text);
    if (o.command == PagoctlCommand::kGet && page->subpage_index) {
      return usage_error("get reads a whole page set: give the page number without .SUB");
    }
    o.page = *page;
  }
  if (o.renumber && (o.command != PagoctlCommand::kRemove || !o.page.subpage_index)) {
    return usage_error("--renumber goes with rm PAGE.SUB");
  }
  if (o.command == PagoctlCommand::kSubtitles) {
    // A Newfor link has no logon: no user is needed.
    const std::optional<std::uint32_t> page = ParsePageNumber(subtitle_page);
    if (page) o.subtitle_page = *page;
    if (!page || (o.subtitle_page & 0xFF) == 0xFF) {
      return usage_error("Not a subtitle page: " + subtitle_page + " (100 to 8FE)");
    }
    if (!o.subtitle_language.empty() && !CountryOfLanguage(o.subtitle_language)) {
      return usage_error("Not a language with a teletext character set: " + o.subtitle_language +
                         " (ISO 639-2, such as eng, ger, fre, swe, ita, spa)");
    }
    if (!start_at.empty()) {
      const std::optional<std::uint32_t> seconds = ParseWholeNumber<std::uint32_t>(start_at);
      if (seconds && *seconds < 3600000) {
        o.subtitle_start_ms = *seconds * 1000;
      } else if (!ParseCueTime(start_at, o.subtitle_start_ms)) {
        return usage_error("Not a time: " + start_at + " (such as 00:01:30,000, or seconds)");
      }
    }
    outcome.run = true;
    return outcome;
  }
  if (o.user.empty()) {
    return usage_error("A user name is needed: -u USER");
  }
  outcome.run = true;
  return outcome;
}

}  // namespace pagora
