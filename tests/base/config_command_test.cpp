#include "base/config_command.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace pagora {
namespace {

using Code = ConfigCommandCode;

struct ParseCase {
  const char* text;
  std::optional<ConfigCommand> expected;
};

ConfigCommand Command(Code code, std::vector<std::string> path, std::int32_t index = 0,
                      std::string value = {}) {
  return ConfigCommand{code, std::move(path), index, std::move(value)};
}

// A command whose text held "=" and the value after it.
ConfigCommand Assigning(Code code, std::vector<std::string> path, std::string value = {}) {
  ConfigCommand command{code, std::move(path), 0, std::move(value)};
  command.has_value = true;
  return command;
}

TEST(ConfigCommandTest, ParsesKeywordsPathsIndexesAndValues) {
  const ParseCase cases[] = {
      {"GET Teletext.Page Lines", Command(Code::kGet, {"Teletext", "Page Lines"})},
      {"get teletext . page lines", Command(Code::kGet, {"teletext", "page lines"})},
      {"   GeT Page Lines   ", Command(Code::kGet, {"Page Lines"})},
      {"SET Main.Teletext.Framing Code = 39",
       Assigning(Code::kSet, {"Main", "Teletext", "Framing Code"}, "39")},
      {"SET Teletext.Framing Code=40   \t",
       Assigning(Code::kSet, {"Teletext", "Framing Code"}, "40")},
      {"SET Teletext.Row 0=  a.b:c=d ", Assigning(Code::kSet, {"Teletext", "Row 0"}, "a.b:c=d")},
      {"SET X=", Assigning(Code::kSet, {"X"})},
      {"SET X", Command(Code::kSet, {"X"})},
      {"SET Users.Ed.Password secret", Command(Code::kSet, {"Users", "Ed", "Password secret"})},
      {"GET a.b=c", Assigning(Code::kGet, {"a", "b"}, "c")},
      {"ITEM Main:1", Command(Code::kItem, {"Main"}, 1)},
      {"ITEM Main:  -3x", Command(Code::kItem, {"Main"}, -3)},
      {"ITEM Main:", Command(Code::kItem, {"Main"}, 0)},
      {"ITEM Main:99999999999", Command(Code::kItem, {"Main"}, 2147483647)},
      {"ITEM Main:-99999999999", Command(Code::kItem, {"Main"}, -2147483647 - 1)},
      {"CHOICE Repository.Backup Method:2",
       Command(Code::kChoice, {"Repository", "Backup Method"}, 2)},
      {"ADD Users.Editor", Command(Code::kAdd, {"Users", "Editor"})},
      {"REMOVE Users.Editor", Command(Code::kRemove, {"Users", "Editor"})},
      {"DESCR a", Command(Code::kDescr, {"a"})},
      {"DEFAULT a", Command(Code::kDefault, {"a"})},
      {"TYPE a", Command(Code::kType, {"a"})},
      {"GROUP a", Command(Code::kGroup, {"a"})},
      // Elements may be empty and keep inner blanks; white space at their end goes.
      {"GET ", Command(Code::kGet, {""})},
      {"GET a..b\t.", Command(Code::kGet, {"a", "", "b", ""})},
      {"GET x y \r", Command(Code::kGet, {"x y"})},
      {"GET", std::nullopt},
      {"  set", std::nullopt},
      {"GETX Teletext.Page Lines", std::nullopt},
      {"GET\tPage Lines", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"FETCH a", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ConfigCommand::Parse(c.text), c.expected) << c.text;
  }
}

TEST(ConfigCommandTest, TextFormCarriesValueForSetAndIndexForItemAndChoice) {
  struct Case {
    const char* text;
    const char* form;
  };
  const Case cases[] = {
      {"set teletext . framing code = 40 ", "SET teletext.framing code=40"},
      {"item main : 3", "ITEM main:3"},
      {"choice a.b:-1", "CHOICE a.b:-1"},
      {"get a.b=c", "GET a.b"},
      {"remove Users.Editor:4", "REMOVE Users.Editor"},
  };
  for (const auto& c : cases) {
    const auto command = ConfigCommand::Parse(c.text);
    ASSERT_TRUE(command) << c.text;
    EXPECT_EQ(command->Text(), c.form) << c.text;
  }
  const auto set = ConfigCommand::Parse("SET Users.Editor.Password=secret");
  ASSERT_TRUE(set);
  EXPECT_EQ(set->Text("*****"), "SET Users.Editor.Password=*****");
}

}  // namespace
}  // namespace pagora
