#include "transport/net_client.h"

#include <cassert>

namespace pagora {

NetClient::NetClient(NetClientNotify* notify) : notify_(notify) {
  if (notify_ != nullptr) {
    assert(notify_->client_ == nullptr);
    notify_->client_ = this;
  }
}

NetClient::~NetClient() {
  if (notify_ != nullptr && notify_->client_ == this) notify_->client_ = nullptr;
}

NetClientNotify::~NetClientNotify() {
  owned_.reset();
  if (client_ != nullptr) client_->notify_ = nullptr;
}

void NetClientNotify::AdoptClient(std::unique_ptr<NetClient> client) {
  assert(!client || (client->notify_ == this && client_ == client.get()));
  owned_ = std::move(client);
}

}  // namespace pagora
