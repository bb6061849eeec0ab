// The client side of one ROZ/Uzo connection, as pagoctl uses it: connect, send one
// command and wait for its whole answer (the Page and PageSet objects of a read, then
// the Reply; or the GenericReply of a configuration command), then the next. The
// server keeps at most one unsent reply per connection, so a client that sends ahead
// of the answers may lose some; this session never has more than one command out.
//
// Waiting is polling: each round polls the socket and, when nothing was answered yet,
// calls the idle function (by default a 1 ms sleep). A test passes an idle function
// that polls an in-process server instead. Time-outs are measured on the injectable
// clock's tick count. A stop function, when given, is asked each round; when it says
// yes the wait ends (Ctrl-C). One thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "teletext/multi_ttx_transmit_page.h"
#include "teletext/ttx_transmit_page.h"
#include "transport/io_net_client.h"
#include "transport/io_output_object.h"
#include "transport/net_error.h"
#include "transport/stream_socket_client.h"
#include "ttxnet/ttx_reply_generator.h"

namespace pagora {

// What came back for one command.
struct ClientAnswer {
  enum class Kind {
    kReply,     // a Reply with `code`
    kText,      // a GenericReply with `text`
    kLost,      // the connection ended (`lost_code`, an IO/Net code) or was not open
    kTimedOut,  // nothing complete within the time-out
    kNotSent,   // the command could not be encoded or queued
    kStopped,   // the stop function ended the wait; the answer may still come
  };
  Kind kind = Kind::kLost;
  std::int32_t code = 0;
  std::string text;
  std::uint32_t lost_code = 0;
  // Read results that came before the Reply, in order.
  std::vector<MultiTTXTransmitPage> page_sets;
  std::vector<TTXTransmitPage> pages;

  bool Ok() const { return kind == Kind::kReply && code == 0; }
};

class ClientSession final : private IO_NetClientNotify {
 public:
  using IdleFunction = std::function<void()>;
  using StopFunction = std::function<bool()>;
  static constexpr std::uint32_t kDefaultTimeoutMs = 30000;

  explicit ClientSession(IdleFunction idle = {}, std::uint32_t timeout_ms = kDefaultTimeoutMs,
                         StopFunction stop = {});
  ~ClientSession() override;
  ClientSession(const ClientSession&) = delete;
  ClientSession& operator=(const ClientSession&) = delete;

  // Connects and waits until the connection stands or fails (refused, time-out; a stop
  // gives "not connected").
  NetError Connect(std::string_view host, std::uint16_t port);
  bool IsConnected() const { return connected_; }
  // The system's reason why the last Connect failed (an errno value; 0 for none).
  int ConnectErrno() const { return connect_errno_; }
  std::uint32_t timeout_ms() const { return timeout_ms_; }
  // How the connection ended (an IO/Net code), once it has.
  std::uint32_t LostCode() const { return lost_code_; }

  // Sends the command and waits for its answer.
  ClientAnswer Exchange(IO_OutputObject& command);
  // Calls `hint` once when an answer of the next exchanges takes longer than `after_ms`
  // (a port that speaks another protocol answers nothing); an empty hint ends it.
  void SetSlowAnswerHint(std::uint32_t after_ms, std::function<void()> hint) {
    slow_after_ms_ = after_ms;
    slow_hint_ = std::move(hint);
  }
  // Keeps the connection serviced for about `ms` milliseconds (between the scans of a
  // watched folder), so that a close by the server is noticed; false once it ended.
  // A stop ends the wait early.
  bool Wait(std::uint32_t ms);
  void Close();

 private:
  void Connected() override;
  void ObjectReceived(std::unique_ptr<IO_InputObject> object) override;
  void Terminated(std::uint32_t code) override;
  void Idle();
  bool StopRequested() const { return stop_ && stop_(); }

  IdleFunction idle_;
  StopFunction stop_;
  std::uint32_t timeout_ms_;
  IO_NetClientTemplate<TTXReplyGenerator> connection_{*this};
  std::unique_ptr<StreamSocketClient> socket_;
  bool connected_ = false;
  std::uint32_t lost_code_ = 0;
  int connect_errno_ = 0;
  bool waiting_ = false;  // a command is out
  bool answered_ = false;
  ClientAnswer answer_;
  std::uint32_t slow_after_ms_ = 0;
  std::function<void()> slow_hint_;
};

}  // namespace pagora
