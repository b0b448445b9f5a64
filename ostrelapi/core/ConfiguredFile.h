// The files of the service's configuration that the library reads itself
// (the PKCS#12 signer, the files of the CA folder): each opened once
// through one opener that the service sets, which may refuse a file, and
// read whole from that descriptor. Nothing that outside input names is
// read here (appearance images come as bytes the service read).
// Thread-safe.
#ifndef OSTRELAPI_CORE_CONFIGUREDFILE_H
#define OSTRELAPI_CORE_CONFIGUREDFILE_H

#include <cstddef>
#include <functional>
#include <string>

namespace ostrelapi {
namespace core {

class ConfiguredFile {
 public:
  // Opens a file for reading: a descriptor the reader closes, or -1 with
  // errno ENOENT when there is no file, or -1 with `refusal` set (why) when
  // the file is not to be used, or -1 with another errno.
  using Opener = std::function<int(const std::string& path, std::string* refusal)>;
  // The service sets one that refuses a file others may change; empty (the
  // default) opens the path as it is.
  static void SetOpener(Opener opener);

  enum class Result {
    Read,      // *bytes holds the whole file
    Missing,   // no such file
    Refused,   // the opener refused it (*why: who may change it)
    TooLarge,  // longer than maxSize
    Failed     // not a regular file, or it cannot be opened or read (*why)
  };
  // Opens the file at `path` through the opener: Read with the descriptor
  // in *fd (the caller's to close; a regular file), else -1 and the
  // result as below.
  static Result Open(const std::string& path, int* fd, std::string* why);
  // Reads the file at `path` whole, through the opener. *bytes is cleared
  // unless Read.
  static Result Read(const std::string& path, std::size_t maxSize, std::string* bytes, std::string* why);

  // What the events say of a refused file: "<what> is not used: users
  // other than the service user may change <file> (<why>)", `file` being
  // "it" when it is `what` itself.
  static std::string NotUsed(const std::string& what, const std::string& file, const std::string& why);
};

}  // namespace core
}  // namespace ostrelapi

#endif
