#include "host/zip/entry_plan.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "host/zip/existing_file.h"

namespace host::zip {

namespace {

// Running ahead is safe only when no entry changes a folder that another
// entry's path goes through: a file or link whose name is, or lies above, a
// folder of another entry (or a link through which a later entry would pass).
bool orderMatters(const std::vector<Entry>& entries) {
  std::unordered_set<std::string_view> leaves;
  for (const auto& e : entries)
    if (e.kind == Kind::File || e.kind == Kind::Link) leaves.insert(e.name);
  for (const auto& e : entries) {
    if (e.kind == Kind::Skip) continue;
    std::string_view name = e.name;
    if (e.kind == Kind::Folder && leaves.contains(name)) return true;
    for (std::size_t at = name.find('/'); at != std::string_view::npos; at = name.find('/', at + 1))
      if (leaves.contains(name.substr(0, at))) return true;
  }
  return false;
}

// Entries that write the same name must go out one after the other to end
// with the last one's data; comparing one with the file there ahead of the
// others would not see what they leave.
void markRepeated(std::vector<Entry>& entries) {
  std::unordered_map<std::string_view, std::size_t> first;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    Entry& e = entries[i];
    if (e.kind != Kind::File && e.kind != Kind::Link) continue;
    auto [it, fresh] = first.try_emplace(e.name, i);
    if (!fresh) e.repeated = entries[it->second].repeated = true;
  }
}

}  // namespace

EntryPlan::EntryPlan(int dest_fd, std::vector<Entry>& entries, unsigned threads, const ExtractionRecord* known)
    : dest_fd_(dest_fd), entries_(entries), known_(known) {
  parallel_ = threads > 1 && entries.size() >= 64 && !orderMatters(entries);
  markRepeated(entries);
}

bool EntryPlan::knownInPlace(const Entry& e, Prepared& p) const {
  if (!known_ || e.repeated) return false;
  const FileIdentity* known = known_->find(e.name);
  if (!known) return false;
  struct stat st;
  if (::fstatat(dest_fd_, e.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  if (FileIdentity::of(st) != *known || !Existing::mayHold(st, e.size) || !asArchived(st, e)) return false;
  p.identity = *known;
  return true;
}

void EntryPlan::recordPlaced(const std::vector<Prepared>& prepared, ExtractionRecord& found,
                             std::int64_t since_ns) const {
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    const Prepared& p = prepared[i];
    if (p.state.load() == Prepared::Kept && !p.fix && !entries_[i].repeated)
      found.add(entries_[i].name, p.identity, since_ns);
  }
}

}  // namespace host::zip
