#pragma once

#include <filesystem>
#include <utility>

namespace drovan {

/// Brings the file of the "/data" tree into the form that its restore expects: an object with the one member "data".
class DataChecker {
 public:
  explicit DataChecker(std::filesystem::path path) : path_(std::move(path)) {}

  /// Copies a file of any other form to "<path>.bak" and, if it holds an object, moves that under "data".
  /// Returns whether the file has the right form now. Failures are logged, not thrown.
  bool check() const;

 private:
  bool check_existing_file() const;

  std::filesystem::path path_;
};

}  // namespace drovan
