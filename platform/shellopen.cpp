#include "platform/shellopen.h"

namespace Platform {
namespace {

ShellOpener& opener()
{
    static ShellOpener instance;
    return instance;
}

} // namespace

void setShellOpener(ShellOpener o)
{
    opener() = std::move(o);
}

bool ShellOpen(const QString& link)
{
    if (opener())
        return opener()(link);
    return detail::ShellOpenNative(link);
}

} // namespace Platform
