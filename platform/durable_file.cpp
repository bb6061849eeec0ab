#include "platform/durable_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <utility>
#include <vector>

#include "platform/file_operations.h"
#include "platform/unique_fd.h"

namespace pagora {
namespace {

// As the kernel's limit on the links followed in one path lookup (ELOOP).
constexpr int kMaxLinkHops = 40;

// The text of a symbolic link, taken against the link's folder when relative; empty
// when it cannot be read.
std::string LinkTarget(const std::string& link) {
  std::vector<char> text(256);
  for (;;) {
    const ssize_t n = ::readlink(link.c_str(), text.data(), text.size());
    if (n < 0) return {};
    if (static_cast<std::size_t>(n) < text.size()) {
      std::string target(text.data(), static_cast<std::size_t>(n));
      const std::size_t slash = link.rfind('/');
      if (!target.empty() && target.front() != '/' && slash != std::string::npos) {
        target.insert(0, link, 0, slash + 1);
      }
      return target;
    }
    text.resize(text.size() * 2);
  }
}

// The file a path names: the target of a symbolic link, else the path itself. A link
// to a file that does not exist yet names that file, so that it is created there and
// the link stays.
std::string ResolveLink(const std::string& path) {
  struct stat link_info {};
  if (::lstat(path.c_str(), &link_info) == 0 && S_ISLNK(link_info.st_mode)) {
    if (char* resolved = ::realpath(path.c_str(), nullptr)) {
      std::string target = resolved;
      std::free(resolved);
      return target;
    }
    // A dangling link: follow its chain by hand to the missing file at its end.
    std::string current = path;
    for (int hop = 0; hop < kMaxLinkHops; ++hop) {
      std::string next = LinkTarget(current);
      if (next.empty()) break;
      struct stat info {};
      if (::lstat(next.c_str(), &info) != 0) return errno == ENOENT ? next : path;
      if (!S_ISLNK(info.st_mode)) break;
      current = std::move(next);
    }
  }
  return path;
}

ReplaceResult Fail(ReplaceResult result, ReplaceDetails* details, int error_number) {
  if (details != nullptr) details->error_number = error_number;
  return result;
}

// "<digits>.<digits>" as the whole text: the pid and counter of a temporary name.
bool ParseTemporarySuffix(std::string_view text, long& pid) {
  const std::size_t dot = text.find('.');
  if (dot == 0 || dot == std::string_view::npos || dot + 1 == text.size() || dot > 9) return false;
  const auto digits = [](std::string_view part) {
    for (const char c : part) {
      if (c < '0' || c > '9') return false;
    }
    return true;
  };
  if (!digits(text.substr(0, dot)) || !digits(text.substr(dot + 1))) return false;
  pid = std::stol(std::string(text.substr(0, dot)));
  return true;
}

bool ProcessRuns(long pid) {
  if (pid <= 0) return false;
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

}  // namespace

StagedReplacement::~StagedReplacement() {
  Discard();
}

StagedReplacement::StagedReplacement(StagedReplacement&& other) noexcept
    : target_(std::move(other.target_)),
      temporary_(std::move(other.temporary_)),
      fd_(std::exchange(other.fd_, -1)) {
  other.temporary_.clear();
}

StagedReplacement& StagedReplacement::operator=(StagedReplacement&& other) noexcept {
  if (this != &other) {
    Discard();
    target_ = std::move(other.target_);
    temporary_ = std::move(other.temporary_);
    other.temporary_.clear();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

void StagedReplacement::Discard() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!temporary_.empty()) ::unlink(temporary_.c_str());
  temporary_.clear();
}

ReplaceResult StageReplacement(const std::string& path, std::span<const std::uint8_t> bytes,
                               LinkPolicy links, ReplaceDetails* details,
                               StagedReplacement& staged) {
  staged.Discard();
  if (path.empty()) return Fail(ReplaceResult::kCannotCreate, details, ENOENT);
  std::string target = path;
  struct stat old_info {};
  bool had_old = false;
  if (links == LinkPolicy::kFollow) {
    target = ResolveLink(path);
    had_old = ::stat(target.c_str(), &old_info) == 0 && S_ISREG(old_info.st_mode);
  } else if (::lstat(path.c_str(), &old_info) == 0) {
    // rename() replaces a link itself, never what it points at.
    had_old = S_ISREG(old_info.st_mode);
    if (S_ISLNK(old_info.st_mode) && details != nullptr) details->link_replaced = true;
  }
  if (details != nullptr) details->had_old_file = had_old;

  // A fresh name, created with O_EXCL so that no existing file or link is reused. When
  // an old file is replaced the temporary starts owner-only and takes the old mode once
  // it belongs to its owner, so nobody opens it in between who could not read the old
  // file; a new file gets 0666 within the umask.
  static std::atomic<unsigned> counter{0};
  std::string temporary;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temporary = target + ".tmp" + std::to_string(::getpid()) + "." + std::to_string(++counter);
    fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                had_old ? 0600 : 0666);
    if (fd < 0 && errno != EEXIST) return Fail(ReplaceResult::kCannotCreate, details, errno);
  }
  if (fd < 0) return Fail(ReplaceResult::kCannotCreate, details, EEXIST);
  staged.target_ = std::move(target);
  staged.temporary_ = std::move(temporary);
  staged.fd_ = fd;
  if (had_old) {
    // Changing the owner needs privileges; without them the file belongs to the
    // writer, which is no reason to refuse the write.
    [[maybe_unused]] const int owner_kept = ::fchown(fd, old_info.st_uid, old_info.st_gid);
    [[maybe_unused]] const int mode_kept = ::fchmod(fd, old_info.st_mode & 0777);
  }
  if (!WriteAll(fd, bytes)) {
    const int error_number = errno;
    staged.Discard();
    return Fail(ReplaceResult::kWriteFailed, details, error_number);
  }
  // Write-back of this file starts now, so that the flushes of many staged files
  // overlap instead of each waiting for the disk in turn.
  (void)::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
  return ReplaceResult::kDone;
}

