/*
 * Checks two text filters with tables of input and wanted output: one takes terminal escape
 * sequences out of a line, the other puts [secret] in place of a given secret and of long
 * hexadecimal runs. The cases share no state, so their order doesn't matter.
 */
#include <gtest/gtest.h>

#include "hosting/playit/playit.hpp"

namespace {

TEST(PlayitText, StripAnsiDropsEscapeSequences) {
    const std::pair<std::string, std::string> cases[] = {
        {"\x1b[1;32mready\x1b[0m", "ready"},
        {"plain line", "plain line"},
        {"a\x1b" "Db", "ab"},                     // escape and the one character after it
        {"a\x1b\xc3\xa9z", "az"},                 // that character may be multi-byte
        {"tail\x1b", "tail"},                     // an escape at the very end
        {"open\x1b[12;4", "open"},                // a sequence that never ends
        {"\x1b[38;5;196mred\x1b[m \xc3\xa9t\xc3\xa9", "red \xc3\xa9t\xc3\xa9"},
        {"", ""},
    };
    for (const auto& [line, want] : cases) EXPECT_EQ(playit::strip_ansi(line), want) << line;
}

TEST(PlayitText, RedactHidesTheSecretAndLongHexRuns) {
    const std::string h47(47, 'a'), h48(48, 'b'), h64 = std::string(32, 'c') + std::string(32, '7');
    struct Case {
        std::string line, secret, want;
    };
    // A secret under 8 bytes isn't replaced for its own sake, while a hexadecimal run is hidden
    // from 48 characters on. The "inside" line joins both rules: 20 + 7 + 21 = 48 characters form
    // one run, so the 7-byte secret goes with it.
    const Case cases[] = {
        {"key 0123456789abcdef here", "0123456789abcdef", "key [secret] here"},
        {"twice deadbeef99 and deadbeef99", "deadbeef99", "twice [secret] and [secret]"},
        {"short abc1234 stays", "abc1234", "short abc1234 stays"},  // under 8 bytes
        {"inside " + std::string(20, 'e') + "abc1234" + std::string(21, 'e'), "abc1234", "inside [secret]"},
        {"run " + h47 + " kept", "", "run " + h47 + " kept"},
        {"run " + h48 + " gone", "", "run [secret] gone"},
        {"https://x.test/claim/" + h64 + "/next", "", "https://x.test/claim/[secret]/next"},
        {h48, "", "[secret]"},
        {h48 + "g" + h47, "", "[secret]g" + h47},
        {"\xc3\xa9" + h48 + "\xc3\xa9", "", "\xc3\xa9[secret]\xc3\xa9"},
        {"", "whatever12", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(playit::redact(c.line, c.secret), c.want) << c.line;
}

}  // namespace
