/*
 * Collects received bytes in one fixed buffer and peels complete lines off its front. After each
 * Append the caller can repeat NextLine until it returns false; an unfinished line stays for later
 * bytes.
 */
#include "remoteconn/CommandLineFramer.h"

#include <algorithm>
#include <cstring>

size_t CommandLineFramer::Append(const char* data, size_t length) {
  const size_t taken = std::min(length, FreeSpace());
  if (taken > 0) std::memcpy(m_buffer + m_fill, data, taken);
  m_fill += taken;
  return taken;
}

size_t CommandLineFramer::FindEnd() const {
  for (size_t i = 0; i + 1 < m_fill; ++i)
    if (m_buffer[i] == '\r' && m_buffer[i + 1] == '\n') return i;
  return std::string::npos;
}

bool CommandLineFramer::NextLine(std::string* line) {
  const size_t end = FindEnd();
  if (end == std::string::npos) return false;
  line->assign(m_buffer, end);
  const size_t rest = m_fill - end - 2;
  // The ranges may overlap, hence memmove.
  std::memmove(m_buffer, m_buffer + end + 2, rest);
  m_fill = rest;
  return true;
}

bool CommandLineFramer::IsOverlong() const { return m_fill == kBufferSize && FindEnd() == std::string::npos; }
