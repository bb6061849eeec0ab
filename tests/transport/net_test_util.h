// Helpers for the loopback socket tests: recording notify objects and a bounded loop
// that polls until a condition holds (real sockets, so it waits on real events with a
// generous limit).
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/wait.h"
#include "transport/net_client.h"
#include "transport/net_error.h"
#include "transport/net_server.h"

namespace pagora::testing_net {

// Calls step until done() holds or ten seconds have passed; returns done().
inline bool PollUntil(const std::function<bool()>& done, const std::function<void()>& step) {
  return test_support::PollUntil(done, step, std::chrono::seconds(10),
                                 std::chrono::milliseconds(0));
}

class RecordingClientNotify : public NetClientNotify {
 public:
  void Connected() override { ++connected; }
  void DataReceived(std::span<const char> bytes) override {
    received.append(bytes.data(), bytes.size());
    ++receive_calls;
    if (close_on_data && Client() != nullptr) Client()->Close();
  }
  void Disconnected(NetError error) override { disconnects.push_back(error); }

  int connected = 0;
  int receive_calls = 0;
  std::string received;
  std::vector<NetError> disconnects;
  bool close_on_data = false;
};

class RecordingServerNotify : public NetServerNotify {
 public:
  void ListenerTerminated(NetError error) override { terminations.push_back(error); }
  void ClientConnected() override {
    ++offered;
    if (on_client) on_client();
  }

  std::vector<NetError> terminations;
  int offered = 0;
  std::function<void()> on_client;
};

}  // namespace pagora::testing_net
