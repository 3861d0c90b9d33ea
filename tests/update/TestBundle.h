#pragma once

#include "TestCertificates.h"

#include <QByteArray>
#include <QString>

namespace vexa::test {

// Application bundles for tests: VexaSubtitle.app/Contents/{Info.plist, MacOS/VexaSubtitle, …},
// signed with a test identity.
struct TestBundle {
    struct Options {
        QString version = QStringLiteral("1.0.0");
        QString identifier; // empty: the build's application identifier
        QString executableName = QStringLiteral("VexaSubtitle");
        QByteArray executable = "#!/bin/sh\nexit 0\n";
        // When set, the main executable is a copy of this file with `executable` appended, so that
        // every version has its own digest but still runs.
        QString executableSource;
    };

    // Creates the bundle folder (the path must not exist yet) without signing it.
    static void create(const QString& bundlePath, const Options& options);
    // Signs with the leaf's key; `chainPem` is the leaf certificate, then any intermediates.
    static void sign(const QString& bundlePath, const TestCertificates::Identity& leaf, const Options& options);
    static void createSigned(const QString& bundlePath, const TestCertificates::Identity& leaf, const Options& options)
    {
        create(bundlePath, options);
        sign(bundlePath, leaf, options);
    }
    static void writeFile(const QString& path, const QByteArray& bytes, int mode = 0644);
    // The bundle's "CFBundleShortVersionString"; empty when it has none.
    static QString versionOf(const QString& bundlePath);
};

} // namespace vexa::test
