// Saving a folder into an archive, and the progress display.
#include "app/main.h"

void TfrmMain::Savethisfolderto1Click() {}

void TfrmMain::ZipFile(const QString&, const QString&, const QString&, const QString&) {}

void TfrmMain::ZipMaster1Progress(int, const QString&, qint64) {}
