// Writer of the library's archive format (QNA) for tests and data tools: nested folders, entries
// stored, LZ-packed, Huffman-coded or both (with the partial head/middle/tail Huffman form), the
// packed or plain table block, and the 7-byte XOR key derived from the key string and the names.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace UqCodec {

// CRC-32 of IEEE 802.3 (reflected 0xEDB88320, start and final complement), bit by bit.
uint32_t Crc32(const void *data, size_t size);

using QnaKey = std::array<uint8_t, 7>;

// The key of a key string: CRC-32 of its even bytes (4 bytes) then of its odd bytes (3 bytes).
// length 0 takes the string up to its terminator; strings shorter than 4 bytes get "KVMTRWPL" appended.
QnaKey DeriveQnaKey(const char *text, size_t length);

// Byte j of data is combined with key[(keyIndex + j) mod 7].
void XorQnaKey(uint8_t *data, size_t size, const QnaKey &key, uint64_t keyIndex);

enum class QnaPacking { Stored, LZ, Huffman, LZHuffman };

struct QnaOptions {
  bool keyed = true;
  std::string key;             // empty: the default key string "KVMTRWPL"
  bool packTable = true;       // LZ then Huffman over the table block
  uint8_t huffmanSpan = 255;   // h in KiB; 255 codes the whole input
  uint32_t codePage = 932;     // of the names (upper-casing skips the second byte of 932 characters)
};

struct QnaTimes {
  uint64_t creation = 132854688000000000ull;   // 2022-01-01 00:00 UTC as a Windows file time
  uint64_t access = 132854688000000000ull;
  uint64_t lastWrite = 132854724000000000ull;  // one hour later
};

class QnaWriter {
 public:
  explicit QnaWriter(QnaOptions options = {});

  // Paths use '/' or '\'; missing parent folders are made. Entries keep their insertion order.
  void AddDirectory(const std::string &path, const QnaTimes &times = {});
  void AddFile(const std::string &path, std::vector<uint8_t> data, QnaPacking packing = QnaPacking::Stored,
               const QnaTimes &times = {});

  std::vector<uint8_t> Build() const;

  // Upper case of a name as the format stores it: only a-z change, one character at a time.
  std::string UpperName(const std::string &name) const;

 private:
  struct Node {
    std::string name;
    bool directory = false;
    std::vector<uint8_t> data;
    QnaPacking packing = QnaPacking::Stored;
    QnaTimes times;
    int parent = -1;
    std::vector<int> children;
  };
  int FindOrMakeDirectory(const std::string &path, const QnaTimes &times);
  int AddNode(int parent, const std::string &name, bool directory, const QnaTimes &times);
  std::vector<uint8_t> StoredData(const Node &node, const std::string &keyString, uint64_t *lzSize,
                                  uint64_t *huffmanSize) const;

  QnaOptions options_;
  std::vector<Node> nodes_;  // node 0 is the root
};

}  // namespace UqCodec
