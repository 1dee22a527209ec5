// Restoring a folder from an archive.
#include "app/main.h"

void TfrmMain::RestorethisfolderfromClick() {}

void TfrmMain::UnZipFile(const QString&, const QString&, const QString&, const QString&) {}
