#include "platform/StartWriteback.h"

#include <QFileDevice>

namespace Platform {

// Windows writes back on its own schedule; the flush at the end does the rest.
void StartWriteback(QFileDevice& file, std::uint64_t offset, std::uint64_t length)
{
    Q_UNUSED(file);
    Q_UNUSED(offset);
    Q_UNUSED(length);
}

} // namespace Platform
