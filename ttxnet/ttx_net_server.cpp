#include "ttxnet/ttx_net_server.h"

#include <charconv>
#include <deque>
#include <optional>

#include "base/text.h"
#include "messages/message_ids.h"
#include "pagefile/io_multi_ttx_transmit_page.h"
#include "pagefile/io_ttx_transmit_page.h"
#include "platform/clock.h"
#include "transport/io_net_code.h"
#include "ttxnet/ttx_command_generator.h"
#include "ttxnet/ttx_commands.h"
#include "ttxnet/ttx_replies.h"

namespace pagora {
namespace {

constexpr std::string_view kReceivedFrom = " received from ";
constexpr std::string_view kSentTo = " sent to ";

}  // namespace

class TTXNetServerPrivate final : public IO_NetClientNotify {
 public:
  using IOG = TTXCommandGenerator;

  TTXNetServerPrivate(TTXCommServer::TTXCommNotify& connection, TTXNetServer::Limits limits)
      : connection_(connection), limits_(limits), client_(*this, limits.frame_before_logon) {}

  // IO_NetClientNotify.
  void Connected() override {
    client_name_ = client_.PeerName();
    connection_.LogEvent(TTXCommServer::TTXCommNotify::kLogProgress,
                         "Client " + client_name_ + " connected");
    state_ = 1;
  }
  void ObjectReceived(std::unique_ptr<IO_InputObject> object) override {
    if (dynamic_cast<TTXCommand*>(object.get()) == nullptr) return;
    Enqueue(Pending{std::move(object), 0, 0});
  }
  void FrameCut(std::uint32_t type, std::size_t limit) override {
    Enqueue(Pending{nullptr, type, limit});
  }
  void Terminated(std::uint32_t code) override {
    state_ = 0;
    pending_.clear();
    logon_due_.reset();
    const bool normal = code == kIONetOk || code == kIONetNetworkTerminated;
    connection_.LinkTerminated(normal ? 0 : 3000 + code);
  }

  int SendPageSet(const MultiTTXTransmitPage& set) {
    page_set_object_.SetPageSet(&set);
    client_.SendObject(page_set_object_);
    page_set_object_.SetPageSet(nullptr);
    if (set.Count() == 0) {
      LogReply("Empty page set ?");
    } else {
      LogReply("Page set " + LowerHex(set.Subpage(0).PageNumber()) + std::string(kSentTo) +
               client_name_);
    }
    return 0;
  }
  int SendPage(const TTXTransmitPage& page) {
    page_object_.SetPage(&page);
    client_.SendObject(page_object_);
    page_object_.SetPage(nullptr);
    LogReply("Page " + LowerHex(page.PageNumber()) + "." + std::to_string(page.Subcode()) +
             std::string(kSentTo) + client_name_);
    return 0;
  }
  int SendResult(std::int32_t code) {
    reply_object_.SetResult(code);
    client_.SendObject(reply_object_);
    LogReply(TTXReplyText(code));
    return 0;
  }
  int SendText(std::string_view text) {
    generic_reply_object_.SetText(text);
    client_.SendObject(generic_reply_object_);
    LogReply("Generic( " + std::string(text) + " )" + std::string(kSentTo) + client_name_);
    return 0;
  }
  bool CanSend() const { return state_ == 1 && client_.IsIdle(); }
  void Poll() {
    if (!pending_.empty()) {
      Drain();
      // Nothing more is read from a peer whose logon is held; answers already given
      // still go out.
      if (!pending_.empty()) {
        client_.PollSending();
        return;
      }
    }
    client_.Poll();
  }
  bool HoldingLogon() const { return logon_due_.has_value(); }

  NetClientNotify& SocketNotify() { return client_.SocketNotify(); }
  const std::string& ClientName() const { return client_name_; }
  const IO_NetClient& MessageConnection() const { return client_; }

 private:
  void LogReply(std::string_view text) {
    connection_.LogEvent(TTXCommServer::TTXCommNotify::kLogReply, text);
  }
  void LogCommand(std::string text) {
    text += kReceivedFrom;
    text += client_name_;
    connection_.LogEvent(TTXCommServer::TTXCommNotify::kLogCommand, text);
  }

  // A command object, or (object null) a frame the limit cut with the type number of
  // the command it held and the limit.
  struct Pending {
    std::unique_ptr<IO_InputObject> object;
    std::uint32_t cut_type = 0;
    std::size_t cut_limit = 0;
  };

