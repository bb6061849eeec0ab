#include "ttxnet/ttx_command_generator.h"

#include <memory>

#include "ttxnet/ttx_commands.h"

namespace pagora {

TTXCommandGenerator::TTXCommandGenerator() {
  AddCollector(std::make_unique<IO_TTXLogonCmd_NS_::IObjCollector>());
  AddCollector(std::make_unique<IO_TTXLogoffCmd_NS_::IObjCollector>());
  AddCollector(std::make_unique<IO_TTXWritePageCmd_NS_::IObjCollector>());
  AddCollector(std::make_unique<IO_TTXWriteMultiPageCmd_NS_::IObjCollector>());
  AddCollector(std::make_unique<IO_TTXReadPageCmd_NS_::IObjCollector>());
  AddCollector(std::make_unique<IO_TTXReadMultiPageCmd_NS_::IObjCollector>());
  AddCollector(std::make_unique<IO_TTXDeletePageCmd_NS_::IObjCollector>());
  AddCollector(std::make_unique<IO_TTXDeleteMultiPageCmd_NS_::IObjCollector>());
  AddCollector(std::make_unique<IO_TTXIncludeMultiPageCmd_NS_::IObjCollector>());
  AddCollector(std::make_unique<IO_TTXExcludeMultiPageCmd_NS_::IObjCollector>());
  AddCollector(std::make_unique<IO_TTXBeginTransactionCmd_NS_::IObjCollector>());
  AddCollector(std::make_unique<IO_TTXCancelTransactionCmd_NS_::IObjCollector>());
  AddCollector(std::make_unique<IO_TTXCommitTransactionCmd_NS_::IObjCollector>());
  AddCollector(std::make_unique<IO_TTXGenericCmd_NS_::IObjCollector>());
}

}  // namespace pagora
