/*
 * Checks the counted byte string of the core. Each string carries a header twelve bytes before its
 * bytes, with length, capacity and a signature. The tests cover the capacity chosen as a string
 * grows or is copied, the ceiling set by dynstr_limit, and the error left in core_error when it is
 * passed. They also cover null standing for the empty string, bytes that include NULs,
 * self-overlapping copies, and the byte search helpers.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/base/dynstr.h"
#include "core/base/state.h"

namespace {

// Both globals are cleared before and after each test so that a limit or error set by one test
// cannot change what the next one sees.
struct DynStrTest : ::testing::Test {
    void SetUp() override
    {
        core_error = 0;
        dynstr_limit = 0;
    }
    void TearDown() override { dynstr_limit = 0; }
};

// Takes dynstr_len bytes rather than stopping at the first NUL, so embedded NULs survive the
// comparison; a null string gives the empty std::string.
std::string bytes(const char *s) { return std::string(s ? s : "", (size_t)dynstr_len(s)); }

TEST_F(DynStrTest, HeaderSitsBeforeTheBytes)
{
    DynStr s = dynstr_copy_text(nullptr, "abc");
    // The header is read back by stepping twelve bytes back from the text pointer, the layout the
    // string functions rely on.
    DynStrHeader *h = (DynStrHeader *)(void *)(s - 12);
    EXPECT_EQ(h->length, 3);
    // Three bytes still get 99, the smallest capacity a short text receives when no limit applies.
    EXPECT_EQ(h->capacity, 99);
    EXPECT_EQ(h->signature, 91887u);
    EXPECT_EQ(s[3], 0);
    dynstr_free(s);
}

TEST_F(DynStrTest, GrowthFollowsTheCapacityRule)
{
    // Needs up to 48 get 99, and 49 gets 49 + 99 = 148. 101375 also gets its need plus 99, but
    // from 101376 the capacity is half again the need: 101376 × 1.5 = 152064 and 200000 × 1.5 =
    // 300000.
    struct Case {
        int need;
        int capacity;
    } cases[] = {
        {1, 99}, {48, 99}, {49, 148}, {101375, 101474}, {101376, 152064}, {200000, 300000},
    };
    for (const Case &c : cases) {
        DynStr s = dynstr_set_length(nullptr, c.need);
        EXPECT_EQ(dynstr_capacity(s), c.capacity) << "need " << c.need;
        EXPECT_EQ(dynstr_len(s), c.need);
        dynstr_free(s);
    }
}

// A megabyte built a byte at a time moves to a new block a few dozen
// times, not once per byte past 100 KB.
TEST_F(DynStrTest, LongTextsGrowByHalfAgain)
{
    DynStr s = nullptr;
    int moves = 0, capacity = 0;
    // A move is counted each time the capacity changes, which is when the string must have moved
    // to a new block.
    for (int i = 0; i < (1 << 20); i++) {
        s = dynstr_append_bytes(s, "x", 1);
        if (dynstr_capacity(s) != capacity) {
            capacity = dynstr_capacity(s);
            moves++;
        }
    }
    EXPECT_EQ(dynstr_len(s), 1 << 20);
    EXPECT_LT(moves, 1100);  // 1024 steps of 99 bytes to 100 KB, then a few
    dynstr_free(s);
}

// 300 bytes still fill at least a quarter of 1000 (250), so the block is kept. 10 bytes fall below
// a quarter, so the copy gives the block back and takes the 99 a short text gets.
TEST_F(DynStrTest, CopyGivesMemoryBackBelowAQuarter)
{
    DynStr s = dynstr_new(1000);
    std::string ten(10, 'x'), three_hundred(300, 'y');
    s = dynstr_copy_bytes(s, three_hundred.data(), 300);
    EXPECT_EQ(dynstr_capacity(s), 1000);
    s = dynstr_copy_bytes(s, ten.data(), 10);
    EXPECT_EQ(dynstr_capacity(s), 99);
    EXPECT_EQ(bytes(s), ten);
    dynstr_free(s);
}

// Unlike a copy, these only ever grow the block: 5 then 5 more bytes stay in the original 1000.
TEST_F(DynStrTest, ExtendAndSetLengthNeverShrink)
{
    DynStr s = dynstr_new(1000);
    s = dynstr_set_length(s, 5);
    EXPECT_EQ(dynstr_capacity(s), 1000);
    s = dynstr_extend(s, 5);
    EXPECT_EQ(dynstr_capacity(s), 1000);
    EXPECT_EQ(dynstr_len(s), 10);
    dynstr_free(s);
}

// With a limit of 1000, a 1001-byte copy fails. It sets ERR_TOO_LONG and hands back the same
// pointer with "old" intact, so a caller that assigns the result keeps a valid string.
TEST_F(DynStrTest, LimitRefusesLongerTextAndKeepsTheOld)
{
    dynstr_limit = 1000;
    DynStr s = dynstr_copy_text(nullptr, "old");
    std::string big(1001, 'z');
    DynStr t = dynstr_copy_bytes(s, big.data(), 1001);
    EXPECT_EQ(core_error, ERR_TOO_LONG);
    EXPECT_EQ(t, s);
    EXPECT_EQ(bytes(t), "old");
    core_error = 0;
    // Exactly the limit is allowed, and the capacity is held to the limit instead of getting the
    // usual 99 on top.
    t = dynstr_copy_bytes(t, big.data(), 1000);
    EXPECT_EQ(core_error, 0);
    EXPECT_EQ(dynstr_capacity(t), 1000);  // capped at the limit
    EXPECT_EQ(dynstr_new(1001), nullptr);
    EXPECT_EQ(core_error, ERR_TOO_LONG);
    dynstr_free(t);
}

// A limit below the usual minimum of 99 wins, so even three bytes get only 50.
TEST_F(DynStrTest, ShortStringsUnderASmallLimitGetTheLimit)
{
    dynstr_limit = 50;
    DynStr s = dynstr_copy_text(nullptr, "abc");
    EXPECT_EQ(dynstr_capacity(s), 50);
    dynstr_free(s);
}

// The source lies inside the block that is being reallocated, yet the text still doubles each
// round: 10 × 2⁶ = 640.
TEST_F(DynStrTest, SelfCopyAndSelfAppendSurviveTheMove)
{
    DynStr s = dynstr_copy_text(nullptr, "0123456789");
    for (int i = 0; i < 6; i++)
        s = dynstr_append_bytes(s, s, dynstr_len(s));  // forces reallocation
    EXPECT_EQ(dynstr_len(s), 640);
    EXPECT_EQ(std::string(s, 20), "01234567890123456789");
    // The copy here takes its bytes from inside the destination itself.
    s = dynstr_copy_bytes(s, s + 5, 5);
    EXPECT_EQ(bytes(s), "56789");
    dynstr_free(s);
}

// Null is the empty string throughout: its length is 0, freeing it does nothing, and creating zero
// bytes or duplicating null returns null.
TEST_F(DynStrTest, NullIsTheEmptyString)
{
    EXPECT_EQ(dynstr_len(nullptr), 0);
    EXPECT_EQ(dynstr_new(0), nullptr);
    EXPECT_EQ(dynstr_dup(nullptr), nullptr);
    dynstr_free(nullptr);
    DynStr s = dynstr_append(nullptr, nullptr);
    EXPECT_EQ(s, nullptr);
    // Starting from null still allocates the requested capacity, here 10 with length 0.
    DynStr c = dynstr_dup_capacity(nullptr, 10);
    EXPECT_EQ(dynstr_len(c), 0);
    EXPECT_EQ(dynstr_capacity(c), 10);
    dynstr_free(c);
}

TEST_F(DynStrTest, BytesMayHoldNuls)
{
    DynStr s = dynstr_copy_bytes(nullptr, "a\0b", 3);
    EXPECT_EQ(dynstr_len(s), 3);
    EXPECT_EQ(bytes(s), std::string("a\0b", 3));
    DynStr d = dynstr_dup(s);
    EXPECT_EQ(bytes(d), std::string("a\0b", 3));
    // A duplicate gets a capacity equal to its length, here 3, not the minimum of 99 that a copy
    // gets.
    EXPECT_EQ(dynstr_capacity(d), 3);
    dynstr_free(s);
    dynstr_free(d);
}

// dynstr_free checks the signature in the header first, so a block whose signature does not match
// is left untouched.
TEST_F(DynStrTest, FreeLeavesForeignBlocksAlone)
{
    // A block that does not carry the signature is not ours to free.
    struct {
        DynStrHeader h;
        char data[8];
    } foreign = {{3, 7, 12345}, "abc"};
    dynstr_free(foreign.data);
    EXPECT_EQ(foreign.h.signature, 12345u);
}

TEST_F(DynStrTest, CompareOrdersLikeTheCore)
{
    DynStr empty = dynstr_new(10);
    DynStr ab = dynstr_copy_text(nullptr, "ab");
    DynStr abc = dynstr_copy_text(nullptr, "abc");
    // These cases fix the results when one or both sides are null.
    EXPECT_EQ(dynstr_compare(nullptr, empty), 0);
    EXPECT_EQ(dynstr_compare(empty, nullptr), 1);
    EXPECT_EQ(dynstr_compare(nullptr, nullptr), 0);
    // Shorter texts order before longer ones that start with them, and an empty string orders
    // before any text.
    EXPECT_LT(dynstr_compare(ab, abc), 0);
    EXPECT_GT(dynstr_compare(abc, ab), 0);
    EXPECT_LT(dynstr_compare(empty, ab), 0);
    EXPECT_EQ(dynstr_compare_bytes(ab, "ab", 2), 0);
    dynstr_free(empty);
    dynstr_free(ab);
    dynstr_free(abc);
}

TEST_F(DynStrTest, TruncateOnlyWithinTheLength)
{
    // Lengths past the end or below zero leave the text as it was; only a length inside it cuts.
    DynStr s = dynstr_copy_text(nullptr, "hello");
    dynstr_truncate(s, 9);
    EXPECT_EQ(bytes(s), "hello");
    dynstr_truncate(s, -1);
    EXPECT_EQ(bytes(s), "hello");
    dynstr_truncate(s, 2);
    EXPECT_EQ(bytes(s), "he");
    dynstr_free(s);
}

TEST(ByteSearch, FindsAsTheHelpersSay)
{
    const char *t = "abcabc";
    EXPECT_EQ(bytes_find_byte(t, 6, 'c'), 2);
    // A null buffer finds nothing and returns -1.
    EXPECT_EQ(bytes_find_byte(nullptr, 6, 'c'), -1);
    EXPECT_EQ(bytes_find_last_byte(t, 6, 'a'), 3);
    EXPECT_EQ(bytes_find_last_byte("abc", 3, 'a'), -1);  // the first byte does not count
    EXPECT_EQ(bytes_find(t, 6, "ca", 2), 2);
    // An empty needle is found at 0 in a non-empty text but is reported as -1 in an empty one.
    EXPECT_EQ(bytes_find(t, 6, "", 0), 0);
    EXPECT_EQ(bytes_find(t, 6, "abd", 3), -1);
    EXPECT_EQ(bytes_find("", 0, "", 0), -1);
    // The first byte from the set, here the space at index 2, is the one reported; an empty set
    // returns 0.
    EXPECT_EQ(bytes_find_in_set("go north;x", 10, " ;", 2), 2);
    EXPECT_EQ(bytes_find_in_set("abc", 3, "", 0), 0);
    EXPECT_EQ(bytes_find_last_in_set("a b c", 5, " ", 1), 3);
}

}  // namespace
