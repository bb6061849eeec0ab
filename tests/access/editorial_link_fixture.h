// Test fixture for the editorial side: a carousel, the communication manager listening
// on a loopback port, and ROZ/Uzo clients made of the system's own client classes. Time
// is a manual clock; sockets are real, so exchanges poll until the answers arrive.
// Tests read as protocol exchanges: commands in, answers out, what is on air after.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "access/access_secrets.h"
#include "access/roz_test_client.h"
#include "access/ttx_communication.h"
#include "app/captured_messages.h"
#include "platform/clock.h"
#include "platform/scratch_directory.h"
#include "repository/faulty_page_file_store.h"
#include "repository/ttx_repository.h"
#include "teletext/interrupt_queue.h"
#include "teletext/ttx_carrousel.h"
#include "transport/net_test_util.h"
#include "transport/stream_socket_server.h"

namespace pagora::testing_roz {

inline TTXTransmitPage MakePage(std::uint32_t page_number, const std::string& text,
                                std::uint16_t subcode = 0) {
  TTXTransmitPage page;
  page.SetPageNumber(page_number);
  page.SetSubcode(subcode);
  page.SetText(1, 0, text);
  return page;
}

inline MultiTTXTransmitPage MakeSet(std::uint32_t page_number, int subpages, int rows = 1) {
  MultiTTXTransmitPage set;
  for (int s = 1; s <= subpages; ++s) {
    TTXTransmitPage page =
        MakePage(page_number, "subpage " + std::to_string(s), static_cast<std::uint16_t>(s));
    for (int r = 2; r <= rows; ++r) page.SetText(r, 0, "row " + std::to_string(r));
    set.AppendWithAttributes(page);
  }
  return set;
}

// Installs the manual clock for the fixture's whole life (declared first, gone last).
struct ManualTime {
  ManualTime() { Clock::Install(&clock); }
  ~ManualTime() { Clock::Install(nullptr); }
  ManualClock clock{1'700'000'000'000, 1000};
};

class EditorialLink : public ::testing::Test {
 protected:
  static constexpr const char* kPassword = "secret";

  void SetUp() override {
    AccessSecrets secrets;
    secrets.initial_password = kPassword;
    comm_.CreateUsers(secrets);
    // The system chooses the port; a restarted listener takes the same one again.
    ASSERT_TRUE(comm_.StartNetServer("Net", "127.0.0.1", 0, LogFlags(0x1F)));
    port_ = comm_.ListenerPort();
    ASSERT_NE(port_, 0);
  }

  // A failed check must not leave the repository's writer waiting for the test.
  void TearDown() override { store_.Release(); }

  // One main-loop pass (the repository's and the manager's time slices) and a poll of
  // every client.
  void Pump() {
    repository_.TimeSlice();
    comm_.TimeSlice();
    for (RozClient* client : clients_) client->Poll();
  }
  bool PumpUntil(const std::function<bool()>& done) {
    return testing_net::PollUntil(done, [this] { Pump(); });
  }
  // A few more rounds, for checks that something does not arrive.
  void PumpIdle(int rounds = 50) {
    for (int i = 0; i < rounds; ++i) Pump();
  }

  // A client that the manager has accepted.
  std::unique_ptr<RozClient> Connect(const SocketOptions* options = nullptr) {
    auto client = std::make_unique<RozClient>(port_, options);
    clients_.push_back(client.get());
    const std::size_t before = comm_.NetworkConnectionCount();
    EXPECT_TRUE(PumpUntil(
        [&] { return client->IsConnected() && comm_.NetworkConnectionCount() > before; }));
    return client;
  }
  void Forget(RozClient& client) { std::erase(clients_, &client); }

  // Waits for `count` more answers and returns them.
  std::vector<std::string> Answers(RozClient& client, std::size_t count) {
    const std::size_t first = client.answers.size();
    EXPECT_TRUE(PumpUntil([&] { return client.answers.size() >= first + count; }))
        << "answers so far: " << client.answers.size() - first;
    return {client.answers.begin() + static_cast<std::ptrdiff_t>(first), client.answers.end()};
  }
  std::string Answer(RozClient& client) {
    const auto answers = Answers(client, 1);
    return answers.empty() ? "<none>" : answers.front();
  }
  void LogOn(RozClient& client, const std::string& user = "Administrator") {
    ASSERT_TRUE(client.Logon(user, kPassword));
    ASSERT_EQ(Answer(client), "Reply 0");
  }

  bool OnAir(std::uint32_t page_number) const { return carrousel_.PageExists(page_number); }

  ManualTime time_;
  testing::CapturedMessages messages_;
  std::ostringstream console_;
  TTXCarrousel carrousel_;
  InterruptQueue queue_{10};
  // The folder of the repository's files, and the disk they go to (faults on demand).
  ScratchDirectory pages_;
  testing_repository::FaultyPageFileStore store_;
  TTXRepository repository_{carrousel_, console_, &store_};
  TTXCommunication comm_{carrousel_, queue_, repository_};
  std::uint16_t port_ = 0;
  std::vector<RozClient*> clients_;
};

}  // namespace pagora::testing_roz
