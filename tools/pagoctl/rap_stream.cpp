#include "tools/pagoctl/rap_stream.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "pagefile/ttx_page_file.h"
#include "platform/clock.h"
#include "platform/sleep.h"
#include "rap/rap_objects.h"
#include "tools/pagoctl/answer_text.h"
#include "transport/io_net_client.h"
#include "transport/stream_socket_client.h"

namespace pagora {
namespace {

// One RAP connection: Open and Write, each waiting for its Reply.
class RapSession final : private IO_NetClientNotify {
 public:
  RapSession(PagoctlContext& context, std::uint32_t timeout_ms)
      : context_(context), timeout_ms_(timeout_ms) {}
  ~RapSession() override { socket_.reset(); }

  int ConnectErrno() const { return connect_errno_; }

  NetError Connect(const std::string& host, std::uint16_t port) {
    socket_ = std::make_unique<StreamSocketClient>(&client_.SocketNotify());
    if (const NetError e = socket_->Connect(host, port, timeout_ms_); !e.Ok()) {
      connect_errno_ = socket_->ConnectErrno();
      return e;
    }
    const std::uint32_t start = Clock::Now().TickCount();
    while (!connected_ && !closed_) {
      if (const NetError e = socket_->Poll(); !e.Ok()) {
        connect_errno_ = socket_->ConnectErrno();
        return e;
      }
      if (TickDiff(Clock::Now().TickCount(), start) >= timeout_ms_) break;
      Idle();
    }
    return connected_ ? NetOk() : MakeNetError(NetCode::kNotConnected);
  }

  // The reply code, or -1 when the connection ended or no reply came in time.
  int Exchange(IO_OutputObject& command) {
    reply_ = -1;
    if (!connected_ || !client_.SendObject(command)) return -1;
    const std::uint32_t start = Clock::Now().TickCount();
    while (reply_ < 0 && connected_) {
      client_.Poll();
      if (reply_ >= 0) break;
      if (TickDiff(Clock::Now().TickCount(), start) >= timeout_ms_) return -1;
      if (context_.stop_requested && context_.stop_requested()) return -1;
      Idle();
    }
    return reply_;
  }

  void Close() {
    if (connected_) client_.Terminate(0);
    socket_.reset();
  }

 private:
  void Idle() {
    if (context_.idle) {
      context_.idle();
    } else {
      Sleep(1);
    }
  }
  void Connected() override { connected_ = true; }
  void Terminated(std::uint32_t /*code*/) override {
    connected_ = false;
    closed_ = true;
  }
  void ObjectReceived(std::unique_ptr<IO_InputObject> object) override {
    if (auto* reply = dynamic_cast<IO_RawPacketReply_NS_::RawPacketReply*>(object.get())) {
      reply_ = static_cast<int>(reply->result);
    }
  }

