/*
 * Turns PNG, JPEG and TIFF files into PdfImage values whose data and dictionary entries can go
 * into a PDF as image XObjects. The leading bytes pick the loader: PNG and TIFF samples are
 * decoded and deflated again, while a JPEG stays as it is and has just its header parsed. Load
 * works on bytes in memory and yields one image; ForEachPage works on a descriptor and hands each
 * TIFF directory to a callback. Both turn exceptions into a Result.
 */
#include "ostrelapi/pdf/ImageLoader.h"

#include <errno.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <qpdf/Pl_Flate.hh>
#include <qpdf/Pl_String.hh>
#include <vector>

#include "ostrelapi/core/Limits.h"
#include "ostrelapi/pdf/PdfSyntax.h"
#include "ostrelapi/pdf/TiffFile.h"
#include "ostrelapi/pdf/TiffStructure.h"

// jpeglib.h needs stdio's FILE declared first.
#include <jpeglib.h>

namespace ostrelapi {
namespace pdf {

namespace {

enum class Kind { kUnknown, kPng, kJpeg, kTiff };

// Eight bytes are enough for each of the formats, and a shorter head simply fails the length
// tests. The error is set only for kUnknown.
Kind Sniff(const std::string& head, const std::string& name, std::string* error) {
  const unsigned char* m = reinterpret_cast<const unsigned char*>(head.data());
  const std::size_t n = head.size();
  if (n >= 8 && std::memcmp(m, "\x89PNG\r\n\x1a\n", 8) == 0) return Kind::kPng;
  if (n >= 3 && m[0] == 0xFF && m[1] == 0xD8 && m[2] == 0xFF) return Kind::kJpeg;
  if (TiffStructure::HasTiffHeader(m, std::min<std::size_t>(n, 8))) return Kind::kTiff;
  *error = name + " is neither a PNG, a JPEG nor a TIFF image";
  return Kind::kUnknown;
}

// Up to `limit` bytes of the open regular file from its start, in blocks, each
// after a look at `stop`; a longer file is refused unread.
Result ReadFd(int fd, const std::string& name, std::size_t limit, const core::StopToken& stop,
              std::string* data) {
  data->clear();
  struct stat st;
  if (fstat(fd, &st) != 0)
    return Result::Error(kErrImage, "cannot read image " + name + ": " + std::strerror(errno));
  // A pipe or device has no meaningful st_size, so the limit check below could not judge it.
  if (!S_ISREG(st.st_mode))
    return Result::Error(kErrImage, "cannot read image " + name + ": not a regular file");
  if (static_cast<std::uint64_t>(st.st_size) > limit)
    return Result::Error(kErrImage, "image " + name + " is too large");
  data->reserve(static_cast<std::size_t>(st.st_size));
  char chunk[65536];
  for (;;) {
    if (stop.stopped()) return Result::Error(kErrStopped, name + ": stopped");
    // The bytes collected so far double as the file offset, and the descriptor's own position
    // stays unmoved.
    const ssize_t n = pread(fd, chunk, sizeof chunk, static_cast<off_t>(data->size()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Result::Error(kErrImage, "cannot read image " + name + ": " + std::strerror(errno));
    if (n == 0) return Result::Ok();
    // Checked again for each block, as the file may have grown since fstat.
    if (data->size() + static_cast<std::size_t>(n) > limit)
      return Result::Error(kErrImage, "image " + name + " is too large");
    data->append(chunk, static_cast<std::size_t>(n));
  }
}

std::uint32_t Be32(const unsigned char* p) {
  return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

// The pHYs chunk's resolution, when it is given in pixels per metre.
void PngResolution(const std::string& file, PdfImage* image) {
  // Skips the PNG signature. Each chunk is then a 4-byte length, a 4-byte type, the data and a
  // 4-byte CRC, hence the 12 bytes of overhead.
  std::size_t pos = 8;
  while (pos + 12 <= file.size()) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(file.data()) + pos;
    std::uint32_t len = Be32(p);
    // The loop condition guarantees at least 12 bytes from pos on, so the subtraction cannot wrap.
    // A length that runs past the file ends the search without a resolution.
    if (len > file.size() - pos - 12) return;
    if (std::memcmp(p + 4, "pHYs", 4) == 0 && len == 9) {
      // The data starts at p + 8: four bytes for x, four for y, then the unit, where 1 means
      // metres. 11811 pixels per metre times 0.0254 gives about 300 dpi.
      if (p[16] == 1) {
        image->dpiX = Be32(p + 8) * 0.0254;
        image->dpiY = Be32(p + 12) * 0.0254;
      }
      return;
    }
    // PNG requires pHYs to come before the image data, so there is no point in looking further.
    if (std::memcmp(p + 4, "IDAT", 4) == 0) return;
    pos += 12 + len;
  }
}

Result LoadPng(const std::string& file, const std::string& path, bool keepAlpha, PdfImage* image) {
  png_image png;
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&png, file.data(), file.size()))
    return Result::Error(kErrImage, "cannot read PNG " + path + ": " + png.message);
  // Checked before the pixel buffer is allocated, with the product in 64 bits so that it cannot
  // overflow.
  if (png.width == 0 || png.height == 0 ||
      std::uint64_t(png.width) * png.height > ostrelapi::Limits::kMaxImagePixels) {
    png_image_free(&png);
    return Result::Error(kErrImage, "PNG " + path + " is too large");
  }
  const bool color = (png.format & PNG_FORMAT_FLAG_COLOR) != 0;
  const bool alpha = (png.format & PNG_FORMAT_FLAG_ALPHA) != 0;
  // Asks libpng for 8-bit samples, so palette and 16-bit files arrive here as plain grey or RGB
  // too. Alpha is requested whenever the file has it, even if it is only to be blended away.
  png.format = (color ? PNG_FORMAT_RGB : PNG_FORMAT_GRAY) | (alpha ? PNG_FORMAT_FLAG_ALPHA : 0);
  const std::size_t channels = PNG_IMAGE_SAMPLE_CHANNELS(png.format);
  std::vector<unsigned char> pixels(PNG_IMAGE_SIZE(png));
  if (!png_image_finish_read(&png, nullptr, pixels.data(), 0, nullptr)) {
    std::string msg = png.message;
    png_image_free(&png);
    return Result::Error(kErrImage, "cannot decode PNG " + path + ": " + msg);
  }
  const std::size_t count = std::size_t(png.width) * png.height;
  const std::size_t colorChannels = color ? 3 : 1;
  std::string samples;
  samples.reserve(count * colorChannels);
  std::string alphaPlane;
  bool anyTransparent = false;
  for (std::size_t i = 0; i < count; ++i) {
    const unsigned char* px = &pixels[i * channels];
    if (alpha && !keepAlpha) {
      // Transparency ignored: the pixel as it shows on white paper.
      const unsigned a = px[colorChannels];
      // Blends with white, where 127 rounds to nearest: a sample of 100 with alpha 128 gives
      // (12800 + 32385 + 127) / 255 = 177. Alpha 255 keeps the sample and alpha 0 gives 255.
      for (std::size_t c = 0; c < colorChannels; ++c)
        samples += static_cast<char>((px[c] * a + 255 * (255 - a) + 127) / 255);
      // Leaves alphaPlane empty and anyTransparent false, so no soft mask is made from a blended
      // image.
      continue;
    }
    samples.append(reinterpret_cast<const char*>(px), colorChannels);
    if (alpha) {
      unsigned char a = px[colorChannels];
      alphaPlane += static_cast<char>(a);
      if (a != 255) anyTransparent = true;
    }
  }
  image->width = static_cast<int>(png.width);
  image->height = static_cast<int>(png.height);
  image->colorSpace = color ? "/DeviceRGB" : "/DeviceGray";
  image->bitsPerComponent = 8;
  image->filter = "/FlateDecode";
  image->data = ImageLoader::Deflate(samples);
  // A fully opaque alpha channel is dropped, since a mask of nothing but 255 would change nothing.
  if (anyTransparent) image->alpha = ImageLoader::Deflate(alphaPlane);
  PngResolution(file, image);
  return Result::Ok();
}

struct JpegError {
  // Must stay the first member: JpegErrorExit casts libjpeg's pointer to it back to the whole
  // JpegError.
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

// libjpeg does not allow error_exit to return, and its default ends the process. The message is
// formatted first, then control jumps back to the setjmp in JpegHeader.
void JpegErrorExit(j_common_ptr cinfo) {
  JpegError* e = reinterpret_cast<JpegError*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, e->message);
  std::longjmp(e->jump, 1);
}

// Keeps libjpeg's warnings and trace messages off stderr.
void JpegSilent(j_common_ptr, int) {}

// Reads the header only; the data stays DCT-encoded in the PDF.
bool JpegHeader(const std::string& data, PdfImage* image, std::string* error) {
  jpeg_decompress_struct cinfo;
  JpegError err;
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = JpegErrorExit;
  err.mgr.emit_message = JpegSilent;
  // Set before the first libjpeg call that can fail. An error in any of the calls below comes back
  // here, and *image may then be partly filled.
  if (setjmp(err.jump)) {
    *error = err.message;
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  // libjpeg reads straight from this buffer without copying it, so data must stay in place until
  // the object is destroyed.
  jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(data.data()),
               static_cast<unsigned long>(data.size()));
  // TRUE makes a stream that holds tables but no image an error.
  jpeg_read_header(&cinfo, TRUE);
  image->width = static_cast<int>(cinfo.image_width);
  image->height = static_cast<int>(cinfo.image_height);
  image->bitsPerComponent = 8;
  bool ok = true;
  // A PDF needs a colour space that matches the component count. Other counts, such as 2, are
  // refused, but the function still runs on to release libjpeg's object.
  switch (cinfo.num_components) {
    case 1: image->colorSpace = "/DeviceGray"; break;
    case 3: image->colorSpace = "/DeviceRGB"; break;
    case 4:
      image->colorSpace = "/DeviceCMYK";
      // Adobe's CMYK JPEGs store inverted values.
      if (cinfo.saw_Adobe_marker) image->decode = "[1 0 1 0 1 0 1 0]";
      break;
    default:
      ok = false;
      std::snprintf(err.message, sizeof err.message, "%d colour components", cinfo.num_components);
      *error = err.message;
  }
  // Unit 1 is dots per inch and 2 is dots per centimetre, so 118 becomes 299.72 dpi. Unit 0 gives
  // just an aspect ratio, and the resolution is left alone.
  if (cinfo.saw_JFIF_marker && cinfo.X_density > 0 && cinfo.Y_density > 0) {
    if (cinfo.density_unit == 1) {
      image->dpiX = cinfo.X_density;
      image->dpiY = cinfo.Y_density;
    } else if (cinfo.density_unit == 2) {
      image->dpiX = cinfo.X_density * 2.54;
      image->dpiY = cinfo.Y_density * 2.54;
    }
  }
  jpeg_destroy_decompress(&cinfo);
  return ok;
}

// Takes the bytes by value so that they can be swapped into the image; a caller that moves its
// string in avoids a copy.
Result LoadJpeg(std::string data, const std::string& path, PdfImage* image) {
  std::string error;
  if (!JpegHeader(data, image, &error))
    return Result::Error(kErrImage, "cannot read JPEG " + path + ": " + error);
  if (image->width <= 0 || image->height <= 0)
    return Result::Error(kErrImage, "JPEG " + path + " has no size");
  image->filter = "/DCTDecode";
  image->data.swap(data);
  return Result::Ok();
}

// One TIFF directory. Bilevel and 8-bit grey strips keep their depth;
// everything else goes through libtiff's RGBA reader.
Result LoadTiffDirectory(TiffFile& tf, const std::string& path, int pageNo, bool keepAlpha,
                         PdfImage* image) {
  TIFF* tif = tf.get();
  std::uint32_t w = 0, h = 0;
  // The starting values matter: TIFFGetField leaves a variable untouched when the tag is absent,
  // so a missing size stays 0 and is refused below.
  std::uint16_t bps = 1, spp = 1, photometric = PHOTOMETRIC_MINISWHITE, orientation = ORIENTATION_TOPLEFT;
  std::uint16_t extraCount = 0;
  std::uint16_t* extraTypes = nullptr;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bps);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
  TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &orientation);
  TIFFGetFieldDefaulted(tif, TIFFTAG_EXTRASAMPLES, &extraCount, &extraTypes);
  TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
  const std::string where = path + " page " + std::to_string(pageNo);
  if (w == 0 || h == 0 || std::uint64_t(w) * h > ostrelapi::Limits::kMaxImagePixels)
    return Result::Error(kErrImage, "TIFF " + where + " has no usable size");
  image->width = static_cast<int>(w);
  image->height = static_cast<int>(h);
  image->filter = "/FlateDecode";
  image->decode.clear();
  image->alpha.clear();
  image->dpiX = image->dpiY = 0;
  float xres = 0, yres = 0;
  std::uint16_t unit = RESUNIT_INCH;
  if (TIFFGetField(tif, TIFFTAG_XRESOLUTION, &xres) && TIFFGetField(tif, TIFFTAG_YRESOLUTION, &yres)) {
    TIFFGetFieldDefaulted(tif, TIFFTAG_RESOLUTIONUNIT, &unit);
    // 118.11 dots per centimetre become about 300 dpi. A file without an absolute unit gets factor
    // 0, which leaves the resolution at 0 like a missing one.
    double factor = unit == RESUNIT_CENTIMETER ? 2.54 : unit == RESUNIT_INCH ? 1.0 : 0.0;
    image->dpiX = xres * factor;
    image->dpiY = yres * factor;
  }

