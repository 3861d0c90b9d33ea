#include "ui/kit/OverlayScrollBarStyle.h"

namespace vexa {

OverlayScrollBarStyle* OverlayScrollBarStyle::shared()
{
    // Widgets do not own the style they are given; this one lives as long as the process.
    static OverlayScrollBarStyle* const style = new OverlayScrollBarStyle;
    return style;
}

int OverlayScrollBarStyle::styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                                     QStyleHintReturn* returnData) const
{
    if (hint == SH_ScrollBar_Transient) {
        return 1;
    }
    return QProxyStyle::styleHint(hint, option, widget, returnData);
}

} // namespace vexa
