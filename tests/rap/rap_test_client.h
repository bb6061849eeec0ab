// A data service client for tests of the RAP server: sends Open and Write objects over
// a loopback socket and records the replies in order. The caller polls it (from the
// server's loop in unit tests, alone when pagorad runs on its own thread).
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "rap/rap_objects.h"
#include "teletext/hamming.h"
#include "teletext/ttx_packet.h"
#include "transport/io_net_client.h"
#include "transport/io_object_encoder.h"
#include "transport/slip_decoder.h"
#include "transport/stream_socket_client.h"

namespace pagora::testing_rap {

class RapClient final : public IO_NetClientNotify {
 public:
  explicit RapClient(std::uint16_t port) : socket_(&client_.SocketNotify()) {
    EXPECT_TRUE(socket_.Connect("127.0.0.1", port, 5000).Ok());
  }
  void ObjectReceived(std::unique_ptr<IO_InputObject> object) override {
    if (auto* reply = dynamic_cast<IO_RawPacketReply_NS_::RawPacketReply*>(object.get())) {
      replies.push_back(reply->result);
    }
  }
  void Connected() override { connected = true; }
  void Terminated(std::uint32_t /*code*/) override { closed = true; }

  void Open(std::string user, std::string password, std::string service) {
    IO_RawPacketOpenCmd_NS_::OObj open;
    open.command.user_name = std::move(user);
    open.command.password = std::move(password);
    open.command.service_name = std::move(service);
    ASSERT_TRUE(client_.SendObject(open));
  }
  // count packets of magazine 1 row 31 whose data bytes are first, first + 1, ...;
  // `bytes` overrides the length of the packet string.
  void Write(std::uint32_t count, std::uint8_t first = 0x41, std::size_t bytes = SIZE_MAX) {
    IO_RawPacketWriteCmd_NS_::OObj write;
    write.command.count = count;
    write.command.packets.reserve(std::size_t{count} * kPacketSize);
    for (std::uint32_t i = 0; i < count; ++i) {
      std::vector<std::uint8_t> packet(kPacketSize, static_cast<std::uint8_t>(first + i));
      EncodeMrag(1, 31, std::span(packet).first<2>());
      write.command.packets.insert(write.command.packets.end(), packet.begin(), packet.end());
    }
    if (bytes != SIZE_MAX) write.command.packets.resize(bytes);
    ASSERT_TRUE(client_.SendObject(write));
  }
  // Opens, each in a frame of its own, all in one send (plain text only: no byte is
  // escaped), so that the server reads them together.
  void OpensInOneSend(const std::vector<std::array<std::string, 3>>& opens) {
    std::string bytes(1, static_cast<char>(kSlipEnd));
    for (const auto& [user, password, service] : opens) {
      IO_RawPacketOpenCmd_NS_::OObj open;
      open.command.user_name = user;
      open.command.password = password;
      open.command.service_name = service;
      for (const std::uint8_t b : IO_EncodeObject(open)) bytes.push_back(static_cast<char>(b));
      bytes.push_back(static_cast<char>(kSlipEnd));
    }
    ASSERT_TRUE(socket_.Send(std::span<const char>(bytes.data(), bytes.size())).Ok());
  }
  void Poll() {
    socket_.Poll();
    client_.Poll();
  }

  std::vector<std::uint32_t> replies;
  bool connected = false;
  bool closed = false;

 private:
  IO_NetClientTemplate<RawPacketReplyGenerator> client_{*this};
  StreamSocketClient socket_;
};

}  // namespace pagora::testing_rap
