// astet-term: an editing terminal on an ASTET serial link, to check a link by hand and
// for the tests. It logs on, sends pages from .tti files, reads pages back into .tti
// files, deletes pages and runs configuration commands.
//
//   astet-term -d /dev/ttyUSB0 -u editor put P100.tti
//   astet-term -d /dev/pts/4 -u editor get 100 -o back.tti
//   astet-term -d /dev/pts/4 -u editor rm 100.2 --nor
//   astet-term -d /dev/pts/4 -u editor config 'GET Teletext.Page Lines'
//
// The password comes from --password-file or PAGORA_PASSWORD. Exit codes: 0 success,
// 1 the inserter refused (its result line is printed), 2 usage or file error, 3 link
// error (no answer, line closed, too many retransmissions, or an answer that echoes
// another command than the one sent: the link is out of step).
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "base/text.h"
#include "repository/tti_page_format.h"
#include "teletext/multi_ttx_transmit_page.h"
#include "tools/astet_term/astet_terminal.h"
#include "tools/config_refusal.h"

namespace {

using pagora::IsConfigRefusal;
using pagora::astet_term::Terminal;

constexpr int kExitRefused = 1;
constexpr int kExitUsage = 2;
constexpr int kExitLink = 3;

// The result line as a person reads it, and whether it reports success (blue text).
bool ShowResult(const std::string& line) {
  std::string shown;
  bool failed = false;
  for (char c : line) {
    if (c == 0x01) failed = true;
    shown.push_back(static_cast<unsigned char>(c) < 0x20 ? ' ' : c);
  }
  std::cout << shown << "\n";
  return !failed;
}

bool ReadFile(const std::string& path, std::string& text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream out;
  out << in.rdbuf();
  text = out.str();
  return true;
}

std::string Password(const std::string& file) {
  if (!file.empty()) {
    std::string text;
    if (!ReadFile(file, text)) return {};
    return text.substr(0, text.find_first_of("\r\n"));
  }
  const char* env = std::getenv("PAGORA_PASSWORD");
  return env != nullptr ? env : "";
}

// The reply of a configuration command's result line: the text after the echoed command
// and its colon, without colour codes and blanks at the ends.
std::string ReplyText(const std::string& command, const std::string& line) {
  std::string plain;
  for (char c : line) {
    if (static_cast<unsigned char>(c) >= 0x20) plain.push_back(c);
  }
  std::string_view rest = pagora::TrimLeft(plain, " ");
  if (rest.substr(0, command.size()) == command) rest.remove_prefix(command.size());
  if (!rest.empty() && rest.front() == ':') rest.remove_prefix(1);
  return std::string(pagora::Trim(rest, " "));
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"An editing terminal on an ASTET serial link"};
  std::string device;
  int baud = 9600;
  std::string user;
  std::string password_file;
  std::uint32_t timeout_ms = 10000;
  app.add_option("-d,--device", device, "Serial device or pty of the link")->required();
  app.add_option("-b,--baud", baud, "Baud rate")->capture_default_str();
  app.add_option("-u,--user", user, "Log on as this user first");
  app.add_option("--password-file", password_file,
                 "File whose first line is the password (else PAGORA_PASSWORD)");
  app.add_option("--timeout", timeout_ms, "Milliseconds to wait for each answer")
      ->capture_default_str();
  app.require_subcommand(1);