  PagoctlContext& context_;
  std::uint32_t timeout_ms_;
  IO_NetClientTemplate<RawPacketReplyGenerator> client_{*this};
  std::unique_ptr<StreamSocketClient> socket_;
  int connect_errno_ = 0;
  bool connected_ = false;
  bool closed_ = false;
  int reply_ = -1;
};

}  // namespace

int StreamRap(const PagoctlOptions& options, PagoctlContext& context) {
  std::ifstream file;
  std::istream* in = &std::cin;
  if (options.rap_file != "-") {
    file.open(options.rap_file, std::ios::binary);
    if (!file) {
      context.err << "pagoctl: cannot read " << options.rap_file << "\n";
      return ExitValue(PagoctlExit::kFile);
    }
    // A file whose tail is no whole packet is refused before anything is sent.
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(options.rap_file, error);
    if (!error && size % kPacketSize != 0) {
      context.err << "pagoctl: " << options.rap_file << ": " << size
                  << " bytes is no whole number of " << kPacketSize << "-byte packets ("
                  << size % kPacketSize << " bytes too many); nothing was sent\n";
      return ExitValue(PagoctlExit::kFile);
    }
    in = &file;
  }
  const PasswordResult password =
      ResolvePassword(options.password_file, options.user, context.passwords);
  if (!password.ok) {
    context.err << "pagoctl: " << password.error << "\n";
    return ExitValue(PagoctlExit::kUsage);
  }
  RapSession session(context, options.timeout_ms);
  if (const NetError e = session.Connect(options.host, options.rap_port); !e.Ok()) {
    context.err << "pagoctl: "
                << ConnectFailureText(e, session.ConnectErrno(), options.host, options.rap_port,
                                      options.timeout_ms)
                << "\n";
    return ExitValue(PagoctlExit::kConnection);
  }
  IO_RawPacketOpenCmd_NS_::OObj open;
  open.command.user_name = options.user;
  open.command.password = password.password;
  open.command.service_name = options.rap_service;
  const int opened = session.Exchange(open);
  if (opened != kRAPOk) {
    if (opened < 0) {
      context.err << "pagoctl: no answer to the RAP open\n";
      return ExitValue(PagoctlExit::kConnection);
    }
    context.err << "pagoctl: RAP open of " << options.rap_service
                << " refused: " << RAPResultText(static_cast<std::uint32_t>(opened)) << "\n";
    session.Close();
    return opened == kRAPInvalidUser || opened == kRAPInvalidPassword
               ? ExitValue(PagoctlExit::kLogonRefused)
               : ExitValue(PagoctlExit::kRefused);
  }

  // Packets go in batches; the next batch is due when the rate allows it.
  const std::uint32_t start = Clock::Now().TickCount();
  std::uint32_t last_progress = start;
  std::uint64_t sent = 0;
  IO_RawPacketWriteCmd_NS_::OObj write;
  int result = ExitValue(PagoctlExit::kOk);
  for (;;) {
    if (context.stop_requested && context.stop_requested()) {
      result = ExitValue(PagoctlExit::kStopped);
      break;
    }
    const std::uint32_t now = Clock::Now().TickCount();
    const std::uint64_t due = std::uint64_t{TickDiff(now, start)} * options.rap_rate / 1000 + 1;
    if (sent >= due) {
      if (context.idle) {
        context.idle();
      } else {
        Sleep(5);
      }
      continue;
    }
    const std::uint64_t want = std::min<std::uint64_t>(due - sent, options.rap_batch);
    write.command.packets.resize(want * kPacketSize);
    in->read(reinterpret_cast<char*>(write.command.packets.data()),
             static_cast<std::streamsize>(write.command.packets.size()));
    const auto read = static_cast<std::size_t>(in->gcount());
    const auto got = read / kPacketSize;
    if (read % kPacketSize != 0) {
      // Standard input ended inside a packet: its whole packets go, the tail is said.
      context.err << "pagoctl: the input ended " << read % kPacketSize
                  << " bytes into a packet; those bytes were not sent\n";
      result = ExitValue(PagoctlExit::kFile);
    }
    if (got == 0) break;
    write.command.packets.resize(got * kPacketSize);
    write.command.count = static_cast<std::uint32_t>(got);
    const int reply = session.Exchange(write);
    if (reply != kRAPOk) {
      if (reply < 0) {
        context.err << "pagoctl: the RAP connection ended or gave no answer\n";
        result = ExitValue(PagoctlExit::kConnection);
      } else {
        context.err << "pagoctl: RAP write refused: "
                    << RAPResultText(static_cast<std::uint32_t>(reply)) << "\n";
        result = ExitValue(PagoctlExit::kRefused);
      }
      break;
    }
    sent += got;
    if (!options.quiet && TickDiff(Clock::Now().TickCount(), last_progress) >= 1000) {
      last_progress = Clock::Now().TickCount();
      context.err << sent << " packets sent\n" << std::flush;
    }
  }
  session.Close();
  context.out << sent << " packets sent to " << options.rap_service << "\n";
  return result;
}

}  // namespace pagora
