#include "gui/common/raise.h"

QString ReadSettingOrRaise(Setting key)
{
    return ValueOrRaise(ReadSetting(key));
}

QString ReadSettingOrRaise(Setting key, const QString& whenMissing)
{
    return ValueOrRaise(ReadSetting(key, whenMissing));
}

void WriteSettingOrRaise(Setting key, const QString& value)
{
    RaiseOnFailure(WriteSetting(key, value));
}
