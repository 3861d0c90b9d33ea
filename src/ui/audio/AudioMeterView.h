#pragma once

#include "ui/TextLookup.h"

#include <QPointer>
#include <QWidget>

class QLabel;

namespace vexa {

class AudioMeter;
class SubtitleModel;

// The level indicator: the meter's value in decibels beside a level bar. Small in the caption window's
// status line, large (`wide`) in the check window. Redraws whenever the meter publishes a level and
// follows the model's interface language. For assistive technology the row is one element, a level
// bar labelled "audio_peak_tooltip" whose value is the level and whose description the decibel text.
class AudioMeterView : public QWidget {
    Q_OBJECT

public:
    AudioMeterView(SubtitleModel& model, AudioMeter& meter, bool wide, TextLookup lookup, QWidget* parent = nullptr);

    bool wide() const { return wide_; }
    // "audio_peak_value" with the meter's decibel text.
    QString valueText() const;
    QString tooltipText() const;
    // The meter's level, 0 to 1.
    double level() const;
    QLabel* valueLabel() const { return value_; }
    // The bar's frame and its fill, in this widget's coordinates.
    QRectF trackRect() const;
    QRectF fillRect() const;
    static QSize barSize(bool wide) { return wide ? QSize(230, 8) : QSize(44, 4); }

private:
    void refresh();

    QPointer<SubtitleModel> model_;
    QPointer<AudioMeter> meter_;
    bool wide_;
    TextLookup lookup_;
    QLabel* value_;
    QWidget* bar_;
};

} // namespace vexa
