/*
 * Builds test application bundles on disk. create lays out Info.plist, the main executable and a
 * notes file; sign hands the bundle to CodeSignature with the same identifier and version;
 * versionOf reads the version back through BundleInfo. Failures to read or write throw
 * std::runtime_error.
 */
#include "TestBundle.h"

#include "update/BundleInfo.h"
#include "update/CodeSignature.h"

#include "vexa/BuildSettings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

#include <stdexcept>

namespace vexa::test {
namespace {

// An empty identifier in the options stands for the build's application identifier, so create and
// sign always use the same one.
QString identifierOf(const TestBundle::Options& options)
{
    return options.identifier.isEmpty() ? QString::fromUtf8(build::appIdentifier) : options.identifier;
}

} // namespace

void TestBundle::writeFile(const QString& path, const QByteArray& bytes, int mode)
{
    // Parent folders are created first, so callers can write deep paths such as Contents/MacOS/…
    // into a fresh bundle.
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    // A short write fails the same way a failed open does.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size()) {
        throw std::runtime_error("cannot write " + path.toStdString());
    }
    file.close();
    ::chmod(path.toLocal8Bit().constData(), static_cast<mode_t>(mode));
}

void TestBundle::create(const QString& bundlePath, const Options& options)
{
    if (QFileInfo::exists(bundlePath)) {
        throw std::runtime_error("bundle exists: " + bundlePath.toStdString());
    }
    writeFile(bundlePath + QStringLiteral("/Contents/Info.plist"),
              BundleInfo::xml({{QStringLiteral("CFBundleIdentifier"), identifierOf(options)},
                               {QStringLiteral("CFBundleExecutable"), options.executableName},
                               {QStringLiteral("CFBundleShortVersionString"), options.version}}));
    QByteArray executable;
    if (!options.executableSource.isEmpty()) {
        QFile source(options.executableSource);
        if (!source.open(QIODevice::ReadOnly)) {
            throw std::runtime_error("cannot read " + options.executableSource.toStdString());
        }
        executable = source.readAll();
    }
    // With no source file the executable is just the script bytes. With one, the script is
    // appended after the copied binary.
    executable += options.executable;
    writeFile(BundleInfo::mainExecutable(bundlePath), executable, 0755);
    writeFile(bundlePath + QStringLiteral("/Contents/Resources/notes.txt"), "version " + options.version.toUtf8());
}

QString TestBundle::versionOf(const QString& bundlePath)
{
    const std::optional<BundleInfo> info = BundleInfo::read(bundlePath);
    return info ? info->string(QStringLiteral("CFBundleShortVersionString")).value_or(QString()) : QString();
}

void TestBundle::sign(const QString& bundlePath, const TestCertificates::Identity& leaf, const Options& options)
{
    CodeSignature::sign(bundlePath, identifierOf(options), options.version, leaf.keyPem, leaf.certificatePem);
}

} // namespace vexa::test
