// The protocol-independent half of one editorial link: takes the commands its protocol
// server decodes (TTXCommNotify), checks logon and rights, turns page commands into
// transactions on the carousel, runs configuration commands, and answers through the
// server (TTXCommServer).
//
// Single-command mode: each page command is a transaction of its own, committed as
// soon as its element is ready. Between BeginTransaction and CommitTransaction each
// accepted element is answered with 0 and nothing reaches the carousel before the
// commit; read results are sent after it, then the reply. A failed element or commit
// discards the whole transaction. At most one reply waits for the server (CanSend).
//
// With the repository's "On Changes", the Reply 0 of a committed write or delete (a
// single command or CommitTransaction) waits until every page file the commit changed
// is durable (state kStoring; the read results of the transaction wait with it); when
// the first attempt to store one fails the reply is 99 (message 4002), although the
// change is on air. Commands that arrive while such an answer is held back (until it
// is out) wait behind it, so each link's answers keep the order of its commands; at
// most kMaxWaitingCommands of them, further ones are dropped with a warning.
//
// Page-change messages (2010 to 2012) name the connection's user for the changes its
// own commits make; changes by other links during an open transaction are not
// attributed to it.
//
// Main thread only: created, polled and destroyed by the communication manager; the
// server calls in from within the connection's poll.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "access/transaction.h"
#include "base/log_flags.h"
#include "platform/clock.h"
#include "teletext/page_store.h"
#include "teletext/ttx_carrousel.h"
#include "ttxnet/ttx_comm_server.h"

namespace pagora {

class ConfigurationCommands;
class InterruptQueue;
class UserDatabase;
struct UserRecord;

class Connection final : public TTXCommServer::TTXCommNotify, public TTXCarrousel::CarrouselNotify {
 public:
  // Reply to the element beyond Transaction::kMaxElements (no text of its own).
  static constexpr std::int32_t kTooManyElements = 14;
  // Commands that a client sent ahead of an answer still held back.
  static constexpr std::size_t kMaxWaitingCommands = 64;

  enum class State {
    kIdle = 0,
    kWaiting = 1,
    kDelivering = 2,
    kReplyPending = 3,
    kStoring = 4,  // committed; the reply waits until the repository has stored the pages
  };

  // `users` may be null (every logon then fails as an unknown user); `commands` may be
  // null (configuration commands are answered "Not supported").
  Connection(TTXCarrousel& carrousel, InterruptQueue& interrupt_queue, UserDatabase* users,
             ConfigurationCommands* commands);
  // Unregisters from the carousel, emits 3002 when enabled by the log flags, discards
  // the transaction. The server, if still attached, is destroyed first.
  ~Connection() override;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // The repository whose writes the replies wait for ("On Changes"); none: replies do
  // not wait.
  void SetRepository(PageStore* repository) { repository_ = repository; }

  // The name the link's messages carry; set before a server starts talking.
  void SetName(std::string name) { name_ = std::move(name); }
  // The peer as the logon throttle knows it (a network client's address alone, a serial
  // link "serial:" and its name). Without one the connection's logons are not throttled.
  void SetThrottlePeer(std::string peer) { throttle_peer_ = std::move(peer); }
  const std::string& ThrottlePeer() const { return throttle_peer_; }
  // True while the server holds a logon attempt of this connection for the throttle.
  bool LogonHeld() const { return logon_held_; }
  // Takes the server and the name; emits 3001 when log flag bit 3 is set.
  void Attach(std::unique_ptr<TTXCommServer> server, std::string name);
  // Destroys the server (which closes its link).
  void DestroyServer() { server_.reset(); }
  TTXCommServer* Server() const { return server_.get(); }

  // One time slice: what the state asks for, then the server's Poll.
  void Poll();

  void SetLogFlags(LogFlags flags) { log_flags_ = flags; }
  LogFlags GetLogFlags() const { return log_flags_; }
  // Logs off without a reply (the user name becomes "?").
  void LogOffSilently();
  void Disable() { enabled_ = false; }
  bool Enabled() const { return enabled_; }

