// Fuzzes the ASTET server's command lines and page specs: each input line (up to 40
// characters, as a text frame carries) is given to the server as the terminal's command.
// Oracle besides the sanitizers: a page spec that parses gives a page number and
// subpage inside their fields and a count of at least 1, and every result line the
// server sends is one whole text frame.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/clock.h"
#include "serial/astet_server.h"
#include "serial/fake_serial.h"

namespace {

class Connection final : public pagora::TTXCommServer::TTXCommNotify {
 public:
  pagora::AstetServer* server = nullptr;
  void LinkTerminated(std::uint32_t) override {}
  void Logon(std::string_view, std::string_view) override { server->SendResult(0); }
  void Logoff() override { server->SendResult(0); }
  void WritePage(const pagora::TTXTransmitPage&, std::uint32_t, std::uint32_t,
                 std::uint32_t) override {}
  void WritePageSet(const pagora::MultiTTXTransmitPage&, std::uint32_t, std::uint32_t) override {}
  void ReadPage(std::uint32_t, std::uint32_t) override { server->SendResult(10); }
  void ReadPageSet(std::uint32_t) override {}
  void DeletePage(std::uint32_t, std::uint32_t, bool) override { server->SendResult(0); }
  void DeletePageSet(std::uint32_t) override { server->SendResult(0); }
  void DeletePageRange(std::uint32_t first, std::uint32_t last) override {
    if (last < first) std::abort();
    server->SendResult(12);
  }
  void IncludePageSet(std::uint32_t) override { server->SendResult(0); }
  void ExcludePageSet(std::uint32_t) override { server->SendResult(12); }
  void BeginTransaction() override {}
  void CancelTransaction() override {}
  void CommitTransaction() override {}
  void GenericCommand(std::string_view text) override { server->SendText(text); }
  bool IsLoggedOn() const override { return true; }
  std::string LoggableCommandText(std::string_view text) const override {
    return std::string(text);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::size_t end = 0;
  if (const auto spec = pagora::ParsePageSpec(input, end)) {
    if (spec->subpage > 0xFFFF || spec->count == 0 || end > input.size()) std::abort();
  }
  (void)pagora::ParseWriteOptions(input);

  pagora::ManualClock clock(0, 1000);
  pagora::ScopedClock scoped(clock);
  pagora::testing::FakeSerial port;
  Connection connection;
  pagora::AstetServer server(connection);
  connection.server = &server;
  server.AttachPort(port);
  std::size_t at = 0;
  while (at < input.size()) {
    std::size_t stop = input.find('\n', at);
    if (stop == std::string_view::npos) stop = input.size();
    const std::string_view line = input.substr(at, std::min<std::size_t>(stop - at, 40));
    port.Receive(pagora::MakeAstetTextFrame(line));
    for (int i = 0; i < 64 && !port.rx.empty(); ++i) server.Poll();
    const std::vector<std::uint8_t> sent = port.TakeSent();
    if (!sent.empty() && sent.size() != pagora::kAstetFrameSize &&
        sent != std::vector<std::uint8_t>{0x86}) {
      std::abort();
    }
    port.Receive(0x86);  // the terminal acknowledges the result line
    server.Poll();
    port.TakeSent();
    at = stop + 1;
  }
  return 0;
}
