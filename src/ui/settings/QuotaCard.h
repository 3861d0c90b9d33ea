#pragma once

#include "account/AccountSession.h"
#include "account/AccountStatus.h"
#include "ui/TextLookup.h"

#include <QWidget>

#include <optional>

class QLabel;

namespace vexa {

// The account card at the top of the settings panel: who is signed in, the plan, the remaining
// minutes and, once the account status is known, a bar of the remaining share of the limit.
class QuotaCard : public QWidget {
    Q_OBJECT

public:
    QuotaCard(TextLookup lookup, QWidget* parent = nullptr);

    void show(const std::optional<AccountStatus>& status, const std::optional<AccountSession>& session,
              const QString& language);

    // The plan's localization key ("plan_pro"), or none for a plan without a name of ours.
    static std::optional<QString> planKey(const std::optional<AccountStatus>& status);
    // remaining / limit, limited to 0…1; 0 for a limit of 0 or less.
    static double remainingFraction(const AccountQuota& quota);

    QLabel* userLabel() const { return user_; }
    QLabel* captionLabel() const { return caption_; }
    QLabel* planLabel() const { return plan_; }
    QLabel* minutesLabel() const { return minutes_; }
    QLabel* loadingLabel() const { return loading_; }
    QLabel* totalLabel() const { return total_; }
    QWidget* bar() const { return bar_; }
    // The drawn width of the bar's fill.
    double barFillWidth() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    TextLookup lookup_;
    QLabel* user_;
    QLabel* caption_;
    QLabel* plan_;
    QLabel* minutes_;
    QLabel* loading_;
    QWidget* barHolder_;
    QWidget* bar_;
    QLabel* total_;
};

} // namespace vexa
