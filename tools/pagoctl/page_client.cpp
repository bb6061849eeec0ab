#include "tools/pagoctl/page_client.h"

#include "ttxnet/ttx_commands.h"

namespace pagora {

ClientAnswer PageClient::Logon(std::string_view user, std::string_view password) {
  IO_TTXLogonCmd_NS_::OObj logon;
  logon.command.user_name.assign(user);
  logon.command.password.assign(password);
  ClientAnswer answer = session_.Exchange(logon);
  // The encoded command is gone; the clear password need not stay in memory.
  logon.command.password.assign(logon.command.password.size(), '\0');
  return answer;
}

ClientAnswer PageClient::Logoff() {
  IO_TTXLogoffCmd_NS_::OObj logoff;
  return session_.Exchange(logoff);
}

ClientAnswer PageClient::WritePageSet(const MultiTTXTransmitPage& set, std::uint32_t page_number,
                                      std::uint32_t write_flags) {
  IO_TTXWriteMultiPageCmd_NS_::OObj write;
  write.command.page_set = set;
  write.command.page_number = page_number;
  write.command.write_flags = write_flags;
  return session_.Exchange(write);
}

ClientAnswer PageClient::ReadPageSet(std::uint32_t page_number) {
  IO_TTXReadMultiPageCmd_NS_::OObj read;
  read.command.page_number = page_number;
  return session_.Exchange(read);
}

ClientAnswer PageClient::DeletePage(std::uint32_t page_number, std::uint32_t subpage_index,
                                    bool renumber) {
  IO_TTXDeletePageCmd_NS_::OObj remove;
  remove.command.page_number = page_number;
  remove.command.subpage_index = subpage_index;
  remove.command.renumber = renumber ? 1 : 0;
  return session_.Exchange(remove);
}

ClientAnswer PageClient::DeletePageSet(std::uint32_t page_number) {
  IO_TTXDeleteMultiPageCmd_NS_::OObj remove;
  remove.command.page_number = page_number;
  return session_.Exchange(remove);
}

ClientAnswer PageClient::BeginTransaction() {
  IO_TTXBeginTransactionCmd_NS_::OObj begin;
  return session_.Exchange(begin);
}

ClientAnswer PageClient::CancelTransaction() {
  IO_TTXCancelTransactionCmd_NS_::OObj cancel;
  return session_.Exchange(cancel);
}

ClientAnswer PageClient::CommitTransaction() {
  IO_TTXCommitTransactionCmd_NS_::OObj commit;
  return session_.Exchange(commit);
}

ClientAnswer PageClient::Generic(std::string_view text) {
  IO_TTXGenericCmd_NS_::OObj generic;
  generic.command.text.assign(text);
  return session_.Exchange(generic);
}

}  // namespace pagora
