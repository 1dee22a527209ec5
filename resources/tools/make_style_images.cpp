// Draws the program's icon and its default style picture:
//   images/nestkpr.png  a nest holding a sealed letter, 128 x 128, transparent
//   skin1.bmp           a quiet woven texture, 128 x 128, that tiles without seams
//   icons/<size>/com.brindlecot.Nestkeeper.png  the icon for the desktop's theme
// Usage: make_style_images <resources folder>
// The outputs are committed; run this again only to change the pictures.

#include <QColor>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <numbers>

namespace {

// A small fixed random sequence, so the pictures come out the same every run.
class Random {
public:
    explicit Random(std::uint32_t seed)
        : m_state(seed ? seed : 1)
    {
    }
    std::uint32_t next()
    {
        m_state ^= m_state << 13;
        m_state ^= m_state >> 17;
        m_state ^= m_state << 5;
        return m_state;
    }
    double unit() { return (next() & 0xFFFFFF) / double(0x1000000); } // [0, 1)

private:
    std::uint32_t m_state;
};

int clampByte(double v)
{
    return v < 0 ? 0 : v > 255 ? 255 : int(std::lround(v));
}

// Slate blue linen: two crossing sets of threads whose waves repeat a whole
// number of times across the tile, plus fine grain, all periodic in 128.
QImage drawSkin()
{
    constexpr int n = 128;
    const double tau = 2 * std::numbers::pi;
    QImage image(n, n, QImage::Format_RGB32);
    Random random(20240611);

    // Grain: random values on a coarse periodic lattice, smoothed, so the
    // speckle is soft rather than pixel noise.
    constexpr int lattice = 32;
    double grain[lattice][lattice];
    for (auto& row : grain)
        for (double& g : row)
            g = random.unit() - 0.5;
    auto smoothGrain = [&](double x, double y) {
        const double gx = x * lattice / n, gy = y * lattice / n;
        const int x0 = int(std::floor(gx)), y0 = int(std::floor(gy));
        const double fx = gx - x0, fy = gy - y0;
        auto at = [&](int i, int j) {
            return grain[((j % lattice) + lattice) % lattice][((i % lattice) + lattice) % lattice];
        };
        const double sx = fx * fx * (3 - 2 * fx), sy = fy * fy * (3 - 2 * fy);
        const double top = at(x0, y0) * (1 - sx) + at(x0 + 1, y0) * sx;
        const double bottom = at(x0, y0 + 1) * (1 - sx) + at(x0 + 1, y0 + 1) * sx;
        return top * (1 - sy) + bottom * sy;
    };

    for (int y = 0; y < n; ++y) {
        for (int x = 0; x < n; ++x) {
            // Threads: 32 across and 32 down, each slightly wavy.
            const double warp = std::sin(tau * (x * 32.0 / n + 0.15 * std::sin(tau * y * 2.0 / n)));
            const double weft = std::sin(tau * (y * 32.0 / n + 0.15 * std::sin(tau * x * 3.0 / n)));
            const double over = ((x / 4 + y / 4) % 2 == 0) ? warp : weft; // basket weave
            const double fine = (random.unit() - 0.5) * 4.0;
            const double soft = smoothGrain(x, y) * 14.0;
            const double shade = over * 5.0 + soft + fine;
            image.setPixel(
                x, y, qRgb(clampByte(74 + shade), clampByte(96 + shade * 1.05), clampByte(124 + shade * 1.1)));
        }
    }
    return image;
}

// Drawn on a 128 by 128 grid, scaled to `size`.
QImage drawIcon(int size = 128)
{
    const double pi = std::numbers::pi;
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size / 128.0, size / 128.0);
    Random random(77);

    // Soft shadow under the nest.
    QRadialGradient shadow(QPointF(64, 114), 54);
    shadow.setColorAt(0, QColor(0, 0, 0, 80));
    shadow.setColorAt(1, QColor(0, 0, 0, 0));
    p.setPen(Qt::NoPen);
    p.setBrush(shadow);
    p.drawEllipse(QRectF(10, 102, 108, 24));

    // The nest's rim is an ellipse; its hollow shows behind the letter.
    const QRectF rim(8, 58, 112, 30);
    QRadialGradient hollow(rim.center() + QPointF(0, 4), rim.width() / 2);
    hollow.setColorAt(0, QColor(58, 34, 14));
    hollow.setColorAt(1, QColor(104, 66, 30));
    p.setBrush(hollow);
    p.setPen(QPen(QColor(80, 50, 20), 2));
    p.drawEllipse(rim);
    // Straws along the back of the rim.
    for (int i = 0; i < 30; ++i) {
        const double a = pi + random.unit() * pi; // upper half of the ellipse
        const QPointF at(
            rim.center().x() + std::cos(a) * rim.width() / 2, rim.center().y() + std::sin(a) * rim.height() / 2);
        const double len = 8 + random.unit() * 10;
        const double dir = a + pi / 2 + (random.unit() - 0.5) * 0.8;
        const int tone = 120 + int(random.unit() * 80);
        p.setPen(QPen(QColor(tone, tone * 3 / 4, tone / 3), 1.6 + random.unit(), Qt::SolidLine, Qt::RoundCap));
        p.drawLine(at, at + QPointF(std::cos(dir) * len, std::sin(dir) * len * 0.4));
    }

