#pragma once
// The program's own help viewer, for systems without HTML Help: the table of
// contents on the left, the page on the right.

#include "core/help/ChmFile.h"

#include <QTextBrowser>
#include <QWidget>

#include <memory>

class QKeyEvent;
class QListWidget;
class QListWidgetItem;
class QSplitter;
class QTabWidget;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;

// Shows the pages of one help file; links inside it stay in the viewer, links
// to the web or to mail go to the shell.
class THelpBrowser : public QTextBrowser {
    Q_OBJECT

public:
    explicit THelpBrowser(QWidget* parent = nullptr);
    void setHelpFile(const ChmFile* file) { m_file = file; }
    QVariant loadResource(int type, const QUrl& name) override;

    // The address of a page inside the help file.
    static QUrl pageUrl(const QString& local);

private:
    void followLink(const QUrl& link);

    const ChmFile* m_file = nullptr;
};

class THelpWindow : public QWidget {
    Q_OBJECT

public:
    explicit THelpWindow(QWidget* parent = nullptr);
    ~THelpWindow() override;

    // Opens `helpFile` (a full path) in the viewer that belongs to `caller`,
    // made on the first call and kept with it; each call reads the file afresh.
    // A file that cannot be opened raises EError with the system's error:
    // "System Error.  Code: N." and on the next line the system's text for N,
    // or "A system function failed" when the system gave no number.
    static void ShowContents(QWidget* caller, const QString& helpFile);

    // Takes over an opened help file: lists its contents and shows its first page.
    void showFile(std::unique_ptr<ChmFile> file);

    QTabWidget* Tabs = nullptr;
    QTreeWidget* Contents = nullptr;
    QListWidget* Index = nullptr;
    THelpBrowser* Page = nullptr;
    QToolButton* BackButton = nullptr;
    QToolButton* ForwardButton = nullptr;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void addTopics(QTreeWidgetItem* parent, const std::vector<ChmTopic>& topics);
    void topicChosen(QTreeWidgetItem* item);
    void keywordChosen(QListWidgetItem* item);
    void pageChanged(const QUrl& url);

    std::unique_ptr<ChmFile> m_file;
};