void WaitForWriteBack(const StagedReplacement& staged) {
  if (staged.fd_ < 0) return;
  (void)::sync_file_range(staged.fd_, 0, 0,
                          SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE |
                              SYNC_FILE_RANGE_WAIT_AFTER);
}

ReplaceResult FlushReplacement(StagedReplacement& staged, ReplaceDetails* details) {
  if (staged.fd_ < 0) return Fail(ReplaceResult::kWriteFailed, details, EBADF);
  bool written = ::fsync(staged.fd_) == 0;
  int error_number = written ? 0 : errno;
  if (::close(std::exchange(staged.fd_, -1)) != 0 && written) {
    written = false;
    error_number = errno;
  }
  if (!written) {
    staged.Discard();
    return Fail(ReplaceResult::kWriteFailed, details, error_number);
  }
  return ReplaceResult::kDone;
}

ReplaceResult RenameReplacement(StagedReplacement& staged, ReplaceDetails* details) {
  if (staged.fd_ >= 0 || staged.temporary_.empty()) {
    return Fail(ReplaceResult::kWriteFailed, details, EBADF);  // not flushed
  }
  if (::rename(staged.temporary_.c_str(), staged.target_.c_str()) != 0) {
    const int error_number = errno;
    staged.Discard();
    return Fail(ReplaceResult::kWriteFailed, details, error_number);
  }
  staged.temporary_.clear();
  return ReplaceResult::kDone;
}

ReplaceResult CommitReplacement(StagedReplacement& staged, ReplaceDetails* details) {
  const ReplaceResult flushed = FlushReplacement(staged, details);
  return flushed != ReplaceResult::kDone ? flushed : RenameReplacement(staged, details);
}

int FlushFolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  const int error_number = ::fsync(fd) == 0 ? 0 : errno;
  ::close(fd);
  return error_number;
}

ReplaceResult WriteNewFileDurably(const std::string& path, std::string_view content,
                                  std::uint32_t mode, int* error_number) {
  const auto failed = [error_number](ReplaceResult result) {
    if (error_number != nullptr) *error_number = errno;
    return result;
  };
  UniqueFd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                       static_cast<mode_t>(mode)));
  if (!file.Valid()) return failed(ReplaceResult::kCannotCreate);
  if (::fchmod(file.Get(), static_cast<mode_t>(mode)) != 0 || !WriteAll(file.Get(), content) ||
      ::fsync(file.Get()) != 0 || !file.Close()) {
    const ReplaceResult result = failed(ReplaceResult::kWriteFailed);
    file.Reset();
    ::unlink(path.c_str());
    return result;
  }
  return ReplaceResult::kDone;
}

ReplaceResult ReplaceFileDurably(const std::string& path, std::span<const std::uint8_t> bytes,
                                 LinkPolicy links, ReplaceDetails* details) {
  StagedReplacement staged;
  const ReplaceResult result = StageReplacement(path, bytes, links, details, staged);
  if (result != ReplaceResult::kDone) return result;
  if (const ReplaceResult done = CommitReplacement(staged, details); done != ReplaceResult::kDone) {
    return done;
  }
  // Makes the rename itself durable; the content is complete either way.
  (void)FlushFolderOf(staged.Target());
  return ReplaceResult::kDone;
}

bool RemoveStaleTemporaryFiles(std::string_view pattern_path, MatchCase match_case,
                               std::vector<std::string>& removed) {
  const std::size_t slash = pattern_path.rfind('/');
  const std::string folder(slash == std::string_view::npos ? std::string_view()
                                                           : pattern_path.substr(0, slash + 1));
  const std::string_view target_pattern =
      slash == std::string_view::npos ? pattern_path : pattern_path.substr(slash + 1);
  std::vector<std::string> names;
  if (!ListDirectory(std::string(pattern_path) + ".tmp*", names, match_case)) return false;
  const long self = static_cast<long>(::getpid());
  for (const std::string& name : names) {
    const std::size_t tmp = name.rfind(".tmp");
    long pid = 0;
    if (tmp == std::string::npos ||
        !MatchesPattern(std::string_view(name).substr(0, tmp), target_pattern, match_case) ||
        !ParseTemporarySuffix(std::string_view(name).substr(tmp + 4), pid)) {
      continue;
    }
    if (pid != self && ProcessRuns(pid)) continue;  // maybe writing right now
    const std::string path = folder + name;
    struct stat info {};
    // Only files: a folder or link of that name is nothing this code left.
    if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    if (::unlink(path.c_str()) == 0) removed.push_back(path);
  }
  return true;
}

}  // namespace pagora
