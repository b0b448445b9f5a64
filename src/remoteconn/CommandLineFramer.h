// Cuts the bytes received on a command connection into lines ended by CR
// LF. The buffer holds kBufferSize bytes: a line of up to kBufferSize - 2
// bytes fits with its CR LF; a longer one fills the buffer without an end
// (IsOverlong). A lone LF does not end a line and a CR not followed by LF
// stays part of the line.
//
// One object per connection, used by its thread only.
#ifndef TOL_REMOTECONN_COMMANDLINEFRAMER_H
#define TOL_REMOTECONN_COMMANDLINEFRAMER_H

#include <cstddef>
#include <string>

class CommandLineFramer {
 public:
  static constexpr size_t kBufferSize = 1024;

  // Room for the next read; 0 once the buffer is full.
  size_t FreeSpace() const { return kBufferSize - m_fill; }
  // Appends at most FreeSpace() bytes; returns how many were taken.
  size_t Append(const char* data, size_t length);
  // Takes the first complete line (without its CR LF) out of the buffer;
  // false when none is there.
  bool NextLine(std::string* line);
  // The buffer is full and holds no complete line.
  bool IsOverlong() const;

 private:
  // Position of the first CR LF, or npos.
  size_t FindEnd() const;

  char m_buffer[kBufferSize] = {};
  size_t m_fill = 0;
};

#endif
