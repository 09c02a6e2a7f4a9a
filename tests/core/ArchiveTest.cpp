// QnArchive_: the LZ, Huffman and Base64 decoders (against hand-derived streams, a byte-by-byte
// reference model and the test encoders), the key (against zlib's CRC-32), archives written by the
// test writer from the format and read back from memory, from disk and through the archive-aware
// file access, lookup and wildcard search, damaged archives, and a seeded mutation run.

#include <windows.h>

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "ByteDamage.h"
#include "FileTestSupport.h"
#include "LogFile.h"
#include "QnArchive_.h"
#include "QnFile.h"
#include "QnLog.h"
#include "QnMemory.h"
#include "QnWinAPI.h"
#include "UqArchive.h"
#include "UqCodec.h"

namespace {

using filetest::GuardedBuffer;
using filetest::MakeData;
using filetest::ScratchDir;
using UqCodec::QnaOptions;
using UqCodec::QnaPacking;
using UqCodec::QnaWriter;
using Bytes = std::vector<uint8_t>;

uint32_t Le32(const Bytes &b, size_t at) { return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (uint32_t(b[at + 3]) << 24); }

// ---- Reference model of the LZ format: byte by byte, straight from the token layout ----

Bytes ReferenceLZ(const Bytes &s) {
  const uint32_t streamSize = Le32(s, 4);
  const uint8_t e = s[8];
  Bytes out;
  size_t i = 9, previous = 0;
  while (i < streamSize) {
    const uint8_t t = s[i++];
    if (t != e) {
      out.push_back(t);
      continue;
    }
    const uint8_t c = s[i++];
    if (c == e) {
      out.push_back(e);
      continue;
    }
    const unsigned code = c > e ? c - 1 : c;
    size_t length = code >> 3;
    if (code & 4) length |= size_t(s[i++]) << 5;
    length += 4;
    size_t distance;
    if ((code & 3) == 3) {
      distance = previous + 1;
    } else {
      size_t field = 0;
      for (unsigned k = 0; k <= (code & 3); ++k) field |= size_t(s[i++]) << (8 * k);
      distance = field + 1;
    }
    previous = distance;
    for (size_t k = 0; k < length; ++k) out.push_back(out[out.size() - distance]);
  }
  return out;
}

// Random valid token streams using every token form, the previous-distance kind included (the
// project's encoder never writes it).
Bytes RandomLZStream(std::mt19937 &rng, size_t targetSize) {
  const uint8_t e = uint8_t(rng());
  Bytes s(9, 0);
  s[8] = e;
  size_t produced = 0, previous = 0;
  while (produced < targetSize) {
    if (produced == 0 || rng() % 3 == 0) {
      const uint8_t v = rng() % 5 == 0 ? e : uint8_t(rng());
      s.push_back(v);
      if (v == e) s.push_back(e);
      ++produced;
      continue;
    }
    unsigned kind = rng() % 4;
    size_t distance = 1 + rng() % std::min<size_t>(produced, kind == 0 ? 256 : kind == 1 ? 65536 : 16777216);
    if (kind == 3) {
      if (previous + 1 > produced) continue;
      distance = previous + 1;
    }
    const bool extended = rng() % 3 == 0;
    size_t length = extended ? 4 + rng() % 8192 : 4 + rng() % 32;
    size_t lengthBits = length - 4;
    unsigned code = unsigned((lengthBits & 31) << 3) | (lengthBits >= 32 ? 4u : 0u) | kind;
    if (!extended && lengthBits >= 32) continue;
    if (code == 255) continue;  // c' = 255 cannot be written with any escape byte
    s.push_back(e);
    s.push_back(uint8_t(code >= e ? code + 1 : code));
    if (code & 4) s.push_back(uint8_t(lengthBits >> 5));
    if (kind != 3)
      for (unsigned k = 0; k <= kind; ++k) s.push_back(uint8_t((distance - 1) >> (8 * k)));
    previous = distance;
    produced += length;
  }
  const uint32_t stream = uint32_t(s.size());
  for (int k = 0; k < 4; ++k) s[k] = uint8_t(produced >> (8 * k)), s[4 + k] = uint8_t(stream >> (8 * k));
  return s;
}

int64_t DecodeLZ(const Bytes &s, Bytes *out) {
  const int64_t size = Archive_DecodeLZ(s.data(), s.size(), nullptr, 0);
  if (size < 0) return size;
  out->assign(size_t(size), 0);
  return Archive_DecodeLZ(s.data(), s.size(), out->data(), out->size());
}

int64_t DecodeHuffman(const Bytes &s, Bytes *out) {
  const int64_t size = Archive_DecodeHuffman(s.data(), s.size(), nullptr, 0);
  if (size < 0) return size;
  out->assign(size_t(size), 0);
  return Archive_DecodeHuffman(s.data(), s.size(), out->data(), out->size());
}

// ---- LZ -------------------------------------------------------------------------------------------

TEST(ArchiveLZ, HandDerivedTokens) {
  struct Case {
    Bytes stream;
    Bytes expected;
  } cases[] = {
      {{1, 0, 0, 0, 11, 0, 0, 0, 0x05, 0x05, 0x05}, {0x05}},
      {{6, 0, 0, 0, 13, 0, 0, 0, 0x05, 0x61, 0x05, 0x09, 0x00}, Bytes(6, 0x61)},
      {{6, 0, 0, 0, 13, 0, 0, 0, 0x41, 0x61, 0x41, 0x08, 0x00}, Bytes(6, 0x61)},
      // Extension byte: c' = 0b00000100 (length bits 0, extended), x = 1 -> length 32 + 4 = 36.
      {{37, 0, 0, 0, 14, 0, 0, 0, 0xF0, 0x7A, 0xF0, 0x04, 0x01, 0x00}, Bytes(37, 0x7A)},
  };
  for (const Case &c : cases) {
    Bytes out;
    EXPECT_EQ(DecodeLZ(c.stream, &out), int64_t(c.expected.size()));
    EXPECT_EQ(out, c.expected);
  }
}

TEST(ArchiveLZ, MatchesTheReferenceModelOnEveryTokenForm) {
  std::mt19937 rng(7);
  for (int i = 0; i < 300; ++i) {
    const Bytes stream = RandomLZStream(rng, 1 + rng() % (i < 250 ? 3000 : 200000));
    Bytes out;
    ASSERT_EQ(DecodeLZ(stream, &out), int64_t(Le32(stream, 0))) << i;
    ASSERT_EQ(out, ReferenceLZ(stream)) << i;
  }
}

TEST(ArchiveLZ, EncoderRoundTrip) {
  for (size_t size : {size_t(0), size_t(1), size_t(4), size_t(100), size_t(70000), size_t(300000)})
    for (int shape = 0; shape < 4; ++shape) {
      const Bytes data = MakeData(size, uint32_t(size + shape), shape);
      Bytes out;
      EXPECT_EQ(DecodeLZ(UqCodec::EncodeLZ(data.data(), data.size()), &out), int64_t(size));
      EXPECT_EQ(out, data);
    }
}

TEST(ArchiveLZ, DamagedStreamsFailInsideTheirBuffers) {
  const Bytes data = MakeData(5000, 3, 0);
  const Bytes stream = UqCodec::EncodeLZ(data.data(), data.size());
  // Every truncation: the stream size field still claims the whole stream.
  for (size_t cut = 0; cut < stream.size(); ++cut) {
    GuardedBuffer source(Bytes(stream.begin(), stream.begin() + cut));
    GuardedBuffer out(data.size());
    EXPECT_EQ(Archive_DecodeLZ(source.data(), cut, out.data(), out.size()), -1) << cut;
  }
  // A match reaching before the first byte, and an output larger than the destination.
  const Bytes before = {8, 0, 0, 0, 12, 0, 0, 0, 0x00, 0x00, 0x08, 0x05};
  Bytes out(8);
  EXPECT_EQ(Archive_DecodeLZ(before.data(), before.size(), out.data(), out.size()), -1);
  GuardedBuffer small(data.size() - 1);
  EXPECT_EQ(Archive_DecodeLZ(stream.data(), stream.size(), small.data(), small.size()), -1);
}

// ---- Huffman --------------------------------------------------------------------------------------

TEST(ArchiveHuffman, RoundTripsEveryShapeAndSize) {
  // 16, 17 and 18 bytes sit around the decoder's switch to bit-by-bit decoding of the last 17 bytes.
  for (size_t size : {size_t(0), size_t(1), size_t(2), size_t(16), size_t(17), size_t(18), size_t(1000), size_t(123457)})
    for (int shape = 0; shape < 4; ++shape) {
      const Bytes data = MakeData(size, uint32_t(size * 3 + shape), shape);
      const Bytes stream = UqCodec::EncodeHuffman(data.data(), data.size());
      GuardedBuffer source(stream);
      GuardedBuffer out(size);
      EXPECT_EQ(Archive_DecodeHuffman(source.data(), source.size(), nullptr, 0), int64_t(size));
      ASSERT_EQ(Archive_DecodeHuffman(source.data(), source.size(), out.data(), out.size()), int64_t(size));
      EXPECT_EQ(0, std::memcmp(out.data(), data.data(), size)) << size << " " << shape;
    }
}

TEST(ArchiveHuffman, EqualWeightsGiveEightBitCodes) {
  uint16_t weights[256];
  std::fill(weights, weights + 256, 77);
  const Bytes data = MakeData(999, 5, 1);
  const Bytes stream = UqCodec::EncodeHuffman(data.data(), data.size(), weights);
  // Header: 6 + 10 + 6 + 10 bits of sizes, 3 + 8 bits for the first weight, 255 x (3 + 1 + 2) bits.
  const size_t headerBytes = (6 + 10 + 6 + 10 + 3 + 8 + 255 * 6 + 7) / 8;
  EXPECT_EQ(stream.size(), headerBytes + data.size());
  Bytes out;
  EXPECT_EQ(DecodeHuffman(stream, &out), int64_t(data.size()));
  EXPECT_EQ(out, data);
}

TEST(ArchiveHuffman, LongCodesAndZeroWeights) {
  // Doubling weights make a chain: codes far longer than the decoder's 9-bit table.
  uint16_t weights[256] = {};
  for (int i = 0; i < 16; ++i) weights[i * 3] = uint16_t(1u << i);
  std::mt19937 rng(11);
  Bytes data(20000);
  for (auto &b : data) b = uint8_t(rng() % 60);  // includes bytes of weight 0 (deepest codes)
  Bytes out;
  EXPECT_EQ(DecodeHuffman(UqCodec::EncodeHuffman(data.data(), data.size(), weights), &out), int64_t(data.size()));
  EXPECT_EQ(out, data);
}

TEST(ArchiveHuffman, DamagedStreamsFailInsideTheirBuffers) {
  const Bytes data = MakeData(3000, 9, 0);
  const Bytes stream = UqCodec::EncodeHuffman(data.data(), data.size());
  for (size_t cut = 0; cut < stream.size(); ++cut) {
    GuardedBuffer source(Bytes(stream.begin(), stream.begin() + cut));
    const int64_t size = Archive_DecodeHuffman(source.data(), cut, nullptr, 0);
    if (size < 0) continue;  // the header itself is cut
    GuardedBuffer out{size_t(size)};
    EXPECT_EQ(Archive_DecodeHuffman(source.data(), cut, out.data(), out.size()), -1) << cut;
  }
  GuardedBuffer small(data.size() - 1);
  EXPECT_EQ(Archive_DecodeHuffman(stream.data(), stream.size(), small.data(), small.size()), -1);
  // A declared size no stream of this length can hold is refused before anyone allocates it.
  Bytes huge = {0xFC};  // width 64, then all-ones size bits
  huge.resize(40, 0xFF);
  EXPECT_EQ(Archive_DecodeHuffman(huge.data(), huge.size(), nullptr, 0), -1);
}

// ---- Base64 ---------------------------------------------------------------------------------------

TEST(ArchiveBase64, SizePrefixAndStandardGroups) {
  // Size 2 as 02 00 00 | 00 -> "AgAA" "AA", then "hi" as in standard Base64 without fill: "aGk".
  char text[] = "AgAAAAaGk";
  EXPECT_EQ(Archive_DecodeBase64(text, 9, nullptr, 0), 2);
  uint8_t out[2];
  EXPECT_EQ(Archive_DecodeBase64(text, 9, out, 2), 2);
  EXPECT_EQ(out[0], 'h');
  EXPECT_EQ(out[1], 'i');
  EXPECT_EQ(Archive_DecodeBase64(text, 8, out, 2), -1);  // one character short
  // In place, over the encoder's text.
  for (size_t size : {0, 1, 2, 3, 1000}) {
    const Bytes data = MakeData(size, 2, 1);
    std::string encoded = UqCodec::EncodeBase64(data.data(), data.size());
    EXPECT_EQ(Archive_DecodeBase64(encoded.data(), encoded.size(), encoded.data(), encoded.size()), int64_t(size));
    EXPECT_EQ(0, std::memcmp(encoded.data(), data.data(), size));
  }
}

// A pack built into a program, written as the build writes it (the tools' LZ and Base64 encoders),
// decodes back to the data: its size first, then the bytes, never past the destination; a short
// destination, a cut text or a bad argument is refused with nothing left allocated.
TEST(ArchiveBuiltInPack, PublicDecodeGivesTheBuildsDataBack) {
  EXPECT_EQ(DecodeBuiltInPackText(nullptr, nullptr, 0), -1);
  uint8_t one = 0;
  EXPECT_EQ(DecodeBuiltInPackText("AAAAAA", &one, -1), -1);
  const int live = Memory_GetAllocCount();
  for (size_t size : {0, 1, 1000, 70000}) {
    const Bytes data = MakeData(size, uint32_t(size + 5), 1);
    const Bytes lz = UqCodec::EncodeLZ(data.data(), data.size());
    const std::string text = UqCodec::EncodeBase64(lz.data(), lz.size());
    ASSERT_EQ(DecodeBuiltInPackText(text.c_str(), nullptr, 0), int64_t(size)) << size;
    Bytes out(size + 1, 0xAA);
    ASSERT_EQ(DecodeBuiltInPackText(text.c_str(), out.data(), int64_t(size)), int64_t(size)) << size;
    EXPECT_EQ(0, std::memcmp(out.data(), data.data(), size)) << size;
    EXPECT_EQ(out[size], 0xAA) << size;
    if (size == 0) continue;
    EXPECT_EQ(DecodeBuiltInPackText(text.c_str(), out.data(), int64_t(size) - 1), -1) << size;
    EXPECT_EQ(DecodeBuiltInPackText(text.substr(0, text.size() / 2).c_str(), out.data(), int64_t(size)), -1) << size;
  }
  EXPECT_EQ(Memory_GetAllocCount(), live);
}

// ---- Key ------------------------------------------------------------------------------------------

TEST(ArchiveKey, Crc32AgreesWithZlib) {
  std::mt19937 rng(1);
  for (size_t size : {0, 1, 7, 8, 4096, 100001}) {
    Bytes data(size);
    for (auto &b : data) b = uint8_t(rng());
    EXPECT_EQ(Crc32_Compute(data.data(), size), uint32_t(crc32(0, data.data(), uInt(size))));
  }
}

TEST(ArchiveKey, DerivedFromEvenAndOddBytes) {
  for (std::string key : {std::string("KVMTRWPL"), std::string("ab"), std::string("key-with-length"),
                          std::string("KVMTRWPL") + "DATA.BINIMG"}) {
    uint8_t k[QNA_KEY_BYTES];
    Archive_DeriveKey(key.c_str(), key.size(), k);
    std::string joined = key.size() < 4 ? key + "KVMTRWPL" : key;
    std::string even, odd;
    for (size_t i = 0; i < joined.size(); ++i) (i % 2 ? odd : even).push_back(joined[i]);
    const uint32_t a = uint32_t(crc32(0, reinterpret_cast<const Bytef *>(even.data()), uInt(even.size())));
    const uint32_t b = uint32_t(crc32(0, reinterpret_cast<const Bytef *>(odd.data()), uInt(odd.size())));
    const uint8_t expected[7] = {uint8_t(a), uint8_t(a >> 8), uint8_t(a >> 16), uint8_t(a >> 24),
                                 uint8_t(b), uint8_t(b >> 8), uint8_t(b >> 16)};
    EXPECT_EQ(0, std::memcmp(k, expected, 7)) << key;
  }
  uint8_t byLength[7], byTerminator[7];
  Archive_DeriveKey("abcdef", 6, byLength);
  Archive_DeriveKey("abcdef", 0, byTerminator);
  EXPECT_EQ(0, std::memcmp(byLength, byTerminator, 7));
}

TEST(ArchiveKey, XorMatchesTheByteRuleAtEveryAlignment) {
  const uint8_t key[7] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77};
  std::mt19937 rng(4);
  for (int i = 0; i < 200; ++i) {
    const size_t length = rng() % 300;
    const uint64_t index = rng() % 1000;
    Bytes data(length), expected(length);
    for (size_t j = 0; j < length; ++j) {
      data[j] = uint8_t(rng());
      expected[j] = data[j] ^ key[(index + j) % 7];
    }
    Archive_XorData(data.data(), length, index, key);
    EXPECT_EQ(data, expected);
  }
}