  std::string put_file, put_options, get_spec, get_out, rm_spec, config_text;
  bool rm_nor = false;
  auto* put = app.add_subcommand("put", "Write the pages of a .tti file");
  put->add_option("file", put_file, ".tti file")->required();
  put_options = "include";
  put->add_option("--options", put_options, "Write options (\"include\" puts the page on air)")
      ->capture_default_str();
  auto* get = app.add_subcommand("get", "Read a page into a .tti file");
  get->add_option("page", get_spec, "PAGE or PAGE.SUB (hexadecimal)")->required();
  get->add_option("-o,--output", get_out, "Output .tti file (default: show the page)");
  auto* rm = app.add_subcommand("rm", "Delete a page set, a subpage or a range");
  rm->add_option("spec", rm_spec, "PAGE, PAGE.SUB, PAGE/COUNT or a magazine 1-8")->required();
  rm->add_flag("--nor", rm_nor, "Do not renumber the remaining subpages");
  auto* config = app.add_subcommand("config", "Run a configuration command");
  config->add_option("command", config_text, "e.g. 'GET Teletext.Page Lines'")->required();
  auto* logon = app.add_subcommand("logon", "Log on only (with -u)");
  auto* logoff = app.add_subcommand("logoff", "Log off");
  app.footer(
      "Exit codes: 0 done; 1 the inserter refused (its result line is printed); 2 wrong use "
      "or a file or device that cannot be opened; 3 a link error (no answer, line closed, "
      "too many retransmissions, or an answer to another command: the link is out of step).");
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    std::cout << app.help();
    return 0;
  } catch (const CLI::ParseError& e) {
    std::cerr << "astet-term: " << e.what() << "\n" << app.help();
    return kExitUsage;
  }

  std::string error;
  const int fd = pagora::astet_term::OpenLine(device, baud, error);
  if (fd < 0) {
    std::cerr << "astet-term: " << error << "\n";
    return kExitUsage;
  }
  Terminal terminal(fd, timeout_ms);
  const auto link_failed = [&] {
    std::cerr << "astet-term: " << terminal.Error() << "\n";
    ::close(fd);
    return kExitLink;
  };
  std::string result;
  bool ok = true;

  if (!user.empty()) {
    if (!terminal.Command("logon " + user + " " + Password(password_file), result)) {
      return link_failed();
    }
    if (!ShowResult(result)) {
      ::close(fd);
      return kExitRefused;
    }
  } else if (*logon) {
    std::cerr << "astet-term: logon needs -u USER\n";
    return kExitUsage;
  }

  if (*put) {
    std::string text;
    if (!ReadFile(put_file, text)) {
      std::cerr << "astet-term: cannot read " << put_file << "\n";
      return kExitUsage;
    }
    const pagora::TTIReadResult pages = pagora::ReadTTIPages(text);
    for (const std::string& w : pages.warnings) std::cerr << put_file << ": " << w << "\n";
    if (pages.sets.empty()) {
      std::cerr << "astet-term: " << put_file << " holds no page\n";
      return kExitUsage;
    }
    for (const auto& set : pages.sets) {
      const std::size_t count = set->Count();
      for (std::size_t i = 0; i < count; ++i) {
        char spec[32];
        if (count == 1) {
          std::snprintf(spec, sizeof spec, "%X", set->PageNumber());
        } else {
          std::snprintf(spec, sizeof spec, "%X.%zX", set->PageNumber(), i + 1);
        }
        std::string line = std::string("write ") + spec;
        if (!put_options.empty()) line += " " + put_options;
        std::cerr << line << "\n";
        if (!terminal.WritePage(line, set->Subpage(i), result)) return link_failed();
        ok = ShowResult(result) && ok;
      }
    }
  } else if (*get) {
    pagora::TTXPacketPage page;
    if (!terminal.ReadPage("read " + get_spec, page, result)) return link_failed();
    ok = ShowResult(result);
    if (ok && page.PresentPacketCount() > 0) {
      // The page number: the hexadecimal digits of PAGE[.SUB], which the link has taken.
      const std::string_view spec = pagora::TrimLeft(get_spec);
      const std::string_view digits =
          spec.substr(0, spec.find_first_not_of("0123456789abcdefABCDEF"));
      pagora::MultiTTXTransmitPage set;
      set.Append(page);
      set.SetPageNumber(pagora::ParseWholeNumber<std::uint32_t>(digits, 16).value_or(0));
      const pagora::TTIWriteResult tti = pagora::WriteTTIPage(set);
      if (get_out.empty()) {
        std::cout << tti.text;
      } else {
        std::ofstream out(get_out, std::ios::binary);
        out << tti.text;
        if (!out) {
          std::cerr << "astet-term: cannot write " << get_out << "\n";
          return kExitUsage;
        }
      }
    }
  } else if (*rm) {
    if (!terminal.Command("delete " + rm_spec + (rm_nor ? " nor" : ""), result)) {
      return link_failed();
    }
    ok = ShowResult(result);
  } else if (*config) {
    if (!terminal.Command(config_text, result)) return link_failed();
    ok = ShowResult(result) && !IsConfigRefusal(ReplyText(config_text, result));
  } else if (*logoff) {
    if (!terminal.Command("logoff", result)) return link_failed();
    ok = ShowResult(result);
  }
  ::close(fd);
  return ok ? 0 : kExitRefused;
}