  const bool grey = spp == 1 && (photometric == PHOTOMETRIC_MINISWHITE ||
                                 photometric == PHOTOMETRIC_MINISBLACK);
  // The direct path copies scanlines as stored, so it needs strips and rows already running from
  // the top left. Tiled or rotated grey images take the RGBA path instead.
  if (grey && (bps == 1 || bps == 8) && !TIFFIsTiled(tif) && orientation == ORIENTATION_TOPLEFT) {
    tmsize_t lineSize = TIFFScanlineSize(tif);
    // Bilevel rows are padded to whole bytes: 10 pixels give (10 + 7) / 8 = 2.
    const std::size_t rowBytes = bps == 1 ? (w + 7) / 8 : w;
    // Each row copies rowBytes out of line, so a shorter scanline would be read past its end.
    if (lineSize < static_cast<tmsize_t>(rowBytes))
      return Result::Error(kErrImage, "TIFF " + where + ": unexpected line size");
    std::vector<unsigned char> line(static_cast<std::size_t>(lineSize));
    std::string samples;
    samples.reserve(rowBytes * h);
    for (std::uint32_t row = 0; row < h; ++row) {
      // Rows are fetched in ascending order, as compressed strips can only be decoded from their
      // start.
      if (TIFFReadScanline(tif, line.data(), row, 0) < 0)
        return Result::Error(kErrImage, "cannot decode TIFF " + where + ": " + tf.error());
      samples.append(reinterpret_cast<const char*>(line.data()), rowBytes);
    }
    image->colorSpace = "/DeviceGray";
    image->bitsPerComponent = bps;
    // Here 0 means white, while DeviceGray takes 0 as black. The Decode array swaps the meaning
    // and the samples stay unchanged.
    if (photometric == PHOTOMETRIC_MINISWHITE) image->decode = "[1 0]";
    image->data = ImageLoader::Deflate(samples);
    return Result::Ok();
  }

