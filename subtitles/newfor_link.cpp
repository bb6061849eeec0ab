#include "subtitles/newfor_link.h"

#include <array>
#include <charconv>
#include <utility>

#include "base/log_message.h"
#include "base/text.h"
#include "messages/message_ids.h"
#include "platform/clock.h"
#include "serial/serial_error.h"
#include "serial/termios_serial.h"
#include "transport/net_client.h"
#include "transport/net_error.h"
#include "transport/net_server.h"
#include "transport/stream_socket_server.h"

namespace pagora {

bool NewforLink::NamesSession(std::string_view session_name) const {
  if (session_name == name_) return true;
  // "<link> <peer>": a peer address holds no blank, so "A B 10.0.0.1:9" is link "A B"'s.
  return session_name.size() > name_.size() + 1 && session_name.starts_with(name_) &&
         session_name[name_.size()] == ' ' &&
         session_name.find(' ', name_.size() + 1) == std::string_view::npos;
}

void NewforLink::LogRefusals(NewforSession& session, std::uint32_t now) {
  if (const std::uint64_t shown = session.TakeDisplays(); shown > 0) {
    displays_ += shown;
    last_display_ = session.LastDisplay();
  }
  for (NewforSession::Refusal& refusal : session.TakeRefusals()) {
    ++naks_;
    if (!period_open_) {
      LogMessage(msg::kSubtitleMessageRefused).AddArgument(session.name()).AddArgument(refusal.text);
      period_open_ = true;
      period_start_ = now;
    } else {
      ++unlogged_;
      last_refusal_ = std::move(refusal.text);
    }
  }
}

void NewforLink::FlushRefusalSummary(std::uint32_t now) {
  if (!period_open_ || TickDiff(now, period_start_) < kRefusalPeriodMs) return;
  if (unlogged_ > 0) {
    LogMessage(msg::kSubtitleRefusalsSummary)
        .AddArgument(name_)
        .AddArgument(std::to_string(unlogged_))
        .AddArgument(std::to_string(kRefusalPeriodMs / 1000))
        .AddArgument(last_refusal_);
  }
  period_open_ = false;
  unlogged_ = 0;
}

namespace {

// --- TCP -----------------------------------------------------------------------------

class NewforNetLink final : public NewforLink, private NetServerNotify {
 public:
  static constexpr std::size_t kMaxWorkstations = 4;

  NewforNetLink(std::string name, const NewforChannelDefaults& defaults, SubtitleDesk& desk)
      : NewforLink(std::move(name)), defaults_(defaults), desk_(desk), server_(this) {}

  NetError Listen(const std::string& address, std::uint16_t port) {
    address_ = address;
    return server_.Listen(address, port);
  }

  void TimeSlice(std::uint32_t now) override {
    now_ = now;
    (void)server_.Poll();
    for (auto& workstation : workstations_) {
      if (NetClient* client = workstation->Client()) (void)client->Poll();
      workstation->session.TimeSlice(now, workstation->answer);
      workstation->Flush();
      LogRefusals(workstation->session, now);
    }
    std::erase_if(workstations_, [this](const std::unique_ptr<Workstation>& w) {
      if (!w->gone) return false;
      LogMessage(msg::kSubtitleWorkstationGone)
          .AddArgument(name())
          .AddArgument(w->peer)
          .AddArgument(w->reason.Ok() ? std::string("closed by the workstation")
                                      : std::string(NetErrorText(w->reason)));
      return true;
    });
    FlushRefusalSummary(now);
  }

  std::vector<const NewforSession*> Sessions() const override {
    std::vector<const NewforSession*> out;
    for (const auto& w : workstations_) out.push_back(&w->session);
    return out;
  }

  std::string Where() const override {
    return address_ + ":" + std::to_string(server_.LocalPort());
  }

 private:
  struct Workstation final : NetClientNotify {
    Workstation(NewforNetLink& link_in, std::string peer_in)
        : link(link_in), peer(std::move(peer_in)),
          session(link_in.name() + " " + peer, link_in.defaults_, link_in.desk_) {}

    void DataReceived(std::span<const char> bytes) override {
      session.Receive(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()),
                      link.now_, answer);
      Flush();
    }
    void Disconnected(NetError error) override {
      gone = true;
      reason = error;
    }
    // Sends the answers the socket takes; the rest waits for the next slice.
    void Flush() {
      NetClient* client = Client();
      if (answer.empty() || client == nullptr || !client->IsReady()) return;
      const NetError e =
          client->Send(std::span(reinterpret_cast<const char*>(answer.data()), answer.size()));
      if (e.Ok()) answer.clear();
    }

    NewforNetLink& link;
    std::string peer;
    NewforSession session;
    std::vector<std::uint8_t> answer;
    bool gone = false;
    NetError reason;
  };

