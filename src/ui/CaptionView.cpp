/*
 * Builds and keeps current the main window's content from a SubtitleModel: the constructor creates
 * the header row, the toolbar flow, the recovery bar, the caption workspace, the click-through
 * hint and the status line, then wires each button to a model action. Most model signals call
 * refresh, which reads every value from the model again and reapplies labels, styles, enablement
 * and visibility. Timeline signals only rebuild the workspace content, and status key changes only
 * reset the status text. compact_ and hover_ are the view's only own state: resizeEvent refreshes
 * when compact_ flips, and enterEvent/leaveEvent show or hide the minimal-mode exit button.
 */
#include "ui/CaptionView.h"

#include "session/SubtitleModel.h"
#include "ui/CaptionAnnouncer.h"
#include "ui/CaptionWorkspace.h"
#include "ui/TranscriptRecoveryBar.h"
#include "ui/kit/DesktopAccessibility.h"
#include "ui/kit/DesktopBrand.h"
#include "ui/kit/DesktopButton.h"
#include "ui/kit/DesktopFlow.h"
#include "ui/kit/DesktopMenu.h"
#include "ui/kit/DesktopTheme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>

namespace vexa {
namespace {

// The language a translation pane waits in: the first non-empty part of the target code.
QString paneLanguage(const QString& target)
{
    // Underscores become hyphens and empty parts are dropped, so "pt_BR" gives "pt-br", then
    // ["pt", "br"], then "pt"; an empty code or one made only of separators gives "en".
    QString code = target;
    code.replace(u'_', u'-');
    const QStringList parts = code.toLower().split(u'-', Qt::SkipEmptyParts);
    return parts.isEmpty() ? QStringLiteral("en") : parts.front();
}

} // namespace

// Members are initialised in declaration order, and text_ is declared before recoveryBar_, so the
// recovery bar gets the moved-in member, not the moved-from parameter. Keep that order if fields
// are rearranged.
CaptionView::CaptionView(SubtitleModel& model, TextLookup text, QWidget* parent)
    : QWidget(parent), model_(model), text_(std::move(text)), header_(new QWidget(this)),
      brand_(new DesktopBrand(QString(), false, header_)), pin_(new DesktopButton(QString(), {}, header_)),
      settings_(new DesktopButton(QString(), {}, header_)), logout_(new DesktopButton(QString(), {}, header_)),
      toolbar_(new QWidget(this)), flow_(new DesktopFlow(8, toolbar_)),
      source_(new DesktopMenu(QString(), {}, QString(), 189, 1, false, nullptr, toolbar_)),
      startStop_(new DesktopButton(QString(), DesktopButtonStyle{true, false, 1, false}, toolbar_)),
      original_(new DesktopButton(QString(), {}, toolbar_)),
      smaller_(new DesktopButton(QStringLiteral("A\u2212"), {}, toolbar_)),
      larger_(new DesktopButton(QStringLiteral("A+"), {}, toolbar_)),
      export_(new DesktopButton(QString(), {}, toolbar_)), recoveryBar_(new TranscriptRecoveryBar(model, text_, this)),
      workspace_(new CaptionWorkspace(this)), statusLine_(new QWidget(this)), dot_(new QWidget(statusLine_)),
      status_(new QLabel(statusLine_)), meterSlot_(new QWidget(statusLine_)), resizeHint_(new QLabel(statusLine_)),
      clickThroughHint_(new QLabel(this)),
      announcer_(new CaptionAnnouncer(statusLine_)), exitMinimal_(new DesktopButton(QString(), {}, this))
{
    setAttribute(Qt::WA_Hover);
    QPalette colours = palette();
    colours.setColor(QPalette::WindowText, DesktopTheme::text());
    setPalette(colours);

    auto* column = new QVBoxLayout(this);

    auto* headerRow = new QHBoxLayout(header_);
    headerRow->setContentsMargins(0, 0, 0, 0);
    headerRow->setSpacing(8);
    headerRow->addWidget(brand_, 0, Qt::AlignVCenter);
    headerRow->addSpacing(8);
    headerRow->addStretch(1);
    // The stretch added before these buttons pushes pin, settings and log out to the trailing edge
    // of the header.
    for (DesktopButton* button : {pin_, settings_, logout_}) {
        headerRow->addWidget(button, 0, Qt::AlignVCenter);
    }

    // The element type is spelled out because the braced list mixes DesktopMenu* and
    // DesktopButton*, which a plain braced list cannot deduce.
    for (QWidget* item : std::initializer_list<QWidget*>{source_, startStop_, original_, smaller_, larger_, export_}) {
        flow_->addWidget(item);
    }

    auto* statusRow = new QHBoxLayout(statusLine_);
    statusRow->setContentsMargins(0, 0, 0, 0);
    statusRow->setSpacing(8);
    // Six by six pixels with the 3px border radius set in refresh draws the dot as a circle.
    dot_->setFixedSize(6, 6);
    dot_->setAttribute(Qt::WA_StyledBackground);
    status_->setFont(DesktopTheme::font(11));
    resizeHint_->setFont(DesktopTheme::font(11));
    QPalette muted = status_->palette();
    muted.setColor(QPalette::WindowText, DesktopTheme::muted());
    status_->setPalette(muted);
    resizeHint_->setPalette(muted);
    // Minimum lets the status text grow but never shrink below its size hint; the stretch added
    // after it takes the leftover width.
    status_->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Preferred);
    meterSlot_->setLayout(new QHBoxLayout);
    meterSlot_->layout()->setContentsMargins(0, 0, 0, 0);
    statusRow->addWidget(dot_, 0, Qt::AlignVCenter);
    statusRow->addWidget(status_, 0, Qt::AlignVCenter);
    statusRow->addSpacing(4);
    statusRow->addStretch(1);
    statusRow->addWidget(meterSlot_, 0, Qt::AlignVCenter);
    statusRow->addWidget(resizeHint_, 0, Qt::AlignVCenter);
    // The status line is what a screen reader reads as the window's status; the announcer of final
    // caption lines lives in it.
    DesktopAccessibility::setRole(statusLine_, QAccessible::StatusBar);
    // Finalised original lines go straight to the announcer and do not wait for a refresh.
    connect(&model_, &SubtitleModel::originalLineFinalized, announcer_, &CaptionAnnouncer::announce);

