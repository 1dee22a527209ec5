#include "password/startup.h"

StartupOutcome CheckPasswordAtStartup()
{
    return StartupOutcome::GoOn;
}
