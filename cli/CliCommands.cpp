#include "cli/CliCommands.h"

#include "cli/CliLocks.h"
#include "cli/CliOutput.h"
#include "core/archive/ZipMaster.h"
#include "core/jobs/ArchiveExport.h"
#include "core/jobs/FolderExport.h"
#include "core/jobs/RestoreSteps.h"
#include "core/jobs/SaveAll.h"
#include "core/journal/FoundCopies.h"
#include "core/mailfile/DbxReader.h"
#include "core/settings/Paths.h"
#include "core/settings/SettingsStore.h"
#include "core/settings/WineLayouts.h"
#include "platform/FileNames.h"
#include "platform/RegularFile.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace Cli {

namespace {

QString absolute(const QString& path)
{
    return QDir::toNativeSeparators(QDir::cleanPath(QDir::current().absoluteFilePath(path)));
}

// Where to search: the folder given, or the window's stored search path
// read through the Wine rules (in a prefix, its folders of every layout);
// `shown` is the one folder the messages name and a search of nothing falls
// back on, as the tree does.
struct Search {
    QStringList folders;
    QString shown;
};

Result<Search> searchFolders(const Args& args)
{
    if (!args.search.isEmpty()) {
        const QString folder = Paths::IncludeTrailingSeparator(absolute(args.search));
        return Search { { folder }, folder };
    }
    const Result<QString> stored = ReadSetting(Setting::SearchPath);
    if (!stored)
        return stored.status();
    return Search { Paths::SearchFolders(*stored), Paths::SearchFolder(*stored) };
}

// The archive a path names, as the window's dialogs read a chosen name:
// ".SCX" in place of its extension.
QString archiveOf(const QString& path, QString* archiveName = nullptr)
{
    const QString full = absolute(path);
    const QString name = Paths::NameWithoutExtension(Paths::ExtractFileName(full));
    if (archiveName)
        *archiveName = name;
    return Paths::ArchiveFilePath(Paths::IncludeTrailingSeparator(Paths::ExtractFileDir(full)), name);
}

// The engine's progress events, shown.
class Shown {
public:
    Shown(TZipMaster& engine, Progress& progress)
        : m_connection(
            QObject::connect(&engine, &TZipMaster::OnProgress, [&progress](int kind, const QString& name, qint64 size) {
                switch (TZipMaster::ProgressKind(kind)) {
                case TZipMaster::ProgressKind::FileBegins:
                    progress.Begin(Paths::ExtractFileName(name), std::uint64_t(std::max<qint64>(size, 0)));
                    break;
                case TZipMaster::ProgressKind::StepDone:
                    progress.Step(std::uint64_t(std::max<qint64>(size, 0)));
                    break;
                case TZipMaster::ProgressKind::RunEnded:
                    progress.End();
                    break;
                default:
                    break;
                }
            }))
    {
    }
    ~Shown() { QObject::disconnect(m_connection); }
    Shown(const Shown&) = delete;
    Shown& operator=(const Shown&) = delete;

private:
    QMetaObject::Connection m_connection;
};

// Our hidden files in `folders` that no journal names (a power cut, a lost
// journal), said on standard error as the window's start says them; giving
// them visible names is the window's, which asks first.
void tellFoundCopies(QStringList folders)
{
    for (QString& folder : folders)
        folder = QDir::cleanPath(QDir::fromNativeSeparators(folder));
    folders.removeDuplicates();
    const QList<FoundCopies::Copy> copies = FoundCopies::Find(folders);
    if (copies.isEmpty())
        return;
    QStringList lines { QStringLiteral(
        "Files that the program hid while it worked were found, and nothing names them:") };
    for (const FoundCopies::Copy& copy : copies)
        lines << QStringLiteral("%1 (%2 bytes, %3)")
                     .arg(QDir::toNativeSeparators(copy.path))
                     .arg(copy.size)
                     .arg(copy.modified.toString(QStringLiteral("yyyy-MM-dd hh:mm")));
    lines << QStringLiteral("Start nestkpr to give them visible names beside them; nothing is removed.");
    Error(lines.join(u'\n'));
}

Exit told(const SaveAll::FolderOutcome& outcome)
{
    if (outcome.kind == SaveAll::FolderOutcome::Saved) {
        Report(outcome.text);
        return Done;
    }
    Error(outcome.text);
    return Failed;
}

} // namespace

