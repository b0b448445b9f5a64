/*
 * Of keeps a name only when Accepts passes it; since Accepts refuses empty names, an empty name_
 * marks refusal.
 */
#include "util/EntryName.h"

namespace Tollomar {

bool EntryName::Accepts(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

EntryName EntryName::Of(std::string_view name) {
  return Accepts(name) ? EntryName(std::string(name)) : EntryName();
}

}  // namespace Tollomar
