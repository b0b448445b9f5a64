// A main for fuzz targets built without libFuzzer: runs the target once on
// every file named on the command line and on every file of every folder
// named there (not recursive), in name order. With --mutate N it then runs
// N random variations of those inputs (byte flips, cuts, insertions,
// duplicated and spliced pieces, interesting numbers and markup); each
// variation is first saved to --save FILE (default
// "./fuzz-current-input"), so the input of a crash is kept there.
//
//   <target> [--mutate N] [--seed S] [--max-len L] [--save FILE] PATH...
//
// Exit status 0 when every input ran, 1 on a usage or read error; a fault
// found by a sanitizer ends the process with its own report.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

using Input = std::vector<uint8_t>;

bool ReadInput(const std::filesystem::path& path, Input* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

bool SaveInput(const std::string& path, const Input& input) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  bool ok = std::fwrite(input.data(), 1, input.size(), f) == input.size();
  return std::fclose(f) == 0 && ok;
}

// A copy of a vector's bytes that ASan can bound exactly: a fresh buffer of
// the input's size, so a read one past the end is reported.
int RunOne(const Input& input) {
  uint8_t* copy = new uint8_t[input.size() == 0 ? 1 : input.size()];
  if (!input.empty()) std::memcpy(copy, input.data(), input.size());
  int rc = LLVMFuzzerTestOneInput(copy, input.size());
  delete[] copy;
  return rc;
}

const char* const kTokens[] = {
    "<", ">", "</", "/>", "=\"", "\"", "<!--", "-->", "<![CDATA[", "]]>", "&amp;", "&#0;",
    "&#x110000;", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>", "encoding=\"ISO-8859-1\"",
    "/", "@", "--", "=", " ", "\n", "\r\n", "\t", "\xc3\xa4", "\xff\xfe", "\xef\xbb\xbf",
    "0", "-1", "1", "255", "256", "65535", "65536", "2147483647", "-2147483648", "4294967295",
    "9223372036854775807", "18446744073709551616", "1e308", "true", "TRUE",
    "obj", "endobj", "stream", "endstream", "xref", "trailer", "startxref", "%%EOF", "<<", ">>",
    "/ByteRange", "/Contents", "/Type /Sig", "/Prev", "/Size", "/Length", "R", "[", "]",
    "II*\0", "MM\0*", "II+\0", "\x30\x82", "\x30\x80", "\x00\x00", "====", "+/",
};

class Mutator {
 public:
  Mutator(uint32_t seed, size_t maxLen) : rng_(seed), maxLen_(maxLen) {}

  Input Mutate(const std::vector<Input>& pool) {
    Input out = pool.empty() ? Input() : pool[Pick(pool.size())];
    const size_t steps = 1 + Pick(8);
    for (size_t s = 0; s < steps; ++s) Step(&out, pool);
    if (out.size() > maxLen_) out.resize(maxLen_);
    return out;
  }

 private:
  size_t Pick(size_t n) { return n == 0 ? 0 : std::uniform_int_distribution<size_t>(0, n - 1)(rng_); }

  void Insert(Input* out, const uint8_t* bytes, size_t n) {
    out->insert(out->begin() + static_cast<std::ptrdiff_t>(Pick(out->size() + 1)), bytes, bytes + n);
  }

  void Step(Input* out, const std::vector<Input>& pool) {
    switch (Pick(9)) {
      case 0:  // flip a bit
        if (!out->empty()) (*out)[Pick(out->size())] ^= static_cast<uint8_t>(1u << Pick(8));
        break;
      case 1:  // set a random byte
        if (!out->empty()) (*out)[Pick(out->size())] = static_cast<uint8_t>(Pick(256));
        break;
      case 2:  // cut the end off
        if (!out->empty()) out->resize(Pick(out->size()));
        break;
      case 3: {  // remove a piece
        if (out->empty()) break;
        size_t at = Pick(out->size());
        size_t n = 1 + Pick(std::min<size_t>(out->size() - at, 64));
        out->erase(out->begin() + static_cast<std::ptrdiff_t>(at),
                   out->begin() + static_cast<std::ptrdiff_t>(at + n));
        break;
      }
      case 4: {  // insert random bytes
        uint8_t bytes[8];
        size_t n = 1 + Pick(sizeof bytes);
        for (size_t k = 0; k < n; ++k) bytes[k] = static_cast<uint8_t>(Pick(256));
        Insert(out, bytes, n);
        break;
      }
      case 5:
      case 6: {  // insert or overwrite with a token
        const char* token = kTokens[Pick(sizeof kTokens / sizeof kTokens[0])];
        size_t n = std::strlen(token);
        if (n == 0) n = 1;  // the tokens that start with a zero byte
        const uint8_t* bytes = reinterpret_cast<const uint8_t*>(token);
        if (Pick(2) == 0 || out->size() < n) {
          Insert(out, bytes, n);
        } else {
          std::memcpy(out->data() + Pick(out->size() - n + 1), bytes, n);
        }
        break;
      }
      case 7: {  // duplicate a piece of itself
        if (out->empty()) break;
        size_t at = Pick(out->size());
        size_t n = 1 + Pick(std::min<size_t>(out->size() - at, 256));
        Input piece(out->begin() + static_cast<std::ptrdiff_t>(at),
                    out->begin() + static_cast<std::ptrdiff_t>(at + n));
        Insert(out, piece.data(), piece.size());
        break;
      }
      default: {  // splice in a piece of another input
        if (pool.empty()) break;
        const Input& other = pool[Pick(pool.size())];
        if (other.empty()) break;
        size_t at = Pick(other.size());
        size_t n = 1 + Pick(std::min<size_t>(other.size() - at, 512));
        Insert(out, other.data() + at, n);
        break;
      }
    }
  }

