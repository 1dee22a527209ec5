#pragma once
// Reading a style picture: bitmap files (".bmp") only.

#include <QImage>
#include <QString>

// The picture in the bitmap file `path`, opaque. A file of zero bytes gives
// an empty picture. A file that cannot be opened or read, that does not begin
// as a bitmap file, or that is damaged further on raises EError; the caller
// then keeps the picture it had.
QImage LoadBitmapFile(const QString& path);
