// A connected stream socket as its owner sees it (NetClient) and the interface through
// which it reports (NetClientNotify). A notify object knows the one client bound to it
// and a client knows its notify object; destroying either unbinds them. A client that a
// listener hands over (AcceptClient) is owned by its notify object. Main thread only;
// notifications arrive from within the client's own Poll and Send.
#pragma once

#include <memory>
#include <span>
#include <string>

#include "transport/net_error.h"

namespace pagora {

class NetClientNotify;

class NetClient {
 public:
  explicit NetClient(NetClientNotify* notify);
  virtual ~NetClient();
  NetClient(const NetClient&) = delete;
  NetClient& operator=(const NetClient&) = delete;

  // One time slice: connect progress, receiving, sending what is left.
  virtual NetError Poll() = 0;
  // Sends what the socket takes now and keeps the rest as the one block of unsent bytes.
  virtual NetError Send(std::span<const char> bytes) = 0;
  virtual NetError Close() = 0;
  // Connected with nothing unsent: Send is accepted.
  virtual bool IsReady() const = 0;
  virtual bool IsConnected() const = 0;
  // "a.b.c.d/port" (or the host text given to Connect); empty when there is none.
  virtual std::string PeerName() const = 0;

  NetClientNotify* Notify() const { return notify_; }

 private:
  friend class NetClientNotify;
  NetClientNotify* notify_ = nullptr;
};

class NetClientNotify {
 public:
  NetClientNotify() = default;
  // Destroys an adopted client and unbinds any other.
  virtual ~NetClientNotify();
  NetClientNotify(const NetClientNotify&) = delete;
  NetClientNotify& operator=(const NetClientNotify&) = delete;

  virtual void Connected() {}
  // The bytes are valid only during the call.
  virtual void DataReceived(std::span<const char> bytes) { (void)bytes; }
  // The connection ended; success when the peer closed normally.
  virtual void Disconnected(NetError error) { (void)error; }

  NetClient* Client() const { return client_; }
  bool HasClient() const { return client_ != nullptr; }

  // Takes ownership of a client already bound to this object (used by the listener);
  // nullptr destroys the adopted client.
  void AdoptClient(std::unique_ptr<NetClient> client);

 private:
  friend class NetClient;
  NetClient* client_ = nullptr;
  std::unique_ptr<NetClient> owned_;
};

}  // namespace pagora
