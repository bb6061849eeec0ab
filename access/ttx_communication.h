// The communication manager: owns every editorial link of the service program, the one
// ROZ/Uzo listener with a Connection and a TTXNetServer per accepted client, and the
// UserDatabase. The links of "Communication" in pagorad.ini are started here
// (StartLinks); TimeSlice, once per main-loop pass, drives the listener and every
// connection.
//
// The listener: 0 none, 1 listening, 2 terminated (its clients are closed at the next
// time slice), 3 waiting 10001 ms on the injectable clock before it tries again. Only
// one listener exists; a later "NET" link starts one only when the earlier ones failed.
//
// What outside peers cost (anyone may connect before logging on): at most
// `NetLimits::max_connections` accepted clients at once, of which at most
// `max_unauthenticated` have never logged on (idle). A client beyond a cap makes room
// by closing the oldest idle connection of the address that holds the most idle ones
// (message 4044), so that idle peers cannot lock an editor out; only when every
// connection is logged on is it reset at accept (message 27). Each message at most
// once per 10001 ms. A client holds
// a frame of at most `frame_before_logon` bytes until it logs on; one that has not
// logged on within `logon_timeout_ms` of connecting is closed (not while its logon
// attempt is held by the throttle). Logons are throttled per peer address.
//
// A listener that cannot start (at start-up or at a restart) is tried again every
// 10001 ms (message 4043 the first time).
//
// Serial (ASTET) links: each "ASTET" link opens its port through the SerialLinkOpener
// the core gives (the serial subsystem's; without one the link is reported as not
// supported), gets a Connection whose server is the link's protocol server, and has its
// line errors reported (message 22) once per error, again at most every 10001 ms while
// it lasts. A line that hangs up logs its session off (4083 or 4084); a device that
// goes away is closed (4085) and opened again every kReopenDelay ms until it is back
// (4086), without a message per attempt. Refused logons of a serial link count for the
// peer "serial:" and the link's name in the user database's logon throttle.
//
// Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "access/configuration_communication.h"
#include "access/connection.h"
#include "access/serial_link.h"
#include "access/user_database.h"
#include "base/log_flags.h"
#include "base/timer.h"
#include "transport/net_server.h"
#include "transport/stream_socket_server.h"

