// A listening stream socket as its owner sees it (NetServer) and the interface through
// which it reports (NetServerNotify). Main thread only; notifications arrive from within
// the listener's own Poll.
#pragma once

#include <string>

#include "transport/net_error.h"

namespace pagora {

class NetClientNotify;

class NetServerNotify {
 public:
  virtual ~NetServerNotify() = default;
  // The listener closed itself after a resource or network failure.
  virtual void ListenerTerminated(NetError error) { (void)error; }
  // A connection is waiting; the owner may call AcceptClient during this call only.
  virtual void ClientConnected() {}
};

class NetServer {
 public:
  virtual ~NetServer() = default;
  // Accepts at most one waiting connection.
  virtual NetError Poll() = 0;
  virtual NetError Close() = 0;
  virtual bool IsListening() const = 0;
  // The waiting connection's peer name during ClientConnected, empty otherwise.
  virtual std::string PendingPeerName() const = 0;
  // Hands the waiting connection to a new client bound to (and owned by) notify.
  virtual NetError AcceptClient(NetClientNotify& notify) = 0;
};

}  // namespace pagora
