#pragma once
// The set-password window.

#include <QDialog>

class TfrmPassword : public QDialog {
    Q_OBJECT

public:
    explicit TfrmPassword(QWidget* parent = nullptr);
    ~TfrmPassword() override;
};

extern TfrmPassword* frmPassword;
