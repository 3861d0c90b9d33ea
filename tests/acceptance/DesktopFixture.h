#pragma once

#include "acceptance/AppUnderTest.h"
#include "acceptance/ScreenImage.h"

#include <QRect>
#include <QString>

#include <gtest/gtest.h>

namespace vexa::acceptance {

// What every screen test checks in a picture of one of the application's windows, and where the
// pictures of a run are kept.
class DesktopFixture : public testing::Test {
protected:
    // Saves the picture as "<prefix>-<NN>-<step>.png" in the screenshot folder.
    void keep(const ScreenImage& shot, const QString& step);
    // Painted: many colours (text is antialiased), the theme's text colour present, no black or white
    // hole, and at least `backgroundShare` of the picture in the theme's background or surface colours.
    static void expectPainted(const ScreenImage& shot, const QString& step, double backgroundShare);

    QString prefix_;
    int steps_ = 0;
    AppUnderTest app_;
};

} // namespace vexa::acceptance
