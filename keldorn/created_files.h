// The files an unfinished database creation has made, in creation order. Until the
// creation disarms it, letting it go removes them in reverse order (removal failures
// are ignored: the creation's own error is the one to report), so a failed creation
// leaves nothing behind.
#pragma once

#include <string>
#include <vector>

namespace keldorn {

class CreatedFiles {
 public:
  CreatedFiles() = default;
  ~CreatedFiles();
  CreatedFiles(const CreatedFiles&) = delete;
  CreatedFiles& operator=(const CreatedFiles&) = delete;

  void record(std::string path) { paths_.push_back(std::move(path)); }
  void disarm() { armed_ = false; }

 private:
  std::vector<std::string> paths_;
  bool armed_ = true;
};

}  // namespace keldorn
