#pragma once

#include <QWidget>

class QLabel;

namespace vexa {

// Tells assistive technology about each caption line once it is final, so that a screen reader
// speaks the captions as they settle rather than every revision while a line is spoken.
//
// It is a notification that is never drawn (the line is already on screen, in its pane): each
// announcement puts the line into its label and reports the notification as showing. On Linux that
// is the AT-SPI event "object:state-changed:showing" of an object with the role "notification", which
// screen readers speak ("notification", then its labels) even while another application has the
// focus, and keep in their list of notifications. Inside a status bar the label needs not be on
// screen to be read.
class CaptionAnnouncer : public QWidget {
    Q_OBJECT

public:
    explicit CaptionAnnouncer(QWidget* parent = nullptr);

    void announce(const QString& line);
    // The line of the latest announcement.
    QString line() const;

private:
    QLabel* label_;
};

} // namespace vexa
