#pragma once

#include "ui/TextLookup.h"

#include <QWidget>

class QLabel;

namespace vexa {

class DesktopButton;
class SubtitleModel;

// The caption window's note about saved transcripts: after a session that did not end normally it
// says so and offers to export its transcript or to discard it; otherwise it shows the journal's
// note (the disk is full, a saved transcript was left alone) until the user closes it. Hidden
// while there is nothing to say, and in the compact strip.
class TranscriptRecoveryBar : public QWidget {
    Q_OBJECT
public:
    TranscriptRecoveryBar(SubtitleModel& model, TextLookup text, QWidget* parent = nullptr);

    QLabel* message() const { return message_; }
    DesktopButton* exportButton() const { return export_; }
    DesktopButton* discardButton() const { return discard_; }
    DesktopButton* closeButton() const { return close_; }

    void refresh();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    SubtitleModel& model_;
    TextLookup text_;
    QLabel* message_;
    DesktopButton* export_;
    DesktopButton* discard_;
    DesktopButton* close_;
};

} // namespace vexa
