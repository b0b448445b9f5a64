// Reading Capture-XML index files of the largest size on this machine: a
// legal index of siblings (the most documents, index fields up to the
// limit), one whose single attribute value is nearly the whole file (one
// token over many pieces), and the deep nest hidden behind an unbalanced
// quote; each with its time, its result and the peak memory the reading
// added to the file's bytes held before it.
// Usage: index_read_bench [MiB]
#include <log4cxx/basicconfigurator.h>
#include <log4cxx/logger.h>
#include <wx/init.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "engines/CaptureXml/CCaptureXmlBatch.h"
#include "engines/CaptureXml/CCaptureXmlIndexReader.h"
#include "util/Limits.h"

namespace {

using Clock = std::chrono::steady_clock;

size_t StatusKiB(const char* field) {
  std::ifstream in("/proc/self/status");
  std::stringstream status;
  status << in.rdbuf();
  const std::string text = status.str();
  const size_t at = text.find(field);
  return at == std::string::npos ? 0 : std::strtoul(text.c_str() + at + std::char_traits<char>::length(field), nullptr, 10);
}

void ResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// As a capture product writes it, with its DTD line.
std::string Head() {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE kfx:XMLRELEASE SYSTEM \"release.dtd\">\n"
         "<kfx:XMLRELEASE><kfx:KOFAXXML><kfx:BATCHCLASS ID=\"815\"><kfx:DOCUMENTS>\n";
}
const char kTail[] = "</kfx:DOCUMENTS></kfx:BATCHCLASS></kfx:KOFAXXML></kfx:XMLRELEASE>\n";

std::string Siblings(size_t size) {
  const int documents = Tollomar::Limits::kMaxCaptureXmlDocuments;
  const std::string field = "      <kfx:INDEXFIELD NAME=\"Customer\" VALUE=\"4711\"/>\n";
  std::string block;
  for (size_t i = 0; i < size / documents / field.size() - 2; ++i) block += field;
  std::string text = Head();
  char start[96];
  for (int i = 0; i < documents; ++i) {
    std::snprintf(start, sizeof start, "    <kfx:DOCUMENT DOCID=\"%05d\"><kfx:INDEXFIELDS>\n", i);
    text += start + block + "    </kfx:INDEXFIELDS></kfx:DOCUMENT>\n";
  }
  return text + kTail;
}

std::string OneLongValue(size_t size) {
  const std::string head = Head() + "<kfx:DOCUMENT DOCID=\"1\" NOTE=\"";
  return head + std::string(size - head.size() - 100, 'v') + "\"/>" + kTail;
}

std::string HiddenNest(size_t size) {
  std::string text = "<z '>";
  while (text.size() + 3 <= size) text += "<z>";
  return text;
}

void Run(const char* what, const std::string& bytes) {
  CCaptureXmlIndexReader::Settings settings;
  settings.xpathBatch = "/kfx:XMLRELEASE/kfx:KOFAXXML/kfx:BATCHCLASS/@ID";
  settings.xpathDoc = "/kfx:XMLRELEASE/kfx:KOFAXXML/kfx:BATCHCLASS/kfx:DOCUMENTS/kfx:DOCUMENT";
  settings.docInDir = "/nonexistent-bench-input";
  CCaptureXmlIndexReader reader(settings);
  ResetPeak();
  const size_t before = StatusKiB("VmRSS:");
  const Clock::time_point start = Clock::now();
  CCaptureXmlBatch batch;
  const CCaptureXmlIndexReader::Result result = reader.Read(bytes, &batch);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const size_t added = StatusKiB("VmHWM:") - before;
  static const char* const kResults[] = {"valid", "empty", "invalid", "stopped"};
  std::printf("%-28s %6.1f MiB  %7.3f s  %-8s %5d documents  peak +%.1f MiB (%.2f x the file)\n", what,
              bytes.size() / 1048576.0, seconds, kResults[result], batch.GetDocumentCount(), added / 1024.0,
              added * 1024.0 / static_cast<double>(bytes.size()));
}

}  // namespace

int main(int argc, char** argv) {
  wxInitializer wx;
  log4cxx::BasicConfigurator::configure();
  log4cxx::Logger::getRootLogger()->setLevel(log4cxx::Level::getWarn());
  const size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 64;
  const size_t size = std::min(mib << 20, Tollomar::Limits::kMaxCaptureXmlIndexBytes);
  Run("index of siblings", Siblings(size));
  Run("one value over the file", OneLongValue(size));
  Run("deep nest behind a quote", HiddenNest(size));
  return 0;
}
