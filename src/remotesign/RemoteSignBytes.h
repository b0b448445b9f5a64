// Copies of bytes and objects shared by the remote-signing records.
#ifndef TOL_REMOTESIGN_REMOTESIGNBYTES_H
#define TOL_REMOTESIGN_REMOTESIGNBYTES_H

#include <cstring>

namespace Tollomar {
namespace RemoteSign {

// Makes `buffer` hold a copy of `length` bytes of `data`; a null pointer or
// a length below 1 leaves it empty (null, 0). The copy is taken before the
// old buffer is released, so `data` may point into `buffer` itself.
inline void AssignBytes(unsigned char*& buffer, int& bufferLength, const unsigned char* data, int length) {
  unsigned char* copy = nullptr;
  int copyLength = 0;
  if (data != nullptr && length > 0) {
    copy = new unsigned char[length];
    std::memcpy(copy, data, static_cast<size_t>(length));
    copyLength = length;
  }
  delete[] buffer;
  buffer = copy;
  bufferLength = copyLength;
}

// Makes `field` hold a new copy of `source` made by T(T*) (none for null),
// then deletes what it held: `source` may be the field's own object.
template <typename T>
void ReplaceWithCopy(T*& field, T* source) {
  T* copy = source != nullptr ? new T(source) : nullptr;
  delete field;
  field = copy;
}

// Deletes every entry of `list` as a T and empties it (the list stays).
template <typename T, typename List>
void DeleteEntries(List* list) {
  for (auto node = list->GetFirst(); node; node = node->GetNext()) delete static_cast<T*>(node->GetData());
  list->Clear();
}

}  // namespace RemoteSign
}  // namespace Tollomar

#endif
