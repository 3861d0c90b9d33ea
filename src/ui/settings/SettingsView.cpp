/*
 * Builds the modal settings panel and keeps it in step with a SubtitleModel. The constructor lays
 * out a header, the quota card, a scroll area of sections and a bottom close button, and wires
 * each control to a model setter. Nineteen model signals all lead to refresh, which rewrites every
 * text in the model's language and re-derives every selection and enabled state from the model.
 * Controls therefore only write to the model and are read back through refresh. An
 * UpdateController owned by the panel drives the update row, a release sheet and an error alert
 * through its own signals.
 */
#include "ui/settings/SettingsView.h"

#include "session/SubtitleModel.h"
#include "ui/LocalizedText.h"
#include "ui/kit/DesktopAccessibility.h"
#include "ui/kit/DesktopButton.h"
#include "ui/kit/DesktopChoice.h"
#include "ui/kit/DesktopMenu.h"
#include "ui/kit/DesktopSymbol.h"
#include "ui/kit/DesktopTheme.h"
#include "ui/kit/InWindowAlert.h"
#include "ui/settings/AdaptiveGrid.h"
#include "ui/settings/FontSizeControl.h"
#include "ui/settings/QuotaCard.h"
#include "ui/update/UpdateView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QShowEvent>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace vexa {
namespace {

// A word-wrapping label in the theme font. Its colour goes into the label's own palette, so it
// overrides the panel's WindowText colour.
QLabel* textLabel(QWidget* parent, double size, const QColor& color, QFont::Weight weight = QFont::Normal)
{
    auto* label = new QLabel(parent);
    label->setFont(DesktopTheme::font(size, weight));
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    label->setWordWrap(true);
    return label;
}

// The platform's plain button: text only, no bezel.
QPushButton* plainButton(QWidget* parent)
{
    auto* button = new QPushButton(parent);
    button->setFlat(true);
    button->setFont(DesktopTheme::font(13));
    button->setCursor(Qt::PointingHandCursor);
    QPalette palette = button->palette();
    palette.setColor(QPalette::ButtonText, DesktopTheme::highlight());
    // Disabled plain buttons turn muted: the demo while locked, logout while busy or logging out,
    // and the update check while a check runs.
    palette.setColor(QPalette::Disabled, QPalette::ButtonText, DesktopTheme::muted());
    button->setPalette(palette);
    button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return button;
}

// A zero-margin horizontal layout installed on `parent`. It is used for the header, the option
// rows, the update row and the bottom bar.
QHBoxLayout* row(QWidget* parent, int spacing)
{
    auto* layout = new QHBoxLayout(parent);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

} // namespace

// Pairs of code and native name. The constructor builds languageChoices_ in this order, and
// refresh matches them back to this list by index, so the order must not change between the two.
const std::vector<std::pair<QString, QString>>& SettingsView::interfaceLanguages()
{
    static const std::vector<std::pair<QString, QString>> languages{
        {QStringLiteral("zh"), QStringLiteral("简体中文")},
        {QStringLiteral("en"), QStringLiteral("English")},
        {QStringLiteral("ja"), QStringLiteral("日本語")},
    };
    return languages;
}

// Pairs of code and native name, in the order of the target grid. refresh indexes targetChoices_
// against this list, so the two stay parallel.
const std::vector<std::pair<QString, QString>>& SettingsView::targetLanguages()
{
    static const std::vector<std::pair<QString, QString>> languages{
        {QStringLiteral("en"), QStringLiteral("English")},  {QStringLiteral("zh"), QStringLiteral("简体中文")},
        {QStringLiteral("ja"), QStringLiteral("日本語")},   {QStringLiteral("ko"), QStringLiteral("한국어")},
        {QStringLiteral("fr"), QStringLiteral("Français")}, {QStringLiteral("de"), QStringLiteral("Deutsch")},
        {QStringLiteral("es"), QStringLiteral("Español")},  {QStringLiteral("ar"), QStringLiteral("العربية")},
    };
    return languages;
}

const std::vector<int>& SettingsView::opacityPercents()
{
    // refresh selects a percent when the model's opacity is within 0.01 of it: 0.8 and 0.805 both
    // select 80%, while 0.75 selects none.
    static const std::vector<int> percents{40, 60, 80, 100};
    return percents;
}

// Adding is refused once maximumTargets codes are chosen, and removing is refused for the last
// code; a refused toggle returns the list unchanged. Example: [en, zh] toggling zh gives [en], and
// [en] toggling en gives [en].
QStringList SettingsView::toggledTargets(const QStringList& targets, const QString& code)
{
    QStringList result = targets;
    if (targets.contains(code)) {
        // The list keeps at least one target.
        if (targets.size() > 1) {
            result.removeAll(code);
        }
    } else if (targets.size() < maximumTargets) {
        result.append(code);
    }
    return result;
}

QString SettingsView::deviceTitle(const QList<AudioDeviceChoice>& devices, const QString& uid,
                                  const QString& defaultText, const QString& failedText)
{
    // An empty uid is the system default, matching the empty-id first entry that refresh puts in
    // each device menu.
    if (uid.isEmpty()) {
        return defaultText;
    }
    for (const AudioDeviceChoice& device : devices) {
        if (device.id == uid) {
            return device.name;
        }
    }
    // A stored uid that matches no listed device gives the failure text rather than a stale name.
    return failedText;
}

SettingsView::SettingsView(SubtitleModel& model, TextLookup lookup, QWidget* parent)
    : SettingsView(model, std::move(lookup), UpdateController::Services::standard(), parent)
{
}

SettingsView::SettingsView(SubtitleModel& model, TextLookup lookup, UpdateController::Services updates, QWidget* parent)
    : QDialog(parent), model_(&model), lookup_(std::move(lookup)), currentVersion_(updates.currentVersion)
{
    // Created before any control, so the update row's handlers and the finished-to-cancel link
    // have a controller. It is parented to the panel, which deletes it.
    updater_ = new UpdateController(std::move(updates), this);
    setModal(true);
    // The panel never resizes; the scroll area takes up whatever the sections cannot fit.
    setFixedSize(panelSize);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, DesktopTheme::background());
    palette.setColor(QPalette::Base, DesktopTheme::background());
    palette.setColor(QPalette::WindowText, DesktopTheme::text());
    palette.setColor(QPalette::Text, DesktopTheme::text());
    palette.setColor(QPalette::Highlight, DesktopTheme::highlight());
    setPalette(palette);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(22, 22, 22, 22);
    column->setSpacing(16);

