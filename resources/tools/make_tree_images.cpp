// Draws the folder tree's two 24 x 24 pictures and writes them as PNG files:
//   make_tree_images OUTPUT_DIR   ->  OUTPUT_DIR/folder.png, OUTPUT_DIR/store.png
// Run by hand when the pictures change; the PNG files are kept in the
// repository beside the other resources. Both are opaque: the tree draws
// them as they are, background included.
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <cmath>
#include <cstdio>

namespace {

constexpr int kSize = 24;
const QColor kBackground(255, 255, 255);
const QColor kOutline(96, 96, 96);

QImage blank()
{
    QImage image(kSize, kSize, QImage::Format_RGB32);
    image.fill(kBackground);
    return image;
}

// A small closed case with a carrying handle: grey outline, the face yellow
// above and grey below, with a clasp where the two meet.
QImage folderPicture()
{
    QImage image = blank();
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);

    // The handle.
    p.setPen(QPen(kOutline, 2.0));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(8.5, 3.5, 7, 6), 2, 2);

    // The body.
    const QRectF body(2.5, 7.5, 19, 13);
    QLinearGradient yellow(body.topLeft(), QPointF(body.left(), body.top() + 7));
    yellow.setColorAt(0, QColor(255, 232, 120));
    yellow.setColorAt(1, QColor(238, 190, 40));
    p.setPen(Qt::NoPen);
    p.setBrush(yellow);
    p.drawRoundedRect(body, 2, 2);
    QLinearGradient grey(QPointF(0, 14), QPointF(0, 20.5));
    grey.setColorAt(0, QColor(200, 200, 200));
    grey.setColorAt(1, QColor(150, 150, 150));
    p.setBrush(grey);
    p.drawRect(QRectF(2.5, 14, 19, 5));
    p.drawRoundedRect(QRectF(2.5, 16, 19, 4.5), 2, 2);

    // Outline, the seam between the halves, and the clasp.
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(kOutline, 1.0));
    p.drawRoundedRect(body, 2, 2);
    p.drawLine(QPointF(2.5, 14), QPointF(21.5, 14));
    p.setBrush(QColor(120, 120, 120));
    p.drawRect(QRectF(10.5, 12.5, 3, 3));
    return image;
}

// A blue arrow running along a circle from `startDeg` through `spanDeg`
// (counter-clockwise for positive spans, as QPainter counts), with its head
// at the end.
void circleArrow(QPainter& p, const QPointF& centre, qreal radius, qreal startDeg, qreal spanDeg)
{
    const QColor blue(30, 90, 210);
    QPainterPath arc;
    const QRectF box(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius);
    arc.arcMoveTo(box, startDeg);
    arc.arcTo(box, startDeg, spanDeg);
    p.setPen(QPen(blue, 2.0, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    p.drawPath(arc);

    const qreal end = (startDeg + spanDeg) * M_PI / 180.0;
    const QPointF tip(centre.x() + radius * std::cos(end), centre.y() - radius * std::sin(end));
    // Direction of travel at the tip (the tangent, signed by the span).
    const qreal sign = spanDeg >= 0 ? 1.0 : -1.0;
    const QPointF along(-std::sin(end) * sign, -std::cos(end) * sign);
    const QPointF across(-along.y(), along.x());
    QPolygonF head;
    head << tip + along * 3.5 << tip + across * 3.0 << tip - across * 3.0;
    p.setPen(Qt::NoPen);
    p.setBrush(blue);
    p.drawPolygon(head);
}

// A letter envelope with a red stamp, circled by two blue arrows.
QImage storePicture()
{
    QImage image = blank();
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);

    const QPointF centre(12, 12);
    circleArrow(p, centre, 10.0, 110, -150);
    circleArrow(p, centre, 10.0, 290, -150);

    const QRectF envelope(5.5, 7.5, 13, 9);
    p.setPen(QPen(kOutline, 1.0));
    p.setBrush(QColor(250, 250, 245));
    p.drawRect(envelope);
    // The flap.
    QPolygonF flap;
    flap << envelope.topLeft() << QPointF(envelope.center().x(), envelope.top() + 5) << envelope.topRight();
    p.setBrush(Qt::NoBrush);
    p.drawPolyline(flap);
    // The stamp in the upper right corner.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(210, 30, 30));
    p.drawRect(QRectF(14.5, 9, 3, 3.5));
    return image;
}

} // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_tree_images OUTPUT_DIR\n");
        return 2;
    }
    const QString dir = QString::fromLocal8Bit(argv[1]);
    const bool ok = folderPicture().save(dir + QStringLiteral("/folder.png"), "PNG")
        && storePicture().save(dir + QStringLiteral("/store.png"), "PNG");
    if (!ok) {
        std::fprintf(stderr, "cannot write the pictures into %s\n", argv[1]);
        return 1;
    }
    return 0;
}
