#include "access/connection.h"

#include <charconv>

#include "access/comm_error_text.h"
#include "access/configuration_commands.h"
#include "access/reply_counts.h"
#include "access/transaction_element.h"
#include "access/user_database.h"
#include "base/log_message.h"
#include "base/text.h"
#include "ttxnet/ttx_replies.h"

namespace pagora {
namespace {

}  // namespace

Connection::Connection(TTXCarrousel& carrousel, InterruptQueue& interrupt_queue,
                       UserDatabase* users, ConfigurationCommands* commands)
    : carrousel_(carrousel),
      users_(users),
      commands_(commands),
      transaction_(carrousel, interrupt_queue),
      connect_time_(Clock::Now().Local()),
      connect_tick_(Clock::Now().TickCount()) {}

Connection::~Connection() {
  server_.reset();
  carrousel_.RemoveNotify(this);
  LogLinkEvent(log_flags_, msg::kLinkDisconnected, name_);
  transaction_.Discard();
}

void Connection::Attach(std::unique_ptr<TTXCommServer> server, std::string name) {
  server_ = std::move(server);
  name_ = std::move(name);
  LogLinkEvent(log_flags_, msg::kLinkConnected, name_);
}

std::int32_t Connection::ResultCodeFor(int message_id) {
  switch (message_id) {
    case 0:
      return kTTXResultOk;
    case 1:
      return kTTXResultInvalidPageNumber;
    case 2:
      return kTTXResultInvalidSubpageNumber;
    case 3:
    case 4:
      return kTTXResultPageDoesNotExist;
    case 5:
      return kTTXResultInterruptQueueFull;
    case 6:
      return kTTXResultNotSupported;
    case 7:
    case 9:
    case 10:
      return kTTXResultUnauthorised;
    case 8:
      return kTTXResultNotLoggedOn;
    default:
      return kTTXResultInternalError;
  }
}

// --- Link events ------------------------------------------------------------------------

void Connection::LogEvent(std::uint32_t kind, std::string_view text) {
  switch (kind) {
    case kLogCommand:
      LogLinkEvent(log_flags_, msg::kLinkCommand, name_, text);
      break;
    case kLogReply:
      LogLinkEvent(log_flags_, msg::kLinkReply, name_, text);
      break;
    case kLogProgress:
      LogLinkEvent(log_flags_, msg::kLinkProgress, name_, text);
      break;
    case kLogCommunication:
      LogLinkEvent(log_flags_, msg::kLinkCommunication, name_, text);
      break;
    case kLogWarning:
      LogLinkEvent(log_flags_, msg::kLinkWarning, name_, text);
      break;
    default:
      break;
  }
}

void Connection::ReportError(std::uint32_t code) {
  LogLinkEvent(log_flags_, msg::kLinkError, name_, CommErrorText(code), EventType::kError);
}

void Connection::ReportWarning(std::uint32_t code) {
  LogLinkEvent(log_flags_, msg::kLinkError, name_, CommErrorText(code), EventType::kWarning);
}

void Connection::LinkTerminated(std::uint32_t code) {
  if (code != 0) ReportError(code);
  LogOffSilently();
  enabled_ = false;
}

// --- Logon ------------------------------------------------------------------------------

std::uint32_t Connection::LogonAttemptDelay() {
  if (users_ == nullptr || throttle_peer_.empty()) return 0;
  const std::uint32_t delay = users_->logon_throttle().AttemptDelay(throttle_peer_);
  logon_held_ = delay > 0;
  return delay;
}

void Connection::Logon(std::string_view name, std::string_view password) {
  if (AnswerHeld()) {
    return Keep([this, name = std::string(name), password = std::string(password)] {
      Logon(name, password);
    });
  }
  logon_held_ = false;
  UserDatabase::LogonResult result;
  if (users_ != nullptr) result = users_->CheckLogon(name, password);
  const bool throttled = users_ != nullptr && !throttle_peer_.empty();
  if (result.code == 0 && result.user != nullptr) {
    if (throttled) users_->logon_throttle().Accepted(throttle_peer_);
    user_ = result.user;
    user_name_ = user_->name;
    ever_logged_on_ = true;
    Reply(kTTXResultOk);
    return;
  }
  LogonThrottle::Refusal refusal{true, 1};
  if (throttled) refusal = users_->logon_throttle().Refused(throttle_peer_);
  // A guessing peer is reported once per period, with the count, not line by line.
  if (refusal.log) {
    const std::uint32_t id =
        result.code == msg::kWrongPassword ? msg::kWrongPassword : msg::kUnknownUser;
    LogMessage(id, EventType::kError, msg::kCategoryCommunication)
        .AddArgument(name_)
        .AddArgument(name);
    if (refusal.count > 1) {
      LogMessage(msg::kLogonRefusalsReported)
          .AddArgument(name_)
          .AddArgument(refusal.count)
          .AddArgument(throttle_peer_);
    }
  }
  user_ = nullptr;  // the user name text stays as it was
  Reply(kTTXResultUnauthorised);
}

void Connection::CommandTooLong(bool configuration, bool before_logon) {
  if (configuration) {
    if (server_ == nullptr) return;
    if (!before_logon) {
      server_->SendText("Not supported");
      return;
    }
    LogMessage(msg::kNotLoggedOn, EventType::kWarning, msg::kCategoryCommunication)
        .AddArgument(name_)
        .AddArgument(user_name_);
    server_->SendText("Please logon");
    return;
  }
  if (!before_logon) {
    Reply(kTTXResultNotSupported);
    return;
  }
  LogMessage(msg::kNotLoggedOn, EventType::kError, msg::kCategoryPageUpdates)
      .AddArgument(name_)
      .AddArgument(user_name_);
  Reply(kTTXResultNotLoggedOn);
}

void Connection::PeerRefused(std::uint32_t message_id, std::uint64_t figure) {
  LogMessage(message_id).AddArgument(name_).AddArgument(figure);
}

void Connection::LogOffSilently() {
  user_ = nullptr;
  user_name_ = "?";
}

void Connection::Logoff() {
  if (AnswerHeld()) return Keep([this] { Logoff(); });
  LogOffSilently();
  Reply(kTTXResultOk);
}

// --- Page commands ----------------------------------------------------------------------

void Connection::WritePage(const TTXTransmitPage& page, std::uint32_t page_number,
                           std::uint32_t subpage_index, std::uint32_t write_flags) {
  if (AnswerHeld()) return Keep([this, page, page_number, subpage_index, write_flags] {
      WritePage(page, page_number, subpage_index, write_flags);
    });
  if (!RoomForElement()) return;
  AddElement(std::make_unique<WritePageTransaction>(transaction_, page, page_number, subpage_index,
                                                    WriteFlags(write_flags)));
}

void Connection::WritePageSet(const MultiTTXTransmitPage& set, std::uint32_t page_number,
                              std::uint32_t write_flags) {
  if (AnswerHeld()) return Keep([this, set, page_number, write_flags] { WritePageSet(set, page_number, write_flags); });
  if (!RoomForElement()) return;
  AddElement(std::make_unique<WritePageSetTransaction>(transaction_, set, page_number,
                                                       WriteFlags(write_flags)));
}

void Connection::ReadPage(std::uint32_t page_number, std::uint32_t subpage_index) {
  if (AnswerHeld()) return Keep([this, page_number, subpage_index] { ReadPage(page_number, subpage_index); });
  if (!RoomForElement()) return;
  AddElement(std::make_unique<ReadPageTransaction>(carrousel_, page_number, subpage_index));
}

void Connection::ReadPageSet(std::uint32_t page_number) {
  if (AnswerHeld()) return Keep([this, page_number] { ReadPageSet(page_number); });
  if (!RoomForElement()) return;
  AddElement(std::make_unique<ReadPageSetTransaction>(carrousel_, page_number));
}

void Connection::DeletePage(std::uint32_t page_number, std::uint32_t subpage_index, bool renumber) {
  if (AnswerHeld()) return Keep([this, page_number, subpage_index, renumber] {
      DeletePage(page_number, subpage_index, renumber);
    });
  if (!RoomForElement()) return;
  AddElement(
      std::make_unique<DeletePageTransaction>(carrousel_, page_number, subpage_index, renumber));
}

void Connection::DeletePageSet(std::uint32_t page_number) {
  if (AnswerHeld()) return Keep([this, page_number] { DeletePageSet(page_number); });
  if (!RoomForElement()) return;
  AddElement(std::make_unique<DeletePageSetTransaction>(carrousel_, page_number));
}

void Connection::DeletePageRange(std::uint32_t /*first*/, std::uint32_t /*last*/) {
  if (AnswerHeld()) return Keep([this] { DeletePageRange(0, 0); });
  Reply(kTTXResultNotSupported);
}

void Connection::IncludePageSet(std::uint32_t /*page_number*/) {
  if (AnswerHeld()) return Keep([this] { IncludePageSet(0); });
  Reply(kTTXResultOk);
}

void Connection::ExcludePageSet(std::uint32_t /*page_number*/) {
  if (AnswerHeld()) return Keep([this] { ExcludePageSet(0); });
  Reply(kTTXResultNotSupported);
}

void Connection::BeginTransaction() {
  if (AnswerHeld()) return Keep([this] { BeginTransaction(); });
  Prepare();
  single_command_ = false;
  Reply(kTTXResultOk);
}

void Connection::CancelTransaction() {
  if (AnswerHeld()) return Keep([this] { CancelTransaction(); });
  Discard();
  Reply(kTTXResultTransactionCancelled);
}

void Connection::CommitTransaction() {
  if (AnswerHeld()) return Keep([this] { CommitTransaction(); });
  Commit();
}

// --- Transactions -----------------------------------------------------------------------

void Connection::Prepare() {
  if (!transaction_.Empty()) Discard();
  carrousel_.AddNotify(this);
}

void Connection::Discard() {
  transaction_.Discard();
  state_ = State::kIdle;
  single_command_ = true;
  carrousel_.RemoveNotify(this);
}

bool Connection::RoomForElement() {
  if (single_command_) Prepare();
  if (transaction_.Count() < Transaction::kMaxElements) return true;
  Discard();
  Reply(kTooManyElements);
  return false;
}

void Connection::AddElement(std::unique_ptr<TransactionElement> element) {
  transaction_.Add(std::move(element), user_);
  state_ = State::kWaiting;
  ProcessNewest();
}

void Connection::ProcessNewest() {
  if (transaction_.Empty()) {
    state_ = State::kIdle;
    return;
  }
  TransactionElement& newest = transaction_.Element(transaction_.Count() - 1);
  if (!newest.IsReady()) return;  // stays waiting; polled again
  state_ = State::kIdle;
  if (const int result = newest.ElementResult(); result != 0) {
    Fail(result);
    return;
  }
  if (single_command_) {
    Commit();
  } else {
    Reply(kTTXResultOk);
  }
}

void Connection::Fail(int message_id) {
  Discard();
  LogMessage(static_cast<std::uint32_t>(message_id), EventType::kError, msg::kCategoryPageUpdates)
      .AddArgument(name_)
      .AddArgument(user_name_);
  Reply(ResultCodeFor(message_id));
}

void Connection::Commit() {
  if (transaction_.Empty()) {
    Reply(kTTXResultEmptyTransaction);
  } else {
    committing_ = true;
    changed_pages_.clear();
    const int result = transaction_.Commit();
    committing_ = false;
    if (result != 0) {
      Fail(result);
    } else {
      delivery_index_ = 0;
      receipt_ = {};
      if (repository_ != nullptr && !changed_pages_.empty()) {
        // The snapshot of the changed pages goes to the writer thread now.
        repository_->HandOver();
        receipt_ = repository_->ReceiptFor(changed_pages_);
      }
      DeliverWhenStored();
    }
  }
  carrousel_.RemoveNotify(this);
  single_command_ = true;
}

void Connection::DeliverWhenStored() {
  const PageStore::StoreState stored = repository_ == nullptr || receipt_.changes.empty()
                                               ? PageStore::StoreState::kStored
                                               : repository_->Check(receipt_);
  switch (stored) {
    case PageStore::StoreState::kWaiting:
      state_ = State::kStoring;
      answer_held_ = true;
      return;
    case PageStore::StoreState::kFailed:
      // On air, but not in the repository: the client must not take it as stored.
      Fail(static_cast<int>(msg::kPagesNotStored));
      return;
    case PageStore::StoreState::kStored:
      state_ = State::kDelivering;
      Deliver();
      return;
  }
}

void Connection::Deliver() {
  if (server_ == nullptr) return;
  while (delivery_index_ < transaction_.Count() && server_->CanSend()) {
    MultiTTXTransmitPage result;
    if (transaction_.Element(delivery_index_).TakeReadResult(result)) {
      if (result.Count() == 1) {
        server_->SendPage(result.Subpage(0));
      } else {
        server_->SendPageSet(result);
      }
    }
    ++delivery_index_;
  }
  if (delivery_index_ >= transaction_.Count()) {
    pending_reply_ = kTTXResultOk;
    state_ = State::kReplyPending;
    transaction_.Discard();
    single_command_ = true;
  }
}

void Connection::Reply(std::int32_t code) {
  ReplyCounts::Count(code);
  if (server_ != nullptr && server_->CanSend()) {
    server_->SendResult(code);
    return;
  }
  pending_reply_ = code;
  state_ = State::kReplyPending;
}

void Connection::Poll() {
  if (server_ == nullptr || !enabled_) return;
  switch (state_) {
    case State::kWaiting:
      ProcessNewest();
      break;
    case State::kDelivering:
      Deliver();
      break;
    case State::kReplyPending:
      if (server_->CanSend()) {
        server_->SendResult(pending_reply_);
        state_ = State::kIdle;
      }
      break;
    case State::kStoring:
      DeliverWhenStored();
      break;
    case State::kIdle:
      break;
  }
  RunWaitingCommands();
  if (server_ != nullptr) server_->Poll();
}

bool Connection::AnswerHeld() const {
  return !replaying_ && (answer_held_ || !waiting_commands_.empty());
}

void Connection::Keep(std::function<void()> command) {
  if (waiting_commands_.size() >= kMaxWaitingCommands) {
    LogEvent(kLogWarning, "Command sent ahead of " + std::to_string(kMaxWaitingCommands) +
                              " unanswered ones is dropped");
    return;
  }
  waiting_commands_.push_back(std::move(command));
}

void Connection::RunWaitingCommands() {
  if (state_ == State::kIdle) answer_held_ = false;  // the held answer is out
  // One at a time, each once the answer before it is out.
  while (!waiting_commands_.empty() && state_ == State::kIdle && enabled_ && server_ != nullptr) {
    std::function<void()> command = std::move(waiting_commands_.front());
    waiting_commands_.pop_front();
    replaying_ = true;
    command();
    replaying_ = false;
  }
}

// --- Configuration commands -------------------------------------------------------------

void Connection::GenericCommand(std::string_view text) {
  if (AnswerHeld()) return Keep([this, text = std::string(text)] { GenericCommand(text); });
  if (server_ == nullptr) return;
  if (user_ == nullptr) {
    LogMessage(msg::kNotLoggedOn, EventType::kWarning, msg::kCategoryCommunication)
        .AddArgument(name_)
        .AddArgument(user_name_);
    server_->SendText("Please logon");
    return;
  }
  if (!user_->MayReadConfiguration() && !user_->MayWriteConfiguration()) {
    server_->SendText("Access denied");
    return;
  }
  if (commands_ == nullptr) {
    server_->SendText("Not supported");
    return;
  }
  server_->SendText(commands_->RunCommand(text, user_));
}

std::string Connection::LoggableCommandText(std::string_view text) const {
  if (commands_ != nullptr) return commands_->MaskedCommandText(text);
  // Without the tree nobody knows which values are hidden: none is shown.
  const std::size_t equals = text.find('=');
  if (equals == std::string_view::npos) return std::string(text);
  return std::string(text.substr(0, equals + 1)) + std::string(kHiddenValue);
}

// --- Carousel changes -------------------------------------------------------------------

void Connection::PageChanged(std::uint16_t page_number, TTXCarrousel::ChangeKind kind) {
  if (!committing_) return;  // another link's change
  changed_pages_.push_back(page_number);
  std::uint32_t id = msg::kPageInserted;
  if (kind == TTXCarrousel::ChangeKind::kChanged) id = msg::kPageChanged;
  if (kind == TTXCarrousel::ChangeKind::kRemoved) id = msg::kPageRemoved;
  LogMessage(id, EventType::kSuccess, msg::kCategoryPageChanges)
      .AddArgument(user_name_)
      .AddArgument(LowerHex(page_number));
}

}  // namespace pagora
