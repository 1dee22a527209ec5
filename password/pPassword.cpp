#include "password/pPassword.h"

TfrmPassword* frmPassword = nullptr;

TfrmPassword::TfrmPassword(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("frmPassword"));
    setWindowTitle(QStringLiteral("Set Nestkeeper Password"));
}

TfrmPassword::~TfrmPassword() = default;
