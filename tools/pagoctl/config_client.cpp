#include "tools/pagoctl/config_client.h"

#include <algorithm>
#include <array>
#include <utility>

#include "tools/pagoctl/pagoctl_options.h"

namespace pagora {
namespace {

constexpr std::string_view kComplete = "Complete";
constexpr std::string_view kNotSupported = "Not supported";

// Lines of a text, split at "\r\n", "\n" or "\r".
std::vector<std::string> Lines(std::string_view text) {
  std::vector<std::string> lines;
  std::string line;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r' || c == '\n') {
      lines.push_back(std::move(line));
      line.clear();
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      continue;
    }
    line += c;
  }
  lines.push_back(std::move(line));
  return lines;
}

// The description as GROUP writes it: backslash, line feed and carriage return escaped.
std::string Unescaped(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 == text.size()) {
      out += text[i];
      continue;
    }
    const char next = text[++i];
    if (next == 'n') {
      out += '\n';
    } else if (next == 'r') {
      out += '\r';
    } else if (next == '\\') {
      out += '\\';
    } else {
      out += '\\';
      out += next;
    }
  }
  return out;
}

std::vector<std::string> Split(std::string_view text, char separator) {
  std::vector<std::string> parts;
  if (text.empty()) return parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find(separator, start);
    parts.emplace_back(text.substr(start, end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return parts;
}

std::string RightTrimmed(std::string text) {
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

// Whether a name can stand in a path: ".", ":" and "=" end a path element, and the
// server drops blanks at the ends of one.
bool Addressable(std::string_view name) {
  if (name.find_first_of(".:=") != std::string_view::npos) return false;
  return name.front() != ' ' && name.back() != ' ' && name.back() != '\t';
}

bool IsPageName(std::string_view text) {
  if (text.size() != 3) return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  });
}

bool IsCount(std::string_view text) {
  return !text.empty() && text.size() < 10 &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

int ConfigReplyExit(std::string_view reply) {
  if (reply == kNotSupported) return ExitValue(PagoctlExit::kNotAvailable);
  if (IsConfigRefusal(reply)) return ExitValue(PagoctlExit::kRefused);
  return ExitValue(PagoctlExit::kOk);
}

std::optional<GroupReply> ParseGroupReply(std::string_view reply) {
  // Five lines ended by CR LF, then the children.
  std::array<std::string_view, 5> lines;
  for (std::string_view& line : lines) {
    const std::size_t end = reply.find("\r\n");
    if (end == std::string_view::npos) return std::nullopt;
    line = reply.substr(0, end);
    reply.remove_prefix(end + 2);
  }
  if (lines[0].empty()) return std::nullopt;
  GroupReply group;
  group.type = lines[0];
  group.description = Unescaped(lines[1]);
  group.choices = Split(lines[2], ',');
  group.value = lines[3];
  group.default_value = lines[4];
  group.children = reply;
  return group;
}

int ConfigClient::Refused(const std::string& what, const std::string& reply) {
  err_ << what << ": " << (reply.empty() ? std::string("no answer") : reply) << "\n";
  return reply == kNotSupported ? ExitValue(PagoctlExit::kNotAvailable)
                                : ExitValue(PagoctlExit::kRefused);
}

int ConfigClient::GetItem(const std::string& path) {
  const ConfigAnswer answer = ask_("GET " + path);
  if (!answer.ok) return answer.exit_code;
  out_ << answer.text << "\n";
  return ConfigReplyExit(answer.text);
}

int ConfigClient::SetItem(const std::string& assignment) {
  const ConfigAnswer answer = ask_("SET " + assignment);
  if (!answer.ok) return answer.exit_code;
  out_ << answer.text << "\n";
  if (answer.text == kComplete) return ExitValue(PagoctlExit::kOk);
  return answer.text == kNotSupported ? ExitValue(PagoctlExit::kNotAvailable)
                                      : ExitValue(PagoctlExit::kRefused);
}

int ConfigClient::Names(const std::string& path, std::vector<std::string>& names) {
  names.clear();
  for (std::size_t i = 0;; ++i) {
    if (i == kMaxChildren) {
      err_ << path << ": more than " << kMaxChildren << " entries; the rest is left out\n";
      break;
    }
    const ConfigAnswer answer = ask_("ITEM " + path + ":" + std::to_string(i));
    if (!answer.ok) return answer.exit_code;
    if (answer.text.empty()) break;
    // A refusal of the connection comes instead of the first name.
    if (i == 0 && ConfigReplyExit(answer.text) != ExitValue(PagoctlExit::kOk)) {
      return Refused(path, answer.text);
    }
    names.push_back(answer.text);
  }
  return ExitValue(PagoctlExit::kOk);
}

int ConfigClient::PrintTree(const std::string& group) {
  const ConfigAnswer answer = ask_("GROUP " + group);
  if (!answer.ok) return answer.exit_code;
  if (answer.text.empty()) return Refused(group, "Unknown item");
  const std::optional<GroupReply> parsed = ParseGroupReply(answer.text);
  if (!parsed) return Refused(group, answer.text);
  return Walk(group, group, *parsed, 0);
}

void ConfigClient::PrintNode(const std::string& name, const GroupReply& group, int depth) {
  const std::string indent(static_cast<std::size_t>(depth) * 2, ' ');
  std::string line = indent + name + " [" + group.type + "]";
  if (group.type.find('g') == std::string::npos) {
    line += " =";
    if (!group.value.empty()) line += " " + group.value;
  }
  if (!group.choices.empty()) {
    line += " (";
    for (std::size_t i = 0; i < group.choices.size(); ++i) {
      if (i != 0) line += '/';
      line += group.choices[i];
    }
    line += ")";
  }
  // A description of one line follows the entry, a longer one comes below it.
  const std::vector<std::string> description =
      group.description.empty() ? std::vector<std::string>{} : Lines(group.description);
  if (description.size() == 1) line += "  # " + description.front();
  out_ << line << "\n";
  if (description.size() > 1) {
    for (const std::string& text : description) {
      out_ << RightTrimmed(indent + "    # " + text) << "\n";
    }
  }
}

int ConfigClient::Walk(const std::string& path, const std::string& name, const GroupReply& group,
                       int depth) {
  PrintNode(name, group, depth);
  if (group.type.find('g') == std::string::npos) return ExitValue(PagoctlExit::kOk);
  std::vector<std::string> children;
  if (const int e = Names(path, children); e != ExitValue(PagoctlExit::kOk)) return e;
  const std::string indent(static_cast<std::size_t>(depth + 1) * 2, ' ');
  for (const std::string& child : children) {
    if (!Addressable(child)) {
      out_ << indent << child << " (cannot be addressed by a path)\n";
      continue;
    }
    if (depth + 1 > kMaxDepth) {
      out_ << indent << child << " (nested too deeply; left out)\n";
      continue;
    }
    const std::string child_path = path + "." + child;
    const ConfigAnswer answer = ask_("GROUP " + child_path);
    if (!answer.ok) return answer.exit_code;
    const std::optional<GroupReply> parsed = ParseGroupReply(answer.text);
    if (!parsed) {
      // Gone since it was listed, or not answered as a GROUP.
      out_ << indent << child << " [?]" << (answer.text.empty() ? "" : "  # " + answer.text)
           << "\n";
      continue;
    }
    if (const int e = Walk(child_path, child, *parsed, depth + 1); e != ExitValue(PagoctlExit::kOk))
      return e;
  }
  return ExitValue(PagoctlExit::kOk);
}

int ConfigClient::ListCarousel(bool quiet) {
  constexpr const char* kGroup = "Teletext.Subpage Count";
  std::vector<std::string> pages;
  if (const int e = Names(kGroup, pages); e != ExitValue(PagoctlExit::kOk)) return e;
  std::size_t listed = 0;
  for (const std::string& page : pages) {
    if (!IsPageName(page)) return Refused("list", page);
    const ConfigAnswer count = ask_(std::string("GET ") + kGroup + "." + page);
    if (!count.ok) return count.exit_code;
    if (!IsCount(count.text)) return Refused("list: page " + page, count.text);
    if (count.text == "0") continue;  // removed since it was listed
    out_ << page << " " << count.text << "\n";
    ++listed;
  }
  if (!quiet) err_ << listed << (listed == 1 ? " page" : " pages") << " in the carousel\n";
  return ExitValue(PagoctlExit::kOk);
}

int ConfigClient::ListUsers() {
  std::vector<std::string> users;
  if (const int e = Names("Users", users); e != ExitValue(PagoctlExit::kOk)) return e;
  for (const std::string& user : users) out_ << user << "\n";
  return ExitValue(PagoctlExit::kOk);
}

int ConfigClient::AddUser(const std::string& name, const std::string& password) {
  const std::string what = "users add " + name;
  const ConfigAnswer added = ask_("ADD Users." + name);
  if (!added.ok) return added.exit_code;
  if (added.text != kComplete) return Refused(what, added.text);
  const ConfigAnswer set = ask_("SET Users." + name + ".Password=" + password);
  if (!set.ok) {
    err_ << what << ": the user may be left without a password\n";
    return set.exit_code;
  }
  if (set.text != kComplete) {
    err_ << what << ": the password was refused: " << set.text << "\n";
    const ConfigAnswer removed = ask_("REMOVE Users." + name);
    if (removed.ok && removed.text == kComplete) {
      err_ << what << ": the user was removed again\n";
    } else {
      err_ << what << ": the user is left without a password: remove it\n";
    }
    return ExitValue(PagoctlExit::kRefused);
  }
  out_ << "user " << name << " added\n";
  return ExitValue(PagoctlExit::kOk);
}

int ConfigClient::RemoveUser(const std::string& name) {
  const ConfigAnswer removed = ask_("REMOVE Users." + name);
  if (!removed.ok) return removed.exit_code;
  if (removed.text != kComplete) return Refused("users rm " + name, removed.text);
  out_ << "user " << name << " removed\n";
  return ExitValue(PagoctlExit::kOk);
}

int ConfigClient::SetPassword(const std::string& name, const std::string& password) {
  const std::string what = "users passwd " + name;
  std::vector<std::string> users;
  if (const int e = Names("Users", users); e != ExitValue(PagoctlExit::kOk)) return e;
  if (std::none_of(users.begin(), users.end(),
                   [&](const std::string& user) { return SameName(user, name); })) {
    return Refused(what, "Unknown user");
  }
  const ConfigAnswer set = ask_("SET Users." + name + ".Password=" + password);
  if (!set.ok) return set.exit_code;
  if (set.text != kComplete) return Refused(what, set.text);
  out_ << "password of " << name << " changed\n";
  return ExitValue(PagoctlExit::kOk);
}

}  // namespace pagora