  void ClientConnected() override {
    const std::string peer = server_.PendingPeerName();
    // Refused connections are reset by the listener when nobody adopts them.
    if (workstations_.size() >= kMaxWorkstations) return;
    auto workstation = std::make_unique<Workstation>(*this, peer);
    if (!server_.AcceptClient(*workstation).Ok()) return;
    LogMessage(msg::kSubtitleWorkstationIn).AddArgument(name()).AddArgument(peer);
    workstations_.push_back(std::move(workstation));
  }

  NewforChannelDefaults defaults_;
  SubtitleDesk& desk_;
  StreamSocketServer server_;
  std::string address_;
  std::vector<std::unique_ptr<Workstation>> workstations_;
  std::uint32_t now_ = 0;
};

// --- Serial line ----------------------------------------------------------------------

class NewforSerialLink final : public NewforLink {
 public:
  NewforSerialLink(std::string name, std::string device, std::int32_t baud_rate,
                   const NewforChannelDefaults& defaults, SubtitleDesk& desk)
      : NewforLink(std::move(name)), device_(std::move(device)), baud_rate_(baud_rate),
        session_(this->name(), defaults, desk) {}

  int Open() {
    const int opened = port_.OpenDevice(device_, 4096, 4096);
    if (opened != 0) return opened;
    return port_.SetFormat(baud_rate_, 'N', 8, 1);
  }

  void TimeSlice(std::uint32_t now) override {
    if (lost_) {
      // A device that went away (a USB adapter pulled) is opened again every few
      // seconds, with one line when it goes and one when it is back.
      if (TickDiff(now, lost_since_) < kReopenMs) return;
      lost_since_ = now;
      if (port_.Reopen() != 0) return;
      lost_ = false;
      LogMessage(msg::kSerialDeviceReopened).AddArgument(name()).AddArgument(device_);
    }
    std::array<std::uint8_t, 1024> buffer{};
    for (int round = 0; round < 8; ++round) {
      const int count = port_.ReadBlock(buffer);
      if (count <= 0) break;
      session_.Receive(std::span(buffer).first(static_cast<std::size_t>(count)), now, answer_);
    }
    if (port_.TakeLineEvent() == Serial::LineEvent::kDeviceLost) {
      lost_ = true;
      lost_since_ = now;
      answer_.clear();
      LogMessage(msg::kSerialDeviceLost).AddArgument(name()).AddArgument(device_);
      return;
    }
    session_.TimeSlice(now, answer_);
    if (!answer_.empty() && port_.WriteBlock(answer_) == 0) answer_.clear();
    (void)port_.LineError();
    LogRefusals(session_, now);
    FlushRefusalSummary(now);
  }

  std::vector<const NewforSession*> Sessions() const override { return {&session_}; }
  std::string Where() const override { return device_ + " " + std::to_string(baud_rate_); }

 private:
  static constexpr std::uint32_t kReopenMs = 3000;

  std::string device_;
  std::int32_t baud_rate_;
  TermiosSerial port_;
  bool lost_ = false;
  std::uint32_t lost_since_ = 0;
  NewforSession session_;
  std::vector<std::uint8_t> answer_;
};

}  // namespace

std::unique_ptr<NewforLink> OpenNewforNetLink(const std::string& name, const std::string& address,
                                              std::uint16_t port,
                                              const NewforChannelDefaults& defaults,
                                              SubtitleDesk& desk, std::string& error) {
  auto link = std::make_unique<NewforNetLink>(name, defaults, desk);
  if (const NetError e = link->Listen(address, port); !e.Ok()) {
    error = std::string(NetErrorText(e)) + " on " + address + ":" + std::to_string(port);
    return nullptr;
  }
  return link;
}

std::unique_ptr<NewforLink> OpenNewforSerialLink(const std::string& name, const std::string& port,
                                                 std::int32_t baud_rate,
                                                 const NewforChannelDefaults& defaults,
                                                 SubtitleDesk& desk, std::string& error) {
  std::string device = port;
  std::string_view number = port;
  if (number.size() > 3 && (number.substr(0, 3) == "COM" || number.substr(0, 3) == "com")) {
    number.remove_prefix(3);
  }
  if (!number.empty() && number.front() != '/') {
    const std::optional<int> n = ParseWholeNumber<int>(number);
    if (!n) {
      error = "not a device path or COM port: " + port;
      return nullptr;
    }
    device = TermiosSerial::DevicePathForPort(*n);
  }
  auto link = std::make_unique<NewforSerialLink>(name, device, baud_rate, defaults, desk);
  if (const int opened = link->Open(); opened != 0) {
    error = std::string(SerialErrorText(opened));
    return nullptr;
  }
  return link;
}

}  // namespace pagora
