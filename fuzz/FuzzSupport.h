// Set-up shared by the fuzz targets: wxWidgets, a quiet log4cxx, a private
// key file path, and one temporary input file per process for parsers that
// take a path.
#ifndef TOL_FUZZ_FUZZSUPPORT_H
#define TOL_FUZZ_FUZZSUPPORT_H

#include <wx/string.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace tolfuzz {

// Sets everything up on the first call; later calls do nothing. Every
// target calls it first. Log events go through all layouts into /dev/null
// (TOL_FUZZ_LOG=stderr shows them). Not thread-safe: fuzzing is one thread.
void Init();

// Writes the bytes to this process's input file with the given name suffix
// (".xml", ".pdf", ...) and returns its path. The same suffix gives the same
// path on every call; the folder is removed when the process exits.
std::string WriteInput(const uint8_t* data, size_t size, const char* suffix);

// The private temporary folder of this process (made by Init).
std::string TempDir();

// Every byte as one character (Latin-1): no input is lost to decoding.
wxString Latin1(const uint8_t* data, size_t size);

}  // namespace tolfuzz

#endif
