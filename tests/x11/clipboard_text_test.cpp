// The clipboard's text read over a connection of the reader's own, from other programs on a
// private Xvfb display: xclip, a Latin-1 owner, a large text in parts, and owners that never
// give an answer whole.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "services/typer/x11_session.h"
#include "support/clipboard_owner.h"
#include "x11/clipboard_text.h"

namespace zyq::x11 {
namespace {

using namespace std::chrono_literals;
using zyq::testing::ClipboardOwner;

std::string alphabet(size_t n) {
    std::string s(n, ' ');
    for (size_t i = 0; i < n; ++i) s[i] = char('a' + i % 26);
    return s;
}

TEST(ClipboardText, ReadsWhatTheOwnerGivesInEachForm) {
    auto reader = ClipboardTextReader::open();
    ASSERT_TRUE(reader.ok()) << reader.error().full();
    auto read = [&](size_t max_bytes = 16u << 20) { return (*reader)->read(5s, max_bytes); };

    auto none = read();  // nobody owns the clipboard yet
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(none.error().full(), "The clipboard holds no text");

    ASSERT_TRUE(zyq::testing::xclip_write("ünïcode ✓"));
    auto small = read();
    ASSERT_TRUE(small.ok()) << small.error().full();
    EXPECT_EQ(*small, "ünïcode ✓");

    {
        ClipboardOwner latin1({"latin1"});
        ASSERT_TRUE(latin1.holds());
        auto text = read();
        ASSERT_TRUE(text.ok()) << text.error().full();
        EXPECT_EQ(*text, "café");
    }
    {
        // 3 MiB in 48 parts; the same text over a lower cap fails.
        ClipboardOwner large({"incr", QString::number(3 << 20)});
        ASSERT_TRUE(large.holds());
        auto text = read();
        ASSERT_TRUE(text.ok()) << text.error().full();
        EXPECT_TRUE(*text == alphabet(3 << 20)) << text->size();
        auto capped = read(1 << 20);
        ASSERT_FALSE(capped.ok());
        EXPECT_EQ(capped.error().full(), "The clipboard's text is longer than 1048576 bytes");
    }
    // The owner gone, the clipboard is empty again.
    EXPECT_FALSE(read().ok());
}

TEST(ClipboardText, OwnerThatNeverAnswersWholeFailsAtTheLimit) {
    auto reader = ClipboardTextReader::open();
    ASSERT_TRUE(reader.ok()) << reader.error().full();
    for (const char* mode : {"silent", "incr-stall", "dies"}) {
        ClipboardOwner owner({mode});
        ASSERT_TRUE(owner.holds()) << mode;
        const auto start = std::chrono::steady_clock::now();
        auto text = (*reader)->read(300ms, 1 << 20);
        const auto took = std::chrono::steady_clock::now() - start;
        ASSERT_FALSE(text.ok()) << mode;
        EXPECT_EQ(text.error().full(), "The clipboard's owner did not answer within 300 ms") << mode;
        EXPECT_GE(took, 300ms) << mode;
        EXPECT_LT(took, 3s) << mode;
    }
    // A stalled read leaves nothing behind for the next one.
    ASSERT_TRUE(zyq::testing::xclip_write("after"));
    auto text = (*reader)->read(5s, 1 << 20);
    ASSERT_TRUE(text.ok()) << text.error().full();
    EXPECT_EQ(*text, "after");
}

}  // namespace
}  // namespace zyq::x11
