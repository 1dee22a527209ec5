#pragma once
// The start-up password check, run first when the main window is shown.

enum class StartupOutcome { GoOn, CloseProgram };

class ProgramPassword;

StartupOutcome CheckPasswordAtStartup(ProgramPassword& password);
