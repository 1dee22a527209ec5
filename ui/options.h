#pragma once
// The options window: the folder below which mail stores are searched.

#include <QWidget>

class TfrmOptions : public QWidget {
    Q_OBJECT

public:
    explicit TfrmOptions(QWidget* parent = nullptr);
    ~TfrmOptions() override;
};

extern TfrmOptions* frmOptions;
