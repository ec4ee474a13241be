// The tray image and the tray's refusal when the desktop has no tray.
#include <gmock/gmock.h>

#include "services/tray/tray.h"

using namespace zyq::tray;

namespace {

bool opaque(const TrayImage& image, int row, int column) {
    // A row is 16 pixels of 4 bytes, that is 64 bytes, and alpha is byte 3: row 8, column 8 reads
    // index 8*64 + 8*4 + 3 = 547.
    return image.rgba[size_t(row * 64 + column * 4 + 3)] == 255;
}

}  // namespace

// A 16×16 RGBA image is 1024 bytes. The cases probe the edges of the disc and the stand below it;
// rows 0 to 2 are fully clear, and 115 pixels in all are opaque.
TEST(TrayImage, ShapeOfDiscAndStand) {
    const TrayImage idle = make_tray_icon(false);
    ASSERT_EQ(idle.width, 16);
    ASSERT_EQ(idle.height, 16);
    ASSERT_EQ(idle.rgba.size(), 1024u);
    struct Case {
        int row, column;
        bool opaque;
    } cases[] = {{8, 8, true},   {3, 8, true},   {8, 3, true},  {2, 8, false}, {8, 14, false},
                 {14, 7, true},  {14, 8, true},  {14, 9, true}, {14, 6, false}, {14, 10, false},
                 {15, 7, true},  {15, 8, true},  {15, 9, true}, {13, 5, true},  {13, 4, false},
                 {15, 6, false}, {13, 13, false}};
    for (const auto& c : cases) EXPECT_EQ(opaque(idle, c.row, c.column), c.opaque) << c.row << "," << c.column;
    int count = 0;
    for (int row = 0; row < 16; ++row)
        for (int column = 0; column < 16; ++column) {
            count += opaque(idle, row, column);
            if (row <= 2) EXPECT_FALSE(opaque(idle, row, column)) << row << "," << column;
        }
    EXPECT_EQ(count, 115);
}

// Both images share one alpha mask; opaque pixels take one fixed RGB triple per state, and
// transparent pixels are zero in every channel.
TEST(TrayImage, IdleAndRecordingDifferOnlyInColour) {
    const TrayImage idle = make_tray_icon(false), recording = make_tray_icon(true);
    ASSERT_EQ(recording.rgba.size(), 1024u);
    for (size_t px = 0; px < 256; ++px) {
        const uint8_t* a = &idle.rgba[px * 4];
        const uint8_t* b = &recording.rgba[px * 4];
        ASSERT_EQ(a[3], b[3]) << px;
        if (a[3] == 255) {
            EXPECT_EQ(std::vector<uint8_t>(a, a + 3), (std::vector<uint8_t>{99, 102, 241})) << px;
            EXPECT_EQ(std::vector<uint8_t>(b, b + 3), (std::vector<uint8_t>{239, 68, 68})) << px;
        } else {
            EXPECT_EQ(std::vector<uint8_t>(a, a + 4), std::vector<uint8_t>(4, 0)) << px;
            EXPECT_EQ(std::vector<uint8_t>(b, b + 4), std::vector<uint8_t>(4, 0)) << px;
        }
    }
}

TEST(TrayCreation, NoSystemTrayIsAnError) {
    // Offscreen, with no session bus: no StatusNotifier host and no XEmbed tray.
    auto tray = create_tray(true);
    ASSERT_FALSE(tray.ok());
    EXPECT_EQ(tray.error().message(), "No system tray available");
}
