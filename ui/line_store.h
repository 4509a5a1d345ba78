// Finished output lines, packed for a long scrollback: each line is its
// UTF-8 text followed by its style runs, written into large shared arenas,
// and indexed by a ring of small fixed records. A million 80-column lines
// cost about 140 bytes each instead of two heap blocks per line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ui/cell.h"
#include "ui/ring_buffer.h"

struct Run {
    uint32_t start;   // byte offset into the line's text
    uint32_t length;  // in bytes
    Colour fg;
    Colour bg;
    uint8_t attr;
};

// A run as stored: its end offset (a line holds at most 65536 cells, so at
// most 262144 bytes, which fits 24 bits) shares a word with the attributes.
struct PackedRun {
    Colour fg;
    Colour bg;
    uint32_t end_attr;

    uint32_t end() const { return end_attr & 0xFFFFFFu; }
    uint8_t attr() const { return static_cast<uint8_t>(end_attr >> 24); }
};

// A read-only view of one line; valid until the scrollback next changes
// (for a packed line, see LineStore::UNPACKED_SLOTS).
struct Line {
    std::string_view text;
    const PackedRun *packed = nullptr;
    uint32_t run_count = 0;
    bool ascii = true;  // every byte below 0x80

    Run run(size_t k) const {
        uint32_t start = k ? packed[k - 1].end() : 0;
        const PackedRun &p = packed[k];
        return Run{start, p.end() - start, p.fg, p.bg, p.attr()};
    }
    // Index of the run holding byte offset `offset` (the last run for the end).
    size_t run_at(uint32_t offset) const;
};

// Turns cells into UTF-8 text and merged runs. `text` must have room for
// 4 bytes per cell; returns the number of text bytes written. `ascii`
// reports whether every code point was below 0x80.
size_t compile_cells(const Cell *cells, size_t n, char *text, std::vector<PackedRun> &runs,
                     bool &ascii);

class LineStore {
public:
    LineStore() = default;
    LineStore(const LineStore &) = delete;
    LineStore &operator=(const LineStore &) = delete;

    size_t size() const { return records_.size(); }
    Line operator[](size_t i) const;

    // With pack_blanks, every stretch of at least PACKED_BLANKS spaces is
    // stored as its length alone (see Record).
    void push_cells(const Cell *cells, size_t n, bool pack_blanks = false);
    void pop_front();
    void clear();

    // Bytes held by arenas and the index (the scrollback's byte budget and
    // the memory benchmark). Constant time.
    size_t memory_used() const;

    // A jump to a far column pads a line with thousands of blanks from a few
    // bytes of input; stored as text, a flood of such lines would cost the
    // store a column of text each.
    static constexpr size_t PACKED_BLANKS = 64;
    // A packed line is read back through one of this many buffers, reused
    // in turn: its view lasts until the store changes or until as many other
    // packed lines have been read (the readers hold one line at a time).
    static constexpr size_t UNPACKED_SLOTS = 8;

private:
    // The stored text of a packed line lacks its long stretches of spaces;
    // after its runs (whose offsets count the spaces) come a count and the
    // stretches, each as its byte offset in the whole text and its length.
    struct Blanks {
        uint32_t at;
        uint32_t length;
    };
    static constexpr uint32_t RECORD_ASCII = 0x80000000u;
    static constexpr uint32_t RECORD_PACKED = 0x40000000u;
    struct Record {
        const char *data;     // text, then the runs at the next 4-byte boundary
        uint32_t text_len;    // bytes stored
        uint32_t runs_ascii;  // run count in the low 30 bits, then the packed and ascii flags
    };
    struct Unpacked {
        const char *data = nullptr;  // the record it was made from
        std::string text;
    };
    struct Arena {
        std::unique_ptr<char[]> mem;
        size_t used;
        size_t capacity;
        size_t lines;  // lines still stored in it
    };

    char *reserve(size_t bytes);
    void clear_arenas();
    bool push_packed(const Cell *cells, size_t n);
    void add_record(const char *text, size_t text_len, const char *end, uint32_t flags);
    std::string_view unpack(const Record &r, const PackedRun *runs, uint32_t run_count) const;
    void forget_unpacked();

    RingBuffer<Record> records_;
    std::deque<Arena> arenas_;  // oldest first; only the last one grows
    size_t arena_bytes_ = 0;    // capacity of every arena
    std::vector<PackedRun> scratch_runs_;
    std::vector<char> scratch_text_;
    std::vector<Blanks> scratch_blanks_;
    mutable Unpacked unpacked_[UNPACKED_SLOTS];
    mutable size_t unpacked_next_ = 0;
};
