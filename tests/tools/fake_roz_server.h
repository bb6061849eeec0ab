// An in-process ROZ/Uzo server on a loopback port for the client's tests: the real
// listener and message connection with the server's command generator, which records
// every command it decodes and answers each with the next scripted answer. When the
// script has run out it answers Reply 0, and a configuration command with what
// `generic` makes of its text (a table, or a real configuration tree), or "Complete".
// Poll it from the client's idle function; everything runs on the test's thread.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "teletext/multi_ttx_transmit_page.h"
#include "transport/io_net_client.h"
#include "transport/stream_socket_server.h"
#include "ttxnet/ttx_command_generator.h"

namespace pagora {

struct ScriptedAnswer {
  std::vector<MultiTTXTransmitPage> page_sets;  // sent before the reply
  std::optional<std::int32_t> code = 0;         // a Reply; nullopt sends none
  std::optional<std::string> text;              // a GenericReply instead of the Reply
  bool close_after = false;                     // then the server closes the connection
};

inline ScriptedAnswer Reply(std::int32_t code) {
  ScriptedAnswer a;
  a.code = code;
  return a;
}
inline ScriptedAnswer Silence() {
  ScriptedAnswer a;
  a.code.reset();
  return a;
}

struct ReceivedCommand {
  std::string summary;  // "Logon editor", "WriteMultiPage 1a0 flags 1", ...
  std::string password;
  std::string text;               // of a Generic command
  MultiTTXTransmitPage page_set;  // of a WriteMultiPage
};

class FakeRozServer final : public NetServerNotify {
 public:
  FakeRozServer();
  ~FakeRozServer() override;

  bool Listening() const { return server_.IsListening(); }
  std::uint16_t Port() const { return server_.LocalPort(); }
  void Poll();

  std::deque<ScriptedAnswer> script;
  std::function<std::string(const std::string& text)> generic;
  std::vector<ReceivedCommand> received;
  std::vector<std::string> Summaries() const;
  int Accepted() const { return accepted_; }

 private:
  class Session;
  void ClientConnected() override;
  void Answer(Session& session);

  StreamSocketServer server_{this};
  std::vector<std::unique_ptr<Session>> sessions_;
  int accepted_ = 0;
};

}  // namespace pagora
