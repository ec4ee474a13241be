#pragma once
// Reading what the window drew: where glyphs and shapes stand out from the colour behind
// them, and whether a text's glyphs are drawn in a given colour.

#include <QColor>
#include <QImage>
#include <QRect>
#include <QRectF>
#include <cmath>
#include <cstdlib>
#include <string>

namespace zyq::app::test {

// The smallest rectangle holding every pixel of `area` (image coordinates) that differs from
// `background` by more than `threshold` over red and green: a null rectangle when none does.
inline QRect ink_bounds(const QImage& img, const QRectF& area, QColor background, int threshold = 60) {
    QRect bounds;
    const QRect a = area.toAlignedRect().intersected(img.rect());
    for (int y = a.top(); y <= a.bottom(); ++y)
        for (int x = a.left(); x <= a.right(); ++x) {
            const QColor p = img.pixelColor(x, y);
            if (std::abs(p.red() - background.red()) + std::abs(p.green() - background.green()) > threshold)
                bounds |= QRect(x, y, 1, 1);
        }
    return bounds;
}

// The colour glyphs are drawn in, from where they cover whole pixels: per channel, the value
// within `area` furthest from the background's. Glyphs are smoothed per subpixel, so each
// channel reaches the text's own value in pixels of its own.
inline QColor ink_of(const QImage& img, const QRect& area, QColor background) {
    const int behind[3] = {background.red(), background.green(), background.blue()};
    int ink[3] = {behind[0], behind[1], behind[2]};
    const QRect a = area.intersected(img.rect());
    for (int y = a.top(); y <= a.bottom(); ++y)
        for (int x = a.left(); x <= a.right(); ++x) {
            const QColor p = img.pixelColor(x, y);
            const int v[3] = {p.red(), p.green(), p.blue()};
            for (int c = 0; c < 3; ++c)
                if (std::abs(v[c] - behind[c]) > std::abs(ink[c] - behind[c])) ink[c] = v[c];
        }
    return QColor(ink[0], ink[1], ink[2]);
}

// `top` at opacity `alpha` over an opaque `below`.
inline QColor blend(QColor top, double alpha, QColor below) {
    auto mix = [alpha](int t, int b) { return int(std::lround(t * alpha + b * (1 - alpha))); };
    return QColor(mix(top.red(), below.red()), mix(top.green(), below.green()), mix(top.blue(), below.blue()));
}

// Whether the glyphs within `area`, over `background`, show the colour `want` (its alpha
// included): no channel goes past it, and each comes close to it where the glyphs cover most
// of a pixel. The smoothing leaves the strokes of small words a few per cent short, a thin
// symbol more. Empty when they do, else what was drawn.
inline std::string glyphs_not_in(const QImage& img, const QRect& area, QColor background, QColor want, bool words) {
    const QColor drawn = blend(want, want.alphaF(), background), ink = ink_of(img, area, background);
    const int d[3] = {drawn.red(), drawn.green(), drawn.blue()}, i[3] = {ink.red(), ink.green(), ink.blue()},
              b[3] = {background.red(), background.green(), background.blue()};
    for (int c = 0; c < 3; ++c) {
        const int span = std::abs(d[c] - b[c]), reached = std::abs(i[c] - b[c]);
        const bool past = reached > span + 2 && (i[c] - b[c]) * (d[c] - b[c]) >= 0;
        const bool short_of = reached < (words ? 0.92 : 0.7) * span - 2;
        if (past || short_of)
            return "drawn " + ink.name().toStdString() + " over " + background.name().toStdString() + ", stated " +
                   want.name(QColor::HexArgb).toStdString();
    }
    return {};
}

}  // namespace zyq::app::test
