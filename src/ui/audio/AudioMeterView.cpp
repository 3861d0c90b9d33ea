#include "ui/audio/AudioMeterView.h"

#include "audio/AudioMeter.h"
#include "session/SubtitleModel.h"
#include "ui/LocalizedText.h"
#include "ui/kit/DesktopAccessibility.h"
#include "ui/kit/DesktopTheme.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace vexa {
namespace {

// The level bar: a capsule track with a capsule fill from the leading edge.
class LevelBar : public QWidget {
public:
    LevelBar(AudioMeter& meter, QSize size, QWidget* parent) : QWidget(parent), meter_(&meter)
    {
        setFixedSize(size);
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

    QRectF fillRect() const
    {
        const double level = meter_ ? std::clamp(meter_->level(), 0.0, 1.0) : 0.0;
        return QRectF(0, 0, width() * level, height());
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        const double radius = height() / 2.0;
        painter.setBrush(DesktopTheme::control());
        painter.drawRoundedRect(QRectF(rect()), radius, radius);
        const QRectF fill = fillRect();
        if (fill.width() > 0) {
            painter.setBrush(DesktopTheme::selectedBorder());
            // A fill narrower than the track's height is still a capsule: it is clipped to the track.
            QPainterPath track;
            track.addRoundedRect(QRectF(rect()), radius, radius);
            painter.setClipPath(track);
            painter.drawRoundedRect(fill, radius, radius);
        }
    }

private:
    QPointer<AudioMeter> meter_;
};

// One element for assistive technology: a level bar without children, the tooltip as its name, the
// level as its value and the decibel text as its value text and description (AT-SPI carries no value
// text, so screen readers read the description).
class AccessibleAudioMeter : public QAccessibleWidget, public QAccessibleValueInterface {
public:
    explicit AccessibleAudioMeter(AudioMeterView* view) : QAccessibleWidget(view, QAccessible::ProgressBar) {}

    int childCount() const override { return 0; }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }

    QString text(QAccessible::Text kind) const override
    {
        switch (kind) {
        case QAccessible::Name:
            return view()->tooltipText();
        case QAccessible::Value:
        case QAccessible::Description:
            return view()->valueText();
        default:
            return QAccessibleWidget::text(kind);
        }
    }

    void* interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::ValueInterface) {
            return static_cast<QAccessibleValueInterface*>(this);
        }
        return QAccessibleWidget::interface_cast(type);
    }

    QVariant currentValue() const override { return view()->level(); }
    void setCurrentValue(const QVariant&) override {}
    QVariant maximumValue() const override { return 1.0; }
    QVariant minimumValue() const override { return 0.0; }
    QVariant minimumStepSize() const override { return 0.0; }

private:
    AudioMeterView* view() const { return static_cast<AudioMeterView*>(widget()); }
};

QAccessibleInterface* accessibleAudioMeter(const QString& className, QObject* object)
{
    if (className == QLatin1String("vexa::AudioMeterView") && object && object->isWidgetType()) {
        return new AccessibleAudioMeter(static_cast<AudioMeterView*>(object));
    }
    return nullptr;
}

} // namespace

AudioMeterView::AudioMeterView(SubtitleModel& model, AudioMeter& meter, bool wide, TextLookup lookup, QWidget* parent)
    : QWidget(parent), model_(&model), meter_(&meter), wide_(wide), lookup_(std::move(lookup))
{
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(accessibleAudioMeter);
        return true;
    }();
    Q_UNUSED(factoryInstalled);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    value_ = new QLabel(this);
    // At least 48 wide and aligned to the trailing edge, so that the bar stays put while the number's
    // width changes.
    value_->setMinimumWidth(48);
    value_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    bar_ = new LevelBar(meter, barSize(wide), this);
    row->addWidget(value_, 0, Qt::AlignVCenter);
    row->addWidget(bar_, 0, Qt::AlignVCenter);

    setFont(DesktopTheme::font(wide ? 20 : 11));
    QPalette palette = this->palette();
    palette.setColor(QPalette::WindowText, DesktopTheme::muted());
    setPalette(palette);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);

    connect(&meter, &AudioMeter::levelChanged, this, &AudioMeterView::refresh);
    connect(&model, &SubtitleModel::languageChanged, this, &AudioMeterView::refresh);
    refresh();
}

QString AudioMeterView::valueText() const
{
    const QString decibels = meter_ ? meter_->decibelsText() : AudioMeter::decibelsText(0);
    return localizedText(lookup_, QStringLiteral("audio_peak_value"), model_ ? model_->language() : QString(),
                         {decibels});
}

double AudioMeterView::level() const
{
    return meter_ ? std::clamp(meter_->level(), 0.0, 1.0) : 0.0;
}

QString AudioMeterView::tooltipText() const
{
    return localizedText(lookup_, QStringLiteral("audio_peak_tooltip"), model_ ? model_->language() : QString());
}

QRectF AudioMeterView::trackRect() const
{
    return QRectF(bar_->geometry());
}

QRectF AudioMeterView::fillRect() const
{
    return static_cast<LevelBar*>(bar_)->fillRect().translated(bar_->pos());
}

void AudioMeterView::refresh()
{
    const QString value = valueText();
    value_->setText(value);
    const QString tooltip = tooltipText();
    setToolTip(tooltip);
    DesktopAccessibility::setName(this, tooltip);
    bar_->update();
    // No value-change event: the level changes ten times a second, and screen readers announce the
    // changes of a level bar as they come. They read the value when the user reaches the meter.
}

} // namespace vexa
