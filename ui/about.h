#pragma once
// The about window: product name, version, the maker's line and two links.

#include <QDialog>

class TfrmAbout : public QDialog {
    Q_OBJECT

public:
    explicit TfrmAbout(QWidget* parent = nullptr);
    ~TfrmAbout() override;
};

extern TfrmAbout* frmAbout;
