#include "host/zip/extraction.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>

#include "host/zip/entry_commit.h"
#include "host/zip/entry_plan.h"
#include "host/zip/entry_writer.h"
#include "host/zip/prepared_entry.h"
#include "host/zip/temporary_files.h"

namespace host::zip {

namespace {

class Extraction {
 public:
  Extraction(int dest_fd, const Archive& data, std::vector<Entry>& entries, unsigned threads,
             const ExtractionRecord* known)
      : dest_fd_(dest_fd),
        data_(data),
        temp_prefix_(temporaryPrefix()),
        entries_(entries),
        plan_(dest_fd, entries, threads, known),
        prepared_(entries.size()) {}

  // Runs every entry; returns the index of the entry that stopped, or size().
  std::size_t run(unsigned threads, NSErrorRef& error) {
    std::size_t stop = entries_.size();
    if (!plan_.parallel()) {
      EntryWriter w(dest_fd_, data_, temp_prefix_, plan_);
      for (std::size_t i = 0; i < entries_.size(); ++i) {
        finish(i, w.prepare(i, entries_[i], prepared_[i]));
        if (!commitEntry(dest_fd_, temp_prefix_, entries_[i], prepared_[i], error)) {
          stop = i;
          break;
        }
        // A file or link committed here may sit where a folder was known.
        if (entries_[i].kind != Kind::Folder) w.forget(entries_[i].name);
      }
      return stop;
    }

    // Workers write entries ahead under temporary names; whichever worker
    // finishes the entry at the commit frontier puts it and every following
    // finished entry in place, in archive order.
    auto work = [this] {
      EntryWriter w(dest_fd_, data_, temp_prefix_, plan_);
      for (;;) {
        std::size_t i = next_.fetch_add(1);
        if (i >= entries_.size()) break;
        if (i > first_stop_.load()) continue;  // after a stop: left unwritten
        finish(i, w.prepare(i, entries_[i], prepared_[i]));
      }
    };
    std::vector<std::thread> pool;
    for (unsigned t = 1; t < threads; ++t) pool.emplace_back(work);
    work();
    for (auto& t : pool) t.join();
    if (stopped_) {
      error = stop_error_;
      stop = frontier_;
      rollBackAfter(dest_fd_, prepared_, stop);
    }
    return stop;
  }

  // Every file that was found in place, into found.
  void recordPlaced(ExtractionRecord& found, std::int64_t since_ns) const {
    plan_.recordPlaced(prepared_, found, since_ns);
  }

 private:
  // Records an entry's outcome. One thread at a time is the committer; the
  // others hand their entries over and go back to writing.
  void finish(std::size_t i, int state) {
    if (state == Prepared::Stop) lowerStop(i);
    std::unique_lock lock(mutex_);
    prepared_[i].state.store(state);
    if (!plan_.parallel() || committing_) return;
    committing_ = true;
    while (!stopped_ && frontier_ < entries_.size() && prepared_[frontier_].state.load() != Prepared::Pending) {
      std::size_t at = frontier_;
      lock.unlock();
      NSErrorRef error;
      bool ok = commitEntry(dest_fd_, temp_prefix_, entries_[at], prepared_[at], error);
      lock.lock();
      if (!ok) {
        stopped_ = true;
        stop_error_ = error;
        lowerStop(at);
        break;
      }
      ++frontier_;
    }
    committing_ = false;
  }

  void lowerStop(std::size_t i) {
    std::size_t cur = first_stop_.load();
    while (i < cur && !first_stop_.compare_exchange_weak(cur, i)) {
    }
  }

  int dest_fd_;
  const Archive& data_;
  std::string temp_prefix_;
  std::vector<Entry>& entries_;
  EntryPlan plan_;
  std::vector<Prepared> prepared_;
  std::atomic<std::size_t> next_{0};
  std::atomic<std::size_t> first_stop_{SIZE_MAX};
  std::mutex mutex_;  // guards the commit frontier
  std::size_t frontier_ = 0;
  bool committing_ = false;
  bool stopped_ = false;
  NSErrorRef stop_error_;
};

}  // namespace

std::size_t extractEntries(int dest_fd, const Archive& data, std::vector<Entry>& entries, unsigned threads,
                           NSErrorRef& error, const PlacedFiles& placed) {
  Extraction x(dest_fd, data, entries, threads, placed.known);
  std::size_t stop = x.run(threads, error);
  if (stop == entries.size() && placed.found) x.recordPlaced(*placed.found, placed.since_ns);
  return stop;
}

}  // namespace host::zip
