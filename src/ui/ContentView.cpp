/*
 * Shows one screen at a time as its only child and keeps the native window and three window-modal
 * dialogs in step with the SubtitleModel. Model signals reach refresh, which first lets route
 * rebuild the screen only when the wanted one changed and then hands a fresh set of inputs to the
 * WindowConfiguration. The settings sheet, billing alert and error alert are each tracked by a
 * QPointer that the update methods compare with the model: they create the dialog when the model
 * asks for it and close it when it stops. The alerts' finished handlers clear their pointer before
 * writing back to the model.
 */
#include "ui/ContentView.h"

#include "session/SubtitleModel.h"
#include "ui/CaptionView.h"
#include "ui/LoginView.h"
#include "ui/kit/DesktopTheme.h"
#include "ui/kit/InWindowAlert.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWindow>

namespace vexa {

ContentView::ContentView(SubtitleModel& model, TextLookup text, Factories factories, QWidget* parent)
    : QWidget(parent), model_(model), text_(std::move(text)), factories_(std::move(factories)),
      configuration_(new WindowConfiguration(this))
{
    QPalette colours = palette();
    colours.setColor(QPalette::WindowText, DesktopTheme::text());
    setPalette(colours);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    // Each of these changes can alter which screen is wanted or what the window needs, so all go
    // through refresh; minimalChanged and languageChanged have further receivers below, which Qt
    // calls after refresh because they are connected later.
    for (auto signal : {&SubtitleModel::sessionChanged, &SubtitleModel::pinnedChanged, &SubtitleModel::minimalChanged,
                        &SubtitleModel::languageChanged, &SubtitleModel::clickThroughChanged}) {
        connect(&model_, signal, this, &ContentView::refresh);
    }
    // The strip geometry the configuration reports is stored in the model, and every refresh
    // passes model_.stripGeometry() back in.
    connect(configuration_, &WindowConfiguration::stripLeft, &model_, &SubtitleModel::setStripGeometry);
    connect(&model_, &SubtitleModel::minimalChanged, this, &ContentView::closeSettingsForStrip);
    connect(configuration_, &WindowConfiguration::configured, this, &ContentView::raiseSheets);
    connect(&model_, &SubtitleModel::billingConfirmationChanged, this, &ContentView::updateBillingAlert);
    connect(&model_, &SubtitleModel::errorKeyChanged, this, &ContentView::updateErrorAlert);
    connect(&model_, &SubtitleModel::permissionSettingsChanged, this, &ContentView::updateErrorAlert);
    connect(&model_, &SubtitleModel::languageChanged, this, &ContentView::updateErrorAlert);
    // Builds the first screen and configures the window, then shows any alert the model already
    // asks for.
    refresh();
    updateBillingAlert();
    updateErrorAlert();
}

ContentView::~ContentView()
{
    // The alerts are children of the window; their closing must not reach a half-destroyed view.
    for (QDialog* dialog : {static_cast<QDialog*>(billing_), static_cast<QDialog*>(error_), settings_.data()}) {
        // A QPointer is null once its dialog is deleted, so only live dialogs are disconnected,
        // which drops their finished handlers and the queued destroyed connections.
        if (dialog) {
            disconnect(dialog, nullptr, this, nullptr);
        }
    }
}

CaptionView* ContentView::captionView() const
{
    // The cast holds because route sets screen_ together with current_ and builds a CaptionView
    // exactly for Screen::captions.
    return screen_ == Screen::captions ? static_cast<CaptionView*>(current_) : nullptr;
}

LoginView* ContentView::loginView() const
{
    return screen_ == Screen::login ? static_cast<LoginView*>(current_) : nullptr;
}

QString ContentView::localized(const QString& key) const
{
    return text_ ? text_(key, model_.language()) : key;
}

void ContentView::refresh()
{
    route();
    const bool signedIn = model_.session().has_value();
    WindowConfiguration::Inputs inputs;
    // Signed out, transparent, pinned and clickThrough are all false whatever the model holds:
    // with a pinned model and no session, inputs.pinned is false.
    inputs.pinned = signedIn && model_.pinned();
    inputs.transparent = signedIn;
    inputs.title = localized(QStringLiteral("app_name"));
    inputs.minimal = model_.minimal();
    inputs.loggedIn = signedIn;
    inputs.clickThrough = signedIn && model_.clickThrough();
    inputs.stripGeometry = model_.stripGeometry();
    configuration_->configure(inputs);
}

void ContentView::route()
{
    // The audio check wins whenever its factory is set, then a session selects the captions,
    // otherwise the login screen.
    Screen wanted = Screen::login;
    if (factories_.audioCheck) {
        wanted = Screen::audioCheck;
    } else if (model_.session()) {
        wanted = Screen::captions;
    }
    // An unchanged screen is kept with its own state, so a refresh for pinning or language does
    // not rebuild it; the first call always builds because current_ is null.
    if (current_ && wanted == screen_) {
        return;
    }
    delete current_;
    screen_ = wanted;
    switch (wanted) {
    case Screen::audioCheck:
        current_ = factories_.audioCheck(this);
        break;
    case Screen::captions: {
        auto* captions = new CaptionView(model_, text_, this);
        connect(captions, &CaptionView::settingsRequested, this, [this] { setShowSettings(true); });
        if (factories_.meter) {
            captions->setMeterView(factories_.meter(captions));
        }
        current_ = captions;
        break;
    }
    case Screen::login:
        current_ = new LoginView(model_, text_, this);
        break;
    }
    layout()->addWidget(current_);
    current_->show();
}

void ContentView::setShowSettings(bool value)
{
    showSettings_ = value;
    // showSettings_ records the request even when no panel factory is set, and a request while a
    // sheet is already open creates nothing.
    if (value && !settings_ && factories_.settingsPanel) {
        settings_ = factories_.settingsPanel(window());
        settings_->setWindowModality(Qt::WindowModal);
        settings_->setAttribute(Qt::WA_DeleteOnClose);
        connect(settings_, &QDialog::finished, this, [this] { setShowSettings(false); });
        settings_->open();
    } else if (!value && settings_) {
        // settings_ is cleared before close, so the finished handler's call back into
        // setShowSettings(false) finds no sheet and only resets the flag.
        QDialog* sheet = settings_;
        settings_ = nullptr;
        sheet->close();
    }
}

void ContentView::closeSettingsForStrip()
{
    // The compact strip is chosen in the settings panel, a modal sheet: left open it would keep the
    // strip from taking a click or the Escape key. The user asked to see the strip, so the panel goes.
    if (model_.minimal() && settings_) {
        setShowSettings(false);
        window()->activateWindow();
    }
}

void ContentView::raiseSheets()
{
    // A sheet or alert belongs above the window it blocks, whatever the window's level just became.
    for (QDialog* dialog : {settings_.data(), static_cast<QDialog*>(billing_), static_cast<QDialog*>(error_)}) {
        if (dialog && dialog->isVisible()) {
            dialog->raise();
        }
    }
}

QWidget* ContentView::alertParent() const
{
    // An alert belongs over whatever already blocks the window (the settings panel, the update sheet
    // over it, another alert): as that one's child it is stacked above it, takes the keyboard from it
    // and is not itself blocked by it.
    QWidget* modal = QApplication::activeModalWidget();
    // Walks up from the active modal widget: when the window is that widget or one of its
    // ancestors, as with the settings sheet open, the alert goes over it; no modal widget, or one
    // in another window, leaves the window itself.
    for (const QWidget* owner = modal; owner; owner = owner->parentWidget()) {
        if (owner == window()) {
            return modal;
        }
    }
    return window();
}

void ContentView::updateBillingAlert()
{
    const bool wanted = model_.billingConfirmation();
    if (wanted && !billing_) {
        billing_ = new QMessageBox(alertParent());
        billing_->setAttribute(Qt::WA_DeleteOnClose);
        billing_->setWindowModality(Qt::WindowModal);
        billing_->setIcon(QMessageBox::Question);
        billing_->setWindowTitle(localized(QStringLiteral("billing_title")));
        billing_->setText(localized(QStringLiteral("billing_title")));
        billing_->setInformativeText(localized(QStringLiteral("billing_notice")));
        QPushButton* cancel = billing_->addButton(localized(QStringLiteral("cancel")), QMessageBox::RejectRole);
        QPushButton* understood =
            billing_->addButton(localized(QStringLiteral("understood")), QMessageBox::AcceptRole);
        billing_->setDefaultButton(understood);
        billing_->setEscapeButton(cancel);
        connect(billing_, &QDialog::finished, this, [this, understood] {
            // The clicked button is read before billing_ is cleared; an alert closed because the
            // model stopped asking already has billing_ null, so it never starts a session.
            const bool start = billing_ && billing_->clickedButton() == understood;
            billing_ = nullptr;
            model_.setBillingConfirmation(false);
            if (start) {
                auto task = model_.start();
            }
        });
        // Over a sheet the alert goes with it if the sheet closes first; it comes back over what remains.
        connect(billing_, &QObject::destroyed, this, &ContentView::updateBillingAlert, Qt::QueuedConnection);
        InWindowAlert::open(billing_);
    } else if (!wanted && billing_) {
        QMessageBox* alert = billing_;
        // Cleared before close, so the finished handler neither starts a session nor finds an
        // alert.
        billing_ = nullptr;
        alert->close();
    }
}

void ContentView::updateErrorAlert()
{
    // Called for changes of the error key, the permission page and the language, so an open alert
    // is updated in place rather than rebuilt.
    const std::optional<QString> key = model_.errorKey();
    if (!key) {
        if (error_) {
            QMessageBox* alert = error_;
            error_ = nullptr;
            // Disconnected first, so closing it neither runs dismissError again nor queues
            // updateErrorAlert through destroyed.
            disconnect(alert, nullptr, this, nullptr);
            alert->close();
        }
        return;
    }
    if (!error_) {
        error_ = new QMessageBox(alertParent());
        error_->setAttribute(Qt::WA_DeleteOnClose);
        error_->setWindowModality(Qt::WindowModal);
        error_->setIcon(QMessageBox::Warning);
        QPushButton* close = error_->addButton(localized(QStringLiteral("close")), QMessageBox::RejectRole);
        error_->setEscapeButton(close);
        error_->setDefaultButton(close);
        openPermissions_ = nullptr;
        // Every way of dismissing the alert (its buttons, Escape, closing it) ends here.
        connect(error_, &QDialog::finished, this, [this] {
            if (error_ && openPermissions_ && error_->clickedButton() == openPermissions_) {
                if (const std::optional<QUrl> page = model_.permissionSettings()) {
                    if (factories_.openUrl) {
                        factories_.openUrl(*page);
                    } else {
                        QDesktopServices::openUrl(*page);
                    }
                }
            }
            // The pointers are cleared before dismissError changes the model, so the updates it
            // triggers do not treat this finished box as still open.
            error_ = nullptr;
            openPermissions_ = nullptr;
            dismissError();
        });
        // If the box is destroyed while the model still holds an error key, the queued update
        // builds a new one over whatever then blocks the window.
        connect(error_, &QObject::destroyed, this, &ContentView::updateErrorAlert, Qt::QueuedConnection);
    }
    const bool offersPermissions = model_.permissionSettings().has_value();
    // The permission button follows the model: added when a settings page is offered, removed and
    // deleted when not, since removeButton leaves the button alive.
    if (offersPermissions && !openPermissions_) {
        openPermissions_ = error_->addButton(localized(QStringLiteral("ux_open_permissions")), QMessageBox::ActionRole);
    } else if (!offersPermissions && openPermissions_) {
        error_->removeButton(openPermissions_);
        delete openPermissions_;
        openPermissions_ = nullptr;
    }
    // Rewritten on every call, so a language change relocalizes an open alert; the error key
    // itself is looked up as a text key.
    error_->setWindowTitle(localized(QStringLiteral("connection_failed")));
    error_->setText(localized(QStringLiteral("connection_failed")));
    error_->setInformativeText(localized(*key));
    if (!error_->isVisible()) {
        InWindowAlert::open(error_);
    }
}

void ContentView::dismissError()
{
    model_.setPermissionSettings(std::nullopt);
    model_.setErrorKey(std::nullopt);
}

void ContentView::mousePressEvent(QMouseEvent* event)
{
    // The compact strip has no title bar: its background moves the window.
    if (model_.minimal() && event->button() == Qt::LeftButton && window()->windowHandle()) {
        // The drag is handed to the window system; other modes, other buttons or a missing native
        // window fall through to QWidget.
        window()->windowHandle()->startSystemMove();
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

} // namespace vexa
