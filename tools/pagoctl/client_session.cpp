#include "tools/pagoctl/client_session.h"

#include <utility>

#include "pagefile/io_multi_ttx_transmit_page.h"
#include "pagefile/io_ttx_transmit_page.h"
#include "platform/clock.h"
#include "platform/sleep.h"
#include "transport/io_net_code.h"
#include "ttxnet/ttx_replies.h"

namespace pagora {

ClientSession::ClientSession(IdleFunction idle, std::uint32_t timeout_ms, StopFunction stop)
    : idle_(std::move(idle)), stop_(std::move(stop)), timeout_ms_(timeout_ms) {}

ClientSession::~ClientSession() {
  // The socket unbinds itself from the connection's notify object when it goes.
  socket_.reset();
}

void ClientSession::Idle() {
  if (idle_) {
    idle_();
  } else {
    Sleep(1);
  }
}

NetError ClientSession::Connect(std::string_view host, std::uint16_t port) {
  if (socket_ != nullptr) return MakeNetError(NetCode::kAlreadyConnected);
  socket_ = std::make_unique<StreamSocketClient>(&connection_.SocketNotify());
  lost_code_ = 0;
  connect_errno_ = 0;
  if (const NetError e = socket_->Connect(host, port, timeout_ms_); !e.Ok()) {
    connect_errno_ = socket_->ConnectErrno();
    socket_.reset();
    return e;
  }
  // Until the socket reports Connected, the message connection has no socket to poll.
  while (!connected_) {
    if (const NetError e = socket_->Poll(); !e.Ok()) {
      connect_errno_ = socket_->ConnectErrno();
      socket_.reset();
      return e;
    }
    if (connected_) break;
    if (StopRequested()) {
      socket_.reset();
      return MakeNetError(NetCode::kNotConnected);
    }
    Idle();
  }
  return NetOk();
}

void ClientSession::Connected() {
  connected_ = true;
}

void ClientSession::Terminated(std::uint32_t code) {
  connected_ = false;
  lost_code_ = code;
}

void ClientSession::ObjectReceived(std::unique_ptr<IO_InputObject> object) {
  // Anything outside an exchange (there should be nothing) is dropped.
  if (!waiting_ || answered_) return;
  if (auto* reply = dynamic_cast<IO_TTXReply_NS_::IObj*>(object.get())) {
    answer_.kind = ClientAnswer::Kind::kReply;
    answer_.code = reply->result;
    answered_ = true;
  } else if (auto* text = dynamic_cast<IO_TTXGenericReply_NS_::IObj*>(object.get())) {
    answer_.kind = ClientAnswer::Kind::kText;
    answer_.text = std::move(text->text);
    answered_ = true;
  } else if (auto* set = dynamic_cast<IO_MultiTTXTransmitPage_NS_::IObj*>(object.get())) {
    answer_.page_sets.emplace_back(set->set);
  } else if (auto* page = dynamic_cast<IO_TTXTransmitPage_NS_::IObj*>(object.get())) {
    answer_.pages.push_back(page->page);
  }
}

ClientAnswer ClientSession::Exchange(IO_OutputObject& command) {
  ClientAnswer lost;
  lost.kind = ClientAnswer::Kind::kLost;
  if (!connected_) {
    lost.lost_code = lost_code_;
    return lost;
  }
  answer_ = ClientAnswer{};
  answered_ = false;
  if (!connection_.SendObject(command)) {
    ClientAnswer not_sent;
    not_sent.kind = ClientAnswer::Kind::kNotSent;
    return not_sent;
  }
  waiting_ = true;
  const std::uint32_t start = Clock::Now().TickCount();
  for (;;) {
    connection_.Poll();
    if (answered_) break;
    if (!connected_) {
      waiting_ = false;
      lost.lost_code = lost_code_;
      return lost;
    }
    if (slow_hint_ && TickDiff(Clock::Now().TickCount(), start) >= slow_after_ms_) {
      std::exchange(slow_hint_, {})();
    }
    if (TickDiff(Clock::Now().TickCount(), start) >= timeout_ms_) {
      waiting_ = false;
      ClientAnswer timed_out;
      timed_out.kind = ClientAnswer::Kind::kTimedOut;
      return timed_out;
    }
    if (StopRequested()) {
      waiting_ = false;
      ClientAnswer stopped;
      stopped.kind = ClientAnswer::Kind::kStopped;
      return stopped;
    }
    Idle();
  }
  waiting_ = false;
  return std::move(answer_);
}

bool ClientSession::Wait(std::uint32_t ms) {
  const std::uint32_t start = Clock::Now().TickCount();
  while (connected_ && !StopRequested() && TickDiff(Clock::Now().TickCount(), start) < ms) {
    connection_.Poll();
    if (!connected_) break;
    // Polls at a relaxed pace: nothing is expected, only a close is to be noticed.
    if (idle_) {
      idle_();
    } else {
      Sleep(20);
    }
  }
  return connected_;
}

void ClientSession::Close() {
  if (connected_) {
    // Lets what is still queued go out before the close.
    for (int i = 0; i < 1000 && connected_ && !connection_.IsIdle(); ++i) {
      connection_.Poll();
      Idle();
    }
    connection_.Terminate(kIONetOk);
  }
  socket_.reset();
}

}  // namespace pagora
