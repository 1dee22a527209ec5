#pragma once
// The platform's last error number and its text.

#include <QString>

namespace Platform {

int LastSystemError();
QString SystemErrorText(int code);

} // namespace Platform
