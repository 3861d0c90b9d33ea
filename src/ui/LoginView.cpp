/*
 * Builds the sign-in screen inside a scroll area: brand and interface-language menu, slogan, user
 * name and password fields, and a sign-in button with an activity indicator. The model is the
 * source of every value shown: edits to the fields and the menu write to the model, and its
 * language, busy, username and password signals run refresh, which relabels everything and copies
 * the field values back. signIn is reached from the button or Return in the password field and
 * does nothing while the model is busy.
 */
#include "ui/LoginView.h"

#include "session/SubtitleModel.h"
#include "ui/kit/ActivityIndicator.h"
#include "ui/kit/DesktopAccessibility.h"
#include "ui/kit/DesktopBrand.h"
#include "ui/kit/DesktopButton.h"
#include "ui/kit/DesktopInput.h"
#include "ui/kit/DesktopMenu.h"
#include "ui/kit/DesktopTheme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QVBoxLayout>

namespace vexa {

// The menu lists these in this order, each code with its language's own name.
const std::vector<std::pair<QString, QString>>& LoginView::interfaceLanguages()
{
    static const std::vector<std::pair<QString, QString>> table{
        {QStringLiteral("zh"), QStringLiteral("简体中文")},
        {QStringLiteral("en"), QStringLiteral("English")},
        {QStringLiteral("ja"), QStringLiteral("日本語")},
    };
    return table;
}

QString LoginView::languageTitle(const QString& code)
{
    for (const auto& [known, name] : interfaceLanguages()) {
        if (known == code) {
            return name;
        }
    }
    // An unknown code is titled English, although refresh still selects that code in the menu.
    return QStringLiteral("English");
}

LoginView::LoginView(SubtitleModel& model, TextLookup text, QWidget* parent)
    : QWidget(parent), model_(model), text_(std::move(text)), scroll_(new QScrollArea(this))
{
    // The view holds the focus while no field has it, but is no stop of the Tab key: it has no name
    // and nothing to operate. Neither is the scroll area around the content.
    setFocusPolicy(Qt::ClickFocus);
    // The view paints the theme background behind the unfilled scroll area.
    setAutoFillBackground(true);
    QPalette colours = palette();
    colours.setColor(QPalette::Window, DesktopTheme::background());
    colours.setColor(QPalette::WindowText, DesktopTheme::text());
    setPalette(colours);
    setFont(DesktopTheme::font(14));

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(scroll_);
    // The content keeps the view's width (no horizontal bar, resizable widget) and scrolls
    // vertically only when the window is shorter than it; with both backgrounds unfilled the
    // view's own colour shows through.
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setFocusPolicy(Qt::NoFocus);
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    auto* content = new QWidget;
    content->setAutoFillBackground(false);
    scroll_->viewport()->setAutoFillBackground(false);
    scroll_->setWidget(content);

    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(28, 28, 28, 28);
    column->setSpacing(18);
    // Top alignment leaves any extra height below the button.
    column->setAlignment(Qt::AlignTop);

    auto* header = new QHBoxLayout;
    brand_ = new DesktopBrand(QString(), false, content);
    // Picking a language only writes the model; the menu's title and selection follow from
    // refresh.
    language_ = new DesktopMenu(QString(), {}, QString(), 86, 1, false,
                                [this](const QString& code) { model_.setLanguage(code); }, content);
    DesktopMenu::Choices choices(interfaceLanguages().begin(), interfaceLanguages().end());
    language_->setChoices(choices);
    header->addWidget(brand_, 0, Qt::AlignVCenter);
    header->addSpacing(12);
    header->addStretch(1);
    header->addWidget(language_, 0, Qt::AlignVCenter);
    column->addLayout(header);

    slogan_ = new QLabel(content);
    slogan_->setWordWrap(true);
    QPalette muted = slogan_->palette();
    muted.setColor(QPalette::WindowText, DesktopTheme::muted());
    slogan_->setPalette(muted);
    // The extra space belongs to the slogan itself, so the stack's own spacing is not added twice.
    slogan_->setContentsMargins(0, 0, 0, 4);
    column->addWidget(slogan_);

    // Builds one label and field pair around a DesktopInput; as the field's buddy, the label's
    // shortcut focuses the field.
    const auto fieldBlock = [&](QLabel*& label, QLineEdit*& field) {
        auto* block = new QVBoxLayout;
        block->setSpacing(8);
        label = new QLabel(content);
        field = new QLineEdit(content);
        field->setPlaceholderText(QString());
        auto* input = new DesktopInput(field, content);
        label->setBuddy(field);
        block->addWidget(label);
        block->addWidget(input);
        column->addLayout(block);
    };
    fieldBlock(usernameLabel_, username_);
    fieldBlock(passwordLabel_, password_);
    password_->setEchoMode(QLineEdit::Password);

    auto* signInHolder = new QWidget(content);
    auto* signInMargin = new QVBoxLayout(signInHolder);
    // The 8-pixel top margin adds to the column's 18-pixel spacing, giving 26 above the button.
    signInMargin->setContentsMargins(0, 8, 0, 0);
    signIn_ = new DesktopButton(DesktopButtonStyle{true, false, 1, false}, signInHolder);
    signInMargin->addWidget(signIn_);
    signIn_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Stretches on both sides centre the indicator and label inside the button.
    activity_ = new ActivityIndicator(14, signIn_);
    signInLabel_ = new QLabel(signIn_);
    signIn_->contentLayout()->addStretch(1);
    signIn_->addContent(activity_, 0, Qt::AlignVCenter);
    signIn_->addContent(signInLabel_, 0, Qt::AlignVCenter);
    signIn_->contentLayout()->addStretch(1);
    column->addWidget(signInHolder);

    // Every change of the text reaches the model, also one that does not come from typing: assistive
    // technology (dictation, on-screen keyboards) sets the whole text at once.
    connect(username_, &QLineEdit::textChanged, this, [this](const QString& value) {
        // The comparison stops a loop: refresh's setText raises textChanged with the model's own
        // value, which is not written back.
        if (value != model_.username()) {
            model_.setUsername(value);
        }
    });
    connect(password_, &QLineEdit::textChanged, this, [this](const QString& value) {
        if (value != model_.password()) {
            model_.setPassword(value);
        }
    });
    // Return in the user name only moves on; Return in the password signs in.
    connect(username_, &QLineEdit::returnPressed, this, [this] { password_->setFocus(Qt::OtherFocusReason); });
    connect(password_, &QLineEdit::returnPressed, this, &LoginView::signIn);
    connect(signIn_, &QAbstractButton::clicked, this, &LoginView::signIn);

    // Each of these can change a label, a field value or the busy state, so all run refresh.
    for (auto signal : {&SubtitleModel::languageChanged, &SubtitleModel::busyChanged, &SubtitleModel::usernameChanged,
                        &SubtitleModel::passwordChanged}) {
        connect(&model_, signal, this, &LoginView::refresh);
    }
    refresh();
}

// Reports which field holds the focus, or none when it is elsewhere, such as on the view itself
// after it is shown.
std::optional<LoginView::Field> LoginView::focus() const
{
    if (username_->hasFocus()) {
        return Field::username;
    }
    if (password_->hasFocus()) {
        return Field::password;
    }
    return std::nullopt;
}

void LoginView::signIn()
{
    // A second Return or click while a login is running is ignored.
    if (model_.busy()) {
        return;
    }
    auto task = model_.login();
}

QString LoginView::localized(const QString& key) const
{
    // Without a lookup the key itself is shown.
    return text_ ? text_(key, model_.language()) : key;
}

void LoginView::refresh()
{
    const QString language = model_.language();
    brand_->setTitle(localized(QStringLiteral("app_name")));
    // The title comes from the fixed table, the selection from the model's code.
    language_->setTitle(languageTitle(language));
    language_->setSelected(language);
    DesktopAccessibility::setName(language_, localized(QStringLiteral("ui_language")));
    slogan_->setText(localized(QStringLiteral("slogan")));
    usernameLabel_->setText(localized(QStringLiteral("username")));
    DesktopAccessibility::setName(username_, localized(QStringLiteral("username")));
    passwordLabel_->setText(localized(QStringLiteral("password")));
    DesktopAccessibility::setName(password_, localized(QStringLiteral("password")));
    // The model is the source of the field values; keep the caret where it is when nothing changed.
    if (username_->text() != model_.username()) {
        username_->setText(model_.username());
    }
    if (password_->text() != model_.password()) {
        password_->setText(model_.password());
    }
    const bool busy = model_.busy();
    // While busy the button is disabled and shows the indicator and the signing_in label; the
    // button's own text carries the same label as the visible one.
    signIn_->setEnabled(!busy);
    activity_->setVisible(busy);
    const QString label = localized(busy ? QStringLiteral("signing_in") : QStringLiteral("login"));
    signInLabel_->setText(label);
    signIn_->setText(label);
}

void LoginView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // No field has the focus when the screen appears.
    setFocus(Qt::OtherFocusReason);
}

} // namespace vexa
