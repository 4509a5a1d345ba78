// Quick answers to which literal keys may occur in a line: the byte-pair
// filter of single needles and the index over many patterns' keys.
#include "core/patterns/literal_index.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <new>
#include <string>
#include <vector>

#include "core/base/dynstr.h"
#include "core/base/state.h"

// Picks at most NEEDLE_PAIRS byte pairs of the needle for line_filter_admits to look up. A needle
// of 0 or 1 bytes keeps count 0, so every line admits it.
void needle_filter_make(NeedleFilter *filter, const char *needle, int length)
{
    int pairs = length - 1;
    filter->count = 0;
    if (pairs <= 0)
        return;
    int take = pairs < NEEDLE_PAIRS ? pairs : NEEDLE_PAIRS;
    // The pair starts are spread evenly from 0 to pairs-1. Example: a 20-byte needle has 19 pairs,
    // take is 8, and i = k*18/7 gives 0, 2, 5, 7, 10, 12, 15 and 18, the last being the pair of
    // bytes 18 and 19.
    for (int k = 0; k < take; k++) {
        // spread over the needle: the first pair, the last pair and between
        int i = take == 1 ? 0 : (int)((long)k * (pairs - 1) / (take - 1));
        filter->pairs[filter->count++] = (uint16_t)byte_pair_index((unsigned char)needle[i], (unsigned char)needle[i + 1]);
    }
}

// One static filter serves all callers, so the next call with other text overwrites what the
// returned pointer shows.
const LineFilter *line_filter_of(const char *text, int length)
{
    enum { CACHED_MAX = 1024 };
    static LineFilter filter;
    static char cached[CACHED_MAX];
    static int cached_length = -1;
    // With the same length and bytes as the cached line, the stamps are still those of this text.
    // cached_length starts at -1, so the first call never hits.
    if (length == cached_length && memcmp(text, cached, (size_t)length) == 0)
        return &filter;
    // Instead of clearing 4096 stamps for each line, each line stamps with a new generation. When
    // the byte counter wraps to 0 the table is cleared and counting restarts at 1, so a stamp left
    // 256 lines ago is not taken for a current one.
    if (++filter.generation == 0) {
        memset(filter.stamps, 0, sizeof filter.stamps);
        filter.generation = 1;
    }
    uint8_t generation = filter.generation;
    // byte_pair_index keeps only the low six bits of each byte, so different pairs can share a
    // stamp. The filter may therefore admit an absent needle, but never rejects one that is
    // present.
    for (int i = 0; i + 1 < length; i++)
        filter.stamps[byte_pair_index((unsigned char)text[i], (unsigned char)text[i + 1])] = generation;
    if (length <= CACHED_MAX) {
        // word by word: short copies are the common case here
        int i = 0;
        for (; i + 8 <= length; i += 8) {
            uint64_t w;
            memcpy(&w, text + i, 8);
            memcpy(cached + i, &w, 8);
        }
        for (; i < length; i++)
            cached[i] = text[i];
        cached_length = length;
    } else {
        // A longer line is not cached, and the old cache is dropped; otherwise a later call with
        // the earlier short text would hit while the stamps belong to this line.
        cached_length = -1;
    }
    return &filter;
}


namespace {

enum { GRAM = 4, FILTER_BITS = 16 };

struct GramSlot {
    uint32_t gram;
    int first;  // postings [first, first + count)
    int count;
};

// memcpy reads four bytes at any alignment. The byte order is the machine's, the same for keys at
// build time and for lines at search time.
uint32_t load_gram(const char *p)
{
    uint32_t g;
    memcpy(&g, p, sizeof g);
    return g;
}

// The filter uses the top FILTER_BITS bits of this product and the slot index uses the bits from 8
// up, so neither depends on the low bits alone.
uint32_t gram_hash(uint32_t g) { return g * 0x9E3779B1u; }

}  // namespace

// Built in two phases: literal_index_add collects keys, then literal_index_build files them and
// frees the key lists.
struct LiteralIndex {
    // before literal_index_build
    std::vector<std::string> keys;
    std::vector<int> key_ordinals;
    // built: 4-byte pieces in an open-addressing table with a bit filter
    std::vector<uint64_t> filter;
    std::vector<GramSlot> slots;
    uint32_t slot_mask = 0;
    std::vector<int> postings;
    // keys shorter than a piece, searched directly
    std::vector<std::string> short_keys;
    std::vector<int> short_ordinals;
    // de-duplication of ordinals within one search
    std::vector<unsigned> seen;
    // seen is indexed by ordinal and holds the epoch of the last search that reported it, so a
    // pattern found through several pieces of one line is reported once.
    unsigned epoch = 0;
};

LiteralIndex *literal_index_new(void)
{
    LiteralIndex *index = new (std::nothrow) LiteralIndex;
    if (!index)
        core_error = ERR_NO_MEMORY;
    return index;
}

void literal_index_free(LiteralIndex *index) { delete index; }

// seen grows to cover the largest ordinal, so collect can index it directly.
void literal_index_add(LiteralIndex *index, const char *key, int length, int ordinal)
{
    index->keys.emplace_back(key, (size_t)length);
    index->key_ordinals.push_back(ordinal);
    if ((size_t)ordinal >= index->seen.size())
        index->seen.resize((size_t)ordinal + 1, 0);
}

