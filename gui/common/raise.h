#pragma once
// Where a failure of the core becomes the error box: a window's handler
// raises it as an EError, with the core's reason as its message, and ends.

#include "base/Errors.h"
#include "base/Status.h"
#include "core/settings/SettingsStore.h"

#include <QString>

#include <utility>

inline void RaiseOnFailure(const Status& status)
{
    if (!status)
        throw EError(status.reason());
}

template <typename T> T ValueOrRaise(Result<T> result)
{
    if (!result)
        throw EError(result.reason());
    return std::move(*result);
}

// The settings as the windows use them: a value of the wrong type, or a
// write the store refused, raises the store's reason.
QString ReadSettingOrRaise(Setting key);
QString ReadSettingOrRaise(Setting key, const QString& whenMissing);
void WriteSettingOrRaise(Setting key, const QString& value);
