// pagoctl's configuration sub-commands, each made of a few configuration commands sent
// one at a time as Generic commands: get and set of an item, the tree printed with
// types, values and descriptions, the carousel's pages with their subpage counts, and
// the users. The commands go out through `ask`, so the logic does not depend on the
// connection. Results are exit codes (PagoctlExit); what a person reads goes to `out`,
// refusals and errors to `err`. Main thread.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "tools/config_refusal.h"

namespace pagora {

// What one configuration command brought back.
struct ConfigAnswer {
  bool ok = false;    // a text reply came
  std::string text;   // the reply
  int exit_code = 0;  // when not ok: the exit code for what came instead, already reported
};
using ConfigAsk = std::function<ConfigAnswer(const std::string& command)>;

// The exit code for the reply of a command that gives a value: 1 for a refusal, 6 for
// "Not supported" (a server without configuration commands), else 0.
int ConfigReplyExit(std::string_view reply);

// The six lines of a GROUP reply; nullopt when the reply does not have them.
struct GroupReply {
  std::string type;         // "g", "i", "ri", "gdm", ...
  std::string description;  // with its line ends back in place
  std::vector<std::string> choices;
  std::string value;
  std::string default_value;
  std::string children;  // as the reply lists them, joined by ","
};
std::optional<GroupReply> ParseGroupReply(std::string_view reply);

class ConfigClient {
 public:
  // A group nested deeper than this, or with more children than this, is not followed
  // further: the server's tree is far smaller, so only a faulty server gets there.
  static constexpr int kMaxDepth = 16;
  static constexpr std::size_t kMaxChildren = 100000;

  ConfigClient(ConfigAsk ask, std::ostream& out, std::ostream& err)
      : ask_(std::move(ask)), out_(out), err_(err) {}

  // GET PATH: the value on `out`.
  int GetItem(const std::string& path);
  // SET PATH=VALUE: the reply on `out`; 0 only for "Complete".
  int SetItem(const std::string& assignment);
  // The tree below `group` ("Main" for all of it), one entry a line, indented by level.
  int PrintTree(const std::string& group);
  // "100 2": each page of the carousel with its subpage count; a count on `err` unless
  // `quiet`.
  int ListCarousel(bool quiet);
  int ListUsers();
  // ADD Users.NAME, then its password. A user whose password was refused is removed
  // again rather than left with the empty password that ADD gives.
  int AddUser(const std::string& name, const std::string& password);
  int RemoveUser(const std::string& name);
  // The password of an existing user (a SET for an unknown name would create the user).
  int SetPassword(const std::string& name, const std::string& password);

 private:
  // Walks the node whose GROUP reply is `group`, then its children.
  int Walk(const std::string& path, const std::string& name, const GroupReply& group, int depth);
  void PrintNode(const std::string& name, const GroupReply& group, int depth);
  // Reports a reply that refuses what `what` asked; its exit code.
  int Refused(const std::string& what, const std::string& reply);
  // The names ITEM PATH:i gives for i = 0, 1, ... up to the first empty one.
  int Names(const std::string& path, std::vector<std::string>& names);

  ConfigAsk ask_;
  std::ostream& out_;
  std::ostream& err_;
};

}  // namespace pagora
