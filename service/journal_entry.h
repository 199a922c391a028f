// One structured entry sent straight to the journal, for a line that a
// fleet's collector selects by its fields.
#pragma once

#include <cstddef>

namespace service {

// Sends `fields` ("NAME=value", no line feed in a value) as one entry over
// the journal's native socket. Returns false where there is no journal to
// take it.
bool send_journal_entry(const char* const* fields, std::size_t count);

}  // namespace service
