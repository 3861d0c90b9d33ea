/*
 * Builds a selectable option button in one of two layouts, chosen once by whether a detail was
 * given. One layout is a radio circle beside a bold title and a muted detail; the other is a
 * centred title with a checkmark. Selection lives in the inherited button style: setSelected
 * rewrites the style, and refreshSelection then mirrors it into the checked state and the
 * indicator. Clicks only run the stored action, so the owner decides what becomes selected.
 */
#include "ui/kit/DesktopChoice.h"

#include "ui/kit/DesktopSymbol.h"
#include "ui/kit/DesktopTheme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace vexa {

DesktopChoice::DesktopChoice(const QString& title, const std::optional<QString>& detail, bool selected,
                             std::function<void()> action, QWidget* parent)
    : DesktopButton(DesktopButtonStyle{false, selected, 1.0, false}, parent), title_(title), detail_(detail),
      action_(std::move(action))
{
    // A minimum vertical policy lets wrapping labels grow the button taller through
    // heightForWidth.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    setCheckable(true);
    // The radio layout stands for one of exclusive options; callers mark single-line ones that are.
    setExclusive(detail_.has_value());
    setText(title);
    if (detail_) {
        setAccessibleDescription(*detail_);
    }
    QHBoxLayout* row = contentLayout();
    titleLabel_ = new QLabel(title, this);
    titleLabel_->setWordWrap(true);
    if (detail_) {
        row->setSpacing(9);
        // Keeps the inherited left and right margins and only sets 7 points above and below.
        row->setContentsMargins(row->contentsMargins().left(), 7, row->contentsMargins().right(), 7);
        row->setAlignment(Qt::AlignTop);
        // The symbol name starts empty; refreshSelection below sets the circle or filled circle
        // before the button is first shown.
        indicator_ = new DesktopSymbol(QString(), 14, this);
        indicator_->setContentsMargins(0, 2, 0, 0);
        // The holder puts a trailing stretch under the indicator, so the indicator stays beside
        // the title's first line as the text wraps taller.
        auto* holder = new QWidget(this);
        auto* holderLayout = new QVBoxLayout(holder);
        holderLayout->setContentsMargins(0, 2, 0, 0);
        holderLayout->addWidget(indicator_);
        holderLayout->addStretch();
        addContent(holder, 0, Qt::AlignTop);

        auto* column = new QWidget(this);
        auto* columnLayout = new QVBoxLayout(column);
        columnLayout->setContentsMargins(0, 0, 0, 0);
        columnLayout->setSpacing(5);
        titleLabel_->setFont(DesktopTheme::font(13, QFont::DemiBold));
        detailLabel_ = new QLabel(*detail_, column);
        detailLabel_->setWordWrap(true);
        detailLabel_->setFont(DesktopTheme::font(12));
        QPalette mutedPalette = detailLabel_->palette();
        mutedPalette.setColor(QPalette::WindowText, DesktopTheme::muted());
        detailLabel_->setPalette(mutedPalette);
        // The title label was created with the button as its parent; reparenting moves it into the
        // column before it joins that column's layout.
        titleLabel_->setParent(column);
        columnLayout->addWidget(titleLabel_);
        columnLayout->addWidget(detailLabel_);
        addContent(column, 1, Qt::AlignTop);
    } else {
        row->setSpacing(7);
        row->setContentsMargins(row->contentsMargins().left(), 2, row->contentsMargins().right(), 2);
        indicator_ = new DesktopSymbol(QStringLiteral("checkmark"), 11, this);
        indicator_->setBold(true);
        titleLabel_->setAlignment(Qt::AlignCenter);
        // Stretches on both sides centre the checkmark and the title together within the row.
        row->addStretch();
        addContent(indicator_, 0, Qt::AlignVCenter);
        addContent(titleLabel_, 0, Qt::AlignVCenter);
        row->addStretch();
    }
    // nextCheckState is empty, so a click never flips the checked state; it only calls the action,
    // and an unset action is skipped.
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (action_) {
            action_();
        }
    });
    refreshSelection();
}

void DesktopChoice::setSelected(bool selected)
{
    DesktopButtonStyle style = buttonStyle();
    style.selected = selected;
    setButtonStyle(style);
    refreshSelection();
}

void DesktopChoice::setTitle(const QString& title)
{
    title_ = title;
    titleLabel_->setText(title);
    setText(title);
}

void DesktopChoice::setDetail(const QString& detail)
{
    // A single-line choice has no detail and a null detailLabel_, so it returns here and never
    // turns two-line. An unchanged detail also returns, which avoids a redundant accessibility
    // description update.
    if (!detail_ || detail == *detail_) {
        return;
    }
    detail_ = detail;
    detailLabel_->setText(detail);
    setAccessibleDescription(detail);
}

int DesktopChoice::heightForWidth(int width) const
{
    // The style's minimum height acts as a floor: a short single line that lays out 20 points high
    // still gets 38.
    return std::max(contentLayout()->heightForWidth(width), buttonStyle().minimumHeight());
}

void DesktopChoice::refreshSelection()
{
    const bool isSelected = selected();
    // Assistive technology reads the checked state, so it must follow the style's selected flag.
    setChecked(isSelected);
    if (detail_) {
        indicator_->setName(isSelected ? QStringLiteral("largecircle.fill.circle") : QStringLiteral("circle"));
    } else {
        // In the single-line layout the checkmark is hidden rather than swapped, so an unselected
        // choice shows only its title.
        indicator_->setVisible(isSelected);
    }
}

} // namespace vexa