  void Enqueue(Pending pending);
  // Passes on what is pending, in order, up to a logon that is to be held.
  void Drain();
  void Handle(Pending& pending);
  void AnswerCut(std::uint32_t type, std::size_t limit);
  void Refuse(std::uint32_t message_id, std::uint64_t figure);
  void Dispatch(TTXCommand& command);

  TTXCommServer::TTXCommNotify& connection_;
  TTXNetServer::Limits limits_;
  int state_ = 0;  // 0 no client, 1 client connected
  IO_NetClientTemplate<IOG> client_;
  std::string client_name_;
  IO_TTXTransmitPage_NS_::OObj page_object_{kTTXPage};
  IO_MultiTTXTransmitPage_NS_::OObj page_set_object_{kTTXPageSet};
  IO_TTXReply_NS_::OObj reply_object_;
  IO_TTXGenericReply_NS_::OObj generic_reply_object_;
  // Commands received behind a held logon (the logon first), and when it is due.
  std::deque<Pending> pending_;
  std::optional<std::uint32_t> logon_due_;
};

void TTXNetServerPrivate::Enqueue(Pending pending) {
  if (pending_.size() >= TTXNetServer::kMaxHeldCommands) {
    // Commands sent ahead of answers that cannot come yet: nothing sound to do with them.
    Refuse(msg::kTooManyHeldCommands, TTXNetServer::kMaxHeldCommands);
    return;
  }
  pending_.push_back(std::move(pending));
  Drain();
}

void TTXNetServerPrivate::Drain() {
  while (!pending_.empty() && state_ == 1) {
    Pending& next = pending_.front();
    const auto* command = dynamic_cast<const TTXCommand*>(next.object.get());
    if (command != nullptr && command->Type() == kTTXLogon) {
      const std::uint32_t now = Clock::Now().TickCount();
      if (!logon_due_) {
        const std::uint32_t delay = connection_.LogonAttemptDelay();
        if (delay > 0) {
          logon_due_ = now + delay;
          return;
        }
      } else if (TickDiff(now, *logon_due_) > 0x7FFFFFFFu) {
        return;  // not due yet
      }
      logon_due_.reset();
    }
    Pending taken = std::move(next);
    pending_.pop_front();
    Handle(taken);
  }
  if (state_ != 1) pending_.clear();
}

void TTXNetServerPrivate::Handle(Pending& pending) {
  if (pending.object == nullptr) {
    AnswerCut(pending.cut_type, pending.cut_limit);
  } else {
    Dispatch(static_cast<TTXCommand&>(*pending.object));
  }
  // A logged-on client may send frames as large as a page set; until then only a logon
  // and the largest command a client sends first are kept.
  if (state_ == 1) {
    client_.SetMaxFrameSize(connection_.IsLoggedOn() ? limits_.frame_after_logon
                                                     : limits_.frame_before_logon);
  }
}

void TTXNetServerPrivate::AnswerCut(std::uint32_t type, std::size_t limit) {
  const bool before_logon = limit < limits_.frame_after_logon;
  if (type >= kTTXLogon && type <= kTTXGeneric) {
    connection_.LogEvent(TTXCommServer::TTXCommNotify::kLogWarning,
                         "Command of more than " + std::to_string(limit) + " bytes" +
                             std::string(kReceivedFrom) + client_name_ + ": refused");
    connection_.CommandTooLong(type == kTTXGeneric, before_logon);
    return;
  }
  // Not even the start of a command: a peer that speaks something else, or a flood.
  Refuse(msg::kFrameNotACommand, limit);
}

void TTXNetServerPrivate::Refuse(std::uint32_t message_id, std::uint64_t figure) {
  connection_.PeerRefused(message_id, figure);
  pending_.clear();
  logon_due_.reset();
  client_.Terminate(kIONetNetworkTerminated);
}

void TTXNetServerPrivate::Dispatch(TTXCommand& command) {
  TTXCommServer::TTXCommNotify& c = connection_;
  switch (command.Type()) {
    case kTTXLogon: {
      const auto& cmd = static_cast<const TTXLogonCmd&>(command);
      LogCommand("Logon by " + cmd.user_name);
      c.Logon(cmd.user_name, cmd.password);
      break;
    }
    case kTTXLogoff:
      LogCommand("Logoff");
      c.Logoff();
      break;
    case kTTXWritePage: {
      const auto& cmd = static_cast<const TTXWritePageCmd&>(command);
      LogCommand("Write page " + LowerHex(cmd.page_number) + "." + std::to_string(cmd.subpage_index));
      c.WritePage(cmd.page, cmd.page_number, cmd.subpage_index, cmd.write_flags);
      break;
    }
    case kTTXWriteMultiPage: {
      const auto& cmd = static_cast<const TTXWriteMultiPageCmd&>(command);
      LogCommand("Write page set " + LowerHex(cmd.page_number) + ", " +
                 std::to_string(cmd.page_set.Count()) + " pages");
      c.WritePageSet(cmd.page_set, cmd.page_number, cmd.write_flags);
      break;
    }
    case kTTXReadPage: {
      const auto& cmd = static_cast<const TTXReadPageCmd&>(command);
      LogCommand("Read page " + LowerHex(cmd.page_number) + "." + std::to_string(cmd.subpage_index));
      c.ReadPage(cmd.page_number, cmd.subpage_index);
      break;
    }
    case kTTXReadMultiPage: {
      const auto& cmd = static_cast<const TTXReadMultiPageCmd&>(command);
      LogCommand("Read page set " + LowerHex(cmd.page_number));
      c.ReadPageSet(cmd.page_number);
      break;
    }
    case kTTXDeletePage: {
      const auto& cmd = static_cast<const TTXDeletePageCmd&>(command);
      LogCommand("Delete page " + LowerHex(cmd.page_number) + "." + std::to_string(cmd.subpage_index));
      c.DeletePage(cmd.page_number, cmd.subpage_index, cmd.renumber != 0);
      break;
    }
    case kTTXDeleteMultiPage: {
      const auto& cmd = static_cast<const TTXDeleteMultiPageCmd&>(command);
      LogCommand("Delete page set " + LowerHex(cmd.page_number));
      c.DeletePageSet(cmd.page_number);
      break;
    }
    case kTTXIncludeMultiPage: {
      const auto& cmd = static_cast<const TTXIncludeMultiPageCmd&>(command);
      LogCommand("Include page set " + LowerHex(cmd.page_number));
      c.IncludePageSet(cmd.page_number);
      break;
    }
    case kTTXExcludeMultiPage: {
      const auto& cmd = static_cast<const TTXExcludeMultiPageCmd&>(command);
      LogCommand("Exclude page set " + LowerHex(cmd.page_number));
      c.ExcludePageSet(cmd.page_number);
      break;
    }
    case kTTXBeginTransaction:
      LogCommand("Begin transaction");
      c.BeginTransaction();
      break;
    case kTTXCancelTransaction:
      LogCommand("Cancel transaction");
      c.CancelTransaction();
      break;
    case kTTXCommitTransaction:
      LogCommand("Commit transaction");
      c.CommitTransaction();
      break;
    case kTTXGeneric: {
      const auto& cmd = static_cast<const TTXGenericCmd&>(command);
      LogCommand("Generic( " + c.LoggableCommandText(cmd.text) + " )");
      c.GenericCommand(cmd.text);
      break;
    }
    default:
      break;  // the generator yields nothing else
  }
}

TTXNetServer::TTXNetServer(TTXCommNotify& connection) : TTXNetServer(connection, Limits{}) {}

TTXNetServer::TTXNetServer(TTXCommNotify& connection, Limits limits)
    : private_(std::make_unique<TTXNetServerPrivate>(connection, limits)) {}

TTXNetServer::~TTXNetServer() = default;

int TTXNetServer::SendPageSet(const MultiTTXTransmitPage& set) {
  return private_->SendPageSet(set);
}
int TTXNetServer::SendPage(const TTXTransmitPage& page) {
  return private_->SendPage(page);
}
int TTXNetServer::SendResult(std::int32_t code) {
  return private_->SendResult(code);
}
int TTXNetServer::SendText(std::string_view text) {
  return private_->SendText(text);
}
bool TTXNetServer::CanSend() const {
  return private_->CanSend();
}
void TTXNetServer::Poll() {
  private_->Poll();
}
NetClientNotify& TTXNetServer::SocketNotify() {
  return private_->SocketNotify();
}
const std::string& TTXNetServer::ClientName() const {
  return private_->ClientName();
}
bool TTXNetServer::HoldingLogon() const {
  return private_->HoldingLogon();
}
const IO_NetClient& TTXNetServer::MessageConnection() const {
  return private_->MessageConnection();
}

}  // namespace pagora