  std::vector<std::uint32_t> raster(std::size_t(w) * h);
  // libtiff converts colour and turns the image upright, whatever the stored orientation. The
  // final 0 tells it to carry on after a read error where it can.
  if (!TIFFReadRGBAImageOriented(tif, w, h, raster.data(), ORIENTATION_TOPLEFT, 0))
    return Result::Error(kErrImage, "cannot decode TIFF " + where + ": " + tf.error());
  // Just the first extra sample is looked at, and it counts only if the file declares it as alpha;
  // an unspecified one is ignored.
  const bool hasAlpha = keepAlpha && extraCount > 0 && extraTypes != nullptr &&
                        (extraTypes[0] == EXTRASAMPLE_ASSOCALPHA ||
                         extraTypes[0] == EXTRASAMPLE_UNASSALPHA);
  std::string samples;
  samples.reserve(raster.size() * 3);
  std::string alpha;
  bool anyTransparent = false;
  for (std::uint32_t px : raster) {
    samples += static_cast<char>(TIFFGetR(px));
    samples += static_cast<char>(TIFFGetG(px));
    samples += static_cast<char>(TIFFGetB(px));
    if (hasAlpha) {
      unsigned char a = static_cast<unsigned char>(TIFFGetA(px));
      alpha += static_cast<char>(a);
      if (a != 255) anyTransparent = true;
    }
  }
  image->colorSpace = "/DeviceRGB";
  image->bitsPerComponent = 8;
  image->data = ImageLoader::Deflate(samples);
  if (anyTransparent) image->alpha = ImageLoader::Deflate(alpha);
  return Result::Ok();
}

// The TIFF of `data` (not null) or of the open file `fd`.
Result ForEachTiffPage(const std::string* data, int fd, const std::string& path, bool keepAlpha,
                       bool firstOnly, const core::StopToken& stop,
                       const std::function<Result(PdfImage&)>& page) {
  TiffFile tf;
  // OpenFd leaves the reading to libtiff, so a large multi-page file is not loaded whole.
  if (!(data != nullptr ? tf.OpenBytes(*data, path) : tf.OpenFd(fd, path)))
    return Result::Error(kErrImage, "cannot open TIFF " + path + ": " + tf.error());
  int pageNo = 1;
  do {
    if (stop.stopped()) return Result::Error(kErrStopped, path + ": stopped");
    // A fresh image per directory, so the callback may move from it freely.
    PdfImage image;
    Result r = LoadTiffDirectory(tf, path, pageNo, keepAlpha, &image);
    if (!r.ok()) return r;
    r = page(image);
    // An error from the callback ends the walk and is passed on; firstOnly ends it after a single
    // successful page.
    if (!r.ok() || firstOnly) return r;
    ++pageNo;
    // Bounds the walk, even over a chain of directories that does not end: page 100000 is still
    // delivered, the next one is an error.
    if (pageNo > 100000) return Result::Error(kErrImage, "TIFF " + path + " has too many pages");
  } while (TIFFReadDirectory(tf.get()));
  // TIFFReadDirectory returns 0 at the end of the chain and on failure alike, so the recorded
  // error tells the two apart. Pages already handed to the callback are not taken back.
  if (tf.hasError()) return Result::Error(kErrImage, "damaged TIFF " + path + ": " + tf.error());
  return Result::Ok();
}

}  // namespace

