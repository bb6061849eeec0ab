#include "repository/page_file_writer.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "platform/thread.h"

namespace pagora {

PageFileWriter::~PageFileWriter() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  work_.notify_one();
  if (thread_.joinable()) thread_.join();
}

void PageFileWriter::Submit(PageFileJob job) {
  {
    std::lock_guard lock(mutex_);
    // The newer content of a waiting page takes its place in the queue.
    const auto waiting = std::find_if(queue_.begin(), queue_.end(), [&](const PageFileJob& j) {
      return j.page_number == job.page_number;
    });
    if (waiting != queue_.end()) {
      *waiting = std::move(job);
    } else {
      queue_.push_back(std::move(job));
    }
    if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
  }
  work_.notify_one();
}

std::vector<PageFileResult> PageFileWriter::TakeResults() {
  std::lock_guard lock(mutex_);
  has_results_ = false;
  return std::exchange(results_, {});
}

bool PageFileWriter::HasResults() const {
  std::lock_guard lock(mutex_);
  return has_results_;
}

void PageFileWriter::WaitUntilIdle() {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [this] { return queue_.empty() && !busy_; });
}

void PageFileWriter::SetWakeNotify(std::function<void()> notify) {
  std::lock_guard lock(mutex_);
  wake_ = std::move(notify);
}

std::size_t PageFileWriter::Batches() const {
  std::lock_guard lock(mutex_);
  return batches_;
}

void PageFileWriter::Run() {
  // The disk's kernel work is charged here; the field pass, the card and the links
  // come first.
  (void)LowerCurrentThreadPriority();
  std::vector<PageFileJob> batch;
  std::vector<const PageFileJob*> jobs;
  std::vector<PageFileResult> results;
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      work_.wait(lock, [this] { return stop_ || !queue_.empty(); });
      if (queue_.empty()) return;  // stopping, and everything is stored
      batch.swap(queue_);
      busy_ = true;
    }
    jobs.clear();
    for (const PageFileJob& job : batch) jobs.push_back(&job);
    results.clear();
    store_.StoreBatch(jobs, results);
    batch.clear();
    std::function<void()> wake;
    {
      std::lock_guard lock(mutex_);
      std::move(results.begin(), results.end(), std::back_inserter(results_));
      has_results_ = true;
      ++batches_;
      wake = wake_;
    }
    if (wake) wake();
    // Idle only once the wake is out: a wait for idle then sees the wake too.
    {
      std::lock_guard lock(mutex_);
      busy_ = false;
    }
    idle_.notify_all();
  }
}

}  // namespace pagora