// ---- Archives written by the test writer --------------------------------------------------------

struct Entry {
  std::string path;  // code page 932
  Bytes data;
  QnaPacking packing;
};

// Nested folders, every packing, an empty entry, a Japanese name whose second byte is '\' (0x5C),
// and entries big enough for the partial Huffman form.
std::vector<Entry> SampleEntries() {
  return {
      {"readme.txt", MakeData(10, 1, 0), QnaPacking::Stored},
      {"data/table.csv", MakeData(5000, 2, 0), QnaPacking::LZ},
      {"data/img/a.png", MakeData(3000, 3, 2), QnaPacking::Huffman},
      {"data/img/A.B.PNG", MakeData(9000, 4, 0), QnaPacking::LZHuffman},
      {"data/snd/long.wav", MakeData(60000, 5, 0), QnaPacking::LZHuffman},
      {"data/snd/noise.bin", MakeData(10000, 6, 1), QnaPacking::Huffman},
      {"data/snd/ramp.bin", MakeData(7000, 7, 3), QnaPacking::LZ},
      {"data/\x95\x5C.txt", MakeData(300, 8, 0), QnaPacking::LZHuffman},
      {"empty.dat", {}, QnaPacking::Stored},
      {"data/empty.lz", {}, QnaPacking::LZ},
      {"data/deep/er/est/leaf.bin", MakeData(4097, 9, 1), QnaPacking::Stored},
  };
}

Bytes BuildArchive(const std::vector<Entry> &entries, QnaOptions options) {
  QnaWriter writer(options);
  writer.AddDirectory("data/void");  // an empty folder
  for (const Entry &e : entries) writer.AddFile(e.path, e.data, e.packing);
  return writer.Build();
}

Bytes ReadStream(QNA_STREAM *stream, size_t chunk) {
  Bytes out, part(chunk);
  for (;;) {
    const uint64_t n = ArchiveStream_Read(stream, part.data(), chunk);
    if (n == 0) break;
    out.insert(out.end(), part.begin(), part.begin() + n);
  }
  return out;
}

// asyncRead: the streams are opened for asynchronous reads, which give the same bytes and leave no
// read pending.
void ExpectEntriesRead(QNA_ARCHIVE *archive, const std::vector<Entry> &entries, const std::string &label,
                       int asyncRead = 0) {
  for (const Entry &e : entries) {
    QNA_STREAM stream;
    ASSERT_EQ(ArchiveStream_Open(&stream, archive, e.path.c_str(), asyncRead), 0) << label << " " << e.path;
    EXPECT_EQ(ArchiveStream_IsIdle(&stream), 1);
    const Bytes got = ReadStream(&stream, 777);
    EXPECT_EQ(got, e.data) << label << " " << e.path;
    EXPECT_EQ(ArchiveStream_Eof(&stream), -1);
    ArchiveStream_Close(&stream);
  }
}

struct Variant {
  const char *label;
  QnaOptions options;
};