    column->addWidget(header_);
    column->addWidget(toolbar_);
    column->addWidget(recoveryBar_);
    column->addWidget(workspace_, 1);
    // Also in the compact strip, which has no status line: the window no longer answers the pointer,
    // so it says itself how to get it back.
    clickThroughHint_->setFont(DesktopTheme::font(11));
    QPalette hintColours = clickThroughHint_->palette();
    hintColours.setColor(QPalette::WindowText, DesktopTheme::highlight());
    clickThroughHint_->setPalette(hintColours);
    clickThroughHint_->setWordWrap(true);
    clickThroughHint_->hide();
    column->addWidget(clickThroughHint_);
    column->addWidget(statusLine_);

    // The exit button is in no layout; placeExitButton positions it, and it is shown only in
    // minimal mode while the pointer is over the view.
    exitMinimal_->hide();

    connect(pin_, &QAbstractButton::clicked, this, [this] { model_.setPinned(!model_.pinned()); });
    connect(settings_, &QAbstractButton::clicked, this, &CaptionView::settingsRequested);
    connect(logout_, &QAbstractButton::clicked, this, [this] { auto task = model_.logout(); });
    source_->setSelect([this](const QString& key) {
        // A key that maps to no source is ignored and leaves the model's source unchanged.
        if (const std::optional<SubtitleModel::Source> source = AudioCaptureTypes::sourceFromRawValue(key)) {
            model_.setSource(*source);
        }
    });
    connect(startStop_, &QAbstractButton::clicked, this, [this] {
        if (model_.active()) {
            auto task = model_.stop();
        } else {
            model_.requestStart();
        }
    });
    connect(original_, &QAbstractButton::clicked, this, [this] { model_.setShowOriginal(!model_.showOriginal()); });
    connect(smaller_, &QAbstractButton::clicked, this, [this] { changeFontSizes(-2); });
    connect(larger_, &QAbstractButton::clicked, this, [this] { changeFontSizes(2); });
    connect(export_, &QAbstractButton::clicked, this, [this] { model_.exportTranscript(); });
    connect(exitMinimal_, &QAbstractButton::clicked, this, [this] { model_.setMinimal(false); });

