#pragma once

#include "captions/CaptionTimeline.h"
#include "ui/CaptionTimelineDocument.h"

#include <QList>
#include <QTextEdit>
#include <QUuid>

#include <functional>
#include <optional>

namespace vexa {

// The read-only, selectable text of one caption pane, built from the entries of one timeline. Lines
// arrive and are revised several times a second; the view
//  - follows the newest line (stays at the bottom) while the reader does not interact;
//  - stops following as soon as the reader scrolls back, clicks or selects, and from then on keeps
//    the line being read at the same height on screen while the lines above and inside it change;
//  - keeps the reader's selection as long as the selected text still exists.
// Each update rewrites only the middle of the text that changed, inside one edit block. Places in the
// text are kept as anchors (a line's sequence plus an offset into its text) and re-mapped through
// every revision. All offsets are UTF-16 code units.
class CaptionTimelineTextView : public QTextEdit {
    Q_OBJECT

public:
    using Entry = CaptionTimeline::Entry;
    using Document = CaptionTimelineDocument;

    // A place in the text that survives text changes.
    struct Anchor {
        qint64 sequence = 0;
        qsizetype offset = 0;
        // The entry's text when the anchor was taken.
        QString originalText;
        // When the text around the place is rewritten: attach to what follows (true) or precedes it.
        bool preferFollowingText = true;
        // From the top of the visible area to the top of the anchored character.
        double relativeY = 0;
    };

    struct Selection {
        Anchor start;
        Anchor end;
        QString text;
    };

    // Inner margin of the text, both directions.
    static constexpr double textInset = 3;
    static constexpr double lineSpacing = 3;
    static constexpr double paragraphSpacing = 6;

    explicit CaptionTimelineTextView(QWidget* parent = nullptr);

    // Runs on every refresh of the pane. A new `epoch` means the captions start over; a new
    // `jumpRequest` brings the view back to the newest line. Entries that come with a `version` are
    // not compared: the same version as last time means the same lines, another one changed lines.
    // 0 means no version.
    void updateTimeline(const QList<Entry>& entries, const QUuid& epoch, double fontSize, bool rightToLeft,
                        const QUuid& jumpRequest, const QString& placeholder, quint64 version = 0);

    // Told (later, on the event loop) whenever following turns on or off.
    void setOnFollowingChange(std::function<void(bool)> callback) { onFollowingChange_ = std::move(callback); }
    bool following() const { return following_; }

    const Document& captionDocument() const { return document_; }
    // The entries of the last update.
    const QList<Entry>& entries() const { return lastEntries_; }
    // The range the last update rewrote in the new text; none when it left the text alone.
    std::optional<Document::Replacement> lastReplacement() const { return lastReplacement_; }
    std::optional<Anchor> readingAnchor() const { return readingAnchor_; }

    std::optional<Anchor> anchorAt(qsizetype index) const;
    std::optional<qsizetype> location(const Anchor& anchor) const;
    std::optional<Anchor> captureViewportAnchor() const;
    // Bounding rectangle of the character at `index` (clamped into the text), in document coordinates.
    std::optional<QRectF> characterRect(qsizetype index) const;

    // Scroll geometry in document coordinates.
    double visibleTop() const;
    double visibleHeight() const;
    double contentHeight() const;
    double maximumScroll() const;
    bool atBottom() const;

protected:
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void setFollowing(bool value);
    // Brings `lastEntries_` in line with `entries` line by line.
    void keepEntries(const QList<Entry>& entries);
    // Brings the text document in line with `document_`, which `edit` has just changed.
    void applyEdit(const Document::Edit& edit, bool wholeText, std::optional<qint64> previousLastSequence);
    QTextCharFormat characterFormat() const;
    QTextBlockFormat blockFormat() const;
    void layoutText();
    void scrollToBottom();
    void scrollTo(double y);
    bool restoreAnchor(const Anchor& anchor);
    std::optional<Selection> captureSelection() const;
    void restoreSelection(const Selection& selection);
    void placeCaret(qsizetype position);
    void boundsChanged();
    void selectionChangedByUser();
    void viewportResized();

    Document document_;
    // A list of the view's own, never one shared with the timeline: the model changes its lines in
    // place, and a list it shares with a view it would copy whole, a thousand lines, on each message.
    QList<Entry> lastEntries_;
    quint64 lastVersion_ = 0;
    std::optional<QUuid> epoch_;
    std::optional<QUuid> lastJump_;
    QString placeholder_;
    double fontSize_ = 0;
    bool rightToLeft_ = false;
    bool following_ = true;
    bool applying_ = false;
    QSize lastViewportSize_;
    double lastOriginY_ = 0;
    std::optional<Anchor> readingAnchor_;
    bool selectedBeforeInteraction_ = false;
    std::function<void(bool)> onFollowingChange_;
    std::optional<Document::Replacement> lastReplacement_;
};

} // namespace vexa