    // The letter, tilted, sunk into the nest.
    p.save();
    p.translate(64, 52);
    p.rotate(-12);
    const QRectF letter(-36, -25, 72, 50);
    QLinearGradient paper(letter.topLeft(), letter.bottomRight());
    paper.setColorAt(0, QColor(255, 255, 252));
    paper.setColorAt(1, QColor(222, 229, 238));
    p.setBrush(paper);
    p.setPen(QPen(QColor(60, 80, 112), 2.5));
    p.drawRoundedRect(letter, 4, 4);
    QPainterPath flap;
    flap.moveTo(letter.topLeft() + QPointF(2, 2));
    flap.lineTo(QPointF(0, 5));
    flap.lineTo(letter.topRight() + QPointF(-2, 2));
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(60, 80, 112), 2.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPath(flap);
    // A red seal where the flap closes.
    p.setPen(QPen(QColor(120, 20, 20), 1.5));
    p.setBrush(QColor(200, 42, 36));
    p.drawEllipse(QPointF(0, 7), 7.5, 7.5);
    p.restore();

    // The front of the bowl: from the rim's ends down round the bottom, and
    // back along the near half of the rim.
    QPainterPath bowl;
    bowl.moveTo(rim.left(), rim.center().y());
    bowl.cubicTo(rim.left() + 2, 122, rim.right() - 2, 122, rim.right(), rim.center().y());
    bowl.arcTo(rim, 0, -180);
    bowl.closeSubpath();
    QLinearGradient straw(QPointF(0, rim.center().y()), QPointF(0, 118));
    straw.setColorAt(0, QColor(200, 152, 84));
    straw.setColorAt(1, QColor(110, 70, 30));
    p.setPen(QPen(QColor(78, 48, 18), 2.2));
    p.setBrush(straw);
    p.drawPath(bowl);

    // Twigs woven across the bowl, clipped to it.
    p.save();
    p.setClipPath(bowl);
    for (int i = 0; i < 34; ++i) {
        const double y = rim.center().y() + 4 + random.unit() * 40;
        const double x0 = rim.left() - 14 + random.unit() * 40;
        const double x1 = rim.right() + 14 - random.unit() * 40;
        const double sag = 4 + random.unit() * 12;
        QPainterPath twig;
        twig.moveTo(x0, y - sag * 0.5);
        twig.quadTo((x0 + x1) / 2, y + sag, x1, y - sag * 0.5);
        const int tone = 70 + int(random.unit() * 110);
        p.setPen(QPen(QColor(std::min(255, tone + 60), tone + 20, tone / 3), 1.4 + random.unit() * 1.4, Qt::SolidLine,
            Qt::RoundCap));
        p.setBrush(Qt::NoBrush);
        p.drawPath(twig);
    }
    p.restore();

    // Straws along the near rim, some sticking out.
    for (int i = 0; i < 36; ++i) {
        const double a = random.unit() * pi; // lower half of the ellipse
        const QPointF at(
            rim.center().x() + std::cos(a) * rim.width() / 2, rim.center().y() + std::sin(a) * rim.height() / 2);
        const double len = 7 + random.unit() * 12;
        const double dir = a + pi / 2 + (random.unit() - 0.5) * 0.9;
        const int tone = 150 + int(random.unit() * 80);
        p.setPen(QPen(QColor(tone, tone * 3 / 4, tone / 3), 1.5 + random.unit() * 1.2, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(at, at + QPointF(std::cos(dir) * len, std::sin(dir) * len * 0.35));
    }
    p.end();
    return image;
}

} // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_style_images <resources folder>\n");
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    out.mkpath(QStringLiteral("images"));
    const QString icon = out.filePath(QStringLiteral("images/nestkpr.png"));
    const QString skin = out.filePath(QStringLiteral("skin1.bmp"));
    if (!drawIcon().save(icon, "PNG") || !drawSkin().save(skin, "BMP")) {
        std::fprintf(stderr, "cannot write the pictures into %s\n", argv[1]);
        return 1;
    }
    // The desktop's icon theme: one picture per size.
    for (const int size : { 16, 24, 32, 48, 64, 128, 256 }) {
        const QString dir = QStringLiteral("icons/") + QString::number(size);
        out.mkpath(dir);
        const QString themed = out.filePath(dir + QStringLiteral("/com.brindlecot.Nestkeeper.png"));
        if (!drawIcon(size).save(themed, "PNG")) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(themed));
            return 1;
        }
    }
    std::printf("wrote %s, %s and the themed icons\n", qPrintable(icon), qPrintable(skin));
    return 0;
}