    // Header.
    auto* header = new QWidget(this);
    auto* headerRow = row(header, 8);
    title_ = textLabel(header, 23, DesktopTheme::text(), QFont::DemiBold);
    title_->setWordWrap(false);
    headerClose_ = new DesktopButton(DesktopButtonStyle{false, false, 1.0, true}, header);
    auto* xmark = new DesktopSymbol(QStringLiteral("xmark"), 11, headerClose_);
    headerClose_->addContent(xmark, 0, Qt::AlignCenter);
    headerClose_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Both close buttons reject, so finished fires and the link at the end of the constructor
    // cancels any update work.
    connect(headerClose_, &QAbstractButton::clicked, this, &QDialog::reject);
    headerRow->addWidget(title_);
    headerRow->addStretch();
    headerRow->addWidget(headerClose_);
    column->addWidget(header);

    quota_ = new QuotaCard(lookup_, this);
    column->addWidget(quota_);

    // The scroll area with the sections.
    scroll_ = new QScrollArea(this);
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    // Tab moves through the sections' controls and scrolls them into view; the area itself is no stop.
    scroll_->setFocusPolicy(Qt::NoFocus);
    // Horizontal scrolling is off, so the sections must fit the viewport width; the target grid
    // re-flows its columns to do so.
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // A dark scroll indicator that matches the panel.
    QPalette scrollPalette = scroll_->verticalScrollBar()->palette();
    scrollPalette.setColor(QPalette::Window, DesktopTheme::background());
    scrollPalette.setColor(QPalette::Base, DesktopTheme::background());
    scrollPalette.setColor(QPalette::Button, DesktopTheme::control());
    scrollPalette.setColor(QPalette::Light, DesktopTheme::control());
    scrollPalette.setColor(QPalette::Mid, DesktopTheme::border());
    scrollPalette.setColor(QPalette::Dark, DesktopTheme::border());
    scroll_->verticalScrollBar()->setPalette(scrollPalette);
    auto* content = new QWidget(scroll_);
    content->setAutoFillBackground(false);
    // Neither the viewport nor the content fills its background, so the colour from the panel's
    // paintEvent shows through behind the sections.
    scroll_->viewport()->setAutoFillBackground(false);
    auto* sections = new QVBoxLayout(content);
    // Keeps the sections 8 clear of the right edge, where the vertical scroll bar appears.
    sections->setContentsMargins(0, 0, 8, 0);
    sections->setSpacing(16);
    sections->setAlignment(Qt::AlignTop);