Exit List(const Args& args)
{
    const Result<Search> search = searchFolders(args);
    if (!search) {
        Error(search.reason());
        return Failed;
    }
    const QStringList stores = SaveAll::FindStores(search->folders, search->shown);
    const QList<SaveAll::Folder> folders = SaveAll::FoldersOf(stores, search->folders, QString());
    tellFoundCopies(stores);
    QJsonArray list;
    for (const SaveAll::Folder& folder : folders) {
        const QString store = Platform::DisplayFileName(folder.storeFolder);
        // Reached by its bytes, whatever they are.
        const Platform::ReachablePath reach(folder.folderFile);
        const qint64 size = QFileInfo(reach.path()).size();
        const auto messages = MailFile::DeclaredMessageCount(folder.folderFile);
        if (args.json) {
            QJsonObject entry { { QStringLiteral("store"), store }, { QStringLiteral("folder"), folder.name.display() },
                { QStringLiteral("size"), size } };
            entry.insert(QStringLiteral("messages"), messages ? QJsonValue(qint64(*messages)) : QJsonValue());
            list.append(entry);
        } else {
            Report(store + u'\t' + folder.name.display() + u'\t' + QString::number(size) + u'\t'
                + (messages ? QString::number(*messages) : QStringLiteral("-")));
        }
    }
    if (args.json)
        Report(QString::fromUtf8(QJsonDocument(list).toJson(QJsonDocument::Indented)).trimmed());
    return Done;
}

Exit Save(const Args& args, Context& context)
{
    const QString folderFile = absolute(args.positional.at(0));
    QString archiveName;
    const QString archive = archiveOf(args.positional.at(1), &archiveName);
    // Only a folder file is read: a pipe would never end, a device never
    // holds one.
    const Result<Platform::FileKind> kind = Platform::ReadableFileKind(folderFile);
    if (!kind || *kind != Platform::FileKind::Regular) {
        Error(archiveName + QStringLiteral(" was not saved. ") + folderFile
            + (!kind                                       ? QStringLiteral(" cannot be read: ") + kind.reason()
                    : *kind == Platform::FileKind::Missing ? QStringLiteral(" does not exist.")
                                                           : QStringLiteral(" is not a file.")));
        return Failed;
    }
    const Locks locks = TakeLocks({ folderFile, archive });
    if (!locks.taken()) {
        Error(locks.reason());
        return locks.exit();
    }
    const Shown shown(context.engine, context.progress);
    const SaveAll::FolderOutcome outcome
        = SaveAll::SaveFolder(context.engine, folderFile, archive, archiveName, context.password, args.yes);
    if (outcome.kind == SaveAll::FolderOutcome::Exists)
        Error(outcome.text + QStringLiteral(" Give --yes to replace it."));
    return outcome.kind == SaveAll::FolderOutcome::Exists ? Failed : told(outcome);
}

