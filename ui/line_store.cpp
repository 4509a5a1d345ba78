/*
 * Packs each finished line into the last of a queue of byte arenas as its UTF-8 text, padding to a
 * 4-byte boundary, its style runs and, for a packed line, a stretch count and the stretches. A
 * Record in the ring keeps the text pointer, the stored length, the run count and two flags.
 * push_cells compiles cells straight into the arena or through scratch buffers. reserve finds room
 * without claiming it, and add_record claims it, so each reserve must be followed by add_record
 * before the next one. Lines leave only from the front, an arena is freed when its last line goes,
 * and operator[] rebuilds packed lines into a small round-robin cache that every change to the
 * store empties.
 */
#include "ui/line_store.h"

#include <algorithm>
#include <cstring>

namespace {

// Big enough that arena bookkeeping is noise, small enough that the one
// partly dropped arena at the front wastes little.
constexpr size_t ARENA_BYTES = size_t(1) << 20;
// Lines whose worst case needs more than this are compiled aside first.
constexpr size_t LONG_LINE_BYTES = ARENA_BYTES / 16;

// Writes 1 to 4 bytes without checking cp; U+00E9, for example, gives 0xC3 0xA9, and every value
// from 0x10000 up takes the four-byte form.
size_t encode_utf8(uint32_t cp, char *out) {
    if (cp < 0x80) {
        out[0] = static_cast<char>(cp);
        return 1;
    }
    if (cp < 0x800) {
        out[0] = static_cast<char>(0xC0 | (cp >> 6));
        out[1] = static_cast<char>(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (cp >> 12));
        out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (cp & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (cp >> 18));
    out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (cp & 0x3F));
    return 4;
}

// The byte count encode_utf8 would write, used to measure offsets without encoding.
inline uint32_t utf8_length(uint32_t cp) { return cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4; }

inline bool same_style(const Cell &a, const Cell &b) {
    return a.fg == b.fg && a.bg == b.bg && a.attr == b.attr;
}

// Runs follow the text at the next 4-byte boundary of the address.
inline const char *runs_after(const char *text_end) {
    // Rounds up by at most 3 bytes, which is why every reservation adds 3.
    uintptr_t p = reinterpret_cast<uintptr_t>(text_end);
    return reinterpret_cast<const char *>((p + 3) & ~uintptr_t(3));
}

}  // namespace

// Binary search for the first run whose end lies past offset. With run ends 3, 7 and 10, offset 6
// gives 1 and offset 7 gives 2, because a run's end belongs to the next run; offset 10 or more
// gives the last run, 2, and a line without runs gives 0.
size_t Line::run_at(uint32_t offset) const {
    size_t lo = 0, hi = run_count;
    while (lo < hi) {
        size_t mid = (lo + hi) / 2;
        if (packed[mid].end() > offset)
            hi = mid;
        else
            lo = mid + 1;
    }
    return lo < run_count ? lo : (run_count ? run_count - 1 : 0);
}

// A run grows while the next cell's colours and attribute equal those of the run's first cell, and
// it stores its cumulative end. OR-ing every code point into seen makes the ascii test a single
// compare. With n of 0 nothing is written, no run is made and ascii is true.
size_t compile_cells(const Cell *cells, size_t n, char *text, std::vector<PackedRun> &runs,
                     bool &ascii) {
    runs.clear();
    char *out = text;
    uint32_t seen = 0;
    size_t i = 0;
    while (i < n) {
        const Cell &first = cells[i];
        size_t j = i;
        do {
            uint32_t cp = cells[j].cp;
            seen |= cp;
            if (cp < 0x80)
                *out++ = static_cast<char>(cp);
            else
                out += encode_utf8(cp, out);
            ++j;
        } while (j < n && same_style(cells[j], first));
        runs.push_back(PackedRun{first.fg, first.bg,
                                 static_cast<uint32_t>(out - text) | (uint32_t(first.attr) << 24)});
        i = j;
    }
    ascii = seen < 0x80;
    return static_cast<size_t>(out - text);
}

