// The NBT reader and writer on documents built by hand: round trips, every refusal, hostile
// input and the tree's lookups.
#include <gtest/gtest.h>

#include <random>

#include "core/tasks.hpp"
#include "importer/nbt.hpp"
#include "support/nbt_writer.hpp"

namespace {

using nbtw::Writer;

// A server list as the game writes it.
std::string nbt_servers_fixture() {
    return nbtw::servers_dat({
        {"Home", "example.org", "iVBORw0KGgo=", std::nullopt, std::int8_t{1}},
        {"Caf\xc3\xa9", "10.0.0.1:25566", std::nullopt, std::int8_t{1}, std::nullopt},
    });
}

// All twelve kinds, raw names, a repeated name, empty lists of ids 0 and 13, odd floats.
std::string nbt_all_kinds() {
    Writer w;
    w.compound("root \xff");
    w.byte("b", -5).shrt("s", -300).int32("i", -70000).int64("l", -5'000'000'000);
    // A NaN with extra bits set, and below it a negative zero. Plain float comparison would fail
    // on the first and miss a lost sign on the second, so both are written and checked as bits.
    w.head(nbtw::FLOAT, "nan").u32(0x7fc00123);
    w.head(nbtw::DOUBLE, "negative zero").u64(0x8000000000000000ULL);
    w.flt("f", 1.5f).dbl("d", -2.25);
    w.byte_array("bytes", std::string("\x00\x80\xff", 3));
    // The last two bytes aren't valid UTF-8, so the round trip works only if strings are kept as
    // raw bytes.
    w.string("text", "caf\xc3\xa9 \xc0\x80");
    w.string("ip", "first").string("ip", "second");
    // Id 13 names no kind, but an empty list has no element to read, so it is accepted and the id
    // is kept.
    w.list("none", nbtw::END, 0).list("unknown", nbtw::Tag(13), 0);
    w.list("ints", nbtw::INT, 2).u32(1).u32(0xfffffffe);
    // A list inside a list has no tag or name, only its element id and count, hence the bare u8
    // and u32.
    w.list("lists", nbtw::LIST, 1).u8(nbtw::STRING).u32(1).str("x");
    // The first end closes the element holding "a"; the second is the whole of the second, empty
    // element.
    w.list("compounds", nbtw::COMPOUND, 2).byte("a", 1).end().end();
    w.compound("inner").string("", "under no name").end();
    w.int_array("ia", {1, -1}).long_array("la", {1LL << 40, -1});
    return w.end().bytes();
}

// "reads", or why it didn't.
std::string nbt_outcome(std::string_view bytes) {
    // Only nbt::Error becomes text; an exception of another type escapes and fails the test.
    try {
        nbt::read(bytes);
        return "reads";
    } catch (const nbt::Error& e) {
        return e.what();
    }
}

// A root holding a Byte at `depth`, under a chain of compounds or of lists.
std::string nbt_nested(int depth, bool lists) {
    // With compounds, depth - 1 of them enclose the Byte. With lists, the named one is at depth 1
    // and the list of bytes at depth - 1, so depth must be at least 3. Lists need no closing byte,
    // compounds do.
    Writer w;
    w.compound("");
    if (!lists) {
        for (int i = 1; i < depth; ++i) w.compound("c");
        w.byte("b", 7);
        for (int i = 1; i < depth; ++i) w.end();
    } else {
        w.list("l", nbtw::LIST, 1);
        for (int i = 2; i < depth - 1; ++i) w.u8(nbtw::LIST).u32(1);
        w.u8(nbtw::BYTE).u32(1).u8(7);
    }
    return w.end().bytes();
}

TEST(NbtRead, DocumentsComeBackByteForByteFromPlainAndGzip) {
    for (const std::string& doc : {nbt_servers_fixture(), nbt_all_kinds()}) {
        const nbt::Document tree = nbt::read(doc);
        // Equal bytes mean the tree keeps the order of entries, repeated names and raw text as
        // they were.
        EXPECT_EQ(nbt::write(tree.name, tree.root), doc);
        const nbt::Document unzipped = nbt::read(nbtw::gzip(doc));
        EXPECT_EQ(unzipped, tree);
        EXPECT_EQ(nbt::write(unzipped.name, unzipped.root), doc) << "written plain";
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
    EXPECT_EQ(std::get<nbt::ByteArray>(root.get("bytes")->value), (nbt::ByteArray{0, -128, -1}));
    // With a repeated name get returns the first entry, though both stay in the tree and count
    // towards the 20 below.
    EXPECT_EQ(root.get("ip")->text(), "first");
    EXPECT_EQ(std::get<nbt::List>(root.get("unknown")->value), (nbt::List{13, {}}));
    EXPECT_EQ(std::get<nbt::List>(root.get("ints")->value), (nbt::List{nbt::INT, {{std::int32_t{1}}, {std::int32_t{-2}}}}));
    EXPECT_EQ(root.get("inner")->get("")->text(), "under no name");
    EXPECT_EQ(std::get<nbt::LongArray>(root.get("la")->value), (nbt::LongArray{1LL << 40, -1}));
    EXPECT_EQ(std::get<nbt::Compound>(root.value).size(), 20u);
}

TEST(NbtRead, RefusalsNameTheirReason) {
    // The root's closing byte follows whatever fill writes and counts as input still left. An
    // array of 5 bytes with "abc" therefore has 4 to take and fails; with a count of 4 it would
    // swallow the closing byte.
    const auto in_root = [](const std::function<void(Writer&)>& fill) {
        Writer w;
        w.compound("");
        fill(w);
        return w.end().bytes();
    };
    const std::string zipped = nbtw::gzip(nbt_servers_fixture());
    // Counts are checked against the bytes left before elements are read. The int array count
    // 0x40000000 times 4 is 2 to the 32nd, which wraps to 0 in 32 bits, so the size must be worked
    // out more widely. A lone 0x1f is only half of the gzip signature and is read as plain NBT.
    const std::pair<std::string, std::string> cases[] = {
        {"", "the file ends early"},
        {std::string("\x0a\x00", 2), "the file ends early"},
        {"\x1f", "doesn't start with a compound"},
        {Writer().list("", nbtw::BYTE, 0).bytes(), "doesn't start with a compound"},
        {std::string("\x0a\x00\x00\x00", 4), "reads"},
        {in_root([](Writer& w) { w.list("l", nbtw::END, 0); }), "reads"},
        {in_root([](Writer& w) { w.list("l", nbtw::END, 1); }), "a list of end tags"},
        {in_root([](Writer& w) { w.list("l", nbtw::BYTE, -1); }), "negative length"},
        {in_root([](Writer& w) { w.list("l", nbtw::INT, 100); }), "bad array length"},
        {in_root([](Writer& w) { w.list("l", nbtw::Tag(13), 1).u8(0); }), "unknown NBT tag 13"},
        {in_root([](Writer& w) { w.head(nbtw::BYTE_ARRAY, "a").u32(0x80000000); }), "negative length"},
        {in_root([](Writer& w) { w.head(nbtw::BYTE_ARRAY, "a").u32(5).raw("abc"); }), "bad array length"},
        {in_root([](Writer& w) { w.head(nbtw::INT_ARRAY, "a").u32(0x40000000).raw(std::string(9, 'x')); }),
         "bad array length"},
        {in_root([](Writer& w) { w.head(nbtw::LONG_ARRAY, "a").u32(0xffffffff); }), "negative length"},
        {in_root([](Writer& w) { w.head(nbtw::Tag(13), "x"); }), "unknown NBT tag 13"},
        {in_root([](Writer& w) { w.head(nbtw::STRING, "s").u16(40).raw("short"); }), "the file ends early"},
        {Writer().compound("").int32("x", 1).bytes(), "the file ends early"},
        {zipped.substr(0, zipped.size() / 2), "gzip: unexpected end of gzip data"},
    };
    for (const auto& [bytes, want] : cases) EXPECT_EQ(nbt_outcome(bytes), want) << testing::PrintToString(bytes);

    // The shortest document that reads: tag, empty name and closing byte. It equals a default Tag,
    // which is thus an empty compound.
    const nbt::Document empty = nbt::read(std::string("\x0a\x00\x00\x00", 4));
    EXPECT_EQ(empty, (nbt::Document{"", nbt::Tag{}}));
}

TEST(NbtRead, DepthIsBoundedOnAPoolThread) {
    // The whole refusal runs on a pool thread's stack, as the import runs it.
    const auto outcome = [](std::string doc) { return tasks::run([doc] { return nbt_outcome(doc); }).get(); };
    // MAX_DEPTH itself is allowed and one level more is not, counted alike for compounds and
    // lists.
    for (const bool lists : {false, true}) {
        EXPECT_EQ(outcome(nbt_nested(nbt::MAX_DEPTH, lists)), "reads") << lists;
        EXPECT_EQ(outcome(nbt_nested(nbt::MAX_DEPTH + 1, lists)), "nested too deeply") << lists;
    }
    // Without the bound, recursion through 100,000 levels could overflow the stack, which no catch
    // can turn into an error. The innermost list's element is never written, so the depth must be
    // refused before the data runs out.
    Writer deep;
    deep.compound("").list("l", nbtw::LIST, 1);
    for (int i = 0; i < 100'000; ++i) deep.u8(nbtw::LIST).u32(1);
    EXPECT_EQ(outcome(deep.end().bytes()), "nested too deeply");

    const nbt::Document read = nbt::read(nbt_nested(nbt::MAX_DEPTH, false));
    EXPECT_EQ(nbt::write(read.name, read.root), nbt_nested(nbt::MAX_DEPTH, false));
}

TEST(NbtRead, GzipIsInflatedToSixtyFourMebibytesAtMost) {
    // A byte array that ends exactly at the cap: its compound's closing byte lies beyond it.
    const auto ending_at = [](std::size_t end) {
        Writer w;
        w.compound("").head(nbtw::BYTE_ARRAY, "a");
        // Before the contents come 3 bytes of root header, 4 of array header and 4 of count, so
        // count is end - 11 and the array stops exactly at end. The root's closing byte is one
        // more.
        const std::size_t count = end - w.bytes().size() - 4;
        w.u32(static_cast<std::uint32_t>(count)).raw(std::string(count, 'x'));
        return nbtw::gzip(w.end().bytes());
    };
    const std::string cut = ending_at(nbt::MAX_INFLATED);
    // The compressed file is small, so the limit has to apply to the inflated size. Input beyond
    // the cap is cut off, which shows as an early end; with MAX_INFLATED - 1 the closing byte just
    // fits.
    EXPECT_LT(cut.size(), 1u << 20);
    EXPECT_EQ(nbt_outcome(cut), "the file ends early");
    EXPECT_EQ(nbt_outcome(ending_at(nbt::MAX_INFLATED - 1)), "reads");
}

TEST(NbtRead, DamagedDocumentsGiveATreeOrAReason) {
    const std::string doc = nbt_all_kinds();
    // A damaged document passes if it is refused with nbt::Error, or if its tree survives being
    // written and read again. Trees are compared, not bytes, because damage can close the root
    // early and leave ignored bytes behind it.
    const auto survives = [](const std::string& bytes) {
        try {
            const nbt::Document tree = nbt::read(bytes);
            return nbt::read(nbt::write(tree.name, tree.root)) == tree;
        } catch (const nbt::Error&) {
            return true;
        }
    };
    // The root's closing byte is the last one, so no shorter prefix reads.
    for (std::size_t n = 0; n < doc.size(); ++n) EXPECT_NE(nbt_outcome(doc.substr(0, n)), "reads") << n;
    // A fixed seed gives the same damage on each run, so the index printed on failure is enough to
    // find the case again.
    std::mt19937 random(58);
    for (int i = 0; i < 1000; ++i) {
        std::string bytes = doc;
        const int flips = 1 + static_cast<int>(random() % 4);
        for (int f = 0; f < flips; ++f) bytes[random() % bytes.size()] ^= static_cast<char>(1u << (random() % 8));
        EXPECT_TRUE(survives(bytes)) << i;
    }
}

TEST(NbtWrite, CutsLongNamesAndWrapsOtherRoots) {
    nbt::Tag root;
    // Lengths are stored in two unsigned bytes, at most 65,535 or ff ff. Longer texts are cut to
    // that, so the length and the bytes after it still agree.
    root.value = nbt::Compound{{std::string(70'000, 'n'), nbt::Tag{nbt::String{std::string(70'000, 's')}}}};
    EXPECT_EQ(nbt::write(std::string(70'000, 'r'), root),
              "\x0a\xff\xff" + std::string(65'535, 'r') + "\x08\xff\xff" + std::string(65'535, 'n') + "\xff\xff" +
                  std::string(65'535, 's') + std::string(1, '\0'));

    // The file must start with a compound, so any other root is put into one under an empty name:
    // 0a 0001 r, then 03 0000 00000005, then the closing 00, 12 bytes in all.
    EXPECT_EQ(nbt::write("r", nbt::Tag{std::int32_t{5}}), std::string("\x0a\x00\x01r\x03\x00\x00\x00\x00\x00\x05\x00", 12));
    // A list's id is its first element's; an empty one keeps its own.
    nbt::Tag list{nbt::List{nbt::END, {nbt::Tag{std::int16_t{1}}}}};
    // The list claims END but holds a Short, so id 2 is written; with END and a count of 1 the
    // reader would refuse the result.
    EXPECT_EQ(nbt::write("", list), std::string("\x0a\x00\x00\x09\x00\x00\x02\x00\x00\x00\x01\x00\x01\x00", 14));
}

TEST(NbtTag, LookupsAndCopies) {
    nbt::Tag root = nbt::read(Writer().compound("").string("ip", "a").string("ip", "b").int32("n", 1).end().bytes()).root;
    EXPECT_EQ(root.get("ip")->text(), "a");
    EXPECT_EQ(root.get("missing"), nullptr);
    EXPECT_EQ(root.get("n")->get("x"), nullptr) << "not a compound";
    EXPECT_EQ(root.get("n")->text(), std::nullopt);
    // text() replaces each of the two invalid bytes with its own U+FFFD, so it is for display; the
    // stored string keeps the raw bytes.
    EXPECT_EQ(nbt::Tag{nbt::String{"\xc0\x80"}}.text(), "\ufffd\ufffd");

    // Counts the calls of make, to show that entry builds a value only when the name is missing.
    int made = 0;
    const auto make = [&made] {
        ++made;
        return nbt::Tag{nbt::List{nbt::COMPOUND, {}}};
    };
    nbt::Tag* servers = root.entry("servers", make);
    ASSERT_NE(servers, nullptr);
    std::get<nbt::List>(servers->value).items.push_back(nbt::Tag{});
    EXPECT_EQ(root.entry("servers", make), root.get("servers"));
    EXPECT_EQ(root.entry("ip", make)->text(), "a");
    EXPECT_EQ(made, 1);
    // Two "ip" entries, "n" and the added "servers".
    EXPECT_EQ(std::get<nbt::Compound>(root.value).size(), 4u);
    nbt::Tag number{std::int32_t{1}};
    // Only a compound can hold entries: anything else gives null, make isn't called and the value
    // stays as it was.
    EXPECT_EQ(number.entry("x", make), nullptr);
    EXPECT_EQ(number, nbt::Tag{std::int32_t{1}});
    EXPECT_EQ(made, 1);

    // A copy is deep: changing it leaves the original alone.
    nbt::Tag copy = root;
    std::get<nbt::List>(copy.entry("servers", make)->value).items.clear();
    EXPECT_EQ(std::get<nbt::List>(root.get("servers")->value).items.size(), 1u);
}

}  // namespace
