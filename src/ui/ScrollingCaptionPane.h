#pragma once

#include "captions/CaptionTimeline.h"

#include <QList>
#include <QUuid>
#include <QWidget>

#include <optional>

class QLabel;

namespace vexa {

class CaptionTimelineTextView;
class ScrollToNewestButton;

// One caption pane: a titled, rounded box whose body is the continuous text of one timeline. The
// header carries a button that appears while the reader is not following the newest line and brings
// the view back to it.
class ScrollingCaptionPane : public QWidget {
    Q_OBJECT

public:
    struct Inputs {
        QString title;
        std::optional<QString> trailingLabel;
        QList<CaptionTimeline::Entry> entries;
        // The timeline's version (SubtitleModel): the same version, the same lines; another, changed
        // lines. 0: unknown, the lines are compared.
        quint64 entriesVersion = 0;
        QUuid epoch;
        double fontSize = 22;
        bool compact = false;
        QString latestLabel;
        QString placeholder;
        bool accentTitle = false;
        bool rightToLeft = false;
        double surfaceOpacity = 1;
    };

    static constexpr double cornerRadius = 10;

    explicit ScrollingCaptionPane(QWidget* parent = nullptr);

    // Re-renders with new inputs; the text view skips what did not change.
    void setInputs(const Inputs& inputs);
    // The inputs last set; the entries are those the text view keeps.
    Inputs inputs() const;
    // A dark rim around the text's glyphs, so that light text stays legible where a translucent pane
    // lets a light background through. It is drawn around what the text view paints, so the text
    // itself (and how it is built) is the same either way.
    void setTextOutline(bool outline);
    bool textOutline() const;

    bool followsTail() const { return followsTail_; }
    CaptionTimelineTextView* textView() const { return text_; }
    ScrollToNewestButton* latestButton() const { return latest_; }
    QLabel* titleLabel() const { return title_; }
    QLabel* trailingLabel() const { return trailing_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh(const QList<CaptionTimeline::Entry>& entries);
    void setFollowsTail(bool value);

    // Without the entries: the text view keeps its own copy, and holding the timeline's list would
    // make the model copy it whole on its next change.
    Inputs inputs_;
    bool followsTail_ = true;
    QUuid jumpRequest_ = QUuid::createUuid();
    QLabel* title_;
    QLabel* trailing_;
    ScrollToNewestButton* latest_;
    CaptionTimelineTextView* text_;
};

} // namespace vexa
