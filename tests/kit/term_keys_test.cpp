// Key sequences after Esc that the terminal backend decodes itself.
#include <gtest/gtest.h>

#include <string>

#include "ui/kit/term_keys.h"

namespace kvx::kit {
namespace {

struct SequenceCase {
    // The text that follows Esc, without the Esc itself.
    const char* seq;
    KeyCode key;
};

class EscapeSequenceTest : public ::testing::TestWithParam<SequenceCase> {};

TEST_P(EscapeSequenceTest, Decodes) {
    const SequenceCase& c = GetParam();
    const EscapeSequenceKey k = DecodeEscapeSequence(c.seq);
    EXPECT_EQ(k.key, c.key) << c.seq;
    // An ordinary key must not raise the flag, or it would be taken for a request to change the
    // medium.
    EXPECT_FALSE(k.media_hotkey);
}

// Both forms of introducer, "[" and "O", are covered, and Home and End are each reached by two
// sequences. An arrow with a modifier, "[1;2A", gives no key and is not reduced to a plain Up.
INSTANTIATE_TEST_SUITE_P(
    Sequences, EscapeSequenceTest,
    ::testing::Values(
        SequenceCase{"[A", kKeyUp}, SequenceCase{"OB", kKeyDown}, SequenceCase{"[C", kKeyRight},
        SequenceCase{"OD", kKeyLeft}, SequenceCase{"[1~", kKeyHome}, SequenceCase{"OH", kKeyHome},
        SequenceCase{"[4~", kKeyEnd}, SequenceCase{"[F", kKeyEnd}, SequenceCase{"[2~", kKeyIns},
        SequenceCase{"[3~", kKeyDel}, SequenceCase{"[5~", kKeyPgUp}, SequenceCase{"[6~", kKeyPgDn},
        SequenceCase{"OP", ExtendedKey(scan::kF1)}, SequenceCase{"[15~", ExtendedKey(scan::kF5)},
        SequenceCase{"[21~", ExtendedKey(scan::kF10)},
        SequenceCase{"[24~", ExtendedKey(scan::kF12)},
        // Unknown sequences give no key rather than an Esc.
        SequenceCase{"[99~", kNoKey}, SequenceCase{"[1;2A", kNoKey}, SequenceCase{"", kNoKey}));

TEST(EscapeSequence, CtrlF4AsksForTheNextMedium) {
    const EscapeSequenceKey k = DecodeEscapeSequence("[1;5S");
    // The request comes through the flag while the key stays kNoKey, so a caller that looks at the
    // key alone would miss it.
    EXPECT_TRUE(k.media_hotkey);
    EXPECT_EQ(k.key, kNoKey);
}

}  // namespace
}  // namespace kvx::kit
