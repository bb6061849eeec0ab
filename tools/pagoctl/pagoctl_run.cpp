#include "tools/pagoctl/pagoctl_run.h"

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "pagefile/ttx_page_file.h"
#include "platform/durable_file.h"
#include "repository/tti_page_format.h"
#include "tools/pagoctl/answer_text.h"
#include "tools/pagoctl/config_client.h"
#include "tools/pagoctl/folder_watch.h"
#include "tools/pagoctl/page_client.h"
#include "tools/pagoctl/page_files.h"
#include "tools/pagoctl/rap_stream.h"
#include "tools/pagoctl/subtitle_link.h"
#include "transport/io_net_code.h"
#include "ttxnet/ttx_replies.h"
#include "ttxnet/ttx_write_flags.h"

namespace pagora {
namespace {

// How long a logon may take before pagoctl says that the port may be the wrong one.
constexpr std::uint32_t kSlowLogonMs = 1000;

bool EndsWithTtx(const std::string& path) {
  if (path.size() < 4) return false;
  std::string end = path.substr(path.size() - 4);
  for (char& c : end) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return end == ".ttx";
}

// "1 page", "2 pages".
std::string Pages(std::size_t n) {
  return std::to_string(n) + (n == 1 ? " page" : " pages");
}

// A page set to write, with the file it came from.
struct Upload {
  std::string file;
  std::unique_ptr<MultiTTXTransmitPage> set;
};

class Runner {
 public:
  Runner(const PagoctlOptions& options, PagoctlContext& context)
      : options_(options),
        context_(context),
        session_(context.idle, options.timeout_ms, context.stop_requested) {}

  int Run() {
    if (options_.command == PagoctlCommand::kRap) return StreamRap(options_, context_);
    if (options_.command == PagoctlCommand::kSubtitles) return PlaySubtitles(options_, context_);
    // Files are read before anything is sent, so that a broken one changes nothing.
    std::vector<Upload> uploads;
    if (options_.command == PagoctlCommand::kPut ||
        options_.command == PagoctlCommand::kInterrupt) {
      if (!LoadUploads(uploads)) return ExitValue(PagoctlExit::kFile);
    }
    if (const int opened = Open(); opened != ExitValue(PagoctlExit::kOk)) return opened;
    int result = ExitValue(PagoctlExit::kOk);
    switch (options_.command) {
      case PagoctlCommand::kPut:
        result = options_.atomic ? PutAtomic(uploads) : Put(uploads, WriteFlags::kInclude);
        break;
      case PagoctlCommand::kInterrupt:
        result = Put(uploads, WriteFlags::kInclude | WriteFlags::kInterrupt);
        break;
      case PagoctlCommand::kGet:
        result = Get();
        break;
      case PagoctlCommand::kRemove:
        result = Remove();
        break;
      case PagoctlCommand::kWatch:
        result = Watch();
        break;
      case PagoctlCommand::kConfig:
        result = Config();
        break;
      case PagoctlCommand::kGetItem:
      case PagoctlCommand::kSet:
      case PagoctlCommand::kList:
      case PagoctlCommand::kTree:
      case PagoctlCommand::kUsers:
        result = Configure();
        break;
      case PagoctlCommand::kRap:
      case PagoctlCommand::kSubtitles:
        break;
    }
    Finish();
    return result;
  }

 private:
  void Progress(const std::string& text) {
    if (!options_.quiet) context_.err << text << "\n" << std::flush;
  }

  bool Stopped() const { return context_.stop_requested && context_.stop_requested(); }

  // Reports an answer that is not a reply (lost, timed out: 4; stopped: 130).
  int ConnectionFailure(const std::string& what, const ClientAnswer& answer) {
    context_.err << "pagoctl: " << what << ": " << AnswerText(answer) << "\n";
    if (answer.kind == ClientAnswer::Kind::kStopped) return ExitValue(PagoctlExit::kStopped);
    return ExitValue(PagoctlExit::kConnection);
  }

  bool LoadUploads(std::vector<Upload>& uploads) {
    bool all = true;
    for (const std::string& file : options_.files) {
      PageFileContent content = LoadPageFile(file);
      for (const std::string& w : content.warnings) context_.err << file << ": " << w << "\n";
      if (!content.ok) {
        context_.err << file << ": " << content.error << "\n";
        all = false;
        continue;
      }
      for (auto& set : content.sets) uploads.push_back(Upload{file, std::move(set)});
    }
    if (!all) context_.err << "pagoctl: nothing was written\n";
    return all;
  }

