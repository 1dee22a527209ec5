#pragma once
// The start-up password check, run first when the main window is shown.

enum class StartupOutcome { GoOn, CloseProgram };

class ProgramPassword;
class TfrmPassword;
class TfrmPW;

StartupOutcome CheckPasswordAtStartup(ProgramPassword& password, TfrmPassword& frmPassword, TfrmPW& frmPW);
