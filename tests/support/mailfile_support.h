#pragma once
// Shared by the folder-file tests: the independent reader undbx, the mbox
// file split back into its messages, and Python's mailbox module.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace MailFileTest {

// Runs undbx on `dbxPath` into `outDir` (recovery mode with `recover`) and
// returns the contents of the .eml files it wrote, in the order of their
// names; false when it failed.
bool RunUndbx(const QString& dbxPath, const QString& outDir, QList<QByteArray>& messages, bool recover = false,
    QString* log = nullptr);

// Splits an mbox file into its messages with the quoting of "From " lines
// undone and the empty line that ends each message removed. The "From "
// lines go to `fromLines` when given. False when the file is not in that form.
bool SplitMbox(const QByteArray& mbox, QList<QByteArray>& messages, QList<QByteArray>* fromLines = nullptr);

// Opens the mbox with Python's mailbox.mbox, parses every message with the
// email package and returns the count (-1 on failure, with the reason: also
// when, outside Windows, a header line ends in CR).
int PythonMboxCount(const QString& mboxPath, QString* why = nullptr);

// The files this process holds open in `folder`, as the system names them
// (" (deleted)" after the name of one without a name left). Linux only:
// empty elsewhere.
QStringList OpenFilesBelow(const QString& folder);

// A message as it looks after it went through an mbox file: ends with a line
// break, unless it is empty.
QByteArray WithFinalBreak(QByteArray text);

// A message's text with the line ends an mbox file holds on this system:
// CRLF as LF on Linux, a lone LF as CRLF on Windows.
QByteArray Native(const QByteArray& text);

} // namespace MailFileTest