std::vector<Variant> Variants() {
  std::vector<Variant> v;
  for (bool keyed : {true, false})
    for (bool packTable : {true, false})
      for (uint8_t span : {uint8_t(255), uint8_t(2), uint8_t(1), uint8_t(0)}) {
        QnaOptions o;
        o.keyed = keyed;
        o.packTable = packTable;
        o.huffmanSpan = span;
        v.push_back({"variant", o});
      }
  QnaOptions custom;
  custom.key = "custom key";
  v.push_back({"custom key", custom});
  return v;
}

std::string Describe(const QnaOptions &o) {
  return std::string(o.keyed ? "keyed" : "plain") + (o.packTable ? " packed-table" : " plain-table") + " h=" +
         std::to_string(o.huffmanSpan) + (o.key.empty() ? "" : " key=" + o.key);
}

TEST(ArchiveFormat, EveryPackingReadsBackFromMemoryAndRestoresTheImage) {
  const auto entries = SampleEntries();
  for (const Variant &v : Variants()) {
    const Bytes original = BuildArchive(entries, v.options);
    Bytes image = original;
    QNA_ARCHIVE archive;
    Archive_Initialize(&archive);
    const char *key = v.options.key.empty() ? nullptr : v.options.key.c_str();
    ASSERT_EQ(Archive_OpenFromMemory(&archive, image.data(), image.size(), 0, 0, key, nullptr), 0) << Describe(v.options);
    EXPECT_EQ(Archive_GetImage(&archive), image.data());
    ExpectEntriesRead(&archive, entries, Describe(v.options));
    // A stored entry's bytes lie in the image at the offset GetFileInfo gives (decoded in place).
    int64_t offset = 0, size = 0;
    ASSERT_EQ(Archive_GetFileInfo(&archive, 932, "DATA\\deep/ER/est/leaf.BIN", &offset, &size), 0);
    ASSERT_EQ(size, 4097);
    EXPECT_EQ(0, std::memcmp(image.data() + offset, entries[10].data.data(), 4097));
    EXPECT_EQ(Archive_GetFileInfo(&archive, 932, "data/missing.bin", &offset, &size), -1);
    Archive_Close(&archive);
    EXPECT_EQ(image, original) << Describe(v.options);
  }
}

TEST(ArchiveFormat, EveryPackingReadsBackFromDisk) {
  ScratchDir dir("format_disk");
  const auto entries = SampleEntries();
  int asyncRead = 0;
  for (const Variant &v : Variants()) {
    const auto path = dir.path() / "test.qna";
    filebytes::WriteBytes(path, BuildArchive(entries, v.options));
    QNA_ARCHIVE archive;
    Archive_Initialize(&archive);
    const char *key = v.options.key.empty() ? nullptr : v.options.key.c_str();
    ASSERT_EQ(Archive_OpenFromFile(&archive, path.wstring().c_str(), key), 0) << Describe(v.options);
    asyncRead ^= 1;  // every other variant reads asynchronously
    ExpectEntriesRead(&archive, entries, Describe(v.options), asyncRead);
    EXPECT_EQ(Archive_OpenFromFile(&archive, path.wstring().c_str(), key), -1);  // already open
    Archive_Close(&archive);
  }
}

TEST(ArchiveFormat, KeyAndPartialHuffmanLayoutAsSpecified) {
  // One plainly stored 10-byte file: byte 0 carries K_file[3], byte 4 K_file[0] (key index = data size).
  QnaWriter writer;
  const Bytes data = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  writer.AddFile("a.bin", data);
  const Bytes archive = writer.Build();
  const auto k = UqCodec::DeriveQnaKey("KVMTRWPLA.BIN", 0);
  EXPECT_EQ(archive[64 + 0], data[0] ^ k[3]);
  EXPECT_EQ(archive[64 + 4], data[4] ^ k[0]);

  // h = 2 and an entry of 10000 bytes stored as Huffman only: the stream carries 4096 bytes and the
  // 5904 middle bytes follow it plainly.
  QnaOptions options;
  options.keyed = false;
  options.huffmanSpan = 2;
  QnaWriter partial(options);
  const Bytes big = MakeData(10000, 12, 1);
  partial.AddFile("big.bin", big, QnaPacking::Huffman);
  const Bytes image = partial.Build();
  const Bytes ends(image.begin() + 64, image.end());
  const int64_t coded = Archive_DecodeHuffman(ends.data(), ends.size(), nullptr, 0);
  EXPECT_EQ(coded, 4096);
  Bytes head(size_t(coded > 0 ? coded : 0));
  ASSERT_EQ(Archive_DecodeHuffman(ends.data(), ends.size(), head.data(), head.size()), 4096);
  EXPECT_TRUE(std::equal(big.begin(), big.begin() + 2048, head.begin()));
  EXPECT_TRUE(std::equal(big.begin() + 7952, big.end(), head.begin() + 2048));
}

TEST(ArchiveFormat, HeaderChecks) {
  QnaOptions options;
  options.codePage = 65001;  // an image in memory reads its names as 932 all the same
  QnaWriter writer(options);
  writer.AddFile("dir/x.txt", MakeData(20, 1, 0));
  Bytes image = writer.Build();
  QNA_ARCHIVE archive;
  Archive_Initialize(&archive);
  ASSERT_EQ(Archive_OpenFromMemory(&archive, image.data(), image.size(), 0, 0, nullptr, nullptr), 0);
  EXPECT_EQ(archive.codePage, 932);
  EXPECT_EQ(archive.header.codePage, 0u);
  EXPECT_GE(Archive_FindFileEntry(&archive, "DIR\\X.TXT", nullptr), 0);
  Archive_Close(&archive);

  Bytes wrong = image;
  wrong[2] = 7;  // version
  EXPECT_EQ(Archive_OpenFromMemory(&archive, wrong.data(), wrong.size(), 0, 0, nullptr, nullptr), -1);
  wrong = image;
  wrong[0] = 'D';
  EXPECT_EQ(Archive_OpenFromMemory(&archive, wrong.data(), wrong.size(), 0, 0, nullptr, nullptr), -1);
  EXPECT_EQ(Archive_OpenFromMemory(&archive, image.data(), 63, 0, 0, nullptr, nullptr), -1);
  EXPECT_EQ(Archive_OpenFromMemory(&archive, image.data(), image.size(), 1, 0, nullptr, nullptr), -1);
  EXPECT_EQ(image, writer.Build());
}

// ---- Lookup and search ----------------------------------------------------------------------------

class ArchiveLookup : public testing::Test {
 protected:
  void SetUp() override {
    QnaWriter writer;
    writer.AddFile("img/A.png", MakeData(10, 1, 0));
    writer.AddFile("img/a.b.png", MakeData(11, 2, 0));
    writer.AddFile("img/b.txt", MakeData(12, 3, 0));
    writer.AddFile("img/sub/c.png", MakeData(13, 4, 0));
    writer.AddFile("\x82\x60.txt", MakeData(14, 5, 0));  // full-width A (not an ASCII letter)
    writer.AddFile("root.png", MakeData(15, 6, 0));
    image_ = writer.Build();
    Archive_Initialize(&archive_);
    ASSERT_EQ(Archive_OpenFromMemory(&archive_, image_.data(), image_.size(), 0, 0, nullptr, nullptr), 0);
  }
  void TearDown() override { Archive_Close(&archive_); }

  std::vector<std::string> Find(const char *pattern) {
    std::vector<std::string> names;
    FILE_FIND_INFO info;
    QNA_FIND_STATE *state = Archive_FindFirst(&archive_, pattern, &info);
    if (state == nullptr) return names;
    do {
      char narrow[520];
      WideCharToMultiByte(932, 0, info.name, -1, narrow, sizeof narrow, nullptr, nullptr);
      names.push_back(std::string(narrow) + (info.isDirectory ? "/" : ""));
    } while (Archive_FindNext(state, &info) == 0);
    Archive_FindClose(state);
    return names;
  }

  Bytes image_;
  QNA_ARCHIVE archive_;
};

TEST_F(ArchiveLookup, NamesIgnoreTheCaseOfAsciiLettersOnly) {
  const int64_t a = Archive_FindFileEntry(&archive_, "img/A.png", nullptr);
  EXPECT_GE(a, 0);
  EXPECT_EQ(Archive_FindFileEntry(&archive_, "IMG\\a.PNG", nullptr), a);
  EXPECT_EQ(Archive_FindFileEntry(&archive_, "\\img\\a.png", nullptr), a);  // a leading separator is the root
  EXPECT_GE(Archive_FindFileEntry(&archive_, "\x82\x60.TXT", nullptr), 0);
  EXPECT_EQ(Archive_FindFileEntry(&archive_, "\x82\x81.txt", nullptr), -1);  // full-width a: another letter
  EXPECT_EQ(Archive_FindFileEntry(&archive_, "nothere/a.png", nullptr), -1);
  EXPECT_EQ(Archive_FindFileEntry(&archive_, "img/missing/c.png", nullptr), -1);
  EXPECT_EQ(Archive_FindFileEntry(&archive_, "img/sub", nullptr), -1);  // a directory is not a file
  EXPECT_EQ(Archive_FindFileEntry(&archive_, std::string(2000, 'x').c_str(), nullptr), -1);
}

// A search name is one path component in upper case (ASCII letters only, a double-byte character whole,
// even one whose second byte is a backslash), zero-filled to the end of its last 4-byte unit with at
// least one zero byte, with the sum of its bytes; it enters the directory it names.
TEST_F(ArchiveLookup, SearchNamesAreOneComponentInUpperCaseWithItsByteSum) {
  struct Case {
    const char *text;
    std::string name;  // every byte of its units
    int units, checksum;
    size_t consumed;
  } cases[] = {
      {"img/sub", std::string("IMG\0", 4), 1, 'I' + 'M' + 'G', 3},
      {"abcd\\x", std::string("ABCD\0\0\0\0", 8), 2, 'A' + 'B' + 'C' + 'D', 4},
      {"\x82\x60x/y", std::string("\x82\x60X\0", 4), 1, 0x82 + 0x60 + 'X', 3},
      {"\x95\x5Cz", std::string("\x95\x5CZ\0", 4), 1, 0x95 + 0x5C + 'Z', 3},
      {"/img", std::string(4, '\0'), 1, 0, 0},
      {"", std::string(4, '\0'), 1, 0, 0},
  };
  for (const Case &c : cases) {
    QNA_SEARCH_NAME name;
    std::memset(&name, 0xCC, sizeof name);
    size_t consumed = 99;
    ASSERT_EQ(Archive_MakeSearchName(&archive_, c.text, &name, &consumed), 0) << c.text;
    EXPECT_EQ(name.unitCount, c.units) << c.text;
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(name.name), size_t(name.unitCount) * 4), c.name) << c.text;
    EXPECT_EQ(name.checksum, c.checksum) << c.text;
    EXPECT_EQ(consumed, c.consumed) << c.text;
    EXPECT_EQ(Archive_MakeSearchName(&archive_, c.text, &name, nullptr), 0) << c.text;
  }
  EXPECT_EQ(Archive_MakeSearchName(&archive_, nullptr, nullptr, nullptr), -1);

  QNA_SEARCH_NAME img;
  ASSERT_EQ(Archive_MakeSearchName(&archive_, "Img\\b.txt", &img, nullptr), 0);
  EXPECT_EQ(Archive_FindFileEntry(&archive_, "b.txt", nullptr), -1);
  ASSERT_EQ(Archive_EnterSubdirectory(&archive_, &img), 0);
  EXPECT_GE(Archive_FindFileEntry(&archive_, "b.txt", nullptr), 0);
}

