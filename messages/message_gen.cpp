// Build-time generator of the message catalogue. Reads message_table.txt and writes
//   message_ids.h     the named ids and categories (namespace pagora::msg),
//   message_table.cpp the table behind MessageCatalogue,
//   LOGMSG.DAT        the message text file of the console and log file output,
//   pagomsg.catalog   the journal message catalogue.
// Usage: message_gen <table.txt> <ids.h> <table.cpp> <LOGMSG.DAT> <pagomsg.catalog>
// Any error in the table fails the build with a message naming the line.
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "messages/message_catalogue.h"
#include "messages/message_placeholders.h"

namespace {

struct Category {
  unsigned number = 0;
  std::string constant;
  std::string name;
};

struct Message {
  unsigned id = 0;
  std::string constant;
  char type = 'E';
  char alternate_type = 'E';
  unsigned category = 0;
  unsigned alternate_category = 0;
  bool emitted = true;
  std::string text;
};

struct Table {
  std::vector<Category> categories;
  std::vector<Message> messages;
};

bool Fail(const std::string& file, int line, const std::string& what) {
  std::cerr << file << ":" << line << ": " << what << "\n";
  return false;
}

bool IsConstantName(const std::string& s) {
  if (s.size() < 2 || s[0] != 'k' || !std::isupper(static_cast<unsigned char>(s[1]))) return false;
  for (char c : s) {
    if (!std::isalnum(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

bool ParseNumber(const std::string& s, unsigned& out) {
  if (s.empty() || s.size() > 9) return false;
  unsigned v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<unsigned>(c - '0');
  }
  out = v;
  return true;
}

// "E" or "E/W"; '-' marks a message nothing emits.
bool ParseTypes(const std::string& s, Message& m) {
  auto valid = [](char c) { return c == 'S' || c == 'I' || c == 'W' || c == 'E'; };
  if (s == "-") {
    m.emitted = false;
    m.type = m.alternate_type = 'E';
    return true;
  }
  if (s.size() == 1 && valid(s[0])) {
    m.type = m.alternate_type = s[0];
    return true;
  }
  if (s.size() == 3 && valid(s[0]) && s[1] == '/' && valid(s[2])) {
    m.type = s[0];
    m.alternate_type = s[2];
    return true;
  }
  return false;
}

bool ParseCategories(const std::string& s, Message& m) {
  if (s == "-") {
    m.category = m.alternate_category = 0;
    return true;
  }
  const auto slash = s.find('/');
  if (slash == std::string::npos) {
    if (!ParseNumber(s, m.category)) return false;
    m.alternate_category = m.category;
    return true;
  }
  return ParseNumber(s.substr(0, slash), m.category) &&
         ParseNumber(s.substr(slash + 1), m.alternate_category);
}

bool ReadTable(const std::string& file, Table& table) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return Fail(file, 0, "cannot open");
  std::set<std::string> constants;
  std::set<unsigned> category_numbers;
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const auto first = line.find_first_not_of(" \t");
    if (first == std::string::npos || line[first] == '#') continue;
    const auto open = line.find('"');
    const auto close = line.rfind('"');
    if (open == std::string::npos || close == open) return Fail(file, number, "text not quoted");
    if (line.find_first_not_of(" \t", close + 1) != std::string::npos) {
      return Fail(file, number, "characters after the closing quote");
    }
    std::string text = line.substr(open + 1, close - open - 1);
    std::istringstream head(line.substr(0, open));
    std::vector<std::string> words;
    for (std::string w; head >> w;) words.push_back(w);

    std::string constant;
    if (!words.empty() && words[0] == "category") {
      Category c;
      if (words.size() != 3 || !ParseNumber(words[1], c.number) || c.number > 0xFFFF) {
        return Fail(file, number, "expected: category <number> <constant> \"<name>\"");
      }
      if (!category_numbers.insert(c.number).second) return Fail(file, number, "category twice");
      c.constant = words[2];
      c.name = text;
      constant = c.constant;
      table.categories.push_back(c);
    } else {
      Message m;
      if (words.size() != 4 || !ParseNumber(words[0], m.id)) {
        return Fail(file, number, "expected: <id> <constant> <type> <category> \"<text>\"");
      }
      if (!table.messages.empty() && m.id <= table.messages.back().id) {
        return Fail(file, number, "ids must ascend");
      }
      m.constant = words[1];
      if (!ParseTypes(words[2], m)) return Fail(file, number, "bad type " + words[2]);
      if (!ParseCategories(words[3], m)) return Fail(file, number, "bad category " + words[3]);
      if (!category_numbers.count(m.category) || !category_numbers.count(m.alternate_category)) {
        return Fail(file, number, "category not declared");
      }
      m.text = text;
      constant = m.constant;
      table.messages.push_back(m);
    }
    if (!IsConstantName(constant)) return Fail(file, number, "bad constant name " + constant);
    if (!constants.insert(constant).second) return Fail(file, number, "constant twice");
  }
  if (table.messages.empty()) return Fail(file, number, "no messages");
  return true;
}

std::string CppString(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20 || u >= 0x7F) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", u);
      out += buf;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

const char* TypeName(char t) {
  switch (t) {
    case 'S':
      return "EventType::kSuccess";
    case 'I':
      return "EventType::kInformation";
    case 'W':
      return "EventType::kWarning";
    default:
      return "EventType::kError";
  }
}

const char* TypeWord(char t) {
  switch (t) {
    case 'S':
      return "Success";
    case 'I':
      return "Information";
    case 'W':
      return "Warning";
    default:
      return "Error";
  }
}

std::string IdsHeader(const Table& t) {
  std::ostringstream o;
  o << "// Generated by message_gen from messages/message_table.txt. Do not edit.\n"
       "// The ids of the event messages and their categories.\n"
       "#pragma once\n\n#include <cstddef>\n#include <cstdint>\n\nnamespace pagora::msg {\n\n";
  for (const auto& c : t.categories) {
    o << "inline constexpr std::uint16_t " << c.constant << " = " << c.number << ";  // " << c.name
      << "\n";
  }
  o << "\n";
  for (const auto& m : t.messages) {
    o << "inline constexpr std::uint32_t " << m.constant << " = " << m.id << ";  // " << m.text
      << "\n";
  }
  o << "\ninline constexpr std::size_t kMessageCount = " << t.messages.size() << ";\n";
  o << "\n}  // namespace pagora::msg\n";
  return o.str();
}

std::string TableSource(const Table& t) {
  std::ostringstream o;
  o << "// Generated by message_gen from messages/message_table.txt. Do not edit.\n"
       "#include \"messages/message_catalogue.h\"\n\nnamespace pagora {\nnamespace {\n\n"
       "constexpr MessageInfo kMessages[] = {\n";
  for (const auto& m : t.messages) {
    o << "    {" << m.id << "u, " << CppString(m.constant) << ", " << CppString(m.text) << ", "
      << TypeName(m.type) << ", " << m.category << ", " << TypeName(m.alternate_type) << ", "
      << m.alternate_category << ", " << (m.emitted ? "true" : "false") << "},\n";
  }
  o << "};\n\nconstexpr CategoryInfo kCategories[] = {\n";
  for (const auto& c : t.categories) {
    o << "    {" << c.number << ", " << CppString(c.name) << "},\n";
  }
  o << "};\n\n}  // namespace\n\n"
       "std::span<const MessageInfo> MessageCatalogue::Messages() { return kMessages; }\n"
       "std::span<const CategoryInfo> MessageCatalogue::Categories() { return kCategories; }\n\n"
       "}  // namespace pagora\n";
  return o.str();
}

// The configuration file syntax: keys are the numbers in hexadecimal. Values keep their
// text as it stands; the reader trims a line's trailing blanks, which only 17 and 26 have.
std::string MessageTextFile(const Table& t) {
  std::ostringstream o;
  o << "; Message texts of the Pagora service program for the console and the log file.\n"
       "; Generated from messages/message_table.txt; keys are hexadecimal numbers.\n\n"
       "[Categories]\n";
  o << std::uppercase << std::hex;
  for (const auto& c : t.categories) o << c.number << "=" << c.name << "\n";
  o << "\n[Messages]\n";
  for (const auto& m : t.messages) o << m.id << "=" << m.text << "\n";
  return o.str();
}

// %n becomes @PAGORA_ARGn@, the journal field that carries argument n; the placeholder
// rules are those of the console output (messages/message_placeholders.h).
std::string JournalText(std::string_view text) {
  std::string out;
  pagora::WalkPlaceholders(
      text, [&out](char c) { out += c; },
      [&out](int n) { out += "@PAGORA_ARG" + std::to_string(n) + "@"; });
  return out;
}

std::string CatalogueFile(const Table& t) {
  std::map<unsigned, std::string> names;
  for (const auto& c : t.categories) names[c.number] = c.name;
  std::ostringstream o;
  o << "# Journal message catalogue of the Pagora service program pagorad.\n"
       "# Generated from messages/message_table.txt.\n";
  for (const auto& m : t.messages) {
    const std::string subject = JournalText(m.text);
    o << "\n-- " << pagora::MessageCatalogue::JournalMessageId(m.id) << "\n"
      << "Subject: " << subject << "\n"
      << "Defined-By: pagorad\n\n"
      << "Event " << m.id << " of pagorad";
    if (m.emitted) {
      o << " (" << TypeWord(m.type) << ", " << names[m.category];
      if (m.alternate_type != m.type || m.alternate_category != m.category) {
        o << "; or " << TypeWord(m.alternate_type) << ", " << names[m.alternate_category];
      }
      o << ")";
    }
    o << ":\n" << subject << "\n";
  }
  return o.str();
}

bool WriteFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  out.close();
  if (!out) {
    std::cerr << path << ": cannot write\n";
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::cerr << "usage: message_gen <table.txt> <ids.h> <table.cpp> <LOGMSG.DAT> "
                 "<pagomsg.catalog>\n";
    return 2;
  }
  Table table;
  if (!ReadTable(argv[1], table)) return 1;
  const bool ok = WriteFile(argv[2], IdsHeader(table)) && WriteFile(argv[3], TableSource(table)) &&
                  WriteFile(argv[4], MessageTextFile(table)) &&
                  WriteFile(argv[5], CatalogueFile(table));
  return ok ? 0 : 1;
}
