#pragma once
// Changing the program's password: the warning, the set-password window,
// the store written again and the password of the run taken from what was
// typed.

class ProgramPassword;
class TPrompts;
class TfrmPassword;

class TPasswordChangeCommand {
public:
    TPasswordChangeCommand(ProgramPassword& password, TfrmPassword& passwordWindow, TPrompts& prompts);

    void Run();

private:
    ProgramPassword& m_password;
    TfrmPassword& m_passwordWindow;
    TPrompts& m_prompts;
};
