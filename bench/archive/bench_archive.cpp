// Reading a set of files through an archive (the library's archive-aware file access) against reading
// the same files plainly from disk, and the LZ and Huffman decoders against zlib's inflate on the same
// data: each decoder's output rate in MiB/s of decoded bytes, and its compressed size against
// deflate's (level 6). Every figure is the best of five rounds in which the ways of reading (and the
// decoders) take turns; the plain reads are Wine's file calls, and the archive-aware reads of the same
// disk files run once with the current directory on their drive and once on another. Prints times and
// ratios; run under Wine with scripts/wine-run.sh.

#include <windows.h>

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cwctype>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "BenchTiming.h"
#include "FileBytes.h"
#include "QnArchive_.h"
#include "QnFile.h"
#include "UqArchive.h"
#include "UqCodec.h"

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

namespace {

// Game-like content: CSV-ish text, mesh-like floats, noisy samples.
Bytes MakeContent(size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes out;
  out.reserve(size);
  const int kind = int(seed % 3);
  while (out.size() < size) {
    if (kind == 0) {
      char line[96];
      const int n = std::snprintf(line, sizeof line, "%u,enemy_%u,%.3f,%.3f,patrol%u\r\n", unsigned(rng() % 500),
                                  unsigned(rng() % 12), double(rng() % 10000) / 7.0, double(rng() % 1000) / 3.0,
                                  unsigned(rng() % 4));
      out.insert(out.end(), line, line + n);
    } else if (kind == 1) {
      const float v = float(int(rng() % 2048) - 1024) / 64.0f;
      const uint8_t *p = reinterpret_cast<const uint8_t *>(&v);
      out.insert(out.end(), p, p + 4);
    } else {
      out.push_back(uint8_t(128 + int(rng() % 64) - 32));
    }
  }
  out.resize(size);
  return out;
}

// Reads every file whole through the current file-access table; returns the bytes read.
uint64_t ReadAll(const std::vector<std::wstring> &paths, Bytes &buffer) {
  uint64_t total = 0;
  for (const std::wstring &p : paths) {
    const uintptr_t s = Stream_Open(p.c_str(), 0, 1, 0);
    if (s == 0) {
      std::fprintf(stderr, "cannot open %ls\n", p.c_str());
      std::exit(1);
    }
    Stream_Seek(s, 0, FILE_SEEK_END);
    const int64_t size = Stream_Tell(s);
    Stream_Seek(s, 0, FILE_SEEK_SET);
    total += Stream_Read(buffer.data(), 1, uint64_t(size), s);
    Stream_Close(s);
  }
  return total;
}

}  // namespace