// Gives the entries without the enclosing << >> and without /Length. An empty smaskRef means no
// soft mask.
std::string PdfImage::DictEntries(const std::string& smaskRef) const {
  std::string d = " /Type /XObject /Subtype /Image /Width " + std::to_string(width) +
                  " /Height " + std::to_string(height) + " /ColorSpace " + colorSpace +
                  " /BitsPerComponent " + std::to_string(bitsPerComponent) + " /Filter " + filter;
  if (!decode.empty()) d += " /Decode " + decode;
  if (!smaskRef.empty()) d += " /SMask " + smaskRef;
  return d;
}

// The mask has the image's own size and 8-bit grey samples, matching the alpha planes deflated by
// the PNG and TIFF loaders.
std::string PdfImage::AlphaDictEntries() const {
  return " /Type /XObject /Subtype /Image /Width " + std::to_string(width) + " /Height " +
         std::to_string(height) + " /ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /FlateDecode";
}

std::string ImageLoader::Deflate(const std::string& raw) {
  std::string out;
  Pl_String sink("deflated", nullptr, out);
  Pl_Flate flate("deflate", &sink, Pl_Flate::a_deflate);
  flate.write(reinterpret_cast<const unsigned char*>(raw.data()), raw.size());
  // Flushes the compressor into out, which is incomplete until then.
  flate.finish();
  return out;
}