    // Every published change re-renders; the panes skip what did not change.
    for (auto signal :
         {&SubtitleModel::languageChanged, &SubtitleModel::sourceChanged, &SubtitleModel::targetsChanged,
          &SubtitleModel::showOriginalChanged, &SubtitleModel::pinnedChanged, &SubtitleModel::opacityChanged,
          &SubtitleModel::fontSizeChanged, &SubtitleModel::translationFontSizeChanged, &SubtitleModel::minimalChanged,
          &SubtitleModel::busyChanged, &SubtitleModel::activeChanged, &SubtitleModel::demoChanged,
          &SubtitleModel::captionTimelineEpochChanged, &SubtitleModel::clickThroughChanged,
          &SubtitleModel::captionOutlineChanged}) {
        connect(&model_, signal, this, &CaptionView::refresh);
    }
    // New captions arrive up to a hundred times a second, each translation with the status published
    // again (mostly unchanged); they change nothing but the panes' lines and the status text.
    // Re-rendering the header, toolbar and status line with them repainted the whole window, every
    // button, the brand and the meter included, for each message.
    for (auto signal : {&SubtitleModel::originalTimelineChanged, &SubtitleModel::translationTimelinesChanged}) {
        connect(&model_, signal, this, [this] { workspace_->setContent(captionContent()); });
    }
    connect(&model_, &SubtitleModel::statusKeyChanged, this, &CaptionView::showStatus);
    // compact_ must be set before the first refresh, which reads it for margins, spacing and
    // control styles.
    compact_ = isCompact(size());
    refresh();
}

double CaptionView::surfaceOpacity(double opacity)
{
    if (opacity >= 1) {
        return 1;
    }
    // Below 0.4 the value is raised to 0.4; the formula equals x/(1+x), so 0.4 gives about 0.286,
    // 0.5 gives 0.333 and 0.9 gives about 0.474.
    const double x = std::max(opacity, 0.4);
    return (x - x * x) / (1 - x * x);
}

bool CaptionView::isCompact(QSize size)
{
    // Either dimension alone is enough: 800 by 500 is compact because 500 is less than 560.
    return size.width() < compactWidth || size.height() < compactHeight;
}

void CaptionView::setMeterView(QWidget* meter)
{
    // Each call appends another widget to the slot's layout.
    meterSlot_->layout()->addWidget(meter);
}

QString CaptionView::localized(const QString& key) const
{
    // Without a lookup function the raw key is shown.
    return text_ ? text_(key, model_.language()) : key;
}

void CaptionView::changeFontSizes(double delta)
{
    // Both sizes move by the same step but are clamped separately, so from 39 and 16 a step of +2
    // gives 40 and 18, and a step of −2 gives 37 and 16.
    model_.setFontSize(std::clamp(model_.fontSize() + delta, minimumFontSize, maximumFontSize));
    model_.setTranslationFontSize(std::clamp(model_.translationFontSize() + delta, minimumFontSize, maximumFontSize));
}

