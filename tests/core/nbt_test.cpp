// The NBT reader and writer on documents built by hand: round trips, one table of hostile
// documents (malformed, cut short, deep, huge, bombs), a seeded mutation loop, the tree's lookups.
#include <gtest/gtest.h>

#include <random>

#include "core/tasks.hpp"
#include "core/nbt.hpp"
#include "support/nbt_writer.hpp"
#include "support/testkit.hpp"

namespace {

using nbtw::Writer;

// A server list as the game writes it.
std::string nbt_servers_fixture() {
    // Between them the two entries set each optional field once and leave it out once, and the
    // second name holds a two-byte UTF-8 character.
    return nbtw::servers_dat({
        {"Home", "example.org", "iVBORw0KGgo=", std::nullopt, std::int8_t{1}},
        {"Caf\xc3\xa9", "10.0.0.1:25566", std::nullopt, std::int8_t{1}, std::nullopt},
    });
}

// All twelve kinds, raw names, a repeated name, empty lists of ids 0 and 13, odd floats.
std::string nbt_all_kinds() {
    // The root gets twenty entries, "ip" counted twice; tests below rely on that number, on the
    // names and on the values, so a change here must be carried there.
    Writer w;
    // The byte 0xff can't occur in UTF-8, so this name comes back only if names are kept as raw
    // bytes.
    w.compound("root \xff");
    w.byte("b", -5).shrt("s", -300).int32("i", -70000).int64("l", -5'000'000'000);
    // A NaN compares unequal even to itself, so the tree is compared by bits; the low bits 0x123
    // would show a NaN that was replaced by a standard one.
    w.head(nbtw::FLOAT, "nan").u32(0x7fc00123);
    // Negative zero equals zero as a number, so a lost sign shows in the bits alone.
    w.head(nbtw::DOUBLE, "negative zero").u64(0x8000000000000000ULL);
    w.flt("f", 1.5f).dbl("d", -2.25);
    w.byte_array("bytes", std::string("\x00\x80\xff", 3));
    w.string("text", "caf\xc3\xa9 \xc0\x80");
    w.string("ip", "first").string("ip", "second");
    w.list("none", nbtw::END, 0).list("unknown", nbtw::Tag(13), 0);
    // Items carry no id or name of their own, just the payload: 0xfffffffe is -2 as a signed Int.
    w.list("ints", nbtw::INT, 2).u32(1).u32(0xfffffffe);
    // The one item is itself a list, so its payload starts with an element id and a count of its
    // own: String, 1, then the text.
    w.list("lists", nbtw::LIST, 1).u8(nbtw::STRING).u32(1).str("x");
    // The first item holds one Byte and its closing byte; the second is empty, so it is nothing
    // but a closing byte.
    w.list("compounds", nbtw::COMPOUND, 2).byte("a", 1).end().end();
    w.compound("inner").string("", "under no name").end();
    w.int_array("ia", {1, -1}).long_array("la", {1LL << 40, -1});
    return w.end().bytes();
}

// "reads", or why it didn't.
std::string nbt_outcome(std::string_view bytes, const nbt::Options& options = {}) {
    // The tree is dropped, as the outcome alone matters here. An exception of another type than
    // nbt::Error passes through and fails the calling test.
    try {
        nbt::read(bytes, options);
        return "reads";
    } catch (const nbt::Error& e) {
        return e.what();
    }
}

// A root holding a Byte at `depth`, under a chain of compounds or of lists.
std::string nbt_nested(int depth, bool lists) {
    // The root is at depth 0. With depth 3 the compound chain is root, "c", "c" and the Byte at 3;
    // the list chain is root, "l" at 1, a list at 2 and the Byte at 3.
    Writer w;
    w.compound("");
    if (!lists) {
        // This makes depth - 1 compounds, and the second loop closes as many; the root's own
        // closing byte is written at the end, for both shapes.
        for (int i = 1; i < depth; ++i) w.compound("c");
        w.byte("b", 7);
        for (int i = 1; i < depth; ++i) w.end();
    } else {
        w.list("l", nbtw::LIST, 1);
        // Each turn writes the header of the list at depth i, holding one more list. Depth 4 takes
        // one turn, then the list of Bytes at 3. Lists have no closing byte, so nothing is closed
        // afterwards. This branch needs a depth of at least 3: a smaller one would still put the
        // Byte at 3.
        for (int i = 2; i < depth - 1; ++i) w.u8(nbtw::LIST).u32(1);
        w.u8(nbtw::BYTE).u32(1).u8(7);
    }
    return w.end().bytes();
}

// The root compound "" with what `fill` writes.
std::string nbt_in_root(const std::function<void(Writer&)>& fill) {
    // The one closing byte written here goes to the innermost open compound, so `fill` has to
    // close what it opens for the root to be complete.
    Writer w;
    w.compound("");
    fill(w);
    return w.end().bytes();
}

// A list "l" of `n` items of kind `element`, each `item` bytes.
std::string nbt_list_of(nbtw::Tag element, std::size_t n, std::string_view item) {
    // `item` must be one whole payload of kind `element`, and `n` must fit a signed 32-bit count.
    // The items are joined first and written in one go.
    return nbt_in_root([&](Writer& w) {
        w.list("l", element, static_cast<std::int32_t>(n));
        std::string items;
        items.reserve(n * item.size());
        for (std::size_t i = 0; i < n; ++i) items += item;
        w.raw(items);
    });
}

// A Byte array, a List, an Int array and a Long array, each of count -1, then a Byte.
std::string nbt_negative_counts() {
    return nbt_in_root([](Writer& w) {
        w.head(nbtw::BYTE_ARRAY, "b").u32(0xffffffff).list("l", nbtw::BYTE, -1);
        // 0x80000000 is the lowest signed 32-bit number, so the Long array's count is -2147483648,
        // while the other three are -1. No items follow any of them, so the Byte "after" is found
        // where it belongs if each count is taken as zero.
        w.head(nbtw::INT_ARRAY, "i").u32(0xffffffff).head(nbtw::LONG_ARRAY, "g").u32(0x80000000).byte("after", 1);
    });
}

// Lists and arrays read past, as a reader wanting neither reads them.
constexpr nbt::Options NBT_NO_BULK{.depth = 64, .inflated = 16 * 1024 * 1024, .bulk = false};

// Comparing bytes as well as trees catches what a tree comparison can't: an entry order, an empty
// list's id or a float's bits lost alike in both reads.
TEST(NbtRead, DocumentsComeBackByteForByteFromPlainAndGzip) {
    for (const std::string& doc : {nbt_servers_fixture(), nbt_all_kinds()}) {
        const nbt::Document tree = nbt::read(doc);
        EXPECT_EQ(nbt::write(tree.name, tree.root), doc);
        // The same call takes plain and gzip input, without being told which it gets.
        const nbt::Document unzipped = nbt::read(nbtw::gzip(doc));
        EXPECT_EQ(unzipped, tree);
        EXPECT_EQ(nbt::write(unzipped.name, unzipped.root), doc) << "written plain";
        // The explicit length 6 keeps the zero byte at the end of the junk.
        EXPECT_EQ(nbt::read(doc + std::string("\x05junk\x00", 6)), tree) << "bytes after the root are ignored";
    }

    const nbt::Document all = nbt::read(nbt_all_kinds());
    EXPECT_EQ(all.name, "root \xff");
    const nbt::Tag& root = all.root;
    EXPECT_EQ(std::get<std::int8_t>(root.get("b")->value), -5);
    EXPECT_EQ(std::get<std::int16_t>(root.get("s")->value), -300);
    EXPECT_EQ(std::get<std::int32_t>(root.get("i")->value), -70000);
    EXPECT_EQ(std::get<std::int64_t>(root.get("l")->value), -5'000'000'000);
    EXPECT_EQ(std::get<nbt::Float>(root.get("nan")->value).bits, 0x7fc00123u);
    EXPECT_EQ(std::get<nbt::Double>(root.get("negative zero")->value).bits, 0x8000000000000000ULL);
    // Byte arrays hold signed values: 0x00, 0x80 and 0xff come back as 0, -128 and -1.
    EXPECT_EQ(std::get<nbt::ByteArray>(root.get("bytes")->value), (nbt::ByteArray{0, -128, -1}));
    // Both entries named "ip" stay in the tree, and a lookup gives the first.
    EXPECT_EQ(root.get("ip")->text(), "first");
    // An empty list keeps its element id even when no such kind exists; the same id with an item
    // in it is refused in the next test.
    EXPECT_EQ(std::get<nbt::List>(root.get("unknown")->value), (nbt::List{13, {}}));
    EXPECT_EQ(std::get<nbt::List>(root.get("ints")->value), (nbt::List{nbt::INT, {{std::int32_t{1}}, {std::int32_t{-2}}}}));
    EXPECT_EQ(root.get("inner")->get("")->text(), "under no name");
    EXPECT_EQ(std::get<nbt::LongArray>(root.get("la")->value), (nbt::LongArray{1LL << 40, -1}));
    // Twenty includes both "ip" entries, so a repeated name isn't merged.
    EXPECT_EQ(std::get<nbt::Compound>(root.value).size(), 20u);
}

TEST(NbtRead, HostileDocumentsAreReadOrRefusedWithTheirReason) {
    const std::string zipped = nbtw::gzip(nbt_servers_fixture());
    // A byte array that ends exactly at `end`: its compound's closing byte lies beyond it.
    const auto ending_at = [](std::size_t end) {
        // Up to the array's count the document takes 7 bytes: 3 for the root's id and empty name,
        // 4 for the array's id and the name "a". With the 4 bytes of the count, that leaves end -
        // 11 for the items. The closing byte then makes the whole end + 1 bytes long.
        Writer w;
        w.compound("").head(nbtw::BYTE_ARRAY, "a");
        const std::size_t count = end - w.bytes().size() - 4;
        w.u32(static_cast<std::uint32_t>(count)).raw(std::string(count, 'x'));
        return nbtw::gzip(w.end().bytes());
    };
    // Here the closing byte is byte 64 MiB + 1, so a reader that stops inflating at 64 MiB misses
    // just that byte. The case that ends one byte sooner fits exactly and reads.
    const std::string cut = ending_at(64 << 20);
    // A run of one letter must shrink to under 1 MiB, or the input would be no bomb: few bytes
    // that inflate to many.
    ASSERT_LT(cut.size(), 1u << 20);
    Writer endless;
    // Each level costs five bytes, an id and a count, so 100,000 levels fit in about half a
    // megabyte. A reader that recursed without a depth limit could run out of stack here.
    endless.compound("").list("l", nbtw::LIST, 1);
    for (int i = 0; i < 100'000; ++i) endless.u8(nbtw::LIST).u32(1);
    std::string entries;
    // Each entry takes four bytes: the id, a two-byte length of zero for the name, and the value.
    // They all share the empty name.
    for (int i = 0; i < 300'000; ++i) entries += Writer().byte("", 1).bytes();
    const std::string many_entries = nbt_in_root([&](Writer& w) { w.raw(entries); });
    // A single zero byte is a whole empty compound, so 2 MB of input asks for two million values:
    // the most values a byte can buy.
    const std::string many_compounds = nbt_list_of(nbtw::COMPOUND, 2'000'000, std::string(1, '\0'));
    const std::string text = nbt_in_root([](Writer& w) { w.string("s", std::string(1000, 't')); });

    // `want` is either "reads" or the exact message of the error, as nbt_outcome gives it; `what`
    // names the case when it fails.
    struct Case {
        const char* what;
        std::string bytes;
        nbt::Options options;
        std::string want;
    };
    // Cases come in pairs around a limit where they can: 512 levels read and 513 don't, and under
    // a limit of 4 values a list of three Bytes reads and one of four doesn't. The 300 Ints take
    // 1,200 bytes, over the limit of 1,000, yet the same document reads under that limit with bulk
    // off, since the array isn't held.
    const Case cases[] = {
        {"empty", "", {}, "the file ends early"},
        {"half a name length", std::string("\x0a\x00", 2), {}, "the file ends early"},
        {"one gzip byte", "\x1f", {}, "doesn't start with a compound"},
        {"a list root", Writer().list("", nbtw::BYTE, 0).bytes(), {}, "doesn't start with a compound"},
        {"an empty root", std::string("\x0a\x00\x00\x00", 4), {}, "reads"},
        {"no end byte", Writer().compound("").int32("x", 1).bytes(), {}, "the file ends early"},
        {"half a gzip", zipped.substr(0, zipped.size() / 2), {}, "gzip: unexpected end of gzip data"},
        {"empty list of ends", nbt_in_root([](Writer& w) { w.list("l", nbtw::END, 0); }), {}, "reads"},
        {"a list of ends", nbt_in_root([](Writer& w) { w.list("l", nbtw::END, 1); }), {}, "a list of end tags"},
        {"negative list", nbt_in_root([](Writer& w) { w.list("l", nbtw::BYTE, -1); }), {}, "negative length"},
        {"list past the end", nbt_in_root([](Writer& w) { w.list("l", nbtw::INT, 100); }), {}, "bad array length"},
        {"list of kind 13", nbt_in_root([](Writer& w) { w.list("l", nbtw::Tag(13), 1).u8(0); }), {},
         "unknown NBT tag 13"},
        {"negative byte array", nbt_in_root([](Writer& w) { w.head(nbtw::BYTE_ARRAY, "a").u32(0x80000000); }), {},
         "negative length"},
        {"byte array past the end", nbt_in_root([](Writer& w) { w.head(nbtw::BYTE_ARRAY, "a").u32(5).raw("abc"); }),
         {}, "bad array length"},
        {"int array past the end",
         nbt_in_root([](Writer& w) { w.head(nbtw::INT_ARRAY, "a").u32(0x40000000).raw(std::string(9, 'x')); }), {},
         "bad array length"},
        {"negative long array", nbt_in_root([](Writer& w) { w.head(nbtw::LONG_ARRAY, "a").u32(0xffffffff); }), {},
         "negative length"},
        {"negative counts read as none", nbt_negative_counts(), {.negative_as_zero = true}, "reads"},
        {"negative counts refused", nbt_negative_counts(), {}, "negative length"},
        {"entry of kind 13", nbt_in_root([](Writer& w) { w.head(nbtw::Tag(13), "x"); }), {}, "unknown NBT tag 13"},
        {"text past the end", nbt_in_root([](Writer& w) { w.head(nbtw::STRING, "s").u16(40).raw("short"); }), {},
         "the file ends early"},
        {"compounds 512 deep", nbt_nested(512, false), {}, "reads"},
        {"compounds 513 deep", nbt_nested(513, false), {}, "nested too deeply"},
        {"lists 512 deep", nbt_nested(512, true), {}, "reads"},
        {"lists 513 deep", nbt_nested(513, true), {}, "nested too deeply"},
        {"lists 100,000 deep", endless.end().bytes(), {}, "nested too deeply"},
        {"64 MiB inflated, all used", ending_at((64 << 20) - 1), {}, "reads"},
        {"more than 64 MiB inflated", cut, {}, "the file ends early"},
        {"300,000 entries", many_entries, {}, "too many values"},
        {"2,000,000 compounds in a list", many_compounds, {}, "too many values"},
        {"items at the limit", nbt_list_of(nbtw::BYTE, 3, "b"), {.values = 4}, "reads"},
        {"items past the limit", nbt_list_of(nbtw::BYTE, 4, "b"), {.values = 4}, "too many values"},
        {"a text within memory", text, {.memory = 2000}, "reads"},
        {"a text past memory", text, {.memory = 1000}, "too big to hold"},
        {"arrays past memory",
         nbt_in_root([](Writer& w) { w.int_array("i", std::vector<std::int32_t>(300, 1)); }), {.memory = 1000},
         "too big to hold"},
        // Read past, lists and arrays make nothing, but their shape is checked all the same.
        {"2,000,000 compounds read past", many_compounds, NBT_NO_BULK, "reads"},
        {"arrays read past", nbt_in_root([](Writer& w) { w.int_array("i", std::vector<std::int32_t>(300, 1)); }),
         {.memory = 1000, .bulk = false}, "reads"},
        {"a list of ends read past", nbt_in_root([](Writer& w) { w.list("l", nbtw::END, 1); }), NBT_NO_BULK,
         "a list of end tags"},
        {"a list read past, past the end", nbt_in_root([](Writer& w) { w.list("l", nbtw::INT, 100); }), NBT_NO_BULK,
         "bad array length"},
        {"compounds 64 deep", nbt_nested(64, false), NBT_NO_BULK, "reads"},
        {"compounds 65 deep", nbt_nested(65, false), NBT_NO_BULK, "nested too deeply"},
        {"lists read past 65 deep", nbt_nested(65, true), NBT_NO_BULK, "nested too deeply"},
    };
    for (const Case& c : cases) {
        // On a pool thread's stack, as the import and the world list read.
        const std::string got = tasks::run([&c] { return nbt_outcome(c.bytes, c.options); }).get();
        EXPECT_EQ(got, c.want) << c.what;
    }
}

// A list or array that is read past still has its entry, with its name and kind, so lookups find
// it and the count stays at twenty. Strings, numbers and compounds are made as usual.
TEST(NbtRead, ListsAndArraysReadPastAreLeftEmpty) {
    const nbt::Document doc = nbt::read(nbt_all_kinds(), NBT_NO_BULK);
    const nbt::Tag& root = doc.root;
    // The element id stays although both items were dropped, so an empty list here doesn't mean
    // that the document's list was empty.
    EXPECT_EQ(std::get<nbt::List>(root.get("ints")->value), (nbt::List{nbt::INT, {}}));
    EXPECT_EQ(std::get<nbt::List>(root.get("unknown")->value), (nbt::List{13, {}}));
    EXPECT_TRUE(std::get<nbt::ByteArray>(root.get("bytes")->value).empty());
    EXPECT_TRUE(std::get<nbt::LongArray>(root.get("la")->value).empty());
    EXPECT_EQ(root.get("inner")->get("")->text(), "under no name");
    EXPECT_EQ(root.get("l")->integer(), -5'000'000'000);
    EXPECT_EQ(std::get<nbt::Compound>(root.value).size(), 20u);
}

TEST(NbtRead, NegativeCountsReadAsNoneWhereTheOptionsSaySo) {
    const nbt::Document doc = nbt::read(nbt_negative_counts(), {.negative_as_zero = true});
    EXPECT_TRUE(std::get<nbt::ByteArray>(doc.root.get("b")->value).empty());
    EXPECT_EQ(std::get<nbt::List>(doc.root.get("l")->value), (nbt::List{nbt::BYTE, {}}));
    EXPECT_TRUE(std::get<nbt::IntArray>(doc.root.get("i")->value).empty());
    EXPECT_TRUE(std::get<nbt::LongArray>(doc.root.get("g")->value).empty());
    // This entry lies behind all four negative counts, so it shows that the reader took no bytes
    // for their items.
    EXPECT_EQ(doc.root.get("after")->integer(), 1);
}

bool nbt_keeps_a_and_b(int depth, std::string_view name) {
    // The filter is told a depth and a name, not the parent: depth 1 is an entry of the root,
    // depth 2 an entry of one of those. It would take a "b" under any parent, but one under "x" is
    // lost with "x".
    return (depth == 1 && name == "a") || (depth == 2 && name == "b");
}

TEST(NbtRead, AKeepFilterHoldsOnlyTheFirstOfWhatItTakesAndChecksTheRest) {
    // The limit of 4 values is far below the two thousand entries of the document, so reading
    // passes only if entries that aren't kept go uncharged.
    const nbt::Options keep{.values = 4, .keep = nbt_keeps_a_and_b};
    std::string many;
    for (int i = 0; i < 1000; ++i) many += Writer().byte("b", 1).bytes();
    const std::string doc = nbt_in_root([&](Writer& w) {
        w.compound("x").raw(many).end();
        // "a" offers a "c" that isn't taken, then a "b" of 1, then a thousand more and at last a
        // "b" of another kind. The first must win over all of those, just as this "a" must win
        // over the text "a" after it.
        w.compound("a").byte("c", 2).byte("b", 1).raw(many).compound("b").end().end();
        w.string("a", "second");
    });
    // The whole root is compared, so a leftover "x", "c", second "a" or second "b" would fail the
    // test.
    nbt::Tag want{nbt::Compound{{"a", nbt::Tag{nbt::Compound{{"b", nbt::Tag{std::int8_t{1}}}}}}}};
    EXPECT_EQ(nbt::read(doc, keep).root, want) << "two values made of 2,000 entries";

    // What isn't kept is read all the same: its faults are the document's.
    const std::string bad[] = {
        nbt_in_root([](Writer& w) { w.compound("x").head(nbtw::Tag(13), "y").end(); }),
        nbt_in_root([](Writer& w) { w.compound("a").list("l", nbtw::BYTE, -1).end(); }),
        nbt_in_root([](Writer& w) { w.compound("x").string("s", "abc"); }),
    };
    // In order: an unknown kind inside "x", which isn't kept; a negative count in an entry that
    // isn't kept, inside "a", which is; and an "x" left open, which takes the one closing byte so
    // that the root has none.
    const std::string why[] = {"unknown NBT tag 13", "negative length", "the file ends early"};
    for (std::size_t i = 0; i < std::size(bad); ++i) EXPECT_EQ(nbt_outcome(bad[i], keep), why[i]) << i;
}

TEST(NbtRead, LimitsAreToldFromDamageAndABudgetIsSharedAndGivenBack) {
    // The document is 1,021 bytes: 3 for the root's header, 1,006 for the text entry, 11 for the
    // array and 1 to close. A cut at 1,020 below thus removes just the closing byte.
    const std::string doc = nbt_in_root([](Writer& w) { w.string("s", std::string(1000, 't')).byte_array("a", "xyz"); });
    const std::string zipped = nbtw::gzip(doc);
    struct Case {
        const char* what;
        std::string bytes;
        nbt::Options options;
        std::string why;
        // True where the reader's options stopped it, false where the document is at fault. Too
        // deep a nesting counts as the document's fault.
        bool limit;
    };
    // "The file ends early" stands for both causes, so limit() alone tells them apart. With a cap
    // of 500 the 1,021 bytes are cut by the reader; the document already cut to 500 bytes stays
    // under its cap of 501, so that is damage. Dropping 9 bytes from a gzip file takes its 8-byte
    // trailer and the last byte of the compressed data.
    const Case cases[] = {
        {"past the values", doc, {.values = 1}, "too many values", true},
        {"past the memory", doc, {.memory = 100}, "too big to hold", true},
        {"cut at the inflate cap", zipped, {.inflated = 500}, "the file ends early", true},
        {"cut short", doc.substr(0, 500), {}, "the file ends early", false},
        {"cut short, then zipped", nbtw::gzip(doc.substr(0, 500)), {.inflated = 501}, "the file ends early", false},
        {"negative", nbt_negative_counts(), {}, "negative length", false},
        {"too deep", nbt_nested(513, false), {}, "nested too deeply", false},
        {"damaged gzip", zipped.substr(0, zipped.size() - 9), {}, "gzip: unexpected end of gzip data", false},
    };
    for (const Case& c : cases) {
        try {
            nbt::read(c.bytes, c.options);
            ADD_FAILURE() << c.what << " read";
        } catch (const nbt::Error& e) {
            EXPECT_EQ(e.what(), c.why) << c.what;
            EXPECT_EQ(e.limit(), c.limit) << c.what;
        }
    }

    // A budget holds the inflated bytes only while they are read, and what a failed read made
    // not at all.
    nbt::Budget plain(1 << 20);
    nbt::read(doc, {}, &plain);
    // What the plain read took from the budget is the cost of the finished tree, the measure for
    // the checks below.
    const std::size_t tree = (1 << 20) - plain.left();
    EXPECT_GT(tree, 1000u);
    nbt::Budget budget(1 << 20);
    nbt::read(zipped, {}, &budget);
    // The zipped read also had to hold 1,021 inflated bytes for a while; equal remainders mean
    // that they were returned and the tree cost the same.
    EXPECT_EQ(budget.left(), plain.left()) << "the inflated bytes given back";
    // The reads fail at different stages: while inflating, while parsing inflated bytes, and while
    // parsing plain ones. In the last two the text and the array come before the fault, so their
    // charges must be returned.
    for (const std::string& failing : {zipped.substr(0, zipped.size() - 9), nbtw::gzip(doc.substr(0, 1020)), doc.substr(0, 1020)}) {
        nbt::Budget b(1 << 20);
        EXPECT_THROW(nbt::read(failing, {}, &b), nbt::Error);
        EXPECT_EQ(b.left(), 1u << 20);
    }
    // The budget, not options.memory, bounds a read given one: the inflated bytes count too.
    nbt::Budget small(tree + 100);
    // 100 bytes beyond the tree's cost can't cover the 1,021 inflated bytes held at the same time.
    EXPECT_EQ(testkit::failure_of([&] { nbt::read(zipped, {}, &small); }), "too big to hold");
    // Exactly the inflated bytes plus the tree is enough; the memory option of 0 would refuse it
    // if it still counted.
    nbt::Budget roomy(doc.size() + tree);
    EXPECT_NO_THROW(nbt::read(zipped, {.memory = 0}, &roomy));
}

TEST(NbtRead, MutatedDocumentsGiveATreeOrAReasonWithinTheLimits) {
    // "Players" has two items: the first end closes the one with "x", the second is the whole of
    // an empty one. The last three close "Version", "Data" and the root.
    const std::string level = Writer()
                                  .compound("")
                                  .compound("Data")
                                  .string("LevelName", "W")
                                  .list("Players", nbtw::COMPOUND, 2)
                                  .int32("x", 1)
                                  .end()
                                  .end()
                                  .compound("Version")
                                  .string("Name", "1.21")
                                  .end()
                                  .end()
                                  .end()
                                  .bytes();
    const std::string docs[] = {nbt_servers_fixture(), nbt_all_kinds(), level};
    // The root's closing byte is the last one, so no shorter prefix reads.
    for (const std::string& doc : docs)
        for (std::size_t n = 0; n < doc.size(); ++n) EXPECT_NE(nbt_outcome(doc.substr(0, n)), "reads") << n;

    // Whatever a damaged document makes is charged first: never more values than it has bytes,
    // never more memory than the limit; a tree that reads writes back to itself.
    const nbt::Options tight{.values = 40, .memory = 4096};
    // The fixed seed repeats the same rounds from run to run, so the round number printed with a
    // failure is enough to find its document again.
    std::mt19937 random(58);
    for (int i = 0; i < 3000; ++i) {
        std::string bytes = docs[i % std::size(docs)];
        // The three kinds of damage are one to four flipped bits, one byte overwritten and one
        // byte inserted, which shifts all that follows.
        switch (random() % 3) {
            case 0: {
                const int flips = 1 + static_cast<int>(random() % 4);
                for (int f = 0; f < flips; ++f) bytes[random() % bytes.size()] ^= static_cast<char>(1u << (random() % 8));
                break;
            }
            // As the top byte of a count, 0x7f makes it huge and 0xff makes it negative.
            case 1: bytes[random() % bytes.size()] = static_cast<char>(random() % 2 ? 0x7f : 0xff); break;
            // The inserted byte is 0 to 13: the end tag, the twelve kinds and one unknown id, so
            // it often passes for the start of an entry.
            default: bytes.insert(random() % bytes.size(), 1, static_cast<char>(random() % 14));
        }
        for (const nbt::Options& options : {nbt::Options{}, NBT_NO_BULK, tight}) {
            // The reader is driven by hand instead of through nbt::read, so that its counters can
            // still be asked after an error. It starts at offset 1, behind the root's id.
            nbt::Reader reader(bytes, 1, options);
            try {
                // The root's id was skipped above, so it is checked here; a document whose damage
                // hit it is passed over.
                if (bytes.empty() || bytes[0] != nbtw::COMPOUND) continue;
                // The root's name comes before its payload and has to be read first to get there;
                // its text isn't needed.
                reader.string();
                const nbt::Tag root = reader.payload(nbt::COMPOUND, 0);
                const nbt::Document again = nbt::read(nbt::write("", root));
                EXPECT_EQ(again.root, root) << i;
            } catch (const nbt::Error&) {
            }
            // These checks also run after a failed read, which is where a value charged too late
            // would show. The smallest value, an empty compound in a list, takes one byte, hence
            // the bound.
            EXPECT_LE(reader.values(), bytes.size()) << i;
            EXPECT_LE(reader.memory(), options.memory) << i;
        }
    }
}

TEST(NbtWrite, CutsLongNamesAndWrapsOtherRoots) {
    nbt::Tag root;
    // Lengths of names and texts are stored in 16 bits, so 65,535 bytes is the longest that fits;
    // 70,000 is over it for the root's name, the entry's name and the text.
    root.value = nbt::Compound{{std::string(70'000, 'n'), nbt::Tag{nbt::String{std::string(70'000, 's')}}}};
    EXPECT_EQ(nbt::write(std::string(70'000, 'r'), root),
              "\x0a\xff\xff" + std::string(65'535, 'r') + "\x08\xff\xff" + std::string(65'535, 'n') + "\xff\xff" +
                  std::string(65'535, 's') + std::string(1, '\0'));

    // A root that isn't a compound becomes the one entry, with an empty name, of a compound that
    // carries the given name: 4 bytes for the header with "r", 3 for the Int's id and name, 4 for
    // its value and 1 to close make 12.
    EXPECT_EQ(nbt::write("r", nbt::Tag{std::int32_t{5}}), std::string("\x0a\x00\x01r\x03\x00\x00\x00\x00\x00\x05\x00", 12));
    EXPECT_EQ(nbt::written_size("r", nbt::Tag{std::int32_t{5}}), 12u);
    // The size has to allow for the cuts too, or it would be too large by 4,465 bytes for each
    // long text.
    EXPECT_EQ(nbt::written_size(std::string(70'000, 'r'), root), nbt::write(std::string(70'000, 'r'), root).size());
    const nbt::Document all = nbt::read(nbt_all_kinds());
    EXPECT_EQ(nbt::written_size(all.name, all.root), nbt_all_kinds().size());
    // A list's id is its first element's; an empty one keeps its own.
    nbt::Tag list{nbt::List{nbt::END, {nbt::Tag{std::int16_t{1}}}}};
    // The list says End but holds a Short, so id 2 is written, then the count 1 and the value 1.
    // Writing the list's own id would give a list of end tags, which the reader refuses.
    EXPECT_EQ(nbt::write("", list), std::string("\x0a\x00\x00\x09\x00\x00\x02\x00\x00\x00\x01\x00\x01\x00", 14));
}

TEST(NbtTag, LookupsAndCopies) {
    nbt::Tag root = nbt::read(Writer().compound("").string("ip", "a").string("ip", "b").int32("n", 1).end().bytes()).root;
    EXPECT_EQ(root.get("ip")->text(), "a");
    EXPECT_EQ(root.get("missing"), nullptr);
    EXPECT_EQ(root.get("n")->get("x"), nullptr) << "not a compound";
    EXPECT_EQ(root.get("n")->text(), std::nullopt);
    EXPECT_EQ(root.get("n")->integer(), 1);
    EXPECT_EQ(root.get("ip")->integer(), std::nullopt);
    // text() gives valid UTF-8: each of the two bad bytes becomes one replacement character. The
    // tree itself keeps the raw bytes, as the round trips above show.
    EXPECT_EQ(nbt::Tag{nbt::String{"\xc0\x80"}}.text(), "\ufffd\ufffd");

    // Counts the calls of `make`, to show that entry() calls it just for a name that is missing.
    int made = 0;
    const auto make = [&made] {
        ++made;
        return nbt::Tag{nbt::List{nbt::COMPOUND, {}}};
    };
    nbt::Tag* servers = root.entry("servers", make);
    ASSERT_NE(servers, nullptr);
    // The pointer leads into the tree itself, so this item is part of `root`; the check of the
    // copy at the end counts on it.
    std::get<nbt::List>(servers->value).items.push_back(nbt::Tag{});
    EXPECT_EQ(root.entry("servers", make), root.get("servers"));
    // An entry that exists is returned as it is, even though its kind differs from what `make`
    // would give.
    EXPECT_EQ(root.entry("ip", make)->text(), "a");
    EXPECT_EQ(made, 1);
    // The two "ip" entries, "n" and the new "servers".
    EXPECT_EQ(std::get<nbt::Compound>(root.value).size(), 4u);
    nbt::Tag number{std::int32_t{1}};
    // An Int can't hold entries: the call gives null, leaves the number as it was and doesn't call
    // `make`.
    EXPECT_EQ(number.entry("x", make), nullptr);
    EXPECT_EQ(number, nbt::Tag{std::int32_t{1}});
    EXPECT_EQ(made, 1);

    // A copy is deep: changing it leaves the original alone.
    nbt::Tag copy = root;
    std::get<nbt::List>(copy.entry("servers", make)->value).items.clear();
    EXPECT_EQ(std::get<nbt::List>(root.get("servers")->value).items.size(), 1u);
}

}  // namespace
