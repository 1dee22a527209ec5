// Background styles of the main window.
#include "app/main.h"

#include <QPainter>

void TfrmMain::LoadStartupStyle() {}

void TfrmMain::Presets(QAction*) {}

void TfrmMain::LoadOther1Click() {}

void TfrmMain::PaintBox1Paint(QPainter& painter, const QRect& clipRect)
{
    if (BackgroundBitmap && !BackgroundBitmap->isNull())
        TileBitmap(painter, *BackgroundBitmap, clipRect);
}

void TfrmMain::TileBitmap(QPainter&, const QImage&, const QRect&) {}
