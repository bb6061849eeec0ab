// Test helper: a page file store that fails as a full disk does, or holds its batches
// until released, and otherwise stores to the folder (the system store). Thread-safe:
// the repository's writer thread stores, the test thread switches the faults.
#pragma once

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <span>
#include <vector>

#include "repository/page_file_store.h"

namespace pagora::testing_repository {

class FaultyPageFileStore final : public PageFileStore {
 public:
  // Every page file write fails with ENOSPC (deletes still work, as on a full disk).
  void SetFull(bool full) {
    std::lock_guard lock(mutex_);
    full_ = full;
  }
  // Batches wait until Release; Held tells when one is waiting.
  void Hold() {
    std::lock_guard lock(mutex_);
    held_ = true;
  }
  void Release() {
    {
      std::lock_guard lock(mutex_);
      held_ = false;
    }
    changed_.notify_all();
  }
  // A batch waits for Release now.
  bool Holding() const {
    std::lock_guard lock(mutex_);
    return waiting_ > 0;
  }
  bool WaitUntilHeld() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(20), [this] { return waiting_ > 0; });
  }
  std::size_t Batches() const {
    std::lock_guard lock(mutex_);
    return batches_;
  }
  // Jobs of each batch, in order.
  std::vector<std::size_t> BatchSizes() const {
    std::lock_guard lock(mutex_);
    return sizes_;
  }
  std::size_t Attempts() const {
    std::lock_guard lock(mutex_);
    std::size_t all = 0;
    for (const std::size_t n : sizes_) all += n;
    return all;
  }

  void StoreBatch(std::span<const PageFileJob* const> jobs,
                  std::vector<PageFileResult>& results) override {
    bool full = false;
    {
      std::unique_lock lock(mutex_);
      ++waiting_;
      changed_.notify_all();
      changed_.wait(lock, [this] { return !held_; });
      --waiting_;
      ++batches_;
      sizes_.push_back(jobs.size());
      full = full_;
    }
    if (!full) {
      system_.StoreBatch(jobs, results);
      return;
    }
    for (const PageFileJob* job : jobs) {
      if (job->remove) {
        system_.StoreBatch(std::span<const PageFileJob* const>(&job, 1), results);
        continue;
      }
      PageFileResult& result = results.emplace_back();
      result.page_number = job->page_number;
      result.sequence = job->sequence;
      result.path = job->path;
      result.status = PageFileResult::Status::kWriteFailed;
      result.error_number = ENOSPC;
    }
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool full_ = false;
  bool held_ = false;
  int waiting_ = 0;
  std::size_t batches_ = 0;
  std::vector<std::size_t> sizes_;
  SystemPageFileStore system_;
};

}  // namespace pagora::testing_repository
