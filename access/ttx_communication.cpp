#include "access/ttx_communication.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "access/access_secrets.h"
#include "app/ini_file.h"
#include "app/log_message.h"
#include "platform/clock.h"
#include "ttxnet/ttx_net_server.h"

namespace pagora {
namespace {

std::string Upper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return text;
}

bool SameNameIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// A serial port name: upper-cased, "COM" removed, the rest a number in C notation.
bool ParsePortNumber(std::string text, unsigned long& port) {
  text = Upper(std::move(text));
  if (text.rfind("COM", 0) == 0) text.erase(0, 3);
  if (text.empty()) return false;
  char* end = nullptr;
  port = std::strtoul(text.c_str(), &end, 0);
  return end != text.c_str();
}

}  // namespace

TTXCommunication::TTXCommunication(TTXCarrousel& carrousel, InterruptQueue& interrupt_queue,
                                   TTXRepository& repository, ConfigurationCommands* commands)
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
    protocol = Upper(protocol);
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
  // Attached while the log flags are still all set, so "Connected" is always logged.
  connection->Attach(opened.link->CreateServer(*connection), std::string(link_name));
  connection->SetLogFlags(flags);
  serial_ports_.push_back(SerialPort{std::string(port), std::move(opened.link), 0, std::nullopt});
  connections_.push_back(std::move(connection));
  return true;
}

void TTXCommunication::ReportLineErrors() {
  for (SerialPort& port : serial_ports_) {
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
}

bool TTXCommunication::StartNetServer(std::string_view link_name, std::string_view address,
                                      std::uint16_t port, LogFlags flags) {
  if (listener_state_ == ListenerState::kListening) return false;
  auto listener = std::make_unique<StreamSocketServer>(this);
  if (const NetError error = listener->Listen(address, port); !error.Ok()) {
    LogMessage(msg::kListenError).AddArgument(link_name).AddArgument(NetErrorText(error));
    return false;
  }
  listener_ = std::move(listener);
  link_name_ = std::string(link_name);
  address_ = std::string(address);
  port_ = port;
  log_flags_ = flags;
  listener_state_ = ListenerState::kListening;
  LogMessage(msg::kNetServerStarted).AddArgument(link_name).AddArgument(address).AddArgument(port);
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

void TTXCommunication::ClientConnected() {
  ++clients_offered_;
  if (network_connections_.size() >= limits_.max_connections) {
    // Not adopted: the listener resets it. One report per restart delay is enough to
    // tell the operator without letting a flood of connects flood the log.
    if (!refusal_report_timer_ || refusal_report_timer_->expired()) {
      refusal_report_timer_.emplace(kRestartDelay);
      LogMessage(msg::kAcceptFailed)
          .AddArgument(link_name_)
          .AddArgument(NetErrorText(MakeNetError(NetCode::kNoResources)));
    }
    return;
  }
  auto connection =
      std::make_unique<Connection>(carrousel_, interrupt_queue_, users_.get(), commands_);
  connection->SetRepository(&repository_);
  connection->SetLogFlags(log_flags_);
  const std::string name = link_name_ + "-" + listener_->PendingPeerName();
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
  ReportLineErrors();
  const std::uint32_t now = Clock::Now().TickCount();
  for (std::size_t i = 0; i < connections_.size();) {
    Connection& connection = *connections_[i];
    const bool is_network = std::find(network_connections_.begin(), network_connections_.end(),
                                      &connection) != network_connections_.end();
    if (connection.Enabled() && is_network && limits_.logon_timeout_ms != 0 &&
        !connection.EverLoggedOn() &&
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
  network_connections_.erase(
      std::remove(network_connections_.begin(), network_connections_.end(), connection),
      network_connections_.end());
  connection->DestroyServer();
  connections_.erase(connections_.begin() + static_cast<std::ptrdiff_t>(index));
}

// --- Users ------------------------------------------------------------------------------

void TTXCommunication::CloseUserNetConnections(std::string_view user_name) {
  for (Connection* connection : network_connections_) {
    if (SameNameIgnoringCase(connection->UserName(), user_name)) {
      connection->LogOffSilently();
      connection->Disable();
    }
  }
}

void TTXCommunication::LogOffUserConnections(std::string_view user_name) {
  for (auto& connection : connections_) {
    if (SameNameIgnoringCase(connection->UserName(), user_name)) connection->LogOffSilently();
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
