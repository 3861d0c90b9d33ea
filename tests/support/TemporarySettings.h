#pragma once

#include "session/SettingsStore.h"
#include "session/SubtitleModel.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>

namespace vexa::test {

// A settings file in a fresh temporary folder, and models created over it.
class TemporarySettings {
public:
    QString path() const { return dir_.filePath(QStringLiteral("config/settings.json")); }

    // Replaces the file with this JSON text, as another program or an older version might leave it.
    void writeRaw(const QByteArray& text) const
    {
        QDir().mkpath(QFileInfo(path()).absolutePath());
        QFile file(path());
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(text) != text.size()) {
            qFatal("cannot write the settings fixture");
        }
    }

    // What the file holds once the store of the last model has written the changes it holds.
    QByteArray readRaw() const
    {
        if (store_) {
            store_->flush();
        }
        QFile file(path());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    nlohmann::json readJson() const { return nlohmann::json::parse(readRaw().toStdString()); }

    // A model as the application creates it: one store in both roles; `adjust` may change the rest.
    std::unique_ptr<SubtitleModel> makeModel(const std::function<void(SubtitleModel::Services&)>& adjust = {})
    {
        store_ = std::make_unique<SettingsStore>(path());
        SubtitleModel::Services services{store_.get(), store_.get()};
        if (adjust) {
            adjust(services);
        }
        return std::make_unique<SubtitleModel>(services);
    }

private:
    QTemporaryDir dir_;
    std::unique_ptr<SettingsStore> store_;
};

} // namespace vexa::test
