#include "sensor_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstddef>

namespace board {
namespace {

// Room for a whole sysfs value, so that one read(2) normally does.
constexpr std::size_t chunk_size = 128;

// Reads the file chunk by chunk into `consume` until it reports that it has
// seen enough, the file ends or a read fails.
template <typename Consumer> void scan_file(const char* path, Consumer consume)
{
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-vararg,hicpp-vararg): open(2)
    const int descriptor = ::open(path, O_RDONLY);
    if (descriptor < 0) {
        return;
    }
    std::array<char, chunk_size> chunk{};
    for (;;) {
        const ssize_t count = ::read(descriptor, chunk.data(), chunk.size());
        if (count <= 0 || consume(chunk.data(), static_cast<std::size_t>(count))) {
            break;
        }
    }
    ::close(descriptor);
}

}  // namespace

sensor_reading read_integer_file(const char* path)
{
    integer_scan scan;
    scan_file(path, [&scan](const char* bytes, std::size_t count) { return scan_integer_chunk(scan, bytes, count); });
    return integer_scan_result(scan);
}

void read_word_file(const char* path, rail_name_field* field)
{
    word_scan scan = begin_word_scan(field);
    scan_file(path, [&scan](const char* bytes, std::size_t count) { return scan_word_chunk(scan, bytes, count); });
}

}  // namespace board