  std::mt19937 rng_;
  size_t maxLen_;
};

int Usage(const char* program) {
  std::fprintf(stderr, "usage: %s [--mutate N] [--seed S] [--max-len L] [--save FILE] PATH...\n",
               program);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  unsigned long long mutations = 0;
  uint32_t seed = static_cast<uint32_t>(std::random_device()());
  size_t maxLen = 65536;
  std::string savePath = "fuzz-current-input";
  std::vector<std::filesystem::path> files;

  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&](unsigned long long* out) {
      if (i + 1 >= argc) return false;
      char* end = nullptr;
      *out = std::strtoull(argv[++i], &end, 10);
      return end != nullptr && *end == '\0';
    };
    unsigned long long number = 0;
    if (arg == "--mutate") {
      if (!value(&mutations)) return Usage(argv[0]);
    } else if (arg == "--seed") {
      if (!value(&number)) return Usage(argv[0]);
      seed = static_cast<uint32_t>(number);
    } else if (arg == "--max-len") {
      if (!value(&number) || number == 0) return Usage(argv[0]);
      maxLen = static_cast<size_t>(number);
    } else if (arg == "--save") {
      if (i + 1 >= argc) return Usage(argv[0]);
      savePath = argv[++i];
    } else if (arg.size() > 1 && arg[0] == '-') {
      return Usage(argv[0]);
    } else {
      std::error_code ec;
      if (std::filesystem::is_directory(arg, ec)) {
        std::vector<std::filesystem::path> inDir;
        for (const auto& entry : std::filesystem::directory_iterator(arg, ec))
          if (entry.is_regular_file()) inDir.push_back(entry.path());
        if (ec) {
          std::fprintf(stderr, "%s: %s\n", arg.c_str(), ec.message().c_str());
          return 1;
        }
        std::sort(inDir.begin(), inDir.end());
        files.insert(files.end(), inDir.begin(), inDir.end());
      } else {
        files.push_back(arg);
      }
    }
  }
  if (files.empty() && mutations == 0) return Usage(argv[0]);

  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  double slowest = 0;
  std::string slowestName;
  // Runs one input; true when it was the slowest so far.
  auto timedRun = [&](const Input& input, const std::string& name) {
    const auto t0 = Clock::now();
    RunOne(input);
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    if (seconds <= slowest) return false;
    slowest = seconds;
    slowestName = name;
    return true;
  };
  std::vector<Input> pool;
  for (const auto& path : files) {
    Input input;
    if (!ReadInput(path, &input)) {
      std::fprintf(stderr, "%s: cannot be read\n", path.c_str());
      return 1;
    }
    timedRun(input, path.string());
    pool.push_back(std::move(input));
  }

  if (mutations > 0) {
    std::fprintf(stderr, "mutating with seed %u\n", seed);
    Mutator mutator(seed, maxLen);
    for (unsigned long long k = 0; k < mutations; ++k) {
      Input input = mutator.Mutate(pool);
      if (!SaveInput(savePath, input)) {
        std::fprintf(stderr, "%s: cannot be written\n", savePath.c_str());
        return 1;
      }
      // The slowest variation is kept beside the save file.
      if (timedRun(input, "variation " + std::to_string(k))) SaveInput(savePath + ".slowest", input);
      if ((k + 1) % 10000 == 0) std::fprintf(stderr, "%llu variations\n", k + 1);
    }
    std::remove(savePath.c_str());
  }

  const double total = std::chrono::duration<double>(Clock::now() - start).count();
  std::fprintf(stderr, "%zu inputs, %llu variations in %.2f s; slowest %.3f s (%s)\n", files.size(),
               mutations, total, slowest, slowestName.c_str());
  return 0;
}
