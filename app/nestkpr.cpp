// Program entry. Command-line arguments are ignored.
#include "app/AppInfo.h"
#include "app/forms.h"
#include "app/main.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(AppInfo::ApplicationName);
    QApplication::setOrganizationName(AppInfo::OrganisationName);
    // The installed menu entry: the desktop matches the windows to it.
    QGuiApplication::setDesktopFileName(QStringLiteral("com.brindlecot.Nestkeeper"));
    QApplication::setQuitOnLastWindowClosed(false);

    CreateAllForms();
    QObject::connect(frmMain, &TfrmMain::mainWindowClosed, &app, &QApplication::quit, Qt::QueuedConnection);
    frmMain->show();
    const int result = app.exec();
    DestroyAllForms();
    return result;
}