// A caller's component may be longer than a search name holds (paths run to 1536 bytes): up to 1023
// bytes it fits with its closing zero, beyond that it is refused and nothing past the record is
// written; walking or looking up through such a component fails the same way.
TEST_F(ArchiveLookup, ComponentsLongerThanASearchNameAreRefused) {
  struct Case {
    size_t length;
    int result, units;
  } cases[] = {{QNA_SEARCH_NAME_BYTES - 2, 0, QNA_SEARCH_NAME_BYTES / 4},
               {QNA_SEARCH_NAME_BYTES - 1, 0, QNA_SEARCH_NAME_BYTES / 4},
               {QNA_SEARCH_NAME_BYTES, -1, 0},
               {QNA_SEARCH_NAME_BYTES + 3, -1, 0},
               {1500, -1, 0}};
  for (const Case &c : cases) {
    struct {
      QNA_SEARCH_NAME name;
      uint8_t after[2048];
    } guarded;
    std::memset(&guarded, 0xCC, sizeof guarded);
    const std::string text = std::string(c.length, 'q') + "/x.png";
    EXPECT_EQ(Archive_MakeSearchName(&archive_, text.c_str(), &guarded.name, nullptr), c.result) << c.length;
    if (c.result == 0) {
      EXPECT_EQ(guarded.name.unitCount, c.units) << c.length;
      EXPECT_EQ(guarded.name.name[c.length], 0) << c.length;
      EXPECT_EQ(guarded.name.checksum, uint16_t(c.length * 'Q')) << c.length;
    }
    EXPECT_EQ(std::count(guarded.after, guarded.after + sizeof guarded.after, 0xCC), ptrdiff_t(sizeof guarded.after))
        << c.length;
    EXPECT_EQ(Archive_WalkPath(&archive_, text.c_str(), 1, nullptr), -1) << c.length;
    EXPECT_EQ(Archive_FindFileEntry(&archive_, ("img/" + text).c_str(), nullptr), -1) << c.length;
  }
  EXPECT_GE(Archive_FindFileEntry(&archive_, "img/b.txt", nullptr), 0);  // still at the root
}

TEST_F(ArchiveLookup, WalkPathMovesTheCurrentDirectory) {
  EXPECT_EQ(Archive_WalkPath(&archive_, "..", 1, nullptr), -1);  // the root has no parent
  EXPECT_EQ(Archive_WalkPath(&archive_, "img/sub", 1, nullptr), 0);
  EXPECT_GE(Archive_FindFileEntry(&archive_, "c.png", nullptr), 0);
  EXPECT_EQ(Archive_WalkPath(&archive_, "..", 1, nullptr), 0);
  EXPECT_GE(Archive_FindFileEntry(&archive_, "b.txt", nullptr), 0);
  EXPECT_EQ(Archive_WalkPath(&archive_, "sub/none", 1, nullptr), -1);
  EXPECT_GE(Archive_FindFileEntry(&archive_, "b.txt", nullptr), 0);  // restored after the failed walk
  EXPECT_EQ(Archive_WalkPath(&archive_, "/", 1, nullptr), 0);
  EXPECT_GE(Archive_FindFileEntry(&archive_, "root.png", nullptr), 0);
}

// A walk hands back the search name of the component where it ended (found or not); a path without
// separators is one component, the empty path too, and no directory has an empty name. Without the
// restore flag a failed walk stays in the last directory it reached.
TEST_F(ArchiveLookup, WalkPathReportsTheComponentItEndedAt) {
  struct Case {
    const char *path;
    int restore, result;
    std::string lastName;   // every byte of its units; empty: not written
    const char *fileThere;  // found from the current directory after the walk
  } cases[] = {
      {"", 1, -1, std::string(4, '\0'), "root.png"},
      {"", 0, -1, std::string(4, '\0'), "root.png"},
      {"none", 0, -1, std::string("NONE\0\0\0\0", 8), "root.png"},
      {"Img", 0, 0, std::string("IMG\0", 4), "b.txt"},
      {"img/sub/", 1, 0, std::string("SUB\0", 4), "c.png"},
      {"img/none/sub", 1, -1, std::string("NONE\0\0\0\0", 8), "root.png"},
      {"img/none/sub", 0, -1, std::string("NONE\0\0\0\0", 8), "b.txt"},
      {".", 1, 0, "", "root.png"},
  };
  for (const Case &c : cases) {
    Archive_WalkPath(&archive_, "/", 1, nullptr);
    QNA_SEARCH_NAME name;
    std::memset(&name, 0xCC, sizeof name);
    EXPECT_EQ(Archive_WalkPath(&archive_, c.path, c.restore, &name), c.result) << '"' << c.path << '"';
    if (c.lastName.empty()) {
      EXPECT_EQ(name.unitCount, 0xCCCC) << c.path;
    } else {
      ASSERT_EQ(name.unitCount * 4u, c.lastName.size()) << '"' << c.path << '"';
      EXPECT_EQ(std::string(reinterpret_cast<const char *>(name.name), c.lastName.size()), c.lastName) << c.path;
    }
    EXPECT_GE(Archive_FindFileEntry(&archive_, c.fileThere, nullptr), 0) << '"' << c.path << '"';
  }
  Archive_WalkPath(&archive_, "/", 1, nullptr);
}

TEST_F(ArchiveLookup, WildcardSearch) {
  EXPECT_EQ(Find("*"), (std::vector<std::string>{"img/", "\x82\x60.txt", "root.png", "./"}));
  EXPECT_EQ(Find("img/*"), (std::vector<std::string>{"A.png", "a.b.png", "b.txt", "sub/", "./", "../"}));
  EXPECT_EQ(Find("img\\*.PNG"), (std::vector<std::string>{"A.png"}));  // no backtracking: not a.b.png
  EXPECT_EQ(Find("img/?.*"), (std::vector<std::string>{"A.png", "a.b.png", "b.txt", "../"}));
  EXPECT_TRUE(Find("img/*.bmp").empty());
  EXPECT_TRUE(Find("none/*").empty());

  FILE_FIND_INFO info;
  QNA_FIND_STATE *state = Archive_FindFirst(&archive_, "img/b.txt", &info);
  ASSERT_NE(state, nullptr);
  EXPECT_EQ(info.size, 12u);
  EXPECT_EQ(info.isDirectory, 0);
  // The writer's times: creation 2022-01-01 00:00 UTC, last write one hour later, in local time.
  FILETIME utc = {DWORD(132854688000000000ull), DWORD(132854688000000000ull >> 32)}, local;
  SYSTEMTIME s;
  FileTimeToLocalFileTime(&utc, &local);
  FileTimeToSystemTime(&local, &s);
  EXPECT_EQ(info.creationTime.year, s.wYear);
  EXPECT_EQ(info.creationTime.hour, s.wHour);
  EXPECT_EQ((info.lastWriteTime.hour + 24 - info.creationTime.hour) % 24, 1);
  Archive_FindClose(state);
}

TEST(ArchiveWildcard, MatchesCharacterByCharacter) {
  struct Case {
    const char *name, *pattern;
    int expected;
  } cases[] = {
      {"A.TXT", "*.TXT", 0},   {"A.B.TXT", "*.TXT", -1}, {"ABC", "A?C", 0},     {"AC", "A?C", -1},
      {"ABC", "*", 0},         {"", "*", 0},             {"", "", 0},           {"A", "", -1},
      {"ABC", "ABC**", 0},     {"A?C", "A*?C", 0},       {"ABC", "A*?C", -1},  {"\x95\x5C", "?", 0},
      {"\x95\x5C" "A", "*A", 0},
      {"X\x95\x5C", "*\\", -1},  // 0x5C here is the second byte of a character, not a '\\'
  };
  for (const Case &c : cases) EXPECT_EQ(Archive_MatchWildcard(c.name, c.pattern, 932), c.expected) << c.name << " " << c.pattern;
}

// ---- Entry streams --------------------------------------------------------------------------------

TEST(ArchiveStream, ReadsInStepsAndSeeks) {
  QnaWriter writer;
  const Bytes data = MakeData(10, 1, 3);
  writer.AddFile("ten.bin", data);
  Bytes image = writer.Build();
  QNA_ARCHIVE archive;
  Archive_Initialize(&archive);
  ASSERT_EQ(Archive_OpenFromMemory(&archive, image.data(), image.size(), 0, 0, nullptr, nullptr), 0);
  QNA_STREAM s;
  ASSERT_EQ(ArchiveStream_Open(&s, &archive, "ten.bin", 0), 0);
  uint8_t buffer[4];
  EXPECT_EQ(ArchiveStream_Read(&s, buffer, 4), 4u);
  EXPECT_EQ(ArchiveStream_Read(&s, buffer, 4), 4u);
  EXPECT_EQ(ArchiveStream_Read(&s, buffer, 4), 2u);
  EXPECT_EQ(buffer[1], data[9]);
  EXPECT_EQ(ArchiveStream_Eof(&s), 0);
  EXPECT_EQ(ArchiveStream_Read(&s, buffer, 4), 0u);
  EXPECT_EQ(ArchiveStream_Eof(&s), -1);
  EXPECT_EQ(ArchiveStream_Seek(&s, 3, 5), 0);  // an unknown origin takes the offset
  EXPECT_EQ(ArchiveStream_Tell(&s), 3);
  EXPECT_EQ(ArchiveStream_Eof(&s), 0);
  EXPECT_EQ(ArchiveStream_Seek(&s, -2, FILE_SEEK_END), 0);
  EXPECT_EQ(ArchiveStream_Read(&s, buffer, 4), 2u);
  EXPECT_EQ(buffer[0], data[8]);
  EXPECT_EQ(ArchiveStream_Seek(&s, 100, FILE_SEEK_CUR), 0);
  EXPECT_EQ(ArchiveStream_Tell(&s), 10);
  EXPECT_EQ(ArchiveStream_Seek(&s, INT64_MAX, FILE_SEEK_CUR), 0);
  EXPECT_EQ(ArchiveStream_Tell(&s), 10);
  EXPECT_EQ(ArchiveStream_IsIdle(&s), 1);
  ArchiveStream_Close(&s);
  EXPECT_EQ(ArchiveStream_Open(&s, &archive, "missing.bin", 0), -1);
  Archive_Close(&archive);
}

