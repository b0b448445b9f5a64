// Writes an output file so that the target either keeps its old content or
// has the complete new one: a temporary file beside the target (created
// exclusively, never following a link), written, synced, renamed over the
// target, and the folder synced. Internal; thread-safe.
#ifndef OSTRELAPI_CORE_ATOMICFILE_H
#define OSTRELAPI_CORE_ATOMICFILE_H

#include <cstddef>
#include <string>

namespace ostrelapi {
namespace core {

class AtomicFile {
 public:
  // True when `target` now holds the `length` bytes at `data`. On failure
  // `error` says why and no temporary file is left behind.
  static bool Write(const std::string& target, const void* data, size_t length,
                    std::string* error);
};

}  // namespace core
}  // namespace ostrelapi

#endif
