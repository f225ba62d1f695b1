#pragma once

#include <QColor>
#include <QPixmap>
#include <QRectF>
#include <QString>
#include <optional>

class QPainter;

namespace varnel {

// Icons of the Material icon font (the font the overlay's mode icons use),
// drawn as glyphs. Code points of the icons the kit uses are named here.
class MaterialIcons {
public:
    static constexpr char32_t chevronLeft = 0xE5CB;
    static constexpr char32_t chevronRight = 0xE5CC;
    static constexpr char32_t star = 0xE838;
    static constexpr char32_t memory = 0xE322;
    static constexpr char32_t search = 0xE8B6;
    static constexpr char32_t save = 0xE161;
    static constexpr char32_t arrowForward = 0xE5C8;
    static constexpr char32_t contentCopy = 0xE14D;
    static constexpr char32_t deleteIcon = 0xE872;
    static constexpr char32_t folder = 0xE2C7;
    static constexpr char32_t audioFile = 0xEB82;
    static constexpr char32_t movie = 0xE02C;
    static constexpr char32_t info = 0xE88E;
    static constexpr char32_t check = 0xE5CA;
    static constexpr char32_t close = 0xE5CD;
    static constexpr char32_t mic = 0xE029;
    static constexpr char32_t tune = 0xE429;
    static constexpr char32_t autoFixHigh = 0xE663;
    static constexpr char32_t visibilityOff = 0xE8F5;
    static constexpr char32_t bookmarkAdd = 0xE598;
    static constexpr char32_t add = 0xE145;
    static constexpr char32_t warning = 0xE002;
    static constexpr char32_t playArrow = 0xE037;
    static constexpr char32_t pause = 0xE034;
    static constexpr char32_t error = 0xE000;
    static constexpr char32_t textSnippet = 0xF1C6;
    static constexpr char32_t code = 0xE86F;
    static constexpr char32_t pictureAsPdf = 0xE415;
    static constexpr char32_t lock = 0xE897;
    static constexpr char32_t lockOpen = 0xE898;
    static constexpr char32_t visibility = 0xE8F4;
    static constexpr char32_t key = 0xE73C;
    static constexpr char32_t checkCircle = 0xE86C;
    static constexpr char32_t globe = 0xE80B;
    static constexpr char32_t download = 0xF090;
    static constexpr char32_t recordVoiceOver = 0xE91F;
    static constexpr char32_t psychology = 0xEA4A;
    static constexpr char32_t arrowBack = 0xE5C4;
    static constexpr char32_t stop = 0xE047;
    static constexpr char32_t refresh = 0xE5D5;

    // The font's family, loaded on first use; none when the file is missing.
    static std::optional<QString> family();
    // Draws the icon centred in the rectangle at the given pixel size.
    static void paint(QPainter& painter, const QRectF& rect, char32_t icon, double size, const QColor& color);
    // The icon as a square pixmap of the given size (for labels, buttons and
    // line-edit actions), drawn at the device pixel ratio given.
    static QPixmap pixmap(char32_t icon, int size, const QColor& color, double devicePixelRatio = 1.0);
};

}  // namespace varnel
