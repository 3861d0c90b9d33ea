/*
 * Builds the account card as a column of word-wrapping labels plus a private capsule bar. show
 * fills the card from the optional account status and session, localising every string through the
 * lookup held by the card. Without a status the card shows the loading line and hides the bar and
 * total. With a status it shows the remaining minutes, the bar's remaining fraction and the limit.
 * planKey and remainingFraction are pure helpers used by show.
 */
#include "ui/settings/QuotaCard.h"

#include "ui/LocalizedText.h"
#include "ui/kit/DesktopTheme.h"

#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>
#include <array>

namespace vexa {
namespace {

// Shown in place of the user, plan or minutes when the card has no value for them.
const QString noValue = QStringLiteral("—");

// A capsule track in the control colour with a capsule fill from the leading edge.
class QuotaBar : public QWidget {
public:
    explicit QuotaBar(QWidget* parent) : QWidget(parent) { setFixedHeight(6); }

    // No range check here. show passes remainingFraction's result, which is already limited to
    // 0…1, so the fill stays within the track.
    void setFraction(double fraction)
    {
        fraction_ = fraction;
        update();
    }
    // At width 200 and fraction 0.25 the fill is 50 wide.
    double fillWidth() const { return width() * fraction_; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        // Half the fixed 6-pixel height, a radius of 3, makes both ends of the track fully round.
        const double radius = height() / 2.0;
        painter.setBrush(DesktopTheme::control());
        painter.drawRoundedRect(QRectF(rect()), radius, radius);
        // Skipped at zero, where there is no fill to draw over the track.
        if (fillWidth() > 0) {
            painter.setBrush(DesktopTheme::selectedBorder());
            painter.drawRoundedRect(QRectF(0, 0, fillWidth(), height()), radius, radius);
        }
    }

private:
    double fraction_ = 0;
};

// A word-wrapping label in the theme font. Its colour goes into the label's own palette, so it
// wins over the colour the card would otherwise pass down.
QLabel* label(QWidget* parent, double size, const QColor& color, QFont::Weight weight = QFont::Normal)
{
    auto* result = new QLabel(parent);
    result->setFont(DesktopTheme::font(size, weight));
    QPalette palette = result->palette();
    palette.setColor(QPalette::WindowText, color);
    result->setPalette(palette);
    result->setWordWrap(true);
    return result;
}

} // namespace

QuotaCard::QuotaCard(TextLookup lookup, QWidget* parent) : QWidget(parent), lookup_(std::move(lookup))
{
    setFont(DesktopTheme::font(13));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(7);
    user_ = label(this, 16, DesktopTheme::text(), QFont::DemiBold);
    // The user can select and copy the name.
    user_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    caption_ = label(this, 12, DesktopTheme::muted());
    plan_ = label(this, 13, DesktopTheme::text());
    minutes_ = label(this, 26, DesktopTheme::highlight(), QFont::DemiBold);
    loading_ = label(this, 13, DesktopTheme::muted());
    // 3 points above and below the bar, on top of the column's spacing; hidden with the bar.
    barHolder_ = new QWidget(this);
    auto* holderLayout = new QVBoxLayout(barHolder_);
    holderLayout->setContentsMargins(0, 3, 0, 3);
    bar_ = new QuotaBar(barHolder_);
    holderLayout->addWidget(bar_);
    total_ = label(this, 11, DesktopTheme::muted());
    // The order added is the order down the card; the bar holder and the total follow these five
    // labels.
    for (QWidget* item : std::array<QWidget*, 5>{user_, caption_, plan_, minutes_, loading_}) {
        column->addWidget(item);
    }
    column->addWidget(barHolder_);
    column->addWidget(total_);
    // Fixed vertically, so the card keeps its layout's height and does not grow with the panel.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// Lowercases the plan, so "Pro" and "PRO" both give "plan_pro". A missing status, a missing
// membership, or a plan outside the five names gives none.
std::optional<QString> QuotaCard::planKey(const std::optional<AccountStatus>& status)
{
    static const std::array<QString, 5> named{QStringLiteral("free"), QStringLiteral("lite"), QStringLiteral("plus"),
                                              QStringLiteral("pro"), QStringLiteral("max")};
    if (!status || !status->membership) {
        return std::nullopt;
    }
    const QString plan = status->membership->plan.toLower();
    if (std::find(named.begin(), named.end(), plan) == named.end()) {
        return std::nullopt;
    }
    return QStringLiteral("plan_") + plan;
}

double QuotaCard::remainingFraction(const AccountQuota& quota)
{
    // Guards against dividing by zero or by a negative limit.
    if (quota.limitMinutes <= 0) {
        return 0;
    }
    // Example: 30 of 120 minutes gives 0.25. A remaining count above the limit is held at 1, and a
    // negative one at 0.
    return std::clamp(static_cast<double>(quota.remainingMinutes) / static_cast<double>(quota.limitMinutes), 0.0, 1.0);
}

double QuotaCard::barFillWidth() const
{
    // The constructor creates bar_ as a QuotaBar, which is what makes this downcast valid.
    return static_cast<QuotaBar*>(bar_)->fillWidth();
}

void QuotaCard::show(const std::optional<AccountStatus>& status, const std::optional<AccountSession>& session,
                     const QString& language)
{
    // The status's user takes priority over the session's; with neither, the dash is shown.
    QString username = noValue;
    if (status) {
        username = status->user.username;
    } else if (session) {
        username = session->user.username;
    }
    user_->setText(localizedText(lookup_, QStringLiteral("logged_in_user"), language, {username}));
    caption_->setText(localizedText(lookup_, QStringLiteral("remaining_quota"), language));
    const std::optional<QString> plan = planKey(status);
    plan_->setText(localizedText(lookup_, QStringLiteral("membership_level"), language,
                                 {plan ? localizedText(lookup_, *plan, language) : noValue}));
    minutes_->setText(localizedText(lookup_, QStringLiteral("quota_minutes"), language,
                                    {status ? QString::number(status->quota.remainingMinutes) : noValue}));
    loading_->setText(localizedText(lookup_, QStringLiteral("quota_loading"), language));
    // The loading line and the bar with its total take turns: the first is shown while the status
    // is missing, the other two once it arrives.
    loading_->setVisible(!status);
    barHolder_->setVisible(status.has_value());
    total_->setVisible(status.has_value());
    // The bar and total are written only when a status is present; while hidden they keep their
    // last values.
    if (status) {
        static_cast<QuotaBar*>(bar_)->setFraction(remainingFraction(status->quota));
        total_->setText(localizedText(lookup_, QStringLiteral("quota_total"), language,
                                      {QString::number(status->quota.limitMinutes)}));
    }
}

void QuotaCard::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(DesktopTheme::surface());
    // The card's only drawing of its own: a rounded surface behind its labels, radius 10.
    painter.drawRoundedRect(QRectF(rect()), 10, 10);
}

} // namespace vexa
