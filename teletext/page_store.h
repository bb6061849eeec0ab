// What a reply that waits for its pages ("On Changes") needs of the page repository:
// hand a commit's changed pages over to the disk at once, take a receipt of their
// changes, and ask where the receipt's pages are. The repository implements it; the
// editorial connections hold it without building on the repository's subsystem.
// Main thread only.
#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace pagora {

class PageStore {
 public:
  // The page changes of one commit, each with the number of its change: what a reply
  // waits for.
  struct StoreReceipt {
    std::vector<std::pair<std::uint16_t, std::uint64_t>> changes;
  };
  enum class StoreState : std::uint8_t {
    kStored,   // every file is durable with the receipt's content or newer
    kWaiting,  // still on its way to the disk
    kFailed,   // an attempt to store one of them failed (it is tried again)
  };

  virtual ~PageStore() = default;

  // Snapshots the pages changed since the last hand-over and gives them to the disk;
  // a committer calls it right after its commit.
  virtual void HandOver() = 0;
  // The latest change of each of these pages (those a commit just changed).
  virtual StoreReceipt ReceiptFor(std::span<const std::uint16_t> pages) const = 0;
  // Where the receipt's pages are.
  virtual StoreState Check(const StoreReceipt& receipt) = 0;
};

}  // namespace pagora
