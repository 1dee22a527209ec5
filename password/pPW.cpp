#include "password/pPW.h"

TfrmPW* frmPW = nullptr;

TfrmPW::TfrmPW(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("frmPW"));
    setWindowTitle(QStringLiteral("Enter Password"));
}

TfrmPW::~TfrmPW() = default;
