#pragma once
// The lines of one KLEN read, kept once and compactly: the device's
// Windows-1251 bytes (one byte a character) back to back in large chunks
// that never move once written, and one 32-bit end offset per line within
// its chunk. A tape of a million lines takes little more than its own
// size, where a UTF-8 string per line took three times as much, and the
// save writes back exactly the bytes the device sent.
//
// Not synchronised: the window guards its list with its own lock.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class TKlenLines {
public:
    // Chunks grow from kFirstChunkBytes to kChunkBytes, so a short read
    // does not hold a megabyte; a longer line gets a chunk of its own size.
    static constexpr std::size_t kFirstChunkBytes = std::size_t{64} << 10;
    static constexpr std::size_t kChunkBytes = std::size_t{1} << 20;

    std::size_t size() const { return ends_.size(); }
    bool empty() const { return ends_.empty(); }
    void clear();

    // Appends one line given as the device's bytes (without its line end).
    void Add(std::string_view bytes);
    // Appends one line given as UTF-8, stored as its Windows-1251 bytes.
    void AddUtf8(std::string_view utf8);

    // The bytes of a line; valid until the list is cleared (chunks never
    // move). index < size().
    std::string_view Line(std::size_t index) const;
    // The bytes of the lines first .. last - 1 together, line ends not
    // counted.
    std::uint64_t TextBytes(std::size_t first, std::size_t last) const;
    // The longest of the lines first .. last - 1, in bytes (characters).
    std::size_t MaxLength(std::size_t first, std::size_t last) const;
    // Heap bytes held (chunks and offsets).
    std::size_t HeapBytes() const;

private:
    struct Chunk {
        std::unique_ptr<char[]> data;
        std::size_t capacity = 0;
        std::size_t used = 0;
        std::size_t firstLine = 0;   // index of its first line
        std::uint64_t base = 0;      // bytes of all earlier chunks' lines
    };
    std::size_t ChunkOf(std::size_t index) const;
    std::size_t StartOf(std::size_t chunk, std::size_t index) const {
        return index == chunks_[chunk].firstLine ? 0 : ends_[index - 1];
    }

    std::vector<Chunk> chunks_;
    std::vector<std::uint32_t> ends_;  // end of each line within its chunk
};
