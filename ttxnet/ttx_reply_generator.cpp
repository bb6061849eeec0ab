#include "ttxnet/ttx_reply_generator.h"

#include <memory>

#include "pagefile/io_multi_ttx_transmit_page.h"
#include "pagefile/io_ttx_transmit_page.h"
#include "ttxnet/ttx_replies.h"

namespace pagora {

TTXReplyGenerator::TTXReplyGenerator() {
  AddCollector(std::make_unique<IO_TTXTransmitPage_NS_::IObjCollector>(kTTXPage));
  AddCollector(std::make_unique<IO_MultiTTXTransmitPage_NS_::IObjCollector>(kTTXPageSet));
  AddCollector(std::make_unique<IO_TTXReply_NS_::IObjCollector>());
  AddCollector(std::make_unique<IO_TTXGenericReply_NS_::IObjCollector>());
}

}  // namespace pagora
