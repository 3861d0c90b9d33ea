#pragma once

#include "ui/TextLookup.h"

#include <QWidget>

#include <optional>

class QLabel;
class QLineEdit;
class QScrollArea;

namespace vexa {

class ActivityIndicator;
class DesktopBrand;
class DesktopButton;
class DesktopMenu;
class SubtitleModel;

// What the window shows while nobody is signed in: the brand, the interface-language menu, a slogan,
// the user-name and password fields and the sign-in button. The fields edit the model's `username`
// and `password` directly, so typed values survive a change of language; this view shows no errors
// itself (the window's error alert does).
class LoginView : public QWidget {
    Q_OBJECT

public:
    enum class Field { username, password };

    // (code, name in its own language), in menu order.
    static const std::vector<std::pair<QString, QString>>& interfaceLanguages();
    // The menu title for a language code; "English" for a code the menu does not offer.
    static QString languageTitle(const QString& code);

    LoginView(SubtitleModel& model, TextLookup text, QWidget* parent = nullptr);

    std::optional<Field> focus() const;
    // Starts the model's login unless one is running.
    void signIn();

    DesktopMenu* languageMenu() const { return language_; }
    QLineEdit* usernameField() const { return username_; }
    QLineEdit* passwordField() const { return password_; }
    DesktopButton* signInButton() const { return signIn_; }
    QLabel* signInLabel() const { return signInLabel_; }
    ActivityIndicator* activity() const { return activity_; }
    QLabel* sloganLabel() const { return slogan_; }

public Q_SLOTS:
    void refresh();

protected:
    void showEvent(QShowEvent* event) override;

private:
    QString localized(const QString& key) const;

    SubtitleModel& model_;
    TextLookup text_;
    QScrollArea* scroll_;
    DesktopBrand* brand_;
    DesktopMenu* language_;
    QLabel* slogan_;
    QLabel* usernameLabel_;
    QLineEdit* username_;
    QLabel* passwordLabel_;
    QLineEdit* password_;
    DesktopButton* signIn_;
    ActivityIndicator* activity_;
    QLabel* signInLabel_;
};

} // namespace vexa
