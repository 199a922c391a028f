/*
 * Creates a uniquely named directory under the system's temporary path, resolves file names inside
 * it, and deletes it when the object goes.
 */
#include "scratch_directory.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

scratch_directory::scratch_directory()
{
    // mkdtemp replaces the X's in place, so `pattern` afterwards holds the real path.
    std::string pattern = (std::filesystem::temp_directory_path() / "velnor-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        std::abort();
    }
    path_ = pattern;
}

scratch_directory::~scratch_directory()
{
    // Taking an error code keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::string scratch_directory::write_file(const std::string& name, const std::string& contents) const
{
    std::string full = file(name);
    std::ofstream out(full, std::ios::binary | std::ios::trunc);
    out << contents;
    return full;
}

std::string scratch_directory::read_file(const std::string& name) const
{
    return read_whole_file(file(name));
}

std::string read_whole_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