// ---- Archive-aware file access --------------------------------------------------------------------

class ArchiveAccess : public testing::Test {
 protected:
  void SetUp() override {
    ArchiveList_Initialize();
    dir_ = std::make_unique<ScratchDir>("access");
    QnaWriter writer;
    archiveA_ = MakeData(5000, 1, 0);
    writer.AddFile("img/a.png", archiveA_, QnaPacking::LZHuffman);
    writer.AddFile("img/sub/c.txt", MakeData(33, 2, 0));
    filebytes::WriteBytes(dir_->path() / "data.qna", writer.Build());
    diskA_ = MakeData(100, 3, 1);  // same name on disk: must not be read
    diskB_ = MakeData(200, 4, 1);
    filebytes::WriteBytes(dir_->path() / "data" / "img" / "a.png", diskA_);
    filebytes::WriteBytes(dir_->path() / "data" / "img" / "b.png", diskB_);
    filebytes::WriteBytes(dir_->path() / "other" / "plain.bin", diskB_);
  }
  void TearDown() override {
    ArchiveList_ReleaseUnused();  // closes the archive file so the folder can go
    dir_.reset();
  }
  // The other folder's archive (other.qna), holding plain.bin with the given bytes.
  static Bytes OtherArchive(const Bytes &plain) {
    QnaWriter writer;
    writer.AddFile("plain.bin", plain);
    return writer.Build();
  }

  Bytes ReadAll(const std::wstring &path, int *isArchive) {
    const uintptr_t s = ArchiveAccess_Open(path.c_str(), 0, 1, 0);
    if (s == 0) return {};
    *isArchive = ArchiveAccess_IsArchive(s);
    Bytes out(1 << 16);
    out.resize(ArchiveAccess_Read(out.data(), 1, out.size(), s));
    EXPECT_EQ(ArchiveAccess_Close(s), 0);
    return out;
  }

  std::unique_ptr<ScratchDir> dir_;
  Bytes archiveA_, diskA_, diskB_;
};

TEST_F(ArchiveAccess, ArchivesNamedAfterDirectoriesComeBeforeTheDisk) {
  int isArchive = -2;
  EXPECT_EQ(ReadAll(dir_->wide(L"data\\img\\a.png"), &isArchive), archiveA_);
  EXPECT_EQ(isArchive, 1);
  EXPECT_EQ(ReadAll(dir_->wide(L"DATA/IMG/A.PNG"), &isArchive), archiveA_);
  EXPECT_EQ(ReadAll(dir_->wide(L"data/./img/../img/a.png"), &isArchive), archiveA_);

  int index = -1;
  char inner[1536];
  ASSERT_EQ(ArchiveList_ResolvePath(dir_->wide(L"data\\img\\a.png").c_str(), &index, inner, sizeof inner), 0);
  EXPECT_STREQ(inner, "IMG\\A.PNG");
  const int uses = ArchiveList_GetUseCount(index);
  EXPECT_EQ(ReadAll(dir_->wide(L"DATA\\IMG\\B.PNG"), &isArchive), diskB_);  // not in the archive: disk
  EXPECT_EQ(isArchive, 0);
  EXPECT_EQ(ArchiveList_GetUseCount(index), uses);
  ArchiveList_GiveBack(index);

  EXPECT_EQ(ReadAll(dir_->wide(L"other\\plain.bin"), &isArchive), diskB_);  // no archive anywhere
  EXPECT_EQ(isArchive, 0);
  EXPECT_EQ(ArchiveAccess_Open(dir_->wide(L"other\\none.bin").c_str(), 0, 1, 0), 0u);
}

// A path below which no archive was found is not walked again while nothing changes, and the
// memory of that is dropped when an archive appears in a directory of the path (here with the same
// entry name as the disk file, so the reads tell which one answered) or goes again.
TEST_F(ArchiveAccess, RememberedMissesFollowArchivesThatAppearAndGo) {
  int isArchive = -2;
  EXPECT_EQ(ReadAll(dir_->wide(L"other\\plain.bin"), &isArchive), diskB_);
  EXPECT_EQ(isArchive, 0);
  EXPECT_EQ(ReadAll(dir_->wide(L"other\\plain.bin"), &isArchive), diskB_);
  EXPECT_EQ(isArchive, 0);

  const Bytes inArchive = MakeData(77, 9, 0);
  const Bytes archive = OtherArchive(inArchive);
  filebytes::WriteBytes(dir_->path() / "other.qna", archive);
  EXPECT_EQ(ReadAll(dir_->wide(L"other\\plain.bin"), &isArchive), inArchive);
  EXPECT_EQ(isArchive, 1);

  ArchiveList_ReleaseUnused();  // closes the archive file so that it can go
  std::filesystem::remove(dir_->path() / "other.qna");
  EXPECT_EQ(ReadAll(dir_->wide(L"other\\plain.bin"), &isArchive), diskB_);
  EXPECT_EQ(isArchive, 0);

  // A deeper archive appearing after a miss was remembered for a path below it.
  EXPECT_EQ(ReadAll(dir_->wide(L"other\\plain.bin"), &isArchive), diskB_);
  QnaWriter deeper;
  deeper.AddFile("other/plain.bin", inArchive);
  filebytes::WriteBytes(dir_->path().parent_path() / (dir_->path().filename().string() + ".qna"), deeper.Build());
  EXPECT_EQ(ReadAll(dir_->wide(L"other\\plain.bin"), &isArchive), inArchive);
  EXPECT_EQ(isArchive, 1);
  ArchiveList_ReleaseUnused();
  std::filesystem::remove(dir_->path().parent_path() / (dir_->path().filename().string() + ".qna"));

  // A candidate that exists but is no archive is looked at again on every open: rewritten in place
  // into an archive (no name changes), it is found.
  filebytes::WriteBytes(dir_->path() / "other.qna", Bytes(64, 0x5A));
  EXPECT_EQ(ReadAll(dir_->wide(L"other\\plain.bin"), &isArchive), diskB_);
  EXPECT_EQ(ReadAll(dir_->wide(L"other\\plain.bin"), &isArchive), diskB_);
  filebytes::WriteBytes(dir_->path() / "other.qna", archive);
  EXPECT_EQ(ReadAll(dir_->wide(L"other\\plain.bin"), &isArchive), inArchive);
  EXPECT_EQ(isArchive, 1);
}

// Opens of candidate archive files (names ending in ".QNA"), counted through the function table.
struct CandidateOpens {
  static inline int count = 0;
  static inline decltype(&::CreateFileW) original = nullptr;
  static HANDLE WINAPI Hook(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security, DWORD disposition,
                            DWORD flags, HANDLE templateFile) {
    const size_t n = std::wcslen(path);
    if (n >= 4 && _wcsicmp(path + n - 4, L".QNA") == 0) ++count;
    return original(path, access, share, security, disposition, flags, templateFile);
  }
};

// Runs the open again until it tries no candidate archive (at most 20 times) and returns the candidates
// the last one tried. A name made or removed meanwhile in any directory of the path (other programs'
// files in a shared parent folder) rightly has the next open walk again.
template <class Open>
int ArchiveReopenUntilNoCandidate(Open open) {
  int tried = -1;
  for (int attempt = 0; attempt < 20 && tried != 0; ++attempt) {
    CandidateOpens::count = 0;
    open();
    tried = CandidateOpens::count;
  }
  return tried;
}

// With the current directory on another drive than the file, a miss is remembered (the next open
// tries no candidate archive) and forgotten when an archive appears in a directory of the path.
TEST_F(ArchiveAccess, MissesAcrossDrivesAreRememberedUntilAnArchiveAppears) {
  const std::wstring path = dir_->wide(L"other\\plain.bin");
  ASSERT_EQ(path[1], L':');
  wchar_t saved[MAX_PATH];
  ASSERT_NE(GetCurrentDirectoryW(MAX_PATH, saved), 0u);
  // Wine's prefix has C: and Z: (the whole file system); the scratch folder is on one of them.
  const wchar_t *elsewhere = (path[0] == L'C' || path[0] == L'c') ? L"Z:\\" : L"C:\\";
  ASSERT_TRUE(SetCurrentDirectoryW(elsewhere));
  WinAPI_Setup();
  CandidateOpens::original = g_WinAPI.CreateFileW;
  g_WinAPI.CreateFileW = &CandidateOpens::Hook;

  int isArchive = -2;
  ArchiveList_ReleaseUnused();  // nothing remembered
  CandidateOpens::count = 0;
  EXPECT_EQ(ReadAll(path, &isArchive), diskB_);
  EXPECT_EQ(isArchive, 0);
  EXPECT_GT(CandidateOpens::count, 2) << "the walk tries every directory of the path";
  EXPECT_EQ(ArchiveReopenUntilNoCandidate([&] { EXPECT_EQ(ReadAll(path, &isArchive), diskB_); }), 0)
      << "the miss was not remembered";

  const Bytes inArchive = MakeData(77, 9, 0);
  const Bytes archive = OtherArchive(inArchive);
  filebytes::WriteBytes(dir_->path() / "other.qna", archive);
  EXPECT_EQ(ReadAll(path, &isArchive), inArchive);
  EXPECT_EQ(isArchive, 1);

  g_WinAPI.CreateFileW = CandidateOpens::original;
  ArchiveList_ReleaseUnused();  // closes the archive file so that it can go
  std::filesystem::remove(dir_->path() / "other.qna");
  EXPECT_TRUE(SetCurrentDirectoryW(saved));
}

