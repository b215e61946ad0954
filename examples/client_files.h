// The camera client's files: inputs read whole within a bound, and outputs
// that take their names only once every one of them is written.
#ifndef EXAMPLES_CLIENT_FILES_H
#define EXAMPLES_CLIENT_FILES_H

#include <cstdint>
#include <string>
#include <vector>

// Reads the regular file at `path` whole into *bytes. False with the reason
// in *why when it cannot be opened or read, is not a regular file (a folder,
// a device, a FIFO: none is read) or holds more than maxBytes, which are
// `longest` (refused by its size, before anything is read).
bool ReadWholeFile(const std::string& path, int64_t maxBytes, const char* longest, std::vector<uint8_t>* bytes,
                   std::string* why);

// True for JPEG data (it starts with the start-of-image marker) that ends
// before its end-of-image marker. The segments are walked by their lengths
// and each scan's entropy-coded data to the marker after it, so that the end
// marker of a thumbnail inside a segment does not count; bytes after the end
// marker are allowed.
bool JpegCutShort(const std::vector<uint8_t>& bytes);

// The outputs of one run. Each is written to a temporary file of its own in
// the output folder, and only once all are written, flushed and closed does
// each take its name, replacing what held it (a file, a link, a FIFO: none is
// opened or written through); a folder at a name is refused. A run that
// fails, or ends by SIGINT, SIGTERM or SIGHUP, leaves every entry of the
// folder as it was and no temporary file.
namespace run_outputs {

// Call once at the start of main, before any thread exists: the stop signals
// are then taken by a thread of their own, which removes the temporary files
// before the program ends by the signal (its usual status, 130 for SIGINT,
// 143 for SIGTERM in a shell). A file size limit (SIGXFSZ) shows as a failed
// write instead of ending the program.
void HandleStopSignals();

// Checks that `folder` is a folder, that no name in it is held by a folder,
// and creates a temporary file for each name, so that a folder that cannot
// be written is found before any work. False after saying why (nothing is
// left behind).
bool Create(const std::string& folder, const std::vector<std::string>& names);

// Writes contents[i] as the output of names[i], then puts every output in
// place, all or none. False after saying which output failed and why; the
// folder is then as it was before the run.
bool Put(const std::vector<std::vector<uint8_t>>& contents);

// Removes the temporary files of a run that does not put its outputs.
void Discard();

}  // namespace run_outputs

#endif