namespace pagora {

class ConfigurationCommands;
class IniFile;
class InterruptQueue;
class TTXCarrousel;
class PageStore;
struct AccessSecrets;

class TTXCommunication final : public NetServerNotify,
                               public UserDatabase::UserNotify,
                               public ConfigurationConnections {
 public:
  enum class ListenerState { kNone = 0, kListening = 1, kTerminated = 2, kWaitingToRestart = 3 };

  static constexpr std::uint32_t kRestartDelay = 10001;
  // Between two attempts to open a serial device that went away.
  static constexpr std::uint32_t kReopenDelay = 3001;
  // Clients the listener may accept in one time slice.
  static constexpr int kAcceptsPerPass = 16;

  // Bounds on what network clients may hold; read from the "NET" link's section
  // ("MaxConnections", "MaxUnauthenticated", "LogonTimeout" in milliseconds).
  struct NetLimits {
    std::size_t max_connections = 64;
    std::size_t max_unauthenticated = 16;
    std::uint32_t logon_timeout_ms = 5000;  // 0: no limit
    std::size_t frame_before_logon = 64 * 1024;
  };

  TTXCommunication(TTXCarrousel& carrousel, InterruptQueue& interrupt_queue,
                   PageStore& repository, ConfigurationCommands* commands = nullptr);
  // Servers of every connection, then the connections, the listener, the users.
  ~TTXCommunication() override;
  TTXCommunication(const TTXCommunication&) = delete;
  TTXCommunication& operator=(const TTXCommunication&) = delete;

  // Creates the users with their defaults; the secrets are read at start-up, before
  // any link starts. Null until then.
  void CreateUsers(const AccessSecrets& secrets);
  UserDatabase* Users() { return users_.get(); }
  PageStore& Repository() { return repository_; }
  // The configuration tree, built after the manager; may stay null.
  void SetConfigurationCommands(ConfigurationCommands* commands) { commands_ = commands; }

  // Every link under "Communication", in file order (messages 18, 19, 20, 23, 24, 2005).
  void StartLinks(IniFile& ini);
  // How serial ports are opened; without it ASTET links are reported as not supported.
  void SetSerialLinkOpener(SerialLinkOpener* opener) { serial_opener_ = opener; }
  // port: a COM number ("3") or a device path. Messages 20 and 21 on failure.
  bool OpenAstetLink(std::string_view link_name, std::string_view port, std::uint32_t baud_rate,
                     LogFlags flags);
  bool OpenAstetLink(std::string_view link_name, std::uint32_t port_number, std::uint32_t baud_rate,
                     LogFlags flags) {
    return OpenAstetLink(link_name, std::to_string(port_number), baud_rate, flags);
  }
  std::size_t SerialLinkCount() const { return serial_ports_.size(); }
  // False without a message when a listener runs; message 24 when listening fails, and
  // the listener is then tried again after kRestartDelay (state 3).
  bool StartNetServer(std::string_view link_name, std::string_view address, std::uint16_t port,
                      LogFlags flags);
  void SetNetLimits(const NetLimits& limits) { limits_ = limits; }
  const NetLimits& GetNetLimits() const { return limits_; }

  void TimeSlice();

  // The removal of a user: its network connections are closed at the next time slice,
  // every connection of that user name logged off.
  void CloseUserNetConnections(std::string_view user_name);
  void LogOffUserConnections(std::string_view user_name);

  // The connections in order of creation (configuration group "Connections").
  std::size_t ConnectionCount() const override { return connections_.size(); }
  // ConfigurationConnections: the group "Connections".
  std::string ConnectionName(std::size_t index) const override {
    return connections_[index]->Name();
  }
  std::uint32_t ConnectTick(std::size_t index) const override {
    return connections_[index]->ConnectTick();
  }
  std::string ConnectionUserText(std::size_t index) const override {
    return connections_[index]->UserName();
  }
  const Connection& ConnectionAt(std::size_t index) const { return *connections_[index]; }
  std::size_t NetworkConnectionCount() const { return network_connections_.size(); }

  ListenerState GetListenerState() const { return listener_state_; }
  // The editorial link whose listener is not up and why ("Editors", "Net: Connect error
  // on 127.0.0.1:5010: Address already in use"); empty names while it is up.
  const std::string& ListenerLinkName() const { return link_name_; }
  const std::string& ListenFailure() const { return listen_failure_; }
  // The listener's port (the one chosen when 0 was asked for), 0 without a listener.
  std::uint16_t ListenerPort() const;

  // UserDatabase::UserNotify.
  void UserRemoving(const UserRecord& user) override;

 private:
  // NetServerNotify.
  void ListenerTerminated(NetError error) override;
  void ClientConnected() override;

  void DriveListener();
  void DriveSerialLinks();
  // Room for one more client: true when there is room or an idle connection was closed
  // to make it.
  bool MakeRoomFor();
  void ReportOnce(std::uint32_t message_id, std::string_view text);
  void RemoveConnection(std::size_t index);

  TTXCarrousel& carrousel_;
  InterruptQueue& interrupt_queue_;
  PageStore& repository_;
  ConfigurationCommands* commands_ = nullptr;
  SerialLinkOpener* serial_opener_ = nullptr;
  struct SerialPort {
    std::string name;  // as the messages show it after "COM": the number or the path
    std::string link_name;
    std::unique_ptr<SerialLink> link;
    Connection* connection = nullptr;  // the link's, living at least as long as the port
    int reported_error = 0;
    std::optional<TIMEDELAYM> repeat_timer;
    std::optional<TIMEDELAYM> reopen_timer;  // set while the device is away
  };
  std::vector<SerialPort> serial_ports_;
  std::unique_ptr<UserDatabase> users_;
  std::unique_ptr<StreamSocketServer> listener_;
  ListenerState listener_state_ = ListenerState::kNone;
  std::vector<std::unique_ptr<Connection>> connections_;
  std::vector<Connection*> network_connections_;
  std::string link_name_;
  std::string address_;
  std::string listen_failure_;  // why the listener is not up, empty while it is
  std::uint16_t port_ = 0;
  LogFlags log_flags_;
  NetLimits limits_;
  std::uint64_t clients_offered_ = 0;  // ClientConnected calls, to tell a Poll that accepted
  TIMEDELAYM restart_timer_{kRestartDelay};
  std::optional<TIMEDELAYM> refusal_report_timer_;  // none: report the next refusal
};

}  // namespace pagora
