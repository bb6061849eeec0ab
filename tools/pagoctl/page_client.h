// The ROZ/Uzo commands pagoctl sends, one call each, over a ClientSession: every call
// sends one command and returns its whole answer. One thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "teletext/multi_ttx_transmit_page.h"
#include "tools/pagoctl/client_session.h"

namespace pagora {

class PageClient {
 public:
  explicit PageClient(ClientSession& session) : session_(session) {}

  ClientAnswer Logon(std::string_view user, std::string_view password);
  ClientAnswer Logoff();
  ClientAnswer WritePageSet(const MultiTTXTransmitPage& set, std::uint32_t page_number,
                            std::uint32_t write_flags);
  ClientAnswer ReadPageSet(std::uint32_t page_number);
  ClientAnswer DeletePage(std::uint32_t page_number, std::uint32_t subpage_index, bool renumber);
  ClientAnswer DeletePageSet(std::uint32_t page_number);
  ClientAnswer BeginTransaction();
  ClientAnswer CancelTransaction();
  ClientAnswer CommitTransaction();
  ClientAnswer Generic(std::string_view text);

  ClientSession& Session() { return session_; }

 private:
  ClientSession& session_;
};

}  // namespace pagora
