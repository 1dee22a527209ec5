#include "core/journal/TempNames.h"

#include "core/settings/Paths.h"
#include "platform/FileNames.h"

#include <QRandomGenerator>
#include <QRegularExpression>

namespace TempNames {
namespace {

QString purposeWord(Purpose p)
{
    switch (p) {
    case Purpose::NewArchive:
        return QStringLiteral("archive");
    case Purpose::SetAside:
        return QStringLiteral("aside");
    case Purpose::Restored:
        return QStringLiteral("restored");
    case Purpose::Extracted:
        return QStringLiteral("extracted");
    case Purpose::Exported:
        return QStringLiteral("export");
    }
    return QStringLiteral("file");
}

QString randomLetters()
{
    static const char16_t kLetters[] = u"abcdefghijklmnopqrstuvwxyz";
    QString out;
    for (int i = 0; i < 8; ++i)
        out.append(QChar(kLetters[QRandomGenerator::system()->bounded(26)]));
    return out;
}

} // namespace

QString Make(const QString& folder, Purpose purpose)
{
    const QString dir = Paths::IncludeTrailingSeparator(folder);
    for (;;) {
        const QString path = dir + QStringLiteral(".nestkeeper-") + purposeWord(purpose) + u'-' + randomLetters()
            + QStringLiteral(".partial");
        // A name that cannot be looked at is tried all the same: no step
        // that makes or renames to it ever replaces a file.
        const Result<bool> taken = Platform::NameExists(path);
        if (!taken || !*taken)
            return path;
    }
}

bool IsOurs(const QString& fileName)
{
    static const QRegularExpression pattern(
        QStringLiteral("^\\.nestkeeper-(archive|aside|restored|extracted|export)-[a-z]{8}\\.partial$"));
    return pattern.match(fileName).hasMatch();
}

} // namespace TempNames