// Linear probing from the hashed start returns the slot that holds this piece or the first empty
// one. The loop ends because the build keeps the table at least twice as large as the number of
// filed keys.
static GramSlot *find_slot(LiteralIndex *index, uint32_t g)
{
    uint32_t i = (gram_hash(g) >> 8) & index->slot_mask;
    for (;;) {
        GramSlot &slot = index->slots[i];
        if (slot.count == 0 || slot.gram == g)
            return &slot;
        i = (i + 1) & index->slot_mask;
    }
}

// Example: if "hell" appears in three keys and "ello" only in "hello", then "hello" is filed under
// "ello", and a line reaches it only when "ello" occurs. A tie keeps the earliest piece.
void literal_index_build(LiteralIndex *index)
{
    // how many keys hold each piece, to file every key under its rarest one
    std::vector<uint32_t> grams;
    for (const std::string &k : index->keys)
        for (size_t i = 0; i + GRAM <= k.size(); i++)
            grams.push_back(load_gram(k.data() + i));
    std::sort(grams.begin(), grams.end());
    auto frequency = [&](uint32_t g) {
        auto range = std::equal_range(grams.begin(), grams.end(), g);
        return range.second - range.first;
    };
    std::vector<std::pair<uint32_t, int>> filed;  // piece, ordinal
    for (size_t k = 0; k < index->keys.size(); k++) {
        const std::string &key = index->keys[k];
        if (key.size() < GRAM) {
            index->short_keys.push_back(key);
            index->short_ordinals.push_back(index->key_ordinals[k]);
            continue;
        }
        uint32_t best = load_gram(key.data());
        long best_count = frequency(best);
        for (size_t i = 1; i + GRAM <= key.size(); i++) {
            uint32_t g = load_gram(key.data() + i);
            long count = frequency(g);
            if (count < best_count) {
                best = g;
                best_count = count;
            }
        }
        filed.push_back({best, index->key_ordinals[k]});
    }
    // Sorting brings equal pieces together, so each slot's postings form one contiguous run
    // [first, first + count) as the loop below appends them.
    std::sort(filed.begin(), filed.end());
    // The smallest power of two, from 16 up, that is at least twice the number of filed keys; for
    // example, 20 keys give 64 slots and a mask of 63.
    size_t capacity = 16;
    while (capacity < filed.size() * 2)
        capacity *= 2;
    index->slots.assign(capacity, GramSlot{0, 0, 0});
    index->slot_mask = (uint32_t)capacity - 1;
    // 65536 bits in 1024 words. A piece's bit is set only when its slot is first taken.
    index->filter.assign((1u << FILTER_BITS) / 64, 0);
    index->postings.clear();
    for (size_t i = 0; i < filed.size(); i++) {
        uint32_t g = filed[i].first;
        GramSlot *slot = find_slot(index, g);
        if (slot->count == 0) {
            slot->gram = g;
            slot->first = (int)index->postings.size();
            uint32_t bit = gram_hash(g) >> (32 - FILTER_BITS);
            index->filter[bit >> 6] |= 1ull << (bit & 63);
        }
        index->postings.push_back(filed[i].second);
        slot->count++;
    }
    index->keys.clear();
    index->keys.shrink_to_fit();
    index->key_ordinals.clear();
    index->key_ordinals.shrink_to_fit();
}

// Returns false only when growing `out` fails; the caller's buffer and count stay valid. The
// capacity grows 0, 64, 128 and so on.
static bool collect(LiteralIndex *index, int ordinal, int **out, int *capacity, int *found)
{
    if (index->seen[(size_t)ordinal] == index->epoch)
        return true;
    index->seen[(size_t)ordinal] = index->epoch;
    if (*found >= *capacity) {
        int grown = *capacity ? *capacity * 2 : 64;
        int *bigger = (int *)realloc(*out, sizeof(int) * (size_t)grown);
        if (!bigger)
            return false;
        *out = bigger;
        *capacity = grown;
    }
    (*out)[(*found)++] = ordinal;
    return true;
}

// A key that occurs in the text has its filed piece at some position, so scanning every 4-byte
// window reaches its slot; the filter bit skips most windows without probing the table.
int literal_index_search(LiteralIndex *index, const char *text, int length, int **out, int *capacity)
{
    // When the epoch wraps to 0, every seen mark is reset, so an old mark cannot equal the new
    // epoch.
    if (++index->epoch == 0) {
        std::fill(index->seen.begin(), index->seen.end(), 0u);
        index->epoch = 1;
    }
    int found = 0;
    if (!index->slots.empty()) {
        const uint64_t *filter = index->filter.data();
        for (int i = 0; i + GRAM <= length; i++) {
            uint32_t g = load_gram(text + i);
            uint32_t bit = gram_hash(g) >> (32 - FILTER_BITS);
            if (!(filter[bit >> 6] & (1ull << (bit & 63))))
                continue;
            GramSlot *slot = find_slot(index, g);
            for (int k = 0; k < slot->count; k++)
                if (!collect(index, index->postings[(size_t)(slot->first + k)], out, capacity, &found))
                    return found;
        }
    }
    // Keys under four bytes have no piece, so they are searched for in full.
    for (size_t k = 0; k < index->short_keys.size(); k++) {
        const std::string &key = index->short_keys[k];
        if (bytes_find(text, length, key.data(), (int)key.size()) >= 0 &&
            !collect(index, index->short_ordinals[k], out, capacity, &found))
            return found;
    }
    return found;
}