Exit SaveAllFolders(const Args& args, Context& context)
{
    const Result<Search> search = searchFolders(args);
    if (!search) {
        Error(search.reason());
        return Failed;
    }
    const QString to = absolute(args.to);
    const QStringList stores = SaveAll::FindStores(search->folders, search->shown);
    const QList<SaveAll::Folder> folders = SaveAll::FoldersOf(stores, search->folders, to);
    QStringList besideArchives = stores;
    for (const QString& store : stores)
        besideArchives << SaveAll::ArchiveFolderOf(search->folders, store, to);
    tellFoundCopies(besideArchives);
    if (folders.isEmpty()) {
        Error(QStringLiteral("No Outlook Express folders found in path ") + search->shown);
        return Failed;
    }
    QStringList paths;
    for (const SaveAll::Folder& folder : folders)
        paths << folder.folderFile << folder.archive;
    const Locks locks = TakeLocks(paths);
    if (!locks.taken()) {
        Error(locks.reason());
        return locks.exit();
    }
    const Shown shown(context.engine, context.progress);
    SaveAll::Options options;
    options.replaceExisting = args.yes;
    options.beginning = [&](const SaveAll::Folder& folder) {
        context.progress.Note(QStringLiteral("Saving ") + Platform::DisplayFileName(folder.folderFile));
    };
    const QList<SaveAll::FolderOutcome> outcomes = SaveAll::Run(context.engine, folders, context.password, options);
    Exit exit = Done;
    for (qsizetype i = 0; i < outcomes.size(); ++i) {
        const QString line
            = Platform::DisplayFileName(folders.at(i).storeFolder) + QStringLiteral(": ") + outcomes.at(i).text;
        if (outcomes.at(i).kind == SaveAll::FolderOutcome::Saved) {
            Report(line);
        } else {
            Error(line);
            exit = Failed;
        }
    }
    return exit;
}

Exit Verify(const Args& args, Context& context)
{
    QString archiveName;
    const QString archive = archiveOf(args.positional.at(0), &archiveName);
    const Locks locks = TakeLocks({ archive });
    if (!locks.taken()) {
        Error(locks.reason());
        return locks.exit();
    }
    if (const Status readable = RestoreSteps::FolderRestore::CheckArchive(archive); !readable) {
        Error(readable.reason());
        return Failed;
    }
    const Result<TZipMaster::ArchiveDirectory> directory = TZipMaster::ReadDirectory(archive);
    if (!directory) {
        Error(archiveName + QStringLiteral(" cannot be read: ") + directory.reason());
        return Failed;
    }
    const qsizetype first = RestoreSteps::FirstFileEntry(directory->entries);
    if (first != 0) {
        // The engine reads the first entry; one that is a folder's, or none,
        // is no archive of ours.
        Error(archiveName + QStringLiteral(" holds no folder file."));
        return Failed;
    }
    const TZipMaster::ZipDirEntry& entry = directory->entries.at(first);
    QByteArray head;
    std::uint64_t read = 0;
    const Shown shown(context.engine, context.progress);
    // Side by side through the entry's map where it has one; when the map
    // does not check out, what was read is not to be trusted, and the entry
    // is read again as one stream.
    const auto stream = [&](bool sideBySide) {
        head.clear();
        read = 0;
        return context.engine.StreamFirstEntry(
            { archive, sideBySide }, context.password, [&](const std::uint8_t* data, std::size_t length) {
                if (head.size() < 16)
                    head.append(reinterpret_cast<const char*>(data), qsizetype(std::min<std::size_t>(length, 16)));
                read += length;
                return Status();
            });
    };
    Result<TZipMaster::StreamOutcome> streamed = stream(true);
    if (streamed && *streamed == TZipMaster::StreamOutcome::MapRejected)
        streamed = stream(false);
    const QString entryName = TZipMaster::EntryFileName(entry.EntryName);
    if (!streamed) {
        Error(archiveName + QStringLiteral(": ") + entryName + QStringLiteral(" is damaged: ") + streamed.reason());
        return Failed;
    }
    if (*streamed == TZipMaster::StreamOutcome::WrongPassword) {
        Error(archiveName + QStringLiteral(": ") + entryName
            + QStringLiteral(" does not open with the current password; it was saved with another one."));
        return Failed;
    }
    const QString facts = QStringLiteral("%1: %2 read whole, %3 bytes, CRC %4, %5")
                              .arg(archiveName, entryName, QString::number(read),
                                  QStringLiteral("%1").arg(entry.CRC32, 8, 16, QLatin1Char('0')),
                                  entry.Encrypted ? QStringLiteral("encrypted") : QStringLiteral("not encrypted"));
    if (!MailFile::StartsWithFolderSignature(head)) {
        Error(facts + QStringLiteral("; it is no folder file of Outlook Express."));
        return Failed;
    }
    Report(facts + QStringLiteral("; a folder file of Outlook Express."));
    return Done;
}

} // namespace Cli