void CaptionView::refresh()
{
    const bool minimal = model_.minimal();
    const double surface = surfaceOpacity(model_.opacity());
    const QString sourceKey = AudioCaptureTypes::rawValue(model_.source());

    // This cast holds because the constructor installed a QVBoxLayout on this widget.
    auto* column = static_cast<QVBoxLayout*>(layout());
    const int padding = (compact_ || minimal) ? 10 : 18;
    column->setContentsMargins(padding, padding, padding, padding);
    column->setSpacing(compact_ ? 7 : 14);
    // Minimal mode leaves only the recovery bar, the workspace and the click-through hint in the
    // column.
    header_->setVisible(!minimal);
    toolbar_->setVisible(!minimal);
    statusLine_->setVisible(!minimal);

    brand_->setTitle(localized(QStringLiteral("app_name")));
    brand_->setCompact(compact_);
    const DesktopButtonStyle plain{false, false, surface, compact_};
    pin_->setLabelText(localized(model_.pinned() ? QStringLiteral("pinned") : QStringLiteral("pin")));
    pin_->setButtonStyle(DesktopButtonStyle{false, model_.pinned(), surface, compact_});
    settings_->setLabelText(localized(QStringLiteral("settings")));
    settings_->setButtonStyle(plain);
    logout_->setLabelText(localized(QStringLiteral("logout")));
    logout_->setButtonStyle(plain);
    logout_->setEnabled(!model_.busy());

    flow_->setFlowSpacing(compact_ ? 5 : 8);
    const QString sourceName = localized(sourceKey);
    source_->setTitle(sourceName);
    // The choices are rebuilt on every refresh so their labels follow language changes.
    DesktopMenu::Choices choices;
    for (SubtitleModel::Source source : AudioCaptureTypes::allSources) {
        const QString key = AudioCaptureTypes::rawValue(source);
        choices.emplace_back(key, localized(key));
    }
    source_->setChoices(choices);
    source_->setSelected(sourceKey);
    source_->setMenuWidth(compact_ ? 150 : 189);
    source_->setOpacity(surface);
    source_->setCompact(compact_);
    DesktopAccessibility::setName(source_, sourceName);
    // The source can only change while capture is neither running nor busy.
    source_->setEnabled(!model_.active() && !model_.busy());

    startStop_->setLabelText(localized(model_.active() ? QStringLiteral("stop") : QStringLiteral("start")));
    startStop_->setButtonStyle(DesktopButtonStyle{true, false, surface, compact_});
    // Start/stop stays disabled in demo mode as well as while busy.
    startStop_->setEnabled(!model_.busy() && !model_.demo());
    original_->setLabelText(
        localized(model_.showOriginal() ? QStringLiteral("hide_original") : QStringLiteral("show_original")));
    for (DesktopButton* button : {original_, smaller_, larger_, export_}) {
        button->setButtonStyle(plain);
    }
    // "A−" and "A+" say nothing read aloud.
    DesktopAccessibility::setName(smaller_, localized(QStringLiteral("text_smaller")));
    DesktopAccessibility::setName(larger_, localized(QStringLiteral("text_larger")));
    export_->setLabelText(localized(QStringLiteral("export")));
    toolbar_->updateGeometry();

    dot_->setStyleSheet(QStringLiteral("background-color: %1; border-radius: 3px;")
                            .arg((model_.active() ? DesktopTheme::highlight() : DesktopTheme::muted()).name()));
    showStatus();
    resizeHint_->setText(localized(QStringLiteral("resize_hint")));
    resizeHint_->setVisible(!compact_);
    clickThroughHint_->setText(localized(QStringLiteral("click_through_hint")));
    clickThroughHint_->setVisible(model_.clickThrough());

    workspace_->setContent(captionContent());

    exitMinimal_->setLabelText(localized(QStringLiteral("exit_minimal_mode")));
    exitMinimal_->adjustSize();
    // refresh decides visibility from the stored hover_; between refreshes, enterEvent and
    // leaveEvent keep the button in step with the pointer.
    exitMinimal_->setVisible(minimal && hover_);
    placeExitButton();
    update();
}

