// Test helper: an editorial client over a loopback socket, made of the system's own
// client classes (a message connection with the reply generator and the command
// objects). It records every answer as a short line ("Reply 0", "Page 100.0",
// "PageSet 1a0 3", "Generic Please logon") and keeps the pages it received.
#pragma once

#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "pagefile/io_multi_ttx_transmit_page.h"
#include "pagefile/io_ttx_transmit_page.h"
#include "teletext/multi_ttx_transmit_page.h"
#include "transport/io_net_client.h"
#include "transport/io_object_encoder.h"
#include "transport/slip_encoder.h"
#include "transport/stream_socket_client.h"
#include "ttxnet/ttx_commands.h"
#include "ttxnet/ttx_replies.h"
#include "ttxnet/ttx_reply_generator.h"

namespace pagora::testing_roz {

// One SLIP frame holding the objects in order, as a client would send them.
inline std::string SlipFrame(const std::vector<IO_OutputObject*>& objects) {
  LargeBuffer<char, 4096> buffer;
  SLIP_Encoder sink(buffer);
  IO_ObjectEncoder encoder;
  sink.BeginFrame();
  for (IO_OutputObject* object : objects) encoder.Encode(*object, sink);
  sink.EndFrame();
  std::string frame;
  for (auto c = buffer.Begin(); !c.AtEnd();) frame.push_back(c.Next());
  return frame;
}

class RozClient final : public IO_NetClientNotify {
 public:
  explicit RozClient(std::uint16_t port, const SocketOptions* options = nullptr)
      : messages_(*this), socket_(&messages_.SocketNotify()) {
    connect_error_ = socket_.Connect("127.0.0.1", port, 5000, options);
  }

  bool ConnectStarted() const { return connect_error_.Ok(); }
  bool IsConnected() const { return connected_; }
  bool IsIdle() const { return messages_.IsIdle(); }
  const std::vector<std::uint32_t>& terminations() const { return terminations_; }

  // Before the connection is up the socket is polled directly, then the message
  // connection (which polls the socket).
  void Poll() {
    if (!connected_) {
      // A connect refused (or reset before it completed) ends here, unnotified.
      if (terminations_.empty()) {
        const NetError error = socket_.Poll();
        if (!error.Ok()) terminations_.push_back(error.code + 10u);
      }
      return;
    }
    messages_.Poll();
  }

  bool Send(IO_OutputObject& object) { return messages_.SendObject(object); }
  // The raw bytes of the socket (for frames no encoder would make).
  bool SendRaw(const std::string& bytes) {
    return socket_.Send(std::span<const char>(bytes.data(), bytes.size())).Ok();
  }
  void Close() { socket_.Close(); }

  bool Logon(const std::string& user, const std::string& password) {
    IO_TTXLogonCmd_NS_::OObj logon;
    logon.command.user_name = user;
    logon.command.password = password;
    return Send(logon);
  }
  bool WritePage(const TTXTransmitPage& page, std::uint32_t number, std::uint32_t subpage = 0,
                 std::uint32_t flags = 1) {
    IO_TTXWritePageCmd_NS_::OObj write;
    write.command.page = page;
    write.command.page_number = number;
    write.command.subpage_index = subpage;
    write.command.write_flags = flags;
    return Send(write);
  }
  bool WritePageSet(const MultiTTXTransmitPage& set, std::uint32_t number,
                    std::uint32_t flags = 1) {
    IO_TTXWriteMultiPageCmd_NS_::OObj write;
    write.command.page_set = set;
    write.command.page_number = number;
    write.command.write_flags = flags;
    return Send(write);
  }
  bool ReadPage(std::uint32_t number, std::uint32_t subpage = 0) {
    IO_TTXReadPageCmd_NS_::OObj read;
    read.command.page_number = number;
    read.command.subpage_index = subpage;
    return Send(read);
  }
  bool ReadPageSet(std::uint32_t number) {
    IO_TTXReadMultiPageCmd_NS_::OObj read;
    read.command.page_number = number;
    return Send(read);
  }
  bool DeletePageSet(std::uint32_t number) {
    IO_TTXDeleteMultiPageCmd_NS_::OObj del;
    del.command.page_number = number;
    return Send(del);
  }
  bool Generic(const std::string& text) {
    IO_TTXGenericCmd_NS_::OObj generic;
    generic.command.text = text;
    return Send(generic);
  }
  template <class Cmd>
  bool SendParameterless() {
    IO_TTXParameterlessCmdOObj<Cmd> command;
    return Send(command);
  }

  // Every answer in order of arrival.
  std::vector<std::string> answers;
  // The pages and page sets received, in order.
  std::vector<MultiTTXTransmitPage> pages;

 private:
  void Connected() override { connected_ = true; }
  void ObjectReceived(std::unique_ptr<IO_InputObject> object) override {
    std::ostringstream line;
    if (auto* reply = dynamic_cast<IO_TTXReply_NS_::IObj*>(object.get())) {
      line << "Reply " << reply->result;
    } else if (auto* page = dynamic_cast<IO_TTXTransmitPage_NS_::IObj*>(object.get())) {
      line << "Page " << std::hex << page->page.PageNumber() << std::dec << "."
           << page->page.Subcode();
      MultiTTXTransmitPage one;
      one.Append(page->page);
      pages.push_back(std::move(one));
    } else if (auto* set = dynamic_cast<IO_MultiTTXTransmitPage_NS_::IObj*>(object.get())) {
      line << "PageSet " << std::hex << set->set.PageNumber() << std::dec << " "
           << set->set.Count();
      pages.push_back(set->set);
    } else if (auto* text = dynamic_cast<IO_TTXGenericReply_NS_::IObj*>(object.get())) {
      line << "Generic " << text->text;
    } else {
      line << "?";
    }
    answers.push_back(line.str());
  }
  void Terminated(std::uint32_t code) override {
    connected_ = false;
    terminations_.push_back(code);
  }

  IO_NetClientTemplate<TTXReplyGenerator> messages_;
  StreamSocketClient socket_;
  NetError connect_error_;
  bool connected_ = false;
  std::vector<std::uint32_t> terminations_;
};

}  // namespace pagora::testing_roz
