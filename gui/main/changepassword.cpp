// Changing the password from the main menu: TPasswordChangeCommand owns the
// flow.
#include "gui/main/main.h"

#include "gui/commands/PasswordChangeCommand.h"

void TfrmMain::Password1Click()
{
    TPasswordChangeCommand(m_password, m_windows->Password, *m_prompts).Run();
}
