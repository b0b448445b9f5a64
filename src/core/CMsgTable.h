// The three text tables behind CMsg: English, German and language-neutral.
// Constant data of the library; read-only, so any thread may scan them.
#ifndef TOL_CORE_CMSGTABLE_H
#define TOL_CORE_CMSGTABLE_H

#include <cstdint>

namespace Tollomar {

// One catalogue row: a message id and its null-terminated UTF-8 text.
struct CMsgRow {
  std::int32_t id;
  const char* text;
};

// Each table holds an id at most once and ends with the row {-1, nullptr}.
extern const CMsgRow kMsgTableEnglish[];
extern const CMsgRow kMsgTableGerman[];
extern const CMsgRow kMsgTableNeutral[];

}  // namespace Tollomar

#endif
