/*
 * Reduces a socket address to the identity under which a client is counted. Addresses first take a
 * 16-byte IPv6 form, so plain and mapped IPv4 share one path. Local clients are then keyed by
 * account and remote ones by address, while the loopback test and the text form reuse the same
 * conversion.
 */
#include "remoteconn/ConnectionPeer.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>

namespace {

// The IPv6 form of an AF_INET or AF_INET6 address; false for other families.
bool Ipv6Form(const sockaddr_storage& address, std::array<uint8_t, 16>* bytes) {
  // The IPv4 branch sets only the last six bytes and relies on this clearing.
  bytes->fill(0);
  if (address.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
    (*bytes)[10] = 0xff;
    (*bytes)[11] = 0xff;
    std::memcpy(bytes->data() + 12, &v4.sin_addr, 4);
    return true;
  }
  if (address.ss_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
    std::memcpy(bytes->data(), &v6.sin6_addr, 16);
    return true;
  }
  return false;
}

bool IsMappedV4(const std::array<uint8_t, 16>& bytes) {
  static const uint8_t kPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  return std::memcmp(bytes.data(), kPrefix, sizeof kPrefix) == 0;
}

bool IsLoopback(const std::array<uint8_t, 16>& bytes) {
  if (IsMappedV4(bytes)) return bytes[12] == 127;
  static const uint8_t kOne[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  return std::memcmp(bytes.data(), kOne, sizeof kOne) == 0;
}

}  // namespace

ConnectionPeer ConnectionPeer::Of(const sockaddr_storage& remote, long long account) {
  ConnectionPeer peer;
  std::array<uint8_t, 16> bytes{};
  const bool known = Ipv6Form(remote, &bytes);
  if (account != kNoAccount || (known && IsLoopback(bytes))) {
    peer.m_local = true;
    peer.m_account = account < 0 ? kNoAccount : account;
    return peer;
  }
  peer.m_key = bytes;
  // One host is given a /64; the interface half is its own to choose.
  if (!IsMappedV4(bytes)) std::fill(peer.m_key.begin() + 8, peer.m_key.end(), 0);
  return peer;
}

// Mixes the same fields that operator== compares. Hashing a field that is not compared would let
// equal peers land in different buckets.
size_t ConnectionPeer::Hash() const {
  // FNV-1a over the fields.
  uint64_t hash = 1469598103934665603ull;
  auto mix = [&hash](uint8_t byte) {
    hash ^= byte;
    hash *= 1099511628211ull;
  };
  mix(m_local ? 1 : 0);
  for (int shift = 0; shift < 64; shift += 8)
    mix(static_cast<uint8_t>(static_cast<uint64_t>(m_account) >> shift));
  for (uint8_t byte : m_key) mix(byte);
  return static_cast<size_t>(hash);
}

bool IsLoopbackAddress(const sockaddr_storage& address) {
  std::array<uint8_t, 16> bytes{};
  return Ipv6Form(address, &bytes) && IsLoopback(bytes);
}

// An address of another family gives a question mark; the buffer size fits both text forms with
// their terminator.
wxString AddressText(const sockaddr_storage& address) {
  std::array<uint8_t, 16> bytes{};
  if (!Ipv6Form(address, &bytes)) return wxString("?");
  char text[INET6_ADDRSTRLEN] = {};
  if (IsMappedV4(bytes))
    inet_ntop(AF_INET, bytes.data() + 12, text, sizeof text);
  else
    inet_ntop(AF_INET6, bytes.data(), text, sizeof text);
  return wxString::FromAscii(text);
}
