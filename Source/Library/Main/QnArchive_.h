// Quenra archive format (QNA) and its decoders: LZ, Huffman and size-prefixed Base64.
#pragma once

#include <cstddef>
#include <cstdint>

// Each decoder given a null destination returns the decoded size read from the stream's header;
// given a destination it decodes into it and returns the decoded size again. A damaged stream
// (truncated, a match reaching before the output, an output larger than the destination) returns -1
// without reading or writing outside the buffers.
int64_t Archive_DecodeLZ(const void *source, size_t sourceSize, void *destination, size_t destinationSize);

// text: Base64 characters, textLength of them. Decoding in place (destination == text) is allowed.
int64_t Archive_DecodeBase64(const char *text, size_t textLength, void *destination, size_t destinationSize);