  int Open() {
    const PasswordResult password =
        ResolvePassword(options_.password_file, options_.user, context_.passwords);
    if (!password.ok) {
      context_.err << "pagoctl: " << password.error << "\n";
      return ExitValue(PagoctlExit::kUsage);
    }
    if (NeedsNewPassword()) {
      new_password_ =
          ResolveNewPassword(options_.new_password_file, options_.user_name, context_.passwords);
      if (!new_password_.ok) {
        context_.err << "pagoctl: " << new_password_.error << "\n";
        return ExitValue(PagoctlExit::kUsage);
      }
    }
    if (const NetError e = session_.Connect(options_.host, options_.port); !e.Ok()) {
      if (Stopped()) return ExitValue(PagoctlExit::kStopped);
      context_.err << "pagoctl: "
                   << ConnectFailureText(e, session_.ConnectErrno(), options_.host, options_.port,
                                         session_.timeout_ms())
                   << "\n";
      return ExitValue(PagoctlExit::kConnection);
    }
    PageClient client(session_);
    const std::string where = options_.host + ":" + std::to_string(options_.port);
    // The editorial link answers a logon at once (a throttled one within seconds): a
    // port that stays silent most likely speaks another protocol.
    session_.SetSlowAnswerHint(kSlowLogonMs, [&] {
      context_.err << "pagoctl: no answer to the logon within " << kSlowLogonMs / 1000
                   << " s: is " << where
                   << " pagorad's editorial port (5010 in the shipped settings; RAP and the "
                      "monitor have ports of their own)? Still waiting\n";
    });
    const ClientAnswer answer = client.Logon(options_.user, password.password);
    session_.SetSlowAnswerHint(0, {});
    if (answer.kind == ClientAnswer::Kind::kLost && answer.lost_code == kIONetOk) {
      context_.err << "pagoctl: logon: " << where
                   << " closed the connection without answering (is it pagorad's editorial "
                      "port? a server at its connection limit closes too)\n";
      return ExitValue(PagoctlExit::kConnection);
    }
    if (answer.kind != ClientAnswer::Kind::kReply) return ConnectionFailure("logon", answer);
    if (answer.code != kTTXResultOk) {
      context_.err << "pagoctl: logon as " << options_.user << " refused: " << AnswerText(answer)
                   << "\n";
      session_.Close();
      return ExitValue(PagoctlExit::kLogonRefused);
    }
    logged_on_ = true;
    return ExitValue(PagoctlExit::kOk);
  }

  // Logs off, unless the user asked to stop: closing the connection logs off as well.
  void Finish() {
    if (logged_on_ && session_.IsConnected() && !Stopped()) {
      PageClient client(session_);
      (void)client.Logoff();
    }
    session_.Close();
  }

  std::string Describe(const Upload& u) const {
    return "page " + PageText(u.set->PageNumber()) + " (" + std::to_string(u.set->Count()) +
           " subpage" + (u.set->Count() == 1 ? "" : "s") + ") from " + u.file;
  }

  int Put(const std::vector<Upload>& uploads, std::uint32_t flags) {
    PageClient client(session_);
    int written = 0;
    int refused = 0;
    const std::string total = std::to_string(uploads.size());
    for (std::size_t i = 0; i < uploads.size(); ++i) {
      const Upload& u = uploads[i];
      if (Stopped()) {
        context_.out << written << " of " << Pages(uploads.size()) << " written, then stopped\n";
        return ExitValue(PagoctlExit::kStopped);
      }
      const ClientAnswer answer = client.WritePageSet(*u.set, u.set->PageNumber(), flags);
      if (answer.kind != ClientAnswer::Kind::kReply) {
        context_.out << written << " of " << Pages(uploads.size()) << " written\n";
        return ConnectionFailure(Describe(u), answer);
      }
      Progress("[" + std::to_string(i + 1) + "/" + total + "] " + Describe(u) + ": " +
               AnswerText(answer));
      if (answer.code == kTTXResultOk) {
        ++written;
      } else {
        ++refused;
        // Progress may be off; a refusal is always shown.
        if (options_.quiet) context_.err << Describe(u) << ": " << AnswerText(answer) << "\n";
      }
    }
    context_.out << written << " of " << Pages(uploads.size()) << " written\n";
    return refused == 0 ? ExitValue(PagoctlExit::kOk) : ExitValue(PagoctlExit::kRefused);
  }

