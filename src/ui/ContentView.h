#pragma once

#include "ui/TextLookup.h"
#include "ui/WindowConfiguration.h"

#include <QDialog>
#include <QMessageBox>
#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <functional>

namespace vexa {

class CaptionView;
class LoginView;
class SubtitleModel;

// The root of the window. It shows the local audio check (when one was requested on the command
// line), the caption workspace (signed in) or the login screen (signed out), keeps the native window
// in step with the model, and owns what belongs to the whole window: the settings sheet, the billing
// notice before a live session and the error alert — the only place that clears `errorKey`.
class ContentView : public QWidget {
    Q_OBJECT

public:
    enum class Screen { audioCheck, captions, login };

    // The screens that other parts of the interface build; each is optional.
    struct Factories {
        // The local audio check; set only when a check was requested on the command line.
        std::function<QWidget*(QWidget* parent)> audioCheck;
        // The settings panel, shown as a modal sheet.
        std::function<QDialog*(QWidget* parent)> settingsPanel;
        // The level meter of the caption status line.
        std::function<QWidget*(QWidget* parent)> meter;
        // Opens a system settings page (the error alert's permission button).
        std::function<void(const QUrl&)> openUrl;
    };

    ContentView(SubtitleModel& model, TextLookup text, Factories factories = {}, QWidget* parent = nullptr);
    ~ContentView() override;

    Screen screen() const { return screen_; }
    QWidget* currentView() const { return current_; }
    CaptionView* captionView() const;
    LoginView* loginView() const;
    WindowConfiguration* windowConfiguration() const { return configuration_; }

    bool showSettings() const { return showSettings_; }
    void setShowSettings(bool value);
    QDialog* settingsSheet() const { return settings_; }
    QMessageBox* billingAlert() const { return billing_; }
    QMessageBox* errorAlert() const { return error_; }

public Q_SLOTS:
    void refresh();

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    QString localized(const QString& key) const;
    // The window, or the topmost sheet or alert that already blocks it.
    QWidget* alertParent() const;
    void route();
    void closeSettingsForStrip();
    void raiseSheets();
    void updateBillingAlert();
    void updateErrorAlert();
    void dismissError();

    SubtitleModel& model_;
    TextLookup text_;
    Factories factories_;
    Screen screen_ = Screen::login;
    QWidget* current_ = nullptr;
    WindowConfiguration* configuration_;
    bool showSettings_ = false;
    QPointer<QDialog> settings_;
    QPointer<QMessageBox> billing_;
    QPointer<QMessageBox> error_;
    QAbstractButton* openPermissions_ = nullptr;
};

} // namespace vexa