    // 1. Window opacity.
    auto* opacityRow = new QWidget(content);
    auto* opacityLayout = row(opacityRow, 6);
    for (const int percent : opacityPercents()) {
        auto* choice = new DesktopChoice(
            QStringLiteral("%1%").arg(percent), std::nullopt, false,
            [this, percent] { model_->setOpacity(percent / 100.0); }, opacityRow);
        choice->setExclusive(true);
        opacityLayout->addWidget(choice);
        opacityChoices_.push_back(choice);
    }
    sections->addWidget(section(content, &opacityTitle_, opacityRow));

    // 2. Compact mode.
    minimal_ = new DesktopChoice(
        QString(), std::nullopt, false, [this] { model_->setMinimal(!model_->minimal()); }, content);
    sections->addWidget(minimal_);
    // Outlined caption text, for a translucent window over bright or busy backgrounds.
    captionOutline_ = new DesktopChoice(
        QString(), std::nullopt, false, [this] { model_->setCaptionOutline(!model_->captionOutline()); }, content);
    sections->addWidget(captionOutline_);

    // 3. Interface language.
    languageRow_ = new QWidget(content);
    auto* languageLayout = row(languageRow_, 8);
    for (const auto& [code, name] : interfaceLanguages()) {
        auto* choice = new DesktopChoice(
            name, std::nullopt, false, [this, code = code] { model_->setLanguage(code); }, languageRow_);
        choice->setExclusive(true);
        languageLayout->addWidget(choice);
        languageChoices_.push_back(choice);
    }
    sections->addWidget(section(content, &languageTitle_, languageRow_));

    // 4. Target languages.
    auto* targets = new QWidget(content);
    targets->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* targetsColumn = new QVBoxLayout(targets);
    targetsColumn->setContentsMargins(0, 0, 0, 0);
    targetsColumn->setSpacing(7);
    // Columns are at least 115 wide with 8 between them. addItem reparents each choice into the
    // grid and re-flows it.
    targetGrid_ = new AdaptiveGrid(115, 8, targets);
    for (const auto& [code, name] : targetLanguages()) {
        auto* choice = new DesktopChoice(
            name, std::nullopt, false,
            [this, code = code] {
                // When the toggle is refused, the list comes back equal and nothing is written, so
                // a full list or the last target causes no model change.
                const QStringList next = toggledTargets(model_->targets(), code);
                if (next != model_->targets()) {
                    model_->setTargets(next);
                }
            },
            targetGrid_);
        targetGrid_->addItem(choice);
        targetChoices_.push_back(choice);
    }
    languageCount_ = textLabel(targets, 12, DesktopTheme::highlight());
    targetsColumn->addWidget(targetGrid_);
    targetsColumn->addWidget(languageCount_);
    sections->addWidget(section(content, &targetsTitle_, targets));

