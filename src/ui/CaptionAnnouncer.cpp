/*
 * A hidden widget with the notification role. announce() puts the line into its label and raises
 * an ObjectShow accessibility event so assistive technology reads it.
 */
#include "ui/CaptionAnnouncer.h"

#include "ui/kit/DesktopAccessibility.h"

#include <QAccessible>
#include <QLabel>
#include <QVBoxLayout>

namespace vexa {

CaptionAnnouncer::CaptionAnnouncer(QWidget* parent) : QWidget(parent), label_(new QLabel(this))
{
    DesktopAccessibility::setRole(this, QAccessible::Notification);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(label_);
    hide();
}

void CaptionAnnouncer::announce(const QString& line)
{
    label_->setText(line);
    // The event is raised only while an accessibility client is active.
    if (QAccessible::isActive()) {
        QAccessibleEvent shown(this, QAccessible::ObjectShow);
        QAccessible::updateAccessibility(&shown);
    }
}

QString CaptionAnnouncer::line() const
{
    return label_->text();
}

} // namespace vexa
