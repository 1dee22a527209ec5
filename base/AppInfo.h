#pragma once
// Names and addresses of the product and its maker. Defined once here so that
// the about window, the links and the error messages all say the same thing.

#include <QString>

namespace AppInfo {

inline const QString ApplicationTitle = QStringLiteral("Outlook Express Nestkeeper");
inline const QString HelpFileName = QStringLiteral("nestkpr.chm");
inline const QString VersionText = QStringLiteral("version 3.0");

inline const QString OrganisationName = QStringLiteral("Brindlecot");
inline const QString ApplicationName = QStringLiteral("Nestkeeper");

inline const QString MakerWebAddress = QStringLiteral("https://www.brindlecot.example/nestkeeper/");
inline const QString MakerSupportAddress = QStringLiteral("support@brindlecot.example");
inline const QString MakerLine = QStringLiteral("Keeps your Outlook Express mail folders safe. Brindlecot Software.");

} // namespace AppInfo