    // 5. Translation mode.
    modeColumn_ = new QWidget(content);
    // Two-line choices take the full width offered, so that their help wraps as little as it can.
    modeColumn_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* modeLayout = new QVBoxLayout(modeColumn_);
    modeLayout->setContentsMargins(0, 0, 0, 0);
    modeLayout->setSpacing(8);
    // One choice per TranslationMode case. refresh relies on modeChoices_ matching allCases index
    // by index.
    for (const TranslationMode::Value mode : TranslationMode::allCases) {
        auto* choice = new DesktopChoice(
            QString(), QString(), false, [this, mode] { model_->selectTranslationMode(mode); }, modeColumn_);
        modeLayout->addWidget(choice);
        modeChoices_.push_back(choice);
    }
    sections->addWidget(section(content, &modeTitle_, modeColumn_));

    // 6. Original pane.
    showOriginal_ = new DesktopChoice(
        QString(), std::nullopt, false, [this] { model_->setShowOriginal(!model_->showOriginal()); }, content);
    sections->addWidget(showOriginal_);

    // 7, 8. Devices.
    microphoneMenu_ = new DesktopMenu(
        QString(), {}, QString(), deviceMenuWidth, 1.0, false,
        [this](const QString& uid) { model_->setMicrophoneUID(uid); }, content);
    sections->addWidget(section(content, &microphoneTitle_, microphoneMenu_));
    outputMenu_ = new DesktopMenu(
        QString(), {}, QString(), deviceMenuWidth, 1.0, false,
        [this](const QString& uid) { model_->setOutputUID(uid); }, content);
    sections->addWidget(section(content, &outputTitle_, outputMenu_));

    // 9, 10. Font sizes.
    fontSize_ = new FontSizeControl([this](double size) { model_->setFontSize(size); }, content);
    translationFontSize_ = new FontSizeControl([this](double size) { model_->setTranslationFontSize(size); }, content);
    sections->addWidget(fontSize_);
    sections->addWidget(translationFontSize_);

    // The transcript kept on disk, and the action that deletes what was kept.
    keepTranscript_ = new DesktopChoice(
        QString(), std::nullopt, false, [this] { model_->setKeepTranscript(!model_->keepTranscript()); }, content);
    sections->addWidget(keepTranscript_);
    clearTranscripts_ = plainButton(content);
    connect(clearTranscripts_, &QPushButton::clicked, this, [this] { model_->clearSavedTranscripts(); });
    sections->addWidget(clearTranscripts_, 0, Qt::AlignLeft);

    // 11. Technical details, collapsed at first.
    auto* detailsGroup = new QWidget(content);
    auto* detailsLayout = new QVBoxLayout(detailsGroup);
    detailsLayout->setContentsMargins(0, 0, 0, 0);
    detailsLayout->setSpacing(0);
    detailsToggle_ = new QToolButton(detailsGroup);
    detailsToggle_->setCheckable(true);
    detailsToggle_->setChecked(false);
    detailsToggle_->setAutoRaise(true);
    detailsToggle_->setArrowType(Qt::RightArrow);
    detailsToggle_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    detailsToggle_->setFont(DesktopTheme::font(12));
    QPalette mutedPalette = detailsToggle_->palette();
    mutedPalette.setColor(QPalette::ButtonText, DesktopTheme::muted());
    detailsToggle_->setPalette(mutedPalette);
    details_ = new QWidget(detailsGroup);
    auto* helpLayout = new QVBoxLayout(details_);
    helpLayout->setContentsMargins(0, 0, 0, 0);
    helpLayout->setSpacing(0);
    minimalHelp_ = textLabel(details_, 12, DesktopTheme::muted());
    audioHelp_ = textLabel(details_, 12, DesktopTheme::muted());
    helpLayout->addSpacing(6);
    helpLayout->addWidget(minimalHelp_);
    helpLayout->addSpacing(6);
    helpLayout->addWidget(audioHelp_);
    details_->setVisible(false);
    // The arrow and the help's visibility follow the toggle. refresh only sets the texts, so an
    // expanded section stays expanded across a language change.
    connect(detailsToggle_, &QToolButton::toggled, this, [this](bool expanded) {
        detailsToggle_->setArrowType(expanded ? Qt::DownArrow : Qt::RightArrow);
        details_->setVisible(expanded);
    });
    detailsLayout->addWidget(detailsToggle_, 0, Qt::AlignLeft);
    detailsLayout->addWidget(details_);
    sections->addWidget(detailsGroup);

