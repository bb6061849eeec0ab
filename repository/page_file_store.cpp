#include "repository/page_file_store.h"

#include <cerrno>
#include <set>

#include "platform/durable_file.h"
#include "platform/file_operations.h"

namespace pagora {
namespace {

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

PageFileResult::Status StatusOf(ReplaceResult result) {
  return result == ReplaceResult::kCannotCreate ? PageFileResult::Status::kCannotCreate
                                                : PageFileResult::Status::kWriteFailed;
}

}  // namespace

void SystemPageFileStore::StoreBatch(std::span<const PageFileJob* const> jobs,
                                     std::vector<PageFileResult>& results) {
  const std::size_t first = results.size();
  // 1. Every new content into its temporary file; the disk starts on all of them.
  std::vector<StagedReplacement> staged(jobs.size());
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    const PageFileJob& job = *jobs[i];
    PageFileResult& result = results.emplace_back();
    result.page_number = job.page_number;
    result.sequence = job.sequence;
    result.path = job.path;
    if (job.remove) continue;
    ReplaceDetails details;
    const ReplaceResult done =
        StageReplacement(job.path, job.bytes, LinkPolicy::kReplace, &details, staged[i]);
    result.link_replaced = details.link_replaced;
    if (done != ReplaceResult::kDone) {
      result.status = StatusOf(done);
      result.error_number = details.error_number;
    }
  }
  // 2. Every content written out, then flushed: the flushes then find their data on
  // its way and the file system commits the batch together.
  for (const StagedReplacement& file : staged) WaitForWriteBack(file);
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    PageFileResult& result = results[first + i];
    if (jobs[i]->remove || !result.Stored()) continue;
    ReplaceDetails details;
    if (FlushReplacement(staged[i], &details) != ReplaceResult::kDone) {
      result.status = PageFileResult::Status::kWriteFailed;
      result.error_number = details.error_number;
    }
  }
  // 3. In order: each content renamed over its file, or the file deleted; then the
  // other files of that page.
  std::set<std::string> folders;
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    const PageFileJob& job = *jobs[i];
    PageFileResult& result = results[first + i];
    if (!result.Stored()) continue;
    if (job.remove) {
      if (DeleteFile(job.path) == DeleteResult::kFailed) {
        result.status = PageFileResult::Status::kDeleteFailed;
        result.error_number = errno;
        continue;
      }
    } else {
      ReplaceDetails details;
      if (RenameReplacement(staged[i], &details) != ReplaceResult::kDone) {
        result.status = PageFileResult::Status::kWriteFailed;
        result.error_number = details.error_number;
        continue;
      }
    }
    folders.insert(FolderOf(job.path));
    for (const std::string& other : job.also_remove) {
      if (DeleteFile(other) == DeleteResult::kFailed) {
        result.not_removed.emplace_back(other, errno);
      } else {
        result.removed.push_back(other);
      }
    }
  }
  // 4. One flush per folder makes the renames and deletions of the batch durable.
  for (const std::string& folder : folders) {
    const int error_number = FlushFolderOf(folder.empty() ? "./" : folder);
    if (error_number == 0) continue;
    for (std::size_t i = 0; i < jobs.size(); ++i) {
      PageFileResult& result = results[first + i];
      if (result.Stored() && FolderOf(jobs[i]->path) == folder) {
        result.status = PageFileResult::Status::kFolderFailed;
        result.error_number = error_number;
      }
    }
  }
}

}  // namespace pagora
