#include "access/ttx_communication.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "access/access_secrets.h"
#include "base/ini_file.h"
#include "base/log_message.h"
#include "base/text.h"
#include "platform/clock.h"
#include "ttxnet/ttx_net_server.h"

namespace pagora {
namespace {

// A serial port name: upper-cased, "COM" removed, the rest a number in C notation
// (strtoul of base 0: "0x" hexadecimal, a leading 0 octal, text after the digits ignored).
bool ParsePortNumber(std::string text, unsigned long& port) {
  text = UpperCase(text);
  if (text.rfind("COM", 0) == 0) text.erase(0, 3);
  if (text.empty()) return false;
  char* end = nullptr;
  port = std::strtoul(text.c_str(), &end, 0);
  return end != text.c_str();
}

}  // namespace

TTXCommunication::TTXCommunication(TTXCarrousel& carrousel, InterruptQueue& interrupt_queue,
                                   PageStore& repository, ConfigurationCommands* commands)
    : carrousel_(carrousel),
      interrupt_queue_(interrupt_queue),
      repository_(repository),
      commands_(commands) {}

TTXCommunication::~TTXCommunication() {
  serial_ports_.clear();  // the ports first; their servers never touch them when destroyed
  for (auto& connection : connections_) connection->DestroyServer();
  network_connections_.clear();
  connections_.clear();
  listener_.reset();
  if (users_) users_->SetNotify(nullptr);
  users_.reset();
}

void TTXCommunication::CreateUsers(const AccessSecrets& secrets) {
  users_ = std::make_unique<UserDatabase>(secrets);
  users_->SetNotify(this);
}

// --- Start-up ---------------------------------------------------------------------------

void TTXCommunication::StartLinks(IniFile& ini) {
  std::vector<std::string> links;
  IniFile::KeyCursor cursor(ini);
  for (bool more = cursor.First("Communication"); more; more = cursor.Next()) {
    links.emplace_back(cursor.Name());
  }
  for (const std::string& link : links) {
    std::string protocol;
    ini.Get("Communication", link, protocol);
    protocol = UpperCase(protocol);
    if (protocol == "ASTET") {
      std::string port_text;
      unsigned long number = 0;
      if (!ini.Get(link, "Port", port_text)) {
        LogMessage(msg::kLinkPortMissing).AddArgument(link);
        continue;
      }
      // "COM3", "3" or a device path such as /dev/ttyUSB0 or a pty.
      std::string port;
      if (!port_text.empty() && port_text.front() == '/') {
        port = port_text;
      } else if (ParsePortNumber(port_text, number)) {
        port = std::to_string(number);
      } else {
        LogMessage(msg::kLinkPortMissing).AddArgument(link);
        continue;
      }
      int baud_rate = 9600;
      ini.Get(link, "BaudRate", baud_rate);
      if (baud_rate <= 0) baud_rate = 9600;
      if (OpenAstetLink(link, port, static_cast<std::uint32_t>(baud_rate),
                        LogFlags::Read(ini, link))) {
        LogMessage(msg::kAstetOpened).AddArgument(link).AddArgument(port).AddArgument(baud_rate);
      }
    } else if (protocol == "NET") {
      std::string address;
      int port = 0;
      if (!ini.Get(link, "Address", address) || !ini.Get(link, "Port", port) || port < 0 ||
          port > 65535) {
        LogMessage(msg::kNetServerAddressMissing).AddArgument(link);
        continue;
      }
      // Only the link that starts the listener sets its bounds.
      if (listener_state_ != ListenerState::kListening) {
        NetLimits limits;
        int max_connections = static_cast<int>(limits.max_connections);
        if (ini.Get(link, "MaxConnections", max_connections) && max_connections > 0) {
          limits.max_connections = static_cast<std::size_t>(max_connections);
        }
        int max_unauthenticated = static_cast<int>(limits.max_unauthenticated);
        if (ini.Get(link, "MaxUnauthenticated", max_unauthenticated) && max_unauthenticated > 0) {
          limits.max_unauthenticated = static_cast<std::size_t>(max_unauthenticated);
        }
        int logon_timeout = static_cast<int>(limits.logon_timeout_ms);
        if (ini.Get(link, "LogonTimeout", logon_timeout) && logon_timeout >= 0) {
          limits.logon_timeout_ms = static_cast<std::uint32_t>(logon_timeout);
        }
        limits_ = limits;
      }
      StartNetServer(link, address, static_cast<std::uint16_t>(port), LogFlags::Read(ini, link));
    } else if (protocol != "NEWFOR") {  // subtitle links are opened by the subtitle service
      LogMessage(msg::kUnknownProtocol).AddArgument(protocol);
    }
  }
}

bool TTXCommunication::OpenAstetLink(std::string_view link_name, std::string_view port,
                                     std::uint32_t baud_rate, LogFlags flags) {
  if (serial_opener_ == nullptr) {
    LogMessage(msg::kSerialOpenFailed).AddArgument(port).AddArgument("Not supported");
    return false;
  }
  SerialLinkOpener::Result opened = serial_opener_->Open(port, baud_rate);
  if (opened.failure == SerialLinkOpener::Failure::kFormat) {
    LogMessage(msg::kSerialFormatFailed)
        .AddArgument(port)
        .AddArgument(baud_rate)
        .AddArgument(opened.error);
    return false;
  }
  if (opened.link == nullptr) {
    LogMessage(msg::kSerialOpenFailed).AddArgument(port).AddArgument(opened.error);
    return false;
  }
  auto connection =
      std::make_unique<Connection>(carrousel_, interrupt_queue_, users_.get(), commands_);
  connection->SetRepository(&repository_);
  connection->SetName(std::string(link_name));
  SerialLinkSetup setup;
  setup.name = std::string(link_name);
  setup.flags = flags;
  setup.throttle = users_ != nullptr ? &users_->logon_throttle() : nullptr;
  connection->SetThrottlePeer(setup.LogonPeer());
  // Attached while the log flags are still all set, so "Connected" is always logged.
  connection->Attach(opened.link->CreateServer(*connection, setup), std::string(link_name));
  connection->SetLogFlags(flags);
  SerialPort serial;
  serial.name = std::string(port);
  serial.link_name = std::string(link_name);
  serial.link = std::move(opened.link);
  serial.connection = connection.get();
  serial_ports_.push_back(std::move(serial));
  connections_.push_back(std::move(connection));
  return true;
}

void TTXCommunication::DriveSerialLinks() {
  for (SerialPort& port : serial_ports_) {
    if (port.reopen_timer) {
      if (port.reopen_timer->expired() && port.link->Reopen()) {
        port.reopen_timer.reset();
        port.reported_error = 0;
        LogMessage(msg::kSerialDeviceReopened)
            .AddArgument(port.link_name)
            .AddArgument(port.link->DeviceName());
      }
      continue;
    }
    const int error = port.link->LineError();
    if (error == 0) {
      port.reported_error = 0;
      continue;
    }
    // A lasting fault (a device unplugged) is told once, then again now and then.
    if (error == port.reported_error && port.repeat_timer && !port.repeat_timer->expired()) {
      continue;
    }
    port.reported_error = error;
    port.repeat_timer.emplace(kRestartDelay);
    LogMessage(msg::kSerialError).AddArgument(port.name).AddArgument(port.link->ErrorText(error));
  }
  for (SerialPort& port : serial_ports_) {
    if (port.reopen_timer) continue;
    const SerialLink::LineEvent event = port.link->TakeLineEvent();
    if (event == SerialLink::LineEvent::kNone) continue;
    // Whoever comes to the line next must log on again.
    if (port.connection != nullptr && port.connection->IsLoggedOn()) {
      LogMessage(msg::kLineHungUpLoggedOff)
          .AddArgument(port.link_name)
          .AddArgument(port.connection->UserName());
    } else {
      LogMessage(msg::kLineHungUp).AddArgument(port.link_name);
    }
    if (port.connection != nullptr) port.connection->LogOffSilently();
    if (event == SerialLink::LineEvent::kDeviceLost) {
      LogMessage(msg::kSerialDeviceLost)
          .AddArgument(port.link_name)
          .AddArgument(port.link->DeviceName());
      port.reopen_timer.emplace(kReopenDelay);
    }
  }
}

bool TTXCommunication::StartNetServer(std::string_view link_name, std::string_view address,
                                      std::uint16_t port, LogFlags flags) {
  if (listener_state_ == ListenerState::kListening) return false;
  link_name_ = std::string(link_name);
  address_ = std::string(address);
  port_ = port;
  log_flags_ = flags;
  auto listener = std::make_unique<StreamSocketServer>(this);
  if (const NetError error = listener->Listen(address, port); !error.Ok()) {
    listen_failure_ =
        StreamSocketServer::ListenFailureText(error, listener->ListenErrno(), address, port);
    LogMessage(msg::kListenError).AddArgument(link_name).AddArgument(listen_failure_);
    // Tried again like a listener that failed while running.
    if (listener_state_ != ListenerState::kWaitingToRestart) {
      LogMessage(msg::kNetServerRetry).AddArgument(link_name).AddArgument(kRestartDelay);
    }
    restart_timer_.restart(kRestartDelay);
    listener_state_ = ListenerState::kWaitingToRestart;
    return false;
  }
  listener_ = std::move(listener);
  listener_state_ = ListenerState::kListening;
  listen_failure_.clear();
  // The port bound: the one the system chose when 0 was asked for, which is reported
  // and where a restarted listener is found again.
  port_ = listener_->LocalPort();
  LogMessage(msg::kNetServerStarted).AddArgument(link_name).AddArgument(address).AddArgument(port_);
  return true;
}

std::uint16_t TTXCommunication::ListenerPort() const {
  return listener_ ? listener_->LocalPort() : 0;
}

// --- The listener -----------------------------------------------------------------------

void TTXCommunication::ListenerTerminated(NetError error) {
  LogMessage(msg::kNetServerTerminated).AddArgument(link_name_).AddArgument(NetErrorText(error));
  listener_state_ = ListenerState::kTerminated;
}

void TTXCommunication::ReportOnce(std::uint32_t message_id, std::string_view text) {
  // One report per restart delay is enough to tell the operator without letting a
  // flood of connects flood the log.
  if (refusal_report_timer_ && !refusal_report_timer_->expired()) return;
  refusal_report_timer_.emplace(kRestartDelay);
  LogMessage(message_id).AddArgument(link_name_).AddArgument(text);
}

bool TTXCommunication::MakeRoomFor() {
  std::size_t total = 0;
  std::size_t idle = 0;
  std::vector<std::pair<std::string_view, std::size_t>> idle_per_address;
  for (Connection* connection : network_connections_) {
    if (!connection->Enabled()) continue;
    ++total;
    if (connection->EverLoggedOn()) continue;
    ++idle;
    const std::string_view peer = connection->ThrottlePeer();
    auto it = std::find_if(idle_per_address.begin(), idle_per_address.end(),
                           [&](const auto& entry) { return entry.first == peer; });
    if (it == idle_per_address.end()) {
      idle_per_address.emplace_back(peer, 1);
    } else {
      ++it->second;
    }
  }
  if (total < limits_.max_connections && idle < limits_.max_unauthenticated) return true;
  // The address with the most idle connections gives up its oldest one (of several
  // such addresses, the one with the oldest), so a flood from one address only ever
  // closes its own connections and a newcomer always gets in while one is idle. Only
  // when every connection is logged on is the newcomer refused.
  std::string_view top;
  std::size_t top_count = 0;
  for (const auto& [peer, count] : idle_per_address) {
    if (count > top_count) {
      top = peer;
      top_count = count;
    }
  }
  if (top_count == 0) {
    ReportOnce(msg::kAcceptFailed, NetErrorText(MakeNetError(NetCode::kNoResources)));
    return false;
  }
  for (Connection* connection : network_connections_) {  // oldest first
    if (connection->Enabled() && !connection->EverLoggedOn() && connection->ThrottlePeer() == top) {
      connection->LogEvent(TTXCommServer::TTXCommNotify::kLogWarning,
                           "Not logged on: connection closed to make room");
      connection->Disable();
      break;
    }
  }
  ReportOnce(msg::kIdleConnectionClosed, std::to_string(idle));
  return true;
}

void TTXCommunication::ClientConnected() {
  ++clients_offered_;
  const std::string peer_name = listener_->PendingPeerName();
  // The throttle and the caps know a peer by its address alone.
  const std::string address = peer_name.substr(0, peer_name.find('/'));
  if (!MakeRoomFor()) return;  // not adopted: the listener resets it
  auto connection =
      std::make_unique<Connection>(carrousel_, interrupt_queue_, users_.get(), commands_);
  connection->SetRepository(&repository_);
  connection->SetLogFlags(log_flags_);
  connection->SetThrottlePeer(address);
  const std::string name = link_name_ + "-" + peer_name;
  connection->SetName(name);  // the server's first event, "connected", carries it
  TTXNetServer::Limits server_limits;
  server_limits.frame_before_logon = limits_.frame_before_logon;
  auto server = std::make_unique<TTXNetServer>(*connection, server_limits);
  if (const NetError error = listener_->AcceptClient(server->SocketNotify()); !error.Ok()) {
    LogMessage(msg::kAcceptFailed).AddArgument(link_name_).AddArgument(NetErrorText(error));
    server.reset();
    connection->SetLogFlags(LogFlags{});  // it never was connected
    return;
  }
  connection->Attach(std::move(server), name);
  network_connections_.push_back(connection.get());
  connections_.push_back(std::move(connection));
}

void TTXCommunication::DriveListener() {
  switch (listener_state_) {
    case ListenerState::kNone:
      break;
    case ListenerState::kListening:
      // Each Poll accepts at most one client: a few per pass take a burst of clients in
      // quickly without letting connects hold the main loop.
      for (int i = 0; i < kAcceptsPerPass && listener_ != nullptr; ++i) {
        const std::uint64_t offered = clients_offered_;
        if (const NetError error = listener_->Poll(); !error.Ok()) {
          LogMessage(msg::kListenServerDriveError)
              .AddArgument(link_name_)
              .AddArgument(NetErrorText(error));
          break;
        }
        if (clients_offered_ == offered || listener_state_ != ListenerState::kListening) break;
      }
      break;
    case ListenerState::kTerminated:
      for (Connection* connection : network_connections_) {
        connection->LogOffSilently();
        connection->Disable();
      }
      listener_.reset();
      restart_timer_.restart(kRestartDelay);
      listener_state_ = ListenerState::kWaitingToRestart;
      break;
    case ListenerState::kWaitingToRestart:
      if (restart_timer_.expired()) {
        const std::string name = link_name_;
        const std::string address = address_;
        StartNetServer(name, address, port_, log_flags_);
      }
      break;
  }
}

// --- Time slice -------------------------------------------------------------------------

void TTXCommunication::TimeSlice() {
  DriveListener();
  DriveSerialLinks();
  const std::uint32_t now = Clock::Now().TickCount();
  for (std::size_t i = 0; i < connections_.size();) {
    Connection& connection = *connections_[i];
    const bool is_network = std::find(network_connections_.begin(), network_connections_.end(),
                                      &connection) != network_connections_.end();
    if (connection.Enabled() && is_network && limits_.logon_timeout_ms != 0 &&
        !connection.EverLoggedOn() && !connection.LogonHeld() &&
        TickDiff(now, connection.ConnectTick()) >= limits_.logon_timeout_ms) {
      connection.LogEvent(TTXCommServer::TTXCommNotify::kLogWarning,
                          "No logon in time: connection closed");
      connection.Disable();
    }
    if (connection.Enabled()) {
      connection.Poll();
      ++i;
    } else {
      RemoveConnection(i);
    }
  }
}

void TTXCommunication::RemoveConnection(std::size_t index) {
  Connection* connection = connections_[index].get();
  // A serial link goes with its connection, the port before the server.
  std::erase_if(serial_ports_, [connection](const SerialPort& port) {
    return port.connection == connection;
  });
  network_connections_.erase(
      std::remove(network_connections_.begin(), network_connections_.end(), connection),
      network_connections_.end());
  connection->DestroyServer();
  connections_.erase(connections_.begin() + static_cast<std::ptrdiff_t>(index));
}

// --- Users ------------------------------------------------------------------------------

void TTXCommunication::CloseUserNetConnections(std::string_view user_name) {
  for (Connection* connection : network_connections_) {
    if (EqualsIgnoringCase(connection->UserName(), user_name)) {
      connection->LogOffSilently();
      connection->Disable();
    }
  }
}

void TTXCommunication::LogOffUserConnections(std::string_view user_name) {
  for (auto& connection : connections_) {
    if (EqualsIgnoringCase(connection->UserName(), user_name)) connection->LogOffSilently();
  }
}

void TTXCommunication::UserRemoving(const UserRecord& user) {
  CloseUserNetConnections(user.name);
  LogOffUserConnections(user.name);
  // No connection may keep the record, whatever its name text says.
  for (auto& connection : connections_) {
    if (connection->User() == &user) connection->LogOffSilently();
  }
}

}  // namespace pagora
