// The repository's writer thread: stores page files in batches so that neither the
// main loop nor the generator thread ever waits for the disk (group commit). The owner
// hands over jobs with Submit and goes on; the thread takes everything handed over so
// far as one batch, gives it to the PageFileStore (one folder flush per batch) and
// posts one result per job, which the owner takes with TakeResults. A job for a page
// whose earlier job is still waiting replaces that one, so a page that changes faster
// than the disk is written once per batch, with its newest content; the replaced job
// gets no result of its own.
//
// Threads: everything but the wake notification is called by the owner's thread (the
// main thread). The wake notification runs on the writer thread once the results of a
// batch are ready; it must not call back into the writer.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "repository/page_file_store.h"

namespace pagora {

class PageFileWriter {
 public:
  // The store must outlive the writer. The thread starts with the first job.
  explicit PageFileWriter(PageFileStore& store) : store_(store) {}
  // Stores what was handed over, then ends the thread.
  ~PageFileWriter();
  PageFileWriter(const PageFileWriter&) = delete;
  PageFileWriter& operator=(const PageFileWriter&) = delete;

  void Submit(PageFileJob job);
  // The results posted since the last call, in the order the jobs were stored.
  std::vector<PageFileResult> TakeResults();
  // Results wait to be taken (a cheap check for every main-loop pass).
  bool HasResults() const;
  // Blocks until every job handed over so far has its result posted. Shutdown and
  // tests only: the main loop never waits for the disk.
  void WaitUntilIdle();
  // Called on the writer thread after each batch; empty: nobody is told.
  void SetWakeNotify(std::function<void()> notify);

  // Batches stored since the start (each with one flush per folder it touched).
  std::size_t Batches() const;

 private:
  void Run();

  PageFileStore& store_;
  mutable std::mutex mutex_;
  std::condition_variable work_;  // jobs or the stop request
  std::condition_variable idle_;  // a batch is done
  std::vector<PageFileJob> queue_;
  std::vector<PageFileResult> results_;
  std::function<void()> wake_;
  bool busy_ = false;
  bool stop_ = false;
  bool has_results_ = false;
  std::size_t batches_ = 0;
  std::thread thread_;
};

}  // namespace pagora