    // 12. Demo.
    demo_ = plainButton(content);
    // Toggles the demo, then closes the panel.
    connect(demo_, &QPushButton::clicked, this, [this] {
        model_->toggleDemo();
        reject();
    });
    sections->addWidget(demo_, 0, Qt::AlignLeft);

    // 13, 14. Update check with the running version, and what the last check found.
    auto* updateRow = new QWidget(content);
    auto* updateLayout = row(updateRow, 8);
    checkUpdates_ = plainButton(updateRow);
    // The check is given the current interface language.
    connect(checkUpdates_, &QPushButton::clicked, this, [this] { updater_->check(model_->language()); });
    // A release host may answer as slowly as it likes up to the check's deadline: the user need not wait.
    cancelCheck_ = plainButton(updateRow);
    // Cancel calls the controller directly. Its visibility and the check button's state come back
    // through checkingChanged and refreshUpdates.
    connect(cancelCheck_, &QPushButton::clicked, updater_, &UpdateController::cancel);
    version_ = textLabel(updateRow, 13, DesktopTheme::muted());
    version_->setWordWrap(false);
    // Set once here; refresh does not rewrite it.
    version_->setText(currentVersion_.description());
    updateLayout->addWidget(checkUpdates_);
    updateLayout->addWidget(cancelCheck_);
    updateLayout->addWidget(version_);
    updateLayout->addStretch();
    sections->addWidget(updateRow);
    updateStatus_ = textLabel(content, 12, DesktopTheme::muted());
    sections->addWidget(updateStatus_);

    // 15. Logout.
    logout_ = plainButton(content);
    // The task logout returns is not awaited here; repeated clicks are turned away inside logout
    // by loggingOut_ and busy.
    connect(logout_, &QPushButton::clicked, this, [this] { logout(); });
    sections->addWidget(logout_, 0, Qt::AlignLeft);

    scroll_->setWidget(content);
    // Stretch 1 gives the scroll area all the height left over by the header, the card, the
    // billing note and the bottom row.
    column->addWidget(scroll_, 1);

    billing_ = textLabel(this, 12, DesktopTheme::muted());
    column->addWidget(billing_);

    auto* bottom = new QWidget(this);
    auto* bottomRow = row(bottom, 8);
    close_ = new DesktopButton(QString(), DesktopButtonStyle{true, false, 1.0, false}, bottom);
    close_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(close_, &QAbstractButton::clicked, this, &QDialog::reject);
    bottomRow->addStretch();
    bottomRow->addWidget(close_);
    column->addWidget(bottom);

    // Every listed change re-runs the whole of refresh. A new model setting needs its signal in
    // this list, or its control will show a stale value.
    SubtitleModel* observed = &model;
    for (const auto signal :
         {&SubtitleModel::languageChanged, &SubtitleModel::opacityChanged, &SubtitleModel::minimalChanged,
          &SubtitleModel::captionOutlineChanged, &SubtitleModel::targetsChanged, &SubtitleModel::translationModeChanged,
          &SubtitleModel::showOriginalChanged, &SubtitleModel::microphonesChanged, &SubtitleModel::outputsChanged,
          &SubtitleModel::microphoneUIDChanged, &SubtitleModel::outputUIDChanged, &SubtitleModel::fontSizeChanged,
          &SubtitleModel::translationFontSizeChanged, &SubtitleModel::demoChanged, &SubtitleModel::activeChanged,
          &SubtitleModel::busyChanged, &SubtitleModel::statusChanged, &SubtitleModel::sessionChanged,
          &SubtitleModel::keepTranscriptChanged}) {
        connect(observed, signal, this, &SettingsView::refresh);
    }
    // Update signals take narrower paths: the button row, the release sheet and the error alert
    // each have their own refresh.
    connect(updater_, &UpdateController::checkingChanged, this, &SettingsView::refreshUpdates);
    connect(updater_, &UpdateController::statusKeyChanged, this, &SettingsView::refreshUpdates);
    connect(updater_, &UpdateController::releaseChanged, this, &SettingsView::refreshUpdateSheet);
    // releaseChanged also reaches the alert, because an offered release suppresses the error alert
    // (see refreshUpdateAlert).
    connect(updater_, &UpdateController::releaseChanged, this, &SettingsView::refreshUpdateAlert);
    connect(updater_, &UpdateController::errorKeyChanged, this, &SettingsView::refreshUpdateAlert);
    // Closing the panel by any means stops a running check or download.
    connect(this, &QDialog::finished, updater_, &UpdateController::cancel);
    // Fills every text and state before the panel is first shown.
    refresh();
}