// Counts candidate archive opens while it lives.
struct CountingCandidateOpens {
  CountingCandidateOpens() {
    WinAPI_Setup();
    CandidateOpens::original = g_WinAPI.CreateFileW;
    g_WinAPI.CreateFileW = &CandidateOpens::Hook;
    CandidateOpens::count = 0;
  }
  ~CountingCandidateOpens() { g_WinAPI.CreateFileW = CandidateOpens::original; }
  // The candidates tried since the last call.
  int Take() { return std::exchange(CandidateOpens::count, 0); }
};

// Waits on handles, counted through the function table.
struct CountedWaits {
  static inline int count = 0;
  static inline decltype(&::WaitForMultipleObjects) original = nullptr;
  static DWORD WINAPI Hook(DWORD n, const HANDLE *handles, BOOL all, DWORD ms) {
    ++count;
    return original(n, handles, all, ms);
  }
};

// Restores the current directory when it goes.
struct SavedCurrentDirectory {
  wchar_t saved[MAX_PATH] = {};
  SavedCurrentDirectory() { GetCurrentDirectoryW(MAX_PATH, saved); }
  ~SavedCurrentDirectory() { SetCurrentDirectoryW(saved); }
};

// The first component "X:" has its candidate "X:.QNA" in the drive's current directory: a miss is
// remembered with that directory, so moving the current directory away and back walks only once, and
// a current directory that holds ".qna" finds the file in it.
TEST_F(ArchiveAccess, MissesAreRememberedPerCurrentDirectoryOfTheDrive) {
  const std::wstring path = dir_->wide(L"other\\plain.bin");
  ASSERT_EQ(path[1], L':');
  for (const char *d : {"cwdA", "cwdB", "cwdC"}) std::filesystem::create_directories(dir_->path() / d);
  // The archive in cwdB holds the file under its whole path below the drive's root.
  wchar_t full[MAX_PATH];
  ASSERT_GT(GetFullPathNameW(path.c_str(), MAX_PATH, full, nullptr), 3u);
  std::string inner;
  for (const wchar_t *c = full + 3; *c; ++c) inner += *c == L'\\' ? '/' : char(*c);
  QnaWriter writer;
  const Bytes inArchive = MakeData(91, 12, 0);
  writer.AddFile(inner, inArchive);
  filebytes::WriteBytes(dir_->path() / "cwdB" / ".qna", writer.Build());

  SavedCurrentDirectory saved;
  CountingCandidateOpens candidates;
  int isArchive = -2;
  ArchiveList_ReleaseUnused();  // nothing remembered
  ASSERT_TRUE(SetCurrentDirectoryW(dir_->wide(L"cwdA").c_str()));
  EXPECT_EQ(ReadAll(path, &isArchive), diskB_);
  EXPECT_GT(candidates.Take(), 2) << "the walk tries every directory of the path";
  // The thread that remembered the miss checks its watches in memory.
  CountedWaits::original = g_WinAPI.WaitForMultipleObjects;
  g_WinAPI.WaitForMultipleObjects = &CountedWaits::Hook;
  const int tried = ArchiveReopenUntilNoCandidate([&] {
    CountedWaits::count = 0;
    EXPECT_EQ(ReadAll(path, &isArchive), diskB_);
  });
  g_WinAPI.WaitForMultipleObjects = CountedWaits::original;
  EXPECT_EQ(tried, 0) << "the miss was not remembered";
  EXPECT_EQ(CountedWaits::count, 0);
  candidates.Take();

  ASSERT_TRUE(SetCurrentDirectoryW(dir_->wide(L"cwdC").c_str()));
  EXPECT_EQ(ReadAll(path, &isArchive), diskB_);
  EXPECT_GT(candidates.Take(), 0) << "the drive's candidate lies elsewhere now: walked again";
  ASSERT_TRUE(SetCurrentDirectoryW(dir_->wide(L"cwdA").c_str()));
  EXPECT_EQ(ArchiveReopenUntilNoCandidate([&] { EXPECT_EQ(ReadAll(path, &isArchive), diskB_); }), 0)
      << "the miss with cwdA was forgotten";

  ASSERT_TRUE(SetCurrentDirectoryW(dir_->wide(L"cwdB").c_str()));
  EXPECT_EQ(ReadAll(path, &isArchive), inArchive);
  EXPECT_EQ(isArchive, 1);
  ArchiveList_ReleaseUnused();  // closes the archive file so that the folder can go
}

// Only the thread that set the watches is sure to have seen a change: a miss remembered by another
// thread, one still running or one that has ended, hides no archive that appears afterwards.
TEST_F(ArchiveAccess, MissesRememberedByAnotherThreadHideNoNewArchive) {
  const std::wstring path = dir_->wide(L"other\\plain.bin");
  const Bytes inArchive = MakeData(77, 9, 0);
  const Bytes archive = OtherArchive(inArchive);
  for (const bool threadEnds : {false, true}) {
    SCOPED_TRACE(threadEnds ? "the thread has ended" : "the thread still runs");
    ArchiveList_ReleaseUnused();  // nothing remembered
    HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE remembered = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::thread other([&] {
      int isArchive = -2;
      EXPECT_EQ(ReadAll(path, &isArchive), diskB_);
      EXPECT_EQ(ReadAll(path, &isArchive), diskB_);
      SetEvent(remembered);
      WaitForSingleObject(release, INFINITE);
    });
    ASSERT_EQ(WaitForSingleObject(remembered, 60000), WAIT_OBJECT_0);
    if (threadEnds) {
      SetEvent(release);
      other.join();
    }
    filebytes::WriteBytes(dir_->path() / "other.qna", archive);
    int isArchive = -2;
    EXPECT_EQ(ReadAll(path, &isArchive), inArchive);
    EXPECT_EQ(isArchive, 1);
    if (!threadEnds) {
      SetEvent(release);
      other.join();
    }
    CloseHandle(release);
    CloseHandle(remembered);
    ArchiveList_ReleaseUnused();  // closes the archive file so that it can go
    std::filesystem::remove(dir_->path() / "other.qna");
  }
}

// Platform entries of the miss memory replaced through the function table while it lives: the drive
// type reported, a watch that sees nothing (as a watch on another machine's drive sees nothing that
// machine does), the thread id reported, and a look for candidates that runs a step after it.
struct MissWatchHooks {
  static inline UINT driveType = DRIVE_FIXED;
  static inline DWORD threadId = 0;
  static inline const wchar_t *lookSuffix = nullptr;  // the candidate after whose look step runs
  static inline std::function<void()> step;
  static inline decltype(&::GetDriveTypeW) savedDriveType = nullptr;
  static inline decltype(&::ReadDirectoryChangesW) savedRead = nullptr;
  static inline decltype(&::GetCurrentThreadId) savedThreadId = nullptr;
  static inline decltype(&::FindFirstFileW) savedFind = nullptr;

  static UINT WINAPI DriveType(LPCWSTR) { return driveType; }
  static BOOL WINAPI BlindRead(HANDLE, LPVOID, DWORD, BOOL, DWORD, LPDWORD, LPOVERLAPPED overlapped,
                               LPOVERLAPPED_COMPLETION_ROUTINE) {
    overlapped->Internal = STATUS_PENDING;  // never completes
    return TRUE;
  }
  static DWORD WINAPI ThreadId() { return threadId; }
  static HANDLE WINAPI Find(LPCWSTR pattern, LPWIN32_FIND_DATAW data) {
    const HANDLE found = savedFind(pattern, data);
    const size_t n = std::wcslen(pattern), k = lookSuffix != nullptr ? std::wcslen(lookSuffix) : 0;
    if (k > 0 && n >= k && _wcsicmp(pattern + n - k, lookSuffix) == 0 && step) {
      lookSuffix = nullptr;
      step();
    }
    return found;
  }

  MissWatchHooks() {
    WinAPI_Setup();
    savedDriveType = g_WinAPI.GetDriveTypeW;
    savedRead = g_WinAPI.ReadDirectoryChangesW;
    savedThreadId = g_WinAPI.GetCurrentThreadId;
    savedFind = g_WinAPI.FindFirstFileW;
    driveType = DRIVE_FIXED;
    lookSuffix = nullptr;
    step = nullptr;
  }
  ~MissWatchHooks() {
    g_WinAPI.GetDriveTypeW = savedDriveType;
    g_WinAPI.ReadDirectoryChangesW = savedRead;
    g_WinAPI.GetCurrentThreadId = savedThreadId;
    g_WinAPI.FindFirstFileW = savedFind;
    step = nullptr;
  }
  void ReportDriveType(UINT type) {
    driveType = type;
    g_WinAPI.GetDriveTypeW = &DriveType;
  }
  void BlindWatches() { g_WinAPI.ReadDirectoryChangesW = &BlindRead; }
  void ReportThreadId(DWORD id) {
    threadId = id;
    g_WinAPI.GetCurrentThreadId = &ThreadId;
  }
  void AfterLookingFor(const wchar_t *suffix, std::function<void()> what) {
    lookSuffix = suffix;
    step = std::move(what);
    g_WinAPI.FindFirstFileW = &Find;
  }
};

// An archive that another thread makes after the walk has tried its candidate (and before the walk
// ends) is found by a later open: the directories were watched before the walk.
TEST_F(ArchiveAccess, AnArchiveMadeWhileTheWalkRunsIsFound) {
  const std::wstring path = dir_->wide(L"other\\plain.bin");
  const Bytes inArchive = MakeData(77, 9, 0);
  const Bytes archive = OtherArchive(inArchive);
  ArchiveList_ReleaseUnused();  // nothing remembered or watched
  MissWatchHooks hooks;
  bool made = false;
  hooks.AfterLookingFor(L"\\OTHER.QNA", [&] {
    std::thread maker([&] { filebytes::WriteBytes(dir_->path() / "other.qna", archive); });
    maker.join();
    made = true;
  });
  int isArchive = -2;
  EXPECT_EQ(ReadAll(path, &isArchive), diskB_);  // the walk had passed the candidate
  ASSERT_TRUE(made) << "the walk did not look for the candidate";
  // The change reaches the watch through the system: a bounded wait for it.
  Bytes got;
  for (const DWORD start = GetTickCount(); GetTickCount() - start < 10000;) {
    got = ReadAll(path, &isArchive);
    if (got == inArchive) break;
    SwitchToThread();
  }
  EXPECT_EQ(got, inArchive) << "the archive stays hidden";
  EXPECT_EQ(isArchive, 1);
  ArchiveList_ReleaseUnused();  // closes the archive file so that it can go
  std::filesystem::remove(dir_->path() / "other.qna");
}

