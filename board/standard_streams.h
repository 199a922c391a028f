// The three standard descriptors, kept open before anything else is opened.
// A process started with one of them closed would otherwise be given it for
// the next file it opens: the watchdog device would become its standard output
// or error, every message and line of telemetry would be written to the
// device, and a 'V' among them is the magic character that lets the release
// stop the watchdog.
#pragma once

namespace board {

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed. Returns
// false when one of them cannot be made open; the device must not be opened then.
bool open_standard_descriptors();

}  // namespace board
