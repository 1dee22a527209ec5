#include "gui/widgets/bitmapfile.h"

#include "base/Errors.h"

#include <QFile>
#include <QImageReader>

QImage LoadBitmapFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw EError(QStringLiteral("Cannot open file \"%1\". %2").arg(path, file.errorString()));
    const QByteArray magic = file.peek(2);
    if (magic.isEmpty() && file.atEnd())
        return QImage();
    if (magic != "BM")
        throw EError(QStringLiteral("Bitmap image is not valid"));

    QImageReader reader(&file, "bmp");
    reader.setAutoTransform(false);
    QImage image;
    if (!reader.read(&image) || image.isNull())
        throw EError(QStringLiteral("Bitmap image is not valid"));
    // Pictures are drawn opaque: an alpha channel some bitmap writers add is dropped.
    if (image.hasAlphaChannel())
        image = image.convertToFormat(QImage::Format_RGB32);
    image.setDevicePixelRatio(1.0);
    return image;
}
