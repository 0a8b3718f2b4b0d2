// The layout of a UTF container file, as the game's own files have it.
//
//   header (56 bytes)
//     0  char[4] "UTF "            4  u32 version 0x101
//     8  u32 node block offset    12  u32 node block size (44 bytes a record)
//    16  u32 unused (0)           20  u32 record size (44)
//    24  u32 string block offset  28  u32 string block size   32  u32 string bytes used
//    36  u32 data block offset    40  8 bytes unused (0)      48  8 bytes time stamp (the game's: a FILETIME)
//   node record (44 bytes)
//     0  u32 next sibling (offset in the node block, 0 = none)
//     4  u32 name (offset in the string block)
//     8  u32 flags: 0x80 leaf, 0x10 folder      12  u32 unused (0)
//    16  u32 folder: first child (offset in the node block); leaf: data offset in the data block
//    20  u32 leaf: bytes allocated (the size rounded up to 4)   24  u32 leaf: data size
//    28  u32 leaf: uncompressed size (the data size)            32  3 x u32 time stamps
//   string block: NUL-terminated names, each distinct name once (the game's begin with an empty one)
//   data block: each leaf's data, 4-aligned
#pragma once

#include <cstdint>

constexpr char kUTFSignature[4] = {'U', 'T', 'F', ' '};
constexpr uint32_t kUTFVersion = 0x101;
constexpr uint32_t kUTFHeaderSize = 56;

// Header fields.
constexpr uint32_t kUTFHeaderVersion = 4;
constexpr uint32_t kUTFHeaderNodeBlock = 8;
constexpr uint32_t kUTFHeaderNodeBlockSize = 12;
constexpr uint32_t kUTFHeaderRecordSize = 20;
constexpr uint32_t kUTFHeaderStringBlock = 24;
constexpr uint32_t kUTFHeaderStringBlockSize = 28;
constexpr uint32_t kUTFHeaderStringBytesUsed = 32;
constexpr uint32_t kUTFHeaderDataBlock = 36;
// The header's fields that a reader needs end here.
constexpr uint32_t kUTFHeaderReadSize = kUTFHeaderDataBlock + 4;

// Node records.
constexpr uint32_t kUTFRecordSize = 44;
constexpr uint32_t kUTFRecordNext = 0;
constexpr uint32_t kUTFRecordName = 4;
constexpr uint32_t kUTFRecordFlags = 8;
constexpr uint32_t kUTFRecordLink = 16; // first child or data offset
constexpr uint32_t kUTFRecordAllocated = 20;
constexpr uint32_t kUTFRecordDataSize = 24;
constexpr uint32_t kUTFRecordUncompressedSize = 28;

constexpr uint32_t kUTFLeafFlag = 0x80;
constexpr uint32_t kUTFFolderFlag = 0x10;

// Data (and the string block's size) is aligned to this.
constexpr uint32_t kUTFAlignment = 4;