// Masking off both flags leaves the run count. For a packed line the stored bytes lack the blanks,
// so the whole text comes from unpack.
Line LineStore::operator[](size_t i) const {
    const Record &r = records_[i];
    Line line;
    line.run_count = r.runs_ascii & ~(RECORD_ASCII | RECORD_PACKED);
    line.ascii = (r.runs_ascii & RECORD_ASCII) != 0;
    line.packed = reinterpret_cast<const PackedRun *>(runs_after(r.data + r.text_len));
    if (r.runs_ascii & RECORD_PACKED)
        line.text = unpack(r, line.packed, line.run_count);
    else
        line.text = std::string_view(r.data, r.text_len);
    return line;
}

// The whole text of a packed line, in the slot that already holds it or
// else in the next one in turn.
std::string_view LineStore::unpack(const Record &r, const PackedRun *runs,
                                   uint32_t run_count) const {
    // Matched by record address, so the cache must be emptied whenever an arena is freed or
    // rewound, because a new line can then get the same address.
    for (const Unpacked &u : unpacked_)
        if (u.data == r.data)
            return u.text;
    Unpacked &u = unpacked_[unpacked_next_];
    unpacked_next_ = (unpacked_next_ + 1) % UNPACKED_SLOTS;
    const char *tail = reinterpret_cast<const char *>(runs + run_count);
    uint32_t count;
    std::memcpy(&count, tail, sizeof count);
    const Blanks *blanks = reinterpret_cast<const Blanks *>(tail + sizeof count);
    u.data = r.data;
    u.text.clear();
    const char *stored = r.data;
    // Each at counts bytes of the whole text, and u.text already holds exactly the whole text
    // before it, so at minus its size is how many stored bytes come first. For a stretch at 2 of
    // length 70 over the stored text abc, this copies ab and adds 70 spaces, and the tail then
    // appends c.
    for (uint32_t k = 0; k < count; ++k) {
        size_t before = blanks[k].at - u.text.size();
        u.text.append(stored, before);
        stored += before;
        u.text.append(blanks[k].length, ' ');
    }
    u.text.append(stored, static_cast<size_t>(r.data + r.text_len - stored));
    return u.text;
}

void LineStore::forget_unpacked() {
    for (Unpacked &u : unpacked_)
        u.data = nullptr;
}

// Leaves used alone, so add_record must claim the space before the next reserve. A line larger
// than ARENA_BYTES gets an arena of its own size.
char *LineStore::reserve(size_t bytes) {
    if (!arenas_.empty()) {
        Arena &last = arenas_.back();
        if (last.capacity - last.used >= bytes)
            return last.mem.get() + last.used;
        // An arena whose lines were all dropped is the only one left; replace it.
        if (last.lines == 0)
            clear_arenas();
    }
    size_t capacity = std::max(ARENA_BYTES, bytes);
    arenas_.push_back(Arena{std::unique_ptr<char[]>(new char[capacity]), 0, capacity, 0});
    arena_bytes_ += capacity;
    return arenas_.back().mem.get();
}

void LineStore::push_cells(const Cell *cells, size_t n, bool pack_blanks) {
    forget_unpacked();
    if (pack_blanks && n >= PACKED_BLANKS && push_packed(cells, n))
        return;
    // Worst case: 4 text bytes and one run per cell, plus alignment.
    size_t worst = n * 4 + 3 + n * sizeof(PackedRun);
    bool ascii = true;
    char *text;
    size_t text_len;
    const Arena *last = arenas_.empty() ? nullptr : &arenas_.back();
    // A short line compiles straight into the arena, and so does a long one when the current arena
    // already has room for its worst case.
    if (worst <= LONG_LINE_BYTES || (last && last->capacity - last->used >= worst)) {
        text = reserve(worst);
        text_len = compile_cells(cells, n, text, scratch_runs_, ascii);
    } else {
        // A long line reserving its worst case would leave most of a fresh
        // arena empty behind it, and a flood of endless lines would then
        // cost an arena each: compile it aside and take only what it needs.
        scratch_text_.resize(n * 4);
        text_len = compile_cells(cells, n, scratch_text_.data(), scratch_runs_, ascii);
        text = reserve(text_len + 3 + scratch_runs_.size() * sizeof(PackedRun));
        std::memcpy(text, scratch_text_.data(), text_len);
    }
    char *runs = const_cast<char *>(runs_after(text + text_len));
    size_t runs_bytes = scratch_runs_.size() * sizeof(PackedRun);
    if (runs_bytes)
        std::memcpy(runs, scratch_runs_.data(), runs_bytes);

    // add_record takes the run count from scratch_runs_, so it must still hold this line's runs
    // here.
    add_record(text, text_len, runs + runs_bytes, ascii ? RECORD_ASCII : 0);
}

