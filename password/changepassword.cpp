// Changing the password from the main menu.
#include "app/main.h"

void TfrmMain::Password1Click() {}
