// One entry of a folder: what every call that creates, writes, renames,
// links or removes a file takes beside the folder's descriptor, so that a
// change can name a file only in a folder the caller holds, never by a
// path.
//
// Made only by Of, which refuses what is no single name: an empty name,
// "." and "..", anything with a '/' (a path, absolute or relative) and
// anything with a NUL. A refused name gives an EntryName that is not ok():
// every FileSystem call given one fails with -1 and errno EINVAL and
// touches nothing, and so does every helper that passes it on.
//
// A value; any thread.
#ifndef TOL_UTIL_ENTRYNAME_H
#define TOL_UTIL_ENTRYNAME_H

#include <string>
#include <string_view>
#include <utility>

namespace Tollomar {

class EntryName {
 public:
  // Refused (not ok()).
  EntryName() = default;

  static EntryName Of(std::string_view name);
  // Whether Of accepts `name`.
  static bool Accepts(std::string_view name);

  bool ok() const { return !name_.empty(); }
  // The name; "" when refused.
  const char* c_str() const { return name_.c_str(); }
  const std::string& str() const { return name_; }

  bool operator==(const EntryName& other) const { return name_ == other.name_; }
  bool operator!=(const EntryName& other) const { return name_ != other.name_; }

 private:
  explicit EntryName(std::string name) : name_(std::move(name)) {}
  std::string name_;
};

}  // namespace Tollomar

#endif
