// Words the library's error codes in the caller's language.
#ifndef OSTRELAPI_CORE_IERRORCODERESOLVER_H
#define OSTRELAPI_CORE_IERRORCODERESOLVER_H

#include <wx/string.h>

namespace ostrelapi {
namespace core {

class IErrorCodeResolver {
 public:
  virtual ~IErrorCodeResolver() = default;
  // The text of `code`; false (and `text` untouched) when the catalogue has
  // no entry for it. Thread-safe once initialised.
  virtual bool ResolveErrorCode(int code, wxString& text) const = 0;
};

}  // namespace core
}  // namespace ostrelapi

#endif
