#pragma once
// A label whose letters are drawn with a thin dark outline, so that light
// text stays readable on any background: the main window's file-name label
// is white, made for the dark default picture, and is drawn straight over
// whatever picture (or plain colour) the content area shows.

#include <QLabel>

class TOutlinedLabel : public QLabel {
public:
    using QLabel::QLabel;

protected:
    void paintEvent(QPaintEvent* event) override;
};
