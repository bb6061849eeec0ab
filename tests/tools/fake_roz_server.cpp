#include "fake_roz_server.h"

#include <algorithm>
#include <cstdio>

#include "pagefile/io_multi_ttx_transmit_page.h"
#include "pagefile/io_ttx_transmit_page.h"
#include "ttxnet/ttx_commands.h"
#include "ttxnet/ttx_replies.h"

namespace pagora {
namespace {

std::string Hex(std::uint32_t page) {
  char text[16];
  std::snprintf(text, sizeof text, "%03x", page);
  return text;
}

}  // namespace

class FakeRozServer::Session final : public IO_NetClientNotify {
 public:
  explicit Session(FakeRozServer& owner) : owner_(owner) {}
  IO_NetClientTemplate<TTXCommandGenerator> connection{*this};
  bool dead = false;

  void ObjectReceived(std::unique_ptr<IO_InputObject> object) override {
    auto* command = dynamic_cast<TTXCommand*>(object.get());
    if (command == nullptr) return;
    owner_.received.push_back(Describe(*command));
    owner_.Answer(*this);
  }
  void Terminated(std::uint32_t /*code*/) override { dead = true; }

 private:
  static ReceivedCommand Describe(const TTXCommand& c) {
    ReceivedCommand r;
    switch (c.Type()) {
      case kTTXLogon: {
        const auto& logon = static_cast<const TTXLogonCmd&>(c);
        r.summary = "Logon " + logon.user_name;
        r.password = logon.password;
        break;
      }
      case kTTXLogoff:
        r.summary = "Logoff";
        break;
      case kTTXWriteMultiPage: {
        const auto& write = static_cast<const TTXWriteMultiPageCmd&>(c);
        r.summary = "WriteMultiPage " + Hex(write.page_number) + " flags " +
                    std::to_string(write.write_flags);
        r.page_set = write.page_set;
        break;
      }
      case kTTXReadMultiPage:
        r.summary = "ReadMultiPage " + Hex(static_cast<const TTXReadMultiPageCmd&>(c).page_number);
        break;
      case kTTXDeletePage: {
        const auto& del = static_cast<const TTXDeletePageCmd&>(c);
        r.summary = "DeletePage " + Hex(del.page_number) + "." + std::to_string(del.subpage_index) +
                    " renumber " + std::to_string(del.renumber);
        break;
      }
      case kTTXDeleteMultiPage:
        r.summary =
            "DeleteMultiPage " + Hex(static_cast<const TTXDeleteMultiPageCmd&>(c).page_number);
        break;
      case kTTXBeginTransaction:
        r.summary = "BeginTransaction";
        break;
      case kTTXCancelTransaction:
        r.summary = "CancelTransaction";
        break;
      case kTTXCommitTransaction:
        r.summary = "CommitTransaction";
        break;
      case kTTXGeneric:
        r.text = static_cast<const TTXGenericCmd&>(c).text;
        r.summary = "Generic " + r.text;
        break;
      default:
        r.summary = "type " + std::to_string(c.Type());
        break;
    }
    return r;
  }

  FakeRozServer& owner_;
};

FakeRozServer::FakeRozServer() {
  server_.Listen("127.0.0.1", 0);
}

FakeRozServer::~FakeRozServer() = default;

void FakeRozServer::ClientConnected() {
  auto session = std::make_unique<Session>(*this);
  if (server_.AcceptClient(session->connection.SocketNotify()).Ok()) {
    ++accepted_;
    sessions_.push_back(std::move(session));
  }
}

void FakeRozServer::Answer(Session& session) {
  ScriptedAnswer answer;
  if (!script.empty()) {
    answer = std::move(script.front());
    script.pop_front();
  } else if (received.back().summary.rfind("Generic ", 0) == 0) {
    answer.text = generic ? generic(received.back().text) : "Complete";
  }
  // As the real server does: a result of exactly one page goes as a Page object.
  for (const MultiTTXTransmitPage& set : answer.page_sets) {
    if (set.Count() == 1) {
      IO_TTXTransmitPage_NS_::OObj object;
      object.SetPage(&set.Subpage(0));
      session.connection.SendObject(object);
      continue;
    }
    IO_MultiTTXTransmitPage_NS_::OObj object;
    object.SetPageSet(&set);
    session.connection.SendObject(object);
  }
  if (answer.text) {
    IO_TTXGenericReply_NS_::OObj reply;
    reply.SetText(*answer.text);
    session.connection.SendObject(reply);
  } else if (answer.code) {
    IO_TTXReply_NS_::OObj reply;
    reply.SetResult(*answer.code);
    session.connection.SendObject(reply);
  }
  if (answer.close_after) {
    // Lets the answer go out first.
    for (int i = 0; i < 100 && !session.connection.IsIdle(); ++i) session.connection.Poll();
    session.connection.Terminate(0);
  }
}

void FakeRozServer::Poll() {
  server_.Poll();
  for (auto& session : sessions_) {
    if (!session->dead) session->connection.Poll();
  }
  std::erase_if(sessions_, [](const auto& s) { return s->dead; });
}

std::vector<std::string> FakeRozServer::Summaries() const {
  std::vector<std::string> summaries;
  for (const ReceivedCommand& r : received) summaries.push_back(r.summary);
  return summaries;
}

}  // namespace pagora
