// Hashes a file the way the installer checks a download, 256 KiB reads into one buffer,
// and prints the digest, the engine and the throughput. tools/bench_sha256.sh drives it.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "crypto/sha256.h"

namespace {

// unique_ptr calls this only for a non-null pointer, so a failed fopen never reaches fclose.
struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: %s FILE [portable|sha_ni]\n", argv[0]);
    return 2;
  }
  // Asking for sha_ni on a CPU without it falls back to portable, so the result line prints
  // hash.engine() and not the engine asked for.
  setup::Sha256Engine engine = setup::Sha256Engine::sha_ni;
  if (argc == 3 && std::strcmp(argv[2], "portable") == 0) {
    engine = setup::Sha256Engine::portable;
  } else if (argc == 3 && std::strcmp(argv[2], "sha_ni") != 0) {
    std::fprintf(stderr, "unknown engine %s\n", argv[2]);
    return 2;
  }

  const std::unique_ptr<std::FILE, FileCloser> file(std::fopen(argv[1], "rb"));
  if (!file) {
    std::perror(argv[1]);
    return 1;
  }
  std::vector<std::uint8_t> buffer(256 * 1024);
  const auto start = std::chrono::steady_clock::now();
  setup::Sha256 hash(engine);
  std::uint64_t total = 0;
  // fread returns 0 both at the end of the file and on an error, so ferror after the loop has to
  // tell them apart before a digest is printed.
  while (const std::size_t read = std::fread(buffer.data(), 1, buffer.size(), file.get())) {
    hash.update(std::span(buffer.data(), read));
    total += read;
  }
  if (std::ferror(file.get())) {
    std::perror(argv[1]);
    return 1;
  }
  const std::string digest = setup::to_hex(hash.finish());
  // Taken after finish, so the rate covers file reads, padding and hex text as well as hashing.
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  std::printf("%s %s %.1f MB/s\n", digest.c_str(), setup::sha256_engine_name(hash.engine()),
              static_cast<double>(total) / 1e6 / elapsed.count());
  return 0;
}
