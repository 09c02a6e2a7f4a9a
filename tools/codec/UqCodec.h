// Encoders for the library's own packed formats (LZ stream, Huffman stream, size-prefixed Base64 text).
// The library only decodes; these build shader packs at build time and test fixtures.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace UqCodec {

// LZ stream: 9-byte header (decoded size, stream size, escape byte) then tokens.
// maxChain bounds the match search per position (higher packs tighter, slower).
std::vector<uint8_t> EncodeLZ(const uint8_t *data, size_t size, int maxChain = 64);

// Huffman stream: bit header (decoded size, coded size, 256 delta-coded 16-bit weights) then the code
// bits, lowest bit first. weights: 256 values to use instead of the byte counts (tests give odd
// shapes: all equal, zero, very deep trees); any weights give a decodable stream.
std::vector<uint8_t> EncodeHuffman(const uint8_t *data, size_t size, const uint16_t *weights = nullptr);

// Base64 text led by 6 characters of the 4-byte little-endian decoded size, without fill characters.
std::string EncodeBase64(const uint8_t *data, size_t size);

}  // namespace UqCodec