  // All page sets in one transaction. A refused element makes the server discard the
  // whole transaction and go back to single commands, so nothing more may be sent then:
  // a further write would go on air at once, outside the transaction.
  int PutAtomic(const std::vector<Upload>& uploads) {
    PageClient client(session_);
    // Without a commit the server writes nothing, also when the connection ends.
    auto nothing_written = [&](const std::string& what, const ClientAnswer& answer) {
      context_.out << (answer.kind == ClientAnswer::Kind::kStopped ? "stopped: " : "")
                   << "nothing was written\n";
      return ConnectionFailure(what, answer);
    };
    const ClientAnswer begin = client.BeginTransaction();
    if (begin.kind != ClientAnswer::Kind::kReply)
      return nothing_written("begin transaction", begin);
    if (begin.code != kTTXResultOk) {
      context_.err << "pagoctl: begin transaction refused: " << AnswerText(begin) << "\n";
      context_.out << "nothing was written\n";
      return ExitValue(PagoctlExit::kRefused);
    }
    const std::string total = std::to_string(uploads.size());
    for (std::size_t i = 0; i < uploads.size(); ++i) {
      const Upload& u = uploads[i];
      if (Stopped()) {
        (void)client.CancelTransaction();
        context_.out << "stopped: nothing was written\n";
        return ExitValue(PagoctlExit::kStopped);
      }
      const ClientAnswer answer =
          client.WritePageSet(*u.set, u.set->PageNumber(), WriteFlags::kInclude);
      if (answer.kind != ClientAnswer::Kind::kReply) return nothing_written(Describe(u), answer);
      Progress("[" + std::to_string(i + 1) + "/" + total + "] " + Describe(u) + ": " +
               AnswerText(answer));
      if (answer.code != kTTXResultOk) {
        context_.err << Describe(u) << " refused: " << AnswerText(answer) << "\n";
        context_.out << "transaction discarded: nothing was written\n";
        return ExitValue(PagoctlExit::kRefused);
      }
    }
    const ClientAnswer commit = client.CommitTransaction();
    // Lost or stopped while the commit was out: whether it took effect is unknown.
    if (commit.kind != ClientAnswer::Kind::kReply) {
      context_.out << "no answer to the commit: the pages may or may not be on air\n";
      return ConnectionFailure("commit", commit);
    }
    if (commit.code != kTTXResultOk) {
      context_.err << "pagoctl: commit refused: " << AnswerText(commit) << "\n";
      // 99 is also the answer of a commit that went on air but whose pages the server
      // could not store.
      context_.out << (commit.code == kTTXResultInternalError
                           ? "the pages may be on air, but they are not stored\n"
                           : "transaction discarded: nothing was written\n");
      return ExitValue(PagoctlExit::kRefused);
    }
    context_.out << Pages(uploads.size()) << " written in one transaction\n";
    return ExitValue(PagoctlExit::kOk);
  }

  int Get() {
    PageClient client(session_);
    const std::uint32_t page = options_.page.page_number;
    const ClientAnswer answer = client.ReadPageSet(page);
    if (answer.kind != ClientAnswer::Kind::kReply) {
      return ConnectionFailure("read page " + PageText(page), answer);
    }
    if (answer.code != kTTXResultOk) {
      context_.err << "page " << PageText(page) << ": " << AnswerText(answer) << "\n";
      return ExitValue(PagoctlExit::kRefused);
    }
    // A set of one subpage comes as a Page object, a larger one as a PageSet.
    MultiTTXTransmitPage set;
    if (!answer.page_sets.empty()) {
      set.CopyWithTiming(answer.page_sets.front());
    } else {
      for (const TTXTransmitPage& one : answer.pages) set.AppendWithAttributes(one);
    }
    if (set.Count() == 0) {
      context_.err << "page " << PageText(page) << ": the server sent no page\n";
      return ExitValue(PagoctlExit::kRefused);
    }
    ConvertLinkMagazines(set);  // files hold the links as they go on air
    std::string bytes;
    if (!options_.output_file.empty() && EndsWithTtx(options_.output_file)) {
      const std::vector<std::uint8_t> file = TTXEncodePageFile(set);
      bytes.assign(file.begin(), file.end());
    } else {
      TTIWriteResult tti = WriteTTIPage(set);
      for (const std::string& w : tti.warnings) {
        context_.err << "page " << PageText(page) << ": " << w << "\n";
      }
      bytes = std::move(tti.text);
    }
    if (options_.output_file.empty()) {
      context_.out << bytes << std::flush;
      return ExitValue(PagoctlExit::kOk);
    }
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    if (ReplaceFileDurably(options_.output_file, std::span<const std::uint8_t>(
                                                     data, bytes.size())) != ReplaceResult::kDone) {
      context_.err << options_.output_file << ": cannot be written\n";
      return ExitValue(PagoctlExit::kFile);
    }
    context_.out << "page " << PageText(page) << " (" << set.Count() << " subpage"
                 << (set.Count() == 1 ? "" : "s") << ") written to " << options_.output_file
                 << "\n";
    return ExitValue(PagoctlExit::kOk);
  }

