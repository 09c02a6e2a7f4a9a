// QNA archive writer: lays out the header, the file data area and the table block (names, file
// entries, directory entries) and applies the packing and the XOR key of each part.

#include "UqArchive.h"

#include <cstring>
#include <deque>
#include <stdexcept>

#include "UqCodec.h"

namespace UqCodec {
namespace {

// Fills a 64-bit field that has no value: the size of a packing step that was not applied, both
// packed sizes of a directory, and the parent offset of the root.
constexpr uint64_t kNone = ~0ull;
constexpr size_t kHeaderSize = 64;
constexpr size_t kFileEntrySize = 72;
constexpr size_t kDirEntrySize = 32;
// The archive key is cut to 63 bytes before any use, and the whole key string of a file, archive
// key included, to 2040. Moving either cut changes the derived keys of long names.
constexpr size_t kArchiveKeyMax = 63;
constexpr size_t kFileKeyMax = 2040;
constexpr char kDefaultKey[] = "KVMTRWPL";

// Writes the lowest byte first and drops the bits above the given width. Nothing is resized here,
// so out must already reach at + bytes; the value 8 in two bytes becomes 08 00.
void Put(std::vector<uint8_t> &out, size_t at, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out[at + i] = uint8_t(value >> (8 * i));
}

bool IsLeadByte(uint32_t codePage, uint8_t b) {
  switch (codePage) {
    case 932: return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
    case 936: case 949: case 950: return b >= 0x80;
    default: return false;
  }
}

// Components of a path; the second byte of a double-byte character is never a separator.
std::vector<std::string> SplitPath(const std::string &path, uint32_t codePage) {
  std::vector<std::string> parts;
  std::string part;
  for (size_t i = 0; i < path.size(); ++i) {
    const char c = path[i];
    // In code page 932 the bytes 83 5C are one character although 5C alone is a backslash, so both
    // bytes are copied together. A lead byte at the very end has no partner and is kept as an
    // ordinary byte.
    if (IsLeadByte(codePage, uint8_t(c)) && i + 1 < path.size()) {
      part.push_back(c);
      part.push_back(path[++i]);
    } else if (c == '/' || c == '\\') {
      // Empty components are dropped, so "/a//b/" gives just "a" and "b".
      if (!part.empty()) parts.push_back(part);
      part.clear();
    } else {
      part.push_back(c);
    }
  }
  if (!part.empty()) parts.push_back(part);
  return parts;
}

}  // namespace

uint32_t Crc32(const void *data, size_t size) {
  const uint8_t *p = static_cast<const uint8_t *>(data);
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < size; ++i) {
    crc ^= p[i];
    // The subtraction yields all ones when the low bit is set and zero otherwise, which applies
    // the polynomial without a branch.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

QnaKey DeriveQnaKey(const char *text, size_t length) {
  std::string s = length ? std::string(text, length) : std::string(text);
  if (s.size() < 4) s += kDefaultKey;
  std::string even, odd;
  // For "ABCDE" the even string is "ACE" and the odd one "BD". The first CRC fills key bytes 0 to
  // 3, the second bytes 4 to 6, and its top byte is dropped.
  for (size_t i = 0; i < s.size(); ++i) (i % 2 ? odd : even).push_back(s[i]);
  const uint32_t a = Crc32(even.data(), even.size());
  const uint32_t b = Crc32(odd.data(), odd.size());
  return {uint8_t(a), uint8_t(a >> 8), uint8_t(a >> 16), uint8_t(a >> 24), uint8_t(b), uint8_t(b >> 8),
          uint8_t(b >> 16)};
}

void XorQnaKey(uint8_t *data, size_t size, const QnaKey &key, uint64_t keyIndex) {
  for (size_t j = 0; j < size; ++j) data[j] ^= key[(keyIndex + j) % 7];
}

QnaWriter::QnaWriter(QnaOptions options) : options_(std::move(options)) {
  // The root has to exist before any entry is added, because path lookups start at index 0. Its
  // parent stays -1, which Build uses to recognise it.
  nodes_.push_back(Node{});
  nodes_[0].directory = true;
}

std::string QnaWriter::UpperName(const std::string &name) const {
  std::string upper = name;
  for (size_t i = 0; i < upper.size(); ++i) {
    const uint8_t b = uint8_t(upper[i]);
    if (IsLeadByte(options_.codePage, b)) {
      ++i;  // the second byte of a double-byte character is never a letter
    } else if (b >= 'a' && b <= 'z') {
      upper[i] = char(b - 'a' + 'A');
    }
  }
  return upper;
}

int QnaWriter::AddNode(int parent, const std::string &name, bool directory, const QnaTimes &times) {
  Node node;
  node.name = name;
  node.directory = directory;
  node.times = times;
  node.parent = parent;
  // The push may move all nodes in memory, so the parent is reached by index afterwards, and a
  // Node reference must not be held across a call to AddNode.
  nodes_.push_back(std::move(node));
  const int index = int(nodes_.size() - 1);
  nodes_[parent].children.push_back(index);
  return index;
}

int QnaWriter::FindOrMakeDirectory(const std::string &path, const QnaTimes &times) {
  int dir = 0;
  for (const std::string &part : SplitPath(path, options_.codePage)) {
    int found = -1;
    // Folder names compare in upper case, so "Data" and "DATA" are one folder that keeps its first
    // spelling and times. A file of the same name does not count as a match.
    for (int c : nodes_[dir].children)
      if (nodes_[c].directory && UpperName(nodes_[c].name) == UpperName(part)) found = c;
    dir = found >= 0 ? found : AddNode(dir, part, true, times);
  }
  return dir;
}

void QnaWriter::AddDirectory(const std::string &path, const QnaTimes &times) { FindOrMakeDirectory(path, times); }

void QnaWriter::AddFile(const std::string &path, std::vector<uint8_t> data, QnaPacking packing,
                        const QnaTimes &times) {
  std::vector<std::string> parts = SplitPath(path, options_.codePage);
  if (parts.empty()) throw std::invalid_argument("empty archive path");
  const std::string name = parts.back();
  parts.pop_back();
  std::string dirPath;
  // A file without a folder leaves this path empty and lands directly under the root. Folders that
  // are missing are made with the file's own times.
  for (const std::string &p : parts) dirPath += p + "/";
  const int dir = FindOrMakeDirectory(dirPath, times);
  const int node = AddNode(dir, name, false, times);
  nodes_[node].data = std::move(data);
  nodes_[node].packing = packing;
}

std::vector<uint8_t> QnaWriter::StoredData(const Node &node, const std::string &keyString, uint64_t *lzSize,
                                           uint64_t *huffmanSize) const {
  *lzSize = kNone;
  *huffmanSize = kNone;
  const bool lz = node.packing == QnaPacking::LZ || node.packing == QnaPacking::LZHuffman;
  const bool huffman = node.packing == QnaPacking::Huffman || node.packing == QnaPacking::LZHuffman;
  std::vector<uint8_t> input = node.data;
  if (lz) {
    input = EncodeLZ(node.data.data(), node.data.size());
    *lzSize = input.size();
  }
  std::vector<uint8_t> stored = input;
  if (huffman) {
    const uint64_t h = options_.huffmanSpan;
    const uint64_t length = input.size();
    // With a span of 1, up to 2048 bytes are coded whole, since head and tail would meet. An input
    // of 3000 bytes has its first and last 1024 coded and the 952 between them left as they are.
    // The lengths are those after LZ.
    if (h == 255 || length <= h * 2048) {
      stored = EncodeHuffman(input.data(), input.size());
      *huffmanSize = stored.size();
    } else {
      // Head and tail are coded, the middle follows the Huffman stream as it is.
      const size_t span = size_t(h * 1024);
      std::vector<uint8_t> ends(input.begin(), input.begin() + span);
      ends.insert(ends.end(), input.end() - span, input.end());
      stored = EncodeHuffman(ends.data(), ends.size());
      *huffmanSize = stored.size();
      // Appended after the Huffman size was taken, so that size covers just the coded ends and
      // marks where the raw middle begins.
      stored.insert(stored.end(), input.begin() + span, input.end() - span);
    }
  }
  if (options_.keyed) {
    const QnaKey key = DeriveQnaKey(keyString.data(), keyString.size());
    // The key position starts at the unpacked size, not the stored one: a file of 10 bytes begins
    // at key byte 3.
    XorQnaKey(stored.data(), stored.size(), key, node.data.size());
  }
  return stored;
}

std::vector<uint8_t> QnaWriter::Build() const {
  const std::string archiveKey = (options_.key.empty() ? std::string(kDefaultKey) : options_.key).substr(0, kArchiveKeyMax);

  // File table: the root's own entry, then every directory's entries in one run, breadth first.
  std::vector<int> fileOrder = {0};
  std::vector<int> dirOrder;
  std::vector<uint64_t> firstChild(nodes_.size(), 0);
  std::deque<int> queue = {0};
  while (!queue.empty()) {
    const int dir = queue.front();
    queue.pop_front();
    dirOrder.push_back(dir);
    // Taken before the children are appended, so it points at the first of them; for the root that
    // is 72, just past its own entry. An empty folder gets the next free position with a child
    // count of 0.
    firstChild[dir] = fileOrder.size() * kFileEntrySize;
    for (int c : nodes_[dir].children) {
      fileOrder.push_back(c);
      if (nodes_[c].directory) queue.push_back(c);
    }
  }
  std::vector<uint64_t> fileOffset(nodes_.size()), dirOffset(nodes_.size());
  for (size_t i = 0; i < fileOrder.size(); ++i) fileOffset[fileOrder[i]] = i * kFileEntrySize;
  for (size_t i = 0; i < dirOrder.size(); ++i) dirOffset[dirOrder[i]] = i * kDirEntrySize;

  // Name table.
  std::vector<uint8_t> names;
  std::vector<uint64_t> nameOffset(nodes_.size());
  for (int n : fileOrder) {
    const std::string upper = UpperName(nodes_[n].name);
    // The extra unit leaves at least one zero byte after the upper-case name. "ab.txt" needs 2
    // units, so its record is 4 + 8 + 6 + 1 = 19 bytes, while the nameless root takes 9.
    const size_t units = upper.size() / 4 + 1;
    uint32_t sum = 0;
    for (unsigned char c : upper) sum += c;
    nameOffset[n] = names.size();
    const size_t at = names.size();
    names.resize(at + 4 + units * 4 + nodes_[n].name.size() + 1, 0);
    Put(names, at, units, 2);
    Put(names, at + 2, sum & 0xFFFF, 2);
    std::memcpy(names.data() + at + 4, upper.data(), upper.size());
    std::memcpy(names.data() + at + 4 + units * 4, nodes_[n].name.data(), nodes_[n].name.size());
  }

  // File data and file entries.
  std::vector<uint8_t> area;
  std::vector<uint8_t> files(fileOrder.size() * kFileEntrySize, 0);
  for (size_t i = 0; i < fileOrder.size(); ++i) {
    const Node &node = nodes_[fileOrder[i]];
    const size_t at = i * kFileEntrySize;
    Put(files, at, nameOffset[fileOrder[i]], 8);
    Put(files, at + 8, node.directory ? 0x10 : 0x20, 8);
    Put(files, at + 16, node.times.creation, 8);
    Put(files, at + 24, node.times.access, 8);
    Put(files, at + 32, node.times.lastWrite, 8);
    if (node.directory) {
      // This field is an offset into the directory entries for a folder, but an offset into the
      // file data area for a file.
      Put(files, at + 40, dirOffset[fileOrder[i]], 8);
      Put(files, at + 48, 0, 8);
      Put(files, at + 56, kNone, 8);
      Put(files, at + 64, kNone, 8);
      continue;
    }
    // Archive key, the file's name, then its folders from the innermost outward (not the root).
    std::string keyString = archiveKey + UpperName(node.name);
    // The file A/B/c.txt gets the archive key followed by "C.TXT", "B" and "A". Renaming a folder
    // therefore changes the key of every file below it.
    for (int d = node.parent; d > 0; d = nodes_[d].parent) keyString += UpperName(nodes_[d].name);
    keyString = keyString.substr(0, kFileKeyMax);
    uint64_t lzSize, huffmanSize;
    const std::vector<uint8_t> stored = StoredData(node, keyString, &lzSize, &huffmanSize);
    Put(files, at + 40, area.size(), 8);
    Put(files, at + 48, node.data.size(), 8);
    Put(files, at + 56, lzSize, 8);
    Put(files, at + 64, huffmanSize, 8);
    area.insert(area.end(), stored.begin(), stored.end());
  }

  // Directory entries.
  std::vector<uint8_t> dirs(dirOrder.size() * kDirEntrySize, 0);
  for (size_t i = 0; i < dirOrder.size(); ++i) {
    const Node &node = nodes_[dirOrder[i]];
    const size_t at = i * kDirEntrySize;
    Put(dirs, at, fileOffset[dirOrder[i]], 8);
    Put(dirs, at + 8, node.parent < 0 ? kNone : dirOffset[node.parent], 8);
    Put(dirs, at + 16, node.children.size(), 8);
    Put(dirs, at + 24, firstChild[dirOrder[i]], 8);
  }

  std::vector<uint8_t> table = names;
  table.insert(table.end(), files.begin(), files.end());
  table.insert(table.end(), dirs.begin(), dirs.end());
  std::vector<uint8_t> storedTable = table;
  if (options_.packTable) {
    const std::vector<uint8_t> lz = EncodeLZ(table.data(), table.size());
    storedTable = EncodeHuffman(lz.data(), lz.size());
  }
  // The key goes on after packing and starts at key byte 0. The header is added later and stays
  // readable without it.
  if (options_.keyed) XorQnaKey(storedTable.data(), storedTable.size(), DeriveQnaKey(archiveKey.data(), archiveKey.size()), 0);

  std::vector<uint8_t> out(kHeaderSize, 0);
  out[0] = 'Q';
  out[1] = 'N';
  Put(out, 2, 8, 2);
  // This is the size before packing, and the offsets written at 24 and 32 likewise count within
  // the unpacked table block.
  Put(out, 4, table.size(), 4);
  Put(out, 8, kHeaderSize, 8);
  Put(out, 16, kHeaderSize + area.size(), 8);
  Put(out, 24, names.size(), 8);
  Put(out, 32, names.size() + files.size(), 8);
  Put(out, 40, options_.codePage, 4);
  // The flags tell what is absent: keyed and packed gives 0, a plain table without a key gives 3.
  Put(out, 44, (options_.keyed ? 0u : 1u) | (options_.packTable ? 0u : 2u), 4);
  out[48] = options_.huffmanSpan;
  out.insert(out.end(), area.begin(), area.end());
  out.insert(out.end(), storedTable.begin(), storedTable.end());
  return out;
}

}  // namespace UqCodec