// On a drive whose changes the platform cannot report (a network drive, one of unknown type, none)
// no miss is remembered: every open walks and an archive that appears unseen by any watch is found;
// a local drive's miss is remembered.
TEST_F(ArchiveAccess, DrivesThatCannotReportChangesWalkOnEveryOpen) {
  const std::wstring path = dir_->wide(L"other\\plain.bin");
  const Bytes inArchive = MakeData(77, 9, 0);
  const Bytes archive = OtherArchive(inArchive);
  struct Case {
    UINT type;
    bool remembered;
  } cases[] = {{DRIVE_REMOTE, false}, {DRIVE_UNKNOWN, false}, {DRIVE_NO_ROOT_DIR, false}, {DRIVE_FIXED, true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.type);
    ArchiveList_ReleaseUnused();  // nothing remembered or watched
    MissWatchHooks hooks;
    hooks.ReportDriveType(c.type);
    hooks.BlindWatches();
    CountingCandidateOpens candidates;
    int isArchive = -2;
    EXPECT_EQ(ReadAll(path, &isArchive), diskB_);
    EXPECT_GT(candidates.Take(), 2) << "the walk tries every directory of the path";
    EXPECT_EQ(ReadAll(path, &isArchive), diskB_);
    if (c.remembered) {
      EXPECT_EQ(candidates.Take(), 0) << "the miss was not remembered";
      continue;
    }
    EXPECT_GT(candidates.Take(), 2) << "a miss was remembered";
    filebytes::WriteBytes(dir_->path() / "other.qna", archive);
    EXPECT_EQ(ReadAll(path, &isArchive), inArchive);
    EXPECT_EQ(isArchive, 1);
    ArchiveList_ReleaseUnused();  // closes the archive file so that it can go
    std::filesystem::remove(dir_->path() / "other.qna");
  }
  ArchiveList_ReleaseUnused();
}

// A thread that gets the id of one that has ended is another thread: the ended one's misses hide no
// archive from it (here with watches that report nothing, so that only the owner's mark decides).
TEST_F(ArchiveAccess, AThreadGivenAnEndedThreadsIdIsAnotherThread) {
  const std::wstring path = dir_->wide(L"other\\plain.bin");
  const Bytes inArchive = MakeData(77, 9, 0);
  const Bytes archive = OtherArchive(inArchive);
  ArchiveList_ReleaseUnused();  // nothing remembered or watched
  {
    MissWatchHooks hooks;
    hooks.BlindWatches();
    hooks.ReportThreadId(0x4242);
    std::thread ended([&] {
      int isArchive = -2;
      EXPECT_EQ(ReadAll(path, &isArchive), diskB_);
      EXPECT_EQ(ReadAll(path, &isArchive), diskB_);
    });
    ended.join();
    filebytes::WriteBytes(dir_->path() / "other.qna", archive);
    std::thread later([&] {
      int isArchive = -2;
      EXPECT_EQ(ReadAll(path, &isArchive), inArchive);
      EXPECT_EQ(isArchive, 1);
    });
    later.join();
  }
  ArchiveList_ReleaseUnused();  // closes the archive file so that it can go
  std::filesystem::remove(dir_->path() / "other.qna");
}

TEST_F(ArchiveAccess, ReadsWholeItemsAndRejectsForeignStreams) {
  const uintptr_t s = ArchiveAccess_Open(dir_->wide(L"data\\img\\sub\\c.txt").c_str(), 0, 1, 0);
  ASSERT_NE(s, 0u);
  uint8_t buffer[64];
  EXPECT_EQ(ArchiveAccess_Read(buffer, 0, 4, s), 0u);  // items of no size: nothing read
  EXPECT_EQ(ArchiveAccess_Tell(s), 0);
  EXPECT_EQ(ArchiveAccess_Read(buffer, 10, 4, s), 3u);  // 33 bytes: three whole items
  EXPECT_EQ(ArchiveAccess_Tell(s), 33);
  EXPECT_EQ(ArchiveAccess_Seek(s, 0, FILE_SEEK_END), 0);
  EXPECT_EQ(ArchiveAccess_Tell(s), 33);
  EXPECT_EQ(ArchiveAccess_IsIdle(s), 1);
  EXPECT_EQ(ArchiveAccess_Close(s), 0);
  EXPECT_EQ(ArchiveAccess_Close(s), -1);  // closed already
  EXPECT_EQ(ArchiveAccess_Close(0x12345), -1);
  EXPECT_EQ(ArchiveAccess_Tell(s), -1);
  EXPECT_EQ(ArchiveAccess_IsArchive(s), -1);
  // Read answers in whole items read: a closed or foreign stream reads none.
  EXPECT_EQ(ArchiveAccess_Read(buffer, 10, 4, s), 0u);
  EXPECT_EQ(ArchiveAccess_Read(buffer, 1, 4, 0x12345), 0u);
}

TEST_F(ArchiveAccess, SearchesInsideArchivesAndOnDisk) {
  std::vector<std::wstring> names;
  FILE_FIND_INFO info;
  uintptr_t find = ArchiveAccess_FindFirst(dir_->wide(L"data\\img\\*").c_str(), &info);
  ASSERT_NE(find, FILE_FIND_NONE);
  do names.push_back(info.name);
  while (ArchiveAccess_FindNext(find, &info) == 0);
  EXPECT_EQ(ArchiveAccess_FindClose(find), 0);
  EXPECT_EQ(names, (std::vector<std::wstring>{L"a.png", L"sub", L".", L".."}));  // the archive's, not the disk's

  find = ArchiveAccess_FindFirst(dir_->wide(L"other\\*.bin").c_str(), &info);
  ASSERT_NE(find, FILE_FIND_NONE);
  EXPECT_STREQ(info.name, L"plain.bin");
  EXPECT_EQ(info.size, diskB_.size());
  EXPECT_EQ(ArchiveAccess_FindNext(find, &info), -1);
  EXPECT_EQ(ArchiveAccess_FindClose(find), 0);
  EXPECT_EQ(ArchiveAccess_FindFirst(dir_->wide(L"data\\img\\*.bmp").c_str(), &info), FILE_FIND_NONE);
}

TEST_F(ArchiveAccess, FileHandlesAndSizesSeeInsideArchives) {
  std::string narrow(dir_->path().string() + "\\data\\img\\a.png");
  EXPECT_EQ(GetFileSizeByPath(narrow.c_str()), int64_t(archiveA_.size()));
  const int handle = OpenFileForRead(narrow.c_str(), 0);
  ASSERT_GT(handle, 0);
  Bytes got(archiveA_.size());
  EXPECT_EQ(ReadFileHandle(got.data(), int(got.size()), handle), int(got.size()));
  EXPECT_EQ(got, archiveA_);
  File_Terminate();  // deletes the handle, closing its stream
  EXPECT_EQ(ReadFileHandle(got.data(), 4, handle), -1);
}

// ---- Damaged archives -----------------------------------------------------------------------------

// A plain, unkeyed archive whose table can be patched in place.
struct PatchableArchive {
  Bytes bytes;
  uint64_t tableOffset, fileTable, dirTable;
  PatchableArchive() {
    QnaOptions options;
    options.keyed = false;
    options.packTable = false;
    QnaWriter writer(options);
    writer.AddFile("dir/a.bin", MakeData(100, 1, 0), QnaPacking::LZ);
    writer.AddFile("b.bin", MakeData(50, 2, 0));
    bytes = writer.Build();
    tableOffset = Le32(bytes, 16);
    fileTable = Le32(bytes, 24);
    dirTable = Le32(bytes, 32);
  }
  void Set64(uint64_t at, uint64_t value) {
    for (int i = 0; i < 8; ++i) bytes[at + i] = uint8_t(value >> (8 * i));
  }
  // Field of file entry n (0 = the root's own entry).
  uint64_t FileField(int n, int field) const { return tableOffset + fileTable + 72 * n + 8 * field; }
  uint64_t DirField(int n, int field) const { return tableOffset + dirTable + 32 * n + 8 * field; }
};

TEST(ArchiveDamage, RefusedAtOpenWithoutLeaks) {
  const int liveBefore = Memory_GetAllocCount();
  SetLogOutputEnabled(0);
  struct Case {
    const char *what;
    void (*patch)(PatchableArchive &);
  } cases[] = {
      {"table offset past the end", [](PatchableArchive &a) { a.Set64(16, a.bytes.size() + 1); }},
      {"file table offset past the table", [](PatchableArchive &a) { a.Set64(24, 1u << 30); }},
      {"root entry count too large", [](PatchableArchive &a) { a.Set64(a.DirField(0, 2), 1000); }},
      {"root with a parent", [](PatchableArchive &a) { a.Set64(a.DirField(0, 1), 0); }},
      {"directory entry points at the root", [](PatchableArchive &a) { a.Set64(a.FileField(1, 5), 0); }},
      {"data past the end", [](PatchableArchive &a) { a.Set64(a.FileField(2, 5), 1u << 20); }},
      {"size beyond what LZ can hold", [](PatchableArchive &a) { a.Set64(a.FileField(3, 6), 1ull << 40); }},
      {"name offset past the table", [](PatchableArchive &a) { a.Set64(a.FileField(2, 0), 1u << 20); }},
      {"offset that wraps", [](PatchableArchive &a) { a.Set64(a.FileField(2, 5), ~0ull - 10); }},
  };
  for (const Case &c : cases) {
    PatchableArchive a;
    QNA_ARCHIVE archive;
    Archive_Initialize(&archive);
    Bytes image = a.bytes;
    ASSERT_EQ(Archive_OpenFromMemory(&archive, image.data(), image.size(), 0, 0, nullptr, nullptr), 0);
    Archive_Close(&archive);
    c.patch(a);
    EXPECT_EQ(Archive_OpenFromMemory(&archive, a.bytes.data(), a.bytes.size(), 0, 0, nullptr, nullptr), -1) << c.what;
  }
  // Truncated files: every cut fails to open (the table runs to the end of the archive).
  ScratchDir dir("damage");
  const Bytes whole = BuildArchive(SampleEntries(), QnaOptions{});
  for (size_t cut : {size_t(0), size_t(10), size_t(64), size_t(65), whole.size() / 2, whole.size() - 1}) {
    filebytes::WriteBytes(dir.path() / "cut.qna", Bytes(whole.begin(), whole.begin() + cut));
    QNA_ARCHIVE archive;
    Archive_Initialize(&archive);
    EXPECT_EQ(Archive_OpenFromFile(&archive, (dir.path() / "cut.qna").wstring().c_str(), nullptr), -1) << cut;
  }
  SetLogOutputEnabled(1);
  EXPECT_EQ(Memory_GetAllocCount(), liveBefore);
}

