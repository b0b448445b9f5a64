#include "ostrelapi/pdf/ImageToPdf.h"

#include <errno.h>
#include <fcntl.h>
#include <log4cxx/logger.h>
#include <openssl/rand.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "ostrelapi/core/Limits.h"
#include "ostrelapi/pdf/HashUtil.h"
#include "ostrelapi/pdf/ImageLoader.h"
#include "ostrelapi/pdf/OutputFile.h"
#include "ostrelapi/pdf/PdfSyntax.h"

namespace ostrelapi {
namespace pdf {

namespace {

log4cxx::LoggerPtr Logger() {
  static log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger("ostrelapi.ImageToPdf");
  return logger;
}

// Writes objects one by one, so that only one page's image is in memory.
class PdfStreamWriter {
 public:
  explicit PdfStreamWriter(OutputFile& out) : out_(out) {}

  bool Begin() { return out_.Append(std::string("%PDF-1.7\n%\xE2\xE3\xCF\xD3\n")); }
  int Reserve() {
    offsets_.push_back(0);
    return static_cast<int>(offsets_.size());
  }
  bool Write(int id, const std::string& body) {
    offsets_[static_cast<std::size_t>(id - 1)] = out_.size();
    return out_.Append(std::to_string(id) + " 0 obj\n" + body + "\nendobj\n");
  }
  bool WriteStream(int id, const std::string& dict, const std::string& data) {
    return Write(id, "<<" + dict + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data +
                         "\nendstream");
  }
  bool Finish(int rootId) {
    const std::uint64_t xref = out_.size();
    std::string s = "xref\n0 " + std::to_string(offsets_.size() + 1) + "\n0000000000 65535 f \n";
    for (std::uint64_t off : offsets_) {
      char line[32];
      std::snprintf(line, sizeof line, "%010llu 00000 n \n", static_cast<unsigned long long>(off));
      s += line;
    }
    unsigned char rnd[16];
    RAND_bytes(rnd, sizeof rnd);
    const std::string id = "<" + HexUpper(rnd, sizeof rnd) + ">";
    s += "trailer\n<< /Size " + std::to_string(offsets_.size() + 1) + " /Root " + PdfRef(rootId) +
         " /ID [" + id + " " + id + "] >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return out_.Append(s);
  }

 private:
  OutputFile& out_;
  std::vector<std::uint64_t> offsets_;
};

Result ConvertImpl(const std::string& source, const core::OutputTarget& target, const core::StopToken& stop) {
  if (source.empty() || target.empty())
    return Result::Error(kErrInvalidArgument, "source and target paths are required");
  OutputFile out(target);
  Result r = OpenOutput(out);
  if (!r.ok()) return r;
  PdfStreamWriter w(out);
  const int catalog = w.Reserve();
  const int pages = w.Reserve();
  std::string kids;
  int count = 0;
  if (!w.Begin()) return Result::Error(kErrWriteTarget, "cannot write " + out.tempPath());
  // The document's content as the caller names it (its descriptor's path
  // or its own copy), opened once; the loader reads the descriptor.
  const int fd = open(source.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return Result::Error(kErrImage, "cannot open image " + source + ": " + std::strerror(errno));
  struct Closer {
    int fd;
    ~Closer() { close(fd); }
  } closer{fd};
  r = ImageLoader::ForEachPage(fd, source, stop, [&](PdfImage& image) {
    if (stop.stopped()) return Result::Error(kErrStopped, source + ": stopped");
    double width = image.width * 72.0 / (image.dpiX > 1 ? image.dpiX : 72.0);
    double height = image.height * 72.0 / (image.dpiY > 1 ? image.dpiY : 72.0);
    double scale = std::min(1.0, ostrelapi::Limits::kMaxPageSide / std::max(width, height));
    width *= scale;
    height *= scale;
    std::string smask;
    bool ok = true;
    if (!image.alpha.empty()) {
      int mask = w.Reserve();
      ok = w.WriteStream(mask, image.AlphaDictEntries(), image.alpha);
      smask = PdfRef(mask);
    }
    const int img = w.Reserve();
    const int content = w.Reserve();
    const int page = w.Reserve();
    const std::string draw = "q " + PdfNumber(width) + " 0 0 " + PdfNumber(height) + " 0 0 cm /Im0 Do Q\n";
    ok = ok && w.WriteStream(img, image.DictEntries(smask), image.data) &&
         w.WriteStream(content, "", draw) &&
         w.Write(page, "<< /Type /Page /Parent " + PdfRef(pages) + " /MediaBox [0 0 " + PdfNumber(width) +
                           " " + PdfNumber(height) + "] /Resources << /XObject << /Im0 " + PdfRef(img) +
                           " >> >> /Contents " + PdfRef(content) + " >>");
    if (!ok) return Result::Error(kErrWriteTarget, "cannot write " + out.tempPath());
    kids += " " + PdfRef(page);
    ++count;
    return Result::Ok();
  });
  if (!r.ok()) return r;
  if (count == 0) return Result::Error(kErrImage, source + " holds no image");
  if (!w.Write(pages, "<< /Type /Pages /Kids [" + kids + " ] /Count " + std::to_string(count) + " >>") ||
      !w.Write(catalog, "<< /Type /Catalog /Pages " + PdfRef(pages) + " >>") || !w.Finish(catalog))
    return Result::Error(kErrWriteTarget, "cannot write " + out.tempPath());
  return CommitOutput(out);
}

}  // namespace

Result ImageToPdf::Convert(const std::string& source, const core::OutputTarget& target,
                           const core::StopToken& stop) {
  LOG4CXX_DEBUG(Logger(), "entering ImageToPdf::Convert");
  try {
    Result r = StoppedOr(ConvertImpl(source, target, stop), stop, source);
    if (!r.ok()) LOG4CXX_DEBUG(Logger(), "ImageToPdf::Convert failed (" << r.code << "): " << r.message);
    return r;
  } catch (std::exception& e) {
    return StoppedOr(Result::Error(kErrInternal, source + ": " + e.what()), stop, source);
  }
}

}  // namespace pdf
}  // namespace ostrelapi
