#include "tools/pagoctl/pagoctl_options.h"

#include <CLI/CLI.hpp>

#include <charconv>
#include <exception>
#include <sstream>

namespace pagora {
namespace {

constexpr const char* kExitCodes =
    "Exit codes:\n"
    "  0    done\n"
    "  1    the server refused a command (its reply text is shown)\n"
    "  2    wrong command line, or no password\n"
    "  3    the server refused the logon\n"
    "  4    no connection, connection lost, or no answer in time\n"
    "  5    an input file could not be read or an output file not written\n"
    "  6    not available from this server (yet)\n"
    "  130  stopped by Ctrl-C or SIGTERM (a watch stopped so ends with 0)\n"
    "\n"
    "The password comes from --password-file, else from PAGORA_PASSWORD, else from a\n"
    "prompt on the terminal. It is never taken from the command line.";

bool ParseHex3(std::string_view text, std::uint32_t& page) {
  if (text.size() != 3) return false;
  std::uint32_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  if (ec != std::errc{} || end != text.data() + text.size()) return false;
  if (value < 0x100 || value > 0x8FF) return false;
  page = value;
  return true;
}

}  // namespace

std::optional<PageArgument> ParsePageArgument(std::string_view text) {
  PageArgument argument;
  const std::size_t dot = text.find('.');
  if (!ParseHex3(text.substr(0, dot), argument.page_number)) return std::nullopt;
  if (dot == std::string_view::npos) return argument;
  const std::string_view sub = text.substr(dot + 1);
  std::uint32_t index = 0;
  const auto [end, ec] = std::from_chars(sub.data(), sub.data() + sub.size(), index, 10);
  if (sub.empty() || ec != std::errc{} || end != sub.data() + sub.size()) return std::nullopt;
  argument.subpage_index = index;
  return argument;
}

ParseOutcome ParsePagoctlArguments(const std::vector<std::string>& args, PagoctlOptions& o) {
  ParseOutcome outcome;
  CLI::App app{"pagoctl: writes, reads and removes the pages of a running pagorad", "pagoctl"};
  app.footer(kExitCodes);
  app.require_subcommand(1);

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

  auto* get = app.add_subcommand("get", "Read one page set back as .tti");
  get->add_option("PAGE", page_text, "Page number, such as 1a0")->required();
  get->add_option("-o,--output", o.output_file,
                  "File to write (.tti, or .ttx for a page file); default standard output");

  auto* rm = app.add_subcommand("rm", "Remove a page set, or one subpage of it");
  rm->add_option("PAGE[.SUB]", page_text,
                 "Page number, such as 1a0; with .SUB only the subpage at that index (from 0)")
      ->required();
  rm->add_flag("--renumber", o.renumber, "Renumber the subpages left after removing one");

  app.add_subcommand("list", "List the pages in the carousel");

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

  std::vector<const char*> argv;
  argv.reserve(args.size());
  for (const std::string& a : args) argv.push_back(a.c_str());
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
  if (rm->parsed()) o.command = PagoctlCommand::kRemove;
  if (app.got_subcommand("list")) o.command = PagoctlCommand::kList;
  if (watch->parsed()) o.command = PagoctlCommand::kWatch;
  if (interrupt->parsed()) o.command = PagoctlCommand::kInterrupt;
  if (config->parsed()) o.command = PagoctlCommand::kConfig;
  if (rap->parsed()) o.command = PagoctlCommand::kRap;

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
  if (o.command != PagoctlCommand::kList && o.user.empty()) {
    return usage_error("A user name is needed: -u USER");
  }
  outcome.run = true;
  return outcome;
}

}  // namespace pagora
