// Background styles of the main window: the picture named by the Skin
// setting, tiled behind the content area.
#include "gui/main/main.h"

#include "core/settings/Paths.h"
#include "core/settings/SettingsStore.h"
#include "gui/common/raise.h"
#include "gui/widgets/bitmapfile.h"
#include "gui/widgets/paintbox.h"

#include <QAction>
#include <QPainter>

namespace {

// A picture that cannot be read is no reason to bother the user: the one on
// screen stays.
void loadQuietly(QImage& bitmap, const QString& path)
{
    try {
        bitmap = LoadBitmapFile(path);
    } catch (...) {
    }
}

} // namespace

void TfrmMain::LoadStartupStyle()
{
    const QString path = ReadSettingOrRaise(Setting::Skin);
    if (Paths::FileExists(path))
        loadQuietly(*BackgroundBitmap, path);
}

void TfrmMain::Presets(QAction* Sender)
{
    const int tag = Sender ? Sender->data().toInt() : 0;
    if (tag != 1)
        return;
    const QString path = Paths::DataFolder() + QStringLiteral("skin") + QString::number(tag) + QStringLiteral(".bmp");
    // The choice is kept whatever the load makes of the file.
    WriteSettingOrRaise(Setting::Skin, path);
    loadQuietly(*BackgroundBitmap, path);
    PaintBox1->repaint();
}

void TfrmMain::LoadOther1Click()
{
    if (!OpenPictureDialog1->Execute())
        return;
    const QString path = OpenPictureDialog1->FileName();
    WriteSettingOrRaise(Setting::Skin, path);
    loadQuietly(*BackgroundBitmap, path);
    PaintBox1->repaint();
}

void TfrmMain::PaintBox1Paint(QPainter& painter, const QRect& clipRect)
{
    if (!BackgroundBitmap || BackgroundBitmap->isNull())
        return;
    TileBitmap(painter, *BackgroundBitmap, clipRect);
}

void TfrmMain::TileBitmap(QPainter& canvas, const QImage& bitmap, const QRect& clipRect)
{
    const int w = bitmap.width();
    const int h = bitmap.height();
    if (w <= 0 || h <= 0 || clipRect.isEmpty())
        return;
    // Tiles are anchored at the top-left corner: tile (i, j) covers
    // [i*w, i*w + w - 1] x [j*h, j*h + h - 1]. Only those the clip rectangle
    // touches are drawn, so a partial repaint puts them where a full one does.
    const auto firstTile = [](int from, int size) { return from <= 0 ? 0 : from / size; };
    const int firstCol = firstTile(clipRect.left(), w);
    const int firstRow = firstTile(clipRect.top(), h);
    if (clipRect.right() < 0 || clipRect.bottom() < 0)
        return;
    const int lastCol = clipRect.right() / w;
    const int lastRow = clipRect.bottom() / h;
    for (int j = firstRow; j <= lastRow; ++j)
        for (int i = firstCol; i <= lastCol; ++i)
            canvas.drawImage(QPoint(i * w, j * h), bitmap);
}
