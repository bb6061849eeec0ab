// Object type numbers of the ROZ/Uzo protocol (commands 1 to 14 from the client,
// page, page set and replies 15 to 18 from the server) and of the page file form
// (page objects 1 to 4). Constants; any thread.
#pragma once

#include <cstdint>

namespace pagora {

enum TTXObjectType : std::uint32_t {
  kTTXLogon = 1,
  kTTXLogoff = 2,
  kTTXWritePage = 3,
  kTTXWriteMultiPage = 4,
  kTTXReadPage = 5,
  kTTXReadMultiPage = 6,
  kTTXDeletePage = 7,
  kTTXDeleteMultiPage = 8,
  kTTXIncludeMultiPage = 9,
  kTTXExcludeMultiPage = 10,
  kTTXBeginTransaction = 11,
  kTTXCancelTransaction = 12,
  kTTXCommitTransaction = 13,
  kTTXGeneric = 14,
  kTTXPage = 15,
  kTTXPageSet = 16,
  kTTXReply = 17,
  kTTXGenericReply = 18,
};

enum TTXPageFileType : std::uint32_t {
  kPageFilePacketPage = 1,         // a TTXPacketPage
  kPageFilePageSet = 2,            // a MultiTTXPacketPage
  kPageFileTransmitPage = 3,       // a TTXTransmitPage
  kPageFilePageSetWithTiming = 4,  // a MultiTTXTransmitPage; the only type written
};

}  // namespace pagora
