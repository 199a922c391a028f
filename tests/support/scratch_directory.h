// A temporary directory that is removed with everything in it.
#pragma once

#include <string>

class scratch_directory {
  public:
    scratch_directory();
    ~scratch_directory();
    scratch_directory(const scratch_directory&) = delete;
    scratch_directory& operator=(const scratch_directory&) = delete;

    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    // Creates (or replaces) a file holding exactly `contents`.
    std::string write_file(const std::string& name, const std::string& contents) const;
    std::string read_file(const std::string& name) const;

  private:
    std::string path_;
};

// The whole of the file at `path`; empty if it cannot be read.
std::string read_whole_file(const std::string& path);
