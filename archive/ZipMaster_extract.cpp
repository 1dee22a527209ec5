// The archive engine's extraction.
#include "archive/ZipMaster.h"

int TZipMaster::ExtractFromArchive()
{
    FSpecArgs.clear();
    setLastMessage(QStringLiteral("not implemented"));
    return 0;
}