  const std::string& Name() const { return name_; }
  const std::string& UserName() const { return user_name_; }
  const UserRecord* User() const { return user_; }
  const CivilTime& ConnectTime() const { return connect_time_; }
  std::uint32_t ConnectTick() const { return connect_tick_; }
  // True once any logon has succeeded on this connection.
  bool EverLoggedOn() const { return ever_logged_on_; }
  State GetState() const { return state_; }
  bool SingleCommandMode() const { return single_command_; }
  const Transaction& PendingTransaction() const { return transaction_; }
  // Commands waiting behind a held answer.
  std::size_t WaitingCommands() const { return waiting_commands_.size(); }

  // The result code a transaction failure (an event message id) is answered with.
  static std::int32_t ResultCodeFor(int message_id);

  // TTXCommNotify.
  void LogEvent(std::uint32_t kind, std::string_view text) override;
  void ReportError(std::uint32_t code) override;
  void ReportWarning(std::uint32_t code) override;
  void LinkTerminated(std::uint32_t code) override;
  void Logon(std::string_view name, std::string_view password) override;
  void Logoff() override;
  void WritePage(const TTXTransmitPage& page, std::uint32_t page_number,
                 std::uint32_t subpage_index, std::uint32_t write_flags) override;
  void WritePageSet(const MultiTTXTransmitPage& set, std::uint32_t page_number,
                    std::uint32_t write_flags) override;
  void ReadPage(std::uint32_t page_number, std::uint32_t subpage_index) override;
  void ReadPageSet(std::uint32_t page_number) override;
  void DeletePage(std::uint32_t page_number, std::uint32_t subpage_index, bool renumber) override;
  void DeletePageSet(std::uint32_t page_number) override;
  void DeletePageRange(std::uint32_t first, std::uint32_t last) override;
  void IncludePageSet(std::uint32_t page_number) override;
  void ExcludePageSet(std::uint32_t page_number) override;
  void BeginTransaction() override;
  void CancelTransaction() override;
  void CommitTransaction() override;
  void GenericCommand(std::string_view text) override;
  std::uint32_t LogonAttemptDelay() override;
  void CommandTooLong(bool configuration, bool before_logon) override;
  void PeerRefused(std::uint32_t message_id, std::uint64_t figure) override;
  bool IsLoggedOn() const override { return user_ != nullptr; }
  std::string LoggableCommandText(std::string_view text) const override;

  // CarrouselNotify: messages 2010, 2011, 2012.
  void PageChanged(std::uint16_t page_number, TTXCarrousel::ChangeKind kind) override;

 private:
  void Prepare();
  void Discard();
  // Prepares in single-command mode; false (transaction discarded, reply 14) when the
  // transaction is full.
  bool RoomForElement();
  void AddElement(std::unique_ptr<TransactionElement> element);
  void ProcessNewest();
  void Commit();
  void Deliver();
  void Reply(std::int32_t code);
  void Fail(int message_id);
  // After a successful commit: deliver once the repository has the pages.
  void DeliverWhenStored();
  // True while a command must wait behind an answer still held back.
  bool AnswerHeld() const;
  // Keeps a command until the answers before it are out (dropped, with a warning,
  // beyond kMaxWaitingCommands).
  void Keep(std::function<void()> command);
  void RunWaitingCommands();

  TTXCarrousel& carrousel_;
  UserDatabase* users_;
  ConfigurationCommands* commands_;
  std::unique_ptr<TTXCommServer> server_;
  std::string name_;
  const UserRecord* user_ = nullptr;
  std::string user_name_;
  Transaction transaction_;
  State state_ = State::kIdle;
  std::size_t delivery_index_ = 0;
  bool single_command_ = true;
  std::int32_t pending_reply_ = 0;
  LogFlags log_flags_{0xFFFFFFFFu};
  bool enabled_ = true;
  bool ever_logged_on_ = false;
  std::string throttle_peer_;
  bool logon_held_ = false;
  bool committing_ = false;  // page changes reported now are this connection's
  PageStore* repository_ = nullptr;
  std::vector<std::uint16_t> changed_pages_;  // by the commit under way
  PageStore::StoreReceipt receipt_;       // what the held reply waits for
  std::deque<std::function<void()>> waiting_commands_;
  bool replaying_ = false;  // a waiting command runs now
  // From the wait for the pages until the answer after it is out: later commands wait.
  bool answer_held_ = false;
  CivilTime connect_time_;
  std::uint32_t connect_tick_ = 0;
};

}  // namespace pagora