SettingsView::~SettingsView() = default;

// Wraps `content` under a 13-point title label. The label is stored through `title` so refresh can
// set its text later, and `content` is reparented into the section.
QWidget* SettingsView::section(QWidget* parent, QLabel** title, QWidget* content)
{
    auto* result = new QWidget(parent);
    auto* layout = new QVBoxLayout(result);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(7);
    *title = textLabel(result, 13, DesktopTheme::text());
    layout->addWidget(*title);
    content->setParent(result);
    // Contents that want the full width (the target grid) get it; the others keep their own width.
    const bool fill = content->sizePolicy().horizontalPolicy() == QSizePolicy::Expanding;
    layout->addWidget(content, 0, fill ? Qt::Alignment() : Qt::AlignLeft);
    return result;
}

bool SettingsView::locked() const
{
    // An active or busy session locks the language, targets, mode, devices and demo. Without a
    // model nothing is locked.
    return model_ && (model_->active() || model_->busy());
}

QString SettingsView::text(const QString& key, const QStringList& values) const
{
    // Without a model the lookup is given an empty language.
    return localizedText(lookup_, key, model_ ? model_->language() : QString(), values);
}

void SettingsView::refresh()
{
    // Every step below reads the model, so there is nothing to show without one.
    if (!model_) {
        return;
    }
    SubtitleModel& model = *model_;
    const bool isLocked = locked();

    setWindowTitle(text(QStringLiteral("settings")));
    title_->setText(text(QStringLiteral("settings")));
    DesktopAccessibility::setName(headerClose_, text(QStringLiteral("close")));
    headerClose_->setToolTip(text(QStringLiteral("close")));
    close_->setLabelText(text(QStringLiteral("close")));
    billing_->setText(text(QStringLiteral("billing_notice")));
    quota_->show(model.status(), model.session(), model.language());

    opacityTitle_->setText(text(QStringLiteral("window_opacity")));
    for (std::size_t index = 0; index < opacityChoices_.size(); ++index) {
        opacityChoices_[index]->setSelected(std::abs(model.opacity() - opacityPercents()[index] / 100.0) < 0.01);
    }
    minimal_->setTitle(text(QStringLiteral("minimal_mode")));
    minimal_->setSelected(model.minimal());
    captionOutline_->setTitle(text(QStringLiteral("caption_outline")));
    captionOutline_->setSelected(model.captionOutline());
    captionOutline_->setToolTip(text(QStringLiteral("caption_outline_help")));
    captionOutline_->setAccessibleDescription(text(QStringLiteral("caption_outline_help")));

    languageTitle_->setText(text(QStringLiteral("ui_language")));
    for (std::size_t index = 0; index < languageChoices_.size(); ++index) {
        languageChoices_[index]->setSelected(model.language() == interfaceLanguages()[index].first);
    }
    // Locked rows are disabled rather than hidden, so the panel's layout does not jump while a
    // session runs.
    languageRow_->setEnabled(!isLocked);

    targetsTitle_->setText(text(QStringLiteral("target_languages")));
    const QStringList targets = model.targets();
    for (std::size_t index = 0; index < targetChoices_.size(); ++index) {
        targetChoices_[index]->setSelected(targets.contains(targetLanguages()[index].first));
    }
    targetGrid_->setEnabled(!isLocked);
    // Counts every code in the model's targets, including any that has no choice in the grid.
    languageCount_->setText(text(QStringLiteral("language_count"), {QString::number(targets.size())}));

    modeTitle_->setText(text(QStringLiteral("subtitle_translation_mode_title")));
    for (std::size_t index = 0; index < modeChoices_.size(); ++index) {
        const TranslationMode mode(TranslationMode::allCases[index]);
        // The title key is the mode's raw value after the prefix, and the detail line uses the
        // same key with "_help" appended.
        const QString key = QStringLiteral("subtitle_translation_mode_") + mode.rawValue();
        DesktopChoice* choice = modeChoices_[index];
        choice->setTitle(text(key));
        choice->setDetail(text(key + QStringLiteral("_help")));
        choice->setSelected(model.translationMode() == mode);
    }
    modeColumn_->setEnabled(!isLocked);

    showOriginal_->setTitle(text(QStringLiteral("show_original")));
    showOriginal_->setSelected(model.showOriginal());

    const QString defaultText = text(QStringLiteral("default_device"));
    const QString failedText = text(QStringLiteral("device_failed"));
    // Shared by both device menus. It captures the two texts and isLocked by reference, so it is
    // only valid inside this call.
    const auto showDevices = [&](DesktopMenu* menu, QLabel* title, const QString& titleKey,
                                 const QList<AudioDeviceChoice>& devices, const QString& uid) {
        title->setText(text(titleKey));
        // Read aloud, the menu is named by its section; its text is the chosen device.
        DesktopAccessibility::setName(menu, text(titleKey));
        // The first entry, with an empty id, is the system default; the device ids follow in the
        // model's order.
        DesktopMenu::Choices choices{{QString(), defaultText}};
        for (const AudioDeviceChoice& device : devices) {
            choices.emplace_back(device.id, device.name);
        }
        // The list is replaced only when it differs, so a refresh caused by an unrelated setting
        // leaves the menu's choices as they are.
        if (choices != menu->choices()) {
            menu->setChoices(choices);
        }
        menu->setSelected(uid);
        // The shown title can differ from the list: a uid whose device is no longer listed shows
        // the failure text.
        menu->setTitle(deviceTitle(devices, uid, defaultText, failedText));
        menu->setEnabled(!isLocked);
    };
    showDevices(microphoneMenu_, microphoneTitle_, QStringLiteral("microphone_device"), model.microphones(),
                model.microphoneUID());
    showDevices(outputMenu_, outputTitle_, QStringLiteral("output_device"), model.outputs(), model.outputUID());

    fontSize_->setLabel(text(QStringLiteral("original")));
    fontSize_->show(model.fontSize());
    translationFontSize_->setLabel(text(QStringLiteral("target_languages")));
    translationFontSize_->show(model.translationFontSize());

    keepTranscript_->setTitle(text(QStringLiteral("keep_transcript")));
    keepTranscript_->setSelected(model.keepTranscript());
    clearTranscripts_->setText(text(QStringLiteral("clear_transcripts")));

    detailsToggle_->setText(text(QStringLiteral("technical_details")));
    minimalHelp_->setText(text(QStringLiteral("minimal_mode_help")));
    audioHelp_->setText(text(QStringLiteral("audio_help")));

    demo_->setText(text(model.demo() ? QStringLiteral("stop_demo") : QStringLiteral("demo")));
    demo_->setEnabled(!isLocked);
    // refreshUpdates also runs on the controller's signals; calling it here re-translates the
    // update row after a language change.
    refreshUpdates();
    logout_->setText(text(QStringLiteral("logout")));
    // Logout is blocked by busy but not by active, and stays off while a logout is under way.
    logout_->setEnabled(!model.busy() && !loggingOut_);
}

