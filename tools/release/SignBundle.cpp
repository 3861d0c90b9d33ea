// vexa-sign-bundle: seals and signs an application bundle for release, or checks a signed one.
//
//   vexa-sign-bundle --key KEY.pem --certificates CHAIN.pem BUNDLE
//   vexa-sign-bundle --verify ANCHOR.pem BUNDLE
//   vexa-sign-bundle --print-identifier
//
// CHAIN.pem holds the code-signing certificate of KEY.pem first, then its intermediates. The
// identifier and version are taken from the bundle's Contents/Info.plist; the identifier must be the
// one this build of the application was made with.

#include "update/BundleInfo.h"
#include "update/CodeSignature.h"
#include "update/UpdateFailure.h"

#include "vexa/BuildSettings.h"

#include <QCoreApplication>
#include <QFile>
#include <QStringList>

#include <cstdio>
#include <exception>

namespace {

// Exit status 2 marks a bad command line, as opposed to 1 for a failed operation.
int usage()
{
    std::fputs("usage: vexa-sign-bundle --key KEY.pem --certificates CHAIN.pem BUNDLE\n"
               "       vexa-sign-bundle --verify ANCHOR.pem BUNDLE\n"
               "       vexa-sign-bundle --print-identifier\n",
               stderr);
    return 2;
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        // The exception reaches the catch in main, which prints it and exits with 1.
        throw std::runtime_error("cannot read " + path.toStdString());
    }
    return file.readAll();
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // Drops the program name, so indexes below count from the first option.
    const QStringList arguments = app.arguments().mid(1);
    const QString identifier = QString::fromUtf8(vexa::build::appIdentifier);
    try {
        // Only an exact single argument matches; extra arguments fall through to the other forms.
        if (arguments == QStringList{QStringLiteral("--print-identifier")}) {
            std::printf("%s\n", identifier.toUtf8().constData());
            return 0;
        }
        // Form: --verify ANCHOR BUNDLE. The anchor file's bytes and the bundle path go to verify,
        // and the printed fields come from the information it returns.
        if (arguments.size() == 3 && arguments[0] == QLatin1String("--verify")) {
            const vexa::CodeSignature::Information info =
                vexa::CodeSignature::verify(arguments[2], readFile(arguments[1]));
            std::printf("valid: identifier %s, version %s, team %s\n", info.identifier.toUtf8().constData(),
                        info.version.toUtf8().constData(), info.teamIdentifier.toUtf8().constData());
            return 0;
        }
        // Positions are fixed: [1] is the key file, [3] the certificate chain and [4] the bundle,
        // so options in any other order get the usage text.
        if (arguments.size() != 5 || arguments[0] != QLatin1String("--key") ||
            arguments[2] != QLatin1String("--certificates")) {
            return usage();
        }
        const QString bundle = arguments[4];
        const std::optional<vexa::BundleInfo> info = vexa::BundleInfo::read(bundle);
        if (!info) {
            std::fprintf(stderr, "vexa-sign-bundle: %s has no readable Contents/Info.plist\n",
                         bundle.toUtf8().constData());
            return 1;
        }
        const std::optional<QString> bundleIdentifier = info->string(QStringLiteral("CFBundleIdentifier"));
        const std::optional<QString> version = info->string(QStringLiteral("CFBundleShortVersionString"));
        // An absent CFBundleIdentifier compares unequal to identifier as well, so a missing
        // identifier and a different one both refuse the bundle.
        if (bundleIdentifier != identifier || !version) {
            std::fprintf(stderr, "vexa-sign-bundle: the bundle must name identifier %s and a version\n",
                         identifier.toUtf8().constData());
            return 1;
        }
        if (!QFile::exists(vexa::BundleInfo::mainExecutable(bundle))) {
            std::fprintf(stderr, "vexa-sign-bundle: the bundle has no Contents/MacOS/VexaSubtitle\n");
            return 1;
        }
        // Any std::exception thrown from here, including a file that cannot be read, is reported
        // by the catch below with exit status 1.
        vexa::CodeSignature::sign(bundle, identifier, *version, readFile(arguments[1]), readFile(arguments[3]));
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "vexa-sign-bundle: %s\n", error.what());
        return 1;
    }
}
