/*
 * Lends a callback a memory-backed stream and returns what it wrote.
 */
#include "memory_stream.h"

#include <cstdlib>

std::string captured_output(const std::function<void(std::FILE*)>& write)
{
    char* buffer = nullptr;
    std::size_t size = 0;
    std::FILE* stream = open_memstream(&buffer, &size);
    if (stream == nullptr) {
        std::abort();
    }
    write(stream);
    // Closing flushes the stream and finalises `buffer` and `size`.
    std::fclose(stream);
    std::string bytes(buffer, size);
    std::free(buffer);
    return bytes;
}
