// The temporary files that an extraction writes beside the entries' final
// names. They carry the id of the process that writes them, and a mark at the
// destination's top says which processes are extracting there, so that the
// next extraction into the folder removes what a killed one left behind, and
// only that.
#pragma once

#include <string>

namespace host::zip {

// The beginning of every temporary name of the calling process: ".zx~<pid>~".
std::string temporaryPrefix();

// Marks the folder of dest_fd as one that this process extracts into, for the
// mark's lifetime. A mark that cannot be made costs only the clean-up after a
// kill.
class ExtractionMark {
 public:
  explicit ExtractionMark(int dest_fd);
  ~ExtractionMark();
  ExtractionMark(const ExtractionMark&) = delete;
  ExtractionMark& operator=(const ExtractionMark&) = delete;

 private:
  int dest_fd_;
  std::string name_;
  bool made_ = false;
};

// Removes, anywhere below the folder of dest_fd, the temporary files of every
// process that left a mark or a temporary file at the folder's top and no
// longer runs, then its mark. A live process's files stay, also when its id
// is only a reused one.
void removeLeftovers(int dest_fd);

}  // namespace host::zip