// Returns at once when there is no model, the model is busy, or a logout is running. Otherwise it
// disables the button, awaits the model's logout and closes the panel. QPointers let the code tell
// afterwards whether the panel still exists.
QCoro::Task<> SettingsView::logout()
{
    if (!model_ || model_->busy() || loggingOut_) {
        co_return;
    }
    loggingOut_ = true;
    logout_->setEnabled(false);
    QPointer<SettingsView> self(this);
    QPointer<SubtitleModel> model = model_;
    co_await model->logout();
    // The panel can be destroyed while the logout runs; in that case no member may be touched.
    if (!self) {
        co_return;
    }
    loggingOut_ = false;
    reject();
}

void SettingsView::refreshUpdates()
{
    const bool checking = updater_->checking();
    checkUpdates_->setText(text(checking ? QStringLiteral("checking_updates") : QStringLiteral("check_updates")));
    checkUpdates_->setEnabled(!checking);
    cancelCheck_->setText(text(QStringLiteral("cancel")));
    cancelCheck_->setVisible(checking);
    const std::optional<QString> status = updater_->statusKey();
    updateStatus_->setVisible(status.has_value());
    updateStatus_->setText(status ? text(*status) : QString());
    // An open alert is retitled here too, so a language change reaches it.
    if (alert_) {
        alert_->setWindowTitle(text(QStringLiteral("app_name")));
    }
}

