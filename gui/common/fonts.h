#pragma once
// Fonts as the windows' design gives them: a family and a character height
// in pixels (not points, so the layout does not change with the screen's
// resolution setting).

#include <QFont>
#include <QString>

inline QFont FontPx(const QString& family, int pixels)
{
    QFont font(family);
    font.setPixelSize(pixels);
    return font;
}

inline QFont ArialPx(int pixels)
{
    return FontPx(QStringLiteral("Arial"), pixels);
}
