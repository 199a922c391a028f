/*
 * Sends one entry to the journal's socket as a single datagram, so that it goes whole or not at
 * all; a failure at any step is told to the caller as false.
 */
#include "journal_entry.h"

#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

namespace service {

bool send_journal_entry(const char* const* fields, std::size_t count)
{
    constexpr std::size_t most_fields = 16;
    // Keeps the loop inside the array below: 16 fields fill its 32 parts.
    if (count > most_fields) {
        return false;
    }
    const int journal = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (journal < 0) {
        return false;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, "/run/systemd/journal/socket", sizeof address.sun_path - 1);
    // Each field, then its line feed.
    iovec parts[most_fields * 2];
    char line_feed[] = "\n";
    for (std::size_t i = 0; i < count; ++i) {
        // sendmsg(2) reads the parts and never writes them.
        parts[2 * i].iov_base = const_cast<char*>(fields[i]);  // NOLINT(cppcoreguidelines-pro-type-const-cast)
        // The terminator is not sent; a line feed inside a field would end that field early for
        // the journal.
        parts[2 * i].iov_len = std::strlen(fields[i]);
        parts[2 * i + 1].iov_base = line_feed;
        parts[2 * i + 1].iov_len = 1;
    }
    msghdr datagram{};
    datagram.msg_name = &address;
    datagram.msg_namelen = sizeof address;
    datagram.msg_iov = parts;
    datagram.msg_iovlen = count * 2;
    // True means that the socket took the datagram, not that the journal has stored it.
    const bool sent = ::sendmsg(journal, &datagram, MSG_NOSIGNAL) >= 0;
    ::close(journal);
    return sent;
}

}  // namespace service
