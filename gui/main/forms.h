#pragma once
// Creating and releasing the program's five windows, once each, in the
// order the program relies on: frmMain, frmOptions, frmAbout, frmPassword,
// frmPW.

void CreateAllForms();
void DestroyAllForms();
