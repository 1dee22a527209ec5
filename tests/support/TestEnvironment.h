#pragma once
// A private world for one test: settings file, data folder (password store,
// journal), home folder and a scratch folder, all inside one temporary folder that is
// removed afterwards. Create one in init() and drop it in cleanup().

#include <QString>
#include <QTemporaryDir>

class TestEnvironment {
public:
    TestEnvironment();
    ~TestEnvironment();

    QString root() const; // the temporary folder
    QString scratch() const; // a folder for the test's own files
    QString home() const; // $HOME while the environment lives (no Wine prefix in it)
    QString settingsFile() const;
    QString dataFolder() const; // the user's data folder of the program

    // Writes a raw line into the settings file, as a person editing it would.
    void writeSettingsText(const QString& text) const;

private:
    QTemporaryDir m_dir;
};

// Application names as the program sets them; call once before any test.
void InitTestApplication();