CaptionWorkspace::Content CaptionView::captionContent() const
{
    const bool minimal = model_.minimal();
    const double surface = surfaceOpacity(model_.opacity());
    CaptionWorkspace::Content content;
    content.fontSize = model_.fontSize();
    content.translationFontSize = model_.translationFontSize();
    content.compact = compact_;
    content.outline = model_.captionOutline();
    const QString latest = localized(QStringLiteral("subtitle_scroll_to_bottom"));
    // Minimal mode always shows the original pane, even when showOriginal is off, but without the
    // source label.
    if (model_.showOriginal() || minimal) {
        ScrollingCaptionPane::Inputs original;
        original.title = localized(QStringLiteral("original"));
        if (!minimal) {
            original.trailingLabel = localized(AudioCaptureTypes::rawValue(model_.source()));
        }
        original.entries = model_.originalTimeline();
        original.entriesVersion = model_.originalTimelineVersion();
        original.epoch = model_.captionTimelineEpoch();
        original.fontSize = model_.fontSize();
        original.compact = compact_;
        original.latestLabel = latest;
        original.placeholder = localized(QStringLiteral("welcome"));
        original.surfaceOpacity = surface;
        content.original = original;
    }
    // The map is read from the model once; value() gives an empty timeline for a target that has
    // none yet.
    const QMap<QString, SubtitleModel::Timeline> timelines = model_.translationTimelines();
    for (const QString& target : model_.targets()) {
        ScrollingCaptionPane::Inputs pane;
        pane.title = SubtitleModel::languageName(target);
        pane.entries = timelines.value(target);
        pane.entriesVersion = model_.translationTimelineVersion(target);
        pane.epoch = model_.captionTimelineEpoch();
        pane.fontSize = model_.translationFontSize();
        pane.compact = compact_;
        pane.latestLabel = latest;
        // The waiting text is looked up in the pane's own language, not the interface language, so
        // "zh_Hant" asks for the "zh" text.
        pane.placeholder = text_ ? text_(QStringLiteral("subtitle_waiting_translation"), paneLanguage(target))
                                 : QStringLiteral("subtitle_waiting_translation");
        pane.accentTitle = true;
        // Right-to-left is chosen only when the target code is exactly "ar".
        pane.rightToLeft = target == u"ar";
        pane.surfaceOpacity = surface;
        content.targets.emplace_back(target, pane);
    }
    return content;
}

void CaptionView::showStatus()
{
    status_->setText(localized(model_.statusKey()));
}

void CaptionView::placeExitButton()
{
    const QSize size = exitMinimal_->sizeHint();
    // The button sits 12px in from the trailing top corner: in a 400px-wide view a 100px button
    // goes to x = 288, and in right-to-left layouts to x = 12.
    const int x = layoutDirection() == Qt::RightToLeft ? 12 : width() - 12 - size.width();
    exitMinimal_->setGeometry(x, 12, size.width(), size.height());
    // Raised above the column's widgets, since it overlaps them rather than taking layout space.
    exitMinimal_->raise();
}

void CaptionView::paintEvent(QPaintEvent*)
{
    const double x = model_.opacity();
    QPainter painter(this);
    // The background alpha is the opacity squared while the border uses it linearly: at 0.5 the
    // fill is 0.25 and the border 0.5.
    painter.fillRect(rect(), DesktopTheme::withOpacity(DesktopTheme::background(), x * x));
    painter.setPen(QPen(DesktopTheme::withOpacity(DesktopTheme::border(), x), 1.0));
    painter.setBrush(Qt::NoBrush);
    // The half-pixel inset centres the 1px pen on the outermost pixels so the whole border falls
    // inside the widget.
    painter.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
}

void CaptionView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    const bool compact = isCompact(size());
    // A full refresh runs only when the compact state flips; otherwise only the exit button needs
    // repositioning for the new width.
    if (compact != compact_) {
        compact_ = compact;
        refresh();
    } else {
        placeExitButton();
    }
}

void CaptionView::enterEvent(QEnterEvent* event)
{
    hover_ = true;
    // The exit button appears on entry only in minimal mode.
    exitMinimal_->setVisible(model_.minimal());
    placeExitButton();
    QWidget::enterEvent(event);
}

void CaptionView::leaveEvent(QEvent* event)
{
    hover_ = false;
    exitMinimal_->hide();
    QWidget::leaveEvent(event);
}

} // namespace vexa
