// Byte-buffer copies shared by the remote-signing records.
#ifndef TOL_REMOTESIGN_REMOTESIGNBYTES_H
#define TOL_REMOTESIGN_REMOTESIGNBYTES_H

#include <cstring>

namespace Tollomar {
namespace RemoteSign {

// Releases `buffer`, then holds a copy of `length` bytes of `data`; a null
// pointer or a length below 1 leaves it empty (null, 0).
inline void AssignBytes(unsigned char*& buffer, int& bufferLength, const unsigned char* data, int length) {
  delete[] buffer;
  buffer = nullptr;
  bufferLength = 0;
  if (data == nullptr || length <= 0) return;
  buffer = new unsigned char[length];
  std::memcpy(buffer, data, static_cast<size_t>(length));
  bufferLength = length;
}

}  // namespace RemoteSign
}  // namespace Tollomar

#endif
