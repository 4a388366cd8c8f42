/*
 * Stores lines as byte strings (AddUtf8 converts to CP1251 first), packed end to end in a list of
 * chunks, with one 32-bit end offset per line counted from its chunk's start. Each chunk records
 * its first line's index and its base, the line bytes held in the chunks before it. A line never
 * spans chunks, and a chunk's buffer is not moved when the list grows, so views from Line point
 * into the buffers until clear. Line, TextBytes and MaxLength find a line's chunk by binary search
 * on the first-line indices.
 */
#include "shell/KlenLines.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "platform/Cp1251.h"

void TKlenLines::clear() {
    chunks_.clear();
    // shrink_to_fit gives the memory back, which HeapBytes then reflects.
    chunks_.shrink_to_fit();
    ends_.clear();
    ends_.shrink_to_fit();
}

void TKlenLines::Add(std::string_view bytes) {
    // A line longer than an offset can address cannot come from a real
    // device; refusing it keeps every offset exact.
    if (bytes.size() > std::numeric_limits<std::uint32_t>::max()) throw std::length_error("KLEN line too long");
    // A new chunk starts when none exists or the line does not fit in the free space of the last
    // one.
    if (chunks_.empty() || chunks_.back().capacity - chunks_.back().used < bytes.size()) {
        Chunk c;
        // Each chunk doubles the last one's capacity up to kChunkBytes, so a 1000-byte chunk is
        // followed by a 2000-byte one unless kChunkBytes is smaller.
        const std::size_t grown = chunks_.empty() ? kFirstChunkBytes : std::min(kChunkBytes, chunks_.back().capacity * 2);
        // A line longer than that gets a chunk of exactly its size.
        c.capacity = std::max(grown, bytes.size());
        c.data.reset(new char[c.capacity]);  // left uninitialised: written before it is read
        c.firstLine = ends_.size();
        // Adds only the used bytes, not the unused tail, so bases count line bytes alone and
        // TextBytes differences stay exact.
        if (!chunks_.empty()) c.base = chunks_.back().base + chunks_.back().used;
        chunks_.push_back(std::move(c));
    }
    Chunk& c = chunks_.back();
    if (!bytes.empty()) std::memcpy(c.data.get() + c.used, bytes.data(), bytes.size());
    c.used += bytes.size();
    ends_.push_back(static_cast<std::uint32_t>(c.used));
}

void TKlenLines::AddUtf8(std::string_view utf8) { Add(platform::Utf8ToCp1251(utf8)); }

std::size_t TKlenLines::ChunkOf(std::size_t index) const {
    const auto it = std::upper_bound(chunks_.begin(), chunks_.end(), index,
                                     [](std::size_t i, const Chunk& c) { return i < c.firstLine; });
    return static_cast<std::size_t>(it - chunks_.begin()) - 1;
}

std::string_view TKlenLines::Line(std::size_t index) const {
    const std::size_t c = ChunkOf(index);
    const std::size_t start = StartOf(c, index);
    return {chunks_[c].data.get() + start, ends_[index] - start};
}

std::uint64_t TKlenLines::TextBytes(std::size_t first, std::size_t last) const {
    // The range is half-open and clamped to the stored lines.
    last = std::min(last, size());
    if (first >= last) return 0;
    const std::size_t cf = ChunkOf(first);
    const std::size_t cl = ChunkOf(last - 1);
    // Bases turn offsets into positions in the whole text: start 10 in a chunk with base 0 and end
    // 50 in one with base 4000 give 4040.
    return (chunks_[cl].base + ends_[last - 1]) - (chunks_[cf].base + StartOf(cf, first));
}

std::size_t TKlenLines::MaxLength(std::size_t first, std::size_t last) const {
    last = std::min(last, size());
    std::size_t longest = 0;
    if (first >= last) return 0;
    std::size_t c = ChunkOf(first);
    for (std::size_t i = first; i < last; ++i) {
        while (c + 1 < chunks_.size() && chunks_[c + 1].firstLine <= i) ++c;
        longest = std::max<std::size_t>(longest, ends_[i] - StartOf(c, i));
    }
    return longest;
}

std::size_t TKlenLines::HeapBytes() const {
    // Counts the reserved capacity of both vectors and each chunk's whole buffer, used or not.
    std::size_t bytes = chunks_.capacity() * sizeof(Chunk) + ends_.capacity() * sizeof(std::uint32_t);
    for (const Chunk& c : chunks_) bytes += c.capacity;
    return bytes;
}