constexpr char kEntryDamageLine[] = "Archive (memory): an entry does not decode\r\n";

TEST(ArchiveDamage, AnEntryThatDoesNotDecodeFailsItsOpenOnly) {
  PatchableArchive a;
  // The LZ entry claims 99 bytes: its stream decodes to 100.
  a.Set64(a.FileField(3, 6), 99);
  QNA_ARCHIVE archive;
  Archive_Initialize(&archive);
  ASSERT_EQ(Archive_OpenFromMemory(&archive, a.bytes.data(), a.bytes.size(), 0, 0, nullptr, nullptr), 0);
  SetLogOutputEnabled(1);
  Log_TerminateFile();
  Log_InitializeFile();
  const int liveBefore = Memory_GetAllocCount();
  QNA_STREAM s;
  EXPECT_EQ(ArchiveStream_Open(&s, &archive, "dir/a.bin", 0), -1);
  EXPECT_EQ(Memory_GetAllocCount(), liveBefore);
  EXPECT_NE(std::string::npos, testlog::ReadLog().find(kEntryDamageLine)) << testlog::ReadLog();
  EXPECT_EQ(ArchiveStream_Open(&s, &archive, "b.bin", 0), 0);
  ArchiveStream_Close(&s);
  Archive_Close(&archive);
  Log_TerminateFile();
}

// An entry that cannot be decoded for want of memory (its buffer or a decoder's temporaries) fails its
// open with nothing left allocated, and is not reported as damage; from memory and from disk.
TEST(ArchiveDamage, MemoryRunningOutWhileDecodingIsNoDamage) {
  QnaOptions options;
  options.huffmanSpan = 1;  // the 9000-byte entries' Huffman streams are partial
  QnaWriter writer(options);
  writer.AddFile("lzh.bin", MakeData(9000, 4, 0), QnaPacking::LZHuffman);
  writer.AddFile("huff.bin", MakeData(9000, 6, 1), QnaPacking::Huffman);
  writer.AddFile("lz.bin", MakeData(3000, 7, 3), QnaPacking::LZ);
  const Bytes image = writer.Build();
  ScratchDir dir("nomemory");
  filebytes::WriteBytes(dir.path() / "a.qna", image);
  SetLogOutputEnabled(1);
  for (int fromDisk = 0; fromDisk < 2; ++fromDisk) {
    Bytes copy = image;
    QNA_ARCHIVE archive;
    Archive_Initialize(&archive);
    ASSERT_EQ(fromDisk ? Archive_OpenFromFile(&archive, (dir.path() / "a.qna").wstring().c_str(), nullptr)
                       : Archive_OpenFromMemory(&archive, copy.data(), copy.size(), 0, 0, nullptr, nullptr),
              0);
    for (const char *name : {"lzh.bin", "huff.bin", "lz.bin"}) {
      int failures = 0;
      for (int k = 0; k < 6; ++k) {
        SCOPED_TRACE(std::string(name) + " allocation " + std::to_string(k) + (fromDisk ? " from disk" : ""));
        Log_TerminateFile();
        Log_InitializeFile();
        const int liveBefore = Memory_GetAllocCount();
        Memory_FailAllocation(k);
        QNA_STREAM s;
        const int opened = ArchiveStream_Open(&s, &archive, name, 0);
        const int notFailed = Memory_FailAllocation(-1);
        if (opened == 0) {
          EXPECT_EQ(1, notFailed);
          ArchiveStream_Close(&s);
        } else {
          EXPECT_EQ(0, notFailed);
          ++failures;
          EXPECT_EQ(std::string::npos, testlog::ReadLog().find("an entry does not decode")) << testlog::ReadLog();
        }
        EXPECT_EQ(Memory_GetAllocCount(), liveBefore);
      }
      EXPECT_GE(failures, 1);
    }
    Archive_Close(&archive);
  }
  Log_TerminateFile();
}

// ---- Seeded mutation run --------------------------------------------------------------------------

// Byte damage, half of it in the 64-byte header, and up to two 8-byte fields of the header or the
// table set to a telling value.
void Mutate(Bytes &b, std::mt19937 &rng, size_t tableStart) {
  damagedfiles::DamageSpec spec;
  spec.headerBytes = 64;
  using damagedfiles::Edit;
  spec.edits = {Edit::Bit, Edit::Byte, Edit::Cut, Edit::Extreme, Edit::Word};
  b = damagedfiles::Damage(std::move(b), rng, spec);
  for (int fields = int(rng() % 3); fields > 0; --fields) {
    const uint64_t values[] = {0, 1, 72, ~0ull, ~0ull - 71, 1ull << 31, b.size(), uint64_t(rng())};
    const size_t base = (rng() % 2 && tableStart < b.size()) ? tableStart : 0;
    const size_t at = base + (rng() % ((b.size() - base) / 8 + 1)) * 8;
    const uint64_t v = values[rng() % 8];
    for (size_t k = 0; k < 8 && at + k < b.size(); ++k) b[at + k] = uint8_t(v >> (8 * k));
  }
}

// Opens what it can and reads everything it finds; returns 1 when the archive opened.
int Exercise(QNA_ARCHIVE *archive, const std::vector<Entry> &entries) {
  for (const Entry &e : entries) {
    QNA_STREAM s;
    if (ArchiveStream_Open(&s, archive, e.path.c_str(), 0) != 0) continue;
    uint8_t chunk[4096];
    while (ArchiveStream_Read(&s, chunk, sizeof chunk) > 0) {
    }
    ArchiveStream_Close(&s);
  }
  FILE_FIND_INFO info;
  for (const char *pattern : {"*", "data/*", "data/img/*.png", "data/deep/er/*"}) {
    QNA_FIND_STATE *state = Archive_FindFirst(archive, pattern, &info);
    if (state == nullptr) continue;
    while (Archive_FindNext(state, &info) == 0) {
    }
    Archive_FindClose(state);
  }
  return 1;
}

TEST(ArchiveMutation, CorruptedArchivesAndStreamsNeverCrashOrLeak) {
  SetLogOutputEnabled(0);
  const int liveBefore = Memory_GetAllocCount();
  const auto entries = SampleEntries();
  std::vector<Bytes> bases;
  for (bool keyed : {false, true})
    for (bool packTable : {false, true}) {
      QnaOptions o;
      o.keyed = keyed;
      o.packTable = packTable;
      o.huffmanSpan = 1;
      bases.push_back(BuildArchive(entries, o));
    }
  std::mt19937 rng(20240613);
  int opened = 0;
  for (int i = 0; i < 3000; ++i) {
    const Bytes &base = bases[i % bases.size()];
    Bytes b = base;
    Mutate(b, rng, Le32(base, 16));
    GuardedBuffer image(b);
    QNA_ARCHIVE archive;
    Archive_Initialize(&archive);
    if (Archive_OpenFromMemory(&archive, image.data(), image.size(), 0, 0, nullptr, nullptr) == 0) {
      opened += Exercise(&archive, entries);
      Archive_Close(&archive);
    }
  }
  ScratchDir dir("mutation");
  const auto path = dir.path() / "m.qna";
  for (int i = 0; i < 200; ++i) {
    Bytes b = bases[i % bases.size()];
    Mutate(b, rng, Le32(b, 16));
    filebytes::WriteBytes(path, b);
    QNA_ARCHIVE archive;
    Archive_Initialize(&archive);
    if (Archive_OpenFromFile(&archive, path.wstring().c_str(), nullptr) == 0) {
      opened += Exercise(&archive, entries);
      Archive_Close(&archive);
    }
  }
  EXPECT_GT(opened, 100);  // the run reached past the open, not only the header checks

  // The decoders alone, with the source and the destination against inaccessible pages.
  const Bytes data = MakeData(20000, 77, 0);
  const Bytes lz = UqCodec::EncodeLZ(data.data(), data.size());
  const Bytes huffman = UqCodec::EncodeHuffman(data.data(), data.size());
  const std::string base64 = UqCodec::EncodeBase64(lz.data(), lz.size());
  for (int i = 0; i < 6000; ++i) {
    const int kind = i % 3;
    Bytes b = kind == 0 ? lz : kind == 1 ? huffman : Bytes(base64.begin(), base64.end());
    Mutate(b, rng, 0);
    GuardedBuffer source(b);
    auto decode = [&](void *out, size_t size) {
      if (kind == 0) return Archive_DecodeLZ(source.data(), source.size(), out, size);
      if (kind == 1) return Archive_DecodeHuffman(source.data(), source.size(), out, size);
      return Archive_DecodeBase64(reinterpret_cast<char *>(source.data()), source.size(), out, size);
    };
    const int64_t size = decode(nullptr, 0);
    if (size < 0 || size > (1 << 22)) continue;
    GuardedBuffer out{size_t(size)};
    decode(out.data(), out.size());
    if (size > 0) {
      GuardedBuffer shorter{size_t(size - 1)};
      EXPECT_EQ(decode(shorter.data(), shorter.size()), -1);
    }
  }
  Memory_CheckHeaps();
  EXPECT_EQ(Memory_GetAllocCount(), liveBefore);
  SetLogOutputEnabled(1);
}

}  // namespace
