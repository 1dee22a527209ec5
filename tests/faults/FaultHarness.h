#pragma once
// Helpers of the fault tests: running the fault child, taking byte-exact
// snapshots of folders, and checking archives with the tools users have.

#include "FaultPoints.h"

#include <QByteArray>
#include <QMap>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace FaultHarness {

struct ChildResult {
    bool started = false;
    bool killed = false; // died by a signal (SIGKILL at its fault point)
    int exitCode = -1;
    QString errorText; // what the child wrote to stderr
    QMap<QString, int> counts; // with NK_FAULT_COUNT: fault points reached, per kind
    // The operation returned its outcome (the user had the report) before
    // the child ended or was killed; -1 when it did not.
    int reported = -1;
};

// The environment a child gets: this process's (settings and data folders of
// the test's TestEnvironment included) with `extra` on top.
QProcessEnvironment childEnvironment(const QMap<QString, QString>& extra = {});

ChildResult runChild(const QStringList& args, const QProcessEnvironment& env, int timeoutMs = 60000);

// Every point of the run at which a kill leaves a different state: for each
// kind the child counted, "<kind>:<n>:before" and "<kind>:<n>:after".
QStringList killPoints(const QMap<QString, int>& counts);

// Each entry below `root` (relative path) with its kind and, for files, its
// bytes' SHA-256 and size; links are recorded, not followed.
class FolderSnapshot {
public:
    static FolderSnapshot take(const QString& root);
    // One line per entry that differs, is missing or is new.
    QStringList differences(const FolderSnapshot& after) const;
    int fileCount() const;
    bool isEmpty() const { return m_entries.isEmpty(); }

private:
    QMap<QString, QString> m_entries;
};

// Entries of `folder` (one level) named like our temporary files.
QStringList temporaryNamesIn(const QString& folder);

// `unzip -t` (with -P when a password is given) accepts the archive.
bool unzipTests(const QString& archive, const QByteArray& password);
// The bytes of `entry` as `unzip -p` gives them.
QByteArray unzipEntry(const QString& archive, const QString& entry, const QByteArray& password);

// Runs a tool; false (with a warning) unless it ends with 0.
bool runTool(
    const QString& program, const QStringList& args, const QString& workDir = QString(), QByteArray* output = nullptr);

QByteArray readFile(const QString& path);
bool writeFile(const QString& path, const QByteArray& bytes);

// Whether this process may mount a small file system (root with the right).
bool canMountSmallFileSystem();

} // namespace FaultHarness