int main() {
  // The temporary folder, not the working folder: a run by hand starts in the checkout.
  const fs::path root = fs::temp_directory_path() / "uq_bench_archive_data";
  std::error_code ec;
  fs::remove_all(root, ec);

  // 240 files from 2 KiB to 256 KiB in nested folders (24 in a smoke run): once on disk, once in
  // archives beside them.
  std::vector<std::string> names;
  std::vector<Bytes> contents;
  uint64_t totalBytes = 0;
  for (int i = 0; i < bench::Scaled(240, 24); ++i) {
    const size_t size = size_t(2048) << (i % 8);
    names.push_back("model/set" + std::to_string(i % 6) + "/file" + std::to_string(i) + ".bin");
    contents.push_back(MakeContent(size, uint32_t(i)));
    totalBytes += size;
  }
  const UqCodec::QnaPacking packings[] = {UqCodec::QnaPacking::Stored, UqCodec::QnaPacking::LZ,
                                          UqCodec::QnaPacking::LZHuffman};
  const char *packingNames[] = {"stored", "LZ", "LZ+Huffman"};
  for (int k = 0; k < 3; ++k) {
    UqCodec::QnaWriter writer;
    for (size_t i = 0; i < names.size(); ++i) writer.AddFile(names[i], contents[i], packings[k]);
    filebytes::WriteBytes(root / ("archive" + std::to_string(k)) / "data.qna", writer.Build());
  }
  for (size_t i = 0; i < names.size(); ++i) filebytes::WriteBytes(root / "disk" / "data" / names[i], contents[i]);

  auto pathsUnder = [&](const std::string &folder) {
    std::vector<std::wstring> paths;
    for (const std::string &n : names) paths.push_back((root / folder / "data" / n).make_preferred().wstring());
    return paths;
  };
  Bytes buffer(1 << 20);
  ArchiveList_Initialize();

  std::printf("Reading %zu files, %.1f MiB\n", names.size(), double(totalBytes) / 1048576.0);
  // The plain set (disk only), then the archive-aware set over the same disk files: the cost of the
  // per-directory archive lookup when no archive exists.
  const std::vector<std::wstring> disk = pathsUnder("disk");
  std::vector<std::vector<std::wstring>> inArchive;
  for (int k = 0; k < 3; ++k) {
    inArchive.push_back(pathsUnder("archive" + std::to_string(k)));
    if (ReadAll(inArchive.back(), buffer) != totalBytes) return std::fprintf(stderr, "archive read came up short\n"), 1;
  }
  // The archive-aware reads of the disk files run with the current directory on the files' own drive
  // (the data folder's root) and on another drive (the working folder, or the other of Wine's C: and
  // Z: when that is on the same drive): a drive's own candidate archive lies in its current directory.
  wchar_t working[MAX_PATH];
  GetCurrentDirectoryW(MAX_PATH, working);
  const std::wstring rootDir = root.wstring();
  const std::wstring sameDrive = rootDir.substr(0, 3);
  const std::wstring otherDrive = std::towupper(working[0]) != std::towupper(rootDir[0]) ? std::wstring(working)
                                  : std::towupper(rootDir[0]) == L'C'                   ? std::wstring(L"Z:\\")
                                                                                        : std::wstring(L"C:\\");
  auto readFrom = [&](const std::wstring &currentDir) {
    SetCurrentDirectoryW(currentDir.c_str());
    ReadAll(disk, buffer);
    SetCurrentDirectoryW(working);
  };
  // The six ways of reading take turns, five rounds; each keeps its best.
  const std::vector<double> reads =
      bench::BestSecondsEach(5, {[&] {
                                   for (const std::wstring &p : disk) {
                                     PLAIN_READ_FILE *f = PlainReadFile_Open(p.c_str(), 0, 1, 0);
                                     PlainReadFile_Read(buffer.data(), 1, uint64_t(f->size), f);
                                     PlainReadFile_Close(f);
                                   }
                                 },
                                 [&] { readFrom(otherDrive); }, [&] { readFrom(sameDrive); },
                                 [&] { ReadAll(inArchive[0], buffer); }, [&] { ReadAll(inArchive[1], buffer); },
                                 [&] { ReadAll(inArchive[2], buffer); }});
  const double plainTime = reads[0];
  std::printf("  plain disk reads (Wine's ReadFile)         %8.1f ms  %7.1f MiB/s\n", plainTime * 1e3,
              double(totalBytes) / 1048576.0 / plainTime);
  const char *driveNames[] = {"another drive", "the same drive"};
  for (int d = 0; d < 2; ++d) {
    const double t = reads[size_t(1 + d)];
    std::printf("  disk, archive-aware, current dir on %-14s %6.1f ms  %7.1f MiB/s  (x%.2f of plain's time, rate x%.2f)\n",
                driveNames[d], t * 1e3, double(totalBytes) / 1048576.0 / t, t / plainTime, plainTime / t);
  }
  for (int k = 0; k < 3; ++k) {
    const double t = reads[size_t(3 + k)];
    std::printf("  archive, %-11s                       %8.1f ms  %7.1f MiB/s  (x%.2f of plain disk)\n",
                packingNames[k], t * 1e3, double(totalBytes) / 1048576.0 / t, t / plainTime);
  }
  ArchiveList_ReleaseUnused();

  // Decoders on 16 MiB of mixed content (2 MiB in a smoke run).
  Bytes corpus;
  for (uint32_t i = 0; corpus.size() < (bench::Scaled(16u, 2u) << 20); ++i) {
    const Bytes part = MakeContent(1 << 20, i);
    corpus.insert(corpus.end(), part.begin(), part.end());
  }
  const Bytes lz = UqCodec::EncodeLZ(corpus.data(), corpus.size());
  const Bytes huffman = UqCodec::EncodeHuffman(corpus.data(), corpus.size());
  uLongf zSize = compressBound(uLong(corpus.size()));
  Bytes z(zSize);
  compress2(z.data(), &zSize, corpus.data(), uLong(corpus.size()), 6);
  z.resize(zSize);
  Bytes out(corpus.size());
  const double mib = double(corpus.size()) / 1048576.0;
  // Each decoder's output is checked once, then the three take turns, five rounds.
  Archive_DecodeLZ(lz.data(), lz.size(), out.data(), out.size());
  if (out != corpus) return std::fprintf(stderr, "LZ decode mismatch\n"), 1;
  Archive_DecodeHuffman(huffman.data(), huffman.size(), out.data(), out.size());
  if (out != corpus) return std::fprintf(stderr, "Huffman decode mismatch\n"), 1;
  auto inflate = [&] {
    uLongf n = uLongf(out.size());
    uncompress(out.data(), &n, z.data(), uLong(z.size()));
  };
  inflate();
  if (out != corpus) return std::fprintf(stderr, "inflate mismatch\n"), 1;
  const std::vector<double> decodes = bench::BestSecondsEach(
      5, {[&] { Archive_DecodeLZ(lz.data(), lz.size(), out.data(), out.size()); },
          [&] { Archive_DecodeHuffman(huffman.data(), huffman.size(), out.data(), out.size()); }, inflate});
  const double lzTime = decodes[0], huffmanTime = decodes[1], zTime = decodes[2];
  std::printf("Decoding the same %.0f MiB of mixed content (MiB/s of decoded output)\n", mib);
  std::printf("  library LZ      %6.1f%% of input (x%.2f of deflate's size)  %8.1f ms  %7.1f MiB/s  (x%.2f of inflate's rate)\n",
              100.0 * double(lz.size()) / double(corpus.size()), double(lz.size()) / double(z.size()), lzTime * 1e3,
              mib / lzTime, zTime / lzTime);
  std::printf("  library Huffman %6.1f%% of input (x%.2f of deflate's size)  %8.1f ms  %7.1f MiB/s  (x%.2f of inflate's rate)\n",
              100.0 * double(huffman.size()) / double(corpus.size()), double(huffman.size()) / double(z.size()),
              huffmanTime * 1e3, mib / huffmanTime, zTime / huffmanTime);
  std::printf("  zlib inflate    %6.1f%% of input                           %8.1f ms  %7.1f MiB/s\n",
              100.0 * double(z.size()) / double(corpus.size()), zTime * 1e3, mib / zTime);
  fs::remove_all(root, ec);
  return 0;
}
