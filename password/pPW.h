#pragma once
// The enter-password window.

#include <QDialog>

class TfrmPW : public QDialog {
    Q_OBJECT

public:
    explicit TfrmPW(QWidget* parent = nullptr);
    ~TfrmPW() override;
};

extern TfrmPW* frmPW;
