#pragma once

#include <QProxyStyle>

namespace vexa {

// The scroll bars of the caption panes: drawn over the text instead of beside it, and shown only while
// the text moves or the pointer is on them (the platform style's transient scroll bars). Set it on the
// scroll area, which decides the overlay layout, and on its scroll bar, which draws and fades.
class OverlayScrollBarStyle : public QProxyStyle {
    Q_OBJECT

public:
    // One instance for the whole application; it follows the application's style.
    static OverlayScrollBarStyle* shared();

    int styleHint(StyleHint hint, const QStyleOption* option = nullptr, const QWidget* widget = nullptr,
                  QStyleHintReturn* returnData = nullptr) const override;

private:
    OverlayScrollBarStyle() = default;
};

} // namespace vexa