Result ImageLoader::Load(const std::string& data, const std::string& name, bool keepAlpha, PdfImage* image) {
  std::string error;
  try {
    switch (Sniff(data.substr(0, 8), name, &error)) {
      case Kind::kPng:
        return LoadPng(data, name, keepAlpha, image);
      case Kind::kJpeg:
        return LoadJpeg(data, name, image);
      case Kind::kTiff:
        // There is no descriptor and no stop on this path, and the callback keeps the first page
        // only.
        return ForEachTiffPage(&data, -1, name, keepAlpha, true, core::StopToken::Never(),
                               [image](PdfImage& p) {
                                 *image = std::move(p);
                                 return Result::Ok();
                               });
      default: return Result::Error(kErrImage, error);
    }
  } catch (std::exception& e) {
    return Result::Error(kErrImage, "cannot load image " + name + ": " + e.what());
  }
}

Result ImageLoader::ForEachPage(int fd, const std::string& name, const core::StopToken& stop,
                                const std::function<Result(PdfImage&)>& page) {
  std::string error;
  try {
    char head[8];
    ssize_t n;
    do {
      // pread at offset 0 leaves the descriptor's position alone. A file under 8 bytes just gives
      // a shorter head, which Sniff copes with.
      n = pread(fd, head, sizeof head, 0);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return Result::Error(kErrImage, "cannot read image " + name + ": " + std::strerror(errno));
    const Kind kind = Sniff(std::string(head, static_cast<std::size_t>(n)), name, &error);
    if (kind == Kind::kUnknown) return Result::Error(kErrImage, error);
    // Branches off before ReadFd, so the file size limit applies to PNG and JPEG but not to TIFF.
    // Alpha is kept for TIFF and PNG alike.
    if (kind == Kind::kTiff) return ForEachTiffPage(nullptr, fd, name, true, false, stop, page);
    std::string data;
    const Result read = ReadFd(fd, name, ostrelapi::Limits::kMaxImageFileBytes, stop, &data);
    if (!read.ok()) return read;
    PdfImage image;
    Result r =
        kind == Kind::kPng ? LoadPng(data, name, true, &image) : LoadJpeg(std::move(data), name, &image);
    // The callback runs inside the try block, so an exception it throws also ends up as a
    // kErrImage result.
    return r.ok() ? page(image) : r;
  } catch (std::exception& e) {
    return Result::Error(kErrImage, "cannot load image " + name + ": " + e.what());
  }
}

}  // namespace pdf
}  // namespace ostrelapi
