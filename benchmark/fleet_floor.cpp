// The floor under velnor-fleet: the same entries read from the same journal
// with the same sd-journal calls, and nothing done with them.
//
//   fleet_floor DIRECTORY   prints the number of entries read

#include "journal_source.h"

#include <cstdint>
#include <cstdio>

namespace {

void count_entry(const fleet::journal_entry& /*entry*/, void* context)
{
    ++*static_cast<std::uint64_t*>(context);
}

}  // namespace

int main(int argc, char* argv[])
{
    if (argc != 2) {
        std::fputs("usage: fleet_floor DIRECTORY\n", stderr);
        return 2;
    }
    std::uint64_t visited = 0;
    const fleet::journal_read read = fleet::read_journal(argv[1], {0, UINT64_MAX}, nullptr, 0, count_entry, &visited);
    std::printf("%llu\n", static_cast<unsigned long long>(visited));
    return read.open_error < 0 ? 1 : 0;
}