// Stores the line without its long stretches of spaces; false (and nothing
// stored) if it has none.
bool LineStore::push_packed(const Cell *cells, size_t n) {
    scratch_blanks_.clear();
    uint32_t offset = 0;
    size_t removed = 0;
    // offset counts bytes of the whole UTF-8 text, one per space, so at matches compile_cells'
    // output. For example, 10 letters, 100 spaces and a y give the stretch {10, 100}, with removed
    // 100, whole 111 and text_len 11.
    for (size_t i = 0; i < n;) {
        if (cells[i].cp != 0x20) {
            offset += utf8_length(cells[i].cp);
            ++i;
            continue;
        }
        size_t j = i;
        while (j < n && cells[j].cp == 0x20)
            ++j;
        if (j - i >= PACKED_BLANKS) {
            scratch_blanks_.push_back(Blanks{offset, static_cast<uint32_t>(j - i)});
            removed += j - i;
        }
        offset += static_cast<uint32_t>(j - i);
        i = j;
    }
    if (scratch_blanks_.empty())
        return false;

    bool ascii = true;
    scratch_text_.resize(n * 4);
    size_t whole = compile_cells(cells, n, scratch_text_.data(), scratch_runs_, ascii);
    size_t text_len = whole - removed;
    size_t runs_bytes = scratch_runs_.size() * sizeof(PackedRun);
    uint32_t count = static_cast<uint32_t>(scratch_blanks_.size());
    size_t blanks_bytes = count * sizeof(Blanks);
    // The text, padding, runs, count and stretches, in the order unpack reads them.
    char *text = reserve(text_len + 3 + runs_bytes + sizeof count + blanks_bytes);
    char *out = text;
    size_t from = 0;
    for (const Blanks &b : scratch_blanks_) {
        std::memcpy(out, scratch_text_.data() + from, b.at - from);
        out += b.at - from;
        from = b.at + b.length;
    }
    std::memcpy(out, scratch_text_.data() + from, whole - from);
    char *runs = const_cast<char *>(runs_after(text + text_len));
    std::memcpy(runs, scratch_runs_.data(), runs_bytes);
    std::memcpy(runs + runs_bytes, &count, sizeof count);
    std::memcpy(runs + runs_bytes + sizeof count, scratch_blanks_.data(), blanks_bytes);
    add_record(text, text_len, runs + runs_bytes + sizeof count + blanks_bytes,
               RECORD_PACKED | (ascii ? RECORD_ASCII : 0));
    return true;
}

// The line whose bytes run from text to end in the last arena.
void LineStore::add_record(const char *text, size_t text_len, const char *end, uint32_t flags) {
    Arena &arena = arenas_.back();
    // used moves to end, so end must lie in the last arena, where reserve put the bytes.
    arena.used = static_cast<size_t>(end - arena.mem.get());
    arena.lines++;
    uint32_t runs_ascii = static_cast<uint32_t>(scratch_runs_.size()) | flags;
    records_.push_back(Record{text, static_cast<uint32_t>(text_len), runs_ascii});
}

// Lines leave in the order they came, so the oldest line lies in the front arena. While newer
// arenas exist an emptied front arena is freed; a lone arena is rewound instead, which reuses
// addresses.
void LineStore::pop_front() {
    forget_unpacked();
    records_.pop_front();
    Arena &front = arenas_.front();
    if (--front.lines == 0) {
        if (arenas_.size() > 1) {
            arena_bytes_ -= front.capacity;
            arenas_.pop_front();
        } else {
            front.used = 0;
        }
    }
}

void LineStore::clear_arenas() {
    arenas_.clear();
    arena_bytes_ = 0;
}

void LineStore::clear() {
    forget_unpacked();
    records_.clear();
    clear_arenas();
}

// Counts arena capacity rather than bytes used, so it stays constant-time.
size_t LineStore::memory_used() const { return records_.capacity_bytes() + arena_bytes_; }
