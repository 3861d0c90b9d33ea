#pragma once

#include "session/AudioDeviceChoice.h"
#include "ui/TextLookup.h"
#include "ui/update/UpdateView.h"
#include "update/UpdateController.h"

#include <QDialog>
#include <QList>
#include <QMessageBox>
#include <QPointer>

#include <qcoro/qcorotask.h>

#include <utility>
#include <vector>

class QLabel;
class QPushButton;
class QScrollArea;
class QToolButton;

namespace vexa {

class AdaptiveGrid;
class DesktopButton;
class DesktopChoice;
class DesktopMenu;
class FontSizeControl;
class QuotaCard;
class SubtitleModel;

// The settings panel, a modal sheet over the caption window. Every control reads and writes the
// session model directly (which persists what it is given); the panel keeps no state of its own.
// While a live session runs or an operation is in progress (`locked`), the language, target,
// translation-mode, device and demo controls are disabled. Opening the panel reloads the device
// lists; Escape and both close buttons close it.
class SettingsView : public QDialog {
    Q_OBJECT

public:
    static constexpr QSize panelSize{546, 684};
    static constexpr int maximumTargets = 4;
    static constexpr double deviceMenuWidth = 425;

    // (code, name shown), names in their own languages, never translated.
    static const std::vector<std::pair<QString, QString>>& interfaceLanguages();
    static const std::vector<std::pair<QString, QString>>& targetLanguages();
    static const std::vector<int>& opacityPercents();

    SettingsView(SubtitleModel& model, TextLookup lookup, QWidget* parent = nullptr);
    // With the update controller's services of the caller's choosing (tests: a release server of their own).
    SettingsView(SubtitleModel& model, TextLookup lookup, UpdateController::Services updates,
                 QWidget* parent = nullptr);
    ~SettingsView() override;

    bool locked() const;

    // The targets after choosing `code`: a selected language is removed everywhere unless it is the
    // last one; an unselected one is appended unless four are chosen.
    static QStringList toggledTargets(const QStringList& targets, const QString& code);
    // The device menu's title for the bound UID: the default's text for none, the device's name, or
    // the failure text for a UID that no listed device has.
    static QString deviceTitle(const QList<AudioDeviceChoice>& devices, const QString& uid, const QString& defaultText,
                               const QString& failedText);

    // --- for tests and screenshots ---
    QuotaCard* quotaCard() const { return quota_; }
    QScrollArea* scrollArea() const { return scroll_; }
    const std::vector<DesktopChoice*>& opacityChoices() const { return opacityChoices_; }
    DesktopChoice* minimalChoice() const { return minimal_; }
    DesktopChoice* captionOutlineChoice() const { return captionOutline_; }
    const std::vector<DesktopChoice*>& languageChoices() const { return languageChoices_; }
    const std::vector<DesktopChoice*>& targetChoices() const { return targetChoices_; }
    AdaptiveGrid* targetGrid() const { return targetGrid_; }
    QLabel* languageCountLabel() const { return languageCount_; }
    const std::vector<DesktopChoice*>& translationModeChoices() const { return modeChoices_; }
    DesktopChoice* showOriginalChoice() const { return showOriginal_; }
    DesktopMenu* microphoneMenu() const { return microphoneMenu_; }
    DesktopMenu* outputMenu() const { return outputMenu_; }
    FontSizeControl* fontSizeControl() const { return fontSize_; }
    FontSizeControl* translationFontSizeControl() const { return translationFontSize_; }
    DesktopChoice* keepTranscriptChoice() const { return keepTranscript_; }
    QPushButton* clearTranscriptsButton() const { return clearTranscripts_; }
    QToolButton* technicalDetailsToggle() const { return detailsToggle_; }
    QWidget* technicalDetails() const { return details_; }
    QPushButton* demoButton() const { return demo_; }
    QPushButton* logoutButton() const { return logout_; }
    DesktopButton* headerCloseButton() const { return headerClose_; }
    DesktopButton* closeButton() const { return close_; }
    QLabel* titleLabel() const { return title_; }
    QLabel* billingNoticeLabel() const { return billing_; }
    UpdateController& updater() const { return *updater_; }
    QPushButton* checkUpdatesButton() const { return checkUpdates_; }
    // Shown only while a check runs.
    QPushButton* cancelCheckButton() const { return cancelCheck_; }
    QLabel* versionLabel() const { return version_; }
    QLabel* updateStatusLabel() const { return updateStatus_; }
    UpdateView* updateSheet() const { return sheet_; }
    QMessageBox* updateAlert() const { return alert_; }

protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QWidget* section(QWidget* parent, QLabel** title, QWidget* content);
    void refresh();
    QString text(const QString& key, const QStringList& values = {}) const;
    QCoro::Task<> logout();
    void refreshUpdates();
    void refreshUpdateSheet();
    void refreshUpdateAlert();

    QPointer<SubtitleModel> model_;
    TextLookup lookup_;

    QLabel* title_;
    DesktopButton* headerClose_;
    QuotaCard* quota_;
    QScrollArea* scroll_;
    QLabel* opacityTitle_;
    std::vector<DesktopChoice*> opacityChoices_;
    DesktopChoice* minimal_;
    DesktopChoice* captionOutline_;
    QLabel* languageTitle_;
    QWidget* languageRow_;
    std::vector<DesktopChoice*> languageChoices_;
    QLabel* targetsTitle_;
    AdaptiveGrid* targetGrid_;
    std::vector<DesktopChoice*> targetChoices_;
    QLabel* languageCount_;
    QLabel* modeTitle_;
    QWidget* modeColumn_;
    std::vector<DesktopChoice*> modeChoices_;
    DesktopChoice* showOriginal_;
    QLabel* microphoneTitle_;
    DesktopMenu* microphoneMenu_;
    QLabel* outputTitle_;
    DesktopMenu* outputMenu_;
    FontSizeControl* fontSize_;
    FontSizeControl* translationFontSize_;
    DesktopChoice* keepTranscript_;
    QPushButton* clearTranscripts_;
    QToolButton* detailsToggle_;
    QWidget* details_;
    QLabel* minimalHelp_;
    QLabel* audioHelp_;
    QPushButton* demo_;
    QPushButton* logout_;
    QLabel* billing_;
    DesktopButton* close_;
    bool loggingOut_ = false;
    UpdateController* updater_;
    AppVersion currentVersion_;
    QPushButton* checkUpdates_;
    QPushButton* cancelCheck_;
    QLabel* version_;
    QLabel* updateStatus_;
    QPointer<UpdateView> sheet_;
    QPointer<QMessageBox> alert_;
};

} // namespace vexa
