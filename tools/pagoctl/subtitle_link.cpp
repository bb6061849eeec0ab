#include "tools/pagoctl/subtitle_link.h"

#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "platform/clock.h"
#include "platform/sleep.h"
#include "subtitles/subtitle_page.h"
#include "tools/pagoctl/subtitle_player.h"
#include "transport/stream_socket_client.h"

namespace pagora {
namespace {

// The workstation's end of a Newfor TCP link: a message out, its one answer byte back.
class NewforClient final : private NetClientNotify {
 public:
  NewforClient(PagoctlContext& context, std::uint32_t timeout_ms)
      : context_(context), timeout_ms_(timeout_ms) {}

  NetError Connect(const std::string& host, std::uint16_t port) {
    if (const NetError e = socket_.Connect(host, port, timeout_ms_); !e.Ok()) return e;
    const std::uint32_t start = Clock::Now().TickCount();
    while (!socket_.IsReady() && !closed_) {
      if (const NetError e = socket_.Poll(); !e.Ok()) return e;
      if (TickDiff(Clock::Now().TickCount(), start) >= timeout_ms_ || Stopped()) break;
      Idle();
    }
    return socket_.IsReady() ? NetOk() : (closed_ ? reason_ : MakeNetError(NetCode::kNotConnected));
  }

  std::optional<std::uint8_t> Exchange(const NewforBytes& message) {
    received_.clear();
    if (!socket_.IsConnected() ||
        !socket_.Send(std::span(reinterpret_cast<const char*>(message.data()), message.size()))
             .Ok()) {
      return std::nullopt;
    }
    const std::uint32_t start = Clock::Now().TickCount();
    while (received_.empty()) {
      (void)socket_.Poll();
      if (!received_.empty()) break;
      if (closed_ || TickDiff(Clock::Now().TickCount(), start) >= timeout_ms_ || Stopped()) {
        return std::nullopt;
      }
      Idle();
    }
    return received_.front();
  }

  void Close() { (void)socket_.Close(); }

 private:
  void DataReceived(std::span<const char> bytes) override {
    received_.insert(received_.end(), bytes.begin(), bytes.end());
  }
  void Disconnected(NetError error) override {
    closed_ = true;
    reason_ = error;
  }
  bool Stopped() const { return context_.stop_requested && context_.stop_requested(); }
  void Idle() {
    if (context_.idle) {
      context_.idle();
    } else {
      Sleep(1);
    }
  }

  PagoctlContext& context_;
  std::uint32_t timeout_ms_;
  StreamSocketClient socket_{this};
  std::string received_;
  bool closed_ = false;
  NetError reason_;
};

}  // namespace

int PlaySubtitles(const PagoctlOptions& options, PagoctlContext& context) {
  std::ifstream in(options.subtitle_file, std::ios::binary);
  if (!in) {
    context.err << "pagoctl: cannot read " << options.subtitle_file << "\n";
    return ExitValue(PagoctlExit::kFile);
  }
  const std::string text{std::istreambuf_iterator<char>(in), {}};
  const SubtitleFileContent content = ParseSubtitleFile(text);
  for (const std::string& w : content.warnings) {
    context.err << options.subtitle_file << ": " << w << "\n";
  }
  if (content.cues.empty()) {
    context.err << "pagoctl: " << options.subtitle_file << " holds no subtitles\n";
    return ExitValue(PagoctlExit::kFile);
  }
  SubtitlePlaySettings settings;
  settings.page = options.subtitle_page;
  settings.start_at_ms = options.subtitle_start_ms;
  settings.quiet = options.quiet;
  if (!options.subtitle_language.empty()) {
    settings.country = CountryOfLanguage(options.subtitle_language);
  }

  NewforClient client(context, options.timeout_ms);
  if (const NetError e = client.Connect(options.subtitle_host, options.subtitle_port); !e.Ok()) {
    context.err << "pagoctl: cannot connect to " << options.subtitle_host << ":"
                << options.subtitle_port << ": " << NetErrorText(e) << "\n";
    return ExitValue(PagoctlExit::kConnection);
  }
  SubtitlePlayer player([&](const NewforBytes& m) { return client.Exchange(m); },
                        [](std::uint32_t ms) { Sleep(ms); }, context.err, context.stop_requested);
  const SubtitlePlayResult result = player.Play(content.cues, settings);
  client.Close();
  context.out << player.Shown() << " subtitles shown, " << player.Naks() << " refused\n";
  switch (result) {
    case SubtitlePlayResult::kDone:
      return ExitValue(PagoctlExit::kOk);
    case SubtitlePlayResult::kRefused:
      return ExitValue(PagoctlExit::kRefused);
    case SubtitlePlayResult::kNoAnswer:
      return ExitValue(PagoctlExit::kConnection);
    case SubtitlePlayResult::kStopped:
      return ExitValue(PagoctlExit::kStopped);
  }
  return ExitValue(PagoctlExit::kConnection);
}

}  // namespace pagora
