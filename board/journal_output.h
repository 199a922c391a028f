// Standard output's buffering when it is the journal. Under systemd a service's
// standard output is a stream socket to the journal, which the C library
// buffers in blocks like any pipe: lines would reach the journal minutes after
// they were written, stamped with the time of their block, and whatever the
// buffer holds would be lost when the service is stopped. There, each line is
// written out as it ends. A terminal keeps the C library's line buffering, and
// a pipe or a file its blocks.
#pragma once

#include <cstdio>

namespace board {

// Whether `journal_stream`, the value of JOURNAL_STREAM ("DEVICE:INODE", as
// systemd.exec(5) gives it to a service whose output is the journal), names the
// file open on `descriptor`. A value inherited by a child whose output was
// redirected names another file, and is not taken.
bool names_the_journal_stream(const char* journal_stream, int descriptor);

// Line buffering for `out`, open on `descriptor`, when that is the journal's
// stream. Called once, before anything is written to it.
void line_buffer_if_journal(std::FILE* out, int descriptor);

}  // namespace board