  int Remove() {
    PageClient client(session_);
    const PageArgument& arg = options_.page;
    const std::string what = arg.subpage_index ? "page " + PageText(arg.page_number) + "." +
                                                     std::to_string(*arg.subpage_index)
                                               : "page " + PageText(arg.page_number);
    const ClientAnswer answer =
        arg.subpage_index
            ? client.DeletePage(arg.page_number, *arg.subpage_index, options_.renumber)
            : client.DeletePageSet(arg.page_number);
    if (answer.kind != ClientAnswer::Kind::kReply)
      return ConnectionFailure("remove " + what, answer);
    if (answer.code != kTTXResultOk) {
      context_.err << what << ": " << AnswerText(answer) << "\n";
      return ExitValue(PagoctlExit::kRefused);
    }
    context_.out << what << " removed\n";
    return ExitValue(PagoctlExit::kOk);
  }

  int Watch() {
    PageClient client(session_);
    FolderWatch watch(options_.directory, client, context_.err, options_.quiet);
    Progress("watch: " + options_.directory + ", every " + std::to_string(options_.interval_ms) +
             " ms; Ctrl-C ends");
    while (!Stopped()) {
      if (!watch.Scan() || !session_.Wait(options_.interval_ms)) {
        if (Stopped()) break;
        context_.err << "pagoctl: watch ended: "
                     << (session_.LostCode() == kIONetOk
                             ? std::string("connection closed by the server")
                             : "connection lost: " +
                                   std::string(IONetCodeText(session_.LostCode())))
                     << "\n";
        return ExitValue(PagoctlExit::kConnection);
      }
    }
    const FolderWatch::Counts& t = watch.Totals();
    context_.out << "watch: " << Pages(static_cast<std::size_t>(t.written)) << " written, "
                 << t.removed << " removed, " << t.refused << " refused, " << t.unreadable
                 << " unreadable files\n";
    return ExitValue(PagoctlExit::kOk);
  }

  int Config() {
    PageClient client(session_);
    const ClientAnswer answer = client.Generic(options_.config_text);
    if (answer.kind == ClientAnswer::Kind::kReply) {
      // A server without configuration commands may answer with a result code.
      context_.err << "config: " << AnswerText(answer) << "\n";
      return ExitValue(answer.code == kTTXResultNotSupported ? PagoctlExit::kNotAvailable
                                                             : PagoctlExit::kRefused);
    }
    if (answer.kind != ClientAnswer::Kind::kText) return ConnectionFailure("config", answer);
    context_.out << answer.text;
    if (answer.text.empty() || answer.text.back() != '\n') context_.out << "\n";
    return ConfigReplyExit(answer.text);
  }

  bool NeedsNewPassword() const {
    return options_.command == PagoctlCommand::kUsers &&
           (options_.users_action == UsersAction::kAdd ||
            options_.users_action == UsersAction::kPassword);
  }

  // One configuration command; a reply that is no text is reported here.
  ConfigAnswer Ask(const std::string& text) {
    PageClient client(session_);
    const ClientAnswer answer = client.Generic(text);
    ConfigAnswer result;
    if (answer.kind == ClientAnswer::Kind::kText) {
      result.ok = true;
      result.text = answer.text;
      return result;
    }
    if (answer.kind == ClientAnswer::Kind::kReply) {
      // A server without configuration commands may answer with a result code.
      context_.err << "config: " << AnswerText(answer) << "\n";
      result.exit_code =
          ExitValue(answer.code == kTTXResultNotSupported ? PagoctlExit::kNotAvailable
                                                          : PagoctlExit::kRefused);
      return result;
    }
    result.exit_code = ConnectionFailure("config", answer);
    return result;
  }

  int Configure() {
    ConfigClient config([this](const std::string& text) { return Ask(text); }, context_.out,
                        context_.err);
    switch (options_.command) {
      case PagoctlCommand::kGetItem:
        return config.GetItem(options_.item_path);
      case PagoctlCommand::kSet:
        return config.SetItem(options_.set_text);
      case PagoctlCommand::kList:
        return config.ListCarousel(options_.quiet);
      case PagoctlCommand::kTree:
        return config.PrintTree(options_.item_path);
      case PagoctlCommand::kUsers:
        break;
      default:
        return ExitValue(PagoctlExit::kUsage);
    }
    switch (options_.users_action) {
      case UsersAction::kList:
        return config.ListUsers();
      case UsersAction::kAdd:
        return config.AddUser(options_.user_name, new_password_.password);
      case UsersAction::kRemove:
        return config.RemoveUser(options_.user_name);
      case UsersAction::kPassword:
        return config.SetPassword(options_.user_name, new_password_.password);
    }
    return ExitValue(PagoctlExit::kUsage);
  }

  const PagoctlOptions& options_;
  PagoctlContext& context_;
  ClientSession session_;
  bool logged_on_ = false;
  PasswordResult new_password_;  // users add, users passwd
};

}  // namespace

int RunPagoctl(const PagoctlOptions& options, PagoctlContext& context) {
  return Runner(options, context).Run();
}

}  // namespace pagora