// Keeps at most one sheet. With no release, any open sheet is closed. An unchanged release leaves
// the sheet alone, and a different release replaces it.
void SettingsView::refreshUpdateSheet()
{
    const std::optional<AppRelease>& release = updater_->release();
    if (!release) {
        if (sheet_) {
            sheet_->close();
        }
        return;
    }
    if (sheet_ && sheet_->release() == *release) {
        return;
    }
    if (sheet_) {
        // The old sheet is scheduled for deletion; from here on sheet_ names only the new one.
        sheet_->deleteLater();
    }
    sheet_ = new UpdateView(*model_, *updater_, *release, currentVersion_, lookup_, this);
    UpdateView* sheet = sheet_;
    // Closing the sheet clears the release it offered.
    connect(sheet, &QDialog::finished, this, [this, sheet] {
        // Only the current sheet clears the release; a replaced sheet that finishes later leaves
        // the newer offer in place.
        if (sheet == sheet_) {
            updater_->setRelease(std::nullopt);
        }
        sheet->deleteLater();
    });
    // open shows the sheet window-modal over the panel and returns at once.
    sheet->open();
}

void SettingsView::refreshUpdateAlert()
{
    // While a release is offered its sheet shows the errors.
    const std::optional<QString> key = updater_->release() ? std::nullopt : updater_->errorKey();
    if (!key) {
        if (alert_) {
            alert_->close();
        }
        return;
    }
    // Created on the first error and reused while it exists; later errors only update its title
    // and text.
    if (!alert_) {
        alert_ = new QMessageBox(this);
        alert_->setIcon(QMessageBox::Warning);
        alert_->setTextFormat(Qt::PlainText);
        alert_->addButton(text(QStringLiteral("close")), QMessageBox::RejectRole);
        QMessageBox* alert = alert_;
        // Any way of dismissing the alert clears the error.
        connect(alert, &QDialog::finished, this, [this, alert] {
            // When a release is offered, the error is left set, because the sheet is the one
            // showing it then.
            if (!updater_->release()) {
                updater_->setErrorKey(std::nullopt);
            }
            alert->deleteLater();
        });
    }
    alert_->setWindowTitle(text(QStringLiteral("app_name")));
    // An empty key falls back to the generic update_check_failed text.
    alert_->setText(text(key->isEmpty() ? QStringLiteral("update_check_failed") : *key));
    // On Wayland the alert opens inside the panel; elsewhere it opens as its own window-modal
    // dialog.
    InWindowAlert::open(alert_);
}

void SettingsView::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Spontaneous shows come from the window system, such as un-minimising, and do not reload the
    // devices.
    if (!event->spontaneous()) {
        // Each opening reloads the devices, after the panel is on screen.
        QTimer::singleShot(0, this, [this] {
            if (model_) {
                model_->refreshDevices();
            }
        });
    }
}

void SettingsView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // Fills the whole panel; the transparent scroll viewport and content let this colour show
    // behind the sections.
    painter.fillRect(rect(), DesktopTheme::background());
}

} // namespace vexa
