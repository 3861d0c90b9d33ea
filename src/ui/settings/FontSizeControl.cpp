/*
 * A labelled slider row for one font size. The constructor forwards each slider valueChanged to
 * the callback. show sets the slider and the value text under a QSignalBlocker, so displaying a
 * stored size never calls back into the model.
 */
#include "ui/settings/FontSizeControl.h"

#include "ui/kit/DesktopAccessibility.h"
#include "ui/kit/DesktopTheme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QSignalBlocker>
#include <QSlider>

#include <algorithm>
#include <cmath>

namespace vexa {

FontSizeControl::FontSizeControl(std::function<void(double)> changed, QWidget* parent)
    : QWidget(parent), changed_(std::move(changed))
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    label_ = new QLabel(this);
    label_->setFont(DesktopTheme::font(12));
    label_->setFixedWidth(180);
    label_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    slider_ = new QSlider(Qt::Horizontal, this);
    slider_->setRange(minimumSize, maximumSize);
    slider_->setSingleStep(1);
    slider_->setPageStep(1);
    value_ = new QLabel(this);
    value_->setFixedWidth(24);
    row->addWidget(label_, 0, Qt::AlignVCenter);
    row->addWidget(slider_, 1, Qt::AlignVCenter);
    row->addWidget(value_, 0, Qt::AlignVCenter);
    // show blocks the slider's signals, so only moves by the user reach this lambda. The callback
    // receives the slider's integer as a double.
    connect(slider_, &QSlider::valueChanged, this, [this](int value) {
        if (changed_) {
            changed_(value);
        }
    });
}

void FontSizeControl::setLabel(const QString& text)
{
    label_->setText(text);
    DesktopAccessibility::setName(slider_, text);
}

void FontSizeControl::show(double size)
{
    const QSignalBlocker quiet(slider_);
    const double whole = std::trunc(size);
    // trunc drops the fraction, and the clamp keeps the int cast in range. QSlider then holds the
    // value within 16…40: 22.9 shows 22, and 55 puts the slider at its end while the label still
    // reads 55. A NaN or infinite size moves the slider to minimumSize and leaves the label empty.
    slider_->setValue(std::isfinite(whole) ? static_cast<int>(std::clamp(whole, -1e6, 1e6)) : minimumSize);
    value_->setText(std::isfinite(whole) ? QString::number(whole, 'f', 0) : QString());
}

} // namespace vexa
