/*
 * Draws the idle and recording tray images pixel by pixel, and holds the fixed menu texts in both
 * languages.
 */
#include "services/tray/tray.h"

namespace zyq::tray {

TrayImage make_tray_icon(bool recording) {
    TrayImage image;
    image.rgba.assign(size_t(image.width) * size_t(image.height) * 4, 0);
    const uint8_t r = recording ? 239 : 99, g = recording ? 68 : 102, b = recording ? 68 : 241;
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            // A pixel is coloured when its squared distance from (8,8) is below 36, or when it
            // lies in columns 7 to 9 from row 11 down. For example, (8,13) gives 25, which is in
            // the disc, while (8,15) gives 49 and is coloured only as stand. All other pixels stay
            // transparent zero.
            const bool disc = (x - 8) * (x - 8) + (y - 8) * (y - 8) < 36;
            const bool stand = y >= 11 && x >= 7 && x <= 9;
            if (!disc && !stand) continue;
            uint8_t* px = &image.rgba[(size_t(y) * size_t(image.width) + size_t(x)) * 4];
            px[0] = r;
            px[1] = g;
            px[2] = b;
            px[3] = 255;
        }
    }
    return image;
}

const TrayTexts& tray_texts(bool english) {
    static const TrayTexts en{{"Toggle Recording (Ctrl+F11)", "Show Window", "Settings", "Quit"},
                              "ZYQ - Voice to Text"};
    static const TrayTexts ru{{"Вкл/Выкл запись (Ctrl+F11)", "Показать окно", "Настройки", "Выход"},
                              "ZYQ — Голос в текст"};
    // Both tables are function statics, so the returned reference stays valid for the rest of the
    // run.
    return english ? en : ru;
}

}  // namespace zyq::tray
